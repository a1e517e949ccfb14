/* dbexp4: the dbExpress 4 exports. See dbexp4.h for the contract.
 *
 * Every export first validates its handle against the registry of live
 * handles (no pointer is dereferenced before that), then does its work
 * inside `Guarded`, which turns any escaping exception into
 * DBXErrException with the message kept on the handle. Exports whose
 * objects do not answer yet (`Pending`) report DBXErrNotSupported for an
 * accepted handle. */
#include "dbx/dbexp4.h"

#include <exception>
#include <string>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "dbx/dbexp.h"
#include "dbx/dbxibc.h"

using namespace dbx;

namespace {

constexpr THandleKinds kDriver{THandleKind::Driver};
constexpr THandleKinds kConnection{THandleKind::Connection};
constexpr THandleKinds kCommand{THandleKind::Command};
constexpr THandleKinds kCommandOrMetaData{THandleKind::Command, THandleKind::MetaData};
constexpr THandleKinds kReader{THandleKind::Cursor};
constexpr THandleKinds kRow{THandleKind::Cursor, THandleKind::Command};

// Keeps the message of an escaped failure on the handle, when it is (still)
// a live object.
void KeepMessage(const void* handle, std::u16string_view message) noexcept {
  if (TCRSQLObject* object = FindObject(handle, THandleKinds::AllObjects())) object->KeepErrorMessage(message);
}

// Runs an export's body; whatever escapes it answers DBXErrException.
template <class Body>
TDBXResult Guarded(const void* handle, Body&& body) noexcept {
  try {
    return body();
  } catch (const Exception& e) {
    KeepMessage(handle, e.Message());
  } catch (const std::exception& e) {
    try {
      KeepMessage(handle, FromUtf8(e.what()));
    } catch (...) {
      KeepMessage(handle, u"Out of memory");
    }
  } catch (...) {
    KeepMessage(handle, u"Unknown exception");
  }
  return DBXErrException;
}

// The answer of an export whose driver objects do not answer yet: 4 for a
// handle it does not accept, otherwise 5.
TDBXResult Pending(const void* handle, THandleKinds accepted) noexcept {
  return FindObject(handle, accepted) != nullptr ? DBXErrNotSupported : DBXErrInvalidHandle;
}

bool IsTransaction(const void* handle) noexcept {
  const auto kind = dbexp::HandleKind(handle);
  return kind && *kind == THandleKind::Transaction;
}

char16_t AsciiLower(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool SameTextAscii(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The value of the first property named `name` (ASCII letter case ignored);
// empty when there is none. Null arrays and null entries count as absent.
std::u16string FindPropertyValue(std::u16string_view name, std::int64_t count, const char16_t* const* names,
                                 const char16_t* const* values) {
  if (names == nullptr) return {};
  for (std::int64_t i = 0; i < count; ++i) {
    if (names[i] == nullptr || !SameTextAscii(names[i], name)) continue;
    if (values == nullptr || values[i] == nullptr) return {};
    return values[i];
  }
  return {};
}

// The library's own entry functions, by exported name (case-sensitive).
TGetSQLDriverFunc FindEntryFunction(std::u16string_view name) noexcept {
  struct TEntry {
    std::u16string_view Name;
    TGetSQLDriverFunc Func;
  };
  static constexpr TEntry kEntries[] = {
      {u"getSQLDriverInterBase", &getSQLDriverInterBase},
      {u"getSQLDriverFirebird", &getSQLDriverFirebird},
  };
  for (const TEntry& e : kEntries)
    if (e.Name == name) return e.Func;
  return nullptr;
}

}  // namespace

namespace dbx::dbexp4 {

std::int32_t IdeVersionFromPackageLoader(std::u16string_view loader) noexcept {
  const std::size_t pos = loader.find(u"0.bpl");
  if (pos == std::u16string_view::npos) return 110;
  if (pos < 2) return 0;
  const std::u16string_view digits = loader.substr(pos - 2, 3);
  std::size_t i = 0;
  const bool negative = digits[0] == u'-';
  if (digits[0] == u'-' || digits[0] == u'+') i = 1;
  std::int32_t value = 0;
  for (; i < digits.size(); ++i) {
    if (digits[i] < u'0' || digits[i] > u'9') return 0;
    value = value * 10 + (digits[i] - u'0');
  }
  return negative ? -value : value;
}

}  // namespace dbx::dbexp4

extern "C" {

// ---- Loader, driver, connection ---------------------------------------------------

TDBXResult DBXLoader_GetDriver(std::int64_t Count, const char16_t* const* Names, const char16_t* const* Values,
                               char16_t*, TDBXDriverHandle* Driver) noexcept {
  return Guarded(nullptr, [&]() -> TDBXResult {
    const TGetSQLDriverFunc entry = FindEntryFunction(FindPropertyValue(u"GetDriverFunc", Count, Names, Values));
    if (entry == nullptr) return DBXErrNotSupported;
    if (Driver == nullptr) return DBXErrInvalidLength;
    const std::u16string vendorLib = FindPropertyValue(u"VendorLib", Count, Names, Values);
    const std::u16string libraryName = FindPropertyValue(u"LibraryName", Count, Names, Values);
    TDBXDriverHandle found = nullptr;
    entry(vendorLib.c_str(), libraryName.c_str(), &found);  // its code is not looked at
    // Kind Driver is made only by TCRSQLDriver.
    auto* driver = static_cast<TCRSQLDriver*>(FindObject(found, kDriver));
    if (driver == nullptr) return DBXErrNotSupported;
    const std::u16string loader = FindPropertyValue(u"DriverPackageLoader", Count, Names, Values);
    driver->AddRef();
    driver->SetIdeVer(dbexp4::IdeVersionFromPackageLoader(loader));
    *Driver = found;
    return DBXErrNone;
  });
}

TDBXResult DBXDriver_CreateConnection(TDBXDriverHandle Driver, TDBXConnectionHandle*) noexcept {
  return Pending(Driver, kDriver);
}

TDBXResult DBXDriver_GetVersion(TDBXDriverHandle Driver, char16_t*, std::int64_t) noexcept {
  return FindObject(Driver, kDriver) != nullptr ? DBXErrNone : DBXErrInvalidHandle;
}

TDBXResult DBXConnection_Connect(TDBXConnectionHandle Connection, std::int64_t, const char16_t* const*,
                                 const char16_t* const*) noexcept {
  return Pending(Connection, kConnection);
}

TDBXResult DBXConnection_Disconnect(TDBXConnectionHandle Connection) noexcept {
  return Pending(Connection, kConnection);
}

TDBXResult DBXConnection_SetCallbackEvent(TDBXConnectionHandle Connection, void*, TDBXTraceCallback) noexcept {
  return Pending(Connection, kConnection);
}

TDBXResult DBXConnection_CreateCommand(TDBXConnectionHandle Connection, const char16_t*,
                                       TDBXCommandHandle*) noexcept {
  return Pending(Connection, kConnection);
}

TDBXResult DBXConnection_GetMetaData(TDBXConnectionHandle Connection, TDBXMetaDataHandle*) noexcept {
  return FindObject(Connection, kConnection) != nullptr ? DBXErrNotSupported : DBXErrInvalidHandle;
}

TDBXResult DBXConnection_BeginTransaction(TDBXConnectionHandle Connection, TDBXTransactionHandle*,
                                          std::int64_t) noexcept {
  return Pending(Connection, kConnection);
}

TDBXResult DBXConnection_Commit(TDBXConnectionHandle Connection, TDBXTransactionHandle Transaction) noexcept {
  if (!IsTransaction(Transaction)) return DBXErrInvalidHandle;
  return Pending(Connection, kConnection);
}

TDBXResult DBXConnection_Rollback(TDBXConnectionHandle Connection, TDBXTransactionHandle Transaction) noexcept {
  if (!IsTransaction(Transaction)) return DBXErrInvalidHandle;
  return Pending(Connection, kConnection);
}

TDBXResult DBXConnection_GetIsolation(TDBXConnectionHandle Connection, std::int64_t*) noexcept {
  return FindObject(Connection, kConnection) != nullptr ? DBXErrNone : DBXErrInvalidHandle;
}

TDBXResult DBXConnection_GetVendorProperty(TDBXConnectionHandle Connection, const char16_t*, char16_t* Value,
                                           std::int64_t MaxLength) noexcept {
  if (FindObject(Connection, kConnection) == nullptr) return DBXErrInvalidHandle;
  if (Value == nullptr) return DBXErrNotSupported;
  dbexp::CopyToBuffer(u"", Value, MaxLength);
  // No connection answers a property yet: the text stays empty.
  return DBXErrNotSupported;
}

// ---- Command and parameter row -------------------------------------------------------

TDBXResult DBXCommand_CreateParameterRow(TDBXCommandHandle Command, TDBXWritableRowHandle* Row) noexcept {
  if (FindObject(Command, kCommand) == nullptr) return DBXErrInvalidHandle;
  if (Row == nullptr) return DBXErrInvalidLength;
  *Row = Command;
  return DBXErrNone;
}

TDBXResult DBXCommand_Prepare(TDBXCommandHandle Command, const char16_t*, std::int64_t) noexcept {
  return Pending(Command, kCommandOrMetaData);
}

TDBXResult DBXCommand_Execute(TDBXCommandHandle Command, TDBXReaderHandle* Reader) noexcept {
  if (Reader != nullptr) *Reader = nullptr;
  return Pending(Command, kCommandOrMetaData);
}

TDBXResult DBXCommand_ExecuteImmediate(TDBXCommandHandle Command, const char16_t*, TDBXReaderHandle*) noexcept {
  return Pending(Command, kCommandOrMetaData);
}

TDBXResult DBXCommand_GetNextReader(TDBXCommandHandle Command, TDBXReaderHandle* Reader) noexcept {
  if (FindObject(Command, kCommandOrMetaData) == nullptr) return DBXErrInvalidHandle;
  if (Reader != nullptr) *Reader = nullptr;
  return DBXErrNoData;
}

TDBXResult DBXCommand_GetRowsAffected(TDBXCommandHandle Command, std::int64_t* Rows) noexcept {
  TCRSQLObject* object = FindObject(Command, kCommandOrMetaData);
  if (object == nullptr) return DBXErrInvalidHandle;
  if (object->ObjectType() == TCRSQLObjectType::otCommand) return DBXErrNotSupported;
  if (Rows == nullptr) return DBXErrInvalidLength;
  *Rows = 0;
  return DBXErrNone;
}

TDBXResult DBXCommand_SetMaxBlobSize(TDBXCommandHandle Command, std::int64_t) noexcept {
  return FindObject(Command, kCommandOrMetaData) != nullptr ? DBXErrNone : DBXErrInvalidHandle;
}

TDBXResult DBXCommand_SetRowSetSize(TDBXCommandHandle Command, std::int64_t) noexcept {
  TCRSQLObject* object = FindObject(Command, kCommandOrMetaData);
  if (object == nullptr) return DBXErrInvalidHandle;
  if (object->ObjectType() == TCRSQLObjectType::otMetaData) return DBXErrNone;
  return DBXErrNotSupported;
}

TDBXResult DBXCommand_GetParameterCount(TDBXCommandHandle Command, std::int64_t*) noexcept {
  return Pending(Command, kCommand);
}

TDBXResult DBXCommand_GetParameterType(TDBXCommandHandle Command, std::int64_t, std::int64_t*, std::int64_t*,
                                       std::int64_t*, std::int64_t*, std::int64_t*, std::int32_t*) noexcept {
  return Pending(Command, kCommand);
}

TDBXResult DBXParameterRow_SetParameterType(TDBXWritableRowHandle Row, std::int64_t, const char16_t*, std::int64_t,
                                            std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                            std::int64_t) noexcept {
  return Pending(Row, kCommand);
}

// ---- Reader ------------------------------------------------------------------------------

TDBXResult DBXReader_GetColumnCount(TDBXReaderHandle Reader, std::int64_t*) noexcept {
  return Pending(Reader, kReader);
}

TDBXResult DBXReader_GetColumnMetadata(TDBXReaderHandle Reader, std::int64_t, char16_t*, std::int64_t*,
                                       std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*,
                                       std::int64_t*) noexcept {
  return Pending(Reader, kReader);
}

TDBXResult DBXReader_Next(TDBXReaderHandle Reader) noexcept { return Pending(Reader, kReader); }

// ---- Row getters -------------------------------------------------------------------------

TDBXResult DBXRow_GetString(TDBXRowHandle Row, std::int64_t, char*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetWideString(TDBXRowHandle Row, std::int64_t, char16_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetBoolean(TDBXRowHandle Row, std::int64_t, std::int32_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetUInt8(TDBXRowHandle Row, std::int64_t, std::uint8_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetInt8(TDBXRowHandle Row, std::int64_t, std::int8_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetInt16(TDBXRowHandle Row, std::int64_t, std::int16_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetInt32(TDBXRowHandle Row, std::int64_t, std::int32_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetInt64(TDBXRowHandle Row, std::int64_t, std::int64_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetSingle(TDBXRowHandle Row, std::int64_t, float*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetDouble(TDBXRowHandle Row, std::int64_t, double*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetBcd(TDBXRowHandle Row, std::int64_t, TBcd*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetTimeStamp(TDBXRowHandle Row, std::int64_t, TSQLTimeStamp*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetTimeStampOffset(TDBXRowHandle, std::int64_t, TSQLTimeStampOffset*, std::int32_t*) noexcept {
  // No row offers timestamps with offset.
  return DBXErrInvalidHandle;
}

TDBXResult DBXRow_GetTime(TDBXRowHandle Row, std::int64_t, std::int32_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetDate(TDBXRowHandle Row, std::int64_t, std::int32_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetBytes(TDBXRowHandle Row, std::int64_t, std::int64_t, std::uint8_t*, std::int64_t,
                           std::int64_t, std::int64_t, std::int64_t*, std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetFixedBytes(TDBXRowHandle Row, std::int64_t, std::uint8_t*, std::int64_t, std::int64_t,
                                std::int32_t*) noexcept {
  return Pending(Row, kRow);
}

TDBXResult DBXRow_GetByteLength(TDBXRowHandle Row, std::int64_t, std::int64_t*, std::int32_t*) noexcept {
  if (!dbexp::HandleKind(Row)) return DBXErrInvalidHandle;
  // A live handle of another kind has no bytes to measure: 5, as for one
  // that is accepted while no row answers yet.
  return DBXErrNotSupported;
}

TDBXResult DBXRow_GetObjectTypeName(TDBXRowHandle Row, std::int64_t, char16_t*, std::int64_t) noexcept {
  return Pending(Row, kReader);
}

// ---- Parameter setters ---------------------------------------------------------------------

TDBXResult DBXWritableRow_SetNull(TDBXWritableRowHandle Row, std::int64_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetString(TDBXWritableRowHandle Row, std::int64_t, const char*) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetWideString(TDBXWritableRowHandle Row, std::int64_t, const char16_t*) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetBoolean(TDBXWritableRowHandle Row, std::int64_t, std::int32_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetUInt8(TDBXWritableRowHandle Row, std::int64_t, std::uint8_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetInt8(TDBXWritableRowHandle Row, std::int64_t, std::int8_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetInt16(TDBXWritableRowHandle Row, std::int64_t, std::int16_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetInt32(TDBXWritableRowHandle Row, std::int64_t, std::int32_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetInt64(TDBXWritableRowHandle Row, std::int64_t, std::int64_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetDouble(TDBXWritableRowHandle Row, std::int64_t, double) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetSingle(TDBXWritableRowHandle Row, std::int64_t, float) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetBcd(TDBXWritableRowHandle Row, std::int64_t, TBcd) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetTimeStamp(TDBXWritableRowHandle Row, std::int64_t, TSQLTimeStamp) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetTimeStampOffset(TDBXWritableRowHandle Row, std::int64_t,
                                             TSQLTimeStampOffset) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetTime(TDBXWritableRowHandle Row, std::int64_t, std::int32_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetDate(TDBXWritableRowHandle Row, std::int64_t, std::int32_t) noexcept {
  return Pending(Row, kCommand);
}

TDBXResult DBXWritableRow_SetBytes(TDBXWritableRowHandle Row, std::int64_t, std::int64_t BlobOffset,
                                   const std::uint8_t*, std::int64_t, std::int64_t, std::int64_t) noexcept {
  if (FindObject(Row, kCommand) == nullptr) return DBXErrInvalidHandle;
  if (BlobOffset > 0) return DBXErrNotSupported;  // only whole values are written
  return DBXErrNotSupported;                       // no command takes values yet
}

// ---- Base ------------------------------------------------------------------------------------

TDBXResult DBXBase_GetErrorMessageLength(TDBXHandle Handle, std::int64_t, std::int64_t* ErrorLen) noexcept {
  return Guarded(Handle, [&]() -> TDBXResult {
    const TCRSQLObject* object = FindObject(Handle, THandleKinds::AllObjects());
    if (object == nullptr) return DBXErrInvalidHandle;
    if (ErrorLen == nullptr) return DBXErrInvalidLength;
    switch (object->ObjectType()) {
      case TCRSQLObjectType::otDriver:
      case TCRSQLObjectType::otMetaData:
        *ErrorLen = 0;
        break;
      default:
        *ErrorLen = static_cast<std::int64_t>(object->KeptErrorMessage().size());
    }
    return DBXErrNone;
  });
}

TDBXResult DBXBase_GetErrorMessage(TDBXHandle Handle, std::int64_t, char16_t* ErrorMessage) noexcept {
  return Guarded(Handle, [&]() -> TDBXResult {
    const TCRSQLObject* object = FindObject(Handle, THandleKinds::AllObjects());
    if (object == nullptr) return DBXErrInvalidHandle;
    if (ErrorMessage == nullptr) return DBXErrInvalidLength;
    switch (object->ObjectType()) {
      case TCRSQLObjectType::otDriver:
      case TCRSQLObjectType::otMetaData:
        break;
      default:
        dbexp::CopyToBuffer(object->KeptErrorMessage(), ErrorMessage, 0);
    }
    return DBXErrNone;
  });
}

TDBXResult DBXBase_Close(TDBXHandle Handle) noexcept {
  return Guarded(Handle, [&]() -> TDBXResult {
    TCRSQLObject* object = FindObject(Handle, THandleKinds::AllObjects());
    if (object == nullptr) return DBXErrInvalidHandle;
    switch (object->ObjectType()) {
      case TCRSQLObjectType::otDriver: {
        // Kind Driver is made only by TCRSQLDriver.
        auto* driver = static_cast<TCRSQLDriver*>(object);
        if (driver->Release() <= 0) delete driver;
        break;
      }
      case TCRSQLObjectType::otConnection:
        object->CloseHandle();
        delete object;
        break;
      case TCRSQLObjectType::otCursor:
        object->CloseHandle();  // its owner destroys it
        break;
      case TCRSQLObjectType::otCommand:
      case TCRSQLObjectType::otMetaData:
        delete object;
        break;
    }
    return DBXErrNone;
  });
}

}  // extern "C"
