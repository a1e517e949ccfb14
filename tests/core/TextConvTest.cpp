// Round trips and malformed input of the UTF-8/UTF-16 bridge, and the
// assertion exception's message.
#include <gtest/gtest.h>

#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

TEST(TextConv, RoundTripsEveryPlane) {
  const std::u16string text = u"a\u00e9\u20ac\U0001F600z";
  EXPECT_EQ(ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(TextConv, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\x80", u"\uFFFD"},                 // stray continuation byte
      {"a\xE2\x82", u"a\uFFFD"},           // cut sequence at the end
      {"\xC0\xAF", u"\uFFFD"},             // overlong form
      {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},     // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Exceptions, AssertionNamesModuleAndLine) {
  try {
    DBX_ASSERT(1 + 1 == 3, u"broken");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().substr(0, 22), u"broken (TextConvTest.c");
    EXPECT_GT(e.Line(), 0);
  }
}

}  // namespace
}  // namespace dbx
