/* CRMetaData: TCRMetaData (see the header). */
#include "core/CRMetaData.h"

#include <array>

#include "core/AsciiText.h"
#include "core/CRAccess.h"
#include "core/CRFunctions.h"
#include "core/MemDataList.h"
#include "core/Unicode.h"

namespace dbx {

namespace {

using TColumnDef = TCRMetaData::TColumnDef;

// Character lengths for string columns. DefineFields sizes a string field at Length + 1, so an
// S100 column gets size 101.
constexpr uint16_t S50 = 50, S100 = 100;
// Builds a string column of Length characters. The layouts below are constexpr arrays of these and
// are passed to DefineFields as spans.
constexpr TColumnDef Str(std::u16string_view Name, uint16_t Length) { return {Name, dtString, Length}; }
// Builds an int32 column. Its Length is 0, and DefineFields gives every non-string column a size
// of 4.
constexpr TColumnDef Int(std::u16string_view Name) { return {Name, dtInt32, 0}; }

// The name of the restriction that selects the kind of a restrictions
// request, and the first column of every restrictions table.
constexpr std::u16string_view kMetaDataName = u"METADATA_NAME";

// The single column of the kinds table, filled by BuildKinds with one kind per row.
constexpr std::array kKindsLayout = {Str(kMetaDataName, S50)};
// Each row is a (kind, restriction name) pair, pushed in that order by BuildRestrictions.
constexpr std::array kRestrictionsLayout = {Str(kMetaDataName, S50), Str(u"RESTRICTION_NAME", S50)};
// Column order here fixes the field numbers 1..n that DefineFields assigns. Any row a server layer
// passes to FillRows must therefore give its values in this order.
constexpr std::array kTablesLayout = {Int(u"RECNO"), Str(u"CATALOG_NAME", S100), Str(u"SCHEMA_NAME", S100),
                                      Str(u"TABLE_NAME", S100), Int(u"TABLE_TYPE")};
constexpr std::array kColumnsLayout = {Int(u"RECNO"),
                                       Str(u"CATALOG_NAME", S100),
                                       Str(u"SCHEMA_NAME", S100),
                                       Str(u"TABLE_NAME", S100),
                                       Str(u"COLUMN_NAME", S100),
                                       Int(u"COLUMN_POSITION"),
                                       Int(u"COLUMN_TYPE"),
                                       Int(u"COLUMN_DATATYPE"),
                                       Str(u"COLUMN_TYPENAME", S50),
                                       Int(u"COLUMN_SUBTYPE"),
                                       Int(u"COLUMN_LENGTH"),
                                       Int(u"COLUMN_PRECISION"),
                                       Int(u"COLUMN_SCALE"),
                                       Int(u"COLUMN_NULLABLE")};
constexpr std::array kProceduresLayout = {
    Int(u"RECNO"),     Str(u"CATALOG_NAME", S100), Str(u"SCHEMA_NAME", S100), Str(u"PROC_NAME", S100),
    Int(u"PROC_TYPE"), Int(u"IN_PARAMS"),          Int(u"OUT_PARAMS")};
constexpr std::array kProcedureParametersLayout = {
    Int(u"RECNO"),           Str(u"CATALOG_NAME", S100), Str(u"SCHEMA_NAME", S100),
    Str(u"PROC_NAME", S100), Str(u"PARAM_NAME", S100),   Int(u"PARAM_POSITION"),
    Int(u"PARAM_TYPE"),      Int(u"PARAM_DATATYPE"),     Str(u"PARAM_TYPENAME", S50),
    Int(u"PARAM_SUBTYPE"),   Int(u"PARAM_LENGTH"),       Int(u"PARAM_PRECISION"),
    Int(u"PARAM_SCALE"),     Int(u"PARAM_NULLABLE")};
// Unlike most other layouts, this one has no leading RECNO column, so a row's values begin with
// TABLE_CATALOG.
constexpr std::array kIndexesLayout = {Str(u"TABLE_CATALOG", S100),
                                       Str(u"TABLE_SCHEMA", S100),
                                       Str(u"TABLE_NAME", S100),
                                       Str(u"INDEX_CATALOG", S100),
                                       Str(u"INDEX_SCHEMA", S100),
                                       Str(u"INDEX_NAME", S100),
                                       Int(u"UNIQUE")};
// SORT_ORDER holds one character (field size 2) and FILTER holds six (field size 7).
constexpr std::array kIndexColumnsLayout = {Int(u"RECNO"),
                                            Str(u"CATALOG_NAME", S100),
                                            Str(u"SCHEMA_NAME", S100),
                                            Str(u"TABLE_NAME", S100),
                                            Str(u"INDEX_NAME", S100),
                                            Str(u"COLUMN_NAME", S100),
                                            Int(u"COLUMN_POSITION"),
                                            Str(u"PKEY_NAME", S100),
                                            Int(u"INDEX_TYPE"),
                                            Str(u"SORT_ORDER", 1),
                                            Str(u"FILTER", 6)};
constexpr std::array kConstraintsLayout = {Str(u"TABLE_CATALOG", S100),   Str(u"TABLE_SCHEMA", S100),
                                           Str(u"TABLE_NAME", S100),      Str(u"CONSTRAINT_NAME", S100),
                                           Str(u"CONSTRAINT_TYPE", S100), Str(u"INDEX_CATALOG", S100),
                                           Str(u"INDEX_SCHEMA", S100),    Str(u"INDEX_NAME", S100)};
constexpr std::array kConstraintColumnsLayout = {Str(u"TABLE_CATALOG", S100), Str(u"TABLE_SCHEMA", S100),
                                                 Str(u"TABLE_NAME", S100),    Str(u"CONSTRAINT_NAME", S100),
                                                 Str(u"COLUMN_NAME", S100),   Int(u"COLUMN_POSITION")};
constexpr std::array kDatabasesLayout = {Str(u"DATABASE_NAME", S100)};
// Shared by any kind that a server layer chooses to answer as a plain list of catalog, schema and
// object names.
constexpr std::array kObjectListLayout = {Int(u"RECNO"), Str(u"CATALOG_NAME", S100), Str(u"SCHEMA_NAME", S100),
                                          Str(u"OBJECT_NAME", S100)};

// The kinds the base lists, before sorting.
constexpr std::array<std::u16string_view, 10> kListedKinds = {
    u"MetaDataKinds",       u"Restrictions", u"Tables",       u"Columns",     u"Procedures",
    u"ProcedureParameters", u"Indexes",      u"IndexColumns", u"Constraints", u"ConstraintColumns"};

// Restriction names by kind (lower case).
struct TKindRestrictions {
  // Lower case, so it compares directly with NormalizeKind output.
  std::u16string_view Kind;
  // Names are listed in their upper-case spelling and are returned as they stand.
  std::vector<std::u16string_view> Names;
};
// A function-local static, so the table is built on the first call. Kinds without an entry, such
// as "metadatakinds" or "databases", have no restrictions, and FillRestrictionsList returns an
// empty list for them.
const std::vector<TKindRestrictions>& RestrictionsByKind() {
  static const std::vector<TKindRestrictions> table = {
      {u"restrictions", {kMetaDataName}},
      {u"tables", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"TABLE_TYPE"}},
      {u"columns", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"}},
      {u"procedures", {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"}},
      {u"procedureparameters", {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"}},
      {u"indexes", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"indexcolumns", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"constraints", {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"CONSTRAINT_TYPE"}},
      {u"constraintcolumns",
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"COLUMN_NAME"}},
  };
  // Each kind appears once, so at most one entry matches a normalised kind.
  return table;
}

// A request kind as compared: without surrounding blanks, A-Z lowered.
std::u16string NormalizeKind(std::u16string_view Kind) { return Unicode::AsciiLowerCase(CRFunctions::Trim(Kind)); }

}  // namespace

// ---- construction -----------------------------------------------------------

TCRMetaData::TCRMetaData() : FMemData(std::make_unique<TMemData>()) {
  // Field initialisation is left to DefineFields, which calls InitFields itself once all of a
  // layout's columns have been added.
  FMemData->SetAutoInitFields(false);
  // The helper takes a raw pointer to the store, so the store must exist first. FillRows appends
  // records through this helper.
  FMemDataHelper = std::make_unique<TDataHelper>(FMemData.get());
}

// Members are destroyed in reverse declaration order. The two helpers therefore go before the
// store and the record set they point at.
TCRMetaData::~TCRMetaData() = default;

// This work cannot run in the constructor, because MakeRecordSet is pure virtual and the derived
// part is not yet built there. New calls Create right after construction.
void TCRMetaData::Create() {
  FRecordSet = MakeRecordSet();
  DBX_ASSERT(FRecordSet != nullptr, u"MakeRecordSet made no record set");
  // The record set is asked to fetch every row at once.
  FRecordSet->SetProp(prFetchAll, Variant(true));
  FRecordSet->SetProp(prFlatBuffers, Variant(false));
  // A server layer reaches this helper through RecordSetHelper when it reads system tables.
  FRecordSetHelper = std::make_unique<TDataHelper>(FRecordSet.get());
}

// ---- requests ---------------------------------------------------------------

TData* TCRMetaData::GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction,
                                const std::u16string& MetaDataKind, const TRestrictions& Restrictions) {
  DBX_ASSERT(FRecordSet != nullptr, u"TCRMetaData used before Create");
  // Closing the store invalidates the previous result before its fields are redefined. The record
  // set is closed before it is moved to the new connection and transaction.
  FMemData->Close();
  FRecordSet->Close();
  FRecordSet->SetConnection(Connection);
  FRecordSet->SetTransaction(Transaction);
  // For example, "  Tables " becomes "tables" and selects BuildTables.
  return DispatchRequest(NormalizeKind(MetaDataKind), Restrictions);
}

// Kind must already be trimmed and lower case. An override can add kinds and fall back to this
// method for the rest.
TData* TCRMetaData::DispatchRequest(const std::u16string& Kind, const TRestrictions& Restrictions) {
  using TBuild = TData* (TCRMetaData::*)(const TRestrictions&);
  // The empty kind and "metadatakinds" both map to BuildKinds.
  static const std::array<std::pair<std::u16string_view, TBuild>, 17> kBuilders = {{
      {u"", &TCRMetaData::BuildKinds},
      {u"metadatakinds", &TCRMetaData::BuildKinds},
      {u"restrictions", &TCRMetaData::BuildRestrictions},
      {u"tables", &TCRMetaData::BuildTables},
      {u"columns", &TCRMetaData::BuildColumns},
      {u"procedures", &TCRMetaData::BuildProcedures},
      {u"procedureparameters", &TCRMetaData::BuildProcedureParameters},
      {u"indexes", &TCRMetaData::BuildIndexes},
      {u"indexcolumns", &TCRMetaData::BuildIndexColumns},
      {u"constraints", &TCRMetaData::BuildConstraints},
      {u"constraintcolumns", &TCRMetaData::BuildConstraintColumns},
      {u"databases", &TCRMetaData::BuildDatabases},
      {u"datatypes", &TCRMetaData::BuildDataTypes},
      {u"users", &TCRMetaData::BuildUsers},
      {u"roles", &TCRMetaData::BuildRoles},
      {u"userdefinedtypes", &TCRMetaData::BuildUserDefinedTypes},
      {u"packages", &TCRMetaData::BuildPackages},
  }};
  // Linear search over the 17 entries. The first exact match calls its builder through the member
  // pointer, so overrides of each Build method are honoured.
  for (const auto& [name, build] : kBuilders)
    if (Kind == name) return (this->*build)(Restrictions);
  // RaiseUnsupportedKind is [[noreturn]], so no return statement is needed after it.
  RaiseUnsupportedKind();
}

// The list is filled in a local first, so List is replaced only if FillKindsList returns normally.
// If an override throws, the caller's List is left unchanged.
void TCRMetaData::GetMetaDataKindsList(std::vector<std::u16string>& List) {
  std::vector<std::u16string> list;
  FillKindsList(list);
  List = std::move(list);
}

// Same fill-then-move pattern as GetMetaDataKindsList. The kind is normalised here, so callers may
// pass any case and surrounding blanks.
void TCRMetaData::GetRestrictionsList(std::vector<std::u16string>& List, const std::u16string& MetaDataKind) {
  std::vector<std::u16string> list;
  FillRestrictionsList(list, NormalizeKind(MetaDataKind));
  List = std::move(list);
}

// Only the first '=' of a line splits it, so the value may itself contain '='. Only the name is
// trimmed. For example, " table_name = T1" asked for "TABLE_NAME" yields " T1". Lines without '='
// are skipped, and the first matching line wins.
std::u16string TCRMetaData::RestrictionValue(const TRestrictions& Restrictions, std::u16string_view Name) {
  for (const std::u16string& line : Restrictions) {
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    if (AsciiText::EqualsIgnoreCase(CRFunctions::Trim(std::u16string_view(line).substr(0, eq)), Name))
      return line.substr(eq + 1);
  }
  // An absent restriction and an empty value both give an empty string.
  return {};
}

// ---- the kinds and restrictions tables ---------------------------------------

void TCRMetaData::FillKindsList(std::vector<std::u16string>& List) {
  // The stable sort keeps the listed order for names that AsciiText::Compare ranks equal.
  List.assign(kListedKinds.begin(), kListedKinds.end());
  std::stable_sort(List.begin(), List.end(),
                   [](const std::u16string& a, const std::u16string& b) { return AsciiText::Compare(a, b) < 0; });
}

// The list of kinds is the same whatever the restrictions ask.
TData* TCRMetaData::BuildKinds(const TRestrictions& /*Restrictions*/) {
  // The layout must be defined before FillRows opens the store.
  DefineKindsFields();
  std::vector<std::u16string> kinds;
  // Goes through the virtual FillKindsList, so kinds an override adds show up here.
  GetMetaDataKindsList(kinds);
  std::vector<std::vector<Variant>> rows;
  for (const std::u16string& kind : kinds) rows.push_back({Variant(kind)});
  return FillRows(rows);
}

// Clears first, so an unknown kind yields an empty list rather than the previous contents.
void TCRMetaData::FillRestrictionsList(std::vector<std::u16string>& List, const std::u16string& Kind) {
  List.clear();
  for (const TKindRestrictions& entry : RestrictionsByKind())
    if (entry.Kind == Kind) List.assign(entry.Names.begin(), entry.Names.end());
}

TData* TCRMetaData::BuildRestrictions(const TRestrictions& Restrictions) {
  DefineRestrictionsFields();
  std::vector<std::vector<Variant>> rows;
  // An empty METADATA_NAME selects every listed kind. A given kind is used alone, even if it is
  // unknown; an unknown kind adds no rows rather than raising.
  const std::u16string selected = NormalizeKind(RestrictionValue(Restrictions, kMetaDataName));
  std::vector<std::u16string> kinds;
  // When every kind is listed, the rows carry the kind in its listed spelling, for example
  // "Tables". A selected kind appears in its normalised form, for example "tables".
  if (selected.empty())
    GetMetaDataKindsList(kinds);
  else
    kinds.push_back(selected);
  for (const std::u16string& kind : kinds) {
    std::vector<std::u16string> names;
    // GetRestrictionsList normalises again, so a listed name such as "Tables" still finds its
    // lower-case entry. "MetaDataKinds" has no entry and contributes no rows.
    GetRestrictionsList(names, kind);
    for (const std::u16string& name : names) rows.push_back({Variant(kind), Variant(name)});
  }
  return FillRows(rows);
}

// ---- layouts ------------------------------------------------------------------

void TCRMetaData::DefineFields(std::span<const TColumnDef> Columns) {
  // Clearing first stops fields of the previous request's layout from surviving into this one.
  FMemData->ClearFields();
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TColumnDef& c = Columns[i];
    std::unique_ptr<TFieldDesc> field = FMemData->CreateFieldDesc();
    field->SetName(std::u16string(c.Name));
    field->SetActualName(std::u16string(c.Name));
    field->SetDataType(c.DataType);
    // For example, Str(u"TABLE_NAME", 100) gets size 101, and every int32 column gets size 4.
    field->SetSize(c.DataType == dtString ? c.Length + 1 : 4);
    field->SetLength(c.Length);
    // Field numbers start at 1, matching the i + 1 that FillRows passes to SetFieldValue.
    field->SetFieldNo(static_cast<uint16_t>(i + 1));
    FMemData->Fields().Add(std::move(field));
  }
  // This is the explicit initialisation that the constructor's SetAutoInitFields(false) leaves to
  // this method.
  FMemData->InitFields();
}

// Expects a layout already set by DefineFields. An empty Rows gives an open table with no records.
TData* TCRMetaData::FillRows(const std::vector<std::vector<Variant>>& Rows) {
  FMemData->Open();
  // The record buffer is allocated after Open, so it matches the freshly defined fields.
  FMemDataHelper->AllocBuffer();
  for (const std::vector<Variant>& row : Rows) {
    // Each record starts from InitRecord. Columns past a short row's end keep whatever InitRecord
    // gave them.
    FMemDataHelper->InitRecord();
    for (size_t i = 0; i < row.size(); ++i) FMemDataHelper->SetFieldValue(static_cast<int32_t>(i + 1), row[i]);
    FMemDataHelper->AppendRecord();
  }
  // Positioned at the start, so the caller reads from the first row.
  FMemData->SetToBegin();
  return FMemData.get();
}

void TCRMetaData::RaiseUnsupportedKind() { throw Exception(std::u16string(CRAccess::SUnsupportedMetaDataKind)); }

// Each Define method is virtual and only applies its layout. A server layer can override one to
// change its kind's columns.
void TCRMetaData::DefineKindsFields() { DefineFields(kKindsLayout); }
void TCRMetaData::DefineRestrictionsFields() { DefineFields(kRestrictionsLayout); }
void TCRMetaData::DefineTablesFields() { DefineFields(kTablesLayout); }
void TCRMetaData::DefineColumnsFields() { DefineFields(kColumnsLayout); }
void TCRMetaData::DefineProceduresFields() { DefineFields(kProceduresLayout); }
void TCRMetaData::DefineProcedureParametersFields() { DefineFields(kProcedureParametersLayout); }
void TCRMetaData::DefineIndexesFields() { DefineFields(kIndexesLayout); }
void TCRMetaData::DefineIndexColumnsFields() { DefineFields(kIndexColumnsLayout); }
void TCRMetaData::DefineConstraintsFields() { DefineFields(kConstraintsLayout); }
void TCRMetaData::DefineConstraintColumnsFields() { DefineFields(kConstraintColumnsLayout); }
void TCRMetaData::DefineDatabasesFields() { DefineFields(kDatabasesLayout); }
void TCRMetaData::DefineObjectListFields() { DefineFields(kObjectListLayout); }

// The kinds a server layer may build; the base builds none of them.
TData* TCRMetaData::BuildConstraintColumns(const TRestrictions&) { RaiseUnsupportedKind(); }
// These bodies never return, since RaiseUnsupportedKind always throws.
TData* TCRMetaData::BuildDatabases(const TRestrictions&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::BuildDataTypes(const TRestrictions&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::BuildUsers(const TRestrictions&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::BuildRoles(const TRestrictions&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::BuildUserDefinedTypes(const TRestrictions&) { RaiseUnsupportedKind(); }
TData* TCRMetaData::BuildPackages(const TRestrictions&) { RaiseUnsupportedKind(); }

}  // namespace dbx
