/* IBCParamDesc: the parameter of an InterBase/Firebird command (module
 * IBCClasses).
 *
 * TIBCParamDesc keeps its values in raw buffers instead of a Variant: one
 * value item per array element laid out by the core data type, one signed
 * 16-bit null indicator per item (-1 null, 0 value) that the client library
 * reads directly, and one 8-byte internal slot per item for the form the
 * client needs (a text item's conversion buffer, a decimal's scaled integer,
 * a client date, a blob's or array's ID address).
 *
 *   item sizes: dtString Size + 3, dtFixedChar Size + 1, dtWideString
 *   Size x 2 + 4, dtFixedWideChar Size x 2 + 2, the 8- and 16-bit integers
 *   and dtBoolean 2, dtInt32 4, dtInt64, dtUInt32, dtSingle, dtFloat,
 *   dtMoney, dtCurrency, the four date types 8, dtExtended 16, dtBCD 34,
 *   dtBytes Size + 1, dtVarBytes Size + 3, blob types and dtArray 8 (an
 *   object reference, for two or more items), dtGuid none.
 *
 * Buffers exist from the first AllocBuffer until FreeBuffer; a change of
 * data type, size or array size frees them and makes them anew at the new
 * layout (values dropped, every item null), so no later copy can outgrow
 * them. A new buffer holds zeros and null indicators.
 *
 * Objects: a single value keeps its blob or array in the inherited Value
 * without a reference (the caller keeps it alive), except one the parameter
 * makes itself, which it owns. With two or more items each item holds one
 * reference to its object, released when the buffers go.
 *
 * Failures: EConvertError "Unknown data type" and "Cannot convert type"
 * for a value that does not convert, the runtime's conversion errors for
 * texts that do not parse, ERangeError "Array index out of range", the
 * general "The number of values is too large" and the 65,535-byte limit
 * of CheckSize; EAssertionFailed "Unknown data type" for a data type
 * without an item layout. */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/CRAccessParams.h"
#include "core/Exceptions.h"
#include "core/MemDataObjects.h"
#include "interbase/IBCClasses.h"

namespace dbx {

class TBlob;

class TIBCParamDesc : public TParamDesc {
 public:
  TIBCParamDesc() = default;
  // Frees the buffers and releases the item objects.
  ~TIBCParamDesc() override;

  void AllocBuffer() override;
  // Frees the buffers and releases every object an item holds.
  void FreeBuffer() override;

  void SetDataType(uint16_t Value) override;
  void SetArraySize(int32_t Value) override;
  void SetSize(int32_t Value) override;
  void Clear() override;

  bool GetItemNull(int32_t Index) override;
  void SetItemNull(int32_t Index, bool Value) override;
  Variant GetItemValue(int32_t Index) override;
  // The conversion matrix: a variant into item Index (see the .cpp).
  void SetItemValue(int32_t Index, const Variant& Value) override;
  TSharedObject* GetItemObject(int32_t Index) override { return GetAsObject(Index); }
  void SetItemObject(int32_t Index, TSharedObject* Value) override { SetAsObject(Value, Index); }
  Variant GetValue() const override;
  // A one-dimensional array of Variant elements sets ArraySize to its high
  // bound + 1 and, for input directions and blob types, each item; any
  // other value is item 0.
  void SetValue(const Variant& Value) override;
  bool GetNull() const override { return ItemIsNull(0); }
  void SetNull(bool Value) override { SetItemNull(0, Value); }
  bool NeedAssignScalarValues() const override { return true; }

  // Makes the indicator agree with the value before binding: objects by
  // their emptiness (ForceNotNull sends an empty blob), types without a
  // value buffer always null.
  void SyncIndicator(int32_t ItemIndex, bool ForceNotNull);

  // Item addresses (Index -1: the buffer's start). InternalValue is the
  // pointer kept in the slot, or null without an internal buffer.
  void* ValuePtr(int32_t Index) const noexcept;
  void* InternalValuePtr(int32_t Index) const noexcept;
  void* InternalValue(int32_t Index) const noexcept;
  int16_t* IndicatorPtr(int32_t Index) const noexcept;
  // A text item's conversion buffer of InternalSize bytes, made on first
  // use and freed with the buffers.
  void* ConversionBuffer(int32_t Index);
  int32_t ValueSize() const noexcept { return FValueSize; }
  int32_t InternalSize() const noexcept { return FInternalSize; }
  void SetInternalSize(int32_t Value) noexcept { FInternalSize = Value; }
  int32_t GetPrecision() const noexcept { return FPrecision; }
  void SetPrecision(int32_t Value) noexcept { FPrecision = Value; }
  // Where the value of the CHAR output described last ends in the bytes
  // the server pads it to (IBCClasses::TFixedChars; Scan None: at their
  // end).
  const IBCClasses::TFixedChars& FixedChars() const noexcept { return FFixedChars; }
  void SetFixedChars(IBCClasses::TFixedChars Value) noexcept { FFixedChars = Value; }
  // The character set of the column of the output described last (-1:
  // none described yet; NONE for a column of no text): a connection of
  // character set NONE gets the output's text in that set
  // (TGDSCommand::ColumnText).
  int16_t ColumnCharset() const noexcept { return FColumnCharset; }
  void SetColumnCharset(int16_t Value) noexcept { FColumnCharset = Value; }

  // Typed accessors. Getters answer 0, False, "" or a zero TBcd for a null
  // item or another data type; setters set the data type as noted and
  // mark the item not null.
  int16_t GetAsSmallInt(int32_t Index);
  void SetAsSmallInt(int16_t Value, int32_t Index);  // dtInt16
  int32_t GetAsInteger(int32_t Index);
  void SetAsInteger(int32_t Value, int32_t Index);  // dtInt32
  int64_t GetAsInt64(int32_t Index);
  void SetAsInt64(int64_t Value, int32_t Index);  // dtInt64
  float GetAsSingle(int32_t Index);
  double GetAsFloat(int32_t Index);
  void SetAsFloat(double Value, int32_t Index);  // dtFloat
  Currency GetAsCurr(int32_t Index);
  void SetAsCurr(Currency Value, int32_t Index);  // dtMoney
  TBcd GetAsFmtBCD(int32_t Index);
  void SetAsFmtBCD(const TBcd& Value, int32_t Index);  // dtBCD
  TDateTime GetAsDateTime(int32_t Index);
  void SetAsDateTime(TDateTime Value, int32_t Index);  // type unchanged
  bool GetAsBoolean(int32_t Index);
  void SetAsBoolean(bool Value, int32_t Index);  // type unchanged; 1 or 0
  // dtString (after the VARCHAR length for output) and dtFixedChar; with
  // ConvertEOL a lone LF comes back as CR LF.
  std::string GetAsAnsiString(int32_t Index);
  // At most Size bytes (dtString unless dtFixedChar); with ConvertEOL CR LF
  // is stored as LF.
  void SetAsAnsiString(std::string_view Value, int32_t Index);
  // dtWideString (after the VARCHAR length for output) and
  // dtFixedWideChar; dtString and dtFixedChar decoded from the code page of
  // the command's 8-bit texts of their column's set (TGDSCommand::ColumnText;
  // the system's without a command).
  std::u16string GetAsWideString(int32_t Index);
  // At most Size characters (dtWideString unless dtFixedWideChar), then
  // CheckSize.
  void SetAsWideString(std::u16string_view Value, int32_t Index);
  // The item's blob or array; for two or more items made on first use.
  TSharedObject* GetAsObject(int32_t Index);
  void SetAsObject(TSharedObject* Value, int32_t Index);
  // The single value of a parameter that already keeps values of T's
  // type, written in place and marked not null, as the typed setter of
  // its data type writes it; false, with nothing changed, when the
  // parameter holds no buffer for a single T yet (the caller then takes
  // the typed setter).
  template <class T>
  bool WriteOwnValue(const T& Value) noexcept;
  // A value of one of the core's own types, kept exactly as SetValue of a
  // variant of it keeps it: straight into item 0 when the data type is the
  // value's own (a 16-bit, 32-bit or 64-bit integer, a double, a decimal, a
  // date-time of a date type, a text of a text type of its width), through
  // that variant otherwise. A decimal or timestamp record must be valid.
  void PutValue(int16_t Value) { PutInPlaceOr(dtInt16, Value); }
  void PutValue(int32_t Value) { PutInPlaceOr(dtInt32, Value); }
  void PutValue(int64_t Value) { PutInPlaceOr(dtInt64, Value); }
  void PutValue(double Value) { PutInPlaceOr(dtFloat, Value); }
  void PutValue(const TBcd& Value) { PutInPlaceOr(dtBCD, Value); }
  void PutValue(std::string_view Value);
  void PutValue(std::u16string_view Value);
  // A date-time given as a date variant (DateTime) or as a timestamp
  // variant (PutTimeStamp; DateTime is the record's date-time).
  void PutDateTime(TDateTime Value);
  void PutTimeStamp(const TSQLTimeStamp& Value, TDateTime DateTime);
  Variant GetAsVariant(int32_t Index) { return GetItemValue(Index); }
  void SetAsVariant(const Variant& Value, int32_t Index) { SetItemValue(Index, Value); }

  // Raises "Size of parameters greater than 65535 is not supported by
  // InterBase and Firebird. Use blob parameters instead." above 65,535.
  static void CheckSize(int64_t Size);

  // The write plan: what the command decided when it declared the
  // parameter for the host's declaration (the general way, which also
  // frees and makes blobs and sets the direction), so that the values
  // after it need not declare it again. DeclaredType is the data type the
  // declaration gives the item (dtUnknown: no plan), which picks the form
  // each value is converted to; ValueSetsSize tells that each value sets
  // the item's size itself (the texts), where the others keep the size the
  // value's length gives. The plan holds while the parameter is an input;
  // a blob data type drops it (a blob parameter gets a blob of its own for
  // every value, which the general way makes), and its command drops it
  // when the host declares the parameter again.
  struct TWritePlan {
    uint16_t DeclaredType = dtUnknown;
    bool ValueSetsSize = false;
  };
  void SetWritePlan(const TWritePlan& Plan) noexcept { FWritePlan = Plan; }
  // The plan while it holds (see TWritePlan); null otherwise.
  const TWritePlan* HeldWritePlan() const noexcept {
    return FWritePlan.DeclaredType != dtUnknown && FParamType == pdInput ? &FWritePlan : nullptr;
  }

 private:
  bool ItemIsNull(int32_t Index) const;
  int32_t ItemCount() const noexcept { return FArraySize == 0 ? 1 : FArraySize; }
  uint8_t* Item(int32_t Index) const noexcept;
  template <class T>
  T ReadItem(int32_t Index) const;
  template <class T>
  void WriteItem(int32_t Index, T Value);
  // A typed getter: the item when it is not null and of Type, else T{}.
  template <class T>
  T GetTyped(uint16_t Type, int32_t Index);
  // A typed setter: the data type Type (dtUnknown: unchanged), the value,
  // not null.
  template <class T>
  void SetTyped(uint16_t Type, T Value, int32_t Index);
  void ComputeLayout();
  bool ResizeTextInPlace(int32_t Value);
  void ReleaseItemObjects() noexcept;
  // Releases the object the parameter made for its single value, and the
  // value's reference to it.
  void DropOwnObject();
  void ClearItem(int32_t Index);
  TSharedObject* CreateObject();
  void SetItemText(int32_t Index, const Variant& Value);
  void SetItemNumber(int32_t Index, const Variant& Value);
  void SetItemDecimal(int32_t Index, const Variant& Value);
  void SetItemDate(int32_t Index, const Variant& Value);
  void SetItemBoolean(int32_t Index, const Variant& Value);
  void SetItemBytes(int32_t Index, const Variant& Value);
  void SetItemObjectValue(int32_t Index, const Variant& Value);
  void ChooseDataType(const Variant& Value);
  bool SetOwnTypeValue(const Variant& Value);
  // PutValue in place when the item is of Value's own data type Own (the
  // setters' common case), else by PutAny.
  template <class T>
  void PutInPlaceOr(uint16_t Own, const T& Value) {
    if (FDataType != Own || !WriteOwnValue(Value)) PutAny(Value);
  }
  void PutAny(int16_t Value);
  void PutAny(int32_t Value);
  void PutAny(int64_t Value);
  void PutAny(double Value);
  void PutAny(const TBcd& Value);
  // The own-type cases of SetOwnTypeValue and PutValue: Value put into
  // item 0 when the data type is its own (PutOwnDate: a date type), as the
  // typed setter of that type puts it; false, nothing changed, otherwise.
  bool PutOwn(int16_t Value);
  bool PutOwn(int32_t Value);
  bool PutOwn(int64_t Value);
  bool PutOwn(double Value);
  bool PutOwn(const TBcd& Value);
  bool PutOwnDate(TDateTime Value);
  Variant ItemBytesValue(int32_t Index);

  std::unique_ptr<uint8_t[]> FValue;
  std::unique_ptr<uint8_t[]> FInternalValue;
  int32_t FValueSize = 0;
  int32_t FValueCapacity = 0;  // the bytes FValue holds
  int32_t FInternalSize = 0;
  int32_t FInternalValueSize = 0;
  std::unique_ptr<int16_t[]> FIndicator;
  int32_t FPrecision = 0;
  IBCClasses::TFixedChars FFixedChars;
  int16_t FColumnCharset = -1;
  bool FBufferAllocated = false;
  TWritePlan FWritePlan;
  // The single value's object when the parameter made it itself.
  TSharedRef<TSharedObject> FOwnObject;
  // The items' conversion buffers, carved from a few zeroed blocks instead
  // of one allocation per item; freed with the buffers.
  std::vector<std::unique_ptr<uint8_t[]>> FConversionBlocks;
  uint8_t* FConversionNext = nullptr;  // the unused end of the last block
  size_t FConversionFree = 0;          // and its bytes
};

// Item access: the item must hold a T.
inline uint8_t* TIBCParamDesc::Item(int32_t Index) const noexcept {
  return FValue.get() + int64_t{Index} * FValueSize;
}

inline void* TIBCParamDesc::ValuePtr(int32_t Index) const noexcept {
  if (!FValue) return nullptr;
  return Index < 0 ? FValue.get() : Item(Index);
}

inline int16_t* TIBCParamDesc::IndicatorPtr(int32_t Index) const noexcept {
  if (!FIndicator) return nullptr;
  return FIndicator.get() + (Index < 0 ? 0 : Index);
}

template <class T>
inline T TIBCParamDesc::ReadItem(int32_t Index) const {
  DBX_ASSERT(FValue && int32_t(sizeof(T)) <= FValueSize, u"Parameter item too small");
  T v;
  std::memcpy(&v, Item(Index), sizeof v);
  return v;
}

template <class T>
inline void TIBCParamDesc::WriteItem(int32_t Index, T Value) {
  CheckIndex(Index);
  AllocBuffer();
  DBX_ASSERT(FValue && int32_t(sizeof(T)) <= FValueSize, u"Parameter item too small");
  std::memcpy(Item(Index), &Value, sizeof Value);
}

template <class T>
inline bool TIBCParamDesc::WriteOwnValue(const T& Value) noexcept {
  if (!FBufferAllocated || !FValue || FArraySize > 1 || int32_t(sizeof(T)) > FValueSize) return false;
  std::memcpy(FValue.get(), &Value, sizeof Value);
  FIndicator[0] = 0;
  FIsNull = false;
  return true;
}

}  // namespace dbx
