/* BenchState: what the pair units share: the fixtures' state, the check of
 * an export's result, and the registration of one side.
 *
 * A side is up to three steps: Setup (untimed, before every run: e.g. an
 * empty table for the inserts), Work (the timed work; answers a count or a
 * checksum) and Verify (untimed, after the run: turns Work's answer into
 * the pair's answer, e.g. a checksum of what the inserts left in the
 * table). The peak resident set size is reset after Setup. */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "DbxHost.h"
#include "RawClient.h"
#include "interbase/IBCClasses.h"

namespace dbxbench {

struct Fixtures::State {
  const BenchDatabase& Db;
  Sizes Size;
  dbxhost::DriverLibrary Library{DBX_DRIVER_PATH};
  dbxhost::Handle Driver = nullptr;
  dbxhost::Properties Login;
  // One connection through the exports (rows, blobs, inserts).
  dbxhost::Handle Connection = nullptr;
  // One connection of the InterBase layer (the batch insert).
  dbx::TCRConnectionPtr<dbx::TGDSConnection> Conn;
  RawAttachment Raw;
  std::unique_ptr<RawTransaction> RawTr;
  std::map<std::string, uint64_t> Answers;

  State(const BenchDatabase& D, const Sizes& S) : Db(D), Size(S), Raw(D.ConnectString(), D.Dpb()) {}
  const dbxhost::DriverApi& Api() const { return Library.Api(); }
};

// Raises with the handle's message when Result is not 0.
void Expect(Fixtures::State& S, dbxhost::Result Result, dbxhost::Handle H, const char* What);

struct SideSteps {
  std::function<void()> Setup;
  std::function<uint64_t()> Work;
  std::function<uint64_t(uint64_t)> Verify;
};

// Registers one side under Name with Google Benchmark.
void Side(Fixtures::State& S, const std::string& Name, int Repetitions, SideSteps Steps);

// The row pairs (fetch, insert one by one, insert in a batch).
void RegisterRowPairs(Fixtures::State& S, int Repetitions, std::vector<Pair>& Pairs);

}  // namespace dbxbench
