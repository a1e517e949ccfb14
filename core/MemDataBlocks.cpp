/* MemDataBlocks: see MemDataBlocks.h. */
#include "core/MemDataBlocks.h"

#include <new>

#include "core/MemDataAssert.h"
#include "core/MemUtils.h"

namespace dbx {

namespace {

// Pointer fields stored inside heap memory at 2-byte aligned addresses.
void* LoadPtr(const void* at) noexcept {
  // memcpy reads the pointer at any alignment; dereferencing a void** at a 2-byte aligned address
  // would be undefined behaviour.
  void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

void StorePtr(void* at, void* p) noexcept { std::memcpy(at, &p, sizeof p); }

// A large buffer's block: two links (previous and next block) in front of
// the 6-byte buffer header.
constexpr int32_t kLargeLinks = 2 * sizeof(void*);

// Inverse of the large-buffer layout built in NewBufNoLock, where the buffer is block +
// kLargeLinks + kHeaderSize; with 8-byte pointers and the 6-byte header that is the buffer address
// minus 22.
uint8_t* LargeBlockOf(void* Buf) noexcept {
  return static_cast<uint8_t*>(Buf) - TStringHeap::kHeaderSize - kLargeLinks;
}

// The previous-block link sits in the block's first pointer slot and the next-block link in the
// second; a null link ends the FLarge list in either direction.
uint8_t* LargePrev(uint8_t* Block) noexcept { return static_cast<uint8_t*>(LoadPtr(Block)); }
uint8_t* LargeNext(uint8_t* Block) noexcept { return static_cast<uint8_t*>(LoadPtr(Block + sizeof(void*))); }
void SetLargePrev(uint8_t* Block, uint8_t* Value) noexcept { StorePtr(Block, Value); }
void SetLargeNext(uint8_t* Block, uint8_t* Value) noexcept { StorePtr(Block + sizeof(void*), Value); }

}  // namespace

// ---------------------------------------------------------------------------
// TBlockManager

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

// Each item header is followed directly by its record, so item Index starts sizeof(TBlockHeader) +
// Index × (sizeof(TItemHeader) + RecordSize) bytes into the block.
TItemHeader* TBlockManager::ItemAt(TBlockHeader* Block, int Index) const noexcept {
  return reinterpret_cast<TItemHeader*>(reinterpret_cast<uint8_t*>(Block) + sizeof(TBlockHeader) +
                                        static_cast<size_t>(Index) *
                                            (sizeof(TItemHeader) + static_cast<size_t>(RecordSize)));
}

void TBlockManager::AllocBlock(TBlockHeader*& Block, uint16_t ItemCount, bool StandAloneBlock) {
  MEMDATA_ASSERT(ItemCount > 0 && RecordSize >= 0, u"AllocBlock failed");
  const size_t bytes = sizeof(TBlockHeader) +
                       static_cast<size_t>(ItemCount) * (sizeof(TItemHeader) + static_cast<size_t>(RecordSize));
  Block = static_cast<TBlockHeader*>(::operator new(bytes));
  Block->ItemCount = ItemCount;
  Block->UsedItems = 0;
  Block->Prev = nullptr;
  Block->Next = nullptr;
  // A stand-alone block stays out of the FFirstBlock chain, so FreeAllBlocks never frees it; it
  // has to be freed with StandAloneBlock true.
  if (StandAloneBlock) return;
  Block->Next = FFirstBlock;
  if (FFirstBlock) FFirstBlock->Prev = Block;
  FFirstBlock = Block;
}

// Only the block chain is updated here: items of the block still on the free list stay linked,
// which is why FreeItem unlinks them before calling this.
void TBlockManager::FreeBlock(TBlockHeader* Block, bool StandAloneBlock) {
  if (!StandAloneBlock) {
    if (Block == FFirstBlock) {
      FFirstBlock = Block->Next;
      if (FFirstBlock) FFirstBlock->Prev = nullptr;
    } else {
      if (Block->Prev) Block->Prev->Next = Block->Next;
      if (Block->Next) Block->Next->Prev = Block->Prev;
    }
  }
  ::operator delete(Block);
}

void TBlockManager::RefillFreeList() {
  TBlockHeader* block;
  AllocBlock(block, DefaultItemCount, false);
  // Pushed in block order, so the block's last item heads the list.
  for (int i = 0; i < block->ItemCount; ++i) {
    TItemHeader* item = ItemAt(block, i);
    item->Block = block;
    item->Flag = kItemFree;
    item->Prev = nullptr;
    item->Next = FFirstFree;
    if (FFirstFree) FFirstFree->Prev = item;
    FFirstFree = item;
  }
}

// Works for the head and for inner items; an item's links are cleared so that a stale Prev or Next
// cannot be followed after it is taken.
void TBlockManager::UnlinkFree(TItemHeader* Item) noexcept {
  if (Item == FFirstFree) FFirstFree = Item->Next;
  if (Item->Prev) Item->Prev->Next = Item->Next;
  if (Item->Next) Item->Next->Prev = Item->Prev;
  Item->Prev = nullptr;
  Item->Next = nullptr;
}

// Items come from the head of the free list, so right after a refill the new block's last item is
// handed out first.
TItemHeader* TBlockManager::AllocItem() {
  if (!FFirstFree) RefillFreeList();
  TItemHeader* item = FFirstFree;
  MEMDATA_ASSERT(item->Flag == kItemFree, u"AllocItem failed");
  item->Flag = kItemUsed;
  UnlinkFree(item);
  ++item->Block->UsedItems;
  return item;
}

void TBlockManager::FreeItem(TItemHeader* Item) {
  MEMDATA_ASSERT(Item->Flag == kItemUsed, u"FreeItem failed");
  TBlockHeader* block = Item->Block;
  // Freeing the block's last used item frees the whole block: every other item must be free, and
  // each is taken off the free list first so the list never points into freed memory.
  if (block->UsedItems == 1) {
    for (int i = 0; i < block->ItemCount; ++i) {
      TItemHeader* other = ItemAt(block, i);
      if (other == Item) continue;
      MEMDATA_ASSERT(other->Flag == kItemFree, u"FreeItem failed: used item in a freed block");
    }
    Item->Flag = kItemFree;
    for (int i = 0; i < block->ItemCount; ++i) {
      TItemHeader* other = ItemAt(block, i);
      if (other != Item) UnlinkFree(other);
    }
    FreeBlock(block, false);
    return;
  }
  Item->Flag = kItemFree;
  Item->Prev = nullptr;
  Item->Next = FFirstFree;
  if (FFirstFree) FFirstFree->Prev = Item;
  FFirstFree = Item;
  --block->UsedItems;
}

void TBlockManager::FreeAllBlocks() {
  while (FFirstBlock) FreeBlock(FFirstBlock, false);
  // The free items all lived inside the blocks just freed.
  FFirstFree = nullptr;
}

// ---------------------------------------------------------------------------
// TStringHeap

TStringHeap::~TStringHeap() { Clear(); }

// NewBuf, DisposeBuf and Clear lock the mutex only while it exists, so switching this changes
// whether later calls lock at all.
void TStringHeap::SetThreadSafety(bool Value) {
  if (Value == ThreadSafety()) return;
  if (Value) {
    FThreadSafetyCS = std::make_unique<std::mutex>();
  } else {
    FThreadSafetyCS.reset();
  }
}

void* TStringHeap::NewBuf(int32_t Size) {
  // A size below 1 yields null and leaves FEmpty as it was.
  if (Size < 1) return nullptr;
  if (!FThreadSafetyCS) return NewBufNoLock(Size);
  std::lock_guard<std::mutex> lock(*FThreadSafetyCS);
  return NewBufNoLock(Size);
}

// The page's first pointer slot links to the previous page for Clear; FFree counts the uncarved
// bytes, and the next buffer's header starts kPageSize - FFree bytes into the page.
void TStringHeap::NewPage() {
  auto* page = static_cast<uint8_t*>(::operator new(kPageSize));
  StorePtr(page, FRoot);
  FRoot = page;
  FFree = kPageData;
}

// A free small buffer keeps the next free buffer of its class in its own first bytes.
void TStringHeap::PushFree(uint8_t* Buf, int32_t ClassIndex) noexcept {
  StorePtr(Buf, FSmallTab[ClassIndex]);
  FSmallTab[ClassIndex] = Buf;
}

void* TStringHeap::CarveFromPage(int32_t ClassIndex) {
  const int32_t bytes = ClassIndex * 8;
  if (!FRoot) {
    NewPage();
  } else if (FFree < bytes + kHeaderSize) {
    // The rest of the page (at least 14 bytes) becomes a free buffer.
    const int32_t restClass = (FFree - kHeaderSize) / 8;
    // Example: FFree 30 and a request of class 4 (32 bytes plus 6 of header is more than 30) leave
    // a class-3 free buffer of 24 bytes.
    uint8_t* rest = FRoot + kPageSize - FFree + kHeaderSize;
    SetBufSize(rest, restClass * 8);
    SetMark(rest, kMarkFree);
    PushFree(rest, restClass);
    NewPage();
  }
  uint8_t* buf = FRoot + kPageSize - FFree + kHeaderSize;
  int32_t size = bytes;
  FFree -= bytes + kHeaderSize;
  if (FFree < 14) {
    // Too little left for another buffer: the page is closed, its tail
    // goes to this buffer while it stays a small one.
    const int32_t tail = FFree / 8 * 8;
    // Example: FFree 13 after carving gives a tail of 8, so a 40-byte buffer becomes 48; its size
    // stays a multiple of 8, so DisposeBuf files it under class 6.
    if (size + tail <= kMaxSmallSize) size += tail;
    NewPage();
  }
  SetBufSize(buf, size);
  SetMark(buf, kMarkSingle);
  return buf;
}

void* TStringHeap::NewBufNoLock(int32_t Size) {
  FEmpty = false;
  // The class rounds up to 8-byte steps, computed in 64 bits so a size near INT32_MAX cannot
  // overflow: Size 13 gives class 2, a 16-byte buffer.
  const int32_t classIndex = static_cast<int32_t>((static_cast<int64_t>(Size) + 7) / 8);
  if (classIndex > kSmallClasses) {
    auto* block = static_cast<uint8_t*>(::operator new(static_cast<size_t>(Size) + kLargeLinks + kHeaderSize));
    SetLargePrev(block, nullptr);
    SetLargeNext(block, FLarge);
    if (FLarge) SetLargePrev(FLarge, block);
    FLarge = block;
    uint8_t* buf = block + kLargeLinks + kHeaderSize;
    SetBufSize(buf, Size);
    SetMark(buf, kMarkSingle);
    FSysGetMem = true;
    return buf;
  }
  // A reused buffer keeps its stored class size rather than Size, and its free mark is raised by
  // one to mark it in use.
  if (void* head = FSmallTab[classIndex]) {
    FSmallTab[classIndex] = LoadPtr(head);
    SetMark(head, static_cast<uint16_t>(GetMark(head) + 1));
    return head;
  }
  return CarveFromPage(classIndex);
}

void TStringHeap::DisposeBuf(void* Buf) {
  if (!Buf) return;
  if (!FThreadSafetyCS) return DisposeBufNoLock(Buf);
  std::lock_guard<std::mutex> lock(*FThreadSafetyCS);
  DisposeBufNoLock(Buf);
}

bool TStringHeap::DisposeBuf(void* Buf, uint32_t Generation) {
  if (!Buf) return false;
  std::unique_lock<std::mutex> lock;
  if (FThreadSafetyCS) lock = std::unique_lock<std::mutex>(*FThreadSafetyCS);
  // A Generation taken before a Clear no longer matches, and an empty heap holds no buffers, so in
  // either case Buf is left alone and false is answered.
  if (Generation != FGeneration || FEmpty) return false;
  DisposeBufNoLock(Buf);
  return true;
}

void TStringHeap::DisposeBufNoLock(void* Buf) {
  // The mark counts references above kMarkFree: a pinned buffer is never freed, and a count above
  // single is only decremented.
  const uint16_t mark = GetMark(Buf);
  MEMDATA_ASSERT(mark > kMarkFree, u"DisposeBuf failed");
  if (mark == kMarkPinned) return;
  if (mark > kMarkSingle) {
    SetMark(Buf, static_cast<uint16_t>(mark - 1));
    return;
  }
  const int32_t size = GetBufSize(Buf);
  // The class comes from the stored size, so a large buffer's size sends it to the unlink path
  // below.
  const int32_t classIndex = static_cast<int32_t>((static_cast<int64_t>(size) + 7) / 8);
  MEMDATA_ASSERT(classIndex > 0, u"SmallTab in DisposeBuf failed");
  SetMark(Buf, kMarkFree);
  if (classIndex <= kSmallClasses) {
    PushFree(static_cast<uint8_t*>(Buf), classIndex);
    return;
  }
  uint8_t* block = LargeBlockOf(Buf);
  uint8_t* prev = LargePrev(block);
  uint8_t* next = LargeNext(block);
  if (prev) {
    SetLargeNext(prev, next);
  } else {
    FLarge = next;
  }
  if (next) SetLargePrev(next, prev);
  ::operator delete(block);
}

void TStringHeap::AddRef(void* Buf) {
  if (!Buf) return;
  const uint16_t mark = GetMark(Buf);
  MEMDATA_ASSERT(mark > kMarkFree, u"AddRefStr failed");
  if (mark != kMarkPinned) SetMark(Buf, static_cast<uint16_t>(mark + 1));
}

// Pages are walked through the link in each page's first slot; incrementing FGeneration makes
// later generation-checked DisposeBuf calls with an older generation do nothing.
void TStringHeap::Clear() {
  if (FEmpty) return;
  std::unique_lock<std::mutex> lock;
  if (FThreadSafetyCS) lock = std::unique_lock<std::mutex>(*FThreadSafetyCS);
  while (FRoot) {
    uint8_t* prev = static_cast<uint8_t*>(LoadPtr(FRoot));
    ::operator delete(FRoot);
    FRoot = prev;
  }
  while (FLarge) {
    uint8_t* next = LargeNext(FLarge);
    ::operator delete(FLarge);
    FLarge = next;
  }
  FFree = kPageData;
  for (void*& head : FSmallTab) head = nullptr;
  FEmpty = true;
  FSysGetMem = false;
  ++FGeneration;
}

void* TStringHeap::AllocStr(const char* Str, bool Trim, int32_t Len) {
  if (!Str) return nullptr;
  // A negative Len means the string ends at its terminating zero; the copy always gets a
  // terminating zero of its own, so Len 0 still takes a 1-byte buffer.
  if (Len < 0) Len = static_cast<int32_t>(std::strlen(Str));
  if (Trim) Len = MemUtils::WithoutTrailingBlanks<char>(Str, Len);
  auto* buf = static_cast<char*>(NewBuf(Len + 1));
  std::memcpy(buf, Str, static_cast<size_t>(Len));
  buf[Len] = 0;
  return buf;
}

void* TStringHeap::AllocWideStr(const char16_t* Str, bool Trim, int32_t Len) {
  if (!Str) return nullptr;
  if (Len < 0) Len = static_cast<int32_t>(std::char_traits<char16_t>::length(Str));
  if (Trim) Len = MemUtils::WithoutTrailingBlanks<char16_t>(Str, Len);
  // Len units take Len × 2 bytes plus a 2-byte zero unit, written through memcpy so the buffer's
  // alignment does not matter.
  auto* buf = static_cast<uint8_t*>(NewBuf(Len * 2 + 2));
  std::memcpy(buf, Str, static_cast<size_t>(Len) * 2);
  const char16_t zero = 0;
  std::memcpy(buf + static_cast<size_t>(Len) * 2, &zero, sizeof zero);
  return buf;
}

}  // namespace dbx
