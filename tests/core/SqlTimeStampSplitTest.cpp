// The inline split of a stored date-time into a day and a time and into a
// record (SqlTimeStamp::TrySplitDateTime, TrySplitDateTimeToSQLTimeStamp)
// against the general way: the whole milliseconds of WholeMSecs, their
// quotient by a day toward zero and the magnitude of the remainder, made a
// record by DayTimeToSQLTimeStamp. Every day of the calendar and a few beyond its
// ends, each at times next to a rounding of the tenths of a millisecond and
// at the rollover into the next day, of both signs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/SqlTimeStamp.h"

namespace dbx {
namespace {

using namespace SqlTimeStamp;

constexpr int64_t kFirstDay = -693593;  // 0001-01-01
constexpr int64_t kLastDay = 2958465;   // 9999-12-31
constexpr double kTenthsPerDay = kMSecsPerDay * 10.0;

// The general way: false for a value whose day lies outside the calendar.
bool SplitByWholeMSecs(double Value, TSQLTimeStamp& Ts, int64_t& Day, int64_t& Time) {
  if (!(Value >= kFirstDay - 1.0 && Value <= kLastDay + 1.0)) return false;
  const int64_t msecs = WholeMSecs(Value);
  Day = msecs / kMSecsPerDay;
  if (Day < kFirstDay || Day > kLastDay) return false;
  Time = std::abs(msecs - Day * kMSecsPerDay);
  Ts = DayTimeToSQLTimeStamp(Day, Time);
  return true;
}

struct Tally {
  int64_t Split = 0, Refused = 0;
};

void ExpectSameSplit(double Value, Tally& tally) {
  TSQLTimeStamp want{}, got;
  std::memset(&got, 0xA5, sizeof got);
  int64_t day = 0, time = 0;
  const bool wanted = SplitByWholeMSecs(Value, want, day, time);
  const TSQLTimeStamp untouched = got;
  ASSERT_EQ(TrySplitDateTimeToSQLTimeStamp(Value, got), wanted) << std::hexfloat << Value;
  // The split alone, as the date and time getters take it.
  int64_t gotDay = -1;
  uint32_t gotTime = 0xA5A5A5A5;
  ASSERT_EQ(TrySplitDateTime(Value, gotDay, gotTime), wanted) << std::hexfloat << Value;
  if (!wanted) {
    ASSERT_EQ(std::memcmp(&got, &untouched, sizeof got), 0) << std::hexfloat << Value;
    ASSERT_EQ(gotDay, -1);
    ASSERT_EQ(gotTime, 0xA5A5A5A5u);
    ++tally.Refused;
    return;
  }
  ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << std::hexfloat << Value;
  ASSERT_EQ(gotDay, day) << std::hexfloat << Value;
  ASSERT_EQ(gotTime, time) << std::hexfloat << Value;
  // The record reads back as its day and time by the other direction of
  // the calendar.
  ASSERT_EQ(ToEpochMSecs(got), day * kMSecsPerDay + time) << std::hexfloat << Value;
  ++tally.Split;
}

TEST(SqlTimeStampSplit, EveryDayAtEveryKindOfTimeSplitsAsItsWholeMilliseconds) {
  // Tenths of a millisecond: a half tenth either side of a whole one, the
  // last tenths of a day (the last rounds into the next day) and the first.
  const double tenths[] = {0, 4.5, 5, 5.5, 9.5, 863999994.5, 863999995, 863999999.5};
  uint32_t seed = 2024;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  Tally tally;
  for (int64_t day = kFirstDay - 2; day <= kLastDay + 2; ++day) {
    // One kind of time a day, in turn, and a millisecond of the day drawn at
    // random; the neighbouring doubles in turn too.
    const double t = tenths[static_cast<size_t>(day) % std::size(tenths)];
    const double within = t < 10 ? t + 10.0 * next(86399999) : t;
    const double sign = day < 0 || (day == 0 && next(2) == 0) ? -1.0 : 1.0;
    double v = static_cast<double>(day) + sign * within / kTenthsPerDay;
    const int steps = static_cast<int>(next(5)) - 2;
    for (int i = 0; i < std::abs(steps); ++i) v = std::nextafter(v, steps < 0 ? -HUGE_VAL : HUGE_VAL);
    ExpectSameSplit(v, tally);
    if (HasFatalFailure()) return;
  }
  // Around the ends of the calendar and the zero date, every neighbour of
  // every kind of time.
  for (const int64_t day : {kFirstDay - 1, kFirstDay, kFirstDay + 1, int64_t{-1}, int64_t{0}, int64_t{1},
                            kLastDay - 1, kLastDay, kLastDay + 1}) {
    for (const double t : tenths) {
      for (const double sign : {1.0, -1.0}) {
        double v = static_cast<double>(day) + sign * t / kTenthsPerDay;
        for (int i = 0; i < 3; ++i) v = std::nextafter(v, -HUGE_VAL);
        for (int i = 0; i < 7; ++i, v = std::nextafter(v, HUGE_VAL)) ExpectSameSplit(v, tally);
      }
    }
  }
  for (const double odd : {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 0x1p52, -0.0,
                           std::nextafter(0x1p52 / kTenthsPerDay, 0.0), 1e-320}) {
    ExpectSameSplit(odd, tally);
  }
  EXPECT_GT(tally.Split, 3650000);
  EXPECT_GT(tally.Refused, 40);
}

}  // namespace
}  // namespace dbx
