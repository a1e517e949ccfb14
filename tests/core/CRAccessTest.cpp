// The abstract connection and transaction: the property protocol with its
// base-class fallthrough, the reconnect loop, the internal command and
// record set cache, teardown order, the password's handling, and the
// transaction's checks and messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CRAccess.h"
#include "core/CRSQLInfo.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

// Destruction and call log shared by the test objects (their factories
// are plain functions, as class references are). Objects may be freed on
// several threads at once.
std::vector<std::string> gLog;
// The lock guards gLog because the concurrency test frees and logs from several threads at once.
std::mutex gLogLock;
void Log(std::string entry) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.push_back(std::move(entry));
}

// The destructor's log entry lets the teardown tests check order. Activate sets FActive directly,
// so the active and inactive checks can be tried without a server.
class TestTransaction : public TCRTransaction {
 public:
  ~TestTransaction() override { Log("transaction freed"); }
  void Activate(bool on) { FActive = on; }
};

class TestCommand : public TCRCommand {
 public:
  // serial comes from a shared counter, so a reused command can be told apart from a newly made
  // one.
  TestCommand() : serial(++made) {}
  ~TestCommand() override {
    if (!quiet) Log("command freed");
  }
  void SetSQL(const std::u16string& Value) override { sql = Value; }
  void Execute() override {
    // The text "fail" makes Execute throw, which lets the tests see whether the connection gets
    // its command back after a failure.
    if (sql == u"fail") throw Exception(u"execute failed");
    Log("executed " + ToUtf8(sql));
  }
  TCursorState GetCursorState() override { return csInactive; }
  void SetCursorState(TCursorState) override {}
  bool GetPrepared() override { return false; }
  std::u16string CreateProcCall(const std::u16string&, bool, bool) override { return {}; }
  std::u16string sql;
  bool quiet = false;         // a record set's own command is not logged
  std::atomic<int> users{0};  // for the concurrency check
  int serial;
  static inline std::atomic<int> made{0};
};

// A record set whose open and close follow its text; it keeps the
// properties it is given (and passes them on).
class TestRecordSet : public TCRRecordSet {
 public:
  // Close runs before the log entry, so an open record set goes through InternalClose on
  // destruction.
  ~TestRecordSet() override {
    Close();
    Log("record set freed");
  }
  // The text "empty" gives zero records, which OpenRecordSet turns into a null result.
  int32_t GetRecordCount() override { return sql() == u"empty" ? 0 : 3; }
  // Each setting is recorded as "id=0" or "id=1" and then passed on, so the base class still
  // stores it.
  bool SetProp(int Prop, const Variant& Value) override {
    props.push_back(std::to_string(Prop) + "=" + (CRAccess::PropBool(Value) ? "1" : "0"));
    return TCRRecordSet::SetProp(Prop, Value);
  }
  std::vector<std::string> props;
  int closes = 0;
  bool failClose = false;

 protected:
  // The record set's own command is quiet, so the log holds only record set and connection
  // entries.
  void CreateCommand() override {
    auto command = TCRCommand::New<TestCommand>();
    command->quiet = true;
    SetCommand(std::move(command));
  }
  void InternalOpen(bool) override {
    if (sql() == u"fail") throw Exception(u"open failed");
  }
  void InternalClose() override {
    ++closes;
    if (failClose) throw Exception(u"close failed");
  }
  // The cast holds because CreateCommand always installs a TestCommand.
  const std::u16string& sql() { return static_cast<TestCommand*>(GetCommand())->sql; }
};

// A connection whose connect outcomes follow a script; own property 1001.
class TestConnection : public TCRConnection {
 public:
  // The factories are captureless lambdas in the shape of plain functions. The command class's
  // second member is null.
  TCRCommandClass GetCommandClass() override {
    return {[]() -> std::unique_ptr<TCRCommand> { return TCRCommand::New<TestCommand>(); }, nullptr};
  }
  TCRRecordSetClass GetRecordSetClass() override {
    return {[]() -> std::unique_ptr<TCRRecordSet> { return TCRRecordSet::New<TestRecordSet>(); }};
  }
  TCRTransactionClass GetTransactionClass() override {
    return {[]() -> std::unique_ptr<TCRTransaction> { return std::make_unique<TestTransaction>(); }};
  }
  // Each call consumes the next scripted outcome, and an empty script always succeeds. FConnected
  // is set only after the base Connect returns.
  void Connect(const std::u16string& s) override {
    ++connects;
    bool ok = connectScript.empty() ? true : connectScript.front();
    if (!connectScript.empty()) connectScript.erase(connectScript.begin());
    if (!ok) throw Exception(u"connect failed");
    TCRConnection::Connect(s);
    FConnected = true;
  }
  // Each call is counted and logged, and the connected flag is cleared without calling the base.
  void Disconnect() override {
    ++disconnects;
    Log("disconnected");
    FConnected = false;
  }
  void Ping() override {}
  void AssignConnect(TCRConnection*) override {}
  bool CheckIsValid() override { return true; }
  std::u16string GetServerVersion() override { return u"1"; }
  std::u16string GetServerVersionFull() override { return u"1"; }
  std::u16string GetClientVersion() override { return u"1"; }
  // The cache test turns reuse off to force a cached command to be replaced.
  bool CanReuseCommand(TCRCommand&) override { return reuse; }

  // Id 1001 is handled here and every other id goes to the base class, which is the fallthrough
  // the tests rely on.
  bool SetProp(int Prop, const Variant& Value) override {
    if (Prop == 1001) {
      own = CRAccess::PropInt(Value);
      return true;
    }
    return TCRConnection::SetProp(Prop, Value);
  }
  bool GetProp(int Prop, Variant& Value) override {
    if (Prop == 1001) {
      Value = Variant(own);
      return true;
    }
    return TCRConnection::GetProp(Prop, Value);
  }

  std::vector<bool> connectScript;
  int connects = 0, disconnects = 0;
  bool reuse = true;
  int32_t own = 0;
};

// Each test starts with a new connection made through New and with an empty log.
class CRConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { gLog.clear(); }
  TCRConnectionPtr<TestConnection> conn = TCRConnection::New<TestConnection>();
};

// The text of the assertion an id no class handles raises.
std::string AssertionText(const std::function<void()>& call) {
  // Only EAssertionFailed is caught; any other exception escapes to the test.
  try {
    call();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "(no assertion)";
}

// ---- Property protocol ---------------------------------------------------

TEST_F(CRConnectionTest, PropertiesRoundTrip) {
  struct Case {
    int id;
    Variant value;
  } cases[] = {
      {prUsername, Variant(std::u16string(u"sysdba"))},
      {prPassword, Variant(std::u16string(u"masterkey"))},
      {prServer, Variant(std::u16string(u"db.example"))},
      {prAutoCommit, Variant(true)},
      {prIsolationLevel, Variant(int32_t(ilSnapshot))},
      {prSSLEnabled, Variant(true)},
      {prSSLCA, Variant(std::u16string(u"ca.pem"))},
      {prSSLCert, Variant(std::u16string(u"c.pem"))},
      {prSSLKey, Variant(std::u16string(u"k.pem"))},
      {prSSLCipher, Variant(std::u16string(u"AES"))},
      {prSSLIgnoreServerCertificateValidity, Variant(true)},
      {prSSLIgnoreServerCertificateConstraints, Variant(true)},
      {prSSLTrustServerCertificate, Variant(true)},
      {prSSLIgnoreServerCertificateInsecurity, Variant(true)},
      {1001, Variant(int32_t(42))},  // the derived class's own id
  };
  // Each id is set and read back, and the values are compared by their text form so that types
  // need not match exactly.
  for (const auto& c : cases) {
    EXPECT_TRUE(conn->SetProp(c.id, c.value)) << c.id;
    Variant got;
    EXPECT_TRUE(conn->GetProp(c.id, got)) << c.id;
    EXPECT_EQ(CRAccess::PropText(got), CRAccess::PropText(c.value)) << c.id;
  }
  // Setting the ids through SetProp also updates the typed accessors.
  EXPECT_EQ(conn->IsolationLevel(), ilSnapshot);
  EXPECT_TRUE(conn->SSLOptions().TrustServerCertificate);
  EXPECT_EQ(conn->SSLOptions().Cipher, u"AES");
}

TEST_F(CRConnectionTest, OneWayAndIgnoredIds) {
  // Accepted for setting; read back gives the assertion or a fixed 0.
  for (int id : {prConvertEOL, prDisconnectedMode, prEnableBCD, prEnableFMTBCD}) {
    // These ids can only be written: reading them back raises the assertion.
    EXPECT_TRUE(conn->SetProp(id, Variant(true))) << id;
    Variant v;
    EXPECT_THROW(conn->GetProp(id, v), EAssertionFailed) << id;
  }
  EXPECT_TRUE(conn->ConvertEOL() && conn->DisconnectedMode() && conn->EnableBCD() && conn->EnableFMTBCD());
  EXPECT_TRUE(conn->SetProp(prDefaultSortType, Variant(int32_t(2))));
  EXPECT_EQ(conn->DefaultSortType(), 2);

  // These ids are accepted and ignored. On the next lines v starts as true, so reading 0 proves
  // GetProp wrote a fixed value.
  for (int id : {prConnectionLost, prDatabase, prPort}) EXPECT_TRUE(conn->SetProp(id, Variant(true))) << id;
  for (int id : {prConnectionLost, prMaxStringSize, 35}) {
    Variant v(true);
    EXPECT_TRUE(conn->GetProp(id, v)) << id;
    EXPECT_EQ(CRAccess::PropInt(v), 0) << id;
  }
  // The ids that can be read as 0 raise the assertion when set.
  for (int id : {prMaxStringSize, 35}) EXPECT_THROW(conn->SetProp(id, Variant(1)), EAssertionFailed) << id;
}

TEST_F(CRConnectionTest, UnknownIdFailsAssertionNamingTheIdInThisModule) {
  // Also ids the derived class does not handle fall through to the base.
  for (int id : {1999, 1002, 6}) {
    // The assertion text begins with the id and then the module name. rfind(want, 0) == 0 tests
    // that prefix.
    const std::string want = std::to_string(id) + " (CRAccess.cpp, line ";
    EXPECT_EQ(AssertionText([&] { conn->SetProp(id, Variant(1)); }).rfind(want, 0), 0u) << id;
    EXPECT_EQ(AssertionText([&] {
                Variant v;
                conn->GetProp(id, v);
              }).rfind(want, 0),
              0u)
        << id;
  }
}

TEST_F(CRConnectionTest, OutOfRangeEnumerationValuesAreRejected) {
  // Regression: an integer outside the enumeration was stored as a level.
  conn->SetProp(prIsolationLevel, Variant(int32_t(ilIsolated)));
  conn->SetProp(prDefaultSortType, Variant(int32_t(1)));
  for (int32_t bad : {-1, 6, 1000}) {
    EXPECT_THROW(conn->SetProp(prIsolationLevel, Variant(bad)), Exception) << bad;
    EXPECT_THROW(conn->SetProp(prDefaultSortType, Variant(bad)), Exception) << bad;
  }
  EXPECT_EQ(conn->IsolationLevel(), ilIsolated);
  EXPECT_EQ(conn->DefaultSortType(), 1);
}

// ---- Reconnect loop ------------------------------------------------------

TEST_F(CRConnectionTest, DoErrorCases) {
  // Each strategy decides fail and reconnect from the attempt number. For DriverLike, attempts 0
  // and 1 ask to reconnect and attempt 2 stops, which gives three handler calls, two failed
  // connects and one disconnect.
  enum Handler { None, Swallow, ReconnectOnce, DriverLike, AlwaysReconnect };
  struct Case {
    const char* name;
    Handler handler;
    std::vector<bool> connectScript;
    int handlerCalls, connects, disconnects, successes, reconnectErrors;
    bool failAfter, reconnected;
  } cases[] = {
      {"no handler", None, {}, 0, 0, 0, 0, 0, true, false},
      {"handler swallows", Swallow, {}, 1, 0, 0, 0, 0, false, false},
      {"reconnect succeeds", ReconnectOnce, {true}, 1, 1, 1, 1, 0, true, true},
      {"reconnect keeps failing, handler gives up after attempt 2",
       DriverLike,
       {false, false, false},
       3,
       2,
       1,
       0,
       1,
       true,
       false},
      // Regression: a handler that never stops asking looped forever.
      {"reconnect keeps failing, cap ends it", AlwaysReconnect, std::vector<bool>(50, false),
       TCRConnection::MaxReconnectAttempts + 1, TCRConnection::MaxReconnectAttempts, 1, 0, 1, true, false},
  };
  for (const auto& c : cases) {
    gLog.clear();
    auto cn = TCRConnection::New<TestConnection>();
    cn->connectScript = c.connectScript;
    int handlerCalls = 0, successes = 0, reconnectErrors = 0;
    bool connectedDuringReconnectError = false;
    std::vector<int> attempts;
    if (c.handler != None)
      cn->SetOnError([&](const Exception&, bool& fail, bool& reconnect, int attempt) {
        ++handlerCalls;
        attempts.push_back(attempt);
        // The reconnect flag handed to the handler is already true on every attempt after the
        // first.
        EXPECT_EQ(reconnect, attempt > 0) << c.name;
        switch (c.handler) {
          case Swallow: fail = false; break;
          case ReconnectOnce: reconnect = attempt == 0; break;
          case DriverLike: reconnect = attempt < 2; break;
          case AlwaysReconnect: reconnect = true; break;
          case None: break;
        }
      });
    cn->SetOnReconnectSuccess([&] { ++successes; });
    cn->SetOnReconnectError([&] {
      ++reconnectErrors;
      connectedDuringReconnectError = cn->GetConnected();
    });
    bool fail = true;
    // fail starts true, and only a handler can clear it.
    cn->DoError(Exception(u"lost"), fail);
    EXPECT_EQ(handlerCalls, c.handlerCalls) << c.name;
    EXPECT_EQ(cn->connects, c.connects) << c.name;
    EXPECT_EQ(cn->disconnects, c.disconnects) << c.name;
    EXPECT_EQ(successes, c.successes) << c.name;
    EXPECT_EQ(reconnectErrors, c.reconnectErrors) << c.name;
    EXPECT_EQ(fail, c.failAfter) << c.name;
    EXPECT_EQ(cn->Reconnected(), c.reconnected) << c.name;
    // Attempt numbers must run 0, 1, 2 and so on without gaps.
    for (size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i], int(i)) << c.name;
    if (c.reconnectErrors) {
      EXPECT_TRUE(connectedDuringReconnectError) << c.name;
      EXPECT_FALSE(cn->GetConnected()) << c.name;
    }
  }
}

// The nested DoError inside the handler must not reach the handler again, and the handler's own
// exception must escape. The second outer call shows the reentrancy guard was cleared even though
// the first call left by an exception.
TEST_F(CRConnectionTest, DoErrorHandlerExceptionPropagatesAndLoopIsNotReentered) {
  int calls = 0, nestedCalls = 0;
  conn->SetOnError([&](const Exception& e, bool& fail, bool&, int) {
    ++calls;
    if (calls == 1) {
      // An error raised while handling is not handled again.
      bool nestedFail = true;
      conn->DoError(e, nestedFail);
      nestedCalls = calls - 1;
      throw Exception(u"handler failed");
    }
    fail = false;
  });
  bool fail = true;
  EXPECT_THROW(conn->DoError(Exception(u"x"), fail), Exception);
  EXPECT_EQ(nestedCalls, 0);
  conn->DoError(Exception(u"x"), fail);  // the guard was reset
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fail);
}

// ---- Internal command and record set cache -------------------------------

TEST_F(CRConnectionTest, CommandCacheKeepsOneAndFreesSurplus) {
  auto a = conn->GetCommand();
  auto b = conn->GetCommand();
  ASSERT_NE(a.get(), b.get());
  EXPECT_EQ(a->GetConnection(), conn.get());
  TCRCommand* first = a.get();
  const int firstSerial = static_cast<TestCommand*>(first)->serial;
  // ReleaseCommand nulls the caller's pointer. Only one command is kept, so b is freed, and its
  // log entry is the only one.
  conn->ReleaseCommand(a);
  conn->ReleaseCommand(b);  // slot taken: freed
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"command freed"}));
  // The next request gets the cached command back.
  auto again = conn->GetCommand();
  EXPECT_EQ(again.get(), first);

  // A command the connection will not reuse is freed and replaced.
  conn->ReleaseCommand(again);
  // With reuse off, the cached command is freed (the second log entry) and a new one with a
  // different serial is made.
  conn->reuse = false;
  auto fresh = conn->GetCommand();
  EXPECT_NE(static_cast<TestCommand*>(fresh.get())->serial, firstSerial);
  EXPECT_EQ(gLog.size(), 2u);
}

// ExecuteSQL takes the cached command and returns it even when Execute throws. The next GetCommand
// gets that same object, still holding "fail". Only the successful execute is logged.
TEST_F(CRConnectionTest, ExecuteSQLReturnsTheCommandAlsoOnFailure) {
  conn->ExecuteSQL(u"update t");
  EXPECT_THROW(conn->ExecuteSQL(u"fail"), Exception);
  auto cmd = conn->GetCommand();
  EXPECT_EQ(static_cast<TestCommand*>(cmd.get())->sql, u"fail");  // the same, cached command
  EXPECT_EQ(gLog, (std::vector<std::string>{"executed update t"}));
}

TEST_F(CRConnectionTest, RecordSetCache) {
  // A new record set gets the fetch settings in order.
  auto rs = conn->GetRecordSet();
  // A new record set receives three settings in exactly this order.
  EXPECT_EQ(static_cast<TestRecordSet*>(rs.get())->props, (std::vector<std::string>{"15=0", "14=1", "12=1"}));
  TCRRecordSet* cached = rs.get();
  rs->SetSQL(u"select");
  rs->Open();
  // Releasing an open record set closes it once before caching it.
  conn->ReleaseRecordSet(rs);
  EXPECT_EQ(static_cast<TestRecordSet*>(cached)->closes, 1);
  EXPECT_FALSE(cached->Active());

  // No rows: null, and the record set is back in the cache.
  EXPECT_EQ(conn->OpenRecordSet(u"empty"), nullptr);
  // The empty open returned its record set to the cache, so this open gets the same object.
  auto rows = conn->OpenRecordSet(u"select");
  ASSERT_EQ(rows.get(), cached);
  conn->ReleaseRecordSet(rows);

  // Opening fails: the record set is freed and the cache is empty.
  EXPECT_THROW(conn->OpenRecordSet(u"fail"), Exception);
  EXPECT_EQ(gLog, (std::vector<std::string>{"record set freed"}));
  auto next = conn->GetRecordSet();
  EXPECT_NE(next.get(), nullptr);

  // Closing fails on release: freed, error propagates, nothing cached.
  next->SetSQL(u"select");
  next->Open();
  static_cast<TestRecordSet*>(next.get())->failClose = true;
  // When close fails on release, the record set is freed, the pointer is nulled and the error
  // propagates.
  EXPECT_THROW(conn->ReleaseRecordSet(next), Exception);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(gLog.size(), 2u);
}

// Six threads each take and release a command 300 times. The users counter catches two threads
// holding one command at once, and yield widens that window.
TEST_F(CRConnectionTest, ConcurrentUsersNeverShareACommand) {
  std::atomic<bool> shared{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto cmd = conn->GetCommand();
        auto* tc = static_cast<TestCommand*>(cmd.get());
        if (tc->users.fetch_add(1) != 0) shared = true;
        std::this_thread::yield();
        tc->users.fetch_sub(1);
        conn->ReleaseCommand(cmd);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(shared.load());
}

TEST(CRConnectionSQLInfo, ThreadsAskingAtOnceGetTheOneInstance) {
  // Regression: the first use made the SQL information without the lock,
  // so two threads could both make it and one be left with a freed object.
  class SlowInfoConnection : public TestConnection {
   public:
    std::shared_ptr<TSQLInfo> CreateSQLInfo() override {
      ++made;
      // The sleep holds the first creator inside CreateSQLInfo long enough for the other threads
      // to arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
      return std::make_shared<TSQLInfo>(nullptr);
    }
    std::atomic<int> made{0};
  };
  auto conn = TCRConnection::New<SlowInfoConnection>();
  std::atomic<bool> go{false};
  TSQLInfo* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      slot = conn->SQLInfo();
    });
  // All four threads are released together. Exactly one instance may be made, and every thread
  // must see it.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(conn->made.load(), 1);
  for (TSQLInfo* s : seen) EXPECT_EQ(s, seen[0]);
}

// ---- Teardown and the password -------------------------------------------

TEST_F(CRConnectionTest, TeardownFreesCachedObjectsBeforeTheInternalTransaction) {
  // Regression: the internal transaction was freed while the cached command
  // and record set that use it still existed.
  auto cmd = conn->GetCommand();
  conn->ReleaseCommand(cmd);
  auto rs = conn->GetRecordSet();
  conn->ReleaseRecordSet(rs);
  gLog.clear();
  // Teardown disconnects first, then frees the cached command and record set, and frees the
  // internal transaction last.
  conn.reset();
  EXPECT_EQ(gLog,
            (std::vector<std::string>{"disconnected", "command freed", "record set freed", "transaction freed"}));
}

TEST(CRConnectionPlainDelete, DestructorAloneKeepsTheOrder) {
  gLog.clear();
  {
    // Only Create is called by hand. The destructor alone must still free the cached command
    // before the transaction, and the log has no disconnect entry.
    TestConnection c;  // constructed and destroyed without the two phases
    c.Create();
    auto cmd = c.GetCommand();
    c.ReleaseCommand(cmd);
  }
  EXPECT_EQ(gLog, (std::vector<std::string>{"command freed", "transaction freed"}));
}

TEST_F(CRConnectionTest, PasswordIsWipedAtTeardownAndNeverInMessages) {
  const std::u16string secret = u"s3cr3t-Pa55";
  conn->SetProp(prPassword, Variant(secret));
  const std::string secret8 = ToUtf8(secret);
  // Each call carries the secret in its argument and is rejected. The error text must not contain
  // the secret's UTF-8 form.
  const std::function<void()> failing[] = {
      [&] { conn->SetProp(1999, Variant(secret)); },
      [&] { conn->SetProp(prPassword, Variant::ArrayOf({Variant(secret)})); },
      [&] { conn->SetProp(prPassword, Variant::Null()); },
  };
  for (const auto& call : failing) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).find(secret8), std::string::npos) << e.what();
    }
  }
  // The rejected calls leave the stored password as it was.
  EXPECT_EQ(conn->GetPassword(), secret);  // kept for reconnecting

  auto other = TCRConnection::New<TestConnection>();
  // Assign copies the password. Destroy then clears it.
  other->Assign(conn.get());
  EXPECT_EQ(other->GetPassword(), secret);
  other->Destroy();
  EXPECT_TRUE(other->GetPassword().empty());
}

// ---- Transaction ---------------------------------------------------------

TEST(CRTransactionTest, ConnectionList) {
  TCRTransaction t;
  auto a = TCRConnection::New<TestConnection>();
  auto b = TCRConnection::New<TestConnection>();
  // A repeated add returns false, and so does removing an absent connection. Insertion order is
  // kept, and null throws.
  EXPECT_TRUE(t.AddConnection(a.get()));
  EXPECT_FALSE(t.AddConnection(a.get()));
  EXPECT_TRUE(t.AddConnection(b.get()));
  EXPECT_EQ(t.Connections(), (std::vector<TCRConnection*>{a.get(), b.get()}));
  EXPECT_TRUE(t.RemoveConnection(a.get()));
  EXPECT_FALSE(t.RemoveConnection(a.get()));
  EXPECT_THROW(t.AddConnection(nullptr), Exception);
  // The internal transaction lists its own connection.
  EXPECT_EQ(a->GetInternalTransaction()->Connections(), (std::vector<TCRConnection*>{a.get()}));
}

TEST(CRTransactionTest, Properties) {
  TCRTransaction t;
  EXPECT_TRUE(t.SetProp(prTransactionReadOnly, Variant(true)));
  EXPECT_TRUE(t.SetProp(prIsolationLevel, Variant(int32_t(ilRepeatableRead))));
  Variant v;
  EXPECT_TRUE(t.GetProp(prTransactionReadOnly, v));
  EXPECT_TRUE(CRAccess::PropBool(v));
  EXPECT_TRUE(t.GetProp(prIsolationLevel, v));
  EXPECT_EQ(CRAccess::PropInt(v), ilRepeatableRead);
  // The level one past ilCustom is rejected and the previous level stays. prAutoCommit belongs to
  // the connection, so the transaction asserts with its number 5.
  EXPECT_THROW(t.SetProp(prIsolationLevel, Variant(int32_t(ilCustom + 1))), Exception);
  EXPECT_EQ(t.IsolationLevel(), ilRepeatableRead);
  EXPECT_EQ(AssertionText([&] { t.SetProp(prAutoCommit, Variant(true)); }).rfind("5 (CRAccess.cpp", 0), 0u);
  EXPECT_EQ(AssertionText([&] { t.GetProp(1999, v); }).rfind("1999 (CRAccess.cpp", 0), 0u);
}

TEST(CRTransactionTest, ChecksAndUnsupportedOperations) {
  TestTransaction t;
  auto message = [](const std::function<void()>& call) -> std::u16string {
    try {
      call();
    } catch (const EAssertionFailed& e) {
      // The text is cut at " (" so that assertion messages compare without their source location.
      return u"assert: " + e.Message().substr(0, e.Message().find(u" ("));
    } catch (const Exception& e) {
      return e.Message();
    }
    return u"(none)";
  };
  // The retaining and savepoint operations throw this message. Start, commit and rollback assert
  // instead, with the base text "Must be overrided".
  const std::u16string unsupported = u"Operation is not supported by the database";
  struct Case {
    const char* name;
    std::function<void()> call;
    std::u16string want;
  } cases[] = {
      {"CheckActive while inactive", [&] { t.CheckActive(); }, u"Can't perform operation on inactive transaction"},
      {"CheckInactive while inactive", [&] { t.CheckInactive(); }, u"(none)"},
      {"StartTransaction", [&] { t.StartTransaction(); }, u"assert: Must be overrided"},
      {"Commit", [&] { t.Commit(); }, u"assert: Must be overrided"},
      {"Rollback", [&] { t.Rollback(); }, u"assert: Must be overrided"},
      {"CommitRetaining", [&] { t.CommitRetaining(); }, unsupported},
      {"RollbackRetaining", [&] { t.RollbackRetaining(); }, unsupported},
      {"Savepoint", [&] { t.Savepoint(u"s"); }, unsupported},
      {"ReleaseSavepoint", [&] { t.ReleaseSavepoint(u"s"); }, unsupported},
      {"RollbackToSavepoint", [&] { t.RollbackToSavepoint(u"s"); }, unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.call), c.want) << c.name;

  // Activating swaps which of the two checks raises. Reset clears the in-transaction state.
  t.Activate(true);
  EXPECT_EQ(message([&] { t.CheckInactive(); }), u"Can't perform operation on active transaction");
  EXPECT_EQ(message([&] { t.CheckActive(); }), u"(none)");
  t.Reset();
  EXPECT_FALSE(t.GetInTransaction());
}

TEST(CRTransactionTest, AssignConnectAdoptsOnlyAnActiveTransaction) {
  TestTransaction source, target;
  // Adopting an inactive source leaves the target native. An active source makes the target
  // in-transaction and not native, and null throws.
  target.AssignConnect(&source);
  EXPECT_TRUE(target.NativeTransaction());
  source.Activate(true);
  target.AssignConnect(&source);
  EXPECT_TRUE(target.GetInTransaction());
  EXPECT_FALSE(target.NativeTransaction());
  EXPECT_THROW(target.AssignConnect(nullptr), Exception);
}

}  // namespace
}  // namespace dbx
