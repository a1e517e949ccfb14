/* IBCRecordSet: TGDSRecordSet's lifecycle: command and connection,
 * opening, fetching everything, closing and reopening the server cursor,
 * null indicators, complex values, variants and properties. Describing is
 * in IBCRecordSetDescribe.cpp, the block fetch in IBCFetch.cpp. */
#include "interbase/IBCRecordSet.h"

#include <ibase.h>

#include "core/CRFunctions.h"
#include "core/CRProps.h"
#include "core/MemUtils.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"

namespace dbx {

namespace {

// The record-store class of this record set: arrays are objects.
class TIBCDataClass : public TDataClass {
 public:
  // Only dtArray answers true, so array fields are kept in record buffers as object slots; every
  // other type answers false from this class.
  bool IsObjectDataType(uint16_t DataType) const override { return DataType == dtArray; }
};

// One shared instance, returned by DataClass for every record set.
const TIBCDataClass IBCDataClass;

// A select and a select for update both count as statements that return rows.
bool IsSelect(uint16_t SQLType) { return SQLType == stSelect || SQLType == stSelectForUpdate; }

// GetDataAsVariant uses this to skip the deferred-read check for these two sub types.
bool IsMemoText(uint16_t SubDataType) { return SubDataType == 1 || SubDataType == 3; }

// The array a record's slot of Field holds, or null.
TCustomIBCArray* SlotArray(void* RecBuf, TFieldDesc* Field) {
  // dynamic_cast gives null both when SlotObject gives null and when the slot's object is not an
  // array.
  return dynamic_cast<TCustomIBCArray*>(IBCRecordSet::SlotObject(static_cast<uint8_t*>(RecBuf) + Field->Offset()));
}

}  // namespace

TGDSRecordSet::TGDSRecordSet() = default;

// Close can throw, and an exception leaving a destructor would end the program, so any error here
// is dropped.
TGDSRecordSet::~TGDSRecordSet() {
  try {
    Close();
  } catch (...) {
  }
}

std::unique_ptr<TCRRecordSet> TGDSRecordSet::CreateInstance() { return New<TGDSRecordSet>(); }

void TGDSRecordSet::Create() {
  TCRRecordSet::Create();
  // Set after the base Create, so this fetch size replaces whatever the base set.
  FFetchRows = 25;
}

void TGDSRecordSet::CreateCommand() { SetCommand(TCRCommand::New<TGDSCommand>()); }

void TGDSRecordSet::SetCommand(std::unique_ptr<TCRCommand> Value) {
  TCRRecordSet::SetCommand(std::move(Value));
  // FGDSCommand is null when the command is not a TGDSCommand, and the connection is then cleared
  // as well.
  FGDSCommand = dynamic_cast<TGDSCommand*>(GetCommand());
  FGDSConnection = FGDSCommand ? FGDSCommand->GDSConnection() : nullptr;
}

void TGDSRecordSet::SetConnection(TCRConnection* Value) {
  TCRRecordSet::SetConnection(Value);
  // Null when the connection is not a TGDSConnection.
  FGDSConnection = dynamic_cast<TGDSConnection*>(Value);
}

const TDataClass& TGDSRecordSet::DataClass() const { return IBCDataClass; }

// The cached facts are refreshed only while the connection is live and its client library has no
// fatal alerter error; otherwise the last cached values are returned unchanged.
const TGDSRecordSet::TConnFacts& TGDSRecordSet::Facts() {
  TGDSConnection* c = FGDSConnection;
  if (c && c->GetConnected() && c->GDS() && !c->GDS()->AlerterFatalError()) {
    FFacts.IsFB = c->IsFBServer();
    FFacts.Major = c->GetMajorServerVersion();
    FFacts.UseUnicode = c->UseUnicode();
    FFacts.CharLength = c->GetCharLength();
    FFacts.SQLDialect = c->SQLDialect();
  }
  return FFacts;
}

int32_t TGDSRecordSet::GetBufferSize(uint16_t DataType, int32_t LengthInChars) {
  // A dtVarBytes field of 10 characters takes 13 bytes; every other type is sized by the base.
  if (DataType == dtVarBytes) return LengthInChars + 3;
  return TCRRecordSet::GetBufferSize(DataType, LengthInChars);
}

/* ---- Preparing and the command type --------------------------------------- */

void TGDSRecordSet::SetCommandType() {
  const uint16_t type = FGDSCommand->GetSQLType();
  // stNone maps to ctUnknown, a select or select for update to ctCursor, and any other statement
  // to ctStatement.
  FGDSCommand->SetCommandType(type == stNone ? ctUnknown : IsSelect(type) ? ctCursor : ctStatement);
}

void TGDSRecordSet::InternalPrepare() {
  TCRRecordSet::InternalPrepare();
  SetCommandType();
}

// The command type is reset to ctUnknown on both paths, even when the base unprepare throws.
void TGDSRecordSet::InternalUnPrepare() {
  try {
    TCRRecordSet::InternalUnPrepare();
  } catch (...) {
    FGDSCommand->SetCommandType(ctUnknown);
    throw;
  }
  FGDSCommand->SetCommandType(ctUnknown);
}

bool TGDSRecordSet::RowsReturn() {
  // While the command type is still unknown, the answer comes straight from the statement's SQL
  // type.
  if (FGDSCommand->CommandType() == ctUnknown) return IsSelect(FGDSCommand->GetSQLType());
  return TCRRecordSet::RowsReturn();
}

void TGDSRecordSet::ExecCommand(int32_t Iters, int32_t Offset) {
  bool preparedHere = false;
  // The statement is prepared here only when it is not a cursor and neither the record set nor the
  // command is prepared yet.
  if (FGDSCommand->CommandType() != ctCursor && !FPrepared && !FGDSCommand->GetPrepared()) {
    FGDSCommand->Prepare();
    preparedHere = true;
  }
  try {
    TCRRecordSet::ExecCommand(Iters, Offset);
    // The type is read again after execution, because it decides below whether the statement
    // prepared here is unprepared.
    SetCommandType();
  } catch (...) {
    // An error from Unprepare is dropped, so the execution error is the one that reaches the
    // caller.
    if (preparedHere && FGDSCommand->CommandType() != ctCursor) {
      try {
        FGDSCommand->Unprepare();
      } catch (...) {
      }
    }
    throw;
  }
  // A statement prepared only for this call and not returning a cursor does not stay prepared.
  if (preparedHere && FGDSCommand->CommandType() != ctCursor) FGDSCommand->Unprepare();
}

/* ---- Opening and fetching -------------------------------------------------- */

void TGDSRecordSet::ExecFetch(bool DisableInitFields) {
  // Taken before any prepare below, so field descriptions are built when the record set was not
  // prepared before this call.
  const bool wasPrepared = FPrepared;
  try {
    if (FGDSCommand->GetCursorState() != csExecuted) {
      if (!FGDSCommand->GetPrepared()) {
        FGDSCommand->Prepare();
        SetCommandType();
      }
      ExecCommand(1, 0);
    }
    // A statement that returns no rows raises SNotRows.
    if (!RowsReturn()) IBCError::RaiseError(IBCRecordSet::SNotRows);
    if (!DisableInitFields && (!wasPrepared || NeedInitFieldsOnFetch())) CheckFieldDescs();
  } catch (...) {
    // The callback is told false on every failing path and true only at the end of a successful
    // fetch.
    if (FAfterExecFetch) FAfterExecFetch(false);
    throw;
  }
  if (FFetchAll) {
    try {
      FetchAll();
    } catch (...) {
      // The record set is closed before the error reaches the caller.
      FActive = true;
      try {
        InternalClose();
      } catch (...) {
      }
      // FActive is true only for the InternalClose call and is false after it, whether or not the
      // close throws; a close error is dropped so the fetch error is raised.
      FActive = false;
      if (FAfterExecFetch) FAfterExecFetch(false);
      throw;
    }
  }
  if (FAfterExecFetch) FAfterExecFetch(true);
}

void TGDSRecordSet::FetchAll() {
  const TCursorState state = FGDSCommand->GetCursorState();
  // This relies on the cursor-state order: a cursor already fetching everything, past that state,
  // or inactive is left alone.
  if (state >= csFetchingAll || state == csInactive) return;
  // The state is set before the loop, so a nested call returns at once; the loop runs until Fetch
  // reports no more rows.
  FGDSCommand->SetCursorState(csFetchingAll);
  while (Fetch(false)) {
  }
}

void TGDSRecordSet::SetToEnd() {
  // Every row is fetched before the base moves to the end.
  FetchAll();
  TCRRecordSet::SetToEnd();
}

/* ---- Closing and reopening ----------------------------------------------- */

// Frees the server cursor of an executed select (the statement stays
// prepared); answers the client's status. No client call once the
// connection or its library is gone.
void TGDSRecordSet::CloseCursor() {
  // FFetchError is cleared first, so a stale fetch error does not outlive the cursor.
  FFetchError = nullptr;
  const TCursorState state = FGDSCommand->GetCursorState();
  // The state is read before it is lowered, so the check below still sees whether the cursor was
  // executed.
  if (state >= csBound) FGDSCommand->SetCursorState(csPrepared);
  TGDSConnection* c = FGDSCommand->GDSConnection();
  intptr_t status = 0;
  if (state >= csExecuted && FGDSCommand->GetStmtHandle() != 0 && IsSelect(FGDSCommand->GetSQLType()) && c &&
      c->GetConnected() && c->GDS() && !c->GDS()->AlerterFatalError()) {
    status = c->GDS()->isc_dsql_free_statement(FGDSCommand->StatusVector().data(), FGDSCommand->StmtHandleCell(),
                                               DSQL_close);
  }
  // Status stays 0 when no client call was made, and CheckCursorFree then returns at once.
  CheckCursorFree(status);
}

// A failed free of the cursor is raised, except on a lost connection,
// where the statement is gone with it.
void TGDSRecordSet::CheckCursorFree(intptr_t Status) {
  // A zero or negative status is taken as success.
  if (Status <= 0) return;
  // Element 1 of the status vector holds the error code.
  if (EIBCError::IsFatalError(static_cast<int32_t>(FGDSCommand->StatusVector()[1]))) return;
  FGDSCommand->Check(Status);
}

void TGDSRecordSet::InternalClose() {
  CRFunctions::TFirstError steps;
  steps.Run([&] { CloseCursor(); });
  steps.Run([&] { TCRRecordSet::InternalClose(); });
  // Unprepare runs only when the record set is not marked prepared.
  if (!FPrepared) {
    steps.Run([&] {
      try {
        InternalUnPrepare();
      } catch (const EIBCError& e) {
        // On a lost connection the statement is gone with it.
        if (!EIBCError::IsFatalError(e.ErrorNumber())) throw;
      }
    });
  }
  steps.Rethrow();
}

void TGDSRecordSet::Reopen() {
  // The server cursor is freed before the base reopens, so the prepared statement can run again.
  CloseCursor();
  TCRRecordSet::Reopen();
}

void TGDSRecordSet::Disconnect() {
  // The facts are refreshed while still connected; afterwards Facts keeps returning these cached
  // values.
  if (FGDSConnection) Facts();
  TCRRecordSet::Disconnect();
}

/* ---- Identity, sorting ----------------------------------------------------- */

void TGDSRecordSet::DetectIdentityField() {
  // The identity field is the first DB_KEY sub-type field of the updating table; it stays null
  // when no such table or field exists.
  FIdentityField = nullptr;
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    auto* field = dynamic_cast<TCRFieldDesc*>(FFields[i]);
    if (field && field->SubDataType() == IBCRecordSet::DbKeySubType && field->TableInfo() == table) {
      FIdentityField = field;
      return;
    }
  }
}

TCompareOptions TGDSRecordSet::GetSortOptions(const TSortColumn& SortColumn) {
  TCompareOptions options = TCRRecordSet::GetSortOptions(SortColumn);
  const TConnFacts& f = Facts();
  // Null order is inverted only for ascending columns on servers other than Firebird with major
  // version above 1: Firebird 2 ascending stays as is, Firebird 1 ascending is inverted, and any
  // descending column stays as is.
  if ((f.IsFB && f.Major > 1) || SortColumn.DescendingOrder) return options;
  return options.With(coInvertNullOrder);
}

/* ---- Null indicators, variants ---------------------------------------------- */

bool TGDSRecordSet::GetNull(TFieldDesc* Field, void* RecBuf) {
  // Fields with a parent use the base null handling.
  if (Field->HasParent()) return TCRRecordSet::GetNull(Field, RecBuf);
  bool isNull;
  if (Field->DataType() == dtArray) {
    auto* array = SlotArray(RecBuf, Field);
    // A missing array object counts as null.
    isNull = !array || array->GetIsNull();
  } else {
    int16_t ind;
    std::memcpy(&ind, IndicatorPtr(Field, RecBuf), sizeof ind);
    // The two-byte indicator holds -1 for null.
    isNull = ind == -1;
  }
  // The field is null only when its indicator says so and GetNullByBlob agrees.
  return isNull && GetNullByBlob(Field, RecBuf);
}

bool TGDSRecordSet::GetNullIndicator(const TFieldDesc& Field, TNullIndicator& Indicator) const {
  // Arrays have no indicator; other fields get a two-byte indicator whose null value is -1, the
  // form GetNull and SetNull use.
  if (Field.DataType() == dtArray || !TCRRecordSet::GetNullIndicator(Field, Indicator)) return false;
  Indicator.NullValue = -1;
  Indicator.Width = 2;
  return true;
}

void TGDSRecordSet::SetNull(TFieldDesc* Field, void* RecBuf, bool Value) {
  if (Field->HasParent()) return TCRRecordSet::SetNull(Field, RecBuf, Value);
  const int16_t ind = Value ? -1 : 0;
  std::memcpy(IndicatorPtr(Field, RecBuf), &ind, sizeof ind);
  if (Value && Field->IsBlob()) {
    // Setting a blob field to null also empties its blob.
    if (TBlob* blob = SlotBlob(Field, RecBuf)) blob->Clear();
  }
}

void TGDSRecordSet::GetDataAsVariant(void* DataBuf, uint16_t DataType, uint16_t SubDataType, int32_t FieldLength,
                                     bool HasParent, bool IsFixed, Variant& Value, bool UseRollback) {
  if (DataType == dtArray) {
    auto* array = dynamic_cast<TCustomIBCArray*>(IBCRecordSet::SlotObject(DataBuf));
    // With no array in the slot the value is an empty variant.
    Value = array ? array->Items() : Variant();
    return;
  }
  // The memo text sub types skip the check.
  if (MemData::IsBlobType(DataType) && !IsMemoText(SubDataType)) {
    // A deferred server blob is read before its value is taken.
    if (auto* blob = dynamic_cast<TBlob*>(IBCRecordSet::SlotObject(DataBuf))) blob->CheckValue();
  }
  TCRRecordSet::GetDataAsVariant(DataBuf, DataType, SubDataType, FieldLength, HasParent, IsFixed, Value,
                                 UseRollback);
}

/* ---- Complex values --------------------------------------------------------- */

void TGDSRecordSet::CreateComplexField(void* RecBuf, TFieldDesc* Field) {
  auto* field = dynamic_cast<TIBCFieldDesc*>(Field);
  const uint16_t type = Field->DataType();
  TGDSConnection* c = FGDSCommand->GDSConnection();
  TGDSTransaction* tr = FGDSCommand->GDSTransaction();
  const bool connected = c && c->GetConnected();
  void* slot = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  if (type == dtArray && field) {
    // Without a live connection the array is created with no connection or transaction.
    TSharedRef<TCustomIBCArray> array =
        connected ? MakeShared<TCustomIBCArray>(c, tr, false) : MakeShared<TCustomIBCArray>(0, 0);
    array->SetTableName(field->TableInfo() ? field->TableInfo()->TableName() : std::u16string());
    array->SetColumnName(Field->ActualName());
    array->SetCached(FGDSCommand->CacheArrays());
    array->SetArrayType(static_cast<TIBCArrayType*>(Field->ObjectType()));
    // The slot takes ownership through the handle; FreeComplexField releases it later.
    SetSlotPtr(slot, array.release()->GCHandle());
    return;
  }
  const bool blob = MemData::IsBlobType(type);
  const uint16_t sub = Field->SubDataType();
  // Non-blob types, fields that are not TIBCFieldDesc, and sub types 1, 3, 5 and 6 are built by
  // the base.
  if (!blob || !field || sub == 1 || sub == 3 || sub == 5 || sub == 6) {
    TCRRecordSet::CreateComplexField(RecBuf, Field);
    return;
  }
  TSharedRef<TIBCBlob> b =
      MakeShared<TIBCBlob>(connected ? c : nullptr, connected ? tr : nullptr, type == dtWideMemo, false);
  b->EnableRollback();
  b->SetCharsetID(field->CharsetID());
  b->SetCached(FGDSCommand->CacheBlobs());
  b->SetStreamed(FGDSCommand->StreamedBlobs());
  b->SetColumnSubType(field->SQLSubType());
  // A text blob's scale is its column's character set.
  if (field->SQLSubType() == isc_blob_text) b->SetColumnCodePage(FGDSCommand->ColumnCodePage(field->DBScale()));
  SetSlotPtr(slot, b.release()->GCHandle());
}

void TGDSRecordSet::FreeComplexField(void* RecBuf, TFieldDesc* Field) {
  if (Field->DataType() != dtArray) return TCRRecordSet::FreeComplexField(RecBuf, Field);
  void* slot = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  auto* array = SlotArray(RecBuf, Field);
  // The slot is cleared on every path: this buffer's reference is gone.
  SetSlotPtr(slot, nullptr);
  // Release comes after the slot is cleared, so the slot never holds a released array.
  if (array) array->Release();
}

void TGDSRecordSet::CopyComplexField(void* Source, void* Dest, TFieldDesc* Field) {
  if (Field->DataType() != dtArray) return TCRRecordSet::CopyComplexField(Source, Dest, Field);
  auto* from = SlotArray(Source, Field);
  auto* to = SlotArray(Dest, Field);
  // Copying happens only when both slots hold arrays; otherwise Dest is left unchanged.
  if (from && to) to->Assign(*from);
}

/* ---- Properties ------------------------------------------------------------- */

bool TGDSRecordSet::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    case prFieldsAsString: FFieldsAsString = CRAccess::PropBool(Value); return true;
    case prAutoClose: FAutoClose = CRAccess::PropBool(Value); return true;
    // Rows affected is a command property, so it is passed to the command.
    case prQueryRowsAffected: return FGDSCommand->SetProp(Prop, Value);
    case prDeferredBlobRead: FDeferredBlobRead = CRAccess::PropBool(Value); return true;
    case prComplexArrayFields: FComplexArrayFields = CRAccess::PropBool(Value); return true;
    case prDeferredArrayRead: FDeferredArrayRead = CRAccess::PropBool(Value); return true;
    case prBooleanDomainFields: FBooleanDomainFields = CRAccess::PropBool(Value); return true;
    case prSetDomainNames: FSetDomainNames = CRAccess::PropBool(Value); return true;
    default: return TCRRecordSet::SetProp(Prop, Value);
  }
}

bool TGDSRecordSet::GetProp(int Prop, Variant& Value) {
  switch (Prop) {
    case prFieldsAsString: Value = Variant(FFieldsAsString); return true;
    case prAutoClose: Value = Variant(FAutoClose); return true;
    // prCursor is handled only here; SetProp leaves it to the base.
    case prCursor: Value = Variant(IBCCall::AnsiToString(FGDSCommand->CursorName())); return true;
    case prQueryRowsAffected: return FGDSCommand->GetProp(Prop, Value);
    case prDeferredBlobRead: Value = Variant(FDeferredBlobRead); return true;
    case prComplexArrayFields: Value = Variant(FComplexArrayFields); return true;
    case prDeferredArrayRead: Value = Variant(FDeferredArrayRead); return true;
    case prBooleanDomainFields: Value = Variant(FBooleanDomainFields); return true;
    case prSetDomainNames: Value = Variant(FSetDomainNames); return true;
    default: return TCRRecordSet::GetProp(Prop, Value);
  }
}

}  // namespace dbx
