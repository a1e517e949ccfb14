/* TestServer: see TestServer.h. */
#include "support/TestServer.h"

#include <dlfcn.h>
#include <ibase.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbx::test {

namespace {

// A variable that is unset or set to an empty string both yield def.
std::string Env(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

// The few client entry points the fixture needs, bound once.
struct Api {
  decltype(&isc_attach_database) attach;
  decltype(&isc_detach_database) detach;
  decltype(&isc_drop_database) drop;
  decltype(&isc_dsql_execute_immediate) execImmediate;
  decltype(&isc_start_transaction) start;
  decltype(&isc_commit_transaction) commit;
  decltype(&isc_rollback_transaction) rollback;
  decltype(&fb_interpret) interpret;
  decltype(&isc_array_lookup_bounds) lookupBounds;
  decltype(&isc_array_put_slice) putSlice;
  decltype(&isc_array_get_slice) getSlice;
  decltype(&isc_dsql_exec_immed2) execImmediate2;

  // The function-local static loads the library once, on first use, and C++ makes that start-up
  // thread-safe. If Load throws, the next call tries again.
  static const Api& Get() {
    static const Api api = Load();
    return api;
  }

 private:
  static Api Load() {
    const std::string lib = ServerSettings::Get().ClientLib;
    // RTLD_NOW resolves every symbol at load time, so a broken library fails here rather than at
    // first call.
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!h) throw std::runtime_error("cannot load " + lib + ": " + dlerror());
    // A missing entry point throws with its name instead of leaving a null pointer to be called
    // later.
    auto sym = [h](const char* name) {
      void* p = dlsym(h, name);
      if (!p) throw std::runtime_error(std::string("client library lacks ") + name);
      return p;
    };
    Api a;
    a.attach = reinterpret_cast<decltype(a.attach)>(sym("isc_attach_database"));
    a.detach = reinterpret_cast<decltype(a.detach)>(sym("isc_detach_database"));
    a.drop = reinterpret_cast<decltype(a.drop)>(sym("isc_drop_database"));
    a.execImmediate = reinterpret_cast<decltype(a.execImmediate)>(sym("isc_dsql_execute_immediate"));
    a.start = reinterpret_cast<decltype(a.start)>(sym("isc_start_transaction"));
    a.commit = reinterpret_cast<decltype(a.commit)>(sym("isc_commit_transaction"));
    a.rollback = reinterpret_cast<decltype(a.rollback)>(sym("isc_rollback_transaction"));
    a.interpret = reinterpret_cast<decltype(a.interpret)>(sym("fb_interpret"));
    a.lookupBounds = reinterpret_cast<decltype(a.lookupBounds)>(sym("isc_array_lookup_bounds"));
    a.putSlice = reinterpret_cast<decltype(a.putSlice)>(sym("isc_array_put_slice"));
    a.getSlice = reinterpret_cast<decltype(a.getSlice)>(sym("isc_array_get_slice"));
    a.execImmediate2 = reinterpret_cast<decltype(a.execImmediate2)>(sym("isc_dsql_exec_immed2"));
    return a;
  }
};

std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  char buf[1024];
  const ISC_STATUS* p = status;
  // fb_interpret moves p through the status vector and writes one message per call into buf. The
  // messages are joined by newlines, and a vector with none gives the fixed fallback text.
  while (Api::Get().interpret(buf, sizeof buf, &p) > 0) {
    if (!text.empty()) text += "\n";
    text += buf;
  }
  return text.empty() ? "unknown client error" : text;
}

void Check(const ISC_STATUS* status, const std::string& what) {
  // A status vector reports an error when element 0 is 1 and element 1 is nonzero.
  if (status[0] == 1 && status[1] != 0) throw std::runtime_error(what + ": " + StatusText(status));
}

// Each single quote is doubled so the value fits in a '...' literal: o'k becomes o''k.
std::string SqlQuote(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Process id and counter keep names apart within a run; the random part
// keeps them apart from files an earlier run with a recycled process id
// left behind (a database whose drop failed). The build's tag, when CTest
// gives one, comes first.
std::string UniqueName() {
  // The counter is atomic, so fixtures made on different threads still get distinct numbers.
  static std::atomic<unsigned> counter{0};
  // The salt is drawn once per process from two 32-bit values.
  static const unsigned long long salt = [] {
    std::random_device device;
    return (static_cast<unsigned long long>(device()) << 32) ^ device();
  }();
  const std::string& tag = ServerSettings::Get().BuildTag;
  // For example, tag "b1", process 4242 and counter 0 give "b1-t4242_0_" followed by the salt.
  return (tag.empty() ? "" : tag + "-") + "t" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(salt);
}

// A DPB with the login, for attaching to drop the database.
std::vector<char> LoginDpb(const std::string& user, const std::string& password) {
  // Each item is a tag, one length byte and the bytes. The password is left out when it is empty,
  // as it is for the embedded login.
  std::vector<char> dpb{isc_dpb_version1};
  auto add = [&dpb](char tag, const std::string& v) {
    dpb.push_back(tag);
    dpb.push_back(static_cast<char>(v.size()));
    dpb.insert(dpb.end(), v.begin(), v.end());
  };
  add(isc_dpb_user_name, user);
  if (!password.empty()) add(isc_dpb_password, password);
  return dpb;
}

// Ends the transaction of statement sql: rolls it back and throws when
// status holds an error, else commits it.
void EndStatement(ISC_STATUS* status, isc_tr_handle& tr, const std::string& sql) {
  const Api& api = Api::Get();
  // The rollback uses a separate status vector so the statement's error message survives; the
  // outcome of the rollback is ignored.
  if (status[0] == 1 && status[1] != 0) {
    const std::string msg = StatusText(status);
    ISC_STATUS_ARRAY rb{};
    api.rollback(rb, &tr);
    throw std::runtime_error("SQL failed: " + sql + ": " + msg);
  }
  api.commit(status, &tr);
  Check(status, "commit");
}

// Runs sql with the input values in (none: null) in a transaction of its
// own that is committed; Before runs first in that transaction and may
// fail it through the status vector.
using TBefore = std::function<void(ISC_STATUS*, isc_db_handle*, isc_tr_handle*)>;
// Handle is a database handle held as unsigned. If Before leaves an error in status, the statement
// is skipped and EndStatement rolls back and throws.
void RunStatement(unsigned Handle, int Dialect, std::string_view sql, XSQLDA* in, const TBefore& Before) {
  const Api& api = Api::Get();
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = Handle;
  isc_tr_handle tr = 0;
  api.start(status, &tr, 1, &db, 0, nullptr);
  Check(status, "start transaction");
  const std::string text(sql);
  if (Before) Before(status, &db, &tr);
  if (status[0] != 1 || status[1] == 0)
    api.execImmediate(status, &db, &tr, 0, text.c_str(), static_cast<unsigned short>(Dialect), in);
  EndStatement(status, tr, text);
}

}  // namespace

const ServerSettings& ServerSettings::Get() {
  // The environment is read once, at the first call; a later change to it is not seen.
  static const ServerSettings s{Env("DBX_TEST_HOST", "127.0.0.1"),
                                Env("DBX_TEST_PORT", "3050"),
                                Env("DBX_TEST_USER", "dbxtest"),
                                Env("DBX_TEST_PASSWORD", "dbxtest"),
                                Env("DBX_TEST_DBDIR", "/tmp/dbx-test-db"),
                                Env("DBX_TEST_CLIENTLIB", "libfbclient.so"),
                                Env("DBX_TEST_BUILD", "")};
  return s;
}

const char* TargetName(Target t) { return t == Target::Tcp ? "TCP" : "Embedded"; }

TestDatabase::TestDatabase(Target target, Options options) : FTarget(target), FOptions(std::move(options)) {
  const auto& s = ServerSettings::Get();
  const std::string name = UniqueName() + ".fdb";
  // TCP places the file in DbDir on the server addressed as host/port:path. Embedded uses a
  // private folder made with mkdtemp and logs in as SYSDBA with no password.
  if (target == Target::Tcp) {
    FPath = s.DbDir + "/" + name;
    FConnect = s.Host + "/" + s.Port + ":" + FPath;
    FUser = s.User;
    FPassword = s.Password;
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dbx-emb-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
    FTempDir = tmpl;
    FPath = FTempDir + "/" + name;
    FConnect = FPath;
    FUser = "SYSDBA";
  }
  std::string sql = "CREATE DATABASE '" + SqlQuote(FConnect) + "' USER '" + SqlQuote(FUser) + "'";
  if (!FPassword.empty()) sql += " PASSWORD '" + SqlQuote(FPassword) + "'";
  // Charset is appended as written, without quoting.
  sql += " PAGE_SIZE 8192 DEFAULT CHARACTER SET " + FOptions.Charset;
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // With a null database handle, the create statement leaves db holding an attachment to the new
  // database, which becomes FHandle.
  Api::Get().execImmediate(status, &db, &tr, 0, sql.c_str(), static_cast<unsigned short>(FOptions.Dialect),
                           nullptr);
  Check(status, "CREATE DATABASE " + FConnect);
  FHandle = db;
}

TestDatabase::~TestDatabase() {
  // A database that was already dropped is skipped. The temporary folder is removed even when the
  // drop failed, and errors there are ignored through ec.
  if (!FDropped) {
    try {
      Drop();
    } catch (const std::exception& e) {
      // never throws: a database that cannot be dropped stays, and the
      // test's output names it
      std::fprintf(stderr, "TestDatabase: %s\n", e.what());
    }
  }
  if (!FTempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(FTempDir, ec);
  }
}

void TestDatabase::Drop() {
  const Api& api = Api::Get();
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = FHandle;
  // Without a handle the fixture attaches again with its login. Dropping ends the attachment, so
  // FHandle is zeroed afterwards.
  if (!db) {
    const auto dpb = LoginDpb(FUser, FPassword);
    api.attach(status, 0, FConnect.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    Check(status, "attach to drop " + FConnect);
    FHandle = db;
  }
  api.drop(status, &db);
  Check(status, "DROP DATABASE " + FConnect);
  FHandle = 0;
  FDropped = true;
}

std::string TestDatabase::ServerUser() const {
  // Upper-cases ASCII letters only, independent of the locale.
  std::string name = FUser;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

void TestDatabase::Execute(std::string_view sql) { RunStatement(FHandle, FOptions.Dialect, sql, nullptr, {}); }

void TestDatabase::ExecuteWithArray(std::string_view sql, std::string_view table, std::string_view column,
                                    std::string_view elements) {
  const std::string tableName(table), columnName(column);
  std::string slice(elements);
  ISC_QUAD id{};
  XSQLDA in{};
  in.version = SQLDA_VERSION1;
  in.sqln = in.sqld = 1;
  in.sqlvar[0].sqltype = SQL_ARRAY;
  in.sqlvar[0].sqllen = sizeof id;
  in.sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
  // Before the statement runs, the slice is written into a new array whose id lands in id, and
  // that id is the statement's single input. If lookupBounds fails, the error stays in status, so
  // the statement is skipped and EndStatement throws.
  RunStatement(FHandle, FOptions.Dialect, sql, &in, [&](ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr) {
    ISC_ARRAY_DESC desc{};
    if (Api::Get().lookupBounds(status, db, tr, tableName.c_str(), columnName.c_str(), &desc) != 0) return;
    auto length = static_cast<ISC_LONG>(slice.size());
    Api::Get().putSlice(status, db, tr, &id, &desc, slice.data(), &length);
  });
}

std::string TestDatabase::SelectArray(std::string_view sql, std::string_view table, std::string_view column) {
  const Api& api = Api::Get();
  const std::string text(sql), tableName(table), columnName(column);
  ISC_QUAD id{};
  short null = 0;
  XSQLDA out{};
  out.version = SQLDA_VERSION1;
  out.sqln = out.sqld = 1;
  // Adding 1 to the type marks the output as nullable, so the client sets null through sqlind.
  out.sqlvar[0].sqltype = SQL_ARRAY | 1;
  out.sqlvar[0].sqllen = sizeof id;
  out.sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
  out.sqlvar[0].sqlind = &null;
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = FHandle;
  isc_tr_handle tr = 0;
  api.start(status, &tr, 1, &db, 0, nullptr);
  Check(status, "start transaction");
  ISC_ARRAY_DESC desc{};
  std::string slice;
  if (api.execImmediate2(status, &db, &tr, 0, text.c_str(), static_cast<unsigned short>(FOptions.Dialect), nullptr,
                         &out) == 0 &&
      api.lookupBounds(status, &db, &tr, tableName.c_str(), columnName.c_str(), &desc) == 0) {
    // The buffer size is the element length, plus 2 for varying text, times each dimension's
    // extent. For example, length 4 with bounds 1..3 and 1..2 gives 4 × 3 × 2 = 24 bytes.
    std::size_t size = desc.array_desc_length + (desc.array_desc_dtype == blr_varying ? 2 : 0);
    for (int d = 0; d < desc.array_desc_dimensions; ++d)
      size *= static_cast<std::size_t>(desc.array_desc_bounds[d].array_bound_upper -
                                       desc.array_desc_bounds[d].array_bound_lower + 1);
    // A null array yields an empty string, and no slice is read.
    slice.assign(null == 0 ? size : 0, '\0');
    auto length = static_cast<ISC_LONG>(slice.size());
    if (null == 0) api.getSlice(status, &db, &tr, &id, &desc, slice.data(), &length);
  }
  // An error from either call reaches EndStatement, which rolls back and throws; otherwise the
  // read-only transaction is committed.
  EndStatement(status, tr, text);
  return slice;
}

}  // namespace dbx::test
