/* Bcd: decimal arithmetic on digit strings (see Bcd.h).
 *
 * Every operation unpacks its records into a `Decimal` (sign, ASCII digits
 * without leading zeros, scale), works on the digits with schoolbook
 * arithmetic, and packs the result back, rounding or failing where it
 * does not fit the record. */
#include "core/Bcd.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {
namespace Bcd {

namespace {

// A record holds at most 64 digits; kSignBit is the top bit of SignSpecialPlaces, and the scale
// sits in the bits below it.
constexpr int kMaxDigits = 64;
constexpr uint8_t kSignBit = 0x80;
constexpr std::u16string_view kCurrencyRange = u"the value is out of the range of a currency";

// Value = (Neg ? -1 : 1) * Digits * 10^-Scale. Digits has no leading
// zeros; zero is the empty string and never negative. Scale >= 0.
struct Decimal {
  bool Neg = false;
  std::string Digits;
  int Scale = 0;

  bool IsZero() const { return Digits.empty(); }
  int IntDigits() const { return std::max(0, static_cast<int>(Digits.size()) - Scale); }
};

void Normalise(Decimal& d) {
  // "00120" becomes "120"; an all-zero string becomes empty, and its sign is cleared so zero is
  // never negative.
  const size_t first = d.Digits.find_first_not_of('0');
  d.Digits.erase(0, first == std::string::npos ? d.Digits.size() : first);
  if (d.Digits.empty()) d.Neg = false;
}

[[noreturn]] void RaiseOverflow(std::u16string_view what) {
  throw EConvertError(u"Decimal overflow: " + std::u16string(what));
}

// Adds one unit in the last place of a digit string.
void Increment(std::string& digits) {
  int i = static_cast<int>(digits.size()) - 1;
  // Trailing nines roll over: "199" becomes "200", and "99" gains a digit to become "100".
  for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
  if (i < 0) {
    digits.insert(digits.begin(), '1');
  } else {
    ++digits[i];
  }
}

// Drops digits behind `scale`, half away from zero. No-op when the scale
// is already at most `scale`.
void RoundToScale(Decimal& d, int scale) {
  if (d.Scale <= scale) return;
  // Only the first dropped digit decides: "12345" at scale 3 (12.345) to scale 1 drops "45" on
  // '4', giving 12.3; 0.5 to scale 0 gives an empty digit string incremented to "1".
  const long drop = d.Scale - scale;
  const long keep = static_cast<long>(d.Digits.size()) - drop;
  char roundDigit = '0';
  if (keep >= 0) {
    roundDigit = d.Digits[keep];
    d.Digits.resize(keep);
  } else {
    // Every digit drops out, e.g. 0.005 rounded to scale 1, and the value becomes zero.
    d.Digits.clear();
  }
  if (roundDigit >= '5') Increment(d.Digits);
  d.Scale = scale;
  Normalise(d);
}

// Appends zeros until the scale is `scale` (no-op when it is larger).
void Rescale(Decimal& d, int scale) {
  if (d.Scale >= scale) return;
  // Zero stays an empty string; only its scale changes.
  if (!d.Digits.empty()) d.Digits.append(scale - d.Scale, '0');
  d.Scale = scale;
}

bool IsDigitChar(char16_t c) { return c >= u'0' && c <= u'9'; }

enum class Parse { Ok, Invalid, Overflow };

// [blanks][sign]digits[sep digits][(E|e)[sign]digits][blanks]
Parse ParseDecimal(std::u16string_view s, char16_t sep, Decimal& out) {
  s = FormatSettings::TrimBlanks(s);
  Decimal d;
  size_t i = 0;
  // A sign is taken only in front of the digits; ".5" and "5." both parse, but a lone separator
  // does not.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) d.Neg = s[i++] == u'-';
  bool point = false, any = false;
  long fraction = 0;
  for (; i < s.size(); ++i) {
    if (IsDigitChar(s[i])) {
      d.Digits += static_cast<char>(s[i]);
      any = true;
      if (point) ++fraction;
    } else if (s[i] == sep && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return Parse::Invalid;
  long exponent = 0;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negExp = s[i++] == u'-';
    if (i == s.size()) return Parse::Invalid;
    for (; i < s.size(); ++i) {
      if (!IsDigitChar(s[i])) return Parse::Invalid;
      // The exponent is clamped at 1000000 so long exponents cannot overflow; "1e" and "1e+" end
      // up invalid.
      exponent = std::min(exponent * 10 + (s[i] - u'0'), 1000000L);
    }
    if (negExp) exponent = -exponent;
  }
  if (i != s.size()) return Parse::Invalid;
  Normalise(d);
  // "1.25e1" gives digits "125", fraction 2 and exponent 1, so scale 1 and 12.5; "1e3" gives scale
  // -3, which becomes "1000" at scale 0 below.
  long scale = fraction - exponent;
  // Integer digits are the digit count minus the scale; more than 64 is an overflow, not an
  // invalid text.
  if (!d.IsZero() && static_cast<long>(d.Digits.size()) - scale > kMaxDigits) return Parse::Overflow;
  if (scale < 0) {
    if (!d.IsZero()) d.Digits.append(-scale, '0');
    scale = 0;
  }
  if (scale > kMaxPlaces) {  // round before the scale grows without bound
    // The clamp keeps the scale in an int; RoundToScale then drops the digits beyond kMaxPlaces.
    d.Scale = static_cast<int>(std::min(scale, 1000000L + kMaxDigits + 2));
    RoundToScale(d, kMaxPlaces);
  } else {
    d.Scale = static_cast<int>(scale);
  }
  out = std::move(d);
  return Parse::Ok;
}

// Rounds the fraction until the value fits a record; overflow when the
// integer part alone needs more than 64 digits.
void Fit(Decimal& d) {
  for (;;) {
    const int intDigits = d.IntDigits();
    if (intDigits > kMaxDigits) RaiseOverflow(u"an integer part of more than 64 digits");
    // The fraction gets the room the integer part leaves; rounding 9.99 can carry into a new
    // integer digit (10.0), which is why the loop checks again.
    const int room = std::min(kMaxPlaces, kMaxDigits - intDigits);
    if (d.Scale <= room) return;
    RoundToScale(d, room);
  }
}

TBcd Pack(Decimal d) {
  Fit(d);
  TBcd bcd{};
  // Precision is at least 1, so zero packs as one digit; 0.05 (digits "5", scale 2) is padded to
  // "05", precision 2.
  const int precision = std::max(1, d.IntDigits() + d.Scale);
  const std::string digits = std::string(precision - d.Digits.size(), '0') + d.Digits;
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>((d.Neg ? kSignBit : 0) | d.Scale);
  for (int k = 0; k < precision; ++k) {
    const uint8_t nibble = static_cast<uint8_t>(digits[k] - '0');
    // Digit k lives in byte k / 2, an even k in the high nibble: 12.5 packs as 0x12, 0x50 with
    // precision 3.
    bcd.Fraction[k / 2] |= (k % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : nibble;
  }
  return bcd;
}

const char16_t* Fault(const TBcd& bcd) {
  if (bcd.Precision < 1 || bcd.Precision > kMaxDigits) return u"precision outside 1..64";
  if (Scale(bcd) > bcd.Precision) return u"scale above precision";
  for (int k = 0; k < bcd.Precision; ++k) {
    const uint8_t byte = bcd.Fraction[k / 2];
    if (((k % 2 == 0) ? byte >> 4 : byte & 0x0F) > 9) return u"a digit outside 0..9";
  }
  return nullptr;
}

Decimal Unpack(const TBcd& bcd) {
  // A malformed record raises EConvertError here, before any arithmetic sees it.
  Validate(bcd);
  Decimal d;
  d.Neg = (bcd.SignSpecialPlaces & kSignBit) != 0;
  d.Scale = Scale(bcd);
  d.Digits.reserve(bcd.Precision);
  for (int k = 0; k < bcd.Precision; ++k) {
    const uint8_t byte = bcd.Fraction[k / 2];
    d.Digits += static_cast<char>('0' + ((k % 2 == 0) ? byte >> 4 : byte & 0x0F));
  }
  Normalise(d);
  return d;
}

std::string Aligned(const Decimal& d, int scale) {
  // Pads to a common scale no smaller than d.Scale; zero stays empty.
  return d.Digits + std::string(d.Digits.empty() ? 0 : scale - d.Scale, '0');
}

int CompareDigits(const std::string& a, const std::string& b) {
  // Normalised digit strings have no leading zeros, so the longer string is the larger number, and
  // equal lengths compare character by character.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareMagnitude(const Decimal& a, const Decimal& b) {
  const int scale = std::max(a.Scale, b.Scale);
  return CompareDigits(Aligned(a, scale), Aligned(b, scale));
}

int CompareDecimal(const Decimal& a, const Decimal& b) {
  if (a.Neg != b.Neg) return a.Neg ? -1 : 1;
  const int c = CompareMagnitude(a, b);
  return a.Neg ? -c : c;
}

std::string AddDigits(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  // Digits are added from the right, and the loop runs on while a carry remains.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for a >= b (as numbers).
std::string SubDigits(const std::string& a, const std::string& b) {
  // The result keeps a's length and may lead with zeros; callers normalise or strip them.
  std::string out(a);
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int s = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) s -= b[b.size() - 1 - i] - '0';
    borrow = s < 0;
    out[a.size() - 1 - i] = static_cast<char>('0' + (s + 10) % 10);
  }
  return out;
}

Decimal AddDecimal(const Decimal& a, const Decimal& b) {
  const int scale = std::max(a.Scale, b.Scale);
  const std::string x = Aligned(a, scale), y = Aligned(b, scale);
  Decimal r;
  r.Scale = scale;
  if (a.Neg == b.Neg) {
    r.Digits = AddDigits(x, y);
    r.Neg = a.Neg;
  } else if (CompareDigits(x, y) >= 0) {
    r.Digits = SubDigits(x, y);
    r.Neg = a.Neg;
  } else {
    r.Digits = SubDigits(y, x);
    r.Neg = b.Neg;
  }
  Normalise(r);
  return r;
}

std::string MulDigits(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string out;
  for (int v : acc) out += static_cast<char>('0' + v);
  return out;
}

// Quotient and remainder of two digit strings (den not zero).
void DivDigits(const std::string& num, const std::string& den, std::string& quot, std::string& rem) {
  quot.clear();
  rem.clear();
  // Long division, one digit of num at a time, each quotient digit found by at most nine
  // subtractions.
  for (char c : num) {
    rem += c;
    rem.erase(0, std::min(rem.find_first_not_of('0'), rem.size()));
    char q = '0';
    while (CompareDigits(rem, den) >= 0) {
      rem = SubDigits(rem, den);
      rem.erase(0, std::min(rem.find_first_not_of('0'), rem.size()));
      ++q;
    }
    quot += q;
  }
  quot.erase(0, std::min(quot.find_first_not_of('0'), quot.size()));
}

// a / b rounded half away from zero to `scale` fraction digits.
Decimal DivideToScale(const Decimal& a, const Decimal& b, int scale) {
  // num and den are scaled so their integer quotient is a / b times 10^scale: 2 / 3 at scale 2
  // divides 200 by 3.
  const int e = b.Scale - a.Scale + scale;
  std::string num = a.Digits, den = b.Digits;
  if (e >= 0) {
    num.append(e, '0');
  } else {
    den.append(-e, '0');
  }
  std::string quot, rem;
  DivDigits(num, den, quot, rem);
  // Half away from zero: twice the remainder is compared with den, so 200 / 3 leaves 2, 4 >= 3,
  // and 66 becomes 67, i.e. 0.67.
  if (CompareDigits(AddDigits(rem, rem), den) >= 0) {
    if (quot.empty()) quot = "0";
    Increment(quot);
  }
  Decimal r;
  r.Digits = quot;
  r.Scale = scale;
  r.Neg = a.Neg != b.Neg;
  Normalise(r);
  return r;
}

// A binary float through its shortest round-trip text.
template <class T>
Decimal FromFloating(T value) {
  if (!std::isfinite(value)) throw EConvertError(u"A decimal cannot hold an infinite or NaN value");
  char buf[64];
  // The shortest round-trip text, not the exact binary value: 0.1 gives "1e-01" and so exactly
  // 0.1.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::u16string text = Widen(std::string_view(buf, res.ptr - buf));
  Decimal d;
  // The text is always well formed, so only an overflow fails, e.g. 1e70 with 71 integer digits.
  if (ParseDecimal(text, u'.', d) != Parse::Ok) RaiseOverflow(text + u" needs more than 64 integer digits");
  return d;
}

Decimal FromUnsigned(uint64_t magnitude, bool negative, int scale) {
  Decimal d;
  d.Digits = std::to_string(magnitude);
  d.Neg = negative;
  d.Scale = scale;
  Normalise(d);
  return d;
}

Decimal FromCurrency(Currency value) {
  const bool neg = value.Value < 0;
  // Negating in unsigned arithmetic lets INT64_MIN through; the 4 places are the currency's fixed
  // scale.
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value.Value) : static_cast<uint64_t>(value.Value);
  return FromUnsigned(mag, neg, 4);
}

// The integer digits (scale 0) as a magnitude; false when above `limit`.
bool ToMagnitude(const Decimal& d, uint64_t limit, uint64_t& mag) {
  uint64_t v = 0;
  for (char c : d.Digits) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + digit <= limit without overflowing; the digits are read as an integer, so
    // callers round or rescale to the scale they want first.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  mag = v;
  return true;
}

int64_t ToInt64(Decimal d, int scale, std::u16string_view what) {
  RoundToScale(d, scale);
  Rescale(d, scale);
  uint64_t mag;
  // The limit is one larger for negatives so INT64_MIN fits; for a currency 1.23456 rounds to
  // 12346 at scale 4.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (d.Neg ? 1 : 0);
  if (!ToMagnitude(d, limit, mag)) RaiseOverflow(what);
  return d.Neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

std::u16string ToText(const Decimal& d, char16_t sep, bool trimFraction) {
  int scale = d.Scale;
  std::string digits = d.Digits;
  if (trimFraction) {
    // Used by CurrToStr: 1.5000 prints as "1.5", and zero loses its scale entirely.
    while (scale > 0 && !digits.empty() && digits.back() == '0') {
      digits.pop_back();
      --scale;
    }
    if (digits.empty()) scale = 0;
  }
  // Leading zeros give an integer digit: digits "5" at scale 2 become "005" and print as "0.05".
  if (static_cast<int>(digits.size()) <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::u16string out = d.Neg ? u"-" : u"";
  const size_t intLen = digits.size() - scale;
  out += Widen(std::string_view(digits).substr(0, intLen));
  if (scale > 0) {
    out += sep;
    out += Widen(std::string_view(digits).substr(intLen));
  }
  return out;
}

// The two-digit numbers packed four bits a digit, the first digit high.
constexpr auto kPackedPairs = [] {
  std::array<uint8_t, 100> packed{};
  // Two digits per byte, the tens digit high: 42 packs as 0x42.
  for (int i = 0; i < 100; ++i) packed[i] = static_cast<uint8_t>((i / 10) << 4 | i % 10);
  return packed;
}();

// Magnitude x 10^-Scale (Scale 0..kMaxPlaces) as the canonical record,
// negative when Negative: its digits two to a byte, the last pair first;
// no text on the way.
TBcd PackScaled(bool Negative, uint64_t Magnitude, int Scale) noexcept {
  // Ten pairs are enough, since a 64-bit magnitude has at most 20 digits.
  uint8_t pairs[10];
  int n = 0;
  for (; Magnitude > UINT32_MAX; Magnitude /= 100) pairs[n++] = kPackedPairs[Magnitude % 100];
  // The rest in 32 bits, which divide faster.
  auto rest = static_cast<uint32_t>(Magnitude);
  for (; rest >= 100; rest /= 100) pairs[n++] = kPackedPairs[rest % 100];
  // len is the digit count: 12345 gives pairs 45 and 23, then rest 1, so len 2 * 2 + 1 = 5.
  const int len = 2 * n + (rest >= 10 ? 2 : 1);
  pairs[n++] = kPackedPairs[rest];
  // A scale above the digit count pads with leading zeros: 5 at scale 2 has precision 2, i.e.
  // 0.05.
  const int precision = std::max(len, Scale);
  TBcd bcd{};
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>((Negative ? kSignBit : 0) | Scale);
  // Digit k of the record is the high nibble of byte k / 2 for an even k;
  // the last digit is digit precision - 1, and the places in front of the
  // value stay zero.
  const int last = (precision - 1) / 2;
  if (precision % 2 == 0) {
    for (int i = 0; i < n; ++i) bcd.Fraction[last - i] = pairs[i];
  } else {
    // With an odd precision each pair straddles two bytes: 12345 at precision 5 ends as 0x12,
    // 0x34, 0x50.
    for (int i = 0; i < n; ++i) {
      bcd.Fraction[last - i] |= static_cast<uint8_t>((pairs[i] & 0x0F) << 4);
      if (last - i > 0) bcd.Fraction[last - i - 1] |= static_cast<uint8_t>(pairs[i] >> 4);
    }
  }
  return bcd;
}

// Magnitude without its last Drop digits (Drop >= 1), rounded half away
// from zero on the first digit dropped.
uint64_t DropDigits(uint64_t Magnitude, int Drop) noexcept {
  for (int k = 1; k < Drop && Magnitude != 0; ++k) Magnitude /= 10;
  // 12345 with Drop 2 becomes 1234, then 123 because 4 < 5; with Drop 1 it becomes 1235.
  return Magnitude / 10 + (Magnitude % 10 >= 5 ? 1 : 0);
}

}  // namespace

bool IsValid(const TBcd& bcd) noexcept { return Fault(bcd) == nullptr; }

void Validate(const TBcd& bcd) {
  if (const char16_t* fault = Fault(bcd)) throw EConvertError(std::u16string(u"Invalid BCD value: ") + fault);
}

int Precision(const TBcd& bcd) {
  Validate(bcd);
  return bcd.Precision;
}

bool IsNegative(const TBcd& bcd) { return Unpack(bcd).Neg; }

bool IsZero(const TBcd& bcd) { return Unpack(bcd).IsZero(); }

bool TryStrToBcd(std::u16string_view s, TBcd& bcd, const TFormatSettings& fs) noexcept {
  try {
    Decimal d;
    // Parse failures and Pack's overflow, caught below, both answer false.
    if (ParseDecimal(s, fs.DecimalSeparator, d) != Parse::Ok) return false;
    bcd = Pack(std::move(d));
    return true;
  } catch (...) {
    return false;
  }
}

TBcd StrToBcd(std::u16string_view s, const TFormatSettings& fs) {
  Decimal d;
  switch (ParseDecimal(s, fs.DecimalSeparator, d)) {
    case Parse::Ok: return Pack(std::move(d));
    case Parse::Overflow:
      throw EConvertError(QuoteForMessage(s) + u" is out of the range of a BCD value (64 digits)");
    case Parse::Invalid: break;
  }
  throw EConvertError(QuoteForMessage(s) + u" is not a valid BCD value");
}

TBcd StrToBcd(std::u16string_view s) { return StrToBcd(s, FormatSettings::Current()); }

std::u16string BcdToStr(const TBcd& bcd, const TFormatSettings& fs) {
  return ToText(Unpack(bcd), fs.DecimalSeparator, false);
}

std::u16string BcdToStr(const TBcd& bcd) { return BcdToStr(bcd, FormatSettings::Current()); }

void StoreIntegerToBcd(void* Dest, int64_t Value, int Scale) noexcept {
  // Zero packs as one digit at scale 0, whatever scale was requested.
  TBcd bcd{1, 0, {}};  // zero, whatever the scale
  if (Value != 0) {
    bool negative = Value < 0;
    // The magnitude in unsigned arithmetic: INT64_MIN has no positive Int64.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
    if (Scale > kMaxPlaces) {
      // Extra places are rounded away and may leave zero, whose sign is then cleared.
      magnitude = DropDigits(magnitude, Scale - kMaxPlaces);
      negative = negative && magnitude != 0;  // zero is never negative
    }
    // Scales outside 0..kMaxPlaces are clamped; a negative scale packs as scale 0.
    bcd = PackScaled(negative, magnitude, std::clamp(Scale, 0, kMaxPlaces));
  }
  // Copied byte by byte because Dest is an untyped address of any alignment.
  std::memcpy(Dest, &bcd, sizeof bcd);
}

TBcd IntegerToBcd(int64_t Value, int Scale) noexcept {
  TBcd bcd;
  StoreIntegerToBcdInline(&bcd, Value, Scale);
  return bcd;
}

TBcd UInt64ToBcd(uint64_t value) { return Pack(FromUnsigned(value, false, 0)); }

TBcd DoubleToBcd(double value) { return Pack(FromFloating(value)); }

TBcd SingleToBcd(float value) { return Pack(FromFloating(value)); }

TBcd CurrToBcd(Currency value) { return Pack(FromCurrency(value)); }

int64_t BcdToInt64(const TBcd& bcd) {
  return ToInt64(Unpack(bcd), 0, u"the value is out of the range of a 64-bit integer");
}

uint64_t BcdToUInt64(const TBcd& bcd) {
  Decimal d = Unpack(bcd);
  // Rounding to an integer comes first, so -0.4 becomes zero and passes, while -0.6 becomes -1 and
  // raises.
  RoundToScale(d, 0);
  uint64_t mag;
  if ((d.Neg && !d.IsZero()) || !ToMagnitude(d, std::numeric_limits<uint64_t>::max(), mag))
    RaiseOverflow(u"the value is out of the range of an unsigned 64-bit integer");
  return mag;
}

double BcdToDouble(const TBcd& bcd) {
  const Decimal d = Unpack(bcd);
  if (d.IsZero()) return 0.0;
  // The conversion goes through text so from_chars does the rounding: digits "125" at scale 2
  // become "125e-2", 1.25.
  const std::string text = (d.Neg ? "-" : "") + d.Digits + "e-" + std::to_string(d.Scale);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

Currency BcdToCurr(const TBcd& bcd) { return Currency{ToInt64(Unpack(bcd), 4, kCurrencyRange)}; }

int Compare(const TBcd& a, const TBcd& b) { return CompareDecimal(Unpack(a), Unpack(b)); }

TBcd Add(const TBcd& a, const TBcd& b) { return Pack(AddDecimal(Unpack(a), Unpack(b))); }

TBcd Subtract(const TBcd& a, const TBcd& b) {
  Decimal y = Unpack(b);
  // Zero is not negated, so it is never negative.
  if (!y.IsZero()) y.Neg = !y.Neg;
  return Pack(AddDecimal(Unpack(a), y));
}

TBcd Multiply(const TBcd& a, const TBcd& b) {
  const Decimal x = Unpack(a), y = Unpack(b);
  Decimal r;
  r.Digits = MulDigits(x.Digits, y.Digits);
  r.Scale = x.Scale + y.Scale;
  r.Neg = x.Neg != y.Neg;
  Normalise(r);
  return Pack(std::move(r));
}

TBcd Divide(const TBcd& a, const TBcd& b) {
  const Decimal x = Unpack(a), y = Unpack(b);
  if (y.IsZero()) throw EConvertError(u"Decimal division by zero");
  // The integer quotient first tells how many integer digits the result needs, which fixes the
  // room left for the fraction.
  const int intDigits = DivideToScale(x, y, 0).IntDigits();
  if (intDigits > kMaxDigits) RaiseOverflow(u"the quotient needs more than 64 integer digits");
  Decimal r = DivideToScale(x, y, std::min(kMaxPlaces, kMaxDigits - intDigits));
  // Trailing zeros of the quotient are dropped: 1 / 4 comes back as 0.25, not padded to the full
  // scale.
  while (r.Scale > 0 && !r.Digits.empty() && r.Digits.back() == '0') {
    r.Digits.pop_back();
    --r.Scale;
  }
  if (r.IsZero()) r.Scale = 0;
  return Pack(std::move(r));
}

TBcd Negate(const TBcd& a) {
  Decimal d = Unpack(a);
  if (!d.IsZero()) d.Neg = !d.Neg;
  return Pack(std::move(d));
}

bool TryStrToCurr(std::u16string_view s, Currency& value, const TFormatSettings& fs) noexcept {
  try {
    Decimal d;
    if (ParseDecimal(s, fs.DecimalSeparator, d) != Parse::Ok) return false;
    value = Currency{ToInt64(std::move(d), 4, kCurrencyRange)};
    return true;
  } catch (...) {
    return false;
  }
}

Currency StrToCurr(std::u16string_view s, const TFormatSettings& fs) {
  Decimal d;
  const Parse p = ParseDecimal(s, fs.DecimalSeparator, d);
  if (p == Parse::Invalid) throw EConvertError(QuoteForMessage(s) + u" is not a valid currency value");
  // An Overflow parse, like a value ToInt64 rejects, falls through to the out-of-range message.
  if (p == Parse::Ok) {
    try {
      return Currency{ToInt64(std::move(d), 4, kCurrencyRange)};
    } catch (const EConvertError&) {
    }
  }
  throw EConvertError(QuoteForMessage(s) + u" is out of the range of a currency value");
}

std::u16string CurrToStr(Currency value, const TFormatSettings& fs) {
  return ToText(FromCurrency(value), fs.DecimalSeparator, true);
}

std::u16string CurrToStr(Currency value) { return CurrToStr(value, FormatSettings::Current()); }

Currency DoubleToCurr(double value) { return Currency{ToInt64(FromFloating(value), 4, kCurrencyRange)}; }

// Through the BCD record's text, so the double is rounded once by from_chars.
double CurrToDouble(Currency value) { return BcdToDouble(CurrToBcd(value)); }

Currency Int64ToCurr(int64_t value) {
  int64_t scaled;
  // The multiplication is checked, so a value whose scaled form does not fit 64 bits raises
  // instead of wrapping.
  if (__builtin_mul_overflow(value, Currency::Scale, &scaled)) RaiseOverflow(kCurrencyRange);
  return Currency{scaled};
}

int64_t CurrToInt64(Currency value) {
  // Division truncates toward zero and the remainder takes the value's sign; a remainder of half
  // the scale or more moves one step away from zero, so 2.5 gives 3 and -2.5 gives -3.
  int64_t q = value.Value / Currency::Scale;
  const int64_t r = value.Value % Currency::Scale;
  if (r >= Currency::Scale / 2) ++q;
  if (r <= -Currency::Scale / 2) --q;
  return q;
}

}  // namespace Bcd
}  // namespace dbx
