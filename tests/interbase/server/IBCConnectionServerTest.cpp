/* Server tests of TGDSConnection and TGDSDatabaseInfo: attach and detach
 * over TCP and embedded, character sets and dialects, server versions,
 * database information items (a file name outside ASCII on every set),
 * failed logins, lost connections with the reconnect loop, and detaches
 * the server refuses. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ibase.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>

#include "interbase/IBCError.h"
#include "interbase/server/ServerHelpers.h"
#include "interbase/server/ServerSession.h"

namespace dbx::test {
namespace {

class ConnectionTest : public ServerTest {};
DBX_SERVER_TARGETS(ConnectionTest);

bool Contains(const std::vector<std::u16string>& List, std::u16string_view Item) {
  return std::find(List.begin(), List.end(), Item) != List.end();
}

TEST_P(ConnectionTest, AttachesWithEachCharsetAndDetaches) {
  struct Case {
    const char* DbCharset;
    std::u16string_view Charset;  // connection character set
    int64_t AttCharsetId;         // what the server reports for the attachment
  } cases[] = {{"UTF8", u"UTF8", 4}, {"NONE", u"", 0}, {"WIN1252", u"WIN1252", 53}};
  // All databases live for the whole test (see KeepDatabases).
  std::vector<std::unique_ptr<TestDatabase>> dbs =
      KeepDatabases(GetParam(), {{cases[0].DbCharset, 3}, {cases[1].DbCharset, 3}, {cases[2].DbCharset, 3}});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const TestDatabase& db = *dbs[i];
    SCOPED_TRACE(k.DbCharset);
    TConnPtr c = NewConnection(db);
    c->SetProp(prCharset, Variant(std::u16string(k.Charset)));
    c->Connect(u"");
    ASSERT_TRUE(c->GetConnected());
    EXPECT_NE(c->GetDatabaseHandle(), 0u);
    EXPECT_EQ(c->DatabaseInfo().InfoAttCharset(), k.AttCharsetId);
    EXPECT_EQ(c->DBSQLDialect(), 3);
    EXPECT_EQ(c->SQLDialect(), 3);
    c->Ping();
    EXPECT_TRUE(c->CheckIsValid());
    // The DPB carries the password: it is not kept after attaching, and a
    // second connect builds it again.
    EXPECT_EQ(c->DPB().Data(), nullptr);
    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetDatabaseHandle(), 0u);
    c->Connect(u"");
    c->Ping();
    c->Disconnect();
  }
}

TEST_P(ConnectionTest, DialectOneDatabaseLowersTheStatementDialect) {
  TestDatabase db(GetParam(), {"NONE", 1});
  db.Execute("CREATE TABLE T (S VARCHAR(5))");
  {
    // The first statement after attaching, before anything asked for the
    // dialect, runs in dialect 1, where double quotes make a string.
    TSession s(db);
    s.Run(u"INSERT INTO T VALUES (\"abc\")");
    Variant v;
    s.Conn->GetProp(prSQLDialect, v);
    EXPECT_EQ(v.AsInteger(), 1);
  }
  TConnPtr c = Attach(db);
  Variant v;
  c->GetProp(prDBSQLDialect, v);
  EXPECT_EQ(v.AsInteger(), 1);
  c->GetProp(prSQLDialect, v);
  EXPECT_EQ(v.AsInteger(), 1);
  c->Ping();
}

TEST_P(ConnectionTest, ServerVersionAndDatabaseInformation) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (A INTEGER)");
  TConnPtr c = Attach(db);
  TGDSDatabaseInfo& info = c->DatabaseInfo();

  EXPECT_TRUE(c->IsFBServer());
  EXPECT_NE(c->GetServerVersionFull().find(u"Firebird"), std::u16string::npos);
  EXPECT_EQ(c->GetServerVersion().substr(0, 2), u"3.");
  EXPECT_EQ(c->GetMajorServerVersion(), 3);
  EXPECT_EQ(c->GetMinorServerVersion(), 0);
  EXPECT_FALSE(c->GetClientVersion().empty());
  EXPECT_FALSE(info.Version().empty());

  EXPECT_EQ(info.PageSize(), 8192);
  EXPECT_EQ(info.ODSMajorVersion(), 12);
  EXPECT_EQ(info.DBSQLDialect(), 3);
  EXPECT_EQ(info.AttachmentID(), QueryIntOnce(*c, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
  EXPECT_GT(info.InfoNextTransaction(), 0);
  EXPECT_FALSE(info.ReadOnly());
  Variant v;
  c->GetProp(prReadOnly, v);
  EXPECT_FALSE(v.AsBoolean());
  const std::u16string file = FromUtf8(db.FilePath());
  EXPECT_NE(info.DBFileName().find(file.substr(file.rfind(u'/') + 1)), std::u16string::npos);
  if (GetParam() == Target::Tcp) {
    EXPECT_TRUE(Contains(info.UserNames(), FromUtf8(db.ServerUser())));
  }

  TGDSTransaction& tr = Internal(*c);
  tr.StartTransaction();
  Exec(*c, tr, "INSERT INTO T VALUES (1)");
  const int64_t relationId =
      QueryInt(*c, tr, "SELECT RDB$RELATION_ID FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'T'");
  EXPECT_TRUE(Contains(info.InsertCount(), FromUtf8(std::to_string(relationId) + "=1")));
  EXPECT_TRUE(Contains(info.InfoActiveTransactions(), FromUtf8(std::to_string(tr.GetMultiTransactionID()))));
  tr.Commit();
}

TEST(ConnectionLoginTest, WrongPasswordIsRefusedWithoutShowingIt) {
  TestDatabase db(Target::Tcp);
  TConnPtr c = NewConnection(db);
  const std::u16string password = u"not-the-password-4711";
  c->SetPassword(password);
  try {
    c->Connect(u"");
    ADD_FAILURE() << "attached with a wrong password";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), 335544472);
    // The connection's message: the SQL text, ".", a carriage return, the lines.
    EXPECT_EQ(e.Message().rfind(e.SQLErrorMsg() + u".\r", 0), 0u) << e.what();
    EXPECT_NE(e.Message().find(u"Your user name and password are not defined"), std::u16string::npos);
    EXPECT_EQ(e.Message().find(password), std::u16string::npos);
    EXPECT_EQ(e.SQLErrorMsg().find(password), std::u16string::npos);
  }
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetDatabaseHandle(), 0u);
  EXPECT_EQ(c->DPB().Data(), nullptr);  // the refused password is not kept in it
  // The right password works on the same object.
  c->SetPassword(FromUtf8(db.Password()));
  c->Connect(u"");
  EXPECT_TRUE(c->GetConnected());
}

// A connection that borrows another's attachment uses it, is told when
// the client library goes (its release notification is registered), and
// never detaches what it did not attach.
TEST_P(ConnectionTest, AssignConnectBorrowsTheAttachment) {
  TestDatabase db(GetParam());
  TConnPtr owner = Attach(db);
  const int registered = owner->GDS()->NotificationCount();
  {
    TConnPtr borrower = TCRConnection::New<TGDSConnection>();
    borrower->AssignConnect(owner.get());
    ASSERT_TRUE(borrower->GetConnected());
    EXPECT_EQ(borrower->GetDatabaseHandle(), owner->GetDatabaseHandle());
    EXPECT_EQ(borrower->GDS(), owner->GDS());
    EXPECT_EQ(owner->GDS()->NotificationCount(), registered + 1);
    EXPECT_EQ(borrower->DatabaseInfo().AttachmentID(), owner->DatabaseInfo().AttachmentID());
    borrower->Disconnect();
    EXPECT_FALSE(borrower->GetConnected());
  }
  EXPECT_EQ(owner->GDS()->NotificationCount(), registered);
  owner->Ping();
  owner->Disconnect();
}

TEST_P(ConnectionTest, ParameterLinesTooLongForTheDPBAreRefusedBeforeAttaching) {
  TestDatabase db(GetParam());
  TConnPtr c = NewConnection(db);
  c->SetProp(prRole, Variant(std::u16string(256, u'R')));
  EXPECT_THROW(c->Connect(u""), Exception);
  EXPECT_FALSE(c->GetConnected());
  c->SetProp(prRole, Variant(u""));
  c->SetParams({u"lc_messages=" + std::u16string(300, u'x')});
  EXPECT_THROW(c->Connect(u""), Exception);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetDatabaseHandle(), 0u);
}

// A second attachment shuts the first down; the first then meets a
// lost-connection error, which its error routine hands to the reconnect
// loop, whose handler reconnects.
TEST_P(ConnectionTest, LostConnectionRunsTheReconnectLoop) {
  TestDatabase db(GetParam());
  TConnPtr victim = Attach(db);
  TConnPtr killer = Attach(db);
  const int64_t oldId = victim->DatabaseInfo().AttachmentID();

  int32_t seenNumber = 0;
  int calls = 0;
  victim->SetOnError([&](const Exception& E, bool& /*Fail*/, bool& Reconnect, int Attempt) {
    ++calls;
    const auto* ib = dynamic_cast<const EIBCError*>(&E);
    if (ib) seenNumber = ib->ErrorNumber();
    Reconnect = Attempt == 0 && ib && EIBCError::IsFatalError(ib->ErrorNumber());
  });

  TGDSTransaction& tr = Internal(*killer);
  tr.StartTransaction();
  Exec(*killer, tr, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(oldId));
  tr.Commit();

  try {
    victim->Ping();
    ADD_FAILURE() << "ping on a shut-down attachment succeeded";
  } catch (const EIBCError& e) {
    EXPECT_TRUE(EIBCError::IsFatalError(e.ErrorNumber())) << e.what();
  }
  EXPECT_TRUE(EIBCError::IsFatalError(seenNumber)) << seenNumber;
  EXPECT_GE(calls, 1);
  ASSERT_TRUE(victim->GetConnected());
  EXPECT_NE(victim->DatabaseInfo().AttachmentID(), oldId);
  victim->Ping();
}

// A detach the server refuses (an open transaction) once cleared the
// handle anyway and leaked the attachment.
TEST_P(ConnectionTest, RefusedDetachKeepsTheAttachment) {
  TestDatabase db(GetParam());
  TConnPtr c = Attach(db);
  TGDSTransaction tr;
  tr.AddConnection(c.get());
  tr.StartTransaction();
  const TISCHandle handle = c->GetDatabaseHandle();
  ExpectServerError([&] { c->Disconnect(); }, 335544357);  // open transactions
  EXPECT_TRUE(c->GetConnected());
  EXPECT_EQ(c->GetDatabaseHandle(), handle);
  // Firebird 3 shuts the attachment down all the same: the rollback meets
  // a lost connection and gives the transaction up.
  try {
    tr.Rollback();
  } catch (const EIBCError& e) {
    EXPECT_TRUE(EIBCError::IsFatalError(e.ErrorNumber())) << e.what();
  }
  EXPECT_FALSE(tr.GetInTransaction());
  // The kept handle is released by the next disconnect.
  c->Disconnect();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetDatabaseHandle(), 0u);
  tr.RemoveConnection(c.get());
}

// A connection whose disconnect failed (its internal transaction could
// not be committed) was destroyed without detaching: the attachment stayed
// open until the process ended.
TEST_P(ConnectionTest, DestroyingAfterAFailedDisconnectDetaches) {
  TestDatabase db(GetParam());
  db.Execute("CREATE EXCEPTION E_NO_COMMIT 'no commit'");
  db.Execute(
      "CREATE TRIGGER T_NO_COMMIT ON TRANSACTION COMMIT AS BEGIN "
      "IF (RDB$GET_CONTEXT('USER_SESSION', 'NO_COMMIT') = '1') THEN EXCEPTION E_NO_COMMIT; END");
  TConnPtr observer = Attach(db);
  TConnPtr c = Attach(db);
  const int64_t id = c->DatabaseInfo().AttachmentID();
  TGDSTransaction& tr = Internal(*c);
  tr.StartTransaction();
  Exec(*c, tr,
       "EXECUTE BLOCK AS DECLARE I INTEGER; BEGIN "
       "I = RDB$SET_CONTEXT('USER_SESSION', 'NO_COMMIT', '1'); END");
  EXPECT_THROW(c->Disconnect(), EIBCError);
  EXPECT_TRUE(c->GetConnected());
  c.reset();
  EXPECT_EQ(QueryIntOnce(*observer,
                         "SELECT COUNT(*) FROM MON$ATTACHMENTS "
                         "WHERE MON$ATTACHMENT_ID = " +
                             std::to_string(id)),
            0);
}

// A connect whose set-up after attaching failed, and whose clean-up
// disconnect was refused too, left the connection attached: the next
// Connect answered at once, as if it had worked. The set-up now runs at
// the first need of the facts it reads: its failure leaves no transaction
// and the connection attached and usable, and the next need tries again.
// (A trigger refuses to start the transactions of every attachment but the
// observer's once the observer has noted its own.)
TEST_P(ConnectionTest, FailedSetUpAfterAttachingLeavesNoAttachment) {
  TestDatabase db(GetParam());
  db.Execute("CREATE EXCEPTION E_NO_START 'no start'");
  db.Execute("CREATE TABLE NO_START (ATT BIGINT)");
  db.Execute(
      "CREATE TRIGGER T_NO_START ON TRANSACTION START AS BEGIN IF (EXISTS (SELECT * FROM "
      "NO_START WHERE ATT <> CURRENT_CONNECTION)) THEN EXCEPTION E_NO_START; END");
  TConnPtr observer = Attach(db);
  TGDSTransaction& otr = Internal(*observer);
  auto attachments = [&] {  // read without committing
    otr.StartTransaction();
    const int64_t n = QueryInt(*observer, otr, "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0");
    otr.Rollback();
    return n;
  };
  const int64_t before = attachments();
  // From now on no other attachment starts a transaction.
  otr.StartTransaction();
  Exec(*observer, otr, "INSERT INTO NO_START VALUES (CURRENT_CONNECTION)");
  otr.Commit();
  TConnPtr c = NewConnection(db);
  c->Connect(u"");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ExpectServerError([&] { (void)c->CharsetId(); }, 335544517);  // the exception raised
    EXPECT_TRUE(c->GetConnected());
    EXPECT_FALSE(Internal(*c).GetInTransaction());
    EXPECT_EQ(attachments(), before + 1);
  }
  // The row's removal, and the connection works again.
  otr.StartTransaction();
  Exec(*observer, otr, "DELETE FROM NO_START");
  otr.Commit();
  EXPECT_EQ(c->DBCharsetId(), 4);  // the test database's UTF8
  c->Ping();
  c->Disconnect();
  EXPECT_EQ(attachments(), before);
}

// Fault to avoid: reading the names of the database information in the
// attachment's set. The server hands a database's file name back as the
// attach sent it (UTF-8, with "utf8_filename"), whatever set the
// attachment uses, so a name outside ASCII reads the same on every
// connection. The client reads such a path only under a locale of its
// letters, which it takes at its first conversion: the test runs in a
// process of its own that sets one first (a test process starts in "C").
// The database is made through the client's own call with the path in
// UTF-8, as the driver attaches.
// What went wrong, empty when every set reads the name. Checks answer in
// text: a child process's failed assertions do not reach the test's output.
std::string ReadFileNameOnEverySet(Target Where) {
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) return "no C.UTF-8 locale";
  TestDatabase anchor(Where);                         // a unique name, and the engine stays loaded
  const std::string name = "-\xC3\xA9t\xC3\xA9.fdb";  // -été.fdb
  const auto& s = ServerSettings::Get();
  const std::string path = anchor.FilePath() + name;
  const std::string target = Where == Target::Tcp ? s.Host + "/" + s.Port + ":" + path : path;
  void* client = dlopen(s.ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (client == nullptr) return "no client library";
  const auto create = reinterpret_cast<decltype(&isc_create_database)>(dlsym(client, "isc_create_database"));
  const auto detach = reinterpret_cast<decltype(&isc_detach_database)>(dlsym(client, "isc_detach_database"));
  std::string dpb = {isc_dpb_version1, isc_dpb_utf8_filename, 0};
  for (const auto& [tag, text] :
       {std::pair{isc_dpb_user_name, anchor.User()}, {isc_dpb_password, anchor.Password()}})
    if (!text.empty()) dpb += std::string{char(tag), char(text.size())} + text;
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  if (create(status, 0, target.c_str(), &db, static_cast<short>(dpb.size()), dpb.data(), 0) != 0 ||
      detach(status, &db) != 0)
    return "not created: error " + std::to_string(status[1]);
  std::string problems;
  TConnPtr dropper;
  for (const char16_t* charset : {u"", u"UTF8", u"WIN1252", u"ISO8859_1"}) {
    TConnPtr c = NewConnection(anchor);
    c->SetProp(prDatabase, Variant(FromUtf8(target)));
    c->SetProp(prCharset, Variant(std::u16string(charset)));
    c->Connect(u"");
    (void)c->CharsetId();  // the set learned, as a statement's prepare learns it
    const std::u16string file = c->DatabaseInfo().DBFileName();
    if (!file.ends_with(FromUtf8(name))) problems += "read on '" + ToUtf8(charset) + "': " + ToUtf8(file) + "\n";
    dropper = std::move(c);
  }
  dropper->DropDatabase();
  return problems;
}

TEST_P(ConnectionTest, TheDatabaseFileNameReadsTheSameInEverySet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string problems = ReadFileNameOnEverySet(GetParam());
        std::cerr << problems;
        std::exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A database made by the connection, reached by another one, then dropped.
// The file name holds a quote, which the statement must carry as text.
TEST_P(ConnectionTest, CreatesAndDropsADatabase) {
  TestDatabase anchor(GetParam());  // a unique name, and the engine stays loaded
  const std::string path = anchor.FilePath() + "-o'k.fdb";
  const auto& s = ServerSettings::Get();
  const std::string target = GetParam() == Target::Tcp ? s.Host + "/" + s.Port + ":" + path : path;
  auto configured = [&] {
    TConnPtr c = NewConnection(anchor);
    c->SetProp(prDatabase, Variant(FromUtf8(target)));
    return c;
  };
  TConnPtr c = configured();
  c->SetProp(prConnectionParams, Variant(u"PAGE_SIZE 16384;DEFAULT CHARACTER SET WIN1252"));
  c->CreateDatabase();
  ASSERT_TRUE(c->GetConnected());
  EXPECT_EQ(c->DatabaseInfo().PageSize(), 16384);
  EXPECT_EQ(c->DBSQLDialect(), 3);
  EXPECT_EQ(QueryIntOnce(*c,
                         "SELECT COUNT(*) FROM RDB$DATABASE WHERE "
                         "RDB$CHARACTER_SET_NAME = 'WIN1252'"),
            1);
  try {
    c->CreateDatabase();
    ADD_FAILURE() << "created while attached";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Can't perform operation on connected connection");
  }

  TConnPtr other = configured();
  other->Connect(u"");
  other->Disconnect();

  c->DropDatabase();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetDatabaseHandle(), 0u);
  EXPECT_THROW(other->Connect(u""), EIBCError);  // gone
  EXPECT_FALSE(other->GetConnected());

  // Over an existing database: the server's error, nothing attached.
  TConnPtr clash = NewConnection(anchor);
  EXPECT_THROW(clash->CreateDatabase(), EIBCError);
  EXPECT_FALSE(clash->GetConnected());
  EXPECT_EQ(clash->GetDatabaseHandle(), 0u);
}

}  // namespace
}  // namespace dbx::test
