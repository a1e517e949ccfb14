/* TextConv: the system's one codec between UTF-16 strings and UTF-8 bytes.
 *
 * Every text of the system is UTF-16 (std::u16string); 8-bit texts are
 * std::string of bytes, UTF-8 unless a code page is named. Everything that
 * converts between the two goes through the code-point decoder and the
 * encoder/decoder pair here; the fetch and secret paths use the pair's
 * non-allocating form.
 *
 * Grouping of UTF-8 input. A lead byte announces a sequence of 2 to 4
 * bytes; the sequence ends early at the first byte that does not continue
 * it. A well-formed sequence is one character. A malformed one (a stray
 * continuation byte or an impossible lead byte: 1 byte; a sequence cut by
 * the end of the input or by a byte that does not continue it: the bytes
 * read so far; an overlong form or a value beyond U+10FFFF: the whole
 * sequence; an encoded surrogate without its partner: 3 bytes) is one
 * fault. A high surrogate written as three bytes followed by a low one
 * written as three bytes (the form UNICODE_FSS connections carry characters
 * outside the Basic Multilingual Plane in) is the one character of the
 * pair, 6 bytes. No decoder reads past the input it was given.
 *
 * Faults follow the caller's policy: `Replace` writes one U+FFFD for each
 * (an unpaired UTF-16 surrogate is one fault too); `Refuse` stops at the
 * first and reports it. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbx {

// What a conversion does with input that is not well-formed.
enum class TTextErrors : uint8_t { Replace, Refuse };

// The kind of a malformed sequence.
enum class TTextFault : uint8_t {
  None,
  BadLead,        // UTF-8: a continuation byte or an impossible byte where a character starts
  Truncated,      // UTF-8: the input ends inside a sequence
  BadTrail,       // UTF-8: a byte that does not continue the sequence
  OutOfRange,     // UTF-8: an overlong form or a value beyond U+10FFFF
  LoneSurrogate,  // a surrogate without its partner (either form)
};

// What a bulk conversion did. Read and Written count input and output
// units (bytes for UTF-8, 16-bit units for UTF-16); Chars the characters
// written. With `Refuse`, Fault names what stopped it; Read is then the
// offset of the malformed sequence.
struct TTextResult {
  size_t Read = 0;
  size_t Written = 0;
  size_t Chars = 0;
  TTextFault Fault = TTextFault::None;
};

namespace TextConv {

constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 surrogates: a high one (U+D800..U+DBFF) comes first in a pair and
// a low one (U+DC00..U+DFFF) second; neither is a character alone.
constexpr bool IsHighSurrogate(char32_t C) noexcept { return C >= 0xD800 && C <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t C) noexcept { return C >= 0xDC00 && C <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t C) noexcept { return C >= 0xD800 && C <= 0xDFFF; }
// The character of a pair: a high surrogate, then a low one.
constexpr char32_t CombineSurrogates(char32_t High, char32_t Low) noexcept {
  return 0x10000 + ((High - 0xD800) << 10) + (Low - 0xDC00);
}

// The first character of UTF-8 text at S, which holds N > 0 bytes: the
// code point, or U+FFFD for a malformed sequence (Fault tells which);
// Len receives the bytes it takes (1 to 4, 6 for an encoded pair).
char32_t DecodeChar(const uint8_t* S, size_t N, size_t& Len, TTextFault& Fault) noexcept;

// UTF-8 to UTF-16 into Dest (room for DestUnits units), allocating
// nothing. Stops at the end of Source, at a zero byte when StopAtZero,
// after MaxChars characters, or before a character that would not fit
// whole (a surrogate pair is never split).
TTextResult Utf8ToUtf16(std::string_view Source, char16_t* Dest, size_t DestUnits, TTextErrors Errors,
                        size_t MaxChars = SIZE_MAX, bool StopAtZero = false) noexcept;

// UTF-16 to UTF-8 into Dest (room for DestBytes bytes), allocating
// nothing. Stops at the end of Source or before a character that would not
// fit whole; 3 bytes per unit always suffice.
TTextResult Utf16ToUtf8(std::u16string_view Source, char* Dest, size_t DestBytes, TTextErrors Errors) noexcept;

// What Utf8ToUtf16 and Utf16ToUtf8 would do with unlimited room, writing
// nothing: Written is the length of the converted text; with `Refuse`,
// Fault names the first malformed sequence.
TTextResult MeasureUtf8(std::string_view Source, TTextErrors Errors) noexcept;
TTextResult MeasureUtf16(std::u16string_view Source, TTextErrors Errors) noexcept;

// Raises EConvertError for the fault a `Refuse` conversion reported, naming
// the offset of the malformed sequence ("Malformed UTF-8 text: invalid
// lead byte at byte 3", "Malformed UTF-16 text: unpaired surrogate at
// position 2").
[[noreturn]] void RaiseFault(const TTextResult& Result, bool FromUtf16);

}  // namespace TextConv

// UTF-16 to UTF-8; with `Refuse` a malformed text raises EConvertError.
std::string ToUtf8(std::u16string_view s, TTextErrors Errors = TTextErrors::Replace);

// UTF-8 to UTF-16; with `Refuse` a malformed text raises EConvertError.
std::u16string FromUtf8(std::string_view s, TTextErrors Errors = TTextErrors::Replace);

// The first character of a non-empty UTF-8 text, grouped as FromUtf8
// groups it: the code point, or U+FFFD for a malformed sequence; `bytes`
// receives the number of bytes it takes.
char32_t DecodeUtf8(std::string_view s, size_t& bytes) noexcept;

// ASCII-only literal helper for tests and messages: widens each byte.
std::u16string Widen(std::string_view ascii);

}  // namespace dbx
