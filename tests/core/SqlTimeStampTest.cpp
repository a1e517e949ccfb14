// SQL timestamps and TDateTime: the calendar around 1899-12-30, leap days,
// record validation, offsets, and texts in the default and a comma locale.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exceptions.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"

namespace dbx::sql_time_stamp_tests {
namespace {

using namespace SqlTimeStamp;

TSQLTimeStamp Stamp(uint16_t y, uint16_t m, uint16_t d, uint16_t h = 0, uint16_t n = 0, uint16_t s = 0,
                    uint32_t ms = 0) {
  return TSQLTimeStamp{y, m, d, h, n, s, ms};
}

TSQLTimeStampOffset At(const TSQLTimeStamp& t, int16_t tzh, int16_t tzm) {
  return TSQLTimeStampOffset{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions, tzh, tzm};
}

bool SameStamp(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
         a.Second == b.Second && a.Fractions == b.Fractions;
}

TEST(SqlTimeStamp, RecordsAndDateTimesAroundTheEpoch) {
  struct Case {
    TSQLTimeStamp ts;
    TDateTime value;
  } cases[] = {
      {Stamp(1899, 12, 30), 0},
      {Stamp(1899, 12, 30, 12), 0.5},
      {Stamp(1899, 12, 29), -1},
      {Stamp(1899, 12, 29, 6), -1.25},  // the time still counts forward
      {Stamp(1, 1, 1), -693593},
      {Stamp(9999, 12, 31, 23, 59, 59, 999), 2958465 + 86399999.0 / 86400000},
      {Stamp(1900, 3, 1), 61},
      {Stamp(2000, 2, 29), 36585},
      {Stamp(2024, 2, 29, 13, 5, 9, 7), 45351 + (47109007.0 / 86400000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(c.ts), c.value);
    EXPECT_TRUE(SameStamp(DateTimeToSQLTimeStamp(c.value), c.ts));
  }
  // 0.4 ms before midnight stays on its day, at its last millisecond: the
  // tenths are dropped, never rounded up.
  EXPECT_TRUE(
      SameStamp(DateTimeToSQLTimeStamp(45351 + 86399999.6 / 86400000), Stamp(2024, 2, 29, 23, 59, 59, 999)));
  EXPECT_TRUE(SameStamp(DateTimeToSQLTimeStamp(-1 - 86399999.6 / 86400000), Stamp(1899, 12, 29, 23, 59, 59, 999)));
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{}), 0);  // the blank record
  EXPECT_THROW(DateTimeToSQLTimeStamp(-693594), EConvertError);
  EXPECT_THROW(DateTimeToSQLTimeStamp(2958466), EConvertError);
  EXPECT_THROW(DateTimeToSQLTimeStamp(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_EQ(DayOfWeek(0), 6);  // a Saturday
  EXPECT_EQ(DayOfWeek(-1.25), 5);
}

// Records that hold milliseconds drop the tenths of a millisecond the
// server keeps, never rounding them up into the next millisecond or day;
// whole milliseconds given by a host stay exact.
TEST(SqlTimeStamp, MillisecondsDropTheServersTenths) {
  const struct {
    TDateTime Value;
    int64_t MSecs;
  } cases[] = {
      {86399.9999 / 86400, 86399999},           // the last tenth of a day
      {(45296.7891) / 86400, 45296789},         // 12:34:56.7891
      {EncodeTime(12, 34, 56, 789), 45296789},  // a host's milliseconds
      {45351 + 86399.9999 / 86400, 45351 * kMSecsPerDay + 86399999},
      {-1.25, -108000000},
      {-2 - 86399.9999 / 86400, -2 * kMSecsPerDay - 86399999},
  };
  for (const auto& c : cases) EXPECT_EQ(WholeMSecs(c.Value), c.MSecs) << c.Value;
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(45351 + 86399.9999 / 86400);
  EXPECT_EQ(ts.Day, 29);
  EXPECT_EQ(ts.Hour, 23);
  EXPECT_EQ(ts.Fractions, 999u);
}

// The whole milliseconds round the tenths half away from zero exactly as
// llround does: at and around every half tenth (the neighbouring doubles
// of each), at both ends of the calendar, before the zero date, and far
// beyond the calendar where the library rounds.
TEST(SqlTimeStamp, WholeMillisecondsRoundTheTenthsAsLlroundDoes) {
  const double days[] = {0, 1, -1, 0.5, -0.5, 45351, -693593, -693594, 2958465, 2958466, 1e9, -1e9, 1e15};
  const double tenths[] = {0, 0.5, 1.5, 4.5, 5, 9.5, 10.5, 863999994.5, 863999995, 863999999.5};
  int exactHalves = 0;
  for (const double day : days) {
    for (const double t : tenths) {
      for (const double sign : {1.0, -1.0}) {
        double v = day + sign * t / (kMSecsPerDay * 10.0);
        for (int i = 0; i < 4; ++i) v = std::nextafter(v, -HUGE_VAL);
        for (int i = 0; i < 9; ++i, v = std::nextafter(v, HUGE_VAL)) {
          const double product = v * (kMSecsPerDay * 10.0);
          if (product != std::trunc(product) && product - std::trunc(product) == std::copysign(0.5, product))
            ++exactHalves;
          ASSERT_EQ(WholeMSecs(v), std::llround(product) / 10) << std::hexfloat << v;
        }
      }
    }
  }
  EXPECT_GT(exactHalves, 20);  // the ties themselves were met
}

// Every day of the calendar gives a valid record that reads back as that
// day, and the time of day splits into its fields.
TEST(SqlTimeStamp, EveryDayOfTheCalendarReadsBackAsItsDay) {
  for (int64_t day = -693593; day <= 2958465; ++day) {
    const TSQLTimeStamp ts = DayTimeToSQLTimeStamp(day, 0);
    ASSERT_TRUE(IsValid(ts) && ts.Year != 0) << day;
    ASSERT_EQ(SQLTimeStampToDateTime(ts), static_cast<double>(day)) << day;
  }
  EXPECT_TRUE(SameStamp(DayTimeToSQLTimeStamp(-693593, 0), Stamp(1, 1, 1)));
  EXPECT_TRUE(SameStamp(DayTimeToSQLTimeStamp(2958465, 0), Stamp(9999, 12, 31)));
  EXPECT_TRUE(SameStamp(DayTimeToSQLTimeStamp(43890, 0), Stamp(2020, 2, 29)));
  const struct {
    int64_t MSecs;
    TSQLTimeStamp Want;
  } times[] = {
      {0, Stamp(2020, 2, 29)},
      {1, Stamp(2020, 2, 29, 0, 0, 0, 1)},
      {59999, Stamp(2020, 2, 29, 0, 0, 59, 999)},
      {60000, Stamp(2020, 2, 29, 0, 1)},
      {3599999, Stamp(2020, 2, 29, 0, 59, 59, 999)},
      {45296789, Stamp(2020, 2, 29, 12, 34, 56, 789)},
      {kMSecsPerDay - 1, Stamp(2020, 2, 29, 23, 59, 59, 999)},
  };
  for (const auto& t : times) EXPECT_TRUE(SameStamp(DayTimeToSQLTimeStamp(43890, t.MSecs), t.Want)) << t.MSecs;
}

// A day and a time of day in whole milliseconds give, without a float on
// the way, the record the date-time of that day and time gives: at both
// ends of the calendar, around the zero date (days before it count down,
// their time still forward), at the first and last millisecond of a day
// and in between. A day outside the calendar or a time outside the day
// raises.
TEST(SqlTimeStamp, DaysAndTimesGiveTheDateTimesRecord) {
  const int64_t times[] = {0, 1, 999, 1000, 59999, 3599999, 43200000, 45296789, kMSecsPerDay - 1};
  auto check = [&](int64_t day) {
    for (const int64_t t : times) {
      const double days = static_cast<double>(day), fraction = static_cast<double>(t) / kMSecsPerDay;
      const TSQLTimeStamp want = DateTimeToSQLTimeStamp(days < 0 ? days - fraction : days + fraction);
      const TSQLTimeStamp got = DayTimeToSQLTimeStamp(day, t);
      ASSERT_TRUE(SameStamp(got, want)) << "day " << day << " ms " << t;
      EXPECT_EQ(ToEpochMSecs(got), day * kMSecsPerDay + t);
    }
  };
  for (int64_t day = -693593; day <= 2958465; day += 997) check(day);
  for (const int64_t day : {-693593LL, -693592LL, -2LL, -1LL, 0LL, 1LL, 59LL, 60LL, 61LL, 2958464LL, 2958465LL})
    check(day);
  EXPECT_THROW(DayTimeToSQLTimeStamp(-693594, 5), EConvertError);
  EXPECT_THROW(DayTimeToSQLTimeStamp(2958466, 0), EConvertError);
  EXPECT_THROW(DayTimeToSQLTimeStamp(0, kMSecsPerDay), EConvertError);
  EXPECT_THROW(DayTimeToSQLTimeStamp(0, -1), EConvertError);
}

// A record's date-time gives the record back, and its record the same
// date-time: the timestamp setter hands a valid record on as it is
// instead of the record of its date-time. Every day of the calendar at
// times across the day (days before the zero date keep their time counting
// forward), and the blank record, whose date-time gives that same
// date-time back.
TEST(SqlTimeStamp, ARecordAndItsDateTimeConvertBackExactly) {
  const uint16_t times[][4] = {{0, 0, 0, 0},  {0, 0, 0, 1},      {0, 0, 59, 999},  {6, 0, 0, 500},
                               {12, 0, 0, 0}, {18, 30, 15, 250}, {23, 59, 59, 999}};
  for (int64_t day = -693593; day <= 2958465; day += 7) {
    const TSQLTimeStamp midnight = DayTimeToSQLTimeStamp(day, 0);
    for (const auto& t : times) {
      const TSQLTimeStamp ts = Stamp(midnight.Year, midnight.Month, midnight.Day, t[0], t[1], t[2], t[3]);
      const TDateTime dt = SQLTimeStampToDateTime(ts);
      ASSERT_TRUE(SameStamp(DateTimeToSQLTimeStamp(dt), ts)) << day << " " << t[0] << ":" << t[3];
      ASSERT_EQ(SQLTimeStampToDateTime(DateTimeToSQLTimeStamp(dt)), dt) << day;
    }
  }
  const TDateTime blank = SQLTimeStampToDateTime(TSQLTimeStamp{});
  EXPECT_EQ(SQLTimeStampToDateTime(DateTimeToSQLTimeStamp(blank)), blank);
}

// Every day field of every month of years at the calendar's edges and
// leap rules, at times at the ends of the day: a real day converts to the
// date and time encoded apart, any other is refused as Validate refuses it.
TEST(SqlTimeStamp, RecordsConvertAsTheirDateAndTimeOrAreRefusedAsValidateRefusesThem) {
  const uint16_t years[] = {0, 1, 4, 100, 400, 1600, 1700, 1899, 1900, 1999, 2000, 2023, 2024, 2100, 9999, 10000};
  const TSQLTimeStamp times[] = {Stamp(0, 0, 0), Stamp(0, 0, 0, 23, 59, 59, 999), Stamp(0, 0, 0, 12, 0, 0, 1),
                                 Stamp(0, 0, 0, 24), Stamp(0, 0, 0, 0, 0, 0, 1000)};
  for (const uint16_t y : years)
    for (uint16_t m = 0; m <= 13; ++m)
      for (uint16_t d = 0; d <= 32; ++d)
        for (const TSQLTimeStamp& t : times) {
          const TSQLTimeStamp ts = Stamp(y, m, d, t.Hour, t.Minute, t.Second, t.Fractions);
          if (IsBlank(ts)) continue;
          SCOPED_TRACE(testing::Message() << y << "-" << m << "-" << d << " " << t.Hour << " " << t.Fractions);
          TDateTime date = 0, time = 0;
          if (TryEncodeDate(y, m, d, date) && TryEncodeTime(t.Hour, t.Minute, t.Second, int(t.Fractions), time)) {
            EXPECT_EQ(SQLTimeStampToDateTime(ts), CombineDateTime(date, time));
            continue;
          }
          std::string refused, converted;
          try {
            Validate(ts);
          } catch (const EConvertError& e) {
            refused = ToUtf8(e.Message());
          }
          try {
            SQLTimeStampToDateTime(ts);
          } catch (const EConvertError& e) {
            converted = ToUtf8(e.Message());
          }
          EXPECT_FALSE(refused.empty());
          EXPECT_EQ(converted, refused);
        }
}

TEST(SqlTimeStamp, ValidationNamesTheBadField) {
  const TSQLTimeStamp bad[] = {
      Stamp(2024, 13, 1),
      Stamp(2024, 0, 1),
      Stamp(2024, 4, 31),
      Stamp(2023, 2, 29),
      Stamp(1900, 2, 29),
      Stamp(0, 1, 1),
      Stamp(10000, 1, 1),
      Stamp(2024, 1, 1, 24),
      Stamp(2024, 1, 1, 0, 60),
      Stamp(2024, 1, 1, 0, 0, 60),
      Stamp(2024, 1, 1, 0, 0, 0, 1000),
  };
  for (const auto& ts : bad) {
    EXPECT_FALSE(IsValid(ts));
    EXPECT_THROW(SQLTimeStampToDateTime(ts), EConvertError);
  }
  try {
    Validate(Stamp(2024, 13, 1));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Invalid SQL timestamp: month outside 1..12");
  }
  EXPECT_TRUE(IsValid(Stamp(2024, 2, 29)));
  EXPECT_TRUE(IsValid(Stamp(2000, 2, 29)));
  EXPECT_FALSE(IsValid(At(Stamp(2024, 1, 1), 15, 0)));
  EXPECT_FALSE(IsValid(At(Stamp(2024, 1, 1), 14, 30)));
  EXPECT_FALSE(IsValid(At(Stamp(2024, 1, 1), 1, 60)));
  EXPECT_FALSE(IsValid(At(Stamp(2023, 2, 29), 0, 0)));
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(SqlTimeStamp, OffsetsCompareAsInstants) {
  EXPECT_EQ(Compare(At(Stamp(2024, 5, 1, 10), 2, 0), At(Stamp(2024, 5, 1, 8), 0, 0)), 0);
  EXPECT_EQ(Compare(At(Stamp(2024, 5, 1, 10), -5, 30), At(Stamp(2024, 5, 1, 15, 30), 0, 0)), 0);
  // 00:30 on 1 March at +01:00 is 23:30 on the leap day in UTC.
  EXPECT_EQ(ToUtcEpochMSecs(At(Stamp(2024, 3, 1, 0, 30), 1, 0)), ToEpochMSecs(Stamp(2024, 2, 29, 23, 30)));
  EXPECT_EQ(ToUtcEpochMSecs(At(Stamp(2023, 3, 1, 0, 30), 1, 0)), ToEpochMSecs(Stamp(2023, 2, 28, 23, 30)));
  // With a zero hour the minute carries the sign: (0, 30) is +00:30.
  EXPECT_EQ(OffsetMinutes(At(Stamp(2024, 1, 1), 0, 30)), 30);
  EXPECT_EQ(OffsetMinutes(At(Stamp(2024, 1, 1), 0, -30)), -30);
  EXPECT_EQ(OffsetMinutes(At(Stamp(2024, 1, 1), -5, 30)), -330);
  EXPECT_EQ(Compare(Stamp(2024, 1, 1, 0, 0, 0, 1), Stamp(2024, 1, 1)), 1);
  EXPECT_EQ(Compare(Stamp(1899, 12, 29, 23), Stamp(1899, 12, 30, 1)), -1);
}

TEST(SqlTimeStamp, TextsInTheDefaultAndACommaLocale) {
  const TFormatSettings iso = TFormatSettings::Invariant();
  const TFormatSettings comma = FormatSettings::CommaDecimal();
  const TSQLTimeStamp ts = Stamp(2024, 2, 29, 13, 5, 9, 7);
  EXPECT_EQ(SQLTimeStampToStr(ts, iso), u"2024-02-29 13:05:09.007");
  EXPECT_EQ(SQLTimeStampToStr(ts, comma), u"29.02.2024 13:05:09,007");
  EXPECT_EQ(SQLTimeStampToStr(Stamp(2024, 2, 29), iso), u"2024-02-29 00:00:00");
  EXPECT_EQ(SQLTimeStampOffsetToStr(At(ts, 0, -30), iso), u"2024-02-29 13:05:09.007 -00:30");
  EXPECT_TRUE(SameStamp(StrToSQLTimeStamp(u"29.02.2024 13:05:09,007", comma), ts));
  EXPECT_EQ(DateTimeToStr(45351, iso), u"2024-02-29");
  EXPECT_EQ(DateTimeToStr(-1.25, iso), u"1899-12-29 06:00:00");
  EXPECT_EQ(DateToStr(45351.75, comma), u"29.02.2024");
  EXPECT_EQ(TimeToStr(0.75, iso), u"18:00:00");

  const TSQLTimeStampOffset parsed = StrToSQLTimeStampOffset(u"2024-02-29 13:05 +05:30", iso);
  EXPECT_EQ(OffsetMinutes(parsed), 330);
  EXPECT_EQ(parsed.Minute, 5);
  EXPECT_EQ(OffsetMinutes(StrToSQLTimeStampOffset(u"2024-02-29", iso)), 0);
  EXPECT_THROW(StrToSQLTimeStampOffset(u"2024-02-29 13:05 +15:00", iso), EConvertError);
}

TEST(SqlTimeStamp, ReadingTexts) {
  const TFormatSettings iso = TFormatSettings::Invariant();
  struct Case {
    const char16_t* text;
    TSQLTimeStamp expected;
  } cases[] = {
      {u"2024-2-9", Stamp(2024, 2, 9)},
      {u"  2024-02-29   13:05 ", Stamp(2024, 2, 29, 13, 5)},
      {u"24-02-09", Stamp(2024, 2, 9)},  // two-digit years below 50 are 20yy
      {u"99-12-31", Stamp(1999, 12, 31)},
      {u"0001-01-01 00:00:00.5", Stamp(1, 1, 1, 0, 0, 0, 500)},
      {u"2024-02-29 13:05:09.0079", Stamp(2024, 2, 29, 13, 5, 9, 7)},  // cut to the millisecond
      {u"12:30 PM", Stamp(1899, 12, 30, 12, 30)},
      {u"12:30 am", Stamp(1899, 12, 30, 0, 30)},
      {u"2024-02-29 1:02:03 PM", Stamp(2024, 2, 29, 13, 2, 3)},
  };
  for (const auto& c : cases) EXPECT_TRUE(SameStamp(StrToSQLTimeStamp(c.text, iso), c.expected)) << ToUtf8(c.text);
  for (const char16_t* bad : {u"", u"2023-02-29", u"2024-13-01", u"2024-02", u"12:60", u"24:00", u"13:00 PM",
                              u"2024-02-29 12", u"2024/02/29", u"abc", u"2024-02-29 12:00 junk"}) {
    EXPECT_THROW(StrToSQLTimeStamp(bad, iso), EConvertError) << ToUtf8(bad);
    TDateTime v;
    EXPECT_FALSE(TryStrToDateTime(bad, v, iso)) << ToUtf8(bad);
  }
  EXPECT_THROW(StrToDate(u"12:00", iso), EConvertError);
  EXPECT_THROW(StrToTime(u"2024-01-01", iso), EConvertError);
  EXPECT_EQ(StrToDateTime(u"31.12.1899 06:00", FormatSettings::CommaDecimal()), 1.25);
}

TEST(SqlTimeStamp, FormatPatterns) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  const TSQLTimeStamp pm = Stamp(2024, 2, 29, 13, 5, 9, 50);
  struct Case {
    const char16_t* pattern;
    const char16_t* expected;
  } cases[] = {
      {u"hh'-'nn am/pm", u"01-05 pm"},
      {u"h'h'mm", u"13h05"},  // m right after h is the minute
      {u"dddd d mmmm yyyy", u"Thursday 29 February 2024"},
      {u"ddd mmm yy", u"Thu Feb 24"},
      {u"z|zzz", u"50|050"},
      {u"hh:nn A/P", u"01:05 P"},
      {u"h ampm", u"1 PM"},
      {u"c", u"2024-02-29 13:05:09"},
      {u"\"y\"yyyy", u"y2024"},
      {u"'unclosed", u"unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, pm, fs), c.expected) << ToUtf8(c.pattern);
  EXPECT_EQ(FormatDateTime(u"c", Stamp(2024, 2, 29), fs), u"2024-02-29");
  EXPECT_EQ(FormatDateTime(u"hh AM/PM", 0.0, fs), u"12 AM");
}

}  // namespace
}  // namespace dbx::sql_time_stamp_tests
