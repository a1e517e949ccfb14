/* MemData: data-type codes and field descriptors of the record store.
 *
 * Every record-store field, result-set column, object attribute and
 * parameter carries a 16-bit data-type code (`dtUnknown` ... `dtCursor`).
 * The code decides how many bytes the value takes in a record buffer
 * (`MemData::GetBufferSize`) and whether the slot holds the value itself or
 * a pointer to a separately allocated value (a "complex" field).
 *
 * Classification is a property of the record-store class, not of the code
 * alone: `TDataClass` stands for the class functions of a record-store
 * class (`IsBlobDataType` ...), and a descendant record set widens them by
 * deriving its own `TDataClass`. A field descriptor remembers the class
 * that created it (`TRecordSetClass`) and derives its flags from it.
 *
 * `TFieldDesc` describes one field; `TFieldDescs` is the owning list of a
 * record store's descriptors with look-up by name.
 *
 * Callers may rely on: the codes and their storage sizes never change; a
 * descriptor's `IsBlob`/`IsObject`/`IsSharedObject`/`IsComplex` always agree
 * with its record-set class's rules for its current `DataType`; a
 * descriptor holds one reference to its `ObjectType` for as long as it
 * keeps it. */
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

#include "core/CRTypes.h"
#include "core/MemDataObjects.h"

namespace dbx {

// ---------------------------------------------------------------------------
// Data-type codes. Multi-byte values are stored little-endian in record
// buffers; the storage column of each code is GetBufferSize's rule.

constexpr uint16_t dtUnknown = 0;              // 8 bytes, no conversions
constexpr uint16_t dtString = 1;               // Length + 1: zero-terminated 8-bit text
constexpr uint16_t dtExtString = 2;            // 8: pointer to 8-bit text on the string heap
constexpr uint16_t dtWideString = 3;           // Length * 2 + 2: zero-terminated UTF-16 text
constexpr uint16_t dtExtWideString = 4;        // 8: pointer to UTF-16 text on the string heap
constexpr uint16_t dtFixedChar = 5;            // 8: fixed-length 8-bit text (parameters only)
constexpr uint16_t dtFixedWideChar = 6;        // 8: fixed-length UTF-16 text (parameters only)
constexpr uint16_t dtInt8 = 7;                 // 2: first byte of a 2-byte slot
constexpr uint16_t dtInt16 = 8;                // 2
constexpr uint16_t dtInt32 = 9;                // 4
constexpr uint16_t dtInt64 = 10;               // 8
constexpr uint16_t dtUInt8 = 11;               // 2: first byte of a 2-byte slot
constexpr uint16_t dtUInt16 = 12;              // 2
constexpr uint16_t dtUInt32 = 13;              // 4
constexpr uint16_t dtUInt64 = 14;              // 8
constexpr uint16_t dtSingle = 15;              // 4: IEEE single
constexpr uint16_t dtFloat = 16;               // 8: IEEE double
constexpr uint16_t dtExtended = 17;            // 16: x87 extended in the first 10 bytes
constexpr uint16_t dtMoney = 18;               // 8: IEEE double
constexpr uint16_t dtCurrency = 19;            // 8: Int64 = amount * 10,000
constexpr uint16_t dtBCD = 20;                 // 34: TBcd
constexpr uint16_t dtDate = 21;                // 8: date-time double, date part
constexpr uint16_t dtTime = 22;                // 8: date-time double, time part
constexpr uint16_t dtDateTime = 23;            // 8: date-time double
constexpr uint16_t dtSQLTimeStamp = 24;        // 16: TSQLTimeStamp
constexpr uint16_t dtSQLTimeStampOffset = 25;  // 20: TSQLTimeStampOffset
constexpr uint16_t dtBoolean = 26;             // 2: UInt16, 0 = False
constexpr uint16_t dtBytes = 27;               // Length + 1: Length bytes
constexpr uint16_t dtVarBytes = 28;            // Length + 2: UInt16 n, then n bytes
constexpr uint16_t dtExtVarBytes = 29;         // 8: pointer to a heap buffer (UInt16 n, n bytes)
constexpr uint16_t dtBlob = 30;                // 8: blob object, binary
constexpr uint16_t dtMemo = 31;                // 8: blob object, 8-bit text
constexpr uint16_t dtWideMemo = 32;            // 8: blob object, UTF-16 text
constexpr uint16_t dtVariant = 33;             // 8: TVariantObject
constexpr uint16_t dtObject = 34;              // 8: structured object value
constexpr uint16_t dtReference = 35;           // 8: object reference value
constexpr uint16_t dtArray = 36;               // 8: array object
constexpr uint16_t dtTable = 37;               // 8: nested-table object
constexpr uint16_t dtGuid = 38;                // 39: "{8-4-4-4-12}" 8-bit text, zero-terminated
constexpr uint16_t dtCursor = 39;              // 8: cursor value

// A set of data-type codes (a set over 0..255).
using TFieldTypeSet = std::bitset<256>;

namespace MemData {

// Bytes a value of DataType takes in a record buffer, Length being the
// field's length in characters (text) or bytes (binary). Every code not
// named in the rule takes 8. Never negative for Length 0..65535.
int32_t GetBufferSize(uint16_t DataType, int32_t Length);

// The external codes (dtExtString, dtExtWideString, dtExtVarBytes): their
// slots point to string-heap buffers rather than to shared objects.
bool IsExternalDataType(uint16_t DataType);

// The blob codes (dtBlob, dtMemo, dtWideMemo): a value held by a blob
// object, binary or text. The base record store's IsBlobDataType.
constexpr bool IsBlobType(uint16_t DataType) noexcept {
  return DataType == dtBlob || DataType == dtMemo || DataType == dtWideMemo;
}

}  // namespace MemData

// ---------------------------------------------------------------------------
// The classification functions of a record-store class.
//
// One constant instance stands for each record-store class; a record set
// that widens the rules derives its own and overrides what it changes.
// `IsSharedObjectDataType` and `IsComplexDataType` dispatch through the
// instance, so widening `IsObjectDataType` widens them too.
class TDataClass {
 public:
  virtual ~TDataClass() = default;

  // MemData::IsBlobType.
  virtual bool IsBlobDataType(uint16_t DataType) const;
  // Always False for the base record store.
  virtual bool IsObjectDataType(uint16_t DataType) const;
  // IsBlobDataType or IsObjectDataType.
  virtual bool IsSharedObjectDataType(uint16_t DataType) const;
  // The external codes, dtVariant, or IsSharedObjectDataType.
  virtual bool IsComplexDataType(uint16_t DataType) const;

  // The rules of the base record store (TData).
  static const TDataClass& Base();
};

// A reference to a record-store class: the rules a descriptor follows.
using TRecordSetClass = const TDataClass*;

// ---------------------------------------------------------------------------
// Field descriptors.

enum TFieldDescKind : uint8_t {
  fdkData = 0,        // delivered by the data source
  fdkCached = 1,      // added by the owner through OnGetCachedFields
  fdkCalculated = 2,  // stored behind the data part of the record
};

class TFieldConstraint;  // a constraint checked when the field is written

class TFieldDesc;
// A descriptor class: constructs a descriptor of that class for a
// record-store class. Each descriptor class offers a static `Create` of
// this shape.
using TFieldDescClass = std::unique_ptr<TFieldDesc> (*)(TRecordSetClass RecordSetClass);

// One field (column, attribute or element) of a record store.
class TFieldDesc {
 public:
  // Updateable, ActualFieldNo -1, everything else zero, empty or nil.
  // RecordSetClass must not be null: it decides the derived flags.
  explicit TFieldDesc(TRecordSetClass RecordSetClass);
  virtual ~TFieldDesc();  // releases the object type
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  // The descriptor class of TFieldDesc itself.
  static std::unique_ptr<TFieldDesc> Create(TRecordSetClass RecordSetClass);

  // Copies name, actual name, data type and sub type (through their
  // setters, so the flags follow this descriptor's own record-set class),
  // length, scale, size, offset, required and field number. Nothing else.
  virtual void Assign(const TFieldDesc& FieldDesc);

  // The code reported to the framework; DataType here.
  virtual uint16_t GetMappedDataType() const;
  // Stores the code and re-derives IsBlob, IsObject, IsSharedObject and
  // IsComplex from the record-set class, in that order.
  virtual void SetDataType(uint16_t Value);
  virtual void SetSubDataType(uint16_t Value);

  TRecordSetClass RecordSetClass() const { return FRecordSetClass; }

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  const std::u16string& ActualName() const { return FActualName; }
  void SetActualName(std::u16string Value) { FActualName = std::move(Value); }
  uint16_t DataType() const { return FDataType; }
  uint16_t SubDataType() const { return FSubDataType; }
  uint16_t MappedDataType() const { return GetMappedDataType(); }
  uint16_t Length() const { return FLength; }
  void SetLength(uint16_t Value) { FLength = Value; }
  uint16_t Scale() const { return FScale; }
  void SetScale(uint16_t Value) { FScale = Value; }
  uint16_t FieldNo() const { return FFieldNo; }
  void SetFieldNo(uint16_t Value) { FFieldNo = Value; }
  int32_t ActualFieldNo() const { return FActualFieldNo; }
  void SetActualFieldNo(int32_t Value) { FActualFieldNo = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t Value) { FOffset = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool IsKey() const { return FIsKey; }
  void SetIsKey(bool Value) { FIsKey = Value; }
  bool Fixed() const { return FFixed; }
  void SetFixed(bool Value) { FFixed = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  bool HiddenObject() const { return FHiddenObject; }
  void SetHiddenObject(bool Value) { FHiddenObject = Value; }
  void* Handle() const { return FHandle; }
  void SetHandle(void* Value) { FHandle = Value; }
  bool Reserved() const { return FReserved; }
  void SetReserved(bool Value) { FReserved = Value; }
  TFieldDescKind FieldDescKind() const { return FFieldDescKind; }
  void SetFieldDescKind(TFieldDescKind Value) { FFieldDescKind = Value; }
  bool IsAutoIncrement() const { return FIsAutoIncrement; }
  void SetIsAutoIncrement(bool Value) { FIsAutoIncrement = Value; }
  bool Updateable() const { return FUpdateable; }
  void SetUpdateable(bool Value) { FUpdateable = Value; }
  // Not owned: the record store's constraint list owns it.
  TFieldConstraint* CustomConstraint() const { return FCustomConstraint; }
  void SetCustomConstraint(TFieldConstraint* Value) { FCustomConstraint = Value; }

  // The type of a structured field; the descriptor holds one reference.
  // Setting the current type again changes nothing; null is allowed.
  TObjectType* ObjectType() const { return FObjectType; }
  void SetObjectType(TObjectType* Value);

  // The field whose object this child field belongs to (not owned).
  TFieldDesc* ParentField() const { return FParentField; }
  void SetParentField(TFieldDesc* Value);

  bool IsBlob() const { return FIsBlob; }
  bool IsObject() const { return FIsObject; }
  bool IsSharedObject() const { return FIsSharedObject; }
  bool IsComplex() const { return FIsComplex; }
  bool HasParent() const { return FHasParent; }

 protected:
  TRecordSetClass FRecordSetClass;
  uint16_t FDataType = dtUnknown;
  uint16_t FSubDataType = 0;
  TObjectType* FObjectType = nullptr;
  TFieldDesc* FParentField = nullptr;
  bool FUpdateable = true;
  TFieldConstraint* FCustomConstraint = nullptr;
  std::u16string FName;
  std::u16string FActualName;
  uint16_t FLength = 0;
  uint16_t FScale = 0;
  uint16_t FFieldNo = 0;
  int32_t FActualFieldNo = -1;
  int32_t FSize = 0;
  int32_t FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FIsKey = false;
  bool FFixed = false;
  bool FHidden = false;
  bool FHiddenObject = false;
  void* FHandle = nullptr;
  bool FReserved = false;
  TFieldDescKind FFieldDescKind = fdkData;
  bool FIsAutoIncrement = false;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasParent = false;
};

// The owning list of a record store's field descriptors: deleting or
// clearing an item frees the descriptor.
class TFieldDescs : public TCRObjectList<TFieldDesc> {
 public:
  // The descriptor at Index (0-based); the list's own index check applies.
  TFieldDesc* GetItems(int32_t Index) const;
  TFieldDesc* operator[](int32_t Index) const { return GetItems(Index); }

  // First top-level field whose Name equals Name ignoring case; else the
  // first field that is a child field with that Name or whose ActualName
  // equals Name ignoring case; else null. Names match as Unicode::SameText
  // matches them (case folded, locale-independent).
  TFieldDesc* FindField(const std::u16string& Name) const;
  // FindField, or the general exception "Field <Name> not found".
  TFieldDesc* FieldByName(const std::u16string& Name) const;
  // The first field whose ActualFieldNo is ActualFieldNo, or null.
  TFieldDesc* FieldByActualFieldNo(int32_t ActualFieldNo) const;
};

namespace MemData {

// The record store's rules over its field list (TData forwards to these).

// False when the codes differ, or both are dtBytes of different lengths;
// otherwise True unless Field1 is a blob field.
bool IsEqualDataType(const TFieldDesc& Field1, const TFieldDesc& Field2);
// Some field's data type is in FieldTypes.
bool HasFields(const TFieldDescs& Fields, const TFieldTypeSet& FieldTypes);
// Some field (child fields included) is a blob field / a complex field.
bool HasBlobFields(const TFieldDescs& Fields);
bool HasComplexFields(const TFieldDescs& Fields);

}  // namespace MemData

}  // namespace dbx
