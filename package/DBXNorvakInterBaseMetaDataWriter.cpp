/* DBXNorvakInterBaseMetaDataWriter: string and blob type texts. */
#include "package/DBXNorvakInterBaseMetaDataWriter.h"

#include "core/TextConv.h"
#include "package/DbxNorvakInterBaseMetaDataReader.h"

namespace dbx {

namespace {

namespace Col = TDBXMetaDataCollectionColumns;
// Appended after the type text of a string column or text blob whose row marks it as Unicode.
constexpr std::u16string_view kUnicodeCharacterSet = u" CHARACTER SET UNICODE_FSS";

// The row's value at Ordinal, or null when the row is shorter.
TDBXValue At(const TDBXValueRow& Row, int Ordinal) {
  // A negative Ordinal becomes a huge unsigned index and fails the size check, so it too yields a
  // null value instead of reading outside the row.
  return static_cast<std::size_t>(Ordinal) < Row.size() ? Row[static_cast<std::size_t>(Ordinal)] : TDBXValue();
}

// The row's integer at Ordinal; Absent when the value is missing or null.
std::int64_t IntegerAt(const TDBXValueRow& Row, int Ordinal, std::int64_t Absent) {
  const TDBXValue value = At(Row, Ordinal);
  return value.IsNull() ? Absent : value.AsInt64();
}

}  // namespace

// Only AnsiStringType and BlobType get package-specific text; every other type, WideStringType
// included, goes to the base create-format path.
void TDBXNorvakInterBaseCustomMetaDataWriter::MakeSqlDataType(std::u16string& Buffer,
                                                              const TDBXDataTypeDescription& DataType,
                                                              const TDBXValueRow& ColumnRow,
                                                              const std::vector<std::int32_t>& Overrides) {
  switch (DataType.DbxDataType) {
    case TDBXDataTypes::AnsiStringType: FormatStringType(Buffer, DataType, ColumnRow, Overrides); break;
    case TDBXDataTypes::BlobType: FormatBlobType(Buffer, ColumnRow); break;
    default: FormatFromCreateFormat(Buffer, DataType, ColumnRow, Overrides); break;
  }
}

void TDBXNorvakInterBaseCustomMetaDataWriter::FormatStringType(std::u16string& Buffer,
                                                               const TDBXDataTypeDescription& DataType,
                                                               const TDBXValueRow& ColumnRow,
                                                               const std::vector<std::int32_t>& Overrides) const {
  // Precision comes from Overrides[0] when that is 0 or more, else from the row, else -1; a
  // precision of 0 or less omits the parentheses. With Overrides {20}, a variable-length type and
  // a Unicode row, Buffer gains "VARCHAR(20) CHARACTER SET UNICODE_FSS".
  const std::int64_t precision =
      !Overrides.empty() && Overrides[0] >= 0 ? Overrides[0] : IntegerAt(ColumnRow, Col::ColumnsPrecision, -1);
  Buffer += DataType.IsFixedLength() ? u"CHAR" : u"VARCHAR";
  if (precision > 0) Buffer += u"(" + Widen(std::to_string(precision)) + u")";
  if (UnicodeSpecificationRequired(ColumnRow)) Buffer += kUnicodeCharacterSet;
}

void TDBXNorvakInterBaseCustomMetaDataWriter::FormatBlobType(std::u16string& Buffer,
                                                             const TDBXValueRow& ColumnRow) const {
  std::u16string_view subType = u"0";
  bool unicode = false;
  // The sub type follows the column's own DbxDataType, which defaults to BlobType when absent.
  // AnsiStringType gives "BLOB SUB_TYPE 1", WideStringType gives "BLOB SUB_TYPE TEXT", and
  // anything else gives "BLOB SUB_TYPE 0" with no character set, even for a Unicode row.
  switch (IntegerAt(ColumnRow, Col::ColumnsDbxDataType, TDBXDataTypes::BlobType)) {
    case TDBXDataTypes::AnsiStringType:
      subType = u"1";
      unicode = UnicodeSpecificationRequired(ColumnRow);
      break;
    case TDBXDataTypes::WideStringType:
      subType = u"TEXT";
      unicode = UnicodeSpecificationRequired(ColumnRow);
      break;
    default: break;
  }
  Buffer += u"BLOB SUB_TYPE ";
  Buffer += subType;
  if (unicode) Buffer += kUnicodeCharacterSet;
}

bool TDBXNorvakInterBaseCustomMetaDataWriter::UnicodeSpecificationRequired(const TDBXValueRow& ColumnRow) const {
  return At(ColumnRow, Col::ColumnsIsUnicode).AsBoolean();
}

void TDBXNorvakInterBaseMetaDataWriter::Open() {
  // A reader that is already set is kept; only a writer without one gets the package's reader, so
  // a second Open makes no second reader.
  if (MetaDataReader() == nullptr) SetMetaDataReader(std::make_unique<TDBXNorvakInterbaseMetaDataReader>());
}

namespace DBXNorvakInterBaseMetaDataWriter {

// Construction and Open happen together here, so a writer from the registered factory already has
// its metadata reader when it is returned.
std::unique_ptr<TDBXBaseMetaDataWriter> CreateWriter() {
  auto writer = std::make_unique<TDBXNorvakInterBaseMetaDataWriter>();
  writer->Open();
  return writer;
}

}  // namespace DBXNorvakInterBaseMetaDataWriter

}  // namespace dbx
