/* Unit tests of the array descriptor accessor, the element-type table,
 * normalisation, sizes and bound checks, the text form, and array values
 * worked on in their element buffer (cached mode, no server). */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/MemData.h"
#include "interbase/IBCArray.h"

namespace dbx {
namespace {

using namespace IBCArray;

template <typename F>
void ExpectMessage(F&& Call, const std::u16string& Message) {
  try {
    Call();
    ADD_FAILURE() << "no exception";
  } catch (const EIBCError&) {
    ADD_FAILURE() << "server error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), Message);
  }
}

TEST(IBCArrayDescTest, FieldOffsetsOfBothForms) {
  struct Case {
    TARRAYDESCType Form;
    int Size, Type, Scale, Length, Column, Relation, NameSize, Dims, Bound3;
  } cases[] = {
      {TARRAYDESCType::adGDS, 136, 0, 1, 2, 4, 36, 32, 68, 84},
      {TARRAYDESCType::adGDS7, 212, 2, 4, 6, 8, 76, 68, 144, 160},
  };
  for (const Case& k : cases) {
    std::array<uint8_t, 260> buf{};
    buf.fill(0xEE);
    TDescAccessor a(k.Form, buf.data());
    a.Clear();
    EXPECT_EQ(DescSize(k.Form), k.Size);
    EXPECT_EQ(buf[size_t(k.Size) - 1], 0);
    EXPECT_EQ(buf[size_t(k.Size)], 0xEE) << "Clear stays inside the descriptor";
    a.SetDataType(37);
    a.SetScale(-2);
    a.SetLength(0x1234);
    a.SetDimensions(2);
    a.SetLowBound(3, -7);
    a.SetHighBound(3, 300);
    EXPECT_EQ(buf[size_t(k.Type)], 37);
    EXPECT_EQ(int8_t(buf[size_t(k.Scale)]), -2);
    EXPECT_EQ(buf[size_t(k.Length)] | buf[size_t(k.Length) + 1] << 8, 0x1234);
    EXPECT_EQ(buf[size_t(k.Dims)], 2);
    int16_t lo, hi;
    std::memcpy(&lo, &buf[size_t(k.Bound3)], 2);
    std::memcpy(&hi, &buf[size_t(k.Bound3) + 2], 2);
    EXPECT_EQ(lo, -7);
    EXPECT_EQ(hi, 300);
    EXPECT_EQ(a.GetHighBound(3), 300);

    const std::string longName(40, 'R');
    a.SetRelationName(longName);
    a.SetColumnName("COL");
    EXPECT_EQ(a.RelationName(), longName.substr(0, size_t(k.NameSize) - 1));
    EXPECT_EQ(buf[size_t(k.Relation + k.NameSize - 1)], 0);
    EXPECT_EQ(buf[size_t(k.Dims)], 2) << "a long name stays in its field";
    a.SetColumnName("");
    EXPECT_EQ(a.ColumnName(), "COL") << "an empty name keeps the old one";
    EXPECT_EQ(buf[size_t(k.Column)], 'C');
  }
  std::array<uint8_t, 212> buf{};
  TDescAccessor v1(TARRAYDESCType::adGDS, buf.data()), v2(TARRAYDESCType::adGDS7, buf.data());
  v1.SetDescVersion(5);
  EXPECT_EQ(v1.DescVersion(), 1);
  EXPECT_EQ(v2.DescVersion(), 0);
  v2.SetDescVersion(2);
  EXPECT_EQ(buf[0], 2);
}

TEST(IBCArrayDescTest, BoundAccessorsRefuseDimensionsOutsideTheDescriptor) {
  std::array<uint8_t, 212> buf{};
  for (auto form : {TARRAYDESCType::adGDS, TARRAYDESCType::adGDS7}) {
    TDescAccessor a(form, buf.data());
    for (int d : {-1, 16, 1000}) {
      ExpectMessage([&] { a.GetLowBound(d); }, u"Array dimension is not valid");
      ExpectMessage([&] { a.SetHighBound(d, 1); }, u"Array dimension is not valid");
    }
    EXPECT_NO_THROW(a.SetHighBound(15, 1));
  }
}

TEST(IBCArrayDescTest, NormalisationAndElementTable) {
  struct Case {
    uint8_t Type;
    int8_t Scale;
    uint16_t Length;
    uint8_t WantType;
    uint16_t WantLength, WantInternal;
    int8_t WantScale;
  } cases[] = {
      {7, 0, 2, 7, 2, dtInt16, 0},    {7, -2, 2, 27, 8, dtFloat, 2},   {8, 0, 4, 8, 4, dtInt32, 0},
      {8, -3, 4, 27, 8, dtFloat, 3},  {10, 0, 4, 27, 8, dtFloat, 0},   {16, 0, 8, 27, 8, dtFloat, 0},
      {16, -4, 8, 27, 8, dtFloat, 4}, {11, 0, 8, 11, 8, dtFloat, 0},   {13, 0, 4, 13, 4, dtTime, 0},
      {37, 0, 5, 37, 5, dtString, 0}, {17, 0, 2, 17, 2, dtBoolean, 0}, {23, 0, 1, 23, 1, dtBoolean, 0},
      {9, 0, 8, 9, 8, dtUnknown, 0},
  };
  for (const Case& k : cases) {
    std::array<uint8_t, 136> buf{};
    TDescAccessor a(TARRAYDESCType::adGDS, buf.data());
    a.SetDataType(k.Type);
    a.SetScale(k.Scale);
    a.SetLength(k.Length);
    NormalizeDesc(a);
    EXPECT_EQ(a.DataType(), k.WantType) << int(k.Type);
    EXPECT_EQ(a.Length(), k.WantLength) << int(k.Type);
    EXPECT_EQ(a.Scale(), k.WantScale) << int(k.Type);
    EXPECT_EQ(ItemInternalType(a.DataType()), k.WantInternal) << int(k.Type);
  }
}

TEST(IBCArrayDescTest, ItemSizesNeverLeaveRoomForLessThanTheElement) {
  EXPECT_EQ(ItemSize(37, 10), 12u);
  EXPECT_EQ(ItemSize(14, 10), 10u);
  EXPECT_EQ(ItemAttrSize(8, 4), 4);
  EXPECT_EQ(ItemAttrSize(27, 8), 8);
  EXPECT_EQ(ItemAttrSize(17, 2), 2);
  EXPECT_EQ(ItemAttrSize(14, 5), 6);  // text: length + terminator
  EXPECT_EQ(ItemAttrSize(37, 5), 6);
  EXPECT_EQ(ItemAttrSize(23, 1), 2);  // Firebird's one-byte BOOLEAN
  EXPECT_EQ(ItemAttrSize(9, 8), 9);   // a type the table does not list
  EXPECT_EQ(ItemAttrSize(99, 12), 13);
}

TEST(IBCArrayDescTest, SizesAndOffsetsAreCheckedAndSixtyFourBit) {
  EXPECT_EQ(BoundsByteSize({1}, {3}, 4), 12u);
  EXPECT_EQ(BoundsByteSize({-5, 0}, {5, 0}, 8), 88u);
  ExpectMessage([] { BoundsByteSize({1}, {0}, 4); }, u"Array high bound out of bounds (0)");
  // 65536^3 elements would wrap a 32-bit product to 0.
  ExpectMessage([] { BoundsByteSize({-32768, -32768, -32768}, {32767, 32767, 32767}, 1); }, u"Array is too large");
  const int32_t a[] = {3};
  EXPECT_EQ(ItemOffset({1}, {3}, a, 4), 8u);
  const int32_t b[] = {2, 1};
  EXPECT_EQ(ItemOffset({1, 1}, {2, 3}, b, 4), 12u);
}

TEST(IBCArrayDescTest, ElementConversionBothWays) {
  uint8_t item[12]{};
  WriteItem(item, 7, 2, 0, 2, Variant(int32_t(-5)));  // another width converts
  EXPECT_EQ(ReadItem(item, 7, 2, 0, 2).AsInteger(), -5);
  EXPECT_THROW(WriteItem(item, 7, 2, 0, 2, Variant(int32_t(40000))), EConvertError);
  EXPECT_EQ(ReadItem(item, 7, 2, 0, 2).AsInteger(), -5) << "a failed write changes nothing";
  WriteItem(item, 8, 4, 0, 4, Variant(int16_t(7)));
  EXPECT_EQ(ReadItem(item, 8, 4, 0, 4).VType(), varInteger);
  EXPECT_EQ(ReadItem(item, 8, 4, 0, 4).AsInteger(), 7);

  WriteItem(item, 17, 2, 0, 2, Variant(true));
  EXPECT_EQ(item[0], 1);
  EXPECT_TRUE(ReadItem(item, 17, 2, 0, 2).AsBoolean());
  item[0] = 2;
  EXPECT_FALSE(ReadItem(item, 17, 2, 0, 2).AsBoolean());

  std::memset(item, 'x', sizeof item);
  WriteItem(item, 14, 5, 0, 5, Variant(u"abcdefg"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 6), "abcdex");
  WriteItem(item, 14, 5, 0, 5, Variant(u""));
  EXPECT_EQ(ReadItem(item, 14, 5, 0, 5).ToStr(), u"abcde");
  // A varying element without a terminator is read up to its size only.
  EXPECT_EQ(ReadItem(item, 37, 5, 0, 7).ToStr(), u"abcdexx");
  WriteItem(item, 14, 5, 0, 5, Variant(u"ab"));  // CHAR: blank-padded
  EXPECT_EQ(ReadItem(item, 14, 5, 0, 5).ToStr(), u"ab   ");
  WriteItem(item, 37, 5, 0, 7, Variant(u"ab"));  // VARCHAR: zero-terminated
  EXPECT_EQ(ReadItem(item, 37, 5, 0, 7).ToStr(), u"ab");

  const int32_t time = (12 * 3600 + 34 * 60 + 56) * 10000 + 7890;
  std::memcpy(item, &time, 4);
  const TDateTime t = ReadItem(item, 13, 4, 0, 4).AsDateTime();
  EXPECT_DOUBLE_EQ(t, (12 * 3600 + 34 * 60 + 56) / 86400.0);

  std::memset(item, 'x', sizeof item);
  WriteItem(item, 23, 1, 0, 1, Variant(true));  // Firebird's BOOLEAN: one byte
  EXPECT_EQ(item[0], 1);
  EXPECT_EQ(item[1], 'x');
  EXPECT_TRUE(ReadItem(item, 23, 1, 0, 1).AsBoolean());
  WriteItem(item, 23, 1, 0, 1, Variant(false));
  EXPECT_FALSE(ReadItem(item, 23, 1, 0, 1).AsBoolean());
  ExpectMessage([&] { WriteItem(item, 9, 8, 0, 8, Variant(true)); }, u"Data type is not supported");
  EXPECT_TRUE(ReadItem(item, 9, 8, 0, 8).IsNull());
}

// Fault: text elements were bytes of the system code page whatever set
// they travel in, and a CHAR element of a multi-byte set read as its
// padded room. By the plan of its column: a WIN1252 element is its cp1252
// bytes both ways, a character the set cannot hold refused with the
// element unchanged; a CHAR(3) of UTF8 in its room of 12 bytes is cut to
// three characters when written and read as three; an element attribute
// holds the text in its own code page (the system's, UTF-8 here) and is
// stored back in the element's.
TEST(IBCArrayDescTest, TextElementsTravelByTheirColumnsPlan) {
  const TItemText win1252{53, 4, 1252, 1252, {}};
  uint8_t item[14]{};
  WriteItem(item, 37, 4, 0, 6, Variant(u"\u00E9z"), win1252);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 3), std::string("\xE9z\0", 3));
  EXPECT_EQ(ReadItem(item, 37, 4, 0, 6, win1252).ToStr(), u"\u00E9z");
  EXPECT_THROW(WriteItem(item, 37, 4, 0, 6, Variant(u"b\u65E5"), win1252), EConvertError);
  EXPECT_EQ(ReadItem(item, 37, 4, 0, 6, win1252).ToStr(), u"\u00E9z");

  // Fault: on SJIS_0208, whose server reads 0x5C as U+00A5 and 0x815F as
  // '\', an element of ASCII went byte for byte both ways ('\' stored as
  // the yen sign, and '~', which the set has no code for, stored as
  // U+203E). An element goes by the set's table, ASCII too, and one the
  // set cannot hold is refused, as a parameter is.
  const TItemText sjis{5, 4, 932, 932, {TCharScan::ShiftJis, 2}};
  WriteItem(item, 37, 4, 0, 6, Variant(u"a\\"), sjis);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 3), "a\x81_");
  EXPECT_EQ(ReadItem(item, 37, 4, 0, 6, sjis).ToStr(), u"a\\");
  const uint8_t yen[6] = {'a', 0x5C, 0, 0, 0, 0};
  EXPECT_EQ(ReadItem(yen, 37, 4, 0, 6, sjis).ToStr(), u"a\u00A5");
  EXPECT_THROW(WriteItem(item, 37, 4, 0, 6, Variant(u"a~"), sjis), EConvertError);

  const TItemText utf8{4, 12, 65001, 65001, {TCharScan::Utf8, 3}};
  std::memset(item, 'x', sizeof item);
  WriteItem(item, 14, 12, 0, 12, Variant(u"\u00E9\u20ACzy"), utf8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 13), "\xC3\xA9\xE2\x82\xACz      x");
  EXPECT_EQ(ReadItem(item, 14, 12, 0, 12, utf8).ToStr(), u"\u00E9\u20ACz");
  WriteItem(item, 14, 12, 0, 12, Variant(u"\u00E9"), utf8);
  EXPECT_EQ(ReadItem(item, 14, 12, 0, 12, utf8).ToStr(), u"\u00E9  ");
  uint8_t attr[13]{};
  ItemToAttr(item, 14, 12, 12, attr, utf8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(attr)), "\xC3\xA9  ");

  const TItemText converted{53, 4, 1252, 0, {}};
  const uint8_t element[6] = {0xE9, 'z', 0, 0, 0, 0};
  uint8_t text[5]{};
  ItemToAttr(element, 37, 4, 6, text, converted);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "\xC3\xA9z");
  std::memset(item, 'x', sizeof item);
  AttrToItem(text, 37, 4, 6, item, converted);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(item), 5), std::string("\xE9z\0\0x", 5));
}

TEST(IBCArrayDescTest, TextFormParsing) {
  auto ints = ParseArrayText(u"((1; -5), (-30000, 4))", dtInt16);
  ASSERT_EQ(ints.size(), 4u);
  EXPECT_EQ(ints[1].AsInteger(), -5);
  EXPECT_EQ(ints[2].AsInteger(), -30000);
  auto floats = ParseArrayText(u"(1.5; - 2.25)", dtFloat);
  ASSERT_EQ(floats.size(), 2u);
  EXPECT_DOUBLE_EQ(floats[1].AsDouble(), -2.25);
  auto texts = ParseArrayText(u"('a b'; 'c')", dtString);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].ToStr(), u"a b");
  ExpectMessage([] { ParseArrayText(u"('a')", dtInt32); }, u"Invalid value");
  ExpectMessage([] { ParseArrayText(u"(1)", dtUnknown); }, u"Invalid value");
}

/* ---- Array values on their buffer ---------------------------------------- */

// A descriptor of Dims dimensions of LONG elements from 1 to Extent each.
struct TestDesc {
  TestDesc(uint8_t Type, uint16_t Length, std::vector<std::pair<int, int>> Bounds) {
    TDescAccessor a(TARRAYDESCType::adGDS, Buf.data());
    a.SetDataType(Type);
    a.SetLength(Length);
    a.SetDimensions(int16_t(Bounds.size()));
    for (size_t d = 0; d < Bounds.size(); ++d) {
      a.SetLowBound(int(d), int16_t(Bounds[d].first));
      a.SetHighBound(int(d), int16_t(Bounds[d].second));
    }
  }
  std::array<uint8_t, 212> Buf{};
};

using TArrayPtr = TSharedRef<TCustomIBCArray>;

class ArrayBufferTest : public ::testing::Test {
 protected:
  TArrayPtr Make(TestDesc& D) {
    TArrayPtr a = TArrayPtr::Adopt(new TCustomIBCArray(TISCHandle(0), TISCHandle(0)));
    TIBCArrayUtils::SetArrayDesc(*a, D.Buf.data());
    a->SetCached(true);
    return a;
  }
};

TEST_F(ArrayBufferTest, TextFormBothWays) {
  TestDesc d3(8, 4, {{1, 2}, {1, 2}, {1, 2}});
  TArrayPtr a = Make(d3);
  a->SetAsString(u"1 2 3 4 5 6 7 8");
  EXPECT_EQ(a->AsString(), u"(((1; 2), (3; 4)), ((5; 6), (7; 8)))");
  EXPECT_TRUE(a->Modified());

  TestDesc d1(7, 2, {{1, 3}});
  TArrayPtr s = Make(d1);
  s->SetAsString(u"(-5; 2; -32768)");  // SMALLINT elements from the text form
  EXPECT_EQ(s->AsString(), u"(-5; 2; -32768)");
  ExpectMessage([&] { s->SetAsString(u"(1; 2; 3; 4)"); }, u"Too many values for the array");
  EXPECT_EQ(s->GetItemValue({1}).AsInteger(), -5) << "surplus values write nothing";

  TestDesc dt(14, 3, {{0, 1}});
  TArrayPtr t = Make(dt);
  t->SetAsString(u"('abc'; 'xyz')");
  EXPECT_EQ(t->AsString(), u"('abc'; 'xyz')");
}

// Fault: a value that did not convert left the elements before it
// changed, and a null array holding them, which a later write sent.
TEST_F(ArrayBufferTest, SettersChangeAllElementsOrNone) {
  TestDesc d(7, 2, {{1, 3}});  // SMALLINT: 40000 does not convert
  TArrayPtr a = Make(d);
  Variant whole = Variant::ArrayCreate({1, 3}, varVariant);
  whole.PutElement({1}, Variant(int32_t(4)));
  whole.PutElement({2}, Variant(int32_t(40000)));
  whole.PutElement({3}, Variant(int32_t(6)));
  EXPECT_THROW(a->SetItems(whole), EConvertError);
  EXPECT_TRUE(a->IsNull());
  EXPECT_FALSE(a->Modified());

  a->SetAsString(u"(1; 2; 3)");
  Variant slice = Variant::ArrayCreate({2, 3}, varVariant);
  slice.PutElement({2}, Variant(int32_t(5)));
  slice.PutElement({3}, Variant(int32_t(40000)));
  const std::function<void()> setters[] = {
      [&] { a->SetItems(whole); },
      [&] { a->SetItemsSlice(slice); },
      [&] { a->SetAsString(u"(7; 8; 40000)"); },
  };
  for (const auto& set : setters) {
    EXPECT_THROW(set(), EConvertError);
    EXPECT_EQ(a->AsString(), u"(1; 2; 3)");
  }
}

TEST_F(ArrayBufferTest, IndexAndSliceBoundsAreChecked) {
  TestDesc d(8, 4, {{1, 2}, {1, 3}});
  TArrayPtr a = Make(d);
  a->SetItemValue({2, 1}, Variant(int32_t(21)));
  EXPECT_EQ(a->GetItemAsInteger({2, 1}), 21);
  ExpectMessage([&] { a->GetItemValue({1}); }, u"Arrays dimesions are different");
  ExpectMessage([&] { a->GetItemValue({3, 1}); }, u"Array index out of bounds (3)");
  ExpectMessage([&] { a->GetItemsSlice({0, 1, 1, 3}); }, u"Array low bound out of bounds (0)");
  ExpectMessage([&] { a->GetItemsSlice({1, 2, 1, 4}); }, u"Array high bound out of bounds (4)");
  ExpectMessage([&] { a->GetItemsSlice({2, 1, 1, 3}); }, u"Array high bound out of bounds (1)");
  ExpectMessage([&] { a->GetArrayLowBound(2); }, u"Array dimension is not valid");
  ExpectMessage([&] { a->SetArrayDimensions(17); }, u"Array dimension is not valid");
  ExpectMessage([&] { a->SetItems(Variant(int32_t(1))); }, u"Variant does not contain an array");
  ExpectMessage(
      [&] {
        a->SetItems(Variant::ArrayCreate({0, 1, 0, 1}, varInteger));
      },
      u"Array dimension is not valid");
  ExpectMessage([&] { a->SetCached(false); }, u"Can't disable array cache");

  Variant slice = a->GetItemsSlice({2, 2, 1, 2});
  EXPECT_EQ(slice.ArrayLowBound(1), 2);
  EXPECT_EQ(slice.GetElement({2, 1}).AsInteger(), 21);
}

TEST_F(ArrayBufferTest, IsNullFalseAssignAndDisconnect) {
  TestDesc d(8, 4, {{1, 3}});
  TArrayPtr a = Make(d);
  EXPECT_TRUE(a->IsNull());
  a->SetItems(Variant::ArrayCreate({0, 2}, varInteger));
  a->SetItemAsInteger({3}, 30);
  a->SetIsNull(false);
  EXPECT_FALSE(a->IsNull()) << "False leaves the array as it was";

  TArrayPtr b = TArrayPtr::Adopt(new TCustomIBCArray(TISCHandle(0), TISCHandle(0)));
  b->Assign(*a);
  EXPECT_NE(b->ArrayDesc(), a->ArrayDesc()) << "the copy has a descriptor of its own";
  a->Disconnect();
  d.Buf.fill(0xAB);  // the source's descriptor is gone
  EXPECT_EQ(b->GetItemAsInteger({3}), 30);
  EXPECT_EQ(b->GetCachedHighBound(0), 3);
  ExpectMessage([&] { a->Items(); }, u"Array is disconnected");
  ExpectMessage([&] { a->SetItemValue({1}, Variant(int32_t(1))); }, u"Array is disconnected");
}

TEST_F(ArrayBufferTest, StructuredAccessGivesWholeTerminatedElements) {
  TestDesc d(37, 5, {{1, 2}});
  TArrayPtr a = Make(d);
  a->SetItemAsString({2}, u"hello");
  void* buf = nullptr;
  bool blank = true, native = true;
  a->GetAttributeValue(u"A[2]", buf, blank, native);
  ASSERT_NE(buf, nullptr);
  EXPECT_FALSE(blank);
  EXPECT_FALSE(native);
  EXPECT_STREQ(static_cast<char*>(buf), "hello");
  std::free(buf);

  // Fault: date and time elements went both ways as the client's raw
  // bytes. They are the record store's core date-time, a time with its
  // milliseconds (the item getter drops them).
  struct DateCase {
    uint8_t Type;
    uint16_t Length;
    TDateTime Value;
  } dates[] = {{12, 4, -693593.0},
               {12, 4, 2958465.0},
               {13, 4, (45296.0 + 0.789) / 86400},
               {35, 8, -693593.0 - 1.001 / 86400},
               {35, 8, 45351.0 + (45296.0 + 0.789) / 86400}};
  for (const DateCase& c : dates) {
    TestDesc dd(c.Type, c.Length, {{1, 2}});
    TArrayPtr da = Make(dd);
    da->SetAttributeValue(u"[2]", &c.Value);
    EXPECT_NEAR(da->GetItemValue({2}).AsDateTime(), c.Value, 1.0 / 86400) << int(c.Type);
    da->GetAttributeValue(u"[2]", buf, blank, native);
    double back = 0;
    std::memcpy(&back, buf, sizeof back);
    std::free(buf);
    EXPECT_NEAR(back, c.Value, 0.5e-3 / 86400) << int(c.Type);
  }

  TestDesc u(9, 1, {{1, 2}});  // an element type the table does not list
  TArrayPtr b = Make(u);
  const uint8_t one = 1;
  b->SetAttributeValue(u"[1]", &one);
  b->GetAttributeValue(u"[1]", buf, blank, native);
  EXPECT_EQ(static_cast<uint8_t*>(buf)[0], 1);
  std::free(buf);
}

}  // namespace
}  // namespace dbx
