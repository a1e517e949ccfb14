/* MemDataList: TMemData's item list, navigation, record numbers, changes,
 * filtering and bookmarks; see MemDataList.h. Cached updates are in
 * MemDataUpdates.cpp. */
#include "core/MemDataList.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/MemDataAssert.h"

namespace dbx {

namespace {

// Generation of item lists, shared by every store: each InitData takes the
// next one.
std::atomic<int32_t> RefreshIterationCounter{1};

// Each block record carries a 64-bit serial after its FRecordSize bytes. InitFields reserves that
// space, ItemSerial reads the serial, and bookmarks compare it to tell a live record from a reused
// slot.
constexpr int32_t kSerialSize = sizeof(uint64_t);

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle

TMemData::TMemData() { TMemData::InitData(); }

TMemData::~TMemData() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close has emptied the store regardless.
  }
}

// The store is reset to an empty list. FCacheRemovals rises only when there was a cache to clear.
void TMemData::InitData() {
  TData::InitData();
  FFirstItem = FLastItem = FCurrentItem = nullptr;
  if (!FCache.empty()) ++FCacheRemovals;
  FCache.clear();
  FRowsFetched = 0;
  FOrderSaved = false;
  BlockMan.FreeAllBlocks();
  FRecordNoCache.clear();
  FRecordNoCache.shrink_to_fit();
  // fetch_add returns the old value, so with the counter at 5 this store takes 6 and the counter
  // is left at 6. Any bookmark from an earlier generation then fails the RefreshIteration test.
  FRefreshIteration = RefreshIterationCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  FBlocksReleased = 0;
}

void TMemData::FreeData() {
  // The per-item walk runs only when some top-level field is complex and not of an external data
  // type.
  bool itemwise = false;
  for (int i = 0; i < FFields.Count() && !itemwise; ++i) {
    const TFieldDesc* field = FFields[i];
    itemwise = field->IsComplex() && !field->HasParent() && !MemData::IsExternalDataType(field->DataType());
  }
  // Once the heap is cleared, releasing a record skips its heap buffers.
  ClearStringHeap();
  if (itemwise) {
    for (TItemHeader* item = FFirstItem; item; item = item->Next) {
      FreeComplexFields(ItemRecord(item), true);
      if (item->Rollback) FreeComplexFields(ItemRecord(item->Rollback), true);
    }
  }
  for (TCacheItem& entry : FCache) FreeCacheItem(entry);
  FCache.clear();
  // The heap is cleared again after the cache items are freed, then the blocks go, and InitData
  // resets pointers that now refer to freed memory.
  ClearStringHeap();
  BlockMan.FreeAllBlocks();
  InitData();
}

void TMemData::InitFields() {
  TData::InitFields();
  // The serial is placed behind each record.
  BlockMan.RecordSize = RecordSize() + kSerialSize;
  UpdateIndexFields();
}

void TMemData::ClearFields() {
  ClearIndexFields();
  TData::ClearFields();
}

// After reopening, record numbers are stale. The filter is rerun only when a filter text exists,
// and the items are re-sorted only when index fields exist.
void TMemData::Reopen() {
  TData::Reopen();
  FRecordNoCache.clear();
  if (!GetFilterText().empty()) FilterUpdated();
  if (IndexFieldCount() > 0) SortItems();
}

TItemHeader* TMemData::NewItem() {
  TItemHeader* item = BlockMan.AllocItem();
  InitFetchedItem(item);
  return item;
}

void TMemData::ReleaseItem(TItemHeader* Item) {
  // UsedItems is read before the free, so a value of 1 means the block empties. The counter tells
  // bookmarks that item memory may no longer belong to this store.
  if (Item->Block->UsedItems <= 1) ++FBlocksReleased;
  BlockMan.FreeItem(Item);
}

uint64_t TMemData::ItemSerial(TItemHeader* Item) const {
  uint64_t serial;
  // memcpy reads the serial without assuming any alignment of the record's end.
  std::memcpy(&serial, static_cast<uint8_t*>(ItemRecord(Item)) + FRecordSize, sizeof serial);
  return serial;
}

// The item is unlinked, and the current item moves to the next item, or to the new last item when
// the deleted one was last. FRecordCount and Order are left to the callers.
void TMemData::DeleteItem(TItemHeader* Item) {
  if (!Item) return;
  if (Item == FFirstItem && Item == FLastItem) {
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FBOF = FEOF = true;
  } else if (Item == FFirstItem) {
    FFirstItem = Item->Next;
    FFirstItem->Prev = nullptr;
    if (FCurrentItem == Item) FCurrentItem = FFirstItem;
  } else if (Item == FLastItem) {
    FLastItem = Item->Prev;
    FLastItem->Next = nullptr;
    if (FCurrentItem == Item) FCurrentItem = FLastItem;
  } else {
    Item->Prev->Next = Item->Next;
    Item->Next->Prev = Item->Prev;
    if (FCurrentItem == Item) FCurrentItem = Item->Next;
  }
  FRecordNoCache.clear();
  FreeComplexFields(ItemRecord(Item), true);
  ReleaseItem(Item);
}

// ---------------------------------------------------------------------------
// Navigation

int32_t TMemData::GetRecordNo() { return FCurrentItem ? FCurrentItem->Order + FRecordNoOffset : 0; }

// EOF is cleared only when the list has items; on an empty list it keeps its previous value.
void TMemData::SetToBegin() {
  FCurrentItem = nullptr;
  FBOF = true;
  if (FFirstItem) FEOF = false;
}

void TMemData::SetToEnd() {
  FCurrentItem = nullptr;
  FEOF = true;
  if (FFirstItem) FBOF = false;
}

// A slot that has been freed back to BlockMan is refused, and the current item stays as it was.
bool TMemData::SetToItem(TItemHeader* Item) {
  if (!Item || Item->Flag != kItemUsed) return false;
  FCurrentItem = Item;
  FBOF = FEOF = false;
  return true;
}

void TMemData::GetRecord(void* RecBuf) {
  if (GetEof() || GetBof()) return;
  // A current item that the filter hides is skipped forward to the next visible record.
  if (!FCurrentItem || OmitRecord(FCurrentItem)) {
    GetNextRecord(RecBuf);
    return;
  }
  std::memcpy(RecBuf, ItemRecord(FCurrentItem), static_cast<size_t>(FRecordSize));
}

// Item itself is tested first, so a visible Item is returned unchanged.
TItemHeader* TMemData::NextVisible(TItemHeader* Item, bool Forward) {
  while (Item && OmitRecord(Item)) Item = Forward ? Item->Next : Item->Prev;
  return Item;
}

void TMemData::GetNextRecord(void* RecBuf) {
  if (GetEof()) return;
  TItemHeader* item;
  if (GetBof()) {
    FBOF = false;
    item = FFirstItem;
  } else {
    item = FCurrentItem ? FCurrentItem->Next : FFirstItem;
  }
  // Running off the end leaves no current item and sets EOF.
  FCurrentItem = NextVisible(item, true);
  if (!FCurrentItem) {
    FEOF = true;
  } else if (RecBuf) {
    GetRecord(RecBuf);
  }
}

void TMemData::GetPriorRecord(void* RecBuf) {
  if (GetBof()) return;
  TItemHeader* item;
  if (GetEof()) {
    FEOF = false;
    item = FLastItem;
  } else {
    item = FCurrentItem ? FCurrentItem->Prev : FLastItem;
  }
  FCurrentItem = NextVisible(item, false);
  if (!FCurrentItem) {
    FBOF = true;
  } else if (RecBuf) {
    GetRecord(RecBuf);
  }
}

// When the cache exists, Value indexes it directly, and a number past its size clears the current
// item. Otherwise the walk starts from whichever is closest of the first item, the last visible
// item and the current item. Example: 1000 visible records, offset 0, Value 990: best starts at
// 990, the last item is 10 away and becomes the start, and a current item at 500 is 490 away and
// is not chosen.
void TMemData::SetRecordNo(int32_t Value) {
  if (!FFirstItem || Value <= 0) return;
  if (!FRecordNoCache.empty()) {
    if (static_cast<size_t>(Value) > FRecordNoCache.size())
      FCurrentItem = nullptr;
    else
      SetToItem(FRecordNoCache[static_cast<size_t>(Value - 1)]);
    return;
  }
  TItemHeader* from = FFirstItem;
  int32_t best = Value;
  if (TItemHeader* last = NextVisible(FLastItem, false)) {
    const int32_t distance = std::abs(last->Order + FRecordNoOffset - Value);
    if (distance < best) best = distance, from = last;
  }
  TItemHeader* current = FCurrentItem ? FCurrentItem : FFirstItem;
  // The current item is a starting point only if it is visible.
  if (!OmitRecord(current) && std::abs(current->Order + FRecordNoOffset - Value) < best) from = current;
  WalkToRecordNo(from, Value);
}

void TMemData::WalkToRecordNo(TItemHeader* From, int32_t Value) {
  // The walk goes forward from the first item, from a hidden item, or from below the target;
  // otherwise it goes backward. Passing the target without finding it stops the walk and leaves
  // the current item as it was.
  const bool forward = From == FFirstItem || OmitRecord(From) || From->Order + FRecordNoOffset < Value;
  TItemHeader* item = From;
  while (item) {
    if (!OmitRecord(item)) {
      const int32_t no = item->Order + FRecordNoOffset;
      if (no == Value) {
        SetToItem(item);
        return;
      }
      if (forward ? no > Value : no < Value) return;
    }
    if (!forward) {
      item = item->Prev;
    } else if (item->Next || !Fetch(false)) {
      item = item->Next;
    } else {
      item = item->Next;  // the fetch linked further items behind it
    }
  }
}

// ---------------------------------------------------------------------------
// Changing records

void TMemData::PutRecord(void* RecBuf) {
  MEMDATA_ASSERT(FCurrentItem, u"PutRecord without a current record");
  FRecordNoCache.clear();
  // The new contents must be filtered again, so the cached verdict is dropped.
  FCurrentItem->FilterResult = fsNotChecked;
  std::memcpy(ItemRecord(FCurrentItem), RecBuf, static_cast<size_t>(FRecordSize));
}

void TMemData::AppendRecord(void* RecBuf) {
  // With EOF set, InsertItem links the new item after the last one.
  SetToEnd();
  InsertRecord(RecBuf);
}

void TMemData::InsertRecord(void* RecBuf) {
  // This is decided before AddRecord runs. DoOnAppend is called only when cached updates are off.
  const bool cached = FCachedUpdates && !FLocalUpdate;
  if (!FCachedUpdates) DoOnAppend();
  AddRecord(RecBuf);
  if (cached) AddCacheItem(FCurrentItem);
}

void TMemData::CommitItemBlobs(void* RecBuf) {
  if (!FHasBlobFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (field->IsBlob() && !field->HasParent())
      if (TBlob* blob = SlotBlob(field, RecBuf)) blob->Commit();
  }
}

// The steps run in this order: link, copy, commit blobs, move to the sorted place, mark as
// appended, count if visible, then renumber from the new item.
void TMemData::AddRecord(void* RecBuf) {
  InsertItem();
  PutRecord(RecBuf);
  CommitItemBlobs(RecBuf);
  if (IndexFieldCount() > 0) MoveToSortedPlace(FCurrentItem);
  if (FCachedUpdates && !FLocalUpdate) {
    FCurrentItem->Status = isAppended;
    FCurrentItem->UpdateResult = urNone;
  }
  if (!OmitRecord(FCurrentItem)) ++FRecordCount;
  ReorderItems(FCurrentItem, roInsert);
}

// At BOF the item goes before the first item. At EOF, or with no current item, it goes after the
// last item with Order one above it. Otherwise it goes before the current item, and its Order is
// set later by ReorderItems.
void TMemData::InsertItem() {
  TItemHeader* item = NewItem();
  if (GetBof()) FCurrentItem = FFirstItem;
  if (GetEof() || !FCurrentItem) {
    item->Prev = FLastItem;
    item->Next = nullptr;
    item->Order = FLastItem ? FLastItem->Order + 1 : 1;
    if (FLastItem)
      FLastItem->Next = item;
    else
      FFirstItem = item;
    FLastItem = item;
  } else {
    item->Next = FCurrentItem;
    item->Prev = FCurrentItem->Prev;
    if (item->Prev)
      item->Prev->Next = item;
    else
      FFirstItem = item;
    FCurrentItem->Prev = item;
  }
  FCurrentItem = item;
  FBOF = FEOF = false;
}

void TMemData::UpdateRecord(void* RecBuf) {
  MEMDATA_ASSERT(FCurrentItem, u"UpdateRecord without a current record");
  if (FCachedUpdates && !FLocalUpdate) {
    CacheUpdate(FCurrentItem);
  } else if (!FCachedUpdates) {
    DoOnUpdate();
  }
  // The flag is cleared before the visibility tests below.
  FFilterUseRollBack = false;
  const bool wasVisible = !OmitRecord(FCurrentItem);
  PutRecord(RecBuf);
  const bool visible = !OmitRecord(FCurrentItem);
  // Visibility is tested before and after the write, so a record that leaves or enters the filter
  // adjusts the count.
  if (wasVisible && !visible) --FRecordCount;
  if (!wasVisible && visible) ++FRecordCount;
  // A move to a new sorted place renumbers the whole list. Otherwise only a change in visibility
  // renumbers, starting from this item.
  if (IndexFieldCount() > 0 && MoveToSortedPlace(FCurrentItem))
    ReorderItems(nullptr, roFull);
  else if (wasVisible != visible)
    ReorderItems(FCurrentItem, visible ? roInsert : roDelete);
}

void TMemData::PostRecord(void* RecBuf) {
  // The callback is off while the record is stored, so that the stored
  // record is read back unfiltered; it is back on every path.
  struct Restore {
    TFilterFunc& Target;
    TFilterFunc Held;
    ~Restore() {
      if (Held) Target = std::move(Held);
    }
  } restore{FilterFunc, std::move(FilterFunc)};
  FilterFunc = nullptr;
  TData::PostRecord(RecBuf);
  if (!restore.Held) return;
  FilterFunc = std::exchange(restore.Held, nullptr);
  if (!FCurrentItem) return;
  // The record was stored and counted without the callback: ask it now.
  const bool counted = FCurrentItem->FilterResult == fsNotOmitted;
  FCurrentItem->FilterResult = fsNotChecked;
  if (counted && OmitRecord(FCurrentItem)) {
    --FRecordCount;
    ReorderItems(FCurrentItem, roDelete);
  }
}

void TMemData::DeleteRecord() {
  if (!FCurrentItem) return;
  // When the last item is deleted, one more fetch is asked for first.
  if (FCurrentItem == FLastItem) Fetch(false);
  if (!FCachedUpdates) {
    BeforeModifyRecord(ItemRecord(FCurrentItem), false);
    DoOnDelete();
    RemoveRecord();
  } else if (FLocalUpdate) {
    RemoveRecord();
  } else {
    CacheDelete();
  }
}

void TMemData::RemoveRecord() {
  if (!FCurrentItem) return;
  TItemHeader* item = FCurrentItem;
  bool deleted = false;
  // A pending cached change goes to RemoveCacheItem and RevertItem. An appended item is then left
  // to those calls and is not unlinked here. Any other item is unlinked, and uncounted if it was
  // visible.
  if (FCachedUpdates && item->Status != isUnmodified) {
    deleted = item->Status == isAppended;
    RemoveCacheItem(item);
    RevertItem(item);
  }
  if (!deleted) {
    const bool visible = !OmitRecord(item);
    DeleteItem(item);
    if (visible) --FRecordCount;
  }
  // Renumbering starts from the item that DeleteItem made current.
  ReorderItems(FCurrentItem, roDelete);
}

void TMemData::RefreshRecord(void* RecBuf) {
  MEMDATA_ASSERT(FCurrentItem, u"RefreshRecord without a current record");
  // Any pending cached change is dropped, and the record counts as unmodified.
  RemoveCacheItem(FCurrentItem);
  FCurrentItem->Status = isUnmodified;
  FCurrentItem->UpdateResult = urNone;
  PutRecord(RecBuf);
}

// ---------------------------------------------------------------------------
// Filtering

bool TMemData::PassesFilters(void* RecBuf) {
  FilterRecBuf = RecBuf;
  // With calculated fields the record is copied into a buffer of record plus calculated size,
  // filled by OnGetCachedBuffer when one is set, so every filter sees the calculated values. The
  // filters run in order: callback, MD callback, expression, range. The first failure decides.
  if (FCalcRecordSize > 0 && (FilterFunc || FilterMDFunc || FilterExpression())) {
    FCalcRecBuf.resize(static_cast<size_t>(FRecordSize + FCalcRecordSize));
    if (OnGetCachedBuffer)
      OnGetCachedBuffer(FCalcRecBuf.data(), RecBuf);
    else
      std::memcpy(FCalcRecBuf.data(), RecBuf, static_cast<size_t>(FRecordSize));
    FilterRecBuf = FCalcRecBuf.data();
  }
  if (FilterFunc && !FilterFunc(FilterRecBuf)) return false;
  if (FilterMDFunc && !FilterMDFunc(FilterRecBuf)) return false;
  if (TExpressionNode* expression = FilterExpression())
    if (!Eval(expression, nullptr, nullptr)) return false;
  return !(FilterRangeFunc && !FilterRangeFunc(FilterRecBuf));
}

bool TMemData::OmitRecord(TItemHeader* Item) {
  if (!Item) return true;
  // Each item's verdict is cached until it is reset to fsNotChecked.
  if (Item->FilterResult != fsNotChecked) return Item->FilterResult == fsOmitted;
  // Under cached updates, an item whose Status is outside FFilterItemTypes is hidden without
  // running any filter.
  bool omit = FCachedUpdates && !FFilterItemTypes.Contains(Item->Status);
  if (!omit && (FilterFunc || FilterMDFunc || FilterRangeFunc || FilterExpression()))
    omit = !PassesFilters(ItemRecord(Item));
  Item->FilterResult = omit ? fsOmitted : fsNotOmitted;
  return omit;
}

void TMemData::ClearItemsOmittedStatus() {
  for (TItemHeader* item = FFirstItem; item; item = item->Next) item->FilterResult = fsNotChecked;
}

void TMemData::FilterUpdated() {
  // All verdicts are dropped, then the full renumber recounts the list. EOF is set when nothing is
  // visible.
  ClearItemsOmittedStatus();
  ReorderItems(nullptr, roFull);
  if (!FFirstItem) FRecordCount = 0;
  FEOF = FRecordCount == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes Value) {
  if (Value == FFilterItemTypes) return;
  TData::SetFilterItemTypes(Value);
  if (FActive) FilterUpdated();
}

bool TMemData::IsFiltered() { return FCachedUpdates || FilterFunc || FilterMDFunc || FilterExpression(); }

void TMemData::UpdateCachedBuffer(TItemHeader* FItem, TItemHeader* LItem) {
  // This runs only without calculated fields. It walks from FItem, or from the first item, through
  // LItem inclusive, or to the end of the list.
  if (!OnGetCachedBuffer || FCalcRecordSize >= 1) return;
  for (TItemHeader* item = FItem ? FItem : FFirstItem; item; item = item->Next) {
    OnGetCachedBuffer(ItemRecord(item), nullptr);
    if (item == LItem) break;
  }
}

// ---------------------------------------------------------------------------
// Record numbers

void TMemData::ReorderItems(TItemHeader* Item, TReorderOption Option) {
  // Any renumbering clears the record-number cache.
  FRecordNoCache.clear();
  if (Option == roFull) {
    if (!FFirstItem) return;
    // The natural order is saved only on the first full renumber. FRecordCount becomes the number
    // of items with a nonzero Order.
    const bool save = !FOrderSaved;
    FRecordNoOffset = 0;
    RenumberForward(FFirstItem, save);
    if (save) FOrderSaved = true;
    int32_t count = 0;
    for (TItemHeader* item = FFirstItem; item; item = item->Next) count += item->Order != 0;
    FRecordCount = count;
    return;
  }
  if (!Item) return;
  // A lone item is numbered 1 if visible and 0 if hidden.
  if (!Item->Prev && !Item->Next) {
    Item->Order = OmitRecord(Item) ? 0 : 1;
    FRecordNoOffset = 0;
    return;
  }
  // The neighbour's record number picks the cheaper direction. Example: with FRecordCount 100 and
  // offset 0, a neighbour at 80 renumbers forward and one at 10 renumbers backward.
  const int32_t n = Item->Next ? Item->Next->Order : Item->Prev->Order;
  if (n + FRecordNoOffset > FRecordCount / 2)
    RenumberForward(Item, false);
  else
    RenumberBackward(Item, Option);
}

// Numbering continues from the previous visible item's Order. With no such item it starts at 1 and
// the offset is reset. Hidden items get Order 0.
void TMemData::RenumberForward(TItemHeader* Start, bool SaveOrder) {
  TItemHeader* before = NextVisible(Start->Prev, false);
  int32_t n = 1;
  if (before)
    n = before->Order + 1;
  else
    FRecordNoOffset = 0;
  int32_t position = 0;
  for (TItemHeader* item = Start; item; item = item->Next) {
    // The natural order: every item's place in the list, hidden ones too.
    if (SaveOrder) item->SavedOrder = ++position;
    item->Order = OmitRecord(item) ? 0 : n++;
  }
}

// Numbering counts down from the next visible item's Order minus one, or from FRecordCount at the
// end of the list. FRecordNoOffset absorbs the shift. Example: with five visible items ordered 1
// to 5, an insert before the third gives the new item 2 and the first two items 1 and 0; the
// offset becomes 1, so Order plus offset reads 1 through 6.
void TMemData::RenumberBackward(TItemHeader* Item, TReorderOption Option) {
  TItemHeader* after = NextVisible(Item->Next, true);
  int32_t n;
  if (!after) {
    n = FRecordCount;
    FRecordNoOffset = 0;
  } else {
    n = after->Order - 1;
    if (Option == roInsert && !OmitRecord(Item)) ++FRecordNoOffset;
    if (Option == roDelete) --FRecordNoOffset;
  }
  for (TItemHeader* item = Item; item; item = item->Prev) item->Order = OmitRecord(item) ? 0 : n--;
}

// Backward numbering counts down from Item's own Order and leaves the Order of hidden items
// untouched. Forward numbering continues from the previous visible item and, unless NoCount is
// set, adds each visible item to FRecordCount.
void TMemData::NumberItems(TItemHeader* Item, bool NoCount, bool Backward) {
  if (!Item) return;
  FRecordNoCache.clear();
  if (Backward) {
    int32_t n = Item->Order;
    for (TItemHeader* item = Item; item; item = item->Prev)
      if (!OmitRecord(item)) item->Order = n--;
    return;
  }
  TItemHeader* before = NextVisible(Item->Prev, false);
  int32_t n = before ? before->Order + 1 : 1;
  for (TItemHeader* item = Item; item; item = item->Next) {
    if (OmitRecord(item)) continue;
    item->Order = n++;
    if (!NoCount) ++FRecordCount;
  }
}

// The list of visible items is built once and reused until some change clears it. Count is its
// size.
void TMemData::PrepareRecNoCache(int32_t& Count) {
  if (FRecordNoCache.empty()) {
    for (TItemHeader* item = FFirstItem; item; item = item->Next)
      if (!OmitRecord(item)) FRecordNoCache.push_back(item);
  }
  Count = static_cast<int32_t>(FRecordNoCache.size());
}

// ---------------------------------------------------------------------------
// Bookmarks

void TMemData::GetBookmark(TRecBookmark* Bookmark) {
  // An Order of -1 marks a bookmark taken with no current record. The serial and the release count
  // let a later check validate the item pointer.
  Bookmark->RefreshIteration = FRefreshIteration;
  Bookmark->Item = FCurrentItem;
  Bookmark->Order = FCurrentItem ? GetRecordNo() : -1;
  Bookmark->ItemSerial = FCurrentItem ? ItemSerial(FCurrentItem) : 0;
  Bookmark->BlocksReleased = FBlocksReleased;
}

bool TMemData::InList(const TItemHeader* Item) const {
  for (const TItemHeader* item = FFirstItem; item; item = item->Next)
    if (item == Item) return true;
  return false;
}

bool TMemData::BookmarkItemAlive(TRecBookmark* Bookmark) {
  // After the list walk confirms the item, the bookmark takes the current release count, so later
  // checks skip the walk. A serial mismatch means the slot now holds another record.
  if (Bookmark->RefreshIteration != FRefreshIteration || !Bookmark->Item) return false;
  // While no block went back to the platform the item's memory is still
  // an item of this store; otherwise only an item found in the list is.
  if (Bookmark->BlocksReleased != FBlocksReleased) {
    if (!InList(Bookmark->Item)) return false;
    Bookmark->BlocksReleased = FBlocksReleased;
  }
  return Bookmark->Item->Flag == kItemUsed && ItemSerial(Bookmark->Item) == Bookmark->ItemSerial;
}

void TMemData::SetToBookmark(TRecBookmark* Bookmark) {
  if (!Bookmark) return;
  // A bookmark from another generation is resolved by TData. A dead item leaves the current record
  // unchanged.
  if (Bookmark->RefreshIteration != FRefreshIteration) {
    TData::SetToBookmark(Bookmark);
  } else if (BookmarkItemAlive(Bookmark)) {
    SetToItem(Bookmark->Item);
  }
}

bool TMemData::BookmarkValid(TRecBookmark* Bookmark) {
  if (!Bookmark) return false;
  if (Bookmark->RefreshIteration != FRefreshIteration)
    return Bookmark->Order != -1 && Bookmark->Order <= GetRecordCount();
  if (!BookmarkItemAlive(Bookmark)) return false;
  return !(IsFiltered() && OmitRecord(Bookmark->Item));
}

// The same item with the same serial compares equal. Otherwise two live items compare by raw
// Order. Every other case goes to TData.
int32_t TMemData::CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2) {
  if (B1 && B2 && B1->RefreshIteration == B2->RefreshIteration && B1->RefreshIteration == FRefreshIteration &&
      B1->Item && B2->Item) {
    if (B1->Item == B2->Item && B1->ItemSerial == B2->ItemSerial) return 0;
    if (BookmarkItemAlive(B1) && BookmarkItemAlive(B2)) {
      const int32_t o1 = B1->Item->Order, o2 = B2->Item->Order;
      return o1 < o2 ? -1 : (o1 > o2 ? 1 : 0);
    }
  }
  return TData::CompareBookmarks(B1, B2);
}

}  // namespace dbx
