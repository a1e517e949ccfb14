/* TestServer: test databases on the real Firebird server.
 *
 * One place for the server settings of every server test (address, port,
 * user, password, folder for server-side files), read from the environment
 * variables of scripts/env.sh with the same defaults.
 *
 * `TestDatabase` creates a uniquely named database either through the TCP
 * server (the server owns the file) or as a local file opened without a
 * server (embedded), and drops it when destroyed. It talks to the client
 * library directly (opened with dlopen, as the driver does), so that tests of
 * the driver do not depend on the driver to prepare their data. A server that
 * cannot be reached is a failure (an exception), never a skip. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbx::test {

struct ServerSettings {
  std::string Host;       // DBX_TEST_HOST, default 127.0.0.1
  std::string Port;       // DBX_TEST_PORT, default 3050
  std::string User;       // DBX_TEST_USER, default dbxtest
  std::string Password;   // DBX_TEST_PASSWORD, default dbxtest
  std::string DbDir;      // DBX_TEST_DBDIR, default /tmp/dbx-test-db
  std::string ClientLib;  // DBX_TEST_CLIENTLIB, default libfbclient.so
  // DBX_TEST_BUILD, which CTest sets to the build's tag; empty outside
  // CTest. It begins the names of the databases made in DbDir, so the check
  // at the end of a test run tells this build's from another's.
  std::string BuildTag;

  static const ServerSettings& Get();
};

enum class Target { Tcp, Embedded };

// "TCP" or "Embedded", for parameterised test names.
const char* TargetName(Target t);

class TestDatabase {
 public:
  struct Options {
    std::string Charset = "UTF8";  // default character set of the database
    int Dialect = 3;               // 1 or 3
  };

  // Creates the database; throws std::runtime_error with the server's
  // message when that fails.
  TestDatabase(Target target, Options options);
  explicit TestDatabase(Target target) : TestDatabase(target, Options{}) {}
  // Drops the database unless Drop() did; never throws. A database that
  // cannot be dropped stays, named on standard error.
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Drops the database now; the destructor then drops nothing. Throws
  // std::runtime_error with the server's message when the drop fails
  // (another attachment still holds the database): the database is then
  // still there, and the destructor tries once more.
  void Drop();

  Target GetTarget() const { return FTarget; }
  // The database string a client attaches with: "host/port:path" over TCP,
  // the plain path for an embedded database.
  const std::string& ConnectString() const { return FConnect; }
  // The file path alone.
  const std::string& FilePath() const { return FPath; }
  // Login for this database (the test user over TCP; SYSDBA without a
  // password for embedded files).
  const std::string& User() const { return FUser; }
  // User() as the server keeps it (a login is an unquoted name, so in
  // upper case): the owner of what the database's tests create.
  std::string ServerUser() const;
  const std::string& Password() const { return FPassword; }

  // Runs statements, each in a transaction of its own that is committed.
  void Execute(std::string_view sql);
  // Runs sql, which has one "?" marker, as Execute does, with a new array
  // of table.column (names as stored) bound to the marker: its elements
  // are the bytes of elements in the client's slice layout (row-major, the
  // last index fastest, each of the column's element length).
  void ExecuteWithArray(std::string_view sql, std::string_view table, std::string_view column,
                        std::string_view elements);
  // The elements of the array of table.column that sql (a SELECT of one
  // row and that one column) returns, in the client's slice layout as
  // ExecuteWithArray takes them: the server's own bytes, the attachment
  // being of character set NONE. Empty for a NULL array.
  std::string SelectArray(std::string_view sql, std::string_view table, std::string_view column);

 private:
  struct Client;
  Target FTarget;
  Options FOptions;
  std::string FPath, FConnect, FUser, FPassword, FTempDir;
  unsigned FHandle = 0;
  bool FDropped = false;
};

}  // namespace dbx::test
