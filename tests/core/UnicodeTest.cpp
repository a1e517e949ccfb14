// Case mapping and collation behind the core's comparison wrappers.
#include <gtest/gtest.h>

#include "core/Unicode.h"

namespace dbx {
namespace {

TEST(Unicode, CaseMappingKeepsTheUnitCount) {
  struct Case {
    std::u16string in, upper, lower;
  } cases[] = {
      {u"abc\u00e9Z", u"ABC\u00c9Z", u"abc\u00e9z"},
      {u"stra\u00dfe", u"STRA\u00dfE", u"stra\u00dfe"},  // sharp s has no one-unit upper case
      {u"\U00010428x", u"\U00010400X", u"\U00010428x"},  // Deseret: a surrogate pair maps as a pair
      {u"\xD801!", u"\xD801!", u"\xD801!"},              // unpaired surrogate stays as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Unicode::UpperCase(c.in), c.upper);
    EXPECT_EQ(Unicode::LowerCase(c.in), c.lower);
  }
}

TEST(Unicode, AsciiFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(Unicode::AsciiUpperCase(u"select \u00e9_z"), u"SELECT \u00e9_Z");
  EXPECT_EQ(Unicode::AsciiLowerCase(u"SELECT \u00c9_Z"), u"select \u00c9_z");
}

int Sign(int r) { return (r > 0) - (r < 0); }

TEST(Unicode, CollationCaseSensitiveAndInsensitive) {
  constexpr int kNonZero = 2;  // the order of a case difference is the locale's
  struct Case {
    std::u16string a, b;
    int str, text;  // expected signs of CompareStr and CompareText
  } cases[] = {
      {u"abc", u"ABC", kNonZero, 0}, {u"a", u"B", -1, -1},  // letters, not code units, decide
      {u"\u00e9", u"E", 1, 1},                              // accents count even case-insensitively
      {u"abc", u"abd", -1, -1},      {u"ab", u"abc", -1, -1}, {u"", u"", 0, 0},
  };
  for (const auto& c : cases) {
    const int str = Sign(Unicode::CompareStr(c.a, c.b));
    if (c.str == kNonZero)
      EXPECT_NE(str, 0);
    else
      EXPECT_EQ(str, c.str);
    EXPECT_EQ(Sign(Unicode::CompareText(c.a, c.b)), c.text);
  }
  EXPECT_TRUE(Unicode::SameText(u"Name", u"NAME"));
}

TEST(Unicode, SameTextFoldsCaseAndIgnoresNothing) {
  // Regression: SameText was the locale collation's equality, which ignores
  // zero-width and control characters (so two different names matched) and
  // under a Turkish locale does not match "id" with "ID".
  struct Case {
    std::u16string a, b;
    bool same;
  } cases[] = {
      {u"id", u"ID", true},
      {u"Stra\u00dfe", u"STRA\u00dfE", true},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
      {u"\U00010428", u"\U00010400", true},  // a surrogate pair folds as one
      {u"a\u200Bb", u"ab", false},
      {std::u16string(u"a\0b", 3), u"ab", false},
      {u"\u00e9", u"e", false},
      {u"ab", u"abc", false},
      {u"", u"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Unicode::SameText(c.a, c.b), c.same) << int(c.a.size());
}

TEST(Unicode, LengthLimitedComparisonLooksAtThePrefixOnly) {
  EXPECT_EQ(Unicode::CompareTextL(u"ABCx", u"abcy", 3), 0);
  EXPECT_NE(Unicode::CompareStrL(u"ABCx", u"abcy", 3), 0);
  EXPECT_EQ(Unicode::CompareStrL(u"abcx", u"abcy", 3), 0);
  EXPECT_LT(Unicode::CompareStrL(u"abcx", u"abcy", 4), 0);
  EXPECT_EQ(Unicode::CompareStrL(u"ab", u"abc", 2), 0);
  EXPECT_EQ(Unicode::CompareTextL(u"x", u"y", 0), 0);
}

}  // namespace
}  // namespace dbx
