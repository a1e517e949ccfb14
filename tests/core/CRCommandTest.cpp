// The abstract command: the parameter-marker scanner, the statement-kind
// recogniser, array execution inside the internal transaction (start and
// commit, savepoint, rollback on failure, lock release) and the command's
// property ids.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/CRAccess.h"
#include "core/CRSQLInfo.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

constexpr int kExecuteCode = 113;  // EXECUTE: a cursor statement for FakeSQLInfo

// SQL information that recognises RETURNING and EXECUTE statements.
class FakeSQLInfo : public TSQLInfo {
 public:
  // IsCursorSQLType is true only for kExecuteCode, and the StatementKinds test relies on this to
  // get qtCursor for "execute procedure p"; DetectReturningSQLType lets the recogniser report the
  // Returning kinds.
  FakeSQLInfo() : TSQLInfo(&TParser::Make<TSQLParser>) {}
  bool IsCursorSQLType(int Code) const override { return Code == kExecuteCode; }
  bool DetectReturningSQLType() const override { return true; }
};

// Logs its work; RollbackToSavepoint and Rollback fail on request.
class FakeTransaction : public TCRTransaction {
 public:
  void StartTransaction() override {
    log.push_back("start");
    FActive = true;
  }
  void Commit() override {
    log.push_back("commit");
    FActive = false;
  }
  void Rollback() override {
    log.push_back("rollback");
    FActive = false;
    // The entry is logged and FActive is cleared before the throw, so a failing rollback still
    // shows in the log and leaves the transaction inactive.
    if (failRollback) throw Exception(u"rollback failed");
  }
  void Savepoint(const std::u16string& Name) override { log.push_back("savepoint " + ToUtf8(Name)); }
  void RollbackToSavepoint(const std::u16string& Name) override {
    log.push_back("rollback to " + ToUtf8(Name));
    if (failRollback) throw Exception(u"rollback failed");
  }
  void Activate() { FActive = true; }
  // Whether another thread can take the lock now.
  bool LockIsFree() {
    // The probe runs on a separate thread that is joined before returning, so a lock still held by
    // the test's own thread counts as taken; a successful take is undone at once, leaving FLock as
    // it was.
    bool free = false;
    std::thread([&] {
      free = FLock.try_lock();
      if (free) FLock.unlock();
    }).join();
    return free;
  }
  std::vector<std::string> log;
  bool failRollback = false;
};

// A server command stand-in: executing logs the text and the batch
// settings on the transaction's log, and fails when its batch owner asks.
class FakeCommand : public TCRCommand {
 public:
  TSQLParserClass GetParserClass() override { return &TParser::Make<TSQLParser>; }
  std::unique_ptr<TSQLInfo> CreateSQLInfo() override { return std::make_unique<FakeSQLInfo>(); }
  TCursorState GetCursorState() override { return state; }
  void SetCursorState(TCursorState Value) override { state = Value; }
  bool GetPrepared() override { return state >= csPrepared; }
  std::u16string CreateProcCall(const std::u16string&, bool, bool) override { return {}; }
  // Each call logs the sent text, BatchIters and BatchOffset, so the tests can see what the inner
  // batch command received; it throws only when it has a batch owner and that owner set
  // failExecute.
  void Execute() override {
    auto* owner = static_cast<FakeCommand*>(GetBatchOwner());
    auto* tr = static_cast<FakeTransaction*>(FConnection->GetInternalTransaction());
    tr->log.push_back("execute " + ToUtf8(SQL()) + " " + std::to_string(BatchIters()) + " " +
                      std::to_string(BatchOffset()));
    if (owner != nullptr && owner->failExecute) throw Exception(u"batch failed");
  }
  // The scanner with a rename prefix instead of parameters.
  std::u16string Rename(const std::u16string& Text) { return TCRCommand::ParseSQL(Text, nullptr, u"p_"); }
  TCursorState state = csInactive;
  bool failExecute = false;
};

class FakeConnection : public TCRConnection {
 public:
  // These are the factories the connection hands out for its commands and their SQL info.
  TCRCommandClass GetCommandClass() override {
    return {[]() -> std::unique_ptr<TCRCommand> { return TCRCommand::New<FakeCommand>(); },
            []() -> std::shared_ptr<TSQLInfo> { return std::make_shared<FakeSQLInfo>(); }};
  }
  TCRRecordSetClass GetRecordSetClass() override { return {}; }
  // The tests cast GetInternalTransaction() to FakeTransaction, and that cast is only valid
  // because this factory makes FakeTransaction objects.
  TCRTransactionClass GetTransactionClass() override {
    return {[]() -> std::unique_ptr<TCRTransaction> { return std::make_unique<FakeTransaction>(); }};
  }
  void Disconnect() override {}
  void Ping() override {}
  void AssignConnect(TCRConnection*) override {}
  bool CheckIsValid() override { return true; }
  std::u16string GetServerVersion() override { return {}; }
  std::u16string GetServerVersionFull() override { return {}; }
  std::u16string GetClientVersion() override { return {}; }
};

// Names come back in Params order, which is the order in which the scanner first met the markers.
std::vector<std::u16string> ParamNames(TCRCommand& c) {
  std::vector<std::u16string> names;
  for (int i = 0; i < c.Params().Count(); ++i) names.push_back(c.Params().GetItems(i)->GetName());
  return names;
}

// ---- Scanner ----------------------------------------------------------------

TEST(CRCommandScanner, ReplacesMarkersAndKeepsEverythingElse) {
  // Each case gives the user text, the text expected to be sent, and the parameter names in order.
  // In ":1 abc" the name stops at the space, giving "1" and keeping " abc". Markers inside quotes
  // or comments, a literal ?, and the a::int cast are all left untouched. A keyword such as "from"
  // is accepted as a name.
  struct Case {
    std::u16string text, sent;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"select 1 from t", u"select 1 from t", {}},
      {u"begin x := 1; end", u"begin x := 1; end", {}},
      {u"select :1abc, :1 abc from t", u"select ?, ? abc from t", {u"1abc", u"1"}},
      {u"select :@P from t", u"select ? from t", {u"@P"}},
      {u"select :\"My Name\" from t", u"select ? from t", {u"My Name"}},
      {u"update t set a = :from where b = :Id", u"update t set a = ? where b = ?", {u"from", u"Id"}},
      {u"select ':x', /* :y */ ? from t where a=:z", u"select ':x', /* :y */ ? from t where a=?", {u"z"}},
      {u"select a::int, b from t", u"select a::int, b from t", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    auto cmd = TCRCommand::New<FakeCommand>();
    cmd->SetSQL(c.text);
    EXPECT_EQ(cmd->SQL(), c.sent);
    EXPECT_EQ(cmd->UserSQL(), c.text);
    EXPECT_EQ(ParamNames(*cmd), c.names);
    // There is one ParamsInfo entry for each marker that was replaced.
    ASSERT_EQ(cmd->ParamsInfo().Count(), int(c.names.size()));
  }
}

TEST(CRCommandScanner, RecordsMarkerPositionsAndStatementKind) {
  auto cmd = TCRCommand::New<FakeCommand>();
  cmd->SetSQL(u"INSERT INTO T VALUES (:A, :B)");
  EXPECT_EQ(cmd->SQL(), u"INSERT INTO T VALUES (?, ?)");
  EXPECT_EQ(cmd->ParsedSQLType(), qtInsert);
  ASSERT_EQ(cmd->ParamsInfo().Count(), 2);
  // Positions count from 1 in the sent text: the first ? is its 23rd character and the second,
  // after ", ", is its 26th; EndPosition is one past the single ? character.
  const int32_t starts[] = {23, 26};
  for (int i = 0; i < 2; ++i) {
    TDAParamInfo* info = cmd->ParamsInfo().GetItem(i);
    EXPECT_EQ(info->StartPosition, starts[i]);
    EXPECT_EQ(info->EndPosition, starts[i] + 1);
    // Each info entry points back to its parameter, and each parameter points back to the command.
    EXPECT_EQ(info->ParamRef, cmd->Params().GetItems(i));
    EXPECT_EQ(info->ParamName, cmd->Params().GetItems(i)->GetName());
    EXPECT_EQ(cmd->Params().GetItems(i)->GetCommand(), cmd.get());
  }
  cmd->SetSQL(u"insert into t values (:a) returning id");
  EXPECT_EQ(cmd->ParsedSQLType(), qtInsertReturning);
  // A text without markers leaves the kind unparsed.
  cmd->SetSQL(u"delete from t");
  EXPECT_EQ(cmd->ParsedSQLType(), qtUnparsed);
  EXPECT_EQ(cmd->Rename(u"select :a, :\"b\" from t"), u"select p_a, p_b from t");
}

TEST(CRCommandScanner, DisabledScanKeepsTextAndParameters) {
  auto cmd = TCRCommand::New<FakeCommand>();
  cmd->SetSQL(u"select :a from t");
  // The flag is set after a scan has already run: later SetSQL calls keep the text verbatim and
  // leave the parameter "a" from the earlier scan.
  cmd->SetProp(prDisableParamScan, Variant(true));
  cmd->SetSQL(u"select :b, :c from t");
  EXPECT_EQ(cmd->SQL(), u"select :b, :c from t");
  EXPECT_EQ(ParamNames(*cmd), std::vector<std::u16string>{u"a"});
}

// Regression: with scanning off, a marker naming no parameter used to be an
// internal assertion; it is the caller's mistake and a plain error.
TEST(CRCommandScanner, ScanOffBindsExistingParametersAndRejectsUnknownOnes) {
  auto cmd = TCRCommand::New<FakeCommand>();
  // With prScanParams off, markers are still replaced, but each one is bound to an existing
  // parameter by name; :a finds the parameter named "A".
  cmd->SetProp(prScanParams, Variant(false));
  TParamDesc* a = cmd->AddParam();
  a->SetName(u"A");
  cmd->SetSQL(u"update t set x = :a");
  EXPECT_EQ(cmd->SQL(), u"update t set x = ?");
  ASSERT_EQ(cmd->ParamsInfo().Count(), 1);
  EXPECT_EQ(cmd->ParamsInfo().GetItem(0)->ParamRef, a);
  try {
    cmd->SetSQL(u"update t set x = :b");
    FAIL() << "no error";
  } catch (const EAssertionFailed&) {
    FAIL() << "an assertion instead of an error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Parameter 'b' not found");
  }
  // The failed SetSQL changed nothing: the user text, the sent text and the parameter list are
  // still those of the previous assignment.
  EXPECT_EQ(cmd->UserSQL(), u"update t set x = :a");
  EXPECT_EQ(cmd->SQL(), u"update t set x = ?");
  EXPECT_EQ(cmd->Params().Count(), 1);
  // Turning scanning on again scans the given text anew.
  cmd->SetSQL(u"update t set x = :a, y = :c");
  cmd->SetProp(prScanParams, Variant(true));
  // The rescan rebuilds the list from the text, so "a" and "c" appear in marker order.
  EXPECT_EQ(ParamNames(*cmd), (std::vector<std::u16string>{u"a", u"c"}));
}

TEST(CRCommandScanner, StatementKinds) {
  struct Case {
    std::u16string text;
    TParsedSQLType kind;
    bool batch;
  } cases[] = {
      {u"select 1", qtSelectProc, false},
      {u"SELECT A INTO :X FROM T", qtSelectInto, false},
      {u"select a from t", qtSelect, false},
      {u"select (select 1 from r) x", qtSelectProc, false},
      {u"with c as (select 1 from r) select * from c", qtSelect, false},
      {u"insert into t values (1)", qtInsert, true},
      {u"insert into t values (1) returning id", qtInsertReturning, true},
      {u"update t set a = 1", qtUpdate, true},
      {u"update t set a = 1 returning a", qtUpdateReturning, true},
      {u"/* c */ delete from t", qtDelete, true},
      {u"execute procedure p", qtCursor, false},
      {u"commit", qtUnknown, false},
  };
  // Only insert, update and delete, with or without RETURNING, are valid for a batch. A select
  // with no FROM of its own, even one containing a subquery with FROM, counts as qtSelectProc.
  // Most of these texts have no markers, so SetSQL leaves the stored kind unparsed, and
  // IsValidBatchSQL still has to judge them.
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    auto cmd = TCRCommand::New<FakeCommand>();
    // The kind is checked on the bare text, without going through SetSQL.
    EXPECT_EQ(cmd->ParseSQLType(c.text), c.kind);
    cmd->SetSQL(c.text);
    EXPECT_EQ(cmd->IsValidBatchSQL(), c.batch);
  }
}

// ---- Array execution ----------------------------------------------------------

class CRCommandBatchTest : public ::testing::Test {
 protected:
  // Both parameters get three array items, so any iteration count plus offset up to 3 is in range.
  // The handler records the success flag of each execution.
  void SetUp() override {
    cmd->SetConnection(conn.get());
    cmd->SetSQL(u"insert into t values (:a, :b)");
    for (int i = 0; i < 2; ++i) cmd->Params().GetItems(i)->SetArraySize(3);
    cmd->SetAfterExecute([this](bool ok) { after.push_back(ok); });
  }
  FakeTransaction& tr() { return *static_cast<FakeTransaction*>(conn->GetInternalTransaction()); }
  // This is the log line expected from ExecuteBatch(2, 1): the sent text, then 2 iterations, then
  // offset 1.
  std::string Sent() { return "execute insert into t values (?, ?) 2 1"; }

  // Members are destroyed in reverse order of declaration, so cmd goes before the connection it
  // points to.
  TCRConnectionPtr<FakeConnection> conn = TCRConnection::New<FakeConnection>();
  std::unique_ptr<FakeCommand> cmd = TCRCommand::New<FakeCommand>();
  std::vector<bool> after;
};

TEST_F(CRCommandBatchTest, InactiveTransactionIsStartedAndCommitted) {
  // The transaction was inactive, so the batch starts it and commits it itself; the handler gets
  // true and the lock is released afterwards.
  cmd->ExecuteBatch(2, 1);
  EXPECT_EQ(tr().log, (std::vector<std::string>{"start", Sent(), "commit"}));
  EXPECT_EQ(after, std::vector<bool>{true});
  EXPECT_TRUE(tr().LockIsFree());
  TCRCommand* inner = cmd->GetBatchCommand();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetBatchOwner(), cmd.get());
  // The inner command has no parameters of its own.
  EXPECT_EQ(inner->Params().Count(), 0);  // it reads the owner's parameters
  // The inner command is kept for the next execution.
  cmd->ExecuteBatch(3, 0);
  EXPECT_EQ(cmd->GetBatchCommand(), inner);
  EXPECT_EQ(inner->BatchIters(), 3);
}

TEST_F(CRCommandBatchTest, ActiveTransactionGetsANumberedSavepoint) {
  // An already active transaction gets a savepoint instead of a start, and no commit follows, so
  // the caller's transaction stays open.
  tr().Activate();
  cmd->ExecuteBatch(2, 1);
  const std::string name = ToUtf8(cmd->GetBatchSavepointName());
  EXPECT_EQ(tr().log, (std::vector<std::string>{"savepoint " + name, Sent()}));
  // The name is the prefix followed by exactly 16 upper-case hex digits.
  EXPECT_TRUE(std::regex_match(name, std::regex("SAVEPOINT_BU_[0-9A-F]{16}")));
  EXPECT_EQ(after, std::vector<bool>{true});
  // Every command has its own name, also one made where another was freed
  // (two commands must never share a savepoint).
  auto other = TCRCommand::New<FakeCommand>();
  EXPECT_NE(other->GetBatchSavepointName(), cmd->GetBatchSavepointName());
  const std::u16string freed = other->GetBatchSavepointName();
  other.reset();
  // A fresh command made after another was freed still gets a name different from the freed one.
  EXPECT_NE(TCRCommand::New<FakeCommand>()->GetBatchSavepointName(), freed);
}

TEST_F(CRCommandBatchTest, FailureRollsBackReportsFalseAndReleasesTheLock) {
  // The transaction was started by the batch, so the failure leads to a full rollback; the
  // original exception is rethrown, the handler gets false and the lock is freed.
  cmd->failExecute = true;
  try {
    cmd->ExecuteBatch(2, 1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"batch failed");
  }
  EXPECT_EQ(tr().log, (std::vector<std::string>{"start", Sent(), "rollback"}));
  EXPECT_EQ(after, std::vector<bool>{false});
  EXPECT_TRUE(tr().LockIsFree());
}

// Regression: a rollback that raised replaced the execution's error and
// skipped the after-execute handler.
TEST_F(CRCommandBatchTest, FailingRollbackKeepsTheFirstError) {
  // With an active transaction the failure path rolls back to the savepoint. That rollback throws
  // too, yet the execution's error is the one that propagates and the handler still runs.
  tr().Activate();
  tr().failRollback = true;
  cmd->failExecute = true;
  try {
    cmd->ExecuteBatch(2, 1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"batch failed");
  }
  const std::string name = ToUtf8(cmd->GetBatchSavepointName());
  EXPECT_EQ(tr().log, (std::vector<std::string>{"savepoint " + name, Sent(), "rollback to " + name}));
  EXPECT_EQ(after, std::vector<bool>{false});
  EXPECT_TRUE(tr().LockIsFree());
}

// Regression: only the first parameter's item count was checked, and a
// negative offset passed.
TEST_F(CRCommandBatchTest, RejectsBadCountsBeforeTouchingTheTransaction) {
  // Each case is rejected for a different reason: {2,1}: offset 1 plus 2 iterations needs 3 items,
  // but parameter b has only 2 even though a has 3. {1,-1}: the offset is negative. {-1,0}: the
  // iteration count is negative. {4,0}: 4 iterations exceed 3 items. sizeB carries over between
  // cases, and the last case restores it to 3.
  struct Case {
    int32_t iters, offset, sizeB;
  } cases[] = {{2, 1, 2}, {1, -1, 3}, {-1, 0, 3}, {4, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iters) + " " + std::to_string(c.offset));
    cmd->Params().GetItems(1)->SetArraySize(c.sizeB);
    try {
      cmd->ExecuteBatch(c.iters, c.offset);
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Invalid batch parameters count");
    }
  }
  // A select fails the statement-kind check, which also runs before any transaction work.
  cmd->SetSQL(u"select a from t");
  try {
    cmd->ExecuteBatch(1, 0);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The SQL statement is not allowable for a bulk operation");
  }
  // None of the rejected calls logged to the transaction or called the handler.
  EXPECT_TRUE(tr().log.empty());
  EXPECT_TRUE(after.empty());
}

// ---- Property ids -------------------------------------------------------------

TEST(CRCommandProps, KnownIdsAndTheProtocolAssertion) {
  auto cmd = TCRCommand::New<FakeCommand>();
  // SetProp returns true for every id it accepts, whatever the value.
  for (int id : {prAutoCommit, prQuoteNames, prEnableBCD, prEnableFMTBCD, 29, 31, 88, 89, 92})
    EXPECT_TRUE(cmd->SetProp(id, Variant(true))) << id;
  cmd->SetProp(prBatchIters, Variant(int32_t{5}));
  cmd->SetProp(prBatchOffset, Variant(int32_t{2}));
  EXPECT_TRUE(cmd->AutoCommit());
  EXPECT_EQ(cmd->BatchIters(), 5);
  EXPECT_EQ(cmd->BatchOffset(), 2);
  Variant v;
  EXPECT_TRUE(cmd->GetProp(prQuoteNames, v));
  EXPECT_TRUE(v.AsBoolean());
  // Nothing has been executed yet, so the processed count reads 0.
  EXPECT_TRUE(cmd->GetProp(prParamsProcessed, v));
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_TRUE(cmd->GetProp(prUseDescribeParams, v));
  EXPECT_FALSE(v.AsBoolean());
  // Ids the command knows in one direction only, and unknown ones.
  for (int id : {prAutoCommit, prBatchIters, 6}) {
    try {
      cmd->GetProp(id, v);
      FAIL() << id;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message().substr(0, std::to_string(id).size() + 1), Widen(std::to_string(id) + " "));
    }
  }
  // prUseDescribeParams works the other way round: it can be read but not set.
  EXPECT_THROW(cmd->SetProp(prUseDescribeParams, Variant(true)), EAssertionFailed);
}

}  // namespace
}  // namespace dbx
