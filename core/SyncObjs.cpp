/* SyncObjs: TEvent over std::mutex and std::condition_variable (see
 * SyncObjs.h). Timed waits use the steady clock. */
#include "core/SyncObjs.h"

#include <chrono>

namespace dbx {

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}

TEvent::~TEvent() = default;

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  const auto signaled = [this] { return FSignaled; };
  // Counted while the lock is held, so whoever reads the count under the
  // lock sees this thread only once it waits on the condition.
  ++FWaiting;
  bool woken = true;
  if (timeoutMs == INFINITE)
    FCond.wait(lock, signaled);
  else
    woken = FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled);
  --FWaiting;
  if (!woken) return TWaitResult::wrTimeout;
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

int32_t TEvent::WaitingThreads() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWaiting;
}

}  // namespace dbx
