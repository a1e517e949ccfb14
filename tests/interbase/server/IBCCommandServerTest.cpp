/* Server tests of TGDSCommand: preparing, executing by statement kind with
 * the row counts, parameters of every server type in and out (through
 * procedures, in dialects 1 and 3, on plain and Unicode connections),
 * procedure calls, the plan, cursor names, and cancelling from another
 * thread. Each runs over TCP and on an embedded database. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "core/Bcd.h"
#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/ExpectError.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/server/ServerSession.h"

namespace dbx::test {
namespace {

TIBCParamDesc& Param(TGDSCommand& C, const std::u16string& Name) {
  return static_cast<TIBCParamDesc&>(*C.Params().ParamByName(Name));
}

class CommandServerTest : public ServerTest {
 protected:
  void SetUp() override { Db = std::make_unique<TestDatabase>(GetParam()); }
  std::unique_ptr<TestDatabase> Db;
};
DBX_SERVER_TARGETS(CommandServerTest);

TEST_P(CommandServerTest, RowsAffectedByStatementKind) {
  Db->Execute("CREATE TABLE T (ID INTEGER, S VARCHAR(10))");
  Db->Execute("CREATE GENERATOR G");
  TSession s(*Db);
  struct TCase {
    const char16_t* SQL;
    int Inserted, Updated, Deleted;
  };
  const TCase cases[] = {
      {u"INSERT INTO T (ID, S) SELECT RDB$RELATION_ID, 'x' FROM RDB$RELATIONS ROWS 3", 3, 0, 0},
      {u"UPDATE T SET S = 'y' WHERE ID IN (SELECT FIRST 2 ID FROM T)", 0, 2, 0},
      {u"DELETE FROM T ROWS 1", 0, 0, 1},
      {u"INSERT INTO T (ID) VALUES (100) RETURNING ID", 1, 0, 0},
      {u"UPDATE T SET S = 'z' WHERE ID = 100 RETURNING S", 0, 1, 0},
      {u"SET GENERATOR G TO 5", 0, 0, 0},
      {u"CREATE TABLE T2 (A INTEGER)", 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.SQL));
    TCmdPtr cmd = s.Command(c.SQL);
    cmd->Execute();
    EXPECT_EQ(cmd->RowsInserted(), c.Inserted);
    EXPECT_EQ(cmd->RowsUpdated(), c.Updated);
    EXPECT_EQ(cmd->RowsDeleted(), c.Deleted);
    EXPECT_EQ(cmd->RowsAffected(), c.Inserted + c.Updated + c.Deleted);
    Variant v;
    cmd->GetProp(prRowsAffected, v);
    EXPECT_EQ(v.AsInteger(), c.Inserted + c.Updated + c.Deleted);
    // Executed unprepared: the statement is freed again.
    EXPECT_EQ(cmd->GetCursorState(), csInactive);
    EXPECT_EQ(cmd->GetStmtHandle(), 0u);
  }
  // Without asking, nothing is counted.
  TCmdPtr quiet = s.Command(u"DELETE FROM T");
  quiet->SetProp(prQueryRowsAffected, Variant(false));
  quiet->Execute();
  EXPECT_EQ(quiet->RowsAffected(), 0);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), 0);
}

// The counts of a prepared statement stay with it until first asked: an
// execute nobody asks the count of makes no request, and each count is
// that of the statement's own last execute, also after a failed one and
// after the statement was freed.
TEST_P(CommandServerTest, RowCountsAreAskedOnceAndBelongToTheLastExecute) {
  Db->Execute("CREATE TABLE T (A INTEGER, B INTEGER)");
  for (const char* row : {"1", "2", "3"}) Db->Execute(std::string("INSERT INTO T (A) VALUES (") + row + ")");
  TSession s(*Db);
  TCmdPtr a = s.Command(u"UPDATE T SET B = 1 / (A - :D) WHERE A <= :N ORDER BY A");
  TCmdPtr b = s.Command(u"UPDATE T SET B = :D WHERE A <= :N");
  a->Prepare();
  b->Prepare();
  auto run = [](TGDSCommand& Cmd, int32_t D, int32_t N) {
    Param(Cmd, u"D").SetValue(Variant(D));
    Param(Cmd, u"N").SetValue(Variant(N));
    Cmd.Execute();
  };
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  // The statement-information requests Call makes.
  auto requests = [](auto&& Call) {
    IBCCall::ArmFault({"isc_dsql_sql_info", 0, false, {}});
    Call();
    const uint64_t n = IBCCall::FaultCallCount();
    IBCCall::DisarmFaults();
    return n;
  };
  EXPECT_EQ(requests([&] {
              run(*a, 100, 3);
              run(*b, 0, 2);
            }),
            0u);
  EXPECT_EQ(requests([&] {
              EXPECT_EQ(a->RowsUpdated(), 3);
              EXPECT_EQ(a->RowsAffected(), 3);
              EXPECT_EQ(a->RowsInserted(), 0);
            }),
            1u);
  EXPECT_EQ(b->RowsAffected(), 2);
  run(*a, 100, 1);
  EXPECT_EQ(a->RowsAffected(), 1);
  // An execute nobody asked about, then one that fails at A = 2 after it
  // updated A = 1: the count is neither's.
  run(*a, 100, 3);
  ExpectServerError([&] { run(*a, 2, 3); }, isc_arith_except);
  EXPECT_EQ(a->RowsAffected(), 0);
  // Freed before anyone asked: read as the statement goes.
  run(*a, 100, 2);
  a->Unprepare();
  EXPECT_EQ(a->GetStmtHandle(), 0u);
  EXPECT_EQ(a->RowsAffected(), 2);
  // When that read fails the statement goes all the same, and the count is
  // reported lost, never taken from another execute.
  run(*b, 0, 3);
  IBCCall::ArmFault({"isc_dsql_sql_info", 1, false, IBCCall::ErrorStatus(isc_lock_conflict)});
  ExpectServerError([&] { b->Unprepare(); }, isc_lock_conflict);
  IBCCall::DisarmFaults();
  EXPECT_EQ(b->GetStmtHandle(), 0u);
  ExpectError([&] { b->RowsAffected(); }, u"could not be read");
  run(*b, 0, 1);
  EXPECT_EQ(b->RowsAffected(), 1);
}

TEST_P(CommandServerTest, FailedPrepareLeavesNothingAndAGoodOneFollows) {
  TSession s(*Db);
  TCmdPtr cmd = s.Command(u"SELEC 1 FROM RDB$DATABASE");
  ExpectServerError([&] { cmd->Prepare(); }, isc_dsql_error);
  EXPECT_EQ(cmd->GetStmtHandle(), 0u);
  EXPECT_EQ(cmd->GetCursorState(), csInactive);
  EXPECT_EQ(cmd->GetSQLType(), stNone);
  cmd->SetSQL(u"SELECT 1 FROM RDB$DATABASE");
  cmd->Prepare();
  EXPECT_NE(cmd->GetStmtHandle(), 0u);
  EXPECT_EQ(cmd->GetSQLType(), stSelect);
  EXPECT_EQ(cmd->GetCursorState(), csPrepared);
  // A second Prepare without Unprepare keeps the statement.
  const TISCHandle handle = cmd->GetStmtHandle();
  cmd->SetSQL(u"SELECT 2 FROM RDB$DATABASE");
  cmd->Prepare();
  EXPECT_EQ(cmd->GetStmtHandle(), handle);
  cmd->Unprepare();
  EXPECT_EQ(cmd->GetStmtHandle(), 0u);
  // The server holds only the statements of live commands.
  s.Commit();
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = "
                    "CURRENT_CONNECTION AND MON$SQL_TEXT NOT LIKE '%MON$%'"),
            0);
}

TEST_P(CommandServerTest, PrepareChecksItsPreconditions) {
  TSession s(*Db);
  struct TCase {
    const char* Name;
    std::function<void(TGDSCommand&)> Setup;
    const char16_t* Message;
  };
  const TCase cases[] = {
      {"no connection", [](TGDSCommand& c) { c.SetConnection(nullptr); }, u"Connection is not defined"},
      {"no transaction", [](TGDSCommand& c) { c.SetTransaction(nullptr); }, u"Transaction not assigned"},
      {"inactive transaction", [&](TGDSCommand&) { s.Tr->Commit(); },
       u"Can't perform operation on inactive transaction"},
      {"blank text", [&](TGDSCommand& c) { c.SetSQL(u" \r\n\t "); }, u"SQL statement cannot be empty"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!s.Tr->GetInTransaction()) s.Tr->StartTransaction();
    TCmdPtr cmd = s.Command(u"SELECT 1 FROM RDB$DATABASE");
    c.Setup(*cmd);
    try {
      cmd->Prepare();
      ADD_FAILURE() << "prepared";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(cmd->GetStmtHandle(), 0u);
  }
}

TEST_P(CommandServerTest, PlanAndSelectForUpdateCursor) {
  Db->Execute("CREATE TABLE T (ID INTEGER)");
  Db->Execute("INSERT INTO T VALUES (1)");
  TSession s(*Db);
  TCmdPtr select = s.Command(u"SELECT ID FROM T");
  Variant plan;
  select->GetProp(prPlan, plan);
  EXPECT_EQ(plan.ToStr(), u"");  // not prepared
  select->Prepare();
  select->GetProp(prPlan, plan);
  EXPECT_EQ(plan.ToStr(), u"PLAN (T NATURAL)");
  TCmdPtr ddl = s.Command(u"CREATE TABLE T3 (A INTEGER)");
  ddl->Prepare();
  EXPECT_EQ(ddl->GetPlan(), u"");

  // A positioned update through the cursor name.
  TCmdPtr cursor = s.Command(u"SELECT ID FROM T FOR UPDATE");
  cursor->Prepare();
  ASSERT_EQ(cursor->GetSQLType(), stSelectForUpdate);
  cursor->Execute();
  cursor->AllocXSQLDA(0, 1);
  int32_t id = 0;
  int16_t null = 0;
  TSQLVARAccessor& v = cursor->OutXSQLDA()->GetSQLVars(0);
  v.Setsqltype(IBC_SQL_LONG | 1);
  v.Setsqllen(4);
  v.Setsqldata(&id);
  v.Setsqlind(&null);
  ASSERT_TRUE(cursor->ExecuteNext());
  EXPECT_EQ(id, 1);
  s.Run(u"UPDATE T SET ID = 7 WHERE CURRENT OF " + FromUtf8(cursor->CursorName()));
  EXPECT_FALSE(cursor->ExecuteNext());
  EXPECT_EQ(s.Count("SELECT ID FROM T"), 7);
}

/* ---- Parameters in and out --------------------------------------------- */

struct TTypeCase {
  const char* Type;  // the column and procedure parameter type
  Variant In;        // the value sent
  std::function<void(const Variant& Out)> Check;
  bool Dialect3Only = false;
};

const std::vector<uint8_t>& BinaryBlob() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(70000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return b;
  }();
  return bytes;
}

void ExpectNear(const Variant& V, double Expected) { EXPECT_NEAR(V.AsDouble(), Expected, 1e-9); }

std::vector<TTypeCase> TypeCases() {
  const TDateTime day = 45000;                     // 2023-03-15
  const TDateTime moment = 45000.5 + 1.0 / 86400;  // 12:00:01
  return {
      {"SMALLINT", Variant(int16_t(-1234)), [](const Variant& v) { EXPECT_EQ(v.AsInteger(), -1234); }},
      {"INTEGER", Variant(int32_t(2000000000)), [](const Variant& v) { EXPECT_EQ(v.AsInt64(), 2000000000); }},
      {"BIGINT", Variant(int64_t(9000000000000000000LL)),
       [](const Variant& v) { EXPECT_EQ(v.AsInt64(), 9000000000000000000LL); }, true},
      {"NUMERIC(4,2)", Variant(12.34), [](const Variant& v) { ExpectNear(v, 12.34); }},
      {"NUMERIC(9,3)", Variant(-123456.789), [](const Variant& v) { ExpectNear(v, -123456.789); }},
      {"NUMERIC(18,4)", Variant(12345678.1234), [](const Variant& v) { ExpectNear(v, 12345678.1234); }},
      {"FLOAT", Variant(1.5), [](const Variant& v) { ExpectNear(v, 1.5); }},
      {"DOUBLE PRECISION", Variant(-2.25e100), [](const Variant& v) { EXPECT_EQ(v.AsDouble(), -2.25e100); }},
      {"DATE", Variant::FromDate(day), [=](const Variant& v) { EXPECT_EQ(v.AsDateTime(), day); }},
      {"DATE", Variant::FromDate(1), [](const Variant& v) { EXPECT_EQ(v.AsDateTime(), 1); }},
      {"DATE", Variant::FromDate(-700), [](const Variant& v) { EXPECT_EQ(v.AsDateTime(), -700); }},
      {"TIME", Variant::FromDate(0.75), [](const Variant& v) { ExpectNear(v, 0.75); }, true},
      {"TIMESTAMP", Variant::FromDate(moment), [=](const Variant& v) { ExpectNear(v, moment); }},
      {"CHAR(5)", Variant(u"ab"), [](const Variant& v) { EXPECT_EQ(v.ToStr(), u"ab   "); }},
      {"VARCHAR(10)", Variant(u"hello"), [](const Variant& v) { EXPECT_EQ(v.ToStr(), u"hello"); }},
      {"BOOLEAN", Variant(true), [](const Variant& v) { EXPECT_TRUE(v.AsBoolean()); }, true},
      {"BLOB SUB_TYPE TEXT", Variant::ByteArray("long text", 9),
       [](const Variant& v) { EXPECT_EQ(v.ToStr(), u"long text"); }},
      // A binary blob across several segments (the client writes at most
      // 32,767 bytes per segment).
      {"BLOB SUB_TYPE 0", Variant::ByteArray(BinaryBlob().data(), BinaryBlob().size()), nullptr},
  };
}

// EXECUTE PROCEDURE of ECHO_<n> (I type) RETURNS (O type): O = I. The
// parameters are described from the server.
void RoundTrip(TSession& S, TestDatabase& Db, int Dialect) {
  const std::vector<TTypeCase> cases = TypeCases();
  for (size_t n = 0; n < cases.size(); ++n) {
    const TTypeCase& c = cases[n];
    if (c.Dialect3Only && Dialect < 3) continue;
    SCOPED_TRACE(std::string(c.Type) + " in dialect " + std::to_string(Dialect) + " case " + std::to_string(n));
    const std::string proc = "ECHO_" + std::to_string(n);
    Db.Execute("CREATE PROCEDURE " + proc + " (I " + c.Type + ") RETURNS (O " + c.Type + ") AS BEGIN O = I; END");
    try {
      TCmdPtr cmd = S.Command(u"EXECUTE PROCEDURE " + FromUtf8(proc) + u" :I");
      cmd->SetProp(prUseDescribeParams, Variant(true));
      cmd->Prepare();
      ASSERT_EQ(cmd->Params().Count(), 2);
      TIBCParamDesc& in = Param(*cmd, u"I");
      TIBCParamDesc& out = *static_cast<TIBCParamDesc*>(cmd->Params().GetItems(1));
      EXPECT_EQ(out.GetParamType(), pdOutput);
      in.SetValue(c.In);
      cmd->Execute();
      EXPECT_FALSE(out.GetNull());
      if (c.Check) {
        c.Check(out.GetValue());
      } else {
        auto* blob = dynamic_cast<TBlob*>(out.GetAsObject(0));
        ASSERT_NE(blob, nullptr);
        const TBytes got = blob->AsBytes();
        EXPECT_TRUE(std::equal(got.begin(), got.end(), BinaryBlob().begin(), BinaryBlob().end()));
      }
      // NULL travels in every type.
      in.SetNull(true);
      cmd->Execute();
      EXPECT_TRUE(out.GetNull());
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Fault: a parameter in the RETURNING list was taken out of the text and
// made no parameter, so the statement could not run.
TEST_P(CommandServerTest, ParameterInTheReturningList) {
  Db->Execute("CREATE TABLE T (A INTEGER)");
  TSession s(*Db);
  TCmdPtr cmd = s.Command(u"INSERT INTO T (A) VALUES (:A) RETURNING A + CAST(:B AS INTEGER)");
  Param(*cmd, u"A").SetValue(Variant(int32_t(2)));
  Param(*cmd, u"B").SetValue(Variant(int32_t(3)));
  cmd->Execute();
  EXPECT_EQ(Param(*cmd, u"RET_INTEGER").GetValue().AsInteger(), 5);
  EXPECT_EQ(s.Count("SELECT A FROM T"), 2);
}

TEST_P(CommandServerTest, ParametersInAndOutInBothDialects) {
  auto dbs = KeepDatabases(GetParam(), {{"NONE", 3}, {"NONE", 1}});
  for (auto& db : dbs) {
    const int dialect = db.get() == dbs[0].get() ? 3 : 1;
    TSession s(*db, {.Dialect = dialect});
    RoundTrip(s, *db, dialect);
  }
}

TEST_P(CommandServerTest, UnicodeTextInAndOut) {
  TSession s(*Db, {.Unicode = true});
  Db->Execute(
      "CREATE PROCEDURE ECHO_TEXT (C CHAR(3), V VARCHAR(10)) RETURNS (OC CHAR(3), OV VARCHAR(10), "
      "LC INTEGER, LV INTEGER, CI VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI) AS BEGIN "
      "OC = C; OV = V; LC = CHAR_LENGTH(C); LV = CHAR_LENGTH(V); CI = V; END");
  TCmdPtr cmd = s.Command(u"EXECUTE PROCEDURE ECHO_TEXT :C, :V");
  cmd->SetProp(prUseDescribeParams, Variant(true));
  cmd->Prepare();
  ASSERT_EQ(cmd->Params().Count(), 7);
  // The collation in the high byte of the subtype does not change the
  // character set: 10 characters of 4 bytes, two UTF-16 units each.
  EXPECT_EQ(Param(*cmd, u"CI").GetSize(), 20);
  const std::u16string emoji = u"\U0001F600\u00e9";  // a 4-byte and a 2-byte character
  Param(*cmd, u"C").SetValue(Variant(u"a\u00e9"));
  Param(*cmd, u"V").SetValue(Variant(emoji));
  cmd->Execute();
  EXPECT_EQ(Param(*cmd, u"LC").GetValue().AsInteger(), 3);
  EXPECT_EQ(Param(*cmd, u"LV").GetValue().AsInteger(), 2);
  // A CHAR(3) in UTF8 arrives padded to 12 bytes: its value is 3 characters.
  EXPECT_EQ(Param(*cmd, u"OC").GetValue().ToStr(), u"a\u00e9 ");
  EXPECT_EQ(Param(*cmd, u"OV").GetValue().ToStr(), emoji);
  cmd->SetTrimFixedChar(true);
  cmd->Execute();
  EXPECT_EQ(Param(*cmd, u"OC").GetValue().ToStr(), u"a\u00e9");
}

TEST_P(CommandServerTest, ProcedureCallsQuoteTheirNames) {
  auto dbs = KeepDatabases(GetParam(), {{"NONE", 3}, {"NONE", 1}});
  dbs[0]->Execute(
      "CREATE PROCEDURE \"My Proc\" (A INTEGER, B INTEGER) RETURNS (C INTEGER) AS BEGIN C = A + B; END");
  dbs[1]->Execute("CREATE PROCEDURE MYPROC (A INTEGER, B INTEGER) RETURNS (C INTEGER) AS BEGIN C = A + B; END");
  {
    TSession s(*dbs[0]);
    TCmdPtr cmd = s.Command(u"");
    EXPECT_EQ(cmd->CreateProcCall(u"\"My Proc\"", true, false), u"EXECUTE PROCEDURE \"My Proc\"(:A, :B)");
    EXPECT_EQ(cmd->SQL(), u"EXECUTE PROCEDURE \"My Proc\"(?, ?)");
    ASSERT_EQ(cmd->Params().Count(), 3);
    Param(*cmd, u"A").SetValue(Variant(int32_t(2)));
    Param(*cmd, u"B").SetValue(Variant(int32_t(40)));
    cmd->Execute();
    EXPECT_EQ(Param(*cmd, u"C").GetValue().AsInteger(), 42);
    // A name that is not an identifier is quoted, never spliced in.
    TCmdPtr odd = s.Command(u"");
    EXPECT_EQ(odd->CreateProcCall(u"X; DROP TABLE T", false, true), u"SELECT * FROM \"X; DROP TABLE T\"");
  }
  {
    TSession s(*dbs[1], {.Dialect = 1});
    TCmdPtr cmd = s.Command(u"");
    EXPECT_EQ(cmd->CreateProcCall(u" myproc ", true, false), u"EXECUTE PROCEDURE MYPROC(:A, :B)");
    Param(*cmd, u"A").SetValue(Variant(int32_t(1)));
    Param(*cmd, u"B").SetValue(Variant(int32_t(2)));
    cmd->Execute();
    EXPECT_EQ(Param(*cmd, u"C").GetValue().AsInteger(), 3);
    // In dialect 1 a double quote makes a string: such names are refused.
    TCmdPtr odd = s.Command(u"");
    for (const char16_t* name : {u"\"My Proc\"", u"X; DROP TABLE T", u"A'B"}) {
      SCOPED_TRACE(ToUtf8(name));
      EXPECT_THROW(odd->CreateProcCall(name, false, false), Exception);
    }
  }
}

// Parameters whose layout differs from the server's: each must reach its
// own XSQLVAR and never let the client write past its item.
TEST_P(CommandServerTest, BindingKeepsEachItemWithItsOwnXSQLVAR) {
  Db->Execute("CREATE TABLE T (B VARCHAR(10), U INTEGER)");
  Db->Execute(
      "CREATE PROCEDURE P_BYTES RETURNS (O CHAR(20) CHARACTER SET OCTETS) AS BEGIN "
      "O = 'abcdefghijklmnopqrst'; END");
  Db->Execute(
      "CREATE PROCEDURE P_TWO RETURNS (R TIMESTAMP, O VARCHAR(5)) AS BEGIN "
      "R = '2020-01-02 03:04:05'; O = 'five'; END");
  TSession s(*Db);
  auto add = [](TGDSCommand& C, const char16_t* Name, TParamDirection Dir, uint16_t Type) {
    TIBCParamDesc* p = static_cast<TIBCParamDesc*>(C.AddParam());
    p->SetName(Name);
    p->SetParamType(Dir);
    p->SetDataType(Type);
    return p;
  };

  // An unbound input before a bound one: B takes the only XSQLVAR.
  TCmdPtr insert = s.Command(u"INSERT INTO T (B) VALUES (:B)");
  auto unbound = std::make_unique<TIBCParamDesc>();
  unbound->SetName(u"X");
  unbound->SetParamType(pdInput);
  unbound->SetIsBound(false);
  insert->Params().Insert(0, std::move(unbound));
  Param(*insert, u"B").SetValue(Variant(u"bee"));
  insert->Execute();
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE B = 'bee'"), 1);

  // A UInt16 above 32,767 arrives whole.
  TCmdPtr word = s.Command(u"INSERT INTO T (U) VALUES (:U)");
  TIBCParamDesc& u = Param(*word, u"U");
  u.SetParamType(pdInput);
  u.SetDataType(dtUInt16);
  // Written into the item directly: the parameter's value conversion goes
  // through Smallint.
  const uint16_t big = 60000;
  std::memcpy(u.ValuePtr(0), &big, sizeof big);
  *u.IndicatorPtr(0) = 0;
  word->Execute();
  EXPECT_EQ(s.Count("SELECT MAX(U) FROM T"), 60000);

  // An output bytes parameter of size 0 is sized from the description.
  TCmdPtr bytes = s.Command(u"EXECUTE PROCEDURE P_BYTES");
  TIBCParamDesc* o = add(*bytes, u"O", pdOutput, dtBytes);
  bytes->Execute();
  EXPECT_EQ(o->GetSize(), 20);
  const std::vector<uint8_t> got = o->GetValue().AsBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcdefghijklmnopqrst");

  // A result parameter reads back its own XSQLVAR, and the output after it
  // the next one.
  TCmdPtr two = s.Command(u"EXECUTE PROCEDURE P_TWO");
  TIBCParamDesc* r = add(*two, u"R", pdResult, dtDateTime);
  TIBCParamDesc* o2 = add(*two, u"O", pdOutput, dtString);
  two->Execute();
  EXPECT_DOUBLE_EQ(r->GetValue().AsDateTime(), 43832 + (3 * 3600 + 4 * 60 + 5) / 86400.0);
  EXPECT_EQ(o2->GetValue().ToStr(), u"five");
}

/* ---- Binding by type ------------------------------------------------------ */

TEST_P(CommandServerTest, DatesAndTimesGoAsTimestampsToADialect1Database) {
  auto dbs = KeepDatabases(GetParam(), {{"NONE", 3}, {"NONE", 1}});
  dbs[0]->Execute("CREATE TABLE T (D DATE, TM TIME, TS TIMESTAMP)");
  dbs[1]->Execute("CREATE TABLE T (D DATE, TM DATE, TS DATE)");
  struct TCase {
    int Dialect;
    const char16_t* Column;
    uint16_t DataType;
    int16_t SQLType;
    uint16_t Length;
  };
  const TCase cases[] = {
      {3, u"D", dtDate, IBC_SQL_DATE, 4},           {3, u"TM", dtTime, IBC_SQL_TIME, 4},
      {3, u"TS", dtDateTime, IBC_SQL_TIMESTAMP, 8}, {1, u"D", dtDate, IBC_SQL_TIMESTAMP, 8},
      {1, u"TM", dtTime, IBC_SQL_TIMESTAMP, 8},     {1, u"TS", dtDateTime, IBC_SQL_TIMESTAMP, 8},
  };
  const TDateTime value = 45000.25;  // 2023-03-15 06:00
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Column) + " in dialect " + std::to_string(c.Dialect));
    TSession s(*dbs[c.Dialect == 3 ? 0 : 1], {.Dialect = c.Dialect});
    TCmdPtr cmd = s.Command(u"INSERT INTO T (" + std::u16string(c.Column) + u") VALUES (:V)");
    TIBCParamDesc& v = Param(*cmd, u"V");
    v.SetParamType(pdInput);
    v.SetDataType(c.DataType);
    v.SetValue(Variant::FromDate(c.DataType == dtTime ? 0.25 : c.DataType == dtDate ? 45000 : value));
    cmd->Execute();
    TSQLVARAccessor& var = cmd->InXSQLDA()->GetSQLVars(0);
    EXPECT_EQ(var.sqltype(), c.SQLType);
    EXPECT_EQ(var.sqllen(), c.Length);
    const std::string column = ToUtf8(c.Column);
    EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE " + column + " IS NOT NULL"), 1);
    if (c.Dialect == 1 && c.DataType == dtDate) {
      EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE D = '2023-03-15'"), 1);
    }
  }
}

TEST_P(CommandServerTest, DescribedScaleDecidesBetweenMoneyAndDecimal) {
  Db->Execute(
      "CREATE PROCEDURE P (S4 NUMERIC(18,4), S5 NUMERIC(18,5), N94 NUMERIC(9,4), I INTEGER) "
      "RETURNS (O INTEGER) AS BEGIN O = 1; END");
  TSession s(*Db);
  // Money holds four decimals: a described scale of 4 fits it, 5 does not.
  struct TCase {
    bool EnableBCD, EnableFMTBCD;
    uint16_t S4, S5, N94;
  };
  const TCase cases[] = {
      {true, true, dtCurrency, dtBCD, dtCurrency},
      {true, false, dtCurrency, dtFloat, dtCurrency},
      {false, true, dtBCD, dtBCD, dtBCD},
      {false, false, dtFloat, dtFloat, dtFloat},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.EnableBCD) + "/" + std::to_string(c.EnableFMTBCD));
    TCmdPtr cmd = s.Command(u"EXECUTE PROCEDURE P :S4, :S5, :N94, :I");
    cmd->SetProp(prUseDescribeParams, Variant(true));
    cmd->SetProp(prEnableBCD, Variant(c.EnableBCD));
    cmd->SetProp(prEnableFMTBCD, Variant(c.EnableFMTBCD));
    cmd->Prepare();
    EXPECT_EQ(Param(*cmd, u"S4").GetDataType(), c.S4);
    EXPECT_EQ(Param(*cmd, u"S5").GetDataType(), c.S5);
    EXPECT_EQ(Param(*cmd, u"N94").GetDataType(), c.N94);
    EXPECT_EQ(Param(*cmd, u"S5").GetScale(), 5);
    EXPECT_EQ(Param(*cmd, u"I").GetDataType(), dtInt32);
  }
}

// Described text blobs are memos where the connection enables them, wide
// ones on a Unicode connection; other blobs stay blobs.
TEST_P(CommandServerTest, DescribedTextBlobsAreMemosWhereEnabled) {
  Db->Execute(
      "CREATE PROCEDURE P (TB BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY) "
      "RETURNS (O INTEGER) AS BEGIN O = 1; END");
  struct TCase {
    bool Unicode, EnableMemos;
    uint16_t TB;
  };
  const TCase cases[] = {
      {true, true, dtWideMemo}, {false, true, dtMemo}, {true, false, dtBlob}, {false, false, dtBlob}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Unicode) + "/" + std::to_string(c.EnableMemos));
    TSession s(*Db, {.Unicode = c.Unicode});
    s.Conn->SetProp(prEnableMemos, Variant(c.EnableMemos));
    TCmdPtr cmd = s.Command(u"EXECUTE PROCEDURE P :TB, :BB", true);
    cmd->Prepare();
    EXPECT_EQ(Param(*cmd, u"TB").GetDataType(), c.TB);
    EXPECT_EQ(Param(*cmd, u"BB").GetDataType(), dtBlob);
  }
}

// Described texts: OCTETS as bytes; others as 8-bit texts of the
// described bytes, or on a Unicode connection as UTF-16 texts of the
// described characters, two units each where a character may take four
// bytes (inputs are described in the connection's UTF8).
TEST_P(CommandServerTest, DescribedTextsByCharacterSet) {
  Db->Execute(
      "CREATE PROCEDURE P (VB VARCHAR(8) CHARACTER SET OCTETS, FB CHAR(4) CHARACTER SET OCTETS, "
      "VU VARCHAR(10) CHARACTER SET UTF8, FW CHAR(3) CHARACTER SET WIN1252) "
      "RETURNS (O INTEGER) AS BEGIN O = 1; END");
  struct TCase {
    bool Unicode;
    uint16_t VU, FW;
    int32_t VUSize, FWSize;
  };
  for (const TCase& c :
       {TCase{true, dtWideString, dtFixedWideChar, 20, 6}, TCase{false, dtString, dtFixedChar, 40, 3}}) {
    SCOPED_TRACE(c.Unicode ? "Unicode" : "8-bit");
    TSession s(*Db, {.Unicode = c.Unicode});
    TCmdPtr cmd = s.Command(u"EXECUTE PROCEDURE P :VB, :FB, :VU, :FW", true);
    cmd->Prepare();
    const struct {
      const char16_t* Name;
      uint16_t Type;
      int32_t Size;
    } params[] = {{u"VB", dtVarBytes, 8}, {u"FB", dtBytes, 4}, {u"VU", c.VU, c.VUSize}, {u"FW", c.FW, c.FWSize}};
    for (const auto& p : params) {
      EXPECT_EQ(Param(*cmd, p.Name).GetDataType(), p.Type) << ToUtf8(p.Name);
      EXPECT_EQ(Param(*cmd, p.Name).GetSize(), p.Size) << ToUtf8(p.Name);
    }
  }
}

// A text the parameter refused still stands in its item; executed anyway,
// it is refused before anything is sent, never sent with its length
// wrapped into 16 bits (65,537 characters would go as one).
TEST_P(CommandServerTest, ARefusedLongTextIsNeverSentCut) {
  Db->Execute("CREATE TABLE T (V VARCHAR(100))");
  TSession s(*Db);
  for (const uint16_t type : {dtString, dtWideString}) {
    SCOPED_TRACE(type);
    TCmdPtr insert = s.Command(u"INSERT INTO T (V) VALUES (:V)");
    TIBCParamDesc& v = Param(*insert, u"V");
    v.SetParamType(pdInput);
    v.SetDataType(type);
    v.SetSize(65537);
    try {
      if (type == dtString)
        v.SetAsAnsiString(std::string(65537, 'x'), 0);
      else
        v.SetAsWideString(std::u16string(65537, u'x'), 0);
    } catch (const Exception&) {
      // Refused as too long for a text parameter; the item holds it all.
    }
    ExpectError([&] { insert->Execute(); }, u"blob parameter");
    EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), 0);
  }
}

// On a Unicode connection an input's UTF-8 form has room for three bytes
// a character (four for a surrogate pair) whatever "CharLength" says, so
// a text of characters longer than that goes whole.
TEST_P(CommandServerTest, UnicodeInputsHaveRoomForTheirUtf8) {
  Db->Execute("CREATE TABLE T (V VARCHAR(10) CHARACTER SET UTF8)");
  TSession s(*Db, {.Unicode = true});
  for (const int32_t charLength : {1, 2}) {
    SCOPED_TRACE(charLength);
    s.Conn->SetProp(prCharLength, Variant(charLength));
    TCmdPtr insert = s.Command(u"INSERT INTO T (V) VALUES (:V)");
    TIBCParamDesc& v = Param(*insert, u"V");
    v.SetParamType(pdInput);
    v.SetDataType(dtWideString);
    v.SetSize(4);
    v.SetAsWideString(u"\u20AC\u20AC\U0001F600", 0);
    insert->Execute();
  }
  EXPECT_EQ(
      s.Count(
          "SELECT COUNT(*) FROM T WHERE CAST(V AS VARCHAR(40) CHARACTER SET OCTETS) = x'E282ACE282ACF09F9880'"),
      2);
}

TEST_P(CommandServerTest, DecimalParametersKeepTheirSign) {
  Db->Execute("CREATE TABLE T (N NUMERIC(18,4))");
  Db->Execute("CREATE PROCEDURE NEG (I NUMERIC(18,4)) RETURNS (O NUMERIC(18,4)) AS BEGIN O = -I; END");
  TSession s(*Db);
  for (const char16_t* text : {u"-12.34", u"12.34", u"-0.0005", u"-12345678901234.5678"}) {
    SCOPED_TRACE(ToUtf8(text));
    const TBcd value = Bcd::StrToBcd(text, TFormatSettings::Invariant());
    TCmdPtr insert = s.Command(u"INSERT INTO T (N) VALUES (:N)");
    TIBCParamDesc& n = Param(*insert, u"N");
    n.SetParamType(pdInput);
    n.SetDataType(dtBCD);
    n.SetValue(Variant(value));
    insert->Execute();
    EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE N = " + ToUtf8(text)), 1);
    s.Run(u"DELETE FROM T");
    // Out: the procedure answers the value negated.
    TCmdPtr neg = s.Command(u"EXECUTE PROCEDURE NEG :I");
    TIBCParamDesc& in = Param(*neg, u"I");
    in.SetParamType(pdInput);
    in.SetDataType(dtBCD);
    in.SetValue(Variant(value));
    TIBCParamDesc* out = static_cast<TIBCParamDesc*>(neg->AddParam());
    out->SetName(u"O");
    out->SetParamType(pdOutput);
    out->SetDataType(dtBCD);
    neg->Execute();
    const TBcd got = out->GetValue().AsBcd();
    EXPECT_EQ(Bcd::Compare(got, Bcd::Negate(value)), 0)
        << ToUtf8(Bcd::BcdToStr(got, TFormatSettings::Invariant()));
  }
}

TEST_P(CommandServerTest, AShorterTextOutputEndsWhereItsValueEnds) {
  // The output item keeps the longer value of the execute before: the
  // shorter one must be terminated within the item.
  Db->Execute(
      "CREATE PROCEDURE P_TEXT (N INTEGER) RETURNS (O VARCHAR(10)) AS BEGIN "
      "IF (N = 1) THEN O = 'longer'; ELSE O = 'ab'; END");
  struct TCase {
    bool Unicode;
    uint16_t DataType;
  };
  for (const TCase c :
       {TCase{false, dtString}, TCase{false, dtWideString}, TCase{true, dtString}, TCase{true, dtWideString}}) {
    SCOPED_TRACE(std::string(c.Unicode ? "UTF8 " : "NONE ") + std::to_string(c.DataType));
    TSession s(*Db, {.Unicode = c.Unicode});
    TCmdPtr cmd = s.Command(u"EXECUTE PROCEDURE P_TEXT :N");
    TIBCParamDesc& n = Param(*cmd, u"N");
    n.SetParamType(pdInput);
    n.SetDataType(dtInt32);
    auto out = [&](const char16_t* Name) {
      TIBCParamDesc* p = static_cast<TIBCParamDesc*>(cmd->AddParam());
      p->SetName(Name);
      p->SetParamType(pdOutput);
      p->SetDataType(c.DataType);
      p->SetSize(10);
      return p;
    };
    TIBCParamDesc* o = out(u"O");
    for (const auto& [number, text] : {std::pair{1, u"longer"}, std::pair{2, u"ab"}}) {
      n.SetValue(Variant(int32_t(number)));
      cmd->Execute();
      EXPECT_EQ(o->GetValue().ToStr(), text);
    }
  }
}

/* ---- Cancel ------------------------------------------------------------- */

// A statement that runs until it is cancelled.
constexpr std::u16string_view kEndless =
    u"EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I < 9000000000) DO I = I + 1; END";

// Cancels Cmd's statement until Done tells that Runner, the thread that
// executes it, has ended (at most 30 seconds), then joins Runner.
void CancelUntilDone(TGDSCommand& Cmd, const std::atomic<bool>& Done, std::thread& Runner) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Cmd.BreakExec();
  }
  Runner.join();
}

TEST_P(CommandServerTest, BreakExecCancelsFromAnotherThread) {
  TSession s(*Db);
  TCmdPtr cmd = s.Command(std::u16string(kEndless));
  // Nothing runs: no client call, no error.
  IBCCall::ArmFault({"fb_cancel_operation", 0, false, {}});
  cmd->BreakExec();
  EXPECT_EQ(IBCCall::FaultCallCount(), 0u);
  IBCCall::DisarmFaults();

  std::atomic<bool> done{false};
  std::thread runner([&] {
    try {
      cmd->Execute();
      ADD_FAILURE() << "the endless block ended";
    } catch (const EIBCError& e) {
      EXPECT_EQ(e.ErrorNumber(), isc_cancelled) << e.what();
    }
    done = true;
  });
  while (!cmd->Executing()) std::this_thread::yield();
  // A second execute while the first runs is an error, not a success.
  try {
    cmd->Execute();
    ADD_FAILURE() << "executed twice at once";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), IBCCommand::SCommandExecuting);
  }
  CancelUntilDone(*cmd, done, runner);
  ASSERT_TRUE(done);
  EXPECT_FALSE(cmd->Executing());
  // The attachment and the command work on.
  cmd->SetSQL(u"SELECT 1 FROM RDB$DATABASE");
  cmd->Execute();
  EXPECT_EQ(s.Count("SELECT 5 FROM RDB$DATABASE"), 5);
}

// Fault: the texts of a cancel that failed were read in the system's code
// page, so a name the server sent in the connection's set (here WIN1252,
// given through the client call's fault) came out as U+FFFD. They are read
// in the set of the connection whose statement runs.
TEST_P(CommandServerTest, AFailedCancelsTextsAreReadInTheConnectionsSet) {
  TConnPtr conn = NewConnection(*Db);
  conn->SetProp(prCharset, Variant(u"WIN1252"));
  conn->Connect(u"");
  TGDSTransaction tr;
  tr.AddConnection(conn.get());
  tr.StartTransaction();
  TCmdPtr cmd = TCRCommand::New<TGDSCommand>();
  cmd->SetConnection(conn.get());
  cmd->SetTransaction(&tr);
  cmd->SetSQL(std::u16string(kEndless));
  std::atomic<bool> done{false};
  std::thread runner([&] {
    try {
      cmd->Execute();
    } catch (const EIBCError&) {
    }
    done = true;
  });
  static const char kName[] = "T\xC9L\xC9";  // TÉLÉ in WIN1252
  const std::vector<ISC_STATUS> status = {isc_arg_gds, isc_random, isc_arg_string,
                                          reinterpret_cast<ISC_STATUS>(kName), isc_arg_end};
  IBCCall::ArmFault({"fb_cancel_operation", 1, false, status});
  std::u16string message;
  // Until the cancel reaches the client: the statement may not run yet.
  while (IBCCall::FaultCallCount() == 0 && !done) {
    try {
      cmd->BreakExec();
    } catch (const EIBCError& e) {
      message = e.Message();
    }
    std::this_thread::yield();
  }
  IBCCall::DisarmFaults();
  EXPECT_NE(message.find(u"\rT\u00C9L\u00C9"), std::u16string::npos) << ToUtf8(message);
  CancelUntilDone(*cmd, done, runner);
  ASSERT_TRUE(done);
  cmd.reset();
  tr.Rollback();
  tr.RemoveConnection(conn.get());
}

}  // namespace
}  // namespace dbx::test
