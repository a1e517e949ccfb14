/* MemDataRecord: TData's record buffers, complex values and blob fields;
 * see MemDataStore.h.
 *
 * Ownership: a record buffer holds one reference to each complex value its
 * slots point to (a string-heap mark or a shared object's count). Every
 * release sets the slot null, so a buffer is never released twice. Blob
 * objects carry their own rollback copy; a record posted commits it, a
 * record cancelled restores it.
 *
 * Blob texts cross between the blob's storage form and the caller's: 8-bit
 * text is UTF-8, the other form UTF-16. Positions and counts are given in
 * the caller's form and translated into the blob's. */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/FormatSettings.h"
#include "core/MemDataStore.h"
#include "core/MemUtils.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

// Frees a temporary record buffer on every path.
struct RecBufGuard {
  TData& Data;
  void* Buf = nullptr;
  explicit RecBufGuard(TData& data) : Data(data) { Data.AllocRecBuf(Buf); }
  ~RecBufGuard() { Data.FreeRecBuf(Buf); }
};

// Calls Fn for the blob object of every blob field of RecBuf (looked up
// with GetField); an empty slot is skipped.
template <class Fn>
void ForEachBlob(TData& Data, void* RecBuf, Fn fn) {
  if (!Data.HasBlobFields()) return;
  for (int i = 0; i < Data.Fields().Count(); ++i) {
    TFieldDesc* field = Data.Fields()[i];
    if (!field->IsBlob()) continue;
    TBlob* blob = nullptr;
    bool isBlank;
    Data.GetField(field, RecBuf, &blob, false, isBlank);
    if (blob) fn(blob);
  }
}

// Loops over complex fields skip child fields and calculated fields.
bool OwnsComplexSlot(const TFieldDesc* Field) {
  return Field->IsComplex() && !Field->HasParent() && Field->FieldDescKind() != fdkCalculated;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record buffers

void TData::AllocRecBuf(void*& RecBuf) {
  void* buf = std::malloc(static_cast<size_t>(FRecordSize > 0 ? FRecordSize : 1));
  if (!buf) throw std::bad_alloc();
  try {
    FHeldRecBufs.push_back({buf, FRecordSize});
  } catch (...) {
    std::free(buf);
    throw;
  }
  RecBuf = buf;
}

void TData::FreeRecBuf(void* RecBuf) {
  if (!RecBuf) return;
  for (size_t i = FHeldRecBufs.size(); i-- > 0;) {
    if (FHeldRecBufs[i].Buf != RecBuf) continue;
    FHeldRecBufs[i] = FHeldRecBufs.back();
    FHeldRecBufs.pop_back();
    break;
  }
  std::free(RecBuf);
}

void TData::ClearStringHeap() {
  const uint32_t generation = FStringHeap->Generation();
  FStringHeap->Clear();
  if (FStringHeap->Generation() == generation || !FHasComplexFields) return;
  for (const THeldRecBuf& held : FHeldRecBufs) {
    // A buffer made for another layout has no slots of this one.
    if (held.Size != FRecordSize) continue;
    for (int i = 0; i < FFields.Count(); ++i) {
      const TFieldDesc* field = FFields[i];
      if (OwnsComplexSlot(field) && MemData::IsExternalDataType(field->DataType()))
        SetSlotPtr(static_cast<uint8_t*>(held.Buf) + field->Offset(), nullptr);
    }
  }
}

void TData::InitRecord(void* RecBuf) {
  // Slots that hold addresses must start null: child fields reach their
  // parent's object through its slot even where the object code is not
  // complex in this store's class.
  if (FHasComplexFields || FHasChildFields) std::memset(RecBuf, 0, static_cast<size_t>(FRecordSize));
  for (int i = 0; i < FFields.Count(); ++i) SetNull(FFields[i], RecBuf, true);
}

void TData::AppendBlankRecord() {
  RecBufGuard tmp(*this);
  InitRecord(tmp.Buf);
  AppendRecord(tmp.Buf);
}

void TData::EditRecord(void* RecBuf) {
  RecBufGuard tmp(*this);
  BeforeModifyRecord(RecBuf, false);
  GetRecord(tmp.Buf);
  CreateComplexFields(tmp.Buf, false);
  try {
    CopyComplexFields(RecBuf, tmp.Buf, false);
    PutRecord(tmp.Buf);
  } catch (...) {
    // The fresh values never reached the store.
    FreeComplexFields(tmp.Buf, false);
    throw;
  }
}

void TData::PostRecord(void* RecBuf) {
  RecBufGuard tmp(*this);
  struct ResetRollback {
    bool& Flag;
    ~ResetRollback() { Flag = false; }
  } reset{FFilterUseRollBack};
  FFilterUseRollBack = true;
  GetRecord(tmp.Buf);
  UpdateRecord(RecBuf);
  ForEachBlob(*this, RecBuf, [](TBlob* blob) { blob->Commit(); });
  FreeComplexFields(tmp.Buf, false);
}

void TData::CancelRecord(void* RecBuf) {
  ForEachBlob(*this, RecBuf, [](TBlob* blob) { blob->Cancel(); });
  FreeComplexFields(RecBuf, false);
}

// ---------------------------------------------------------------------------
// Complex values

void TData::CreateComplexFields(void* RecBuf, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (OwnsComplexSlot(field) && (WithBlob || !field->IsBlob())) CreateComplexField(RecBuf, field);
  }
}

void TData::CreateComplexField(void* RecBuf, TFieldDesc* Field) {
  void* slot = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  switch (Field->DataType()) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes: SetSlotPtr(slot, nullptr); break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TSharedRef<TCompressedBlob> blob = MakeShared<TCompressedBlob>(Field->DataType() == dtWideMemo);
      blob->EnableRollback();
      SetBlob(Field, RecBuf, blob.release());
      break;
    }
    case dtVariant: {
      TVariantObject* obj = MakeShared<TVariantObject>().release();
      SetSlotPtr(slot, obj->GCHandle());
      break;
    }
    default: break;
  }
}

void TData::AddRefComplexFields(void* RecBuf, bool CreateBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (!OwnsComplexSlot(field)) continue;
    void* slot = static_cast<uint8_t*>(RecBuf) + field->Offset();
    void* value = GetSlotPtr(slot);
    if (MemData::IsExternalDataType(field->DataType())) {
      // After Clear no buffer of the heap is live: nothing to share.
      if (value && !FStringHeap->Empty()) FStringHeap->AddRef(value);
    } else if (value) {
      static_cast<TSharedObject*>(MemUtils::GetGCHandleTarget(value))->AddRef();
    } else if (CreateBlob) {
      CreateComplexField(RecBuf, field);
    }
  }
}

void TData::FreeComplexFields(void* RecBuf, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (OwnsComplexSlot(field) && (WithBlob || !field->IsBlob())) FreeComplexField(RecBuf, field);
  }
}

void TData::FreeComplexField(void* RecBuf, TFieldDesc* Field) {
  void* slot = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  void* value = GetSlotPtr(slot);
  if (!value) return;
  if (MemData::IsExternalDataType(Field->DataType())) {
    // A cleared heap already took every buffer with it.
    if (FStringHeap->Empty()) return;
    FStringHeap->DisposeBuf(value);
  } else if (Field->IsComplex()) {
    static_cast<TSharedObject*>(MemUtils::GetGCHandleTarget(value))->Release();
  } else {
    return;
  }
  // This buffer's reference is gone: a second release finds nothing.
  SetSlotPtr(slot, nullptr);
}

void TData::CopyComplexFields(void* Source, void* Dest, bool WithBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (OwnsComplexSlot(field) && (WithBlob || !field->IsBlob())) CopyComplexField(Source, Dest, field);
  }
}

void TData::CopyComplexField(void* Source, void* Dest, TFieldDesc* Field) {
  const void* src = static_cast<uint8_t*>(Source) + Field->Offset();
  void* dst = static_cast<uint8_t*>(Dest) + Field->Offset();
  void* value = GetSlotPtr(src);
  switch (Field->DataType()) {
    case dtExtString: SetSlotPtr(dst, FStringHeap->AllocStr(static_cast<const char*>(value), false, -1)); break;
    case dtExtWideString:
      SetSlotPtr(dst, FStringHeap->AllocWideStr(static_cast<const char16_t*>(value), false, -1));
      break;
    case dtExtVarBytes: {
      void* copy = nullptr;
      if (value) {
        uint16_t n;
        std::memcpy(&n, value, sizeof n);
        copy = FStringHeap->NewBuf(n + 2);
        std::memcpy(copy, value, static_cast<size_t>(n) + 2);
      }
      SetSlotPtr(dst, copy);
      break;
    }
    case dtVariant: {
      auto* from = static_cast<TVariantObject*>(value);
      auto* to = static_cast<TVariantObject*>(GetSlotPtr(dst));
      if (from && to) to->SetValue(from->Value());
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Blob fields

namespace {

void CheckBlobField(const TFieldDesc* Field) {
  if (!Field->IsBlob()) throw Exception(u"Field is not BLOB");
}

// Switches the blob's rollback view for the duration of a read; always
// back off afterwards.
struct RollbackView {
  TBlob* Blob;
  RollbackView(TBlob* blob, bool FromRollback) : Blob(blob) { Blob->SetUseRollback(FromRollback); }
  ~RollbackView() { Blob->SetUseRollback(false); }
};

// Position (in the caller's form) as an offset in the blob's form; a
// position at or past the caller-form end is the blob's end.
uint32_t TranslatePosition(TBlob* Blob, uint32_t Position, uint32_t CallerSize) {
  if (Position >= CallerSize) return Blob->GetSize();
  return Blob->IsUnicode() ? Blob->GetData()->TranslatePositionToAnsi(Position)
                           : Blob->GetData()->TranslatePositionToUni(Position);
}

// The caller-form size of a blob stored in the other form.
uint32_t CallerFormSize(TBlob* Blob) { return Blob->IsUnicode() ? Blob->GetSizeAnsi() : Blob->GetSizeUni(); }

// Bytes in the blob's form of Text given in the caller's (other) form.
std::string ToBlobForm(TBlob* Blob, const void* Source, int64_t Count) {
  if (Blob->IsUnicode()) {
    const char* s = static_cast<const char*>(Source);
    const size_t n = Count < 0 ? std::strlen(s) : static_cast<size_t>(Count);
    const std::u16string wide = FromUtf8(std::string_view(s, n));
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  }
  const char16_t* w = static_cast<const char16_t*>(Source);
  const size_t n = Count < 0 ? static_cast<size_t>(MemUtils::StrLenW(w)) : static_cast<size_t>(Count) / 2;
  std::u16string wide(n, u'\0');
  if (n) std::memcpy(wide.data(), w, n * 2);
  return ToUtf8(wide);
}

// Bytes in the caller's form of the blob-form bytes Raw.
std::string ToCallerForm(TBlob* Blob, const std::string& Raw) {
  if (Blob->IsUnicode()) {
    std::u16string wide(Raw.size() / 2, u'\0');  // an odd last byte is dropped
    if (!wide.empty()) std::memcpy(wide.data(), Raw.data(), wide.size() * 2);
    return ToUtf8(wide);
  }
  const std::u16string wide = FromUtf8(Raw);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

}  // namespace

TBlob* TData::GetBlob(TFieldDesc* Field, void* RecBuf) {
  CheckBlobField(Field);
  TBlob* blob = nullptr;
  bool isBlank;
  GetField(Field, RecBuf, &blob, false, isBlank);
  if (!blob)
    AssertionFailed(
        u"Object for field " + Field->Name() + u" (" + FormatSettings::IntToStr(Field->FieldNo() - 1) + u") = nil",
        __FILE__, __LINE__);
  return blob;
}

void TData::SetBlob(TFieldDesc* Field, void* RecBuf, TBlob* Blob) {
  CheckBlobField(Field);
  void* handle = Blob ? Blob->GCHandle() : nullptr;
  SetSlotPtr(static_cast<uint8_t*>(RecBuf) + Field->Offset(), handle);
}

uint32_t TData::ReadBlob(TBlob* Blob, uint32_t Position, uint32_t Count, void* Dest, bool FromRollback,
                         bool TrueUnicode) {
  RollbackView view(Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) return Blob->Read(Position, Count, Dest);
  const uint32_t callerSize = CallerFormSize(Blob);
  if (Position >= callerSize) return 0;
  const uint32_t start = TranslatePosition(Blob, Position, callerSize);
  const uint32_t end = Count == 0 || Count >= callerSize - Position
                           ? Blob->GetSize()
                           : TranslatePosition(Blob, Position + Count, callerSize);
  std::string raw(end - start, '\0');
  raw.resize(raw.empty() ? 0 : Blob->Read(start, end - start, raw.data()));
  const std::string converted = ToCallerForm(Blob, raw);
  size_t n = converted.size();
  if (Count != 0 && n > Count) n = Count;
  std::memcpy(Dest, converted.data(), n);
  return static_cast<uint32_t>(n);
}

uint32_t TData::ReadBlob(TFieldDesc* Field, void* RecBuf, uint32_t Position, uint32_t Count, void* Dest,
                         bool FromRollback, bool TrueUnicode) {
  return ReadBlob(GetBlob(Field, RecBuf), Position, Count, Dest, FromRollback, TrueUnicode);
}

void TData::WriteBlob(TBlob* Blob, uint32_t Position, int64_t Count, const void* Source, bool TrueUnicode) {
  Blob->EnableRollback();
  if (TrueUnicode == Blob->IsUnicode()) {
    size_t n = static_cast<size_t>(Count);
    if (Count < 0)
      n = TrueUnicode ? static_cast<size_t>(MemUtils::StrLenW(static_cast<const char16_t*>(Source))) * 2
                      : std::strlen(static_cast<const char*>(Source));
    Blob->Write(Position, static_cast<uint32_t>(n), Source);
    return;
  }
  const std::string bytes = ToBlobForm(Blob, Source, Count);
  const uint32_t position = TranslatePosition(Blob, Position, CallerFormSize(Blob));
  Blob->Write(position, static_cast<uint32_t>(bytes.size()), bytes.data());
}

void TData::WriteBlob(TFieldDesc* Field, void* RecBuf, uint32_t Position, int64_t Count, const void* Source,
                      bool TrueUnicode) {
  WriteBlob(GetBlob(Field, RecBuf), Position, Count, Source, TrueUnicode);
  SetNull(Field, RecBuf, false);
}

uint32_t TData::TruncateBlob(TBlob* Blob, uint32_t Size, bool TrueUnicode) {
  Blob->EnableRollback();
  if (TrueUnicode != Blob->IsUnicode()) Size = TranslatePosition(Blob, Size, CallerFormSize(Blob));
  Blob->Truncate(Size);
  return Size;
}

uint32_t TData::TruncateBlob(TFieldDesc* Field, void* RecBuf, uint32_t Size, bool TrueUnicode) {
  const uint32_t size = TruncateBlob(GetBlob(Field, RecBuf), Size, TrueUnicode);
  if (size == 0) SetNull(Field, RecBuf, true);
  return size;
}

uint32_t TData::GetBlobSize(TBlob* Blob, bool FromRollback, bool TrueUnicode) {
  RollbackView view(Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) return Blob->GetSize();
  return CallerFormSize(Blob);
}

uint32_t TData::GetBlobSize(TFieldDesc* Field, void* RecBuf, bool FromRollback, bool TrueUnicode) {
  CheckBlobField(Field);
  if (GetNull(Field, RecBuf)) return 0;
  return GetBlobSize(GetBlob(Field, RecBuf), FromRollback, TrueUnicode);
}

void TData::SetBlobSize(TBlob* Blob, uint32_t NewSize, bool FromRollback, bool TrueUnicode) {
  RollbackView view(Blob, FromRollback);
  if (TrueUnicode == Blob->IsUnicode()) {
    Blob->SetSize(NewSize);
    return;
  }
  const uint32_t current = CallerFormSize(Blob);
  if (current < NewSize) {
    // Growth is zero bytes: a UTF-16 zero is two bytes, an 8-bit zero one.
    const uint32_t grow = Blob->IsUnicode() ? (NewSize - current) * 2 : (NewSize - current) / 2;
    Blob->SetSize(Blob->GetSize() + grow);
  } else {
    Blob->SetSize(TranslatePosition(Blob, NewSize, current));
  }
}

void TData::SetBlobSize(TFieldDesc* Field, void* RecBuf, uint32_t NewSize, bool FromRollback, bool TrueUnicode) {
  CheckBlobField(Field);
  SetNull(Field, RecBuf, false);
  SetBlobSize(GetBlob(Field, RecBuf), NewSize, FromRollback, TrueUnicode);
}

}  // namespace dbx
