// The driver library as a host sees it, through the host stand-in only:
// it loads, every entry point resolves, every export that takes a handle
// refuses a null handle and a pointer that is no handle (without touching
// it), the driver and connection exports refuse each other's handles and
// missing out-pointers, the loader refuses entry names it must not call,
// and a driver stays valid for every caller that received it.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbxHost.h"

namespace {

using dbxhost::DriverApi;
using dbxhost::Handle;
using dbxhost::Result;

// The fixture loads the driver library once for the whole suite, and every test reaches the
// exports through the static Library, so any state the driver keeps (such as a driver handed out
// earlier) carries over from one test to the next.
class ExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH); }
  // Resetting the pointer destroys the DriverLibrary after the last test, so no handle obtained in
  // a test may be used once the suite has ended.
  static void TearDownTestSuite() { Library.reset(); }
  static const DriverApi& Api() { return Library->Api(); }
  static std::unique_ptr<dbxhost::DriverLibrary> Library;
};

std::unique_ptr<dbxhost::DriverLibrary> ExportsTest::Library;

TEST_F(ExportsTest, LibraryResolvesAllEntryPoints) {
  // 68 is the 65 handle-taking exports listed below, plus the loader, plus the two entry points
  // getSQLDriverInterBase and getSQLDriverFirebird.
  EXPECT_EQ(Library->Resolved(), 68u);
  // gtest evaluates the streamed message only when the expectation fails, so front() runs only
  // when Missing() holds at least one name.
  EXPECT_TRUE(Library->Missing().empty()) << Library->Missing().front();
}

// A pointer that is no handle: an inaccessible page, so any dereference by
// the driver crashes the test instead of passing by luck.
class InaccessiblePage {
 public:
  // One 4096-byte page with PROT_NONE: the driver faults on any read or write through a pointer
  // into it.
  InaccessiblePage() : FPage(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~InaccessiblePage() { munmap(FPage, 4096); }
  // The offset of 64 gives a pointer that is neither null nor page-aligned but still lies inside
  // the inaccessible page, so reading a header at or after it faults.
  Handle Get() const { return static_cast<char*>(FPage) + 64; }

 private:
  void* FPage;
};

// Name appears in failure messages and selects exports by prefix; Call passes the handle under
// test as the export's first argument.
struct HandleCall {
  const char* Name;
  std::function<Result(const DriverApi&, Handle)> Call;
};

// The buffers and out-values are function statics, so the capture-less lambdas can reach them and
// their addresses stay valid after the list is returned; each call builds a fresh list over the
// same statics.
std::vector<HandleCall> EveryHandleTakingExport() {
  static std::int64_t i64;
  static std::int32_t i32, isNull;
  static Handle out;
  static char16_t text[64];
  static char narrow[64];
  static std::uint8_t bytes[64];
  static dbxhost::Bcd bcd;
  static dbxhost::SQLTimeStamp ts;
  static dbxhost::SQLTimeStampOffset tso;
  static const char16_t* names[] = {u"User_Name"};
  static const char16_t* values[] = {u"x"};
  using A = const DriverApi&;
  // The count is fixed: the null-handle test expects exactly 65 entries, and the cross-handle test
  // picks entries by their DBXDriver_ and DBXConnection_ prefixes. Commit and Rollback get h as
  // both the connection and the transaction.
  return {
      {"DBXDriver_CreateConnection", [](A a, Handle h) { return a.DBXDriver_CreateConnection(h, &out); }},
      {"DBXDriver_GetVersion", [](A a, Handle h) { return a.DBXDriver_GetVersion(h, text, sizeof text); }},
      {"DBXConnection_Connect", [](A a, Handle h) { return a.DBXConnection_Connect(h, 1, names, values); }},
      {"DBXConnection_Disconnect", [](A a, Handle h) { return a.DBXConnection_Disconnect(h); }},
      {"DBXConnection_SetCallbackEvent",
       [](A a, Handle h) { return a.DBXConnection_SetCallbackEvent(h, nullptr, nullptr); }},
      {"DBXConnection_CreateCommand", [](A a, Handle h) { return a.DBXConnection_CreateCommand(h, u"", &out); }},
      {"DBXConnection_GetMetaData", [](A a, Handle h) { return a.DBXConnection_GetMetaData(h, &out); }},
      {"DBXConnection_BeginTransaction",
       [](A a, Handle h) { return a.DBXConnection_BeginTransaction(h, &out, 0); }},
      {"DBXConnection_Commit", [](A a, Handle h) { return a.DBXConnection_Commit(h, h); }},
      {"DBXConnection_Rollback", [](A a, Handle h) { return a.DBXConnection_Rollback(h, h); }},
      {"DBXConnection_GetIsolation", [](A a, Handle h) { return a.DBXConnection_GetIsolation(h, &i64); }},
      {"DBXConnection_GetVendorProperty",
       [](A a, Handle h) { return a.DBXConnection_GetVendorProperty(h, u"Database", text, sizeof text); }},
      {"DBXCommand_CreateParameterRow", [](A a, Handle h) { return a.DBXCommand_CreateParameterRow(h, &out); }},
      {"DBXCommand_Prepare", [](A a, Handle h) { return a.DBXCommand_Prepare(h, u"select 1", 0); }},
      {"DBXCommand_Execute", [](A a, Handle h) { return a.DBXCommand_Execute(h, &out); }},
      {"DBXCommand_ExecuteImmediate",
       [](A a, Handle h) { return a.DBXCommand_ExecuteImmediate(h, u"select 1", &out); }},
      {"DBXCommand_GetNextReader", [](A a, Handle h) { return a.DBXCommand_GetNextReader(h, &out); }},
      {"DBXCommand_GetRowsAffected", [](A a, Handle h) { return a.DBXCommand_GetRowsAffected(h, &i64); }},
      {"DBXCommand_SetMaxBlobSize", [](A a, Handle h) { return a.DBXCommand_SetMaxBlobSize(h, 10); }},
      {"DBXCommand_SetRowSetSize", [](A a, Handle h) { return a.DBXCommand_SetRowSetSize(h, 10); }},
      {"DBXCommand_GetParameterCount", [](A a, Handle h) { return a.DBXCommand_GetParameterCount(h, &i64); }},
      {"DBXCommand_GetParameterType",
       [](A a, Handle h) { return a.DBXCommand_GetParameterType(h, 0, &i64, &i64, &i64, &i64, &i64, &i32); }},
      {"DBXParameterRow_SetParameterType",
       [](A a, Handle h) { return a.DBXParameterRow_SetParameterType(h, 0, u"p", 0, 1, 6, 0, 4, 0, 0); }},
      {"DBXReader_GetColumnCount", [](A a, Handle h) { return a.DBXReader_GetColumnCount(h, &i64); }},
      {"DBXReader_GetColumnMetadata",
       [](A a, Handle h) {
         return a.DBXReader_GetColumnMetadata(h, 0, text, &i64, &i64, &i64, &i64, &i64, &i64);
       }},
      {"DBXReader_Next", [](A a, Handle h) { return a.DBXReader_Next(h); }},
      {"DBXRow_GetString", [](A a, Handle h) { return a.DBXRow_GetString(h, 0, narrow, &isNull); }},
      {"DBXRow_GetWideString", [](A a, Handle h) { return a.DBXRow_GetWideString(h, 0, text, &isNull); }},
      {"DBXRow_GetBoolean", [](A a, Handle h) { return a.DBXRow_GetBoolean(h, 0, &i32, &isNull); }},
      {"DBXRow_GetUInt8", [](A a, Handle h) { return a.DBXRow_GetUInt8(h, 0, bytes, &isNull); }},
      {"DBXRow_GetInt8",
       [](A a, Handle h) { return a.DBXRow_GetInt8(h, 0, reinterpret_cast<std::int8_t*>(bytes), &isNull); }},
      {"DBXRow_GetInt16",
       [](A a, Handle h) { return a.DBXRow_GetInt16(h, 0, reinterpret_cast<std::int16_t*>(&i32), &isNull); }},
      {"DBXRow_GetInt32", [](A a, Handle h) { return a.DBXRow_GetInt32(h, 0, &i32, &isNull); }},
      {"DBXRow_GetInt64", [](A a, Handle h) { return a.DBXRow_GetInt64(h, 0, &i64, &isNull); }},
      {"DBXRow_GetSingle",
       [](A a, Handle h) {
         // A static inside the lambda for the same reason as the shared statics: its address must
         // outlive the call.
         static float f;
         return a.DBXRow_GetSingle(h, 0, &f, &isNull);
       }},
      {"DBXRow_GetDouble",
       [](A a, Handle h) {
         static double d;
         return a.DBXRow_GetDouble(h, 0, &d, &isNull);
       }},
      {"DBXRow_GetBcd", [](A a, Handle h) { return a.DBXRow_GetBcd(h, 0, &bcd, &isNull); }},
      {"DBXRow_GetTimeStamp", [](A a, Handle h) { return a.DBXRow_GetTimeStamp(h, 0, &ts, &isNull); }},
      {"DBXRow_GetTimeStampOffset",
       [](A a, Handle h) { return a.DBXRow_GetTimeStampOffset(h, 0, &tso, &isNull); }},
      {"DBXRow_GetTime", [](A a, Handle h) { return a.DBXRow_GetTime(h, 0, &i32, &isNull); }},
      {"DBXRow_GetDate", [](A a, Handle h) { return a.DBXRow_GetDate(h, 0, &i32, &isNull); }},
      {"DBXRow_GetBytes",
       [](A a, Handle h) { return a.DBXRow_GetBytes(h, 0, 0, bytes, 63, 0, 64, &i64, &isNull); }},
      {"DBXRow_GetFixedBytes", [](A a, Handle h) { return a.DBXRow_GetFixedBytes(h, 0, bytes, 63, 0, &isNull); }},
      {"DBXRow_GetByteLength", [](A a, Handle h) { return a.DBXRow_GetByteLength(h, 0, &i64, &isNull); }},
      {"DBXRow_GetObjectTypeName",
       [](A a, Handle h) { return a.DBXRow_GetObjectTypeName(h, 0, text, sizeof text); }},
      {"DBXWritableRow_SetNull", [](A a, Handle h) { return a.DBXWritableRow_SetNull(h, 0); }},
      {"DBXWritableRow_SetString", [](A a, Handle h) { return a.DBXWritableRow_SetString(h, 0, "ABC"); }},
      {"DBXWritableRow_SetWideString", [](A a, Handle h) { return a.DBXWritableRow_SetWideString(h, 0, u"ABC"); }},
      {"DBXWritableRow_SetBoolean", [](A a, Handle h) { return a.DBXWritableRow_SetBoolean(h, 0, -1); }},
      {"DBXWritableRow_SetUInt8", [](A a, Handle h) { return a.DBXWritableRow_SetUInt8(h, 0, 1); }},
      {"DBXWritableRow_SetInt8", [](A a, Handle h) { return a.DBXWritableRow_SetInt8(h, 0, 1); }},
      {"DBXWritableRow_SetInt16", [](A a, Handle h) { return a.DBXWritableRow_SetInt16(h, 0, 1); }},
      {"DBXWritableRow_SetInt32", [](A a, Handle h) { return a.DBXWritableRow_SetInt32(h, 0, 1); }},
      {"DBXWritableRow_SetInt64", [](A a, Handle h) { return a.DBXWritableRow_SetInt64(h, 0, 1); }},
      {"DBXWritableRow_SetDouble", [](A a, Handle h) { return a.DBXWritableRow_SetDouble(h, 0, 1.5); }},
      {"DBXWritableRow_SetSingle", [](A a, Handle h) { return a.DBXWritableRow_SetSingle(h, 0, 1.5f); }},
      {"DBXWritableRow_SetBcd", [](A a, Handle h) { return a.DBXWritableRow_SetBcd(h, 0, bcd); }},
      {"DBXWritableRow_SetTimeStamp", [](A a, Handle h) { return a.DBXWritableRow_SetTimeStamp(h, 0, ts); }},
      {"DBXWritableRow_SetTimeStampOffset",
       [](A a, Handle h) { return a.DBXWritableRow_SetTimeStampOffset(h, 0, tso); }},
      {"DBXWritableRow_SetTime", [](A a, Handle h) { return a.DBXWritableRow_SetTime(h, 0, 1); }},
      {"DBXWritableRow_SetDate", [](A a, Handle h) { return a.DBXWritableRow_SetDate(h, 0, 1); }},
      {"DBXWritableRow_SetBytes",
       [](A a, Handle h) { return a.DBXWritableRow_SetBytes(h, 0, 0, bytes, 63, 0, 64); }},
      {"DBXBase_GetErrorMessageLength", [](A a, Handle h) { return a.DBXBase_GetErrorMessageLength(h, 0, &i64); }},
      {"DBXBase_GetErrorMessage", [](A a, Handle h) { return a.DBXBase_GetErrorMessage(h, 0, text); }},
      {"DBXBase_Close", [](A a, Handle h) { return a.DBXBase_Close(h); }},
  };
}

TEST_F(ExportsTest, EveryHandleTakingExportRefusesNullAndBogusHandles) {
  const auto calls = EveryHandleTakingExport();
  // 65 = 68 resolved entry points minus the loader and the two entry points; an export added to
  // the library without a line here shows up in this count.
  EXPECT_EQ(calls.size(), 65u);  // all but the loader and the two entry points
  // The page stays mapped for the whole loop and is unmapped when the test ends.
  InaccessiblePage bogus;
  for (const HandleCall& c : calls) {
    // Each export must answer DBXErrInvalidHandle both times. With the bogus pointer, an export
    // that reads through its handle before refusing crashes the test instead of answering.
    EXPECT_EQ(c.Call(Api(), nullptr), dbxhost::DBXErrInvalidHandle) << c.Name << " with a null handle";
    EXPECT_EQ(c.Call(Api(), bogus.Get()), dbxhost::DBXErrInvalidHandle) << c.Name << " with a bogus pointer";
  }
}

// Each case must answer DBXErrNotSupported and must leave the out driver as it was.
TEST_F(ExportsTest, LoaderRefusesMissingUnknownAndNonDriverEntryNames) {
  struct Case {
    const char* What;
    std::vector<std::pair<std::u16string, std::u16string>> Props;
  } cases[] = {
      {"no GetDriverFunc", {{u"VendorLib", u"libfbclient.so"}}},
      {"empty name", {{u"GetDriverFunc", u""}}},
      {"unknown name", {{u"GetDriverFunc", u"getSQLDriverOracle"}}},
      {"name in other letter case", {{u"GetDriverFunc", u"GETSQLDRIVERFIREBIRD"}}},
      {"a non-driver export", {{u"GetDriverFunc", u"DBXBase_Close"}}},
      {"the loader itself", {{u"getdriverfunc", u"DBXLoader_GetDriver"}}},
  };
  for (const Case& c : cases) {
    dbxhost::Properties props;
    for (const auto& [n, v] : c.Props) props.Add(n, v);
    Handle driver = reinterpret_cast<Handle>(0x5A5A);
    // A small, non-null message buffer, so the refusal path runs with a message argument; its
    // contents are never checked.
    char16_t message[8] = {u'x'};
    EXPECT_EQ(Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), message, &driver),
              dbxhost::DBXErrNotSupported)
        << c.What;
    EXPECT_EQ(driver, reinterpret_cast<Handle>(0x5A5A)) << c.What << ": the out driver was written";
  }
}

// Gets a driver from the loader by entry name. A non-zero result is recorded as a failure without
// ending the test, and the caller then receives null.
Handle GetDriver(const DriverApi& api, const char16_t* func) {
  dbxhost::Properties props;
  props.Add(u"GetDriverFunc", func);
  Handle driver = nullptr;
  EXPECT_EQ(api.DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &driver), 0);
  return driver;
}

TEST_F(ExportsTest, DriverAndConnectionExportsRefuseEachOthersHandlesAndMissingOutPointers) {
  Handle driver = GetDriver(Api(), u"getSQLDriverFirebird");
  Handle connection = nullptr;
  // ASSERT, because every check below needs a live connection.
  ASSERT_EQ(Api().DBXDriver_CreateConnection(driver, &connection), 0);
  for (const HandleCall& c : EveryHandleTakingExport()) {
    const std::string name = c.Name;
    // rfind(prefix, 0) == 0 is a starts-with test. Each DBXDriver_ export gets the connection and
    // each DBXConnection_ export gets the driver; both must answer 4. Entries with other prefixes
    // are skipped.
    if (name.rfind("DBXDriver_", 0) == 0) {
      EXPECT_EQ(c.Call(Api(), connection), 4) << name;
    } else if (name.rfind("DBXConnection_", 0) == 0) {
      EXPECT_EQ(c.Call(Api(), driver), 4) << name;
    }
  }
  // A null out-pointer or buffer answers DBXErrInvalidLength for these four exports, while
  // GetVendorProperty with a null buffer answers DBXErrNotSupported.
  EXPECT_EQ(Api().DBXDriver_CreateConnection(driver, nullptr), dbxhost::DBXErrInvalidLength);
  EXPECT_EQ(Api().DBXDriver_GetVersion(driver, nullptr, 8), dbxhost::DBXErrInvalidLength);
  EXPECT_EQ(Api().DBXConnection_BeginTransaction(connection, nullptr, 0), dbxhost::DBXErrInvalidLength);
  EXPECT_EQ(Api().DBXConnection_GetIsolation(connection, nullptr), dbxhost::DBXErrInvalidLength);
  EXPECT_EQ(Api().DBXConnection_GetVendorProperty(connection, u"Database", nullptr, 8),
            dbxhost::DBXErrNotSupported);
  // A connection passed as its own transaction is refused with 4. The connection must still close
  // cleanly afterwards, and it is closed before its driver.
  EXPECT_EQ(Api().DBXConnection_Commit(connection, connection), 4);
  EXPECT_EQ(Api().DBXBase_Close(connection), 0);
  EXPECT_EQ(Api().DBXBase_Close(driver), 0);
}

// Fault: a driver received from a dbExpress 3 entry point was freed by a
// dbExpress 4 close of the same driver, leaving its first caller a dangling
// handle.
TEST_F(ExportsTest, ADriverStaysValidForEveryCallerThatReceivedIt) {
  Handle legacy = nullptr;
  // The first receipt of the driver, through the entry point with null first arguments.
  ASSERT_EQ(Api().getSQLDriverInterBase(nullptr, nullptr, &legacy), 0);
  Handle counted = GetDriver(Api(), u"getSQLDriverInterBase");
  // The loader and the entry point return the same driver object, so its receipts are counted per
  // caller rather than giving each caller a copy.
  EXPECT_EQ(counted, legacy);
  EXPECT_EQ(GetDriver(Api(), u"getSQLDriverInterBase"), legacy);
  // The driver was received three times (legacy, counted, and the unnamed call above), and here it
  // is closed three times through counted, each close answering 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Api().DBXBase_Close(counted), 0);
  Handle connection = nullptr;
  // After those closes the handle from the first receipt must still create a connection; a failure
  // here means the closes freed a driver that a caller still held.
  ASSERT_EQ(Api().DBXDriver_CreateConnection(legacy, &connection), 0);
  EXPECT_EQ(Api().DBXBase_Close(connection), 0);
  Handle firebird = nullptr;
  ASSERT_EQ(Api().getSQLDriverFirebird(nullptr, nullptr, &firebird), 0);
  // The Firebird entry point hands out a different driver object from the InterBase one.
  EXPECT_NE(firebird, legacy);
}

}  // namespace
