/* DBXFramework: the part of the dbExpress framework that a driver package
 * registers itself with, as a small stand-in of this project's own (the real
 * framework is not on this platform).
 *
 * It owns, process-wide: the driver registry (driver names -> driver
 * factories), the metadata writer factory (driver names -> writer
 * factories), the class registry (class names -> metadata command factory
 * factories) and the list of SQL-expression drivers. It also declares the
 * property list (`TDBXProperties`), the driver definition record and the
 * dynalink driver base a package's driver classes derive from.
 *
 * The registries are guarded by one lock each and may be used from any
 * thread; a `TDBXProperties` is used by one thread at a time. */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbx {

class TDBXMetaDataCommandFactory;
class TDBXBaseMetaDataWriter;

// The framework's context a property list is made for (opaque here).
struct TDBXContext {};

// Names -> factories under one lock: the common store of the registries.
template <typename Factory>
class TDBXFactoryMap {
 public:
  void Register(std::u16string_view Name, Factory F) {
    const std::lock_guard lock(FLock);
    FFactories.insert_or_assign(std::u16string(Name), std::move(F));
  }
  void Unregister(std::u16string_view Name) {
    const std::lock_guard lock(FLock);
    const auto it = FFactories.find(Name);
    if (it != FFactories.end()) FFactories.erase(it);
  }
  // A copy of Name's factory; empty when the name is not registered.
  Factory Find(std::u16string_view Name) const {
    const std::lock_guard lock(FLock);
    const auto it = FFactories.find(Name);
    return it != FFactories.end() ? it->second : Factory();
  }

 private:
  mutable std::mutex FLock;
  std::map<std::u16string, Factory, std::less<>> FFactories;
};

// ---- Property list -------------------------------------------------------------

// An ordered list of name=value texts; names compare exactly. Writing a name
// already present replaces its value in place; a new name is appended.
class TDBXProperties {
 public:
  explicit TDBXProperties(TDBXContext* Context) : FContext(Context) {}
  virtual ~TDBXProperties() = default;

  TDBXContext* Context() const noexcept { return FContext; }
  // The value of Name, or empty text when absent.
  std::u16string GetValue(std::u16string_view Name) const;
  void SetValue(std::u16string_view Name, std::u16string_view Value);
  bool Contains(std::u16string_view Name) const { return Find(Name) != nullptr; }
  // The pairs in the order their names were first written.
  const std::vector<std::pair<std::u16string, std::u16string>>& Pairs() const noexcept { return FPairs; }

 protected:
  // Typed views of one key, as the framework's published properties read and
  // write them: an integer or Boolean that does not parse gives Default.
  std::int32_t GetInteger(std::u16string_view Name, std::int32_t Default) const;
  void SetInteger(std::u16string_view Name, std::int32_t Value);
  bool GetBoolean(std::u16string_view Name, bool Default) const;
  void SetBoolean(std::u16string_view Name, bool Value);

 private:
  const std::u16string* Find(std::u16string_view Name) const;
  TDBXContext* FContext;
  std::vector<std::pair<std::u16string, std::u16string>> FPairs;
};

// Makes the property list of a driver class for a context.
using TDBXPropertiesFactory = std::function<std::unique_ptr<TDBXProperties>(TDBXContext*)>;

// ---- Drivers ---------------------------------------------------------------------

// What the framework hands a driver constructor: its context and the
// definition's own property list (may be null).
struct TDBXDriverDef {
  TDBXContext* Context = nullptr;
  const TDBXProperties* Properties = nullptr;
};

// The loader that loads a driver library by its properties. The package
// only names it; the stand-in never loads anything.
class TDBXDynalinkDriverLoader {
 public:
  static constexpr std::u16string_view ClassName = u"TDBXDynalinkDriverLoader";
};

// The base of a package's driver classes: keeps the loader's class name and
// the property list of new connections.
class TDBXDynalinkDriverNative {
 public:
  TDBXDynalinkDriverNative(const TDBXDriverDef& DriverDef, std::u16string_view LoaderClass,
                           std::unique_ptr<TDBXProperties> Properties);
  virtual ~TDBXDynalinkDriverNative() = default;
  TDBXDynalinkDriverNative(const TDBXDynalinkDriverNative&) = delete;
  TDBXDynalinkDriverNative& operator=(const TDBXDynalinkDriverNative&) = delete;

  TDBXContext* Context() const noexcept { return FContext; }
  const std::u16string& LoaderClass() const noexcept { return FLoaderClass; }
  TDBXProperties& DriverProperties() const noexcept { return *FProperties; }

 private:
  TDBXContext* FContext;
  std::u16string FLoaderClass;
  std::unique_ptr<TDBXProperties> FProperties;
};

using TDBXDriverFactory = std::function<std::unique_ptr<TDBXDynalinkDriverNative>(const TDBXDriverDef&)>;

// Driver names -> driver factories.
class TDBXDriverRegistry {
 public:
  static TDBXDriverRegistry& Instance();
  // Registers (or replaces) the factory of DriverName.
  void RegisterDriverClass(std::u16string_view DriverName, TDBXDriverFactory Factory);
  // Forgets DriverName; an unknown name is ignored.
  void UnloadDriver(std::u16string_view DriverName);
  bool IsRegistered(std::u16string_view DriverName) const;
  // A new driver of DriverName; null when the name is not registered.
  std::unique_ptr<TDBXDynalinkDriverNative> CreateDriver(std::u16string_view DriverName,
                                                         const TDBXDriverDef& DriverDef) const;
  // How many times a name was registered since the process started.
  std::size_t RegistrationCount(std::u16string_view DriverName) const;

 private:
  TDBXFactoryMap<TDBXDriverFactory> FDrivers;
  mutable std::mutex FLock;  // guards FCounts
  std::map<std::u16string, std::size_t, std::less<>> FCounts;
};

// ---- Metadata writer factory ---------------------------------------------------

using TDBXMetaDataWriterFactory = std::function<std::unique_ptr<TDBXBaseMetaDataWriter>()>;

// Driver names -> metadata writer factories.
class TDBXMetaDataWriterFactoryRegistry {
 public:
  static TDBXMetaDataWriterFactoryRegistry& Instance();
  void RegisterWriter(std::u16string_view DriverName, TDBXMetaDataWriterFactory Factory);
  void UnregisterWriter(std::u16string_view DriverName);
  // A new writer for DriverName; null when none is registered.
  std::unique_ptr<TDBXBaseMetaDataWriter> CreateWriter(std::u16string_view DriverName) const;

 private:
  TDBXFactoryMap<TDBXMetaDataWriterFactory> FWriters;
};

// ---- Class registry ---------------------------------------------------------------

using TDBXCommandFactoryFactory = std::function<std::unique_ptr<TDBXMetaDataCommandFactory>()>;

// Class names -> factories, as the framework finds a metadata command factory
// by the class name of a driver's "MetaDataPackageLoader" property.
class TDBXClassRegistry {
 public:
  static TDBXClassRegistry& Instance();
  void RegisterClass(std::u16string_view ClassName, TDBXCommandFactoryFactory Factory);
  void UnregisterClass(std::u16string_view ClassName);
  // A new object of ClassName; null when the name is not registered.
  std::unique_ptr<TDBXMetaDataCommandFactory> CreateInstance(std::u16string_view ClassName) const;

 private:
  TDBXFactoryMap<TDBXCommandFactoryFactory> FClasses;
};

// ---- SQL-expression drivers ---------------------------------------------------------

// The driver names whose SQL the framework's expression support handles.
class TDBXSqlExpressionDrivers {
 public:
  static TDBXSqlExpressionDrivers& Instance();
  // Adds Name unless present; answers whether it was added.
  bool Add(std::u16string_view Name);
  void Remove(std::u16string_view Name);
  bool Contains(std::u16string_view Name) const;
  std::size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::u16string> FNames;
};

}  // namespace dbx
