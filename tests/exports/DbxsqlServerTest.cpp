// dbxsql end to end over TCP, as a person runs it, as one table: each row
// is an input (a script on standard input, from a pipe or a terminal; the
// command line; Ctrl-C sent, input written or another connection's
// transaction ended when something is seen) and what it must give
// (standard output, standard error, the exit status, and the ids left in
// table T, read afterwards on a connection of the test's own). (An
// embedded database file cannot be opened by the test and dbxsql at once.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "support/TestServer.h"

namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;
using dbxhost::Handle;
using Ids = std::vector<std::int32_t>;

// What a step of a row waits for: its text on standard output or standard
// error after what the last step watching the streams saw; a statement
// holding its text running on the server in an attachment other than the
// test's own; the same, once it has read a record (a query is then in its
// fetch, not between its execute and its first fetch); or its text, an SQL
// condition, holding on the test's own connection (which reads what is
// committed). The last three move nothing: what dbxsql wrote before may
// not have been read yet.
enum class Watch { Out, Err, Server, Reading, Holds };
// What the step then does: send SIGINT, write to the input, end it, or end
// the row's held transaction (Case::Held).
enum class Act { Interrupt, Write, EndInput, Commit, Rollback };

struct Step {
  Watch When = Watch::Out;
  std::string Text = {};
  Act Do = Act::Interrupt;
  std::string Input = {};  // what Act::Write writes
};

// Standard input: a pipe, or a terminal (a pseudo-terminal without echo).
enum class Input { Pipe, Terminal };

// A statement with one "?" marker run with a new array of Table.Column
// bound to it: its elements as the client's slice layout holds them.
struct ArrayStatement {
  std::string Sql, Table, Column, Elements;
};

struct Case {
  const char* Name = "";
  std::vector<std::string> Setup = {};      // run before dbxsql, after T is made anew as T (ID INTEGER)
  std::vector<ArrayStatement> Arrays = {};  // run after Setup: what SQL cannot write
  // Run after Setup in a transaction of the test's own left open while
  // dbxsql runs, until a step ends it (else it is rolled back).
  std::vector<std::string> Held = {};
  std::vector<std::string> Flags = {};  // after the login (--database, --user; the password from DBX_PASSWORD)
  std::string Script = {};              // standard input; "{db}" stands for the database's connect string
  Input From = Input::Pipe;
  bool EndInput = true;          // after the script; false: a step ends it, or nothing does
  std::vector<Step> Steps = {};  // in order; each waits for the one before
  bool Login = true;
  // What dbxsql gives. Out and Err: the whole text, where "{...}" stands
  // for any text and "{db}" for the database's connect string.
  std::string Out = {};
  std::string Err = {};
  int Status = 0;                   // the exit status, or 128 + the signal that ended dbxsql
  std::optional<Ids> Left = Ids{};  // the ids in T, ascending; nothing: T cannot be read
  std::string After = {};           // an SQL condition that holds afterwards, on the test's own connection
};

struct RunResult {
  int Status = -1;
  std::string Out;
  std::string Err;
  bool StepsDone = false;
};

// Whether Text matches Pattern: its literal parts in order, the first at
// the start and the last at the end, anything where "{...}" stands.
bool Matches(const std::string& Text, const std::string& Pattern) {
  static const std::string kAny = "{...}";
  size_t at = 0, from = 0;
  for (bool first = true;; first = false) {
    const size_t any = Pattern.find(kAny, from);
    const std::string part = Pattern.substr(from, any == std::string::npos ? std::string::npos : any - from);
    if (any == std::string::npos) {
      // The last part after what the parts before it took.
      return Text.size() >= at + part.size() && Text.compare(Text.size() - part.size(), part.size(), part) == 0 &&
             (!first || Text.size() == part.size());
    }
    const size_t found =
        first ? (Text.compare(0, part.size(), part) == 0 ? 0 : std::string::npos) : Text.find(part, at);
    if (found == std::string::npos) return false;
    at = found + part.size();
    from = any + kAny.size();
  }
}

std::string Replace(std::string Text, const std::string& From, const std::string& To) {
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
  return Text;
}

// Whether the SQL condition Condition holds on Db's own connection.
bool Holds(TestDatabase& Db, const std::string& Condition) {
  try {
    // Fails (division by zero) while it does not.
    Db.Execute("execute block as declare x integer; begin if (not (" + Condition + ")) then x = 1 / 0; end");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Whether a statement holding Text runs on the server in another attachment
// than Db's own.
bool RunningOnServer(TestDatabase& Db, const std::string& Text, bool HasRead = false) {
  return Holds(Db,
               "exists (select 1 from mon$statements s where s.mon$state = 1 and s.mon$attachment_id <> "
               "current_connection and s.mon$sql_text containing '" +
                   Text + "'" +
                   (HasRead ? " and exists (select 1 from mon$record_stats r where r.mon$stat_id = s.mon$stat_id "
                              "and r.mon$record_seq_reads > 0)"
                            : "") +
                   ")");
}

// A connection of the test's own through the driver, in one transaction,
// rolled back when it goes unless ended before. The transaction waits on
// locks, as isql's do: committing DDL on a procedure waits until another
// attachment lets go of the procedure it holds (the test's own, which
// created it).
class OwnConnection {
 public:
  OwnConnection(const dbxhost::DriverLibrary& Lib, TestDatabase& Db) : FLib(Lib), FApi(Lib.Api()) {
    dbxhost::Properties props;
    props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
    if (FApi.DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &FDriver) != 0) return;
    dbxhost::Properties login;
    login.Add(std::string_view("Database"), Db.ConnectString());
    login.Add(std::string_view("User_Name"), Db.User());
    login.Add(std::string_view("Password"), Db.Password());
    login.Add(std::string_view("WaitOnLocks"), std::string_view("True"));
    FOk = FApi.DBXDriver_CreateConnection(FDriver, &FConnection) == 0 &&
          FApi.DBXConnection_Connect(FConnection, login.Count(), login.Names(), login.Values()) == 0 &&
          FApi.DBXConnection_BeginTransaction(FConnection, &FTransaction, 0) == 0 &&
          FApi.DBXConnection_CreateCommand(FConnection, u"Dbx.SQL", &FCommand) == 0;
  }
  ~OwnConnection() {
    if (FCommand != nullptr) FApi.DBXBase_Close(FCommand);
    End(false);
    if (FConnection != nullptr) {
      FApi.DBXConnection_Disconnect(FConnection);
      FApi.DBXBase_Close(FConnection);
    }
    if (FDriver != nullptr) FApi.DBXBase_Close(FDriver);
  }
  OwnConnection(const OwnConnection&) = delete;
  OwnConnection& operator=(const OwnConnection&) = delete;

  // Runs Sql in the transaction: its reader (null for a statement without
  // rows), or nothing when it fails.
  std::optional<Handle> Execute(const std::string& Sql) {
    Handle reader = nullptr;
    if (!FOk || FApi.DBXCommand_ExecuteImmediate(FCommand, dbxhost::ToUtf16(Sql).c_str(), &reader) != 0) return {};
    return reader;
  }
  // Commits or rolls back the transaction (once).
  void End(bool Commit) {
    if (FTransaction == nullptr) return;
    if (Commit) {
      EXPECT_EQ(FApi.DBXConnection_Commit(FConnection, FTransaction), 0)
          << dbxhost::ToUtf8(FLib.ErrorMessage(FConnection));
    } else {
      FApi.DBXConnection_Rollback(FConnection, FTransaction);
    }
    FTransaction = nullptr;
  }

 private:
  const dbxhost::DriverLibrary& FLib;
  const dbxhost::DriverApi& FApi;
  Handle FDriver = nullptr, FConnection = nullptr, FTransaction = nullptr, FCommand = nullptr;
  bool FOk = false;
};

// dbxsql as a child process: its standard input (a pipe or a terminal the
// test writes), output and error (pipes the test reads).
class Child {
 public:
  Child(const std::vector<std::string>& Argv, const std::string& Password, Input From) {
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    if (From == Input::Pipe) {
      if (pipe(in) != 0) throw std::runtime_error("pipe");
    } else {
      termios mode{};
      if (openpty(&in[1], &in[0], nullptr, nullptr, nullptr) != 0 || tcgetattr(in[0], &mode) != 0)
        throw std::runtime_error("openpty");
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nothing the test writes comes back to it
      tcsetattr(in[0], TCSANOW, &mode);
    }
    FTerminal = From == Input::Terminal;
    Pid = fork();
    if (Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (!Password.empty()) setenv("DBX_PASSWORD", Password.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    for (int fd : {in[0], out[1], err[1]}) close(fd);
    FIn = in[1];
    FOut = out[0];
    FErr = err[0];
  }
  ~Child() {
    for (int fd : {FIn, FOut, FErr}) {
      if (fd >= 0) close(fd);
    }
  }

  void Write(const std::string& Text) {
    if (FIn >= 0 && !Text.empty()) {
      EXPECT_EQ(write(FIn, Text.data(), Text.size()), ssize_t(Text.size()));
    }
  }
  // The end of input: the pipe closed, or the terminal's end-of-file
  // character at the start of a line.
  void EndInput() {
    if (FTerminal) {
      Write("\x04");
    } else if (FIn >= 0) {
      close(FIn);
      FIn = -1;
    }
  }

  // Reads what the child writes until it closes both streams (then its
  // exit status) or the deadline passes (then it is killed); Poll runs
  // after each read or quiet interval.
  int Collect(RunResult& R, const std::function<void()>& Poll) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    std::string* texts[2] = {&R.Out, &R.Err};
    for (int open = 2; open > 0;) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(Pid, SIGKILL);
        ADD_FAILURE() << "dbxsql did not end";
        break;
      }
      Poll();
      if (poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          texts[i]->append(buffer, static_cast<size_t>(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }

  pid_t Pid = -1;

 private:
  bool FTerminal = false;
  int FIn = -1, FOut = -1, FErr = -1;
};

class DbxsqlServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The client library before the driver (see ConnectionServerTest.cpp).
    dlopen(dbx::test::ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
    signal(SIGPIPE, SIG_IGN);  // dbxsql may end before it has read its input
  }
  static void TearDownTestSuite() { Library.reset(); }

  void SetUp() override { Db = std::make_unique<TestDatabase>(Target::Tcp); }

  // Nothing of an earlier run goes on on the server; T is made anew.
  void Reset() {
    Db->Execute("delete from mon$attachments where mon$attachment_id <> current_connection");
    Db->Execute("recreate table t (id integer)");
  }

  RunResult Run(const Case& C) {
    std::optional<OwnConnection> held;
    if (!C.Held.empty()) held.emplace(*Library, *Db);
    for (const std::string& sql : C.Held) EXPECT_TRUE(held->Execute(sql)) << sql;
    std::vector<std::string> argv = {DBX_SQL_PATH};
    if (C.Login) argv.insert(argv.end(), {"--database", Db->ConnectString(), "--user", Db->User()});
    argv.insert(argv.end(), C.Flags.begin(), C.Flags.end());
    Child child(argv, C.Login ? Db->Password() : "", C.From);
    child.Write(Replace(C.Script, "{db}", Db->ConnectString()));
    if (C.EndInput) child.EndInput();
    RunResult r;
    size_t next = 0, outSeen = 0, errSeen = 0;  // what the steps before saw
    r.Status = child.Collect(r, [&] {
      if (next == C.Steps.size()) return;
      const Step& s = C.Steps[next];
      const bool seen = s.When == Watch::Out       ? r.Out.find(s.Text, outSeen) != std::string::npos
                        : s.When == Watch::Err     ? r.Err.find(s.Text, errSeen) != std::string::npos
                        : s.When == Watch::Server  ? RunningOnServer(*Db, s.Text)
                        : s.When == Watch::Reading ? RunningOnServer(*Db, s.Text, true)
                                                   : Holds(*Db, s.Text);
      if (!seen) return;
      ++next;
      if (s.When == Watch::Out || s.When == Watch::Err) {
        outSeen = r.Out.size();
        errSeen = r.Err.size();
      }
      if (s.Do == Act::Interrupt) kill(child.Pid, SIGINT);
      if (s.Do == Act::Write) child.Write(s.Input);
      if (s.Do == Act::EndInput) child.EndInput();
      if (s.Do == Act::Commit || s.Do == Act::Rollback) held->End(s.Do == Act::Commit);
    });
    r.StepsDone = next == C.Steps.size();
    return r;
  }

  // The ids in T, read on a connection of the test's own through the
  // driver; nothing when T cannot be read.
  std::optional<Ids> IdsLeft() {
    const dbxhost::DriverApi& api = Library->Api();
    OwnConnection own(*Library, *Db);
    const std::optional<Handle> reader = own.Execute("select id from t order by id");
    if (!reader || *reader == nullptr) return {};
    Ids ids;
    std::int32_t id = 0, isNull = 0;
    while (api.DBXReader_Next(*reader) == 0 && api.DBXRow_GetInt32(*reader, 0, &id, &isNull) == 0)
      ids.push_back(id);
    api.DBXBase_Close(*reader);
    return ids;
  }

  void Check(const std::vector<Case>& Cases) {
    for (const Case& c : Cases) {
      SCOPED_TRACE(c.Name);
      Reset();
      for (const std::string& sql : c.Setup) Db->Execute(sql);
      for (const ArrayStatement& a : c.Arrays) Db->ExecuteWithArray(a.Sql, a.Table, a.Column, a.Elements);
      const RunResult r = Run(c);
      EXPECT_TRUE(r.StepsDone) << "a step saw nothing";
      EXPECT_EQ(r.Status, c.Status) << r.Err;
      EXPECT_TRUE(Matches(r.Out, Replace(c.Out, "{db}", Db->ConnectString()))) << "standard output:\n" << r.Out;
      EXPECT_TRUE(Matches(r.Err, Replace(c.Err, "{db}", Db->ConnectString()))) << "standard error:\n" << r.Err;
      Db->Execute("delete from mon$attachments where mon$attachment_id <> current_connection");
      EXPECT_EQ(IdsLeft(), c.Left);
      if (!c.After.empty()) {
        EXPECT_TRUE(Holds(*Db, c.After)) << c.After;
      }
      // No row makes a database beside the test's ("{db}.other" in a script names one).
      EXPECT_FALSE(std::filesystem::exists(Db->FilePath() + ".other"));
    }
  }

  static inline std::unique_ptr<dbxhost::DriverLibrary> Library;
  std::unique_ptr<TestDatabase> Db;
};

// Each runs for minutes unless cancelled.
const std::string kLongJoin =
    " from rdb$fields a cross join rdb$fields b cross join rdb$fields c cross join rdb$fields d";
// What dbxsql notes at once on a Ctrl-C, at a terminal and in a script.
const std::string kPromptNote = "\ndbxsql: interrupted (Ctrl-C again ends dbxsql)\n";
const std::string kScriptNote = "\ndbxsql: interrupted: the script stops (Ctrl-C again ends dbxsql)\n";
// What a script Ctrl-C stopped says once it has rolled back.
const std::string kRolledBack = "dbxsql: the script's transaction is rolled back\n";
const std::string kCancelled = "DBXErrException: operation was cancelled\n";

// T with a WIN1252 text, a WIN1252 text blob and a binary blob: "café",
// "été" and 00 ff 10, set from bytes (no literal text of the connection's
// set is sent).
const std::vector<std::string> kWin1252Row = {
    "recreate table t (id integer, s varchar(10) character set win1252, b blob sub_type text character set "
    "win1252, p blob sub_type binary)",
    "insert into t values (1, cast(x'636166e9' as varchar(4) character set win1252), cast(x'e974e9' as "
    "varchar(3) character set win1252), x'00ff10')"};

// T with a text column and a text blob of the character set Set, both
// holding the bytes Hex (Bytes of them), read as a user asks for them
// (ServerCharSet naming the set; dbxsql reads text as UTF-16, which the
// server converts to): they print as Utf8.
Case TextOfSet(const char* Name, const std::string& Set, const std::string& Hex, int Bytes,
               const std::string& Utf8, const std::string& Connection = "") {
  const std::string text =
      "cast(x'" + Hex + "' as varchar(" + std::to_string(Bytes) + ") character set " + Set + ")";
  return {.Name = Name,
          .Setup = {"recreate table t (id integer, s varchar(20) character set " + Set +
                        ", b blob sub_type text character set " + Set + ")",
                    "insert into t values (1, " + text + ", cast(" + text +
                        " as blob sub_type text character set " + Set + "))"},
          .Flags = {"--quiet", "--csv", "ServerCharSet=" + (Connection.empty() ? Set : Connection), "--sql",
                    "select s, b from t"},
          .Out = "S,B\r\n" + Utf8 + "," + Utf8 + "\r\n",
          .Left = Ids{1}};
}

// T with the bytes E9 E2 80 (not UTF-8) in a NONE VARCHAR and CHAR, a NONE
// and an OCTETS text blob, and E9 ("é") in a WIN1252 column.
const std::vector<std::string> kNoneBytesRow = {
    "recreate table t (id integer, s varchar(5) character set none, c char(4) character set none, b blob sub_type "
    "text character set none, o blob sub_type text character set octets, w varchar(5) character set win1252)",
    "insert into t values (1, x'E9E280', x'E9E280', x'E9E280', x'E9E280', x'E9')"};

// A script whose second line, Line, dbxsql refuses with Refusal and stops
// at: the row inserted before it is rolled back.
Case StopsTheScript(const char* Name, const std::string& Line, const std::string& Refusal) {
  return {.Name = Name,
          .Flags = {"--quiet"},
          .Script = "insert into t values (1);\n" + Line + "\ninsert into t values (2);\n",
          .Out = "rows affected: 1\n",
          .Err = "error at line 2: " + Refusal + "\n  the script stops here and its transaction is rolled back\n",
          .Status = 1};
}

// Two counts of T's rows in one script around another connection's commit
// of a second row, with Between written before the second count: both
// count 1.
Case CountsAcrossACommit(const char* Name, const std::string& Between) {
  return {.Name = Name,
          .Setup = {"insert into t values (1)"},
          .Held = {"insert into t values (2)"},
          .Flags = {"--quiet", "--csv"},
          .Script = "select count(*) as n from t;\n",
          .EndInput = false,
          .Steps = {{Watch::Out, "N\r\n1\r\n", Act::Commit},
                    {Watch::Holds, "exists (select 1 from t where id = 2)", Act::Write,
                     Between + "select count(*) as n from t;\n"},
                    {Watch::Out, "N\r\n", Act::EndInput}},
          .Out = "N\r\n1\r\nN\r\n1\r\n",
          .Left = Ids{1, 2}};
}

// A script loading 50 rows into Table inside one open transaction,
// after Ddl (a statement, or nothing), with Flags after --csv, that counts
// the transactions begun meanwhile (the transaction numbers of the
// script's transaction and of the one after it, less one): Begun, as
// isql-fb begins them. T gets the count of the rows loaded.
Case CountsItsTransactions(const char* Name, const std::string& Ddl, const std::string& Table, int Begun,
                           const std::vector<std::string>& Flags = {}) {
  std::string script =
      "select rdb$set_context('USER_SESSION', 'T0', current_transaction) as s from rdb$database;\n" + Ddl;
  for (int i = 1; i <= 50; ++i) script += "insert into " + Table + " values (" + std::to_string(i) + ");\n";
  script += "insert into t select count(*) from " + Table +
            ";\ncommit;\nselect current_transaction - 1 - cast(rdb$get_context('USER_SESSION', 'T0') as bigint) "
            "as n from rdb$database;\n";
  Case c = {.Name = Name,
            .Setup = {"recreate table load_a (id integer)"},
            .Flags = {"--quiet", "--csv"},
            .Script = script,
            .Out = "S\r\n0\r\nN\r\n" + std::to_string(Begun) + "\r\n",
            .Left = Ids{50}};
  c.Flags.insert(c.Flags.end(), Flags.begin(), Flags.end());
  return c;
}

// Table (a name as SQL writes it) as (ID, A, B) holding (1, 'was a',
// 'was b').
std::vector<std::string> SwapTable(const std::string& Table) {
  return {"recreate table " + Table + " (id integer, a varchar(10), b varchar(10))",
          "insert into " + Table + " values (1, 'was a', 'was b')"};
}
// The statements of First, then those of Then.
std::vector<std::string> Joined(std::vector<std::string> First, const std::vector<std::string>& Then) {
  First.insert(First.end(), Then.begin(), Then.end());
  return First;
}
// Statements as lines of a script.
std::string Lines(const std::vector<std::string>& Statements) {
  std::string lines;
  for (const std::string& s : Statements) lines += s + ";\n";
  return lines;
}
// T as SwapTable makes it, and O (ID, T, A) holding (1, 1, 'x'): another
// table, with a column named as the table T.
const std::vector<std::string> kSwapTables =
    Joined(SwapTable("t"),
           {"recreate table o (id integer, t integer, a varchar(10))", "insert into o values (1, 1, 'x')"});
// Table's columns A and B swap their names: the one now named B holds
// 'was a', the one now named A 'was b'.
std::vector<std::string> SwapDdl(const std::string& Table) {
  const std::string alter = "alter table " + Table + " alter ";
  return {alter + "a to tmp", alter + "b to a", alter + "tmp to b"};
}
// T's swap, and the column now named A moves before B: T is (ID, A, B)
// again, A holding 'was b'.
const std::vector<std::string> kSwapDdl = [] {
  std::vector<std::string> ddl = SwapDdl("t");
  ddl.push_back("alter table t alter a position 2");
  return ddl;
}();
// After the swap: an UPDATE by name, an INSERT by position and T's
// columns, before and after COMMIT, as a line of SQL and as CSV.
const std::string kAfterSwap =
    "update t set a = 'A set' where id = 1; insert into t values (2, 'p2', 'p3'); select * from t; commit; "
    "select * from t;";
const std::string kAfterSwapOut = "ID,A,B\r\n1,A set,was a\r\n2,p2,p3\r\nID,A,B\r\n1,A set,was a\r\n2,p2,p3\r\n";

// Regression: after the script's own DDL, a statement naming T only as
// another thing (Role, a statement giving RoleOut) left the statements
// after it on T's description in the script's snapshot (kept after
// COMMIT too): 'A set' written into the column now named B with success,
// the INSERT's values in the old order. Each statement meets the
// committed metadata, whatever role its words play.
Case OwnDdlThenNamedInAnotherRole(const char* Name, const std::string& Role, const std::string& RoleOut) {
  return {
      .Name = Name,
      .Setup = kSwapTables,
      .Flags = {"--quiet", "--csv"},
      .Script = "select count(*) as n from rdb$database;\n" + Lines(kSwapDdl) + Role + "\n" + kAfterSwap + "\n",
      .Out = "N\r\n1\r\n" + RoleOut + kAfterSwapOut,
      .Left = Ids{1, 2}};
}

// The same with another connection's DDL, committed while the script's
// transaction is open, and one line written after that: Role names, in
// other roles, all that the UPDATE after it names (After: a condition on
// what Role wrote). A statement meets the committed metadata.
Case OthersDdlThenNamedInAnotherRole(const char* Name, const std::string& Role, Input From = Input::Pipe,
                                     const std::string& After = "") {
  const std::string prompt = From == Input::Terminal ? "SQL> " : "";
  return {
      .Name = Name,
      .Setup = kSwapTables,
      .Held = kSwapDdl,
      .Flags = {"--quiet", "--csv"},
      .Script = "select count(*) as n from rdb$database;\n",
      .From = From,
      .EndInput = false,
      .Steps = {{Watch::Out, "N\r\n1\r\n", Act::Commit},
                {Watch::Holds,
                 "exists (select 1 from rdb$relation_fields where rdb$relation_name = 'T' and rdb$field_name = "
                 "'A' and rdb$field_position = 1)",
                 Act::Write, Role + " " + kAfterSwap + " select 'end' as e from rdb$database;\n"},
                {Watch::Out, "E\r\nend\r\n", Act::EndInput}},
      .Out =
          prompt + "N\r\n1\r\n" + prompt + kAfterSwapOut + "E\r\nend\r\n" + prompt + (prompt.empty() ? "" : "\n"),
      .Left = Ids{1, 2},
      .After = After};
}

// A select list of 300 columns named with 30 letters: 9,300 bytes of
// names.
std::string ManyNames() {
  std::string list;
  for (int i = 0; i < 300; ++i)
    list += (i > 0 ? ", 1 as " : "1 as ") + std::string("COLUMN_NAME_OF_THIRTY_BYTES") + std::to_string(100 + i);
  return list;
}

// The bytes of 32-bit integers, as an INTEGER array's slice holds them.
std::string Int32s(std::initializer_list<std::int32_t> Values) {
  std::string bytes;
  for (const std::int32_t v : Values) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  return bytes;
}

const std::vector<Case> kScripts = {
    // Regression: dbxsql began READ COMMITTED without waiting on locks: a
    // second select saw another connection's commit, and an update of a
    // row another connection held failed at once (and the script went on).
    // Its transactions are isql's (SNAPSHOT, waiting) unless a property or
    // "begin LEVEL" says otherwise.
    CountsAcrossACommit("a script's transaction is a snapshot: another connection's commit is not seen in it", ""),
    // Regression: a DDL statement commits in a transaction of its own, and
    // the script's transaction, begun before it, prepared what followed
    // against the metadata of its snapshot: "Table unknown CITY" and
    // "V_CITY", an added column unknown for the rest of the session (also
    // after commit), a replaced procedure's old outputs ("domain RDB$n is
    // not defined"); the end of input committed the rest. isql runs these
    // scripts: the statements see the committed metadata, their data stays
    // the snapshot's.
    {.Name = "a table and a view made inside the script's transaction are known to the statements after them",
     .Flags = {"--quiet"},
     .Script = "create table country (code char(2) primary key, name varchar(40));\n"
               "insert into country values ('DE', 'Deutschland');\n"
               "create table city (id int primary key, code char(2), name varchar(40));\n"
               "insert into city values (1, 'DE', 'Berlin');\n"
               "create view v_city as select c.name as city, k.name as country from city c join country k on "
               "k.code = c.code;\n"
               "select * from v_city;\ninsert into t select id from city;\ncommit;\n",
     .Out = "rows affected: 1\nrows affected: 1\n"
            "CITY   | COUNTRY\n-------+------------\nBerlin | Deutschland\n(1 row)\n"
            "rows affected: 1\n",
     .Left = Ids{1}},
    {.Name = "a column added inside the script's transaction is known after it, also after commit",
     .Setup = {"insert into t values (1)"},
     .Flags = {"--quiet", "--csv"},
     .Script =
         "insert into t values (2);\nalter table t add c int default 3;\ninsert into t (id, c) values (3, 5);\n"
         "select id, c from t order by id;\ncommit;\nselect id, c from t order by id;\n",
     .Out = "ID,C\r\n1,\r\n2,\r\n3,5\r\nID,C\r\n1,\r\n2,\r\n3,5\r\n",
     .Left = Ids{1, 2, 3}},
    {.Name = "a procedure replaced inside the script's transaction runs its new body",
     .Setup = {"create procedure rp returns (r integer) as begin r = 1; end"},
     .Flags = {"--quiet"},
     .Script =
         "insert into t values (1);\nset term ^;\n"
         "create or alter procedure rp returns (r varchar(5), s numeric(9,2)) as begin r = 'two'; s = 2; end^\n"
         "set term ;^\nexecute procedure rp;\n",
     .Out = "rows affected: 1\nR   | S\n----+-----\ntwo | 2.00\n(1 row)\n",
     .Left = Ids{1}},
    CountsAcrossACommit("after a DDL statement the script's transaction still reads its snapshot",
                        "create table snap_u (a int);\n"),
    // Regression: another connection's DDL committed while the script's
    // transaction was open stayed unseen, also after the script's commit:
    // a value written into the column no longer named so, with success, a
    // column hidden, "Table unknown", a view's old columns. A statement
    // meets the committed metadata, as in isql (here one written after a
    // pause for input); its data stays the snapshot's (SWAP_D's row,
    // committed meanwhile, unseen until commit).
    {.Name = "another connection's DDL committed while the transaction is open is seen after a pause",
     .Setup = {"recreate table t (id integer, a varchar(10), b varchar(10))",
               "insert into t values (1, 'was a', 'was b')",
               "recreate view swap_v as select 1 as one from rdb$database", "recreate table swap_d (x integer)"},
     .Held = {"alter table t alter a to tmp", "alter table t alter b to a", "alter table t alter tmp to b",
              "alter table t add c integer", "create table swap_new (x integer)",
              "recreate view swap_v as select 1 as one, 2 as two from rdb$database",
              "insert into swap_d values (1)"},
     .Flags = {"--quiet", "--csv"},
     .Script = "select count(*) as n from rdb$database;\n",
     .EndInput = false,
     .Steps = {{Watch::Out, "N\r\n1\r\n", Act::Commit},
               {Watch::Holds, "exists (select 1 from rdb$relations where rdb$relation_name = 'SWAP_NEW')",
                Act::Write,
                "select * from t;\nupdate t set a = 'A set' where id = 1;\nselect * from swap_v;\n"
                "select count(*) as n from swap_new;\nselect count(*) as n from swap_d;\ncommit;\n"
                "select * from t;\nselect * from swap_v;\nselect count(*) as n from swap_d;\n"
                "select 'end' as e from rdb$database;\n"},
               {Watch::Out, "E\r\nend\r\n", Act::EndInput}},
     .Out = "N\r\n1\r\nID,B,A,C\r\n1,was a,was b,\r\nONE,TWO\r\n1,2\r\nN\r\n0\r\nN\r\n0\r\n"
            "ID,B,A,C\r\n1,was a,A set,\r\nONE,TWO\r\n1,2\r\nN\r\n1\r\nE\r\nend\r\n",
     .Left = Ids{1}},
    // ALTER DOMAIN changes the tables using the domain, which its text does
    // not name: read with the domain's old length ("string right
    // truncation, expected length 5"), also after commit. (A table the
    // session read before the ALTER DOMAIN keeps its old length in isql
    // too, in any transaction: the server's cache.)
    {.Name = "a domain altered inside the script's transaction changes the tables using it",
     .Setup = {"create domain dm5 varchar(5)", "create table dm5_t (s dm5)"},
     .Flags = {"--quiet", "--csv"},
     .Script = "select count(*) as n from rdb$database;\nalter domain dm5 type varchar(20);\n"
               "insert into dm5_t values ('twelve chars');\nselect s from dm5_t;\ncommit;\nselect s from dm5_t;\n",
     .Out = "N\r\n1\r\nS\r\ntwelve chars\r\nS\r\ntwelve chars\r\n"},
    OwnDdlThenNamedInAnotherRole("own DDL, then the table named as another table's column", "select t, a from o;",
                                 "T,A\r\n1,x\r\n"),
    OwnDdlThenNamedInAnotherRole("own DDL, then the table named as a column alias",
                                 "select 1 as t, 2 as a from rdb$database;", "T,A\r\n1,2\r\n"),
    OwnDdlThenNamedInAnotherRole("own DDL, then the table named as a table alias", "select t.a from o t;",
                                 "A\r\nx\r\n"),
    OthersDdlThenNamedInAnotherRole("after a pause, the table named first as another table's column",
                                    "update o set a = 'o' where id = t;"),
    OthersDdlThenNamedInAnotherRole("after a pause, the table named first as a column alias",
                                    "update o set a = (select 1 as t from rdb$database) where id = 1;"),
    OthersDdlThenNamedInAnotherRole("after a pause, the table named first as a table alias",
                                    "update o t set a = 'o' where t.id = 1;"),
    OthersDdlThenNamedInAnotherRole("at a terminal, the table named first as another table's column",
                                    "update o set a = 'o' where id = t;", Input::Terminal),
    // T named after them: O's row is found by T's column now named A.
    OthersDdlThenNamedInAnotherRole("after a pause, a statement naming more than 8,000 bytes of names",
                                    "update o set a = 'o' where exists (select " + ManyNames() +
                                        " from rdb$database) and id = (select min(id) from t where a = 'was b');",
                                    Input::Pipe, "exists (select 1 from o where a = 'o')"),
    // Regression: the server forgets its description of what a DDL names
    // when it runs it, and reads it again where a statement names it next;
    // after a DDL that failed, at its execute or at its commit, that was
    // in the script's snapshot: "Table unknown R3" and "Column unknown C"
    // for the rest of the transaction (after COMMIT too), the rows lost.
    {.Name = "after a DDL whose commit fails, its table is known as committed",
     .Flags = {"--quiet", "--csv"},
     .Script = "select count(*) as n from rdb$database;\ncreate table r3 (k int);\ninsert into r3 values (30);\n"
               "recreate table r3 (k int, z int);\ninsert into r3 values (31);\ninsert into t select k from r3;\n"
               "commit;\nselect * from r3;\n",
     .Out = "N\r\n1\r\nK\r\n30\r\n31\r\n",
     .Err = "error at line 4: commit: DBXErrException: unsuccessful metadata update\n"
            "  object TABLE \"R3\" is in use\n",
     .Status = 1,
     .Left = Ids{30, 31}},
    {.Name = "after a DDL that fails at its execute, its table is known as committed",
     .Flags = {"--quiet", "--csv"},
     .Script =
         "select count(*) as n from rdb$database;\nalter table t add c int;\ninsert into t (id, c) values (1, 10);\n"
         "alter table t add c int;\ninsert into t (id, c) values (2, 20);\nselect id, c from t;\ncommit;\n"
         "select id, c from t;\n",
     .Out = "N\r\n1\r\nID,C\r\n1,10\r\n2,20\r\nID,C\r\n1,10\r\n2,20\r\n",
     .Err =
         "error at line 4: execute: DBXErrException: unsuccessful metadata update\n  ALTER TABLE T failed\n{...}",
     .Status = 1,
     .Left = Ids{1, 2}},
    // Regression: DDL that EXECUTE STATEMENT ran in an autonomous
    // transaction (conditional DDL in a migration) stayed unseen: 'A set'
    // went into the column now named B, with success.
    {.Name = "DDL run by EXECUTE STATEMENT in an autonomous transaction is seen by the statements after it",
     .Setup = kSwapTables,
     .Flags = {"--quiet", "--csv"},
     .Script = "select count(*) as n from rdb$database;\nset term ^;\nexecute block as begin\n"
               "  in autonomous transaction do execute statement 'alter table t alter a to tmp';\n"
               "  in autonomous transaction do execute statement 'alter table t alter b to a';\n"
               "  in autonomous transaction do execute statement 'alter table t alter tmp to b';\n"
               "  in autonomous transaction do execute statement 'alter table t alter a position 2';\n"
               "end^\nset term ;^\n" +
               kAfterSwap + "\n",
     .Out = "N\r\n1\r\n" + kAfterSwapOut,
     .Left = Ids{1, 2}},
    // Regression: a quoted name with trailing blanks is the same name to
    // the server, but not to dbxsql: after the DDL on "T ", T was read
    // with its old columns ("Count of read-write columns does not equal
    // count of values").
    {.Name = "a DDL naming its table with trailing blanks changes the table of that name",
     .Flags = {"--quiet", "--csv"},
     .Script =
         "select count(*) as n from rdb$database;\nalter table \"T  \" add c int;\ninsert into t values (6, 6);\n"
         "select * from t;\n",
     .Out = "N\r\n1\r\nID,C\r\n6,6\r\n",
     .Left = Ids{6}},
    {.Name = "a function and a packaged procedure replaced inside the script's transaction run their new bodies",
     .Setup =
         {"create function f_load returns integer as begin return 1; end",
          "create package pk_load as begin procedure twice (x integer) returns (y integer); end",
          "create package body pk_load as begin procedure twice (x integer) returns (y integer) as begin y = x * 2; "
          "end end"},
     .Flags = {"--quiet", "--csv"},
     .Script = "select count(*) as n from rdb$database;\nset term ^;\n"
               "create or alter function f_load returns varchar(5) as begin return 'two'; end^\n"
               "recreate package body pk_load as begin procedure twice (x integer) returns (y integer) as begin "
               "y = x * 3; end end^\nset term ;^\nselect f_load() as f from rdb$database;\n"
               "execute procedure pk_load.twice(2);\n",
     .Out = "N\r\n1\r\nF\r\ntwo\r\nY\r\n6\r\n"},
    // Regression: a transaction begun by "begin 4" or --begin=snapshot was
    // not known as a snapshot: a table the script created in it was
    // unknown to the statements after it.
    {.Name = "a snapshot begun by begin 4 knows the table created in it",
     .Flags = {"--quiet", "--csv"},
     .Script =
         "begin 4\ncreate table m4 (a int);\ninsert into m4 values (1);\ncommit;\nselect count(*) as n from m4;\n",
     .Out = "N\r\n1\r\n"},
    {.Name = "a snapshot begun by --begin=snapshot knows the table created in it",
     .Flags = {"--quiet", "--csv", "--begin=snapshot", "--sql",
               "create table ms (a int); insert into ms values (1); commit; select count(*) as n from ms"},
     .Out = "N\r\n1\r\n"},
    // Regression: after a DDL statement every later statement of the
    // transaction was prepared first in a transaction of its own (three
    // more answers from the server each, about six times isql's time for
    // a script that creates a table and loads it). The transactions begun
    // are isql's: the metadata transaction beside the session's, and after
    // a DDL statement, which commits it, a new one.
    CountsItsTransactions("a table created and loaded inside one transaction begins isql's transactions",
                          "create table load_b (id integer);\n", "load_b", 2),
    CountsItsTransactions("a load inside one transaction without DDL begins isql's transactions", "", "load_a", 1),
    CountsItsTransactions("at READ COMMITTED a table created and loaded begins isql's transactions",
                          "create table load_c (id integer);\n", "load_c", 2, {"TransIsolation=ReadCommitted"}),
    {.Name = "a script's transaction waits for a row another connection holds",
     .Setup = {"insert into t values (1)"},
     .Held = {"update t set id = 2 where id = 1"},
     .Flags = {"--quiet"},
     .Script = "update t set id = 5 where id = 1;\n",
     .Steps = {{Watch::Server, "update t set id = 5", Act::Rollback}},
     .Out = "rows affected: 1\n",
     .Left = Ids{5}},
    {.Name = "the properties WaitOnLocks and TransIsolation choose another transaction",
     .Setup = {"insert into t values (1)"},
     .Held = {"update t set id = 2 where id = 1"},
     // LockTimeout bounds a wait, were WaitOnLocks=False lost.
     .Flags = {"--quiet", "WaitOnLocks=False", "NorvakInterBase TransIsolation=ReadCommitted", "LockTimeout=3"},
     .Script = "isolation\nupdate t set id = 5 where id = 1;\n",
     .Out = "isolation: 0 (read committed)\n",
     .Err =
         "error at line 2: execute: DBXErrException: deadlock\n  update conflicts with concurrent update\n{...}",
     .Status = 1,
     .Left = Ids{1}},
    {.Name = "begin takes a level by number or name; isolation shows the one in force",
     .Flags = {"--quiet"},
     .Script =
         "isolation\nbegin Read  Committed\nisolation\nrollback\nbegin 1 -- repeatable read\nisolation\ncommit\n"
         "insert into t values (1);\nisolation\ncommit\nbegin\nisolation\n",
     .Out = "isolation: 4 (snapshot)\nisolation: 0 (read committed)\nisolation: 1 (repeatable read)\n"
            "rows affected: 1\nisolation: 4 (snapshot)\nisolation: 4 (snapshot)\n",
     .Left = Ids{1}},
    {.Name = "--begin without a level begins at the session's",
     .Flags = {"--quiet", "--begin", "--isolation", "--sql", "insert into t values (1)"},
     .Out = "isolation: 4 (snapshot)\nrows affected: 1\n",
     .Left = Ids{1}},
    {.Name = "--begin takes a level by name",
     .Flags = {"--quiet", "--begin=Repeatable Read", "--isolation", "--sql", "insert into t values (1)"},
     .Out = "isolation: 1 (repeatable read)\nrows affected: 1\n",
     .Left = Ids{1}},
    // Regression: any word after begin began READ COMMITTED, a number
    // above 4 a custom level, and begin with a transaction open went on.
    {.Name = "begin with a level dbxsql does not have stops a script and rolls back",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nbegin abc\ninsert into t values (2);\n",
     .Out = "rows affected: 1\n",
     .Err = "error at line 2: begin: \"abc\" is no level; the levels are 0 read committed, 1 repeatable read, 4 "
            "snapshot (by number or name); nothing was begun\n"
            "  the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "begin with a transaction open stops a script and rolls back",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nbegin\ninsert into t values (2);\n",
     .Out = "rows affected: 1\n",
     .Err = "error at line 2: begin: a transaction is open (commit or rollback first)\n"
            "  the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "--begin with a level dbxsql does not have stops the actions",
     .Flags = {"--quiet", "--begin=7", "--sql", "insert into t values (1)"},
     .Err = "error: begin: \"7\" is no level; {...}; nothing was begun\n"
            "  the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "at a terminal, begin with another level or a transaction open is refused and the session goes on",
     .Flags = {"--quiet"},
     .Script = "begin -1\ninsert into t values (1);\nbegin 4\ninsert into t values (2);\n",
     .From = Input::Terminal,
     .Out = "SQL> SQL> rows affected: 1\nSQL> SQL> rows affected: 1\nSQL> \n",
     .Err = "error at line 1: begin: \"-1\" is no level; {...}; nothing was begun\n"
            "error at line 3: begin: a transaction is open (commit or rollback first)\n",
     .Status = 1,
     .Left = Ids{1, 2}},
    {.Name = "--help names the default transaction and the levels",
     .Flags = {"--help"},
     .Login = false,
     .Out =
         "usage: dbxsql{...}snapshot, waiting on locks{...}\n  0 read committed, 1 repeatable read, 4 snapshot\n{...}"},
    // Regression: a comment between a held COMMIT or ROLLBACK and the rest
    // of its statement ran the bare command, then failed on the rest.
    {.Name = "comments between a COMMIT or ROLLBACK and the rest of its statement are passed over",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nsavepoint s1;\ninsert into t values (2);\n"
               "rollback\n  -- only the 2nd insert\n  to savepoint s1;\n"
               "savepoint s2;\ninsert into t values (3);\nrollback\n/* partial */ to savepoint s2;\n"
               "commit\n-- c\n\nretain;\ninsert into t values (4);\nrollback\n/* a comment\n  that goes on */\n"
               "insert into t values (5);\n",
     .Out = "{...}",
     .Left = Ids{1, 5}},
    {.Name = "a comment after a held line keeps the statement on the line that closes it",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nsavepoint s1;\ninsert into t values (2);\n"
               "rollback\n/* a block comment\n   of several lines\n*/\n  to savepoint s1;\ncommit;\n"
               "insert into t values (3);\nrollback\n/* a comment\n that goes on */ insert into t values (5);\n",
     .Out = "rows affected: 1\nrows affected: 1\nrows affected: 1\nrows affected: 1\n",
     .Left = Ids{1, 5}},
    {.Name = "ROLLBACK WORK TO SAVEPOINT undoes only what followed the savepoint",
     .Flags = {"--quiet"},
     .Script =
         "insert into t values (1);\nsavepoint s1;\ninsert into t values (2);\nrollback work to savepoint s1;\n"
         "insert into t values (3);\ncommit;\n",
     .Out = "rows affected: 1\nrows affected: 1\nrows affected: 1\n",
     .Left = Ids{1, 3}},
    // Regression: a held rollback ran as a full ROLLBACK once no input
    // waited, and the rest of its statement, written a moment later, failed:
    // the row before the savepoint was lost.
    {.Name = "from a pipe, a bare rollback waits for its next line",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nsavepoint s1;\ninsert into t values (2);\nrollback\n",
     .EndInput = false,
     .Steps = {{Watch::Out, "rows affected: 1\nrows affected: 1\n", Act::Write, "to savepoint s1;\n"},
               {Watch::Holds, "1 = 1", Act::EndInput}},
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Left = Ids{1}},
    {.Name = "at a terminal, a bare rollback waits for its next line at the continuation prompt",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nsavepoint s1;\ninsert into t values (2);\nrollback\n",
     .From = Input::Terminal,
     .EndInput = false,
     .Steps = {{Watch::Out, "CON> ", Act::Write, "to savepoint s1;\n"}, {Watch::Out, "SQL> ", Act::EndInput}},
     .Out = "SQL> rows affected: 1\nSQL> SQL> rows affected: 1\nSQL> CON> SQL> \n",
     .Left = Ids{1}},
    // Regression: a bare commit read from a pipe waited for the next line,
    // its transaction's locks held meanwhile.
    {.Name = "from a pipe, a bare commit runs once no further input is waiting",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n",
     .EndInput = false,
     .Steps = {{Watch::Out, "rows affected: 1\n", Act::Write, "commit\n"},
               {Watch::Holds, "exists (select 1 from t where id = 1)", Act::Write,
                "insert into t values (2);\nrollback\n"},
               {Watch::Out, "rows affected: 1\n", Act::EndInput}},
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Left = Ids{1}},
    {.Name = "at a terminal, a bare commit runs before the next line is typed",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\ncommit\n",
     .From = Input::Terminal,
     .EndInput = false,
     .Steps = {{Watch::Holds, "exists (select 1 from t where id = 1)", Act::EndInput}},
     .Out = "SQL> rows affected: 1\nSQL> SQL> \n",
     .Left = Ids{1}},
    {.Name = "at a terminal, values bound for a statement Ctrl-C dropped go with it",
     .Flags = {"--quiet"},
     .Script = "bind 5\ninsert into t\n",
     .From = Input::Terminal,
     .EndInput = false,
     .Steps = {{Watch::Out, "CON> "},
               {Watch::Err, "interrupted", Act::Write, "insert into t values (1);\n"},
               {Watch::Out, "SQL> ", Act::EndInput}},
     .Out = "SQL> SQL> CON> SQL> rows affected: 1\nSQL> \n",
     .Err = "\ndbxsql: interrupted: the statement typed so far is dropped\n",
     .Left = Ids{1}},
    {.Name = "a script named beside a database is read from standard input",
     .Flags = {"mig.sql"},
     .Err = "dbxsql: unexpected argument mig.sql: dbxsql reads a script from standard input (dbxsql ... < "
            "mig.sql)\n",
     .Status = 2},
    {.Name = "a script not named .sql beside a database is read from standard input",
     .Flags = {"migrate.txt"},
     .Err = "dbxsql: unexpected argument migrate.txt: dbxsql reads a script from standard input (dbxsql ... < "
            "migrate.txt)\n",
     .Status = 2},
    {.Name = "a script beside --database=D is read from standard input",
     .Flags = {"--database=x.fdb", "migrate.txt"},
     .Login = false,
     .Err = "dbxsql: unexpected argument migrate.txt: dbxsql reads a script from standard input (dbxsql ... < "
            "migrate.txt)\n",
     .Status = 2},
    {.Name = "a script prints tables, steps and errors apart, and goes on after an error",
     .Setup = {"drop table t"},
     .Script = "create table t (id integer not null primary key, name varchar(20),\n"
               "  note blob sub_type text, photo blob sub_type binary, amount numeric(9,2));\n"
               "bind 1 'Zoë Ann' 'first; note' 10.50\n"
               "insert into t (id, name, note, amount) values (?, ?, ?, ?);\n"
               "bind 2 NULL NULL NULL\n"
               "insert into t (id, name, note, amount) values (?, ?, ?, ?);\n"
               "insert into t (id, name, photo) values (3, 'x;y', x'0102');\n"
               "insert into t (id) values (1); -- a duplicate: fails, the script goes on\n"
               "select id, name, note, photo, amount\n"
               "  from t order by id;\n"
               "update t set amount = 1 where id > 1;\n",
     .Out = "rows affected: 1\n"
            "rows affected: 1\n"
            "rows affected: 1\n"
            "ID | NAME    | NOTE        | PHOTO     | AMOUNT\n"
            "---+---------+-------------+-----------+-------\n"
            " 1 | Zoë Ann | first; note | <null>    |  10.50\n"
            " 2 | <null>  | <null>      | <null>    | <null>\n"
            " 3 | x;y     | <null>      | <2 bytes> | <null>\n"
            "(3 rows)\n"
            "rows affected: 2\n",
     .Err = "{...}DBXConnection_Connect({db}): 0{...}"
            "error at line 8: execute: DBXErrException: {...}violation of PRIMARY or UNIQUE KEY constraint{...}"
            "DBXConnection_Disconnect: 0{...}",
     .Status = 1,
     .Left = Ids{1, 2, 3}},
    {.Name = "CSV from an argument keeps standard output for the rows",
     .Setup = {"recreate table t (id integer, name varchar(20))", "insert into t values (1, 'a,b')",
               "insert into t values (2, null)"},
     .Flags = {"--quiet", "--csv", "--sql", "select id, name from t order by id"},
     .Out = "ID,NAME\r\n1,\"a,b\"\r\n2,\r\n",
     .Left = Ids{1, 2}},
    // Regression: the server's message lines were joined by a bare CR, so
    // each overwrote the one before on a terminal, and control characters
    // the server echoed (an arrow key's ESC) reached the terminal raw. A
    // script's error did not say where its statement began.
    {.Name = "errors name their line and print each part on its own line",
     .Flags = {"--quiet"},
     .Script = "\n-- a comment\nbind 1\nselect ? from rdb$database;\n"
               "select *\n  from nosuchtable;\n"
               "select \x1b[A from rdb$database;\n",
     .Err = "error at line 4: prepare: DBXErrException: Dynamic SQL Error\n"
            "  SQL error code = -804\n"
            "  Data type unknown\n"
            "error at line 5: execute: DBXErrException: Dynamic SQL Error\n"
            "  SQL error code = -204\n"
            "  Table unknown\n"
            "  NOSUCHTABLE\n"
            "  At line 2, column 8\n"
            "error at line 7: execute: DBXErrException: Parser: The unknown symbol $001B  '\\x1b'\n",
     .Status = 1},
    // Regression: EXECUTE PROCEDURE printed "rows affected: 0" and no outputs.
    {.Name = "EXECUTE PROCEDURE shows its outputs as one row",
     .Setup = {"create procedure twice (x integer) returns (y integer, \"Mixed Case\" varchar(10), "
               "d double precision) as begin y = x * 2; \"Mixed Case\" = 'a''b'; d = x / 3e0; end",
               "create table log (x integer)",
               "create procedure quiet (x integer) as begin insert into log values (:x); end"},
     .Flags = {"--quiet"},
     .Script = "execute procedure twice 21;\n"
               "bind 5\nEXECUTE PROCEDURE TWICE (?);\n"
               "execute procedure quiet 1;\n"
               "execute procedure nosuchprocedure 1;\n",
     .Out = "Y  | Mixed Case | D\n"
            "---+------------+--\n"
            "42 | a'b        | 7\n"
            "(1 row)\n"
            "Y  | Mixed Case | D\n"
            "---+------------+-------------------\n"
            "10 | a'b        | 1.6666666666666667\n"
            "(1 row)\n",
     .Err = "error at line 5: execute: DBXErrException: {...}NOSUCHPROCEDURE{...}",
     .Status = 1},
    // The type of an output is declared from its length in characters: a
    // CHAR(3) of UTF8 declared from its 12 bytes printed 12 characters.
    {.Name = "EXECUTE PROCEDURE prints a CHAR output of a multi-byte set in its length in characters",
     .Setup = {"create procedure pc returns (c char(3) character set utf8, n integer) as begin "
               "c = cast(x'c3a9' as varchar(2) character set utf8); n = 1; end"},
     .Flags = {"--quiet", "--csv", "--sql", "execute procedure pc"},
     .Out = "C,N\r\n\"\u00e9  \",1\r\n"},
    // Regression: a bind line for a statement without "?" markers was
    // ignored in silence. Values and markers must match, and the statement
    // does not run when they do not.
    {.Name = "bound values must match the markers",
     .Flags = {"--quiet", "--csv"},
     .Script = "bind 1\ninsert into t values (1);\n"
               "bind 2 3\ninsert into t values (?);\n"
               "bind 4\ninsert into t values (?);\n"
               "select id from t;\n",
     .Out = "ID\r\n4\r\n",
     .Err = "error at line 2: bind: 1 value is bound but the statement has no ? markers\n"
            "error at line 4: bind: 2 values are bound but the statement has 1 ? marker\n",
     .Status = 1,
     .Left = Ids{4}},
    // Regression: doubles printed with 15 significant digits did not read
    // back, and a FLOAT 0.1 showed as 0.100000001490116.
    {.Name = "floating-point values print the shortest exact text",
     .Flags = {"--quiet", "--csv", "--sql",
               "select 1e0/3, cast(0.1 as float), cast(0.1 as double precision) from rdb$database"},
     .Out = "DIVIDE,CAST,CAST_1\r\n0.3333333333333333,0.1,0.1\r\n"},
    // Firebird describes a double computed from a literal with a scale
    // (1e-10 has 5): it printed as 0.00000, 1.5e300 as 300 digits.
    {.Name = "doubles print without a column scale; a NUMERIC keeps its scale",
     .Flags = {"--quiet", "--csv", "--sql",
               "select 1e-10, 1.5e300, 3.14e0, cast(1.5 as numeric(9,2)) from rdb$database"},
     .Out = "CONSTANT,CONSTANT_1,CONSTANT_2,CAST\r\n1e-10,1.5e+300,3.14,1.50\r\n"},
    // Invalid UTF-8 (Latin-1 bytes) became U+FFFD and was stored, also on
    // a NONE connection.
    {.Name = "a statement holding bytes that are not UTF-8 is refused and nothing of it is sent",
     .Setup = {"recreate table t (id integer, s varchar(10))"},
     .Flags = {"--quiet", "ServerCharSet=NONE"},
     .Script = "insert into t values (1, 'ok');\n"
               "insert into t values (2,\n  'caf\xe9');\n"
               "bind 3 'Zo\xebx'\ninsert into t values (?, ?);\n"
               "insert into t values (4, 'b'); insert into t values (5, '\xff');\n",
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Err = "error at line 2: Malformed string: the input is not UTF-8 at line 3, byte 7; the statement was not "
            "sent\n"
            "error at line 5: Malformed string: the input is not UTF-8 at line 4, byte 11; the statement was not "
            "sent\n"
            "error at line 6: Malformed string: the input is not UTF-8 at line 6, byte 58; the statement was not "
            "sent\n",
     .Status = 1,
     .Left = Ids{1, 4}},
    // Regression: the ";" inside a q-string ended the statement, and a "?"
    // inside one counted as a marker.
    {.Name = "q-strings hold terminators, quotes and markers",
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t values (1);\nselect q'{it's; here}' as q from rdb$database;\n"
               "insert into t values (2);\nbind 3\ninsert into t select ? from rdb$database where q'<?>' = '?';\n",
     .Out = "Q\r\nit's; here\r\n",
     .Left = Ids{1, 2, 3}},
    // Regression: text on a WIN1252 connection printed as its raw bytes, a
    // binary blob in CSV as "<3 bytes>".
    {.Name = "text of an 8-bit connection set prints as UTF-8",
     .Setup = kWin1252Row,
     .Flags = {"--quiet", "ServerCharSet=WIN1252", "--sql", "select s, b, p from t"},
     .Out = "S    | B   | P\n-----+-----+----------\ncaf\u00e9 | \u00e9t\u00e9 | <3 bytes>\n(1 row)\n",
     .Left = Ids{1}},
    {.Name = "in CSV, text of an 8-bit connection set as UTF-8 and a binary blob as hexadecimal digits",
     .Setup = kWin1252Row,
     .Flags = {"--quiet", "--csv", "ServerCharSet=WIN1252", "--sql", "select s, b, p from t"},
     .Out = "S,B,P\r\ncaf\u00e9,\u00e9t\u00e9,00ff10\r\n",
     .Left = Ids{1}},
    // Regression: on a NONE connection, 8-bit bytes of a column without a
    // character set printed as U+FFFD (EF BF BD) with success; isql prints
    // the bytes (and a WIN1252 column's text as before).
    {.Name = "on a NONE connection, text of a column without a character set prints as its bytes",
     .Setup = kNoneBytesRow,
     .Flags = {"--quiet", "--sql", "select s, c, b, o, w from t"},
     .Out = "S  | C   | B  | O  | W\n---+-----+----+----+--\n\xE9\xE2\x80 | \xE9\xE2\x80  | \xE9\xE2\x80 | "
            "\xE9\xE2\x80 | \u00e9\n(1 row)\n",
     .Left = Ids{1}},
    {.Name = "in CSV on a NONE connection, text of a column without a character set is its bytes",
     .Setup = kNoneBytesRow,
     .Flags = {"--quiet", "--csv", "--sql", "select s, c, b, o, w from t"},
     .Out = "S,C,B,O,W\r\n\xE9\xE2\x80,\"\xE9\xE2\x80 \",\xE9\xE2\x80,\xE9\xE2\x80,\u00e9\r\n",
     .Left = Ids{1}},
    // What a statement returns: the values of a RETURNING clause and the
    // outputs of a packaged procedure printed "rows affected: 1" or "rows
    // affected: 0" (with --csv, nothing at all) and were lost.
    {.Name = "RETURNING values print as a one-row result",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1) returning id, id * 2 as d;\n"
               "update t set id = 2 where id = 1 returning old.id, new.id;\n"
               "update or insert into t (id) values (3) matching (id) returning id, 'new' status;\n"
               "delete from t where id = 3 returning \"ID\";\n"
               "delete from t where id = 99 returning id;\n",
     .Out = "ID | D\n---+--\n 1 | 2\n(1 row)\n"
            "ID | ID\n---+---\n 1 |  2\n(1 row)\n"
            "ID | STATUS\n---+-------\n 3 | new\n(1 row)\n"
            "ID\n--\n 3\n(1 row)\n"
            "ID\n------\n<null>\n(1 row)\n",
     .Left = Ids{2}},
    {.Name = "in CSV, RETURNING values are a header and a row",
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t values (4) returning id, id * 2 as d;\n",
     .Out = "ID,D\r\n4,8\r\n",
     .Left = Ids{4}},
    // Regression: a returned NUMERIC of value 0 printed "0".
    {.Name = "a returned NUMERIC prints its scale, as a selected one does",
     .Setup = {"recreate table t (id integer, n numeric(18,2))"},
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t (id) values (1) returning coalesce(n, 0), cast(0 as numeric(18,4));\n"
               "select coalesce(n, 0), cast(0 as numeric(18,4)) from t;\n",
     .Out = "\"coalesce(n, 0)\",\"cast(0 as numeric(18,4))\"\r\n0.00,0.0000\r\nCOALESCE,CAST\r\n0.00,0.0000\r\n",
     .Left = Ids{1}},
    {.Name = "RETURNING values of a statement with bound values",
     .Flags = {"--quiet"},
     .Script = "bind 5\ninsert into t values (?) returning id, id * 2 as d;\n",
     .Out = "ID | D\n---+---\n 5 | 10\n(1 row)\n",
     .Left = Ids{5}},
    {.Name = "EXECUTE PROCEDURE of a packaged procedure shows its outputs",
     .Setup = {"create package pk as begin procedure twice (x integer) returns (y integer, z varchar(5)); end",
               "create package body pk as begin procedure twice (x integer) returns (y integer, z varchar(5)) as "
               "begin y = x * 2; z = 'p'; end end"},
     .Flags = {"--quiet"},
     .Script = "execute procedure pk.twice(2);\nbind 4\nexecute procedure \"PK\".TWICE (?);\n",
     .Out = "Y | Z\n--+--\n4 | p\n(1 row)\nY | Z\n--+--\n8 | p\n(1 row)\n"},
    // An ARRAY column printed "<type 20>" (also when NULL), and the result
    // gained a column for each element that the select list did not have.
    {.Name = "an array column prints NULL or its elements in one field",
     .Setup =
         {"recreate table t (id integer, ar integer[3], m integer[2,2], c char(2)[1:2] character set win1252)",
          "insert into t (id) values (1)"},
     .Arrays = {{"insert into t (id, ar) values (2, ?)", "T", "AR", Int32s({10, -20, 30})},
                {"update t set m = ? where id = 2", "T", "M", Int32s({1, 2, 3, 4})},
                {"update t set c = ? where id = 2", "T", "C", "abc'"}},
     // With UseUnicode the text elements of another set could not be fetched.
     .Flags = {"--quiet", "UseUnicode=True", "--sql", "select id, ar, m, c, id as n from t order by id"},
     .Out = "ID | AR            | M                | C             | N\n"
            "---+---------------+------------------+---------------+--\n"
            " 1 | <null>        | <null>           | <null>        | 1\n"
            " 2 | [10, -20, 30] | [[1, 2], [3, 4]] | ['ab', 'c'''] | 2\n"
            "(2 rows)\n",
     .Left = Ids{1, 2}},
    {.Name = "in CSV, an array column is empty when NULL, else its elements in one field",
     .Setup = {"recreate table t (id integer, ar integer[3])", "insert into t (id) values (1)"},
     .Arrays = {{"insert into t (id, ar) values (2, ?)", "T", "AR", Int32s({10, -20, 30})}},
     .Flags = {"--quiet", "--csv", "--sql", "select id, ar from t order by id"},
     .Out = "ID,AR\r\n1,\r\n2,\"[10, -20, 30]\"\r\n",
     .Left = Ids{1, 2}},
    // The first line of an error was the general text of its SQL code: an
    // existing table read "This operation is not defined for system
    // tables..", a conversion error "Overflow occurred during data type
    // conversion..", a FOREIGN KEY violation had an empty name.
    {.Name = "errors print the server's lines, not the SQL code's general text",
     .Setup = {"create table p (id integer primary key)",
               "create table c (id integer, pid integer constraint fk_c references p (id))"},
     .Flags = {"--quiet"},
     .Script = "create table p (id integer);\nselect cast('abc' as integer) from rdb$database;\n"
               "insert into c values (1, 5);\n",
     .Err =
         "error at line 1: execute: DBXErrException: unsuccessful metadata update\n"
         "  CREATE TABLE P failed\n"
         "  Table P already exists\n"
         "error at line 2: next row: DBXErrException: conversion error from string \"abc\"\n"
         "error at line 3: execute: DBXErrException: violation of FOREIGN KEY constraint \"FK_C\" on table \"C\"\n"
         "  Foreign key reference target does not exist\n"
         "  Problematic key value is (\"PID\" = 5)\n",
     .Status = 1},
    {.Name = "DDL, SET GENERATOR and savepoints print no count; DML does",
     .Flags = {"--quiet"},
     .Script = "create table u (a integer);\ncreate sequence g;\nset generator g to 5;\nsavepoint s1;\n"
               "insert into t values (1);\nrelease savepoint s1;\nupdate t set id = 2 where id = 99;\n"
               "alter table u add b integer;\ncomment on table u is 'u';\n",
     .Out = "rows affected: 1\nrows affected: 0\n",
     .Left = Ids{1}},
    {.Name = "column names and error texts of an 8-bit connection set print as UTF-8",
     .Flags = {"--quiet", "--csv", "ServerCharSet=WIN1252"},
     .Script = "select 1 as \"CAF\u00c9\" from rdb$database;\nselect * from \"T\u00c2BLE\";\n",
     .Out = "CAF\u00c9\r\n1\r\n",
     .Err = "error at line 2: execute: DBXErrException: Dynamic SQL Error\n  SQL error code = -204\n"
            "  Table unknown\n  T\u00c2BLE\n  At line 1, column 15\n",
     .Status = 1},
    // Text of each family of character sets, on a connection of that set,
    // decodes through the driver's UTF-16 getters (a wrong table row, KOI8U
    // read as KOI8-R, printed "\u2553\u2555\u2556\u255c" for
    // "\u0454\u0456\u0457\u0491").
    TextOfSet("KOI8U text prints as UTF-8", "KOI8U", "a4a6a7ad", 4, "\u0454\u0456\u0457\u0491"),
    TextOfSet("ISO8859_13 text prints as UTF-8", "ISO8859_13", "e0e8e6ebe1f0f8fbfe", 9,
              "\u0105\u010d\u0119\u0117\u012f\u0161\u0173\u016b\u017e"),
    TextOfSet("CP943C text prints as UTF-8", "CP943C", "8740b1fbfc", 5, "\u2460\uff71\u9ad9"),
    TextOfSet("GBK text prints as UTF-8", "GBK", "8140a8a6", 4, "\u4e02\u00e9"),
    TextOfSet("GB18030 text prints as UTF-8", "GB18030", "81308638a2e3", 6, "\u00c0\u20ac"),
    TextOfSet("DOS866 text prints as UTF-8", "DOS866", "8fe0a8a2a5e2", 6, "\u041f\u0440\u0438\u0432\u0435\u0442"),
    TextOfSet("WIN1252 text prints as UTF-8", "WIN1252", "9c80e9", 3, "\u0153\u20ac\u00e9"),
    TextOfSet("SJIS_0208 text prints as UTF-8", "SJIS_0208", "93fa967b8341", 6, "\u65e5\u672c\u30a2"),
    // A legacy database's NONE columns holding WIN1252 bytes, read with
    // ServerCharSet=WIN1252, printed U+FFFD for each of them.
    TextOfSet("NONE columns of WIN1252 bytes print as UTF-8 on a WIN1252 connection", "NONE", "9c80e9", 3,
              "\u0153\u20ac\u00e9", "WIN1252"),
};

TEST_F(DbxsqlServer, Scripts) { Check(kScripts); }

// dbxsql compiles a statement in its READ COMMITTED NO RECORD_VERSION
// transaction (isolation mode 3; the held one is another), which waits
// while another connection holds an uncommitted change to the metadata the
// statement needs (an EXECUTE PROCEDURE's read of its outputs too): the
// server then shows that transaction busy, still 300 ms after it began
// right before the script's first statement.
const std::string kCompileWaits =
    "exists (select 1 from mon$transactions where mon$attachment_id <> current_connection and "
    "mon$isolation_mode = 3 and mon$state = 1 and datediff(millisecond from mon$timestamp to current_timestamp) "
    "> 300)";
// That 'A set' went into Table's column now named A, after its swap.
std::string SwappedAndSet(const std::string& Table) {
  return "exists (select 1 from " + Table + " where a = 'A set' and b = 'was a')";
}
// T's swap in autonomous transactions, as PSQL statements.
const std::string kAutonomousSwap = [] {
  std::string code;
  for (const std::string& ddl : SwapDdl("t"))
    code += "in autonomous transaction do execute statement '" + ddl + "'; ";
  return code;
}();

// The script's own uncommitted DDL, the lines Ddl after SET AUTODDL OFF
// (T and Table made as SwapTable makes them, and Setup), then, after a
// pause for input (a line typed later, at a terminal), Later, giving
// LaterOut, and COMMIT: T holds the ids Left, and After holds.
struct OwnDdlRow {
  std::string Table = "t";
  std::vector<std::string> Setup = {};
  std::string Ddl, Later, LaterOut = {}, After = {};
  Ids Left = Ids{1};
  Input From = Input::Pipe;
};
Case OwnDdlThenAPause(const char* Name, const OwnDdlRow& R) {
  const std::vector<std::string> setup =
      Joined(R.Table == "t" ? SwapTable("t") : Joined(SwapTable("t"), SwapTable(R.Table)), R.Setup);
  const std::string out = "N\r\n1\r\n" + R.LaterOut + "E\r\nend\r\n";
  return {.Name = Name,
          .Setup = setup,
          .Flags = {"--quiet", "--csv"},
          .Script = "set autoddl off;\n" + R.Ddl + "select count(*) as n from rdb$database;\n",
          .From = R.From,
          .EndInput = false,
          .Steps = {{Watch::Out, "N\r\n1\r\n", Act::Write,
                     R.Later + "\ncommit;\nselect 'end' as e from rdb$database;\n"},
                    {Watch::Out, "E\r\nend\r\n", Act::EndInput}},
          .Out = R.From == Input::Terminal
                     ? "SQL> {...}" + Replace(out, "N\r\n1\r\n", "N\r\n1\r\nSQL> {...}") + "SQL> \n"
                     : out,
          .Left = R.Left,
          .After = R.After};
}

// Regression: after the session's own uncommitted DDL and a pause for
// input, a statement met the committed metadata instead ('A set' went into
// the column now named B, an INSERT's values in the old order, "Count of
// read-write columns does not equal count of values", "Output parameter
// mismatch"); another connection's uncommitted DDL was not waited for (the
// old names read, the INSERT refused), and DDL committed while a statement
// was read at once, or by a procedure the script called, went unseen, as
// did a character set's new default collation (a count of 0 where isql
// counts 1) and DDL that EXECUTE STATEMENT ran in the session's
// transaction ("Column unknown" after COMMIT). Each statement is compiled
// as isql compiles it, with isql's results: in a READ COMMITTED NO
// RECORD_VERSION transaction that meets the committed metadata and waits
// for another connection's uncommitted change to it; after SET AUTODDL OFF
// in the session's own, meeting its own uncommitted DDL.
const std::vector<Case> kMetadataAsIsql = {
    OwnDdlThenAPause("own uncommitted renames, then after a pause an UPDATE writes the column now named A",
                     {.Ddl = Lines(SwapDdl("t")),
                      .Later = "update t set a = 'A set' where id = 1;",
                      .After = SwappedAndSet("t")}),
    OwnDdlThenAPause(
        "own uncommitted renames, then an UPDATE typed later at a terminal writes the column now named A",
        {.Ddl = Lines(SwapDdl("t")),
         .Later = "update t set a = 'A set' where id = 1;",
         .After = SwappedAndSet("t"),
         .From = Input::Terminal}),
    OwnDdlThenAPause("own uncommitted renames of a table whose name holds a double quote",
                     {.Table = "\"Q\"\"T\"",
                      .Ddl = Lines(SwapDdl("\"Q\"\"T\"")),
                      .Later = "update \"Q\"\"T\" set a = 'A set' where id = 1;",
                      .After = SwappedAndSet("\"Q\"\"T\"")}),
    // T, the name without the tab, is another table, left as it was.
    OwnDdlThenAPause(
        "own uncommitted renames of a table whose name ends in a tab",
        {.Table = "\"T\t\"",
         .Ddl = Lines(SwapDdl("\"T\t\"")),
         .Later = "update \"T\t\" set a = 'A set' where id = 1;",
         .After = SwappedAndSet("\"T\t\"") + " and exists (select 1 from t where a = 'was a' and b = 'was b')"}),
    OwnDdlThenAPause("own uncommitted column move, then after a pause an INSERT by position goes in the new order",
                     {.Ddl = "alter table t alter b position 2;\n",
                      .Later = "insert into t values (2, 'p2', 'p3');",
                      .After = "exists (select 1 from t where id = 2 and b = 'p2' and a = 'p3')",
                      .Left = Ids{1, 2}}),
    OwnDdlThenAPause("own uncommitted dropped column, then after a pause an INSERT of the columns left is taken",
                     {.Ddl = "alter table t drop b;\n",
                      .Later = "insert into t values (2, 'p2');",
                      .After = "exists (select 1 from t where id = 2 and a = 'p2')",
                      .Left = Ids{1, 2}}),
    OwnDdlThenAPause(
        "a packaged procedure's outputs and a packaged function's type changed by own uncommitted DDL, called "
        "after a pause",
        {.Setup =
             {"create package pk_own as begin procedure p returns (y integer); function f returns integer; end",
              "create package body pk_own as begin procedure p returns (y integer) as begin y = 1; end "
              "function f returns integer as begin return 1; end end"},
         .Ddl = "set term ^;\nalter package pk_own as begin procedure p returns (y varchar(5), z integer); "
                "function f returns varchar(5); end^\nrecreate package body pk_own as begin procedure p returns "
                "(y varchar(5), z integer) as begin y = 'two'; z = 2; end function f returns varchar(5) as begin "
                "return 'three'; end end^\nset term ;^\n",
         .Later = "execute procedure pk_own.p;\nselect pk_own.f() as f from rdb$database;",
         .LaterOut = "Y,Z\r\ntwo,2\r\nF\r\nthree\r\n"}),
    {.Name = "own uncommitted renames stay in force after SET AUTODDL ON, DDL and COMMIT",
     .Setup = kSwapTables,
     .Flags = {"--quiet", "--csv"},
     .Script =
         "set autoddl off;\n" + Lines(SwapDdl("t")) +
         "set autoddl on;\ncreate table x (id int, t int);\ncommit;\nupdate t set a = 'A set' where id = 1;\n",
     .Left = Ids{1},
     .After = SwappedAndSet("t")},
    // The statement's compile waits for the session's own transaction:
    // the server answers at once.
    {.Name =
         "DDL that EXECUTE STATEMENT ran in the session's transaction fails a statement naming it until COMMIT",
     .Setup = {"insert into t values (1)"},
     .Flags = {"--quiet", "--csv"},
     .Script =
         "set term ^;\nexecute block as begin execute statement 'alter table t add c int'; end^\nset term ;^\n"
         "select count(*) as n from t;\ncommit;\ninsert into t (id, c) values (2, 20);\n",
     .Err = "error at line 4: execute: DBXErrException: deadlock\n  read conflicts with concurrent update\n"
            "  concurrent transaction number is {...}\n",
     .Status = 1,
     .Left = Ids{1, 2},
     .After = "exists (select 1 from t where id = 2 and c = 20)"},
    {.Name = "a statement waits for another connection's uncommitted renames, then meets the new names",
     .Setup = kSwapTables,
     .Held = SwapDdl("t"),
     .Flags = {"--quiet", "--csv"},
     .Script = "select a from t;\n",
     .EndInput = false,
     .Steps = {{Watch::Holds, kCompileWaits, Act::Commit},
               {Watch::Out, "A\r\nwas b\r\n", Act::Write,
                "update t set a = 'A set' where id = 1;\ncommit;\nupdate t set b = 'B set' where id = 1;\n"
                "select 'end' as e from rdb$database;\n"},
               {Watch::Out, "E\r\nend\r\n", Act::EndInput}},
     .Out = "A\r\nwas b\r\nE\r\nend\r\n",
     .Left = Ids{1},
     .After = "exists (select 1 from t where a = 'A set' and b = 'B set')"},
    {.Name = "an INSERT of a column another connection added uncommitted waits, and is stored after its commit",
     .Setup = kSwapTables,
     .Held = {"alter table t add c integer"},
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t values (2, 'x', 'y', 3);\n",
     .Steps = {{Watch::Holds, kCompileWaits, Act::Commit}},
     .Left = Ids{1, 2},
     .After = "exists (select 1 from t where id = 2 and c = 3)"},
    {.Name =
         "EXECUTE PROCEDURE waits for another connection's uncommitted new outputs, and runs with them after a pause",
     .Setup = {"create procedure rp_other returns (r integer) as begin r = 1; end"},
     .Held =
         {"create or alter procedure rp_other returns (r varchar(5), s numeric(9,2)) as begin r = 'two'; s = 2; "
          "end"},
     .Flags = {"--quiet", "--csv"},
     .Script = "execute procedure rp_other;\n",
     .EndInput = false,
     .Steps = {{Watch::Holds, kCompileWaits, Act::Commit},
               {Watch::Out, "R,S\r\ntwo,2.00\r\n", Act::Write, "execute procedure rp_other;\n"},
               {Watch::Out, "R,S\r\ntwo,2.00\r\n", Act::EndInput}},
     .Out = "R,S\r\ntwo,2.00\r\nR,S\r\ntwo,2.00\r\n"},
    // The query runs for 3 seconds, its text naming neither T nor what
    // commits DDL apart; the UPDATE waits in the input meanwhile.
    {.Name = "a statement typed ahead meets the renames another connection committed while the one before ran",
     .Setup = kSwapTables,
     .Held = SwapDdl("t"),
     .Flags = {"--quiet", "--csv"},
     .Script = "set term ^;\nexecute block returns (seconds_running integer) as declare t0 timestamp; begin "
               "t0 = cast('now' as timestamp); while (cast('now' as timestamp) < dateadd(3 second to t0)) do "
               "seconds_running = 3; suspend; end^\nset term ;^\nupdate t set a = 'A set' where id = 1;\n",
     .Steps = {{Watch::Server, "seconds_running", Act::Commit}},
     .Out = "SECONDS_RUNNING\r\n3\r\n",
     .Left = Ids{1},
     .After = SwappedAndSet("t")},
    {.Name = "DDL a called procedure committed in autonomous transactions is met by the statements after it",
     .Setup = Joined(SwapTable("t"), {"create procedure swap_ab as begin " + kAutonomousSwap + "end"}),
     .Flags = {"--quiet", "--csv"},
     .Script = "select count(*) as n from rdb$database;\nexecute procedure swap_ab;\n"
               "update t set a = 'A set' where id = 1;\n",
     .Out = "N\r\n1\r\n",
     .Left = Ids{1},
     .After = SwappedAndSet("t")},
    {.Name = "DDL an EXECUTE BLOCK committed in autonomous transactions before it failed is met after it",
     .Setup = kSwapTables,
     .Flags = {"--quiet", "--csv"},
     .Script = "select count(*) as n from rdb$database;\nset term ^;\nexecute block as declare x integer; begin " +
               kAutonomousSwap + "x = 1 / 0; end^\nset term ;^\nupdate t set a = 'A set' where id = 1;\n",
     .Out = "N\r\n1\r\n",
     .Err = "error at line 3: execute: DBXErrException: arithmetic exception, numeric overflow, or string "
            "truncation\n  Integer divide by zero.{...}",
     .Status = 1,
     .Left = Ids{1},
     .After = SwappedAndSet("t")},
    // The column's collation is its set's default, changed for the
    // session's next statement (set back afterwards for the rows after).
    {.Name = "a character set's default collation changed inside the script's transaction holds at once",
     .Setup = {"recreate table t (id integer, a varchar(10))", "insert into t values (1, 'abc')",
               "recreate table r (id integer, n integer)"},
     .Flags = {"--quiet", "--csv", "ServerCharSet=UTF8"},
     .Script =
         "select count(*) as n from rdb$database;\nalter character set utf8 set default collation unicode_ci;\n"
         "insert into r select 3, count(*) from t where a = 'ABC';\ncommit;\n"
         "alter character set utf8 set default collation utf8;\n",
     .Out = "N\r\n1\r\n",
     .Left = Ids{1},
     .After = "exists (select 1 from r where id = 3 and n = 1)"},
};

TEST_F(DbxsqlServer, StatementsMeetTheMetadataAsIsqlDoes) { Check(kMetadataAsIsql); }

// Regression: every statement committed at once, so "insert; rollback;"
// kept the row, and "commit" without "begin" failed with status 1.
// Statements now run in one transaction until COMMIT or ROLLBACK, DDL
// commits on its own, the end of input and EXIT commit, QUIT rolls back;
// --autocommit commits each statement. isql users write QUIT and EXIT
// with ";" and anywhere a statement may start.
const std::vector<Case> kTransactions = {
    {.Name = "rollback statement",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nrollback;\n",
     .Out = "rows affected: 1\n"},
    {.Name = "rollback command",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nrollback\n",
     .Out = "rows affected: 1\n"},
    {.Name = "commit work, then quit",
     .Flags = {"--quiet"},
     .Script = "insert into t values (2);\ncommit work;\ninsert into t values (3);\nquit\n",
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Left = Ids{2}},
    {.Name = "end of input commits",
     .Flags = {"--quiet"},
     .Script = "insert into t values (4);\n",
     .Out = "rows affected: 1\n",
     .Left = Ids{4}},
    {.Name = "exit commits",
     .Flags = {"--quiet"},
     .Script = "insert into t values (5);\nexit\ninsert into t values (6);\n",
     .Out = "rows affected: 1\n",
     .Left = Ids{5}},
    {.Name = "commit with nothing begun", .Flags = {"--quiet"}, .Script = "commit;\ncommit\n"},
    {.Name = "ddl commits on its own, not the statements before it",
     .Setup = {"drop table t"},
     .Flags = {"--quiet"},
     .Script = "create table t (id integer);\ninsert into t values (7);\ncreate table u (a integer);\nrollback;\n",
     .Out = "rows affected: 1\n"},
    // Regression: SET GENERATOR and SET STATISTICS ran in the session's
    // transaction, and its ROLLBACK undid them; isql commits them at once.
    // Regression: a DDL statement whose first word a comment touched was
    // not known as DDL, and ROLLBACK undid it; isql commits it at once.
    {.Name = "a DDL statement whose first word touches a comment commits at once",
     .Setup = {"create sequence sq_c"},
     .Flags = {"--quiet", "--csv"},
     .Script =
         "insert into t values (1);\ncreate/*x*/table t2 (id int);\nalter/*x*/sequence sq_c restart with 100;\n"
         "rollback;\nselect gen_id(sq_c, 0) as sq, (select count(*) from rdb$relations where rdb$relation_name = "
         "'T2') as t2 from rdb$database;\n",
     .Out = "SQ,T2\r\n100,1\r\n"},
    {.Name = "SET GENERATOR and SET STATISTICS commit at once, as DDL does",
     .Setup = {"create sequence sq", "create index ix on t (id)", "insert into t values (1)",
               "insert into t values (2)"},
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t values (2);\nset generator sq to 100;\nSET  Statistics index ix;\nrollback;\n"
               "select gen_id(sq, 0) as sq, (select rdb$statistics from rdb$indices where rdb$index_name = 'IX') "
               "as st from rdb$database;\n",
     .Out = "SQ,ST\r\n100,0.5\r\n",
     .Left = Ids{1, 2}},
    // Regression: a DDL statement whose commit failed left its transaction
    // in use: the statements after it ran there and were lost, and the
    // failure showed as a connection step. With --autocommit they failed.
    {.Name = "a DDL statement whose commit fails is rolled back; the script's transaction goes on",
     .Setup = {"insert into t values (1)", "insert into t values (1)"},
     .Flags = {"--quiet"},
     .Script = "insert into t values (7);\ncreate unique index ux on t (id);\ninsert into t values (2);\n"
               "insert into t values (3);\ncommit;\n",
     .Out = "rows affected: 1\nrows affected: 1\nrows affected: 1\n",
     .Err = "error at line 2: commit: DBXErrException: lock conflict on no wait transaction\n"
            "  unsuccessful metadata update\n  object TABLE \"T\" is in use\n",
     .Status = 1,
     .Left = Ids{1, 1, 2, 3, 7}},
    {.Name = "autocommit: a DDL statement whose commit fails is rolled back; the statements after it commit",
     .Setup = {"insert into t values (1)", "insert into t values (1)"},
     .Flags = {"--quiet", "--autocommit"},
     .Script = "insert into t values (7);\ncreate unique index ux on t (id);\ninsert into t values (2);\n"
               "insert into t values (3);\ncommit;\n",
     .Out = "rows affected: 1\nrows affected: 1\nrows affected: 1\n",
     .Err = "error at line 2: execute: DBXErrException: attempt to store duplicate value (visible to active "
            "transactions) in unique index \"UX\"\n  Problematic key value is (\"ID\" = 1)\n",
     .Status = 1,
     .Left = Ids{1, 1, 2, 3, 7}},
    {.Name = "a failed statement leaves the transaction",
     .Flags = {"--quiet"},
     .Script = "insert into t values (8);\ninsert into t values ('x');\ncommit;\n",
     .Out = "rows affected: 1\n",
     .Err = "error at line 2: execute: DBXErrException: {...}",
     .Status = 1,
     .Left = Ids{8}},
    {.Name = "autocommit: a rollback with nothing to undo says so, also under --quiet",
     .Flags = {"--quiet", "--autocommit"},
     .Script = "insert into t values (9);\nrollback;\n",
     .Out = "rows affected: 1\n",
     .Err = "rollback: nothing to undo: --autocommit committed each statement\n",
     .Left = Ids{9}},
    {.Name = "autocommit in a begun transaction",
     .Flags = {"--quiet", "--autocommit"},
     .Script = "begin\ninsert into t values (10);\nrollback\ninsert into t values (11);\n",
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Left = Ids{11}},
    {.Name = "QUIT; rolls back and ends",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nQUIT;\ninsert into t values (2);\n",
     .Out = "rows affected: 1\n"},
    {.Name = "Exit ; commits and ends",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n  Exit ;\ninsert into t values (2);\n",
     .Out = "rows affected: 1\n",
     .Left = Ids{1}},
    {.Name = "quit after a statement on its line",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1); quit\ninsert into t values (2);\n",
     .Out = "rows affected: 1\n"},
    {.Name = "quit; before a statement on its line",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nquit; insert into t values (2);\n",
     .Out = "rows affected: 1\n"},
    {.Name = "Quit in mixed case rolls back and ends",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nQuit\ninsert into t values (2);\n",
     .Out = "rows affected: 1\n"},
    {.Name = "quit after a statement on the last line, with no newline after it",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1); quit",
     .Out = "rows affected: 1\n"},
    {.Name = "quit at the end of an argument",
     .Flags = {"--quiet", "--sql", "insert into t values (1); quit"},
     .Out = "rows affected: 1\n"},
    // Regression: a COMMIT or ROLLBACK line was taken as the bare command
    // even when its statement went on on the next line.
    {.Name = "a COMMIT or ROLLBACK whose statement goes on runs as that one statement",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nsavepoint s0;\nrollback\n  to savepoint s1;\n"
               "insert into t values (2);\ncommit\n retain;\ninsert into t values (3);\nrollback\n\n work;\n"
               "insert into t values (4);\nrollback\n;\ninsert into t values (5);\nrollback\n"
               "insert into t values (6);\ncommit -- a comment goes on nothing\ninsert into t values (7);\n"
               "rollback /* nor does this one */\n",
     .Out = "rows affected: 1\nrows affected: 1\nrows affected: 1\nrows affected: 1\n"
            "rows affected: 1\nrows affected: 1\nrows affected: 1\n",
     .Err = "error at line 3: execute: DBXErrException: Unable to find savepoint with name S1 in "
            "transaction context\n",
     .Status = 1,
     .Left = Ids{1, 2, 6}},
    // Regression: a COMMIT or ROLLBACK statement whose word a comment
    // touched went to the server as SQL, which ended the server's
    // transaction behind the session's back (the end of input then failed
    // to commit).
    {.Name = "a COMMIT or ROLLBACK statement whose word touches a comment ends the session's transaction",
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t values (1);\ncommit/* c */;\ninsert into t values (2);\nrollback/* c */ work;\n"
               "insert into t values (3);\nselect id from t;\n",
     .Out = "ID\r\n1\r\n3\r\n",
     .Left = Ids{1, 3}},
    // Regression: a commit, rollback, bind or help line inside a comment
    // that opens a statement ran as the command.
    {.Name = "a command inside a comment is no command",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n/*\nrollback\n*/ insert into t values (2);\ncommit;\n"
               "insert into t values (3);\n/*\ncommit\nbind 9\nhelp\n*/ insert into t values (4);\nrollback;\n",
     .Out = "rows affected: 1\nrows affected: 1\nrows affected: 1\nrows affected: 1\n",
     .Left = Ids{1, 2}},
    // Regression: SET AUTODDL OFF went to the server and DDL still
    // committed at once.
    {.Name = "SET AUTODDL OFF keeps DDL in the transaction; ON commits it at once",
     .Setup = {"create table kept (a integer)"},
     .Flags = {"--quiet"},
     .Script = "set autoddl off;\ncreate table undone (a integer);\ndrop table kept;\ninsert into t values (1);\n"
               "rollback;\nSET AUTO ON;\ncreate table made (a integer);\nrollback;\n"
               "select count(*) as tables from rdb$relations where rdb$relation_name in ('UNDONE', 'KEPT', "
               "'MADE');\n",
     .Out = "rows affected: 1\n"
            "TABLES\n------\n     2\n(1 row)\n"},
    // Regression: SET TRANSACTION was refused by the driver and the rest of
    // the script ran read-write and committed; isql's own commands went to
    // the server.
    {.Name = "SET TRANSACTION stops a script and rolls it back",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nSET TRANSACTION READ ONLY;\ninsert into t values (2);\n",
     .Out = "rows affected: 1\n",
     .Err = "error at line 2: SET TRANSACTION: dbxsql begins a transaction with the command begin LEVEL or "
            "--begin=LEVEL (0 read committed, 1 repeatable read, 4 snapshot; isolation or --isolation shows "
            "the level); nothing was sent\n  the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "SET TRANSACTION at a terminal is refused and the session goes on",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nset transaction;\ninsert into t values (2);\n",
     .From = Input::Terminal,
     .Out = "SQL> rows affected: 1\nSQL> SQL> rows affected: 1\nSQL> \n",
     .Err = "error at line 2: SET TRANSACTION: {...}; nothing was sent\n",
     .Status = 1,
     .Left = Ids{1, 2}},
    {.Name = "isql's commands that change only what is shown are refused, never sent, and the script goes on",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nset list on;\nshow tables;\noutput result.txt;\nset stat;\n"
               "insert into t values (2);\n",
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Err = "error at line 2: SET LIST: an isql command that dbxsql does not have; nothing was sent\n"
            "error at line 3: SHOW: an isql command that dbxsql does not have; nothing was sent\n"
            "error at line 4: OUTPUT: an isql command that dbxsql does not have; nothing was sent\n"
            "error at line 5: SET STATS: an isql command that dbxsql does not have; nothing was sent\n",
     .Status = 1,
     .Left = Ids{1, 2}},
    // Regression: INPUT was refused and the script went on without the
    // part it names, committing the rest; SET SQL DIALECT 1 and SET NAMES
    // of another set likewise, though the statements after them mean
    // something else there. They stop a script as SET TRANSACTION does.
    StopsTheScript("INPUT stops a script and rolls it back", "input other.sql;",
                   "INPUT: an isql command that dbxsql does not have; nothing was sent"),
    StopsTheScript("SET SQL DIALECT 1 stops a script and rolls it back", "set sql dialect 1;",
                   "SET SQL DIALECT: dbxsql runs SQL of dialect 3, the connection's; nothing was sent"),
    StopsTheScript("SET NAMES of another set stops a script and rolls it back", "SET NAMES WIN1252;",
                   "SET NAMES: dbxsql reads its input as UTF-8 (SET NAMES UTF8); nothing was sent"),
    StopsTheScript("SET BULK_INSERT stops a script and rolls it back", "set bulk_insert insert into t values (?);",
                   "SET BULK_INSERT: an isql command that dbxsql does not have; nothing was sent"),
    // Regression: CONNECT went to the server, which refused it, and the
    // statements after it ran in the --database database and committed;
    // CREATE DATABASE and DROP DATABASE ran as DDL there. isql rolls back
    // and goes on in the other database (and drops the one connected to).
    StopsTheScript("CONNECT stops a script and rolls it back", "  Connect '{db}.other';",
                   "CONNECT: dbxsql works in the one database it connected to (--database); nothing was sent"),
    StopsTheScript("CREATE DATABASE stops a script and rolls it back",
                   "create -- the migration's own\n database '{db}.other';",
                   "CREATE DATABASE: dbxsql works in the one database it connected to (--database); nothing was "
                   "sent"),
    StopsTheScript("CREATE SCHEMA stops a script and rolls it back", "CREATE SCHEMA '{db}.other';",
                   "CREATE SCHEMA: dbxsql works in the one database it connected to (--database); nothing was "
                   "sent"),
    StopsTheScript("DROP DATABASE stops a script and rolls it back", "drop /* all of it */ database;",
                   "DROP DATABASE: dbxsql works in the one database it connected to (--database); nothing was "
                   "sent"),
    {.Name = "at a terminal, CONNECT, CREATE DATABASE and DROP DATABASE are refused and the session goes on",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nconnect '{db}.other';\ncreate database '{db}.other';\ndrop database;\n"
               "insert into t values (2);\n",
     .From = Input::Terminal,
     .Out = "SQL> rows affected: 1\nSQL> SQL> SQL> SQL> rows affected: 1\nSQL> \n",
     .Err = "error at line 2: CONNECT: {...}; nothing was sent\nerror at line 3: CREATE DATABASE: {...}; nothing "
            "was sent\nerror at line 4: DROP DATABASE: {...}; nothing was sent\n",
     .Status = 1,
     .Left = Ids{1, 2}},
    // Regression: the first lines of an isql extract (SET SQL DIALECT 3;)
    // and SET NAMES UTF8 were refused, so every run of one ended with exit
    // 1; a byte-order mark failed the first statement.
    {.Name = "SET SQL DIALECT 3 and SET NAMES UTF8 are in force; a byte-order mark is no text",
     .Flags = {"--quiet"},
     .Script =
         "\xEF\xBB\xBFinsert into t values (1);\nSET SQL DIALECT 3;\nset names utf8;\ninsert into t values (2);\n",
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Left = Ids{1, 2}},
    {.Name = "a byte-order mark after the start of the input is text, which the server refuses",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n\xEF\xBB\xBFinsert into t values (2);\ninsert into t values (3);\n",
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Err = "error at line 2: execute: DBXErrException: {...}Token unknown{...}",
     .Status = 1,
     .Left = Ids{1, 3}},
    // Regression: SET BAIL ON was refused and the script went on past its
    // failed statement, committing the rest; isql stops and commits nothing.
    {.Name = "SET BAIL ON stops a script at its first failed statement and rolls it back",
     .Flags = {"--quiet"},
     .Script =
         "set bail on;\ninsert into t values (11);\ninsert into nosuch values (1);\ninsert into t values (12);\n",
     .Out = "rows affected: 1\n",
     .Err = "error at line 3: execute: DBXErrException: Dynamic SQL Error\n  SQL error code = -204\n"
            "  Table unknown\n  NOSUCH\n  At line 1, column 13\n"
            "  bail: the script stops here and its transaction is rolled back\n",
     .Status = 1},
    // What dbxsql refuses itself fails as a statement does: SET BAIL ON
    // stops there. (isql commits what ran before an unterminated last
    // statement; under SET BAIL ON a script cut off commits nothing.)
    {.Name = "SET BAIL ON: an unterminated last statement stops the script and rolls it back",
     .Flags = {"--quiet"},
     .Script = "set bail on;\ninsert into t values (1);\n\ninsert into t\n  values (2)",
     .Out = "rows affected: 1\n",
     .Err = "error at line 4: Expected end of statement, encountered EOF\n"
            "  bail: the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "SET BAIL ON: a bind line whose quote is not closed stops the script and rolls it back",
     .Flags = {"--quiet"},
     .Script = "set bail on;\ninsert into t values (1);\nbind 'abc\ninsert into t values (?);\n"
               "insert into t values (3);\n",
     .Out = "rows affected: 1\n",
     .Err = "error: bind: a quoted value is not closed\n"
            "  bail: the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "SET BAIL ON: a statement that is not UTF-8 stops the script and rolls it back",
     .Flags = {"--quiet"},
     .Script = "set bail on;\ninsert into t values (1);\ninsert into t values (2) /* caf\xe9 */;\n"
               "insert into t values (3);\n",
     .Out = "rows affected: 1\n",
     .Err = "error at line 3: Malformed string: the input is not UTF-8 at line 3, byte 32; the statement was not "
            "sent\n  bail: the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "--bail as SET BAIL ON; SET BAIL OFF and SET BAIL switch it",
     .Flags = {"--quiet", "--bail"},
     .Script = "set bail off;\ninsert into t values (11);\ninsert into t values ('x');\ncommit;\nset bail;\n"
               "insert into t values (12);\ninsert into t values ('y');\ninsert into t values (13);\n",
     .Out = "rows affected: 1\nrows affected: 1\n",
     .Err = "error at line 3: execute: DBXErrException: conversion error from string \"x\"\n"
            "error at line 7: execute: DBXErrException: conversion error from string \"y\"\n"
            "  bail: the script stops here and its transaction is rolled back\n",
     .Status = 1,
     .Left = Ids{11}},
    {.Name = "at a terminal, SET BAIL ON lets the session go on",
     .Flags = {"--quiet"},
     .Script = "set bail on;\ninsert into t values ('x');\ninsert into t values (1);\n",
     .From = Input::Terminal,
     .Out = "SQL> SQL> SQL> rows affected: 1\nSQL> \n",
     .Err = "error at line 2: execute: DBXErrException: conversion error from string \"x\"\n",
     .Status = 1,
     .Left = Ids{1}},
    {.Name = "an unterminated last statement is refused; what ran before commits",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n\ninsert into t\n  values (2)",
     .Out = "rows affected: 1\n",
     .Err = "error at line 3: Expected end of statement, encountered EOF\n",
     .Status = 1,
     .Left = Ids{1}},
};

TEST_F(DbxsqlServer, Transactions) { Check(kTransactions); }

// Regression: Ctrl-C on a long query let the client library shut the
// attachment down, and every later statement failed with "connection
// shutdown"; Ctrl-C during a statement that works long before its first
// row (or returns none) let it run to its end. At a terminal, Ctrl-C
// cancels the running statement (the server undoes that statement alone)
// or stops its result, and the session and its transaction go on. In a
// script (input that is no terminal), Ctrl-C cancels the running
// statement, stops the script and rolls back (the rest of a piped script
// used to run and commit). A second Ctrl-C before the first is done with
// (at a terminal: before dbxsql waited for a line at its prompt) ends
// dbxsql.
const std::vector<Case> kDuringAStatement = {
    {.Name = "at a terminal, Ctrl-C stops the result and the session goes on",
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t values (1);\n"
               "set term ^;\n"
               "execute block returns (n integer) as begin n = 0;\n"
               "  while (n < 100000000) do begin n = n + 1; suspend; end end^\n"
               "set term ;^\n"
               "select 'after' as s from rdb$database;\n",
     .From = Input::Terminal,
     .Steps = {{Watch::Out, "\r\n1000\r\n"}},
     .Out = "SQL> SQL> SQL> CON> N\r\n1\r\n{...}\r\nSQL> SQL> S\r\nafter\r\nSQL> \n",
     .Err = kPromptNote + "error at line 3: interrupted: the rest of the result was not read\n",
     .Status = 1,
     .Left = Ids{1}},
    // A second cancel works as well once dbxsql waited at its prompt.
    {.Name = "at a terminal, Ctrl-C cancels the running statement and the transaction goes on",
     .Flags = {"--quiet", "--csv"},
     .Script = "insert into t values (1);\nupdate t set id = id + (select count(*)" + kLongJoin + ");\n",
     .From = Input::Terminal,
     .EndInput = false,
     .Steps = {{Watch::Server, "update t set"},
               {Watch::Out, "SQL> SQL> SQL> ", Act::Write, "select count(*) as long_count" + kLongJoin + ";\n"},
               {Watch::Reading, "long_count"},
               {Watch::Out, "SQL> ", Act::Write, "select id from t;\n"},
               {Watch::Out, "SQL> ", Act::EndInput}},
     // The update fails in its execute, the count (a result) in its first row.
     .Out = "SQL> SQL> SQL> LONG_COUNT\r\nSQL> ID\r\n1\r\nSQL> \n",
     .Err = kPromptNote + "error at line 2: execute: " + kCancelled + kPromptNote +
            "error at line 3: next row: " + kCancelled,
     .Status = 1,
     .Left = Ids{1}},
    {.Name = "at a terminal, a second Ctrl-C while typed-ahead statements run ends dbxsql",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\nselect count(*) as first_count" + kLongJoin +
               ";\nselect count(*) as second_count" + kLongJoin + ";\ninsert into t values (2);\n",
     .From = Input::Terminal,
     .Steps = {{Watch::Reading, "first_count"}, {Watch::Reading, "second_count"}},
     .Out = "SQL> rows affected: 1\nSQL> SQL> ",  // a cancelled query prints no "(0 rows)"
     .Err = kPromptNote + "error at line 2: next row: " + kCancelled,
     .Status = 128 + SIGINT},
    {.Name = "in a script, Ctrl-C cancels the statement, stops the script and rolls back",
     .Flags = {"--quiet"},
     .Script =
         "insert into t values (1);\nselect count(*) as long_count" + kLongJoin + ";\ninsert into t values (2);\n",
     .Steps = {{Watch::Reading, "long_count"}},
     .Out = "rows affected: 1\n",
     .Err = kScriptNote + "error at line 2: next row: " + kCancelled + kRolledBack,
     .Status = 1},
};

TEST_F(DbxsqlServer, CtrlCDuringAStatement) { Check(kDuringAStatement); }

// Ctrl-C in a script while dbxsql waits for its input: nothing further
// runs, the end of input rolls back; a second Ctrl-C ends dbxsql.
const std::vector<Case> kBetweenStatements = {
    {.Name = "in a script, Ctrl-C between statements stops it and rolls back at the end of input",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n",
     .EndInput = false,
     .Steps = {{Watch::Out, "rows affected: 1\n"}, {Watch::Err, "interrupted", Act::EndInput}},
     .Out = "rows affected: 1\n",
     .Err = kScriptNote + kRolledBack,
     .Status = 1},
    {.Name = "in a script, a second Ctrl-C ends dbxsql",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n",
     .EndInput = false,
     .Steps = {{Watch::Out, "rows affected: 1\n"}, {Watch::Err, "interrupted"}},
     .Out = "rows affected: 1\n",
     .Err = kScriptNote,
     .Status = 128 + SIGINT},
    {.Name = "in a script, Ctrl-C with a statement unfinished refuses nothing more",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\ninsert into t\n",
     .EndInput = false,
     .Steps = {{Watch::Out, "rows affected: 1\n"}, {Watch::Err, "interrupted", Act::EndInput}},
     .Out = "rows affected: 1\n",
     .Err = kScriptNote + kRolledBack,
     .Status = 1},
    // Regression: Ctrl-C at the prompt kept the statement typed so far
    // (the next line completed it) and showed no new prompt.
    {.Name = "at a terminal, Ctrl-C at the prompt shows a fresh prompt",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n",
     .From = Input::Terminal,
     .EndInput = false,
     .Steps = {{Watch::Out, "rows affected: 1\nSQL> "},
               {Watch::Err, "interrupted", Act::Write, "insert into t values (2);\n"},
               {Watch::Out, "rows affected: 1\nSQL> ", Act::EndInput}},
     .Out = "SQL> rows affected: 1\nSQL> SQL> rows affected: 1\nSQL> \n",
     .Err = "\ndbxsql: interrupted\n",
     .Left = Ids{1, 2}},
    {.Name = "at a terminal, Ctrl-C at the continuation prompt drops the statement typed so far",
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\ndelete from t\n",
     .From = Input::Terminal,
     .EndInput = false,
     .Steps = {{Watch::Out, "CON> "},
               {Watch::Err, "interrupted", Act::Write, "where id = 1;\n"},
               {Watch::Out, "SQL> ", Act::EndInput}},
     .Out = "SQL> rows affected: 1\nSQL> CON> SQL> SQL> \n",
     .Err = "\ndbxsql: interrupted: the statement typed so far is dropped\n"
            "error at line 3: execute: DBXErrException: {...}Token unknown{...}",
     .Status = 1,
     .Left = Ids{1}},
};

TEST_F(DbxsqlServer, CtrlCBetweenStatements) { Check(kBetweenStatements); }

// A commit whose COMMIT trigger counts to Count (tens of seconds for
// 300,000,000) after a statement inserted into T, and a DDL statement whose
// AFTER ANY DDL STATEMENT trigger does, for an object whose name starts
// with SLOW; each first notes in MARKS_<Row>, in an autonomous transaction,
// that its work has begun (SlowRuns). A table of each row's own: one that
// a session just ended used is not made anew at once ("in use").
std::vector<std::string> SlowTriggers(const std::string& Row, std::int64_t Count = 300000000) {
  const std::string marks = "marks_" + Row;
  const auto work = [&](const std::string& What) {
    return "begin in autonomous transaction do insert into " + marks + " values ('" + What + "'); while (n < " +
           std::to_string(Count) + ") do n = n + 1; end";
  };
  return {
      "create table " + marks + " (m varchar(10))",
      "create or alter trigger t_w for t after insert as begin rdb$set_context('USER_TRANSACTION', 'W', '1'); end",
      "create or alter trigger works_at_commit on transaction commit as declare n bigint = 0; begin "
      "if (rdb$get_context('USER_TRANSACTION', 'W') = '1') then " +
          work("commit") + " end",
      "create or alter trigger works_after_ddl after any ddl statement as declare n bigint = 0; begin "
      "if (rdb$get_context('DDL_TRIGGER', 'OBJECT_NAME') starting with 'SLOW') then " +
          work("ddl") + " end"};
}
// The condition that the slow commit (What "commit") or DDL ("ddl") of
// row Row has begun its work.
std::string SlowRuns(const std::string& Row, const std::string& What) {
  return "exists (select 1 from marks_" + Row + " where m = '" + What + "')";
}
const std::string kEnded =
    "dbxsql: Ctrl-C ended the session's connection to stop what ran: the server rolls back its transaction\n";
// The next UPDATE, once the one before has printed its count.
const Step kUpdateAfterAPause = {Watch::Out, "rows affected: 1\n", Act::Write,
                                 "update t set id = 1 where id = 1;\n"};
const std::string kCommitEnded =
    "DBXConnection_Commit: 65535 DBXErrException (failure (see the handle's message))\n  message: connection "
    "shutdown\n";

// A procedure that inserts a row into T (ID, BAD) and answers T's count,
// and a COMMIT trigger that refuses a transaction that wrote through it
// while T holds a row whose BAD is 1.
const std::vector<std::string> kRefusedCommits = {
    "recreate table t (id integer, bad integer)", "create or alter exception e_commit 'Commit refused by flag'",
    // Through EXECUTE STATEMENT: nothing depends on T, which each row makes anew.
    "create or alter procedure p_ins (x integer) returns (n integer) as begin execute statement 'insert into t "
    "values (' || :x || ', 0)'; rdb$set_context('USER_TRANSACTION', 'WROTE', '1'); execute statement 'select "
    "count(*) from t' into n; end",
    // A T without BAD (the next row's) refuses nothing.
    "create or alter trigger refuse_commit on transaction commit as declare bad integer = 0; begin "
    "begin execute statement 'select count(*) from t where bad = 1' into bad; when any do bad = 0; end "
    "if (rdb$get_context('USER_TRANSACTION', 'WROTE') = '1' or bad > 0) then exception e_commit; end"};
const std::string kRefused =
    "  message: exception 1\n  E_COMMIT\n  Commit refused by flag\n  At trigger 'REFUSE_COMMIT' line: 1, col: "
    "{...}\n";

// Database triggers that run at a transaction's start and commit, and
// Ctrl-C while a commit or a DDL statement runs. Regressions, with what
// isql-fb does:
// - a database whose ON TRANSACTION START trigger writes (a log of
//   transactions) failed every statement ("attempted update during
//   read-only transaction") and the row was lost: the driver's own read of
//   the character sets was read-only;
// - with --autocommit, a statement that returns rows and writes (EXECUTE
//   PROCEDURE with outputs) printed its row and exit 0 while the COMMIT
//   trigger refused its commit and the row was lost (isql: the error, exit
//   1);
// - SET BAIL went on past a commit its trigger refused and stored what
//   followed (isql stops there and stores nothing);
// - Ctrl-C during a commit or a DDL statement said the script's
//   transaction was rolled back, then the commit completed and stored the
//   row (exit 0 at the end of input), or the DDL was committed; isql
//   cancels both and stores nothing. In a script dbxsql ends the session's
//   attachment (nothing else stops them): the server rolls back. At a
//   terminal it cannot stop them without ending the session: it says so
//   and they complete;
// - after each pause for input dbxsql committed a transaction of its own
//   (to read what the next statement names): a trigger logging committed
//   transactions logged each, and a COMMIT trigger refusing transactions
//   without the application's mark refused them, and the statements failed.
//   isql's session commits its metadata transaction alone beside its own,
//   whose commit such a trigger refuses (isql: the error, exit 1, the rows
//   stored).
const std::vector<Case> kAtACommit = {
    {.Name = "a database whose transaction start trigger writes takes the script's statements",
     .Setup = {"recreate table txlog (n integer)", "recreate sequence txseq",
               "create or alter trigger log_start on transaction start as begin insert into txlog values (next "
               "value for txseq); end"},
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n",
     .Out = "rows affected: 1\n",
     .Left = Ids{1},
     .After = "exists (select 1 from txlog)"},
    {.Name = "with --autocommit, a commit refused at the close of a statement's rows fails the statement",
     .Setup = kRefusedCommits,
     .Flags = {"--quiet", "--autocommit"},
     .Script = "execute procedure p_ins(1);\n",
     .Out = "N\n-\n1\n(1 row)\n",
     .Err = "error at line 1: commit: DBXErrException: exception 1\n  E_COMMIT\n  Commit refused by flag\n  At "
            "trigger 'REFUSE_COMMIT' line: 1, col: {...}\n",
     .Status = 1},
    {.Name = "SET BAIL stops at a commit the database refused, and stores nothing",
     .Setup = kRefusedCommits,
     .Flags = {"--quiet"},
     .Script = "set bail on;\ninsert into t values (1, 1);\ncommit;\ndelete from t where bad = 1;\n"
               "insert into t values (2, 0);\ncommit;\n",
     .Out = "rows affected: 1\n",
     .Err = "DBXConnection_Commit: 65535 DBXErrException (failure (see the handle's message))\n" + kRefused +
            "  bail: the script stops here and its transaction is rolled back\n",
     .Status = 1},
    {.Name = "in a script, Ctrl-C during COMMIT stops it and nothing is stored",
     .Setup = SlowTriggers("c1"),
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\ncommit;\n",
     .Steps = {{Watch::Holds, SlowRuns("c1", "commit")}},
     .Out = "rows affected: 1\n",
     .Err = kScriptNote + kCommitEnded + kEnded,
     .Status = 1},
    {.Name = "in a script, Ctrl-C during the commit at the end of input stops it and nothing is stored",
     .Setup = SlowTriggers("c2"),
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\n",
     .Steps = {{Watch::Holds, SlowRuns("c2", "commit")}},
     .Out = "rows affected: 1\n",
     .Err = kScriptNote + kCommitEnded + kEnded,
     .Status = 1},
    // The driver's reconnect would run the statement again on a new
    // attachment, and commit it: dbxsql keeps it off, whatever it is given.
    {.Name = "with --autocommit, Ctrl-C during a statement's commit stops it and nothing is stored",
     .Setup = SlowTriggers("c3"),
     .Flags = {"--quiet", "--autocommit", "Reconnect=True"},
     .Script = "insert into t values (1);\ninsert into t values (2);\n",
     .Steps = {{Watch::Holds, SlowRuns("c3", "commit")}},
     .Err = kScriptNote + "error at line 1: execute: DBXErrException: connection shutdown\n" + kEnded,
     .Status = 1},
    {.Name = "in a script, Ctrl-C during a DDL statement's trigger stops it: no table, nothing stored",
     .Setup = SlowTriggers("d1"),
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\ncreate table slow1 (a integer);\ninsert into t values (2);\n",
     .Steps = {{Watch::Holds, SlowRuns("d1", "ddl")}},
     .Out = "rows affected: 1\n",
     .Err = kScriptNote +
            "error at line 2: execute: DBXErrException: unsuccessful metadata update\n  CREATE TABLE SLOW1 "
            "failed\n  connection shutdown\n" +
            kEnded,
     .Status = 1,
     .After = "not exists (select 1 from rdb$relations where rdb$relation_name = 'SLOW1')"},
    {.Name = "at a terminal, Ctrl-C during COMMIT says it goes on, and it completes",
     .Setup = SlowTriggers("t1", 30000000),
     .Flags = {"--quiet"},
     .Script = "insert into t values (1);\ncommit;\nselect count(*) as n from t;\n",
     .From = Input::Terminal,
     .Steps = {{Watch::Holds, SlowRuns("t1", "commit")}},
     .Out = "SQL> rows affected: 1\nSQL> SQL> N\n-\n1\n(1 row)\nSQL> \n",
     .Err = kPromptNote +
            "dbxsql: Ctrl-C cannot stop a commit, a rollback or a DDL statement without ending the session: it "
            "goes on\n",
     .Left = Ids{1}},
    // What the test's own connection commits is not counted. isql's
    // session logs one: its metadata transaction's commit.
    {.Name = "a trigger logging committed transactions logs isql's: five statements after pauses and a rollback",
     .Setup = {"insert into t values (1)", "recreate table audit (att bigint, iso varchar(20))",
               "create or alter trigger log_commit on transaction commit as begin insert into audit values "
               "(current_connection, rdb$get_context('SYSTEM', 'ISOLATION_LEVEL')); end"},
     .Flags = {"--quiet"},
     .Script = "update t set id = 1 where id = 1;\n",
     .EndInput = false,
     .Steps = {kUpdateAfterAPause,
               kUpdateAfterAPause,
               kUpdateAfterAPause,
               kUpdateAfterAPause,
               {Watch::Out, "rows affected: 1\n", Act::Write, "rollback;\n"},
               {Watch::Holds, "1 = 1", Act::EndInput}},
     .Out = "rows affected: 1\nrows affected: 1\nrows affected: 1\nrows affected: 1\nrows affected: 1\n",
     .Left = Ids{1},
     .After = "(select count(*) from audit where att <> current_connection) = 1 and exists (select 1 from audit "
              "where att <> current_connection and iso = 'READ COMMITTED')"},
    // The trigger refuses dbxsql's transactions (not the test's own) while
    // T has APP_ONLY (the T of the rows after it has not): the session's,
    // which set APP, commits; the metadata transaction's commit is
    // refused, as isql's is.
    {.Name = "a COMMIT trigger refusing transactions without the application's mark stores the rows isql stores",
     .Setup =
         {"recreate table t (id integer, app_only integer)",
          "create or alter exception e_app 'Commit refused: not the application'",
          "create or alter trigger app_only on transaction commit as begin if (rdb$get_context('USER_TRANSACTION', "
          "'APP') is null and rdb$get_context('SYSTEM', 'CLIENT_PROCESS') containing 'dbxsql' and exists (select 1 "
          "from rdb$relation_fields where rdb$relation_name = 'T' and rdb$field_name = 'APP_ONLY')) then "
          "exception e_app; end"},
     .Flags = {"--quiet"},
     .Script = "select rdb$set_context('USER_TRANSACTION', 'APP', 1) as app from rdb$database;\n",
     .EndInput = false,
     .Steps = {{Watch::Out, "(1 row)\n", Act::Write, "insert into t values (2, 0);\n"},
               {Watch::Out, "rows affected: 1\n", Act::Write, "insert into t values (3, 0);\ncommit;\n"},
               {Watch::Err, "Commit refused", Act::EndInput}},
     .Out = "APP\n---\n  0\n(1 row)\nrows affected: 1\nrows affected: 1\n",
     .Err =
         "DBXConnection_Commit: 65535 DBXErrException (failure (see the handle's message))\n  message: exception "
         "{...}\n  E_APP\n  Commit refused: not the application\n  At trigger 'APP_ONLY' line: 1, col: {...}\n",
     .Status = 1,
     .Left = Ids{2, 3}},
};

TEST_F(DbxsqlServer, TransactionTriggersAndCtrlCAtACommit) { Check(kAtACommit); }

// The command line: --quiet keeps the connection steps off both streams
// (failures still show); -h, --help and --version succeed; a usage error
// is status 2; connection properties the driver's option table does not
// know, or values it does not take, are warned of; isql's options are
// answered with dbxsql's.
const std::vector<Case> kCommandLine = {
    {.Name = "quiet",
     .Flags = {"--quiet", "--sql", "select 1 as n from rdb$database"},
     .Out = "N\n-\n1\n(1 row)\n"},
    {.Name = "-h", .Flags = {"-h"}, .Login = false, .Out = "usage: dbxsql{...}"},
    {.Name = "--help", .Flags = {"--help"}, .Login = false, .Out = "usage: dbxsql{...}"},
    {.Name = "--version", .Flags = {"--version"}, .Login = false, .Out = "dbxsql " DBX_VERSION "\n"},
    {.Name = "unknown option",
     .Flags = {"--no-such-option"},
     .Login = false,
     .Err = "dbxsql: unknown option --no-such-option\nusage: dbxsql{...}",
     .Status = 2},
    {.Name = "unknown property",
     .Flags = {"--quiet", "ServrCharSet=UTF8", "--sql", "insert into t values (1)"},
     .Out = "rows affected: 1\n",
     .Err = "dbxsql: warning: unknown connection property \"ServrCharSet\" is ignored; did you mean "
            "\"ServerCharSet\"?\n",
     .Left = Ids{1}},
    {.Name = "a value the property does not take",
     .Flags = {"--quiet", "UseUnicode=maybe", "usequotechar=false", "--sql", "insert into t values (1)"},
     .Out = "rows affected: 1\n",
     .Err = "dbxsql: warning: UseUnicode=maybe: the property takes True or False; \"maybe\" is taken as False\n",
     .Left = Ids{1}},
    {.Name = "isql's -user",
     .Flags = {"-user", "SYSDBA"},
     .Login = false,
     .Err = "dbxsql: -user is an isql option: dbxsql takes --user NAME\n",
     .Status = 2},
    {.Name = "isql's -i",
     .Flags = {"-i", "script.sql"},
     .Login = false,
     .Err = "dbxsql: -i is an isql option: dbxsql reads standard input (dbxsql ... < FILE)\n",
     .Status = 2},
    {.Name = "isql's -q",
     .Flags = {"-q"},
     .Login = false,
     .Err = "dbxsql: -q is an isql option: dbxsql takes --quiet\n",
     .Status = 2},
    {.Name = "a database as a bare argument",
     .Flags = {"localhost:/srv/employee.fdb"},
     .Login = false,
     .Err = "dbxsql: unexpected argument localhost:/srv/employee.fdb: a database is given as --database "
            "localhost:/srv/employee.fdb\n",
     .Status = 2},
    {.Name = "the login as a property",
     .Flags = {"User_Name=SYSDBA"},
     .Err = "dbxsql: User_Name=...: dbxsql takes --user NAME\n",
     .Status = 2},
};

TEST_F(DbxsqlServer, CommandLine) { Check(kCommandLine); }

}  // namespace
