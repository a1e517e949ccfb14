/* MemDataBlocks: the two allocators of the record store (module MemData).
 *
 *   TBlockManager  hands out record items: a 44-byte `TItemHeader` directly
 *                  followed by one record buffer of `RecordSize` bytes.
 *                  Items are carved from blocks (a 20-byte `TBlockHeader`
 *                  followed by the items), 25 items per block on demand;
 *                  callers may also take stand-alone blocks and use their
 *                  items directly.
 *   TStringHeap    sub-allocates the variable-length values records point
 *                  to (external strings and byte values) from 16,384-byte
 *                  pages, with one free list per size class (class k holds
 *                  buffers of k * 8 bytes, k = 1..250) and a 16-bit
 *                  reference mark in front of every buffer, so that copies
 *                  of a record share a value instead of duplicating it.
 *                  Requests above 2,000 bytes are "large" buffers taken from
 *                  the platform allocator directly (and kept on a list of
 *                  their own, so that Clear frees them with the pages).
 *
 * Layouts. Both headers are packed records (alignment 1) and sit at any
 * address: item i of a block starts at 20 + i * (44 + RecordSize). Their
 * members are reached through the record only (the compiler then emits
 * unaligned-safe loads and stores); never take a member's address as a
 * typed pointer (GCC refuses that under -Werror). A heap buffer's 6-byte
 * header (Int32 size, UInt16 mark) and the free-list link in its first 8
 * data bytes are read and written with memcpy: heap data addresses are
 * only 2-byte aligned.
 *
 * Marks: 100 free (on a free list), 101 in use with one reference, 102 and
 * up shared. A mark that reaches 65,535 stays there: the reference count is
 * no longer known, so the buffer is never released before `Clear` (a large
 * buffer is then kept for the life of the process) instead of wrapping
 * round to "free" while still referenced.
 *
 * Generations. `Clear` frees every buffer at once (the pages and the large
 * buffers) and starts a new generation (`Generation`). A holder that may still point into an older
 * generation releases through `DisposeBuf (Buf, Generation)`, which
 * ignores a buffer of a generation that is gone, so a stale pointer never
 * touches memory the heap has freed or reused.
 *
 * Failures: broken invariants are EAssertionFailed naming module
 * "MemData"; memory exhaustion propagates as std::bad_alloc. Neither class
 * is copyable. `TBlockManager` is not thread-safe; `TStringHeap` locks
 * NewBuf, DisposeBuf and Clear while `ThreadSafety` is on (AddRef is not
 * locked). */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace dbx {

// ---------------------------------------------------------------------------
// Item and block headers.

enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };

enum TUpdateRecAction : uint8_t {
  urFail = 0,
  urAbort = 1,
  urSkip = 2,
  urRetry = 3,
  urApplied = 4,
  urNone = 5,
  urSuspended = 6
};

enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

#pragma pack(push, 1)
struct TBlockHeader {
  uint16_t ItemCount;  // items in the block
  uint16_t UsedItems;  // items in use
  TBlockHeader* Prev;  // previous block of the manager's chain
  TBlockHeader* Next;  // next block
};

struct TItemHeader {
  TBlockHeader* Block;    // block the item was carved from
  TItemHeader* Prev;      // previous item (record list or free list)
  TItemHeader* Next;      // next item
  TItemHeader* Rollback;  // the record before the pending cached change, or null
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  int32_t Order;       // 1-based position in the record list
  int32_t SavedOrder;  // Order kept while the list is sorted
  uint8_t Flag;        // kItemUsed or kItemFree
  TItemFilterState FilterResult;
};
#pragma pack(pop)

static_assert(sizeof(TBlockHeader) == 20 && alignof(TBlockHeader) == 1);
static_assert(offsetof(TBlockHeader, Prev) == 4 && offsetof(TBlockHeader, Next) == 12);
static_assert(sizeof(TItemHeader) == 44 && alignof(TItemHeader) == 1);
static_assert(offsetof(TItemHeader, Rollback) == 24 && offsetof(TItemHeader, Status) == 32 &&
              offsetof(TItemHeader, UpdateResult) == 33 && offsetof(TItemHeader, Order) == 34 &&
              offsetof(TItemHeader, SavedOrder) == 38 && offsetof(TItemHeader, Flag) == 42 &&
              offsetof(TItemHeader, FilterResult) == 43);

constexpr uint8_t kItemUsed = 0xEE;
constexpr uint8_t kItemFree = 0xDD;

// ---------------------------------------------------------------------------
// TBlockManager

class TBlockManager {
 public:
  static constexpr uint16_t kDefaultItemCount = 25;

  TBlockManager() = default;
  // Frees every block of the chain (stand-alone blocks are their users').
  ~TBlockManager();
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  // A block of ItemCount (> 0) items, ItemCount set and UsedItems 0; the
  // items' headers are not initialised. A stand-alone block is not chained
  // (Prev and Next null) and its items are not put on the free list: the
  // caller uses them directly and frees the block with FreeBlock (.., True).
  // Otherwise the block becomes the head of the chain.
  void AllocBlock(TBlockHeader*& Block, uint16_t ItemCount, bool StandAloneBlock = false);
  // Unlinks a chained block (a block is the head exactly when it is
  // FirstBlock) and frees it; a stand-alone block is only freed. Items of
  // the block still on the free list are the caller's business: FreeItem
  // and FreeAllBlocks take care of them.
  void FreeBlock(TBlockHeader* Block, bool StandAloneBlock = false);

  // An item marked used (kItemUsed), taken off the free list; the free list
  // is refilled from a new chained block of DefaultItemCount items when
  // empty (the block's last item comes first). Only Flag and the list links
  // are set; the owner initialises the other fields. An item on the free
  // list not marked free is EAssertionFailed.
  TItemHeader* AllocItem();
  // Marks the item free. The last used item of a block frees the whole
  // block (its other items, each of which must be marked free, leave the
  // free list); otherwise the item goes on the head of the free list.
  // An item not marked used is EAssertionFailed and changes nothing.
  void FreeItem(TItemHeader* Item);
  // Frees every chained block and empties the free list.
  void FreeAllBlocks();

  // The record buffer behind an item.
  static uint8_t* GetRecordPtr(TItemHeader* Item) noexcept {
    return reinterpret_cast<uint8_t*>(Item) + sizeof(TItemHeader);
  }
  // RecordSize bytes from Rec into the item's record, out of it, or from
  // one item's record to another's.
  void PutRecord(TItemHeader* Item, const void* Rec) const noexcept {
    std::memcpy(GetRecordPtr(Item), Rec, static_cast<size_t>(RecordSize));
  }
  void GetRecord(TItemHeader* Item, void* Rec) const noexcept {
    std::memcpy(Rec, GetRecordPtr(Item), static_cast<size_t>(RecordSize));
  }
  void CopyRecord(TItemHeader* ItemSrc, TItemHeader* ItemDest) const noexcept {
    std::memcpy(GetRecordPtr(ItemDest), GetRecordPtr(ItemSrc), static_cast<size_t>(RecordSize));
  }

  // Bytes of the record buffer in every item; set by the owner once its
  // fields are known, before the first block is allocated.
  int32_t RecordSize = 0;
  // Items per block allocated on demand.
  uint16_t DefaultItemCount = kDefaultItemCount;

  TItemHeader* FirstFree() const noexcept { return FFirstFree; }
  TBlockHeader* FirstBlock() const noexcept { return FFirstBlock; }

 private:
  // The item at Index of Block.
  TItemHeader* ItemAt(TBlockHeader* Block, int Index) const noexcept;
  void RefillFreeList();
  void UnlinkFree(TItemHeader* Item) noexcept;

  TItemHeader* FFirstFree = nullptr;
  TBlockHeader* FFirstBlock = nullptr;
};

// ---------------------------------------------------------------------------
// TStringHeap

class TStringHeap {
 public:
  static constexpr int32_t kPageSize = 16384;                  // bytes per page
  static constexpr int32_t kPageData = kPageSize - 8;          // 16,376 after the link
  static constexpr int32_t kSmallClasses = 250;                // classes 1..250
  static constexpr int32_t kMaxSmallSize = kSmallClasses * 8;  // 2,000
  static constexpr int32_t kHeaderSize = 6;                    // Int32 size, UInt16 mark
  static constexpr uint16_t kMarkFree = 100;
  static constexpr uint16_t kMarkSingle = 101;
  static constexpr uint16_t kMarkPinned = 0xFFFF;  // saturated: never released

  TStringHeap() = default;
  // Clear.
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A buffer of at least Size bytes with mark 101, or null for Size < 1.
  // Small buffers (Size <= 2,000) live in the pages and are reused by exact
  // class; larger ones come from the platform allocator (SysGetMem True).
  void* NewBuf(int32_t Size);
  // A zero-terminated copy of Len bytes of Str (Len -1: up to its zero
  // byte), trailing blanks left out with Trim; null for a null Str.
  void* AllocStr(const char* Str, bool Trim = false, int32_t Len = -1);
  // The UTF-16 counterpart: Len in units (-1: up to the zero unit), a
  // buffer of Len * 2 + 2 bytes, trailing units 32 left out with Trim.
  void* AllocWideStr(const char16_t* Str, bool Trim = false, int32_t Len = -1);

  // Releases one reference; the last one frees the buffer (back on its
  // free list, or to the platform for a large one). Null is ignored. A
  // buffer not in use is EAssertionFailed "DisposeBuf failed"; a pinned
  // buffer (mark 65,535) stays in use.
  void DisposeBuf(void* Buf);
  // DisposeBuf when the buffer belongs to the heap's current Generation;
  // a buffer from before a Clear is ignored (its memory is gone). Answers
  // whether a reference was released.
  bool DisposeBuf(void* Buf, uint32_t Generation);
  // Adds one reference; null is ignored. A buffer not in use is
  // EAssertionFailed "AddRefStr failed". Saturates at 65,535.
  void AddRef(void* Buf);

  // Frees every page and every large buffer, empties the free lists and
  // starts a new generation; nothing when nothing was allocated since the
  // last Clear.
  void Clear();

  // The mark and the size (class size or exact large size) of a buffer.
  static uint16_t GetMark(const void* Buf) noexcept {
    uint16_t mark;
    std::memcpy(&mark, static_cast<const uint8_t*>(Buf) - 2, sizeof mark);
    return mark;
  }
  static int32_t GetBufSize(const void* Buf) noexcept {
    int32_t size;
    std::memcpy(&size, static_cast<const uint8_t*>(Buf) - kHeaderSize, sizeof size);
    return size;
  }

  // Nothing allocated since creation or the last Clear.
  bool Empty() const noexcept { return FEmpty; }
  // Some buffer was taken from the platform allocator directly.
  bool SysGetMem() const noexcept { return FSysGetMem; }
  // Starts at 0; every Clear that freed something adds one.
  uint32_t Generation() const noexcept { return FGeneration; }
  bool ThreadSafety() const noexcept { return FThreadSafetyCS != nullptr; }
  // Switching on creates the lock, switching off frees it; the same value
  // again changes nothing.
  void SetThreadSafety(bool Value);

 private:
  void* NewBufNoLock(int32_t Size);
  void* CarveFromPage(int32_t ClassIndex);
  void NewPage();
  void DisposeBufNoLock(void* Buf);
  void PushFree(uint8_t* Buf, int32_t ClassIndex) noexcept;

  static void SetMark(void* Buf, uint16_t Mark) noexcept {
    std::memcpy(static_cast<uint8_t*>(Buf) - 2, &Mark, sizeof Mark);
  }
  static void SetBufSize(void* Buf, int32_t Size) noexcept {
    std::memcpy(static_cast<uint8_t*>(Buf) - kHeaderSize, &Size, sizeof Size);
  }

  void* FSmallTab[kSmallClasses + 1] = {};  // index 1..250
  int32_t FFree = kPageData;
  uint8_t* FRoot = nullptr;
  uint8_t* FLarge = nullptr;  // first large block; blocks linked by two pointers in front
  bool FEmpty = true;
  bool FSysGetMem = false;
  uint32_t FGeneration = 0;
  std::unique_ptr<std::mutex> FThreadSafetyCS;
};

}  // namespace dbx
