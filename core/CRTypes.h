/* CRTypes: the core's base types.
 *
 *   ECRError             exception with an integer error code; base of the
 *                        InterBase layer's server error
 *   EListError           a list index out of range (the lists below check
 *                        every index they are given)
 *   TCRObjectList<T>     a list that owns its objects: deleting or clearing
 *                        an item frees it, extracting hands it back
 *   TIntValueStringList  string keys with 32-bit integer values
 *   TStrValueStringList  string keys with string values
 *   CRBitConverter       reinterpretation of float bit patterns
 *
 * The two value lists are unsorted when created (linear look-up, `Add`
 * appends, duplicates allowed) and sorted for the rest of their life after
 * `Sort` (binary look-up, `Add` inserts in key order and rejects a key that
 * is already present). Keys compare unit by unit with only a..z folded onto
 * A..Z (`AsciiText::Compare`). A failed `Add` or `Assign` leaves the list as it
 * was. None of these types is safe for concurrent change. */
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Exceptions.h"

namespace dbx {

// An exception that carries an integer error code, set once.
class ECRError : public Exception {
 public:
  ECRError(int32_t errorCode, std::u16string msg);
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 protected:
  int32_t FErrorCode;
};

// A list index out of range. Message: "List index out of bounds (<index>)".
class EListError : public Exception {
 public:
  explicit EListError(int64_t index);
};

// Throws EListError unless 0 <= index < count.
void CheckListIndex(int64_t index, int64_t count);

// TCRObjectList<T>: an owning list of T. Items may be null. `Delete`,
// `Remove`, `Clear`, shrinking `SetCount`, replacing through `Put` and
// destruction free the objects; `Extract` gives ownership back to the
// caller. Indexes are 0-based and checked (EListError).
template <class T>
class TCRObjectList {
 public:
  TCRObjectList() = default;
  TCRObjectList(const TCRObjectList&) = delete;
  TCRObjectList& operator=(const TCRObjectList&) = delete;
  TCRObjectList(TCRObjectList&&) noexcept = default;
  TCRObjectList& operator=(TCRObjectList&&) noexcept = default;
  virtual ~TCRObjectList() = default;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Grows with null items or shrinks, freeing the objects cut off.
  void SetCount(int count) {
    if (count < 0) throw EListError(count);
    FItems.resize(static_cast<size_t>(count));
  }

  // Borrowed reference to the object at index (may be null).
  T* Items(int index) const {
    CheckListIndex(index, Count());
    return FItems[static_cast<size_t>(index)].get();
  }
  // Items without the check, for a caller that has proven 0 <= index <
  // Count (an index outside is undefined behaviour).
  T* ItemUnchecked(int index) const noexcept { return FItems[static_cast<size_t>(index)].get(); }
  T* operator[](int index) const { return Items(index); }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }

  // Takes ownership; returns the new item's index.
  int Add(std::unique_ptr<T> item) {
    FItems.push_back(std::move(item));
    return Count() - 1;
  }
  // index may equal Count (append).
  void Insert(int index, std::unique_ptr<T> item) {
    CheckListIndex(index, Count() + 1);
    FItems.insert(FItems.begin() + index, std::move(item));
  }
  // Replaces the object at index; the previous one is freed.
  void Put(int index, std::unique_ptr<T> item) {
    CheckListIndex(index, Count());
    FItems[static_cast<size_t>(index)] = std::move(item);
  }
  // Removes and frees the object at index.
  void Delete(int index) {
    CheckListIndex(index, Count());
    FItems.erase(FItems.begin() + index);
  }
  // Removes and frees the first occurrence of item; returns its former
  // index, or -1 when it is not in the list.
  int Remove(const T* item) {
    const int i = IndexOf(item);
    if (i >= 0) Delete(i);
    return i;
  }
  // Removes the object at index without freeing it; the caller owns it.
  std::unique_ptr<T> Extract(int index) {
    CheckListIndex(index, Count());
    std::unique_ptr<T> item = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    return item;
  }
  // Frees every object and empties the list.
  void Clear() noexcept { FItems.clear(); }

  int IndexOf(const T* item) const noexcept {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  void Exchange(int index1, int index2) {
    CheckListIndex(index1, Count());
    CheckListIndex(index2, Count());
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
  }
  // Moves the object at curIndex to newIndex (both 0..Count-1); a bad
  // index raises EListError before anything moves.
  void Move(int curIndex, int newIndex) {
    CheckListIndex(curIndex, Count());
    CheckListIndex(newIndex, Count());
    if (curIndex == newIndex) return;
    std::unique_ptr<T> item = Extract(curIndex);
    Insert(newIndex, std::move(item));
  }
  // Sorts by compare(a, b) < 0 (negative, zero, positive); equal items keep
  // their order.
  void Sort(const std::function<int(const T*, const T*)>& compare) {
    std::stable_sort(FItems.begin(), FItems.end(), [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
      return compare(a.get(), b.get()) < 0;
    });
  }

 private:
  std::vector<std::unique_ptr<T>> FItems;
};

struct TIntValueItem {
  std::u16string Key;
  int32_t Value = 0;
};

// String keys with integer values; base of the lexer's keyword tables.
class TIntValueStringList {
 public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;
  virtual ~TIntValueStringList() = default;

  int Count() const noexcept { return static_cast<int>(FCodeStrings.size()); }
  bool Sorted() const noexcept { return FSorted; }

  // Unsorted: appends. Sorted: inserts at the key's place, or raises
  // Exception "String \"<key>\" is already in the list" and leaves the list
  // unchanged. Returns the new item's index.
  int Add(std::u16string_view key, int32_t value);
  // Inserts at index (0..Count) whatever the sort state.
  void Insert(int index, std::u16string_view key, int32_t value);
  void Delete(int index);
  void Clear();
  // Index of the key (the lowest one when sorted, the first when not), or -1.
  int IndexOf(std::u16string_view key) const;
  // True and the value when found; else false and value 0.
  bool TryGetValue(std::u16string_view key, int32_t& value) const;
  // Sorts by key and marks the list sorted for good.
  void Sort();
  // Replaces the content with source's items added in source's order (so a
  // sorted destination orders them and rejects duplicates). On a duplicate
  // the exception propagates and this list keeps its previous content.
  void Assign(const TIntValueStringList& source);

  const std::u16string& GetKey(int index) const;
  int32_t GetValue(int index) const;
  // Writes the value; not a change of content for `Changed`.
  void SetValue(int index, int32_t value);

  // Sorted: binary search; true with the lowest index holding the key, or
  // false with its insertion point. Unsorted: linear; index -1 when absent.
  bool Find(std::u16string_view key, int& index) const;

 protected:
  // Called after every change of content or order.
  virtual void Changed() {}

 private:
  std::vector<TIntValueItem> FCodeStrings;
  bool FSorted = false;
};

struct TStrValueItem {
  std::u16string Key;
  std::u16string Value;
};

// String keys with string values; same rules as TIntValueStringList.
class TStrValueStringList {
 public:
  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  virtual ~TStrValueStringList() = default;

  int Count() const noexcept { return static_cast<int>(FStrValueStrings.size()); }
  bool Sorted() const noexcept { return FSorted; }

  int Add(std::u16string_view key, std::u16string_view value);
  void Insert(int index, std::u16string_view key, std::u16string_view value);
  void Delete(int index);
  void Clear() noexcept;
  // Deletes the item found by key, if any.
  void Remove(std::u16string_view key);
  int IndexOf(std::u16string_view key) const;
  // True and the value when found; else false and the empty string.
  bool TryGetValue(std::u16string_view key, std::u16string& value) const;
  void Sort();
  void Assign(const TStrValueStringList& source);

  const std::u16string& GetKey(int index) const;
  const std::u16string& GetValue(int index) const;
  void SetValue(int index, std::u16string_view value);
  // The value of key, or the empty string.
  std::u16string GetName(std::u16string_view key) const;
  // Replaces the value of an existing key; an absent key is added.
  void SetName(std::u16string_view key, std::u16string_view value);

  bool Find(std::u16string_view key, int& index) const;

 protected:
  // Called at the start of every insertion, before the item exists.
  virtual void BeforeInsert(std::u16string_view /*key*/, std::u16string_view /*value*/) {}

 private:
  std::vector<TStrValueItem> FStrValueStrings;
  bool FSorted = false;
};

// Reinterpretation of bit patterns; machine byte order.
namespace CRBitConverter {
float Int32BitsToSingle(int32_t value) noexcept;
int32_t SingleToInt32Bits(float value) noexcept;
// Reads the 10-byte x87 extended value at the start of bytes; fewer than 10
// bytes raise Exception "Invalid buffer length".
long double BytesToExtended(const uint8_t* bytes, size_t size);
// 16 bytes: the 10-byte x87 extended form of value, then zeros.
std::array<uint8_t, 16> ExtendedToBytes(long double value) noexcept;
}  // namespace CRBitConverter

}  // namespace dbx
