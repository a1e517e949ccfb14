/* IBCFetchValues: the pure value rules of the block fetch: fetch-buffer
 * sizes, trimming and the decoding of fetched UTF-8 texts into UTF-16
 * field values. See IBCRecordSet.h. */
#include <algorithm>
#include <cstring>

#include "core/MemUtils.h"

#include "interbase/IBCRecordSet.h"

namespace dbx::IBCRecordSet {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at Src[S] (S < N, Src[S] != 0): its code point and
// byte count; malformed input gives U+FFFD for one byte.
char32_t DecodeOne(const uint8_t* Src, int32_t S, int32_t N, int32_t& Len) {
  const uint8_t b = Src[S];
  Len = 1;
  if (b < 0x80) return b;
  int32_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || b >= 0xF8 || S + len > N) return kReplacement;
  char32_t cp = b & (0x7Fu >> len);
  for (int32_t k = 1; k < len; ++k) {
    const uint8_t t = Src[S + k];
    if ((t & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (t & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  Len = len;
  return cp;
}

bool IsLowSurrogate(char16_t U) { return U >= 0xDC00 && U <= 0xDFFF; }

}  // namespace

int32_t FetchBufferFieldSize(uint16_t DataType, uint16_t SubDataType, bool Fixed, int32_t SQLLen) {
  switch (DataType) {
    case dtMemo:
    case dtWideMemo:
      if (SubDataType != 1 && SubDataType != 3 && SubDataType != 5 && SubDataType != 6) return 8;
      [[fallthrough]];
    case dtExtString:
    case dtExtVarBytes:
    case dtExtWideString:
    case dtWideString:
      return std::max(SQLLen, 0) + 1 + (Fixed ? 0 : 2);
    default:
      return 8;
  }
}

TSharedObject* SlotObject(const void* Slot) {
  void* handle = nullptr;
  std::memcpy(&handle, Slot, sizeof handle);
  return handle ? static_cast<TSharedObject*>(MemUtils::GetGCHandleTarget(handle)) : nullptr;
}

int32_t TrimmedLength(const uint8_t* Text, int32_t Len) {
  while (Len > 0 && Text[Len - 1] == ' ') --Len;
  return std::max(Len, 0);
}

int32_t DecodeUtf8(const uint8_t* Source, int32_t Bytes, char16_t* Dest, int32_t DestUnits,
                   int32_t MaxChars) {
  int32_t s = 0, d = 0, chars = 0;
  while (s < Bytes && Source[s] != 0 && (MaxChars < 0 || chars < MaxChars)) {
    int32_t len = 1;
    const char32_t cp = DecodeOne(Source, s, Bytes, len);
    if (cp >= 0x10000) {
      if (d + 2 > DestUnits) break;
      Dest[d++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      Dest[d++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      if (d + 1 > DestUnits) break;
      Dest[d++] = static_cast<char16_t>(cp);
    }
    s += len;
    ++chars;
  }
  return d;
}

int32_t WideFieldText(const uint8_t* Source, int32_t Bytes, bool Fixed, bool Trim, int32_t Chars,
                      char16_t* Dest, int32_t DestUnits) {
  if (DestUnits < 1) return 0;
  const int32_t room = DestUnits - 1;
  const int32_t bytes = Fixed && Trim ? TrimmedLength(Source, Bytes) : std::max(Bytes, 0);
  int32_t n = DecodeUtf8(Source, bytes, Dest, room, Fixed ? Chars : -1);
  if (Fixed && !Trim) {
    int32_t chars = n;
    for (int32_t i = 0; i < n; ++i) chars -= IsLowSurrogate(Dest[i]) ? 1 : 0;
    while (chars < Chars && n < room) Dest[n++] = u' ', ++chars;
  }
  Dest[n] = 0;
  return n;
}

}  // namespace dbx::IBCRecordSet
