/* DBXValue: TDBXValue's conversions. See DBXValue.h. */
#include "dbx/DBXValue.h"

#include <cmath>

#include "core/Bcd.h"
#include "core/Exceptions.h"
#include "core/MemUtils.h"
#include "core/Unaligned.h"
#include "dbx/DBXTypeConv.h"

namespace dbx {

namespace {


// Implements TDBXValue's conversions that go beyond its inline accessors: the float and decimal
// routes to 64-bit integers, doubles, singles and decimals, which raise the shared range error for
// any kind they do not take, and the reads and writes of each framework type's fixed-size bytes.
// Put stores V at P without assuming alignment and answers its size, so each ToFramework case
// returns the bytes it wrote.
template <class T>
std::size_t Put(void* P, T V) noexcept {
  Store(P, V);
  return sizeof V;
}

}  // namespace

// The one range error every conversion raises; ToInteger, ToUnsignedIn and ToHost reach it too.
void TDBXValue::OutOfRange() { throw EConvertError(u"The value is out of the range of the requested type"); }

std::int64_t TDBXValue::OtherToInt64() const {
  switch (Kind) {
    case TKind::Float:
      // [-2^63, 2^63): the range of a 64-bit integer; NaN fails both tests.
      if (!(F >= -0x1p63 && F < 0x1p63)) OutOfRange();
      // Below 2^63 every double of this size is already whole, so llround cannot overflow; 2.5
      // becomes 3 and -2.5 becomes -3.
      return std::llround(F);
    case TKind::Decimal: return Bcd::BcdToInt64(B);
    // Reached for Date, Time, TimeStamp and None, since ToInt64 returns an Integer's value before
    // calling here.
    default: OutOfRange();
  }
}

double TDBXValue::OtherToDouble() const {
  switch (Kind) {
    case TKind::Integer: return static_cast<double>(I);
    case TKind::Decimal: return Bcd::BcdToDouble(B);
    default: OutOfRange();
  }
}

float TDBXValue::ToSingle() const {
  float f;
  // A finite double beyond a single's range, such as 1e39, is refused; infinities and NaN pass
  // through unchanged.
  if (!SingleIn(ToDouble(), f)) OutOfRange();
  return f;
}

TBcd TDBXValue::ToBcd() const {
  switch (Kind) {
    case TKind::Integer: return Bcd::IntegerToBcd(I);
    case TKind::Float: return Bcd::DoubleToBcd(F);
    case TKind::Decimal: return B;
    default: OutOfRange();
  }
}

// These sizes are the byte counts FromFramework reads and ToFramework writes; a booleans takes 2
// bytes, like a 16-bit integer.
std::size_t TDBXValue::FrameworkSize(std::int32_t Type) noexcept {
  switch (Type) {
    case fldINT8:
    case fldUINT8: return 1;
    case fldBOOL:
    case fldINT16:
    case fldUINT16: return 2;
    case fldINT32:
    case fldUINT32:
    case fldSINGLE:
    case fldDATE:
    case fldTIME: return 4;
    case fldINT64:
    case fldFLOAT: return 8;
    case fldDATETIME: return sizeof(TSQLTimeStamp);
    case fldBCD:
    case fldFMTBCD: return sizeof(TBcd);
    default: return 0;
  }
}

TDBXValue TDBXValue::FromFramework(const void* Bytes, std::int32_t Type) noexcept {
  switch (Type) {
    // Any non-zero 16-bit pattern becomes 1, so 0xFFFF and 1 both read as true.
    case fldBOOL: return Integer(Load<std::uint16_t>(Bytes) != 0 ? 1 : 0);
    case fldINT8: return Integer(Load<std::int8_t>(Bytes));
    case fldUINT8: return Integer(Load<std::uint8_t>(Bytes));
    case fldINT16: return Integer(Load<std::int16_t>(Bytes));
    case fldUINT16: return Integer(Load<std::uint16_t>(Bytes));
    case fldINT32: return Integer(Load<std::int32_t>(Bytes));
    case fldUINT32: return Integer(Load<std::uint32_t>(Bytes));
    case fldINT64: return Integer(Load<std::int64_t>(Bytes));
    case fldSINGLE: return Float(Load<float>(Bytes));
    case fldFLOAT: return Float(Load<double>(Bytes));
    case fldBCD:
    case fldFMTBCD: return Decimal(Load<TBcd>(Bytes));
    case fldDATE: return Date(Load<std::int32_t>(Bytes));
    case fldTIME: return Time(Load<std::int32_t>(Bytes));
    case fldDATETIME: return TimeStamp(Load<TSQLTimeStamp>(Bytes));
    default: return {};
  }
}

std::size_t TDBXValue::ToFramework(std::int32_t Type, void* Dest) const noexcept {
  switch (Type) {
    case fldBOOL:
    // Keeps only the low 16 bits of I: -1 is written as 0xFFFF.
    case fldUINT16: return Put(Dest, static_cast<std::uint16_t>(I));
    case fldINT8: return Put(Dest, static_cast<std::int8_t>(I));
    case fldUINT8: return Put(Dest, static_cast<std::uint8_t>(I));
    case fldINT16: return Put(Dest, static_cast<std::int16_t>(I));
    case fldINT32:
    case fldDATE:
    case fldTIME: return Put(Dest, static_cast<std::int32_t>(I));
    case fldUINT32: return Put(Dest, static_cast<std::uint32_t>(I));
    case fldINT64: return Put(Dest, I);
    case fldSINGLE: return Put(Dest, static_cast<float>(F));
    case fldFLOAT: return Put(Dest, F);
    case fldBCD:
    case fldFMTBCD: return Put(Dest, B);
    case fldDATETIME: return Put(Dest, TS);
    default: return 0;
  }
}

}  // namespace dbx
