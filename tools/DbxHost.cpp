/* DbxHost: loading the driver library and the framework-side helpers.
 * See DbxHost.h. */
#include "DbxHost.h"

#include <dlfcn.h>

#include <algorithm>

#include "core/TextConv.h"

namespace dbxhost {

// ---- DriverLibrary ------------------------------------------------------------------

DriverLibrary::DriverLibrary(const std::string& path) : FPath(path) {
  // Clearing any earlier loader error ensures the text read after a failed dlopen belongs to this
  // call.
  dlerror();
  // RTLD_NOW makes unresolvable symbols fail the load here rather than at a first call, and
  // RTLD_LOCAL keeps the driver's symbols out of later lookups by other libraries.
  FLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FLibrary == nullptr) {
    const char* why = dlerror();
    throw HostError("cannot load driver library " + path + ": " + (why ? why : "unknown error"));
  }
// For each entry point this looks up the export by name and casts it to its typed pointer; a
// missing one stays null and its name is recorded, so construction still succeeds.
#define DBXHOST_RESOLVE(name, result, params)                             \
  FApi.name = reinterpret_cast<result(*) params>(dlsym(FLibrary, #name)); \
  if (FApi.name == nullptr) FMissing.emplace_back(#name);
  DBXHOST_ENTRY_POINTS(DBXHOST_RESOLVE)
#undef DBXHOST_RESOLVE
}

// After dlclose every pointer in FApi dangles, so no driver call may follow.
DriverLibrary::~DriverLibrary() {
  if (FLibrary != nullptr) dlclose(FLibrary);
}

// Asks for message 0 of the handle; a reported length of 0 or less returns empty without the
// second call.
std::u16string DriverLibrary::ErrorMessage(Handle handle) const {
  if (FApi.DBXBase_GetErrorMessageLength == nullptr || FApi.DBXBase_GetErrorMessage == nullptr) return {};
  std::int64_t length = 0;
  if (FApi.DBXBase_GetErrorMessageLength(handle, 0, &length) != DBXErrNone || length <= 0) return {};
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  if (FApi.DBXBase_GetErrorMessage(handle, 0, buffer.data()) != DBXErrNone) return {};
  // The extra slot leaves room for the terminating NUL; find gives npos when there is none, so the
  // minimum caps the text at length: with length 5 and "boom" written, the result has 4
  // characters.
  buffer.resize(std::min(buffer.find(u'\0'), static_cast<std::size_t>(length)));
  return buffer;
}

// ---- Properties ----------------------------------------------------------------------

Properties::~Properties() {
  // Only the values are overwritten before the strings are freed; names are kept as they are.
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
  // The temporary UTF-16 copy of the value is wiped once Add has copied it.
  std::fill(wide.begin(), wide.end(), u'\0');
}

// Growing the string vectors may move short strings' characters, so the
// pointer arrays are rebuilt after every change.
void Properties::Rebuild() {
  // Arrays obtained from Names() or Values() before an Add are stale afterwards; callers must
  // fetch them again.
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

// FindCode searches this table linearly, so an unlisted code, including any with bits above 16
// set, gets the fallback texts.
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
  // An unlisted code is shown by number, e.g. 7 gives "result 7".
  return c ? c->Name : "result " + std::to_string(result);
}

std::string ResultMeaning(Result result) {
  const CodeText* c = FindCode(result);
  return c ? c->Meaning : "unknown result code";
}

// ---- UTF-8 / UTF-16 ----------------------------------------------------------------------

std::u16string ToUtf16(std::string_view utf8) { return dbx::FromUtf8(utf8, dbx::TTextErrors::Replace); }

// Both directions use the Replace policy, so conversion does not fail on malformed input.
std::string ToUtf8(std::u16string_view utf16) { return dbx::ToUtf8(utf16, dbx::TTextErrors::Replace); }

}  // namespace dbxhost
