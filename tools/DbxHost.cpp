/* DbxHost: loading the driver library and the framework-side helpers.
 * See DbxHost.h. */
#include "DbxHost.h"

#include <dlfcn.h>

#include <algorithm>

namespace dbxhost {

// ---- DriverLibrary ------------------------------------------------------------------

DriverLibrary::DriverLibrary(const std::string& path) : FPath(path) {
  dlerror();
  FLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FLibrary == nullptr) {
    const char* why = dlerror();
    throw HostError("cannot load driver library " + path + ": " + (why ? why : "unknown error"));
  }
#define DBXHOST_RESOLVE(name, result, params)                             \
  FApi.name = reinterpret_cast<result(*) params>(dlsym(FLibrary, #name)); \
  if (FApi.name == nullptr) FMissing.emplace_back(#name);
  DBXHOST_ENTRY_POINTS(DBXHOST_RESOLVE)
#undef DBXHOST_RESOLVE
}

DriverLibrary::~DriverLibrary() {
  if (FLibrary != nullptr) dlclose(FLibrary);
}

std::u16string DriverLibrary::ErrorMessage(Handle handle) const {
  if (FApi.DBXBase_GetErrorMessageLength == nullptr || FApi.DBXBase_GetErrorMessage == nullptr) return {};
  std::int64_t length = 0;
  if (FApi.DBXBase_GetErrorMessageLength(handle, 0, &length) != DBXErrNone || length <= 0) return {};
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  if (FApi.DBXBase_GetErrorMessage(handle, 0, buffer.data()) != DBXErrNone) return {};
  buffer.resize(std::min(buffer.find(u'\0'), static_cast<std::size_t>(length)));
  return buffer;
}

// ---- Properties ----------------------------------------------------------------------

Properties::~Properties() {
  for (std::u16string& v : FValues) std::fill(v.begin(), v.end(), u'\0');
}

void Properties::Add(std::u16string_view name, std::u16string_view value) {
  FNames.emplace_back(name);
  FValues.emplace_back(value);
  Rebuild();
}

void Properties::Add(std::string_view name, std::string_view value) {
  std::u16string wide = ToUtf16(value);
  Add(ToUtf16(name), wide);
  std::fill(wide.begin(), wide.end(), u'\0');
}

// Growing the string vectors may move short strings' characters, so the
// pointer arrays are rebuilt after every change.
void Properties::Rebuild() {
  FNamePtrs.clear();
  FValuePtrs.clear();
  for (const auto& n : FNames) FNamePtrs.push_back(n.c_str());
  for (const auto& v : FValues) FValuePtrs.push_back(v.c_str());
}

// ---- Result codes ----------------------------------------------------------------------

namespace {

struct CodeText {
  Result Code;
  const char* Name;
  const char* Meaning;
};

constexpr CodeText kCodes[] = {
    {DBXErrNone, "DBXErrNone", "success"},
    {DBXErrInvalidHandle, "DBXErrInvalidHandle", "invalid handle"},
    {DBXErrNotSupported, "DBXErrNotSupported", "request not supported"},
    {DBXErrInvalidOrdinal, "DBXErrInvalidOrdinal", "ordinal out of range"},
    {DBXErrEOF, "DBXErrEOF", "past the last row"},
    {DBXErrInvalidUserOrPassword, "DBXErrInvalidUserOrPassword", "login refused"},
    {DBXErrInvalidLength, "DBXErrInvalidLength", "buffer too small or missing"},
    {DBXErrNoData, "DBXErrNoData", "no further reader"},
    {DBXErrException, "DBXErrException", "failure (see the handle's message)"},
};

const CodeText* FindCode(Result result) {
  for (const CodeText& c : kCodes)
    if (c.Code == result) return &c;
  return nullptr;
}

}  // namespace

std::string ResultName(Result result) {
  const CodeText* c = FindCode(result);
  return c ? c->Name : "result " + std::to_string(result);
}

std::string ResultMeaning(Result result) {
  const CodeText* c = FindCode(result);
  return c ? c->Meaning : "unknown result code";
}

// ---- UTF-8 / UTF-16 ----------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `s[i]`, advancing `i`; malformed input gives
// U+FFFD and consumes one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    extra = 1;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    extra = 2;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    extra = 3;
  else
    return kReplacement;
  char32_t cp = b0 & (0x3F >> extra);
  std::size_t j = i;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  const char32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  i = j;
  return cp;
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace dbxhost
