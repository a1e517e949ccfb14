/* CRDataHelper: TDataHelper, one record buffer over a record store.
 *
 * The helper borrows the store (it must outlive the helper) and owns one
 * record buffer of it, made by `AllocBuffer`. It fills that buffer field by
 * field and appends it, or walks the store's records into it.
 *
 * Ownership of complex values (blobs, external texts) in the buffer: the
 * values `InitRecord` creates belong to the helper until `AppendRecord`
 * hands them to the store; a record read by `NextRecord` only borrows the
 * store's values. Values the helper still owns are released when the
 * buffer is initialised again, replaced or freed, so an abandoned record
 * leaks nothing. */
#pragma once

#include <cstdint>

#include "core/Variant.h"

namespace dbx {

class TData;

class TDataHelper {
 public:
  // Keeps Data (not owned); no buffer yet.
  explicit TDataHelper(TData* Data);
  // Frees the buffer and any value it still owns.
  ~TDataHelper();
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  // Frees the present buffer, if any, and takes a new one of the store's
  // present record size (the store's fields must be initialised).
  void AllocBuffer();
  // Every field null; complex fields get fresh values (blobs included)
  // when the store has complex fields.
  void InitRecord();
  // Appends the buffer to the store; the store takes over its values.
  void AppendRecord();
  // Moves to the store's next record and copies it into the buffer;
  // False once the store is at its end.
  bool NextRecord();

  // The value of field Index (counted from 1) in the buffer. An index
  // outside the field list raises EListError.
  Variant GetFieldValue(int32_t Index);
  void SetFieldValue(int32_t Index, const Variant& Value);

  TData* Data() const noexcept { return FData; }
  void* RecBuf() const noexcept { return FRecBuf; }

 private:
  void FreeBuffer() noexcept;
  // Releases the complex values the helper still owns in the buffer.
  void ReleaseOwnedValues() noexcept;
  void CheckBuffer() const;

  TData* FData;
  void* FRecBuf = nullptr;
  bool FOwnsValues = false;
};

}  // namespace dbx
