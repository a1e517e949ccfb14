// The InterBase connection's framework transactions on the real server
// (TCP and a local database file), driven on the objects directly with a
// stand-in cursor: a transaction a cursor still reads through outlives its
// commit, the last release of an implicit transaction commits it, and a
// disconnect ends everything before it detaches.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FakeCursor.h"
#include "core/TextConv.h"
#include "dbx/dbxibc.h"
#include "interbase/IBCClasses.h"
#include "support/TestServer.h"

namespace dbx {
namespace {

using test::Target;
using test::TestDatabase;

class TransactionServer : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE EXCEPTION dbx_check 'check failed'");
    Connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
    ASSERT_EQ(Connect(), DBXErrNone) << ToUtf8(Connection->KeptErrorMessage());
  }

  // Connects with the database's login.
  TDBXErrorCode Connect() {
    return Connection->connect(FromUtf8(Db->ConnectString()), FromUtf8(Db->User()), FromUtf8(Db->Password()));
  }

  static TTransactionDesc Desc(std::uint64_t id) {
    TTransactionDesc desc{};
    desc.TransactionID = id;
    return desc;
  }

  // Expects `count` rows of `table` (MON$TRANSACTIONS or MON$ATTACHMENTS)
  // that belong to other, non-system attachments.
  void Expect(int count, const char* table) {
    const std::string sql =
        std::string("EXECUTE BLOCK AS DECLARE n INTEGER; BEGIN SELECT COUNT(*) FROM ") + table +
        " t WHERE t.MON$ATTACHMENT_ID IN (SELECT a.MON$ATTACHMENT_ID FROM MON$ATTACHMENTS a "
        "WHERE a.MON$SYSTEM_FLAG = 0 AND a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION) INTO n; IF (n <> " +
        std::to_string(count) + ") THEN EXCEPTION dbx_check 'found ' || n; END";
    try {
      Db->Execute(sql);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "expected " << count << " in " << table << ": " << e.what();
    }
  }

  std::unique_ptr<TestDatabase> Db;
  std::unique_ptr<TIBCSQLConnection> Connection;
  std::vector<std::string> Log;
};

TEST_P(TransactionServer, BeginningAnIdTwiceStartsOneTransaction) {
  ASSERT_EQ(Connection->beginTransaction(Desc(501)), DBXErrNone);
  ASSERT_EQ(Connection->beginTransaction(Desc(501)), DBXErrNone);
  EXPECT_EQ(Connection->Transactions().size(), 1u);
  Expect(1, "MON$TRANSACTIONS");
  EXPECT_EQ(Connection->commit(Desc(501)), DBXErrNone);
  // The same descriptor once more: the transaction is finished.
  EXPECT_EQ(Connection->rollback(Desc(501)), DBXErrException);
  EXPECT_EQ(Connection->KeptErrorMessage(), u"Unable to find transaction");
  Expect(0, "MON$TRANSACTIONS");
}

TEST_P(TransactionServer, ACommittedTransactionLivesOnUntilItsLastCursorCloses) {
  ASSERT_EQ(Connection->beginTransaction(Desc(502)), DBXErrNone);
  TIBCSQLTransaction* transaction = Connection->FindTransaction(502);
  ASSERT_NE(transaction, nullptr);
  test::TFakeCursor cursor(*Connection, *transaction, Log);
  EXPECT_EQ(Connection->commit(Desc(502)), DBXErrNone);  // retaining: the cursor still reads
  EXPECT_TRUE(Connection->Transactions().empty());
  EXPECT_TRUE(transaction->Doomed());
  Expect(1, "MON$TRANSACTIONS");
  Connection->RemoveCursor(cursor);  // the last release commits and frees it
  Expect(0, "MON$TRANSACTIONS");
}

TEST_P(TransactionServer, TheLastReleaseOfAnImplicitTransactionCommitsIt) {
  TIBCSQLTransaction& def = Connection->GetDefaultTransaction();
  def.StartTransaction(false);
  def.HoldTransaction();
  def.Commit(false);  // retaining while held
  EXPECT_TRUE(def.GetInTransaction());
  def.ReleaseTransaction();
  EXPECT_FALSE(def.GetInTransaction());
  EXPECT_EQ(def.LastAction(), TTransactionAction::taCommit);
}

// Fault: a transaction a cursor still held stayed active through the
// disconnect, and the server refused to detach ("open transactions").
TEST_P(TransactionServer, DisconnectEndsHeldTransactionsBeforeDetaching) {
  ASSERT_EQ(Connection->beginTransaction(Desc(503)), DBXErrNone);
  ASSERT_EQ(Connection->beginTransaction(Desc(504)), DBXErrNone);
  test::TFakeCursor reading(*Connection, *Connection->FindTransaction(503), Log);
  test::TFakeCursor listed(*Connection, *Connection->FindTransaction(504), Log);
  EXPECT_EQ(Connection->commit(Desc(503)), DBXErrNone);  // doomed, still active
  Expect(2, "MON$TRANSACTIONS");
  EXPECT_EQ(Connection->disconnect(), DBXErrNone) << ToUtf8(Connection->KeptErrorMessage());
  Expect(0, "MON$ATTACHMENTS");
  EXPECT_TRUE(Connection->Transactions().empty());
  EXPECT_EQ(reading.BoundTransaction(), nullptr);
  EXPECT_EQ(listed.BoundTransaction(), nullptr);
  // Connected again, the old ids are new transactions.
  ASSERT_EQ(Connect(), DBXErrNone);
  EXPECT_EQ(Connection->beginTransaction(Desc(504)), DBXErrNone);
  EXPECT_EQ(Connection->rollback(Desc(504)), DBXErrNone);
  Connection->RemoveCursor(reading);
  Connection->RemoveCursor(listed);
}

// Fault: a commit the server had made was answered 65535, and the
// transaction stayed listed, when an idle cursor failed to let go of it
// afterwards; a rollback then "succeeded" on committed work.
TEST_P(TransactionServer, ACommitTheServerMadeSucceedsEvenWhenACursorFailsToUnbind) {
  ASSERT_EQ(Connection->beginTransaction(Desc(505)), DBXErrNone);
  test::TFakeCursor idle(*Connection, *Connection->FindTransaction(505), Log);
  idle.CloseCursor();  // no longer an open result set, still bound
  idle.FailUnbind = true;
  EXPECT_EQ(Connection->commit(Desc(505)), DBXErrNone) << ToUtf8(Connection->KeptErrorMessage());
  EXPECT_TRUE(Connection->Transactions().empty());
  EXPECT_EQ(idle.BoundTransaction(), nullptr);
  Expect(0, "MON$TRANSACTIONS");
  Connection->RemoveCursor(idle);
}

// Fault: a commit the server refused still cleared the "explicitly started"
// mark, so closing the last cursor committed the framework's transaction
// behind its back.
TEST_P(TransactionServer, ARefusedCommitLeavesTheTransactionToTheFramework) {
  // Commits fail while FLAG.F is 1, except the one that sets it.
  Db->Execute("CREATE TABLE FLAG (F INTEGER)");
  Db->Execute("INSERT INTO FLAG VALUES (0)");
  Db->Execute("CREATE EXCEPTION no_commit 'commit refused'");
  Db->Execute(
      "CREATE TRIGGER refuse_commit ON TRANSACTION COMMIT AS BEGIN "
      "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'SETTER') IS NULL AND EXISTS (SELECT * FROM FLAG WHERE F = 1)) "
      "THEN EXCEPTION no_commit; END");
  const auto setFlag = [this](int f) {
    Db->Execute("EXECUTE BLOCK AS BEGIN RDB$SET_CONTEXT('USER_TRANSACTION', 'SETTER', 1); UPDATE FLAG SET F = " +
                std::to_string(f) + "; END");
  };
  // Attached again, so that the attachment sees the new trigger.
  ASSERT_EQ(Connection->disconnect(), DBXErrNone);
  ASSERT_EQ(Connect(), DBXErrNone);
  ASSERT_EQ(Connection->beginTransaction(Desc(506)), DBXErrNone);
  test::TFakeCursor reading(*Connection, *Connection->FindTransaction(506), Log);
  setFlag(1);
  EXPECT_EQ(Connection->commit(Desc(506)), DBXErrException);
  EXPECT_NE(Connection->KeptErrorMessage().find(u"commit refused"), std::u16string::npos);
  setFlag(0);
  Connection->RemoveCursor(reading);  // the last release
  Expect(1, "MON$TRANSACTIONS");
  EXPECT_EQ(Connection->rollback(Desc(506)), DBXErrNone);
  Expect(0, "MON$TRANSACTIONS");
}

// The transaction the connection starts for itself (to read the character
// sets, when no transaction of its is active) meets a lock as the host's own
// transactions would: a START trigger that updates a row another
// connection holds fails it at once without WaitOnLocks, and after the lock
// time-out with it (which the server counts in whole seconds: a wait of two
// takes more than one, whatever the machine's load).
TEST_P(TransactionServer, TheConnectionsOwnTransactionWaitsOnLocksAsTheHostsDo) {
  Db->Execute("CREATE TABLE txlock (n INTEGER)");
  Db->Execute("INSERT INTO txlock VALUES (0)");
  Db->Execute("CREATE TRIGGER tx_start ON TRANSACTION START AS BEGIN UPDATE txlock SET n = n + 1; END");
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait ? "wait at most two seconds" : "no wait");
    auto holder = TCRSQLConnection::New<TIBCSQLConnection>(250);
    ASSERT_EQ(holder->connect(FromUtf8(Db->ConnectString()), FromUtf8(Db->User()), FromUtf8(Db->Password())),
              DBXErrNone);
    ASSERT_EQ(holder->beginTransaction(Desc(601)), DBXErrNone);  // its trigger holds the row
    auto c = TCRSQLConnection::New<TIBCSQLConnection>(250);
    c->SetOption(eConnWaitOnLocks, wait ? 1 : 0);
    c->SetOption(eDrvLockTimeout, 2);
    ASSERT_EQ(c->connect(FromUtf8(Db->ConnectString()), FromUtf8(Db->User()), FromUtf8(Db->Password())),
              DBXErrNone);
    const auto start = std::chrono::steady_clock::now();
    try {
      (void)c->GetGDSConnection().DBCharsetId();
      ADD_FAILURE() << "the read met no lock";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(u"update conflicts with concurrent update"), std::u16string::npos)
          << ToUtf8(e.Message());
    }
    if (wait) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    } else {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    EXPECT_EQ(holder->rollback(Desc(601)), DBXErrNone);
    EXPECT_EQ(c->GetGDSConnection().DBCharsetId(), 4);  // the database's UTF8, once the lock is gone
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, TransactionServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(test::TargetName(info.param)); });

}  // namespace
}  // namespace dbx
