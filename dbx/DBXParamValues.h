/* DBXParamValues: a parameter value from the framework's buffer, converted
 * by the core type its declaration gives the parameter, and put into a
 * sink: one set of rules for every way a value goes into a parameter.
 *
 * A sink holds the parameter and puts the values the rules give it: the
 * general way (DBXTypeConv::SetParamValue) puts each as the parameter's
 * SetValue of a variant of it; a command's write plan puts them straight
 * into the buffers of a parameter that keeps its values itself, each as
 * that variant would be kept. A sink has Param() and the puts of
 * TParamVariantSink below; the values of other types (8-bit and unsigned
 * integers, currency, Booleans, bytes, memos) always go to the parameter
 * by their variant.
 *
 * What callers may rely on: DBXErrNotSupported for a type the rules do not
 * take, nothing changed; otherwise what converting or putting the value
 * raises (EConvertError for a decimal record or date that is no valid
 * value, the parameter's own refusals, out of memory). */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Bcd.h"
#include "core/Variant.h"
#include "dbx/DBXTypeConv.h"

namespace dbx {

// The general way's sink: each value as the parameter's variant of it.
class TParamVariantSink {
 public:
  explicit TParamVariantSink(TParamDesc& Param) noexcept : FParam(Param) {}
  TParamDesc& Param() const noexcept { return FParam; }
  void Put(std::int16_t Value) { FParam.SetValue(Variant(Value)); }
  void Put(std::int32_t Value) { FParam.SetValue(Variant(Value)); }
  void Put(std::int64_t Value) { FParam.SetValue(Variant(Value)); }
  void Put(double Value) { FParam.SetValue(Variant(Value)); }
  // A valid decimal record.
  void Put(const TBcd& Value) { FParam.SetValue(Variant(Value)); }
  // A date-time, as a date variant.
  void PutDateTime(TDateTime Value) { FParam.SetValue(Variant::FromDate(Value)); }
  // A valid timestamp record, as its own variant; DateTime is its
  // date-time.
  void PutTimeStamp(const TSQLTimeStamp& Value, TDateTime) { FParam.SetValue(Variant(Value)); }
  void Put(std::string_view Value) { FParam.SetValue(Variant(std::string(Value))); }
  void Put(std::u16string_view Value) { FParam.SetValue(Variant(std::u16string(Value))); }

 private:
  TParamDesc& FParam;
};

namespace DBXTypeConv {

// ---- The rules' pieces that take no sink

// The Units UTF-16 units at Value up to the first NUL: a view of the buffer
// itself when it is aligned for them, else of Copy.
std::u16string_view WideTextAt(const void* Value, std::size_t Units, std::u16string& Copy);
// The date-time of a framework date (day number), time (milliseconds of
// the day) or timestamp (a double count of milliseconds) of type Type;
// raises for a value that is none.
TDateTime FrameworkDateTime(std::int32_t Type, const void* Value);
// Value as a 64-bit integer when it is one: of scale 0 and within the
// range (nineteen digits may lie beyond it).
bool DecimalAsInteger(const TBcd& Value, std::int64_t& Integer);

// ---- The rules, by type family

template <class Sink>
void SetTextTo(Sink& S, std::int32_t SubType, std::int64_t Length, const void* Value,
               const TParamConvContext& Context) {
  TParamDesc& param = S.Param();
  const std::int64_t n = std::max<std::int64_t>(Length - 1, 0);
  if (param.GetParamType() == pdInput) param.SetSize(static_cast<std::int32_t>(n));
  // Up to the terminator the host put there: the length counts it.
  std::string_view text(static_cast<const char*>(Value), static_cast<std::size_t>(n));
  text = text.substr(0, text.find('\0'));
  if (SubType == fldstFIXED && Context.IsStoredProc && text.empty()) {
    param.SetNull(true);
    return;
  }
  S.Put(text);
}

template <class Sink>
void SetWideTextTo(Sink& S, std::int32_t SubType, std::int64_t Length, const void* Value,
                   const TParamConvContext& Context) {
  TParamDesc& param = S.Param();
  const std::int64_t units = std::max<std::int64_t>((Length - 2) / 2, 0);
  if (param.GetParamType() == pdInput)
    param.SetSize(static_cast<std::int32_t>(std::max<std::int64_t>(Length / 2 - 1, 0)));
  std::u16string copy;
  const std::u16string_view text = WideTextAt(Value, static_cast<std::size_t>(units), copy);
  if (SubType == fldstFIXED && Context.IsStoredProc && text.empty()) {
    param.SetNull(true);
    return;
  }
  if (SubType != fldstFIXED) param.SetSize(static_cast<std::int32_t>(text.size()));
  S.Put(text);
}

// Framework type 18 carries a 64-bit integer; any other a decimal record,
// kept as a 64-bit integer, in the declared type or as a decimal by the
// precision and scale declared (the record's own when none are).
template <class Sink>
void SetDecimalTo(Sink& S, std::int32_t Type, std::int32_t Precision, std::int32_t Scale, const void* Value) {
  TParamDesc& param = S.Param();
  if (Type == fldINT64) {
    S.Put(Load<std::int64_t>(Value));
    return;
  }
  const TBcd bcd = Load<TBcd>(Value);
  if (Precision == 0 && Scale == 0) {
    Precision = bcd.Precision;
    Scale = Bcd::Scale(bcd);
  }
  if (bcd.Precision == 0) {
    param.SetNull(true);
    return;
  }
  Bcd::Validate(bcd);
  if (Precision <= 19 && Scale == 0) {
    if (std::int64_t integer = 0; DecimalAsInteger(bcd, integer)) {
      param.SetDataType(dtInt64);
      S.Put(integer);
      return;
    }
    param.SetDataType(dtBCD);
  } else if (!(Precision <= 14 && Scale < 5)) {
    param.SetDataType(dtBCD);
  }
  S.Put(bcd);
}

// A date, time or timestamp; a zero date-time on a stored procedure with
// "NullForZeroDelphiDate" makes the parameter null. False for a framework
// type that holds none.
template <class Sink>
bool SetDateTimeTo(Sink& S, std::int32_t Type, const void* Value, const TParamConvContext& Context) {
  const bool record = Type == fldDATETIME;
  if (!record && Type != fldDATE && Type != fldTIME && Type != fldTIMESTAMP) return false;
  // A record is refused as its variant refuses it (SqlTimeStamp::Validate).
  const TSQLTimeStamp ts = record ? Load<TSQLTimeStamp>(Value) : TSQLTimeStamp{};
  const TDateTime dt = record ? SqlTimeStamp::SQLTimeStampToDateTime(ts) : FrameworkDateTime(Type, Value);
  if (dt == 0 && Context.IsStoredProc && Context.NullForZeroDelphiDate)
    S.Param().SetNull(true);
  else if (record)
    S.PutTimeStamp(ts, dt);
  else
    S.PutDateTime(dt);
  return true;
}

// The core types whose framework values are plain numbers (SetScalarTo).
constexpr bool IsScalarType(std::uint16_t DataType) noexcept {
  return DataType == dtInt8 || DataType == dtInt16 || DataType == dtInt32 || DataType == dtUInt16 ||
         DataType == dtFloat || DataType == dtMoney || DataType == dtBoolean;
}

template <class Sink>
TDBXErrorCode SetScalarTo(Sink& S, std::uint16_t DataType, std::int32_t Type, const void* Value) {
  TParamDesc& param = S.Param();
  switch (DataType) {
    case dtInt8: param.SetValue(Variant(Load<std::int8_t>(Value))); break;
    case dtInt16:
      if (Type == fldUINT8)
        S.Put(static_cast<std::int16_t>(Load<std::uint8_t>(Value)));
      else
        S.Put(Load<std::int16_t>(Value));
      break;
    case dtInt32: S.Put(Load<std::int32_t>(Value)); break;
    case dtUInt16: param.SetValue(Variant(Load<std::uint16_t>(Value))); break;
    case dtFloat:
      if (param.GetSize() == 4)
        S.Put(static_cast<double>(Load<float>(Value)));
      else
        S.Put(Load<double>(Value));
      break;
    case dtMoney: param.SetValue(Variant(Currency::FromScaled(Load<std::int64_t>(Value)))); break;
    case dtBoolean: param.SetValue(Variant(Load<std::uint8_t>(Value) != 0)); break;
    default: return DBXErrNotSupported;
  }
  return DBXErrNone;
}

// The types that are no scalars.
template <class Sink>
TDBXErrorCode SetOtherTo(Sink& S, std::uint16_t DataType, std::int32_t Type, std::int32_t SubType,
                         std::int32_t Precision, std::int32_t Scale, std::int64_t Length, const void* Value,
                         const TParamConvContext& Context) {
  TParamDesc& param = S.Param();
  const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(Length, 0));
  switch (DataType) {
    case dtString: SetTextTo(S, SubType, Length, Value, Context); return DBXErrNone;
    case dtWideString: SetWideTextTo(S, SubType, Length, Value, Context); return DBXErrNone;
    case dtInt64:
    case dtCurrency:
    case dtBCD: SetDecimalTo(S, Type, Precision, Scale, Value); return DBXErrNone;
    case dtDate:
    case dtTime:
    case dtDateTime: return SetDateTimeTo(S, Type, Value, Context) ? DBXErrNone : DBXErrNotSupported;
    case dtBytes:
    case dtVarBytes:
    case dtBlob: param.SetValue(Variant::ByteArray(Value, bytes)); return DBXErrNone;
    case dtMemo: param.SetValue(Variant(std::string(static_cast<const char*>(Value), bytes))); return DBXErrNone;
    case dtWideMemo: {
      std::u16string text(bytes / 2, u'\0');
      std::memcpy(text.data(), Value, text.size() * sizeof(char16_t));
      param.SetValue(Variant(std::move(text)));
      return DBXErrNone;
    }
    default: return DBXErrNotSupported;
  }
}

// SetParamValue's rules for a parameter declared as core type DataType
// (which a value may change: an 8-bit integer is kept in 16 bits, a
// decimal may be kept as a 64-bit integer), into S.
template <class Sink>
TDBXErrorCode SetParamValueTo(Sink& S, std::uint16_t DataType, std::int32_t Type, std::int32_t SubType,
                              std::int32_t Precision, std::int32_t Scale, std::int64_t Length, const void* Value,
                              const TParamConvContext& Context) {
  if (IsScalarType(DataType)) return SetScalarTo(S, DataType, Type, Value);
  return SetOtherTo(S, DataType, Type, SubType, Precision, Scale, Length, Value, Context);
}

}  // namespace DBXTypeConv
}  // namespace dbx
