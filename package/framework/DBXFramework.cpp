/* DBXFramework: the framework stand-in's registries and property list. */
#include "package/framework/DBXFramework.h"

#include <algorithm>
#include <charconv>

#include "core/AsciiText.h"
#include "core/TextConv.h"
#include "package/framework/DBXMetaData.h"

namespace dbx {

namespace {

// The text as an integer: optional sign and decimal digits, nothing else.
std::optional<std::int32_t> ParseInteger(std::u16string_view Text) {
  // Copies the text into a narrow string one code unit at a time, so that std::from_chars, which
  // reads only char, can parse it.
  std::string ascii;
  for (char16_t c : Text) {
    // A code unit above 0x7F cannot be a sign or digit, and rejecting it here keeps the narrowing
    // cast below from turning a wide character into an unrelated byte.
    if (c > 0x7F) return std::nullopt;
    ascii += static_cast<char>(c);
  }
  // std::from_chars accepts a leading minus but not a plus, so a single plus is dropped first:
  // u"+42" parses as 42.
  if (!ascii.empty() && ascii[0] == '+') ascii.erase(0, 1);
  std::int32_t value = 0;
  const char* end = ascii.data() + ascii.size();
  const auto [ptr, ec] = std::from_chars(ascii.data(), end, value);
  // Empty text (including a lone plus), trailing characters such as "12a" (ptr stops before end)
  // and values outside int32 such as "2147483648" (result_out_of_range) all give nullopt.
  if (ascii.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

// ---- TDBXProperties ------------------------------------------------------------------

const std::u16string* TDBXProperties::Find(std::u16string_view Name) const {
  // A linear search; SetValue never adds a second pair for a name, so the first match is the only
  // one.
  for (const auto& [name, value] : FPairs)
    if (name == Name) return &value;
  return nullptr;
}

std::u16string TDBXProperties::GetValue(std::u16string_view Name) const {
  const std::u16string* value = Find(Name);
  // An absent name and a name set to empty text read the same here; Contains tells them apart.
  return value != nullptr ? *value : std::u16string();
}

void TDBXProperties::SetValue(std::u16string_view Name, std::u16string_view Value) {
  for (auto& [name, value] : FPairs)
    if (name == Name) {
      // Replacing in place keeps the pair at its first-written position in Pairs.
      value = Value;
      return;
    }
  FPairs.emplace_back(Name, Value);
}

std::int32_t TDBXProperties::GetInteger(std::u16string_view Name, std::int32_t Default) const {
  // Absent, empty or unparsable text falls back to Default: "abc" gives Default, "007" gives 7.
  return ParseInteger(GetValue(Name)).value_or(Default);
}

void TDBXProperties::SetInteger(std::u16string_view Name, std::int32_t Value) {
  // std::to_string writes plain ASCII decimal, which ParseInteger reads back to the same value.
  SetValue(Name, Widen(std::to_string(Value)));
}

// "True"/"False" in any letter case, or an integer (0 is False).
bool TDBXProperties::GetBoolean(std::u16string_view Name, bool Default) const {
  const std::u16string text = GetValue(Name);
  // Words are checked before numbers: "TRUE" is true, "2" is true, "0" is false, and "yes" or
  // empty text give Default.
  if (AsciiText::EqualsIgnoreCase(text, u"True")) return true;
  if (AsciiText::EqualsIgnoreCase(text, u"False")) return false;
  const std::optional<std::int32_t> number = ParseInteger(text);
  return number ? *number != 0 : Default;
}

void TDBXProperties::SetBoolean(std::u16string_view Name, bool Value) {
  SetValue(Name, Value ? u"True" : u"False");
}

// ---- Drivers -----------------------------------------------------------------------

TDBXDynalinkDriverNative::TDBXDynalinkDriverNative(const TDBXDriverDef& DriverDef, std::u16string_view LoaderClass,
                                                   std::unique_ptr<TDBXProperties> Properties)
    : FContext(DriverDef.Context), FLoaderClass(LoaderClass), FProperties(std::move(Properties)) {}

TDBXDriverRegistry& TDBXDriverRegistry::Instance() {
  // A function-local static is built on the first call, and C++ makes that initialization
  // thread-safe.
  static TDBXDriverRegistry registry;
  return registry;
}

void TDBXDriverRegistry::RegisterDriverClass(std::u16string_view DriverName, TDBXDriverFactory Factory) {
  // The count grows on every call, also when a name is registered again and its factory replaced;
  // UnloadDriver never lowers it.
  FDrivers.Register(DriverName, std::move(Factory));
  const std::lock_guard lock(FLock);
  ++FCounts[std::u16string(DriverName)];
}

void TDBXDriverRegistry::UnloadDriver(std::u16string_view DriverName) { FDrivers.Unregister(DriverName); }

bool TDBXDriverRegistry::IsRegistered(std::u16string_view DriverName) const {
  return static_cast<bool>(FDrivers.Find(DriverName));
}

std::unique_ptr<TDBXDynalinkDriverNative> TDBXDriverRegistry::CreateDriver(std::u16string_view DriverName,
                                                                           const TDBXDriverDef& DriverDef) const {
  // The factory is copied out under the map's lock and called after that lock is released, so
  // creating a driver does not hold the registry's lock.
  const TDBXDriverFactory factory = FDrivers.Find(DriverName);
  return factory ? factory(DriverDef) : nullptr;
}

std::size_t TDBXDriverRegistry::RegistrationCount(std::u16string_view DriverName) const {
  const std::lock_guard lock(FLock);
  // The transparent std::less<> lets the view be looked up without building a string.
  const auto it = FCounts.find(DriverName);
  return it != FCounts.end() ? it->second : 0;
}

// ---- Metadata writer factory -------------------------------------------------------

TDBXMetaDataWriterFactoryRegistry& TDBXMetaDataWriterFactoryRegistry::Instance() {
  static TDBXMetaDataWriterFactoryRegistry registry;
  return registry;
}

void TDBXMetaDataWriterFactoryRegistry::RegisterWriter(std::u16string_view DriverName,
                                                       TDBXMetaDataWriterFactory Factory) {
  FWriters.Register(DriverName, std::move(Factory));
}

void TDBXMetaDataWriterFactoryRegistry::UnregisterWriter(std::u16string_view DriverName) {
  FWriters.Unregister(DriverName);
}

std::unique_ptr<TDBXBaseMetaDataWriter> TDBXMetaDataWriterFactoryRegistry::CreateWriter(
    std::u16string_view DriverName) const {
  const TDBXMetaDataWriterFactory factory = FWriters.Find(DriverName);
  return factory ? factory() : nullptr;
}

// ---- Class registry ------------------------------------------------------------------

TDBXClassRegistry& TDBXClassRegistry::Instance() {
  static TDBXClassRegistry registry;
  return registry;
}

void TDBXClassRegistry::RegisterClass(std::u16string_view ClassName, TDBXCommandFactoryFactory Factory) {
  FClasses.Register(ClassName, std::move(Factory));
}

void TDBXClassRegistry::UnregisterClass(std::u16string_view ClassName) { FClasses.Unregister(ClassName); }

std::unique_ptr<TDBXMetaDataCommandFactory> TDBXClassRegistry::CreateInstance(
    std::u16string_view ClassName) const {
  const TDBXCommandFactoryFactory factory = FClasses.Find(ClassName);
  return factory ? factory() : nullptr;
}

// ---- SQL-expression drivers --------------------------------------------------------

TDBXSqlExpressionDrivers& TDBXSqlExpressionDrivers::Instance() {
  static TDBXSqlExpressionDrivers drivers;
  return drivers;
}

bool TDBXSqlExpressionDrivers::Add(std::u16string_view Name) {
  const std::lock_guard lock(FLock);
  // The duplicate check and the insert share one lock, so two threads adding the same name cannot
  // both succeed.
  if (std::find(FNames.begin(), FNames.end(), Name) != FNames.end()) return false;
  FNames.emplace_back(Name);
  return true;
}

void TDBXSqlExpressionDrivers::Remove(std::u16string_view Name) {
  const std::lock_guard lock(FLock);
  std::erase(FNames, Name);
}

bool TDBXSqlExpressionDrivers::Contains(std::u16string_view Name) const {
  const std::lock_guard lock(FLock);
  return std::find(FNames.begin(), FNames.end(), Name) != FNames.end();
}

std::size_t TDBXSqlExpressionDrivers::Count() const {
  const std::lock_guard lock(FLock);
  return FNames.size();
}

}  // namespace dbx
