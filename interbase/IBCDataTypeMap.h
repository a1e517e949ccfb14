/* IBCDataTypeMap: the server type code of a column (kept in its field
 * descriptor) from the client library's type and subtype. Stateless. */
#pragma once

#include <cstdint>

namespace dbx {

// Server type codes; 0 means no mapping.
constexpr uint16_t ibcBoolean = 401;
constexpr uint16_t ibcSmallint = 402;
constexpr uint16_t ibcInteger = 403;
constexpr uint16_t ibcBigint = 404;
constexpr uint16_t ibcFloat = 405;
constexpr uint16_t ibcDouble = 406;
constexpr uint16_t ibcDecimal = 407;  // integer storage, subtype 2
constexpr uint16_t ibcNumeric = 408;  // integer storage, subtype 1
constexpr uint16_t ibcDate = 409;
constexpr uint16_t ibcTime = 410;
constexpr uint16_t ibcTimestamp = 411;
constexpr uint16_t ibcChar = 412;
constexpr uint16_t ibcVarchar = 413;
constexpr uint16_t ibcCharBinary = 414;     // CHAR of character set OCTETS
constexpr uint16_t ibcVarcharBinary = 415;  // VARCHAR of character set OCTETS
constexpr uint16_t ibcBlob = 416;
constexpr uint16_t ibcTextBlob = 417;
constexpr uint16_t ibcArray = 418;

class TIBCConverterManager {
 public:
  // The server type code of client type SQLType (its nullable bit already
  // cleared by the caller) with subtype SQLSubType; 0 when none applies.
  static uint16_t GetDBType(uint16_t SQLType, int SQLSubType) noexcept;
};

}  // namespace dbx
