// A prepared statement executed again binds by what its last execute left
// in the client's descriptor while every parameter keeps its layout. Each
// way a parameter's layout can change between two executes of one prepared
// statement must reach the server with the new value: a re-declared type or
// size, a text longer than the last, a value set null and a value again,
// and a new statement text on the same command.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command::bind_plan {
namespace {

// The statement stays prepared between executes ("Prepared") in a
// transaction of the host's (the automatic commit would release it), as an
// application that executes it again and again works.
class BindPlanServer : public CommandServer {
 protected:
  Handle PreparedCommand() {
    if (Prepared == nullptr) Prepared = Connect({{u"Prepared", u"True"}});
    EXPECT_EQ(Api().DBXConnection_BeginTransaction(Prepared, &Transaction, 0), 0) << Say(Error(Prepared));
    return NewCommand(Prepared);
  }
  void Commit() { EXPECT_EQ(Api().DBXConnection_Commit(Prepared, Transaction), 0) << Say(Error(Prepared)); }
  Handle Prepared = nullptr;
  Handle Transaction = nullptr;
};

using Step = std::function<void(const dbxhost::DriverApi&, Handle)>;

struct Case {
  const char* Name;
  Step First;              // parameter 1 before the first execute
  Step Change;             // parameter 1 before the second execute
  const char16_t* Stored;  // the second row's text, nullptr for NULL
};

TEST_P(BindPlanServer, ALayoutChangedBetweenExecutesBindsTheNewValue) {
  Run(u"CREATE TABLE plan_rows (id INTEGER, v VARCHAR(40))");
  auto int32 = [](std::int32_t v) {
    return [v](const dbxhost::DriverApi& a, Handle h) { ASSERT_EQ(a.DBXWritableRow_SetInt32(h, 1, v), 0); };
  };
  auto text = [](std::u16string v) {
    return [v](const dbxhost::DriverApi& a, Handle h) {
      ASSERT_EQ(a.DBXWritableRow_SetWideString(h, 1, v.c_str()), 0);
    };
  };
  auto redeclared = [this](std::int64_t type, std::int64_t size, Step set) {
    return [this, type, size, set](const dbxhost::DriverApi& a, Handle h) {
      Declare(h, 1, type, size);
      set(a, h);
    };
  };
  auto setNull = [](const dbxhost::DriverApi& a, Handle h) { ASSERT_EQ(a.DBXWritableRow_SetNull(h, 1), 0); };
  const Step firstInt = redeclared(kInt32, 4, int32(7));
  const Step firstText = redeclared(kWideString, 8, text(u"ab"));
  const std::vector<Case> cases = {
      {"the same layout", firstInt, int32(8), u"8"},
      {"int32 to int16", firstInt,
       redeclared(
           kInt16, 2,
           [](const dbxhost::DriverApi& a, Handle h) { ASSERT_EQ(a.DBXWritableRow_SetInt16(h, 1, 12), 0); }),
       u"12"},
      {"int32 to int64", firstInt,
       redeclared(kInt64, 8,
                  [](const dbxhost::DriverApi& a, Handle h) {
                    ASSERT_EQ(a.DBXWritableRow_SetInt64(h, 1, 1234567890123), 0);
                  }),
       u"1234567890123"},
      {"int32 to text", firstInt, redeclared(kWideString, 20, text(u"twelve")), u"twelve"},
      {"text to int32", firstText, redeclared(kInt32, 4, int32(70000)), u"70000"},
      {"longer text", firstText, text(u"a text longer than the first"), u"a text longer than the first"},
      {"text re-sized", firstText, redeclared(kWideString, 30, text(u"thirty wide")), u"thirty wide"},
      {"set null", firstInt, setNull, nullptr},
      {"null then a value", redeclared(kInt32, 4, setNull), int32(9), u"9"},
  };
  std::int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Handle cmd = PreparedCommand();
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO plan_rows VALUES (?, ?)", 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kInt32, 4);
    Handle none = nullptr;
    for (const Step& step : {c.First, c.Change}) {
      ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, ++id), 0);
      step(Api(), cmd);
      ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    }
    ASSERT_EQ(Api().DBXBase_Close(cmd), 0);
    Commit();
    const std::u16string row = u" FROM plan_rows WHERE id = " + dbxhost::ToUtf16(std::to_string(id));
    if (c.Stored == nullptr)
      EXPECT_EQ(Scalar(u"SELECT COUNT(*)" + row + u" AND v IS NULL"), 1);
    else
      EXPECT_EQ(Scalar(u"SELECT COUNT(*)" + row + u" AND v = '" + c.Stored + u"'"), 1);
  }
}

// A new text on the same command, and an execute the server refused, are
// followed by executes that bind every value again.
TEST_P(BindPlanServer, ANewTextOrAFailedExecuteIsFollowedByTheRightValues) {
  Run(u"CREATE TABLE plan_texts (id INTEGER, n SMALLINT, v VARCHAR(4))");
  Handle cmd = PreparedCommand();
  Handle none = nullptr;
  auto execute = [&](std::int32_t id, std::int16_t n) {
    EXPECT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, id), 0);
    EXPECT_EQ(Api().DBXWritableRow_SetInt16(cmd, 1, n), 0);
    return Api().DBXCommand_Execute(cmd, &none);
  };
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO plan_texts (id, n) VALUES (?, ?)", 0), 0)
      << Say(Error(cmd));
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kInt16, 2);
  ASSERT_EQ(execute(1, 10), 0) << Say(Error(cmd));
  ASSERT_EQ(execute(2, 20), 0) << Say(Error(cmd));
  // The same positions now stand for other columns of other types.
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO plan_texts (n, id, v) VALUES (?, ?, ?)", 0), 0)
      << Say(Error(cmd));
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kInt16, 2);
  Declare(cmd, 2, kWideString, 8);
  ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 2, u"abc"), 0);
  ASSERT_EQ(execute(30, 3), 0) << Say(Error(cmd));
  ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 2, u"too long"), 0);
  EXPECT_NE(execute(40, 4), 0);
  ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 2, u"ok"), 0);
  ASSERT_EQ(execute(50, 5), 0) << Say(Error(cmd));
  Commit();
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM plan_texts WHERE id = 1 AND n = 10 AND v IS NULL"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM plan_texts WHERE id = 2 AND n = 20 AND v IS NULL"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM plan_texts WHERE id = 3 AND n = 30 AND v = 'abc'"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM plan_texts WHERE id = 5 AND n = 50 AND v = 'ok'"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM plan_texts"), 4);
}

INSTANTIATE_TEST_SUITE_P(Targets, BindPlanServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command::bind_plan
