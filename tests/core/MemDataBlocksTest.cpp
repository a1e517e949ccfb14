// Item blocks (carving, free list, block release, unaligned headers) and the
// string heap (size classes, page tails, reference marks, generations).
// Header fields are compared through a copy (unary +): gtest binds
// references, which must not point at a packed member.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/Exceptions.h"
#include "core/MemDataBlocks.h"

namespace dbx::mem_data_blocks_tests {
namespace {

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// ---------------------------------------------------------------------------
// TBlockManager

TEST(BlockManager, CarvesBlocksOf25ItemsAndHandsOutTheLastItemFirst) {
  TBlockManager bm;
  bm.RecordSize = 10;
  TItemHeader* first = bm.AllocItem();
  TBlockHeader* block = bm.FirstBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(+block->ItemCount, 25);
  EXPECT_EQ(+block->UsedItems, 1);
  EXPECT_EQ(+first->Block, block);
  EXPECT_EQ(+first->Flag, kItemUsed);
  EXPECT_EQ(Bytes(first), Bytes(block) + 20 + 24 * 54);
  TItemHeader* second = bm.AllocItem();
  EXPECT_EQ(Bytes(second), Bytes(block) + 20 + 23 * 54);
  EXPECT_EQ(TBlockManager::GetRecordPtr(second), Bytes(second) + 44);
  EXPECT_EQ(+bm.FirstFree()->Prev, nullptr);
  bm.FreeItem(second);
  bm.FreeItem(first);
  EXPECT_EQ(bm.FirstBlock(), nullptr);
}

TEST(BlockManager, ABlockIsFreedWithItsLastItemOnly) {
  TBlockManager bm;
  bm.RecordSize = 4;
  std::vector<TItemHeader*> items;
  for (int i = 0; i < 26; ++i) items.push_back(bm.AllocItem());  // two blocks
  TBlockHeader* firstBlock = items[0]->Block;
  TBlockHeader* secondBlock = items[25]->Block;
  ASSERT_NE(firstBlock, secondBlock);
  EXPECT_EQ(bm.FirstBlock(), secondBlock);
  for (int i = 0; i < 24; ++i) bm.FreeItem(items[i]);
  EXPECT_EQ(+firstBlock->UsedItems, 1);
  EXPECT_EQ(+secondBlock->Next, firstBlock);
  bm.FreeItem(items[24]);  // the first block's last used item
  EXPECT_EQ(bm.FirstBlock(), secondBlock);
  EXPECT_EQ(+secondBlock->Next, nullptr);
  // The free list holds only the second block's 24 free items now.
  int freeCount = 0;
  for (TItemHeader* f = bm.FirstFree(); f; f = f->Next) {
    EXPECT_EQ(+f->Block, secondBlock);
    ++freeCount;
  }
  EXPECT_EQ(freeCount, 24);
  bm.FreeItem(items[25]);
  EXPECT_EQ(bm.FirstBlock(), nullptr);
  EXPECT_EQ(bm.FirstFree(), nullptr);
}

TEST(BlockManager, FreeingAnItemTwiceOrAllocatingAUsedOneIsABrokenInvariant) {
  TBlockManager bm;
  bm.RecordSize = 0;
  TItemHeader* a = bm.AllocItem();
  TItemHeader* b = bm.AllocItem();
  bm.FreeItem(a);
  try {
    bm.FreeItem(a);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.Module(), "MemData");
  }
  bm.FirstFree()->Flag = kItemUsed;  // a corrupted free list
  EXPECT_THROW(bm.AllocItem(), EAssertionFailed);
  bm.FirstFree()->Flag = kItemFree;
  bm.FreeItem(b);
}

TEST(BlockManager, HeaderFieldsAtUnalignedAddressesKeepTheirValuesAndNeighbours) {
  // With a 7-byte record, items sit at odd addresses: the Order field at
  // offset 34 and the pointers are unaligned (UBSan checks the accesses).
  TBlockManager bm;
  bm.RecordSize = 7;
  TItemHeader* a = bm.AllocItem();
  TItemHeader* b = bm.AllocItem();
  EXPECT_NE(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  std::memset(TBlockManager::GetRecordPtr(b), 0x5A, 7);
  b->Rollback = a;
  b->Status = isAppended;
  b->UpdateResult = urApplied;
  b->Order = 0x12345678;
  b->SavedOrder = -2;
  b->FilterResult = fsOmitted;
  EXPECT_EQ(+b->Rollback, a);
  EXPECT_EQ(+b->Order, 0x12345678);
  EXPECT_EQ(+b->SavedOrder, -2);
  EXPECT_EQ(+b->Flag, kItemUsed);
  EXPECT_EQ(+b->FilterResult, fsOmitted);
  int32_t order;
  std::memcpy(&order, Bytes(b) + 34, 4);
  EXPECT_EQ(order, 0x12345678);
  const uint8_t rec[7] = {1, 2, 3, 4, 5, 6, 7};
  bm.PutRecord(a, rec);
  bm.CopyRecord(a, b);
  uint8_t out[7] = {};
  bm.GetRecord(b, out);
  EXPECT_EQ(std::memcmp(out, rec, 7), 0);
  EXPECT_EQ(+b->FilterResult, fsOmitted);  // the record did not overwrite a header
  bm.FreeItem(a);
  bm.FreeItem(b);
}

TEST(BlockManager, ChainedBlocksUnlinkByIdentityStandAloneBlocksStayOutside) {
  TBlockManager bm;
  bm.RecordSize = 16;
  TBlockHeader *a, *b, *c, *alone;
  bm.AllocBlock(a, 3);
  bm.AllocBlock(b, 3);
  bm.AllocBlock(c, 3);  // chain: c b a
  bm.AllocBlock(alone, 2, true);
  EXPECT_EQ(+alone->Prev, nullptr);
  EXPECT_EQ(+alone->Next, nullptr);
  EXPECT_EQ(bm.FirstBlock(), c);
  bm.FreeBlock(alone, true);
  bm.FreeBlock(b);  // middle
  EXPECT_EQ(+c->Next, a);
  EXPECT_EQ(+a->Prev, c);
  bm.FreeBlock(c);  // head
  EXPECT_EQ(bm.FirstBlock(), a);
  EXPECT_EQ(+a->Prev, nullptr);
  bm.FreeBlock(a);
  EXPECT_EQ(bm.FirstBlock(), nullptr);
  // Regression: the head was recognised by a null Prev, so freeing a block
  // outside the chain without the stand-alone flag lost the chain.
  TBlockHeader *head, *outside;
  bm.AllocBlock(head, 1);
  bm.AllocBlock(outside, 1, true);
  bm.FreeBlock(outside);
  EXPECT_EQ(bm.FirstBlock(), head);
}

TEST(BlockManager, FreeAllBlocksEmptiesChainAndFreeList) {
  TBlockManager bm;
  bm.RecordSize = 8;
  for (int i = 0; i < 30; ++i) bm.AllocItem();
  bm.FreeAllBlocks();
  EXPECT_EQ(bm.FirstBlock(), nullptr);
  EXPECT_EQ(bm.FirstFree(), nullptr);
  TItemHeader* item = bm.AllocItem();  // starts over with a new block
  EXPECT_EQ(+item->Block->UsedItems, 1);
}

// ---------------------------------------------------------------------------
// TStringHeap

TEST(StringHeap, SizeClassBoundaries) {
  TStringHeap heap;
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_TRUE(heap.Empty());
  struct Case {
    int32_t request;
    int32_t size;
    bool large;
  };
  const Case cases[] = {{1, 8, false},       {8, 8, false},      {9, 16, false},      {1999, 2000, false},
                        {2000, 2000, false}, {2001, 2001, true}, {70000, 70000, true}};
  for (const Case& c : cases) {
    TStringHeap h;
    void* p = h.NewBuf(c.request);
    EXPECT_EQ(TStringHeap::GetBufSize(p), c.size) << c.request;
    EXPECT_EQ(TStringHeap::GetMark(p), TStringHeap::kMarkSingle) << c.request;
    EXPECT_EQ(h.SysGetMem(), c.large) << c.request;
    EXPECT_FALSE(h.Empty());
    std::memset(p, 0xAB, static_cast<size_t>(c.request));
    h.DisposeBuf(p);
  }
}

TEST(StringHeap, BuffersFollowEachOtherInAPageAndSit6Mod8) {
  TStringHeap heap;
  uint8_t* a = Bytes(heap.NewBuf(5));
  uint8_t* b = Bytes(heap.NewBuf(16));
  uint8_t* c = Bytes(heap.NewBuf(3));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 6u);  // page start + 8 + 6
  EXPECT_EQ(b, a + 8 + 6);
  EXPECT_EQ(c, b + 16 + 6);
  // The free-list link in a buffer's first bytes is unaligned too.
  heap.DisposeBuf(a);
  heap.DisposeBuf(c);
  EXPECT_EQ(heap.NewBuf(1), c);  // last freed first
  EXPECT_EQ(heap.NewBuf(8), a);
}

TEST(StringHeap, APageTailBecomesAFreeBufferOfItsClass) {
  TStringHeap heap;
  // Eight 2,000-byte buffers take 8 * 2,006 = 16,048 of 16,376 bytes.
  uint8_t* last = nullptr;
  for (int i = 0; i < 8; ++i) last = Bytes(heap.NewBuf(2000));
  uint8_t* next = Bytes(heap.NewBuf(2000));  // does not fit: new page
  EXPECT_NE(next, last + 2006);
  // The 328-byte tail is a free buffer of class (328 - 6) / 8 = 40.
  uint8_t* tail = Bytes(heap.NewBuf(313));
  EXPECT_EQ(tail, last + 2006);
  EXPECT_EQ(TStringHeap::GetBufSize(tail), 320);
  EXPECT_EQ(TStringHeap::GetMark(tail), TStringHeap::kMarkSingle);
}

TEST(StringHeap, ABufferThatLeavesTooLittleClosesThePageAndTakesTheRest) {
  TStringHeap heap;
  uint8_t* last = nullptr;
  for (int i = 0; i < 8; ++i) last = Bytes(heap.NewBuf(2000));
  // 328 bytes left; a 312-byte buffer leaves 10 (< 14): 8 of them join it.
  uint8_t* closing = Bytes(heap.NewBuf(312));
  EXPECT_EQ(closing, last + 2006);
  EXPECT_EQ(TStringHeap::GetBufSize(closing), 320);
  uint8_t* fresh = Bytes(heap.NewBuf(8));
  EXPECT_NE(fresh, closing + 320 + 6);
  heap.DisposeBuf(closing);
  EXPECT_EQ(heap.NewBuf(320), closing);  // back on the class-40 list
}

TEST(StringHeap, APageClosingBufferNeverGrowsPastTheLargestSmallClass) {
  // The buffer that closes a page takes the page's tail only while it stays
  // a small buffer (at most 2,000 bytes): a larger size would be released
  // as a large buffer, to the platform, from the middle of a page.
  struct Case {
    int32_t request;  // the buffer that leaves 8 bytes in the page
    int32_t size;
  };
  for (const Case c : {Case{1992, 2000}, Case{2000, 2000}}) {
    SCOPED_TRACE(c.request);
    TStringHeap heap;
    // Seven 2,000-byte buffers and four fillers leave the request's class
    // size + 6 + 8 bytes of the page: the request closes it.
    for (int i = 0; i < 7; ++i) heap.NewBuf(2000);
    const int32_t fillers[] = {80 - 6, 72 - 6, 72 - 6, 72 - 6 + (2000 - c.request)};
    for (int32_t f : fillers) heap.NewBuf(f);
    uint8_t* closing = Bytes(heap.NewBuf(c.request));
    ASSERT_EQ(TStringHeap::GetBufSize(closing), c.size);
    std::memset(closing, 0x5A, static_cast<size_t>(c.size));
    heap.DisposeBuf(closing);
    EXPECT_FALSE(heap.SysGetMem());
    EXPECT_EQ(heap.NewBuf(c.size), closing);  // back on its small class's list
  }
}

TEST(StringHeap, MarkCycleReleasesExactlyOnce) {
  TStringHeap heap;
  void* p = heap.NewBuf(24);
  heap.AddRef(p);
  EXPECT_EQ(TStringHeap::GetMark(p), 102);
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::GetMark(p), 101);  // still in use
  heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::GetMark(p), TStringHeap::kMarkFree);
  try {
    heap.DisposeBuf(p);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"DisposeBuf failed"), std::u16string::npos);
    EXPECT_STREQ(e.Module(), "MemData");
  }
  try {
    heap.AddRef(p);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"AddRefStr failed"), std::u16string::npos);
  }
  EXPECT_EQ(heap.NewBuf(17), p);  // reused by its class, mark back to 101
  EXPECT_EQ(TStringHeap::GetMark(p), 101);
  heap.AddRef(nullptr);
  heap.DisposeBuf(nullptr);
}

TEST(StringHeap, TheMarkSaturatesInsteadOfWrappingToFree) {
  // Regression: 65,435 further references used to wrap the 16-bit mark
  // round to 100, which put a buffer in use on the free list.
  TStringHeap heap;
  void* p = heap.NewBuf(8);
  for (int i = 0; i < 70000; ++i) heap.AddRef(p);
  EXPECT_EQ(TStringHeap::GetMark(p), TStringHeap::kMarkPinned);
  for (int i = 0; i < 70010; ++i) heap.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::GetMark(p), TStringHeap::kMarkPinned);
  EXPECT_NE(heap.NewBuf(8), p);  // never handed out again before Clear
  // A large buffer is pinned the same way.
  void* big = heap.NewBuf(5000);
  for (int i = 0; i < 70000; ++i) heap.AddRef(big);
  heap.DisposeBuf(big);
  EXPECT_EQ(TStringHeap::GetMark(big), TStringHeap::kMarkPinned);
}

TEST(StringHeap, ReleasingAPointerFromBeforeClearTouchesNothing) {
  // Regression: a record that still pointed at a string after the heap
  // was cleared released it into pages that the heap had freed or reused.
  TStringHeap heap;
  EXPECT_EQ(heap.Generation(), 0u);
  heap.Clear();  // nothing allocated yet: nothing happens
  EXPECT_EQ(heap.Generation(), 0u);
  void* old = heap.NewBuf(8);
  void* oldLarge = heap.NewBuf(3000);
  const uint32_t gen = heap.Generation();
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.SysGetMem());
  EXPECT_EQ(heap.Generation(), gen + 1);
  EXPECT_FALSE(heap.DisposeBuf(old, gen));  // while empty
  void* fresh = heap.NewBuf(8);
  EXPECT_FALSE(heap.DisposeBuf(old, gen));  // after new allocations
  EXPECT_FALSE(heap.DisposeBuf(oldLarge, gen));
  EXPECT_EQ(TStringHeap::GetMark(fresh), TStringHeap::kMarkSingle);
  EXPECT_TRUE(heap.DisposeBuf(fresh, heap.Generation()));
  EXPECT_EQ(TStringHeap::GetMark(fresh), TStringHeap::kMarkFree);
}

TEST(StringHeap, LargeBuffersAreFreedByDisposeOrByClear) {
  TStringHeap heap;
  void* a = heap.NewBuf(4000);
  void* b = heap.NewBuf(5000);
  void* c = heap.NewBuf(6000);
  heap.DisposeBuf(b);  // middle of the list
  heap.DisposeBuf(c);  // head
  (void)a;             // left to Clear (LeakSanitizer checks)
  heap.Clear();
  EXPECT_FALSE(heap.SysGetMem());
}

TEST(StringHeap, AllocStrCopiesTrimsAndTerminates) {
  TStringHeap heap;
  EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
  EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);
  EXPECT_TRUE(heap.Empty());
  auto* s = static_cast<char*>(heap.AllocStr("AB  ", true, -1));
  EXPECT_STREQ(s, "AB");
  EXPECT_EQ(TStringHeap::GetBufSize(s), 8);
  auto* t = static_cast<char*>(heap.AllocStr("ABCDEF", false, 3));
  EXPECT_STREQ(t, "ABC");
  auto* u = static_cast<char*>(heap.AllocStr("  ", true, -1));
  EXPECT_STREQ(u, "");
  auto* w = static_cast<char16_t*>(heap.AllocWideStr(u"xy \u00e9  ", true, -1));
  EXPECT_EQ(std::u16string(w), u"xy \u00e9");
  EXPECT_EQ(TStringHeap::GetBufSize(w), 16);  // 4 * 2 + 2 bytes, class 2
  auto* v = static_cast<char16_t*>(heap.AllocWideStr(u"abcdef", false, 2));
  EXPECT_EQ(std::u16string(v), u"ab");
}

TEST(StringHeap, ThreadSafetyLocksConcurrentAllocations) {
  TStringHeap heap;
  heap.SetThreadSafety(true);
  EXPECT_TRUE(heap.ThreadSafety());
  auto work = [&heap] {
    std::vector<void*> held;
    for (int i = 0; i < 20000; ++i) {
      held.push_back(heap.NewBuf(1 + i % 300));
      if (held.size() > 50) {
        heap.DisposeBuf(held.front());
        held.erase(held.begin());
      }
    }
    for (void* p : held) heap.DisposeBuf(p);
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  heap.SetThreadSafety(false);
  EXPECT_FALSE(heap.ThreadSafety());
}

}  // namespace
}  // namespace dbx::mem_data_blocks_tests
