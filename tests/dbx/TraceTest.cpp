// The trace adapter without a server, against a monitor on a loopback port:
// what the monitor receives for traced objects (names, identity numbers,
// parents, start and end pairs, the finish), what the host's callback
// receives per event type, that nothing is traced without a registered
// callback, the monitor address options, and the execute text with its
// parameter lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/CRAccessParams.h"
#include "core/Exceptions.h"
#include "core/MemData.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"
#include "dbx/dbexp4.h"
#include "dbx/dbexpConnection.h"
#include "dbx/dbxibc.h"
#include "dbx/dbxibcTrace.h"
#include "support/TraceRecorder.h"
#include "trace/Loopback.h"

namespace dbx {
namespace {

using tracetest::Decoded;
using tracetest::Monitor;
using Line = test::TraceLine;
using Recorder = test::TraceRecorder;

std::int64_t AsOption(const void* p) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p)); }

std::unique_ptr<TIBCSQLConnection> NewConnection() {
  std::unique_ptr<TCRSQLConnection> c = dbxibc::ProcessDriver(true).getSQLConnection();
  return std::unique_ptr<TIBCSQLConnection>(static_cast<TIBCSQLConnection*>(c.release()));
}

// Points the process-wide adapter at 127.0.0.1:Port through Connection's
// options.
void AimMonitor(TCRSQLConnection& Connection, int Port) {
  Connection.SetOption(eDrvVistrelHost, AsOption(u"127.0.0.1"));
  Connection.SetOption(eDrvVistrelPort, Port);
}

// Registers the recorder as the host's callback, with the trampoline that
// the dbExpress 4 export sets (WithTrampoline) or without, as the
// dbExpress 3 entry points leave a connection.
void RegisterCallback(TCRSQLConnection& Connection, Recorder& Rec, bool WithTrampoline = true) {
  if (WithTrampoline) Connection.SetDBXCallbackFunc(&dbexp4::TraceCallbackTrampoline);
  Connection.SetOption(eConnCallBack, AsOption(reinterpret_cast<const void*>(&Recorder::Record)));
  Connection.SetOption(eConnCallBackInfo, AsOption(&Rec));
}

// An adapter with a trace client of its own, so each test starts with a
// fresh one.
class OwnClientAdapter : public TIBCVistrelClient {
 protected:
  std::shared_ptr<TVistrel> ObtainVistrel() override { return std::make_shared<TVistrel>(); }
};

TTraceEvent Event(bool Start, TTraceEventType Type, const TTracedObject* Object, std::u16string Description = {}) {
  TTraceEvent e;
  e.Start = Start;
  e.EventType = Type;
  e.Object = Object;
  e.Description = std::move(Description);
  return e;
}

// Runs Body in a process of its own: the process-wide adapter is made once
// and keeps the address it started with, so each test that uses it needs a
// fresh one. A failure inside shows in the child's output.
template <class F>
void InOwnProcess(F Body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

std::string Name(std::u16string_view Kind, const TTracedObject& Obj) {
  return ToUtf8(Kind) + " (" + std::to_string(Obj.TraceID()) + ")";
}

TEST(TraceAdapter, NamesObjectsByIdentityAndPairsEachEndWithItsStart) {
  Monitor monitor;
  auto connection = NewConnection();
  TIBCSQLTransaction transaction(*connection);
  std::uint32_t connectID = 0, transactionID = 0, orphanID = 0, afterStopID = 0;
  {
    OwnClientAdapter adapter;
    adapter.SetHost(u"127.0.0.1");
    adapter.SetPort(monitor.Port());
    adapter.SendEvent(Event(true, TTraceEventType::etConnect, connection.get(), u"Connect: x"), connectID);
    adapter.SendEvent(Event(true, TTraceEventType::etBeginTransaction, &transaction, u"Begin: y"), transactionID);
    TTraceEvent failed = Event(false, TTraceEventType::etBeginTransaction, &transaction);
    failed.Failed = true;
    failed.ErrorText = u"refused";
    adapter.SendEvent(failed, transactionID);
    // Fault: an end whose start got no id went out under the last id
    // issued, ending another operation in the monitor.
    adapter.SendEvent(Event(false, TTraceEventType::etCommit, &transaction), orphanID);
    TTraceEvent connected = Event(false, TTraceEventType::etConnect, connection.get());
    connected.RowsAffected = 3;
    adapter.SendEvent(connected, connectID);
    adapter.Stop();
    adapter.SendEvent(Event(true, TTraceEventType::etDisconnect, connection.get(), u"late"), afterStopID);
  }
  EXPECT_NE(connectID, 0u);
  EXPECT_NE(transactionID, connectID);
  EXPECT_EQ(afterStopID, 0u) << "a stopped adapter starts nothing";
  EXPECT_NE(connection->TraceID(), transaction.TraceID());

  const std::vector<Decoded> got = monitor.Read();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].Type, 2);
  EXPECT_EQ(got[0].Description, "DBXYEB monitoring is started");

  EXPECT_EQ(got[1].Type, 4);
  EXPECT_EQ(got[1].EventType, 2);
  EXPECT_EQ(got[1].EventID, static_cast<std::int32_t>(connectID));
  EXPECT_EQ(got[1].Description, "Connect: x");
  EXPECT_EQ(got[1].ObjectID, connection->TraceID());
  EXPECT_EQ(got[1].ObjectName, Name(u"Connection", *connection));
  EXPECT_EQ(got[1].ObjectType, 1);
  EXPECT_EQ(got[1].ParentID, 0);
  EXPECT_EQ(got[1].ParentName, "");

  EXPECT_EQ(got[2].Type, 4);
  EXPECT_EQ(got[2].EventType, 4);
  EXPECT_EQ(got[2].ObjectID, transaction.TraceID());
  EXPECT_EQ(got[2].ObjectName, Name(u"Transaction", transaction));
  EXPECT_EQ(got[2].ObjectType, 2);
  EXPECT_EQ(got[2].ParentID, connection->TraceID());
  EXPECT_EQ(got[2].ParentName, Name(u"Connection", *connection));
  EXPECT_EQ(got[2].ParentType, 1);

  EXPECT_EQ(got[3].Type, 5);
  EXPECT_EQ(got[3].EventID, static_cast<std::int32_t>(transactionID));
  EXPECT_EQ(got[3].Failed, 1);
  EXPECT_EQ(got[3].Text, "refused");

  EXPECT_EQ(got[4].Type, 5);
  EXPECT_EQ(got[4].EventID, static_cast<std::int32_t>(connectID));
  EXPECT_EQ(got[4].Failed, 0);
  EXPECT_EQ(got[4].RowsAffected, 3);

  EXPECT_EQ(got[5].Type, 1);
  EXPECT_EQ(got[5].Description, "DBXYEB monitoring is finished");
}

// One traced event per row, in order; an end row ends the row before it.
struct CallbackCase {
  bool Start;
  TTraceEventType Type;
  bool Failed;
  std::u16string Text;    // description of a start, error text of a failure
  std::int64_t Category;  // what the host receives; 0: nothing
  std::u16string Received;
};

TEST(TraceAdapter, HostReceivesStartsAndFailuresWithTheFrameworksCategories) {
  InOwnProcess([] {
    using T = TTraceEventType;
    const CallbackCase cases[] = {
        {true, T::etConnect, false, u"Connect: c", 16, u"Connect: c"},
        {false, T::etConnect, false, u"", 0, u""},
        {true, T::etBeginTransaction, false, u"Begin transaction: b", 32, u"Begin transaction: b"},
        {false, T::etBeginTransaction, false, u"", 0, u""},
        {true, T::etCommit, false, u"Commit: c", 32, u"Commit: c"},
        {true, T::etRollback, false, u"Rollback: r", 32, u"Rollback: r"},
        {true, T::etPrepare, false, u"Prepare: p", 1, u"Prepare: p"},
        {false, T::etPrepare, true, u"no table", 4, u"Error: no table"},
        {true, T::etExecute, false, u"Execute: e", 2, u"Execute: e"},
        {false, T::etExecute, false, u"", 0, u""},
        {true, T::etDisconnect, false, u"Disconnect: d", 16, u"Disconnect: d"},
    };
    Monitor monitor;
    Recorder rec;
    auto connection = NewConnection();
    AimMonitor(*connection, monitor.Port());
    RegisterCallback(*connection, rec);
    std::vector<Line> expected;
    std::uint32_t id = 0;
    int starts = 0, ends = 0;
    for (const CallbackCase& c : cases) {
      TTraceEvent e = Event(c.Start, c.Type, connection.get(), c.Start ? c.Text : u"");
      e.Failed = c.Failed;
      if (c.Failed) e.ErrorText = c.Text;
      if (c.Start) id = 0;
      connection->TraceEvent(e, id);
      if (c.Category != 0) expected.emplace_back(c.Category, c.Received);
      (c.Start ? starts : ends)++;
    }
    EXPECT_EQ(rec.Lines, expected);

    // The monitor gets every event, after the startup of the adapter the
    // InterBase connection made.
    const std::vector<Decoded> got = monitor.Read();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].Description, "DBXYEB monitoring is started");
    int gotStarts = 0, gotEnds = 0;
    for (const Decoded& d : got) {
      gotStarts += d.Type == 4;
      gotEnds += d.Type == 5;
    }
    EXPECT_EQ(gotStarts, starts);
    EXPECT_EQ(gotEnds, ends);
  });
}

TEST(TraceAdapter, CategoriesOfTheMonitorsOtherEventTypes) {
  const std::pair<std::int32_t, std::int64_t> cases[] = {{7, 32},  {9, 1},   {11, 1024},
                                                         {12, 64}, {1, 128}, {99, 128}};
  for (const auto& [type, category] : cases)
    EXPECT_EQ(dbexp::TraceCategory(static_cast<TTraceEventType>(type)), category) << "type " << type;
}

TEST(TraceAdapter, WithoutRegisteredCallbackNothingStartsAndNoSocketOpens) {
  InOwnProcess([] {
    Monitor monitor;
    auto connection = NewConnection();
    AimMonitor(*connection, monitor.Port());
    connection->SetDBXCallbackFunc(&dbexp4::TraceCallbackTrampoline);
    std::uint32_t id = 0;
    connection->TraceEvent(Event(true, TTraceEventType::etConnect, connection.get(), u"Connect: c"), id);
    connection->TraceEvent(Event(false, TTraceEventType::etConnect, connection.get()), id);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(monitor.Connected(1500)) << "the trace client connected to the monitor";
  });
}

// A connection of the dbExpress 3 entry points has no trampoline: its host
// set the callback option, and the monitor gets the events, the host none.
TEST(TraceAdapter, ConnectionWithoutTrampolineTracesToTheMonitorOnly) {
  InOwnProcess([] {
    Monitor monitor;
    Recorder rec;
    auto connection = NewConnection();
    AimMonitor(*connection, monitor.Port());
    RegisterCallback(*connection, rec, false);
    std::uint32_t id = 0;
    connection->TraceEvent(Event(true, TTraceEventType::etConnect, connection.get(), u"Connect: c"), id);
    const std::vector<Decoded> got = monitor.Read();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].Description, "Connect: c");
    EXPECT_TRUE(rec.Lines.empty());
  });
}

// The adapter is one per process: the port set last before the first event
// is used, whichever connection set it; one set after that is not.
TEST(TraceAdapter, LastAddressBeforeTheFirstEventWins) {
  InOwnProcess([] {
    Monitor first, second, late;
    Recorder rec;
    auto a = NewConnection();
    auto b = NewConnection();
    AimMonitor(*a, first.Port());
    AimMonitor(*b, second.Port());
    RegisterCallback(*a, rec);
    std::uint32_t id = 0;
    a->TraceEvent(Event(true, TTraceEventType::etConnect, a.get(), u"Connect: a"), id);
    AimMonitor(*a, late.Port());
    id = 0;
    a->TraceEvent(Event(true, TTraceEventType::etDisconnect, a.get(), u"Disconnect: a"), id);
    const std::vector<Decoded> got = second.Read();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].Description, "Connect: a");
    EXPECT_EQ(got[2].Description, "Disconnect: a");
    EXPECT_FALSE(first.Connected(0));
    EXPECT_FALSE(late.Connected(0));
  });
}

// Connections on several threads sending their first events at once: one
// start of the trace client (one startup message), every event delivered
// once, each start with an id of its own.
TEST(TraceAdapter, ConcurrentFirstEventsStartTheClientOnce) {
  InOwnProcess([] {
    constexpr int kThreads = 8, kEvents = 20;
    Monitor monitor;
    std::vector<std::unique_ptr<TIBCSQLConnection>> connections;
    std::vector<Recorder> recorders(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      connections.push_back(NewConnection());
      AimMonitor(*connections.back(), monitor.Port());
      RegisterCallback(*connections.back(), recorders[static_cast<std::size_t>(t)]);
    }
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (auto& connection : connections)
      threads.emplace_back([&start, c = connection.get()] {
        start.arrive_and_wait();
        for (int i = 0; i < kEvents; ++i) {
          std::uint32_t id = 0;
          c->TraceEvent(Event(true, TTraceEventType::etExecute, c, u"Execute: x"), id);
          c->TraceEvent(Event(false, TTraceEventType::etExecute, c), id);
        }
      });
    for (auto& t : threads) t.join();
    const std::vector<Decoded> got = monitor.Read();
    std::set<std::int32_t> startIDs, endIDs;
    int startups = 0;
    for (const Decoded& d : got) {
      startups += d.Type == 2;
      if (d.Type == 4) {
        EXPECT_TRUE(startIDs.insert(d.EventID).second) << "id " << d.EventID << " twice";
      }
      if (d.Type == 5) endIDs.insert(d.EventID);
    }
    EXPECT_EQ(startups, 1);
    EXPECT_EQ(startIDs.size(), static_cast<std::size_t>(kThreads * kEvents));
    EXPECT_EQ(endIDs, startIDs);
    for (auto& r : recorders) EXPECT_EQ(r.Lines.size(), static_cast<std::size_t>(kEvents));
  });
}

// Fault: a port beyond 65535 was cut to 16 bits, sending the trace (SQL and
// parameter values) to another port.
TEST(TraceAdapter, MonitorPortOptionRefusesValuesThatAreNoPort) {
  InOwnProcess([] {
    auto connection = NewConnection();
    for (std::int64_t bad : {-1LL, 65536LL, 66536LL})
      EXPECT_THROW(connection->SetOption(eDrvVistrelPort, bad), Exception) << bad;
    EXPECT_EQ(dbexp::GetVistrelClient(*connection)->Port(), TVistrelClient::DefaultPort);
    for (std::int64_t good : {0LL, 65535LL}) {
      connection->SetOption(eDrvVistrelPort, good);
      EXPECT_EQ(dbexp::GetVistrelClient(*connection)->Port(), good);
    }
  });
}

// ---- Execute texts and parameter lines -----------------------------------------

struct ParamCase {
  std::uint16_t Type;
  TParamDirection Direction;
  Variant Value;  // Empty: the parameter stays null
  std::u16string Line;
};

std::unique_ptr<TParamDesc> Param(const ParamCase& c) {
  auto p = std::make_unique<TParamDesc>();
  p->SetDataType(c.Type);
  p->SetParamType(c.Direction);
  if (!c.Value.IsEmpty()) p->SetValue(c.Value);
  return p;
}

TEST(TraceParams, ExecuteTextListsEachParameterWithTypeDirectionAndValue) {
  using SqlTimeStamp::CombineDateTime;
  using SqlTimeStamp::EncodeDate;
  using SqlTimeStamp::EncodeTime;
  const TDateTime day = EncodeDate(2024, 2, 29);
  const TDateTime moment = CombineDateTime(day, EncodeTime(13, 45, 6, 789));
  const std::uint8_t bytes[] = {1, 2, 3};
  const ParamCase cases[] = {
      {dtString, pdInput, Variant(u"hello"), u":1 (String[5],IN) = 'hello'"},
      {dtString, pdInput, Variant(u""), u":2 (String[0],IN) = ''"},
      {dtString, pdOutput, Variant(), u":3 (String,OUT) = <NULL>"},
      {dtInt32, pdInputOutput, Variant(std::int32_t{-42}), u":4 (Int32,IN/OUT) = -42"},
      {dtInt64, pdResult, Variant(std::int64_t{9007199254740993}), u":5 (Int64,RESULT) = 9007199254740993"},
      {dtDateTime, pdInput, Variant::FromDate(moment), u":6 (DateTime,IN) = 2024-02-29 13:45:06.789"},
      {dtDate, pdInput, Variant::FromDate(day), u":7 (Date,IN) = 2024-02-29"},
      {dtMemo, pdInput, Variant(u"seven c"), u":8 (Memo,IN) = <MEMO:7>"},
      {dtBlob, pdInput, Variant::ByteArray(bytes, sizeof bytes), u":9 (Blob,IN) = <BLOB:3>"},
      {dtWideString, pdUnknown, Variant(u"w"), u":10 (WideString) = w"},
      // A type trace lines have no name for: "Unknown", never a failure of
      // the statement being traced.
      {999, pdInput, Variant(std::int32_t{7}), u":11 (Unknown,IN) = 7"},
      // A memo of UTF-16 text is a memo: its length, never its text.
      {dtWideMemo, pdInput, Variant(u"not for the monitor"), u":12 (WideMemo,IN) = <MEMO:19>"},
  };
  TParamDescs params;
  std::u16string expected = u"Execute: update t set a = ?\r\n";
  for (const ParamCase& c : cases) {
    params.Add(Param(c));
    expected += c.Line + u" \r\n";
  }
  TMsgSQLParams records;
  EXPECT_EQ(dbexp::ExecuteTraceText(u"update t set a = ?", params, records), expected);
  ASSERT_EQ(records.size(), std::size(cases));
  EXPECT_EQ(records[0].Name, u"1");
  EXPECT_EQ(records[0].DataType, u"String[5]");
  EXPECT_EQ(records[0].ParamType, u"IN");
  EXPECT_EQ(records[0].Value, u"'hello'");
  EXPECT_EQ(records[2].Value, u"<NULL>");
  EXPECT_EQ(records[9].ParamType, u"");

  TParamDescs none;
  EXPECT_EQ(dbexp::ExecuteTraceText(u"select 1 from rdb$database", none, records),
            u"Execute: select 1 from rdb$database\r\n");
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace dbx
