// The command module's routines (parameter markers, trimming) and a reader
// over an in-memory record store called through the reader and row
// exports: ordinals at both bounds, getters that write exactly their
// type's width, texts bounded by the column length, end of rows, closing;
// the InterBase command's transaction id without a transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/Bcd.h"
#include "dbx/dbexp4.h"
#include "dbx/dbexpCommand.h"
#include "dbx/dbxibc.h"
#include "interbase/IBCParser.h"

namespace dbx {
namespace {

TEST(ParamMarkers, QuestionMarksOutsideStringsAndCommentsBecomeNumberedMarkers) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  };
  const Case cases[] = {
      {u"SELECT a FROM t WHERE b = ? AND c = '?'", u"SELECT a FROM t WHERE b = :1 AND c = '?'"},
      {u"INSERT INTO t VALUES (?,?, ?)", u"INSERT INTO t VALUES (:1,:2, :3)"},
      {u"SELECT ? /* ? */ -- ?\n FROM t", u"SELECT :1 /* ? */ -- ?\n FROM t"},
      {u"SELECT \"?\" FROM t WHERE x = ?", u"SELECT \"?\" FROM t WHERE x = :1"},
      {u"SELECT 1 FROM t", u"SELECT 1 FROM t"},
      {u"", u""},
      {u"?", u":1"},
  };
  const TSQLParserClass ib = [](std::u16string text) -> std::unique_ptr<TSQLParser> {
    return TParser::Create<TIBCParser>(std::move(text));
  };
  for (const Case& c : cases)
    EXPECT_EQ(dbexp::ReplaceParamMarkers(c.In, ib), c.Out)
        << std::string(c.In, c.In + std::char_traits<char16_t>::length(c.In));
}

TEST(ParamMarkers, TrimSQLDropsBlanksAndControlCharacters) {
  EXPECT_EQ(dbexp::TrimSQL(u" \t\r\n COMMIT WORK \x01\n"), u"COMMIT WORK");
  EXPECT_EQ(dbexp::TrimSQL(u" \n "), u"");
}

// The transaction id of a command bound to no transaction: a result code
// with a kept message, not a failure that ends the host.
TEST(IBCommand, TransactionIdOfAnUnboundCommandIsAnErrorCode) {
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  std::unique_ptr<TCRSQLCommand> command = connection->getSQLCommand();
  std::int32_t id = 77;
  std::int64_t length = 0;
  EXPECT_EQ(command->GetOption(eCommTransactionID, &id, sizeof id, length), DBXErrException);
  EXPECT_EQ(id, 77);
  EXPECT_FALSE(command->Cursor().KeptErrorMessage().empty());
}

// A reader over two rows of an in-memory store: (7, 'abc', 2.5, -1.25 as
// decimal, true) and a row of nulls.
class MemReader : public ::testing::Test {
 protected:
  void SetUp() override {
    Cursor = TMemSQLCursor::New(GetVersion());
    Cursor->AddField(u"I8", dtInt8, 0);
    Cursor->AddField(u"S", dtString, 5);
    Cursor->AddField(u"W", dtWideString, 4);
    Cursor->AddField(u"F", dtSingle, 0);
    Cursor->AddField(u"B", dtBoolean, 0);
    Cursor->AddField(u"L", dtInt64, 0);
    Cursor->RecordSet().Fields()[0]->SetSize(2);
    Cursor->RecordSet().Fields()[3]->SetSize(4);
    Cursor->Open();
    Cursor->InitRecord();
    Cursor->SetFieldValue(1, Variant(std::int8_t{-7}));
    Cursor->SetFieldValue(2, Variant(std::string("abcde")));
    Cursor->SetFieldValue(3, Variant(std::u16string(u"wxyz")));
    Cursor->SetFieldValue(4, Variant(2.5f));
    Cursor->SetFieldValue(5, Variant(true));
    Cursor->SetFieldValue(6, Variant(static_cast<std::int64_t>(-9000000000LL)));
    Cursor->AppendRecord();
    Cursor->InitRecord();
    Cursor->AppendRecord();
    Cursor->FirstRecord();
  }
  virtual std::int32_t GetVersion() const { return 110; }
  TDBXHandle Reader() const { return ToHandle(Cursor.get()); }

  std::unique_ptr<TMemSQLCursor> Cursor;
};

TEST_F(MemReader, OrdinalsAreCheckedAtBothBounds) {
  std::int64_t count = 0;
  ASSERT_EQ(DBXReader_GetColumnCount(Reader(), &count), DBXErrNone);
  EXPECT_EQ(count, 6);
  ASSERT_EQ(DBXReader_Next(Reader()), DBXErrNone);
  std::int32_t value = 123, isNull = 5;
  for (std::int64_t ordinal : {std::int64_t{-1}, count, std::int64_t{1} << 40}) {
    EXPECT_EQ(DBXRow_GetInt32(Reader(), ordinal, &value, &isNull), DBXErrInvalidOrdinal) << ordinal;
    std::int64_t type = 0;
    EXPECT_EQ(DBXReader_GetColumnMetadata(Reader(), ordinal, nullptr, &type, &type, &type, &type, &type, &type),
              DBXErrInvalidOrdinal);
  }
  EXPECT_EQ(value, 123);
  EXPECT_EQ(isNull, 5);
}

TEST_F(MemReader, GettersWriteExactlyTheirWidth) {
  ASSERT_EQ(DBXReader_Next(Reader()), DBXErrNone);
  std::int32_t isNull = 5;
  std::uint8_t bytes[12];
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(DBXRow_GetInt8(Reader(), 0, reinterpret_cast<std::int8_t*>(bytes), &isNull), DBXErrNone);
  EXPECT_EQ(static_cast<std::int8_t>(bytes[0]), -7);
  EXPECT_EQ(bytes[1], 0xA5);
  EXPECT_EQ(isNull, 0);
  // Version 110 widens singles to doubles; the host's float stays 4 bytes.
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(DBXRow_GetSingle(Reader(), 3, reinterpret_cast<float*>(bytes), &isNull), DBXErrNone);
  float f = 0;
  std::memcpy(&f, bytes, 4);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(bytes[4], 0xA5);
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(DBXRow_GetBoolean(Reader(), 4, reinterpret_cast<std::int32_t*>(bytes), &isNull), DBXErrNone);
  std::int32_t b = 0;
  std::memcpy(&b, bytes, 4);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(bytes[4], 0xA5);
  // A 64-bit integer reported as a decimal still reads as 8 bytes.
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(DBXRow_GetInt64(Reader(), 5, reinterpret_cast<std::int64_t*>(bytes), &isNull), DBXErrNone);
  std::int64_t l = 0;
  std::memcpy(&l, bytes, 8);
  EXPECT_EQ(l, -9000000000LL);
  EXPECT_EQ(bytes[8], 0xA5);
  // Out of the target's range: an error, nothing written.
  std::memset(bytes, 0xA5, sizeof bytes);
  EXPECT_EQ(DBXRow_GetInt32(Reader(), 5, reinterpret_cast<std::int32_t*>(bytes), &isNull), DBXErrException);
  EXPECT_EQ(bytes[0], 0xA5);
  // Texts have no numeric value.
  EXPECT_EQ(DBXRow_GetInt32(Reader(), 1, reinterpret_cast<std::int32_t*>(bytes), &isNull), DBXErrNotSupported);
}

TEST_F(MemReader, TextsStayWithinTheColumnLength) {
  ASSERT_EQ(DBXReader_Next(Reader()), DBXErrNone);
  std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
  char16_t name[257];
  ASSERT_EQ(DBXReader_GetColumnMetadata(Reader(), 1, name, &type, &sub, &length, &precision, &scale, &flags),
            DBXErrNone);
  EXPECT_EQ(std::u16string(name), u"S");
  EXPECT_EQ(length, 6);
  char text[8];
  std::memset(text, '#', sizeof text);
  std::int32_t isNull = 0;
  ASSERT_EQ(DBXRow_GetString(Reader(), 1, text, &isNull), DBXErrNone);
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(text[6], '#');
  char16_t wide[7];
  std::fill(std::begin(wide), std::end(wide), u'#');
  ASSERT_EQ(DBXRow_GetWideString(Reader(), 2, wide, &isNull), DBXErrNone);
  EXPECT_EQ(std::u16string(wide), u"wxyz");
  EXPECT_EQ(wide[5], u'#');
  // The wrong width of text is refused rather than overrun.
  EXPECT_EQ(DBXRow_GetString(Reader(), 2, text, &isNull), DBXErrNotSupported);
}

TEST_F(MemReader, NullsEndOfRowsAndClosing) {
  ASSERT_EQ(DBXReader_Next(Reader()), DBXErrNone);
  ASSERT_EQ(DBXReader_Next(Reader()), DBXErrNone);
  std::int32_t value = 99, isNull = 0;
  ASSERT_EQ(DBXRow_GetInt32(Reader(), 0, &value, &isNull), DBXErrNone);
  EXPECT_EQ(isNull, -1);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(DBXReader_Next(Reader()), DBXErrEOF);
  // Past the end there is no value to read.
  isNull = 0;
  ASSERT_EQ(DBXRow_GetInt32(Reader(), 0, &value, &isNull), DBXErrNone);
  EXPECT_EQ(isNull, -1);
  EXPECT_EQ(DBXBase_Close(Reader()), DBXErrNone);
  EXPECT_EQ(DBXReader_GetColumnCount(Reader(), nullptr), DBXErrInvalidLength);
}

// Timestamps of a date-time column come out as the value's date variant
// converts them: dates before the zero date (whose fraction still counts
// from midnight), the first and last day, the last millisecond of a day, a
// fraction that rounds into the next day, and null.
TEST(MemReaderTimeStamps, AgreeWithTheValuesVariant) {
  const double values[] = {0,
                           0.5,
                           -0.25,
                           -1.75,
                           1.0 / 86400000,
                           0.999999999,
                           45000.123456789,
                           36526.9999999884,
                           -693593,
                           -693593 + 0.999,
                           2958465.99999,
                           -400000.3333333};
  auto cursor = TMemSQLCursor::New(250);
  cursor->AddField(u"TS", dtDateTime, 0);
  cursor->Open();
  for (const double v : values) {
    cursor->InitRecord();
    cursor->SetFieldValue(1, Variant::FromDate(v));
    cursor->AppendRecord();
  }
  cursor->InitRecord();
  cursor->AppendRecord();
  cursor->FirstRecord();
  const TFieldDesc& field = *cursor->Column(1);
  for (const double v : values) {
    ASSERT_EQ(cursor->next(), DBXErrNone);
    TSQLTimeStamp got{};
    bool blank = true;
    cursor->getTimeStamp(field, got, blank);
    EXPECT_FALSE(blank);
    const TSQLTimeStamp want = cursor->GetFieldValue(1).AsSQLTimeStamp();
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << v << ": " << got.Year << "-" << got.Month << "-" << got.Day << " " << got.Hour << ":" << got.Minute
        << ":" << got.Second << "." << got.Fractions;
  }
  ASSERT_EQ(cursor->next(), DBXErrNone);
  TSQLTimeStamp untouched{7, 7, 7, 7, 7, 7, 7};
  bool blank = false;
  cursor->getTimeStamp(field, untouched, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(untouched.Year, 7);
}

}  // namespace
}  // namespace dbx
