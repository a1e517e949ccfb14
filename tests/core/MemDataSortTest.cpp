// Sorting the in-memory record list by IndexFieldNames: the sort definition
// parser, stable sorting, restoring the natural order and moving changed
// records.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/MemDataList.h"
#include "core/TextConv.h"

namespace dbx::test {
namespace {

// Records of ID (Int32), NAME (8-bit text of 10) and "Unit Price" (Int32).
class TSortData : public TMemData {
 public:
  // Open builds the fields through InternalOpen and CreateFieldDescs; the destructor closes again.
  TSortData() { Open(); }
  ~TSortData() override { Close(); }

  // A record at the end (at the front with AtFront); a null id leaves ID
  // null.
  void Add(std::optional<int32_t> id, const char* name, bool AtFront = false) {
    // Every field except a null ID is set, so only ID can sort as null.
    const int32_t price = 0;
    std::vector<uint8_t> buf(static_cast<size_t>(RecordSize()));
    InitRecord(buf.data());
    if (id) PutField(Fields()[0], buf.data(), &*id, false);
    PutField(Fields()[1], buf.data(), name, false);
    PutField(Fields()[2], buf.data(), &price, false);
    // Going to the beginning first makes InsertRecord place the record ahead of all others.
    if (AtFront) {
      SetToBegin();
      InsertRecord(buf.data());
    } else {
      AppendRecord(buf.data());
    }
  }
  int32_t Id(TItemHeader* item) {
    int32_t v;
    std::memcpy(&v, ItemRecord(item), sizeof v);
    // The copied bytes are ignored when the field is null; -1 stands for null.
    return GetNull(Fields()[0], ItemRecord(item)) ? -1 : v;
  }
  // The ids in list order (-1 for null), checking the record numbers.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    int32_t no = 0;
    // GetNextRecord after SetToBegin lands on the first record; record numbers must run 1, 2, 3 in
    // list order, which checks the renumbering after each sort or move.
    for (SetToBegin(), GetNextRecord(nullptr); !Eof(); GetNextRecord(nullptr)) {
      EXPECT_EQ(GetRecordNo(), ++no);
      ids.push_back(Id(GetCurrentItem()));
    }
    return ids;
  }

 protected:
  void InternalOpen(bool) override {
    // Fields are created only once, so a reopen does not add them again.
    if (Fields().Count() == 0) InitFields();
  }
  void CreateFieldDescs() override {
    struct {
      const char16_t* Name;
      uint16_t Type;
      uint16_t Length;
    } specs[] = {{u"ID", dtInt32, 0}, {u"NAME", dtString, 10}, {u"Unit Price", dtInt32, 0}};
    for (const auto& spec : specs) {
      auto field = CreateFieldDesc();
      field->SetName(spec.Name);
      field->SetDataType(spec.Type);
      field->SetLength(spec.Length);
      field->SetSize(GetBufferSize(spec.Type, spec.Length));
      Fields().Add(std::move(field));
    }
  }
};

// Renders each column as name, direction and comparison, joined by ";", in the form the parser
// table expects.
std::u16string Describe(TMemData& data) {
  std::u16string text;
  for (int i = 0; i < data.IndexFieldCount(); ++i) {
    const TSortColumn& column = *data.GetIndexField(i);
    if (i) text += u";";
    text += column.FieldDesc->Name();
    text += column.DescendingOrder ? u" DESC" : u" ASC";
    text += column.SortType == stCaseSensitive ? u" CS" : column.SortType == stCaseInsensitive ? u" CIS" : u" BIN";
  }
  return text;
}

// Defaults are ascending and case-sensitive; commas also separate columns, names match in any
// case, and brackets or quotes allow a name with a space.
TEST(MemDataSort, IndexFieldNamesParserTable) {
  const std::u16string invalid = u"Invalid IndexFieldNames format!";
  const struct {
    const char16_t* Text;
    const char16_t* Columns;  // expected columns, or the expected error
  } cases[] = {
      {u"NAME DESC;ID", u"NAME DESC CS;ID ASC CS"},
      {u"name cis desc, id bin", u"NAME DESC CIS;ID ASC BIN"},
      {u"[Unit Price] Desc", u"Unit Price DESC CS"},
      {u"\"ID\"", u"ID ASC CS"},
      {u"'ID'", u"ID ASC CS"},
      {u"   ", u""},
      {u"NAME DESC ASC", invalid.c_str()},
      {u"NAME CS BIN", invalid.c_str()},
      {u"ID 5", invalid.c_str()},
      {u"ID;;NAME", invalid.c_str()},
      {u"ID(", invalid.c_str()},
      {u"OR", invalid.c_str()},
      {u"NOPE", u"Field NOPE not found"},
      // A lone quote and two apostrophes are names of their own, not quoted
      // names.
      {u"\"", u"Field \" not found"},
      {u"''", u"Field '' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    TSortData data;
    try {
      data.SetIndexFieldNames(c.Text);
      EXPECT_EQ(ToUtf8(Describe(data)), ToUtf8(c.Columns));
    } catch (const Exception& e) {
      EXPECT_EQ(ToUtf8(e.Message()), ToUtf8(c.Columns));
      // A rejected text leaves IndexFieldNames unset.
      EXPECT_EQ(data.IndexFieldNames(), u"");
    }
  }
}

// The rejected text is not stored, so setting it again is not skipped as unchanged and raises
// again.
TEST(MemDataSort, InvalidTextIsNotTakenSoSettingItAgainRaisesAgain) {
  TSortData data;
  data.SetIndexFieldNames(u"ID");
  EXPECT_THROW(data.SetIndexFieldNames(u"NAME DESC ASC"), Exception);
  EXPECT_EQ(data.IndexFieldNames(), u"ID");
  EXPECT_EQ(ToUtf8(Describe(data)), "ID ASC CS");
  EXPECT_THROW(data.SetIndexFieldNames(u"NAME DESC ASC"), Exception);
}

// Equal names keep their insertion order (2, 4, 6 then 1, null, 5); under ID ascending the null ID
// sorts before 1.
TEST(MemDataSort, SortIsStableAndNullsComeFirst) {
  TSortData data;
  data.Add(1, "b");
  data.Add(2, "a");
  data.Add(std::nullopt, "b");
  data.Add(4, "a");
  data.Add(5, "b");
  data.Add(6, "a");
  data.SetIndexFieldNames(u"NAME");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{2, 4, 6, 1, -1, 5}));
  data.SetIndexFieldNames(u"NAME DESC;ID");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{-1, 1, 5, 2, 4, 6}));
}

TEST(MemDataSort, EmptyTextRestoresTheOrderBeforeSortingWithNewRecordsLast) {
  TSortData data;
  for (int32_t id : {3, 1, 2}) data.Add(id, "x");
  // Adding at the front gives an order before sorting that differs from the ascending IDs.
  data.Add(0, "x", true);  // the list is 0, 3, 1, 2
  data.SetIndexFieldNames(u"ID DESC");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{3, 2, 1, 0}));
  // A record appended to a sorted list takes its sorted place, first under ID DESC.
  data.Add(9, "x");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{9, 3, 2, 1, 0}));
  data.SetIndexFieldNames(u"");
  // The pre-sort order returns, with the record added while sorted placed last.
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{0, 3, 1, 2, 9}));
}

TEST(MemDataSort, UpdatingTheKeyMovesTheRecordAndRenumbers) {
  TSortData data;
  for (int32_t id : {10, 20, 30, 40}) data.Add(id, "x");
  data.SetIndexFieldNames(u"ID");
  // Record 1 in sorted order is ID 10; raising it to 35 moves it between 30 and 40, to record
  // number 3.
  data.SetRecordNo(1);
  std::vector<uint8_t> buf(static_cast<size_t>(data.RecordSize()));
  data.GetRecord(buf.data());
  const int32_t id = 35;
  data.PutField(data.Fields()[0], buf.data(), &id, false);
  data.UpdateRecord(buf.data());
  EXPECT_EQ(data.GetRecordNo(), 3);
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{20, 30, 35, 40}));
}

}  // namespace
}  // namespace dbx::test
