/* FormatSettings: the process default, the per-thread override and the
 * number texts (see FormatSettings.h). Numbers go through std::from_chars
 * and std::to_chars, which never consult the C locale. */
#include "core/FormatSettings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/AsciiText.h"
#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

// Points to the settings of the innermost live ScopedOverride on this thread, or is null when
// there is none. Each ScopedOverride saves the previous value in FPrevious and restores it.
thread_local const TFormatSettings* tlsOverride = nullptr;

const TFormatSettings& ProcessDefault() {
  // A function-local static, built once on first use. Its initialisation is thread-safe by the
  // language rules, and it is never changed afterwards.
  static const TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

[[noreturn]] void RaiseInvalid(std::u16string_view s, const char16_t* what) {
  throw EConvertError(QuoteForMessage(s) + u" is not a valid " + what);
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads [sign]digits of a trimmed text into a magnitude; false when the
// text is not of that form or the magnitude passes `limit`.
bool ParseInteger(std::u16string_view s, bool& negative, uint64_t& magnitude, uint64_t limit) {
  s = FormatSettings::TrimBlanks(s);
  size_t i = 0;
  negative = false;
  // The sign is consumed here. A text that is only a sign, or is empty after trimming, fails at
  // the next check.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (i == s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return false;
    const uint64_t d = s[i] - u'0';
    // This tests v * 10 + d <= limit without overflowing. Example with limit 2147483648: v =
    // 214748364 allows d = 8, since (2147483648 - 8) / 10 = 214748364. It rejects d = 9, since
    // (2147483648 - 9) / 10 = 214748363.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  magnitude = v;
  return true;
}

bool ParseSigned(std::u16string_view s, int64_t& value, int64_t lo, int64_t hi) {
  bool negative;
  uint64_t mag;
  // hi + 1 lets the magnitude of the minimum pass ParseInteger, for example 2147483648 for int32.
  // The next check rejects that magnitude when there is no minus. For int64, hi + 1 = 2^63 still
  // fits in uint64.
  const uint64_t limit = static_cast<uint64_t>(hi) + 1;  // room for the minimum
  if (!ParseInteger(s, negative, mag, limit)) return false;
  if (!negative && mag > static_cast<uint64_t>(hi)) return false;
  if (negative) {
    // -(lo + 1) + 1 is |lo| computed without int64 overflow. For INT64_MIN, -(lo + 1) is
    // INT64_MAX, and the + 1 happens in unsigned.
    if (mag > static_cast<uint64_t>(-(lo + 1)) + 1) return false;
    // Negating as -(mag - 1) - 1 turns mag = 2^63 into INT64_MIN without an intermediate overflow.
    // "-0" gives 0.
    value = mag == 0 ? 0 : -static_cast<int64_t>(mag - 1) - 1;
  } else {
    value = static_cast<int64_t>(mag);
  }
  return true;
}

// A text of integer form that did not fit is out of range; anything else
// is not an integer.
[[noreturn]] void RaiseIntegerText(std::u16string_view s, const char16_t* target) {
  const std::u16string_view t = FormatSettings::TrimBlanks(s);
  // This picks the error. "99999999999" (sign and digits only) is reported as out of range. "12a",
  // "-" and "" are reported as not an integer, because digits starts false when nothing follows
  // the sign.
  size_t i = (!t.empty() && (t[0] == u'+' || t[0] == u'-')) ? 1 : 0;
  bool digits = i < t.size();
  for (; i < t.size(); ++i) digits = digits && IsDigit(t[i]);
  if (digits) throw EConvertError(QuoteForMessage(s) + u" is out of the range of " + target);
  RaiseInvalid(s, u"integer value");
}

// The float syntax of the unit comment, rewritten as ASCII for
// std::from_chars. `magnitude` is the decimal exponent of the first
// significant digit (meaningless when there is none).
bool NormaliseFloat(std::u16string_view s, char16_t sep, std::string& ascii, long& magnitude) {
  size_t i = 0;
  // A '-' is copied and a '+' is dropped, because std::from_chars does not accept a leading '+'.
  // The caller has already trimmed blanks.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    if (s[i] == u'-') ascii += '-';
    ++i;
  }
  // intDigits counts digits before the separator. leadingZeros counts zeros before the first
  // non-zero digit, on either side of the separator. Only the first separator is taken; a second
  // one stops the loop and is rejected at the end check.
  long intDigits = 0, leadingZeros = 0, digits = 0;
  bool significant = false, point = false;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (IsDigit(c)) {
      ascii += static_cast<char>(c);
      ++digits;
      if (c != u'0') significant = true;
      if (!point) ++intDigits;
      if (!significant) ++leadingZeros;
    } else if (c == sep && !point) {
      ascii += '.';
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  long exponent = 0;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ascii += 'e';
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
      negExp = s[i] == u'-';
      if (negExp) ascii += '-';
      ++i;
    }
    // "1e", "1e+" and "1e-" with nothing after the marker are invalid.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!IsDigit(s[i])) return false;
      ascii += static_cast<char>(s[i]);
      // The exponent stops growing once it reaches 100000, so it stays below 1,000,000. An
      // exponent text of any length therefore cannot overflow `long`. Only the sign of magnitude
      // is used afterwards.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - u'0');
    }
    if (negExp) exponent = -exponent;
  }
  // Anything left over is rejected, such as a thousand separator, a second decimal separator or
  // letters.
  if (i != s.size()) return false;
  // Examples: "123.4" gives 3 - 0 - 1 = 2 (1.234e2). "0.005" gives 1 - 3 - 1 = -3 (5e-3). "1e400"
  // gives 400.
  magnitude = intDigits - leadingZeros - 1 + exponent;
  return true;
}

std::u16string FromAscii(std::string_view s, char16_t sep) {
  std::u16string out;
  out.reserve(s.size());
  // This is the inverse of NormaliseFloat's rewrite: the ASCII '.' becomes the settings' decimal
  // separator.
  for (char c : s) out += c == '.' ? sep : static_cast<char16_t>(c);
  return out;
}

// Shortest round-trip digits of a finite non-zero value in scientific form
// ("d.ddde-XX") turned into the layout of FloatToStr.
template <class T>
std::u16string FormatShortest(T value, const TFormatSettings& fs) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  // These cases are handled before to_chars. value == 0 also holds for -0.0, so negative zero
  // prints as "0".
  if (value == 0) return u"0";
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that read back as the same
  // value, for example 1234.5 as "1.2345e+03". std::stoi reads the "+03" exponent as 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const size_t e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string mantissa = sci.substr(0, e);
  const bool negative = mantissa[0] == '-';
  std::string digits;
  // Only the digits of the mantissa are kept, so the sign and the point are dropped; the sign is
  // re-added from `negative`.
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  std::string out = negative ? "-" : "";
  // Examples: 1.5e20 gives "1.5E20", and 1e-7 gives "1E-7". A single digit gets no point.
  if (exponent < -5 || exponent > 14) {
    out += digits[0];
    if (digits.size() > 1) out += '.' + digits.substr(1);
    out += 'E' + std::to_string(exponent);
  } else if (exponent < 0) {
    // Example: 0.00123 has exponent -3 and digits "123", giving "0." + "00" + "123".
    out += "0." + std::string(-exponent - 1, '0') + digits;
  } else {
    const size_t intLen = static_cast<size_t>(exponent) + 1;
    // Example: 1500 has digits "15" and intLen 4, padded to "1500". Example: 1234.5 has digits
    // "12345" and intLen 4, giving "1234.5".
    if (digits.size() <= intLen) {
      out += digits + std::string(intLen - digits.size(), '0');
    } else {
      out += digits.substr(0, intLen) + '.' + digits.substr(intLen);
    }
  }
  return FromAscii(out, fs.DecimalSeparator);
}

}  // namespace

TFormatSettings TFormatSettings::Invariant() {
  // Only the names are filled in here; separators, formats and the century window keep their
  // member defaults.
  TFormatSettings fs;
  fs.ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                        u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  fs.LongMonthNames = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
  fs.ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  fs.LongDayNames = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
  return fs;
}

namespace FormatSettings {

const TFormatSettings& Current() noexcept { return tlsOverride ? *tlsOverride : ProcessDefault(); }

// FPrevious is captured before tlsOverride is repointed. tlsOverride then points at this object's
// own FSettings, which is why copying is deleted. Destruction must run in nested order, since each
// object restores exactly the value it saw.
ScopedOverride::ScopedOverride(TFormatSettings settings) : FSettings(std::move(settings)), FPrevious(tlsOverride) {
  tlsOverride = &FSettings;
}

ScopedOverride::~ScopedOverride() { tlsOverride = FPrevious; }

TFormatSettings CommaDecimal() {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  fs.DateSeparator = u'.';
  fs.ListSeparator = u';';
  // The "/" in this format writes DateSeparator, so dates come out as dd.mm.yyyy.
  fs.ShortDateFormat = u"dd/mm/yyyy";
  return fs;
}

std::u16string_view TrimBlanks(std::u16string_view s) noexcept {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool TryStrToInt(std::u16string_view s, int32_t& value) noexcept {
  int64_t v;
  // ParseSigned has already checked the int32 range, so the cast cannot change the value.
  if (!ParseSigned(s, v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::u16string_view s, int64_t& value) noexcept {
  return ParseSigned(s, value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

bool TryStrToUInt64(std::u16string_view s, uint64_t& value) noexcept {
  bool negative;
  uint64_t mag;
  if (!ParseInteger(s, negative, mag, std::numeric_limits<uint64_t>::max())) return false;
  // "-0" and "+0" are accepted as 0; any other negative is rejected rather than wrapped.
  if (negative && mag != 0) return false;
  value = mag;
  return true;
}

int32_t StrToInt(std::u16string_view s) {
  int32_t v;
  if (TryStrToInt(s, v)) return v;
  // RaiseIntegerText never returns, so no return statement follows. The same holds for the two
  // functions below.
  RaiseIntegerText(s, u"a 32-bit integer");
}

int64_t StrToInt64(std::u16string_view s) {
  int64_t v;
  if (TryStrToInt64(s, v)) return v;
  RaiseIntegerText(s, u"a 64-bit integer");
}

uint64_t StrToUInt64(std::u16string_view s) {
  uint64_t v;
  if (TryStrToUInt64(s, v)) return v;
  RaiseIntegerText(s, u"an unsigned 64-bit integer");
}

std::u16string IntToStr(int64_t value) { return Widen(std::to_string(value)); }

std::u16string UIntToStr(uint64_t value) { return Widen(std::to_string(value)); }

namespace {

enum class FloatParse { Ok, Invalid, Overflow };

FloatParse ParseFloat(std::u16string_view s, double& value, char16_t sep) {
  s = TrimBlanks(s);
  // The words are matched after trimming and in any case. "+NAN" and "-NAN" are not among them;
  // they go to NormaliseFloat and are rejected there.
  if (AsciiText::EqualsIgnoreCase(s, u"INF") || AsciiText::EqualsIgnoreCase(s, u"+INF")) {
    value = std::numeric_limits<double>::infinity();
    return FloatParse::Ok;
  }
  if (AsciiText::EqualsIgnoreCase(s, u"-INF")) {
    value = -std::numeric_limits<double>::infinity();
    return FloatParse::Ok;
  }
  if (AsciiText::EqualsIgnoreCase(s, u"NAN")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return FloatParse::Ok;
  }
  std::string ascii;
  long magnitude = 0;
  if (!NormaliseFloat(s, sep, ascii, magnitude)) return FloatParse::Invalid;
  double v = 0;
  const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  // On result_out_of_range, from_chars leaves v unchanged, so the sign of magnitude decides.
  // Example: "1e400" (magnitude 400) is Overflow. "1e-400" (magnitude -400) becomes zero carrying
  // the text's sign.
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude >= 0) return FloatParse::Overflow;
    v = ascii[0] == '-' ? -0.0 : 0.0;  // below the smallest double
  } else if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size()) {
    return FloatParse::Invalid;
  }
  value = v;
  return FloatParse::Ok;
}

}  // namespace

bool TryStrToFloat(std::u16string_view s, double& value, const TFormatSettings& fs) noexcept {
  try {
    return ParseFloat(s, value, fs.DecimalSeparator) == FloatParse::Ok;
  } catch (...) {  // allocation failure
    return false;
  }
}

double StrToFloat(std::u16string_view s, const TFormatSettings& fs) {
  double v = 0;
  switch (ParseFloat(s, v, fs.DecimalSeparator)) {
    case FloatParse::Ok: return v;
    case FloatParse::Overflow:
      throw EConvertError(QuoteForMessage(s) + u" is out of the range of a floating point value");
    // Invalid leaves the switch and reaches RaiseInvalid below, which never returns.
    case FloatParse::Invalid: break;
  }
  RaiseInvalid(s, u"floating point value");
}

double StrToFloat(std::u16string_view s) { return StrToFloat(s, Current()); }

std::u16string FloatToStr(double value, const TFormatSettings& fs) { return FormatShortest(value, fs); }

std::u16string FloatToStr(double value) { return FloatToStr(value, Current()); }

std::u16string SingleToStr(float value, const TFormatSettings& fs) { return FormatShortest(value, fs); }

bool TryStrToBool(std::u16string_view s, bool& value, const TFormatSettings& fs) noexcept {
  const std::u16string_view t = TrimBlanks(s);
  if (AsciiText::EqualsIgnoreCase(t, u"True")) {
    value = true;
    return true;
  }
  if (AsciiText::EqualsIgnoreCase(t, u"False")) {
    value = false;
    return true;
  }
  double d;
  // Any float text the settings accept is a Boolean. "1" and "INF" give true, "0.0" gives false,
  // and "NAN" is refused. Under CommaDecimal, "0,5" gives true.
  if (!TryStrToFloat(t, d, fs) || std::isnan(d)) return false;
  value = d != 0;
  return true;
}

bool StrToBool(std::u16string_view s, const TFormatSettings& fs) {
  bool v;
  if (!TryStrToBool(s, v, fs)) RaiseInvalid(s, u"Boolean value");
  return v;
}

bool StrToBool(std::u16string_view s) { return StrToBool(s, Current()); }

std::u16string BoolToStr(bool value) { return value ? u"True" : u"False"; }

}  // namespace FormatSettings
}  // namespace dbx
