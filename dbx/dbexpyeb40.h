/* dbexpyeb40.h: the public interface of libdbexpyeb40.so, a dbExpress
 * driver for InterBase and Firebird.
 *
 * Declares the library's 68 entry points (the two dbExpress 3 entry points
 * getSQLDriverInterBase and getSQLDriverFirebird, and the 66 functions of
 * the dbExpress 4 flat API), the types they take and their result codes.
 * The installed header stands on its own, for C (C11) and C++ (C++17 or
 * later): in C++ the types and result codes are in namespace dbx and, by
 * using-declarations, in the global namespace as in C; the functions are
 * extern "C" and noexcept. A host links with -ldbexpyeb40 (pkg-config
 * dbexpyeb40) or opens the library with dlopen and looks the names up. (In
 * the source tree this header includes the value records from
 * core/SqlRecords.h; the installed copy holds them in that include's place.)
 *
 * Every export catches every failure: it keeps the message where the handle
 * keeps messages and answers DBXErrException. The handle is always the
 * first argument and is validated against the library's live handles
 * before it is used: a null handle, a pointer that is no live handle and a
 * live handle of a kind the export does not accept all answer
 * DBXErrInvalidHandle, except DBXRow_GetByteLength, which answers
 * DBXErrNotSupported for a live handle of another kind.
 *
 * Widths: counts, ordinals, types, lengths and offsets are 64-bit signed;
 * Booleans and null flags 32-bit (0 false, -1 true when the driver writes
 * them); texts NUL-terminated UTF-16 except DBXRow_GetString and
 * DBXWritableRow_SetString (8-bit). Ordinals count from 0. The result is
 * the 16-bit code zero-extended (TDBXResult).
 *
 * Records: TBcd (34 bytes), TSQLTimeStamp (16) and TSQLTimeStampOffset
 * (20) have the packed layouts declared below. DBXWritableRow_SetBcd,
 * _SetTimeStamp and _SetTimeStampOffset take the record itself by value,
 * as the platform's C calling convention passes a struct argument, never a
 * pointer to it; a host declares the record with the same layout and
 * passes it as it is. The getters write a record through the pointer the
 * host gives.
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
#ifndef DBEXPYEB40_H
#define DBEXPYEB40_H

#include <stdint.h>

#ifdef __cplusplus
#define DBXYEB40_NOEXCEPT noexcept
#define DBXYEB40_CODE(Name, Value) inline constexpr TDBXErrorCode Name = Value;
#else
#include <uchar.h>
#define DBXYEB40_NOEXCEPT
#define DBXYEB40_CODE(Name, Value) enum { Name = Value };
#endif

#if defined(__GNUC__)
#define DBXYEB40_API __attribute__((visibility("default")))
#else
#define DBXYEB40_API
#endif

#ifdef __cplusplus
namespace dbx {
#endif

/* ---- Result codes ---------------------------------------------------------- */

// The 16-bit code itself, as the driver objects' operations answer it.
typedef uint16_t TDBXErrorCode;
// The export's result: the code zero-extended.
typedef int64_t TDBXResult;

DBXYEB40_CODE(DBXErrNone, 0)
// A null handle, a pointer that is no live handle, or a live handle of a
// kind the export does not accept.
DBXYEB40_CODE(DBXErrInvalidHandle, 4)
// The request is not supported (unknown vendor property or metadata request,
// missing entry function, byte access to a column that holds no bytes).
DBXYEB40_CODE(DBXErrNotSupported, 5)
DBXYEB40_CODE(DBXErrInvalidOrdinal, 8)
DBXYEB40_CODE(DBXErrEOF, 10)
DBXYEB40_CODE(DBXErrInvalidUserOrPassword, 12)
// The caller's buffer cannot take the answer (also: a required buffer or out
// pointer is missing).
DBXYEB40_CODE(DBXErrInvalidLength, 14)
DBXYEB40_CODE(DBXErrNoData, 100)
// A failure was caught; its message is kept on the connection or the cursor.
DBXYEB40_CODE(DBXErrException, 65535)

/* ---- Handles --------------------------------------------------------------- */

// Opaque to the host. A handle is the address of a live driver object (or of
// a transaction record); the exports validate it before use. A handle is
// invalid once it is closed, and a host must not use it again: the handle
// of a destroyed object (a connection, command or metadata command after
// DBXBase_Close; a transaction after its commit or rollback, or with its
// connection's disconnect) answers DBXErrInvalidHandle until a new object
// takes its address, and from then on reaches that object. A closed reader
// stays its command's until the command goes (DBXReader_Next answers
// DBXErrEOF, its getters DBXErrInvalidOrdinal); a process-wide driver lives
// until the library is unloaded.
typedef void* TDBXHandle;
typedef TDBXHandle TDBXDriverHandle;
typedef TDBXHandle TDBXConnectionHandle;
typedef TDBXHandle TDBXCommandHandle;
typedef TDBXHandle TDBXReaderHandle;
typedef TDBXHandle TDBXRowHandle;          // a reader or a command
typedef TDBXHandle TDBXWritableRowHandle;  // a command (its parameter row)
typedef TDBXHandle TDBXMetaDataHandle;
typedef TDBXHandle TDBXTransactionHandle;

/* ---- Value records ----------------------------------------------------------- */

// TBcd (34 bytes), TSQLTimeStamp (16) and TSQLTimeStampOffset (20): the
// framework's fixed-layout value records, passed byte for byte (read or
// write them in unaligned memory through memcpy).
#include "core/SqlRecords.h"

/* ---- Trace callback ------------------------------------------------------------ */

// The framework's callback-result type; the driver ignores the value.
typedef int32_t TDBXCallbackResult;

// The host's trace callback: its own handle, a trace category and a
// NUL-terminated UTF-16 message.
typedef TDBXCallbackResult (*TDBXTraceCallback)(void* CallbackHandle, int64_t TraceCategory,
                                                const char16_t* Message);

#ifdef __cplusplus
}  // namespace dbx

// The same names without the namespace, as C has them.
using dbx::DBXErrEOF;
using dbx::DBXErrException;
using dbx::DBXErrInvalidHandle;
using dbx::DBXErrInvalidLength;
using dbx::DBXErrInvalidOrdinal;
using dbx::DBXErrInvalidUserOrPassword;
using dbx::DBXErrNoData;
using dbx::DBXErrNone;
using dbx::DBXErrNotSupported;
using dbx::TBcd;
using dbx::TDBXCallbackResult;
using dbx::TDBXCommandHandle;
using dbx::TDBXConnectionHandle;
using dbx::TDBXDriverHandle;
using dbx::TDBXErrorCode;
using dbx::TDBXHandle;
using dbx::TDBXMetaDataHandle;
using dbx::TDBXReaderHandle;
using dbx::TDBXResult;
using dbx::TDBXRowHandle;
using dbx::TDBXTraceCallback;
using dbx::TDBXTransactionHandle;
using dbx::TDBXWritableRowHandle;
using dbx::TSQLTimeStamp;
using dbx::TSQLTimeStampOffset;

extern "C" {
#endif

// ---- dbExpress 3 entry points ------------------------------------------------

// Hand out the process-wide driver of their server kind (the two texts are
// ignored): DBXErrNone with the driver, or DBXErrInvalidLength without an
// out pointer. A driver handed out here is never freed before the library is
// unloaded, whatever DBXBase_Close calls follow.
DBXYEB40_API TDBXErrorCode getSQLDriverInterBase(const char16_t* VendorLib, const char16_t* ResourceFile,
                                                 TDBXDriverHandle* Driver) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXErrorCode getSQLDriverFirebird(const char16_t* VendorLib, const char16_t* ResourceFile,
                                                TDBXDriverHandle* Driver) DBXYEB40_NOEXCEPT;

// ---- Loader, driver, connection -----------------------------------------

// Properties: `Count` pairs of NUL-terminated UTF-16 names and values. Finds
// the entry function named by "GetDriverFunc" (only getSQLDriverInterBase and
// getSQLDriverFirebird may be named), calls it, adds a reference to the
// driver and sets its framework version from "DriverPackageLoader".
// DBXErrNotSupported when the name is missing or unknown or no driver comes
// back; then nothing is written to Driver. ErrorMessage is not used.
DBXYEB40_API TDBXResult DBXLoader_GetDriver(int64_t Count, const char16_t* const* Names,
                                            const char16_t* const* Values, char16_t* ErrorMessage,
                                            TDBXDriverHandle* Driver) DBXYEB40_NOEXCEPT;
// A new connection of the driver (its framework version, the trace
// trampoline set); closed and destroyed by DBXBase_Close.
// DBXErrNotSupported when the driver makes no connections; Connection is
// cleared first.
DBXYEB40_API TDBXResult DBXDriver_CreateConnection(TDBXDriverHandle Driver,
                                                   TDBXConnectionHandle* Connection) DBXYEB40_NOEXCEPT;
// The driver reports no version: an empty text; DBXErrNone. A buffer of
// MaxLength bytes that cannot hold it answers DBXErrInvalidLength.
DBXYEB40_API TDBXResult DBXDriver_GetVersion(TDBXDriverHandle Driver, char16_t* Version,
                                             int64_t MaxLength) DBXYEB40_NOEXCEPT;
// "User_Name", "Password" and "Database" log in; every other property the
// option table knows goes to the connection's option setter (first
// occurrence of each name only, names it does not know are skipped). A
// value an option cannot take answers DBXErrException with a message naming
// the property and does not log in. Otherwise the connect's code
// (DBXErrInvalidUserOrPassword: the server refused the login). On a
// connection that is connected already nothing happens: DBXErrNone, and no
// option, database or login changes. Options stay set across
// DBXConnection_Disconnect and a later Connect until a Connect sets them
// again; "Reconnect" is on until one sets it off.
DBXYEB40_API TDBXResult DBXConnection_Connect(TDBXConnectionHandle Connection, int64_t Count,
                                              const char16_t* const* Names,
                                              const char16_t* const* Values) DBXYEB40_NOEXCEPT;
// Ends the connection's transactions and detaches; their handles are freed
// with them (and answer DBXErrInvalidHandle from then on).
DBXYEB40_API TDBXResult DBXConnection_Disconnect(TDBXConnectionHandle Connection) DBXYEB40_NOEXCEPT;
// Registers the host's trace callback and its handle (options eConnCallBack
// and eConnCallBackInfo); DBXErrNone.
DBXYEB40_API TDBXResult DBXConnection_SetCallbackEvent(TDBXConnectionHandle Connection, void* CallbackHandle,
                                                       TDBXTraceCallback CallbackEvent) DBXYEB40_NOEXCEPT;
// A new command handle (also its parameter row) of the connection:
// "Dbx.StoredProcedure" takes its text as a procedure name, any other type
// but "Dbx.MetaData" (DBXErrNotSupported for now) as SQL. A command runs its
// statements in the connection's current transaction (the latest listed,
// else the default one); the driver's own types "InterBase.SQL.
// FirstTransaction" and "InterBase.SQL.FirstTransaction.CompiledInCurrent"
// run them in the first listed transaction instead (the earliest begun of
// those not ended), compiled there or in the current one (a statement is
// compiled once, against the metadata its compiling transaction sees, and
// runs on the data of the one it runs in). Command is cleared first;
// DBXBase_Close destroys the command.
DBXYEB40_API TDBXResult DBXConnection_CreateCommand(TDBXConnectionHandle Connection, const char16_t* CommandType,
                                                    TDBXCommandHandle* Command) DBXYEB40_NOEXCEPT;
// Always DBXErrNotSupported for a live connection; writes nothing.
DBXYEB40_API TDBXResult DBXConnection_GetMetaData(TDBXConnectionHandle Connection,
                                                  TDBXMetaDataHandle* MetaData) DBXYEB40_NOEXCEPT;
// A new transaction handle with the next transaction id and the isolation
// level (any level but 0 to 4 becomes custom, read only), then the
// connection's begin. Transaction is null unless the begin answers
// DBXErrNone; a failed begin frees what it made.
DBXYEB40_API TDBXResult DBXConnection_BeginTransaction(TDBXConnectionHandle Connection,
                                                       TDBXTransactionHandle* Transaction,
                                                       int64_t IsolationLevel) DBXYEB40_NOEXCEPT;
// Commit or roll back a transaction handle this connection handed out (any
// other, and one freed by a disconnect, answers DBXErrInvalidHandle). On
// DBXErrNone the handle is destroyed; on a failure it stays valid (a failed
// commit can be rolled back). A transaction lost with its connection never
// commits (DBXErrException each time); its rollback answers DBXErrNone and
// frees it.
DBXYEB40_API TDBXResult DBXConnection_Commit(TDBXConnectionHandle Connection,
                                             TDBXTransactionHandle Transaction) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXConnection_Rollback(TDBXConnectionHandle Connection,
                                               TDBXTransactionHandle Transaction) DBXYEB40_NOEXCEPT;
// The isolation level statements run in now (TTransIsolationLevel);
// DBXErrNone.
DBXYEB40_API TDBXResult DBXConnection_GetIsolation(TDBXConnectionHandle Connection,
                                                   int64_t* IsolationLevel) DBXYEB40_NOEXCEPT;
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
DBXYEB40_API TDBXResult DBXConnection_GetVendorProperty(TDBXConnectionHandle Connection, const char16_t* Name,
                                                        char16_t* Value, int64_t MaxLength) DBXYEB40_NOEXCEPT;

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
DBXYEB40_API TDBXResult DBXCommand_CreateParameterRow(TDBXCommandHandle Command,
                                                      TDBXWritableRowHandle* Row) DBXYEB40_NOEXCEPT;
// SQL goes to the server in the connection's character set ("ServerCharSet";
// NONE: the system's code page; with "UseUnicode": UTF-8), and so do the
// call the driver builds of a stored procedure and a metadata request's
// query. A character that set cannot hold fails the call that would send
// the text (Prepare, or Execute and ExecuteImmediate where the statement is
// prepared on the server then) with DBXErrException, the character named in
// the message, and nothing is sent: it is never replaced.
DBXYEB40_API TDBXResult DBXCommand_Prepare(TDBXCommandHandle Command, const char16_t* SQL,
                                           int64_t Count) DBXYEB40_NOEXCEPT;
// Reader is cleared first.
DBXYEB40_API TDBXResult DBXCommand_Execute(TDBXCommandHandle Command, TDBXReaderHandle* Reader) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXCommand_ExecuteImmediate(TDBXCommandHandle Command, const char16_t* SQL,
                                                    TDBXReaderHandle* Reader) DBXYEB40_NOEXCEPT;
// Never a further reader: Reader := none, DBXErrNoData.
DBXYEB40_API TDBXResult DBXCommand_GetNextReader(TDBXCommandHandle Command,
                                                 TDBXReaderHandle* Reader) DBXYEB40_NOEXCEPT;
// The rows the command's last execution affected, a 32-bit count widened
// without sign (a metadata command: 0). After an execution that failed:
// 4,294,967,295 (unknown) with DBXErrNone.
DBXYEB40_API TDBXResult DBXCommand_GetRowsAffected(TDBXCommandHandle Command, int64_t* Rows) DBXYEB40_NOEXCEPT;
// Does nothing; DBXErrNone.
DBXYEB40_API TDBXResult DBXCommand_SetMaxBlobSize(TDBXCommandHandle Command,
                                                  int64_t MaxBlobSize) DBXYEB40_NOEXCEPT;
// A metadata command ignores it (DBXErrNone).
DBXYEB40_API TDBXResult DBXCommand_SetRowSetSize(TDBXCommandHandle Command, int64_t RowSetSize) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXCommand_GetParameterCount(TDBXCommandHandle Command, int64_t* Count) DBXYEB40_NOEXCEPT;
// Size of a text parameter: characters of the host's width, the terminator
// not counted: bytes for 8-bit text (DBXRow_GetString), UTF-16 units for
// wide text (DBXRow_GetWideString; two for a character that may take four
// bytes). An output text declared with that size is read into a buffer of
// Size + 1 such characters. A blob output declared without a size reports
// after the execute the room its text is read in with either getter: its
// length in bytes (DBXRow_GetByteLength), and for a wide memo at least the
// bytes of its text's UTF-8 form, which DBXRow_GetString gives.
DBXYEB40_API TDBXResult DBXCommand_GetParameterType(TDBXCommandHandle Command, int64_t Ordinal, int64_t* DBXType,
                                                    int64_t* DBXSubType, int64_t* Size, int64_t* Precision,
                                                    int64_t* Scale, int32_t* Nullable) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXParameterRow_SetParameterType(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                         const char16_t* Name, int64_t ChildPosition,
                                                         int64_t ParamDirection, int64_t DBXType,
                                                         int64_t DBXSubType, int64_t Size, int64_t Precision,
                                                         int64_t Scale) DBXYEB40_NOEXCEPT;

// ---- Reader ----------------------------------------------------------------

DBXYEB40_API TDBXResult DBXReader_GetColumnCount(TDBXReaderHandle Reader, int64_t* Count) DBXYEB40_NOEXCEPT;
// Name: a buffer for the column name (NUL-terminated UTF-16). Flags: 1
// nullable, 2 read-only, 4 searchable, 8 auto-increment.
DBXYEB40_API TDBXResult DBXReader_GetColumnMetadata(TDBXReaderHandle Reader, int64_t Ordinal, char16_t* Name,
                                                    int64_t* ColumnType, int64_t* ColumnSubType, int64_t* Length,
                                                    int64_t* Precision, int64_t* Scale,
                                                    int64_t* Flags) DBXYEB40_NOEXCEPT;
// DBXErrNone, or DBXErrEOF past the last row.
DBXYEB40_API TDBXResult DBXReader_Next(TDBXReaderHandle Reader) DBXYEB40_NOEXCEPT;

// ---- Row getters (reader column or command output parameter) ---------------
//
// Every getter writes exactly its type: numbers convert from the column's
// or parameter's type by value (DBXErrException when out of range,
// DBXErrNotSupported for a column without a number); texts from text
// columns, bounded by the column's length (reader) or the declared size
// (parameter). DBXRow_GetString reads 8-bit texts only and refuses a
// reader's text blob (memo) with DBXErrNotSupported: read it with
// DBXRow_GetBytes. DBXRow_GetWideString reads a reader's 8-bit text column
// (a metadata answer's names too, as the server sent them when the request
// ran) decoded from the set the server sent its bytes in (below), at most
// the column's length in UTF-16 units and the terminator (a text never takes
// more UTF-16 units than bytes, so a buffer of the column's 8-bit length
// in UTF-16 units and one more holds it), and a reader's memo as its text,
// at most as many UTF-16 units as DBXRow_GetByteLength reports for it and
// the terminator (DBXErrInvalidLength, nothing written, for a text that
// does not fit). Both read a command's text blob output, bounded by its
// declared size or, declared without one, by the size
// DBXCommand_GetParameterType reports for it after the execute (in
// characters of their width). IsNull:
// -1 / 0 for a reader, 1 / 0 for a command. Ordinals outside 0..count-1
// answer DBXErrInvalidOrdinal and write nothing.
//
// A CHAR(n) reads as its n characters (blank-padded unless trimmed) in
// every character set, GBK, CP943C and GB18030 among them. Without
// "UseUnicode" DBXRow_GetString gives the server's bytes as they stand and
// DBXRow_GetWideString of a column or an output (a text blob, and a text
// blob output declared as an 8-bit memo, too) decodes them from the
// connection's character set; a connection of character set NONE gets
// each text in its column's own set and decodes it from that set (NONE
// and OCTETS columns: the system code page). Bytes the set does not hold
// read as U+FFFD.

DBXYEB40_API TDBXResult DBXRow_GetString(TDBXRowHandle Row, int64_t Ordinal, char* Value,
                                         int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetWideString(TDBXRowHandle Row, int64_t Ordinal, char16_t* Value,
                                             int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetBoolean(TDBXRowHandle Row, int64_t Ordinal, int32_t* Value,
                                          int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetUInt8(TDBXRowHandle Row, int64_t Ordinal, uint8_t* Value,
                                        int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetInt8(TDBXRowHandle Row, int64_t Ordinal, int8_t* Value,
                                       int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetInt16(TDBXRowHandle Row, int64_t Ordinal, int16_t* Value,
                                        int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetInt32(TDBXRowHandle Row, int64_t Ordinal, int32_t* Value,
                                        int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetInt64(TDBXRowHandle Row, int64_t Ordinal, int64_t* Value,
                                        int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetSingle(TDBXRowHandle Row, int64_t Ordinal, float* Value,
                                         int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetDouble(TDBXRowHandle Row, int64_t Ordinal, double* Value,
                                         int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetBcd(TDBXRowHandle Row, int64_t Ordinal, TBcd* Value,
                                      int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetTimeStamp(TDBXRowHandle Row, int64_t Ordinal, TSQLTimeStamp* Value,
                                            int32_t* IsNull) DBXYEB40_NOEXCEPT;
// Always DBXErrInvalidHandle.
DBXYEB40_API TDBXResult DBXRow_GetTimeStampOffset(TDBXRowHandle Row, int64_t Ordinal, TSQLTimeStampOffset* Value,
                                                  int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetTime(TDBXRowHandle Row, int64_t Ordinal, int32_t* Value,
                                       int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetDate(TDBXRowHandle Row, int64_t Ordinal, int32_t* Value,
                                       int32_t* IsNull) DBXYEB40_NOEXCEPT;
// A blob from BlobOffset (Length - BlobOffset bytes asked for, never more
// than the blob holds past the offset) into Value + ValueOffset, a wide memo
// as UTF-16; fixed and variable bytes whole, variable bytes at Value after
// their 16-bit length. ReturnLength: the bytes of the value. LastIndex is
// not used. A command's output parameter of a fixed size that Length cannot
// hold, or a non-null one read with Length 0, answers DBXErrInvalidLength
// and nothing is written.
DBXYEB40_API TDBXResult DBXRow_GetBytes(TDBXRowHandle Row, int64_t Ordinal, int64_t BlobOffset, uint8_t* Value,
                                        int64_t LastIndex, int64_t ValueOffset, int64_t Length,
                                        int64_t* ReturnLength, int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetFixedBytes(TDBXRowHandle Row, int64_t Ordinal, uint8_t* Value, int64_t LastIndex,
                                             int64_t ValueOffset, int32_t* IsNull) DBXYEB40_NOEXCEPT;
// The bytes DBXRow_GetBytes writes for the column: a blob's length (UTF-16
// bytes for a wide memo); the column's length for fixed bytes, and 2 more
// for variable bytes; 0, and IsNull -1, where DBXRow_GetBytes reads null.
// Live handle of another kind: DBXErrNotSupported.
DBXYEB40_API TDBXResult DBXRow_GetByteLength(TDBXRowHandle Row, int64_t Ordinal, int64_t* Length,
                                             int32_t* IsNull) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXRow_GetObjectTypeName(TDBXRowHandle Row, int64_t Ordinal, char16_t* Value,
                                                 int64_t MaxLength) DBXYEB40_NOEXCEPT;

// ---- Parameter setters ------------------------------------------------------

DBXYEB40_API TDBXResult DBXWritableRow_SetNull(TDBXWritableRowHandle Row, int64_t Ordinal) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetString(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                 const char* Value) DBXYEB40_NOEXCEPT;
// Without "UseUnicode" the text goes to the server in the connection's
// character set; a connection of character set NONE sends it in the set
// its marker stands for (its column's; NONE, OCTETS and markers of no text:
// the system code page), the set it reads outputs in. A character that set
// cannot hold fails DBXCommand_Execute with DBXErrException, nothing sent.
DBXYEB40_API TDBXResult DBXWritableRow_SetWideString(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                     const char16_t* Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetBoolean(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                  int32_t Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetUInt8(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                uint8_t Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetInt8(TDBXWritableRowHandle Row, int64_t Ordinal,
                                               int8_t Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetInt16(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                int16_t Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetInt32(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                int32_t Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetInt64(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                int64_t Value) DBXYEB40_NOEXCEPT;
// A NaN or infinite value kept as a float for a marker of integers or exact
// numbers (SMALLINT, INTEGER, BIGINT, NUMERIC, DECIMAL) is refused by
// DBXCommand_Execute (65535) with nothing stored, where a float column takes
// it as the server does (declared as an integer or a decimal, the setter
// refuses it). A parameter declared as a float with the size of a decimal
// record (34) is a decimal, and the value given is stored as that decimal;
// one declared as a float of the money sub-type (21) is a currency, and the
// value is stored in ten-thousandths (a value beyond a currency's range is
// refused). The integer and decimal setters keep the same two rules.
DBXYEB40_API TDBXResult DBXWritableRow_SetDouble(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                 double Value) DBXYEB40_NOEXCEPT;
// As DBXWritableRow_SetDouble.
DBXYEB40_API TDBXResult DBXWritableRow_SetSingle(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                 float Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetBcd(TDBXWritableRowHandle Row, int64_t Ordinal,
                                              TBcd Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetTimeStamp(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                    TSQLTimeStamp Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetTimeStampOffset(TDBXWritableRowHandle Row, int64_t Ordinal,
                                                          TSQLTimeStampOffset Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetTime(TDBXWritableRowHandle Row, int64_t Ordinal,
                                               int32_t Value) DBXYEB40_NOEXCEPT;
DBXYEB40_API TDBXResult DBXWritableRow_SetDate(TDBXWritableRowHandle Row, int64_t Ordinal,
                                               int32_t Value) DBXYEB40_NOEXCEPT;
// Stores the bytes of Value from ValueOffset up to LastIndex (LastIndex -
// ValueOffset bytes); Length is the size of the host's buffer and is not
// used. LastIndex below ValueOffset answers DBXErrInvalidLength; a blob
// offset above 0 DBXErrNotSupported.
DBXYEB40_API TDBXResult DBXWritableRow_SetBytes(TDBXWritableRowHandle Row, int64_t Ordinal, int64_t BlobOffset,
                                                const uint8_t* Value, int64_t LastIndex, int64_t ValueOffset,
                                                int64_t Length) DBXYEB40_NOEXCEPT;

// ---- Base --------------------------------------------------------------------

// Length in UTF-16 code units of the kept message (64-bit, exact): a
// connection's own, a command's (its cursor's), a reader's own, and a
// metadata command's (its last failed request's); 0 for a driver.
// LastErrorCode is not used. A null ErrorLen answers DBXErrInvalidLength.
DBXYEB40_API TDBXResult DBXBase_GetErrorMessageLength(TDBXHandle Handle, int64_t LastErrorCode,
                                                      int64_t* ErrorLen) DBXYEB40_NOEXCEPT;
// Copies the same kept message and its NUL without a size limit (size the
// buffer from DBXBase_GetErrorMessageLength + 1); nothing for a driver. A
// null buffer answers DBXErrInvalidLength.
DBXYEB40_API TDBXResult DBXBase_GetErrorMessage(TDBXHandle Handle, int64_t LastErrorCode,
                                                char16_t* ErrorMessage) DBXYEB40_NOEXCEPT;
// Driver: drops one reference, destroyed at none left unless it is a
// process-wide driver (those live until unload). Connection:
// disconnects, destroyed (DBXErrNone, also after a failed disconnect).
// Reader: closed, stays with its owner; closing the last reader of an
// implicit transaction commits it, and a commit that fails rolls its work
// back and answers its code (DBXErrException), its message kept on the
// reader and its command (DBXBase_GetErrorMessage). Command and metadata
// command: destroyed, DBXErrNone.
DBXYEB40_API TDBXResult DBXBase_Close(TDBXHandle Handle) DBXYEB40_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"
#endif

#undef DBXYEB40_NOEXCEPT
#undef DBXYEB40_CODE
#undef DBXYEB40_API

#endif  // DBEXPYEB40_H
