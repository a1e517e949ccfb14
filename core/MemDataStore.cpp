/* MemDataStore: TData's lifecycle, field list and record layout, null
 * handling, field access, child fields, navigation and bookmarks; see
 * MemDataStore.h. Value transfer is in MemDataFieldData.cpp, record buffers
 * and blobs in MemDataRecord.cpp, Variants in MemDataVariant.cpp. */
#include "core/MemDataStore.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/FormatSettings.h"
#include "core/MemUtils.h"
#include "core/Unicode.h"

namespace dbx {

namespace MemData {
// Upper bound on how many item fields CreateObjectFields makes for one array-like type; for
// example, a type of size 250 gets 100 items unless sparse arrays are on.
int32_t MaxArrayItem = 100;
}  // namespace MemData

// ---------------------------------------------------------------------------
// Lifecycle

TData::TData() : FStringHeap(std::make_unique<TStringHeap>()) {}

// The qualified call runs this class's Close without virtual dispatch, since any derived part is
// already destroyed here. Close clears FActive and frees the data before it rethrows, so the store
// is empty even when the exception is swallowed.
TData::~TData() {
  try {
    TData::Close();
  } catch (...) {
    // A destructor cannot report; Close has emptied the store regardless.
  }
  // Field descriptors go last, after Close has finished with the field list.
  FFields.Clear();
}

// Calling Open on an open store does nothing. FActive becomes true only when InternalOpen and
// CreateFilterExpression both succeed; any failure frees the data and filter expression and leaves
// the store closed.
void TData::Open() {
  if (FActive) return;
  InitData();
  try {
    try {
      InternalOpen(false);
    } catch (...) {
      // Undoes a partial InternalOpen before FreeData runs in the outer handler.
      try {
        InternalClose();
      } catch (...) {
        // The open failure is the one to report.
      }
      throw;
    }
    CreateFilterExpression();
  } catch (...) {
    FreeData();
    FreeFilterExpression();
    throw;
  }
  FActive = true;
}

// InternalClose runs only for an open store, but its exception is held until the rest of the
// teardown has run. That way FActive, the data, the fields and the filter expression are reset
// whatever InternalClose does.
void TData::Close() {
  std::exception_ptr error;
  if (FActive) {
    try {
      InternalClose();
    } catch (...) {
      error = std::current_exception();
    }
  }
  FActive = false;
  FreeData();
  // A prepared store keeps its field list so the next Open can reuse it; UnPrepare clears it
  // later.
  if (FAutoInitFields && !FPrepared) ClearFields();
  FreeFilterExpression();
  if (error) std::rethrow_exception(error);
}

// FPrepared is set only after InternalPrepare returns normally.
void TData::Prepare() {
  InternalPrepare();
  FPrepared = true;
}

void TData::UnPrepare() {
  // Calling UnPrepare twice is harmless; the flag is dropped before the fields are cleared and
  // InternalUnPrepare runs.
  if (!FPrepared) return;
  FPrepared = false;
  if (FAutoInitFields) ClearFields();
  InternalUnPrepare();
}

void TData::Reopen() {
  Close();
  Open();
}

void TData::InitData() {
  // An empty store is at both BOF and EOF.
  FBOF = true;
  FEOF = true;
  FRecordCount = 0;
  FRecordNoOffset = 0;
}

void TData::FreeData() { InitData(); }

// ---------------------------------------------------------------------------
// Field list

void TData::InitFields() {
  // The order matters: InitRecordSize assigns stored offsets and FRecordSize, and InitCalcDataSize
  // places calculated fields after FRecordSize. The handler runs once the whole layout is known.
  InternalInitFieldDescs();
  InitRecordSize();
  InitCalcDataSize();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::ClearFields() {
  FFields.Clear();
  // Any holder of an older layout generation can tell the list changed.
  ++FLayoutGeneration;
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::InternalInitFieldDescs() {
  // Without auto-init, the field list is left as the caller built it, but the blob and complex
  // flags are still recomputed.
  if (FAutoInitFields) {
    {
      // The handler hears of the new list only, not of the clearing.
      TOnFieldsChanged held = std::move(OnFieldsChanged);
      OnFieldsChanged = nullptr;
      // The destructor puts the handler back even if ClearFields throws.
      struct Restore {
        TOnFieldsChanged& Target;
        TOnFieldsChanged& Held;
        ~Restore() { Target = std::move(Held); }
      } restore{OnFieldsChanged, held};
      ClearFields();
    }
    CreateFieldDescs();
    if (OnGetCachedFields) OnGetCachedFields();
    MakeUniqueFieldNames();
  }
  CheckHasBlobFields();
  CheckHasComplexFields();
}

int32_t TData::GetBufferSize(uint16_t DataType, int32_t LengthInChars) {
  return MemData::GetBufferSize(DataType, LengthInChars);
}

// FieldNo is the 1-based list position. Calculated and child fields get no offset in the stored
// data. A wide string starts on an even offset: a 5-byte text at 0 puts the next wide string at 6.
// The record size is the data plus the indicators, rounded up to even (15 becomes 16).
void TData::InitRecordSize() {
  ++FLayoutGeneration;
  FIndicatorItemSize = GetIndicatorItemSize();
  FHasChildFields = false;
  int32_t size = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    field->SetFieldNo(static_cast<uint16_t>(i + 1));
    FHasChildFields = FHasChildFields || field->HasParent();
    if (field->FieldDescKind() == fdkCalculated || field->HasParent()) continue;
    if (field->DataType() == dtWideString && (size & 1)) ++size;
    field->SetOffset(size);
    size += field->Size();
  }
  FDataSize = size;
  FRecordSize = FDataSize + GetIndicatorSize();
  FRecordSize += FRecordSize & 1;
}

// Calculated fields sit after the stored record and are numbered 1..count by ActualFieldNo. There
// is one indicator item per calculated field. For example, sizes 4 and 3 with 1-byte items give 7
// + 2 = 9, rounded up to 10.
void TData::InitCalcDataSize() {
  int32_t size = 0;
  int32_t count = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (field->FieldDescKind() != fdkCalculated) continue;
    if (field->DataType() == dtWideString && (size & 1)) ++size;
    field->SetActualFieldNo(++count);
    field->SetOffset(FRecordSize + size);
    size += field->Size();
  }
  FCalcDataSize = size;
  FCalcRecordSize = FCalcDataSize + FIndicatorItemSize * count;
  if (FCalcRecordSize > 0) FCalcRecordSize += FCalcRecordSize & 1;
}

namespace {

// The case-folded sort key of a name: names FindField takes for the same
// name (Unicode::SameText) sort next to each other.
std::u16string FoldKey(const std::u16string& Name) { return Unicode::LowerCase(Unicode::UpperCase(Name)); }

// For example, "NAME" with 2 gives "NAME_2", and an empty name with 0 gives "_0".
std::u16string NumberedName(const std::u16string& Name, int32_t N) {
  return Name + u"_" + FormatSettings::IntToStr(N);
}

}  // namespace

// Only top-level fields take part, and Reserved is reused as the mark for a name that occurs more
// than once.
void TData::MakeUniqueFieldNames() {
  struct Entry {
    TFieldDesc* Field;
    std::u16string Key;
  };
  std::vector<Entry> list;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (field->HasParent()) continue;
    field->SetReserved(false);
    list.push_back({field, FoldKey(field->Name())});
  }
  // Ties on the folded key fall back to FieldNo, so in each group of equal names the earliest
  // field comes first and keeps its name.
  std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    if (a.Key != b.Key) return a.Key < b.Key;
    return a.Field->FieldNo() < b.Field->FieldNo();
  });
  // Both neighbours of each equal pair are marked, so every member of a group is reserved.
  for (size_t i = 1; i < list.size(); ++i) {
    if (Unicode::SameText(list[i - 1].Field->Name(), list[i].Field->Name())) {
      list[i - 1].Field->SetReserved(true);
      list[i].Field->SetReserved(true);
    }
  }

  // Trace for ID, id, Id: ID keeps its name (n becomes 1), id becomes id_1 (n becomes 2), and at
  // Id the stem of "id_1" matches, so it becomes Id_2. A number already in use is skipped by the
  // FindField loop.
  int32_t n = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    TFieldDesc* field = list[i].Field;
    if (!field->Reserved() && !field->Name().empty()) {
      n = 0;
      continue;
    }
    // From n of 2 on, the stem check detects a new reserved group that follows directly; for
    // example, after A, A_1 comes B, whose stem differs, so n restarts at 0.
    if (n > 1) {
      // Still the group of the previous field? Its name is ours + "_" + (n-1).
      const std::u16string& prev = list[i - 1].Field->Name();
      const size_t cut = 1 + FormatSettings::IntToStr(n - 1).size();
      const std::u16string stem = prev.size() >= cut ? prev.substr(0, prev.size() - cut) : u"";
      if (!Unicode::SameText(stem, field->Name())) n = 0;
    }
    // An unnamed field is numbered even at n 0, while the first member of a named group keeps its
    // name.
    if (n != 0 || field->Name().empty()) {
      while (FindField(NumberedName(field->Name(), n))) ++n;
      field->SetName(NumberedName(field->Name(), n));
    }
    ++n;
  }
}

// Item 3 is named "[3]"; the actual name appends it directly to the parent's, as in "ARR[3]".
std::u16string TData::GetArrayFieldName(TObjectType* /*ObjectType*/, int32_t ItemIndex) {
  return u"[" + FormatSettings::IntToStr(ItemIndex) + u"]";
}

void TData::CreateObjectFields(TObjectType* ObjectType, TFieldDesc* ParentField) {
  int32_t count = 1;
  const uint16_t typeCode = ObjectType->DataType();
  // Objects, tables and sparse arrays get a single set of child fields rather than one per item.
  if (typeCode != dtObject && typeCode != dtTable && !FSparseArrays)
    count = std::min(ObjectType->Size(), MemData::MaxArrayItem);
  CreateChildFields(ObjectType, ParentField, count);
}

// Each attribute yields ItemCount fields, numbered from their list position. A nested object or
// array recurses right after its field, so descendants follow their parent in FFields.
void TData::CreateChildFields(TObjectType* ObjectType, TFieldDesc* ParentField, int32_t ItemCount) {
  const bool isArray = ObjectType->DataType() == dtArray;
  for (int32_t a = 0; a < ObjectType->AttributeCount(); ++a) {
    TAttribute* attr = ObjectType->GetAttributes(a);
    for (int32_t item = 0; item < ItemCount; ++item) {
      std::unique_ptr<TFieldDesc> field = CreateFieldDesc();
      field->SetParentField(ParentField);
      const std::u16string parentName = ParentField ? ParentField->ActualName() : u"";
      if (isArray) {
        field->SetName(GetArrayFieldName(ObjectType, item));
        field->SetActualName(parentName + field->Name());
      } else {
        field->SetName(attr->Name());
        field->SetActualName(ParentField ? parentName + u"." + attr->Name() : attr->Name());
      }
      field->SetDataType(attr->DataType());
      field->SetSize(attr->Size());
      field->SetFixed(attr->Fixed());
      field->SetLength(attr->Length());
      field->SetObjectType(attr->ObjectType());
      field->SetFieldNo(static_cast<uint16_t>(FFields.Count() + 1));
      // Children of a read-only parent are read-only too.
      if (ParentField) field->SetReadOnly(ParentField->ReadOnly());
      TFieldDesc* added = field.get();
      FFields.Add(std::move(field));
      if ((added->DataType() == dtObject || added->DataType() == dtArray) && attr->ObjectType())
        CreateObjectFields(attr->ObjectType(), added);
    }
  }
}

// ---------------------------------------------------------------------------
// Null handling

bool TData::GetNull(TFieldDesc* Field, void* RecBuf) {
  // An indicator byte of 1 is not final for a blob: GetNullByBlob checks its content.
  if (Field->HasParent()) return GetChildFieldIsNull(Field, RecBuf);
  if (*IndicatorPtr(Field, RecBuf) == 1) return GetNullByBlob(Field, RecBuf);
  return false;
}

bool TData::GetNullIndicator(const TFieldDesc& Field, TNullIndicator& Indicator) const {
  // Only plain data fields are described, because the null state of child, blob and non-data
  // fields is not the indicator byte alone.
  if (Field.HasParent() || Field.IsBlob() || Field.FieldDescKind() != fdkData) return false;
  // GetNull: the indicator byte is 1 for null.
  Indicator.Offset = IndicatorOffset(&Field);
  Indicator.NullValue = 1;
  Indicator.Width = 1;
  return true;
}

// A non-blob field with the indicator set is null. A blob with content clears the stale indicator
// in RecBuf and counts as not null.
bool TData::GetNullByBlob(TFieldDesc* Field, void* RecBuf) {
  if (!Field->IsBlob()) return true;
  TBlob* blob = SlotBlob(Field, RecBuf);
  if (!blob || blob->GetSize() == 0) return true;
  SetNull(Field, RecBuf, false);
  return false;
}

void TData::SetNull(TFieldDesc* Field, void* RecBuf, bool Value) {
  if (Field->HasParent()) {
    // A value written to a child field already lives in its object; only
    // a null is handed on (as a nil value).
    if (Value) PutChildField(Field, RecBuf, nullptr);
    return;
  }
  *IndicatorPtr(Field, RecBuf) = Value ? 1 : 0;
  // Clearing the blob keeps it consistent with GetNullByBlob, which would otherwise see content
  // and undo the null.
  if (Value && Field->IsBlob()) {
    if (TBlob* blob = SlotBlob(Field, RecBuf)) blob->Clear();
  }
}

// Offsets are aligned only to 2 bytes for wide strings, so a slot may be unaligned; memcpy reads
// it without an unaligned dereference.
void* TData::GetSlotPtr(const void* Slot) {
  void* p;
  std::memcpy(&p, Slot, sizeof p);
  return p;
}

void TData::SetSlotPtr(void* Slot, const void* Value) { std::memcpy(Slot, &Value, sizeof Value); }

// The slot holds a GC handle, not the object address.
TBlob* TData::SlotBlob(TFieldDesc* Field, void* RecBuf) {
  return static_cast<TBlob*>(
      MemUtils::GetGCHandleTarget(GetSlotPtr(static_cast<uint8_t*>(RecBuf) + Field->Offset())));
}

// ---------------------------------------------------------------------------
// Field access

void TData::GetField(TFieldDesc* Field, void* RecBuf, void* Dest, bool NeedConvert, bool& IsBlank) {
  // IsBlank is set even when Dest is null. A null complex value that is not external, such as a
  // blob or variant, is still handed out, which GetBlob and ForEachBlob rely on.
  IsBlank = GetNull(Field, RecBuf);
  if (!Dest) return;
  if (IsBlank && (!Field->IsComplex() || MemData::IsExternalDataType(Field->DataType()))) return;
  if (Field->HasParent()) {
    void* buf = nullptr;
    bool blank = false;
    bool native = true;
    GetChildField(Field, RecBuf, buf, blank, native);
    MemData::TTempFieldBuf temp(buf, native);
    // buf is null when the parent has no object; Dest is then left untouched.
    if (buf) GetFieldData(Field, buf, Dest, NeedConvert);
  } else {
    GetFieldData(Field, static_cast<uint8_t*>(RecBuf) + Field->Offset(), Dest, NeedConvert);
  }
  // The test relies on the text type codes lying between dtString and dtExtWideString.
  if (!IsBlank && Field->DataType() >= dtString && Field->DataType() <= dtExtWideString) TrimText(Field, Dest);
}

void TData::TrimText(TFieldDesc* Field, void* Dest) const {
  const bool wide = Field->DataType() == dtWideString || Field->DataType() == dtExtWideString;
  const bool trim = Field->Fixed() ? FTrimFixedChar : FTrimVarChar;
  if (!trim) return;
  // A fixed 8-bit text ends at its terminator within its length (a CHAR
  // padded past its characters ends before it): the trim starts there,
  // never in what Dest held beyond the text.
  const int limit = Field->Fixed() && !wide
                        ? static_cast<int>(strnlen(static_cast<const char*>(Dest), size_t(Field->Length())))
                        : -1;
  if (wide)
    MemUtils::StrTrimW(static_cast<char16_t*>(Dest), limit);
  else
    MemUtils::StrTrim(static_cast<char*>(Dest), limit);
}

void TData::GetFieldBuf(void* RecBuf, TFieldDesc* Field, uint16_t& DataType, bool& IsBlank, bool& NativeBuffer,
                        void*& FieldBuf) {
  int32_t length;
  bool hasParent, isFixed;
  // The length, parent and fixed results are discarded.
  GetMappedFieldBuf(RecBuf, Field, DataType, length, hasParent, isFixed, IsBlank, NativeBuffer, FieldBuf);
}

void TData::GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, uint16_t& DataType, int32_t& FieldLength,
                              bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NativeBuffer, void*& FieldBuf) {
  DataType = Field->DataType();
  FieldLength = Field->Length();
  HasParent = Field->HasParent();
  IsFixed = Field->Fixed();
  // A child's buffer comes from its parent object and may not be native. A top-level field's
  // buffer points into RecBuf itself, so writes through it change the record.
  if (HasParent) {
    GetChildField(Field, RecBuf, FieldBuf, IsBlank, NativeBuffer);
    return;
  }
  IsBlank = GetNull(Field, RecBuf);
  FieldBuf = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  NativeBuffer = true;
}

void TData::PutField(TFieldDesc* Field, void* RecBuf, const void* Source, bool NeedConvert, bool IsDatabaseValue) {
  // The constraint sees the incoming value before anything is written.
  if (Field->CustomConstraint()) CheckFieldConstraint(Field, RecBuf, Source);
  bool isNull = true;
  if (Source) {
    if (Field->HasParent()) {
      // Returns without touching indicators, because a child's value lives in its object.
      PutChildField(Field, RecBuf, Source);
      return;
    }
    void* fieldBuf = static_cast<uint8_t*>(RecBuf) + Field->Offset();
    PutFieldData(Field, fieldBuf, Source, NeedConvert, IsDatabaseValue);
    // For example, "" written to a dtString field with FSetEmptyStrToNull set leaves the field
    // null.
    isNull = (FSetEmptyStrToNull || FRequireEmptyStrToNull) && IsEmptyText(Field, fieldBuf);
  }
  SetNull(Field, RecBuf, isNull);
}

// A text is empty when its first character is zero; an external text is also empty when its slot
// is null. Every other type is never empty.
bool TData::IsEmptyText(TFieldDesc* Field, const void* FieldBuf) const {
  switch (Field->DataType()) {
    case dtString: return *static_cast<const char*>(FieldBuf) == 0;
    case dtWideString: {
      char16_t first;
      std::memcpy(&first, FieldBuf, sizeof first);
      return first == 0;
    }
    case dtExtString: {
      const char* p = static_cast<const char*>(GetSlotPtr(FieldBuf));
      return !p || *p == 0;
    }
    case dtExtWideString: {
      const char16_t* p = static_cast<const char16_t*>(GetSlotPtr(FieldBuf));
      return !p || *p == 0;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Child fields

void TData::GetChildFieldInfo(TFieldDesc* Field, TFieldDesc*& RootField, std::u16string& Path) {
  // Walks up to the field without a parent. Array levels add no dot because item names carry their
  // own brackets: OBJ.LIST[0] has root OBJ and path "LIST[0]", and OBJ.ADDR.CITY has the path
  // "ADDR.CITY". A top-level field is its own root.
  Path = Field->Name();
  TFieldDesc* field = Field->ParentField();
  while (field && field->HasParent()) {
    Path = (field->DataType() == dtArray ? field->Name() : field->Name() + u".") + Path;
    field = field->ParentField();
  }
  RootField = field ? field : Field;
}

namespace {

TDBObject* SlotObject(const void* RecBuf, const TFieldDesc* Root) {
  void* handle;
  std::memcpy(&handle, static_cast<const uint8_t*>(RecBuf) + Root->Offset(), sizeof handle);
  return static_cast<TDBObject*>(MemUtils::GetGCHandleTarget(handle));
}

}  // namespace

void TData::GetChildField(TFieldDesc* Field, void* RecBuf, void*& FieldBuf, bool& IsBlank, bool& NativeBuffer) {
  TFieldDesc* root;
  std::u16string path;
  GetChildFieldInfo(Field, root, path);
  TDBObject* obj = SlotObject(RecBuf, root);
  // Without a parent object every child reads as null with no buffer.
  if (!obj) {
    IsBlank = true;
    NativeBuffer = true;
    FieldBuf = nullptr;
    return;
  }
  obj->GetAttributeValue(path, FieldBuf, IsBlank, NativeBuffer);
}

bool TData::GetChildFieldIsNull(TFieldDesc* Field, void* RecBuf) {
  TFieldDesc* root;
  std::u16string path;
  GetChildFieldInfo(Field, root, path);
  TDBObject* obj = SlotObject(RecBuf, root);
  // A missing parent object makes every child null.
  return !obj || obj->GetAttrIsNull(path);
}

void TData::PutChildField(TFieldDesc* Field, void* RecBuf, const void* Source) {
  TFieldDesc* root;
  std::u16string path;
  GetChildFieldInfo(Field, root, path);
  // A write to a child whose parent has no object is dropped.
  if (TDBObject* obj = SlotObject(RecBuf, root)) obj->SetAttributeValue(path, Source);
}

// ---------------------------------------------------------------------------
// Navigation, bookmarks, cached updates, events

void TData::SetToBegin() {
  FBOF = true;
  FEOF = false;
}

void TData::SetToEnd() {
  FEOF = true;
  FBOF = false;
}

// The bookmark is the record number; -1 marks it invalid for both SetToBookmark and BookmarkValid.
void TData::GetBookmark(TRecBookmark* Bookmark) { Bookmark->Order = GetRecordNo(); }

void TData::SetToBookmark(TRecBookmark* Bookmark) {
  if (Bookmark && Bookmark->Order != -1) SetRecordNo(Bookmark->Order);
}

bool TData::BookmarkValid(TRecBookmark* Bookmark) { return Bookmark && Bookmark->Order != -1; }

// Null bookmarks sort after valid ones: a valid B1 against a null B2 gives -1.
int32_t TData::CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2) {
  if (!B1 && !B2) return 0;
  if (!B2) return -1;
  if (!B1) return 1;
  if (B1->Order < B2->Order) return -1;
  return B1->Order > B2->Order ? 1 : 0;
}

void TData::ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem) {
  if (OnApplyRecord) OnApplyRecord(UpdateKind, Action, LastItem);
}

void TData::DoAfterApplyUpdates() {
  if (AfterApplyUpdates) AfterApplyUpdates();
}

void TData::SetCachedUpdates(bool Value) {
  if (FCachedUpdates == Value) return;
  // Turning cached updates off cancels pending changes first. The filter's item types are reset to
  // unmodified, updated and appended in either direction.
  if (!Value) CancelUpdates();
  FCachedUpdates = Value;
  SetFilterItemTypes(TItemTypes{}.With(isUnmodified).With(isUpdated).With(isAppended));
}

// Each event helper fires only when a handler is assigned.
void TData::DoOnAppend() {
  if (OnAppend) OnAppend();
}
void TData::DoOnDelete() {
  if (OnDelete) OnDelete();
}
void TData::DoOnUpdate() {
  if (OnUpdate) OnUpdate();
}
void TData::DoOnCacheChanged() {
  if (OnCacheChanged) OnCacheChanged();
}
void TData::DoOnCacheApplied() {
  if (OnCacheApplied) OnCacheApplied();
}
void TData::DoOnCacheCanceled() {
  if (OnCacheCanceled) OnCacheCanceled();
}

}  // namespace dbx
