/* MemDataBlob: see MemDataBlob.h. */
#include "core/MemDataBlob.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <mutex>
#include <new>
#include <ostream>
#include <utility>
#include <vector>

#include "core/MemDataAssert.h"
#include "core/TextConv.h"

#ifdef DBX_PIECE_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#endif

// A build that asks for AddressSanitizer (DBX_ADDRESS_SANITIZER, defined by
// the build) must have the header's switch on, whichever compiler it uses:
// off, the piece cache would keep its blocks unpoisoned and its
// use-after-free tests would leave the sanitizer run unseen.
#if defined(DBX_ADDRESS_SANITIZER) && !defined(DBX_PIECE_CACHE_ASAN)
#error "an AddressSanitizer build without DBX_PIECE_CACHE_ASAN (core/MemDataBlob.h)"
#endif

namespace dbx {

namespace {

// The largest value a uint32_t holds: Write, SetAsBytes, SetAsWideString and LoadFromStream reject
// values past it, and GetSizeAnsi and GetSizeUni clamp their results to it.
constexpr uint64_t kMaxBlobSize = std::numeric_limits<uint32_t>::max();

// A piece's Blob field holds its owner's tag, and 0 there marks an unlinked piece, so 0 must never
// be handed out. Relaxed ordering is enough because only the uniqueness of each increment matters.
int32_t NextOwnerTag() noexcept {
  static std::atomic<uint32_t> counter{0};
  uint32_t tag;
  do {
    // The +1 makes the first tag 1. After 2^32 calls the sum wraps to 0, and the loop draws again.
    tag = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (tag == 0);
  return static_cast<int32_t>(tag);
}

[[noreturn]] void InvalidPosition() { throw Exception(u"Invalid BLOB position"); }

// A kept block's bytes are poisoned for AddressSanitizer, so a piece used
// after it was freed is still caught.
void PoisonBlock([[maybe_unused]] void* Block, [[maybe_unused]] size_t Capacity) noexcept {
#ifdef DBX_PIECE_CACHE_ASAN
  ASAN_POISON_MEMORY_REGION(Block, Capacity);
#endif
}
void UnpoisonBlock([[maybe_unused]] void* Block, [[maybe_unused]] size_t Capacity) noexcept {
#ifdef DBX_PIECE_CACHE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(Block, Capacity);
#endif
}

// The index of the smallest of Count entries holding at least Bytes and at
// most twice that (a larger block would waste more than the piece uses), or
// Count when none suits.
template <class E>
size_t BestFit(const E* Entries, size_t Count, size_t Bytes) noexcept {
  // Count doubles as the "none suits" answer, so callers compare the result with Count.
  size_t best = Count;
  for (size_t i = 0; i < Count; ++i) {
    const size_t cap = Entries[i].Capacity;
    // Example: for Bytes 20000, a 32768-byte block qualifies because 16384 <= 20000. A 65536-byte
    // block does not, because 32768 > 20000. Among the blocks that qualify, the smallest capacity
    // wins.
    if (cap >= Bytes && cap / 2 <= Bytes && (best == Count || cap < Entries[best].Capacity)) best = i;
  }
  return best;
}

// Blocks that have been pieces, kept for the next pieces (see
// PieceCacheStats in the header). Entries hold the block and its usable
// capacity; a cached block's bytes are poisoned for AddressSanitizer, so a
// piece used after it was freed is still caught.
class TPieceBlockCache {
 public:
  // At most this many blocks are kept. Blocks whose usable size is below kMinBlock or above
  // kMaxBlock are never kept.
  static constexpr size_t kBlocks = 8;
  static constexpr size_t kMinBlock = 16 * 1024;
  static constexpr size_t kMaxBlock = 256 * 1024 + 64;  // a blob read into one piece, with the allocator's slack

  constexpr TPieceBlockCache() = default;
  // Release frees what is kept. FClosed then makes Give free any block handed in during later
  // static teardown instead of storing it in a cache that nobody will empty again.
  ~TPieceBlockCache() {
    Release();
    std::lock_guard<std::mutex> lock(FLock);
    FClosed = true;  // blocks freed by later teardown go straight back
  }

  // A cached block of at least Bytes and at most twice that, or null.
  void* Take(size_t Bytes) noexcept {
    // The entry is copied out under the lock and unpoisoned after the lock is dropped, which keeps
    // the critical section short.
    Entry found{};
    {
      std::lock_guard<std::mutex> lock(FLock);
      const size_t best = BestFit(FEntries.data(), FCount, Bytes);
      if (best == FCount) return nullptr;
      found = FEntries[best];
      // Removal moves the last entry into the hole, so entry order carries no meaning.
      FEntries[best] = FEntries[--FCount];
    }
    Unpoison(found);
    return found.Block;
  }

  // Keeps Block when its capacity suits and there is room (a larger block
  // displaces the smallest one kept); frees it otherwise.
  void Give(void* Block) noexcept {
    // The capacity comes from malloc_usable_size, so it can exceed the size originally asked for.
    // BestFit and the size limits compare against this real capacity.
    Entry e{Block, malloc_usable_size(Block)};
    if (e.Capacity < kMinBlock || e.Capacity > kMaxBlock) {
      std::free(Block);
      return;
    }
    // The block is poisoned before it is offered. Every path below that ends in free unpoisons
    // first, matching Take and Release.
    Poison(e);
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FClosed) {
        if (FCount < kBlocks) {
          FEntries[FCount++] = e;
          return;
        }
        // The cache is full. If the new block is larger than the smallest kept one, they are
        // swapped, so e now holds the evicted block and that block is freed below. Otherwise the
        // new block itself is freed.
        size_t smallest = 0;
        for (size_t i = 1; i < FCount; ++i)
          if (FEntries[i].Capacity < FEntries[smallest].Capacity) smallest = i;
        if (FEntries[smallest].Capacity < e.Capacity) std::swap(FEntries[smallest], e);
      }
    }
    // This point is reached for a block refused after teardown, for a block smaller than every
    // kept one, or for the block it displaced.
    Unpoison(e);
    std::free(e.Block);
  }

  void Release() noexcept {
    // Entries are copied out and the count is zeroed under the lock. The frees then run without
    // holding it.
    std::array<Entry, kBlocks> taken{};
    size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      taken = FEntries;
      n = FCount;
      FCount = 0;
    }
    for (size_t i = 0; i < n; ++i) {
      Unpoison(taken[i]);
      std::free(taken[i].Block);
    }
  }

  // Reports how many blocks are kept and their summed usable capacity.
  TPieceCacheStats Stats() noexcept {
    std::lock_guard<std::mutex> lock(FLock);
    TPieceCacheStats s{FCount, 0};
    for (size_t i = 0; i < FCount; ++i) s.Bytes += FEntries[i].Capacity;
    return s;
  }

 private:
  struct Entry {
    void* Block = nullptr;
    size_t Capacity = 0;
  };
  static void Poison(const Entry& e) noexcept { PoisonBlock(e.Block, e.Capacity); }
  static void Unpoison(const Entry& e) noexcept { UnpoisonBlock(e.Block, e.Capacity); }

  std::mutex FLock;
  std::array<Entry, kBlocks> FEntries{};
  size_t FCount = 0;
  bool FClosed = false;
};

// constinit forces constant initialization through the constexpr constructor, so pieces allocated
// during other static initialization already find the cache ready.
constinit TPieceBlockCache PieceBlocks;

// The pool of this thread's open TPieceBlockPoolScope, if any.
thread_local TPieceBlockPool* ThreadPiecePool = nullptr;

// A block for a piece of Bytes (header included): one of the thread's
// pool or of the cache when one fits, else a new one; null when the heap
// is exhausted.
void* AllocPieceBlock(size_t Bytes) noexcept {
  // Requests below kMinBlock always go to malloc. The thread's pool is tried for any larger size,
  // but the shared cache only up to kMaxBlock. Example: a 300 KiB request can be served by the
  // pool but not by the cache.
  if (Bytes >= TPieceBlockCache::kMinBlock) {
    if (ThreadPiecePool)
      if (void* block = ThreadPiecePool->Take(Bytes)) return block;
    if (Bytes <= TPieceBlockCache::kMaxBlock)
      if (void* block = PieceBlocks.Take(Bytes)) return block;
  }
  return std::malloc(Bytes);
}

// Ends a piece's block: kept for reuse or freed.
void FreePieceBlock(void* Block) noexcept {
  // A null block is ignored.
  if (!Block) return;
  // The thread's pool gets the first chance to keep the block. A block it declines goes to the
  // shared cache, which keeps or frees it.
  if (ThreadPiecePool && ThreadPiecePool->Keep(Block)) return;
  PieceBlocks.Give(Block);
}

// A read position in a chain of pieces: the piece and the offset in it.
// Positions inside empty pieces are never taken: the cursor moves on to
// the next piece that has bytes. With FreeBehind, a piece is freed as soon
// as the cursor has left it (the chain must be detached from its store).
template <bool FreeBehind>
class TPieceCursor {
 public:
  // Skipping leading empty pieces sets up the invariant that FPiece is either null or sits on a
  // byte below its Used. AtEnd relies on this invariant.
  explicit TPieceCursor(TPieceHeader* First) : FPiece(First) { SkipEmpty(); }
  // With FreeBehind, the pieces not yet passed, the current one included, are freed here. The
  // whole detached chain is therefore released even when reading stops early.
  ~TPieceCursor() {
    if constexpr (FreeBehind) {
      while (FPiece) {
        TPieceHeader* next = FPiece->Next;
        FreePieceBlock(FPiece);
        FPiece = next;
      }
    }
  }
  // Copying is only allowed for the non-freeing cursor: two freeing cursors over one chain would
  // each free the same pieces.
  TPieceCursor(const TPieceCursor&) requires(!FreeBehind) = default;
  TPieceCursor& operator=(const TPieceCursor&) requires(!FreeBehind) = default;

  bool AtEnd() const noexcept { return FPiece == nullptr; }

  // When the byte taken was the last of its piece, the cursor moves to the next piece that has
  // bytes, freeing the piece it left when FreeBehind is set.
  bool NextByte(uint8_t& b) {
    if (!FPiece) return false;
    b = TCRBlobData::PieceData(FPiece)[FOffset++];
    if (FOffset >= FPiece->Used) {
      TPieceHeader* done = FPiece;
      FPiece = FPiece->Next;
      FOffset = 0;
      if constexpr (FreeBehind) FreePieceBlock(done);
      SkipEmpty();
    }
    return true;
  }

  // The next byte without taking it.
  bool PeekByte(uint8_t& b) const noexcept {
    if (!FPiece) return false;
    b = TCRBlobData::PieceData(FPiece)[FOffset];
    return true;
  }

  // A whole unit (1 or 2 bytes, little-endian), possibly spread over two
  // pieces; false (nothing taken) when fewer bytes than a unit remain.
  template <class Unit>
  bool NextUnit(Unit& u) {
    if constexpr (sizeof(Unit) == 1) {
      return NextByte(u);
    } else {
      if (!FPiece) return false;
      // Fast path, with both bytes in the current piece. The offset moves by one and NextByte
      // takes the second byte, so leaving a piece that the unit ends is handled in one place.
      if (FOffset + 2 <= FPiece->Used) {
        std::memcpy(&u, TCRBlobData::PieceData(FPiece) + FOffset, 2);
        FOffset += 1;
        uint8_t skip;
        NextByte(skip);
        return true;
      }
      // The unit is split across pieces. Checking first that two bytes exist means a lone trailing
      // byte is left unread, for the caller to take on its own.
      if (!HasTwoBytes()) return false;
      uint8_t lo = 0, hi = 0;
      NextByte(lo);
      NextByte(hi);
      u = static_cast<Unit>(lo | (hi << 8));
      return true;
    }
  }

  template <class Unit>
  bool PeekUnit(Unit& u) const {
    if constexpr (sizeof(Unit) == 1) {
      return PeekByte(u);
    } else {
      if (!FPiece) return false;
      if (FOffset + 2 <= FPiece->Used) {
        std::memcpy(&u, TCRBlobData::PieceData(FPiece) + FOffset, 2);
        return true;
      }
      // The peek looks ahead to the first following piece that has bytes to get the high byte,
      // without moving the cursor.
      if (!HasTwoBytes()) return false;
      const uint8_t lo = TCRBlobData::PieceData(FPiece)[FOffset];
      TPieceHeader* next = FPiece->Next;
      while (next->Used == 0) next = next->Next;
      u = static_cast<Unit>(lo | (TCRBlobData::PieceData(next)[0] << 8));
      return true;
    }
  }

 private:
  // Empty pieces are passed over, and freed with FreeBehind. Positions therefore never rest in
  // them.
  void SkipEmpty() {
    while (FPiece && FPiece->Used == 0) {
      TPieceHeader* done = FPiece;
      FPiece = FPiece->Next;
      if constexpr (FreeBehind) FreePieceBlock(done);
    }
  }
  // At least two bytes remain (the cursor sits on the last byte of its
  // piece otherwise it would have taken the fast path).
  bool HasTwoBytes() const noexcept {
    // More than one byte is left in this piece. Otherwise any later piece with Used > 0 supplies
    // the second byte.
    if (FOffset + 1 < FPiece->Used) return true;
    for (TPieceHeader* p = FPiece->Next; p; p = p->Next) {
      if (p->Used > 0) return true;
    }
    return false;
  }

  // Null once every byte has been taken.
  TPieceHeader* FPiece;
  // The offset into the current piece's data, kept as int32_t to compare directly with Used.
  int32_t FOffset = 0;
};

using TReadCursor = TPieceCursor<false>;

// One character of UTF-8 text, grouped as FromUtf8 groups it: Bytes are
// the bytes it takes, the result the UTF-16 units it becomes.
int NextUtf8Char(TReadCursor& c, uint32_t& Bytes) {
  // A byte below 0x80 is a whole character that becomes one UTF-16 unit, so DecodeUtf8 is not
  // needed.
  uint8_t b = 0;
  Bytes = 1;
  if (c.PeekByte(b) && b < 0x80) {
    c.NextByte(b);
    return 1;
  }
  char seq[6];  // the longest character: a surrogate pair written as two sequences
  size_t n = 0;
  // A copy of the cursor gathers up to six bytes ahead while c stays put. Only the bytes
  // DecodeUtf8 reports as taken are then consumed from c.
  TReadCursor look = c;
  while (n < sizeof seq && look.NextByte(b)) seq[n++] = static_cast<char>(b);
  size_t taken;
  const char32_t cp = DecodeUtf8(std::string_view(seq, n), taken);
  for (size_t i = 0; i < taken; ++i) c.NextByte(b);
  Bytes = static_cast<uint32_t>(taken);
  // A code point at or above 0x10000 needs a surrogate pair in UTF-16, so it counts as two units.
  // Anything lower counts as one.
  return cp >= 0x10000 ? 2 : 1;
}

// One character of UTF-16 text (a unit, a surrogate pair, or a trailing
// odd byte read as a unit): Bytes are the UTF-16 bytes it takes, the
// result its UTF-8 length as ToUtf8 writes it.
int NextUtf16Char(TReadCursor& c, uint32_t& Bytes) {
  // NextUnit fails only when a single byte remains. That byte is read as a unit with a zero high
  // byte and counted as Bytes 1.
  char16_t u;
  if (!c.NextUnit(u)) {
    uint8_t lo = 0;
    c.NextByte(lo);
    Bytes = 1;
    u = lo;
  } else {
    Bytes = 2;
  }
  // The UTF-8 lengths are: one byte below 0x80, two below 0x800, four for a high surrogate
  // followed by a low one (then Bytes is 4), and three for anything else, an unpaired surrogate
  // included. Example: unit 0x00E9 gives 2.
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (TextConv::IsHighSurrogate(u)) {
    char16_t low;
    if (c.PeekUnit(low) && TextConv::IsLowSurrogate(low)) {
      c.NextUnit(low);
      Bytes = 4;
      return 4;
    }
  }
  return 3;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPieceBlockPool

TPieceBlockPool::~TPieceBlockPool() {
  // Each block kept by the pool moves to the shared cache. It is unpoisoned first because Give
  // measures it, poisons it again, and may free it.
  for (size_t i = 0; i < FCount; ++i) {
    UnpoisonBlock(FEntries[i].Block, FEntries[i].Capacity);
    PieceBlocks.Give(FEntries[i].Block);
  }
}

// This uses the same best-fit rule as the shared cache but takes no lock.
void* TPieceBlockPool::Take(size_t Bytes) noexcept {
  const size_t best = BestFit(FEntries.get(), FCount, Bytes);
  if (best == FCount) return nullptr;
  const Entry found = FEntries[best];
  FEntries[best] = FEntries[--FCount];
  UnpoisonBlock(found.Block, found.Capacity);
  return found.Block;
}

bool TPieceBlockPool::Keep(void* Block) noexcept {
  const size_t capacity = malloc_usable_size(Block);
  // The pool keeps blocks of at least kMinBlock with no upper limit, up to kBlocks of them. Its
  // entry array is allocated on the first keep, and if that allocation fails the block is simply
  // declined.
  if (capacity < TPieceBlockCache::kMinBlock || FCount == kBlocks) return false;
  if (!FEntries) {
    FEntries.reset(new (std::nothrow) Entry[kBlocks]);
    if (!FEntries) return false;
  }
  PoisonBlock(Block, capacity);
  FEntries[FCount++] = {Block, capacity};
  return true;
}

// The scope installs Pool as this thread's pool and remembers the previous one, which its
// destructor puts back, so scopes nest in last-in, first-out order.
TPieceBlockPoolScope::TPieceBlockPoolScope(TPieceBlockPool* Pool) noexcept
    : FPrevious(std::exchange(ThreadPiecePool, Pool)) {}

TPieceBlockPoolScope::~TPieceBlockPoolScope() { ThreadPiecePool = FPrevious; }

// ---------------------------------------------------------------------------
// TCRBlobData: pieces

TCRBlobData::TCRBlobData() : FOwnerTag(NextOwnerTag()) {}

// Frees every piece of the chain.
TCRBlobData::~TCRBlobData() { TCRBlobData::Clear(); }

// The header and Size bytes of data live in one block. A fresh piece is unlinked (Blob 0) and
// empty.
void TCRBlobData::AllocPiece(TPieceHeader*& Piece, int32_t Size) {
  MEMDATA_ASSERT(Size > 0, u"AllocPiece: Size <= 0");
  void* block = AllocPieceBlock(sizeof(TPieceHeader) + static_cast<size_t>(Size));
  // AllocPieceBlock reports exhaustion with null, and that null is turned into bad_alloc here.
  if (!block) throw std::bad_alloc();
  Piece = static_cast<TPieceHeader*>(block);
  Piece->Blob = 0;
  Piece->Size = Size;
  Piece->Used = 0;
  Piece->Prev = nullptr;
  Piece->Next = nullptr;
  Piece->Test = 0;
}

// Only an unlinked piece may be replaced, since no neighbours point to it.
void TCRBlobData::FitPiece(TPieceHeader*& Piece) {
  MEMDATA_ASSERT(Piece->Blob == 0, u"FitPiece: the piece is linked");
  // The piece is kept when at least half of it, rounded up, is used. Example: with Size 100, Used
  // 50 stays as it is, while Used 49 is copied into a 49-byte piece. An empty piece is freed and
  // Piece becomes null.
  if (Piece->Used >= Piece->Size - Piece->Size / 2) return;
  TPieceHeader* fitted = nullptr;
  if (Piece->Used > 0) {
    AllocPiece(fitted, Piece->Used);
    std::memcpy(PieceData(fitted), PieceData(Piece), static_cast<size_t>(Piece->Used));
    fitted->Used = Piece->Used;
  }
  FreePieceBlock(Piece);
  Piece = fitted;
}

TPieceCacheStats TCRBlobData::PieceCacheStats() noexcept { return PieceBlocks.Stats(); }

// Frees the blocks held by the shared cache. Thread pools are not touched.
void TCRBlobData::ReleasePieceCache() noexcept { PieceBlocks.Release(); }

// Size 0 frees the piece, unlinking it when linked, and nulls the pointer. Used is cut to a
// smaller Size.
void TCRBlobData::ReallocPiece(TPieceHeader*& Piece, int32_t Size) {
  if (Size == 0) {
    FreePiece(Piece);
    Piece = nullptr;
    return;
  }
  if (Size == Piece->Size) return;
  // A linked piece may only be resized by the blob that owns it.
  MEMDATA_ASSERT(Size > 0 && (Piece->Blob == 0 || Piece->Blob == FOwnerTag), u"ReallocPiece failed");
  void* block = std::realloc(Piece, sizeof(TPieceHeader) + static_cast<size_t>(Size));
  if (!block) throw std::bad_alloc();
  Piece = static_cast<TPieceHeader*>(block);
  Piece->Size = Size;
  if (Piece->Used > Size) Piece->Used = Size;
  // realloc may move the block, so the neighbours of a linked piece, or this blob's first and last
  // pointers, are pointed at the new address.
  if (Piece->Blob != 0) {
    if (Piece->Prev) {
      Piece->Prev->Next = Piece;
    } else {
      FFirstPiece = Piece;
    }
    if (Piece->Next) {
      Piece->Next->Prev = Piece;
    } else {
      FLastPiece = Piece;
    }
  }
}

// A linked piece is unlinked before its block is released, so the chain never holds a freed piece.
void TCRBlobData::FreePiece(TPieceHeader* Piece) {
  if (Piece->Blob != 0) DeletePiece(Piece);
  FreePieceBlock(Piece);
}

// The piece is tagged with this blob's owner tag and linked at the tail, which makes it the last
// piece.
void TCRBlobData::AppendPiece(TPieceHeader* Piece) {
  Piece->Blob = FOwnerTag;
  Piece->Next = nullptr;
  Piece->Prev = FLastPiece;
  if (FLastPiece) {
    FLastPiece->Next = Piece;
  } else {
    FFirstPiece = Piece;
  }
  FLastPiece = Piece;
}

// The piece's own Prev and Next are left as they were. Blob 0 marks it unlinked, which lets
// FitPiece accept it and FreePiece skip the unlink.
void TCRBlobData::DeletePiece(TPieceHeader* Piece) {
  MEMDATA_ASSERT(Piece->Blob == FOwnerTag, u"DeletePiece: the piece belongs to another BLOB");
  if (Piece == FLastPiece) FLastPiece = Piece->Prev;
  if (Piece == FFirstPiece) {
    FFirstPiece = Piece->Next;
    if (FFirstPiece) FFirstPiece->Prev = nullptr;
  } else {
    if (Piece->Prev) Piece->Prev->Next = Piece->Next;
    if (Piece->Next) Piece->Next->Prev = Piece->Prev;
  }
  Piece->Blob = 0;
}

// A piece is trimmed to its used bytes. An empty piece gets size 0, which frees and unlinks it.
void TCRBlobData::CompressPiece(TPieceHeader*& Piece) {
  if (Piece->Used < Piece->Size) ReallocPiece(Piece, Piece->Used);
}

// The piece size sets the size of new pieces in Write, the output pieces of line-end conversion,
// and the buffer size of the stream methods.
void TCRBlobData::SetPieceSize(int32_t Value) {
  MEMDATA_ASSERT(Value > 0, u"PieceSize <= 0");
  FPieceSize = Value;
}

// ---------------------------------------------------------------------------
// TCRBlobData: value

uint32_t TCRBlobData::GetSize() const {
  // The sum is kept in 64 bits and cut to 32 bits for the result.
  uint64_t size = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) size += static_cast<uint32_t>(p->Used);
  return static_cast<uint32_t>(size);
}

// A chain can keep pieces with Used 0, for example after Truncate, so emptiness is judged by bytes
// rather than by whether the chain exists.
bool TCRBlobData::IsEmpty() const {
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) {
    if (p->Used > 0) return false;
  }
  return true;
}

// Growing appends zero-filled pieces of at most INT32_MAX bytes each. Example: growing by 3 GiB
// appends a piece of 2^31-1 bytes and one holding the rest.
void TCRBlobData::SetSize(uint32_t Value) {
  const uint32_t size = GetSize();
  if (Value < size) {
    Truncate(Value);
    return;
  }
  uint64_t grow = Value - size;
  while (grow > 0) {
    const auto n = static_cast<int32_t>(std::min<uint64_t>(grow, std::numeric_limits<int32_t>::max()));
    TPieceHeader* piece;
    AllocPiece(piece, n);
    std::memset(PieceData(piece), 0, static_cast<size_t>(n));
    piece->Used = n;
    AppendPiece(piece);
    grow -= static_cast<uint64_t>(n);
  }
}

void TCRBlobData::Clear() {
  // Unlike Truncate(0), Clear also marks the value null.
  Truncate(0);
  FIsNull = true;
}

void TCRBlobData::Truncate(uint32_t NewSize) {
  // NewSize 0 frees every piece. Otherwise pieces stay allocated: the piece where NewSize falls is
  // cut, and every later piece gets Used 0. Example: Used 10,10,10 with NewSize 15 becomes 10,5,0.
  if (NewSize == 0) {
    while (FFirstPiece) {
      TPieceHeader* next = FFirstPiece->Next;
      FreePieceBlock(FFirstPiece);
      FFirstPiece = next;
    }
    FLastPiece = nullptr;
    return;
  }
  uint64_t total = 0;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) {
    if (total + static_cast<uint64_t>(p->Used) > NewSize) p->Used = static_cast<int32_t>(NewSize - total);
    total += static_cast<uint64_t>(p->Used);
  }
}

// A Position past the end yields 0, and a Position equal to the size copies nothing.
uint32_t TCRBlobData::Read(uint32_t Position, uint32_t Count, void* Dest) {
  const uint32_t size = GetSize();
  if (!FFirstPiece || Position > size) return 0;
  // Count 0, or a Count reaching past the end, means "up to the end". Example: with size 25,
  // Position 20 and Count 100, Count becomes 5.
  if (Count == 0 || static_cast<uint64_t>(Position) + Count > size) Count = size - Position;
  const uint64_t end = static_cast<uint64_t>(Position) + Count;
  auto* out = static_cast<uint8_t*>(Dest);
  uint64_t pos = 0;
  uint32_t copied = 0;
  // Pieces are walked by their Used bytes. Pieces ending at or before Position are skipped, and
  // the offset is nonzero only in the first piece copied from.
  for (TPieceHeader* p = FFirstPiece; p && pos < end; p = p->Next) {
    const uint64_t pieceEnd = pos + static_cast<uint64_t>(p->Used);
    if (pieceEnd > Position) {
      const uint64_t offset = Position > pos ? Position - pos : 0;
      const uint64_t len = (pieceEnd > end ? end : pieceEnd) - (pos + offset);
      std::memcpy(out + copied, PieceData(p) + offset, static_cast<size_t>(len));
      copied += static_cast<uint32_t>(len);
    }
    pos = pieceEnd;
  }
  return copied;
}

// A Position past the end is clamped to the end, so a write never leaves a gap. An oversize result
// is rejected before anything changes.
void TCRBlobData::Write(uint32_t Position, uint32_t Count, const void* Source) {
  const uint32_t size = GetSize();
  if (Position > size) Position = size;
  const uint64_t end = static_cast<uint64_t>(Position) + Count;
  if (end > kMaxBlobSize) throw Exception(u"BLOB size exceeds 4 GB");
  FIsNull = false;
  const auto* in = static_cast<const uint8_t*>(Source);
  uint64_t pos = 0;
  uint64_t consumed = 0;
  TPieceHeader* p = FFirstPiece;
  while (pos < end) {
    if (!p) {
      // When the chain runs out, a piece of min(Count, FPieceSize) bytes is appended, and more
      // follow while bytes remain.
      AllocPiece(p, static_cast<int32_t>(std::min<uint64_t>(Count, static_cast<uint64_t>(FPieceSize))));
      AppendPiece(p);
    }
    // A piece that has a successor can only be overwritten within its Used bytes. The last piece
    // can also grow into its spare Size. Example: with a last piece of Size 100 and Used 40,
    // writing 30 bytes at 40 fills bytes 40..69 and sets Used to 70.
    const uint64_t room = static_cast<uint64_t>(p->Next ? p->Used : p->Size);
    if (Position < pos + room) {
      const uint64_t offset = Position > pos ? Position - pos : 0;
      MEMDATA_ASSERT(offset <= static_cast<uint64_t>(p->Used), u"Write: offset beyond the piece");
      const uint64_t len = std::min(end - (pos + offset), room - offset);
      std::memcpy(PieceData(p) + offset, in + consumed, static_cast<size_t>(len));
      consumed += len;
      // Used only grows here, so overwriting inside a piece never shortens it.
      if (static_cast<int64_t>(offset + len) > p->Used) p->Used = static_cast<int32_t>(offset + len);
    }
    pos += static_cast<uint64_t>(p->Used);
    p = p->Next;
  }
}

// The successor is saved first because CompressPiece can move or free p.
void TCRBlobData::Compress() {
  TPieceHeader* p = FFirstPiece;
  while (p) {
    TPieceHeader* next = p->Next;
    CompressPiece(p);
    p = next;
  }
}

// A negative MinPieceSize keeps every non-empty piece as it is, frees the empty ones, and returns
// below.
void TCRBlobData::Defrag(int32_t MinPieceSize) {
  if (!FFirstPiece) return;
  int64_t left = GetSize();
  int64_t minSize = MinPieceSize;
  // MinPieceSize 0, or a value larger than the blob, asks for a single piece holding everything,
  // capped at INT32_MAX bytes.
  if (MinPieceSize == 0 || (MinPieceSize > 0 && MinPieceSize > left)) {
    minSize = std::min<int64_t>(left, std::numeric_limits<int32_t>::max());
  }
  // Keep the leading pieces that are large enough (or hold all the rest).
  TPieceHeader* d = FFirstPiece;
  // Leading pieces of at least minSize, or holding all that is left, stay. Empty ones are freed.
  // The first short piece becomes the destination d.
  while (d) {
    TPieceHeader* next = d->Next;
    if (d->Used == 0) {
      FreePiece(d);
    } else if (d->Used >= minSize || d->Used == left) {
      left -= d->Used;
    } else {
      break;
    }
    d = next;
  }
  if (!d) return;
  // ReallocPiece relinks d if realloc moves it. Because d->Used is below minSize, resizing to
  // minSize keeps its bytes.
  ReallocPiece(d, static_cast<int32_t>(minSize));
  int32_t woff = d->Used;
  TPieceHeader* s = d->Next;
  while (s && s->Used == 0) s = s->Next;
  int32_t roff = 0;
  // Bytes from later pieces fill d's free tail, skipping empty sources. When d fills up, the next
  // piece in the chain becomes the destination and is grown to minSize if smaller.
  while (s) {
    const int32_t n = std::min(d->Size - woff, s->Used - roff);
    // memmove is used because the destination can be the very piece still being read once d has
    // advanced onto it.
    std::memmove(PieceData(d) + woff, PieceData(s) + roff, static_cast<size_t>(n));
    woff += n;
    roff += n;
    if (roff == s->Used) {
      do s = s->Next;
      while (s && s->Used == 0);
      roff = 0;
      if (!s) break;
    }
    // If the new destination is also the current source, s must follow it to the address
    // ReallocPiece returns.
    if (woff == d->Size) {
      d->Used = d->Size;
      TPieceHeader* nd = d->Next;
      MEMDATA_ASSERT(nd != nullptr, u"Defrag: no destination piece");
      const bool sourceToo = nd == s;
      if (nd->Size < minSize) {
        ReallocPiece(nd, static_cast<int32_t>(minSize));
        if (sourceToo) s = nd;
      }
      d = nd;
      woff = 0;
    }
  }
  // Every piece after the last destination has been drained into earlier ones, so they are freed.
  d->Used = woff;
  while (d->Next) FreePiece(d->Next);
}

// Dest's old contents are freed, then Dest takes this blob's existing chain, retagged with Dest's
// owner tag. This blob keeps a fresh contiguous copy of the same bytes. The null flag is copied
// too.
void TCRBlobData::CopyTo(TCRBlobData* Dest) {
  Dest->Truncate(0);
  Dest->FIsNull = FIsNull;
  if (!FFirstPiece) return;
  const uint32_t size = GetSize();
  TPieceHeader* copy = nullptr;
  if (size > 0) {
    AllocPiece(copy, static_cast<int32_t>(std::min<uint64_t>(size, std::numeric_limits<int32_t>::max())));
    copy->Used = static_cast<int32_t>(Read(0, static_cast<uint32_t>(copy->Size), PieceData(copy)));
  }
  Dest->FFirstPiece = FFirstPiece;
  Dest->FLastPiece = FLastPiece;
  for (TPieceHeader* p = FFirstPiece; p; p = p->Next) p->Blob = Dest->FOwnerTag;
  FFirstPiece = nullptr;
  FLastPiece = nullptr;
  if (copy) AppendPiece(copy);
  // Above INT32_MAX the first copy piece holds INT32_MAX bytes, and the rest is read back from
  // Dest, which now holds the original chain.
  if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    // Above 2 GiB the copy takes a second piece.
    const uint32_t done = static_cast<uint32_t>(copy->Used);
    TPieceHeader* rest;
    AllocPiece(rest, static_cast<int32_t>(size - done));
    rest->Used = static_cast<int32_t>(Dest->Read(done, size - done, PieceData(rest)));
    AppendPiece(rest);
  }
}

// ---------------------------------------------------------------------------
// TCRBlobData: line ends

template <class Unit>
void TCRBlobData::ConvertLineEnds(bool Add, bool FinalCRToCRLF) {
  // An empty chain is left as it is.
  if (!FFirstPiece) return;
  constexpr int32_t U = sizeof(Unit);
  constexpr Unit CR = 13, LF = 10;
  uint64_t left = GetSize();
  // The old chain is detached and read through a freeing cursor while the new one is appended.
  // Source pieces are released as soon as they are read, so the old and new chains do not both
  // stay whole.
  TPieceCursor<true> src(FFirstPiece);  // frees each source piece once read
  FFirstPiece = nullptr;                // the new chain builds up here
  FLastPiece = nullptr;
  TPieceHeader* dest = nullptr;
  // Adding can at most double the remaining input, so the new piece is twice what is left when
  // that is under FPieceSize, else FPieceSize. Removing needs at most what is left. Example: with
  // FPieceSize 4096 and Add, 1000 bytes left gives a 2000-byte piece, and 3000 left gives 4096.
  // The size is never below need.
  auto ensureRoom = [&](int32_t need) {
    if (dest && dest->Size - dest->Used >= need) return;
    uint64_t size;
    if (Add) {
      size = left < static_cast<uint64_t>(FPieceSize / 2) ? 2 * left : static_cast<uint64_t>(FPieceSize);
    } else {
      size = std::min<uint64_t>(left, static_cast<uint64_t>(FPieceSize));
    }
    AllocPiece(dest, static_cast<int32_t>(std::max<uint64_t>(size, static_cast<uint64_t>(need))));
    AppendPiece(dest);
  };
  auto put = [&](Unit u) {
    std::memcpy(PieceData(dest) + dest->Used, &u, U);
    dest->Used += U;
  };
  Unit u;
  while (true) {
    // Room for CR and LF is reserved before every step when adding. This also ensures dest exists
    // after the loop, even for a value of only empty pieces.
    ensureRoom(Add ? 2 * U : U);
    if (!src.template NextUnit<Unit>(u)) break;
    left -= U;
    Unit next;
    const bool hasNext = src.template PeekUnit<Unit>(next);
    // A CR LF pair stays CR LF when adding and becomes LF when removing. When adding, a lone LF
    // becomes CR LF, and a lone CR does too only if FinalCRToCRLF is set and the CR is the last
    // unit. Example: adding to "a\nb" gives "a\r\nb".
    if (u == CR && hasNext && next == LF) {
      src.template NextUnit<Unit>(next);
      left -= U;
      if (Add) put(CR);
      put(LF);
    } else if (Add && (u == LF || (u == CR && FinalCRToCRLF && src.AtEnd()))) {
      put(CR);
      put(LF);
    } else {
      put(u);
    }
  }
  uint8_t odd;
  // One byte can remain after whole units only for UTF-16 text of odd length.
  if (src.NextByte(odd)) {  // a UTF-16 value of odd length keeps its last byte
    left = 1;
    ensureRoom(1);
    PieceData(dest)[dest->Used++] = odd;
  }
  // An output piece that received nothing, as with a value of only empty pieces, is freed.
  if (dest->Used == 0) FreePiece(dest);
}

// Only the 8-bit form also turns a final lone CR into CR LF.
void TCRBlobData::AddCRString() { ConvertLineEnds<uint8_t>(true, true); }
void TCRBlobData::AddCRUnicode() { ConvertLineEnds<char16_t>(true, false); }
void TCRBlobData::RemoveCRString() { ConvertLineEnds<uint8_t>(false, false); }
void TCRBlobData::RemoveCRUnicode() { ConvertLineEnds<char16_t>(false, false); }

// ---------------------------------------------------------------------------
// TCRBlobData: the two text forms

uint32_t TCRBlobData::GetSizeAnsi() const {
  // The length of the UTF-16 value once written as UTF-8, summed character by character. Example:
  // units 'A' and 0x00E9 give 1+2 = 3.
  uint64_t ansi = 0;
  uint32_t bytes;
  for (TReadCursor c(FFirstPiece); !c.AtEnd();) ansi += static_cast<uint64_t>(NextUtf16Char(c, bytes));
  return static_cast<uint32_t>(std::min(ansi, kMaxBlobSize));
}

uint32_t TCRBlobData::GetSizeUni() const {
  uint64_t uni = 0;
  uint32_t bytes;
  // The byte length of the UTF-8 value once written as UTF-16: each character becomes one or two
  // units of 2 bytes. Example: the 3 UTF-8 bytes of "A" and U+00E9 give 4.
  for (TReadCursor c(FFirstPiece); !c.AtEnd();) uni += 2 * static_cast<uint64_t>(NextUtf8Char(c, bytes));
  return static_cast<uint32_t>(std::min(uni, kMaxBlobSize));
}

// A byte offset in the UTF-8 form is mapped to the matching byte offset in the stored UTF-16. It
// must fall on a character boundary within the value, or InvalidPosition throws. Example: with
// stored 'A', 0x00E9, 'B', position 3 maps to 4.
uint32_t TCRBlobData::TranslatePositionToAnsi(uint32_t Position) const {
  if (Position == 0) return 0;
  uint64_t ansi = 0;
  uint64_t uni = 0;
  uint32_t bytes;
  for (TReadCursor c(FFirstPiece); !c.AtEnd();) {
    ansi += static_cast<uint64_t>(NextUtf16Char(c, bytes));
    uni += bytes;
    if (ansi == Position) return static_cast<uint32_t>(uni);
    if (ansi > Position) InvalidPosition();
  }
  InvalidPosition();
}

// A byte offset in the UTF-16 form is mapped to the stored UTF-8 offset, again only on a
// whole-character boundary. Example: with stored UTF-8 "A" followed by U+00E9, position 2 maps to
// 1 and 4 maps to 3, while 3 throws.
uint32_t TCRBlobData::TranslatePositionToUni(uint32_t Position) const {
  if (Position == 0) return 0;
  uint64_t ansi = 0;
  uint64_t uni = 0;
  uint32_t bytes;
  for (TReadCursor c(FFirstPiece); !c.AtEnd();) {
    uni += 2 * static_cast<uint64_t>(NextUtf8Char(c, bytes));
    ansi += bytes;
    if (uni == Position) return static_cast<uint32_t>(ansi);
    if (uni > Position) InvalidPosition();
  }
  InvalidPosition();
}

// ---------------------------------------------------------------------------
// TBlob

TBlob::TBlob(bool IsUnicode) : FData(new TCRBlobData()), FIsUnicode(IsUnicode), Test(0xDD) {}

// Test is cleared first so any later use of this object fails CheckTest. While the rollback view
// is on, FData is an extra reference to the rollback data. That reference is released and the
// parked data restored, so each reference is released once.
TBlob::~TBlob() {
  Test = 0;
  if (FStoredData) {
    FData->Release();
    FData = FStoredData;
  }
  FData->Release();
  TSharedObject::Release(FRollback);
}

// The constructor sets Test to 0xDD and the destructor sets it to 0.
void TBlob::CheckTest() const {
  if (Test != 0xDD) throw Exception(u"Invalid BLOB");
}

TBlob* TBlob::CreateClone() { return new TBlob(FIsUnicode); }

TCRBlobData* TBlob::CreateBlobData() { return new TCRBlobData(); }

// CopyTo hands the current pieces to the new object and leaves FData a copy; both end up with the
// same bytes. A failing copy releases the new object and leaves FRollback as it was.
void TBlob::SaveToRollback() {
  if (!FNeedRollback) throw Exception(u"Blob must be in cached mode");
  TCRBlobData* rollback = CreateBlobData();
  try {
    FData->CopyTo(rollback);
  } catch (...) {
    rollback->Release();
    throw;
  }
  TSharedObject::Release(FRollback);
  FRollback = rollback;
}

// Only the first change after Commit or Cancel saves the state, so Cancel returns to the value
// before that first change.
void TBlob::SaveRollbackIfNeeded() {
  if (FNeedRollback && !FRollback) SaveToRollback();
}

uint32_t TBlob::GetSize() { return FData->GetSize(); }

void TBlob::SetSize(uint32_t Value) { FData->SetSize(Value); }

// Only an empty blob may switch between 8-bit and UTF-16, since stored bytes would change meaning.
void TBlob::SetIsUnicode(bool Value) {
  if (Value != FIsUnicode && GetSize() != 0) throw Exception(u"Cannot change IsUnicode if Size > 0");
  FIsUnicode = Value;
}

// The UTF-8 length is asked only of UTF-16 blobs, and GetSizeUni only of 8-bit ones.
uint32_t TBlob::GetSizeAnsi() {
  MEMDATA_ASSERT(FIsUnicode, u"GetSizeAnsi of an 8-bit BLOB");
  return FData->GetSizeAnsi();
}

uint32_t TBlob::GetSizeUni() {
  MEMDATA_ASSERT(!FIsUnicode, u"GetSizeUni of a UTF-16 BLOB");
  return FData->GetSizeUni();
}

uint32_t TBlob::Read(uint32_t Position, uint32_t Count, void* Dest) {
  CheckTest();
  CheckValue();
  return FData->Read(Position, Count, Dest);
}

void TBlob::Write(uint32_t Position, uint32_t Count, const void* Source) {
  CheckTest();
  SaveRollbackIfNeeded();
  FData->Write(Position, Count, Source);
}

// A null blob saves no rollback state; only leftover pieces are dropped.
void TBlob::Clear() {
  if (IsNull()) {
    if (FData->FirstPiece()) FData->Clear();
    return;
  }
  SaveRollbackIfNeeded();
  FData->Clear();
}

void TBlob::Truncate(uint32_t NewSize) {
  SaveRollbackIfNeeded();
  FData->Truncate(NewSize);
}

void TBlob::Defrag(uint32_t MinPieceSize) { FData->Defrag(static_cast<int32_t>(MinPieceSize)); }

// Commit discards the saved state, so the next change saves a new one.
void TBlob::Commit() {
  TSharedObject::Release(FRollback);
  FRollback = nullptr;
}

// Without a saved state, Cancel does nothing. Otherwise the current data is released and the saved
// data becomes current.
void TBlob::Cancel() {
  if (!FRollback) return;
  FData->Release();
  FData = FRollback;
  FRollback = nullptr;
}

// Turning the view on needs a saved state and the view not already on: the current data is parked
// in FStoredData and FData refers to the rollback data through its own reference. Turning it off
// drops that reference and restores the parked data.
void TBlob::SetUseRollback(bool Value) {
  if (Value && !FStoredData && FRollback) {
    FStoredData = FData;
    FData = FRollback;
    FData->AddRef();
  } else if (!Value && FStoredData) {
    FData->Release();
    FData = FStoredData;
    FStoredData = nullptr;
  }
}

bool TBlob::IsEmpty() {
  CheckValue();
  return FData->IsEmpty();
}

bool TBlob::IsNull() {
  CheckValue();
  return FData->IsNull();
}

void TBlob::AddCR() {
  CheckTest();
  CheckValue();
  SaveRollbackIfNeeded();
  if (FIsUnicode) {
    FData->AddCRUnicode();
  } else {
    FData->AddCRString();
  }
}

void TBlob::RemoveCR() {
  CheckTest();
  CheckValue();
  SaveRollbackIfNeeded();
  if (FIsUnicode) {
    FData->RemoveCRUnicode();
  } else {
    FData->RemoveCRString();
  }
}

// If the source is this object or shares its data, only the text kind is copied.
void TBlob::Assign(TBlob* Source) {
  if (Source == this || Source->GetData() == FData) {
    FIsUnicode = Source->FIsUnicode;
    return;
  }
  // Clear comes before SetIsUnicode because SetIsUnicode throws on a non-empty blob. The copy then
  // runs through Read and Write in 64 KiB chunks, so rollback saving applies, and a zero Read ends
  // the loop.
  Clear();
  SetIsUnicode(Source->IsUnicode());
  std::vector<uint8_t> buffer(65536);
  uint32_t pos = 0;
  while (uint32_t n = Source->Read(pos, static_cast<uint32_t>(buffer.size()), buffer.data())) {
    Write(pos, n, buffer.data());
    pos += n;
  }
}

// The clone is a new blob of the same kind. FromRollback shares the data seen with the view on,
// which is the current data when no state is saved, and restores the previous view setting even
// when an exception is thrown. CloneData shares the current data. With neither, the clone stays
// empty.
TBlob* TBlob::Clone(bool FromRollback, bool CloneData) {
  TSharedRef<TBlob> clone = TSharedRef<TBlob>::Adopt(CreateClone());
  if (FromRollback) {
    const bool wasOn = UseRollback();
    SetUseRollback(true);
    try {
      clone->SetData(GetData());
    } catch (...) {
      SetUseRollback(wasOn);
      throw;
    }
    SetUseRollback(wasOn);
  } else if (CloneData) {
    clone->SetData(GetData());
  }
  return clone.release();
}

// The new reference is taken before the old one is dropped. Data is shared by reference count; no
// bytes are copied.
void TBlob::SetData(TCRBlobData* Value) {
  if (Value == FData) return;
  MEMDATA_ASSERT(!UseRollback() && Value, u"SetData failed");
  Value->AddRef();
  FData->Release();
  FData = Value;
}

// ---------------------------------------------------------------------------
// TBlob: whole-value access

TBytes TBlob::AsBytes() {
  // Read can copy fewer bytes than asked, so the vector is cut to the count actually copied.
  TBytes bytes(GetSize());
  if (!bytes.empty()) bytes.resize(Read(0, static_cast<uint32_t>(bytes.size()), bytes.data()));
  return bytes;
}

// Clear comes first so the new value replaces the old one rather than overwriting its start.
void TBlob::SetAsBytes(TConstBytes Value) {
  if (Value.size() > kMaxBlobSize) throw Exception(u"BLOB size exceeds 4 GB");
  Clear();
  Write(0, static_cast<uint32_t>(Value.size()), Value.data());
}

// An 8-bit blob holds UTF-8 text, which is decoded.
std::u16string TBlob::AsWideString() {
  if (!FIsUnicode) {
    const TBytes bytes = AsBytes();
    return FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  const uint32_t size = GetSize();
  // The size is rounded up to whole units. Example: 5 bytes give 3 units, and the byte not read
  // stays zero from the fill.
  std::u16string text((static_cast<size_t>(size) + 1) / 2, u'\0');  // an odd last byte gets a zero high byte
  if (size > 0) {
    const uint32_t n = Read(0, size, text.data());
    text.resize((static_cast<size_t>(n) + 1) / 2);
  }
  return text;
}

// An 8-bit blob stores the text encoded as UTF-8. A UTF-16 blob stores the units directly, 2 bytes
// each.
void TBlob::SetAsWideString(std::u16string_view Value) {
  if (!FIsUnicode) {
    const std::string utf8 = ToUtf8(Value);
    SetAsBytes(TConstBytes(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
    return;
  }
  if (Value.size() * 2 > kMaxBlobSize) throw Exception(u"BLOB size exceeds 4 GB");
  Clear();
  Write(0, static_cast<uint32_t>(Value.size() * 2), Value.data());
}

// A UTF-16 blob is converted to UTF-8. An 8-bit blob returns its bytes unchanged.
std::string TBlob::AsAnsiString() {
  if (FIsUnicode) return ToUtf8(AsWideString());
  const TBytes bytes = AsBytes();
  return std::string(bytes.begin(), bytes.end());
}

void TBlob::SetAsAnsiString(std::string_view Value) {
  if (FIsUnicode) {
    SetAsWideString(FromUtf8(Value));
    return;
  }
  SetAsBytes(TConstBytes(reinterpret_cast<const uint8_t*>(Value.data()), Value.size()));
}

// ---------------------------------------------------------------------------
// TBlob: streams

void TBlob::LoadFromStream(std::istream& Stream) {
  // The size is measured by seeking to the end, so the stream must be seekable. Loading always
  // starts from the stream's beginning, whatever its position was.
  Stream.seekg(0, std::ios::end);
  const std::streamoff size = Stream.tellg();
  if (!Stream || size < 0) throw Exception(u"Stream size cannot be read");
  if (static_cast<uint64_t>(size) > kMaxBlobSize) throw Exception(u"BLOB size exceeds 4 GB");
  Stream.seekg(0, std::ios::beg);
  if (!Stream) throw Exception(u"Stream read error");
  Clear();
  if (size == 0) return;
  // The data is read in chunks of PieceSize bytes.
  std::vector<char> buffer(static_cast<size_t>(PieceSize()));
  uint32_t pos = 0;
  const auto total = static_cast<uint32_t>(size);
  while (pos < total) {
    const uint32_t want = std::min<uint32_t>(total - pos, static_cast<uint32_t>(buffer.size()));
    Stream.read(buffer.data(), want);
    const auto got = static_cast<uint32_t>(Stream.gcount());
    if (got > 0) Write(pos, got, buffer.data());
    pos += got;
    // A short read throws after the bytes that did arrive have been written, so the blob keeps
    // that partial content.
    if (got != want) throw Exception(u"Stream read error");
  }
}

// The buffer is never larger than the value, so an empty value writes nothing. A zero Read ends
// the loop.
void TBlob::SaveToStream(std::ostream& Stream) {
  const uint32_t size = GetSize();
  std::vector<char> buffer(static_cast<size_t>(std::min<uint32_t>(size, static_cast<uint32_t>(PieceSize()))));
  uint32_t pos = 0;
  while (pos < size) {
    const uint32_t n =
        Read(pos, std::min<uint32_t>(size - pos, static_cast<uint32_t>(buffer.size())), buffer.data());
    if (n == 0) break;
    Stream.write(buffer.data(), n);
    if (!Stream) throw Exception(u"Stream write error");
    pos += n;
  }
}

// ---------------------------------------------------------------------------
// TCompressedBlob

TCompressedBlob::~TCompressedBlob() = default;

}  // namespace dbx
