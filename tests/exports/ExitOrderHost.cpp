// ExitOrderHost: a host that ends its work late. It loads the driver through
// the host stand-in, connects over TCP and begins a transaction, then
// returns from main; a static object of the host, made before the driver
// was loaded, commits that transaction, rolls it back and closes the
// connection from its destructor, which runs after the driver library's own
// statics are gone. The commit must answer an error (nothing can reach the
// server any more), and nothing may touch freed memory (run under the
// sanitizers in their build). Exits non-zero with a message on failure;
// prints "exit order: passed" on success.
//
// Regression: the commit reached a freed client-library record and
// answered 0 although nothing was committed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DbxHost.h"
#include "support/TestServer.h"

namespace {

using dbxhost::Handle;
using dbxhost::Result;

void Fail(const std::string& what) {
  std::fprintf(stderr, "exit order: FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  _exit(1);
}

struct LateHost {
  // Never closed: the process ends with it loaded.
  dbxhost::DriverLibrary* Library = nullptr;
  std::unique_ptr<dbx::test::TestDatabase> Db;
  Handle Driver = nullptr, Connection = nullptr, Transaction = nullptr;

  ~LateHost() {
    if (Library == nullptr) return;
    const dbxhost::DriverApi& api = Library->Api();
    const Result commit = api.DBXConnection_Commit(Connection, Transaction);
    if (commit == dbxhost::DBXErrNone) Fail("a commit after the driver's teardown answered 0");
    const Result rollback = api.DBXConnection_Rollback(Connection, Transaction);
    const Result close = api.DBXBase_Close(Connection);
    std::printf("late commit %lld, rollback %lld, close %lld\n", static_cast<long long>(commit),
                static_cast<long long>(rollback), static_cast<long long>(close));
    if (close != dbxhost::DBXErrNone) Fail("closing the connection after the driver's teardown failed");
    api.DBXBase_Close(Driver);
    // The connection could not detach: the server keeps its attachment
    // until this process has gone. Ended here, so that the database drops.
    Db->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    Db.reset();
    std::printf("exit order: passed\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main() {
  const auto& settings = dbx::test::ServerSettings::Get();
  // The client library first, as the other server tests load it; its own
  // teardown then comes after the host's late work.
  dlopen(settings.ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Made before the driver is loaded, so destroyed after the driver's statics.
  static LateHost late;
  late.Db = std::make_unique<dbx::test::TestDatabase>(dbx::test::Target::Tcp);
  late.Library = new dbxhost::DriverLibrary(DBX_DRIVER_PATH);
  const dbxhost::DriverApi& api = late.Library->Api();

  dbxhost::Properties driverProps;
  driverProps.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
  if (api.DBXLoader_GetDriver(driverProps.Count(), driverProps.Names(), driverProps.Values(), nullptr,
                              &late.Driver) != 0)
    Fail("no driver");
  if (api.DBXDriver_CreateConnection(late.Driver, &late.Connection) != 0) Fail("no connection");
  dbxhost::Properties props;
  props.Add(std::string_view("Database"), late.Db->ConnectString());
  props.Add(std::string_view("User_Name"), late.Db->User());
  props.Add(std::string_view("Password"), late.Db->Password());
  if (api.DBXConnection_Connect(late.Connection, props.Count(), props.Names(), props.Values()) != 0)
    Fail("connect: " + dbxhost::ToUtf8(late.Library->ErrorMessage(late.Connection)));
  if (api.DBXConnection_BeginTransaction(late.Connection, &late.Transaction, 0) != 0)
    Fail("begin: " + dbxhost::ToUtf8(late.Library->ErrorMessage(late.Connection)));
  return 0;
}
