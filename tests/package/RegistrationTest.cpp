/* The package's driver registration: default connection properties in
 * order, the Firebird overrides and property class, typed views, the
 * "AutoUnloadDriver" copy, the default password from the environment, and
 * start-up and shut-down against the framework's registries. */
#include <gtest/gtest.h>

#include <cstdlib>

#include "package/DBXNorvakInterBase.h"

namespace dbx {
namespace {

using Pair = std::pair<std::u16string, std::u16string>;

// Each test runs with the package loaded. The password variable is cleared both before Initialize,
// which reads it, and after Finalize.
class Registration : public ::testing::Test {
 protected:
  // The tests start with no default password in the environment, whatever
  // the caller's shell set.
  void SetUp() override {
    unsetenv(kDefaultPasswordVariable);
    DBXNorvakInterBase::Initialize();
  }
  void TearDown() override {
    DBXNorvakInterBase::Finalize();
    unsetenv(kDefaultPasswordVariable);
  }
  static std::unique_ptr<TDBXDynalinkDriverNative> Driver(std::u16string_view name,
                                                          const TDBXProperties* definition = nullptr) {
    // The definition is optional; when it is null the driver is built from its defaults alone.
    TDBXDriverDef def{&Context, definition};
    return TDBXDriverRegistry::Instance().CreateDriver(name, def);
  }
  // One context is shared by every test and outlives every driver made from it.
  static inline TDBXContext Context;
};

// Pairs() is compared as a vector, so the order of this list is checked as well as its contents.
// The empty Password holds only because SetUp clears the environment variable.
std::vector<Pair> InterBaseDefaults() {
  return {
      {u"DriverUnit", u"DBXNorvakInterBase"},
      {u"DriverPackageLoader", u"TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl"},
      {u"MetaDataPackageLoader", u"TDBXNorvakInterBaseMetaDataCommandFactory,DbxNorvakInterBaseDriver250.bpl"},
      {u"ProductName", u"NorvakInterBase"},
      {u"GetDriverFunc", u"getSQLDriverInterBase"},
      {u"LibraryName", u"dbexpyeb40.dll"},
      {u"VendorLib", u"gds32.dll"},
      {u"LibraryNameOsx", u"libdbexpyeb40.dylib"},
      {u"VendorLibOsx", u"libgds.dylib"},
      {u"Database", u"DataBase Name"},
      {u"User_Name", u"user"},
      {u"Password", u""},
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
}

TEST_F(Registration, InterBaseDriverWritesTheDefaultsInOrder) {
  const auto driver = Driver(u"NorvakInterBase");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->DriverProperties().Pairs(), InterBaseDefaults());
  EXPECT_EQ(driver->LoaderClass(), u"TDBXDynalinkDriverLoader");
  EXPECT_EQ(driver->DriverProperties().Context(), &Context);
  // The InterBase driver's list is an InterBase property object and not a Firebird one.
  EXPECT_NE(dynamic_cast<TDBXNorvakInterBaseProperties*>(&driver->DriverProperties()), nullptr);
  EXPECT_EQ(dynamic_cast<TDBXNorvakFirebirdProperties*>(&driver->DriverProperties()), nullptr);
}

// The Firebird driver's list is a Firebird property list (the constructor
// cannot pick it through a virtual call) with four values replaced in place.
TEST_F(Registration, FirebirdDriverOverridesFourDefaultsWithFirebirdProperties) {
  // The four values are replaced where they stand, so the Firebird order matches the InterBase
  // order.
  std::vector<Pair> expected = InterBaseDefaults();
  for (auto& [name, value] : expected) {
    if (name == u"ProductName") value = u"NorvakFirebird";
    if (name == u"GetDriverFunc") value = u"getSQLDriverFirebird";
    if (name == u"VendorLib") value = u"fbclient.dll";
    if (name == u"VendorLibOsx") value = u"libfbclient.dylib";
  }
  const auto driver = Driver(u"NorvakFirebird");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->DriverProperties().Pairs(), expected);
  EXPECT_NE(dynamic_cast<TDBXNorvakFirebirdProperties*>(&driver->DriverProperties()), nullptr);
}

// A definition without AutoUnloadDriver adds nothing, and so does no definition at all. When the
// definition has the key, its value is appended after the defaults.
TEST_F(Registration, AutoUnloadDriverIsCopiedOnlyWhenTheDefinitionHasIt) {
  TDBXProperties definition(&Context);
  definition.SetValue(u"Other", u"x");
  EXPECT_FALSE(Driver(u"NorvakInterBase", &definition)->DriverProperties().Contains(u"AutoUnloadDriver"));
  EXPECT_FALSE(Driver(u"NorvakInterBase")->DriverProperties().Contains(u"AutoUnloadDriver"));
  definition.SetValue(u"AutoUnloadDriver", u"False");
  const auto driver = Driver(u"NorvakFirebird", &definition);
  EXPECT_EQ(driver->DriverProperties().Pairs().back(), Pair(u"AutoUnloadDriver", u"False"));
}

// No password is built in: the default comes from the environment as it
// stood at start-up.
TEST_F(Registration, DefaultPasswordComesFromTheEnvironmentAtStartUp) {
  // The package is restarted so that Initialize sees the new variable. The later change is not
  // seen by either driver, because the value was taken at start-up.
  DBXNorvakInterBase::Finalize();
  setenv(kDefaultPasswordVariable, "from-env-4d2", 1);
  DBXNorvakInterBase::Initialize();
  setenv(kDefaultPasswordVariable, "changed-later", 1);
  EXPECT_EQ(Driver(u"NorvakInterBase")->DriverProperties().GetValue(u"Password"), u"from-env-4d2");
  EXPECT_EQ(Driver(u"NorvakFirebird")->DriverProperties().GetValue(u"Password"), u"from-env-4d2");
}

// Unparsable text falls back to the default: "abc" gives dialect 3, "12x" gives -1, "" gives 0 and
// "maybe" gives true. "yes" also gives false, which is FetchAll's default. Booleans parse in any
// letter case, and setters write "True", "False" or decimal text.
TEST(Properties, TypedViewsReadWithTheirFallBacksAndWriteText) {
  TDBXNorvakInterBaseProperties p(nullptr);
  EXPECT_EQ(p.SQLDialect(), 3);
  EXPECT_EQ(p.BlobSize(), -1);
  EXPECT_TRUE(p.WaitOnLocks());
  EXPECT_FALSE(p.UseQuoteChar());
  p.SetValue(u"SQLDialect", u"abc");
  p.SetValue(u"MaxBlobSize", u"12x");
  p.SetValue(u"CharLength", u"");
  p.SetValue(u"EnableBCD", u"maybe");
  p.SetValue(u"FetchAll", u"yes");
  EXPECT_EQ(p.SQLDialect(), 3);
  EXPECT_EQ(p.BlobSize(), -1);
  EXPECT_EQ(p.CharLength(), 0);
  EXPECT_TRUE(p.EnableBCD());
  EXPECT_FALSE(p.FetchAll());
  p.SetValue(u"SQLDialect", u"1");
  p.SetValue(u"MaxBlobSize", u"-5");
  p.SetValue(u"EnableBCD", u"false");
  p.SetValue(u"FetchAll", u"TRUE");
  EXPECT_EQ(p.SQLDialect(), 1);
  EXPECT_EQ(p.BlobSize(), -5);
  EXPECT_FALSE(p.EnableBCD());
  EXPECT_TRUE(p.FetchAll());
  p.SetUseQuoteChar(true);
  p.SetCharLength(10);
  p.SetWireCompression(false);
  EXPECT_EQ(p.GetValue(u"UseQuoteChar"), u"True");
  EXPECT_EQ(p.GetValue(u"CharLength"), u"10");
  EXPECT_EQ(p.GetValue(u"WireCompression"), u"False");
  p.SetInterBaseTransIsolation(u"Snapshot");
  EXPECT_EQ(p.GetValue(u"NorvakInterBase TransIsolation"), u"Snapshot");
}

TEST(PackageStartUp, RegistersOnceAndShutDownRemovesWhatItAdded) {
  TDBXDriverRegistry& drivers = TDBXDriverRegistry::Instance();
  TDBXSqlExpressionDrivers& expressions = TDBXSqlExpressionDrivers::Instance();
  // NorvakFirebird is in the expression list before start-up, so the package adds only
  // NorvakInterBase (count + 1) and shutdown leaves the older entry.
  expressions.Add(u"NorvakFirebird");  // present before the package
  const std::size_t before = drivers.RegistrationCount(u"NorvakInterBase");
  const std::size_t listed = expressions.Count();
  DBXNorvakInterBase::Initialize();
  // A second Initialize adds no second registration, and a second Finalize below is harmless.
  DBXNorvakInterBase::Initialize();
  EXPECT_EQ(drivers.RegistrationCount(u"NorvakInterBase"), before + 1);
  EXPECT_TRUE(drivers.IsRegistered(u"NorvakFirebird"));
  EXPECT_TRUE(expressions.Contains(u"NorvakInterBase"));
  EXPECT_EQ(expressions.Count(), listed + 1);

  DBXNorvakInterBase::Finalize();
  DBXNorvakInterBase::Finalize();
  EXPECT_FALSE(drivers.IsRegistered(u"NorvakInterBase"));
  EXPECT_FALSE(drivers.IsRegistered(u"NorvakFirebird"));
  EXPECT_FALSE(expressions.Contains(u"NorvakInterBase"));
  EXPECT_TRUE(expressions.Contains(u"NorvakFirebird"));
  // Removes the entry this test added so that later tests see the list as it was.
  expressions.Remove(u"NorvakFirebird");
}

}  // namespace
}  // namespace dbx
