/* dbxsql: a command-line host for the driver library that runs SQL.
 *
 *   dbxsql [--driver PATH] [--database D] [--user U] [--password P]
 *          [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]
 *          [--begin[=LEVEL]] [--commit] [--rollback] [--isolation]
 *          [--sql TEXT] [--csv] [--interactive] [name=value ...]
 *
 * Loads the driver library as a framework does (through DbxHost), reports
 * how many of the 68 entry points it found and asks DBXLoader_GetDriver for
 * the driver. With --database it then connects (the database is a local
 * file opened without a server, or host:path / host/port:path over TCP;
 * name=value pairs are further connection properties), runs the actions,
 * disconnects and closes. Every connection step is reported with its
 * result code and meaning, and a failure with the message the driver kept.
 *
 * Actions run in the order given: --begin starts a transaction (LEVEL: 0
 * read committed, 1 repeatable read, 4 snapshot, ...; default 0), --commit
 * and --rollback end the latest one, --isolation reports the level in
 * force, --sql runs the SQL statements of TEXT (ended by ";" as in isql;
 * the last one needs none). Standard input is read after the actions with
 * --interactive, or when no action is given: SQL statements ended by ";"
 * ("SET TERM" changes the terminator), and, on a line of their own outside
 * a statement, the commands "begin [LEVEL]", "commit", "rollback",
 * "isolation", "property NAME", "bind VALUE ...", "help" and "quit". "bind"
 * gives the values of the next statement's "?" markers ('quoted text',
 * NULL). A result set is printed as a table (NULL as <null>, text blobs as
 * text, other blobs as their size), or as CSV with --csv; other statements
 * print their rows affected. A failed statement prints "error: " and the
 * server's message on standard error and the session goes on. With --csv
 * the connection steps are reported on standard error, so that standard
 * output holds the CSV only. Unfinished transactions end with the
 * disconnect.
 *
 * The password comes from --password or, when that is absent, from the
 * environment variable DBX_PASSWORD; it is never printed. Options also take
 * the form --name=value.
 *
 * Exit status: 0 when every step and statement succeeded, 1 when the driver
 * answered a failure, 2 for a usage error or a library that cannot be
 * used. */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "DbxsqlQuery.h"
#include "DbxsqlText.h"

#ifndef DBX_DEFAULT_DRIVER
#define DBX_DEFAULT_DRIVER "libdbexpyeb40.so"
#endif

namespace {

using dbxhost::Handle;
using dbxhost::Result;

struct Options {
  std::string Driver = DBX_DEFAULT_DRIVER;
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

  ~Options() {
    if (Password) std::fill(Password->begin(), Password->end(), '\0');
  }
};

constexpr const char* kUsage =
    "usage: dbxsql [--driver PATH] [--database D] [--user U] [--password P]\n"
    "              [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]\n"
    "              [--begin[=LEVEL]] [--commit] [--rollback] [--isolation]\n"
    "              [--sql TEXT] [--csv] [--interactive] [name=value ...]\n"
    "The password is also read from DBX_PASSWORD. Without actions, or with\n"
    "--interactive, SQL is read from standard input.\n";

constexpr const char* kCommands =
    "SQL statements end with ';' (SET TERM changes that). On a line of their own:\n"
    "  begin [LEVEL], commit, rollback, isolation, property NAME,\n"
    "  bind VALUE ... (values for the next statement's ? markers: 'text', NULL),\n"
    "  help, quit\n";

// The flags that become actions, and whether they take an optional value.
std::optional<std::string> ActionOf(const std::string& arg, const std::optional<std::string>& value) {
  if (arg == "--begin") return value ? "begin " + *value : std::string("begin");
  if (value) return std::nullopt;
  if (arg == "--commit") return std::string("commit");
  if (arg == "--rollback") return std::string("rollback");
  if (arg == "--isolation") return std::string("isolation");
  return std::nullopt;
}

// Parses the command line; nothing on a usage error (already reported).
std::unique_ptr<Options> ParseArgs(int argc, char** argv) {
  auto opts = std::make_unique<Options>();
  const std::pair<const char*, std::string*> valued[] = {
      {"--driver", &opts->Driver}, {"--database", &opts->Database}, {"--user", &opts->User},
      {"--vendorlib", &opts->VendorLib}, {"--func", &opts->Func},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.resize(eq);
      }
      if (arg == "--help") {
        std::cout << kUsage << kCommands;
        return nullptr;
      }
      if (arg == "--interactive" && !inlineValue) {
        opts->Interactive = true;
        continue;
      }
      if (arg == "--csv" && !inlineValue) {
        opts->Csv = true;
        continue;
      }
      if (auto action = ActionOf(arg, inlineValue)) {
        opts->Actions.push_back({false, *action});
        continue;
      }
      std::string* target = nullptr;
      if (arg == "--password") target = &opts->Password.emplace();
      if (arg == "--sql") target = &opts->Actions.emplace_back(Options::Action{true, {}}).Text;
      for (const auto& [name, field] : valued)
        if (arg == name) target = field;
      if (target == nullptr) {
        std::cerr << "dbxsql: unknown option " << arg << "\n" << kUsage;
        return nullptr;
      }
      if (!inlineValue && i + 1 >= argc) {
        std::cerr << "dbxsql: " << arg << " needs a value\n";
        return nullptr;
      }
      *target = inlineValue ? *inlineValue : argv[++i];
    } else if (const auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
      opts->Extra.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      std::cerr << "dbxsql: unexpected argument (expected name=value)\n" << kUsage;
      return nullptr;
    }
  }
  if (!opts->Password) {
    if (const char* env = std::getenv("DBX_PASSWORD")) opts->Password = env;
  }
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

// The connection's properties: the login first, then the name=value pairs.
void ConnectionProperties(const Options& opts, dbxhost::Properties& props) {
  if (!opts.VendorLib.empty()) props.Add(std::string_view("VendorLib"), opts.VendorLib);
  props.Add(std::string_view("Database"), opts.Database);
  if (!opts.User.empty()) props.Add(std::string_view("User_Name"), opts.User);
  if (opts.Password) props.Add(std::string_view("Password"), *opts.Password);
  for (const auto& [name, value] : opts.Extra) props.Add(std::string_view(name), value);
}

const char* LevelName(std::int64_t level) {
  switch (level) {
    case 0: return "read committed";
    case 1: return "repeatable read";
    case 2: return "dirty read";
    case 3: return "custom";
    case 4: return "snapshot";
    default: return "custom, read only";
  }
}

// Where connection steps are reported: standard output, or standard error
// when standard output carries CSV.
std::ostream* gLog = &std::cout;

// Prints a step with its result code, the code's name and its meaning.
void ReportStep(const std::string& step, Result result) {
  *gLog << step << ": " << result << " " << dbxhost::ResultName(result) << " (" << dbxhost::ResultMeaning(result)
        << ")\n";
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
  static const char* const kWords[] = {"begin", "commit", "rollback", "isolation", "property",
                                       "bind",  "help",   "quit",     "exit"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return word == w; });
}

// One connected session: reports each step, runs SQL, and remembers
// whether something failed.
class Session {
 public:
  Session(const dbxhost::DriverLibrary& lib, Handle connection, dbxsql::ResultPrinter::Style style)
      : FLib(lib), FApi(lib.Api()), FConnection(connection), FQuery(lib, connection, std::cout, std::cerr, style) {}

  bool Failed() const { return FFailed; }
  bool InStatement() const { return FSplitter.Pending(); }

  // Reports a step; a failure also prints the message kept on `messageFrom`.
  bool Report(const std::string& step, Result result, Handle messageFrom) {
    ReportStep(step, result);
    if (result == dbxhost::DBXErrNone) return true;
    FFailed = true;
    if (messageFrom != nullptr) {
      const std::u16string message = FLib.ErrorMessage(messageFrom);
      if (!message.empty()) *gLog << "  message: " << dbxhost::ToUtf8(message) << "\n";
    }
    return false;
  }

  // Runs one line of input: a command when it is one and no statement is
  // unfinished, else SQL text. False for "quit".
  bool Line(const std::string& line) {
    std::istringstream in(line);
    const std::string word = LowerWord(in);
    const bool ended = line.find(FSplitter.Terminator()) != std::string::npos;
    // "commit;" is SQL; no SQL starts with "bind", whatever its values hold.
    if (!FSplitter.Pending() && IsCommandWord(word) && (word == "bind" || !ended)) return Command(line);
    Sql(line + "\n");
    return true;
  }

  // Runs a command line; false for "quit".
  bool Command(const std::string& line) {
    std::istringstream in(line);
    const std::string word = LowerWord(in);
    if (word.empty()) return true;
    if (word == "quit" || word == "exit") return false;
    if (word == "help") {
      std::cout << kCommands;
    } else if (word == "begin") {
      std::int64_t level = 0;
      if (!(in >> level)) level = 0;
      Begin(level);
    } else if (word == "commit" || word == "rollback") {
      End(word == "commit");
    } else if (word == "isolation") {
      std::int64_t level = -1;
      if (Report("DBXConnection_GetIsolation", FApi.DBXConnection_GetIsolation(FConnection, &level), FConnection))
        *gLog << "  isolation: " << level << " (" << LevelName(level) << ")\n";
    } else if (word == "property") {
      std::string name;
      in >> name;
      Property(name);
    } else if (word == "bind") {
      Bind(line.substr(line.find_first_not_of(" \t") + 4));
    }
    return true;
  }

  // Feeds SQL text; runs every statement it completes.
  void Sql(const std::string& text) {
    for (const std::string& statement : FSplitter.Add(text)) Statement(statement);
  }

  // Runs the statement left without terminator, if any.
  void FinishSql() {
    const std::string rest = FSplitter.TakeRest();
    if (!rest.empty()) Statement(rest);
  }

  void Property(const std::string& name) {
    char16_t value[256] = {};
    const Result r = FApi.DBXConnection_GetVendorProperty(FConnection, dbxhost::ToUtf16(name).c_str(), value,
                                                          sizeof value);
    if (Report("DBXConnection_GetVendorProperty(" + name + ")", r, FConnection))
      *gLog << "  " << name << ": " << dbxhost::ToUtf8(value) << "\n";
  }

 private:
  void Begin(std::int64_t level) {
    Handle transaction = nullptr;
    const Result r = FApi.DBXConnection_BeginTransaction(FConnection, &transaction, level);
    if (Report("DBXConnection_BeginTransaction(" + std::string(LevelName(level)) + ")", r, FConnection))
      FTransactions.push_back(transaction);
  }

  void End(bool commit) {
    const char* step = commit ? "DBXConnection_Commit" : "DBXConnection_Rollback";
    if (FTransactions.empty()) {
      *gLog << step << ": no transaction begun\n";
      FFailed = true;
      return;
    }
    const Result r = commit ? FApi.DBXConnection_Commit(FConnection, FTransactions.back())
                            : FApi.DBXConnection_Rollback(FConnection, FTransactions.back());
    if (Report(step, r, FConnection)) FTransactions.pop_back();
  }

  void Bind(const std::string& values) {
    if (auto parsed = dbxsql::ParseBindValues(values)) {
      FBound = std::move(*parsed);
    } else {
      std::cerr << "error: bind: a quoted value is not closed\n";
      FFailed = true;
    }
  }

  void Statement(const std::string& sql) {
    if (!FQuery.Run(sql, FBound)) FFailed = true;
    FBound.clear();
  }

  const dbxhost::DriverLibrary& FLib;
  const dbxhost::DriverApi& FApi;
  Handle FConnection;
  dbxsql::QueryRunner FQuery;
  dbxsql::StatementSplitter FSplitter;
  std::vector<dbxsql::Cell> FBound;  // values for the next statement
  std::vector<Handle> FTransactions;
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
  *gLog << "driver library: " << path << "\n"
            << "entry points: " << lib->Resolved() << " of " << dbxhost::kEntryPointCount << " found\n";
  if (!lib->Missing().empty()) {
    for (const std::string& name : lib->Missing()) std::cerr << "dbxsql: missing entry point " << name << "\n";
    return nullptr;
  }
  return lib;
}

// Reads standard input line by line into the session, with prompts on a
// terminal; an unfinished last statement is run at the end.
void ReadInput(Session& session) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  std::string line;
  bool go = true;
  while (go) {
    if (terminal) std::cout << (session.InStatement() ? "CON> " : "SQL> ") << std::flush;
    if (!std::getline(std::cin, line)) break;
    go = session.Line(line);
  }
  if (terminal && go) std::cout << "\n";
  session.FinishSql();
}

// Connects, runs the actions and standard input, disconnects; true when
// every step succeeded.
bool RunSession(const dbxhost::DriverLibrary& lib, Handle driver, const Options& opts) {
  const dbxhost::DriverApi& api = lib.Api();
  Handle connection = nullptr;
  const Result created = api.DBXDriver_CreateConnection(driver, &connection);
  ReportStep("DBXDriver_CreateConnection", created);
  if (created != dbxhost::DBXErrNone) return false;

  Session session(lib, connection, opts.Csv ? dbxsql::ResultPrinter::Style::Csv : dbxsql::ResultPrinter::Style::Table);
  bool connected = false;
  {
    dbxhost::Properties props;
    ConnectionProperties(opts, props);
    const Result r = api.DBXConnection_Connect(connection, props.Count(), props.Names(), props.Values());
    connected = session.Report("DBXConnection_Connect(" + opts.Database + ")", r, connection);
  }
  if (connected) {
    session.Property("ProductVersion");
    bool go = true;
    for (const Options::Action& action : opts.Actions) {
      if (!go) break;
      if (action.Sql) {
        session.Sql(action.Text);
        session.FinishSql();
      } else {
        go = session.Command(action.Text);
      }
    }
    if (go && (opts.Interactive || opts.Actions.empty())) ReadInput(session);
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
  if (opts->Csv) gLog = &std::cerr;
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
