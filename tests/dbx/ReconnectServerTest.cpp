// The InterBase connection's reconnect decision after a lost connection on
// the real server (TCP and a local database file), and the core loop that
// carries it out: the number of attempts, no attempt while a transaction
// of the connection is active, none while logging in, and the
// connection-lost property around the disconnect of the first attempt.
//
// A second attachment (the test database's own) shuts the connection
// under test down by deleting it from MON$ATTACHMENTS. Every attach is
// counted on the server by a database trigger, which refuses attaches
// while REFUSE has a row, so that reconnects can be made to fail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeCursor.h"
#include "ServerChecks.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCError.h"

namespace dbx {
namespace {

using test::Target;
using test::TestDatabase;

class ReconnectServer : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE ATTACHES (N INTEGER)");
    Db->Execute("CREATE TABLE REFUSE (N INTEGER)");
    Db->Execute("CREATE EXCEPTION attach_refused 'attach refused'");
    Db->Execute(
        "CREATE TRIGGER count_attaches ON CONNECT AS BEGIN "
        "IN AUTONOMOUS TRANSACTION DO INSERT INTO ATTACHES VALUES (1); "
        "IF (EXISTS (SELECT * FROM REFUSE)) THEN EXCEPTION attach_refused; END");
  }

  // A connection with "Reconnect" on, logged in through the connect export.
  std::unique_ptr<TIBCSQLConnection> Connected() {
    auto c = TCRSQLConnection::New<TIBCSQLConnection>(250);
    EXPECT_EQ(test::ConnectWith(*c, *Db, {{u"Reconnect", u"True"}}), DBXErrNone) << ToUtf8(c->KeptErrorMessage());
    return c;
  }

  // Shuts down every attachment but the test database's own.
  void LoseConnections() {
    Db->Execute(
        "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  }

  void ExpectAttaches(std::int64_t count) { test::ExpectServerValue(*Db, "SELECT COUNT(*) FROM ATTACHES", count); }

  std::unique_ptr<TestDatabase> Db;
};

// The handler asks for attempts 0, 1 and 2 and gives up at the third, also
// while every attempt fails.
TEST_P(ReconnectServer, AFailingReconnectIsTriedThreeTimes) {
  auto c = Connected();
  ExpectAttaches(1);
  Db->Execute("INSERT INTO REFUSE VALUES (1)");
  LoseConnections();
  TDBXHandle t = nullptr;
  EXPECT_EQ(DBXConnection_BeginTransaction(ToHandle(c.get()), &t, 0), DBXErrException);
  EXPECT_FALSE(c->GetConnection().GetConnected());
  ExpectAttaches(1 + 3);
}

TEST_P(ReconnectServer, NoReconnectWhileATransactionOfTheConnectionIsActive) {
  for (const bool framework : {false, true}) {
    SCOPED_TRACE(framework ? "a framework transaction" : "the default transaction");
    Db->Execute("DELETE FROM ATTACHES");
    auto c = Connected();
    ExpectAttaches(1);
    TTransactionDesc desc{};
    desc.TransactionID = 901;
    if (framework)
      ASSERT_EQ(c->beginTransaction(desc), DBXErrNone);
    else
      c->GetDefaultTransaction().StartTransaction(false);
    LoseConnections();
    desc.TransactionID = 902;
    EXPECT_EQ(c->beginTransaction(desc), DBXErrException);
    ExpectAttaches(1);  // no attempt was made
  }
}

// A committed framework transaction that a cursor still reads ("doomed")
// keeps the connection from reconnecting; when its final commit then fails
// on the lost connection, the cursor's last release destroys it, and no
// cursor may stay bound to the destroyed object (its detach from the
// connection would read freed memory).
TEST_P(ReconnectServer, NoReconnectWhileACommittedTransactionACursorReadsIsActive) {
  std::vector<std::string> log;
  auto c = Connected();
  TTransactionDesc desc{};
  desc.TransactionID = 901;
  ASSERT_EQ(c->beginTransaction(desc), DBXErrNone);
  test::TFakeCursor cursor(*c, *c->FindTransaction(901), log);
  ASSERT_EQ(c->commit(desc), DBXErrNone);  // retaining: the cursor still reads
  ASSERT_TRUE(c->Transactions().empty());
  LoseConnections();
  desc.TransactionID = 902;
  EXPECT_EQ(c->beginTransaction(desc), DBXErrException);
  ExpectAttaches(1);     // no attempt was made
  cursor.CloseCursor();  // the last release: the commit fails, the transaction goes
  EXPECT_EQ(cursor.BoundTransaction(), nullptr) << "bound to a destroyed transaction";
  c->RemoveCursor(cursor);
}

// A server connection that keeps the connection-lost property (the
// reconnect loop sets it around the disconnect of its first attempt),
// notes what the property held when each disconnect began, and can fail
// its disconnects after detaching.
class TLostFlagConnection : public TGDSConnection {
 public:
  bool SetProp(int Prop, const Variant& Value) override {
    if (Prop != prConnectionLost) return TGDSConnection::SetProp(Prop, Value);
    Lost = Value;
    return true;
  }
  bool GetProp(int Prop, Variant& Value) override {
    if (Prop != prConnectionLost) return TGDSConnection::GetProp(Prop, Value);
    Value = Lost;
    return true;
  }
  void Disconnect() override {
    SeenByDisconnect.push_back(CRAccess::PropText(Lost));
    TGDSConnection::Disconnect();
    if (FailDisconnect) throw Exception(u"disconnect failed");
  }

  Variant Lost{std::u16string(u"kept")};
  std::vector<std::u16string> SeenByDisconnect;
  bool FailDisconnect = false;
};

// The first attempt disconnects with the property set and then puts back
// the value it had, also when that disconnect fails; the second attempt
// only connects.
TEST_P(ReconnectServer, TheConnectionLostPropertyIsSetForTheFirstDisconnectOnly) {
  for (const bool failDisconnect : {false, true}) {
    SCOPED_TRACE(failDisconnect ? "the disconnect fails" : "the disconnect succeeds");
    auto c = TCRConnection::New<TLostFlagConnection>();
    c->SetProp(prDatabase, Variant(FromUtf8(Db->ConnectString())));
    c->SetProp(prClientLibrary, Variant(FromUtf8(test::ServerSettings::Get().ClientLib)));
    c->SetUsername(FromUtf8(Db->User()));
    c->SetPassword(FromUtf8(Db->Password()));
    c->Connect(u"");
    c->FailDisconnect = failDisconnect;
    c->SetOnError([](const Exception&, bool&, bool& Reconnect, int Attempt) { Reconnect = Attempt < 2; });
    Db->Execute("INSERT INTO REFUSE VALUES (1)");  // attempts 0 and 1 fail, and so the
    LoseConnections();                             // loop makes the second attempt too
    EXPECT_THROW(c->Ping(), EIBCError);
    EXPECT_EQ(c->SeenByDisconnect, std::vector<std::u16string>{u"True"});
    EXPECT_EQ(CRAccess::PropText(c->Lost), u"kept");
    EXPECT_FALSE(c->Reconnected());
    Db->Execute("DELETE FROM REFUSE");
  }
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() : FSocket(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    FPort = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(FSocket); }
  int Port() const { return FPort; }

 private:
  int FSocket;
  int FPort = 0;
};

// A login that meets a lost-connection error (the server cannot be
// reached) is not retried: the reconnect loop asks the driver's handler
// once, and the handler declines.
TEST(ReconnectWhileLoggingIn, ALoginThatLosesItsConnectionIsNotRetried) {
  RefusingPort port;
  auto c = TCRSQLConnection::New<TIBCSQLConnection>(250);
  TCRConnection& core = c->GetConnection();
  std::vector<int> asked;  // the error number for each question
  core.SetOnError(
      [driverHandler = core.OnError(), &asked](const Exception& E, bool& Fail, bool& Reconnect, int Attempt) {
        const auto* error = dynamic_cast<const EIBCError*>(&E);
        asked.push_back(error != nullptr ? error->ErrorNumber() : 0);
        driverHandler(E, Fail, Reconnect, Attempt);
      });
  const std::u16string database = FromUtf8("127.0.0.1/" + std::to_string(port.Port()) + ":/nowhere/x.fdb");
  const char16_t* names[] = {u"Database", u"User_Name", u"Password", u"Reconnect"};
  const char16_t* values[] = {database.c_str(), u"SYSDBA", u"unused", u"True"};
  EXPECT_EQ(DBXConnection_Connect(ToHandle(c.get()), 4, names, values), DBXErrException);
  EXPECT_EQ(asked, std::vector<int>{335544721}) << "a lost connection, asked about once";
  EXPECT_FALSE(core.GetConnected());
}

INSTANTIATE_TEST_SUITE_P(Targets, ReconnectServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(test::TargetName(info.param)); });

}  // namespace
}  // namespace dbx
