/* CRDataHelper: TDataHelper (see the header for the ownership rules). */
#include "core/CRDataHelper.h"

#include "core/MemDataStore.h"

namespace dbx {

// A null store is refused here, because every later call reaches the store through FData.
TDataHelper::TDataHelper(TData* Data) : FData(Data) {
  DBX_ASSERT(Data != nullptr, u"TDataHelper needs a record store");
}

TDataHelper::~TDataHelper() { FreeBuffer(); }

// The flag is cleared before the store frees the values, so a second call, even after a failed
// release, never frees them twice.
void TDataHelper::ReleaseOwnedValues() noexcept {
  if (!FOwnsValues) return;
  FOwnsValues = false;
  try {
    FData->FreeComplexFields(FRecBuf, true);
  } catch (...) {
    // Releasing a value never fails in practice; a teardown must not throw.
  }
}

void TDataHelper::FreeBuffer() noexcept {
  if (!FRecBuf) return;
  ReleaseOwnedValues();
  FData->FreeRecBuf(FRecBuf);
  FRecBuf = nullptr;
}

void TDataHelper::CheckBuffer() const {
  DBX_ASSERT(FRecBuf != nullptr, u"TDataHelper: AllocBuffer was not called");
}

void TDataHelper::AllocBuffer() {
  // Freeing first means a second AllocBuffer releases the old buffer and the values it still owns
  // instead of leaking them.
  FreeBuffer();
  FData->AllocRecBuf(FRecBuf);
}

void TDataHelper::InitRecord() {
  CheckBuffer();
  // Owned values of an earlier record are released before InitRecord overwrites their references
  // in the buffer.
  ReleaseOwnedValues();
  FData->InitRecord(FRecBuf);
  if (FData->HasComplexFields()) {
    FData->CreateComplexFields(FRecBuf, true);
    FOwnsValues = true;
  }
}

void TDataHelper::AppendRecord() {
  CheckBuffer();
  FData->AppendRecord(FRecBuf);
  // The store now holds these values, so the next init, read or free must not release them.
  FOwnsValues = false;
}

bool TDataHelper::NextRecord() {
  CheckBuffer();
  ReleaseOwnedValues();
  FData->GetNextRecord(FRecBuf);
  return !FData->Eof();
}

Variant TDataHelper::GetFieldValue(int32_t Index) {
  CheckBuffer();
  Variant value;
  // Index counts from 1, so field 1 is Fields()[0].
  FData->GetFieldAsVariant(FData->Fields()[Index - 1], FRecBuf, value);
  return value;
}

void TDataHelper::SetFieldValue(int32_t Index, const Variant& Value) {
  CheckBuffer();
  FData->PutFieldAsVariant(FData->Fields()[Index - 1], FRecBuf, Value);
}

}  // namespace dbx
