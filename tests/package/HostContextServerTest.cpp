/* The metadata reader on a real connection of the driver library (over
 * TCP and on a local database file), through the provider context over the
 * driver's exports: the vendor properties the reader asks for are the ones
 * the driver answers, in the driver's letter case; every collection the
 * reader fetches gives the rows of a database the test builds; both drivers
 * of the package connect with its default properties; every query text also
 * runs verbatim on the server. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "package/DBXNorvakInterBase.h"
#include "package/DbxNorvakInterBaseMetaDataReader.h"
#include "package/framework/DBXHostProviderContext.h"
#include "support/TestServer.h"

namespace dbx {
namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;
using dbxhost::Handle;

class HostContext : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    // The client library is loaded before the driver, as in the other
    // server tests (LeakSanitizer and the client's dynamic TLS block).
    ClientLibrary = dlopen(dbx::test::ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
  }
  static void TearDownTestSuite() { Library.reset(); }

  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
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

  // A connection to Database (the test's own when none), in dialect 3
  // unless Dialect says otherwise.
  Handle Connected(std::u16string_view useUnicode, std::u16string_view useQuoteChar,
                   const TestDatabase* database = nullptr, std::u16string_view dialect = u"3") {
    if (database == nullptr) database = Db.get();
    Handle c = nullptr;
    EXPECT_EQ(Api().DBXDriver_CreateConnection(Driver, &c), 0);
    Connections.push_back(c);
    dbxhost::Properties props;
    props.Add(std::string_view("Database"), database->ConnectString());
    props.Add(std::string_view("User_Name"), database->User());
    props.Add(std::string_view("Password"), database->Password());
    props.Add(u"UseUnicode", useUnicode);
    props.Add(u"UseQuoteChar", useQuoteChar);
    props.Add(u"SqlDialect", dialect);
    EXPECT_EQ(Api().DBXConnection_Connect(c, props.Count(), props.Names(), props.Values()), 0)
        << dbxhost::ToUtf8(Library->ErrorMessage(c));
    return c;
  }

  // Builds the database every collection test reads: two tables joined by
  // a two-column foreign key, a view, a descending and a unique index, a
  // procedure, a function, a package, a role and a grant to another user.
  void CreateSchema() {
    for (const char* ddl : {
             "CREATE TABLE DEPT (ID INTEGER NOT NULL, CODE CHAR(4) CHARACTER SET NONE NOT NULL, "
             "CONSTRAINT DEPT_PK PRIMARY KEY (ID, CODE))",
             "CREATE TABLE EMP (ID BIGINT NOT NULL CONSTRAINT EMP_PK PRIMARY KEY, DEPT_ID INTEGER, "
             "DEPT_CODE CHAR(4) CHARACTER SET NONE, SALARY NUMERIC(9,2) default 0, BONUS DECIMAL(18,4), "
             "FLAG BOOLEAN, HIRED DATE, NOTE BLOB SUB_TYPE TEXT, RATE DOUBLE PRECISION, SHIFT TIME, "
             "STAMP TIMESTAMP, SMALL SMALLINT, F FLOAT, BIN BLOB, KEYS CHAR(8) CHARACTER SET OCTETS, "
             "CONSTRAINT EMP_DEPT_FK FOREIGN KEY (DEPT_ID, DEPT_CODE) REFERENCES DEPT (ID, CODE))",
             "CREATE DESCENDING INDEX EMP_SAL ON EMP (SALARY)",
             "CREATE UNIQUE INDEX EMP_RATE_STAMP ON EMP (RATE, STAMP)",
             "CREATE VIEW RICH AS SELECT ID FROM EMP WHERE SALARY > 100",
             "CREATE PROCEDURE ADD_ONE (A INTEGER, S VARCHAR(10)) RETURNS (B NUMERIC(9,2)) "
             "AS BEGIN B = A + 1; SUSPEND; END",
             "CREATE FUNCTION TWICE (X INTEGER) RETURNS BIGINT AS BEGIN RETURN X * 2; END",
             "CREATE PACKAGE PK AS BEGIN FUNCTION F (X INTEGER) RETURNS INTEGER; END",
             "CREATE PACKAGE BODY PK AS BEGIN FUNCTION F (X INTEGER) RETURNS INTEGER AS BEGIN RETURN X; END END",
             "CREATE ROLE R1",
             "GRANT SELECT ON EMP TO USER SOMEONE",
         })
      Db->Execute(ddl);
    // A text outside ASCII goes through the driver, whose connection
    // speaks UTF-8.
    Handle command = nullptr, reader = nullptr;
    ASSERT_EQ(Api().DBXConnection_CreateCommand(Connected(u"True", u"False"), u"Dbx.SQL", &command), 0);
    EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(
                  command, u"ALTER TABLE DEPT ADD NAME VARCHAR(20) DEFAULT '\u00e4\u20ac'", &reader),
              0)
        << dbxhost::ToUtf8(Library->ErrorMessage(command));
    Api().DBXBase_Close(command);
  }

  // A reader on a new connection, with the context it reads through.
  struct TReaderOnConnection {
    std::unique_ptr<TDBXHostProviderContext> Context;
    TDBXNorvakInterbaseMetaDataReader Reader;
  };
  std::unique_ptr<TReaderOnConnection> OpenReader(std::u16string_view useUnicode = u"True") {
    auto r = std::make_unique<TReaderOnConnection>();
    r->Context = std::make_unique<TDBXHostProviderContext>(*Library, Connected(useUnicode, u"False"));
    r->Reader.SetContext(r->Context.get());
    return r;
  }

  static inline std::unique_ptr<dbxhost::DriverLibrary> Library;
  static inline void* ClientLibrary = nullptr;  // kept loaded, as the driver keeps it
  std::unique_ptr<TestDatabase> Db;
  // A test's second database: it goes after TearDown closed the
  // connections, and drops.
  std::unique_ptr<TestDatabase> Dialect1;
  Handle Driver = nullptr;
  std::vector<Handle> Connections;
};

TEST_P(HostContext, ReaderTakesUnicodeQuotingAndVersionFromTheDriver) {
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
  // Dialect 1 reads a double-quoted name as a string: the reader quotes
  // nothing there, as the driver does not, whatever "UseQuoteChar" says.
  Dialect1 = std::make_unique<TestDatabase>(GetParam(), TestDatabase::Options{.Charset = "UTF8", .Dialect = 1});
  TDBXHostProviderContext context(*Library, Connected(u"True", u"True", Dialect1.get(), u"1"));
  TDBXNorvakInterbaseMetaDataReader reader;
  reader.SetContext(&context);
  EXPECT_EQ(reader.GetSqlIdentifierQuoteChar(), u"");
}

// The text of a value in a collection row: "-" for null, "T" or "F" for a
// Boolean, the digits of an integer, a text as it is.
std::string Show(const TDBXValue& v) {
  if (v.IsNull()) return "-";
  if (v == TDBXValue(true)) return "T";
  if (v == TDBXValue(false)) return "F";
  if (v == TDBXValue(v.AsString())) return dbxhost::ToUtf8(v.AsString());
  return std::to_string(v.AsInt64());
}

// The rows of a collection, each its columns First to Last joined by "|".
std::vector<std::string> Rows(std::unique_ptr<TDBXTable> table, int First, int Last) {
  std::vector<std::string> rows;
  while (table->Next()) {
    std::string row;
    for (int i = First; i <= Last; ++i) row += (i > First ? "|" : "") + Show(table->GetValue(i));
    rows.push_back(row);
  }
  return rows;
}

using Lines = std::vector<std::string>;

// A request's two names (a table or procedure and what narrows it) and the
// rows it gives.
struct FetchCase {
  std::u16string_view Name, Narrowing;
  Lines Rows;
};

// Checks the rows Fetch(name, narrowing) gives for each case, columns
// First to Last.
template <typename Fetch>
void ExpectRows(std::span<const FetchCase> Cases, Fetch fetch, int First, int Last) {
  for (const FetchCase& c : Cases)
    EXPECT_EQ(Rows(fetch(c.Name, c.Narrowing), First, Last), c.Rows)
        << dbxhost::ToUtf8(c.Name) << " " << dbxhost::ToUtf8(c.Narrowing);
}

TEST_P(HostContext, TablesComeByNameAndKindAndViewsWithTheirSource) {
  CreateSchema();
  auto r = OpenReader();
  const FetchCase cases[] = {
      {u"", u"TABLE", {"-|-|DEPT|TABLE", "-|-|EMP|TABLE"}},
      {u"", u"VIEW", {"-|-|RICH|VIEW"}},
      {u"", u"Table;View", {"-|-|DEPT|TABLE", "-|-|EMP|TABLE", "-|-|RICH|VIEW"}},
      {u"EMP", u"", {"-|-|EMP|TABLE"}},
      {u"RDB$RELATIONS", u"SYSTEM TABLE", {"-|-|RDB$RELATIONS|SYSTEM TABLE"}},
      {u"RDB$RELATIONS", u"TABLE,VIEW", {}},
      {u"NO_SUCH_TABLE", u"", {}},
  };
  ExpectRows(
      cases, [&](auto name, auto kinds) { return r->Reader.FetchTables(u"", u"", name, kinds); }, 0, 3);
  EXPECT_EQ(Rows(r->Reader.FetchViews(u"", u"", u""), 0, 3),
            Lines{"-|-|RICH|SELECT ID FROM EMP WHERE SALARY > 100"});
  EXPECT_EQ(Rows(r->Reader.FetchViews(u"", u"", u"EMP"), 0, 3), Lines{});
}

// Name, type name, precision, scale, position, default, nullable, auto
// increment, inline size, framework type, fixed length, Unicode, long,
// unsigned. {t} is the framework's text type and {u} whether a column of
// character set NONE holds Unicode, both by the connection's "UseUnicode".
TEST_P(HostContext, ColumnsCarryTypeNamesAttributesAndDefaults) {
  CreateSchema();
  const Lines expected = {
      "ID|BIGINT|0|0|1||0|0|-|18|T|F|F|F",
      "DEPT_ID|INTEGER|0|0|2||1|0|-|6|T|F|F|F",
      "DEPT_CODE|CHAR|4|0|3||1|0|-|{t}|T|{u}|F|T",
      "SALARY|NUMERIC|9|2|4|0|1|0|-|8|T|F|F|F",
      "BONUS|DECIMAL|18|4|5||1|0|-|8|T|F|F|T",
      "FLAG|BOOLEAN|1|0|6||1|0|-|4|T|F|F|T",
      "HIRED|DATE|4|0|7||1|0|-|2|T|F|F|F",
      "NOTE|BLOB|8|0|8||1|0|-|3|F|T|T|T",
      "RATE|DOUBLE PRECISION|8|0|9||1|0|-|7|T|F|F|F",
      "SHIFT|TIME|4|0|10||1|0|-|10|T|F|F|F",
      "STAMP|TIMESTAMP|8|0|11||1|0|-|24|T|F|F|F",
      "SMALL|SMALLINT|0|0|12||1|0|-|5|T|F|F|F",
      "F|FLOAT|4|0|13||1|0|-|27|T|F|F|F",
      "BIN|BLOB|8|0|14||1|0|-|3|F|F|T|T",
      "KEYS|CHAR|8|0|15||1|0|-|{t}|T|F|F|T",
      "ID|INTEGER|0|0|1||0|0|-|6|T|F|F|F",
      "CODE|CHAR|4|0|2||0|0|-|{t}|T|{u}|F|T",
      "NAME|VARCHAR|20|0|3|'\xC3\xA4\xE2\x82\xAC'|1|0|-|{t}|F|T|F|T",
  };
  for (const bool unicode : {true, false}) {
    auto r = OpenReader(unicode ? u"True" : u"False");
    Lines rows = Rows(r->Reader.FetchColumns(u"", u"", u"EMP"), 3, 16);
    for (std::string& row : Rows(r->Reader.FetchColumns(u"", u"", u"DEPT"), 3, 16)) rows.push_back(row);
    Lines want = expected;
    for (std::string& row : want) {
      for (auto [place, value] : {std::pair<std::string, std::string>{"{t}", unicode ? "26" : "1"},
                                  std::pair<std::string, std::string>{"{u}", unicode ? "T" : "F"}})
        for (std::size_t at; (at = row.find(place)) != std::string::npos;) row.replace(at, place.size(), value);
    }
    EXPECT_EQ(rows, want) << "UseUnicode " << unicode;
  }
}

TEST_P(HostContext, IndexesAndTheirColumnsInOrder) {
  CreateSchema();
  auto r = OpenReader();
  // Table, index, constraint, primary, unique, ascending.
  EXPECT_EQ(Rows(r->Reader.FetchIndexes(u"", u"", u"EMP"), 2, 7),
            (Lines{"EMP|EMP_DEPT_FK|EMP_DEPT_FK|0|0|1", "EMP|EMP_PK|EMP_PK|1|1|1", "EMP|EMP_RATE_STAMP|-|0|1|1",
                   "EMP|EMP_SAL|-|0|0|0"}));
  // Table, index, column, position, ascending.
  const FetchCase cases[] = {
      {u"EMP",
       u"",
       {"EMP|EMP_DEPT_FK|DEPT_ID|1|1", "EMP|EMP_DEPT_FK|DEPT_CODE|2|1", "EMP|EMP_PK|ID|1|1",
        "EMP|EMP_RATE_STAMP|RATE|1|1", "EMP|EMP_RATE_STAMP|STAMP|2|1", "EMP|EMP_SAL|SALARY|1|1"}},
      {u"", u"DEPT_PK", {"DEPT|DEPT_PK|ID|1|1", "DEPT|DEPT_PK|CODE|2|1"}},
      {u"DEPT", u"EMP_SAL", {}},
  };
  ExpectRows(
      cases, [&](auto table, auto index) { return r->Reader.FetchIndexColumns(u"", u"", table, index); }, 2, 6);
}

TEST_P(HostContext, ForeignKeysAndTheColumnsTheyReference) {
  CreateSchema();
  auto r = OpenReader();
  EXPECT_EQ(Rows(r->Reader.FetchForeignKeys(u"", u"", u""), 2, 3), Lines{"EMP|EMP_DEPT_FK"});
  EXPECT_EQ(Rows(r->Reader.FetchForeignKeys(u"", u"", u"DEPT"), 2, 3), Lines{});
  // Table, key, column, primary catalog and schema, primary table, primary
  // key, its column, position.
  const Lines columns = {"EMP|EMP_DEPT_FK|DEPT_ID|-|-|DEPT|DEPT_PK|ID|1",
                         "EMP|EMP_DEPT_FK|DEPT_CODE|-|-|DEPT|DEPT_PK|CODE|2"};
  EXPECT_EQ(Rows(r->Reader.FetchForeignKeyColumns(u"", u"", u"EMP", u""), 2, 10), columns);
  EXPECT_EQ(Rows(r->Reader.FetchForeignKeyColumns(u"", u"", u"", u"EMP_DEPT_FK"), 2, 10), columns);
  EXPECT_EQ(Rows(r->Reader.FetchForeignKeyColumns(u"", u"", u"DEPT", u""), 2, 10), Lines{});
}

TEST_P(HostContext, ProceduresFunctionsTheirSourcesAndParameters) {
  CreateSchema();
  auto r = OpenReader();
  const FetchCase cases[] = {
      {u"", u"", {"ADD_ONE|PROCEDURE", "F|FUNCTION", "TWICE|FUNCTION"}},
      {u"", u"FUNCTION", {"F|FUNCTION", "TWICE|FUNCTION"}},
      {u"ADD_ONE", u"", {"ADD_ONE|PROCEDURE"}},
      {u"ADD_ONE", u"FUNCTION", {}},
  };
  ExpectRows(
      cases, [&](auto name, auto type) { return r->Reader.FetchProcedures(u"", u"", name, type); }, 2, 3);
  EXPECT_EQ(Rows(r->Reader.FetchProcedureSources(u"", u"", u""), 2, 5),
            Lines{"ADD_ONE|PROCEDURE|BEGIN B = A + 1; SUSPEND; END|-"});
  // Procedure, parameter, mode, type name, precision, scale, position,
  // nullable, framework type, fixed length, Unicode, long, unsigned. A
  // function's arguments carry the function's name and, for a function
  // written in SQL, no type of their own.
  EXPECT_EQ(Rows(r->Reader.FetchProcedureParameters(u"", u"", u"ADD_ONE", u""), 2, 14),
            (Lines{"ADD_ONE|A|IN|INTEGER|0|0|1|1|6|T|F|F|F", "ADD_ONE|S|IN|VARCHAR|10|0|2|1|26|F|T|F|T",
                   "ADD_ONE|B|OUT|NUMERIC|9|2|1|1|8|T|F|F|F"}));
  EXPECT_EQ(Rows(r->Reader.FetchProcedureParameters(u"", u"", u"", u"TWICE"), 2, 14),
            (Lines{"TWICE|TWICE|IN|-|-|0|1|0|-|-|-|-|-", "TWICE|TWICE|OUT|-|-|0|0|0|-|-|-|-|-"}));
}

TEST_P(HostContext, UsersWithPrivilegesAndRoles) {
  CreateSchema();
  auto r = OpenReader();
  std::string owner = Db->User();
  std::transform(owner.begin(), owner.end(), owner.begin(), [](unsigned char c) { return std::toupper(c); });
  Lines users = {owner, "PUBLIC", "SOMEONE"};
  std::sort(users.begin(), users.end());
  EXPECT_EQ(Rows(r->Reader.FetchUsers(), 0, 0), users);
  EXPECT_EQ(Rows(r->Reader.FetchRoles(), 0, 0), (Lines{"R1", "RDB$ADMIN"}));
}

// The framework's road on this platform: a driver of the package gives the
// default connection properties, the host names the client library and
// the database, the driver takes every property, and the reader comes from
// the command factory that "MetaDataPackageLoader" names.
TEST_P(HostContext, FrameworkConnectsWithThePackagesPropertiesAndFindsItsReader) {
  CreateSchema();
  DBXNorvakInterBase::Initialize();
  for (const std::u16string_view driverName : {u"NorvakInterBase", u"NorvakFirebird"}) {
    SCOPED_TRACE(dbxhost::ToUtf8(driverName));
    TDBXContext framework;
    const auto driver =
        TDBXDriverRegistry::Instance().CreateDriver(driverName, TDBXDriverDef{&framework, nullptr});
    ASSERT_NE(driver, nullptr);
    TDBXProperties& properties = driver->DriverProperties();
    properties.SetValue(u"VendorLib", dbxhost::ToUtf16(dbx::test::ServerSettings::Get().ClientLib));
    properties.SetValue(u"Database", dbxhost::ToUtf16(Db->ConnectString()));
    properties.SetValue(u"User_Name", dbxhost::ToUtf16(Db->User()));
    properties.SetValue(u"Password", dbxhost::ToUtf16(Db->Password()));
    const std::u16string loader = properties.GetValue(u"MetaDataPackageLoader");
    const auto factory = TDBXClassRegistry::Instance().CreateInstance(loader.substr(0, loader.find(u',')));
    ASSERT_NE(factory, nullptr);

    TDBXHostConnection connection(*Library, properties);
    TDBXHostProviderContext context(*Library, connection.Handle());
    const auto reader = factory->CreateMetaDataReader();
    reader->SetContext(&context);
    EXPECT_EQ(Rows(reader->FetchTables(u"", u"", u"", u"TABLE"), 2, 3), (Lines{"DEPT|TABLE", "EMP|TABLE"}));
    EXPECT_EQ(context.GetVendorProperty(u"UnicodeEncoding"), u"True");
  }
  DBXNorvakInterBase::Finalize();
}

// A failed connect raises the driver's message and leaves no handle open.
TEST_P(HostContext, ConnectionFromPropertiesReportsAFailedConnect) {
  TDBXContext framework;
  TDBXProperties properties(&framework);
  properties.SetValue(u"GetDriverFunc", u"getSQLDriverFirebird");
  properties.SetValue(u"Database", dbxhost::ToUtf16(Db->ConnectString() + ".missing"));
  properties.SetValue(u"User_Name", dbxhost::ToUtf16(Db->User()));
  properties.SetValue(u"Password", dbxhost::ToUtf16(Db->Password()));
  try {
    TDBXHostConnection connection(*Library, properties);
    ADD_FAILURE() << "connected to a missing database";
  } catch (const TDBXHostError& e) {
    EXPECT_EQ(e.Result(), dbxhost::DBXErrException);
    EXPECT_NE(std::string(e.what()).find("connect: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(".missing"), std::string::npos) << e.what();
  }
}

// Runs Sql inside an EXECUTE BLOCK whose local variables stand for its
// named parameters (so the text runs verbatim), counts its rows into n and
// raises when the Check condition on n fails.
struct QueryCase {
  std::u16string Sql;
  int Columns;
  std::vector<std::pair<std::string, std::string>> Values;  // parameter -> SQL literal
  std::string Check;                                        // a condition on n that must hold
};

std::string CountingBlock(const QueryCase& q) {
  static const char* const kNames[] = {"CATALOG_NAME",
                                       "SCHEMA_NAME",
                                       "TABLE_NAME",
                                       "VIEW_NAME",
                                       "INDEX_NAME",
                                       "FOREIGN_KEY_NAME",
                                       "PRIMARY_CATALOG_NAME",
                                       "PRIMARY_SCHEMA_NAME",
                                       "PRIMARY_TABLE_NAME",
                                       "PRIMARY_KEY_NAME",
                                       "PROCEDURE_NAME",
                                       "PROCEDURE_TYPE",
                                       "PARAMETER_NAME",
                                       "TABLES",
                                       "VIEWS",
                                       "SYSTEM_TABLES"};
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
TEST_P(HostContext, EveryQueryTextRunsOnTheServer) {
  CreateSchema();
  Db->Execute("CREATE EXCEPTION dbx_check 'check failed'");
  TDBXHostProviderContext context(*Library, Connected(u"True", u"False"));
  TDBXNorvakInterbaseMetaDataReader r;
  r.SetContext(&context);
  ASSERT_TRUE(r.GetIsFirebird());
  const QueryCase cases[] = {
      {r.GetSqlForTables(), 4, {{"TABLE_NAME", "'EMP'"}, {"TABLES", "'TABLE'"}}, "n = 1"},
      {r.GetSqlForTables(), 4, {{"VIEWS", "'VIEW'"}}, "n = 1"},
      {r.GetSqlForTables(), 4, {{"SYSTEM_TABLES", "'SYSTEM TABLE'"}}, "n > 20"},
      {r.GetSqlForViews(), 4, {}, "n = 1"},
      {r.GetSqlForColumns(), 14, {{"TABLE_NAME", "'EMP'"}}, "n = 15"},
      {r.GetSqlForIndexes(), 8, {{"TABLE_NAME", "'EMP'"}}, "n = 4"},
      {r.GetSqlForIndexColumns(), 7, {{"TABLE_NAME", "'EMP'"}, {"INDEX_NAME", "'EMP_SAL'"}}, "n = 1"},
      {r.GetSqlForForeignKeys(), 4, {{"TABLE_NAME", "'EMP'"}}, "n = 1"},
      {r.GetSqlForForeignKeyColumns(), 11, {{"PRIMARY_TABLE_NAME", "'DEPT'"}}, "n = 2"},
      {r.GetSqlForProcedures(), 4, {{"PROCEDURE_NAME", "'ADD_ONE'"}}, "n = 1"},
      {r.GetSqlForProcedures(), 4, {{"PROCEDURE_TYPE", "'FUNCTION'"}, {"PROCEDURE_NAME", "'F'"}}, "n = 1"},
      {r.GetSqlForProcedureSources(), 6, {{"PROCEDURE_NAME", "'ADD_ONE'"}}, "n = 1"},
      {r.GetSqlForProcedureParameters(), 12, {{"PROCEDURE_NAME", "'ADD_ONE'"}}, "n = 3"},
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

INSTANTIATE_TEST_SUITE_P(Targets, HostContext, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(dbx::test::TargetName(info.param)); });

}  // namespace
}  // namespace dbx
