/* Unit tests of TGDSCommand's parts that need no server: the parameter
 * scanner, procedure-call texts, the readers of the statement-information
 * replies, the EXECUTE BLOCK declarations and the cursor names. */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"

namespace dbx {
namespace {

using Bytes = std::vector<uint8_t>;

struct TScanCase {
  const char16_t* SQL;
  const char16_t* Sent;
  std::vector<std::u16string> Params;  // name, with "out:" for output parameters
  TParsedSQLType Kind;
};

TEST(CommandScanner, ReplacesMarkersAndFindsTheKind) {
  const TScanCase cases[] = {
      {u"SELECT * FROM T WHERE A = :A AND B = :B",
       u"SELECT * FROM T WHERE A = ? AND B = ?",
       {u"A", u"B"},
       qtSelect},
      {u"select :\"b x\", :1 from t", u"select ?, ? from t", {u"b x", u"1"}, qtSelect},
      {u"/* c */ UPDATE T SET A = :a -- :not\n", u"/* c */ UPDATE T SET A = ? -- :not\n", {u"a"}, qtUpdate},
      {u"DELETE FROM T WHERE S = ':X' AND A=:Y", u"DELETE FROM T WHERE S = ':X' AND A=?", {u"Y"}, qtDelete},
      {u"INSERT INTO T (A) VALUES (:A) RETURNING ID, X AS Y",
       u"INSERT INTO T (A) VALUES (?) RETURNING ID, X AS Y",
       {u"A", u"out:RET_ID", u"out:RET_Y"},
       qtInsertReturning},
      {u"UPDATE T SET A = :A RETURNING T.ID",
       u"UPDATE T SET A = ? RETURNING T.ID",
       {u"A", u"out:RET_T_ID"},
       qtUpdateReturning},
      {u"EXECUTE BLOCK (X INTEGER = :X) AS DECLARE Y INTEGER; BEGIN Y = :X; SUSPEND; END",
       u"EXECUTE BLOCK (X INTEGER = ?) AS DECLARE Y INTEGER; BEGIN Y = :X; SUSPEND; END",
       {u"X"},
       qtExecuteBlock},
      {u"CREATE PROCEDURE P AS BEGIN X = :Y; END", u"CREATE PROCEDURE P AS BEGIN X = :Y; END", {}, qtUnknown},
      {u"recreate table T (A INTEGER[1:3])", u"recreate table T (A INTEGER[1:3])", {}, qtUnknown},
      {u"WITH R AS (SELECT 1 A FROM RDB$DATABASE) SELECT A FROM R WHERE A = :A",
       u"WITH R AS (SELECT 1 A FROM RDB$DATABASE) SELECT A FROM R WHERE A = ?",
       {u"A"},
       qtSelect},
      {u"SELECT :A|| ':' FROM T", u"SELECT ?|| ':' FROM T", {u"A"}, qtSelect},
      // A colon that no name follows stays, and the next one is looked at.
      {u"SELECT ::A FROM T", u"SELECT :? FROM T", {u"A"}, qtSelect},
      // Only the first keyword names the kind.
      {u"INSERT INTO T (A) SELECT A FROM U WHERE B = :B",
       u"INSERT INTO T (A) SELECT A FROM U WHERE B = ?",
       {u"B"},
       qtInsert},
      // Fault: an item without a name made no output, and a comma between
      // a function's arguments ended one, so the outputs and the server's
      // values no longer matched (the execute was refused). Each item is one
      // output; AS names it, an item without a name leaves it unnamed.
      {u"UPDATE T SET A = 1 RETURNING 'x', X AS Y, T.ID",
       u"UPDATE T SET A = 1 RETURNING 'x', X AS Y, T.ID",
       {u"out:", u"out:RET_Y", u"out:RET_T_ID"},
       qtUpdateReturning},
      {u"UPDATE T SET A = 1 RETURNING COALESCE(A, 0), (B), CAST(C AS INTEGER) AS D",
       u"UPDATE T SET A = 1 RETURNING COALESCE(A, 0), (B), CAST(C AS INTEGER) AS D",
       {u"out:RET_COALESCE_A_0", u"out:RET_B", u"out:RET_D"},
       qtUpdateReturning},
      // Fault: a marker named RETURNING started a RETURNING list, which took
      // the next marker out of the text.
      {u"INSERT INTO T (A, B) VALUES (:RETURNING, :B)",
       u"INSERT INTO T (A, B) VALUES (?, ?)",
       {u"RETURNING", u"B"},
       qtInsert},
      // Fault: a marker in the RETURNING list left the text, which the server
      // then refused.
      {u"INSERT INTO T (A) VALUES (:A) RETURNING A + CAST(:B AS INTEGER)",
       u"INSERT INTO T (A) VALUES (?) RETURNING A + CAST(? AS INTEGER)",
       {u"A", u"B", u"out:RET_INTEGER"},
       qtInsertReturning},
      // Fault: the outputs took the numbers of the "?" inputs the host sets
      // and of named markers after them. The inputs come first, in the
      // order of their markers (a "?" of a statement with outputs unnamed),
      // then the outputs.
      {u"UPDATE T SET A = ?, B = :B WHERE C = ? RETURNING old.A, new.A + CAST(:D AS INTEGER) + ? AS E",
       u"UPDATE T SET A = ?, B = ? WHERE C = ? RETURNING old.A, new.A + CAST(? AS INTEGER) + ? AS E",
       {u"", u"B", u"", u"D", u"", u"out:RET_old_A", u"out:RET_E"},
       qtUpdateReturning},
      // "?" makes no parameter of a statement without outputs; a "?" in a
      // string, a comment or a declaration is no marker.
      {u"INSERT INTO T (A, B) VALUES (?, :B) /* ? */",
       u"INSERT INTO T (A, B) VALUES (?, ?) /* ? */",
       {u"B"},
       qtInsert},
      {u"INSERT INTO T (A, S) VALUES (?, '?') -- ?\nRETURNING A",
       u"INSERT INTO T (A, S) VALUES (?, '?') -- ?\nRETURNING A",
       {u"", u"out:RET_A"},
       qtInsertReturning},
      // Fault: a string written as Firebird's q'...' was read as far as
      // its first apostrophe, so a quote inside it turned strings and code
      // round for the rest of the statement: a colon in a later string was
      // taken for a marker, RETURNING inside a string for the list, and the
      // list's items split where no comma stood. The q'...' string ends
      // where the server ends it, after the partner of its delimiter.
      {u"select q'{it's}' as a, ':x' as b from rdb$database",
       u"select q'{it's}' as a, ':x' as b from rdb$database",
       {},
       qtSelect},
      {u"insert into T values (1) returning q'{it's}', ID",
       u"insert into T values (1) returning q'{it's}', ID",
       {u"out:", u"out:RET_ID"},
       qtInsertReturning},
      {u"INSERT INTO T (S, A) VALUES (Q'(it's :a)'), :A) RETURNING ID",
       u"INSERT INTO T (S, A) VALUES (Q'(it's :a)'), ?) RETURNING ID",
       {u"A", u"out:RET_ID"},
       qtInsertReturning},
      {u"UPDATE T SET S = q'!' returning X !', A = :A WHERE B = q'<'>' || q'[a]b]' || q'x''x'",
       u"UPDATE T SET S = q'!' returning X !', A = ? WHERE B = q'<'>' || q'[a]b]' || q'x''x'",
       {u"A"},
       qtUpdate},
      // RETURNING inside a block is the block's own.
      {u"EXECUTE BLOCK RETURNS (R INTEGER) AS BEGIN INSERT INTO T (A) VALUES (1) RETURNING ID "
       u"INTO :R; SUSPEND; END",
       u"EXECUTE BLOCK RETURNS (R INTEGER) AS BEGIN INSERT INTO T (A) VALUES (1) RETURNING ID "
       u"INTO :R; SUSPEND; END",
       {},
       qtExecuteBlock},
  };
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.SQL));
    auto cmd = TCRCommand::New<TGDSCommand>();
    cmd->SetSQL(c.SQL);
    EXPECT_EQ(cmd->SQL(), c.Sent);
    EXPECT_EQ(cmd->UserSQL(), c.SQL);
    EXPECT_EQ(cmd->ParsedSQLType(), c.Kind);
    std::vector<std::u16string> names;
    for (int i = 0; i < cmd->Params().Count(); ++i) {
      const TParamDesc* p = cmd->Params().GetItems(i);
      names.push_back((p->GetParamType() == pdOutput ? u"out:" : u"") + p->GetName());
    }
    EXPECT_EQ(names, c.Params);
  }
}

TEST(CommandScanner, RecordsWhereEachMarkerNameStands) {
  auto cmd = TCRCommand::New<TGDSCommand>();
  const std::u16string sql = u"INSERT INTO T (A, B) VALUES (:A, :\"Bee\")";
  cmd->SetSQL(sql);
  ASSERT_EQ(cmd->ParamsInfo().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const TDAParamInfo& info = *cmd->ParamsInfo().GetItem(i);
    EXPECT_EQ(info.ParamRef, cmd->Params().GetItems(i));
    EXPECT_EQ(sql[info.StartPosition - 1], u':');
    EXPECT_EQ(info.EndPosition, int32_t(sql.find(i == 0 ? u"," : u")", info.StartPosition)));
  }
  // With scanning off, the markers name the caller's parameters.
  cmd->SetProp(prScanParams, Variant(false));
  cmd->SetSQL(u"UPDATE T SET B = :\"Bee\" WHERE A = :A");
  ASSERT_EQ(cmd->Params().Count(), 2);
  EXPECT_EQ(cmd->ParamsInfo().GetItem(0)->ParamRef, cmd->Params().GetItems(1));
  EXPECT_EQ(cmd->ParamsInfo().GetItem(1)->ParamRef, cmd->Params().GetItems(0));
  // Nor do the names after RETURNING add any.
  cmd->SetSQL(u"INSERT INTO T (A) VALUES (:A) RETURNING ID");
  ASSERT_EQ(cmd->Params().Count(), 2);
  EXPECT_EQ(cmd->ParamsInfo().GetItem(0)->ParamRef, cmd->Params().GetItems(0));
}

TEST(CommandScanner, ANewTextForgetsTheParametersAndKindOfTheLast) {
  auto cmd = TCRCommand::New<TGDSCommand>();
  cmd->SetSQL(u"SELECT * FROM T WHERE A = :A AND B = :B");
  cmd->SetSQL(u"COMMIT");
  EXPECT_EQ(cmd->ParsedSQLType(), qtUnknown);
  EXPECT_EQ(cmd->Params().Count(), 0);
  EXPECT_EQ(cmd->ParamsInfo().Count(), 0);
}

TEST(CommandProcCall, ListsTheBoundInputsOnly) {
  auto cmd = TCRCommand::New<TGDSCommand>();
  for (const char16_t* name : {u"A", u"X", u"B"}) {
    TParamDesc* p = cmd->AddParam();
    p->SetName(name);
    p->SetParamType(pdInput);
  }
  cmd->Params().GetItems(1)->SetIsBound(false);
  // Without a connection the dialect-1 rules apply: names upper-cased.
  EXPECT_EQ(cmd->CreateProcCall(u"MyProc", false, false), u"EXECUTE PROCEDURE MYPROC(:A, :B)");
  EXPECT_EQ(cmd->SQL(), u"EXECUTE PROCEDURE MYPROC(?, ?)");
  EXPECT_EQ(cmd->ParsedSQLType(), qtUnknown);
  auto bare = TCRCommand::New<TGDSCommand>();
  EXPECT_EQ(bare->CreateProcCall(u"p", false, true), u"SELECT * FROM P");
}

/* ---- Statement-information replies -------------------------------------- */

TEST(CommandReplies, StatementType) {
  struct TCase {
    Bytes Reply;
    uint16_t Type;
  };
  const TCase cases[] = {
      {{21, 4, 0, 2, 0, 0, 0, 1}, stInsert},
      {{21, 2, 0, 12, 0, 1}, stSelectForUpdate},
      {{21, 3, 0, 1, 0, 0, 1}, stNone},  // a length the reply may not have
      {{21, 4, 0, 5, 0}, stNone},        // cut short
      {{21}, stNone},
  };
  for (const TCase& c : cases) EXPECT_EQ(IBCCommand::ParseStatementType(c.Reply), c.Type);
  for (const Bytes& bad : {Bytes{}, Bytes{2, 1}, Bytes{23, 4, 0, 1, 0, 0, 0}})
    EXPECT_THROW(IBCCommand::ParseStatementType(bad), Exception);
}

// A row-count reply: the item, its length, then (code, length 4, value).
Bytes Counts(std::initializer_list<std::pair<uint8_t, uint32_t>> Items) {
  const size_t length = Items.size() * 7 + 1;
  Bytes reply{23, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  for (auto [code, value] : Items) {
    for (uint8_t b : {code, uint8_t{4}, uint8_t{0}}) reply.push_back(b);
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  reply.push_back(1);  // end of the item's clusters
  reply.push_back(1);  // end of the reply
  return reply;
}

TEST(CommandReplies, RowCountsAreReadByItemCode) {
  // The server's order, another order, and a reply without the select item.
  const auto a = IBCCommand::ParseRowCounts(Counts({{15, 5}, {16, 6}, {13, 7}, {14, 8}}));
  EXPECT_EQ(a.Updated, 5);
  EXPECT_EQ(a.Deleted, 6);
  EXPECT_EQ(a.Selected, 7);
  EXPECT_EQ(a.Inserted, 8);
  const auto b = IBCCommand::ParseRowCounts(Counts({{14, 3}, {15, 2}}));
  EXPECT_EQ(b.Inserted, 3);
  EXPECT_EQ(b.Updated, 2);
  EXPECT_EQ(b.Deleted, 0);
  const auto big = IBCCommand::ParseRowCounts(Counts({{14, 3000000000u}}));
  EXPECT_EQ(big.Inserted, 3000000000LL);
}

TEST(CommandReplies, MalformedRowCountsAreRefused) {
  Bytes overlong = Counts({{14, 1}});
  overlong[1] = 200;  // the item claims more than the reply holds
  Bytes inner = Counts({{14, 1}});
  inner[4] = 40;  // a cluster claims more than its item
  Bytes truncated = Counts({{14, 1}});
  truncated[3] = 2;  // isc_info_truncated
  for (const Bytes& bad : {Bytes{}, Bytes{23, 0}, Bytes{2, 0, 0}, overlong, inner, truncated}) {
    try {
      IBCCommand::ParseRowCounts(bad);
      ADD_FAILURE() << "accepted a reply of " << bad.size() << " bytes";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), IBCCommand::SSQLInfoError);
    }
  }
}

TEST(CommandReplies, Plan) {
  const Bytes ok{22, 4, 0, 'P', 'L', 'A', 'N', 1};
  EXPECT_EQ(IBCCommand::ParsePlan(ok), "PLAN");
  for (const Bytes& bad : {Bytes{}, Bytes{2, 1, 0}, Bytes{22, 9, 0, 'P'}})
    EXPECT_EQ(IBCCommand::ParsePlan(bad), "");
}

/* ---- EXECUTE BLOCK declarations ---------------------------------------- */

TEST(CommandBlock, TypeDeclarations) {
  struct TCase {
    uint16_t Type;
    int32_t Length, Precision, Scale;
    int16_t SQLType, SubType;
    const char16_t* Charset;
    const char16_t* Decl;
  };
  const TCase cases[] = {
      {dtWideString, 10, 0, 0, IBC_SQL_VARYING, 4, u"UTF8", u"VARCHAR(10) CHARACTER SET UTF8"},
      {dtString, 0, 0, 0, IBC_SQL_TEXT, 0, u"", u"VARCHAR(1)"},
      {dtUInt16, 0, 0, 0, 0, 0, u"", u"INTEGER"},
      {dtInt64, 0, 0, 0, 0, 0, u"", u"BIGINT"},
      {dtFloat, 0, 0, 0, 0, 0, u"", u"DOUBLE PRECISION"},
      {dtMoney, 0, 0, 0, 0, 0, u"", u"NUMERIC(18,4)"},
      {dtCurrency, 0, 10, 2, 0, 0, u"", u"NUMERIC(10,2)"},
      {dtBCD, 0, 0, 3, 0, 0, u"", u"NUMERIC(18,3)"},
      {dtBCD, 0, 40, 2, 0, 0, u"", u"NUMERIC(18,2)"},
      {dtSQLTimeStamp, 0, 0, 0, 0, 0, u"", u"TIMESTAMP"},
      {dtBoolean, 0, 0, 0, 0, 0, u"", u"BOOLEAN"},
      {dtBytes, 8, 0, 0, IBC_SQL_TEXT, 1, u"", u"CHAR(8) CHARACTER SET OCTETS"},
      {dtVarBytes, 8, 0, 0, IBC_SQL_BLOB, 0, u"", u"VARCHAR(8) CHARACTER SET OCTETS"},
      {dtVarBytes, 0, 0, 0, IBC_SQL_BLOB, 0, u"", u"BLOB"},
      {dtMemo, 0, 0, 0, 0, 0, u"", u"BLOB"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IBCCommand::SQLTypeDecl(c.Type, c.Length, c.Precision, c.Scale, c.SQLType, c.SubType, c.Charset),
              c.Decl);
  for (uint16_t t : {dtUInt8, dtSingle, dtExtended, dtArray})
    EXPECT_THROW(IBCCommand::SQLTypeDecl(t, 1, 0, 0, 0, 0, u""), Exception);
}

TEST(CommandCursor, NamesAreUniqueIdentifiersTheServerTakes) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto cmd = TCRCommand::New<TGDSCommand>();
    const std::string& name = cmd->CursorName();
    ASSERT_EQ(name.size(), 31u);
    ASSERT_EQ(name[0], 'A');
    ASSERT_EQ(name.find_first_not_of("0123456789abcdef", 1), std::string::npos);
    EXPECT_TRUE(seen.insert(name).second);
  }
}

TEST(CommandProps, AnsweredIdsAndTheirDefaults) {
  auto cmd = TCRCommand::New<TGDSCommand>();
  Variant v;
  for (int id : {int(prQueryRowsAffected), int(prCacheBlobs), int(prCacheArrays)}) {
    ASSERT_TRUE(cmd->GetProp(id, v));
    EXPECT_TRUE(v.AsBoolean()) << id;
    cmd->SetProp(id, Variant(false));
    cmd->GetProp(id, v);
    EXPECT_FALSE(v.AsBoolean()) << id;
  }
  for (int id : {int(prStreamedBlobs), prUseDescribeParams}) {
    cmd->GetProp(id, v);
    EXPECT_FALSE(v.AsBoolean()) << id;
  }
  EXPECT_TRUE(cmd->ForceCreateSPParams());
  cmd->SetProp(prUseDescribeParams, Variant(true));
  EXPECT_FALSE(cmd->ForceCreateSPParams());
  cmd->SetProp(prParsedSQLType, Variant(int32_t(qtDelete)));
  cmd->GetProp(prParsedSQLType, v);
  EXPECT_EQ(v.AsInteger(), qtDelete);
  EXPECT_THROW(cmd->SetProp(prParsedSQLType, Variant(int32_t(99))), Exception);
  cmd->GetProp(prPlan, v);
  EXPECT_EQ(v.ToStr(), u"");
  for (int id : {prRowsAffected, int(prRowsInserted), int(prRowsUpdated), int(prRowsDeleted), prSQLType}) {
    cmd->GetProp(id, v);
    EXPECT_EQ(v.AsInteger(), 0) << id;
  }
  EXPECT_THROW(cmd->GetProp(1099, v), EAssertionFailed);
}

}  // namespace
}  // namespace dbx
