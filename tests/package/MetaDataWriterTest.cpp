/* The package's metadata writer: type texts of string, blob and other
 * columns, the capability answers, and the writer the framework gets for
 * both driver names. */
#include <gtest/gtest.h>

#include "package/DBXNorvakInterBase.h"
#include "package/DBXNorvakInterBaseMetaDataWriter.h"
#include "package/DbxNorvakInterBaseMetaDataReader.h"

namespace dbx {
namespace {

namespace Col = TDBXMetaDataCollectionColumns;

// A "Columns" row with a precision, a framework type and a Unicode flag;
// a negative precision or type leaves the value null.
TDBXValueRow ColumnRow(std::int64_t precision, std::int64_t dbxType, bool unicode, std::int64_t scale = 0) {
  TDBXValueRow row(Col::CreateColumnsColumns().size());
  if (precision >= 0) row[Col::ColumnsPrecision] = precision;
  row[6] = scale;
  if (dbxType >= 0) row[Col::ColumnsDbxDataType] = dbxType;
  row[Col::ColumnsIsUnicode] = unicode;
  return row;
}

struct TypeTextCase {
  int TypeIndex;  // in the reader's type descriptions
  TDBXValueRow Row;
  std::vector<std::int32_t> Overrides;
  std::u16string Expected;
};

TEST(MetaDataWriter, WritesTheTypeTextOfEachKindOfColumn) {
  TDBXNorvakInterBaseMetaDataWriter writer;
  writer.Open();
  auto& reader = dynamic_cast<TDBXNorvakInterbaseMetaDataReader&>(*writer.MetaDataReader());
  const std::vector<TDBXDataTypeDescription>& types = reader.GetAllDataTypes();
  TDBXDataTypeDescription wide = types[1];
  wide.DbxDataType = TDBXDataTypes::WideStringType;  // as on a Unicode connection
  const TypeTextCase cases[] = {
      {0, ColumnRow(10, 1, false), {}, u"CHAR(10)"},
      {1, ColumnRow(10, 1, true), {}, u"VARCHAR(10) CHARACTER SET UNICODE_FSS"},
      {1, ColumnRow(0, 1, false), {}, u"VARCHAR"},
      {1, ColumnRow(-1, 1, false), {}, u"VARCHAR"},
      {0, ColumnRow(10, 1, false), {25}, u"CHAR(25)"},
      {0, ColumnRow(10, 1, false), {-1}, u"CHAR(10)"},
      {11, ColumnRow(0, 1, false), {}, u"BLOB SUB_TYPE 1"},
      {11, ColumnRow(0, 1, true), {}, u"BLOB SUB_TYPE 1 CHARACTER SET UNICODE_FSS"},
      {11, ColumnRow(0, 26, true), {}, u"BLOB SUB_TYPE TEXT CHARACTER SET UNICODE_FSS"},
      {11, ColumnRow(0, 26, false), {}, u"BLOB SUB_TYPE TEXT"},
      {11, ColumnRow(0, 3, true), {}, u"BLOB SUB_TYPE 0"},
      {11, ColumnRow(0, -1, true), {}, u"BLOB SUB_TYPE 0"},
      {6, ColumnRow(9, 8, false, 2), {}, u"NUMERIC(9, 2)"},
      {7, ColumnRow(18, 8, false, 4), {12, 3}, u"DECIMAL(12, 3)"},
      {13, ColumnRow(19, 18, false), {}, u"BIGINT"},
  };
  for (const TypeTextCase& c : cases) {
    std::u16string buffer = u"X ";
    writer.MakeSqlDataType(buffer, types[static_cast<std::size_t>(c.TypeIndex)], c.Row, c.Overrides);
    EXPECT_EQ(buffer, u"X " + c.Expected) << "type " << c.TypeIndex;
  }
  // A UTF-16 string type goes to the base formatting from its create format.
  std::u16string buffer;
  writer.MakeSqlDataType(buffer, wide, ColumnRow(10, 26, true), {});
  EXPECT_EQ(buffer, u"VARCHAR(10)");
}

TEST(MetaDataWriter, AnswersTheDialectsCapabilities) {
  TDBXNorvakInterBaseMetaDataWriter writer;
  EXPECT_TRUE(writer.IsIndexNamesGlobal());
  EXPECT_FALSE(writer.IsSerializedIsolationSupported());
  EXPECT_FALSE(writer.IsMixed_DDL_DML_Supported());
  EXPECT_FALSE(writer.IsSchemasSupported());
  EXPECT_EQ(writer.GetAlterTableSupport(), 0x320C);
  EXPECT_EQ(writer.GetSqlKeyGeneratedIndexName(), u"");
}

TEST(MetaDataWriter, FrameworkGetsAnOpenedWriterForBothNamesWhileThePackageIsLoaded) {
  DBXNorvakInterBase::Initialize();
  for (std::u16string_view name : {u"NorvakInterBase", u"NorvakFirebird"}) {
    const auto writer = TDBXMetaDataWriterFactoryRegistry::Instance().CreateWriter(name);
    ASSERT_NE(dynamic_cast<TDBXNorvakInterBaseMetaDataWriter*>(writer.get()), nullptr);
    EXPECT_NE(dynamic_cast<TDBXNorvakInterbaseMetaDataReader*>(writer->MetaDataReader()), nullptr);
  }
  DBXNorvakInterBase::Finalize();
  EXPECT_EQ(TDBXMetaDataWriterFactoryRegistry::Instance().CreateWriter(u"NorvakFirebird"), nullptr);
}

}  // namespace
}  // namespace dbx
