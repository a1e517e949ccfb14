/* CRFunctions: see CRFunctions.h. */
#include "core/CRFunctions.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "core/Bcd.h"
#include "core/TextConv.h"

namespace dbx::CRFunctions {

std::unique_ptr<TEvent> CreateEvent(bool initialState) { return std::make_unique<TEvent>(true, initialState); }

double Power10(unsigned n) {
  static constexpr double kTable[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  // Powers up to 18 come straight from the table. Above that, 1e18 is multiplied in until at most
  // 18 remain: n = 37 gives 1e18 * 1e18 with n = 1 left, so 1e36 * 1e1. The loop stops early once
  // the product overflows to infinity.
  if (n <= 18) return kTable[n];
  double x = 1e18;
  n -= 18;
  while (n >= 19 && !std::isinf(x)) {
    x *= 1e18;
    n -= 18;
  }
  if (std::isinf(x)) return x;
  return x * kTable[n];
}

// ---- TBcd re-scaling ----

namespace {

constexpr int kMaxBcdDigits = 64;

bool ValidShape(int precision, int scale) {
  return scale >= 0 && scale <= precision && precision <= kMaxBcdDigits;
}

// Digit k (0 = most significant) of b; k within 0..63.
int Digit(const TBcd& b, int k) {
  const uint8_t byte = b.Fraction[k / 2];
  // Two digits per byte: an even k is the high nibble and an odd k the low one, so digit 3 is the
  // low nibble of Fraction[1].
  return (k % 2 == 0) ? byte >> 4 : byte & 0x0F;
}

void SetDigit(TBcd& b, int k, int d) {
  uint8_t& byte = b.Fraction[k / 2];
  byte = (k % 2 == 0) ? static_cast<uint8_t>((byte & 0x0F) | (d << 4)) : static_cast<uint8_t>((byte & 0xF0) | d);
}

}  // namespace

bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int scale) {
  const TBcd src = in;  // in and out may alias
  const int inPrec = src.Precision;
  const int inScale = Bcd::Scale(src);
  if (!ValidShape(precision, scale) || !ValidShape(inPrec, inScale)) return false;

  TBcd r = src;
  bool result = true;
  if (precision != inPrec || scale != inScale) {
    if (scale < inScale)
      for (int k = inPrec - (inScale - scale); k < inPrec; ++k)
        if (Digit(src, k) != 0) result = false;  // decimals dropped
    // Positive: integer digits to drop; negative: leading zeros to add.
    const int shift = (inPrec - inScale) - (precision - scale);
    // Example: 123.45 (precision 5, scale 2) to precision 6, scale 1 gives shift (5-2)-(6-1) = -2.
    // Out digits 0..5 read in's positions -2..3, giving 00123.4, and the dropped 5 makes the
    // result false.
    for (int k = 0; k < shift; ++k)
      if (Digit(src, k) != 0) result = false;  // integer digits lost
    // Positions outside in's digits read as 0, whatever its unused nibbles hold.
    for (int j = 0; j < precision; ++j) {
      const int pos = j + shift;
      SetDigit(r, j, (pos < 0 || pos >= inPrec) ? 0 : Digit(src, pos));
    }
  }
  // An odd precision leaves the low nibble of its last byte unused, for example digit 5 for
  // precision 5. That nibble is zeroed, and every byte after it up to the 32nd (64 digits) is
  // cleared.
  if (precision % 2 == 1) SetDigit(r, precision, 0);
  for (int i = (precision + 1) / 2; i < 32; ++i) r.Fraction[i] = 0;
  r.Precision = static_cast<uint8_t>(precision);
  // Only the top bit of the old flags survives, as the sign. The new scale goes into the low bits,
  // and every other bit is cleared.
  r.SignSpecialPlaces = static_cast<uint8_t>((src.SignSpecialPlaces & 0x80) | scale);
  out = r;
  return result;
}

// ---- UTF-8 / UTF-16 ----

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

uint32_t UnicodeToUtf8(char* dest, uint32_t maxDestBytes, const char16_t* source, uint32_t sourceChars) {
  if (source == nullptr) return 0;
  const std::string utf8 = ToUtf8(std::u16string_view(source, sourceChars));
  if (dest == nullptr) return static_cast<uint32_t>(utf8.size());
  if (maxDestBytes == 0) return 0;
  // One byte is kept for the terminator. Example: "aé" is 3 bytes; with a 3-byte buffer n starts
  // at 2. Byte 2 is a continuation byte, so n falls to 1, and "a" plus the zero is written,
  // returning 2.
  size_t n = std::min<size_t>(utf8.size(), maxDestBytes - 1);
  // Give up a character cut by the limit as a whole.
  while (n > 0 && n < utf8.size() && IsContinuation(static_cast<unsigned char>(utf8[n]))) --n;
  std::memcpy(dest, utf8.data(), n);
  dest[n] = 0;
  return static_cast<uint32_t>(n + 1);
}

uint32_t Utf8ToUnicode(char16_t* dest, uint32_t maxDestChars, const char* source, uint32_t sourceBytes) {
  if (source == nullptr) return 0;
  const std::u16string text = FromUtf8(std::string_view(source, sourceBytes));
  if (dest == nullptr || maxDestChars == 0) return static_cast<uint32_t>(text.size());
  // One unit is kept for the terminator. When the cut lands between a high and a low surrogate,
  // the high one is dropped too.
  size_t n = std::min<size_t>(text.size(), maxDestChars - 1);
  // A surrogate pair cut by the limit goes as a whole.
  if (n > 0 && n < text.size() && TextConv::IsLowSurrogate(text[n]) && TextConv::IsHighSurrogate(text[n - 1])) --n;
  std::memcpy(dest, text.data(), n * sizeof(char16_t));
  dest[n] = 0;
  return static_cast<uint32_t>(n + 1);
}

std::string CRUtf8Encode(std::u16string_view s) { return ToUtf8(s); }

std::u16string CRUtf8Decode(std::string_view s) { return FromUtf8(s); }

int IncompleteUtf8TailLength(const char* data, int len) {
  if (data == nullptr || len <= 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  // The backward scan stops at an ASCII byte, which means the tail is complete, or at a lead byte;
  // continuation bytes are passed over.
  const int first = len > 6 ? len - 6 : 0;
  int i = len - 1;
  for (; i >= first; --i) {
    if (p[i] < 0x80) return 0;
    if ((p[i] & 0xC0) == 0xC0) break;  // lead byte
  }
  // The window held only continuation bytes, so there is no lead byte to judge by.
  if (i < first) return 0;
  const unsigned char lead = p[i];
  int announced;
  // The lead byte's high bits give the length: 110xxxxx is 2, 1110xxxx 3, 11110xxx 4. Example: a
  // tail E2 82 finds lead E2, which announces 3, and returns 2.
  if (!(lead & 0x20))
    announced = 2;
  else if (!(lead & 0x10))
    announced = 3;
  else if (!(lead & 0x08))
    announced = 4;
  else
    announced = (lead & 0x04) ? 6 : 5;
  const int have = len - i;
  return have < announced ? have : 0;
}

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds become 100 ns units; dividing by 10000 then gives milliseconds, and
  // the cast keeps the low 32 bits.
  const uint64_t units100ns =
      static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
  return static_cast<uint32_t>(units100ns / 10000u);
}

bool SameMethod(const TMethod& a, const TMethod& b) noexcept { return a.Code == b.Code && a.Data == b.Data; }

std::u16string_view Trim(std::u16string_view s) noexcept {
  while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
  return s;
}

}  // namespace dbx::CRFunctions
