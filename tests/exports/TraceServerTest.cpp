// Tracing through the exports against the real server (TCP), with the host
// stand-in's callback and a monitor on a loopback port that the connection
// properties "VistrelHost" and "VistrelPort" point the driver at: what the
// host's callback and the monitor receive for connect, transactions and
// disconnect, that a password reaches neither, and that a connection
// without a registered callback opens no socket.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "support/TestServer.h"
#include "support/TraceRecorder.h"
#include "trace/Loopback.h"

namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;
using dbx::tracetest::Decoded;
using dbx::tracetest::Monitor;
using dbxhost::Handle;
using dbxhost::Result;
using Line = dbx::test::TraceLine;
using Recorder = dbx::test::TraceRecorder;

class TraceServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The client library first, as the other server tests load it (see
    // ConnectionServerTest.cpp).
    ClientLibrary = dlopen(dbx::test::ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
    // One monitor for the process: the driver keeps the address its trace
    // client started with.
    TheMonitor = std::make_unique<Monitor>();
  }
  static void TearDownTestSuite() {
    Library.reset();
    TheMonitor.reset();
  }
  static const dbxhost::DriverApi& Api() { return Library->Api(); }

  void SetUp() override {
    Db = std::make_unique<TestDatabase>(Target::Tcp);
    dbxhost::Properties props;
    props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
    ASSERT_EQ(Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &Driver), 0);
    if (TheMonitor->Connected(0)) (void)TheMonitor->ReadRaw(100);  // what earlier tests left
  }

  void TearDown() override {
    for (Handle c : Connections) Api().DBXBase_Close(c);
    Connections.clear();
    Api().DBXBase_Close(Driver);
    Db.reset();
  }

  // A new connection; with the recorder as its trace callback unless null.
  Handle NewConnection(Recorder* rec) {
    Handle c = nullptr;
    EXPECT_EQ(Api().DBXDriver_CreateConnection(Driver, &c), 0);
    Connections.push_back(c);
    if (rec != nullptr) {
      EXPECT_EQ(Api().DBXConnection_SetCallbackEvent(c, rec, &Recorder::Record), 0);
    }
    return c;
  }

  // Connects with the database's login (or the given password), the
  // monitor's address among the properties.
  Result Connect(Handle c, const std::u16string* password = nullptr) {
    dbxhost::Properties props;
    props.Add(std::string_view("Database"), Db->ConnectString());
    props.Add(std::string_view("User_Name"), Db->User());
    if (password != nullptr)
      props.Add(u"Password", *password);
    else
      props.Add(std::string_view("Password"), Db->Password());
    props.Add(u"VistrelHost", u"127.0.0.1");
    props.Add(u"VistrelPort", dbxhost::ToUtf16(std::to_string(TheMonitor->Port())));
    return Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values());
  }

  static std::string Message(Handle h) { return dbxhost::ToUtf8(Library->ErrorMessage(h)); }

  std::u16string UserServer(std::u16string_view what) const {
    return std::u16string(what) + u": user \"" + dbxhost::ToUtf16(Db->User()) + u"\", server \"\"";
  }

  static std::unique_ptr<dbxhost::DriverLibrary> Library;
  static void* ClientLibrary;  // kept loaded, as the driver keeps it
  static std::unique_ptr<Monitor> TheMonitor;
  std::unique_ptr<TestDatabase> Db;
  Recorder Rec;  // outlives the connections, which trace until closed
  Handle Driver = nullptr;
  std::vector<Handle> Connections;
};

std::unique_ptr<dbxhost::DriverLibrary> TraceServer::Library;
void* TraceServer::ClientLibrary = nullptr;
std::unique_ptr<Monitor> TraceServer::TheMonitor;

TEST_F(TraceServer, HostAndMonitorSeeConnectTransactionsAndDisconnect) {
  Handle c = NewConnection(&Rec);
  ASSERT_EQ(Connect(c), 0) << Message(c);
  Handle t1 = nullptr, t2 = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t1, 0), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_Commit(c, t1), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t2, 0), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_Rollback(c, t2), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Message(c);

  const std::vector<Line> expected{
      {16, UserServer(u"Connect")},  {32, UserServer(u"Begin transaction")},
      {32, UserServer(u"Commit")},   {32, UserServer(u"Begin transaction")},
      {32, UserServer(u"Rollback")}, {16, UserServer(u"Disconnect")},
  };
  EXPECT_EQ(Rec.Lines, expected);

  // The monitor: each start, with the connection or the transaction (whose
  // parent is the connection) as its object, then its end, same id.
  const std::vector<Decoded> got = TheMonitor->Read();
  std::vector<Decoded> starts;
  std::int32_t connectionID = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].Type != 4) continue;
    starts.push_back(got[i]);
    ASSERT_LT(i + 1, got.size());
    EXPECT_EQ(got[i + 1].Type, 5) << got[i].Description;
    EXPECT_EQ(got[i + 1].EventID, got[i].EventID);
    EXPECT_EQ(got[i + 1].Failed, 0);
    if (got[i].EventType == 2) connectionID = got[i].ObjectID;
  }
  ASSERT_EQ(starts.size(), expected.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(dbxhost::ToUtf16(starts[i].Description), expected[i].second);
    const bool onConnection = expected[i].first == 16;
    EXPECT_EQ(starts[i].ObjectType, onConnection ? 1 : 2) << starts[i].Description;
    EXPECT_EQ(starts[i].ParentID, onConnection ? 0 : connectionID) << starts[i].Description;
  }
  EXPECT_NE(starts[1].ObjectID, starts[3].ObjectID) << "two transactions share a name";
  EXPECT_EQ(starts[1].ObjectID, starts[2].ObjectID) << "the commit names another transaction";
}

TEST_F(TraceServer, PasswordReachesNeitherHostNorMonitor) {
  Handle c = NewConnection(&Rec);
  const std::u16string wrong = u"Tr4ce-Secret-71c";
  EXPECT_EQ(Connect(c, &wrong), 12);
  ASSERT_EQ(Connect(c), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Message(c);
  ASSERT_EQ(Rec.Lines.size(), 3u);
  EXPECT_EQ(Rec.Lines[0], Line(16, UserServer(u"Connect"))) << "the refused login's start";
  for (const Line& line : Rec.Lines) EXPECT_EQ(line.second.find(wrong), std::u16string::npos);
  const std::string stream = TheMonitor->ReadRaw();
  EXPECT_NE(stream.find("Connect: user"), std::string::npos);
  EXPECT_EQ(stream.find("Tr4ce-Secret-71c"), std::string::npos);
}

TEST_F(TraceServer, ConnectionWithoutCallbackOpensNoSocket) {
  Handle c = NewConnection(nullptr);
  ASSERT_EQ(Connect(c), 0) << Message(c);
  Handle t = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_Commit(c, t), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Message(c);
  // Run alone (as CTest runs it), the trace client never connects; after
  // other tests in one process, it sends nothing.
  if (TheMonitor->Connected(1500)) {
    EXPECT_EQ(TheMonitor->ReadRaw(), "");
  }
}

}  // namespace
