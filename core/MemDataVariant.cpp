/* MemDataVariant: TData's field values as Variants (GetDataAsVariant,
 * PutDataAsVariant and the field forms); see MemDataStore.h.
 *
 * Writing is checked: integer targets take only values inside their range
 * (unsigned targets no negatives), texts for integer targets must be
 * integer texts of that range (64-bit targets parse 64-bit texts), texts
 * are cut at the slot's size on a character boundary, and every refusal is
 * EConvertError with the slot unchanged. Number and decimal texts use the
 * fixed invariant settings ("." separator), never a locale. */
#include <cmath>
#include <cstring>
#include <string>

#include "core/FormatSettings.h"
#include "core/MemDataStore.h"
#include "core/MemUtils.h"
#include "core/TextConv.h"
#include "core/Unaligned.h"

namespace dbx {

namespace {

using MemUtils::kZeroDateDay;

// Built once, on the first call, from TFormatSettings::Invariant. Every conversion in this file
// reads and writes number and date texts through it, so stored values never depend on the user's
// locale.
const TFormatSettings& FixedSettings() {
  static const TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

// Marked noreturn, so callers such as ToInteger and the switch branches can end on this call
// without a return value.
[[noreturn]] void RaiseCannotConvert() { throw EConvertError(u"Cannot convert type"); }

// The length of a UTF-8 text cut to at most Max bytes without splitting a
// character.
size_t Utf8Cut(const std::string& s, size_t Max) {
  // A text that already fits is kept whole. Otherwise the cut steps back over UTF-8 continuation
  // bytes (bit pattern 10xxxxxx). Example: "a\xC3\xA9" with Max 2 finds a continuation byte at
  // index 2 and returns 1, so the two-byte character is dropped entirely.
  if (s.size() <= Max) return s.size();
  size_t n = Max;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The same for UTF-16: a surrogate pair stays whole.
size_t Utf16Cut(const std::u16string& s, size_t Max) {
  if (s.size() <= Max) return s.size();
  // If the unit at the cut is a low surrogate, its high half sits just before the cut, so the cut
  // moves back one unit. Example: "ab" plus one surrogate pair (4 units) with Max 3 gives 2.
  size_t n = Max;
  if (n > 0 && TextConv::IsLowSurrogate(s[n])) --n;
  return n;
}

void PutAnsiText(void* DataBuf, int32_t DataSize, const std::string& Text) {
  // DataSize counts the terminating zero. A 10-byte slot therefore holds at most 9 text bytes, cut
  // on a character boundary, followed by the zero.
  const size_t n = DataSize > 0 ? Utf8Cut(Text, static_cast<size_t>(DataSize) - 1) : 0;
  std::memcpy(DataBuf, Text.data(), n);
  static_cast<char*>(DataBuf)[n] = 0;
}

// An integer text of the 64-bit range (EConvertError otherwise).
int64_t TextToInt64(const Variant& Value) {
  // The text is read through the fixed settings. A text that is not an integer within the 64-bit
  // range raises EConvertError here.
  return FormatSettings::StrToInt64(Value.AsWideString(FixedSettings()));
}

// Value as an integer of the target's range: numbers convert with range
// check, texts must be integer texts.
template <class T>
T ToInteger(const Variant& Value, T (Variant::*Convert)(const TFormatSettings&) const) {
  // Numeric Variants go straight to the target's converter, which applies the target's range.
  if (Value.IsNumeric()) return (Value.*Convert)(FixedSettings());
  // A text is first parsed as a 64-bit integer and then passed through the same converter. So
  // "70000" for a 16-bit target parses successfully and is then refused by the range check.
  if (Value.IsStr()) return (Variant(static_cast<long long>(TextToInt64(Value))).*Convert)(FixedSettings());
  RaiseCannotConvert();
}

// The Boolean word: 0 for zero, else a non-zero word (the value's own low
// word when that is not zero, so 2 stays 2).
uint16_t BooleanWord(const Variant& Value) {
  bool nonZero;
  // Ordinal values are compared as integers. A varUInt64 is read unsigned so that large values
  // keep their sign. Non-ordinal values are compared as doubles.
  if (Value.IsOrdinal())
    nonZero = Value.VType() == varUInt64 ? Value.AsUInt64() != 0 : Value.AsInt64() != 0;
  else
    nonZero = Value.AsDouble() != 0;
  if (!nonZero) return 0;
  // Only ordinal values contribute their low 16 bits. Examples: 2 gives 2, -1 gives 65535, and
  // 65536 has a zero low word and falls back to 1. A non-zero fraction such as 0.5 also gives 1.
  const int64_t low = Value.IsOrdinal() && Value.VType() != varUInt64
                          ? Value.AsInt64() & 0xFFFF
                          : (Value.VType() == varUInt64 ? Value.AsUInt64() & 0xFFFF : 0);
  return low != 0 ? static_cast<uint16_t>(low) : 1;
}

std::span<const uint8_t> ByteArrayOf(const Variant& Value) {
  // Only a Variant array of bytes is accepted. Strings and other arrays are refused before
  // anything is written.
  if (Value.VType() != (varArray | varByte)) throw EConvertError(u"Invalid VType");
  return Value.Bytes();
}

// Codes 27 and 28: a byte array of exactly Len bytes (27) or at most Len
// bytes behind its length word (28); anything else is refused.
void PutByteArray(void* DataBuf, uint16_t DataType, int32_t Len, const Variant& Value) {
  const std::span<const uint8_t> bytes = ByteArrayOf(Value);
  // A negative Len counts as 0.
  const size_t len = static_cast<size_t>(Len > 0 ? Len : 0);
  // With Len 4, a 3-byte array is refused for dtBytes, which needs an exact size, but stored for
  // dtVarBytes, which allows up to Len. In both cases the check runs before any byte is written.
  if (DataType == dtBytes ? bytes.size() != len : bytes.size() > len) throw EConvertError(u"Invalid data size");
  uint8_t* dest = static_cast<uint8_t*>(DataBuf);
  if (DataType == dtVarBytes) {
    // The variable form starts with a 16-bit length word, and the bytes follow right after it.
    Store(dest, static_cast<uint16_t>(bytes.size()));
    dest += 2;
  }
  // An empty array copies nothing; only the length word (if any) is written.
  if (!bytes.empty()) std::memcpy(dest, bytes.data(), bytes.size());
}


// ---------------------------------------------------------------------------
// Reading

// Codes 7-20 and 26: the value in the slot; False for other codes.
bool ReadNumberVariant(const void* DataBuf, uint16_t DataType, Variant& Value) {
  switch (DataType) {
    case dtInt8: Value = Variant(Load<int8_t>(DataBuf)); return true;
    case dtInt16: Value = Variant(Load<int16_t>(DataBuf)); return true;
    case dtInt32: Value = Variant(Load<int32_t>(DataBuf)); return true;
    // The casts pick Variant's 64-bit signed and unsigned forms for the 8-byte integer codes.
    case dtInt64: Value = Variant(static_cast<long long>(Load<int64_t>(DataBuf))); return true;
    case dtUInt8: Value = Variant(Load<uint8_t>(DataBuf)); return true;
    case dtUInt16: Value = Variant(Load<uint16_t>(DataBuf)); return true;
    case dtUInt32: Value = Variant(Load<uint32_t>(DataBuf)); return true;
    case dtUInt64: Value = Variant(static_cast<unsigned long long>(Load<uint64_t>(DataBuf))); return true;
    // A single-precision value is widened to double. dtMoney shares the double layout of dtFloat.
    case dtSingle: Value = Variant(static_cast<double>(Load<float>(DataBuf))); return true;
    case dtFloat:
    case dtMoney: Value = Variant(Load<double>(DataBuf)); return true;
    case dtExtended: {
      // Only the 10 stored bytes are copied into v, which starts at zero. The value is then
      // narrowed to double, so extra extended precision is lost when read.
      long double v = 0;
      std::memcpy(&v, DataBuf, 10);
      Value = Variant(static_cast<double>(v));
      return true;
    }
    // The slot holds the currency as a scaled 64-bit integer.
    case dtCurrency: Value = Variant(Currency::FromScaled(Load<int64_t>(DataBuf))); return true;
    case dtBCD: Value = Variant(Load<TBcd>(DataBuf)); return true;
    // Any non-zero word reads as true, matching the words that BooleanWord writes.
    case dtBoolean: Value = Variant(Load<uint16_t>(DataBuf) != 0); return true;
    default: return false;
  }
}

// Codes 27-29 and 38; False for other codes.
bool ReadBytesVariant(const void* DataBuf, const void* HeapBuf, uint16_t DataType, int32_t FieldLength,
                      Variant& Value) {
  switch (DataType) {
    case dtBytes:
      // A fixed byte field always yields FieldLength bytes; a negative length yields an empty
      // array.
      Value = Variant::ByteArray(DataBuf, static_cast<size_t>(FieldLength > 0 ? FieldLength : 0));
      return true;
    case dtVarBytes:
    case dtExtVarBytes: {
      // Both variable forms begin with a 16-bit length word. The inline form keeps it in the slot;
      // the external form keeps it in the heap buffer.
      const auto* p = static_cast<const uint8_t*>(DataType == dtVarBytes ? DataBuf : HeapBuf);
      // A missing heap buffer reads as an empty byte array.
      const uint16_t n = p ? Load<uint16_t>(p) : 0;
      Value = Variant::ByteArray(p ? p + 2 : nullptr, n);
      return true;
    }
    case dtGuid: {
      const char* p = static_cast<const char*>(DataBuf);
      // The GUID is stored as text of up to 38 bytes. An empty slot reads as a fixed braced GUID
      // text (as a wide string); otherwise the stored bytes are returned as an ANSI string.
      const size_t n = strnlen(p, 38);
      if (n == 0)
        Value = Variant(std::u16string(u"{00000000-0000-0000-0000-000000000000}"));
      else
        Value = Variant(std::string(p, n));
      return true;
    }
    default: return false;
  }
}

}  // namespace

void TData::GetDataAsVariant(void* DataBuf, uint16_t DataType, uint16_t /*SubDataType*/, int32_t FieldLength,
                             bool HasParent, bool IsFixed, Variant& Value, bool UseRollback) {
  // Plain numbers are tried first and need no heap address.
  if (ReadNumberVariant(DataBuf, DataType, Value)) return;
  // Codes 2, 4 and 29 hold a heap buffer's address.
  const void* heapBuf = MemData::IsExternalDataType(DataType) ? GetSlotPtr(DataBuf) : nullptr;
  if (ReadBytesVariant(DataBuf, heapBuf, DataType, FieldLength, Value)) return;
  switch (DataType) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
      // Inline texts are read from the slot itself; external texts are read from their heap
      // buffer.
      GetTextAsVariant(DataType == dtString || DataType == dtWideString ? DataBuf : heapBuf, DataType, FieldLength,
                       IsFixed, Value);
      return;
    case dtDate:
    case dtTime:
    case dtDateTime: GetDateAsVariant(DataBuf, DataType, HasParent, Value); return;
    case dtSQLTimeStamp: Value = Variant(Load<TSQLTimeStamp>(DataBuf)); return;
    case dtSQLTimeStampOffset: Value = Variant(Load<TSQLTimeStampOffset>(DataBuf)); return;
    case dtBlob:
    case dtMemo:
    // UseRollback matters only here, where it can switch a blob to its rollback view.
    case dtWideMemo: GetBlobAsVariant(DataBuf, DataType, Value, UseRollback); return;
    case dtVariant: {
      // A slot without a variant object reads as an unassigned Variant, not Null.
      auto* obj = static_cast<TVariantObject*>(GetSlotPtr(DataBuf));
      Value = obj ? obj->Value() : Variant();
      return;
    }
    // The message carries the numeric code so an unsupported type can be identified.
    default: throw EConvertError(u"Cannot convert type " + FormatSettings::IntToStr(DataType));
  }
}

// Text up to its zero unit (an inline slot: at most FieldLength units),
// trimmed per TrimFixedChar / TrimVarChar.
void TData::GetTextAsVariant(const void* Text, uint16_t DataType, int32_t FieldLength, bool IsFixed,
                             Variant& Value) {
  // Fixed-length fields follow FTrimFixedChar and all others follow FTrimVarChar.
  const bool trim = IsFixed ? FTrimFixedChar : FTrimVarChar;
  const bool inlineText = DataType == dtString || DataType == dtWideString;
  // External texts have no slot bound, so only their zero unit ends them.
  const int32_t max = inlineText ? FieldLength : INT32_MAX;
  if (DataType == dtString || DataType == dtExtString) {
    const char* p = static_cast<const char*>(Text);
    // A null pointer gives an empty text instead of being scanned.
    const size_t n = p ? strnlen(p, static_cast<size_t>(max)) : 0;
    Value = trim ? Variant(MemUtils::StrTrimmed(p, static_cast<int>(n))) : Variant(std::string(p ? p : "", n));
    return;
  }
  const char16_t* p = static_cast<const char16_t*>(Text);
  int32_t n = 0;
  while (p && n < max && p[n] != 0) ++n;
  std::u16string text(p ? p : u"", static_cast<size_t>(n));
  Value = Variant::FromOleStr(trim ? MemUtils::StrTrimmedW(text.data(), n) : std::move(text));
}

// Codes 21-23 through the date forms: a date, a pure time, a date-time.
void TData::GetDateAsVariant(void* DataBuf, uint16_t DataType, bool HasParent, Variant& Value) {
  if (DataType == dtDate) {
    int32_t day;
    GetDateFromBuf(DataBuf, &day, HasParent, dfDate);
    // The stored day number is shifted by kZeroDateDay into the Variant date's day count.
    Value = Variant::FromDate(day - kZeroDateDay);
  } else {
    // The stored date-time itself, not its milliseconds: the server's
    // tenths of a millisecond stay. A pure time keeps its time of day only.
    double value;
    GetDateFromBuf(DataBuf, &value, HasParent, dfDateTime);
    // For dtTime only the fraction is kept. fabs makes negative date-times give a positive time of
    // day: -1.25 truncates to -1, leaving -0.25, which becomes 0.25.
    Value = Variant::FromDate(DataType == dtTime ? std::fabs(value - std::trunc(value)) : value);
  }
}

void TData::GetBlobAsVariant(void* DataBuf, uint16_t DataType, Variant& Value, bool UseRollback) {
  // The slot holds a GC handle whose target is the blob.
  TBlob* blob = static_cast<TBlob*>(MemUtils::GetGCHandleTarget(GetSlotPtr(DataBuf)));
  if (!blob) throw Exception(u"No BLOB object in the field");
  // The view is switched only when rollback is asked for, is not already active and the blob can
  // roll back. A blob already in rollback view is left as it is.
  const bool switchView = UseRollback && !blob->UseRollback() && blob->CanRollback();
  if (switchView) blob->SetUseRollback(true);
  // The guard switches the view back on every exit, including returns for null and exceptions out
  // of AsBytes or AsString.
  struct ViewBack {
    TBlob* Blob;
    bool Active;
    ~ViewBack() {
      if (Active) Blob->SetUseRollback(false);
    }
  } back{blob, switchView};
  if (blob->IsNull()) {
    Value = Variant::Null();
    return;
  }
  // dtBlob reads as a byte array, dtMemo as an ANSI string and the wide memo as an OLE string.
  if (DataType == dtBlob) {
    const std::vector<uint8_t> bytes = blob->AsBytes();
    Value = Variant::ByteArray(bytes.data(), bytes.size());
  } else if (DataType == dtMemo) {
    Value = Variant(blob->AsString());
  } else {
    Value = Variant::FromOleStr(blob->AsWideString());
  }
}

void TData::GetFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value, bool UseRollback) {
  Value = Variant();
  // The null flag is checked before the slot, so the slot of a null field is never read.
  if (GetNull(Field, RecBuf)) {
    Value = Variant::Null();
    return;
  }
  void* buf = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  bool native = true;
  // For a child field, GetChildField may replace buf and native. A missing child buffer reads as
  // Null.
  if (Field->HasParent()) {
    bool blank;
    GetChildField(Field, RecBuf, buf, blank, native);
    if (!buf) {
      Value = Variant::Null();
      return;
    }
  }
  MemData::TTempFieldBuf temp(buf, native);
  GetDataAsVariant(buf, Field->DataType(), Field->SubDataType(), Field->Length(), Field->HasParent(),
                   Field->Fixed(), Value, UseRollback);
}

void TData::GetMappedFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value, bool UseRollback,
                                    bool FlatRecBuf) {
  Value = Variant();
  uint16_t dataType;
  int32_t length;
  bool hasParent, isFixed, isBlank, native = true;
  void* buf = nullptr;
  // The mapping supplies its own type, length and flags, which are used instead of the field's own
  // descriptors.
  GetMappedFieldBuf(RecBuf, Field, dataType, length, hasParent, isFixed, isBlank, native, buf);
  MemData::TTempFieldBuf temp(buf, native);
  if (isBlank || !buf) {
    Value = Variant::Null();
    return;
  }
  // In a flat record buffer the external codes are read as their inline counterparts directly from
  // buf instead of through a heap address.
  if (FlatRecBuf) {
    if (dataType == dtExtString)
      dataType = dtString;
    else if (dataType == dtExtWideString)
      dataType = dtWideString;
    else if (dataType == dtExtVarBytes)
      dataType = dtVarBytes;
  }
  GetDataAsVariant(buf, dataType, Field->SubDataType(), length, hasParent, isFixed, Value, UseRollback);
}

// ---------------------------------------------------------------------------
// Writing

void TData::PutDataAsVariant(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Len, int32_t Scale,
                             bool /*HasParent*/, const Variant& Value, bool IsDatabaseValue) {
  const Variant& v = Value.Resolved();
  // External codes own heap buffers and take a separate path that replaces the buffer.
  if (MemData::IsExternalDataType(DataType)) {
    PutVariantExternal(DataBuf, DataType, v);
    return;
  }
  // Each helper returns false for codes outside its set. Only a code that neither helper handles
  // is refused.
  if (PutVariantNumber(DataBuf, DataType, DataSize, Scale, v, IsDatabaseValue)) return;
  if (PutVariantOther(DataBuf, DataType, DataSize, Len, v)) return;
  RaiseCannotConvert();
}

// Codes 2, 4, 29: the new heap buffer is made from the converted value
// first; only then is the old one released.
void TData::PutVariantExternal(void* DataBuf, uint16_t DataType, const Variant& Value) {
  // The new buffer is built first. If the conversion or size check throws, the slot still holds
  // its old buffer.
  void* fresh;
  if (DataType == dtExtString) {
    const std::string text = Value.ToAnsiStr(FixedSettings());
    fresh = FStringHeap->AllocStr(text.c_str(), false, static_cast<int32_t>(text.size()));
  } else if (DataType == dtExtWideString) {
    const std::u16string text = Value.ToStr(FixedSettings());
    fresh = FStringHeap->AllocWideStr(text.c_str(), false, static_cast<int32_t>(text.size()));
  } else {
    const std::span<const uint8_t> bytes = ByteArrayOf(Value);
    // The length word is 16 bits, so more than UINT16_MAX bytes is refused.
    if (bytes.size() > UINT16_MAX) throw EConvertError(u"Invalid data size");
    const uint16_t n = static_cast<uint16_t>(bytes.size());
    // The buffer holds the length word followed by the bytes.
    fresh = FStringHeap->NewBuf(n + 2);
    Store(fresh, n);
    if (n) std::memcpy(static_cast<uint8_t*>(fresh) + 2, bytes.data(), n);
  }
  FStringHeap->DisposeBuf(GetSlotPtr(DataBuf));
  SetSlotPtr(DataBuf, fresh);
}

// Integer, float and currency codes; False for any other code.
bool TData::PutVariantNumber(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Scale,
                             const Variant& Value, bool IsDatabaseValue) {
  const TFormatSettings& fs = FixedSettings();
  switch (DataType) {
    case dtInt8:
    case dtUInt8: {
      // An 8-bit value may sit in a 1-byte or a 2-byte slot.
      DBX_ASSERT(DataSize == 1 || DataSize == 2, u"Invalid data size");
      // AsShortInt or AsByte applies the range. A 1-byte slot keeps only the low byte, so -5 is
      // stored as the bit pattern 251.
      const int16_t v = DataType == dtInt8 ? Value.AsShortInt(fs) : Value.AsByte(fs);
      if (DataSize == 1)
        Store(DataBuf, static_cast<uint8_t>(v));
      else
        Store(DataBuf, v);
      return true;
    }
    case dtInt16: Store(DataBuf, ToInteger(Value, &Variant::AsSmallint)); return true;
    case dtUInt16: Store(DataBuf, ToInteger(Value, &Variant::AsWord)); return true;
    case dtInt32: Store(DataBuf, ToInteger(Value, &Variant::AsInteger)); return true;
    case dtUInt32: Store(DataBuf, ToInteger(Value, &Variant::AsLongWord)); return true;
    case dtInt64: Store(DataBuf, ToInteger(Value, &Variant::AsInt64)); return true;
    case dtUInt64:
      // A 64-bit unsigned slot accepts only a varUInt64 or an unsigned integer text. Any other
      // numeric Variant, even a small signed one, is refused.
      if (Value.VType() == varUInt64)
        Store(DataBuf, Value.AsUInt64(fs));
      else if (Value.IsStr())
        Store(DataBuf, FormatSettings::StrToUInt64(Value.AsWideString(fs)));
      else
        RaiseCannotConvert();
      return true;
    case dtSingle:
    case dtFloat:
    case dtMoney:
    case dtExtended: {
      double v;
      // Ordinal values are converted without rounding.
      if (Value.IsOrdinal()) {
        v = Value.AsDouble(fs);
      } else if (Value.IsNumeric() || Value.IsStr()) {
        v = Value.IsStr() ? FormatSettings::StrToFloat(Value.AsWideString(fs), fs) : Value.AsDouble(fs);
        // Values not from the database are rounded to Scale; database values are stored exactly as
        // given.
        if (!IsDatabaseValue) v = MemData::RoundToScale(v, Scale);
      } else {
        RaiseCannotConvert();
      }
      if (DataType == dtSingle) {
        Store(DataBuf, Variant(v).AsSingle(fs));
      } else if (DataType == dtExtended) {
        // The slot receives 16 bytes: the first 10 bytes of the long double followed by zeros.
        const long double ext = v;
        uint8_t bytes[16] = {};
        std::memcpy(bytes, &ext, 10);
        std::memcpy(DataBuf, bytes, sizeof bytes);
      } else {
        Store(DataBuf, v);
      }
      return true;
    }
    // Currency is stored as its scaled 64-bit value.
    case dtCurrency: Store(DataBuf, Value.AsCurrency(fs).Value); return true;
    case dtBCD: Store(DataBuf, Value.AsBcd(fs)); return true;
    default: return false;
  }
}

// Every other code with a Variant form; False for codes without one.
bool TData::PutVariantOther(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Len,
                            const Variant& Value) {
  const TFormatSettings& fs = FixedSettings();
  switch (DataType) {
    case dtString:
    // A GUID is written as ANSI text, just like a string, and cut at DataSize-1 bytes.
    case dtGuid: PutAnsiText(DataBuf, DataSize, Value.ToAnsiStr(fs)); return true;
    case dtWideString: {
      const std::u16string text = Value.ToStr(fs);
      // DataSize is in bytes. A 10-byte slot holds 10/2-1 = 4 units plus the zero unit, and a
      // surrogate pair is never split.
      const size_t n = DataSize >= 2 ? Utf16Cut(text, static_cast<size_t>(DataSize) / 2 - 1) : 0;
      std::memcpy(DataBuf, text.data(), n * 2);
      Store(static_cast<char16_t*>(DataBuf) + n, char16_t{0});
      return true;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      // All three date codes go through the same date-time conversion and the dfDateTime buffer
      // form.
      const double v = Value.AsDateTime(fs);
      PutDateToBuf(DataBuf, &v, false, dfDateTime);
      return true;
    }
    case dtSQLTimeStamp: Store(DataBuf, Value.AsSQLTimeStamp(fs)); return true;
    case dtSQLTimeStampOffset: Store(DataBuf, Value.AsSQLTimeStampOffset(fs)); return true;
    case dtBoolean:
      // Numbers go through BooleanWord, Booleans are written as 1 or 0, and texts are parsed with
      // StrToBool.
      if (Value.IsNumeric())
        Store(DataBuf, BooleanWord(Value));
      else if (Value.VType() == varBoolean)
        Store(DataBuf, static_cast<uint16_t>(Value.AsBoolean(fs) ? 1 : 0));
      else if (Value.IsStr())
        Store(DataBuf, static_cast<uint16_t>(FormatSettings::StrToBool(Value.AsWideString(fs), fs)));
      else
        RaiseCannotConvert();
      return true;
    case dtBytes:
    case dtVarBytes: PutByteArray(DataBuf, DataType, Len, Value); return true;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // The blob's content is replaced. dtBlob and dtMemo both take ANSI text, and only the wide
      // memo takes a wide string.
      TBlob* blob = static_cast<TBlob*>(MemUtils::GetGCHandleTarget(GetSlotPtr(DataBuf)));
      if (!blob) throw Exception(u"No BLOB object in the field");
      if (DataType == dtWideMemo)
        blob->SetAsWideString(Value.ToStr(fs));
      else
        blob->SetAsAnsiString(Value.ToAnsiStr(fs));
      return true;
    }
    case dtVariant: {
      // The value is stored into the field's existing variant object, which must be present.
      auto* obj = static_cast<TVariantObject*>(GetSlotPtr(DataBuf));
      if (!obj) throw Exception(u"No variant object in the field");
      obj->SetValue(Value);
      return true;
    }
    default: return false;
  }
}

void TData::PutFieldAsVariant(TFieldDesc* Field, void* RecBuf, const Variant& Value, bool IsDatabaseValue) {
  // An empty or null Value leaves the slot untouched and only sets the null flag.
  const bool isNull = Value.IsEmptyOrNull();
  if (!isNull) {
    void* buf = static_cast<uint8_t*>(RecBuf) + Field->Offset();
    bool native = true;
    if (Field->HasParent()) {
      bool blank;
      GetChildField(Field, RecBuf, buf, blank, native);
    }
    MemData::TTempFieldBuf temp(buf, native);
    if (buf)
      PutDataAsVariant(buf, Field->DataType(), Field->Size(), Field->Length(), Field->Scale(), Field->HasParent(),
                       Value, IsDatabaseValue);
  }
  // The flag is set after the write, so a refused conversion that throws leaves the null flag as
  // it was.
  SetNull(Field, RecBuf, isNull);
}

}  // namespace dbx
