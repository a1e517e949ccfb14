// Format settings: the fixed process default, the per-thread override, and
// the integer, float and Boolean texts at their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/Exceptions.h"
#include "core/FormatSettings.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

using namespace FormatSettings;

// ScopedOverride changes Current() until its scope ends, and an inner override restores the outer
// one on exit. Another thread still sees the default '.', because overrides apply per thread.
TEST(FormatSettings, OverrideIsScopedNestedAndPerThread) {
  EXPECT_EQ(Current().DecimalSeparator, u'.');
  {
    ScopedOverride comma(CommaDecimal());
    EXPECT_EQ(Current().DecimalSeparator, u',');
    {
      TFormatSettings semi = TFormatSettings::Invariant();
      semi.DecimalSeparator = u';';
      ScopedOverride inner(semi);
      EXPECT_EQ(StrToFloat(u"2;5"), 2.5);
    }
    EXPECT_EQ(FloatToStr(2.5), u"2,5");
    char16_t seenByOtherThread = 0;
    std::thread([&] { seenByOtherThread = Current().DecimalSeparator; }).join();
    EXPECT_EQ(seenByOtherThread, u'.');
  }
  EXPECT_EQ(FloatToStr(2.5), u"2.5");
}

// Surrounding spaces and a leading '+' are accepted, and "-0" is a valid unsigned zero.
TEST(FormatSettings, IntegerTexts) {
  EXPECT_EQ(StrToInt(u" -2147483648 "), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(StrToInt(u"+2147483647"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(StrToInt64(u"-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(StrToUInt64(u"18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(StrToUInt64(u"-0"), 0u);
  struct Bad {
    const char16_t* text;
    int width;  // 32, 64 or 0 for unsigned 64
    const char* message;
  } bad[] = {
      {u"2147483648", 32, "'2147483648' is out of the range of a 32-bit integer"},
      {u"5000000000", 32, "'5000000000' is out of the range of a 32-bit integer"},
      {u"9223372036854775808", 64, "'9223372036854775808' is out of the range of a 64-bit integer"},
      {u"18446744073709551616", 0, "'18446744073709551616' is out of the range of an unsigned 64-bit integer"},
      {u"-1", 0, "'-1' is out of the range of an unsigned 64-bit integer"},
      {u"1.0", 32, "'1.0' is not a valid integer value"},
      {u"", 32, "'' is not a valid integer value"},
      {u"- 1", 64, "'- 1' is not a valid integer value"},
      {u"0x10", 64, "'0x10' is not a valid integer value"},
  };
  // The width field picks the parser. Too-large or negative unsigned values get the range message,
  // while a decimal point, an inner space, a hex prefix or empty text get the invalid-value
  // message.
  for (const auto& b : bad) {
    try {
      if (b.width == 32)
        StrToInt(b.text);
      else if (b.width == 64)
        StrToInt64(b.text);
      else
        StrToUInt64(b.text);
      ADD_FAILURE() << ToUtf8(b.text);
    } catch (const EConvertError& e) {
      EXPECT_EQ(ToUtf8(e.Message()), b.message);
    }
  }
}

// Each value must print as its text and parse back to the same value. Plain notation holds up to
// 1e14 and down to 1.5e-5; 1e15 and 1e-6 switch to exponent form. -0.0 prints as 0 and compares
// equal after parsing.
TEST(FormatSettings, FloatTexts) {
  const TFormatSettings iso = TFormatSettings::Invariant();
  struct Case {
    double value;
    const char16_t* text;
  } cases[] = {
      {0.1, u"0.1"},
      {-1.5, u"-1.5"},
      {100, u"100"},
      {1e14, u"100000000000000"},
      {1e15, u"1E15"},
      {1.5e-5, u"0.000015"},
      {1e-6, u"1E-6"},
      {1e308, u"1E308"},
      {-2.2250738585072014e-308, u"-2.2250738585072014E-308"},
      {0.30000000000000004, u"0.30000000000000004"},
      {-0.0, u"0"},
      {INFINITY, u"INF"},
      {-INFINITY, u"-INF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStr(c.value, iso), c.text);
    EXPECT_EQ(StrToFloat(c.text, iso), c.value) << ToUtf8(c.text);
  }
  EXPECT_EQ(FloatToStr(NAN, iso), u"NAN");
  EXPECT_TRUE(std::isnan(StrToFloat(u"nan", iso)));
  EXPECT_EQ(SingleToStr(0.1f, iso), u"0.1");
  EXPECT_EQ(StrToFloat(u" .5 ", iso), 0.5);
  EXPECT_EQ(StrToFloat(u"5.", iso), 5.0);
  // Underflow parses to zero and keeps the sign, while overflow throws. Group spaces, hex floats
  // and "infinity" are refused.
  EXPECT_EQ(StrToFloat(u"1e-400", iso), 0.0);
  EXPECT_TRUE(std::signbit(StrToFloat(u"-1e-400", iso)));
  EXPECT_EQ(StrToFloat(u"0.0000000000000000000000000000000000000001e-300", iso), 0.0);
  EXPECT_EQ(StrToFloat(u"1,5", CommaDecimal()), 1.5);
  EXPECT_EQ(FloatToStr(1.5e20, CommaDecimal()), u"1,5E20");
  for (const char16_t* bad : {u"1e309", u"-1e309", u"10000000000000000000000000000000e300"})
    EXPECT_THROW(StrToFloat(bad, iso), EConvertError) << ToUtf8(bad);
  for (const char16_t* bad : {u"", u".", u"1,5", u"1.5.", u"1e", u"e1", u"--1", u"1 000", u"0x1p3", u"infinity"}) {
    double d;
    EXPECT_FALSE(TryStrToFloat(bad, d, iso)) << ToUtf8(bad);
  }
}

// Any nonzero number counts as true, including -1 and 0.5, while "nan" and "yes" are rejected.
TEST(FormatSettings, BooleanTexts) {
  const TFormatSettings iso = TFormatSettings::Invariant();
  bool b;
  for (const char16_t* t : {u"True", u"TRUE", u" true ", u"1", u"-1", u"0.5"}) {
    ASSERT_TRUE(TryStrToBool(t, b, iso)) << ToUtf8(t);
    EXPECT_TRUE(b);
  }
  for (const char16_t* f : {u"False", u"false", u"0", u"0.0"}) {
    ASSERT_TRUE(TryStrToBool(f, b, iso)) << ToUtf8(f);
    EXPECT_FALSE(b);
  }
  EXPECT_THROW(StrToBool(u"yes", iso), EConvertError);
  EXPECT_THROW(StrToBool(u"nan", iso), EConvertError);
  EXPECT_EQ(BoolToStr(true), u"True");
}

}  // namespace
}  // namespace dbx
