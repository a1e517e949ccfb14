/* MemDataCompare: the record store's value comparison (TData::CompareFields
 * ... CompareVariants); see MemDataCompare.h and MemDataStore.h.
 *
 * A value is compared with a field by the value's data-type code; each
 * side is read by its own code, never with the width of the other. Texts
 * go through the replaceable text comparers; other field types are shown
 * as text when compared with a text value. A field that has no comparison
 * with the value's type raises EConvertError rather than answering
 * "equal". Byte arrays compare value first, field second, in every rule. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Bcd.h"
#include "core/FormatSettings.h"
#include "core/MemDataAssert.h"
#include "core/MemUtils.h"
#include "core/MemDataStore.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"
#include "core/Unaligned.h"
#include "core/Unicode.h"

namespace dbx {

namespace MemData {
// Tolerances for float comparisons; 0 means exact. SingleTolerance only acts as an on/off switch
// here: when it is positive, CompareSingles applies its own relative resolution and ignores the
// value itself.
double SingleTolerance = 0;
double DoubleTolerance = 0;
// Applied whenever a date, time or date-time field meets a double or date value: values that
// differ by at most this much compare equal.
double DateTimeTolerance = 1.15e-8;
}  // namespace MemData

namespace {

// Reduces a memcmp result or a difference to -1, 0 or 1, the range every comparer here answers in.
int32_t Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

template <class T>
int32_t Order(const T& a, const T& b) {
  // Needs only operator<, so it serves integers, doubles, 128-bit integers, sizes and string views
  // alike.
  return a < b ? -1 : b < a ? 1 : 0;
}

// External slots (ext strings, ext var-bytes, blobs, variants) hold a pointer at an address that
// may be unaligned, so the pointer is loaded rather than dereferenced directly.
const void* Deref(const void* slot) { return Load<const void*>(slot); }

// These three tests rely on each family's codes being contiguous between the named first and last
// code.
bool IsIntegerCode(uint16_t t) { return t >= dtInt8 && t <= dtUInt64; }
bool IsDateCode(uint16_t t) { return t >= dtDate && t <= dtDateTime; }
bool IsTextCode(uint16_t t) { return t >= dtString && t <= dtExtWideString; }

// Raised when a field has no comparison with the value's type, so such a pair never answers
// "equal".
[[noreturn]] void RaiseCannotCompare(uint16_t ValueType, uint16_t FieldType) {
  throw EConvertError(u"Cannot compare type " + FormatSettings::IntToStr(ValueType) + u" with type " +
                      FormatSettings::IntToStr(FieldType));
}

[[noreturn]] void RaiseCannotConvert(uint16_t FieldType) {
  throw EConvertError(u"Cannot convert type " + FormatSettings::IntToStr(FieldType));
}

// An integer slot read by its own code; 128 bits hold every signed and
// unsigned 64-bit value.
__int128 ReadInteger(const void* p, uint16_t t) {
  // Any code not listed falls to the 64-bit unsigned read. With 128 bits, UInt64
  // 18,446,744,073,709,551,615 against Int64 -1 orders as 1, where a 64-bit compare would see the
  // two as equal bit patterns.
  switch (t) {
    case dtInt8: return Load<int8_t>(p);
    case dtInt16: return Load<int16_t>(p);
    case dtInt32: return Load<int32_t>(p);
    case dtInt64: return Load<int64_t>(p);
    case dtUInt8: return Load<uint8_t>(p);
    case dtUInt16: return Load<uint16_t>(p);
    case dtUInt32: return Load<uint32_t>(p);
    default: return Load<uint64_t>(p);
  }
}

std::u16string IntegerText(const void* p, uint16_t t) {
  // UInt64 is printed unsigned so that values above the Int64 range do not show as negative.
  const __int128 v = ReadInteger(p, t);
  return t == dtUInt64 ? FormatSettings::UIntToStr(static_cast<uint64_t>(v))
                       : FormatSettings::IntToStr(static_cast<int64_t>(v));
}

// A numeric field as a double: floats and date-time slots as stored,
// integers by their own code.
double FieldAsDouble(const void* p, uint16_t FieldType, uint16_t ValueType) {
  // A Single field is widened to double. For example, an Int32 field holding 3 reads as 3.0. A
  // field that is not numeric raises with the value's type named first.
  if (FieldType == dtSingle) return Load<float>(p);
  if (FieldType == dtFloat || FieldType == dtMoney || IsDateCode(FieldType)) return Load<double>(p);
  if (IsIntegerCode(FieldType)) return static_cast<double>(ReadInteger(p, FieldType));
  RaiseCannotCompare(ValueType, FieldType);
}

int32_t CompareWithin(double a, double b, double tolerance) {
  // With a zero or negative tolerance this is a plain order. With 1.15e-8, 1.0 against 1.0 + 1e-8
  // gives 0.
  if (tolerance > 0 && std::fabs(a - b) <= tolerance) return 0;
  return Order(a, b);
}

// Equal within a relative resolution of 1e-4 (at least 1e-4 absolute).
int32_t CompareSingles(float a, float b) {
  if (MemData::SingleTolerance > 0) {
    // The resolution is 1e-4 times the smaller magnitude, but never below 1e-4. For 50000 and
    // 50004 it is 5, so the two compare equal. For 0.5 and 0.50005 it is 1e-4, so those are equal
    // too.
    const double eps = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-4, 1e-4);
    if (std::fabs(static_cast<double>(a) - b) <= eps) return 0;
  }
  return Order(a, b);
}

// The byte rule: value bytes A against field bytes B.
int32_t CompareByteRanges(const uint8_t* A, size_t LA, const uint8_t* B, size_t LB, TCompareOptions Options) {
  // Partial compare is a substring search of A inside B. For A "bc" and B "abcd", offset 1 matches
  // and gives 0. A longer A, or no match, gives 1, and an empty A matches at offset 0.
  if (Options.Contains(coPartialCompare)) {
    if (LA > LB) return 1;
    for (size_t i = 0; i + LA <= LB; ++i)
      if (LA == 0 || std::memcmp(A, B + i, LA) == 0) return 0;
    return 1;
  }
  // Partial key is a prefix match: A "ab" against B "abz" gives 0, and a B shorter than A gives 1.
  if (Options.Contains(coPartialKey)) {
    if (LB < LA) return 1;
    return LA == 0 ? 0 : Sign(std::memcmp(A, B, LA));
  }
  // Full compare orders by the common bytes first, then by length, so "ab" sorts before "abc".
  const size_t n = std::min(LA, LB);
  const int c = n == 0 ? 0 : std::memcmp(A, B, n);
  return c != 0 ? Sign(c) : Order(LA, LB);
}

struct ByteView {
  const uint8_t* Data;
  size_t Length;
};

// A length-word buffer (dtVarBytes inline, dtExtVarBytes on the heap).
ByteView LengthWordBytes(const void* p) {
  // A null external buffer reads as zero bytes, so it compares like an empty value.
  if (!p) return {nullptr, 0};
  // The first two bytes hold the length and the data follows them.
  return {static_cast<const uint8_t*>(p) + 2, Load<uint16_t>(p)};
}

template <class Text>
Text TrimRight(Text s) {
  // Blanks at the end are cut by MemUtils, with the unit type chosen from the string's own type.
  s.resize(MemUtils::WithoutTrailingBlanks<typename Text::value_type>(s.data(), s.size()));
  return s;
}

// Text of an inline (at most Max units) or external zero-terminated text.
std::string AnsiSlotText(const void* p, uint16_t t, int32_t Max) {
  // An inline slot is read up to Max bytes even without a terminating zero. An external one is
  // read from its pointer up to its zero byte, and a null pointer gives empty text.
  const char* s = static_cast<const char*>(t == dtExtString ? Deref(p) : p);
  if (!s) return {};
  return t == dtExtString ? std::string(s) : std::string(s, strnlen(s, static_cast<size_t>(Max)));
}

std::u16string WideSlotText(const void* p, uint16_t t, int32_t Max) {
  const char16_t* s = static_cast<const char16_t*>(t == dtExtWideString ? Deref(p) : p);
  if (!s) return {};
  size_t n = 0;
  const size_t max = t == dtExtWideString ? SIZE_MAX : static_cast<size_t>(Max);
  while (n < max && Load<char16_t>(s + n) != 0) ++n;
  std::u16string r(n, u'\0');
  std::memcpy(r.data(), s, n * 2);
  return r;
}

std::u16string DateText(double v, uint16_t t, const TFormatSettings& fs) {
  if (t == dtDate) return SqlTimeStamp::DateToStr(v, fs);
  if (t == dtTime) return SqlTimeStamp::TimeToStr(v, fs);
  return SqlTimeStamp::DateTimeToStr(v, fs);
}

// Passing the address of p as an external slot makes WideSlotText dereference it and read up to
// the zero unit with no length bound.
std::u16string WideZ(const void* p) { return p ? WideSlotText(&p, dtExtWideString, 0) : std::u16string(); }

// A field shown as text for a text comparison, in the value's form.
struct FieldText {
  std::string Ansi;
  std::u16string Wide;
  // Set for fields whose text form is compared case-insensitively whatever the caller's options.
  bool ForceCaseInsensitive = false;
};

std::string ReadWholeBlob(TData& Data, TBlob* Blob, bool Wide) {
  if (!Blob) return {};
  // Blob bytes are read raw; a wide read yields UTF-16 units as bytes.
  std::string bytes(Data.GetBlobSize(Blob, false, Wide), '\0');
  if (!bytes.empty()) bytes.resize(Data.ReadBlob(Blob, 0, 0, bytes.data(), false, Wide));
  return bytes;
}

// The text of a field that is no text field; EConvertError when it has none.
std::u16string OtherFieldText(const void* F, uint16_t FT, bool Wide, bool& ForceCI) {
  const TFormatSettings& fs = FormatSettings::Current();
  // Integers are shown as text by their own code, with UInt64 printed unsigned.
  if (IsIntegerCode(FT)) return IntegerText(F, FT);
  switch (FT) {
    case dtSingle: return FormatSettings::SingleToStr(Load<float>(F), fs);
    case dtFloat:
    case dtMoney: return FormatSettings::FloatToStr(Load<double>(F), fs);
    case dtDate:
    case dtTime:
    case dtDateTime: return DateText(Load<double>(F), FT, fs);
    case dtSQLTimeStamp: return SqlTimeStamp::SQLTimeStampToStr(Load<TSQLTimeStamp>(F), fs);
    case dtVariant: {
      const auto* obj = static_cast<const TVariantObject*>(Deref(F));
      return obj ? obj->Value().ToStr(fs) : std::u16string();
    }
    // Currency, BCD and Guid texts force case-insensitive comparison.
    case dtCurrency: ForceCI = true; return Bcd::CurrToStr(Load<Currency>(F), fs);
    case dtBCD: ForceCI = true; return Bcd::BcdToStr(Load<TBcd>(F), fs);
    case dtGuid:
      // A Guid field has a text form only for 8-bit comparisons; against a wide value it falls
      // through to EConvertError. It is read as inline 8-bit text of up to 38 bytes.
      if (Wide) break;
      ForceCI = true;
      return FromUtf8(AnsiSlotText(F, dtString, 38));
    default: break;
  }
  RaiseCannotConvert(FT);
}

FieldText GetFieldText(TData& Data, const void* F, uint16_t FT, int32_t FL, bool Wide, bool Trim) {
  FieldText r;
  // 8-bit text fields stay in their stored form and are converted to UTF-16 only for a wide
  // comparison.
  if (FT == dtString || FT == dtExtString) {
    r.Ansi = AnsiSlotText(F, FT, FL);
    if (Trim) r.Ansi = TrimRight(std::move(r.Ansi));
    if (Wide) r.Wide = FromUtf8(r.Ansi);
    return r;
  }
  if (FT == dtWideString || FT == dtExtWideString) {
    r.Wide = WideSlotText(F, FT, FL);
    if (Trim) r.Wide = TrimRight(std::move(r.Wide));
  } else if (Data.IsBlobDataType(FT)) {
    const std::string bytes = ReadWholeBlob(Data, static_cast<TBlob*>(const_cast<void*>(Deref(F))), Wide);
    if (!Wide) {
      r.Ansi = bytes;
      return r;
    }
    // Wide blob bytes are taken two at a time as UTF-16 units; an odd last byte is dropped.
    r.Wide.resize(bytes.size() / 2);
    std::memcpy(r.Wide.data(), bytes.data(), r.Wide.size() * 2);
    return r;
  } else {
    r.Wide = OtherFieldText(F, FT, Wide, r.ForceCaseInsensitive);
  }
  // Non-text fields produce UTF-16 first, so an 8-bit comparison converts them to UTF-8 here.
  if (!Wide) r.Ansi = ToUtf8(r.Wide);
  return r;
}

// A text value (8-bit in Ansi, or UTF-16 in WideValue when Wide) against
// the field shown as text.
int32_t CompareTextValue(TData& Data, std::string_view Ansi, std::u16string_view WideValue, bool Wide,
                         const void* F, uint16_t FT, int32_t FL, bool Trim, TCompareOptions Options) {
  const FieldText field = GetFieldText(Data, F, FT, FL, Wide, Trim);
  if (field.ForceCaseInsensitive) Options = Options.With(coCaseInsensitive);
  // The value is trimmed only when the field is a text field. The field itself was trimmed in
  // GetFieldText under the same condition.
  const bool trimValue = Trim && IsTextCode(FT);
  if (Wide) {
    std::u16string v(WideValue);
    if (trimValue) v = TrimRight(std::move(v));
    return Data.CompareWideStringsEx(v, field.Wide, Options);
  }
  std::string v(Ansi);
  if (trimValue) v = TrimRight(std::move(v));
  return Data.CompareAnsiStringsEx(v, field.Ansi, Options);
}

}  // namespace

// --- Text comparers ---------------------------------------------------------

namespace {

int32_t CollateWide(std::u16string_view a, std::u16string_view b, TCompareOptions o) {
  // Case-insensitive text uses Unicode::CompareText and all other text uses CompareStr; both
  // results are reduced to -1, 0 or 1.
  const int c = o.Contains(coCaseInsensitive) ? Unicode::CompareText(a, b) : Unicode::CompareStr(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int32_t OrdinalBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // Same rule as the byte comparer: common bytes first, then length.
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c != 0 ? Sign(c) : Order(a.size(), b.size());
}

bool Contains(std::u16string_view hay, std::u16string_view needle, bool caseInsensitive) {
  if (!caseInsensitive) return hay.find(needle) != std::u16string_view::npos;
  // Case-insensitive containment upper-cases both sides before searching.
  return Unicode::UpperCase(hay).find(Unicode::UpperCase(needle)) != std::u16string::npos;
}

}  // namespace

int32_t TData::CompareAnsiBuffers(const char* S1, const char* S2, TCompareOptions Options) {
  return CompareAnsiStrings(S1, S2, Options);
}

int32_t TData::CompareAnsiStrings(std::string_view S1, std::string_view S2, TCompareOptions Options) {
  if (Options.Contains(coOrdinalCompare)) return OrdinalBytes(S1, S2);
  // Without ordinal comparison, 8-bit text is decoded from UTF-8 and collated as UTF-16, so both
  // forms sort alike.
  return CollateWide(FromUtf8(S1), FromUtf8(S2), Options);
}

int32_t TData::CompareWideStrings(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options) {
  if (Options.Contains(coOrdinalCompare)) return Order(S1, S2);
  return CollateWide(S1, S2, Options);
}

int32_t TData::CompareWidePrefix(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options) {
  const size_t n = S1.size();
  // Only the first S1.size() units of S2 take part. Callers check first that S2 is at least that
  // long.
  if (Options.Contains(coOrdinalCompare)) return CompareWideStrings(S1, S2.substr(0, n), Options);
  const int c =
      Options.Contains(coCaseInsensitive) ? Unicode::CompareTextL(S1, S2, n) : Unicode::CompareStrL(S1, S2, n);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int32_t TData::CompareAnsiStringsEx(std::string_view S1, std::string_view S2, TCompareOptions Options) {
  if (Options.Contains(coPartialCompare)) {
    // Partial compare asks whether S2 contains S1: 0 when found, 1 otherwise. The case-sensitive
    // search runs on bytes, the case-insensitive one on decoded UTF-16.
    if (!Options.Contains(coCaseInsensitive)) return S2.find(S1) != std::string_view::npos ? 0 : 1;
    return Contains(FromUtf8(S2), FromUtf8(S1), true) ? 0 : 1;
  }
  if (Options.Contains(coPartialKey)) {
    // An empty S1 is compared with the whole of S2 rather than with an empty prefix.
    const size_t len = S1.empty() ? S2.size() : S1.size();
    if (S2.size() < len) return 1;
    return CompareAnsiStrings(S1, S2.substr(0, len), Options);
  }
  return CompareAnsiStrings(S1, S2, Options);
}

int32_t TData::CompareWideStringsEx(std::u16string_view S1, std::u16string_view S2, TCompareOptions Options) {
  // The wide forms keep the same S1-value, S2-field roles, so partial compare searches for S1
  // inside S2.
  if (Options.Contains(coPartialCompare)) return Contains(S2, S1, Options.Contains(coCaseInsensitive)) ? 0 : 1;
  if (Options.Contains(coPartialKey)) {
    if (S2.size() < S1.size()) return 1;
    return CompareWidePrefix(S1, S2, Options);
  }
  return CompareWideStrings(S1, S2, Options);
}

// --- Variants ---------------------------------------------------------------

int32_t TData::CompareVariants(const Variant& V, const Variant& F, TCompareOptions Options) {
  const TVarType vt = V.VType(), ft = F.VType();
  if (V.IsByteArray() || F.IsByteArray()) {
    // Nulls sort first: a null V with a non-null F gives -1, and two nulls are equal.
    if (V.IsNull() && F.IsNull()) return 0;
    if (F.IsNull()) return 1;
    if (V.IsNull()) return -1;
    // A byte array against anything else is ordered by type code alone.
    if (!(V.IsByteArray() && F.IsByteArray())) return ft < vt ? 1 : -1;
    const auto a = V.Bytes(), b = F.Bytes();
    // An empty array sorts before a non-empty one. Otherwise length decides before content, so a
    // 2-byte array precedes any 3-byte array.
    if (a.empty() || b.empty()) return Order(b.empty(), a.empty());
    if (a.size() != b.size()) return Order(a.size(), b.size());
    return CompareByteRanges(a.data(), a.size(), b.data(), b.size(), Options);
  }
  // Numeric means Variant::IsNumeric: Smallint ... Currency, ShortInt ...
  // UInt64.
  if (vt != ft && !(V.IsNumeric() && F.IsNumeric())) {
    // Differing types that are not both numeric compare as 8-bit text when either side is a
    // string; otherwise they order by type code.
    if (!V.IsStr() && !F.IsStr()) return ft < vt ? 1 : -1;
    return CompareAnsiStringsEx(V.ToAnsiStr(), F.ToAnsiStr(), Options);
  }
  // Same type, or two numeric types, goes to Variant::Compare.
  return Variant::Compare(V, F);
}

// --- Typed comparison -------------------------------------------------------

namespace {

// The pieces of InternalCompareFieldValue that need no store state.
int32_t CompareFixedTypes(const void* V, uint16_t VT, const void* F, uint16_t FT, int32_t FieldLength,
                          TCompareOptions Options) {
  switch (VT) {
    case dtSingle:
      // A Single value against another numeric field is compared as doubles with no tolerance.
      // Against a Single field, the relative rule applies.
      if (FT != dtSingle) return CompareWithin(Load<float>(V), FieldAsDouble(F, FT, VT), 0);
      return CompareSingles(Load<float>(V), Load<float>(F));
    case dtFloat:
    case dtMoney:
      // A float value against a date field uses the date-time tolerance; against any other numeric
      // field, DoubleTolerance applies.
      if (IsDateCode(FT)) return CompareWithin(Load<double>(V), Load<double>(F), MemData::DateTimeTolerance);
      return CompareWithin(Load<double>(V), FieldAsDouble(F, FT, VT), MemData::DoubleTolerance);
    case dtCurrency:
      if (FT != dtCurrency) RaiseCannotCompare(VT, FT);
      // Currency is compared as its raw 64-bit integer.
      return Order(Load<int64_t>(V), Load<int64_t>(F));
    case dtBCD:
      if (FT != dtBCD) RaiseCannotCompare(VT, FT);
      return Bcd::Compare(Load<TBcd>(V), Load<TBcd>(F));
    case dtDate:
    case dtTime:
    case dtDateTime:
      if (!IsDateCode(FT)) RaiseCannotCompare(VT, FT);
      return CompareWithin(Load<double>(V), Load<double>(F), MemData::DateTimeTolerance);
    case dtSQLTimeStamp:
      if (FT != dtSQLTimeStamp) RaiseCannotCompare(VT, FT);
      return SqlTimeStamp::Compare(Load<TSQLTimeStamp>(V), Load<TSQLTimeStamp>(F));
    case dtSQLTimeStampOffset:
      if (FT != dtSQLTimeStampOffset) RaiseCannotCompare(VT, FT);
      return SqlTimeStamp::Compare(Load<TSQLTimeStampOffset>(V), Load<TSQLTimeStampOffset>(F));
    case dtBoolean:
      if (FT != dtBoolean) RaiseCannotCompare(VT, FT);
      // Any nonzero 16-bit word counts as true, and false sorts before true.
      return Order(Load<uint16_t>(V) != 0, Load<uint16_t>(F) != 0);
    case dtBytes: {
      if (FT != dtBytes) RaiseCannotCompare(VT, FT);
      // Fixed-length bytes use FieldLength for both sides.
      const size_t n = static_cast<size_t>(FieldLength);
      return CompareByteRanges(static_cast<const uint8_t*>(V), n, static_cast<const uint8_t*>(F), n, Options);
    }
    default: break;
  }
  // Length-word bytes against a byte field of any of the three forms.
  const ByteView a = LengthWordBytes(VT == dtExtVarBytes ? Deref(V) : V);
  ByteView b;
  if (FT == dtBytes)
    b = {static_cast<const uint8_t*>(F), static_cast<size_t>(FieldLength)};
  else if (FT == dtVarBytes)
    b = LengthWordBytes(F);
  else if (FT == dtExtVarBytes)
    b = LengthWordBytes(Deref(F));
  else
    RaiseCannotCompare(VT, FT);
  return CompareByteRanges(a.Data, a.Length, b.Data, b.Length, Options);
}

}  // namespace

int32_t TData::InternalCompareFieldValue(const void* ValuePtr, uint16_t ValueType, const void* FieldBuf,
                                         uint16_t FieldType, int32_t FieldLength, bool /*HasParent*/, bool IsFixed,
                                         TCompareOptions Options) {
  // Trimming follows the store's fixed-char or var-char setting, chosen by the field's IsFixed.
  const bool trim = IsFixed ? FTrimFixedChar : FTrimVarChar;
  switch (ValueType) {
    case dtString:
    case dtExtString:
    case dtGuid: {
      // A Guid value is read as inline 8-bit text, and a null external string compares as empty.
      const char* value = static_cast<const char*>(ValueType == dtExtString ? Deref(ValuePtr) : ValuePtr);
      const std::string_view v = value ? value : "";
      // Plain 8-bit text against an 8-bit text field, with no trimming and no partial option,
      // skips the field-text conversion.
      if ((FieldType == dtString || FieldType == dtExtString) && !trim && !Options.Contains(coPartialKey) &&
          !Options.Contains(coPartialCompare)) {
        const std::string field = AnsiSlotText(FieldBuf, FieldType, FieldLength);
        return CompareAnsiBuffers(std::string(v).c_str(), field.c_str(), Options);
      }
      return CompareTextValue(*this, v, {}, false, FieldBuf, FieldType, FieldLength, trim, Options);
    }
    case dtWideString:
    case dtExtWideString: {
      const std::u16string v = ValueType == dtExtWideString ? WideZ(Deref(ValuePtr)) : WideZ(ValuePtr);
      return CompareTextValue(*this, {}, v, true, FieldBuf, FieldType, FieldLength, trim, Options);
    }
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
      if (!IsIntegerCode(FieldType)) RaiseCannotCompare(ValueType, FieldType);
      // Mixed widths and signedness are compared exactly in 128 bits.
      return Order(ReadInteger(ValuePtr, ValueType), ReadInteger(FieldBuf, FieldType));
    case dtVariant: {
      if (FieldType != dtVariant) RaiseCannotCompare(ValueType, FieldType);
      const auto* v = static_cast<const TVariantObject*>(Deref(ValuePtr));
      const auto* f = static_cast<const TVariantObject*>(Deref(FieldBuf));
      // A missing variant object compares as an empty Variant.
      return CompareVariants(v ? v->Value() : Variant(), f ? f->Value() : Variant(), Options);
    }
    default: break;
  }
  if (IsBlobDataType(ValueType)) {
    auto* blob = static_cast<TBlob*>(const_cast<void*>(Deref(ValuePtr)));
    // A blob value is read whole as 8-bit text and compared with the field shown as text.
    const std::string v = ReadWholeBlob(*this, blob, false);
    return CompareTextValue(*this, v, {}, false, FieldBuf, FieldType, FieldLength, trim, Options);
  }
  if ((ValueType >= dtSingle && ValueType <= dtExtVarBytes && ValueType != dtExtended))
    return CompareFixedTypes(ValuePtr, ValueType, FieldBuf, FieldType, FieldLength, Options);
  // An unknown value code is a broken invariant.
  MEMDATA_ASSERT(false, u"Unknown value type " + FormatSettings::IntToStr(ValueType));
  return 0;
}

// --- Fields -------------------------------------------------------------------

namespace {

// Where a field's value sits in a record, and how to read it.
struct FieldLocation {
  void* Buf = nullptr;
  uint16_t Type = 0;
  int32_t Length = 0;
  bool HasParent = false;
  bool IsFixed = false;
  bool IsBlank = false;
  // Holds the Native flag reported by the mapping or child-field lookup and is handed to
  // TTempFieldBuf with Buf. It stays true for a plain field at its record offset.
  bool Native = true;
};

}  // namespace

static FieldLocation LocateField(TData& Data, TFieldDesc* Field, void* RecBuf, bool Mapped) {
  FieldLocation l;
  // A mapped lookup fills in every member, including IsBlank.
  if (Mapped) {
    Data.GetMappedFieldBuf(RecBuf, Field, l.Type, l.Length, l.HasParent, l.IsFixed, l.IsBlank, l.Native, l.Buf);
    return l;
  }
  l.Type = Field->DataType();
  l.Length = Field->Length();
  l.HasParent = Field->HasParent();
  l.IsFixed = Field->Fixed();
  // A child field's buffer comes from GetChildField; any other field sits at its Offset inside
  // RecBuf, and IsBlank stays false.
  if (l.HasParent)
    Data.GetChildField(Field, RecBuf, l.Buf, l.IsBlank, l.Native);
  else
    l.Buf = static_cast<uint8_t*>(RecBuf) + Field->Offset();
  return l;
}

int32_t TData::CompareFields(void* RecBuf1, void* RecBuf2, TFieldDesc* FieldDesc, TCompareOptions Options,
                             bool Mapped) {
  const FieldLocation first = LocateField(*this, FieldDesc, RecBuf1, Mapped);
  // The guard is built on the first record's buffer and stays in scope until the comparison
  // returns, so that buffer remains usable for it.
  MemData::TTempFieldBuf guard(first.Buf, first.Native);
  // Record 1's null state comes from IsBlank when mapped. Record 2's is always asked of GetNull.
  const bool null1 = Mapped ? first.IsBlank : GetNull(FieldDesc, RecBuf1);
  const bool null2 = GetNull(FieldDesc, RecBuf2);
  // By default nulls sort first: a null record 1 gives -1. With coInvertNullOrder, nulls sort
  // last.
  const int32_t nullFirst = Options.Contains(coInvertNullOrder) ? 1 : -1;
  if (null1 && null2) return 0;
  if (null1) return nullFirst;
  if (null2) return -nullFirst;
  // Record 1's field acts as the value and record 2's as the field, so byte and partial rules
  // treat record 1 as the needle.
  return CompareFieldValue(first.Buf, first.Type, FieldDesc, RecBuf2, Options, Mapped);
}

int32_t TData::CompareFieldValue(const void* ValuePtr, uint16_t ValueType, TFieldDesc* FieldDesc, void* RecBuf,
                                 TCompareOptions Options, bool Mapped) {
  // The value is the left operand: a positive answer means the value sorts after the field in
  // RecBuf.
  const FieldLocation f = LocateField(*this, FieldDesc, RecBuf, Mapped);
  MemData::TTempFieldBuf guard(f.Buf, f.Native);
  return InternalCompareFieldValue(ValuePtr, ValueType, f.Buf, f.Type, f.Length, f.HasParent, f.IsFixed, Options);
}

}  // namespace dbx
