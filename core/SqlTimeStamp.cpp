/* SqlTimeStamp: calendar, record and text conversions (see SqlTimeStamp.h).
 *
 * Everything goes through one broken-down form, `Fields`; day numbers come
 * from the civil-date algorithm on a proleptic Gregorian calendar, so no
 * routine here consults the C library's time zone or locale. */
#include "core/SqlTimeStamp.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/AsciiText.h"
#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {
namespace SqlTimeStamp {

namespace {

// Adding this to DaysFromCivil's 1970-based count gives a TDateTime day: 1899-12-30 is -25569 from
// 1970, so it becomes 0.
constexpr int64_t kDeltaFrom1970 = 25569;  // 1970-01-01 as a TDateTime day
using Detail::CalendarRecord;
using Detail::kMaxDay;
using Detail::kMinDay;

// The defaults are the TDateTime zero, 1899-12-30 at midnight with DayNumber 0. A blank record and
// every parse start from them.
struct Fields {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int64_t DayNumber = 0;  // TDateTime day
};

// Days since 1970-01-01 of a civil date (any month/day in range).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year starts in March, so January and February count toward the year before and a leap day
  // falls at the end of that year. Example: 2000-03-01 gives era 5, yoe 0 and doy 0, so 5*146097 -
  // 719468 = 11017.
  y -= m <= 2;
  // The era is floored by hand, because integer division truncates toward zero for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::u16string Num(int64_t v) { return Widen(std::to_string(v)); }

[[noreturn]] void RaiseRange(TDateTime value) {
  throw EConvertError(u"Date-time value " + FormatSettings::FloatToStr(value) +
                      u" is outside 0001-01-01..9999-12-31");
}

// The seven fields of a record into f; its day number stays as it is.
void SetFields(Fields& f, const TSQLTimeStamp& ts) noexcept {
  f.Year = ts.Year;
  f.Month = ts.Month;
  f.Day = ts.Day;
  f.Hour = ts.Hour;
  f.Minute = ts.Minute;
  f.Second = ts.Second;
  f.MSec = static_cast<int>(ts.Fractions);
}

// The calendar date of f.DayNumber (a day of the calendar) and the time of
// day of Ms (0 to a day).
void SetDayAndTime(Fields& f, int64_t Ms) { SetFields(f, CalendarRecord(f.DayNumber, static_cast<uint32_t>(Ms))); }

Fields DecodeFields(TDateTime value) {
  // The negated form also rejects NaN, which fails both comparisons. The one-day slack lets values
  // near the limits reach the exact day check below.
  if (!(value >= kMinDateTime - 1 && value <= kMaxDateTime + 1)) RaiseRange(value);
  Fields f;
  f.DayNumber = static_cast<int64_t>(std::trunc(value));
  // The fraction is taken as an absolute value, so -1.25 gives day -1 and 21600000 ms (06:00),
  // matching CombineDateTime.
  int64_t ms = WholeMSecs(std::fabs(value - static_cast<double>(f.DayNumber)));
  // Rounding to whole milliseconds can reach a full day, for example at a fraction of
  // 0.9999999999; that day carries into the day number.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++f.DayNumber;
  }
  // This check comes after the carry, since the carry can move a value one day past kMaxDay.
  if (f.DayNumber < kMinDay || f.DayNumber > kMaxDay) RaiseRange(value);
  SetDayAndTime(f, ms);
  return f;
}

// Example: 06:00 is 21600000 ms, or 0.25 of a day, added to or subtracted from the day by the sign
// of the day.
TDateTime FieldsToDateTime(const Fields& f) {
  const double time = ((f.Hour * 60 + f.Minute) * 60 + f.Second) * 1000.0 + f.MSec;
  return CombineDateTime(static_cast<double>(f.DayNumber), time / kMSecsPerDay);
}

// DaysInMonth gives 0 for a month outside 1..12, so no day passes for it.
bool ValidDate(int y, int m, int d) { return y >= 1 && y <= 9999 && d >= 1 && d <= DaysInMonth(y, m); }

// Returns the first fault found, or null. An all-zero record counts as blank and is not faulty.
const char16_t* TimeStampFault(const TSQLTimeStamp& ts) {
  if (IsBlank(ts)) return nullptr;
  if (ts.Year < 1 || ts.Year > 9999) return u"year outside 1..9999";
  if (ts.Month < 1 || ts.Month > 12) return u"month outside 1..12";
  if (ts.Day < 1 || ts.Day > DaysInMonth(ts.Year, ts.Month)) return u"day outside the month";
  if (ts.Hour > 23) return u"hour above 23";
  if (ts.Minute > 59) return u"minute above 59";
  if (ts.Second > 59) return u"second above 59";
  if (ts.Fractions > 999) return u"milliseconds above 999";
  return nullptr;
}

const char16_t* OffsetFault(const TSQLTimeStampOffset& ts) {
  if (const char16_t* fault = TimeStampFault(WallClock(ts))) return fault;
  // The signs of the offset hour and minute need not agree here; OffsetMinutes resolves the sign.
  if (ts.TimeZoneHour < -14 || ts.TimeZoneHour > 14) return u"offset hour outside -14..14";
  if (ts.TimeZoneMinute < -59 || ts.TimeZoneMinute > 59) return u"offset minute outside -59..59";
  const int hour = ts.TimeZoneHour, minute = ts.TimeZoneMinute;
  // An offset of 14 hours is allowed only with zero minutes, so the range is -14:00..+14:00.
  if (std::abs(hour) == 14 && minute != 0) return u"offset beyond 14:00";
  return nullptr;
}

// Validate throws for a faulty record. A blank record returns the default fields, that is
// TDateTime 0.
Fields FromRecord(const TSQLTimeStamp& ts) {
  Validate(ts);
  Fields f;
  if (IsBlank(ts)) return f;
  SetFields(f, ts);
  f.DayNumber = DaysFromCivil(f.Year, f.Month, f.Day) + kDeltaFrom1970;
  return f;
}

// Fields are narrowed without checks; every caller passes fields that were already decoded or
// parsed.
TSQLTimeStamp ToRecord(const Fields& f) {
  TSQLTimeStamp ts{};
  ts.Year = static_cast<uint16_t>(f.Year);
  ts.Month = static_cast<uint16_t>(f.Month);
  ts.Day = static_cast<uint16_t>(f.Day);
  ts.Hour = static_cast<uint16_t>(f.Hour);
  ts.Minute = static_cast<uint16_t>(f.Minute);
  ts.Second = static_cast<uint16_t>(f.Second);
  ts.Fractions = static_cast<uint32_t>(f.MSec);
  return ts;
}

// ---- formatting -----------------------------------------------------------

using AsciiText::UpperChar;

bool StartsNoCase(std::u16string_view s, size_t at, std::u16string_view what) {
  return AsciiText::StartsWithIgnoreCase(s.substr(at), what);
}

std::u16string Padded(int v, size_t width) {
  std::u16string s = Num(v);
  // Example: Padded(7, 2) gives "07". Longer numbers are never cut: Padded(12345, 4) stays
  // "12345".
  if (s.size() < width) s.insert(0, width - s.size(), u'0');
  return s;
}

// Run walks a pattern and appends to Out. LastLetter lets an "m" after an "h" mean minutes.
// PatternHasZ keeps Seconds from adding milliseconds when the pattern prints them itself. depth
// bounds the recursion through c, t, ddddd and dddddd.
class Formatter {
 public:
  Formatter(const Fields& f, const TFormatSettings& fs, bool msAfterSeconds)
      : F(f), FS(fs), MsAfterSeconds(msAfterSeconds) {}
  void Run(std::u16string_view p, int depth);
  std::u16string Out;

 private:
  void Letter(std::u16string_view p, size_t& i, int depth, bool twelveHour);
  void AmPm(std::u16string_view p, size_t& i);
  void Seconds(int count, bool patternHasZ);
  const Fields& F;
  const TFormatSettings& FS;
  bool MsAfterSeconds;
  char16_t LastLetter = 0;
  bool PatternHasZ = false;
};

// The pattern is scanned first so that an hour placed before its AM/PM marker, as in "hh:nn
// AM/PM", already knows it is a 12-hour clock. Quoted text is skipped, and an unclosed quote ends
// the scan.
bool HasTwelveHour(std::u16string_view p, bool& hasZ) {
  bool twelve = false;
  hasZ = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    if (c == u'"' || c == u'\'') {
      const size_t close = p.find(c, i + 1);
      i = close == std::u16string_view::npos ? p.size() : close;
    } else if (StartsNoCase(p, i, u"AM/PM") || StartsNoCase(p, i, u"A/P") || StartsNoCase(p, i, u"AMPM")) {
      twelve = true;
    } else if (UpperChar(c) == u'Z') {
      hasZ = true;
    }
  }
  return twelve;
}

void Formatter::Run(std::u16string_view p, int depth) {
  // Formats nested deeper than two levels produce nothing. This stops a settings format that
  // refers to itself, for example through "c".
  if (depth > 2) return;
  bool hasZ;
  const bool twelveHour = HasTwelveHour(p, hasZ);
  // A nested Run replaces PatternHasZ with its own pattern's flag, so the outer flag is saved here
  // and restored at the end.
  const bool outerHasZ = PatternHasZ;
  PatternHasZ = hasZ;
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (c == u'"' || c == u'\'') {
      const size_t close = p.find(c, i + 1);
      const size_t end = close == std::u16string_view::npos ? p.size() : close;
      Out.append(p.substr(i + 1, end - i - 1));
      // An unclosed quote copies the rest of the pattern as literal text.
      i = end == p.size() ? end : end + 1;
    } else if (c == u'/') {
      // A zero separator in the settings writes nothing.
      if (FS.DateSeparator) Out += FS.DateSeparator;
      ++i;
    } else if (c == u':') {
      if (FS.TimeSeparator) Out += FS.TimeSeparator;
      ++i;
    } else if (UpperChar(c) >= u'A' && UpperChar(c) <= u'Z') {
      Letter(p, i, depth, twelveHour);
    } else {
      Out += c;
      ++i;
    }
  }
  PatternHasZ = outerHasZ;
}

void Formatter::AmPm(std::u16string_view p, size_t& i) {
  // AM/PM and A/P copy the pattern's own letters, so case follows the pattern: "am/pm" at 13:00
  // gives "pm". AMPM takes the settings strings.
  const bool pm = F.Hour >= 12;
  if (StartsNoCase(p, i, u"AM/PM")) {
    Out.append(p.substr(pm ? i + 3 : i, 2));
    i += 5;
  } else if (StartsNoCase(p, i, u"A/P")) {
    Out += p[pm ? i + 2 : i];
    i += 3;
  } else if (StartsNoCase(p, i, u"AMPM")) {
    Out += pm ? FS.TimePMString : FS.TimeAMString;
    i += 4;
  } else {
    // An "a" that starts no marker is copied as it is.
    Out += p[i++];
  }
}

void Formatter::Seconds(int count, bool patternHasZ) {
  Out += count >= 2 ? Padded(F.Second, 2) : Num(F.Second);
  // Only the ...ToStr functions set MsAfterSeconds. Example: 5 s 70 ms with "ss" and separator "."
  // gives "05.070".
  if (MsAfterSeconds && !patternHasZ && F.MSec != 0) {
    Out += FS.DecimalSeparator;
    Out += Padded(F.MSec, 3);
  }
}

void Formatter::Letter(std::u16string_view p, size_t& i, int depth, bool twelveHour) {
  const char16_t u = UpperChar(p[i]);
  if (u == u'A') {
    AmPm(p, i);
    LastLetter = u;
    return;
  }
  size_t n = 1;
  while (i + n < p.size() && UpperChar(p[i + n]) == u) ++n;
  const int count = static_cast<int>(n);
  const int hour12 = F.Hour % 12 == 0 ? 12 : F.Hour % 12;
  // Day 0 (1899-12-30) gives 6, which makes index 0 Sunday. The +7 brings a negative remainder
  // back into range: day -1 gives 5.
  const int dow = static_cast<int>(((F.DayNumber % 7) + 7 + 6) % 7);
  switch (u) {
    case u'C':
      Run(FS.ShortDateFormat, depth + 1);
      // The time follows the short date only when it is not midnight.
      if (F.Hour || F.Minute || F.Second || F.MSec) {
        Out += u' ';
        Run(FS.LongTimeFormat, depth + 1);
      }
      break;
    case u'D':
      // A run of 1 or 2 gives the day number, 3 the short name, 4 the long name, 5 the short date
      // format and 6 or more the long date format.
      if (count <= 2)
        Out += count == 2 ? Padded(F.Day, 2) : Num(F.Day);
      else if (count == 3)
        Out += FS.ShortDayNames[dow];
      else if (count == 4)
        Out += FS.LongDayNames[dow];
      else
        Run(count == 5 ? FS.ShortDateFormat : FS.LongDateFormat, depth + 1);
      break;
    case u'M':
      // Separators are not letters and leave LastLetter alone, so the "mm" of "hh:mm" is still
      // read as minutes.
      if (LastLetter == u'H')
        Out += count >= 2 ? Padded(F.Minute, 2) : Num(F.Minute);
      else if (count <= 2)
        Out += count == 2 ? Padded(F.Month, 2) : Num(F.Month);
      else
        Out += count == 3 ? FS.ShortMonthNames[F.Month - 1] : FS.LongMonthNames[F.Month - 1];
      break;
    case u'N': Out += count >= 2 ? Padded(F.Minute, 2) : Num(F.Minute); break;
    // Example: 2024 gives "24" for "y" or "yy", and "2024" for three letters or more.
    case u'Y': Out += count <= 2 ? Padded(F.Year % 100, 2) : Padded(F.Year, 4); break;
    case u'H': {
      const int h = twelveHour ? hour12 : F.Hour;
      Out += count >= 2 ? Padded(h, 2) : Num(h);
      break;
    }
    case u'S': Seconds(count, PatternHasZ); break;
    // A single "z" gives the milliseconds unpadded; two or more pad them to three digits.
    case u'Z': Out += count >= 2 ? Padded(F.MSec, 3) : Num(F.MSec); break;
    case u'T': Run(count == 1 ? FS.ShortTimeFormat : FS.LongTimeFormat, depth + 1); break;
    // Letters with no meaning, such as "x", are copied literally.
    default: Out.append(p.substr(i, n));
  }
  LastLetter = u;
  i += n;
}

std::u16string FormatFields(std::u16string_view pattern, const Fields& f, const TFormatSettings& fs,
                            bool msAfterSeconds) {
  Formatter fmt(f, fs, msAfterSeconds);
  fmt.Run(pattern, 0);
  return std::move(fmt.Out);
}

// ---- parsing ----------------------------------------------------------------

bool IsBlankChar(char16_t c) { return c == u' ' || c == u'\t'; }

// Unsigned decimal digits; `digits` counts them.
bool ReadNumber(std::u16string_view s, int& value, int& digits) {
  // At most 9 digits, so the value stays below 1e9, within int. An empty part fails.
  if (s.empty() || s.size() > 9) return false;
  value = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  digits = static_cast<int>(s.size());
  return true;
}

std::vector<std::u16string_view> Split(std::u16string_view s, char16_t sep) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // Empty parts are kept: "1//2" gives "1", "" and "2", and an empty text gives one empty part.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The order of y, m and d in the short date format, as "YMD", "DMY" ...
std::u16string DateOrder(const TFormatSettings& fs) {
  std::u16string order;
  for (char16_t c : fs.ShortDateFormat) {
    const char16_t u = UpperChar(c);
    // Only the first occurrence of each letter counts. A format lacking one of Y, M or D falls
    // back to YMD.
    if ((u == u'Y' || u == u'M' || u == u'D') && order.find(u) == std::u16string::npos) order += u;
  }
  return order.size() == 3 ? order : u"YMD";
}

bool ParseDate(std::u16string_view s, const TFormatSettings& fs, Fields& f) {
  const auto parts = Split(s, fs.DateSeparator);
  if (parts.size() != 3) return false;
  int v[3], len[3];
  for (int k = 0; k < 3; ++k)
    if (!ReadNumber(parts[k], v[k], len[k])) return false;
  // A first part of three or more digits is read as year, month, day whatever the settings say, as
  // in "2024/03/05".
  std::u16string order = len[0] >= 3 ? u"YMD" : DateOrder(fs);
  int y = 0, m = 0, d = 0, yearLen = 0;
  for (int k = 0; k < 3; ++k) {
    if (order[k] == u'Y') {
      y = v[k];
      yearLen = len[k];
    } else if (order[k] == u'M') {
      m = v[k];
    } else {
      d = v[k];
    }
  }
  if (yearLen > 4 || len[0] > 4) return false;
  // One- and two-digit years use the window: with a window of 50, "24" becomes 2024 and "75"
  // becomes 1975.
  if (yearLen <= 2) y += y < fs.TwoDigitYearCenturyWindow ? 2000 : 1900;
  if (!ValidDate(y, m, d)) return false;
  f.Year = y;
  f.Month = m;
  f.Day = d;
  f.DayNumber = DaysFromCivil(y, m, d) + kDeltaFrom1970;
  return true;
}

// Strips a trailing AM/PM marker; answers 0 none, 1 AM, 2 PM.
int TakeAmPm(std::u16string_view& s, const TFormatSettings& fs) {
  // The settings markers are tried before the plain ones; an even index means AM and an odd one
  // PM.
  const std::u16string_view marks[4] = {fs.TimeAMString, fs.TimePMString, u"AM", u"PM"};
  for (int k = 0; k < 4; ++k) {
    const auto& mark = marks[k];
    // A marker must have text before it, so "PM" alone is not stripped.
    if (mark.empty() || s.size() <= mark.size()) continue;
    if (AsciiText::EqualsIgnoreCase(s.substr(s.size() - mark.size()), mark)) {
      s = FormatSettings::TrimBlanks(s.substr(0, s.size() - mark.size()));
      return k % 2 == 0 ? 1 : 2;
    }
  }
  return 0;
}

bool ParseSeconds(std::u16string_view s, const TFormatSettings& fs, Fields& f) {
  size_t sep = s.find(fs.DecimalSeparator);
  // With no decimal separator found, "." is tried; with neither, the whole part is the seconds.
  if (sep == std::u16string_view::npos) sep = s.find(u'.');
  int digits;
  if (!ReadNumber(s.substr(0, sep), f.Second, digits)) return false;
  if (sep == std::u16string_view::npos) return true;
  const std::u16string_view frac = s.substr(sep + 1);
  if (frac.empty()) return false;
  int ms = 0;
  for (size_t k = 0; k < frac.size(); ++k) {
    if (frac[k] < u'0' || frac[k] > u'9') return false;
    // Only three fractional digits are used; the rest are checked but dropped, so ".1239" gives
    // 123 ms.
    if (k < 3) ms = ms * 10 + (frac[k] - u'0');
  }
  // Short fractions are scaled up: ".5" gives 500 ms.
  for (size_t k = frac.size(); k < 3; ++k) ms *= 10;
  f.MSec = ms;
  return true;
}

bool ParseTime(std::u16string_view s, const TFormatSettings& fs, Fields& f) {
  const int ampm = TakeAmPm(s, fs);
  const auto parts = Split(s, fs.TimeSeparator);
  if (parts.size() < 2 || parts.size() > 3) return false;
  int digits;
  if (!ReadNumber(parts[0], f.Hour, digits) || !ReadNumber(parts[1], f.Minute, digits)) return false;
  f.Second = f.MSec = 0;
  if (parts.size() == 3 && !ParseSeconds(parts[2], fs, f)) return false;
  if (ampm) {
    if (f.Hour < 1 || f.Hour > 12) return false;
    // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    f.Hour = f.Hour % 12 + (ampm == 2 ? 12 : 0);
  }
  // ReadNumber never gives a negative, so only the upper bounds are checked.
  return f.Hour < 24 && f.Minute < 60 && f.Second < 60;
}

enum class Part { Date, Time, Any };

bool ParseFields(std::u16string_view s, const TFormatSettings& fs, Part want, Fields& f) {
  s = FormatSettings::TrimBlanks(s);
  if (s.empty()) return false;
  // A failed attempt can leave fields half set, so they are reset before each attempt.
  f = Fields{};
  if (want == Part::Date) return ParseDate(s, fs, f);
  if (want == Part::Time) return ParseTime(s, fs, f);
  // For Any, the text splits at its first blank: a date, then a time.
  size_t blank = 0;
  while (blank < s.size() && !IsBlankChar(s[blank])) ++blank;
  if (blank < s.size()) {
    const std::u16string_view rest = FormatSettings::TrimBlanks(s.substr(blank));
    Fields date;
    if (ParseDate(s.substr(0, blank), fs, date) && ParseTime(rest, fs, f)) {
      f.Year = date.Year;
      f.Month = date.Month;
      f.Day = date.Day;
      f.DayNumber = date.DayNumber;
      return true;
    }
    f = Fields{};
    return ParseTime(s, fs, f);  // "10:00 PM"
  }
  if (ParseDate(s, fs, f)) return true;
  f = Fields{};
  return ParseTime(s, fs, f);
}

Fields ParseOrRaise(std::u16string_view s, const TFormatSettings& fs, Part want) {
  Fields f;
  if (ParseFields(s, fs, want, f)) return f;
  // These entries follow the order of Part, which is what the cast relies on.
  static const char16_t* const kind[] = {u"date", u"time", u"date and time"};
  throw EConvertError(QuoteForMessage(s) + u" is not a valid " + kind[static_cast<int>(want)]);
}

std::u16string OffsetText(int minutes) {
  std::u16string out = minutes < 0 ? u" -" : u" +";
  const int a = std::abs(minutes);
  // Example: -90 minutes gives " -01:30".
  return out + Padded(a / 60, 2) + u":" + Padded(a % 60, 2);
}

// The seven wall-clock fields, from a record with or without an offset to
// the other.
template <class From, class To>
void CopyWallClock(const From& from, To& to) noexcept {
  to.Year = from.Year;
  to.Month = from.Month;
  to.Day = from.Day;
  to.Hour = from.Hour;
  to.Minute = from.Minute;
  to.Second = from.Second;
  to.Fractions = from.Fractions;
}

// "+hh:mm" / "-hh:mm" (":" or the settings' time separator).
bool ParseOffset(std::u16string_view s, const TFormatSettings& fs, int& minutes) {
  if (s.size() < 2 || (s[0] != u'+' && s[0] != u'-')) return false;
  std::u16string_view body = s.substr(1);
  size_t sep = body.find(u':');
  if (sep == std::u16string_view::npos) sep = body.find(fs.TimeSeparator);
  int h = 0, m = 0, digits;
  // Hours up to 99 are read here; the caller checks the ±14:00 range. Example: "+5" gives 300 and
  // "-05:30" gives -330.
  if (!ReadNumber(body.substr(0, sep), h, digits) || h > 99) return false;
  if (sep != std::u16string_view::npos && !ReadNumber(body.substr(sep + 1), m, digits)) return false;
  if (m > 59) return false;
  minutes = (h * 60 + m) * (s[0] == u'-' ? -1 : 1);
  return true;
}

}  // namespace

// 1900 is not a leap year; 2000 is.
bool IsLeapYear(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) noexcept {
  if (!ValidDate(year, month, day)) return false;
  value = static_cast<double>(DaysFromCivil(year, month, day) + kDeltaFrom1970);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v))
    throw EConvertError(u"Invalid date: year " + Num(year) + u", month " + Num(month) + u", day " + Num(day));
  return v;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) noexcept {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  // Example: 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  value = (((hour * 60 + minute) * 60 + second) * 1000.0 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime v;
  if (!TryEncodeTime(hour, minute, second, msec, v))
    throw EConvertError(u"Invalid time: " + Num(hour) + u":" + Num(minute) + u":" + Num(second) + u"." +
                        Num(msec));
  return v;
}

// Before the zero date the time is subtracted: -1 and 0.25 give -1.25, which is 06:00 on
// 1899-12-29.
TDateTime CombineDateTime(TDateTime date, TDateTime time) noexcept { return date < 0 ? date - time : date + time; }

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const Fields f = DecodeFields(value);
  year = f.Year;
  month = f.Month;
  day = f.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  const Fields f = DecodeFields(value);
  hour = f.Hour;
  minute = f.Minute;
  second = f.Second;
  msec = f.MSec;
}

int DayOfWeek(TDateTime value) { return static_cast<int>(((DecodeFields(value).DayNumber % 7) + 7 + 6) % 7); }

bool IsBlank(const TSQLTimeStamp& ts) noexcept {
  // An all-zero record counts as blank; the validators accept it and it converts as the TDateTime
  // zero.
  return ts.Year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 &&
         ts.Fractions == 0;
}

bool IsValid(const TSQLTimeStamp& ts) noexcept { return TimeStampFault(ts) == nullptr; }

bool IsValid(const TSQLTimeStampOffset& ts) noexcept { return OffsetFault(ts) == nullptr; }

void Validate(const TSQLTimeStamp& ts) {
  if (const char16_t* fault = TimeStampFault(ts))
    throw EConvertError(std::u16string(u"Invalid SQL timestamp: ") + fault);
}

void Validate(const TSQLTimeStampOffset& ts) {
  if (const char16_t* fault = OffsetFault(ts))
    throw EConvertError(std::u16string(u"Invalid SQL timestamp with offset: ") + fault);
}

int OffsetMinutes(const TSQLTimeStampOffset& ts) {
  Validate(ts);
  const int hour = ts.TimeZoneHour, minute = std::abs(static_cast<int>(ts.TimeZoneMinute));
  // The sign of the hour governs, and the minute's own sign counts only when the hour is zero: -5
  // with 30 gives -330, and 0 with -30 gives -30.
  if (hour > 0) return hour * 60 + minute;
  if (hour < 0) return hour * 60 - minute;
  return ts.TimeZoneMinute;
}

TSQLTimeStamp WallClock(const TSQLTimeStampOffset& ts) noexcept {
  TSQLTimeStamp out{};
  CopyWallClock(ts, out);
  return out;
}

TSQLTimeStampOffset WithOffset(const TSQLTimeStamp& ts, int offsetMinutes) {
  if (offsetMinutes < -840 || offsetMinutes > 840)
    throw EConvertError(u"Time zone offset of " + Num(offsetMinutes) + u" minutes is outside -14:00..+14:00");
  TSQLTimeStampOffset out{};
  CopyWallClock(ts, out);
  // Division truncates toward zero, so -330 splits into -5 and -30, both carrying the sign.
  out.TimeZoneHour = static_cast<int16_t>(offsetMinutes / 60);
  out.TimeZoneMinute = static_cast<int16_t>(offsetMinutes % 60);
  return out;
}

int64_t ToEpochMSecs(const TSQLTimeStamp& ts) {
  const Fields f = FromRecord(ts);
  // DayNumber is a TDateTime day, so the count runs from 1899-12-30 midnight; a blank record gives
  // 0.
  return f.DayNumber * kMSecsPerDay + ((f.Hour * 60 + f.Minute) * 60 + f.Second) * 1000 + f.MSec;
}

TSQLTimeStamp DayTimeToSQLTimeStamp(int64_t day, int64_t msecs) {
  if (day < kMinDay || day > kMaxDay || msecs < 0 || msecs >= kMSecsPerDay)
    throw EConvertError(u"Day " + Num(day) + u" at " + Num(msecs) +
                        u" ms is outside 0001-01-01..9999-12-31 or its day");
  return CalendarRecord(day, static_cast<uint32_t>(msecs));
}

int64_t ToUtcEpochMSecs(const TSQLTimeStampOffset& ts) {
  // Subtracting the offset gives UTC: 10:00 at +02:00 becomes 08:00.
  return ToEpochMSecs(WallClock(ts)) - int64_t{OffsetMinutes(ts)} * 60000;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // A record of a day of the calendar and a time of day, the setters'
  // usual value, is checked field by field once and converted at once;
  // the blank record and every faulty one take the checked way, which
  // answers or refuses them.
  const bool plainDay = ts.Day - 1u < 28u || (ts.Day > 28 && ts.Day <= DaysInMonth(ts.Year, ts.Month));
  // Unsigned wraparound makes a single compare check each range: Year - 1u < 9999u holds only for
  // 1..9999, and a Day of 0 wraps to a large value and fails.
  if (ts.Year - 1u < 9999u && ts.Month - 1u < 12u && plainDay && ts.Hour < 24 && ts.Minute < 60 &&
      ts.Second < 60 && ts.Fractions < 1000) {
    Fields f;
    f.Hour = ts.Hour;
    f.Minute = ts.Minute;
    f.Second = ts.Second;
    f.MSec = static_cast<int>(ts.Fractions);
    f.DayNumber = DaysFromCivil(ts.Year, ts.Month, ts.Day) + kDeltaFrom1970;
    return FieldsToDateTime(f);
  }
  // FromRecord throws for a faulty record and gives the TDateTime zero for a blank one.
  return FieldsToDateTime(FromRecord(ts));
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) { return ToRecord(DecodeFields(value)); }

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& ts) {
  // The offset is checked but not applied; the result is the wall-clock time.
  Validate(ts);
  return SQLTimeStampToDateTime(WallClock(ts));
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int offsetMinutes) {
  return WithOffset(DateTimeToSQLTimeStamp(value), offsetMinutes);
}

std::u16string FormatDateTime(std::u16string_view pattern, TDateTime value, const TFormatSettings& fs) {
  // Explicit patterns pass false, so no automatic milliseconds appear; the ...ToStr functions pass
  // true.
  return FormatFields(pattern, DecodeFields(value), fs, false);
}

std::u16string FormatDateTime(std::u16string_view pattern, const TSQLTimeStamp& ts, const TFormatSettings& fs) {
  return FormatFields(pattern, FromRecord(ts), fs, false);
}

std::u16string DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatFields(fs.ShortDateFormat, DecodeFields(value), fs, true);
}

std::u16string TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatFields(fs.LongTimeFormat, DecodeFields(value), fs, true);
}

std::u16string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  const Fields f = DecodeFields(value);
  std::u16string out = FormatFields(fs.ShortDateFormat, f, fs, true);
  if (f.Hour || f.Minute || f.Second || f.MSec) out += u' ' + FormatFields(fs.LongTimeFormat, f, fs, true);
  return out;
}

std::u16string DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings::Current()); }

bool TryStrToDateTime(std::u16string_view s, TDateTime& value, const TFormatSettings& fs) noexcept {
  try {
    // Any exception, such as from allocation, becomes false, which keeps the noexcept promise.
    Fields f;
    if (!ParseFields(s, fs, Part::Any, f)) return false;
    value = FieldsToDateTime(f);
    return true;
  } catch (...) {
    return false;
  }
}

TDateTime StrToDate(std::u16string_view s, const TFormatSettings& fs) {
  return FieldsToDateTime(ParseOrRaise(s, fs, Part::Date));
}

TDateTime StrToTime(std::u16string_view s, const TFormatSettings& fs) {
  return FieldsToDateTime(ParseOrRaise(s, fs, Part::Time));
}

TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs) {
  return FieldsToDateTime(ParseOrRaise(s, fs, Part::Any));
}

TDateTime StrToDateTime(std::u16string_view s) { return StrToDateTime(s, FormatSettings::Current()); }

std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts, const TFormatSettings& fs) {
  const Fields f = FromRecord(ts);
  // The time is always written, even at midnight, unlike DateTimeToStr.
  return FormatFields(fs.ShortDateFormat, f, fs, true) + u' ' + FormatFields(fs.LongTimeFormat, f, fs, true);
}

std::u16string SQLTimeStampToStr(const TSQLTimeStamp& ts) {
  return SQLTimeStampToStr(ts, FormatSettings::Current());
}

std::u16string SQLTimeStampOffsetToStr(const TSQLTimeStampOffset& ts, const TFormatSettings& fs) {
  return SQLTimeStampToStr(WallClock(ts), fs) + OffsetText(OffsetMinutes(ts));
}

TSQLTimeStamp StrToSQLTimeStamp(std::u16string_view s, const TFormatSettings& fs) {
  return ToRecord(ParseOrRaise(s, fs, Part::Any));
}

TSQLTimeStamp StrToSQLTimeStamp(std::u16string_view s) { return StrToSQLTimeStamp(s, FormatSettings::Current()); }

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::u16string_view s, const TFormatSettings& fs) {
  const std::u16string_view t = FormatSettings::TrimBlanks(s);
  // The offset, if any, is the last blank-separated word: "2024/03/05 10:00 +02:00" gives 120
  // minutes.
  const size_t blank = t.find_last_of(u" \t");
  int minutes = 0;
  if (blank != std::u16string_view::npos && ParseOffset(t.substr(blank + 1), fs, minutes)) {
    if (minutes < -840 || minutes > 840)
      throw EConvertError(QuoteForMessage(s) + u" has an offset outside -14:00..+14:00");
    return WithOffset(ToRecord(ParseOrRaise(t.substr(0, blank), fs, Part::Any)), minutes);
  }
  // Without a readable offset, the whole text is parsed as a date-time with offset 0.
  return WithOffset(ToRecord(ParseOrRaise(t, fs, Part::Any)), 0);
}

int Compare(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  // Records are compared by instant; a blank record sorts as 1899-12-30 midnight, and a faulty one
  // throws.
  const int64_t x = ToEpochMSecs(a), y = ToEpochMSecs(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int Compare(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  // The same instant at different offsets compares as equal.
  const int64_t x = ToUtcEpochMSecs(a), y = ToUtcEpochMSecs(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace SqlTimeStamp
}  // namespace dbx
