// Variant: type codes, conversions with their range and text failures,
// Null/Empty semantics, comparison across types, arrays and references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/TextConv.h"
#include "core/Variant.h"

namespace dbx {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();

// The fields are brace-initialized in the declaration order of TSQLTimeStamp, so the arguments go
// year, month, day, hour, minute, second and then the fraction.
TSQLTimeStamp Stamp(uint16_t y, uint16_t m, uint16_t d, uint16_t h = 0, uint16_t n = 0, uint16_t s = 0,
                    uint32_t ms = 0) {
  return TSQLTimeStamp{y, m, d, h, n, s, ms};
}

// Seconds and fraction are always zero. The offset is given as hours and minutes, and StampAt(...,
// -5, 30) is expected to print as -05:30.
TSQLTimeStampOffset StampAt(uint16_t y, uint16_t m, uint16_t d, uint16_t h, uint16_t n, int16_t tzh, int16_t tzm) {
  return TSQLTimeStampOffset{y, m, d, h, n, 0, 0, tzh, tzm};
}

TEST(Variant, ConstructorsGiveThePlatformTypeCodes) {
  struct Case {
    Variant v;
    TVarType code;
  } cases[] = {
      {Variant(), 0x0000},
      {Variant::Null(), 0x0001},
      {Variant(int16_t{1}), 0x0002},
      {Variant(1), 0x0003},
      {Variant(1.0f), 0x0004},
      {Variant(1.0), 0x0005},
      {Variant(Currency{1}), 0x0006},
      {Variant::FromDate(1), 0x0007},
      {Variant::FromOleStr(u"x"), 0x0008},
      {Variant(true), 0x000B},
      {Variant(int8_t{1}), 0x0010},
      {Variant(uint8_t{1}), 0x0011},
      {Variant(uint16_t{1}), 0x0012},
      {Variant(1u), 0x0013},
      {Variant(int64_t{1}), 0x0014},
      {Variant(uint64_t{1}), 0x0015},
      {Variant("x"), 0x0100},
      {Variant(u"x"), 0x0102},
      {Variant(Bcd::IntegerToBcd(1)), varFMTBcd},
      {Variant(Stamp(2024, 1, 1)), varSQLTimeStamp},
      {Variant(StampAt(2024, 1, 1, 0, 0, 0, 0)), varSQLTimeStampOffset},
      {Variant::ByteArray(nullptr, 0), 0x2011},
  };
  // DebugString names the variant on failure, since the table rows carry no names.
  for (const auto& c : cases) EXPECT_EQ(c.v.VType(), c.code) << c.v.DebugString();
  EXPECT_FALSE(Variant().IsNull());
  EXPECT_FALSE(Variant::Null().IsEmpty());
  // Empty and Null are distinct states, but IsEmptyOrNull is true for both.
  EXPECT_TRUE(Variant::Null().IsEmptyOrNull());
}

// One table for every scalar conversion: AsType goes through the same
// routines as the As... accessors. nullopt means EConvertError.
TEST(Variant, ConversionsBetweenTypes) {
  struct Case {
    Variant from;
    TVarType to;
    // Worked rows: Currency{15000} is 1.5 and rounds to 2. 922337203685477 times 10,000 still fits
    // int64, while ...478 does not. 0.00015 is 1.5 ten-thousandths and rounds to Currency{2}. Date
    // 0 is 1899-12-30, so 45351.5 is 2024-02-29 at noon. -1.25 is the day before, at 06:00,
    // because the fraction counts forward.
    std::optional<Variant> expected;
  } cases[] = {
      // integers: range checks at every width, never a wrap
      {Variant(kInt64Max), varInteger, std::nullopt},
      {Variant(kInt64Min), varInt64, Variant(kInt64Min)},
      {Variant(kUInt64Max), varInt64, std::nullopt},
      {Variant(kUInt64Max), varUInt64, Variant(kUInt64Max)},
      {Variant(-1), varUInt64, std::nullopt},
      {Variant(-1), varLongWord, std::nullopt},
      {Variant(256), varByte, std::nullopt},
      {Variant(255), varByte, Variant(uint8_t{255})},
      {Variant(-129), varShortInt, std::nullopt},
      {Variant(32768), varSmallint, std::nullopt},
      {Variant(65535), varWord, Variant(uint16_t{65535})},
      // floats round half away from zero; too large is an error
      {Variant(2.5), varInteger, Variant(3)},
      {Variant(-2.5), varInteger, Variant(-3)},
      {Variant(1e308), varInt64, std::nullopt},
      {Variant(std::nan("")), varInteger, std::nullopt},
      {Variant(9.2233720368547758e18), varInt64, std::nullopt},
      {Variant(1e308), varSingle, std::nullopt},
      {Variant(1e308), varDouble, Variant(1e308)},
      {Variant(kUInt64Max), varDouble, Variant(1.8446744073709552e19)},
      // Boolean is -1 as a number; numbers are True when not 0
      {Variant(true), varInteger, Variant(-1)},
      {Variant(0.0), varBoolean, Variant(false)},
      {Variant(-3), varBoolean, Variant(true)},
      // currency: scaled by 10,000, limits checked
      {Variant(Currency{15000}), varInteger, Variant(2)},
      {Variant(Currency{kInt64Max}), varDouble, Variant(922337203685477.5807)},
      {Variant(922337203685477), varCurrency, Variant(Currency{9223372036854770000})},
      {Variant(922337203685478), varCurrency, std::nullopt},
      {Variant(0.00015), varCurrency, Variant(Currency{2})},
      {Variant(1e20), varCurrency, std::nullopt},
      // decimals
      {Variant(Bcd::StrToBcd(u"-0.5")), varInteger, Variant(-1)},
      {Variant(Bcd::StrToBcd(u"18446744073709551616")), varUInt64, std::nullopt},
      {Variant(0.1), varFMTBcd, Variant(Bcd::StrToBcd(u"0.1"))},
      {Variant(0.1f), varFMTBcd, Variant(Bcd::StrToBcd(u"0.1"))},
      {Variant(1e308), varFMTBcd, std::nullopt},
      {Variant(Currency{-15000}), varFMTBcd, Variant(Bcd::StrToBcd(u"-1.5000"))},
      // texts
      {Variant(u"123"), varInt64, Variant(int64_t{123})},
      {Variant(u" -9223372036854775808 "), varInt64, Variant(kInt64Min)},
      {Variant(u"9223372036854775808"), varInt64, std::nullopt},
      {Variant(u"5000000000"), varInteger, std::nullopt},
      {Variant(u"1.5"), varInteger, Variant(2)},
      {Variant(u"12abc"), varInteger, std::nullopt},
      {Variant(u""), varInteger, std::nullopt},
      {Variant("2.5E-3"), varDouble, Variant(0.0025)},
      {Variant(u"1e309"), varDouble, std::nullopt},
      {Variant(u"true"), varBoolean, Variant(true)},
      {Variant(u"maybe"), varBoolean, std::nullopt},
      {Variant(u"2024-02-29 12:00:00"), varDate, Variant::FromDate(45351.5)},
      {Variant(u"2023-02-29"), varDate, std::nullopt},
      {Variant(u"0.00005"), varCurrency, Variant(Currency{1})},
      {Variant("caf\xC3\xA9"), varUString, Variant(u"caf\u00e9")},
      {Variant(u"caf\u00e9"), varString, Variant("caf\xC3\xA9")},
      // to text
      {Variant(kInt64Min), varUString, Variant(u"-9223372036854775808")},
      {Variant(kUInt64Max), varUString, Variant(u"18446744073709551615")},
      {Variant(0.1), varUString, Variant(u"0.1")},
      {Variant(1e308), varUString, Variant(u"1E308")},
      {Variant(0.1f), varUString, Variant(u"0.1")},
      {Variant(true), varOleStr, Variant::FromOleStr(u"True")},
      {Variant(Currency{-15000}), varUString, Variant(u"-1.5")},
      {Variant(Bcd::StrToBcd(u"1.50")), varUString, Variant(u"1.50")},
      {Variant::FromDate(0), varUString, Variant(u"1899-12-30")},
      {Variant::FromDate(-1.25), varUString, Variant(u"1899-12-29 06:00:00")},
      {Variant::FromDate(0.5 + 1.0 / 86400000), varUString, Variant(u"1899-12-30 12:00:00.001")},
      {Variant(Stamp(2024, 2, 29, 13, 5, 9, 7)), varUString, Variant(u"2024-02-29 13:05:09.007")},
      {Variant(StampAt(2024, 2, 29, 13, 5, -5, 30)), varUString, Variant(u"2024-02-29 13:05:00 -05:30")},
      // dates and timestamps
      {Variant::FromDate(45351.5), varSQLTimeStamp, Variant(Stamp(2024, 2, 29, 12))},
      {Variant(Stamp(1899, 12, 29, 6)), varDate, Variant::FromDate(-1.25)},
      {Variant(StampAt(2024, 2, 29, 12, 0, 2, 0)), varSQLTimeStamp, Variant(Stamp(2024, 2, 29, 12))},
      {Variant(Stamp(2024, 2, 29, 12)), varSQLTimeStampOffset, Variant(StampAt(2024, 2, 29, 12, 0, 0, 0))},
      {Variant(u"2024-02-29 12:00 +02:00"), varSQLTimeStampOffset, Variant(StampAt(2024, 2, 29, 12, 0, 2, 0))},
      {Variant(Stamp(2024, 1, 1)), varInteger, std::nullopt},
      // Empty converts to zero values, Null to nothing
      {Variant(), varInteger, Variant(0)},
      {Variant(), varUString, Variant(u"")},
      {Variant(), varBoolean, Variant(false)},
      {Variant::Null(), varInteger, std::nullopt},
      {Variant::Null(), varUString, std::nullopt},
      {Variant::Null(), varNull, Variant::Null()},
      // arrays and objects convert to nothing scalar
      {Variant::ByteArray("ab", 2), varString, std::nullopt},
      {Variant::ArrayOf({1, 2}), varInteger, std::nullopt},
  };
  for (const auto& c : cases) {
    // VarTypeName returns UTF-16, so it is converted to join the UTF-8 trace.
    SCOPED_TRACE(c.from.DebugString() + " -> " + ToUtf8(VarTypeName(c.to)));
    if (c.expected) {
      // Variant equality also compares type codes (see the end of CompareOrdersAcrossTypes). Each
      // expected value is therefore built with the exact target type, such as uint8_t for varByte.
      EXPECT_EQ(c.from.AsType(c.to), *c.expected);
    } else {
      EXPECT_THROW(c.from.AsType(c.to), EConvertError);
    }
  }
}

TEST(Variant, ConversionErrorsSayWhatFailed) {
  // The lambda returns the message, or "no error" when nothing is thrown. A missing throw then
  // fails as a text mismatch instead of passing silently.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const EConvertError& e) {
      return ToUtf8(e.Message());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { Variant(kInt64Max).AsInteger(); }),
            "Value 9223372036854775807 is out of the range of Integer");
  EXPECT_EQ(message([] { Variant(u"abc").AsInteger(); }), "'abc' is not a valid integer value");
  EXPECT_EQ(message([] { Variant::Null().AsDouble(); }), "Cannot convert a variant of type Null to Double");
  // Double values are written in the same style as in to-text conversion, so 1e20 appears as
  // "1E20".
  EXPECT_EQ(message([] { Variant(1e20).AsCurrency(); }), "Value 1E20 is out of the range of Currency");
}

TEST(Variant, NullGivesEmptyTextOnlyThroughToStr) {
  // Only ToStr and ToAnsiStr map Null to empty text. The As... accessors throw for Null.
  EXPECT_EQ(Variant::Null().ToStr(), u"");
  EXPECT_EQ(Variant::Null().ToAnsiStr(), "");
  EXPECT_THROW(Variant::Null().AsWideString(), EConvertError);
  EXPECT_EQ(Variant(42).ToStr(), u"42");
}

TEST(Variant, TextConversionsFollowTheInjectedFormatSettings) {
  // The override stays in force until the end of this scope. It covers every conversion in it that
  // is not given explicit settings.
  FormatSettings::ScopedOverride comma(FormatSettings::CommaDecimal());
  EXPECT_EQ(Variant(1.5).AsWideString(), u"1,5");
  EXPECT_EQ(Variant(u"1,5").AsDouble(), 1.5);
  // With a comma as the decimal separator, a dot is no longer accepted.
  EXPECT_THROW(Variant(u"1.5").AsDouble(), EConvertError);
  EXPECT_EQ(Variant(Currency{-12345}).AsWideString(), u"-1,2345");
  // SignSpecialPlaces of 1 means scale 1 with no sign bit, so "2,5" was read with one decimal
  // place.
  EXPECT_EQ(Variant(u"2,5").AsBcd().SignSpecialPlaces, 1);
  EXPECT_EQ(Variant(Stamp(2024, 2, 29, 13, 5, 9, 7)).AsWideString(), u"29.02.2024 13:05:09,007");
  EXPECT_EQ(Variant(u"29.02.2024 13:05").AsSQLTimeStamp().Day, 29);
  // An explicit settings record wins over the override.
  EXPECT_EQ(Variant(1.5).AsWideString(TFormatSettings::Invariant()), u"1.5");
}

TEST(Variant, CompareOrdersAcrossTypes) {
  const double nan = std::nan("");
  struct Case {
    Variant a, b;
    // Rows are ordered Empty, then Null, then every value. Against 2^63 as a double, kInt64Max
    // must still compare as less, which converting it to double would hide by rounding up to 2^63.
    // NaN sorts above all numbers and equals itself. A Boolean against a number compares by truth,
    // so true equals -5.
    int expected;
  } cases[] = {
      {Variant(), Variant::Null(), -1},
      {Variant::Null(), Variant(kInt64Min), -1},
      {Variant(), Variant(), 0},
      {Variant::Null(), Variant::Null(), 0},
      {Variant(kInt64Max), Variant(9.2233720368547758e18), -1},  // 2^63, exactly
      {Variant(kUInt64Max), Variant(-1), 1},
      {Variant(uint8_t{7}), Variant(int64_t{7}), 0},
      {Variant(7), Variant(7.5), -1},
      {Variant(1.5), Variant(Currency{15000}), 0},
      {Variant(0.1), Variant(Bcd::StrToBcd(u"0.1")), 0},
      {Variant(Bcd::StrToBcd(u"1.50")), Variant(Bcd::StrToBcd(u"1.5")), 0},
      {Variant(Bcd::StrToBcd(u"-1")), Variant(Currency{0}), -1},
      {Variant(nan), Variant(1e308), 1},
      {Variant(nan), Variant(nan), 0},
      {Variant(nan), Variant(Currency{1}), 1},
      {Variant(u"10"), Variant(9), 1},     // the text converts to the number
      {Variant(u"5"), Variant(u"10"), 1},  // two texts compare as texts
      {Variant("abc"), Variant(u"abd"), -1},
      {Variant(u"2024-01-02"), Variant::FromDate(45293), 0},
      {Variant(false), Variant(true), -1},
      {Variant(true), Variant(-5), 0},
      {Variant::FromDate(45351.5), Variant(Stamp(2024, 2, 29, 12)), 0},
      {Variant(StampAt(2024, 2, 29, 10, 0, 2, 0)), Variant(StampAt(2024, 2, 29, 8, 0, 0, 0)), 0},
      {Variant(StampAt(2024, 3, 1, 0, 30, 1, 0)), Variant(Stamp(2024, 2, 29, 23, 30)), 0},
      {Variant(StampAt(2024, 2, 29, 8, 0, 0, 1)), Variant(StampAt(2024, 2, 29, 8, 0, 0, 0)), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.DebugString() + " vs " + c.b.DebugString());
    EXPECT_EQ(Variant::Compare(c.a, c.b), c.expected);
    // Swapping the operands must flip the sign, so every row checks antisymmetry too.
    EXPECT_EQ(Variant::Compare(c.b, c.a), -c.expected);
  }
  // A text that is not a number cannot be compared with a number. Byte arrays are not comparable
  // even to an identical copy.
  EXPECT_THROW(Variant::Compare(Variant(u"abc"), Variant(1)), EConvertError);
  EXPECT_THROW(Variant::Compare(Variant::ByteArray("a", 1), Variant::ByteArray("a", 1)), EConvertError);
  EXPECT_TRUE(Variant::Equal(Variant(int16_t{3}), Variant(3.0)));
  // Equal compares values across types, while == also requires the same type code.
  EXPECT_FALSE(Variant(int16_t{3}) == Variant(3));  // identity sees the type code
}

TEST(Variant, RecordsAreValidatedOnTheWayIn) {
  TBcd bad{};
  // Each constructor validates its record. A value-initialized TBcd, 29 February 2023, and an
  // offset of 15 hours are each refused.
  EXPECT_THROW(Variant{bad}, EConvertError);
  EXPECT_THROW(Variant(Stamp(2023, 2, 29)), EConvertError);
  // Offset stamps compare in UTC: 10:00 at +02:00 equals 08:00 at +00:00. A plain stamp compares
  // as if it were at +00:00.
  EXPECT_THROW(Variant(StampAt(2024, 1, 1, 0, 0, 15, 0)), EConvertError);
}

TEST(VariantArray, MultiDimensionalWithLowBoundsOtherThanZero) {
  // Bounds come in low/high pairs per dimension, and dimensions are numbered from 1. That gives 3
  // * 2 = 6 elements.
  Variant a = Variant::ArrayCreate({-1, 1, 5, 6}, varInteger);  // [-1..1, 5..6]
  EXPECT_EQ(a.VType(), varArray | varInteger);
  EXPECT_EQ(a.ArrayDimCount(), 2);
  EXPECT_EQ(a.ArrayLowBound(1), -1);
  EXPECT_EQ(a.ArrayHighBound(1), 1);
  EXPECT_EQ(a.ArrayLowBound(2), 5);
  EXPECT_EQ(a.ArrayHighBound(2), 6);
  EXPECT_EQ(a.ArrayElementCount(), 6u);
  EXPECT_EQ(a.GetElement({0, 6}), Variant(0));  // new elements are zero
  // A written value is converted to the element type, so "7" becomes 7 and 2.5 rounds half away
  // from zero to 3.
  a.PutElement({-1, 5}, Variant(u"7"));         // converted to the element type
  a.PutElement({1, 6}, Variant(2.5));
  EXPECT_EQ(a.GetElement({-1, 5}), Variant(7));
  EXPECT_EQ(a.GetElement({1, 6}), Variant(3));
  EXPECT_EQ(a.GetElement({0, 5}), Variant(0));

  EXPECT_THROW(a.GetElement({2, 5}), EVariantError);
  EXPECT_THROW(a.GetElement({-2, 5}), EVariantError);
  // The number of indices must equal the number of dimensions.
  EXPECT_THROW(a.GetElement({0}), EVariantError);
  EXPECT_THROW(a.ArrayLowBound(3), EVariantError);
  // The conversion fails before the store, so the element keeps its 0.
  EXPECT_THROW(a.PutElement({0, 5}, Variant(kInt64Max)), EConvertError);
  EXPECT_EQ(a.GetElement({0, 5}), Variant(0));        // a failed write changes nothing
  // ElementRef is only allowed on arrays whose element type is varVariant.
  EXPECT_THROW(a.ElementRef({0, 5}), EVariantError);  // not an array of Variant
  EXPECT_THROW(Variant(1).ArrayLowBound(1), EVariantError);
  EXPECT_EQ(Variant(1).ArrayDimCount(), 0);
}

TEST(VariantArray, CreationChecksBoundsAndElementType) {
  // A high bound one below the low bound gives an empty dimension. Any empty dimension makes the
  // whole array empty, but a high bound two below the low bound is refused.
  EXPECT_EQ(Variant::ArrayCreate({0, -1}, varByte).ArrayElementCount(), 0u);
  EXPECT_EQ(Variant::ArrayCreate({3, 2, 0, 9}, varDouble).ArrayElementCount(), 0u);
  EXPECT_THROW(Variant::ArrayCreate({0, -2}, varInteger), EVariantError);
  EXPECT_THROW(Variant::ArrayCreate({0}, varInteger), EVariantError);
  EXPECT_THROW(Variant::ArrayCreate({0, 1}, varNull), EVariantError);
  EXPECT_THROW(Variant::ArrayCreate({0, 1}, varArray | varByte), EVariantError);
  // 65536 * 65536 = 2^32 elements are refused, as is a single dimension spanning the full int32
  // range.
  EXPECT_THROW(Variant::ArrayCreate({0, 65535, 0, 65535}, varByte), EVariantError);
  EXPECT_THROW(
      Variant::ArrayCreate({std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}, varByte),
      EVariantError);
  // New elements start as the element type's zero: a BCD 0, or Empty for varVariant.
  EXPECT_EQ(Variant::ArrayCreate({0, 0}, varFMTBcd).GetElement({0}), Variant(Bcd::IntegerToBcd(0)));
  EXPECT_EQ(Variant::ArrayCreate({0, 0}, varVariant).GetElement({0}), Variant());
}

TEST(VariantArray, CopiesDoNotSeeLaterWrites) {
  Variant a = Variant::ArrayOf({1, u"two", Variant::Null()});
  Variant b = a;
  b.PutElement({0}, Variant(10));
  // The write goes through ElementRef on the copy b, and it must still leave a untouched.
  b.ElementRef({1}) = Variant(20);
  EXPECT_EQ(a.GetElement({0}), Variant(1));
  EXPECT_EQ(a.GetElement({1}), Variant(u"two"));
  EXPECT_EQ(b.GetElement({0}), Variant(10));
  EXPECT_EQ(b.GetElement({1}), Variant(20));
  EXPECT_TRUE(b.GetElement({2}).IsNull());

  Variant bytes = Variant::ByteArray("\x01\x02\x03", 3);
  Variant copy = bytes;
  // MutableBytes writes only into the copy's bytes. The original keeps 1, 2, 3, and the two are
  // then no longer equal.
  copy.MutableBytes()[0] = 9;
  EXPECT_EQ(bytes.AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(copy.AsBytes(), (std::vector<uint8_t>{9, 2, 3}));
  EXPECT_EQ(copy.GetElement({0}), Variant(uint8_t{9}));
  EXPECT_FALSE(bytes == copy);
  // Bytes is only for byte arrays. An array of Variant is refused.
  EXPECT_THROW(Variant::ArrayOf({1}).Bytes(), EVariantError);
}

// A parameter keeps a reference to the caller's array of values and
// writes its elements in place (batch execution).
TEST(VariantReference, ActsOnTheVariantItPointsTo) {
  Variant values = Variant::ArrayOf({1, 2, 3, 4, 5});
  const Variant ref = Variant::RefVariant(&values);
  // The reference carries varByRef | varVariant, and array queries pass through to the referenced
  // array.
  EXPECT_EQ(ref.VType(), varByRef | varVariant);
  EXPECT_TRUE(ref.IsArray());
  EXPECT_EQ(ref.ArrayHighBound(1), 4);
  EXPECT_EQ(ref.GetElement({4}), Variant(5));
  Variant writer = ref;
  // A copy of the reference still points at values, so ElementRef writes into values itself.
  // Because the elements are varVariant, a text can replace a number.
  writer.ElementRef({4}) = Variant(u"five");
  EXPECT_EQ(values.GetElement({4}), Variant(u"five"));

  Variant scalar = 7;
  EXPECT_EQ(Variant::RefVariant(&scalar).AsInteger(), 7);
  EXPECT_EQ(Variant::Compare(Variant::RefVariant(&scalar), Variant(7)), 0);
  EXPECT_THROW(Variant::RefVariant(nullptr), EVariantError);
}

TEST(VariantReference, ObjectsComeBackOnlyAsTheTypeTheyWereStoredAs) {
  struct Base {
    virtual ~Base() = default;
  };
  struct Other {};
  Base object;
  const Variant v = Variant::Object(&object);
  // An object is stored under varByRef alone, and it can only be read back through AsObject with
  // the type it was stored as.
  EXPECT_EQ(v.VType(), varByRef);
  EXPECT_TRUE(v.IsObject());
  EXPECT_EQ(v.AsObject<Base>(), &object);
  EXPECT_EQ(Variant(v).AsObject<Base>(), &object);  // copies share the pointer
  EXPECT_THROW(v.AsObject<Other>(), EConvertError);
  EXPECT_THROW(Variant(1).AsObject<Base>(), EConvertError);
  // A null object pointer is accepted and comes back as nullptr, unlike RefVariant(nullptr).
  EXPECT_EQ(Variant::Object<Base>(nullptr).AsObject<Base>(), nullptr);
  EXPECT_THROW(v.AsInteger(), EConvertError);
}

}  // namespace
}  // namespace dbx
