/* DbxHost: the host stand-in for the dbExpress framework.
 *
 * Speaks to the driver library only through its C ABI, as a framework does:
 * it declares the framework's types and the 68 entry points' function types
 * itself (no header of the driver is included), loads the library with
 * dlopen by path, and resolves every entry point by name into a typed
 * table. On top of that it offers the small helpers a framework has:
 * property-name/value arrays in UTF-16, reading a handle's error message,
 * names for result codes, UTF-8/UTF-16 conversion for the command line
 * (through the system's one codec, core/TextConv, which it links).
 *
 * Conventions the helpers keep: results are the exports' 64-bit integers
 * (the 16-bit code zero-extended); ordinals count from 0. A `DriverLibrary`
 * owns the dlopen handle and closes it when destroyed: every handle obtained
 * from the driver must be closed before that. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dbxhost {

// ---- The framework's types, as the C ABI carries them -----------------------

using Result = std::int64_t;  // an export's result: the 16-bit code zero-extended
using Handle = void*;

enum ResultCode : std::uint16_t {
  DBXErrNone = 0,
  DBXErrInvalidHandle = 4,
  DBXErrNotSupported = 5,
  DBXErrInvalidOrdinal = 8,
  DBXErrEOF = 10,
  DBXErrInvalidUserOrPassword = 12,
  DBXErrInvalidLength = 14,
  DBXErrNoData = 100,
  DBXErrException = 65535,
};

#pragma pack(push, 1)
struct Bcd {
  std::uint8_t Precision;
  std::uint8_t SignSpecialPlaces;
  std::uint8_t Fraction[32];
};
struct SQLTimeStamp {
  std::uint16_t Year, Month, Day, Hour, Minute, Second;
  std::uint32_t Fractions;
};
struct SQLTimeStampOffset {
  std::uint16_t Year, Month, Day, Hour, Minute, Second;
  std::uint32_t Fractions;
  std::int16_t TimeZoneHour, TimeZoneMinute;
};
#pragma pack(pop)
static_assert(sizeof(Bcd) == 34 && sizeof(SQLTimeStamp) == 16 && sizeof(SQLTimeStampOffset) == 20);

// The host's trace callback: its handle, a trace category, the message.
using TraceCallback = std::int32_t (*)(void* callbackHandle, std::int64_t category, const char16_t* message);

// ---- The entry points ---------------------------------------------------------

// X(name, result type, parameter list) for every entry point of the driver.
#define DBXHOST_ENTRY_POINTS(X)                                                                                   \
  X(getSQLDriverInterBase, std::uint16_t, (const char16_t*, const char16_t*, Handle*))                            \
  X(getSQLDriverFirebird, std::uint16_t, (const char16_t*, const char16_t*, Handle*))                             \
  X(DBXLoader_GetDriver, Result,                                                                                  \
    (std::int64_t, const char16_t* const*, const char16_t* const*, char16_t*, Handle*))                           \
  X(DBXDriver_CreateConnection, Result, (Handle, Handle*))                                                        \
  X(DBXDriver_GetVersion, Result, (Handle, char16_t*, std::int64_t))                                              \
  X(DBXConnection_Connect, Result, (Handle, std::int64_t, const char16_t* const*, const char16_t* const*))        \
  X(DBXConnection_Disconnect, Result, (Handle))                                                                   \
  X(DBXConnection_SetCallbackEvent, Result, (Handle, void*, TraceCallback))                                       \
  X(DBXConnection_CreateCommand, Result, (Handle, const char16_t*, Handle*))                                      \
  X(DBXConnection_GetMetaData, Result, (Handle, Handle*))                                                         \
  X(DBXConnection_BeginTransaction, Result, (Handle, Handle*, std::int64_t))                                      \
  X(DBXConnection_Commit, Result, (Handle, Handle))                                                               \
  X(DBXConnection_Rollback, Result, (Handle, Handle))                                                             \
  X(DBXConnection_GetIsolation, Result, (Handle, std::int64_t*))                                                  \
  X(DBXConnection_GetVendorProperty, Result, (Handle, const char16_t*, char16_t*, std::int64_t))                  \
  X(DBXCommand_CreateParameterRow, Result, (Handle, Handle*))                                                     \
  X(DBXCommand_Prepare, Result, (Handle, const char16_t*, std::int64_t))                                          \
  X(DBXCommand_Execute, Result, (Handle, Handle*))                                                                \
  X(DBXCommand_ExecuteImmediate, Result, (Handle, const char16_t*, Handle*))                                      \
  X(DBXCommand_GetNextReader, Result, (Handle, Handle*))                                                          \
  X(DBXCommand_GetRowsAffected, Result, (Handle, std::int64_t*))                                                  \
  X(DBXCommand_SetMaxBlobSize, Result, (Handle, std::int64_t))                                                    \
  X(DBXCommand_SetRowSetSize, Result, (Handle, std::int64_t))                                                     \
  X(DBXCommand_GetParameterCount, Result, (Handle, std::int64_t*))                                                \
  X(DBXCommand_GetParameterType, Result,                                                                          \
    (Handle, std::int64_t, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*,             \
     std::int32_t*))                                                                                              \
  X(DBXParameterRow_SetParameterType, Result,                                                                     \
    (Handle, std::int64_t, const char16_t*, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, \
     std::int64_t, std::int64_t))                                                                                 \
  X(DBXReader_GetColumnCount, Result, (Handle, std::int64_t*))                                                    \
  X(DBXReader_GetColumnMetadata, Result,                                                                          \
    (Handle, std::int64_t, char16_t*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*,  \
     std::int64_t*))                                                                                              \
  X(DBXReader_Next, Result, (Handle))                                                                             \
  X(DBXRow_GetString, Result, (Handle, std::int64_t, char*, std::int32_t*))                                       \
  X(DBXRow_GetWideString, Result, (Handle, std::int64_t, char16_t*, std::int32_t*))                               \
  X(DBXRow_GetBoolean, Result, (Handle, std::int64_t, std::int32_t*, std::int32_t*))                              \
  X(DBXRow_GetUInt8, Result, (Handle, std::int64_t, std::uint8_t*, std::int32_t*))                                \
  X(DBXRow_GetInt8, Result, (Handle, std::int64_t, std::int8_t*, std::int32_t*))                                  \
  X(DBXRow_GetInt16, Result, (Handle, std::int64_t, std::int16_t*, std::int32_t*))                                \
  X(DBXRow_GetInt32, Result, (Handle, std::int64_t, std::int32_t*, std::int32_t*))                                \
  X(DBXRow_GetInt64, Result, (Handle, std::int64_t, std::int64_t*, std::int32_t*))                                \
  X(DBXRow_GetSingle, Result, (Handle, std::int64_t, float*, std::int32_t*))                                      \
  X(DBXRow_GetDouble, Result, (Handle, std::int64_t, double*, std::int32_t*))                                     \
  X(DBXRow_GetBcd, Result, (Handle, std::int64_t, Bcd*, std::int32_t*))                                           \
  X(DBXRow_GetTimeStamp, Result, (Handle, std::int64_t, SQLTimeStamp*, std::int32_t*))                            \
  X(DBXRow_GetTimeStampOffset, Result, (Handle, std::int64_t, SQLTimeStampOffset*, std::int32_t*))                \
  X(DBXRow_GetTime, Result, (Handle, std::int64_t, std::int32_t*, std::int32_t*))                                 \
  X(DBXRow_GetDate, Result, (Handle, std::int64_t, std::int32_t*, std::int32_t*))                                 \
  X(DBXRow_GetBytes, Result,                                                                                      \
    (Handle, std::int64_t, std::int64_t, std::uint8_t*, std::int64_t, std::int64_t, std::int64_t, std::int64_t*,  \
     std::int32_t*))                                                                                              \
  X(DBXRow_GetFixedBytes, Result,                                                                                 \
    (Handle, std::int64_t, std::uint8_t*, std::int64_t, std::int64_t, std::int32_t*))                             \
  X(DBXRow_GetByteLength, Result, (Handle, std::int64_t, std::int64_t*, std::int32_t*))                           \
  X(DBXRow_GetObjectTypeName, Result, (Handle, std::int64_t, char16_t*, std::int64_t))                            \
  X(DBXWritableRow_SetNull, Result, (Handle, std::int64_t))                                                       \
  X(DBXWritableRow_SetString, Result, (Handle, std::int64_t, const char*))                                        \
  X(DBXWritableRow_SetWideString, Result, (Handle, std::int64_t, const char16_t*))                                \
  X(DBXWritableRow_SetBoolean, Result, (Handle, std::int64_t, std::int32_t))                                      \
  X(DBXWritableRow_SetUInt8, Result, (Handle, std::int64_t, std::uint8_t))                                        \
  X(DBXWritableRow_SetInt8, Result, (Handle, std::int64_t, std::int8_t))                                          \
  X(DBXWritableRow_SetInt16, Result, (Handle, std::int64_t, std::int16_t))                                        \
  X(DBXWritableRow_SetInt32, Result, (Handle, std::int64_t, std::int32_t))                                        \
  X(DBXWritableRow_SetInt64, Result, (Handle, std::int64_t, std::int64_t))                                        \
  X(DBXWritableRow_SetDouble, Result, (Handle, std::int64_t, double))                                             \
  X(DBXWritableRow_SetSingle, Result, (Handle, std::int64_t, float))                                              \
  X(DBXWritableRow_SetBcd, Result, (Handle, std::int64_t, Bcd))                                                   \
  X(DBXWritableRow_SetTimeStamp, Result, (Handle, std::int64_t, SQLTimeStamp))                                    \
  X(DBXWritableRow_SetTimeStampOffset, Result, (Handle, std::int64_t, SQLTimeStampOffset))                        \
  X(DBXWritableRow_SetTime, Result, (Handle, std::int64_t, std::int32_t))                                         \
  X(DBXWritableRow_SetDate, Result, (Handle, std::int64_t, std::int32_t))                                         \
  X(DBXWritableRow_SetBytes, Result,                                                                              \
    (Handle, std::int64_t, std::int64_t, const std::uint8_t*, std::int64_t, std::int64_t, std::int64_t))          \
  X(DBXBase_GetErrorMessageLength, Result, (Handle, std::int64_t, std::int64_t*))                                 \
  X(DBXBase_GetErrorMessage, Result, (Handle, std::int64_t, char16_t*))                                           \
  X(DBXBase_Close, Result, (Handle))

// One typed function pointer per entry point; null until resolved.
struct DriverApi {
#define DBXHOST_FIELD(name, result, params) result(*name) params = nullptr;
  DBXHOST_ENTRY_POINTS(DBXHOST_FIELD)
#undef DBXHOST_FIELD
};

// Number of entry points the host expects (2 dbExpress 3, 66 dbExpress 4).
inline constexpr std::size_t kEntryPointCount = 68;

// A failure of the host itself (library not loadable).
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- The loaded driver library -------------------------------------------------

class DriverLibrary {
 public:
  // dlopen(path, RTLD_NOW | RTLD_LOCAL) and resolve every entry point.
  // Throws HostError with the loader's message when the library cannot be
  // opened; missing entry points are reported by Missing(), not thrown.
  explicit DriverLibrary(const std::string& path);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  const DriverApi& Api() const noexcept { return FApi; }
  const std::string& Path() const noexcept { return FPath; }
  std::size_t Resolved() const noexcept { return kEntryPointCount - FMissing.size(); }
  // Names of the entry points the library does not export.
  const std::vector<std::string>& Missing() const noexcept { return FMissing; }

  // The error message kept on `handle`: DBXBase_GetErrorMessageLength, then
  // DBXBase_GetErrorMessage into a buffer of that length + 1. Empty when
  // either call fails or an entry point is missing.
  std::u16string ErrorMessage(Handle handle) const;

 private:
  std::string FPath;
  void* FLibrary = nullptr;
  DriverApi FApi;
  std::vector<std::string> FMissing;
};

// ---- Helpers a framework has ----------------------------------------------------

// Connection properties as the exports take them: `Count()` pairs of
// NUL-terminated UTF-16 names and values. Values are wiped when the list
// goes (a password may be among them).
class Properties {
 public:
  Properties() = default;
  ~Properties();
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  // Appends a pair (a later pair of the same name does not replace it: the
  // driver reads the first one).
  void Add(std::u16string_view name, std::u16string_view value);
  void Add(std::string_view name, std::string_view value);  // UTF-8

  std::int64_t Count() const noexcept { return static_cast<std::int64_t>(FNames.size()); }
  const char16_t* const* Names() const noexcept { return FNamePtrs.data(); }
  const char16_t* const* Values() const noexcept { return FValuePtrs.data(); }

 private:
  void Rebuild();
  std::vector<std::u16string> FNames, FValues;
  std::vector<const char16_t*> FNamePtrs, FValuePtrs;
};

// "DBXErrNotSupported" ...; "result N" for a code the framework does not name.
std::string ResultName(Result result);
// A short description of the code ("request not supported").
std::string ResultMeaning(Result result);

// UTF-8 <-> UTF-16; each malformed sequence becomes one U+FFFD (a text
// that must be refused is checked before, with core/TextConv).
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

}  // namespace dbxhost
