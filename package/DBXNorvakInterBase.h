/* DBXNorvakInterBase: the package's driver classes for the framework, their
 * property lists with the driver's default connection properties, and the
 * package's start-up and shut-down.
 *
 * Start-up registers the driver names "NorvakInterBase" and
 * "NorvakFirebird" with the framework's driver registry, the metadata
 * writer for both with the writer factory, the metadata command factory
 * with the class registry, and adds both names to the SQL-expression driver
 * list; a second start-up before a shut-down registers nothing. Shut-down
 * undoes exactly what start-up did (names already in the SQL-expression
 * list before start-up stay there).
 *
 * The default "Password" is not built in: start-up reads it from the
 * environment variable DBX_PACKAGE_DEFAULT_PASSWORD (empty when unset) and
 * keeps it until shut-down. */
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "package/framework/DBXFramework.h"

namespace dbx {

// The environment variable that holds the default "Password" property.
inline constexpr const char* kDefaultPasswordVariable = "DBX_PACKAGE_DEFAULT_PASSWORD";

// A connection's property list with typed views of the driver's keys.
class TDBXNorvakInterBaseProperties : public TDBXProperties {
 public:
  using TDBXProperties::TDBXProperties;

  std::u16string DataBase() const { return GetValue(u"Database"); }
  void SetDataBase(std::u16string_view v) { SetValue(u"Database", v); }
  std::u16string UserName() const { return GetValue(u"User_Name"); }
  void SetUserName(std::u16string_view v) { SetValue(u"User_Name", v); }
  std::u16string Password() const { return GetValue(u"Password"); }
  void SetPassword(std::u16string_view v) { SetValue(u"Password", v); }
  std::u16string RoleName() const { return GetValue(u"RoleName"); }
  void SetRoleName(std::u16string_view v) { SetValue(u"RoleName", v); }
  std::int32_t SQLDialect() const { return GetInteger(u"SQLDialect", 3); }
  void SetSQLDialect(std::int32_t v) { SetInteger(u"SQLDialect", v); }
  std::int32_t BlobSize() const { return GetInteger(u"MaxBlobSize", -1); }
  void SetBlobSize(std::int32_t v) { SetInteger(u"MaxBlobSize", v); }
  std::u16string ErrorResourceFile() const { return GetValue(u"ErrorResourceFile"); }
  void SetErrorResourceFile(std::u16string_view v) { SetValue(u"ErrorResourceFile", v); }
  std::u16string LocaleCode() const { return GetValue(u"LocaleCode"); }
  void SetLocaleCode(std::u16string_view v) { SetValue(u"LocaleCode", v); }
  std::u16string InterBaseTransIsolation() const { return GetValue(u"NorvakInterBase TransIsolation"); }
  void SetInterBaseTransIsolation(std::u16string_view v) { SetValue(u"NorvakInterBase TransIsolation", v); }
  bool WaitOnLocks() const { return GetBoolean(u"WaitOnLocks", true); }
  void SetWaitOnLocks(bool v) { SetBoolean(u"WaitOnLocks", v); }
  std::u16string Charset() const { return GetValue(u"Charset"); }
  void SetCharset(std::u16string_view v) { SetValue(u"Charset", v); }
  std::int32_t CharLength() const { return GetInteger(u"CharLength", 0); }
  void SetCharLength(std::int32_t v) { SetInteger(u"CharLength", v); }
  bool EnableBCD() const { return GetBoolean(u"EnableBCD", true); }
  void SetEnableBCD(bool v) { SetBoolean(u"EnableBCD", v); }
  bool OptimizedNumerics() const { return GetBoolean(u"OptimizedNumerics", true); }
  void SetOptimizedNumerics(bool v) { SetBoolean(u"OptimizedNumerics", v); }
  bool LongStrings() const { return GetBoolean(u"LongStrings", true); }
  void SetLongStrings(bool v) { SetBoolean(u"LongStrings", v); }
  bool UseQuoteChar() const { return GetBoolean(u"UseQuoteChar", false); }
  void SetUseQuoteChar(bool v) { SetBoolean(u"UseQuoteChar", v); }
  bool FetchAll() const { return GetBoolean(u"FetchAll", false); }
  void SetFetchAll(bool v) { SetBoolean(u"FetchAll", v); }
  bool DeferredBlobRead() const { return GetBoolean(u"DeferredBlobRead", false); }
  void SetDeferredBlobRead(bool v) { SetBoolean(u"DeferredBlobRead", v); }
  bool DeferredArrayRead() const { return GetBoolean(u"DeferredArrayRead", false); }
  void SetDeferredArrayRead(bool v) { SetBoolean(u"DeferredArrayRead", v); }
  bool ForceUsingDefaultPort() const { return GetBoolean(u"ForceUsingDefaultPort", false); }
  void SetForceUsingDefaultPort(bool v) { SetBoolean(u"ForceUsingDefaultPort", v); }
  bool ForceUnloadClientLibrary() const { return GetBoolean(u"ForceUnloadClientLibrary", false); }
  void SetForceUnloadClientLibrary(bool v) { SetBoolean(u"ForceUnloadClientLibrary", v); }
  bool WireCompression() const { return GetBoolean(u"WireCompression", false); }
  void SetWireCompression(bool v) { SetBoolean(u"WireCompression", v); }
  bool UseUnicode() const { return GetBoolean(u"UseUnicode", true); }
  void SetUseUnicode(bool v) { SetBoolean(u"UseUnicode", v); }
};

class TDBXNorvakFirebirdProperties : public TDBXNorvakInterBaseProperties {
 public:
  using TDBXNorvakInterBaseProperties::TDBXNorvakInterBaseProperties;
};

// The "NorvakInterBase" driver: its property list holds the default
// connection properties in their fixed order.
class TDBXNorvakInterBaseDriver : public TDBXDynalinkDriverNative {
 public:
  explicit TDBXNorvakInterBaseDriver(const TDBXDriverDef& DriverDef);

  virtual std::u16string_view GetDriverLoaderClass() const { return TDBXDynalinkDriverLoader::ClassName; }
  // Makes the property list of this driver class (the name is the
  // framework's own spelling).
  virtual std::unique_ptr<TDBXProperties> GetDriverProperiesClass(TDBXContext* Context) const;

 protected:
  // The property list is made by PropertiesFactory before the base exists,
  // so that a derived driver's list is of its own class.
  TDBXNorvakInterBaseDriver(const TDBXDriverDef& DriverDef, const TDBXPropertiesFactory& PropertiesFactory);
};

// The "NorvakFirebird" driver: the InterBase defaults with the Firebird
// product name, entry function and client library names.
class TDBXNorvakFirebirdDriver : public TDBXNorvakInterBaseDriver {
 public:
  explicit TDBXNorvakFirebirdDriver(const TDBXDriverDef& DriverDef);
  std::unique_ptr<TDBXProperties> GetDriverProperiesClass(TDBXContext* Context) const override;
};

namespace DBXNorvakInterBase {

// Package start-up and shut-down; both may be called again (each runs its
// work once per start-up).
void Initialize();
void Finalize();

}  // namespace DBXNorvakInterBase

}  // namespace dbx
