// Linked into sanitizer builds of the tests and of dbxsql only.
//
// LeakSanitizer checks for leaks from an exit handler and walks every thread
// it finds. When the process lets go of the Firebird client library, the
// client tells its own threads to end but does not wait for them; a thread
// caught half gone by the walker crashes it and fails a run whose tests all
// passed. This exit handler runs after the process's own teardown and before
// the leak check, and gives such threads a moment to finish.
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

void WaitForOtherThreads() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ThreadCount() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Registered before any other initialisation of the program, so that it runs
// after every other exit handler and destructor of the program.
__attribute__((constructor(101))) void RegisterWait() { std::atexit(WaitForOtherThreads); }

}  // namespace
