/* IBCSQLDA: TSQLDA, TSQLVARAccessor and the client value formats; see
 * IBCSQLDA.h. The vtGDS offsets are checked against Firebird's own XSQLDA
 * and XSQLVAR declarations below; the vtGDS7 layout has no declaration in
 * Firebird's header and is pinned by its sizes and offsets. */
#include "interbase/IBCSQLDA.h"

#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/Exceptions.h"
#include "core/Unaligned.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"

namespace dbx {

namespace {

// The header is 24 bytes. kVarSize is indexed by TXSQLVARType: 160 bytes per vtGDS slot, as
// asserted below, and 312 per vtGDS7 slot.
constexpr int kHeaderSize = 24;
constexpr int kVarSize[2] = {160, 312};

// The vtGDS layout is Firebird's XSQLVAR, field by field.
static_assert(sizeof(::XSQLVAR) == 160);
static_assert(offsetof(::XSQLVAR, sqltype) == 0);
static_assert(offsetof(::XSQLVAR, sqlscale) == 2);
static_assert(offsetof(::XSQLVAR, sqlsubtype) == 4);
static_assert(offsetof(::XSQLVAR, sqllen) == 6);
static_assert(offsetof(::XSQLVAR, sqldata) == 8);
static_assert(offsetof(::XSQLVAR, sqlind) == 16);
static_assert(offsetof(::XSQLVAR, sqlname_length) == 24);
static_assert(offsetof(::XSQLVAR, sqlname) == 26 && sizeof(::XSQLVAR::sqlname) == 32);
static_assert(offsetof(::XSQLVAR, relname_length) == 58);
static_assert(offsetof(::XSQLVAR, relname) == 60 && sizeof(::XSQLVAR::relname) == 32);
static_assert(offsetof(::XSQLVAR, ownname_length) == 92);
static_assert(offsetof(::XSQLVAR, ownname) == 94 && sizeof(::XSQLVAR::ownname) == 32);
static_assert(offsetof(::XSQLVAR, aliasname_length) == 126);
static_assert(offsetof(::XSQLVAR, aliasname) == 128 && sizeof(::XSQLVAR::aliasname) == 32);
static_assert(offsetof(::XSQLDA, version) == 0);
static_assert(offsetof(::XSQLDA, sqldaid) == 2);
static_assert(offsetof(::XSQLDA, sqldabc) == 12);
static_assert(offsetof(::XSQLDA, sqln) == 16);
static_assert(offsetof(::XSQLDA, sqld) == 18);
static_assert(offsetof(::XSQLDA, sqlvar) == kHeaderSize);
static_assert(XSQLDA_LENGTH(3) == kHeaderSize + 3 * 160);
static_assert(SQLDA_VERSION1 == 1);

// The accessor's constants agree with the vtGDS layout above.
static_assert(TSQLVARAccessor::kFirstNameOffset[vtGDS] == offsetof(::XSQLVAR, sqlname));
static_assert(TSQLVARAccessor::kNameSize[vtGDS] == sizeof(::XSQLVAR::sqlname));
// vtGDS7: sqltype 0, sqlscale 2, sqlprecision 4, sqlsubtype 6, sqllen 8,
// padding to 16, sqldata 16, sqlind 24, four names of 2 + 68 bytes from 32.
static_assert(TSQLVARAccessor::kFirstNameOffset[vtGDS7] == 34);
static_assert(TSQLVARAccessor::kNameSize[vtGDS7] == 68);
// The four names, each a 2-byte length and 68 bytes, exactly fill the 312-byte slot.
static_assert(32 + 4 * (2 + 68) == 312);

// The client type codes named in IBCSQLDA.h are Firebird's.
static_assert(IBC_SQL_VARYING == SQL_VARYING && IBC_SQL_TEXT == SQL_TEXT);
static_assert(IBC_SQL_DOUBLE == SQL_DOUBLE && IBC_SQL_FLOAT == SQL_FLOAT);
static_assert(IBC_SQL_LONG == SQL_LONG && IBC_SQL_SHORT == SQL_SHORT);
static_assert(IBC_SQL_TIMESTAMP == SQL_TIMESTAMP && IBC_SQL_BLOB == SQL_BLOB);
static_assert(IBC_SQL_ARRAY == SQL_ARRAY && IBC_SQL_QUAD == SQL_QUAD);
static_assert(IBC_SQL_TIME == SQL_TYPE_TIME && IBC_SQL_DATE == SQL_TYPE_DATE);
static_assert(IBC_SQL_INT64 == SQL_INT64 && IBC_SQL_FB_BOOLEAN == SQL_BOOLEAN);

}  // namespace

/* ---- TSQLVARAccessor ------------------------------------------------------ */

int16_t TSQLVARAccessor::GetI16(int Offset) const noexcept { return Load<int16_t>(FXSQLVAR + Offset); }

void TSQLVARAccessor::SetI16(int Offset, int16_t Value) noexcept { Store(FXSQLVAR + Offset, Value); }

void* TSQLVARAccessor::GetPtr(int Offset) const noexcept { return Load<void*>(FXSQLVAR + Offset); }

void TSQLVARAccessor::SetPtr(int Offset, void* Value) noexcept { Store(FXSQLVAR + Offset, Value); }

std::u16string TSQLVARAccessor::GetName(int Which) const {
  const int offset = NameOffset(Which);
  // The length stored just before the name is clamped to 0..kNameSize, so a bad length cannot read
  // past the name field.
  const int len = std::clamp<int>(GetI16(offset - 2), 0, kNameSize[FXSQLVARType]);
  const std::string_view bytes(reinterpret_cast<const char*>(FXSQLVAR + offset), static_cast<size_t>(len));
  // Without an owner SQLDA the bytes are decoded with DecodeClientText and charset 0.
  return FOwner ? FOwner->NameText(bytes) : IBCCall::DecodeClientText(bytes, 0);
}

/* ---- TSQLDA --------------------------------------------------------------- */

int TSQLDA::GetXSQLDALength(int N, TXSQLVARType Layout) noexcept { return kHeaderSize + N * kVarSize[Layout]; }

void TSQLDA::AllocSQLDA(int N) {
  // A negative count, or the same count on an existing buffer, leaves the SQLDA unchanged.
  if (N < 0 || (FXSQLDA && N == Sqln())) return;
  // Counts above INT16_MAX are refused because sqln and sqld are 16-bit in the header.
  if (N > INT16_MAX) throw ERangeError(u"Too many XSQLVARs");
  FreeSQLDA();
  const int size = GetXSQLDALength(N, FXSQLVARType);
  // The buffer is zeroed. The accessors below point into it, so FreeSQLDA clears them before the
  // buffer goes.
  FXSQLDA.reset(new uint8_t[size]());
  // The version is 2 for the vtGDS7 layout and 1 otherwise.
  SetVersion(FXSQLVARType == vtGDS7 ? 2 : 1);
  FXSQLVARs.reserve(N);
  for (int i = 0; i < N; ++i)
    FXSQLVARs.emplace_back(this, FXSQLDA.get() + kHeaderSize + i * kVarSize[FXSQLVARType], FXSQLVARType);
  SetSqln(static_cast<int16_t>(N));
  // Sqld starts equal to Sqln; a describe later sets it to the statement's column count.
  SetSqld(static_cast<int16_t>(N));
}

void TSQLDA::FreeSQLDA() noexcept {
  FXSQLVARs.clear();
  FXSQLDA.reset();
}

int TSQLDA::VarCount() const noexcept {
  // The count is the smallest of the slots, the described columns and the accessors, and never
  // below 0. For example, 5 slots after describing 3 columns gives 3.
  return std::max(0, std::min<int>({Sqln(), Sqld(), static_cast<int>(FXSQLVARs.size())}));
}

TSQLVARAccessor& TSQLDA::GetSQLVars(int Index) {
  if (Index < 0 || Index >= VarCount()) throw ERangeError(u"XSQLVAR index out of range");
  return FXSQLVARs[Index];
}

int32_t TSQLDA::Sqldabc() const noexcept {
  int32_t v = 0;
  // sqldabc sits at offset 12, as asserted against XSQLDA. Without a buffer it reads 0 and writes
  // are dropped.
  if (FXSQLDA) std::memcpy(&v, FXSQLDA.get() + 12, sizeof v);
  return v;
}

void TSQLDA::SetSqldabc(int32_t Value) noexcept {
  if (FXSQLDA) std::memcpy(FXSQLDA.get() + 12, &Value, sizeof Value);
}

int16_t TSQLDA::GetHeader16(int Offset) const noexcept {
  int16_t v = 0;
  if (FXSQLDA) std::memcpy(&v, FXSQLDA.get() + Offset, sizeof v);
  return v;
}

void TSQLDA::SetHeader16(int Offset, int16_t Value) noexcept {
  if (FXSQLDA) std::memcpy(FXSQLDA.get() + Offset, &Value, sizeof Value);
}

std::u16string TSQLDA::NameText(std::string_view Bytes) const {
  return FConnection ? FConnection->DecodeText(Bytes) : IBCCall::DecodeClientText(Bytes, 0);
}

/* ---- Client value formats ------------------------------------------------- */

namespace IBCClasses {

namespace {

// The time of day of Value in client units, before any carry: 0 up to and
// including 864,000,000.
int32_t RoundedTimeUnits(TDateTime Value) {
  double whole;
  // Only the magnitude of the fraction is used, so a negative TDateTime gives a time counted
  // forward from 0.
  const double frac = std::fabs(std::modf(Value, &whole));
  // nearbyint rounds half to even in the default rounding mode.
  return static_cast<int32_t>(std::nearbyint(frac * IBCTimeUnitsPerDay));
}

int32_t DayOf(TDateTime Value) {
  // The day shifts by IBCDateDelta. NaN fails both comparisons and is rejected. The upper bound
  // leaves room for the next-day carry in DateTimeToIBCTimeStamp.
  const double day = std::trunc(Value) + IBCDateDelta;
  if (!(day >= INT32_MIN && day <= INT32_MAX - 1)) throw EConvertError(u"Invalid date");
  return static_cast<int32_t>(day);
}

}  // namespace

void DateTimeToIBCDate(TDateTime Value, int32_t& Date) { Date = DayOf(Value); }

void DateTimeToIBCTime(TDateTime Value, int32_t& Time) {
  if (std::isnan(Value)) throw EConvertError(u"Invalid time");
  // The modulo turns a time that rounds up to a full day into 0, with no day to carry into.
  Time = RoundedTimeUnits(Value) % IBCTimeUnitsPerDay;
}

void DateTimeToIBCTimeStamp(TDateTime Value, int32_t& Date, int32_t& Time) {
  int32_t day = DayOf(Value);
  int32_t time = RoundedTimeUnits(Value);
  if (time == IBCTimeUnitsPerDay) {  // 23:59:59.99995 and later: next day
    ++day;
    time = 0;
  }
  Date = day;
  Time = time;
}

}  // namespace IBCClasses
}  // namespace dbx
