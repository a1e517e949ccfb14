/* MemDataStore: the abstract record store `TData` (module MemData).
 *
 * A record store owns its field descriptors, lays a record buffer out from
 * them, reads and writes single field values and null indicators in such a
 * buffer, creates, shares, copies and frees the separately held values of
 * complex fields (string-heap buffers and shared objects), gives typed
 * access to blob fields, converts field values to and from Variants, and
 * keeps the open/closed and prepared state. Navigation, bookmarks and
 * cached updates are declared here with their base behaviour; the in-memory
 * store and the record sets fill them in.
 *
 * Record buffer layout (computed by InitRecordSize once the field list is
 * built; nothing else interprets a buffer):
 *   [data part: every field that is neither calculated nor a child field,
 *    in list order; a dtWideString slot starts at an even offset]
 *   [indicator part: one indicator per field of the list, of
 *    GetIndicatorItemSize bytes, the field's at DataSize + (FieldNo-1)*size]
 *   RecordSize = DataSize + indicators, rounded up to even
 *   [calculated part, only in the owner's calculated-record buffers: the
 *    calculated fields' values from RecordSize, then their indicators]
 * Child fields (attributes and elements of object and array fields) have no
 * slot: their values live in the parent object reached through the
 * top-level field's slot.
 *
 * Complex slots hold 8 bytes: a string-heap buffer (dtExtString,
 * dtExtWideString, dtExtVarBytes; null for none) or a shared object's
 * address (blobs, variant objects, object values). A record buffer holds
 * one reference to each; releasing a slot's value always leaves the slot
 * null, so releasing the same buffer twice releases nothing the second time.
 *
 * States: closed and unprepared after construction; Prepare/UnPrepare
 * switch Prepared, Open/Close switch Active. InitFields must run before a
 * record buffer is allocated. Close always ends with no records.
 *
 * Two-phase teardown: the destructor runs this class's own Close; a
 * descendant whose InternalClose or FreeData does work calls Close in its
 * own destructor.
 *
 * One thread at a time; nothing here locks. */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MemData.h"
#include "core/MemDataBlob.h"
#include "core/MemDataBlocks.h"
#include "core/MemDataCompare.h"
#include "core/MemDataObjects.h"
#include "core/Variant.h"

namespace dbx {

// Date-time conversion formats of GetDateFromBuf / PutDateToBuf. A record
// slot of dtDate, dtTime and dtDateTime holds a date-time double; the
// external forms are:
enum TDateFormat : uint8_t {
  dfMSecs = 0,     // double: day number * 86,400,000 + milliseconds
  dfDateTime = 1,  // the same date-time double
  dfTime = 2,      // Int32 milliseconds since midnight
  dfDate = 3,      // Int32 day number (days since 1 January 0001, plus one)
};

enum TUpdateRecKind : uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };

// A set of TUpdateRecKind.
struct TUpdateRecKinds {
  uint8_t Bits = 0;
  static constexpr TUpdateRecKinds All() { return {0b111}; }
  constexpr bool Contains(TUpdateRecKind Kind) const { return (Bits >> Kind) & 1u; }
  constexpr TUpdateRecKinds With(TUpdateRecKind Kind) const { return {static_cast<uint8_t>(Bits | (1u << Kind))}; }
  friend constexpr bool operator==(TUpdateRecKinds, TUpdateRecKinds) = default;
};

// A set of TItemStatus: which cached-update states a filter lets through.
struct TItemTypes {
  uint8_t Bits = 0;
  constexpr bool Contains(TItemStatus Status) const { return (Bits >> Status) & 1u; }
  constexpr TItemTypes With(TItemStatus Status) const { return {static_cast<uint8_t>(Bits | (1u << Status))}; }
  friend constexpr bool operator==(TItemTypes, TItemTypes) = default;
};

// A base bookmark: the record's position (Order); -1 means none.
struct TRecBookmark {
  int32_t RefreshIteration = 0;
  TItemHeader* Item = nullptr;
  int32_t Order = -1;
  // The in-memory list's check that Item is still this row: the item's
  // serial and the count of item blocks released when the bookmark was
  // taken.
  uint64_t ItemSerial = 0;
  uint32_t BlocksReleased = 0;
};

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord = std::function<void(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* Dest, void* Source)>;
// A record filter: False hides the record.
using TFilterFunc = std::function<bool(void* RecBuf)>;

// The filter condition and its expression tree belong to the filter
// module, which creates the condition with its own deleter.
class TCondition;
class TExpressionNode;
using TConditionPtr = std::unique_ptr<TCondition, void (*)(TCondition*)>;

namespace MemData {

// Element fields made for one array field at most (CreateObjectFields).
// A module setting: 100 unless changed.
extern int32_t MaxArrayItem;

// Value rounded to Scale decimals, halves away from zero. Unchanged for
// Scale <= 0, zero or subnormal values, |Value| >= 2^50, and values that
// already have no more than Scale decimals.
double RoundToScale(double Value, int32_t Scale);

// Line-end copies. Each walks Source while fewer than SourceLen units were
// consumed and fewer than DestLen written, zero-terminates Dest at the
// write position (Dest needs DestLen + 1 units) and returns the number of
// units written. AddCR* writes a lone LF as CR LF and stops at a zero
// unit (a CR LF that would overshoot DestLen is cut back to DestLen);
// RemoveCR* writes a CR LF pair as LF and copies everything else. The
// 8-bit pair counts bytes, the UTF-16 pair code units.
int32_t AddCRToString(const char* Source, int32_t SourceLen, char* Dest, int32_t DestLen);
int32_t RemoveCRFromString(const char* Source, int32_t SourceLen, char* Dest, int32_t DestLen);
int32_t AddCRToUnicode(const char16_t* Source, int32_t SourceLen, char16_t* Dest, int32_t DestLen);
int32_t RemoveCRFromUnicode(const char16_t* Source, int32_t SourceLen, char16_t* Dest, int32_t DestLen);

// Frees, at scope end, a value buffer that a child field's object handed
// out as a copy (NativeBuffer False); a native buffer is left alone.
struct TTempFieldBuf {
  void* Buf;
  bool Native;
  TTempFieldBuf(void* buf, bool native) : Buf(buf), Native(native) {}
  ~TTempFieldBuf() {
    if (!Native) std::free(Buf);
  }
  TTempFieldBuf(const TTempFieldBuf&) = delete;
  TTempFieldBuf& operator=(const TTempFieldBuf&) = delete;
};

}  // namespace MemData

class TData {
 public:
  // Bof and Eof True, AutoInitFields True; an empty field list and string
  // heap.
  TData();
  // Runs this class's Close (errors are swallowed), then frees the fields,
  // the heap and the filter condition. See the unit comment.
  virtual ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // --- Lifecycle -----------------------------------------------------------

  // Nothing when active. Otherwise InitData, InternalOpen, the filter's
  // expression, then Active. On failure the store is left closed and
  // emptied (InternalClose, FreeData) and the error propagates.
  void Open();
  // InternalClose when active; whatever it raises, the store then becomes
  // inactive, FreeData runs, the fields are cleared (AutoInitFields and not
  // prepared) and the filter expression is dropped; the first error then
  // propagates.
  void Close();
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool IsFullReopen() { return true; }
  virtual void Reopen();

  bool Active() const { return FActive; }
  bool Prepared() const { return FPrepared; }

  // --- Field list ----------------------------------------------------------

  // InternalInitFieldDescs, InitRecordSize, InitCalcDataSize, then
  // OnFieldsChanged.
  virtual void InitFields();
  virtual void ExplicitInitFields() { InitFields(); }
  // Frees every descriptor, then OnFieldsChanged.
  virtual void ClearFields();

  // The rules of this store's class; a descendant that widens the
  // classification returns its own.
  virtual const TDataClass& DataClass() const { return TDataClass::Base(); }
  bool IsBlobDataType(uint16_t DataType) const { return DataClass().IsBlobDataType(DataType); }
  bool IsObjectDataType(uint16_t DataType) const { return DataClass().IsObjectDataType(DataType); }
  bool IsSharedObjectDataType(uint16_t DataType) const { return DataClass().IsSharedObjectDataType(DataType); }
  bool IsComplexDataType(uint16_t DataType) const { return DataClass().IsComplexDataType(DataType); }

  virtual int32_t GetBufferSize(uint16_t DataType, int32_t LengthInChars);
  virtual TFieldDescClass GetFieldDescType() { return &TFieldDesc::Create; }
  // A descriptor of GetFieldDescType for this store's class, not yet in
  // the list.
  std::unique_ptr<TFieldDesc> CreateFieldDesc() { return GetFieldDescType()(&DataClass()); }
  // Child descriptors for the attributes (or elements, at most
  // MaxArrayItem; one with SparseArrays) of ObjectType, appended to the
  // list beneath ParentField, depth first.
  void CreateObjectFields(TObjectType* ObjectType, TFieldDesc* ParentField);
  // Renames colliding top-level fields: the first of equal names (letter
  // case ignored, as FindField ignores it) keeps its name, the next become
  // name_1, name_2 ..., skipping names in use; an empty name becomes _0.
  void MakeUniqueFieldNames();

  TFieldDesc* FindField(const std::u16string& Name) const { return FFields.FindField(Name); }
  TFieldDesc* FieldByName(const std::u16string& Name) const { return FFields.FieldByName(Name); }
  bool IsEqualDataType(const TFieldDesc& Field1, const TFieldDesc& Field2) const {
    return MemData::IsEqualDataType(Field1, Field2);
  }
  bool HasFields(const TFieldTypeSet& FieldTypes) const { return MemData::HasFields(FFields, FieldTypes); }
  bool CheckHasBlobFields() { return FHasBlobFields = MemData::HasBlobFields(FFields); }
  bool CheckHasComplexFields() { return FHasComplexFields = MemData::HasComplexFields(FFields); }
  virtual bool FieldListDependsOnParams() { return false; }

  TFieldDescs& Fields() { return FFields; }
  const TFieldDescs& Fields() const { return FFields; }
  int32_t DataSize() const { return FDataSize; }
  int32_t RecordSize() const { return FRecordSize; }
  int32_t CalcDataSize() const { return FCalcDataSize; }
  int32_t CalcRecordSize() const { return FCalcRecordSize; }
  TStringHeap& StringHeap() { return *FStringHeap; }
  // Advances whenever the field list is cleared or laid out again: a reader
  // that keeps what it learnt of the fields (their descriptions, offsets)
  // knows by it that this is still the layout it learnt it from.
  uint64_t LayoutGeneration() const noexcept { return FLayoutGeneration; }

  // --- Field values --------------------------------------------------------

  // Null state of Field in RecBuf. A blob field whose indicator says null
  // but whose blob holds bytes reads as not null (and its indicator is
  // cleared).
  virtual bool GetNull(TFieldDesc* Field, void* RecBuf);
  // How a record tells Field's null state by itself: an indicator of Width
  // bytes at Offset that holds NullValue for null (what GetNull answers for
  // the field). False for a field whose null state needs GetNull (child,
  // blob, calculated and, in a store that says so, object fields).
  struct TNullIndicator {
    int32_t Offset = 0;
    int16_t NullValue = 0;
    uint8_t Width = 0;
  };
  virtual bool GetNullIndicator(const TFieldDesc& Field, TNullIndicator& Indicator) const;
  // Sets the indicator; a blob set null is cleared. A child field hands
  // its object a nil value.
  virtual void SetNull(TFieldDesc* Field, void* RecBuf, bool Value);

  // NeedConvert, in GetField, GetFieldData, PutField and PutFieldData, is
  // kept for the callers of this interface: nothing in this store converts
  // on request, so the flag has no effect.
  // IsBlank := GetNull. With Dest given and a value present, Dest receives
  // the external form (GetFieldData); text is trimmed per TrimFixedChar /
  // TrimVarChar. Dest must hold the field's external size (Size bytes;
  // Length + 1 bytes or Length + 1 characters for the external text codes;
  // Length + 2 bytes for dtExtVarBytes).
  void GetField(TFieldDesc* Field, void* RecBuf, void* Dest, bool NeedConvert, bool& IsBlank);
  // Copies the value at FieldBuf (a slot or an object's attribute buffer)
  // to Dest in its external form. Text copies never exceed the field's
  // length; a stored length word larger than the field raises
  // EConvertError "Invalid data size".
  void GetFieldData(TFieldDesc* Field, void* FieldBuf, void* Dest, bool NeedConvert);
  // The address of the value and its description. NativeBuffer False: the
  // caller frees FieldBuf with std::free.
  void GetFieldBuf(void* RecBuf, TFieldDesc* Field, uint16_t& DataType, bool& IsBlank, bool& NativeBuffer,
                   void*& FieldBuf);
  virtual void GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, uint16_t& DataType, int32_t& FieldLength,
                                 bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NativeBuffer,
                                 void*& FieldBuf);
  // Writes Source's external form (null Source: the field becomes null),
  // then SetNull. With SetEmptyStrToNull an empty text makes
  // the field null.
  void PutField(TFieldDesc* Field, void* RecBuf, const void* Source, bool NeedConvert,
                bool IsDatabaseValue = false);
  // Writes Source's external form into FieldBuf. Text longer than the field
  // is cut at its length; a length word larger than the field raises
  // EConvertError "Invalid data size" and writes nothing.
  void PutFieldData(TFieldDesc* Field, void* FieldBuf, const void* Source, bool NeedConvert, bool IsDatabaseValue);
  // Date forms of a date-time slot (see TDateFormat). Day numbers below 1
  // and negative times raise EConvertError.
  virtual void GetDateFromBuf(const void* Buf, void* Date, bool HasParent, TDateFormat Format);
  virtual void PutDateToBuf(void* Buf, const void* Date, bool HasParent, TDateFormat Format);
  virtual bool NeedConvertEOL() { return false; }

  // Child fields: the attribute path of Field below its top-level field
  // ("A[2]", "B.X"), and access through the top-level field's object.
  void GetChildFieldInfo(TFieldDesc* Field, TFieldDesc*& RootField, std::u16string& Path);
  virtual void GetChildField(TFieldDesc* Field, void* RecBuf, void*& FieldBuf, bool& IsBlank, bool& NativeBuffer);
  virtual bool GetChildFieldIsNull(TFieldDesc* Field, void* RecBuf);
  void PutChildField(TFieldDesc* Field, void* RecBuf, const void* Source);

  // --- Field values as Variants -------------------------------------------

  // The value at DataBuf as a Variant. Codes without a Variant form raise
  // EConvertError "Cannot convert type <code>".
  virtual void GetDataAsVariant(void* DataBuf, uint16_t DataType, uint16_t SubDataType, int32_t FieldLength,
                                bool HasParent, bool IsFixed, Variant& Value, bool UseRollback);
  // Null for a null field.
  virtual void GetFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value, bool UseRollback = false);
  // As GetFieldAsVariant over GetMappedFieldBuf; with FlatRecBuf the
  // external codes read as their inline twins.
  virtual void GetMappedFieldAsVariant(TFieldDesc* Field, void* RecBuf, Variant& Value, bool UseRollback,
                                       bool FlatRecBuf);
  // Writes Value into the slot at DataBuf. A Value that does not fit the
  // code (wrong type, out of range, too long) raises EConvertError and the
  // slot keeps its former value.
  virtual void PutDataAsVariant(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Len, int32_t Scale,
                                bool HasParent, const Variant& Value, bool IsDatabaseValue);
  // Null or Empty makes the field null; then SetNull.
  virtual void PutFieldAsVariant(TFieldDesc* Field, void* RecBuf, const Variant& Value,
                                 bool IsDatabaseValue = false);

  // --- Record buffers ------------------------------------------------------

  // An uninitialised block of RecordSize bytes; FreeRecBuf frees it. The
  // store knows the buffers it handed out: when it drops all records and
  // clears its string heap (ClearStringHeap), the string slots of every
  // buffer still held lose their values (null), so that releasing or
  // replacing them later never touches the heap's new buffers.
  void AllocRecBuf(void*& RecBuf);
  void FreeRecBuf(void* RecBuf);
  // Zeroes the buffer when there are complex fields; every field null.
  virtual void InitRecord(void* RecBuf);
  void AppendBlankRecord();
  // Before RecBuf (a copy of the current record) is edited: the stored
  // record gets its own copies of RecBuf's non-blob complex values.
  virtual void EditRecord(void* RecBuf);
  // Stores RecBuf, commits its blobs and releases the replaced values.
  virtual void PostRecord(void* RecBuf);
  // Cancels RecBuf's blobs and releases its complex values (slots := null).
  virtual void CancelRecord(void* RecBuf);

  virtual void GetRecord(void* RecBuf) = 0;
  virtual void GetNextRecord(void* RecBuf) = 0;
  virtual void GetPriorRecord(void* RecBuf) = 0;
  virtual void PutRecord(void* RecBuf) = 0;
  virtual void AppendRecord(void* RecBuf) = 0;
  virtual void InsertRecord(void* RecBuf) = 0;
  virtual void UpdateRecord(void* RecBuf) = 0;
  virtual void DeleteRecord() = 0;

  // --- Complex values ------------------------------------------------------

  void CreateComplexFields(void* RecBuf, bool WithBlob);
  // Slot := null for the external codes; a new blob (rollback enabled) or
  // variant object for the others.
  virtual void CreateComplexField(void* RecBuf, TFieldDesc* Field);
  // One more reference to every complex value of RecBuf; a missing object
  // is created when CreateBlob.
  void AddRefComplexFields(void* RecBuf, bool CreateBlob = false);
  // Releases RecBuf's reference to each value and sets the slot null.
  // External buffers are skipped while the heap is empty (cleared).
  void FreeComplexFields(void* RecBuf, bool WithBlob);
  virtual void FreeComplexField(void* RecBuf, TFieldDesc* Field);
  // Dest gets its own copies of Source's external values and variants.
  void CopyComplexFields(void* Source, void* Dest, bool WithBlob);
  virtual void CopyComplexField(void* Source, void* Dest, TFieldDesc* Field);
  // References a record buffer's shared values take and give back; the
  // base store holds none, so these do nothing (the in-memory list's do).
  virtual void AddRef(void* /*RecBuf*/) {}
  virtual void ReleaseRef(void* /*RecBuf*/, bool /*IsResync*/, bool /*WithBlob*/) {}

  // --- Blob fields (Exception "Field is not BLOB" for other fields) --------

  // The blob of the slot; an empty slot raises EAssertionFailed.
  TBlob* GetBlob(TFieldDesc* Field, void* RecBuf);
  // Stores Blob's address in the slot; takes no reference.
  void SetBlob(TFieldDesc* Field, void* RecBuf, TBlob* Blob);
  // Reads at most Count bytes (0: up to the end) into Dest; TrueUnicode
  // True means the caller wants UTF-16, False 8-bit text; positions and
  // counts are in the caller's form. Returns the bytes written to Dest.
  uint32_t ReadBlob(TBlob* Blob, uint32_t Position, uint32_t Count, void* Dest, bool FromRollback = false,
                    bool TrueUnicode = false);
  uint32_t ReadBlob(TFieldDesc* Field, void* RecBuf, uint32_t Position, uint32_t Count, void* Dest,
                    bool FromRollback = false, bool TrueUnicode = false);
  // Count < 0: Source is zero-terminated text in the caller's form.
  void WriteBlob(TBlob* Blob, uint32_t Position, int64_t Count, const void* Source, bool TrueUnicode = false);
  void WriteBlob(TFieldDesc* Field, void* RecBuf, uint32_t Position, int64_t Count, const void* Source,
                 bool TrueUnicode = false);
  uint32_t TruncateBlob(TBlob* Blob, uint32_t Size, bool TrueUnicode = false);
  uint32_t TruncateBlob(TFieldDesc* Field, void* RecBuf, uint32_t Size, bool TrueUnicode = false);
  uint32_t GetBlobSize(TBlob* Blob, bool FromRollback = false, bool TrueUnicode = false);
  uint32_t GetBlobSize(TFieldDesc* Field, void* RecBuf, bool FromRollback = false, bool TrueUnicode = false);
  void SetBlobSize(TBlob* Blob, uint32_t NewSize, bool FromRollback = false, bool TrueUnicode = false);
  void SetBlobSize(TFieldDesc* Field, void* RecBuf, uint32_t NewSize, bool FromRollback = false,
                   bool TrueUnicode = false);

  // --- Navigation and bookmarks (base behaviour) ---------------------------

  virtual bool GetEof() { return FEOF; }
  virtual bool GetBof() { return FBOF; }
  virtual int32_t GetRecordCount() { return FRecordCount; }
  // The base store has no numbered records: -1, and setting does nothing.
  virtual int32_t GetRecordNo() { return -1; }
  virtual void SetRecordNo(int32_t /*Value*/) {}
  bool Eof() { return GetEof(); }
  bool Bof() { return GetBof(); }
  int32_t RecordCount() { return GetRecordCount(); }
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark* Bookmark);
  virtual void SetToBookmark(TRecBookmark* Bookmark);
  virtual bool BookmarkValid(TRecBookmark* Bookmark);
  // Both null: 0; only B2 null: -1; only B1 null: 1; else by Order.
  virtual int32_t CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2);
  virtual bool NeedGetRecordAfterGotoBookmark() { return false; }

  // --- Cached updates (base behaviour; the in-memory store fills them) -----

  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasUpdatedOrDeletedRecords() { return false; }
  virtual bool GetUpdatesPending() { return false; }
  bool UpdatesPending() { return GetUpdatesPending(); }
  virtual void SetCacheRecBuf(void* /*NewBuf*/, void* /*OldBuf*/) {}
  virtual void ApplyUpdates(TUpdateRecKinds /*UpdateRecKinds*/) {}
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void ApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem);
  virtual void GetOldRecord(void* /*RecBuf*/) {}
  void DoAfterApplyUpdates();
  bool CachedUpdates() const { return FCachedUpdates; }
  // Switching off cancels the pending updates first; the filter then lets
  // unmodified, updated and appended records through.
  void SetCachedUpdates(bool Value);
  bool LocalUpdate() const { return FLocalUpdate; }
  void SetLocalUpdate(bool Value) { FLocalUpdate = Value; }
  bool InCacheProcessing() const { return FInCacheProcessing; }
  void SetInCacheProcessing(bool Value) { FInCacheProcessing = Value; }
  void* NewCacheRecBuf() const { return FNewCacheRecBuf; }
  void* OldCacheRecBuf() const { return FOldCacheRecBuf; }

  // --- Value comparison (MemDataCompare.h; -1, 0, 1) -----------------------

  // One field of two records; nulls sort first (last with
  // coInvertNullOrder). Mapped reads the first record through
  // GetMappedFieldBuf.
  int32_t CompareFields(void* RecBuf1, void* RecBuf2, TFieldDesc* FieldDesc, TCompareOptions Options, bool Mapped);
  // The value at ValuePtr (in the slot form of ValueType: the external
  // codes, blobs and variants point through a slot) against the field in
  // RecBuf. Nulls are not looked at.
  int32_t CompareFieldValue(const void* ValuePtr, uint16_t ValueType, TFieldDesc* FieldDesc, void* RecBuf,
                            TCompareOptions Options, bool Mapped);
  // The typed comparison. A field that cannot be compared with the value
  // raises EConvertError; an unknown value code fails the consistency check.
  virtual int32_t InternalCompareFieldValue(const void* ValuePtr, uint16_t ValueType, const void* FieldBuf,
                                            uint16_t FieldType, int32_t FieldLength, bool HasParent, bool IsFixed,
                                            TCompareOptions Options);
  // The text comparers a record set may replace; S1 is the value, S2 the
  // field. 8-bit texts are UTF-8.
  virtual int32_t CompareAnsiBuffers(const char* S1, const char* S2, TCompareOptions Options);
  virtual int32_t CompareAnsiStrings(std::string_view S1, std::string_view S2, TCompareOptions Options);
  virtual int32_t CompareWidePrefix(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options);
  virtual int32_t CompareWideStrings(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options);
  virtual int32_t CompareAnsiStringsEx(std::string_view S1, std::string_view S2, TCompareOptions Options);
  virtual int32_t CompareWideStringsEx(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options);
  // Two Variants by the record store's rules (the value V against the
  // field F).
  int32_t CompareVariants(const Variant& V, const Variant& F, TCompareOptions Options);

  // --- Filters (the filter module fills the condition in) ------------------

  // Creates the filter condition on first use, sets its text and, while
  // active, rebuilds its expression.
  virtual void SetFilterText(const std::u16string& Value);
  // Empty without a condition.
  std::u16string GetFilterText() const;
  // The condition's expression tree, or null.
  TExpressionNode* FilterExpression() const;
  // The value of Node for the record at FilterRecBuf.
  bool Eval(TExpressionNode* Node, TFieldDesc* ConstraintField, const void* ValuePtr);
  // Value against the pattern Mask: % (and *, unless FilterNoPartialCompare
  // and it is the last character) matches any run, _ any one character,
  // \_ an underscore; everything else itself, case-sensitively.
  bool MatchesMask(std::u16string_view Value, std::u16string_view Mask) const;
  virtual void SetFilterItemTypes(TItemTypes Value) { FFilterItemTypes = Value; }
  TItemTypes FilterItemTypes() const { return FFilterItemTypes; }
  virtual void FilterUpdated() {}
  TFilterFunc FilterFunc, FilterMDFunc, FilterRangeFunc;
  bool FilterCaseInsensitive = false;
  bool FilterNoPartialCompare = false;
  // The record the filter and constraint expressions evaluate.
  void* FilterRecBuf = nullptr;

  // --- Options and events --------------------------------------------------

  bool AutoInitFields() const { return FAutoInitFields; }
  void SetAutoInitFields(bool Value) { FAutoInitFields = Value; }
  bool TrimFixedChar() const { return FTrimFixedChar; }
  virtual void SetTrimFixedChar(bool Value) { FTrimFixedChar = Value; }
  bool TrimVarChar() const { return FTrimVarChar; }
  virtual void SetTrimVarChar(bool Value) { FTrimVarChar = Value; }
  bool SetEmptyStrToNull() const { return FSetEmptyStrToNull; }
  void SetSetEmptyStrToNull(bool Value) { FSetEmptyStrToNull = Value; }
  bool RequireEmptyStrToNull() const { return FRequireEmptyStrToNull; }
  bool SparseArrays() const { return FSparseArrays; }
  void SetSparseArrays(bool Value) { FSparseArrays = Value; }
  bool HasBlobFields() const { return FHasBlobFields; }
  bool HasComplexFields() const { return FHasComplexFields; }

  TOnModifyRecord OnAppend, OnDelete, OnUpdate;
  TOnApplyRecord OnApplyRecord;
  TOnModifyRecord OnCacheChanged, OnCacheApplied, OnCacheCanceled, AfterApplyUpdates;
  TOnFieldsChanged OnFieldsChanged;
  TOnGetCachedFields OnGetCachedFields;
  TOnGetCachedBuffer OnGetCachedBuffer;

 protected:
  // Hooks, empty here.
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool /*DisableInitFields*/) {}
  virtual void InternalClose() {}
  virtual void CreateFieldDescs() {}
  virtual void BeforeModifyRecord(void* /*RecBuf*/, bool /*Value*/) {}

  // Bof, Eof, no records.
  virtual void InitData();
  // Releases all records (descendants); ends with InitData.
  virtual void FreeData();

  virtual void InitRecordSize();
  void InitCalcDataSize();
  virtual void InternalInitFieldDescs();
  // "[" + ItemIndex + "]".
  virtual std::u16string GetArrayFieldName(TObjectType* ObjectType, int32_t ItemIndex);
  // 1 in the base store: the indicator byte is 1 for null, 0 otherwise.
  virtual int32_t GetIndicatorItemSize() { return 1; }
  virtual int32_t GetIndicatorSize() { return FFields.Count() * GetIndicatorItemSize(); }

  virtual void DoOnAppend();
  virtual void DoOnDelete();
  virtual void DoOnUpdate();
  virtual void DoOnCacheChanged();
  virtual void DoOnCacheApplied();
  virtual void DoOnCacheCanceled();

  // Where Field's null indicator lies in a record buffer.
  int32_t IndicatorOffset(const TFieldDesc* Field) const {
    return Field->FieldDescKind() == fdkCalculated
               ? FRecordSize + FCalcDataSize + (Field->ActualFieldNo() - 1) * FIndicatorItemSize
               : FDataSize + (Field->FieldNo() - 1) * FIndicatorItemSize;
  }
  // The address of Field's null indicator in RecBuf.
  uint8_t* IndicatorPtr(const TFieldDesc* Field, void* RecBuf) const {
    return static_cast<uint8_t*>(RecBuf) + IndicatorOffset(Field);
  }
  // The blob-aware answer for a field whose indicator reads null.
  bool GetNullByBlob(TFieldDesc* Field, void* RecBuf);
  // Clears the string heap. When that freed buffers (a new heap
  // generation), the string slots of the record buffers still held from
  // AllocRecBuf become null: what they pointed to is gone.
  void ClearStringHeap();
  // The object address held by a complex slot (unaligned read).
  static void* GetSlotPtr(const void* Slot);
  static void SetSlotPtr(void* Slot, const void* Value);
  // The object held by a blob field's slot, or null; no check.
  TBlob* SlotBlob(TFieldDesc* Field, void* RecBuf);

  bool FActive = false;
  bool FPrepared = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  bool FInCacheProcessing = false;
  void* FNewCacheRecBuf = nullptr;
  void* FOldCacheRecBuf = nullptr;
  bool FAutoInitFields = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  TItemTypes FFilterItemTypes;
  bool FFilterUseRollBack = false;
  TConditionPtr FFilterCondition{nullptr, nullptr};
  bool FHasBlobFields = false;
  bool FHasComplexFields = false;
  bool FSparseArrays = false;
  int32_t FDataSize = 0;
  int32_t FRecordSize = 0;
  int32_t FCalcDataSize = 0;
  int32_t FCalcRecordSize = 0;
  // GetIndicatorItemSize, fixed by InitRecordSize.
  int32_t FIndicatorItemSize = 1;
  // See LayoutGeneration.
  uint64_t FLayoutGeneration = 1;
  // Some field has a parent (fixed by InitRecordSize).
  bool FHasChildFields = false;
  std::unique_ptr<TStringHeap> FStringHeap;
  bool FSetEmptyStrToNull = false;
  bool FRequireEmptyStrToNull = false;
  int32_t FRecordNoOffset = 0;
  int32_t FRecordCount = 0;
  bool FBOF = true;
  bool FEOF = true;
  TFieldDescs FFields;

 private:
  // A buffer handed out by AllocRecBuf and not yet freed, with the record
  // size it was made for.
  struct THeldRecBuf {
    void* Buf;
    int32_t Size;
  };
  std::vector<THeldRecBuf> FHeldRecBufs;

  // The filter module's parts of Open, Close and PutField.
  void CreateFilterExpression();
  void FreeFilterExpression();
  void CheckFieldConstraint(TFieldDesc* Field, void* RecBuf, const void* Source);

  void GetTextData(TFieldDesc* Field, void* FieldBuf, void* Dest);
  void PutExternalValue(TFieldDesc* Field, void* FieldBuf, const void* Source);
  bool IsEmptyText(TFieldDesc* Field, const void* FieldBuf) const;
  void TrimText(TFieldDesc* Field, void* Dest) const;
  void CreateChildFields(TObjectType* ObjectType, TFieldDesc* ParentField, int32_t ItemCount);
  void PutVariantExternal(void* DataBuf, uint16_t DataType, const Variant& Value);
  bool PutVariantNumber(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Scale, const Variant& Value,
                        bool IsDatabaseValue);
  bool PutVariantOther(void* DataBuf, uint16_t DataType, int32_t DataSize, int32_t Len, const Variant& Value);
  void GetBlobAsVariant(void* DataBuf, uint16_t DataType, Variant& Value, bool UseRollback);
  void GetTextAsVariant(const void* Text, uint16_t DataType, int32_t FieldLength, bool IsFixed, Variant& Value);
  void GetDateAsVariant(void* DataBuf, uint16_t DataType, bool HasParent, Variant& Value);
};

}  // namespace dbx
