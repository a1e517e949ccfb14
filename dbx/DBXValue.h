/* DBXValue: one scalar value in the framework's vocabulary, and the one
 * place that turns it into the forms the host asks for.
 *
 * A value is an integer, a float, a decimal (TBcd), a date (the framework's
 * day number), a time (milliseconds of the day) or a timestamp
 * (TSQLTimeStamp). Reader columns, output parameters and the numeric
 * setters all pass through it: a getter reads the column's or parameter's
 * value and converts it with ToHost, the getter's own conversion (the row
 * view's straight reads narrow by the same rules, Narrow); a setter makes
 * one from the host's value and writes it in the form of the parameter's
 * type.
 *
 * What callers may rely on:
 *   - Conversions between numbers never wrap: a value outside the wanted
 *     type's range raises EConvertError "The value is out of the range of
 *     the requested type". A float becomes an integer rounded to the
 *     nearest (half away from zero); a decimal as the decimal routines
 *     convert it (core/Bcd.h). A finite value beyond a single's range is
 *     out of range; infinities and NaN stay what they are.
 *   - A date, a time or a timestamp is no number: the numeric conversions
 *     are for IsNumber values only (a caller that asks otherwise gets the
 *     range error).
 *   - FromFramework and ToFramework read and write exactly the bytes of the
 *     framework type's fixed-size form (FrameworkSize), never more. */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/SqlTypes.h"
#include "dbx/DBXTypeConv.h"

namespace dbx {

struct TDBXValue {
  enum class TKind : std::uint8_t { None, Integer, Float, Decimal, Date, Time, TimeStamp };

  TKind Kind = TKind::None;
  union {
    std::int64_t I;    // Integer; Date (day number); Time (milliseconds)
    double F;          // Float
    TBcd B;            // Decimal
    TSQLTimeStamp TS;  // TimeStamp
  };

  TDBXValue() noexcept : I(0) {}
  static TDBXValue Integer(std::int64_t Value) noexcept { return Make(TKind::Integer, Value); }
  static TDBXValue Float(double Value) noexcept {
    TDBXValue v;
    v.Kind = TKind::Float;
    v.F = Value;
    return v;
  }
  static TDBXValue Decimal(const TBcd& Value) noexcept {
    TDBXValue v;
    v.Kind = TKind::Decimal;
    v.B = Value;
    return v;
  }
  static TDBXValue Date(std::int32_t Day) noexcept { return Make(TKind::Date, Day); }
  static TDBXValue Time(std::int32_t MSecs) noexcept { return Make(TKind::Time, MSecs); }
  static TDBXValue TimeStamp(const TSQLTimeStamp& Value) noexcept {
    TDBXValue v;
    v.Kind = TKind::TimeStamp;
    v.TS = Value;
    return v;
  }

  // The same, in place.
  void SetInteger(std::int64_t Value) noexcept { Kind = TKind::Integer, I = Value; }
  void SetFloat(double Value) noexcept { Kind = TKind::Float, F = Value; }
  void SetDecimal(const TBcd& Value) noexcept { Kind = TKind::Decimal, B = Value; }
  void SetDate(std::int32_t Day) noexcept { Kind = TKind::Date, I = Day; }
  void SetTime(std::int32_t MSecs) noexcept { Kind = TKind::Time, I = MSecs; }
  void SetTimeStamp(const TSQLTimeStamp& Value) noexcept { Kind = TKind::TimeStamp, TS = Value; }

  bool IsNumber() const noexcept {
    return Kind == TKind::Integer || Kind == TKind::Float || Kind == TKind::Decimal;
  }

  // ---- numbers in the host's types
  std::int64_t ToInt64() const { return Kind == TKind::Integer ? I : OtherToInt64(); }
  template <class T>
  T ToInteger() const {
    T v;
    if (!IntegerIn(ToInt64(), v)) OutOfRange();
    return v;
  }
  // 0 up to T's maximum, for an unsigned value kept in the signed T.
  template <class T>
  T ToUnsignedIn() const {
    const T v = ToInteger<T>();
    if (v < 0) OutOfRange();
    return v;
  }
  double ToDouble() const { return Kind == TKind::Float ? F : OtherToDouble(); }
  float ToSingle() const;
  TBcd ToBcd() const;

  // The rules the conversions to narrower types keep, for a number of the
  // machine: V as integer type T, false (Out untouched) beyond T's range;
  // D as a single, false for a finite value beyond a single's range.
  template <class T, class S>
  static bool IntegerIn(S V, T& Out) noexcept {
    if (!std::in_range<T>(V)) return false;
    Out = static_cast<T>(V);
    return true;
  }
  static bool SingleIn(double D, float& Out) noexcept {
    if (std::isfinite(D) && std::fabs(D) > std::numeric_limits<float>::max()) return false;
    Out = static_cast<float>(D);
    return true;
  }

  // ---- the row getters' values
  // What the getter of framework type Want writes for the value, as its
  // host type T: fldBOOL -1 for a number other than zero and 0 for zero;
  // fldINT8 ... fldINT64 the integer (ToInteger), fldSINGLE the single
  // (ToSingle), fldFLOAT the double, fldBCD the decimal; fldDATE and
  // fldTIME the day number or the milliseconds of a Date or Time value,
  // fldDATETIME the timestamp of a TimeStamp value. A number getter takes
  // IsNumber values; raises what the conversion raises.
  template <std::int32_t Want, class T>
  T ToHost() const {
    if constexpr (Want == fldDATE || Want == fldTIME) {
      return static_cast<T>(I);
    } else if constexpr (Want == fldDATETIME) {
      return TS;
    } else if constexpr (Want == fldBCD) {
      return ToBcd();
    } else {
      T host{};
      bool fits;
      if constexpr (std::is_floating_point_v<T>)
        fits = Narrow<Want>(ToDouble(), host);
      else
        fits = Narrow<Want>(ToInt64(), host);
      if (!fits) OutOfRange();
      return host;
    }
  }
  // ToHost's last step for a number getter (Want: not a date, time,
  // timestamp or decimal getter): V, an integer or a double of the
  // machine, as the host's value Host: true with Host written; false with
  // Host untouched where ToHost raises the range error, and for a float
  // asked for as an integer (ToHost rounds it to an integer first). The
  // row view's straight reads narrow by it as ToHost does.
  template <std::int32_t Want, class S, class T>
  static bool Narrow(S V, T& Host) noexcept {
    if constexpr (std::is_floating_point_v<S> && !std::is_floating_point_v<T>) {
      return false;
    } else if constexpr (Want == fldBOOL) {
      Host = V != 0 ? -1 : 0;
      return true;
    } else if constexpr (std::is_same_v<T, float>) {
      return SingleIn(static_cast<double>(V), Host);
    } else if constexpr (std::is_floating_point_v<T>) {
      Host = static_cast<T>(V);
      return true;
    } else {
      return IntegerIn(V, Host);
    }
  }

  // ---- the framework's fixed-size forms
  // Bytes of framework type Type's fixed-size form; 0 for a type that has
  // none (texts, blobs, bytes, objects ...).
  static std::size_t FrameworkSize(std::int32_t Type) noexcept;
  // The value framework type Type's form holds at Bytes (FrameworkSize
  // bytes); of kind None for a type without a fixed-size form.
  static TDBXValue FromFramework(const void* Bytes, std::int32_t Type) noexcept;
  // Writes the value (of the kind Type holds) in Type's form; answers the
  // bytes written, 0 for a type without a fixed-size form.
  std::size_t ToFramework(std::int32_t Type, void* Dest) const noexcept;

  [[noreturn]] static void OutOfRange();

 private:
  std::int64_t OtherToInt64() const;
  double OtherToDouble() const;
  static TDBXValue Make(TKind Kind, std::int64_t Value) noexcept {
    TDBXValue v;
    v.Kind = Kind;
    v.I = Value;
    return v;
  }
};

}  // namespace dbx
