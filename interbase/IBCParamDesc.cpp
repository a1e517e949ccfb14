/* IBCParamDesc: TIBCParamDesc; see IBCParamDesc.h. */
#include "interbase/IBCParamDesc.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"

namespace dbx {

namespace {

// The blob types and dtArray: with two or more items, their value items hold object references
// instead of values.
bool IsObjectType(uint16_t t) { return MemData::IsBlobType(t) || t == dtArray; }
// Takes every type code numerically from dtDate to dtSQLTimeStamp, so it depends on the order of
// those codes.
bool IsDateType(uint16_t t) { return t >= dtDate && t <= dtSQLTimeStamp; }
// The four text types, the only ones that get a conversion buffer (ConversionBuffer asserts this).
bool IsTextType(uint16_t t) {
  return t == dtString || t == dtWideString || t == dtFixedChar || t == dtFixedWideChar;
}

// Units of a zero-terminated text in at most Max units.
template <class C>
size_t BoundedLength(const C* p, size_t Max) {
  // Stops at Max even without a zero, so a full buffer with no terminator reads as Max units.
  size_t n = 0;
  while (n < Max && p[n] != 0) ++n;
  return n;
}

// Lone LF to CR LF, and CR LF to LF.
template <class S>
S AddCR(const S& s) {
  // A LF already preceded by CR is left alone, so "a\r\nb\nc" becomes "a\r\nb\r\nc" and running it
  // twice adds nothing.
  S out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out.push_back('\r');
    out.push_back(s[i]);
  }
  return out;
}
template <class S>
S RemoveCR(const S& s) {
  // Drops a CR only when a LF follows it, so "a\r\r\nb" becomes "a\r\nb" and a lone CR stays.
  S out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.push_back(s[i]);
  return out;
}

}  // namespace

/* ---- Buffers --------------------------------------------------------------- */

TIBCParamDesc::~TIBCParamDesc() { FreeBuffer(); }

void TIBCParamDesc::ComputeLayout() {
  // Clamped at zero and held in 64 bits for the arithmetic below. For example, output dtString of
  // Size 10 gives 13 bytes: a 2-byte VARCHAR length, 10 bytes of text and a terminator;
  // dtWideString of Size 10 gives 24.
  const int64_t size = std::max(FSize, 0);
  // Only dtBCD and the date types set it here. Text types leave it 0 until SetInternalSize gives
  // the conversion buffer's size, which ConversionBuffer requires.
  FInternalSize = 0;
  switch (FDataType) {
    case dtString: FValueSize = static_cast<int32_t>(size + 3); break;
    case dtFixedChar: FValueSize = static_cast<int32_t>(size + 1); break;
    case dtWideString: FValueSize = static_cast<int32_t>(size * 2 + 4); break;
    case dtFixedWideChar: FValueSize = static_cast<int32_t>(size * 2 + 2); break;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBoolean: FValueSize = 2; break;
    case dtInt32: FValueSize = 4; break;
    case dtInt64:
    case dtUInt32:
    case dtSingle:
    case dtFloat:
    case dtMoney:
    case dtCurrency: FValueSize = 8; break;
    case dtExtended: FValueSize = 16; break;
    case dtBCD:
      FValueSize = sizeof(TBcd);
      FInternalSize = 8;
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      FValueSize = 8;
      FInternalSize = 8;
      break;
    case dtBytes: FValueSize = static_cast<int32_t>(size + 1); break;
    case dtVarBytes: FValueSize = static_cast<int32_t>(size + 3); break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtArray: FValueSize = 8; break;
    case dtGuid: FValueSize = 0; break;
    case dtUnknown: break;
    default: DBX_ASSERT(false, u"Unknown data type");
  }
  // Each such item gets an 8-byte slot, wide enough for a pointer or for the client's 8-byte
  // scaled integer or date.
  const bool internal = IsTextType(FDataType) || FDataType == dtGuid || FDataType == dtBCD ||
                        IsDateType(FDataType) || IsObjectType(FDataType);
  FInternalValueSize = internal ? 8 : 0;
}

void TIBCParamDesc::AllocBuffer() {
  if (FBufferAllocated) return;
  ComputeLayout();
  // The size is computed in 64 bits so that an item size times a large ArraySize is caught before
  // the cast. For example, 24 × 100,000,000 is more than INT32_MAX and raises.
  const int64_t count = ItemCount();
  if (FValueSize > 0) {
    const int64_t bytes = int64_t{FValueSize} * count;
    if (bytes <= 0 || bytes > std::numeric_limits<int32_t>::max())
      IBCError::RaiseError(u"The number of values is too large");
    FValue.reset(new uint8_t[bytes]());
    FValueCapacity = static_cast<int32_t>(bytes);
  }
  // Both buffers are value-initialized to zeros, and every indicator starts at -1, so every item
  // reads as null.
  if (FInternalValueSize > 0) FInternalValue.reset(new uint8_t[8 * count]());
  FIndicator.reset(new int16_t[count]);
  std::fill_n(FIndicator.get(), count, int16_t{-1});
  // Stays false for a type with no value buffer (dtGuid), so each later call makes the indicator
  // and internal arrays anew, all null.
  FBufferAllocated = FValueSize > 0;
}

void TIBCParamDesc::ReleaseItemObjects() noexcept {
  // A single item keeps its object in the inherited value, not in FValue, so only two or more
  // items hold references here.
  if (!FValue || !IsObjectType(FDataType) || FArraySize < 2) return;
  for (int32_t i = 0; i < ItemCount(); ++i) {
    TSharedObject* obj = nullptr;
    std::memcpy(&obj, Item(i), sizeof obj);
    TSharedObject::Release(obj);
  }
}

void TIBCParamDesc::FreeBuffer() {
  // Must come before FValue is reset, because it reads the object pointers out of the value items.
  ReleaseItemObjects();
  FConversionBlocks.clear();
  FConversionNext = nullptr;
  FConversionFree = 0;
  FValue.reset();
  FValueCapacity = 0;
  FInternalValue.reset();
  FIndicator.reset();
  FInternalSize = 0;
  FBufferAllocated = false;
}

void TIBCParamDesc::SetDataType(uint16_t Value) {
  if (Value == FDataType) return;
  if (MemData::IsBlobType(Value)) FWritePlan = {};  // its values take the general way (see TWritePlan)
  // FreeBuffer runs while FDataType is still the old type, so ReleaseItemObjects decides by the
  // type the items were written with.
  FreeBuffer();
  DropOwnObject();
  FDataType = Value;
  AllocBuffer();
}

void TIBCParamDesc::DropOwnObject() {
  if (!FOwnObject) return;
  // Clears the inherited value only if it still points at the object this parameter made. An
  // object the caller set afterwards is kept.
  if (FData.IsObject() && GetObject() == FOwnObject.get()) TParamDesc::SetObject(nullptr);
  FOwnObject = {};
}

void TIBCParamDesc::SetArraySize(int32_t Value) {
  if (Value == FArraySize) return;
  DBX_ASSERT(Value >= 0, u"Negative array size");
  FreeBuffer();
  FArraySize = Value;
  AllocBuffer();
}

void TIBCParamDesc::SetSize(int32_t Value) {
  if (Value == FSize) return;
  // A single text that still fits keeps its buffers. Every other change frees and reallocates
  // them.
  if (ResizeTextInPlace(Value)) return;
  // Always at the new size: a buffer kept at the old one would be
  // overrun by the next copy of Size bytes.
  FreeBuffer();
  FSize = Value;
  AllocBuffer();
}

// A single text's size follows every value a setter gives it: when its
// value buffer holds the new size, the buffers stay and read as new ones
// (the value empty and null, no conversion buffer until one is asked
// for, carved again from the kept block).
bool TIBCParamDesc::ResizeTextInPlace(int32_t Value) {
  if (!FBufferAllocated || !IsTextType(FDataType) || ItemCount() != 1 || !FInternalValue) return false;
  // Saved so that a size that does not fit leaves the layout exactly as it was.
  const int32_t oldSize = FSize, oldValueSize = FValueSize, oldInternalSize = FInternalSize;
  FSize = Value;
  ComputeLayout();
  // For example, dtString at Size 10 has a capacity of 13. SetSize(8) needs 11 and stays in place,
  // while SetSize(12) needs 15, restores the old fields and reallocates.
  if (FValueSize > FValueCapacity) {
    FSize = oldSize;
    FValueSize = oldValueSize;
    FInternalSize = oldInternalSize;
    return false;
  }
  // Zeroes the whole capacity, not only the new value size, so no bytes of the old text remain
  // past the new terminator.
  std::memset(FValue.get(), 0, static_cast<size_t>(FValueCapacity));
  FIndicator[0] = -1;
  std::memset(FInternalValue.get(), 0, 8);
  // A single item's buffer is the whole of the last block, carved at the
  // old conversion size.
  if (FConversionBlocks.empty()) return true;
  // The slot was just zeroed, so the next ConversionBuffer call carves again from the start of the
  // kept last block. Earlier blocks are freed.
  FConversionBlocks.erase(FConversionBlocks.begin(), FConversionBlocks.end() - 1);
  const size_t block = (static_cast<size_t>(oldInternalSize) + 7) & ~size_t{7};
  FConversionNext = FConversionBlocks.back().get();
  FConversionFree = block;
  std::memset(FConversionNext, 0, block);
  return true;
}

void TIBCParamDesc::Clear() {
  TParamDesc::Clear();
  // TParamDesc::Clear alone leaves the indicator as it was. This marks item 0 null and clears its
  // bytes or object.
  SetItemNull(0, true);
}

/* ---- Item addresses ------------------------------------------------------- */

void* TIBCParamDesc::InternalValuePtr(int32_t Index) const noexcept {
  // Without an internal buffer, the slot address falls back to the value item itself.
  if (!FInternalValue) return ValuePtr(Index);
  // Index -1 clamps to item 0, the buffer's start.
  return FInternalValue.get() + int64_t{std::max(Index, 0)} * FInternalValueSize;
}

void* TIBCParamDesc::InternalValue(int32_t Index) const noexcept {
  if (!FInternalValue) return nullptr;
  void* p = nullptr;
  // The slot holds a raw pointer. memcpy reads it without assuming the slot's alignment.
  std::memcpy(&p, InternalValuePtr(Index), sizeof p);
  return p;
}

void* TIBCParamDesc::ConversionBuffer(int32_t Index) {
  CheckIndex(Index);
  AllocBuffer();
  DBX_ASSERT(FInternalValue && IsTextType(FDataType) && FInternalSize > 0,
             u"No conversion buffer for this parameter");
  void* p = InternalValue(Index);
  if (!p) {
    // Blocks of up to 64 KB (never less than one buffer, never more than
    // the items need); each buffer starts 8-aligned.
    const size_t size = (static_cast<size_t>(FInternalSize) + 7) & ~size_t{7};
    if (FConversionFree < size) {
      const size_t items = static_cast<size_t>(ItemCount());
      // For example, with 16-byte buffers: 100 items get one 1,600-byte block, 10,000 items get
      // 65,536-byte blocks of 4,096 buffers each, and a 100,000-byte buffer gets a block of its
      // own.
      const size_t block = std::max(size, std::min(size_t{64} << 10, size * items));
      FConversionBlocks.emplace_back(new uint8_t[block]());
      FConversionNext = FConversionBlocks.back().get();
      FConversionFree = block;
    }
    p = FConversionNext;
    FConversionNext += size;
    FConversionFree -= size;
    // Storing the pointer in the slot makes later calls for this item return the same buffer.
    std::memcpy(InternalValuePtr(Index), &p, sizeof p);
  }
  return p;
}

/* ---- Null ---------------------------------------------------------------- */

bool TIBCParamDesc::ItemIsNull(int32_t Index) const {
  CheckIndex(Index);
  // Before the first AllocBuffer there is no indicator array, and every item reads as null.
  return !FIndicator || FIndicator[Index] == -1;
}

bool TIBCParamDesc::GetItemNull(int32_t Index) { return ItemIsNull(Index); }

void TIBCParamDesc::ClearItem(int32_t Index) {
  // For object types, null means an emptied blob or an array marked null. The reference stays in
  // place.
  if (IsObjectType(FDataType)) {
    TSharedObject* obj =
        FArraySize < 2 ? (FData.IsObject() ? GetObject() : nullptr) : ReadItem<TSharedObject*>(Index);
    if (auto* blob = dynamic_cast<TBlob*>(obj))
      blob->Clear();
    else if (auto* array = dynamic_cast<TCustomIBCArray*>(obj))
      array->SetIsNull(true);
    return;
  }
  // Zeroes the item so that a text reads as empty and a number as 0.
  if (FValue) std::memset(Item(Index), 0, static_cast<size_t>(FValueSize));
}

void TIBCParamDesc::SetItemNull(int32_t Index, bool Value) {
  CheckIndex(Index);
  AllocBuffer();
  if (Value) ClearItem(Index);
  FIndicator[Index] = Value ? -1 : 0;
  // The inherited FIsNull mirrors only a single item's indicator.
  if (ItemCount() == 1) FIsNull = Value;
}

void TIBCParamDesc::SyncIndicator(int32_t ItemIndex, bool ForceNotNull) {
  AllocBuffer();
  if (IsObjectType(FDataType)) {
    // A single value holding a variant array keeps whatever indicator it has.
    if (FArraySize < 2 && FData.IsArray()) return;
    TSharedObject* obj = FArraySize < 2 ? (FData.IsObject() ? GetObject() : nullptr) : GetAsObject(ItemIndex);
    bool isNull = obj == nullptr;
    if (auto* blob = dynamic_cast<TBlob*>(obj))
      isNull = blob->IsNull() && !ForceNotNull;
    else if (auto* array = dynamic_cast<TCustomIBCArray*>(obj))
      isNull = array->GetIsNull() && !ForceNotNull;
    // A single value's object is not per item, so it always uses indicator 0.
    FIndicator[FArraySize < 2 ? 0 : ItemIndex] = isNull ? -1 : 0;
  } else if (!FValue) {
    // A type with no value buffer has nothing to bind and is always sent as null.
    FIndicator[ItemIndex] = -1;
  }
}

void TIBCParamDesc::CheckSize(int64_t Size) {
  if (Size > 65535)
    IBCError::RaiseError(
        u"Size of parameters greater than 65535 is not supported by InterBase and Firebird. Use "
        u"blob parameters instead.");
}

/* ---- Typed accessors ------------------------------------------------------- */

template <class T>
T TIBCParamDesc::GetTyped(uint16_t Type, int32_t Index) {
  // There is no conversion between types: GetAsSmallInt on a dtInt32 item returns 0.
  return !ItemIsNull(Index) && FDataType == Type ? ReadItem<T>(Index) : T{};
}

template <class T>
void TIBCParamDesc::SetTyped(uint16_t Type, T Value, int32_t Index) {
  // With dtUnknown the type stays, and WriteItem asserts that the item is at least sizeof(T). An
  // 8-byte date into a 2-byte item fails there.
  if (Type != dtUnknown) SetDataType(Type);
  WriteItem(Index, Value);
  SetItemNull(Index, false);
}

int16_t TIBCParamDesc::GetAsSmallInt(int32_t Index) { return GetTyped<int16_t>(dtInt16, Index); }
void TIBCParamDesc::SetAsSmallInt(int16_t Value, int32_t Index) { SetTyped(dtInt16, Value, Index); }
int32_t TIBCParamDesc::GetAsInteger(int32_t Index) { return GetTyped<int32_t>(dtInt32, Index); }
void TIBCParamDesc::SetAsInteger(int32_t Value, int32_t Index) { SetTyped(dtInt32, Value, Index); }
int64_t TIBCParamDesc::GetAsInt64(int32_t Index) { return GetTyped<int64_t>(dtInt64, Index); }
void TIBCParamDesc::SetAsInt64(int64_t Value, int32_t Index) { SetTyped(dtInt64, Value, Index); }
float TIBCParamDesc::GetAsSingle(int32_t Index) { return GetTyped<float>(dtSingle, Index); }
double TIBCParamDesc::GetAsFloat(int32_t Index) { return GetTyped<double>(dtFloat, Index); }
void TIBCParamDesc::SetAsFloat(double Value, int32_t Index) { SetTyped(dtFloat, Value, Index); }

Currency TIBCParamDesc::GetAsCurr(int32_t Index) {
  if (ItemIsNull(Index) || (FDataType != dtMoney && FDataType != dtCurrency)) return {};
  // The item stores the currency's scaled 64-bit integer.
  return Currency::FromScaled(ReadItem<int64_t>(Index));
}
void TIBCParamDesc::SetAsCurr(Currency Value, int32_t Index) { SetTyped(dtMoney, Value.Value, Index); }

TBcd TIBCParamDesc::GetAsFmtBCD(int32_t Index) {
  if (ItemIsNull(Index) || FDataType != dtBCD) return Bcd::IntegerToBcd(0);
  return ReadItem<TBcd>(Index);
}
void TIBCParamDesc::SetAsFmtBCD(const TBcd& Value, int32_t Index) { SetTyped(dtBCD, Value, Index); }

TDateTime TIBCParamDesc::GetAsDateTime(int32_t Index) {
  return !ItemIsNull(Index) && IsDateType(FDataType) ? ReadItem<double>(Index) : 0;
}
void TIBCParamDesc::SetAsDateTime(TDateTime Value, int32_t Index) {
  SetTyped(dtUnknown, Value, Index);  // the type stays
}

bool TIBCParamDesc::GetAsBoolean(int32_t Index) {
  // Only a stored 1 reads as true; any other number reads as false.
  return !ItemIsNull(Index) && FDataType == dtBoolean && ReadItem<int16_t>(Index) == 1;
}
void TIBCParamDesc::SetAsBoolean(bool Value, int32_t Index) {
  SetTyped(dtUnknown, static_cast<int16_t>(Value ? 1 : 0), Index);  // the type stays
}

std::string TIBCParamDesc::GetAsAnsiString(int32_t Index) {
  if (ItemIsNull(Index) || (FDataType != dtString && FDataType != dtFixedChar) || !FValue) return {};
  // An output VARCHAR item starts with its 2-byte length, which is skipped. The text is then
  // bounded by the bytes that remain.
  const int32_t skip = FDataType == dtString && FParamType == pdOutput ? 2 : 0;
  const auto* p = reinterpret_cast<const char*>(Item(Index)) + skip;
  std::string s(p, BoundedLength(p, static_cast<size_t>(FValueSize - skip)));
  return FConvertEOL ? AddCR(s) : s;
}

void TIBCParamDesc::SetAsAnsiString(std::string_view Value, int32_t Index) {
  if (FDataType != dtFixedChar) SetDataType(dtString);
  CheckIndex(Index);
  AllocBuffer();
  // Cut to Size bytes first. RemoveCR only shortens it, so the terminator at s.size() fits the
  // Size + 1 or Size + 3 byte item. Input text starts at byte 0.
  std::string s(Value.substr(0, static_cast<size_t>(std::max(FSize, 0))));
  if (FConvertEOL) s = RemoveCR(s);
  std::memcpy(Item(Index), s.data(), s.size());
  Item(Index)[s.size()] = 0;
  SetItemNull(Index, false);
}

std::u16string TIBCParamDesc::GetAsWideString(int32_t Index) {
  if (FDataType == dtString || FDataType == dtFixedChar) {
    const auto* command = dynamic_cast<const TGDSCommand*>(GetCommand());
    const std::string text = GetAsAnsiString(Index);
    // Without a TGDSCommand the bytes are decoded with the system code page.
    return command != nullptr ? command->ColumnText(text, ColumnCharset()) : IBCCall::AnsiToString(text);
  }
  if (ItemIsNull(Index) || (FDataType != dtWideString && FDataType != dtFixedWideChar) || !FValue) return {};
  const int32_t skip = FDataType == dtWideString && FParamType == pdOutput ? 2 : 0;
  // For example, input dtWideString of Size 10 gives 24 / 2 = 12 units, and BoundedLength then
  // stops at the first zero.
  const size_t units = static_cast<size_t>(FValueSize - skip) / 2;
  std::u16string s(units, u'\0');
  std::memcpy(s.data(), Item(Index) + skip, units * 2);
  s.resize(BoundedLength(s.data(), units));
  return FConvertEOL ? AddCR(s) : s;
}

void TIBCParamDesc::SetAsWideString(std::u16string_view Value, int32_t Index) {
  if (FDataType != dtFixedWideChar) SetDataType(dtWideString);
  CheckIndex(Index);
  AllocBuffer();
  // Here Size counts UTF-16 units, not bytes.
  std::u16string_view s = Value.substr(0, static_cast<size_t>(std::max(FSize, 0)));
  std::u16string converted;  // only for a conversion of line ends
  if (FConvertEOL) {
    converted = RemoveCR(std::u16string(s));
    s = converted;
  }
  if (!s.empty()) std::memcpy(Item(Index), s.data(), s.size() * 2);  // an empty view may have no data
  const char16_t zero = 0;
  std::memcpy(Item(Index) + s.size() * 2, &zero, 2);
  SetItemNull(Index, false);
  // Counts bytes, so more than 32,767 units raise, and the value has already been written when it
  // does.
  CheckSize(int64_t(s.size()) * 2);
}

TSharedObject* TIBCParamDesc::CreateObject() {
  // A dtWideMemo parameter gets a blob made with its wide flag set.
  if (FDataType == dtArray) return new TCustomIBCArray(nullptr, nullptr, true);
  return new TIBCBlob(nullptr, nullptr, FDataType == dtWideMemo, true);
}

TSharedObject* TIBCParamDesc::GetAsObject(int32_t Index) {
  CheckIndex(Index);
  if (FArraySize < 2) {
    // A caller's object is returned as it is. Otherwise a new one is made and adopted, taking the
    // creator's reference, so FOwnObject keeps it alive.
    if (TSharedObject* held = FData.IsObject() ? GetObject() : nullptr) return held;
    if (!IsObjectType(FDataType)) return nullptr;
    FOwnObject = TSharedRef<TSharedObject>::Adopt(CreateObject());
    TParamDesc::SetObject(FOwnObject.get());
    return FOwnObject.get();
  }
  AllocBuffer();
  auto* obj = ReadItem<TSharedObject*>(Index);
  if (!obj) {
    obj = CreateObject();
    WriteItem(Index, obj);  // the item holds the creator's reference
  }
  return obj;
}

void TIBCParamDesc::SetAsObject(TSharedObject* Value, int32_t Index) {
  CheckIndex(Index);
  if (FArraySize < 2) {
    // Setting the parameter's own object again keeps its ownership. Any other value, null
    // included, drops it.
    if (Value != FOwnObject.get()) FOwnObject = {};
    TParamDesc::SetObject(Value);
    SetItemNull(Index, Value == nullptr);
    return;
  }
  AllocBuffer();
  auto* old = ReadItem<TSharedObject*>(Index);
  // The new object's reference is added before the old one is released, and nothing is done when
  // both are the same.
  if (Value != old) {
    if (Value) Value->AddRef();
    WriteItem(Index, Value);
    TSharedObject::Release(old);
  }
  SetItemNull(Index, Value == nullptr);
}

}  // namespace dbx
