// The abstract transport's close protocol, write and read loops, and the
// option records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "core/CRVio.h"

namespace dbx {
namespace {

// A transport whose reads and writes follow a script: each step moves
// `bytes` (clamped to the request) and, when `error` is not 0, records it.
struct Step {
  int32_t bytes;
  int32_t error = 0;
};

class ScriptedVio : public TCRVio {
 public:
  ~ScriptedVio() override { Close(); }

  void Connect() override { TryConnect(); }

  int32_t WriteNoWait(const char* buffer, int32_t offset, int32_t count) override {
    ++writeCalls;
    return Run(writes, count,
               [&](int32_t n) { written.insert(written.end(), buffer + offset, buffer + offset + n); });
  }
  int32_t ReadNoWait(char* buffer, int32_t offset, int32_t count) override {
    readSizes.push_back(count);
    return Run(reads, count, [&](int32_t n) {
      for (int32_t i = 0; i < n; ++i) buffer[offset + i] = static_cast<char>('a' + (nextByte++ % 26));
    });
  }

  std::deque<Step> writes, reads;
  std::vector<char> written;
  std::vector<int32_t> readSizes;
  int writeCalls = 0;
  int nextByte = 0;
  std::atomic<int> interrupts{0}, closes{0};

 protected:
  void InterruptIO() override { ++interrupts; }
  void DoClose() override {
    ++closes;
    std::this_thread::yield();  // widen the window for a racing Close
  }

 private:
  template <class Move>
  int32_t Run(std::deque<Step>& script, int32_t count, Move move) {
    if (script.empty()) return 0;
    Step s = script.front();
    script.pop_front();
    // Like a descendant that sets the error on failure but never clears it.
    if (s.error != 0) SetLastError(u"scripted failure", s.error);
    int32_t n = std::min(s.bytes, count);
    move(n);
    return n;
  }
};

TEST(CRVioClose, RunsDescriptorCloseAndNotificationOncePerOpenPeriod) {
  ScriptedVio vio;
  int notified = 0;
  vio.SetOnClose([&] { ++notified; });
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  vio.Close();
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(vio.interrupts.load(), 1);
  EXPECT_EQ(vio.closes.load(), 1);
  EXPECT_EQ(notified, 1);

  // A new open period closes again; the notification was consumed.
  vio.TryConnect();
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  EXPECT_EQ(vio.closes.load(), 2);
  EXPECT_EQ(notified, 1);
}

TEST(CRVioClose, ConcurrentClosesRunDescriptorCloseOnce) {
  for (int round = 0; round < 50; ++round) {
    ScriptedVio vio;
    std::atomic<int> notified{0};
    vio.SetOnClose([&] { ++notified; });
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        vio.Close();
      });
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(vio.closes.load(), 1) << "round " << round;
    ASSERT_EQ(vio.interrupts.load(), 1);
    ASSERT_EQ(notified.load(), 1);
  }
}

TEST(CRVioClose, NotificationThatThrowsDoesNotEscape) {
  ScriptedVio vio;
  vio.SetOnClose([] { throw Exception(u"boom"); });
  EXPECT_NO_THROW(vio.Close());
  EXPECT_EQ(vio.closes.load(), 1);
}

TEST(CRVioWrite, LoopFollowsTheScript) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    int32_t count;
    int32_t result;
    int calls;
  } cases[] = {
      {"nothing to write", {}, 0, 0, 0},
      {"all at once", {{10}}, 10, 10, 1},
      {"in pieces", {{3}, {4}, {3}}, 10, 10, 3},
      {"three empty writes give up", {{0}, {0}, {0}, {10}}, 10, 0, 3},
      {"a moved byte resets the attempts", {{0}, {0}, {4}, {0}, {0}, {6}}, 10, 10, 6},
      {"an error stops at once", {{2}, {0, 104}, {8}}, 10, 2, 2},
  };
  for (const auto& c : cases) {
    ScriptedVio vio;
    vio.writes.assign(c.script.begin(), c.script.end());
    const char data[] = "0123456789";
    EXPECT_EQ(vio.Write(data, 0, c.count), c.result) << c.name;
    EXPECT_EQ(vio.writeCalls, c.calls) << c.name;
    EXPECT_EQ(std::string(vio.written.begin(), vio.written.end()), std::string(data, c.result)) << c.name;
  }
}

TEST(CRVioWrite, StaleErrorCodeDoesNotStopALaterWrite) {
  // Regression: an error code left by an earlier failed write made the
  // next write give up at its first empty attempt.
  ScriptedVio vio;
  vio.writes = {{0, 32}};
  EXPECT_EQ(vio.Write("abc", 0, 3), 0);
  EXPECT_EQ(vio.LastErrorCode(), 32);

  vio.writes = {{0}, {3}};  // one empty attempt, then the bytes go out
  EXPECT_EQ(vio.Write("abc", 0, 3), 3);
  EXPECT_EQ(vio.LastErrorCode(), 0);
}

TEST(CRVioWrite, BadArgumentsAreRejected) {
  ScriptedVio vio;
  EXPECT_THROW(vio.Write(nullptr, 0, 1), Exception);
  EXPECT_THROW(vio.Write("a", -1, 1), Exception);
  EXPECT_THROW(vio.Write("a", 0, -1), Exception);
  EXPECT_EQ(vio.writeCalls, 0);
}

TEST(CRVioRead, SmallReadsGoThroughTheReadAheadBuffer) {
  ScriptedVio vio;
  vio.TryConnect();
  vio.reads = {{100}};
  char buf[64] = {};
  EXPECT_EQ(vio.Read(buf, 0, 10), 10);
  EXPECT_EQ(vio.Read(buf, 10, 20), 20);  // served from the buffer
  ASSERT_EQ(vio.readSizes.size(), 1u);
  EXPECT_EQ(vio.readSizes[0], TCRVio::ReadAheadSize);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(buf[26], 'a');  // bytes arrive in order across the two reads
}

TEST(CRVioRead, LargeReadDrainsBufferThenReadsDirectly) {
  ScriptedVio vio;
  vio.TryConnect();
  vio.reads = {{5}, {3000}, {0}};
  std::vector<char> buf(5000);
  EXPECT_EQ(vio.Read(buf.data(), 0, 2), 2);        // fills the read-ahead buffer with 5
  EXPECT_EQ(vio.Read(buf.data(), 2, 4000), 3003);  // 3 buffered, 3000 direct, then nothing
  ASSERT_EQ(vio.readSizes.size(), 3u);
  EXPECT_EQ(vio.readSizes[1], 3997);
}

TEST(CRVioRead, FailedRefillReturnsWhatWasDelivered) {
  ScriptedVio vio;
  vio.TryConnect();
  vio.reads = {{0, 104}, {50}};
  char buf[16];
  EXPECT_EQ(vio.Read(buf, 0, 16), 0);
  EXPECT_EQ(vio.LastErrorCode(), 104);
  EXPECT_EQ(vio.readSizes.size(), 1u);
}

TEST(CRVioBase, TimeoutsAndWaitForData) {
  struct Recording : ScriptedVio {
    std::vector<std::string> calls;
    void SetReceiveTimeout(int32_t v) override { calls.push_back("receive " + std::to_string(v)); }
    void SetConnectionTimeout(int32_t v) override { calls.push_back("connection " + std::to_string(v)); }
    int32_t GetReceiveTimeout() override { return 7; }
  } vio;
  vio.SetTimeout(15);
  EXPECT_EQ(vio.calls, (std::vector<std::string>{"receive 15", "connection 15"}));
  EXPECT_EQ(vio.GetTimeout(), 7);
  EXPECT_THROW(vio.GetAvailable(), EAssertionFailed);  // WaitForData not provided
}

TEST(OptionRecords, CopyAndCompare) {
  THttpOptions a;
  a.Enabled = true;
  a.Url = u"https://h/t";
  a.Password = u"pw";
  a.ProxyOptions.Hostname = u"proxy";
  a.ProxyOptions.Port = 8080;
  THttpOptions b = a;
  b.Enabled = false;
  EXPECT_TRUE(a.Equals(b));  // Enabled is not compared
  b.ProxyOptions.Password = u"other";
  EXPECT_FALSE(a.Equals(b));

  TSSLOptions ssl;
  EXPECT_FALSE(ssl.Enabled || ssl.IgnoreServerCertificateValidity || ssl.TrustServerCertificate ||
               ssl.ForceUseTrustServerCertificate || ssl.IgnoreServerCertificateInsecurity);
}

}  // namespace
}  // namespace dbx
