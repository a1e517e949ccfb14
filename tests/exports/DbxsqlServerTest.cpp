// dbxsql end to end over TCP: a script on standard input with DDL, inserts
// with bound values, a failing statement, a select and an update; and the
// same rows as CSV from a --sql argument. (An embedded database file
// cannot be opened by the test and dbxsql at once.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "support/TestServer.h"

namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;

struct RunResult {
  int Status = -1;
  std::string Output;
};

// Runs dbxsql on Db with Arguments (standard error joined to standard
// output when JoinErrors), standard input from Script.
RunResult RunDbxsql(const TestDatabase& Db, const std::string& Arguments, const std::string& Script,
                    bool JoinErrors) {
  const std::string scriptPath = Db.FilePath() + ".sql";
  std::ofstream(scriptPath) << Script;
  setenv("DBX_PASSWORD", Db.Password().c_str(), 1);
  const std::string command = std::string(DBX_SQL_PATH) + " --database '" + Db.ConnectString() + "' --user " +
                              Db.User() + " " + Arguments + " < '" + scriptPath + "'" +
                              (JoinErrors ? " 2>&1" : " 2>/dev/null");
  RunResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) r.Output += buffer;
  const int status = pclose(pipe);
  unsetenv("DBX_PASSWORD");
  std::remove(scriptPath.c_str());
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

constexpr const char* kScript =
    "create table people (id integer not null primary key, name varchar(20),\n"
    "  note blob sub_type text, photo blob sub_type binary, amount numeric(9,2));\n"
    "bind 1 'Zoë Ann' 'first; note' 10.50\n"
    "insert into people (id, name, note, amount) values (?, ?, ?, ?);\n"
    "bind 2 NULL NULL NULL\n"
    "insert into people (id, name, note, amount) values (?, ?, ?, ?);\n"
    "insert into people (id, name, photo) values (3, 'x;y', x'0102');\n"
    "insert into people (id) values (1); -- a duplicate: fails, the script goes on\n"
    "select id, name, note, photo, amount\n"
    "  from people order by id;\n"
    "update people set amount = 1 where id > 1;\n";

TEST(DbxsqlServer, RunsAScriptPrintsTablesAndGoesOnAfterAnError) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  const RunResult r = RunDbxsql(*db, "", kScript, true);
  EXPECT_EQ(r.Status, 1) << r.Output;  // one statement failed
  for (const char* expected : {
           "rows affected: 1\n",
           "error: execute: DBXErrException: ",
           "violation of PRIMARY or UNIQUE KEY constraint",
           "ID | NAME    | NOTE        | PHOTO     | AMOUNT\n"
           "---+---------+-------------+-----------+-------\n"
           " 1 | Zoë Ann | first; note | <null>    |  10.50\n"
           " 2 | <null>  | <null>      | <null>    | <null>\n"
           " 3 | x;y     | <null>      | <2 bytes> | <null>\n"
           "(3 rows)\n",
           "rows affected: 2\n",
           "DBXConnection_Disconnect: 0",
       })
    EXPECT_NE(r.Output.find(expected), std::string::npos) << expected << "\nmissing in\n" << r.Output;
}

TEST(DbxsqlServer, CsvFromAnArgumentKeepsStandardOutputForTheRows) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  db->Execute("create table t (id integer, name varchar(20))");
  db->Execute("insert into t values (1, 'a,b')");
  db->Execute("insert into t values (2, null)");
  const RunResult r = RunDbxsql(*db, "--csv --sql 'select id, name from t order by id'", "", false);
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_EQ(r.Output, "ID,NAME\r\n1,\"a,b\"\r\n2,\r\n");
}

}  // namespace
