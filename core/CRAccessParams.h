/* CRAccessParams: the database-neutral parameters of a command (module
 * CRAccess).
 *
 *   TParamDesc     one parameter: name, core data type, direction, size,
 *                  scale and its value, either one Variant or, for array
 *                  (batch) execution, one Variant per item
 *   TParamDescs    a command's owning list of parameters, look-up by name
 *   TDAParamInfo   where a parameter marker stood in the statement text
 *   TDAParamsInfo  the command's owning collection of them
 *   ERangeError    an item index out of range
 *
 * Value model of TParamDesc:
 *   - single value: `Value` holds it (Empty, Null, a scalar, or an object
 *     reference made with `Variant::Object<TSharedObject>` for the object
 *     data types); item 0 is `Value` itself.
 *   - item array: `SetValue` with a one-dimensional array of Variant
 *     elements makes `ArraySize` its element count (high bound - low bound
 *     + 1) and keeps the parameter's own copy of the array; item i is
 *     element low bound + i. `SetArraySize` of 2 or more keeps such an
 *     array of exactly ArraySize items (new items Empty). The parameter
 *     never refers to the caller's array, so nothing the caller does later
 *     can leave it pointing at freed storage.
 * Item indexes are 0-based; `CheckIndex` accepts 0 and 1..ArraySize-1.
 *
 * Object references: `SetObject` stores the object without taking a
 * reference (the caller keeps the object alive and clears the parameter's
 * object before releasing it). `SetItemObject` takes one reference for the
 * item; the parameter releases that reference exactly once, when the item
 * gets another value (`SetItemObject`, `SetItemValue`, `SetValue`,
 * `SetObject`, `SetNull`), when the item is dropped (`SetArraySize`,
 * `Clear`) and when the parameter is destroyed. Storing the object an item
 * already holds changes nothing, so the count stays balanced; storing null
 * releases the item's reference. A reference the parameter did not take
 * (an object stored by `SetObject` or inside a Variant) is never released
 * by it.
 *
 * Descendants (the server parameters) keep values in their own buffers:
 * they override the virtual operations below, and free their buffers in
 * their own destructor (the base destructor cannot dispatch to them). */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "core/CRTypes.h"
#include "core/MemData.h"
#include "core/MemDataObjects.h"
#include "core/Variant.h"

namespace dbx {

class TCRCommand;
class TCRConnection;
class TCRFieldDesc;

// The platform's range error. Message "Array index out of range" when an
// item index is outside the parameter's items.
enum TParamDirection : uint8_t {
  pdUnknown = 0,
  pdInput = 1,
  pdOutput = 2,
  pdInputOutput = 3,
  pdResult = 4,
};

class TParamDesc {
 public:
  // dtUnknown, bound, null, ArraySize 1.
  TParamDesc();
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;
  virtual ~TParamDesc();

  // Buffers of descendants; nothing here.
  virtual void AllocBuffer() {}
  virtual void FreeBuffer() {}

  // Copies name, data type, sub type, direction, size, null and bound
  // flags, ConvertEOL and National; not the value, scale, array size or
  // command.
  virtual void Assign(const TParamDesc& Source);
  // Back to one item when there are several.
  virtual void Clear();
  // The connection's maximum string size (property prMaxStringSize).
  virtual int32_t GetMaxStringSize(TCRConnection& Connection);

  // Nothing when unchanged; FreeBuffer first when there are several items.
  virtual void SetDataType(uint16_t Value);
  virtual void SetSubDataType(uint16_t Value) { FSubDataType = Value; }
  virtual void SetParamType(TParamDirection Value) { FParamType = Value; }
  // Nothing when unchanged; otherwise FreeBuffer and the new count. Two or
  // more keep an item array of exactly Value items (existing items kept,
  // new ones Empty); fewer drop an item array, leaving the parameter null.
  // A negative count is EAssertionFailed.
  virtual void SetArraySize(int32_t Value);
  // Nothing when unchanged; FreeBuffer first when there are several items.
  virtual void SetSize(int32_t Value);

  virtual Variant GetValue() const { return FData; }
  // An array of Variant elements becomes the item array (a copy); any
  // other value becomes the single value (leaving an item array first),
  // null when it is Empty or Null.
  virtual void SetValue(const Variant& Value);

  virtual bool GetNull() const { return FIsNull; }
  // Sets the null flag; with one item that is not an object reference the
  // value becomes Null (True) or Empty (False).
  virtual void SetNull(bool Value);
  virtual void SetIsBound(bool Value) { FIsBound = Value; }
  virtual bool GetNational() const { return FNational; }
  virtual void SetNational(bool Value) { FNational = Value; }

  // Item access. Each checks Index first (ERangeError).
  virtual bool GetItemNull(int32_t Index);
  // Only True acts: a single value becomes null, an item Empty.
  virtual void SetItemNull(int32_t Index, bool Value);
  virtual TSharedObject* GetItemObject(int32_t Index);
  virtual void SetItemObject(int32_t Index, TSharedObject* Value);
  virtual Variant GetItemValue(int32_t Index);
  // With at most one item, also sets the null flag from Value.
  virtual void SetItemValue(int32_t Index, const Variant& Value);
  // The item's own Variant; valid until the value or the array size
  // changes or the value is copied out.
  virtual Variant* GetItemPtr(int32_t Index);

  // dtBlob, dtMemo, dtWideMemo and dtObject keep object references.
  virtual bool IsObjectValue() const;
  // The object of the single value; null when it is Empty or Null. Any
  // other value is EAssertionFailed.
  virtual TSharedObject* GetObject() const;
  // Stores Value (may be null) as the single value, without a reference.
  virtual void SetObject(TSharedObject* Value);

  virtual bool NeedAssignScalarValues() const { return false; }
  virtual bool NeedAssignObjectValues() const { return false; }

  // ERangeError "Array index out of range" unless Index is 0 or lies in
  // 1..ArraySize-1.
  void CheckIndex(int32_t Index) const;

  const std::u16string& GetName() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  uint16_t GetDataType() const { return FDataType; }
  uint16_t GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamType() const { return FParamType; }
  int32_t GetArraySize() const { return FArraySize; }
  int32_t GetSize() const { return FSize; }
  int32_t GetScale() const { return FScale; }
  void SetScale(int32_t Value) { FScale = Value; }
  bool GetIsBound() const { return FIsBound; }
  bool GetConvertEOL() const { return FConvertEOL; }
  void SetConvertEOL(bool Value) { FConvertEOL = Value; }
  // The owning command (set when the command adds the parameter).
  TCRCommand* GetCommand() const { return FCommand; }
  void SetCommand(TCRCommand* Value) { FCommand = Value; }

  const Variant& Value() const { return FData; }

 protected:
  TCRCommand* FCommand = nullptr;
  std::u16string FName;
  uint16_t FDataType = dtUnknown;
  uint16_t FSubDataType = 0;
  TParamDirection FParamType = pdUnknown;
  int32_t FSize = 0;
  int32_t FScale = 0;
  Variant FData;
  bool FIsNull = true;
  bool FIsBound = true;
  bool FConvertEOL = false;
  bool FNational = false;
  int32_t FArraySize = 1;

 private:
  // FData holds the parameter's own item array (see the unit comment).
  bool FItemArray = false;
  // The references SetItemObject took, by item index (null: none).
  std::vector<TSharedObject*> FItemRefs;

  // Makes FData an item array of Count items, keeping existing items.
  void ResizeItems(int32_t Count);
  // Drops an item array before the single value is replaced (the caller
  // releases the item references).
  void LeaveItemArray();
  // Releases the references taken for items From and above (their items
  // are being replaced or dropped).
  void ReleaseItemRefs(size_t From);
};

// The owning list of a command's parameters.
class TParamDescs : public TCRObjectList<TParamDesc> {
 public:
  // The parameter at Index (EListError when out of range).
  TParamDesc* GetItems(int32_t Index) const { return Items(Index); }
  // The first parameter whose name equals Name with a..z folded onto A..Z
  // (no other case folding), or null.
  TParamDesc* FindParam(const std::u16string& Name) const;
  // FindParam; EAssertionFailed when there is none.
  TParamDesc* ParamByName(const std::u16string& Name) const;
};

// Where a parameter marker stood in the statement text. The scanners fill
// ParamName, ParamRef and the two positions; nothing here owns a pointer.
class TDAParamInfo {
 public:
  TCRFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  std::u16string ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;
  WideStringBuilder* SB = nullptr;
  int32_t StartPosition = 0;
  int32_t EndPosition = 0;

  // Copies all eight fields into Dest.
  void AssignTo(TDAParamInfo& Dest) const;
};

// The command's collection of parameter marker positions, in text order.
// Owns its items.
class TDAParamsInfo : public TCRObjectList<TDAParamInfo> {
 public:
  using TCRObjectList<TDAParamInfo>::Add;
  // A new item appended at the end.
  TDAParamInfo* Add();
  // The item at Index (EListError when out of range).
  TDAParamInfo* GetItem(int32_t Index) const { return Items(Index); }
  // Copies Value's fields into the item at Index.
  void SetItem(int32_t Index, const TDAParamInfo& Value);
};

}  // namespace dbx
