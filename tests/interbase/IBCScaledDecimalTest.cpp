/* Tests of the scaled-integer decimals a fetch stores: the inline route
 * the fix-up writes straight into a record slot must give, byte for byte,
 * the record of the general route (two digits at a time) and of the
 * decimal routines reading the value's text, over values of every length
 * and sign at every scale; and the word-wide digit packing behind it must
 * pack every eight-digit number as a digit-by-digit loop does. */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/FormatSettings.h"
#include "interbase/IBCSQLDA.h"

namespace dbx {
namespace {

using namespace IBCClasses;

// X's eight digits (leading zeros included), four bits each, first digit
// highest.
uint32_t DigitByDigit(uint32_t X) {
  uint32_t packed = 0;
  for (int k = 0; k < 8; ++k, X /= 10) packed |= (X % 10) << (4 * k);
  return packed;
}

// Every value below 10^5, every value around each lane's bounds (the four-
// and two-digit splits), and a spread of the rest.
TEST(ScaledDecimals, WordWidePackingPacksEveryLaneAsDigitByDigit) {
  std::vector<uint32_t> values;
  for (uint32_t x = 0; x < 100000; ++x) values.push_back(x);
  for (uint32_t high : {0u, 1u, 99u, 100u, 999u, 1000u, 9899u, 9900u, 9999u})
    for (uint32_t low = 0; low < 10000; ++low) values.push_back(high * 10000 + low);
  for (uint32_t x = 99999999; x > 100000; x -= 7919) values.push_back(x);
  for (const uint32_t x : values) ASSERT_EQ(Detail::PackedDigits8(x), DigitByDigit(x)) << x;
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
TEST(ScaledDecimals, StoredRecordIsTheGeneralRoutesAtEveryLengthAndScale) {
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
      const TBcd general = IntToBcdScaledAnyLength(v, scale);
      // Into a slot at an odd address between guard bytes, over a former
      // value's bytes.
      std::array<uint8_t, 1 + sizeof(TBcd) + 8> buffer;
      buffer.fill(0xA5);
      StoreIntToBcdScaled(buffer.data() + 1, v, scale);
      EXPECT_EQ(buffer[0], 0xA5);
      for (size_t k = 1 + sizeof(TBcd); k < buffer.size(); ++k) EXPECT_EQ(buffer[k], 0xA5) << k;
      EXPECT_EQ(std::memcmp(buffer.data() + 1, &general, sizeof general), 0);
      const TBcd returned = IntToBcdScaled(v, scale);
      EXPECT_EQ(std::memcmp(&returned, &general, sizeof general), 0);
      // The decimal routines from the text, where the record holds every
      // place (zero is the integer 0 at any scale).
      if (scale <= kBcdMaxPlaces) {
        const TBcd fromText = v == 0 ? Bcd::IntegerToBcd(0) : Bcd::StrToBcd(ScaledText(v, scale), dot);
        EXPECT_EQ(std::memcmp(&general, &fromText, sizeof general), 0);
      }
    }
  }
}

}  // namespace
}  // namespace dbx
