// Manual- and auto-reset events.
#include <gtest/gtest.h>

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

TEST(TEvent, WakesAWaiterOnAnotherThread) {
  TEvent ev(true, false);
  TWaitResult seen = TWaitResult::wrTimeout;
  std::thread waiter([&] { seen = ev.WaitFor(TEvent::INFINITE); });
  ev.SetEvent();
  waiter.join();
  EXPECT_EQ(seen, TWaitResult::wrSignaled);
}

}  // namespace
}  // namespace dbx
