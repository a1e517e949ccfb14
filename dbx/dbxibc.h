/* dbxibc: the InterBase/Firebird driver objects and the two dbExpress 3
 * entry points (declared in the public header dbx/dbexpyeb40.h).
 *
 *   TIBCSQLDriver        the driver of one server kind. Each kind has one
 *                        process-wide object, made on first request (once,
 *                        also under concurrent requests) and kept until the
 *                        library is unloaded.
 *   TIBCSQLConnection    the connection over a core TGDSConnection: turns
 *                        driver options into core properties or keeps them
 *                        for later, connects with the whole "Database" text
 *                        (the client library reads any server prefix),
 *                        maps the server's login refusal to
 *                        DBXErrInvalidUserOrPassword, decides
 *                        whether a lost connection may be re-established,
 *                        and answers the framework's transactions.
 *   TIBCSQLTransaction   one framework transaction (or the connection's
 *                        default one) over a core TGDSTransaction; counts
 *                        the cursors that still read through it.
 *   TIBCSQLCursorLink    what a connection and its transactions need of an
 *                        InterBase cursor (implemented by the cursor class).
 *
 * Ownership: a connection owns its default transaction, the transactions
 * the framework began (in start order) and those that were finished while
 * cursors still held them ("doomed"; each goes when its last cursor lets
 * go). A connection's transaction lists and its transactions' state are
 * read and changed only under the connection's lock (see TCRSQLConnection):
 * starting, ending and releasing a transaction and unbinding cursors take
 * it themselves. The connection is otherwise used by one thread at a time. */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbx/DBXTypes.h"
#include "dbx/dbexp.h"
#include "dbx/dbexpyeb40.h"
#include "dbx/dbexpConnection.h"

namespace dbx {

class TGDSConnection;
class TGDSTransaction;
class TIBCSQLConnection;
class TIBCSQLTransaction;

// ---- Driver ------------------------------------------------------------------

class TIBCSQLDriver : public TCRSQLDriver {
 public:
  explicit TIBCSQLDriver(bool IsFirebird) : FIsFirebird(IsFirebird) {}

  // A new TIBCSQLConnection with this driver's framework version.
  std::unique_ptr<TCRSQLConnection> getSQLConnection() override;
  bool IsFirebird() const noexcept { return FIsFirebird; }

 private:
  bool FIsFirebird;
};

namespace dbxibc {

// The process-wide driver of the kind, made (permanent) on first request.
// Raises std::bad_alloc when it cannot be made; a later request tries again.
TIBCSQLDriver& ProcessDriver(bool IsFirebird);

// The error number of the server's login refusal.
inline constexpr std::int32_t LoginRejected = 335544472;

// The longest lock time-out in seconds the server takes in a transaction's
// parameters; "LockTimeout" refuses a longer one when it is set.
inline constexpr std::int32_t MaxLockTimeout = 32767;

// The transaction parameter lines of a "Custom String": the parts between
// ';' (and after the last), blanks around them trimmed, empty ones passed
// over. The lines are checked when a transaction starts with them.
std::vector<std::u16string> CustomTransactionLines(std::u16string_view Text);

}  // namespace dbxibc

// ---- Cursors as transactions see them ------------------------------------------

class TIBCSQLCursorLink {
 public:
  // The transaction the cursor's statements run in; null when unbound.
  virtual TIBCSQLTransaction* BoundTransaction() const noexcept = 0;
  // A cursor statement whose record set is active (it holds its
  // transaction until closed).
  virtual bool IsOpenResultSet() const noexcept = 0;
  // Unprepares a prepared record set, then unbinds the cursor from its
  // transaction; its next statement picks one again. The cursor is unbound
  // also when unpreparing raises (the transaction may be freed next).
  virtual void UnbindTransaction() = 0;

 protected:
  ~TIBCSQLCursorLink() = default;
};

// ---- Transaction ----------------------------------------------------------------

enum class TTransactionAction : std::uint8_t { taNone, taCommit, taRollback };

/* One framework transaction over its own core TGDSTransaction, on the core
 * connection of its TIBCSQLConnection.
 *
 * States: idle --StartTransaction--> active --Commit, Rollback--> idle; the
 * retaining forms (taken while cursors hold it, or while the framework
 * started it and a statement commits) keep it active. Destroying an active
 * transaction repeats its last finishing action (commit after a commit,
 * else rollback), errors ignored. */
class TIBCSQLTransaction : public TTracedObject {
 public:
  // The connection's default transaction: read committed, no wait.
  explicit TIBCSQLTransaction(TIBCSQLConnection& Connection);
  // A framework transaction: the descriptor and the lock settings in force
  // when it was begun.
  TIBCSQLTransaction(TIBCSQLConnection& Connection, const TTransactionDesc& Desc, bool WaitOnLocks,
                     std::int32_t LockTimeout);
  ~TIBCSQLTransaction();
  TIBCSQLTransaction(const TIBCSQLTransaction&) = delete;
  TIBCSQLTransaction& operator=(const TIBCSQLTransaction&) = delete;

  bool GetInTransaction() const;
  // Builds the parameter lines from the isolation level and the lock
  // settings and starts the core transaction; nothing when active. Raises
  // for a dirty-read request and for the server's refusal (then idle).
  void StartTransaction(bool Explicit);
  // Commits (retaining while cursors hold it or while explicitly started
  // and not ended by the framework), then unbinds the connection's idle
  // cursors from it. When the server refuses, it stays active, still
  // explicitly started if it was, and FLastAction is unchanged.
  void Commit(bool Explicit);
  void Rollback(bool Explicit);
  // The automatic commit of an implicitly started transaction's work (a
  // statement's on the default transaction, a last release's): Commit
  // (false). When the server refuses, the work is rolled back (Rollback
  // (false)) so that nothing of it stays pending, and the commit's error
  // is raised; a rollback that fails too (a lost connection) does not
  // replace it.
  void CommitAutomatically();
  // Repeats the last finishing action when active; never throws.
  void Finish() noexcept;

  void HoldTransaction() noexcept { ++FActiveCursors; }
  // One cursor less; the last release commits an implicitly started
  // transaction (CommitAutomatically). A doomed transaction is destroyed
  // by its connection after its last release: the caller must not touch it
  // afterwards.
  void ReleaseTransaction();

  TIBCSQLConnection& Connection() const noexcept { return *FConnection; }
  TGDSTransaction& GetITransaction() const noexcept { return *FITransaction; }
  const TTransactionDesc& TransactionDesc() const noexcept { return FTransactionDesc; }
  std::uint64_t TransactionID() const noexcept { return FTransactionDesc.TransactionID; }
  TTransIsolationLevel IsolationLevel() const noexcept { return FTransactionDesc.IsolationLevel; }
  void SetIsolationLevel(TTransIsolationLevel Value) noexcept { FTransactionDesc.IsolationLevel = Value; }
  bool WaitOnLocks() const noexcept { return FWaitOnLocks; }
  void SetWaitOnLocks(bool Value) noexcept { FWaitOnLocks = Value; }
  std::int32_t LockTimeout() const noexcept { return FLockTimeout; }
  void SetLockTimeout(std::int32_t Value) noexcept { FLockTimeout = Value; }
  std::int32_t ActiveCursors() const noexcept { return FActiveCursors; }
  bool ExplicitlyStarted() const noexcept { return FExplicitlyStarted; }
  TTransactionAction LastAction() const noexcept { return FLastAction; }
  bool Doomed() const noexcept { return FDoomed; }

  // The parameter lines for the core transaction (in this order): "wait"
  // or "nowait"; "lock_timeout=<n>" when waiting with a time-out above 0;
  // the isolation lines. Raises for a dirty-read request.
  std::vector<std::u16string> ParamLines() const;

 private:
  friend class TIBCSQLConnection;  // dooms it (`Free` while held)
  void Finish(bool Commit, bool Explicit);

  TIBCSQLConnection* FConnection;
  std::unique_ptr<TGDSTransaction> FITransaction;
  std::int32_t FActiveCursors = 0;
  bool FExplicitlyStarted = false;
  TTransactionAction FLastAction = TTransactionAction::taNone;
  bool FDoomed = false;
  TTransactionDesc FTransactionDesc{};
  bool FWaitOnLocks = false;
  std::int32_t FLockTimeout = 0;
};

// ---- Connection --------------------------------------------------------------------

class TIBCSQLConnection : public TCRSQLConnection {
 public:
  // Closes and unregisters its cursors, then ends and frees its
  // transactions, then the base destruction frees the core connection.
  ~TIBCSQLConnection() override;

  // Sets the database and the stored options on the core connection and
  // connects (see TCRSQLConnection::connect); DBXErrInvalidUserOrPassword
  // for a refused login. Connected already: changes nothing and answers
  // DBXErrNone.
  TDBXErrorCode connect(const std::u16string& ServerName, const std::u16string& UserName,
                        const std::u16string& Password) override;
  // Closes the registered cursors and unbinds them, ends and frees the
  // framework transactions, rolls the default transaction back, then
  // detaches. Every step runs; the first failure is answered.
  TDBXErrorCode disconnect() override;
  // Finds the descriptor's transaction or makes one with the lock settings
  // in force now, and starts it. A transaction made here that fails to
  // start is freed again.
  TDBXErrorCode beginTransaction(const TTransactionDesc& Desc) override;
  // "Unable to find transaction" for a descriptor not begun or already
  // finished. On success the transaction leaves the list; on failure it
  // stays for a later rollback. A listed transaction that is no longer
  // active was lost with its attachment: its commit always fails, its
  // rollback succeeds and takes it off the list.
  TDBXErrorCode commit(const TTransactionDesc& Desc) override;
  TDBXErrorCode rollback(const TTransactionDesc& Desc) override;

  // A TIBCSQLCommand whose cursor is registered here, its record set set
  // up with the options in force now (later changes do not reach it).
  std::unique_ptr<TCRSQLCommand> getSQLCommand() override;
  // A TIBCSQLMetaData whose queries run on the default transaction.
  std::unique_ptr<TCRSQLMetaData> getSQLMetaData() override;

  // Looks in its own setter table, then in the base's.
  void SetOption(std::int32_t Option, std::int64_t Value) override;
  // The options this class's own setter acts on, with their handlers.
  static std::span<const TOptionSetter<TIBCSQLConnection>> OptionSetters() noexcept;
  TDBXErrorCode GetOption(std::int32_t Option, void* PropValue, std::int64_t MaxLength,
                          std::int64_t& Length) override;
  // The isolation level of the current transaction.
  TTransIsolationLevel GetIsolation() override;
  // Never with dialect 1.
  bool GetUseQuoteChar() override;

  // A TIBCVistrelClient, which names transactions too.
  std::unique_ptr<TVistrelClient> CreateVistrelClient() override;

  TGDSConnection& GetGDSConnection() const noexcept;
  TIBCSQLTransaction& GetDefaultTransaction() const noexcept { return *FDefaultTransaction; }
  // The last listed framework transaction, else the default one.
  TIBCSQLTransaction& GetCurrentTransaction() const noexcept;
  // The first listed framework transaction, else the default one.
  TIBCSQLTransaction& GetFirstTransaction() const noexcept;
  // The first listed transaction with the descriptor's TransactionID.
  TIBCSQLTransaction* FindTransaction(std::uint64_t TransactionID) const noexcept;
  const std::vector<std::unique_ptr<TIBCSQLTransaction>>& Transactions() const noexcept { return FTransactions; }

  // Options read by commands and cursors.
  std::int32_t SQLDialect() const noexcept { return FSQLDialect; }
  bool WaitOnLocks() const noexcept { return FWaitOnLocks; }
  std::int32_t LockTimeout() const noexcept { return FLockTimeout; }
  bool BooleanDomainFields() const noexcept { return FBooleanDomainFields; }
  bool RequiredFields() const noexcept { return FRequiredFields; }
  bool DeferredBlobRead() const noexcept { return FDeferredBlobRead; }
  bool DeferredArrayRead() const noexcept { return FDeferredArrayRead; }
  bool ForceUsingDefaultPort() const noexcept { return FForceUsingDefaultPort; }
  bool WireCompression() const noexcept { return FWireCompression; }
  // "Custom String": the parameter lines of a transaction begun at the
  // custom level (3) in their place of the level's own, when given.
  const std::vector<std::u16string>& CustomTransactionLines() const noexcept { return FCustomTransactionLines; }

  // ---- for TIBCSQLTransaction

  // Reports a transaction event of Transaction (when tracing is on);
  // EventID carries the start's id to the end.
  void TraceTransaction(bool Start, TTraceEventType EventType, std::u16string_view What,
                        const TIBCSQLTransaction& Transaction, std::uint32_t& EventID) noexcept;
  // Unbinds the registered cursors that are bound to Transaction and are no
  // open result sets. Runs after the server finished the transaction, so a
  // cursor that fails to unprepare does not make that a failure.
  void UnbindCursors(const TIBCSQLTransaction& Transaction) noexcept;
  // Destroys a doomed transaction after its last cursor let go.
  void DisposeDoomed(const TIBCSQLTransaction* Transaction) noexcept;

 protected:
  explicit TIBCSQLConnection(std::int32_t AIdeVer);
  void Init() override;
  TCRConnectionPtr<TCRConnection> CreateConnection() override;
  // Reconnect only with "Reconnect" on, outside the login, for attempts up
  // to the second, for a lost connection, and while no transaction of this
  // connection is active and no disconnect is under way.
  void DoConnectionError(const Exception& E, bool& Fail, bool& Reconnect, int ReconnectAttempt) override;
  // DBXErrInvalidUserOrPassword for the server's login refusal.
  TDBXErrorCode GetError(const Exception& E) noexcept override;

 private:
  friend class TCRSQLConnection;  // New<TIBCSQLConnection>

  // Ends the life of a finished transaction: destroys it at once, or, while
  // cursors still hold it, keeps it doomed until the last of them lets go.
  void FreeTransaction(std::unique_ptr<TIBCSQLTransaction> Transaction);
  bool AnyTransactionActive() const;
  void CloseCursorsForDisconnect();
  void ReleaseTransactions() noexcept;
  TDBXErrorCode FinishTransaction(const TTransactionDesc& Desc, bool Commit);

  std::int32_t FSQLDialect = 3;
  bool FWaitOnLocks = false;
  std::int32_t FLockTimeout = 0;
  bool FBooleanDomainFields = false;
  bool FRequiredFields = true;
  bool FDeferredBlobRead = false;
  bool FDeferredArrayRead = false;
  bool FForceUsingDefaultPort = false;
  bool FWireCompression = false;
  std::vector<std::u16string> FCustomTransactionLines;
  bool FInDisconnect = false;
  std::vector<std::unique_ptr<TIBCSQLTransaction>> FTransactions;
  std::vector<std::unique_ptr<TIBCSQLTransaction>> FDoomedTransactions;
  std::unique_ptr<TIBCSQLTransaction> FDefaultTransaction;
};

}  // namespace dbx
