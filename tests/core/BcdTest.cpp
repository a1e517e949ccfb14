// TBcd: text, number and currency conversions at their limits, record
// validation, comparison and arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "core/Bcd.h"
#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

const std::u16string k64Nines(64, u'9');

// Formats with the process's current settings, so under the ScopedOverride below this writes a
// comma as the separator.
std::u16string Text(const TBcd& b) { return Bcd::BcdToStr(b); }

TEST(Bcd, TextRoundTripsAndCanonicalRecords) {
  struct Case {
    std::u16string in;
    std::u16string out;
    int precision;
    // Compared against the low six bits of SignSpecialPlaces, which hold the number of places;
    // 0x80 is the sign bit, as NegativeZeroRecordIsZero sets it.
    int scale;
  } cases[] = {
      {u"123.45", u"123.45", 5, 2},
      {u"-0.05", u"-0.05", 2, 2},
      {u"0", u"0", 1, 0},
      {u"1.50", u"1.50", 3, 2},
      {u" +007 ", u"7", 1, 0},
      {u".5", u"0.5", 1, 1},
      {u"-0.00", u"0.00", 2, 2},  // negative zero reads as zero
      {u"1.5E3", u"1500", 4, 0},
      {u"25e-3", u"0.025", 3, 3},
      {k64Nines, k64Nines, 64, 0},
      {u"-" + k64Nines.substr(0, 1) + u"." + k64Nines.substr(1),
       u"-" + k64Nines.substr(0, 1) + u"." + k64Nines.substr(1), 64, 63},
      // more than 64 digits: the fraction is rounded half away from zero
      {u"1." + std::u16string(62, u'0') + u"45", u"1." + std::u16string(62, u'0') + u"5", 64, 63},
      {u"0." + std::u16string(70, u'4'), u"0." + std::u16string(63, u'4'), 63, 63},
      {u"1e-400", u"0." + std::u16string(63, u'0'), 63, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.in));
    const TBcd b = Bcd::StrToBcd(c.in);
    EXPECT_EQ(Text(b), c.out);
    EXPECT_EQ(b.Precision, c.precision);
    // Masking with 0x3F drops the sign bit, so "-0.05" still checks 2 places.
    EXPECT_EQ(b.SignSpecialPlaces & 0x3F, c.scale);
    EXPECT_TRUE(Bcd::IsValid(b));
  }
  // Each of these must fail both ways: StrToBcd throws EConvertError and TryStrToBcd returns
  // false. A comma is rejected because the invariant settings use a dot, and the exponent needs
  // digits on both sides.
  for (const char16_t* bad : {u"", u"-", u"1.2.3", u"1,5", u"12a", u"1e", u"e5", u"0x10"}) {
    EXPECT_THROW(Bcd::StrToBcd(bad), EConvertError) << ToUtf8(bad);
    TBcd b;
    EXPECT_FALSE(Bcd::TryStrToBcd(bad, b, TFormatSettings::Invariant()));
  }
  // 64 integer digits is the most a record holds, so a 1 in front of k64Nines overflows instead of
  // rounding. "1e64" overflows for the same reason.
  EXPECT_THROW(Bcd::StrToBcd(u"1" + k64Nines), EConvertError);  // 65 integer digits
  EXPECT_THROW(Bcd::StrToBcd(u"1e64"), EConvertError);
  EXPECT_THROW(Bcd::StrToBcd(u"1e999999999999"), EConvertError);
}

TEST(Bcd, CommaLocaleReadsAndWritesItsSeparator) {
  const TFormatSettings comma = FormatSettings::CommaDecimal();
  EXPECT_EQ(Bcd::BcdToStr(Bcd::StrToBcd(u"-12,5", comma), comma), u"-12,5");
  EXPECT_THROW(Bcd::StrToBcd(u"12.5", comma), EConvertError);
  // From here until scope ends, StrToBcd and BcdToStr without explicit settings use the comma, so
  // "0,25" reads and writes back unchanged.
  FormatSettings::ScopedOverride scope(comma);
  EXPECT_EQ(Text(Bcd::StrToBcd(u"0,25")), u"0,25");
}

TEST(Bcd, NegativeZeroRecordIsZero) {
  TBcd b = Bcd::IntegerToBcd(0);
  // Builds a zero with the sign bit set by hand; every reader must treat it as plain zero, and
  // Negate must not make it negative.
  b.SignSpecialPlaces |= 0x80;
  EXPECT_TRUE(Bcd::IsZero(b));
  EXPECT_FALSE(Bcd::IsNegative(b));
  EXPECT_EQ(Text(b), u"0");
  EXPECT_EQ(Bcd::Compare(b, Bcd::IntegerToBcd(0)), 0);
  EXPECT_EQ(Text(Bcd::Negate(b)), u"0");
}

TEST(Bcd, ValidationRejectsBrokenRecords) {
  // The record starts all zero, and only the first fraction byte is set; that byte holds the first
  // digit in its high nibble and the second in its low one.
  auto make = [](int precision, int signPlaces, uint8_t firstByte) {
    TBcd b{};
    b.Precision = static_cast<uint8_t>(precision);
    b.SignSpecialPlaces = static_cast<uint8_t>(signPlaces);
    b.Fraction[0] = firstByte;
    return b;
  };
  // In order: no digits; 65 digits, one more than 64; 3 places in a 2-digit value; a second digit
  // of 0xA; a first digit of 0xA.
  const TBcd bad[] = {make(0, 0, 0), make(65, 0, 0), make(2, 3, 0x12), make(2, 0, 0x1A), make(1, 0, 0xA0)};
  for (const TBcd& b : bad) {
    EXPECT_FALSE(Bcd::IsValid(b));
    EXPECT_THROW(Bcd::Validate(b), EConvertError);
    EXPECT_THROW(Bcd::BcdToStr(b), EConvertError);
  }
  // Nibbles beyond the precision are not digits of the value.
  EXPECT_EQ(Text(make(1, 0, 0x1F)), u"1");
  // 0x41 is the special bit 0x40 plus 1 place, so digits 2 and 5 read as 2.5.
  EXPECT_EQ(Text(make(2, 0x41, 0x25)), u"2.5");  // the special bit is ignored
}

// Run under AddressSanitizer: a record at the very end of an allocation is
// read without touching the byte after it.
TEST(Bcd, NeverReadsPastTheRecord) {
  // 60 integer digits and 4 places make 64 digits, which fills every fraction byte up to the
  // record's last byte.
  const TBcd full = Bcd::StrToBcd(u"-" + k64Nines.substr(0, 60) + u"." + k64Nines.substr(0, 4));
  // The block is exactly sizeof(TBcd), so any read one byte beyond the record falls outside the
  // allocation.
  auto block = std::make_unique<uint8_t[]>(sizeof(TBcd));
  std::memcpy(block.get(), &full, sizeof(TBcd));
  const TBcd& b = *reinterpret_cast<const TBcd*>(block.get());
  EXPECT_EQ(Bcd::Compare(b, full), 0);
  EXPECT_EQ(Text(b), Text(full));
}

TEST(Bcd, IntegerAndFloatConversionsAtTheirLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(Text(Bcd::IntegerToBcd(kMin)), u"-9223372036854775808");
  EXPECT_EQ(Bcd::BcdToInt64(Bcd::IntegerToBcd(kMin)), kMin);
  EXPECT_EQ(Bcd::BcdToInt64(Bcd::IntegerToBcd(kMax)), kMax);
  EXPECT_THROW(Bcd::BcdToInt64(Bcd::StrToBcd(u"9223372036854775808")), EConvertError);
  EXPECT_THROW(Bcd::BcdToInt64(Bcd::StrToBcd(u"9223372036854775807.5")), EConvertError);
  EXPECT_EQ(Bcd::BcdToInt64(Bcd::StrToBcd(u"9223372036854775807.4")), kMax);
  EXPECT_EQ(Bcd::BcdToUInt64(Bcd::UInt64ToBcd(std::numeric_limits<uint64_t>::max())),
            std::numeric_limits<uint64_t>::max());
  EXPECT_THROW(Bcd::BcdToUInt64(Bcd::StrToBcd(u"-1")), EConvertError);
  // Fractions round half away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  EXPECT_EQ(Bcd::BcdToInt64(Bcd::StrToBcd(u"2.5")), 3);
  EXPECT_EQ(Bcd::BcdToInt64(Bcd::StrToBcd(u"-2.5")), -3);

  EXPECT_EQ(Text(Bcd::DoubleToBcd(0.1)), u"0.1");
  EXPECT_EQ(Text(Bcd::DoubleToBcd(-1.5e-10)), u"-0.00000000015");
  // 10^63 has 64 integer digits and just fits; 1e308 far exceeds 64 digits.
  EXPECT_EQ(Text(Bcd::DoubleToBcd(1e63)), u"1" + std::u16string(63, u'0'));
  EXPECT_THROW(Bcd::DoubleToBcd(1e308), EConvertError);
  EXPECT_THROW(Bcd::DoubleToBcd(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_EQ(Bcd::BcdToDouble(Bcd::StrToBcd(u"0.1")), 0.1);
  // 64 nines has no exact double, and the nearest one compares equal to 1e64.
  EXPECT_EQ(Bcd::BcdToDouble(Bcd::StrToBcd(k64Nines)), 1e64);
  EXPECT_EQ(Bcd::BcdToDouble(Bcd::StrToBcd(u"-123.456")), -123.456);
}

TEST(Bcd, CurrencyLimitsAndRounding) {
  // Currency counts ten-thousandths, so Currency{-15000} is -1.5; CurrToStr drops trailing zeros.
  const Currency max{std::numeric_limits<int64_t>::max()}, min{std::numeric_limits<int64_t>::min()};
  EXPECT_EQ(Bcd::CurrToStr(max), u"922337203685477.5807");
  EXPECT_EQ(Bcd::CurrToStr(min), u"-922337203685477.5808");
  EXPECT_EQ(Bcd::CurrToStr(Currency{-15000}), u"-1.5");
  EXPECT_EQ(Bcd::CurrToStr(Currency{0}), u"0");
  EXPECT_EQ(Text(Bcd::CurrToBcd(min)), u"-922337203685477.5808");
  EXPECT_EQ(Bcd::BcdToCurr(Bcd::CurrToBcd(min)), min);
  EXPECT_THROW(Bcd::BcdToCurr(Bcd::StrToBcd(u"922337203685477.5808")), EConvertError);
  // 1.00005 is 10000.5 ten-thousandths, rounded half away from zero to 10001; the negative value
  // rounds to -10001.
  EXPECT_EQ(Bcd::BcdToCurr(Bcd::StrToBcd(u"1.00005")), Currency{10001});
  EXPECT_EQ(Bcd::BcdToCurr(Bcd::StrToBcd(u"-1.00005")), Currency{-10001});

  const TFormatSettings& fs = TFormatSettings::Invariant();
  EXPECT_EQ(Bcd::StrToCurr(u"-922337203685477.5808", fs), min);
  EXPECT_THROW(Bcd::StrToCurr(u"922337203685477.5808", fs), EConvertError);
  EXPECT_THROW(Bcd::StrToCurr(u"1.2.3", fs), EConvertError);
  EXPECT_EQ(Bcd::StrToCurr(u"1,25", FormatSettings::CommaDecimal()), Currency{12500});
  EXPECT_EQ(Bcd::DoubleToCurr(0.1), Currency{1000});
  EXPECT_THROW(Bcd::DoubleToCurr(1e15), EConvertError);
  EXPECT_EQ(Bcd::CurrToDouble(max), 922337203685477.5807);
  // The largest whole number of currency is 922337203685477; one more would need more than int64
  // ten-thousandths.
  EXPECT_THROW(Bcd::Int64ToCurr(922337203685478), EConvertError);
  // -25000 is -2.5 and rounds away from zero to -3; 24999 is 2.4999 and rounds down to 2.
  EXPECT_EQ(Bcd::CurrToInt64(Currency{-25000}), -3);
  EXPECT_EQ(Bcd::CurrToInt64(Currency{24999}), 2);
}

TEST(Bcd, CompareByValue) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  } cases[] = {
      {u"1.50", u"1.5", 0},    {u"-0.5", u"0.25", -1}, {u"-2", u"-10", 1},
      {u"0.001", u"0.01", -1}, {u"100", u"99.999", 1}, {u"-0.000", u"0", 0},
  };
  // Each pair is checked in both orders, so Compare must be antisymmetric; equal values of
  // different precision or scale, such as 1.50 and 1.5, compare as 0.
  for (const auto& c : cases) {
    EXPECT_EQ(Bcd::Compare(Bcd::StrToBcd(c.a), Bcd::StrToBcd(c.b)), c.expected) << ToUtf8(c.a);
    EXPECT_EQ(Bcd::Compare(Bcd::StrToBcd(c.b), Bcd::StrToBcd(c.a)), -c.expected) << ToUtf8(c.a);
  }
}

TEST(Bcd, Arithmetic) {
  enum Op { kAdd, kSub, kMul, kDiv };
  struct Case {
    Op op;
    std::u16string a, b, expected;
  } cases[] = {
      {kAdd, u"1.5", u"2.25", u"3.75"},
      {kAdd, u"-1.5", u"1.5", u"0.0"},
      {kAdd, u"0.05", u"-1", u"-0.95"},
      // a carry into the 64th integer digit leaves no room for the fraction
      {kAdd, k64Nines.substr(1) + u".9", u"0.1", u"1" + std::u16string(63, u'0')},
      {kSub, u"1", u"3.5", u"-2.5"},
      {kSub, u"-1", u"-1", u"0"},
      {kMul, u"1.5", u"-0.2", u"-0.30"},
      {kMul, u"99999999999999999999", u"99999999999999999999", u"9999999999999999999800000000000000000001"},
      {kMul, u"0." + std::u16string(40, u'1'), u"0." + std::u16string(40, u'1'),
       u"0.012345679012345679012345679012345679012343209876543209876543210"},
      {kDiv, u"1", u"3", u"0." + std::u16string(63, u'3')},
      {kDiv, u"2", u"3", u"0." + std::u16string(62, u'6') + u"7"},
      {kDiv, u"-7.5", u"2.5", u"-3"},
      {kDiv, u"1", u"8", u"0.125"},
      {kDiv, u"1" + std::u16string(40, u'0'), u"3",
       u"3333333333333333333333333333333333333333.333333333333333333333333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a + u" op " + c.b));
    const TBcd a = Bcd::StrToBcd(c.a), b = Bcd::StrToBcd(c.b);
    TBcd r{};
    switch (c.op) {
      case kAdd: r = Bcd::Add(a, b); break;
      case kSub: r = Bcd::Subtract(a, b); break;
      case kMul: r = Bcd::Multiply(a, b); break;
      case kDiv: r = Bcd::Divide(a, b); break;
    }
    EXPECT_EQ(Text(r), c.expected);
    EXPECT_TRUE(Bcd::IsValid(r));
  }
  // A zero divisor throws even when it carries places.
  EXPECT_THROW(Bcd::Divide(Bcd::IntegerToBcd(1), Bcd::StrToBcd(u"0.00")), EConvertError);
  EXPECT_THROW(Bcd::Add(Bcd::StrToBcd(k64Nines), Bcd::IntegerToBcd(1)), EConvertError);
  EXPECT_THROW(Bcd::Multiply(Bcd::StrToBcd(u"1" + std::u16string(40, u'0')), Bcd::StrToBcd(u"1e30")),
               EConvertError);
  EXPECT_THROW(Bcd::Divide(Bcd::StrToBcd(k64Nines), Bcd::StrToBcd(u"0.1")), EConvertError);
  EXPECT_EQ(Text(Bcd::Negate(Bcd::StrToBcd(u"1.20"))), u"-1.20");
}

}  // namespace
}  // namespace dbx
