/* Tests of the fault injection in the client-call operator: a test arms a
 * plan, and the chosen status-vector call of the chosen client function
 * fails with the chosen status vector, without reaching the client. The
 * answering stand-in client (stubs/AnsweringClient.c) shows whether a call
 * reached it: its attach writes handle 1. */
#include <gtest/gtest.h>
#include <ibase.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"

namespace dbx {
namespace {

using IBCCall::TFaultPlan;

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override { FGDS = FList.GetGDS(FromUtf8(STUB_ANSWERING)); }
  void TearDown() override { IBCCall::DisarmFaults(); }

  // One attach through the answering client: the call's result, with the
  // handle and status vector it left.
  struct TAttach {
    ISC_STATUS Result;
    isc_db_handle Handle;
    ISC_STATUS Status[ISC_STATUS_LENGTH];
  };
  TAttach Attach() {
    TAttach a{};
    a.Result = FGDS->isc_attach_database(a.Status, 0, "x.fdb", &a.Handle, 0, nullptr);
    return a;
  }
  // One detach of handle 1; its result.
  ISC_STATUS Detach() {
    ISC_STATUS_ARRAY st{};
    isc_db_handle h = 1;
    return FGDS->isc_detach_database(st, &h);
  }

  TGDSList FList;
  TGDS* FGDS = nullptr;
};

TEST_F(FaultInjection, FailsTheChosenCallsOfOneEntryPointOnly) {
  struct TCase {
    uint64_t FailAt;
    bool Onwards;
    std::vector<bool> Fails;  // attach calls 1..4
  };
  const TCase cases[] = {
      {0, false, {false, false, false, false}},
      {1, false, {true, false, false, false}},
      {3, false, {false, false, true, false}},
      {2, true, {false, true, true, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "fail at " << c.FailAt << (c.Onwards ? " onwards" : ""));
    IBCCall::ArmFault({"isc_attach_database", c.FailAt, c.Onwards, IBCCall::NetworkErrorStatus()});
    for (size_t i = 0; i < c.Fails.size(); ++i) {
      const TAttach a = Attach();
      EXPECT_EQ(Detach(), 0) << "a call of another entry point failed";
      if (c.Fails[i]) {
        EXPECT_EQ(a.Result, isc_network_error) << "call " << i + 1;
        EXPECT_EQ(a.Handle, 0u) << "the failed call reached the client";
        const std::vector<ISC_STATUS> expected = IBCCall::NetworkErrorStatus();
        EXPECT_EQ(std::vector<ISC_STATUS>(a.Status, a.Status + expected.size()), expected);
      } else {
        EXPECT_EQ(a.Result, 0) << "call " << i + 1;
        EXPECT_EQ(a.Handle, 1u);
      }
    }
    EXPECT_EQ(IBCCall::FaultCallCount(), c.Fails.size());
  }
}

TEST_F(FaultInjection, CountingPassCountsEveryStatusCallInOrder) {
  IBCCall::ArmFault({"", 0, false, {}});
  Attach();
  ISC_STATUS_ARRAY st{};
  isc_db_handle h = 1;
  char item = isc_info_db_sql_dialect, reply[16];
  EXPECT_EQ(FGDS->isc_database_info(st, &h, 1, &item, sizeof reply, reply), 0);
  FGDS->isc_sqlcode(st);  // no status vector to fail: not counted
  Detach();
  EXPECT_EQ(IBCCall::FaultCallCount(), 3u);
  EXPECT_EQ(IBCCall::FaultCallNames(),
            (std::vector<std::string>{"isc_attach_database", "isc_database_info", "isc_detach_database"}));
}

TEST_F(FaultInjection, DisarmingAndReArmingRestartTheCount) {
  IBCCall::ArmFault({"", 1, true, IBCCall::ErrorStatus(isc_lock_conflict)});
  EXPECT_EQ(Attach().Result, isc_lock_conflict);
  IBCCall::DisarmFaults();
  EXPECT_FALSE(IBCCall::FaultsArmed.load());
  EXPECT_EQ(Attach().Result, 0);
  EXPECT_EQ(Detach(), 0);
  IBCCall::ArmFault({"isc_detach_database", 2, false, IBCCall::ErrorStatus(isc_lock_conflict)});
  EXPECT_EQ(Detach(), 0);
  EXPECT_EQ(Detach(), isc_lock_conflict);
}

TEST_F(FaultInjection, MalformedStatusVectorsAreRefused) {
  const std::vector<ISC_STATUS> bad[] = {
      {},
      {isc_arg_gds, 0, isc_arg_end},
      {isc_arg_gds, isc_network_error},
      {isc_arg_string, isc_network_error, isc_arg_end},
      {isc_arg_gds, isc_network_error, isc_arg_number, 1},
      std::vector<ISC_STATUS>(ISC_STATUS_LENGTH + 1, isc_arg_end),
  };
  for (const auto& status : bad) {
    EXPECT_THROW(IBCCall::ArmFault({"", 1, false, status}), EAssertionFailed);
    EXPECT_FALSE(IBCCall::FaultsArmed.load());
  }
}

// Arming and disarming while other threads call the client: every counted
// call is counted once, and calls of other entry points never fail.
TEST_F(FaultInjection, ArmingIsSafeWhileOtherThreadsCall) {
  constexpr int threads = 4, calls = 500;
  std::atomic<int> failures{0};
  IBCCall::ArmFault({"isc_detach_database", 0, false, {}});
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < calls; ++i)
        if (Attach().Result != 0 || Detach() != 0) ++failures;
    });
  for (int i = 0; i < 200; ++i) {
    IBCCall::ArmFault({"isc_start_multiple", 1, true, IBCCall::ErrorStatus(isc_lock_conflict)});
    IBCCall::DisarmFaults();
  }
  IBCCall::ArmFault({"isc_detach_database", 0, false, {}});
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(IBCCall::FaultCallCount(), uint64_t{threads * calls});
}

}  // namespace
}  // namespace dbx
