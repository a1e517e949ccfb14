/* DBXNorvakInterBaseMetaDataWriter: what the framework's DDL generator needs
 * to write InterBase and Firebird statements: the SQL text of string and
 * blob column types and the dialect's capability answers. Other types are
 * written by the base writer from the reader's type descriptions.
 *
 * Two-phase: construct, then `Open`, which makes the package's metadata
 * reader when the writer has none (the framework's factory does both). */
#pragma once

#include "package/framework/DBXMetaData.h"

namespace dbx {

class TDBXNorvakInterBaseCustomMetaDataWriter : public TDBXBaseMetaDataWriter {
 public:
  // Appends the SQL type of a column of DataType described by ColumnRow (a
  // "Columns" row); Overrides[0], when 0 or more, replaces its precision.
  void MakeSqlDataType(std::u16string& Buffer, const TDBXDataTypeDescription& DataType,
                       const TDBXValueRow& ColumnRow, const std::vector<std::int32_t>& Overrides) override;

 protected:
  void FormatStringType(std::u16string& Buffer, const TDBXDataTypeDescription& DataType,
                        const TDBXValueRow& ColumnRow, const std::vector<std::int32_t>& Overrides) const;
  void FormatBlobType(std::u16string& Buffer, const TDBXValueRow& ColumnRow) const;
  // Whether the column's type text must name the Unicode character set.
  bool UnicodeSpecificationRequired(const TDBXValueRow& ColumnRow) const;
};

class TDBXNorvakInterBaseMetaDataWriter : public TDBXNorvakInterBaseCustomMetaDataWriter {
 public:
  void Open() override;
  std::u16string GetSqlKeyGeneratedIndexName() const override { return {}; }
  std::int32_t GetAlterTableSupport() const override { return 0x320C; }
  bool IsSchemasSupported() const override { return false; }
  bool IsIndexNamesGlobal() const override { return true; }
  bool IsSerializedIsolationSupported() const override { return false; }
  bool IsMixed_DDL_DML_Supported() const override { return false; }
};

namespace DBXNorvakInterBaseMetaDataWriter {
// A new, opened writer: the factory the package registers.
std::unique_ptr<TDBXBaseMetaDataWriter> CreateWriter();
}  // namespace DBXNorvakInterBaseMetaDataWriter

}  // namespace dbx
