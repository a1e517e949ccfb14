// The in-memory record list: navigation, record numbers, bookmarks and
// filtering, checked against a plain vector model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "core/MemDataList.h"
#include "core/MemDataStoreFixture.h"

namespace dbx::test {
namespace {

// A list of records holding one Int32 field "ID".
class TListData : public TMemData {
 public:
  TListData() { Open(); }
  ~TListData() override { Close(); }

  int32_t Id(void* RecBuf) const {
    int32_t v;
    std::memcpy(&v, RecBuf, sizeof v);
    return v;
  }
  void Insert(int32_t Value) {
    std::vector<uint8_t> buf(static_cast<size_t>(RecordSize()));
    InitRecord(buf.data());
    std::memcpy(buf.data(), &Value, sizeof Value);
    SetNull(Fields()[0], buf.data(), false);
    InsertRecord(buf.data());
  }
  int32_t CurrentId() { return Id(ItemRecord(GetCurrentItem())); }

 protected:
  void InternalOpen(bool) override {
    if (Fields().Count() == 0) InitFields();
  }
  void CreateFieldDescs() override {
    auto field = CreateFieldDesc();
    field->SetName(u"ID");
    field->SetDataType(dtInt32);
    field->SetSize(4);
    Fields().Add(std::move(field));
  }
};

// The model: every row with its visibility; record numbers count visible rows.
struct ModelRow {
  int32_t Id;
  bool Visible;
};

void CheckAgainstModel(TListData& data, const std::vector<ModelRow>& model,
                       std::map<int32_t, TRecBookmark>& marks) {
  int32_t visible = 0;
  for (const ModelRow& row : model) visible += row.Visible;
  ASSERT_EQ(data.RecordCount(), visible);
  data.SetToBegin();
  int32_t no = 0;
  for (const ModelRow& row : model) {
    if (!row.Visible) continue;
    ++no;
    data.GetNextRecord(nullptr);
    ASSERT_FALSE(data.Eof());
    ASSERT_EQ(data.CurrentId(), row.Id);
    ASSERT_EQ(data.GetRecordNo(), no);
  }
  data.GetNextRecord(nullptr);
  ASSERT_TRUE(data.Eof());
  // Every bookmark ever taken finds its row while the row is visible, and
  // is invalid (positions nowhere) once the row is deleted or hidden.
  for (auto& [id, mark] : marks) {
    // An init-capture: clang 14 cannot capture a structured binding.
    auto row = std::find_if(model.begin(), model.end(), [id = id](const ModelRow& r) { return r.Id == id; });
    const bool live = row != model.end() && row->Visible;
    ASSERT_EQ(data.BookmarkValid(&mark), live) << "bookmark of " << id;
    data.SetToEnd();
    data.SetToBookmark(&mark);
    if (row != model.end()) {
      ASSERT_EQ(data.CurrentId(), id);
    } else {
      ASSERT_TRUE(data.Eof()) << "bookmark of deleted " << id;
    }
  }
  // Positioning by number, from the far end first.
  for (int32_t n = visible; n >= 1; n -= 3) {
    data.SetRecordNo(n);
    ASSERT_EQ(data.GetRecordNo(), n);
  }
}

TEST(MemDataList, RandomChangesAgreeWithAVectorModel) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TListData data;
    std::vector<ModelRow> model;
    std::map<int32_t, TRecBookmark> marks;
    int32_t modulus = 0;  // rows whose Id % modulus == 1 are hidden
    auto hidden = [&](int32_t id) { return modulus > 1 && id % modulus == 1; };
    data.FilterFunc = nullptr;
    int32_t nextId = 1;
    for (int step = 0; step < 120; ++step) {
      const int op = static_cast<int>(rng() % 10);
      int32_t visible = data.RecordCount();
      if (op < 5 || visible == 0) {
        const int32_t id = nextId++;
        const int where = static_cast<int>(rng() % 3);
        size_t pos;
        if (where == 0) {
          data.SetToBegin();
          pos = 0;
        } else if (where == 1 || visible == 0) {
          data.SetToEnd();
          pos = model.size();
        } else {
          const int32_t no = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(visible));
          data.SetRecordNo(no);
          int32_t seen = 0;
          pos = 0;
          while (pos < model.size() && !(model[pos].Visible && ++seen == no)) ++pos;
        }
        data.Insert(id);
        data.GetBookmark(&marks[id]);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), {id, !hidden(id)});
      } else if (op < 8) {
        const int32_t no = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(visible));
        data.SetRecordNo(no);
        ASSERT_EQ(data.GetRecordNo(), no);
        const int32_t id = data.CurrentId();
        data.DeleteRecord();
        std::erase_if(model, [id](const ModelRow& r) { return r.Id == id; });
      } else {
        modulus = static_cast<int32_t>(rng() % 4);
        if (modulus > 1)
          data.FilterFunc = [&data, &hidden](void* rec) { return !hidden(data.Id(rec)); };
        else
          data.FilterFunc = nullptr;
        data.FilterUpdated();
        for (ModelRow& row : model) row.Visible = !hidden(row.Id);
      }
      ASSERT_NO_FATAL_FAILURE(CheckAgainstModel(data, model, marks)) << "step " << step;
    }
  }
}

TEST(MemDataList, DeletingNearTheFrontShiftsTheOffsetNearTheEndRenumbersTheTail) {
  TListData data;
  for (int32_t i = 1; i <= 10; ++i) data.Insert(i), data.SetToEnd();
  data.SetRecordNo(2);
  data.DeleteRecord();
  EXPECT_EQ(data.CurrentId(), 3);
  const int32_t order = data.GetCurrentItem()->Order;  // a packed member: copied first
  EXPECT_EQ(order, 3);
  EXPECT_EQ(data.GetRecordNo(), 2);
  data.SetRecordNo(8);
  data.DeleteRecord();  // the record with Id 9
  EXPECT_EQ(data.CurrentId(), 10);
  EXPECT_EQ(data.GetRecordNo(), 8);
  EXPECT_EQ(data.RecordCount(), 8);
}

TEST(MemDataList, EmptyAndSingleRecordEdges) {
  TListData data;
  data.SetToBegin();
  data.GetNextRecord(nullptr);
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(data.GetRecordNo(), 0);
  data.Insert(7);
  data.DeleteRecord();
  EXPECT_TRUE(data.Bof());
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(data.GetCurrentItem(), nullptr);
}

TEST(MemDataList, StaleBookmarkIsInvalidEvenWhenItsMemoryHoldsAnotherRow) {
  TListData data;
  data.Insert(1);
  data.SetToEnd();
  data.Insert(2);
  TRecBookmark mark;
  data.GetBookmark(&mark);
  data.DeleteRecord();
  data.SetToEnd();
  data.Insert(3);  // takes the freed item's memory
  ASSERT_EQ(data.GetCurrentItem(), mark.Item);
  EXPECT_FALSE(data.BookmarkValid(&mark));
  data.SetToBegin();
  data.SetToBookmark(&mark);
  EXPECT_TRUE(data.Bof());

  // A whole block going back to the platform: the bookmark's item is not
  // read at all (the sanitizer build sees any read).
  TRecBookmark gone;
  data.GetBookmark(&gone);
  while (data.RecordCount() > 0) {
    data.SetRecordNo(1);
    data.DeleteRecord();
  }
  EXPECT_FALSE(data.BookmarkValid(&gone));
  data.SetToBookmark(&gone);
  EXPECT_EQ(data.GetCurrentItem(), nullptr);
}

// SetToItem takes only an item in use: the item of a deleted record (its
// memory kept on the block's free list) is refused, and the current record
// stays.
TEST(MemDataList, SetToItemRefusesAFreedItem) {
  TListData data;
  for (int32_t i = 1; i <= 3; ++i) data.Insert(i), data.SetToEnd();
  data.SetRecordNo(2);
  TItemHeader* freed = data.GetCurrentItem();
  data.DeleteRecord();
  data.SetRecordNo(1);
  EXPECT_FALSE(data.SetToItem(freed));
  EXPECT_EQ(data.CurrentId(), 1);
  EXPECT_EQ(data.GetRecordNo(), 1);
  ASSERT_TRUE(data.SetToItem(data.GetFirstItem()->Next));
  EXPECT_EQ(data.CurrentId(), 3);
}

TEST(MemDataList, BookmarksFollowTheirRowAndCompareByItem) {
  TListData data;
  for (int32_t i = 1; i <= 30; ++i) data.Insert(i), data.SetToEnd();
  data.SetRecordNo(20);
  TRecBookmark b20, b20again, b5;
  data.GetBookmark(&b20);
  data.GetBookmark(&b20again);
  data.SetRecordNo(5);
  data.GetBookmark(&b5);
  data.SetToBegin();
  data.Insert(100);  // numbers shift by one
  b20again.Order = 99;
  EXPECT_EQ(data.CompareBookmarks(&b20, &b20again), 0);
  EXPECT_EQ(data.CompareBookmarks(&b5, &b20), -1);
  data.SetToBookmark(&b20);
  EXPECT_EQ(data.CurrentId(), 20);
  EXPECT_EQ(data.GetRecordNo(), 21);
  // Rows deleted elsewhere (a block released) do not invalidate it.
  for (int i = 0; i < 26; ++i) {
    data.SetRecordNo(1);
    if (data.CurrentId() == 20) data.SetRecordNo(2);
    data.DeleteRecord();
  }
  EXPECT_TRUE(data.BookmarkValid(&b20));
  data.SetToBookmark(&b20);
  EXPECT_EQ(data.CurrentId(), 20);
}

TEST(MemDataList, OldGenerationBookmarkPositionsByNumber) {
  TListData data;
  for (int32_t i = 1; i <= 3; ++i) data.Insert(i), data.SetToEnd();
  data.SetRecordNo(2);
  TRecBookmark mark;
  data.GetBookmark(&mark);
  const int32_t generation = data.GetRefreshIteration();
  data.Close();
  data.Open();
  EXPECT_NE(data.GetRefreshIteration(), generation);
  for (int32_t i = 11; i <= 13; ++i) data.Insert(i), data.SetToEnd();
  data.SetToBookmark(&mark);
  EXPECT_EQ(data.CurrentId(), 12);
}

TEST(MemDataList, FilterHidesRecordsAndNumbersTheVisibleOnes) {
  TListData data;
  for (int32_t i = 1; i <= 10; ++i) data.Insert(i), data.SetToEnd();
  data.FilterFunc = [&data](void* rec) { return data.Id(rec) % 2 == 1; };
  data.FilterUpdated();
  EXPECT_EQ(data.RecordCount(), 5);
  data.SetRecordNo(2);
  EXPECT_EQ(data.CurrentId(), 3);
  // An update that hides the current record renumbers the rest.
  std::vector<uint8_t> buf(static_cast<size_t>(data.RecordSize()));
  data.GetRecord(buf.data());
  const int32_t even = 4;
  std::memcpy(buf.data(), &even, sizeof even);
  data.UpdateRecord(buf.data());
  EXPECT_EQ(data.RecordCount(), 4);
  data.SetRecordNo(2);
  EXPECT_EQ(data.CurrentId(), 5);
  EXPECT_EQ(data.GetRecordNo(), 2);
}

// The visible ids from the first record on; each record's number must be
// its position.
std::vector<int32_t> VisibleIds(TListData& data) {
  std::vector<int32_t> ids;
  data.SetToBegin();
  for (data.GetNextRecord(nullptr); !data.Eof(); data.GetNextRecord(nullptr)) {
    ids.push_back(data.CurrentId());
    EXPECT_EQ(data.GetRecordNo(), static_cast<int32_t>(ids.size())) << "record " << ids.back();
  }
  return ids;
}

TEST(MemDataList, ChangesThatShowOrHideARecordUnderTheFilterCallbackAreCounted) {
  // Ids 1..6, the callback shows the odd ones. A record is changed from
  // one id to another by UpdateRecord, or by EditRecord and PostRecord (a
  // post only starts from a visible record).
  struct Case {
    bool Post;
    int32_t From, To;
    std::vector<int32_t> Visible;
  };
  const Case cases[] = {
      {false, 3, 7, {1, 7, 5}}, {false, 3, 4, {1, 5}}, {false, 2, 9, {1, 9, 3, 5}}, {false, 2, 8, {1, 3, 5}},
      {true, 3, 7, {1, 7, 5}},  {true, 3, 4, {1, 5}},  {true, 5, 6, {1, 3}},        {true, 1, 2, {3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Post ? "post " : "update ") + std::to_string(c.From) + " to " +
                 std::to_string(c.To));
    TListData data;
    for (int32_t i = 1; i <= 6; ++i) data.Insert(i), data.SetToEnd();
    data.FilterFunc = [&data](void* rec) { return data.Id(rec) % 2 == 1; };
    data.FilterUpdated();
    ASSERT_EQ(data.RecordCount(), 3);
    TItemHeader* item = data.GetFirstItem();
    while (data.Id(TMemData::ItemRecord(item)) != c.From) item = item->Next;
    ASSERT_TRUE(data.SetToItem(item));
    RecBuf buf(data, false);
    std::memcpy(buf.P, TMemData::ItemRecord(item), static_cast<size_t>(data.RecordSize()));
    if (c.Post) data.EditRecord(buf);
    std::memcpy(buf.P, &c.To, sizeof c.To);
    if (c.Post)
      data.PostRecord(buf);
    else
      data.UpdateRecord(buf);
    EXPECT_TRUE(data.FilterFunc != nullptr);
    EXPECT_EQ(data.RecordCount(), static_cast<int32_t>(c.Visible.size()));
    EXPECT_EQ(VisibleIds(data), c.Visible);
  }
}

// A list of records holding one heap text "S" (dtExtString).
class TTextList : public TMemData {
 public:
  TTextList() { Open(); }
  ~TTextList() override { Close(); }

  void Append(const char* Text) {
    RecBuf buf(*this);
    PutField(Fields()[0], buf, Text, false);
    AppendRecord(buf);  // the stored record takes the text
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (TItemHeader* item = GetFirstItem(); item; item = item->Next) {
      char text[16] = {};
      bool blank;
      GetField(Fields()[0], ItemRecord(item), text, false, blank);
      texts.emplace_back(text);
    }
    return texts;
  }
  void* Slot(void* Rec) { return GetSlotPtr(static_cast<uint8_t*>(Rec) + Fields()[0]->Offset()); }

 protected:
  void InternalOpen(bool) override {
    if (Fields().Count() == 0) InitFields();
  }
  void CreateFieldDescs() override {
    auto field = CreateFieldDesc();
    field->SetName(u"S");
    field->SetDataType(dtExtString);
    field->SetLength(10);
    field->SetSize(GetBufferSize(dtExtString, 10));
    Fields().Add(std::move(field));
  }
};

TEST(MemDataList, AnEditBufferHeldOverCloseAndOpenLeavesTheNewRecordsAlone) {
  // Regression: an edit buffer kept over Close and Open still pointed into
  // the string heap of before; releasing it later freed a buffer of the new
  // heap, and another record's text changed ("xyz" read "qqq").
  TTextList data;
  data.Append("abc");
  RecBuf edit(data, false);
  data.SetToBegin();
  data.GetNextRecord(edit);
  data.EditRecord(edit);  // the stored record gets its own copy
  ASSERT_NE(data.Slot(edit), nullptr);
  data.Close();
  data.Open();
  EXPECT_EQ(data.Slot(edit), nullptr);  // its text went with the old heap
  data.Append("xyz");
  data.CancelRecord(edit);
  data.Append("qqq");
  EXPECT_EQ(data.Texts(), (std::vector<std::string>{"xyz", "qqq"}));
  // A held buffer filled after the reopen releases its values as usual.
  data.SetToBegin();
  data.GetNextRecord(edit);
  data.EditRecord(edit);
  void* text = data.Slot(edit);
  data.CancelRecord(edit);
  EXPECT_EQ(HeapMark(text), TStringHeap::kMarkFree);
  EXPECT_EQ(data.Texts(), (std::vector<std::string>{"xyz", "qqq"}));
}


// The step to the next item in memory moves exactly as GetNextRecord does
// whenever it moves, and declines, leaving the position alone, wherever
// GetNextRecord would have to test or skip an item: under a filter, with
// cached updates (a deleted row is hidden), on an item an earlier filter
// marked omitted, and at the end.
TEST(MemDataList, StepToNextInMemoryMovesAsGetNextRecordOrDeclines) {
  struct Case {
    const char* Name;
    void (*Set)(TListData&);
  };
  const Case cases[] = {
      {"plain", [](TListData&) {}},
      {"filter",
       [](TListData& d) {
         d.FilterFunc = [&d](void* rec) { return d.Id(rec) % 2 == 1; };
         d.FilterUpdated();
       }},
      {"cached updates, a deleted row",
       [](TListData& d) {
         d.SetCachedUpdates(true);
         d.SetRecordNo(3);
         d.DeleteRecord();
       }},
      {"marks of an earlier filter",
       [](TListData& d) {
         d.FilterFunc = [&d](void* rec) { return d.Id(rec) != 4; };
         d.FilterUpdated();
         d.FilterFunc = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TListData data;
    for (int32_t i = 1; i <= 8; ++i) data.Insert(i), data.SetToEnd();
    c.Set(data);
    const std::vector<int32_t> expected = VisibleIds(data);
    std::vector<int32_t> ids;
    int steps = 0;
    data.SetToBegin();
    EXPECT_FALSE(data.StepToNextInMemory());  // no current item yet
    for (data.GetNextRecord(nullptr); !data.Eof();) {
      ids.push_back(data.CurrentId());
      TItemHeader* before = data.GetCurrentItem();
      if (data.StepToNextInMemory()) {
        ++steps;
        continue;
      }
      EXPECT_EQ(data.GetCurrentItem(), before);
      data.GetNextRecord(nullptr);
    }
    EXPECT_EQ(ids, expected);
    if (std::string(c.Name) == "plain") {
      EXPECT_EQ(steps, 7);
    }
  }
}

}  // namespace
}  // namespace dbx::test
