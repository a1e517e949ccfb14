/* IBCFetchValues: the pure value rules of the block fetch: fetch-buffer
 * sizes, trimming and the decoding of fetched UTF-8 texts into UTF-16
 * field values. See IBCRecordSet.h. */
#include <algorithm>
#include <cstring>

#include "core/MemUtils.h"
#include "core/TextConv.h"

#include "interbase/IBCRecordSet.h"

namespace dbx::IBCRecordSet {

namespace {

// Fetched text: malformed bytes become U+FFFD rather than failing the
// fetch; a zero byte ends the text.
TTextResult DecodeText(const uint8_t* Source, int32_t Bytes, char16_t* Dest, int32_t DestUnits, int32_t MaxChars) {
  return TextConv::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Source), size_t(std::max(Bytes, 0))),
                               Dest, size_t(std::max(DestUnits, 0)), TTextErrors::Replace,
                               MaxChars < 0 ? SIZE_MAX : size_t(MaxChars), true);
}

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
    case dtWideString: return std::max(SQLLen, 0) + 1 + (Fixed ? 0 : 2);
    default: return 8;
  }
}

TSharedObject* SlotObject(const void* Slot) {
  void* handle = nullptr;
  std::memcpy(&handle, Slot, sizeof handle);
  return handle ? static_cast<TSharedObject*>(MemUtils::GetGCHandleTarget(handle)) : nullptr;
}

int32_t DecodeUtf8(const uint8_t* Source, int32_t Bytes, char16_t* Dest, int32_t DestUnits, int32_t MaxChars) {
  return static_cast<int32_t>(DecodeText(Source, Bytes, Dest, DestUnits, MaxChars).Written);
}

int32_t WideFieldText(const uint8_t* Source, int32_t Bytes, bool Fixed, bool Trim, int32_t Chars, char16_t* Dest,
                      int32_t DestUnits) {
  if (DestUnits < 1) return 0;
  const int32_t room = DestUnits - 1;
  const int32_t all = std::max(Bytes, 0);
  const int32_t bytes = Fixed && Trim ? MemUtils::WithoutTrailingBlanks<char>(Source, all) : all;
  const TTextResult r = DecodeText(Source, bytes, Dest, room, Fixed ? Chars : -1);
  auto n = static_cast<int32_t>(r.Written);
  if (Fixed && !Trim)
    for (auto chars = static_cast<int32_t>(r.Chars); chars < Chars && n < room; ++chars) Dest[n++] = u' ';
  Dest[n] = 0;
  return n;
}

}  // namespace dbx::IBCRecordSet
