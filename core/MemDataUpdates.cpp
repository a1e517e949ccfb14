/* MemDataUpdates: TMemData's cached updates; see MemDataList.h.
 *
 * A changed item is marked (Status), keeps the values before its first
 * change in a rollback item that shares the record's complex values by
 * reference, and has one entry in the cache list, in the order of first
 * change. ApplyUpdates hands every pending entry to ApplyRecord and keeps
 * the verdict per item:
 *   - a verdict is only ever recorded for the entry it was given for: when
 *     the callback removes that entry, its verdict is dropped;
 *   - an error out of the callback records urFail, whatever the callback
 *     set before raising;
 *   - urRetry repeats the entry (or its suspended run) at most
 *     kMaxApplyRetries times in a row, then the walk raises. */
#include <cstring>

#include "core/Exceptions.h"
#include "core/FormatSettings.h"
#include "core/MemDataAssert.h"
#include "core/MemDataList.h"

namespace dbx {

// ---------------------------------------------------------------------------
// The cache list

void TMemData::AddCacheItem(TItemHeader* Item) { FCache.push_back(TCacheItem{Item, nullptr, FNextCacheId++}); }

std::list<TCacheItem>::iterator TMemData::FindCacheItem(const TItemHeader* Item) {
  for (auto it = FCache.begin(); it != FCache.end(); ++it)
    if (it->Item == Item) return it;
  return FCache.end();
}

std::list<TCacheItem>::iterator TMemData::FindCacheId(uint64_t Id, bool OrAfter) {
  for (auto it = FCache.begin(); it != FCache.end(); ++it) {
    if (it->Id == Id) return it;
    if (it->Id > Id) return OrAfter ? it : FCache.end();
  }
  return FCache.end();
}

void TMemData::FreeCacheItem(TCacheItem& Entry) {
  if (!Entry.Restore) return;
  FreeComplexFields(ItemRecord(Entry.Restore), true);
  ReleaseItem(Entry.Restore);
  Entry.Restore = nullptr;
}

void TMemData::RemoveCacheItem(TItemHeader* Item) {
  auto it = FindCacheItem(Item);
  if (it == FCache.end()) return;
  FreeCacheItem(*it);
  FCache.erase(it);
  ++FCacheRemovals;
}

// ---------------------------------------------------------------------------
// Recording changes

void TMemData::CacheUpdate(TItemHeader* Item) {
  if (Item->Status == isUnmodified) AddCacheItem(Item);
  if (Item->Status != isAppended || Item->UpdateResult == urApplied) {
    Item->Status = isUpdated;
    if (!Item->Rollback) {
      TItemHeader* rollback = NewItem();
      void* record = ItemRecord(Item);
      void* saved = ItemRecord(rollback);
      std::memcpy(saved, record, static_cast<size_t>(FRecordSize));
      AddRefComplexFields(saved);
      Item->Rollback = rollback;
      // A blob carrying its own rollback copy is split: the rollback
      // record keeps the old value in an object of its own.
      for (int i = 0; FHasBlobFields && i < FFields.Count(); ++i) {
        TFieldDesc* field = FFields[i];
        if (!field->IsBlob() || field->HasParent()) continue;
        TBlob* blob = SlotBlob(field, record);
        if (!blob || blob != SlotBlob(field, saved) || !blob->CanRollback()) continue;
        SetBlob(field, saved, blob->Clone(true));
        blob->Commit();
        blob->Release();
      }
    }
  }
  Item->UpdateResult = urNone;
}

void TMemData::CacheDelete() {
  TItemHeader* item = FCurrentItem;
  if (item->Status == isDeleted) return;
  const bool visible = !OmitRecord(item);
  if (item->Status == isAppended && item->UpdateResult != urApplied) {
    RemoveCacheItem(item);
    DeleteItem(item);
    if (visible) --FRecordCount;
    ReorderItems(FCurrentItem, roDelete);
    return;
  }
  if (item->Status == isUnmodified) AddCacheItem(item);
  if (item->Status == isUpdated) RestoreFromRollback(item);
  item->Status = isDeleted;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  // The record that now sits where the deleted one was becomes current.
  TItemHeader* next = NextVisible(item->Next, true);
  FCurrentItem = next ? next : NextVisible(item->Prev, false);
  if (!FCurrentItem) FEOF = true;
  if (IndexFieldCount() > 0) {
    ReorderItems(nullptr, roFull);  // the restored values may have moved it
  } else if (visible && OmitRecord(item)) {
    --FRecordCount;
    ReorderItems(item, roDelete);
  }
}

// ---------------------------------------------------------------------------
// Reverting

void TMemData::RestoreFromRollback(TItemHeader* Item) {
  TItemHeader* rollback = Item->Rollback;
  if (!rollback) return;
  void* record = ItemRecord(Item);
  void* saved = ItemRecord(rollback);
  for (int i = 0; FHasBlobFields && i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (!field->IsBlob() || field->HasParent()) continue;
    TBlob* blob = SlotBlob(field, record);
    TBlob* old = SlotBlob(field, saved);
    if (!blob || !old || blob == old) continue;
    // The old value lives on in the object the record already uses.
    blob->AddRef();
    blob->SetData(old->GetData());
    SetBlob(field, saved, blob);
    old->Release();
  }
  FreeComplexFields(record, true);
  std::memcpy(record, saved, static_cast<size_t>(FRecordSize));
  ReleaseItem(rollback);
  Item->Rollback = nullptr;
  Item->FilterResult = fsNotChecked;
  if (IndexFieldCount() > 0) MoveToSortedPlace(Item);
}

void TMemData::RevertItem(TItemHeader* Item) {
  switch (Item->Status) {
    case isUpdated: RestoreFromRollback(Item); [[fallthrough]];
    case isUnmodified:
      Item->Status = isUnmodified;
      Item->UpdateResult = urNone;
      Item->FilterResult = fsNotChecked;
      break;
    case isAppended: {
      const bool visible = !OmitRecord(Item);
      DeleteItem(Item);
      if (visible) --FRecordCount;
      break;
    }
    case isDeleted:
      Item->Status = isUnmodified;
      Item->UpdateResult = urNone;
      Item->FilterResult = fsNotChecked;
      if (!OmitRecord(Item)) ++FRecordCount;
      break;
  }
  DoOnCacheChanged();
}

void TMemData::RevertRecord() {
  if (!FCurrentItem) return;
  auto it = FindCacheItem(FCurrentItem);
  if (it == FCache.end()) return;
  TItemHeader* item = it->Item;
  FreeCacheItem(*it);
  FCache.erase(it);
  ++FCacheRemovals;
  RevertItem(item);
  ReorderItems(nullptr, roFull);
}

void TMemData::CancelUpdates() {
  if (FCache.empty()) return;
  DoOnCacheCanceled();
  while (!FCache.empty()) {
    TCacheItem entry = FCache.front();
    FCache.pop_front();
    ++FCacheRemovals;
    FreeCacheItem(entry);
    RevertItem(entry.Item);
  }
  ReorderItems(nullptr, roFull);
}

void TMemData::RestoreUpdates() {
  if (!FCachedUpdates) return;
  for (TCacheItem& entry : FCache) {
    TItemHeader* item = entry.Item;
    if (entry.Restore && item->Rollback) {
      FreeComplexFields(ItemRecord(item->Rollback), true);
      std::memcpy(ItemRecord(item->Rollback), ItemRecord(entry.Restore), static_cast<size_t>(FRecordSize));
      ReleaseItem(entry.Restore);
      entry.Restore = nullptr;
    }
    item->UpdateResult = urNone;
  }
}

// ---------------------------------------------------------------------------
// State

TItemStatus TMemData::GetUpdateStatus() { return FCurrentItem ? FCurrentItem->Status : isUnmodified; }

TUpdateRecAction TMemData::GetUpdateResult() { return FCurrentItem ? FCurrentItem->UpdateResult : urNone; }

bool TMemData::GetUpdatesPending() {
  for (const TCacheItem& entry : FCache)
    if (entry.Item->UpdateResult != urApplied) return true;
  return false;
}

bool TMemData::HasUpdatedOrDeletedRecords() {
  for (const TCacheItem& entry : FCache) {
    const TItemHeader* item = entry.Item;
    if ((item->Status == isUpdated || item->Status == isDeleted) && item->UpdateResult != urApplied) return true;
  }
  return false;
}

void TMemData::SetCacheRecBuf(void* NewBuf, void* OldBuf) {
  FNewCacheRecBuf = NewBuf;
  FOldCacheRecBuf = OldBuf;
}

void TMemData::GetOldRecord(void* RecBuf) {
  if (GetEof() || GetBof() || !FCurrentItem) return;
  if (OmitRecord(FCurrentItem)) GetNextRecord(RecBuf);
  if (!FCurrentItem) return;
  TItemHeader* source = FCurrentItem->Rollback ? FCurrentItem->Rollback : FCurrentItem;
  std::memcpy(RecBuf, ItemRecord(source), static_cast<size_t>(FRecordSize));
}

// ---------------------------------------------------------------------------
// Applying

void TMemData::CopyIntoRollback(TCacheItem& Entry) {
  TItemHeader* item = Entry.Item;
  if (!item->Rollback) return;
  void* saved = ItemRecord(item->Rollback);
  if (!Entry.Restore) {
    Entry.Restore = NewItem();
    std::memcpy(ItemRecord(Entry.Restore), saved, static_cast<size_t>(FRecordSize));
    AddRefComplexFields(ItemRecord(Entry.Restore));
  }
  FreeComplexFields(saved, true);
  std::memcpy(saved, ItemRecord(item), static_cast<size_t>(FRecordSize));
  AddRefComplexFields(saved);
}

TUpdateRecAction TMemData::ApplyEntry(TCacheItem& Entry, TUpdateRecKinds Kinds, bool Last) {
  TItemHeader* item = Entry.Item;
  TUpdateRecAction action = urFail;
  // The callback sees the item's record as new values and Old as old ones.
  auto hand = [&](TUpdateRecKind Kind, TItemHeader* Old) {
    if (!Kinds.Contains(Kind)) return;
    std::memcpy(FNewCacheRecBuf, ItemRecord(item), static_cast<size_t>(FRecordSize));
    std::memcpy(FOldCacheRecBuf, ItemRecord(Old), static_cast<size_t>(FRecordSize));
    ApplyRecord(Kind, action, Last);
  };
  switch (item->Status) {
    case isUpdated: hand(ukUpdate, item->Rollback ? item->Rollback : item); break;
    case isAppended: hand(ukInsert, item); break;
    case isDeleted: hand(ukDelete, item); break;
    default: MEMDATA_ASSERT(false, u"Unexpected status of a cached update");
  }
  return action;
}

void TMemData::RecordVerdict(uint64_t RunStart, uint64_t CurrentId, TUpdateRecAction Action) {
  for (auto it = FindCacheId(RunStart ? RunStart : CurrentId, true); it != FCache.end() && it->Id <= CurrentId;
       ++it) {
    if (Action == urSuspended && it->Id != CurrentId) continue;
    it->Item->UpdateResult = Action;
  }
}

/* The walk of one ApplyUpdates: the entry being applied, the open
 * suspended run and the retries in a row, stepped once per entry. */
struct TMemData::TApplyWalk {
  TMemData& Data;
  const TUpdateRecKinds Kinds;
  TItemHeader* const Remembered;  // current before the walk, current again after it
  // The store's refresh count at the start: a callback that refreshes the
  // store ends the walk.
  const int32_t Generation;
  std::list<TCacheItem>::iterator It;  // the entry to apply next
  uint64_t RunStart = 0;               // the first entry of the open suspended run; 0: none
  int Retries = 0;                     // urRetry verdicts in a row
  bool Reorder = false;                // a record took applied values: renumber at the end

  TApplyWalk(TMemData& D, TUpdateRecKinds K)
      : Data(D), Kinds(K), Remembered(D.FCurrentItem), Generation(D.FRefreshIteration), It(D.FCache.begin()) {}

  bool Refreshed() const { return Generation != Data.FRefreshIteration; }

  // Processing ends; Item becomes current again when it is still a record
  // of this list (or null).
  void End(TItemHeader* Item) {
    Data.FInCacheProcessing = false;
    if (!Refreshed() && (!Item || Data.InList(Item))) Data.FCurrentItem = Item;
  }

  // Applies the entry at It (an applied one is passed over) and moves on.
  // False when the callback refreshed the store.
  bool Step() {
    if (It->Item->UpdateResult == urApplied) {
      ++It;
      return true;
    }
    const uint64_t id = It->Id;
    TItemHeader* item = It->Item;
    Data.SetToItem(item);
    const uint64_t removals = Data.FCacheRemovals;
    const TUpdateRecAction action = Hand(id, item);
    if (Refreshed()) return false;
    // The callback changed the list: find the entry again, or drop the
    // verdict when it is gone and go on with what follows it.
    if (removals != Data.FCacheRemovals && !FindAgain(id)) return true;
    if (action == urApplied || action == urSuspended) Keep(item);
    Data.RecordVerdict(action == urSuspended ? 0 : RunStart, id, action);
    MoveOn(action, id, item);
    return true;
  }

 private:
  // The callback's verdict on the entry. An error records urFail for it
  // (when it is still there), makes its record current and propagates.
  TUpdateRecAction Hand(uint64_t Id, TItemHeader* Item) {
    try {
      return Data.ApplyEntry(*It, Kinds, std::next(It) == Data.FCache.end());
    } catch (...) {
      if (!Refreshed() && Data.FindCacheId(Id, false) != Data.FCache.end())
        Data.RecordVerdict(RunStart, Id, urFail);
      End(Item);
      throw;
    }
  }
  bool FindAgain(uint64_t Id) {
    It = Data.FindCacheId(Id, true);
    return It != Data.FCache.end() && It->Id == Id;
  }
  // The values the callback applied (NewCacheRecBuf) become the record's
  // and, for an update, its rollback's.
  void Keep(TItemHeader* Item) {
    if (Item->Status != isUpdated && Item->Status != isAppended) return;
    std::memcpy(ItemRecord(Item), Data.FNewCacheRecBuf, static_cast<size_t>(Data.FRecordSize));
    Item->FilterResult = fsNotChecked;
    if (Item->Status == isUpdated) Data.CopyIntoRollback(*It);
    if (Data.IndexFieldCount() > 0) Data.MoveToSortedPlace(Item);
    Reorder = true;
  }
  // urRetry applies the entry (or its suspended run) again, at most
  // kMaxApplyRetries times in a row; urSuspended opens a run; any other
  // verdict closes it. Then the walk moves to the next entry.
  void MoveOn(TUpdateRecAction Action, uint64_t Id, TItemHeader* Item) {
    if (Action == urRetry) {
      if (++Retries > kMaxApplyRetries) {
        Data.RecordVerdict(RunStart, Id, urFail);
        End(Item);
        throw Exception(u"A cached update was retried " + FormatSettings::IntToStr(kMaxApplyRetries) +
                        u" times without success");
      }
      if (RunStart) It = Data.FindCacheId(RunStart, true);
      return;
    }
    Retries = 0;
    if (Action != urSuspended)
      RunStart = 0;
    else if (!RunStart)
      RunStart = Id;
    ++It;
  }
};

void TMemData::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) {
  if (!FCachedUpdates) return;
  MEMDATA_ASSERT(FNewCacheRecBuf && FOldCacheRecBuf, u"ApplyUpdates without record buffers");
  TApplyWalk walk(*this, UpdateRecKinds);
  FInCacheProcessing = true;
  while (walk.It != FCache.end() && walk.Step()) {
  }
  if (walk.Refreshed()) {
    FInCacheProcessing = false;
    return;
  }
  DoAfterApplyUpdates();
  walk.End(walk.Remembered);
  if (walk.Reorder) ReorderItems(nullptr, roFull);
  DoOnCacheApplied();
}

void TMemData::CommitUpdates() {
  if (GetUpdatesPending()) ApplyUpdates(TUpdateRecKinds::All());
  FInCacheProcessing = true;
  for (auto it = FCache.begin(); it != FCache.end();) {
    TItemHeader* item = it->Item;
    if (item->UpdateResult != urApplied) {
      ++it;
      continue;
    }
    if (item->Rollback) {
      FreeComplexFields(ItemRecord(item->Rollback), true);
      ReleaseItem(item->Rollback);
      item->Rollback = nullptr;
    }
    if (item->Status == isDeleted) {
      DeleteItem(item);
    } else {
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
    }
    FreeCacheItem(*it);
    it = FCache.erase(it);
    ++FCacheRemovals;
  }
  FInCacheProcessing = false;
}

}  // namespace dbx
