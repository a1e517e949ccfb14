/* DbxNorvakInterBaseMetaDataReader: the package's metadata reader. It
 * answers the framework's metadata requests with queries on the server's
 * RDB$ system tables, run through the framework's provider context, and
 * gives column and parameter rows their type names and the framework's type
 * attributes (`TDBXNorvakInterbaseTypeFilterCursor`).
 *
 * `SetContext` reads the connection's vendor properties once: whether the
 * default character set is Unicode, whether identifiers are quoted, and the
 * server version text, which tells a Firebird server (major version below
 * 6) from an InterBase one. The reader does not own its context. */
#pragma once

#include <optional>

#include "package/framework/DBXMetaData.h"

namespace dbx {

class TDBXNorvakInterBaseCustomMetaDataReader : public TDBXBaseMetaDataReader {
 public:
  void SetContext(TDBXProviderContext* Context) override;

  bool GetIsFirebird() const;
  bool IsDefaultCharSetUnicode() const noexcept { return FDefaultCharSetIsUnicode; }
  std::u16string GetSqlIdentifierQuotePrefix() const override { return FQuoteChar; }
  std::u16string GetSqlIdentifierQuoteSuffix() const override { return FQuoteChar; }
  std::u16string GetSqlIdentifierQuoteChar() const override { return FQuoteChar; }
  const std::vector<TDBXDataTypeDescription>& GetAllDataTypes() override;
  std::vector<TDBXDataTypeDescription> GetDataTypeDescriptions() override;

  std::unique_ptr<TDBXTable> FetchColumns(std::u16string_view Catalog, std::u16string_view Schema,
                                          std::u16string_view Table) override;
  std::unique_ptr<TDBXTable> FetchProcedureParameters(std::u16string_view Catalog, std::u16string_view Schema,
                                                      std::u16string_view Procedure,
                                                      std::u16string_view Parameter) override;

 private:
  bool FDefaultCharSetIsUnicode = false;
  std::vector<TDBXDataTypeDescription> FAlltypes;
  std::u16string FQuoteChar;
  std::u16string FProductVersion;
};

class TDBXNorvakInterbaseMetaDataReader : public TDBXNorvakInterBaseCustomMetaDataReader {
 public:
  std::u16string GetProductName() const override { return u"NorvakInterBase"; }
  bool IsDescendingIndexSupported() const override { return true; }
  bool IsDescendingIndexColumnsSupported() const override { return false; }
  bool IsNestedTransactionsSupported() const override { return true; }
  std::vector<std::u16string> GetReservedWords() const override;

  // The collections this server does not have: no rows.
  std::unique_ptr<TDBXTable> FetchCatalogs() { return EmptyTable(u"Catalogs"); }
  std::unique_ptr<TDBXTable> FetchSchemas() { return EmptyTable(u"Schemas"); }
  std::unique_ptr<TDBXTable> FetchColumnConstraints() { return EmptyTable(u"ColumnConstraints"); }
  std::unique_ptr<TDBXTable> FetchSynonyms() { return EmptyTable(u"Synonyms"); }
  std::unique_ptr<TDBXTable> FetchPackages() { return EmptyTable(u"Packages"); }
  std::unique_ptr<TDBXTable> FetchPackageProcedures() { return EmptyTable(u"PackageProcedures"); }
  std::unique_ptr<TDBXTable> FetchPackageProcedureParameters() {
    return EmptyTable(u"PackageProcedureParameters");
  }
  std::unique_ptr<TDBXTable> FetchPackageSources() { return EmptyTable(u"PackageSources"); }

  std::u16string GetSqlForTables() const override;
  std::u16string GetSqlForViews() const override;
  std::u16string GetSqlForColumns() const override;
  std::u16string GetSqlForIndexes() const override;
  std::u16string GetSqlForIndexColumns() const override;
  std::u16string GetSqlForForeignKeys() const override;
  std::u16string GetSqlForForeignKeyColumns() const override;
  std::u16string GetSqlForProcedures() const override;
  std::u16string GetSqlForProcedureSources() const override;
  std::u16string GetSqlForProcedureParameters() const override;
  std::u16string GetSqlForUsers() const override;
  std::u16string GetSqlForRoles() const override;
};

// A "Columns" or "ProcedureParameters" collection over its query: each row
// gets the type name, the framework type number, its fixed-length,
// Unicode, long and unsigned attributes, a positive scale and a default
// value without its keyword.
class TDBXNorvakInterbaseTypeFilterCursor : public TDBXCustomMetaDataTable {
 public:
  // The query's field type is read at OrdinalFieldType, its sub type at
  // OrdinalSubType and its character set right after it; OrdinalDefaultValue
  // -1 means the collection has none.
  TDBXNorvakInterbaseTypeFilterCursor(TDBXNorvakInterBaseCustomMetaDataReader& Provider,
                                      std::u16string CollectionName, TDBXColumns Columns,
                                      std::unique_ptr<TDBXTable> Cursor, int OrdinalTypeName, int OrdinalFieldType,
                                      int OrdinalSubType, int OrdinalScale, int OrdinalDefaultValue);
  bool Next() override;
  std::int32_t FindStringSize(int Ordinal, const TDBXColumns& Columns) const override;

  // The index of a type description for a server field type, sub type and
  // scale, or -1 when none fits.
  static int GetIBType(std::int16_t FieldType, std::int16_t SubType, std::int16_t Scale, bool IsFirebird);
  // Whether a column of character set CharSet holds Unicode text.
  static bool IsUnicodeCharSet(std::int64_t CharSet, bool DefaultCharSetIsUnicode);
  // A default source without surrounding blanks and without its DEFAULT
  // keyword (in any letter case).
  static std::u16string ComputeDefaultValue(const std::u16string& Source);

 protected:
  TDBXValue GetWritableValue(int Ordinal) const override;

 private:
  void ComputeDataType();
  bool ComputeUnicode() const;

  TDBXNorvakInterBaseCustomMetaDataReader& FCustomProvider;
  int FOrdinalTypeName, FOrdinalFieldType, FOrdinalSubType, FOrdinalCharSet, FOrdinalScale, FOrdinalDefaultValue;
  const TDBXDataTypeDescription* FDataType = nullptr;
  TDBXValueRow FRow;
};

}  // namespace dbx
