/* DBXMetaData: the framework's metadata side, as a stand-in of this
 * project's own (the real framework is not on this platform).
 *
 * - `TDBXValue`, `TDBXValueRow`: one nullable column value and a row of them.
 * - `TDBXDataTypeDescription`, `TDBXTypeFlag`, `TDBXDataTypes`: a data type
 *   as a driver describes it to the framework, with the framework's numbers.
 * - `TDBXTable` and its kinds: forward-only cursors over metadata rows; a
 *   row list (`TDBXRowsTable`) and a wrapper over another cursor whose
 *   values a derived class may replace (`TDBXCustomMetaDataTable`).
 * - `TDBXMetaDataCollectionColumns`: the column sets of the collections.
 * - `TDBXProviderContext`: what a reader runs its queries and reads the
 *   connection's vendor properties through.
 * - `TDBXMetaDataCommandFactory`, `TDBXBaseMetaDataReader`,
 *   `TDBXBaseMetaDataWriter`: the bases a driver package derives from.
 *
 * Ordinals count from 0. Tables own the cursors they wrap; a reader does
 * not own its context, a writer owns its reader. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dbx {

// ---- Values --------------------------------------------------------------------------

class TDBXValue {
 public:
  TDBXValue() = default;  // null
  TDBXValue(std::int64_t v) : FValue(v) {}
  TDBXValue(bool v) : FValue(v) {}
  TDBXValue(std::u16string v) : FValue(std::move(v)) {}
  TDBXValue(const char16_t* v) : FValue(std::u16string(v)) {}

  bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(FValue); }
  // The value as an integer (a Boolean is 0 or 1; a text or null reads 0).
  std::int64_t AsInt64() const noexcept;
  // The value as a Boolean (an integer is nonzero; a text or null is False).
  bool AsBoolean() const noexcept;
  // The text of a text value; empty for any other.
  std::u16string AsString() const;
  friend bool operator==(const TDBXValue&, const TDBXValue&) = default;

 private:
  std::variant<std::monostate, std::int64_t, bool, std::u16string> FValue;
};

using TDBXValueRow = std::vector<TDBXValue>;

// ---- Data types ------------------------------------------------------------------------

// The framework's type numbers the package uses.
namespace TDBXDataTypes {
inline constexpr std::int32_t DateType = 2, AnsiStringType = 1, BlobType = 3, BooleanType = 4, Int16Type = 5,
                              Int32Type = 6, DoubleType = 7, BcdType = 8, TimeType = 10, Int64Type = 18,
                              TimeStampType = 24, WideStringType = 26, SingleType = 27;
}

// The framework's type flag bits.
namespace TDBXTypeFlag {
inline constexpr std::int32_t AutoIncrementable = 0x1, BestMatch = 0x2, FixedLength = 0x4, CaseSensitive = 0x8,
                              FixedPrecisionScale = 0x10, Long = 0x20, Nullable = 0x40, Searchable = 0x80,
                              SearchableWithLike = 0x100, Unsigned = 0x200, ConcurrencyType = 0x400,
                              LiteralSupported = 0x800, Unicode = 0x1000, UnicodeOption = 0x2000,
                              StringOption = 0x4000, LongOption = 0x8000;
}

struct TDBXDataTypeDescription {
  std::u16string TypeName;
  std::int32_t DbxDataType = 0;
  std::int64_t ColumnSize = 0;
  std::u16string CreateFormat;
  std::u16string CreateParameters;
  std::int32_t MaximumScale = -1;
  std::int32_t MinimumScale = -1;
  std::u16string LiteralPrefix;
  std::u16string LiteralSuffix;
  std::int32_t Flags = 0;

  bool IsFixedLength() const noexcept { return (Flags & TDBXTypeFlag::FixedLength) != 0; }
  bool IsLong() const noexcept { return (Flags & TDBXTypeFlag::Long) != 0; }
  bool IsUnsigned() const noexcept { return (Flags & TDBXTypeFlag::Unsigned) != 0; }
};

// ---- Column sets --------------------------------------------------------------------

struct TDBXColumn {
  std::u16string Name;
  std::int32_t StringSize = 0;  // the longest text the column holds; 0 for non-texts
};
using TDBXColumns = std::vector<TDBXColumn>;

namespace TDBXMetaDataCollectionColumns {
// Ordinals of the "Columns" collection the package relies on.
inline constexpr int ColumnsPrecision = 5, ColumnsDbxDataType = 12, ColumnsIsUnicode = 14;
TDBXColumns CreateColumnsColumns();
TDBXColumns CreateProcedureParametersColumns();
// The column set of a collection other than the two above (one text column
// per name, for the empty collections and the query collections).
TDBXColumns CreateColumns(std::u16string_view CollectionName);
}  // namespace TDBXMetaDataCollectionColumns

// ---- Tables -------------------------------------------------------------------------

// A forward-only cursor: before the first Next there is no current row.
class TDBXTable {
 public:
  virtual ~TDBXTable() = default;
  virtual bool Next() = 0;
  // The value at Ordinal of the current row.
  virtual TDBXValue GetValue(int Ordinal) const = 0;
  virtual int ColumnCount() const = 0;
};

// A table over rows it holds.
class TDBXRowsTable : public TDBXTable {
 public:
  TDBXRowsTable(int Columns, std::vector<TDBXValueRow> Rows) : FColumns(Columns), FRows(std::move(Rows)) {}
  bool Next() override;
  TDBXValue GetValue(int Ordinal) const override;
  int ColumnCount() const override { return FColumns; }

 private:
  int FColumns;
  std::vector<TDBXValueRow> FRows;
  std::size_t FNext = 0;  // 1 + index of the current row
};

// A named collection over another cursor with the collection's column set;
// GetWritableValue lets a derived table replace values.
class TDBXCustomMetaDataTable : public TDBXTable {
 public:
  TDBXCustomMetaDataTable(std::u16string CollectionName, TDBXColumns Columns, std::unique_ptr<TDBXTable> Cursor);
  bool Next() override { return FCursor->Next(); }
  TDBXValue GetValue(int Ordinal) const override { return GetWritableValue(Ordinal); }
  int ColumnCount() const override { return static_cast<int>(FColumns.size()); }
  const std::u16string& CollectionName() const noexcept { return FCollectionName; }
  const TDBXColumns& Columns() const noexcept { return FColumns; }
  // The size the framework gives a text column's values.
  virtual std::int32_t FindStringSize(int Ordinal, const TDBXColumns& Columns) const;

 protected:
  virtual TDBXValue GetWritableValue(int Ordinal) const { return FCursor->GetValue(Ordinal); }
  TDBXTable& Cursor() const noexcept { return *FCursor; }

 private:
  std::u16string FCollectionName;
  TDBXColumns FColumns;
  std::unique_ptr<TDBXTable> FCursor;
};

// ---- Provider context ---------------------------------------------------------------

// A named query parameter and its value (null binds SQL NULL).
struct TDBXQueryParameter {
  std::u16string Name;
  TDBXValue Value;
};

class TDBXProviderContext {
 public:
  virtual ~TDBXProviderContext() = default;
  // The connection's vendor property Name; empty when it has none.
  virtual std::u16string GetVendorProperty(std::u16string_view Name) = 0;
  // Runs Sql with every :NAME bound to the parameter of that name (null when
  // Parameters has none); raises the connection's error on failure.
  virtual std::unique_ptr<TDBXTable> ExecuteQuery(std::u16string_view Sql,
                                                  const std::vector<TDBXQueryParameter>& Parameters) = 0;
};

// ---- Reader, command factory, writer --------------------------------------------------

class TDBXBaseMetaDataReader {
 public:
  virtual ~TDBXBaseMetaDataReader() = default;

  virtual void SetContext(TDBXProviderContext* Context) { FContext = Context; }
  TDBXProviderContext* Context() const noexcept { return FContext; }

  virtual std::u16string GetProductName() const = 0;
  virtual std::u16string GetSqlIdentifierQuoteChar() const { return u"\""; }
  virtual std::u16string GetSqlIdentifierQuotePrefix() const { return u"\""; }
  virtual std::u16string GetSqlIdentifierQuoteSuffix() const { return u"\""; }
  virtual bool IsDescendingIndexSupported() const { return false; }
  virtual bool IsDescendingIndexColumnsSupported() const { return false; }
  virtual bool IsNestedTransactionsSupported() const { return false; }
  virtual std::vector<std::u16string> GetReservedWords() const { return {}; }
  // The type descriptions, owned by the reader.
  virtual const std::vector<TDBXDataTypeDescription>& GetAllDataTypes() = 0;
  // Copies of the type descriptions, owned by the caller.
  virtual std::vector<TDBXDataTypeDescription> GetDataTypeDescriptions() = 0;

  // The collections: each runs the driver's query with the request's
  // values as named parameters.
  virtual std::unique_ptr<TDBXTable> FetchTables(std::u16string_view Catalog, std::u16string_view Schema,
                                                 std::u16string_view Table, std::u16string_view TableType);
  virtual std::unique_ptr<TDBXTable> FetchViews(std::u16string_view Catalog, std::u16string_view Schema,
                                                std::u16string_view View);
  virtual std::unique_ptr<TDBXTable> FetchColumns(std::u16string_view Catalog, std::u16string_view Schema,
                                                  std::u16string_view Table) = 0;
  virtual std::unique_ptr<TDBXTable> FetchIndexes(std::u16string_view Catalog, std::u16string_view Schema,
                                                  std::u16string_view Table);
  virtual std::unique_ptr<TDBXTable> FetchIndexColumns(std::u16string_view Catalog, std::u16string_view Schema,
                                                       std::u16string_view Table, std::u16string_view Index);
  virtual std::unique_ptr<TDBXTable> FetchForeignKeys(std::u16string_view Catalog, std::u16string_view Schema,
                                                      std::u16string_view Table);
  virtual std::unique_ptr<TDBXTable> FetchForeignKeyColumns(std::u16string_view Catalog,
                                                            std::u16string_view Schema, std::u16string_view Table,
                                                            std::u16string_view ForeignKey);
  virtual std::unique_ptr<TDBXTable> FetchProcedures(std::u16string_view Catalog, std::u16string_view Schema,
                                                     std::u16string_view Procedure, std::u16string_view Type);
  virtual std::unique_ptr<TDBXTable> FetchProcedureSources(std::u16string_view Catalog, std::u16string_view Schema,
                                                           std::u16string_view Procedure);
  virtual std::unique_ptr<TDBXTable> FetchProcedureParameters(std::u16string_view Catalog,
                                                              std::u16string_view Schema,
                                                              std::u16string_view Procedure,
                                                              std::u16string_view Parameter) = 0;
  virtual std::unique_ptr<TDBXTable> FetchUsers();
  virtual std::unique_ptr<TDBXTable> FetchRoles();

  virtual std::u16string GetSqlForTables() const = 0;
  virtual std::u16string GetSqlForViews() const = 0;
  virtual std::u16string GetSqlForColumns() const = 0;
  virtual std::u16string GetSqlForIndexes() const = 0;
  virtual std::u16string GetSqlForIndexColumns() const = 0;
  virtual std::u16string GetSqlForForeignKeys() const = 0;
  virtual std::u16string GetSqlForForeignKeyColumns() const = 0;
  virtual std::u16string GetSqlForProcedures() const = 0;
  virtual std::u16string GetSqlForProcedureSources() const = 0;
  virtual std::u16string GetSqlForProcedureParameters() const = 0;
  virtual std::u16string GetSqlForUsers() const = 0;
  virtual std::u16string GetSqlForRoles() const = 0;

 protected:
  // Runs Sql through the context; a name bound to empty text binds null.
  std::unique_ptr<TDBXTable> Query(std::u16string_view Sql,
                                   const std::vector<std::pair<std::u16string, std::u16string_view>>& Values);
  // A collection of no rows.
  static std::unique_ptr<TDBXTable> EmptyTable(std::u16string_view CollectionName);

 private:
  TDBXProviderContext* FContext = nullptr;
};

// Made by the class registry from the class name in a driver's
// "MetaDataPackageLoader" property; makes the driver's metadata reader.
class TDBXMetaDataCommandFactory {
 public:
  virtual ~TDBXMetaDataCommandFactory() = default;
  virtual std::unique_ptr<TDBXBaseMetaDataReader> CreateMetaDataReader() = 0;
};

// The DDL generator's driver part. Two-phase: construct, then Open (which a
// derived writer overrides to make its reader).
class TDBXBaseMetaDataWriter {
 public:
  virtual ~TDBXBaseMetaDataWriter() = default;
  virtual void Open() {}

  TDBXBaseMetaDataReader* MetaDataReader() const noexcept { return FReader.get(); }
  void SetMetaDataReader(std::unique_ptr<TDBXBaseMetaDataReader> Reader) { FReader = std::move(Reader); }

  // Appends the SQL type of a column: Overrides are precision and scale
  // that replace the column row's when 0 or more.
  virtual void MakeSqlDataType(std::u16string& Buffer, const TDBXDataTypeDescription& DataType,
                               const TDBXValueRow& ColumnRow, const std::vector<std::int32_t>& Overrides);

  virtual std::u16string GetSqlKeyGeneratedIndexName() const { return u"IDX_"; }
  virtual std::int32_t GetAlterTableSupport() const { return 0; }
  virtual bool IsSchemasSupported() const { return true; }
  virtual bool IsIndexNamesGlobal() const { return false; }
  virtual bool IsSerializedIsolationSupported() const { return true; }
  virtual bool IsMixed_DDL_DML_Supported() const { return true; }

 protected:
  // The base formatting: the description's create format with {0} replaced
  // by the precision and {1} by the scale.
  void FormatFromCreateFormat(std::u16string& Buffer, const TDBXDataTypeDescription& DataType,
                              const TDBXValueRow& ColumnRow, const std::vector<std::int32_t>& Overrides) const;

 private:
  std::unique_ptr<TDBXBaseMetaDataReader> FReader;
};

}  // namespace dbx
