/* AsciiText: letter case of ASCII identifiers, keywords and option names.
 *
 * The one place where the system compares or folds names with only the
 * letters a..z and A..Z taken as case pairs: keyword and value-list keys,
 * option and parameter names, table names of a SELECT, format-string
 * markers. No other unit changes and no locale is consulted, so a name
 * matches the same way under every locale ("id" is "ID" under a Turkish
 * locale too, "\u00e9" is not "\u00c9"). Texts that follow Unicode case
 * rules (field and library names) use Unicode::SameText instead.
 *
 * Everything here is pure and thread-safe. */
#pragma once

#include <string_view>

namespace dbx::AsciiText {

// a..z to A..Z (respectively A..Z to a..z); every other unit unchanged.
constexpr char16_t UpperChar(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}
constexpr char16_t LowerChar(char16_t c) noexcept {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Unit by unit with a..z folded onto A..Z: the first differing unit
// decides by its numeric difference, else the shorter text is smaller.
// Negative, 0, positive.
int Compare(std::u16string_view a, std::u16string_view b) noexcept;

// Compare(a, b) == 0.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept;

// s begins with prefix, a..z folded onto A..Z.
bool StartsWithIgnoreCase(std::u16string_view s, std::u16string_view prefix) noexcept;

}  // namespace dbx::AsciiText
