/* MemDataList: the in-memory record store `TMemData` (module MemData).
 *
 * Records live in items of the store's block manager (MemDataBlocks.h),
 * linked in one doubly linked list whose order is the result set's order.
 * On top of the list the store keeps a current position, record numbers
 * that survive insertions and deletions without renumbering the whole list,
 * a per-item cache of the filter decision, bookmarks, and the cached-update
 * list (MemDataUpdates.cpp).
 *
 * Record numbers: a visible item's number is `Order` + FRecordNoOffset;
 * omitted items carry Order 0. A change renumbers only the shorter side of
 * the list (ReorderItems). RecordCount counts the visible items.
 *
 * Item layout: the block manager's items are RecordSize bytes of record
 * followed by an 8-byte serial that this store gives every item it links
 * in. The record buffer itself is exactly RecordSize bytes: copy records
 * in and out with this class's operations (or RecordSize bytes), never with
 * the block manager's whole-item copies.
 *
 * Bookmarks name an item together with its serial and the number of item
 * blocks released so far. An item is only read while its block is certainly
 * alive (no block was released since the bookmark was taken) or after it
 * was found in the list; a bookmark whose row is gone, even when its memory
 * now holds another row, is invalid. A bookmark of an earlier generation
 * (before the records were dropped and refetched) positions by its record
 * number.
 *
 * States: positioned before the first record (Bof), on a record
 * (CurrentItem), or after the last (Eof). The string heap is cleared only
 * together with all items (FreeData): a record slot does not remember the
 * heap generation its buffer came from, so the record buffers held outside
 * the list (AllocRecBuf) lose their string values then (see TData).
 *
 * One thread at a time; the module-wide generation counter is atomic. */
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "core/CRTypes.h"
#include "core/MemDataCompare.h"
#include "core/MemDataStore.h"

namespace dbx {

enum TSortType : uint8_t { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// One column of the sort order.
struct TSortColumn {
  TFieldDesc* FieldDesc = nullptr;  // not owned
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
  bool UseForRangeStart = false;
  bool UseForRangeEnd = false;
};

enum TReorderOption : uint8_t { roInsert = 0, roDelete = 1, roFull = 2 };

// One entry of the cached-update list. Id grows with every entry, so the
// list is ordered by Id.
struct TCacheItem {
  TItemHeader* Item = nullptr;
  // After a successful apply of an update: the record as it was before the
  // first change (an item of the block manager); null otherwise.
  TItemHeader* Restore = nullptr;
  uint64_t Id = 0;
};

class TMemData : public TData {
 public:
  // Most consecutive urRetry verdicts ApplyUpdates follows for one entry
  // (or suspended run) before it gives up with an error.
  static constexpr int kMaxApplyRetries = 16;

  TMemData();
  // Closes (errors swallowed) and frees every record.
  ~TMemData() override;

  // --- Lifecycle -----------------------------------------------------------

  // Inherited, then the item size follows RecordSize.
  // Inherited, then the item size follows RecordSize and the sort columns
  // are rebuilt.
  void InitFields() override;
  void ClearFields() override;
  void Reopen() override;
  // The database record set fetches more rows and answers whether it got
  // any; the plain list has none.
  virtual bool Fetch(bool /*FetchBack*/) { return false; }
  int32_t RowsFetched() const { return FRowsFetched; }

  // --- Navigation ----------------------------------------------------------

  bool GetEof() override { return !FCurrentItem && FEOF; }
  bool GetBof() override { return !FCurrentItem && FBOF; }
  // The current record's number, 0 without a current record.
  int32_t GetRecordNo() override;
  // Positions on the visible record numbered Value; nothing happens for a
  // number that does not exist (after fetching what can be fetched).
  void SetRecordNo(int32_t Value) override;
  void SetToBegin() override;
  void SetToEnd() override;
  // Item becomes current when it is in use; answers whether it did. Item
  // must be an item of this store's list (or of its free list).
  bool SetToItem(TItemHeader* Item);

  void GetRecord(void* RecBuf) override;
  void GetNextRecord(void* RecBuf) override;
  void GetPriorRecord(void* RecBuf) override;
  // GetNextRecord (without a record buffer) when the move needs nothing but
  // the items in memory: there is a current item, the next one is in the
  // list, and neither a filter nor cached updates could omit it (nor did an
  // earlier filter that is still marked on it). False, and nothing changed,
  // for any other move (a fetch, the end, an item to test).
  bool StepToNextInMemory() noexcept {
    TItemHeader* item = FCurrentItem != nullptr ? FCurrentItem->Next : nullptr;
    if (item == nullptr || item->FilterResult == fsOmitted || FCachedUpdates || FilterFunc || FilterMDFunc ||
        FilterRangeFunc || FFilterCondition)
      return false;
    FCurrentItem = item;
    FBOF = FEOF = false;
    return true;
  }

  TItemHeader* GetFirstItem() const { return FFirstItem; }
  TItemHeader* GetLastItem() const { return FLastItem; }
  TItemHeader* GetCurrentItem() const { return FCurrentItem; }
  int32_t GetRefreshIteration() const { return FRefreshIteration; }
  // The record buffer of an item (RecordSize bytes).
  static void* ItemRecord(TItemHeader* Item) { return TBlockManager::GetRecordPtr(Item); }

  // --- Changing records ----------------------------------------------------

  // Stores RecBuf into the current item (EAssertionFailed without one).
  void PutRecord(void* RecBuf) override;
  void AppendRecord(void* RecBuf) override;
  // Inserts before the current record (first at Bof, last at Eof); the new
  // record becomes current.
  void InsertRecord(void* RecBuf) override;
  void UpdateRecord(void* RecBuf) override;
  // Stores RecBuf with the filter callback switched off, then asks the
  // callback again: a record it now rejects is hidden and no longer
  // counted.
  void PostRecord(void* RecBuf) override;
  void DeleteRecord() override;
  // Takes the current record out of the list (cached changes reverted).
  void RemoveRecord();
  // Stores RecBuf as the current record's unchanged database values; its
  // pending cached change is forgotten.
  void RefreshRecord(void* RecBuf);

  // --- Filtering -----------------------------------------------------------

  // Whether Item is hidden (cached in the item's FilterResult). Errors of
  // the filters propagate and leave the decision unchecked.
  bool OmitRecord(TItemHeader* Item);
  // Every decision is recomputed and the list renumbered.
  void FilterUpdated() override;
  void SetFilterItemTypes(TItemTypes Value) override;
  bool IsFiltered();
  void ClearItemsOmittedStatus();
  // Lets OnGetCachedBuffer refresh the records FItem..LItem in place (null:
  // from the first / to the last) when there is no calculated part.
  void UpdateCachedBuffer(TItemHeader* FItem, TItemHeader* LItem);

  // --- Record numbers ------------------------------------------------------

  // Renumbers after a change at Item (see the unit comment).
  void ReorderItems(TItemHeader* Item, TReorderOption Option);
  // Numbers a linked run of fetched items from Item to the end (counting
  // them unless NoCount) or, Backward, from Item to the front.
  void NumberItems(TItemHeader* Item, bool NoCount, bool Backward);
  // Builds the index from record number to visible item when it is empty.
  void PrepareRecNoCache(int32_t& Count);

  // --- Bookmarks -----------------------------------------------------------

  void GetBookmark(TRecBookmark* Bookmark) override;
  void SetToBookmark(TRecBookmark* Bookmark) override;
  bool BookmarkValid(TRecBookmark* Bookmark) override;
  int32_t CompareBookmarks(TRecBookmark* B1, TRecBookmark* B2) override;

  // --- Cached updates (MemDataUpdates.cpp) ---------------------------------

  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool HasUpdatedOrDeletedRecords() override;
  bool GetUpdatesPending() override;
  void SetCacheRecBuf(void* NewBuf, void* OldBuf) override;
  // Hands each pending change of the kinds given to ApplyRecord (through
  // the buffers of SetCacheRecBuf, which must be set) and keeps
  // its verdict. An error (of the callback included) records urFail for the
  // entry being applied, leaves that record current and propagates.
  void ApplyUpdates(TUpdateRecKinds UpdateRecKinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  void GetOldRecord(void* RecBuf) override;
  int32_t CacheCount() const { return static_cast<int32_t>(FCache.size()); }

  // --- Sorting (MemDataSort.cpp) -------------------------------------------

  // Entries "FIELD [ASC|DESC] [CS|CIS|BIN]" separated by ";" or ","; a field
  // is a name, a number, a quoted name or a [bracketed name]. While the
  // fields are known (prepared or active) the text is checked first: a
  // text that raises "Field ... not found" or "Invalid IndexFieldNames
  // format!" is not taken and changes nothing. Otherwise it is parsed by
  // InitFields. An active store is sorted at once.
  virtual void SetIndexFieldNames(const std::u16string& Value);
  const std::u16string& IndexFieldNames() const { return FIndexFieldNames; }
  // Rebuilds the sort columns from the text (errors propagate; the columns
  // are then empty).
  void UpdateIndexFields();
  void ClearIndexFields();
  virtual void InitSortColumn(TSortColumn& SortColumn);
  virtual TCompareOptions GetSortOptions(const TSortColumn& SortColumn);
  TSortColumn* GetIndexField(int Index) const { return FIndexFields[Index]; }
  int IndexFieldCount() const { return FIndexFields.Count(); }
  // Sorts the list by the sort columns (a stable sort: records with equal
  // keys keep their order), or, without columns, returns it to the order
  // it had before the first sort (records added since go last).
  virtual void SortItems();
  // Over the sort columns: negative, 0 or positive.
  int32_t CompareRecords(void* RecBuf1, void* RecBuf2);
  int32_t CompareItems(TItemHeader* Item1, TItemHeader* Item2) {
    return CompareRecords(ItemRecord(Item1), ItemRecord(Item2));
  }
  // Moves Item to its sorted place among its neighbours; answers whether
  // it moved.
  bool MoveToSortedPlace(TItemHeader* Item);

 protected:
  void InitData() override;
  void FreeData() override;
  // Clears an item's bookkeeping (no rollback, unmodified, unchecked,
  // order 0); runs for every fetched row, so not virtual.
  void InitItem(TItemHeader* Item);
  // Unlinks Item, frees its complex values and returns it to the block
  // manager; null is ignored.
  virtual void DeleteItem(TItemHeader* Item);
  void AddRecord(void* RecBuf);
  void InsertItem();
  // For a store that fills items of blocks it allocates itself (the
  // database record set): a linked item gets its initialisation and a new
  // serial, and a block given back to the platform is counted, so that
  // bookmarks never trust an item whose memory was reused or freed.
  void InitFetchedItem(TItemHeader* Item);
  void CountReleasedBlock() { ++FBlocksReleased; }

  // Cached updates.
  void AddCacheItem(TItemHeader* Item);
  void RemoveCacheItem(TItemHeader* Item);
  void RevertItem(TItemHeader* Item);
  void RestoreFromRollback(TItemHeader* Item);
  void CacheUpdate(TItemHeader* Item);
  void CacheDelete();

  TBlockManager BlockMan;
  TItemHeader* FFirstItem = nullptr;
  TItemHeader* FLastItem = nullptr;
  TItemHeader* FCurrentItem = nullptr;
  int32_t FRefreshIteration = 0;
  int32_t FRowsFetched = 0;
  bool FOrderSaved = false;
  std::vector<TItemHeader*> FRecordNoCache;
  std::list<TCacheItem> FCache;

 private:
  // A new item from the block manager, initialised, with a new serial.
  TItemHeader* NewItem();
  // Returns an item (not in the list) to the block manager.
  void ReleaseItem(TItemHeader* Item);
  uint64_t ItemSerial(TItemHeader* Item) const;
  // Whether the bookmark's item is its row, alive in the list.
  bool BookmarkItemAlive(TRecBookmark* Bookmark);
  bool InList(const TItemHeader* Item) const;
  // The filters' verdict on a record.
  bool PassesFilters(void* RecBuf);
  TItemHeader* NextVisible(TItemHeader* Item, bool Forward);
  void RenumberForward(TItemHeader* Start, bool SaveOrder);
  void RenumberBackward(TItemHeader* Item, TReorderOption Option);
  void WalkToRecordNo(TItemHeader* From, int32_t Value);
  void CommitItemBlobs(void* RecBuf);
  void FreeCacheItem(TCacheItem& Entry);
  std::list<TCacheItem>::iterator FindCacheItem(const TItemHeader* Item);
  std::list<TCacheItem>::iterator FindCacheId(uint64_t Id, bool OrAfter);
  void RecordVerdict(uint64_t RunStart, uint64_t CurrentId, TUpdateRecAction Action);
  TUpdateRecAction ApplyEntry(TCacheItem& Entry, TUpdateRecKinds Kinds, bool Last);
  void CopyIntoRollback(TCacheItem& Entry);
  // One ApplyUpdates walk over the cache list (MemDataUpdates.cpp).
  struct TApplyWalk;

  uint64_t FNextSerial = 1;
  // Item blocks returned to the platform so far in this generation.
  uint32_t FBlocksReleased = 0;
  uint64_t FNextCacheId = 1;
  // Cache entries removed so far; tells ApplyUpdates that its callback
  // removed entries.
  uint64_t FCacheRemovals = 0;
  std::vector<uint8_t> FCalcRecBuf, FCalcRecBuf2;
  TCRObjectList<TSortColumn> FIndexFields;
  std::u16string FIndexFieldNames;

  // Sorting helpers.
  void BuildIndexFields(const std::u16string& Text, TCRObjectList<TSortColumn>& Columns);
  template <class Less>
  void MergeSort(Less less);
  void SwapWithNext(TItemHeader* Item);
};

// Inline: they run for every fetched row.
inline void TMemData::InitItem(TItemHeader* Item) {
  Item->Rollback = nullptr;
  Item->Status = isUnmodified;
  Item->UpdateResult = urNone;
  Item->FilterResult = fsNotChecked;
  Item->Order = 0;
  Item->SavedOrder = 0;
}

inline void TMemData::InitFetchedItem(TItemHeader* Item) {
  InitItem(Item);
  const uint64_t serial = FNextSerial++;
  std::memcpy(static_cast<uint8_t*>(ItemRecord(Item)) + FRecordSize, &serial, sizeof serial);
}

}  // namespace dbx
