/* CRLoader: the bulk loader (see the header for the load's rules). */
#include "core/CRLoader.h"

#include "core/CRAccess.h"
#include "core/CRFunctions.h"
#include "core/CRProps.h"
#include "core/CRSQLInfo.h"
#include "core/MemDataStore.h"
#include "core/Unicode.h"

namespace dbx {

namespace {

// Codes whose size is given by precision and scale: the integers, the
// floats other than dtExtended, money, currency and decimals.
bool IsNumericCode(uint16_t DataType) {
  return (DataType >= dtInt8 && DataType <= dtFloat) || (DataType >= dtMoney && DataType <= dtBCD);
}

std::u16string FoldUnquoted(const TSQLInfo& SQLInfo, std::u16string_view Name) {
  // Folds to the server's identifier case; any other case setting leaves the name unchanged.
  switch (SQLInfo.IdentCase()) {
    case icUpper: return Unicode::AsciiUpperCase(Name);
    case icLower: return Unicode::AsciiLowerCase(Name);
    default: return std::u16string(Name);
  }
}

[[noreturn]] void Raise(std::u16string_view Message) { throw Exception(std::u16string(Message)); }

}  // namespace

std::u16string CRAccess::QuotedName(const TSQLInfo& SQLInfo, std::u16string_view Name, bool Exact) {
  // Example with upper-case folding and Exact false: orders folds to ORDERS, which needs no quotes
  // and is quoted as ORDERS. my table folds to MY TABLE, which still needs quotes, so it is quoted
  // as given.
  if (SQLInfo.IsQuoted(Name)) return std::u16string(Name);
  if (!Exact) {
    const std::u16string folded = FoldUnquoted(SQLInfo, Name);
    if (!SQLInfo.QuotesNeeded(folded)) return SQLInfo.Quote(folded);
  }
  return SQLInfo.Quote(Name);
}

// ---- TCRLoaderColumns ---------------------------------------------------------

int TCRLoaderColumns::GetColumnIndexByName(std::u16string_view Name) const {
  // Null entries are skipped; among duplicate names the first one wins.
  for (int i = 0; i < Count(); ++i)
    if (Items(i) && Unicode::SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

TCRLoaderColumn* TCRLoaderColumns::FindColumnByName(std::u16string_view Name) const {
  const int i = GetColumnIndexByName(Name);
  return i < 0 ? nullptr : Items(i);
}

TCRLoaderColumn* TCRLoaderColumns::GetColumnByName(std::u16string_view Name) const {
  TCRLoaderColumn* column = FindColumnByName(Name);
  if (!column) Raise(CRAccess::SInvalidColumnName);
  return column;
}

// ---- TCRLoader ------------------------------------------------------------------

TCRLoader::TCRLoader() = default;

TCRLoader::~TCRLoader() = default;

bool TCRLoader::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    case prQuoteNames: FQuoteNames = CRAccess::PropBool(Value); return true;
    case prUseBlankValues: FUseBlankValues = CRAccess::PropBool(Value); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

bool TCRLoader::GetProp(int Prop, Variant& Value) {
  switch (Prop) {
    case prQuoteNames: Value = Variant(FQuoteNames); return true;
    case prUseBlankValues: Value = Variant(FUseBlankValues); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

TCRLoaderColumnClass TCRLoader::GetColumnClass() {
  return []() { return std::make_unique<TCRLoaderColumn>(); };
}

std::u16string TCRLoader::CheckTableName() const {
  const std::u16string_view name = CRFunctions::Trim(FTableName);
  if (name.empty()) Raise(CRAccess::STableNameNotDefined);
  return std::u16string(name);
}

void TCRLoader::Prepare() {
  CheckTableName();
  Reset();
  PrepareLoad();
}

// The expected row count is a hint for loaders that size a buffer by it;
// this one needs none.
void TCRLoader::Prepare(int32_t /*RecordCount*/) { Prepare(); }

void TCRLoader::Reset() {
  FLastRow = -1;
  FLoadedRows = 0;
}

void TCRLoader::CheckColumnData(int32_t Col, int32_t Row) {
  // Worked bounds: after a reset only Row 1 passes. Once row 1 has values (FLastRow 0), Rows 1 and
  // 2 pass. Once row 2 has started (FLastRow 1, FLoadedRows 1), Rows 2 and 3 pass. Every check
  // runs before any value is stored.
  if (Col < 0 || Col >= FColumns.Count()) Raise(CRAccess::SInvalidColumnNumber);
  // The current row or the next one, never one already executed.
  if (Row <= 0 || Row < FLastRow + 1 || Row > FLastRow + 2 || Row <= FLoadedRows)
    Raise(CRAccess::SInvalidRowNumber);
  if (!IsPutDataAllowed()) Raise(CRAccess::SPutDataNotAllowed);
}

void TCRLoader::PutCheckedColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  StoreColumnValue(Col, Row, Value);
  // FLastRow counts from 0, so row 1 sets it to 0.
  FLastRow = Row - 1;
}

void TCRLoader::PutColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  CheckColumnData(Col, Row);
  PutCheckedColumnData(Col, Row, Value);
}

// A loader that keeps values stores them here; the base keeps none.
void TCRLoader::StoreColumnValue(int32_t /*Col*/, int32_t /*Row*/, const Variant& /*Value*/) {}

void TCRLoader::DiscardRow() {
  // Example: FLastRow 2 and FLoadedRows 2 (row 3 pending) becomes FLastRow 1. No row is then
  // pending, and row 3 may start again.
  if (RowPending()) --FLastRow;
}

void TCRLoader::FillColumn(TCRLoaderColumn& Column, const TFieldDesc& FieldDesc) {
  Column.SetActualFieldNo(FieldDesc.ActualFieldNo());
  Column.SetName(FieldDesc.Name());
  Column.SetDataType(FieldDesc.DataType());
  Column.SetSubDataType(FieldDesc.SubDataType());
  // For numeric types, Length holds the precision and Scale the decimals. Other types take Length
  // as the size and Size as the data size.
  if (IsNumericCode(FieldDesc.DataType())) {
    Column.SetPrecision(FieldDesc.Length());
    Column.SetScale(FieldDesc.Scale());
  } else {
    Column.SetSize(FieldDesc.Length());
    Column.SetDataSize(FieldDesc.Size());
  }
}

template <class Action>
void TCRLoader::ProbeTable(Action&& Use) {
  const std::u16string table = CheckTableName();
  if (!FConnection) Raise(CRAccess::SConnectionNotDefined);
  const TCRRecordSetClass recordSetClass = FConnection->GetRecordSetClass();
  if (!recordSetClass.Create) Raise(CRAccess::SOperationNotSupported);
  std::unique_ptr<TCRRecordSet> probe = recordSetClass.Create();
  probe->SetConnection(FConnection);
  probe->SetTransaction(FTransaction);
  probe->SetProp(prFetchAll, Variant(true));
  // WHERE 1=0 returns no rows, so opening the query only yields the table's field descriptions.
  // The name is quoted with QuoteNames as Exact.
  probe->SetSQL(u"SELECT * FROM " + CRAccess::QuotedName(*FConnection->SQLInfo(), table, FQuoteNames) +
                u" WHERE 1=0");
  probe->Open();
  Use(*probe);
  probe->Close();
}

void TCRLoader::CreateColumns() {
  // Clearing first means the column list stays empty when the probe raises.
  FColumns.Clear();
  ProbeTable([this](TCRRecordSet& probe) {
    for (int i = 0; i < probe.Fields().Count(); ++i) {
      const TFieldDesc& field = *probe.Fields()[i];
      if (field.ReadOnly() && FSkipReadOnlyFieldDescs) continue;
      std::unique_ptr<TCRLoaderColumn> column = GetColumnClass()();
      FillColumn(*column, field);
      FColumns.Add(std::move(column));
    }
  });
}

void TCRLoader::CheckColumnsInfo() {
  ProbeTable([this](TCRRecordSet& probe) {
    for (int i = 0; i < FColumns.Count(); ++i) {
      TCRLoaderColumn* column = FColumns[i];
      // Columns whose field number is known keep it; a name with no matching field stays at -1.
      if (column->ActualFieldNo() >= 0) continue;
      if (const TFieldDesc* field = probe.FindField(column->Name()))
        column->SetActualFieldNo(field->ActualFieldNo());
    }
  });
}

// ---- TCRSimpleLoader -----------------------------------------------------------

TCRSimpleLoader::TCRSimpleLoader() = default;

TCRSimpleLoader::~TCRSimpleLoader() { ReleaseObjects(); }

void TCRSimpleLoader::Create() {
  FCommand = MakeCommand();
  DBX_ASSERT(FCommand != nullptr, u"MakeCommand made no command");
  // Parameters are added explicitly in PrepareLoad, so scanning them from the SQL is switched off.
  FCommand->SetProp(prDisableParamScan, Variant(true));
}

void TCRSimpleLoader::ReleaseObjects() noexcept {
  FHeldObjects.clear();
  FObjectReleaseNeeded = false;
}

void TCRSimpleLoader::Reset() {
  TCRLoader::Reset();
  ReleaseObjects();
  // With no parameters left, PrepareLoad adds one for every column afresh.
  FCommand->ClearParams();
}

void TCRSimpleLoader::PrepareLoad() {
  // Unpreparing first lets the connection, transaction and SQL be replaced. Example: columns A and
  // B of table T give INSERT INTO T(A,B) VALUES (?,?), with each name in its quoted form.
  FCommand->Unprepare();
  FCommand->SetConnection(FConnection);
  FCommand->SetTransaction(FTransaction);
  const TSQLInfo& info = *FCommand->SQLInfo();
  std::u16string names, markers;
  for (int i = 0; i < FColumns.Count(); ++i) {
    if (i > 0) names += u',', markers += u',';
    names += CRAccess::QuotedName(info, FColumns[i]->Name(), FQuoteNames);
    markers += u'?';
  }
  const std::u16string sql = u"INSERT INTO " + CRAccess::QuotedName(info, CheckTableName(), FQuoteNames) + u"(" +
                             names + u") VALUES (" + markers + u")";
  // Starting at the present count adds only the missing parameters. Each new one is an input,
  // typed and sized from its column.
  for (int i = FCommand->Params().Count(); i < FColumns.Count(); ++i) {
    TParamDesc* param = FCommand->AddParam();
    param->SetDataType(FColumns[i]->DataType());
    param->SetSize(FColumns[i]->Size());
    param->SetParamType(pdInput);
  }
  FCommand->SetSQL(sql);
  FCommand->Prepare();
}

void TCRSimpleLoader::StoreColumnValue(int32_t Col, int32_t /*Row*/, const Variant& Value) {
  FCommand->Params().GetItems(Col)->SetValue(Value);
  // The list grows to cover Col. Assigning the new reference releases the one held for the
  // parameter's previous object, and a non-object value leaves the slot empty.
  if (FHeldObjects.size() <= static_cast<size_t>(Col)) FHeldObjects.resize(static_cast<size_t>(Col) + 1);
  // The reference for the object the parameter held before goes with it.
  const Variant& v = Value.Resolved();
  TSharedObject* object = v.IsObject() ? TSharedObject::FromVariant(v) : nullptr;
  FHeldObjects[static_cast<size_t>(Col)] = TSharedRef<TSharedObject>::Retain(object);
  if (object) FObjectReleaseNeeded = true;
}

void TCRSimpleLoader::FlushRow() {
  FCommand->Execute();
  // Every row up to the pending one now counts as executed; for example, FLastRow 0 gives 1. If
  // Execute raises, this line is not reached and the row stays pending.
  FLoadedRows = FLastRow + 1;
  if (!FUseBlankValues) return;
  // Blanking means a column that gets no value in the next row is sent as null, not with the
  // previous row's value.
  for (int i = 0; i < FCommand->Params().Count(); ++i) FCommand->Params().GetItems(i)->SetNull(true);
  if (FObjectReleaseNeeded) ReleaseObjects();
}

void TCRSimpleLoader::DoLoad() {
  if (RowPending()) FlushRow();
}

void TCRSimpleLoader::Finish() {
  // The pending row is not executed; Reset drops it along with the counters.
  FCommand->Unprepare();
  Reset();
}

void TCRSimpleLoader::PutColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  CheckColumnData(Col, Row);
  // A value for the next row: the pending one is complete.
  if (RowPending() && Row > FLastRow + 1) FlushRow();
  // The flush just above runs before the store, so a value for row 2 (with FLastRow 0) cannot
  // overwrite a parameter that row 1 still needed.
  PutCheckedColumnData(Col, Row, Value);
}

}  // namespace dbx
