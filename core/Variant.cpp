/* Variant: construction, conversions, arrays and comparison (see Variant.h).
 *
 * The payload is a std::variant; the type code decides how it is read
 * (Smallint, Integer, ShortInt and Int64 all keep an int64_t, the unsigned
 * codes a uint64_t, Double and Date a double, the three string codes a
 * u16string or string). Conversions first reduce the source to one of a
 * few exact forms (a 128-bit integer, a double, a decimal, a text) and
 * then narrow with a range check. */
#include "core/Variant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

#include "core/TextConv.h"

namespace dbx {

// This is the shared payload of every array variant. For each dimension it keeps the low bound and
// the element count. Elements are stored in row-major order, in Bytes when ElementType is varByte
// and in Items otherwise. Low and Count always have one entry per dimension.
struct VarArrayData {
  TVarType ElementType = varVariant;
  std::vector<int32_t> Low;
  std::vector<int32_t> Count;
  std::vector<uint8_t> Bytes;  // byte arrays
  std::vector<Variant> Items;  // every other element type
};

// Read access to the private payload for the helpers below.
struct VariantAccess {
  template <class T>
  static const T& Get(const Variant& v) {
    // std::get throws std::bad_variant_access when the payload holds another alternative, so each
    // caller checks the type code before reading.
    return std::get<T>(v.FPayload);
  }
};

namespace {

using Int128 = __int128;
using A = VariantAccess;

// These are the limits ArrayCreate enforces on the number of dimensions and Resolved enforces on
// the length of a chain of variant references.
constexpr int kMaxDims = 64;
constexpr int kMaxRefDepth = 16;

bool IsSignedCode(TVarType t) { return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64; }
bool IsUnsignedCode(TVarType t) { return t == varByte || t == varWord || t == varLongWord || t == varUInt64; }
bool IsStrCode(TVarType t) { return t == varOleStr || t == varString || t == varUString; }
bool IsFloatCode(TVarType t) { return t == varSingle || t == varDouble || t == varDate; }

// These are the value codes accepted as array element types and as AsType targets. ArrayCreate and
// AsType handle varVariant before asking, and Empty, Null, references and arrays are not among
// them.
bool IsScalarCode(TVarType t) {
  return (t >= varSmallint && t <= varOleStr) || t == varBoolean || (t >= varShortInt && t <= varUInt64) ||
         t == varString || t == varUString || t == varFMTBcd || t == varSQLTimeStamp || t == varSQLTimeStampOffset;
}

// Digits are produced least significant first and prepended. The magnitude is taken in unsigned
// arithmetic so the most negative value negates without overflow. For example, -205 first becomes
// "205" and then "-205".
std::u16string Int128Text(Int128 v) {
  if (v == 0) return u"0";
  const bool neg = v < 0;
  unsigned __int128 mag = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::u16string out;
  while (mag) {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + static_cast<int>(mag % 10)));
    mag /= 10;
  }
  return neg ? u"-" + out : out;
}

[[noreturn]] void RaiseCast(TVarType from, const char16_t* to) {
  throw EConvertError(u"Cannot convert a variant of type " + VarTypeName(from) + u" to " + to);
}

[[noreturn]] void RaiseRange(std::u16string_view valueText, const char16_t* to) {
  throw EConvertError(u"Value " + std::u16string(valueText) + u" is out of the range of " + to);
}

const std::u16string& Text16(const Variant& v) { return A::Get<std::u16string>(v); }

// The text of a string variant as UTF-16.
std::u16string TextOf(const Variant& v) {
  // varString payloads are UTF-8 bytes, decoded here with the default Replace policy. The other
  // two string codes already hold UTF-16.
  return v.VType() == varString ? FromUtf8(A::Get<std::string>(v)) : Text16(v);
}

Int128 RoundFloat(double d, const char16_t* to) {
  // The 1e38 bound keeps the rounded value inside the 128-bit range of about 1.7e38, and NaN and
  // infinities fail the finite test. std::round takes halves away from zero, so 2.5 gives 3 and
  // -2.5 gives -3.
  if (!std::isfinite(d) || std::fabs(d) >= 1e38) RaiseRange(FormatSettings::FloatToStr(d), to);
  return static_cast<Int128>(std::round(d));
}

Int128 BcdToInteger(const TBcd& bcd, const char16_t* to) {
  try {
    // Negative decimals go through the signed 64-bit conversion and the rest through the unsigned
    // one, so the span covered is INT64_MIN..UINT64_MAX. An EConvertError from either becomes a
    // range error quoting the decimal's text.
    if (Bcd::IsNegative(bcd)) return Bcd::BcdToInt64(bcd);
    return Bcd::BcdToUInt64(bcd);
  } catch (const EConvertError&) {
    RaiseRange(Bcd::BcdToStr(bcd), to);
  }
}

Int128 TextToInteger(const std::u16string& s, const char16_t* to, const TFormatSettings& fs) {
  int64_t i;
  // Integer forms are tried before the float form. "18446744073709551615" fails the Int64 parse
  // and is taken exactly as UInt64, while "2.5" is read as a float and rounded to 3.
  if (FormatSettings::TryStrToInt64(s, i)) return i;
  uint64_t u;
  if (FormatSettings::TryStrToUInt64(s, u)) return u;
  double d;
  if (FormatSettings::TryStrToFloat(s, d, fs)) return RoundFloat(d, to);
  throw EConvertError(QuoteForMessage(s) + u" is not a valid integer value");
}

// Any value that has an integer form, exactly; range checks come later.
Int128 ToInteger(const Variant& src, const char16_t* to, const TFormatSettings& fs) {
  const Variant& v = src.Resolved();
  const TVarType t = v.VType();
  // Empty reads as 0 and Boolean true as -1. A resolved Null, or any other code without an integer
  // form, raises a cast error naming the target.
  if (t == varEmpty) return 0;
  if (IsSignedCode(t)) return A::Get<int64_t>(v);
  if (IsUnsignedCode(t)) return A::Get<uint64_t>(v);
  switch (t) {
    case varBoolean: return A::Get<bool>(v) ? -1 : 0;
    case varSingle: return RoundFloat(A::Get<float>(v), to);
    case varDouble:
    case varDate: return RoundFloat(A::Get<double>(v), to);
    case varCurrency: return Bcd::CurrToInt64(A::Get<Currency>(v));
    case varFMTBcd: return BcdToInteger(A::Get<TBcd>(v), to);
    case varOleStr:
    case varUString:
    case varString: return TextToInteger(TextOf(v), to, fs);
    default: RaiseCast(t, to);
  }
}

template <class T>
T Narrow(const Variant& v, const char16_t* to, const TFormatSettings& fs) {
  // Every source is widened to 128 bits so the range check is exact. For example, AsByte on
  // Integer 300 gets x = 300, which exceeds 255 and raises "Value 300 is out of the range of
  // Byte".
  const Int128 x = ToInteger(v, to, fs);
  if (x < static_cast<Int128>(std::numeric_limits<T>::min()) ||
      x > static_cast<Int128>(std::numeric_limits<T>::max()))
    RaiseRange(Int128Text(x), to);
  return static_cast<T>(x);
}

// Numbers as doubles; `dates` reads texts as dates instead of numbers.
double ToDouble(const Variant& src, const char16_t* to, const TFormatSettings& fs, bool dates) {
  const Variant& v = src.Resolved();
  const TVarType t = v.VType();
  if (t == varEmpty) return 0;
  if (IsSignedCode(t)) return static_cast<double>(A::Get<int64_t>(v));
  if (IsUnsignedCode(t)) return static_cast<double>(A::Get<uint64_t>(v));
  switch (t) {
    case varBoolean: return A::Get<bool>(v) ? -1 : 0;
    case varSingle: return A::Get<float>(v);
    case varDouble:
    case varDate: return A::Get<double>(v);
    case varCurrency: return Bcd::CurrToDouble(A::Get<Currency>(v));
    case varFMTBcd: return Bcd::BcdToDouble(A::Get<TBcd>(v));
    case varOleStr:
    case varUString:
    case varString:
      // The dates flag only changes how texts are parsed. Timestamps convert to a TDateTime in
      // either mode.
      return dates ? SqlTimeStamp::StrToDateTime(TextOf(v), fs) : FormatSettings::StrToFloat(TextOf(v), fs);
    case varSQLTimeStamp: return SqlTimeStamp::SQLTimeStampToDateTime(A::Get<TSQLTimeStamp>(v));
    case varSQLTimeStampOffset: return SqlTimeStamp::SQLTimeStampOffsetToDateTime(A::Get<TSQLTimeStampOffset>(v));
    default: RaiseCast(t, to);
  }
}

Variant ZeroOf(TVarType t) {
  switch (t) {
    case varVariant: return Variant();
    case varBoolean: return Variant(false);
    case varOleStr: return Variant::FromOleStr(u"");
    case varUString: return Variant(std::u16string());
    case varString: return Variant(std::string());
    case varFMTBcd: return Variant(Bcd::IntegerToBcd(0));
    case varSQLTimeStamp: return Variant(TSQLTimeStamp{});
    case varSQLTimeStampOffset: return Variant(TSQLTimeStampOffset{});
    default: return Variant(int32_t{0}).AsType(t);
  }
}

}  // namespace

std::u16string VarTypeName(TVarType type) {
  // The reference and array flags are removed and named recursively. So varArray | varByte gives
  // "Array Byte", and a code that is only the reference bit gives "ByRef Object".
  if (type & varByRef) return type == varByRef ? u"ByRef Object" : u"ByRef " + VarTypeName(type & ~varByRef);
  if (type & varArray) return u"Array " + VarTypeName(type & varTypeMask);
  switch (type) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varSingle: return u"Single";
    case varDouble: return u"Double";
    case varCurrency: return u"Currency";
    case varDate: return u"Date";
    case varOleStr: return u"OleStr";
    case varBoolean: return u"Boolean";
    case varVariant: return u"Variant";
    case varShortInt: return u"ShortInt";
    case varByte: return u"Byte";
    case varWord: return u"Word";
    case varLongWord: return u"LongWord";
    case varInt64: return u"Int64";
    case varUInt64: return u"UInt64";
    case varString: return u"String";
    case varUString: return u"UString";
    case varFMTBcd: return u"FMTBcd";
    case varSQLTimeStamp: return u"SQLTimeStamp";
    case varSQLTimeStampOffset: return u"SQLTimeStampOffset";
    default: return u"Unknown (" + FormatSettings::IntToStr(type) + u")";
  }
}

// ---- construction -----------------------------------------------------------

Variant::Variant(bool value) : FVType(varBoolean), FPayload(value) {}
// Signed integer codes share an int64_t payload and unsigned codes a uint64_t, so only the type
// code records the declared width. Both long and long long map to Int64.
Variant::Variant(int8_t value) : FVType(varShortInt), FPayload(int64_t{value}) {}
Variant::Variant(uint8_t value) : FVType(varByte), FPayload(uint64_t{value}) {}
Variant::Variant(int16_t value) : FVType(varSmallint), FPayload(int64_t{value}) {}
Variant::Variant(uint16_t value) : FVType(varWord), FPayload(uint64_t{value}) {}
Variant::Variant(int32_t value) : FVType(varInteger), FPayload(int64_t{value}) {}
Variant::Variant(uint32_t value) : FVType(varLongWord), FPayload(uint64_t{value}) {}
Variant::Variant(long value) : FVType(varInt64), FPayload(int64_t{value}) {}
Variant::Variant(long long value) : FVType(varInt64), FPayload(int64_t{value}) {}
Variant::Variant(unsigned long value) : FVType(varUInt64), FPayload(uint64_t{value}) {}
Variant::Variant(unsigned long long value) : FVType(varUInt64), FPayload(uint64_t{value}) {}
Variant::Variant(float value) : FVType(varSingle), FPayload(value) {}
Variant::Variant(double value) : FVType(varDouble), FPayload(value) {}
Variant::Variant(Currency value) : FVType(varCurrency), FPayload(value) {}
Variant::Variant(const char16_t* value) : FVType(varUString), FPayload(std::u16string(value)) {}
Variant::Variant(std::u16string value) : FVType(varUString), FPayload(std::move(value)) {}
Variant::Variant(std::u16string_view value) : FVType(varUString), FPayload(std::u16string(value)) {}
Variant::Variant(const char* value) : FVType(varString), FPayload(std::string(value)) {}
Variant::Variant(std::string value) : FVType(varString), FPayload(std::move(value)) {}
Variant::Variant(std::string_view value) : FVType(varString), FPayload(std::string(value)) {}

// The record constructors run Validate on the stored value, so an invalid TBcd or timestamp throws
// out of the constructor.
Variant::Variant(const TBcd& value) : FVType(varFMTBcd), FPayload(value) { Bcd::Validate(value); }

Variant::Variant(const TSQLTimeStamp& value) : FVType(varSQLTimeStamp), FPayload(value) {
  SqlTimeStamp::Validate(value);
}

Variant::Variant(const TSQLTimeStampOffset& value) : FVType(varSQLTimeStampOffset), FPayload(value) {
  SqlTimeStamp::Validate(value);
}

Variant Variant::Null() { return Variant(varNull, std::monostate{}); }

Variant Variant::FromDate(TDateTime value) { return Variant(varDate, value); }

Variant Variant::FromOleStr(std::u16string value) { return Variant(varOleStr, std::move(value)); }

// Only the pointer is stored, so the target must outlive every use of the reference. Resolved
// follows chains of such references.
Variant Variant::RefVariant(Variant* target) {
  if (!target) throw EVariantError(u"A variant reference needs a target");
  return Variant(varByRef | varVariant, target);
}

const Variant& Variant::Resolved() const {
  const Variant* v = this;
  // At most kMaxRefDepth links, that is 16, are followed before it throws, which also keeps a
  // cycle of references from looping forever.
  for (int depth = 0; v->FVType == (varByRef | varVariant); ++depth) {
    if (depth == kMaxRefDepth) throw EVariantError(u"Variant references nest too deeply (a cycle?)");
    v = std::get<Variant*>(v->FPayload);
  }
  return *v;
}

Variant& Variant::Resolved() { return const_cast<Variant&>(static_cast<const Variant&>(*this).Resolved()); }

// An object is a resolved variant whose code is exactly varByRef, with an ObjectRef payload.
bool Variant::IsObject() const { return Resolved().FVType == varByRef; }

const Variant::ObjectRef& Variant::ObjectReference() const {
  const Variant& v = Resolved();
  if (v.FVType != varByRef) RaiseCast(v.FVType, u"an object reference");
  return std::get<ObjectRef>(v.FPayload);
}

void Variant::RaiseObjectType(const std::type_info& wanted) const {
  // Both type names come from std::type_info::name, whose text depends on the compiler.
  throw EConvertError(u"The variant holds an object of type " + FromUtf8(ObjectReference().Type->name()) +
                      u", not " + FromUtf8(wanted.name()));
}

// ---- queries ----------------------------------------------------------------

bool Variant::IsEmpty() const { return Resolved().FVType == varEmpty; }
bool Variant::IsNull() const { return Resolved().FVType == varNull; }
// This relies on Empty and Null being the two lowest type codes.
bool Variant::IsEmptyOrNull() const { return Resolved().FVType <= varNull; }
bool Variant::IsArray() const { return (Resolved().FVType & varArray) != 0; }
bool Variant::IsByteArray() const { return Resolved().FVType == (varArray | varByte); }
bool Variant::IsStr() const { return IsStrCode(Resolved().FVType); }

bool Variant::IsNumeric() const {
  const TVarType t = Resolved().FVType;
  return (t >= varSmallint && t <= varCurrency) || (t >= varShortInt && t <= varUInt64);
}

bool Variant::IsOrdinal() const {
  const TVarType t = Resolved().FVType;
  return IsSignedCode(t) || IsUnsignedCode(t);
}

bool Variant::IsFloat() const {
  const TVarType t = Resolved().FVType;
  return t == varSingle || t == varDouble;
}

// ---- conversions -------------------------------------------------------------

bool Variant::AsBoolean(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  const TVarType t = v.FVType;
  if (t == varEmpty) return false;
  // Any nonzero number is true, and texts are parsed by StrToBool with the given settings.
  if (IsSignedCode(t)) return A::Get<int64_t>(v) != 0;
  if (IsUnsignedCode(t)) return A::Get<uint64_t>(v) != 0;
  switch (t) {
    case varBoolean: return A::Get<bool>(v);
    case varSingle: return A::Get<float>(v) != 0;
    case varDouble:
    case varDate: return A::Get<double>(v) != 0;
    case varCurrency: return A::Get<Currency>(v).Value != 0;
    case varFMTBcd: return !Bcd::IsZero(A::Get<TBcd>(v));
    case varOleStr:
    case varUString:
    case varString: return FormatSettings::StrToBool(TextOf(v), fs);
    default: RaiseCast(t, u"Boolean");
  }
}

int8_t Variant::AsShortInt(const TFormatSettings& fs) const { return Narrow<int8_t>(*this, u"ShortInt", fs); }
uint8_t Variant::AsByte(const TFormatSettings& fs) const { return Narrow<uint8_t>(*this, u"Byte", fs); }
int16_t Variant::AsSmallint(const TFormatSettings& fs) const { return Narrow<int16_t>(*this, u"Smallint", fs); }
uint16_t Variant::AsWord(const TFormatSettings& fs) const { return Narrow<uint16_t>(*this, u"Word", fs); }
int32_t Variant::AsInteger(const TFormatSettings& fs) const { return Narrow<int32_t>(*this, u"Integer", fs); }
uint32_t Variant::AsLongWord(const TFormatSettings& fs) const { return Narrow<uint32_t>(*this, u"LongWord", fs); }
int64_t Variant::AsInt64(const TFormatSettings& fs) const { return Narrow<int64_t>(*this, u"Int64", fs); }
uint64_t Variant::AsUInt64(const TFormatSettings& fs) const { return Narrow<uint64_t>(*this, u"UInt64", fs); }

float Variant::AsSingle(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  if (v.FVType == varSingle) return A::Get<float>(v);
  const double d = ToDouble(v, u"Single", fs, false);
  const float f = static_cast<float>(d);
  // Only a finite double that overflows the float range is refused, 1e39 for example. NaN and
  // infinities pass through as the matching float values.
  if (std::isinf(f) && std::isfinite(d)) RaiseRange(FormatSettings::FloatToStr(d), u"Single");
  return f;
}

double Variant::AsDouble(const TFormatSettings& fs) const { return ToDouble(*this, u"Double", fs, false); }

TDateTime Variant::AsDateTime(const TFormatSettings& fs) const { return ToDouble(*this, u"Date", fs, true); }

Currency Variant::AsCurrency(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  const TVarType t = v.FVType;
  try {
    // Integer-like sources, including Boolean and Empty, go through the 64-bit narrowing first. So
    // a UInt64 above INT64_MAX fails there and is reported as out of the Currency range.
    if (IsSignedCode(t) || IsUnsignedCode(t) || t == varBoolean || t == varEmpty)
      return Bcd::Int64ToCurr(Narrow<int64_t>(v, u"Currency", fs));
    switch (t) {
      case varCurrency: return A::Get<Currency>(v);
      case varSingle: return Bcd::BcdToCurr(Bcd::SingleToBcd(A::Get<float>(v)));
      case varDouble:
      case varDate: return Bcd::DoubleToCurr(A::Get<double>(v));
      case varFMTBcd: return Bcd::BcdToCurr(A::Get<TBcd>(v));
      case varOleStr:
      case varUString:
      case varString: return Bcd::StrToCurr(TextOf(v), fs);
      default: break;
    }
  } catch (const EConvertError&) {
    // Parse errors from texts keep their own message. Any other conversion failure is reported as
    // the value being out of the Currency range. Codes that fall out of the switch reach the cast
    // error below.
    if (t == varOleStr || t == varUString || t == varString) throw;
    RaiseRange(v.ToStr(fs), u"Currency");
  }
  RaiseCast(t, u"Currency");
}

TBcd Variant::AsBcd(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  const TVarType t = v.FVType;
  // Empty, Boolean and integers map as in ToInteger: Empty is 0 and true is -1.
  if (t == varEmpty) return Bcd::IntegerToBcd(0);
  if (IsSignedCode(t)) return Bcd::IntegerToBcd(A::Get<int64_t>(v));
  if (IsUnsignedCode(t)) return Bcd::UInt64ToBcd(A::Get<uint64_t>(v));
  switch (t) {
    case varBoolean: return Bcd::IntegerToBcd(A::Get<bool>(v) ? -1 : 0);
    case varSingle: return Bcd::SingleToBcd(A::Get<float>(v));
    case varDouble:
    case varDate: return Bcd::DoubleToBcd(A::Get<double>(v));
    case varCurrency: return Bcd::CurrToBcd(A::Get<Currency>(v));
    case varFMTBcd: return A::Get<TBcd>(v);
    case varOleStr:
    case varUString:
    case varString: return Bcd::StrToBcd(TextOf(v), fs);
    default: RaiseCast(t, u"FMTBcd");
  }
}

std::u16string Variant::AsWideString(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  const TVarType t = v.FVType;
  // Empty converts to an empty text. Null, and other codes without a text form, raise a cast
  // error, which ToStr avoids for Null.
  if (t == varEmpty) return {};
  if (IsSignedCode(t)) return FormatSettings::IntToStr(A::Get<int64_t>(v));
  if (IsUnsignedCode(t)) return FormatSettings::UIntToStr(A::Get<uint64_t>(v));
  switch (t) {
    case varBoolean: return FormatSettings::BoolToStr(A::Get<bool>(v));
    case varSingle: return FormatSettings::SingleToStr(A::Get<float>(v), fs);
    case varDouble: return FormatSettings::FloatToStr(A::Get<double>(v), fs);
    case varDate: return SqlTimeStamp::DateTimeToStr(A::Get<double>(v), fs);
    case varCurrency: return Bcd::CurrToStr(A::Get<Currency>(v), fs);
    case varFMTBcd: return Bcd::BcdToStr(A::Get<TBcd>(v), fs);
    case varOleStr:
    case varUString:
    case varString: return TextOf(v);
    case varSQLTimeStamp: return SqlTimeStamp::SQLTimeStampToStr(A::Get<TSQLTimeStamp>(v), fs);
    case varSQLTimeStampOffset: return SqlTimeStamp::SQLTimeStampOffsetToStr(A::Get<TSQLTimeStampOffset>(v), fs);
    default: RaiseCast(t, u"String");
  }
}

std::string Variant::AsAnsiString(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  // A varString payload is returned as its stored bytes without re-encoding. Every other code goes
  // through its UTF-16 text and then to UTF-8.
  if (v.FVType == varString) return A::Get<std::string>(v);
  return ToUtf8(v.AsWideString(fs));
}

std::u16string Variant::ToStr(const TFormatSettings& fs) const {
  // Null gives an empty text here, whereas AsWideString raises a cast error for it.
  return IsNull() ? std::u16string() : AsWideString(fs);
}

std::string Variant::ToAnsiStr(const TFormatSettings& fs) const {
  return IsNull() ? std::string() : AsAnsiString(fs);
}

TSQLTimeStamp Variant::AsSQLTimeStamp(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  switch (v.FVType) {
    case varEmpty: return TSQLTimeStamp{};
    case varSQLTimeStamp: return A::Get<TSQLTimeStamp>(v);
    case varSQLTimeStampOffset: return SqlTimeStamp::WallClock(A::Get<TSQLTimeStampOffset>(v));
    case varOleStr:
    case varUString:
    case varString: return SqlTimeStamp::StrToSQLTimeStamp(TextOf(v), fs);
    default: return SqlTimeStamp::DateTimeToSQLTimeStamp(ToDouble(v, u"SQLTimeStamp", fs, true));
  }
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset(const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  switch (v.FVType) {
    case varEmpty: return TSQLTimeStampOffset{};
    case varSQLTimeStamp: return SqlTimeStamp::WithOffset(A::Get<TSQLTimeStamp>(v), 0);
    case varSQLTimeStampOffset: return A::Get<TSQLTimeStampOffset>(v);
    case varOleStr:
    case varUString:
    case varString: return SqlTimeStamp::StrToSQLTimeStampOffset(TextOf(v), fs);
    default: return SqlTimeStamp::DateTimeToSQLTimeStampOffset(ToDouble(v, u"SQLTimeStampOffset", fs, true));
  }
}

std::vector<uint8_t> Variant::AsBytes() const {
  const Variant& v = Resolved();
  switch (v.FVType) {
    case varEmpty: return {};
    // Only a byte array is accepted, and its bytes are copied into the result. Wide texts come out
    // as their UTF-8 bytes.
    case varArray | varByte: return v.Array().Bytes;
    case varString: {
      const std::string& s = A::Get<std::string>(v);
      return std::vector<uint8_t>(s.begin(), s.end());
    }
    case varOleStr:
    case varUString: {
      const std::string s = ToUtf8(Text16(v));
      return std::vector<uint8_t>(s.begin(), s.end());
    }
    default: RaiseCast(v.FVType, u"Array Byte");
  }
}

Variant Variant::AsType(TVarType type, const TFormatSettings& fs) const {
  const Variant& v = Resolved();
  if (type == varEmpty) return Variant();
  if (type == varNull) return Null();
  // A matching code returns a copy of the resolved value itself, so references are dropped even
  // when nothing is converted. Beyond that, Null is refused, and only scalar target codes pass, so
  // arrays and references raise a cast error.
  if (type == varVariant || type == v.FVType) return v;
  if (v.FVType == varNull || !IsScalarCode(type)) RaiseCast(v.FVType, VarTypeName(type).c_str());
  switch (type) {
    case varSmallint: return Variant(v.AsSmallint(fs));
    case varInteger: return Variant(v.AsInteger(fs));
    case varSingle: return Variant(v.AsSingle(fs));
    case varDouble: return Variant(v.AsDouble(fs));
    case varCurrency: return Variant(v.AsCurrency(fs));
    case varDate: return FromDate(v.AsDateTime(fs));
    case varOleStr: return FromOleStr(v.AsWideString(fs));
    case varBoolean: return Variant(v.AsBoolean(fs));
    case varShortInt: return Variant(v.AsShortInt(fs));
    case varByte: return Variant(v.AsByte(fs));
    case varWord: return Variant(v.AsWord(fs));
    case varLongWord: return Variant(v.AsLongWord(fs));
    case varInt64: return Variant(v.AsInt64(fs));
    case varUInt64: return Variant(v.AsUInt64(fs));
    case varString: return Variant(v.AsAnsiString(fs));
    case varUString: return Variant(v.AsWideString(fs));
    case varFMTBcd: return Variant(v.AsBcd(fs));
    case varSQLTimeStamp: return Variant(v.AsSQLTimeStamp(fs));
    default: return Variant(v.AsSQLTimeStampOffset(fs));
  }
}

// ---- arrays -------------------------------------------------------------------

Variant Variant::ArrayCreate(std::span<const int32_t> bounds, TVarType elementType) {
  // Bounds come in low/high pairs. For example, {1, 3, 0, 1} describes 2 dimensions of 3 and 2
  // elements, 6 in total.
  const size_t dims = bounds.size() / 2;
  if (bounds.size() % 2 != 0 || dims < 1 || dims > kMaxDims)
    throw EVariantError(u"Array bounds need a low and a high bound for each of 1 to 64 dimensions");
  if (elementType != varVariant && !IsScalarCode(elementType))
    throw EVariantError(u"An array cannot have elements of type " + VarTypeName(elementType));
  auto data = std::make_shared<VarArrayData>();
  data->ElementType = elementType;
  uint64_t total = 1;
  for (size_t d = 0; d < dims; ++d) {
    const int64_t low = bounds[2 * d], high = bounds[2 * d + 1];
    // A high bound one below the low bound is allowed and gives an empty dimension. Widening to 64
    // bits keeps low - 1 and high - low + 1 from overflowing.
    if (high < low - 1)
      throw EVariantError(u"Array dimension " + FormatSettings::IntToStr(d + 1) + u" has a high bound below " +
                          u"its low bound - 1");
    const uint64_t count = static_cast<uint64_t>(high - low + 1);
    if (count > std::numeric_limits<int32_t>::max()) throw EVariantError(u"Array dimension too large");
    data->Low.push_back(static_cast<int32_t>(low));
    data->Count.push_back(static_cast<int32_t>(count));
    // Once the product would pass INT32_MAX, the UINT64_MAX sentinel makes the check after the
    // loop fail. A zero count sets the total to 0, and it then stays 0 for the remaining
    // dimensions whatever their sizes.
    total = count == 0 ? 0 : (total > std::numeric_limits<int32_t>::max() / count ? UINT64_MAX : total * count);
  }
  if (total > std::numeric_limits<int32_t>::max()) throw EVariantError(u"Array has too many elements");
  if (elementType == varByte) {
    // Byte arrays start as zero bytes. Other arrays get ZeroOf the element type in every slot, so
    // Variant elements start out Empty.
    data->Bytes.assign(total, 0);
  } else {
    data->Items.assign(total, ZeroOf(elementType));
  }
  return Variant(static_cast<TVarType>(varArray | elementType), std::shared_ptr<VarArrayData>(std::move(data)));
}

Variant Variant::ArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType) {
  return ArrayCreate(std::span<const int32_t>(bounds.begin(), bounds.size()), elementType);
}

Variant Variant::ArrayOf(std::initializer_list<Variant> items) {
  // An empty list gives the bounds {0, -1}, which is one dimension with no elements.
  Variant v = ArrayCreate({0, static_cast<int32_t>(items.size()) - 1}, varVariant);
  v.MutableArray().Items.assign(items.begin(), items.end());
  return v;
}

Variant Variant::ByteArray(std::span<const uint8_t> bytes) {
  // The size is checked before it is narrowed to an int32_t high bound.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EVariantError(u"Array has too many elements");
  Variant v = ArrayCreate({0, static_cast<int32_t>(bytes.size()) - 1}, varByte);
  if (!bytes.empty()) std::memcpy(v.MutableArray().Bytes.data(), bytes.data(), bytes.size());
  return v;
}

Variant Variant::ByteArray(const void* data, size_t size) {
  if (size > 0 && data == nullptr) throw EVariantError(u"Byte array source is null");
  return ByteArray(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
}

const VarArrayData& Variant::Array() const {
  const Variant& v = Resolved();
  // Only a resolved value with the array bit set and no reference bit counts as an array.
  if (!(v.FVType & varArray) || (v.FVType & varByRef))
    throw EVariantError(u"A variant of type " + VarTypeName(v.FVType) + u" is not an array");
  return *std::get<std::shared_ptr<VarArrayData>>(v.FPayload);
}

VarArrayData& Variant::MutableArray() {
  Variant& v = Resolved();
  Array();  // checks the type
  auto& data = std::get<std::shared_ptr<VarArrayData>>(v.FPayload);
  // This is copy-on-write. Copying a Variant shares its VarArrayData through the shared_ptr, so
  // shared data is cloned before the first change and the other copies keep their elements.
  // References from ElementRef and spans from MutableBytes point into whichever data was current
  // at the call.
  if (data.use_count() > 1) data = std::make_shared<VarArrayData>(*data);
  return *data;
}

int Variant::ArrayDimCount() const { return IsArray() ? static_cast<int>(Array().Low.size()) : 0; }

namespace {
// Dimensions are numbered from 1.
void CheckDim(const VarArrayData& a, int dim) {
  if (dim < 1 || dim > static_cast<int>(a.Low.size()))
    throw EVariantError(u"Array dimension " + FormatSettings::IntToStr(dim) + u" outside 1.." +
                        FormatSettings::IntToStr(a.Low.size()));
}
}  // namespace

int32_t Variant::ArrayLowBound(int dim) const {
  const VarArrayData& a = Array();
  CheckDim(a, dim);
  return a.Low[dim - 1];
}

int32_t Variant::ArrayHighBound(int dim) const {
  const VarArrayData& a = Array();
  CheckDim(a, dim);
  // The sum is computed in 64 bits so a low bound near INT32_MAX with a count of 1 cannot
  // overflow. An empty dimension reports low - 1.
  return static_cast<int32_t>(int64_t{a.Low[dim - 1]} + a.Count[dim - 1] - 1);
}

TVarType Variant::ArrayElementType() const { return Array().ElementType; }

size_t Variant::ArrayElementCount() const {
  const VarArrayData& a = Array();
  return a.ElementType == varByte ? a.Bytes.size() : a.Items.size();
}

size_t Variant::Offset(std::span<const int32_t> index) const {
  const VarArrayData& a = Array();
  if (index.size() != a.Low.size())
    throw EVariantError(u"Array of " + FormatSettings::IntToStr(a.Low.size()) + u" dimensions indexed with " +
                        FormatSettings::IntToStr(index.size()) + u" indexes");
  size_t offset = 0;
  for (size_t d = 0; d < index.size(); ++d) {
    const int64_t rel = int64_t{index[d]} - a.Low[d];
    if (rel < 0 || rel >= a.Count[d])
      throw EVariantError(u"Array index " + FormatSettings::IntToStr(index[d]) + u" out of bounds " +
                          FormatSettings::IntToStr(a.Low[d]) + u".." +
                          FormatSettings::IntToStr(int64_t{a.Low[d]} + a.Count[d] - 1) + u" of dimension " +
                          FormatSettings::IntToStr(d + 1));
    // The layout is row-major, with the last index varying fastest. With counts 3 and 2 and low
    // bounds 1 and 0, index {2, 1} gives rel 1 and 1, so the offset is (0 * 3 + 1) * 2 + 1 = 3.
    offset = offset * static_cast<size_t>(a.Count[d]) + static_cast<size_t>(rel);
  }
  return offset;
}

Variant Variant::GetElement(std::span<const int32_t> index) const {
  const size_t at = Offset(index);
  const VarArrayData& a = Array();
  // Byte elements come back as varByte variants, and other elements as copies of the stored
  // Variant.
  return a.ElementType == varByte ? Variant(a.Bytes[at]) : a.Items[at];
}

Variant Variant::GetElement(std::initializer_list<int32_t> index) const {
  return GetElement(std::span<const int32_t>(index.begin(), index.size()));
}

void Variant::PutElement(std::span<const int32_t> index, const Variant& value) {
  const size_t at = Offset(index);
  const TVarType type = Array().ElementType;
  if (type == varByte) {
    // The value is converted before MutableArray is called. So a failed conversion throws while
    // the array is still unchanged and unshared.
    const uint8_t b = value.AsByte();
    MutableArray().Bytes[at] = b;
  } else {
    // Variant arrays store the value as given. Other element types convert it with AsType using
    // its default format settings.
    Variant converted = type == varVariant ? value : value.AsType(type);
    MutableArray().Items[at] = std::move(converted);
  }
}

void Variant::PutElement(std::initializer_list<int32_t> index, const Variant& value) {
  PutElement(std::span<const int32_t>(index.begin(), index.size()), value);
}

Variant& Variant::ElementRef(std::span<const int32_t> index) {
  const size_t at = Offset(index);
  // Through a reference the caller could store a value of any type, so typed arrays refuse to give
  // one, which keeps each element of their element type.
  if (Array().ElementType != varVariant)
    throw EVariantError(u"Only arrays of Variant elements give element references");
  return MutableArray().Items[at];
}

Variant& Variant::ElementRef(std::initializer_list<int32_t> index) {
  return ElementRef(std::span<const int32_t>(index.begin(), index.size()));
}

std::span<const uint8_t> Variant::Bytes() const {
  if (!IsByteArray())
    throw EVariantError(u"A variant of type " + VarTypeName(Resolved().FVType) + u" is not a byte array");
  // The span points into the current array data, so it is valid only while that data lives and is
  // not replaced by a MutableArray clone.
  return Array().Bytes;
}

std::span<uint8_t> Variant::MutableBytes() {
  Bytes();  // checks the type
  // The type check comes first, then the data is unshared, so writes through the span never reach
  // other copies.
  return MutableArray().Bytes;
}

// ---- comparison ---------------------------------------------------------------

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareDoubles(double a, double b) {
  // NaN orders above every number and equal to another NaN. With a NaN and b 1.0 the result is 1 -
  // 0 = 1.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) - std::isnan(b);
  return Order(a, b);
}

// An integer against a double, exactly.
int CompareIntDouble(Int128 n, double d) {
  // Integer operands come from 64-bit payloads, so any double at or beyond ±1e38 lies beyond them.
  // NaN ranks above every integer, as in CompareDoubles. Below that bound the truncated part fits
  // in 128 bits and is compared exactly, and then the fraction decides. For n = 3 and d = 3.5 the
  // integer parts match and frac is 0.5, giving -1. For n = -3 and d = -3.5, frac is -0.5, giving
  // 1.
  if (std::isnan(d)) return -1;
  if (d >= 1e38) return -1;
  if (d <= -1e38) return 1;
  const double t = std::trunc(d);
  const Int128 ti = static_cast<Int128>(t);
  if (n != ti) return n < ti ? -1 : 1;
  const double frac = d - t;
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

enum class NumClass { Int, Float, Decimal };

// Every code that is neither integer nor float counts as Decimal, which CompareNumbers reads
// through AsBcd.
NumClass ClassOf(TVarType t) {
  if (IsSignedCode(t) || IsUnsignedCode(t)) return NumClass::Int;
  if (IsFloatCode(t)) return NumClass::Float;
  return NumClass::Decimal;
}

Int128 IntOf(const Variant& v) {
  return IsSignedCode(v.VType()) ? Int128{A::Get<int64_t>(v)} : Int128{A::Get<uint64_t>(v)};
}

double FloatOf(const Variant& v) { return v.VType() == varSingle ? A::Get<float>(v) : A::Get<double>(v); }

int CompareNumbers(const Variant& x, const Variant& y) {
  const NumClass cx = ClassOf(x.VType()), cy = ClassOf(y.VType());
  if (cx == NumClass::Int && cy == NumClass::Int) return Order(IntOf(x), IntOf(y));
  if (cx == NumClass::Float && cy == NumClass::Float) return CompareDoubles(FloatOf(x), FloatOf(y));
  if (cx == NumClass::Int && cy == NumClass::Float) return CompareIntDouble(IntOf(x), FloatOf(y));
  // The mixed case reuses CompareIntDouble with the operands swapped and negates its result.
  if (cx == NumClass::Float && cy == NumClass::Int) return -CompareIntDouble(IntOf(y), FloatOf(x));
  // A decimal on at least one side.
  if (cx == NumClass::Float && !std::isfinite(FloatOf(x)))
    return std::isnan(FloatOf(x)) || FloatOf(x) > 0 ? 1 : -1;
  // A non-finite float cannot be turned into a decimal, so it is ranked directly. NaN and
  // +infinity rank above the decimal and -infinity below it, on either side.
  if (cy == NumClass::Float && !std::isfinite(FloatOf(y)))
    return std::isnan(FloatOf(y)) || FloatOf(y) > 0 ? -1 : 1;
  // Two Currency values compare by their raw Value. Every other pairing involving a decimal is
  // converted to TBcd and compared there.
  if (x.VType() == varCurrency && y.VType() == varCurrency)
    return Order(A::Get<Currency>(x).Value, A::Get<Currency>(y).Value);
  return Bcd::Compare(x.AsBcd(), y.AsBcd());
}

// The text `s` read as a value comparable with `other` (not a string).
Variant TextAs(const Variant& s, const Variant& other, const TFormatSettings& fs) {
  // The text takes the kind of the other operand where that kind has its own parser. Against
  // numbers it becomes Int64, UInt64 or Double, whichever parses first. For example, "42" against
  // Double 41.5 becomes Int64 42 and compares as greater via CompareIntDouble.
  switch (other.VType()) {
    case varBoolean: return Variant(s.AsBoolean(fs));
    case varSQLTimeStamp: return Variant(s.AsSQLTimeStamp(fs));
    case varSQLTimeStampOffset: return Variant(s.AsSQLTimeStampOffset(fs));
    case varDate: return Variant::FromDate(s.AsDateTime(fs));
    case varCurrency:
    case varFMTBcd: return Variant(s.AsBcd(fs));
    default: break;
  }
  const std::u16string text = TextOf(s);
  int64_t i;
  if (FormatSettings::TryStrToInt64(text, i)) return Variant(i);
  uint64_t u;
  if (FormatSettings::TryStrToUInt64(text, u)) return Variant(u);
  return Variant(FormatSettings::StrToFloat(text, fs));
}

int CompareValues(const Variant& x, const Variant& y, const TFormatSettings& fs) {
  const TVarType tx = x.VType(), ty = y.VType();
  // Arrays, object references and unresolved references cannot be compared. Testing both codes at
  // once catches either side.
  if ((tx | ty) & (varArray | varByRef))
    throw EConvertError(u"Cannot compare a variant of type " + VarTypeName(tx) + u" with one of type " +
                        VarTypeName(ty));
  // Two texts compare by UTF-16 code units, not by collation, with a varString side first decoded
  // from UTF-8.
  if (IsStrCode(tx) && IsStrCode(ty)) return Sign(TextOf(x).compare(TextOf(y)));
  if (IsStrCode(tx)) return CompareValues(TextAs(x, y, fs), y, fs);
  if (IsStrCode(ty)) return CompareValues(x, TextAs(y, x, fs), fs);
  // The order of these tests sets precedence. A text first takes the other side's kind, then
  // Boolean beats timestamps, and timestamps with offset beat those without. So Boolean against
  // Integer 5 compares true with true and gives 0.
  if (tx == varBoolean || ty == varBoolean) return Order(x.AsBoolean(fs), y.AsBoolean(fs));
  if (tx == varSQLTimeStampOffset || ty == varSQLTimeStampOffset)
    return SqlTimeStamp::Compare(x.AsSQLTimeStampOffset(fs), y.AsSQLTimeStampOffset(fs));
  if (tx == varSQLTimeStamp || ty == varSQLTimeStamp)
    return SqlTimeStamp::Compare(x.AsSQLTimeStamp(fs), y.AsSQLTimeStamp(fs));
  return CompareNumbers(x, y);
}

}  // namespace

int Variant::Compare(const Variant& a, const Variant& b, const TFormatSettings& fs) {
  const Variant& x = a.Resolved();
  const Variant& y = b.Resolved();
  // Empty and Null rank below every value, with Empty below Null, and two of the same kind are
  // equal before any conversion is tried. This relies on varEmpty and varNull being the two lowest
  // codes.
  const int rx = std::min<int>(x.FVType, 2), ry = std::min<int>(y.FVType, 2);  // Empty 0, Null 1, value 2
  if (rx < 2 || ry < 2) return Order(rx, ry);
  return CompareValues(x, y, fs);
}

bool Variant::Equal(const Variant& a, const Variant& b, const TFormatSettings& fs) {
  // This is equality after conversion: Integer 1 equals Double 1.0, since CompareIntDouble finds
  // equal integer parts and a zero fraction.
  return Compare(a, b, fs) == 0;
}

// ---- identity and printing ------------------------------------------------------

namespace {

template <class T>
bool SameBytes(const T& a, const T& b) {
  // Records compare byte for byte, so equal values stored in different bytes are not identical.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool SameFloat(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// This tests identity, not value equality. It does not resolve references and requires the same
// type code, so Integer 1 and Int64 1 differ. Two NaNs count as the same.
bool operator==(const Variant& a, const Variant& b) {
  if (a.FVType != b.FVType) return false;
  const auto& p = a.FPayload;
  const auto& q = b.FPayload;
  if (p.index() != q.index()) return false;
  if (auto x = std::get_if<float>(&p)) return SameFloat(*x, std::get<float>(q));
  if (auto x = std::get_if<double>(&p)) return SameFloat(*x, std::get<double>(q));
  if (auto x = std::get_if<TBcd>(&p)) return SameBytes(*x, std::get<TBcd>(q));
  if (auto x = std::get_if<TSQLTimeStamp>(&p)) return SameBytes(*x, std::get<TSQLTimeStamp>(q));
  if (auto x = std::get_if<TSQLTimeStampOffset>(&p)) return SameBytes(*x, std::get<TSQLTimeStampOffset>(q));
  if (auto x = std::get_if<Variant::ObjectRef>(&p)) {
    const auto& y = std::get<Variant::ObjectRef>(q);
    return x->Ptr == y.Ptr && *x->Type == *y.Type;
  }
  if (auto x = std::get_if<std::shared_ptr<VarArrayData>>(&p)) {
    const auto& y = std::get<std::shared_ptr<VarArrayData>>(q);
    // Two array variants sharing one VarArrayData are identical at once. Otherwise bounds and
    // elements are compared; the element type is already settled by the type code.
    return *x == y ||
           ((*x)->Low == y->Low && (*x)->Count == y->Count && (*x)->Bytes == y->Bytes && (*x)->Items == y->Items);
  }
  if (auto x = std::get_if<int64_t>(&p)) return *x == std::get<int64_t>(q);
  if (auto x = std::get_if<uint64_t>(&p)) return *x == std::get<uint64_t>(q);
  if (auto x = std::get_if<bool>(&p)) return *x == std::get<bool>(q);
  if (auto x = std::get_if<Currency>(&p)) return *x == std::get<Currency>(q);
  if (auto x = std::get_if<std::u16string>(&p)) return *x == std::get<std::u16string>(q);
  if (auto x = std::get_if<std::string>(&p)) return *x == std::get<std::string>(q);
  // A Variant reference matches only a reference to the same target address.
  if (auto x = std::get_if<Variant*>(&p)) return *x == std::get<Variant*>(q);
  return true;  // Empty, Null
}

std::string Variant::DebugString() const {
  std::string out = ToUtf8(VarTypeName(FVType));
  // Arrays print only their bounds, for example "Array Integer [1..3] [0..1]", not their elements.
  if (FVType <= varNull) return out;
  if (FVType & varArray) {
    const VarArrayData& a = Array();
    for (size_t d = 0; d < a.Low.size(); ++d)
      out += " [" + std::to_string(a.Low[d]) + ".." + std::to_string(int64_t{a.Low[d]} + a.Count[d] - 1) + "]";
    return out;
  }
  if (FVType == varByRef) return out;
  // An object reference prints only its type name. Other values are printed with the invariant
  // settings, and a failing conversion gives "(no text)" instead of throwing.
  try {
    return out + " " + ToAnsiStr(TFormatSettings::Invariant());
  } catch (const Exception&) {
    return out + " (no text)";
  }
}

void PrintTo(const Variant& v, std::ostream* os) { *os << v.DebugString(); }

}  // namespace dbx
