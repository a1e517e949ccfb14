/* IBCSQLDA: XSQLDA descriptors and the client library's value formats
 * (module IBCClasses).
 *
 *   TSQLDA           owns one XSQLDA buffer (header + sqln XSQLVARs) in
 *                    either client layout and one accessor per XSQLVAR
 *   TSQLVARAccessor  reads and writes one XSQLVAR's fields at the offsets
 *                    of its layout, so that callers never depend on it
 *   IBCClasses::...  the client's date, time and timestamp formats and
 *                    scaled integers, to and from the core's values
 *
 * Layouts (little-endian, 8-byte pointers): vtGDS is the 160-byte XSQLVAR
 * of descriptor version 1 (Firebird's `XSQLVAR`), vtGDS7 the 312-byte one
 * of version 2 (InterBase 7 and later). The header is 24 bytes in both.
 *
 * Callers may rely on: the buffer is zero-filled when made and stays at one
 * address until the next AllocSQLDA with another count or FreeSQLDA; an
 * accessor is valid as long as its buffer; every XSQLVAR access is checked
 * against both sqln (what the buffer holds) and sqld (what is in use), so a
 * count that the client library writes can never lead outside the buffer;
 * name lengths the client writes are clamped to their fields. This header
 * does not include the client API's header. */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FormatSettings.h"
#include "core/Inlining.h"
#include "core/SqlTypes.h"

namespace dbx {

class TGDSConnection;
class TSQLDA;

// The XSQLVAR layout of a descriptor.
enum TXSQLVARType : uint8_t {
  vtGDS = 0,   // 160-byte XSQLVAR, descriptor version 1
  vtGDS7 = 1,  // 312-byte XSQLVAR, descriptor version 2
};

// Client type codes (sqltype with the nullable bit cleared).
constexpr int16_t IBC_SQL_VARYING = 448;
constexpr int16_t IBC_SQL_TEXT = 452;
constexpr int16_t IBC_SQL_DOUBLE = 480;
constexpr int16_t IBC_SQL_FLOAT = 482;
constexpr int16_t IBC_SQL_LONG = 496;
constexpr int16_t IBC_SQL_SHORT = 500;
constexpr int16_t IBC_SQL_TIMESTAMP = 510;
constexpr int16_t IBC_SQL_BLOB = 520;
constexpr int16_t IBC_SQL_ARRAY = 540;
constexpr int16_t IBC_SQL_QUAD = 550;
constexpr int16_t IBC_SQL_TIME = 560;
constexpr int16_t IBC_SQL_DATE = 570;
constexpr int16_t IBC_SQL_INT64 = 580;
constexpr int16_t IBC_SQL_IB_BOOLEAN = 590;
constexpr int16_t IBC_SQL_FB_BOOLEAN = 32764;

/* One XSQLVAR of a TSQLDA. Getters read and setters write the field at the
 * offset of the accessor's layout. Made by TSQLDA::AllocSQLDA. */
class TSQLVARAccessor {
 public:
  TSQLVARAccessor(TSQLDA* AOwner, uint8_t* XSQLVAR, TXSQLVARType Layout) noexcept
      : FOwner(AOwner), FXSQLVAR(XSQLVAR), FXSQLVARType(Layout) {}

  // The stored type without its nullable bit; the setter stores the value
  // as given (the caller adds bit 0 for an indicator).
  int16_t sqltype() const noexcept { return int16_t(GetI16(0) & ~1); }
  void Setsqltype(int16_t Value) noexcept { SetI16(0, Value); }
  // Bit 0 of the stored type.
  bool IsNullable() const noexcept { return (GetI16(0) & 1) != 0; }
  int16_t sqlscale() const noexcept { return GetI16(2); }
  void Setsqlscale(int16_t Value) noexcept { SetI16(2, Value); }
  int16_t sqlsubtype() const noexcept { return GetI16(Is7() ? 6 : 4); }
  void Setsqlsubtype(int16_t Value) noexcept { SetI16(Is7() ? 6 : 4, Value); }
  // Only the vtGDS7 layout has a precision: vtGDS reads 0 and ignores writes.
  int16_t sqlprecision() const noexcept { return Is7() ? GetI16(4) : 0; }
  void Setsqlprecision(int16_t Value) noexcept {
    if (Is7()) SetI16(4, Value);
  }
  uint16_t sqllen() const noexcept { return uint16_t(GetI16(Is7() ? 8 : 6)); }
  void Setsqllen(uint16_t Value) noexcept { SetI16(Is7() ? 8 : 6, int16_t(Value)); }
  void* sqldata() const noexcept { return GetPtr(Is7() ? 16 : 8); }
  void Setsqldata(void* Value) noexcept { SetPtr(Is7() ? 16 : 8, Value); }
  int16_t* sqlind() const noexcept { return static_cast<int16_t*>(GetPtr(Is7() ? 24 : 16)); }
  void Setsqlind(int16_t* Value) noexcept { SetPtr(Is7() ? 24 : 16, Value); }

  // Name length fields as the client wrote them.
  int16_t sqlname_length() const noexcept { return GetI16(NameOffset(0) - 2); }
  int16_t relname_length() const noexcept { return GetI16(NameOffset(1) - 2); }
  int16_t ownname_length() const noexcept { return GetI16(NameOffset(2) - 2); }
  int16_t aliasname_length() const noexcept { return GetI16(NameOffset(3) - 2); }
  // The names, their lengths clamped to 0 .. the field's size; decoded as
  // UTF-8 when the owner's connection uses Unicode, else in the system
  // code page.
  std::u16string sqlname() const { return GetName(0); }
  std::u16string relname() const { return GetName(1); }
  std::u16string ownname() const { return GetName(2); }
  std::u16string aliasname() const { return GetName(3); }

  // The relation alias of a result column, kept by the record set.
  const std::u16string& relaliasname() const noexcept { return FRelAliasName; }
  void Setrelaliasname(std::u16string Value) { FRelAliasName = std::move(Value); }

  // The XSQLVAR's address, for the client library.
  void* XSQLVAR() const noexcept { return FXSQLVAR; }
  // Where the XSQLVAR keeps its sqldata and sqlind pointers (unaligned
  // 8-byte cells, the sqlind cell right after the sqldata cell in both
  // layouts): a fetch loop that points them at each row writes there
  // directly.
  uint8_t* SqlDataCell() const noexcept { return FXSQLVAR + (Is7() ? 16 : 8); }
  uint8_t* SqlIndCell() const noexcept { return FXSQLVAR + (Is7() ? 24 : 16); }
  TXSQLVARType Layout() const noexcept { return FXSQLVARType; }

  // Field sizes and offsets of the layouts (bytes).
  static constexpr int kNameSize[2] = {32, 68};
  static constexpr int kFirstNameOffset[2] = {26, 34};

 private:
  bool Is7() const noexcept { return FXSQLVARType == vtGDS7; }
  // Offset of name Which (0 sqlname, 1 relname, 2 ownname, 3 aliasname).
  int NameOffset(int Which) const noexcept {
    return kFirstNameOffset[FXSQLVARType] + Which * (kNameSize[FXSQLVARType] + 2);
  }
  std::u16string GetName(int Which) const;
  int16_t GetI16(int Offset) const noexcept;
  void SetI16(int Offset, int16_t Value) noexcept;
  void* GetPtr(int Offset) const noexcept;
  void SetPtr(int Offset, void* Value) noexcept;

  TSQLDA* FOwner;
  uint8_t* FXSQLVAR;
  TXSQLVARType FXSQLVARType;
  std::u16string FRelAliasName;
};

/* One XSQLDA buffer of a fixed layout and its accessors.
 *
 * States: no buffer (after construction and FreeSQLDA) --AllocSQLDA(n)-->
 * a zero-filled buffer of n XSQLVARs with sqln = sqld = n. The describe
 * calls of the client library then overwrite sqld and the XSQLVARs. */
class TSQLDA {
 public:
  // Connection decides how names are decoded; it may be null (names are
  // then read in the system code page). Borrowed, never owned.
  TSQLDA(TGDSConnection* Connection, TXSQLVARType SQLVARType)
  noexcept : FConnection(Connection), FXSQLVARType(SQLVARType) {}
  TSQLDA(const TSQLDA&) = delete;
  TSQLDA& operator=(const TSQLDA&) = delete;
  ~TSQLDA() = default;

  // Bytes of a buffer of N XSQLVARs: 24 + N x 160 or 24 + N x 312.
  static int GetXSQLDALength(int N, TXSQLVARType Layout) noexcept;

  // A new zero-filled buffer of N XSQLVARs (version 1 or 2, sqln = sqld =
  // N) and its accessors. Nothing when a buffer of N exists already or N is
  // negative. N above 32,767 raises ERangeError "Too many XSQLVARs".
  void AllocSQLDA(int N);
  // Drops the accessors and the buffer; nothing without a buffer.
  void FreeSQLDA() noexcept;

  // The accessor of XSQLVAR Index (0-based). ERangeError "XSQLVAR index out
  // of range" unless 0 <= Index < min(sqln, sqld), so a count written by
  // the client library can never address past the buffer.
  TSQLVARAccessor& GetSQLVars(int Index);
  // min(sqln, sqld): the XSQLVARs that are both in the buffer and in use.
  int VarCount() const noexcept;

  // Header fields; without a buffer the getters answer 0 and the setters do
  // nothing.
  int16_t Version() const noexcept { return GetHeader16(0); }
  void SetVersion(int16_t Value) noexcept { SetHeader16(0, Value); }
  int32_t Sqldabc() const noexcept;
  void SetSqldabc(int32_t Value) noexcept;
  int16_t Sqln() const noexcept { return GetHeader16(16); }
  void SetSqln(int16_t Value) noexcept { SetHeader16(16, Value); }
  int16_t Sqld() const noexcept { return GetHeader16(18); }
  void SetSqld(int16_t Value) noexcept { SetHeader16(18, Value); }
  std::u16string SqldaID() const { return {}; }

  // The buffer for the client library (the XSQLDA*), or null.
  void* XSQLDA() const noexcept { return FXSQLDA.get(); }
  TXSQLVARType XSQLVARType() const noexcept { return FXSQLVARType; }
  TGDSConnection* Connection() const noexcept { return FConnection; }
  // True when names are decoded as UTF-8.
  bool UseUnicode() const noexcept;

 private:
  int16_t GetHeader16(int Offset) const noexcept;
  void SetHeader16(int Offset, int16_t Value) noexcept;

  TGDSConnection* FConnection;
  std::unique_ptr<uint8_t[]> FXSQLDA;
  TXSQLVARType FXSQLVARType;
  std::vector<TSQLVARAccessor> FXSQLVARs;
};

/* ---- Client value formats ------------------------------------------------ */

namespace IBCClasses {

// Day 0 of the client's dates (1858-11-17) in the core's day numbers.
constexpr int32_t IBCDateDelta = 15018;
// Units of the client's time of day in one day (1/10,000 s).
constexpr int32_t IBCTimeUnitsPerDay = 864000000;

// Trunc(Value) + 15,018. A value whose day does not fit the client's
// 32-bit date (or NaN) raises EConvertError "Invalid date".
void DateTimeToIBCDate(TDateTime Value, int32_t& Date);
// Round(|Frac(Value)| x 864,000,000), half to even; a time that rounds up
// to 24:00 is 00:00 (the time of day alone has no next day).
void DateTimeToIBCTime(TDateTime Value, int32_t& Time);
// Both, date first; a time that rounds up to 24:00 is 00:00 of the next
// day.
void DateTimeToIBCTimeStamp(TDateTime Value, int32_t& Date, int32_t& Time);
inline TDateTime IBCDateToDateTime(int32_t Date) noexcept { return double(Date) - IBCDateDelta; }
// The time of day to its tenth of a millisecond, as the client holds it
// (readers that hold milliseconds drop the tenths:
// SqlTimeStamp::WholeMSecs).
inline TDateTime IBCTimeToDateTime(int32_t Time) noexcept { return double(Time) / IBCTimeUnitsPerDay; }
// Date and time as one core date-time; before 1899-12-30 the time of day
// is subtracted, as the encoding takes the absolute fraction.
inline TDateTime IBCTimeStampToDateTime(int32_t Date, int32_t Time) noexcept {
  const double d = IBCDateToDateTime(Date);
  const double t = IBCTimeToDateTime(Time);
  return d < 0 ? d - t : d + t;
}

// The most places a TBcd holds.
constexpr int kBcdMaxPlaces = 63;
// The decimal value Value x 10^-Scale, exact for every Int64 (INT64_MIN
// included) and independent of any format settings. Scale 0 or below
// gives the integer itself; 0 gives 0 whatever the scale; a scale above
// kBcdMaxPlaces keeps the places a TBcd holds, rounded half away from zero
// (allocating on the way; any smaller scale neither throws nor allocates).
// Inline for the values a fetch meets most (below 10^16 in magnitude at
// scales 0 to 16); the rest goes to IntToBcdScaledAnyLength.
inline TBcd IntToBcdScaled(int64_t Value, int Scale);
// IntToBcdScaled written to the 34 bytes at Dest (of any alignment).
inline void StoreIntToBcdScaled(void* Dest, int64_t Value, int Scale);
// IntToBcdScaled for any Value at any Scale, two digits at a time.
TBcd IntToBcdScaledAnyLength(int64_t Value, int Scale);

namespace Detail {
// The inline path's bounds: up to 16 digits (one 64-bit word of nibbles)
// at scales 0 to 16.
constexpr unsigned kInlineBcdDigits = 16;
constexpr uint64_t kInlineBcdMax = 9999999999999999u;  // 10^16 - 1
static_assert(kInlineBcdMax + 1 == 10000000000000000u && kInlineBcdDigits * 4 == 64);

// The eight decimal digits of X (below 10^8, leading zeros included)
// packed four bits a digit, the first digit highest: X split into lanes of
// four, then two, then one digit within one 64-bit word (each quotient by
// a multiply that is exact below the lane's bound: x / 100 as (x * 10486) >>
// 20 below 10^4, x / 10 as (x * 103) >> 10 below 100), the lanes then closed
// up.
inline uint32_t PackedDigits8(uint32_t X) noexcept {
  const uint64_t high = X / 10000;
  uint64_t v = high << 32 | (X - high * 10000);
  v += ((v * 10486) >> 20 & 0x0000007F0000007Fu) * (65536 - 100);
  v += ((v * 103) >> 10 & 0x000F000F000F000Fu) * 6;
  v = (v | v >> 8) & 0x0000FFFF0000FFFFu;
  return static_cast<uint32_t>(v | v >> 16);
}
}  // namespace Detail

DBX_HOT void StoreIntToBcdScaled(void* Dest, int64_t Value, int Scale) {
  static_assert(sizeof(TBcd) == 34);
  const bool negative = Value < 0;
  // The magnitude in unsigned arithmetic: INT64_MIN has no positive Int64.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // Zero (which wraps below) and scales outside 0..16 take the long way.
  if (magnitude - 1 >= Detail::kInlineBcdMax || static_cast<unsigned>(Scale) > Detail::kInlineBcdDigits) {
    const TBcd bcd = IntToBcdScaledAnyLength(Value, Scale);
    std::memcpy(Dest, &bcd, sizeof bcd);
    return;
  }
  // Up to 16 digits in one word: the record's digits fill at most its
  // first eight bytes.
  const uint64_t packed = magnitude < 100000000u
                              ? Detail::PackedDigits8(static_cast<uint32_t>(magnitude))
                              : uint64_t{Detail::PackedDigits8(static_cast<uint32_t>(magnitude / 100000000u))}
                                        << 32 |
                                    Detail::PackedDigits8(static_cast<uint32_t>(magnitude % 100000000u));
  // Its digits (packed is not zero), and the record's: at least Scale.
  const unsigned len = (67u - static_cast<unsigned>(__builtin_clzll(packed))) / 4;
  const unsigned precision = len > static_cast<unsigned>(Scale) ? len : static_cast<unsigned>(Scale);
  // Precision, then sign and scale, then the digits: digit k of the record
  // is nibble k counted from the top of a big-endian word, so the value
  // ends at nibble precision - 1 and the places in front of it stay zero.
  const auto head =
      static_cast<uint16_t>(precision | (static_cast<unsigned>(Scale) | (negative ? 0x80u : 0u)) << 8);
  const uint64_t digits = __builtin_bswap64(packed << (64 - 4 * precision));
  auto* const d = static_cast<uint8_t*>(Dest);
  std::memcpy(d, &head, sizeof head);
  std::memcpy(d + 2, &digits, sizeof digits);
  std::memset(d + 10, 0, sizeof(TBcd) - 10);
}

inline TBcd IntToBcdScaled(int64_t Value, int Scale) {
  TBcd bcd;
  StoreIntToBcdScaled(&bcd, Value, Scale);
  return bcd;
}

}  // namespace IBCClasses
}  // namespace dbx
