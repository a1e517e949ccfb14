/* IBCSQLDA: XSQLDA descriptors and the client library's value formats
 * (module IBCClasses).
 *
 *   TSQLDA           owns one XSQLDA buffer (header + sqln XSQLVARs) in
 *                    either client layout and one accessor per XSQLVAR
 *   TSQLVARAccessor  reads and writes one XSQLVAR's fields at the offsets
 *                    of its layout, so that callers never depend on it
 *   IBCClasses::...  the client's date, time and timestamp formats, to
 *                    and from the core's values (its scaled integers
 *                    become decimals through Bcd::IntegerToBcd)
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
#include <string_view>
#include <vector>

#include "core/FormatSettings.h"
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
  // The names, their lengths clamped to 0 .. the field's size; read in the
  // set of the owner's connection (TGDSConnection::DecodeText), in the
  // system's code page without one.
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
  // An XSQLVAR's name as text (see TSQLVARAccessor::sqlname).
  std::u16string NameText(std::string_view Bytes) const;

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

}  // namespace IBCClasses
}  // namespace dbx
