// ASCII letter case of names: comparison, equality and prefixes fold only
// a..z onto A..Z.
#include <gtest/gtest.h>

#include "core/AsciiText.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
  struct Case {
    std::u16string a, b;
    int sign;
  } cases[] = {
      {u"AB", u"A_", -1},                                // 'B' (66) before '_' (95)
      {u"ab", u"AB", 0},     {u"\u00e9", u"\u00c9", 1},  // e-acute and E-acute stay distinct
      {u"AB", u"ABC", -1},                               // a prefix is smaller
      {u"", u"", 0},         {u"[", u"{", -1},           // '[' and '{' are no letters: 91 before 123
      {u"i", u"\u0130", -1},                             // no Turkish dotted capital I
      {u"@", u"`", -1},                                  // the units around A..Z and a..z stay apart
  };
  for (const auto& c : cases) {
    const int r = AsciiText::Compare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
    EXPECT_EQ(AsciiText::EqualsIgnoreCase(c.a, c.b), c.sign == 0) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
    const int back = AsciiText::Compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << ToUtf8(c.a);
  }
  EXPECT_EQ(AsciiText::UpperChar(u'z'), u'Z');
  EXPECT_EQ(AsciiText::UpperChar(u'{'), u'{');
  EXPECT_EQ(AsciiText::LowerChar(u'A'), u'a');
  EXPECT_EQ(AsciiText::LowerChar(u'@'), u'@');
}

TEST(AsciiText, StartsWithIgnoreCase) {
  EXPECT_TRUE(AsciiText::StartsWithIgnoreCase(u"am/pm", u"AM/PM"));
  EXPECT_TRUE(AsciiText::StartsWithIgnoreCase(u"Rdb$Relations", u"RDB$"));
  EXPECT_TRUE(AsciiText::StartsWithIgnoreCase(u"x", u""));
  EXPECT_FALSE(AsciiText::StartsWithIgnoreCase(u"RD", u"RDB$"));
  EXPECT_FALSE(AsciiText::StartsWithIgnoreCase(u"\u00e9t\u00e9", u"\u00c9T"));
}

}  // namespace
}  // namespace dbx
