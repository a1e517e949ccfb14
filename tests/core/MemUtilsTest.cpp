// Trimming, copies, comparison wrappers and timestamp conversion of the
// record store's memory routines.
#include <gtest/gtest.h>

#include <cstring>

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
