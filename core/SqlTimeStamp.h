/* SqlTimeStamp: calendar arithmetic on `TDateTime`, the framework's SQL
 * timestamp records (`TSQLTimeStamp`, `TSQLTimeStampOffset`) and the date
 * and time texts of the format settings.
 *
 * Calendar: proleptic Gregorian, years 1..9999 (0001-01-01 is day
 * -693593, 9999-12-31 is day 2958465). A TDateTime is decoded as the day
 * Trunc(value) and the time |Frac(value)| rounded to the millisecond; a
 * time that rounds up to 24:00 moves to 00:00 of the next day.
 *
 * Records: a valid `TSQLTimeStamp` has a year 1..9999, month 1..12, a day
 * within the month, hour < 24, minute < 60, second < 60 and Fractions
 * (milliseconds) < 1000. The all-zero record (the blank timestamp) is
 * valid too and stands for TDateTime 0, 1899-12-30 00:00: it converts,
 * prints and compares as that day. A valid
 * `TSQLTimeStampOffset` adds an offset of at most 14:00 either way:
 * TimeZoneHour in -14..14, |TimeZoneMinute| < 60; the sign of the offset
 * is TimeZoneHour's, or TimeZoneMinute's when the hour is 0 (so +00:30 is
 * (0, 30) and -00:30 is (0, -30)).
 * Anything else raises `EConvertError` naming the bad field.
 *
 * Texts: dates follow ShortDateFormat, times LongTimeFormat, with ".zzz"
 * (the settings' decimal separator and three digits) added when the
 * milliseconds are not zero, so no text conversion here loses a
 * millisecond; an offset is written and read as "+hh:mm" / "-hh:mm" after
 * a blank. Reading accepts a date, a time, or a date, blanks and a time;
 * the date's numbers in the order of ShortDateFormat separated by the
 * DateSeparator (a first number of 3 or more digits starts year, month,
 * day; a two-digit year goes through TwoDigitYearCenturyWindow); the time
 * as h:n[:s[.fraction]] with the TimeSeparator, fraction digits beyond the
 * millisecond cut, and an optional AM/PM (the settings' texts or "AM" and
 * "PM", any case). */
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/FormatSettings.h"
#include "core/Inlining.h"
#include "core/SqlTypes.h"

namespace dbx {
namespace SqlTimeStamp {

constexpr TDateTime kMinDateTime = -693593.0;         // 0001-01-01 00:00
constexpr TDateTime kMaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999
constexpr int64_t kMSecsPerDay = 86400000;

// Value x kMSecsPerDay in whole milliseconds, for the records that hold
// milliseconds: rounded to the server's precision (a tenth of a
// millisecond) first, then the tenths dropped toward zero, never rounded
// up into the next millisecond (23:59:59.9999 stays on its day).
// Rounding half away from zero, as llround does, without a library call
// for the values a day number times a day's tenths can reach.
inline int64_t WholeMSecs(TDateTime Value) noexcept {
  const double tenths = Value * (kMSecsPerDay * 10.0);
  // Below 2^52 the whole part converts exactly and the rest is exact.
  if (!(tenths < 0x1p52 && tenths > -0x1p52)) return std::llround(tenths) / 10;
  auto whole = static_cast<int64_t>(tenths);
  const double rest = tenths - static_cast<double>(whole);
  whole += static_cast<int64_t>(rest >= 0.5) - static_cast<int64_t>(rest <= -0.5);
  return whole / 10;
}

// The calendar's days and the record of a day and a time of day, for the
// inline reads below.
namespace Detail {

constexpr int64_t kMinDay = -693593;  // 0001-01-01 as a TDateTime day
constexpr int64_t kMaxDay = 2958465;  // 9999-12-31

// The civil date of TDateTime day Day, a day of the calendar: counted from
// 0000-03-01 the days are positive and small, so unsigned 32-bit
// arithmetic serves. Centuries, years of the century and days of the year
// come out of multiplications alone: each quotient by 146097, 1461 or
// 153/5 is the high part of a product whose low part keeps the remainder.
DBX_HOT void CivilFromDay(int64_t Day, int& y, int& m, int& d) noexcept {
  const auto days = static_cast<uint32_t>(Day + 693899);  // 1899-12-30 is 693,899 days after 0000-03-01
  const uint32_t n1 = 4 * days + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t ofCentury = n1 % 146097 / 4;
  const uint64_t p2 = uint64_t{2939745} * (4 * ofCentury + 3);
  const auto ofCenturyYear = static_cast<uint32_t>(p2 >> 32);
  const uint32_t ofYear = static_cast<uint32_t>(p2) / 2939745 / 4;  // days since 1 March
  const uint32_t n3 = 2141 * ofYear + 197913;
  const uint32_t month = n3 >> 16;  // 3..14, March first
  const bool january = ofYear >= 306;
  d = static_cast<int>((n3 & 0xFFFF) / 2141 + 1);
  m = static_cast<int>(january ? month - 12 : month);
  y = static_cast<int>(100 * century + ofCenturyYear + january);
}

// The record of day Day of the calendar at Ms milliseconds of the day (0
// to a day).
DBX_HOT TSQLTimeStamp CalendarRecord(int64_t Day, uint32_t Ms) noexcept {
  int year, month, day;
  CivilFromDay(Day, year, month, day);
  TSQLTimeStamp ts;
  ts.Year = static_cast<uint16_t>(year);
  ts.Month = static_cast<uint16_t>(month);
  ts.Day = static_cast<uint16_t>(day);
  const uint32_t seconds = Ms / 1000;
  ts.Fractions = Ms - seconds * 1000;
  const uint32_t minutes = seconds / 60;
  ts.Second = static_cast<uint16_t>(seconds - minutes * 60);
  const uint32_t hours = minutes / 60;
  ts.Minute = static_cast<uint16_t>(minutes - hours * 60);
  ts.Hour = static_cast<uint16_t>(hours);
  return ts;
}

}  // namespace Detail

// Value split at WholeMSecs(Value) whole milliseconds into a day (their
// quotient by a day, toward zero; a TDateTime day) and a time of day (the
// magnitude of the remainder), as the record store splits a date-time:
// true, with Day and Ms, when that day lies in 0001-01-01..9999-12-31;
// false, both untouched, for any other value (NaN and the infinities too).
// Inline for the row getters.
DBX_HOT bool TrySplitDateTime(TDateTime Value, int64_t& Day, uint32_t& Ms) noexcept {
  // The split of -Value is that of Value with the day negated, so the
  // magnitude is split. From 2^52 tenths on no day is of the calendar; NaN
  // fails the test too.
  const double tenths = std::fabs(Value) * (kMSecsPerDay * 10.0);
  if (!(tenths < 0x1p52)) return false;
  // Whole tenths rounded half up, as WholeMSecs rounds: below 2^52 the sum
  // with a half is exact from half a tenth on; below that it may come to
  // one tenth, which the millisecond drops.
  const auto rounded = static_cast<uint64_t>(static_cast<int64_t>(tenths + 0.5));
  constexpr uint64_t kTenthsPerDay = uint64_t{kMSecsPerDay} * 10;
  const uint64_t days = rounded / kTenthsPerDay;
  const int64_t day = Value < 0 ? -static_cast<int64_t>(days) : static_cast<int64_t>(days);
  if (day < Detail::kMinDay || day > Detail::kMaxDay) return false;
  Day = day;
  Ms = static_cast<uint32_t>(rounded - days * kTenthsPerDay) / 10;
  return true;
}

// TrySplitDateTime's day and time as the record DayTimeToSQLTimeStamp
// makes of them, into Ts (untouched where the split answers false).
DBX_HOT bool TrySplitDateTimeToSQLTimeStamp(TDateTime Value, TSQLTimeStamp& Ts) noexcept {
  int64_t day;
  uint32_t msecs;
  if (!TrySplitDateTime(Value, day, msecs)) return false;
  Ts = Detail::CalendarRecord(day, msecs);
  return true;
}

// Calendar.
bool IsLeapYear(int year) noexcept;
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
bool TryEncodeDate(int year, int month, int day, TDateTime& value) noexcept;
TDateTime EncodeDate(int year, int month, int day);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// A date plus a time of day, following the TDateTime sign rule.
TDateTime CombineDateTime(TDateTime date, TDateTime time) noexcept;
// Raises EConvertError for a value outside kMinDateTime..kMaxDateTime
// (after rounding) or NaN.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// 0 is Sunday.
int DayOfWeek(TDateTime value);

// Records.
bool IsBlank(const TSQLTimeStamp& ts) noexcept;
bool IsValid(const TSQLTimeStamp& ts) noexcept;
bool IsValid(const TSQLTimeStampOffset& ts) noexcept;
void Validate(const TSQLTimeStamp& ts);
void Validate(const TSQLTimeStampOffset& ts);
// The signed offset in minutes (east of UTC positive); validates.
int OffsetMinutes(const TSQLTimeStampOffset& ts);
// The first seven fields as a TSQLTimeStamp (wall-clock time, offset dropped).
TSQLTimeStamp WallClock(const TSQLTimeStampOffset& ts) noexcept;
// The same wall-clock time with the offset `offsetMinutes` (-840..840;
// anything else raises EConvertError).
TSQLTimeStampOffset WithOffset(const TSQLTimeStamp& ts, int offsetMinutes);
// Milliseconds since 1899-12-30 00:00 of the wall-clock time, exact.
int64_t ToEpochMSecs(const TSQLTimeStamp& ts);
// The record of day `day` (days from 1899-12-30, counting down before it)
// at `msecs` milliseconds of that day (0 to 86,399,999), exact and without
// a float on the way: the record DateTimeToSQLTimeStamp makes for that day
// and time of day. Raises EConvertError for a day outside
// 0001-01-01..9999-12-31 or a time outside the day.
TSQLTimeStamp DayTimeToSQLTimeStamp(int64_t day, int64_t msecs);
// The same instant in UTC, exact.
int64_t ToUtcEpochMSecs(const TSQLTimeStampOffset& ts);

// Record <-> TDateTime. Offsets are not applied: an offset record converts
// from and to its wall-clock time; DateTimeToSQLTimeStampOffset gives the
// offset `offsetMinutes` (-840..840).
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int offsetMinutes = 0);

// Formats by a pattern: d dd ddd dddd ddddd (short date) dddddd (long date),
// m mm mmm mmmm (months; minutes right after h or hh), n nn, y yy yyyy,
// h hh, s ss, z zzz, t (short time) tt (long time), c (short date, and the
// long time unless midnight), am/pm a/p ampm (12-hour clock), "/" the date
// separator, ":" the time separator, text in single or double quotes.
// Other characters are copied.
std::u16string FormatDateTime(std::u16string_view pattern, TDateTime value, const TFormatSettings& fs);
std::u16string FormatDateTime(std::u16string_view pattern, const TSQLTimeStamp& ts, const TFormatSettings& fs);

// Standard texts. DateTimeToStr omits the time at midnight.
std::u16string DateToStr(TDateTime value, const TFormatSettings& fs);
std::u16string TimeToStr(TDateTime value, const TFormatSettings& fs);
std::u16string DateTimeToStr(TDateTime value, const TFormatSettings& fs);
std::u16string DateTimeToStr(TDateTime value);
bool TryStrToDateTime(std::u16string_view s, TDateTime& value, const TFormatSettings& fs) noexcept;
TDateTime StrToDate(std::u16string_view s, const TFormatSettings& fs);  // date only
TDateTime StrToTime(std::u16string_view s, const TFormatSettings& fs);  // time only
TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs);
TDateTime StrToDateTime(std::u16string_view s);

// Record texts: the short date, a blank and the long time (always), plus
// the milliseconds when not zero; the offset form adds " +hh:mm". Reading
// a timestamp accepts what StrToDateTime accepts; reading an offset
// timestamp also an optional trailing offset (absent: +00:00).
std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts, const TFormatSettings& fs);
std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts);
std::u16string SQLTimeStampOffsetToStr(const TSQLTimeStampOffset& ts, const TFormatSettings& fs);
TSQLTimeStamp StrToSQLTimeStamp(std::u16string_view s, const TFormatSettings& fs);
TSQLTimeStamp StrToSQLTimeStamp(std::u16string_view s);
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::u16string_view s, const TFormatSettings& fs);

// Comparisons (-1, 0, 1): plain records by their fields, offset records
// as UTC instants (10:00 +02:00 equals 08:00 +00:00). Both validate.
int Compare(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
int Compare(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

}  // namespace SqlTimeStamp
}  // namespace dbx
