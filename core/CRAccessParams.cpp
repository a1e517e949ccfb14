/* CRAccessParams: command parameters; see CRAccessParams.h. */
#include "core/CRAccessParams.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/AsciiText.h"
#include "core/CRAccess.h"
#include "core/CRProps.h"

namespace dbx {

namespace {

// This message is shared by CheckIndex and GetItemPtr, so both range failures read the same.
const char16_t* const kIndexOutOfRange = u"Array index out of range";

// A value that SetValue takes as an item array.
bool IsItemArray(const Variant& v) {
  // Only a one-dimensional array of Variant elements is taken as items. An array of integers, or a
  // two-dimensional array, is stored as one single value.
  return v.IsArray() && v.ArrayDimCount() == 1 && v.ArrayElementType() == varVariant;
}

int32_t ItemCount(const Variant& items) { return static_cast<int32_t>(items.ArrayElementCount()); }

}  // namespace

// ---------------------------------------------------------------------------
// TParamDesc: state

TParamDesc::TParamDesc() = default;

TParamDesc::~TParamDesc() {
  // Passing 0 gives back every object reference held for items, starting from the last slot.
  try {
    ReleaseItemRefs(0);
  } catch (...) {
    // A count already at zero was released by someone else: nothing left
    // to give back.
  }
}

// From is the number of leading slots to keep: ResizeItems passes the count of items it copied,
// and every other caller passes 0.
void TParamDesc::ReleaseItemRefs(size_t From) {
  // Each slot is cleared before its release, so a failing release leaves
  // no reference to give back twice.
  while (FItemRefs.size() > From) {
    TSharedObject* held = FItemRefs.back();
    FItemRefs.pop_back();
    TSharedObject::Release(held);
  }
}

// Only the description is copied. The value, the array size and the item references stay as they
// are.
void TParamDesc::Assign(const TParamDesc& Source) {
  FName = Source.FName;
  FDataType = Source.FDataType;
  FSubDataType = Source.FSubDataType;
  FParamType = Source.FParamType;
  FSize = Source.FSize;
  FIsNull = Source.FIsNull;
  FIsBound = Source.FIsBound;
  FConvertEOL = Source.FConvertEOL;
  FNational = Source.FNational;
}

void TParamDesc::Clear() {
  // A size of 0 or 1 is left unchanged. Anything larger shrinks to a single value, which drops the
  // items.
  if (FArraySize > 1) SetArraySize(1);
}

int32_t TParamDesc::GetMaxStringSize(TCRConnection& Connection) {
  Variant value;
  Connection.GetProp(prMaxStringSize, value);
  return CRAccess::PropInt(value);
}

void TParamDesc::SetDataType(uint16_t Value) {
  if (Value == FDataType) return;
  // Changing the type of an array parameter frees its buffer. A single value keeps its buffer.
  if (FArraySize > 1) FreeBuffer();
  FDataType = Value;
}

void TParamDesc::SetSize(int32_t Value) {
  if (Value == FSize) return;
  if (FArraySize > 1) FreeBuffer();
  FSize = Value;
}

// For example, 5 builds five items through ResizeItems and keeps the old ones that fit. Going to 0
// or 1 from an item array drops every item and leaves a null, empty value.
void TParamDesc::SetArraySize(int32_t Value) {
  if (Value == FArraySize) return;
  DBX_ASSERT(Value >= 0, u"Negative array size");
  FreeBuffer();
  FArraySize = Value;
  if (Value >= 2) {
    ResizeItems(Value);
  } else if (FItemArray) {
    ReleaseItemRefs(0);
    FData = Variant();
    FItemArray = false;
    FIsNull = true;
  }
}

void TParamDesc::ResizeItems(int32_t Count) {
  // An item array with low bound 1 and four items, resized to 2, becomes bounds 1..2 holding the
  // first two items. The references for slots 2 and 3 are released.
  const int32_t have = FItemArray ? ItemCount(FData) : 0;
  int32_t low = FItemArray ? FData.ArrayLowBound(1) : 0;
  // If the high bound would pass the int32 maximum, for example low 2147483000 with Count 1000,
  // the new array starts at 0 instead.
  if (int64_t(low) + Count - 1 > std::numeric_limits<int32_t>::max()) low = 0;
  Variant items = Variant::ArrayCreate({low, static_cast<int32_t>(low + int64_t(Count) - 1)}, varVariant);
  const int32_t oldLow = FItemArray ? FData.ArrayLowBound(1) : 0;
  const int32_t kept = std::min(have, Count);
  for (int32_t i = 0; i < kept; ++i) items.ElementRef({low + i}) = FData.GetElement({oldLow + i});
  ReleaseItemRefs(static_cast<size_t>(kept));  // without an item array the single value goes
  FData = std::move(items);
  FItemArray = true;
}

void TParamDesc::LeaveItemArray() {
  if (FArraySize > 1) SetArraySize(1);
  if (FItemArray) {
    FData = Variant();
    FItemArray = false;
  }
}

// ---------------------------------------------------------------------------
// TParamDesc: the value

void TParamDesc::SetValue(const Variant& Value) {
  // A reference to the caller's Variant is followed, never kept.
  const Variant& v = Value.Resolved();
  // For example, a Variant array with bounds 0..2 gives count 3. The parameter becomes a
  // three-item array holding the caller's array with those bounds.
  if (IsItemArray(v)) {
    const int64_t count = int64_t(v.ArrayHighBound(1)) - v.ArrayLowBound(1) + 1;
    DBX_ASSERT(count <= std::numeric_limits<int32_t>::max(), u"Too many array items");
    // The copy is taken before SetArraySize and LeaveItemArray change FData.
    Variant items = v;  // shares the elements until either side writes
    SetArraySize(static_cast<int32_t>(count));
    ReleaseItemRefs(0);
    FData = std::move(items);
    FItemArray = true;
    // An item array never counts as null, even when every item in it is empty.
    FIsNull = false;
  } else {
    Variant value = v;
    LeaveItemArray();
    ReleaseItemRefs(0);
    FData = std::move(value);
    // Both an empty value and a null value mark the parameter as null.
    FIsNull = FData.IsEmptyOrNull();
  }
}

void TParamDesc::SetNull(bool Value) {
  FIsNull = Value;
  // Object values and arrays keep their data, and only the flag changes. A single plain value
  // becomes Null for true and Empty for false.
  if (!FData.IsObject() && FArraySize == 1) {
    ReleaseItemRefs(0);
    FData = Value ? Variant::Null() : Variant();
    FItemArray = false;
  }
}

// Blob types and dtObject are object-valued. Setting such array items to null is skipped, and
// their stored objects decide nullness.
bool TParamDesc::IsObjectValue() const { return MemData::IsBlobType(FDataType) || FDataType == dtObject; }

TSharedObject* TParamDesc::GetObject() const { return TSharedObject::FromVariant(FData); }

void TParamDesc::SetObject(TSharedObject* Value) {
  // Storing an object leaves item-array mode and drops every item reference first.
  LeaveItemArray();
  ReleaseItemRefs(0);
  FData = Variant::Object<TSharedObject>(Value);
}

// ---------------------------------------------------------------------------
// TParamDesc: items

void TParamDesc::CheckIndex(int32_t Index) const {
  // Index 0 always passes, even when FArraySize is 0 or 1. With FArraySize 3, indexes 0 to 2 pass
  // and 3 throws.
  if (Index < 0 || (Index > 0 && Index >= FArraySize)) throw ERangeError(kIndexOutOfRange);
}

Variant* TParamDesc::GetItemPtr(int32_t Index) {
  CheckIndex(Index);
  // A descendant may have changed FArraySize directly: keep the items in
  // step so that no index reaches past them.
  if (FItemArray ? ItemCount(FData) != FArraySize : FArraySize >= 2) ResizeItems(FArraySize);
  if (!FItemArray) return &FData;
  if (Index >= ItemCount(FData)) throw ERangeError(kIndexOutOfRange);
  // Index counts from zero, so the array's low bound is added to it. With low bound 1, index 0
  // reads element 1.
  return &FData.ElementRef({FData.ArrayLowBound(1) + Index});
}

Variant TParamDesc::GetItemValue(int32_t Index) { return *GetItemPtr(Index); }

void TParamDesc::SetItemValue(int32_t Index, const Variant& Value) {
  Variant value = Value.Resolved();
  *GetItemPtr(Index) = std::move(value);
  const size_t slot = static_cast<size_t>(Index);
  // The slot's old object reference is released only after the new value is in place.
  if (slot < FItemRefs.size()) TSharedObject::Release(std::exchange(FItemRefs[slot], nullptr));
  if (FArraySize <= 1) FIsNull = Value.IsEmptyOrNull();
}

bool TParamDesc::GetItemNull(int32_t Index) {
  CheckIndex(Index);
  if (FArraySize < 2) return GetNull();
  const Variant& item = *GetItemPtr(Index);
  // For an object type, an object element that holds no object counts as null.
  if (IsObjectValue() && item.IsObject()) return TSharedObject::FromVariant(item) == nullptr;
  return item.IsEmptyOrNull();
}

void TParamDesc::SetItemNull(int32_t Index, bool Value) {
  CheckIndex(Index);
  // Passing false changes nothing: an item becomes non-null only when a value is assigned.
  if (!Value) return;
  if (FArraySize < 2) {
    SetNull(true);
  } else if (!IsObjectValue()) {
    SetItemValue(Index, Variant());
  }
}

TSharedObject* TParamDesc::GetItemObject(int32_t Index) { return TSharedObject::FromVariant(*GetItemPtr(Index)); }

void TParamDesc::SetItemObject(int32_t Index, TSharedObject* Value) {
  Variant* item = GetItemPtr(Index);
  const size_t slot = static_cast<size_t>(Index);
  TSharedObject* held = slot < FItemRefs.size() ? FItemRefs[slot] : nullptr;
  TSharedObject* current = item->IsObject() ? TSharedObject::FromVariant(*item) : nullptr;
  // Setting the same object again is a no-op, so its reference count is not raised a second time.
  if (Value && Value == held && Value == current) return;  // the item keeps its one reference
  if (Value) {
    if (slot >= FItemRefs.size()) FItemRefs.resize(slot + 1, nullptr);
    Value->AddRef();
    *item = Value->ToVariant();
    FItemRefs[slot] = Value;
  } else {
    *item = Variant::Null();
    if (slot < FItemRefs.size()) FItemRefs[slot] = nullptr;
  }
  TSharedObject::Release(held);
}

// ---------------------------------------------------------------------------
// TParamDescs

TParamDesc* TParamDescs::FindParam(const std::u16string& Name) const {
  // The search is linear and ignores ASCII case. With duplicate names the first match wins, and
  // null entries are skipped.
  for (int i = 0; i < Count(); ++i) {
    TParamDesc* param = Items(i);
    if (param && AsciiText::EqualsIgnoreCase(param->GetName(), Name)) return param;
  }
  return nullptr;
}

TParamDesc* TParamDescs::ParamByName(const std::u16string& Name) const {
  TParamDesc* param = FindParam(Name);
  // ParamByName asserts that the name exists. FindParam returns nullptr instead.
  DBX_ASSERT(param != nullptr, u"Parameter " + MessageValue(Name) + u" not found");
  return param;
}

// ---------------------------------------------------------------------------
// TDAParamInfo, TDAParamsInfo

void TDAParamInfo::AssignTo(TDAParamInfo& Dest) const {
  Dest.FieldDesc = FieldDesc;
  Dest.Old = Old;
  Dest.ParamName = ParamName;
  Dest.ParamType = ParamType;
  Dest.ParamRef = ParamRef;
  Dest.SB = SB;
  Dest.StartPosition = StartPosition;
  Dest.EndPosition = EndPosition;
}

TDAParamInfo* TDAParamsInfo::Add() {
  // The list takes ownership. The returned pointer stays valid while the item remains in the list.
  auto item = std::make_unique<TDAParamInfo>();
  TDAParamInfo* raw = item.get();
  Add(std::move(item));
  return raw;
}

// SetItem copies fields into the existing item rather than replacing it, so pointers to that item
// stay valid.
void TDAParamsInfo::SetItem(int32_t Index, const TDAParamInfo& Value) { Value.AssignTo(*Items(Index)); }

}  // namespace dbx
