/* DBXTypes: the framework's types as the library's exports see them.
 *
 * Everything here crosses the C ABI of the exports, so widths and layouts
 * are fixed. The result codes, handle types and the trace callback's type
 * are declared once, in the public header dbx/dbexpyeb40.h, and the value
 * records in core/SqlRecords.h (through core/SqlTypes.h); this header adds
 * the handle kinds, the packed 25-byte transaction descriptor, the
 * isolation levels, the connection option ids (the framework's and the
 * driver's own), the framework's command and cursor option numbers and the
 * dbExpress 3 entry function's type.
 *
 * Result convention: every dbExpress 4 export answers a 16-bit code
 * zero-extended into a 64-bit integer (`TDBXResult`), so a caught failure
 * is 65535, never -1. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/SqlTypes.h"
#include "dbx/dbexpyeb40.h"

namespace dbx {

// Result codes (TDBXErrorCode, TDBXResult, DBXErrNone ...) and handle types
// (TDBXHandle ...) are the public header's (dbx/dbexpyeb40.h).

// The kind of a handle object (one byte).
enum class TCRSQLObjectType : std::uint8_t {
  otDriver = 0,
  otConnection = 1,
  otCommand = 2,
  otCursor = 3,
  otMetaData = 4,
};

// ---- Transactions --------------------------------------------------------

// The framework's isolation levels.
enum class TTransIsolationLevel : std::uint8_t {
  xilREADCOMMITTED = 0,
  xilREPEATABLEREAD = 1,
  xilDIRTYREAD = 2,
  xilCUSTOM = 3,
  xilSNAPSHOT = 4,
};

#pragma pack(push, 1)
// The framework's transaction descriptor, as the connection's transaction
// operations receive it. Fields are unaligned: copy them, do not bind
// references to them.
struct TTransactionDesc {
  std::uint64_t TransactionID;
  std::uint64_t GlobalID;  // not used by this driver (0)
  TTransIsolationLevel IsolationLevel;
  std::uint64_t CustomIsolation;  // 1 when a level above 4 was asked for
};
#pragma pack(pop)

static_assert(sizeof(TTransactionDesc) == 25);
static_assert(offsetof(TTransactionDesc, GlobalID) == 8);
static_assert(offsetof(TTransactionDesc, IsolationLevel) == 16);
static_assert(offsetof(TTransactionDesc, CustomIsolation) == 17);

// ---- Option numbers ------------------------------------------------------

// Every connection option id, named once: the framework's connection
// options (its enumeration TSQLConnectionOption10, ids below 100) and the
// driver's own (ids from 101 up, named after their option-table name). The
// option table (DriverOptions) and the connections' option setters and
// getters use these names only.
enum TConnectionOption : std::int32_t {
  // the framework's
  eConnAutoCommit = 0,
  eConnBlockingMode = 1,
  eConnRoleName = 3,
  eConnWaitOnLocks = 4,
  eConnCommitRetain = 5,
  eConnTxnIsoLevel = 6,
  eConnServerVersion = 8,
  eConnCallBack = 9,
  eConnHostName = 10,
  eConnDatabaseName = 11,
  eConnCallBackInfo = 12,
  eConnServerCharSet = 15,
  eConnSqlDialect = 16,
  eConnOSAuthentication = 20,
  eConnMultipleTransaction = 22,
  eConnServerPort = 23,
  eConnTrimChar = 25,
  eConnQualifiedName = 26,
  eConnSchemaName = 28,
  eConnObjectName = 29,
  eConnQuotedObjectName = 30,
  eConnCustomInfo = 31,
  eConnTimeOut = 32,
  // the driver's own
  eDrvLongStrings = 101,
  eDrvEnableBCD = 102,
  eDrvTrimFixedChar = 103,
  eDrvVendorLib = 104,
  eDrvVendorLibOSx = 105,
  eDrvReconnect = 106,
  eDrvVistrelHost = 107,
  eDrvVistrelPort = 108,
  eDrvEnableLargeint = 109,
  eDrvIPVersion = 110,
  eDrvTrimVarChar = 111,
  eDrvNullForZeroDelphiDate = 112,
  eDrvInternalName = 201,
  eDrvUseQuoteChar = 202,
  eDrvCharLength = 203,
  eDrvCharset = 204,
  eDrvIntegerPrecision = 205,
  eDrvSmallIntPrecision = 206,
  eDrvFloatPrecision = 207,
  eDrvBCDPrecision = 208,
  eDrvUseUnicode = 209,  // also asked as the vendor properties "UseUnicode" and "UnicodeEncoding"
  eDrvUseUnicodeMemo = 210,
  eDrvUnicodeEnvironment = 211,
  eDrvUseDateParams = 212,
  eDrvClobAsWideMemo = 213,
  eDrvUnicodeClobParams = 214,
  eDrvHomeName = 215,
  eDrvUnicodeAsNational = 216,
  eDrvUnknownNumberScale = 217,
  eDrvFetchAll = 301,
  eDrvPrepared = 302,
  eDrvParamPrefix = 303,
  eDrvEnableBoolean = 304,
  eDrvCommandTimeout = 306,  // "CommandTimeout" and "Command Timeout"
  eDrvRequiredFields = 307,
  eDrvIsSQLAzureEdition = 310,  // asked as a vendor property only; no table row
  eDrvAttachDBFileName = 311,
  eDrvUseDescribeParams = 312,
  eDrvOptimizedNumerics = 401,
  eDrvBooleanDomainFields = 402,
  eDrvLockTimeout = 403,
  eDrvForceUsingDefaultPort = 404,
  eDrvForceUnloadClientLibrary = 405,
  eDrvWireCompression = 406,
  eDrvOIDAsLargeObject = 501,
  eDrvExtendedFieldsInfo = 502,
  eDrvUnknownAsString = 503,
  eDrvSSLMode = 504,
  eDrvSSLCACert = 505,
  eDrvSSLCert = 506,
  eDrvSSLKey = 507,
  eDrvSSLCipherList = 508,
  eDrvUnpreparedExecute = 509,
  eDrvDetectParamTypes = 510,
  eDrvCursorWithHold = 511,
  eDrvSkipTransError = 512,
  eDrvProtocolVersion = 513,
  eDrvApplicationName = 514,
  eDrvUuidWithBraces = 515,
  eDrvASCIIDataBase = 601,
  eDrvBusyTimeout = 602,
  eDrvEnableSharedCache = 603,
  eDrvEncryptionKey = 604,
  eDrvNewEncryptionKey = 605,
  eDrvReadUncommitted = 606,
  eDrvDeferredBlobRead = 607,
  eDrvDeferredArrayRead = 608,
  eDrvDirect = 609,
  eDrvForceCreateDatabase = 610,
  eDrvEncryptionAlgorithm = 611,
  eDrvForeignKeys = 612,
  eDrvDateFormat = 613,
  eDrvTimeFormat = 614,
  eDrvEnableLoadExtension = 615,
};

// The framework's command options that the driver names.
enum TSQLCommandOption : std::int32_t {
  eCommRowsetSize = 0,
  eCommParamCount = 4,
  eCommStoredProc = 7,
  eCommTransactionID = 9,
  // The driver's own: which of the connection's transactions the command's
  // statements run and are compiled in (TTransactionRole).
  eCommTransactionRole = 101,
};

// Where a command's statements run and are compiled (eCommTransactionRole).
enum class TTransactionRole : std::int32_t {
  // In the connection's current transaction (its latest listed one, else
  // its default one): every command of the framework's own types.
  Current = 0,
  // In the connection's first listed transaction (the earliest begun of
  // those not ended yet), else its default one.
  First = 1,
  // Run in the first listed transaction, compiled in the current one.
  FirstCompiledInCurrent = 2,
};

// The framework's cursor options that the driver names.
enum TSQLCursorOption : std::int32_t {
  eCurObjectTypeName = 1,
};

// ---- dbExpress 3 entry points --------------------------------------------

// getSQLDriverInterBase / getSQLDriverFirebird: vendor library text,
// resource file text (both ignored), out driver; a 16-bit result.
using TGetSQLDriverFunc = TDBXErrorCode (*)(const char16_t* VendorLib, const char16_t* ResourceFile,
                                            TDBXDriverHandle* Driver);

}  // namespace dbx
