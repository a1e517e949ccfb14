// Cached updates of the in-memory record list: recording, applying with a
// scripted callback, committing, cancelling and restoring, with counting
// variant objects to check that every reference is given back.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "core/MemDataList.h"
#include "tests/core/MemDataStoreFixture.h"

namespace dbx::test {
namespace {

// Records of an Int32 "ID" and a counted variant "V"; cached updates on.
class TCachedData : public TMemData {
 public:
  std::vector<uint8_t> NewBuf, OldBuf;
  // Verdicts handed out by the apply callback, in order; urFail when empty.
  std::deque<TUpdateRecAction> Script;
  std::vector<int32_t> Seen;     // ids the callback was called for
  std::vector<bool> Lasts;       // the callback's "last entry" flags
  std::function<void()> During;  // runs inside the callback

  TCachedData() {
    Open();
    SetCachedUpdates(true);
    NewBuf.resize(static_cast<size_t>(RecordSize()));
    OldBuf.resize(static_cast<size_t>(RecordSize()));
    SetCacheRecBuf(NewBuf.data(), OldBuf.data());
    OnApplyRecord = [this](TUpdateRecKind, TUpdateRecAction& action, bool last) {
      Seen.push_back(Id(NewBuf.data()));
      Lasts.push_back(last);
      if (!Script.empty()) {
        action = Script.front();
        Script.pop_front();
      }
      if (During) During();
    };
  }
  ~TCachedData() override { Close(); }

  static int32_t Id(const void* rec) {
    int32_t v;
    std::memcpy(&v, rec, sizeof v);
    return v;
  }
  void Append(int32_t id) {
    std::vector<uint8_t> buf(static_cast<size_t>(RecordSize()));
    InitRecord(buf.data());
    CreateComplexFields(buf.data(), true);
    std::memcpy(buf.data(), &id, sizeof id);
    SetNull(Fields()[0], buf.data(), false);
    AppendRecord(buf.data());
  }
  // Changes the current record's id the way an edit does.
  void Edit(int32_t id) {
    std::vector<uint8_t> buf(static_cast<size_t>(RecordSize()));
    GetRecord(buf.data());
    EditRecord(buf.data());
    std::memcpy(buf.data(), &id, sizeof id);
    PostRecord(buf.data());
  }
  void Goto(int32_t recNo) { SetRecordNo(recNo); }
  // The id of the current record's old values (GetOldRecord).
  int32_t OldId() {
    std::vector<uint8_t> old(static_cast<size_t>(RecordSize()));
    GetOldRecord(old.data());
    return Id(old.data());
  }
  // Adds Delta to the id the callback is handed back.
  void AddToNewId(int32_t Delta) {
    const int32_t id = Id(NewBuf.data()) + Delta;
    std::memcpy(NewBuf.data(), &id, sizeof id);
  }
  int32_t CurrentId() { return Id(ItemRecord(GetCurrentItem())); }
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (SetToBegin(), GetNextRecord(nullptr); !Eof(); GetNextRecord(nullptr)) ids.push_back(CurrentId());
    return ids;
  }

 protected:
  void InternalOpen(bool) override {
    if (Fields().Count() == 0) InitFields();
  }
  void CreateFieldDescs() override {
    auto id = CreateFieldDesc();
    id->SetName(u"ID");
    id->SetDataType(dtInt32);
    id->SetSize(4);
    Fields().Add(std::move(id));
    auto v = CreateFieldDesc();
    v->SetName(u"V");
    v->SetDataType(dtVariant);
    v->SetSize(GetBufferSize(dtVariant, 0));
    Fields().Add(std::move(v));
  }
  void CreateComplexField(void* RecBuf, TFieldDesc* Field) override {
    if (Field->DataType() != dtVariant) return TData::CreateComplexField(RecBuf, Field);
    void* handle = (new TCountingVariant)->GCHandle();
    std::memcpy(static_cast<uint8_t*>(RecBuf) + Field->Offset(), &handle, sizeof handle);
  }
};

// Three unmodified records 1, 2, 3 (local changes are not cached).
struct MemDataCachedUpdates : ::testing::Test {
  int liveBefore = TCountingVariant::Live;
  TCachedData data;
  void SetUp() override {
    data.SetLocalUpdate(true);
    for (int32_t id = 1; id <= 3; ++id) data.Append(id);
    data.SetLocalUpdate(false);
  }
  void TearDown() override {
    data.Close();
    EXPECT_EQ(TCountingVariant::Live, liveBefore) << "a reference was not given back";
  }
};

// Record 2 is edited to 20 and then deleted. That leaves a single cache entry, not two. Cancelling
// brings the record back with its id 2, not 20, so the deletion kept the values from before the
// edit.
TEST_F(MemDataCachedUpdates, UpdateThenDeleteLeavesOneDeletedEntryWithTheOldValues) {
  data.Goto(2);
  data.Edit(20);
  data.Goto(2);
  data.DeleteRecord();
  EXPECT_EQ(data.CacheCount(), 1);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 3}));
  data.CancelUpdates();
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(data.RecordCount(), 3);
}

// Append leaves the new record current, so DeleteRecord removes the insert itself. The record
// count goes back to 3 and no cache entry remains.
TEST_F(MemDataCachedUpdates, InsertThenDeleteBeforeApplyLeavesNoTrace) {
  data.Append(4);
  EXPECT_EQ(data.RecordCount(), 4);
  data.DeleteRecord();
  EXPECT_EQ(data.CacheCount(), 0);
  EXPECT_EQ(data.RecordCount(), 3);
  EXPECT_FALSE(data.UpdatesPending());
}

// Only the kind ukInsert is applied. The callback is called for the insert of 4 alone and takes
// the single urApplied. The update of record 1 keeps its urFail result and stays pending.
TEST_F(MemDataCachedUpdates, ApplyOnlyInsertsLeavesTheUpdatePending) {
  data.Goto(1);
  data.Edit(10);
  data.Append(4);
  data.Script = {urApplied};
  data.ApplyUpdates(TUpdateRecKinds{}.With(ukInsert));
  EXPECT_EQ(data.Seen, (std::vector<int32_t>{4}));
  data.Goto(1);
  EXPECT_EQ(data.GetUpdateResult(), urFail);
  EXPECT_TRUE(data.UpdatesPending());
}

// The verdicts apply to the entries in order 10, 20, 30. The two suspended entries end up with the
// urApplied of the third, so nothing is pending and the commit empties the cache.
TEST_F(MemDataCachedUpdates, SuspendedRunTakesTheVerdictOfItsLastEntry) {
  for (int32_t no = 1; no <= 3; ++no) data.Goto(no), data.Edit(10 * no);
  data.Script = {urSuspended, urSuspended, urApplied};
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_FALSE(data.UpdatesPending());
  data.CommitUpdates();
  EXPECT_EQ(data.CacheCount(), 0);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{10, 20, 30}));
}

// An urRetry hands the same entry to the callback again, so Seen shows 10 twice.
TEST_F(MemDataCachedUpdates, RetrySeesTheSameEntryAgainAndIsCapped) {
  data.Goto(1);
  data.Edit(10);
  data.Script = {urRetry, urApplied};
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.Seen, (std::vector<int32_t>{10, 10}));
  EXPECT_FALSE(data.UpdatesPending());

  // In the second part the script holds 100 retries. The walk throws after kMaxApplyRetries + 1
  // calls for the record 20 entry. That record stays current with urFail, and processing is over.
  data.Goto(2);
  data.Edit(20);
  data.Seen.clear();
  data.Script.assign(100, urRetry);
  EXPECT_THROW(data.ApplyUpdates(TUpdateRecKinds::All()), Exception);
  EXPECT_EQ(static_cast<int>(data.Seen.size()), TMemData::kMaxApplyRetries + 1);
  EXPECT_EQ(data.CurrentId(), 20);
  EXPECT_EQ(data.GetUpdateResult(), urFail);
  EXPECT_FALSE(data.InCacheProcessing());
}

// During throws after the callback has already set urApplied for record 1. The throw wins: record
// 1 becomes current with urFail and its change stays pending, even though record 2 was current
// before the walk.
TEST_F(MemDataCachedUpdates, CallbackThatSetsAppliedAndThenRaisesRecordsAFailure) {
  data.Goto(1);
  data.Edit(10);
  data.Goto(3);
  data.Edit(30);
  data.Script = {urApplied};
  data.During = [] { throw Exception(u"server refused"); };
  data.Goto(2);
  EXPECT_THROW(data.ApplyUpdates(TUpdateRecKinds::All()), Exception);
  EXPECT_EQ(data.CurrentId(), 10);  // the failing record is current
  EXPECT_EQ(data.GetUpdateResult(), urFail);
  EXPECT_TRUE(data.UpdatesPending());
  EXPECT_FALSE(data.InCacheProcessing());
  data.During = nullptr;
  data.CancelUpdates();
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 2, 3}));
}

// The first callback reverts record 1 and then answers urApplied. That answer is dropped, so the
// 20 and 30 entries each take their own urFail. Two entries remain and record 1 is back to id 1.
TEST_F(MemDataCachedUpdates, VerdictForAnEntryTheCallbackRemovedIsDropped) {
  for (int32_t no = 1; no <= 3; ++no) data.Goto(no), data.Edit(10 * no);
  // The first call reverts its own record and answers "applied"; that
  // answer must not land on the next entry, which itself fails.
  data.Script = {urApplied, urFail, urFail};
  bool first = true;
  // RevertRecord runs only on the first call, against the entry being handed out at that moment.
  data.During = [&] {
    if (first) data.RevertRecord();
    first = false;
  };
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.Seen, (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(data.CacheCount(), 2);
  data.Goto(2);
  EXPECT_EQ(data.GetUpdateResult(), urFail);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 20, 30}));
}

// Two edits of record 2 (to 20, then 21) make one entry. After it is applied, RestoreUpdates makes
// it pending again, and its old id is still 2 from before the first edit.
TEST_F(MemDataCachedUpdates, RestoreAfterApplyMakesChangesPendingWithTheirFirstOldValues) {
  data.Goto(2);
  data.Edit(20);
  data.Goto(2);
  data.Edit(21);
  data.Script = {urApplied};
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_FALSE(data.UpdatesPending());
  data.RestoreUpdates();
  EXPECT_TRUE(data.UpdatesPending());
  data.Goto(2);
  EXPECT_EQ(data.OldId(), 2);
  data.CancelUpdates();
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 2, 3}));
}

// CommitUpdates runs the apply walk, so the Script answers urApplied for the deletion of 2 and the
// insert of 4. After the commit a CancelUpdates changes nothing: the deletion is final and 3
// records remain.
TEST_F(MemDataCachedUpdates, CommitRemovesAppliedDeletionsForGood) {
  data.Goto(2);
  data.DeleteRecord();
  data.Append(4);
  data.Script = {urApplied, urApplied};
  data.CommitUpdates();
  EXPECT_EQ(data.CacheCount(), 0);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 3, 4}));
  data.CancelUpdates();
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(data.RecordCount(), 3);
}

// Only the third call gets last = true, and every call runs with InCacheProcessing true.
// AfterApplyUpdates fires before OnCacheApplied, since applied is still 0 inside it, and each
// fires once. Record 2 is current again afterwards.
TEST_F(MemDataCachedUpdates, WalkMarksTheLastEntryAndRaisesItsEventsOnceAtTheEnd) {
  for (int32_t no = 1; no <= 3; ++no) data.Goto(no), data.Edit(10 * no);
  int after = 0, applied = 0;
  std::vector<bool> processing;
  // The check that applied is 0 here proves AfterApplyUpdates comes before OnCacheApplied.
  data.AfterApplyUpdates = [&] {
    ++after;
    EXPECT_EQ(applied, 0);
  };
  data.OnCacheApplied = [&] { ++applied; };
  data.During = [&] { processing.push_back(data.InCacheProcessing()); };
  data.Script = {urApplied, urApplied, urApplied};
  data.Goto(2);
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.Lasts, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(processing, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(data.InCacheProcessing());
  EXPECT_EQ(after, 1);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(data.CurrentId(), 20);  // current again, as before the walk
}

// With no current record before the walk, there is still none after it.
TEST_F(MemDataCachedUpdates, CurrentBeforeTheWalkComesBackOnlyWhileItIsARecord) {
  data.Goto(1);
  data.Edit(10);
  data.SetToBegin();  // no current record
  data.Script = {urApplied};
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.GetCurrentItem(), nullptr);

  // The callback reverts the insert that was current: it is gone.
  data.Append(4);
  // The inserted item is kept so it can be compared after the callback reverts it. The walk must
  // not make that removed item current again, and the applied edit to 10 survives.
  TItemHeader* inserted = data.GetCurrentItem();
  data.During = [&] { data.RevertRecord(); };
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_NE(data.GetCurrentItem(), inserted);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{10, 2, 3}));
}

// The three entries get three verdicts: the update of 1 (urSuspended), the insert of 4 (urApplied)
// and the deletion of 3 (urApplied). Each callback adds 1 to the handed-back id. The update
// becomes 11 and the insert becomes 5, but the deleted record comes back as 3 on cancel.
TEST_F(MemDataCachedUpdates, ValuesTheCallbackHandsBackAreKeptExceptForADeletion) {
  data.Goto(1);
  data.Edit(10);  // an update, suspended
  data.Append(4);
  data.Goto(3);
  data.DeleteRecord();
  data.Script = {urSuspended, urApplied, urApplied};
  data.During = [&] { data.AddToNewId(1); };
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{11, 2, 5}));
  // The values applied are the update's old values from now on.
  data.Goto(1);
  EXPECT_EQ(data.OldId(), 11);
  // The deleted record comes back as it was.
  data.CancelUpdates();
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{11, 2, 3}));
}

// The filter hides id 99. The edit 2→20 is handed back as 20+79 = 99, so after the apply the
// record is filtered out and only 1 and 3 show.
TEST_F(MemDataCachedUpdates, AppliedValuesAreFilteredAndSortedAnew) {
  data.FilterFunc = [](void* rec) { return TCachedData::Id(rec) != 99; };
  data.FilterUpdated();
  data.Goto(2);
  data.Edit(20);
  data.Script = {urApplied};
  data.During = [&] { data.AddToNewId(79); };
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 3}));
  data.FilterFunc = nullptr;
  data.FilterUpdated();

  // Sorted on ID the records are 1, 3, 99. Record 1 is edited to 50, giving 3, 50, 99, and is
  // handed back as 50−48 = 2. The list re-sorts to 2, 3, 99, and the record numbers 1..3 follow
  // that order.
  data.SetIndexFieldNames(u"ID");
  data.Goto(1);
  data.Edit(50);  // 3, 50, 99
  data.Script = {urApplied};
  data.During = [&] { data.AddToNewId(-48); };
  data.ApplyUpdates(TUpdateRecKinds::All());
  const std::vector<int32_t> sorted{2, 3, 99};
  EXPECT_EQ(data.Ids(), sorted);
  for (int32_t no = 1; no <= 3; ++no) {
    data.Goto(no);
    EXPECT_EQ(data.CurrentId(), sorted[size_t(no - 1)]) << "record " << no;
  }
}

// The urRetry on the 20 entry repeats the whole suspended run from 10. That is why Seen is 10, 20,
// 10, 20, and the final urApplied settles both entries.
TEST_F(MemDataCachedUpdates, RetryRepeatsTheWholeSuspendedRunAndOnlyRetriesInARowCount) {
  data.Goto(1);
  data.Edit(10);
  data.Goto(2);
  data.Edit(20);
  data.Script = {urSuspended, urRetry, urSuspended, urApplied};
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.Seen, (std::vector<int32_t>{10, 20, 10, 20}));
  EXPECT_FALSE(data.UpdatesPending());

  // Ten retries for each of two entries: more than the cap in all, never in a row.
  data.RestoreUpdates();
  // Each entry gets 10 retries and then urApplied. The walk does not throw, so the 20 retries in
  // all are not counted together: only retries in a row are.
  data.Script.clear();
  for (int entry = 0; entry < 2; ++entry) {
    data.Script.insert(data.Script.end(), 10, urRetry);
    data.Script.push_back(urApplied);
  }
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_FALSE(data.UpdatesPending());
}

// Record 1 is suspended. The second call reverts record 2's entry and then throws, so nothing is
// recorded for the removed entry. Record 1 keeps urSuspended and is the only entry left.
TEST_F(MemDataCachedUpdates, AnErrorAfterTheCallbackRemovedItsEntryRecordsNothing) {
  data.Goto(1);
  data.Edit(10);
  data.Goto(2);
  data.Edit(20);
  data.Script = {urSuspended};
  bool first = true;
  data.During = [&] {
    // The first call only clears the flag, leaving record 1 with the scripted urSuspended.
    if (first) return void(first = false);
    data.RevertRecord();
    throw Exception(u"server refused");
  };
  EXPECT_THROW(data.ApplyUpdates(TUpdateRecKinds::All()), Exception);
  data.Goto(1);
  EXPECT_EQ(data.GetUpdateResult(), urSuspended);
  EXPECT_EQ(data.CacheCount(), 1);
}

// Closing the store inside the first callback stops the walk after entry 10. Neither event fires,
// processing is over, and there is no current record.
TEST_F(MemDataCachedUpdates, ACallbackThatClosesTheStoreEndsTheWalk) {
  data.Goto(1);
  data.Edit(10);
  data.Goto(2);
  data.Edit(20);
  int events = 0;
  data.AfterApplyUpdates = [&] { ++events; };
  data.OnCacheApplied = [&] { ++events; };
  data.During = [&] { data.Close(); };
  data.ApplyUpdates(TUpdateRecKinds::All());
  EXPECT_EQ(data.Seen, (std::vector<int32_t>{10}));
  EXPECT_FALSE(data.InCacheProcessing());
  EXPECT_EQ(events, 0);
  EXPECT_EQ(data.GetCurrentItem(), nullptr);
}

// With nothing cached, CancelUpdates does not raise OnCacheCanceled. After an update, a deletion
// and an insert it fires once and restores 1, 2, 3.
TEST_F(MemDataCachedUpdates, CancelRevertsEveryKindOfChange) {
  int canceled = 0;
  data.OnCacheCanceled = [&] { ++canceled; };
  data.CancelUpdates();
  EXPECT_EQ(canceled, 0);
  data.Goto(1);
  data.Edit(10);
  data.Goto(3);
  data.DeleteRecord();
  data.Append(4);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{10, 2, 4}));
  data.CancelUpdates();
  EXPECT_EQ(canceled, 1);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(data.RecordCount(), 3);
  EXPECT_FALSE(data.UpdatesPending());
}

}  // namespace
}  // namespace dbx::test

namespace dbx::test {
namespace {

// Records of one blob field "B".
class TBlobListData : public TMemData {
 public:
  // Cached updates stay off here, so the test's first append is not recorded as an insert.
  TBlobListData() { Open(); }
  ~TBlobListData() override { Close(); }
  TFieldDesc* B() { return Fields()[0]; }
  // Reads the current item's blob directly, so a record must be current.
  std::u16string Value() { return GetBlob(B(), ItemRecord(GetCurrentItem()))->AsWideString(); }
  // Writes Text into the current record's blob the way an edit does.
  void EditBlob(const std::u16string& Text) {
    // GetRecord copies the current record, and EditRecord is called before the blob in that copy
    // is rewritten. PostRecord then stores the edit as a cached update.
    std::vector<uint8_t> buf(static_cast<size_t>(RecordSize()));
    GetRecord(buf.data());
    EditRecord(buf.data());
    GetBlob(B(), buf.data())->SetAsWideString(Text);
    PostRecord(buf.data());
  }

 protected:
  void InternalOpen(bool) override {
    if (Fields().Count() == 0) InitFields();
  }
  // A single field, index 0, which is what B() returns.
  void CreateFieldDescs() override {
    auto b = CreateFieldDesc();
    b->SetName(u"B");
    b->SetDataType(dtBlob);
    b->SetSize(GetBufferSize(dtBlob, 0));
    Fields().Add(std::move(b));
  }
};

// The record holding "old" is appended before cached updates are turned on, so it starts
// unmodified.
TEST(MemDataCachedBlobs, UpdatedBlobIsSplitFromItsRollbackAndComesBackOnCancel) {
  TBlobListData data;
  std::vector<uint8_t> buf(static_cast<size_t>(data.RecordSize()));
  data.InitRecord(buf.data());
  data.CreateComplexFields(buf.data(), true);
  data.GetBlob(data.B(), buf.data())->SetAsWideString(u"old");
  // Clears the null flag so the blob written above counts as a value.
  data.SetNull(data.B(), buf.data(), false);
  data.AppendRecord(buf.data());
  data.SetCachedUpdates(true);

  data.EditBlob(u"new");
  EXPECT_EQ(data.Value(), u"new");
  std::vector<uint8_t> old(static_cast<size_t>(data.RecordSize()));
  data.GetOldRecord(old.data());
  // After the edit the old values hold a different blob object from the current record. Changing
  // "new" therefore left "old" intact for CancelUpdates.
  EXPECT_NE(data.GetBlob(data.B(), old.data()),
            data.GetBlob(data.B(), TMemData::ItemRecord(data.GetCurrentItem())));
  EXPECT_EQ(data.GetBlob(data.B(), old.data())->AsWideString(), u"old");
  data.CancelUpdates();
  data.SetRecordNo(1);
  EXPECT_EQ(data.Value(), u"old");

  // Applied and committed, the new value stays and nothing is pending.
  data.EditBlob(u"newer");
  std::vector<uint8_t> n(buf.size()), o(buf.size());
  // As in TCachedData, the apply walk is given buffers before CommitUpdates runs it.
  data.SetCacheRecBuf(n.data(), o.data());
  data.OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) { action = urApplied; };
  data.CommitUpdates();
  data.SetRecordNo(1);
  EXPECT_EQ(data.Value(), u"newer");
  EXPECT_FALSE(data.UpdatesPending());
}

}  // namespace
}  // namespace dbx::test
