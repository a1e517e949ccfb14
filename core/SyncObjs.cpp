/* SyncObjs: TEvent over std::mutex and std::condition_variable (see
 * SyncObjs.h). Timed waits use the steady clock. */
#include "core/SyncObjs.h"

#include <chrono>

namespace dbx {

TEvent::TEvent(bool manualReset, bool initialState)
    : FManualReset(manualReset), FSignaled(initialState) {}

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
  if (timeoutMs == INFINITE) {
    FCond.wait(lock, signaled);
  } else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled)) {
    return TWaitResult::wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

}  // namespace dbx
