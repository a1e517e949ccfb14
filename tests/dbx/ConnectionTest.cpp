// The driver and connection objects without a server: the process-wide
// drivers and their reference count, the transaction id counter, the
// connection's options as the framework sets and reads them, the framework
// transactions' parameter lines, the loader, driver and connection exports'
// answers that need no login, and the order in which a connection lets go
// of its cursors and transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "dbx/DriverOptions.h"
#include "dbx/dbexp4.h"
#include "dbx/dbexpConnection.h"
#include "dbx/dbxibc.h"
#include "dbx/FakeCursor.h"

namespace dbx {
namespace {

using Lines = std::vector<std::u16string>;

// ---- Drivers -----------------------------------------------------------------

TDBXHandle Loader(std::u16string_view func, std::u16string_view packageLoader = {}) {
  std::vector<const char16_t*> names{u"GetDriverFunc"}, values{func.data()};
  const std::u16string loader(packageLoader);
  if (!packageLoader.empty()) {
    names.push_back(u"DriverPackageLoader");
    values.push_back(loader.c_str());
  }
  TDBXHandle driver = nullptr;
  EXPECT_EQ(
      DBXLoader_GetDriver(static_cast<std::int64_t>(names.size()), names.data(), values.data(), nullptr, &driver),
      DBXErrNone);
  return driver;
}

TEST(ProcessDriver, EachKindHasOneDriverThatAllCallersShare) {
  TDBXHandle ib1 = nullptr, ib2 = nullptr, fb = nullptr;
  ASSERT_EQ(getSQLDriverInterBase(nullptr, nullptr, &ib1), DBXErrNone);
  ASSERT_EQ(getSQLDriverInterBase(u"x", u"y", &ib2), DBXErrNone);
  ASSERT_EQ(getSQLDriverFirebird(nullptr, nullptr, &fb), DBXErrNone);
  EXPECT_EQ(ib1, ib2);
  EXPECT_NE(ib1, fb);
  EXPECT_FALSE(static_cast<TIBCSQLDriver*>(ib1)->IsFirebird());
  EXPECT_TRUE(static_cast<TIBCSQLDriver*>(fb)->IsFirebird());
  EXPECT_EQ(Loader(u"getSQLDriverFirebird"), fb);
  EXPECT_EQ(DBXBase_Close(fb), DBXErrNone);
  EXPECT_EQ(getSQLDriverFirebird(nullptr, nullptr, nullptr), DBXErrInvalidLength);
}

// Fault: two threads asking for the first time could each make a driver.
TEST(ProcessDriver, ConcurrentFirstRequestsGetTheSameObject) {
  std::vector<TIBCSQLDriver*> seen(8);
  std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
  std::vector<std::thread> threads;
  for (auto& s : seen)
    threads.emplace_back([&s, &start] {
      start.arrive_and_wait();  // all ask at the same moment
      s = &dbxibc::ProcessDriver(true);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), 8);
}

// Fault: a driver handed out by a dbExpress 3 entry point carried no
// reference, so one dbExpress 4 close of the same driver freed it under its
// first caller. Process-wide drivers now live until unload; the count still
// follows the loader and the closes and never goes below zero.
TEST(ProcessDriver, ClosesFollowTheCountButNeverFreeAProcessDriver) {
  TDBXHandle legacy = nullptr;
  ASSERT_EQ(getSQLDriverInterBase(nullptr, nullptr, &legacy), DBXErrNone);
  auto* driver = static_cast<TIBCSQLDriver*>(legacy);
  const std::int32_t before = driver->Refs();
  EXPECT_EQ(Loader(u"getSQLDriverInterBase"), legacy);
  EXPECT_EQ(Loader(u"getSQLDriverInterBase"), legacy);
  EXPECT_EQ(driver->Refs(), before + 2);
  for (int i = 0; i < before + 4; ++i) EXPECT_EQ(DBXBase_Close(legacy), DBXErrNone);
  EXPECT_EQ(driver->Refs(), 0);
  TDBXHandle connection = nullptr;
  ASSERT_EQ(DBXDriver_CreateConnection(legacy, &connection), DBXErrNone) << "the driver was freed";
  EXPECT_EQ(DBXBase_Close(connection), DBXErrNone);
}

// Faults: the reference count was a plain integer, so loaders and closes on
// several threads lost updates; the shared driver's framework version was a
// plain integer written by every loader while other threads' connections
// read it (a data race).
TEST(ProcessDriver, LoadersConnectionsAndClosesOnManyThreadsKeepTheCount) {
  TDBXHandle shared = Loader(u"getSQLDriverFirebird");
  auto* driver = static_cast<TCRSQLDriver*>(shared);
  const std::int32_t before = driver->Refs();
  constexpr int kThreads = 8, kEach = 300;
  std::vector<std::int32_t> versions(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([k, &versions] {
      const std::u16string_view loader = k % 2 ? u"x,DBXCommonDriver250.bpl" : u"x,DBXCommonDriver120.bpl";
      for (int i = 0; i < kEach; ++i) {
        TDBXHandle d = Loader(u"getSQLDriverFirebird", loader);
        TDBXHandle c = nullptr;
        ASSERT_EQ(DBXDriver_CreateConnection(d, &c), DBXErrNone);
        versions[k * kEach + i] = static_cast<TCRSQLConnection*>(c)->IdeVer();
        EXPECT_EQ(DBXBase_Close(c), DBXErrNone);
        EXPECT_EQ(DBXBase_Close(d), DBXErrNone);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(driver->Refs(), before);
  for (std::int32_t v : versions) EXPECT_TRUE(v == 120 || v == 250) << v;
  EXPECT_EQ(DBXBase_Close(shared), DBXErrNone);
}

TEST(ProcessDriver, LoaderSetsTheFrameworkVersionThatConnectionsCopy) {
  struct Case {
    std::u16string Loader;
    std::int32_t Version;
  } cases[] = {
      {u"TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl", 250},
      {u"", 110},
      {u"Loader,DBXCommonDriverX10.bpl", 0},
  };
  for (const Case& c : cases) {
    TDBXHandle driver = Loader(u"getSQLDriverFirebird", c.Loader);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(static_cast<TCRSQLDriver*>(driver)->IdeVer(), c.Version);
    TDBXHandle connection = nullptr;
    ASSERT_EQ(DBXDriver_CreateConnection(driver, &connection), DBXErrNone);
    EXPECT_EQ(static_cast<TCRSQLConnection*>(connection)->IdeVer(), c.Version);
    DBXBase_Close(connection);
    DBXBase_Close(driver);
  }
}

// Fault: the counter was a plain integer, so two threads could get one id.
TEST(TransactionIds, AreDistinctAcrossThreads) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (auto& list : ids)
    threads.emplace_back([&list] {
      for (int i = 0; i < kEach; ++i) list.push_back(dbexp4::NextTransactionID());
    });
  for (auto& t : threads) t.join();
  std::set<std::int32_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_GT(*all.begin(), 0);
}

// ---- Connection options -------------------------------------------------------------

class IBConnection : public ::testing::Test {
 protected:
  IBConnection() : Connection(TCRSQLConnection::New<TIBCSQLConnection>(250)) {}

  void SetText(std::int32_t option, const char16_t* text) {
    Connection->SetOption(option, DriverOptions::OptionValueFromText(text));
  }
  // An option's text answer; Length as GetOption left it (-1 untouched).
  std::u16string Get(std::int32_t option, std::int64_t maxLength, std::int64_t* lengthOut = nullptr) {
    char16_t buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    std::int64_t length = -1;
    EXPECT_EQ(Connection->GetOption(option, buffer, maxLength, length), DBXErrNone);
    if (lengthOut != nullptr) *lengthOut = length;
    return buffer[0] == u'#' ? u"<nothing>" : std::u16string(buffer);
  }

  std::unique_ptr<TIBCSQLConnection> Connection;
};

TEST_F(IBConnection, ObjectNameIsQuotedPartByPartOnlyWithQuotingOnAndADialectAbove1) {
  SetText(eConnQualifiedName, u".SYSDBA.EMPLOYEE");
  EXPECT_EQ(Connection->QualifiedName(), u"SYSDBA.EMPLOYEE");  // one leading dot removed
  EXPECT_EQ(Get(eConnQuotedObjectName, 128), u"SYSDBA.EMPLOYEE");
  Connection->SetOption(eDrvUseQuoteChar, 1);
  std::int64_t length = 0;
  EXPECT_EQ(Get(eConnQuotedObjectName, 128, &length), u"\"SYSDBA\".\"EMPLOYEE\"");
  EXPECT_EQ(length, 19 * 2);
  EXPECT_EQ(Get(eConnQuotedObjectName, 20), u"");  // does not fit: an empty text
  Connection->SetOption(eConnSqlDialect, 1);
  EXPECT_EQ(Get(eConnObjectName, 128), u"SYSDBA.EMPLOYEE");
}

TEST(QuoteObjectName, QuotesEachPartAndDoublesEmbeddedQuotes) {
  struct Case {
    std::u16string Name, Quoted;
  } cases[] = {
      {u"", u""},
      {u"a", u"\"a\""},
      {u"a.b.c", u"\"a\".\"b\".\"c\""},
      // Fault: an embedded quote ended the identifier early.
      {u"my\"table", u"\"my\"\"table\""},
      {u"s.t\"x", u"\"s\".\"t\"\"x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(dbexp::QuoteObjectName(c.Name, u'"'), c.Quoted) << ToUtf8(c.Name);
}

TEST_F(IBConnection, TextAndFlagOptionsAnswerAsTheFrameworkReadsThem) {
  EXPECT_EQ(Get(eDrvUseQuoteChar, 128), u"False");
  Connection->SetOption(eDrvUseQuoteChar, 0x101);  // only the lowest byte counts: 1
  std::int64_t length = 0;
  EXPECT_EQ(Get(eDrvUseQuoteChar, 128, &length), u"True");
  EXPECT_EQ(length, 4 * 2) << "the answer's length in bytes";
  EXPECT_EQ(Get(eDrvUseUnicode, 128), u"False");
  Connection->SetOption(eDrvUseUnicode, 1);
  EXPECT_EQ(Get(eDrvUseUnicode, 128), u"True");
  EXPECT_EQ(Get(777, 128), u"<nothing>");
  // A pointer option is written only into a buffer that can take a pointer.
  int callbackHandle = 0;
  EXPECT_EQ(DBXConnection_SetCallbackEvent(ToHandle(Connection.get()), &callbackHandle, nullptr), DBXErrNone);
  void* answer = nullptr;
  std::int64_t ignored = 0;
  EXPECT_EQ(Connection->GetOption(eConnCallBackInfo, &answer, sizeof answer, ignored), DBXErrNone);
  EXPECT_EQ(answer, &callbackHandle);
  EXPECT_EQ(Connection->SQLMonitor(), &callbackHandle);
}

// "AutoCommit" reaches the core connection; ids no setter acts on change
// nothing, with either value, also where their number is that of a core
// property (1 the user name, 5 auto-commit) or of another option's flag.
TEST_F(IBConnection, AutoCommitReachesTheCoreAndOptionsNoSetterActsOnChangeNothing) {
  const TCRConnection& core = Connection->GetConnection();
  EXPECT_TRUE(core.AutoCommit());
  Connection->SetOption(eConnAutoCommit, 0);
  EXPECT_FALSE(Connection->AutoCommit());
  EXPECT_FALSE(core.AutoCommit());
  const auto state = [&] {
    return std::make_tuple(Connection->AutoCommit(), core.AutoCommit(), core.GetUsername(), Connection->FetchAll(),
                           Connection->Prepared(), Connection->LongStrings(), Connection->EnableBCD(),
                           Connection->TrimFixedChar(), Connection->TrimVarChar(), Connection->Reconnect(),
                           Connection->GetUseQuoteChar(), Connection->GetIsolation(),
                           Connection->GetDefaultTransaction().ParamLines());
  };
  const auto before = state();
  for (std::int64_t value : {0, 1})
    for (std::int32_t id : {eConnBlockingMode, eConnCommitRetain, eConnOSAuthentication, eDrvCommandTimeout,
                            eDrvSkipTransError, eDrvUuidWithBraces}) {
      Connection->SetOption(id, value);
      EXPECT_TRUE(state() == before) << "option " << id << " = " << value;
    }
}

TEST_F(IBConnection, ValuesThatDoNotConvertAreRefusedAndStoreNothing) {
  EXPECT_THROW(SetText(eConnServerPort, u"gds_db"), EConvertError);
  SetText(eConnServerPort, u"3051");
  EXPECT_THROW(SetText(eDrvRequiredFields, u"maybe"), EConvertError);
  EXPECT_TRUE(Connection->RequiredFields());
  SetText(eDrvRequiredFields, u" false ");
  EXPECT_FALSE(Connection->RequiredFields());
  SetText(eDrvRequiredFields, u"2");
  EXPECT_TRUE(Connection->RequiredFields());
}

// ---- Transaction parameter lines ---------------------------------------------------------

TEST_F(IBConnection, TransactionLinesFollowIsolationAndLockSettings) {
  struct Case {
    const char* What;
    TTransIsolationLevel Level;
    std::uint64_t Custom;
    bool Wait;
    std::int32_t Timeout;
    Lines Expected;
  } cases[] = {
      {"read committed",
       TTransIsolationLevel::xilREADCOMMITTED,
       0,
       false,
       0,
       {u"nowait", u"read_committed", u"rec_version"}},
      {"repeatable read", TTransIsolationLevel::xilREPEATABLEREAD, 0, false, 0, {u"nowait", u"concurrency"}},
      {"snapshot", TTransIsolationLevel::xilSNAPSHOT, 0, true, 0, {u"wait", u"concurrency"}},
      {"custom", TTransIsolationLevel::xilCUSTOM, 0, false, 0, {u"nowait", u"read_committed", u"rec_version"}},
      {"custom read only",
       TTransIsolationLevel::xilCUSTOM,
       1,
       false,
       0,
       {u"nowait", u"read_committed", u"rec_version", u"read"}},
      {"wait with time-out",
       TTransIsolationLevel::xilSNAPSHOT,
       0,
       true,
       7,
       {u"wait", u"lock_timeout=7", u"concurrency"}},
      // Fault: the time-out went into a nowait TPB, which Firebird refuses.
      {"time-out without wait",
       TTransIsolationLevel::xilREADCOMMITTED,
       0,
       false,
       7,
       {u"nowait", u"read_committed", u"rec_version"}},
  };
  for (const Case& c : cases) {
    TTransactionDesc desc{};
    desc.TransactionID = 99;
    desc.IsolationLevel = c.Level;
    desc.CustomIsolation = c.Custom;
    TIBCSQLTransaction transaction(*Connection, desc, c.Wait, c.Timeout);
    EXPECT_EQ(transaction.ParamLines(), c.Expected) << c.What;
  }
  TTransactionDesc dirty{};
  dirty.IsolationLevel = TTransIsolationLevel::xilDIRTYREAD;
  TIBCSQLTransaction transaction(*Connection, dirty, false, 0);
  EXPECT_THROW(transaction.ParamLines(), Exception);
}

TEST_F(IBConnection, LockSettingsReachTheDefaultTransactionAndLaterOnesOnly) {
  Connection->SetOption(eConnWaitOnLocks, 1);
  Connection->SetOption(eDrvLockTimeout, 5);
  Connection->SetOption(eConnTxnIsoLevel, 4);
  const TIBCSQLTransaction& def = Connection->GetDefaultTransaction();
  EXPECT_EQ(def.ParamLines(), (Lines{u"wait", u"lock_timeout=5", u"concurrency"}));
  EXPECT_EQ(Connection->GetIsolation(), TTransIsolationLevel::xilSNAPSHOT);
}

// ---- Exports on a connection that is not logged in --------------------------------------

class UnconnectedExports : public IBConnection {
 protected:
  TDBXHandle Handle() { return ToHandle(Connection.get()); }
};

TEST_F(UnconnectedExports, VersionAndIsolationWriteTheirValues) {
  TDBXHandle driver = nullptr;
  ASSERT_EQ(getSQLDriverFirebird(nullptr, nullptr, &driver), DBXErrNone);
  char16_t version[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(DBXDriver_GetVersion(driver, version, sizeof version), DBXErrNone);
  EXPECT_EQ(version[0], u'\0');
  EXPECT_EQ(DBXDriver_GetVersion(driver, nullptr, 8), DBXErrInvalidLength);
  std::int64_t level = -1;
  Connection->SetOption(eConnTxnIsoLevel, 1);
  EXPECT_EQ(DBXConnection_GetIsolation(Handle(), &level), DBXErrNone);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(DBXConnection_GetIsolation(Handle(), nullptr), DBXErrInvalidLength);
}

// Fault: a begin that failed left its handle and its list entry behind.
TEST_F(UnconnectedExports, AFailedBeginFreesWhatItMade) {
  TDBXHandle transaction = &transaction;
  EXPECT_EQ(DBXConnection_BeginTransaction(Handle(), &transaction, 1), DBXErrException);
  EXPECT_EQ(transaction, nullptr);
  EXPECT_TRUE(Connection->Transactions().empty());
  EXPECT_FALSE(Connection->KeptErrorMessage().empty());
  EXPECT_EQ(DBXConnection_BeginTransaction(Handle(), nullptr, 1), DBXErrInvalidLength);
}

// Fault: an integer property that did not convert escaped the export or was
// ignored; now it answers 65535, names the property and logs nothing in.
TEST_F(UnconnectedExports, ABadIntegerPropertyAnswersAFailureAndConnectsNothing) {
  const char16_t* names[] = {u"Database", u"User_Name", u"Password", u"SqlDialect"};
  const char16_t* values[] = {u"/nonexistent/x.fdb", u"SYSDBA", u"pw-7d1", u"three"};
  EXPECT_EQ(DBXConnection_Connect(Handle(), 4, names, values), DBXErrException);
  const std::u16string message(Connection->KeptErrorMessage());
  EXPECT_NE(message.find(u"SqlDialect"), std::u16string::npos) << ToUtf8(message);
  EXPECT_EQ(message.find(u"pw-7d1"), std::u16string::npos);
  char16_t database[64];
  EXPECT_EQ(DBXConnection_GetVendorProperty(Handle(), u"Database", database, sizeof database), DBXErrNotSupported);
}

TEST_F(UnconnectedExports, OnlyTheFirstOccurrenceOfAPropertyCounts) {
  const char16_t* names[] = {u"RoleName", u"SqlDialect", u"sqldialect", u"Unknown Thing"};
  const char16_t* values[] = {u"R1", u"1", u"not a number", u"x"};
  // The second SqlDialect would fail to convert: it is never looked at.
  EXPECT_EQ(DBXConnection_Connect(Handle(), 4, names, values), DBXErrException);  // no database
  EXPECT_EQ(Connection->SQLDialect(), 1);
  EXPECT_EQ(Connection->KeptErrorMessage().find(u"sqldialect"), std::u16string::npos);
}

TEST_F(UnconnectedExports, VendorPropertiesByExactName) {
  Connection->SetOption(eDrvUseQuoteChar, 1);
  struct Case {
    const char16_t* Name;
    TDBXResult Result;
    std::u16string Value;
  } cases[] = {
      {u"UseQuoteChar", DBXErrNone, u"True"},    {u"usequotechar", DBXErrNotSupported, u""},
      {u"UseUnicode", DBXErrNone, u"False"},     {u"UnicodeEncoding", DBXErrNone, u"False"},
      {u"Database", DBXErrNotSupported, u""},    {u"SchemaName", DBXErrNotSupported, u""},
      {u"ParamPrefix", DBXErrNotSupported, u""}, {u"SupportsParameterMetaData", DBXErrNotSupported, u""},
      {nullptr, DBXErrNotSupported, u""},
  };
  for (const Case& c : cases) {
    char16_t value[32];
    std::fill(std::begin(value), std::end(value), u'#');
    EXPECT_EQ(DBXConnection_GetVendorProperty(Handle(), c.Name, value, sizeof value), c.Result)
        << (c.Name ? ToUtf8(c.Name) : "null");
    EXPECT_EQ(std::u16string(value), c.Value);
  }
  char16_t small[2];
  // Fault: an answer too long for the buffer answered "not supported".
  EXPECT_EQ(DBXConnection_GetVendorProperty(Handle(), u"UseQuoteChar", small, sizeof small), DBXErrInvalidLength);
  EXPECT_EQ(DBXConnection_GetVendorProperty(Handle(), u"UseQuoteChar", small, 1), DBXErrInvalidLength);
}

// Fault: GetOption swallowed a failure and answered 0 with whatever the
// buffer held. The server version of a connection that is not attached
// cannot be read: that is now a failure with a message.
TEST_F(UnconnectedExports, AFailingVendorPropertyAnswersAFailure) {
  char16_t value[32];
  EXPECT_EQ(DBXConnection_GetVendorProperty(Handle(), u"ProductVersion", value, sizeof value), DBXErrException);
  EXPECT_EQ(value[0], u'\0');
  EXPECT_FALSE(Connection->KeptErrorMessage().empty());
}

TEST_F(UnconnectedExports, TransactionHandlesAreAcceptedOnlyByTheirConnection) {
  auto other = TCRSQLConnection::New<TIBCSQLConnection>(250);
  TTransactionDesc desc{};
  TCRSQLTransaction* foreign = other->NewTransactionHandle(desc);
  EXPECT_EQ(DBXConnection_Commit(Handle(), foreign), DBXErrInvalidHandle);
  EXPECT_EQ(DBXConnection_Rollback(Handle(), foreign), DBXErrInvalidHandle);
  // Its own record, never begun on the server: the connection knows no such
  // transaction, and the handle stays valid after the failure.
  TCRSQLTransaction* own = Connection->NewTransactionHandle(desc);
  EXPECT_EQ(DBXConnection_Commit(Handle(), own), DBXErrException);
  EXPECT_EQ(Connection->KeptErrorMessage(), u"Unable to find transaction");
  EXPECT_EQ(Connection->FindTransactionHandle(own), own);
}

// ---- Cursors ----------------------------------------------------------------------------------

// Fault: the connection freed its transactions before it closed its cursors,
// so closing a cursor released a transaction that was already gone.
TEST(ConnectionCursors, DestroyingAConnectionClosesItsCursorsBeforeItsTransactions) {
  std::vector<std::string> log;
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  test::TFakeCursor first(*connection, connection->GetDefaultTransaction(), log);
  test::TFakeCursor second(*connection, connection->GetDefaultTransaction(), log);
  EXPECT_EQ(connection->GetDefaultTransaction().ActiveCursors(), 2);
  connection.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"bind", "bind", "close", "detach", "close", "detach"}));
}

// Fault: a cursor (and so its command) that outlived its connection still
// pointed at the transaction the connection had freed.
TEST(ConnectionCursors, ACursorThatOutlivesItsConnectionForgetsItsTransaction) {
  std::vector<std::string> log;
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  test::TFakeCursor cursor(*connection, connection->GetDefaultTransaction(), log);
  connection.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"bind", "close", "detach"}));
  EXPECT_EQ(cursor.BoundTransaction(), nullptr);
  cursor.CloseCursor();  // touches nothing of the freed connection (ASan)
  EXPECT_EQ(cursor.BoundTransaction(), nullptr);
}

TEST(ConnectionCursors, DisconnectClosesAndUnbindsEveryCursor) {
  std::vector<std::string> log;
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  test::TFakeCursor cursor(*connection, connection->GetDefaultTransaction(), log);
  EXPECT_EQ(connection->disconnect(), DBXErrNone);
  EXPECT_EQ(log, (std::vector<std::string>{"bind", "close", "unbind"}));
  EXPECT_EQ(connection->GetDefaultTransaction().ActiveCursors(), 0);
  EXPECT_EQ(connection->Cursors().size(), 1u) << "a disconnect keeps the cursor registered";
  connection->RemoveCursor(cursor);
  EXPECT_TRUE(connection->Cursors().empty());
}

// Fault: the first cursor that failed to unbind (as every unprepare fails on
// a lost connection) ended the loop, so the cursors after it stayed open and
// kept their transactions held through the disconnect.
TEST(ConnectionCursors, DisconnectClosesEveryCursorEvenWhenOneFailsToUnbind) {
  std::vector<std::string> log;
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  test::TFakeCursor failing(*connection, connection->GetDefaultTransaction(), log);
  test::TFakeCursor other(*connection, connection->GetDefaultTransaction(), log);
  failing.FailUnbind = true;
  EXPECT_EQ(connection->disconnect(), DBXErrException);
  EXPECT_EQ(connection->KeptErrorMessage(), u"unprepare failed");
  EXPECT_EQ(log, (std::vector<std::string>{"bind", "bind", "close", "unbind", "close", "unbind"}));
  EXPECT_EQ(connection->GetDefaultTransaction().ActiveCursors(), 0);
  connection.reset();  // before the cursors it still holds go
}

}  // namespace
}  // namespace dbx
