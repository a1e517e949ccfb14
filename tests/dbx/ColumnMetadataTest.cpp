// DBXReader_GetColumnMetadata on readers whose column metadata the test
// sets: the decimal rules (length of a TBcd, precision and scale 38 or 39,
// FMTBcd for framework version 110), the exact flags, the bytes a column
// name may take; and the precision the database cursor reports for wide
// texts and bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "dbx/FakeCursor.h"
#include "dbx/dbexp4.h"
#include "dbx/dbxibc.h"

namespace dbx {
namespace {

struct Reported {
  std::int64_t Type = -1, Sub = -1, Length = -1, Precision = -1, Scale = -1, Flags = -1;
};

Reported Metadata(TMemSQLCursor& cursor, std::int64_t ordinal = 0) {
  Reported r;
  char16_t name[300];
  EXPECT_EQ(DBXReader_GetColumnMetadata(ToHandle(&cursor), ordinal, name, &r.Type, &r.Sub, &r.Length, &r.Precision,
                                        &r.Scale, &r.Flags),
            DBXErrNone);
  return r;
}

TEST(ColumnMetadata, DecimalsReportATBcdsLengthAndPrecisionAndScale38Or39As32And8) {
  struct Case {
    std::int32_t IdeVer, Type;
    std::uint32_t Length;
    std::int16_t Precision, Scale;
    std::int64_t WantType, WantLength, WantPrecision, WantScale;
  };
  const Case cases[] = {
      {250, fldBCD, 20, 38, 38, fldBCD, 34, 32, 8},
      {250, fldBCD, 20, 39, 39, fldBCD, 34, 32, 8},
      {250, fldBCD, 20, 38, 39, fldBCD, 34, 32, 8},
      {250, fldBCD, 20, 39, 38, fldBCD, 34, 32, 8},
      {250, fldBCD, 20, 38, 2, fldBCD, 34, 38, 2},  // both must be 38 or 39
      {250, fldBCD, 20, 2, 38, fldBCD, 34, 2, 38},
      {250, fldBCD, 20, 37, 38, fldBCD, 34, 37, 38},
      {250, fldBCD, 20, 40, 40, fldBCD, 34, 40, 40},
      {250, fldBCD, 8, 10, 2, fldBCD, 34, 10, 2},
      {250, fldFMTBCD, 20, 38, 38, fldFMTBCD, 34, 38, 38},  // the rule is for BCD only
      {120, fldFMTBCD, 20, 38, 38, fldFMTBCD, 34, 38, 38},
      {110, fldFMTBCD, 20, 38, 38, fldBCD, 34, 32, 8},  // version 110 knows no FMTBcd
      {110, fldFMTBCD, 20, 18, 4, fldBCD, 34, 18, 4},
      {250, fldINT32, 4, 38, 38, fldINT32, 4, 38, 38},  // no decimal: as reported
      {110, fldFLOAT, 8, 39, 39, fldFLOAT, 8, 39, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.IdeVer) + " type " + std::to_string(c.Type) + " (" +
                 std::to_string(c.Precision) + "," + std::to_string(c.Scale) + ")");
    auto cursor = test::TFakeColumnCursor::New(c.IdeVer, u"N");
    cursor->Type = c.Type;
    cursor->Length = c.Length;
    cursor->Precision = c.Precision;
    cursor->Scale = c.Scale;
    const Reported r = Metadata(*cursor);
    EXPECT_EQ(r.Type, c.WantType);
    EXPECT_EQ(r.Length, c.WantLength);
    EXPECT_EQ(r.Precision, c.WantPrecision);
    EXPECT_EQ(r.Scale, c.WantScale);
  }
}

// Nullable 1, read-only 2, searchable 4, auto-increment 8: every column is
// searchable and none is read-only or auto-incremented.
TEST(ColumnMetadata, FlagsAreExactlyNullableAndSearchable) {
  auto cursor = test::TFakeColumnCursor::New(250, u"N");
  cursor->Type = fldINT32;
  cursor->Sub = 7;
  EXPECT_EQ(Metadata(*cursor).Flags, 1 | 4);
  EXPECT_EQ(Metadata(*cursor).Sub, 7);
  cursor->Nullable = false;
  EXPECT_EQ(Metadata(*cursor).Flags, 4);
}

// A name and its NUL within 257 bytes is written whole; a longer one is
// written as an empty text and nothing past those bytes is touched.
TEST(ColumnMetadata, NamesTakeAtMost257Bytes) {
  for (const std::size_t length : {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{200}}) {
    SCOPED_TRACE(length);
    const std::u16string name(length, u'N');
    auto cursor = test::TFakeColumnCursor::New(250, name);
    char16_t buffer[300];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    std::int64_t v = 0;
    ASSERT_EQ(DBXReader_GetColumnMetadata(ToHandle(cursor.get()), 0, buffer, &v, &v, &v, &v, &v, &v), DBXErrNone);
    const bool fits = (length + 1) * sizeof(char16_t) <= 257;
    EXPECT_EQ(std::u16string(buffer), fits ? name : u"");
    const std::size_t written = fits ? length + 1 : 1;
    EXPECT_TRUE(std::all_of(buffer + written, std::end(buffer), [](char16_t c) { return c == u'#'; }));
  }
}

// The database cursor reports a wide text's characters (its length less
// the terminator) and bytes by their length, -1 for none and at most
// 32767; other types as the in-memory cursor does.
TEST(ColumnMetadata, DatabaseCursorPrecisionOfWideTextsAndBytes) {
  struct Case {
    std::uint16_t DataType, Length;
    std::int64_t Precision;
  };
  const Case cases[] = {
      {dtWideString, 10, 10},
      {dtWideString, 1, 1},
      {dtExtWideString, 32763, 32763},
      {dtExtWideString, 40000, 32766},  // its length, capped at 32767, less the terminator
      {dtBytes, 0, -1},
      {dtBytes, 16, 16},
      {dtVarBytes, 32767, 32767},
      {dtVarBytes, 40000, 32767},
      {dtExtVarBytes, 0, -1},
      {dtString, 10, 10},
      {dtString, 0, 0},
  };
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  std::unique_ptr<TCRSQLCommand> command = connection->getSQLCommand();
  TCRSQLCursor& cursor = command->Cursor();
  for (const Case& c : cases)
    cursor.AddField(u"C" + std::u16string(1, static_cast<char16_t>(u'a' + cursor.getColumnCount())), c.DataType,
                    0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("type " + std::to_string(cases[i].DataType) + " length " + std::to_string(cases[i].Length));
    cursor.Column(static_cast<std::int64_t>(i) + 1)->SetLength(cases[i].Length);
    EXPECT_EQ(Metadata(cursor, static_cast<std::int64_t>(i)).Precision, cases[i].Precision);
  }
}

}  // namespace
}  // namespace dbx
