/* Tests of Bcd::IntegerToBcd, the one conversion of a scaled integer to a
 * decimal (a fetch's scaled integers, a column plan's 64-bit integers, a
 * parameter's integers): the inline route a fetch writes straight into a
 * record slot must give, byte for byte, the record of the general route
 * (two digits at a time) and of the decimal routines reading the value's
 * text, over values of every length and sign at every scale, places beyond
 * what a record holds included; and the word-wide digit packing behind it
 * must pack every eight-digit number as a digit-by-digit loop does. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/FormatSettings.h"

namespace dbx {
namespace {

using Bcd::IntegerToBcd;
using Bcd::StoreIntegerToBcd;

// X's eight digits (leading zeros included), four bits each, first digit
// highest.
uint32_t DigitByDigit(uint32_t X) {
  uint32_t packed = 0;
  for (int k = 0; k < 8; ++k, X /= 10) packed |= (X % 10) << (4 * k);
  return packed;
}

// Every value below 10^5, every value around each lane's bounds (the four-
// and two-digit splits), and a spread of the rest.
TEST(BcdInteger, WordWidePackingPacksEveryLaneAsDigitByDigit) {
  std::vector<uint32_t> values;
  for (uint32_t x = 0; x < 100000; ++x) values.push_back(x);
  for (uint32_t high : {0u, 1u, 99u, 100u, 999u, 1000u, 9899u, 9900u, 9999u})
    for (uint32_t low = 0; low < 10000; ++low) values.push_back(high * 10000 + low);
  for (uint32_t x = 99999999; x > 100000; x -= 7919) values.push_back(x);
  for (const uint32_t x : values) ASSERT_EQ(Bcd::Detail::PackedDigits8(x), DigitByDigit(x)) << x;
}

// The decimal text of Value with the separator Scale places from the right.
std::u16string ScaledText(int64_t Value, int Scale) {
  const bool negative = Value < 0;
  std::string digits = std::to_string(negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value));
  const int places = std::max(Scale, 0);
  if (static_cast<int>(digits.size()) <= places) digits.insert(0, places - digits.size() + 1, '0');
  if (places > 0) digits.insert(digits.size() - places, 1, '.');
  return std::u16string(negative ? u"-" : u"") + std::u16string(digits.begin(), digits.end());
}

// Faults to avoid: a digit, the precision, the sign or the scale that
// differs from the general route's for some length or scale; a write past
// the record's 34 bytes or short of them (a slot keeps a former value's
// digits); a value at the edge of the inline range (10^16 - 1, 10^16,
// scale 16 and 17) taking the wrong route.
TEST(BcdInteger, StoredRecordIsTheGeneralRoutesAtEveryLengthAndScale) {
  std::vector<int64_t> values = {0,
                                 1,
                                 -1,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::min() + 1,
                                 1234567890123456789,
                                 -987654321098765432};
  for (int64_t p = 10;; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1, p * 5 + 5}) values.insert(values.end(), {v, -v});
    if (p > std::numeric_limits<int64_t>::max() / 10) break;
  }
  uint64_t seed = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 64; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    values.push_back(static_cast<int64_t>(seed >> (seed % 64)));
  }
  std::vector<int> scales = {-3, -1, 30, 62, 63, 64};
  for (int scale = 0; scale <= 21; ++scale) scales.push_back(scale);
  const TFormatSettings dot = TFormatSettings::Invariant();
  for (const int64_t v : values) {
    for (const int scale : scales) {
      SCOPED_TRACE(std::to_string(v) + " scale " + std::to_string(scale));
      TBcd general;
      StoreIntegerToBcd(&general, v, scale);
      // Into a slot at an odd address between guard bytes, over a former
      // value's bytes.
      std::array<uint8_t, 1 + sizeof(TBcd) + 8> buffer;
      buffer.fill(0xA5);
      Bcd::StoreIntegerToBcdInline(buffer.data() + 1, v, scale);
      EXPECT_EQ(buffer[0], 0xA5);
      for (size_t k = 1 + sizeof(TBcd); k < buffer.size(); ++k) EXPECT_EQ(buffer[k], 0xA5) << k;
      EXPECT_EQ(std::memcmp(buffer.data() + 1, &general, sizeof general), 0);
      const TBcd returned = IntegerToBcd(v, scale);
      EXPECT_EQ(std::memcmp(&returned, &general, sizeof general), 0);
      // The decimal routines from the text, where the record holds every
      // place (zero is the integer 0 at any scale).
      if (scale <= Bcd::kMaxPlaces) {
        const TBcd fromText = v == 0 ? Bcd::IntegerToBcd(0) : Bcd::StrToBcd(ScaledText(v, scale), dot);
        EXPECT_EQ(std::memcmp(&general, &fromText, sizeof general), 0);
      }
    }
  }
}

// More places than a record holds: the record keeps 63, rounded half away
// from zero on the first place dropped, as the decimal routines round the
// value's text. Faults to avoid: rounding on a digit other than the first
// one dropped, a carry lost (999 at 65 places), a rounded-away value that
// keeps its sign or a precision other than the text's, a scale far beyond
// the record's (a column's scale is at most 32768) walking every place.
TEST(BcdInteger, PlacesBeyondTheRecordRoundAsTheDecimalRoutinesRoundTheText) {
  std::vector<int64_t> values = {1,
                                 4,
                                 5,
                                 9,
                                 44,
                                 45,
                                 49,
                                 50,
                                 95,
                                 99,
                                 999,
                                 994999,
                                 995000,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::min() + 1};
  for (int64_t p = 10;; p *= 10) {
    for (int64_t v : {p - 1, p, p / 2, p / 2 - 1, 5 * p - 1}) values.push_back(v);
    if (p > std::numeric_limits<int64_t>::max() / 10) break;
  }
  for (size_t i = 0, n = values.size(); i < n; ++i)
    if (values[i] != std::numeric_limits<int64_t>::min()) values.push_back(-values[i]);
  std::vector<int> scales = {100, 1000, 32768};
  for (int scale = Bcd::kMaxPlaces + 1; scale <= Bcd::kMaxPlaces + 22; ++scale) scales.push_back(scale);
  const TFormatSettings dot = TFormatSettings::Invariant();
  for (const int64_t v : values) {
    for (const int scale : scales) {
      SCOPED_TRACE(std::to_string(v) + " scale " + std::to_string(scale));
      const TBcd got = IntegerToBcd(v, scale);
      const TBcd want = Bcd::StrToBcd(ScaledText(v, scale), dot);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    }
  }
  // Rounded away: a zero of every place the record holds, never negative.
  const TBcd none = IntegerToBcd(std::numeric_limits<int64_t>::min(), std::numeric_limits<int>::max());
  EXPECT_EQ(none.Precision, Bcd::kMaxPlaces);
  EXPECT_EQ(none.SignSpecialPlaces, Bcd::kMaxPlaces);
  EXPECT_TRUE(Bcd::IsZero(none));
}

TEST(BcdInteger, ScaledIntegersToBcd) {
  struct Case {
    int64_t Value;
    int Scale;
    const char16_t* Text;  // Bcd::BcdToStr with "."
  } cases[] = {
      {12345, 2, u"123.45"},
      {-5, 3, u"-0.005"},
      {0, 4, u"0"},
      {7, 0, u"7"},
      {7, -2, u"7"},
      {100, 2, u"1.00"},
      {123, 3, u"0.123"},
      {std::numeric_limits<int64_t>::max(), 4, u"922337203685477.5807"},
      {std::numeric_limits<int64_t>::min(), 0, u"-9223372036854775808"},
      {std::numeric_limits<int64_t>::min(), 2, u"-92233720368547758.08"},
      {std::numeric_limits<int64_t>::min(), 19, u"-0.9223372036854775808"},
      {std::numeric_limits<int64_t>::min(), 21, u"-0.009223372036854775808"},
  };
  const TFormatSettings dot = TFormatSettings::Invariant();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Value);
    SCOPED_TRACE(k.Scale);
    const TBcd plain = IntegerToBcd(k.Value, k.Scale);
    EXPECT_TRUE(Bcd::IsValid(plain));
    EXPECT_EQ(Bcd::BcdToStr(plain, dot), k.Text);
    // The same value under a comma-decimal setting (the process separator
    // must not leak into the conversion).
    FormatSettings::ScopedOverride comma(FormatSettings::CommaDecimal());
    const TBcd inComma = IntegerToBcd(k.Value, k.Scale);
    EXPECT_EQ(std::memcmp(&inComma, &plain, sizeof plain), 0);
    EXPECT_EQ(Bcd::Compare(inComma, Bcd::StrToBcd(k.Text, dot)), 0);
  }
  // The record is the canonical one the decimal routines make.
  const TBcd small = IntegerToBcd(-5, 3);
  EXPECT_EQ(small.Precision, 3);
  EXPECT_EQ(small.SignSpecialPlaces, 0x80 | 3);
  // More places than a record holds are rounded away.
  EXPECT_EQ(Bcd::BcdToStr(IntegerToBcd(5, 64), dot), u"0." + std::u16string(62, u'0') + u"1");
}

// Every fetched scaled integer becomes a decimal: the record is, byte for
// byte, the one the decimal routines make from the value's text, for values
// of every length (each power of ten and its neighbours, both signs) at
// every scale a column can have; zero is the integer 0 at any scale.
TEST(BcdInteger, ScaledIntegersGiveTheCanonicalRecord) {
  const TFormatSettings dot = TFormatSettings::Invariant();
  std::vector<int64_t> values = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (int64_t p = 1;; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1, p * 7 + 3}) values.insert(values.end(), {v, -v});
    if (p > std::numeric_limits<int64_t>::max() / 10) break;
  }
  // Every digit at every place: the leading digits of two sequences, and
  // values of random length.
  for (uint64_t digits : {uint64_t{1234567890123456789u}, uint64_t{9876543210987654321u}})
    for (; digits != 0; digits /= 10) values.insert(values.end(), {int64_t(digits), -int64_t(digits)});
  uint64_t seed = 88172645463325252u;
  for (int i = 0; i < 200; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    values.push_back(static_cast<int64_t>(seed >> (seed % 64)));
  }
  std::vector<int> scales = {30, 62, 63};
  for (int scale = -1; scale <= 21; ++scale) scales.push_back(scale);
  for (const int64_t v : values) {
    for (const int scale : scales) {
      if (v == 0) {
        const TBcd zero = IntegerToBcd(0, scale), integer = Bcd::IntegerToBcd(0);
        EXPECT_EQ(std::memcmp(&zero, &integer, sizeof zero), 0);
        continue;
      }
      // The text: the digits with the separator Scale places from the right.
      const bool negative = v < 0;
      std::string digits = std::to_string(negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
      const int places = std::max(scale, 0);
      if (static_cast<int>(digits.size()) <= places) digits.insert(0, places - digits.size() + 1, '0');
      if (places > 0) digits.insert(digits.size() - places, 1, '.');
      const std::u16string text =
          std::u16string(negative ? u"-" : u"") + std::u16string(digits.begin(), digits.end());
      SCOPED_TRACE(std::string(digits) + " scale " + std::to_string(scale));
      const TBcd got = IntegerToBcd(v, scale);
      const TBcd want = Bcd::StrToBcd(text, dot);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    }
  }
}

}  // namespace
}  // namespace dbx
