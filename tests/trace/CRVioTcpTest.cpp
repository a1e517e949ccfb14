/* TCRVioTcp over loopback: failed connects and their messages, the socket
 * options of a new connection, writes to a closed transport and to a peer
 * that went away, waiting on a high descriptor, and bounded connects. */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "Loopback.h"
#include "core/TextConv.h"
#include "trace/CRVioTcp.h"

namespace dbx {
namespace {

using namespace tracetest;
using Clock = std::chrono::steady_clock;

std::string LastErrorOf(TCRVioTcp& vio) { return ToUtf8(vio.LastError()); }

int IntOption(intptr_t sd, int level, int option) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(static_cast<int>(sd), level, option, &v, &len);
  return v;
}

long TimeoutOptionMs(intptr_t sd, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  getsockopt(static_cast<int>(sd), SOL_SOCKET, option, &tv, &len);
  return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

TEST(CRVioTcpTest, FailedConnectsReportWhyAndLeaveNoSocket) {
  struct Case {
    const char16_t* Host;
    int Port;
    std::string Expected;  // the whole message, or its start when Prefix
    bool Prefix;
  };
  const Case cases[] = {
      {u"127.0.0.1", ClosedPort(),
       "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 111($6F)",
       false},
      // The resolver's code depends on the machine (no such name, or no DNS).
      {u"nosuchhost.invalid", 1000, "Unknown host 'nosuchhost.invalid'.\r\nSocket Error Code: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Host));
    TCRVioTcp vio(c.Host, c.Port, ivIPv4);
    EXPECT_FALSE(vio.TryConnect());
    EXPECT_FALSE(vio.GetConnected());
    EXPECT_EQ(vio.GetSocket(), -1);
    if (c.Prefix)
      EXPECT_EQ(LastErrorOf(vio).rfind(c.Expected, 0), 0u) << LastErrorOf(vio);
    else
      EXPECT_EQ(LastErrorOf(vio), c.Expected);
    EXPECT_NE(vio.LastErrorCode(), 0);
    try {
      vio.Connect();
      ADD_FAILURE() << "Connect did not raise";
    } catch (const SocketException& e) {
      EXPECT_EQ(ToUtf8(e.Message()), LastErrorOf(vio));
      EXPECT_EQ(e.ErrorCode(), vio.LastErrorCode());
    }
  }
}

TEST(CRVioTcpTest, EmptyHostConnectsToLocalhostWithTheSocketOptions) {
  Listener l;
  TCRVioTcp vio(u"", l.Port(), ivIPv4);
  vio.SetSendTimeoutMs(250);  // below one second, set before connecting
  ASSERT_TRUE(vio.TryConnect()) << LastErrorOf(vio);
  EXPECT_EQ(vio.Host(), u"localhost");
  const intptr_t sd = vio.GetSocket();
  EXPECT_EQ(IntOption(sd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(IntOption(sd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_NEAR(TimeoutOptionMs(sd, SO_SNDTIMEO), 250, 10);  // kernel ticks
  EXPECT_NEAR(TimeoutOptionMs(sd, SO_RCVTIMEO), 30000, 10);
  EXPECT_EQ(fcntl(static_cast<int>(sd), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  vio.SetSendTimeoutMs(400);  // applied to the live socket
  EXPECT_NEAR(TimeoutOptionMs(sd, SO_SNDTIMEO), 400, 10);

  // The peer cannot change while connected.
  EXPECT_THROW(vio.SetHost(u"other"), SocketException);
  EXPECT_EQ(LastErrorOf(vio), "Cannot change host for the active connection");
  EXPECT_THROW(vio.SetPort(1), SocketException);
  EXPECT_EQ(LastErrorOf(vio), "Cannot change port for the active connection");
  EXPECT_EQ(vio.Host(), u"localhost");
  EXPECT_EQ(vio.Port(), l.Port());
}

TEST(CRVioTcpTest, WriteAfterCloseReturnsZeroWithoutRaising) {
  Listener l;
  TCRVioTcp vio(u"127.0.0.1", l.Port(), ivIPv4);
  ASSERT_TRUE(vio.TryConnect());
  vio.Close();
  vio.Close();
  EXPECT_FALSE(vio.GetConnected());
  const char data[] = "abc";
  EXPECT_EQ(vio.Write(data, 0, 3), 0);
  EXPECT_EQ(LastErrorOf(vio), "Error on data writing to the connection: Invalid socket");
  EXPECT_EQ(vio.LastErrorCode(), 0);
  EXPECT_THROW(vio.WriteNoWait(data, 0, 3), SocketException);
}

// A peer that went away must give an error, not SIGPIPE (which would end
// this process).
TEST(CRVioTcpTest, WriteToAPeerThatClosedFailsWithAnErrorNotASignal) {
  Listener l;
  TCRVioTcp vio(u"127.0.0.1", l.Port(), ivIPv4);
  ASSERT_TRUE(vio.TryConnect());
  close(l.Accept(1000));
  std::vector<char> chunk(65536, 'x');
  int32_t written = static_cast<int32_t>(chunk.size());
  for (int i = 0; i < 50 && written == static_cast<int32_t>(chunk.size()); ++i)
    written = vio.Write(chunk.data(), 0, static_cast<int32_t>(chunk.size()));
  EXPECT_LT(written, static_cast<int32_t>(chunk.size()));
  EXPECT_TRUE(vio.LastErrorCode() == EPIPE || vio.LastErrorCode() == ECONNRESET) << vio.LastErrorCode();
  EXPECT_EQ(LastErrorOf(vio).rfind("Error on data writing to the connection:\r\n", 0), 0u);
}

// Descriptors at or above FD_SETSIZE cannot be waited on with select.
TEST(CRVioTcpTest, WaitsForDataOnADescriptorAboveFdSetSize) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < FD_SETSIZE + 64) GTEST_SKIP() << "descriptor limit too low";
  std::vector<int> fillers;
  while (fillers.empty() || fillers.back() < FD_SETSIZE) fillers.push_back(dup(0));
  Listener l;
  TCRVioTcp vio(u"127.0.0.1", l.Port(), ivIPv4);
  ASSERT_TRUE(vio.TryConnect());
  for (int fd : fillers) close(fd);
  ASSERT_GE(vio.GetSocket(), FD_SETSIZE);
  int peer = l.Accept(1000);
  EXPECT_FALSE(vio.WaitForData(20));
  ASSERT_EQ(send(peer, "hello", 5, 0), 5);
  EXPECT_TRUE(vio.WaitForData(1000));
  EXPECT_EQ(vio.GetAvailable(), 1);
  char buf[8] = {};
  EXPECT_EQ(vio.Read(buf, 0, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  close(peer);
}

// A listener whose backlog is full drops new connection requests, as a
// dead host does: the connection time-out must end the attempt.
TEST(CRVioTcpTest, ConnectionTimeoutBoundsAnUnansweredConnect) {
  Listener l(0);
  TCRVioTcp first(u"127.0.0.1", l.Port(), ivIPv4);
  ASSERT_TRUE(first.TryConnect());  // fills the backlog
  TCRVioTcp vio(u"127.0.0.1", l.Port(), ivIPv4);
  vio.SetConnectionTimeoutMs(200);
  const auto start = Clock::now();
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(LastErrorOf(vio), "Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_FALSE(vio.GetConnected());
}

}  // namespace
}  // namespace dbx
