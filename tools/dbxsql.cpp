/* dbxsql: a command-line host for the driver library that runs SQL.
 *
 *   dbxsql [--driver PATH] [--database D] [--user U] [--password P]
 *          [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]
 *          [--begin[=LEVEL]] [--commit] [--rollback] [--isolation]
 *          [--sql TEXT] [--csv] [--autocommit] [--bail] [--quiet]
 *          [--interactive] [--version] [name=value ...]
 *
 * Loads the driver library as a framework does (through DbxHost; by
 * default the library beside dbxsql, or in the library folder of the
 * prefix dbxsql is installed in), reports how many of the 68 entry points
 * it found and asks DBXLoader_GetDriver for the driver. With --database it
 * then connects (the database is a local file opened without a server, or
 * host:path / host/port:path over TCP; name=value pairs are further
 * connection properties), runs the actions, disconnects and closes. Every
 * connection step is reported on standard error with its result code and
 * meaning (with --quiet only the failed ones), and a failure with the
 * message the driver kept; standard output holds the results only.
 *
 * The command line is checked against the driver's option table
 * (DbxsqlProperties): a property it does not know, or a Boolean value that
 * is neither True nor False, is warned of on standard error, naming the
 * nearest known name. isql's options (-user, -i FILE, -q, ...), a database
 * given as a bare argument and the login given as properties are usage
 * errors that name dbxsql's way.
 *
 * Transactions work as in isql: statements run in one transaction, begun
 * when the first needs it, until COMMIT or ROLLBACK (as a statement or a
 * command). It begins as isql's does, SNAPSHOT and waiting on locks,
 * unless the properties "TransIsolation" or "WaitOnLocks" choose another
 * default (dbxsql adds the properties for isql's where the command line
 * gives none) or "begin LEVEL" names a level. Beside it, while SET AUTODDL
 * is on, dbxsql keeps isql's second transaction: READ COMMITTED without
 * record versions, waiting, read-write (the metadata transaction, begun
 * right after the session's and committed when it ends). The session's
 * statements run in the session's transaction and are compiled in the
 * metadata transaction (the driver's command types for it): they meet the
 * committed metadata, and wait for another connection's uncommitted change
 * to it, while they read and write the data of the session's snapshot. A
 * DDL statement (CREATE, ALTER, DROP, RECREATE, ...) runs in the metadata
 * transaction, which is then committed and begun anew (a failed commit
 * rolls it back and fails the statement). After SET AUTODDL OFF
 * statements, DDL too, run and are compiled in the session's transaction,
 * and meet its own uncommitted DDL; the metadata transaction is not begun
 * again. The end of input and EXIT commit; QUIT rolls
 * back. QUIT and EXIT are taken in
 * any case, with or without a terminator, wherever a statement may start,
 * and end the session at once. With --autocommit each statement outside a
 * transaction begun with "begin" commits at once, and a rollback with
 * nothing to undo says so. SET BAIL ON (or --bail) stops a script at its
 * first failed statement and rolls it back. isql's other commands are
 * never sent: SET SQL DIALECT 3 and SET NAMES UTF8 are in force already;
 * one that changes only what is shown (SET LIST, SHOW, ...) is refused;
 * SET TRANSACTION (naming "begin LEVEL") and those whose absence changes
 * what a script writes (INPUT, SET SQL DIALECT 1, SET NAMES WIN1252, ...)
 * are refused and stop a script (its transaction is rolled back).
 *
 * Actions run in the order given: --begin starts a transaction (LEVEL: 0
 * read committed, 1 repeatable read or 4 snapshot, by number or name; by
 * default the session's level), --commit and --rollback end it,
 * --isolation reports the level in force, --sql runs the SQL statements
 * of TEXT (ended by ";" as in isql; the last one needs none). Standard
 * input is read after the actions with --interactive, or when no action
 * is given: SQL statements ended by ";" ("SET TERM" changes the
 * terminator), and, on a line of their own outside a statement, the
 * commands "begin [LEVEL]", "commit", "rollback", "isolation", "property
 * NAME", "bind VALUE ..." and "help" (a line inside a comment or a string
 * is none; a "commit" or "rollback" line whose statement goes on, as
 * "rollback" then "to savepoint s1;", is SQL: blank lines and comments
 * between them are passed over, and the line runs as the command once a
 * line with other code follows, or at the end of input; a "commit" line
 * also once no further input is waiting). "begin"
 * with a level dbxsql does not have, or with a transaction open, is
 * refused, and stops a script as SET TRANSACTION does. "bind" gives the
 * values of the next statement's "?" markers ('quoted text', NULL); their
 * number must match. A statement left without its terminator at the end of
 * standard input is refused, as isql refuses it ("Expected end of
 * statement, encountered EOF"), and nothing of it runs. The input is
 * UTF-8: a statement holding bytes that are not (with its bind line) is
 * refused, naming the line and byte where they are, and nothing of it is
 * sent; a UTF-8 byte-order mark that starts it is skipped. A result set is
 * printed as it arrives, as tables of up to 100 rows (NULL as <null>, text
 * blobs as text, other blobs as their size, an array as its elements), or
 * as CSV with --csv (other blobs as hexadecimal digits); text is read as
 * UTF-16, which the driver decodes from the set the server sent it in
 * (ServerCharSet's; on NONE the column's), and printed as UTF-8, but the
 * bytes of a column without a set that are not UTF-8 print as they are.
 * EXECUTE PROCEDURE and a RETURNING clause print their values as one row;
 * DML and EXECUTE BLOCK print their rows affected, other statements
 * nothing. A failed or refused statement prints "error at line N: " and
 * the server's message (its own lines first), one part a line, on standard
 * error, and the session goes on (with SET BAIL ON, not in a script).
 *
 * Ctrl-C cancels the running statement (from a second connection of the
 * same user, through MON$STATEMENTS: DbxsqlCancel), which fails with the
 * server's message, or stops the result being printed at its next row
 * (the statement counts as failed). At a terminal's prompt the session and
 * its transaction then go on; a Ctrl-C while dbxsql waits at its prompt
 * drops the statement typed so far and prompts afresh. In a script
 * (standard input that is no terminal, and the actions) nothing further
 * runs: the transaction is rolled back and dbxsql ends. A commit or a DDL
 * statement, which the server lists in no MON$STATEMENTS row, a script's
 * Ctrl-C stops by ending the session's attachment (the server rolls back);
 * at a terminal dbxsql says it cannot stop them, and they complete. A
 * script Ctrl-C stopped says at its end what became of its transaction.
 * A second Ctrl-C before the first is done with (in a script: at all; at
 * a terminal: before dbxsql waits at its prompt for a line not yet typed)
 * ends dbxsql at once, as SIGINT does.
 * Once connected, dbxsql takes SIGINT back from the client library, whose
 * own handler would shut the connection down.
 *
 * The password comes from --password or, when that is absent, from the
 * environment variable DBX_PASSWORD; it is never printed. Options also take
 * the form --name=value.
 *
 * Exit status: 0 when every step and statement succeeded (also for --help,
 * -h and --version), 1 when the driver answered a failure or a statement
 * failed, was refused or was cancelled, 2 for a usage error or a library
 * that cannot be used. */
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "DbxsqlCancel.h"
#include "DbxsqlProperties.h"
#include "DbxsqlQuery.h"
#include "DbxsqlText.h"
#include "core/AsciiText.h"

#ifndef DBX_DRIVER_FILE
#define DBX_DRIVER_FILE "libdbexpyeb40.so"
#endif
#ifndef DBX_LIBDIR_FROM_BINDIR
#define DBX_LIBDIR_FROM_BINDIR "../lib"
#endif
#ifndef DBX_VERSION
#define DBX_VERSION "(unknown version)"
#endif

namespace {

using dbxhost::Handle;
using dbxhost::Result;

// The driver library dbxsql was built or installed with: beside the
// executable (the build folder), else in the library folder of its prefix,
// else the bare file name for the dynamic loader's search.
std::string DefaultDriver() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return DBX_DRIVER_FILE;
  std::string dir(self, static_cast<size_t>(n));
  dir.resize(dir.rfind('/') + 1);
  for (const std::string& candidate :
       {dir + DBX_DRIVER_FILE, dir + DBX_LIBDIR_FROM_BINDIR + "/" + DBX_DRIVER_FILE})
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  return DBX_DRIVER_FILE;
}

struct Options {
  std::string Driver = DefaultDriver();
  std::string Database;
  std::string User;
  std::optional<std::string> Password;
  std::string VendorLib;
  std::string Func = "getSQLDriverFirebird";
  std::vector<std::pair<std::string, std::string>> Extra;  // name=value pairs, in order
  // Command lines (Sql false) and SQL texts (Sql true), in order.
  struct Action {
    bool Sql = false;
    std::string Text;
  };
  std::vector<Action> Actions;
  bool Interactive = false;
  bool Csv = false;
  bool Autocommit = false;
  bool Bail = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;

  ~Options() {
    if (Password) std::fill(Password->begin(), Password->end(), '\0');
  }
};

constexpr const char* kUsage =
    "usage: dbxsql [--driver PATH] [--database D] [--user U] [--password P]\n"
    "              [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]\n"
    "              [--begin[=LEVEL]] [--commit] [--rollback] [--isolation]\n"
    "              [--sql TEXT] [--csv] [--autocommit] [--bail] [--quiet]\n"
    "              [--interactive] [--version] [name=value ...]\n"
    "D is a database file, or host:path or host/port:path over TCP; name=value\n"
    "pairs are connection properties (ServerCharSet=UTF8, RoleName=R, ...).\n"
    "The password is also read from DBX_PASSWORD. Without actions, or with\n"
    "--interactive, SQL is read from standard input, as UTF-8 (dbxsql ... <\n"
    "FILE runs a script). --bail stops a script at its first failed statement\n"
    "and rolls it back (as SET BAIL ON). --quiet reports only failed connection\n"
    "steps.\n"
    "-h, --help: this text.\n"
    "Exit status: 0 success, 1 a failed, refused or cancelled step or\n"
    "statement, 2 a usage error.\n";

// The help on transactions, with the levels dbxsql has.
std::string TransactionHelp() {
  return "Statements run in one transaction until commit or rollback (DDL commits at\n"
         "once), and the end commits; --autocommit commits each statement. A\n"
         "transaction begins as isql's does: snapshot, waiting on locks. The\n"
         "properties TransIsolation=ReadCommitted|RepeatableRead|Snapshot and\n"
         "WaitOnLocks=False choose another default; begin LEVEL or --begin=LEVEL\n"
         "begins one at LEVEL, by number or name:\n  " +
         dbxsql::IsolationLevelList() + "\n";
}

constexpr const char* kCommands =
    "SQL statements end with ';' (SET TERM changes that). On a line of their own:\n"
    "  begin [LEVEL], commit, rollback, isolation, property NAME,\n"
    "  bind VALUE ... (values for the next statement's ? markers: 'text', NULL),\n"
    "  help\n"
    "QUIT rolls back and ends, EXIT commits and ends (with or without ';').\n"
    "SET AUTODDL OFF keeps DDL in the transaction (ON: it commits at once);\n"
    "SET BAIL ON stops a script at its first failed statement and rolls it back.\n"
    "isql's other commands (SET LIST, SHOW, SET TRANSACTION, ...) are refused.\n"
    "Ctrl-C cancels the running statement (a script stops there and rolls\n"
    "back); twice ends dbxsql.\n";

// isql's options and what dbxsql takes instead; an option matches from
// Shortest letters of its name on, as isql abbreviates them.
struct IsqlOption {
  std::string_view Name;
  size_t Shortest;
  const char* Instead;
};
constexpr IsqlOption kIsqlOptions[] = {
    {"user", 1, "takes --user NAME"},
    {"password", 1, "takes --password P or the environment variable DBX_PASSWORD"},
    {"input", 1, "reads standard input (dbxsql ... < FILE)"},
    {"output", 1, "writes standard output (dbxsql ... > FILE)"},
    {"quiet", 1, "takes --quiet"},
    {"charset", 2, "takes ServerCharSet=NAME"},
    {"role", 1, "takes RoleName=NAME"},
    {"database", 1, "takes --database D"},
    {"sqldialect", 1, "takes SqlDialect=N"},
};

// The login properties, which the connect reads itself: dbxsql sets them
// from its own options.
struct LoginProperty {
  std::u16string_view Name;
  const char* Option;
};
constexpr LoginProperty kLoginProperties[] = {
    {u"Database", "--database D"},
    {u"User_Name", "--user NAME"},
    {u"Password", "--password P or the environment variable DBX_PASSWORD"},
};

// The flags that become actions, and whether they take an optional value.
std::optional<std::string> ActionOf(const std::string& arg, const std::optional<std::string>& value) {
  if (arg == "--begin") return value ? "begin " + *value : std::string("begin");
  if (value) return std::nullopt;
  if (arg == "--commit") return std::string("commit");
  if (arg == "--rollback") return std::string("rollback");
  if (arg == "--isolation") return std::string("isolation");
  return std::nullopt;
}

// One "--name" or "--name=value" argument at argv[i], taking the next
// argument as its value where it needs one; false on a usage error
// (already reported).
bool ParseLongOption(Options& opts, std::string arg, int& i, int argc, char** argv) {
  std::optional<std::string> inlineValue;
  if (const auto eq = arg.find('='); eq != std::string::npos) {
    inlineValue = arg.substr(eq + 1);
    arg.resize(eq);
  }
  const std::pair<const char*, bool*> flags[] = {
      {"--help", &opts.Help},       {"--interactive", &opts.Interactive},
      {"--csv", &opts.Csv},         {"--autocommit", &opts.Autocommit},
      {"--bail", &opts.Bail},       {"--quiet", &opts.Quiet},
      {"--version", &opts.Version},
  };
  for (const auto& [name, field] : flags) {
    if (arg == name && !inlineValue) {
      *field = true;
      return true;
    }
  }
  if (auto action = ActionOf(arg, inlineValue)) {
    opts.Actions.push_back({false, *action});
    return true;
  }
  const std::pair<const char*, std::string*> valued[] = {
      {"--driver", &opts.Driver},       {"--database", &opts.Database}, {"--user", &opts.User},
      {"--vendorlib", &opts.VendorLib}, {"--func", &opts.Func},
  };
  std::string* target = nullptr;
  if (arg == "--password") target = &opts.Password.emplace();
  if (arg == "--sql") target = &opts.Actions.emplace_back(Options::Action{true, {}}).Text;
  for (const auto& [name, field] : valued)
    if (arg == name) target = field;
  if (target == nullptr) {
    std::cerr << "dbxsql: unknown option " << arg << "\n" << kUsage;
    return false;
  }
  if (!inlineValue && i + 1 >= argc) {
    std::cerr << "dbxsql: " << arg << " needs a value\n";
    return false;
  }
  *target = inlineValue ? *inlineValue : argv[++i];
  return true;
}

// Whether the command line gives a database (--database D or
// --database=D).
bool GivesDatabase(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--database" || arg.starts_with("--database=")) return true;
  }
  return false;
}

// An argument that is not dbxsql's, a usage error: isql's options, a bare
// script (beside a database, or named *.sql) and a bare database are
// answered with dbxsql's way.
void ReportUnexpected(const std::string& arg, bool databaseGiven) {
  if (arg.size() > 1 && arg[0] == '-') {
    std::string word = arg.substr(1, arg.find('=') - 1);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const IsqlOption& o : kIsqlOptions) {
      if (word.size() >= o.Shortest && o.Name.starts_with(word)) {
        std::cerr << "dbxsql: " << arg << " is an isql option: dbxsql " << o.Instead << "\n";
        return;
      }
    }
    std::cerr << "dbxsql: unknown option " << arg << "\n" << kUsage;
    return;
  }
  std::string suffix = arg.size() >= 4 ? arg.substr(arg.size() - 4) : std::string();
  if (databaseGiven || dbxsql::SameWord(suffix, ".sql")) {
    std::cerr << "dbxsql: unexpected argument " << arg
              << ": dbxsql reads a script from standard input (dbxsql ... < " << arg << ")\n";
    return;
  }
  std::cerr << "dbxsql: unexpected argument " << arg << ": a database is given as --database " << arg << "\n";
}

// A name=value argument: a connection property, checked against the
// driver's option table (a warning, then it is passed on as given); the
// login given as a property is a usage error (reported here).
bool AddProperty(Options& opts, const std::string& name, const std::string& value) {
  for (const LoginProperty& p : kLoginProperties) {
    if (dbx::AsciiText::EqualsIgnoreCase(dbxhost::ToUtf16(name), p.Name)) {
      std::cerr << "dbxsql: " << name << "=...: dbxsql takes " << p.Option << "\n";
      return false;
    }
  }
  if (const std::optional<std::string> warning = dbxsql::PropertyWarning(name, value))
    std::cerr << "dbxsql: warning: " << *warning << "\n";
  opts.Extra.emplace_back(name, value);
  return true;
}

// Parses the command line; nothing on a usage error (already reported).
std::unique_ptr<Options> ParseArgs(int argc, char** argv) {
  auto opts = std::make_unique<Options>();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool ok = true;
    if (arg.rfind("--", 0) == 0) {
      ok = ParseLongOption(*opts, arg, i, argc, argv);
    } else if (arg == "-h") {
      opts->Help = true;
    } else if (const auto eq = arg.find('='); eq != std::string::npos && eq > 0 && arg[0] != '-') {
      ok = AddProperty(*opts, arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      ReportUnexpected(arg, GivesDatabase(argc, argv));
      ok = false;
    }
    if (!ok) return nullptr;
  }
  if (!opts->Password) {
    if (const char* env = std::getenv("DBX_PASSWORD")) opts->Password = env;
  }
  if (opts->Help || opts->Version) return opts;
  if (opts->Database.empty() && (opts->Interactive || !opts->Actions.empty())) {
    std::cerr << "dbxsql: transactions and commands need --database\n";
    return nullptr;
  }
  return opts;
}

// The loader's properties: the driver's entry function and library.
void LoaderProperties(const Options& opts, dbxhost::Properties& props) {
  props.Add(std::string_view("GetDriverFunc"), opts.Func);
  props.Add(std::string_view("LibraryName"), opts.Driver);
  if (!opts.VendorLib.empty()) props.Add(std::string_view("VendorLib"), opts.VendorLib);
}

// The driver's command types the session runs its statements with: the
// framework's plain SQL (run and compiled in the connection's current
// transaction: the metadata transaction while one is open), and the
// driver's own, run in the connection's first transaction (the session's),
// compiled there too or in the current one.
constexpr std::u16string_view kPlain = u"Dbx.SQL";
constexpr std::u16string_view kInSession = u"InterBase.SQL.FirstTransaction";
constexpr std::u16string_view kInSessionCompiledInMeta = u"InterBase.SQL.FirstTransaction.CompiledInCurrent";
// The driver's custom isolation level, whose parameters the connection's
// "Custom String" gives: dbxsql's metadata transaction's (kMetaParameters).
constexpr std::int64_t kCustomLevel = 3;
constexpr std::string_view kMetaParameters = "read_committed;no_rec_version;wait;write";

// The connection's properties: the login first, then the name=value pairs,
// then those that make the transactions isql's where the pairs say nothing
// of them.
void ConnectionProperties(const Options& opts, dbxhost::Properties& props) {
  if (!opts.VendorLib.empty()) props.Add(std::string_view("VendorLib"), opts.VendorLib);
  props.Add(std::string_view("Database"), opts.Database);
  if (!opts.User.empty()) props.Add(std::string_view("User_Name"), opts.User);
  if (opts.Password) props.Add(std::string_view("Password"), *opts.Password);
  // Before the pairs, which cannot change it: a statement with bound
  // values is prepared on the server when dbxsql prepares it, and reports
  // its prepare's errors as such.
  props.Add(std::string_view("Prepared"), std::string_view("True"));
  // Likewise: a statement is never run a second time on a new attachment,
  // as the driver's reconnect would after a lost connection; and a Ctrl-C
  // that ends the session's attachment to stop a commit stops it for good.
  props.Add(std::string_view("Reconnect"), std::string_view("False"));
  // And the parameters of dbxsql's metadata transaction (Session::BeginMeta).
  props.Add(std::string_view("Custom String"), kMetaParameters);
  for (const auto& [name, value] : opts.Extra) props.Add(std::string_view(name), value);
  for (const auto& [name, value] : dbxsql::TransactionDefaults(opts.Extra))
    props.Add(std::string_view(name), value);
}

// Connection steps go to standard error, so that standard output holds
// the results only; with --quiet only the failed ones.
bool gQuiet = false;

// Ctrl-C. The handler counts each one, notes it on standard error and
// wakes the thread that cancels the running statement. The first one is
// then pending until it is done with: in a script never (the script stops
// and rolls back), at a terminal once dbxsql waits at its prompt for a line
// not yet typed. A Ctrl-C while one is pending ends the program as SIGINT
// does by default.
//
// While dbxsql waits at a terminal's prompt for a line not yet typed, a
// Ctrl-C is done with at once: the handler only wakes the reader (a byte
// on a pipe), which drops the statement typed so far and prompts afresh.
std::atomic<unsigned> gInterrupts = 0;  // taken so far
std::atomic<bool> gPending = false;
std::atomic<bool> gAtPrompt = false;  // statements come from a terminal's prompt, not a script
std::atomic<bool> gWaiting = false;   // dbxsql waits at the prompt for a line not yet typed
std::atomic<int> gPromptWake = -1;    // the write end of the reader's wake-up pipe
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
  if (gWaiting.load()) {
    static constexpr char kWake = 'i';
    [[maybe_unused]] const ssize_t ignored = write(gPromptWake.load(), &kWake, 1);
    return;
  }
  if (gPending.exchange(true)) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  gInterrupts.fetch_add(1);
  static constexpr char kAtPrompt[] = "\ndbxsql: interrupted (Ctrl-C again ends dbxsql)\n";
  static constexpr char kInScript[] = "\ndbxsql: interrupted: the script stops (Ctrl-C again ends dbxsql)\n";
  const bool atPrompt = gAtPrompt.load();
  [[maybe_unused]] const ssize_t ignored = atPrompt ? write(STDERR_FILENO, kAtPrompt, sizeof kAtPrompt - 1)
                                                    : write(STDERR_FILENO, kInScript, sizeof kInScript - 1);
  dbxsql::Canceller::Interrupt();
}

// Makes OnInterrupt SIGINT's only handler. Firebird's client library
// installs a SIGINT handler of its own when it first attaches, which shuts
// every attachment down (later statements fail with "connection
// shutdown"), whatever handler the program had: dbxsql takes SIGINT back
// once connected.
void TakeInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

// The read end of the pipe that wakes the reader waiting at the prompt,
// made once (the handler never blocks on it: a full pipe already wakes);
// -1 when it cannot be made.
int PromptWake() {
  static const int read = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    gPromptWake.store(fds[1]);
    return fds[0];
  }();
  return read;
}

// Forgets the wake-ups the pipe holds.
void DrainPromptWake() {
  char bytes[64];
  while (read(PromptWake(), bytes, sizeof bytes) > 0) {
  }
}

// Prints a step with its result code, the code's name and its meaning.
void ReportStep(const std::string& step, Result result) {
  if (gQuiet && result == dbxhost::DBXErrNone) return;
  std::cerr << step << ": " << result << " " << dbxhost::ResultName(result) << " ("
            << dbxhost::ResultMeaning(result) << ")\n";
}

// The next word of a command line, in lower case.
std::string LowerWord(std::istringstream& in) {
  std::string word;
  in >> word;
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  return word;
}

// The words that start a command line (outside a statement).
bool IsCommandWord(const std::string& word) {
  static const char* const kWords[] = {"begin", "commit", "rollback", "isolation", "property", "bind", "help"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return word == w; });
}

// A statement that changes metadata: it runs in the metadata transaction,
// which commits at once, as isql's automatic DDL commit does (SET GENERATOR
// and SET STATISTICS too, which isql commits so).
bool IsDdl(std::string_view Sql) {
  static const char* const kWords[] = {"CREATE",  "ALTER",   "DROP",  "RECREATE",
                                       "COMMENT", "DECLARE", "GRANT", "REVOKE"};
  const std::string_view first = dbxsql::FirstWord(Sql).first;
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](const char* w) { return dbxsql::SameWord(first, w); }) ||
         dbxsql::StartsWithWords(Sql, "SET GENERATOR") || dbxsql::StartsWithWords(Sql, "SET STATISTICS");
}

// "COMMIT" or "ROLLBACK", alone or with "WORK": whether it commits; nothing
// for any other statement.
std::optional<bool> TransactionEnd(std::string_view Sql) {
  const auto [first, rest] = dbxsql::FirstWord(Sql);
  const auto [second, more] = dbxsql::FirstWord(rest);
  if (!dbxsql::FirstWord(more).first.empty() || !(second.empty() || dbxsql::SameWord(second, "WORK")))
    return std::nullopt;
  if (dbxsql::SameWord(first, "COMMIT")) return true;
  if (dbxsql::SameWord(first, "ROLLBACK")) return false;
  return std::nullopt;
}

// One connected session: reports each step, runs SQL in its transaction,
// and remembers whether something failed. Its input operations answer
// false once the session has ended: QUIT or EXIT, or a script stopped by
// Ctrl-C.
class Session {
 public:
  Session(const dbxhost::DriverLibrary& lib, Handle connection, dbxsql::ResultPrinter::Style style,
          bool autocommit, bool bail)
      : FLib(lib),
        FApi(lib.Api()),
        FConnection(connection),
        FQuery(lib, connection, std::cout, std::cerr, style,
               [this] { return gInterrupts.load() != FInterruptsBefore; }),
        FAutocommit(autocommit),
        FBail(bail) {}

  bool Failed() const { return FFailed; }
  // A statement has begun: also a ROLLBACK line held, which the next line
  // may continue.
  bool InStatement() const { return FSplitter.Pending() || !FHeld.empty(); }
  // Ctrl-C cancels the statements that run while a canceller is set.
  void SetCanceller(dbxsql::Canceller* C) { FCanceller = C; }

  // Whether a Ctrl-C stopped the script; the session then fails and its
  // transaction is rolled back.
  bool Stopped() {
    if (!FStopped && !gAtPrompt.load() && gPending.load()) FStopped = FFailed = true;
    return FStopped;
  }

  // Reports a step; a failure also prints the message kept on `messageFrom`.
  bool Report(const std::string& step, Result result, Handle messageFrom) {
    ReportStep(step, result);
    if (result == dbxhost::DBXErrNone) return true;
    FFailed = true;
    if (messageFrom != nullptr) {
      const std::vector<std::string> lines =
          dbxsql::ServerMessageLines(dbxhost::ToUtf8(FLib.ErrorMessage(messageFrom)));
      for (size_t i = 0; i < lines.size(); ++i) std::cerr << (i == 0 ? "  message: " : "  ") << lines[i] << "\n";
    }
    return false;
  }

  // The level of the connection's own transaction, which its properties
  // set: dbxsql begins its transactions at it unless "begin LEVEL" names
  // another.
  void LearnLevel() {
    std::int64_t level = 0;
    if (Report("DBXConnection_GetIsolation", FApi.DBXConnection_GetIsolation(FConnection, &level), FConnection))
      FLevel = level;
  }

  // Starts a new source of SQL text (a --sql text, standard input): its
  // line numbers count from 1.
  void StartSource() { FSplitter.StartSource(); }

  // Runs one line of input: a command when it is one and no statement is
  // unfinished, else SQL text; then QUIT or EXIT waiting for a terminator
  // ends the session. A COMMIT or ROLLBACK command line is held until a
  // line with code tells whether its statement goes on ("rollback" then
  // "to savepoint s1;" is one statement); blank lines and comments after
  // it are held with it.
  bool Line(const std::string& line) {
    if (Stopped()) return false;
    if (!FHeld.empty()) {
      const std::optional<bool> goesOn = dbxsql::GoesOn(FHeldAfter + line, FSplitter.Terminator());
      if (!goesOn) {
        FHeldAfter += line + "\n";
        return true;
      }
      if (*goesOn) {
        if (!Sql(std::exchange(FHeld, {}) + "\n" + std::exchange(FHeldAfter, {}))) return false;
      } else if (!RunHeld()) {
        return false;
      }
    }
    std::istringstream in(line);
    const std::string word = LowerWord(in);
    const bool ended = line.find(FSplitter.Terminator()) != std::string::npos;
    // "commit;" is SQL; no SQL starts with "bind", whatever its values hold.
    if (!FSplitter.Pending() && IsCommandWord(word) && (word == "bind" || !ended)) {
      const bool ending = word == "commit" || word == "rollback";
      if (const std::optional<std::string> code = dbxsql::LineCode(line); ending && code) {
        if (const std::optional<bool> commit = TransactionEnd(*code)) {
          FHeld = line;
          FHeldCommits = *commit;
          FHeldAfter.clear();
          return true;
        }
      }
      if (!ending) {
        const size_t number = FSplitter.Line();
        FSplitter.CountLine();
        Command(line, number);
        return !Stopped();
      }
    }
    if (!Sql(line + "\n")) return false;
    const dbxsql::TEndCommand end = dbxsql::EndCommandOf(FSplitter.PendingText());
    if (end == dbxsql::TEndCommand::None) return true;
    FSplitter.TakeRest();
    return EndSession(end);
  }

  // Runs the COMMIT or ROLLBACK line held as the command, then reads the
  // blank lines and comments held after it as SQL text (a comment may go
  // on); false once the session has ended. Before input still to come
  // (Waiting) only a COMMIT runs, which commits the same data whatever
  // follows: a ROLLBACK that the next line turns into ROLLBACK TO SAVEPOINT
  // must not undo the whole transaction first.
  bool RunHeld(bool Waiting = false) {
    if (FHeld.empty() || (Waiting && !FHeldCommits)) return true;
    const std::string held = std::exchange(FHeld, {});
    const size_t number = FSplitter.Line();
    FSplitter.CountLine();
    Command(held, number);
    return !Stopped() && Sql(std::exchange(FHeldAfter, {}));
  }

  // Ctrl-C at the prompt: the statement typed so far and the values bound
  // for it are dropped.
  void DropTyped() {
    const bool typed = InStatement() || !FBound.empty() || FBindFault;
    FSplitter.TakeRest();
    FHeld.clear();
    FHeldAfter.clear();
    FBound.clear();
    FBindFault.reset();
    std::cerr << (typed ? "\ndbxsql: interrupted: the statement typed so far is dropped\n"
                        : "\ndbxsql: interrupted\n");
  }

  // Runs a command line (Number: its line in the input, 0 for an action).
  void Command(const std::string& line, size_t Number = 0) {
    std::istringstream in(line);
    const std::string word = LowerWord(in);
    if (word == "help") {
      std::cout << kCommands;
    } else if (word == "begin") {
      std::string rest;
      std::getline(in, rest);
      BeginCommand(rest, Number);
    } else if (word == "commit" || word == "rollback") {
      const dbxsql::Canceller::Running running(FCanceller, dbxsql::Canceller::What::TransactionEnd);
      if (!End(word == "commit")) StatementFailed();
    } else if (word == "isolation") {
      // The session's transaction's, which is not the connection's current
      // one beside the metadata transaction; else the connection's.
      std::int64_t level = FTransactionLevel;
      if (FTransaction != nullptr ||
          Report("DBXConnection_GetIsolation", FApi.DBXConnection_GetIsolation(FConnection, &level), FConnection))
        std::cout << "isolation: " << level << " (" << dbxsql::IsolationName(level) << ")\n";
    } else if (word == "property") {
      std::string name;
      in >> name;
      Property(name, true);
    } else if (word == "bind") {
      Bind(line, Number);
    }
  }

  // Feeds SQL text; runs every statement it completes, up to QUIT or EXIT.
  bool Sql(const std::string& text) {
    for (const dbxsql::TStatement& statement : FSplitter.Add(text)) {
      if (const dbxsql::TEndCommand end = dbxsql::EndCommandOf(statement.Text); end != dbxsql::TEndCommand::None)
        return EndSession(end);
      Statement(statement);
      if (Stopped()) return false;
    }
    return true;
  }

  // The end of a --sql text: the statement left without terminator runs
  // (an argument is never cut off), or ends the session when it is QUIT
  // or EXIT.
  bool FinishArgument() {
    const dbxsql::TStatement rest = FSplitter.TakeRest();
    if (rest.Text.empty()) return !Stopped();
    if (const dbxsql::TEndCommand end = dbxsql::EndCommandOf(rest.Text); end != dbxsql::TEndCommand::None)
      return EndSession(end);
    Statement(rest);
    return !Stopped();
  }

  // The end of standard input: a statement left without its terminator
  // is refused, as isql refuses it (a script cut off never runs half a
  // statement).
  void EndOfInput() {
    if (Stopped() || !RunHeld()) return;  // a script Ctrl-C stopped refuses nothing more
    const dbxsql::TStatement rest = FSplitter.TakeRest();
    if (rest.Text.empty()) return;
    FQuery.Report(rest.Line, "Expected end of statement, encountered EOF", "");
    StatementFailed();
  }

  // The value of a vendor property: on standard output when the user
  // asked for it, else as a step.
  void Property(const std::string& name, bool asked) {
    char16_t value[256] = {};
    const Result r =
        FApi.DBXConnection_GetVendorProperty(FConnection, dbxhost::ToUtf16(name).c_str(), value, sizeof value);
    if (!Report("DBXConnection_GetVendorProperty(" + name + ")", r, FConnection)) return;
    if (asked)
      std::cout << name << ": " << dbxhost::ToUtf8(value) << "\n";
    else if (!gQuiet)
      std::cerr << "  " << name << ": " << dbxhost::ToUtf8(value) << "\n";
  }

  // Ends the session's transaction: committed at the end of input and on
  // EXIT, rolled back on QUIT and when Ctrl-C stopped a script. A script
  // Ctrl-C stopped says what became of its work: rolled back by dbxsql, or
  // by the server when the Ctrl-C ended the session's attachment to stop a
  // commit or a DDL statement (unless that commit had completed first).
  void Finish() {
    bool rolledBack = false;
    if (FTransaction != nullptr && !(FCanceller != nullptr && FCanceller->Ended())) {
      const dbxsql::Canceller::Running running(FCanceller, dbxsql::Canceller::What::TransactionEnd);
      const bool commit = !FQuit && !Stopped();
      // As isql ends, the metadata transaction first.
      EndMeta();
      rolledBack = End(commit) && !commit;
    }
    if (!Stopped() || gAtPrompt.load() || !gPending.load()) return;
    if (FCommittedAfterInterrupt) {
      std::cerr << "dbxsql: the commit had completed before Ctrl-C could stop it: its work is stored\n";
    } else if (FCanceller != nullptr && FCanceller->Ended()) {
      std::cerr << "dbxsql: Ctrl-C ended the session's connection to stop what ran: the server rolls back its "
                   "transaction\n";
    } else if (rolledBack) {
      std::cerr << "dbxsql: the script's transaction is rolled back\n";
    } else if (FTransaction == nullptr) {
      std::cerr << "dbxsql: no transaction was open: nothing is rolled back\n";
    }
  }

 private:
  bool EndSession(dbxsql::TEndCommand end) {
    FQuit = end == dbxsql::TEndCommand::Quit;
    return false;
  }

  // A new transaction at the level (Name: the level's name in the step);
  // none when the begin failed.
  Handle Begin(std::int64_t level, std::string_view Name) {
    Handle transaction = nullptr;
    const Result r = FApi.DBXConnection_BeginTransaction(FConnection, &transaction, level);
    return Report("DBXConnection_BeginTransaction(" + std::string(Name) + ")", r, FConnection) ? transaction
                                                                                               : nullptr;
  }

  // Begins the session's transaction at the level, then, while SET AUTODDL
  // is on, the metadata transaction beside it, as isql begins its two;
  // false when the session's begin failed.
  bool BeginSession(std::int64_t level) {
    FTransaction = Begin(level, dbxsql::IsolationName(level));
    FTransactionLevel = level;
    if (FTransaction == nullptr) return false;
    if (FAutoDdl) BeginMeta();
    LearnAttachment();
    return true;
  }

  // The metadata transaction: READ COMMITTED without record versions, so
  // that what is compiled in it meets the committed metadata and waits for
  // another connection's uncommitted change to it, waiting on locks,
  // read-write: the kind of isql's own (the driver's custom level, whose
  // parameters dbxsql's "Custom String" gives). Begun after the session's,
  // it is the connection's current transaction: a plain command runs in it
  // (DDL), the session's statements run in the first (kInSession...).
  // False when the begin failed (reported; statements are then compiled
  // in the session's transaction).
  bool BeginMeta() {
    FMeta = Begin(kCustomLevel, "read committed, no record version: metadata");
    return FMeta != nullptr;
  }

  // Commits the metadata transaction, as isql does when the session's ends
  // and after each DDL statement; a commit refused (reported) rolls it
  // back. Nothing when none is open or Ctrl-C ended the attachment.
  void EndMeta() {
    if (FMeta == nullptr) return;
    if (FCanceller == nullptr || !FCanceller->Ended()) {
      if (!EndTransaction(FMeta, true)) EndTransaction(FMeta, false);
    }
    FMeta = nullptr;
  }

  // The canceller learns the session's attachment from its first
  // transaction (the query runs in it, starting none of its own).
  void LearnAttachment() {
    if (FCanceller == nullptr || FCanceller->KnowsAttachment()) return;
    if (const std::optional<std::int64_t> id = dbxsql::Canceller::AttachmentOf(FLib, FConnection))
      FCanceller->SetAttachment(*id);
  }

  // Commits or rolls back a transaction; true when it ended. A commit that
  // succeeds after a Ctrl-C is noted: it could not be stopped.
  // A rollback after a Ctrl-C ended the attachment fails unreported: the
  // server rolls the transaction back.
  bool EndTransaction(Handle transaction, bool commit) {
    const unsigned interrupts = gInterrupts.load();
    const Result r = commit ? FApi.DBXConnection_Commit(FConnection, transaction)
                            : FApi.DBXConnection_Rollback(FConnection, transaction);
    // The metadata transaction holds nothing of the user's once a DDL
    // statement run in it is committed.
    if (commit && r == dbxhost::DBXErrNone && transaction != FMeta &&
        (gInterrupts.load() != interrupts || Stopped()))
      FCommittedAfterInterrupt = true;
    if (!commit && r != dbxhost::DBXErrNone && FCanceller != nullptr && FCanceller->Ended()) return false;
    return Report(commit ? "DBXConnection_Commit" : "DBXConnection_Rollback", r, FConnection);
  }

  // Ends the session's transaction; false when its commit or rollback
  // failed (the transaction then stays open, as the server keeps it).
  bool End(bool commit) {
    if (FTransaction == nullptr && FAutocommit && !commit) {
      // Said also under --quiet: what the user meant to undo is kept.
      std::cerr << "rollback: nothing to undo: --autocommit committed each statement\n";
      return true;
    }
    if (FTransaction == nullptr) {
      if (!gQuiet) std::cerr << (commit ? "commit" : "rollback") << ": no transaction open\n";
      return true;
    }
    if (!EndTransaction(FTransaction, commit)) return false;
    FTransaction = nullptr;
    EndMeta();
    return true;
  }

  // A bind line, the line Number of the input. A line that is not UTF-8
  // binds nothing and refuses the statement after it.
  void Bind(const std::string& line, size_t Number) {
    FBindFault = dbxsql::MalformedPlace({line, Number, 1});
    if (FBindFault) {
      FBound.clear();
    } else if (auto parsed = dbxsql::ParseBindValues(line.substr(line.find_first_not_of(" \t") + 4))) {
      FBound = std::move(*parsed);
    } else {
      std::cerr << "error: bind: a quoted value is not closed\n";
      StatementFailed();
    }
  }

  // Refuses a statement holding input that is not UTF-8 (in its text or
  // its bind line); true when it was refused.
  bool RefuseMalformed(const dbxsql::TStatement& statement) {
    std::optional<dbxsql::TInputPlace> bad = std::exchange(FBindFault, std::nullopt);
    if (!bad) bad = dbxsql::MalformedPlace(statement);
    if (!bad) return false;
    FQuery.Report(statement.Line, "Malformed string",
                  "the input is not UTF-8 at line " + std::to_string(bad->Line) + ", byte " +
                      std::to_string(bad->Byte) + "; the statement was not sent");
    StatementFailed();
    return true;
  }

  void Statement(const dbxsql::TStatement& statement) {
    FInterruptsBefore = gInterrupts.load();
    using What = dbxsql::Canceller::What;
    const dbxsql::Canceller::Running running(FCanceller, TransactionEnd(statement.Text) ? What::TransactionEnd
                                                         : IsDdl(statement.Text)        ? What::Ddl
                                                                                        : What::Statement);
    const std::vector<dbxsql::Cell> bound = std::move(FBound);
    FBound.clear();
    if (Stopped() || RefuseMalformed(statement) || IsqlCommand(statement)) return;
    if (const std::optional<bool> commit = TransactionEnd(statement.Text); commit && bound.empty()) {
      // A commit the database refused is a failed statement (SET BAIL stops).
      if (!End(*commit)) StatementFailed();
      return;
    }
    bool ok = false;
    if (FAutocommit && FTransaction == nullptr) {
      // Each statement in a transaction of its own that the driver commits.
      FQuery.SetCommandTypes(kPlain, kPlain);
      LearnAttachment();
      ok = FQuery.Run(statement.Text, bound, statement.Line);
    } else if (FTransaction != nullptr || BeginSession(FLevel)) {
      ok = FAutoDdl && FMeta != nullptr && IsDdl(statement.Text) ? RunDdl(statement, bound)
                                                                 : RunInSession(statement, bound);
    }
    if (!ok) StatementFailed();
  }

  // A statement of the session: run in the session's transaction, compiled
  // while SET AUTODDL is on in the metadata transaction (it meets the
  // committed metadata, and waits for another connection's uncommitted
  // change to it), else in the session's own (it meets the session's own
  // uncommitted DDL). What it reads from the metadata to be run (an EXECUTE
  // PROCEDURE's outputs) is read there too.
  bool RunInSession(const dbxsql::TStatement& statement, const std::vector<dbxsql::Cell>& bound) {
    if (FAutoDdl && FMeta != nullptr) {
      FQuery.SetCommandTypes(kInSessionCompiledInMeta, kPlain);
    } else {
      FQuery.SetCommandTypes(kInSession, kInSession);
    }
    return FQuery.Run(statement.Text, bound, statement.Line);
  }

  // A DDL statement while SET AUTODDL is on, as isql runs one: in the
  // metadata transaction, which is then committed, whether the statement
  // ran or failed, and begun anew. The server checks much of a DDL
  // statement at its commit: a commit that fails fails the statement and
  // rolls it back. True when it ran and was committed.
  bool RunDdl(const dbxsql::TStatement& statement, const std::vector<dbxsql::Cell>& bound) {
    FQuery.SetCommandTypes(kPlain, kPlain);
    const bool ran = FQuery.Run(statement.Text, bound, statement.Line);
    if (FCanceller != nullptr && FCanceller->Ended()) {
      FMeta = nullptr;  // gone with the attachment, rolled back by the server
      return false;
    }
    const Result r = FApi.DBXConnection_Commit(FConnection, FMeta);
    const bool committed = r == dbxhost::DBXErrNone;
    if (committed) {
      ReportStep("DBXConnection_Commit", r);
    } else if (ran) {
      FQuery.Fail(statement.Line, "commit", r, FConnection);
    } else {
      Report("DBXConnection_Commit", r, FConnection);
    }
    if (!committed) EndTransaction(FMeta, false);
    FMeta = nullptr;
    BeginMeta();
    return ran && committed;
  }

  // A statement failed: with SET BAIL ON a script stops there and its
  // transaction is rolled back; at a terminal's prompt the session goes on.
  void StatementFailed() {
    FFailed = true;
    if (!FBail || gAtPrompt.load()) return;
    std::cerr << "  bail: the script stops here and its transaction is rolled back\n";
    FStopped = true;
  }

  // Takes or refuses isql's own commands, which are never sent; true when
  // the statement was one.
  bool IsqlCommand(const dbxsql::TStatement& statement) {
    using Kind = dbxsql::TIsqlCommand::Kind;
    const dbxsql::TIsqlCommand c = dbxsql::IsqlCommandOf(statement.Text);
    switch (c.What) {
      case Kind::None: return false;
      case Kind::Help: std::cout << kCommands; break;
      case Kind::AutoDdl:
        Switch(FAutoDdl, c, statement.Line);
        // As isql, which keeps the metadata transaction until the session's
        // ends (unused while off), and begins it again when it is missing.
        if (FAutoDdl && FTransaction != nullptr && FMeta == nullptr) BeginMeta();
        break;
      case Kind::Bail: Switch(FBail, c, statement.Line); break;
      case Kind::Taken: break;
      case Kind::Transaction: RefuseTransaction(statement.Line); break;
      case Kind::Changes: RefuseInScript(statement.Line, c.Name, WhyRefused(c.Name)); break;
      case Kind::Shows:
        Refuse(statement.Line, c.Name, "an isql command that dbxsql does not have; nothing was sent");
        break;
    }
    return true;
  }

  // Why dbxsql refuses an isql command that changes what a script writes.
  static std::string WhyRefused(const std::string& Name) {
    if (Name == "SET SQL DIALECT") return "dbxsql runs SQL of dialect 3, the connection's; nothing was sent";
    if (Name == "SET NAMES") return "dbxsql reads its input as UTF-8 (SET NAMES UTF8); nothing was sent";
    if (Name == "CONNECT" || Name == "CREATE DATABASE" || Name == "CREATE SCHEMA" || Name == "DROP DATABASE")
      return "dbxsql works in the one database it connected to (--database); nothing was sent";
    return "an isql command that dbxsql does not have; nothing was sent";
  }

  // SET AUTODDL and SET BAIL: ON or OFF sets Setting, no word switches it
  // over; another word changes nothing.
  void Switch(bool& Setting, const dbxsql::TIsqlCommand& c, size_t line) {
    using Turn = dbxsql::TIsqlCommand::Switch;
    if (c.Turn == Turn::Bad) return Refuse(line, c.Name, "takes ON or OFF; nothing was changed");
    Setting = c.Turn == Turn::Over ? !Setting : c.Turn == Turn::On;
  }

  // A "begin [LEVEL]" line (Rest: what follows the word), at the line
  // Number of the input (0 for --begin): the session's level when none is
  // named. A level dbxsql does not have, or a transaction already open,
  // is refused and stops a script.
  void BeginCommand(const std::string& Rest, size_t Number) {
    std::string named = dbxsql::LineCode(Rest).value_or(Rest);
    named.erase(0, std::min(named.size(), named.find_first_not_of(" \t\r")));
    named.erase(named.find_last_not_of(" \t\r") + 1);
    const std::optional<std::int64_t> level = named.empty() ? FLevel : dbxsql::IsolationLevelOf(named);
    if (!level) {
      RefuseInScript(Number, "begin",
                     "\"" + named + "\" is no level; the levels are " + dbxsql::IsolationLevelList() +
                         " (by number or name); nothing was begun");
    } else if (FTransaction != nullptr) {
      RefuseInScript(Number, "begin", "a transaction is open (commit or rollback first)");
    } else {
      BeginSession(*level);
    }
  }

  // SET TRANSACTION: dbxsql chooses its transactions itself.
  void RefuseTransaction(size_t line) {
    RefuseInScript(line, "SET TRANSACTION",
                   "dbxsql begins a transaction with the command begin LEVEL or --begin=LEVEL (" +
                       dbxsql::IsolationLevelList() +
                       "; isolation or --isolation shows the level); nothing was sent");
  }

  // Refuses what a script must not run past: a script stops there and is
  // rolled back, as what follows was written for another transaction; at
  // a terminal's prompt the session goes on.
  void RefuseInScript(size_t line, const std::string& what, const std::string& why) {
    const bool script = !gAtPrompt.load();
    Refuse(line, what, why + (script ? "\nthe script stops here and its transaction is rolled back" : ""));
    if (script) FStopped = true;
  }

  void Refuse(size_t line, const std::string& what, const std::string& why) {
    FQuery.Report(line, what, why);
    FFailed = true;
  }

  const dbxhost::DriverLibrary& FLib;
  const dbxhost::DriverApi& FApi;
  Handle FConnection;
  unsigned FInterruptsBefore = 0;  // Ctrl-C taken before the running statement began
  dbxsql::QueryRunner FQuery;
  dbxsql::StatementSplitter FSplitter;
  std::vector<dbxsql::Cell> FBound;               // values for the next statement
  std::optional<dbxsql::TInputPlace> FBindFault;  // where its bind line is not UTF-8
  Handle FTransaction = nullptr;                  // the session's open transaction
  std::int64_t FTransactionLevel = 0;             // its level
  Handle FMeta = nullptr;                         // the metadata transaction beside it (BeginMeta)
  dbxsql::Canceller* FCanceller = nullptr;
  std::string FHeld;          // a COMMIT or ROLLBACK command line, until a line tells whether it goes on
  std::string FHeldAfter;     // the blank and comment lines after it, each with its newline
  bool FHeldCommits = false;  // the line held is a COMMIT
  std::int64_t FLevel = 0;    // the level of the transactions dbxsql begins unless "begin LEVEL" names one
  bool FAutocommit;
  bool FAutoDdl = true;                   // SET AUTODDL: DDL commits at once, in the metadata transaction
  bool FBail;                             // SET BAIL: a failed statement stops a script
  bool FQuit = false;                     // QUIT: the open transaction is rolled back
  bool FStopped = false;                  // Ctrl-C, SET BAIL or a refusal stopped the script
  bool FCommittedAfterInterrupt = false;  // a commit completed though a Ctrl-C came first
  bool FFailed = false;
};

// Loads the library and checks its entry points; nothing when it cannot be
// used (already reported).
std::unique_ptr<dbxhost::DriverLibrary> LoadDriver(const std::string& path) {
  std::unique_ptr<dbxhost::DriverLibrary> lib;
  try {
    lib = std::make_unique<dbxhost::DriverLibrary>(path);
  } catch (const dbxhost::HostError& e) {
    std::cerr << "dbxsql: " << e.what() << "\n";
    return nullptr;
  }
  if (!gQuiet)
    std::cerr << "driver library: " << path << "\n"
              << "entry points: " << lib->Resolved() << " of " << dbxhost::kEntryPointCount << " found\n";
  if (!lib->Missing().empty()) {
    for (const std::string& name : lib->Missing()) std::cerr << "dbxsql: missing entry point " << name << "\n";
    return nullptr;
  }
  return lib;
}

// Standard input line by line, read with read(2), so that dbxsql can tell
// a line already there (typed ahead, pasted, a file) from one it must wait
// for. A last line without its newline is a line too.
class InputLines {
 public:
  enum class Got { Line, End, Interrupted };
  // The next line without its newline, or the end of input. With a Wake
  // descriptor, a byte arriving on it while a line is waited for stops
  // the wait (Interrupted; the part of a line read so far is dropped).
  Got Next(std::string& line, int Wake = -1) {
    while (true) {
      if (const size_t newline = FBuffer.find('\n', FStart); newline != std::string::npos) {
        line.assign(FBuffer, FStart, newline - FStart);
        FStart = newline + 1;
        return Got::Line;
      }
      if (FEnd) {
        if (FStart == FBuffer.size()) return Got::End;
        line.assign(FBuffer, FStart);
        FStart = FBuffer.size();
        return Got::Line;
      }
      if (!Fill(Wake)) return Got::Interrupted;
    }
  }

  // Whether Next would wait for input not yet there.
  bool MustWait() const {
    if (FEnd || FBuffer.find('\n', FStart) != std::string::npos) return false;
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    return poll(&ready, 1, 0) == 0;
  }

 private:
  // Reads what standard input has; false when Wake woke first.
  bool Fill(int Wake) {
    FBuffer.erase(0, FStart);
    FStart = 0;
    if (Wake >= 0) {
      pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {Wake, POLLIN, 0}};
      while (poll(ready, 2, -1) < 0 && errno == EINTR) {
      }
      if (ready[1].revents != 0) {
        FBuffer.clear();
        return false;
      }
    }
    char chunk[65536];
    ssize_t n = 0;
    do {
      n = read(STDIN_FILENO, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
      FEnd = true;
    else
      FBuffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::string FBuffer;
  size_t FStart = 0;  // where the next line begins in FBuffer
  bool FEnd = false;
};

// What some editors write at the start of a UTF-8 file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads standard input line by line into the session, with prompts on a
// terminal, until the end of input or the session's end; a UTF-8
// byte-order mark that starts it is no text. Before it waits for a line
// not yet there (typed or written to a pipe), a COMMIT line held runs (a
// ROLLBACK line waits: Session::RunHeld). At a terminal a
// Ctrl-C is done with once dbxsql waits for a line not yet typed (decided
// before the prompt shows, so that the prompt follows the decision); one
// while it waits drops the statement typed so far and prompts afresh.
void ReadInput(Session& session) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  gAtPrompt = terminal;
  session.StartSource();
  InputLines input;
  std::string line;
  bool first = true;
  while (true) {
    // What was printed shows before dbxsql waits for more input.
    const bool waits = input.MustWait();
    if (waits) {
      if (!session.RunHeld(true)) return;
      if (terminal) gPending = false;
    }
    const bool wake = terminal && waits && PromptWake() >= 0;
    if (wake) {
      DrainPromptWake();
      gWaiting = true;
    }
    if (terminal) std::cout << (session.InStatement() ? "CON> " : "SQL> ");
    if (waits || terminal) std::cout.flush();
    const InputLines::Got got = input.Next(line, wake ? PromptWake() : -1);
    gWaiting = false;
    if (got == InputLines::Got::End) break;
    if (got == InputLines::Got::Interrupted) {
      session.DropTyped();
      continue;
    }
    if (first && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
    first = false;
    if (!session.Line(line)) return;
  }
  if (terminal) std::cout << "\n";
  session.EndOfInput();
}

// Runs the actions in order; false when the session ended among them.
bool RunActions(Session& session, const Options& opts) {
  for (const Options::Action& action : opts.Actions) {
    if (action.Sql) {
      session.StartSource();
      if (!session.Sql(action.Text) || !session.FinishArgument()) return false;
    } else {
      session.Command(action.Text);
      if (session.Stopped()) return false;
    }
  }
  return true;
}

// Connects, runs the actions and standard input, ends the transaction,
// disconnects; true when every step succeeded.
bool RunSession(const dbxhost::DriverLibrary& lib, Handle driver, const Options& opts) {
  const dbxhost::DriverApi& api = lib.Api();
  Handle connection = nullptr;
  const Result created = api.DBXDriver_CreateConnection(driver, &connection);
  ReportStep("DBXDriver_CreateConnection", created);
  if (created != dbxhost::DBXErrNone) return false;

  Session session(lib, connection,
                  opts.Csv ? dbxsql::ResultPrinter::Style::Csv : dbxsql::ResultPrinter::Style::Table,
                  opts.Autocommit, opts.Bail);
  bool connected = false;
  {
    dbxhost::Properties props;
    ConnectionProperties(opts, props);
    const Result r = api.DBXConnection_Connect(connection, props.Count(), props.Names(), props.Values());
    connected = session.Report("DBXConnection_Connect(" + opts.Database + ")", r, connection);
  }
  if (connected) {
    TakeInterrupts();
    session.Property("ProductVersion", false);
    session.LearnLevel();
    // The session's attachment it learns with its first transaction.
    auto canceller = std::make_unique<dbxsql::Canceller>(
        lib, driver, [&opts](dbxhost::Properties& props) { ConnectionProperties(opts, props); },
        [] { return !gAtPrompt.load(); });
    session.SetCanceller(canceller.get());
    if (RunActions(session, opts) && (opts.Interactive || opts.Actions.empty())) ReadInput(session);
    session.Finish();
    session.SetCanceller(nullptr);
    canceller.reset();
    std::cout.flush();
    session.Report("DBXConnection_Disconnect", api.DBXConnection_Disconnect(connection), connection);
  }
  session.Report("DBXBase_Close(connection)", api.DBXBase_Close(connection), nullptr);
  return !session.Failed();
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<Options> opts = ParseArgs(argc, argv);
  if (!opts) return 2;
  if (opts->Help) {
    std::cout << kUsage << TransactionHelp() << kCommands;
    return 0;
  }
  if (opts->Version) {
    std::cout << "dbxsql " DBX_VERSION "\n";
    return 0;
  }
  gQuiet = opts->Quiet;
  gAtPrompt = opts->Actions.empty() && isatty(STDIN_FILENO) != 0;
  TakeInterrupts();
  std::unique_ptr<dbxhost::DriverLibrary> lib = LoadDriver(opts->Driver);
  if (!lib) return 2;
  const dbxhost::DriverApi& api = lib->Api();

  dbxhost::Properties props;
  LoaderProperties(*opts, props);
  Handle driver = nullptr;
  const Result got = api.DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &driver);
  ReportStep("DBXLoader_GetDriver(" + opts->Func + ")", got);
  if (got != dbxhost::DBXErrNone || driver == nullptr) return 1;

  bool ok = true;
  if (!opts->Database.empty()) ok = RunSession(*lib, driver, *opts);
  ReportStep("DBXBase_Close(driver)", api.DBXBase_Close(driver));
  return ok ? 0 : 1;
}
