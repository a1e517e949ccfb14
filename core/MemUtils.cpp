/* MemUtils: see MemUtils.h. */
#include "core/MemUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Exceptions.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"
#include "core/Unicode.h"

namespace dbx::MemUtils {

namespace {

// A negative len, the header's -1, means the text runs to its zero terminator, which char_traits
// measures; any other len is used as it stands, even if a zero appears earlier.
template <class Ch>
size_t BufferLength(const Ch* p, int len) {
  if (len >= 0) return static_cast<size_t>(len);
  return std::char_traits<Ch>::length(p);
}

// The first n units of p less the zeros and blanks that end them.
template <class Ch>
size_t WithoutTrailingBlanksOrZeros(const Ch* p, size_t n) {
  while (n > 0 && (p[n - 1] == 0 || p[n - 1] == Ch(' '))) --n;
  return n;
}

// What ends the text from the last unit that is neither zero nor blank
// holds zeros and blanks alone: all of it becomes zero.
template <class Ch>
void TrimInPlace(Ch* p, int len) {
  // A null pointer has nothing to trim, whatever len says.
  if (p == nullptr) return;
  const size_t n = BufferLength(p, len);
  const size_t kept = WithoutTrailingBlanksOrZeros(p, n);
  // Example: "ab \0 " with len 5 keeps 2 units, so units 2 to 4 all become zero and the buffer
  // reads "ab".
  std::fill(p + kept, p + n, Ch(0));
}

template <class Ch>
std::basic_string<Ch> Trimmed(const Ch* p, int len) {
  if (p == nullptr) return {};
  // Only the kept units are copied into the new string, so the caller's buffer is left as it was.
  return std::basic_string<Ch>(p, WithoutTrailingBlanksOrZeros(p, BufferLength(p, len)));
}

// The zero-terminated text at p, at most maxLen units, never read further.
std::u16string_view Bounded(const char16_t* p, int maxLen) {
  // A null pointer or a maxLen of zero or less gives the empty view, so the comparisons below see
  // empty text.
  if (p == nullptr || maxLen <= 0) return {};
  size_t n = 0;
  while (n < static_cast<size_t>(maxLen) && p[n] != 0) ++n;
  return {p, n};
}

}  // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  constexpr int64_t kMSecsPerDay = SqlTimeStamp::kMSecsPerDay;
  // 1e10 days is about 8.64e17 milliseconds, which is within int64 range; NaN and infinities are
  // refused before any conversion.
  if (!std::isfinite(value) || std::fabs(value) > 1e10) throw EConvertError(u"Invalid date-time value");
  const int64_t msecs = SqlTimeStamp::WholeMSecs(value);
  TTimeStamp ts;
  // Integer division truncates toward zero. Example: if WholeMSecs gives -108000000 for -1.25, the
  // quotient is -1 and Date is 693593.
  ts.Date = static_cast<int32_t>(kZeroDateDay + msecs / kMSecsPerDay);
  // The absolute value keeps the time of day at zero or above before the zero date: -108000000
  // gives 21600000, which is 06:00.
  ts.Time = static_cast<int32_t>((msecs < 0 ? -msecs : msecs) % kMSecsPerDay);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& value) {
  if (value.Time < 0 || value.Date < 1) {
    throw EConvertError(u"'" + Widen(std::to_string(value.Date)) + u"." + Widen(std::to_string(value.Time)) +
                        u"' is not a valid timestamp");
  }
  // The reverse of DateTimeToTimeStamp: Date 693593 with Time 21600000 gives days -1 and fraction
  // 0.25, and so -1.25.
  const double days = static_cast<double>(value.Date) - kZeroDateDay;
  const double fraction = static_cast<double>(value.Time) / 86400000.0;
  return days < 0 ? days - fraction : days + fraction;
}

void CopyBuffer(const void* source, void* dest, int count) {
  // A count of zero or less returns before the null check, so null buffers with nothing to copy
  // pass.
  if (count <= 0) return;
  DBX_ASSERT(source != nullptr && dest != nullptr, u"CopyBuffer: null buffer");
  // memmove rather than memcpy, because source and dest may overlap.
  std::memmove(dest, source, static_cast<size_t>(count));
}

void CopyAnsiStrToBuffer(std::string_view s, void* dest, int count) {
  if (count <= 0) return;
  DBX_ASSERT(dest != nullptr, u"CopyAnsiStrToBuffer: null buffer");
  // Example: s "abc" with count 5 writes "abc\0\0"; with count 2 it writes "ab" and no terminator.
  const size_t n = std::min(s.size(), static_cast<size_t>(count));
  if (n > 0) std::memcpy(dest, s.data(), n);  // an empty view may have no data
  std::memset(static_cast<char*>(dest) + n, 0, static_cast<size_t>(count) - n);
}

char16_t* CopyWideChars(char16_t* dest, const char16_t* source, int maxLen) {
  DBX_ASSERT(dest != nullptr, u"CopyWideChars: null buffer");
  const std::u16string_view text = Bounded(source, maxLen);
  // A null source reads as the empty text, whose view has no data.
  if (!text.empty()) std::memmove(dest, text.data(), text.size() * sizeof(char16_t));
  // The terminator goes at dest[size], which is why dest needs maxLen + 1 units.
  dest[text.size()] = 0;
  // Returning the end lets the next copy append right after this text.
  return dest + text.size();
}

int StrLenW(const char16_t* p) {
  return p == nullptr ? 0 : static_cast<int>(std::char_traits<char16_t>::length(p));
}

// Both widths share TrimInPlace, and len -1 measures up to the terminator.
void StrTrim(char* p, int len) { TrimInPlace(p, len); }

void StrTrimW(char16_t* p, int len) { TrimInPlace(p, len); }

std::string StrTrimmed(const char* p, int len) { return Trimmed(p, len); }

std::u16string StrTrimmedW(const char16_t* p, int len) { return Trimmed(p, len); }

int AnsiStrLICompW(const char16_t* s1, const char16_t* s2, int maxLen) {
  // Both texts are cut at maxLen units or at their terminator before the collation sees them.
  return Unicode::CompareText(Bounded(s1, maxLen), Bounded(s2, maxLen));
}

int AnsiStrLCompW(const char16_t* s1, const char16_t* s2, int maxLen) {
  return Unicode::CompareStr(Bounded(s1, maxLen), Bounded(s2, maxLen));
}

int AnsiCompareStrW(std::u16string_view s1, std::u16string_view s2) { return Unicode::CompareStr(s1, s2); }

int AnsiCompareTextW(std::u16string_view s1, std::u16string_view s2) { return Unicode::CompareText(s1, s2); }

}  // namespace dbx::MemUtils
