/* DBXTypeConv: the framework's type numbers and values against the core's
 * data-type codes and values. See DBXTypeConv.h. */
#include "core/Unaligned.h"
#include "dbx/DBXTypeConv.h"
#include "dbx/DBXParamValues.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/Exceptions.h"
#include "core/FormatSettings.h"
#include "core/MemDataStore.h"
#include "core/MemUtils.h"
#include "core/SqlTimeStamp.h"
#include "core/Variant.h"

namespace dbx {

namespace {

using MemUtils::kZeroDateDay;
constexpr std::int64_t kMSecsPerDay = SqlTimeStamp::kMSecsPerDay;

// Raises through AssertionFailed with the number that no case matched; because it is declared
// noreturn, the switches that end in DBX_UNKNOWN_TYPE need no return after their default.
[[noreturn]] void UnknownDataType(std::int64_t Number, const char* Module, int Line) {
  AssertionFailed(u"Unknown data type (" + FormatSettings::IntToStr(Number) + u")", Module, Line);
}
// Passes the file and line of the switch that missed, so the message points at that switch rather
// than at UnknownDataType.
#define DBX_UNKNOWN_TYPE(n) UnknownDataType((n), __FILE__, __LINE__)

// Texts of decimals never depend on the thread's number format.
const TFormatSettings& Fixed() {
  // Built once, on the first call, and shared by every later caller.
  static const TFormatSettings settings = TFormatSettings::Invariant();
  return settings;
}

// A date-time split into the day number (0001-01-01 is 1) and the
// milliseconds of the day.
void SplitDateTime(TDateTime Value, std::int32_t& Day, std::int32_t& MSecs) {
  // Rejects non-finite values and values more than 1e7 days from the zero date before any
  // millisecond count is taken, so the day count stays well inside a 32-bit integer.
  if (!std::isfinite(Value) || std::fabs(Value) > 1e7) throw EConvertError(u"Invalid date-time value");
  const std::int64_t ms = SqlTimeStamp::WholeMSecs(Value);
  // Both operators truncate toward zero: for ms = -108,000,000 (a day and a quarter before), days
  // is -1 and rest is -21,600,000, which is turned into 21,600,000 (06:00) below.
  std::int64_t days = ms / kMSecsPerDay;
  std::int64_t rest = ms % kMSecsPerDay;
  // Before the zero date the fraction still counts forward from midnight.
  if (rest < 0) rest = -rest;
  Day = static_cast<std::int32_t>(kZeroDateDay + days);
  MSecs = static_cast<std::int32_t>(rest);
}

// Puts the day number and milliseconds into a TTimeStamp and leaves the conversion to
// MemUtils::TimeStampToDateTime.
TDateTime DayMSecsToDateTime(std::int32_t Day, std::int32_t MSecs) {
  TTimeStamp ts;
  ts.Date = Day;
  ts.Time = MSecs;
  return MemUtils::TimeStampToDateTime(ts);
}

// ---- GetParamValue by type family -------------------------------------------------

template <class Ch>
TDBXErrorCode WriteTextOf(std::basic_string_view<Ch> Text, std::int64_t Length, void* Value) {
  // need counts the terminator: "abc" as char16_t needs (3 + 1) * 2 = 8 bytes, so a Length of 7
  // gives DBXErrInvalidLength and nothing is written; a Length of zero or less is always refused.
  const std::int64_t need = static_cast<std::int64_t>((Text.size() + 1) * sizeof(Ch));
  if (Length <= 0 || need > Length) return DBXErrInvalidLength;
  std::memcpy(Value, Text.data(), Text.size() * sizeof(Ch));
  // The terminator goes right after the copied units, inside the room checked above.
  Store<Ch>(static_cast<Ch*>(Value) + Text.size(), Ch{});
  return DBXErrNone;
}

TDBXErrorCode WriteBoolean(bool B, std::int64_t Length, void* Value) {
  // Length picks the width: one byte holds 1 for true, while two and four bytes hold -1 (every bit
  // set); false is 0 at each width.
  switch (Length) {
    case 1: Store<std::uint8_t>(Value, B ? 1 : 0); return DBXErrNone;
    case 2: Store<std::int16_t>(Value, B ? -1 : 0); return DBXErrNone;
    case 4: Store<std::int32_t>(Value, B ? -1 : 0); return DBXErrNone;
    default:
      // No Boolean of that width: the caller asked for what cannot be.
      return DBXErrNotSupported;
  }
}

TDBXErrorCode WriteBytes(const Variant& V, std::int64_t Length, void* Value) {
  // A value of another kind gives its whole 8-bit text, or a conversion
  // error; never a part of it.
  const std::vector<std::uint8_t> bytes = V.AsBytes();
  // Checked after the conversion, so a value too long for the buffer writes nothing; an empty
  // value is still refused when Length is zero or less.
  if (Length <= 0 || static_cast<std::int64_t>(bytes.size()) > Length) return DBXErrInvalidLength;
  // Skips memcpy for an empty vector, whose data() may be null.
  if (!bytes.empty()) std::memcpy(Value, bytes.data(), bytes.size());
  return DBXErrNone;
}

// The bytes GetParamValue writes for a value of fixed size as core type
// Wanted; 0 for texts, bytes and Booleans, which check their own room.
std::int64_t FixedWidth(const TParamDesc& Param, std::uint16_t Wanted) {
  // GetParamValue checks this width against Length before it reads the value; the float cases
  // follow the parameter's size, as the write does, so dtSingle on an 8-byte parameter counts 8.
  switch (Wanted) {
    case dtInt8:
    case dtUInt8: return 1;
    case dtInt16:
    case dtUInt16: return 2;
    case dtInt32:
    case dtDate:
    case dtTime: return 4;
    case dtSingle:
    case dtFloat: return Param.GetSize() == 4 ? 4 : 8;
    case dtInt64:
    case dtMoney: return 8;
    case dtCurrency:
    case dtBCD: return sizeof(TBcd);
    case dtDateTime:
    case dtSQLTimeStamp: return sizeof(TSQLTimeStamp);
    default: return 0;
  }
}

// The value as a decimal, made from its text with the fixed separator.
TBcd ValueAsBcd(const Variant& V) {
  // A decimal variant is taken as it is; a currency or any other value goes through its text in
  // the invariant format, so the decimal separator never depends on the thread's settings.
  if (V.VType() == varFMTBcd) return V.AsBcd();
  if (V.VType() == varCurrency) return Bcd::StrToBcd(Bcd::CurrToStr(V.AsCurrency(), Fixed()), Fixed());
  return Bcd::StrToBcd(V.ToStr(Fixed()), Fixed());
}

}  // namespace

namespace DBXTypeConv {

// ---- Type numbers ---------------------------------------------------------------------

std::uint16_t ToDataType(std::int32_t Type, std::int32_t SubType) {
  // Unsigned 16- and 32-bit framework types map to the signed core types of the same width, while
  // UINT8 maps to dtInt16, so 200 still fits; an unknown number raises rather than returning.
  switch (Type) {
    case fldZSTRING: return SubType == fldstWIDEMEMO ? dtWideString : dtString;
    case fldDATE: return dtDate;
    case fldBLOB:
      if (SubType == fldstMEMO) return dtMemo;
      return SubType == fldstWIDEMEMO ? dtWideMemo : dtBlob;
    case fldBOOL: return dtBoolean;
    case fldINT16:
    case fldUINT16: return dtInt16;
    case fldINT32:
    case fldUINT32: return dtInt32;
    case fldFLOAT: return SubType == fldstMONEY ? dtMoney : dtFloat;
    case fldBCD:
    case fldFMTBCD: return dtBCD;
    case fldBYTES: return dtBytes;
    case fldTIME: return dtTime;
    case fldTIMESTAMP:
    case fldDATETIME: return dtDateTime;
    case fldVARBYTES: return dtVarBytes;
    case fldCURSOR: return dtCursor;
    case fldINT64: return dtInt64;
    case fldADT: return dtObject;
    case fldARRAY: return dtArray;
    case fldREF: return dtReference;
    case fldTABLE: return dtTable;
    case fldWIDESTRING: return dtWideString;
    case fldSINGLE: return dtFloat;
    case fldINT8: return dtInt8;
    case fldUINT8: return dtInt16;
    case fldVARIANT: return dtVariant;
    default: DBX_UNKNOWN_TYPE(Type);
  }
}

std::int32_t FromDataType(std::uint16_t DataType, std::int32_t& SubType, std::int32_t, std::int32_t,
                          const TTypeConvSettings& Settings) {
  // Reset first, so every case that does not set it reports fldstNONE; the two unnamed parameters
  // (length and scale) are not used.
  SubType = fldstNONE;
  const bool old = Settings.OldFramework();
  switch (DataType) {
    case dtString:
    case dtExtString: return fldZSTRING;
    case dtFixedChar: SubType = fldstFIXED; return fldZSTRING;
    case dtWideString:
    case dtExtWideString: SubType = fldstWIDEMEMO; return fldWIDESTRING;
    case dtFixedWideChar: SubType = fldstFIXED; return fldWIDESTRING;
    // With the old framework, 8-bit integers and singles are reported as INT16 and FLOAT;
    // AdjustColumnValue widens their column values to match.
    case dtInt8: return old ? fldINT16 : fldINT8;
    case dtInt16: return fldINT16;
    case dtInt32: return fldINT32;
    // Without EnableLargeint a 64-bit integer is described as a decimal, and AdjustColumnValue
    // rewrites its value as a decimal record to match.
    case dtInt64: return Settings.EnableLargeint ? fldINT64 : fldFMTBCD;
    case dtUInt8: return old ? fldINT16 : fldUINT8;
    case dtUInt16: return fldINT16;
    case dtUInt32: return fldUINT32;
    case dtSingle: return old ? fldFLOAT : fldSINGLE;
    case dtFloat: return fldFLOAT;
    case dtMoney: SubType = fldstMONEY; return fldFLOAT;
    case dtCurrency: return fldFMTBCD;
    case dtBCD: return fldBCD;
    case dtDate: return fldDATE;
    case dtTime: return fldTIME;
    case dtDateTime: return fldDATETIME;
    case dtBoolean: return fldBOOL;
    case dtBytes: return fldBYTES;
    case dtVarBytes:
    case dtExtVarBytes: return fldVARBYTES;
    case dtBlob: SubType = fldstBINARY; return fldBLOB;
    case dtMemo: SubType = fldstMEMO; return fldBLOB;
    case dtWideMemo: SubType = fldstWIDEMEMO; return fldBLOB;
    case dtVariant: return fldVARIANT;
    case dtObject: return fldADT;
    case dtReference: return fldREF;
    case dtArray: return fldARRAY;
    case dtTable: return fldTABLE;
    case dtCursor: return fldCURSOR;
    default: DBX_UNKNOWN_TYPE(DataType);
  }
}

std::int32_t FromDataType(const TFieldDesc& Field, std::int32_t& SubType, const TTypeConvSettings& Settings) {
  const std::int32_t type = FromDataType(Field.DataType(), SubType, Field.Length(), Field.Scale(), Settings);
  // Only 8-bit text fields carry the fixed flag here; wide texts keep the subtype the type-code
  // overload chose.
  if ((Field.DataType() == dtString || Field.DataType() == dtExtString) && Field.Fixed()) SubType = fldstFIXED;
  return type;
}

// ---- Length, precision, scale -------------------------------------------------------

std::uint32_t ColLength(const TFieldDesc& Field, const TTypeConvSettings& Settings) {
  const std::uint32_t length = Field.Length();
  switch (Field.DataType()) {
    // Texts: every character the field holds and the terminator, the
    // longest CHAR (32767) included.
    case dtString:
    case dtExtString:
    case dtWideString:
    // Single-byte and wide texts both get length + 1, counted in characters rather than bytes.
    case dtExtWideString: return length + 1;
    case dtInt8:
    // Two bytes, because AdjustColumnValue fills a 16-bit slot for these types.
    case dtUInt8: return 2;
    // Eight under the old framework, where AdjustColumnValue stores a single as a double.
    case dtSingle: return Settings.OldFramework() ? 8 : 4;
    case dtDate:
    case dtTime: return 4;
    case dtDateTime: return 16;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: return length;
    case dtObject: return 0;
    default:
      // A field with a parent reports its Length; a top-level field reports its Size, with a
      // negative size taken as 0.
      return Field.ParentField() != nullptr ? length : static_cast<std::uint32_t>(std::max(Field.Size(), 0));
  }
}

std::int16_t ColPrecision(const TFieldDesc& Field) {
  const std::int32_t length = Field.Length();
  // Every result goes through this cap, because the framework's precision is a 16-bit value.
  const auto capped = [](std::int32_t v, std::int32_t max) { return static_cast<std::int16_t>(std::min(v, max)); };
  switch (Field.DataType()) {
    // A length of 0 means none was declared: 19 digits for a 64-bit integer, 38 for a float.
    case dtInt64: return static_cast<std::int16_t>(length == 0 ? 19 : capped(length, 32767));
    case dtFloat: return static_cast<std::int16_t>(length == 0 ? 38 : capped(length, 32767));
    case dtBCD: return capped(length, 32);
    // An object reports its attribute count and an array its item count (at most
    // MemData::MaxArrayItem); without an object type both report 0.
    case dtObject: return Field.ObjectType() != nullptr ? capped(Field.ObjectType()->AttributeCount(), 32767) : 0;
    case dtArray:
      return Field.ObjectType() != nullptr
                 ? capped(std::min(Field.ObjectType()->Size(), MemData::MaxArrayItem), 32767)
                 : 0;
    default: return capped(length, 32767);
  }
}

std::int16_t ColScale(const TFieldDesc& Field) {
  const std::int32_t scale = Field.Scale();
  switch (Field.DataType()) {
    case dtString:
    case dtExtString:
    // A scale above 64 on a text or float field is reported as 0 rather than passed on.
    case dtFloat: return static_cast<std::int16_t>(scale > 64 ? 0 : scale);
    case dtMoney: return 4;
    case dtObject:
    // Objects and arrays repeat their precision as their scale.
    case dtArray: return ColPrecision(Field);
    default: return static_cast<std::int16_t>(std::min(scale, 32767));
  }
}

// ---- Column values ------------------------------------------------------------------------

namespace {

int BcdDigit(const TBcd& bcd, int k) {
  // Digit k is the high nibble of byte k / 2 when k is even and the low nibble when k is odd: a
  // first byte of 0x12 holds digits 1 and 2.
  const std::uint8_t byte = bcd.Fraction[k / 2];
  return k % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// The Have digits of Value: false when one is no decimal digit. First :=
// the first significant one (Have for none); Clean := nothing is set behind
// them (told only for records of at most 16 digits, read eight bytes at a
// time; a longer one answers false).
bool ScanDigits(const TBcd& Value, int Have, int& First, bool& Clean) noexcept {
  // First stays Have and Clean stays false unless the scan below sets them, so an all-zero record
  // reports Have and a long record never reports Clean.
  First = Have;
  Clean = false;
  if (Have <= 16) {
    std::uint64_t word = 0, tail[3];
    // Reads the record's first 32 fraction bytes: the first eight hold up to 16 digits and the
    // other 24 are only tested for zero.
    std::memcpy(&word, Value.Fraction, sizeof word);
    std::memcpy(tail, Value.Fraction + sizeof word, sizeof tail);
    // The bytes of the digits (little-endian), the last one's high half
    // when Have is odd.
    const int whole = Have / 2;
    // For Have = 5, whole is 2 and the mask becomes 0xFFFF | 0xF00000, which covers bytes 0 and 1
    // and the high half of byte 2.
    std::uint64_t mask = whole >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * whole)) - 1;
    if (Have % 2 != 0) mask |= std::uint64_t{0xF0} << (8 * whole);
    const std::uint64_t digits = word & mask;
    constexpr std::uint64_t kLow = 0x0F0F0F0F0F0F0F0F, kSix = 0x0606060606060606, kCarry = 0x1010101010101010;
    // A nibble above 9 carries into the next when 6 is added.
    if ((((digits & kLow) + kSix) | (((digits >> 4) & kLow) + kSix)) & kCarry) return false;
    Clean = (word & ~mask) == 0 && (tail[0] | tail[1] | tail[2]) == 0;
    if (digits != 0) {
      const int byte = std::countr_zero(digits) / 8;
      // countr_zero finds the earliest nonzero byte in memory; a zero high nibble there means the
      // odd digit is first: for digits = 0x0500, byte is 1 and First is 3.
      First = 2 * byte + ((digits >> (8 * byte)) & 0xF0 ? 0 : 1);
    }
    return true;
  }
  // Records of more than 16 digits are scanned byte by byte; when Have is odd, the low nibble of
  // the last byte is not a digit and is ignored.
  for (int i = 0, k = 0; k < Have; ++i, k += 2) {
    const std::uint8_t byte = Value.Fraction[i];
    const int high = byte >> 4, low = k + 1 < Have ? byte & 0x0F : 0;
    if (high > 9 || low > 9) return false;
    if (First == Have && (high | low) != 0) First = high != 0 ? k : k + 1;
  }
  return true;
}

}  // namespace

// Every false return comes before any write, so an invalid record is left exactly as it was;
// Precision and Scale are the column's.
bool NormaliseAnyBcd(TBcd& Value, std::int32_t Precision, std::int32_t Scale) noexcept {
  const int have = Value.Precision;
  const int scale = Bcd::Scale(Value);
  if (have < 1 || have > kBcdMaxDigits || scale > have) return false;
  int first = have;  // the first significant digit
  bool clean = false;
  if (!ScanDigits(Value, have, first, clean)) return false;
  const int significant = have - first;
  // A value whose digits are all zero loses its sign bit, so -0 becomes 0.
  const bool negative = significant > 0 && (Value.SignSpecialPlaces & kBcdSignBit) != 0;
  const int intDigits = std::max(0, significant - scale);
  // Widened to the column's scale when the digits still fit its precision
  // (never beyond the record's 63 fraction digits and 64 digits in all).
  int target = scale;
  // 12.5 (three digits, scale 1) in a column of precision 10 and scale 3 gives intDigits 2 and
  // widened 3, and 2 + 3 ≤ 10, so target becomes 3 and the value becomes 12.500 with precision 5.
  if (scale < Scale && Precision > 0 && Precision <= kBcdMaxDigits && Scale <= Precision) {
    const int widened = std::min({static_cast<int>(Scale), Bcd::kMaxPlaces, kBcdMaxDigits - intDigits});
    if (std::max(1, intDigits + widened) <= Precision) target = widened;
  }
  const int precision = std::max(1, intDigits + target);
  const auto places = static_cast<std::uint8_t>((negative ? kBcdSignBit : 0) | target);
  // The significant digits end where the old scale ends; zeros fill the
  // widened places behind them and the places in front of them.
  const int lead = precision - (target - scale) - significant;
  if (lead == 0 && first == 0) {
    // The digits stay where they are (the common case): only what lies
    // behind them is cleared.
    if (!clean) {
      const int bytes = (significant + 1) / 2;
      // An odd count leaves the last digit in the high nibble, so the low nibble of that byte is
      // cleared along with the bytes after it.
      if (significant % 2 != 0) Value.Fraction[bytes - 1] &= 0xF0;
      std::memset(Value.Fraction + bytes, 0, sizeof Value.Fraction - static_cast<std::size_t>(bytes));
    }
    Value.Precision = static_cast<std::uint8_t>(precision);
    Value.SignSpecialPlaces = places;
    return true;
  }
  // Zero-initialised, so the lead digits, the widened places and everything after the digits are
  // zeros without any further writes.
  TBcd out{};
  out.Precision = static_cast<std::uint8_t>(precision);
  out.SignSpecialPlaces = places;
  for (int k = 0; k < significant; ++k) {
    const int at = lead + k;
    const auto nibble = static_cast<std::uint8_t>(BcdDigit(Value, first + k));
    out.Fraction[at / 2] |= at % 2 == 0 ? static_cast<std::uint8_t>(nibble << 4) : nibble;
  }
  Value = out;
  return true;
}

void AdjustColumnValue(const TFieldDesc& Field, void* Value, std::int32_t Precision, std::int32_t Scale,
                       const TTypeConvSettings& Settings) {
  auto* bytes = static_cast<std::uint8_t*>(Value);
  switch (Field.DataType()) {
    case dtInt8:
      // The whole 16-bit slot holds the value: -7 reads as -7 also where
      // the framework takes it as a 16-bit integer.
      Store<std::int16_t>(Value, static_cast<std::int8_t>(bytes[0]));
      break;
    // Clears the slot's second byte, so a 16-bit read gives 0 to 255.
    case dtUInt8: bytes[1] = 0; break;
    case dtInt64:
      // The decimal record overwrites the 8-byte integer, so the buffer must have room for a whole
      // TBcd.
      if (!Settings.EnableLargeint) Store(Value, Bcd::IntegerToBcd(Load<std::int64_t>(Value)));
      break;
    case dtSingle:
      if (Settings.OldFramework()) Store(Value, static_cast<double>(Load<float>(Value)));
      break;
    case dtBCD: {
      TBcd bcd = Load<TBcd>(Value);
      // An invalid record is left as it was.
      if (NormaliseBcd(bcd, Precision, Scale)) Store(Value, bcd);
      break;
    }
    // Keeps only the lowest bit of the 16-bit slot: 0x0101 becomes 1 and 0x0002 becomes 0.
    case dtBoolean: Store<std::uint16_t>(Value, Load<std::uint16_t>(Value) & 1u); break;
    default: break;
  }
}

namespace {

// Days 0001-01-01 to 9999-12-31 and a time within the day: these go
// straight to the calendar (the record the date-time would give).
bool InCalendar(const TTimeStamp& Value) noexcept {
  constexpr std::int32_t kFirstDay = 1, kLastDay = 3652059;
  return Value.Date >= kFirstDay && Value.Date <= kLastDay && Value.Time >= 0 && Value.Time < kMSecsPerDay;
}

}  // namespace

TSQLTimeStamp MSecsToSQLTimeStamp(double MSecs) {
  // Truncates toward zero, and Date then counts whole days of milliseconds from day 0; only days
  // inside the calendar take the direct path, measured from kZeroDateDay.
  const auto whole = static_cast<std::int64_t>(MSecs);
  TTimeStamp ts;
  ts.Date = static_cast<std::int32_t>(whole / kMSecsPerDay);
  ts.Time = static_cast<std::int32_t>(whole % kMSecsPerDay);
  if (InCalendar(ts)) return SqlTimeStamp::DayTimeToSQLTimeStamp(ts.Date - kZeroDateDay, ts.Time);
  // Anything else takes the date-time's way, and its errors.
  return SqlTimeStamp::DateTimeToSQLTimeStamp(MemUtils::TimeStampToDateTime(ts));
}

TSQLTimeStamp TimeStampToSQLTimeStamp(const TTimeStamp& Value) {
  if (InCalendar(Value)) return SqlTimeStamp::DayTimeToSQLTimeStamp(Value.Date - kZeroDateDay, Value.Time);
  // Recombines the day and time into one millisecond count, so a time outside the day carries into
  // the date before the conversion.
  return MSecsToSQLTimeStamp(static_cast<double>(Value.Date) * kMSecsPerDay + Value.Time);
}

// ---- Parameter values ----------------------------------------------------------------------

std::int32_t CheckTimeOfDay(std::int64_t MSecs) {
  // The valid range is 0 to 86,399,999; the message names the rejected value.
  if (MSecs < 0 || MSecs >= kMSecsPerDay)
    throw EConvertError(u"'" + FormatSettings::IntToStr(MSecs) + u"' is not a valid time of day (0 to " +
                        FormatSettings::IntToStr(kMSecsPerDay - 1) + u" milliseconds)");
  return static_cast<std::int32_t>(MSecs);
}

std::u16string_view WideTextAt(const void* Value, std::size_t Units, std::u16string& Copy) {
  std::u16string_view text;
  // An odd address is copied into Copy, which the caller must keep alive as long as the returned
  // view is used.
  if (reinterpret_cast<std::uintptr_t>(Value) % alignof(char16_t) == 0) {
    text = std::u16string_view(static_cast<const char16_t*>(Value), Units);
  } else {
    Copy.resize(Units);
    std::memcpy(Copy.data(), Value, Units * sizeof(char16_t));
    text = Copy;
  }
  // Cut at the first NUL, so a shorter text inside a longer buffer is taken at its own length.
  return text.substr(0, text.find(u'\0'));
}

TDateTime FrameworkDateTime(std::int32_t Type, const void* Value) {
  switch (Type) {
    // A date has no time part; a time is placed on the zero date only after CheckTimeOfDay accepts
    // it.
    case fldDATE: return DayMSecsToDateTime(Load<std::int32_t>(Value), 0);
    case fldTIME: return DayMSecsToDateTime(kZeroDateDay, CheckTimeOfDay(Load<std::int32_t>(Value)));
    case fldTIMESTAMP: {
      const double ms = Load<double>(Value);
      // The 1e15 limit keeps the day count near 11,574,074, well inside a 32-bit integer; negative
      // and non-finite counts are refused.
      if (!std::isfinite(ms) || ms < 0 || ms > 1e15) throw EConvertError(u"Invalid date-time value");
      const auto whole = static_cast<std::int64_t>(ms);
      return DayMSecsToDateTime(static_cast<std::int32_t>(whole / kMSecsPerDay),
                                static_cast<std::int32_t>(whole % kMSecsPerDay));
    }
    default: DBX_UNKNOWN_TYPE(Type);
  }
}

bool DecimalAsInteger(const TBcd& Value, std::int64_t& Integer) {
  try {
    // An out-of-range record makes BcdToInt64 throw, and Integer then keeps its old value; a
    // record with fractional places may still write Integer but returns false.
    Integer = Bcd::BcdToInt64(Value);
  } catch (const EConvertError&) {
    return false;
  }
  return Bcd::Scale(Value) == 0;
}

TDBXErrorCode SetParamValue(TParamDesc& Param, std::int32_t Type, std::int32_t SubType, std::int32_t Precision,
                            std::int32_t Scale, std::int64_t Length, const void* Value,
                            const TParamConvContext& Context) {
  // The declared core type comes from the parameter itself, and each value goes in through the
  // parameter's SetValue as a variant.
  TParamVariantSink sink(Param);
  return SetParamValueTo(sink, Param.GetDataType(), Type, SubType, Precision, Scale, Length, Value, Context);
}

TDBXErrorCode WriteText(std::string_view Text, std::int64_t Length, void* Value) {
  return WriteTextOf(Text, Length, Value);
}

TDBXErrorCode WriteText(std::u16string_view Text, std::int64_t Length, void* Value) {
  return WriteTextOf(Text, Length, Value);
}

TDBXErrorCode GetParamValue(TParamDesc& Param, std::int64_t Length, void* Value, std::uint16_t Wanted) {
  // dtUnknown means the caller leaves the choice to the parameter's declared type.
  if (Wanted == dtUnknown) Wanted = Param.GetDataType();
  // Fixed-length texts (described procedure outputs) read as texts.
  if (Wanted == dtFixedChar) Wanted = dtString;
  if (Wanted == dtFixedWideChar) Wanted = dtWideString;
  // A text buffer smaller than the parameter's declared size is refused even when the current
  // value would fit; a Length of zero or less skips this check and the one after it.
  if ((Wanted == dtString || Wanted == dtWideString) && Length > 0 && Param.GetSize() > Length)
    return DBXErrInvalidLength;
  // Both checks run before GetValue, so a refusal leaves the buffer untouched.
  if (Length > 0 && FixedWidth(Param, Wanted) > Length) return DBXErrInvalidLength;
  const Variant v = Param.GetValue();
  switch (Wanted) {
    case dtString: return WriteText(v.AsAnsiString(Fixed()), Length, Value);
    case dtWideString: return WriteText(v.AsWideString(Fixed()), Length, Value);
    case dtInt8: Store(Value, v.AsShortInt()); break;
    case dtUInt8: Store(Value, v.AsByte()); break;
    case dtInt16: Store(Value, v.AsSmallint()); break;
    case dtUInt16: Store(Value, v.AsWord()); break;
    case dtInt32: Store(Value, v.AsInteger()); break;
    case dtInt64: Store(Value, v.AsInt64()); break;
    case dtSingle:
    case dtFloat:
      // The parameter's size, not Wanted, picks single or double, as in FixedWidth: a size of 4
      // writes four bytes and any other size writes eight.
      if (Param.GetSize() == 4)
        Store(Value, v.AsSingle());
      else
        Store(Value, v.AsDouble());
      break;
    // Writes the currency's scaled 64-bit integer, the same form that SetScalarTo reads back with
    // Currency::FromScaled.
    case dtMoney: Store(Value, v.AsCurrency().Value); break;
    case dtCurrency:
    case dtBCD: Store(Value, ValueAsBcd(v)); break;
    case dtDate:
    case dtTime: {
      std::int32_t day = 0, msecs = 0;
      // The buffer gets the day number for a date and the milliseconds of the day for a time;
      // SplitDateTime's range check applies to both.
      SplitDateTime(v.AsDateTime(), day, msecs);
      Store<std::int32_t>(Value, Wanted == dtDate ? day : msecs);
      break;
    }
    case dtDateTime:
    case dtSQLTimeStamp: Store(Value, v.AsSQLTimeStamp()); break;
    case dtBoolean: return WriteBoolean(v.AsBoolean(), Length, Value);
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
    // A memo is written as its raw bytes, with no terminator, and the same room check as binary
    // values.
    case dtMemo: return WriteBytes(v, Length, Value);
    default: return DBXErrNotSupported;
  }
  return DBXErrNone;
}

}  // namespace DBXTypeConv
}  // namespace dbx
