/* TraceRecorder: a host's trace callback for the tests, recording each
 * category and message it receives (from any thread). */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dbx::test {

using TraceLine = std::pair<std::int64_t, std::u16string>;

struct TraceRecorder {
  std::mutex Lock;
  std::vector<TraceLine> Lines;

  // The callback; its handle is the recorder.
  static std::int32_t Record(void* Handle, std::int64_t Category, const char16_t* Message) {
    auto* recorder = static_cast<TraceRecorder*>(Handle);
    const std::lock_guard<std::mutex> lock(recorder->Lock);
    recorder->Lines.emplace_back(Category, Message);
    return 0;
  }
};

}  // namespace dbx::test
