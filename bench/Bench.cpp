/* dbx_bench: the driver against the plain client API, pair by pair.
 *
 * Each pair is one piece of work done twice in the same process: through
 * the driver (the exports through the host stand-in, as a framework loads
 * it, or the InterBase class where no export does the work yet) and
 * through libfbclient directly. Both sides check their answer (a count or
 * a checksum over every byte) and a pair whose sides disagree fails the
 * run. Google Benchmark runs every side several times with the repetitions
 * interleaved at random; the table takes the median of each side and the
 * fastest raw variant, and the peak resident set size of one run of each
 * side (the peak is reset before every run).
 *
 * The table also gives the median CPU time of the process (the client
 * side; the server's work is not in it) and, when DBX_BENCH_INSTRUCTIONS
 * names a file of "side instructions" lines (scripts/bench.sh
 * --instructions counts them with callgrind, one process per side), the
 * instructions of each side's timed work: both stay repeatable while the
 * machine is shared, where wall time does not.
 *
 * Options besides Google Benchmark's: --table=FILE writes the Markdown
 * table there. DBX_BENCH_SMOKE=1 runs each side once at a few items in a
 * database of its own, checks the answers and times nothing that matters
 * (the CI run). DBX_BENCH_RUNS sets the repetitions (default 7). */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchPairs.h"
#include "RawClient.h"

namespace dbxbench {
namespace {

// The per-run figures the reporter collects: wall and process CPU time.
struct Runs {
  std::vector<double> Millis;
  std::vector<double> CpuMillis;
  double PeakRssMb = 0;
};

class TableReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal (the log of a script stays plain text).
  TableReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const Run& r : Reports) {
      if (r.run_type != Run::RT_Iteration) continue;
      if (r.error_occurred) {
        Failed = true;
        continue;
      }
      Runs& runs = ByName[r.run_name.function_name];
      runs.Millis.push_back(r.GetAdjustedRealTime());
      runs.CpuMillis.push_back(r.GetAdjustedCPUTime());
      const auto rss = r.counters.find("peak_rss_mb");
      if (rss != r.counters.end()) runs.PeakRssMb = std::max(runs.PeakRssMb, double(rss->second));
    }
  }
  std::map<std::string, Runs> ByName;
  bool Failed = false;
};

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t n = V.size();
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

std::string Fixed(double V, int Digits) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", Digits, V);
  return b;
}

// Instructions per side from a file of "side instructions" lines; empty
// without one.
std::map<std::string, double> ReadInstructions() {
  std::map<std::string, double> out;
  const char* file = std::getenv("DBX_BENCH_INSTRUCTIONS");
  if (file == nullptr || *file == 0) return out;
  std::ifstream in(file);
  std::string name;
  double count = 0;
  while (in >> name >> count) out[name] = count;
  return out;
}

// One Markdown row per pair that ran: the medians of wall time and of the
// process's CPU time (the client side only; the server's is not counted),
// and the instructions when counted.
std::string Table(const std::vector<Pair>& Pairs, const TableReporter& R,
                  const std::map<std::string, double>& Instructions) {
  const bool counted = !Instructions.empty();
  std::ostringstream t;
  t << "| work | driver (ms) | raw (ms) | ratio | CPU driver / raw (ms) | CPU ratio |"
    << (counted ? " instructions driver / raw (M) | instructions ratio |" : "")
    << " goal | peak RSS driver / raw (MB) |\n"
    << "|---|---:|---:|---:|---:|---:|" << (counted ? "---:|---:|" : "") << "---|---:|\n";
  for (const Pair& p : Pairs) {
    const auto d = R.ByName.find(p.Driver);
    if (d == R.ByName.end() || d->second.Millis.empty()) continue;
    const Runs* best = nullptr;
    std::string bestName;
    double bestMs = 0;
    for (const std::string& raw : p.Raw) {
      const auto r = R.ByName.find(raw);
      if (r == R.ByName.end() || r->second.Millis.empty()) continue;
      const double ms = Median(r->second.Millis);
      if (!best || ms < bestMs) best = &r->second, bestName = raw, bestMs = ms;
    }
    if (!best) continue;
    const double driverMs = Median(d->second.Millis);
    const double driverCpu = Median(d->second.CpuMillis), rawCpu = Median(best->CpuMillis);
    t << "| " << p.Work << " | " << Fixed(driverMs, 1) << " | " << Fixed(bestMs, 1);
    if (p.Raw.size() > 1) t << " (" << bestName.substr(bestName.find('/') + 1) << ")";
    t << " | " << Fixed(driverMs / bestMs, 3) << " | " << Fixed(driverCpu, 1) << " / " << Fixed(rawCpu, 1) << " | "
      << Fixed(driverCpu / rawCpu, 3) << " | ";
    if (counted) {
      const auto di = Instructions.find(p.Driver), ri = Instructions.find(bestName);
      if (di != Instructions.end() && ri != Instructions.end() && ri->second > 0)
        t << Fixed(di->second / 1e6, 1) << " / " << Fixed(ri->second / 1e6, 1) << " | "
          << Fixed(di->second / ri->second, 3) << " | ";
      else
        t << "| | ";
    }
    t << p.Goal << " | " << Fixed(d->second.PeakRssMb, 1) << " / " << Fixed(best->PeakRssMb, 1) << " |\n";
  }
  return t.str();
}

int Main(int argc, char** argv) {
  std::string tableFile;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--table=", 8) == 0)
      tableFile = argv[i] + 8;
    else
      args.push_back(argv[i]);
  }
  bool smoke = false;
  const Sizes sizes = Sizes::FromEnvironment(smoke);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!smoke) args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

  const char* runsText = std::getenv("DBX_BENCH_RUNS");
  const int runs = smoke ? 1 : (runsText ? std::max(1, std::atoi(runsText)) : 7);
  BenchDatabase db(sizes, smoke);
  Fixtures fixtures(db, sizes);
  const std::vector<Pair> pairs = RegisterPairs(fixtures, runs);

  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::string mismatch = fixtures.Mismatch(pairs);
  if (!mismatch.empty()) {
    std::cerr << "dbx_bench: the two sides disagree: " << mismatch << "\n";
    return 1;
  }
  if (reporter.Failed) return 1;
  const std::string table = Table(pairs, reporter, ReadInstructions());
  std::cout << "\n" << table;
  if (!tableFile.empty()) std::ofstream(tableFile) << table;
  return 0;
}

}  // namespace
}  // namespace dbxbench

int main(int argc, char** argv) {
  try {
    return dbxbench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "dbx_bench: " << e.what() << "\n";
    return 1;
  }
}
