/* dbexpConnection: the server-neutral connection object behind the
 * framework's connection handle (`TCRSQLConnection`, module dbexp), the
 * handle record of a framework transaction (`TCRSQLTransaction`) and the
 * link through which a connection drives the cursors registered with it.
 *
 * A connection owns its core connection (`TCRConnection`), made by the
 * derived class's `CreateConnection`, and the transaction handle records it
 * handed out; it never owns its cursors. It keeps the options the framework
 * sets, the message of the last failure one of its operations caught
 * (`KeptErrorMessage`), and the host's trace callback.
 *
 * States: created (unconnected) --connect--> connected --disconnect-->
 * unconnected; `connect` may be repeated after `disconnect`. A `connect`
 * while connected changes nothing (no login value, database or option)
 * and answers 0. A `disconnect` ends every framework transaction and
 * frees their handle records. Every
 * framework-facing operation (connect, disconnect, beginTransaction,
 * commit, rollback, GetOption) catches what it raises, keeps the message
 * and answers a result code: DBXErrNone, DBXErrException, or
 * DBXErrInvalidUserOrPassword for a refused login (server classes decide
 * that in `GetError`). The connection stays usable after a
 * failure; its state is whatever the core connection reached.
 *
 * Threads: a connection serves one thread at a time. A host that breaks
 * this must still not corrupt memory: every operation that reads or
 * changes the cursor, metadata and transaction lists or a transaction's
 * state holds the connection's lock (`Lock`), closing and destroying
 * cursors and commands included; the exports also hold it across each
 * connect, disconnect, transaction call, prepare, execute, fetch step and
 * close. Reading a value of the current row takes no lock.
 *
 * Construction is two-phase: `New<T>` constructs and then runs `Init`,
 * which calls the virtual `CreateConnection`.
 *
 * Secrets: the password is handed straight to the core connection, which
 * keeps it as a wiped-on-release secret; this object keeps no copy and
 * never puts it into a message or trace text.
 *
 * Tracing: with a host callback registered (eConnCallBack) the connection
 * reports its connect, disconnect and transaction operations, and its
 * cursors their prepares and executes, through `TraceEvent` to the trace
 * adapter (dbxTrace), which calls the host back and feeds the SQL monitor.
 * Tracing never fails an operation. */
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRAccess.h"
#include "dbx/DBXTypes.h"
#include "dbx/DriverOptions.h"
#include "dbx/dbexp.h"
#include "dbx/dbxTrace.h"

namespace dbx {

class TCRSQLConnection;
class TCRSQLCommand;
class TCRSQLMetaData;

// ---- Cursors as their connection sees them --------------------------------

// What a connection does with a cursor registered with it (`AddCursor`).
// The cursor class implements it; the connection never owns the cursor.
class TCRSQLCursorLink {
 public:
  // Binds the cursor's record set to `Connection`, first replacing it with
  // one of the core connection's record-set class when it is of another.
  virtual void BindRecordSet(TCRConnection& Connection) = 0;
  // Closes the cursor: its record set is closed and its row buffer
  // released; an open result set lets go of its transaction. Never throws.
  virtual void CloseCursor() noexcept = 0;
  // Detaches the record set from any core connection and forgets the
  // connection and everything borrowed from it, the transaction the cursor
  // is bound to included: a cursor (and its command) may outlive the
  // connection, which frees its transactions right after. Never throws.
  virtual void DetachFromConnection() noexcept = 0;

 protected:
  ~TCRSQLCursorLink() = default;
};

// ---- Transaction handle --------------------------------------------------

// The framework's transaction handle: the connection that began it and the
// descriptor its operations receive. Registered as a live handle of kind
// Transaction for as long as it exists; owned by that connection.
class TCRSQLTransaction {
 public:
  TCRSQLTransaction(TCRSQLConnection& Connection, const TTransactionDesc& Desc)
      : Connection(&Connection), TransactionDesc(Desc) {}
  TCRSQLTransaction(const TCRSQLTransaction&) = delete;
  TCRSQLTransaction& operator=(const TCRSQLTransaction&) = delete;

 private:
  THandleRegistration FRegistration{this, THandleKind::Transaction};  // first: outlives the rest

 public:
  TCRSQLConnection* const Connection;
  TTransactionDesc TransactionDesc;
};

// ---- Trace ------------------------------------------------------------------

// Calls the host's trace callback with its handle, a category and the
// message (made by DBXDriver_CreateConnection; never throws).
using TDBXCallbackTrampoline = void (*)(TDBXTraceCallback HostFunc, std::u16string_view Message,
                                        std::int64_t Category, void* CallbackHandle) noexcept;

// ---- TCRSQLConnection ----------------------------------------------------------

class TCRSQLConnection : public TCRSQLObject, public TTracedObject {
 public:
  // Constructs a T with the framework version and runs `Init`.
  template <class T>
  static std::unique_ptr<T> New(std::int32_t AIdeVer) {
    std::unique_ptr<T> connection(new T(AIdeVer));
    connection->Init();
    return connection;
  }

  // Unregisters (closes and detaches) every cursor still registered, frees
  // the transaction handles and then the core connection.
  ~TCRSQLConnection() override;

  // ---- framework-facing operations (each answers a result code)

  // Hands user, password and server to the core connection and connects it.
  // Already connected: nothing is changed and the answer is DBXErrNone.
  virtual TDBXErrorCode connect(const std::u16string& ServerName, const std::u16string& UserName,
                                const std::u16string& Password);
  // Detaches the core connection and frees every transaction handle record
  // (their transactions end with the attachment; the handles then answer
  // DBXErrInvalidHandle), also when detaching fails.
  virtual TDBXErrorCode disconnect();
  // Starts the core connection's internal transaction; the base ignores the
  // descriptor's isolation level.
  virtual TDBXErrorCode beginTransaction(const TTransactionDesc& Desc);
  virtual TDBXErrorCode commit(const TTransactionDesc& Desc);
  virtual TDBXErrorCode rollback(const TTransactionDesc& Desc);

  // Applies one driver option (ids of the option table and the framework's
  // connection options) through the handler a class's setter table has for
  // it; a derived class looks in its own table first. A string option's
  // value carries the address of a NUL-terminated text, which is copied
  // before this returns. An option the table marks ignored changes nothing.
  // Raises for a value the option cannot take (nothing is stored for that
  // option then) and for an id that no handler takes and no row marks
  // ignored.
  virtual void SetOption(std::int32_t Option, std::int64_t Value);
  // The options this class's own setter acts on, with their handlers.
  static std::span<const TOptionSetter<TCRSQLConnection>> OptionSetters() noexcept;
  // Answers an option into the caller's buffer of MaxLength bytes (0: no
  // limit). A text answer is written whole or, when it and its NUL do not
  // fit, as an empty text; Length is then the whole text's length in bytes.
  // Ids the connection does not answer write nothing. A failure keeps its
  // message and answers its code (DBXErrException).
  virtual TDBXErrorCode GetOption(std::int32_t Option, void* PropValue, std::int64_t MaxLength,
                                  std::int64_t& Length);

  // Makes the process-wide trace adapter when this connection is the first
  // that needs one (dbexp::GetVistrelClient); the base makes the plain one.
  virtual std::unique_ptr<TVistrelClient> CreateVistrelClient();

  // Makes a command of this connection with its cursor registered here;
  // the caller owns it. The base makes none.
  virtual std::unique_ptr<TCRSQLCommand> getSQLCommand();
  // Makes a metadata command of this connection ("Dbx.MetaData"); the
  // caller owns it. The base makes none.
  virtual std::unique_ptr<TCRSQLMetaData> getSQLMetaData();

  // The isolation level statements run in now (the base: read committed).
  virtual TTransIsolationLevel GetIsolation();
  virtual bool SupportsParameterMetaData() { return false; }
  virtual char16_t GetQuoteChar() { return u'"'; }
  virtual bool GetUseQuoteChar() { return FUseQuoteChar; }

  // ---- the connection's lock and state

  // Holds the connection's (re-entrant) lock until the returned lock goes.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(FLock); }
  // The core connection is attached (also one that was lost, until it is
  // disconnected or re-established).
  bool Connected() const noexcept { return FConnection->GetConnected(); }

  // ---- transaction handles

  // A new handle record for Desc, owned by this connection until
  // `FreeTransactionHandle`.
  TCRSQLTransaction* NewTransactionHandle(const TTransactionDesc& Desc);
  // The record behind Handle when this connection made it and has not
  // freed it; null otherwise (Handle is not dereferenced).
  TCRSQLTransaction* FindTransactionHandle(const void* Handle) const noexcept;
  // Destroys a record this connection made; nothing for any other pointer.
  void FreeTransactionHandle(const TCRSQLTransaction* Transaction) noexcept;

  // ---- cursors

  void AddCursor(TCRSQLCursorLink& Cursor);
  // Closes the cursor, detaches it and forgets it; it is not freed.
  void RemoveCursor(TCRSQLCursorLink& Cursor) noexcept;
  // The registered cursors; read it only while holding `Lock`.
  const std::vector<TCRSQLCursorLink*>& Cursors() const noexcept { return FCursors; }

  // ---- metadata commands: each registers itself while it lives; the
  // connection detaches those left when it goes (they then answer errors)

  void AddMetaData(TCRSQLMetaData& MetaData);
  void RemoveMetaData(TCRSQLMetaData& MetaData) noexcept;

  // ---- the handle frame's hooks

  std::u16string_view KeptErrorMessage() const noexcept override { return FErrorMsg; }
  void KeepErrorMessage(std::u16string_view Message) noexcept override;
  // DBXBase_Close: disconnect, result ignored.
  TDBXErrorCode CloseHandle() noexcept override;

  // ---- state read by commands, cursors and the trace

  // Every traced event of this connection and its transactions, commands
  // and cursors goes through here to the trace adapter (dbexp::TraceEvent).
  void TraceEvent(const TTraceEvent& Event, std::uint32_t& EventID) noexcept;

  TCRConnection& GetConnection() const noexcept { return *FConnection; }
  TDBXCallbackTrampoline DBXCallbackFunc() const noexcept { return FDBXCallbackFunc; }
  void SetDBXCallbackFunc(TDBXCallbackTrampoline Value) noexcept { FDBXCallbackFunc = Value; }
  TDBXTraceCallback SQLMonitorEvent() const noexcept { return FSQLMonitorEvent; }
  void* SQLMonitor() const noexcept { return FSQLMonitor; }
  bool FetchAll() const noexcept { return FFetchAll; }
  bool Prepared() const noexcept { return FPrepared; }
  bool EnableLargeint() const noexcept { return FEnableLargeint; }
  const std::u16string& VendorLib() const noexcept { return FVendorLib; }
  const std::u16string& QualifiedName() const noexcept { return FQualifiedName; }
  bool AutoCommit() const noexcept { return FAutoCommit; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool LongStrings() const noexcept { return FLongStrings; }
  bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
  bool TrimVarChar() const noexcept { return FTrimVarChar; }
  bool NullForZeroDelphiDate() const noexcept { return FNullForZeroDelphiDate; }
  bool Reconnect() const noexcept { return FReconnect; }
  bool InConnectError() const noexcept { return FInConnectError; }
  // How often the core connection was re-established after a loss; a
  // statement compares it before and after it ran.
  std::uint64_t ReconnectCount() const noexcept { return FReconnectCount; }

 protected:
  explicit TCRSQLConnection(std::int32_t AIdeVer);
  // Second construction phase: makes the core connection. An override
  // calls the base first.
  virtual void Init();

  // Makes the core connection; never null.
  virtual TCRConnectionPtr<TCRConnection> CreateConnection() = 0;
  // The core connection's error handler (installed by CreateConnection of
  // a derived class); the base does nothing.
  virtual void DoConnectionError(const Exception& E, bool& Fail, bool& Reconnect, int ReconnectAttempt);
  // Keeps E's message and answers its code: DBXErrException in the base.
  virtual TDBXErrorCode GetError(const Exception& E) noexcept;

  // The code of the exception being handled (call only inside a catch
  // block): `GetError` for a system exception, DBXErrException with a kept
  // message for anything else.
  TDBXErrorCode CaughtError() noexcept;

  // Reports a start (with the description Make builds) or a successful end
  // of an operation of Object when tracing is on (eConnCallBack set);
  // EventID carries the start's id to the end. Never throws.
  template <class MakeDescription>
  void Trace(bool Start, TTraceEventType EventType, const TTracedObject* Object, std::uint32_t& EventID,
             MakeDescription&& Make) noexcept {
    if (FSQLMonitorEvent == nullptr) return;
    try {
      TTraceEvent event;
      event.Start = Start;
      event.EventType = EventType;
      event.Object = Object;
      if (Start) event.Description = Make();
      TraceEvent(event, EventID);
    } catch (...) {
      // No memory for the description: the event is not traced.
    }
  }
  // "<What>: user "<user>", server "<server>"" with the core connection's
  // current user name and server.
  std::u16string UserServerText(std::u16string_view What) const;

  // Unregisters every cursor (for a destructor that must close cursors
  // before it frees what they use).
  void RemoveAllCursors() noexcept;

  std::u16string FErrorMsg;
  bool FFetchAll = true;
  bool FEnableBCD = true;
  bool FEnableLargeint = false;

 private:
  // commit / rollback of the internal transaction, traced.
  TDBXErrorCode EndInternalTransaction(bool Commit);

  mutable std::recursive_mutex FLock;
  std::vector<TCRSQLCursorLink*> FCursors;
  std::vector<TCRSQLMetaData*> FMetaData;
  TCRConnectionPtr<TCRConnection> FConnection;
  std::vector<std::unique_ptr<TCRSQLTransaction>> FTransactionHandles;
  TDBXCallbackTrampoline FDBXCallbackFunc = nullptr;
  TDBXTraceCallback FSQLMonitorEvent = nullptr;
  void* FSQLMonitor = nullptr;
  bool FPrepared = false;
  bool FUseQuoteChar = false;
  std::u16string FVendorLib;
  std::u16string FQualifiedName;
  bool FAutoCommit = true;
  bool FLongStrings = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  bool FNullForZeroDelphiDate = true;
  bool FReconnect = true;
  bool FInConnectError = false;
  std::uint64_t FReconnectCount = 0;
};

namespace dbexp {

// Writes an option's text answer by the rule of `CopyToBuffer` (whole, or
// an empty text when it does not fit) and sets Length to the whole text's
// length in bytes, also when it did not fit.
void AnswerText(std::u16string_view Text, void* Buffer, std::int64_t MaxLength, std::int64_t& Length) noexcept;

// Keeps Message in Target; an empty text when memory runs out.
void KeepMessage(std::u16string& Target, std::u16string_view Message) noexcept;

// The code of the exception being handled (call only inside a catch
// block): GetError(E) for a system exception; DBXErrException with the
// message kept on Object (KeepCaughtMessage) for anything else.
template <class GetErrorFn>
TDBXErrorCode CaughtErrorCode(TCRSQLObject& Object, GetErrorFn&& GetError) noexcept {
  try {
    throw;
  } catch (const Exception& E) {
    return GetError(E);
  } catch (...) {
    KeepCaughtMessage(Object);
  }
  return DBXErrException;
}

// Encloses each dot-separated part of Name in Quote, doubling every Quote
// inside a part: a.b gives "a"."b", a"b gives "a""b". An empty name stays
// empty.
std::u16string QuoteObjectName(std::u16string_view Name, char16_t Quote);

}  // namespace dbexp
}  // namespace dbx
