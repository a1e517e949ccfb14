// The record-buffer helper: filling and appending records field by field,
// walking them back, and who owns the complex values of its buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "core/CRDataHelper.h"
#include "core/MemDataList.h"

namespace dbx {
namespace {

// An in-memory store with a text, an integer and a blob column.
class HelperStore : public TMemData {
 public:
  HelperStore() {
    SetAutoInitFields(false);
    Add(u"NAME", dtString, 10, 11);
    Add(u"N", dtInt32, 0, 4);
    Add(u"DATA", dtBlob, 0, 8);
    InitFields();
    Open();
  }
  ~HelperStore() override { Close(); }

  // The blob held by the DATA slot of RecBuf.
  TBlob* BlobIn(void* RecBuf) {
    void* p;
    std::memcpy(&p, static_cast<uint8_t*>(RecBuf) + Fields()[2]->Offset(), sizeof p);
    return static_cast<TBlob*>(p);
  }

 private:
  void Add(const char16_t* Name, uint16_t DataType, uint16_t Length, int32_t Size) {
    auto field = CreateFieldDesc();
    field->SetName(Name);
    field->SetDataType(DataType);
    field->SetLength(Length);
    field->SetSize(Size);
    Fields().Add(std::move(field));
  }
};

TEST(TDataHelper, AppendsRecordsFieldByFieldAndWalksThemBack) {
  HelperStore store;
  TDataHelper helper(&store);
  helper.AllocBuffer();
  for (int i = 1; i <= 3; ++i) {
    helper.InitRecord();
    helper.SetFieldValue(1, Variant(std::u16string(i, u'x')));
    if (i != 2) helper.SetFieldValue(2, Variant(int32_t(i * 10)));
    helper.AppendRecord();
  }
  ASSERT_EQ(store.RecordCount(), 3);

  store.SetToBegin();
  std::vector<std::u16string> names;
  std::vector<Variant> numbers;
  while (helper.NextRecord()) {
    names.push_back(helper.GetFieldValue(1).AsWideString());
    numbers.push_back(helper.GetFieldValue(2));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"x", u"xx", u"xxx"}));
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers[0].AsInteger(), 10);
  EXPECT_TRUE(numbers[1].IsNull());  // a field left unset stays null
  EXPECT_EQ(numbers[2].AsInteger(), 30);
  EXPECT_FALSE(helper.NextRecord());
}

TEST(TDataHelper, FieldIndexCountsFromOneAndIsChecked) {
  HelperStore store;
  TDataHelper helper(&store);
  helper.AllocBuffer();
  helper.InitRecord();
  helper.SetFieldValue(2, Variant(int32_t(7)));
  EXPECT_EQ(helper.GetFieldValue(2).AsInteger(), 7);
  EXPECT_THROW(helper.GetFieldValue(0), EListError);
  EXPECT_THROW(helper.SetFieldValue(4, Variant(int32_t(1))), EListError);
}

TEST(TDataHelper, BufferUseBeforeAllocBufferIsAnInternalError) {
  HelperStore store;
  TDataHelper helper(&store);
  EXPECT_THROW(helper.InitRecord(), EAssertionFailed);
  EXPECT_THROW(helper.GetFieldValue(1), EAssertionFailed);
}

// A record that was initialised and never appended must release the blob
// it made; one that was appended leaves its blob to the store.
TEST(TDataHelper, ReleasesTheValuesOfAnAbandonedRecordOnly) {
  HelperStore store;
  TDataHelper helper(&store);
  helper.AllocBuffer();

  helper.InitRecord();
  TBlob* abandoned = store.BlobIn(helper.RecBuf());
  ASSERT_NE(abandoned, nullptr);
  abandoned->AddRef();  // keep it alive to watch its count
  helper.InitRecord();  // the first record is dropped
  EXPECT_EQ(abandoned->RefCount(), 1);
  abandoned->Release();

  TBlob* appended = store.BlobIn(helper.RecBuf());
  helper.AppendRecord();
  appended->AddRef();
  helper.InitRecord();
  EXPECT_EQ(appended->RefCount(), 2);  // the store's reference is untouched
  appended->Release();

  store.SetToBegin();
  ASSERT_TRUE(helper.NextRecord());
  EXPECT_EQ(store.BlobIn(helper.RecBuf()), appended);
}

}  // namespace
}  // namespace dbx
