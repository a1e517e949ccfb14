/* IBCParamValues: the conversions of TIBCParamDesc between variants and
 * items (SetItemValue, GetItemValue, SetValue, GetValue); see
 * IBCParamDesc.h.
 *
 * SetItemValue by data type (numbers: the signed and unsigned integer
 * variants up to 64 bits, single, double, currency):
 *   texts            the variant's text (8-bit as UTF-8)
 *   8/16-bit ints    numbers and decimal texts; a Boolean as Boolean
 *   32/64-bit ints   numbers and texts
 *   floats, money    numbers and texts (current format settings)
 *   dtBCD            numbers, texts and decimals, exactly
 *   date types       floats, currency, dates, texts and SQL timestamps;
 *                    integer variants are refused
 *   dtBoolean        Booleans, numbers (not 0: True) and the texts
 *                    "True"/"False"/numbers in any case; others refused
 *   dtBytes, Var...  byte arrays as they are; 8-bit texts as their bytes,
 *                    UTF-16 texts one byte a character (U+0000 to U+00FF)
 *   blobs, dtArray   byte arrays into the item's blob; an object variant
 *                    is stored as the item's object; nothing else
 * Anything else a type refuses is EConvertError "Cannot convert type". A
 * dtUnknown parameter first takes its type from the variant. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCParamDesc.h"

namespace dbx {

namespace {

bool IsSmallIntType(uint16_t t) { return t == dtInt8 || t == dtInt16 || t == dtUInt8 || t == dtUInt16; }

[[noreturn]] void CannotConvert() { throw EConvertError(u"Cannot convert type"); }

// A text given for bytes: an 8-bit text's own bytes; a UTF-16 text one byte
// for each character, the byte binary columns have always been given for
// it. A character above U+00FF has no such byte and is refused rather than
// stored altered.
std::vector<uint8_t> TextBytes(const Variant& Text) {
  if (Text.Resolved().VType() == varString) {
    const std::string s = Text.AsAnsiString();
    return {s.begin(), s.end()};
  }
  const std::u16string w = Text.AsWideString();
  std::vector<uint8_t> bytes(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] > 0xFF) {
      char code[8];
      std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(w[i]));
      throw EConvertError(u"Character U+" + Widen(code) + u" at position " + Widen(std::to_string(i + 1)) +
                          u" of a text for binary data has no single byte; give the bytes themselves");
    }
    bytes[i] = static_cast<uint8_t>(w[i]);
  }
  return bytes;
}

bool IsNumberVariant(const Variant& v) {
  switch (v.VType()) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return true;
    default: return false;
  }
}

}  // namespace

/* ---- Into items ------------------------------------------------------------- */

void TIBCParamDesc::ChooseDataType(const Variant& Value) {
  const TVarType t = Value.VType();
  if (t == varInt64) {
    SetDataType(dtInt64);  // a 64-bit value stays 64-bit
  } else if (Value.IsOrdinal()) {
    SetDataType(dtInt32);
  } else if (t == varSingle || t == varDouble || t == varCurrency) {
    SetDataType(dtFloat);
  } else if (t == varDate || t == varSQLTimeStamp) {
    SetDataType(dtDateTime);
  } else if (Value.IsByteArray()) {
    SetDataType(dtBlob);
  } else if (Value.IsArray() && Value.ArrayElementType() == varVariant) {
    SetDataType(dtBytes);
  } else if (Value.IsStr()) {
    SetDataType(dtString);
    // The size of the 8-bit (UTF-8) form, which the item holds.
    SetSize(
        static_cast<int32_t>(std::min<size_t>(Value.AsAnsiString().size(), std::numeric_limits<int32_t>::max())));
  } else {
    throw EConvertError(u"Unknown data type");
  }
}

void TIBCParamDesc::SetItemText(int32_t Index, const Variant& Value) {
  if (FDataType == dtString || FDataType == dtFixedChar)
    SetAsAnsiString(Value.AsAnsiString(), Index);
  else
    SetAsWideString(Value.AsWideString(), Index);
}

void TIBCParamDesc::SetItemNumber(int32_t Index, const Variant& Value) {
  const bool number = IsNumberVariant(Value);
  if (!number && !Value.IsStr()) {
    if (Value.VType() == varBoolean && IsSmallIntType(FDataType)) {
      SetAsBoolean(Value.AsBoolean(), Index);
      return;
    }
    CannotConvert();
  }
  switch (FDataType) {
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16: SetAsSmallInt(Value.AsSmallint(), Index); break;
    case dtInt32: SetAsInteger(Value.AsInteger(), Index); break;
    case dtInt64:
    case dtUInt32: SetAsInt64(Value.AsInt64(), Index); break;
    case dtSingle:
    case dtFloat: SetAsFloat(Value.AsDouble(), Index); break;
    default: SetAsCurr(Value.AsCurrency(), Index); break;  // dtMoney, dtCurrency
  }
}

void TIBCParamDesc::SetItemDecimal(int32_t Index, const Variant& Value) {
  if (!IsNumberVariant(Value) && !Value.IsStr() && Value.VType() != varFMTBcd) CannotConvert();
  SetAsFmtBCD(Value.AsBcd(), Index);
}

void TIBCParamDesc::SetItemDate(int32_t Index, const Variant& Value) {
  const TVarType t = Value.VType();
  const bool accepted = t == varSingle || t == varDouble || t == varCurrency || t == varDate ||
                        t == varSQLTimeStamp || Value.IsStr();
  if (!accepted) CannotConvert();
  SetAsDateTime(Value.AsDateTime(), Index);
}

void TIBCParamDesc::SetItemBoolean(int32_t Index, const Variant& Value) {
  // Texts convert ("True", "False", numbers) or raise EConvertError.
  if (Value.VType() != varBoolean && !IsNumberVariant(Value) && !Value.IsStr()) CannotConvert();
  SetAsBoolean(Value.AsBoolean(), Index);
}

void TIBCParamDesc::SetItemBytes(int32_t Index, const Variant& Value) {
  std::vector<uint8_t> bytes;
  if (Value.IsByteArray()) {
    const auto b = Value.Bytes();
    bytes.assign(b.begin(), b.end());
  } else if (Value.IsStr()) {
    bytes = TextBytes(Value);
  } else {
    CannotConvert();
  }
  CheckIndex(Index);
  AllocBuffer();
  const size_t offset = FDataType == dtVarBytes ? 2 : 0;
  const size_t n = std::min(bytes.size(), static_cast<size_t>(std::max(FSize, 0)));
  if (n > 0) std::memcpy(Item(Index) + offset, bytes.data(), n);
  if (FDataType == dtVarBytes) {
    const auto len = static_cast<uint16_t>(std::min<size_t>(n, 65535));
    std::memcpy(Item(Index), &len, sizeof len);
  }
  SetItemNull(Index, false);
  CheckSize(static_cast<int64_t>(n));
}

void TIBCParamDesc::SetItemObjectValue(int32_t Index, const Variant& Value) {
  if (Value.IsByteArray() && MemData::IsBlobType(FDataType)) {
    auto* blob = dynamic_cast<TBlob*>(GetAsObject(Index));
    DBX_ASSERT(blob != nullptr, u"Blob parameter without a blob");
    const auto b = Value.Bytes();
    blob->SetAsBytes(TConstBytes(b.data(), b.size()));
    SetItemNull(Index, false);
    return;
  }
  // Only an object reference is an object; no other variant is taken as a
  // pointer.
  if (!Value.Resolved().IsObject()) CannotConvert();
  TSharedObject* obj = TSharedObject::FromVariant(Value.Resolved());
  if (obj && MemData::IsBlobType(FDataType) && !dynamic_cast<TBlob*>(obj)) CannotConvert();
  SetAsObject(obj, Index);
}

void TIBCParamDesc::SetItemValue(int32_t Index, const Variant& Value) {
  const Variant& v = Value.Resolved();
  if (v.IsEmptyOrNull()) {
    SetItemNull(Index, true);
    return;
  }
  if (FDataType == dtUnknown) ChooseDataType(v);
  switch (FDataType) {
    case dtString:
    case dtFixedChar:
    case dtWideString:
    case dtFixedWideChar: SetItemText(Index, v); break;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt32:
    case dtSingle:
    case dtFloat:
    case dtMoney:
    case dtCurrency: SetItemNumber(Index, v); break;
    case dtBCD: SetItemDecimal(Index, v); break;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp: SetItemDate(Index, v); break;
    case dtBoolean: SetItemBoolean(Index, v); break;
    case dtBytes:
    case dtVarBytes: SetItemBytes(Index, v); break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtArray: SetItemObjectValue(Index, v); break;
    default: break;
  }
}

namespace {

// Value into P's single item when it is of P's own type (Own): in place
// when the item is there, else by the typed setter Set.
template <class T, class Setter>
bool PutOwnAs(TIBCParamDesc& P, bool Own, const T& Value, Setter Set) {
  if (!Own) return false;
  if (!P.WriteOwnValue(Value)) (P.*Set)(Value, 0);
  return true;
}

}  // namespace

// A single value of the parameter's own type, as the per-row setters give
// one, goes straight into the item, as SetItemValue would put it there.
bool TIBCParamDesc::PutOwn(int16_t Value) {
  return PutOwnAs(*this, FDataType == dtInt16, Value, &TIBCParamDesc::SetAsSmallInt);
}
bool TIBCParamDesc::PutOwn(int32_t Value) {
  return PutOwnAs(*this, FDataType == dtInt32, Value, &TIBCParamDesc::SetAsInteger);
}
bool TIBCParamDesc::PutOwn(int64_t Value) {
  return PutOwnAs(*this, FDataType == dtInt64, Value, &TIBCParamDesc::SetAsInt64);
}
bool TIBCParamDesc::PutOwn(double Value) {
  return PutOwnAs(*this, FDataType == dtFloat, Value, &TIBCParamDesc::SetAsFloat);
}
bool TIBCParamDesc::PutOwn(const TBcd& Value) {
  return PutOwnAs(*this, FDataType == dtBCD, Value, &TIBCParamDesc::SetAsFmtBCD);
}
bool TIBCParamDesc::PutOwnDate(TDateTime Value) {
  const uint16_t t = FDataType;
  return PutOwnAs(*this, t == dtDate || t == dtTime || t == dtDateTime || t == dtSQLTimeStamp, Value,
                  &TIBCParamDesc::SetAsDateTime);
}

bool TIBCParamDesc::SetOwnTypeValue(const Variant& Value) {
  switch (Value.VType()) {
    case varInteger: return PutOwn(Value.AsInteger());
    case varSmallint: return PutOwn(Value.AsSmallint());
    case varInt64: return PutOwn(Value.AsInt64());
    case varDouble: return PutOwn(Value.AsDouble());
    case varFMTBcd: return PutOwn(Value.AsBcd());
    case varDate:
    case varSQLTimeStamp: return PutOwnDate(Value.AsDateTime());
    default: return false;
  }
}

void TIBCParamDesc::PutAny(int16_t Value) {
  if (!PutOwn(Value)) SetValue(Variant(Value));
}

void TIBCParamDesc::PutAny(int32_t Value) {
  if (!PutOwn(Value)) SetValue(Variant(Value));
}

void TIBCParamDesc::PutAny(int64_t Value) {
  if (!PutOwn(Value)) SetValue(Variant(Value));
}

void TIBCParamDesc::PutAny(double Value) {
  if (!PutOwn(Value)) SetValue(Variant(Value));
}

void TIBCParamDesc::PutAny(const TBcd& Value) {
  if (!PutOwn(Value)) SetValue(Variant(Value));
}

void TIBCParamDesc::PutDateTime(TDateTime Value) {
  if (!PutOwnDate(Value)) SetValue(Variant::FromDate(Value));
}

void TIBCParamDesc::PutTimeStamp(const TSQLTimeStamp& Value, TDateTime DateTime) {
  if (!PutOwnDate(DateTime)) SetValue(Variant(Value));
}

void TIBCParamDesc::PutValue(std::string_view Value) {
  if (FDataType == dtString || FDataType == dtFixedChar)
    SetAsAnsiString(Value, 0);
  else
    SetValue(Variant(std::string(Value)));
}

void TIBCParamDesc::PutValue(std::u16string_view Value) {
  if (FDataType == dtWideString || FDataType == dtFixedWideChar)
    SetAsWideString(Value, 0);
  else
    SetValue(Variant(std::u16string(Value)));
}

void TIBCParamDesc::SetValue(const Variant& Value) {
  if (SetOwnTypeValue(Value)) return;
  const Variant& v = Value.Resolved();
  if (!(v.IsArray() && v.ArrayDimCount() == 1 && v.ArrayElementType() == varVariant)) {
    SetItemValue(0, v);
    return;
  }
  const Variant items = v;  // the caller's array may be this parameter's value
  const int32_t low = items.ArrayLowBound(1), high = items.ArrayHighBound(1);
  DBX_ASSERT(high < std::numeric_limits<int32_t>::max(), u"Too many array items");
  SetArraySize(high + 1);
  const bool input = FParamType == pdUnknown || FParamType == pdInput || FParamType == pdInputOutput ||
                     MemData::IsBlobType(FDataType);
  if (!input) return;
  for (int32_t i = low; i <= high; ++i) SetItemValue(i, items.GetElement({i}));
}

/* ---- Out of items ----------------------------------------------------------- */

Variant TIBCParamDesc::ItemBytesValue(int32_t Index) {
  if (FDataType == dtBytes)
    return FSize > 0 ? Variant::ByteArray(Item(Index), static_cast<size_t>(FSize)) : Variant();
  uint16_t len = 0;
  std::memcpy(&len, Item(Index), sizeof len);
  return Variant::ByteArray(Item(Index) + 2, std::min<size_t>(len, std::max(FSize, 0)));
}

Variant TIBCParamDesc::GetItemValue(int32_t Index) {
  if (ItemIsNull(Index)) return Variant::Null();
  switch (FDataType) {
    case dtUnknown: return Variant();
    case dtString:
    case dtFixedChar: return Variant(GetAsAnsiString(Index));
    case dtWideString:
    case dtFixedWideChar: return Variant(GetAsWideString(Index));
    case dtInt8:
    case dtInt16: return Variant(ReadItem<int16_t>(Index));
    case dtUInt8: return Variant(static_cast<uint8_t>(ReadItem<uint16_t>(Index)));
    case dtUInt16: return Variant(ReadItem<uint16_t>(Index));
    case dtInt32: return Variant(ReadItem<int32_t>(Index));
    case dtInt64:
    case dtUInt32: return Variant(ReadItem<int64_t>(Index));
    case dtSingle: return Variant(static_cast<double>(ReadItem<float>(Index)));
    case dtFloat: return Variant(ReadItem<double>(Index));
    case dtMoney:
    case dtCurrency: return Variant(Currency::FromScaled(ReadItem<int64_t>(Index)));
    case dtBCD: return Variant(ReadItem<TBcd>(Index));
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp: return Variant::FromDate(ReadItem<double>(Index));
    case dtBoolean: return Variant(ReadItem<int16_t>(Index) != 0);
    case dtBytes:
    case dtVarBytes: return ItemBytesValue(Index);
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      if (auto* ib = dynamic_cast<TIBCBlob*>(GetAsObject(Index))) return Variant(ib->AsText());
      auto* blob = dynamic_cast<TBlob*>(GetAsObject(Index));
      return blob ? Variant(blob->AsWideString()) : Variant::Null();
    }
    default: return Variant::Null();
  }
}

Variant TIBCParamDesc::GetValue() const {
  auto* self = const_cast<TIBCParamDesc*>(this);  // reading may read a blob's value
  if (FArraySize < 2) return self->GetItemValue(0);
  Variant items = Variant::ArrayCreate({0, FArraySize - 1}, varVariant);
  for (int32_t i = 0; i < FArraySize; ++i) items.PutElement({i}, self->GetItemValue(i));
  return items;
}

}  // namespace dbx
