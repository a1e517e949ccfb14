// A live handle passed to an export of another kind answers 4 (invalid
// handle) also once the driver remembers it from a call of its own: a
// connection given to command, reader and row exports, a command given to
// reader exports, and a transaction given to reader and row exports (a
// transaction record is no driver object at all). Each call is made twice,
// so that the second one meets the handle already remembered.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

class RememberedHandleServer : public CommandServer {};

TEST_P(RememberedHandleServer, AHandleOfAnotherKindIsRefusedOnceRemembered) {
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"SELECT 1 FROM RDB$DATABASE", 0), 0) << Say(Error(cmd));
  std::int64_t isolation = 0;
  ASSERT_EQ(Api().DBXConnection_GetIsolation(Conn, &isolation), 0) << Say(Error(Conn));
  Handle tr = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(Conn, &tr, 0), 0) << Say(Error(Conn));
  ASSERT_NE(tr, nullptr);

  std::int64_t i64 = 0;
  std::int32_t i32 = 0, isNull = 0;
  double d = 0;
  char16_t wide[8] = {};
  const auto& a = Api();
  using Call = std::function<Result(Handle)>;
  const Call next = [&](Handle h) { return a.DBXReader_Next(h); };
  const Call columns = [&](Handle h) { return a.DBXReader_GetColumnCount(h, &i64); };
  const Call getInt32 = [&](Handle h) { return a.DBXRow_GetInt32(h, 0, &i32, &isNull); };
  const Call getDouble = [&](Handle h) { return a.DBXRow_GetDouble(h, 0, &d, &isNull); };
  const Call getWide = [&](Handle h) { return a.DBXRow_GetWideString(h, 0, wide, &isNull); };
  const Call setInt32 = [&](Handle h) { return a.DBXWritableRow_SetInt32(h, 0, 1); };
  const Call prepare = [&](Handle h) { return a.DBXCommand_Prepare(h, u"SELECT 1 FROM RDB$DATABASE", 0); };
  struct Case {
    const char* What;
    Handle Given;
    std::vector<Call> Calls;
  };
  const Case cases[] = {
      {"a connection", Conn, {next, columns, getInt32, getDouble, getWide, setInt32, prepare}},
      {"a command", cmd, {next, columns}},
      {"a transaction", tr, {next, columns, getInt32, getDouble, getWide, setInt32, prepare}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < c.Calls.size(); ++i) {
      SCOPED_TRACE(std::string(c.What) + ", call " + std::to_string(i));
      EXPECT_EQ(c.Calls[i](c.Given), 4);
      EXPECT_EQ(c.Calls[i](c.Given), 4);
    }
  }
  // Each handle still serves its own kind.
  EXPECT_EQ(Api().DBXConnection_Commit(Conn, tr), 0) << Say(Error(Conn));
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
  ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
  EXPECT_EQ(Api().DBXRow_GetInt32(reader, 0, &i32, &isNull), 0);
  EXPECT_EQ(i32, 1);
}

INSTANTIATE_TEST_SUITE_P(Targets, RememberedHandleServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
