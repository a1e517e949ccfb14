// The client library as a host meets it through the exports, with the host
// stand-in only: a "VendorLib" that is not a client library, and a server
// that accepts the connection and never answers, bounded by "Connection
// Timeout". Each test runs in a process of its own (one per test in CTest),
// so the library list starts empty.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "support/TestServer.h"

namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;
using dbxhost::Handle;
using dbxhost::Result;
using Props = std::vector<std::pair<std::u16string, std::u16string>>;

// A TCP socket on 127.0.0.1 that listens and never accepts: the kernel
// completes the client's connect, and nothing ever answers it.
class SilentListener {
 public:
  SilentListener() : FSocket(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FSocket, 8) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    FPort = ntohs(a.sin_port);
  }
  ~SilentListener() { close(FSocket); }
  int Port() const { return FPort; }

 private:
  int FSocket;
  int FPort = 0;
};

class ClientLibraryServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The client library is loaded before the driver, as the other server
    // tests load it (LeakSanitizer and the client's thread-local data).
    dlopen(dbx::test::ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
  }
  static void TearDownTestSuite() { Library.reset(); }
  static const dbxhost::DriverApi& Api() { return Library->Api(); }

  void SetUp() override {
    dbxhost::Properties props;
    props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
    ASSERT_EQ(Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &Driver), 0);
  }

  void TearDown() override {
    CloseConnections();
    Api().DBXBase_Close(Driver);
  }
  // Closes the connections made so far, so that a test's database, which
  // goes before TearDown, drops.
  void CloseConnections() {
    for (Handle c : std::exchange(Connections, {})) Api().DBXBase_Close(c);
  }

  // A new connection connected with these properties; the result and the
  // connection's message.
  std::pair<Result, std::string> Connect(const Props& props) {
    Handle c = nullptr;
    EXPECT_EQ(Api().DBXDriver_CreateConnection(Driver, &c), 0);
    Connections.push_back(c);
    dbxhost::Properties p;
    for (const auto& [n, v] : props) p.Add(n, v);
    const Result r = Api().DBXConnection_Connect(c, p.Count(), p.Names(), p.Values());
    return {r, dbxhost::ToUtf8(Library->ErrorMessage(c))};
  }

  static Props Login(const TestDatabase& db) {
    return {{u"Database", dbxhost::ToUtf16(db.ConnectString())},
            {u"User_Name", dbxhost::ToUtf16(db.User())},
            {u"Password", dbxhost::ToUtf16(db.Password())}};
  }

  static std::unique_ptr<dbxhost::DriverLibrary> Library;
  Handle Driver = nullptr;
  std::vector<Handle> Connections;
};

std::unique_ptr<dbxhost::DriverLibrary> ClientLibraryServer::Library;

// Regression: a "VendorLib" naming a library without the client's entry
// points stayed in the library list and, being the first, became the
// library of every later connection that named none ("GDS function is not
// linked" for all of them).
TEST_F(ClientLibraryServer, VendorLibThatIsNoClientIsRefusedAndNotKept) {
  TestDatabase db(Target::Tcp);
  Props props = Login(db);
  props.emplace_back(u"VendorLib", u"libm.so.6");
  const auto [refused, message] = Connect(props);
  EXPECT_EQ(refused, dbxhost::DBXErrException);
  EXPECT_NE(message.find("Cannot load client library: libm.so.6 is not a client library"), std::string::npos)
      << message;

  const auto [connected, error] = Connect(Login(db));
  EXPECT_EQ(connected, 0) << error;
  CloseConnections();
}

// A "VendorLib" is used as given (no other name is tried), and the message
// names the file and the loader's reason.
TEST_F(ClientLibraryServer, VendorLibThatCannotLoadIsNamedWithTheReason) {
  TestDatabase db(Target::Tcp);
  Props props = Login(db);
  props.emplace_back(u"VendorLib", u"/nonexistent/libfbclient.so");
  const auto [refused, message] = Connect(props);
  EXPECT_EQ(refused, dbxhost::DBXErrException);
  EXPECT_NE(
      message.find("Cannot load client library: /nonexistent/libfbclient.so (cannot open shared object file: "
                   "No such file or directory)"),
      std::string::npos)
      << message;
  EXPECT_EQ(message.find("libfbclient.so.2"), std::string::npos) << message;
}

// Regression: "Connection Timeout" was accepted and ignored, so a server
// that never answers held a connect for the client's own three minutes.
TEST_F(ClientLibraryServer, ConnectionTimeoutBoundsAConnectToASilentServer) {
  SilentListener silent;
  const Props props{{u"Database", u"127.0.0.1/" + dbxhost::ToUtf16(std::to_string(silent.Port())) + u":/db/x.fdb"},
                    {u"User_Name", u"someone"},
                    {u"Password", u"something"},
                    {u"Connection Timeout", u"2"}};
  const auto start = std::chrono::steady_clock::now();
  const auto [result, message] = Connect(props);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(result, 0);
  EXPECT_GE(seconds, 1.5);  // it was the time-out that ended the wait
  EXPECT_LT(seconds, 10.0);
  EXPECT_NE(message.find("The server did not answer within the connection timeout of 2 seconds"),
            std::string::npos)
      << message;
}

}  // namespace
