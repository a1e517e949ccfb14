/* dbxibc: the InterBase/Firebird driver, its entry points and
 * TIBCSQLConnection. See dbxibc.h; the transactions are in
 * dbxibcTransaction.cpp. */
#include "dbx/dbxibc.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>

#include "core/CRFunctions.h"
#include "core/FormatSettings.h"
#include "dbx/DriverOptions.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCError.h"

namespace dbx {

// ---- Driver --------------------------------------------------------------------------

namespace {

// One slot per server kind: filled once, emptied at unload.
struct TDriverSlot {
  // If the call_once body throws (std::bad_alloc), the flag stays unset and the next ProcessDriver
  // call tries again.
  std::once_flag Once;
  std::unique_ptr<TIBCSQLDriver> Driver;
};

// Function-local statics are initialized on the first call (thread-safe since C++11), so neither
// slot exists until a driver of that kind is requested.
TDriverSlot& Slot(bool IsFirebird) {
  static TDriverSlot interBase, firebird;
  return IsFirebird ? firebird : interBase;
}

using CRFunctions::FlagScope;

// Used only by FinishTransaction, when a commit names a listed transaction that is no longer
// active.
constexpr std::u16string_view SLostTransaction =
    u"The transaction was lost with its connection and cannot be committed; roll it back";

// Takes Item out of List; null when it is not listed.
std::unique_ptr<TIBCSQLTransaction> Extract(std::vector<std::unique_ptr<TIBCSQLTransaction>>& List,
                                            const TIBCSQLTransaction* Item) noexcept {
  // A linear search by address. The moved-out pointer takes ownership, and erase keeps the order
  // of the remaining entries. A caller that discards the result destroys the transaction.
  auto it = std::find_if(List.begin(), List.end(), [Item](const auto& t) { return t.get() == Item; });
  if (it == List.end()) return nullptr;
  std::unique_ptr<TIBCSQLTransaction> extracted = std::move(*it);
  List.erase(it);
  return extracted;
}

}  // namespace

// The new connection gets the driver's framework version (IdeVer).
std::unique_ptr<TCRSQLConnection> TIBCSQLDriver::getSQLConnection() {
  return TCRSQLConnection::New<TIBCSQLConnection>(IdeVer());
}

namespace dbxibc {

TIBCSQLDriver& ProcessDriver(bool IsFirebird) {
  TDriverSlot& slot = Slot(IsFirebird);
  std::call_once(slot.Once, [&] {
    slot.Driver = std::make_unique<TIBCSQLDriver>(IsFirebird);
    slot.Driver->MakePermanent();
  });
  // Once call_once returns normally, Driver is set, so dereferencing it here is valid for every
  // caller.
  return *slot.Driver;
}

}  // namespace dbxibc

// ---- Connection: lifecycle ----------------------------------------------------------------

TIBCSQLConnection::TIBCSQLConnection(std::int32_t AIdeVer) : TCRSQLConnection(AIdeVer) {
  // These are the base class's defaults, changed by this driver: no fetch-all, BCD enabled.
  FFetchAll = false;
  FEnableBCD = true;
}

void TIBCSQLConnection::Init() {
  TCRSQLConnection::Init();
  // Made only after the base Init. Every accessor (GetDefaultTransaction, GetCurrentTransaction,
  // the option setters) dereferences it unchecked, so it must exist from here until destruction.
  FDefaultTransaction = std::make_unique<TIBCSQLTransaction>(*this);
}

TIBCSQLConnection::~TIBCSQLConnection() {
  // DoConnectionError refuses a reconnect while FInDisconnect is set, so errors raised by the
  // teardown steps below cannot re-attach.
  FInDisconnect = true;  // no reconnect while tearing down
  // The order matters. Cursors go first so they release their holds. ReleaseTransactions then
  // moves the transactions still held into the doomed list, and only after that are the doomed
  // ones and the default transaction destroyed.
  RemoveAllCursors();
  ReleaseTransactions();
  FDoomedTransactions.clear();
  FDefaultTransaction.reset();
}

TCRConnectionPtr<TCRConnection> TIBCSQLConnection::CreateConnection() {
  TCRConnectionPtr<TGDSConnection> connection = TCRConnection::New<TGDSConnection>();
  // Core defaults for every connection of this driver. BCD is off at core level and FMTBCD is on;
  // the option eDrvEnableBCD later drives prEnableFMTBCD.
  connection->SetProp(prAutoCommit, Variant(true));
  connection->SetProp(prEnableBCD, Variant(false));
  connection->SetProp(prEnableFMTBCD, Variant(true));
  connection->SetProp(prOptimizedNumerics, Variant(true));
  connection->SetProp(prEnableMemos, Variant(true));
  // Routes core connection errors to this class's reconnect decision. The lambda captures this, so
  // the core connection must not outlive this object.
  connection->SetOnError([this](const Exception& E, bool& Fail, bool& Reconnect, int ReconnectAttempt) {
    DoConnectionError(E, Fail, Reconnect, ReconnectAttempt);
  });
  return connection;
}

TGDSConnection& TIBCSQLConnection::GetGDSConnection() const noexcept {
  // The static_cast is valid only because CreateConnection always makes a TGDSConnection.
  return static_cast<TGDSConnection&>(GetConnection());
}

// ---- Connection: errors and reconnect ---------------------------------------------------

TDBXErrorCode TIBCSQLConnection::GetError(const Exception& E) noexcept {
  // The base mapping is computed first; only the server's login refusal (LoginRejected) overrides
  // it.
  const TDBXErrorCode code = TCRSQLConnection::GetError(E);
  const auto* serverError = dynamic_cast<const EIBCError*>(&E);
  if (serverError != nullptr && serverError->ErrorNumber() == dbxibc::LoginRejected)
    return DBXErrInvalidUserOrPassword;
  return code;
}

bool TIBCSQLConnection::AnyTransactionActive() const {
  // Doomed transactions count too: cursors still read through them, and a reconnect would lose
  // their work.
  const auto lock = Lock();
  if (FDefaultTransaction->GetInTransaction()) return true;
  for (const auto& t : FTransactions)
    if (t->GetInTransaction()) return true;
  for (const auto& t : FDoomedTransactions)
    if (t->GetInTransaction()) return true;
  return false;
}

void TIBCSQLConnection::DoConnectionError(const Exception& E, bool& Fail, bool& Reconnect, int ReconnectAttempt) {
  const auto* serverError = dynamic_cast<const EIBCError*>(&E);
  // When the "Reconnect" option is off, or the error is not a server error, the base class
  // decides.
  if (!TCRSQLConnection::Reconnect() || serverError == nullptr) {
    TCRSQLConnection::DoConnectionError(E, Fail, Reconnect, ReconnectAttempt);
    return;
  }
  // For example, a fatal server error on attempt 3, or while any transaction is active, gives
  // Reconnect = false. Fail is left as the caller passed it.
  Reconnect = !InConnectError() && !FInDisconnect && ReconnectAttempt <= 2 &&
              EIBCError::IsFatalError(serverError->ErrorNumber()) && !AnyTransactionActive();
}

// ---- Connection: connect and disconnect --------------------------------------------------

TDBXErrorCode TIBCSQLConnection::connect(const std::u16string& ServerName, const std::u16string& UserName,
                                         const std::u16string& Password) {
  // Nothing changes for a connected connection: not even the database a
  // later reconnect attaches to.
  if (Connected()) return DBXErrNone;
  // A failure while setting properties returns its error code, and no connect is attempted.
  try {
    // The whole text is the database: server, port and protocol keep their
    // defaults and the client library reads any server prefix itself.
    TGDSConnection& core = GetGDSConnection();
    core.SetProp(prDatabase, Variant(ServerName));
    // Protocol and port are fixed here; the client library takes any server and port from the
    // Database text itself.
    core.SetProp(prProtocol, Variant(std::int32_t{0}));  // TCP
    core.SetProp(prPort, Variant(std::u16string(u"3050")));
    core.SetProp(prSQLDialect, Variant(FSQLDialect));
    core.SetProp(prClientLibrary, Variant(VendorLib()));
    // Stored options are reapplied at each connect, so values set before the core connection
    // existed still take effect.
    core.SetProp(prForceUsingDefaultPort, Variant(FForceUsingDefaultPort));
    core.SetProp(prWireCompression, Variant(FWireCompression));
  } catch (...) {
    return CaughtError();
  }
  // The server name is passed empty because the whole text has already been set as prDatabase on
  // the core connection.
  return TCRSQLConnection::connect(u"", UserName, Password);
}

void TIBCSQLConnection::CloseCursorsForDisconnect() {
  // Copy: closing a cursor may unregister cursors.
  const std::vector<TCRSQLCursorLink*> cursors = Cursors();
  CRFunctions::TFirstError steps;
  for (TCRSQLCursorLink* cursor : cursors) {
    // Closing an earlier cursor may unregister later ones, so each cursor is looked up again in
    // the live list before it is touched.
    if (std::find(Cursors().begin(), Cursors().end(), cursor) == Cursors().end()) continue;
    cursor->CloseCursor();
    auto* ib = dynamic_cast<TIBCSQLCursorLink*>(cursor);
    // Only InterBase cursors that are still bound to a transaction need unbinding; the rest are
    // only closed.
    if (ib == nullptr || ib->BoundTransaction() == nullptr) continue;
    // Every other cursor is still closed and unbound (a lost connection
    // fails every unprepare); the first failure is answered.
    steps.Run([&] { ib->UnbindTransaction(); });
  }
  // Rethrows the first failure captured by Run, if there was one; later failures are dropped.
  steps.Rethrow();
}

void TIBCSQLConnection::ReleaseTransactions() noexcept {
  // ReleaseTransactions takes the lock again while disconnect and the destructor already hold it,
  // so the connection's lock must be re-entrant.
  const auto lock = Lock();
  // Each is ended while still listed, so the reconnect decision sees it.
  for (auto& t : FTransactions)
    if (t->ActiveCursors() == 0) t->Finish();
  // Pops from the back until the list is empty. Each entry without cursors is destroyed at the end
  // of its iteration; a held one is marked doomed and kept until its last cursor lets go.
  while (!FTransactions.empty()) {
    std::unique_ptr<TIBCSQLTransaction> t = std::move(FTransactions.back());
    FTransactions.pop_back();
    if (t->ActiveCursors() > 0) {
      t->FDoomed = true;
      FDoomedTransactions.push_back(std::move(t));
    }
  }
}

TDBXErrorCode TIBCSQLConnection::disconnect() {
  const auto lock = Lock();
  // FInDisconnect stays raised for the whole disconnect, so no step below can trigger a reconnect.
  FlagScope disconnecting(FInDisconnect);
  CRFunctions::TFirstError steps;
  steps.Run([&] { CloseCursorsForDisconnect(); });
  // Noexcept, so it runs between the captured steps without needing Run.
  ReleaseTransactions();
  steps.Run([&] {
    // Rollback(false) runs only when the default transaction is active; an idle one needs no
    // server call.
    if (FDefaultTransaction->GetInTransaction()) FDefaultTransaction->Rollback(false);
  });
  TDBXErrorCode first = DBXErrNone;
  try {
    steps.Rethrow();
  } catch (...) {
    first = CaughtError();
  }
  // The detach always runs, even after a failed step. The first step failure is answered in
  // preference to the detach's result.
  const TDBXErrorCode detached = TCRSQLConnection::disconnect();
  return first != DBXErrNone ? first : detached;
}

// ---- Connection: transactions ------------------------------------------------------------

TIBCSQLTransaction& TIBCSQLConnection::GetCurrentTransaction() const noexcept {
  const auto lock = Lock();
  // The back entry is the most recently begun framework transaction.
  return FTransactions.empty() ? *FDefaultTransaction : *FTransactions.back();
}

TIBCSQLTransaction& TIBCSQLConnection::GetFirstTransaction() const noexcept {
  const auto lock = Lock();
  return FTransactions.empty() ? *FDefaultTransaction : *FTransactions.front();
}

// The first match wins; only framework transactions are searched, never the default or doomed
// ones.
TIBCSQLTransaction* TIBCSQLConnection::FindTransaction(std::uint64_t TransactionID) const noexcept {
  const auto lock = Lock();
  for (const auto& t : FTransactions)
    if (t->TransactionID() == TransactionID) return t.get();
  return nullptr;
}

// A null pointer is ignored. An unheld transaction is destroyed when Transaction goes out of scope
// at the end.
void TIBCSQLConnection::FreeTransaction(std::unique_ptr<TIBCSQLTransaction> Transaction) {
  if (Transaction == nullptr) return;
  const auto lock = Lock();
  if (Transaction->ActiveCursors() > 0) {
    Transaction->FDoomed = true;
    FDoomedTransactions.push_back(std::move(Transaction));
  }
  // Otherwise destroyed here.
}

void TIBCSQLConnection::DisposeDoomed(const TIBCSQLTransaction* Transaction) noexcept {
  const auto lock = Lock();
  // The extracted pointer is discarded and so destroyed. An unlisted or null Transaction changes
  // nothing.
  Extract(FDoomedTransactions, Transaction);  // destroyed once out of the list
}

TDBXErrorCode TIBCSQLConnection::beginTransaction(const TTransactionDesc& Desc) {
  const auto lock = Lock();
  TIBCSQLTransaction* made = nullptr;
  try {
    // A descriptor that is already listed reuses its transaction rather than making a second one.
    TIBCSQLTransaction* transaction = FindTransaction(Desc.TransactionID);
    if (transaction == nullptr) {
      // The new transaction copies the connection's current lock settings; later option changes do
      // not reach it.
      FTransactions.push_back(std::make_unique<TIBCSQLTransaction>(*this, Desc, FWaitOnLocks, FLockTimeout));
      made = transaction = FTransactions.back().get();
    }
    if (!transaction->GetInTransaction()) transaction->StartTransaction(true);
    return DBXErrNone;
  } catch (...) {
    const TDBXErrorCode code = CaughtError();
    // Only a transaction made by this call that never became active is removed. One found in the
    // list stays for a later rollback.
    if (made != nullptr && !made->GetInTransaction()) Extract(FTransactions, made);  // frees it
    return code;
  }
}

TDBXErrorCode TIBCSQLConnection::FinishTransaction(const TTransactionDesc& Desc, bool Commit) {
  const auto lock = Lock();
  try {
    TIBCSQLTransaction* transaction = FindTransaction(Desc.TransactionID);
    // Thrown inside the try, so it reaches the caller as CaughtError's code.
    if (transaction == nullptr) throw Exception(u"Unable to find transaction");
    // An inactive transaction's rollback makes no server call and goes straight to removal below.
    if (transaction->GetInTransaction()) {
      if (Commit)
        transaction->Commit(true);
      else
        transaction->Rollback(true);
    } else if (Commit) {
      // A listed transaction is active until the framework ends it; one that
      // is not went with its attachment, and nothing of it was committed.
      throw Exception(std::u16string(SLostTransaction));
    }
    // Reached only on success. Any throw above leaves the transaction listed.
    FreeTransaction(Extract(FTransactions, transaction));
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

TDBXErrorCode TIBCSQLConnection::commit(const TTransactionDesc& Desc) { return FinishTransaction(Desc, true); }

TDBXErrorCode TIBCSQLConnection::rollback(const TTransactionDesc& Desc) { return FinishTransaction(Desc, false); }

TTransIsolationLevel TIBCSQLConnection::GetIsolation() {
  const auto lock = Lock();
  // GetCurrentTransaction locks again; the re-entrant lock allows it.
  return GetCurrentTransaction().IsolationLevel();
}

void TIBCSQLConnection::TraceTransaction(bool Start, TTraceEventType EventType, std::u16string_view What,
                                         const TIBCSQLTransaction& Transaction, std::uint32_t& EventID) noexcept {
  // The description comes from UserServerText(What), passed as a callable rather than as built
  // text.
  Trace(Start, EventType, &Transaction, EventID, [&] { return UserServerText(What); });
}

void TIBCSQLConnection::UnbindCursors(const TIBCSQLTransaction& Transaction) noexcept {
  // The cursors are other threads' too: none may come, go or run meanwhile.
  const auto lock = Lock();
  try {
    // The copy may throw std::bad_alloc, which the outer catch absorbs.
    const std::vector<TCRSQLCursorLink*> cursors = Cursors();
    for (TCRSQLCursorLink* cursor : cursors) {
      auto* ib = dynamic_cast<TIBCSQLCursorLink*>(cursor);
      // Open result sets keep their binding: they hold their transaction until closed.
      if (ib == nullptr || ib->BoundTransaction() != &Transaction || ib->IsOpenResultSet()) continue;
      try {
        ib->UnbindTransaction();
      } catch (...) {
        // Unbound all the same; its statement is prepared again when next run.
      }
    }
  } catch (...) {
    // Out of memory for the copy: the cursors stay bound, and each rebinds
    // when its transaction is no longer active.
  }
}

// ---- Connection: options -----------------------------------------------------------------

std::vector<std::u16string> dbxibc::CustomTransactionLines(std::u16string_view Text) {
  std::vector<std::u16string> lines;
  while (!Text.empty()) {
    // find returns npos for the last part, so min clamps end to the size. For example,
    // "read_committed; ;wait" gives "read_committed" and "wait".
    const size_t end = std::min(Text.find(u';'), Text.size());
    const std::u16string line(CRFunctions::Trim(Text.substr(0, end)));
    if (!line.empty()) lines.push_back(line);
    // end + 1 also skips the ';'. The clamp stops at the text's end: "a;" yields "a", then removes
    // both characters and ends the loop.
    Text.remove_prefix(std::min(end + 1, Text.size()));
  }
  return lines;
}

// Dialect 1 never quotes identifiers; with any other dialect the base class decides.
bool TIBCSQLConnection::GetUseQuoteChar() { return FSQLDialect != 1 && TCRSQLConnection::GetUseQuoteChar(); }

std::span<const TOptionSetter<TIBCSQLConnection>> TIBCSQLConnection::OptionSetters() noexcept {
  using C = TIBCSQLConnection;
  // Each entry maps an option number to a captureless handler; SetOption finds the entry and
  // applies it.
  static constexpr TOptionSetter<C> kSetters[] = {
      {eConnRoleName, [](C& c, std::u16string v) { c.GetGDSConnection().SetProp(prRole, Variant(std::move(v))); }},
      {eConnWaitOnLocks,
       [](C& c, bool v) {
         c.FWaitOnLocks = v;
         // Reaches the default transaction and the core connection. Framework transactions already
         // begun keep their own settings.
         c.FDefaultTransaction->SetWaitOnLocks(v);
         c.GetGDSConnection().SetLockWait(c.FWaitOnLocks, c.FLockTimeout);
       }},
      {eConnTxnIsoLevel,
       [](C& c, std::int32_t v) {
         // Only the low byte is taken: for example, 0x102 gives level 2.
         c.FDefaultTransaction->SetIsolationLevel(static_cast<TTransIsolationLevel>(v & 0xFF));
       }},
      {eConnServerCharSet,
       [](C& c, std::u16string v) { c.GetGDSConnection().SetProp(prCharset, Variant(std::move(v))); }},
      {eConnSqlDialect, [](C& c, std::int32_t v) { c.FSQLDialect = v; }},
      // Must be a number; the client library reads the port from "Database".
      {eConnServerPort, [](C&, std::u16string v) { (void)FormatSettings::StrToInt(v); }},
      // Seconds; the client's own connect_timeout, 0 keeps its default.
      {eConnTimeOut, [](C& c, std::int32_t v) { c.GetGDSConnection().SetProp(prConnectionTimeout, Variant(v)); }},
      {eDrvEnableBCD,
       [](C& c, bool v) {
         c.FEnableBCD = v;
         c.GetGDSConnection().SetProp(prEnableFMTBCD, Variant(v));
       }},
      {eDrvEnableLargeint,
       [](C& c, bool v) {
         c.FEnableLargeint = v;
         c.GetGDSConnection().SetProp(prEnableLargeint, Variant(v));
       }},
      {eDrvCharLength, [](C& c, std::int32_t v) { c.GetGDSConnection().SetProp(prCharLength, Variant(v)); }},
      {eDrvCharset,
       [](C& c, std::u16string v) { c.GetGDSConnection().SetProp(prCharset, Variant(std::move(v))); }},
      {eDrvUseUnicode, [](C& c, bool v) { c.GetGDSConnection().SetProp(prUseUnicode, Variant(v)); }},
      {eDrvRequiredFields, [](C& c, std::u16string v) { c.FRequiredFields = FormatSettings::StrToBool(v); }},
      {eDrvOptimizedNumerics, [](C& c, bool v) { c.GetGDSConnection().SetProp(prOptimizedNumerics, Variant(v)); }},
      {eDrvBooleanDomainFields, [](C& c, bool v) { c.FBooleanDomainFields = v; }},
      // Refused here rather than by the server at the next begin.
      {eDrvLockTimeout,
       [](C& c, std::int32_t v) {
         // For example, 40000 raises here and leaves the stored time-out unchanged.
         if (v > dbxibc::MaxLockTimeout)
           throw Exception(u"The lock time-out is at most " + FormatSettings::IntToStr(dbxibc::MaxLockTimeout) +
                           u" seconds");
         c.FLockTimeout = v;
         c.FDefaultTransaction->SetLockTimeout(v);
         c.GetGDSConnection().SetLockWait(c.FWaitOnLocks, c.FLockTimeout);
       }},
      // Process-wide: the core connection's setting is shared by all.
      {eDrvForceUsingDefaultPort,
       [](C& c, bool v) {
         // Also kept in the field because connect sets the property again.
         c.FForceUsingDefaultPort = v;
         c.GetGDSConnection().SetProp(prForceUsingDefaultPort, Variant(v));
       }},
      {eDrvWireCompression,
       [](C& c, bool v) {
         c.FWireCompression = v;
         c.GetGDSConnection().SetProp(prWireCompression, Variant(v));
       }},
      // The parameter lines of a transaction begun at the custom level, one
      // after another, each ended by ';': "read_committed;no_rec_version;wait".
      {eConnCustomInfo,
       [](C& c, std::u16string v) { c.FCustomTransactionLines = dbxibc::CustomTransactionLines(v); }},
      {eDrvDeferredBlobRead, [](C& c, bool v) { c.FDeferredBlobRead = v; }},
      {eDrvDeferredArrayRead, [](C& c, bool v) { c.FDeferredArrayRead = v; }},
  };
  return kSetters;
}

void TIBCSQLConnection::SetOption(std::int32_t Option, std::int64_t Value) {
  // Options with no entry in this class's table fall through to the base class.
  if (const auto* setter = FindOptionSetter(OptionSetters(), Option))
    setter->Apply(*this, Value);
  else
    TCRSQLConnection::SetOption(Option, Value);
}

TDBXErrorCode TIBCSQLConnection::GetOption(std::int32_t Option, void* PropValue, std::int64_t MaxLength,
                                           std::int64_t& Length) {
  try {
    switch (Option) {
      case eConnServerVersion:
        dbexp::AnswerText(GetGDSConnection().GetServerVersion(), PropValue, MaxLength, Length);
        return DBXErrNone;
      case eDrvUseUnicode: {
        Variant useUnicode;
        GetGDSConnection().GetProp(prUseUnicode, useUnicode);
        // Answers the core connection's current setting as the text "True" or "False".
        dbexp::AnswerText(CRAccess::PropBool(useUnicode) ? u"True" : u"False", PropValue, MaxLength, Length);
        return DBXErrNone;
      }
      default: return TCRSQLConnection::GetOption(Option, PropValue, MaxLength, Length);
    }
  } catch (...) {
    // Any exception becomes the error code the framework receives.
    return CaughtError();
  }
}

}  // namespace dbx

// ---- dbExpress 3 entry points ------------------------------------------------------------

namespace {

dbx::TDBXErrorCode HandOut(bool IsFirebird, dbx::TDBXDriverHandle* Driver) noexcept {
  // A null handle pointer is refused. Otherwise the handle is cleared first, so a failure leaves
  // no stale driver in it.
  if (Driver == nullptr) return dbx::DBXErrInvalidLength;
  *Driver = nullptr;
  try {
    *Driver = dbx::ToHandle(&dbx::dbxibc::ProcessDriver(IsFirebird));
    return dbx::DBXErrNone;
  } catch (...) {
    // Any exception, std::bad_alloc included, gives DBXErrException; a later call tries again.
    return dbx::DBXErrException;
  }
}

}  // namespace

extern "C" {

dbx::TDBXErrorCode getSQLDriverInterBase(const char16_t*, const char16_t*,
                                         dbx::TDBXDriverHandle* Driver) noexcept {
  // Both text arguments are ignored; only the handle is written.
  return HandOut(false, Driver);
}

dbx::TDBXErrorCode getSQLDriverFirebird(const char16_t*, const char16_t*, dbx::TDBXDriverHandle* Driver) noexcept {
  return HandOut(true, Driver);
}

}  // extern "C"
