/* Exceptions: see Exceptions.h. */
#include "core/Exceptions.h"

#include <cstring>

#include "core/TextConv.h"

namespace dbx {

Exception::Exception(std::u16string message) { SetMessage(std::move(message)); }

Exception::~Exception() = default;

void Exception::SetMessage(std::u16string message) {
  FMessage = std::move(message);
  // FWhat is rebuilt from FMessage on every set, so what() always returns the UTF-8 form of the
  // current Message(). A derived class that changes its text must call SetMessage to keep the two
  // in step.
  FWhat = ToUtf8(FMessage);
}

EAbort::EAbort() : Exception(u"Operation aborted") {}

namespace {
std::u16string AssertionText(std::u16string_view text, const char* module, int line) {
  // Only the part after the last '/' is kept, so "core/Exceptions.cpp" is shown as
  // "Exceptions.cpp". A module name without '/' is used whole.
  const char* base = std::strrchr(module, '/');
  std::u16string msg(text);
  msg += u" (";
  msg += FromUtf8(base ? base + 1 : module);
  msg += u", line ";
  msg += Widen(std::to_string(line));
  msg += u")";
  return msg;
}
}  // namespace

EAssertionFailed::EAssertionFailed(std::u16string_view text, const char* module, int line)
    : Exception(AssertionText(text, module, line)), FModule(module), FLine(line) {}

void AssertionFailed(std::u16string_view text, const char* module, int line) {
  throw EAssertionFailed(text, module, line);
}

std::u16string MessageValue(std::u16string_view Value) {
  // A value of exactly kMessageValueLimit (64) units is returned whole, with no "...".
  if (Value.size() <= kMessageValueLimit) return std::u16string(Value);
  size_t keep = kMessageValueLimit;
  const char16_t last = Value[keep - 1];
  // Example: if unit 63 (the 64th kept unit) is a high surrogate, keep drops to 63. The result is
  // then 63 units plus "...", so half of a pair is never left at the cut.
  if (TextConv::IsHighSurrogate(last)) --keep;  // its pair goes too
  std::u16string out(Value.substr(0, keep));
  out += u"...";
  return out;
}

std::u16string QuoteForMessage(std::u16string_view Value, char16_t Quote) {
  std::u16string out(1, Quote);
  out += MessageValue(Value);
  out += Quote;
  return out;
}

}  // namespace dbx
