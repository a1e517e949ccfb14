/* Exceptions: the root of the system's exception hierarchy.
 *
 * Every failure inside the library is a C++ exception derived from
 * `Exception`, whose message is kept as UTF-16 (`Message()`) and, for
 * logging, as UTF-8 (`what()`). The exports of the library catch them all
 * and turn them into result codes.
 *
 *   Exception            the general exception ("raise an error with a text")
 *   +- EConvertError     a text or value that does not convert
 *   +- ERangeError       a value or index outside its allowed range
 *   +- EAssertionFailed  a broken internal invariant; names module and line
 *   +- EAbort            the silent abort: the operation was abandoned and
 *                        the error has already been dealt with
 *
 * Further classes (ECRError, EIBCError, SocketException ...) derive from
 * `Exception` in their own modules.
 *
 * A message that echoes a value it was given (a text that does not
 * convert, an unknown name) echoes it through `MessageValue` or
 * `QuoteForMessage`, which cap it: outside input of any length gives a
 * message of bounded length. Secrets are never echoed at all. */
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace dbx {

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override;

  // The message as the user sees it.
  const std::u16string& Message() const noexcept { return FMessage; }
  // The same message in UTF-8.
  const char* what() const noexcept override { return FWhat.c_str(); }

 protected:
  void SetMessage(std::u16string message);

 private:
  std::u16string FMessage;
  std::string FWhat;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A value or index outside its allowed range.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

class EAbort : public Exception {
 public:
  EAbort();
};

class EAssertionFailed : public Exception {
 public:
  // Message: "<text> (<module>, line <line>)".
  EAssertionFailed(std::u16string_view text, const char* module, int line);
  const char* Module() const noexcept { return FModule; }
  int Line() const noexcept { return FLine; }

 private:
  const char* FModule;
  int FLine;
};

// ---- Values in messages

// The most UTF-16 units of a value that a message echoes.
inline constexpr size_t kMessageValueLimit = 64;

// Value as a message shows it: unchanged up to kMessageValueLimit units,
// else its first kMessageValueLimit units (one fewer when that would split a
// surrogate pair) followed by "...".
std::u16string MessageValue(std::u16string_view Value);
// MessageValue(Value) between two Quote characters: 'abc', "abc", 'abc...'.
std::u16string QuoteForMessage(std::u16string_view Value, char16_t Quote = u'\'');

// Throws EAssertionFailed naming the source file and line.
[[noreturn]] void AssertionFailed(std::u16string_view text, const char* module, int line);

}  // namespace dbx

// Internal consistency check, active in every build type (never assert()).
#define DBX_ASSERT(cond, text)                                       \
  do {                                                               \
    if (!(cond)) ::dbx::AssertionFailed((text), __FILE__, __LINE__); \
  } while (0)
