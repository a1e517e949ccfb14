// Manual- and auto-reset events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/CRFunctions.h"
#include "core/SyncObjs.h"

namespace dbx {
namespace {

TEST(TEvent, ManualResetStaysSignalledAutoResetLetsOneThrough) {
  auto manual = CRFunctions::CreateEvent(false);  // manual reset, unsignalled
  EXPECT_TRUE(manual->IsManualReset());
  EXPECT_EQ(manual->WaitFor(0), TWaitResult::wrTimeout);
  manual->SetEvent();
  EXPECT_EQ(manual->WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual->WaitFor(0), TWaitResult::wrSignaled);
  manual->ResetEvent();
  EXPECT_EQ(manual->WaitFor(1), TWaitResult::wrTimeout);

  TEvent automatic(false, true);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout);
}

// Waits up to a deadline for cond; whether it came true.
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The event is set only once the waiter is known to wait, so the wake-up
// itself is what is tested; a waiter that is never woken fails the test
// (its own time limit then ends it, long after the test's deadline).
TEST(TEvent, WakesAWaiterOnAnotherThread) {
  for (const bool manualReset : {true, false}) {
    TEvent ev(manualReset, false);
    std::atomic<bool> returned{false};
    TWaitResult seen = TWaitResult::wrTimeout;
    std::thread waiter([&] {
      seen = ev.WaitFor(30000);
      returned = true;
    });
    EXPECT_TRUE(Eventually([&] { return ev.WaitingThreads() == 1; })) << "the waiter never waited";
    EXPECT_FALSE(returned);
    ev.SetEvent();
    EXPECT_TRUE(Eventually([&] { return returned.load(); })) << "the waiter was not woken";
    waiter.join();  // at the latest when the waiter's own limit ends its wait
    EXPECT_EQ(seen, TWaitResult::wrSignaled);
    EXPECT_EQ(ev.WaitingThreads(), 0);
    // An auto-reset event let this waiter through and reset itself.
    EXPECT_EQ(ev.WaitFor(0), manualReset ? TWaitResult::wrSignaled : TWaitResult::wrTimeout);
  }
}

}  // namespace
}  // namespace dbx
