/* BcdRecords: decimal records spelt out for the decimal tests, leading
 * zeros and all, as no decimal routine would make them. */
#pragma once

#include <cstdint>
#include <string>

#include "core/SqlRecords.h"

namespace dbx::test {

// A record with Digits packed as they are (leading zeros kept), Scale
// places and the sign bit when Negative.
inline TBcd Packed(const std::string& Digits, int Scale, bool Negative) {
  TBcd bcd{};
  bcd.Precision = static_cast<std::uint8_t>(Digits.size());
  bcd.SignSpecialPlaces = static_cast<std::uint8_t>((Negative ? 0x80 : 0) | Scale);
  for (std::size_t k = 0; k < Digits.size(); ++k) {
    const auto nibble = static_cast<std::uint8_t>(Digits[k] - '0');
    bcd.Fraction[k / 2] |= k % 2 == 0 ? static_cast<std::uint8_t>(nibble << 4) : nibble;
  }
  return bcd;
}

}  // namespace dbx::test
