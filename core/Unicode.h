/* Unicode: locale-aware case mapping and collation of UTF-16 texts, on ICU.
 *
 * The one place where the core maps letter case and collates text; the
 * comparison wrappers of MemUtils, the record store's string comparers,
 * look-ups by name and filters go through it.
 *
 * Case mapping is the simple (one code point to one code point) Unicode
 * mapping, so the result always has exactly as many UTF-16 units as the
 * input and can be written back in place. Identifier folding that must stay
 * ASCII (keywords, option names) uses AsciiUpperCase / AsciiLowerCase,
 * which touch only a..z / A..Z; comparing such names is core/AsciiText.h's
 * job, not SameText's.
 *
 * Collation follows the process locale (LC_ALL, LC_COLLATE, LANG). The
 * C/POSIX locale, which names no language, uses the Unicode root collation,
 * so that case-insensitive comparisons still fold case there. Case-
 * insensitive comparisons ignore letter case only (accents still count).
 * Comparisons answer only by sign: negative, 0, positive. Everything here
 * is thread-safe; the collators are built on first use. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dbx::Unicode {

// Case mapping (simple, length-preserving, locale-independent).
std::u16string UpperCase(std::u16string_view s);
std::u16string LowerCase(std::u16string_view s);

// a..z to A..Z (respectively A..Z to a..z); no other unit changes.
std::u16string AsciiUpperCase(std::u16string_view s);
std::u16string AsciiLowerCase(std::u16string_view s);

// Whole texts in the locale collation: case-sensitive (CompareStr) or
// case-insensitive (CompareText).
int CompareStr(std::u16string_view a, std::u16string_view b);
int CompareText(std::u16string_view a, std::u16string_view b);

// The same over at most the first maxLen units of each text.
int CompareStrL(std::u16string_view a, std::u16string_view b, size_t maxLen);
int CompareTextL(std::u16string_view a, std::u16string_view b, size_t maxLen);

// Equal code point by code point after simple Unicode case folding: the
// case-insensitive identity of names (fields, libraries). Unlike
// CompareText it ignores no character and does not follow the locale, so
// "id" matches "ID" under a Turkish locale too and "a\u200Bb" is not "ab".
bool SameText(std::u16string_view a, std::u16string_view b);

}  // namespace dbx::Unicode
