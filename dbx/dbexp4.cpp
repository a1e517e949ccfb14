/* dbexp4: the dbExpress 4 exports. See dbexp4.h for the contract.
 *
 * Every export first validates its handle against the registry of live
 * handles (no pointer is dereferenced before that), then does its work
 * inside `Guarded`, which turns any escaping exception into
 * DBXErrException with the message kept on the handle. The command,
 * parameter, reader and row exports are in dbexp4Command.cpp. */
#include "dbx/dbexp4.h"

#include <atomic>
#include <memory>
#include <string>

#include "core/AsciiText.h"
#include "core/CRSecret.h"
#include "core/Exceptions.h"
#include "dbx/DriverOptions.h"
#include "dbx/dbexp.h"
#include "dbx/dbexpConnection.h"
#include "dbx/dbexp4Frame.h"
#include "dbx/dbxibc.h"

using namespace dbx;
using namespace dbx::dbexp4;

namespace {

bool IsTransaction(const void* handle) noexcept {
  const auto kind = dbexp::HandleKind(handle);
  return kind && *kind == THandleKind::Transaction;
}

using AsciiText::EqualsIgnoreCase;

// The value of the first property named `name` (ASCII letter case ignored);
// empty when there is none. Null arrays and null entries count as absent.
std::u16string FindPropertyValue(std::u16string_view name, std::int64_t count, const char16_t* const* names,
                                 const char16_t* const* values) {
  if (names == nullptr) return {};
  for (std::int64_t i = 0; i < count; ++i) {
    if (names[i] == nullptr || !EqualsIgnoreCase(names[i], name)) continue;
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

// The live driver or connection object behind a handle; null for anything
// else (also for a registered object of another class).
TCRSQLDriver* AsDriver(const void* handle) noexcept {
  return dynamic_cast<TCRSQLDriver*>(FindObject(handle, kDriver));
}

TCRSQLConnection* AsConnection(const void* handle) noexcept {
  return dynamic_cast<TCRSQLConnection*>(FindObject(handle, kConnection));
}

// Hands every property the option table knows to the connection's option
// setter, the first occurrence of each name only (ASCII letter case
// ignored). A value the option cannot take keeps a message naming the
// property on the connection and answers DBXErrException; nothing further is
// set.
TDBXErrorCode ApplyConnectionProperties(TCRSQLConnection& connection, std::int64_t count,
                                        const char16_t* const* names, const char16_t* const* values) {
  if (names == nullptr) return DBXErrNone;
  for (std::int64_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    const std::u16string_view name = names[i];
    bool seen = false;
    for (std::int64_t j = 0; j < i && !seen; ++j) seen = names[j] != nullptr && EqualsIgnoreCase(names[j], name);
    if (seen) continue;
    try {
      std::int32_t id = 0;
      std::int64_t value = 0;
      if (!DriverOptions::FindDriverOption(name, values != nullptr ? values[i] : nullptr, id, value)) continue;
      connection.SetOption(id, value);
    } catch (const Exception& e) {
      std::u16string message = u"Invalid value for the connection property \"";
      message += name;
      message += u"\": ";
      message += e.Message();
      connection.KeepErrorMessage(message);
      return DBXErrException;
    }
  }
  return DBXErrNone;
}

// The option a vendor property is asked with (names compared exactly); -1
// for a name no connection answers.
std::int32_t VendorPropertyOption(const char16_t* name) noexcept {
  struct TProperty {
    std::u16string_view Name;
    std::int32_t Option;
  };
  static constexpr TProperty kProperties[] = {
      {u"ProductVersion", eConnServerVersion}, {u"Database", eConnDatabaseName},
      {u"UnicodeEncoding", eDrvUseUnicode},    {u"UseUnicode", eDrvUseUnicode},
      {u"UseQuoteChar", eDrvUseQuoteChar},     {u"SchemaName", eConnSchemaName},
      {u"ParamPrefix", eDrvParamPrefix},       {u"IsSQLAzureEdition", eDrvIsSQLAzureEdition},
  };
  if (name == nullptr) return -1;
  for (const TProperty& p : kProperties)
    if (p.Name == name) return p.Option;
  return -1;
}

// Commit or rollback of a transaction handle that Connection handed out;
// a successful one destroys the handle.
TDBXResult FinishTransaction(TDBXConnectionHandle Connection, TDBXTransactionHandle Transaction,
                             bool commit) noexcept {
  TCRSQLConnection* connection = AsConnection(Connection);
  if (connection == nullptr || !IsTransaction(Transaction)) return DBXErrInvalidHandle;
  return Guarded(Connection, [&]() -> TDBXResult {
    const auto lock = connection->Lock();
    TCRSQLTransaction* handle = connection->FindTransactionHandle(Transaction);
    if (handle == nullptr) return DBXErrInvalidHandle;  // another connection's, or ended by a disconnect
    const TDBXErrorCode code =
        commit ? connection->commit(handle->TransactionDesc) : connection->rollback(handle->TransactionDesc);
    if (code == DBXErrNone) connection->FreeTransactionHandle(handle);
    return code;
  });
}

// The process-wide transaction id counter; the first id is 1.
std::atomic<std::int32_t> TransactionIDCounter{1};

}  // namespace

namespace dbx::dbexp4 {

std::int32_t NextTransactionID() noexcept { return TransactionIDCounter.fetch_add(1); }

void TraceCallbackTrampoline(TDBXTraceCallback HostFunc, std::u16string_view Message, std::int64_t Category,
                             void* CallbackHandle) noexcept {
  if (HostFunc == nullptr) return;
  try {
    const std::u16string text(Message);  // NUL-terminated for the host
    (void)HostFunc(CallbackHandle, Category, text.c_str());
  } catch (...) {
    // The host's answer is ignored, and so is a failure to reach it.
  }
}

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
    TCRSQLDriver* driver = AsDriver(found);
    if (driver == nullptr) return DBXErrNotSupported;
    const std::u16string loader = FindPropertyValue(u"DriverPackageLoader", Count, Names, Values);
    driver->AddRef();
    driver->SetIdeVer(dbexp4::IdeVersionFromPackageLoader(loader));
    *Driver = found;
    return DBXErrNone;
  });
}

TDBXResult DBXDriver_CreateConnection(TDBXDriverHandle Driver, TDBXConnectionHandle* Connection) noexcept {
  TCRSQLDriver* driver = AsDriver(Driver);
  if (driver == nullptr) return DBXErrInvalidHandle;
  if (Connection == nullptr) return DBXErrInvalidLength;
  *Connection = nullptr;
  return Guarded(Driver, [&]() -> TDBXResult {
    std::unique_ptr<TCRSQLConnection> connection = driver->getSQLConnection();
    if (connection == nullptr) return DBXErrNotSupported;
    connection->SetDBXCallbackFunc(&dbexp4::TraceCallbackTrampoline);
    *Connection = ToHandle(connection.release());  // DBXBase_Close destroys it
    return DBXErrNone;
  });
}

TDBXResult DBXDriver_GetVersion(TDBXDriverHandle Driver, char16_t* Version, std::int64_t MaxLength) noexcept {
  if (AsDriver(Driver) == nullptr) return DBXErrInvalidHandle;
  if (Version == nullptr) return DBXErrInvalidLength;
  // The driver reports no version text: an empty one.
  if (MaxLength < 0 || MaxLength == 1) return DBXErrInvalidLength;
  dbexp::CopyToBuffer(u"", Version, MaxLength);
  return DBXErrNone;
}

TDBXResult DBXConnection_Connect(TDBXConnectionHandle Connection, std::int64_t Count, const char16_t* const* Names,
                                 const char16_t* const* Values) noexcept {
  TCRSQLConnection* connection = AsConnection(Connection);
  if (connection == nullptr) return DBXErrInvalidHandle;
  return Guarded(Connection, [&]() -> TDBXResult {
    const auto lock = connection->Lock();
    // Already connected: nothing happens, and no setting changes either.
    if (connection->Connected()) return DBXErrNone;
    TWipedText password(FindPropertyValue(u"Password", Count, Names, Values));
    const std::u16string user = FindPropertyValue(u"User_Name", Count, Names, Values);
    const std::u16string database = FindPropertyValue(u"Database", Count, Names, Values);
    const TDBXErrorCode applied = ApplyConnectionProperties(*connection, Count, Names, Values);
    if (applied != DBXErrNone) return applied;
    return connection->connect(database, user, password.Text);
  });
}

TDBXResult DBXConnection_Disconnect(TDBXConnectionHandle Connection) noexcept {
  TCRSQLConnection* connection = AsConnection(Connection);
  if (connection == nullptr) return DBXErrInvalidHandle;
  return Guarded(Connection, [&]() -> TDBXResult {
    const auto lock = connection->Lock();
    return connection->disconnect();
  });
}

TDBXResult DBXConnection_SetCallbackEvent(TDBXConnectionHandle Connection, void* CallbackHandle,
                                          TDBXTraceCallback CallbackEvent) noexcept {
  TCRSQLConnection* connection = AsConnection(Connection);
  if (connection == nullptr) return DBXErrInvalidHandle;
  return Guarded(Connection, [&]() -> TDBXResult {
    connection->SetOption(eConnCallBack,
                          static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(CallbackEvent)));
    connection->SetOption(eConnCallBackInfo,
                          static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(CallbackHandle)));
    return DBXErrNone;
  });
}

TDBXResult DBXConnection_GetMetaData(TDBXConnectionHandle Connection, TDBXMetaDataHandle*) noexcept {
  return AsConnection(Connection) != nullptr ? DBXErrNotSupported : DBXErrInvalidHandle;
}

TDBXResult DBXConnection_BeginTransaction(TDBXConnectionHandle Connection, TDBXTransactionHandle* Transaction,
                                          std::int64_t IsolationLevel) noexcept {
  TCRSQLConnection* connection = AsConnection(Connection);
  if (connection == nullptr) return DBXErrInvalidHandle;
  if (Transaction == nullptr) return DBXErrInvalidLength;
  *Transaction = nullptr;
  return Guarded(Connection, [&]() -> TDBXResult {
    const auto lock = connection->Lock();
    TTransactionDesc desc{};
    desc.TransactionID = static_cast<std::uint64_t>(static_cast<std::int64_t>(dbexp4::NextTransactionID()));
    // Any level beyond the framework's five (negative ones too) is custom.
    if (static_cast<std::uint64_t>(IsolationLevel) > 4) {
      desc.IsolationLevel = TTransIsolationLevel::xilCUSTOM;
      desc.CustomIsolation = 1;
    } else {
      desc.IsolationLevel = static_cast<TTransIsolationLevel>(IsolationLevel);
    }
    TCRSQLTransaction* handle = connection->NewTransactionHandle(desc);
    *Transaction = handle;
    const TDBXErrorCode code = connection->beginTransaction(handle->TransactionDesc);
    if (code != DBXErrNone) {
      // A transaction that did not start is no handle for the host.
      *Transaction = nullptr;
      connection->FreeTransactionHandle(handle);
    }
    return code;
  });
}

TDBXResult DBXConnection_Commit(TDBXConnectionHandle Connection, TDBXTransactionHandle Transaction) noexcept {
  return FinishTransaction(Connection, Transaction, true);
}

TDBXResult DBXConnection_Rollback(TDBXConnectionHandle Connection, TDBXTransactionHandle Transaction) noexcept {
  return FinishTransaction(Connection, Transaction, false);
}

TDBXResult DBXConnection_GetIsolation(TDBXConnectionHandle Connection, std::int64_t* IsolationLevel) noexcept {
  TCRSQLConnection* connection = AsConnection(Connection);
  if (connection == nullptr) return DBXErrInvalidHandle;
  if (IsolationLevel == nullptr) return DBXErrInvalidLength;
  return Guarded(Connection, [&]() -> TDBXResult {
    const auto lock = connection->Lock();
    *IsolationLevel = static_cast<std::int64_t>(connection->GetIsolation());
    return DBXErrNone;
  });
}

TDBXResult DBXConnection_GetVendorProperty(TDBXConnectionHandle Connection, const char16_t* Name, char16_t* Value,
                                           std::int64_t MaxLength) noexcept {
  TCRSQLConnection* connection = AsConnection(Connection);
  if (connection == nullptr) return DBXErrInvalidHandle;
  if (Value == nullptr) return DBXErrNotSupported;
  dbexp::CopyToBuffer(u"", Value, MaxLength);
  return Guarded(Connection, [&]() -> TDBXResult {
    if (Name != nullptr && std::u16string_view(Name) == u"SupportsParameterMetaData")
      return connection->SupportsParameterMetaData() ? DBXErrNone : DBXErrNotSupported;
    const std::int32_t option = VendorPropertyOption(Name);
    if (option < 0) return DBXErrNotSupported;
    const auto lock = connection->Lock();
    std::int64_t length = 0;
    const TDBXErrorCode code = connection->GetOption(option, Value, MaxLength, length);
    if (code != DBXErrNone) return code;
    if (length == 0) return DBXErrNotSupported;
    // The text and its NUL, whole (a length below 0 leaves no room at all).
    const bool fits = MaxLength == 0 || length + static_cast<std::int64_t>(sizeof(char16_t)) <= MaxLength;
    return fits ? DBXErrNone : DBXErrInvalidLength;
  });
}

// ---- Base ------------------------------------------------------------------------------------

TDBXResult DBXBase_GetErrorMessageLength(TDBXHandle Handle, std::int64_t, std::int64_t* ErrorLen) noexcept {
  return Guarded(Handle, [&]() -> TDBXResult {
    const TCRSQLObject* object = FindObject(Handle, THandleKinds::AllObjects());
    if (object == nullptr) return DBXErrInvalidHandle;
    if (ErrorLen == nullptr) return DBXErrInvalidLength;
    switch (object->ObjectType()) {
      case TCRSQLObjectType::otDriver: *ErrorLen = 0; break;
      default: *ErrorLen = static_cast<std::int64_t>(object->KeptErrorMessage().size());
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
      case TCRSQLObjectType::otDriver: break;
      default: dbexp::CopyToBuffer(object->KeptErrorMessage(), ErrorMessage, 0);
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
        // A permanent (process-wide) driver stays in its slot until unload.
        if (driver->Release() <= 0 && !driver->Permanent()) delete driver;
        break;
      }
      case TCRSQLObjectType::otConnection:
        object->CloseHandle();
        delete object;
        break;
      case TCRSQLObjectType::otCursor:
        // Its owner destroys it; a failed close (its work's commit) is
        // answered, with the message kept on the reader.
        return object->CloseHandle();
      case TCRSQLObjectType::otCommand:
      case TCRSQLObjectType::otMetaData: delete object; break;
    }
    return DBXErrNone;
  });
}

}  // extern "C"
