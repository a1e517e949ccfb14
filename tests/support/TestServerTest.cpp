// The server fixture itself: databases of each kind can be made, used and
// dropped on both targets.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestServer.h"

namespace dbx::test {
namespace {

class TestServerFixture : public ::testing::TestWithParam<Target> {};

TEST_P(TestServerFixture, CreatesUsesAndDropsDatabases) {
  struct Case {
    const char* charset;
    int dialect;
  } cases[] = {{"UTF8", 3}, {"NONE", 3}, {"WIN1252", 3}, {"NONE", 1}};
  for (const auto& c : cases) {
    std::string path;
    {
      TestDatabase db(GetParam(), {c.charset, c.dialect});
      path = db.FilePath();
      db.Execute("CREATE TABLE T (ID INTEGER)");
      db.Execute("INSERT INTO T VALUES (1)");
      EXPECT_THROW(db.Execute("INSERT INTO NO_SUCH_TABLE VALUES (1)"), std::runtime_error);
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, TestServerFixture, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return TargetName(info.param); });

}  // namespace
}  // namespace dbx::test
