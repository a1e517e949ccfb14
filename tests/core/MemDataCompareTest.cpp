// The record store's value comparison: the typed rule per data-type code,
// the text comparers, the variant rule and the null order of CompareFields.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/MemDataStore.h"
#include "tests/core/MemDataStoreFixture.h"

namespace dbx {
namespace {

using test::RecBuf;
using test::TTestData;
using Bytes = std::vector<uint8_t>;

// Copies the object's bytes as they lie in memory, so Raw(int32_t{5}) is a 4-byte image of 5.
template <class T>
Bytes Raw(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Zero-terminated 8-bit text: Text("AB") is 'A', 'B', 0, and Text("") is one zero byte.
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// The buffer is zeroed for size()+1 code units and only size() of them are copied, so u"ab" yields
// 6 bytes ending in a zero unit.
Bytes WideText(const std::u16string& s) {
  Bytes b((s.size() + 1) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

// A 2-byte length count, then the data: VarBytes({1, 2}) is 4 bytes, and empty data skips the copy
// and leaves only a zero count.
Bytes VarBytes(Bytes data) {
  Bytes b(data.size() + 2);
  const auto n = static_cast<uint16_t>(data.size());
  std::memcpy(b.data(), &n, 2);
  if (n) std::memcpy(b.data() + 2, data.data(), n);
  return b;
}

// Going by the cases, kKey lets a value match a field that starts with it, and kContains lets it
// match a field that holds it anywhere.
const TCompareOptions kNone{};
const TCompareOptions kKey{coPartialKey};
const TCompareOptions kContains{coPartialCompare};

// One comparison: a typed value on the left, a typed field with its length on the right, and the
// sign expected.
struct Case {
  const char* Name;
  uint16_t ValueType;
  Bytes Value;
  uint16_t FieldType;
  Bytes Field;
  int32_t FieldLength;
  TCompareOptions Options;
  int32_t Expected;
};

// The value goes first and the field second, so Expected is the sign of value against field; the
// two flags stay false in every case.
int32_t Compare(TData& data, const Case& c) {
  return data.InternalCompareFieldValue(c.Value.data(), c.ValueType, c.Field.data(), c.FieldType, c.FieldLength,
                                        false, false, c.Options);
}

// One millisecond as a fraction of a day: half of it added to a date still compares equal, two of
// them do not.
double kMs = 1.0 / 86400000.0;

TEST(ValueComparison, TypedRulePerDataTypeCode) {
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // The offset case below expects these two equal, so both are compared as the same UTC instant.
  const TSQLTimeStampOffset tenPlus2{2024, 1, 2, 10, 0, 0, 0, 2, 0};
  const TSQLTimeStampOffset eightUtc{2024, 1, 2, 8, 0, 0, 0, 0, 0};
  // Worked readings: 2^63 as uint64 sorts above an int64 -1; the int64 field 0x100000007 is read
  // at its own width, so it sorts above 7; any two non-zero booleans are equal; an empty 8-bit key
  // sorts below the field while an empty UTF-16 key matches it; 'a' sorts below 'B' by collation
  // but above it by code unit (0x61 > 0x42); and with kKey, "1844" matches the largest uint64,
  // printed unsigned.
  const Case cases[] = {
      {"int32 below", dtInt32, Raw(int32_t{5}), dtInt32, Raw(int32_t{10}), 4, kNone, -1},
      {"int8 signed", dtInt8, Raw(int16_t{-1}), dtInt8, Raw(int16_t{1}), 1, kNone, -1},
      {"uint64 above the signed range", dtUInt64, Raw(top), dtUInt64, Raw(uint64_t{1}), 8, kNone, 1},
      {"uint64 against int64 -1", dtUInt64, Raw(uint64_t{1} << 63), dtInt64, Raw(int64_t{-1}), 8, kNone, 1},
      {"field read with its own width", dtInt16, Raw(int64_t{7}), dtInt64, Raw(int64_t{0x100000007}), 8, kNone,
       -1},
      {"single", dtSingle, Raw(1.5f), dtSingle, Raw(2.5f), 4, kNone, -1},
      {"double equal", dtFloat, Raw(1.0), dtFloat, Raw(1.0), 8, kNone, 0},
      {"double against a date within a millisecond", dtFloat, Raw(1.0 + 0.5 * kMs), dtDateTime, Raw(1.0), 8, kNone,
       0},
      {"currency", dtCurrency, Raw(int64_t{10000}), dtCurrency, Raw(int64_t{20000}), 8, kNone, -1},
      {"bcd", dtBCD, Raw(Bcd::StrToBcd(u"-0.5")), dtBCD, Raw(Bcd::StrToBcd(u"-0.25")), 34, kNone, -1},
      {"date-time 0.5 ms apart", dtDateTime, Raw(100.0 + 0.5 * kMs), dtDateTime, Raw(100.0), 8, kNone, 0},
      {"date-time 2 ms apart", dtDateTime, Raw(100.0 + 2 * kMs), dtDateTime, Raw(100.0), 8, kNone, 1},
      {"timestamp offset as UTC", dtSQLTimeStampOffset, Raw(tenPlus2), dtSQLTimeStampOffset, Raw(eightUtc), 20,
       kNone, 0},
      {"boolean true above false", dtBoolean, Raw(uint16_t{5}), dtBoolean, Raw(uint16_t{0}), 2, kNone, 1},
      {"boolean both non-zero", dtBoolean, Raw(uint16_t{5}), dtBoolean, Raw(uint16_t{1}), 2, kNone, 0},
      {"bytes", dtBytes, Bytes{1, 2}, dtBytes, Bytes{1, 3}, 2, kNone, -1},
      {"var bytes shorter", dtVarBytes, VarBytes({1, 2}), dtVarBytes, VarBytes({1, 2, 3}), 3, kNone, -1},
      {"var bytes contained", dtVarBytes, VarBytes({2, 3}), dtVarBytes, VarBytes({1, 2, 3}), 3, kContains, 0},
      {"var bytes exactly contained", dtVarBytes, VarBytes({1, 2}), dtVarBytes, VarBytes({1, 2}), 2, kContains, 0},
      {"var bytes not a prefix", dtVarBytes, VarBytes({2}), dtVarBytes, VarBytes({1, 2}), 2, kKey, 1},
      // The field's slot holds a third byte beyond its length: a key longer
      // than the field never matches, whatever follows the field's bytes.
      {"var bytes key longer than the field", dtVarBytes, VarBytes({1, 2, 3}), dtVarBytes, Bytes{2, 0, 1, 2, 3}, 3,
       kKey, 1},
      {"var bytes key as long as the field", dtVarBytes, VarBytes({1, 2}), dtVarBytes, Bytes{2, 0, 1, 2, 3}, 3,
       kKey, 0},
      {"var bytes against fixed bytes", dtVarBytes, VarBytes({1, 2}), dtBytes, Bytes{1, 2}, 2, kNone, 0},
      {"text prefix", dtString, Text("AB"), dtString, Text("ABC"), 3, kKey, 0},
      {"text longer than field", dtString, Text("AB"), dtString, Text("A"), 3, kKey, 1},
      {"empty 8-bit key", dtString, Text(""), dtString, Text("ABC"), 3, kKey, -1},
      {"empty UTF-16 key", dtWideString, WideText(u""), dtWideString, WideText(u"ABC"), 3, kKey, 0},
      {"contained, any case", dtString, Text("bc"), dtString, Text("ABCD"), 4,
       TCompareOptions{coPartialCompare, coCaseInsensitive}, 0},
      {"collation", dtWideString, WideText(u"a"), dtString, Text("B"), 1, kNone, -1},
      {"ordinal", dtWideString, WideText(u"a"), dtString, Text("B"), 1, TCompareOptions{coOrdinalCompare}, 1},
      {"text against an integer", dtString, Text("5"), dtInt32, Raw(int32_t{10}), 4, kNone, 1},
      {"uint64 prints unsigned", dtString, Text("1844"), dtUInt64, Raw(top), 8, kKey, 0},
  };
  TTestData data;
  // The streamed Name tells which row failed, and the other rows still run.
  for (const Case& c : cases) EXPECT_EQ(Compare(data, c), c.Expected) << c.Name;
}

TEST(ValueComparison, IncomparableTypesRaiseInsteadOfAnsweringEqual) {
  TTestData data;
  // Pairs with no shared rule must raise EConvertError rather than answer 0; an integer against a
  // double raises here, though integers of different widths compare.
  const Case cases[] = {
      {"var bytes against an integer", dtVarBytes, VarBytes({1}), dtInt32, Raw(int32_t{1}), 4, kNone, 0},
      {"integer against a double", dtInt32, Raw(int32_t{1}), dtFloat, Raw(1.0), 8, kNone, 0},
      {"wide text against a guid", dtWideString, WideText(u"{"), dtGuid, Text("{"), 38, kNone, 0},
  };
  for (const Case& c : cases) EXPECT_THROW(Compare(data, c), EConvertError) << c.Name;
  // dtExtended fails with an assertion instead of a conversion error.
  const Case unknown{"extended", dtExtended, Bytes(16), dtExtended, Bytes(16), 16, kNone, 0};
  EXPECT_THROW(Compare(data, unknown), EAssertionFailed);
}

TEST(ValueComparison, TrimmedTextAndForcedCaseInsensitivity) {
  TTestData data;
  // Trailing blanks are dropped first, so "ab  " and "ab   " compare equal.
  data.SetTrimVarChar(true);
  const Case trimmed{"", dtString, Text("ab  "), dtString, Text("ab   "), 5, kNone, 0};
  EXPECT_EQ(Compare(data, trimmed), 0);
  // A guid field ignores case even with no case option set.
  const Case guid{"", dtString, Text("{abc}"), dtGuid, Text("{ABC}"), 38, kNone, 0};
  EXPECT_EQ(Compare(data, guid), 0);
}

TEST(ValueComparison, MoneyAndDecimalTextsCompareInAnyCase) {
  // A decimal separator that is a letter shows the forced case rule:
  // currency and decimal fields match a text in either case, a float field
  // only in its own.
  const Bytes decimal = Raw(Bcd::StrToBcd(u"1.5", TFormatSettings::Invariant()));
  // The decimal was made before this override, with invariant settings, so its 1.5 does not depend
  // on the letter separator.
  TFormatSettings fs = FormatSettings::Current();
  fs.DecimalSeparator = u'd';
  FormatSettings::ScopedOverride letter(fs);
  TTestData data;
  // 15000 scaled matches 1.5; "1D5" equals the currency and decimal fields through forced case
  // folding, while the float field answers 1 until the text uses the same lower-case 'd'.
  const Case cases[] = {
      {"currency", dtString, Text("1D5"), dtCurrency, Raw(Currency::FromScaled(15000)), 8, kNone, 0},
      {"currency, wide", dtWideString, WideText(u"1D5"), dtCurrency, Raw(Currency::FromScaled(15000)), 8, kNone,
       0},
      {"decimal", dtString, Text("1D5"), dtBCD, decimal, 34, kNone, 0},
      {"float", dtString, Text("1D5"), dtFloat, Raw(1.5), 8, kNone, 1},
      {"float, same case", dtString, Text("1d5"), dtFloat, Raw(1.5), 8, kNone, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Compare(data, c), c.Expected) << c.Name;
}

TEST(ValueComparison, CompareFieldsOrdersNulls) {
  TTestData data;
  data.Build({{u"I", dtInt32}});
  // Both buffers start with the field null; only b gets a value below.
  RecBuf a(data), b(data);
  const int32_t one = 1;
  data.PutField(data.F(0), b, &one, false);
  // Null sorts below a value: -1 here, 1 when swapped or with coInvertNullOrder; two nulls are
  // equal, and once a holds 2 the values decide.
  EXPECT_EQ(data.CompareFields(a, b, data.F(0), kNone, false), -1);
  EXPECT_EQ(data.CompareFields(a, b, data.F(0), TCompareOptions{coInvertNullOrder}, false), 1);
  EXPECT_EQ(data.CompareFields(b, a, data.F(0), kNone, false), 1);
  EXPECT_EQ(data.CompareFields(a, a, data.F(0), kNone, true), 0);
  const int32_t two = 2;
  data.PutField(data.F(0), a, &two, false);
  EXPECT_EQ(data.CompareFields(a, b, data.F(0), kNone, true), 1);
}

TEST(ValueComparison, VariantRule) {
  TTestData data;
  const Variant low = Variant::ByteArray(Bytes{1, 2}), high = Variant::ByteArray(Bytes{1, 3});
  // Byte arrays of equal length compare value first, like every other rule.
  EXPECT_EQ(data.CompareVariants(low, high, kNone), -1);
  EXPECT_EQ(data.CompareVariants(high, low, kNone), 1);
  // Length decides before content: {2} sorts below {1, 2, 3} although its first byte is larger.
  EXPECT_EQ(data.CompareVariants(Variant::ByteArray(Bytes{2}), Variant::ByteArray(Bytes{1, 2, 3}), kNone), -1);
  // Text against a number compares as 8-bit text, with the same sign as "abc" against "5".
  EXPECT_EQ(data.CompareVariants(Variant(u"abc"), Variant(int32_t{5}), kNone),
            data.CompareAnsiStrings("abc", "5", kNone));
  // Unlike the field rule, variants compare an integer with a double by value: 2 sorts below 2.5.
  EXPECT_EQ(data.CompareVariants(Variant(int32_t{2}), Variant(2.5), kNone), -1);
  // Neither numeric nor text: by type code (Boolean 11 above Date 7).
  EXPECT_EQ(data.CompareVariants(Variant(true), Variant::FromDate(1.0), kNone), 1);
}

}  // namespace
}  // namespace dbx
