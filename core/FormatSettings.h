/* FormatSettings: the number and date formats that text conversions use,
 * and the number <-> text routines built on them.
 *
 * `TFormatSettings` is a plain record (separators, standard date and time
 * formats, AM/PM texts, month and day names, era list). Every conversion
 * that reads or writes text takes one; the overloads without it use
 * `FormatSettings::Current()`.
 *
 * `Current()` is the calling thread's override when a `ScopedOverride` is
 * alive on that thread, otherwise the process default, which is fixed and
 * never read from the machine's locale: "." decimal separator, "," thousand
 * separator, dates as yyyy-mm-dd and times as hh:nn:ss. So results never
 * depend on the environment the library runs in. An override is visible
 * only to the thread that made it; overrides nest.
 *
 * Number texts (all routines below, all locale-independent apart from the
 * settings given):
 *   integers  optional blanks, optional sign, decimal digits, optional
 *             blanks; a value outside the target range is an error
 *   floats    as integers, plus one decimal separator (the settings') and
 *             an exponent (E or e, optional sign, digits); "INF", "-INF"
 *             and "NAN" in any case; a finite text too large for a double
 *             is an error, one too small gives zero
 *   Booleans  "True" or "False" in any case, or a number (non-zero: True)
 * Failures raise `EConvertError` whose message quotes the text. */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbx {

// A point in time: days since 1899-12-30 00:00, the time of day as the
// fraction. Before that day the fraction still counts forward from
// midnight: -1.25 is 1899-12-29 06:00.
using TDateTime = double;

struct TFormatEra {
  TDateTime StartDate = 0;
  std::u16string Name;
};

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'-';  // what "/" in a date format writes
  char16_t TimeSeparator = u':';  // what ":" in a time format writes
  char16_t ListSeparator = u',';
  // Date formats also fix the field order for reading dates: the order of
  // y, m and d in ShortDateFormat (a first number of 3 or more digits is
  // always a year, then month and day follow).
  std::u16string ShortDateFormat = u"yyyy/mm/dd";
  std::u16string LongDateFormat = u"dddd, d mmmm yyyy";
  std::u16string ShortTimeFormat = u"hh:nn";
  std::u16string LongTimeFormat = u"hh:nn:ss";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::array<std::u16string, 12> ShortMonthNames;  // January first
  std::array<std::u16string, 12> LongMonthNames;
  std::array<std::u16string, 7> ShortDayNames;  // Sunday first
  std::array<std::u16string, 7> LongDayNames;
  // A two-digit year below this number is 20yy, otherwise 19yy.
  int TwoDigitYearCenturyWindow = 50;
  // Eras in ascending order of start date; empty unless a caller sets one.
  std::vector<TFormatEra> Eras;

  // The process default described above (English names).
  static TFormatSettings Invariant();
};

namespace FormatSettings {

// The settings of the calling thread (see the unit comment). The reference
// stays valid until the innermost override of this thread ends.
const TFormatSettings& Current() noexcept;

// Makes `settings` the calling thread's current settings until destroyed;
// then the previous ones return. Create and destroy on the same thread, in
// nested order.
class ScopedOverride {
 public:
  explicit ScopedOverride(TFormatSettings settings);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  TFormatSettings FSettings;
  const TFormatSettings* FPrevious;
};

// A comma locale for tests and examples: "," decimal separator, "."
// thousand separator, dates dd.mm.yyyy.
TFormatSettings CommaDecimal();

// Integer texts. The Try forms answer false and leave `value` alone.
bool TryStrToInt(std::u16string_view s, int32_t& value) noexcept;
bool TryStrToInt64(std::u16string_view s, int64_t& value) noexcept;
bool TryStrToUInt64(std::u16string_view s, uint64_t& value) noexcept;
int32_t StrToInt(std::u16string_view s);
int64_t StrToInt64(std::u16string_view s);
uint64_t StrToUInt64(std::u16string_view s);
std::u16string IntToStr(int64_t value);
std::u16string UIntToStr(uint64_t value);

// Float texts. Too large is an error for StrToFloat (the Try form answers
// false); too small gives a signed zero.
bool TryStrToFloat(std::u16string_view s, double& value, const TFormatSettings& fs) noexcept;
double StrToFloat(std::u16string_view s, const TFormatSettings& fs);
double StrToFloat(std::u16string_view s);
// The shortest text that reads back as the same double (the single form:
// the same float), with the settings' decimal separator; exponent form
// ("1.5E20", "1E-7") when the decimal exponent is below -5 or above 14.
// Infinities and NaN give "INF", "-INF", "NAN"; negative zero gives "0".
std::u16string FloatToStr(double value, const TFormatSettings& fs);
std::u16string FloatToStr(double value);
std::u16string SingleToStr(float value, const TFormatSettings& fs);

// Boolean texts.
bool TryStrToBool(std::u16string_view s, bool& value, const TFormatSettings& fs) noexcept;
bool StrToBool(std::u16string_view s, const TFormatSettings& fs);
bool StrToBool(std::u16string_view s);
// "True" or "False".
std::u16string BoolToStr(bool value);

// Shared by the decimal and date parsers: the text between leading and
// trailing blanks (space, tab, CR, LF).
std::u16string_view TrimBlanks(std::u16string_view s) noexcept;

}  // namespace FormatSettings
}  // namespace dbx
