/* IBCDataTypeMap: TIBCConverterManager::GetDBType; see IBCDataTypeMap.h. */
#include "interbase/IBCDataTypeMap.h"

#include <ibase.h>

namespace dbx {

namespace {

// SMALLINT, INTEGER and BIGINT storage: the plain type, NUMERIC (1) or
// DECIMAL (2).
uint16_t IntegerStorage(uint16_t Plain, int SQLSubType) noexcept {
  switch (SQLSubType) {
    case 0: return Plain;
    case 1: return ibcNumeric;
    case 2: return ibcDecimal;
    default: return 0;
  }
}

constexpr uint16_t kInterBaseBoolean = 590;

}  // namespace

uint16_t TIBCConverterManager::GetDBType(uint16_t SQLType, int SQLSubType) noexcept {
  // Subtype 1: character set OCTETS for CHAR and VARCHAR, text for blobs.
  const bool one = SQLSubType == 1;
  switch (SQLType) {
    case SQL_VARYING: return one ? ibcVarcharBinary : ibcVarchar;
    case SQL_TEXT: return one ? ibcCharBinary : ibcChar;
    case SQL_DOUBLE: return ibcDouble;
    case SQL_FLOAT: return ibcFloat;
    case SQL_LONG: return IntegerStorage(ibcInteger, SQLSubType);
    case SQL_SHORT: return IntegerStorage(ibcSmallint, SQLSubType);
    case SQL_TIMESTAMP: return ibcTimestamp;
    case SQL_BLOB:
    case SQL_QUAD: return one ? ibcTextBlob : ibcBlob;
    case SQL_ARRAY: return ibcArray;
    case SQL_TYPE_TIME: return ibcTime;
    case SQL_TYPE_DATE: return ibcDate;
    case SQL_INT64: return IntegerStorage(ibcBigint, SQLSubType);
    case kInterBaseBoolean:
    case SQL_BOOLEAN: return ibcBoolean;
    default: return 0;
  }
}

}  // namespace dbx
