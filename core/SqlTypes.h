/* SqlTypes: the framework's fixed-layout value records.
 *
 * These cross the exports byte for byte, so their layout is fixed:
 *   TBcd                 34 bytes: precision, sign and scale, 64 packed digits
 *   TSQLTimeStamp        16 bytes
 *   TSQLTimeStampOffset  20 bytes
 * Read or write them in unaligned memory through memcpy. */
#pragma once

#include <cstdint>

namespace dbx {

#pragma pack(push, 1)
struct TBcd {
  uint8_t Precision;          // number of digits, 1..64
  uint8_t SignSpecialPlaces;  // bit 7 sign, bit 6 special, bits 0..5 scale
  uint8_t Fraction[32];       // packed digits, most significant first, high nibble first
};

struct TSQLTimeStamp {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;  // milliseconds
};

struct TSQLTimeStampOffset {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  int16_t TimeZoneHour;
  int16_t TimeZoneMinute;
};
#pragma pack(pop)

static_assert(sizeof(TBcd) == 34);
static_assert(sizeof(TSQLTimeStamp) == 16);
static_assert(sizeof(TSQLTimeStampOffset) == 20);

}  // namespace dbx
