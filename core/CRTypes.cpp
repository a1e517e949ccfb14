/* CRTypes: base exception, owning list and the two value lists (see
 * CRTypes.h). The value lists share their search, sort and staging logic
 * through the templates in the anonymous namespace. */
#include "core/CRTypes.h"

#include <bit>
#include <cstring>

#include "core/AsciiText.h"
#include "core/TextConv.h"

namespace dbx {

// Keeps the integer code beside the message; `ErrorCode` reads it back and nothing in this class
// changes it.
ECRError::ECRError(int32_t errorCode, std::u16string msg) : Exception(std::move(msg)), FErrorCode(errorCode) {}

// The index goes through std::to_string and then Widen, so index 5 yields the message "List index
// out of bounds (5)".
EListError::EListError(int64_t index)
    : Exception(u"List index out of bounds (" + Widen(std::to_string(index)) + u")") {}

// count is an exclusive bound: callers that allow the append position pass Count() + 1, so for a
// 3-item list an insert index of 3 passes and 4 throws.
void CheckListIndex(int64_t index, int64_t count) {
  if (index < 0 || index >= count) throw EListError(index);
}

namespace {

// Sorted: binary search; on the first equal key it sets l to that position, which ends the loop,
// and on a miss l ends at the insertion point. Example: keys A, C, E and key D: i=1 gives C < D so
// l=2; i=2 gives E > D so h=1; the loop stops with index 2 and false. Unsorted: linear scan, first
// match, index stays -1 when absent.
template <class Item>
bool FindKey(const std::vector<Item>& items, bool sorted, std::u16string_view key, int& index) {
  index = -1;
  if (sorted) {
    bool found = false;
    int l = 0, h = static_cast<int>(items.size()) - 1;
    while (l <= h) {
      const int i = l + (h - l) / 2;
      const int c = AsciiText::Compare(items[static_cast<size_t>(i)].Key, key);
      if (c < 0) {
        l = i + 1;
      } else {
        h = i - 1;
        if (c == 0) {
          found = true;
          l = i;
        }
      }
    }
    index = l;
    return found;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (AsciiText::Compare(items[i].Key, key) == 0) {
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// The key is quoted with QuoteForMessage before it goes into the message.
[[noreturn]] void RaiseDuplicate(std::u16string_view key) {
  throw Exception(u"String " + QuoteForMessage(key, u'"') + u" is already in the list");
}

// Where `Add` puts key: the end of an unsorted list, the insertion point of
// a sorted one; a key already in a sorted list raises the duplicate error.
template <class Item>
int AddPosition(const std::vector<Item>& items, bool sorted, std::u16string_view key) {
  // No duplicate check here: an unsorted list accepts a key it already holds.
  if (!sorted) return static_cast<int>(items.size());
  int index;
  // The throw comes before any change, which is why a failed sorted `Add` leaves the list as it
  // was.
  if (FindKey(items, true, key, index)) RaiseDuplicate(key);
  return index;
}

template <class Item>
void SortItems(std::vector<Item>& items) {
  // A stable sort, so items with equal keys keep their previous relative order.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return AsciiText::Compare(a.Key, b.Key) < 0; });
}

template <class Item>
Item& At(std::vector<Item>& items, int index) {
  // An index outside 0..size-1 raises EListError before the vector is touched.
  CheckListIndex(index, static_cast<int64_t>(items.size()));
  return items[static_cast<size_t>(index)];
}

template <class Item>
const Item& At(const std::vector<Item>& items, int index) {
  CheckListIndex(index, static_cast<int64_t>(items.size()));
  return items[static_cast<size_t>(index)];
}

}  // namespace

// ---- TIntValueStringList ----

bool TIntValueStringList::Find(std::u16string_view key, int& index) const {
  return FindKey(FCodeStrings, FSorted, key, index);
}

int TIntValueStringList::Add(std::u16string_view key, int32_t value) {
  // The position is computed first, so a duplicate raises before Insert runs and before `Changed`
  // fires.
  const int index = AddPosition(FCodeStrings, FSorted, key);
  Insert(index, key, value);
  return index;
}

void TIntValueStringList::Insert(int index, std::u16string_view key, int32_t value) {
  // Count() + 1 allows index == Count, the append position that `Add` passes for an unsorted list.
  CheckListIndex(index, Count() + 1);
  // FSorted is not consulted here; on a sorted list the caller must choose the key's place, since
  // `Find` binary-searches on the assumption that keys are in order.
  FCodeStrings.insert(FCodeStrings.begin() + index, TIntValueItem{std::u16string(key), value});
  Changed();
}

void TIntValueStringList::Delete(int index) {
  CheckListIndex(index, Count());
  FCodeStrings.erase(FCodeStrings.begin() + index);
  Changed();
}

void TIntValueStringList::Clear() {
  FCodeStrings.clear();
  Changed();
}

int TIntValueStringList::IndexOf(std::u16string_view key) const {
  int index;
  // The check matters in sorted mode, where a miss leaves the insertion point in index rather than
  // -1.
  return Find(key, index) ? index : -1;
}

bool TIntValueStringList::TryGetValue(std::u16string_view key, int32_t& value) const {
  int index;
  if (Find(key, index)) {
    value = FCodeStrings[static_cast<size_t>(index)].Value;
    return true;
  }
  value = 0;
  return false;
}

void TIntValueStringList::Sort() {
  SortItems(FCodeStrings);
  // No shown member sets FSorted back to false, so even `Clear` keeps the list sorted.
  FSorted = true;
  Changed();
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
  // Staged in a copy so that a duplicate leaves this list as it was (and so
  // that assigning a list to itself keeps its items).
  std::vector<TIntValueItem> staged;
  staged.reserve(source.FCodeStrings.size());
  for (const TIntValueItem& item : source.FCodeStrings) {
    // Uses this list's FSorted, not the source's: a sorted destination given source keys B, A
    // stages them as A, B.
    const int index = AddPosition(staged, FSorted, item.Key);
    staged.insert(staged.begin() + index, item);
  }
  // The swap installs the staged items only after every key was placed; the old items leave with
  // staged, and `Changed` fires only on success.
  FCodeStrings.swap(staged);
  Changed();
}

const std::u16string& TIntValueStringList::GetKey(int index) const { return At(FCodeStrings, index).Key; }

int32_t TIntValueStringList::GetValue(int index) const { return At(FCodeStrings, index).Value; }

void TIntValueStringList::SetValue(int index, int32_t value) { At(FCodeStrings, index).Value = value; }

// ---- TStrValueStringList ----

bool TStrValueStringList::Find(std::u16string_view key, int& index) const {
  return FindKey(FStrValueStrings, FSorted, key, index);
}

int TStrValueStringList::Add(std::u16string_view key, std::u16string_view value) {
  const int index = AddPosition(FStrValueStrings, FSorted, key);
  Insert(index, key, value);
  return index;
}

void TStrValueStringList::Insert(int index, std::u16string_view key, std::u16string_view value) {
  CheckListIndex(index, Count() + 1);
  // The hook runs before the vector changes, so if it throws, no item is added.
  BeforeInsert(key, value);
  FStrValueStrings.insert(FStrValueStrings.begin() + index,
                          TStrValueItem{std::u16string(key), std::u16string(value)});
}

void TStrValueStringList::Delete(int index) {
  CheckListIndex(index, Count());
  // No notification here: this list has no `Changed` hook.
  FStrValueStrings.erase(FStrValueStrings.begin() + index);
}

void TStrValueStringList::Clear() noexcept { FStrValueStrings.clear(); }

void TStrValueStringList::Remove(std::u16string_view key) {
  int index;
  // `Find` reports false on a miss in either mode, so a sorted list's insertion point is never
  // deleted.
  if (Find(key, index)) Delete(index);
}

int TStrValueStringList::IndexOf(std::u16string_view key) const {
  int index;
  return Find(key, index) ? index : -1;
}

bool TStrValueStringList::TryGetValue(std::u16string_view key, std::u16string& value) const {
  int index;
  if (Find(key, index)) {
    value = FStrValueStrings[static_cast<size_t>(index)].Value;
    return true;
  }
  value.clear();
  return false;
}

void TStrValueStringList::Sort() {
  SortItems(FStrValueStrings);
  FSorted = true;
}

void TStrValueStringList::Assign(const TStrValueStringList& source) {
  std::vector<TStrValueItem> staged;
  staged.reserve(source.FStrValueStrings.size());
  for (const TStrValueItem& item : source.FStrValueStrings) {
    const int index = AddPosition(staged, FSorted, item.Key);
    // The hook sees each source item before it is staged; if it or a duplicate throws,
    // FStrValueStrings is still untouched.
    BeforeInsert(item.Key, item.Value);
    staged.insert(staged.begin() + index, item);
  }
  FStrValueStrings.swap(staged);
}

const std::u16string& TStrValueStringList::GetKey(int index) const { return At(FStrValueStrings, index).Key; }

const std::u16string& TStrValueStringList::GetValue(int index) const { return At(FStrValueStrings, index).Value; }

void TStrValueStringList::SetValue(int index, std::u16string_view value) {
  At(FStrValueStrings, index).Value = value;
}

std::u16string TStrValueStringList::GetName(std::u16string_view key) const {
  std::u16string value;
  // The result is ignored because TryGetValue clears value on a miss, giving the empty string.
  TryGetValue(key, value);
  return value;
}

void TStrValueStringList::SetName(std::u16string_view key, std::u16string_view value) {
  int index;
  // A found key is overwritten in place without BeforeInsert; a missing one goes through `Add`,
  // which places it in key order when the list is sorted.
  if (Find(key, index))
    FStrValueStrings[static_cast<size_t>(index)].Value = value;
  else
    Add(key, value);
}

// ---- CRBitConverter ----

namespace CRBitConverter {

// int32_t and float have the same size here, so bit_cast copies the bit pattern unchanged.
float Int32BitsToSingle(int32_t value) noexcept { return std::bit_cast<float>(value); }

int32_t SingleToInt32Bits(float value) noexcept { return std::bit_cast<int32_t>(value); }

static_assert(sizeof(long double) == 16, "x87 extended in a 16-byte long double expected");

long double BytesToExtended(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 10) throw Exception(u"Invalid buffer length");
  long double v = 0;
  // Only the 10 bytes of the extended value are read; v was zeroed, so its other 6 bytes are zero.
  std::memcpy(&v, bytes, 10);
  return v;
}

std::array<uint8_t, 16> ExtendedToBytes(long double value) noexcept {
  // out{} zero-fills, so bytes 10..15 of the result are always zero.
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), &value, 10);
  return out;
}

}  // namespace CRBitConverter

}  // namespace dbx
