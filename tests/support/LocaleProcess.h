/* InLocaleProcess: checks run in a process of their own whose environment
 * names a locale from its start. The driver takes the system's code page
 * from the environment (LC_ALL, LC_CTYPE, LANG) once, at its first use, so
 * checks of another locale's code page cannot run in the test's process
 * once anything there has converted text. */
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

namespace dbx::test {

// Runs Checks in a child process whose LC_ALL is Locale: the test program
// started again for the running test, which it runs from its start up to
// this call (so whatever the test does before the call runs again there,
// under Locale). The test fails unless every check of the child passes;
// the child's failed checks are written to its error output, which the
// failure shows. The child ends with exit, where a sanitizer build's leak
// check runs: Checks closes what it opened. The caller's LC_ALL is kept.
inline void InLocaleProcess(const char* Locale, const std::function<void()>& Checks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* saved = std::getenv("LC_ALL");
  const std::string old = saved != nullptr ? saved : "";
  setenv("LC_ALL", Locale, 1);
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray failures;
        {
          const ::testing::ScopedFakeTestPartResultReporter catcher(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
          Checks();
        }
        for (int i = 0; i < failures.size(); ++i) std::cerr << failures.GetTestPartResult(i) << "\n";
        std::exit(failures.size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "under " << Locale;
  if (saved != nullptr)
    setenv("LC_ALL", old.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

}  // namespace dbx::test
