/* IBCConnection: TGDSConnection of module IBCClasses (see IBCClasses.h):
 * attach and detach, the character-set and dialect reads made when first
 * needed, the server version, the property protocol and the error routine;
 * and the module's text helpers (parameter lines, names, version texts). */
#include <ibase.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <type_traits>

#include "core/AsciiText.h"
#include "core/CRFunctions.h"
#include "core/CRSecret.h"
#include "core/CRVio.h"
#include "core/FormatSettings.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"
#include "interbase/IBCRecordSet.h"
#include "interbase/IBCSQLDA.h"

namespace dbx {

static_assert(std::is_same_v<isc_db_handle, TISCHandle>, "client handles are 32-bit here");
static_assert(std::is_same_v<ISC_STATUS, intptr_t>, "status words are pointer-sized");
static_assert(sizeof(TStatusVector) == 160, "status vector of 20 words");

namespace {

constexpr std::u16string_view SConnected = u"Can't perform operation on connected connection";
constexpr std::u16string_view SNotConnected = u"Connection is not connected";

using CRFunctions::Trim;
using FormatSettings::IntToStr;

using AsciiText::EqualsIgnoreCase;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A column of the system tables.
bool IsSystemColumn(std::u16string_view ColumnName) {
  return ColumnName.size() >= 4 && EqualsIgnoreCase(ColumnName.substr(0, 4), u"RDB$");
}

TGDSTransaction& InternalOf(TCRConnection& c) {
  auto* tr = dynamic_cast<TGDSTransaction*>(c.GetInternalTransaction());
  DBX_ASSERT(tr != nullptr, u"The internal transaction is not an InterBase transaction");
  return *tr;
}

using CRFunctions::TFirstError;

// True when one of the status vector's error clusters is Number.
bool StatusNames(const TStatusVector& Status, ISC_STATUS Number) {
  for (size_t i = 0; i + 1 < Status.size() && Status[i] != isc_arg_end;) {
    if (Status[i] == isc_arg_gds && Status[i + 1] == Number) return true;
    i += Status[i] == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

}  // namespace

/* ---- Module routines ---------------------------------------------------- */

namespace IBCClasses {

std::vector<std::u16string> SplitParamLines(std::u16string_view Text) {
  std::vector<std::u16string> lines;
  std::u16string item;
  char16_t quote = 0;
  auto flush = [&] {
    std::u16string_view t = Trim(item);
    if (!t.empty()) lines.emplace_back(t);
    item.clear();
  };
  for (char16_t c : Text) {
    if (quote) {
      if (c == quote) quote = 0;
      item += c;
    } else if (c == u'\'' || c == u'"') {
      quote = c;
      item += c;
    } else if (c == u';' || c == u'\r' || c == u'\n') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return lines;
}

std::u16string JoinParamLines(const std::vector<std::u16string>& Lines) {
  std::u16string text;
  for (const auto& line : Lines) {
    if (!text.empty()) text += u"\r\n";
    text += line;
  }
  return std::u16string(Trim(text));
}

bool IsCharsetName(std::u16string_view Name) {
  if (Name.empty() || Name.size() > 63) return false;
  return std::all_of(Name.begin(), Name.end(), [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || IsDigit(c) || c == u'_';
  });
}

std::u16string CharsetQuerySQL(std::u16string_view Charset) {
  std::u16string sql =
      u"SELECT CST.RDB$CHARACTER_SET_ID CONN_CH, CST.RDB$BYTES_PER_CHARACTER CONN_CH_LEN,\r\n"
      u"DB.RDB$CHARACTER_SET_NAME DB_CH, DB_CST.RDB$BYTES_PER_CHARACTER DB_CH_LEN, "
      u"DB_CST.RDB$CHARACTER_SET_ID DB_CH_ID\r\n"
      u"FROM RDB$CHARACTER_SETS CST, RDB$DATABASE DB, RDB$CHARACTER_SETS DB_CST\r\n"
      u"WHERE ((DB_CST.RDB$CHARACTER_SET_NAME = DB.RDB$CHARACTER_SET_NAME) OR "
      u"((DB_CST.RDB$CHARACTER_SET_NAME = 'NONE') AND (DB.RDB$CHARACTER_SET_NAME IS NULL)))\r\n";
  if (Charset.empty()) {
    sql +=
        u"AND ((CST.RDB$CHARACTER_SET_NAME = DB.RDB$CHARACTER_SET_NAME) "
        u"OR ((CST.RDB$CHARACTER_SET_NAME = 'NONE') AND (DB.RDB$CHARACTER_SET_NAME IS NULL)))";
  } else {
    if (!IsCharsetName(Charset))
      IBCError::RaiseError(u"Invalid character set name " + QuoteForMessage(Charset, u'"'));
    sql += u"AND (CST.RDB$CHARACTER_SET_NAME = UPPER('" + std::u16string(Charset) + u"'))";
  }
  return sql;
}

bool ParseServerVersion(std::u16string_view Text, std::u16string& Version, int32_t& Major, int32_t& Minor) {
  // Positions are 1-based as in the version text's description.
  if (Text.size() <= 6) return false;
  const size_t dot = Text.find(u'.');
  if (dot == std::u16string_view::npos) return false;
  const size_t d = dot + 1;
  size_t p = d - 1;
  const size_t blank = Text.find(u' ');
  const size_t e = blank == std::u16string_view::npos ? Text.size() : blank;
  if (!(1 < p && p <= e)) return false;
  if (IsDigit(Text[p - 2])) --p;
  int32_t major = 0;
  for (size_t i = p; i < d; ++i) {
    if (!IsDigit(Text[i - 1])) return false;
    major = major * 10 + (Text[i - 1] - u'0');
  }
  if (d >= Text.size() || !IsDigit(Text[d])) return false;
  Version = std::u16string(Text.substr(p - 1, e - p + 1));
  Major = major;
  Minor = Text[d] - u'0';
  return true;
}

int CharsetBytesPerChar(int CharsetId, bool IsFirebird, std::u16string_view ColumnName,
                        int32_t MajorServerVersion) {
  if (CharsetId == csUnicodeFSS && IsSystemColumn(ColumnName) &&
      (MajorServerVersion > 7 || MajorServerVersion <= 1))
    return 1;
  return IBCCall::GetCharsetWidth(CharsetId, IsFirebird).BytesPerChar;
}

int32_t FixedCharBytes(TCharScan Scan, const uint8_t* Text, int32_t Bytes, int32_t Chars) noexcept {
  // Below 0x80 every byte is a character of its own in each scan: a word
  // of such bytes at a character's start is eight characters.
  constexpr uint64_t kHighBits = 0x8080808080808080;
  int32_t at = 0, left = Chars;
  while (left > 0 && at < Bytes) {
    if (left >= 8 && Bytes - at >= 8) {
      uint64_t word;
      std::memcpy(&word, Text + at, sizeof word);
      if ((word & kHighBits) == 0) {
        at += 8;
        left -= 8;
        continue;
      }
    }
    at += CharScanBytes(Scan, Text + at, Bytes - at);
    --left;
  }
  return std::min(at, Bytes);
}

std::u16string CreateDatabaseSQL(std::u16string_view Path, std::u16string_view User, std::u16string_view Password,
                                 std::span<const std::u16string_view> Clauses) {
  auto quotedLength = [](std::u16string_view t) {
    return t.size() + 2 + static_cast<size_t>(std::count(t.begin(), t.end(), u'\''));
  };
  size_t length = 16 + quotedLength(Path) + 6 + quotedLength(User) + 10 + quotedLength(Password);
  for (std::u16string_view c : Clauses) length += 1 + c.size();
  std::u16string sql;
  sql.reserve(length);  // no reallocation: the text holds the password
  auto appendQuoted = [&sql](std::u16string_view t) {
    sql += u'\'';
    for (char16_t c : t) {
      sql += c;
      if (c == u'\'') sql += c;
    }
    sql += u'\'';
  };
  sql += u"CREATE DATABASE ";
  appendQuoted(Path);
  if (!User.empty()) {
    sql += u" USER ";
    appendQuoted(User);
  }
  if (!Password.empty()) {
    sql += u" PASSWORD ";
    appendQuoted(Password);
  }
  for (std::u16string_view c : Clauses) {
    sql += u' ';
    sql += c;
  }
  return sql;
}

std::vector<std::u16string> OnlineDumpLines(std::u16string_view DumpFileName, bool Overwrite,
                                            std::span<const Variant> AdditionalDumpFiles) {
  std::vector<std::u16string> lines{u"online_dump=1", Overwrite ? u"old_overwrite=1" : u"old_overwrite=0",
                                    u"old_file_name=" + std::u16string(DumpFileName)};
  bool afterName = false;
  for (const Variant& entry : AdditionalDumpFiles) {
    if (entry.IsStr()) {
      lines.push_back(u"old_file_name=" + entry.AsWideString());
      afterName = true;
    } else if (entry.IsOrdinal() && afterName) {
      lines.push_back(u"old_file_size=" + IntToStr(entry.AsInt64()));
      afterName = false;
    } else {
      IBCError::RaiseError(u"Invalid AdditionalDumpFiles argument");
    }
  }
  return lines;
}

EIBCError StatusError(TGDS& GDS, TStatusVector& StatusVector, bool WithSQLText, uint16_t CodePage) {
  const ISC_STATUS* status = StatusVector.data();
  const int32_t sqlCode = GDS.isc_sqlcode(status);
  int32_t errorNumber = 0;
  std::u16string lines, sqlText;
  GDS.GetIBError(sqlCode, CodePage, errorNumber, status, lines, sqlText);
  std::u16string message = WithSQLText ? sqlText + u".\r" + lines : lines;
  return EIBCError(sqlCode, errorNumber, std::move(message), sqlText);
}

}  // namespace IBCClasses

/* ---- Lifecycle ---------------------------------------------------------- */

TGDSConnection::TGDSConnection() : FDatabaseInfo(std::make_unique<TGDSDatabaseInfo>(this)) { ResetServerInfo(); }

TGDSConnection::~TGDSConnection() {
  // An attachment that a failed Disconnect kept is released here, errors
  // ignored; by now the internal transaction is gone (rolled back).
  if (FNativeConnection && FDatabaseHandle != 0 && FGDS != nullptr && !FGDS->AlerterFatalError()) {
    ISC_STATUS_ARRAY status{};
    try {
      FGDS->isc_detach_database(status, &FDatabaseHandle);
    } catch (...) {
    }
  }
  ReleaseGDS();
}

TCRCommandClass TGDSConnection::GetCommandClass() {
  return TCRCommandClass{&TGDSCommand::CreateInstance, &TGDSCommand::CreateSQLInfoInstance};
}

void TGDSConnection::InitCommand(TCRCommand& Command) { Command.SetTransaction(GetInternalTransaction()); }

TCRRecordSetClass TGDSConnection::GetRecordSetClass() { return TCRRecordSetClass{&TGDSRecordSet::CreateInstance}; }

TCRTransactionClass TGDSConnection::GetTransactionClass() {
  return TCRTransactionClass{&TGDSTransaction::CreateInstance};
}

void TGDSConnection::LoadGDS() {
  bool firebirdFile = false;
  if (FClientLibrary.empty()) {
    const size_t sep = FDatabase.find_last_of(u"/\\:");
    const size_t dot = FDatabase.rfind(u'.');
    if (dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep)) {
      const std::u16string_view ext = std::u16string_view(FDatabase).substr(dot);
      firebirdFile = EqualsIgnoreCase(ext, u".fdb") || EqualsIgnoreCase(ext, u".fb");
    }
  }
  IBCCall::FirebirdDatabaseDetected = firebirdFile;
  UseGDS(IBCCall::GDSList.GetGDS(FClientLibrary));
}

void TGDSConnection::UseGDS(TGDS* GDS) {
  if (GDS == FGDS) return;
  ReleaseGDS();
  if (GDS == nullptr) return;
  FGDS = GDS;
  FGDS->RegisterNotification(TGDSNotificationEvent{[this] { OnGDSReleased(); }, this});
}

void TGDSConnection::ReleaseGDS() noexcept {
  if (FGDS == nullptr) return;
  try {
    FGDS->UnRegisterNotification(this);
  } catch (...) {
  }
  FGDS = nullptr;
}

void TGDSConnection::OnGDSReleased() noexcept {
  try {
    Disconnect();
  } catch (...) {
    // The library goes away: the attachment cannot be used any more.
    FConnected = false;
    FDatabaseHandle = 0;
  }
  FGDS = nullptr;
}

void TGDSConnection::ResetServerInfo() {
  FDBSQLDialect = 3;
  FCharsetId = 0;
  ForgetServerVersion();
  if (FQueryCharLength) FCharLength = 0;
}

void TGDSConnection::ForgetServerVersion() {
  FServerVersion.clear();
  FServerVersionFull.clear();
  FMajorServerVersion = 0;
  FMinorServerVersion = -1;
  FReadOnlyCached = false;
  FIsFBServerCached = false;
}

/* ---- Connect and disconnect --------------------------------------------- */

void TGDSConnection::CheckParamsChangeable() const {
  if (FConnected) IBCError::RaiseError(SConnected);
}

void TGDSConnection::SetParams(std::vector<std::u16string> Value) {
  CheckParamsChangeable();
  FParams = std::move(Value);
}

// Adds Line unless an equal line (ByName: a line with the same name) is
// there; comparisons ignore letter case.
void TGDSConnection::AddParamUnless(std::u16string_view Line, bool ByName) {
  auto nameOf = [](std::u16string_view l) { return Trim(l.substr(0, l.find(u'='))); };
  for (const auto& p : FParams) {
    if (ByName ? EqualsIgnoreCase(nameOf(p), nameOf(Line)) : EqualsIgnoreCase(p, Line)) return;
  }
  FParams.emplace_back(Line);
}

bool TGDSConnection::TakesUtf8Paths() const {
  const int64_t version = FGDS->ClientVersion().Version;
  return version >= FixedVersion(2, 5) && version < FixedVersion(6);
}

uint16_t TGDSConnection::AttachNameCodePage() const { return TakesUtf8Paths() ? IBCCall::kUtf8CodePage : 0; }

std::string TGDSConnection::EncodedAttachPath() {
  const std::u16string path =
      IBCClasses::BuildAttachPath(FServer, FPort, FProtocol, FDatabase, IsClientFB3(), FIPVersion);
  if (TakesUtf8Paths()) {
    AddParamUnless(u"utf8_filename", false);
    if (FWireCompression) AddParamUnless(u"WireCompression=True", true);
  }
  return IBCCall::EncodeClientText(path, AttachNameCodePage());
}

void TGDSConnection::Attach(const std::string& Path) {
  if (Path.size() > 32767) IBCError::RaiseError(u"The database path is too long");
  DBX_ASSERT(FDatabaseHandle == 0, u"Attaching over a live database handle");
  // The DPB carries the password: it exists for this call only.
  struct TWipeDPB {
    TDPB& DPB;
    ~TWipeDPB() { DPB.Clear(); }
  } wipe{FDPB};
  const TClientVersion& cv = FGDS->ClientVersion();
  TDPBSettings s;
  s.Username = FUsername;
  s.Password = FPassword.Value();
  s.Role = FRole;
  s.Charset = FCharset;
  s.UseUnicode = FUseUnicode;
  s.UnicodeAsUtf8 = UnicodeAsUtf8();
  s.TrustedAuthentication = FTrustedAuthentication;
  s.NoDBTriggers = FNoDBTriggers;
  s.ConnectTimeout = FConnectTimeout;
  s.Params = FParams;
  s.ClientIsFirebird = cv.IsFirebird;
  s.ClientVersion = cv.Version;
  IBCClasses::BuildDPB(FDPB, s);
  const uint32_t started = CRFunctions::GetTickCount();
  const ISC_STATUS status = FGDS->isc_attach_database(
      FStatusVector.data(), static_cast<short>(Path.size()), Path.c_str(), &FDatabaseHandle,
      static_cast<short>(FDPB.Length()), reinterpret_cast<const ISC_SCHAR*>(FDPB.Data()));
  const uint32_t spent = CRFunctions::TickElapsed(started);
  try {
    Check(status);
  } catch (const EIBCError& e) {
    // A reconnect made by the error handler keeps its own attachment.
    if (!FConnected) FDatabaseHandle = 0;
    // The client's own text for a time-out speaks of a rejected connection.
    if (FConnectTimeout > 0 && spent >= static_cast<uint32_t>(FConnectTimeout) * 1000u)
      throw EIBCError(e.ErrorCode(), e.ErrorNumber(),
                      e.Message() + u"\rThe server did not answer within the connection timeout of " +
                          IntToStr(FConnectTimeout) + u" seconds",
                      e.SQLErrorMsg());
    throw;
  } catch (...) {
    if (!FConnected) FDatabaseHandle = 0;
    throw;
  }
}

void TGDSConnection::Connect(const std::u16string& ConnectString) {
  if (FConnected) return;
  LoadGDS();
  const std::string path = EncodedAttachPath();
  FServerKnowsUtf8 = true;
  try {
    Attach(path);
  } catch (const EIBCError&) {
    // A server without UTF8 (older than the client) gets UNICODE_FSS when
    // UTF8 was not asked for by name.
    const bool chosen = ConnectionCharset() == u"UTF8" && !EqualsIgnoreCase(FCharset, u"UTF8");
    if (FConnected || !chosen || !StatusNames(FStatusVector, isc_charset_not_found)) throw;
    FServerKnowsUtf8 = false;
    Attach(path);
  }
  FinishConnect(ConnectString);
}

// The client library is Firebird 2.0 or later, whose servers know UTF8,
// and the server has not refused it.
bool TGDSConnection::UnicodeAsUtf8() const {
  return FServerKnowsUtf8 && FGDS != nullptr && FGDS->ClientVersion().IsFirebird &&
         FGDS->ClientVersion().Version >= FixedVersion(2);
}

std::u16string TGDSConnection::ConnectionCharset() const {
  return IBCClasses::ConnectionCharset(FCharset, FUseUnicode, UnicodeAsUtf8());
}

// After the attachment is made: connected; the dialect and the character
// sets are learned when first needed.
void TGDSConnection::FinishConnect(const std::u16string& ConnectString) {
  TCRConnection::Connect(ConnectString);
  std::lock_guard<std::recursive_mutex> lock(FFactsLock);
  FConnected = true;
  if (FDisconnectedMode) ForgetServerVersion();
  FInfoStale = true;
  FCharsetsStale = true;
}

// A connection that only attaches and detaches makes no request beyond
// those two: the facts cost an information request and the character-set
// query, each a round trip (and a transaction of its own for the query when
// none of the connection is at hand).
void TGDSConnection::LoadServerInfo() { LoadFacts(false, nullptr); }

void TGDSConnection::LoadServerFacts(TGDSTransaction* Active) { LoadFacts(true, Active); }

void TGDSConnection::LoadFacts(bool Charsets, TGDSTransaction* Active) {
  if (!FInfoStale.load(std::memory_order_acquire) && !(Charsets && FCharsetsStale.load(std::memory_order_acquire)))
    return;
  std::lock_guard<std::recursive_mutex> lock(FFactsLock);
  if (FLoadingFacts || !FConnected || FDatabaseHandle == 0 || FGDS == nullptr) return;
  FLoadingFacts = true;
  struct TEndLoad {
    bool& Loading;
    ~TEndLoad() { Loading = false; }
  } end{FLoadingFacts};
  if (FInfoStale) {
    ReadSQLDialect();
    FInfoStale = false;
  }
  if (Charsets && FCharsetsStale) {
    GetDatabaseParameters(Active);
    FCharsetsStale = false;
  }
}

/* ---- Database administration -------------------------------------------- */

// The statement is composed in one buffer reserved up front (it carries
// the password, and a growing text would leave copies behind) and wiped
// with its encoded form.
void TGDSConnection::CreateDatabase() {
  if (FConnected) IBCError::RaiseError(SConnected);
  LoadGDS();
  const std::u16string path =
      IBCClasses::BuildAttachPath(FServer, FPort, FProtocol, FDatabase, IsClientFB3(), FIPVersion);
  std::vector<std::u16string_view> clauses;
  for (const std::u16string& line : FParams)
    if (!AsciiText::EqualsIgnoreCase(Trim(line), u"utf8_filename")) clauses.push_back(line);
  std::u16string sql = IBCClasses::CreateDatabaseSQL(path, FUsername, FPassword.Value(), clauses);
  std::optional<IBCCall::TSecretCBuf> text;
  try {
    text.emplace(sql, TakesUtf8Paths(), TTextErrors::Refuse);
  } catch (...) {
    CRSecret::WipeString(sql);
    throw;
  }
  CRSecret::WipeString(sql);
  const std::string_view bytes = text->Bytes();
  if (bytes.size() > 65535) IBCError::RaiseError(u"The CREATE DATABASE statement is too long");
  DBX_ASSERT(FDatabaseHandle == 0, u"Creating over a live database handle");
  TISCHandle transaction = 0;
  const ISC_STATUS status = FGDS->isc_dsql_execute_immediate(
      FStatusVector.data(), &FDatabaseHandle, &transaction, static_cast<unsigned short>(bytes.size()),
      bytes.data(), static_cast<unsigned short>(FSQLDialect), nullptr);
  text.reset();
  try {
    Check(status);
  } catch (...) {
    if (!FConnected) FDatabaseHandle = 0;
    throw;
  }
  FNativeConnection = true;
  FinishConnect(u"");
}

void TGDSConnection::DropDatabase() {
  if (!FConnected || FGDS == nullptr) IBCError::RaiseError(u"Can't perform operation on disconnected connection");
  CommitInternalForDisconnect();
  const ISC_STATUS status = FGDS->isc_drop_database(FStatusVector.data(), &FDatabaseHandle);
  if (status > 0) IBCError(FStatusVector, false, FComponent);
  FinishDisconnect();
}

void TGDSConnection::OnlineDump(const std::u16string& DumpFileName, bool Overwrite,
                                const std::vector<Variant>& AdditionalDumpFiles) {
  if (FConnected) IBCError::RaiseError(SConnected);
  std::vector<std::u16string> lines = IBCClasses::OnlineDumpLines(DumpFileName, Overwrite, AdditionalDumpFiles);
  LoadGDS();
  // Firebird has no online dump: its client reads these items as others
  // (old_overwrite is its org_filename) and its server refuses the rest.
  if (FGDS->ClientVersion().IsFirebird)
    IBCError::RaiseError(u"Online dump is not supported by the Firebird client library");
  std::vector<std::u16string> saved = std::exchange(FParams, std::move(lines));
  try {
    Connect(u"");
  } catch (...) {
    FParams = std::move(saved);
    throw;
  }
  FParams = std::move(saved);
}

// The dialect and, in the same request, the Firebird version: the first
// statement's describe asks for the version anyway, and every request is
// a round trip to the server. Nothing is set when the request fails. The
// version is kept only when the reply holds it as its second item;
// otherwise it is asked when needed, as before.
void TGDSConnection::ReadSQLDialect() {
  static constexpr ISC_SCHAR kItems[] = {static_cast<ISC_SCHAR>(diDBSQLDialect),
                                         static_cast<ISC_SCHAR>(diFirebirdVersion)};
  DBX_ASSERT(FGDS != nullptr && FDatabaseHandle != 0, u"Assertion failure");
  std::vector<uint8_t> reply(1024, 0);
  Check(FGDS->isc_database_info(FStatusVector.data(), &FDatabaseHandle, sizeof kItems, kItems,
                                static_cast<short>(reply.size()), reinterpret_cast<ISC_SCHAR*>(reply.data())));
  FDBSQLDialect = static_cast<int32_t>(IBCClasses::InfoInteger(reply, diDBSQLDialect));
  if (FDBSQLDialect < FSQLDialect) FSQLDialect = FDBSQLDialect;
  if (reply[0] != diDBSQLDialect) return;
  const size_t next = 3 + (reply[1] | size_t(reply[2]) << 8);
  if (next + 3 > reply.size() || reply[next] != diFirebirdVersion) return;
  const std::u16string version = IBCCall::AnsiToString(
      IBCClasses::InfoText(std::span<const uint8_t>(reply).subspan(next), diFirebirdVersion));
  FIsFBServer = !version.empty();
  FIsFBServerCached = true;
  if (FIsFBServer && FServerVersionFull.empty()) FServerVersionFull = version;
}

void TGDSConnection::GetDatabaseParameters(TGDSTransaction* Active) {
  if (!FConnected) return;
  const std::u16string cs = ConnectionCharset();
  const std::optional<TGDSCharsetRow> answer = ReadCharsets(IBCClasses::CharsetQuerySQL(cs), Active);

  FCharsetId = 0;
  if (FQueryCharLength) FCharLength = 1;
  if (!answer) return;
  const TGDSCharsetRow* row = &*answer;
  if (FQueryCharLength) FCharLength = static_cast<uint16_t>(std::clamp(row->ConnCharLength, 1, 4));
  if (!cs.empty()) FCharsetId = static_cast<uint16_t>(row->ConnCharsetId);
  if (row->DBCharsetKnown) {
    FDBCharLength = static_cast<uint16_t>(std::clamp(row->DBCharLength, 1, 4));
    FDBCharsetId = static_cast<uint16_t>(row->DBCharsetId);
  } else {
    FDBCharsetId = 0;
    FDBCharLength = 1;
  }
}

// An active transaction of the connection serves as it is: the internal
// one, or Active (the transaction a statement is being compiled in), so
// that the database sees no transaction beside the host's. Otherwise the
// query gets one transaction of its own, which the database sees as it
// sees the host's: its ON TRANSACTION triggers fire for it, so it is
// read-write (a trigger that logs transactions writes, and would fail a
// read-only one where the host's work succeeds), waits on a lock as the
// host's own transactions do, and commits (a commit refused is a rollback).
std::optional<TGDSCharsetRow> TGDSConnection::ReadCharsets(const std::u16string& SQL, TGDSTransaction* Active) {
  TGDSTransaction& internal = InternalOf(*this);
  if (internal.GetInTransaction()) return QueryCharsets(SQL, internal);
  if (Active != nullptr && Active->GetInTransaction()) return QueryCharsets(SQL, *Active);
  TGDSTransaction reader;
  reader.AddConnection(this);
  std::vector<std::u16string> lines = {u"read_committed", u"rec_version", u"write"};
  IBCClasses::AppendLockWaitLines(lines, FLockWait, FLockWaitSeconds);
  reader.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(ilCustom)));
  reader.SetParams(lines);
  reader.StartTransaction();
  // A failure leaves the reader active: its destructor rolls it back.
  std::optional<TGDSCharsetRow> answer = QueryCharsets(SQL, reader);
  try {
    reader.Commit();
  } catch (const EIBCError& e) {
    // What was read stands. A commit the database refused (an ON
    // TRANSACTION COMMIT trigger that refuses transactions until the
    // application has set its context, which it cannot have done before
    // its first statement) ends the reader with a rollback instead.
    if (EIBCError::IsFatalError(e.ErrorNumber())) throw;
    reader.Rollback();
  }
  return answer;
}

std::optional<TGDSCharsetRow> TGDSConnection::QueryCharsets(const std::u16string& SQL,
                                                            TGDSTransaction& Transaction) {
  if (FGDS->isc_dsql_exec_immed2.IsLinked()) return SelectCharsets(SQL, Transaction);
  return ReadCharsetRows(SQL, Transaction);
}

// One singleton select: the client sends the text and gets the row back in
// one request, with no statement to allocate, describe, fetch from or
// free. The server refuses more than one row (the query reads the one row
// of RDB$DATABASE and character sets by their unique names) and answers no
// row with "end of stream".
std::optional<TGDSCharsetRow> TGDSConnection::SelectCharsets(const std::u16string& SQL,
                                                             TGDSTransaction& Transaction) {
  const TXSQLVARType layout = FGDS->ClientVersion().Version >= FixedVersion(7) ? vtGDS7 : vtGDS;
  TSQLDA out(this, layout);
  out.AllocSQLDA(5);
  int32_t numbers[5] = {};
  int16_t nulls[5] = {};
  // DB_CH, a name of at most 63 characters of up to 4 bytes each, is read
  // only for whether it is NULL.
  char name[256];
  for (int i = 0; i < 5; ++i) {
    TSQLVARAccessor& v = out.GetSQLVars(i);
    const bool text = i == 2;
    v.Setsqltype(static_cast<int16_t>((text ? IBC_SQL_TEXT : IBC_SQL_LONG) | 1));
    v.Setsqllen(text ? sizeof name : sizeof numbers[i]);
    v.Setsqldata(text ? static_cast<void*>(name) : &numbers[i]);
    v.Setsqlind(&nulls[i]);
  }
  const std::string text = EncodeSQL(SQL);
  const ISC_STATUS status = FGDS->isc_dsql_exec_immed2(
      FStatusVector.data(), &FDatabaseHandle, Transaction.TransactionHandleCell(), 0, text.c_str(),
      static_cast<unsigned short>(FSQLDialect), nullptr, static_cast<XSQLDA*>(out.XSQLDA()));
  if (status > 0 && FStatusVector[1] == isc_stream_eof) return std::nullopt;
  DBX_ASSERT(status <= 0 || FStatusVector[1] != isc_sing_select_err, u"GetDatabaseParameters");
  Check(status);
  auto number = [&](int i) { return nulls[i] != 0 ? 0 : numbers[i]; };
  TGDSCharsetRow row;
  row.ConnCharsetId = number(0);
  row.ConnCharLength = number(1);
  row.DBCharsetKnown = nulls[2] == 0;
  row.DBCharLength = number(3);
  row.DBCharsetId = number(4);
  return row;
}

std::optional<TGDSCharsetRow> TGDSConnection::ReadCharsetRows(const std::u16string& SQL,
                                                              TGDSTransaction& Transaction) {
  // A client library without dynamic SQL (a stand-in) cannot run it.
  if (!FGDS->isc_dsql_prepare.IsLinked()) return std::nullopt;
  const std::vector<std::vector<Variant>> rows = TGDSRecordSet::ReadAllRows(this, &Transaction, SQL, false);
  if (rows.empty()) return std::nullopt;
  DBX_ASSERT(rows.size() == 1 && rows[0].size() == 5, u"GetDatabaseParameters");
  const std::vector<Variant>& r = rows[0];
  auto number = [](const Variant& v) { return v.IsEmptyOrNull() ? 0 : CRAccess::PropInt(v); };
  TGDSCharsetRow row;
  row.ConnCharsetId = number(r[0]);
  row.ConnCharLength = number(r[1]);
  row.DBCharsetKnown = !r[2].IsEmptyOrNull();
  row.DBCharLength = number(r[3]);
  row.DBCharsetId = number(r[4]);
  return row;
}

// Commits the internal transaction before detaching. On a lost connection
// the transaction is gone with it; any other failure propagates.
void TGDSConnection::CommitInternalForDisconnect() {
  TGDSTransaction& tr = InternalOf(*this);
  if (!tr.GetInTransaction()) return;
  DBX_ASSERT(tr.GDS() != nullptr, u"Assertion failure");
  try {
    tr.Commit();
  } catch (const EIBCError& e) {
    if (!EIBCError::IsFatalError(e.ErrorNumber())) throw;
    tr.Reset();
  }
}

void TGDSConnection::Detach() {
  if (FGDS == nullptr || FGDS->AlerterFatalError()) return;
  const ISC_STATUS status = FGDS->isc_detach_database(FStatusVector.data(), &FDatabaseHandle);
  if (status <= 0) {
    FDatabaseHandle = 0;
    return;
  }
  // A lost attachment is gone on the server: the handle is given up, and
  // the failure still reported. Otherwise the attachment stays.
  if (EIBCError::IsFatalError(static_cast<int32_t>(FStatusVector[1]))) FDatabaseHandle = 0;
  IBCError(FStatusVector, false, FComponent);
}

void TGDSConnection::FinishDisconnect() {
  std::lock_guard<std::recursive_mutex> lock(FFactsLock);
  FConnected = false;
  FInfoStale = false;
  FCharsetsStale = false;
  FDatabaseHandle = 0;
  FNativeConnection = true;
  if (!FDisconnectedMode) ResetServerInfo();
}

void TGDSConnection::Disconnect() {
  if (!FConnected) return;
  CommitInternalForDisconnect();
  if (FNativeConnection && FDatabaseHandle != 0) {
    try {
      Detach();
    } catch (...) {
      if (FDatabaseHandle == 0) FinishDisconnect();
      throw;
    }
  }
  FinishDisconnect();
}

void TGDSConnection::SetDatabaseHandle(TISCHandle Value) {
  if (Value == FDatabaseHandle) return;
  if (FNativeConnection) {
    if (FConnected) IBCError::RaiseError(SConnected);
  } else {
    Disconnect();
  }
  // The library first: a handle is never adopted without one to use it.
  if (Value != 0 && FGDS == nullptr) UseGDS(IBCCall::GDSList.GetGDS(FClientLibrary));
  FDatabaseHandle = Value;
  FNativeConnection = Value == 0;
  FConnected = Value != 0;
}

void TGDSConnection::AssignConnect(TCRConnection* Source) {
  if (Source == this) return;
  Disconnect();
  if (Source == nullptr) {
    SetDatabaseHandle(0);
    return;
  }
  auto* src = dynamic_cast<TGDSConnection*>(Source);
  if (src == nullptr) IBCError::RaiseError(u"The source connection is not an InterBase connection");
  src->LoadServerFacts();
  FPort = src->FPort;
  FCharset = src->FCharset;
  FCharLength = src->FCharLength;
  FCharsetId = src->FCharsetId;
  FDBSQLDialect = src->FDBSQLDialect;
  FUseUnicode = src->FUseUnicode;
  FServerKnowsUtf8 = src->FServerKnowsUtf8;
  FClientLibrary = src->FClientLibrary;
  UseGDS(src->FGDS);
  SetDatabaseHandle(src->FDatabaseHandle);
  if (FGDS != nullptr && FGDS->ClientVersion().Version < FixedVersion(3)) {
    TGDSTransaction& srcTr = InternalOf(*src);
    const bool active = srcTr.GetInTransaction();
    if (active) srcTr.Commit();
    InternalOf(*this).AssignConnect(&srcTr);
    if (active) srcTr.StartTransaction();
  }
}

/* ---- Statements, validity, versions ------------------------------------- */

uint16_t TGDSConnection::TextCodePage() {
  if (FUseUnicode) return IBCCall::kUtf8CodePage;
  uint16_t codePage = 0;
  return IBCCall::GetCharsetCodePage(CharsetId(), codePage, IsFBServer()) ? codePage : 0;
}

uint16_t TGDSConnection::LearnedTextCodePage() const noexcept {
  if (!FConnected) return 0;
  if (FUseUnicode) return IBCCall::kUtf8CodePage;
  if (FCharsetsStale.load(std::memory_order_acquire)) return 0;
  uint16_t firebird = 0, interbase = 0;
  IBCCall::GetCharsetCodePage(FCharsetId, firebird, true);
  IBCCall::GetCharsetCodePage(FCharsetId, interbase, false);
  if (FIsFBServerCached) return FIsFBServer ? firebird : interbase;
  return firebird == interbase ? firebird : 0;
}

bool TGDSConnection::ColumnSetDecides() { return !FUseUnicode && CharsetId() == csNone; }

std::optional<uint16_t> TGDSConnection::ColumnCodePage(int32_t Charset) {
  if (!ColumnSetDecides() || Charset < 0) return std::nullopt;
  uint16_t codePage = 0;
  return IBCCall::GetCharsetCodePage(Charset, codePage, IsFBServer()) ? codePage : 0;
}

uint16_t TGDSConnection::ColumnTextCodePage(int32_t Charset) {
  return ColumnCodePage(Charset).value_or(TextCodePage());
}

uint16_t TGDSConnection::ItemTextCodePage(int32_t Charset) {
  return FUseUnicode ? 0 : ColumnTextCodePage(Charset);
}

std::string TGDSConnection::EncodeSQL(std::u16string_view SQL) {
  return IBCCall::EncodeClientText(SQL, TextCodePage());
}

std::u16string TGDSConnection::DecodeText(std::string_view Bytes) const {
  return IBCCall::DecodeClientText(Bytes, LearnedTextCodePage());
}

// Prepares and executes SQL on Transaction, then drops the statement
// before a failure is reported, so that a reconnect made while reporting
// never meets a statement of the old attachment.
void TGDSConnection::RunStatement(const std::u16string& SQL, TGDSTransaction& Transaction) {
  TISCHandle stmt = 0;
  const std::string text = EncodeSQL(SQL);
  const auto dialect = static_cast<unsigned short>(SQLDialect());
  ISC_STATUS status = FGDS->isc_dsql_alloc_statement2(FStatusVector.data(), &FDatabaseHandle, &stmt);
  if (status <= 0) {
    status = FGDS->isc_dsql_prepare(FStatusVector.data(), Transaction.TransactionHandleCell(), &stmt, 0,
                                    text.c_str(), dialect, nullptr);
    if (status <= 0)
      status = FGDS->isc_dsql_execute(FStatusVector.data(), Transaction.TransactionHandleCell(), &stmt,
                                      SQLDA_VERSION1, nullptr);
    ISC_STATUS_ARRAY freeStatus{};
    FGDS->isc_dsql_free_statement(freeStatus, &stmt, DSQL_drop);
  }
  Check(status);
}

void TGDSConnection::Ping() {
  if (!FConnected || FGDS == nullptr) IBCError::RaiseError(SNotConnected);
  TGDSTransaction& tr = InternalOf(*this);
  const bool started = !tr.GetInTransaction();
  if (started) tr.StartTransaction();
  TFirstError steps;
  steps.Run([&] { RunStatement(u"SELECT 1 FROM RDB$DATABASE", tr); });
  if (started) {
    steps.Run([&] {
      if (tr.GetInTransaction()) tr.Commit();
    });
    // The transaction this ping started never outlives it: when its commit
    // fails it is rolled back.
    steps.Run([&] {
      if (tr.GetInTransaction()) tr.Rollback();
    });
  }
  steps.Rethrow();
}

bool TGDSConnection::CheckIsValid() {
  if (!FIsValid) return false;
  try {
    FDatabaseInfo->BaseLevel();
  } catch (...) {
    FIsValid = false;
  }
  return FIsValid;
}

std::u16string TGDSConnection::GetServerVersionFull() {
  LoadServerInfo();
  if (FServerVersionFull.empty())
    FServerVersionFull = IsFBServer() ? FDatabaseInfo->FBVersion() : FDatabaseInfo->Version();
  return FServerVersionFull;
}

std::u16string TGDSConnection::GetServerVersion() {
  if (FServerVersion.empty())
    IBCClasses::ParseServerVersion(GetServerVersionFull(), FServerVersion, FMajorServerVersion,
                                   FMinorServerVersion);
  return FServerVersion;
}

int32_t TGDSConnection::GetMajorServerVersion() {
  if (FServerVersion.empty()) GetServerVersion();
  return FMajorServerVersion;
}

int32_t TGDSConnection::GetMinorServerVersion() {
  if (FServerVersion.empty()) GetServerVersion();
  return FMinorServerVersion;
}

std::u16string TGDSConnection::GetClientVersion() {
  DBX_ASSERT(FGDS != nullptr, u"Assertion failure");
  return FGDS->ClientVersion().VersionStr;
}

bool TGDSConnection::IsFBServer() {
  LoadServerInfo();
  if (!FIsFBServerCached) {
    FIsFBServer = !FDatabaseInfo->FBVersion().empty();
    FIsFBServerCached = true;
  }
  return FIsFBServer;
}

bool TGDSConnection::IsClientFB3() const {
  return FGDS != nullptr && FGDS->ClientVersion().IsFirebird && FGDS->ClientVersion().Version >= FixedVersion(3);
}

namespace {

// The server kind a character set's width is taken for: asked only where
// it decides (both kinds count the other ids alike).
bool CharsetWidthOnFirebird(TGDSConnection& Conn, int CharsetId) {
  return IBCCall::CharsetWidthNeedsServerKind(CharsetId) ? Conn.IsFBServer() : true;
}

}  // namespace

int TGDSConnection::GetCharsetBytesPerChar(int CharsetId, std::u16string_view ColumnName) {
  // The server version is asked only where it decides.
  const bool versionMatters = CharsetId == csUnicodeFSS && IsSystemColumn(ColumnName);
  return IBCClasses::CharsetBytesPerChar(CharsetId, CharsetWidthOnFirebird(*this, CharsetId), ColumnName,
                                         versionMatters ? GetMajorServerVersion() : 0);
}

IBCClasses::TFixedChars TGDSConnection::GetFixedChars(int CharsetId, std::u16string_view ColumnName,
                                                      int32_t SQLLen) {
  const int bytes = GetCharsetBytesPerChar(CharsetId, ColumnName);
  if (bytes <= 1) return {};
  const TCharScan scan = IBCCall::GetCharsetWidth(CharsetId, CharsetWidthOnFirebird(*this, CharsetId)).Scan;
  if (scan == TCharScan::None) return {};
  return {scan, SQLLen / bytes};
}

/* ---- Errors ------------------------------------------------------------- */

void TGDSConnection::IBCError(TStatusVector& StatusVector, bool UseCallback, void* /*Component*/) {
  DBX_ASSERT(FGDS != nullptr, u"Assertion failure");
  EIBCError error = IBCClasses::StatusError(*FGDS, StatusVector, true, LearnedTextCodePage());
  bool fail = true;
  if (UseCallback) DoError(error, fail);
  if (fail) throw error;
  throw EAbort();
}

void TGDSConnection::Check(intptr_t Status) {
  if (Status > 0) IBCError(FStatusVector, true, FComponent);
}

/* ---- Property protocol -------------------------------------------------- */

void TGDSConnection::SetCharsetProp(const std::u16string& Value) {
  if (Value == FCharset) return;
  if (!Value.empty() && !IBCClasses::IsCharsetName(Value))
    IBCError::RaiseError(u"Invalid character set name " + QuoteForMessage(Value, u'"'));
  std::lock_guard<std::recursive_mutex> lock(FFactsLock);
  FCharset = Value;
  if (FConnected) FCharsetsStale = true;
}

void TGDSConnection::SetCharLengthProp(int32_t Value) {
  if (Value < 0 || Value > 4) IBCError::RaiseError(u"Invalid character length " + IntToStr(Value));
  std::lock_guard<std::recursive_mutex> lock(FFactsLock);
  if ((FQueryCharLength && Value != 0) || Value != FCharLength) {
    FCharLength = static_cast<uint16_t>(Value);
    FQueryCharLength = Value == 0;
    if (Value == 0 && FConnected) FCharsetsStale = true;
  }
}

void TGDSConnection::SetConnectionParamsProp(const std::u16string& Value) {
  if (Value == IBCClasses::JoinParamLines(FParams)) return;
  if (FConnected) Disconnect();
  FParams = IBCClasses::SplitParamLines(Value);
}

namespace {

template <class E>
E EnumProp(const Variant& Value, int32_t Max, std::u16string_view What) {
  const int32_t v = CRAccess::PropInt(Value);
  if (v < 0 || v > Max) IBCError::RaiseError(u"Invalid " + std::u16string(What) + u" " + IntToStr(v));
  return static_cast<E>(v);
}

}  // namespace

bool TGDSConnection::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    case prDatabase: FDatabase = CRAccess::PropText(Value); return true;
    case prPort: FPort = CRAccess::PropText(Value); return true;
    case prIPVersion: FIPVersion = EnumProp<TIPVersion>(Value, ivIPBoth, u"IP version"); return true;
    case prUseUnicode:
      FUseUnicode = CRAccess::PropBool(Value);
      FQueryCharLength = true;
      return true;
    case prCharset: SetCharsetProp(CRAccess::PropText(Value)); return true;
    case prRole: FRole = CRAccess::PropText(Value); return true;
    case prSQLDialect: {
      const int32_t dialect = CRAccess::PropInt(Value);
      if (dialect < 1 || dialect > 3) IBCError::RaiseError(u"Invalid SQL dialect " + IntToStr(dialect));
      // The database's dialect clamps the one in force when attached: a
      // dialect set afterwards holds as set.
      LoadServerInfo();
      FSQLDialect = dialect;
      return true;
    }
    case prCharLength: SetCharLengthProp(CRAccess::PropInt(Value)); return true;
    case prOptimizedNumerics: FOptimizedNumerics = CRAccess::PropBool(Value); return true;
    case prEnableMemos: FEnableMemos = CRAccess::PropBool(Value); return true;
    case prClientLibrary: FClientLibrary = CRAccess::PropText(Value); return true;
    case prSimpleNumericMap: FSimpleNumericMap = CRAccess::PropBool(Value); return true;
    case prProtocol: FProtocol = EnumProp<TIBCProtocol>(Value, 3, u"protocol"); return true;
    case prEnableLargeint: FEnableLargeint = CRAccess::PropBool(Value); return true;
    case prTrustedAuthentication: FTrustedAuthentication = CRAccess::PropBool(Value); return true;
    case prNoDBTriggers: FNoDBTriggers = CRAccess::PropBool(Value); return true;
    case prForceUsingDefaultPort: IBCClasses::ForceUsingDefaultPort = CRAccess::PropBool(Value); return true;
    case prForceUnloadClientLibrary:  // client libraries are never unloaded
      (void)CRAccess::PropBool(Value);
      return true;
    case prConnectionTimeout: {
      const int32_t seconds = CRAccess::PropInt(Value);
      if (seconds < 0) IBCError::RaiseError(u"Invalid connection timeout " + IntToStr(seconds));
      FConnectTimeout = seconds;
      return true;
    }
    case prWireCompression: FWireCompression = CRAccess::PropBool(Value); return true;
    case prConnectionParams: SetConnectionParamsProp(CRAccess::PropText(Value)); return true;
    default: return TCRConnection::SetProp(Prop, Value);
  }
}

bool TGDSConnection::GetProp(int Prop, Variant& Value) {
  switch (Prop) {
    case prDatabase: Value = Variant(FDatabase); return true;
    case prPort: Value = Variant(FPort); return true;
    case prMaxStringSize: Value = Variant(int32_t(32768 / GetCharLength())); return true;
    case prReadOnly:
      if (!FReadOnlyCached) {
        FReadOnly = FDatabaseInfo->ReadOnly();
        FReadOnlyCached = true;
      }
      Value = Variant(FReadOnly);
      return true;
    case prIPVersion: Value = Variant(static_cast<int32_t>(FIPVersion)); return true;
    case prUseUnicode: Value = Variant(FUseUnicode); return true;
    case prCharset: Value = Variant(FCharset); return true;
    case prRole: Value = Variant(FRole); return true;
    case prDBSQLDialect: Value = Variant(DBSQLDialect()); return true;
    case prSQLDialect: Value = Variant(SQLDialect()); return true;
    case prCharLength: Value = Variant(int32_t(FQueryCharLength ? 0 : FCharLength)); return true;
    case prEnableMemos: Value = Variant(FEnableMemos); return true;
    case prClientLibrary: Value = Variant(FClientLibrary); return true;
    case prProtocol: Value = Variant(static_cast<int32_t>(FProtocol)); return true;
    case prTrustedAuthentication: Value = Variant(FTrustedAuthentication); return true;
    case prNoDBTriggers: Value = Variant(FNoDBTriggers); return true;
    case prForceUsingDefaultPort: Value = Variant(bool(IBCClasses::ForceUsingDefaultPort)); return true;
    case prWireCompression: Value = Variant(FWireCompression); return true;
    case prConnectionTimeout: Value = Variant(FConnectTimeout); return true;
    case prConnectionParams: Value = Variant(IBCClasses::JoinParamLines(FParams)); return true;
    default: return TCRConnection::GetProp(Prop, Value);
  }
}

}  // namespace dbx
