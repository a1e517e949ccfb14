/* libFuzzer target: the readers of the statement-information replies
 * (statement type, row counts, plan) over arbitrary bytes. Each must
 * answer or raise dbx::Exception, never read outside the reply. */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Exceptions.h"
#include "interbase/IBCCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // A copy of exactly Size bytes, so that any read past it is caught.
  const std::vector<uint8_t> reply(Data, Data + Size);
  const std::span<const uint8_t> bytes(reply);
  try {
    (void)dbx::IBCCommand::ParseStatementType(bytes);
  } catch (const dbx::Exception&) {
  }
  try {
    const dbx::IBCCommand::TRowCounts counts = dbx::IBCCommand::ParseRowCounts(bytes);
    (void)(counts.Inserted + counts.Updated + counts.Deleted + counts.Selected);
  } catch (const dbx::Exception&) {
  }
  const std::string_view plan = dbx::IBCCommand::ParsePlan(bytes);
  if (!plan.empty() && (plan.data() < reinterpret_cast<const char*>(reply.data()) ||
                        plan.data() + plan.size() > reinterpret_cast<const char*>(reply.data()) + Size))
    __builtin_trap();
  return 0;
}
