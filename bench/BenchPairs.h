/* BenchPairs: the work of each benchmark pair, driver side and raw side.
 *
 * `Fixtures` holds what the sides keep across runs (the loaded driver
 * library, one driver-level connection and transaction, one raw attachment
 * and transaction) and the answer each side last gave. `RegisterPairs`
 * registers every side with Google Benchmark (one iteration per run, the
 * given repetitions, wall time) and returns the pairs for the table. */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RawClient.h"

namespace dbxbench {

// One pair: the driver side's benchmark name and the raw sides' names (the
// table compares against the fastest raw side).
struct Pair {
  std::string Work;
  std::string Goal;
  std::string Driver;
  std::vector<std::string> Raw;
};

class Fixtures {
 public:
  Fixtures(const BenchDatabase& Db, const Sizes& Size);
  ~Fixtures();
  Fixtures(const Fixtures&) = delete;
  Fixtures& operator=(const Fixtures&) = delete;

  // Empty when every side of every pair that ran gave its pair's answer;
  // else which sides differ.
  std::string Mismatch(const std::vector<Pair>& Pairs) const;

  struct State;
  std::unique_ptr<State> S;
};

std::vector<Pair> RegisterPairs(Fixtures& F, int Repetitions);

}  // namespace dbxbench
