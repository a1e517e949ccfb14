// Tracing through the exports against the real server (TCP), with the host
// stand-in's callback and a monitor on a loopback port that the connection
// properties "VistrelHost" and "VistrelPort" point the driver at: what the
// host's callback and the monitor receive for connect, transactions,
// prepare, execute (with parameters, rows affected and errors) and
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
    for (Handle cmd : Commands) Api().DBXBase_Close(cmd);
    Commands.clear();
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
  // monitor's address and any extra properties among the properties.
  Result Connect(Handle c, const std::u16string* password = nullptr,
                 const std::vector<std::pair<std::u16string, std::u16string>>& extra = {}) {
    dbxhost::Properties props;
    props.Add(std::string_view("Database"), Db->ConnectString());
    props.Add(std::string_view("User_Name"), Db->User());
    if (password != nullptr)
      props.Add(u"Password", *password);
    else
      props.Add(std::string_view("Password"), Db->Password());
    props.Add(u"VistrelHost", u"127.0.0.1");
    props.Add(u"VistrelPort", dbxhost::ToUtf16(std::to_string(TheMonitor->Port())));
    for (const auto& [name, value] : extra) props.Add(name, value);
    return Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values());
  }

  static std::string Message(Handle h) { return dbxhost::ToUtf8(Library->ErrorMessage(h)); }

  Handle NewCommand(Handle c) {
    Handle cmd = nullptr;
    EXPECT_EQ(Api().DBXConnection_CreateCommand(c, u"Dbx.SQL", &cmd), 0);
    Commands.push_back(cmd);
    return cmd;
  }

  // The host's lines of the statements (prepare, execute, error), without
  // the transaction lines around them.
  std::vector<Line> StatementLines() const {
    std::vector<Line> out;
    for (const Line& line : Rec.Lines)
      if (line.first == 1 || line.first == 2 || line.first == 4) out.push_back(line);
    return out;
  }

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
  std::vector<Handle> Commands;
};

// The prepare (8) and execute (10) events in the monitor's stream: each
// start with the end that carries its id.
struct StatementEvent {
  Decoded Start, End;
};
std::vector<StatementEvent> StatementEvents(const std::vector<Decoded>& got) {
  std::vector<StatementEvent> out;
  for (const Decoded& d : got) {
    if (d.EventType != 8 && d.EventType != 10) continue;
    if (d.Type == 4) {
      out.push_back({d, {}});
      continue;
    }
    for (StatementEvent& e : out)
      if (e.Start.EventID == d.EventID) e.End = d;
  }
  return out;
}

std::int32_t ConnectionID(const std::vector<Decoded>& got) {
  for (const Decoded& d : got)
    if (d.Type == 4 && d.EventType == 2) return d.ObjectID;
  return 0;
}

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

TEST_F(TraceServer, HostAndMonitorSeePrepareAndExecuteWithParametersAndRowsAffected) {
  Handle c = NewConnection(&Rec);
  ASSERT_EQ(Connect(c, nullptr, {{u"Prepared", u"True"}}), 0) << Message(c);
  Handle cmd = NewCommand(c);
  Handle reader = nullptr;
  const std::u16string create = u"CREATE TABLE t (a INTEGER, b VARCHAR(20))";
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, create.c_str(), &reader), 0) << Message(cmd);
  const std::u16string insert = u"INSERT INTO t (a, b) VALUES (?, ?)";
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, insert.c_str(), 0), 0) << Message(cmd);
  ASSERT_EQ(Api().DBXParameterRow_SetParameterType(cmd, 0, u"a", 0, 1, 6, 0, 4, 0, 0), 0);   // INTEGER
  ASSERT_EQ(Api().DBXParameterRow_SetParameterType(cmd, 1, u"b", 0, 1, 1, 0, 20, 0, 0), 0);  // string
  const std::pair<std::int32_t, const char*> rows[] = {{7, "hello"}, {-8, "bye"}};
  for (const auto& [a, b] : rows) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, a), 0);
    ASSERT_EQ(Api().DBXWritableRow_SetString(cmd, 1, b), 0);
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Message(cmd);
  }
  const std::u16string update = u"UPDATE t SET a = a + 1";
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, update.c_str(), &reader), 0) << Message(cmd);

  const std::u16string insert1 =
      u"Execute: " + insert + u"\r\n:1 (Int32,IN) = 7 \r\n:2 (String[5],IN) = 'hello' \r\n";
  const std::u16string insert2 =
      u"Execute: " + insert + u"\r\n:1 (Int32,IN) = -8 \r\n:2 (String[3],IN) = 'bye' \r\n";
  const std::vector<Line> expected{
      {2, u"Execute: " + create + u"\r\n"}, {1, u"Prepare: " + insert}, {2, insert1}, {2, insert2},
      {2, u"Execute: " + update + u"\r\n"},
  };
  EXPECT_EQ(StatementLines(), expected);

  // The monitor: the same texts, on the cursor (whose parent is the
  // connection), each start ended under its id with the rows affected.
  const std::vector<Decoded> got = TheMonitor->Read();
  const std::vector<StatementEvent> events = StatementEvents(got);
  ASSERT_EQ(events.size(), expected.size());
  struct Want {
    std::u16string SQL;
    std::int32_t Params, Rows;
  };
  const Want want[] = {{create, 0, 0}, {insert, 0, 0}, {insert, 2, 1}, {insert, 2, 1}, {update, 0, 2}};
  const std::int32_t connectionID = ConnectionID(got);
  ASSERT_NE(connectionID, 0);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Decoded& start = events[i].Start;
    const Decoded& end = events[i].End;
    SCOPED_TRACE(start.Description);
    EXPECT_EQ(dbxhost::ToUtf16(start.Description), expected[i].second);
    EXPECT_EQ(dbxhost::ToUtf16(start.Text), want[i].SQL);
    EXPECT_EQ(start.ObjectType, 4);
    EXPECT_EQ(start.ObjectName, "Cursor (" + std::to_string(start.ObjectID) + ")");
    EXPECT_EQ(start.ObjectID, events[0].Start.ObjectID) << "one command, one cursor";
    EXPECT_EQ(start.ParentID, connectionID);
    EXPECT_EQ(start.ParentType, 1);
    EXPECT_EQ(start.ParamCount, want[i].Params);
    ASSERT_EQ(end.Type, 5) << "no end";
    EXPECT_EQ(end.Failed, 0);
    EXPECT_EQ(end.ParamCount, want[i].Params);
    EXPECT_EQ(end.RowsAffected, want[i].Rows);
  }
}

// Inside a framework transaction a prepared statement stays prepared
// between executions: the monitor still gets each execution's rows
// affected, and the host that asks afterwards the same count.
TEST_F(TraceServer, RowsAffectedReachTheMonitorWhileTheStatementStaysPrepared) {
  Handle c = NewConnection(&Rec);
  ASSERT_EQ(Connect(c, nullptr, {{u"Prepared", u"True"}}), 0) << Message(c);
  Handle cmd = NewCommand(c);
  Handle reader = nullptr;
  for (const char16_t* sql :
       {u"CREATE TABLE t (a INTEGER)", u"INSERT INTO t VALUES (1)", u"INSERT INTO t VALUES (2)"})
    ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, sql, &reader), 0) << Message(cmd);
  Handle tx = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &tx, 0), 0) << Message(c);
  const std::u16string update = u"UPDATE t SET a = a + 1";
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, update.c_str(), 0), 0) << Message(cmd);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Message(cmd);
  std::int64_t rows = 0;
  ASSERT_EQ(Api().DBXCommand_GetRowsAffected(cmd, &rows), 0) << Message(cmd);
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(Api().DBXConnection_Commit(c, tx), 0) << Message(c);

  std::vector<std::int32_t> counted;
  for (const StatementEvent& e : StatementEvents(TheMonitor->Read()))
    if (e.Start.EventType == 10 && dbxhost::ToUtf16(e.Start.Text) == update) {
      EXPECT_EQ(e.End.Type, 5) << "no end";
      counted.push_back(e.End.RowsAffected);
    }
  EXPECT_EQ(counted, (std::vector<std::int32_t>{2, 2}));
}

// A statement the server refuses, at prepare ("Prepared" on) or, with the
// prepare left to the execution, at execute: the host gets the start and
// "Error: " with the message the command keeps; the monitor a failed end.
TEST_F(TraceServer, FailingStatementSendsItsErrorToHostAndMonitor) {
  const std::u16string sql = u"SELECT x FROM no_such_table";
  struct Case {
    const char16_t* Prepared;
    std::int64_t Category;  // the start's
    std::u16string Start;
    std::int32_t EventType;
  };
  const Case cases[] = {
      {u"True", 1, u"Prepare: " + sql, 8},
      {u"False", 2, u"Execute: " + sql + u"\r\n", 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(dbxhost::ToUtf8(k.Start));
    Rec.Lines.clear();
    Handle c = NewConnection(&Rec);
    ASSERT_EQ(Connect(c, nullptr, {{u"Prepared", k.Prepared}}), 0) << Message(c);
    Handle cmd = NewCommand(c);
    Handle reader = nullptr;
    const bool atPrepare = k.EventType == 8;
    EXPECT_EQ(Api().DBXCommand_Prepare(cmd, sql.c_str(), 0), atPrepare ? 65535 : 0);
    if (!atPrepare) {
      EXPECT_EQ(Api().DBXCommand_Execute(cmd, &reader), 65535);
    }
    const std::u16string message = Library->ErrorMessage(cmd);
    ASSERT_NE(message.find(u"NO_SUCH_TABLE"), std::u16string::npos) << dbxhost::ToUtf8(message);
    EXPECT_EQ(StatementLines(), (std::vector<Line>{{k.Category, k.Start}, {4, u"Error: " + message}}));

    const std::vector<StatementEvent> events = StatementEvents(TheMonitor->Read());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Start.EventType, k.EventType);
    EXPECT_EQ(events[0].End.Type, 5);
    EXPECT_EQ(events[0].End.Failed, 1);
    EXPECT_EQ(dbxhost::ToUtf16(events[0].End.Text), message);
  }
}

// The parameter lines show each value as the command bound it: blobs and
// memos (held in blob objects) by their size, dates and times in the one
// fixed format, a null as <NULL>. Fault: a binary blob showed the length of
// its bytes decoded as UTF-8 text (3 for these 4 bytes), read whole for it.
TEST_F(TraceServer, ParameterLinesShowTheValuesAsBound) {
  using Api_ = const dbxhost::DriverApi&;
  struct Case {
    const char16_t* Column;
    std::int64_t Type, SubType, Size;
    Result (*Set)(Api_, Handle, std::int64_t);
    std::u16string Line;
  };
  // No UTF-8 text: its size in bytes, not the length of some decoding.
  static const std::uint8_t bytes[] = {0xC3, 0xA4, 0xFF, 0};
  const Case cases[] = {
      {u"BLOB", 3, 23, 0,
       [](Api_ a, Handle c, std::int64_t i) { return a.DBXWritableRow_SetBytes(c, i, 0, bytes, 4, 0, 4); },
       u"(Blob,IN) = <BLOB:4>"},
      {u"BLOB SUB_TYPE TEXT", 3, 22, 0,
       [](Api_ a, Handle c, std::int64_t i) {
         return a.DBXWritableRow_SetBytes(c, i, 0, reinterpret_cast<const std::uint8_t*>("h\xC3\xA4llo"), 6, 0, 6);
       },
       u"(Memo,IN) = <MEMO:5>"},  // characters
      {u"DATE", 2, 0, 4, [](Api_ a, Handle c, std::int64_t i) { return a.DBXWritableRow_SetDate(c, i, 738000); },
       u"(Date,IN) = 2021-07-29"},
      {u"TIME", 10, 0, 4, [](Api_ a, Handle c, std::int64_t i) { return a.DBXWritableRow_SetTime(c, i, 3723004); },
       u"(Time,IN) = 01:02:03.004"},
      {u"TIMESTAMP", 24, 0, 16,
       [](Api_ a, Handle c, std::int64_t i) {
         return a.DBXWritableRow_SetTimeStamp(c, i, dbxhost::SQLTimeStamp{2024, 2, 29, 13, 45, 6, 789});
       },
       u"(DateTime,IN) = 2024-02-29 13:45:06.789"},
      {u"VARCHAR(9)", 26, 0, 9,
       [](Api_ a, Handle c, std::int64_t i) { return a.DBXWritableRow_SetWideString(c, i, u"\u00e4bc"); },
       u"(WideString,IN) = \u00e4bc"},
      {u"DOUBLE PRECISION", 7, 0, 8,
       [](Api_ a, Handle c, std::int64_t i) { return a.DBXWritableRow_SetDouble(c, i, 0.5); },
       u"(Float,IN) = 0.5"},
      {u"INTEGER", 6, 0, 4, [](Api_ a, Handle c, std::int64_t i) { return a.DBXWritableRow_SetNull(c, i); },
       u"(Int32,IN) = <NULL>"},
  };
  Handle c = NewConnection(&Rec);
  ASSERT_EQ(Connect(c), 0) << Message(c);
  Handle cmd = NewCommand(c);
  Handle reader = nullptr;
  std::u16string create = u"CREATE TABLE t (", insert = u"INSERT INTO t VALUES (";
  std::u16string expected = u"\r\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::u16string n = dbxhost::ToUtf16(std::to_string(i + 1));
    create += (i == 0 ? u"c" : u", c") + n + u" " + cases[i].Column;
    insert += i == 0 ? u"?" : u", ?";
    expected += u":" + n + u" " + cases[i].Line + u" \r\n";
  }
  create += u")";
  insert += u")";
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, create.c_str(), &reader), 0) << Message(cmd);
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, insert.c_str(), 0), 0) << Message(cmd);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const auto ordinal = static_cast<std::int64_t>(i);
    ASSERT_EQ(Api().DBXParameterRow_SetParameterType(cmd, ordinal, u"p", 0, 1, k.Type, k.SubType, k.Size, 0, 0),
              0);
    ASSERT_EQ(k.Set(Api(), cmd, ordinal), 0) << Message(cmd);
  }
  Rec.Lines.clear();
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Message(cmd);
  EXPECT_EQ(StatementLines(), (std::vector<Line>{{2, u"Execute: " + insert + expected}}));
}

TEST_F(TraceServer, PasswordReachesNeitherHostNorMonitor) {
  Handle c = NewConnection(&Rec);
  const std::u16string wrong = u"Tr4ce-Secret-71c";
  EXPECT_EQ(Connect(c, &wrong), 12);
  ASSERT_EQ(Connect(c), 0) << Message(c);
  ASSERT_EQ(Rec.Lines.size(), 2u);
  EXPECT_EQ(Rec.Lines[0], Line(16, UserServer(u"Connect"))) << "the refused login's start";
  // The statements' events too.
  Handle cmd = NewCommand(c);
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"SELECT 1 FROM RDB$DATABASE", &reader), 0) << Message(cmd);
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"SELECT x FROM no_such_table", &reader), 65535);
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Message(c);
  for (const Line& line : Rec.Lines) EXPECT_EQ(line.second.find(wrong), std::u16string::npos);
  const std::string stream = TheMonitor->ReadRaw();
  EXPECT_NE(stream.find("Connect: user"), std::string::npos);
  EXPECT_EQ(stream.find("Tr4ce-Secret-71c"), std::string::npos);
}

TEST_F(TraceServer, ConnectionWithoutCallbackOpensNoSocket) {
  Handle c = NewConnection(nullptr);
  ASSERT_EQ(Connect(c, nullptr, {{u"Prepared", u"True"}}), 0) << Message(c);
  Handle t = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_Commit(c, t), 0) << Message(c);
  Handle cmd = NewCommand(c);
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"SELECT 1 FROM RDB$DATABASE", 0), 0) << Message(cmd);
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Message(cmd);
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"SELECT x FROM no_such_table", &reader), 65535);
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Message(c);
  // Run alone (as CTest runs it), the trace client never connects; after
  // other tests in one process, it sends nothing.
  if (TheMonitor->Connected(1500)) {
    EXPECT_EQ(TheMonitor->ReadRaw(), "");
  }
}

}  // namespace
