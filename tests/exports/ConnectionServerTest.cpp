// The loader, driver and connection exports against the real server, through
// the host stand-in only, once over TCP and once on a local database file:
// connect and disconnect, refused logins, vendor properties, framework
// transactions as the server sees them (MON$TRANSACTIONS), several at once,
// a lost connection with "Reconnect" on and off, threads misusing one
// connection, and the command-line host dbxsql over TCP.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "support/TestServer.h"

namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;
using dbxhost::Handle;
using dbxhost::Result;
using Props = std::vector<std::pair<std::u16string, std::u16string>>;

class ConnectionServer : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    // The client library is loaded before the driver, as the other server
    // tests load it: LeakSanitizer (GCC 12) crashes at exit on the dynamic
    // TLS block the client library gets when it is loaded after the driver.
    ClientLibrary = dlopen(dbx::test::ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
  }
  static void TearDownTestSuite() { Library.reset(); }
  static const dbxhost::DriverApi& Api() { return Library->Api(); }

  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE EXCEPTION dbx_check 'check failed'");
    dbxhost::Properties props;
    props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
    ASSERT_EQ(Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &Driver), 0);
  }

  void TearDown() override {
    for (Handle c : Connections) Api().DBXBase_Close(c);
    Connections.clear();
    Api().DBXBase_Close(Driver);
    Db.reset();
  }

  Handle NewConnection() {
    Handle c = nullptr;
    EXPECT_EQ(Api().DBXDriver_CreateConnection(Driver, &c), 0);
    Connections.push_back(c);
    return c;
  }

  // Connects with the database's login and the extra properties; the
  // password may be replaced.
  Result Connect(Handle c, const Props& extra = {}, std::optional<std::u16string> password = std::nullopt) {
    dbxhost::Properties props;
    props.Add(std::string_view("Database"), Db->ConnectString());
    props.Add(std::string_view("User_Name"), Db->User());
    if (password)
      props.Add(u"Password", *password);
    else
      props.Add(std::string_view("Password"), Db->Password());
    for (const auto& [n, v] : extra) props.Add(n, v);
    return Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values());
  }

  Handle Connected(const Props& extra = {}) {
    Handle c = NewConnection();
    EXPECT_EQ(Connect(c, extra), 0) << Message(c);
    return c;
  }

  static std::string Message(Handle h) { return dbxhost::ToUtf8(Library->ErrorMessage(h)); }

  std::pair<Result, std::u16string> Vendor(Handle c, const char16_t* name, std::int64_t maxLength = 512) {
    std::u16string buffer(256, u'#');
    const Result r = Api().DBXConnection_GetVendorProperty(c, name, buffer.data(), maxLength);
    buffer.resize(buffer.find(u'\0') == std::u16string::npos ? 0 : buffer.find(u'\0'));
    return {r, buffer};
  }

  // Expects `count` transactions of the other (non-system) attachments that
  // satisfy `where`, as the server reports them.
  void ExpectTransactions(int count, const std::string& where = "1 = 1") {
    const std::string sql =
        "EXECUTE BLOCK AS DECLARE n INTEGER; BEGIN "
        "SELECT COUNT(*) FROM MON$TRANSACTIONS t WHERE t.MON$ATTACHMENT_ID IN ("
        "SELECT a.MON$ATTACHMENT_ID FROM MON$ATTACHMENTS a WHERE a.MON$SYSTEM_FLAG = 0 "
        "AND a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION) AND (" +
        where + ") INTO n; IF (n <> " + std::to_string(count) + ") THEN EXCEPTION dbx_check 'found ' || n; END";
    try {
      Db->Execute(sql);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "expected " << count << " transactions with " << where << ": " << e.what();
    }
  }

  static std::unique_ptr<dbxhost::DriverLibrary> Library;
  static void* ClientLibrary;  // kept loaded, as the driver keeps it
  std::unique_ptr<TestDatabase> Db;
  Handle Driver = nullptr;
  std::vector<Handle> Connections;
};

std::unique_ptr<dbxhost::DriverLibrary> ConnectionServer::Library;
void* ConnectionServer::ClientLibrary = nullptr;

TEST_P(ConnectionServer, ConnectsDisconnectsAndConnectsAgain) {
  Handle c = Connected();
  EXPECT_EQ(Vendor(c, u"Database"), std::make_pair(Result{0}, dbxhost::ToUtf16(Db->ConnectString())));
  EXPECT_EQ(Api().DBXConnection_Disconnect(c), 0) << Message(c);
  EXPECT_EQ(Connect(c), 0) << Message(c);
  Handle t = nullptr;
  EXPECT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 0) << Message(c);
  ExpectTransactions(1);
  // Disconnecting with the transaction open ends it and detaches, and its
  // handle goes with it. Fault: the handle's record stayed, answering 65535
  // to every commit and rollback, and could never be released.
  EXPECT_EQ(Api().DBXConnection_Disconnect(c), 0) << Message(c);
  ExpectTransactions(0);
  EXPECT_EQ(Api().DBXConnection_Commit(c, t), 4) << "the transaction ended with the disconnect";
  EXPECT_EQ(Api().DBXConnection_Rollback(c, t), 4);
}

// Fault: a second connect on a connected handle answered 0 but kept the new
// database, login and options (even a database that does not exist and a
// wrong password), and the automatic reconnect then attached to that other
// database. Now it changes nothing at all.
TEST_P(ConnectionServer, ASecondConnectWhileConnectedChangesNothing) {
  Handle c = Connected();
  dbxhost::Properties props;
  props.Add(std::string_view("Database"), Db->ConnectString() + ".missing");
  props.Add(u"User_Name", u"NOBODY_7A");
  props.Add(u"Password", u"wrong-3f9");
  props.Add(u"Reconnect", u"False");
  props.Add(u"WaitOnLocks", u"True");
  EXPECT_EQ(Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values()), 0);
  EXPECT_EQ(Vendor(c, u"Database"), std::make_pair(Result{0}, dbxhost::ToUtf16(Db->ConnectString())));
  // The lost attachment is re-established on the first database, with the
  // first login, as "Reconnect" is still on.
  Db->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  Handle t = nullptr;
  EXPECT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 65535);
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 0) << Message(c);
  ExpectTransactions(1, "t.MON$LOCK_TIMEOUT = 0");  // still no wait
  EXPECT_EQ(Api().DBXConnection_Commit(c, t), 0) << Message(c);
}

// Fault: after a lost connection a commit answered 65535, and a second
// commit of the same transaction 0 although nothing was committed. A
// transaction lost with its connection never commits; its rollback
// releases it.
TEST_P(ConnectionServer, ATransactionLostWithItsConnectionNeverCommits) {
  Handle c = Connected();
  Handle t = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 0) << Message(c);
  Db->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  EXPECT_EQ(Api().DBXConnection_Commit(c, t), 65535);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Api().DBXConnection_Commit(c, t), 65535) << "attempt " << attempt;
    EXPECT_NE(Message(c).find("lost with its connection"), std::string::npos) << Message(c);
  }
  EXPECT_EQ(Api().DBXConnection_Rollback(c, t), 0) << Message(c);
  EXPECT_EQ(Api().DBXConnection_Commit(c, t), 4) << "released by its rollback";
  // Nothing holds the connection back from being re-established now.
  Handle next = nullptr;
  if (Api().DBXConnection_BeginTransaction(c, &next, 0) != 0) {  // the failure that re-establishes it
    ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &next, 0), 0) << Message(c);
  }
  ExpectTransactions(1);
  EXPECT_EQ(Api().DBXConnection_Commit(c, next), 0) << Message(c);
}

// Handles closed in the "wrong" order: the driver before its connection, a
// connection before its transactions. Nothing dangles: the connection works
// on, its close ends its transactions on the server, and their handles are
// refused afterwards.
TEST_P(ConnectionServer, ClosingDriverAndConnectionFirstLeavesNothingDangling) {
  Handle c = NewConnection();
  Handle other = Connected();
  ASSERT_EQ(Api().DBXBase_Close(Driver), 0);
  Driver = nullptr;
  ASSERT_EQ(Connect(c), 0) << Message(c);
  Handle t = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 1), 0) << Message(c);
  ExpectTransactions(1);
  ASSERT_EQ(Api().DBXBase_Close(c), 0);
  Connections = {other};
  ExpectTransactions(0);
  EXPECT_EQ(Api().DBXConnection_Commit(c, t), 4);
  EXPECT_EQ(Api().DBXBase_Close(c), 4);
  EXPECT_EQ(Api().DBXConnection_Rollback(other, t), 4);
}

TEST_P(ConnectionServer, ALoginTheServerRefusesAnswers12WithTheServersMessage) {
  Handle c = NewConnection();
  if (GetParam() == Target::Tcp) {
    EXPECT_EQ(Connect(c, {}, u"not-the-password-5e2"), 12);
    const std::string message = Message(c);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("not-the-password-5e2"), std::string::npos) << message;
  }
  // Any other failure of the login is no login refusal.
  dbxhost::Properties props;
  props.Add(std::string_view("Database"), Db->ConnectString() + ".missing");
  props.Add(std::string_view("User_Name"), Db->User());
  props.Add(std::string_view("Password"), Db->Password());
  EXPECT_EQ(Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values()), 65535);
  EXPECT_FALSE(Message(c).empty());
  // The connection stays usable.
  EXPECT_EQ(Connect(c), 0) << Message(c);
}

TEST_P(ConnectionServer, VendorProperties) {
  Handle c = Connected({{u"UseQuoteChar", u"True"}, {u"UseUnicode", u"True"}});
  const auto version = Vendor(c, u"ProductVersion");
  EXPECT_EQ(version.first, 0);
  ASSERT_FALSE(version.second.empty());
  EXPECT_TRUE(version.second[0] >= u'1' && version.second[0] <= u'9') << dbxhost::ToUtf8(version.second);
  EXPECT_EQ(Vendor(c, u"UseQuoteChar"), std::make_pair(Result{0}, std::u16string(u"True")));
  EXPECT_EQ(Vendor(c, u"UseUnicode"), std::make_pair(Result{0}, std::u16string(u"True")));
  EXPECT_EQ(Vendor(c, u"UnicodeEncoding"), std::make_pair(Result{0}, std::u16string(u"True")));
  for (const char16_t* name : {u"usequotechar", u"SchemaName", u"IsSQLAzureEdition", u"Nonsense"})
    EXPECT_EQ(Vendor(c, name).first, 5) << dbxhost::ToUtf8(name);
  // Fault: the length was cut to 16 bits, so 65,544 bytes became 8.
  EXPECT_EQ(Vendor(c, u"Database", 65544), std::make_pair(Result{0}, dbxhost::ToUtf16(Db->ConnectString())));
}

// One rule for every vendor property: an answer is written whole when it
// and its NUL fit into the buffer; otherwise the buffer keeps an empty text
// (nothing in a 1-byte buffer or below) and the answer is 14. Fault: the flags
// answered 5 in a 2- to 10-byte buffer, "ProductVersion" was cut and
// answered 0 (5 in 2 or 3 bytes), only "Database" answered 14.
TEST_P(ConnectionServer, AVendorPropertyThatDoesNotFitAnswers14WhateverTheProperty) {
  Handle c = Connected({{u"UseQuoteChar", u"True"}});
  const std::pair<const char16_t*, std::u16string> answers[] = {
      {u"ProductVersion", Vendor(c, u"ProductVersion", 0).second},
      {u"Database", dbxhost::ToUtf16(Db->ConnectString())},
      {u"UnicodeEncoding", u"False"},
      {u"UseUnicode", u"False"},
      {u"UseQuoteChar", u"True"},
  };
  for (const auto& [name, answer] : answers) {
    ASSERT_FALSE(answer.empty());
    const std::int64_t fit = static_cast<std::int64_t>((answer.size() + 1) * sizeof(char16_t));
    for (const std::int64_t maxLength : {std::int64_t{0}, fit + 1, fit, fit - 1, fit - 2, std::int64_t{3},
                                         std::int64_t{2}, std::int64_t{1}, std::int64_t{-2}}) {
      SCOPED_TRACE(dbxhost::ToUtf8(name) + " in " + std::to_string(maxLength) + " bytes");
      std::u16string buffer(answer.size() + 8, u'#');
      const Result r = Api().DBXConnection_GetVendorProperty(c, name, buffer.data(), maxLength);
      if (maxLength == 0 || maxLength >= fit) {
        EXPECT_EQ(r, 0) << Message(c);
        EXPECT_EQ(buffer.substr(0, answer.size() + 1), answer + u'\0');
      } else {
        EXPECT_EQ(r, 14);
        EXPECT_EQ(buffer[0], maxLength >= 2 ? u'\0' : u'#');
        EXPECT_EQ(buffer[1], u'#') << "nothing but the empty text is written";
      }
    }
  }
}

struct IsolationCase {
  const char* What;
  std::int64_t Level;
  Props Options;
  int Mode;         // MON$ISOLATION_MODE: 1 concurrency, 2 read committed record version
  int LockTimeout;  // MON$LOCK_TIMEOUT: -1 wait for ever, 0 no wait
  int ReadOnly;
};

TEST_P(ConnectionServer, IsolationLevelsAndLockSettingsAsTheServerSeesThem) {
  const IsolationCase cases[] = {
      {"read committed", 0, {}, 2, 0, 0},
      {"repeatable read", 1, {}, 1, 0, 0},
      {"snapshot", 4, {}, 1, 0, 0},
      {"custom", 3, {}, 2, 0, 0},
      {"beyond the framework's levels", 9, {}, 2, 0, 1},
      {"wait", 0, {{u"WaitOnLocks", u"True"}}, 2, -1, 0},
      {"wait with a time-out", 1, {{u"WaitOnLocks", u"True"}, {u"LockTimeout", u"7"}}, 1, 7, 0},
      {"the longest time-out", 0, {{u"WaitOnLocks", u"True"}, {u"LockTimeout", u"32767"}}, 2, 32767, 0},
      // Fault: the time-out reached a nowait TPB and the server refused it.
      {"time-out without wait", 0, {{u"LockTimeout", u"7"}}, 2, 0, 0},
      // "Custom String" gives the custom level its parameters, whole: read
      // committed without record versions (mode 3), waiting.
      {"custom with the connection's lines",
       3,
       {{u"Custom String", u" read_committed;no_rec_version;; wait;write"}},
       3,
       -1,
       0},
      {"the lines at the custom level only",
       0,
       {{u"Custom String", u"read_committed;no_rec_version;wait"}},
       2,
       0,
       0},
  };
  for (const IsolationCase& k : cases) {
    SCOPED_TRACE(k.What);
    Handle c = Connected(k.Options);
    Handle t = nullptr;
    ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &t, k.Level), 0) << Message(c);
    ExpectTransactions(1, "t.MON$ISOLATION_MODE = " + std::to_string(k.Mode) +
                              " AND t.MON$LOCK_TIMEOUT = " + std::to_string(k.LockTimeout) +
                              " AND t.MON$READ_ONLY = " + std::to_string(k.ReadOnly));
    EXPECT_EQ(Api().DBXConnection_Commit(c, t), 0) << Message(c);
    ExpectTransactions(0);
  }
  Handle c = Connected();
  Handle t = &t;
  EXPECT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 2), 65535);
  EXPECT_EQ(t, nullptr);
  EXPECT_NE(Message(c).find("Dirty Read"), std::string::npos) << Message(c);
  ExpectTransactions(0);
  // A line the client library does not know is refused when the
  // transaction starts, naming it.
  Handle custom = Connected({{u"Custom String", u"read_committed;no_such_line"}});
  EXPECT_EQ(Api().DBXConnection_BeginTransaction(custom, &t, 3), dbxhost::DBXErrException);
  EXPECT_NE(Message(custom).find("no_such_line"), std::string::npos) << Message(custom);
  ExpectTransactions(0);
}

// Fault: a lock time-out the server does not take was accepted, and every
// later begin failed. It is refused when it is set, and nothing logs in.
TEST_P(ConnectionServer, ALockTimeoutAboveWhatTheServerTakesIsRefusedWhenSet) {
  Handle c = NewConnection();
  EXPECT_EQ(Connect(c, {{u"WaitOnLocks", u"True"}, {u"LockTimeout", u"32768"}}), 65535);
  EXPECT_NE(Message(c).find("LockTimeout"), std::string::npos) << Message(c);
  EXPECT_NE(Message(c).find("32767"), std::string::npos) << Message(c);
  EXPECT_EQ(Vendor(c, u"Database").first, 5) << "not connected";
}

TEST_P(ConnectionServer, TwoFrameworkTransactionsAtOnce) {
  Handle c = Connected({{u"TransIsolation", u"ReadCommitted"}});
  Handle first = nullptr, second = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &first, 1), 0) << Message(c);
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &second, 0), 0) << Message(c);
  ASSERT_NE(first, second);
  ExpectTransactions(2);
  ExpectTransactions(1, "t.MON$ISOLATION_MODE = 1");
  std::int64_t level = -1;
  EXPECT_EQ(Api().DBXConnection_GetIsolation(c, &level), 0);
  EXPECT_EQ(level, 0) << "the latest transaction's level";
  EXPECT_EQ(Api().DBXConnection_Commit(c, second), 0) << Message(c);
  ExpectTransactions(1, "t.MON$ISOLATION_MODE = 1");
  EXPECT_EQ(Api().DBXConnection_GetIsolation(c, &level), 0);
  EXPECT_EQ(level, 1);
  // The committed handle is gone: a rollback of it is refused.
  EXPECT_EQ(Api().DBXConnection_Rollback(c, second), 4);
  EXPECT_EQ(Api().DBXConnection_Rollback(c, first), 0) << Message(c);
  ExpectTransactions(0);
  // Another connection's transaction is no handle for this one.
  Handle other = Connected();
  Handle foreign = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(other, &foreign, 0), 0);
  EXPECT_EQ(Api().DBXConnection_Commit(c, foreign), 4);
  EXPECT_EQ(Api().DBXConnection_Commit(other, foreign), 0);
}

TEST_P(ConnectionServer, ALostConnectionIsReestablishedOnlyWithReconnectOn) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "Reconnect on" : "Reconnect off");
    Handle c = Connected({{u"Reconnect", reconnect ? u"True" : u"False"}});
    Db->Execute(
        "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
    Handle t = nullptr;
    EXPECT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 65535) << "the failure itself is reported";
    EXPECT_FALSE(Message(c).empty());
    EXPECT_EQ(t, nullptr);
    const Result again = Api().DBXConnection_BeginTransaction(c, &t, 0);
    if (reconnect) {
      EXPECT_EQ(again, 0) << Message(c);
      ExpectTransactions(1);
      EXPECT_EQ(Api().DBXConnection_Commit(c, t), 0) << Message(c);
    } else {
      EXPECT_EQ(again, 65535);
    }
  }
}

// Fault: threads beginning and committing on one connection at once
// corrupted its transaction lists (use after free, a crash in one run of
// four). One thread at a time is the contract; misuse is serialised by the
// connection's lock and corrupts nothing.
TEST_P(ConnectionServer, ThreadsSharingOneConnectionKeepItsTransactionsIntact) {
  Handle c = Connected();
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        Handle t = nullptr;
        std::int64_t level = -1;
        if (Api().DBXConnection_BeginTransaction(c, &t, (i + round) % 2) != 0 ||
            Api().DBXConnection_GetIsolation(c, &level) != 0 ||
            (round % 3 == 0 ? Api().DBXConnection_Rollback(c, t) : Api().DBXConnection_Commit(c, t)) != 0)
          ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << Message(c);
  ExpectTransactions(0);
  Handle t = nullptr;
  EXPECT_EQ(Api().DBXConnection_BeginTransaction(c, &t, 0), 0) << Message(c);
  EXPECT_EQ(Api().DBXConnection_Commit(c, t), 0) << Message(c);
}

// The first row of Sql run on c's current transaction, each value as text
// ("<null>" for NULL); nothing when a step fails (the message is on c's
// command, reported).
std::optional<std::vector<std::string>> FirstRow(const dbxhost::DriverLibrary& Lib, Handle c,
                                                 const std::string& Sql) {
  const dbxhost::DriverApi& api = Lib.Api();
  Handle command = nullptr, reader = nullptr;
  if (api.DBXConnection_CreateCommand(c, u"Dbx.SQL", &command) != 0) return {};
  std::optional<std::vector<std::string>> row;
  if (api.DBXCommand_ExecuteImmediate(command, dbxhost::ToUtf16(Sql).c_str(), &reader) != 0) {
    ADD_FAILURE() << Sql << ": " << dbxhost::ToUtf8(Lib.ErrorMessage(command));
  } else if (reader != nullptr && api.DBXReader_Next(reader) == 0) {
    std::int64_t columns = 0;
    api.DBXReader_GetColumnCount(reader, &columns);
    row.emplace();
    for (std::int64_t i = 0; i < columns; ++i) {
      char16_t value[64] = {};
      std::int32_t isNull = 0;
      api.DBXRow_GetWideString(reader, i, value, &isNull);
      row->push_back(isNull != 0 ? "<null>" : dbxhost::ToUtf8(value));
    }
  } else {
    row.emplace();
  }
  if (reader != nullptr) api.DBXBase_Close(reader);
  api.DBXBase_Close(command);
  return row;
}

// Fault: the driver read the database's character sets (at the first
// statement, or the product version) in a read-only transaction of its
// own, which a database trigger logging transactions (ON TRANSACTION START,
// writing) refused: the product version and every statement failed with
// "attempted update during read-only transaction" where the host's own
// transactions worked. The product version needs no transaction, and the
// character sets are read in the transaction of the statement that first
// needs them: a trigger counting transactions sees the host's only, and one
// refusing commits until the application set its context lets its first
// statement set it.
TEST_P(ConnectionServer, TheDriversOwnReadIsATransactionAsTheHostsAre) {
  Db->Execute("CREATE TABLE txlog (att BIGINT)");
  Db->Execute("CREATE TABLE txt (id INTEGER)");
  const std::string count =
      "rdb$set_context('USER_SESSION', 'STARTS', coalesce(cast(rdb$get_context('USER_SESSION', 'STARTS') as integer), 0) + 1);";
  const std::string reading =
      "SELECT rdb$get_context('USER_SESSION', 'STARTS'), CAST((SELECT COUNT(*) FROM txlog WHERE att = "
      "CURRENT_CONNECTION) AS VARCHAR(9)) FROM rdb$database";
  const struct {
    const char* What;
    std::string Body;
    std::string Logged;  // the rows the transactions logged
  } triggers[] = {
      {"a trigger that counts (and writes nothing)", count, "0"},
      {"a trigger that logs", count + " INSERT INTO txlog VALUES (CURRENT_CONNECTION);", "2"},
  };
  for (const auto& t : triggers) {
    SCOPED_TRACE(t.What);
    Db->Execute("CREATE OR ALTER TRIGGER tx_start ON TRANSACTION START AS BEGIN " + t.Body + " END");
    Handle c = Connected();
    EXPECT_EQ(Vendor(c, u"ProductVersion").first, 0) << Message(c);
    EXPECT_EQ(FirstRow(*Library, c, "INSERT INTO txt VALUES (1)"), std::vector<std::string>{});
    // The insert's and this select's own transaction, and no other.
    EXPECT_EQ(FirstRow(*Library, c, reading), (std::vector<std::string>{"2", t.Logged}));
  }

  // A COMMIT trigger that refuses every transaction until the application
  // has set its context: the driver starts and commits nothing before the
  // application's first statement (the product version failed; so did every
  // statement, the one setting the context too).
  Db->Execute("CREATE OR ALTER TRIGGER tx_start ON TRANSACTION START AS BEGIN END");
  Db->Execute("CREATE EXCEPTION e_commit 'no context'");
  Db->Execute("CREATE TABLE txrefuse (id INTEGER)");
  Db->Execute("INSERT INTO txrefuse VALUES (1)");
  Db->Execute(
      "CREATE TRIGGER tx_commit ON TRANSACTION COMMIT AS BEGIN IF (EXISTS (SELECT * FROM txrefuse) "
      "AND rdb$get_context('USER_SESSION', 'OK') IS NULL) THEN EXCEPTION e_commit; END");
  {
    Handle c = Connected();
    EXPECT_EQ(Vendor(c, u"ProductVersion").first, 0) << Message(c);
    EXPECT_EQ(FirstRow(*Library, c,
                       "SELECT CAST(rdb$set_context('USER_SESSION', 'OK', 1) AS VARCHAR(5)) FROM rdb$database"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(FirstRow(*Library, c, "INSERT INTO txt VALUES (2)"), std::vector<std::string>{});
  }
  Db->Execute("DELETE FROM txrefuse");
}

INSTANTIATE_TEST_SUITE_P(Targets, ConnectionServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(dbx::test::TargetName(info.param)); });

// Over TCP only: an embedded database file cannot be opened by two processes
// at once (scripts/run.sh runs dbxsql on a local file).
TEST(Dbxsql, ConnectsRunsTransactionsAndDisconnects) {
  auto Db = std::make_unique<TestDatabase>(Target::Tcp);
  setenv("DBX_PASSWORD", Db->Password().c_str(), 1);
  const std::string command = std::string(DBX_SQL_PATH) + " --database '" + Db->ConnectString() + "' --user " +
                              Db->User() + " --begin --commit --begin=1 --isolation --rollback 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  unsetenv("DBX_PASSWORD");
  EXPECT_EQ(status, 0) << output;
  for (const char* line : {"DBXConnection_Connect(", "DBXConnection_BeginTransaction(snapshot): 0",
                           "DBXConnection_Commit: 0", "DBXConnection_BeginTransaction(repeatable read): 0",
                           "isolation: 1", "DBXConnection_Rollback: 0", "DBXConnection_Disconnect: 0"})
    EXPECT_NE(output.find(line), std::string::npos) << line << " missing in\n" << output;
  if (!Db->Password().empty()) {
    EXPECT_EQ(output.find(Db->Password()), std::string::npos);
  }
}

}  // namespace
