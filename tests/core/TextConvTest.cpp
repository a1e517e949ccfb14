// The UTF-8/UTF-16 codec: round trips, every kind of sequence under both
// error policies, bounded conversions, the surrogate predicates; and the assertion exception's
// message.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

// The sample holds one character from each UTF-8 length class: 'a' takes 1 byte, U+00E9 takes 2,
// U+20AC takes 3 and U+1F600 takes 4. In UTF-16 the last one is a surrogate pair, so the round
// trip also checks that pairs are joined and split again.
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
      {"\x80", u"\uFFFD"},              // stray continuation byte
      {"a\xE2\x82", u"a\uFFFD"},        // cut sequence at the end
      {"\xC0\xAF", u"\uFFFD"},          // overlong form
      {"\xED\xA0\x80", u"\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
  };
  // On failure the raw input bytes are streamed next to the mismatch, so the failing case can be
  // identified.
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.in), c.out) << c.in;
  // A lone high surrogate in UTF-16 also becomes U+FFFD, and that character is written as its
  // three-byte UTF-8 form.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// Every kind of UTF-8 sequence under both policies: what Replace writes,
// and where and why Refuse stops.
TEST(TextConv, Utf8SequencesUnderBothPolicies) {
  using F = TTextFault;
  struct Case {
    const char* Name;
    // In holds UTF-8 bytes. Replaced is what the Replace policy yields. A surrogate pair sent as
    // two three-byte sequences is joined into one character, while a lone half becomes one U+FFFD.
    std::string In;
    std::u16string Replaced;
    // Fault is the reason Refuse gives. The 0xF8 lead gets one U+FFFD per byte, while an overlong
    // or cut sequence collapses to a single U+FFFD.
    F Fault;
    size_t At;  // offset of the refused sequence
  } cases[] = {
      {"ASCII", "az", u"az", F::None, 0},
      {"two bytes", "\xC3\xA9", u"\u00E9", F::None, 0},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", F::None, 0},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", F::None, 0},
      {"highest character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", F::None, 0},
      {"pair in two sequences", "a\xED\xA0\xBD\xED\xB8\x80", u"a\U0001F600", F::None, 0},
      {"stray continuation",
       "a\x80"
       "b",
       u"a\uFFFDb", F::BadLead, 1},
      {"impossible lead", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", F::BadLead, 0},
      {"cut by the end", "ab\xF0\x9F\x98", u"ab\uFFFD", F::Truncated, 2},
      {"cut by a byte",
       "\xE2\x82"
       "A",
       u"\uFFFDA", F::BadTrail, 0},
      {"overlong two", "\xC0\xAF", u"\uFFFD", F::OutOfRange, 0},
      {"overlong three", "\xE0\x80\xAF", u"\uFFFD", F::OutOfRange, 0},
      {"overlong four", "\xF0\x80\x80\xAF", u"\uFFFD", F::OutOfRange, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD", F::OutOfRange, 0},
      {"lone high surrogate", "\xED\xA0\xBDx", u"\uFFFDx", F::LoneSurrogate, 0},
      {"lone low surrogate", "x\xED\xB8\x80", u"x\uFFFD", F::LoneSurrogate, 1},
      {"high before a non-surrogate", "\xED\xA0\xBD\xE2\x82\xAC", u"\uFFFD\u20AC", F::LoneSurrogate, 0},
      {"high cut before its low", "\xED\xA0\xBD\xED\xB8", u"\uFFFD\uFFFD", F::LoneSurrogate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FromUtf8(c.In), c.Replaced);
    char16_t out[16];
    const TTextResult r = TextConv::Utf8ToUtf16(c.In, out, std::size(out), TTextErrors::Refuse);
    EXPECT_EQ(r.Fault, c.Fault);
    // Under Refuse, Read stops before the refused sequence rather than after it, so it equals At.
    // On success it is the whole input.
    EXPECT_EQ(r.Read, c.Fault == F::None ? c.In.size() : c.At);
    // At is a byte offset but is used here as a unit count. This holds only because every case
    // puts pure ASCII before its fault, one unit per byte.
    EXPECT_EQ(std::u16string(out, r.Written), c.Fault == F::None ? c.Replaced : c.Replaced.substr(0, c.At));
    // Measuring with Replace must predict exactly the unit count that FromUtf8 produces.
    EXPECT_EQ(TextConv::MeasureUtf8(c.In, TTextErrors::Replace).Written, c.Replaced.size());
    if (c.Fault != F::None) {
      EXPECT_THROW(FromUtf8(c.In, TTextErrors::Refuse), EConvertError);
    }
  }
}

TEST(TextConv, Utf16UnitsUnderBothPolicies) {
  struct Case {
    const char* Name;
    std::u16string In;
    std::string Replaced;
    bool Refused;
    size_t At;
  } cases[] = {
      {"BMP", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC", false, 0},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", false, 0},
      {"high at the end", std::u16string(u"ab") + char16_t(0xD83D), "ab\xEF\xBF\xBD", true, 2},
      {"low alone", std::u16string(u"a") + char16_t(0xDE00) + u"b",
       "a\xEF\xBF\xBD"
       "b",
       true, 1},
      {"two highs", std::u16string(2, char16_t(0xD83D)) + char16_t(0xDE00), "\xEF\xBF\xBD\xF0\x9F\x98\x80", true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ToUtf8(c.In), c.Replaced);
    char out[16];
    // The buffer is char, so sizeof gives its element count of 16.
    const TTextResult r = TextConv::Utf16ToUtf8(c.In, out, sizeof out, TTextErrors::Refuse);
    EXPECT_EQ(r.Fault, c.Refused ? TTextFault::LoneSurrogate : TTextFault::None);
    // In "two highs" the first high is followed by another high, not a low, so Refuse stops at
    // unit 0 even though a valid pair follows.
    EXPECT_EQ(r.Read, c.Refused ? c.At : c.In.size());
    // Only a full conversion is checked byte for byte. On refusal the written prefix is not
    // compared.
    if (!c.Refused) {
      EXPECT_EQ(std::string(out, r.Written), c.Replaced);
    }
    EXPECT_EQ(TextConv::MeasureUtf16(c.In, TTextErrors::Replace).Written, c.Replaced.size());
  }
  try {
    // The unpaired 0xDC00 follows "abc", so the message reports unit offset 3.
    ToUtf8(std::u16string(u"abc") + char16_t(0xDC00), TTextErrors::Refuse);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Malformed UTF-16 text: unpaired surrogate at unit offset 3");
  }
  try {
    // The byte 0xFF can never lead a sequence. It sits after "ab", at byte offset 2.
    FromUtf8("ab\xFF", TTextErrors::Refuse);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Malformed UTF-8 text: invalid lead byte at byte offset 2");
  }
}

// The non-allocating forms stop at the room given, never inside a
// character, and count what they read, wrote and decoded.
TEST(TextConv, BoundedConversionsKeepCharactersWhole) {
  const std::string utf8 = "a\xF0\x9F\x98\x80\xC3\xA9";  // a, U+1F600, U+00E9
  char16_t units[4] = {u'#', u'#', u'#', u'#'};
  // Room is 2 units. 'a' takes one, and U+1F600 needs a pair of 2, so conversion stops after
  // reading 1 byte rather than writing half a pair.
  TTextResult r = TextConv::Utf8ToUtf16(utf8, units, 2, TTextErrors::Replace);
  EXPECT_EQ(r.Read, 1u);  // the pair does not fit after 'a'
  EXPECT_EQ(r.Written, 1u);
  EXPECT_EQ(units[1], u'#');
  // The fifth argument caps the characters at 2: 'a' and U+1F600. That gives Chars 2, Written 1 +
  // 2 = 3 units and Read 1 + 4 = 5 bytes.
  r = TextConv::Utf8ToUtf16(utf8, units, 4, TTextErrors::Replace, 2);
  EXPECT_EQ(r.Chars, 2u);
  EXPECT_EQ(r.Written, 3u);
  EXPECT_EQ(r.Read, 5u);
  // With SIZE_MAX as the character cap and the last flag true, conversion stops at the embedded
  // NUL. Read counts only "ab" and not the NUL.
  r = TextConv::Utf8ToUtf16(std::string("ab\0c", 4), units, 4, TTextErrors::Replace, SIZE_MAX, true);
  EXPECT_EQ(r.Read, 2u);
  const std::u16string wide = u"a\U0001F600\u00E9";
  char bytes[8];
  std::memset(bytes, '#', sizeof bytes);
  // Of 4 bytes, 'a' uses 1, and the 3 left cannot hold the 4 bytes of U+1F600.
  r = TextConv::Utf16ToUtf8(wide, bytes, 4, TTextErrors::Replace);
  EXPECT_EQ(r.Written, 1u);  // the four bytes of U+1F600 do not fit after 'a'
  EXPECT_EQ(r.Read, 1u);
  EXPECT_EQ(bytes[1], '#');
  r = TextConv::Utf16ToUtf8(wide, bytes, sizeof bytes, TTextErrors::Replace);
  EXPECT_EQ(std::string(bytes, r.Written), utf8);
  // Chars counts characters, not units: 3 here, although wide holds 4 units.
  EXPECT_EQ(r.Chars, 3u);
}

// The surrogate ranges to the unit, on both sides of each edge, and the
// character of a pair at the first and last of the planes beyond the
// Basic Multilingual Plane.
TEST(TextConv, SurrogatePredicatesTellEachRangeToItsEdges) {
  struct Case {
    // A char32_t unit lets values above 0xFFFF be tested. For example, 0x1D800 has 0xD800 in its
    // low 16 bits and must not count as a surrogate.
    char32_t Unit;
    bool High, Low;
  } cases[] = {
      {0xD7FF, false, false}, {0xD800, true, false},  {0xDBFF, true, false},   {0xDC00, false, true},
      {0xDFFF, false, true},  {0xE000, false, false}, {0x1D800, false, false}, {0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.Unit));
    EXPECT_EQ(TextConv::IsHighSurrogate(c.Unit), c.High);
    EXPECT_EQ(TextConv::IsLowSurrogate(c.Unit), c.Low);
    EXPECT_EQ(TextConv::IsSurrogate(c.Unit), c.High || c.Low);
  }
  EXPECT_EQ(TextConv::CombineSurrogates(0xD800, 0xDC00), char32_t{0x10000});
  // Worked: (0xD83D - 0xD800) * 0x400 = 0xF400, plus (0xDE00 - 0xDC00) = 0xF600, plus 0x10000
  // gives 0x1F600.
  EXPECT_EQ(TextConv::CombineSurrogates(0xD83D, 0xDE00), char32_t{0x1F600});
  EXPECT_EQ(TextConv::CombineSurrogates(0xDBFF, 0xDFFF), char32_t{0x10FFFF});
}

TEST(Exceptions, AssertionNamesModuleAndLine) {
  try {
    DBX_ASSERT(1 + 1 == 3, u"broken");
    FAIL();
  } catch (const EAssertionFailed& e) {
    // "broken (" plus "TextConvTest.c" is 22 units. Comparing only this prefix leaves the rest of
    // the file name and what follows free.
    EXPECT_EQ(e.Message().substr(0, 22), u"broken (TextConvTest.c");
    EXPECT_GT(e.Line(), 0);
  }
}

}  // namespace
}  // namespace dbx
