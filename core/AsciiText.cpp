/* AsciiText: ASCII case-insensitive comparison; see AsciiText.h. */
#include "core/AsciiText.h"

#include <algorithm>

namespace dbx::AsciiText {

int Compare(std::u16string_view a, std::u16string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Case is folded, not ignored, so Compare(u"abc", u"ABD") returns 'C' - 'D', i.e. -1, and
    // letters sort against non-letters by their upper-case codes.
    const int d = int(UpperChar(a[i])) - int(UpperChar(b[i]));
    if (d != 0) return d;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool StartsWithIgnoreCase(std::u16string_view s, std::u16string_view prefix) noexcept {
  // The size test comes first, so substr never cuts a prefix longer than s.
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace dbx::AsciiText
