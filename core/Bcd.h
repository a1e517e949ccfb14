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
#include <string>
#include <string_view>

#include "core/FormatSettings.h"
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

// Queries on a valid record.
int Precision(const TBcd& bcd);    // the record's Precision byte
int Scale(const TBcd& bcd);        // digits behind the point
bool IsNegative(const TBcd& bcd);  // false for zero
bool IsZero(const TBcd& bcd);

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
TBcd IntegerToBcd(int64_t value);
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

}  // namespace Bcd
}  // namespace dbx
