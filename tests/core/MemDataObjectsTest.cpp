// Shared objects (reference counting, variant round trip) and object types
// (attribute paths and chains).
#include <gtest/gtest.h>

#include "core/MemData.h"
#include "core/MemDataObjects.h"
#include "core/TextConv.h"

namespace dbx::mem_data_objects_tests {
namespace {

// A shared object that reports its destruction and lets a test corrupt
// its count.
class TProbe : public TSharedObject {
 public:
  explicit TProbe(bool* destroyed) : FDestroyed(destroyed) {}
  void ForceRefCount(int32_t count) { FRefCount = count; }

 protected:
  ~TProbe() override { *FDestroyed = true; }

 private:
  bool* FDestroyed;
};

TEST(SharedObject, LastReleaseDestroys) {
  bool destroyed = false;
  TProbe* p = new TProbe(&destroyed);
  EXPECT_EQ(p->RefCount(), 1);
  p->AddRef();
  p->AddRef();
  p->Release();
  p->Free();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(p->RefCount(), 1);
  p->CheckValid();
  EXPECT_EQ(p->GCHandle(), static_cast<void*>(p));
  TSharedObject::Release(p);
  EXPECT_TRUE(destroyed);
  TSharedObject::Release(nullptr);  // no object: nothing happens
}

TEST(SharedObject, ReleaseAtZeroOrBelowIsAnErrorInEveryBuild) {
  // Regression: releasing an object whose count is not positive must fail
  // loudly and leave the object alone, not only in debug builds.
  for (int32_t count : {0, -3}) {
    bool destroyed = false;
    TProbe* p = new TProbe(&destroyed);
    p->ForceRefCount(count);
    try {
      p->Release();
      FAIL() << count;
    } catch (const EAssertionFailed& e) {
      const std::u16string expected = u"TProbe.Free RefCount = " + Widen(std::to_string(count));
      EXPECT_EQ(e.Message().substr(0, expected.size()), expected);
    }
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(p->RefCount(), count);
    if (count == 0) {
      try {
        p->CheckValid();
        FAIL();
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Invalid SharedObject");
      }
    }
    p->ForceRefCount(1);
    p->Release();
    EXPECT_TRUE(destroyed);
  }
}

TEST(SharedObject, VariantRoundTrip) {
  TSharedRef<TVariantObject> v = MakeShared<TVariantObject>();
  Variant ref = v->ToVariant();
  EXPECT_EQ(ref.VType(), 0x4000);
  EXPECT_EQ(TSharedObject::FromVariant(ref), v.get());
  EXPECT_EQ(v->RefCount(), 1);  // the variant holds no reference
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(int32_t(5))), EAssertionFailed);
}

// An object type that the test fills directly.
class TTestType : public TObjectType {
 public:
  TTestType(const char16_t* name, uint16_t dataType) {
    FName = name;
    FDataType = dataType;
  }
  TTestType* Add(const char16_t* name, uint16_t dataType, TObjectType* type = nullptr) {
    auto a = std::make_unique<TAttribute>();
    a->SetName(name);
    a->SetDataType(dataType);
    a->SetObjectType(type);
    a->SetOwner(this);
    a->SetAttributeNo(static_cast<uint16_t>(AttributeCount() + 1));
    FAttributes.Add(std::move(a));
    return this;
  }
};

// ROW: ID int, ADDR object (CITY, ZIP), ITEMS array of objects (NAME),
// NUMS array of ints, LOOSE array without element type.
class ObjectTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto addr = MakeShared<TTestType>(u"ADDRESS", dtObject);
    addr->Add(u"City", dtString)->Add(u"ZIP", dtInt32);
    auto item = MakeShared<TTestType>(u"ITEM", dtObject);
    item->Add(u"NAME", dtString);
    auto items = MakeShared<TTestType>(u"ITEMS_T", dtArray);
    items->Add(u"ELEMENT", dtObject, item.get());
    auto nums = MakeShared<TTestType>(u"NUMS_T", dtArray);
    nums->Add(u"ELEMENT", dtInt32);
    row = MakeShared<TTestType>(u"ROW", dtObject);
    row->Add(u"ID", dtInt32)
        ->Add(u"ADDR", dtObject, addr.get())
        ->Add(u"ITEMS", dtArray, items.get())
        ->Add(u"NUMS", dtArray, nums.get())
        ->Add(u"LOOSE", dtArray);
  }
  TSharedRef<TTestType> row;
};

TEST_F(ObjectTypeTest, PathsResolveToChains) {
  struct Case {
    const char16_t* path;
    const char16_t* chain;  // AsString of the chain, or null: no match
  } cases[] = {
      {u"id", u"ID"},
      {u"addr.city", u"ADDR.City"},
      {u"  ADDR.zip", u"ADDR.ZIP"},
      {u"NUMS[3]", u"NUMS[3]"},
      {u"ITEMS[3].NAME", u"ITEMS[3].NAME"},
      {u"items[0]", u"ITEMS[0]"},
      {u"ID.X", nullptr},      // "." after a plain attribute
      {u"LOOSE[1]", nullptr},  // element below an attribute without type
      {u"NUMS[x]", nullptr},   // not an integer
      {u"NUMS[]", nullptr},
      {u"NUMS[2", nullptr},  // unterminated bracket
      {u"NUMS[4294967296]", nullptr},
      {u"ADDR.STREET", nullptr},
      {u"NUMS[1].X", nullptr},  // "." after a plain element
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    TAttribute* found = row->FindAttribute(c.path);
    if (!c.chain) {
      EXPECT_EQ(found, nullptr);
      EXPECT_THROW(row->GetAttributeChain(c.path), Exception);
      continue;
    }
    ASSERT_NE(found, nullptr);
    std::unique_ptr<TAttributeChain> chain = row->GetAttributeChain(c.path);
    EXPECT_EQ(chain->Prev(), nullptr);
    EXPECT_EQ(chain->Last()->Attribute(), found);
    EXPECT_EQ(chain->AsString(), c.chain);
  }
}

TEST_F(ObjectTypeTest, NegativeElementIndexIsAnError) {
  // Regression: "[-1]" used to read as "no index" and resolve to the
  // element attribute.
  EXPECT_EQ(row->FindAttribute(u"NUMS[-1]"), nullptr);
  EXPECT_EQ(row->FindAttribute(u"ITEMS[-2].NAME"), nullptr);
}

TEST_F(ObjectTypeTest, BracketOnAnArrayTypeAndErrorsNameThePath) {
  TObjectType* nums = row->GetAttribute(u"NUMS")->ObjectType();
  std::unique_ptr<TAttributeChain> chain = nums->GetAttributeChain(u"[2]");
  EXPECT_EQ(chain->Attribute()->Name(), u"ELEMENT");
  EXPECT_EQ(chain->Index(), 2);
  try {
    row->GetAttribute(u"addr.Street");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Attribute addr.Street not found");
  }
  EXPECT_THROW(row->GetAttributes(5), EListError);
}

TEST_F(ObjectTypeTest, TypesAreReleasedByTheirLastHolder) {
  TObjectType* addr = row->GetAttribute(u"ADDR")->ObjectType();
  EXPECT_EQ(addr->RefCount(), 1);  // held by the ADDR attribute only
  addr->AddRef();
  row->ClearAttributes();
  EXPECT_EQ(addr->RefCount(), 1);
  EXPECT_EQ(row->AttributeCount(), 0);
  addr->Release();  // the last reference; ASan reports a leak or double free
}

TEST(AttributeChain, DestroyingAnyStepDestroysTheChain) {
  TAttribute a, b;
  a.SetName(u"A");
  b.SetName(u"ELEMENT");
  auto* first = new TAttributeChain(&a, nullptr, -1);
  auto* second = new TAttributeChain(&b, first, 0);
  auto* third = new TAttributeChain(&a, second, -1);
  EXPECT_EQ(first->Next(), second);
  EXPECT_EQ(third->First(), first);
  EXPECT_EQ(first->Last(), third);
  EXPECT_EQ(first->AsString(), u"A[0].A");
  EXPECT_EQ(second->AsString(), u"[0].A");
  delete second;  // takes first and third with it; ASan checks
}

class TTestObject : public TDBObject {
 public:
  bool GetIsNull() const override { return false; }
};

TEST(DBObject, HoldsItsTypeAndAnswersBaseAttributeValues) {
  auto type = MakeShared<TTestType>(u"T", dtObject);
  {
    auto obj = MakeShared<TTestObject>();
    obj->SetObjectType(type.get());
    obj->SetObjectType(type.get());
    EXPECT_EQ(type->RefCount(), 2);
    void* buf = &obj;
    bool blank = false, native = false;
    obj->GetAttributeValue(u"X", buf, blank, native);
    EXPECT_EQ(buf, nullptr);
    EXPECT_TRUE(blank && native);
    EXPECT_TRUE(obj->GetAttrIsNull(u"X"));
    EXPECT_FALSE(obj->IsNull());
  }
  EXPECT_EQ(type->RefCount(), 1);
}

}  // namespace
}  // namespace dbx::mem_data_objects_tests
