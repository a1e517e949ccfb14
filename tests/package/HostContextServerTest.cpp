/* The metadata reader on a real connection of the driver library, through
 * the provider context over the driver's exports: the vendor properties the
 * reader asks for are the ones the driver answers, in the driver's letter
 * case. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "package/DbxNorvakInterBaseMetaDataReader.h"
#include "package/framework/DBXHostProviderContext.h"
#include "support/TestServer.h"

namespace dbx {
namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;
using dbxhost::Handle;

class HostContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The client library is loaded before the driver, as in the other
    // server tests (LeakSanitizer and the client's dynamic TLS block).
    ClientLibrary = dlopen(dbx::test::ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
  }
  static void TearDownTestSuite() { Library.reset(); }

  void SetUp() override {
    Db = std::make_unique<TestDatabase>(Target::Tcp);
    dbxhost::Properties props;
    props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
    ASSERT_EQ(Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &Driver), 0);
  }
  void TearDown() override {
    for (Handle c : Connections) Api().DBXBase_Close(c);
    Api().DBXBase_Close(Driver);
    Db.reset();
  }
  static const dbxhost::DriverApi& Api() { return Library->Api(); }

  Handle Connected(std::u16string_view useUnicode, std::u16string_view useQuoteChar) {
    Handle c = nullptr;
    EXPECT_EQ(Api().DBXDriver_CreateConnection(Driver, &c), 0);
    Connections.push_back(c);
    dbxhost::Properties props;
    props.Add(std::string_view("Database"), Db->ConnectString());
    props.Add(std::string_view("User_Name"), Db->User());
    props.Add(std::string_view("Password"), Db->Password());
    props.Add(u"UseUnicode", useUnicode);
    props.Add(u"UseQuoteChar", useQuoteChar);
    EXPECT_EQ(Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values()), 0)
        << dbxhost::ToUtf8(Library->ErrorMessage(c));
    return c;
  }

  static inline std::unique_ptr<dbxhost::DriverLibrary> Library;
  static inline void* ClientLibrary = nullptr;  // kept loaded, as the driver keeps it
  std::unique_ptr<TestDatabase> Db;
  Handle Driver = nullptr;
  std::vector<Handle> Connections;
};

TEST_F(HostContext, ReaderTakesUnicodeQuotingAndVersionFromTheDriver) {
  struct Case {
    std::u16string_view UseUnicode, UseQuoteChar;
    bool Unicode;
    std::u16string Quote;
  };
  const Case cases[] = {{u"True", u"True", true, u"\""}, {u"False", u"False", false, u""}};
  for (const Case& c : cases) {
    TDBXHostProviderContext context(*Library, Connected(c.UseUnicode, c.UseQuoteChar));
    TDBXNorvakInterbaseMetaDataReader reader;
    reader.SetContext(&context);
    EXPECT_EQ(reader.IsDefaultCharSetUnicode(), c.Unicode);
    EXPECT_EQ(reader.GetSqlIdentifierQuoteChar(), c.Quote);
    EXPECT_FALSE(context.GetVendorProperty(u"ProductVersion").empty());
    EXPECT_TRUE(reader.GetIsFirebird());
  }
}

TEST(HostContextText, NamedParametersBecomeTypedMarkersOutsideQuotedTexts) {
  std::vector<std::u16string> order;
  const std::u16string sql = TDBXHostProviderContext::ReplaceNamedParameters(
      u"SELECT ':NOT_ME' FROM T WHERE (A = :TABLE_NAME OR (:TABLE_NAME IS NULL)) AND B=:X1", order);
  EXPECT_EQ(sql,
            u"SELECT ':NOT_ME' FROM T WHERE (A = CAST(? AS VARCHAR(252)) OR (CAST(? AS VARCHAR(252)) IS NULL)) "
            u"AND B=CAST(? AS VARCHAR(252))");
  EXPECT_EQ(order, (std::vector<std::u16string>{u"TABLE_NAME", u"TABLE_NAME", u"X1"}));
}

}  // namespace
}  // namespace dbx
