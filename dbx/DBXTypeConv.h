/* DBXTypeConv: conversions between the framework's type numbers and the
 * core's data-type codes, the column length, precision and scale the
 * framework is told, the adjustments a column value gets before it reaches
 * the framework, and parameter values in both directions.
 *
 * What callers may rely on:
 *   - `ToDataType` / `FromDataType` are pure functions of their arguments
 *     and the cursor's settings (framework version, "EnableLargeint").
 *     A number or code that has no mapping is an internal consistency
 *     failure: EAssertionFailed "Unknown data type (<n>)", a catchable
 *     error that the command and cursor objects turn into a result code.
 *   - `SetParamValue` / `GetParamValue` answer a result code and never
 *     throw for a type they do not handle (DBXErrNotSupported). They raise
 *     only what converting the value raises (EConvertError for a decimal
 *     record or date that is no valid value, out of memory), which the
 *     caller turns into DBXErrException with the message kept.
 *   - `GetParamValue` never writes past the caller's length: a value that
 *     does not fit answers DBXErrInvalidLength and writes nothing, and
 *     every text it writes is terminated.
 *   - A 64-bit integer never wraps: a decimal parameter whose value lies
 *     beyond the 64-bit range stays a decimal.
 *   - Decimal texts always use "." as the separator, whatever the
 *     machine's or thread's number format. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/CRAccessParams.h"
#include "core/Inlining.h"
#include "core/MemData.h"
#include "core/MemUtils.h"
#include "core/SqlTimeStamp.h"
#include "core/Unaligned.h"
#include "dbx/DBXTypes.h"

namespace dbx {

// ---- The framework's type and sub-type numbers ------------------------------

enum TDBXFieldType : std::int32_t {
  fldUNKNOWN = 0,
  fldZSTRING = 1,
  fldDATE = 2,
  fldBLOB = 3,
  fldBOOL = 4,
  fldINT16 = 5,
  fldINT32 = 6,
  fldFLOAT = 7,
  fldBCD = 8,
  fldBYTES = 9,
  fldTIME = 10,
  fldTIMESTAMP = 11,
  fldUINT16 = 12,
  fldUINT32 = 13,
  fldVARBYTES = 15,
  fldCURSOR = 17,
  fldINT64 = 18,
  fldADT = 20,
  fldARRAY = 21,
  fldREF = 22,
  fldTABLE = 23,
  fldDATETIME = 24,
  fldFMTBCD = 25,
  fldWIDESTRING = 26,
  fldSINGLE = 27,
  fldINT8 = 28,
  fldUINT8 = 29,
  fldVARIANT = 35,
};

enum TDBXFieldSubType : std::int32_t {
  fldstNONE = 0,
  fldstMONEY = 21,
  fldstMEMO = 22,
  fldstBINARY = 23,
  fldstFIXED = 31,
  fldstWIDEMEMO = 32,  // also: a type-1 string taken as UTF-16
};

// The framework's parameter directions.
enum TDBXParamDirection : std::int32_t {
  paramIN = 1,
  paramOUT = 2,
  paramINOUT = 3,
  paramRET = 4,
};

// What a cursor's conversions depend on.
struct TTypeConvSettings {
  std::int32_t IdeVer = 0;      // the framework version (110, 120, 250 ...)
  bool EnableLargeint = false;  // 64-bit integers reported as such, else as decimals
  // Versions 110 and 120 know no 8-bit integers and no singles.
  bool OldFramework() const noexcept { return IdeVer == 110 || IdeVer == 120; }
};

// What a parameter conversion depends on.
struct TParamConvContext {
  bool IsStoredProc = false;           // the command calls a stored procedure
  bool NullForZeroDelphiDate = false;  // the connection's "NullForZeroDelphiDate"
};

namespace DBXTypeConv {

// Framework type and sub-type -> core code (see the table in the .cpp).
std::uint16_t ToDataType(std::int32_t Type, std::int32_t SubType);

// Core code -> framework type; SubType receives the sub-type (0 unless the
// mapping names one). Length and scale are the field's (not used by the
// mapping itself).
std::int32_t FromDataType(std::uint16_t DataType, std::int32_t& SubType, std::int32_t Length, std::int32_t Scale,
                          const TTypeConvSettings& Settings);
// The same for a field: a fixed-length 8-bit text gets sub-type 31.
std::int32_t FromDataType(const TFieldDesc& Field, std::int32_t& SubType, const TTypeConvSettings& Settings);

// Column length (bytes the framework's buffer needs), precision and scale.
std::uint32_t ColLength(const TFieldDesc& Field, const TTypeConvSettings& Settings);
std::int16_t ColPrecision(const TFieldDesc& Field);
std::int16_t ColScale(const TFieldDesc& Field);

// The bytes a column value takes in its form for the framework (the core
// form after `AdjustColumnValue`); the size of a scratch buffer that takes
// every fixed-size value.
inline constexpr std::size_t kMaxScalarValueSize = 34;

// Rewrites a column value already copied in its core form into Value (a
// buffer of at least kMaxScalarValueSize bytes for scalar fields):
// 8-bit integers fill their 16-bit slot (signed ones sign-extended,
// unsigned ones zero-extended), 64-bit integers become
// decimals while "EnableLargeint" is off, singles become doubles for
// framework versions 110 and 120, decimals are normalised to Precision and
// Scale when they can be (left as they are otherwise), Booleans keep their
// lowest bit.
void AdjustColumnValue(const TFieldDesc& Field, void* Value, std::int32_t Precision, std::int32_t Scale,
                       const TTypeConvSettings& Settings);

// Decimal records: the bits of TBcd::SignSpecialPlaces and the most
// digits a record holds (the most places: Bcd::kMaxPlaces).
constexpr int kBcdMaxDigits = 64;
constexpr std::uint8_t kBcdSignBit = 0x80;
constexpr std::uint8_t kBcdSpecialBit = 0x40;
constexpr std::uint8_t kBcdScaleMask = 0x3F;

// Value is its own normal form (see NormaliseBcd) for a column of scale
// Scale, as a scaled integer fetched for its column is: at most 16 valid
// digits with nothing set behind them, no special bit, a scale the column
// does not widen, a leading zero only where the places need it (a value
// below 1 has as many digits as places, zero has one), and no sign on
// zero. False for any other record, normal or not. Inline for the row
// getters: a handful of loads, masks and compares.
// Record: the bytes of a TBcd, of any alignment.
DBX_HOT bool IsNormalBcd(const void* Record, std::int32_t Scale) noexcept {
  // The bytes of the first Precision digits (little-endian), the last
  // one's high half when the count is odd.
  static constexpr std::uint64_t kDigitMask[17] = {
      0,
      0xF0,
      0xFF,
      0xF0FF,
      0xFFFF,
      0xF0FFFF,
      0xFFFFFF,
      0xF0FFFFFF,
      0xFFFFFFFF,
      0xF0FFFFFFFF,
      0xFFFFFFFFFF,
      0xF0FFFFFFFFFF,
      0xFFFFFFFFFFFF,
      0xF0FFFFFFFFFFFF,
      0xFFFFFFFFFFFFFF,
      0xF0FFFFFFFFFFFFFF,
      0xFFFFFFFFFFFFFFFF,
  };
  static_assert(offsetof(TBcd, Fraction) == 2 && sizeof(TBcd) == 34);
  const auto* bytes = static_cast<const std::uint8_t*>(Record);
  const unsigned have = bytes[offsetof(TBcd, Precision)];
  const unsigned places = bytes[offsetof(TBcd, SignSpecialPlaces)];
  const unsigned scale = places & kBcdScaleMask;
  if (have - 1u >= 16u || scale > have || (places & kBcdSpecialBit) != 0 ||
      static_cast<std::int32_t>(scale) < Scale)
    return false;
  const auto word = Load<std::uint64_t>(bytes + 2);
  const std::uint64_t behind =
      Load<std::uint64_t>(bytes + 10) | Load<std::uint64_t>(bytes + 18) | Load<std::uint64_t>(bytes + 26);
  const std::uint64_t mask = kDigitMask[have];
  const std::uint64_t digits = word & mask;
  if (((word & ~mask) | behind) != 0) return false;
  // A nibble above 9 carries into the next when 6 is added.
  constexpr std::uint64_t kLow = 0x0F0F0F0F0F0F0F0F, kSix = 0x0606060606060606, kCarry = 0x1010101010101010;
  if ((((digits & kLow) + kSix) | (((digits >> 4) & kLow) + kSix)) & kCarry) return false;
  if ((digits & 0xF0) == 0 && have != (scale > 1 ? scale : 1u)) return false;
  return digits != 0 || (places & kBcdSignBit) == 0;
}

// NormaliseBcd for any record, normal or not.
bool NormaliseAnyBcd(TBcd& Value, std::int32_t Precision, std::int32_t Scale) noexcept;

// The decimal normalisation of AdjustColumnValue: Value becomes its canonical
// record (no leading zeros, zero never negative, nothing beyond its digits),
// widened to Scale fraction digits when the result keeps at most Precision
// digits (Precision 1..64, Scale at most Precision). False, and Value
// untouched, for an invalid record.
inline bool NormaliseBcd(TBcd& Value, std::int32_t Precision, std::int32_t Scale) noexcept {
  return IsNormalBcd(&Value, Scale) || NormaliseAnyBcd(Value, Precision, Scale);
}

// A date-time value in the record store's millisecond form (day number x
// 86,400,000 + milliseconds of the day, 0001-01-01 being day 1) as the
// framework's timestamp, exactly as the value's date variant converts.
TSQLTimeStamp MSecsToSQLTimeStamp(double MSecs);
// The same for the record store's split of a date-time (a day number and
// the milliseconds of the day), read through those milliseconds.
TSQLTimeStamp TimeStampToSQLTimeStamp(const TTimeStamp& Value);
// The record store's date-time Value as the framework's timestamp into
// Ts: the record TimeStampToSQLTimeStamp(MemUtils::DateTimeToTimeStamp(
// Value)) is, in one pass for a value of a day of the calendar; any other
// takes that way and raises what it raises (Ts untouched then).
inline void StoredDateTimeToSQLTimeStamp(double Value, TSQLTimeStamp& Ts) {
  if (!SqlTimeStamp::TrySplitDateTimeToSQLTimeStamp(Value, Ts)) [[unlikely]]
    Ts = TimeStampToSQLTimeStamp(MemUtils::DateTimeToTimeStamp(Value));
}

// A time of day in milliseconds, 0 to 86,399,999; EConvertError for any
// other value (never taken modulo a day).
std::int32_t CheckTimeOfDay(std::int64_t MSecs);

// Sets Param's value from the framework's buffer (Length bytes), by the
// parameter's core type (the rules: DBXParamValues.h). DBXErrNotSupported
// for a type it does not take.
TDBXErrorCode SetParamValue(TParamDesc& Param, std::int32_t Type, std::int32_t SubType, std::int32_t Precision,
                            std::int32_t Scale, std::int64_t Length, const void* Value,
                            const TParamConvContext& Context);

// The core type a parameter declared as DataType takes for a value of
// Length bytes: a double given a decimal record's length is a decimal.
inline std::uint16_t DeclaredDataType(std::uint16_t DataType, std::int64_t Length) noexcept {
  return DataType == dtFloat && Length == static_cast<std::int64_t>(sizeof(TBcd)) ? dtBCD : DataType;
}

// Whether SetParamValue sets an input parameter of core type DataType to
// the size of each value itself (the texts), whatever size the value's
// length gave it before.
constexpr bool ValueSetsSize(std::uint16_t DataType) noexcept {
  return DataType == dtString || DataType == dtWideString;
}

// Writes Text and its terminator into the caller's buffer of Length bytes;
// DBXErrInvalidLength, nothing written, when they do not fit.
TDBXErrorCode WriteText(std::string_view Text, std::int64_t Length, void* Value);
TDBXErrorCode WriteText(std::u16string_view Text, std::int64_t Length, void* Value);

// Writes Param's value into the caller's buffer of Length bytes (0 or
// below: the caller gave no length; fixed-size values only then) as the
// core type Wanted (0: the parameter's own type). DBXErrInvalidLength when
// the parameter's size or the value does not fit, nothing written;
// DBXErrNotSupported for a type it cannot write.
TDBXErrorCode GetParamValue(TParamDesc& Param, std::int64_t Length, void* Value, std::uint16_t Wanted);

}  // namespace DBXTypeConv
}  // namespace dbx
