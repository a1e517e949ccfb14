/* CRAccess: the database-neutral connection, transaction, command and
 * record set, and the property protocol they share.
 *
 * Sections, in dependency order (each grows with the classes a server layer
 * builds on):
 *   1. shared declarations: isolation levels, class references (factories),
 *      the module's messages and helpers of the property protocol;
 *   2. TCRTransaction: a transaction over a list of connections;
 *   3. TCRCommand, TCRRecordSet: the abstract bases the connection's
 *      internal command and record set cache works with;
 *   4. TCRConnection: login values, options, the internal transaction, the
 *      cache, the property protocol and the reconnect loop.
 *
 * Property protocol: `SetProp(id, value)` / `GetProp(id, value)` answer True
 * for every id the class handles; a class handles its own ids first and
 * passes every other id to its base; an id no class handles fails an
 * assertion whose message is the id in decimal, raised from this module.
 * The ids are in core/CRProps.h. */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRProps.h"
#include "core/CRSecret.h"
#include "core/CRVio.h"
#include "core/Exceptions.h"
#include "core/Variant.h"

namespace dbx {

class TCRCommand;
class TCRConnection;
class TCRConnector;
class TCRRecordSet;
class TCRTransaction;
class TSQLInfo;

// ==== 1. Shared declarations ==============================================

enum TCRIsolationLevel : int32_t {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom
};

// Class references. Each is a small table of the class-level operations of
// one concrete class; `Create` makes a new, fully constructed object that
// the caller owns.
struct TCRTransactionClass {
  std::unique_ptr<TCRTransaction> (*Create)() = nullptr;
};
struct TCRCommandClass {
  std::unique_ptr<TCRCommand> (*Create)() = nullptr;
  // The SQL information of commands of this class (shared by the
  // connection with its commands).
  std::shared_ptr<TSQLInfo> (*CreateSQLInfo)() = nullptr;
};
struct TCRRecordSetClass {
  std::unique_ptr<TCRRecordSet> (*Create)() = nullptr;
};

// Error handler of a transaction: may clear Fail to swallow the error.
using TCRErrorProc = std::function<void(const Exception& E, bool& Fail)>;

namespace CRAccess {

// The module's messages.
inline constexpr std::u16string_view SInTransaction = u"Can't perform operation on active transaction";
inline constexpr std::u16string_view SNotInTransaction = u"Can't perform operation on inactive transaction";
inline constexpr std::u16string_view SOperationNotSupported = u"Operation is not supported by the database";
inline constexpr std::u16string_view SMustBeOverrided = u"Must be overrided";

// Fails the assertion of the property protocol for an id no class
// handles: EAssertionFailed whose text is the id in decimal.
[[noreturn]] void UnknownProp(int Prop);

// Property values: a Boolean by the variant's Boolean conversion, an
// integer and a text by the variant's conversions; each raises the
// variant's conversion error when the value does not convert.
bool PropBool(const Variant& Value);
int32_t PropInt(const Variant& Value);
std::u16string PropText(const Variant& Value);

// The value as an isolation level. Raises Exception when it is not one of
// the enumeration's values (never stores an out-of-range level).
TCRIsolationLevel ToIsolationLevel(const Variant& Value);

}  // namespace CRAccess

// ==== 2. Transaction ======================================================

/* TCRTransaction: the database-neutral transaction over a list of
 * connections (not owned). Keeps the isolation level and the read-only
 * flag, answers property ids 22 and 23, and declares the operations a
 * server-specific transaction implements.
 *
 * States: inactive --StartTransaction--> active --Commit/Rollback-->
 * inactive. The base keeps the state in FActive; a server transaction may
 * answer `GetInTransaction` from its handle instead. */
class TCRTransaction {
 public:
  TCRTransaction();
  TCRTransaction(const TCRTransaction&) = delete;
  TCRTransaction& operator=(const TCRTransaction&) = delete;
  virtual ~TCRTransaction();

  // Appends Connection and answers True unless it is listed already.
  // Raises Exception for a null connection.
  virtual bool AddConnection(TCRConnection* Connection);
  // Removes Connection and answers True when it was listed.
  virtual bool RemoveConnection(TCRConnection* Connection);

  // Ids 22 (isolation level; an out-of-range value raises) and 23
  // (read-only); any other id fails the protocol's assertion.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  virtual bool GetInTransaction();
  // Base: `GetInTransaction`; the argument is not used.
  virtual bool DetectInTransaction(bool CanActivate);
  // Takes over Source's active state; an adopted active transaction is not
  // native. Raises Exception for a null source.
  virtual void AssignConnect(TCRTransaction* Source);

  // Base: fail the assertion "Must be overrided".
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  // Base: 0.
  virtual int64_t GetMultiTransactionID();
  // Base: raise Exception "Operation is not supported by the database".
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::u16string& Name);
  virtual void ReleaseSavepoint(const std::u16string& Name);
  virtual void RollbackToSavepoint(const std::u16string& Name);
  // Base: marks the transaction inactive.
  virtual void Reset();
  virtual bool CanRestoreAfterFailover();

  // Raise Exception "Can't perform operation on active transaction" /
  // "... inactive transaction" when the state does not fit.
  void CheckInactive();
  void CheckActive();

  // The transaction's own re-entrant lock (batch execution).
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

  const std::vector<TCRConnection*>& Connections() const noexcept { return FConnections; }
  TCRIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool NativeTransaction() const noexcept { return FNativeTransaction; }
  void* Component() const noexcept { return FComponent; }
  void SetComponent(void* Value) noexcept { FComponent = Value; }
  const TCRErrorProc& OnError() const noexcept { return FOnError; }
  void SetOnError(TCRErrorProc Value) { FOnError = std::move(Value); }

 protected:
  std::recursive_mutex FLock;
  bool FActive = false;
  void* FComponent = nullptr;  // owner object, opaque here
  TCRErrorProc FOnError;
  std::vector<TCRConnection*> FConnections;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;
};

// ==== 3. Command and record set (the parts the connection's cache uses) ===

/* TCRCommand: one statement on one connection. The connection's internal
 * command cache makes commands through a class reference, gives them the
 * connection and its component, sets their text and executes them. */
class TCRCommand {
 public:
  TCRCommand() = default;
  TCRCommand(const TCRCommand&) = delete;
  TCRCommand& operator=(const TCRCommand&) = delete;
  virtual ~TCRCommand();

  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }
  TCRConnection* GetConnection() const noexcept { return FConnection; }
  void* Component() const noexcept { return FComponent; }
  void SetComponent(void* Value) noexcept { FComponent = Value; }

  virtual void SetSQL(const std::u16string& Value) = 0;
  virtual void Execute() = 0;

 protected:
  void* FComponent = nullptr;  // sender of the command's errors, opaque here
  TCRConnection* FConnection = nullptr;
};

/* TCRRecordSet: the rows of one query on one connection. The connection's
 * internal record set cache makes record sets through a class reference,
 * sets their fetch properties, text, opens and closes them and reads their
 * record count. */
class TCRRecordSet {
 public:
  TCRRecordSet() = default;
  TCRRecordSet(const TCRRecordSet&) = delete;
  TCRRecordSet& operator=(const TCRRecordSet&) = delete;
  virtual ~TCRRecordSet();

  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }
  TCRConnection* GetConnection() const noexcept { return FConnection; }

  virtual void SetSQL(const std::u16string& Value) = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual int32_t GetRecordCount() = 0;
  virtual bool SetProp(int Prop, const Variant& Value) = 0;
  virtual bool GetProp(int Prop, Variant& Value) = 0;

 protected:
  TCRConnection* FConnection = nullptr;
};

// ==== 4. Connection =======================================================

// Tears a connection down (`Destroy`, errors ignored) and deletes it.
struct TCRConnectionDeleter {
  void operator()(TCRConnection* Connection) const noexcept;
};
template <class T>
using TCRConnectionPtr = std::unique_ptr<T, TCRConnectionDeleter>;

/* TCRConnection: the database-neutral connection.
 *
 * Lifecycle: `New<T>(...)` constructs and runs `Create` (which makes the
 * internal transaction through the derived class's factory); the deleter of
 * the returned pointer runs `Destroy` (disconnect, then free the cached
 * command and record set, then the internal transaction) before deleting.
 * Whoever constructs a connection otherwise must call `Create` before use
 * and `Destroy` before deletion. The connection is created unconnected;
 * `Connect` (derived) attaches, `Disconnect` (derived) detaches.
 *
 * The password is kept as long as the connection may need to reconnect,
 * overwritten when replaced and when the connection goes, and never put
 * into a message.
 *
 * Concurrency: the internal command and record set cache is locked, so
 * threads sharing one connection each get their own object; the SQL
 * information is made once under the same lock; nothing else is. */
class TCRConnection {
 public:
  // Asked by `DoError`: may clear Fail to swallow the error, and set or
  // clear Reconnect to ask for (another) reconnect attempt.
  using TErrorProc =
      std::function<void(const Exception& E, bool& Fail, bool& Reconnect, int ReconnectAttempt)>;
  using TReconnectProc = std::function<void()>;

  // `DoError` makes at most this many reconnect attempts for one error,
  // whatever the handler asks.
  static constexpr int MaxReconnectAttempts = 10;

  // Constructs a T with args and runs `Create`.
  template <class T, class... Args>
  static TCRConnectionPtr<T> New(Args&&... args) {
    TCRConnectionPtr<T> c(new T(std::forward<Args>(args)...));
    c->Create();
    return c;
  }

  TCRConnection(const TCRConnection&) = delete;
  TCRConnection& operator=(const TCRConnection&) = delete;
  // Frees what `Destroy` did not and wipes the password; calls no virtual
  // operation.
  virtual ~TCRConnection();

  // Second construction phase, run once: makes the internal transaction
  // (through `GetTransactionClass`) and lists this connection in it. An
  // override calls the base first.
  virtual void Create();
  // Teardown before deletion: `Disconnect`, then frees the cached command
  // and record set, the internal transaction and the SQL information, and
  // wipes the password. Every step runs; the first error is re-raised.
  void Destroy();

  // ---- class references and factories
  virtual std::shared_ptr<TSQLInfo> CreateSQLInfo();
  virtual TCRCommandClass GetInternalCommandClass();
  virtual TCRCommandClass GetCommandClass() = 0;
  virtual TCRRecordSetClass GetRecordSetClass() = 0;
  virtual TCRTransactionClass GetTransactionClass() = 0;
  virtual TCRConnector* GetConnector();

  // ---- connecting
  // Base: marks the connection valid.
  virtual void Connect(const std::u16string& ConnectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  virtual void Assign(TCRConnection* Source);
  virtual void AssignConnect(TCRConnection* Source) = 0;
  virtual bool CheckIsValid() = 0;
  virtual bool CanChangeDatabase();
  bool GetConnected() const noexcept { return FConnected; }
  // `Connect("")` when Value, else `Disconnect`.
  void SetConnected(bool Value);

  // ---- login values and settings
  virtual void SetIsolationLevel(TCRIsolationLevel Value);
  virtual void SetUsername(const std::u16string& Value);
  virtual void SetPassword(const std::u16string& Value);
  virtual void SetServer(const std::u16string& Value);
  const std::u16string& GetUsername() const noexcept { return FUsername; }
  const std::u16string& GetPassword() const noexcept { return FPassword.Value(); }
  const std::u16string& GetServer() const noexcept { return FServer; }
  const std::u16string& Database() const noexcept { return FDatabase; }
  virtual std::u16string GetServerVersion() = 0;
  virtual std::u16string GetServerVersionFull() = 0;
  virtual std::u16string GetClientVersion() = 0;

  // ---- property protocol (ids in core/CRProps.h)
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  // ---- error and reconnect loop
  // Asks the error handler about E and reconnects while it asks to, at
  // most `MaxReconnectAttempts` times; never changes Fail itself. Raises
  // only what the handler raises. Does nothing when called from within
  // its own callbacks.
  virtual void DoError(const Exception& E, bool& Fail);

  // ---- internal command and record set cache
  // A command for the caller to own until it hands it back with
  // `ReleaseCommand`: the cached one when reusable, else a new one.
  std::unique_ptr<TCRCommand> GetCommand();
  // Caches Command when the slot is free, else frees it; Command is empty
  // afterwards.
  void ReleaseCommand(std::unique_ptr<TCRCommand>& Command);
  // Runs SQL on a cached command; the command goes back to the cache also
  // when executing raises.
  void ExecuteSQL(const std::u16string& SQL);
  std::unique_ptr<TCRRecordSet> GetRecordSet();
  // Closes RecordSet and caches or frees it as `ReleaseCommand` does. When
  // closing raises, the record set is freed and the error propagates.
  void ReleaseRecordSet(std::unique_ptr<TCRRecordSet>& RecordSet);
  // Opens SQL on a cached record set; null (and the record set back in the
  // cache) when it has no rows. When setting the text or opening raises,
  // the record set is freed and the error propagates.
  std::unique_ptr<TCRRecordSet> OpenRecordSet(const std::u16string& SQL);
  std::unique_ptr<TCRCommand> CreateInternalCommand();
  std::unique_ptr<TCRRecordSet> CreateInternalRecordSet();

  // ---- accessors
  TCRTransaction* GetInternalTransaction();
  // The SQL information, made by `CreateSQLInfo` on first use (once, also
  // when several threads ask at the same time); owned by the connection.
  TSQLInfo* SQLInfo();
  TSSLOptions& SSLOptions() noexcept { return FSSLOptions; }
  bool NativeConnection() const noexcept { return FNativeConnection; }
  bool AutoCommit() const noexcept { return FAutoCommit; }
  bool ConvertEOL() const noexcept { return FConvertEOL; }
  bool IsValid() const noexcept { return FIsValid; }
  void SetIsValid(bool Value) noexcept { FIsValid = Value; }
  bool DisconnectedMode() const noexcept { return FDisconnectedMode; }
  TCRIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }
  // A TSortType value: stCaseSensitive 0, stCaseInsensitive 1, stBinary 2.
  int32_t DefaultSortType() const noexcept { return FDefaultSortType; }
  bool Reconnected() const noexcept { return FReconnected; }
  void* Component() const noexcept { return FComponent; }
  void SetComponent(void* Value) noexcept { FComponent = Value; }

  void SetOnError(TErrorProc Value) { FOnError = std::move(Value); }
  void SetOnReconnectError(TReconnectProc Value) { FOnReconnectError = std::move(Value); }
  void SetOnReconnectSuccess(TReconnectProc Value) { FOnReconnectSuccess = std::move(Value); }
  const TErrorProc& OnError() const noexcept { return FOnError; }

 protected:
  TCRConnection();

  virtual bool CanReuseCommand(TCRCommand& Command);
  virtual void InitCommand(TCRCommand& Command);
  virtual bool CanReuseRecordSet(TCRRecordSet& RecordSet);
  // Base: record-set properties flat buffers False, long strings True,
  // fetch all True, in that order.
  virtual void InitRecordSet(TCRRecordSet& RecordSet);

  TErrorProc FOnError;
  TReconnectProc FOnReconnectError;
  TReconnectProc FOnReconnectSuccess;
  std::shared_ptr<TSQLInfo> FSQLinfo;
  std::recursive_mutex FCommandLock;  // guards FCommand, FRecordSet and the making of FSQLinfo
  std::unique_ptr<TCRTransaction> FInternalTransaction;
  // Declared after the internal transaction so that, whatever path frees
  // them, the cached objects go before the transaction they use.
  std::unique_ptr<TCRCommand> FCommand;
  std::unique_ptr<TCRRecordSet> FRecordSet;
  bool FConnected = false;
  bool FNativeConnection = true;
  std::u16string FUsername;
  TSecretString FPassword;
  std::u16string FServer;
  std::u16string FDatabase;
  bool FAutoCommit = false;
  bool FConvertEOL = false;
  bool FIsValid = true;
  void* FComponent = nullptr;   // handed to internal commands, opaque here
  bool FDisconnectedMode = false;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FInProcessError = false;
  bool FReconnected = false;
  int32_t FDefaultSortType = 0;
  TSSLOptions FSSLOptions;

 private:
  bool SetSSLProp(int Prop, const Variant& Value);
  bool GetSSLProp(int Prop, Variant& Value);
  void TryReconnect(int ReconnectAttempt);
  void FreeCache() noexcept;
};

}  // namespace dbx
