/* SqlRecords: the framework's fixed-layout value records, in C.
 *
 *   TBcd                 34 bytes: precision, sign and scale, 64 packed digits
 *   TSQLTimeStamp        16 bytes
 *   TSQLTimeStampOffset  20 bytes
 *
 * This is their one definition. C++ code takes them from core/SqlTypes.h
 * (namespace dbx); the library's public header has them in C at file scope
 * and in C++ inside namespace dbx (the installed copy of that header holds
 * this file's declarations in place of its include). So that it can be
 * included inside a namespace, this file includes nothing: the includer
 * declares uint8_t, uint16_t, uint32_t and int16_t first (<stdint.h>). */
#ifndef DBX_SQLRECORDS_H
#define DBX_SQLRECORDS_H

// The records cross the exports byte for byte: read or write them in
// unaligned memory through memcpy.
#pragma pack(push, 1)
// 34 bytes: a decimal of up to 64 digits.
typedef struct TBcd {
  uint8_t Precision;          // number of digits, 1..64
  uint8_t SignSpecialPlaces;  // bit 7 sign, bit 6 special, bits 0..5 scale
  uint8_t Fraction[32];       // packed digits, most significant first, high nibble first
} TBcd;

// 16 bytes.
typedef struct TSQLTimeStamp {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;  // milliseconds
} TSQLTimeStamp;

// 20 bytes.
typedef struct TSQLTimeStampOffset {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  int16_t TimeZoneHour;
  int16_t TimeZoneMinute;
} TSQLTimeStampOffset;
#pragma pack(pop)

#ifdef __cplusplus
// In C++ the records are dbx's: this fails to compile outside namespace dbx.
static_assert(sizeof(::dbx::TBcd) == 34, "TBcd has the framework's layout");
static_assert(sizeof(::dbx::TSQLTimeStamp) == 16, "TSQLTimeStamp has the framework's layout");
static_assert(sizeof(::dbx::TSQLTimeStampOffset) == 20, "TSQLTimeStampOffset has the framework's layout");
#else
_Static_assert(sizeof(TBcd) == 34, "TBcd has the framework's layout");
_Static_assert(sizeof(TSQLTimeStamp) == 16, "TSQLTimeStamp has the framework's layout");
_Static_assert(sizeof(TSQLTimeStampOffset) == 20, "TSQLTimeStampOffset has the framework's layout");
#endif

#endif  // DBX_SQLRECORDS_H
