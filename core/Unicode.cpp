/* Unicode: case mapping and collation on ICU (see Unicode.h). Two collators
 * (tertiary strength for case-sensitive, secondary for case-insensitive
 * comparison) are built once for the process locale; ICU's const compare is
 * safe to call from any thread on a shared collator. */
#include "core/Unicode.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/AsciiText.h"

namespace dbx::Unicode {

namespace {

// The collation locale: the process's LC_COLLATE setting as the environment
// gives it ("de_DE.UTF-8" -> "de_DE"); C, POSIX and unset give the root.
std::string CollationLocaleName() {
  const char* names[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v == nullptr || *v == 0) continue;
    std::string s(v);
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return {};
    return s;
  }
  return {};
}

std::unique_ptr<icu::Collator> MakeCollator(icu::Collator::ECollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(
      icu::Collator::createInstance(icu::Locale(CollationLocaleName().c_str()), status));
  if (U_FAILURE(status) || !c) {
    status = U_ZERO_ERROR;
    c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) c.reset();
  }
  if (c) {
    c->setStrength(strength);
    status = U_ZERO_ERROR;
    c->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
  }
  return c;
}

const icu::Collator* CaseSensitive() {
  static const std::unique_ptr<icu::Collator> c = MakeCollator(icu::Collator::TERTIARY);
  return c.get();
}

const icu::Collator* CaseInsensitive() {
  static const std::unique_ptr<icu::Collator> c = MakeCollator(icu::Collator::SECONDARY);
  return c.get();
}

int Ordinal(std::u16string_view a, std::u16string_view b) {
  const int r = a.compare(b);
  return (r > 0) - (r < 0);
}

int Collate(const icu::Collator* c, std::u16string_view a, std::u16string_view b) {
  if (c == nullptr) return Ordinal(a, b);  // ICU could not load any collation
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      c->compare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
  if (U_FAILURE(status)) return Ordinal(a, b);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

template <class Map>
std::u16string MapCodePoints(std::u16string_view s, Map map) {
  std::u16string out(s);
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = s[i];
    size_t len = 1;
    if (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
      cp = U16_GET_SUPPLEMENTARY(s[i], s[i + 1]);
      len = 2;
    }
    const UChar32 m = map(static_cast<UChar32>(cp));
    // Keep the unit count: take the mapping only when it has the same width.
    if (static_cast<size_t>(U16_LENGTH(m)) == len) {
      if (len == 1) {
        out[i] = static_cast<char16_t>(m);
      } else {
        out[i] = U16_LEAD(m);
        out[i + 1] = U16_TRAIL(m);
      }
    }
    i += len;
  }
  return out;
}

std::u16string_view Prefix(std::u16string_view s, size_t maxLen) {
  return s.substr(0, std::min(s.size(), maxLen));
}

}  // namespace

std::u16string UpperCase(std::u16string_view s) { return MapCodePoints(s, u_toupper); }

std::u16string LowerCase(std::u16string_view s) { return MapCodePoints(s, u_tolower); }

std::u16string AsciiUpperCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = AsciiText::UpperChar(c);
  return out;
}

std::u16string AsciiLowerCase(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = AsciiText::LowerChar(c);
  return out;
}

int CompareStr(std::u16string_view a, std::u16string_view b) { return Collate(CaseSensitive(), a, b); }

int CompareText(std::u16string_view a, std::u16string_view b) { return Collate(CaseInsensitive(), a, b); }

int CompareStrL(std::u16string_view a, std::u16string_view b, size_t maxLen) {
  return CompareStr(Prefix(a, maxLen), Prefix(b, maxLen));
}

int CompareTextL(std::u16string_view a, std::u16string_view b, size_t maxLen) {
  return CompareText(Prefix(a, maxLen), Prefix(b, maxLen));
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    UChar32 x, y;
    U16_NEXT(a.data(), i, a.size(), x);
    U16_NEXT(b.data(), j, b.size(), y);
    if (x != y && u_foldCase(x, U_FOLD_CASE_DEFAULT) != u_foldCase(y, U_FOLD_CASE_DEFAULT)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace dbx::Unicode
