/* Unit tests of TIBCParamDesc: item buffers and indicators, the typed
 * accessors, the SetItemValue conversion matrix, array items and their
 * objects. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/Exceptions.h"
#include "core/SqlTimeStamp.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCParamDesc.h"

namespace dbx {
namespace {

using Bytes = std::vector<uint8_t>;

// Parameter of type t and size n.
std::unique_ptr<TIBCParamDesc> Param(uint16_t t, int32_t n = 0) {
  auto p = std::make_unique<TIBCParamDesc>();
  p->SetDataType(t);
  p->SetSize(n);
  return p;
}

TEST(IBCParamDescTest, ConversionMatrix) {
  TSQLTimeStamp ts{2024, 2, 29, 6, 0, 0, 0};
  const int64_t big = int64_t{1} << 40;
  struct Case {
    const char* Name;
    uint16_t Type;
    int32_t Size;
    Variant In;
    std::optional<Variant> Out;  // nullopt: EConvertError
    uint16_t TypeAfter;
  } cases[] = {
      {"int32 from integer", dtInt32, 0, Variant(int32_t(5)), Variant(int32_t(5)), dtInt32},
      {"int32 from text", dtInt32, 0, Variant(u"42"), Variant(int32_t(42)), dtInt32},
      {"int32 from Boolean", dtInt32, 0, Variant(true), std::nullopt, dtInt32},
      {"int16 from Boolean", dtInt16, 0, Variant(true), Variant(int16_t(1)), dtInt16},
      {"uint8 becomes int16", dtUInt8, 0, Variant(uint8_t(7)), Variant(int16_t(7)), dtInt16},
      {"int16 out of range", dtInt16, 0, Variant(int32_t(70000)), std::nullopt, dtInt16},
      {"uint32 becomes int64", dtUInt32, 0, Variant(uint32_t(4000000000u)), Variant(int64_t(4000000000)), dtInt64},
      {"int64 from text", dtInt64, 0, Variant(u"9223372036854775807"),
       Variant(std::numeric_limits<int64_t>::max()), dtInt64},
      // Fault: a 64-bit value on an unknown type was cut to 32 bits.
      {"unknown from int64", dtUnknown, 0, Variant(big), Variant(big), dtInt64},
      {"unknown from integer", dtUnknown, 0, Variant(int32_t(3)), Variant(int32_t(3)), dtInt32},
      {"unknown from double", dtUnknown, 0, Variant(2.5), Variant(2.5), dtFloat},
      {"unknown from text", dtUnknown, 0, Variant(u"\u00E9t\u00E9"), Variant(std::string("\xC3\xA9t\xC3\xA9")),
       dtString},
      {"unknown from Boolean", dtUnknown, 0, Variant(true), std::nullopt, dtUnknown},
      {"single becomes float", dtSingle, 0, Variant(u"1.5"), Variant(1.5), dtFloat},
      {"money from double", dtMoney, 0, Variant(1.25), Variant(Currency::FromScaled(12500)), dtMoney},
      {"currency from text", dtCurrency, 0, Variant(u"-3.5"), Variant(Currency::FromScaled(-35000)), dtMoney},
      {"bcd from int64 exactly", dtBCD, 0, Variant(std::numeric_limits<int64_t>::max()),
       Variant(Bcd::StrToBcd(u"9223372036854775807")), dtBCD},
      {"bcd from text", dtBCD, 0, Variant(u"123.45"), Variant(Bcd::StrToBcd(u"123.45")), dtBCD},
      {"bcd from Boolean", dtBCD, 0, Variant(true), std::nullopt, dtBCD},
      {"date from double", dtDateTime, 0, Variant(1.5), Variant::FromDate(1.5), dtDateTime},
      {"date from integer", dtDate, 0, Variant(int32_t(1)), std::nullopt, dtDate},
      {"date from timestamp", dtDateTime, 0, Variant(ts), Variant::FromDate(45351.25), dtDateTime},
      // Fault: texts were silently ignored for Booleans.
      {"Boolean from 'true'", dtBoolean, 0, Variant(u"true"), Variant(true), dtBoolean},
      {"Boolean from '0'", dtBoolean, 0, Variant(u"0"), Variant(false), dtBoolean},
      {"Boolean from 'maybe'", dtBoolean, 0, Variant(u"maybe"), std::nullopt, dtBoolean},
      {"Boolean from integer", dtBoolean, 0, Variant(int32_t(2)), Variant(true), dtBoolean},
      {"bytes cut to size", dtBytes, 4, Variant::ByteArray(Bytes{1, 2, 3, 4, 5}),
       Variant::ByteArray(Bytes{1, 2, 3, 4}), dtBytes},
      {"varbytes from text", dtVarBytes, 2, Variant(u"xyz"), Variant::ByteArray(Bytes{'x', 'y'}), dtVarBytes},
      // A UTF-16 text gives one byte a character, as binary data has always
      // been written ('\u00E9' is E9); a character with no single byte is
      // refused, never stored with its high byte lost.
      {"varbytes from wide text", dtVarBytes, 10, Variant(u"\u00E9t\u00FF"),
       Variant::ByteArray(Bytes{0xE9, 't', 0xFF}), dtVarBytes},
      {"varbytes from a character beyond U+00FF", dtVarBytes, 10, Variant(u"\u00E9\u20AC"), std::nullopt,
       dtVarBytes},
      {"bytes from 8-bit text", dtBytes, 2, Variant(std::string("\xC3\xA9")),
       Variant::ByteArray(Bytes{0xC3, 0xA9}), dtBytes},
      {"varbytes from integer", dtVarBytes, 4, Variant(int32_t(1)), std::nullopt, dtVarBytes},
      // Fault: no bytes were copied from no buffer (undefined behaviour).
      {"varbytes empty", dtVarBytes, 4, Variant::ByteArray(Bytes{}), Variant::ByteArray(Bytes{}), dtVarBytes},
      // Fault: any variant given for a blob was taken as an object pointer.
      {"blob from integer", dtBlob, 0, Variant(int64_t(0x1000)), std::nullopt, dtBlob},
      {"blob from text", dtMemo, 0, Variant(u"abc"), std::nullopt, dtMemo},
      {"blob from bytes", dtBlob, 0, Variant::ByteArray(Bytes{'a', 'b'}), Variant(u"ab"), dtBlob},
      {"string cut to size", dtString, 5, Variant(u"abcdefg"), Variant(std::string("abcde")), dtString},
      {"wide string cut to size", dtWideString, 3, Variant(u"abcdef"), Variant(u"abc"), dtWideString},
      {"fixed char keeps its type", dtFixedChar, 4, Variant(int32_t(12)), Variant(std::string("12")), dtFixedChar},
      {"null", dtInt32, 0, Variant::Null(), Variant::Null(), dtInt32},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto p = Param(k.Type, k.Size);
    if (!k.Out) {
      EXPECT_THROW(p->SetItemValue(0, k.In), EConvertError);
      EXPECT_TRUE(p->GetItemNull(0));
    } else {
      p->SetItemValue(0, k.In);
      EXPECT_EQ(p->GetItemValue(0), *k.Out);
      EXPECT_EQ(p->GetNull(), k.Out->IsNull());
    }
    EXPECT_EQ(p->GetDataType(), k.TypeAfter);
  }
}

TEST(IBCParamDescTest, ACharacterWithoutASingleByteIsRefusedForBinaryData) {
  auto p = Param(dtBytes, 4);
  try {
    p->SetItemValue(0, Variant(u"ab\u20AC"));
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(
        e.Message(),
        u"Character U+20AC at position 3 of a text for binary data has no single byte; give the bytes themselves");
  }
  EXPECT_TRUE(p->GetItemNull(0));
}

TEST(IBCParamDescTest, ItemsAndIndicators) {
  auto p = Param(dtInt32);
  EXPECT_EQ(p->ValueSize(), 4);
  EXPECT_EQ(*p->IndicatorPtr(0), -1);
  p->SetAsInteger(5, 0);
  EXPECT_EQ(*p->IndicatorPtr(0), 0);
  EXPECT_EQ(p->GetAsInteger(0), 5);
  EXPECT_EQ(p->GetAsInt64(0), 0);  // another type reads 0
  EXPECT_THROW(p->GetItemNull(1), ERangeError);
  p->SetItemNull(0, true);
  EXPECT_EQ(p->GetAsInteger(0), 0);

  // Fault: UInt8 and UInt16 items read back as null.
  auto w = Param(dtUInt16);
  const uint16_t v = 65535;
  std::memcpy(w->ValuePtr(0), &v, 2);
  w->SetItemNull(0, false);
  EXPECT_EQ(w->GetItemValue(0), Variant(uint16_t(65535)));
  auto b = Param(dtUInt8);
  const uint16_t small = 200;
  std::memcpy(b->ValuePtr(0), &small, 2);
  b->SetItemNull(0, false);
  EXPECT_EQ(b->GetItemValue(0), Variant(uint8_t(200)));

  auto g = Param(dtGuid);
  g->SyncIndicator(0, true);
  EXPECT_EQ(*g->IndicatorPtr(0), -1);  // no value buffer: always null
  EXPECT_THROW(Param(dtExtString), EAssertionFailed);
}

// The addresses the client reads: item i at i item sizes from the start,
// its indicator the i-th cell, index -1 the first; none before buffers.
TEST(IBCParamDescTest, ItemAddressesFollowTheLayout) {
  auto p = Param(dtInt32);
  p->SetArraySize(3);
  for (int32_t i = 0; i < 3; ++i) p->SetAsInteger(100 + i, i);
  p->SetItemNull(1, true);
  auto* start = static_cast<uint8_t*>(p->ValuePtr(-1));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(p->IndicatorPtr(-1), p->IndicatorPtr(0));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p->ValuePtr(i), start + i * 4) << i;
    EXPECT_EQ(p->IndicatorPtr(i), p->IndicatorPtr(0) + i) << i;
    EXPECT_EQ(*p->IndicatorPtr(i), i == 1 ? -1 : 0) << i;
  }
  int32_t third = 0;
  std::memcpy(&third, p->ValuePtr(2), sizeof third);
  EXPECT_EQ(third, 102);

  auto text = Param(dtString, 5);  // 8 bytes an item
  text->SetArraySize(2);
  text->SetAsAnsiString("xy", 1);
  EXPECT_EQ(static_cast<uint8_t*>(text->ValuePtr(1)), static_cast<uint8_t*>(text->ValuePtr(0)) + 8);
  EXPECT_STREQ(static_cast<const char*>(text->ValuePtr(1)), "xy");

  TIBCParamDesc fresh;
  EXPECT_EQ(fresh.ValuePtr(0), nullptr);
  EXPECT_EQ(fresh.IndicatorPtr(0), nullptr);
}

TEST(IBCParamDescTest, ArrayValuesByDirection) {
  auto in = Param(dtInt32);
  in->SetParamType(pdInput);
  in->SetValue(Variant::ArrayOf({Variant(int32_t(1)), Variant::Null(), Variant(int32_t(3))}));
  EXPECT_EQ(in->GetArraySize(), 3);
  EXPECT_EQ(in->GetAsInteger(0), 1);
  EXPECT_TRUE(in->GetItemNull(1));
  EXPECT_EQ(in->GetAsInteger(2), 3);
  const Variant all = in->GetValue();
  EXPECT_EQ(all.GetElement({2}), Variant(int32_t(3)));
  EXPECT_TRUE(all.GetElement({1}).IsNull());

  auto out = Param(dtInt32);
  out->SetParamType(pdOutput);
  out->SetValue(Variant::ArrayOf({Variant(int32_t(1)), Variant(int32_t(2))}));
  EXPECT_EQ(out->GetArraySize(), 2);
  EXPECT_TRUE(out->GetItemNull(0));
}

TEST(IBCParamDescTest, TextsLineEndsAndSizeLimit) {
  auto p = Param(dtString, 10);
  p->SetConvertEOL(true);
  p->SetAsAnsiString("a\r\nb\nc", 0);
  EXPECT_EQ(std::string(static_cast<const char*>(p->ValuePtr(0))), "a\nb\nc");
  EXPECT_EQ(p->GetAsAnsiString(0), "a\r\nb\r\nc");

  auto w = Param(dtWideString, 40000);
  const std::u16string text(40000, u'x');
  EXPECT_THROW(w->SetAsWideString(text, 0), Exception);
  EXPECT_EQ(w->GetAsWideString(0), text);  // copied before the refusal
}

// Fault: SetSize kept the old buffer, so the next copy of Size bytes ran
// past it (ASan reports the overrun).
TEST(IBCParamDescTest, SetSizeReallocates) {
  auto p = Param(dtString, 5);
  p->SetAsAnsiString("abcde", 0);
  p->SetSize(200);
  EXPECT_TRUE(p->GetItemNull(0));
  EXPECT_EQ(p->ValueSize(), 203);
  const std::string s(200, 'z');
  p->SetAsAnsiString(s, 0);
  EXPECT_EQ(p->GetAsAnsiString(0), s);
}

// A single text's size follows every value a setter gives it; resized
// within the buffer it has, it reads as a new one all the same: null and
// empty, with no conversion buffer until one is asked for, which then
// holds the size asked (also more than the last one had) and is zeroed.
TEST(IBCParamDescTest, ATextResizedWithinItsBufferReadsAsNew) {
  for (const uint16_t t : {dtString, dtFixedChar, dtWideString, dtFixedWideChar}) {
    auto p = Param(t, 40);
    // Sizes down and up again, all within the buffer made for 40.
    for (const auto& [size, conversion] : {std::pair{40, 100}, {3, 20}, {40, 300}, {1, 8}, {39, 250}}) {
      p->SetSize(size);
      EXPECT_TRUE(p->GetItemNull(0)) << t << " at " << size;
      EXPECT_EQ(p->GetAsWideString(0), u"") << t << " at " << size;
      auto* item = static_cast<const uint8_t*>(p->ValuePtr(0));
      EXPECT_EQ(std::count(item, item + p->ValueSize(), 0), p->ValueSize()) << t << " at " << size;
      EXPECT_EQ(p->InternalValue(0), nullptr) << t << " at " << size;
      p->SetInternalSize(conversion);
      auto* b = static_cast<uint8_t*>(p->ConversionBuffer(0));
      EXPECT_EQ(std::count(b, b + conversion, 0), conversion) << t << " at " << size;
      std::memset(b, 0xA5, static_cast<size_t>(conversion));
      const std::u16string value(static_cast<size_t>(size), u'x');
      p->SetAsWideString(value, 0);
      EXPECT_EQ(p->GetAsWideString(0), value) << t << " at " << size;
    }
  }
}

// Fault: objects made for or stored in items were never released.
// Every item's conversion buffer is its own: zeroed when made, the same on
// the next request, apart from every other item's (also across the blocks
// many items are carved from), and made anew after the layout changes.
TEST(IBCParamDescTest, ConversionBuffersPerItem) {
  for (const int32_t items : {1, 3, 1000}) {
    for (const int32_t size : {1, 7, 160, 70000}) {
      auto p = Param(dtString, 10);
      p->SetArraySize(items);
      p->SetInternalSize(size);
      std::vector<uint8_t*> buffers;
      for (int32_t i = 0; i < items; ++i) {
        auto* b = static_cast<uint8_t*>(p->ConversionBuffer(i));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::count(b, b + size, 0), size) << items << " items of " << size << ", item " << i;
        std::memset(b, 0xA0 + i % 16, static_cast<size_t>(size));
        buffers.push_back(b);
      }
      for (int32_t i = 0; i < items; ++i) {
        EXPECT_EQ(p->ConversionBuffer(i), buffers[static_cast<size_t>(i)]);
        EXPECT_EQ(p->InternalValue(i), buffers[static_cast<size_t>(i)]);
        const uint8_t mark = static_cast<uint8_t>(0xA0 + i % 16);
        EXPECT_EQ(std::count(buffers[i], buffers[i] + size, mark), size) << items << " items of " << size;
      }
      p->SetArraySize(items + 1);  // a new layout: no buffers yet
      p->SetInternalSize(size);
      EXPECT_EQ(p->InternalValue(0), nullptr);
      auto* fresh = static_cast<uint8_t*>(p->ConversionBuffer(0));
      EXPECT_EQ(std::count(fresh, fresh + size, 0), size);
    }
  }
}

TEST(IBCParamDescTest, ItemObjectsAreReleased) {
  auto* blob = new TIBCBlob(nullptr, nullptr, false, false);
  {
    auto p = Param(dtBlob);
    p->SetArraySize(2);
    p->SetAsObject(blob, 1);
    EXPECT_EQ(blob->RefCount(), 2);
    EXPECT_EQ(p->GetAsObject(1), blob);
    EXPECT_FALSE(p->GetItemNull(1));
    auto* made = dynamic_cast<TBlob*>(p->GetAsObject(0));  // made on first use, owned
    ASSERT_NE(made, nullptr);
    p->SetItemValue(0, Variant::ByteArray(Bytes{'h', 'i'}));
    EXPECT_EQ(made->AsBytes(), (Bytes{'h', 'i'}));
    p->SetArraySize(1);
    EXPECT_EQ(blob->RefCount(), 1);
    p->SetArraySize(2);
    p->SetItemValue(1, Variant::Object<TSharedObject>(blob));
    EXPECT_EQ(blob->RefCount(), 2);
  }
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();

  // A single value keeps a caller's object without a reference, and owns
  // one it made.
  auto single = Param(dtMemo);
  single->SetItemValue(0, Variant::ByteArray(Bytes{'x'}));
  EXPECT_EQ(single->GetItemValue(0), Variant(u"x"));
  single->SyncIndicator(0, false);
  EXPECT_EQ(*single->IndicatorPtr(0), 0);
  single->SetDataType(dtBlob);  // drops the blob it made, and the value's pointer to it
  EXPECT_TRUE(single->GetItemValue(0).IsNull());
  single->SetItemValue(0, Variant::ByteArray(Bytes{'y'}));
  EXPECT_EQ(single->GetItemValue(0), Variant(u"y"));
}

// An array parameter makes its array object on first use, and its null
// indicator follows the array's state unless a not-null value is forced.
TEST(IBCParamDescTest, ArrayItemsHoldArrayObjects) {
  auto p = Param(dtArray);
  auto* array = dynamic_cast<TCustomIBCArray*>(p->GetAsObject(0));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(p->GetAsObject(0), array);
  p->SyncIndicator(0, false);
  EXPECT_EQ(*p->IndicatorPtr(0), -1);
  p->SyncIndicator(0, true);
  EXPECT_EQ(*p->IndicatorPtr(0), 0);
  p->SetItemNull(0, true);
  EXPECT_TRUE(array->GetIsNull());
  EXPECT_EQ(*p->IndicatorPtr(0), -1);
}

// What a parameter holds: its layout, null flag, items and indicators.
struct Held {
  uint16_t Type;
  int32_t Size;
  bool Null;
  Bytes Items;
  std::vector<int16_t> Indicators;
};

Held HeldBy(const TIBCParamDesc& p) {
  const size_t count = static_cast<size_t>(std::max(p.GetArraySize(), 1));
  Held h{p.GetDataType(), p.GetSize(), p.GetNull(), {}, {}};
  if (const auto* items = static_cast<const uint8_t*>(p.ValuePtr(-1)))
    h.Items.assign(items, items + static_cast<size_t>(p.ValueSize()) * count);
  if (const int16_t* indicators = p.IndicatorPtr(-1)) h.Indicators.assign(indicators, indicators + count);
  return h;
}

// The message Do raised, or none.
std::optional<std::u16string> Raised(const std::function<void()>& Do) {
  try {
    Do();
  } catch (const Exception& e) {
    return e.Message();
  }
  return std::nullopt;
}

// The typed puts (a setter's write plan) keep every value exactly as
// SetValue of its variant (the general way) keeps it, whatever the data
// type, on a single value and on an array's first item, over a null and
// over an earlier value: the same layout, items, indicators and refusals.
TEST(IBCParamDescTest, TypedPutsKeepAValueAsItsVariantIsKept) {
  const TSQLTimeStamp ts{2024, 2, 29, 6, 30, 0, 250};
  const TDateTime tsDateTime = SqlTimeStamp::SQLTimeStampToDateTime(ts);
  struct Put {
    const char* Name;
    std::function<void(TIBCParamDesc&)> Typed;
    Variant AsVariant;
  };
  const std::vector<Put> puts = {
      {"int16", [](TIBCParamDesc& p) { p.PutValue(int16_t(-7)); }, Variant(int16_t(-7))},
      {"int32", [](TIBCParamDesc& p) { p.PutValue(int32_t(5)); }, Variant(int32_t(5))},
      {"wide int32", [](TIBCParamDesc& p) { p.PutValue(int32_t(70000)); }, Variant(int32_t(70000))},
      {"int64", [](TIBCParamDesc& p) { p.PutValue(int64_t(3)); }, Variant(int64_t(3))},
      {"wide int64", [](TIBCParamDesc& p) { p.PutValue(int64_t(1) << 40); }, Variant(int64_t(1) << 40)},
      {"double", [](TIBCParamDesc& p) { p.PutValue(2.5); }, Variant(2.5)},
      {"huge double", [](TIBCParamDesc& p) { p.PutValue(1e300); }, Variant(1e300)},
      {"decimal", [](TIBCParamDesc& p) { p.PutValue(Bcd::StrToBcd(u"-123.45")); },
       Variant(Bcd::StrToBcd(u"-123.45"))},
      {"date-time", [](TIBCParamDesc& p) { p.PutDateTime(45351.25); }, Variant::FromDate(45351.25)},
      {"timestamp", [&](TIBCParamDesc& p) { p.PutTimeStamp(ts, tsDateTime); }, Variant(ts)},
      {"8-bit number", [](TIBCParamDesc& p) { p.PutValue(std::string_view("12")); }, Variant(std::string("12"))},
      {"8-bit text", [](TIBCParamDesc& p) { p.PutValue(std::string_view("\xC3\xA9t\xC3\xA9")); },
       Variant(std::string("\xC3\xA9t\xC3\xA9"))},
      {"UTF-16 number", [](TIBCParamDesc& p) { p.PutValue(std::u16string_view(u"42")); }, Variant(u"42")},
      {"UTF-16 text", [](TIBCParamDesc& p) { p.PutValue(std::u16string_view(u"\u00e9t\u00e9 long")); },
       Variant(u"\u00e9t\u00e9 long")},
      {"empty text", [](TIBCParamDesc& p) { p.PutValue(std::u16string_view()); }, Variant(u"")},
  };
  const uint16_t types[] = {dtUnknown, dtString,   dtFixedChar,    dtWideString, dtFixedWideChar, dtInt8,
                            dtInt16,   dtUInt8,    dtUInt16,       dtInt32,      dtInt64,         dtUInt32,
                            dtSingle,  dtFloat,    dtMoney,        dtCurrency,   dtBCD,           dtDate,
                            dtTime,    dtDateTime, dtSQLTimeStamp, dtBoolean,    dtBytes,         dtVarBytes};
  // Before the value: null, an earlier value, an array of three items.
  const std::function<void(TIBCParamDesc&)> befores[] = {
      [](TIBCParamDesc&) {},
      [](TIBCParamDesc& p) { (void)Raised([&] { p.SetValue(Variant(int32_t(1))); }); },
      [](TIBCParamDesc& p) { p.SetArraySize(3); },
  };
  for (const uint16_t type : types)
    for (size_t before = 0; before < std::size(befores); ++before)
      for (const Put& put : puts) {
        SCOPED_TRACE(std::string(put.Name) + " into type " + std::to_string(type) + ", case " +
                     std::to_string(before));
        auto general = Param(type, 16), typed = Param(type, 16);
        befores[before](*general);
        befores[before](*typed);
        const auto generalRaised = Raised([&] { general->SetValue(put.AsVariant); });
        const auto typedRaised = Raised([&] { put.Typed(*typed); });
        EXPECT_EQ(typedRaised, generalRaised);
        const Held want = HeldBy(*general), got = HeldBy(*typed);
        EXPECT_EQ(got.Type, want.Type);
        EXPECT_EQ(got.Size, want.Size);
        EXPECT_EQ(got.Null, want.Null);
        EXPECT_EQ(got.Items, want.Items);
        EXPECT_EQ(got.Indicators, want.Indicators);
      }
}

}  // namespace
}  // namespace dbx
