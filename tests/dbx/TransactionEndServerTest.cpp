// How a framework transaction ends, on the real server (TCP and a local
// database file): a transaction the framework started is only committed
// or rolled back retaining by a statement's end and fully by the
// framework's, a transaction destroyed while still active repeats its
// last finishing action, and a failed automatic commit rolls the work
// back. Rows are written through the transaction's own server handle and
// counted from another attachment.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ServerChecks.h"
#include "interbase/ExpectError.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx {
namespace {

using test::Target;
using test::TestDatabase;

class TransactionEndServer : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE T (N INTEGER)");
    Connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
    ASSERT_EQ(test::ConnectWith(*Connection, *Db), DBXErrNone) << ToUtf8(Connection->KeptErrorMessage());
  }

  void Insert(TIBCSQLTransaction& Transaction) {
    test::Exec(Connection->GetGDSConnection(), Transaction.GetITransaction(), "INSERT INTO T VALUES (1)");
  }

  // Committed rows of T, and transactions the connection has on the server.
  void Expect(std::int64_t Rows, std::int64_t Transactions) {
    test::ExpectServerValue(*Db, "SELECT COUNT(*) FROM T", Rows);
    test::ExpectServerValue(*Db,
                            "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " +
                                std::to_string(Connection->GetGDSConnection().DatabaseInfo().AttachmentID()),
                            Transactions);
  }

  std::unique_ptr<TestDatabase> Db;
  std::unique_ptr<TIBCSQLConnection> Connection;
};

TEST_P(TransactionEndServer, OnlyTheFrameworksEndFinishesATransactionItStarted) {
  struct Case {
    const char* What;
    bool StartedByFramework, EndedByFramework, Commit;
    bool StaysActive;
  } cases[] = {
      {"a statement commits the framework's transaction", true, false, true, true},
      {"a statement rolls the framework's transaction back", true, false, false, true},
      {"the framework commits", true, true, true, false},
      {"the framework rolls back", true, true, false, false},
      {"a statement commits its own transaction", false, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    Db->Execute("DELETE FROM T");
    TTransactionDesc desc{};
    TIBCSQLTransaction transaction(*Connection, desc, false, 0);
    transaction.StartTransaction(k.StartedByFramework);
    Insert(transaction);
    if (k.Commit)
      transaction.Commit(k.EndedByFramework);
    else
      transaction.Rollback(k.EndedByFramework);
    EXPECT_EQ(transaction.GetInTransaction(), k.StaysActive);
    Expect(k.Commit ? 1 : 0, k.StaysActive ? 1 : 0);
    if (k.StaysActive) {
      transaction.Rollback(true);  // the framework's end is full
      Expect(k.Commit ? 1 : 0, 0);
    }
  }
}

TEST_P(TransactionEndServer, DestroyingAnActiveTransactionRepeatsItsLastAction) {
  enum Action { None, Commit, Rollback };
  struct Case {
    const char* What;
    Action Last;
    std::int64_t Rows;  // of the two written, one before and one after the action
  } cases[] = {
      {"after a commit retaining: committed", Commit, 2},
      {"after a rollback retaining: rolled back", Rollback, 0},
      {"with no action: rolled back", None, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    Db->Execute("DELETE FROM T");
    {
      TTransactionDesc desc{};
      TIBCSQLTransaction transaction(*Connection, desc, false, 0);
      transaction.StartTransaction(false);
      transaction.HoldTransaction();  // a cursor reads: its ends are retaining
      Insert(transaction);
      if (k.Last == Commit) transaction.Commit(false);
      if (k.Last == Rollback) transaction.Rollback(false);
      ASSERT_TRUE(transaction.GetInTransaction());
      Insert(transaction);
    }
    Expect(k.Rows, 0);
  }
}

// Fault: an automatic commit the server refused (here a unique index over
// duplicate keys, built at the commit) left the transaction active with
// its work pending, so the connection's next statements ran in it and
// failed with the same error. The work is rolled back (retaining while a
// cursor holds the transaction) and the commit's error raised, also when
// the rollback fails too.
TEST_P(TransactionEndServer, AFailedAutomaticCommitRollsTheWorkBack) {
  Db->Execute("CREATE TABLE U (ID INTEGER)");
  Db->Execute("INSERT INTO U VALUES (1)");
  Db->Execute("INSERT INTO U VALUES (1)");
  struct Case {
    const char* What;
    bool Held;                   // a cursor reads through it: the ends are retaining
    const char* FailedRollback;  // the rollback's client call fails too; null: none
  } cases[] = {
      {"rolled back", false, nullptr},
      {"rolled back retaining", true, nullptr},
      {"the rollback fails too", false, "isc_rollback_transaction"},
      {"the rollback retaining fails too", true, "isc_rollback_retaining"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    TTransactionDesc desc{};
    TIBCSQLTransaction transaction(*Connection, desc, false, 0);
    transaction.StartTransaction(false);
    if (k.Held) transaction.HoldTransaction();
    Insert(transaction);
    test::Exec(Connection->GetGDSConnection(), transaction.GetITransaction(), "CREATE UNIQUE INDEX UX ON U (ID)");
    if (k.FailedRollback != nullptr)
      IBCCall::ArmFault({k.FailedRollback, 1, false, IBCCall::ErrorStatus(isc_lock_conflict)});
    test::ExpectError([&] { transaction.CommitAutomatically(); }, u"attempt to store duplicate value");
    IBCCall::DisarmFaults();
    if (k.FailedRollback != nullptr) {
      EXPECT_TRUE(transaction.GetInTransaction());
      transaction.Rollback(true);
    }
    EXPECT_EQ(transaction.GetInTransaction(), k.Held);
    Expect(0, k.Held ? 1 : 0);
    if (k.Held) transaction.Rollback(true);
    test::ExpectServerValue(*Db, "SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'UX'", 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, TransactionEndServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(test::TargetName(info.param)); });

}  // namespace
}  // namespace dbx
