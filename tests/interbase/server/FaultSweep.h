/* FaultSweep: makes every client call of a path fail in turn.
 *
 * A first pass runs the path unarmed and records the client's
 * status-vector calls it makes; then each run fails one of them, once with
 * a plain server error (that call only) and once with a lost connection
 * (that call and every later one). Every run must raise the armed error and
 * never report success, unless the path names the failed call as one whose
 * failure it does not report; after every run, the first pass included,
 * the path's recovery checks its owner with the fault disarmed.
 * LeakSanitizer checks that nothing leaks. CallsOf records the calls of
 * a path without failing any. */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"

namespace dbx::test {

struct TFaultKind {
  const char* Name;
  std::vector<ISC_STATUS> Status;
  bool Onwards;  // every later call fails too (a lost connection)
};

inline const std::vector<TFaultKind>& FaultKinds() {
  static const std::vector<TFaultKind> kinds = {
      {"plain error", IBCCall::ErrorStatus(isc_lock_conflict), false},
      {"lost connection", IBCCall::NetworkErrorStatus(), true},
  };
  return kinds;
}

// What one run of a sweep did: the fault armed (null in the first pass),
// the call it failed, and whether the path raised.
struct TFaultRun {
  const TFaultKind* Kind = nullptr;
  std::string Call;
  bool Failed = false;
};

// One path of a sweep. Setup makes its owner (unarmed); Run is the path;
// Recover (unarmed) checks the owner after each run and leaves nothing
// behind for the next Setup.
struct TSweepPath {
  std::string Name;
  std::function<void()> Setup;
  std::function<void()> Run;
  std::function<void(const TFaultRun&)> Recover;
  // A failed call whose failure the path deliberately does not report (a
  // cleanup step): the run may then succeed. Null: none.
  std::function<bool(const TFaultKind&, const std::string& Call)> MaySucceed = nullptr;
};

// The names of the status-vector client calls Run makes, nothing failed.
template <class F>
std::vector<std::string> CallsOf(F&& Run) {
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  IBCCall::ArmFault({"", 0, false, {}});
  Run();
  return IBCCall::FaultCallNames();
}

// Runs the sweep of Path; answers the names of the calls the path makes.
inline std::vector<std::string> Sweep(const TSweepPath& Path) {
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  Path.Setup();
  IBCCall::ArmFault({"", 0, false, {}});
  Path.Run();
  const std::vector<std::string> calls = IBCCall::FaultCallNames();
  IBCCall::DisarmFaults();
  Path.Recover(TFaultRun{});
  if (calls.empty()) {
    ADD_FAILURE() << Path.Name << " made no client call";
    return calls;
  }
  for (const TFaultKind& kind : FaultKinds())
    for (size_t n = 1; n <= calls.size(); ++n) {
      const std::string& call = calls[n - 1];
      SCOPED_TRACE(Path.Name + ", " + kind.Name + " at call " + std::to_string(n) + " (" + call + ")");
      Path.Setup();
      IBCCall::ArmFault({"", n, kind.Onwards, kind.Status});
      TFaultRun run{&kind, call, true};
      try {
        Path.Run();
        run.Failed = false;
      } catch (const EIBCError& e) {
        EXPECT_EQ(e.ErrorNumber(), kind.Status[1]) << e.what();
      } catch (const Exception& e) {
        ADD_FAILURE() << "not the armed error: " << e.what();
      }
      IBCCall::DisarmFaults();
      EXPECT_TRUE(run.Failed || (Path.MaySucceed && Path.MaySucceed(kind, call)))
          << "success reported after a failed client call";
      Path.Recover(run);
    }
  return calls;
}

}  // namespace dbx::test
