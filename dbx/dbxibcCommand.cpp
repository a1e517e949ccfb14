/* dbxibcCommand: TIBCSQLCursor and TIBCSQLCommand. See dbxibcCommand.h. */
#include "dbx/dbxibcCommand.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "core/AsciiText.h"
#include "core/Bcd.h"
#include "core/CRAccess.h"
#include "core/SqlTimeStamp.h"
#include "core/Unaligned.h"
#include "dbx/DBXParamValues.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/IBCRecordSet.h"

namespace dbx {

namespace {

// The statement texts that end the current transaction.
bool TransactionText(std::u16string_view SQL, bool& Commit) {
  // A text of more characters than the longest of them, its blanks aside,
  // is none of them, and needs no trimmed copy.
  constexpr std::size_t kLongest = 12;  // "ROLLBACK WORK" without its blank
  std::size_t marks = 0;
  for (const char16_t c : SQL)
    if (c > u' ' && ++marks > kLongest) return false;
  const std::u16string text = dbexp::TrimSQL(SQL);
  static constexpr std::u16string_view kCommits[] = {u"COMMIT", u"COMMIT WORK"};
  static constexpr std::u16string_view kRollbacks[] = {u"ROLLBACK", u"ROLLBACK WORK"};
  for (std::u16string_view t : kCommits)
    if (AsciiText::EqualsIgnoreCase(text, t)) return Commit = true;
  for (std::u16string_view t : kRollbacks)
    if (AsciiText::EqualsIgnoreCase(text, t)) {
      Commit = false;
      return true;
    }
  return false;
}

// The field as an InterBase field, or null. Asked for every value read,
// so the common exact type is told by its type identity before any cast.
const TIBCFieldDesc* AsIBCField(const TFieldDesc& Field) noexcept {
  if (typeid(Field) == typeid(TIBCFieldDesc)) return static_cast<const TIBCFieldDesc*>(&Field);
  return dynamic_cast<const TIBCFieldDesc*>(&Field);
}

// A blob of the server's text sub-type, whatever form the record keeps it
// in.
bool HoldsBlobText(const TIBCFieldDesc& Field) noexcept {
  return MemData::IsBlobType(Field.DataType()) && Field.SQLSubType() == 1;
}

// A SMALLINT column holding NUMERIC or DECIMAL values.
bool IsScaledSmallInt(const TFieldDesc& Field) noexcept {
  if (Field.DataType() != dtInt16) return false;
  const TIBCFieldDesc* ib = AsIBCField(Field);
  return ib != nullptr && ib->SQLSubType() != 0;
}

bool IsTextBlob(const TFieldDesc& Field) noexcept {
  if (Field.DataType() != dtBlob) return false;
  const TIBCFieldDesc* ib = AsIBCField(Field);
  return ib != nullptr && HoldsBlobText(*ib);
}

}  // namespace

// ---- TIBCSQLCursor: lifecycle and record set -------------------------------------------

TIBCSQLCursor::TIBCSQLCursor(TIBCSQLConnection& Connection)
    : TCRSQLCursor(Connection.IdeVer()), FCreator(&Connection) {}

std::unique_ptr<TIBCSQLCursor> TIBCSQLCursor::New(TIBCSQLConnection& Connection) {
  std::unique_ptr<TIBCSQLCursor> cursor(new TIBCSQLCursor(Connection));
  cursor->Init();
  return cursor;
}

std::unique_ptr<TMemData> TIBCSQLCursor::CreateRecordSet() {
  const TCRRecordSetClass recordSetClass = FCreator->GetGDSConnection().GetRecordSetClass();
  if (recordSetClass.Create == nullptr) throw Exception(u"The connection makes no record sets");
  std::unique_ptr<TCRRecordSet> recordSet = recordSetClass.Create();
  recordSet->SetProp(prFlatBuffers, Variant(true));
  recordSet->SetProp(prComplexArrayFields, Variant(true));
  return recordSet;
}

TIBCSQLConnection* TIBCSQLCursor::IBConnection() const noexcept {
  return static_cast<TIBCSQLConnection*>(Connection());
}

bool TIBCSQLCursor::IsOpenResultSet() const noexcept {
  return Command().CommandType() == ctCursor && RecordSet().Active();
}

TDBXErrorCode TIBCSQLCursor::Close() noexcept {
  // Releasing the transaction may commit it and unbind other cursors, and
  // other threads' commits unbind this one.
  const auto lock = LockConnection();
  const bool wasOpen = IsOpenResultSet();
  const TDBXErrorCode code = TCRSQLCursor::Close();
  TIBCSQLTransaction* transaction = FTransaction;
  if (!wasOpen || transaction == nullptr) return code;
  try {
    // The last release of an implicitly started transaction commits it.
    transaction->ReleaseTransaction();
  } catch (...) {
    const TDBXErrorCode released = CaughtError();
    return code != DBXErrNone ? code : released;
  }
  return code;
}

void TIBCSQLCursor::DetachFromConnection() noexcept {
  FTransaction = nullptr;
  TCRSQLCursor::DetachFromConnection();
}

// ---- Transactions ------------------------------------------------------------------------

void TIBCSQLCursor::SetTransaction(TIBCSQLTransaction* Value) {
  if (Value == FTransaction) return;
  FTransaction = Value;
  DBRecordSet().SetTransaction(Value != nullptr ? &Value->GetITransaction() : nullptr);
}

void TIBCSQLCursor::UnbindTransaction() {
  try {
    if (RecordSet().Prepared()) DBRecordSet().UnPrepare();
  } catch (...) {
    FTransaction = nullptr;
    try {
      DBRecordSet().SetTransaction(nullptr);
    } catch (...) {
    }
    throw;
  }
  SetTransaction(nullptr);
}

bool TIBCSQLCursor::UsesDefaultTransaction() const noexcept {
  const TIBCSQLConnection* connection = IBConnection();
  return connection != nullptr && FTransaction == &connection->GetDefaultTransaction();
}

void TIBCSQLCursor::BindTransaction() {
  auto& connection = static_cast<TIBCSQLConnection&>(CheckConnection());
  if (FRole != TTransactionRole::Current) {
    SetTransaction(&connection.GetFirstTransaction());
  } else if (FDefaultTransactionOnly) {
    if (!UsesDefaultTransaction()) SetTransaction(&connection.GetDefaultTransaction());
  } else if (FTransaction == nullptr) {
    SetTransaction(&connection.GetCurrentTransaction());
  } else if (UsesDefaultTransaction() && !connection.Transactions().empty() && !IsOpenResultSet()) {
    if (RecordSet().Prepared()) DBRecordSet().UnPrepare();
    SetTransaction(&connection.GetCurrentTransaction());
  }
  if (!FTransaction->GetInTransaction()) FTransaction->StartTransaction(false);
}

TIBCSQLTransaction* TIBCSQLCursor::CompileTransaction() const noexcept {
  if (FRole != TTransactionRole::FirstCompiledInCurrent || FTransaction == nullptr) return nullptr;
  const TIBCSQLConnection* connection = IBConnection();
  if (connection == nullptr) return nullptr;
  TIBCSQLTransaction& current = connection->GetCurrentTransaction();
  return &current != FTransaction ? &current : nullptr;
}

TIBCSQLCursor::TCompileScope::~TCompileScope() {
  if (FCommand != nullptr) FCommand->SetCompileTransaction(nullptr);
}

TIBCSQLCursor::TCompileScope TIBCSQLCursor::CompileInRole() {
  auto* command = dynamic_cast<TGDSCommand*>(&Command());
  TIBCSQLTransaction* compile = CompileTransaction();
  if (command == nullptr || compile == nullptr) return TCompileScope(nullptr);
  // A listed transaction is active until the framework ends it.
  if (!compile->GetInTransaction()) compile->StartTransaction(false);
  command->SetCompileTransaction(&compile->GetITransaction());
  return TCompileScope(command);
}

void TIBCSQLCursor::PrepareRecordSet() {
  const TCompileScope scope = CompileInRole();
  TCRSQLCursor::PrepareRecordSet();
}

void TIBCSQLCursor::SetSQL(const std::u16string& Value) {
  TCRSQLCursor::SetSQL(Value);
  FCommitText = false;
  FTransactionText = TransactionText(SQL(), FCommitText);
}

bool TIBCSQLCursor::IsTransactionText(bool& Commit) const {
  if (FTransactionText) Commit = FCommitText;
  return FTransactionText;
}

// ---- Prepare and execute -------------------------------------------------------------------

void TIBCSQLCursor::BuildProcCall() {
  if (IsStoredProc() && !Command().GetPrepared()) (void)Command().CreateProcCall(SQL(), false, false);
}

TDBXErrorCode TIBCSQLCursor::Prepare() {
  bool commit = false;
  if (IsTransactionText(commit)) return DBXErrNone;
  if (PrepareOnServer()) {
    try {
      BindTransaction();
      BuildProcCall();
    } catch (...) {
      return CaughtError();
    }
  }
  return TCRSQLCursor::Prepare();
}

void TIBCSQLCursor::BeforeExecute() { BuildProcCall(); }

void TIBCSQLCursor::ExecuteStatement(bool& Empty) {
  // A result set still open from the last execution lets go first.
  if (IsOpenResultSet()) {
    const TDBXErrorCode closed = Close();
    if (closed != DBXErrNone) throw Exception(FErrorMsg);
  }
  BindTransaction();
  TIBCSQLTransaction* transaction = FTransaction;
  const bool onDefault = UsesDefaultTransaction();
  TCRRecordSet& recordSet = DBRecordSet();
  TCRCommand& command = Command();
  bool preparedHere = false;
  try {
    // A statement prepared by its execute (a query by its open) is
    // compiled where its role says too.
    const TCompileScope scope = CompileInRole();
    if (!recordSet.Prepared() && command.CommandType() != ctCursor) {
      recordSet.Prepare();
      preparedHere = true;
    }
    TCRSQLCursor::ExecuteStatement(Empty);
    // Freeing the statement reads the row counts still with it: a failure
    // there fails the execution like any other.
    if (preparedHere && command.CommandType() != ctCursor) recordSet.UnPrepare();
  } catch (...) {
    if (preparedHere && command.CommandType() != ctCursor) {
      try {
        recordSet.UnPrepare();
      } catch (...) {
      }
    }
    if (onDefault && !transaction->ExplicitlyStarted() && transaction->GetInTransaction()) {
      try {
        transaction->Rollback(false);
      } catch (...) {
        // The statement's own error is the one reported.
      }
    }
    throw;
  }
  if (command.CommandType() == ctCursor) {
    transaction->HoldTransaction();
  } else if (onDefault) {
    transaction->CommitAutomatically();
  }
}

// ---- Columns ----------------------------------------------------------------------------------

void TIBCSQLCursor::GetColumnData(const TFieldDesc& Field, void* Value, bool& IsBlank) {
  if (!IsScaledSmallInt(Field)) {
    TCRSQLCursor::GetColumnData(Field, Value, IsBlank);
    return;
  }
  alignas(8) std::uint8_t buf[DBXTypeConv::kMaxScalarValueSize];
  TCRSQLCursor::GetColumnData(Field, buf, IsBlank);
  if (IsBlank) return;
  std::int16_t small = 0;
  std::memcpy(&small, buf, sizeof small);
  const std::int32_t wide = small;
  std::memcpy(Value, &wide, sizeof wide);
}

TDBXErrorCode TIBCSQLCursor::ReadWideText(const TColumnPlan& Column, std::u16string& Text, bool& Null) {
  const TIBCFieldDesc* field = AsIBCField(*Column.Field());
  auto* records = dynamic_cast<TGDSRecordSet*>(&RecordSet());
  if (field == nullptr || records == nullptr || records->GetGDSCommand() == nullptr) return DBXErrNotSupported;
  if (Column.TextUnit() == 1) {
    std::string bytes;
    Null = !ReadTextBytes(Column, bytes);
    if (!Null) Text = records->GetGDSCommand()->ColumnText(bytes, field->CharsetID());
    return DBXErrNone;
  }
  if (!HoldsBlobText(*field)) return DBXErrNotSupported;
  std::uint8_t* record = CurrentRecord();
  Null = record == nullptr || RecordSet().GetNull(const_cast<TIBCFieldDesc*>(field), record);
  if (Null) return DBXErrNone;
  auto* blob = dynamic_cast<TIBCBlob*>(RecordSet().GetBlob(const_cast<TIBCFieldDesc*>(field), record));
  if (blob == nullptr) return DBXErrNotSupported;
  Text = blob->AsText();
  return DBXErrNone;
}

std::uint16_t TIBCSQLCursor::ToDataType(std::int32_t Type, std::int32_t SubType) {
  if (Type == fldBCD || Type == fldFMTBCD) return dtBCD;
  return TCRSQLCursor::ToDataType(Type, SubType);
}

std::int32_t TIBCSQLCursor::FromDataType(const TFieldDesc& Field, std::int32_t& SubType) {
  if (IsTextBlob(Field)) {
    SubType = fldstMEMO;
    return fldBLOB;
  }
  if (IsScaledSmallInt(Field)) {
    SubType = fldstNONE;
    return fldINT32;
  }
  return TCRSQLCursor::FromDataType(Field, SubType);
}

std::int32_t TIBCSQLCursor::FromDataType(std::uint16_t DataType, std::int32_t& SubType, std::int32_t Length,
                                         std::int32_t Scale) {
  switch (DataType) {
    case dtWideString:
    case dtExtWideString: SubType = fldstFIXED; return fldWIDESTRING;
    case dtBCD: SubType = fldstNONE; return fldFMTBCD;
    case dtArray: SubType = fldstNONE; return fldADT;
    default: return TCRSQLCursor::FromDataType(DataType, SubType, Length, Scale);
  }
}

std::uint32_t TIBCSQLCursor::getColumnLength(const TFieldDesc& Field) {
  return IsScaledSmallInt(Field) ? 4 : TCRSQLCursor::getColumnLength(Field);
}

bool TIBCSQLCursor::isNullable(const TFieldDesc& Field) { return !(FRequiredFields && Field.Required()); }

// ---- Blob parameters -----------------------------------------------------------------------------

// A blob parameter's blob is the parameter's own: made by the parameter
// (here, or when an output value arrives) and released by it, once; the
// cursor holds no reference of its own.
void TIBCSQLCursor::CreateParamBlob(TParamDesc& Param) {
  // Asked for every value set: the type is told before any cast.
  if (!MemData::IsBlobType(Param.GetDataType())) return;
  auto* param = dynamic_cast<TIBCParamDesc*>(&Param);
  if (param == nullptr) return;
  (void)param->GetAsObject(0);  // a new one when it holds none
}

void TIBCSQLCursor::FreeParamBlob(TParamDesc& Param) noexcept {
  try {
    if (!MemData::IsBlobType(Param.GetDataType())) return;
    auto* param = dynamic_cast<TIBCParamDesc*>(&Param);
    if (param == nullptr) return;
    // Releases the blob when the parameter made it; the next value gets a
    // new one.
    param->SetAsObject(nullptr, 0);
  } catch (...) {
    // Nothing of the parameter is used again before its next value.
  }
}

// ---- TIBCSQLConnection::getSQLCommand -------------------------------------------------------------

std::unique_ptr<TCRSQLCommand> TIBCSQLConnection::getSQLCommand() {
  std::unique_ptr<TIBCSQLCommand> command = TCRSQLCommand::New<TIBCSQLCommand>(*this);
  TCRRecordSet& recordSet = command->IBCursor().DBRecordSet();
  recordSet.SetProp(prBooleanDomainFields, Variant(FBooleanDomainFields));
  recordSet.SetProp(prDeferredBlobRead, Variant(FDeferredBlobRead));
  recordSet.SetProp(prDeferredArrayRead, Variant(FDeferredArrayRead));
  command->IBCursor().SetRequiredFields(FRequiredFields);
  return command;
}

// ---- TIBCSQLCommand -------------------------------------------------------------------------------

std::unique_ptr<TCRSQLCursor> TIBCSQLCommand::CreateCursor(TCRSQLConnection& Connection) {
  auto& connection = static_cast<TIBCSQLConnection&>(Connection);
  std::unique_ptr<TIBCSQLCursor> cursor = TIBCSQLCursor::New(connection);
  cursor->SetConnection(&connection);
  // The count itself is asked when the host asks for it (getRowsAffected).
  cursor->Command().SetAfterExecute([this](bool Result) {
    FRowsFromCommand = Result;
    if (!Result) FRowsProcessed = -1;
  });
  return cursor;
}

TDBXErrorCode TIBCSQLCommand::SetOption(std::int32_t Option, std::int64_t Value) {
  if (Option == eCommTransactionRole) {
    if (Value < static_cast<std::int64_t>(TTransactionRole::Current) ||
        Value > static_cast<std::int64_t>(TTransactionRole::FirstCompiledInCurrent)) {
      IBCursor().KeepErrorMessage(u"No transaction role " +
                                  FormatSettings::IntToStr(static_cast<std::int32_t>(Value)));
      return DBXErrException;
    }
    IBCursor().SetTransactionRole(static_cast<TTransactionRole>(Value));
    return DBXErrNone;
  }
  if (Option != eCommTransactionID) return TCRSQLCommand::SetOption(Option, Value);
  try {
    const auto lock = IBCursor().LockConnection();  // the transaction found stays listed
    TIBCSQLConnection* connection = IBCursor().IBConnection();
    if (connection == nullptr) return DBXErrNone;
    const auto id = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(Value)));
    if (TIBCSQLTransaction* transaction = connection->FindTransaction(id)) IBCursor().SetTransaction(transaction);
    return DBXErrNone;
  } catch (...) {
    return IBCursor().CaughtError();
  }
}

TDBXErrorCode TIBCSQLCommand::GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength,
                                        std::int64_t& Length) {
  if (Option != eCommTransactionID) return TCRSQLCommand::GetOption(Option, Value, MaxLength, Length);
  const auto lock = IBCursor().LockConnection();
  TIBCSQLTransaction* transaction = IBCursor().BoundTransaction();
  if (transaction == nullptr) {
    IBCursor().KeepErrorMessage(u"The command is bound to no transaction");
    return DBXErrException;
  }
  if (Value == nullptr || (MaxLength > 0 && MaxLength < 4)) return DBXErrInvalidLength;
  const auto id = static_cast<std::int32_t>(transaction->TransactionID());
  std::memcpy(Value, &id, sizeof id);
  Length = sizeof id;
  return DBXErrNone;
}

TDBXErrorCode TIBCSQLCommand::execute(TMemSQLCursor*& Cursor) {
  Cursor = nullptr;
  const TDBXErrorCode code = ExecuteText(Cursor);
  // Also a failure before the statement reached the server (connect,
  // prepare, binding) leaves no count of an earlier execution behind.
  if (code != DBXErrNone) {
    FRowsProcessed = -1;
    FRowsFromCommand = false;
  }
  return code;
}

TDBXErrorCode TIBCSQLCommand::ExecuteText(TMemSQLCursor*& Cursor) {
  bool commit = false;
  if (!IBCursor().IsTransactionText(commit)) return TCRSQLCommand::execute(Cursor);
  FRowsProcessed = 0;  // ending a transaction affects no rows
  FRowsFromCommand = false;
  try {
    TIBCSQLConnection* connection = IBCursor().IBConnection();
    if (connection == nullptr) return DBXErrNone;
    TIBCSQLTransaction& current = connection->GetCurrentTransaction();
    if (current.GetInTransaction()) {
      if (commit)
        current.Commit(true);
      else
        current.Rollback(true);
    }
    return DBXErrNone;
  } catch (...) {
    return IBCursor().CaughtError();
  }
}

TDBXErrorCode TIBCSQLCommand::getRowsAffected(std::int64_t& Rows) {
  if (FRowsFromCommand) {
    try {
      // The count may still be with the statement, which a commit on
      // another thread may be closing.
      const auto lock = IBCursor().LockConnection();
      Variant rows;
      IBCursor().Command().GetProp(prRowsAffected, rows);
      FRowsProcessed = rows.AsInteger();
      FRowsFromCommand = false;
    } catch (...) {
      return IBCursor().CaughtError();
    }
  }
  Rows = static_cast<std::uint32_t>(FRowsProcessed);  // a 32-bit count widened without sign
  return DBXErrNone;
}

namespace {

// Puts values straight into an InterBase parameter's item, each kept as
// the variant the general way makes of it would be kept
// (TIBCParamDesc::PutValue).
class TItemSink {
 public:
  explicit TItemSink(TIBCParamDesc& Item) noexcept : FItem(Item) {}
  TParamDesc& Param() const noexcept { return FItem; }
  void Put(std::int16_t Value) { FItem.PutValue(Value); }
  void Put(std::int32_t Value) { FItem.PutValue(Value); }
  void Put(std::int64_t Value) { FItem.PutValue(Value); }
  void Put(double Value) { FItem.PutValue(Value); }
  void Put(const TBcd& Value) { FItem.PutValue(Value); }
  void PutDateTime(TDateTime Value) { FItem.PutDateTime(Value); }
  void PutTimeStamp(const TSQLTimeStamp& Value, TDateTime DateTime) { FItem.PutTimeStamp(Value, DateTime); }
  void Put(std::string_view Value) { FItem.PutValue(Value); }
  void Put(std::u16string_view Value) { FItem.PutValue(Value); }

 private:
  TIBCParamDesc& FItem;
};

}  // namespace

inline TIBCParamDesc* TIBCSQLCommand::ItemAt(std::int32_t Index) const noexcept {
  const TParamDescs& params = IBCursor().Command().Params();
  if (Index < 0 || Index >= params.Count()) return nullptr;
  TParamDesc* item = params.ItemUnchecked(Index);
  // Asked for every value set: the exact type is told before any cast.
  if (item == nullptr || typeid(*item) != typeid(TIBCParamDesc)) return nullptr;
  return static_cast<TIBCParamDesc*>(item);
}

void TIBCSQLCommand::PlanWrites(TParamDesc& Param, std::int32_t Direction, std::uint16_t DeclaredType) noexcept {
  if (typeid(Param) != typeid(TIBCParamDesc)) return;
  TIBCParamDesc::TWritePlan plan;
  if (Direction == paramIN && !MemData::IsBlobType(DeclaredType))
    plan = {DeclaredType, DBXTypeConv::ValueSetsSize(DeclaredType)};
  static_cast<TIBCParamDesc&>(Param).SetWritePlan(plan);
}

void TIBCSQLCommand::DropWritePlan(std::int32_t Index) noexcept {
  if (TIBCParamDesc* item = ItemAt(Index)) item->SetWritePlan({});
}

// setParameter's steps while the plan holds: the parameter is there, the
// direction stays, no blob is freed or made and the data type is the
// plan's. What is left: the data type a value of this length takes
// (DeclaredDataType, changed back where a value changed it), the size, and
// the value, put as SetParamValue converts it but straight into the item;
// a null has the data type and size of its declaration.
bool TIBCSQLCommand::WritePlanned(std::int32_t Number, const TCRSQLParameter& Declared, std::int64_t Length,
                                  const void* Value, TDBXErrorCode& Code) {
  TIBCParamDesc* item = ItemAt(Number - 1);
  const TIBCParamDesc::TWritePlan* plan = item != nullptr ? item->HeldWritePlan() : nullptr;
  if (plan == nullptr) return false;
  try {
    const std::uint16_t type = DBXTypeConv::DeclaredDataType(plan->DeclaredType, Length);
    if (item->GetDataType() != type) item->SetDataType(type);
    const auto size = static_cast<std::int32_t>(std::clamp<std::int64_t>(Length, 0, INT32_MAX));
    if ((Value == nullptr || !plan->ValueSetsSize) && item->GetSize() != size) item->SetSize(size);
    if (Value == nullptr) {
      item->SetNull(true);
      Code = DBXErrNone;
      return true;
    }
    TItemSink sink(*item);
    Code = DBXTypeConv::SetParamValueTo(sink, type, Declared.DBXType, Declared.DBXSubType,
                                        static_cast<std::int32_t>(Declared.Precision), Declared.Scale, Length,
                                        Value, ParamContext());
  } catch (...) {
    Code = IBCursor().CaughtError();
  }
  return true;
}

TDBXErrorCode TIBCSQLCommand::SetParamValue(TParamDesc& Param, std::int32_t Type, std::int32_t SubType,
                                            std::int32_t Precision, std::int32_t Scale, std::int64_t Length,
                                            const void* Value) {
  if (!MemData::IsBlobType(Param.GetDataType()))
    return TCRSQLCommand::SetParamValue(Param, Type, SubType, Precision, Scale, Length, Value);
  auto* blob = static_cast<TBlob*>(Param.GetObject());
  if (blob == nullptr) return DBXErrNotSupported;
  if (Length > std::int64_t{UINT32_MAX}) return DBXErrInvalidLength;
  // Exactly the bytes given, zeros included: the text setters hand a blob
  // their text without its terminator.
  blob->Write(0, static_cast<std::uint32_t>(std::max<std::int64_t>(Length, 0)), Value);
  return DBXErrNone;
}

TDBXErrorCode TIBCSQLCommand::GetParamValue(TParamDesc& Param, std::int64_t Length, void* Value,
                                            std::uint16_t Wanted) {
  const std::uint16_t type = Param.GetDataType();
  // An 8-bit text read as UTF-16 is decoded from the character set its
  // bytes are in, the connection's (TIBCParamDesc::GetAsWideString).
  if ((Wanted == dtWideString || Wanted == dtFixedWideChar) && (type == dtString || type == dtFixedChar) &&
      Param.GetArraySize() < 2)
    if (auto* ib = dynamic_cast<TIBCParamDesc*>(&Param); ib != nullptr)
      return DBXTypeConv::WriteText(ib->GetAsWideString(0), Length, Value);
  if (!MemData::IsBlobType(type)) return TCRSQLCommand::GetParamValue(Param, Length, Value, Wanted);
  auto* blob = static_cast<TBlob*>(Param.GetObject());
  // Read as text, a blob is a text like any other: whole and terminated
  // within the caller's room, or refused.
  if (Wanted == dtString || Wanted == dtFixedChar)
    return DBXTypeConv::WriteText(blob ? blob->AsAnsiString() : std::string(), Length, Value);
  if (Wanted == dtWideString || Wanted == dtFixedWideChar) {
    // An 8-bit text blob's bytes are in the set the server sent them in.
    auto* ib = dynamic_cast<TIBCBlob*>(blob);
    return DBXTypeConv::WriteText(ib     ? ib->AsText()
                                  : blob ? blob->AsWideString()
                                         : std::u16string(),
                                  Length, Value);
  }
  if (Wanted != dtUnknown && !MemData::IsBlobType(Wanted))
    return TCRSQLCommand::GetParamValue(Param, Length, Value, Wanted);
  if (blob != nullptr && Length > 0)
    blob->Read(0, static_cast<std::uint32_t>(std::min<std::int64_t>(Length, UINT32_MAX)), Value);
  return DBXErrNone;
}

}  // namespace dbx
