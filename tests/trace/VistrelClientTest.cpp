/* TVistrel against a fake monitor on loopback: the order of the stream,
 * the behaviour without a monitor, the bounded ring, a sender thread that
 * cannot start, many producers, and a bounded shutdown with a dead
 * monitor. */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "Loopback.h"
#include "core/TextConv.h"
#include "trace/VistrelClient.h"

namespace dbx {
namespace {

using namespace tracetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Accepts connections and records what arrives on each, on its own thread.
class FakeMonitor {
 public:
  explicit FakeMonitor(int port = 0) : FListener(16, port), FThread([this] { Run(); }) {}
  ~FakeMonitor() {
    FStop = true;
    FThread.join();
  }
  int Port() const { return FListener.Port(); }
  int Connections() {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FStreams.size());
  }
  std::string Stream(int i) {
    std::lock_guard<std::mutex> lock(FLock);
    return FStreams.at(static_cast<size_t>(i));
  }
  // Waits until connection i has delivered `messages` messages (or 5 s).
  std::vector<Decoded> WaitFor(int i, size_t messages) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::vector<Decoded> got;
    while (Clock::now() < until) {
      if (Connections() > i) {
        try {
          got = Decode(Stream(i));
        } catch (const std::runtime_error&) {
        }
        if (got.size() >= messages) break;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return got;
  }

 private:
  void Run() {
    std::vector<int> peers;
    while (!FStop) {
      int fd = FListener.Accept(5);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(FLock);
        FStreams.emplace_back();
        peers.push_back(fd);
      }
      for (size_t i = 0; i < peers.size(); ++i) {
        pollfd p{peers[i], POLLIN, 0};
        char buf[65536];
        while (poll(&p, 1, 0) > 0) {
          ssize_t n = recv(peers[i], buf, sizeof buf, 0);
          if (n <= 0) break;
          std::lock_guard<std::mutex> lock(FLock);
          FStreams[i].append(buf, static_cast<size_t>(n));
        }
      }
    }
    for (int fd : peers) close(fd);
  }

  Listener FListener;
  std::mutex FLock;
  std::vector<std::string> FStreams;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

std::unique_ptr<TVistrel> ClientFor(int port, uint32_t reconnectMs = 5000) {
  auto v = std::make_unique<TVistrel>();
  v->SetCaption(u"T");
  v->SetHost(u"127.0.0.1");
  v->SetPort(port);
  v->SetReconnectTimeout(reconnectMs);
  return v;
}

TMonitorEvent Event(const char16_t* sql) {
  TMonitorEvent e;
  e.EventType = 10;
  e.SQL = sql;
  return e;
}

std::vector<int32_t> Types(const std::vector<Decoded>& msgs) {
  std::vector<int32_t> t;
  for (const Decoded& d : msgs) t.push_back(d.Type);
  return t;
}

TEST(VistrelClientTest, TheMonitorSeesStartupFirstProbesBeforeMessagesAndFinishLast) {
  FakeMonitor monitor;
  auto v = ClientFor(monitor.Port());
  v->Startup();
  TMonitorEvent a = Event(u"select 1 from rdb$database");
  v->SendEvent(a);
  TMonitorEvent b = Event(u"select 2 from rdb$database");
  b.Failed = true;
  b.ErrorText = u"failed";
  v->SendEventStart(b);
  b.EventID = 0;  // the end of the last event started
  v->SendEventEnd(b);
  // Shutdown drains for a bounded time only; on a slow, loaded machine the
  // events may still be on their way, so let them arrive first.
  ASSERT_EQ(monitor.WaitFor(0, 13).size(), 13u);
  v->Finish();
  v.reset();

  std::vector<Decoded> msgs = monitor.WaitFor(0, 15);
  EXPECT_EQ(Types(msgs), (std::vector<int32_t>{2, 6, 6, 4, 6, 6, 5, 6, 6, 4, 6, 6, 5, 6, 1}));
  ASSERT_EQ(msgs.size(), 15u);
  EXPECT_EQ(msgs[0].Description, "T monitoring is started");
  EXPECT_FALSE(msgs[0].Text.empty());  // the program path
  EXPECT_EQ(msgs[3].Text, "select 1 from rdb$database");
  EXPECT_EQ(msgs[3].EventID, 1);
  EXPECT_EQ(msgs[6].EventID, 1);
  EXPECT_EQ(msgs[6].Failed, 0);
  EXPECT_EQ(msgs[9].EventID, 2);
  EXPECT_EQ(msgs[12].EventID, 2);
  EXPECT_EQ(msgs[12].Failed, 1);
  EXPECT_EQ(msgs[12].Text, "failed");
  EXPECT_EQ(msgs[14].Description, "T monitoring is finished");
  EXPECT_EQ(monitor.Connections(), 1);
}

TEST(VistrelClientTest, WithoutAMonitorEventsReturnAtOnceAndAttemptsWaitForThePause) {
  const int port = ClosedPort();
  auto v = ClientFor(port, 1000);
  v->Startup();  // starts the thread; its first attempt is refused
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    TMonitorEvent e = Event(u"select 1 from rdb$database");
    v->SendEvent(e);
  }
  EXPECT_LT(Clock::now() - start, milliseconds(500));

  FakeMonitor monitor(port);  // the monitor appears within the pause
  for (int i = 0; i < 20; ++i) {
    TMonitorEvent e = Event(u"dropped");
    v->SendEvent(e);
  }
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(monitor.Connections(), 0);

  std::this_thread::sleep_until(start + milliseconds(1100));
  TMonitorEvent e = Event(u"after the pause");
  v->SendEvent(e);
  std::vector<Decoded> msgs = monitor.WaitFor(0, 5);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].Type, 2);  // a new connection begins with the startup message
  EXPECT_EQ(msgs[1].Type, 4);
  EXPECT_EQ(msgs[1].Text, "after the pause");
  EXPECT_EQ(msgs[1].EventID, static_cast<int32_t>(e.EventID));
  v.reset();
  EXPECT_EQ(monitor.Connections(), 1);
}

// A client whose sender thread cannot start until the test lets it.
class GatedVistrel : public TVistrel {
 public:
  std::atomic<bool> Open{false};

 protected:
  std::unique_ptr<TEventSendThread> CreateSendThread() override {
    if (!Open) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return TVistrel::CreateSendThread();
  }
};

TEST(VistrelClientTest, AFailedThreadStartLosesNothingQueuedAndTheFullRingDropsTheNext) {
  FakeMonitor monitor;
  GatedVistrel v;
  v.SetHost(u"127.0.0.1");
  v.SetPort(monitor.Port());
  v.Startup();  // the thread does not start; the message stays queued
  for (int i = 1; i <= 1000; ++i) {
    TMonitorEvent e = Event(u"q");
    EXPECT_NO_THROW(v.SendEventStart(e));
    EXPECT_EQ(e.EventID, static_cast<uint32_t>(i));
  }  // the 1000th start finds 1000 messages waiting and is dropped
  v.Open = true;
  v.Finish();  // dropped as well, but starts the thread

  std::vector<Decoded> msgs = monitor.WaitFor(0, 1 + 999 * 3);
  ASSERT_EQ(msgs.size(), 1u + 999 * 3);
  EXPECT_EQ(msgs[0].Type, 2);
  for (int i = 1; i <= 999; ++i) {
    const Decoded& d = msgs[static_cast<size_t>(i * 3)];
    ASSERT_EQ(d.Type, 4);
    EXPECT_EQ(d.EventID, i);
  }
}

TEST(VistrelClientTest, QueuedMessagesAreFreedWhenTheThreadNeverStarts) {
  GatedVistrel v;
  v.SetPort(ClosedPort());
  v.Startup();
  for (int i = 0; i < 10; ++i) {
    TMonitorEvent e = Event(u"kept until the client goes");
    EXPECT_NO_THROW(v.SendEvent(e));
  }
  // The sanitizer build reports a leak or a double free here if the ring
  // does not own exactly what was queued.
}

TEST(VistrelClientTest, ManyProducersGetUniqueIdsAndEveryMessageArrivesOnce) {
  FakeMonitor monitor;
  auto v = ClientFor(monitor.Port());
  v->Startup();
  constexpr int kThreads = 8;
  constexpr int kEach = 60;  // 960 messages: the ring can hold them all
  std::mutex idsLock;
  std::set<uint32_t> ids;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        TMonitorEvent e = Event(u"p");
        e.ObjectID = VistrelClient::NewObjectID();
        v->SendEvent(e);
        std::lock_guard<std::mutex> lock(idsLock);
        ids.insert(e.EventID);
      }
    });
  for (std::thread& p : producers) p.join();
  EXPECT_EQ(ids.size(), size_t{kThreads * kEach});

  std::vector<Decoded> msgs = monitor.WaitFor(0, 1 + kThreads * kEach * 6);
  std::multiset<int32_t> starts, ends;
  std::set<int32_t> objects;
  for (const Decoded& d : msgs) {
    if (d.Type == 4) {
      starts.insert(d.EventID);
      objects.insert(d.ObjectID);
    }
    if (d.Type == 5) ends.insert(d.EventID);
  }
  EXPECT_EQ(starts.size(), ids.size());
  EXPECT_EQ(ends.size(), ids.size());
  for (uint32_t id : ids) {
    EXPECT_EQ(starts.count(static_cast<int32_t>(id)), 1u);
    EXPECT_EQ(ends.count(static_cast<int32_t>(id)), 1u);
  }
  EXPECT_EQ(objects.size(), ids.size());
}

// Every connection request goes unanswered (the listener's backlog is
// full), as with a dead monitor host: destroying the client must not wait
// for hundreds of queued attempts.
TEST(VistrelClientTest, ShutdownWithADeadMonitorIsBounded) {
  Listener dead(0);
  TCRVioTcp filler(u"127.0.0.1", dead.Port(), ivIPv4);
  ASSERT_TRUE(filler.TryConnect());
  auto v = ClientFor(dead.Port(), 0);
  v->SetSendTimeout(200);
  v->Startup();
  for (int i = 0; i < 100; ++i) {
    TMonitorEvent e = Event(u"never delivered");
    v->SendEvent(e);
  }
  const auto start = Clock::now();
  v.reset();
  EXPECT_LT(Clock::now() - start, milliseconds(TVistrel::ShutdownDrainMs + 1500));
}


// The process-wide client is stopped by the library's own teardown: a
// program that exits with a connection open still delivers what it queued,
// the finish message last, and exits promptly.
TEST(VistrelClientTest, ProcessExitStopsTheSenderAndDeliversTheFinishMessage) {
  Listener l;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::shared_ptr<TVistrel> v = VistrelClient::GetVistrel();
    v->SetCaption(u"X");
    v->SetHost(u"127.0.0.1");
    v->SetPort(l.Port());
    v->Startup();
    TMonitorEvent e = Event(u"select 1 from rdb$database");
    // Enough that the sender is still busy at exit, and little enough that
    // a slow, loaded machine delivers it within the bounded shutdown drain.
    e.SQL.append(4000, u' ');
    for (int i = 0; i < 50; ++i) v->SendEvent(e);
    v->Finish();
    v.reset();
    std::exit(0);
  }
  // Generous bounds: a sanitizer build on a loaded machine starts and ends
  // a process slowly; a sender that never stops would exceed any of them.
  int peer = l.Accept(10000);
  std::string stream = ReadAll(peer, 10000);
  close(peer);
  int status = -1;
  for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the process did not exit";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<Decoded> msgs = Decode(stream);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.front().Type, 2);
  EXPECT_EQ(msgs.back().Type, 1);
  EXPECT_EQ(msgs.back().Description, "X monitoring is finished");
  // Every event's start and end arrive; how many probes go between them
  // depends on the sender's timing.
  EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(), [](const Decoded& d) { return d.Type == 4; }), 50);
  EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(), [](const Decoded& d) { return d.Type == 5; }), 50);
}

}  // namespace
}  // namespace dbx
