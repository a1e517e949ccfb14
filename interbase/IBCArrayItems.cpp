/* IBCArrayItems: the array descriptor accessor and the pure parts of the
 * module IBCArray (element-type table, normalisation, sizes, element
 * conversion, text form); see IBCArray.h. */
#include <ibase.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/CRParser.h"
#include "core/Exceptions.h"
#include "core/MemData.h"
#include "core/Unaligned.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"
#include "interbase/IBCSQLDA.h"

namespace dbx {

namespace {

// blr codes of array elements. BOOLEAN is InterBase's 16-bit word (17) or
// Firebird's single byte (23).
constexpr uint8_t blrShort = 7, blrLong = 8, blrFloat = 10, blrDFloat = 11, blrSqlDate = 12, blrSqlTime = 13,
                  blrText = 14, blrText2 = 15, blrInt64 = 16, blrBool = 17, blrFbBool = 23, blrDouble = 27,
                  blrTimestamp = 35, blrVarying = 37, blrVarying2 = 38, blrCString = 40, blrCString2 = 41;
// These checks tie the local blr codes to the client header, so a header whose codes differ stops
// the build; InterBase's 16-bit BOOLEAN (17) has no header name checked here, and the header's
// blr_bool is matched to the single-byte code 23.
static_assert(blr_short == blrShort && blr_long == blrLong && blr_float == blrFloat);
static_assert(blr_d_float == blrDFloat && blr_sql_date == blrSqlDate);
static_assert(blr_sql_time == blrSqlTime && blr_text == blrText && blr_text2 == blrText2);
static_assert(blr_int64 == blrInt64 && blr_double == blrDouble);
static_assert(blr_timestamp == blrTimestamp && blr_varying == blrVarying);
static_assert(blr_varying2 == blrVarying2 && blr_cstring == blrCString);
static_assert(blr_cstring2 == blrCString2 && blr_bool == blrFbBool);

// Field offsets of the 136-byte form; Version -1 marks that this form has no version field, which
// DescVersion and SetDescVersion test for.
constexpr TDescAccessor::TLayout kLayoutGDS{-1, 0, 1, 2, 4, 36, 32, 68, 70, 72};
// Field offsets of the 212-byte form; its names get 68 bytes against 32, which moves Dimensions,
// Flags and Bounds further on.
constexpr TDescAccessor::TLayout kLayoutGDS7{0, 2, 4, 6, 8, 76, 68, 144, 146, 148};

// The first form is the client header's ISC_ARRAY_DESC.
static_assert(sizeof(ISC_ARRAY_DESC) == 136);
// Each offset of the short form must equal the header struct's, so the accessor reads the same
// bytes the client library writes.
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_dtype) == kLayoutGDS.DataType);
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_scale) == kLayoutGDS.Scale);
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_length) == kLayoutGDS.Length);
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_field_name) == kLayoutGDS.FieldName);
static_assert(sizeof(ISC_ARRAY_DESC::array_desc_field_name) == kLayoutGDS.NameSize);
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_relation_name) == kLayoutGDS.RelationName);
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_dimensions) == kLayoutGDS.Dimensions);
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_flags) == kLayoutGDS.Flags);
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_bounds) == kLayoutGDS.Bounds);
static_assert(sizeof(ISC_ARRAY_DESC::array_desc_bounds) == 4 * MaxArrayDimensions);
// Sixteen bound pairs of 4 bytes from offset 148 end exactly at 212, so no bound accessor writes
// past a MaxDescSize buffer.
static_assert(kLayoutGDS7.Bounds + 4 * MaxArrayDimensions == MaxDescSize);

// The most bytes one slice call carries (its length is a 32-bit signed).
constexpr uint64_t kMaxSliceBytes = std::numeric_limits<int32_t>::max();


// Raised by BoundOffset for any dimension outside 0..15, before any byte is touched.
[[noreturn]] void InvalidDimension() { IBCError::RaiseError(u"Array dimension is not valid"); }

// Builds a message with a number and a closing parenthesis: the prefix "Array high bound out of
// bounds (" and 5 give "Array high bound out of bounds (5)".
std::u16string Formatted(const char16_t* Prefix, int64_t Value) {
  std::u16string s = Prefix;
  for (char c : std::to_string(Value)) s += static_cast<char16_t>(c);
  return s + u")";
}

// Whole seconds of a time in units of 1/10,000 second.
int32_t WholeSeconds(int32_t Time) noexcept { return Time - Time % 10000; }

// The scale's absolute value is used, so scale -2 and scale 2 both give 100.0.
double Power10(int8_t Scale) { return std::pow(10.0, std::abs(int(Scale))); }

}  // namespace

/* ---- Descriptors ------------------------------------------------------------ */

int32_t DescSize(TARRAYDESCType Form) noexcept { return Form == TARRAYDESCType::adGDS7 ? MaxDescSize : 136; }

const TDescAccessor::TLayout& TDescAccessor::Layout(TARRAYDESCType Form) noexcept {
  return Form == TARRAYDESCType::adGDS7 ? kLayoutGDS7 : kLayoutGDS;
}

// Zeroes the full size of the current form, so the buffer must hold DescSize bytes for that form.
void TDescAccessor::Clear() noexcept { std::memset(FDesc, 0, size_t(DescSize(FArrayDescType))); }

// The short form has no version field and always reports 1.
int16_t TDescAccessor::DescVersion() const noexcept {
  return L().Version < 0 ? 1 : Load<int16_t>(FDesc + L().Version);
}
void TDescAccessor::SetDescVersion(int16_t Value) noexcept {
  if (L().Version >= 0) Store(FDesc + L().Version, Value);
}
uint8_t TDescAccessor::DataType() const noexcept { return FDesc[L().DataType]; }
void TDescAccessor::SetDataType(uint8_t Value) noexcept { FDesc[L().DataType] = Value; }
int8_t TDescAccessor::Scale() const noexcept { return Load<int8_t>(FDesc + L().Scale); }
void TDescAccessor::SetScale(int8_t Value) noexcept { Store(FDesc + L().Scale, Value); }
uint16_t TDescAccessor::Length() const noexcept { return Load<uint16_t>(FDesc + L().Length); }
void TDescAccessor::SetLength(uint16_t Value) noexcept { Store(FDesc + L().Length, Value); }
int16_t TDescAccessor::Dimensions() const noexcept { return Load<int16_t>(FDesc + L().Dimensions); }
void TDescAccessor::SetDimensions(int16_t Value) noexcept { Store(FDesc + L().Dimensions, Value); }

// The length is capped at the field size, so a field with no zero byte yields NameSize bytes and
// never reads into the next field.
std::string_view TDescAccessor::GetName(int32_t Offset) const noexcept {
  const char* p = reinterpret_cast<const char*>(FDesc + Offset);
  return std::string_view(p, strnlen(p, size_t(L().NameSize)));
}

// A 40-byte name in the short form keeps 31 bytes and a zero at byte 31; an empty name returns
// before writing, leaving any earlier name.
void TDescAccessor::SetName(int32_t Offset, std::string_view Value) noexcept {
  if (Value.empty()) return;
  const size_t n = std::min(Value.size(), size_t(L().NameSize - 1));
  std::memcpy(FDesc + Offset, Value.data(), n);
  FDesc[Offset + int32_t(n)] = 0;
}

std::string_view TDescAccessor::ColumnName() const noexcept { return GetName(L().FieldName); }
void TDescAccessor::SetColumnName(std::string_view Value) noexcept { SetName(L().FieldName, Value); }
std::string_view TDescAccessor::RelationName() const noexcept { return GetName(L().RelationName); }
void TDescAccessor::SetRelationName(std::string_view Value) noexcept { SetName(L().RelationName, Value); }

// Each dimension takes 4 bytes, low bound at +0 and high at +2; dimension 2 in the short form
// starts at 72 + 8 = 80.
int32_t TDescAccessor::BoundOffset(int32_t Dimension) const {
  if (Dimension < 0 || Dimension >= MaxArrayDimensions) InvalidDimension();
  return L().Bounds + 4 * Dimension;
}
int16_t TDescAccessor::GetLowBound(int32_t Dimension) const {
  return Load<int16_t>(FDesc + BoundOffset(Dimension));
}
void TDescAccessor::SetLowBound(int32_t Dimension, int16_t Value) { Store(FDesc + BoundOffset(Dimension), Value); }
int16_t TDescAccessor::GetHighBound(int32_t Dimension) const {
  return Load<int16_t>(FDesc + BoundOffset(Dimension) + 2);
}
void TDescAccessor::SetHighBound(int32_t Dimension, int16_t Value) {
  Store(FDesc + BoundOffset(Dimension) + 2, Value);
}

/* ---- Element-type table ------------------------------------------------------ */

namespace IBCArray {

bool IsTextType(uint8_t BlrType) noexcept {
  switch (BlrType) {
    case blrText:
    case blrText2:
    case blrVarying:
    case blrVarying2:
    case blrCString:
    case blrCString2: return true;
    default: return false;
  }
}

// Types outside the table map to varVariant rather than raising.
TVarType ItemVarType(uint8_t BlrType) noexcept {
  switch (BlrType) {
    case blrShort: return varSmallint;
    case blrLong: return varInteger;
    case blrFloat:
    case blrDFloat:
    case blrInt64:
    case blrDouble: return varDouble;
    case blrSqlDate:
    case blrSqlTime:
    case blrTimestamp: return varDate;
    case blrBool:
    case blrFbBool: return varBoolean;
    default: return varVariant;
  }
}

// Text codes become dtString; any code not listed becomes dtUnknown, which WriteItem refuses.
uint16_t ItemInternalType(uint8_t BlrType) noexcept {
  switch (BlrType) {
    case blrShort: return dtInt16;
    case blrLong: return dtInt32;
    case blrFloat:
    case blrDFloat:
    case blrInt64:
    case blrDouble: return dtFloat;
    case blrSqlDate: return dtDate;
    case blrSqlTime: return dtTime;
    case blrTimestamp: return dtDateTime;
    case blrBool:
    case blrFbBool: return dtBoolean;
    default: return IsTextType(BlrType) ? dtString : dtUnknown;
  }
}

// The length wins where it is larger: a SHORT of length 2 gives 2, a DOUBLE of 8 gives 8, a text
// of length 10 gives 11 for the terminator.
int32_t ItemAttrSize(uint8_t BlrType, uint16_t Length) noexcept {
  switch (ItemInternalType(BlrType)) {
    case dtInt16:
    case dtBoolean: return std::max<int32_t>(2, Length);
    case dtInt32: return std::max<int32_t>(4, Length);
    case dtFloat:
    case dtDate:
    case dtTime:
    case dtDateTime: return std::max<int32_t>(8, Length);
    default: return int32_t(Length) + 1;  // texts and unknown types: a terminator
  }
}

// VARYING of length 10 takes 12 bytes; every other type takes its length.
uint32_t ItemSize(uint8_t BlrType, uint16_t Length) noexcept {
  return uint32_t(Length) + (BlrType == blrVarying || BlrType == blrVarying2 ? 2 : 0);
}

// A SHORT with scale -2 becomes a DOUBLE of length 8 with scale 2; an unscaled SHORT keeps its
// type, and only its scale's sign is dropped.
void NormalizeDesc(TDescAccessor& Desc) noexcept {
  const uint8_t t = Desc.DataType();
  const bool scaled = (t == blrShort || t == blrLong) && Desc.Scale() != 0;
  if (t == blrFloat || t == blrInt64 || scaled) {
    Desc.SetDataType(blrDouble);
    Desc.SetLength(8);
  }
  Desc.SetScale(static_cast<int8_t>(std::abs(int(Desc.Scale()))));
}

/* ---- Sizes -------------------------------------------------------------------- */

uint64_t BoundsByteSize(const std::vector<int32_t>& Low, const std::vector<int32_t>& High, uint32_t ItemSize) {
  // With no dimensions the result is ItemSize. Bounds 1..3 and 0..4 with 4-byte items give 4 * 3 *
  // 5 = 60; the size is checked after every factor, so it stays at most 2^31 - 1 before each
  // multiply and the product cannot pass 64 bits.
  uint64_t size = ItemSize;
  for (size_t d = 0; d < Low.size() && d < High.size(); ++d) {
    if (High[d] < Low[d]) IBCError::RaiseError(Formatted(u"Array high bound out of bounds (", High[d]));
    size *= uint64_t(int64_t(High[d]) - Low[d] + 1);
    if (size > kMaxSliceBytes) IBCError::RaiseError(u"Array is too large");
  }
  return size;
}

uint64_t ItemOffset(const std::vector<int32_t>& Low, const std::vector<int32_t>& High, const int32_t* Index,
                    uint32_t ItemSize) noexcept {
  // Row-major, last index fastest; no index is checked, so High and Index must hold at least
  // Low.size() entries. Low {1,0}, High {3,4}, Index {2,3}: n = 1, then 1 * 5 + 3 = 8, offset 32
  // for 4-byte items.
  uint64_t n = 0;
  for (size_t d = 0; d < Low.size(); ++d)
    n = n * uint64_t(int64_t(High[d]) - Low[d] + 1) + uint64_t(int64_t(Index[d]) - Low[d]);
  return n * ItemSize;
}

/* ---- Element conversion -------------------------------------------------------- */

namespace {

// The bytes of a text element's value at Item: a fixed one's up to the
// end of its characters (its padding may fill more room), a VARYING one's
// up to its terminator.
std::string_view ItemTextBytes(const uint8_t* Item, uint8_t BlrType, uint16_t Length, uint32_t ItemSize,
                               const TItemText& Text) noexcept {
  const char* p = reinterpret_cast<const char*>(Item);
  // A VARYING value ends at its first zero byte within the element's full size.
  if (BlrType == blrVarying || BlrType == blrVarying2) return std::string_view(p, strnlen(p, ItemSize));
  // A fixed element is read within its length, and no further than the element's size.
  const auto bytes = static_cast<int32_t>(std::min<uint32_t>(Length, ItemSize));
  return std::string_view(p, size_t(Text.Chars.ValueBytes(Item, bytes)));
}

// Stores the bytes of a text into the text element at Item: at most its
// characters (Text.Chars) and its room, a CHAR element padded with blanks
// as the server stores it (zeros would be stored as characters, and
// overflow a multi-byte column), any other with zeros.
void PutItemText(uint8_t* Item, uint8_t BlrType, uint16_t Length, uint32_t ItemSize, std::string_view Bytes,
                 const TItemText& Text) noexcept {
  // The room is the element's length, never more than its size, so padding never spills into the
  // next element.
  const size_t room = std::min<size_t>(Length, ItemSize);
  const auto* bytes = reinterpret_cast<const uint8_t*>(Bytes.data());
  const size_t value =
      size_t(Text.Chars.ValueBytes(bytes, static_cast<int32_t>(std::min<size_t>(Bytes.size(), room))));
  // The whole room is padded first, so a shorter text leaves no bytes of the previous value
  // behind.
  std::memset(Item, BlrType == blrText || BlrType == blrText2 ? ' ' : 0, room);
  // Only the bytes Text.Chars admits within the room are copied, so a multi-byte character is
  // never cut in half.
  std::memcpy(Item, bytes, value);
}

}  // namespace

Variant ReadItem(const uint8_t* Item, uint8_t BlrType, uint16_t Length, int8_t Scale, uint32_t ItemSize,
                 const TItemText& Text) {
  // Text elements are decoded whatever Scale says.
  if (IsTextType(BlrType))
    return Variant(IBCCall::DecodeClientText(ItemTextBytes(Item, BlrType, Length, ItemSize, Text), Text.CodePage));
  switch (BlrType) {
    case blrShort: return Variant(Load<int16_t>(Item));
    case blrLong: return Variant(Load<int32_t>(Item));
    case blrFloat: return Variant(double(Load<float>(Item)));
    case blrDouble: return Variant(Load<double>(Item));
    case blrInt64:
      // An unscaled INT64 stays an integer Variant; scale 2 turns 12345 into 123.45.
      if (Scale == 0) return Variant(static_cast<long long>(Load<int64_t>(Item)));
      return Variant(double(Load<int64_t>(Item)) / Power10(Scale));
    case blrSqlDate: return Variant::FromDate(IBCClasses::IBCDateToDateTime(Load<int32_t>(Item)));
    // Fractions of a second are dropped here: 123456 ten-thousandths read as 120000.
    case blrSqlTime: return Variant::FromDate(IBCClasses::IBCTimeToDateTime(WholeSeconds(Load<int32_t>(Item))));
    case blrTimestamp:
      return Variant::FromDate(
          IBCClasses::IBCTimeStampToDateTime(Load<int32_t>(Item), WholeSeconds(Load<int32_t>(Item + 4))));
    // Only the value 1 reads as True; any other stored word reads as False.
    case blrBool: return Variant(Load<uint16_t>(Item) == 1);
    case blrFbBool: return Variant(Item[0] == 1);
    default: return Variant::Null();
  }
}

void WriteItem(uint8_t* Item, uint8_t BlrType, uint16_t Length, int8_t Scale, uint32_t ItemSize,
               const Variant& Value, const TItemText& Text) {
  // Texts are handled before the Null test, so an empty or null text leaves the element unchanged.
  if (IsTextType(BlrType)) {
    const std::u16string s = Value.ToStr();
    if (s.empty()) return;
    const std::string bytes = IBCCall::StringToCodePage(s, Text.CodePage);
    PutItemText(Item, BlrType, Length, ItemSize, bytes, Text);
    return;
  }
  // Unconvertible types raise before Null is considered, so even a Null value is refused for them.
  if (BlrType != blrDFloat && ItemInternalType(BlrType) == dtUnknown)
    IBCError::RaiseError(u"Data type is not supported");
  if (Value.IsEmptyOrNull()) return;
  int32_t date = 0, time = 0;
  switch (BlrType) {
    case blrShort: Store(Item, Value.AsSmallint()); break;
    case blrLong: Store(Item, Value.AsInteger()); break;
    case blrFloat: Store(Item, Value.AsSingle()); break;
    case blrDouble: Store(Item, Value.AsDouble()); break;
    // A scaled value is multiplied up before storing: 1.5 with scale 2 is stored as 150.
    case blrInt64:
      if (Scale == 0)
        Store(Item, Value.AsInt64());
      else
        Store(Item, Variant(Value.AsDouble() * Power10(Scale)).AsInt64());
      break;
    case blrBool: Store(Item, uint16_t(Value.AsBoolean() ? 1 : 0)); break;
    case blrFbBool: Item[0] = Value.AsBoolean() ? 1 : 0; break;
    case blrSqlDate:
      IBCClasses::DateTimeToIBCDate(Value.AsDateTime(), date);
      Store(Item, date);
      break;
    case blrSqlTime:
      IBCClasses::DateTimeToIBCTime(Value.AsDateTime(), time);
      Store(Item, time);
      break;
    case blrTimestamp:
      IBCClasses::DateTimeToIBCTimeStamp(Value.AsDateTime(), date, time);
      Store(Item, date);
      Store(Item + 4, time);
      break;
    // Types that pass the check above but have no case here still raise.
    default: IBCError::RaiseError(u"Data type is not supported");
  }
}

void ItemToAttr(const uint8_t* Item, uint8_t BlrType, uint16_t Length, uint32_t ItemSize, uint8_t* Attr,
                const TItemText& Text) {
  if (IsTextType(BlrType)) {
    const std::string_view bytes = ItemTextBytes(Item, BlrType, Length, ItemSize, Text);
    // Bytes are recoded only when the attribute's code page differs from the slice's; otherwise
    // they are copied as read.
    const std::string recoded = Text.AttrCodePage == Text.CodePage
                                    ? std::string(bytes)
                                    : IBCCall::StringToAnsi(IBCCall::DecodeClientText(bytes, Text.CodePage));
    // At most Length bytes are copied; the terminator comes from the caller's zeroed extra byte
    // that ItemAttrSize reserves.
    std::memcpy(Attr, recoded.data(), std::min<size_t>(recoded.size(), Length));
    return;
  }
  switch (BlrType) {
    case blrSqlDate: Store(Attr, IBCClasses::IBCDateToDateTime(Load<int32_t>(Item))); break;
    // Unlike ReadItem, the time keeps its fraction of a second.
    case blrSqlTime: Store(Attr, IBCClasses::IBCTimeToDateTime(Load<int32_t>(Item))); break;
    case blrTimestamp:
      Store(Attr, IBCClasses::IBCTimeStampToDateTime(Load<int32_t>(Item), Load<int32_t>(Item + 4)));
      break;
    // Every other type is copied raw, within both the length and the element size.
    default: std::memcpy(Attr, Item, std::min<size_t>(Length, ItemSize)); break;
  }
}

void AttrToItem(const uint8_t* Attr, uint8_t BlrType, uint16_t Length, uint32_t ItemSize, uint8_t* Item,
                const TItemText& Text) {
  if (IsTextType(BlrType)) {
    // The attribute's text ends at its first zero byte, or after Length bytes when it has none.
    const std::string_view bytes(reinterpret_cast<const char*>(Attr),
                                 strnlen(reinterpret_cast<const char*>(Attr), Length));
    // The reverse of ItemToAttr's recoding; the result then goes through the same cut and padding
    // as a Variant text.
    const std::string recoded = Text.AttrCodePage == Text.CodePage
                                    ? std::string(bytes)
                                    : IBCCall::StringToCodePage(IBCCall::AnsiToString(bytes), Text.CodePage);
    PutItemText(Item, BlrType, Length, ItemSize, recoded, Text);
    return;
  }
  int32_t date = 0, time = 0;
  switch (BlrType) {
    case blrSqlDate:
      IBCClasses::DateTimeToIBCDate(Load<TDateTime>(Attr), date);
      Store(Item, date);
      break;
    case blrSqlTime:
      IBCClasses::DateTimeToIBCTime(Load<TDateTime>(Attr), time);
      Store(Item, time);
      break;
    case blrTimestamp:
      IBCClasses::DateTimeToIBCTimeStamp(Load<TDateTime>(Attr), date, time);
      Store(Item, date);
      Store(Item + 4, time);
      break;
    default: std::memcpy(Item, Attr, std::min<size_t>(Length, ItemSize)); break;
  }
}

/* ---- Text form -------------------------------------------------------------------- */

namespace {

// Numbers and dates are written bare, booleans as True or False, and any other value inside single
// quotes.
std::u16string ElementText(const Variant& V) {
  switch (V.VType()) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varDate: return V.ToStr();
    case varBoolean: return V.AsBoolean() ? u"True" : u"False";
    default: return u"'" + V.ToStr() + u"'";
  }
}

}  // namespace

std::u16string ArrayText(const Variant& Items) {
  const int dims = Items.ArrayDimCount();
  // A non-array or an array with no elements gives an empty text.
  if (dims == 0 || Items.ArrayElementCount() == 0) return std::u16string();
  const size_t n = size_t(dims);
  std::vector<int32_t> low(n), high(n), index(n);
  for (int d = 0; d < dims; ++d) {
    low[size_t(d)] = index[size_t(d)] = Items.ArrayLowBound(d + 1);
    high[size_t(d)] = Items.ArrayHighBound(d + 1);
  }
  // One opening parenthesis per dimension before the first element.
  std::u16string s(size_t(dims), u'(');
  for (;;) {
    s += ElementText(Items.GetElement(index));
    int d = dims - 1;
    // While the last index can advance, elements of one row are joined by "; ".
    if (index[size_t(d)] < high[size_t(d)]) {
      ++index[size_t(d)];
      s += u"; ";
      continue;
    }
    int closed = 0;
    // Every dimension whose index is at its high bound is closed and reset; for a 2x2 array from 1
    // this closes one level after "2", giving "((1; 2), (3; 4))".
    while (d >= 0 && index[size_t(d)] >= high[size_t(d)]) {
      index[size_t(d)] = low[size_t(d)];
      s += u')';
      ++closed;
      --d;
    }
    // All dimensions closed means every element was written.
    if (d < 0) return s;
    // The levels just closed are reopened after ", " before the next outer index advances.
    s += u", " + std::u16string(size_t(closed), u'(');
    ++index[size_t(d)];
  }
}

std::vector<Variant> ParseArrayText(const std::u16string& Text, uint16_t ItemType) {
  std::vector<Variant> values;
  auto parser = TParser::Create<TParser>(Text);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  bool minus = false;
  // Parentheses, separators and any other token besides numbers and strings add no value.
  for (int code = parser->GetNextToken(); code != 0; code = parser->GetNextToken()) {
    const std::u16string& lexem = parser->Lexem();
    const bool sign = minus;
    // A "-" only marks the token right after it, so "(1; -2)" gives 1 and -2.
    minus = code != lkNumber && code != lkString && lexem == u"-";
    if (code == lkNumber) {
      const std::u16string number = sign ? u"-" + lexem : lexem;
      switch (ItemType) {
        case dtInt16:
        case dtInt32: values.emplace_back(Variant(number).AsInteger()); break;
        case dtFloat: values.emplace_back(Variant(number).AsDouble()); break;
        case dtDate:
        case dtTime:
        // Date and time elements take a number as the date-time serial.
        case dtDateTime: values.push_back(Variant::FromDate(Variant(number).AsDouble())); break;
        case dtBoolean: values.emplace_back(Variant(number).AsBoolean()); break;
        // A number for a text or unknown element type is refused.
        default: IBCError::RaiseError(u"Invalid value");
      }
    } else if (code == lkString) {
      // A quoted lexeme is kept for text elements, read as a boolean for boolean ones, and refused
      // for all other types.
      if (ItemType == dtString)
        values.emplace_back(lexem);
      else if (ItemType == dtBoolean)
        values.emplace_back(Variant(lexem).AsBoolean());
      else
        IBCError::RaiseError(u"Invalid value");
    }
  }
  // The values come in text order, which is row-major, the order ArrayText writes them.
  return values;
}

}  // namespace IBCArray
}  // namespace dbx
