// Field values as Variants: the read table over every code with a Variant
// form, the write table with its range and size refusals, and the field
// forms (null handling, child-free fields, mapped flat buffers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/MemDataStoreFixture.h"
#include "core/SqlTimeStamp.h"

namespace dbx::mem_data_variant_tests {
namespace {

using test::RecBuf;
using test::TTestData;

// Copies the object bytes of v, in host order and with any padding.
template <class T>
std::vector<uint8_t> Bytes(T v) {
  std::vector<uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// Only the characters given; a terminator is included only when the view holds one.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
// UTF-16 code units, 2 bytes each, in host byte order.
std::vector<uint8_t> Bytes(std::u16string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return {p, p + s.size() * 2};
}

// Each row's slot bytes are read back through GetDataAsVariant with the row's code and length.
// Examples: one byte 0xFF reads as −1 for dtInt8 but 255 for dtUInt8. A single 1.5f reads as the
// double 1.5. A boolean stored as 2 reads as true. dtVarBytes takes its count from the 2-byte
// prefix (2) rather than the length argument (3).
TEST(VariantRead, EveryCodeReadsAsItsVariantType) {
  TTestData data;
  TSQLTimeStamp ts{2024, 2, 29, 13, 5, 6, 7};
  TSQLTimeStampOffset tso{2024, 2, 29, 13, 5, 6, 7, -3, -30};
  const TBcd bcd = Bcd::StrToBcd(u"-12.50");
  long double ext = 2.5L;
  std::vector<uint8_t> extBytes(16, 0);
  // Only the first 10 bytes of the long double go into a 16-byte slot, and the read returns the
  // double 2.5.
  std::memcpy(extBytes.data(), &ext, 10);
  struct Case {
    uint16_t code;
    std::vector<uint8_t> slot;
    int32_t length;
    Variant expected;
  };
  const Case cases[] = {
      {dtString, Bytes(std::string_view("ab\0", 3)), 2, Variant(std::string("ab"))},
      {dtWideString, Bytes(std::u16string_view(u"ab\0", 3)), 2, Variant::FromOleStr(u"ab")},
      {dtInt8, {0xFF, 0}, 0, Variant(int8_t{-1})},
      {dtInt16, Bytes(int16_t{-2}), 0, Variant(int16_t{-2})},
      {dtInt32, Bytes(int32_t{-3}), 0, Variant(int32_t{-3})},
      {dtInt64, Bytes(int64_t{-5000000000}), 0, Variant(-5000000000LL)},
      {dtUInt8, {0xFF, 0}, 0, Variant(uint8_t{255})},
      {dtUInt16, Bytes(uint16_t{65535}), 0, Variant(uint16_t{65535})},
      {dtUInt32, Bytes(uint32_t{4000000000u}), 0, Variant(uint32_t{4000000000u})},
      {dtUInt64, Bytes(uint64_t{1} << 63), 0, Variant(1ULL << 63)},
      {dtSingle, Bytes(1.5f), 0, Variant(1.5)},
      {dtFloat, Bytes(0.25), 0, Variant(0.25)},
      {dtMoney, Bytes(-7.5), 0, Variant(-7.5)},
      {dtExtended, extBytes, 0, Variant(2.5)},
      {dtCurrency, Bytes(int64_t{15000}), 0, Variant(Currency::FromScaled(15000))},
      {dtBCD, Bytes(bcd), 0, Variant(bcd)},
      {dtDate, Bytes(0.0), 0, Variant::FromDate(0.0)},
      {dtTime, Bytes(0.5), 0, Variant::FromDate(0.5)},
      {dtDateTime, Bytes(-1.25), 0, Variant::FromDate(-1.25)},
      {dtSQLTimeStamp, Bytes(ts), 0, Variant(ts)},
      {dtSQLTimeStampOffset, Bytes(tso), 0, Variant(tso)},
      {dtBoolean, Bytes(uint16_t{2}), 0, Variant(true)},
      {dtBoolean, Bytes(uint16_t{0}), 0, Variant(false)},
      {dtBytes, {}, 0, Variant::ByteArray(nullptr, 0)},
      {dtBytes, {7, 8, 9}, 2, Variant::ByteArray(std::vector<uint8_t>{7, 8})},
      {dtVarBytes, {2, 0, 7, 8, 9}, 3, Variant::ByteArray(std::vector<uint8_t>{7, 8})},
      {dtGuid, std::vector<uint8_t>(39, 0), 0, Variant(std::u16string(u"{00000000-0000-0000-0000-000000000000}"))},
      {dtGuid, Bytes(std::string_view("{12345678-1234-1234-1234-123456789ABC}\0", 39)), 0,
       Variant(std::string("{12345678-1234-1234-1234-123456789ABC}"))},
  };
  for (const Case& c : cases) {
    // Pads every slot to 40 zero bytes, so reads past a row's own bytes stay inside the buffer.
    std::vector<uint8_t> slot = c.slot;
    slot.resize(40, 0);
    Variant v;
    data.GetDataAsVariant(slot.data(), c.code, 0, c.length, false, false, v, false);
    EXPECT_EQ(v, c.expected) << "code " << c.code;
  }
  // These codes have no Variant form. Each must throw EConvertError whose message ends in the
  // code's number.
  for (uint16_t code : {0, 5, 6, 34, 35, 36, 37, 39}) {
    uint8_t slot[16] = {};
    Variant v;
    try {
      data.GetDataAsVariant(slot, code, 0, 0, false, false, v, false);
      ADD_FAILURE() << "code " << code << " read";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Cannot convert type " + FormatSettings::IntToStr(code));
    }
  }
}

// One write per row: the slot (DataSize bytes, Len, Scale) must hold
// Expected afterwards.
TEST(VariantWrite, AcceptedValuesAreStoredExactly) {
  // Some rows worth noting. Strings are parsed, with " 12 " trimmed to 12. 2.5 becomes 3 for
  // dtInt32. 65536 becomes 1 for dtBoolean while 2 stays 2. With scale 1, 1.25 is stored as 1.3
  // unless isDatabaseValue is set. Length 3 cuts "abcdef" to "abc" plus a terminator. dtInt8
  // writes 2 or 1 bytes according to size.
  TTestData data;
  struct Case {
    uint16_t code;
    int32_t size, len, scale;
    Variant value;
    bool isDatabaseValue;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {dtInt64, 8, 0, 0, Variant(u"123"), false, Bytes(int64_t{123})},
      {dtInt64, 8, 0, 0, Variant(u"5000000000"), false, Bytes(int64_t{5000000000})},
      {dtInt64, 8, 0, 0, Variant(int32_t{-7}), false, Bytes(int64_t{-7})},
      {dtUInt64, 8, 0, 0, Variant(1ULL << 63), false, Bytes(uint64_t{1} << 63)},
      {dtUInt64, 8, 0, 0, Variant(u"18446744073709551615"), false, Bytes(~uint64_t{0})},
      {dtInt8, 2, 0, 0, Variant(int32_t{-5}), false, Bytes(int16_t{-5})},
      {dtInt8, 1, 0, 0, Variant(int32_t{-5}), false, {0xFB}},
      {dtUInt8, 2, 0, 0, Variant(int32_t{255}), false, Bytes(uint16_t{255})},
      {dtInt16, 2, 0, 0, Variant(u" 12 "), false, Bytes(int16_t{12})},
      {dtUInt16, 2, 0, 0, Variant(int32_t{65535}), false, Bytes(uint16_t{65535})},
      {dtInt32, 4, 0, 0, Variant(2.5), false, Bytes(int32_t{3})},
      {dtUInt32, 4, 0, 0, Variant(4294967295LL), false, Bytes(uint32_t{4294967295u})},
      {dtBoolean, 2, 0, 0, Variant(int32_t{65536}), false, Bytes(uint16_t{1})},
      {dtBoolean, 2, 0, 0, Variant(int32_t{2}), false, Bytes(uint16_t{2})},
      {dtBoolean, 2, 0, 0, Variant(int32_t{0}), false, Bytes(uint16_t{0})},
      {dtBoolean, 2, 0, 0, Variant(true), false, Bytes(uint16_t{1})},
      {dtBoolean, 2, 0, 0, Variant(u"true"), false, Bytes(uint16_t{1})},
      {dtFloat, 8, 0, 1, Variant(1.25), false, Bytes(1.3)},
      {dtFloat, 8, 0, 1, Variant(1.25), true, Bytes(1.25)},
      {dtFloat, 8, 0, 1, Variant(int32_t{7}), false, Bytes(7.0)},
      {dtFloat, 8, 0, 1, Variant(u"1.25"), false, Bytes(1.3)},
      {dtSingle, 4, 0, 0, Variant(1.5), false, Bytes(1.5f)},
      {dtCurrency, 8, 0, 0, Variant(1.5), false, Bytes(int64_t{15000})},
      {dtDate, 8, 0, 0, Variant::FromDate(1.5), false, Bytes(1.5)},
      {dtString, 4, 3, 0, Variant(u"abcdef"), false, Bytes(std::string_view("abc\0", 4))},
      {dtString, 4, 3, 0, Variant(u"a\u00e9\u00e9"), false, Bytes(std::string_view("a\xc3\xa9\0", 4))},
      {dtWideString, 8, 3, 0, Variant(u"abcdef"), false, Bytes(std::u16string_view(u"abc\0", 4))},
      {dtVarBytes, 7, 5, 0, Variant::ByteArray(std::vector<uint8_t>{1, 2, 3, 4}), false, {4, 0, 1, 2, 3, 4}},
      {dtBytes, 4, 3, 0, Variant::ByteArray(std::vector<uint8_t>{1, 2, 3}), false, {1, 2, 3}},
  };
  // A comma locale on this thread must not change how "1.25" reads.
  FormatSettings::ScopedOverride comma(FormatSettings::CommaDecimal());
  for (const Case& c : cases) {
    // The 0xEE fill shows any byte written, but only the first expected.size() bytes are compared.
    std::vector<uint8_t> slot(40, 0xEE);
    data.PutDataAsVariant(slot.data(), c.code, c.size, c.len, c.scale, false, c.value, c.isDatabaseValue);
    EXPECT_EQ(std::vector<uint8_t>(slot.begin(), slot.begin() + c.expected.size()), c.expected)
        << "code " << c.code << " value " << c.value.DebugString();
  }
}

// Each row must throw EConvertError, with the given message when there is one. Every slot must
// still be 40 bytes of 0xEE afterwards, so a refused value writes nothing, not even partly.
TEST(VariantWrite, RefusedValuesLeaveTheSlotUnchanged) {
  TTestData data;
  struct Case {
    uint16_t code;
    int32_t size, len;
    Variant value;
    const char16_t* message;  // null: any EConvertError
  };
  const Case cases[] = {
      {dtUInt64, 8, 0, Variant(5LL), u"Cannot convert type"},
      {dtUInt64, 8, 0, Variant(u"-1"), nullptr},
      {dtInt64, 8, 0, Variant(u"99999999999999999999"), nullptr},
      {dtInt8, 2, 0, Variant(int32_t{200}), nullptr},
      {dtUInt8, 2, 0, Variant(int32_t{-1}), nullptr},
      {dtInt16, 2, 0, Variant(int32_t{40000}), nullptr},
      {dtInt16, 2, 0, Variant(u"40000"), nullptr},
      {dtInt16, 2, 0, Variant(u"5.5"), nullptr},
      {dtInt16, 2, 0, Variant(true), u"Cannot convert type"},
      {dtUInt16, 2, 0, Variant(int32_t{-1}), nullptr},
      {dtInt32, 4, 0, Variant(3000000000LL), nullptr},
      {dtUInt32, 4, 0, Variant(int32_t{-1}), nullptr},
      {dtUInt32, 4, 0, Variant(4294967296LL), nullptr},
      {dtBoolean, 2, 0, Variant::FromDate(1.0), u"Cannot convert type"},
      {dtFloat, 8, 0, Variant::FromDate(1.0), u"Cannot convert type"},
      {dtFloat, 8, 0, Variant(u"1,5"), nullptr},
      {dtBytes, 6, 5, Variant::ByteArray(std::vector<uint8_t>{1, 2, 3, 4}), u"Invalid data size"},
      {dtBytes, 6, 5, Variant(u"abcde"), u"Invalid VType"},
      {dtVarBytes, 5, 3, Variant::ByteArray(std::vector<uint8_t>{1, 2, 3, 4}), u"Invalid data size"},
      {dtVarBytes, 5, 3, Variant(int32_t{1}), u"Invalid VType"},
      {dtObject, 8, 0, Variant(int32_t{1}), u"Cannot convert type"},
      {dtUnknown, 8, 0, Variant(int32_t{1}), u"Cannot convert type"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> slot(40, 0xEE);
    try {
      data.PutDataAsVariant(slot.data(), c.code, c.size, c.len, 0, false, c.value, false);
      ADD_FAILURE() << "code " << c.code << " took " << c.value.DebugString();
    } catch (const EConvertError& e) {
      if (c.message) {
        EXPECT_EQ(e.Message(), c.message) << "code " << c.code;
      }
    }
    EXPECT_EQ(slot, std::vector<uint8_t>(40, 0xEE)) << "code " << c.code;
  }
}

// The field holds a pointer to a heap value. Two writes that fail, a string into bytes and 70000
// bytes, leave the same pointer and the same two bytes readable. This shows the old value is
// released only after the new one is converted.
TEST(VariantWrite, HeapValueIsReplacedOnlyAfterTheNewOneConverted) {
  TTestData data;
  data.Build({{u"Y", dtExtVarBytes, 10}, {u"E", dtExtString, 10}});
  RecBuf rec(data);
  data.CreateComplexFields(rec, true);
  data.PutFieldAsVariant(data.F(0), rec, Variant::ByteArray(std::vector<uint8_t>{1, 2}));
  void* old = data.Slot(rec, 0);
  ASSERT_NE(old, nullptr);
  EXPECT_THROW(data.PutFieldAsVariant(data.F(0), rec, Variant(u"no bytes")), EConvertError);
  EXPECT_EQ(data.Slot(rec, 0), old);
  EXPECT_EQ(test::HeapMark(old), TStringHeap::kMarkSingle);
  const std::vector<uint8_t> big(70000, 1);
  EXPECT_THROW(data.PutFieldAsVariant(data.F(0), rec, Variant::ByteArray(big)), EConvertError);
  EXPECT_EQ(data.Slot(rec, 0), old);
  Variant v;
  data.GetFieldAsVariant(data.F(0), rec, v);
  EXPECT_EQ(v, Variant::ByteArray(std::vector<uint8_t>{1, 2}));

  // Writing an external string twice replaces the first value. It reads back as the narrow string
  // "second".
  data.PutFieldAsVariant(data.F(1), rec, Variant(u"first"));
  data.PutFieldAsVariant(data.F(1), rec, Variant(u"second"));
  data.GetFieldAsVariant(data.F(1), rec, v);
  EXPECT_EQ(v, Variant(std::string("second")));
  // Releases the heap values the record still owns.
  data.FreeComplexFields(rec, true);
}

TEST(VariantFields, NullEmptyAndMappedForms) {
  TTestData data;
  data.Build({{u"I", dtInt32}, {u"E", dtExtString, 10}, {u"S", dtString, 4, fdkData, true}});
  RecBuf rec(data);
  data.CreateComplexFields(rec, true);
  Variant v(int32_t{1});
  data.GetFieldAsVariant(data.F(0), rec, v);
  EXPECT_TRUE(v.IsNull());
  data.PutFieldAsVariant(data.F(0), rec, Variant(u"42"));
  data.GetFieldAsVariant(data.F(0), rec, v);
  EXPECT_EQ(v, Variant(int32_t{42}));
  data.PutFieldAsVariant(data.F(0), rec, Variant());
  EXPECT_TRUE(data.GetNull(data.F(0), rec));
  data.PutFieldAsVariant(data.F(0), rec, Variant(int32_t{3}));
  data.PutFieldAsVariant(data.F(0), rec, Variant::Null());
  EXPECT_TRUE(data.GetNull(data.F(0), rec));

  // With SetTrimFixedChar on, field S reads back "AB  " as "AB".
  data.PutFieldAsVariant(data.F(2), rec, Variant(u"AB  "));
  data.SetTrimFixedChar(true);
  data.GetFieldAsVariant(data.F(2), rec, v);
  EXPECT_EQ(v, Variant(std::string("AB")));

  data.PutFieldAsVariant(data.F(1), rec, Variant(u"xyz"));
  // The mapped read of the external string field returns the same text that was written.
  data.GetMappedFieldAsVariant(data.F(1), rec, v, false, false);
  EXPECT_EQ(v, Variant(std::string("xyz")));
  data.FreeComplexFields(rec, true);
}

// A flat record buffer holds external values inline: the text itself
// where the slot would hold a pointer.
class TFlatData : public TTestData {
 public:
  // The text that every mapped read of this class finds in place of a pointer.
  char Inline[8] = "flat";
  // Ignores the record buffer and always hands back Inline as a native buffer of the field's own
  // type and length, marked neither blank, fixed nor parented.
  void GetMappedFieldBuf(void*, TFieldDesc* Field, uint16_t& DataType, int32_t& FieldLength, bool& HasParent,
                         bool& IsFixed, bool& IsBlank, bool& NativeBuffer, void*& FieldBuf) override {
    DataType = Field->DataType();
    FieldLength = Field->Length();
    HasParent = IsFixed = IsBlank = false;
    NativeBuffer = true;
    FieldBuf = Inline;
  }
};

// The record buffer is nullptr, which the override ignores. The external string code is read as
// text lying in the buffer itself, giving "flat".
TEST(VariantFields, FlatBufferReadsExternalCodesInline) {
  TFlatData data;
  data.Build({{u"E", dtExtString, 7}});
  Variant v;
  data.GetMappedFieldAsVariant(data.F(0), nullptr, v, false, true);
  EXPECT_EQ(v, Variant(std::string("flat")));
}

}  // namespace
}  // namespace dbx::mem_data_variant_tests
