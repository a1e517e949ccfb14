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

namespace {

using TReply = std::span<const uint8_t>;

[[noreturn]] void Malformed() { IBCError::RaiseError(u"Malformed information reply"); }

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
  const auto len = static_cast<size_t>(SignedLE(r, off + 1, 2) & 0xFFFF);
  Need(r, off + 3 + len);
  return len;
}

// Len bytes at off, within the first cluster's value.
std::string Bytes(TReply r, size_t off, size_t len, size_t clusterEnd) {
  if (off + len > clusterEnd) Malformed();
  Need(r, off + len);
  return std::string(reinterpret_cast<const char*>(r.data() + off), len);
}

using FormatSettings::IntToStr;

}  // namespace

namespace IBCClasses {

int64_t InfoInteger(TReply Reply, uint8_t Item) {
  const uint8_t first = Byte(Reply, 0);
  if (first != Item) return Item == isc_info_db_sql_dialect ? 1 : 0;
  const size_t len = ClusterLength(Reply, 0);
  if (Item == isc_info_base_level) {
    if (len < 2) Malformed();
    return Reply[4];
  }
  switch (len) {
    case 0: return 0;
    case 1: return Reply[3];
    case 2:
    case 4:
    case 8: return SignedLE(Reply, 3, len);
    default: IBCError::RaiseError(u"Unsupported length");
  }
}

std::string InfoText(TReply Reply, uint8_t Item) {
  if (Byte(Reply, 0) != Item) return std::string();
  const size_t end = 3 + ClusterLength(Reply, 0);
  return Bytes(Reply, 5, Byte(Reply, 4), end);
}

std::string InfoDBFileName(TReply Reply) { return InfoText(Reply, isc_info_db_id); }

std::string InfoDBSiteName(TReply Reply) {
  if (Byte(Reply, 0) != isc_info_db_id) return std::string();
  const size_t end = 3 + ClusterLength(Reply, 0);
  const size_t l = Byte(Reply, 4);
  return Bytes(Reply, 6 + l, Byte(Reply, 5 + l), end);
}

std::string InfoFileName(TReply Reply) {
  const size_t end = 3 + ClusterLength(Reply, 0);
  return Bytes(Reply, 4, Byte(Reply, 3), end);
}

std::vector<std::string> InfoUserNames(TReply Reply) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < Reply.size() && Reply[pos] == isc_info_user_names) {
    const size_t end = pos + 3 + ClusterLength(Reply, pos);
    const size_t l = Byte(Reply, pos + 3);
    names.push_back(Bytes(Reply, pos + 4, l, end));
    pos += 4 + l;
  }
  return names;
}

std::vector<std::u16string> InfoTableCounts(TReply Reply) {
  std::vector<std::u16string> lines;
  const size_t n = ClusterLength(Reply, 0) / 6;
  for (size_t i = 0; i < n; ++i) {
    const int64_t relation = SignedLE(Reply, 3 + 6 * i, 2);
    const int64_t count = SignedLE(Reply, 5 + 6 * i, 4);
    lines.push_back(IntToStr(relation) + u"=" + IntToStr(count));
  }
  return lines;
}

std::vector<std::u16string> InfoActiveTransactions(TReply Reply) {
  std::vector<std::u16string> lines;
  size_t pos = 0;
  while (pos < Reply.size() && Reply[pos] == isc_info_active_transactions) {
    const size_t len = ClusterLength(Reply, pos);
    if (len != 4 && len != 8) IBCError::RaiseError(u"Unsupported length");
    lines.push_back(IntToStr(SignedLE(Reply, pos + 3, len)));
    pos += 3 + len;
  }
  return lines;
}

int64_t InfoTransactionId(TReply Reply) {
  const size_t len = ClusterLength(Reply, 0);
  if (len != 4 && len != 8)
    IBCError::RaiseError(u"Unsupported length of TransactionID (isc_info_tra_id)");
  return SignedLE(Reply, 3, len);
}

}  // namespace IBCClasses

/* ---- TGDSDatabaseInfo --------------------------------------------------- */

TGDSConnection& TGDSDatabaseInfo::CheckConnection() {
  if (FGDSConnection == nullptr) IBCError::RaiseError(u"Connection is not defined");
  if (FGDSConnection->GDS() == nullptr || FGDSConnection->GetDatabaseHandle() == 0)
    IBCError::RaiseError(u"Connection is not connected");
  return *FGDSConnection;
}

std::vector<uint8_t> TGDSDatabaseInfo::Request(uint8_t Item, size_t BufferSize) {
  TGDSConnection& c = CheckConnection();
  DBX_ASSERT(BufferSize > 0 && BufferSize <= 32767, u"Information buffer size");
  std::vector<uint8_t> reply(BufferSize, 0);
  TGDS& gds = *c.GDS();
  const auto item = static_cast<ISC_SCHAR>(Item);
  gds.Busy();
  const ISC_STATUS status = gds.isc_database_info(
      c.StatusVector().data(), c.DatabaseHandleCell(), 1, &item,
      static_cast<short>(BufferSize), reinterpret_cast<ISC_SCHAR*>(reply.data()));
  gds.Release();
  c.Check(status);
  return reply;
}

int64_t TGDSDatabaseInfo::IntegerItem(uint8_t Item) {
  return IBCClasses::InfoInteger(Request(Item), Item);
}

std::u16string TGDSDatabaseInfo::TextItem(uint8_t Item) {
  return IBCCall::AnsiToString(IBCClasses::InfoText(Request(Item), Item));
}

bool TGDSDatabaseInfo::BooleanItem(uint8_t Item) {
  if (Item == isc_info_db_read_only && IntegerItem(isc_info_ods_version) <= 9) return false;
  return (IntegerItem(Item) & 0xFF) != 0;
}

std::u16string TGDSDatabaseInfo::DBFileName() {
  return IBCCall::AnsiToString(IBCClasses::InfoDBFileName(Request(isc_info_db_id)));
}

std::u16string TGDSDatabaseInfo::DBSiteName() {
  return IBCCall::AnsiToString(IBCClasses::InfoDBSiteName(Request(isc_info_db_id)));
}

bool TGDSDatabaseInfo::IsRemoteConnect() {
  const std::vector<uint8_t> reply = Request(isc_info_db_id);
  return reply[3] == 4;
}

int32_t TGDSDatabaseInfo::DBImplementationNo() { return Request(isc_info_implementation)[3]; }

int32_t TGDSDatabaseInfo::DBImplementationClass() { return Request(isc_info_implementation)[4]; }

int32_t TGDSDatabaseInfo::MajorServerVersion() { return CheckConnection().GetMajorServerVersion(); }

int32_t TGDSDatabaseInfo::MinorServerVersion() { return CheckConnection().GetMinorServerVersion(); }

std::u16string TGDSDatabaseInfo::CurLogFileName() {
  return IBCCall::AnsiToString(IBCClasses::InfoFileName(Request(isc_info_cur_logfile_name)));
}

std::u16string TGDSDatabaseInfo::WALPrvCheckpointFilename() {
  return IBCCall::AnsiToString(IBCClasses::InfoFileName(Request(isc_info_wal_prv_ckpt_fname)));
}

const std::vector<std::u16string>& TGDSDatabaseInfo::UserNames() {
  FUserNames.clear();
  for (const std::string& name : IBCClasses::InfoUserNames(Request(isc_info_user_names, 20480)))
    FUserNames.push_back(IBCCall::AnsiToString(name));
  return FUserNames;
}

const std::vector<std::u16string>& TGDSDatabaseInfo::TableCounts(
    uint8_t Item, std::vector<std::u16string>& List) {
  List.clear();
  List = IBCClasses::InfoTableCounts(Request(Item, 20480));
  return List;
}

const std::vector<std::u16string>& TGDSDatabaseInfo::InfoActiveTransactions() {
  FActiveTransactions.clear();
  FActiveTransactions =
      IBCClasses::InfoActiveTransactions(Request(isc_info_active_transactions, 20480));
  return FActiveTransactions;
}

}  // namespace dbx
