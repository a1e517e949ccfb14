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
    const std::u16string version = context.GetVendorProperty(u"ProductVersion");
    ASSERT_FALSE(version.empty());
    EXPECT_TRUE(version[0] >= u'1' && version[0] <= u'9') << "a major version first: " << dbxhost::ToUtf8(version);
    EXPECT_TRUE(reader.GetIsFirebird());
  }
}

// Runs Sql inside an EXECUTE BLOCK whose local variables stand for its
// named parameters (so the text runs verbatim), counts its rows into n and
// raises when the Check condition on n fails.
struct QueryCase {
  std::u16string Sql;
  int Columns;
  std::vector<std::pair<std::string, std::string>> Values;  // parameter -> SQL literal
  std::string Check;  // a condition on n that must hold
};

std::string CountingBlock(const QueryCase& q) {
  static const char* const kNames[] = {"CATALOG_NAME", "SCHEMA_NAME", "TABLE_NAME", "VIEW_NAME",
                                       "INDEX_NAME", "FOREIGN_KEY_NAME", "PRIMARY_CATALOG_NAME",
                                       "PRIMARY_SCHEMA_NAME", "PRIMARY_TABLE_NAME", "PRIMARY_KEY_NAME",
                                       "PROCEDURE_NAME", "PROCEDURE_TYPE", "PARAMETER_NAME", "TABLES",
                                       "VIEWS", "SYSTEM_TABLES"};
  std::string block = "EXECUTE BLOCK AS DECLARE n INTEGER = 0;";
  for (const char* name : kNames) {
    std::string value = "NULL";
    for (const auto& [n, v] : q.Values)
      if (n == name) value = v;
    block += " DECLARE " + std::string(name) + " VARCHAR(252) = " + value + ";";
  }
  std::string into;
  for (int i = 1; i <= q.Columns; ++i) {
    block += " DECLARE c" + std::to_string(i) + " VARCHAR(2000) CHARACTER SET NONE;";
    into += (i > 1 ? ", :c" : ":c") + std::to_string(i);
  }
  block += " BEGIN FOR " + dbxhost::ToUtf8(q.Sql) + " INTO " + into + " DO n = n + 1; IF (NOT (" + q.Check +
           ")) THEN EXCEPTION dbx_check 'rows: ' || n; END";
  return block;
}

// Every query text of the reader prepares and answers on the server, with
// its named parameters bound, over a database with tables, a view, indexes,
// a procedure, a package, a role and a user with privileges.
TEST_F(HostContext, EveryQueryTextRunsOnTheServer) {
  for (const char* ddl : {
           "CREATE EXCEPTION dbx_check 'check failed'",
           "CREATE TABLE DEPT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) DEFAULT 'x')",
           "CREATE TABLE EMP (ID INTEGER NOT NULL PRIMARY KEY, DEPT_ID INTEGER REFERENCES DEPT (ID), "
           "SALARY NUMERIC(9,2), FLAG BOOLEAN)",
           "CREATE INDEX EMP_SAL ON EMP (SALARY)",
           "CREATE VIEW RICH AS SELECT ID FROM EMP WHERE SALARY > 100",
           "CREATE PROCEDURE ADD_ONE (A INTEGER) RETURNS (B INTEGER) AS BEGIN B = A + 1; SUSPEND; END",
           "CREATE PACKAGE PK AS BEGIN FUNCTION F (X INTEGER) RETURNS INTEGER; END",
           "CREATE PACKAGE BODY PK AS BEGIN FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X; END END",
           "CREATE ROLE R1",
           "GRANT SELECT ON EMP TO USER SOMEONE",
       })
    Db->Execute(ddl);
  TDBXHostProviderContext context(*Library, Connected(u"True", u"False"));
  TDBXNorvakInterbaseMetaDataReader r;
  r.SetContext(&context);
  ASSERT_TRUE(r.GetIsFirebird());
  const QueryCase cases[] = {
      {r.GetSqlForTables(), 4, {{"TABLE_NAME", "'EMP'"}, {"TABLES", "'TABLE'"}}, "n = 1"},
      {r.GetSqlForTables(), 4, {{"VIEWS", "'VIEW'"}}, "n = 1"},
      {r.GetSqlForTables(), 4, {{"SYSTEM_TABLES", "'SYSTEM TABLE'"}}, "n > 20"},
      {r.GetSqlForViews(), 4, {}, "n = 1"},
      {r.GetSqlForColumns(), 14, {{"TABLE_NAME", "'EMP'"}}, "n = 4"},
      {r.GetSqlForIndexes(), 8, {{"TABLE_NAME", "'EMP'"}}, "n = 3"},
      {r.GetSqlForIndexColumns(), 7, {{"TABLE_NAME", "'EMP'"}, {"INDEX_NAME", "'EMP_SAL'"}}, "n = 1"},
      {r.GetSqlForForeignKeys(), 4, {{"TABLE_NAME", "'EMP'"}}, "n = 1"},
      {r.GetSqlForForeignKeyColumns(), 11, {{"PRIMARY_TABLE_NAME", "'DEPT'"}}, "n = 1"},
      {r.GetSqlForProcedures(), 4, {{"PROCEDURE_NAME", "'ADD_ONE'"}}, "n = 1"},
      {r.GetSqlForProcedures(), 4, {{"PROCEDURE_TYPE", "'FUNCTION'"}, {"PROCEDURE_NAME", "'F'"}}, "n = 1"},
      {r.GetSqlForProcedureSources(), 6, {{"PROCEDURE_NAME", "'ADD_ONE'"}}, "n = 1"},
      {r.GetSqlForProcedureParameters(), 12, {{"PROCEDURE_NAME", "'ADD_ONE'"}}, "n = 2"},
      {r.GetSqlForProcedureParameters(), 12, {{"PARAMETER_NAME", "'F'"}}, "n = 2"},
      {r.GetSqlForUsers(), 1, {}, "n >= 2"},
      {r.GetSqlForRoles(), 1, {}, "n >= 2"},
  };
  for (const QueryCase& q : cases) {
    try {
      Db->Execute(CountingBlock(q));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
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
