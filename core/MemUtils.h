/* MemUtils: memory and text-buffer routines of the record store.
 *
 * Buffer copies, trailing-blank trimming of 8-bit and UTF-16 buffers, the
 * locale comparison wrappers (through core/Unicode.h), the conversion of a
 * stored TTimeStamp into a TDateTime and the object-handle functions.
 *
 * A "buffer" here is a caller's memory; a length of -1 means "up to the
 * terminating zero". A null pointer where bytes are to be read or written
 * is a broken invariant of the caller (EAssertionFailed). Nothing here
 * keeps state. */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/Unaligned.h"

namespace dbx {

// The platform's date record: milliseconds since midnight and days, day 1
// being 1 January of year 1.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};

// Days since 30 December 1899, the time of day as fraction.
using TDateTime = double;

namespace MemUtils {

// Day number of 30 December 1899, the date-time zero.
constexpr int32_t kZeroDateDay = 693594;

// Raises EConvertError "'<Date>.<Time>' is not a valid timestamp" for a
// negative Time or a Date below 1.
TDateTime TimeStampToDateTime(const TTimeStamp& value);
// The split of a date-time into its day number and whole milliseconds of
// the day (SqlTimeStamp::WholeMSecs); before the zero date the day counts
// down and the time of day still forward. Raises EConvertError "Invalid
// date-time value" for a value that is not finite or beyond 1e10 days.
TTimeStamp DateTimeToTimeStamp(TDateTime value);

// Copies count bytes; the areas may overlap. count <= 0 copies nothing.
void CopyBuffer(const void* source, void* dest, int count);

// Writes count bytes to dest: the start of s, then zeros once s runs out
// (so count = size + 1 writes s with its terminator). Never reads past s.
void CopyAnsiStrToBuffer(std::string_view s, void* dest, int count);

// Copies UTF-16 units from source until a zero unit or maxLen units, writes
// a zero unit after them (dest needs maxLen + 1 units) and returns the
// address of that zero unit. A null source copies the empty text.
char16_t* CopyWideChars(char16_t* dest, const char16_t* source, int maxLen);

// Units before the first zero unit; 0 for null.
int StrLenW(const char16_t* p);

// The first N (at least 0) units of Text less the blanks (U+0020) that end
// them: the one trailing-blank trim. Ch is the unit (char: 8-bit text,
// char16_t: UTF-16); Text may have any alignment. A word at a time, for the
// row getters and the fetch.
template <class Ch, class Count>
inline Count WithoutTrailingBlanks(const void* Text, Count N) noexcept {
  static_assert(sizeof(Ch) == 1 || sizeof(Ch) == 2);
  constexpr Count per = 8 / sizeof(Ch);
  // A word of blank units.
  constexpr uint64_t blanks = ~uint64_t(0) / ((uint64_t(1) << (8 * sizeof(Ch))) - 1) * uint64_t(' ');
  // The end of the units left.
  const auto* end = static_cast<const uint8_t*>(Text) + static_cast<size_t>(N) * sizeof(Ch);
  for (; N >= per && Load<uint64_t>(end - 8) == blanks; end -= 8) N -= per;
  for (; N > 0 && Load<Ch>(end - sizeof(Ch)) == Ch(' '); end -= sizeof(Ch)) --N;
  return N;
}

// The record store's trims of texts that may end in zeros as well as
// blanks (a CHAR's buffer):
// In place, walking back from the last unit of p[0..len) (len -1: up to the
// terminator): zero units are passed over, blanks become zero, up to the
// first other unit.
void StrTrim(char* p, int len);
void StrTrimW(char16_t* p, int len);

// The units from the start up to the last one that is neither zero nor a
// blank. The source is not changed.
std::string StrTrimmed(const char* p, int len);
std::u16string StrTrimmedW(const char16_t* p, int len);

// Locale collation over at most the first maxLen units of two zero-
// terminated texts: case-insensitive (AnsiStrLICompW) or case-sensitive.
// Negative, 0, positive; null reads as the empty text.
int AnsiStrLICompW(const char16_t* s1, const char16_t* s2, int maxLen);
int AnsiStrLCompW(const char16_t* s1, const char16_t* s2, int maxLen);

// Whole texts in the locale collation.
int AnsiCompareStrW(std::u16string_view s1, std::u16string_view s2);
int AnsiCompareTextW(std::u16string_view s1, std::u16string_view s2);

// Object handles: a handle is the object's address itself.
inline void* AllocGCHandle(void* obj) noexcept { return obj; }
inline void* GetGCHandleTarget(void* handle) noexcept { return handle; }
inline void* GetAddrOfPinnedObject(void* handle) noexcept { return handle; }
inline void FreeGCHandle(void*) noexcept {}

}  // namespace MemUtils

}  // namespace dbx
