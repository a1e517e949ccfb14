/* CRAccess: the database-neutral connection, transaction, command and
 * record set, and the property protocol they share.
 *
 * Sections, in dependency order (each grows with the classes a server layer
 * builds on):
 *   1. shared declarations: isolation levels, class references (factories),
 *      the module's messages and helpers of the property protocol;
 *   2. TCRTransaction: a transaction over a list of connections;
 *   3. TCRCommand: the abstract command (its code in CRAccessCommand.cpp);
 *      TCRRecordSet: the database record set over the in-memory record
 *      store, with the block fetch (its code in CRAccessRecordSet.cpp);
 *   4. TCRConnection: login values, options, the internal transaction, the
 *      cache, the property protocol and the reconnect loop.
 *
 * Property protocol: `SetProp(id, value)` / `GetProp(id, value)` answer True
 * for every id the class handles; a class handles its own ids first and
 * passes every other id to its base; an id no class handles fails an
 * assertion whose message is the id in decimal, raised from this module.
 * The ids are in core/CRProps.h. */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRAccessParams.h"
#include "core/CRParser.h"
#include "core/CRProps.h"
#include "core/CRSQLInfo.h"
#include "core/CRSecret.h"
#include "core/CRVio.h"
#include "core/MemDataList.h"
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

// ==== 3. Command and record set ==========================================

class TCRCursor;
class TParser;

enum TCommandType : uint8_t { ctUnknown, ctStatement, ctCursor };

// The statement kind the scanners recognise from a text.
enum TParsedSQLType : uint8_t {
  qtUnparsed,
  qtUnknown,
  qtSelect,
  qtCursor,
  qtInsert,
  qtUpdate,
  qtDelete,
  qtInsertReturning,
  qtUpdateReturning,
  qtExecuteBlock,
  qtCreate,
  qtDrop,
  qtSelectProc,
  qtSelectInto
};

// A server cursor's state; the server command keeps it.
enum TCursorState : uint8_t {
  csInactive,
  csOpen,
  csParsed,
  csPrepared,
  csBound,
  csExecuteFetchAll,
  csExecuting,
  csExecuted,
  csFetching,
  csFetchingAll,
  csFetched
};

// Called after each execute: True for success, False for failure.
using TBoolProc = std::function<void(bool)>;
using TReadParamsProc = std::function<void()>;
// Class references of the command's helpers.
using TSQLInfoClass = std::unique_ptr<TSQLInfo> (*)(TSQLParserClass ParserClass);
using TParamDescClass = std::unique_ptr<TParamDesc> (*)();

namespace CRAccess {
inline constexpr std::u16string_view SNotAllowedBatchSQL =
    u"The SQL statement is not allowable for a bulk operation";
inline constexpr std::u16string_view SInvalidBatchParams = u"Invalid batch parameters count";
// Prefix of the savepoint an array execution sets in an active transaction.
inline constexpr std::u16string_view SBatchSavepointPrefix = u"SAVEPOINT_BU_";
}  // namespace CRAccess

/* TCRCommand: one statement on one connection (not owned). Holds the text
 * as given (`UserSQL`) and as sent (`SQL`: parameter markers replaced by
 * question marks), the parameters and where their markers stood, the
 * statement kind, the batch settings and the command's switches; declares
 * what a server command implements (prepare, execute, cursor state,
 * procedure calls).
 *
 * Lifecycle: `New<T>(...)` constructs and runs the virtual `Create` (a
 * server command puts setup that needs its own overrides there); class
 * references (`TCRCommandClass::Create`) hand out commands made that way.
 * Destruction frees the batch command, the parameters, the marker list and
 * the own SQL information, in that order; it calls no virtual operation.
 *
 * Cursor states belong to the server command: the base only sets
 * csPrepared in `Prepare` and csInactive in `Unprepare`.
 *
 * Array execution (`ExecuteBatch`) runs an inner command of the
 * connection's command class, made on first use and owned by this one,
 * while holding the internal transaction's lock: an inactive transaction
 * is started and committed around it, an active one gets a savepoint
 * first; a failure rolls back (to the savepoint), and the lock is released
 * on every path. Nothing else is locked: a command belongs to one thread
 * at a time. */
class TCRCommand {
 public:
  // Constructs a T with args and runs `Create`.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> c(new T(std::forward<Args>(args)...));
    c->Create();
    return c;
  }

  TCRCommand(const TCRCommand&) = delete;
  TCRCommand& operator=(const TCRCommand&) = delete;
  virtual ~TCRCommand();

  // Second construction phase, run once by `New`; an override calls the
  // base first. The base has everything it needs from its constructor.
  virtual void Create() {}

  // ---- class references
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  virtual TTableInfoClass GetTableInfoClass();
  virtual TSQLInfoClass GetSQLInfoClass();
  // Base: fails the assertion "Must be overrided"; a command class that
  // scans texts names its lexer.
  virtual TSQLParserClass GetParserClass();
  virtual TParamDescClass GetParamDescClass();

  // ---- connection, transaction, cursor
  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }
  TCRConnection* GetConnection() const noexcept { return FConnection; }
  // Base: nothing / null.
  virtual void SetTransaction(TCRTransaction* Value);
  virtual TCRTransaction* GetTransaction();
  virtual TCRCursor* GetCursor();
  // Base: raises Exception "Operation is not supported by the database".
  virtual void SetCursor(TCRCursor* Value);
  virtual TCursorState GetCursorState() = 0;
  virtual void SetCursorState(TCursorState Value) = 0;

  // ---- preparing and executing
  // Base: cursor state csPrepared.
  virtual void Prepare();
  // Base: cursor state csInactive; a prepared batch command is unprepared.
  virtual void Unprepare();
  virtual bool GetPrepared() = 0;
  virtual void Execute() = 0;
  // Base: nothing.
  virtual void Close();
  virtual void BreakExec();

  // ---- text and parameters
  // Resets the statement kind and the batch settings, keeps Value as the
  // given text and sets the sent text: Value itself when parameter
  // scanning is disabled, else what `ParseSQL` makes of it. When the
  // scanner raises, both texts stay as they were.
  virtual void SetSQL(const std::u16string& Value);
  // The parameter scanner (see CRAccessCommand.cpp). Rebuilds the marker
  // list; with scanning on and Params given, Params is made anew from the
  // markers. Answers the text with each marker replaced by "?" (or by
  // RenamePrefix and the name when Params is null). With scanning off, a
  // marker that names no parameter of Params raises Exception.
  virtual std::u16string ParseSQL(const std::u16string& SQL, TParamDescs* Params,
                                  const std::u16string& RenamePrefix);
  // `SQL` := `ParseSQL(UserSQL, Params, "")`.
  void ParseSQL();
  // The statement kind of `SQL` / of Text, stored and answered.
  virtual TParsedSQLType ParseSQLType();
  virtual TParsedSQLType ParseSQLType(const std::u16string& Text);
  // True for insert, update and delete statements (with or without
  // RETURNING); parses the kind first when it is not known yet.
  virtual bool IsValidBatchSQL();
  virtual std::u16string CreateProcCall(const std::u16string& Name, bool NeedDescribe, bool IsQuery) = 0;
  // Base: False.
  virtual bool ForceCreateSPParams();
  // True for the core data-type codes 0 to 32.
  virtual bool IsAllowedArrayType(uint16_t DataType);
  // A new parameter of `GetParamDescClass`, owned by `Params`, its command
  // this one.
  virtual TParamDesc* AddParam();
  // Frees every parameter.
  void ClearParams();
  void AddParamInfo(const std::u16string& Name, int32_t StartPosition, int32_t EndPosition, TParamDesc* Param);

  // ---- array execution
  // Runs the statement for Iters parameter-array items from item Offset
  // (see the class comment). Raises Exception "The SQL statement is not
  // allowable for a bulk operation" for other statements and "Invalid
  // batch parameters count" when Iters or Offset is negative or a
  // parameter holds fewer than Iters + Offset items; the after-execute
  // handler gets True on success, False when the execution failed (also
  // when the rollback failed too; the execution's error is raised).
  virtual void ExecuteBatch(int32_t Iters, int32_t Offset);
  TCRCommand* GetBatchCommand() const noexcept { return FBatchCommand.get(); }
  TCRCommand* GetBatchOwner() const noexcept { return FBatchOwner; }
  // "SAVEPOINT_BU_" and 16 upper-case hex digits of a number no other
  // command of the process has.
  std::u16string GetBatchSavepointName() const;

  // ---- property protocol (ids in core/CRProps.h)
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  // ---- accessors
  // The connection's SQL information when a connection is set, else the
  // command's own, made on first use.
  TSQLInfo* SQLInfo();
  const std::u16string& SQL() const noexcept { return FSQL; }
  const std::u16string& UserSQL() const noexcept { return FUserSQL; }
  TParsedSQLType ParsedSQLType() const noexcept { return FParsedSQLType; }
  TParamDescs& Params() noexcept { return FParams; }
  TDAParamsInfo& ParamsInfo() noexcept { return FParamsInfo; }
  TCommandType CommandType() const noexcept { return FCommandType; }
  void SetCommandType(TCommandType Value) noexcept { FCommandType = Value; }
  void* Component() const noexcept { return FComponent; }
  void SetComponent(void* Value) noexcept { FComponent = Value; }
  const TBoolProc& AfterExecute() const noexcept { return FAfterExecute; }
  void SetAfterExecute(TBoolProc Value) { FAfterExecute = std::move(Value); }
  const TReadParamsProc& ReadParams() const noexcept { return FReadParams; }
  void SetReadParams(TReadParamsProc Value) { FReadParams = std::move(Value); }
  // Any thread may ask while another executes.
  bool Executing() const noexcept { return FExecuting.load(std::memory_order_relaxed); }
  bool AutoCommit() const noexcept { return FAutoCommit; }
  bool TrimFixedChar() const noexcept { return FTrimFixedChar; }
  void SetTrimFixedChar(bool Value) noexcept { FTrimFixedChar = Value; }
  int32_t BatchIters() const noexcept { return FBatchIters; }
  int32_t BatchOffset() const noexcept { return FBatchOffset; }
  int32_t ParamsProcessed() const noexcept { return FParamsProcessed; }

 protected:
  TCRCommand();

  // Called by the scanner after each marker it replaced.
  virtual void AfterParamMarker(WideStringBuilder& SB, TParser& Parser, TParamDesc* Param);
  // Lets a command class refuse a colon followed by Code (PrevCode: the
  // lexeme before the colon) as a marker. Base: False.
  virtual bool IsNotParamMarker(int Code, int PrevCode);
  // Makes the inner command of array execution once.
  virtual void CreateBatchCommand();
  // Base: the sent text.
  virtual std::u16string GetBatchSQL(int32_t Iters, int32_t Offset);
  // Base: True / False.
  virtual bool NeedBatchTransaction();
  virtual bool NeedBatchSavepoint();
  // Sets up the inner command for the items and executes it.
  virtual void InternalExecuteBatch(int32_t Iters, int32_t Offset);

  std::unique_ptr<TSQLInfo> FSQLInfo;
  TCRCommand* FBatchOwner = nullptr;
  std::unique_ptr<TCRCommand> FBatchCommand;
  void* FComponent = nullptr;  // sender of the command's errors, opaque here
  TCRConnection* FConnection = nullptr;
  TCommandType FCommandType = ctUnknown;
  std::u16string FSQL;
  std::u16string FUserSQL;
  TParsedSQLType FParsedSQLType = qtUnparsed;
  TParamDescs FParams;
  TDAParamsInfo FParamsInfo;
  bool FAutoCommit = false;
  TBoolProc FAfterExecute;
  bool FScanParams = true;
  bool FDisableParamScan = false;
  bool FQuoteNames = false;
  bool FTrimFixedChar = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  TReadParamsProc FReadParams;
  int32_t FBatchIters = 1;
  int32_t FBatchOffset = 0;
  int32_t FParamsProcessed = 0;
  std::atomic<bool> FExecuting{false};

 private:
  struct TScan;
  void ParseSQLParam(TScan& Scan);
  void CheckBatchParams(int32_t Iters, int32_t Offset);
  // Distinguishes the batch savepoints of commands; never reused.
  uint64_t FSavepointId;
};

/* TCRRecordSet: the rows of one statement on one connection, kept in the
 * in-memory record store. Owns its command (made by the server class's
 * `CreateCommand`), prepares and executes it, and fetches its rows in
 * blocks of `FFetchRows` items that the server class fills (`FetchBlock`).
 * Everything that talks to a server is a virtual hook of the server class.
 *
 * Lifecycle: `New<T>(...)` constructs and runs the virtual `Create`, which
 * makes the command and the table list; class references
 * (`TCRRecordSetClass::Create`) hand out record sets made that way. The
 * destructor closes (this class's hooks only; a server class closes in its
 * own destructor), frees the fetch buffer, the command and the table list.
 *
 * States: unprepared -Prepare-> prepared (fields described) -Open->
 * active (command executed, first block fetched) -Close-> inactive. The
 * command's cursor state drives fetching: csExecuted after executing,
 * csFetching from the first block, csFetched once the server class saw
 * the end of the data; `Fetch` does nothing while the cursor is
 * csInactive or csFetched.
 *
 * Blocks: a block holds `FFetchRows` items; the rows a fetch delivers are
 * linked at the end of the item list with increasing order numbers, the
 * unused items of a short block go to the store's free list. In
 * unidirectional mode one block is reused for every fetch, so memory stays
 * constant for any number of rows; only that block's rows are in memory.
 * A failed block fetch leaves the list as it was before the block (in
 * unidirectional mode: empty), sets Eof (Bof backward) and propagates
 * unless `ProcessFetchException` absorbs it.
 *
 * Threads: one thread at a time uses a record set, except `BreakFetch`,
 * which any thread may call: the next block fetch then fails with
 * "Query opening was canceled during data fetching". */
class TCRRecordSet : public TMemData {
 public:
  using TBeforeFetchProc = std::function<void(bool& Cancel)>;
  using TNotifyProc = std::function<void()>;

  // Constructs a T with args and runs `Create`.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> r(new T(std::forward<Args>(args)...));
    r->Create();
    return r;
  }

  ~TCRRecordSet() override;

  // Second construction phase, run once by `New`: the command
  // (`CreateCommand`), the table list of the command's table-info class,
  // long strings and flat buffers on. An override calls the base first.
  virtual void Create();

  // ---- the command
  // Makes the command and installs it with `SetCommand`.
  virtual void CreateCommand() = 0;
  // Takes ownership of Value (null frees the current command).
  virtual void SetCommand(std::unique_ptr<TCRCommand> Value);
  TCRCommand* GetCommand() const noexcept { return FCommand.get(); }
  // Passed to the command.
  virtual void SetConnection(TCRConnection* Value);
  virtual void SetTransaction(TCRTransaction* Value);
  virtual void SetSQL(const std::u16string& Value);
  // The command's connection; null without one.
  TCRConnection* GetConnection() const noexcept;

  // ---- preparing, executing, reopening
  // Only when not prepared: the store's prepare, then `InitFields` when
  // `NeedInitFieldsOnPrepare`. On failure the record set is unprepared
  // again and the error propagates.
  void Prepare() override;
  // The store's unprepare; the table list is cleared also on failure.
  void UnPrepare() override;
  bool IsFullReopen() override { return false; }
  // Rewinds the cursor to csPrepared, drops the records, calls OnReopen
  // and opens again (fields kept).
  void Reopen() override;
  // Unprepares.
  virtual void Disconnect();
  // Executes the command once (Iters 1, Offset 0, no parameter arrays) or
  // as an array execution; a pending fetch break is cleared first.
  virtual void ExecCommand(int32_t Iters = 1, int32_t Offset = 0);
  // Executes, describes the fields when needed, fetches the first block
  // (or everything with FetchAll) and reports the outcome to
  // AfterExecFetch; errors propagate after AfterExecFetch (False).
  virtual void ExecFetch(bool DisableInitFields);
  // True when the cursor is csInactive or csFetched.
  virtual bool CanDisconnect();
  // The command type is ctCursor.
  virtual bool RowsReturn();
  // `InitFields`.
  void CheckFieldDescs() { InitFields(); }

  // ---- fetching
  // Fetches one block (see the class comment); answers whether it
  // delivered rows.
  bool Fetch(bool FetchBack = false) override;
  // `Fetch` until it answers False.
  virtual void FetchAll();
  // Makes the next block fetch fail (any thread).
  virtual void BreakFetch();
  virtual void WaitForFetch() {}

  // ---- navigation (see the class comment for unidirectional mode)
  void GetNextRecord(void* RecBuf) override;
  void GetPriorRecord(void* RecBuf) override;
  void DeleteRecord() override;
  void FilterUpdated() override;
  void SortItems() override;
  void InitSortColumn(TSortColumn& SortColumn) override;

  // ---- fields and values
  // Also forgets the identity field (it is one of the fields).
  void ClearFields() override;
  void SetTrimFixedChar(bool Value) override;
  bool NeedConvertEOL() override;
  TFieldDescClass GetFieldDescType() override { return &TCRFieldDesc::Create; }
  void GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, uint16_t& DataType, int32_t& FieldLength,
                         bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NativeBuffer,
                         void*& FieldBuf) override;
  virtual bool IsCaseSensitive() { return true; }

  // ---- updating table and identity field
  // Finds the updating table in the table list (by name, alias, then
  // `FindUpdatingTableIdx`); raises Exception "Wrong UpdatingTable value
  // - table <name> is unknown" when the list has tables and none fits.
  // Without tables a named updating table is added by name only.
  void InitUpdatingTableIdx();
  void ClearCachedFieldDescs();
  // The updating table, or null.
  TCRTableInfo* GetUpdatingTableInfo() const;
  // The first data field flagged auto-increment of the updating table.
  virtual void DetectIdentityField();
  TCRFieldDesc* IdentityField() const noexcept { return FIdentityField; }
  TCRTablesInfo& TablesInfo() const noexcept { return *FTablesInfo; }
  int32_t UpdatingTableInfoIdx() const noexcept { return FUpdatingTableInfoIdx; }
  bool UpdTableIsArtificial() const noexcept { return FUpdTableIsArtificial; }

  // ---- property protocol (ids in core/CRProps.h)
  // prFetchRows accepts 1 to 65,535 and raises Exception otherwise.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  // ---- accessors and events
  int32_t FetchRows() const noexcept { return FFetchRows; }
  bool UniDirectional() const noexcept { return FUniDirectional; }
  bool FetchAllRows() const noexcept { return FFetchAll; }
  bool NoCountData() const noexcept { return FNoCountData; }
  bool LongStrings() const noexcept { return FLongStrings; }
  bool FlatBuffers() const noexcept { return FFlatBuffers; }
  int32_t LastRowsObtained() const noexcept { return FLastRowsObtained; }
  void SetAfterExecFetch(TBoolProc Value) { FAfterExecFetch = std::move(Value); }
  void SetOnBeforeFetch(TBeforeFetchProc Value) { FOnBeforeFetch = std::move(Value); }
  void SetOnAfterFetch(TNotifyProc Value) { FOnAfterFetch = std::move(Value); }
  void SetOnReopen(TNotifyProc Value) { FOnReopen = std::move(Value); }

 protected:
  TCRRecordSet();

  // ---- store hooks
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool DisableInitFields) override;
  void InternalClose() override;
  void InitData() override;

  // ---- hooks of the server class, with the base behaviour
  // -1.
  virtual int32_t FindUpdatingTableIdx(const std::u16string& TableName);
  // The command type is ctCursor.
  virtual bool NeedInitFieldsOnPrepare();
  // Nothing / frees FFetchBuffer and sets FFetchBufferSize 0.
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills the first rows of Block, at most Block->ItemCount (items
  // `BlockItem(Block, i)`, records `ItemRecord`), and answers their number;
  // 0 at the end of the data.
  virtual void FetchBlock(TBlockHeader* Block, bool FetchBack, int32_t& RowsObtained);
  virtual void AfterFetchBlock(TBlockHeader* /*Block*/, bool /*FetchBack*/) {}
  virtual void EndFetch(bool /*FetchBack*/) {}
  // True absorbs the error of a failed block fetch.
  virtual bool ProcessFetchException(const std::exception& /*E*/) { return false; }
  virtual bool CanFetchBlock(bool /*FetchBack*/) { return true; }
  // The block engine: one block, linked into the list.
  virtual bool InternalFetch(bool FetchBack);
  // Clears the top-level complex slots of every item of a new block.
  virtual void InitBlock(TBlockHeader* Block);
  virtual bool IsUniDirectionalFetch() { return false; }
  // Numbers (and, with filters, checks) the new items and counts them.
  virtual void ProcessFetchedBlock(TBlockHeader* Block, int32_t RowsObtained, bool FetchBack);
  // Raises the fetch-break error; asks OnBeforeFetch.
  virtual void DoBeforeFetch(bool& Cancel);
  virtual void DoAfterFetch();
  // There are no fields.
  virtual bool NeedInitFieldsOnFetch();
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual bool ForceInitFieldsOnFetch() { return false; }

  // Item Index of Block.
  TItemHeader* BlockItem(TBlockHeader* Block, int Index) const;
  bool UniDirectionalFetch() { return FUniDirectional || IsUniDirectionalFetch(); }

  std::unique_ptr<TCRCommand> FCommand;
  bool FUniDirectional = false;
  int32_t FFetchRows = 0;
  bool FFetchAll = false;
  bool FLockFetchAll = false;
  bool FNoCountData = false;
  bool FLongStrings = true;
  bool FFlatBuffers = true;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  bool FReadOnly = false;
  bool FFullRefresh = false;
  bool FSetFieldsReadOnly = false;
  int32_t FFieldOrigins = 0;  // kept for its property only
  std::u16string FKeyFields;
  std::u16string FUpdatingTable;
  // The server class's raw fetch buffer (`AllocFetchBuffer`), or null.
  std::unique_ptr<uint8_t[]> FFetchBuffer;
  int32_t FFetchBufferSize = 0;
  TBoolProc FAfterExecFetch;
  TBeforeFetchProc FOnBeforeFetch;
  TNotifyProc FOnAfterFetch;
  TNotifyProc FOnReopen;
  std::atomic<bool> FWaitForFetchBreak{false};
  int32_t FLastRowsObtained = 0;
  std::unique_ptr<TCRTablesInfo> FTablesInfo;
  bool FUpdTableIsArtificial = false;
  int32_t FUpdatingTableInfoIdx = -1;
  TCRFieldDesc* FIdentityField = nullptr;
  bool FExtFieldsInfoInited = false;

 private:
  struct TListMark;
  TBlockHeader* TakeFetchBlock(bool& Reused);
  // The member of a property that is a plain flag, or null for the others.
  bool* FlagProp(int Prop) noexcept;
  void SetUniDirectionalProp(bool Value);
  void SetFetchRowsProp(int32_t Rows);
  void SetUpdatingTableProp(std::u16string Value);
  void LinkBlock(TBlockHeader* Block, int32_t RowsObtained, bool FetchBack, const TListMark& Mark);
  void UndoBlock(TBlockHeader* Block, const TListMark& Mark);
  void FreeBlockComplexFields(TBlockHeader* Block);
  void ReleaseFetchBlock(TBlockHeader* Block);
  void DeleteUniDirectional();

  // The block unidirectional fetches reuse; null until the first one.
  TBlockHeader* FUniBlock = nullptr;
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
  using TErrorProc = std::function<void(const Exception& E, bool& Fail, bool& Reconnect, int ReconnectAttempt)>;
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
  // The server's version texts; may ask the server and raise its error.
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
  void* FComponent = nullptr;  // handed to internal commands, opaque here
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
