/* SyncObjs: the event object of the platform runtime.
 *
 * `TEvent` is a manual-reset or auto-reset event (a mutex and a condition
 * variable). A manual-reset event stays signalled until `ResetEvent`; an
 * auto-reset event lets exactly one waiter through per `SetEvent` and
 * resets itself. Every operation is thread-safe; the object must outlive
 * its waiters. Locks are std::mutex / std::recursive_mutex directly. */
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dbx {

enum class TWaitResult { wrSignaled, wrTimeout };

class TEvent {
 public:
  // Wait without a time limit.
  static constexpr uint32_t INFINITE = 0xFFFFFFFFu;

  explicit TEvent(bool manualReset = true, bool initialState = false);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  ~TEvent();

  void SetEvent();
  void ResetEvent();
  // Waits until the event is signalled or timeoutMs milliseconds have
  // passed (INFINITE: no limit; 0: just tests). An auto-reset event that
  // lets this waiter through is reset.
  TWaitResult WaitFor(uint32_t timeoutMs);
  bool IsManualReset() const noexcept { return FManualReset; }
  // Number of threads blocked in WaitFor at this moment. A thread counted
  // here is waiting: a SetEvent from now on reaches it.
  int32_t WaitingThreads();

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  const bool FManualReset;
  bool FSignaled;
  int32_t FWaiting = 0;  // guarded by FMutex
};

}  // namespace dbx
