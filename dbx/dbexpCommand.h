/* dbexpCommand: the server-neutral command and cursor objects behind the
 * framework's command and reader handles, and the command handle itself.
 *
 *   TMemSQLCursor          a reader over a record store of the core: column
 *                          metadata and the current row's values in the
 *                          framework's types, read by a plan per column
 *                          straight from the record of the store's current
 *                          item (dbexpRowView.h). Owns its record store
 *                          unless given one (`SetData`). Kind otCursor: it
 *                          is the reader handle.
 *   TCRSQLCursor           a reader over a database record set (TCRRecordSet)
 *                          bound to a connection: SQL text, prepare,
 *                          execute with one retry after a restored
 *                          connection. Registered with its connection while
 *                          bound to it.
 *   TCRSQLCommand          one command of a connection: owns its cursor,
 *                          turns the framework's parameter calls into core
 *                          parameters, prepares and executes through the
 *                          cursor, answers rows affected. Not a handle.
 *   TCRSQLCommandWrapper   the command handle (kind otCommand, also the
 *                          parameter row): the command and the parameter
 *                          descriptions the host declared.
 *
 * States of a cursor: closed --Open/execute--> open (rows readable through
 * `next`; a record buffer allocated for records the cursor builds itself)
 * --Close--> closed. A cursor
 * bound to a connection (`SetConnection`) stays registered with it until
 * the command goes or the connection detaches it; after that it answers
 * every operation that needs the server with an error, never touching the
 * connection.
 *
 * Failures: every framework-facing operation (prepare, execute, next,
 * Close, the getters) catches what it raises, keeps the message on the
 * cursor (`KeptErrorMessage`) and answers a result code: DBXErrException
 * for a failure, DBXErrInvalidOrdinal for a column or parameter number
 * outside 1..count, DBXErrNotSupported for a type without a conversion.
 * Column and parameter numbers count from 1.
 *
 * Teardown is two-phase: an owner calls `Teardown` (unregisters from the
 * connection, frees parameter blobs; virtual calls allowed) before
 * destroying a TCRSQLCursor; TCRSQLCommand does that for its cursor. */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRAccess.h"
#include "core/MemDataList.h"
#include "dbx/DBXTypeConv.h"
#include "dbx/DBXTypes.h"
#include "dbx/dbexp.h"
#include "dbx/dbexpConnection.h"
#include "dbx/dbexpRowView.h"

namespace dbx {

class TCRRecordSet;
class TCRSQLCommand;
struct TCRSQLParameter;

// ---- TMemSQLCursor ------------------------------------------------------------------

class TMemSQLCursor : public TCRSQLObject {
 public:
  // A cursor over its own new in-memory record store (fields added with
  // `AddField`).
  static std::unique_ptr<TMemSQLCursor> New(std::int32_t AIdeVer);
  ~TMemSQLCursor() override;

  // ---- record store
  TMemData& RecordSet() const noexcept { return *FRecordSet; }
  // False only while a failed construction is undone.
  bool HasRecordSet() const noexcept { return FRecordSet != nullptr; }
  // Replaces the record store by one the caller keeps alive (not owned);
  // the old one is freed when it was the cursor's own.
  void SetData(TMemData& RecordSet);
  // Opens the record store (a store without automatic field set-up first
  // lays out the fields added) and allocates the record buffer.
  void Open();
  // Closes the record store and releases the record buffer; the failure's
  // code (its message kept) when closing raises.
  virtual TDBXErrorCode Close() noexcept;

  // ---- fields of an in-memory store
  // Appends Field; its number is its position + 1 and its buffer size
  // follows its type.
  void AddField(std::unique_ptr<TFieldDesc> Field);
  void AddField(const std::u16string& Name, std::uint16_t DataType, std::int32_t Length);
  // Record access for a store the cursor fills itself (metadata answers).
  void InitRecord();
  void SetFieldValue(std::int32_t FieldNo, const Variant& Value);
  Variant GetFieldValue(std::int32_t FieldNo);
  void AppendRecord();
  void FirstRecord();

  // ---- errors
  // Keeps E's message; DBXErrException.
  TDBXErrorCode GetError(const Exception& E) noexcept;
  // The code of the exception being handled (call only in a catch block).
  TDBXErrorCode CaughtError() noexcept;
  std::u16string_view KeptErrorMessage() const noexcept override { return FErrorMsg; }
  void KeepErrorMessage(std::u16string_view Message) noexcept override;
  // How many messages were kept so far: a caller tells by it whether an
  // operation kept a message of its own.
  std::uint32_t KeptMessageCount() const noexcept { return FKeptMessages; }
  // DBXBase_Close on the reader: closes it (its command still owns it) and
  // answers the close's code.
  TDBXErrorCode CloseHandle() noexcept override { return Close(); }

  // ---- types (DBXTypeConv with this cursor's settings)
  virtual std::uint16_t ToDataType(std::int32_t Type, std::int32_t SubType);
  virtual std::int32_t FromDataType(const TFieldDesc& Field, std::int32_t& SubType);
  virtual std::int32_t FromDataType(std::uint16_t DataType, std::int32_t& SubType, std::int32_t Length,
                                    std::int32_t Scale);
  virtual std::uint32_t GetColLength(const TFieldDesc& Field);
  virtual std::int16_t GetColPrecision(const TFieldDesc& Field);
  virtual std::int16_t GetColScale(const TFieldDesc& Field);
  TTypeConvSettings ConvSettings() const noexcept { return {IdeVer(), FEnableLargeint}; }
  bool EnableBCD() const noexcept { return FEnableBCD; }
  void SetEnableBCD(bool Value) noexcept { FEnableBCD = Value; }
  bool EnableLargeint() const noexcept { return FEnableLargeint; }
  void SetEnableLargeint(bool Value) noexcept {
    FEnableLargeint = Value;
    FPlanGeneration = 0;  // the columns' types follow it
  }

  // ---- options
  virtual TDBXErrorCode SetOption(std::int32_t Option, std::int64_t Value);
  // eCurObjectTypeName: Value is an ObjTypeDesc30 record (16-bit field
  // number, then the name); the name of an object or array field's type is
  // written there, at most MaxLength bytes with its NUL (0: no limit).
  virtual TDBXErrorCode GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength, std::int64_t& Length);

  // ---- column metadata (column numbers from 1)
  std::int32_t getColumnCount() const noexcept;
  // The field, or null for a number outside 1..count.
  TFieldDesc* Column(std::int64_t ColumnNumber) const noexcept;
  // The name the framework sees: the field's, or its actual name below an
  // array field.
  std::u16string_view getColumnName(const TFieldDesc& Field) const noexcept;
  virtual std::int32_t getColumnType(const TFieldDesc& Field, std::int32_t& SubType);
  virtual std::uint32_t getColumnLength(const TFieldDesc& Field);
  std::int16_t getColumnPrecision(const TFieldDesc& Field) { return GetColPrecision(Field); }
  std::int16_t getColumnScale(const TFieldDesc& Field) { return GetColScale(Field); }
  virtual bool isNullable(const TFieldDesc& Field);
  bool isAutoIncrement(const TFieldDesc&) const noexcept { return false; }
  bool isReadOnly(const TFieldDesc&) const noexcept { return false; }
  bool isSearchable(const TFieldDesc&) const noexcept { return true; }

  // ---- rows and values
  // The next record: DBXErrNone, DBXErrEOF past the last one, or the
  // failure's code. No record is copied: the current row is the store's
  // current item (see CurrentRecord).
  TDBXErrorCode next() noexcept;
  // The record of the current row: the record of the store's current item
  // while the cursor stands on it (after `next` found a row); null before
  // the first row, past the last, after a failed `next`, and once the
  // cursor or its store closed. The store moves or drops its current item
  // whenever it refills, reuses or frees the block that holds it, so the
  // record answered is always one of a live item.
  std::uint8_t* CurrentRecord() const noexcept {
    if (!FOnRecord) return nullptr;
    TItemHeader* item = FRecordSet->GetCurrentItem();
    return item != nullptr ? static_cast<std::uint8_t*>(TMemData::ItemRecord(item)) : nullptr;
  }
  // There is a current record to read.
  bool HasRecord() const noexcept { return CurrentRecord() != nullptr; }
  // `next` when the next row is already in the store's memory: moves to it
  // and answers true, touching nothing but this cursor's store (no client
  // call, so no connection lock is needed); false, with nothing changed,
  // when `next` has to make the move.
  bool NextInMemory() noexcept { return FOnRecord && FRecordSet->Active() && FRecordSet->StepToNextInMemory(); }

  // ---- the read path (dbexpRowView.h)
  // The plan of column Ordinal (counted from 0) for the store's current
  // layout, made for every column when first asked after the layout or the
  // cursor's settings changed; null for no such column. Raises what
  // reporting the column's type raises.
  const TColumnPlan* ColumnPlan(std::int64_t Ordinal) {
    const TColumnPlan* plan = PlanMade(Ordinal);
    return plan != nullptr ? plan : PlanColumnAt(Ordinal);
  }
  // The plan of column Ordinal when it is made for the store's current
  // layout; null otherwise (ColumnPlan then makes it, or refuses the
  // ordinal).
  const TColumnPlan* PlanMade(std::int64_t Ordinal) const noexcept {
    if (FPlanGeneration != FRecordSet->LayoutGeneration() || static_cast<std::uint64_t>(Ordinal) >= FPlanColumns)
      return nullptr;
    const TColumnPlan& plan = FPlan[static_cast<std::size_t>(Ordinal)];
    return plan.Field() != nullptr ? &plan : nullptr;
  }
  // The column's value in the current row; false (Value untouched) for
  // null and when there is no current row. Raises what reading the value
  // raises (an invalid stored value).
  bool ReadValue(const TColumnPlan& Column, TDBXValue& Value) {
    std::uint8_t* record = CurrentRecord();
    if (record == nullptr) return false;
    if (Column.Form() == TColumnForm::Store) return ReadThroughStore(Column, Value);
    if (Column.IsNull(record, *FRecordSet)) return false;
    Column.Read(record, Value);
    return true;
  }
  // The text of a text column into Value (getColumnLength units of its
  // width, the terminator included); false for null and when there is no
  // current row (nothing written then).
  bool ReadText(const TColumnPlan& Column, void* Value);
  // The text of an 8-bit text column or of a text blob column of the
  // current row as UTF-16, decoded from the character set its bytes are
  // in, into Text; Null for null and when there is no current row.
  // DBXErrNotSupported for any other column and where the cursor does not
  // know the set its texts are in: the base knows it for 8-bit texts where
  // its owner said how they read (SetTextDecoder).
  virtual TDBXErrorCode ReadWideText(const TColumnPlan& Column, std::u16string& Text, bool& Null);
  // How the 8-bit texts of a store the cursor's owner fills (a metadata
  // answer) read as UTF-16; null: they do not.
  void SetTextDecoder(TTextDecoder Decoder) { FTextDecoder = std::move(Decoder); }
  // A scratch buffer of at least Bytes bytes, the cursor's own until the
  // next call (it grows, never shrinks).
  std::uint8_t* ScratchBuffer(std::size_t Bytes);

  // The field's value of the current record in the framework's form:
  // fixed-size values (at most DBXTypeConv::kMaxScalarValueSize bytes),
  // texts with their terminator bounded by `getColumnLength` (bytes for
  // 8-bit texts, UTF-16 units for wide texts), byte values as the store
  // keeps them. IsBlank is true for null and when there is no current
  // record (nothing is written then).
  virtual void GetColumnData(const TFieldDesc& Field, void* Value, bool& IsBlank);
  // A timestamp of a date-time field.
  void getTimeStamp(const TFieldDesc& Field, TSQLTimeStamp& Value, bool& IsBlank);
  // The blob's length in bytes (UTF-16 bytes for wide memos).
  void getBlobSize(const TFieldDesc& Field, std::uint32_t& Length, bool& IsBlank);
  // Reads at most Count bytes from Offset, in the form getBlobSize measures;
  // answers the bytes written.
  std::uint32_t getBlob(const TFieldDesc& Field, void* Value, bool& IsBlank, std::uint32_t Offset,
                        std::uint32_t Count);
  virtual bool IsWideMemoType(std::uint16_t DataType) const noexcept { return DataType == dtWideMemo; }
  // Holds the lock of the connection the cursor works on; an empty lock for
  // a cursor over its own store.
  [[nodiscard]] virtual std::unique_lock<std::recursive_mutex> LockConnection() const { return {}; }

 protected:
  explicit TMemSQLCursor(std::int32_t AIdeVer);
  // Second construction phase: the record store (`CreateRecordSet`).
  virtual void Init();
  // A new in-memory store without automatic field initialisation.
  virtual std::unique_ptr<TMemData> CreateRecordSet();
  // Record buffer of the current record set.
  void AllocRecBuf();
  void FreeRecBuf() noexcept;
  // The buffer of a record the cursor builds (InitRecord, SetFieldValue,
  // AppendRecord), or null.
  void* RecBuf() const noexcept { return FRecBuf; }
  // The bytes of 8-bit text column Column (ReadText) of the current row,
  // up to its terminator, into Bytes; false for null and when there is no
  // current row.
  bool ReadTextBytes(const TColumnPlan& Column, std::string& Bytes);

  std::u16string FErrorMsg;
  bool FEnableBCD = true;
  bool FEnableLargeint = false;

 private:
  void CopyText(const TFieldDesc& Field, std::uint8_t* Record, void* Value);
  // The plan of Field; raises what reporting its type raises.
  TColumnPlan PlanColumn(TFieldDesc& Field, bool ConvertEOL);
  void BuildPlan();
  // ColumnPlan when the plans are out of date, or the column had none.
  const TColumnPlan* PlanColumnAt(std::int64_t Ordinal);
  // The column path for a column planned as TColumnForm::Store.
  bool ReadThroughStore(const TColumnPlan& Column, TDBXValue& Value);

  std::uint32_t FKeptMessages = 0;
  std::unique_ptr<TMemData> FOwnedRecordSet;
  TMemData* FRecordSet = nullptr;
  void* FRecBuf = nullptr;
  // `next` found a row: the store's current item is the current row.
  bool FOnRecord = false;
  // The columns' plans, made for the layout of generation FPlanGeneration
  // of the store (0: none yet); a column whose type could not be reported
  // has an empty plan (no field) and is planned again when read.
  std::vector<TColumnPlan> FPlan;
  std::size_t FPlanColumns = 0;  // FPlan.size(), for PlanMade's one compare
  std::uint64_t FPlanGeneration = 0;
  // Scratch for text and byte values (bounded copies); grows, never shrinks.
  std::vector<std::uint8_t> FTextBuf;
  TTextDecoder FTextDecoder;
};

// ---- TCRSQLCursor ---------------------------------------------------------------------

class TCRSQLCursor : public TMemSQLCursor, public TCRSQLCursorLink, public TTracedObject {
 public:
  ~TCRSQLCursor() override;
  // Unregisters from the connection and frees the parameter blobs (see the
  // unit comment). Idempotent; never throws.
  virtual void Teardown() noexcept;

  TCRRecordSet& DBRecordSet() const noexcept;
  // The record set's command.
  TCRCommand& Command() const noexcept;
  // The connection it is registered with; null after a detach.
  TCRSQLConnection* Connection() const noexcept { return FConnection; }
  // The same connection: nothing. Otherwise leaves the old one and
  // registers with the new one (binding the record set to its core
  // connection).
  void SetConnection(TCRSQLConnection* Value);
  // Raises when the cursor has no connection (its connection was closed).
  TCRSQLConnection& CheckConnection() const;
  // The connection's lock; an empty lock after a detach.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> LockConnection() const override {
    return FConnection != nullptr ? FConnection->Lock() : std::unique_lock<std::recursive_mutex>();
  }

  bool IsStoredProc() const noexcept { return FIsStoredProc; }
  void SetIsStoredProc(bool Value) noexcept { FIsStoredProc = Value; }
  bool PrepareOnServer() const noexcept { return FPrepared; }
  void SetPrepareOnServer(bool Value) noexcept { FPrepared = Value; }
  const std::u16string& SQL() const noexcept { return FSQL; }

  // Keeps the text (parameter markers "?" replaced by ":1", ":2" ... when
  // `NeedReplaceParamMarkers`) and, unless it names a stored procedure,
  // hands it to the record set.
  virtual void SetSQL(const std::u16string& Value);
  // Prepares on the server when "Prepared" is on; DBXErrNone or the
  // failure's code. Traced on a tracing connection (dbexp::TracePrepare).
  virtual TDBXErrorCode Prepare();
  // Executes; Empty is true when the statement returns no rows. A failure
  // after the connection was restored during the execution is retried
  // once. DBXErrNone or the failure's code. Traced on a tracing connection
  // (dbexp::TraceExecute).
  virtual TDBXErrorCode Execute(bool& Empty);

  // Precision of a database column: a wide text's characters (its length
  // without the terminator); bytes their length, at most 32767, and -1 for
  // a length of 0; other types as the in-memory cursor reports them.
  std::int16_t GetColPrecision(const TFieldDesc& Field) override;

  // Blob objects of blob parameters (the base has none).
  virtual void CreateParamBlob(TParamDesc& Param);
  virtual void FreeParamBlob(TParamDesc& Param) noexcept;
  virtual bool NeedReplaceParamMarkers() const noexcept { return true; }

  // ---- TCRSQLCursorLink
  void BindRecordSet(TCRConnection& Connection) override;
  void CloseCursor() noexcept override;
  void DetachFromConnection() noexcept override;

 protected:
  explicit TCRSQLCursor(std::int32_t AIdeVer) : TMemSQLCursor(AIdeVer) {}
  void Init() override;

  virtual void BeforeExecute() {}
  virtual void AfterExecute(bool /*Success*/) {}
  // Prepares the record set on the server (Prepare, with "Prepared").
  virtual void PrepareRecordSet();
  // Runs the statement by its command type; Empty := it returns no rows.
  virtual void ExecuteStatement(bool& Empty);

 private:
  TCRSQLConnection* FConnection = nullptr;
  bool FIsStoredProc = false;
  std::u16string FSQL;
  bool FPrepared = false;
  bool FTornDown = false;
};

// ---- TCRSQLCommand ----------------------------------------------------------------------

class TCRSQLCommand {
 public:
  // Constructs a T for Connection and runs `Init` (which makes the cursor).
  template <class T>
  static std::unique_ptr<T> New(TCRSQLConnection& Connection) {
    std::unique_ptr<T> command(new T(Connection));
    command->Init();
    return command;
  }
  // Tears the cursor down, then frees it.
  virtual ~TCRSQLCommand();
  TCRSQLCommand(const TCRSQLCommand&) = delete;
  TCRSQLCommand& operator=(const TCRSQLCommand&) = delete;

  TCRSQLCursor& Cursor() const noexcept { return *FSQLCursor; }
  std::int32_t IdeVer() const noexcept { return FIdeVer; }

  // eCommRowsetSize: the fetch-block size; eCommStoredProc: the text is a
  // procedure name. Others: nothing. DBXErrNone or the failure's code.
  virtual TDBXErrorCode SetOption(std::int32_t Option, std::int64_t Value);
  // eCommParamCount and eCommStoredProc as 32-bit integers (Length 4).
  virtual TDBXErrorCode GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength, std::int64_t& Length);

  // Sets parameter Number (from 1; the list grows to it, new slots empty
  // and null): direction, type, size, null flag, and for an input value
  // its value. DBXErrNotSupported for a type without a conversion.
  virtual TDBXErrorCode setParameter(std::int32_t Number, std::int32_t ChildPosition, std::int32_t Direction,
                                     std::int32_t Type, std::int32_t SubType, std::int32_t Precision,
                                     std::int32_t Scale, std::int64_t Length, const void* Value, bool IsNull);
  // Writes parameter Number's value as core type Wanted (0: its own);
  // IsNull := the parameter is null (nothing written then).
  // DBXErrInvalidOrdinal outside 1..count.
  virtual TDBXErrorCode getParameter(std::int32_t Number, std::int32_t ChildPosition, void* Value,
                                     std::int64_t Length, bool& IsNull, std::uint16_t Wanted);
  // The short way of setParameter for the value of a setter (Value null:
  // SetNull) of parameter Number (from 1) as Declared, with Length as
  // setParameter takes it: when the parameter has a write plan made for
  // this declaration that holds, the value goes in by it as setParameter
  // would put it there (same value, same state, same errors; Code: its
  // result) and the answer is true; otherwise false, nothing changed, and
  // the caller takes setParameter. The base has no plans.
  virtual bool WritePlanned(std::int32_t Number, const TCRSQLParameter& Declared, std::int64_t Length,
                            const void* Value, TDBXErrorCode& Code);
  // Drops the write plan of parameter Index (from 0): the host declares it
  // again.
  virtual void DropWritePlan(std::int32_t Index) noexcept;
  std::int32_t ParameterCount() const noexcept;
  // The parameter (from 0), or null.
  TParamDesc* Parameter(std::int32_t Index) const noexcept;

  // Trims the text of blanks and control characters, hands it to the
  // cursor and prepares.
  virtual TDBXErrorCode prepare(const std::u16string& SQL);
  // Connects a disconnected connection first, then executes; Cursor is the
  // command's cursor, or null when the statement returns no rows.
  virtual TDBXErrorCode execute(TMemSQLCursor*& Cursor);
  // Never a further cursor: null, DBXErrNoData.
  TDBXErrorCode getNextCursor(TMemSQLCursor*& Cursor) noexcept {
    Cursor = nullptr;
    return DBXErrNoData;
  }
  virtual TDBXErrorCode getRowsAffected(std::int64_t& Rows);
  TDBXErrorCode close() noexcept { return FSQLCursor->Close(); }

 protected:
  explicit TCRSQLCommand(TCRSQLConnection& Connection);
  // Second phase: the cursor (`CreateCursor`) and the connection's
  // settings on it and its record set.
  virtual void Init();
  virtual std::unique_ptr<TCRSQLCursor> CreateCursor(TCRSQLConnection& Connection) = 0;
  virtual TDBXErrorCode SetParamValue(TParamDesc& Param, std::int32_t Type, std::int32_t SubType,
                                      std::int32_t Precision, std::int32_t Scale, std::int64_t Length,
                                      const void* Value);
  virtual TDBXErrorCode GetParamValue(TParamDesc& Param, std::int64_t Length, void* Value, std::uint16_t Wanted);

  // What the parameter conversions depend on: the command's kind and, for
  // a procedure (the conversions read it for nothing else), the
  // connection's option.
  TParamConvContext ParamContext() const noexcept {
    const bool procedure = FSQLCursor->IsStoredProc();
    const TCRSQLConnection* connection = procedure ? FSQLCursor->Connection() : nullptr;
    return {procedure, connection != nullptr && connection->NullForZeroDelphiDate()};
  }
  // setParameter's hook after it declared Param for the host's Direction as
  // DeclaredType (dtUnknown: as no data type): the base keeps no plan.
  virtual void PlanWrites(TParamDesc& Param, std::int32_t Direction, std::uint16_t DeclaredType) noexcept;

  TCRSQLConnection* FSQLConnection;  // not owned; may be gone: use the cursor's

 private:
  std::int32_t FIdeVer;
  std::unique_ptr<TCRSQLCursor> FSQLCursor;
};

// ---- The command handle -----------------------------------------------------------------

// A parameter as the host declared it (DBXParameterRow_SetParameterType).
struct TCRSQLParameter {
  const char16_t* Name = nullptr;  // the host's pointer; not used
  std::int32_t ChildPosition = 0;
  std::int32_t ParamDirection = 0;
  std::int32_t DBXType = 0;
  std::int32_t DBXSubType = 0;
  std::int64_t Size = 0;
  std::int64_t Precision = 0;
  std::int32_t Scale = 0;
};

class TCRSQLCommandWrapper : public TCRSQLObject {
 public:
  // Takes the command the connection made.
  TCRSQLCommandWrapper(std::int32_t AIdeVer, std::unique_ptr<TCRSQLCommand> Command);
  ~TCRSQLCommandWrapper() override;

  TCRSQLCommand& Command() const noexcept { return *FCommand; }
  // The declared parameter at Ordinal (from 0), or null.
  const TCRSQLParameter* Declared(std::int64_t Ordinal) const noexcept {
    if (Ordinal < 0 || static_cast<std::uint64_t>(Ordinal) >= FParameters.size()) return nullptr;
    const auto& slot = FParameters[static_cast<std::size_t>(Ordinal)];
    return slot ? &*slot : nullptr;
  }
  // The slot at Ordinal, the list grown to it. Raises for a negative or
  // absurd ordinal.
  TCRSQLParameter& Declare(std::int64_t Ordinal);
  std::size_t DeclaredCount() const noexcept { return FParameters.size(); }

  std::u16string_view KeptErrorMessage() const noexcept override;
  void KeepErrorMessage(std::u16string_view Message) noexcept override;

 private:
  std::unique_ptr<TCRSQLCommand> FCommand;
  std::vector<std::optional<TCRSQLParameter>> FParameters;
};

namespace dbexp {

// What a command, cursor or metadata command raises once its connection
// was closed.
inline constexpr std::u16string_view SNoConnection = u"The command's connection is closed";

// Replaces every "?" outside strings and comments by ":" and its running
// number from 1, with the SQL lexer of ParserClass.
std::u16string ReplaceParamMarkers(const std::u16string& SQL, TSQLParserClass ParserClass);

// The text without leading and trailing blanks and control characters.
std::u16string TrimSQL(std::u16string_view SQL);

}  // namespace dbexp
}  // namespace dbx
