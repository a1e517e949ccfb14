/* CRTimeStamp: see CRTimeStamp.h. */
#include "core/CRTimeStamp.h"

#include <string>

#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"

namespace dbx {
namespace CRTimeStamp {

namespace {

// Folds only the ASCII letters a..z by subtracting 32 (for example 'h', 104, becomes 'H', 72), so
// the process locale plays no part in matching specifiers.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool IsLetter(char16_t c) {
  const char16_t u = Upper(c);
  return u >= u'A' && u <= u'Z';
}

// Only `s` is folded, so `what` must already be upper case. The size test keeps the loop inside
// `s`; callers pass an `at` below `s.size()`.
bool StartsNoCase(std::u16string_view s, size_t at, std::u16string_view what) {
  if (s.size() - at < what.size()) return false;
  for (size_t k = 0; k < what.size(); ++k) {
    if (Upper(s[at + k]) != what[k]) return false;
  }
  return true;
}

// The length of the 12-hour specifier at `at` ("AM/PM", "A/P", "AMPM"), 0
// when there is none.
size_t TwelveHourSpecifier(std::u16string_view s, size_t at) {
  if (StartsNoCase(s, at, u"AM/PM")) return 5;
  if (StartsNoCase(s, at, u"A/P")) return 3;
  if (StartsNoCase(s, at, u"AMPM")) return 4;
  return 0;
}

// The closing quote of the quoted text that starts at `at`, or the end of
// the text when it is not closed.
size_t ClosingQuote(std::u16string_view s, size_t at) {
  // A quote is closed only by the same character, so "it's" inside double quotes stays one piece
  // of text.
  const size_t close = s.find(s[at], at + 1);
  return close == std::u16string_view::npos ? s.size() : close;
}

// A 12-hour specifier somewhere from `from` on, outside quotes.
bool TwelveHourFollows(std::u16string_view s, size_t from) {
  for (size_t i = from; i < s.size();) {
    if (s[i] == u'"' || s[i] == u'\'') {
      // Skips quoted text so that an "am" inside quotes does not switch h to 12 hours. For an
      // unclosed quote `ClosingQuote` returns the size, and i = size + 1 ends the loop.
      i = ClosingQuote(s, i) + 1;
    } else if (TwelveHourSpecifier(s, i) != 0) {
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

// v in decimal with at least `width` digits.
std::u16string Padded(int64_t v, size_t width) {
  std::u16string s = Widen(std::to_string(v));
  // Pads but never cuts: 7 with width 2 gives "07", and 123 with width 2 stays "123".
  if (s.size() < width) s.insert(0, width - s.size(), u'0');
  return s;
}

// The pattern interpreter over one validated record.
class TFormatter {
 public:
  // A blank record keeps the member defaults, date 0 and 1899-12-30, so names and eras still have
  // a day to work from.
  TFormatter(const TSQLTimeStamp& Value, const TFormatSettings& Settings) : FValue(Value), FSettings(Settings) {
    FOut.reserve(256);
    if (!SqlTimeStamp::IsBlank(Value)) {
      FDate = SqlTimeStamp::EncodeDate(Value.Year, Value.Month, Value.Day);
      FYear = Value.Year;
      FMonth = Value.Month;
      FDay = Value.Day;
    }
  }
  void Run(std::u16string_view Pattern, int Depth);
  std::u16string Take() { return std::move(FOut); }

 private:
  // Handles the specifier at `i` (a letter) and moves `i` past it.
  void Specifier(std::u16string_view p, size_t& i, char16_t& lastLetter, int depth);
  void SpecifierA(std::u16string_view p, size_t& i);
  // D runs of n letters; E runs of n letters.
  void Day(size_t n, int depth);
  void EraYear(size_t n);
  void Expand(std::u16string_view Format, int Depth) { Run(Format, Depth + 1); }
  // The era containing the date, or null.
  const TFormatEra* Era() const;
  int DayOfWeek() const { return SqlTimeStamp::DayOfWeek(FDate); }

  const TSQLTimeStamp& FValue;
  const TFormatSettings& FSettings;
  TDateTime FDate = 0;  // the blank record stands for 1899-12-30
  int FYear = 1899, FMonth = 12, FDay = 30;
  bool FTwelveHourSeen = false;
  std::u16string FOut;
};

// Picks the last era in list order whose start is on or before the date. The first era in the list
// counts as none. An empty list leaves `era` null, so `front()` is never reached.
const TFormatEra* TFormatter::Era() const {
  const TFormatEra* era = nullptr;
  for (const TFormatEra& e : FSettings.Eras) {
    if (e.StartDate <= FDate) era = &e;
  }
  return (era == nullptr || era == &FSettings.Eras.front()) ? nullptr : era;
}

void TFormatter::Run(std::u16string_view p, int Depth) {
  // The top level runs at depth 0 and each `Expand` adds 1. A standard format may therefore hold
  // one more standard format, while a third level renders nothing.
  if (Depth > 2) return;
  char16_t lastLetter = 0;
  for (size_t i = 0; i < p.size();) {
    const char16_t c = p[i];
    if (c == u'"' || c == u'\'') {
      const size_t close = ClosingQuote(p, i);
      // For an unclosed quote `close` is the size, so the rest of the pattern is copied and i =
      // size + 1 ends the loop.
      FOut.append(p.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == u'/') {
      // A zero separator means unset, so '/' produces nothing.
      if (FSettings.DateSeparator) FOut += FSettings.DateSeparator;
      ++i;
    } else if (c == u':') {
      if (FSettings.TimeSeparator) FOut += FSettings.TimeSeparator;
      ++i;
    } else if (IsLetter(c)) {
      Specifier(p, i, lastLetter, Depth);
    } else {
      FOut += c;  // a surrogate pair's two units are copied in turn
      ++i;
    }
  }
}

void TFormatter::SpecifierA(std::u16string_view p, size_t& i) {
  const bool pm = FValue.Hour >= 12;
  if (const size_t len = TwelveHourSpecifier(p, i)) {
    if (len == 5) {
      // The pattern's own letters keep their case: "am/pm" at Hour 15 takes the two units from i +
      // 3 and writes "pm".
      FOut.append(p.substr(pm ? i + 3 : i, 2));
    } else if (len == 3) {
      // "A/P" writes the unit at i for AM and the unit at i + 2 for PM.
      FOut += p[pm ? i + 2 : i];
    } else {
      FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
    }
    FTwelveHourSeen = true;
    i += len;
  } else if (StartsNoCase(p, i, u"AAAA")) {
    FOut += FSettings.LongDayNames[DayOfWeek()];
    i += 4;
  } else if (StartsNoCase(p, i, u"AAA")) {
    FOut += FSettings.ShortDayNames[DayOfWeek()];
    i += 3;
  } else {
    FOut += p[i++];
  }
}

void TFormatter::Day(size_t n, int depth) {
  // d writes the day unpadded ("5") and dd writes it in two digits ("05").
  if (n <= 2) {
    FOut += Padded(FDay, n);
  } else if (n == 3) {
    FOut += FSettings.ShortDayNames[DayOfWeek()];
  } else if (n == 4) {
    FOut += FSettings.LongDayNames[DayOfWeek()];
  } else {
    // Five d's give the short date; six or more give the long date.
    Expand(n == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat, depth);
  }
}

void TFormatter::EraYear(size_t n) {
  int year = FYear;
  if (const TFormatEra* era = Era()) {
    int eraYear, eraMonth, eraDay;
    SqlTimeStamp::DecodeDate(era->StartDate, eraYear, eraMonth, eraDay);
    // The year within the era counts from 1: an era starting in 2019 makes 2024 year 6.
    year = FYear - eraYear + 1;
  }
  const std::u16string digits = Padded(year, n);
  // For 2024, n = 2 gives "24" and n = 5 gives "02024".
  FOut += digits.substr(digits.size() - n);  // cut to the last n digits
}

void TFormatter::Specifier(std::u16string_view p, size_t& i, char16_t& lastLetter, int depth) {
  const char16_t u = Upper(p[i]);
  if (u == u'A') {
    SpecifierA(p, i);
    lastLetter = u;
    return;
  }
  size_t n = 1;
  while (i + n < p.size() && Upper(p[i + n]) == u) ++n;
  // Numeric fields show at most two digits, but the whole run is consumed: "hhh" writes two
  // digits.
  const size_t two = n > 2 ? 2 : n;
  switch (u) {
    case u'C':
      Expand(FSettings.ShortDateFormat, depth);
      if (FValue.Hour || FValue.Minute || FValue.Second || FValue.Fractions) {
        FOut += u' ';
        Expand(FSettings.LongTimeFormat, depth);
      }
      break;
    case u'D': Day(n, depth); break;
    case u'E': EraYear(n); break;
    case u'G':
      if (const TFormatEra* era = Era()) FOut += era->Name;
      break;
    case u'H': {
      // 12-hour mode applies when an am/pm came earlier or follows later outside quotes. Hour 0
      // then shows as 12, and 13 shows as 1.
      const bool twelve = FTwelveHourSeen || TwelveHourFollows(p, i + n);
      const int hour = twelve ? (FValue.Hour % 12 == 0 ? 12 : FValue.Hour % 12) : FValue.Hour;
      FOut += Padded(hour, two);
      break;
    }
    case u'M':
      // `lastLetter` changes only on letters, so in "hh:mm" the ':' leaves it at 'H' and mm
      // becomes minutes.
      if (lastLetter == u'H') {
        FOut += Padded(FValue.Minute, two);
      } else if (n <= 2) {
        FOut += Padded(FMonth, n);
      } else {
        // The month names are indexed 0..11. Three m's give the short name; four or more give the
        // long name.
        FOut += n == 3 ? FSettings.ShortMonthNames[FMonth - 1] : FSettings.LongMonthNames[FMonth - 1];
      }
      break;
    case u'N': FOut += Padded(FValue.Minute, two); break;
    case u'S': FOut += Padded(FValue.Second, two); break;
    case u'T': Expand(n == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, depth); break;
    // y and yy give the last two digits (2024 gives "24"); yyy and more give at least four digits
    // (987 gives "0987").
    case u'Y': FOut += n <= 2 ? Padded(FYear % 100, 2) : Padded(FYear, 4); break;
    case u'Z': {
      const size_t width = n > 7 ? 7 : n;
      // The value is padded on the left and then cut from the front. Fractions 5 with zzz gives
      // "005"; 1234567 with zzz gives "123".
      FOut += Padded(FValue.Fractions, width).substr(0, width);
      break;
    }
    // Any other letter run is copied as it stands.
    default: FOut.append(p.substr(i, n));
  }
  lastLetter = u;
  i += n;
}

}  // namespace

int CompareSQLTimeStamps(const TSQLTimeStamp& A, const TSQLTimeStamp& B) noexcept {
  const uint16_t a[6] = {A.Year, A.Month, A.Day, A.Hour, A.Minute, A.Second};
  const uint16_t b[6] = {B.Year, B.Month, B.Day, B.Hour, B.Minute, B.Second};
  for (int k = 0; k < 6; ++k) {
    // The fields compare in order and the first difference decides, so the Year outweighs every
    // later field.
    if (a[k] != b[k]) return a[k] > b[k] ? 1 : -1;
  }
  if (A.Fractions != B.Fractions) return A.Fractions > B.Fractions ? 1 : -1;
  return 0;
}

int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& A, const TSQLTimeStampOffset& B) {
  // Each conversion may raise EConvertError before anything is compared.
  return CompareSQLTimeStamps(SQLTimeStampOffsetToUTC(A), SQLTimeStampOffsetToUTC(B));
}

TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& Value) {
  TSQLTimeStamp result = SqlTimeStamp::WallClock(Value);
  // A zero offset returns the wall-clock fields at once, with no validation.
  if (Value.TimeZoneHour == 0 && Value.TimeZoneMinute == 0) return result;
  // For 01:30 at +02:00, 90 - 120 = -30 minutes. Adding 1440 gives 1410 with a shift of -1, which
  // is 23:30 on the previous day.
  int minutes = Value.Hour * 60 + Value.Minute - SqlTimeStamp::OffsetMinutes(Value);  // validates
  int dayShift = 0;
  if (minutes < 0) {
    minutes += 1440;
    dayShift = -1;
  } else if (minutes >= 1440) {
    minutes -= 1440;
    dayShift = 1;
  }
  if (dayShift != 0) {
    const TDateTime date =
        SqlTimeStamp::IsBlank(result) ? 0 : SqlTimeStamp::EncodeDate(Value.Year, Value.Month, Value.Day);
    int year, month, day;
    SqlTimeStamp::DecodeDate(date + dayShift, year, month, day);
    result.Year = static_cast<uint16_t>(year);
    result.Month = static_cast<uint16_t>(month);
    result.Day = static_cast<uint16_t>(day);
  } else if (SqlTimeStamp::IsBlank(result)) {
    result.Year = 1899;
    result.Month = 12;
    result.Day = 30;
  }
  result.Hour = static_cast<uint16_t>(minutes / 60);
  result.Minute = static_cast<uint16_t>(minutes % 60);
  return result;
}

std::u16string FormatSQLTimeStamp(std::u16string_view Pattern, const TSQLTimeStamp& Value,
                                  const TFormatSettings& FormatSettings) {
  // Validation runs first, so the formatter reads only valid fields and an invalid record raises
  // before any output.
  SqlTimeStamp::Validate(Value);
  TFormatter formatter(Value, FormatSettings);
  // An empty pattern renders as "C": the short date, plus the long time when the time is not zero.
  formatter.Run(Pattern.empty() ? std::u16string_view(u"C") : Pattern, 0);
  return formatter.Take();
}

}  // namespace CRTimeStamp
}  // namespace dbx
