// Record buffers, complex values and blob fields: reference counts stay
// balanced across add-reference, copy, free, edit, post and cancel; blob
// access through the store translates between 8-bit and UTF-16 forms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/MemDataStoreFixture.h"

namespace dbx {
namespace {

using test::HeapMark;
using test::RecBuf;
using test::TCountingVariant;
using test::TTestData;

// The mark of a heap buffer held by one record; each added reference raises it by one, so a shared
// value reads kSingle + 1.
constexpr uint16_t kSingle = TStringHeap::kMarkSingle;

class ComplexRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // Live is sampled before the stored variant exists, so after SetUp the baseline is live + 1,
    // and TearDown expects every variant made since to be gone.
    live = TCountingVariant::Live;
    data.Build({{u"E", dtExtString, 10},
                {u"W", dtExtWideString, 10},
                {u"Y", dtExtVarBytes, 10},
                {u"V", dtVariant},
                {u"I", dtInt32}});
    // The stored record: one value in every complex field.
    RecBuf rec(data);
    // The slots must exist before PutField can write a value into them.
    data.CreateComplexFields(rec, true);
    data.PutField(data.F(0), rec, "old", false);
    data.PutField(data.F(1), rec, u"old", false);
    const uint8_t bytes[] = {3, 0, 1, 2, 3};
    data.PutField(data.F(2), rec, bytes, false);
    data.PutFieldAsVariant(data.F(3), rec, Variant(int32_t{1}));
    // The stored record now holds one value in each slot; every count the tests check is measured
    // against this.
    data.PutRecord(rec);
  }
  void TearDown() override {
    // Releasing the stored values last lets the Live check catch any reference a test added and
    // never dropped, or dropped twice.
    data.FreeComplexFields(data.Stored.data(), true);
    EXPECT_EQ(TCountingVariant::Live, live);
  }
  // Slot 3 is the variant field, which is why StoredVariant casts that slot.
  void* StoredSlot(int i) { return data.Slot(data.Stored.data(), i); }
  TVariantObject* StoredVariant() { return static_cast<TVariantObject*>(StoredSlot(3)); }

  TTestData data;
  int live = 0;
};

// GetRecord copies only the slot pointers, so the copy shares the stored values;
// AddRefComplexFields raises each count by one, and FreeComplexFields lowers it again and nulls
// the copy's slots.
TEST_F(ComplexRecord, AddRefThenFreeOfACopyLeavesEveryCountAsItWas) {
  RecBuf copy(data, false);
  data.GetRecord(copy);
  data.AddRefComplexFields(copy);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HeapMark(StoredSlot(i)), kSingle + 1) << i;
  EXPECT_EQ(StoredVariant()->RefCount(), 2);
  data.FreeComplexFields(copy, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HeapMark(StoredSlot(i)), kSingle) << i;
  EXPECT_EQ(StoredVariant()->RefCount(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(data.Slot(copy, i), nullptr) << i;
}

// The first cancel releases the references the edit buffer added and nulls its slots, so the
// stored values end with one reference each and still read back.
TEST_F(ComplexRecord, CancellingTwiceReleasesTheSharedValuesOnce) {
  RecBuf edit(data, false);
  data.GetRecord(edit);
  data.AddRefComplexFields(edit);
  data.CancelRecord(edit);
  data.CancelRecord(edit);  // finds null slots: releases nothing
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HeapMark(StoredSlot(i)), kSingle) << i;
  EXPECT_EQ(StoredVariant()->RefCount(), 1);
  Variant v;
  data.GetFieldAsVariant(data.F(0), data.Stored.data(), v);
  EXPECT_EQ(v, Variant(std::string("old")));
}

TEST_F(ComplexRecord, EditGivesTheStoreItsOwnCopiesAndPostReplacesThem) {
  RecBuf edit(data, false);
  data.GetRecord(edit);
  // EditRecord leaves the originals in the edit buffer and puts fresh copies in the stored record,
  // so one more variant lives.
  data.EditRecord(edit);
  // The stored record now holds copies; the edit buffer the originals.
  for (int i = 0; i < 4; ++i) EXPECT_NE(StoredSlot(i), data.Slot(edit, i)) << i;
  // live + 1 is the stored variant from SetUp; the extra one is the copy made for the stored
  // record.
  EXPECT_EQ(TCountingVariant::Live, live + 2);
  // Changes go to the edit buffer only; the reads below show the stored copies unchanged until the
  // post.
  data.PutField(data.F(0), edit, "new", false);
  data.PutFieldAsVariant(data.F(3), edit, Variant(int32_t{2}));
  Variant v;
  data.GetFieldAsVariant(data.F(0), data.Stored.data(), v);
  EXPECT_EQ(v, Variant(std::string("old")));
  data.GetFieldAsVariant(data.F(3), data.Stored.data(), v);
  EXPECT_EQ(v, Variant(int32_t{1}));

  // Post stores the edit buffer's values and releases the copies, so the count falls from live + 2
  // back to live + 1.
  data.PostRecord(edit);
  data.GetFieldAsVariant(data.F(0), data.Stored.data(), v);
  EXPECT_EQ(v, Variant(std::string("new")));
  data.GetFieldAsVariant(data.F(3), data.Stored.data(), v);
  EXPECT_EQ(v, Variant(int32_t{2}));
  // The replaced copies were released; the edit buffer's values are stored.
  EXPECT_EQ(TCountingVariant::Live, live + 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(StoredSlot(i), data.Slot(edit, i)) << i;
}

TEST_F(ComplexRecord, EditThenCancelKeepsTheStoredCopies) {
  RecBuf edit(data, false);
  data.GetRecord(edit);
  data.EditRecord(edit);
  data.CancelRecord(edit);
  // Cancel keeps the stored copies and releases the edit buffer's originals: one variant remains.
  EXPECT_EQ(TCountingVariant::Live, live + 1);
  Variant v;
  data.GetFieldAsVariant(data.F(1), data.Stored.data(), v);
  EXPECT_EQ(v, Variant::FromOleStr(u"old"));
}

// CopyComplexField allocates a separate buffer of at least the five stored bytes with the same
// content, rather than sharing the stored pointer.
TEST_F(ComplexRecord, CopyOfExternalBytes) {
  RecBuf copy(data, true);
  data.CreateComplexFields(copy, true);
  data.CopyComplexField(data.Stored.data(), copy, data.F(2));
  void* buf = data.Slot(copy, 2);
  ASSERT_NE(buf, nullptr);
  EXPECT_NE(buf, StoredSlot(2));
  EXPECT_GE(TStringHeap::GetBufSize(buf), 5);
  EXPECT_EQ(std::memcmp(buf, StoredSlot(2), 5), 0);
  data.FreeComplexField(copy, data.F(2));
  // Slot 2 of copy was just freed to null, so copying it onto itself tests the null-source case.
  data.CopyComplexField(copy, copy, data.F(2));  // a null source gives null
  EXPECT_EQ(data.Slot(copy, 2), nullptr);
  data.FreeComplexFields(copy, true);
}

TEST(RecordBuffers, AppendBlankRecordStoresAnAllNullRecord) {
  TTestData data;
  data.Build({{u"A", dtInt32}, {u"E", dtExtString, 4}});
  // The appended record has every field null and leaves the external string's slot null, with no
  // buffer allocated.
  data.AppendBlankRecord();
  EXPECT_EQ(data.Appended, 1);
  EXPECT_TRUE(data.GetNull(data.F(0), data.Stored.data()));
  EXPECT_TRUE(data.GetNull(data.F(1), data.Stored.data()));
  EXPECT_EQ(data.Slot(data.Stored.data(), 1), nullptr);
}

// ---------------------------------------------------------------------------
// Blob fields

class BlobRecord : public ::testing::Test {
 protected:
  // CreateComplexFields gives each blob field its own store; the Int32 field gets none, which the
  // misuse test relies on.
  void SetUp() override {
    data.Build({{u"B", dtBlob}, {u"M", dtMemo}, {u"W", dtWideMemo}, {u"I", dtInt32}});
    buf = std::make_unique<RecBuf>(data);
    rec = buf->P;
    data.CreateComplexFields(rec, true);
  }
  void TearDown() override { data.FreeComplexFields(rec, true); }
  TTestData data;
  std::unique_ptr<RecBuf> buf;
  void* rec = nullptr;
};

// Only the wide memo field's store is UTF-16; blob and memo are 8-bit.
TEST_F(BlobRecord, CreatedBlobsAndNullRules) {
  EXPECT_FALSE(data.GetBlob(data.F(0), rec)->IsUnicode());
  EXPECT_FALSE(data.GetBlob(data.F(1), rec)->IsUnicode());
  EXPECT_TRUE(data.GetBlob(data.F(2), rec)->IsUnicode());
  EXPECT_EQ(data.GetBlobSize(data.F(1), rec), 0u);
  // Bytes written behind the indicator's back still make the field not null.
  data.GetBlob(data.F(1), rec)->Write(0, 3, "abc");
  EXPECT_FALSE(data.GetNull(data.F(1), rec));
  // Field 1's indicator byte at DataSize() + 1 stayed zero, so GetNull must have looked at the
  // blob's contents.
  EXPECT_EQ(static_cast<uint8_t*>(rec)[data.DataSize() + 1], 0);
  // Setting the field null also empties its blob.
  data.SetNull(data.F(1), rec, true);
  EXPECT_EQ(data.GetBlob(data.F(1), rec)->GetSize(), 0u);
}

TEST_F(BlobRecord, WriteAndTruncateThroughTheFieldSetTheNullState) {
  data.WriteBlob(data.F(0), rec, 0, 2, "AB");
  EXPECT_FALSE(data.GetNull(data.F(0), rec));
  EXPECT_EQ(data.GetBlobSize(data.F(0), rec), 2u);
  // Truncating to zero returns the new size 0 and makes the field null again.
  EXPECT_EQ(data.TruncateBlob(data.F(0), rec, 0), 0u);
  EXPECT_TRUE(data.GetNull(data.F(0), rec));
  EXPECT_EQ(data.GetBlobSize(data.F(0), rec), 0u);
}

TEST_F(BlobRecord, CrossFormReadsTranslateAndStayWithinCount) {
  // A count of -1 writes the string up to its terminator.
  data.WriteBlob(data.F(1), rec, 0, -1, "AB");  // 8-bit blob
  char16_t wide[8] = {};
  // Count 0 reads the whole blob; in UTF-16 form the two characters take 4 bytes.
  EXPECT_EQ(data.ReadBlob(data.F(1), rec, 0, 0, wide, false, true), 4u);
  EXPECT_EQ(std::u16string(wide, 2), u"AB");
  // Position and Position + Count are both translated: the second character.
  std::memset(wide, 0, sizeof wide);
  EXPECT_EQ(data.ReadBlob(data.F(1), rec, 2, 2, wide, false, true), 2u);
  EXPECT_EQ(wide[0], u'B');
  EXPECT_EQ(wide[1], 0);

  data.WriteBlob(data.F(2), rec, 0, -1, "xyz");  // 8-bit text into a UTF-16 blob
  // Sizes are given in the form asked for: 3 characters are 6 UTF-16 bytes or 3 8-bit bytes.
  EXPECT_EQ(data.GetBlobSize(data.F(2), rec, false, true), 6u);
  EXPECT_EQ(data.GetBlobSize(data.F(2), rec, false, false), 3u);
  char narrow[8] = {};
  EXPECT_EQ(data.ReadBlob(data.F(2), rec, 1, 1, narrow, false, false), 1u);
  EXPECT_EQ(narrow[0], 'y');
  EXPECT_EQ(narrow[1], 0);
}

TEST_F(BlobRecord, CrossFormPositionsCountWholeCharacters) {
  data.WriteBlob(data.F(1), rec, 0, -1,
                 "a\xc3\xa9"
                 "b");  // UTF-8 a, e-acute, b
  char16_t wide[8] = {};
  // UTF-16 bytes 2..4 are the e-acute, two UTF-8 bytes in the blob.
  EXPECT_EQ(data.ReadBlob(data.F(1), rec, 2, 2, wide, false, true), 2u);
  EXPECT_EQ(wide[0], u'\u00e9');
  EXPECT_EQ(wide[1], 0);
  // Four UTF-8 bytes become three characters, 6 bytes in UTF-16 form.
  EXPECT_EQ(data.GetBlobSize(data.F(1), rec, false, true), 6u);

  data.WriteBlob(data.F(2), rec, 0, -1, u"a\u00e9b", true);  // UTF-16 blob
  char narrow[8] = {};
  // Position 1, count 2 in 8-bit form covers the two UTF-8 bytes of the e-acute.
  EXPECT_EQ(data.ReadBlob(data.F(2), rec, 1, 2, narrow, false, false), 2u);
  EXPECT_EQ(std::string(narrow), "\xc3\xa9");
  EXPECT_EQ(data.GetBlobSize(data.F(2), rec, false, false), 4u);
  // Writing 8-bit text at 8-bit position 3 lands behind the e-acute.
  data.WriteBlob(data.F(2), rec, 3, 1, "c", false);
  Variant v;
  data.GetFieldAsVariant(data.F(2), rec, v);
  EXPECT_EQ(v, Variant::FromOleStr(u"a\u00e9c"));
}

// Commit after PutRecord marks "one" as the value a cancel returns to.
TEST_F(BlobRecord, PostCommitsAndCancelRestoresTheBlob) {
  data.WriteBlob(data.F(0), rec, 0, 3, "one");
  data.PutRecord(rec);
  data.GetBlob(data.F(0), rec)->Commit();
  data.WriteBlob(data.F(0), rec, 0, 3, "two");
  Variant before;
  // With the last argument true the read returns the committed value, not the pending "two".
  data.GetFieldAsVariant(data.F(0), rec, before, true);
  EXPECT_EQ(before, Variant::ByteArray("one", 3));
  data.CancelRecord(rec);  // restores the blob; the slot keeps it (blobs stay)
  Variant v;
  data.GetFieldAsVariant(data.F(0), rec, v);
  EXPECT_EQ(v, Variant::ByteArray("one", 3));
}

// Every access to a blob field whose slot is null raises an assertion naming the field and its
// index; asking an Int32 field for a blob raises too.
TEST_F(BlobRecord, MisuseRaisesInsteadOfDereferencingNull) {
  EXPECT_THROW(data.GetBlob(data.F(3), rec), Exception);
  data.FreeComplexField(rec, data.F(0));
  EXPECT_EQ(data.Slot(rec, 0), nullptr);
  try {
    data.GetBlob(data.F(0), rec);
    ADD_FAILURE() << "no error for a nil blob slot";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Object for field B (0) = nil"), std::u16string::npos);
  }
  char buf[4];
  EXPECT_THROW(data.ReadBlob(data.F(0), rec, 0, 0, buf), EAssertionFailed);
  EXPECT_THROW(data.PutFieldAsVariant(data.F(0), rec, Variant(u"x")), Exception);
  data.FreeComplexField(rec, data.F(0));  // a second release finds nothing
}

}  // namespace
}  // namespace dbx
