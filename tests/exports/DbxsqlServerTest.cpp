// dbxsql end to end over TCP, as a person runs it: scripts on standard
// input, results on standard output, steps and errors on standard error,
// the exit status, transactions as isql keeps them, procedure outputs,
// Ctrl-C, and the command line. (An embedded database file cannot be opened
// by the test and dbxsql at once.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/TestServer.h"

namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;

struct RunResult {
  int Status = -1;  // the exit status; -1 when dbxsql did not exit by itself
  std::string Out;
  std::string Err;
};

// Answers, while dbxsql runs, whether to send it SIGINT now, given its
// standard output so far.
using InterruptWhen = std::function<bool(const std::string& Out)>;

// Runs dbxsql with Arguments and standard input from Script; on Db (its
// login with the password from DBX_PASSWORD) unless Db is null. Sends
// SIGINT each time Interrupt answers true.
RunResult RunDbxsql(const TestDatabase* Db, std::vector<std::string> Arguments, const std::string& Script,
                    const InterruptWhen& Interrupt = nullptr) {
  const std::string scriptPath = testing::TempDir() + "dbxsql-" + std::to_string(getpid()) + ".sql";
  std::ofstream(scriptPath) << Script;
  std::vector<std::string> argv = {DBX_SQL_PATH};
  if (Db != nullptr) argv.insert(argv.end(), {"--database", Db->ConnectString(), "--user", Db->User()});
  argv.insert(argv.end(), Arguments.begin(), Arguments.end());
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(scriptPath.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (Db != nullptr) setenv("DBX_PASSWORD", Db->Password().c_str(), 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&r.Out, &r.Err};
  for (int open = 2; open > 0;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "dbxsql did not end";
      break;
    }
    if (Interrupt && Interrupt(r.Out)) kill(pid, SIGINT);
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::remove(scriptPath.c_str());
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// SIGINT once standard output holds Text.
InterruptWhen OnceOutputHas(std::string Text) {
  return [Text = std::move(Text), sent = false](const std::string& Out) mutable {
    if (sent || Out.find(Text) == std::string::npos) return false;
    return sent = true;
  };
}

// SIGINT once for each of Texts in turn, when a statement holding it runs
// on the server in another attachment of Db's user than the test's own.
InterruptWhen OnceRunningOnServer(TestDatabase& Db, std::vector<std::string> Texts) {
  return [&Db, Texts = std::move(Texts), next = size_t{0}](const std::string&) mutable {
    if (next == Texts.size()) return false;
    try {
      // Fails (division by zero) while no such statement runs.
      Db.Execute(
          "execute block as declare x integer; begin if (not exists (select 1 from mon$statements "
          "where mon$state = 1 and mon$attachment_id <> current_connection and mon$sql_text containing '" +
          Texts[next] + "')) then x = 1 / 0; end");
    } catch (const std::runtime_error&) {
      return false;
    }
    ++next;
    return true;
  };
}

void ExpectHas(const std::string& Text, const std::string& Part) {
  EXPECT_NE(Text.find(Part), std::string::npos) << "missing: " << Part << "\nin:\n" << Text;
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
  const RunResult r = RunDbxsql(db.get(), {}, kScript);
  EXPECT_EQ(r.Status, 1) << r.Err;  // one statement failed
  // Standard output holds the results only; the steps are on standard error.
  EXPECT_EQ(r.Out,
            "rows affected: 0\n"
            "rows affected: 1\n"
            "rows affected: 1\n"
            "rows affected: 1\n"
            "ID | NAME    | NOTE        | PHOTO     | AMOUNT\n"
            "---+---------+-------------+-----------+-------\n"
            " 1 | Zoë Ann | first; note | <null>    |  10.50\n"
            " 2 | <null>  | <null>      | <null>    | <null>\n"
            " 3 | x;y     | <null>      | <2 bytes> | <null>\n"
            "(3 rows)\n"
            "rows affected: 2\n");
  ExpectHas(r.Err, "error at line 8: execute: DBXErrException: ");
  ExpectHas(r.Err, "violation of PRIMARY or UNIQUE KEY constraint");
  ExpectHas(r.Err, "DBXConnection_Connect(" + db->ConnectString() + "): 0");
  ExpectHas(r.Err, "DBXConnection_Disconnect: 0");
}

TEST(DbxsqlServer, CsvFromAnArgumentKeepsStandardOutputForTheRows) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  db->Execute("create table t (id integer, name varchar(20))");
  db->Execute("insert into t values (1, 'a,b')");
  db->Execute("insert into t values (2, null)");
  const RunResult r = RunDbxsql(db.get(), {"--csv", "--sql", "select id, name from t order by id"}, "");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "ID,NAME\r\n1,\"a,b\"\r\n2,\r\n");
}

// Regression: the server's message lines were joined by a bare CR, so each
// overwrote the one before on a terminal, and control characters the
// server echoed (an arrow key's ESC) reached the terminal raw. A script's
// error did not say where its statement began.
TEST(DbxsqlServer, ErrorsNameTheirLineAndPrintEachPartOnItsOwnLine) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  const RunResult r = RunDbxsql(db.get(), {},
                                "\n-- a comment\nbind 1\nselect ? from rdb$database;\n"
                                "select *\n  from nosuchtable;\n"
                                "select \x1b[A from rdb$database;\n");
  EXPECT_EQ(r.Status, 1);
  ExpectHas(r.Err,
            "error at line 5: execute: DBXErrException: Undefined name.\n"
            "  Dynamic SQL Error\n"
            "  SQL error code = -204\n"
            "  Table unknown\n"
            "  NOSUCHTABLE\n");
  ExpectHas(r.Err, "error at line 7: execute: DBXErrException: ");
  ExpectHas(r.Err, "\\x1b");
  EXPECT_EQ(r.Err.find('\r'), std::string::npos);
  EXPECT_EQ(r.Err.find('\x1b'), std::string::npos);
}

// Regression: every statement committed at once, so "insert; rollback;"
// kept the row, and "commit" without "begin" failed with status 1.
// Statements now run in one transaction until COMMIT or ROLLBACK, DDL
// commits on its own, the end of input and "exit" commit, "quit" rolls
// back; --autocommit commits each statement.
TEST(DbxsqlServer, TransactionsLastUntilCommitOrRollbackAsInIsql) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  db->Execute("create table t (id integer)");
  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* Script;
    const char* Rows;  // the ids committed, as CSV lines
    int Status;
  } cases[] = {
      {"rollback statement", {}, "insert into t values (1);\nrollback;\n", "", 0},
      {"rollback command", {}, "insert into t values (1);\nrollback\n", "", 0},
      {"commit work, then quit",
       {},
       "insert into t values (2);\ncommit work;\ninsert into t values (3);\nquit\n",
       "2\r\n",
       0},
      {"end of input commits", {}, "insert into t values (4);\n", "4\r\n", 0},
      {"exit commits", {}, "insert into t values (5);\nexit\ninsert into t values (6);\n", "5\r\n", 0},
      {"commit with nothing begun", {}, "commit;\ncommit\n", "", 0},
      {"ddl commits on its own", {}, "insert into t values (7);\ncreate table u (a integer);\nrollback;\n", "", 0},
      {"a failed statement leaves the transaction",
       {},
       "insert into t values (8);\ninsert into t values ('x');\ncommit;\n",
       "8\r\n",
       1},
      {"autocommit", {"--autocommit"}, "insert into t values (9);\nrollback;\n", "9\r\n", 0},
      {"autocommit in a begun transaction",
       {"--autocommit"},
       "begin\ninsert into t values (10);\nrollback\ninsert into t values (11);\n",
       "11\r\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    db->Execute("delete from t");
    const RunResult r = RunDbxsql(db.get(), c.Arguments, c.Script);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    const RunResult rows = RunDbxsql(db.get(), {"--csv", "--sql", "select id from t order by id"}, "");
    EXPECT_EQ(rows.Out, std::string("ID\r\n") + c.Rows);
  }
  // The table created by the "ddl" case stayed.
  const RunResult ddl = RunDbxsql(db.get(), {"--csv", "--sql", "select count(*) from u"}, "");
  EXPECT_EQ(ddl.Out, "COUNT\r\n0\r\n") << ddl.Err;
}

// Regression: EXECUTE PROCEDURE printed "rows affected: 0" and no outputs.
TEST(DbxsqlServer, ExecuteProcedureShowsItsOutputsAsOneRow) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  db->Execute(
      "create procedure twice (x integer) returns (y integer, \"Mixed Case\" varchar(10), d double precision) "
      "as begin y = x * 2; \"Mixed Case\" = 'a''b'; d = x / 3e0; end");
  db->Execute("create table log (x integer)");
  db->Execute("create procedure quiet (x integer) as begin insert into log values (:x); end");
  const RunResult r = RunDbxsql(db.get(), {},
                                "execute procedure twice 21;\n"
                                "bind 5\nEXECUTE PROCEDURE TWICE (?);\n"
                                "execute procedure quiet 1;\n"
                                "execute procedure nosuchprocedure 1;\n");
  EXPECT_EQ(r.Status, 1) << r.Err;  // the last one fails
  EXPECT_EQ(r.Out,
            "Y  | Mixed Case | D\n"
            "---+------------+--\n"
            "42 | a'b        | 7\n"
            "(1 row)\n"
            "Y  | Mixed Case | D\n"
            "---+------------+-------------------\n"
            "10 | a'b        | 1.6666666666666667\n"
            "(1 row)\n"
            "rows affected: 0\n");
  ExpectHas(r.Err, "error at line 5: execute: DBXErrException: ");
  ExpectHas(r.Err, "NOSUCHPROCEDURE");
}

// Regression: a bind line for a statement without "?" markers was ignored
// in silence. Values and markers must match, and the statement does not
// run when they do not.
TEST(DbxsqlServer, BoundValuesMustMatchTheMarkers) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  db->Execute("create table t (id integer)");
  const RunResult r = RunDbxsql(db.get(), {"--csv"},
                                "bind 1\ninsert into t values (1);\n"
                                "bind 2 3\ninsert into t values (?);\n"
                                "bind 4\ninsert into t values (?);\n"
                                "select id from t;\n");
  EXPECT_EQ(r.Status, 1);
  ExpectHas(r.Err, "error at line 2: bind: 1 value is bound but the statement has no ? markers\n");
  ExpectHas(r.Err, "error at line 4: bind: 2 values are bound but the statement has 1 ? marker\n");
  EXPECT_EQ(r.Out, "ID\r\n4\r\n");
}

// Regression: doubles printed with 15 significant digits did not read back,
// and a FLOAT 0.1 showed as 0.100000001490116.
TEST(DbxsqlServer, FloatingPointValuesPrintTheShortestExactText) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  const RunResult r = RunDbxsql(
      db.get(),
      {"--csv", "--sql", "select 1e0/3, cast(0.1 as float), cast(0.1 as double precision) from rdb$database"}, "");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "DIVIDE,CAST,CAST_1\r\n0.3333333333333333,0.1,0.1\r\n");
}

// --quiet keeps the connection steps off both streams (failures still show);
// -h and --help print the usage and succeed; a usage error is status 2.
TEST(DbxsqlServer, QuietHelpAndUsage) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  const RunResult quiet = RunDbxsql(db.get(), {"--quiet", "--sql", "select 1 as n from rdb$database"}, "");
  EXPECT_EQ(quiet.Status, 0) << quiet.Err;
  EXPECT_EQ(quiet.Out, "N\n-\n1\n(1 row)\n");
  EXPECT_EQ(quiet.Err, "");
  for (const char* help : {"-h", "--help"}) {
    const RunResult r = RunDbxsql(nullptr, {help}, "");
    EXPECT_EQ(r.Status, 0) << help;
    ExpectHas(r.Out, "usage: dbxsql");
  }
  EXPECT_EQ(RunDbxsql(nullptr, {"--no-such-option"}, "").Status, 2);
}

// Regression: Ctrl-C on a long query let the client library shut the
// attachment down, and every later statement failed with "connection
// shutdown". The result stops, the session and its connection go on.
TEST(DbxsqlServer, CtrlCStopsTheResultAndTheSessionGoesOn) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  db->Execute("create table t (id integer)");
  const RunResult r = RunDbxsql(db.get(), {"--csv"},
                                "insert into t values (1);\n"
                                "set term ^;\n"
                                "execute block returns (n integer) as begin n = 0;\n"
                                "  while (n < 100000000) do begin n = n + 1; suspend; end end^\n"
                                "set term ;^\n"
                                "select 'after' as s from rdb$database;\n",
                                OnceOutputHas("\r\n1000\r\n"));
  EXPECT_EQ(r.Status, 1) << r.Err;  // the interrupted statement failed
  ExpectHas(r.Err, "error at line 3: interrupted");
  ExpectHas(r.Out, "S\r\nafter\r\n");
  EXPECT_EQ(r.Err.find("shutdown"), std::string::npos) << r.Err;
  // The transaction went on and was committed at the end.
  EXPECT_EQ(RunDbxsql(db.get(), {"--csv", "--sql", "select id from t"}, "").Out, "ID\r\n1\r\n");
}

// Regression: Ctrl-C during a statement that works long before its first
// row (or returns none) let it run to its end. It is cancelled and fails
// with the server's message; the server undoes that statement alone, so the
// transaction goes on, and a second cancel in the session works as well.
TEST(DbxsqlServer, CtrlCCancelsTheRunningStatementAndTheTransactionGoesOn) {
  auto db = std::make_unique<TestDatabase>(Target::Tcp);
  db->Execute("create table t (id integer)");
  // Each runs for minutes unless cancelled.
  const std::string join =
      " from rdb$fields a cross join rdb$fields b cross join rdb$fields c cross join rdb$fields d";
  const RunResult r = RunDbxsql(db.get(), {"--csv"},
                                "insert into t values (1);\n"
                                "update t set id = id + (select count(*)" +
                                    join +
                                    ");\n"
                                    "select count(*) as long_count" +
                                    join +
                                    ";\n"
                                    "select id from t;\n",
                                OnceRunningOnServer(*db, {"update t set", "long_count"}));
  // Whatever happened, nothing of dbxsql's goes on running on the server.
  db->Execute("delete from mon$attachments where mon$attachment_id <> current_connection");
  EXPECT_EQ(r.Status, 1) << r.Err;  // as isql's for a failed statement in a script
  // The update fails in its execute, the count (a result) in its first row.
  const std::string cancelled =
      "DBXErrException: Unsuccessful execution caused by system error that does not preclude successful "
      "execution of subsequent statements.\n  operation was cancelled\n";
  ExpectHas(r.Err, "error at line 2: execute: " + cancelled);
  ExpectHas(r.Err, "error at line 3: next row: " + cancelled);
  EXPECT_EQ(r.Out, "LONG_COUNT\r\nID\r\n1\r\n");
  EXPECT_EQ(r.Err.find("shutdown"), std::string::npos) << r.Err;
  // The insert before the cancelled statements was committed at the end.
  EXPECT_EQ(RunDbxsql(db.get(), {"--csv", "--sql", "select id from t"}, "").Out, "ID\r\n1\r\n");
}

}  // namespace
