/* TextConv: the platform's conversion between UTF-16 strings and UTF-8 bytes.
 *
 * Every text of the system is UTF-16 (std::u16string); 8-bit texts are
 * std::string of bytes, UTF-8 unless a code page is named. These two
 * functions are the lossless-where-possible bridge used by exceptions,
 * tests and tools; malformed input (an unpaired surrogate, a bad UTF-8
 * sequence) becomes U+FFFD and never reads past the input. */
#pragma once

#include <string>
#include <string_view>

namespace dbx {

// UTF-16 to UTF-8. Unpaired surrogates are written as U+FFFD.
std::string ToUtf8(std::u16string_view s);

// UTF-8 to UTF-16. Malformed sequences, overlong forms and stray
// continuation bytes each become one U+FFFD.
std::u16string FromUtf8(std::string_view s);

// The first character of a non-empty UTF-8 text, grouped as FromUtf8
// groups it: the code point, or U+FFFD for a malformed sequence; `bytes`
// receives the number of bytes it takes (1 to 4).
char32_t DecodeUtf8(std::string_view s, size_t& bytes) noexcept;

// ASCII-only literal helper for tests and messages: widens each byte.
std::u16string Widen(std::string_view ascii);

}  // namespace dbx
