/* DBXNorvakInterBase: default connection properties and package start-up. */
#include "package/DBXNorvakInterBase.h"

#include <cstdlib>
#include <mutex>

#include "core/CRSecret.h"
#include "core/TextConv.h"
#include "package/DBXNorvakInterBaseMetaDataWriter.h"
#include "package/DbxNorvakInterBaseReadOnlyMetaData.h"

namespace dbx {

namespace {

// Each name is the key that Initialize registers the driver class, metadata writer and
// SQL-expression entry under, and it is also the ProductName written into a connection's defaults;
// the Firebird driver overwrites that ProductName only in its own list.
constexpr std::u16string_view kInterBaseName = u"NorvakInterBase";
constexpr std::u16string_view kFirebirdName = u"NorvakFirebird";
// The framework generation the package is built for.
constexpr std::u16string_view kFrameworkVersion = u"250";

// The package's state between start-up and shut-down.
struct TPackageState {
  // Guards every other field; DefaultPassword, Initialize and Finalize each take it, so start-up,
  // shut-down and reading the default password never interleave.
  std::mutex Lock;
  // Set only at the end of a full Initialize and cleared by Finalize, so a second Initialize, or a
  // Finalize with no start-up before it, returns at once.
  bool Started = false;
  TSecretString DefaultPassword;
  // Holds only the names this start-up newly added to the SQL-expression list, so Finalize removes
  // those and leaves any name that was there before.
  std::vector<std::u16string> AddedExpressionDrivers;
};

// A function-local static is built on the first call, and the language makes that construction
// thread-safe, so the state exists whichever function below runs first.
TPackageState& State() {
  static TPackageState state;
  return state;
}

// Returns a copy taken under the lock, so a concurrent Finalize cannot clear the value while it is
// being read.
std::u16string DefaultPassword() {
  TPackageState& state = State();
  const std::lock_guard lock(state.Lock);
  return state.DefaultPassword.Value();
}

// The defaults of a new connection of either driver, in their order.
void WriteDefaults(TDBXProperties& p) {
  // The generation suffix names the loader packages: with "250", the driver loader value becomes
  // "TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl".
  const std::u16string version(kFrameworkVersion);
  p.SetValue(u"DriverUnit", u"DBXNorvakInterBase");
  p.SetValue(u"DriverPackageLoader", u"TDBXDynalinkDriverLoader,DBXCommonDriver" + version + u".bpl");
  p.SetValue(u"MetaDataPackageLoader",
             u"TDBXNorvakInterBaseMetaDataCommandFactory,DbxNorvakInterBaseDriver" + version + u".bpl");
  p.SetValue(u"ProductName", kInterBaseName);
  p.SetValue(u"GetDriverFunc", u"getSQLDriverInterBase");
  p.SetValue(u"LibraryName", u"dbexpyeb40.dll");
  p.SetValue(u"VendorLib", u"gds32.dll");
  p.SetValue(u"LibraryNameOsx", u"libdbexpyeb40.dylib");
  p.SetValue(u"VendorLibOsx", u"libgds.dylib");
  p.SetValue(u"Database", u"DataBase Name");
  p.SetValue(u"User_Name", u"user");
  // The password comes from the package state that Initialize filled from the environment, not
  // from a literal.
  TWipedText password(DefaultPassword());
  p.SetValue(u"Password", password.Text);
  // These are written after Password in array order, so the list keeps its fixed order. Each value
  // equals the fallback its typed getter in TDBXNorvakInterBaseProperties uses when the key is
  // missing.
  static constexpr std::u16string_view kRest[][2] = {
      {u"RoleName", u""},
      {u"SQLDialect", u"3"},
      {u"MaxBlobSize", u"-1"},
      {u"ErrorResourceFile", u""},
      {u"LocaleCode", u"0000"},
      {u"NorvakInterBase TransIsolation", u"ReadCommitted"},
      {u"WaitOnLocks", u"True"},
      {u"Charset", u""},
      {u"CharLength", u"0"},
      {u"EnableBCD", u"True"},
      {u"OptimizedNumerics", u"True"},
      {u"LongStrings", u"True"},
      {u"UseQuoteChar", u"False"},
      {u"FetchAll", u"False"},
      {u"DeferredBlobRead", u"False"},
      {u"DeferredArrayRead", u"False"},
      {u"ForceUsingDefaultPort", u"False"},
      {u"ForceUnloadClientLibrary", u"False"},
      {u"WireCompression", u"False"},
      {u"UseUnicode", u"True"},
  };
  for (const auto& [name, value] : kRest) p.SetValue(name, value);
}

std::unique_ptr<TDBXProperties> MakeDriverProperties(const TDBXDriverDef& DriverDef,
                                                     const TDBXPropertiesFactory& PropertiesFactory) {
  // The factory chooses the concrete property class and the defaults are written into it. Only
  // AutoUnloadDriver is carried over from the definition, and only when that definition has a
  // property list containing the key.
  std::unique_ptr<TDBXProperties> properties = PropertiesFactory(DriverDef.Context);
  WriteDefaults(*properties);
  if (DriverDef.Properties != nullptr && DriverDef.Properties->Contains(u"AutoUnloadDriver"))
    properties->SetValue(u"AutoUnloadDriver", DriverDef.Properties->GetValue(u"AutoUnloadDriver"));
  return properties;
}

// Has the factory shape the driver constructors take: it hands Context to P's constructor and
// returns the result as the base property type.
template <typename P>
std::unique_ptr<TDBXProperties> MakeProperties(TDBXContext* Context) {
  return std::make_unique<P>(Context);
}

}  // namespace

// ---- Drivers -----------------------------------------------------------------------

TDBXNorvakInterBaseDriver::TDBXNorvakInterBaseDriver(const TDBXDriverDef& DriverDef)
    : TDBXNorvakInterBaseDriver(DriverDef, MakeProperties<TDBXNorvakInterBaseProperties>) {}

// The filled property list is built in the base-initializer argument, so the base driver receives
// a complete list of the class the caller chose.
TDBXNorvakInterBaseDriver::TDBXNorvakInterBaseDriver(const TDBXDriverDef& DriverDef,
                                                     const TDBXPropertiesFactory& PropertiesFactory)
    : TDBXDynalinkDriverNative(DriverDef, TDBXDynalinkDriverLoader::ClassName,
                               MakeDriverProperties(DriverDef, PropertiesFactory)) {}

std::unique_ptr<TDBXProperties> TDBXNorvakInterBaseDriver::GetDriverProperiesClass(TDBXContext* Context) const {
  return MakeProperties<TDBXNorvakInterBaseProperties>(Context);
}

// Runs after the InterBase constructor has written every default, then overwrites only the product
// name, entry function and the two vendor library names. LibraryName, LibraryNameOsx and every
// other key keep the InterBase values.
TDBXNorvakFirebirdDriver::TDBXNorvakFirebirdDriver(const TDBXDriverDef& DriverDef)
    : TDBXNorvakInterBaseDriver(DriverDef, MakeProperties<TDBXNorvakFirebirdProperties>) {
  TDBXProperties& p = DriverProperties();
  p.SetValue(u"ProductName", kFirebirdName);
  p.SetValue(u"GetDriverFunc", u"getSQLDriverFirebird");
  p.SetValue(u"VendorLib", u"fbclient.dll");
  p.SetValue(u"VendorLibOsx", u"libfbclient.dylib");
}

std::unique_ptr<TDBXProperties> TDBXNorvakFirebirdDriver::GetDriverProperiesClass(TDBXContext* Context) const {
  return MakeProperties<TDBXNorvakFirebirdProperties>(Context);
}

// ---- Start-up and shut-down ----------------------------------------------------------

namespace DBXNorvakInterBase {

void Initialize() {
  TPackageState& state = State();
  const std::lock_guard lock(state.Lock);
  if (state.Started) return;
  // An unset variable gives an empty default password; the value is read once per start-up and
  // kept until Finalize.
  const char* password = std::getenv(kDefaultPasswordVariable);
  state.DefaultPassword = FromUtf8(password != nullptr ? password : "");
  TDBXDriverRegistry& drivers = TDBXDriverRegistry::Instance();
  drivers.RegisterDriverClass(
      kInterBaseName, [](const TDBXDriverDef& def) { return std::make_unique<TDBXNorvakInterBaseDriver>(def); });
  drivers.RegisterDriverClass(
      kFirebirdName, [](const TDBXDriverDef& def) { return std::make_unique<TDBXNorvakFirebirdDriver>(def); });
  for (std::u16string_view name : {kInterBaseName, kFirebirdName})
    TDBXMetaDataWriterFactoryRegistry::Instance().RegisterWriter(name,
                                                                 DBXNorvakInterBaseMetaDataWriter::CreateWriter);
  TDBXNorvakInterBaseMetaDataCommandFactory::RegisterMetaDataCommandFactory();
  // Only names for which Add reports true are recorded, so Finalize removes no name that this
  // start-up did not add.
  for (std::u16string_view name : {kInterBaseName, kFirebirdName})
    if (TDBXSqlExpressionDrivers::Instance().Add(name)) state.AddedExpressionDrivers.emplace_back(name);
  state.Started = true;
}

void Finalize() {
  TPackageState& state = State();
  const std::lock_guard lock(state.Lock);
  if (!state.Started) return;
  // For each name, this undoes what Initialize did for it: the metadata writer is unregistered and
  // the driver loaded under that name is unloaded.
  for (std::u16string_view name : {kInterBaseName, kFirebirdName}) {
    TDBXMetaDataWriterFactoryRegistry::Instance().UnregisterWriter(name);
    TDBXDriverRegistry::Instance().UnloadDriver(name);
  }
  TDBXNorvakInterBaseMetaDataCommandFactory::UnRegisterMetaDataCommandFactory();
  for (const std::u16string& name : state.AddedExpressionDrivers)
    TDBXSqlExpressionDrivers::Instance().Remove(name);
  state.AddedExpressionDrivers.clear();
  // Clearing the password and resetting Started lets the next Initialize run in full and read the
  // environment variable again.
  state.DefaultPassword.Clear();
  state.Started = false;
}

}  // namespace DBXNorvakInterBase

}  // namespace dbx
