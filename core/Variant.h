/* Variant: the tagged value that field values, parameters, arrays and the
 * exports exchange.
 *
 * Type codes (`VType()`) are the platform's numbering: Empty 0 and Null 1
 * (distinct: Empty is "no value assigned", Null is the SQL null), Smallint
 * 2, Integer 3, Single 4, Double 5, Currency 6, Date 7 (a TDateTime),
 * OleStr 8 (UTF-16), Boolean 11, Variant 12 (only as an array element
 * type or under ByRef), ShortInt 16, Byte 17, Word 18, LongWord 19,
 * Int64 20, UInt64 21, String 0x0100 (8-bit, UTF-8 by convention),
 * UString 0x0102 (UTF-16), and this system's fixed codes for the custom
 * types: FMTBcd 0x0110 (a `TBcd`), SQLTimeStamp 0x0111 and
 * SQLTimeStampOffset 0x0112. Flags: Array 0x2000 (with the element type in
 * the low bits: 0x2011 is a byte array) and ByRef 0x4000.
 *
 * Value semantics: a Variant copies and moves like any value. Array data
 * is shared between copies and copied on the first write through any of
 * them (copy-on-write), so a copy never sees a later change of the other.
 * Arrays, like every Variant, are for one thread at a time.
 *
 * References, which the Variant never owns:
 *  - `Object(p)` (type 0x4000) holds a pointer to an object together with
 *    the static type it was stored as; `AsObject<T>()` gives it back only
 *    as that same T. Copying copies the pointer; whoever stores the
 *    pointer keeps the object alive (reference-counted objects take their
 *    own reference).
 *  - `RefVariant(&v)` (type 0x400C) points to another Variant, which must
 *    outlive every copy of the reference. Queries, conversions, array
 *    access and comparison act on the Variant pointed to.
 *
 * Arrays: 1 to 64 dimensions, each with any lower bound and a high bound
 * of at least lower bound - 1 (an empty dimension). Dimensions are
 * numbered from 1, as the platform does. Elements are stored in row-major
 * order (the last index varies fastest); a new array's elements are the
 * element type's zero (Empty for Variant elements). Writing an element
 * converts the value to the element type.
 *
 * Conversions (`As...`, `AsType`) follow the platform's rules:
 *  - Empty converts to 0, False, "" and the blank timestamp; Null converts
 *    to nothing (`EConvertError`) except through `ToStr`, which gives "".
 *  - Boolean True is -1 as a number; a number is True when not 0.
 *  - Floats, currency and decimals convert to integers rounded half away
 *    from zero; a value outside the target type's range raises
 *    `EConvertError`, never wraps. A double too large for a single fails.
 *  - Number <-> text uses the format settings (FormatSettings.h, Bcd.h);
 *    a text converts to an integer when it is an integer or a float text.
 *    Date <-> text and timestamp <-> text use SqlTimeStamp.h.
 *  - Timestamp records convert to dates and back without their offset
 *    (wall-clock time); a plain timestamp or date gets the offset +00:00.
 *  - Byte arrays convert only to bytes; strings convert to bytes as their
 *    8-bit (UTF-8) text. Other arrays and object references convert to
 *    nothing.
 * Every failed conversion raises `EConvertError` naming both types, or
 * the text that did not parse; misuse of arrays (not an array, bad index
 * or dimension, wrong element type) raises `EVariantError`. */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "core/Bcd.h"
#include "core/Exceptions.h"
#include "core/FormatSettings.h"
#include "core/SqlTimeStamp.h"
#include "core/SqlTypes.h"

namespace dbx {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;
constexpr TVarType varFMTBcd = 0x0110;
constexpr TVarType varSQLTimeStamp = 0x0111;
constexpr TVarType varSQLTimeStampOffset = 0x0112;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

// Misuse of a Variant that is not a conversion: array operations on a
// non-array, an index or dimension out of range, a bad element type.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// The readable name of a type code ("Integer", "Array Byte", ...).
std::u16string VarTypeName(TVarType type);

struct VarArrayData;

class Variant {
 public:
  // Empty.
  Variant() noexcept = default;
  Variant(const Variant&) = default;
  Variant(Variant&&) noexcept = default;
  Variant& operator=(const Variant&) = default;
  Variant& operator=(Variant&&) noexcept = default;
  ~Variant() = default;

  // Scalars: the C++ type picks the type code.
  Variant(bool value);
  Variant(int8_t value);    // ShortInt
  Variant(uint8_t value);   // Byte
  Variant(int16_t value);   // Smallint
  Variant(uint16_t value);  // Word
  Variant(int32_t value);   // Integer
  Variant(uint32_t value);  // LongWord
  Variant(long value);      // Int64
  Variant(long long value);
  Variant(unsigned long value);  // UInt64
  Variant(unsigned long long value);
  Variant(float value);   // Single
  Variant(double value);  // Double
  Variant(Currency value);
  Variant(const char16_t* value);  // UString
  Variant(std::u16string value);
  Variant(std::u16string_view value);
  Variant(const char* value);  // String (8-bit)
  Variant(std::string value);
  Variant(std::string_view value);
  // The records are validated: an invalid one raises EConvertError.
  Variant(const TBcd& value);
  Variant(const TSQLTimeStamp& value);
  Variant(const TSQLTimeStampOffset& value);
  // No pointer may turn into a Boolean by accident.
  template <class T>
  Variant(T*) = delete;
  Variant(std::nullptr_t) = delete;

  static Variant Null();
  static Variant FromDate(TDateTime value);
  static Variant FromOleStr(std::u16string value);  // type 8

  // Object reference (0x4000); see the unit comment. `obj` may be null.
  template <class T>
  static Variant Object(T* obj) {
    return Variant(ObjectRef{const_cast<void*>(static_cast<const void*>(obj)), &typeid(T)});
  }
  // The object stored as exactly T* (null for a null reference); a Variant
  // that holds no object, or one stored as another type, raises
  // EConvertError.
  template <class T>
  T* AsObject() const {
    const ObjectRef& ref = ObjectReference();
    if (*ref.Type != typeid(T)) RaiseObjectType(typeid(T));
    return static_cast<T*>(ref.Ptr);
  }
  bool IsObject() const;

  // Reference to another Variant (0x400C); `target` must not be null.
  static Variant RefVariant(Variant* target);
  // The Variant referred to, following nested references; this Variant
  // itself when it is no reference.
  const Variant& Resolved() const;
  Variant& Resolved();

  // Type queries (on the resolved Variant, except VType).
  TVarType VType() const noexcept { return FVType; }
  bool IsEmpty() const;
  bool IsNull() const;
  bool IsEmptyOrNull() const;
  bool IsArray() const;
  bool IsByteArray() const;  // 0x2011
  bool IsStr() const;        // 8, 0x0100, 0x0102
  bool IsNumeric() const;    // 2-6 and 16-21
  bool IsOrdinal() const;    // 2, 3, 16-21
  bool IsFloat() const;      // 4, 5

  // Conversions (see the unit comment).
  bool AsBoolean(const TFormatSettings& fs = FormatSettings::Current()) const;
  int8_t AsShortInt(const TFormatSettings& fs = FormatSettings::Current()) const;
  uint8_t AsByte(const TFormatSettings& fs = FormatSettings::Current()) const;
  int16_t AsSmallint(const TFormatSettings& fs = FormatSettings::Current()) const;
  uint16_t AsWord(const TFormatSettings& fs = FormatSettings::Current()) const;
  int32_t AsInteger(const TFormatSettings& fs = FormatSettings::Current()) const;
  uint32_t AsLongWord(const TFormatSettings& fs = FormatSettings::Current()) const;
  int64_t AsInt64(const TFormatSettings& fs = FormatSettings::Current()) const;
  uint64_t AsUInt64(const TFormatSettings& fs = FormatSettings::Current()) const;
  float AsSingle(const TFormatSettings& fs = FormatSettings::Current()) const;
  double AsDouble(const TFormatSettings& fs = FormatSettings::Current()) const;
  Currency AsCurrency(const TFormatSettings& fs = FormatSettings::Current()) const;
  TDateTime AsDateTime(const TFormatSettings& fs = FormatSettings::Current()) const;
  std::u16string AsWideString(const TFormatSettings& fs = FormatSettings::Current()) const;
  std::string AsAnsiString(const TFormatSettings& fs = FormatSettings::Current()) const;
  TBcd AsBcd(const TFormatSettings& fs = FormatSettings::Current()) const;
  TSQLTimeStamp AsSQLTimeStamp(const TFormatSettings& fs = FormatSettings::Current()) const;
  TSQLTimeStampOffset AsSQLTimeStampOffset(const TFormatSettings& fs = FormatSettings::Current()) const;
  std::vector<uint8_t> AsBytes() const;
  // The text of the value, "" for Null and Empty (the platform's VarToStr).
  std::u16string ToStr(const TFormatSettings& fs = FormatSettings::Current()) const;
  std::string ToAnsiStr(const TFormatSettings& fs = FormatSettings::Current()) const;
  // The value converted to `type` (a scalar code, varEmpty, varNull or
  // varVariant, which copies). An array converts only to its own type.
  Variant AsType(TVarType type, const TFormatSettings& fs = FormatSettings::Current()) const;

  // Arrays. `bounds` holds a low and a high bound per dimension; the
  // element type is a scalar code or varVariant.
  static Variant ArrayCreate(std::span<const int32_t> bounds, TVarType elementType);
  static Variant ArrayCreate(std::initializer_list<int32_t> bounds, TVarType elementType);
  // A one-dimensional array of Variant elements from 0.
  static Variant ArrayOf(std::initializer_list<Variant> items);
  // A one-dimensional byte array from 0 holding a copy of `bytes`.
  static Variant ByteArray(std::span<const uint8_t> bytes);
  static Variant ByteArray(const void* data, size_t size);
  // 0 for a non-array; the queries below raise EVariantError for one.
  int ArrayDimCount() const;
  int32_t ArrayLowBound(int dim) const;
  int32_t ArrayHighBound(int dim) const;
  TVarType ArrayElementType() const;
  size_t ArrayElementCount() const;
  Variant GetElement(std::span<const int32_t> index) const;
  Variant GetElement(std::initializer_list<int32_t> index) const;
  // Converts `value` to the element type first; on failure nothing changes.
  void PutElement(std::span<const int32_t> index, const Variant& value);
  void PutElement(std::initializer_list<int32_t> index, const Variant& value);
  // The element itself, for arrays of Variant elements; valid until the
  // array is next copied, assigned or changed in shape.
  Variant& ElementRef(std::span<const int32_t> index);
  Variant& ElementRef(std::initializer_list<int32_t> index);
  // The bytes of a byte array (any number of dimensions, row-major).
  std::span<const uint8_t> Bytes() const;
  std::span<uint8_t> MutableBytes();

  // Comparison with conversion, -1, 0 or 1. Order: Empty < Null < every
  // value; Empty equals Empty and Null equals Null. Two strings compare by
  // UTF-16 code unit. A string against another type is first converted to
  // that type (number, decimal, date, timestamp or Boolean text). Numbers
  // compare exactly by value across types (an Int64 against a Double,
  // 1.50 against 1.5); currency and decimals against floats use the
  // float's shortest text; NaN equals NaN and is above every number.
  // Booleans: False < True; a number against a Boolean compares as a
  // Boolean. Timestamps compare as instants: dates and plain timestamps
  // at +00:00. Arrays and references compare with nothing:
  // EConvertError, as for a text that does not convert.
  static int Compare(const Variant& a, const Variant& b, const TFormatSettings& fs = FormatSettings::Current());
  static bool Equal(const Variant& a, const Variant& b, const TFormatSettings& fs = FormatSettings::Current());

  // Identity: same type code and same stored value, no conversion
  // (Integer 1 is not Int64 1; arrays element by element). For tests and
  // caches; use Compare for the platform's comparison.
  friend bool operator==(const Variant& a, const Variant& b);

  // A short readable form for logs and test failures: "Integer 5".
  std::string DebugString() const;

 private:
  struct ObjectRef {
    void* Ptr;
    const std::type_info* Type;
  };
  using Payload =
      std::variant<std::monostate, int64_t, uint64_t, float, double, Currency, bool, std::u16string, std::string,
                   TBcd, TSQLTimeStamp, TSQLTimeStampOffset, std::shared_ptr<VarArrayData>, ObjectRef, Variant*>;

  Variant(TVarType type, Payload payload) : FVType(type), FPayload(std::move(payload)) {}
  explicit Variant(ObjectRef ref) : FVType(varByRef), FPayload(ref) {}
  const ObjectRef& ObjectReference() const;
  [[noreturn]] void RaiseObjectType(const std::type_info& wanted) const;
  const VarArrayData& Array() const;
  VarArrayData& MutableArray();
  size_t Offset(std::span<const int32_t> index) const;

  friend struct VariantAccess;

  TVarType FVType = varEmpty;
  Payload FPayload;
};

// gtest's printer.
void PrintTo(const Variant& v, std::ostream* os);

}  // namespace dbx
