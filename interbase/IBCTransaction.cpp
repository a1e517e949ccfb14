/* IBCTransaction: TGDSTransaction of module IBCClasses (see IBCClasses.h),
 * the transaction parameter buffer builder and savepoint names. */
#include <ibase.h>

#include <bitset>
#include <cstddef>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/CRTypes.h"
#include "core/CRFunctions.h"
#include "core/FormatSettings.h"
#include "core/Unicode.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCError.h"

namespace dbx {

namespace {

// One transaction existence block of isc_start_multiple: the client reads
// a 32-bit length, then 4 bytes of alignment.
#pragma pack(push, 8)
struct TISC_TEB {
  isc_db_handle* db_handle;
  int32_t tpb_length;
  const ISC_SCHAR* tpb_address;
};
#pragma pack(pop)
// The layout is an 8-byte pointer at 0, the 32-bit length at 8 followed by 4 padding bytes, and
// the pointer at 16, 24 bytes in all; the asserts stop a packing change from shifting what
// isc_start_multiple reads.
static_assert(sizeof(TISC_TEB) == 24, "TEB layout of the 64-bit client");
static_assert(offsetof(TISC_TEB, tpb_length) == 8 && offsetof(TISC_TEB, tpb_address) == 16,
              "TEB layout of the 64-bit client");

// Tags are compared with the isc_tpb_ constants and pushed as TPB bytes, so each name's index in
// TPBNames must equal its client code; these two are named only because their meaning differs
// between clients.
constexpr int kTagNoSavepoint = 21;  // index of "no_savepoint" in TPBNames
constexpr int kTagLockTimeout = 22;  // index of "lock_timeout" in TPBNames

using CRFunctions::Trim;

std::u16string LowerAscii(std::u16string_view s) { return Unicode::AsciiLowerCase(s); }

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A TPB parameter line: its lower-cased name without "isc_tpb_", the
// table index of that name (0 when unknown) and the value.
struct TTPBLine {
  std::u16string Name;
  int Tag = 0;
  std::u16string Value;
};

// Returns false only for an empty name (a blank line or one starting with '='), which callers
// skip. The value is everything after the first '=' and is left untrimmed. Example: "
// ISC_TPB_Lock_Timeout = 10" gives Name "lock_timeout", Tag 22 and Value " 10".
bool ParseTPBLine(std::u16string_view Line, TTPBLine& Out) {
  const size_t eq = Line.find(u'=');
  Out.Name = LowerAscii(Trim(Line.substr(0, eq)));
  Out.Value = eq == std::u16string_view::npos ? std::u16string() : std::u16string(Line.substr(eq + 1));
  if (Out.Name.empty()) return false;
  // The prefix is removed after lower-casing, so any capitalisation of "isc_tpb_" is accepted.
  if (Out.Name.starts_with(u"isc_tpb_")) Out.Name.erase(0, 8);
  Out.Tag = 0;
  // The search starts at 1 because entry 0 is the empty name; a name found nowhere keeps Tag 0,
  // which CheckTPBLine refuses.
  for (size_t i = 1; i < IBCClasses::TPBNames.size(); ++i)
    if (IBCClasses::TPBNames[i] == Out.Name) {
      Out.Tag = static_cast<int>(i);
      break;
    }
  return true;
}

[[noreturn]] void Unsupported(std::u16string_view Name) {
  IBCError::RaiseError(u"Unsupported TPB constant (isc_tpb_" + std::u16string(Name) + u")");
}

// Refuses the lines no client of this kind reads as their option.
void CheckTPBLine(const TTPBLine& L, bool ClientIsFirebird) {
  if (L.Tag == 0) IBCError::RaiseError(u"Unknown TPB constant (" + MessageValue(L.Name) + u")");
  // verb_time and commit_time are known names but are always refused, for either client.
  if (L.Tag == isc_tpb_verb_time || L.Tag == isc_tpb_commit_time) Unsupported(L.Name);
  // Item 21 is lock_timeout for Firebird and no_savepoint for InterBase.
  if (L.Tag == kTagNoSavepoint && ClientIsFirebird) Unsupported(L.Name);
  if (L.Tag == kTagLockTimeout && !ClientIsFirebird) Unsupported(L.Name);
}

// The whole trimmed text must be a decimal int32 above zero. "10" gives 10; "10s" fails the end
// check, "0" and "-5" fail v <= 0, "" fails with invalid_argument, and "3000000000" fails as out
// of range.
int32_t LockTimeoutValue(std::u16string_view Value) {
  const std::string text = ToUtf8(Trim(Value));
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0)
    IBCError::RaiseError(u"Invalid isc_tpb_lock_timeout value " + QuoteForMessage(Trim(Value), u'"') +
                         u": a positive number of seconds is expected");
  return v;
}

// Appends the four bytes low first, whatever the host's order: 300 gives 2C 01 00 00.
void AppendLE32(std::vector<uint8_t>& TPB, int32_t V) {
  const auto u = static_cast<uint32_t>(V);
  for (int i = 0; i < 4; ++i) TPB.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

}  // namespace

/* ---- Module routines ---------------------------------------------------- */

namespace IBCClasses {

// clang-format off
const std::array<std::u16string_view, 23> TPBNames = {
    u"",               u"consistency",  u"concurrency",  u"shared",         u"protected",
    u"exclusive",      u"wait",         u"nowait",       u"read",           u"write",
    u"lock_read",      u"lock_write",   u"verb_time",    u"commit_time",    u"ignore_limbo",
    u"read_committed", u"autocommit",   u"rec_version",  u"no_rec_version", u"restart_requests",
    u"no_auto_undo",   u"no_savepoint", u"lock_timeout"};
// clang-format on

void AppendLockWaitLines(std::vector<std::u16string>& Lines, bool Wait, int32_t TimeoutSeconds) {
  // Example: Wait true with 5 gives {"wait", "lock_timeout=5"}; Wait false, or a timeout of 0 or
  // below, gives only the wait mode line.
  Lines.emplace_back(Wait ? u"wait" : u"nowait");
  if (Wait && TimeoutSeconds > 0) Lines.push_back(u"lock_timeout=" + FormatSettings::IntToStr(TimeoutSeconds));
}

// Builds the bytes in order: the version byte, the items the isolation level implies, then the
// caller's lines. Every line is parsed and checked before the first one is written, so an unknown
// or unsupported name raises before any line is emitted. Each connection gets its own TPB because
// EncodeName encodes table names per connection.
std::vector<uint8_t> BuildTPB(TCRIsolationLevel Level, bool ReadOnly, const std::vector<std::u16string>& Lines,
                              bool ClientIsFirebird,
                              const std::function<std::string(std::u16string_view)>& EncodeName) {
  std::vector<uint8_t> tpb{isc_tpb_version3};
  // Records which tags are already in the buffer, indexed like TPBNames. Items implied by the
  // level are recorded here too, so a line repeating one of them is dropped rather than written
  // twice.
  std::bitset<23> written;
  auto put = [&](std::initializer_list<int> tags) {
    for (int t : tags) {
      tpb.push_back(static_cast<uint8_t>(t));
      written.set(static_cast<size_t>(t));
    }
  };
  const int access = ReadOnly ? isc_tpb_read : isc_tpb_write;
  switch (Level) {
    case ilReadCommitted: put({isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait, access}); break;
    case ilRepeatableRead:
    case ilSnapshot: put({isc_tpb_concurrency, isc_tpb_nowait, access}); break;
    case ilIsolated: put({isc_tpb_consistency, access}); break;
    // A custom level emits nothing beyond the version byte; the caller's lines supply isolation,
    // access and lock mode.
    case ilCustom: break;
    default: IBCError::RaiseError(u"Unsupported transaction isolation level");
  }

  std::vector<TTPBLine> lines;
  // Worked out over all lines before anything is written, so a lock_timeout line is dropped even
  // when its nowait line comes later, and whenever the level itself put nowait.
  bool nowait = written.test(isc_tpb_nowait);
  for (const auto& text : Lines) {
    TTPBLine l;
    if (!ParseTPBLine(text, l)) continue;
    CheckTPBLine(l, ClientIsFirebird);
    nowait = nowait || l.Tag == isc_tpb_nowait;
    lines.push_back(std::move(l));
  }

  for (const TTPBLine& l : lines) {
    // Table reservations and their lock modes may repeat, one per table.
    const bool repeatable = (l.Tag >= isc_tpb_shared && l.Tag <= isc_tpb_exclusive) ||
                            l.Tag == isc_tpb_lock_read || l.Tag == isc_tpb_lock_write;
    // For non-repeatable tags the first occurrence wins: with ilSnapshot a "concurrency" line adds
    // nothing, and two "wait" lines produce one byte.
    if (!repeatable && written.test(static_cast<size_t>(l.Tag))) continue;
    if (l.Tag == kTagLockTimeout) {
      // The value is parsed before the nowait test, so an invalid time-out raises even when the
      // line would be dropped.
      const int32_t seconds = LockTimeoutValue(l.Value);
      // A time-out means waiting; the client refuses it with nowait.
      if (nowait) continue;
      // The item is the tag, a length byte of 4 and the seconds as LE32: 10 seconds gives tag, 04,
      // 0A 00 00 00.
      tpb.push_back(isc_tpb_lock_timeout);
      tpb.push_back(4);
      AppendLE32(tpb, seconds);
    } else if (l.Tag == isc_tpb_lock_read || l.Tag == isc_tpb_lock_write) {
      // The name length is stored in one byte, so an encoded name above 255 bytes is refused
      // rather than truncated.
      const std::string table = EncodeName(l.Value);
      if (table.size() > 255)
        IBCError::RaiseError(u"The table name of isc_tpb_" + l.Name + u" is longer than 255 bytes");
      tpb.push_back(static_cast<uint8_t>(l.Tag));
      tpb.push_back(static_cast<uint8_t>(table.size()));
      tpb.insert(tpb.end(), table.begin(), table.end());
    } else {
      tpb.push_back(static_cast<uint8_t>(l.Tag));
    }
    written.set(static_cast<size_t>(l.Tag));
  }
  // The finished buffer, including the version byte, must fit in 32,767 bytes.
  if (tpb.size() > 32767) IBCError::RaiseError(u"The transaction parameters are too long");
  return tpb;
}

// The length limit counts UTF-16 units of the unquoted name. Dialect 3 and above return a quoted
// identifier with quotes doubled: my"sp becomes "my""sp".
std::u16string SavepointName(std::u16string_view Name, int Dialect) {
  if (Name.empty()) IBCError::RaiseError(u"Savepoint name is empty");
  if (Name.size() > 63) IBCError::RaiseError(u"Savepoint name is too long");
  if (Dialect >= 3) {
    std::u16string quoted = u"\"";
    for (char16_t c : Name) {
      if (c == u'\0') IBCError::RaiseError(u"Savepoint name holds a zero character");
      quoted += c;
      if (c == u'"') quoted += c;
    }
    return quoted + u"\"";
  }
  // Name[0] is safe because empty names were refused above. Dialect 1 takes only plain identifiers
  // and returns them unchanged, so case folding is left to the server.
  bool ok = IsAsciiLetter(Name[0]);
  for (char16_t c : Name) ok = ok && (IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$');
  if (!ok)
    IBCError::RaiseError(u"Invalid savepoint name " + QuoteForMessage(Name, u'"') +
                         u": in SQL dialect 1 a name is a letter followed by letters, digits, "
                         u"\"_\" or \"$\"");
  return std::u16string(Name);
}

}  // namespace IBCClasses

/* ---- TGDSTransaction ---------------------------------------------------- */

TGDSTransaction::TGDSTransaction() = default;

// Runs only for a live handle this object started, while its library is registered and not
// released; the status and any exception are discarded because a destructor cannot report them.
// UseGDS(nullptr) then unregisters the release notification.
TGDSTransaction::~TGDSTransaction() {
  // A transaction this object started and nobody finished is rolled back.
  if (FTransactionHandle != 0 && FNativeTransaction && FGDS != nullptr && !SkipClientCalls()) {
    ISC_STATUS_ARRAY status{};
    try {
      FGDS->isc_rollback_transaction(status, &FTransactionHandle);
    } catch (...) {
    }
  }
  UseGDS(nullptr);
}

std::unique_ptr<TCRTransaction> TGDSTransaction::CreateInstance() { return std::make_unique<TGDSTransaction>(); }

// True once the library record has announced its release, or when that library reports an alerter
// fatal error.
bool TGDSTransaction::SkipClientCalls() const noexcept {
  return FLibraryReleased || (FGDS != nullptr && FGDS->AlerterFatalError());
}

// Adopts the first connection's library lazily when none is kept, for transactions that were never
// started here.
TGDS& TGDSTransaction::ClientLibrary() {
  if (FGDS == nullptr && !FConnections.empty()) UseGDS(GetConnection(0)->GDS());
  if (FGDS == nullptr) IBCError::RaiseError(u"The transaction has no client library");
  return *FGDS;
}

// Like a connection, a transaction that keeps a client library is told
// when the library record goes, and forgets it.
void TGDSTransaction::UseGDS(TGDS* GDS) noexcept {
  // Returning for the same library avoids registering this object twice. The old registration is
  // removed before the new one is made.
  if (GDS == FGDS) return;
  if (FGDS != nullptr) {
    try {
      FGDS->UnRegisterNotification(this);
    } catch (...) {
    }
  }
  FGDS = nullptr;
  if (GDS == nullptr) return;
  try {
    // The callback captures this; the registration is removed in UseGDS(nullptr) from the
    // destructor, so it never outlives the object.
    GDS->RegisterNotification(TGDSNotificationEvent{[this] { OnGDSReleased(); }, this});
  } catch (...) {
    return;  // out of memory: keep no library rather than one that may go unnoticed
  }
  FGDS = GDS;
  FLibraryReleased = false;
}

// Called through the library's notification. After it, SkipClientCalls is true and End drops the
// handle without a client call.
void TGDSTransaction::OnGDSReleased() noexcept {
  FGDS = nullptr;
  FLibraryReleased = true;
}

// An index past the list throws EListError; a connection of another kind raises rather than being
// cast blindly.
TGDSConnection* TGDSTransaction::GetConnection(size_t Idx) const {
  if (Idx >= FConnections.size()) throw EListError(static_cast<int64_t>(Idx));
  auto* c = dynamic_cast<TGDSConnection*>(FConnections[Idx]);
  if (c == nullptr) IBCError::RaiseError(u"The connection is not an InterBase connection");
  return c;
}

void TGDSTransaction::ChangeParams(std::vector<std::u16string> Lines) {
  if (FNativeTransaction) CheckInactive();
  FParams = std::move(Lines);
}

// For ilCustom, joining and splitting again normalises the lines, for example by splitting a line
// that holds several; other levels store the lines as given.
void TGDSTransaction::SetParams(const std::vector<std::u16string>& Value) {
  if (FIsolationLevel == ilCustom)
    ChangeParams(IBCClasses::SplitParamLines(IBCClasses::JoinParamLines(Value)));
  else
    ChangeParams(Value);
}

bool TGDSTransaction::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    // Only ilCustom keeps text params; for other levels the text is discarded and the params
    // cleared, because BuildTPB derives everything from the level.
    case prTransactionParams:
      if (FIsolationLevel == ilCustom)
        ChangeParams(IBCClasses::SplitParamLines(Trim(CRAccess::PropText(Value))));
      else
        ChangeParams({});
      return true;
    default: return TCRTransaction::SetProp(Prop, Value);
  }
}

bool TGDSTransaction::GetProp(int Prop, Variant& Value) {
  if (Prop == prTransactionParams) {
    Value = Variant(IBCClasses::JoinParamLines(FParams));
    return true;
  }
  return TCRTransaction::GetProp(Prop, Value);
}

// A null Source clears the handle and the library; otherwise both are shared with Source.
void TGDSTransaction::AssignConnect(TCRTransaction* Source) {
  if (Source == this) return;
  auto* src = dynamic_cast<TGDSTransaction*>(Source);
  if (Source != nullptr && src == nullptr)
    IBCError::RaiseError(u"The source transaction is not an InterBase transaction");
  // A transaction this object started would lose its only owner and stay
  // open on the server.
  if (FNativeTransaction) CheckInactive();
  TCRTransaction::AssignConnect(Source);
  FTransactionHandle = src != nullptr ? src->FTransactionHandle : 0;
  // Registers for the source's library too, so this object also learns when that library is
  // released.
  UseGDS(src != nullptr ? src->FGDS : nullptr);
  // An adopted live transaction is finished by its owner, not here.
  if (FTransactionHandle != 0) FNativeTransaction = false;
}

// Unlike AssignConnect, the library is kept when the source has none, and FNativeTransaction is
// left as it is.
void TGDSTransaction::AssignTransaction(TGDSTransaction* Source) {
  if (Source == this) return;
  CheckInactive();
  FTransactionHandle = Source != nullptr ? Source->FTransactionHandle : 0;
  if (Source != nullptr && Source->FGDS != nullptr) UseGDS(Source->FGDS);
}

/* ---- Errors ------------------------------------------------------------- */

// The texts are read in the code page the connections share; connections
// of different sets leave the system's.
void TGDSTransaction::IBCError(TStatusVector& StatusVector, bool UseCallback) {
  // Example: connections with code pages 1252, 1252 give 1252; 1252, 1251 give 0, and 0 stays for
  // every later connection. With no connections the value is 0, meaning the system code page.
  DBX_ASSERT(FGDS != nullptr, u"Assertion failure");
  std::optional<uint16_t> codePage;
  for (size_t i = 0; i < FConnections.size(); ++i) {
    const uint16_t own = GetConnection(i)->LearnedTextCodePage();
    codePage = !codePage || *codePage == own ? own : 0;
  }
  EIBCError error = IBCClasses::StatusError(*FGDS, StatusVector, false, codePage.value_or(0));
  bool fail = true;
  // fail starts true; a handler that clears it makes the call throw EAbort, which aborts silently
  // instead of surfacing the error.
  if (UseCallback && FOnError) FOnError(error, fail);
  if (fail) throw error;
  throw EAbort();
}

void TGDSTransaction::Check(intptr_t Status) {
  if (Status <= 0) return;
  // With one connection, that connection raises with its own text and component; control only
  // reaches the transaction's handler if it returns.
  if (FConnections.size() == 1) GetConnection(0)->IBCError(FStatusVector, true, FComponent);
  IBCError(FStatusVector, true);
}

/* ---- Start, commit, rollback -------------------------------------------- */

void TGDSTransaction::StartTransaction() {
  CheckInactive();
  if (FConnections.empty()) IBCError::RaiseError(u"There are no connections in the transaction");
  if (FConnections.size() > 32767) IBCError::RaiseError(u"Too many connections in the transaction");
  // Every connection is checked before any TPB is built, so one closed connection starts nothing.
  std::vector<TGDSConnection*> connections;
  for (size_t i = 0; i < FConnections.size(); ++i) {
    TGDSConnection* c = GetConnection(i);
    if (!c->GetConnected() || c->GDS() == nullptr)
      IBCError::RaiseError(u"Can't start transaction with closed connection");
    connections.push_back(c);
  }
  // One client library serves all connections: the first connection's library is used for the
  // whole multi-database start.
  UseGDS(connections.front()->GDS());
  if (FGDS == nullptr) IBCError::RaiseError(u"The transaction has no client library");
  std::vector<std::vector<uint8_t>> tpbs;
  for (TGDSConnection* c : connections)
    tpbs.push_back(IBCClasses::BuildTPB(FIsolationLevel, FReadOnly, FParams, FGDS->ClientVersion().IsFirebird,
                                        [c](std::u16string_view Name) { return c->EncodeSQL(Name); }));
  std::vector<TISC_TEB> tebs;
  for (size_t i = 0; i < connections.size(); ++i)
    tebs.push_back(TISC_TEB{connections[i]->DatabaseHandleCell(), static_cast<int32_t>(tpbs[i].size()),
                            reinterpret_cast<const ISC_SCHAR*>(tpbs[i].data())});
  const ISC_STATUS status = FGDS->isc_start_multiple(FStatusVector.data(), &FTransactionHandle,
                                                     static_cast<short>(tebs.size()), tebs.data());
  Check(status);
  // Set only after Check returns, so a failed start leaves the object marked as not owning a
  // transaction.
  FNativeTransaction = true;
}

void TGDSTransaction::Commit() { End(true); }

void TGDSTransaction::Rollback() { End(false); }

void TGDSTransaction::End(bool commit) {
  CheckActive();
  // An adopted transaction is finished by its owner; here End does nothing and raises nothing.
  if (!FNativeTransaction) return;
  // The client library was released (the driver is being unloaded) and
  // its connections with it: nothing can reach the server any more. The
  // transaction died with them; a rollback frees it, a commit never
  // reports success.
  if (SkipClientCalls()) {
    if (commit) IBCError::RaiseError(u"The transaction was not committed: the client library has been released");
    FTransactionHandle = 0;
    return;
  }
  ClientLibrary();
  const ISC_STATUS status = commit ? FGDS->isc_commit_transaction(FStatusVector.data(), &FTransactionHandle)
                                   : FGDS->isc_rollback_transaction(FStatusVector.data(), &FTransactionHandle);
  // The handle is dropped on success or on a fatal error before Check raises; after a non-fatal
  // failure it stays set, so the transaction remains active and can still be rolled back.
  if (status <= 0 || EIBCError::IsFatalError(static_cast<int32_t>(FStatusVector[1]))) FTransactionHandle = 0;
  Check(status);
}

void TGDSTransaction::CommitRetaining() { EndRetaining(true); }

void TGDSTransaction::RollbackRetaining() { EndRetaining(false); }

// Retaining calls keep the same handle, and a failure leaves it as well; unlike End, this runs for
// adopted transactions too.
void TGDSTransaction::EndRetaining(bool commit) {
  CheckActive();
  ClientLibrary();
  const ISC_STATUS status = commit ? FGDS->isc_commit_retaining(FStatusVector.data(), &FTransactionHandle)
                                   : FGDS->isc_rollback_retaining(FStatusVector.data(), &FTransactionHandle);
  Check(status);
}

int64_t TGDSTransaction::GetMultiTransactionID() {
  CheckActive();
  ClientLibrary();
  // Requests the single isc_info_tra_id item; InfoTransactionId reads the id from the 64-byte
  // reply.
  const ISC_SCHAR item = isc_info_tra_id;
  std::array<uint8_t, 64> reply{};
  const ISC_STATUS status =
      FGDS->isc_transaction_info(FStatusVector.data(), &FTransactionHandle, 1, &item,
                                 static_cast<short>(reply.size()), reinterpret_cast<ISC_SCHAR*>(reply.data()));
  Check(status);
  return IBCClasses::InfoTransactionId(reply);
}

// Only a read-only read-committed transaction is restorable, since no changes or snapshot are lost
// by starting a new one.
bool TGDSTransaction::CanRestoreAfterFailover() { return FReadOnly && FIsolationLevel == ilReadCommitted; }

/* ---- Savepoints --------------------------------------------------------- */

// Every connection's text is made before the first is sent: a name one of
// them cannot take (its dialect, its character set) sends nothing.
void TGDSTransaction::RunOnEachConnection(const std::u16string& Prefix, const std::u16string& Name) {
  CheckActive();
  ClientLibrary();
  std::vector<std::string> texts;
  texts.reserve(FConnections.size());
  for (size_t i = 0; i < FConnections.size(); ++i) {
    TGDSConnection* c = GetConnection(i);
    texts.push_back(c->EncodeSQL(Prefix + IBCClasses::SavepointName(Name, c->SQLDialect())));
  }
  // Statements run in connection order and stop at the first failure, so connections before it
  // keep the savepoint operation already executed.
  for (size_t i = 0; i < FConnections.size(); ++i) {
    TGDSConnection* c = GetConnection(i);
    const ISC_STATUS status =
        FGDS->isc_dsql_execute_immediate(FStatusVector.data(), c->DatabaseHandleCell(), &FTransactionHandle, 0,
                                         texts[i].c_str(), static_cast<unsigned short>(c->SQLDialect()), nullptr);
    Check(status);
  }
}

void TGDSTransaction::Savepoint(const std::u16string& Name) { RunOnEachConnection(u"SAVEPOINT ", Name); }

void TGDSTransaction::ReleaseSavepoint(const std::u16string& Name) {
  RunOnEachConnection(u"RELEASE SAVEPOINT ", Name);
}

void TGDSTransaction::RollbackToSavepoint(const std::u16string& Name) {
  RunOnEachConnection(u"ROLLBACK TO SAVEPOINT ", Name);
}

}  // namespace dbx
