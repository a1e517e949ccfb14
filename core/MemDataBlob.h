/* MemDataBlob: blob values kept in memory (module MemData).
 *
 *   TCRBlobData      the byte store: a doubly linked chain of heap pieces,
 *                    each a packed 30-byte `TPieceHeader` followed by its
 *                    bytes. The value is the concatenation of the pieces'
 *                    used bytes in chain order; pieces may hold spare room
 *                    and may be empty. Reading, writing, truncating,
 *                    compacting, line-end conversion and the translation of
 *                    sizes and positions between the UTF-16 and the 8-bit
 *                    (UTF-8) form of a text.
 *   TBlob            the value object record buffers and parameters point
 *                    to: owns one reference to its current store (stores
 *                    may be shared between blobs), may keep a rollback copy
 *                    of the value before the first change, knows whether
 *                    its bytes are UTF-16LE code units (`IsUnicode`), and
 *                    offers text, byte and stream access.
 *   TCompressedBlob  the blob the record store creates for blob fields; the
 *                    server blob derives from it and overrides the virtual
 *                    operations (CreateClone, CheckValue, GetSize,
 *                    GetSizeAnsi, FreeBlob, Read, Write, Clear, Truncate).
 *
 * All three are reference-counted shared objects (core/MemDataObjects.h):
 * create them with `new`, hold them through AddRef/Release.
 *
 * Pieces: each piece is one heap block of header plus at least `Size`
 * bytes (a block reused from the piece-block cache may hold more). Its
 * owner tag `Blob` is the owning store's tag while it is linked into that
 * store's chain, 0 otherwise; store tags come from a process-wide counter
 * and are never 0. Headers are packed (alignment 1) and reached through the
 * record only. A blob's size is at most 4 GiB - 1: a write that would grow
 * it further raises and changes nothing.
 *
 * Blob states: null and empty after construction and Clear; any Write,
 * even of 0 bytes, makes it non-null. Rollback: with `RollbackEnabled`
 * the first change (Write, Clear of a non-null value, Truncate, AddCR,
 * RemoveCR) first saves the value (`SaveToRollback`); `Commit` drops the
 * saved value, `Cancel` returns to it. `UseRollback` shows the saved value
 * for reading while it is on; it is switched off before the blob is
 * written, committed, cancelled or released.
 *
 * Errors: "Invalid BLOB" for a blob used after destruction, "Blob must be
 * in cached mode", "Cannot change IsUnicode if Size > 0", "Invalid BLOB
 * position" (the general Exception); broken invariants are
 * EAssertionFailed naming module "MemData". Heap exhaustion propagates as
 * std::bad_alloc and leaves the chain consistent.
 *
 * Not thread-safe: a blob and its stores are used by one thread at a
 * time. The piece-block cache they share is locked. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "core/CLRClasses.h"
#include "core/MemDataObjects.h"

// Defined in an AddressSanitizer build, by g++ or by clang: the piece cache
// poisons the blocks it keeps, and the tests check it does. A build that
// asks for AddressSanitizer and leaves it undefined fails to compile
// (core/MemDataBlob.cpp).
#if defined(__SANITIZE_ADDRESS__)
#define DBX_PIECE_CACHE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBX_PIECE_CACHE_ASAN 1
#endif
#endif

namespace dbx {

#pragma pack(push, 1)
struct TPieceHeader {
  int32_t Blob;        // owner tag of the store whose chain holds the piece; 0: none
  int32_t Size;        // capacity in bytes
  int32_t Used;        // bytes in use, 0 <= Used <= Size
  TPieceHeader* Prev;  // previous piece of the chain, null for the first
  TPieceHeader* Next;  // next piece, null for the last
  uint16_t Test;       // unused
};
#pragma pack(pop)

static_assert(sizeof(TPieceHeader) == 30 && alignof(TPieceHeader) == 1);
static_assert(offsetof(TPieceHeader, Prev) == 12 && offsetof(TPieceHeader, Test) == 28);

// A full piece of this capacity takes exactly 64 KiB with its header.
constexpr int32_t DefaultPieceSize = 65536 - static_cast<int32_t>(sizeof(TPieceHeader));

// What the piece-block cache holds (see TCRBlobData::PieceCacheStats).
struct TPieceCacheStats {
  size_t Blocks;  // blocks kept
  size_t Bytes;   // their capacity together
};

// Piece blocks freed on this thread while a scope of it is open
// (TPieceBlockPoolScope), kept for the pieces allocated in the same scope.
// A fetch that reuses its block frees the blobs of the block's rows all at
// once and then reads as many for the new rows: the heap would give the
// freed memory back to the system and fault it in again for every block.
// The pool holds only what was live a moment before, at most kBlocks
// blocks of kMinBlock bytes or more; a request takes the smallest kept
// block of at least its size and at most twice it. What is left when the
// pool ends goes to the process's piece-block cache, or back to the heap.
class TPieceBlockPool {
 public:
  static constexpr size_t kBlocks = 256;

  TPieceBlockPool() = default;
  ~TPieceBlockPool();
  TPieceBlockPool(const TPieceBlockPool&) = delete;
  TPieceBlockPool& operator=(const TPieceBlockPool&) = delete;

  size_t Count() const noexcept { return FCount; }
  // A kept block for Bytes, or null.
  void* Take(size_t Bytes) noexcept;
  // True when Block is kept.
  bool Keep(void* Block) noexcept;

 private:
  struct Entry {
    void* Block;
    size_t Capacity;
  };
  std::unique_ptr<Entry[]> FEntries;
  size_t FCount = 0;
};

// Makes Pool the pool of this thread's piece blocks until the scope ends
// (null: none); scopes nest.
class TPieceBlockPoolScope {
 public:
  explicit TPieceBlockPoolScope(TPieceBlockPool* Pool) noexcept;
  ~TPieceBlockPoolScope();
  TPieceBlockPoolScope(const TPieceBlockPoolScope&) = delete;
  TPieceBlockPoolScope& operator=(const TPieceBlockPoolScope&) = delete;

 private:
  TPieceBlockPool* FPrevious;
};

// ---------------------------------------------------------------------------
// TCRBlobData

class TCRBlobData : public TSharedObject {
 public:
  // Null, no pieces, piece size DefaultPieceSize, a new owner tag.
  TCRBlobData();

  // The bytes behind a piece's header.
  static uint8_t* PieceData(TPieceHeader* Piece) noexcept {
    return reinterpret_cast<uint8_t*>(Piece) + sizeof(TPieceHeader);
  }
  // A new unlinked piece of Size (> 0, else EAssertionFailed) bytes of
  // capacity, nothing used.
  static void AllocPiece(TPieceHeader*& Piece, int32_t Size);
  // Freed piece blocks of 16 to 256 KiB (full pieces, and blobs of large
  // segments read into one piece of their length) are kept for the next
  // pieces: at most 8 blocks (2 MiB) for the whole process, guarded by a
  // lock. A block is reused for a piece of at least half its capacity, so
  // reading blob after blob takes its pieces from the blocks of the blob
  // before instead of returning the memory to the system and faulting it in
  // again. A larger freed block displaces the smallest one kept when the
  // cache is full.
  static TPieceCacheStats PieceCacheStats() noexcept;
  // Frees the blocks kept.
  static void ReleasePieceCache() noexcept;
  // Size 0 frees the piece (Piece becomes null); another size moves it to a
  // block of that capacity (contents kept, Used cut to Size) and re-points
  // its neighbours when it is linked into this store.
  void ReallocPiece(TPieceHeader*& Piece, int32_t Size);
  // Unlinks a linked piece, then frees it.
  void FreePiece(TPieceHeader* Piece);
  // Links an unlinked piece at the end of the chain.
  void AppendPiece(TPieceHeader* Piece);
  // Unlinks a piece of this store (another store's is EAssertionFailed);
  // its Prev and Next are left as they were, its tag becomes 0.
  void DeletePiece(TPieceHeader* Piece);
  // Shrinks the capacity to Used; an empty piece is freed (Piece null).
  void CompressPiece(TPieceHeader*& Piece);
  // Trims the spare room of an unlinked piece filled by a read of unknown
  // length (a linked one is EAssertionFailed). A piece at least half used
  // stays as it is: the pool and the cache hand out blocks of up to twice
  // a request, and a whole block is taken again by the next read, where a
  // block shrunk in place would not fit. A piece less than half used moves
  // its bytes to a piece of their size and its block is freed (kept for
  // the next pieces); an empty one is freed (Piece null).
  static void FitPiece(TPieceHeader*& Piece);

  virtual uint32_t GetSize() const;
  // Smaller: Truncate; larger: one zero-filled piece of the difference is
  // appended.
  virtual void SetSize(uint32_t Value);
  // Truncate (0), then null.
  virtual void Clear();
  // Cuts the value to NewSize bytes; 0 frees every piece, otherwise pieces
  // keep their capacity (pieces behind the cut end up empty).
  virtual void Truncate(uint32_t NewSize);
  // Copies up to Count bytes from Position to Dest (Count 0: up to the
  // end); answers the bytes copied (0 when Position is past the end).
  virtual uint32_t Read(uint32_t Position, uint32_t Count, void* Dest);
  // Writes Count bytes at Position (past the end: at the end), overwriting
  // in place, filling the last piece's spare room and appending pieces of
  // up to the piece size. Makes the store non-null.
  virtual void Write(uint32_t Position, uint32_t Count, const void* Source);

  uint32_t GetDataSize() const { return GetSize(); }
  // The size is 0.
  bool IsEmpty() const;
  bool IsNull() const { return FIsNull && IsEmpty(); }

  // Shrinks every piece to its used bytes; empty pieces are freed.
  void Compress();
  // Merges runs of pieces smaller than MinPieceSize into pieces of that
  // capacity; 0 (or more than the size) merges everything into one piece,
  // a negative value only drops empty pieces.
  void Defrag(int32_t MinPieceSize);
  // Dest takes this store's pieces and null flag; this store keeps a
  // one-piece copy of the same bytes (no piece when the value is empty).
  void CopyTo(TCRBlobData* Dest);

  // Line ends, rebuilding the chain: AddCR turns a lone LF into CR LF,
  // RemoveCR turns CR LF into LF. String: bytes; Unicode: UTF-16 units (a
  // trailing odd byte is kept). A CR LF pair split across pieces counts as
  // one pair; AddCRString also ends a value whose last byte is CR with LF.
  void AddCRString();
  void AddCRUnicode();
  void RemoveCRString();
  void RemoveCRUnicode();

  // Sizes and positions across the two text forms, counted over the whole
  // value (characters split across pieces count once). The 8-bit form is
  // UTF-8; unpaired surrogates count as U+FFFD, malformed UTF-8 sequences
  // as one U+FFFD each (as core/TextConv.h converts them).
  // UTF-16 store: bytes of the UTF-8 form.
  uint32_t GetSizeAnsi() const;
  // 8-bit store: bytes of the UTF-16 form.
  uint32_t GetSizeUni() const;
  // UTF-16 store: the byte offset in the UTF-16 data of UTF-8 byte
  // position Position. "Invalid BLOB position" inside a character or past
  // the end.
  uint32_t TranslatePositionToAnsi(uint32_t Position) const;
  // 8-bit store: the byte offset in the UTF-8 data of UTF-16 byte position
  // Position; same failures.
  uint32_t TranslatePositionToUni(uint32_t Position) const;

  TPieceHeader* FirstPiece() const noexcept { return FFirstPiece; }
  int32_t PieceSize() const noexcept { return FPieceSize; }
  // Capacity of pieces allocated from now on (> 0, else EAssertionFailed).
  void SetPieceSize(int32_t Value);
  int32_t OwnerTag() const noexcept { return FOwnerTag; }

 protected:
  ~TCRBlobData() override;  // Clear

 private:
  template <class Unit>
  void ConvertLineEnds(bool Add, bool FinalCRToCRLF);

  TPieceHeader* FFirstPiece = nullptr;
  TPieceHeader* FLastPiece = nullptr;  // kept so that appending does not walk the chain
  int32_t FPieceSize = DefaultPieceSize;
  bool FIsNull = true;
  int32_t FOwnerTag;
};

// ---------------------------------------------------------------------------
// TBlob

class TBlob : public TSharedObject {
 public:
  // Null and empty, with a new plain store.
  explicit TBlob(bool IsUnicode = false);

  // A new empty blob of the same kind and IsUnicode; the caller holds its
  // one reference.
  virtual TBlob* CreateClone();
  // A new store (one reference, the caller's). The constructor's first
  // store is always a plain TCRBlobData.
  virtual TCRBlobData* CreateBlobData();
  // Makes the value present before it is read; nothing here.
  virtual void CheckValue() {}
  // Saves the current value as the rollback copy ("Blob must be in cached
  // mode" unless RollbackEnabled).
  virtual void SaveToRollback();
  virtual uint32_t GetSize();
  // Does not save a rollback copy.
  virtual void SetSize(uint32_t Value);
  // "Cannot change IsUnicode if Size > 0" for a change while not empty.
  virtual void SetIsUnicode(bool Value);
  // UTF-16 blob only (EAssertionFailed otherwise).
  virtual uint32_t GetSizeAnsi();
  // 8-bit blob only (EAssertionFailed otherwise).
  virtual uint32_t GetSizeUni();
  // Releases what a server blob holds; nothing here.
  virtual void FreeBlob() {}
  virtual uint32_t Read(uint32_t Position, uint32_t Count, void* Dest);
  virtual void Write(uint32_t Position, uint32_t Count, const void* Source);
  // Null again; a null blob without pieces saves no rollback copy.
  virtual void Clear();
  virtual void Truncate(uint32_t NewSize);
  virtual void Defrag(uint32_t MinPieceSize = 0);
  // Replaces the value with the stream's bytes from its start. A stream
  // whose size cannot be told or exceeds 4 GiB - 1 is refused before
  // anything changes; a stream that delivers fewer bytes than its size
  // raises "Stream read error" and the blob keeps the bytes read.
  virtual void LoadFromStream(std::istream& Stream);
  // Writes the value at the stream's position; "Stream write error" when
  // the stream fails.
  virtual void SaveToStream(std::ostream& Stream);
  // Drops the rollback copy (the value stays).
  virtual void Commit();
  // Returns to the rollback copy, when there is one.
  virtual void Cancel();

  bool CanRollback() const noexcept { return FRollback != nullptr; }
  void EnableRollback() noexcept { FNeedRollback = true; }
  bool RollbackEnabled() const noexcept { return FNeedRollback; }
  void SetRollbackEnabled(bool Value) noexcept { FNeedRollback = Value; }
  bool UseRollback() const noexcept { return FStoredData != nullptr; }
  void SetUseRollback(bool Value);

  // Piece access for the code that fills blobs directly.
  static void AllocPiece(TPieceHeader*& Piece, int32_t Size) { TCRBlobData::AllocPiece(Piece, Size); }
  void ReallocPiece(TPieceHeader*& Piece, int32_t Size) { FData->ReallocPiece(Piece, Size); }
  void FreePiece(TPieceHeader* Piece) { FData->FreePiece(Piece); }
  void AppendPiece(TPieceHeader* Piece) { FData->AppendPiece(Piece); }
  void DeletePiece(TPieceHeader* Piece) { FData->DeletePiece(Piece); }
  void CompressPiece(TPieceHeader*& Piece) { FData->CompressPiece(Piece); }
  static void FitPiece(TPieceHeader*& Piece) { TCRBlobData::FitPiece(Piece); }
  TPieceHeader* FirstPiece() const noexcept { return FData->FirstPiece(); }

  bool IsEmpty();
  bool IsNull();
  void Compress() { FData->Compress(); }
  // Line ends of the value (UTF-16 units or bytes as IsUnicode says).
  void AddCR();
  void RemoveCR();

  // Makes this blob's value a copy of Source's (and its IsUnicode). Source
  // being this blob, or sharing its store, changes nothing but IsUnicode.
  void Assign(TBlob* Source);
  // A clone (CreateClone) sharing the rollback store (FromRollback, when
  // there is one, else the current store) or the current store
  // (CloneData), or empty. The caller holds its one reference.
  TBlob* Clone(bool FromRollback = false, bool CloneData = true);

  TCRBlobData* GetData() const noexcept { return FData; }
  // Shares Value (adds a reference) in place of the current store.
  void SetData(TCRBlobData* Value);

  // Whole-value accessors. Texts of an 8-bit blob are UTF-8.
  TBytes AsBytes();
  void SetAsBytes(TConstBytes Value);
  // A UTF-16 blob's code units ((Size + 1) div 2; an odd last byte is the
  // low byte of a unit whose high byte is 0), or an 8-bit blob's UTF-8.
  std::u16string AsWideString();
  void SetAsWideString(std::u16string_view Value);
  std::u16string AsString() { return AsWideString(); }
  void SetAsString(std::u16string_view Value) { SetAsWideString(Value); }
  // An 8-bit blob's raw bytes, or a UTF-16 blob's text in UTF-8.
  std::string AsAnsiString();
  void SetAsAnsiString(std::string_view Value);

  bool IsUnicode() const noexcept { return FIsUnicode; }
  int32_t PieceSize() const noexcept { return FData->PieceSize(); }
  void SetPieceSize(int32_t Value) { FData->SetPieceSize(Value); }

 protected:
  ~TBlob() override;  // releases the stores

  // "Invalid BLOB" when the blob has been destroyed.
  void CheckTest() const;
  // SaveToRollback when rollback is enabled and no copy exists yet.
  void SaveRollbackIfNeeded();

  TCRBlobData* FData;
  bool FIsUnicode;
  bool FNeedRollback = false;
  TCRBlobData* FRollback = nullptr;
  TCRBlobData* FStoredData = nullptr;
  uint8_t Test;
};

// The blob class of blob fields.
class TCompressedBlob : public TBlob {
 public:
  using TBlob::TBlob;

 protected:
  ~TCompressedBlob() override;
};

}  // namespace dbx
