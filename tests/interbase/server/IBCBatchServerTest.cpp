/* Server tests of array execution: the EXECUTE BLOCK text, block sizes and
 * counts, RETURNING element by element, refused batches, texts in another
 * character set than the database's, UTF-16 items of a NONE connection in
 * their column's set, exact money, and a failing block. */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/server/ServerSession.h"

namespace dbx::test {
namespace {

// Sets parameter Name of C to the items, of data type Type.
void Items(TGDSCommand& C, const std::u16string& Name, uint16_t Type, const std::vector<Variant>& Values,
           int32_t Size = 0) {
  TParamDesc& p = *C.Params().ParamByName(Name);
  p.SetParamType(pdInput);
  p.SetDataType(Type);
  if (Size > 0) p.SetSize(Size);
  Variant a = Variant::ArrayCreate({0, int32_t(Values.size()) - 1}, varVariant);
  for (size_t i = 0; i < Values.size(); ++i) a.PutElement({int32_t(i)}, Values[i]);
  p.SetValue(a);
}

std::vector<Variant> Ints(int From, int Count) {
  std::vector<Variant> v;
  for (int i = 0; i < Count; ++i) v.emplace_back(int32_t(From + i));
  return v;
}

class BatchServerTest : public ServerTest {};
DBX_SERVER_TARGETS(BatchServerTest);

TEST_P(BatchServerTest, ThreeElementsMakeOneBlock) {
  TestDatabase db(GetParam(), {"NONE", 3});
  db.Execute("CREATE TABLE T (A INTEGER, B VARCHAR(10))");
  TSession s(db);
  TCmdPtr cmd;
  // Leading line breaks build the same block.
  for (const char16_t* lead : {u"", u"\r\n\r\n"}) {
    cmd = s.Command(std::u16string(lead) + u"INSERT INTO T (A, B) VALUES (:A, :B)");
    Items(*cmd, u"A", dtInt32, Ints(1, 3));
    Items(*cmd, u"B", dtString, {Variant(u"x"), Variant(u"y"), Variant(u"z")}, 10);
    cmd->ExecuteBatch(3, 0);
    EXPECT_EQ(cmd->GetBatchCommand()->UserSQL(),
              u"EXECUTE BLOCK (p0 INTEGER = ?,p1 VARCHAR(10) = ?,p2 INTEGER = ?,p3 VARCHAR(10) = "
              u"?,p4 INTEGER = ?,p5 VARCHAR(10) = ?) AS BEGIN INSERT INTO T (A, B) VALUES (:p0, "
              u":p1);INSERT INTO T (A, B) VALUES (:p2, :p3);INSERT INTO T (A, B) VALUES (:p4, :p5); "
              u"END");
    EXPECT_EQ(cmd->RowsAffected(), 3);
    EXPECT_EQ(cmd->ParamsProcessed(), 3);
  }
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE B = 'y' AND A = 2"), 2);
  // The command's own statement and switches are as before the batch.
  EXPECT_FALSE(cmd->GetPrepared());
  EXPECT_EQ(cmd->BatchIters(), 1);
  EXPECT_EQ(cmd->BatchOffset(), 0);
}

TEST_P(BatchServerTest, BlocksOfAtMost255AndTheirCounts) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (A INTEGER)");
  TSession s(db);
  TCmdPtr cmd;
  // Without parameters 255 items fit a block: 600 run as 255, 255 and 90.
  cmd = s.Command(u"INSERT INTO T (A) VALUES (1)");
  cmd->ExecuteBatch(600, 0);
  EXPECT_EQ(cmd->RowsAffected(), 600);
  EXPECT_EQ(cmd->ParamsProcessed(), 600);
  const std::u16string last = cmd->GetBatchCommand()->UserSQL();
  size_t statements = 0;
  for (size_t at = last.find(u"INSERT"); at != std::u16string::npos; at = last.find(u"INSERT", at + 1))
    ++statements;
  EXPECT_EQ(statements, 90u);
  // With a parameter, the items from an offset.
  TCmdPtr param = s.Command(u"INSERT INTO T (A) VALUES (:A)");
  Items(*param, u"A", dtInt32, Ints(1000, 700));
  param->ExecuteBatch(650, 50);
  EXPECT_EQ(param->RowsAffected(), 650);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE A >= 1000"), 650);
  EXPECT_EQ(s.Count("SELECT MIN(A) FROM T WHERE A >= 1000"), 1050);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), 1250);
}

// Counts the prepares and executes the client sees while armed.
struct TCallCounter {
  TCallCounter() { IBCCall::ArmFault({"", 0, false, {}}); }
  ~TCallCounter() { IBCCall::DisarmFaults(); }
  int Count(std::initializer_list<std::string_view> Names) const {
    int n = 0;
    for (const std::string& call : IBCCall::FaultCallNames())
      for (std::string_view name : Names) n += call == name;
    return n;
  }
};

TEST_P(BatchServerTest, ItemsPerBlockFollowTheBudgetsAndEachBlockSizeIsPreparedOnce) {
  TestDatabase db(GetParam(), {"NONE", 3});
  db.Execute("CREATE TABLE T (S VARCHAR(996), L VARCHAR(1000), X VARCHAR(300))");
  TSession s(db);
  TCmdPtr cmd;
  // 32,768 over the statement text's length + 200 per described item + 4:
  // a text of 252 characters gives 128 items per block.
  const std::u16string head = u"INSERT INTO T (X) VALUES ('";
  const std::u16string longText = head + std::u16string(252 - head.size() - 2, u'x') + u"')";
  ASSERT_EQ(longText.size(), 252u);
  struct TCase {
    const char* Name;
    std::u16string SQL;
    int32_t Iters;
    int Blocks;        // executes of the inner command
    int Sizes;         // distinct consecutive items per block: its prepares
    int32_t Size = 0;  // of parameter S's text items
  };
  const TCase cases[] = {
      // A short text and no items: at most 255 per block.
      {"255 per block", u"INSERT INTO T (X) VALUES ('a')", 510, 2, 1},
      {"255 per block and one more", u"INSERT INTO T (X) VALUES ('a')", 511, 3, 2},
      {"by the text", longText, 256, 2, 1},
      {"by the text and one more", longText, 257, 3, 2},
      // One VARCHAR(996) item: 32,768 over (996 + 28) gives 32 per block.
      {"by the items' room", u"INSERT INTO T (S) VALUES (:S)", 64, 2, 1, 996},
      {"by the items' room and one more", u"INSERT INTO T (S) VALUES (:S)", 65, 3, 2, 996},
      // One VARCHAR(1000) item: 32,768 over (1000 + 28) gives 31 per block
      // (over 1000 + 2 it would be 32).
      {"by a larger item's room", u"INSERT INTO T (L) VALUES (:S)", 62, 2, 1, 1000},
      {"by a larger item's room and one more", u"INSERT INTO T (L) VALUES (:S)", 63, 3, 2, 1000},
  };
  int64_t total = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    cmd = s.Command(c.SQL);
    if (c.Size > 0) {
      std::vector<Variant> values(size_t(c.Iters), Variant(u"s"));
      Items(*cmd, u"S", dtString, values, c.Size);
    }
    int prepares = 0, executes = 0;
    {
      TCallCounter counter;
      cmd->ExecuteBatch(c.Iters, 0);
      prepares = counter.Count({"isc_dsql_prepare"});
      executes = counter.Count({"isc_dsql_execute", "isc_dsql_execute2"});
    }
    EXPECT_EQ(executes, c.Blocks);
    EXPECT_EQ(prepares, 1 + c.Sizes);  // the statement itself, then each block size
    EXPECT_EQ(cmd->RowsAffected(), c.Iters);
    total += c.Iters;
  }
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), total);
}

TEST_P(BatchServerTest, ReturningRunsElementByElement) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER GENERATED BY DEFAULT AS IDENTITY, A INTEGER)");
  TSession s(db);
  TCmdPtr cmd;
  cmd = s.Command(u"INSERT INTO T (A) VALUES (:A) RETURNING ID");
  ASSERT_EQ(cmd->ParsedSQLType(), qtInsertReturning);
  Items(*cmd, u"A", dtInt32, Ints(10, 4));
  TParamDesc& id = *cmd->Params().ParamByName(u"RET_ID");
  id.SetDataType(dtInt32);
  id.SetArraySize(4);
  cmd->ExecuteBatch(4, 0);
  EXPECT_EQ(cmd->RowsAffected(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(id.GetItemValue(i).AsInteger(), i + 1);
  EXPECT_EQ(cmd->GetBatchCommand()->UserSQL(), u"");  // no block was made
}

TEST_P(BatchServerTest, RefusedBatches) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (A INTEGER, B INTEGER)");
  TSession s(db);
  TCmdPtr cmd;
  struct TCase {
    const char16_t* SQL;
    int32_t Iters, Offset, SizeA, SizeB;
    std::u16string_view Message;
  };
  const TCase cases[] = {
      {u"UPDATE T SET A = :A WHERE B = :B RETURNING A", 2, 0, 2, 2, CRAccess::SNotAllowedBatchSQL},
      {u"SELECT A FROM T WHERE A = :A AND B = :B", 2, 0, 2, 2, CRAccess::SNotAllowedBatchSQL},
      {u"INSERT INTO T (A, B) VALUES (:A, :B)", 3, 0, 3, 2, CRAccess::SInvalidBatchParams},
      {u"INSERT INTO T (A, B) VALUES (:A, :B)", 2, 1, 3, 2, CRAccess::SInvalidBatchParams},
      {u"INSERT INTO T (A, B) VALUES (:A, :B)", 2, -1, 3, 3, CRAccess::SInvalidBatchParams},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.SQL) + " " + std::to_string(c.Iters) + "+" + std::to_string(c.Offset));
    cmd = s.Command(c.SQL);
    Items(*cmd, u"A", dtInt32, Ints(0, c.SizeA));
    Items(*cmd, u"B", dtInt32, Ints(0, c.SizeB));
    try {
      cmd->ExecuteBatch(c.Iters, c.Offset);
      ADD_FAILURE() << "batch ran";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_FALSE(cmd->Executing());
  }
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), 0);
}

TEST_P(BatchServerTest, TextKeepsItsCharacterSetAndMoneyItsValue) {
  TestDatabase db(GetParam(), {"WIN1252", 3});
  db.Execute("CREATE TABLE T (S VARCHAR(10) CHARACTER SET UTF8, M NUMERIC(18,4))");
  TSession s(db, {.Unicode = true});
  TCmdPtr cmd;
  cmd = s.Command(u"INSERT INTO T (S, M) VALUES (:S, :M)");
  Items(*cmd, u"S", dtWideString, {Variant(u"\U0001F600x"), Variant(u"\u00e9\u20ac")}, 10);
  // Beyond a double's precision: only an exact NUMERIC keeps it.
  Items(*cmd, u"M", dtCurrency,
        {Variant(Currency::FromScaled(9007199254740993LL)), Variant(Currency::FromScaled(-1))});
  cmd->ExecuteBatch(2, 0);
  EXPECT_NE(cmd->GetBatchCommand()->UserSQL().find(u"CHARACTER SET UTF8"), std::u16string::npos);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE S = '\xF0\x9F\x98\x80x' AND CHAR_LENGTH(S) = 2"), 1);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE S = '\xC3\xA9\xE2\x82\xAC'"), 1);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE M = 900719925474.0993"), 1);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE M = -0.0001"), 1);
}

// Fault: a NONE connection sent a UTF-16 item in the system code page
// whatever its column's set. In blocks as for one statement, each item goes
// in the set its marker names: WIN1252 and SJIS_0208 columns hold their
// sets' bytes, a NONE column the system code page's (UTF-8 here); an item
// the set cannot hold is refused and nothing is stored.
TEST_P(BatchServerTest, WideItemsOfNoneConnectionsGoInTheirColumnSet) {
  TestDatabase db(GetParam());
  db.Execute(
      "CREATE TABLE T (W VARCHAR(4) CHARACTER SET WIN1252, J VARCHAR(4) CHARACTER SET SJIS_0208, "
      "N VARCHAR(8) CHARACTER SET NONE)");
  TSession s(db);
  TCmdPtr cmd = s.Command(u"INSERT INTO T (W, J, N) VALUES (:W, :J, :N)");
  Items(*cmd, u"J", dtWideString, {Variant(u"\u65e5\u672c"), Variant(u"\u65e5")}, 4);
  Items(*cmd, u"N", dtWideString, {Variant(u"\u00e9\u20ac"), Variant(u"\u00ff")}, 8);
  Items(*cmd, u"W", dtWideString, {Variant(u"\u00e9\u20ac"), Variant(u"\u6f22")}, 4);
  EXPECT_THROW(cmd->ExecuteBatch(2, 0), Exception);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), 0);
  Items(*cmd, u"W", dtWideString, {Variant(u"\u00e9\u20ac"), Variant(u"\u00ff")}, 4);
  cmd->ExecuteBatch(2, 0);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE W = x'E980' AND J = x'93FA967B' AND N = x'C3A9E282AC'"), 1);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE W = x'FF' AND J = x'93FA' AND N = x'C3BF'"), 1);
}

// A float item that is NaN or infinite for a column of integers is
// refused in a block as for one statement (the server would store the
// type's least number); a float column takes it.
TEST_P(BatchServerTest, ANonFiniteFloatIsRefusedOnlyForAColumnOfIntegers) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (A INTEGER, F DOUBLE PRECISION)");
  TSession s(db);
  TCmdPtr cmd = s.Command(u"INSERT INTO T (A, F) VALUES (:A, :F)");
  const Variant nan(std::numeric_limits<double>::quiet_NaN());
  Items(*cmd, u"A", dtFloat, {Variant(1.0), nan, Variant(3.0)});
  Items(*cmd, u"F", dtFloat, {nan, Variant(2.0), nan});
  EXPECT_THROW(cmd->ExecuteBatch(3, 0), Exception);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), 0);  // one block: none ran
  Items(*cmd, u"A", dtFloat, {Variant(1.0), Variant(2.0), Variant(3.0)});
  cmd->ExecuteBatch(3, 0);
  EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T WHERE F IS DISTINCT FROM F"), 2);
}

TEST_P(BatchServerTest, AFailingBlockSaysHowManyItemsRan) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (A INTEGER NOT NULL PRIMARY KEY)");
  TSession s(db);
  TCmdPtr cmd;
  cmd = s.Command(u"INSERT INTO T (A) VALUES (:A)");
  std::vector<Variant> values = Ints(0, 400);
  values[300] = Variant(int32_t(5));  // a duplicate in a later block
  Items(*cmd, u"A", dtInt32, values);
  try {
    cmd->ExecuteBatch(400, 0);
    ADD_FAILURE() << "the duplicate went in";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), isc_unique_key_violation);
    const int32_t ran = cmd->ParamsProcessed();
    EXPECT_GT(ran, 0);
    EXPECT_LE(ran, 300);
    EXPECT_NE(e.Message().find(u"\r" + Widen(std::to_string(ran)) + u" batch item(s) were executed"),
              std::u16string::npos)
        << e.what();
    // The blocks before the failing one stay executed.
    EXPECT_EQ(s.Count("SELECT COUNT(*) FROM T"), ran);
  }
  EXPECT_FALSE(cmd->Executing());
  EXPECT_FALSE(cmd->GetPrepared());
}

}  // namespace
}  // namespace dbx::test
