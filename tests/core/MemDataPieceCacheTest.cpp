// The piece-block cache of the blob store: which freed blocks it keeps,
// which requests it serves, its bound, its use from several threads, and
// the trimming of the last piece of a read of unknown length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "core/Exceptions.h"
#include "core/MemDataBlob.h"

namespace dbx {
namespace {

constexpr int32_t kHeader = static_cast<int32_t>(sizeof(TPieceHeader));

TPieceHeader* Alloc(int32_t Size) {
  TPieceHeader* p = nullptr;
  TCRBlobData::AllocPiece(p, Size);
  return p;
}

// Frees an unlinked piece (any store serves: it is not in a chain).
void Free(TPieceHeader* p) {
  auto store = TSharedRef<TCRBlobData>::Adopt(new TCRBlobData());
  store->FreePiece(p);
}

size_t CachedBlocks() { return TCRBlobData::PieceCacheStats().Blocks; }

class PieceCache : public ::testing::Test {
 protected:
  void SetUp() override { TCRBlobData::ReleasePieceCache(); }
  void TearDown() override { TCRBlobData::ReleasePieceCache(); }
};

TEST_F(PieceCache, KeepsFreedBlocksOfSixteenTo256KiBAndServesRequestsOfAtLeastHalfTheirSize) {
  struct Case {
    int32_t Freed;      // piece size freed into an empty cache
    bool Kept;          // the cache kept its block
    int32_t Requested;  // piece size asked for then
    bool Served;        // the request took the kept block
  };
  const Case cases[] = {
      {DefaultPieceSize, true, DefaultPieceSize, true},
      {40000, true, 40000, true},
      {40000, true, 39000, true},
      {40000, true, 40100, false},  // too small for the request
      {40000, true, 19000, false},  // more than twice the request: memory would idle
      {40000, true, 100, false},    // small requests never use the cache
      {20000, true, 16 * 1024, true},
      {10000, false, 10000, false},  // small blocks go back to the heap
      {102400, true, 102400, true},  // a blob of 100 KiB read into one piece
      {200000, true, 200000, true},
      {300000, false, 300000, false},  // large blocks too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Freed << " then " << c.Requested);
    TCRBlobData::ReleasePieceCache();
    Free(Alloc(c.Freed));
    ASSERT_EQ(CachedBlocks(), c.Kept ? 1u : 0u);
    TPieceHeader* p = Alloc(c.Requested);
    EXPECT_EQ(CachedBlocks(), c.Kept && !c.Served ? 1u : 0u);
    // A served block is a fresh piece: nothing used, unlinked, all of its
    // bytes writable.
    EXPECT_EQ(p->Size, c.Requested);
    EXPECT_EQ(p->Used, 0);
    EXPECT_EQ(p->Blob, 0);
    const TPieceHeader* prev = p->Prev;  // packed: read by value
    const TPieceHeader* next = p->Next;
    EXPECT_EQ(prev, nullptr);
    EXPECT_EQ(next, nullptr);
    std::memset(TCRBlobData::PieceData(p), 0x5A, static_cast<size_t>(c.Requested));
    Free(p);
  }
}

TEST_F(PieceCache, HoldsAtMostEightBlocksAndPrefersTheLargest) {
  std::vector<TPieceHeader*> pieces;
  for (int i = 0; i < 10; ++i) pieces.push_back(Alloc(20000));
  for (TPieceHeader* p : pieces) Free(p);
  const TPieceCacheStats full = TCRBlobData::PieceCacheStats();
  EXPECT_EQ(full.Blocks, 8u);
  EXPECT_GE(full.Bytes, 8u * (20000 + kHeader));

  Free(Alloc(17000));  // smaller than every block kept: freed
  EXPECT_EQ(TCRBlobData::PieceCacheStats().Bytes, full.Bytes);
  Free(Alloc(DefaultPieceSize));  // displaces one of 20,000
  const TPieceCacheStats after = TCRBlobData::PieceCacheStats();
  EXPECT_EQ(after.Blocks, 8u);
  EXPECT_GT(after.Bytes, full.Bytes + (DefaultPieceSize - 20000) - 64);
  TPieceHeader* big = Alloc(DefaultPieceSize);  // and serves the next full piece
  EXPECT_EQ(CachedBlocks(), 7u);
  Free(big);
}

// Of the kept blocks that can serve a request, the cache and a pool alike
// hand out the smallest, whatever the order they were freed in: the larger
// one stays for a larger piece.
TEST_F(PieceCache, ARequestTakesTheSmallestKeptBlockThatServesIt) {
  for (const bool pooled : {false, true}) {
    for (const bool smallFreedFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << (pooled ? "pool" : "cache") << (smallFreedFirst ? ", small first" : ""));
      TCRBlobData::ReleasePieceCache();
      TPieceBlockPool pool;
      const TPieceBlockPoolScope scope(pooled ? &pool : nullptr);
      TPieceHeader* small = Alloc(20000);
      TPieceHeader* large = Alloc(30000);
      Free(smallFreedFirst ? small : large);
      Free(smallFreedFirst ? large : small);
      ASSERT_EQ(pooled ? pool.Count() : CachedBlocks(), 2u);
      TPieceHeader* p = Alloc(17000);  // either block could serve it
      EXPECT_EQ(p, small);
      TPieceHeader* q = Alloc(25000);
      EXPECT_EQ(q, large);
      Free(p);
      Free(q);
    }
  }
}

TEST_F(PieceCache, ABlobReadAfterAnotherTakesItsPiecesFromTheOneBefore) {
  // Two values of two pieces each: the second value's pieces come from the
  // cache and hold its own bytes, whatever the first left in them.
  std::vector<uint8_t> first(100000, 0xEE), second(100000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(i % 251);
  {
    auto s = TSharedRef<TCRBlobData>::Adopt(new TCRBlobData());
    s->Write(0, static_cast<uint32_t>(first.size()), first.data());
  }
  ASSERT_EQ(CachedBlocks(), 2u);
  auto s = TSharedRef<TCRBlobData>::Adopt(new TCRBlobData());
  s->Write(0, static_cast<uint32_t>(second.size()), second.data());
  EXPECT_EQ(CachedBlocks(), 0u);
  std::vector<uint8_t> back(second.size());
  ASSERT_EQ(s->Read(0, 0, back.data()), back.size());
  EXPECT_EQ(back, second);
  // A reused block can still shrink to what its piece uses.
  s->Truncate(10);
  s->Compress();
  ASSERT_NE(s->FirstPiece(), nullptr);
  EXPECT_EQ(s->FirstPiece()->Size, 10);
  EXPECT_EQ(s->GetSize(), 10u);
}

#ifdef DBX_PIECE_CACHE_ASAN
// A cached block is poisoned: a piece written after it was freed is still
// reported, as it would be without the cache.
TEST_F(PieceCache, APieceUsedAfterItWasFreedIsStillCaughtWhileItsBlockIsKept) {
  TPieceHeader* p = Alloc(DefaultPieceSize);
  uint8_t* data = TCRBlobData::PieceData(p);
  Free(p);
  ASSERT_EQ(CachedBlocks(), 1u);
  EXPECT_DEATH(data[100] = 1, "use-after-poison");
}
#endif

// A fetch that reuses its block frees a whole block of blobs and then
// reads as many: inside a pool's scope the new pieces take the freed
// blocks, however many there are, and never a block still in use.
TEST_F(PieceCache, APoolScopeHandsEveryBlockFreedInItToThePiecesAllocatedInIt) {
  constexpr int kPieces = 25;  // more than the cache keeps
  std::vector<TPieceHeader*> before;
  for (int i = 0; i < kPieces; ++i) before.push_back(Alloc(100000 + i * 100));
  TPieceHeader* live = Alloc(100000);
  std::memset(TCRBlobData::PieceData(live), 0x33, 100000);
  std::vector<TPieceHeader*> after;
  {
    TPieceBlockPool pool;
    const TPieceBlockPoolScope scope(&pool);
    for (TPieceHeader* p : before) Free(p);
    EXPECT_EQ(pool.Count(), size_t(kPieces));
    EXPECT_EQ(CachedBlocks(), 0u);
    for (int i = kPieces - 1; i >= 0; --i) {
      after.push_back(Alloc(100000 + i * 100));
      std::memset(TCRBlobData::PieceData(after.back()), 0x44, size_t(100000 + i * 100));
    }
    EXPECT_EQ(pool.Count(), 0u);
  }
  for (TPieceHeader* p : after) EXPECT_NE(std::find(before.begin(), before.end(), p), before.end());
  EXPECT_EQ(TCRBlobData::PieceData(live)[99999], 0x33);
  Free(live);
  for (TPieceHeader* p : after) Free(p);
}

TEST_F(PieceCache, WhatAPoolKeepsAndWhatIsLeftWhenItEnds) {
  TPieceBlockPool pool;
  {
    const TPieceBlockPoolScope scope(&pool);
    Free(Alloc(1000));  // small blocks go back to the heap
    EXPECT_EQ(pool.Count(), 0u);
    Free(Alloc(600000));  // larger ones than the cache keeps are kept here
    Free(Alloc(40000));
    EXPECT_EQ(pool.Count(), 2u);
    TPieceHeader* p = Alloc(19000);  // more than twice the request: a new block
    EXPECT_EQ(pool.Count(), 2u);
    Free(p);
    EXPECT_EQ(pool.Count(), 3u);
    {
      const TPieceBlockPoolScope none(nullptr);  // scopes nest
      Free(Alloc(50000));
      EXPECT_EQ(pool.Count(), 3u);
      EXPECT_EQ(CachedBlocks(), 1u);
    }
    // The pool serves before the cache, and takes the block back.
    TPieceHeader* q = Alloc(30000);
    EXPECT_EQ(pool.Count(), 2u);
    EXPECT_EQ(CachedBlocks(), 1u);
    Free(q);
    EXPECT_EQ(pool.Count(), 3u);
  }
  // Out of the scope the pool is not used.
  Free(Alloc(200000));
  EXPECT_EQ(pool.Count(), 3u);
  EXPECT_EQ(CachedBlocks(), 2u);
}

// A read that does not know its length fills pieces of one request each
// and trims the last. A piece at least half used keeps its block, which the
// next read takes whole; one less than half used moves its bytes to a piece
// of their size, its block going back for the next read. Fault to avoid: a
// block shrunk in place for every blob, which no later request fits, or a
// block of 64 KB held for a blob of a few bytes.
TEST_F(PieceCache, APieceOfAReadOfUnknownLengthKeepsItsBlockOnlyWhenAtLeastHalfUsed) {
  struct Case {
    int32_t Used;
    bool Kept;  // the piece keeps its block and capacity
  };
  const Case cases[] = {{64000, true}, {32000, true}, {31999, false}, {10, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Used);
    TPieceBlockPool pool;
    const TPieceBlockPoolScope scope(&pool);
    TPieceHeader* p = Alloc(64000);
    for (int32_t i = 0; i < c.Used; ++i) TCRBlobData::PieceData(p)[i] = static_cast<uint8_t>(i % 253);
    p->Used = c.Used;
    TPieceHeader* const block = p;
    TCRBlobData::FitPiece(p);
    EXPECT_EQ(p == block, c.Kept);
    EXPECT_EQ(pool.Count(), c.Kept ? 0u : 1u);
    if (c.Used == 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Size, c.Kept ? 64000 : c.Used);
    ASSERT_EQ(p->Used, c.Used);
    for (int32_t i = 0; i < c.Used; ++i) ASSERT_EQ(TCRBlobData::PieceData(p)[i], i % 253) << i;
    Free(p);
  }
  // Only a piece of no chain is trimmed.
  auto store = TSharedRef<TCRBlobData>::Adopt(new TCRBlobData());
  TPieceHeader* linked = Alloc(64000);
  store->AppendPiece(linked);
  EXPECT_THROW(TCRBlobData::FitPiece(linked), EAssertionFailed);
}

TEST_F(PieceCache, APoolGivesItsLeftoversToTheCacheWhenItEnds) {
  {
    TPieceBlockPool pool;
    const TPieceBlockPoolScope scope(&pool);
    Free(Alloc(40000));
    Free(Alloc(600000));
    ASSERT_EQ(pool.Count(), 2u);
  }
  // The block the cache keeps is kept; the large one is freed (leak
  // checkers see it).
  EXPECT_EQ(CachedBlocks(), 1u);
}

TEST_F(PieceCache, APoolHoldsAtMostItsBoundAndPassesTheRestOn) {
  std::vector<TPieceHeader*> pieces;
  for (size_t i = 0; i < TPieceBlockPool::kBlocks + 3; ++i) pieces.push_back(Alloc(16 * 1024));
  TPieceBlockPool pool;
  const TPieceBlockPoolScope scope(&pool);
  for (TPieceHeader* p : pieces) Free(p);
  EXPECT_EQ(pool.Count(), TPieceBlockPool::kBlocks);
  EXPECT_EQ(CachedBlocks(), 3u);
}

#ifdef DBX_PIECE_CACHE_ASAN
TEST_F(PieceCache, APieceUsedAfterItWasFreedIsStillCaughtWhileAPoolKeepsItsBlock) {
  TPieceBlockPool pool;
  const TPieceBlockPoolScope scope(&pool);
  TPieceHeader* p = Alloc(DefaultPieceSize);
  uint8_t* data = TCRBlobData::PieceData(p);
  Free(p);
  ASSERT_EQ(pool.Count(), 1u);
  EXPECT_DEATH(data[100] = 1, "use-after-poison");
}
#endif

TEST_F(PieceCache, ThreadsTakingAndFreeingAtOnceNeverShareABlock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      const auto mark = static_cast<uint8_t>(t + 1);
      for (int r = 0; r < kRounds; ++r) {
        const int32_t size = 20000 + (r % 5) * 9000;
        TPieceHeader* a = Alloc(size);
        TPieceHeader* b = Alloc(size);
        std::memset(TCRBlobData::PieceData(a), mark, static_cast<size_t>(size));
        std::memset(TCRBlobData::PieceData(b), mark, static_cast<size_t>(size));
        std::this_thread::yield();
        for (TPieceHeader* p : {a, b}) {
          const uint8_t* d = TCRBlobData::PieceData(p);
          if (d[0] != mark || d[size / 2] != mark || d[size - 1] != mark) ++bad[t];
        }
        Free(a);
        Free(b);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_LE(CachedBlocks(), 8u);
}

}  // namespace
}  // namespace dbx
