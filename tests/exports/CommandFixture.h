// The fixture of the command and reader server tests: the driver library
// through the host stand-in, a fresh database per test, a connection made
// with a chosen framework version, and small helpers for commands,
// parameters and readers. Everything goes through the exports.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "support/TestServer.h"

namespace dbx::test::command {

using dbxhost::Handle;
using dbxhost::Result;
using Props = std::vector<std::pair<std::u16string, std::u16string>>;

// Framework type numbers the tests use.
enum : std::int64_t {
  kString = 1,
  kDate = 2,
  kBlob = 3,
  kBool = 4,
  kInt16 = 5,
  kInt32 = 6,
  kDouble = 7,
  kBcd = 8,
  kTime = 10,
  kInt64 = 18,
  kTimeStamp = 24,
  kFmtBcd = 25,
  kWideString = 26,
  kSingle = 27,
  kInt8 = 28,
  kUInt8 = 29,
};
enum : std::int64_t { kIn = 1, kOut = 2 };

// A database on one target; the driver loaded with a framework version.
class CommandServer : public ::testing::TestWithParam<std::tuple<Target, int>> {
 protected:
  static void SetUpTestSuite() {
    // The client library before the driver (see ConnectionServerTest.cpp).
    ClientLibrary = dlopen(ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
  }
  static void TearDownTestSuite() { Library.reset(); }
  static const dbxhost::DriverApi& Api() { return Library->Api(); }
  static std::u16string Error(Handle h) { return Library->ErrorMessage(h); }

  Target GetTarget() const { return std::get<0>(GetParam()); }
  int Version() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetTarget());
    dbxhost::Properties props;
    props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
    // "...<version>.bpl" carries the framework version.
    props.Add(std::string_view("DriverPackageLoader"), "dbxfb" + std::to_string(Version()) + ".bpl");
    ASSERT_EQ(Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &Driver), 0);
    Conn = Connect();
  }

  void TearDown() override {
    for (auto it = Commands.rbegin(); it != Commands.rend(); ++it) Api().DBXBase_Close(*it);
    for (Handle c : Connections) Api().DBXBase_Close(c);
    Api().DBXBase_Close(Driver);
    Db.reset();
  }

  // A connection to the test's database, or to `database` when given.
  Handle Connect(const Props& extra = {}, const TestDatabase* database = nullptr) {
    Handle c = nullptr;
    EXPECT_EQ(Api().DBXDriver_CreateConnection(Driver, &c), 0);
    Connections.push_back(c);
    EXPECT_EQ(Login(c, extra, database), 0) << Say(Error(c));
    return c;
  }

  // DBXConnection_Connect of connection `c` (again, after a disconnect) to
  // the test's database, or to `database`, with the extra properties; its
  // answer.
  Result Login(Handle c, const Props& extra = {}, const TestDatabase* database = nullptr) {
    const TestDatabase& db = database ? *database : *Db;
    dbxhost::Properties props;
    props.Add(std::string_view("Database"), db.ConnectString());
    props.Add(std::string_view("User_Name"), db.User());
    props.Add(std::string_view("Password"), db.Password());
    for (const auto& [n, v] : extra) props.Add(n, v);
    return Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values());
  }

  Handle NewCommand(Handle connection = nullptr, const char16_t* type = u"Dbx.SQL") {
    Handle cmd = nullptr;
    EXPECT_EQ(Api().DBXConnection_CreateCommand(connection ? connection : Conn, type, &cmd), 0);
    Commands.push_back(cmd);
    return cmd;
  }

  // Runs a statement on a new command of the connection; answers its
  // rows affected.
  std::int64_t Run(std::u16string_view sql, Handle connection = nullptr) {
    Handle cmd = NewCommand(connection);
    Handle reader = nullptr;
    const std::u16string text(sql);
    EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, text.c_str(), &reader), 0) << Say(Error(cmd));
    std::int64_t rows = -2;
    EXPECT_EQ(Api().DBXCommand_GetRowsAffected(cmd, &rows), 0);
    return rows;
  }

  // Opens a query on a new command; the reader.
  Handle Query(std::u16string_view sql, Handle connection = nullptr) {
    Handle cmd = NewCommand(connection);
    Handle reader = nullptr;
    const std::u16string text(sql);
    EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, text.c_str(), &reader), 0) << Say(Error(cmd));
    EXPECT_NE(reader, nullptr);
    return reader;
  }

  // The first column of the only row of a query, as a 64-bit integer.
  std::int64_t Scalar(std::u16string_view sql, Handle connection = nullptr) {
    Handle reader = Query(sql, connection);
    EXPECT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    std::int64_t v = 0;
    std::int32_t isNull = 0;
    EXPECT_EQ(Api().DBXRow_GetInt64(reader, 0, &v, &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(Api().DBXBase_Close(reader), 0);
    return v;
  }

  // Declares parameter `ordinal` of a command.
  void Declare(Handle cmd, std::int64_t ordinal, std::int64_t type, std::int64_t size = 0,
               std::int64_t direction = kIn, std::int64_t subType = 0, std::int64_t precision = 0,
               std::int64_t scale = 0) {
    EXPECT_EQ(Api().DBXParameterRow_SetParameterType(cmd, ordinal, u"p", 0, direction, type, subType, size,
                                                     precision, scale),
              0);
  }

  static std::string Say(const std::u16string& s) { return dbxhost::ToUtf8(s); }

  static inline void* ClientLibrary = nullptr;
  static inline std::unique_ptr<dbxhost::DriverLibrary> Library;
  std::unique_ptr<TestDatabase> Db;
  Handle Driver = nullptr;
  Handle Conn = nullptr;
  std::vector<Handle> Connections;
  std::vector<Handle> Commands;
};

inline std::string ParamName(const ::testing::TestParamInfo<std::tuple<Target, int>>& info) {
  return std::string(TargetName(std::get<0>(info.param))) + "_v" + std::to_string(std::get<1>(info.param));
}

}  // namespace dbx::test::command
