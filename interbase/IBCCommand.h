/* IBCCommand: TGDSCommand, one dynamic-SQL statement on one InterBase or
 * Firebird attachment (module IBCClasses), and the SQL information of this
 * layer.
 *
 *   TGDSCommand      owns the statement handle, the status vector of its
 *                    client calls, both XSQLDA descriptors (input
 *                    parameters; output parameters or result columns) and
 *                    the cursor name; borrows its connection and
 *                    transaction.
 *   TIBCSQLInfo      identifiers fold to upper case; RETURNING makes a
 *                    statement kind of its own.
 *   IBCCommand::...  the pure parts: the readers of the statement-type,
 *                    row-count and plan replies of isc_dsql_sql_info (every
 *                    read bounded by the reply, by item code, never at
 *                    fixed offsets), the cursor-name generator and the
 *                    procedure-name rules.
 *
 * States of a command (its cursor state):
 *   csInactive  no statement handle (after construction, Finish,
 *               Unprepare, a failed Prepare);
 *   csPrepared  Prepare allocated and prepared the statement and read its
 *               type;
 *   csExecuting during the execute call of InternalExecute;
 *   csExecuted  after a successful execute; the record set moves a select
 *               on through the fetch states with SetCursorState.
 * Prepare acts only in csInactive: a new text needs Unprepare first.
 * Execute of an unprepared command prepares, executes and frees the
 * statement again (state csInactive afterwards, also on failure).
 *
 * Threads: a command belongs to one thread at a time, except BreakExec,
 * which another thread may call while Execute runs; it reads only state
 * guarded for that and uses a status vector of its own. Execute or
 * ExecuteBatch entered while the command is executing raise "The command
 * is executing"; they never report success without running.
 *
 * Construct with `TCRCommand::New<TGDSCommand>()` or through the
 * connection's command class. This header does not include the client
 * API's header. */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRAccess.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCSQLDA.h"

namespace dbx {

class TGDS;
class TIBCParamDesc;

/* ---- Property ids of the command ----------------------------------------- */

enum TIBCCommandPropId : int {
  prPlan = 1011,               // get: the query plan text
  prQueryRowsAffected = 1012,  // ask the server for row counts after execute
  prParsedSQLType = 1013,      // the statement kind the scanner found
  prStreamedBlobs = 1016,
  prCacheBlobs = 1017,
  prCacheArrays = 1019,
  prRowsInserted = 1026,
  prRowsUpdated = 1027,
  prRowsDeleted = 1028,
};

/* ---- Statement types ------------------------------------------------------ */

// The server's statement types (isc_info_sql_stmt_*), kept in FSQLType.
enum TIBCStmtType : uint16_t {
  stNone = 0,  // not prepared, or a type the server did not report
  stSelect = 1,
  stInsert = 2,
  stUpdate = 3,
  stDelete = 4,
  stDDL = 5,
  stGetSegment = 6,
  stPutSegment = 7,
  stExecProcedure = 8,
  stStartTrans = 9,
  stCommit = 10,
  stRollback = 11,
  stSelectForUpdate = 12,
  stSetGenerator = 13,
  stSavepoint = 14,
};

/* ---- Pure routines -------------------------------------------------------- */

namespace IBCCommand {

// The module's messages.
inline constexpr std::u16string_view SSQLInfoError = u"SQL information exception";
inline constexpr std::u16string_view SCommandExecuting = u"The command is executing";
inline constexpr std::u16string_view SRowCountsLost = u"The rows affected by the last execute could not be read";

// Counts of the row-count reply (isc_info_sql_records).
struct TRowCounts {
  int64_t Selected = 0;
  int64_t Inserted = 0;
  int64_t Updated = 0;
  int64_t Deleted = 0;
};

// The statement type of a reply to isc_info_sql_stmt_type: the reply must
// start with that item (else "SQL information exception"); a value of 2
// or 4 bytes gives the type (its low 16 bits); any other length, or a
// value the reply does not hold whole, gives stNone.
uint16_t ParseStatementType(std::span<const uint8_t> Reply);
// The counts of a reply to isc_info_sql_records, read by item code from
// the clusters inside the item's own length, each bounded by it. Raises
// "SQL information exception" when the reply does not start with the
// item, when a cluster claims more bytes than there are, or when the
// reply was truncated. Unknown items are skipped; absent ones count 0.
TRowCounts ParseRowCounts(std::span<const uint8_t> Reply);
// The plan bytes of a reply to isc_info_sql_get_plan (the counted value
// when the reply starts with the item and holds it whole); empty
// otherwise.
std::string_view ParsePlan(std::span<const uint8_t> Reply);

// The type of one EXECUTE BLOCK parameter declaration for a parameter of
// core type DataType bound to an XSQLVAR of SQLType and SQLSubType:
// texts as VARCHAR(Length) (with CHARACTER SET Charset unless it is
// empty), money, currency and decimals as NUMERIC with a precision of 1 to
// 18 (18 when Precision is not one) and Scale (4 for money and currency
// when Scale is 0), bytes as OCTETS or BLOB. Raises "Unknown data type"
// for a type without a declaration.
std::u16string SQLTypeDecl(uint16_t DataType, int32_t Length, int32_t Precision, int32_t Scale, int16_t SQLType,
                           int16_t SQLSubType, std::u16string_view Charset);

// "A" and the first 30 lower-case hex digits of a new random GUID: 31
// characters, the longest identifier the server takes.
std::string GenerateCursorName();

}  // namespace IBCCommand

/* ---- TIBCSQLInfo ----------------------------------------------------------- */

class TIBCSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  TIdentCase IdentCase() const override { return icUpper; }
  bool DetectReturningSQLType() const override { return true; }
};

/* ---- TGDSCommand ------------------------------------------------------------ */

class TGDSCommand : public TCRCommand {
 public:
  TGDSCommand();
  // Frees the statement when one is allocated (errors ignored).
  ~TGDSCommand() override;

  // Class references of the InterBase layer (the connection's command
  // class hands these out).
  static std::unique_ptr<TCRCommand> CreateInstance();
  static std::shared_ptr<TSQLInfo> CreateSQLInfoInstance();

  TSQLInfoClass GetSQLInfoClass() override;
  TSQLParserClass GetParserClass() override;
  TParamDescClass GetParamDescClass() override;

  // ---- connection, transaction, cursor state
  // Setting another connection or transaction frees an active statement.
  void SetConnection(TCRConnection* Value) override;
  void SetTransaction(TCRTransaction* Value) override;
  TCRTransaction* GetTransaction() override;
  // The transaction Prepare compiles the statement in, in place of the
  // command's own: a compiled statement is not tied to a transaction, and
  // it runs in the command's. Null (the default): the command's own. Not
  // owned: the caller sets it for a prepare and clears it after.
  void SetCompileTransaction(TGDSTransaction* Value) noexcept { FCompileTransaction = Value; }
  TCursorState GetCursorState() override { return FState.load(); }
  void SetCursorState(TCursorState Value) override { FState.store(Value); }

  // ---- preparing and executing
  // Allocates and prepares the statement on the transaction (the compile
  // transaction when one is set; the connection's character sets, when not
  // read yet, are read in it), reads its
  // type, and (with UseDescribeParams) describes the parameters. Nothing
  // when the state is not csInactive. Raises "Connection is not defined",
  // "Can't perform operation on disconnected connection", "Transaction not
  // assigned", "Can't perform operation on inactive transaction", "SQL
  // statement cannot be empty", "Unsupported SQL type" and the server's
  // errors; after any failure no statement is left allocated and the state
  // is csInactive, so a later Prepare starts afresh.
  void Prepare() override;
  // Finish, then csInactive; nothing when inactive.
  void Unprepare() override;
  bool GetPrepared() override { return GetCursorState() >= csPrepared; }
  // Runs the statement with the current parameter values and reads the
  // output parameters back. Raises "The command is executing" when it
  // runs already; a failure keeps the state it had before, and the
  // after-execute handler gets False.
  void Execute() override;
  // Runs the statement for Iters parameter-array items from item Offset
  // (see IBCBatch.cpp).
  void ExecuteBatch(int32_t Iters, int32_t Offset) override;
  void Close() override;
  // Cancels the statement another thread is executing, through the
  // client's cancel entry point. Nothing when nothing executes; "nothing
  // to cancel" from the server is not an error. Its errors read in the set
  // of the statement's connection, as learned when the statement began.
  void BreakExec() override;

  // The execute step without the execute bookkeeping (the batch and the
  // record set call it): prepares when needed, binds, writes blob and
  // array parameters, executes by statement type, takes the row counts.
  // When it prepared the statement itself, the statement is freed again
  // when it ends, also by an exception.
  void InternalExecute();
  // Frees the server statement (drop); state csInactive, FSQLType 0. The
  // handle is given up also when the free call fails (the error is
  // raised); on a detached connection, or one whose client library is
  // gone, no client call is made. Row counts still pending are read first;
  // when that fails the statement is freed all the same and the first
  // error raised.
  void Finish();
  // Raises "Cursor must be opened" when the state is csInactive.
  void CheckActive();
  // Fetches the next row of an executed select into the output
  // descriptor: False at the end.
  bool ExecuteNext();

  // ---- text and parameters
  void SetSQL(const std::u16string& Value) override;
  // The InterBase scanner (see IBCCommand.cpp); RenamePrefix is not used.
  std::u16string ParseSQL(const std::u16string& SQL, TParamDescs* Params,
                          const std::u16string& RenamePrefix) override;
  std::u16string CreateProcCall(const std::u16string& Name, bool NeedDescribe, bool IsQuery) override;
  bool ForceCreateSPParams() override { return !FUseDescribeParams; }

  // ---- parameter binding (IBCCommandBind.cpp)
  // Points the XSQLVARs at the parameter items and gives them the server
  // types; see the unit comment there.
  void BindParams();
  // Describes the parameters from the server (DescribeInput: the inputs
  // too, and the parameter list is made to match).
  void DescribeParams(bool DescribeInput, int32_t InCount);
  // Sets Param from a described XSQLVAR.
  void DescribeParam(const std::u16string& Name, TParamDesc& Param, TSQLVARAccessor& SQLVar);
  // Copies output values back into the parameter items after an execute.
  void ReadOutParams();
  // An 8-bit text this command reads (an item of a parameter, a reader's
  // column) of column set Charset (-1: none named) as UTF-16, decoded
  // (DecodeColumnText) from the code page its bytes are in
  // (ItemTextCodePage).
  std::u16string ColumnText(std::string_view Bytes, int32_t Charset) const;
  // The code page of such a text as the connection stands now
  // (TGDSConnection::ItemTextCodePage); 0, the system's, without a
  // connection.
  uint16_t ItemTextCodePage(int32_t Charset) const;
  // Bytes of a text in CodePage (0: the system's) as UTF-16, as ColumnText
  // reads them; bytes the code page does not hold read as U+FFFD.
  static std::u16string DecodeColumnText(std::string_view Bytes, uint16_t CodePage);
  // The code page of a text of column set Charset where its column's set
  // decides it (a connection of character set NONE without "UseUnicode";
  // NONE and OCTETS: 0, the system's); nothing elsewhere.
  std::optional<uint16_t> ColumnCodePage(int32_t Charset) const;

  // ---- property protocol
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) override;

  // ---- for the record set and the batch
  // Both descriptors, made for the client's layout, with these counts.
  void AllocXSQLDA(int InCount, int OutCount);
  TSQLDA* InXSQLDA() const noexcept { return FInXSQLDA.get(); }
  TSQLDA* OutXSQLDA() const noexcept { return FOutXSQLDA.get(); }
  TISCHandle GetStmtHandle() const noexcept { return FStmtHandle; }
  TISCHandle* StmtHandleCell() noexcept { return &FStmtHandle; }
  TStatusVector& StatusVector() noexcept { return FStatusVector; }
  // Raises the server's error of the command's status vector when
  // Status > 0.
  void Check(intptr_t Status);
  // The reply of isc_dsql_sql_info for Items, ReplySize bytes; raises the
  // server's error.
  std::vector<uint8_t> StatementInfo(std::span<const uint8_t> Items, size_t ReplySize);
  // The same into Reply (zeroed first), for a reply read once per execute.
  void StatementInfoInto(std::span<const uint8_t> Items, std::span<uint8_t> Reply);
  // The query plan; empty unless prepared as a select, update, delete,
  // procedure or select for update.
  std::u16string GetPlan();
  TGDSConnection* GDSConnection() const noexcept;
  TGDSTransaction* GDSTransaction() const noexcept { return FTransaction; }
  // The connection's client library; raises "Connection is not defined".
  TGDS& GDS() const;
  uint16_t GetSQLType() const noexcept { return FSQLType; }
  // 100 for EXECUTE BLOCK, else the statement type.
  uint16_t GetSQLTypeEx() const noexcept;
  const std::string& CursorName() const noexcept { return FCursor; }
  // Rows of the last execute (see ReadPendingRowCounts); 0 when it
  // counted none, failed or is not counted.
  int32_t RowsAffected() {
    ReadPendingRowCounts();
    return FRowsAffected;
  }
  int32_t RowsInserted() {
    ReadPendingRowCounts();
    return FRowsInserted;
  }
  int32_t RowsUpdated() {
    ReadPendingRowCounts();
    return FRowsUpdated;
  }
  int32_t RowsDeleted() {
    ReadPendingRowCounts();
    return FRowsDeleted;
  }
  // The counts of an INSERT, UPDATE, DELETE or counted procedure call stay
  // with the statement until they are first wanted: this asks the server
  // for them then (one request), so that an execute nobody asks the count
  // of costs no request. A cursor's counts are read at its execute. The
  // statement gives them up when it executes again (the new counts
  // replace them) or is freed (Finish reads them first). Raises the
  // server's error when the request fails (asked again next time), and
  // "The rows affected by the last execute could not be read" when the
  // statement was freed without them.
  void ReadPendingRowCounts();
  bool CacheBlobs() const noexcept { return FCacheBlobs; }
  bool StreamedBlobs() const noexcept { return FStreamedBlobs; }
  bool CacheArrays() const noexcept { return FCacheArrays; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  bool EnableFMTBCD() const noexcept { return FEnableFMTBCD; }

 protected:
  void CreateBatchCommand() override;

 private:
  class TCancelScope;
  friend class TCancelScope;

  void CheckConnection();
  void CheckTransaction();
  void AllocStatement();
  void PrepareStatement();
  // The transaction a prepare compiles in.
  TGDSTransaction* CompilingIn() const noexcept;
  void ReadStatementType();
  void ReadRowsAffected();
  void ClearRowCounts() noexcept;
  // After an execute: the counts read now (a cursor), left pending with the
  // statement, or none for a statement that has none.
  void TakeRowCounts(bool OpensCursor);
  bool HasRowCounts() noexcept;
  void ExecuteStatement();
  void WriteParamObjects();
  // The connection's IsFBServer; true without an attached connection. May
  // make round trips and raise (see TGDSConnection::IsFBServer).
  bool IsFBConnection();
  std::u16string NormalizeProcName(const std::u16string& Name);
  std::vector<std::u16string> ReadProcParamNames(const std::u16string& Name);
  // Frees the statement without raising (destructor, failed prepare).
  void DropStatementQuietly() noexcept;
  // Marks the command executing (raises when it is already).
  void BeginExecuting();
  void EndExecuting() noexcept;

  // Binding (IBCCommandBind.cpp).
  // One parameter position of an execute: its parameter, its item, and
  // its index among the positions (for the command's per-position cells).
  struct TBindPos {
    TIBCParamDesc* Param;
    int32_t Item;
    int32_t Index;
  };
  // The positions of the parameters, in FBindPositions.
  const std::vector<TBindPos>& EnumerateParams();
  void BindParam(const TBindPos& Pos, TSQLVARAccessor& V);
  // The bind plan: what the last bind of every position left in its
  // XSQLVAR, kept while each parameter keeps its layout (see BindParams).
  // How a planned position is bound again while its layout holds:
  //   Fixed     the XSQLVAR points at the item and its type follows from
  //             the data type alone: nothing is bound again;
  //   Utf8Text  a UTF-16 input that goes as UTF-8 on a connection without
  //             "UseUnicode" (Charset: the connection's set): encoded
  //             straight into its conversion buffer;
  //   Value     a single input whose indicator and XSQLVAR the last bind
  //             set up: only its value is bound again (BindValue);
  //   Full      bound again by BindParam;
  //   Float     a float input as Fixed whose marker's column the first
  //             bind by plan looks up: it becomes Fixed, or FloatToExact
  //             for a column of exact numbers;
  //   FloatToExact  as Fixed once its value is seen to be finite
  //             (RefuseNonFiniteExact).
  enum class TPlanBind : uint8_t { Fixed, Utf8Text, Value, Full, Float, FloatToExact };
  struct TBindPlanItem {
    TBindPos Pos;
    TSQLVARAccessor* Var;
    void* Value;
    int16_t* Indicator;
    uint16_t DataType;
    TPlanBind Bind;
    uint16_t Charset;  // Utf8Text: the connection's character set id
  };
  void MakeBindPlan();
  bool BindByPlan();
  // The planned kind of a position just bound.
  TPlanBind PlanBindOf(const TBindPos& Pos);
  // Binds a Utf8Text position again; false, with nothing the full bind
  // does not redo, when it must take BindParam (a value the XSQLVAR
  // cannot carry, a character the encoder refuses, a changed setting).
  bool BindUtf8TextByPlan(const TBindPlanItem& Item);
  void* BindValue(const TBindPos& Pos, TSQLVARAccessor& V, bool Input, bool IsNull);
  // What the statement's description of its inputs tells of one input
  // marker: whether it stands for integers or exact numbers (SMALLINT,
  // INTEGER, BIGINT and the NUMERIC and DECIMAL kept in them), and the
  // character set of its column (a text's or a text blob's; NONE for a
  // marker of any other type).
  struct TDescribedInput {
    bool Exact;
    int16_t Charset;
  };
  // Input marker Marker (from 0) as described, read the first time it is
  // asked after a prepare (a batch's statement asks its owner's); null for
  // a marker the description does not hold.
  const TDescribedInput* DescribedInput(int32_t Marker);
  bool InputTakesExactNumbers(int32_t Marker);
  // The code page of a text input of marker Marker where its column's set
  // decides it (a connection of character set NONE without "UseUnicode"
  // takes each input in the set its marker names; NONE, OCTETS and markers
  // of no text keep the system code page): nothing elsewhere, and no
  // description is read then.
  std::optional<uint16_t> InputColumnCodePage(int32_t Marker);
  // The code page a UTF-16 input of marker Marker goes to the server in on
  // a connection without "UseUnicode": InputColumnCodePage's, else the
  // connection's (TGDSConnection::TextCodePage).
  uint16_t WideInputCodePage(int32_t Marker);
  // Raises when the float value of the input at Pos (not null) is NaN or
  // infinite and its marker takes exact numbers: the server would store
  // such a value as its type's least number.
  void RefuseNonFiniteExact(const TBindPos& Pos);
  void BindBoolean(const TIBCParamDesc& P, TSQLVARAccessor& V);
  void* BindText(const TBindPos& Pos, TSQLVARAccessor& V, bool Input);
  void* BindDecimal(const TBindPos& Pos, TSQLVARAccessor& V, bool Input);
  void* BindObject(const TBindPos& Pos, TSQLVARAccessor& V);
  void* BindDate(const TBindPos& Pos, TSQLVARAccessor& V, bool Value);
  void* BindBytes(const TBindPos& Pos, TSQLVARAccessor& V);
  void ReadOutParam(const TBindPos& Pos, TSQLVARAccessor& V);
  void ReadOutText(const TBindPos& Pos, TSQLVARAccessor& V);
  // Describes one descriptor (input or output) into its buffer; Grow lets
  // the buffer take every item the server has.
  int32_t DescribeInto(TSQLDA& DA, bool Input, bool Grow);

  // Batch (IBCBatch.cpp).
  std::u16string BuildExecuteBlock(int32_t Count);
  void PrepareForBatch();
  int32_t ItemsPerBlock();
  void ExecuteBlocks(int32_t Iters, int32_t Offset, int32_t PerBlock, int32_t& Rows, int32_t& Elements);
  void ExecuteItems(int32_t Iters, int32_t Offset, int32_t& Rows, int32_t& Elements);

  uint16_t FSQLType = stNone;
  bool FQueryRowsAffected = true;
  bool FCacheBlobs = true;
  bool FStreamedBlobs = false;
  bool FCacheArrays = true;
  bool FUseDescribeParams = false;
  int32_t FRowsInserted = 0, FRowsUpdated = 0, FRowsDeleted = 0, FRowsAffected = 0;
  // Whether the counts above are those of the last execute.
  enum class TCountState : uint8_t {
    Known,    // read, or none to read
    Pending,  // the statement holds them (see ReadPendingRowCounts)
    Lost,     // the statement was freed without them being read
  };
  TCountState FCountState = TCountState::Known;
  std::atomic<TCursorState> FState{csInactive};
  TISCHandle FStmtHandle = 0;
  std::string FCursor;
  TStatusVector FStatusVector{};
  std::unique_ptr<TSQLDA> FInXSQLDA;
  std::unique_ptr<TSQLDA> FOutXSQLDA;
  bool FAllowResetParams = true;
  bool FBatchDescribe = false;
  TGDSTransaction* FTransaction = nullptr;
  TGDSTransaction* FCompileTransaction = nullptr;  // see SetCompileTransaction
  // Unsigned 16-bit parameters go to the server as INTEGER through these
  // 4-byte cells, one per enumerated position.
  std::vector<int32_t> FWideInts;
  // The last execute's positions (see EnumerateParams), and whether any
  // of them is a blob or array for WriteParamObjects to write.
  std::vector<TBindPos> FBindPositions;
  bool FBindsObjects = false;
  // Ready after a successful execute whose positions are all plain bound
  // inputs of a single item; given up by anything that can change a
  // descriptor or the statement (AllocXSQLDA, Prepare, Finish, SetSQL, a
  // failed execute).
  std::vector<TBindPlanItem> FBindPlan;
  const TSQLDA* FBindPlanDA = nullptr;
  bool FBindPlanReady = false;
  // Per input marker of the prepared statement, what its description
  // tells (DescribedInput); read once, forgotten by Prepare.
  std::vector<TDescribedInput> FDescribedInputs;
  bool FInputsDescribed = false;

  // Set while Execute or ExecuteBatch runs (any thread may read it).
  std::atomic<bool> FBusy{false};
  // What BreakExec cancels: the attachment of the statement running now.
  // Idle: none; Armed: FCancelGDS and FCancelDb name it, FCancelCodePage
  // is its connection's text code page for the cancel's errors (written by
  // the executing thread before it arms); Cancelling: a BreakExec is calling
  // the client with them, holding FCancelLock. The executing thread arms
  // and disarms without the lock, and disarming waits out a cancel, so
  // that a cancel never reaches an attachment after its statement has
  // returned.
  enum class TCancelState : uint8_t { Idle, Armed, Cancelling };
  std::atomic<TCancelState> FCancelState{TCancelState::Idle};
  std::mutex FCancelLock;
  TGDS* FCancelGDS = nullptr;
  TISCHandle FCancelDb = 0;
  uint16_t FCancelCodePage = 0;
};

}  // namespace dbx
