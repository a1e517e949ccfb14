/* Server tests of statement texts and names a connection's character set
 * cannot hold: a command's prepare, a savepoint and the tables a TPB
 * reserves, over two connections, refuse them before any client call, and
 * leave the command and the transaction usable; names it holds reach the
 * server in each connection's set. Each runs over TCP and on an embedded
 * database. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "interbase/ExpectError.h"
#include "interbase/IBCCommand.h"
#include "interbase/server/FaultSweep.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

// A connection to db in character set Charset, its server facts read.
TConnPtr AttachIn(const TestDatabase& db, const char16_t* Charset) {
  TConnPtr c = NewConnection(db);
  c->SetProp(prCharset, Variant(Charset));
  c->Connect(u"");
  (void)c->CharsetId();
  (void)c->IsFBServer();
  return c;
}

// One transaction over a UTF8 and a WIN1252 connection to a database, not
// started; the connections leave it when it goes.
struct TTwoSets {
  explicit TTwoSets(const TestDatabase& db) : Utf8(AttachIn(db, u"UTF8")), Win1252(AttachIn(db, u"WIN1252")) {
    Tr.AddConnection(Utf8.get());
    Tr.AddConnection(Win1252.get());
  }
  ~TTwoSets() {
    Tr.RemoveConnection(Utf8.get());
    Tr.RemoveConnection(Win1252.get());
  }
  TConnPtr Utf8, Win1252;
  TGDSTransaction Tr;
};

class StatementTextServerTest : public ServerTest {};
DBX_SERVER_TARGETS(StatementTextServerTest);

// Fault: a statement went in the system's code page whatever the
// connection's character set, so a character WIN1252 has no code for was
// sent (as bytes WIN1252 reads as other characters) instead of refused.
TEST_P(StatementTextServerTest, PrepareRefusesATextTheCharacterSetCannotHoldBeforeAnyClientCall) {
  TestDatabase db(GetParam());
  TConnPtr c = AttachIn(db, u"WIN1252");
  TGDSTransaction tr;
  tr.AddConnection(c.get());
  tr.StartTransaction();
  {
    std::unique_ptr<TGDSCommand> cmd = TCRCommand::New<TGDSCommand>();
    cmd->SetConnection(c.get());
    cmd->SetTransaction(&tr);
    cmd->SetSQL(u"SELECT '\u65E5' FROM RDB$DATABASE");
    const std::vector<std::string> calls = CallsOf([&] {
      ExpectError([&] { cmd->Prepare(); },
                  u"Character U+65E5 at unit offset 8 has no code in character set CP1252");
    });
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(cmd->GetCursorState(), csInactive);
    EXPECT_EQ(cmd->GetStmtHandle(), 0u);
    // The command takes a text the set holds.
    cmd->SetSQL(u"SELECT '\u00E9' FROM RDB$DATABASE");
    cmd->Prepare();
    EXPECT_TRUE(cmd->GetPrepared());
    cmd->Unprepare();
  }
  tr.Commit();
  tr.RemoveConnection(c.get());
}

// One transaction over a UTF8 and a WIN1252 connection: a savepoint name
// the second cannot hold is refused before the first is sent its
// statement; one both hold is set and rolled back to on both.
TEST_P(StatementTextServerTest, SavepointsAreRefusedOnEveryConnectionBeforeAnyIsSent) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (A INTEGER)");
  TTwoSets two(db);
  TGDSTransaction& tr = two.Tr;
  tr.StartTransaction();
  const std::vector<std::string> calls = CallsOf([&] {
    ExpectError([&] { tr.Savepoint(u"\u65E5"); },
                u"Character U+65E5 at unit offset 11 has no code in character set CP1252");
  });
  EXPECT_EQ(calls, std::vector<std::string>{});
  EXPECT_TRUE(tr.GetInTransaction());
  tr.Savepoint(u"\u00E9");
  Exec(*two.Utf8, tr, "INSERT INTO T VALUES (1)");
  tr.RollbackToSavepoint(u"\u00E9");
  EXPECT_EQ(QueryInt(*two.Win1252, tr, "SELECT COUNT(*) FROM T"), 0);
  tr.Commit();
}

// Fault: the tables a TPB reserves were named in the system's code page
// (UTF-8 here) whatever the connection's set, and one TPB served every
// connection. Each connection of a transaction names them in its own set
// (the server reads them in the attachment's); a name one of them cannot
// hold is refused before any call.
TEST_P(StatementTextServerTest, TablesATransactionReservesAreNamedInEachConnectionsSet) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE \"T\xC3\x84\x42\" (A INTEGER)");
  TTwoSets two(db);
  TGDSTransaction& tr = two.Tr;
  tr.SetProp(prIsolationLevel, Variant(int32_t(ilCustom)));
  tr.SetProp(prTransactionParams, Variant(u"concurrency;nowait;lock_read=T\u00C4B;shared"));
  tr.StartTransaction();
  EXPECT_EQ(QueryInt(*two.Utf8, tr, "SELECT COUNT(*) FROM \"T\xC3\x84\x42\""), 0);
  tr.Commit();
  tr.SetProp(prTransactionParams, Variant(u"lock_read=T\u65E5"));
  const std::vector<std::string> calls = CallsOf([&] {
    ExpectError([&] { tr.StartTransaction(); },
                u"Character U+65E5 at unit offset 1 has no code in character set CP1252");
  });
  EXPECT_EQ(calls, std::vector<std::string>{});
  EXPECT_FALSE(tr.GetInTransaction());
}

// Fault: the names a command reads back were read in the system's code
// page (UTF-8 here) whatever the connection's set, so a WIN1252 connection
// gave the plan "PLAN (\uFFFD NATURAL)" and, in the call it builds of a
// procedure, the parameter "MENG\uFFFD" (both read from the server in the
// attachment's set).
TEST_P(StatementTextServerTest, NamesACommandReadsBackAreInTheConnectionsSet) {
  TestDatabase db(GetParam());
  db.Execute(
      "CREATE TABLE \"T\xC3\x84"
      "B\" (A INTEGER)");
  db.Execute("CREATE PROCEDURE P1 (\"MENG\xC3\x89\" INTEGER) AS BEGIN END");
  db.Execute("CREATE PROCEDURE P2 (\"\xD0\x96\" INTEGER) AS BEGIN END");
  const struct {
    const char16_t* Charset;
    const char16_t* Query;
    const char16_t* Plan;
    const char16_t* Procedure;
    const char16_t* Call;
  } cases[] = {
      {u"WIN1252", u"SELECT A FROM \"T\u00C4B\" \"\u00C9\"", u"PLAN (\u00C9 NATURAL)", u"P1",
       u"EXECUTE PROCEDURE P1(:\"MENG\u00C9\")"},
      {u"KOI8R", u"SELECT 1 FROM RDB$DATABASE \"\u0416\"", u"PLAN (\u0416 NATURAL)", u"P2",
       u"EXECUTE PROCEDURE P2(:\"\u0416\")"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(ToUtf8(k.Charset));
    TConnPtr c = AttachIn(db, k.Charset);
    TGDSTransaction tr;
    tr.AddConnection(c.get());
    tr.StartTransaction();
    for (const bool plan : {true, false}) {
      std::unique_ptr<TGDSCommand> cmd = TCRCommand::New<TGDSCommand>();
      cmd->SetConnection(c.get());
      cmd->SetTransaction(&tr);
      if (plan) {
        cmd->SetSQL(k.Query);
        cmd->Prepare();
        EXPECT_EQ(ToUtf8(cmd->GetPlan()), ToUtf8(k.Plan));
        cmd->Unprepare();
      } else {
        EXPECT_EQ(ToUtf8(cmd->CreateProcCall(k.Procedure, true, false)), ToUtf8(k.Call));
      }
    }
    tr.Commit();
    tr.RemoveConnection(c.get());
  }
}

}  // namespace
}  // namespace dbx::test
