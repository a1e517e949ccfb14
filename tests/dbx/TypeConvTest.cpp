// The framework's type numbers against the core's codes under every
// framework version and "EnableLargeint", column length, precision and
// scale, column-value adjustments, and parameter values in and out
// (bounded writes, no wrapped 64-bit integers, the fixed decimal
// separator).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/Bcd.h"
#include "core/Exceptions.h"
#include "core/FormatSettings.h"
#include "core/MemData.h"
#include "dbx/DBXTypeConv.h"
#include "BcdRecords.h"

namespace dbx {
namespace {

using DBXTypeConv::FromDataType;
using DBXTypeConv::GetParamValue;
using DBXTypeConv::SetParamValue;
using DBXTypeConv::ToDataType;
using test::Packed;

// Each row pairs a framework type number and sub-type with the core code it must map to. Several
// numbers share a code (5 and 12, 6 and 13, 8 and 25, 11 and 24). Sub-types steer types 1, 3 and
// 7, and an unlisted sub-type such as 0 on type 3 falls back to dtBlob.
TEST(TypeConv, ToDataTypeMapsEveryFrameworkType) {
  struct Case {
    std::int32_t Type, SubType;
    std::uint16_t Code;
  };
  const Case cases[] = {
      {1, 0, dtString},    {1, 32, dtWideString}, {1, 31, dtString},  {2, 0, dtDate},        {3, 22, dtMemo},
      {3, 32, dtWideMemo}, {3, 23, dtBlob},       {3, 0, dtBlob},     {4, 0, dtBoolean},     {5, 0, dtInt16},
      {12, 0, dtInt16},    {6, 0, dtInt32},       {13, 0, dtInt32},   {7, 21, dtMoney},      {7, 0, dtFloat},
      {8, 0, dtBCD},       {25, 0, dtBCD},        {9, 0, dtBytes},    {10, 0, dtTime},       {11, 0, dtDateTime},
      {24, 0, dtDateTime}, {15, 0, dtVarBytes},   {17, 0, dtCursor},  {18, 0, dtInt64},      {20, 0, dtObject},
      {21, 0, dtArray},    {22, 0, dtReference},  {23, 0, dtTable},   {26, 0, dtWideString}, {27, 0, dtFloat},
      {28, 0, dtInt8},     {29, 0, dtInt16},      {35, 0, dtVariant},
  };
  for (const Case& c : cases) EXPECT_EQ(ToDataType(c.Type, c.SubType), c.Code) << c.Type << "/" << c.SubType;
}

// Every number missing from ToDataType's table must raise EAssertionFailed, caught here by type
// rather than ending the run, with the number itself in the message, negative numbers included.
TEST(TypeConv, UnknownNumbersAreCatchableConsistencyFailures) {
  for (std::int32_t type : {0, 14, 16, 19, 30, 36, -1}) {
    try {
      (void)ToDataType(type, 0);
      ADD_FAILURE() << type;
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find(u"Unknown data type (" + FormatSettings::IntToStr(type) + u")"),
                std::u16string::npos);
    }
  }
  std::int32_t sub = 0;
  // FromDataType keeps the same rule the other way: core codes with no framework number, such as
  // dtUInt64 or dtGuid, throw instead of returning a guess.
  for (std::uint16_t code : {dtUnknown, dtUInt64, dtExtended, dtSQLTimeStamp, dtGuid})
    EXPECT_THROW((void)FromDataType(code, sub, 0, 0, {}), EAssertionFailed) << code;
}

TEST(TypeConv, FromDataTypeFollowsVersionAndLargeint) {
  struct Case {
    std::uint16_t Code;
    std::int32_t V0, V110, V250, SubType;
  };
  // The same answer for 110 and 120, and for 0 and 250.
  const Case cases[] = {
      {dtString, 1, 1, 1, 0},
      {dtExtWideString, 26, 26, 26, 32},
      {dtInt8, 28, 5, 28, 0},
      {dtUInt8, 29, 5, 29, 0},
      {dtUInt16, 5, 5, 5, 0},
      {dtUInt32, 13, 13, 13, 0},
      {dtSingle, 27, 7, 27, 0},
      {dtMoney, 7, 7, 7, 21},
      {dtCurrency, 25, 25, 25, 0},
      {dtBCD, 8, 8, 8, 0},
      {dtDateTime, 24, 24, 24, 0},
      {dtBlob, 3, 3, 3, 23},
      {dtMemo, 3, 3, 3, 22},
      {dtWideMemo, 3, 3, 3, 32},
      {dtExtVarBytes, 15, 15, 15, 0},
      {dtArray, 21, 21, 21, 0},
      {dtCursor, 17, 17, 17, 0},
      {dtFixedChar, 1, 1, 1, 31},
      {dtFixedWideChar, 26, 26, 26, 31},
  };
  // Every code is checked under all four versions with EnableLargeint off; V110 answers for both
  // 110 and 120, V0 for 0 and V250 for 250.
  for (const Case& c : cases) {
    for (std::int32_t version : {0, 110, 120, 250}) {
      // Preset to -1, which no row expects, so a call that leaves the sub-type unwritten fails the
      // check.
      std::int32_t sub = -1;
      const std::int32_t expected = (version == 110 || version == 120) ? c.V110 : (version == 0 ? c.V0 : c.V250);
      EXPECT_EQ(FromDataType(c.Code, sub, 10, 0, {version, false}), expected) << c.Code << " v" << version;
      EXPECT_EQ(sub, c.SubType) << c.Code;
    }
  }
  std::int32_t sub = 0;
  // EnableLargeint alone decides dtInt64 under the same version: 18 with it, 25 without.
  EXPECT_EQ(FromDataType(dtInt64, sub, 0, 0, {250, true}), 18);
  EXPECT_EQ(FromDataType(dtInt64, sub, 0, 0, {250, false}), 25);
}

// The field overload takes the sub-type from the field's fixed mark: the same dtString of length
// 10 reports sub-type 0, then 31 once SetFixed(true) is called.
TEST(TypeConv, FixedTextFieldsReportSubTypeFixed) {
  TFieldDesc field(&TDataClass::Base());
  field.SetDataType(dtString);
  field.SetLength(10);
  std::int32_t sub = -1;
  EXPECT_EQ(FromDataType(field, sub, {}), 1);
  EXPECT_EQ(sub, 0);
  field.SetFixed(true);
  EXPECT_EQ(FromDataType(field, sub, {}), 1);
  EXPECT_EQ(sub, 31);
}

TEST(TypeConv, ColumnLengthPrecisionAndScale) {
  struct Case {
    std::uint16_t Code;
    std::uint16_t Length, Scale;
    std::int32_t Size;
    std::uint32_t ColLength;
    std::int16_t Precision, ColScale;
  };
  // Each row gives the core code, the field's length and scale and the record size, then the
  // expected column length, precision and scale. A text's column length is its field length plus
  // one whatever the size (a wide text of 10 in 22 bytes still reports 11). Text precision stops
  // at 32767, and dtMoney reports scale 4 from its type alone.
  const Case cases[] = {
      {dtString, 10, 0, 11, 11, 10, 0},
      {dtString, 32766, 70, 32767, 32767, 32766, 0},  // scale above 64 reported as 0
      // Fault: the longest texts were reported one or two characters short.
      {dtString, 32767, 0, 32768, 32768, 32767, 0},
      {dtString, 40000, 0, 40001, 40001, 32767, 0},
      {dtWideString, 10, 0, 22, 11, 10, 0},
      {dtWideString, 32764, 0, 0, 32765, 32764, 0},
      {dtWideString, 32767, 0, 0, 32768, 32767, 0},
      {dtInt8, 0, 0, 2, 2, 0, 0},
      {dtInt64, 0, 0, 8, 8, 19, 0},
      {dtInt64, 18, 2, 8, 8, 18, 2},
      {dtFloat, 0, 3, 8, 8, 38, 3},
      {dtMoney, 0, 0, 8, 8, 0, 4},
      {dtBCD, 40, 4, 34, 34, 32, 4},
      {dtDate, 0, 0, 8, 4, 0, 0},
      {dtDateTime, 0, 0, 8, 16, 0, 0},
      {dtBytes, 7, 0, 8, 7, 7, 0},
  };
  for (const Case& c : cases) {
    TFieldDesc field(&TDataClass::Base());
    field.SetDataType(c.Code);
    field.SetLength(c.Length);
    field.SetScale(c.Scale);
    field.SetSize(c.Size);
    EXPECT_EQ(DBXTypeConv::ColLength(field, {}), c.ColLength) << c.Code << "/" << c.Length;
    EXPECT_EQ(DBXTypeConv::ColPrecision(field), c.Precision) << c.Code << "/" << c.Length;
    EXPECT_EQ(DBXTypeConv::ColScale(field), c.ColScale) << c.Code << "/" << c.Length;
  }
  // dtSingle's length follows the version: 8 under 110, where its values are widened to doubles
  // (see the dtSingle adjustment below), and its own 4 under 250.
  TFieldDesc single(&TDataClass::Base());
  single.SetDataType(dtSingle);
  EXPECT_EQ(DBXTypeConv::ColLength(single, {110, false}), 8u);
  EXPECT_EQ(DBXTypeConv::ColLength(single, {250, false}), 4u);
}

TEST(TypeConv, ColumnValuesReachTheFrameworkInItsForm) {
  // Zero-filled once and reused by every block below; each block writes the bytes it reads back.
  alignas(8) std::uint8_t buf[DBXTypeConv::kMaxScalarValueSize] = {};
  TFieldDesc field(&TDataClass::Base());

  // 8-bit integers fill their 16-bit slot whatever its high byte held.
  for (std::uint16_t code : {dtInt8, dtUInt8}) {
    field.SetDataType(code);
    field.SetSize(2);
    // Worked case: bytes FE 7F must become the 16-bit value 0xFFFE (-2) for dtInt8, sign-extending
    // the low byte, and 0x00FE (254) for dtUInt8. Either way the stray 0x7F in the high byte must
    // be overwritten.
    buf[0] = 0xFE;
    buf[1] = 0x7F;
    DBXTypeConv::AdjustColumnValue(field, buf, 0, 0, {110, false});
    std::int16_t wide = 0;
    std::memcpy(&wide, buf, 2);
    EXPECT_EQ(wide, code == dtInt8 ? -2 : 254);
  }

  field.SetDataType(dtInt64);
  // The lowest 64-bit value is written as an expression because the literal 9223372036854775808
  // does not fit a signed 64-bit type. Under version 250 it must come back as an exact decimal
  // record.
  const std::int64_t big = -9223372036854775807LL - 1;
  std::memcpy(buf, &big, 8);
  DBXTypeConv::AdjustColumnValue(field, buf, 0, 0, {250, false});
  TBcd bcd;
  std::memcpy(&bcd, buf, sizeof bcd);
  EXPECT_EQ(Bcd::BcdToStr(bcd), u"-9223372036854775808");

  field.SetDataType(dtSingle);
  const float f = 1.5f;
  std::memcpy(buf, &f, 4);
  // Under version 110 the 4-byte float is widened in place to an 8-byte double, matching the
  // column length of 8 reported for that version.
  DBXTypeConv::AdjustColumnValue(field, buf, 0, 0, {110, false});
  double d = 0;
  std::memcpy(&d, buf, 8);
  EXPECT_EQ(d, 1.5);

  field.SetDataType(dtBoolean);
  const std::uint16_t two = 2;
  std::memcpy(buf, &two, 2);
  DBXTypeConv::AdjustColumnValue(field, buf, 0, 0, {});
  EXPECT_EQ(buf[0], 0);

  field.SetDataType(dtBCD);
  bcd = Bcd::StrToBcd(u"12.5");
  std::memcpy(buf, &bcd, sizeof bcd);
  // The 18 and 4 act as the column's precision and scale, as the result shows: 12.5 is padded to
  // four places, 12.5000.
  DBXTypeConv::AdjustColumnValue(field, buf, 18, 4, {});
  std::memcpy(&bcd, buf, sizeof bcd);
  EXPECT_EQ(Bcd::Scale(bcd), 4);
  EXPECT_EQ(Bcd::BcdToStr(bcd), u"12.5000");
}

// The decimal text round trip the normalisation must agree with: the
// record's text read back, then widened to the column's scale by zeros when
// the digits still fit its precision. False for an invalid record.
bool NormalisedByText(TBcd& bcd, std::int32_t precision, std::int32_t scale) {
  const TFormatSettings fs = TFormatSettings::Invariant();
  // An invalid record is left untouched and reported false, which is what NormaliseBcd must also
  // do.
  if (!Bcd::IsValid(bcd)) return false;
  std::u16string text = Bcd::BcdToStr(bcd, fs);
  // The round trip through invariant text gives the reference record; whatever NormaliseBcd
  // produces must match it byte for byte.
  TBcd normal = Bcd::StrToBcd(text, fs);
  // Widening happens only when the column's precision is 1 to 64 and its scale fits within it. For
  // columns such as (3,4), (65,2), (18,-1) or (-1,2) the read-back record stands.
  if (Bcd::Scale(normal) < scale && precision > 0 && precision <= 64 && scale <= precision) {
    const std::size_t dot = text.find(u'.');
    if (dot == std::u16string::npos) text += u'.';
    // Counts the places already after the dot, 0 for a text that had none. For example, "12.5" at
    // scale 4 has 1, so three zeros give "12.5000".
    const auto have = dot == std::u16string::npos ? 0 : static_cast<std::int32_t>(text.size() - dot - 1);
    text.append(static_cast<std::size_t>(scale - have), u'0');
    const TBcd widened = Bcd::StrToBcd(text, fs);
    // The padded form is taken only if its digits still fit: 12.5000 has six digits, so it is kept
    // for precision 18, while for precision 4 the value stays 12.5.
    if (Bcd::Precision(widened) <= precision) normal = widened;
  }
  bcd = normal;
  return true;
}

// Whole records are compared with memcmp, so NormaliseBcd must agree on every byte, not just the
// value: the nibbles past the digits and the sign-and-places byte too. Its return value must equal
// the reference's validity.
void ExpectSameNormalisation(const TBcd& in, std::int32_t precision, std::int32_t scale) {
  TBcd expected = in, actual = in;
  const bool valid = NormalisedByText(expected, precision, scale);
  EXPECT_EQ(DBXTypeConv::NormaliseBcd(actual, precision, scale), valid);
  EXPECT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0)
      << "precision " << precision << " scale " << scale << " record precision " << int(in.Precision) << " places "
      << int(in.SignSpecialPlaces);
}

TEST(TypeConv, DecimalColumnsNormaliseAsTheirTextDoes) {
  // Fills all 64 digit places, the most a record holds (the tooLong case below declares one more).
  const std::string max64(64, '9');
  const struct {
    std::string Digits;
    int Scale;
  } records[] = {
      {"0", 0},
      {"00000", 2},
      {"1", 0},
      {"0012", 0},
      {"125", 1},
      {"125", 3},
      {"0125", 4},
      {"1250", 2},
      {"5", 1},
      {"00005", 4},
      {"922337203685477580", 2},
      {"999999999999999999", 0},
      {"100000000000000000", 18},
      {max64, 0},
      {max64, 4},
      {max64, 63},
      {"0" + std::string(63, '7'), 63},
      {std::string(63, '1'), 62},
      {"1" + std::string(31, '0'), 5},
  };
  // Precision and scale pairs for the column, including out-of-range ones the reference never
  // widens: a scale above the precision, precision 65, and negative values.
  const std::pair<std::int32_t, std::int32_t> columns[] = {
      {0, 0}, {18, 0}, {18, 2},  {18, 4},  {4, 4},   {9, 1},  {5, 3},   {18, 6}, {32, 8},
      {3, 4}, {64, 0}, {64, 63}, {64, 64}, {63, 63}, {65, 2}, {18, -1}, {-1, 2}};
  for (const auto& r : records) {
    // Each record is tried with both signs against every column.
    for (const bool negative : {false, true}) {
      for (const auto& [precision, scale] : columns) {
        ExpectSameNormalisation(Packed(r.Digits, r.Scale, negative), precision, scale);
      }
    }
  }
  // The special bit, digits beyond the precision, and invalid records
  // (no digits, a scale above the precision, a nibble above 9, more than
  // 64 digits) which stay as they were.
  TBcd special = Packed("0120", 2, true);
  // Sets bit 0x40 of SignSpecialPlaces, the bit the comment above calls special, beside the sign.
  special.SignSpecialPlaces |= 0x40;
  // With two nibbles per byte, Fraction[5] holds nibbles 10 and 11, past the four digits of
  // "0120".
  special.Fraction[5] = 0x77;
  // A zero-filled record, with no digits at all.
  TBcd noDigits{};
  TBcd highScale = Packed("12", 0, false);
  // A scale of 3 on a two-digit record.
  highScale.SignSpecialPlaces = 3;
  TBcd badNibble = Packed("12", 1, false);
  // The low nibble, A, is above 9.
  badNibble.Fraction[0] = 0x1A;
  TBcd tooLong = Packed("1", 0, false);
  // Declares 65 digits, one more than a record holds.
  tooLong.Precision = 65;
  for (const TBcd& odd : {special, noDigits, highScale, badNibble, tooLong}) {
    for (const auto& [precision, scale] : columns) ExpectSameNormalisation(odd, precision, scale);
  }
  // Random records, leading zeros and signs included.
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run draws the same 20000 cases and a
  // failure reproduces; next(n) returns a value from 0 to n-1.
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 1 to 64. Each digit is '0' one time in three on top of the uniform draw, so
    // leading and inner zeros are common.
    std::string digits(1 + next(64), '0');
    for (char& c : digits) c = next(3) == 0 ? '0' : static_cast<char>('0' + next(10));
    // The record's scale runs from 0 up to the digit count, capped at 63, so it may equal the
    // length.
    const int scale = static_cast<int>(next(std::min<std::uint32_t>(64, digits.size() + 1)));
    // Column precision runs from -1 to 65 and column scale from -1 to 64, reaching past both ends
    // the reference accepts.
    const auto precision = static_cast<std::int32_t>(next(67)) - 1;
    const auto columnScale = static_cast<std::int32_t>(next(66)) - 1;
    TBcd bcd = Packed(digits, scale, next(2) == 0);
    // Now and then something left in the nibbles beyond the digits.
    if (next(4) == 0) {
      // ORs random nibbles into every place from the last digit up to 63, high nibble for even
      // places. This is stray data that the normaliser must treat exactly as the reference does.
      for (std::size_t k = digits.size(); k < 64; ++k)
        bcd.Fraction[k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? next(16) << 4 : next(16));
    }
    ExpectSameNormalisation(bcd, precision, columnScale);
  }
}

// The store's date-time read in one pass gives the record, or the error,
// its split into a day and milliseconds gives: around every rounding of
// the tenths of a millisecond (the neighbouring doubles of each), the
// last millisecond of a day and the rollover into the next, days around
// the zero date and before it, leap days, both ends of the calendar and
// just beyond them, and values that are no date-time at all.
TEST(TypeConv, StoredDateTimesReadInOnePassAsTheirSplitDoes) {
  // 86400000 milliseconds a day times ten, so a tenth of a millisecond is one unit.
  constexpr double kTenthsPerDay = 864000000.0;
  // The days include those the spelt records below fix as 0001-01-01 (-693593), 9999-12-31
  // (2958465) and 2020-02-29 (43890), each with neighbours on both sides. Far values such as 1e10
  // fall outside any calendar.
  const double days[] = {0,       1,       -1,      2,       -2,      59,      60,      61,
                         36585,   36584,   43890,   43891,   43889,   -693593, -693592, -693594,
                         2958465, 2958464, 2958466, -693595, 2958467, 1e10,    -1e10,   1e11};
  // The tenths straddle each rounding point (x.4999 and x.5) and the day's end at 864000000.
  const double tenths[] = {0,         0.4999,    0.5,         1,           4.4999,     4.5,        5,
                           9.4999,    9.5,       10,          10.5,        45296789.5, 863999990,  863999994.5,
                           863999995, 863999999, 863999999.4, 863999999.5, 864000000,  864000000.5};
  int compared = 0, refused = 0;
  // The one-pass reader must give the same error text, or a byte-identical record, as the split
  // through DateTimeToTimeStamp. An error on one side only also fails.
  const auto check = [&](double v) {
    TSQLTimeStamp got{}, want{};
    std::u16string gotError, wantError;
    try {
      DBXTypeConv::StoredDateTimeToSQLTimeStamp(v, got);
    } catch (const EConvertError& e) {
      gotError = e.Message();
    }
    try {
      want = DBXTypeConv::TimeStampToSQLTimeStamp(MemUtils::DateTimeToTimeStamp(v));
    } catch (const EConvertError& e) {
      wantError = e.Message();
    }
    ASSERT_EQ(gotError, wantError) << std::hexfloat << v;
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << std::hexfloat << v;
    // Counts each outcome so that the totals below can show both paths were reached.
    ++(wantError.empty() ? compared : refused);
  };
  for (const double day : days) {
    for (const double t : tenths) {
      for (const double sign : {1.0, -1.0}) {
        // The time is both added to and subtracted from the day, covering negative fractions and
        // values just below whole days.
        double v = day + sign * t / kTenthsPerDay;
        // Steps back three doubles and then checks seven in a row: the value and three neighbours
        // on each side. Near a rounding point, the nearest doubles may fall on either side of it.
        for (int i = 0; i < 3; ++i) v = std::nextafter(v, -HUGE_VAL);
        for (int i = 0; i < 7; ++i, v = std::nextafter(v, HUGE_VAL)) check(v);
      }
    }
  }
  // NaN, both infinities, a magnitude far out of range, and negative zero.
  for (const double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -0.0}) check(odd);
  // Guards against a grid that drifts until nearly every value fails or none does.
  EXPECT_GT(compared, 4000);
  EXPECT_GT(refused, 500);
  // A few records spelt out.
  const struct {
    double Value;
    TSQLTimeStamp Want;
  } spelt[] = {
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {-693593.5, {1, 1, 1, 12, 0, 0, 0}},
      {2958465.99999999, {9999, 12, 31, 23, 59, 59, 999}},
      {43890 + 863999999.4 / kTenthsPerDay, {2020, 2, 29, 23, 59, 59, 999}},
      {43890 + 863999999.5 / kTenthsPerDay, {2020, 3, 1, 0, 0, 0, 0}},
  };
  // Worked: -1.25 is day -1 plus a quarter day, so 06:00 on 1899-12-29; the fraction's magnitude
  // is the time of day, not a step back into day -2. Likewise 863999999.4 tenths round down to
  // 23:59:59.999, while .5 rounds up past the leap day into March 1.
  for (const auto& c : spelt) {
    TSQLTimeStamp got{};
    DBXTypeConv::StoredDateTimeToSQLTimeStamp(c.Value, got);
    EXPECT_EQ(std::memcmp(&got, &c.Want, sizeof got), 0) << c.Value;
  }
}

// ---- Parameter values in --------------------------------------------------------


TParamDesc& MakeParam(std::vector<std::unique_ptr<TParamDesc>>& keep, std::uint16_t type, std::int32_t size = 0) {
  // Each parameter is owned by keep through a unique_ptr, so the returned reference stays valid
  // while keep lives, even after later push_backs reallocate the vector.
  keep.push_back(std::make_unique<TParamDesc>());
  keep.back()->SetDataType(type);
  keep.back()->SetParamType(pdInput);
  keep.back()->SetSize(size);
  return *keep.back();
}

// A decimal parameter becomes a 64-bit integer up to 19 digits without
// scale, keeps its own type up to 14 digits with a scale below 5, and is a
// decimal beyond either (the boundaries on a currency parameter, whose own
// type differs from both).
TEST(TypeConv, DecimalParametersChooseTheirTypeAndNeverWrap) {
  struct Case {
    const char16_t* Text;
    std::int32_t Precision, Scale;
    std::uint16_t Type;
    std::uint16_t Own = dtBCD;  // the parameter's type before
  };
  const Case cases[] = {
      {u"1234567890", 10, 0, dtInt64},
      {u"1234567890.12", 12, 2, dtBCD},  // keeps its type
      {u"123456789012345678.12", 20, 2, dtBCD},
      {u"9223372036854775807", 19, 0, dtInt64},
      {u"9999999999999999999", 19, 0, dtBCD},  // beyond the 64-bit range: stays a decimal
      {u"-9999999999999999999", 19, 0, dtBCD},
      {u"42", 0, 0, dtInt64},  // precision and scale from the record
      {u"1234567890.1234", 14, 4, dtCurrency, dtCurrency},
      {u"123456789.12345", 14, 5, dtBCD, dtCurrency},
      {u"12345678901.1234", 15, 4, dtBCD, dtCurrency},
      {u"1234567890123456789", 19, 0, dtInt64, dtCurrency},
      {u"1234567890123456789", 20, 0, dtBCD, dtCurrency},  // 20 digits declared: a decimal, fit or not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("(" + std::to_string(c.Precision) + "," + std::to_string(c.Scale) + ") as " +
                 std::to_string(c.Own));
    std::vector<std::unique_ptr<TParamDesc>> keep;
    TParamDesc& p = MakeParam(keep, c.Own);
    const TBcd bcd = Bcd::StrToBcd(c.Text);
    // ToDataType maps 25 to dtBCD. The precision and scale passed are the declared ones, which
    // decide the type together with the value's fit.
    ASSERT_EQ(SetParamValue(p, 25, 0, c.Precision, c.Scale, 34, &bcd, {}), DBXErrNone)
        << std::string(c.Text, c.Text + 3);
    EXPECT_EQ(p.GetDataType(), c.Type);
    // Whatever type is chosen, the value must read back as the same text, so a 19-digit value
    // above the 64-bit range stays a decimal rather than wrapping.
    EXPECT_EQ(Bcd::BcdToStr(p.GetValue().AsBcd()), c.Text);
  }
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& p = MakeParam(keep, dtBCD);
  TBcd empty{};
  // A zero-filled record, which has no digits, makes the parameter null instead of zero.
  ASSERT_EQ(SetParamValue(p, 25, 0, 10, 0, 34, &empty, {}), DBXErrNone);
  EXPECT_TRUE(p.GetNull());
}

TEST(TypeConv, TextParametersTakeTheirLengthAndFixedEmptyTextsOnProceduresAreNull) {
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& s = MakeParam(keep, dtString);
  // Buffer lengths are in bytes including the NUL: 4 for three narrow characters, 8 for three wide
  // units. Either way the size set is the character count, 3.
  ASSERT_EQ(SetParamValue(s, 1, 0, 0, 0, 4, "ABC", {}), DBXErrNone);
  EXPECT_EQ(s.GetValue().AsWideString(), u"ABC");
  EXPECT_EQ(s.GetSize(), 3);

  TParamDesc& w = MakeParam(keep, dtWideString);
  ASSERT_EQ(SetParamValue(w, 26, 0, 0, 0, 8, u"ABC", {}), DBXErrNone);
  EXPECT_EQ(w.GetValue().AsWideString(), u"ABC");
  EXPECT_EQ(w.GetSize(), 3);

  TParamDesc& fixed = MakeParam(keep, dtString);
  // Type 1 with sub-type 31, the fixed mark. An empty value is null only when the first option is
  // set, which the test's name ties to procedures; otherwise it stays non-null.
  ASSERT_EQ(SetParamValue(fixed, 1, 31, 0, 0, 1, "", {true, false}), DBXErrNone);
  EXPECT_TRUE(fixed.GetNull());
  TParamDesc& plain = MakeParam(keep, dtString);
  ASSERT_EQ(SetParamValue(plain, 1, 31, 0, 0, 1, "", {false, false}), DBXErrNone);
  EXPECT_FALSE(plain.GetNull());
}

TEST(TypeConv, DateParametersAndTheZeroDateOnProcedures) {
  std::vector<std::unique_ptr<TParamDesc>> keep;
  // Day 693594 is the core's zero date-time: as a plain date it reads back as 0.0, and with the
  // first option set it makes the parameter null.
  const std::int32_t zeroDay = 693594;
  TParamDesc& proc = MakeParam(keep, dtDate);
  ASSERT_EQ(SetParamValue(proc, 2, 0, 0, 0, 4, &zeroDay, {true, true}), DBXErrNone);
  EXPECT_TRUE(proc.GetNull());
  TParamDesc& plain = MakeParam(keep, dtDate);
  ASSERT_EQ(SetParamValue(plain, 2, 0, 0, 0, 4, &zeroDay, {false, true}), DBXErrNone);
  EXPECT_EQ(plain.GetValue().AsDateTime(), 0.0);

  TParamDesc& time = MakeParam(keep, dtTime);
  const std::int32_t ms = 86399999;
  // 86399999 is the last millisecond of a day and round-trips unchanged.
  ASSERT_EQ(SetParamValue(time, 10, 0, 0, 0, 4, &ms, {}), DBXErrNone);
  std::int32_t back = 0;
  ASSERT_EQ(GetParamValue(time, 4, &back, dtTime), DBXErrNone);
  EXPECT_EQ(back, ms);
  // A time of a day or more is no time of day: refused, never wrapped.
  for (const std::int32_t bad : {86400000, -1})
    EXPECT_THROW(SetParamValue(time, 10, 0, 0, 0, 4, &bad, {}), EConvertError) << bad;
  // A refused value leaves the earlier one in place.
  ASSERT_EQ(GetParamValue(time, 4, &back, dtTime), DBXErrNone);
  EXPECT_EQ(back, ms);

  TParamDesc& first = MakeParam(keep, dtDateTime);
  const TSQLTimeStamp ts{1, 1, 1, 0, 0, 0, 0};
  // The calendar's first day, 0001-01-01, reads back as date day 1.
  ASSERT_EQ(SetParamValue(first, 24, 0, 0, 0, 16, &ts, {}), DBXErrNone);
  std::int32_t day = 0;
  ASSERT_EQ(GetParamValue(first, 4, &day, dtDate), DBXErrNone);
  EXPECT_EQ(day, 1);

  TParamDesc& wrong = MakeParam(keep, dtDate);
  // ToDataType maps type 6 to an integer, which a date parameter refuses as not supported.
  EXPECT_EQ(SetParamValue(wrong, 6, 0, 0, 0, 4, &zeroDay, {}), DBXErrNotSupported);
}

TEST(TypeConv, SmallValuesAndUnknownParameterTypes) {
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& u8 = MakeParam(keep, dtInt16);
  const std::uint8_t byte = 200;
  // Type 29 is taken as unsigned: byte 200 stays 200, not -56.
  ASSERT_EQ(SetParamValue(u8, 29, 0, 0, 0, 1, &byte, {}), DBXErrNone);
  EXPECT_EQ(u8.GetValue().AsInteger(), 200);
  TParamDesc& single = MakeParam(keep, dtFloat, 4);
  const float f = 2.5f;
  // A 4-byte float passed as type 27 arrives as the double 2.5.
  ASSERT_EQ(SetParamValue(single, 27, 0, 0, 0, 4, &f, {}), DBXErrNone);
  EXPECT_EQ(single.GetValue().AsDouble(), 2.5);
  TParamDesc& guid = MakeParam(keep, dtGuid);
  // A dtGuid parameter takes no value and reports not supported rather than throwing.
  EXPECT_EQ(SetParamValue(guid, 1, 0, 0, 0, 4, "abc", {}), DBXErrNotSupported);
}

// ---- Parameter values out ---------------------------------------------------------

TEST(TypeConv, TextOutValuesStayInsideTheBuffer) {
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& p = MakeParam(keep, dtWideString, 20);
  p.SetValue(Variant(std::u16string(u"0123456789")));
  // Declared size above the buffer's length.
  char16_t small[10];
  // The declared size, 20, exceeds the buffer length passed, 10, so the read is refused.
  EXPECT_EQ(GetParamValue(p, 10, small, dtWideString), DBXErrInvalidLength);

  // With the declared size now below the value's length, only the buffer length decides.
  p.SetSize(4);
  // 10 units and the NUL need 22 bytes: 21 is one short and nothing is
  // written; 22 takes the whole text.
  std::vector<char16_t> wide(16, u'#');
  EXPECT_EQ(GetParamValue(p, 21, wide.data(), dtWideString), DBXErrInvalidLength);
  EXPECT_EQ(wide[0], u'#');
  ASSERT_EQ(GetParamValue(p, 22, wide.data(), dtWideString), DBXErrNone);
  EXPECT_EQ(std::u16string(wide.data()), u"0123456789");
  // Unit 11 lies past the 22 bytes, so it must keep its mark.
  EXPECT_EQ(wide[11], u'#');

  std::vector<char> narrow(16, '#');
  // Narrow text needs 11 bytes for 10 characters and the NUL; narrow[11] again proves nothing past
  // them is written.
  EXPECT_EQ(GetParamValue(p, 10, narrow.data(), dtString), DBXErrInvalidLength);
  ASSERT_EQ(GetParamValue(p, 11, narrow.data(), dtString), DBXErrNone);
  EXPECT_EQ(std::string(narrow.data()), "0123456789");
  EXPECT_EQ(narrow[11], '#');

  TParamDesc& empty = MakeParam(keep, dtString, 0);
  empty.SetValue(Variant(std::string()));
  char one = '#';
  // An empty text in a 1-byte buffer gets just the NUL.
  ASSERT_EQ(GetParamValue(empty, 1, &one, dtString), DBXErrNone);
  EXPECT_EQ(one, '\0');
}

// Fixed-length texts, the type a described CHAR output gets, read as
// their own type (wanted 0) like any other text.
TEST(TypeConv, FixedTextOutValuesReadAsTexts) {
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& narrow = MakeParam(keep, dtFixedChar, 5);
  narrow.SetValue(Variant(std::string("ab   ")));
  std::vector<char> text(8, '#');
  // dtUnknown (0) as the wanted type reads the value in its own type. Six bytes hold five narrow
  // characters and the NUL, and the trailing spaces are kept.
  ASSERT_EQ(GetParamValue(narrow, 6, text.data(), dtUnknown), DBXErrNone);
  EXPECT_EQ(std::string(text.data()), "ab   ");
  TParamDesc& wide = MakeParam(keep, dtFixedWideChar, 5);
  wide.SetValue(Variant(std::u16string(u"\u00e4b   ")));
  std::vector<char16_t> units(8, u'#');
  // Twelve bytes are five wide units and the NUL; the non-ASCII first unit must survive unchanged.
  ASSERT_EQ(GetParamValue(wide, 12, units.data(), dtUnknown), DBXErrNone);
  EXPECT_EQ(std::u16string(units.data()), u"\u00e4b   ");
}

TEST(TypeConv, DecimalOutValuesIgnoreTheThreadsNumberFormat) {
  // For this test's scope the thread's settings use a comma as the decimal separator, yet the
  // decimal records must still carry the invariant point.
  FormatSettings::ScopedOverride comma(FormatSettings::CommaDecimal());
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& d = MakeParam(keep, dtFloat, 8);
  d.SetValue(Variant(1234.5));
  TBcd bcd{};
  ASSERT_EQ(GetParamValue(d, 34, &bcd, dtBCD), DBXErrNone);
  EXPECT_EQ(Bcd::BcdToStr(bcd, TFormatSettings::Invariant()), u"1234.5");
  TParamDesc& c = MakeParam(keep, dtMoney, 8);
  // FromScaled(-12345) is -1.2345, four places, as the expected text shows.
  c.SetValue(Variant(Currency::FromScaled(-12345)));
  ASSERT_EQ(GetParamValue(c, 34, &bcd, dtBCD), DBXErrNone);
  EXPECT_EQ(Bcd::BcdToStr(bcd, TFormatSettings::Invariant()), u"-1.2345");
}

TEST(TypeConv, BytesOutAreTheWholeValueOrAnError) {
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& text = MakeParam(keep, dtString, 5);
  text.SetValue(Variant(std::string("hello")));
  std::uint8_t buf[8] = {};
  // Text read as bytes copies the five characters, without a NUL, into the 8-byte buffer. Four
  // bytes, one short, give an error rather than a cut value.
  ASSERT_EQ(GetParamValue(text, 8, buf, dtBytes), DBXErrNone);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
  EXPECT_EQ(GetParamValue(text, 4, buf, dtBytes), DBXErrInvalidLength);
  TParamDesc& number = MakeParam(keep, dtInt32, 4);
  number.SetValue(Variant(std::int32_t{7}));
  // A number has no byte form, so it throws rather than returning an error code.
  EXPECT_THROW((void)GetParamValue(number, 8, buf, dtBytes), EConvertError);
}

TEST(TypeConv, BooleanOutValuesByLength) {
  std::vector<std::unique_ptr<TParamDesc>> keep;
  TParamDesc& b = MakeParam(keep, dtBoolean, 2);
  b.SetValue(Variant(true));
  // A 4-byte true reads as -1 and a 1-byte true as 1.
  std::int32_t v = 0;
  ASSERT_EQ(GetParamValue(b, 4, &v, dtBoolean), DBXErrNone);
  EXPECT_EQ(v, -1);
  std::uint8_t one = 0;
  ASSERT_EQ(GetParamValue(b, 1, &one, dtBoolean), DBXErrNone);
  EXPECT_EQ(one, 1);
  // Two bytes: a 16-bit -1, and nothing past them.
  std::int16_t two[2] = {0, 0x5A5A};
  ASSERT_EQ(GetParamValue(b, 2, two, dtBoolean), DBXErrNone);
  EXPECT_EQ(two[0], -1);
  EXPECT_EQ(two[1], 0x5A5A);
  b.SetValue(Variant(false));
  two[0] = 7;
  ASSERT_EQ(GetParamValue(b, 2, two, dtBoolean), DBXErrNone);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[1], 0x5A5A);
  // A length other than 1, 2 or 4 (here 3) is refused as not supported, as is a wanted type with
  // no boolean form.
  EXPECT_EQ(GetParamValue(b, 3, &v, dtBoolean), DBXErrNotSupported);
  EXPECT_EQ(GetParamValue(b, 8, &v, dtGuid), DBXErrNotSupported);
}

}  // namespace
}  // namespace dbx
