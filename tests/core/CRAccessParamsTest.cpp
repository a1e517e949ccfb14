// Command parameters: single values and null, item arrays with any lower
// bound, object items and their references, directions, look-up by name,
// and the marker-position records.
#include <gtest/gtest.h>

#include <functional>

#include "core/CRAccessParams.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

// Counts the buffer releases that descendants rely on.
class TCountingParam : public TParamDesc {
 public:
  void FreeBuffer() override { ++Frees; }
  int Frees = 0;
};

class TProbe : public TSharedObject {};

void ExpectRangeError(TParamDesc& p, int32_t index) {
  try {
    p.CheckIndex(index);
    FAIL() << index;
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), u"Array index out of range");
  }
  EXPECT_THROW(p.GetItemValue(index), ERangeError) << index;
}

TEST(ParamDesc, NewParameterAndAssign) {
  TParamDesc p;
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.GetIsBound());
  EXPECT_EQ(p.GetDataType(), dtUnknown);
  EXPECT_EQ(p.GetParamType(), pdUnknown);
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_TRUE(p.Value().IsEmpty());

  TParamDesc source;
  source.SetName(u"ID");
  source.SetDataType(dtInt32);
  source.SetSubDataType(3);
  source.SetParamType(pdInputOutput);
  source.SetSize(4);
  source.SetScale(2);
  source.SetIsBound(false);
  source.SetConvertEOL(true);
  source.SetNational(true);
  source.SetValue(Variant(int32_t(7)));
  source.SetArraySize(3);
  p.Assign(source);
  EXPECT_EQ(p.GetName(), u"ID");
  EXPECT_EQ(p.GetDataType(), dtInt32);
  EXPECT_EQ(p.GetSubDataType(), 3);
  EXPECT_EQ(p.GetParamType(), pdInputOutput);
  EXPECT_EQ(p.GetSize(), 4);
  EXPECT_FALSE(p.GetIsBound());
  EXPECT_TRUE(p.GetConvertEOL() && p.GetNational());
  EXPECT_FALSE(p.GetNull());
  // Not copied: value, scale, array size.
  EXPECT_TRUE(p.Value().IsEmpty());
  EXPECT_EQ(p.GetScale(), 0);
  EXPECT_EQ(p.GetArraySize(), 1);
}

TEST(ParamDesc, SingleValueAndNull) {
  struct Case {
    Variant value;
    bool isNull;
  } cases[] = {
      {Variant(), true},
      {Variant::Null(), true},
      {Variant(int32_t(0)), false},
      {Variant(u"text"), false},
  };
  for (const Case& c : cases) {
    TParamDesc p;
    p.SetValue(c.value);
    EXPECT_EQ(p.GetNull(), c.isNull) << c.value.DebugString();
    EXPECT_EQ(p.Value(), c.value);
    EXPECT_EQ(p.GetItemValue(0), c.value);
    EXPECT_EQ(p.GetItemNull(0), c.isNull);
  }
  TParamDesc p;
  p.SetValue(Variant(int32_t(5)));
  p.SetNull(false);  // not null, but the value is gone: Empty, not Null
  EXPECT_FALSE(p.GetNull());
  EXPECT_TRUE(p.Value().IsEmpty());
  p.SetNull(true);
  EXPECT_TRUE(p.Value().IsNull());
  p.SetItemValue(0, Variant(1.5));
  EXPECT_FALSE(p.GetNull());
  p.SetItemNull(0, true);
  EXPECT_TRUE(p.GetNull());
  ExpectRangeError(p, 1);
  ExpectRangeError(p, -1);
}

TEST(ParamDesc, ArraySizeCountsFromTheLowBound) {
  // Regression: the item count was the high bound + 1, so an array from 1
  // to 5 gave six items and item i read element i instead of low + i.
  Variant values = Variant::ArrayCreate({1, 5}, varVariant);
  for (int32_t i = 1; i <= 5; ++i) values.PutElement({i}, Variant(i * 10));
  TParamDesc p;
  p.SetValue(values);
  EXPECT_EQ(p.GetArraySize(), 5);
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetItemValue(0), Variant(10));
  EXPECT_EQ(p.GetItemValue(4), Variant(50));
  ExpectRangeError(p, 5);
  ExpectRangeError(p, -1);

  Variant fromZero = Variant::ArrayOf({Variant(1), Variant(), Variant::Null()});
  p.SetValue(fromZero);
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_FALSE(p.GetItemNull(0));
  EXPECT_TRUE(p.GetItemNull(1));
  EXPECT_TRUE(p.GetItemNull(2));
  p.SetItemNull(0, true);
  EXPECT_TRUE(p.GetItemValue(0).IsEmpty());
  p.SetItemValue(1, Variant(u"x"));
  EXPECT_EQ(p.GetItemValue(1), Variant(u"x"));
  EXPECT_FALSE(p.GetNull());  // several items: the flag is not per item

  // An empty array has no items at all, not even item 0.
  p.SetValue(Variant::ArrayCreate({3, 2}, varVariant));
  EXPECT_EQ(p.GetArraySize(), 0);
  EXPECT_THROW(p.GetItemValue(0), ERangeError);
}

TEST(ParamDesc, NeverKeepsThePointerToTheCallersArray) {
  // Regression: the parameter kept a reference to the caller's array,
  // which dangled once the caller's Variant was gone (ASan reports it).
  TParamDesc p;
  {
    Variant callers = Variant::ArrayOf({Variant(1), Variant(2)});
    p.SetValue(Variant::RefVariant(&callers));
    callers.PutElement({0}, Variant(99));  // later changes stay the caller's
  }
  EXPECT_EQ(p.GetArraySize(), 2);
  EXPECT_EQ(p.GetItemValue(0), Variant(1));
  EXPECT_EQ(p.GetItemValue(1), Variant(2));
  {
    Variant scalar(int32_t(4));
    p.SetValue(Variant::RefVariant(&scalar));
  }
  EXPECT_EQ(p.Value(), Variant(int32_t(4)));
  EXPECT_EQ(p.GetArraySize(), 1);
}

TEST(ParamDesc, ArraySizeChangesKeepItemsAndReleaseBuffers) {
  TCountingParam p;
  p.SetDataType(dtInt32);  // one item: no buffer to drop
  p.SetSize(4);
  EXPECT_EQ(p.Frees, 0);
  p.SetArraySize(3);
  EXPECT_EQ(p.Frees, 1);
  p.SetItemValue(2, Variant(7));
  p.SetArraySize(4);  // grows, keeping the items
  EXPECT_EQ(p.GetItemValue(2), Variant(7));
  EXPECT_TRUE(p.GetItemValue(3).IsEmpty());
  p.SetArraySize(2);
  ExpectRangeError(p, 2);
  const int frees = p.Frees;
  p.SetDataType(dtFloat);  // several items: buffers dropped
  p.SetSize(8);
  p.SetDataType(dtFloat);  // unchanged: nothing
  EXPECT_EQ(p.Frees, frees + 2);
  p.Clear();  // back to one item, no value
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_TRUE(p.GetNull());
  EXPECT_TRUE(p.Value().IsEmpty());
  EXPECT_THROW(p.SetArraySize(-1), EAssertionFailed);
  EXPECT_EQ(p.GetArraySize(), 1);
}

TEST(ParamDesc, SingleObjectIsHeldWithoutAReference) {
  TSharedRef<TProbe> blob = MakeShared<TProbe>();
  TParamDesc p;
  p.SetDataType(dtBlob);
  EXPECT_TRUE(p.IsObjectValue());
  EXPECT_EQ(p.GetObject(), nullptr);
  p.SetObject(blob.get());
  EXPECT_EQ(p.GetObject(), blob.get());
  EXPECT_EQ(p.Value().VType(), varByRef);
  EXPECT_EQ(blob->RefCount(), 1);
  p.SetNull(true);  // an object value stays
  EXPECT_EQ(p.GetObject(), blob.get());
  p.SetObject(nullptr);
  EXPECT_EQ(p.GetObject(), nullptr);
  p.SetValue(Variant(int32_t(1)));
  EXPECT_THROW(p.GetObject(), EAssertionFailed);
}

TEST(ParamDesc, ItemObjectsKeepTheirCountsBalanced) {
  TSharedRef<TProbe> a = MakeShared<TProbe>();
  TSharedRef<TProbe> b = MakeShared<TProbe>();
  TParamDesc p;
  p.SetDataType(dtObject);
  p.SetArraySize(2);
  EXPECT_TRUE(p.GetItemNull(1));
  p.SetItemObject(1, a.get());
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_FALSE(p.GetItemNull(1));
  // Regression: storing the object an item already holds took a second
  // reference that nothing released.
  p.SetItemObject(1, a.get());
  EXPECT_EQ(a->RefCount(), 2);
  p.SetItemObject(1, b.get());
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 2);
  EXPECT_EQ(p.GetItemObject(1), b.get());
  p.SetItemObject(1, nullptr);
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_TRUE(p.GetItemNull(1));
  EXPECT_EQ(p.GetItemObject(1), nullptr);
  EXPECT_THROW(p.SetItemObject(2, a.get()), ERangeError);
  EXPECT_EQ(a->RefCount(), 1);
}

// A shared object that counts its destruction.
class TCountedProbe : public TSharedObject {
 public:
  explicit TCountedProbe(int& Destroyed) : FDestroyed(Destroyed) {}
  ~TCountedProbe() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

// Regression: the references SetItemObject took were never released when
// an item was replaced or dropped, or the parameter destroyed.
TEST(ParamDesc, ItemReferencesAreReleasedWhenItemsGo) {
  const struct {
    const char* Name;
    std::function<void(TParamDesc&, TSharedObject*)> Action;
    int Held;  // references the parameter still holds afterwards
  } cases[] = {
      {"nothing", [](TParamDesc&, TSharedObject*) {}, 3},
      {"SetArraySize(1)", [](TParamDesc& p, TSharedObject*) { p.SetArraySize(1); }, 0},
      {"SetArraySize(2)", [](TParamDesc& p, TSharedObject*) { p.SetArraySize(2); }, 2},
      {"SetArraySize(5)", [](TParamDesc& p, TSharedObject*) { p.SetArraySize(5); }, 3},
      {"Clear", [](TParamDesc& p, TSharedObject*) { p.Clear(); }, 0},
      {"SetValue scalar", [](TParamDesc& p, TSharedObject*) { p.SetValue(Variant(int32_t(1))); }, 0},
      {"SetValue items",
       [](TParamDesc& p, TSharedObject*) {
         Variant items = Variant::ArrayCreate({0, 2}, varVariant);
         p.SetValue(items);
       },
       0},
      {"SetItemValue(1)", [](TParamDesc& p, TSharedObject*) { p.SetItemValue(1, Variant(int32_t(5))); }, 2},
      {"SetItemObject(1, null)", [](TParamDesc& p, TSharedObject*) { p.SetItemObject(1, nullptr); }, 2},
      {"SetItemObject(1, same)", [](TParamDesc& p, TSharedObject* o) { p.SetItemObject(1, o); }, 3},
      {"SetObject", [](TParamDesc& p, TSharedObject* o) { p.SetObject(o); }, 0},
  };
  for (const auto& c : cases) {
    int destroyed = 0;
    TSharedObject* probe = new TCountedProbe(destroyed);  // the creator's reference
    {
      TParamDesc p;
      p.SetDataType(dtObject);
      p.SetArraySize(3);
      for (int32_t i = 0; i < 3; ++i) p.SetItemObject(i, probe);
      c.Action(p, probe);
      EXPECT_EQ(probe->RefCount(), 1 + c.Held) << c.Name;
      if (c.Held > 0) {
        probe->Release();  // the parameter keeps the object alive
        EXPECT_EQ(destroyed, 0) << c.Name;
      }
    }
    // The parameter is gone: nothing of it holds the object any more.
    if (c.Held == 0) {
      EXPECT_EQ(probe->RefCount(), 1) << c.Name;
      probe->Release();
    }
    EXPECT_EQ(destroyed, 1) << c.Name;
  }
}

TEST(ParamDesc, SingleItemReferenceAndUncountedObjects) {
  int destroyed = 0;
  TSharedRef<TCountedProbe> a = MakeShared<TCountedProbe>(destroyed);
  TSharedRef<TCountedProbe> b = MakeShared<TCountedProbe>(destroyed);
  {
    TParamDesc p;
    p.SetDataType(dtBlob);
    p.SetItemObject(0, a.get());
    EXPECT_EQ(a->RefCount(), 2);
    p.SetNull(true);  // an object value stays, and so does its reference
    EXPECT_EQ(a->RefCount(), 2);
    p.SetArraySize(3);  // the single value does not become an item
    EXPECT_EQ(a->RefCount(), 1);
    p.SetArraySize(1);
    // An object stored without a reference is not the parameter's to
    // release when an item object replaces it.
    p.SetObject(b.get());
    p.SetItemObject(0, a.get());
    EXPECT_EQ(b->RefCount(), 1);
    EXPECT_EQ(a->RefCount(), 2);
    p.SetItemObject(0, b.get());
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 2);
    p.SetValue(Variant(int32_t(1)));  // the single value replaced
    EXPECT_EQ(b->RefCount(), 1);
    p.SetItemObject(0, a.get());
    p.SetObject(b.get());  // stored without a reference; a's goes
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
    // An item array of one item: null drops it.
    p.SetValue(Variant::ArrayCreate({0, 0}, varVariant));
    p.SetItemObject(0, a.get());
    EXPECT_EQ(a->RefCount(), 2);
    p.SetNull(true);
    EXPECT_EQ(a->RefCount(), 1);
    p.SetItemObject(0, b.get());
  }
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(ParamDescs, FindsByNameFoldingOnlyAsciiLetters) {
  TParamDescs params;
  const char16_t* names[] = {u"a", u"A", u"\u00e9", u"b_1"};
  for (const char16_t* name : names) {
    auto p = std::make_unique<TParamDesc>();
    p->SetName(name);
    params.Add(std::move(p));
  }
  struct Case {
    const char16_t* name;
    int index;  // -1: none
  } cases[] = {{u"A", 0}, {u"a", 0}, {u"\u00e9", 2}, {u"\u00c9", -1}, {u"B_1", 3}, {u"", -1}};
  for (const Case& c : cases) {
    TParamDesc* expected = c.index < 0 ? nullptr : params.GetItems(c.index);
    EXPECT_EQ(params.FindParam(c.name), expected) << ToUtf8(c.name);
  }
  EXPECT_EQ(params.ParamByName(u"B_1"), params[3]);
  EXPECT_THROW(params.ParamByName(u"missing"), EAssertionFailed);
  EXPECT_THROW(params.GetItems(4), EListError);
}

TEST(DAParamsInfo, ItemsCopyAllTheirFields) {
  TDAParamsInfo infos;
  TParamDesc param;
  TDAParamInfo* first = infos.Add();
  first->ParamName = std::u16string(u"PARAM_A");
  first->ParamRef = &param;
  first->StartPosition = 23;
  first->EndPosition = 24;
  first->Old = true;
  first->ParamType = pdOutput;
  infos.Add();
  infos.SetItem(1, *first);
  TDAParamInfo* second = infos.GetItem(1);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->ParamName, u"PARAM_A");
  EXPECT_EQ(second->ParamRef, &param);
  EXPECT_EQ(second->StartPosition, 23);
  EXPECT_EQ(second->EndPosition, 24);
  EXPECT_TRUE(second->Old);
  EXPECT_EQ(second->ParamType, pdOutput);
  EXPECT_EQ(second->SB, nullptr);
  EXPECT_THROW(infos.GetItem(2), EListError);
}

}  // namespace
}  // namespace dbx
