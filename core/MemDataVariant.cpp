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

namespace dbx {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
constexpr int32_t kDateDelta = 693594;

const TFormatSettings& FixedSettings() {
  static const TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

[[noreturn]] void RaiseCannotConvert() { throw EConvertError(u"Cannot convert type"); }

template <class T>
T ReadAs(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void WriteAs(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The length of a UTF-8 text cut to at most Max bytes without splitting a
// character.
size_t Utf8Cut(const std::string& s, size_t Max) {
  if (s.size() <= Max) return s.size();
  size_t n = Max;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The same for UTF-16: a surrogate pair stays whole.
size_t Utf16Cut(const std::u16string& s, size_t Max) {
  if (s.size() <= Max) return s.size();
  size_t n = Max;
  if (n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF) --n;
  return n;
}

void PutAnsiText(void* DataBuf, int32_t DataSize, const std::string& Text) {
  const size_t n = DataSize > 0 ? Utf8Cut(Text, static_cast<size_t>(DataSize) - 1) : 0;
  std::memcpy(DataBuf, Text.data(), n);
  static_cast<char*>(DataBuf)[n] = 0;
}

// An integer text of the 64-bit range (EConvertError otherwise).
int64_t TextToInt64(const Variant& Value) {
  return FormatSettings::StrToInt64(Value.AsWideString(FixedSettings()));
}

// Value as an integer of the target's range: numbers convert with range
// check, texts must be integer texts.
template <class T>
T ToInteger(const Variant& Value, T (Variant::*Convert)(const TFormatSettings&) const) {
  if (Value.IsNumeric()) return (Value.*Convert)(FixedSettings());
  if (Value.IsStr()) return (Variant(static_cast<long long>(TextToInt64(Value))).*Convert)(
      FixedSettings());
  RaiseCannotConvert();
}

// The Boolean word: 0 for zero, else a non-zero word (the value's own low
// word when that is not zero, so 2 stays 2).
uint16_t BooleanWord(const Variant& Value) {
  bool nonZero;
  if (Value.IsOrdinal())
    nonZero = Value.VType() == varUInt64 ? Value.AsUInt64() != 0 : Value.AsInt64() != 0;
  else
    nonZero = Value.AsDouble() != 0;
  if (!nonZero) return 0;
  const int64_t low = Value.IsOrdinal() && Value.VType() != varUInt64
                          ? Value.AsInt64() & 0xFFFF
                          : (Value.VType() == varUInt64 ? Value.AsUInt64() & 0xFFFF : 0);
  return low != 0 ? static_cast<uint16_t>(low) : 1;
}

std::span<const uint8_t> ByteArrayOf(const Variant& Value) {
  if (Value.VType() != (varArray | varByte)) throw EConvertError(u"Invalid VType");
  return Value.Bytes();
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

void TData::GetDataAsVariant(void* DataBuf, uint16_t DataType, uint16_t SubDataType,
                             int32_t FieldLength, bool HasParent, bool IsFixed, Variant& Value,
                             bool UseRollback) {
  (void)SubDataType;
  const bool trim = IsFixed ? FTrimFixedChar : FTrimVarChar;
  switch (DataType) {
    case dtString:
    case dtExtString: {
      const char* p = static_cast<const char*>(DataType == dtString ? DataBuf : GetSlotPtr(DataBuf));
      const size_t n = !p ? 0 : DataType == dtString ? strnlen(p, static_cast<size_t>(FieldLength))
                                                     : std::strlen(p);
      Value = trim ? Variant(MemUtils::StrTrimmed(p, static_cast<int>(n)))
                   : Variant(std::string(p ? p : "", n));
      return;
    }
    case dtWideString:
    case dtExtWideString: {
      const char16_t* p =
          static_cast<const char16_t*>(DataType == dtWideString ? DataBuf : GetSlotPtr(DataBuf));
      std::u16string text;
      if (p) {
        int32_t n = 0;
        const int32_t max = DataType == dtWideString ? FieldLength : INT32_MAX;
        while (n < max && p[n] != 0) ++n;
        text.assign(p, static_cast<size_t>(n));
      }
      Value = Variant::FromOleStr(trim ? MemUtils::StrTrimmedW(text.data(), static_cast<int>(text.size()))
                                       : std::move(text));
      return;
    }
    case dtInt8: Value = Variant(ReadAs<int8_t>(DataBuf)); return;
    case dtInt16: Value = Variant(ReadAs<int16_t>(DataBuf)); return;
    case dtInt32: Value = Variant(ReadAs<int32_t>(DataBuf)); return;
    case dtInt64: Value = Variant(static_cast<long long>(ReadAs<int64_t>(DataBuf))); return;
    case dtUInt8: Value = Variant(ReadAs<uint8_t>(DataBuf)); return;
    case dtUInt16: Value = Variant(ReadAs<uint16_t>(DataBuf)); return;
    case dtUInt32: Value = Variant(ReadAs<uint32_t>(DataBuf)); return;
    case dtUInt64:
      Value = Variant(static_cast<unsigned long long>(ReadAs<uint64_t>(DataBuf)));
      return;
    case dtSingle: Value = Variant(static_cast<double>(ReadAs<float>(DataBuf))); return;
    case dtFloat:
    case dtMoney: Value = Variant(ReadAs<double>(DataBuf)); return;
    case dtExtended: {
      long double v = 0;
      std::memcpy(&v, DataBuf, 10);
      Value = Variant(static_cast<double>(v));
      return;
    }
    case dtCurrency: Value = Variant(Currency::FromScaled(ReadAs<int64_t>(DataBuf))); return;
    case dtBCD: Value = Variant(ReadAs<TBcd>(DataBuf)); return;
    case dtDate: {
      int32_t day;
      GetDateFromBuf(DataBuf, &day, HasParent, dfDate);
      Value = Variant::FromDate(day - kDateDelta);
      return;
    }
    case dtTime: {
      int32_t msecs;
      GetDateFromBuf(DataBuf, &msecs, HasParent, dfTime);
      Value = Variant::FromDate(static_cast<double>(msecs) / kMSecsPerDay);
      return;
    }
    case dtDateTime: {
      double msecs;
      GetDateFromBuf(DataBuf, &msecs, HasParent, dfMSecs);
      const int64_t whole = static_cast<int64_t>(msecs);
      TTimeStamp ts;
      ts.Date = static_cast<int32_t>(whole / kMSecsPerDay);
      ts.Time = static_cast<int32_t>(whole % kMSecsPerDay);
      Value = Variant::FromDate(MemUtils::TimeStampToDateTime(ts));
      return;
    }
    case dtSQLTimeStamp: Value = Variant(ReadAs<TSQLTimeStamp>(DataBuf)); return;
    case dtSQLTimeStampOffset: Value = Variant(ReadAs<TSQLTimeStampOffset>(DataBuf)); return;
    case dtBoolean: Value = Variant(ReadAs<uint16_t>(DataBuf) != 0); return;
    case dtBytes:
      Value = Variant::ByteArray(DataBuf, static_cast<size_t>(FieldLength > 0 ? FieldLength : 0));
      return;
    case dtVarBytes:
    case dtExtVarBytes: {
      const uint8_t* p =
          static_cast<const uint8_t*>(DataType == dtVarBytes ? DataBuf : GetSlotPtr(DataBuf));
      const uint16_t n = p ? ReadAs<uint16_t>(p) : 0;
      Value = Variant::ByteArray(p ? p + 2 : nullptr, n);
      return;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      GetBlobAsVariant(DataBuf, DataType, Value, UseRollback);
      return;
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetSlotPtr(DataBuf));
      Value = obj ? obj->Value() : Variant();
      return;
    }
    case dtGuid: {
      const char* p = static_cast<const char*>(DataBuf);
      const size_t n = strnlen(p, 38);
      if (n == 0)
        Value = Variant(std::u16string(u"{00000000-0000-0000-0000-000000000000}"));
      else
        Value = Variant(std::string(p, n));
      return;
    }
    default:
      throw EConvertError(u"Cannot convert type " + FormatSettings::IntToStr(DataType));
  }
}

void TData::GetBlobAsVariant(void* DataBuf, uint16_t DataType, Variant& Value, bool UseRollback) {
  TBlob* blob = static_cast<TBlob*>(MemUtils::GetGCHandleTarget(GetSlotPtr(DataBuf)));
  if (!blob) throw Exception(u"No BLOB object in the field");
  const bool switchView = UseRollback && !blob->UseRollback() && blob->CanRollback();
  if (switchView) blob->SetUseRollback(true);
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
  if (GetNull(Field, RecBuf)) {
    Value = Variant::Null();
    return;
  }
  void* buf = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  bool native = true;
  if (Field->HasParent()) {
    bool blank;
    GetChildField(Field, RecBuf, buf, blank, native);
    if (!buf) {
      Value = Variant::Null();
      return;
    }
  }
  MemData::TTempFieldBuf temp(buf, native);
  GetDataAsVariant(buf, Field->DataType(), Field->SubDataType(), Field->Length(),
                   Field->HasParent(), Field->Fixed(), Value, UseRollback);
}

void TData::GetMappedFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value,
                                    bool UseRollback, bool FlatRecBuf) {
  Value = Variant();
  uint16_t dataType;
  int32_t length;
  bool hasParent, isFixed, isBlank, native = true;
  void* buf = nullptr;
  GetMappedFieldBuf(RecBuf, Field, dataType, length, hasParent, isFixed, isBlank, native, buf);
  MemData::TTempFieldBuf temp(buf, native);
  if (isBlank || !buf) {
    Value = Variant::Null();
    return;
  }
  if (FlatRecBuf) {
    if (dataType == dtExtString) dataType = dtString;
    else if (dataType == dtExtWideString) dataType = dtWideString;
    else if (dataType == dtExtVarBytes) dataType = dtVarBytes;
  }
  GetDataAsVariant(buf, dataType, Field->SubDataType(), length, hasParent, isFixed, Value,
                   UseRollback);
}

// ---------------------------------------------------------------------------
// Writing

void TData::PutDataAsVariant(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Len,
                             int32_t Scale, bool HasParent, const Variant& Value,
                             bool IsDatabaseValue) {
  (void)HasParent;
  const Variant& v = Value.Resolved();
  if (MemData::IsExternalDataType(DataType)) {
    PutVariantExternal(DataBuf, DataType, v);
    return;
  }
  if (PutVariantNumber(DataBuf, DataType, DataSize, Scale, v, IsDatabaseValue)) return;
  if (PutVariantOther(DataBuf, DataType, DataSize, Len, v)) return;
  RaiseCannotConvert();
}

// Codes 2, 4, 29: the new heap buffer is made from the converted value
// first; only then is the old one released.
void TData::PutVariantExternal(void* DataBuf, uint16_t DataType, const Variant& Value) {
  void* fresh;
  if (DataType == dtExtString) {
    const std::string text = Value.ToAnsiStr(FixedSettings());
    fresh = FStringHeap->AllocStr(text.c_str(), false, static_cast<int32_t>(text.size()));
  } else if (DataType == dtExtWideString) {
    const std::u16string text = Value.ToStr(FixedSettings());
    fresh = FStringHeap->AllocWideStr(text.c_str(), false, static_cast<int32_t>(text.size()));
  } else {
    const std::span<const uint8_t> bytes = ByteArrayOf(Value);
    if (bytes.size() > UINT16_MAX) throw EConvertError(u"Invalid data size");
    const uint16_t n = static_cast<uint16_t>(bytes.size());
    fresh = FStringHeap->NewBuf(n + 2);
    WriteAs(fresh, n);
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
      DBX_ASSERT(DataSize == 1 || DataSize == 2, u"Invalid data size");
      const int16_t v = DataType == dtInt8 ? Value.AsShortInt(fs) : Value.AsByte(fs);
      if (DataSize == 1)
        WriteAs(DataBuf, static_cast<uint8_t>(v));
      else
        WriteAs(DataBuf, v);
      return true;
    }
    case dtInt16: WriteAs(DataBuf, ToInteger(Value, &Variant::AsSmallint)); return true;
    case dtUInt16: WriteAs(DataBuf, ToInteger(Value, &Variant::AsWord)); return true;
    case dtInt32: WriteAs(DataBuf, ToInteger(Value, &Variant::AsInteger)); return true;
    case dtUInt32: WriteAs(DataBuf, ToInteger(Value, &Variant::AsLongWord)); return true;
    case dtInt64: WriteAs(DataBuf, ToInteger(Value, &Variant::AsInt64)); return true;
    case dtUInt64:
      if (Value.VType() == varUInt64)
        WriteAs(DataBuf, Value.AsUInt64(fs));
      else if (Value.IsStr())
        WriteAs(DataBuf, FormatSettings::StrToUInt64(Value.AsWideString(fs)));
      else
        RaiseCannotConvert();
      return true;
    case dtSingle:
    case dtFloat:
    case dtMoney:
    case dtExtended: {
      double v;
      if (Value.IsOrdinal()) {
        v = Value.AsDouble(fs);
      } else if (Value.IsNumeric() || Value.IsStr()) {
        v = Value.IsStr() ? FormatSettings::StrToFloat(Value.AsWideString(fs), fs)
                          : Value.AsDouble(fs);
        if (!IsDatabaseValue) v = MemData::RoundToScale(v, Scale);
      } else {
        RaiseCannotConvert();
      }
      if (DataType == dtSingle) {
        WriteAs(DataBuf, Variant(v).AsSingle(fs));
      } else if (DataType == dtExtended) {
        const long double ext = v;
        uint8_t bytes[16] = {};
        std::memcpy(bytes, &ext, 10);
        std::memcpy(DataBuf, bytes, sizeof bytes);
      } else {
        WriteAs(DataBuf, v);
      }
      return true;
    }
    case dtCurrency: WriteAs(DataBuf, Value.AsCurrency(fs).Value); return true;
    case dtBCD: WriteAs(DataBuf, Value.AsBcd(fs)); return true;
    default:
      return false;
  }
}

// Every other code with a Variant form; False for codes without one.
bool TData::PutVariantOther(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Len,
                            const Variant& Value) {
  const TFormatSettings& fs = FixedSettings();
  switch (DataType) {
    case dtString:
    case dtGuid:
      PutAnsiText(DataBuf, DataSize, Value.ToAnsiStr(fs));
      return true;
    case dtWideString: {
      const std::u16string text = Value.ToStr(fs);
      const size_t n = DataSize >= 2 ? Utf16Cut(text, static_cast<size_t>(DataSize) / 2 - 1) : 0;
      std::memcpy(DataBuf, text.data(), n * 2);
      WriteAs(static_cast<char16_t*>(DataBuf) + n, char16_t{0});
      return true;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      const double v = Value.AsDateTime(fs);
      PutDateToBuf(DataBuf, &v, false, dfDateTime);
      return true;
    }
    case dtSQLTimeStamp: WriteAs(DataBuf, Value.AsSQLTimeStamp(fs)); return true;
    case dtSQLTimeStampOffset: WriteAs(DataBuf, Value.AsSQLTimeStampOffset(fs)); return true;
    case dtBoolean:
      if (Value.IsNumeric())
        WriteAs(DataBuf, BooleanWord(Value));
      else if (Value.VType() == varBoolean)
        WriteAs(DataBuf, static_cast<uint16_t>(Value.AsBoolean(fs) ? 1 : 0));
      else if (Value.IsStr())
        WriteAs(DataBuf, static_cast<uint16_t>(FormatSettings::StrToBool(Value.AsWideString(fs), fs)));
      else
        RaiseCannotConvert();
      return true;
    case dtBytes: {
      const std::span<const uint8_t> bytes = ByteArrayOf(Value);
      if (bytes.size() != static_cast<size_t>(Len)) throw EConvertError(u"Invalid data size");
      if (Len > 0) std::memcpy(DataBuf, bytes.data(), bytes.size());
      return true;
    }
    case dtVarBytes: {
      const std::span<const uint8_t> bytes = ByteArrayOf(Value);
      if (bytes.size() > static_cast<size_t>(Len)) throw EConvertError(u"Invalid data size");
      WriteAs(DataBuf, static_cast<uint16_t>(bytes.size()));
      if (!bytes.empty()) std::memcpy(static_cast<uint8_t*>(DataBuf) + 2, bytes.data(), bytes.size());
      return true;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob* blob = static_cast<TBlob*>(MemUtils::GetGCHandleTarget(GetSlotPtr(DataBuf)));
      if (!blob) throw Exception(u"No BLOB object in the field");
      if (DataType == dtWideMemo)
        blob->SetAsWideString(Value.ToStr(fs));
      else
        blob->SetAsAnsiString(Value.ToAnsiStr(fs));
      return true;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetSlotPtr(DataBuf));
      if (!obj) throw Exception(u"No variant object in the field");
      obj->SetValue(Value);
      return true;
    }
    default:
      return false;
  }
}

void TData::PutFieldAsVariant(TFieldDesc* Field, void* RecBuf, const Variant& Value,
                              bool IsDatabaseValue) {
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
      PutDataAsVariant(buf, Field->DataType(), Field->Size(), Field->Length(), Field->Scale(),
                       Field->HasParent(), Value, IsDatabaseValue);
  }
  SetNull(Field, RecBuf, isNull);
  SetChanged(Field, RecBuf, true);
}

}  // namespace dbx
