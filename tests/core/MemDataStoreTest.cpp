// The record store: lifecycle, record layout, null handling, field access
// (the GetFieldData/PutFieldData table, over-long values included), date
// forms, RoundToScale, the line-end copies, unique field names, object
// fields and the base navigation and bookmarks.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "core/MemDataStoreFixture.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

using test::FieldSpec;
using test::RecBuf;
using test::TTestData;

// ---------------------------------------------------------------------------
// Lifecycle

class TFailingData : public TTestData {
 public:
  // The flags make InternalOpen or InternalClose throw after their normal work, and the counters
  // record how often InternalClose and FreeData ran, so the tests can check the cleanup order the
  // base store keeps when a step fails.
  bool FailOpen = false, FailClose = false;
  int Closes = 0, Frees = 0;

 protected:
  // Fields are built before the throw, so a failed open must also clear a field list that was
  // already filled.
  void InternalOpen(bool) override {
    InitFields();
    if (FailOpen) throw std::runtime_error("open failed");
  }
  void InternalClose() override {
    ++Closes;
    if (FailClose) throw std::runtime_error("close failed");
  }
  // The count goes up before the base FreeData runs, so a throw from the base would still be
  // counted.
  void FreeData() override {
    ++Frees;
    TData::FreeData();
  }
};

TEST(RecordStoreLifecycle, OpenFailureLeavesTheStoreClosedAndEmpty) {
  TFailingData data;
  data.Specs = {{u"A", dtInt32}};
  data.FailOpen = true;
  // Open propagates the exception from InternalOpen instead of swallowing it, and the checks below
  // show the store was rolled back.
  EXPECT_THROW(data.Open(), std::runtime_error);
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(data.Closes, 1);  // InternalClose ran after the failed open
  EXPECT_EQ(data.Frees, 1);
  // After the rollback, Bof and Eof are both true, as for a store that holds no records.
  EXPECT_TRUE(data.Bof());
  EXPECT_TRUE(data.Eof());
}

TEST(RecordStoreLifecycle, CloseFailureStillClosesFreesAndClearsFields) {
  TFailingData data;
  data.Specs = {{u"A", dtInt32}};
  data.Open();
  EXPECT_EQ(data.Fields().Count(), 1);
  // Moving to the start first shows that the failed Close still resets the position flags, not
  // just Active.
  data.SetToBegin();
  data.FailClose = true;
  EXPECT_THROW(data.Close(), std::runtime_error);
  EXPECT_FALSE(data.Active());
  // The field list is emptied even though InternalClose threw, because this store was not
  // prepared.
  EXPECT_EQ(data.Fields().Count(), 0);
  EXPECT_TRUE(data.Bof());
  EXPECT_TRUE(data.Eof());
  // The fixture's destructor calls Close, so the flag is cleared first and that call cannot reach
  // the throwing branch.
  data.FailClose = false;
}

TEST(RecordStoreLifecycle, PreparedStoreKeepsItsFieldsOverClose) {
  TFailingData data;
  data.Specs = {{u"A", dtInt32}};
  // Prepare builds the fields, and Close then leaves them in place; only UnPrepare clears them.
  data.Prepare();
  data.Open();
  data.Close();
  EXPECT_EQ(data.Fields().Count(), 1);
  data.UnPrepare();
  EXPECT_EQ(data.Fields().Count(), 0);
  // Close of a closed store still frees the data.
  const int frees = data.Frees;
  // Frees goes up here even though the store is no longer open.
  data.Close();
  EXPECT_EQ(data.Frees, frees + 1);
}

TEST(RecordStoreLifecycle, FieldsChangedIsHeardOnceForTheNewList) {
  int calls = 0;  // outlives data, whose destructor still calls the handler
  TTestData data;
  data.OnFieldsChanged = [&] { ++calls; };
  // Build runs InitFields, and the handler fires once for the new list, not once per field.
  data.Build({{u"A", dtInt32}});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(static_cast<bool>(data.OnFieldsChanged));
}

// ---------------------------------------------------------------------------
// Layout

TEST(RecordLayout, EveryDataTypeCodeBehindAOneByteField) {
  // Record bytes of each code at Length 3 (independent of GetBufferSize).
  const int32_t sizes[40] = {8,  4, 8, 8, 8,  8,  8, 2, 2, 4, 8, 2, 2, 4, 8, 4, 8, 16, 8,  8,
                             34, 8, 8, 8, 16, 20, 2, 4, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8,  39, 8};
  // For each code, the test field X comes after a one-byte dtString field P, because dtString at
  // Length 0 takes one byte. With a size of 4, for example, the data part is 1 + 4 = 5 bytes, two
  // null indicators make 7, and the record is rounded up to 8.
  for (uint16_t code = 0; code < 40; ++code) {
    TTestData data;
    data.Build({{u"P", dtString, 0}, {u"X", code, 3}});
    // Only the wide string moves to offset 2, because UTF-16 data must start at an even byte;
    // every other code stays at offset 1.
    const int32_t offset = code == dtWideString ? 2 : 1;  // UTF-16 starts even
    EXPECT_EQ(data.F(1)->Size(), sizes[code]) << "code " << code;
    EXPECT_EQ(data.F(1)->Offset(), offset) << "code " << code;
    EXPECT_EQ(data.DataSize(), offset + sizes[code]) << "code " << code;
    const int32_t record = data.DataSize() + 2;
    // Adding record & 1 rounds an odd total up to the next even number.
    EXPECT_EQ(data.RecordSize(), record + (record & 1)) << "code " << code;
    // FieldNo counts from 1, so the second field is number 2.
    EXPECT_EQ(data.F(1)->FieldNo(), 2);
  }
}

TEST(RecordLayout, DataIndicatorsAndCalculatedPart) {
  TTestData data;
  // A takes bytes 0-1. B is a string of Length 2 and takes 3 bytes, 2-4. C must start on an even
  // byte, so it goes to 6 and takes 2 * (1 + 1) = 4 bytes. D is at 10, which gives a 14-byte data
  // part and 14 + 4 indicators = 18.
  data.Build({{u"A", dtInt16}, {u"B", dtString, 2}, {u"C", dtWideString, 1}, {u"D", dtInt32}});
  EXPECT_EQ(data.F(0)->Offset(), 0);
  EXPECT_EQ(data.F(1)->Offset(), 2);
  EXPECT_EQ(data.F(2)->Offset(), 6);  // one byte skipped after 5
  EXPECT_EQ(data.F(3)->Offset(), 10);
  EXPECT_EQ(data.DataSize(), 14);
  EXPECT_EQ(data.RecordSize(), 18);

  // Build again replaces the whole field list, and the layout is worked out anew.
  data.Build({{u"A", dtInt16},
              {u"B", dtString, 2},
              {u"C", dtWideString, 1},
              {u"D", dtInt32},
              {u"E", dtInt32, 0, fdkCalculated}});
  // A calculated field adds nothing to the data part.
  EXPECT_EQ(data.DataSize(), 14);
  // It still adds a null indicator, so 14 + 5 = 19, which rounds up to 20.
  EXPECT_EQ(data.RecordSize(), 20);  // 14 + 5 indicators, rounded up
  // ActualFieldNo counts only calculated fields, so the first calculated field is number 1.
  EXPECT_EQ(data.F(4)->ActualFieldNo(), 1);
  // Calculated data starts right after the record, at RecordSize 20.
  EXPECT_EQ(data.F(4)->Offset(), 20);
  EXPECT_EQ(data.CalcDataSize(), 4);
  // 4 data bytes plus 1 indicator make 5, which rounds up to 6, so the calculated indicator is at
  // 20 + 4 = 24.
  EXPECT_EQ(data.CalcRecordSize(), 6);

  // The calculated field's indicator lies at 24, the data fields' at 14-17.
  std::vector<uint8_t> buf(static_cast<size_t>(data.RecordSize() + data.CalcRecordSize()), 0);
  data.InitRecord(buf.data());
  for (int i = 14; i <= 17; ++i) EXPECT_EQ(buf[i], 1) << i;
  EXPECT_EQ(buf[24], 1);
  EXPECT_EQ(buf[18], 0);  // counted, but the calculated field's indicator is at 24
  // Passing false marks the field as not null, which clears its indicator byte to 0. An indicator
  // of 1 means null.
  data.SetNull(data.F(4), buf.data(), false);
  EXPECT_EQ(buf[24], 0);
  EXPECT_FALSE(data.GetNull(data.F(4), buf.data()));
  EXPECT_TRUE(data.GetNull(data.F(3), buf.data()));
}

// dtString at Length 12 takes 13 bytes and dtInt8 takes 2, so 15 data bytes plus 2 indicators make
// 17, which rounds up to 18.
TEST(RecordLayout, OddRecordSizeIsRoundedUp) {
  TTestData data;
  data.Build({{u"A", dtString, 12}, {u"B", dtInt8}});  // 13 + 2 data bytes
  EXPECT_EQ(data.DataSize(), 15);
  EXPECT_EQ(data.RecordSize(), 18);
}

// ---------------------------------------------------------------------------
// Null handling and GetField / PutField

TEST(FieldAccess, InitRecordMakesEveryFieldNullAndGetFieldLeavesDest) {
  TTestData data;
  data.Build({{u"A", dtInt32}});
  // RecBuf initialises the buffer, so every field starts null.
  RecBuf rec(data);
  int32_t dest = 77;
  bool blank = false;
  // Reading a null field sets blank and leaves dest as it was, so the caller's old value 77
  // survives.
  data.GetField(data.F(0), rec, &dest, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(dest, 77);
  const int32_t v = -5;
  data.PutField(data.F(0), rec, &v, false);
  data.GetField(data.F(0), rec, &dest, false, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(dest, -5);
  // A null source pointer marks the field null instead of writing any bytes.
  data.PutField(data.F(0), rec, nullptr, false);
  EXPECT_TRUE(data.GetNull(data.F(0), rec));
}

TEST(FieldAccess, EmptyTextBecomesNullOnlyWithSetEmptyStrToNull) {
  TTestData data;
  // These are the three text kinds: inline narrow, heap-held narrow and inline wide.
  data.Build({{u"S", dtString, 5}, {u"E", dtExtString, 5}, {u"W", dtWideString, 5}});
  RecBuf rec(data);
  for (bool emptyToNull : {false, true}) {
    // With the flag off, an empty text is stored as a value; with it on, the same write sets the
    // field null.
    data.SetSetEmptyStrToNull(emptyToNull);
    data.PutField(data.F(0), rec, "", false);
    data.PutField(data.F(1), rec, "", false);
    data.PutField(data.F(2), rec, u"", false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(data.GetNull(data.F(i), rec), emptyToNull) << i;
  }
  // E has a complex data type, so its heap slot is released before RecBuf frees the buffer.
  data.FreeComplexFields(rec, true);
}

TEST(FieldAccess, TrimFlagsCutTrailingBlanks) {
  TTestData data;
  // Only F is marked Fixed, which is what puts it under the fixed-char trim flag.
  data.Build({{u"F", dtString, 4, fdkData, true}, {u"V", dtString, 4}, {u"W", dtWideString, 4}});
  RecBuf rec(data);
  data.PutField(data.F(0), rec, "AB  ", false);
  data.PutField(data.F(1), rec, "AB  ", false);
  data.PutField(data.F(2), rec, u"AB  ", false);
  char dest[8];
  char16_t wdest[8];
  bool blank;
  // Trimming happens on read, and each trim flag covers only its own kind of field.
  data.SetTrimFixedChar(true);
  data.GetField(data.F(0), rec, dest, false, blank);
  EXPECT_STREQ(dest, "AB");
  data.GetField(data.F(1), rec, dest, false, blank);
  // The variable-length field keeps its blanks until SetTrimVarChar is also on.
  EXPECT_STREQ(dest, "AB  ");
  data.SetTrimVarChar(true);
  data.GetField(data.F(1), rec, dest, false, blank);
  EXPECT_STREQ(dest, "AB");
  // The wide field is trimmed once the var-char flag is on.
  data.GetField(data.F(2), rec, wdest, false, blank);
  EXPECT_EQ(std::u16string(wdest), u"AB");
}

// One field per row; Put writes Source, Get must give Expected, and no byte
// of Dest beyond ExpectedBytes may change.
TEST(FieldAccess, GetFieldDataAndPutFieldDataAreBoundedByTheField) {
  TTestData data;
  data.Build({{u"S", dtString, 3},
              {u"E", dtExtString, 3},
              {u"W", dtWideString, 3},
              {u"X", dtExtWideString, 3},
              {u"B", dtBytes, 3},
              {u"V", dtVarBytes, 3},
              {u"Y", dtExtVarBytes, 3}});
  RecBuf rec(data);
  // The heap-held kinds (E, X, Y) need their slots created before PutField can write to them.
  data.CreateComplexFields(rec, true);
  struct Case {
    int field;
    const void* source;
    std::string expected;
  };
  const char16_t* longWide = u"abcdef";
  const uint8_t var2[] = {2, 0, 'p', 'q'};
  // Each expected string is exactly what GetField may write. The narrow text gets 3 characters and
  // a terminator, the wide text gets 3 characters and a wide terminator (8 bytes), and dtBytes
  // gets its 3 bytes with no terminator. dtVarBytes copies the whole 5-byte slot, a 2-byte length
  // word and 3 data bytes, while dtExtVarBytes copies only the length word and the 2 used bytes.
  const Case cases[] = {
      {0, "abcdef", std::string("abc\0", 4)},
      {1, "abcdef", std::string("abc\0", 4)},
      {2, longWide, std::string("a\0b\0c\0\0\0", 8)},
      {3, longWide, std::string("a\0b\0c\0\0\0", 8)},
      {4, "xyzw", "xyz"},
      {5, var2, std::string("\2\0pq\0", 5)},  // the whole slot
      {6, var2, std::string("\2\0pq", 4)},
  };
  for (const Case& c : cases) {
    TFieldDesc* field = data.F(c.field);
    data.PutField(field, rec, c.source, false);
    uint8_t dest[32];
    // Filling dest with 0xAA makes any byte written past the expected length show up.
    std::memset(dest, 0xAA, sizeof dest);
    bool blank;
    data.GetField(field, rec, dest, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), c.expected.size()), c.expected) << "field " << c.field;
    // ASSERT stops the loop at the first overrun, so one bad field does not flood the output.
    for (size_t i = c.expected.size(); i < sizeof dest; ++i)
      ASSERT_EQ(dest[i], 0xAA) << "field " << c.field << " byte " << i;
  }
  // A length word larger than the field is refused and changes nothing.
  const uint8_t var5[] = {5, 0, '1', '2', '3', '4', '5'};
  for (int f : {5, 6}) {
    // The length word 5 is larger than Length 3, so the write throws EConvertError.
    EXPECT_THROW(data.PutField(data.F(f), rec, var5, false), EConvertError) << f;
    uint8_t dest[8] = {};
    bool blank;
    data.GetField(data.F(f), rec, dest, false, blank);
    // The first byte of the length word is still 2, so the earlier value survived the refused
    // write.
    EXPECT_EQ(dest[0], 2) << f;
  }
  data.FreeComplexFields(rec, true);
}

TEST(FieldAccess, AnOverLongTextStopsAtTheEndOfItsSlot) {
  // A dtString slot of Length 3 is 4 bytes: at most 3 bytes of text and
  // the terminator. The field right behind it keeps its value.
  TTestData data;
  data.Build({{u"S", dtString, 3}, {u"N", dtInt32}});
  // The two slots must touch, so that a write past the end of S would land in N.
  ASSERT_EQ(data.F(1)->Offset(), data.F(0)->Offset() + data.F(0)->Size());
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"ab", "ab"}, {"abc", "abc"}, {"abcd", "abc"}, {"abcdefghij", "abc"}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // A fresh buffer for each case keeps one case's bytes from carrying over into the next.
    RecBuf rec(data);
    const int32_t guard = 0x11223344;
    data.PutField(data.F(1), rec, &guard, false);
    // The guard is written first, so any overrun by the text write would change it.
    data.PutField(data.F(0), rec, text, false);
    char dest[8] = {};
    bool blank;
    data.GetField(data.F(0), rec, dest, false, blank);
    EXPECT_STREQ(dest, expected);
    int32_t n = 0;
    data.GetField(data.F(1), rec, &n, false, blank);
    EXPECT_EQ(n, guard);
  }
}

TEST(FieldAccess, OverLongHeapValuesAreCutOrRefusedOnTheWayOut) {
  TTestData data;
  data.Build({{u"E", dtExtString, 3}, {u"X", dtExtWideString, 3}, {u"Y", dtExtVarBytes, 3}});
  RecBuf rec(data);
  data.CreateComplexFields(rec, true);
  // Variant writes take any length; the slots then hold more than Length.
  data.PutFieldAsVariant(data.F(0), rec, Variant("abcdefgh"));
  data.PutFieldAsVariant(data.F(1), rec, Variant(u"abcdefgh"));
  const uint8_t five[] = {1, 2, 3, 4, 5};
  data.PutFieldAsVariant(data.F(2), rec, Variant::ByteArray(five, 5));
  char dest[16];
  std::memset(dest, 'Z', sizeof dest);
  bool blank;
  data.GetField(data.F(0), rec, dest, false, blank);
  // GetField copies only 3 characters and a terminator, so the fifth byte keeps its fill.
  EXPECT_EQ(std::string(dest, 5), std::string("abc\0Z", 5));
  char16_t wdest[16];
  std::fill(std::begin(wdest), std::end(wdest), u'Z');
  data.GetField(data.F(1), rec, wdest, false, blank);
  EXPECT_EQ(std::u16string(wdest, 5), std::u16string(u"abc\0Z", 5));
  uint8_t bdest[16];
  // An over-long byte value is refused with EConvertError instead of being cut.
  EXPECT_THROW(data.GetField(data.F(2), rec, bdest, false, blank), EConvertError);
  data.FreeComplexFields(rec, true);
}

TEST(FieldAccess, TextWithLineEndConversion) {
  TTestData data;
  // NeedConvertEOL returns this flag, so GetField adds a carriage return before each line feed.
  data.ConvertEOL = true;
  data.Build({{u"S", dtString, 4}, {u"W", dtWideString, 4}});
  RecBuf rec(data);
  data.PutField(data.F(0), rec, "a\nb", false);
  data.PutField(data.F(1), rec, u"a\nb", false);
  char dest[8];
  char16_t wdest[8];
  bool blank;
  data.GetField(data.F(0), rec, dest, false, blank);
  // The expanded text takes 4 characters, which still fits the caller's 8-byte buffer.
  EXPECT_STREQ(dest, "a\r\nb");
  data.GetField(data.F(1), rec, wdest, false, blank);
  EXPECT_EQ(std::u16string(wdest), u"a\r\nb");
}

TEST(FieldAccess, NumbersDatesAndVariantsThroughTheTable) {
  TTestData data;
  // Scale 1 on the float field makes PutField round to one decimal.
  data.Build({{u"F", dtFloat, 0, fdkData, false, 1},
              {u"D", dtDate},
              {u"T", dtTime},
              {u"DT", dtDateTime},
              {u"BCD", dtBCD},
              {u"V", dtVariant}});
  RecBuf rec(data);
  data.CreateComplexFields(rec, true);
  const double v = 1.25;
  data.PutField(data.F(0), rec, &v, false);
  double got;
  bool blank;
  data.GetField(data.F(0), rec, &got, false, blank);
  // 1.25 is rounded half away from zero, to 1.3.
  EXPECT_DOUBLE_EQ(got, 1.3);
  // With the extra argument true, the value is stored as given and not rounded.
  data.PutField(data.F(0), rec, &v, false, true);  // a database value is kept
  data.GetField(data.F(0), rec, &got, false, blank);
  EXPECT_DOUBLE_EQ(got, 1.25);

  // The date is passed in and read back as an int32 day count, but it is kept as a double day
  // offset from 693594, so 693594 + 31 is stored as 31.0.
  const int32_t day = 693594 + 31;  // 30 January 1900
  data.PutField(data.F(1), rec, &day, false);
  int32_t dayOut = 0;
  data.GetField(data.F(1), rec, &dayOut, false, blank);
  EXPECT_EQ(dayOut, day);
  double slot;
  std::memcpy(&slot, static_cast<uint8_t*>(rec.P) + data.F(1)->Offset(), 8);
  EXPECT_DOUBLE_EQ(slot, 31.0);

  // A time is given as milliseconds since midnight, so 43200000 is 12 hours.
  const int32_t noon = 43200000;
  data.PutField(data.F(2), rec, &noon, false);
  int32_t msOut = 0;
  data.GetField(data.F(2), rec, &msOut, false, blank);
  EXPECT_EQ(msOut, noon);

  // The date-time is given as a double count of milliseconds, and the slot holds days from 693594:
  // (693594 + 1.5) days minus 693594 gives 1.5.
  const double msecs = 693594.0 * 86400000 + 1.5 * 86400000;  // day 693595, 12:00
  data.PutField(data.F(3), rec, &msecs, false);
  std::memcpy(&slot, static_cast<uint8_t*>(rec.P) + data.F(3)->Offset(), 8);
  EXPECT_DOUBLE_EQ(slot, 1.5);
  double msOut2 = 0;
  data.GetField(data.F(3), rec, &msOut2, false, blank);
  EXPECT_DOUBLE_EQ(msOut2, msecs);

  const int32_t badDay = 0;
  // Day 0, a negative time and a day count beyond 32 bits are all refused with EConvertError
  // instead of being stored.
  EXPECT_THROW(data.PutField(data.F(1), rec, &badDay, false), EConvertError);
  const int32_t badTime = -1;
  EXPECT_THROW(data.PutField(data.F(2), rec, &badTime, false), EConvertError);
  const double tooFar = 86400000.0 * 4294967301.0;  // day 2^32 + 5 must not wrap to 5
  EXPECT_THROW(data.PutField(data.F(3), rec, &tooFar, false), EConvertError);

  const TBcd bcd = Bcd::StrToBcd(u"12.5");
  data.PutField(data.F(4), rec, &bcd, false);
  TBcd bcdOut{};
  data.GetField(data.F(4), rec, &bcdOut, false, blank);
  // The BCD value comes back byte for byte, which shows it is copied unchanged.
  EXPECT_EQ(std::memcmp(&bcd, &bcdOut, sizeof bcd), 0);

  Variant in(int32_t{42});
  // PutField on a dtVariant takes the Variant out of the source and leaves it empty.
  data.PutField(data.F(5), rec, &in, false);
  EXPECT_TRUE(in.IsEmpty());  // moved into the field
  Variant out(u"old");
  // GetField replaces the old content of the destination Variant.
  data.GetField(data.F(5), rec, &out, false, blank);
  EXPECT_EQ(out, Variant(int32_t{42}));
  data.FreeComplexFields(rec, true);
}

// ---------------------------------------------------------------------------
// Module routines

TEST(RoundToScale, HalvesAwayFromZeroAndUnchangedCases) {
  // Rounding is half away from zero on both signs, as -1.25 to -1.3 shows.
  EXPECT_DOUBLE_EQ(MemData::RoundToScale(1.25, 1), 1.3);
  EXPECT_DOUBLE_EQ(MemData::RoundToScale(-1.25, 1), -1.3);
  EXPECT_DOUBLE_EQ(MemData::RoundToScale(0.125, 2), 0.13);
  // These cases are expected to come back bit for bit unchanged. They are a zero scale, a value
  // already at its scale, a value too large to hold fractional digits, and zero.
  EXPECT_EQ(MemData::RoundToScale(2.5, 0), 2.5);
  EXPECT_EQ(MemData::RoundToScale(1.5, 1), 1.5);
  const double big = 1125899906842624.5;  // 2^50 + 0.5
  EXPECT_EQ(MemData::RoundToScale(big, 3), big);
  EXPECT_EQ(MemData::RoundToScale(0.0, 2), 0.0);
}

TEST(LineEnds, AddAndRemoveCarriageReturns) {
  char dest[16];
  // The return value is the number of characters written, so "a\nb" becomes 4 characters.
  EXPECT_EQ(MemData::AddCRToString("a\nb", 3, dest, 10), 4);
  EXPECT_STREQ(dest, "a\r\nb");
  // A limit of 2 stops the output after "a\r", so only part of the line end is written.
  EXPECT_EQ(MemData::AddCRToString("a\nb", 3, dest, 2), 2);
  EXPECT_STREQ(dest, "a\r");
  // A line feed that already has a carriage return before it gets no second one, and the copy
  // stops at the first zero character.
  EXPECT_EQ(MemData::AddCRToString("a\r\nb\0c", 6, dest, 10), 4);  // stops at zero
  EXPECT_STREQ(dest, "a\r\nb");
  // Only a carriage return followed by a line feed is removed; a lone "\r" before c is kept.
  EXPECT_EQ(MemData::RemoveCRFromString("a\r\nb\rc", 6, dest, 10), 5);
  EXPECT_STREQ(dest, "a\nb\rc");
  char16_t wdest[16];
  // The wide versions follow the same rules, so the existing "\r\n" at the end is not doubled.
  EXPECT_EQ(MemData::AddCRToUnicode(u"x\ny\r\n", 5, wdest, 10), 6);
  EXPECT_EQ(std::u16string(wdest), u"x\r\ny\r\n");
  EXPECT_EQ(MemData::RemoveCRFromUnicode(u"x\r\ny", 4, wdest, 10), 3);
  EXPECT_EQ(std::u16string(wdest), u"x\ny");
}

// ---------------------------------------------------------------------------
// Field names and object fields

std::vector<std::u16string> NamesAfterInit(std::vector<std::u16string> names) {
  // The fields are built from the names alone, all as dtInt32, and the returned list gives the
  // names after InitFields made them unique.
  TTestData data;
  std::vector<FieldSpec> specs;
  for (auto& n : names) specs.push_back({n, dtInt32});
  data.Build(specs);
  std::vector<std::u16string> out;
  for (int i = 0; i < data.Fields().Count(); ++i) out.push_back(data.F(i)->Name());
  return out;
}

TEST(UniqueFieldNames, CollidingNamesAreNumbered) {
  using V = std::vector<std::u16string>;
  // The first field keeps its name, and each later duplicate gets the next free suffix.
  EXPECT_EQ(NamesAfterInit({u"ID", u"ID", u"ID"}), (V{u"ID", u"ID_1", u"ID_2"}));
  // ID_1 is already taken further on, so the numbering skips to ID_2 and ID_3, and the later ID_1
  // field keeps its name.
  EXPECT_EQ(NamesAfterInit({u"ID", u"ID", u"ID", u"ID_1"}), (V{u"ID", u"ID_2", u"ID_3", u"ID_1"}));
  // Empty names always get a suffix, starting from _0.
  EXPECT_EQ(NamesAfterInit({u"", u""}), (V{u"_0", u"_1"}));
  // Each name has its own counter, so A and B both get _1.
  EXPECT_EQ(NamesAfterInit({u"A", u"B", u"A", u"B"}), (V{u"A", u"B", u"A_1", u"B_1"}));
}

// The case-insensitive collision still uses the shared counter, so "id" becomes id_2. After
// renaming, FindField returns each field by its own name.
TEST(UniqueFieldNames, NamesDifferingInCaseAreTreatedAsFindFieldTreatsThem) {
  TTestData data;
  data.Build({{u"ID", dtInt32}, {u"ID", dtInt32}, {u"id", dtInt32}});
  EXPECT_EQ(data.F(0)->Name(), u"ID");
  EXPECT_EQ(data.F(1)->Name(), u"ID_1");
  EXPECT_EQ(data.F(2)->Name(), u"id_2");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data.FindField(data.F(i)->Name()), data.F(i)) << i;
}

class TTestObjectType : public TObjectType {
 public:
  // The constructor sets the protected members directly, so a type can be built without any
  // catalogue.
  TTestObjectType(const std::u16string& name, uint16_t dataType, int32_t size) {
    FName = name;
    FDataType = dataType;
    FSize = size;
  }
  TAttribute* AddAttribute(const std::u16string& name, uint16_t dataType, TObjectType* type) {
    auto attr = std::make_unique<TAttribute>();
    attr->SetName(name);
    attr->SetDataType(dataType);
    // Every attribute gets a 4-byte size, whatever its data type.
    attr->SetSize(4);
    attr->SetObjectType(type);
    attr->SetOwner(this);
    TAttribute* p = attr.get();
    FAttributes.Add(std::move(attr));
    return p;
  }
};

class TObjectData : public TTestData {
 public:
  TObjectType* Type = nullptr;

 protected:
  // A single 8-byte dtObject root is created first, and CreateObjectFields then adds the
  // attributes of Type as its child fields.
  void CreateFieldDescs() override {
    std::unique_ptr<TFieldDesc> root = CreateFieldDesc();
    root->SetName(u"OBJ");
    root->SetActualName(u"OBJ");
    root->SetDataType(dtObject);
    root->SetSize(8);
    TFieldDesc* parent = root.get();
    Fields().Add(std::move(root));
    CreateObjectFields(Type, parent);
  }
};

TEST(ObjectFields, ArrayElementsAreLimitedAndPathsJoined) {
  // A size of 150 is more than the 100 elements that are expanded when arrays are not sparse.
  auto arrayType = MakeShared<TTestObjectType>(u"ARR", dtArray, 150);
  arrayType->AddAttribute(u"ELEMENT", dtInt32, nullptr);
  auto objType = MakeShared<TTestObjectType>(u"OBJ", dtObject, 1);
  objType->AddAttribute(u"A", dtArray, arrayType.get());
  TObjectData data;
  data.Type = objType.get();
  // Type must be set before InitFields, because CreateFieldDescs reads it.
  data.InitFields();
  // OBJ, A, then A's 100 elements.
  ASSERT_EQ(data.Fields().Count(), 102);
  EXPECT_EQ(data.F(1)->Name(), u"A");
  // Name is the attribute's own name, while ActualName joins the path from the root with dots and
  // brackets.
  EXPECT_EQ(data.F(1)->ActualName(), u"OBJ.A");
  EXPECT_EQ(data.F(2)->Name(), u"[0]");
  EXPECT_EQ(data.F(101)->Name(), u"[99]");
  EXPECT_EQ(data.F(101)->ActualName(), u"OBJ.A[99]");
  EXPECT_EQ(data.F(101)->FieldNo(), 102);
  TFieldDesc* root;
  std::u16string path;
  // F(4) is element [2]. It resolves to the root object and the path below it, "A[2]".
  data.GetChildFieldInfo(data.F(4), root, path);
  EXPECT_EQ(root, data.F(0));
  EXPECT_EQ(path, u"A[2]");
  // Child fields take no slot: the data part is the object slot alone.
  EXPECT_EQ(data.DataSize(), 8);

  TObjectData sparse;
  sparse.Type = objType.get();
  // With sparse arrays, only element [0] is created, which makes 3 fields in all.
  sparse.SetSparseArrays(true);
  sparse.InitFields();
  ASSERT_EQ(sparse.Fields().Count(), 3);
  EXPECT_EQ(sparse.F(2)->Name(), u"[0]");
}

// An object value that answers every attribute from one integer and
// records what is written to it.
class TRecordingObject : public TDBObject {
 public:
  int32_t Value = 42;
  std::vector<std::pair<std::u16string, bool>> Writes;  // path, nil value
  // The object is never null, but GetAttrIsNull below reports only A[2] as holding a value.
  bool GetIsNull() const override { return false; }
  // Every attribute is answered with the address of Value itself, marked as a native buffer.
  void GetAttributeValue(const std::u16string&, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer) override {
    AttrBuf = &Value;
    IsBlank = false;
    NativeBuffer = true;
  }
  void SetAttributeValue(const std::u16string& Name, const void* Source) override {
    // Each write is recorded with its path, and a null source is recorded as a nil.
    Writes.push_back({Name, Source == nullptr});
    if (Source) std::memcpy(&Value, Source, sizeof Value);
  }
  bool GetAttrIsNull(const std::u16string& Name) override { return Name != u"A[2]"; }
};

TEST(ObjectFields, ChildValuesGoThroughTheTopLevelObject) {
  // An array of 3 gives the fields OBJ, A, [0], [1] and [2], so F(4) is A[2].
  auto arrayType = MakeShared<TTestObjectType>(u"ARR", dtArray, 3);
  arrayType->AddAttribute(u"ELEMENT", dtInt32, nullptr);
  auto objType = MakeShared<TTestObjectType>(u"OBJ", dtObject, 1);
  objType->AddAttribute(u"A", dtArray, arrayType.get());
  TObjectData data;
  data.Type = objType.get();
  data.InitFields();
  TFieldDesc* element = data.F(4);  // A[2]
  RecBuf rec(data);
  int32_t dest = 0;
  bool blank = false;
  data.GetField(element, rec, &dest, false, blank);  // no object: null
  EXPECT_TRUE(blank);

  auto obj = MakeShared<TRecordingObject>();
  void* handle = obj->GCHandle();
  // The object's handle is stored in the root slot, which lets child fields reach it.
  std::memcpy(static_cast<uint8_t*>(rec.P) + data.F(0)->Offset(), &handle, sizeof handle);
  EXPECT_FALSE(data.GetNull(element, rec));
  // F(3) is A[1], which GetAttrIsNull reports as null.
  EXPECT_TRUE(data.GetNull(data.F(3), rec));
  data.GetField(element, rec, &dest, false, blank);
  EXPECT_EQ(dest, 42);
  const int32_t seven = 7;
  data.PutField(element, rec, &seven, false);
  data.PutFieldAsVariant(element, rec, Variant(int32_t{8}));
  // After the native write of 7 and the variant write of 8, the object holds 8.
  EXPECT_EQ(obj->Value, 8);
  data.PutField(element, rec, nullptr, false);
  // A written value is not followed by a nil; a null is handed on as one.
  ASSERT_EQ(obj->Writes.size(), 2u);
  EXPECT_EQ(obj->Writes[0], std::make_pair(std::u16string(u"A[2]"), false));
  EXPECT_EQ(obj->Writes[1], std::make_pair(std::u16string(u"A[2]"), true));
}

// ---------------------------------------------------------------------------
// Navigation and bookmarks

TEST(Bookmarks, BaseBehaviour) {
  TTestData data;
  TRecBookmark b5, b7, none;
  b5.Order = 5;
  b7.Order = 7;
  // A null bookmark sorts after any real one, and two null bookmarks compare equal.
  EXPECT_EQ(data.CompareBookmarks(nullptr, &b5), 1);
  EXPECT_EQ(data.CompareBookmarks(&b5, nullptr), -1);
  EXPECT_EQ(data.CompareBookmarks(nullptr, nullptr), 0);
  // Real bookmarks compare by Order.
  EXPECT_EQ(data.CompareBookmarks(&b5, &b7), -1);
  EXPECT_EQ(data.CompareBookmarks(&b7, &b5), 1);
  EXPECT_TRUE(data.BookmarkValid(&b5));
  // A bookmark with its default Order is invalid, and so is a null pointer.
  EXPECT_FALSE(data.BookmarkValid(&none));
  EXPECT_FALSE(data.BookmarkValid(nullptr));
  // The base store has no current record, so GetBookmark sets Order to -1.
  data.GetBookmark(&b5);
  EXPECT_EQ(b5.Order, -1);
  // SetToEnd and SetToBegin each set one edge flag and clear the other.
  data.SetToEnd();
  EXPECT_TRUE(data.Eof());
  EXPECT_FALSE(data.Bof());
  data.SetToBegin();
  EXPECT_TRUE(data.Bof());
  EXPECT_FALSE(data.Eof());
}

TEST(CachedUpdates, SwitchingOffCancelsAndSetsTheVisibleStates) {
  struct TCancelData : TTestData {
    int Cancels = 0;
    // The override only counts calls, so the test can see when CancelUpdates is run.
    void CancelUpdates() override { ++Cancels; }
  } data;
  // Turning cached updates on does not cancel anything.
  data.SetCachedUpdates(true);
  EXPECT_EQ(data.Cancels, 0);
  // Turning them off cancels pending changes exactly once.
  data.SetCachedUpdates(false);
  EXPECT_EQ(data.Cancels, 1);
  // After that, unmodified and appended items are visible and deleted ones are not.
  const TItemTypes types = data.FilterItemTypes();
  EXPECT_TRUE(types.Contains(isUnmodified));
  EXPECT_TRUE(types.Contains(isAppended));
  EXPECT_FALSE(types.Contains(isDeleted));
}

}  // namespace
}  // namespace dbx
