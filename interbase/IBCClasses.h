/* IBCClasses: one InterBase/Firebird attachment, the facts the server
 * reports about it, and InterBase transactions over one or more
 * attachments.
 *
 *   TGDSConnection    an attachment made through the client library (TGDS):
 *                     builds the DPB and attach path, attaches and
 *                     detaches, learns the dialect, the server version and
 *                     the character sets when first needed, answers the InterBase property
 *                     ids and turns failed status vectors into EIBCError
 *                     through the core's reconnect loop.
 *   TGDSDatabaseInfo  reads isc_database_info items for its connection.
 *   TGDSTransaction   a transaction started with isc_start_multiple over
 *                     the connections listed in it, with its TPB.
 *   IBCClasses::...   the pure parts (TPB builder, reply readers, name
 *                     checks, version parsing), exposed for the classes
 *                     of this layer and for tests.
 *
 * Handles are the client API's 32-bit handles (FB_API_HANDLE on 64-bit
 * platforms); the connection and transaction own theirs and hand out the
 * address of the cell the client library writes. This header does not
 * include the client API's header, so the driver layer may include it.
 *
 * The connection's password is never put into a message; the DPB and the
 * CREATE DATABASE statement that carry it exist only for the duration of
 * the client call, and are wiped. */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRAccess.h"
#include "interbase/IBCAttach.h"
#include "interbase/IBCCharScan.h"
#include "interbase/IBCError.h"

namespace dbx {

class TGDS;
class TGDSConnection;
class TGDSDatabaseInfo;
class TGDSTransaction;

// A client-API handle (isc_db_handle, isc_tr_handle, isc_stmt_handle).
using TISCHandle = uint32_t;
// A status vector of the client API: 20 words of 64 bits.
using TStatusVector = std::array<intptr_t, 20>;

/* ---- Property ids of the InterBase layer ------------------------------- */

// The InterBase layer's own property ids (the core's are in CRProps.h).
enum TIBCPropId : int {
  prCharset = 1001,
  prRole = 1003,
  prDBSQLDialect = 1004,
  prSQLDialect = 1005,
  prCharLength = 1006,
  prOptimizedNumerics = 1007,
  prEnableMemos = 1008,
  prClientLibrary = 1022,
  prSimpleNumericMap = 1023,
  prProtocol = 1024,
  prEnableLargeint = 1029,
  prTransactionParams = 1033,
  prTrustedAuthentication = 1034,
  prNoDBTriggers = 1035,
  prForceUsingDefaultPort = 1036,
  prForceUnloadClientLibrary = 1037,
  prWireCompression = 1038,
  prConnectionParams = 1040,
  // Seconds the client may spend reaching the server; 0: its default.
  prConnectionTimeout = 1041,
};

/* ---- Database-information items ----------------------------------------- */

// Database-information items (isc_database_info) this layer asks for; each
// is checked against the client's header where Firebird defines it.
enum TDBInfoItem : uint8_t {
  diDBId = 4,
  diReads = 5,
  diWrites = 6,
  diFetches = 7,
  diMarks = 8,
  diImplementation = 11,
  diVersion = 12,
  diBaseLevel = 13,
  diPageSize = 14,
  diNumBuffers = 15,
  diCurrentMemory = 17,
  diMaxMemory = 18,
  diAllocation = 21,
  diAttachmentId = 22,
  diReadSeqCount = 23,
  diReadIdxCount = 24,
  diInsertCount = 25,
  diUpdateCount = 26,
  diDeleteCount = 27,
  diBackoutCount = 28,
  diPurgeCount = 29,
  diExpungeCount = 30,
  diSweepInterval = 31,
  diODSVersion = 32,
  diODSMinorVersion = 33,
  diNoReserve = 34,
  diLogFile = 35,
  diCurLogFileName = 36,
  diCurLogPartOffset = 37,
  diNumWALBuffers = 38,
  diWALBufferSize = 39,
  diWALCkptLength = 40,
  diWALCurCkptInterval = 41,
  diWALPrvCkptFname = 42,
  diWALPrvCkptPoffset = 43,
  diWALGrpcWaitUsecs = 47,
  diWALNumIO = 48,
  diWALAvgIOSize = 49,
  diWALNumCommits = 50,
  diWALAvgGrpcSize = 51,
  diForcedWrites = 52,
  diUserNames = 53,
  diDBSQLDialect = 62,
  diDBReadOnly = 63,
  diDBEncrypted = 75,  // InterBase only
  diEUAActive = 76,    // InterBase only
  diAttCharset = 101,
  diDBClass = 102,
  diFirebirdVersion = 103,
  diOldestTransaction = 104,
  diOldestActive = 105,
  diOldestSnapshot = 106,
  diNextTransaction = 107,
  diDBProvider = 108,
  diActiveTransactions = 109,
};

/* ---- Pure routines of the module ---------------------------------------- */

namespace IBCClasses {

// Free-form parameter text split into lines at ";" and line breaks; text
// inside single or double quotes is not split; items are trimmed and empty
// ones dropped.
std::vector<std::u16string> SplitParamLines(std::u16string_view Text);

// The lines joined by line breaks, trimmed.
std::u16string JoinParamLines(const std::vector<std::u16string>& Lines);

// TPB item names by tag, 1 to 22 (entry 0 empty). Tag 22 "lock_timeout" is
// written as the client's lock-timeout item 21; tag 21 "no_savepoint" is
// InterBase's item 21.
extern const std::array<std::u16string_view, 23> TPBNames;

// Builds a TPB (version 3): the isolation entry unless Level is ilCustom,
// then one entry per line ("name" or "name=value", the name with or
// without "isc_tpb_", in any case). Rules:
//  - a tag already written (also by the isolation entry) is not written
//    again, except lock_read/lock_write (one per table) and their
//    shared/protected/exclusive modifiers;
//  - "lock_timeout" needs a positive 32-bit integer value and is written
//    only when the TPB does not ask for "nowait" (a TPB without either
//    waits); the client must be Firebird (InterBase reads its item as
//    no_savepoint);
//  - "no_savepoint" exists only for InterBase clients;
//  - a lock table name goes in the bytes EncodeName gives it (the
//    connection's EncodeSQL: the server reads it in the attachment's set);
//  - a lock table name longer than 255 bytes, "verb_time", "commit_time",
//    unknown names and ilReadUnCommitted are refused.
// Raises dbx::Exception with the message naming the item, and what
// EncodeName raises; nothing is built on failure.
std::vector<uint8_t> BuildTPB(TCRIsolationLevel Level, bool ReadOnly, const std::vector<std::u16string>& Lines,
                              bool ClientIsFirebird,
                              const std::function<std::string(std::u16string_view)>& EncodeName);

// Appends the lines for waiting on a lock: "wait" or "nowait", and
// "lock_timeout=<TimeoutSeconds>" when waiting with a time-out above 0 (the
// server refuses a time-out with nowait).
void AppendLockWaitLines(std::vector<std::u16string>& Lines, bool Wait, int32_t TimeoutSeconds);

// True when Name can be put into SQL as a character-set name: 1 to 63
// ASCII letters, digits and underscores.
bool IsCharsetName(std::u16string_view Name);
// The query that reads the connection's and the database's character
// sets; Charset empty means the database's own. Raises dbx::Exception when
// Charset is not a character-set name.
std::u16string CharsetQuerySQL(std::u16string_view Charset);

// Name as a savepoint name in SQL of the given dialect: a quoted
// identifier (embedded quotes doubled) in dialect 3; in dialects 1 and 2,
// where quotes make a string, the name must be a plain identifier and is
// written unchanged. Raises dbx::Exception for an empty name, a name that
// does not fit the dialect, or one longer than 63 characters.
std::u16string SavepointName(std::u16string_view Name, int Dialect);

// Splits a server version text ("LI-V3.0.7.3 Firebird 3.0") into the
// version number text ("3.0.7.3"), major and minor version. False (and
// nothing set) when the text does not hold one.
bool ParseServerVersion(std::u16string_view Text, std::u16string& Version, int32_t& Major, int32_t& Minor);

// Bytes per character of a column of character set CharsetId on a
// Firebird (IsFirebird) or InterBase server, as the parameters and record
// set count it: the character-set table's width for that server kind (ids
// 59 and 64 take one byte on Firebird; 67 GBK 2, 68 CP943C 2, 69 GB18030
// 4). UNICODE_FSS columns count 3, except system columns ("RDB$...") on
// servers of major version 1 or lower or above 7, which count 1; on major
// versions 2 to 7 they count 3 like any other UNICODE_FSS column.
int CharsetBytesPerChar(int CharsetId, bool IsFirebird, std::u16string_view ColumnName,
                        int32_t MajorServerVersion);

// The UTF-16 units that Chars characters of a character set of
// BytesPerChar bytes a character may take: two a character where one may
// take four bytes (a surrogate pair), else one. Wide columns and wide text
// outputs are sized by it.
constexpr int32_t WideTextUnits(int32_t Chars, int BytesPerChar) noexcept {
  return BytesPerChar >= 4 ? 2 * Chars : Chars;
}

// The bytes of the first Chars characters of Text[0..Bytes) read by Scan
// (not None): Bytes when it holds no more characters (a character cut by
// the end counts whole).
int32_t FixedCharBytes(TCharScan Scan, const uint8_t* Text, int32_t Bytes, int32_t Chars) noexcept;

// A CHAR(n) whose value the server pads to n times its character set's
// most bytes a character: the value ends after its n-th character (Chars),
// the rest is padding. Scan None: the value is all its bytes (a set of a
// byte a character, any other column).
struct TFixedChars {
  TCharScan Scan = TCharScan::None;
  int32_t Chars = 0;
  // The bytes of the value among the Bytes the server sent at Text.
  int32_t ValueBytes(const uint8_t* Text, int32_t Bytes) const noexcept {
    return Scan == TCharScan::None ? Bytes : FixedCharBytes(Scan, Text, Bytes, Chars);
  }
};

// "CREATE DATABASE '<path>' [USER '<user>'] [PASSWORD '<password>']"
// followed by the clauses, each after a blank; quotes in the path, user
// and password are doubled. The text is built in one allocation, so that
// no copy of the password is left behind; the caller wipes it.
std::u16string CreateDatabaseSQL(std::u16string_view Path, std::u16string_view User, std::u16string_view Password,
                                 std::span<const std::u16string_view> Clauses);

// The DPB lines of an online dump: "online_dump=1", "old_overwrite=1" or
// "=0", "old_file_name=" DumpFileName, then per further file an
// "old_file_name=" line, each optionally followed by an integer entry that
// gives its "old_file_size=" line. Any other entry (a size that follows no
// name, a value of another kind) raises "Invalid AdditionalDumpFiles
// argument".
std::vector<std::u16string> OnlineDumpLines(std::u16string_view DumpFileName, bool Overwrite,
                                            std::span<const Variant> AdditionalDumpFiles);

// The error a failed status vector describes: the SQL code (isc_sqlcode),
// the server's error number (word 1) and the message lines, which start
// with the SQL error text and "." when WithSQLText. The texts are read in
// CodePage (TGDSConnection::LearnedTextCodePage of the connection the call
// was made for; 0, the system's, where none is known). Reads only the
// status vector, through GDS.
EIBCError StatusError(TGDS& GDS, TStatusVector& StatusVector, bool WithSQLText, uint16_t CodePage = 0);

/* Readers of an information reply (item byte, 16-bit little-endian length,
 * value). Every read is bounded by Reply; a cluster that claims more bytes
 * than Reply holds raises dbx::Exception "Malformed information reply". A
 * reply that does not carry the item asked for is never read as a value:
 * it raises "The reply to database information item N was truncated" when
 * the client ran out of room, else "The server did not answer database
 * information item N" (an isc_info_error cluster, or another item), except
 * where a reader below says what an unknown item means. */

// Integer item: item 62 answered with anything but a truncation gives 1
// (servers older than the dialect know no dialect item); item 13 gives the
// byte at offset 4; otherwise lengths 0, 1, 2, 4 and 8 are read whole and
// signed (0 for length 0); other lengths raise "Unsupported length".
int64_t InfoInteger(std::span<const uint8_t> Reply, uint8_t Item);
// Counted text at offset 5 (length at offset 4). Item 103, the Firebird
// version, answered with isc_info_error gives the empty text (a server that
// is not Firebird).
std::string InfoText(std::span<const uint8_t> Reply, uint8_t Item);
// Item 4: database file name and site name.
std::string InfoDBFileName(std::span<const uint8_t> Reply);
std::string InfoDBSiteName(std::span<const uint8_t> Reply);
// Counted text at offset 4 (length at offset 3) of item Item.
std::string InfoFileName(std::span<const uint8_t> Reply, uint8_t Item);
// Consecutive item-53 clusters: one user name each.
std::vector<std::string> InfoUserNames(std::span<const uint8_t> Reply);
// One cluster of item Item made of 6-byte entries: "relation id=count" lines.
std::vector<std::u16string> InfoTableCounts(std::span<const uint8_t> Reply, uint8_t Item);
// Consecutive item-109 clusters: one transaction id each (4 or 8 bytes).
std::vector<std::u16string> InfoActiveTransactions(std::span<const uint8_t> Reply);
// isc_transaction_info reply for the transaction id item: 4 or 8 bytes;
// other lengths raise "Unsupported length of TransactionID (isc_info_tra_id)".
int64_t InfoTransactionId(std::span<const uint8_t> Reply);

}  // namespace IBCClasses

/* ---- TGDSConnection ------------------------------------------------------ */

// What the character-set query tells about the connection and the database.
struct TGDSCharsetRow {
  int32_t ConnCharsetId = 0;    // CONN_CH
  int32_t ConnCharLength = 1;   // CONN_CH_LEN
  bool DBCharsetKnown = false;  // DB_CH is not null
  int32_t DBCharLength = 1;     // DB_CH_LEN
  int32_t DBCharsetId = 0;      // DB_CH_ID
};

/* One attachment to an InterBase or Firebird database.
 *
 * States: detached (handle 0) --Connect--> attached --Disconnect-->
 * detached. A failed attach leaves the connection detached with handle 0.
 * A failed detach is raised and leaves it attached, the handle kept, so
 * that Disconnect can be called again; only when the attachment is lost
 * (EIBCError::IsFatalError) is the handle given up and the connection
 * detached. An attachment still kept when the object is destroyed is
 * detached then, errors ignored. `SetDatabaseHandle` adopts a handle made elsewhere (not
 * detached by this object).
 *
 * Errors of client calls go through `Check`/`IBCError`: the server's error
 * becomes EIBCError, after the core's reconnect loop (`DoError`) has asked
 * the installed error handler; a handler that swallows the error turns it
 * into EAbort.
 *
 * Construct with `TCRConnection::New<TGDSConnection>()`. */
class TGDSConnection : public TCRConnection {
 public:
  TGDSConnection();
  ~TGDSConnection() override;

  TCRCommandClass GetCommandClass() override;
  TCRRecordSetClass GetRecordSetClass() override;
  TCRTransactionClass GetTransactionClass() override;

  // Attaches; the server facts are read when first needed (see
  // LoadServerFacts). Nothing when attached. Raises the load failure of the
  // client library, the DPB's refusals (before attaching) and the server's
  // EIBCError; a failure after attaching detaches again (the internal
  // transaction rolled back when it does not commit).
  void Connect(const std::u16string& ConnectString) override;
  // Commits the internal transaction when active, then detaches. A failed
  // commit (other than on a lost connection) or detach raises and leaves
  // the connection attached (see the states above). The error handler is
  // not asked about a failed detach.
  void Disconnect() override;
  // Runs "SELECT 1 FROM RDB$DATABASE" on the internal transaction. A
  // transaction it started itself is ended before it returns, also when it
  // fails (a failed commit rolls back).
  void Ping() override;

  // Database administration. CreateDatabase creates the database the
  // connection names (server, port, protocol and "Database" as for an
  // attach) with CREATE DATABASE, giving the login as USER and PASSWORD and
  // the parameter lines (but "utf8_filename") as further clauses, and is
  // then attached to it as after Connect. The statement goes in the
  // encoding of the attach path (TakesUtf8Paths): no attachment, and so no
  // connection set, exists yet. Raises "Can't perform operation on
  // connected connection" when attached, the library's load failure,
  // EConvertError for a character that encoding cannot hold, and the
  // server's error (nothing created, still detached).
  void CreateDatabase();
  // Drops the attached database; detached afterwards. Raises "Can't
  // perform operation on disconnected connection" when detached, and the
  // server's error (still attached).
  void DropDatabase();
  // Attaches once with the lines of IBCClasses::OnlineDumpLines in place of
  // the parameter lines, which are restored afterwards, also on failure.
  // Raises when attached, for an invalid entry, and "Online dump is not
  // supported by the Firebird client library" with a Firebird client
  // (detached, nothing sent).
  void OnlineDump(const std::u16string& DumpFileName, bool Overwrite,
                  const std::vector<Variant>& AdditionalDumpFiles);
  void AssignConnect(TCRConnection* Source) override;
  bool CheckIsValid() override;
  bool CanChangeDatabase() override { return false; }

  // The server's version and kind, kept once read until the connection
  // detaches (in disconnected mode: until it attaches again). All but
  // GetClientVersion and IsClientFB3 may make round trips (LoadServerFacts,
  // then an information request for what the load did not bring) and
  // raise the server's error, or the request's refusal when detached.
  std::u16string GetServerVersion() override;
  std::u16string GetServerVersionFull() override;
  std::u16string GetClientVersion() override;
  int32_t GetMajorServerVersion();
  int32_t GetMinorServerVersion();
  bool IsFBServer();
  bool IsClientFB3() const;

  // GetProp of prSQLDialect, prDBSQLDialect and prMaxStringSize and SetProp
  // of prSQLDialect call LoadServerFacts; GetProp of prReadOnly makes an
  // information request the first time after an attach. Both may raise
  // the server's error.
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) override;

  // Turns the status vector into EIBCError and raises it (or EAbort when
  // the reconnect loop's handler swallows it). Never returns.
  [[noreturn]] virtual void IBCError(TStatusVector& StatusVector, bool UseCallback, void* Component);
  // Raises through IBCError when Status > 0.
  void Check(intptr_t Status);

  // Bytes per character of a column (see IBCClasses::CharsetBytesPerChar).
  // A UNICODE_FSS column of the system tables asks GetMajorServerVersion,
  // and an id the two server kinds count apart asks IsFBServer
  // (IBCCall::CharsetWidthNeedsServerKind); either may make round trips and
  // raise.
  int GetCharsetBytesPerChar(int CharsetId, std::u16string_view ColumnName);
  // The characters of a CHAR column of character set CharsetId whose
  // value the server sends in SQLLen bytes: SQLLen divided by the bytes
  // per character, where the set takes several and its characters are
  // told apart (IBCCall::GetCharsetWidth); else none to count. Asks
  // what GetCharsetBytesPerChar asks: may make round trips and raise.
  IBCClasses::TFixedChars GetFixedChars(int CharsetId, std::u16string_view ColumnName, int32_t SQLLen);

  // The handle and the cell the client library writes it to.
  TISCHandle GetDatabaseHandle() const noexcept { return FDatabaseHandle; }
  TISCHandle* DatabaseHandleCell() noexcept { return &FDatabaseHandle; }
  // Adopts Value (0: none). Raises "Can't perform operation on connected
  // connection" when this object made its own attachment and is attached,
  // and the client library's load failure, adopting nothing.
  void SetDatabaseHandle(TISCHandle Value);

  TStatusVector& StatusVector() noexcept { return FStatusVector; }
  // The DPB; it carries the password, so it is empty (wiped and freed)
  // except during an attach call.
  const TDPB& DPB() const noexcept { return FDPB; }
  TGDS* GDS() const noexcept { return FGDS; }
  TGDSDatabaseInfo& DatabaseInfo() { return *FDatabaseInfo; }
  // The server facts: the database's dialect (which clamps the
  // connection's), the Firebird version, and the character sets of the
  // connection and of the database with their lengths. They are read the
  // first time one is asked for after attaching, and again after the
  // character set or length changed while attached: first the information
  // request (dialect and version, LoadServerInfo), then the character-set
  // query (LoadServerFacts), which runs in an active transaction of the
  // connection when there is one (the internal transaction, or Active: a
  // statement's, when it is compiled), else in a transaction of its own.
  // Nothing when detached or when none is stale. Runs under the
  // connection's facts lock; a call made by the load itself (the record set
  // that reads the query's row) answers at once. Raises the server's error
  // of a failed request: the facts it was to give stay stale and unchanged
  // (the ones read before it are kept), and the next call tries again.
  void LoadServerInfo();
  void LoadServerFacts(TGDSTransaction* Active = nullptr);
  // The accessors below call LoadServerInfo (the dialects) or
  // LoadServerFacts (the character sets) first: while attached, the first
  // call after an attach or a change of the character set or length makes
  // their round trips and raises their error.
  //
  // Bytes per character of the connection character set, never 0: a
  // connection that has not learned it yet counts one byte per character.
  int32_t GetCharLength() {
    LoadServerFacts();
    return FCharLength == 0 ? 1 : FCharLength;
  }
  int32_t SQLDialect() {
    LoadServerInfo();
    return FSQLDialect;
  }
  int32_t DBSQLDialect() {
    LoadServerInfo();
    return FDBSQLDialect;
  }
  uint16_t CharsetId() {
    LoadServerFacts();
    return FCharsetId;
  }
  uint16_t DBCharsetId() {
    LoadServerFacts();
    return FDBCharsetId;
  }
  uint16_t DBCharLength() {
    LoadServerFacts();
    return FDBCharLength;
  }
  bool UseUnicode() const noexcept { return FUseUnicode; }
  // How the transaction the connection starts for itself (the character-set
  // query's) waits on a lock: as the host's own transactions wait, so that
  // a database trigger it fires (ON TRANSACTION START, say) meets a lock
  // as the host's work would. Wait false: it fails at once; true: it waits,
  // at most TimeoutSeconds when above 0. Takes effect at the next read.
  void SetLockWait(bool Wait, int32_t TimeoutSeconds) noexcept {
    FLockWait = Wait;
    FLockWaitSeconds = TimeoutSeconds;
  }
  // The code page of the text this connection exchanges with the server:
  // UTF-8 (65001) with "UseUnicode"; otherwise its character set's for the
  // server's kind (IBCCall::GetCharsetCodePage), and 0, the system's code
  // page, for NONE (whose bytes the server passes as they are) and for a
  // set with no code page. Statement texts, the names handed to client
  // calls, the names and messages read back, parameters and 8-bit outputs
  // follow it. Without "UseUnicode" it asks CharsetId and IsFBServer: the
  // first call after an attach may make round trips and raise.
  uint16_t TextCodePage();
  // TextCodePage as far as this connection has learned it, never asking
  // the server: 0, the system's code page, while not attached (a failed
  // attach reports in whatever the client gives) and until the set is
  // learned after attaching; an id that the two server kinds map apart
  // before the server's kind is known also gives 0.
  uint16_t LearnedTextCodePage() const noexcept;
  // Whether a text's column decides the set it travels in: a connection of
  // character set NONE without "UseUnicode" gets each column's text in the
  // column's own set and takes each input in the set its marker names.
  // Asks CharsetId.
  bool ColumnSetDecides();
  // The code page of a text of column set Charset where its column's set
  // decides it (ColumnSetDecides); 0, the system's, for NONE, OCTETS and a
  // set with no code page. Nothing elsewhere, or for no set (Charset < 0).
  std::optional<uint16_t> ColumnCodePage(int32_t Charset);
  // The code page the server sends and takes a text of column set Charset
  // (-1: none named) in on this connection: ColumnCodePage's, else
  // TextCodePage's.
  uint16_t ColumnTextCodePage(int32_t Charset);
  // The code page of the 8-bit items (values of the record store and of
  // parameters) that hold such a text: with "UseUnicode" 0, the system's,
  // which they are converted to and from UTF-8 in; else ColumnTextCodePage.
  uint16_t ItemTextCodePage(int32_t Charset);
  // SQL, or a name this connection hands a client call (a relation's or
  // column's, a table of the TPB), as the bytes this connection sends it
  // in, TextCodePage's, by its table (IBCCall::EncodeClientText: an ASCII
  // character no code of the set reads back as itself goes as its own
  // byte). Asks TextCodePage, so the first text after an attach learns the
  // set. ASCII text on a set whose ASCII is itself, and UTF-8, take no
  // iconv. A character the code page cannot hold and a lone surrogate
  // raise EConvertError, never become another character: a caller encodes
  // before it makes any client call for the text, so a refused text sends
  // nothing. Every statement text and name of this layer is made here.
  std::string EncodeSQL(std::u16string_view SQL);
  // The mirror of EncodeSQL: bytes the client library hands back for this
  // connection (the names of a description, the texts of server errors)
  // as text, read in LearnedTextCodePage's code page
  // (IBCCall::DecodeClientText). Never asks the server.
  std::u16string DecodeText(std::string_view Bytes) const;
  // The code page of the attach path as the client takes it
  // (EncodedAttachPath), which is also the code page the server hands the
  // database's file, site and user names back in (TGDSDatabaseInfo),
  // whatever set the attachment uses: UTF-8 for a client that takes UTF-8
  // paths, else 0, the system's. Needs the client library loaded.
  uint16_t AttachNameCodePage() const;
  // The character set the connection attaches with and asks the server
  // about (see IBCClasses::ConnectionCharset): with "UseUnicode" UTF8, or
  // UNICODE_FSS where the client or the server lacks UTF8.
  std::u16string ConnectionCharset() const;
  bool OptimizedNumerics() const noexcept { return FOptimizedNumerics; }
  bool EnableLargeint() const noexcept { return FEnableLargeint; }
  bool EnableMemos() const noexcept { return FEnableMemos; }
  bool SimpleNumericMap() const noexcept { return FSimpleNumericMap; }

  // The free-form DPB lines. Changing them while attached raises "Can't
  // perform operation on connected connection".
  const std::vector<std::u16string>& GetParams() const noexcept { return FParams; }
  void SetParams(std::vector<std::u16string> Value);

 protected:
  // Internal commands run on the internal transaction.
  void InitCommand(TCRCommand& Command) override;

  // The character-set query, the first time the character sets are needed
  // after attaching or after the character set or length changed while
  // attached. SQL is IBCClasses::CharsetQuerySQL's
  // text; it runs on Transaction, which is active during the call. Answers
  // the single row, or nothing when there is none: as one singleton select
  // (SelectCharsets) where the client library has it, else through a
  // record set (ReadCharsetRows). More than one row fails the assertion
  // "GetDatabaseParameters".
  virtual std::optional<TGDSCharsetRow> QueryCharsets(const std::u16string& SQL, TGDSTransaction& Transaction);
  std::optional<TGDSCharsetRow> SelectCharsets(const std::u16string& SQL, TGDSTransaction& Transaction);
  // Nothing with a client library that has no dynamic SQL.
  std::optional<TGDSCharsetRow> ReadCharsetRows(const std::u16string& SQL, TGDSTransaction& Transaction);

 private:
  void LoadGDS();
  void FinishConnect(const std::u16string& ConnectString);
  // Makes GDS this connection's client library (nullptr: none), moving the
  // release notification from the previous one.
  void UseGDS(TGDS* GDS);
  void ReleaseGDS() noexcept;
  void OnGDSReleased() noexcept;
  void ResetServerInfo();
  void ForgetServerVersion();  // the cached version texts and server facts
  void ReadSQLDialect();
  void LoadFacts(bool Charsets, TGDSTransaction* Active);
  void GetDatabaseParameters(TGDSTransaction* Active);
  // QueryCharsets on the active internal transaction, else on Active when
  // active, else on a read-write READ COMMITTED transaction of its own that
  // waits on locks as SetLockWait says.
  std::optional<TGDSCharsetRow> ReadCharsets(const std::u16string& SQL, TGDSTransaction* Active);
  // Unicode text goes as UTF8 (see IBCClasses::ConnectionCharset).
  bool UnicodeAsUtf8() const;
  void CheckParamsChangeable() const;
  void AddParamUnless(std::u16string_view Line, bool ByName);
  // Before an attachment exists the client reads texts (the attach path,
  // a CREATE DATABASE statement, which it parses itself) in UTF-8 when it
  // is of version 2.5 up to 6 (and is told so by "utf8_filename"), else in
  // the system's code page: a database is created under the path it is
  // attached by.
  bool TakesUtf8Paths() const;
  // The attach path in the encoding the client takes; a client that takes
  // UTF-8 paths also gets the matching parameter lines added. A character
  // that encoding cannot hold raises EConvertError before any call.
  std::string EncodedAttachPath();
  void Attach(const std::string& Path);
  void Detach();
  void FinishDisconnect();
  void CommitInternalForDisconnect();
  void RunStatement(const std::u16string& SQL, TGDSTransaction& Transaction);
  void SetCharsetProp(const std::u16string& Value);
  void SetCharLengthProp(int32_t Value);
  void SetConnectionParamsProp(const std::u16string& Value);

  TISCHandle FDatabaseHandle = 0;
  TDPB FDPB;
  TStatusVector FStatusVector{};
  TGDS* FGDS = nullptr;
  TIBCProtocol FProtocol = TIBCProtocol::TCP;
  TIPVersion FIPVersion = ivIPBoth;
  std::u16string FPort = u"3050";
  std::u16string FRole;
  int32_t FDBSQLDialect = 3;
  int32_t FSQLDialect = 3;
  bool FReadOnly = false, FReadOnlyCached = false;
  bool FIsFBServerCached = false, FIsFBServer = false;
  bool FOptimizedNumerics = false, FEnableLargeint = false, FEnableMemos = false, FSimpleNumericMap = false;
  bool FTrustedAuthentication = false, FNoDBTriggers = false;
  bool FLockWait = false;  // see SetLockWait
  int32_t FLockWaitSeconds = 0;
  std::u16string FCharset;
  uint16_t FCharsetId = 0;
  uint16_t FDBCharsetId = 0;
  uint16_t FCharLength = 0;
  uint16_t FDBCharLength = 1;
  bool FQueryCharLength = true;
  bool FUseUnicode = false;
  // Cleared when the server refused to attach with UTF8 (it has no such
  // character set); set again at the next connect.
  bool FServerKnowsUtf8 = true;
  std::u16string FClientLibrary;
  std::vector<std::u16string> FParams;
  int32_t FConnectTimeout = 0;
  std::unique_ptr<TGDSDatabaseInfo> FDatabaseInfo;
  int32_t FMajorServerVersion = 0;
  int32_t FMinorServerVersion = -1;
  std::u16string FServerVersion, FServerVersionFull;
  bool FWireCompression = false;
  // Which server facts must be read before they are answered (set by an
  // attach and by a change of the character set or length, cleared by a
  // load and by a detach); FLoadingFacts is set while a load runs.
  std::atomic<bool> FInfoStale{false}, FCharsetsStale{false};
  bool FLoadingFacts = false;
  std::recursive_mutex FFactsLock;
};

/* ---- TGDSDatabaseInfo ---------------------------------------------------- */

/* Facts about the attached database, asked anew on every read (except the
 * server version numbers, which the connection caches). Its texts (file,
 * site and user names, versions) are read in the connection's
 * AttachNameCodePage, as the server sends them. Every read raises
 * "Connection is not defined" without a connection, "Connection is not
 * connected" when it is not attached, and the server's error through the
 * connection's Check. */
class TGDSDatabaseInfo {
 public:
  explicit TGDSDatabaseInfo(TGDSConnection* Connection) : FGDSConnection(Connection) {}
  TGDSDatabaseInfo(const TGDSDatabaseInfo&) = delete;
  TGDSDatabaseInfo& operator=(const TGDSDatabaseInfo&) = delete;

  // The reply to the one-item request Item, read into a buffer of
  // BufferSize bytes.
  std::vector<uint8_t> Request(uint8_t Item, size_t BufferSize = 1024);
  // An integer item (see IBCClasses::InfoInteger).
  int64_t IntegerItem(uint8_t Item);
  // A text item (item 12, 103).
  std::u16string TextItem(uint8_t Item);
  // A flag item; item 63 is False without asking on databases of on-disk
  // structure 9 and older.
  bool BooleanItem(uint8_t Item);

  int64_t Reads() { return IntegerItem(diReads); }
  int64_t Writes() { return IntegerItem(diWrites); }
  int64_t Fetches() { return IntegerItem(diFetches); }
  int64_t Marks() { return IntegerItem(diMarks); }
  int64_t BaseLevel() { return IntegerItem(diBaseLevel); }
  int64_t PageSize() { return IntegerItem(diPageSize); }
  int64_t NumBuffers() { return IntegerItem(diNumBuffers); }
  int64_t CurrentMemory() { return IntegerItem(diCurrentMemory); }
  int64_t MaxMemory() { return IntegerItem(diMaxMemory); }
  int64_t Allocation() { return IntegerItem(diAllocation); }
  int64_t AttachmentID() { return IntegerItem(diAttachmentId); }
  int64_t SweepInterval() { return IntegerItem(diSweepInterval); }
  int64_t ODSMajorVersion() { return IntegerItem(diODSVersion); }
  int64_t ODSMinorVersion() { return IntegerItem(diODSMinorVersion); }
  int64_t NoReserve() { return IntegerItem(diNoReserve); }
  int64_t LogFile() { return IntegerItem(diLogFile); }
  int64_t CurLogPartitionOffset() { return IntegerItem(diCurLogPartOffset); }
  int64_t NumWALBuffers() { return IntegerItem(diNumWALBuffers); }
  int64_t WALBufferSize() { return IntegerItem(diWALBufferSize); }
  int64_t WALCheckpointLength() { return IntegerItem(diWALCkptLength); }
  int64_t WALCurCheckpointInterval() { return IntegerItem(diWALCurCkptInterval); }
  int64_t WALPrvCheckpointPartOffset() { return IntegerItem(diWALPrvCkptPoffset); }
  int64_t WALGroupCommitWaitUSecs() { return IntegerItem(diWALGrpcWaitUsecs); }
  int64_t WALNumIO() { return IntegerItem(diWALNumIO); }
  int64_t WALAverageIOSize() { return IntegerItem(diWALAvgIOSize); }
  int64_t WALNumCommits() { return IntegerItem(diWALNumCommits); }
  int64_t WALAverageGroupCommitSize() { return IntegerItem(diWALAvgGrpcSize); }
  int64_t ForcedWrites() { return IntegerItem(diForcedWrites); }
  int64_t DBSQLDialect() { return IntegerItem(diDBSQLDialect); }
  int64_t InfoAttCharset() { return IntegerItem(diAttCharset); }
  int64_t InfoDbClass() { return IntegerItem(diDBClass); }
  int64_t InfoOldestTransaction() { return IntegerItem(diOldestTransaction); }
  int64_t InfoOldestActive() { return IntegerItem(diOldestActive); }
  int64_t InfoOldestSnapshot() { return IntegerItem(diOldestSnapshot); }
  int64_t InfoNextTransaction() { return IntegerItem(diNextTransaction); }
  int64_t InfoDbProvider() { return IntegerItem(diDBProvider); }

  std::u16string Version() { return TextItem(diVersion); }
  std::u16string FBVersion() { return TextItem(diFirebirdVersion); }
  std::u16string DBFileName();
  std::u16string DBSiteName();
  bool IsRemoteConnect();
  int32_t DBImplementationNo();
  int32_t DBImplementationClass();
  int32_t MajorServerVersion();
  int32_t MinorServerVersion();
  bool ReadOnly() { return BooleanItem(diDBReadOnly); }
  bool IsEncrypted() { return BooleanItem(diDBEncrypted); }
  bool IsEUAActive() { return BooleanItem(diEUAActive); }
  std::u16string CurLogFileName();
  std::u16string WALPrvCheckpointFilename();

  // List items; each read refills its list and returns it.
  const std::vector<std::u16string>& UserNames();
  const std::vector<std::u16string>& BackoutCount() { return TableCounts(diBackoutCount, FBackoutCount); }
  const std::vector<std::u16string>& DeleteCount() { return TableCounts(diDeleteCount, FDeleteCount); }
  const std::vector<std::u16string>& ExpungeCount() { return TableCounts(diExpungeCount, FExpungeCount); }
  const std::vector<std::u16string>& InsertCount() { return TableCounts(diInsertCount, FInsertCount); }
  const std::vector<std::u16string>& PurgeCount() { return TableCounts(diPurgeCount, FPurgeCount); }
  const std::vector<std::u16string>& ReadIdxCount() { return TableCounts(diReadIdxCount, FReadIdxCount); }
  const std::vector<std::u16string>& ReadSeqCount() { return TableCounts(diReadSeqCount, FReadSeqCount); }
  const std::vector<std::u16string>& UpdateCount() { return TableCounts(diUpdateCount, FUpdateCount); }
  const std::vector<std::u16string>& InfoActiveTransactions();

 private:
  TGDSConnection& CheckConnection();
  // Bytes of a reply as text (see the class comment).
  std::u16string Text(std::string_view Bytes);
  const std::vector<std::u16string>& TableCounts(uint8_t Item, std::vector<std::u16string>& List);

  TGDSConnection* FGDSConnection;
  std::vector<std::u16string> FUserNames, FBackoutCount, FDeleteCount, FExpungeCount, FInsertCount, FPurgeCount,
      FReadIdxCount, FReadSeqCount, FUpdateCount, FActiveTransactions;
};

/* ---- TGDSTransaction ----------------------------------------------------- */

/* One InterBase/Firebird transaction over the connections listed in it.
 *
 * States: inactive (handle 0) --StartTransaction--> active --Commit,
 * Rollback, Reset--> inactive; the retaining variants keep it active. A
 * failed commit or rollback leaves it active (so it can be rolled back),
 * except on a lost connection, where the handle is given up. Once its
 * client library has been released (the driver is being unloaded) nothing
 * reaches the server: a commit raises and keeps the transaction active, a
 * rollback ends it. Each start builds one TPB per connection from the
 * isolation level, the read-only flag and the lines, naming its tables in
 * that connection's set. A transaction still active when destroyed is
 * rolled back (errors ignored).
 *
 * Made through `TGDSConnection::GetTransactionClass` or directly. */
class TGDSTransaction : public TCRTransaction {
 public:
  TGDSTransaction();
  ~TGDSTransaction() override;

  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) override;
  bool GetInTransaction() override { return FTransactionHandle != 0; }
  // Shares Source's handle and client library; an adopted active
  // transaction is finished by its owner. Raises when this object has a
  // transaction of its own active.
  void AssignConnect(TCRTransaction* Source) override;

  // Raises "There are no connections in the transaction", "Can't start
  // transaction with closed connection", the TPB's refusals and the
  // server's error.
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  int64_t GetMultiTransactionID() override;
  void CommitRetaining() override;
  void RollbackRetaining() override;
  void Savepoint(const std::u16string& Name) override;
  void ReleaseSavepoint(const std::u16string& Name) override;
  void RollbackToSavepoint(const std::u16string& Name) override;
  void Reset() override { FTransactionHandle = 0; }
  bool CanRestoreAfterFailover() override;

  // Reports a failed client call of this transaction (see TGDSConnection).
  [[noreturn]] virtual void IBCError(TStatusVector& StatusVector, bool UseCallback);
  // Raises through the connection's IBCError (one connection) or this
  // object's (several) when Status > 0.
  void Check(intptr_t Status);

  // Shares Source's handle (0 without Source). Raises when active.
  void AssignTransaction(TGDSTransaction* Source);
  // The connection at Idx; raises for an index out of range.
  TGDSConnection* GetConnection(size_t Idx) const;

  // The parameter lines. With ilCustom, each value is split at ";" and
  // line breaks (see IBCClasses::SplitParamLines). Changing them while a
  // transaction this object started is active raises.
  const std::vector<std::u16string>& GetParams() const noexcept { return FParams; }
  void SetParams(const std::vector<std::u16string>& Value);

  TISCHandle TransactionHandle() const noexcept { return FTransactionHandle; }
  TISCHandle* TransactionHandleCell() noexcept { return &FTransactionHandle; }
  TGDS* GDS() const noexcept { return FGDS; }

  // Factory for TCRTransactionClass.
  static std::unique_ptr<TCRTransaction> CreateInstance();

 private:
  void ChangeParams(std::vector<std::u16string> Lines);
  void RunOnEachConnection(const std::u16string& Prefix, const std::u16string& Name);
  bool SkipClientCalls() const noexcept;
  // Makes GDS this transaction's client library (nullptr: none), moving the
  // release notification from the previous one.
  void UseGDS(TGDS* GDS) noexcept;
  void OnGDSReleased() noexcept;
  // Commits or rolls back; a failure keeps the handle for another try,
  // unless the connection, and the transaction with it, is lost.
  void End(bool commit);
  // Commits or rolls back, keeping the transaction active.
  void EndRetaining(bool commit);
  // FGDS, taken from the first connection when not set yet; raises when
  // there is none.
  TGDS& ClientLibrary();

  TISCHandle FTransactionHandle = 0;
  TStatusVector FStatusVector{};
  TGDS* FGDS = nullptr;
  bool FLibraryReleased = false;  // FGDS was released while kept
  std::vector<std::u16string> FParams;
};

}  // namespace dbx
