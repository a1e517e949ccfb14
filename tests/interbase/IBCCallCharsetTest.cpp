/* Tests of the character-set table, the code-page conversions and the
 * client string routines. Destination buffers are allocated at exactly the
 * size the routine is given, so the sanitizer build catches any write past
 * them. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "support/LocaleProcess.h"

namespace dbx {
namespace {

using namespace IBCCall;

TEST(CharsetTable, HoldsEveryIdWithItsCodePages) {
  ASSERT_EQ(CharsetTable.size(), 71u);
  for (size_t i = 0; i < CharsetTable.size(); ++i) EXPECT_EQ(CharsetTable[i].CharsetID, i);
  EXPECT_EQ(CharsetTable[4].CharSetName, u"UTF8");
  EXPECT_EQ(CharsetTable[4].CharSetWidth, 4);
  EXPECT_EQ(CharsetTable[70].CharSetName, u"BASE64 ");

  struct Case {
    int Id;
    bool Firebird;
    bool Known;
    uint16_t CodePage;
  };
  const Case cases[] = {
      {59, true, true, 1256},   {59, false, true, 65001}, {8, true, true, 0},   {8, false, true, 65001},
      {39, false, true, 28605}, {64, true, true, 21866},  {0, true, true, 0},   {70, false, true, 0},
      {-1, true, false, 0},     {71, true, false, 0},     {5, true, true, 932}, {5, false, true, 932},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    uint16_t cp = 0xFFFF;
    EXPECT_EQ(GetCharsetCodePage(c.Id, cp, c.Firebird), c.Known);
    if (c.Known) {
      EXPECT_EQ(cp, c.CodePage);
    }
  }

  // Every code page of the table converts.
  for (const TCharsetMap& row : CharsetTable) {
    for (uint16_t cp : {row.FBCodePage, row.IBCodePage}) {
      SCOPED_TRACE(cp);
      ASSERT_NE(CodePageCharset(cp), nullptr);
      EXPECT_EQ(StringToCodePage(u"Az", cp), "Az");
    }
  }
}

TEST(CodePages, ConvertThroughTheirCharacterSets) {
  struct Case {
    uint16_t CodePage;
    std::u16string Text;
    std::string Bytes;
  };
  const Case cases[] = {
      {1251, u"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {20866, u"Привет", "\xF0\xD2\xC9\xD7\xC5\xD4"},
      {20932, u"日本", "\xC6\xFC\xCB\xDC"},
      // Shift-JIS as the server's SJIS_0208 has it: kanji, a half-width
      // kana, and the yen sign at 0x5C.
      {932, u"日本ｱ¥", "\x93\xFA\x96\x7B\xB1\x5C"},
      {28591, u"é", "\xE9"},
      // U+007F is 0x7F wherever the set has it.
      {1252, u"é\x7F€", "\xE9\x7F\x80"},
      // Fault: glibc's CP1258 and CP1255 hold a letter back for a combining
      // mark that may follow, and what they held at the end of a text was
      // lost ('aéb' read as 'aé').
      {1258, u"aéb",
       "a\xE9"
       "b"},
      {1258, u"ƒabcé",
       "\x83"
       "abc\xE9"},
      {1255, u"\u05D0\u05F0", "\xE0\xD4"},
      // Where iconv's table is not the server's, the server's codes (BIG_5's
      // C7B4 is 'Ж', CP943C's 8160 U+FF5E, KOI8U's AE 'ў').
      {950, u"Ж", "\xC7\xB4"},
      {943, u"\uFF5E", "\x81\x60"},
      {21866, u"ў", "\xAE"},
      // A character beyond U+FFFF that the server writes otherwise than
      // iconv (GB18030's U+20087, which iconv writes as FE51, the server's
      // U+E816).
      {54936, u"a\U00020087", "a\x95\x32\x90\x31"},
      {65001, u"é€😀", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CodePage);
    EXPECT_EQ(StringToCodePage(c.Text, c.CodePage), c.Bytes);
    EXPECT_EQ(CodePageToString(c.Bytes, c.CodePage), c.Text);
  }
  // Bytes that are not text become U+FFFD.
  EXPECT_EQ(CodePageToString("A\x98", 1251), u"A\uFFFD");
  EXPECT_EQ(CodePageToString("\xC6", 20932), u"\uFFFD");
  // So do the codes the server reads as no character where iconv reads
  // one; and a replaced byte keeps its place after a letter that glibc's
  // CP1255 holds back for a combining mark.
  const Case unread[] = {
      {20932, u"a\uFFFDb",
       "a\x8E\xA1"
       "b"},
      {950, u"\uFFFDa\uFFFD",
       "\x80"
       "a\xC8\xA4"},
      {28597, u"\uFFFD\uFFFD\uFFFD", "\xA4\xA5\xAA"},
      {28598, u"\uFFFD\uFFFD", "\xFD\xFE"},
      {1255, u"\u05D0\uFFFD", "\xE0\xFF"},
  };
  for (const Case& c : unread) {
    SCOPED_TRACE(c.CodePage);
    EXPECT_EQ(CodePageToString(c.Bytes, c.CodePage), c.Text);
  }
  // Code page 0 is the system code page.
  EXPECT_EQ(StringToCodePage(u"é", 0), StringToAnsi(u"é"));
  try {
    StringToCodePage(u"A", 12345);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Unsupported code page 12345");
  }
}

// Fault: a character the code page cannot hold was stored as '?' without
// a word. It is refused, naming the character (a surrogate pair as one)
// and where it stands; so is a lone surrogate, in every code page.
TEST(CodePages, RefuseWhatTheyCannotHold) {
  const struct {
    std::u16string Text;
    uint16_t CodePage;
    const char16_t* Message;
  } cases[] = {
      {u"A\u20AC", 28591, u"Character U+20AC at unit offset 1 has no code in character set ISO-8859-1"},
      // The first code beyond ASCII, which CP1252 has no code for (its 0x80
      // is U+20AC).
      {u"a\u0080", 1252, u"Character U+0080 at unit offset 1 has no code in character set CP1252"},
      {u"AB\U0001F600", 1252, u"Character U+1F600 at unit offset 2 has no code in character set CP1252"},
      {u"\u6F22", 20866, u"Character U+6F22 at unit offset 0 has no code in character set KOI8-R"},
      // CP943C holds no U+00F1, nor U+00A2, which iconv's CP932 writes
      // where the server has no code for it.
      {u"日\x1A\u00F1", 943, u"Character U+00F1 at unit offset 2 has no code in character set CP932"},
      {u"日\u00A2", 943, u"Character U+00A2 at unit offset 1 has no code in character set CP932"},
      // A character the server writes as a code of another (WIN1258's
      // U+00C3, which iconv writes as 'A' and a combining tilde).
      {u"a\u00C3", 1258, u"Character U+00C3 at unit offset 1 has no code in character set CP1258"},
      // A character iconv writes with a byte the server reads as no
      // character (ISO-8859-7's A4).
      {u"a\u20AC", 28597, u"Character U+20AC at unit offset 1 has no code in character set ISO-8859-7"},
      // A value's ASCII character that the set has no code for (statement
      // texts send it as its byte).
      {u"a~", 932, u"Character U+007E at unit offset 1 has no code in character set SHIFT_JIS"},
      {u"100%", 864, u"Character U+0025 at unit offset 3 has no code in character set CP864"},
      {std::u16string{u'a', 0xD800, u'b'}, 1252, u"Malformed UTF-16 text: unpaired surrogate at unit offset 1"},
      {std::u16string{u'a', 0xDC00}, 65001, u"Malformed UTF-16 text: unpaired surrogate at unit offset 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CodePage);
    try {
      StringToCodePage(c.Text, c.CodePage);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

/* ---- Texts of a connection --------------------------------------------- */

// A text of a connection, the bytes it goes out as in a code page and the
// text those bytes come back as.
struct TTrip {
  uint16_t CodePage;
  std::u16string Text;
  std::string Bytes;
  std::u16string Back = u"";  // the bytes read back; empty: Text
};

void ExpectTrip(const TTrip& c) {
  SCOPED_TRACE(c.CodePage);
  EXPECT_EQ(EncodeClientText(c.Text, c.CodePage), c.Bytes);
  EXPECT_EQ(DecodeClientText(c.Bytes, c.CodePage), c.Back.empty() ? c.Text : c.Back);
}

// Fault: the names and server texts that came back were read in the
// system's code page whatever the connection's set (WIN1252's "NAÏVE" read
// as "NA\uFFFDVE"). What goes out in a code page comes back from it, by its
// table, ASCII too.
// Fault: on SJIS_0208 a statement of ASCII went byte for byte, so '\'
// went as 0x5C, which the server reads as the yen sign, where the same
// character beside other text went as 0x815F; and '~', which the set has
// no code for, was refused beside other text ("~=" is an operator). Every
// text goes by the table, an ASCII character no code reads back as itself
// as its own byte (SHIFT_JIS's '~', CP864's '%'), which reads back as the
// table has it.
TEST(ConnectionTexts, GoOutAndComeBackInOneCodePage) {
  const TTrip cases[] = {
      {1252, u"NA\u00CFVE", "NA\xCFVE"},
      // The first code beyond ASCII on both sides: 0x80 is no ASCII byte,
      // U+0080 no ASCII character.
      {1252, u"a\u20AC", "a\x80"},
      {65001, u"a\u0080", "a\xC2\x80"},
      {20866, u"\u0418\u041C\u042F", "\xE9\xED\xF1"},
      // 表 ends in 0x5C, which is no backslash inside a character.
      {932, u"\u8868\u540D", "\x95\x5C\x96\xBC"},
      {54936, u"\u540D\u5B57\u00DF", "\xC3\xFB\xD7\xD6\x81\x30\x89\x38"},
      {65001, u"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {0, u"\u00E9", StringToAnsi(u"\u00E9")},
      {1252, u"a\\b~%", "a\\b~%"},
      {864, u"100%", "100%", u"100\u066A"},
      {864, u"1%\u0661", "1%\xB1", u"1\u066A\u0661"},
      // '\' is 0x815F, the bytes 0x81 and '_'; the yen sign is 0x5C.
      {932, u"C:\\db", "C:\x81_db"},
      {932, u"a\\b\u65E5", "a\x81_b\x93\xFA"},
      {932, u"\u00A5", "\x5C"},
      {932, u"a ~= b", "a ~= b", u"a \u203E= b"},
      {932, u"\u65E5 ~= b", "\x93\xFA ~= b", u"\u65E5 \u203E= b"},
  };
  for (const TTrip& c : cases) ExpectTrip(c);
  EXPECT_EQ(DecodeClientText("A\x98", 1251), u"A\uFFFD");
  try {
    EncodeClientText(u"a\u65E5", 1252);
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Character U+65E5 at unit offset 1 has no code in character set CP1252");
  }
  // ASCII is itself in every code page of the table but SHIFT_JIS, CP864
  // and CP943C, which reads 0x1A as U+001C, 0x1C as U+007F and 0x7F as
  // U+001A (so does the server); 0 is the system's, UTF-8 in these tests.
  for (const TCharsetMap& row : CharsetTable)
    for (const uint16_t cp : {row.FBCodePage, row.IBCodePage})
      EXPECT_EQ(AsciiIsItself(cp), cp != 932 && cp != 864 && cp != 943) << cp;
  EXPECT_EQ(EncodeClientText(u"\x1A\x1C\x7F", 943), "\x7F\x1A\x1C");
}

// Fault: code page 0 (a NONE connection's) took ASCII as itself whatever
// the system's set, so under a Shift-JIS locale, whose table reads 0x5C as
// U+00A5 and 0x7E as U+203E, a name or message of ASCII bytes read '\'
// and '~' where one holding another character, and every value, read '¥'
// and '‾'. Code page 0 goes by the system's table as every code page goes
// by its own: '\' and '~', which no code of it reads back as themselves,
// go as their bytes and read back as the table has them. In a process of
// its own whose environment names the locale from its start (the system's
// code page is taken once).
TEST(ConnectionTexts, GoOutAndComeBackByTheSystemsTableUnderAShiftJisLocale) {
  dbx::test::InLocaleProcess("ja_JP.SJIS", [] {
    EXPECT_FALSE(AsciiIsItself(0));
    const TTrip cases[] = {
        {0, u"A\\B", "A\\B", u"A\u00A5B"},
        {0, u"A\\B\u65E5", "A\\B\x93\xFA", u"A\u00A5B\u65E5"},
        {0, u"a ~= b", "a ~= b", u"a \u203E= b"},
        {0, u"\u00A5\u203E", "\\~"},
    };
    for (const TTrip& c : cases) ExpectTrip(c);
  });
}

// Under a locale whose set has no code for '\' (glibc's JOHAB reads 0x5C
// as U+20A9, '₩'), code page 0 sends a statement's '\' as its byte, alone
// or beside other text, and reads it back as '₩'; a value's '\' is
// refused, naming the set, as any character without a code is.
TEST(ConnectionTexts, SendABackslashOnlyInStatementsUnderAJohabLocale) {
  dbx::test::InLocaleProcess("ko_KR.JOHAB", [] {
    EXPECT_FALSE(AsciiIsItself(0));
    const TTrip cases[] = {
        {0, u"x\\y", "x\\y", u"x\u20A9y"},
        {0, u"x\\y\uD55C", "x\\y\xD0\x65", u"x\u20A9y\uD55C"},
        {0, u"\u20A9", "\\"},
    };
    for (const TTrip& c : cases) ExpectTrip(c);
    EXPECT_EQ(StringToCodePage(u"x\u20A9y", 0), "x\\y");
    try {
      StringToCodePage(u"x\\y", 0);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Character U+005C at unit offset 1 has no code in character set JOHAB");
    }
  });
}

/* ---- Utf8ToWs ---------------------------------------------------------- */

struct WsCase {
  std::string Source;
  int DestBytes;
  bool AddNull;
  std::u16string Units;  // the units written, terminator included
};

// Regressions pinned here: four-byte sequences were read as three-byte
// ones; the terminator was written past an odd-sized destination (and
// past a one-byte one); a full destination could end in half a pair.
TEST(Utf8ToWs, DecodesIntoTheRoomGiven) {
  using namespace std::string_literals;
  const WsCase cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC", 16, false, u"A\u00E9\u20AC"},
      {"A\xC3\xA9\xE2\x82\xAC", 16, true, u"A\u00E9\u20AC\0"s},
      {"AB", 4, true, u"A\0"s},   // full: the terminator replaces the last unit
      {"A\0B"s, 8, false, u"A"},  // stops at a zero byte
      {"\xF0\x9F\x98\x80", 8, false, u"\U0001F600"},
      {"A\xF0\x9F\x98\x80", 4, false, u"A"},    // a pair that does not fit is not split
      {"A\xF0\x9F\x98\x80", 6, true, u"A\0"s},  // the terminator replaces the whole pair
      {"ABC", 5, true, u"A\0"s},                // odd size
      {"AB", 3, false, u"A"},
      {"ABC", 1, true, u""},  // no room for a terminator
  };
  for (const WsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Source.size() << " bytes into " << c.DestBytes);
    std::vector<unsigned char> dest(static_cast<size_t>(c.DestBytes));
    const int written =
        Utf8ToWs(c.Source.data(), static_cast<int>(c.Source.size()), dest.data(), c.DestBytes, c.AddNull);
    ASSERT_EQ(written, static_cast<int>(c.Units.size() * 2));
    std::u16string units(c.Units.size(), u'\0');
    std::memcpy(units.data(), dest.data(), units.size() * 2);
    EXPECT_EQ(units, c.Units);
  }
}

// Regression: a stray continuation byte was taken as a two-byte lead.
TEST(Utf8ToWs, MalformedInputFailsItsAssertion) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\x80", u"Utf8ToWs: Malformed lead byte"},
      {"A\xBF", u"Utf8ToWs: Malformed lead byte"},
      {"\xFF", u"Utf8ToWs: Malformed lead byte"},
      {"\xC3", u"Utf8ToWs: Incomplete multibyte char"},
      {"\xE2\x82", u"Utf8ToWs: Incomplete multibyte char"},
      {"\xC3\x41", u"Utf8ToWs: Malformed trail byte"},
      {"\xE2\x41\x82", u"Utf8ToWs: Malformed trail byte or out of range char"},
      {"\xF4\x90\x80\x80", u"Utf8ToWs: Malformed trail byte or out of range char"},
  };
  char16_t dest[8];
  for (const auto& [source, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(source));
    try {
      Utf8ToWs(source.data(), static_cast<int>(source.size()), dest, sizeof dest, true);
      ADD_FAILURE() << "no exception";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message().substr(0, message.size()), message);
    }
  }
  EXPECT_THROW(Utf8ToWs(nullptr, 1, dest, sizeof dest, false), EAssertionFailed);
  EXPECT_THROW(Utf8ToWs("A", 1, nullptr, 2, false), EAssertionFailed);
}

/* ---- Client strings ---------------------------------------------------- */

// Regression: the *ToUtf8Buf routines cut the last UTF-8 sequence in half
// when the destination ended inside it.
TEST(ClientStrings, Utf8BuffersNeverEndInsideACharacter) {
  if (std::string(SystemCodePage()) != "UTF-8") GTEST_SKIP() << "expects a UTF-8 locale";
  const std::u16string text = u"aé€😀";  // 1 + 2 + 3 + 4 bytes
  const std::string utf8 = ToUtf8(text);
  const std::string ansi = StringToAnsi(text);
  const int expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (int size = 0; size < 12; ++size) {
    SCOPED_TRACE(size);
    std::vector<char> dest(static_cast<size_t>(size));
    const int n = WideToUtf8Buf(text.c_str(), dest.data(), size);
    EXPECT_EQ(n, expected[size]);
    EXPECT_EQ(std::string(dest.data(), static_cast<size_t>(n)), utf8.substr(0, static_cast<size_t>(n)));
    std::vector<char> dest2(static_cast<size_t>(size));
    EXPECT_EQ(AnsiToUtf8Buf(ansi.c_str(), dest2.data(), size), expected[size]);
  }
  EXPECT_EQ(WideToUtf8Buf(nullptr, nullptr, 4), 0);
  EXPECT_EQ(AnsiToUtf8Buf(nullptr, nullptr, 4), 0);
}

TEST(ClientStrings, Utf8ToAnsiBufFillsAtMostDestChars) {
  if (std::string(SystemCodePage()) != "UTF-8") GTEST_SKIP() << "expects a UTF-8 locale";
  const std::string source = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // aé€😀
  struct Case {
    int DestChars;
    std::u16string Text;
  };
  const Case cases[] = {{1, u""}, {2, u"a"}, {3, u"a"}, {4, u"aé"}, {6, u"aé"}, {7, u"aé€"}, {11, u"aé€😀"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DestChars);
    std::vector<char> dest(static_cast<size_t>(c.DestChars));
    const std::string expected = StringToAnsi(c.Text);
    EXPECT_EQ(Utf8ToAnsiBuf(source.data(), static_cast<int>(source.size()), dest.data(), c.DestChars),
              static_cast<int>(expected.size()) + 1);
    EXPECT_EQ(std::string(dest.data()), expected);
  }
  EXPECT_EQ(Utf8ToAnsiBuf(source.data(), 1, nullptr, 0), 0);

  // Regression: the scratch space was sized by the destination, and its
  // size in bytes (DestChars * 2) overflowed for a destination of 2^30
  // characters, so nothing was decoded (after allocating 2 GB). Only the
  // text and its zero are written, so a small buffer stands in for it.
  std::vector<char> dest(16, '#');
  EXPECT_EQ(Utf8ToAnsiBuf(source.data(), static_cast<int>(source.size()), dest.data(), 1 << 30),
            static_cast<int>(StringToAnsi(u"aé€😀").size()) + 1);
  EXPECT_EQ(std::string(dest.data()), StringToAnsi(u"aé€😀"));
}

}  // namespace
}  // namespace dbx
