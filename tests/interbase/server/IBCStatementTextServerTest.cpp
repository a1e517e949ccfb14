/* Server tests of statement texts a connection's character set cannot
 * hold: a command's prepare and a savepoint over two connections refuse
 * them before any client call, and leave the command and the transaction
 * usable. Each runs over TCP and on an embedded database. */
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
  TConnPtr utf8 = AttachIn(db, u"UTF8"), win1252 = AttachIn(db, u"WIN1252");
  TGDSTransaction tr;
  tr.AddConnection(utf8.get());
  tr.AddConnection(win1252.get());
  tr.StartTransaction();
  const std::vector<std::string> calls = CallsOf([&] {
    ExpectError([&] { tr.Savepoint(u"\u65E5"); },
                u"Character U+65E5 at unit offset 11 has no code in character set CP1252");
  });
  EXPECT_EQ(calls, std::vector<std::string>{});
  EXPECT_TRUE(tr.GetInTransaction());
  tr.Savepoint(u"\u00E9");
  Exec(*utf8, tr, "INSERT INTO T VALUES (1)");
  tr.RollbackToSavepoint(u"\u00E9");
  EXPECT_EQ(QueryInt(*win1252, tr, "SELECT COUNT(*) FROM T"), 0);
  tr.Commit();
  tr.RemoveConnection(utf8.get());
  tr.RemoveConnection(win1252.get());
}

}  // namespace
}  // namespace dbx::test
