/* dbexp4: the 66 exports of the dbExpress 4 flat API.
 *
 * C linkage, default visibility, never throwing: each export catches every
 * exception, keeps its message where the handle keeps messages and answers
 * DBXErrException. The handle is always the first argument and is validated
 * against the registry of live handles (dbexp.h) before it is used: a null
 * handle, a pointer that is no live handle and a live handle of a kind the
 * export does not accept all answer DBXErrInvalidHandle, except
 * DBXRow_GetByteLength, which answers DBXErrNotSupported for a live
 * handle of another kind.
 *
 * Widths: counts, ordinals, types, lengths and offsets are 64-bit signed;
 * Booleans and null flags 32-bit (0 false, -1 true when the driver writes
 * them); texts NUL-terminated UTF-16 except DBXRow_GetString and
 * DBXWritableRow_SetString (8-bit). Ordinals count from 0. The result is
 * the 16-bit code zero-extended (TDBXResult).
 *
 * Accepted kinds (0 driver, 1 connection, 2 command, 3 reader, 4 metadata
 * command, T transaction record):
 *   DBXDriver_*                                  0
 *   DBXConnection_*                              1 (Commit/Rollback: and T)
 *   DBXCommand_Prepare, _Execute, _ExecuteImmediate, _GetNextReader,
 *   _GetRowsAffected, _SetMaxBlobSize, _SetRowSetSize   2, 4
 *   other DBXCommand_*, DBXParameterRow_*, DBXWritableRow_*   2
 *   DBXReader_*, DBXRow_GetObjectTypeName        3
 *   other DBXRow_*                               3, 2 (GetTimeStampOffset: none)
 *   DBXBase_*                                    0 to 4
 *
 * Threads: one connection serves one thread at a time. The exports that
 * connect, disconnect, run transactions or answer the isolation level and
 * vendor properties hold the connection's lock across the call, so a host
 * that shares a connection between threads gets those calls one after
 * another, never corrupted state. */
#pragma once

#include <cstdint>
#include <string_view>

#include "dbx/DBXTypes.h"

#define DBX_EXPORT __attribute__((visibility("default")))

extern "C" {

// ---- Loader, driver, connection -----------------------------------------

// Properties: `Count` pairs of NUL-terminated UTF-16 names and values. Finds
// the entry function named by "GetDriverFunc" (only getSQLDriverInterBase and
// getSQLDriverFirebird may be named), calls it, adds a reference to the
// driver and sets its framework version from "DriverPackageLoader".
// DBXErrNotSupported when the name is missing or unknown or no driver comes
// back; then nothing is written to Driver. ErrorMessage is not used.
DBX_EXPORT dbx::TDBXResult DBXLoader_GetDriver(std::int64_t Count, const char16_t* const* Names,
                                               const char16_t* const* Values, char16_t* ErrorMessage,
                                               dbx::TDBXDriverHandle* Driver) noexcept;
// A new connection of the driver (its framework version, the trace
// trampoline set); closed and destroyed by DBXBase_Close.
// DBXErrNotSupported when the driver makes no connections; Connection is
// cleared first.
DBX_EXPORT dbx::TDBXResult DBXDriver_CreateConnection(dbx::TDBXDriverHandle Driver,
                                                      dbx::TDBXConnectionHandle* Connection) noexcept;
// The driver reports no version: an empty text; DBXErrNone. A buffer of
// MaxLength bytes that cannot hold it answers DBXErrInvalidLength.
DBX_EXPORT dbx::TDBXResult DBXDriver_GetVersion(dbx::TDBXDriverHandle Driver, char16_t* Version,
                                                std::int64_t MaxLength) noexcept;
// "User_Name", "Password" and "Database" log in; every other property the
// option table knows goes to the connection's option setter (first
// occurrence of each name only, names it does not know are skipped). A
// value an option cannot take answers DBXErrException with a message naming
// the property and does not log in. Otherwise the connect's code
// (DBXErrInvalidUserOrPassword: the server refused the login). On a
// connection that is connected already nothing happens: DBXErrNone, and no
// option, database or login changes.
DBX_EXPORT dbx::TDBXResult DBXConnection_Connect(dbx::TDBXConnectionHandle Connection, std::int64_t Count,
                                                 const char16_t* const* Names,
                                                 const char16_t* const* Values) noexcept;
// Ends the connection's transactions and detaches; their handles are freed
// with them (and answer DBXErrInvalidHandle from then on).
DBX_EXPORT dbx::TDBXResult DBXConnection_Disconnect(dbx::TDBXConnectionHandle Connection) noexcept;
// Registers the host's trace callback and its handle (options eConnCallBack
// and eConnCallBackInfo); DBXErrNone.
DBX_EXPORT dbx::TDBXResult DBXConnection_SetCallbackEvent(dbx::TDBXConnectionHandle Connection,
                                                          void* CallbackHandle,
                                                          dbx::TDBXTraceCallback CallbackEvent) noexcept;
// A new command handle (also its parameter row) of the connection:
// "Dbx.StoredProcedure" takes its text as a procedure name, any other type
// but "Dbx.MetaData" (DBXErrNotSupported for now) as SQL. Command is cleared
// first; DBXBase_Close destroys the command.
DBX_EXPORT dbx::TDBXResult DBXConnection_CreateCommand(dbx::TDBXConnectionHandle Connection,
                                                       const char16_t* CommandType,
                                                       dbx::TDBXCommandHandle* Command) noexcept;
// Always DBXErrNotSupported for a live connection; writes nothing.
DBX_EXPORT dbx::TDBXResult DBXConnection_GetMetaData(dbx::TDBXConnectionHandle Connection,
                                                     dbx::TDBXMetaDataHandle* MetaData) noexcept;
// A new transaction handle with the next transaction id and the isolation
// level (any level but 0 to 4 becomes custom, read only), then the
// connection's begin. Transaction is null unless the begin answers
// DBXErrNone; a failed begin frees what it made.
DBX_EXPORT dbx::TDBXResult DBXConnection_BeginTransaction(dbx::TDBXConnectionHandle Connection,
                                                          dbx::TDBXTransactionHandle* Transaction,
                                                          std::int64_t IsolationLevel) noexcept;
// Commit or roll back a transaction handle this connection handed out (any
// other, and one freed by a disconnect, answers DBXErrInvalidHandle). On
// DBXErrNone the handle is destroyed; on a failure it stays valid (a failed
// commit can be rolled back). A transaction lost with its connection never
// commits (DBXErrException each time); its rollback answers DBXErrNone and
// frees it.
DBX_EXPORT dbx::TDBXResult DBXConnection_Commit(dbx::TDBXConnectionHandle Connection,
                                                dbx::TDBXTransactionHandle Transaction) noexcept;
DBX_EXPORT dbx::TDBXResult DBXConnection_Rollback(dbx::TDBXConnectionHandle Connection,
                                                  dbx::TDBXTransactionHandle Transaction) noexcept;
// The isolation level statements run in now (TTransIsolationLevel);
// DBXErrNone.
DBX_EXPORT dbx::TDBXResult DBXConnection_GetIsolation(dbx::TDBXConnectionHandle Connection,
                                                      std::int64_t* IsolationLevel) noexcept;
// Names (case-sensitive): "ProductVersion", "Database", "UnicodeEncoding",
// "UseUnicode", "UseQuoteChar"; any other answers DBXErrNotSupported, and
// so does a missing value buffer; otherwise the buffer of MaxLength bytes
// (0: no limit) first gets an empty text (nothing when MaxLength is 1 or
// below 0). DBXErrNone with a non-empty answer, DBXErrNotSupported with an
// empty one, the failure's code when asking fails.
// An answer that does not fit, for every property alike: the answer fits
// when its text and the terminating NUL fit into MaxLength bytes, and is
// then written whole. One that does not fit is never cut: the buffer keeps
// the empty text and the result is DBXErrInvalidLength.
DBX_EXPORT dbx::TDBXResult DBXConnection_GetVendorProperty(dbx::TDBXConnectionHandle Connection,
                                                           const char16_t* Name, char16_t* Value,
                                                           std::int64_t MaxLength) noexcept;

// ---- Command and parameter row -------------------------------------------
//
// A live handle of an accepted kind whose object serves no such request (a
// metadata command for SQL work) answers DBXErrNotSupported. Parameters
// are declared with DBXParameterRow_SetParameterType before a value is set
// (DBXErrInvalidOrdinal otherwise); setters hand the command the value in
// the form of the declared type (DBXErrNotSupported when it has none, a
// conversion error when it is out of its range). Output and result
// parameters are set null before every execution. Executing again closes
// the command's last reader.

// The row is the command handle itself.
DBX_EXPORT dbx::TDBXResult DBXCommand_CreateParameterRow(dbx::TDBXCommandHandle Command,
                                                         dbx::TDBXWritableRowHandle* Row) noexcept;
DBX_EXPORT dbx::TDBXResult DBXCommand_Prepare(dbx::TDBXCommandHandle Command, const char16_t* SQL,
                                              std::int64_t Count) noexcept;
// Reader is cleared first.
DBX_EXPORT dbx::TDBXResult DBXCommand_Execute(dbx::TDBXCommandHandle Command,
                                              dbx::TDBXReaderHandle* Reader) noexcept;
DBX_EXPORT dbx::TDBXResult DBXCommand_ExecuteImmediate(dbx::TDBXCommandHandle Command, const char16_t* SQL,
                                                       dbx::TDBXReaderHandle* Reader) noexcept;
// Never a further reader: Reader := none, DBXErrNoData.
DBX_EXPORT dbx::TDBXResult DBXCommand_GetNextReader(dbx::TDBXCommandHandle Command,
                                                    dbx::TDBXReaderHandle* Reader) noexcept;
DBX_EXPORT dbx::TDBXResult DBXCommand_GetRowsAffected(dbx::TDBXCommandHandle Command,
                                                      std::int64_t* Rows) noexcept;
// Does nothing; DBXErrNone.
DBX_EXPORT dbx::TDBXResult DBXCommand_SetMaxBlobSize(dbx::TDBXCommandHandle Command,
                                                     std::int64_t MaxBlobSize) noexcept;
// A metadata command ignores it (DBXErrNone).
DBX_EXPORT dbx::TDBXResult DBXCommand_SetRowSetSize(dbx::TDBXCommandHandle Command,
                                                    std::int64_t RowSetSize) noexcept;
DBX_EXPORT dbx::TDBXResult DBXCommand_GetParameterCount(dbx::TDBXCommandHandle Command,
                                                        std::int64_t* Count) noexcept;
// Size of a text parameter: characters of the host's width, the terminator
// not counted: bytes for 8-bit text (DBXRow_GetString), UTF-16 units for
// wide text (DBXRow_GetWideString; two for a character that may take four
// bytes). An output text declared with that size is read into a buffer of
// Size + 1 such characters.
DBX_EXPORT dbx::TDBXResult DBXCommand_GetParameterType(dbx::TDBXCommandHandle Command, std::int64_t Ordinal,
                                                       std::int64_t* DBXType, std::int64_t* DBXSubType,
                                                       std::int64_t* Size, std::int64_t* Precision,
                                                       std::int64_t* Scale, std::int32_t* Nullable) noexcept;
DBX_EXPORT dbx::TDBXResult DBXParameterRow_SetParameterType(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                            const char16_t* Name, std::int64_t ChildPosition,
                                                            std::int64_t ParamDirection, std::int64_t DBXType,
                                                            std::int64_t DBXSubType, std::int64_t Size,
                                                            std::int64_t Precision, std::int64_t Scale) noexcept;

// ---- Reader ----------------------------------------------------------------

DBX_EXPORT dbx::TDBXResult DBXReader_GetColumnCount(dbx::TDBXReaderHandle Reader, std::int64_t* Count) noexcept;
// Name: a buffer for the column name (NUL-terminated UTF-16). Flags: 1
// nullable, 2 read-only, 4 searchable, 8 auto-increment.
DBX_EXPORT dbx::TDBXResult DBXReader_GetColumnMetadata(dbx::TDBXReaderHandle Reader, std::int64_t Ordinal,
                                                       char16_t* Name, std::int64_t* ColumnType,
                                                       std::int64_t* ColumnSubType, std::int64_t* Length,
                                                       std::int64_t* Precision, std::int64_t* Scale,
                                                       std::int64_t* Flags) noexcept;
// DBXErrNone, or DBXErrEOF past the last row.
DBX_EXPORT dbx::TDBXResult DBXReader_Next(dbx::TDBXReaderHandle Reader) noexcept;

// ---- Row getters (reader column or command output parameter) ---------------
//
// Every getter writes exactly its type: numbers convert from the column's
// or parameter's type by value (DBXErrException when out of range,
// DBXErrNotSupported for a column without a number); texts only from text
// columns of their width, bounded by the column's length (reader) or the
// declared size (parameter). IsNull: -1 / 0 for a reader, 1 / 0 for a
// command. Ordinals outside 0..count-1 answer DBXErrInvalidOrdinal and
// write nothing.

DBX_EXPORT dbx::TDBXResult DBXRow_GetString(dbx::TDBXRowHandle Row, std::int64_t Ordinal, char* Value,
                                            std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetWideString(dbx::TDBXRowHandle Row, std::int64_t Ordinal, char16_t* Value,
                                                std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetBoolean(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                                             std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetUInt8(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::uint8_t* Value,
                                           std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetInt8(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int8_t* Value,
                                          std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetInt16(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int16_t* Value,
                                           std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetInt32(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                                           std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetInt64(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int64_t* Value,
                                           std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetSingle(dbx::TDBXRowHandle Row, std::int64_t Ordinal, float* Value,
                                            std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetDouble(dbx::TDBXRowHandle Row, std::int64_t Ordinal, double* Value,
                                            std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetBcd(dbx::TDBXRowHandle Row, std::int64_t Ordinal, dbx::TBcd* Value,
                                         std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetTimeStamp(dbx::TDBXRowHandle Row, std::int64_t Ordinal,
                                               dbx::TSQLTimeStamp* Value, std::int32_t* IsNull) noexcept;
// Always DBXErrInvalidHandle.
DBX_EXPORT dbx::TDBXResult DBXRow_GetTimeStampOffset(dbx::TDBXRowHandle Row, std::int64_t Ordinal,
                                                     dbx::TSQLTimeStampOffset* Value,
                                                     std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetTime(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                                          std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetDate(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                                          std::int32_t* IsNull) noexcept;
// A blob from BlobOffset (Length - BlobOffset bytes asked for, never more
// than the blob holds past the offset) into Value + ValueOffset, a wide memo
// as UTF-16; fixed and variable bytes whole, variable bytes at Value after
// their 16-bit length. ReturnLength: the bytes of the value. LastIndex is
// not used.
DBX_EXPORT dbx::TDBXResult DBXRow_GetBytes(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::int64_t BlobOffset,
                                           std::uint8_t* Value, std::int64_t LastIndex, std::int64_t ValueOffset,
                                           std::int64_t Length, std::int64_t* ReturnLength,
                                           std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetFixedBytes(dbx::TDBXRowHandle Row, std::int64_t Ordinal, std::uint8_t* Value,
                                                std::int64_t LastIndex, std::int64_t ValueOffset,
                                                std::int32_t* IsNull) noexcept;
// The bytes DBXRow_GetBytes writes for the column: a blob's length (UTF-16
// bytes for a wide memo); the column's length for fixed bytes, and 2 more
// for variable bytes. Live handle of another kind: DBXErrNotSupported.
DBX_EXPORT dbx::TDBXResult DBXRow_GetByteLength(dbx::TDBXRowHandle Row, std::int64_t Ordinal,
                                                std::int64_t* Length, std::int32_t* IsNull) noexcept;
DBX_EXPORT dbx::TDBXResult DBXRow_GetObjectTypeName(dbx::TDBXRowHandle Row, std::int64_t Ordinal,
                                                    char16_t* Value, std::int64_t MaxLength) noexcept;

// ---- Parameter setters ------------------------------------------------------

DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetNull(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetString(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                    const char* Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetWideString(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                        const char16_t* Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetBoolean(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                     std::int32_t Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetUInt8(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                   std::uint8_t Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetInt8(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                  std::int8_t Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetInt16(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                   std::int16_t Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetInt32(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                   std::int32_t Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetInt64(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                   std::int64_t Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetDouble(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                    double Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetSingle(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                    float Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetBcd(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                 dbx::TBcd Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetTimeStamp(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                       dbx::TSQLTimeStamp Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetTimeStampOffset(dbx::TDBXWritableRowHandle Row,
                                                             std::int64_t Ordinal,
                                                             dbx::TSQLTimeStampOffset Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetTime(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                  std::int32_t Value) noexcept;
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetDate(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                  std::int32_t Value) noexcept;
// A blob offset above 0 answers DBXErrNotSupported.
DBX_EXPORT dbx::TDBXResult DBXWritableRow_SetBytes(dbx::TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                                   std::int64_t BlobOffset, const std::uint8_t* Value,
                                                   std::int64_t LastIndex, std::int64_t ValueOffset,
                                                   std::int64_t Length) noexcept;

// ---- Base --------------------------------------------------------------------

// Length in UTF-16 code units of the kept message (64-bit, exact); 0 for a
// driver or metadata handle. LastErrorCode is not used. A null ErrorLen
// answers DBXErrInvalidLength.
DBX_EXPORT dbx::TDBXResult DBXBase_GetErrorMessageLength(dbx::TDBXHandle Handle, std::int64_t LastErrorCode,
                                                         std::int64_t* ErrorLen) noexcept;
// Copies the kept message and its NUL without a size limit (size the buffer
// from DBXBase_GetErrorMessageLength + 1); nothing for a driver or metadata
// handle. A null buffer answers DBXErrInvalidLength.
DBX_EXPORT dbx::TDBXResult DBXBase_GetErrorMessage(dbx::TDBXHandle Handle, std::int64_t LastErrorCode,
                                                   char16_t* ErrorMessage) noexcept;
// Driver: drops one reference, destroyed at none left unless it is a
// process-wide driver (those live until unload). Connection:
// disconnects, destroyed. Reader: closed, stays with its owner. Command and
// metadata command: destroyed. DBXErrNone.
DBX_EXPORT dbx::TDBXResult DBXBase_Close(dbx::TDBXHandle Handle) noexcept;

}  // extern "C"

namespace dbx::dbexp4 {

// The framework version number encoded in a "DriverPackageLoader" value:
// the three characters that end with the "0" of the first "0.bpl" as an
// integer; 110 when there is no "0.bpl"; 0 when those characters are no
// integer.
std::int32_t IdeVersionFromPackageLoader(std::u16string_view loader) noexcept;

// The next framework transaction id: 1, 2, 3 ... across the process, one
// per call also when several threads ask at once.
std::int32_t NextTransactionID() noexcept;

// Calls the host's trace callback with its handle, the category and the
// message as a NUL-terminated text; the callback's answer is ignored. The
// trampoline DBXDriver_CreateConnection gives every connection.
void TraceCallbackTrampoline(TDBXTraceCallback HostFunc, std::u16string_view Message, std::int64_t Category,
                             void* CallbackHandle) noexcept;

}  // namespace dbx::dbexp4
