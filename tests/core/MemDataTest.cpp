// Data-type codes (storage sizes, classification per record-store class),
// field descriptors and the field list's look-up rules.
#include <gtest/gtest.h>

#include "core/MemData.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

// The InterBase record set's rule: arrays are object values.
class TArrayAwareClass : public TDataClass {
 public:
  // Only dtArray is classed as an object here, and IsComplexDataType and IsSharedObjectDataType
  // follow that rule.
  bool IsObjectDataType(uint16_t DataType) const override { return DataType == dtArray; }
};
// One shared instance is used wherever a descriptor needs the widened class.
const TArrayAwareClass kArrayAware;

TEST(DataTypeCodes, BufferSizeOfEveryCode) {
  // {code, size at length 0, size at length 10}
  struct Case {
    uint16_t code;
    int32_t at0, at10;
  } cases[] = {
      {dtUnknown, 8, 8},        {dtString, 1, 11},
      {dtExtString, 8, 8},      {dtWideString, 2, 22},
      {dtExtWideString, 8, 8},  {dtFixedChar, 8, 8},
      {dtFixedWideChar, 8, 8},  {dtInt8, 2, 2},
      {dtInt16, 2, 2},          {dtInt32, 4, 4},
      {dtInt64, 8, 8},          {dtUInt8, 2, 2},
      {dtUInt16, 2, 2},         {dtUInt32, 4, 4},
      {dtUInt64, 8, 8},         {dtSingle, 4, 4},
      {dtFloat, 8, 8},          {dtExtended, 16, 16},
      {dtMoney, 8, 8},          {dtCurrency, 8, 8},
      {dtBCD, 34, 34},          {dtDate, 8, 8},
      {dtTime, 8, 8},           {dtDateTime, 8, 8},
      {dtSQLTimeStamp, 16, 16}, {dtSQLTimeStampOffset, 20, 20},
      {dtBoolean, 2, 2},        {dtBytes, 1, 11},
      {dtVarBytes, 2, 12},      {dtExtVarBytes, 8, 8},
      {dtBlob, 8, 8},           {dtMemo, 8, 8},
      {dtWideMemo, 8, 8},       {dtVariant, 8, 8},
      {dtObject, 8, 8},         {dtReference, 8, 8},
      {dtArray, 8, 8},          {dtTable, 8, 8},
      {dtGuid, 39, 39},         {dtCursor, 8, 8},
  };
  // The table must cover all 40 codes, so a missing or extra row fails here before the size checks
  // run.
  ASSERT_EQ(std::size(cases), 40u);
  for (const Case& c : cases) {
    EXPECT_EQ(MemData::GetBufferSize(c.code, 0), c.at0) << "code " << c.code;
    // Only the length-based kinds grow with length. dtString takes length + 1 bytes, dtWideString
    // takes 2 * (length + 1), dtBytes takes length and dtVarBytes takes length + 2, so at 65535
    // the wide string gives 2 * 65536 = 131072.
    EXPECT_EQ(MemData::GetBufferSize(c.code, 10), c.at10) << "code " << c.code;
  }
  // The widest lengths a descriptor can carry still give positive sizes.
  EXPECT_EQ(MemData::GetBufferSize(dtWideString, 65535), 131072);
}

TEST(DataTypeCodes, ClassificationOfBaseAndWidenedStore) {
  // Flags: blob, object, shared object, complex; then complex in the store
  // that treats arrays as objects.
  struct Case {
    uint16_t code;
    // The widened class changes only the dtArray row, which becomes complex because the class
    // treats it as an object.
    bool blob, object, shared, complex, complexWidened;
  } cases[] = {
      {dtString, false, false, false, false, false},
      {dtExtString, false, false, false, true, true},
      {dtExtWideString, false, false, false, true, true},
      {dtExtVarBytes, false, false, false, true, true},
      {dtBlob, true, false, true, true, true},
      {dtMemo, true, false, true, true, true},
      {dtWideMemo, true, false, true, true, true},
      {dtVariant, false, false, false, true, true},
      {dtObject, false, false, false, false, false},
      {dtArray, false, false, false, false, true},
      {dtCursor, false, false, false, false, false},
  };
  const TDataClass& base = TDataClass::Base();
  for (const Case& c : cases) {
    EXPECT_EQ(base.IsBlobDataType(c.code), c.blob) << c.code;
    EXPECT_EQ(base.IsObjectDataType(c.code), c.object) << c.code;
    EXPECT_EQ(base.IsSharedObjectDataType(c.code), c.shared) << c.code;
    EXPECT_EQ(base.IsComplexDataType(c.code), c.complex) << c.code;
    EXPECT_EQ(kArrayAware.IsComplexDataType(c.code), c.complexWidened) << c.code;
  }
  // In the widened class an array is also a shared object.
  EXPECT_TRUE(kArrayAware.IsSharedObjectDataType(dtArray));
}

TEST(FieldDesc, NewDescriptorDefaults) {
  // The class passed in is kept and can be read back through RecordSetClass.
  TFieldDesc f(&TDataClass::Base());
  EXPECT_EQ(f.RecordSetClass(), &TDataClass::Base());
  EXPECT_TRUE(f.Updateable());
  // ActualFieldNo starts at -1, meaning no calculated position.
  EXPECT_EQ(f.ActualFieldNo(), -1);
  EXPECT_EQ(f.DataType(), dtUnknown);
  EXPECT_EQ(f.FieldNo(), 0);
  EXPECT_EQ(f.FieldDescKind(), fdkData);
  EXPECT_FALSE(f.HasParent() || f.IsComplex() || f.Required() || f.ReadOnly());
  EXPECT_EQ(f.ObjectType(), nullptr);
}

TEST(FieldDesc, SettingDataTypeRederivesEveryFlag) {
  // The flags come from the class given to the descriptor, here the one that treats arrays as
  // objects.
  TFieldDesc f(&kArrayAware);
  f.SetDataType(dtArray);
  EXPECT_TRUE(f.IsObject() && f.IsSharedObject() && f.IsComplex());
  EXPECT_FALSE(f.IsBlob());
  f.SetDataType(dtMemo);
  EXPECT_TRUE(f.IsBlob() && f.IsSharedObject() && f.IsComplex());
  EXPECT_FALSE(f.IsObject());
  // Changing the data type clears flags left over from the previous type.
  f.SetDataType(dtInt32);
  EXPECT_FALSE(f.IsBlob() || f.IsObject() || f.IsSharedObject() || f.IsComplex());
  // For dtInt32, MappedDataType returns the code itself.
  EXPECT_EQ(f.MappedDataType(), dtInt32);
}

TEST(FieldDesc, AssignCopiesOnlyTheLayoutAndUsesItsOwnClass) {
  TFieldDesc source(&TDataClass::Base());
  source.SetName(u"ITEMS");
  source.SetActualName(u"T.ITEMS");
  source.SetDataType(dtArray);
  source.SetSubDataType(7);
  source.SetLength(10);
  source.SetScale(2);
  source.SetSize(8);
  source.SetOffset(16);
  source.SetRequired(true);
  source.SetFieldNo(3);
  source.SetReadOnly(true);
  source.SetFieldDescKind(fdkCalculated);
  source.SetHandle(&source);
  source.SetActualFieldNo(5);
  // Under the base class an array is not complex, so the copy's result below comes only from its
  // own class.
  ASSERT_FALSE(source.IsComplex());

  TFieldDesc copy(&kArrayAware);
  // Assign copies the layout members and then derives the flags again from the copy's class.
  copy.Assign(source);
  EXPECT_EQ(copy.Name(), u"ITEMS");
  EXPECT_EQ(copy.ActualName(), u"T.ITEMS");
  EXPECT_EQ(copy.DataType(), dtArray);
  EXPECT_EQ(copy.SubDataType(), 7);
  EXPECT_EQ(copy.Length(), 10);
  EXPECT_EQ(copy.Scale(), 2);
  EXPECT_EQ(copy.Size(), 8);
  EXPECT_EQ(copy.Offset(), 16);
  EXPECT_TRUE(copy.Required());
  EXPECT_EQ(copy.FieldNo(), 3);
  EXPECT_TRUE(copy.IsComplex());  // re-derived with the copy's own class
  // Not copied: flags, kind, handle, source position.
  EXPECT_FALSE(copy.ReadOnly());
  EXPECT_EQ(copy.FieldDescKind(), fdkData);
  EXPECT_EQ(copy.Handle(), nullptr);
  EXPECT_EQ(copy.ActualFieldNo(), -1);
}

TEST(FieldDesc, HoldsOneReferenceToItsObjectType) {
  TSharedRef<TObjectType> a = MakeShared<TObjectType>();
  TSharedRef<TObjectType> b = MakeShared<TObjectType>();
  {
    TFieldDesc f(&TDataClass::Base());
    f.SetObjectType(a.get());
    f.SetObjectType(a.get());  // same type again: no second reference
    // The TSharedRef holds one reference and the descriptor one more, so the count is 2. Setting
    // the same type again adds nothing.
    EXPECT_EQ(a->RefCount(), 2);
    f.SetObjectType(b.get());
    // Switching to b releases a and takes a reference to b.
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 2);
  }
  // When the descriptor is destroyed, its reference to b is released.
  EXPECT_EQ(b->RefCount(), 1);
}

class FieldDescsTest : public ::testing::Test {
 protected:
  // Each field is numbered by its position in the list, counting from 1.
  TFieldDesc* Add(const char16_t* name, const char16_t* actualName, TFieldDesc* parent = nullptr) {
    auto f = TFieldDesc::Create(&TDataClass::Base());
    f->SetName(name);
    f->SetActualName(actualName);
    f->SetParentField(parent);
    f->SetFieldNo(static_cast<uint16_t>(fields.Count() + 1));
    TFieldDesc* raw = f.get();
    fields.Add(std::move(f));
    return raw;
  }
  TFieldDescs fields;
};

TEST_F(FieldDescsTest, FindFieldPrefersTopLevelNamesThenChildNamesOrActualNames) {
  TFieldDesc* obj = Add(u"OBJ", u"OBJ");
  TFieldDesc* childId = Add(u"ID", u"OBJ.ID", obj);
  // This top-level ID comes after a child field with the same name.
  TFieldDesc* id = Add(u"ID", u"ID");
  // "Id" matches "ID" when case is ignored, but it comes later in the list, so it never wins.
  Add(u"Id", u"ID2");
  TFieldDesc* renamed = Add(u"NAME_1", u"NAME");
  TFieldDesc* city = Add(u"CITY", u"OBJ.CITY", obj);
  struct Case {
    const char16_t* name;
    TFieldDesc* found;
  } cases[] = {
      {u"id", id},           // top-level wins over the earlier child field
      {u"ID", id},           // names differing in case: the first in list order
      {u"obj.id", childId},  // actual name
      {u"name", renamed},    // actual name when no field has the name
      {u"city", city},       // a child field's own name
      {u"\u00c9", nullptr},  // nothing
  };
  for (const Case& c : cases) EXPECT_EQ(fields.FindField(c.name), c.found) << ToUtf8(c.name);
  // FieldByName follows the same case-insensitive lookup.
  EXPECT_EQ(fields.FieldByName(u"Obj"), obj);
}

TEST_F(FieldDescsTest, MissingFieldIsReportedByName) {
  EXPECT_EQ(fields.FindField(u"X"), nullptr);
  try {
    // FieldByName throws if no field matches, so reaching FAIL means nothing was thrown.
    fields.FieldByName(u"Missing");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Field Missing not found");
  }
  Add(u"A", u"A")->SetActualFieldNo(4);
  Add(u"B", u"B")->SetActualFieldNo(4);
  // Two fields share ActualFieldNo 4, and the first one in list order is returned.
  EXPECT_EQ(fields.FieldByActualFieldNo(4), fields[0]);
  EXPECT_EQ(fields.FieldByActualFieldNo(1), nullptr);
}

TEST_F(FieldDescsTest, StoreRulesOverTheFieldList) {
  TFieldDesc* bytes4 = Add(u"B4", u"B4");
  TFieldDesc* bytes8 = Add(u"B8", u"B8");
  TFieldDesc* blob1 = Add(u"L1", u"L1");
  TFieldDesc* blob2 = Add(u"L2", u"L2");
  TFieldDesc* int1 = Add(u"I1", u"I1");
  TFieldDesc* int2 = Add(u"I2", u"I2");
  for (TFieldDesc* f : {bytes4, bytes8}) f->SetDataType(dtBytes);
  bytes4->SetLength(4);
  bytes8->SetLength(8);
  for (TFieldDesc* f : {blob1, blob2}) f->SetDataType(dtBlob);
  for (TFieldDesc* f : {int1, int2}) f->SetDataType(dtInt32);

  // dtBytes fields with different lengths are not equal.
  EXPECT_FALSE(MemData::IsEqualDataType(*bytes4, *bytes8));
  EXPECT_TRUE(MemData::IsEqualDataType(*bytes4, *bytes4));
  // Two blob fields never count as equal, even when their types match.
  EXPECT_FALSE(MemData::IsEqualDataType(*blob1, *blob2));
  EXPECT_TRUE(MemData::IsEqualDataType(*int1, *int2));
  EXPECT_FALSE(MemData::IsEqualDataType(*int1, *blob1));

  // HasFields is true when any field's type is in the set; dtFloat alone matches none of them.
  TFieldTypeSet types;
  types.set(dtFloat);
  EXPECT_FALSE(MemData::HasFields(fields, types));
  types.set(dtInt32);
  EXPECT_TRUE(MemData::HasFields(fields, types));
  EXPECT_TRUE(MemData::HasBlobFields(fields));
  EXPECT_TRUE(MemData::HasComplexFields(fields));
  // After the two blobs are retyped, no field is a blob or complex, so both checks become false.
  blob1->SetDataType(dtInt16);
  blob2->SetDataType(dtInt16);
  EXPECT_FALSE(MemData::HasBlobFields(fields));
  EXPECT_FALSE(MemData::HasComplexFields(fields));
}

}  // namespace
}  // namespace dbx
