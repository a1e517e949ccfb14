/* dbexpSQLCommand: TCRSQLCursor and TCRSQLCommand. See dbexpCommand.h. */
#include <algorithm>
#include <cstring>

#include "core/CRAccess.h"
#include "dbx/dbexpCommand.h"

namespace dbx {

namespace {

// The parameter list of Command grown to Count; new slots get parameters
// of the command's class that stay null.
void GrowParams(TCRCommand& Command, std::int32_t Count) {
  while (Command.Params().Count() < Count) Command.AddParam();
}

// Setting input Count takes every parameter up to it into the binding: one
// the text made for a "?" takes no part before (an unset one before it is
// sent as null, as a slot GrowParams makes).
void BindUpTo(TCRCommand& Command, std::int32_t Count) {
  TParamDescs& params = Command.Params();
  for (std::int32_t i = 0; i < Count; ++i)
    if (TParamDesc* p = params.ItemUnchecked(i); !p->GetIsBound()) p->SetIsBound(true);
}

}  // namespace

// ---- TCRSQLCursor ---------------------------------------------------------------------

void TCRSQLCursor::Init() {
  TMemSQLCursor::Init();
  DBRecordSet().SetProp(prUniDirectional, Variant(true));
}

// The destructor and ~TCRSQLCommand may both call Teardown; the FTornDown flag makes the second
// call do nothing.
TCRSQLCursor::~TCRSQLCursor() { Teardown(); }

// Unregisters from the connection first, then frees each parameter's blob. It stops before the
// parameters when the cursor has no record set or the record set has no command.
void TCRSQLCursor::Teardown() noexcept {
  if (FTornDown) return;
  FTornDown = true;
  if (FConnection != nullptr) FConnection->RemoveCursor(*this);
  FConnection = nullptr;
  if (!HasRecordSet() || DBRecordSet().GetCommand() == nullptr) return;  // construction failed
  TParamDescs& params = Command().Params();
  for (std::int32_t i = 0; i < params.Count(); ++i)
    if (TParamDesc* p = params.GetItems(i)) FreeParamBlob(*p);
}

// The static_cast relies on RecordSet() always holding a TCRRecordSet.
TCRRecordSet& TCRSQLCursor::DBRecordSet() const noexcept { return static_cast<TCRRecordSet&>(RecordSet()); }

// Dereferences the record set's command without a null check, so callers need a command to exist.
// Teardown checks this before calling it.
TCRCommand& TCRSQLCursor::Command() const noexcept { return *DBRecordSet().GetCommand(); }

// The old connection is unregistered before the new one registers. FConnection is set only after
// AddCursor returns, so if AddCursor throws, the cursor is left with no connection.
void TCRSQLCursor::SetConnection(TCRSQLConnection* Value) {
  if (Value == FConnection) return;
  if (FConnection != nullptr) FConnection->RemoveCursor(*this);
  FConnection = nullptr;
  if (Value == nullptr) return;
  Value->AddCursor(*this);
  FConnection = Value;
}

TCRSQLConnection& TCRSQLCursor::CheckConnection() const {
  if (FConnection == nullptr) throw Exception(std::u16string(dbexp::SNoConnection));
  return *FConnection;
}

void TCRSQLCursor::BindRecordSet(TCRConnection& Connection) { DBRecordSet().SetConnection(&Connection); }

// Close's result code is discarded.
void TCRSQLCursor::CloseCursor() noexcept { (void)Close(); }

// Clears the record set's transaction and then its connection, swallowing their errors so the
// method can stay noexcept.
void TCRSQLCursor::DetachFromConnection() noexcept {
  try {
    DBRecordSet().SetTransaction(nullptr);
    DBRecordSet().SetConnection(nullptr);
  } catch (...) {
    // Nothing of the connection is used again: FConnection goes below.
  }
  FConnection = nullptr;
}

// Parameter markers are rewritten before the comparison, so the stored FSQL is the rewritten text.
// The same text on a non-procedure cursor keeps the open result and the prepared statement. A
// stored procedure always closes and unprepares, and its name stays only in FSQL, never in the
// record set's SQL.
void TCRSQLCursor::SetSQL(const std::u16string& Value) {
  std::u16string sql =
      NeedReplaceParamMarkers() ? dbexp::ReplaceParamMarkers(Value, Command().GetParserClass()) : Value;
  TCRRecordSet& recordSet = DBRecordSet();
  // Another text: the last result set and statement go first.
  if (sql != FSQL || FIsStoredProc) {
    // Close answers a code instead of throwing, so a failure is turned into an exception carrying
    // FErrorMsg.
    if (recordSet.Active() && Close() != DBXErrNone) throw Exception(FErrorMsg);
    if (recordSet.Prepared()) recordSet.UnPrepare();
  }
  FSQL = std::move(sql);
  if (!FIsStoredProc) recordSet.SetSQL(FSQL);
}

void TCRSQLCursor::PrepareRecordSet() { DBRecordSet().Prepare(); }

TDBXErrorCode TCRSQLCursor::Prepare() {
  if (!FPrepared) return DBXErrNone;
  // The same eventID ties the start trace, the end trace and any failure trace of one prepare
  // together. CaughtError turns the exception into the returned code.
  std::uint32_t eventID = 0;
  try {
    CheckConnection();
    dbexp::TracePrepare(*this, true, eventID);
    PrepareRecordSet();
    dbexp::TracePrepare(*this, false, eventID);
    return DBXErrNone;
  } catch (...) {
    const TDBXErrorCode code = CaughtError();
    dbexp::TraceFailure(*this, TTraceEventType::etPrepare, eventID);
    return code;
  }
}

// A ctUnknown command runs through ExecCommand(1, 0). Afterwards its type may turn out to be
// ctCursor, and only then is the result opened. Empty reflects RowsReturn after whichever path
// ran.
void TCRSQLCursor::ExecuteStatement(bool& Empty) {
  TCRRecordSet& recordSet = DBRecordSet();
  TCRCommand& command = Command();
  switch (command.CommandType()) {
    case ctUnknown:
      recordSet.ExecCommand(1, 0);
      if (command.CommandType() == ctCursor) Open();
      break;
    case ctStatement: command.Execute(); break;
    case ctCursor: Open(); break;
  }
  Empty = !recordSet.RowsReturn();
}

TDBXErrorCode TCRSQLCursor::Execute(bool& Empty) {
  // Empty starts true so that every failure path reports no result set.
  Empty = true;
  std::uint32_t eventID = 0;
  try {
    TCRSQLConnection& connection = CheckConnection();
    BeforeExecute();
    dbexp::TraceExecute(*this, true, eventID);
    // The reconnect count is taken before the run. A retry happens only if the count changed
    // during the run and the cursor still has a connection.
    const std::uint64_t reconnects = connection.ReconnectCount();
    try {
      ExecuteStatement(Empty);
    } catch (...) {
      // Restored while it ran: once more (a statement that reached the
      // server before the loss may run twice).
      if (FConnection == nullptr || FConnection->ReconnectCount() == reconnects) throw;
      Empty = true;
      ExecuteStatement(Empty);
    }
    dbexp::TraceExecute(*this, false, eventID);
    AfterExecute(true);
    return DBXErrNone;
  } catch (...) {
    const TDBXErrorCode code = CaughtError();
    // AfterExecute(false) runs on every failure, and its own exception is dropped so that the code
    // from CaughtError is what gets returned.
    try {
      AfterExecute(false);
    } catch (...) {
      // The execution's own error is answered.
    }
    dbexp::TraceFailure(*this, TTraceEventType::etExecute, eventID);
    return code;
  }
}

// Wide strings: the length is capped at 32767 and then reduced by one, so a length of 21 gives 20.
// Bytes: a length of 0 gives -1, and 40000 gives 32767. Other types use the base class.
std::int16_t TCRSQLCursor::GetColPrecision(const TFieldDesc& Field) {
  constexpr std::uint32_t kMaxPrecision = 32767;
  switch (Field.DataType()) {
    case dtWideString:
    case dtExtWideString:
      // The characters the column holds: its length without the terminator.
      return static_cast<std::int16_t>(std::min(GetColLength(Field), kMaxPrecision) - 1);
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      const std::uint32_t length = GetColLength(Field);
      if (length == 0) return -1;
      return static_cast<std::int16_t>(std::min(length, kMaxPrecision));
    }
    default: return TMemSQLCursor::GetColPrecision(Field);
  }
}

// A hook with no body here. setParameter calls it after typing a parameter, and FreeParamBlob
// before retyping one and at teardown.
void TCRSQLCursor::CreateParamBlob(TParamDesc&) {}

void TCRSQLCursor::FreeParamBlob(TParamDesc&) noexcept {}

// ---- TCRSQLCommand ----------------------------------------------------------------------

TCRSQLCommand::TCRSQLCommand(TCRSQLConnection& Connection)
    : FSQLConnection(&Connection), FIdeVer(Connection.IdeVer()) {}

// Creates the cursor and copies the connection's settings onto it and its record set.
// prUniDirectional is the inverse of FetchAll: with FetchAll true, prUniDirectional becomes false
// and prFetchAll becomes true.
void TCRSQLCommand::Init() {
  TCRSQLConnection& connection = *FSQLConnection;
  FSQLCursor = CreateCursor(connection);
  TCRRecordSet& recordSet = FSQLCursor->DBRecordSet();
  recordSet.SetProp(prUniDirectional, Variant(!connection.FetchAll()));
  recordSet.SetProp(prFetchAll, Variant(connection.FetchAll()));
  recordSet.SetProp(prLongStrings, Variant(connection.LongStrings()));
  recordSet.SetTrimFixedChar(connection.TrimFixedChar());
  recordSet.SetTrimVarChar(connection.TrimVarChar());
  FSQLCursor->SetEnableBCD(connection.EnableBCD());
  FSQLCursor->SetEnableLargeint(connection.EnableLargeint());
  FSQLCursor->SetPrepareOnServer(connection.Prepared());
}

TCRSQLCommand::~TCRSQLCommand() {
  if (FSQLCursor != nullptr) FSQLCursor->Teardown();
}

// Only the row-set size and the stored-procedure flag take effect; other options answer
// DBXErrNone. Value is truncated to 32 bits.
TDBXErrorCode TCRSQLCommand::SetOption(std::int32_t Option, std::int64_t Value) {
  try {
    switch (Option) {
      case eCommRowsetSize:
        FSQLCursor->DBRecordSet().SetProp(prFetchRows, Variant(static_cast<std::int32_t>(Value)));
        break;
      case eCommStoredProc: FSQLCursor->SetIsStoredProc(static_cast<std::int32_t>(Value) != 0); break;
      default: break;
    }
    return DBXErrNone;
  } catch (...) {
    return FSQLCursor->CaughtError();
  }
}

// Unknown options answer DBXErrNone and leave Value and Length untouched. A MaxLength of 0 or
// below means no limit; 1 to 3 is too small for the 4-byte answer.
TDBXErrorCode TCRSQLCommand::GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength,
                                       std::int64_t& Length) {
  std::int32_t answer = 0;
  switch (Option) {
    case eCommParamCount: answer = ParameterCount(); break;
    case eCommStoredProc: answer = FSQLCursor->IsStoredProc() ? 1 : 0; break;
    default: return DBXErrNone;
  }
  if (Value == nullptr || (MaxLength > 0 && MaxLength < 4)) return DBXErrInvalidLength;
  std::memcpy(Value, &answer, sizeof answer);
  Length = sizeof answer;
  return DBXErrNone;
}

std::int32_t TCRSQLCommand::ParameterCount() const noexcept { return FSQLCursor->Command().Params().Count(); }

// Index counts from 0; any index outside the list gives null.
TParamDesc* TCRSQLCommand::Parameter(std::int32_t Index) const noexcept {
  if (Index < 0 || Index >= ParameterCount()) return nullptr;
  return FSQLCursor->Command().Params().GetItems(Index);
}

// Number counts from 1: Number 3 grows the list to at least three entries and uses item index 2.
// Direction is clamped to 0..4, so 7 becomes 4. The size is clamped to 0..INT32_MAX. A null
// parameter of type fldUNKNOWN keeps the data type it already had. Output and result parameters
// are neither bound nor given a value. A non-null input with no Value fails only after the
// parameter has been typed and bound.
TDBXErrorCode TCRSQLCommand::setParameter(std::int32_t Number, std::int32_t, std::int32_t Direction,
                                          std::int32_t Type, std::int32_t SubType, std::int32_t Precision,
                                          std::int32_t Scale, std::int64_t Length, const void* Value,
                                          bool IsNull) {
  TCRSQLCursor& cursor = *FSQLCursor;
  if (Number < 1) return DBXErrInvalidOrdinal;
  try {
    TCRCommand& command = cursor.Command();
    GrowParams(command, Number);
    TParamDesc& param = *command.Params().GetItems(Number - 1);
    cursor.FreeParamBlob(param);
    param.SetParamType(static_cast<TParamDirection>(std::clamp(Direction, 0, 4)));
    std::uint16_t dataType = dtUnknown;
    if (!(Type == fldUNKNOWN && IsNull)) {
      try {
        dataType = cursor.ToDataType(Type, SubType);
      } catch (const EAssertionFailed& e) {
        // No such framework type: nothing the command could send.
        PlanWrites(param, Direction, dtUnknown);
        cursor.GetError(e);
        return DBXErrNotSupported;
      }
      param.SetDataType(dataType);
    }
    cursor.CreateParamBlob(param);
    param.SetSize(static_cast<std::int32_t>(std::clamp<std::int64_t>(Length, 0, INT32_MAX)));
    param.SetNull(IsNull);
    param.SetDataType(DBXTypeConv::DeclaredDataType(param.GetDataType(), Length));
    PlanWrites(param, Direction, dataType);
    if (Direction != paramOUT && Direction != paramRET) BindUpTo(command, Number);
    if (Direction == paramOUT || Direction == paramRET || IsNull) return DBXErrNone;
    if (Value == nullptr) return DBXErrInvalidLength;
    return SetParamValue(param, Type, SubType, Precision, Scale, Length, Value);
  } catch (...) {
    return cursor.CaughtError();
  }
}

// Together with DropWritePlan and PlanWrites, these are no-op hooks in this class.
bool TCRSQLCommand::WritePlanned(std::int32_t, const TCRSQLParameter&, std::int64_t, const void*, TDBXErrorCode&) {
  return false;  // a command without items of its own: always setParameter
}

void TCRSQLCommand::DropWritePlan(std::int32_t) noexcept {}

void TCRSQLCommand::PlanWrites(TParamDesc&, std::int32_t, std::uint16_t) noexcept {}

// Number counts from 1, so Number 0 maps to index -1, and Parameter answers null, giving
// DBXErrInvalidOrdinal. A null parameter sets IsNull and accepts a null Value.
TDBXErrorCode TCRSQLCommand::getParameter(std::int32_t Number, std::int32_t, void* Value, std::int64_t Length,
                                          bool& IsNull, std::uint16_t Wanted) {
  TParamDesc* param = Parameter(Number - 1);
  if (param == nullptr) return DBXErrInvalidOrdinal;
  try {
    IsNull = param->GetNull();
    if (IsNull) return DBXErrNone;
    if (Value == nullptr) return DBXErrInvalidLength;
    return GetParamValue(*param, Length, Value, Wanted);
  } catch (...) {
    return FSQLCursor->CaughtError();
  }
}

TDBXErrorCode TCRSQLCommand::SetParamValue(TParamDesc& Param, std::int32_t Type, std::int32_t SubType,
                                           std::int32_t Precision, std::int32_t Scale, std::int64_t Length,
                                           const void* Value) {
  // Conversion is delegated to DBXTypeConv along with this command's ParamContext.
  return DBXTypeConv::SetParamValue(Param, Type, SubType, Precision, Scale, Length, Value, ParamContext());
}

TDBXErrorCode TCRSQLCommand::GetParamValue(TParamDesc& Param, std::int64_t Length, void* Value,
                                           std::uint16_t Wanted) {
  return DBXTypeConv::GetParamValue(Param, Length, Value, Wanted);
}

// Errors from SetSQL are turned into a code here. Prepare catches its own errors and returns its
// code directly.
TDBXErrorCode TCRSQLCommand::prepare(const std::u16string& SQL) {
  try {
    FSQLCursor->SetSQL(dbexp::TrimSQL(SQL));
  } catch (...) {
    return FSQLCursor->CaughtError();
  }
  return FSQLCursor->Prepare();
}

// Connects the underlying connection with an empty text if it is not connected. Cursor is handed
// out only on success with rows returned, and it stays owned by this command through FSQLCursor.
TDBXErrorCode TCRSQLCommand::execute(TMemSQLCursor*& Cursor) {
  Cursor = nullptr;
  try {
    TCRConnection& core = FSQLCursor->CheckConnection().GetConnection();
    if (!core.GetConnected()) core.Connect(u"");
  } catch (...) {
    return FSQLCursor->CaughtError();
  }
  bool empty = true;
  const TDBXErrorCode code = FSQLCursor->Execute(empty);
  if (code == DBXErrNone && !empty) Cursor = FSQLCursor.get();
  return code;
}

TDBXErrorCode TCRSQLCommand::getRowsAffected(std::int64_t& Rows) {
  try {
    Variant value;
    FSQLCursor->Command().GetProp(prRowsAffected, value);
    // The property is read as a signed integer and cast to 32 bits unsigned before widening, so -1
    // becomes 4294967295.
    Rows = static_cast<std::uint32_t>(value.AsInteger());
    return DBXErrNone;
  } catch (...) {
    return FSQLCursor->CaughtError();
  }
}

}  // namespace dbx
