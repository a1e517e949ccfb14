/* A host written in C, as a framework written in C would call the driver:
 * it includes none of the driver's headers, declares the records and the
 * few exports it calls itself, passes each record by value to its setter
 * (a decimal, a timestamp and a timestamp with offset) and reads the value
 * back through the command's parameter row, comparing every byte that
 * arrived. It needs no server. Prints "records by value: passed" and exits
 * with 0 when every record arrived whole. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <uchar.h>

#pragma pack(push, 1)
typedef struct {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
} TBcd;
typedef struct {
  uint16_t Year, Month, Day, Hour, Minute, Second;
  uint32_t Fractions;
} TSQLTimeStamp;
typedef struct {
  uint16_t Year, Month, Day, Hour, Minute, Second;
  uint32_t Fractions;
  int16_t TimeZoneHour, TimeZoneMinute;
} TSQLTimeStampOffset;
#pragma pack(pop)

typedef void* Handle;
typedef int64_t Result;

extern Result DBXLoader_GetDriver(int64_t Count, const char16_t* const* Names, const char16_t* const* Values,
                                  char16_t* ErrorMessage, Handle* Driver);
extern Result DBXDriver_CreateConnection(Handle Driver, Handle* Connection);
extern Result DBXConnection_CreateCommand(Handle Connection, const char16_t* CommandType, Handle* Command);
extern Result DBXParameterRow_SetParameterType(Handle Row, int64_t Ordinal, const char16_t* Name,
                                               int64_t ChildPosition, int64_t ParamDirection, int64_t DBXType,
                                               int64_t DBXSubType, int64_t Size, int64_t Precision, int64_t Scale);
extern Result DBXWritableRow_SetBcd(Handle Row, int64_t Ordinal, TBcd Value);
extern Result DBXWritableRow_SetTimeStamp(Handle Row, int64_t Ordinal, TSQLTimeStamp Value);
extern Result DBXWritableRow_SetTimeStampOffset(Handle Row, int64_t Ordinal, TSQLTimeStampOffset Value);
extern Result DBXRow_GetBcd(Handle Row, int64_t Ordinal, TBcd* Value, int32_t* IsNull);
extern Result DBXRow_GetTimeStamp(Handle Row, int64_t Ordinal, TSQLTimeStamp* Value, int32_t* IsNull);
extern Result DBXBase_Close(Handle Handle);

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    ++failures;
    fprintf(stderr, "FAILED: %s\n", what);
  }
}

/* Bytes that differ, as offsets, for the message of a failed comparison. */
static void SameBytes(const void* got, const void* want, size_t size, const char* what) {
  const uint8_t* g = (const uint8_t*)got;
  const uint8_t* w = (const uint8_t*)want;
  for (size_t i = 0; i < size; ++i)
    if (g[i] != w[i]) fprintf(stderr, "%s: byte %zu is 0x%02x, sent 0x%02x\n", what, i, g[i], w[i]);
  Check(memcmp(got, want, size) == 0, what);
}

int main(void) {
  const char16_t* names[] = {u"GetDriverFunc"};
  const char16_t* values[] = {u"getSQLDriverFirebird"};
  Handle driver = NULL, connection = NULL, command = NULL;
  Check(DBXLoader_GetDriver(1, names, values, NULL, &driver) == 0, "DBXLoader_GetDriver");
  Check(DBXDriver_CreateConnection(driver, &connection) == 0, "DBXDriver_CreateConnection");
  Check(DBXConnection_CreateCommand(connection, u"Dbx.SQL", &command) == 0, "DBXConnection_CreateCommand");
  if (failures > 0) return 1;

  /* Input parameters: 0 a decimal (8), 1 and 2 timestamps (24). */
  Check(DBXParameterRow_SetParameterType(command, 0, u"d", 0, 1, 8, 0, 34, 0, 0) == 0, "declare the decimal");
  Check(DBXParameterRow_SetParameterType(command, 1, u"t", 0, 1, 24, 0, 16, 0, 0) == 0, "declare a timestamp");
  Check(DBXParameterRow_SetParameterType(command, 2, u"o", 0, 1, 24, 0, 16, 0, 0) == 0, "declare a timestamp");
  int32_t isNull = 5;

  /* -12345.678: eight digits, scale 3, negative. */
  TBcd bcd;
  memset(&bcd, 0, sizeof bcd);
  bcd.Precision = 8;
  bcd.SignSpecialPlaces = 0x80 | 3;
  bcd.Fraction[0] = 0x12;
  bcd.Fraction[1] = 0x34;
  bcd.Fraction[2] = 0x56;
  bcd.Fraction[3] = 0x78;
  TBcd bcdBack;
  memset(&bcdBack, 0xEE, sizeof bcdBack);
  Check(DBXWritableRow_SetBcd(command, 0, bcd) == 0, "DBXWritableRow_SetBcd");
  Check(DBXRow_GetBcd(command, 0, &bcdBack, &isNull) == 0 && isNull == 0, "DBXRow_GetBcd");
  SameBytes(&bcdBack, &bcd, sizeof bcd, "the decimal");

  const TSQLTimeStamp stamp = {2024, 2, 29, 13, 5, 9, 7};
  TSQLTimeStamp stampBack;
  memset(&stampBack, 0xEE, sizeof stampBack);
  Check(DBXWritableRow_SetTimeStamp(command, 1, stamp) == 0, "DBXWritableRow_SetTimeStamp");
  Check(DBXRow_GetTimeStamp(command, 1, &stampBack, &isNull) == 0 && isNull == 0, "DBXRow_GetTimeStamp");
  SameBytes(&stampBack, &stamp, sizeof stamp, "the timestamp");

  /* Its wall-clock time arrives; the offset is not applied. */
  const TSQLTimeStampOffset offset = {2023, 11, 30, 22, 58, 1, 999, -3, -30};
  const TSQLTimeStamp wallClock = {2023, 11, 30, 22, 58, 1, 999};
  memset(&stampBack, 0xEE, sizeof stampBack);
  Check(DBXWritableRow_SetTimeStampOffset(command, 2, offset) == 0, "DBXWritableRow_SetTimeStampOffset");
  Check(DBXRow_GetTimeStamp(command, 2, &stampBack, &isNull) == 0 && isNull == 0, "DBXRow_GetTimeStamp");
  SameBytes(&stampBack, &wallClock, sizeof wallClock, "the timestamp with offset");
  /* The offset's own bytes arrive too: an hour or a minute out of range is refused. */
  TSQLTimeStampOffset badHour = offset, badMinute = offset;
  badHour.TimeZoneHour = 99;
  badMinute.TimeZoneMinute = 99;
  Check(DBXWritableRow_SetTimeStampOffset(command, 2, badHour) == 65535, "an offset of 99 hours is refused");
  Check(DBXWritableRow_SetTimeStampOffset(command, 2, badMinute) == 65535, "an offset of 99 minutes is refused");

  Check(DBXBase_Close(command) == 0, "close the command");
  Check(DBXBase_Close(connection) == 0, "close the connection");
  Check(DBXBase_Close(driver) == 0, "close the driver");
  if (failures > 0) return 1;
  printf("records by value: passed\n");
  return 0;
}
