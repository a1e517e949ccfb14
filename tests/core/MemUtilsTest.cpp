// Trimming (the one trailing-blank trim and the record store's trims of
// blanks and zeros), copies, comparison wrappers and timestamp conversion of the
// record store's memory routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/MemUtils.h"

namespace dbx {
namespace {

TEST(TimeStampToDateTime, DaysFromTheDelphiEpochWithSignedFraction) {
  const int32_t noon = 12 * 3600 * 1000;
  EXPECT_EQ(MemUtils::TimeStampToDateTime({noon, 693594}), 0.5);
  EXPECT_EQ(MemUtils::TimeStampToDateTime({noon, 693593}), -1.5);
  EXPECT_EQ(MemUtils::TimeStampToDateTime({0, 1}), -693593.0);
  try {
    MemUtils::TimeStampToDateTime({-1, 693594});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'693594.-1' is not a valid timestamp");
  }
  EXPECT_THROW(MemUtils::TimeStampToDateTime({0, 0}), EConvertError);
}

// The one trailing-blank trim, on 8-bit and UTF-16 units at an odd
// address, around the word a scan takes at a time. Faults to avoid: a
// word of blanks counted in the wrong units (U+2020 is two blank bytes and
// no blank), a zero taken for a blank, a last word that reaches in front
// of the text, a unit before the blanks dropped.
TEST(WithoutTrailingBlanks, DropsTheBlanksThatEndTheTextOnly) {
  struct Case {
    std::u16string Text;
    size_t Kept;
  } cases[] = {
      {u"", 0},
      {u"   ", 0},
      {u"A", 1},
      {u"A ", 1},
      {u" A", 2},
      {u"AB" + std::u16string(7, u' '), 2},
      {u"AB" + std::u16string(8, u' '), 2},
      {u"AB" + std::u16string(9, u' '), 2},
      {u"AB" + std::u16string(17, u' '), 2},
      {std::u16string(16, u' '), 0},
      {u"A B  C" + std::u16string(12, u' '), 6},
      {std::u16string(u"AB\0 ", 4), 3},
      {u"\x2020\x2020\x2020\x2020\x2020", 5},
      {u"x\x2020" + std::u16string(9, u' '), 2},
      {u"\x0120\x0120\x0120\x0120", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    const size_t n = c.Text.size();
    // The UTF-16 units at an odd address, nine blank units in front.
    std::string wide(1 + 2 * (9 + n), '\0');
    for (size_t k = 0; k < 9; ++k) wide[1 + 2 * k] = ' ';
    if (n > 0) std::memcpy(wide.data() + 19, c.Text.data(), 2 * n);
    EXPECT_EQ(MemUtils::WithoutTrailingBlanks<char16_t>(wide.data() + 19, n), c.Kept);
    EXPECT_EQ(MemUtils::WithoutTrailingBlanks<char16_t>(wide.data() + 19, int32_t(n)), int32_t(c.Kept));
    // The same units as bytes, where each fits one.
    if (std::all_of(c.Text.begin(), c.Text.end(), [](char16_t u) { return u < 0x80; })) {
      const std::string narrow = std::string(9, ' ') + std::string(c.Text.begin(), c.Text.end());
      EXPECT_EQ(MemUtils::WithoutTrailingBlanks<char>(narrow.data() + 9, n), c.Kept);
    }
  }
}

TEST(StrTrim, BlanksBecomeZerosFromTheEnd) {
  char a[] = "AB \0 ";  // len 5: a blank, a zero, a blank at the end
  MemUtils::StrTrim(a, 5);
  EXPECT_EQ(std::memcmp(a, "AB\0\0\0", 5), 0);
  char b[] = "AB ";
  MemUtils::StrTrim(b, -1);
  EXPECT_EQ(std::memcmp(b, "AB\0\0", 4), 0);
  char16_t w[] = u"A B  ";
  MemUtils::StrTrimW(w, -1);
  EXPECT_EQ(std::u16string(w, 5), std::u16string(u"A B\0\0", 5));
  MemUtils::StrTrim(nullptr, -1);  // nothing to do
}

TEST(StrTrimmed, CutsTrailingBlanksAndZeros) {
  struct Case {
    std::string buf;
    int len;
    std::string out;
  } cases[] = {
      {"AB  ", -1, "AB"},
      {"   ", -1, ""},
      {std::string("A\0B \0", 5), 5, std::string("A\0B", 3)},
      {"ABCD", 2, "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(MemUtils::StrTrimmed(c.buf.c_str(), c.len), c.out);
}

TEST(StrTrimmedW, LeavesTheSourceAlone) {
  // Regression: the UTF-16 form used to overwrite the source's trailing
  // blanks with zeros while returning the trimmed text.
  const char16_t src[] = u"AB  ";
  char16_t copy[5];
  std::memcpy(copy, src, sizeof src);
  EXPECT_EQ(MemUtils::StrTrimmedW(copy, -1), u"AB");
  EXPECT_EQ(std::memcmp(copy, src, sizeof src), 0);
  EXPECT_EQ(MemUtils::StrTrimmedW(nullptr, -1), u"");
}

TEST(CopyWideChars, StopsAtZeroOrMaxLenAndPointsAtTheTerminator) {
  char16_t dest[8];
  std::fill(std::begin(dest), std::end(dest), u'#');
  char16_t* end = MemUtils::CopyWideChars(dest, u"abcdef", 3);
  EXPECT_EQ(end, dest + 3);
  EXPECT_EQ(std::u16string(dest, 5), std::u16string(u"abc\0#", 5));
  end = MemUtils::CopyWideChars(dest, u"xy", 6);
  EXPECT_EQ(end, dest + 2);
  EXPECT_EQ(MemUtils::StrLenW(dest), 2);
  EXPECT_EQ(MemUtils::StrLenW(nullptr), 0);
}

TEST(CopyBuffers, EmptySourcesPassNoNullPointerToTheCopy) {
  // Regression: a null source (and an empty view without data) reached
  // memmove/memcpy as a null pointer, undefined even for 0 bytes (UBSan
  // reports it).
  char16_t wide[2] = {u'#', u'#'};
  EXPECT_EQ(MemUtils::CopyWideChars(wide, nullptr, 1), wide);
  EXPECT_EQ(wide[0], 0);
  char bytes[2] = {'#', '#'};
  MemUtils::CopyAnsiStrToBuffer(std::string_view(), bytes, 2);
  EXPECT_EQ(std::memcmp(bytes, "\0\0", 2), 0);
}

TEST(CopyBuffers, OverlapAndShortSources) {
  char buf[] = "abcdef";
  MemUtils::CopyBuffer(buf, buf + 2, 4);  // overlapping
  EXPECT_STREQ(buf, "ababcd");
  MemUtils::CopyBuffer(nullptr, nullptr, 0);
  EXPECT_THROW(MemUtils::CopyBuffer(nullptr, buf, 1), EAssertionFailed);

  // A count past the string's end writes zeros instead of reading beyond it.
  char dest[6];
  std::memset(dest, '#', sizeof dest);
  MemUtils::CopyAnsiStrToBuffer("xyz", dest, 5);
  EXPECT_EQ(std::memcmp(dest, "xyz\0\0#", 6), 0);
}

TEST(ComparisonWrappers, LengthLimitedAndCaseRules) {
  EXPECT_EQ(MemUtils::AnsiStrLICompW(u"abcX", u"ABCy", 3), 0);
  EXPECT_NE(MemUtils::AnsiStrLCompW(u"abcX", u"ABCy", 3), 0);
  EXPECT_LT(MemUtils::AnsiStrLICompW(u"abcX", u"ABCy", 4), 0);
  EXPECT_EQ(MemUtils::AnsiStrLCompW(u"ab", u"ab\0zz", 5), 0);  // stops at the terminator
  EXPECT_LT(MemUtils::AnsiStrLCompW(nullptr, u"a", 5), 0);
  EXPECT_EQ(MemUtils::AnsiCompareTextW(u"Stra\u00dfe", u"STRA\u00dfE"), 0);
  EXPECT_GT(MemUtils::AnsiCompareStrW(u"b", u"a"), 0);
}

}  // namespace
}  // namespace dbx
