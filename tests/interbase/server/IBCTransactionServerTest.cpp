/* Server tests of TGDSTransaction: each isolation level and lock setting
 * as the server sees it (MON$TRANSACTIONS), commit and rollback with and
 * without retaining, savepoints, and one transaction over two databases. */
#include <gtest/gtest.h>

#include <string>

#include "interbase/IBCError.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

class TransactionTest : public ServerTest {};
DBX_SERVER_TARGETS(TransactionTest);

int64_t CountRows(TGDSConnection& c) { return QueryIntOnce(c, "SELECT COUNT(*) FROM T"); }

TEST_P(TransactionTest, ServerSeesTheRequestedIsolationAndLocking) {
  TestDatabase db(GetParam());
  TConnPtr c = Attach(db);
  struct Case {
    const char* Name;
    TCRIsolationLevel Level;
    bool ReadOnly;
    std::u16string Params;
    int64_t Isolation;    // MON$ISOLATION_MODE: 0 consistency, 1 concurrency, 2 read committed
                          // rec_version
    int64_t LockTimeout;  // MON$LOCK_TIMEOUT: -1 wait, 0 nowait, else seconds
  } cases[] = {
      {"read committed", ilReadCommitted, false, u"", 2, 0},
      {"read committed, read only", ilReadCommitted, true, u"", 2, 0},
      {"snapshot", ilSnapshot, false, u"", 1, 0},
      {"repeatable read", ilRepeatableRead, true, u"", 1, 0},
      {"isolated", ilIsolated, false, u"", 0, -1},
      {"custom wait with time-out", ilCustom, false, u"read_committed;rec_version;wait;lock_timeout=3", 2, 3},
      // The driver's default lines: Firebird once refused them.
      {"custom nowait with time-out", ilCustom, false, u"nowait;lock_timeout=3;read_committed;rec_version", 2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TGDSTransaction tr;
    tr.AddConnection(c.get());
    tr.SetProp(prIsolationLevel, Variant(int32_t(k.Level)));
    tr.SetProp(prTransactionReadOnly, Variant(k.ReadOnly));
    tr.SetProp(prTransactionParams, Variant(k.Params));
    tr.StartTransaction();
    const std::string where =
        " FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = " + std::to_string(tr.GetMultiTransactionID());
    EXPECT_EQ(tr.GetMultiTransactionID(), QueryInt(*c, tr, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE"));
    EXPECT_EQ(QueryInt(*c, tr, "SELECT MON$ISOLATION_MODE" + where), k.Isolation);
    EXPECT_EQ(QueryInt(*c, tr, "SELECT MON$LOCK_TIMEOUT" + where), k.LockTimeout);
    EXPECT_EQ(QueryInt(*c, tr, "SELECT MON$READ_ONLY" + where), k.ReadOnly ? 1 : 0);
    tr.Commit();
    EXPECT_FALSE(tr.GetInTransaction());
    tr.RemoveConnection(c.get());
  }
}

TEST_P(TransactionTest, CommitAndRollbackWithAndWithoutRetaining) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (A INTEGER)");
  TConnPtr c = Attach(db);
  TGDSTransaction tr;
  tr.AddConnection(c.get());
  tr.StartTransaction();
  Exec(*c, tr, "INSERT INTO T VALUES (1)");
  tr.CommitRetaining();
  ASSERT_TRUE(tr.GetInTransaction());
  Exec(*c, tr, "INSERT INTO T VALUES (2)");
  tr.RollbackRetaining();
  ASSERT_TRUE(tr.GetInTransaction());
  Exec(*c, tr, "INSERT INTO T VALUES (3)");
  tr.Rollback();
  EXPECT_FALSE(tr.GetInTransaction());
  EXPECT_EQ(CountRows(*c), 1);

  tr.StartTransaction();
  Exec(*c, tr, "INSERT INTO T VALUES (4)");
  tr.Commit();
  EXPECT_EQ(CountRows(*c), 2);
  EXPECT_THROW(tr.Rollback(), Exception);  // inactive
  tr.RemoveConnection(c.get());
}

// A rollback the client refuses once cleared the handle all the same, so
// the transaction could neither be retried nor was it known to be open.
TEST_P(TransactionTest, RefusedRollbackKeepsTheHandle) {
  TestDatabase db(GetParam());
  TConnPtr c = Attach(db);
  TGDSTransaction owner, sharer;
  owner.AddConnection(c.get());
  sharer.AddConnection(c.get());
  owner.StartTransaction();
  sharer.AssignTransaction(&owner);
  const TISCHandle handle = sharer.TransactionHandle();
  owner.Commit();                                            // the shared handle is stale now
  ExpectServerError([&] { sharer.Rollback(); }, 335544332);  // invalid transaction handle
  EXPECT_TRUE(sharer.GetInTransaction());
  EXPECT_EQ(sharer.TransactionHandle(), handle);
  sharer.Reset();
  owner.RemoveConnection(c.get());
  sharer.RemoveConnection(c.get());
}

// Adopting a transaction over one this object had started dropped the
// started one's handle: it stayed open on the server with no owner.
TEST_P(TransactionTest, AdoptingOverAStartedTransactionIsRefused) {
  TestDatabase db(GetParam());
  TConnPtr c = Attach(db);
  TGDSTransaction tr, other;
  tr.AddConnection(c.get());
  other.AddConnection(c.get());
  tr.StartTransaction();
  const TISCHandle handle = tr.TransactionHandle();
  EXPECT_THROW(tr.AssignConnect(&other), Exception);
  EXPECT_EQ(tr.TransactionHandle(), handle);
  EXPECT_TRUE(tr.NativeTransaction());
  tr.Commit();
  tr.RemoveConnection(c.get());
  other.RemoveConnection(c.get());
}

TEST_P(TransactionTest, SavepointRollbackUndoesAnInsert) {
  std::vector<std::unique_ptr<TestDatabase>> dbs = KeepDatabases(GetParam(), {{"NONE", 3}, {"NONE", 1}});
  for (const auto& kept : dbs) {
    TestDatabase& db = *kept;
    const int dialect = kept == dbs.front() ? 3 : 1;
    SCOPED_TRACE(dialect);
    db.Execute("CREATE TABLE T (A INTEGER)");
    TConnPtr c = Attach(db);
    TGDSTransaction tr;
    tr.AddConnection(c.get());
    tr.StartTransaction();
    // In dialect 3 the name is a quoted identifier: any text is a name.
    const std::u16string name = dialect == 3 ? u"sp \"1\"; DROP TABLE T" : u"SP1";
    Exec(*c, tr, "INSERT INTO T VALUES (1)");
    tr.Savepoint(name);
    Exec(*c, tr, "INSERT INTO T VALUES (2)");
    tr.RollbackToSavepoint(name);
    EXPECT_EQ(QueryInt(*c, tr, "SELECT COUNT(*) FROM T"), 1);
    tr.ReleaseSavepoint(name);
    EXPECT_THROW(tr.RollbackToSavepoint(name), EIBCError);  // released
    EXPECT_TRUE(tr.GetInTransaction());
    tr.Commit();
    EXPECT_EQ(CountRows(*c), 1);
    tr.RemoveConnection(c.get());
  }
}

TEST_P(TransactionTest, OneTransactionOverTwoDatabases) {
  TestDatabase db1(GetParam()), db2(GetParam());
  db1.Execute("CREATE TABLE T (A INTEGER)");
  db2.Execute("CREATE TABLE T (A INTEGER)");
  TConnPtr c1 = Attach(db1), c2 = Attach(db2);
  TGDSTransaction tr;
  tr.AddConnection(c1.get());
  tr.AddConnection(c2.get());
  for (bool commit : {false, true}) {
    tr.StartTransaction();
    Exec(*c1, tr, "INSERT INTO T VALUES (1)");
    Exec(*c2, tr, "INSERT INTO T VALUES (2)");
    tr.Savepoint(u"both");
    Exec(*c2, tr, "INSERT INTO T VALUES (3)");
    tr.RollbackToSavepoint(u"both");
    if (commit)
      tr.Commit();
    else
      tr.Rollback();
    EXPECT_EQ(CountRows(*c1), commit ? 1 : 0);
    EXPECT_EQ(CountRows(*c2), commit ? 1 : 0);
  }
  // A server error of a transaction over several databases is the
  // transaction's own.
  tr.StartTransaction();
  EXPECT_THROW(tr.RollbackToSavepoint(u"never made"), EIBCError);
  tr.Rollback();
  tr.RemoveConnection(c1.get());
  tr.RemoveConnection(c2.get());
}

}  // namespace
}  // namespace dbx::test
