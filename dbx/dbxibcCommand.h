/* dbxibcCommand: the InterBase/Firebird command and cursor of the
 * framework.
 *
 *   TIBCSQLCursor    a TCRSQLCursor over a TGDSRecordSet. Binds its
 *                    statements to the connection's transactions: the
 *                    current framework transaction, else the connection's
 *                    default one, started implicitly when idle. A query
 *                    holds its transaction until its cursor is closed; a
 *                    statement on the default transaction is committed at
 *                    once (autocommit) and a failed one, also one whose
 *                    commit fails, rolls an implicitly started default
 *                    transaction back. Blob parameters
 *                    hold TIBCBlob objects of their own, dropped before
 *                    each new value. NUMERIC and DECIMAL
 *                    columns stored as SMALLINT read as 32-bit integers;
 *                    text blobs are memos.
 *   TIBCSQLCommand   a TCRSQLCommand with that cursor: the texts COMMIT
 *                    [WORK] and ROLLBACK [WORK] (any case, blanks around)
 *                    end the connection's current transaction instead of
 *                    going to the server; rows affected by the last
 *                    execution (-1 after a failure); option
 *                    eCommTransactionID binds the command to a framework
 *                    transaction.
 *
 * The COMMIT text commits the current transaction and leaves a framework
 * transaction listed (it is the framework's to end): later statements run
 * in it again, started anew, and are not committed automatically until the
 * framework ends it.
 *
 * A cursor is bound to at most one transaction; every commit or rollback of
 * that transaction unbinds it unless it is an open result set. */
#pragma once

#include <cstdint>
#include <memory>

#include "dbx/dbexpCommand.h"
#include "dbx/dbxibc.h"

namespace dbx {

class TIBCParamDesc;
class TGDSCommand;

class TIBCSQLCursor : public TCRSQLCursor, public TIBCSQLCursorLink {
 public:
  // A cursor for Connection's framework version whose record set is of the
  // connection's record-set class. Not yet registered with the connection.
  static std::unique_ptr<TIBCSQLCursor> New(TIBCSQLConnection& Connection);

  TIBCSQLConnection* IBConnection() const noexcept;

  // Closes the result set and releases its transaction (whose last
  // release commits an implicit one), under the connection's lock.
  TDBXErrorCode Close() noexcept override;
  void GetColumnData(const TFieldDesc& Field, void* Value, bool& IsBlank) override;
  std::uint16_t ToDataType(std::int32_t Type, std::int32_t SubType) override;
  std::int32_t FromDataType(const TFieldDesc& Field, std::int32_t& SubType) override;
  std::int32_t FromDataType(std::uint16_t DataType, std::int32_t& SubType, std::int32_t Length,
                            std::int32_t Scale) override;
  std::uint32_t getColumnLength(const TFieldDesc& Field) override;
  bool isNullable(const TFieldDesc& Field) override;
  // An 8-bit text from the set the server sent its bytes in
  // (TGDSCommand::ColumnText: the connection's; on NONE the column's); a
  // text blob as its text (TIBCBlob::AsText).
  TDBXErrorCode ReadWideText(const TColumnPlan& Column, std::u16string& Text, bool& Null) override;

  void CreateParamBlob(TParamDesc& Param) override;
  void FreeParamBlob(TParamDesc& Param) noexcept override;
  bool NeedReplaceParamMarkers() const noexcept override { return false; }
  TDBXErrorCode Prepare() override;
  // Also tells, once per text, whether it ends a transaction.
  void SetSQL(const std::u16string& Value) override;

  // Binds the cursor to Value (null unbinds); the record set's command
  // runs in its core transaction.
  void SetTransaction(TIBCSQLTransaction* Value);
  // The cursor's statement is COMMIT [WORK] or ROLLBACK [WORK].
  bool IsTransactionText(bool& Commit) const;
  bool RequiredFields() const noexcept { return FRequiredFields; }
  // Keeps every statement on the connection's default transaction, also
  // while framework transactions are listed (the metadata queries).
  void SetDefaultTransactionOnly(bool Value) noexcept { FDefaultTransactionOnly = Value; }
  // Where the statements run and are compiled (command option
  // eCommTransactionRole); Current by default.
  void SetTransactionRole(TTransactionRole Value) noexcept { FRole = Value; }
  void SetRequiredFields(bool Value) noexcept { FRequiredFields = Value; }

  // ---- TIBCSQLCursorLink
  TIBCSQLTransaction* BoundTransaction() const noexcept override { return FTransaction; }
  bool IsOpenResultSet() const noexcept override;
  void UnbindTransaction() override;
  // ---- TCRSQLCursorLink
  void DetachFromConnection() noexcept override;

 protected:
  explicit TIBCSQLCursor(TIBCSQLConnection& Connection);
  std::unique_ptr<TMemData> CreateRecordSet() override;
  void BeforeExecute() override;
  void ExecuteStatement(bool& Empty) override;

 private:
  // Binds to the current transaction (moving off the default one when the
  // framework began one), or, for another role, to the first listed one,
  // and starts it when idle.
  void BindTransaction();
  // Compiles in the current transaction when the role says so.
  void PrepareRecordSet() override;
  // Sets the record set's compile transaction for the role until it goes.
  class TCompileScope {
   public:
    explicit TCompileScope(TGDSCommand* Command) noexcept : FCommand(Command) {}
    ~TCompileScope();
    TCompileScope(const TCompileScope&) = delete;
    TCompileScope& operator=(const TCompileScope&) = delete;

   private:
    TGDSCommand* FCommand;
  };
  TCompileScope CompileInRole();
  // The transaction the statement is compiled in other than the one it
  // runs in; null when the same.
  TIBCSQLTransaction* CompileTransaction() const noexcept;
  bool UsesDefaultTransaction() const noexcept;
  // A stored procedure's call is built from its name when not prepared.
  void BuildProcCall();

  TIBCSQLConnection* FCreator;  // for CreateRecordSet only
  TIBCSQLTransaction* FTransaction = nullptr;
  bool FRequiredFields = true;
  bool FDefaultTransactionOnly = false;
  TTransactionRole FRole = TTransactionRole::Current;
  // The text is COMMIT [WORK] (FCommitText) or ROLLBACK [WORK]; told when
  // the text is set.
  bool FTransactionText = false;
  bool FCommitText = false;
};

class TIBCSQLCommand : public TCRSQLCommand {
 public:
  // Option eCommTransactionID binds to that framework transaction (an
  // unknown id changes nothing); eCommTransactionRole sets the cursor's
  // role (a value no role has is refused); others as the base.
  TDBXErrorCode SetOption(std::int32_t Option, std::int64_t Value) override;
  // Option eCommTransactionID: the bound transaction's id (low 32 bits);
  // DBXErrException when the cursor is bound to none.
  TDBXErrorCode GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength, std::int64_t& Length) override;
  // A failed execution leaves the count -1, a transaction text 0.
  TDBXErrorCode execute(TMemSQLCursor*& Cursor) override;
  // The rows the last execution affected as a 32-bit count widened without
  // sign: 4294967295 (-1) after a failed one. The count of a successful one
  // is asked from the statement now, when it was not read yet: a failed
  // request is reported (DBXErrException, the message kept on the cursor).
  TDBXErrorCode getRowsAffected(std::int64_t& Rows) override;
  // By the write plan the parameter's item keeps (TIBCParamDesc::TWritePlan):
  // setParameter's steps that still change anything and the value, put
  // straight into the item; no client call, no list of the connection.
  bool WritePlanned(std::int32_t Number, const TCRSQLParameter& Declared, std::int64_t Length, const void* Value,
                    TDBXErrorCode& Code) override;
  void DropWritePlan(std::int32_t Index) noexcept override;

  TIBCSQLCursor& IBCursor() const noexcept { return static_cast<TIBCSQLCursor&>(Cursor()); }

 protected:
  friend class TCRSQLCommand;  // New<TIBCSQLCommand>
  using TCRSQLCommand::TCRSQLCommand;
  std::unique_ptr<TCRSQLCursor> CreateCursor(TCRSQLConnection& Connection) override;
  TDBXErrorCode SetParamValue(TParamDesc& Param, std::int32_t Type, std::int32_t SubType, std::int32_t Precision,
                              std::int32_t Scale, std::int64_t Length, const void* Value) override;
  TDBXErrorCode GetParamValue(TParamDesc& Param, std::int64_t Length, void* Value, std::uint16_t Wanted) override;
  // Plans an input declared as a data type that holds no blob (a blob gets
  // a blob of its own for every value, which the general way makes).
  void PlanWrites(TParamDesc& Param, std::int32_t Direction, std::uint16_t DeclaredType) noexcept override;

 private:
  // Parameter Index (from 0) when it is an InterBase parameter, else null.
  TIBCParamDesc* ItemAt(std::int32_t Index) const noexcept;

  // A transaction text ends the current transaction; any other goes to the
  // base.
  TDBXErrorCode ExecuteText(TMemSQLCursor*& Cursor);

  // Rows of the last execution: -1 after a failure, 0 after a transaction
  // text; after a success the record set's command holds them until the
  // host asks (FRowsFromCommand).
  std::int32_t FRowsProcessed = 0;
  bool FRowsFromCommand = false;
};

}  // namespace dbx
