/* DBXMetaData: values, tables, column sets and the base reader and writer
 * of the framework stand-in. */
#include "package/framework/DBXMetaData.h"

#include <algorithm>

#include "core/AsciiText.h"
#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {

// ---- TDBXValue -------------------------------------------------------------------------

std::int64_t TDBXValue::AsInt64() const noexcept {
  // FormatFromCreateFormat reads precision and scale through this, so a null or text value formats
  // as 0.
  if (const auto* v = std::get_if<std::int64_t>(&FValue)) return *v;
  if (const auto* v = std::get_if<bool>(&FValue)) return *v ? 1 : 0;
  return 0;
}

// A Boolean is checked first; otherwise an integer is true when nonzero, and text or null gives
// AsInt64's 0, which is false.
bool TDBXValue::AsBoolean() const noexcept {
  if (const auto* v = std::get_if<bool>(&FValue)) return *v;
  return AsInt64() != 0;
}

std::u16string TDBXValue::AsString() const {
  if (const auto* v = std::get_if<std::u16string>(&FValue)) return *v;
  return {};
}

// ---- Column sets ---------------------------------------------------------------------

namespace TDBXMetaDataCollectionColumns {

// The order fixes the ordinals that code depends on: ColumnsPrecision 5 is "Precision",
// ColumnsDbxDataType 12 is "DbxDataType" and ColumnsIsUnicode 14 is "IsUnicode", and the writer
// reads "Scale" at 6. Reordering breaks them. Text columns have size 128 and the others 0.
TDBXColumns CreateColumnsColumns() {
  return {{u"CatalogName", 128},  {u"SchemaName", 128},  {u"TableName", 128},     {u"ColumnName", 128},
          {u"TypeName", 128},     {u"Precision", 0},     {u"Scale", 0},           {u"Ordinal", 0},
          {u"DefaultValue", 128}, {u"IsNullable", 0},    {u"IsAutoIncrement", 0}, {u"MaxInline", 0},
          {u"DbxDataType", 0},    {u"IsFixedLength", 0}, {u"IsUnicode", 0},       {u"IsLong", 0},
          {u"IsUnsigned", 0}};
}

// The collection has 15 columns with the same sizing rule: 128 for text columns and 0 for the
// others.
TDBXColumns CreateProcedureParametersColumns() {
  return {{u"CatalogName", 128},   {u"SchemaName", 128}, {u"ProcedureName", 128}, {u"ParameterName", 128},
          {u"ParameterMode", 128}, {u"TypeName", 128},   {u"Precision", 0},       {u"Scale", 0},
          {u"Ordinal", 0},         {u"IsNullable", 0},   {u"DbxDataType", 0},     {u"IsFixedLength", 0},
          {u"IsUnicode", 0},       {u"IsLong", 0},       {u"IsUnsigned", 0}};
}

// The set is a single text column, named after the collection, of size 128.
TDBXColumns CreateColumns(std::u16string_view CollectionName) { return {{std::u16string(CollectionName), 128}}; }

}  // namespace TDBXMetaDataCollectionColumns

// ---- Tables ---------------------------------------------------------------------------

bool TDBXRowsTable::Next() {
  // FNext counts past the end at most once. With 2 rows it goes 0→1 (true), 1→2 (true), 2→3
  // (false), and later calls return false without growing it. With no rows the first call goes 0→1
  // and returns false.
  if (FNext > FRows.size()) return false;
  ++FNext;
  return FNext <= FRows.size();
}

TDBXValue TDBXRowsTable::GetValue(int Ordinal) const {
  // Before the first Next, after the end, or for a negative ordinal, the value is null.
  if (FNext == 0 || FNext > FRows.size() || Ordinal < 0) return {};
  const TDBXValueRow& row = FRows[FNext - 1];
  // An ordinal past this row's width gives null instead of reading out of range.
  return static_cast<std::size_t>(Ordinal) < row.size() ? row[static_cast<std::size_t>(Ordinal)] : TDBXValue();
}

// The table takes ownership of the cursor and forwards Next and GetValue to it.
TDBXCustomMetaDataTable::TDBXCustomMetaDataTable(std::u16string CollectionName, TDBXColumns Columns,
                                                 std::unique_ptr<TDBXTable> Cursor)
    : FCollectionName(std::move(CollectionName)), FColumns(std::move(Columns)), FCursor(std::move(Cursor)) {}

std::int32_t TDBXCustomMetaDataTable::FindStringSize(int Ordinal, const TDBXColumns& Columns) const {
  // An ordinal out of range gives 0, the same size a non-text column has.
  if (Ordinal < 0 || static_cast<std::size_t>(Ordinal) >= Columns.size()) return 0;
  return Columns[static_cast<std::size_t>(Ordinal)].StringSize;
}

// ---- TDBXBaseMetaDataReader ------------------------------------------------------------

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::Query(
    std::u16string_view Sql, const std::vector<std::pair<std::u16string, std::u16string_view>>& Values) {
  // SetContext must be called before any Fetch that runs a query.
  DBX_ASSERT(FContext != nullptr, u"a metadata request before SetContext");
  std::vector<TDBXQueryParameter> parameters;
  for (const auto& [name, value] : Values)
    parameters.push_back({name, value.empty() ? TDBXValue() : TDBXValue(std::u16string(value))});
  // A name in Values that the SQL does not use is ignored, and a :NAME in the SQL that is missing
  // from Values binds null.
  return FContext->ExecuteQuery(Sql, parameters);
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::EmptyTable(std::u16string_view CollectionName) {
  TDBXColumns columns = TDBXMetaDataCollectionColumns::CreateColumns(CollectionName);
  // The wrapper and its empty cursor both report one column.
  const int count = static_cast<int>(columns.size());
  return std::make_unique<TDBXCustomMetaDataTable>(
      std::u16string(CollectionName), std::move(columns),
      std::make_unique<TDBXRowsTable>(count, std::vector<TDBXValueRow>{}));
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchTables(std::u16string_view Catalog,
                                                               std::u16string_view Schema,
                                                               std::u16string_view Table,
                                                               std::u16string_view TableType) {
  // The table kinds the request asks for (a list separated by "," or ";"):
  // each kind's parameter holds its own name when requested, all kinds when
  // TableType is empty.
  auto kind = [&](std::u16string_view name) {
    // With no TableType, each kind binds its own name, so all three kinds are requested.
    if (TableType.empty()) return name;
    std::u16string_view rest = TableType;
    while (!rest.empty()) {
      // npos is the largest size_t, so min picks whichever separator comes first; with neither,
      // the whole rest is one item.
      const std::size_t end = std::min(rest.find(u','), rest.find(u';'));
      // For example, TableType "view;table" gives TABLES "TABLE" and VIEWS "VIEW", and leaves
      // SYSTEM_TABLES empty.
      if (AsciiText::EqualsIgnoreCase(rest.substr(0, end), name)) return name;
      // After the last item rest becomes empty, which ends the loop.
      rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    }
    // A kind that was not requested gets empty text, which Query binds as NULL.
    return std::u16string_view();
  };
  return Query(GetSqlForTables(), {{u"CATALOG_NAME", Catalog},
                                   {u"SCHEMA_NAME", Schema},
                                   {u"TABLE_NAME", Table},
                                   {u"TABLES", kind(u"TABLE")},
                                   {u"VIEWS", kind(u"VIEW")},
                                   {u"SYSTEM_TABLES", kind(u"SYSTEM TABLE")}});
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchViews(std::u16string_view Catalog,
                                                              std::u16string_view Schema,
                                                              std::u16string_view View) {
  // The parameter names here must match the :NAME markers in the driver's views query.
  return Query(GetSqlForViews(), {{u"CATALOG_NAME", Catalog}, {u"SCHEMA_NAME", Schema}, {u"VIEW_NAME", View}});
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchIndexes(std::u16string_view Catalog,
                                                                std::u16string_view Schema,
                                                                std::u16string_view Table) {
  return Query(GetSqlForIndexes(), {{u"CATALOG_NAME", Catalog}, {u"SCHEMA_NAME", Schema}, {u"TABLE_NAME", Table}});
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchIndexColumns(std::u16string_view Catalog,
                                                                     std::u16string_view Schema,
                                                                     std::u16string_view Table,
                                                                     std::u16string_view Index) {
  return Query(
      GetSqlForIndexColumns(),
      {{u"CATALOG_NAME", Catalog}, {u"SCHEMA_NAME", Schema}, {u"TABLE_NAME", Table}, {u"INDEX_NAME", Index}});
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchForeignKeys(std::u16string_view Catalog,
                                                                    std::u16string_view Schema,
                                                                    std::u16string_view Table) {
  return Query(GetSqlForForeignKeys(),
               {{u"CATALOG_NAME", Catalog}, {u"SCHEMA_NAME", Schema}, {u"TABLE_NAME", Table}});
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchForeignKeyColumns(std::u16string_view Catalog,
                                                                          std::u16string_view Schema,
                                                                          std::u16string_view Table,
                                                                          std::u16string_view ForeignKey) {
  // The four PRIMARY_* values are always empty text, so they always bind NULL.
  return Query(GetSqlForForeignKeyColumns(), {{u"CATALOG_NAME", Catalog},
                                              {u"SCHEMA_NAME", Schema},
                                              {u"TABLE_NAME", Table},
                                              {u"FOREIGN_KEY_NAME", ForeignKey},
                                              {u"PRIMARY_CATALOG_NAME", u""},
                                              {u"PRIMARY_SCHEMA_NAME", u""},
                                              {u"PRIMARY_TABLE_NAME", u""},
                                              {u"PRIMARY_KEY_NAME", u""}});
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchProcedures(std::u16string_view Catalog,
                                                                   std::u16string_view Schema,
                                                                   std::u16string_view Procedure,
                                                                   std::u16string_view Type) {
  // The Type filter is bound as PROCEDURE_TYPE.
  return Query(GetSqlForProcedures(), {{u"CATALOG_NAME", Catalog},
                                       {u"SCHEMA_NAME", Schema},
                                       {u"PROCEDURE_NAME", Procedure},
                                       {u"PROCEDURE_TYPE", Type}});
}

std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchProcedureSources(std::u16string_view Catalog,
                                                                         std::u16string_view Schema,
                                                                         std::u16string_view Procedure) {
  return Query(GetSqlForProcedureSources(),
               {{u"CATALOG_NAME", Catalog}, {u"SCHEMA_NAME", Schema}, {u"PROCEDURE_NAME", Procedure}});
}

// No values are passed, so any :NAME in the users query binds null.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchUsers() { return Query(GetSqlForUsers(), {}); }

// As with users, any :NAME in the roles query binds null.
std::unique_ptr<TDBXTable> TDBXBaseMetaDataReader::FetchRoles() { return Query(GetSqlForRoles(), {}); }

// ---- TDBXBaseMetaDataWriter ------------------------------------------------------------

void TDBXBaseMetaDataWriter::MakeSqlDataType(std::u16string& Buffer, const TDBXDataTypeDescription& DataType,
                                             const TDBXValueRow& ColumnRow,
                                             const std::vector<std::int32_t>& Overrides) {
  // The base writer only formats from the create format; a derived writer may override this.
  FormatFromCreateFormat(Buffer, DataType, ColumnRow, Overrides);
}

void TDBXBaseMetaDataWriter::FormatFromCreateFormat(std::u16string& Buffer,
                                                    const TDBXDataTypeDescription& DataType,
                                                    const TDBXValueRow& ColumnRow,
                                                    const std::vector<std::int32_t>& Overrides) const {
  // These ordinals match "Precision" and "Scale" in CreateColumnsColumns.
  constexpr std::size_t kPrecision = 5, kScale = 6;  // ordinals of the "Columns" row
  auto argument = [&](std::size_t index, std::size_t ordinal) {
    // An override is used only when present and 0 or more, so -1 falls back to the row; a row too
    // short gives 0.
    if (index < Overrides.size() && Overrides[index] >= 0) return static_cast<std::int64_t>(Overrides[index]);
    return ordinal < ColumnRow.size() ? ColumnRow[ordinal].AsInt64() : 0;
  };
  std::u16string text = DataType.CreateFormat;
  // For example, CreateFormat "DECIMAL({0},{1})", a row with precision 18 and scale 2, and
  // Overrides {-1, 4} give "DECIMAL(18,4)".
  const std::pair<std::u16string_view, std::int64_t> places[] = {{u"{0}", argument(0, kPrecision)},
                                                                 {u"{1}", argument(1, kScale)}};
  for (const auto& [place, value] : places) {
    // Only the first occurrence of each placeholder is replaced, and a format without it is left
    // unchanged.
    const std::size_t at = text.find(place);
    if (at != std::u16string::npos) text.replace(at, place.size(), Widen(std::to_string(value)));
  }
  // The text is appended after whatever Buffer already holds.
  Buffer += text;
}

}  // namespace dbx
