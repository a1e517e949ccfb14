/* Bcd: decimal arithmetic and conversions on the framework's `TBcd` record,
 * and the 64-bit `Currency` type (a count of ten-thousandths).
 *
 * A valid `TBcd` has Precision 1..64, a scale (low 6 bits of
 * SignSpecialPlaces) of at most Precision, and digits 0..9 in its first
 * Precision nibbles, most significant first; its value is those digits
 * with the last `scale` of them behind the decimal point, negative when
 * bit 7 is set. The special bit (6) is ignored. A zero with the sign bit
 * ("negative zero") is zero. Routines never read beyond the record's 34
 * bytes and raise `EConvertError` for an invalid record.
 *
 * Records made here are canonical: Precision is the number of integer
 * digits without leading zeros plus the scale (at least 1), nibbles beyond
 * Precision are zero, and zero is never negative.
 *
 * Rounding, wherever digits must go (a scale above 63, more than 64
 * digits, a product or quotient, a conversion to an integer or currency),
 * is half away from zero. A value whose integer part does not fit the
 * target is an overflow: `EConvertError`, never a wrapped or cut value.
 * Texts use the settings' decimal separator; an exponent is accepted when
 * reading ("1.5E3"), never written. */
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/FormatSettings.h"
#include "core/Inlining.h"
#include "core/SqlTypes.h"

namespace dbx {

// A fixed-point value: `Value` counts ten-thousandths (1.5 is 15000).
struct Currency {
  int64_t Value = 0;
  static constexpr int64_t Scale = 10000;
  static constexpr Currency FromScaled(int64_t scaled) { return Currency{scaled}; }
  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

namespace Bcd {

// Record checks: IsValid answers, Validate raises EConvertError naming the
// fault.
bool IsValid(const TBcd& bcd) noexcept;
void Validate(const TBcd& bcd);

// The most places (digits behind the point) a record holds.
constexpr int kMaxPlaces = 63;

// Queries on a valid record.
int Precision(const TBcd& bcd);    // the record's Precision byte
bool IsNegative(const TBcd& bcd);  // false for zero
bool IsZero(const TBcd& bcd);
// The places the low 6 bits of SignSpecialPlaces give: a valid record's
// digits behind the point. Reads any record, valid or not, and checks
// nothing.
constexpr int Scale(const TBcd& bcd) noexcept { return bcd.SignSpecialPlaces & 0x3F; }

// Text. StrToBcd keeps trailing zeros of the fraction in the scale
// ("1.50" has scale 2); BcdToStr writes every digit of the scale and one
// "0" before the separator for values below 1 ("-0.05").
bool TryStrToBcd(std::u16string_view s, TBcd& bcd, const TFormatSettings& fs) noexcept;
TBcd StrToBcd(std::u16string_view s, const TFormatSettings& fs);
TBcd StrToBcd(std::u16string_view s);
std::u16string BcdToStr(const TBcd& bcd, const TFormatSettings& fs);
std::u16string BcdToStr(const TBcd& bcd);

// Numbers. Integers convert exactly. A double converts through its
// shortest round-trip text (0.1 gives 0.1); infinities and NaN are errors.
// BcdToDouble is correctly rounded.
//
// IntegerToBcd: the decimal Value x 10^-Scale, exact for every Int64
// (INT64_MIN included) and independent of any format settings; neither
// throws nor allocates. Scale 0 or below gives the integer itself, and 0
// gives the integer 0 (Precision 1, no places) whatever the scale. A scale
// above kMaxPlaces keeps the places a record holds, rounded half away from
// zero (a value that rounds to nothing is a zero of kMaxPlaces places).
TBcd IntegerToBcd(int64_t Value, int Scale = 0) noexcept;
// IntegerToBcd written to the 34 bytes at Dest (of any alignment): the
// general way, two digits at a time.
void StoreIntegerToBcd(void* Dest, int64_t Value, int Scale) noexcept;
// StoreIntegerToBcd for the fetch: its first branch inline, for the values
// a fetch meets most (below 10^16 in magnitude at scales 0 to 16).
inline void StoreIntegerToBcdInline(void* Dest, int64_t Value, int Scale) noexcept;
TBcd UInt64ToBcd(uint64_t value);
TBcd DoubleToBcd(double value);
TBcd SingleToBcd(float value);   // through the float's shortest text
TBcd CurrToBcd(Currency value);  // scale 4
int64_t BcdToInt64(const TBcd& bcd);
uint64_t BcdToUInt64(const TBcd& bcd);
double BcdToDouble(const TBcd& bcd);
Currency BcdToCurr(const TBcd& bcd);

// -1, 0 or 1 by numeric value (1.50 equals 1.5).
int Compare(const TBcd& a, const TBcd& b);

// Arithmetic. Sums and differences are exact when they fit in 64 digits;
// products keep the sum of the scales, quotients as many fraction digits
// as 64 digits leave room for (at most 63), trailing zeros of a quotient
// dropped. Division by zero raises EConvertError.
TBcd Add(const TBcd& a, const TBcd& b);
TBcd Subtract(const TBcd& a, const TBcd& b);
TBcd Multiply(const TBcd& a, const TBcd& b);
TBcd Divide(const TBcd& a, const TBcd& b);
TBcd Negate(const TBcd& a);

// Currency. The text form has no trailing fraction zeros ("1.5", "-3").
// Doubles convert through their shortest text, rounded to 4 decimals.
bool TryStrToCurr(std::u16string_view s, Currency& value, const TFormatSettings& fs) noexcept;
Currency StrToCurr(std::u16string_view s, const TFormatSettings& fs);
std::u16string CurrToStr(Currency value, const TFormatSettings& fs);
std::u16string CurrToStr(Currency value);
Currency DoubleToCurr(double value);
double CurrToDouble(Currency value);  // correctly rounded
Currency Int64ToCurr(int64_t value);
// Rounded to a whole number.
int64_t CurrToInt64(Currency value);

namespace Detail {

// The inline path's bounds: up to 16 digits (one 64-bit word of nibbles)
// at scales 0 to 16.
constexpr unsigned kInlineDigits = 16;
constexpr uint64_t kInlineMax = 9999999999999999u;  // 10^16 - 1
static_assert(kInlineMax + 1 == 10000000000000000u && kInlineDigits * 4 == 64);

// The eight decimal digits of X (below 10^8, leading zeros included)
// packed four bits a digit, the first digit highest: X split into lanes of
// four, then two, then one digit within one 64-bit word (each quotient by
// a multiply that is exact below the lane's bound: x / 100 as (x * 10486) >>
// 20 below 10^4, x / 10 as (x * 103) >> 10 below 100), the lanes then closed
// up.
inline uint32_t PackedDigits8(uint32_t X) noexcept {
  const uint64_t high = X / 10000;
  uint64_t v = high << 32 | (X - high * 10000);
  v += ((v * 10486) >> 20 & 0x0000007F0000007Fu) * (65536 - 100);
  v += ((v * 103) >> 10 & 0x000F000F000F000Fu) * 6;
  v = (v | v >> 8) & 0x0000FFFF0000FFFFu;
  return static_cast<uint32_t>(v | v >> 16);
}

}  // namespace Detail

DBX_HOT void StoreIntegerToBcdInline(void* Dest, int64_t Value, int Scale) noexcept {
  static_assert(sizeof(TBcd) == 34);
  const bool negative = Value < 0;
  // The magnitude in unsigned arithmetic: INT64_MIN has no positive Int64.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // Zero (which wraps below) and scales outside 0..16 take the long way.
  if (magnitude - 1 >= Detail::kInlineMax || static_cast<unsigned>(Scale) > Detail::kInlineDigits) {
    StoreIntegerToBcd(Dest, Value, Scale);
    return;
  }
  // Up to 16 digits in one word: the record's digits fill at most its
  // first eight bytes.
  const uint64_t packed = magnitude < 100000000u
                              ? Detail::PackedDigits8(static_cast<uint32_t>(magnitude))
                              : uint64_t{Detail::PackedDigits8(static_cast<uint32_t>(magnitude / 100000000u))}
                                        << 32 |
                                    Detail::PackedDigits8(static_cast<uint32_t>(magnitude % 100000000u));
  // Its digits (packed is not zero), and the record's: at least Scale.
  const unsigned len = (67u - static_cast<unsigned>(__builtin_clzll(packed))) / 4;
  const unsigned precision = len > static_cast<unsigned>(Scale) ? len : static_cast<unsigned>(Scale);
  // Precision, then sign and scale, then the digits: digit k of the record
  // is nibble k counted from the top of a big-endian word, so the value
  // ends at nibble precision - 1 and the places in front of it stay zero.
  const auto head =
      static_cast<uint16_t>(precision | (static_cast<unsigned>(Scale) | (negative ? 0x80u : 0u)) << 8);
  const uint64_t digits = __builtin_bswap64(packed << (64 - 4 * precision));
  auto* const d = static_cast<uint8_t*>(Dest);
  std::memcpy(d, &head, sizeof head);
  std::memcpy(d + 2, &digits, sizeof digits);
  std::memset(d + 10, 0, sizeof(TBcd) - 10);
}

}  // namespace Bcd
}  // namespace dbx
