/* ExpectError: the check the InterBase layer's unit tests share for the
 * general exception and its message. */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx::test {

// Runs Call and expects a dbx::Exception whose message contains Part.
template <typename F>
void ExpectError(F&& Call, std::u16string_view Part) {
  try {
    Call();
    ADD_FAILURE() << "no exception, expected: " << ToUtf8(Part);
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(Part), std::u16string::npos) << e.what();
  }
}

}  // namespace dbx::test
