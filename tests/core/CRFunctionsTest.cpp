// Core routines: powers of ten, TBcd re-scaling, the buffer UTF-8/UTF-16
// conversions, the tick counter, method equality and class membership.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/CRFunctions.h"

namespace dbx {
namespace {

// Values up to 18 compare exactly, and 19 and 37 are checked against 1e18 multiplied by the
// remaining power. An exact double comparison then holds only if Power10 builds them the same way.
// The last two calls must give infinity for large exponents, including one near the top of
// uint32_t.
TEST(Power10, TableThenProductsOf1e18) {
  EXPECT_EQ(CRFunctions::Power10(0), 1.0);
  EXPECT_EQ(CRFunctions::Power10(18), 1e18);
  EXPECT_EQ(CRFunctions::Power10(19), 1e18 * 10.0);
  EXPECT_EQ(CRFunctions::Power10(37), 1e18 * 1e18 * 10.0);
  EXPECT_TRUE(std::isinf(CRFunctions::Power10(400)));
  EXPECT_TRUE(std::isinf(CRFunctions::Power10(4000000000u)));  // stops once infinite
}

// A TBcd from "123.45" / "-0.5"; digits counted as written.
TBcd MakeBcd(const std::string& text) {
  // Packs two decimal digits per byte, high nibble first, with scale -1 meaning no point seen yet.
  // For example, "123.45" gives Fraction 0x12 0x34 0x50 with Precision 5 and scale 2. "-0.5" gives
  // Precision 2 and SignSpecialPlaces 0x81.
  TBcd b{};
  bool neg = text[0] == '-';
  int digits = 0, scale = -1;
  for (char c : text.substr(neg ? 1 : 0)) {
    if (c == '.') {
      scale = 0;
      continue;
    }
    const int d = c - '0';
    b.Fraction[digits / 2] |= static_cast<uint8_t>(digits % 2 == 0 ? d << 4 : d);
    ++digits;
    if (scale >= 0) ++scale;
  }
  b.Precision = static_cast<uint8_t>(digits);
  // Bit 0x80 carries the sign and the low bits carry the scale. A text without a point gets scale
  // 0.
  b.SignSpecialPlaces = static_cast<uint8_t>((neg ? 0x80 : 0) | (scale < 0 ? 0 : scale));
  return b;
}

// The point goes before digit index Precision - scale, so Precision 5 with scale 2 prints
// "123.45". Scale 0 never matches an index, so no point is printed. Only the low six bits count as
// scale, so bit 0x40 never shifts the point.
std::string BcdText(const TBcd& b) {
  std::string s = (b.SignSpecialPlaces & 0x80) ? "-" : "";
  const int scale = b.SignSpecialPlaces & 0x3F;
  for (int k = 0; k < b.Precision; ++k) {
    if (k == b.Precision - scale) s += '.';
    s += char('0' + ((k % 2 == 0) ? b.Fraction[k / 2] >> 4 : b.Fraction[k / 2] & 0x0F));
  }
  return s;
}

// Walks nibbles from Precision through 63, so every digit slot past the stated precision must be
// zero.
bool NibblesAfterPrecisionAreZero(const TBcd& b) {
  for (int k = b.Precision; k < 64; ++k)
    if (((k % 2 == 0) ? b.Fraction[k / 2] >> 4 : b.Fraction[k / 2] & 0x0F) != 0) return false;
  return true;
}

// A result is true only when no nonzero digit is lost. "123.45" to (4,1) drops a 5 and fails,
// while "123.40" to (4,1) drops only a 0 and passes. Widening pads with leading and trailing
// zeros. (8,1) still fails because the fraction shrinks to one place. The "9" case fills all 64
// nibbles.
TEST(NormalizeBcd, RescalesAndReportsLostDigits) {
  struct Case {
    std::string in;
    int precision, scale;
    std::string out;
    bool ok;
  } cases[] = {
      {"123.45", 4, 1, "123.4", false},
      {"123.45", 7, 3, "0123.450", true},
      {"123.45", 3, 0, "123", false},
      {"123.40", 4, 1, "123.4", true},
      {"00123", 3, 0, "123", true},
      {"123.45", 8, 1, "0000123.4", false},
      {"123.45", 5, 2, "123.45", true},
      {"-0.5", 3, 2, "-0.50", true},
      {"9", 64, 0, std::string(63, '0') + "9", true},
  };
  for (const auto& c : cases) {
    TBcd out;
    // Filling out with 0xAB first makes any byte the call fails to write show up in the text or in
    // the trailing-nibble check.
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(CRFunctions::NormalizeBcd(MakeBcd(c.in), out, c.precision, c.scale), c.ok) << c.in;
    EXPECT_EQ(BcdText(out), c.out) << c.in;
    EXPECT_TRUE(NibblesAfterPrecisionAreZero(out)) << c.in;
  }
}

// The cases cover output precision 65 (above the 64 nibbles) and a negative output precision. They
// also cover a scale above the precision, a negative scale, an input precision of 70, and an input
// scale above its precision. Each must return false and leave every byte of out at the 0x5A fill.
TEST(NormalizeBcd, RejectsInvalidShapesWithoutTouchingOut) {
  // Regression: an out-of-range precision or scale, of the input or the
  // output, used to read or clear bytes outside the record.
  TBcd wideIn = MakeBcd("1.5");
  wideIn.Precision = 70;
  TBcd badScaleIn = MakeBcd("1.5");
  // This drops the sign and sets scale 5, while Precision is 2.
  badScaleIn.SignSpecialPlaces = 5;  // scale above precision 2
  struct Case {
    TBcd in;
    int precision, scale;
  } cases[] = {
      {MakeBcd("123.45"), 65, 0},
      {MakeBcd("123.45"), -1, 0},
      {MakeBcd("123.45"), 3, 4},
      {MakeBcd("123.45"), 5, -1},
      {wideIn, 5, 1},
      {badScaleIn, 5, 1},
  };
  for (const auto& c : cases) {
    TBcd out;
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_FALSE(CRFunctions::NormalizeBcd(c.in, out, c.precision, c.scale));
    for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&out)[i], 0x5A);
  }
}

// In and out are the same object here. "12.3" (precision 3, scale 1) becomes precision 5, scale 3
// = "12.300". The junk nibble right after the digits and the byte at index 20 must not leak in.
// Bit 0x40 must be cleared, leaving SignSpecialPlaces equal to the scale alone.
TEST(NormalizeBcd, IgnoresJunkBeyondTheInputDigitsAndClearsSpecialBit) {
  TBcd in = MakeBcd("12.3");
  in.Fraction[1] |= 0x07;  // junk nibble right after the last digit
  in.Fraction[20] = 0x99;  // and far beyond
  in.SignSpecialPlaces |= 0x40;
  EXPECT_TRUE(CRFunctions::NormalizeBcd(in, in, 5, 3));  // in place
  EXPECT_EQ(BcdText(in), "12.300");
  EXPECT_TRUE(NibblesAfterPrecisionAreZero(in));
  EXPECT_EQ(in.SignSpecialPlaces, 3);
}

// Converts into a buffer of `room` units followed by guard units.
template <class Out, class In, class Fn>
std::pair<uint32_t, std::basic_string<Out>> IntoBuffer(Fn fn, uint32_t room, const std::basic_string<In>& src) {
  // The buffer holds room units followed by four 0x7E guard units. The guard check fails if the
  // conversion writes past room. The returned text is cut to min(n, room) because n may exceed
  // room.
  std::basic_string<Out> buf(room + 4, Out(0x7E));
  const uint32_t n = fn(buf.data(), room, src.data(), static_cast<uint32_t>(src.size()));
  EXPECT_EQ(buf.substr(room), std::basic_string<Out>(4, Out(0x7E))) << "wrote past the buffer";
  return {n, buf.substr(0, std::min<uint32_t>(n, room))};
}

// The result counts the terminator. With room 3, "a" plus the two-byte é plus the terminator do
// not fit, so é is dropped whole and 2 is returned. The emoji needs four bytes plus a terminator,
// so room 4 keeps only the terminator. Room 0 writes nothing and returns 0.
TEST(UnicodeToUtf8, GivesUpWholeCharactersToTheTerminator) {
  const std::u16string text = u"a\u00e9";  // 61 C3 A9
  const std::u16string emoji = u"\U0001F600";
  struct Case {
    std::u16string src;
    uint32_t room;
    uint32_t result;
    std::string written;
  } cases[] = {
      {text, 4, 4, std::string("a\xC3\xA9\0", 4)},
      {text, 3, 2, std::string("a\0", 2)},
      {text, 2, 2, std::string("a\0", 2)},
      {text, 1, 1, std::string("\0", 1)},
      {text, 0, 0, ""},
      {emoji, 4, 1, std::string("\0", 1)},
      {emoji, 5, 5, std::string("\xF0\x9F\x98\x80\0", 5)},
      {u"", 3, 1, std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    auto [n, written] = IntoBuffer<char>(CRFunctions::UnicodeToUtf8, c.room, c.src);
    EXPECT_EQ(n, c.result) << c.room;
    EXPECT_EQ(written, c.written) << c.room;
  }
  // A null destination reports 3, the bytes of "a" and é, without the terminator that the full
  // write's 4 includes. A null source gives 0.
  EXPECT_EQ(CRFunctions::UnicodeToUtf8(nullptr, 0, text.data(), 2), 3u);  // size needed
  char buf[4];
  EXPECT_EQ(CRFunctions::UnicodeToUtf8(buf, 4, nullptr, 2), 0u);
}

// "a" plus one surrogate pair is 3 UTF-16 units, and 4 with the terminator. With room 3 the pair
// and terminator do not both fit, so the pair is dropped as a unit rather than split.
TEST(Utf8ToUnicode, GivesUpSurrogatePairsWhole) {
  const std::string text = "a\xF0\x9F\x98\x80";  // a, then one pair
  struct Case {
    uint32_t room, result;
    std::u16string written;
  } cases[] = {
      {4, 4, std::u16string(u"a\U0001F600\0", 4)},
      {3, 2, std::u16string(u"a\0", 2)},
      {2, 2, std::u16string(u"a\0", 2)},
      {1, 1, std::u16string(u"\0", 1)},
  };
  for (const auto& c : cases) {
    auto [n, written] = IntoBuffer<char16_t>(CRFunctions::Utf8ToUnicode, c.room, text);
    EXPECT_EQ(n, c.result) << c.room;
    EXPECT_EQ(written, c.written) << c.room;
  }
  char16_t buf[2] = {0x7E, 0x7E};
  // Both a null buffer and room 0 report the 3 units needed. buf[0] keeping 0x7E shows room 0
  // writes nothing.
  EXPECT_EQ(CRFunctions::Utf8ToUnicode(nullptr, 0, text.data(), 5), 3u);
  EXPECT_EQ(CRFunctions::Utf8ToUnicode(buf, 0, text.data(), 5), 3u);
  EXPECT_EQ(buf[0], 0x7E);
}

// Length is taken from the string, so the zero unit in the middle survives both directions.
TEST(CRUtf8, RoundTripKeepsEmbeddedZeros) {
  const std::u16string text(u"A\u00e9\0\U0001F600", 5);
  const std::string bytes("A\xC3\xA9\0\xF0\x9F\x98\x80", 8);
  EXPECT_EQ(CRFunctions::CRUtf8Encode(text), bytes);
  EXPECT_EQ(CRFunctions::CRUtf8Decode(bytes), text);
  EXPECT_EQ(CRFunctions::CRUtf8Encode(u""), "");
}

// "\xE2\x82" is a three-byte lead with one continuation, so 2 bytes are unfinished. A finished
// sequence gives 0. Continuation bytes with no lead also give 0.
TEST(IncompleteUtf8TailLength, CountsOnlyAnUnfinishedLastSequence) {
  struct Case {
    std::string data;
    int result;
  } cases[] = {
      {"A\xE2\x82", 2},       {"A\xE2\x82\xAC", 0}, {"A", 0}, {"", 0}, {"\xC3", 1},
      {"\xF0\x9F\x98", 3},    {"\x82\x82", 0},  // no lead byte
      {"abcdefg\xF0\x9F", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CRFunctions::IncompleteUtf8TailLength(c.data.data(), static_cast<int>(c.data.size())), c.result);
}

TEST(GetTickCount, ElapsedTimeSurvivesTheWrap) {
  const uint32_t a = CRFunctions::GetTickCount();
  const uint32_t b = CRFunctions::GetTickCount();
  EXPECT_LT(CRFunctions::TickElapsed(a, b), 1000u * 3600u);  // never "negative"
  // The subtraction wraps modulo 2^32: 0x10 - 0xFFFFFFF0 gives 0x20.
  EXPECT_EQ(CRFunctions::TickElapsed(0xFFFFFFF0u, 0x10u), 0x20u);
}

void Bump(void* data) { ++*static_cast<int*>(data); }
void Other(void*) {}

// Equality needs both the function and the data pointer to match. Calling m passes &x to Bump.
TEST(SameMethod, NeedsCodeAndObject) {
  int x = 0, y = 0;
  const TMethod m{Bump, &x};
  EXPECT_TRUE(CRFunctions::SameMethod(m, TMethod{Bump, &x}));
  EXPECT_FALSE(CRFunctions::SameMethod(m, TMethod{Bump, &y}));
  EXPECT_FALSE(CRFunctions::SameMethod(m, TMethod{Other, &x}));
  m();
  EXPECT_EQ(x, 1);
}

// The virtual destructor makes Base polymorphic, so IsClass can test the dynamic type. A null
// pointer counts as no class.
struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};
struct Unrelated : Base {};

TEST(IsClass, AcceptsTheClassAndItsDescendants) {
  Derived d;
  Unrelated u;
  const Base* nothing = nullptr;
  EXPECT_TRUE(CRFunctions::IsClass<Base>(static_cast<Base*>(&d)));
  EXPECT_TRUE(CRFunctions::IsClass<Derived>(static_cast<Base*>(&d)));
  EXPECT_FALSE(CRFunctions::IsClass<Derived>(static_cast<Base*>(&u)));
  EXPECT_FALSE(CRFunctions::IsClass<Base>(nothing));
}

}  // namespace
}  // namespace dbx
