/* MemData: data-type codes and field descriptors; see MemData.h. */
#include "core/MemData.h"

#include <utility>

#include "core/Unicode.h"

namespace dbx {

// ---------------------------------------------------------------------------
// Data-type codes

namespace MemData {

// Examples: dtWideString with Length 10 takes 22 bytes, ten UTF-16 units plus a two-byte
// terminator. dtVarBytes with Length 100 takes 102, a two-byte count then the bytes. dtInt64, the
// external codes and the blob codes fall to the default 8.
int32_t GetBufferSize(uint16_t DataType, int32_t Length) {
  switch (DataType) {
    case dtString:
    case dtBytes: return Length + 1;
    case dtWideString: return Length * 2 + 2;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBoolean: return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle: return 4;
    case dtExtended:
    case dtSQLTimeStamp: return 16;
    case dtBCD: return 34;
    case dtSQLTimeStampOffset: return 20;
    case dtVarBytes: return Length + 2;
    case dtGuid: return 39;
    default: return 8;
  }
}

bool IsExternalDataType(uint16_t DataType) {
  return DataType == dtExtString || DataType == dtExtWideString || DataType == dtExtVarBytes;
}

}  // namespace MemData

// ---------------------------------------------------------------------------
// TDataClass

bool TDataClass::IsBlobDataType(uint16_t DataType) const { return MemData::IsBlobType(DataType); }

// The base class knows no object types; a server's class names its own.
bool TDataClass::IsObjectDataType(uint16_t /*DataType*/) const { return false; }

bool TDataClass::IsSharedObjectDataType(uint16_t DataType) const {
  // Both calls are virtual, so a derived class that widens IsObjectDataType or IsBlobDataType
  // widens this result too. IsComplexDataType below works the same way.
  return IsBlobDataType(DataType) || IsObjectDataType(DataType);
}

bool TDataClass::IsComplexDataType(uint16_t DataType) const {
  return MemData::IsExternalDataType(DataType) || DataType == dtVariant || IsSharedObjectDataType(DataType);
}

const TDataClass& TDataClass::Base() {
  // One instance is created on first use and shared by every descriptor that names the base rules.
  static const TDataClass base;
  return base;
}

// ---------------------------------------------------------------------------
// TFieldDesc

TFieldDesc::TFieldDesc(TRecordSetClass RecordSetClass) : FRecordSetClass(RecordSetClass) {
  // SetDataType dereferences FRecordSetClass, so a null class is caught here, at construction.
  DBX_ASSERT(FRecordSetClass != nullptr, u"No record set class");
}

TFieldDesc::~TFieldDesc() { TSharedObject::Release(FObjectType); }

std::unique_ptr<TFieldDesc> TFieldDesc::Create(TRecordSetClass RecordSetClass) {
  return std::make_unique<TFieldDesc>(RecordSetClass);
}

void TFieldDesc::Assign(const TFieldDesc& FieldDesc) {
  FName = FieldDesc.FName;
  FActualName = FieldDesc.FActualName;
  // The data type goes through its setter, so the flags are derived from this descriptor's own
  // record-set class rather than copied from the source's. This matters when the two classes
  // differ.
  SetDataType(FieldDesc.FDataType);
  SetSubDataType(FieldDesc.FSubDataType);
  FLength = FieldDesc.FLength;
  FScale = FieldDesc.FScale;
  FSize = FieldDesc.FSize;
  FOffset = FieldDesc.FOffset;
  FRequired = FieldDesc.FRequired;
  FFieldNo = FieldDesc.FFieldNo;
}

uint16_t TFieldDesc::GetMappedDataType() const { return FDataType; }

void TFieldDesc::SetDataType(uint16_t Value) {
  FDataType = Value;
  // All four flags are recomputed on every set, so they never describe an earlier code.
  FIsBlob = FRecordSetClass->IsBlobDataType(Value);
  FIsObject = FRecordSetClass->IsObjectDataType(Value);
  FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(Value);
  FIsComplex = FRecordSetClass->IsComplexDataType(Value);
}

void TFieldDesc::SetSubDataType(uint16_t Value) { FSubDataType = Value; }

void TFieldDesc::SetObjectType(TObjectType* Value) {
  // Setting the current type again returns before any AddRef or Release, so its count stays
  // unchanged.
  if (Value == FObjectType) return;
  // The new type gains its reference before the old one is released. std::exchange stores Value
  // and hands the old pointer to Release.
  if (Value) Value->AddRef();
  TSharedObject::Release(std::exchange(FObjectType, Value));
}

void TFieldDesc::SetParentField(TFieldDesc* Value) {
  FParentField = Value;
  // FHasParent is kept in step with the pointer; FindField reads it to tell top-level fields from
  // child fields.
  FHasParent = Value != nullptr;
}

// ---------------------------------------------------------------------------
// TFieldDescs

TFieldDesc* TFieldDescs::GetItems(int32_t Index) const { return Items(Index); }

TFieldDesc* TFieldDescs::FindField(const std::u16string& Name) const {
  // The first pass looks only at top-level Names. A top-level "A" therefore wins over an earlier
  // child field "A", and over any earlier field whose ActualName is "A".
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* field = Items(i);
    if (!field->HasParent() && Unicode::SameText(field->Name(), Name)) return field;
  }
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* field = Items(i);
    // The second pass takes the first child field matching by Name, or any field matching by
    // ActualName.
    if ((field->HasParent() && Unicode::SameText(field->Name(), Name)) ||
        Unicode::SameText(field->ActualName(), Name))
      return field;
  }
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(const std::u16string& Name) const {
  TFieldDesc* field = FindField(Name);
  // MessageValue caps the echoed name at 64 UTF-16 units.
  if (!field) throw Exception(u"Field " + MessageValue(Name) + u" not found");
  return field;
}

TFieldDesc* TFieldDescs::FieldByActualFieldNo(int32_t ActualFieldNo) const {
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* field = Items(i);
    if (field->ActualFieldNo() == ActualFieldNo) return field;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Rules of the record store over its field list

namespace MemData {

bool IsEqualDataType(const TFieldDesc& Field1, const TFieldDesc& Field2) {
  if (Field1.DataType() != Field2.DataType()) return false;
  // Only dtBytes compares lengths: two dtBytes fields of lengths 10 and 20 differ, while two
  // dtString fields of any lengths are equal.
  if (Field1.DataType() == dtBytes && Field1.Length() != Field2.Length()) return false;
  // Matching blob fields still give false; only Field1's blob flag is consulted.
  return !Field1.IsBlob();
}

bool HasFields(const TFieldDescs& Fields, const TFieldTypeSet& FieldTypes) {
  for (int i = 0; i < Fields.Count(); ++i) {
    const uint16_t dataType = Fields[i]->DataType();
    // Codes are 16-bit but the set covers 0..255, so a code of 256 or more counts as not in the
    // set instead of reaching test() out of range.
    if (dataType < FieldTypes.size() && FieldTypes.test(dataType)) return true;
  }
  return false;
}

bool HasBlobFields(const TFieldDescs& Fields) {
  for (int i = 0; i < Fields.Count(); ++i)
    if (Fields[i]->IsBlob()) return true;
  return false;
}

bool HasComplexFields(const TFieldDescs& Fields) {
  for (int i = 0; i < Fields.Count(); ++i)
    if (Fields[i]->IsComplex()) return true;
  return false;
}

}  // namespace MemData

}  // namespace dbx
