/* dbxsql: a command-line host for the driver library.
 *
 *   dbxsql [--driver PATH] [--database D] [--user U] [--password P]
 *          [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]
 *          [name=value ...]
 *
 * Loads the driver library as a framework does (through DbxHost), reports
 * how many of the 68 entry points it found, builds the connection
 * properties and asks DBXLoader_GetDriver for the driver, reporting the
 * result code and its meaning. The password comes from --password or, when
 * that is absent, from the environment variable DBX_PASSWORD; it is never
 * printed. Options also take the form --name=value.
 *
 * Exit status: 0 when every step succeeded, 1 when the driver answered a
 * failure, 2 for a usage error or a library that cannot be used. */
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DbxHost.h"

#ifndef DBX_DEFAULT_DRIVER
#define DBX_DEFAULT_DRIVER "libdbexpyeb40.so"
#endif

namespace {

struct Options {
  std::string Driver = DBX_DEFAULT_DRIVER;
  std::string Database;
  std::string User;
  std::optional<std::string> Password;
  std::string VendorLib;
  std::string Func = "getSQLDriverFirebird";
  std::vector<std::pair<std::string, std::string>> Extra;  // name=value pairs, in order
};

constexpr const char* kUsage =
    "usage: dbxsql [--driver PATH] [--database D] [--user U] [--password P]\n"
    "              [--vendorlib LIB] [--func getSQLDriverFirebird|getSQLDriverInterBase]\n"
    "              [name=value ...]\n"
    "The password is also read from DBX_PASSWORD.\n";

// Parses the command line; nothing on a usage error (already reported).
std::optional<Options> ParseArgs(int argc, char** argv) {
  Options opts;
  const std::pair<const char*, std::string*> valued[] = {
      {"--driver", &opts.Driver}, {"--database", &opts.Database}, {"--user", &opts.User},
      {"--vendorlib", &opts.VendorLib}, {"--func", &opts.Func},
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
        std::cout << kUsage;
        return std::nullopt;
      }
      std::string* target = nullptr;
      if (arg == "--password") target = &opts.Password.emplace();
      for (const auto& [name, field] : valued)
        if (arg == name) target = field;
      if (target == nullptr) {
        std::cerr << "dbxsql: unknown option " << arg << "\n" << kUsage;
        return std::nullopt;
      }
      if (!inlineValue && i + 1 >= argc) {
        std::cerr << "dbxsql: " << arg << " needs a value\n";
        return std::nullopt;
      }
      *target = inlineValue ? *inlineValue : argv[++i];
    } else if (const auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
      opts.Extra.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    } else {
      std::cerr << "dbxsql: unexpected argument (expected name=value)\n" << kUsage;
      return std::nullopt;
    }
  }
  if (!opts.Password) {
    if (const char* env = std::getenv("DBX_PASSWORD")) opts.Password = env;
  }
  return opts;
}

// The connection properties a framework would pass to the loader and, later,
// to the connection: the named options first, then the name=value pairs.
void BuildProperties(const Options& opts, dbxhost::Properties& props) {
  props.Add(std::string_view("GetDriverFunc"), opts.Func);
  props.Add(std::string_view("LibraryName"), opts.Driver);
  if (!opts.VendorLib.empty()) props.Add(std::string_view("VendorLib"), opts.VendorLib);
  if (!opts.Database.empty()) props.Add(std::string_view("Database"), opts.Database);
  if (!opts.User.empty()) props.Add(std::string_view("User_Name"), opts.User);
  if (opts.Password) props.Add(std::string_view("Password"), *opts.Password);
  for (const auto& [name, value] : opts.Extra) props.Add(std::string_view(name), value);
}

void Report(const char* step, dbxhost::Result result) {
  std::cout << step << ": " << result << " " << dbxhost::ResultName(result) << " ("
            << dbxhost::ResultMeaning(result) << ")\n";
}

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

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> opts = ParseArgs(argc, argv);
  if (!opts) return 2;
  std::unique_ptr<dbxhost::DriverLibrary> lib = LoadDriver(opts->Driver);
  if (!lib) return 2;
  const dbxhost::DriverApi& api = lib->Api();

  int status = 0;
  {
    dbxhost::Properties props;
    BuildProperties(*opts, props);
    dbxhost::Handle driver = nullptr;
    const dbxhost::Result got =
        api.DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &driver);
    Report(("DBXLoader_GetDriver(" + opts->Func + ")").c_str(), got);
    if (got != dbxhost::DBXErrNone || driver == nullptr) {
      status = 1;
    } else {
      Report("DBXBase_Close(driver)", api.DBXBase_Close(driver));
    }
  }
  if (opts->Password) std::fill(opts->Password->begin(), opts->Password->end(), '\0');
  return status;
}
