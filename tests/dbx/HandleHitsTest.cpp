// The registry's table of remembered hits: whatever handles were looked
// up, at aligned and unaligned addresses, registered again with another
// kind or removed, no word of the table names an address with a kind it
// does not have now.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dbx/dbexp.h"

namespace dbx {
namespace {

// Every word of the table that names an address inside [From, To) names one
// of Live with its kind there.
void ExpectWordsNameOnly(const std::map<const void*, THandleKind>& Live, const unsigned char* From,
                         const unsigned char* To) {
  for (std::size_t slot = 0; slot < dbexp::kHitSlots; ++slot) {
    const std::uintptr_t word = dbexp::Hits[slot].load();
    const auto* address = reinterpret_cast<const unsigned char*>(word & ~dbexp::kHitKindBits);
    if (word == 0 || address < From || address >= To) continue;
    const auto kind = static_cast<THandleKind>(word & dbexp::kHitKindBits);
    const auto it = Live.find(address);
    EXPECT_TRUE(it != Live.end() && it->second == kind)
        << "slot " << slot << " names offset " << (address - From) << " as kind " << int(kind);
  }
}

TEST(HandleHits, AWordNamesOnlyALiveHandleWithItsCurrentKind) {
  std::vector<std::uint64_t> storage(64);
  const auto* base = reinterpret_cast<const unsigned char*>(storage.data());
  const unsigned char* const end = base + storage.size() * sizeof(std::uint64_t);
  std::map<const void*, THandleKind> live;
  std::vector<std::unique_ptr<THandleRegistration>> registrations;
  auto add = [&](const unsigned char* at, THandleKind kind) {
    registrations.push_back(std::make_unique<THandleRegistration>(at, kind));
    live[at] = kind;
  };
  // An aligned handle every 16 bytes, and an unaligned one 1..7 bytes past
  // it, whose low address bits would read as another kind than the aligned
  // one's.
  for (int i = 0; i < 7; ++i) {
    add(base + 16 * i, THandleKind::MetaData);
    add(base + 16 * i + 1 + i, THandleKind::Connection);
  }
  auto lookUpAll = [&] {
    for (int round = 0; round < 2; ++round)  // the second round answers from the table
      for (const auto& [handle, kind] : live) EXPECT_EQ(dbexp::HandleKind(handle), kind);
  };
  lookUpAll();
  ExpectWordsNameOnly(live, base, end);

  // Live handles registered again with another kind.
  for (int i = 0; i < 7; i += 2) {
    dbexp::RegisterHandle(base + 16 * i, THandleKind::Cursor);
    live[base + 16 * i] = THandleKind::Cursor;
  }
  ExpectWordsNameOnly(live, base, end);
  lookUpAll();

  registrations.clear();
  live.clear();
  ExpectWordsNameOnly(live, base, end);
  for (const unsigned char* at = base; at < end; ++at) EXPECT_FALSE(dbexp::HandleKind(at));
}

}  // namespace
}  // namespace dbx
