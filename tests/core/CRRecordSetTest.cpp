// The database record set over a scripted server command: block fetch at
// the block boundaries, unidirectional mode in constant memory, a failing
// block fetch, a fetch break from another thread, executing and reopening,
// the updating table and the record set's property ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/CRAccess.h"
#include "core/CRSQLInfo.h"
#include "core/MemDataBlob.h"
#include "core/TextConv.h"

namespace dbx::record_set_tests {
namespace {

// A server command stand-in: executing moves the cursor to csExecuted.
class FakeCommand : public TCRCommand {
 public:
  TSQLParserClass GetParserClass() override { return &TParser::Make<TSQLParser>; }
  TCursorState GetCursorState() override { return state; }
  void SetCursorState(TCursorState Value) override { state = Value; }
  bool GetPrepared() override { return state >= csPrepared; }
  std::u16string CreateProcCall(const std::u16string&, bool, bool) override { return {}; }
  void Prepare() override {
    if (failPrepare) throw Exception(u"prepare failed");
    TCRCommand::Prepare();
  }
  void Unprepare() override {
    ++unprepares;
    TCRCommand::Unprepare();
  }
  void Execute() override {
    ++executes;
    if (onExecute) onExecute();
    if (failExecute) throw Exception(u"execute failed");
    state = csExecuted;
  }
  TCursorState state = csInactive;
  int executes = 0, unprepares = 0;
  bool failPrepare = false, failExecute = false;
  std::function<void()> onExecute;
};

// A record set whose server yields `rows` rows numbered from 1 (field ID,
// and optionally a blob field B holding one blob per row), at most one
// block per fetch; the block numbered `failBlock` (1-based) fails in
// FetchBlock, or in AfterFetchBlock with `failAfterLink`.
class FakeRecordSet : public TCRRecordSet {
 public:
  ~FakeRecordSet() override { Close(); }

  FakeCommand& Cmd() { return *static_cast<FakeCommand*>(GetCommand()); }
  int Blocks() const {
    int n = 0;
    for (TBlockHeader* b = BlockMan.FirstBlock(); b; b = b->Next) ++n;
    return n;
  }
  TBlockHeader* FirstBlock() const { return BlockMan.FirstBlock(); }
  bool EofFlag() const { return FEOF; }
  bool HasFetchBuffer() const { return FFetchBuffer != nullptr; }
  int32_t Id(void* Rec) {
    int32_t id;
    std::memcpy(&id, static_cast<uint8_t*>(Rec) + FFields[0]->Offset(), sizeof id);
    return id;
  }
  int32_t CurrentId() { return Id(ItemRecord(GetCurrentItem())); }
  // The ids of the items in the list, first to last.
  std::vector<int32_t> ListIds() {
    std::vector<int32_t> ids;
    for (TItemHeader* i = GetFirstItem(); i; i = i->Next) ids.push_back(Id(ItemRecord(i)));
    return ids;
  }

  int64_t rows = 0;
  int64_t produced = 0;
  int blocksFetched = 0;
  int failBlock = 0;
  bool failAfterLink = false;
  bool absorb = false;
  bool withBlob = false;
  int endFetches = 0, fetchBufferAllocs = 0, afterFetches = 0;
  int32_t lastBufferSize = 0;
  std::atomic<int> blocksStarted{0};

 protected:
  void CreateCommand() override { SetCommand(TCRCommand::New<FakeCommand>()); }
  void CreateFieldDescs() override {
    AddField(u"ID", dtInt32);
    if (withBlob) AddField(u"B", dtBlob);
  }
  void AddField(const char16_t* Name, uint16_t DataType) {
    auto field = CreateFieldDesc();
    field->SetName(Name);
    field->SetDataType(DataType);
    field->SetSize(GetBufferSize(DataType, 0));
    field->SetFieldNo(static_cast<uint16_t>(Fields().Count() + 1));
    Fields().Add(std::move(field));
  }
  void AllocFetchBuffer() override {
    ++fetchBufferAllocs;
    lastBufferSize = FFetchRows * 8;
    FFetchBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(lastBufferSize));
    FFetchBufferSize = lastBufferSize;
  }
  void FetchBlock(TBlockHeader* Block, bool, int32_t& RowsObtained) override {
    blocksStarted.fetch_add(1);
    const bool failing = ++blocksFetched == failBlock;
    RowsObtained = 0;
    while (RowsObtained < Block->ItemCount && produced < rows) {
      void* rec = ItemRecord(BlockItem(Block, RowsObtained));
      const int32_t id = static_cast<int32_t>(++produced);
      std::memcpy(static_cast<uint8_t*>(rec) + FFields[0]->Offset(), &id, sizeof id);
      SetNull(FFields[0], rec, false);
      if (withBlob) SetNull(FFields[1], rec, true);
      ++RowsObtained;
      if (failing && !failAfterLink && RowsObtained == 3) throw Exception(u"fetch failed");
    }
    if (RowsObtained < Block->ItemCount) Cmd().state = csFetched;
  }
  // Every item of a new block gets its blob before the fetch, as a
  // server class that fetches into the objects does.
  void InitBlock(TBlockHeader* Block) override {
    TCRRecordSet::InitBlock(Block);
    if (!withBlob) return;
    for (int i = 0; i < Block->ItemCount; ++i) CreateComplexField(ItemRecord(BlockItem(Block, i)), FFields[1]);
  }
  void AfterFetchBlock(TBlockHeader*, bool) override {
    if (blocksFetched == failBlock && failAfterLink) throw Exception(u"after fetch failed");
  }
  void EndFetch(bool) override { ++endFetches; }
  bool ProcessFetchException(const std::exception&) override { return absorb; }
};

std::unique_ptr<FakeRecordSet> MakeRecordSet(int64_t rows, int32_t fetchRows = 25) {
  auto rs = TCRRecordSet::New<FakeRecordSet>();
  rs->rows = rows;
  rs->SetProp(prFetchRows, Variant(fetchRows));
  rs->SetSQL(u"select id from t");
  return rs;
}

// Reads every remaining record; answers the ids read.
std::vector<int32_t> ReadAll(FakeRecordSet& rs) {
  std::vector<int32_t> ids;
  for (rs.GetNextRecord(nullptr); !rs.Eof(); rs.GetNextRecord(nullptr)) ids.push_back(rs.CurrentId());
  return ids;
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// ---- Block boundaries -------------------------------------------------------

TEST(CRRecordSetFetch, RowCountsAroundTheBlockSize) {
  struct Case {
    int rows;
    int blocks;        // item blocks left in memory once everything is read
    bool noCountData;  // the last block came back short
    int endFetches;    // fetches that found no rows
  };
  for (const Case& c : {Case{0, 0, false, 1}, Case{25, 1, false, 1}, Case{26, 2, true, 0}, Case{60, 3, true, 0}}) {
    SCOPED_TRACE(c.rows);
    auto rs = MakeRecordSet(c.rows);
    rs->withBlob = true;  // unused items of a short block leak their blobs unless freed
    rs->Open();
    EXPECT_EQ(rs->Cmd().state, c.rows == 0 ? csFetched : csFetching);
    EXPECT_EQ(ReadAll(*rs), Range(1, c.rows));
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(rs->RecordCount(), c.rows);
    EXPECT_EQ(rs->RowsFetched(), c.rows);
    EXPECT_EQ(rs->Blocks(), c.blocks);
    EXPECT_EQ(rs->NoCountData(), c.noCountData);
    EXPECT_EQ(rs->endFetches, c.endFetches);
    EXPECT_EQ(rs->Cmd().state, csFetched);
    EXPECT_FALSE(rs->HasFetchBuffer());  // released at the end of the data
    // Going back walks the same records.
    std::vector<int32_t> back;
    for (rs->GetPriorRecord(nullptr); !rs->Bof(); rs->GetPriorRecord(nullptr))
      back.insert(back.begin(), rs->CurrentId());
    EXPECT_EQ(back, Range(1, c.rows));
  }
}

TEST(CRRecordSetFetch, FetchAllReadsEverythingOnOpenAndShortBlockItemsServeInserts) {
  auto rs = MakeRecordSet(30, 25);
  rs->SetProp(prFetchAll, Variant(true));
  rs->Open();
  EXPECT_EQ(rs->ListIds(), Range(1, 30));
  EXPECT_EQ(rs->Cmd().state, csFetched);
  // The 20 unused items of the short block are on the free list: an
  // appended record takes one of them instead of a new block.
  std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
  const int32_t id = 99;
  std::memcpy(rec.data() + rs->Fields()[0]->Offset(), &id, sizeof id);
  rs->AppendRecord(rec.data());
  EXPECT_EQ(rs->Blocks(), 2);
  EXPECT_EQ(rs->ListIds().back(), 99);
  EXPECT_EQ(rs->RecordCount(), 31);
}

// ---- Unidirectional mode ----------------------------------------------------

TEST(CRRecordSetFetch, UniDirectionalKeepsOneBlockOverAThousandRows) {
  auto rs = MakeRecordSet(1000, 25);
  rs->withBlob = true;  // one blob per row: a block not freed on reuse leaks them
  rs->SetProp(prUniDirectional, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));  // ignored in unidirectional mode
  Variant fetchAll;
  rs->GetProp(prFetchAll, fetchAll);
  EXPECT_FALSE(fetchAll.AsBoolean());
  rs->Open();
  TBlockHeader* block = rs->FirstBlock();
  ASSERT_NE(block, nullptr);
  int32_t expected = 0;
  int maxBlocks = 0;
  for (rs->GetNextRecord(nullptr); !rs->Eof(); rs->GetNextRecord(nullptr)) {
    ++expected;
    ASSERT_EQ(rs->CurrentId(), expected);
    ASSERT_EQ(rs->GetRecordNo(), expected);  // order numbers keep increasing across blocks
    maxBlocks = std::max(maxBlocks, rs->Blocks());
    ASSERT_EQ(rs->FirstBlock(), block);
    ASSERT_LE(static_cast<int>(rs->ListIds().size()), 25);
  }
  EXPECT_EQ(expected, 1000);
  EXPECT_EQ(maxBlocks, 1);
  EXPECT_EQ(rs->blocksFetched, 41);  // 40 full blocks and the empty one
}

TEST(CRRecordSetFetch, UniDirectionalEndOfDataEmptiesTheList) {
  // A fetch that finds no more rows ends with an empty list, its block
  // given back; a short last block ends the data itself and stays.
  struct Case {
    int rows;
    std::vector<int32_t> left;
    int blocks;
  };
  for (const Case& c : {Case{100, {}, 0}, Case{90, Range(76, 90), 1}}) {
    SCOPED_TRACE(c.rows);
    auto rs = MakeRecordSet(c.rows, 25);
    rs->withBlob = true;
    rs->SetProp(prUniDirectional, Variant(true));
    rs->Open();
    EXPECT_EQ(ReadAll(*rs), Range(1, c.rows));
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(rs->ListIds(), c.left);
    EXPECT_EQ(rs->Blocks(), c.blocks);
    EXPECT_EQ(rs->GetCurrentItem(), nullptr);
  }
}

TEST(CRRecordSetFetch, UniDirectionalBlockFollowsAChangedFetchRows) {
  auto rs = MakeRecordSet(100, 25);
  rs->withBlob = true;
  rs->SetProp(prUniDirectional, Variant(true));
  rs->Open();
  for (int i = 0; i < 25; ++i) rs->GetNextRecord(nullptr);
  rs->SetProp(prFetchRows, Variant(int32_t{10}));
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(rs->CurrentId(), 26);
  EXPECT_EQ(rs->GetRecordNo(), 26);
  EXPECT_EQ(rs->Blocks(), 1);
  EXPECT_EQ(rs->FirstBlock()->ItemCount, 10);  // the server fills what the fetch buffer holds
  EXPECT_EQ(rs->ListIds(), Range(26, 35));
  EXPECT_EQ(ReadAll(*rs), Range(27, 100));
}

TEST(CRRecordSetFetch, SwitchingToUniDirectionalMidwayDropsTheRowsInMemory) {
  auto rs = MakeRecordSet(60, 25);
  rs->withBlob = true;  // rows cut off the list without freeing leak their blobs
  rs->Open();
  for (int i = 0; i < 25; ++i) rs->GetNextRecord(nullptr);
  rs->SetProp(prUniDirectional, Variant(true));
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(rs->CurrentId(), 26);
  EXPECT_EQ(rs->GetRecordNo(), 26);
  EXPECT_EQ(rs->ListIds(), Range(26, 50));
  EXPECT_EQ(ReadAll(*rs), Range(27, 60));
}

TEST(CRRecordSetFetch, UniDirectionalNavigationAndBookmarks) {
  auto rs = MakeRecordSet(60, 25);
  rs->SetProp(prUniDirectional, Variant(true));
  rs->Open();
  rs->GetNextRecord(nullptr);
  TRecBookmark first;
  rs->GetBookmark(&first);
  EXPECT_TRUE(rs->BookmarkValid(&first));
  for (int i = 0; i < 25; ++i) rs->GetNextRecord(nullptr);
  EXPECT_EQ(rs->CurrentId(), 26);
  // The item memory of row 1 now holds row 26: the bookmark is gone.
  EXPECT_FALSE(rs->BookmarkValid(&first));
  // No way back.
  rs->GetPriorRecord(nullptr);
  EXPECT_TRUE(rs->Bof());
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(rs->CurrentId(), 26);

  // Deleting keeps the numbering of the rows that follow continuous.
  rs->DeleteRecord();
  EXPECT_EQ(rs->CurrentId(), 27);
  EXPECT_EQ(rs->GetRecordNo(), 26);
  while (rs->CurrentId() != 50) rs->GetNextRecord(nullptr);
  rs->DeleteRecord();  // the block's last row: the next block takes its place
  EXPECT_EQ(rs->CurrentId(), 51);
  EXPECT_EQ(rs->GetRecordNo(), 49);
  EXPECT_EQ(rs->Blocks(), 1);
  int left = 0;
  for (; !rs->Eof(); rs->GetNextRecord(nullptr)) ++left;
  EXPECT_EQ(left, 10);
}

// ---- Failing block fetch ----------------------------------------------------

TEST(CRRecordSetFetch, FailedBlockFetchLeavesTheListAsItWas) {
  struct Case {
    bool uni;
    bool afterLink;  // fails after the rows were linked in
    std::vector<int32_t> left;
    int blocks;
  };
  for (const Case& c : {Case{false, false, Range(1, 50), 2}, Case{false, true, Range(1, 50), 2},
                        Case{true, false, {}, 0}, Case{true, true, {}, 0}}) {
    SCOPED_TRACE(std::to_string(c.uni) + std::to_string(c.afterLink));
    auto rs = MakeRecordSet(70, 25);
    rs->withBlob = true;  // a failed block whose blobs are not freed leaks them
    rs->failBlock = 3;
    rs->failAfterLink = c.afterLink;
    rs->SetProp(prUniDirectional, Variant(c.uni));
    rs->Open();
    for (int i = 0; i < 50; ++i) rs->GetNextRecord(nullptr);
    try {
      rs->GetNextRecord(nullptr);
      ADD_FAILURE() << "the failing fetch did not raise";
    } catch (const Exception& e) {
      EXPECT_EQ(ToUtf8(e.Message()), c.afterLink ? "after fetch failed" : "fetch failed");
    }
    EXPECT_TRUE(rs->EofFlag());
    EXPECT_EQ(rs->ListIds(), c.left);
    EXPECT_EQ(rs->Blocks(), c.blocks);
    EXPECT_EQ(rs->RecordCount(), c.uni ? 0 : 50);
    EXPECT_EQ(rs->RowsFetched(), c.uni ? 0 : 50);
    // The store stays usable: an appended record gets a fresh item (a free
    // list pointing into the freed block would be a use after free).
    std::vector<uint8_t> rec(static_cast<size_t>(rs->RecordSize()));
    rs->InitRecord(rec.data());
    rs->AppendRecord(rec.data());
    EXPECT_EQ(rs->RecordCount(), (c.uni ? 0 : 50) + 1);
    rs->Close();
  }
}

TEST(CRRecordSetFetch, AbsorbedFetchErrorEndsTheFetchQuietly) {
  auto rs = MakeRecordSet(70, 25);
  rs->failBlock = 2;
  rs->absorb = true;
  rs->Open();
  EXPECT_EQ(ReadAll(*rs), Range(1, 25));
  EXPECT_EQ(rs->Blocks(), 1);
}

// ---- Fetch break ------------------------------------------------------------

TEST(CRRecordSetBreak, BreakFromAnotherThreadStopsTheFetch) {
  auto rs = MakeRecordSet(INT_MAX, 25);
  rs->SetProp(prUniDirectional, Variant(true));
  rs->Open();
  std::atomic<bool> stopped{false};
  std::u16string message;
  std::thread reader([&] {
    try {
      for (;;) rs->GetNextRecord(nullptr);
    } catch (const Exception& e) {
      message = e.Message();
    }
    stopped = true;
  });
  while (rs->blocksStarted.load() < 3) std::this_thread::yield();
  rs->BreakFetch();
  reader.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(message, u"Query opening was canceled during data fetching");
  // Opening again clears the break.
  rs->Close();
  rs->produced = 0;
  rs->rows = 3;
  rs->Open();
  EXPECT_EQ(ReadAll(*rs), Range(1, 3));
}

TEST(CRRecordSetBreak, BreakWhileTheStatementRunsStopsTheFirstFetch) {
  // Regression: the break flag was cleared after executing, so a break
  // asked for while the statement ran was lost.
  auto rs = MakeRecordSet(10, 25);
  rs->Cmd().onExecute = [&] { rs->BreakFetch(); };
  try {
    rs->Open();
    ADD_FAILURE() << "open did not raise";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Query opening was canceled during data fetching");
  }
  EXPECT_FALSE(rs->Active());
}

TEST(CRRecordSetBreak, ExecutingAgainClearsABreakLeftFromBefore) {
  // A break asked for after the last fetch of a run is not carried into
  // the fetches of the next execution.
  auto rs = MakeRecordSet(30, 25);
  rs->Open();
  rs->BreakFetch();
  rs->ExecCommand();
  EXPECT_EQ(rs->Cmd().state, csExecuted);
  EXPECT_EQ(ReadAll(*rs), Range(1, 30));
}

TEST(CRRecordSetBreak, CancelFromBeforeFetchEndsTheData) {
  auto rs = MakeRecordSet(100, 25);
  int calls = 0;
  rs->SetOnBeforeFetch([&](bool& Cancel) { Cancel = ++calls == 2; });
  rs->SetOnAfterFetch([&] { ++rs->afterFetches; });
  rs->Open();
  EXPECT_EQ(ReadAll(*rs), Range(1, 25));
  EXPECT_EQ(rs->Cmd().state, csFetched);
  EXPECT_EQ(rs->afterFetches, 1);  // not after the cancelled fetch
}

// ---- Executing, preparing, reopening ----------------------------------------

TEST(CRRecordSetExec, AfterExecFetchHearsTheOutcome) {
  auto rs = MakeRecordSet(5, 25);
  std::vector<bool> outcomes;
  rs->SetAfterExecFetch([&](bool ok) { outcomes.push_back(ok); });
  rs->Open();
  rs->Close();
  rs->Cmd().failExecute = true;
  EXPECT_THROW(rs->Open(), Exception);
  EXPECT_FALSE(rs->Active());
  EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
  EXPECT_EQ(rs->Cmd().BatchIters(), 1);
  EXPECT_EQ(rs->Cmd().executes, 2);
}

TEST(CRRecordSetExec, ReopenExecutesAgainAndStartsOver) {
  auto rs = MakeRecordSet(30, 25);
  int reopens = 0;
  rs->SetOnReopen([&] { ++reopens; });
  rs->Open();
  EXPECT_EQ(ReadAll(*rs).size(), 30u);
  rs->produced = 0;
  rs->Reopen();
  EXPECT_EQ(reopens, 1);
  EXPECT_EQ(rs->Cmd().executes, 2);
  EXPECT_EQ(rs->RecordCount(), 25);
  EXPECT_EQ(ReadAll(*rs), Range(1, 30));
}

TEST(CRRecordSetExec, FailedPrepareLeavesTheRecordSetUnprepared) {
  auto rs = MakeRecordSet(1);
  rs->Cmd().failPrepare = true;
  EXPECT_THROW(rs->Prepare(), Exception);
  EXPECT_FALSE(rs->Prepared());
  EXPECT_EQ(rs->Cmd().unprepares, 1);
  rs->Cmd().failPrepare = false;
  rs->Cmd().SetCommandType(ctCursor);
  rs->Prepare();
  EXPECT_TRUE(rs->Prepared());
  EXPECT_EQ(rs->Fields().Count(), 1);  // a cursor's fields are described on prepare
  EXPECT_FALSE(rs->CanDisconnect());   // csPrepared
  rs->Disconnect();
  EXPECT_FALSE(rs->Prepared());
  EXPECT_TRUE(rs->CanDisconnect());
}

// ---- Updating table and identity field --------------------------------------

TEST(CRRecordSetUpdatingTable, FoundByNameOrAliasOrAddedByName) {
  auto rs = MakeRecordSet(1);
  TCRTablesInfo& tables = rs->TablesInfo();
  // Without tables: no updating table, or the name added as a table.
  rs->InitUpdatingTableIdx();
  EXPECT_EQ(rs->GetUpdatingTableInfo(), nullptr);
  rs->SetProp(prUpdatingTable, Variant(u"dept"));
  rs->InitUpdatingTableIdx();
  EXPECT_TRUE(rs->UpdTableIsArtificial());
  ASSERT_NE(rs->GetUpdatingTableInfo(), nullptr);
  EXPECT_EQ(rs->GetUpdatingTableInfo()->TableName(), u"dept");

  tables.Clear();
  TCRTableInfo* t1 = tables.Add();
  t1->SetTableName(u"T1");
  TCRTableInfo* t2 = tables.Add();
  t2->SetTableName(u"T2");
  t2->SetTableAlias(u"B");
  struct Case {
    const char16_t* name;
    int index;
  };
  for (const Case& c : {Case{u"T2", 1}, Case{u"B", 1}, Case{u"", 0}, Case{u"t1", 0}}) {
    rs->SetProp(prUpdatingTable, Variant(c.name));
    rs->InitUpdatingTableIdx();
    EXPECT_EQ(rs->UpdatingTableInfoIdx(), c.index) << ToUtf8(c.name);
    EXPECT_FALSE(rs->UpdTableIsArtificial());
  }
  rs->SetProp(prUpdatingTable, Variant(u"NOPE"));
  try {
    rs->InitUpdatingTableIdx();
    ADD_FAILURE() << "an unknown table was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Wrong UpdatingTable value - table NOPE is unknown");
  }
}

TEST(CRRecordSetUpdatingTable, IdentityFieldIsTheUpdatingTablesAutoIncrementField) {
  auto rs = MakeRecordSet(1);
  rs->Open();
  TCRTableInfo* t = rs->TablesInfo().Add();
  t->SetTableName(u"T");
  auto* id = dynamic_cast<TCRFieldDesc*>(rs->Fields()[0]);
  ASSERT_NE(id, nullptr);
  id->SetIsAutoIncrement(true);
  rs->SetProp(prUpdatingTable, Variant(u"T"));  // active: found at once
  EXPECT_EQ(rs->IdentityField(), nullptr);      // the field has no table yet
  id->SetTableInfo(t);
  rs->SetProp(prUpdatingTable, Variant(u"T"));
  EXPECT_EQ(rs->IdentityField(), id);
  rs->Close();
  EXPECT_EQ(rs->IdentityField(), nullptr);  // the fields are gone
}

// ---- Sorting and values -----------------------------------------------------

TEST(CRRecordSetValues, SortingFetchesEverythingFirst) {
  auto rs = MakeRecordSet(60, 25);
  rs->Open();
  EXPECT_EQ(rs->ListIds().size(), 25u);
  rs->SetProp(prIndexFieldNames, Variant(u"ID DESC"));
  std::vector<int32_t> expected = Range(1, 60);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(rs->ListIds(), expected);
  EXPECT_EQ(rs->Cmd().state, csFetched);
}

TEST(CRRecordSetValues, MappedBufferOfABlankFieldIsNullUnlessItHoldsAnObject) {
  auto rs = MakeRecordSet(1);
  rs->withBlob = true;
  rs->Open();
  rs->GetNextRecord(nullptr);
  void* rec = TMemData::ItemRecord(rs->GetCurrentItem());
  struct Case {
    int field;
    bool blank;
    bool buffer;
  };
  rs->SetNull(rs->Fields()[0], rec, true);
  for (const Case& c : {Case{0, true, false}, Case{1, true, true}}) {
    uint16_t type;
    int32_t length;
    bool hasParent, fixed, blank, native;
    void* buf = nullptr;
    rs->GetMappedFieldBuf(rec, rs->Fields()[c.field], type, length, hasParent, fixed, blank, native, buf);
    EXPECT_EQ(blank, c.blank) << c.field;
    EXPECT_EQ(buf != nullptr, c.buffer) << c.field;
    EXPECT_TRUE(native);
  }
}

// ---- Properties -------------------------------------------------------------

TEST(CRRecordSetProps, FetchRowsIsCheckedAndFreesTheFetchBuffer) {
  auto rs = MakeRecordSet(100, 25);
  rs->Open();
  EXPECT_TRUE(rs->HasFetchBuffer());
  EXPECT_EQ(rs->lastBufferSize, 25 * 8);
  rs->SetProp(prFetchRows, Variant(int32_t{25}));  // unchanged: kept
  EXPECT_TRUE(rs->HasFetchBuffer());
  rs->SetProp(prFetchRows, Variant(int32_t{10}));
  EXPECT_FALSE(rs->HasFetchBuffer());
  EXPECT_TRUE(rs->Fetch(false));
  EXPECT_EQ(rs->fetchBufferAllocs, 2);
  EXPECT_EQ(rs->lastBufferSize, 10 * 8);
  EXPECT_EQ(rs->RecordCount(), 35);
  // A block's item count is 16-bit: other values are refused and change
  // nothing.
  for (int32_t bad : {0, -1, 65536}) {
    EXPECT_THROW(rs->SetProp(prFetchRows, Variant(bad)), Exception) << bad;
  }
  EXPECT_EQ(rs->FetchRows(), 10);
}

TEST(CRRecordSetProps, KeptValuesLockAndUnknownIds) {
  auto rs = MakeRecordSet(1);
  struct Case {
    int prop;
    Variant value;
  };
  for (const Case& c : {Case{prReadOnly, Variant(true)}, Case{prExtendedFieldsInfo, Variant(true)},
                        Case{prDefaultValues, Variant(true)}, Case{prFieldOrigins, Variant(int32_t{2})},
                        Case{prFullRefresh, Variant(true)}, Case{prSetFieldsReadOnly, Variant(true)},
                        Case{prKeyFields, Variant(u"ID;NAME")}}) {
    EXPECT_TRUE(rs->SetProp(c.prop, c.value));
    Variant got;
    EXPECT_TRUE(rs->GetProp(c.prop, got));
    EXPECT_EQ(got.AsWideString(), c.value.AsWideString()) << c.prop;
  }
  rs->SetProp(prLockFetchAll, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  Variant fetchAll;
  rs->GetProp(prFetchAll, fetchAll);
  EXPECT_FALSE(fetchAll.AsBoolean());
  EXPECT_TRUE(rs->SetProp(41, Variant(true)));
  EXPECT_THROW(rs->SetProp(9999, Variant(true)), EAssertionFailed);
  Variant v;
  EXPECT_THROW(rs->GetProp(prUniDirectional, v), EAssertionFailed);
}

}  // namespace
}  // namespace dbx::record_set_tests
