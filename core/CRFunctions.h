/* CRFunctions: free routines of the core.
 *
 * UTF-16/UTF-8 conversion into callers' buffers and into strings, the
 * millisecond tick counter, powers of ten, re-scaling of a TBcd, the event
 * factory, method-reference equality, the class-membership test, and two
 * scope tools: a flag set for a scope and a runner of teardown steps that
 * keeps the first error.
 *
 * The buffer conversions never write outside the buffer they are given,
 * never cut a character (a UTF-8 sequence or a surrogate pair) in half and
 * always end what they write with a zero terminator when the buffer has
 * room for one. Malformed input (unpaired surrogates, bad UTF-8) becomes
 * U+FFFD, as in core/TextConv.h. Nothing here keeps state. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "core/SqlTypes.h"
#include "core/SyncObjs.h"

namespace dbx {

// A method reference: code and the object it runs on. Two references are
// the same method when both parts are equal.
struct TMethod {
  void (*Code)(void* data) = nullptr;
  void* Data = nullptr;

  explicit operator bool() const noexcept { return Code != nullptr; }
  void operator()() const { Code(Data); }
};

namespace CRFunctions {

// The text without its leading and trailing blanks and control characters
// (every unit up to U+0020).
std::u16string_view Trim(std::u16string_view s) noexcept;

// Sets a flag for the lifetime of the scope and clears it on every exit.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
  ~FlagScope() { FFlag = false; }

 private:
  bool& FFlag;
};

// Runs the steps of a teardown one after another: every step runs, whatever
// the earlier ones raised; the first exception is kept and `Rethrow` raises
// it again once all steps ran (later ones are dropped).
//
//   TFirstError steps;
//   steps.Run([&] { CloseCursors(); });
//   steps.Run([&] { Detach(); });
//   steps.Rethrow();
class TFirstError {
 public:
  template <class Step>
  void Run(Step&& step) noexcept {
    try {
      step();
    } catch (...) {
      if (!FFirst) FFirst = std::current_exception();
    }
  }
  // Whether a step raised.
  bool Failed() const noexcept { return FFirst != nullptr; }
  // Raises the first exception a step raised; nothing when none did.
  void Rethrow() const {
    if (FFirst) std::rethrow_exception(FFirst);
  }

 private:
  std::exception_ptr FFirst;
};

// A new manual-reset event in the given state; the caller owns it.
std::unique_ptr<TEvent> CreateEvent(bool initialState);

// 10^n as a double: exact table values up to 1e18, products of 1e18 above;
// infinity once out of range.
double Power10(unsigned n);

// Re-expresses in with `precision` digits of which `scale` are decimals.
// False when a non-zero digit was lost (out still receives the truncated
// value) or when either in's or the wanted precision and scale break
// 0 <= scale <= precision <= 64 (out untouched). in and out may be the
// same record. Sign kept, special bit cleared, unused digits zeroed.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int scale);

// UTF-16 to zero-terminated UTF-8 in dest (maxDestBytes bytes). Returns
// the bytes written including the terminator; 0 for a null source or a
// zero-size buffer. A null dest returns the bytes the whole conversion needs
// without terminator. Characters that do not fit before the terminator are
// left out whole.
uint32_t UnicodeToUtf8(char* dest, uint32_t maxDestBytes, const char16_t* source, uint32_t sourceChars);

// UTF-8 to zero-terminated UTF-16 in dest (maxDestChars units); the same
// rules in UTF-16 units (a null dest or maxDestChars 0 returns the units
// needed).
uint32_t Utf8ToUnicode(char16_t* dest, uint32_t maxDestChars, const char* source, uint32_t sourceBytes);

// The UTF-8 bytes of s, and the text of UTF-8 bytes (embedded zeros kept).
std::string CRUtf8Encode(std::u16string_view s);
std::u16string CRUtf8Decode(std::string_view s);

// Number of bytes at the end of data[0..len) that start a UTF-8 sequence
// without finishing it, else 0. Looks at the last 6 bytes at most.
int IncompleteUtf8TailLength(const char* data, int len);

// p advanced by offset bytes.
inline void* PtrOffset(void* p, ptrdiff_t offset) { return static_cast<char*>(p) + offset; }
inline const void* PtrOffset(const void* p, ptrdiff_t offset) { return static_cast<const char*>(p) + offset; }

// Milliseconds of the monotonic clock, low 32 bits (wraps every ~49.7 days).
uint32_t GetTickCount();

// Milliseconds from `start` to `now`, both GetTickCount values, right
// across one wrap of the counter (arithmetic modulo 2^32).
inline uint32_t TickElapsed(uint32_t start, uint32_t now) noexcept { return now - start; }
inline uint32_t TickElapsed(uint32_t start) { return TickElapsed(start, GetTickCount()); }

bool SameMethod(const TMethod& a, const TMethod& b) noexcept;

// Class membership: obj is not null and its class is C or descends from C.
// The whole system is one library, so the C++ type identity serves; the
// by-name variant that guards against one class loaded from several modules
// has no use here.
template <class C, class T>
bool IsClass(const T* obj) noexcept {
  return dynamic_cast<const C*>(obj) != nullptr;
}

}  // namespace CRFunctions

}  // namespace dbx
