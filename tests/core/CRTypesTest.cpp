// Base exception, owning list and the two string-keyed value lists.
#include <gtest/gtest.h>

#include "core/CRTypes.h"

namespace dbx {
namespace {

// Caught through the base Exception, the object keeps its message and still casts down to ECRError
// with its code.
TEST(ECRError, CarriesCodeAndMessage) {
  try {
    throw ECRError(-902, u"lost");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"lost");
    ASSERT_NE(dynamic_cast<const ECRError*>(&e), nullptr);
    EXPECT_EQ(dynamic_cast<const ECRError&>(e).ErrorCode(), -902);
  }
}

// Counts its own destruction through a shared counter, so the tests can tell freed items from ones
// whose ownership was handed out.
struct Tracked {
  explicit Tracked(int* freed) : Freed(freed) {}
  ~Tracked() { ++*Freed; }
  int* Freed;
};

// Trace: five items are added, and Delete frees one (1). Extract hands ownership to kept without
// freeing, leaving 3 items.
TEST(TCRObjectList, FreesDeletedItemsButNotExtractedOnes) {
  int freed = 0;
  std::unique_ptr<Tracked> kept;
  {
    TCRObjectList<Tracked> list;
    for (int i = 0; i < 5; ++i) list.Add(std::make_unique<Tracked>(&freed));
    list.Delete(0);
    EXPECT_EQ(freed, 1);
    kept = list.Extract(0);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(list.Count(), 3);
    list.SetCount(5);  // grows with null items
    EXPECT_EQ(list[4], nullptr);
    // Indices 2 to 4 are cut: one real object and the two null pads, so only one more destructor
    // runs.
    list.SetCount(2);  // cuts off one object and two nulls
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(list.Remove(list[1]), 1);
    EXPECT_EQ(freed, 3);
    EXPECT_THROW(list.Items(1), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    // With one item left, index 2 lies past the end even for an insertion.
    EXPECT_THROW(list.Insert(2, nullptr), EListError);
  }  // destruction frees the last one
  // The extracted item is still owned by kept, so four frees, not five.
  EXPECT_EQ(freed, 4);
}

// The target index is checked before the item leaves the list: 3 is past the end of three items,
// and a failed Move neither shortens the list nor frees anything.
TEST(TCRObjectList, MoveToABadIndexLosesNothing) {
  // Regression: Move took the item out before checking the target index,
  // so a bad target freed the item and shortened the list.
  int freed = 0;
  TCRObjectList<Tracked> list;
  for (int i = 0; i < 3; ++i) list.Add(std::make_unique<Tracked>(&freed));
  Tracked* first = list[0];
  EXPECT_THROW(list.Move(0, 3), EListError);
  EXPECT_THROW(list.Move(-1, 0), EListError);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(freed, 0);
  list.Move(0, 2);
  EXPECT_EQ(list[2], first);
}

// The message names the offending index inside parentheses.
TEST(TCRObjectList, IndexErrorNamesTheIndex) {
  TCRObjectList<int> list;
  try {
    list.Items(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (3)");
  }
}

// Overrides the Changed hook to count notifications.
class CountingIntList : public TIntValueStringList {
 public:
  int Changes = 0;

 protected:
  void Changed() override { ++Changes; }
};

// Unsorted, Add appends the case-insensitive duplicate "B" at index 2, and IndexOf returns the
// first match, "b" at 0. A failed Find sets the index to -1, and a failed TryGetValue zeroes the
// value.
TEST(TIntValueStringList, UnsortedListAppendsDuplicatesAndFindsTheFirst) {
  TIntValueStringList list;
  list.Add(u"b", 1);
  list.Add(u"A", 2);
  EXPECT_EQ(list.Add(u"B", 3), 2);
  EXPECT_EQ(list.IndexOf(u"B"), 0);
  int index = 0;
  EXPECT_FALSE(list.Find(u"z", index));
  EXPECT_EQ(index, -1);
  int32_t v = 7;
  EXPECT_FALSE(list.TryGetValue(u"z", v));
  EXPECT_EQ(v, 0);
}

// Sorted, a failed Find gives the insertion point: "B" goes to 1 between A and C, "D" goes to 2
// and "" goes to 0. "ABC" is inserted at 1, and "abc" is then refused as the same key.
TEST(TIntValueStringList, SortedListInsertsInOrderAndRejectsDuplicates) {
  TIntValueStringList list;
  list.Add(u"C", 3);
  list.Add(u"A", 1);
  list.Sort();
  EXPECT_TRUE(list.Sorted());
  struct Case {
    std::u16string key;
    bool found;
    int index;
  } finds[] = {{u"a", true, 0}, {u"B", false, 1}, {u"c", true, 1}, {u"D", false, 2}, {u"", false, 0}};
  for (const auto& f : finds) {
    int index = -5;
    EXPECT_EQ(list.Find(f.key, index), f.found);
    EXPECT_EQ(index, f.index);
  }
  EXPECT_EQ(list.Add(u"ABC", 9), 1);
  try {
    list.Add(u"abc", 10);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"String \"abc\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(u"Abc"), 1);
  int32_t v = 0;
  EXPECT_TRUE(list.TryGetValue(u"aBc", v));
  EXPECT_EQ(v, 9);
}

// Add, Insert and Sort notify once each (3), SetValue does not, and Delete and Clear bring it to
// 5.
TEST(TIntValueStringList, ChangedFollowsContentAndOrderButNotValues) {
  CountingIntList list;
  list.Add(u"x", 1);
  list.Insert(0, u"y", 2);
  list.Sort();
  list.SetValue(0, 5);
  EXPECT_EQ(list.Changes, 3);
  list.Delete(0);
  list.Clear();
  EXPECT_EQ(list.Changes, 5);
  EXPECT_THROW(list.GetKey(0), EListError);
}

// A sorted destination rejects the K/k pair, and the whole Assign leaves "OLD" in place. An
// unsorted destination takes all three. Once k is gone, the sorted destination receives K and J in
// order with J first.
TEST(TIntValueStringList, AssignThatHitsADuplicateLeavesTheListUnchanged) {
  // Regression: a failed Assign used to leave the destination cleared and
  // half-filled.
  TIntValueStringList source;
  source.Add(u"K", 1);
  source.Add(u"J", 2);
  source.Add(u"k", 3);  // unsorted source holds a duplicate
  TIntValueStringList dest;
  dest.Add(u"OLD", 7);
  dest.Sort();
  EXPECT_THROW(dest.Assign(source), Exception);
  ASSERT_EQ(dest.Count(), 1);
  EXPECT_EQ(dest.GetKey(0), u"OLD");

  TIntValueStringList unsortedDest;
  unsortedDest.Assign(source);
  EXPECT_EQ(unsortedDest.Count(), 3);
  source.Delete(2);
  dest.Assign(source);  // sorted destination orders the items
  EXPECT_EQ(dest.GetKey(0), u"J");
  dest.Assign(dest);  // self-assignment keeps the content
  EXPECT_EQ(dest.Count(), 2);
}

// Records Count() each time BeforeInsert runs, showing whether the hook fires before the item is
// in the list.
class HookedStrList : public TStrValueStringList {
 public:
  std::vector<int> CountsSeen;

 protected:
  void BeforeInsert(std::u16string_view, std::u16string_view) override { CountsSeen.push_back(Count()); }
};

// SetName on an existing key (matched case-insensitively) only replaces the value, so the hook
// fires twice: for user at count 0 and for role at count 1. Removing an absent key does nothing,
// and a failed TryGetValue empties the output.
TEST(TStrValueStringList, NamesAndHook) {
  HookedStrList list;
  list.Add(u"user", u"sysdba");
  list.SetName(u"USER", u"alice");  // existing key: value replaced
  list.SetName(u"role", u"admin");  // absent key: added
  EXPECT_EQ(list.GetName(u"User"), u"alice");
  EXPECT_EQ(list.GetName(u"none"), u"");
  EXPECT_EQ(list.CountsSeen, (std::vector<int>{0, 1}));  // before the item exists
  list.Remove(u"ROLE");
  list.Remove(u"absent");
  EXPECT_EQ(list.Count(), 1);
  list.Sort();
  EXPECT_THROW(list.Add(u"USER", u"x"), Exception);
  std::u16string v = u"junk";
  EXPECT_FALSE(list.TryGetValue(u"role", v));
  EXPECT_EQ(v, u"");
}

// The values follow IEEE 754 bit layouts. For -2.5 as an 80-bit extended (sign 1, exponent
// 16383+1), the top byte is 0xC0. The array is longer than ten bytes, and nine bytes are too few
// to decode.
TEST(CRBitConverter, ReinterpretsBitPatterns) {
  EXPECT_EQ(CRBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
  EXPECT_EQ(CRBitConverter::Int32BitsToSingle(0x40490FDB), 3.14159274f);
  const auto bytes = CRBitConverter::ExtendedToBytes(-2.5L);
  EXPECT_EQ(bytes[9], 0xC0);  // sign and exponent high byte
  EXPECT_EQ(bytes[10], 0);
  EXPECT_EQ(CRBitConverter::BytesToExtended(bytes.data(), bytes.size()), -2.5L);
  EXPECT_THROW(CRBitConverter::BytesToExtended(bytes.data(), 9), Exception);
}

}  // namespace
}  // namespace dbx
