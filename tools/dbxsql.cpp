/* dbxsql: a command-line host for the driver library.
 *
 *   dbxsql [--driver PATH] [--database D] [--user U] [--password P]
 *          [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]
 *          [--begin[=LEVEL]] [--commit] [--rollback] [--isolation]
 *          [--interactive] [name=value ...]
 *
 * Loads the driver library as a framework does (through DbxHost), reports
 * how many of the 68 entry points it found and asks DBXLoader_GetDriver for
 * the driver. With --database it then connects (the database is a local
 * file opened without a server, or host:path / host/port:path over TCP;
 * name=value pairs are further connection properties), runs the actions,
 * disconnects and closes. Every step is reported with its result code and
 * meaning, and a failure with the message the driver kept.
 *
 * Actions run in the order given: --begin starts a transaction (LEVEL: 0
 * read committed, 1 repeatable read, 4 snapshot, ...; default 0), --commit
 * and --rollback end the latest one, --isolation reports the level in
 * force. --interactive then reads one command per line from standard input:
 * "begin [LEVEL]", "commit", "rollback", "isolation", "property NAME",
 * "help", "quit"; any other line is an SQL statement for a command of the
 * connection. Unfinished transactions end with the disconnect.
 *
 * The password comes from --password or, when that is absent, from the
 * environment variable DBX_PASSWORD; it is never printed. Options also take
 * the form --name=value.
 *
 * Exit status: 0 when every step succeeded, 1 when the driver answered a
 * failure, 2 for a usage error or a library that cannot be used. */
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
  std::vector<std::string> Actions;                        // command lines, in order
  bool Interactive = false;

  ~Options() {
    if (Password) std::fill(Password->begin(), Password->end(), '\0');
  }
};

constexpr const char* kUsage =
    "usage: dbxsql [--driver PATH] [--database D] [--user U] [--password P]\n"
    "              [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]\n"
    "              [--begin[=LEVEL]] [--commit] [--rollback] [--isolation]\n"
    "              [--interactive] [name=value ...]\n"
    "The password is also read from DBX_PASSWORD.\n";

constexpr const char* kCommands =
    "commands: begin [LEVEL], commit, rollback, isolation, property NAME, help, quit;\n"
    "any other line is an SQL statement\n";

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
      if (auto action = ActionOf(arg, inlineValue)) {
        opts->Actions.push_back(*action);
        continue;
      }
      std::string* target = nullptr;
      if (arg == "--password") target = &opts->Password.emplace();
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

// Prints a step with its result code, the code's name and its meaning.
void ReportStep(const std::string& step, Result result) {
  std::cout << step << ": " << result << " " << dbxhost::ResultName(result) << " (" << dbxhost::ResultMeaning(result)
            << ")\n";
}

// One connected session: reports each step and remembers whether one failed.
class Session {
 public:
  Session(const dbxhost::DriverLibrary& lib, Handle connection)
      : FLib(lib), FApi(lib.Api()), FConnection(connection) {}

  bool Failed() const { return FFailed; }

  // Reports a step; a failure also prints the message kept on `messageFrom`.
  bool Report(const std::string& step, Result result, Handle messageFrom) {
    ReportStep(step, result);
    if (result == dbxhost::DBXErrNone) return true;
    FFailed = true;
    if (messageFrom != nullptr) {
      const std::u16string message = FLib.ErrorMessage(messageFrom);
      if (!message.empty()) std::cout << "  message: " << dbxhost::ToUtf8(message) << "\n";
    }
    return false;
  }

  // Runs one command line; false for "quit".
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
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
        std::cout << "  isolation: " << level << " (" << LevelName(level) << ")\n";
    } else if (word == "property") {
      std::string name;
      in >> name;
      Property(name);
    } else {
      Statement(line);
    }
    return true;
  }

  void Property(const std::string& name) {
    char16_t value[256] = {};
    const Result r = FApi.DBXConnection_GetVendorProperty(FConnection, dbxhost::ToUtf16(name).c_str(), value,
                                                          sizeof value);
    if (Report("DBXConnection_GetVendorProperty(" + name + ")", r, FConnection))
      std::cout << "  " << name << ": " << dbxhost::ToUtf8(value) << "\n";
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
      std::cout << step << ": no transaction begun\n";
      FFailed = true;
      return;
    }
    const Result r = commit ? FApi.DBXConnection_Commit(FConnection, FTransactions.back())
                            : FApi.DBXConnection_Rollback(FConnection, FTransactions.back());
    if (Report(step, r, FConnection)) FTransactions.pop_back();
  }

  void Statement(const std::string& sql) {
    Handle command = nullptr;
    const Result r = FApi.DBXConnection_CreateCommand(FConnection, u"Dbx.SQL", &command);
    if (!Report("DBXConnection_CreateCommand", r, FConnection)) {
      std::cout << "  statement not run: " << sql << "\n";
      return;
    }
    Handle reader = nullptr;
    if (Report("DBXCommand_ExecuteImmediate", FApi.DBXCommand_ExecuteImmediate(command, dbxhost::ToUtf16(sql).c_str(), &reader),
               command)) {
      std::int64_t rows = 0;
      if (FApi.DBXCommand_GetRowsAffected(command, &rows) == dbxhost::DBXErrNone)
        std::cout << "  rows affected: " << rows << "\n";
    }
    FApi.DBXBase_Close(command);
  }

  const dbxhost::DriverLibrary& FLib;
  const dbxhost::DriverApi& FApi;
  Handle FConnection;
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
  std::cout << "driver library: " << path << "\n"
            << "entry points: " << lib->Resolved() << " of " << dbxhost::kEntryPointCount << " found\n";
  if (!lib->Missing().empty()) {
    for (const std::string& name : lib->Missing()) std::cerr << "dbxsql: missing entry point " << name << "\n";
    return nullptr;
  }
  return lib;
}

// Connects, runs the actions and the interactive lines, disconnects; true
// when every step succeeded.
bool RunSession(const dbxhost::DriverLibrary& lib, Handle driver, const Options& opts) {
  const dbxhost::DriverApi& api = lib.Api();
  Handle connection = nullptr;
  const Result created = api.DBXDriver_CreateConnection(driver, &connection);
  ReportStep("DBXDriver_CreateConnection", created);
  if (created != dbxhost::DBXErrNone) return false;

  Session session(lib, connection);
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
    for (const std::string& action : opts.Actions)
      if (go) go = session.Run(action);
    if (go && opts.Interactive) {
      std::string line;
      while (go && std::getline(std::cin, line)) go = session.Run(line);
    }
    session.Report("DBXConnection_Disconnect", api.DBXConnection_Disconnect(connection), connection);
  }
  session.Report("DBXBase_Close(connection)", api.DBXBase_Close(connection), nullptr);
  return !session.Failed();
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<Options> opts = ParseArgs(argc, argv);
  if (!opts) return 2;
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
