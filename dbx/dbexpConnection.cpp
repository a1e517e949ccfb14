/* dbexpConnection: TCRSQLConnection and the module routine QuoteObjectName.
 * See dbexpConnection.h. */
#include "dbx/dbexpConnection.h"

#include <algorithm>
#include <cstring>

#include "core/CRFunctions.h"
#include "core/FormatSettings.h"
#include "dbx/dbexpCommand.h"
#include "dbx/dbexpMetaData.h"

namespace dbx {

namespace {

using CRFunctions::FlagScope;
using dbexp::AnswerText;

// The highest TCP port number; the monitor's port takes 0 (the default) up
// to it and no value that would wrap onto another port.
constexpr std::int32_t kMaxPort = 65535;

// "<What>: user "<user>", server "<server>"".
std::u16string UserServer(std::u16string_view What, std::u16string_view User, std::u16string_view Server) {
  std::u16string text(What);
  text += u": user ";
  text += QuoteForMessage(User, u'"');
  text += u", server ";
  text += QuoteForMessage(Server, u'"');
  return text;
}

// Writes a pointer-sized value into the caller's buffer when it can take
// one (MaxLength 0: no limit).
void WritePointer(const void* Pointer, void* Buffer, std::int64_t MaxLength) noexcept {
  // A null buffer or one shorter than a pointer gets nothing, and Length is never set here. With
  // 8-byte pointers, MaxLength 4 writes nothing, while 0 or 8 writes all 8 bytes.
  if (Buffer == nullptr) return;
  if (MaxLength != 0 && MaxLength < static_cast<std::int64_t>(sizeof Pointer)) return;
  std::memcpy(Buffer, &Pointer, sizeof Pointer);
}

}  // namespace

// ---- Lifecycle ----------------------------------------------------------------

TCRSQLConnection::TCRSQLConnection(std::int32_t AIdeVer) : TCRSQLObject(TCRSQLObjectType::otConnection, AIdeVer) {}

// This is the second construction phase; it may run only once. The callback counts each reconnect
// the core connection reports as successful, in FReconnectCount.
void TCRSQLConnection::Init() {
  DBX_ASSERT(FConnection == nullptr, u"Connection initialised twice");
  FConnection = CreateConnection();
  DBX_ASSERT(FConnection != nullptr, u"No core connection");
  // The lambda captures this, so the destructor clears the callback before it frees the core
  // connection.
  FConnection->SetOnReconnectSuccess([this] { ++FReconnectCount; });
}

// Teardown order: metadata objects are detached first, then every cursor is closed and detached.
// Transaction handles go next, and the core connection is freed last, so cursors still close
// against a live core connection.
TCRSQLConnection::~TCRSQLConnection() {
  for (TCRSQLMetaData* metaData : FMetaData) metaData->DetachFromConnection();
  FMetaData.clear();
  RemoveAllCursors();
  FTransactionHandles.clear();
  // Init never ran or failed before creating the core connection, so there are no callbacks to
  // unhook.
  if (FConnection == nullptr) return;
  // A derived class's error handler must not run once that class is gone.
  FConnection->SetOnError({});
  FConnection->SetOnReconnectSuccess({});
  FConnection.reset();  // disconnects and frees the core connection
}

void TCRSQLConnection::KeepErrorMessage(std::u16string_view Message) noexcept {
  dbexp::KeepMessage(FErrorMsg, Message);
}

// Any failure of the disconnect is kept as the connection's message through CaughtError, yet
// closing the handle always answers DBXErrNone.
TDBXErrorCode TCRSQLConnection::CloseHandle() noexcept {
  (void)disconnect();
  return DBXErrNone;
}

// ---- Errors -------------------------------------------------------------------

TDBXErrorCode TCRSQLConnection::GetError(const Exception& E) noexcept {
  KeepErrorMessage(E.Message());
  return DBXErrException;
}

TDBXErrorCode TCRSQLConnection::CaughtError() noexcept {
  return dbexp::CaughtErrorCode(*this, [this](const Exception& E) { return GetError(E); });
}

// The base does nothing with a connection error; the flags passed in stay as they were.
void TCRSQLConnection::DoConnectionError(const Exception&, bool&, bool&, int) {}

// ---- Connect, disconnect ----------------------------------------------------------

TDBXErrorCode TCRSQLConnection::connect(const std::u16string& ServerName, const std::u16string& UserName,
                                        const std::u16string& Password) {
  // An already connected connection answers at once. Nothing is traced, and the user, password and
  // server are not replaced.
  if (Connected()) return DBXErrNone;
  std::uint32_t eventID = 0;
  try {
    Trace(true, TTraceEventType::etConnect, this, eventID,
          [&] { return UserServer(u"Connect", UserName, ServerName); });
    FConnection->SetUsername(UserName);
    FConnection->SetPassword(Password);
    FConnection->SetServer(ServerName);
    {
      // FInConnectError is scoped to the Connect call alone, so the setters and the closing trace
      // run outside it.
      FlagScope inConnect(FInConnectError);
      // If Connect raises, the closing trace event is never sent; the catch below turns the
      // exception into the answer code.
      FConnection->Connect(u"");
    }
    Trace(false, TTraceEventType::etConnect, this, eventID, [] { return std::u16string(); });
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

TDBXErrorCode TCRSQLConnection::disconnect() {
  {
    // Transaction handles are dropped under the lock before the server is contacted, so they are
    // gone even when the disconnect then fails.
    const std::lock_guard lock(FLock);
    FTransactionHandles.clear();
  }
  std::uint32_t eventID = 0;
  try {
    Trace(true, TTraceEventType::etDisconnect, this, eventID, [&] { return UserServerText(u"Disconnect"); });
    // Nothing checks Connected here: disconnecting an idle connection still traces and calls the
    // core.
    FConnection->Disconnect();
    Trace(false, TTraceEventType::etDisconnect, this, eventID, [] { return std::u16string(); });
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

// ---- Transactions ---------------------------------------------------------------------

TDBXErrorCode TCRSQLConnection::beginTransaction(const TTransactionDesc&) {
  std::uint32_t eventID = 0;
  try {
    Trace(true, TTraceEventType::etBeginTransaction, this, eventID,
          [&] { return UserServerText(u"Begin transaction"); });
    // The transaction starts before autocommit is switched off, so a failed start leaves
    // autocommit as it was. The descriptor is not read.
    FConnection->GetInternalTransaction()->StartTransaction();
    FConnection->SetProp(prAutoCommit, Variant(false));
    Trace(false, TTraceEventType::etBeginTransaction, this, eventID, [] { return std::u16string(); });
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

TDBXErrorCode TCRSQLConnection::commit(const TTransactionDesc&) { return EndInternalTransaction(true); }

TDBXErrorCode TCRSQLConnection::rollback(const TTransactionDesc&) { return EndInternalTransaction(false); }

TDBXErrorCode TCRSQLConnection::EndInternalTransaction(bool Commit) {
  const TTraceEventType event = Commit ? TTraceEventType::etCommit : TTraceEventType::etRollback;
  std::uint32_t eventID = 0;
  try {
    Trace(true, event, this, eventID, [&] { return UserServerText(Commit ? u"Commit" : u"Rollback"); });
    TCRTransaction* transaction = FConnection->GetInternalTransaction();
    if (Commit)
      transaction->Commit();
    else
      transaction->Rollback();
    // Autocommit goes back to the eConnAutoCommit option's value, not to its state before the
    // transaction began. If Commit or Rollback raises, this line is skipped and autocommit stays
    // off.
    FConnection->SetProp(prAutoCommit, Variant(FAutoCommit));
    Trace(false, event, this, eventID, [] { return std::u16string(); });
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

// The base makes no command; a null result means there is no command.
std::unique_ptr<TCRSQLCommand> TCRSQLConnection::getSQLCommand() { return nullptr; }

TTransIsolationLevel TCRSQLConnection::GetIsolation() { return TTransIsolationLevel::xilREADCOMMITTED; }

TCRSQLTransaction* TCRSQLConnection::NewTransactionHandle(const TTransactionDesc& Desc) {
  const std::lock_guard lock(FLock);
  // The connection owns the handle. The pointer handed out stays valid until
  // FreeTransactionHandle, disconnect or destruction.
  FTransactionHandles.push_back(std::make_unique<TCRSQLTransaction>(*this, Desc));
  return FTransactionHandles.back().get();
}

// The host's handle is only compared as an address, never dereferenced, so an unknown or freed
// pointer yields null.
TCRSQLTransaction* TCRSQLConnection::FindTransactionHandle(const void* Handle) const noexcept {
  const std::lock_guard lock(FLock);
  for (const auto& t : FTransactionHandles)
    if (t.get() == Handle) return t.get();
  return nullptr;
}

// Freeing a handle that is unknown or already freed changes nothing.
void TCRSQLConnection::FreeTransactionHandle(const TCRSQLTransaction* Transaction) noexcept {
  const std::lock_guard lock(FLock);
  auto it = std::find_if(FTransactionHandles.begin(), FTransactionHandles.end(),
                         [Transaction](const auto& t) { return t.get() == Transaction; });
  if (it != FTransactionHandles.end()) FTransactionHandles.erase(it);
}

// ---- Options -----------------------------------------------------------------------------

std::span<const TOptionSetter<TCRSQLConnection>> TCRSQLConnection::OptionSetters() noexcept {
  using C = TCRSQLConnection;
  // These setters capture nothing; each receives the connection and the option's value.
  // eConnTrimChar and eDrvTrimFixedChar both set the same flag.
  static constexpr TOptionSetter<C> kSetters[] = {
      {eConnAutoCommit,
       [](C& c, TLongBool v) {
         c.FAutoCommit = v.Value;
         c.FConnection->SetProp(prAutoCommit, Variant(v.Value));
       }},
      {eConnCallBack, [](C& c, std::intptr_t v) { c.FSQLMonitorEvent = reinterpret_cast<TDBXTraceCallback>(v); }},
      {eConnCallBackInfo, [](C& c, std::intptr_t v) { c.FSQLMonitor = reinterpret_cast<void*>(v); }},
      {eConnTrimChar, [](C& c, bool v) { c.FTrimFixedChar = v; }},
      {eConnQualifiedName,
       [](C& c, std::u16string v) {
         // Only one leading dot is dropped: ".s.t" becomes "s.t".
         if (!v.empty() && v.front() == u'.') v.erase(0, 1);
         c.FQualifiedName = std::move(v);
       }},
      {eDrvLongStrings, [](C& c, bool v) { c.FLongStrings = v; }},
      {eDrvEnableBCD, [](C& c, bool v) { c.FEnableBCD = v; }},
      {eDrvTrimFixedChar, [](C& c, bool v) { c.FTrimFixedChar = v; }},
      {eDrvVendorLib, [](C& c, std::u16string v) { c.FVendorLib = std::move(v); }},
      {eDrvReconnect, [](C& c, bool v) { c.FReconnect = v; }},
      {eDrvVistrelHost,
       [](C& c, std::u16string v) {
         // Without a client from GetVistrelClient, the host is silently not applied.
         if (const auto adapter = dbexp::GetVistrelClient(c)) adapter->SetHost(std::move(v));
       }},
      {eDrvVistrelPort,
       [](C& c, std::int32_t v) {
         // The range is checked before the client is looked up, so a bad port raises even when
         // there is no client. For 70000 the message reads "VistrelPort must be between 0 and
         // 65535, not 70000".
         if (v < 0 || v > kMaxPort)
           throw Exception(u"VistrelPort must be between 0 and " + FormatSettings::IntToStr(kMaxPort) + u", not " +
                           FormatSettings::IntToStr(v));
         if (const auto adapter = dbexp::GetVistrelClient(c)) adapter->SetPort(v);
       }},
      {eDrvEnableLargeint, [](C& c, bool v) { c.FEnableLargeint = v; }},
      {eDrvTrimVarChar, [](C& c, bool v) { c.FTrimVarChar = v; }},
      {eDrvNullForZeroDelphiDate, [](C& c, bool v) { c.FNullForZeroDelphiDate = v; }},
      {eDrvUseQuoteChar, [](C& c, bool v) { c.FUseQuoteChar = v; }},
      {eDrvFetchAll, [](C& c, bool v) { c.FFetchAll = v; }},
      {eDrvPrepared, [](C& c, bool v) { c.FPrepared = v; }},
  };
  return kSetters;
}

// Unlike GetOption, this raises instead of answering a code. A known option runs its setter; an
// option whose driver row is marked ohIgnored is accepted silently; anything else raises.
void TCRSQLConnection::SetOption(std::int32_t Option, std::int64_t Value) {
  if (const auto* setter = FindOptionSetter(OptionSetters(), Option)) {
    setter->Apply(*this, Value);
    return;
  }
  const TDriverOptionRow* row = DriverOptions::FindOptionRow(Option);
  if (row != nullptr && row->Handler == TOptionHandler::ohIgnored) return;
  throw Exception(u"Unknown connection option " + FormatSettings::IntToStr(Option));
}

// Options not listed below answer DBXErrNone with nothing written and Length untouched. The two
// pointer options do not set Length either.
TDBXErrorCode TCRSQLConnection::GetOption(std::int32_t Option, void* PropValue, std::int64_t MaxLength,
                                          std::int64_t& Length) {
  try {
    switch (Option) {
      case eConnServerVersion: AnswerText(FConnection->GetServerVersion(), PropValue, MaxLength, Length); break;
      case eConnCallBack:
        WritePointer(reinterpret_cast<const void*>(FSQLMonitorEvent), PropValue, MaxLength);
        break;
      case eConnCallBackInfo: WritePointer(FSQLMonitor, PropValue, MaxLength); break;
      case eConnDatabaseName: {
        Variant database;
        FConnection->GetProp(prDatabase, database);
        AnswerText(CRAccess::PropText(database), PropValue, MaxLength, Length);
        break;
      }
      case eConnObjectName:
      case eConnQuotedObjectName:
        // Both object-name options answer the same text. It is quoted only while GetUseQuoteChar
        // holds.
        AnswerText(GetUseQuoteChar() ? dbexp::QuoteObjectName(FQualifiedName, GetQuoteChar()) : FQualifiedName,
                   PropValue, MaxLength, Length);
        break;
      case eDrvUseQuoteChar:
        AnswerText(GetUseQuoteChar() ? u"True" : u"False", PropValue, MaxLength, Length);
        break;
      default: break;
    }
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

// ---- Cursors ----------------------------------------------------------------------------

void TCRSQLConnection::AddCursor(TCRSQLCursorLink& Cursor) {
  // The entry is pushed before binding and popped if BindRecordSet raises. The list then never
  // keeps a cursor that failed to bind, and the exception still reaches the caller.
  const std::lock_guard lock(FLock);
  FCursors.push_back(&Cursor);
  try {
    Cursor.BindRecordSet(*FConnection);
  } catch (...) {
    FCursors.pop_back();
    throw;
  }
}

void TCRSQLConnection::RemoveCursor(TCRSQLCursorLink& Cursor) noexcept {
  // Closing may end the cursor's transaction, which walks the other cursors.
  const std::lock_guard lock(FLock);
  // A cursor that is not registered is neither closed nor detached.
  auto it = std::find(FCursors.begin(), FCursors.end(), &Cursor);
  if (it == FCursors.end()) return;
  // The cursor is closed while still bound, then cut loose, so that the close can still use the
  // connection.
  Cursor.CloseCursor();
  Cursor.DetachFromConnection();
  // Closing may have unregistered other cursors: look the entry up again.
  it = std::find(FCursors.begin(), FCursors.end(), &Cursor);
  // The close may already have removed this entry, in which case there is nothing left to erase.
  if (it != FCursors.end()) FCursors.erase(it);
}

void TCRSQLConnection::AddMetaData(TCRSQLMetaData& MetaData) {
  const std::lock_guard lock(FLock);
  FMetaData.push_back(&MetaData);
}

void TCRSQLConnection::RemoveMetaData(TCRSQLMetaData& MetaData) noexcept {
  const std::lock_guard lock(FLock);
  auto it = std::find(FMetaData.begin(), FMetaData.end(), &MetaData);
  if (it != FMetaData.end()) FMetaData.erase(it);
}

void TCRSQLConnection::RemoveAllCursors() noexcept {
  const std::lock_guard lock(FLock);
  // If a pass leaves the count unchanged, the front entry is dropped without a second close, so
  // each pass shrinks the list.
  while (!FCursors.empty()) {
    const std::size_t before = FCursors.size();
    RemoveCursor(*FCursors.front());
    if (FCursors.size() == before) FCursors.erase(FCursors.begin());  // never loop on a stuck entry
  }
}

// ---- Trace ------------------------------------------------------------------------------

std::u16string TCRSQLConnection::UserServerText(std::u16string_view What) const {
  // The text shows the username and server the core connection holds now, not the arguments of the
  // last connect.
  return UserServer(What, FConnection->GetUsername(), FConnection->GetServer());
}

void TCRSQLConnection::TraceEvent(const TTraceEvent& Event, std::uint32_t& EventID) noexcept {
  dbexp::TraceEvent(*this, Event, EventID);
}

std::unique_ptr<TVistrelClient> TCRSQLConnection::CreateVistrelClient() {
  return std::make_unique<TVistrelClient>();
}

// ---- Module routines ---------------------------------------------------------------------

namespace dbexp {

void KeepMessage(std::u16string& Target, std::u16string_view Message) noexcept {
  try {
    // assign may raise when memory runs out; the noexcept function must not let that escape.
    Target.assign(Message);
  } catch (...) {
    Target.clear();  // out of memory: an empty message rather than none at all
  }
}

void AnswerText(std::u16string_view Text, void* Buffer, std::int64_t MaxLength, std::int64_t& Length) noexcept {
  CopyToBuffer(Text, Buffer, MaxLength);
  // Length is the whole text's size in bytes (UTF-16 units times 2), whatever CopyToBuffer managed
  // to fit. "abc" answers 6 even when MaxLength is smaller.
  Length = static_cast<std::int64_t>(Text.size() * sizeof(char16_t));
}

// Every dot splits the name, and each part is enclosed in Quote, with a quote inside a part
// doubled. With Quote '"', a.b becomes "a"."b" and x"y becomes "x""y". An empty name yields an
// empty text with no quotes at all.
std::u16string QuoteObjectName(std::u16string_view Name, char16_t Quote) {
  std::u16string quoted;
  if (Name.empty()) return quoted;
  quoted.reserve(Name.size() + 4);
  quoted += Quote;
  for (char16_t c : Name) {
    if (c == u'.') {
      quoted += Quote;
      quoted += u'.';
      quoted += Quote;
    } else {
      quoted += c;
      if (c == Quote) quoted += Quote;
    }
  }
  quoted += Quote;
  return quoted;
}

}  // namespace dbexp
}  // namespace dbx
