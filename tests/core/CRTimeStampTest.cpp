// Timestamp records: field comparison, offsets to UTC (one sign
// convention), and the pattern formatter with injected format settings.
#include <gtest/gtest.h>

#include "core/CRTimeStamp.h"
#include "core/Exceptions.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"

namespace dbx::cr_time_stamp_tests {
namespace {

using namespace CRTimeStamp;

// Takes the fields in order year, month, day, hour, minute, second, fractions; the time fields
// default to zero so that date-only cases stay short.
TSQLTimeStamp Stamp(uint16_t y, uint16_t m, uint16_t d, uint16_t h = 0, uint16_t n = 0, uint16_t s = 0,
                    uint32_t ms = 0) {
  return TSQLTimeStamp{y, m, d, h, n, s, ms};
}

// Copies every field of t and appends the zone hour and minute, so the same local reading can be
// tried under several offsets.
TSQLTimeStampOffset At(const TSQLTimeStamp& t, int16_t tzh, int16_t tzm) {
  return TSQLTimeStampOffset{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions, tzh, tzm};
}

// Renders a stamp in one fixed layout so a failing case prints both operands; 64 bytes fit even
// five-digit years such as 40000.
std::string Text(const TSQLTimeStamp& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.Fractions);
  return buf;
}

// Every case is checked with the operands swapped, which must negate the result; e.g. 2025-01-01
// beats 2024-12-31 23:59:59.999 because the year decides before any later field is looked at.
TEST(CRTimeStamp, CompareSQLTimeStampsTakesFieldsInOrder) {
  struct Case {
    TSQLTimeStamp a, b;
    int expected;
  };
  const Case cases[] = {
      {Stamp(2024, 1, 1), Stamp(2024, 1, 1), 0},
      {Stamp(2025, 1, 1), Stamp(2024, 12, 31, 23, 59, 59, 999), 1},
      {Stamp(2024, 1, 2), Stamp(2024, 2, 1), -1},
      {Stamp(2024, 1, 1, 10, 0, 1), Stamp(2024, 1, 1, 10, 0, 0, 999), 1},
      {Stamp(2024, 1, 1, 0, 0, 0, 1), Stamp(2024, 1, 1, 0, 0, 0, 2), -1},
      {Stamp(40000, 1, 1), Stamp(30000, 1, 1), 1},  // unsigned, unchecked
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareSQLTimeStamps(c.a, c.b), c.expected) << Text(c.a) << " " << Text(c.b);
    EXPECT_EQ(CompareSQLTimeStamps(c.b, c.a), -c.expected);
  }
}

// The offset is subtracted to reach UTC: 10:00:05.007 at +02:00 gives 08:00:05.007, and 2024-03-01
// 00:30 at +01:00 rolls back to 02-29 because 2024 is a leap year, while 2023 lands on 02-28.
TEST(CRTimeStamp, OffsetsToUtc) {
  struct Case {
    TSQLTimeStampOffset value;
    TSQLTimeStamp utc;
  };
  // With a nonzero hour the minute takes the hour's sign: (5, 30) turns 04:00 into 22:30 the day
  // before, while (-5, 30) turns 20:00 into 01:30 the day after. The all-zero stamp reads as
  // 1899-12-30 00:00, and a zero offset returns even invalid fields untouched.
  const Case cases[] = {
      {At(Stamp(2024, 6, 1, 10, 0, 5, 7), 2, 0), Stamp(2024, 6, 1, 8, 0, 5, 7)},
      {At(Stamp(2024, 3, 1, 0, 30), 1, 0), Stamp(2024, 2, 29, 23, 30)},  // leap year
      {At(Stamp(2023, 3, 1, 0, 30), 1, 0), Stamp(2023, 2, 28, 23, 30)},
      {At(Stamp(1999, 12, 31, 23, 45), -1, 0), Stamp(2000, 1, 1, 0, 45)},
      {At(Stamp(2000, 1, 1, 4, 0), 5, 30), Stamp(1999, 12, 31, 22, 30)},
      {At(Stamp(2000, 1, 1, 20, 0), -5, 30), Stamp(2000, 1, 2, 1, 30)},  // -05:30
      // One convention: +00:30 is (0, 30) and is subtracted; -00:30 is (0, -30).
      {At(Stamp(2024, 1, 1, 12, 0), 0, 30), Stamp(2024, 1, 1, 11, 30)},
      {At(Stamp(2024, 1, 1, 12, 0), 0, -30), Stamp(2024, 1, 1, 12, 30)},
      {At(Stamp(2024, 1, 1, 0, 10), 0, 30), Stamp(2023, 12, 31, 23, 40)},
      {At(TSQLTimeStamp{}, -1, 0), Stamp(1899, 12, 30, 1, 0)},       // the blank date
      {At(Stamp(2024, 13, 40, 99), 0, 0), Stamp(2024, 13, 40, 99)},  // zero offset: unchanged
  };
  for (const Case& c : cases) {
    const TSQLTimeStamp utc = SQLTimeStampOffsetToUTC(c.value);
    EXPECT_EQ(Text(utc), Text(c.utc)) << c.value.TimeZoneHour << ":" << c.value.TimeZoneMinute;
  }
  // A nonzero offset validates the date, so February 30 throws; an offset hour of 15 is rejected
  // even on a valid date.
  EXPECT_THROW(SQLTimeStampOffsetToUTC(At(Stamp(2024, 2, 30, 1), 1, 0)), EConvertError);
  EXPECT_THROW(SQLTimeStampOffsetToUTC(At(Stamp(2024, 2, 1, 1), 15, 0)), EConvertError);
}

// Offsets compare by instant: noon at +00:30 is 11:30 UTC and noon at -00:30 is 12:30 UTC, hence
// -1. Likewise 2024-01-02 00:30 at +01:00 is 2024-01-01 23:30 UTC, which is before 23:45.
TEST(CRTimeStamp, OffsetComparisonAgreesWithTheInstant) {
  const TSQLTimeStamp noon = Stamp(2024, 1, 1, 12);
  struct Case {
    TSQLTimeStampOffset a, b;
    int expected;
  };
  const Case cases[] = {
      {At(Stamp(2024, 1, 1, 10), 2, 0), At(Stamp(2024, 1, 1, 8), 0, 0), 0},
      {At(noon, 0, 30), At(noon, 0, -30), -1},  // opposite instants an hour apart
      {At(noon, 0, 30), At(Stamp(2024, 1, 1, 11, 30), 0, 0), 0},
      {At(noon, 0, -30), At(Stamp(2024, 1, 1, 12, 30), 0, 0), 0},
      {At(Stamp(2024, 1, 2, 0, 30), 1, 0), At(Stamp(2024, 1, 1, 23, 45), 0, 0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareSQLTimeStampOffsets(c.a, c.b), c.expected);
    // The variant layer must order offset stamps exactly as CompareSQLTimeStampOffsets does.
    EXPECT_EQ(SqlTimeStamp::Compare(c.a, c.b), c.expected);  // the variant layer's order
  }
}

// Starts from the invariant settings and adds three eras keyed by their start dates; the formatter
// picks the latest era that starts on or before the value.
TFormatSettings Settings() {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.Eras = {{SqlTimeStamp::EncodeDate(1900, 1, 1), u"First"},
             {SqlTimeStamp::EncodeDate(1989, 1, 8), u"Heisei"},
             {SqlTimeStamp::EncodeDate(2019, 5, 1), u"Reiwa"}};
  return fs;
}

TEST(CRTimeStamp, FormatterTable) {
  const TFormatSettings fs = Settings();
  // 2024-02-29 was a Thursday, which the day-name cases below rely on.
  const TSQLTimeStamp t = Stamp(2024, 2, 29, 13, 5, 9, 5);
  struct Case {
    std::u16string pattern;
    TSQLTimeStamp value;
    std::u16string expected;
  };
  // With am/pm present, hour 13 prints as 01 and hour 0 prints as 12, even when the specifier
  // comes earlier in the pattern. A slash becomes the invariant date separator '-'. An m right
  // after an h means minutes. For eras, 2024 is year 6 of the era starting in 2019 (padded as 06
  // and 0006). A 1950 date falls in the first era, which prints no name and a full year.
  const Case cases[] = {
      {u"zzz", t, u"005"},
      {u"z", Stamp(2024, 2, 29, 0, 0, 0, 50), u"5"},
      {u"zzzzzzz", Stamp(2024, 2, 29, 0, 0, 0, 123), u"0000123"},
      {u"zzzzzzzzz", Stamp(2024, 2, 29, 0, 0, 0, 123), u"0000123"},
      {u"hh'-'nn am/pm", t, u"01-05 pm"},
      {u"h'h'mm", t, u"13h05"},  // M after H is the minute; quotes keep the last letter
      {u"hh:mm", t, u"13:05"},
      {u"h:m:s", Stamp(2024, 1, 2, 3, 4, 5), u"3:4:5"},
      {u"hhh:nnn:sss", Stamp(2024, 1, 2, 3, 4, 5), u"03:04:05"},
      {u"mm/dd", t, u"02-29"},
      {u"m d", t, u"2 29"},
      {u"mmm mmmm", t, u"Feb February"},
      {u"ddd dddd", t, u"Thu Thursday"},
      {u"aaa aaaa", t, u"Thu Thursday"},
      {u"aX", t, u"aX"},
      {u"A/P a/p", Stamp(2024, 1, 1, 9), u"A a"},
      {u"A/P", t, u"P"},
      {u"h ampm", t, u"1 PM"},
      {u"AMPM h", Stamp(2024, 1, 1, 0), u"AM 12"},  // an earlier specifier counts too
      {u"\"h\" h", t, u"h 13"},                     // a quoted one does not
      {u"y yy yyy yyyy", t, u"24 24 2024 2024"},
      {u"yyyy", Stamp(5, 1, 1), u"0005"},
      {u"ddddd", t, u"2024-02-29"},
      {u"dddddd", t, u"Thursday, 29 February 2024"},
      {u"t|tt", t, u"13:05|13:05:09"},
      {u"", Stamp(2024, 2, 29), u"2024-02-29"},
      {u"", t, u"2024-02-29 13:05:09"},
      {u"c", Stamp(2024, 2, 29, 0, 0, 0, 1), u"2024-02-29 00:00:00"},
      {u"'abc", t, u"abc"},  // an unclosed quote runs to the end
      {u"\"x\"y'z'", t, u"x24z"},
      {u"g e ee eeee", t, u"Reiwa 6 06 0006"},
      {u"g e", Stamp(1990, 6, 1), u"Heisei 2"},
      {u"[g] eeee ee e", Stamp(1950, 6, 1), u"[] 1950 50 0"},  // the first era counts as none
      {u"\U0001F600#", t, u"\U0001F600#"},
  };
  // Results are compared as UTF-8 so that a mismatch prints readably.
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(FormatSQLTimeStamp(c.pattern, c.value, fs)), ToUtf8(c.expected)) << ToUtf8(c.pattern);
  }
}

// A date separator of 0 drops the slashes completely, which gives 29022024, and the pm text comes
// from TimePMString.
TEST(CRTimeStamp, FormatterUsesOnlyTheSettingsItIsGiven) {
  TFormatSettings fs = FormatSettings::CommaDecimal();
  fs.DateSeparator = 0;
  fs.TimeSeparator = u'.';
  fs.TimeAMString = u"vorm.";
  fs.TimePMString = u"nachm.";
  const TSQLTimeStamp t = Stamp(2024, 2, 29, 13, 5, 9);
  EXPECT_EQ(FormatSQLTimeStamp(u"dd/mm/yyyy hh:nn ampm", t, fs), u"29022024 01.05 nachm.");
  // Standard formats expand at most two levels deep.
  fs.ShortDateFormat = u"ddddd";
  fs.LongTimeFormat = u"[c]";
  // ShortDateFormat refers to itself and LongTimeFormat refers back to c, so only the depth limit
  // stops the expansion; what is left is just the spaces and brackets.
  EXPECT_EQ(FormatSQLTimeStamp(u"c", t, fs), u" [ [ ]]");
  // The invalid date still throws, even though the expansion prints no date fields.
  EXPECT_THROW(FormatSQLTimeStamp(u"c", Stamp(2024, 2, 30), fs), EConvertError);
}

}  // namespace
}  // namespace dbx::cr_time_stamp_tests
