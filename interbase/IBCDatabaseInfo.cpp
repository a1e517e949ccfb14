/* IBCDatabaseInfo: TGDSDatabaseInfo of module IBCClasses (see
 * IBCClasses.h) and the readers of information replies. Every reader
 * checks each offset it reads against the reply it was given. */
#include <ibase.h>

#include <string>

#include "core/FormatSettings.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCError.h"

namespace dbx {

// The information items against the client's own numbers. Items 75 and 76
// are InterBase's; Firebird's header leaves 65 to 100 to InterBase.
constexpr bool Same(int Ours, int Client) { return Ours == Client; }
// Each item number this module uses must equal the client header's value or the build stops, so
// Request can pass the number unchanged as the item byte and the readers can compare reply bytes
// with it.
static_assert(Same(diDBId, isc_info_db_id));
static_assert(Same(diReads, isc_info_reads));
static_assert(Same(diWrites, isc_info_writes));
static_assert(Same(diFetches, isc_info_fetches));
static_assert(Same(diMarks, isc_info_marks));
static_assert(Same(diImplementation, isc_info_implementation));
static_assert(Same(diVersion, isc_info_isc_version));
static_assert(Same(diBaseLevel, isc_info_base_level));
static_assert(Same(diPageSize, isc_info_page_size));
static_assert(Same(diNumBuffers, isc_info_num_buffers));
static_assert(Same(diCurrentMemory, isc_info_current_memory));
static_assert(Same(diMaxMemory, isc_info_max_memory));
static_assert(Same(diAllocation, isc_info_allocation));
static_assert(Same(diAttachmentId, isc_info_attachment_id));
static_assert(Same(diReadSeqCount, isc_info_read_seq_count));
static_assert(Same(diReadIdxCount, isc_info_read_idx_count));
static_assert(Same(diInsertCount, isc_info_insert_count));
static_assert(Same(diUpdateCount, isc_info_update_count));
static_assert(Same(diDeleteCount, isc_info_delete_count));
static_assert(Same(diBackoutCount, isc_info_backout_count));
static_assert(Same(diPurgeCount, isc_info_purge_count));
static_assert(Same(diExpungeCount, isc_info_expunge_count));
static_assert(Same(diSweepInterval, isc_info_sweep_interval));
static_assert(Same(diODSVersion, isc_info_ods_version));
static_assert(Same(diODSMinorVersion, isc_info_ods_minor_version));
static_assert(Same(diNoReserve, isc_info_no_reserve));
static_assert(Same(diLogFile, isc_info_logfile));
static_assert(Same(diCurLogFileName, isc_info_cur_logfile_name));
static_assert(Same(diCurLogPartOffset, isc_info_cur_log_part_offset));
static_assert(Same(diNumWALBuffers, isc_info_num_wal_buffers));
static_assert(Same(diWALBufferSize, isc_info_wal_buffer_size));
static_assert(Same(diWALCkptLength, isc_info_wal_ckpt_length));
static_assert(Same(diWALCurCkptInterval, isc_info_wal_cur_ckpt_interval));
static_assert(Same(diWALPrvCkptFname, isc_info_wal_prv_ckpt_fname));
static_assert(Same(diWALPrvCkptPoffset, isc_info_wal_prv_ckpt_poffset));
static_assert(Same(diWALGrpcWaitUsecs, isc_info_wal_grpc_wait_usecs));
static_assert(Same(diWALNumIO, isc_info_wal_num_io));
static_assert(Same(diWALAvgIOSize, isc_info_wal_avg_io_size));
static_assert(Same(diWALNumCommits, isc_info_wal_num_commits));
static_assert(Same(diWALAvgGrpcSize, isc_info_wal_avg_grpc_size));
static_assert(Same(diForcedWrites, isc_info_forced_writes));
static_assert(Same(diUserNames, isc_info_user_names));
static_assert(Same(diDBSQLDialect, isc_info_db_sql_dialect));
static_assert(Same(diDBReadOnly, isc_info_db_read_only));
static_assert(Same(diAttCharset, frb_info_att_charset));
static_assert(Same(diDBClass, isc_info_db_class));
static_assert(Same(diFirebirdVersion, isc_info_firebird_version));
static_assert(Same(diOldestTransaction, isc_info_oldest_transaction));
static_assert(Same(diOldestActive, isc_info_oldest_active));
static_assert(Same(diOldestSnapshot, isc_info_oldest_snapshot));
static_assert(Same(diNextTransaction, isc_info_next_transaction));
static_assert(Same(diDBProvider, isc_info_db_provider));
static_assert(Same(diActiveTransactions, isc_info_active_transactions));

namespace {

using TReply = std::span<const uint8_t>;

// Every reader ends here when a length or offset leaves the reply; RaiseError throws
// dbx::Exception and never returns.
[[noreturn]] void Malformed() { IBCError::RaiseError(u"Malformed information reply"); }

// Here end is one past the last byte a reader wants. Checking it before each index keeps all reads
// inside the reply.
void Need(TReply r, size_t end) {
  if (end > r.size()) Malformed();
}

uint8_t Byte(TReply r, size_t off) {
  Need(r, off + 1);
  return r[off];
}

// Signed little-endian integer of n bytes (1 to 8) at off.
int64_t SignedLE(TReply r, size_t off, size_t n) {
  Need(r, off + n);
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{r[off + i]} << (8 * i);
  if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}

// The value length of the cluster at off, checked against the reply.
size_t ClusterLength(TReply r, size_t off) {
  // A cluster is an item byte at off, a two-byte little-endian length at off + 1 and the value
  // from off + 3. The mask turns the signed read back into 0 to 65535, and Need then checks that
  // the whole value is present.
  const auto len = static_cast<size_t>(SignedLE(r, off + 1, 2) & 0xFFFF);
  Need(r, off + 3 + len);
  return len;
}

// Len bytes at off, within the first cluster's value.
std::string Bytes(TReply r, size_t off, size_t len, size_t clusterEnd) {
  // The cluster bound is checked first, so a length byte inside a value cannot reach into the next
  // cluster or past the reply.
  if (off + len > clusterEnd) Malformed();
  Need(r, off + len);
  return std::string(reinterpret_cast<const char*>(r.data() + off), len);
}

using FormatSettings::IntToStr;

// A reply that does not carry Item: the client ran out of room for it
// (isc_info_truncated), the server does not know it (isc_info_error) or it
// is missing. Never read as a value.
[[noreturn]] void Unanswered(TReply r, uint8_t Item) {
  // Only a truncation marker in the first byte gets its own message; an error marker or any other
  // item gets the general one.
  const std::u16string item = IntToStr(Item);
  if (!r.empty() && r[0] == isc_info_truncated)
    IBCError::RaiseError(u"The reply to database information item " + item + u" was truncated");
  IBCError::RaiseError(u"The server did not answer database information item " + item);
}

// Raises unless the reply's first cluster is Item.
void ExpectItem(TReply r, uint8_t Item) {
  // The item byte is the first byte read, so an empty value or a foreign cluster raises before any
  // length is trusted.
  if (Byte(r, 0) != Item) Unanswered(r, Item);
}

// Raises when a list of Item clusters stopped at pos on a truncation or an
// error instead of its end.
void CheckListEnd(TReply r, size_t pos, uint8_t Item) {
  // Reaching the reply's end, or any byte other than the two markers, ends the list without error.
  if (pos < r.size() && (r[pos] == isc_info_truncated || r[pos] == isc_info_error))
    Unanswered(r.subspan(pos), Item);
}

}  // namespace

namespace IBCClasses {

// The dialect case returns 1 for any first byte other than Item, except a truncation, before
// ExpectItem could raise.
int64_t InfoInteger(TReply Reply, uint8_t Item) {
  const uint8_t first = Byte(Reply, 0);
  // A server older than the dialect item answers it with an error: dialect 1.
  if (first != Item && Item == diDBSQLDialect && first != isc_info_truncated) return 1;
  ExpectItem(Reply, Item);
  // ClusterLength has checked that 3 + len bytes exist, so the direct indexes below stay in range.
  const size_t len = ClusterLength(Reply, 0);
  // The base level value is two bytes, and only its second byte is returned.
  if (Item == diBaseLevel) {
    if (len < 2) Malformed();
    return Reply[4];
  }
  // Zero length gives 0, one byte is read unsigned and 2, 4 or 8 bytes signed. For example, 02 00
  // 00 10 after the item byte gives length 2 and value 0x1000 = 4096.
  switch (len) {
    case 0: return 0;
    case 1: return Reply[3];
    case 2:
    case 4:
    case 8: return SignedLE(Reply, 3, len);
    default: IBCError::RaiseError(u"Unsupported length");
  }
}

// A value here is a byte at 3, a length byte at 4 and that many text bytes from 5.
std::string InfoText(TReply Reply, uint8_t Item) {
  // Servers other than Firebird do not know Firebird's version item.
  if (Item == diFirebirdVersion && Byte(Reply, 0) == isc_info_error) return std::string();
  ExpectItem(Reply, Item);
  const size_t end = 3 + ClusterLength(Reply, 0);
  return Bytes(Reply, 5, Byte(Reply, 4), end);
}

std::string InfoDBFileName(TReply Reply) { return InfoText(Reply, diDBId); }

// The site name follows the file name: with a first length l at 4, the second length is at 5 + l
// and its text starts at 6 + l. For example, l = 10 puts the length at 15 and the text at 16.
std::string InfoDBSiteName(TReply Reply) {
  ExpectItem(Reply, diDBId);
  const size_t end = 3 + ClusterLength(Reply, 0);
  const size_t l = Byte(Reply, 4);
  return Bytes(Reply, 6 + l, Byte(Reply, 5 + l), end);
}

// Unlike InfoText, this value has no leading byte: the length is at 3 and the text starts at 4.
std::string InfoFileName(TReply Reply, uint8_t Item) {
  ExpectItem(Reply, Item);
  const size_t end = 3 + ClusterLength(Reply, 0);
  return Bytes(Reply, 4, Byte(Reply, 3), end);
}

// Each name comes in its own cluster, and the walk stops at the first byte that is not the
// user-names item. CheckListEnd then raises if that byte marks a truncation or an error.
std::vector<std::string> InfoUserNames(TReply Reply) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < Reply.size() && Reply[pos] == diUserNames) {
    const size_t end = pos + 3 + ClusterLength(Reply, pos);
    const size_t l = Byte(Reply, pos + 3);
    names.push_back(Bytes(Reply, pos + 4, l, end));
    pos += 4 + l;
  }
  CheckListEnd(Reply, pos, diUserNames);
  return names;
}

// The single cluster holds six-byte entries, each a two-byte relation number then a four-byte
// count, and each becomes a "relation=count" line. Spare bytes under six are ignored; a 12-byte
// value gives two lines.
std::vector<std::u16string> InfoTableCounts(TReply Reply, uint8_t Item) {
  std::vector<std::u16string> lines;
  ExpectItem(Reply, Item);
  const size_t n = ClusterLength(Reply, 0) / 6;
  for (size_t i = 0; i < n; ++i) {
    const int64_t relation = SignedLE(Reply, 3 + 6 * i, 2);
    const int64_t count = SignedLE(Reply, 5 + 6 * i, 4);
    lines.push_back(IntToStr(relation) + u"=" + IntToStr(count));
  }
  return lines;
}

// Each transaction number is its own cluster of 4 or 8 bytes; other lengths raise before anything
// is read.
std::vector<std::u16string> InfoActiveTransactions(TReply Reply) {
  std::vector<std::u16string> lines;
  size_t pos = 0;
  while (pos < Reply.size() && Reply[pos] == diActiveTransactions) {
    const size_t len = ClusterLength(Reply, pos);
    if (len != 4 && len != 8) IBCError::RaiseError(u"Unsupported length");
    lines.push_back(IntToStr(SignedLE(Reply, pos + 3, len)));
    pos += 3 + len;
  }
  CheckListEnd(Reply, pos, diActiveTransactions);
  return lines;
}

// The first cluster's item byte is not checked; only its value length is.
int64_t InfoTransactionId(TReply Reply) {
  const size_t len = ClusterLength(Reply, 0);
  if (len != 4 && len != 8) IBCError::RaiseError(u"Unsupported length of TransactionID (isc_info_tra_id)");
  return SignedLE(Reply, 3, len);
}

}  // namespace IBCClasses

/* ---- TGDSDatabaseInfo --------------------------------------------------- */

TGDSConnection& TGDSDatabaseInfo::CheckConnection() {
  // A missing connection and an unattached one raise different messages; the reference returned is
  // valid only while the connection object lives.
  if (FGDSConnection == nullptr) IBCError::RaiseError(u"Connection is not defined");
  if (FGDSConnection->GDS() == nullptr || FGDSConnection->GetDatabaseHandle() == 0)
    IBCError::RaiseError(u"Connection is not connected");
  return *FGDSConnection;
}

std::vector<uint8_t> TGDSDatabaseInfo::Request(uint8_t Item, size_t BufferSize) {
  TGDSConnection& c = CheckConnection();
  // The size is passed to the client as a short, hence the 32767 ceiling.
  DBX_ASSERT(BufferSize > 0 && BufferSize <= 32767, u"Information buffer size");
  // The buffer is zero-filled, and only one item is requested per call; a failed status is
  // reported through the connection's Check.
  std::vector<uint8_t> reply(BufferSize, 0);
  TGDS& gds = *c.GDS();
  const auto item = static_cast<ISC_SCHAR>(Item);
  const ISC_STATUS status =
      gds.isc_database_info(c.StatusVector().data(), c.DatabaseHandleCell(), 1, &item,
                            static_cast<short>(BufferSize), reinterpret_cast<ISC_SCHAR*>(reply.data()));
  c.Check(status);
  return reply;
}

int64_t TGDSDatabaseInfo::IntegerItem(uint8_t Item) { return IBCClasses::InfoInteger(Request(Item), Item); }

// Bytes are decoded with the attachment's code page, which needs a live connection.
std::u16string TGDSDatabaseInfo::Text(std::string_view Bytes) {
  return IBCCall::DecodeClientText(Bytes, CheckConnection().AttachNameCodePage());
}

std::u16string TGDSDatabaseInfo::TextItem(uint8_t Item) { return Text(IBCClasses::InfoText(Request(Item), Item)); }

bool TGDSDatabaseInfo::BooleanItem(uint8_t Item) {
  // The read-only item is asked for only when the ODS version is above 9; older files give false
  // without a request.
  if (Item == diDBReadOnly && IntegerItem(diODSVersion) <= 9) return false;
  // Only the value's low byte decides the result.
  return (IntegerItem(Item) & 0xFF) != 0;
}

std::u16string TGDSDatabaseInfo::DBFileName() { return Text(IBCClasses::InfoDBFileName(Request(diDBId))); }

std::u16string TGDSDatabaseInfo::DBSiteName() { return Text(IBCClasses::InfoDBSiteName(Request(diDBId))); }

// True when the byte after the database id's length field equals 4.
bool TGDSDatabaseInfo::IsRemoteConnect() {
  const std::vector<uint8_t> reply = Request(diDBId);
  ExpectItem(reply, diDBId);
  return Byte(reply, 3) == 4;
}

// The implementation value holds two bytes: the number is the first and the class (see
// DBImplementationClass) the second.
int32_t TGDSDatabaseInfo::DBImplementationNo() {
  const std::vector<uint8_t> reply = Request(diImplementation);
  ExpectItem(reply, diImplementation);
  return Byte(reply, 3);
}

int32_t TGDSDatabaseInfo::DBImplementationClass() {
  const std::vector<uint8_t> reply = Request(diImplementation);
  ExpectItem(reply, diImplementation);
  return Byte(reply, 4);
}

// Both versions come from the connection, not from an information request.
int32_t TGDSDatabaseInfo::MajorServerVersion() { return CheckConnection().GetMajorServerVersion(); }

int32_t TGDSDatabaseInfo::MinorServerVersion() { return CheckConnection().GetMinorServerVersion(); }

std::u16string TGDSDatabaseInfo::CurLogFileName() {
  return Text(IBCClasses::InfoFileName(Request(diCurLogFileName), diCurLogFileName));
}

std::u16string TGDSDatabaseInfo::WALPrvCheckpointFilename() {
  return Text(IBCClasses::InfoFileName(Request(diWALPrvCkptFname), diWALPrvCkptFname));
}

// The larger buffer leaves room for many name clusters. FUserNames is rebuilt on each call, so the
// returned reference reflects only the latest call.
const std::vector<std::u16string>& TGDSDatabaseInfo::UserNames() {
  FUserNames.clear();
  for (const std::string& name : IBCClasses::InfoUserNames(Request(diUserNames, 20480)))
    FUserNames.push_back(Text(name));
  return FUserNames;
}

// The caller's List is replaced and returned, so the result lives as long as that list.
const std::vector<std::u16string>& TGDSDatabaseInfo::TableCounts(uint8_t Item, std::vector<std::u16string>& List) {
  List.clear();
  List = IBCClasses::InfoTableCounts(Request(Item, 20480), Item);
  return List;
}

// FActiveTransactions is replaced on each call.
const std::vector<std::u16string>& TGDSDatabaseInfo::InfoActiveTransactions() {
  FActiveTransactions.clear();
  FActiveTransactions = IBCClasses::InfoActiveTransactions(Request(diActiveTransactions, 20480));
  return FActiveTransactions;
}

}  // namespace dbx
