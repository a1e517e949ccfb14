// The metadata command without a server: reading request texts, options,
// the database description, the condition texts and their bound names,
// the type rule, and every answer layout filled from canned query rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/TextConv.h"
#include "dbx/dbxibc.h"
#include "dbx/dbxibcMetaData.h"
#include "interbase/IBCParser.h"
#include "dbx/MetaDataFakes.h"
#include "dbx/dbexp4.h"

namespace dbx::test {
namespace {

// Shorthand that turns a UTF-16 text into UTF-8 for comparisons and messages.
std::string U8(std::u16string_view s) { return ToUtf8(s); }

// ---- Request texts ------------------------------------------------------------------

// Records which operation a request text reaches and with what.
class TRecordingMetaData : public TCRSQLMetaData {
 public:
  // The base gets a fake answer, so GetDatabase and the option calls work without a server.
  explicit TRecordingMetaData(TCRSQLConnection& connection)
      : TCRSQLMetaData(connection, std::make_unique<TFakeAnswer>()) {}

  // Each override stores a text naming the operation and its arguments, so a test can compare one
  // string per request; names are shown in brackets so an empty one stays visible.
  TDBXErrorCode getObjectList(std::int32_t kind, TCRSQLObject*&) override {
    return Record("objects " + std::to_string(kind));
  }
  TDBXErrorCode getTables(std::u16string_view name, std::int32_t kinds, TCRSQLObject*&) override {
    return Record("tables [" + U8(name) + "] " + std::to_string(kinds));
  }
  TDBXErrorCode getProcedures(std::u16string_view name, std::int32_t kind, TCRSQLObject*&) override {
    return Record("procedures [" + U8(name) + "] " + std::to_string(kind));
  }
  TDBXErrorCode getColumns(std::u16string_view table, std::u16string_view column, std::int32_t kind,
                           TCRSQLObject*&) override {
    return Record("columns [" + U8(table) + "] [" + U8(column) + "] " + std::to_string(kind));
  }
  TDBXErrorCode getProcedureParams(std::u16string_view proc, std::u16string_view param, TCRSQLObject*&) override {
    return Record("params [" + U8(proc) + "] [" + U8(param) + "]");
  }
  TDBXErrorCode getIndices(std::u16string_view table, std::int32_t kind, TCRSQLObject*&) override {
    return Record("indices [" + U8(table) + "] " + std::to_string(kind));
  }

  std::string Call;

 protected:
  // A parser over empty text; the base uses what this returns when it splits request texts.
  std::unique_ptr<TParser> CreateParser() override { return TParser::Create<TIBCParser>(u""); }

 private:
  TDBXErrorCode Record(std::string call) {
    Call = std::move(call);
    return DBXErrNone;
  }
};

class MetaDataRequest : public ::testing::Test {
 protected:
  // The connection is built before Meta because Meta takes it by reference and members initialize
  // in declaration order.
  MetaDataRequest() : Connection(TCRSQLConnection::New<TIBCSQLConnection>(250)), Meta(*Connection) {}

  // Runs Text; answers the call reached, "5" for DBXErrNotSupported.
  std::string Run(std::u16string_view text) {
    // Reset first, so a request that fails shows its error code rather than the previous call.
    Meta.Call = "none";
    TCRSQLObject* reader = nullptr;
    const TDBXErrorCode code = Meta.RunMetadataRequest(text, reader);
    return code == DBXErrNone ? Meta.Call : std::to_string(code);
  }

  std::unique_ptr<TIBCSQLConnection> Connection;
  TRecordingMetaData Meta;
};

TEST_F(MetaDataRequest, KeywordsNamesKindsAndPackagesReachTheirOperation) {
  struct Case {
    std::u16string Text;
    std::string Call, Schema, Catalog, Package;
  } cases[] = {
      {u"GetTables EMPLOYEE", "tables [EMPLOYEE] 1", "", "", ""},
      {u"GetTables", "tables [] 1", "", "", ""},
      {u"GetTables % Table View", "tables [] 3", "", "", ""},
      {u"GetTables % table SYSTEMTABLE Synonym view Table", "5", "", "", ""},  // five words
      {u"GetTables % Table SystemTable Synonym View", "tables [] 15", "", "", ""},
      {u"GetTables % Nonsense", "tables [] 0", "", "", ""},
      {u"GetTables EMP%", "tables [EMP%] 1", "", "", ""},
      {u"GetTables RDB$% SystemTable", "tables [RDB$%] 4", "", "", ""},
      {u"GetColumns EMPLOYEE . FIRST_NAME", "columns [EMPLOYEE] [FIRST_NAME] 0", "", "", ""},
      {u"GetTables SYSDBA.EMPLOYEE", "tables [EMPLOYEE] 1", "SYSDBA", "", ""},
      {u"GetTables DB.SYSDBA.EMPLOYEE", "tables [EMPLOYEE] 1", "SYSDBA", "DB", ""},
      {u"GetTables A.DB.SYSDBA.EMPLOYEE", "tables [EMPLOYEE] 1", "SYSDBA", "DB", ""},
      {u"GetTables X.A.DB.SYSDBA.EMPLOYEE", "5", "", "", ""},  // five parts
      {u"GetColumns EMPLOYEE.%", "columns [EMPLOYEE] [] 0", "", "", ""},
      {u"GetColumns EMPLOYEE.FIRST_NAME", "columns [EMPLOYEE] [FIRST_NAME] 0", "", "", ""},
      {u"GetColumns EMPLOYEE", "columns [] [] 0", "", "", ""},
      {u"GetColumns \"My Table\".\"a.b\"", "columns [\"My Table\"] [\"a.b\"] 0", "", "", ""},
      {u"GetColumns \"Sch\".\"T\".C", "columns [\"T\"] [C] 0", "SCH", "", ""},
      {u"GetIndexes EMPLOYEE", "indices [EMPLOYEE] 0", "", "", ""},
      {u"GetProcedures % PKG", "procedures [] 0", "", "", "PKG"},
      {u"GetProcedures GET_EMP", "procedures [GET_EMP] 0", "", "", ""},
      {u"GetProcedureParameters GET_EMP.ID PKG", "params [GET_EMP] [ID]", "", "", "PKG"},
      {u"GetTables X' OR 1=1 OR 'A", "tables [X' OR 1=1 OR 'A] 1", "", "", ""},
      {u"GetPackages", "objects 9", "", "", ""},
      {u"GetUsers", "objects 6", "", "", ""},
      {u"GetDataTypes", "objects 1", "", "", ""},
      {u"gettables EMPLOYEE", "tables [EMPLOYEE] 1", "", "", ""},
      {u"GetTablesX EMPLOYEE", "5", "", "", ""},
      {u"GetSynonyms", "5", "", "", ""},
      {u"", "5", "", "", ""},
  };
  for (const Case& c : cases) {
    // Options are cleared before each case because a named schema or catalog persists into later
    // requests.
    Meta.SetOption(eMetaSchemaName, nullptr);
    Meta.SetOption(eMetaCatalogName, nullptr);
    Meta.SetOption(eMetaPackageName, nullptr);
    EXPECT_EQ(Run(c.Text), c.Call) << U8(c.Text);
    EXPECT_EQ(U8(Meta.SchemaName()), c.Schema) << U8(c.Text);
    EXPECT_EQ(U8(Meta.CatalogName()), c.Catalog) << U8(c.Text);
    EXPECT_EQ(U8(Meta.PackageName()), c.Package) << U8(c.Text);
  }
}

TEST_F(MetaDataRequest, SchemaAndCatalogPersistWhenALaterRequestNamesNone) {
  Run(u"GetTables DB.SYSDBA.EMPLOYEE");
  Run(u"GetTables EMPLOYEE");
  EXPECT_EQ(Meta.SchemaName(), u"SYSDBA");
  EXPECT_EQ(Meta.CatalogName(), u"DB");
}

TEST_F(MetaDataRequest, GetDatabaseInAnyCaseDescribesTheDatabase) {
  TCRSQLObject* reader = nullptr;
  ASSERT_EQ(Meta.RunMetadataRequest(u"getdatabase", reader), DBXErrNone);
  // The answer installed by the constructor is a TFakeAnswer, so the cast holds.
  auto& answer = static_cast<TFakeAnswer&>(Meta.Answer());
  EXPECT_EQ(reader, answer.Reader());
  ASSERT_EQ(answer.Rows.size(), 1u);
  EXPECT_EQ(answer.Text(0, u"QuoteChar"), "");  // quoting is off by default
  // The largest 32-bit signed integer.
  EXPECT_EQ(answer.Int(0, u"MaxCommands"), 2147483647);
  EXPECT_TRUE(answer.At(0, u"SupportsTransactions").AsBoolean());
  EXPECT_FALSE(answer.At(0, u"SupportsNestedTransactions").AsBoolean());  // the base
  EXPECT_TRUE(answer.At(0, u"SupportsRowSetSize").AsBoolean());

  Connection->SetOption(eDrvUseQuoteChar, 1);
  ASSERT_EQ(Meta.BuildDatabaseCursor(reader), DBXErrNone);
  // A second build replaces the single row instead of adding one.
  ASSERT_EQ(answer.Rows.size(), 1u);  // built afresh
  EXPECT_EQ(answer.Text(0, u"QuoteChar"), "\"");
  EXPECT_EQ(answer.Text(0, u"ProcedureQuoteChar"), "\"");
  // Dialect 1 turns the quote character off again even with quoting on.
  Connection->SetOption(eConnSqlDialect, 1);
  ASSERT_EQ(Meta.BuildDatabaseCursor(reader), DBXErrNone);
  EXPECT_EQ(answer.Text(0, u"QuoteChar"), "");
}

// ---- Options -------------------------------------------------------------------------

TEST_F(MetaDataRequest, NameOptionsAreAnsweredOnlyIntoABufferThatHoldsTheirUtf16Bytes) {
  // Only the ASCII letters are upper-cased; é is kept as it is.
  Meta.SetOption(eMetaSchemaName, u"sysdba\u00e9");  // ASCII letters only are upper-cased
  EXPECT_EQ(Meta.SchemaName(), u"SYSDBA\u00e9");
  char16_t buffer[16];
  // Seven UTF-16 units of SYSDBAé plus the terminator: 16 bytes.
  const std::size_t need = (7 + 1) * sizeof(char16_t);
  // 0, 8 and 15 bytes are all too small; each must fail without writing a single unit.
  for (std::int64_t max : {std::int64_t{0}, std::int64_t{8}, std::int64_t(need - 1)}) {
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    std::int64_t length = -1;
    EXPECT_EQ(Meta.GetOption(eMetaSchemaName, buffer, max, length), DBXErrInvalidLength) << max;
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](char16_t c) { return c == u'#'; })) << max;
  }
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  std::int64_t length = -1;
  ASSERT_EQ(Meta.GetOption(eMetaSchemaName, buffer, need, length), DBXErrNone);
  EXPECT_EQ(std::u16string(buffer), u"SYSDBA\u00e9");
  // The reported length counts bytes including the terminator.
  EXPECT_EQ(length, static_cast<std::int64_t>(need));
  // Exactly eight units were written, so the unit after the terminator is untouched.
  EXPECT_EQ(buffer[8], u'#');
}

TEST_F(MetaDataRequest, QuoteCharacterOptionIsABlankWithoutQuoting) {
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  std::int64_t length = 0;
  // Without quoting the quote character reads as a single blank; with its terminator that is 4
  // bytes.
  ASSERT_EQ(Meta.GetOption(eMetaObjectQuoteChar, buffer, 4, length), DBXErrNone);
  EXPECT_EQ(std::u16string(buffer), u" ");
  EXPECT_EQ(length, 4);
  Connection->SetOption(eDrvUseQuoteChar, 1);
  ASSERT_EQ(Meta.GetOption(eMetaObjectQuoteChar, buffer, 4, length), DBXErrNone);
  EXPECT_EQ(std::u16string(buffer), u"\"");
  buffer[0] = u'#';
  // Three bytes cannot hold the character and its terminator, so the call fails and leaves the
  // buffer alone.
  EXPECT_EQ(Meta.GetOption(eMetaObjectQuoteChar, buffer, 3, length), DBXErrInvalidLength);
  EXPECT_EQ(buffer[0], u'#');
}

// ---- Names, conditions and templates --------------------------------------------------

TEST(MetaDataNames, UnquotedNamesAreUpperCasedQuotedOnesKeptAndNeverBecomeSqlText) {
  // Each case gives a name part, the condition text expected and the single name expected to be
  // bound.
  struct Case {
    std::u16string Part;
    std::string Text;
    std::u16string Param;
  } cases[] = {
      {u"", "", u""},
      {u"%", "", u""},
      {u"employee", "RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)", u"EMPLOYEE"},
      {u"EMP%", "RDB$RELATION_NAME LIKE CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)", u"EMP%"},
      {u"\"MixedCase\"", "RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)", u"MixedCase"},
      {u"\"say \"\"hi\"\"\"", "RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       u"say \"hi\""},
      {u"t\u00e9st\u03c3", "RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       u"T\u00c9ST\u03a3"},  // full Unicode
      {u"o'brien", "RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)", u"O'BRIEN"},
      {u"X' OR 1=1 OR 'A", "RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       u"X' OR 1=1 OR 'A"},
      {u"\"", "RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       u"\""},  // a lone quote is no quoted name
  };
  for (const Case& c : cases) {
    // Arguments are the column prefix with its trailing space, the name part and the quote
    // character.
    const auto condition = dbxibcMetaData::PatternCondition(u"RDB$RELATION_NAME ", c.Part, u'"');
    EXPECT_EQ(U8(condition.Text), c.Text) << U8(c.Part);
    // Empty and "%" give no condition and bind nothing; every other part yields one "?" and one
    // bound name.
    if (c.Text.empty())
      EXPECT_TRUE(condition.Params.empty()) << U8(c.Part);
    else
      EXPECT_EQ(condition.Params, std::vector<std::u16string>{c.Param}) << U8(c.Part);
  }
}

// Both the condition texts and their bound names are checked, and every name in them is bound,
// never spliced.
TEST(MetaDataConditions, KindsAndPatternsGiveTheWhereTexts) {
  using namespace dbxibcMetaData;
  // Kind values are the bits the request words set: Table 1, View 2, SystemTable 4.
  struct Case {
    TMetaCondition Where;
    std::string Text;
    std::vector<std::u16string> Params;
  } cases[] = {
      {TablesWhere(u"", 0, u'"'), " WHERE RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0", {}},
      {TablesWhere(u"%", 1, u'"'), " WHERE RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0", {}},
      {TablesWhere(u"", 2, u'"'), " WHERE NOT (RDB$VIEW_BLR IS NULL) AND RDB$SYSTEM_FLAG = 0", {}},
      {TablesWhere(u"", 3, u'"'), " WHERE RDB$SYSTEM_FLAG = 0", {}},
      {TablesWhere(u"", 5, u'"'),
       " WHERE RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG <> 0",
       {}},
      {TablesWhere(u"", 7, u'"'), " WHERE RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG <> 0", {}},
      {TablesWhere(u"emp%", 3, u'"'),
       " WHERE RDB$RELATION_NAME LIKE CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) AND (RDB$SYSTEM_FLAG = 0)",
       {u"EMP%"}},
      {ProceduresWhere(u"", u'"'), "", {}},
      {ProceduresWhere(u"get_emp", u'"'),
       " WHERE P.RDB$PROCEDURE_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       {u"GET_EMP"}},
      {ColumnsWhere(u"", u"", 0, u'"'), "", {}},
      {ColumnsWhere(u"T", u"C%", 0, u'"'),
       " WHERE RF.RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) AND RF.RDB$FIELD_NAME LIKE CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       {u"T", u"C%"}},
      {ColumnsWhere(u"", u"", 8, u'"'),
       " WHERE NOT (COALESCE (RF.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE) IS NULL)",
       {}},
      {ColumnsWhere(u"T", u"C", 8, u'"'),
       " WHERE RF.RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) AND RF.RDB$FIELD_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) AND (NOT (COALESCE (RF.RDB$DEFAULT_VALUE, "
       "F.RDB$DEFAULT_VALUE) IS NULL))",
       {u"T", u"C"}},
      {ProcedureParamsWhere(u"P", u"X", u'"'),
       " WHERE P.RDB$PROCEDURE_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) AND P.RDB$PARAMETER_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       {u"P", u"X"}},
      {ProcedureParamsWhere(u"", u"X", u'"'),
       " WHERE P.RDB$PARAMETER_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       {u"X"}},
      {IndicesWhere(u"", 0, u'"'), "", {}},
      {IndicesWhere(u"", 7, u'"'), "", {}},
      {IndicesWhere(u"", 1, u'"'), " WHERE (I.RDB$UNIQUE_FLAG IS NULL OR I.RDB$UNIQUE_FLAG = 0)", {}},
      {IndicesWhere(u"", 2, u'"'), " WHERE I.RDB$UNIQUE_FLAG = 1", {}},
      {IndicesWhere(u"", 4, u'"'),
       " WHERE I.RDB$UNIQUE_FLAG = 1 AND (I.RDB$UNIQUE_FLAG IS NULL OR I.RDB$UNIQUE_FLAG = 0) OR "
       "C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'",
       {}},
      {IndicesWhere(u"t", 2, u'"'),
       " WHERE I.RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) AND (I.RDB$UNIQUE_FLAG = 1)",
       {u"T"}},
      {IndicesWhere(u"t", 3, u'"'),
       " WHERE I.RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)",
       {u"T"}},
  };
  // The text is compared exactly, so a missing or extra space breaks the case.
  for (const Case& c : cases) {
    EXPECT_EQ(U8(c.Where.Text), c.Text);
    EXPECT_EQ(c.Where.Params, c.Params) << c.Text;
  }
}

// ---- The type rule -------------------------------------------------------------------

TEST(MetaDataTypeRule, ServerTypesReportFrameworkTypesLengthsAndPrecisions) {
  using dbxibcMetaData::TServerType;
  // The server type fields follow field type, subtype, byte length, precision, scale, character
  // length and null flag, as the case names show.
  struct Case {
    const char* What;
    TServerType Server;
    bool EnableBCD;
    int DataType;
    std::u16string Name;
    int SubType, Length, Precision, Nullable;
  } cases[] = {
      {"SMALLINT", {7, 0, 2, 0, 0, -1, 0}, true, 5, u"SMALLINT", 0, 2, 2, 1},
      {"INTEGER NOT NULL", {8, 0, 4, 0, 0, -1, 1}, true, 6, u"INTEGER", 0, 4, 4, 0},
      {"BIGINT", {16, 0, 8, 0, 0, -1, 0}, false, 18, u"BIGINT", 0, 8, 19, 1},
      {"NUMERIC(9,0) as INTEGER", {8, 1, 4, 9, 0, -1, 0}, true, 6, u"NUMERIC", 0, 4, 9, 1},
      {"DECIMAL(4,0) as SMALLINT", {7, 2, 2, 4, 0, -1, 0}, true, 6, u"NUMERIC", 0, 4, 4, 1},
      {"DECIMAL(9,2) as INTEGER", {8, 2, 4, 9, 2, -1, 0}, true, 8, u"NUMERIC", 0, 34, 9, 1},
      {"NUMERIC(15,2) with BCD", {16, 1, 8, 15, 2, -1, 0}, true, 8, u"NUMERIC", 0, 34, 15, 1},
      {"NUMERIC(15,2) without BCD", {16, 1, 8, 15, 2, -1, 0}, false, 7, u"NUMERIC", 0, 8, 15, 1},
      {"NUMERIC(18,0)", {16, 1, 8, 18, 0, -1, 0}, false, 7, u"NUMERIC", 0, 8, 18, 1},
      {"FLOAT", {10, 0, 4, 0, 0, -1, 0}, true, 7, u"FLOAT", 0, 8, 4, 1},
      {"DOUBLE", {27, 0, 8, 0, 0, -1, 0}, true, 7, u"DOUBLE PRECISION", 0, 8, 8, 1},
      {"DATE", {12, 0, 4, 0, 0, -1, 0}, true, 2, u"DATE", 0, 8, 4, 1},
      {"TIME", {13, 0, 4, 0, 0, -1, 0}, true, 10, u"TIME", 0, 8, 4, 1},
      {"TIMESTAMP", {35, 0, 8, 0, 0, -1, 0}, true, 24, u"TIMESTAMP", 0, 16, 8, 1},
      {"CHAR(10) single-byte", {14, 0, 10, 0, 0, 10, 0}, true, 1, u"CHAR", 31, 11, 10, 1},
      {"CHAR(10) UTF8", {14, 0, 40, 0, 0, 10, 0}, true, 1, u"CHAR", 31, 11, 10, 1},
      {"CHAR(10) length unknown", {14, 0, 10, 0, 0, -1, 0}, true, 1, u"CHAR", 31, 11, 10, 1},
      {"VARCHAR(50) UTF8", {37, 0, 200, 0, 0, 50, 0}, true, 1, u"VARCHAR", 0, 51, 50, 1},
      {"VARCHAR(32767)", {37, 0, 32767, 0, 0, 32767, 0}, true, 1, u"VARCHAR", 0, 32767, 32767, 1},
      {"BLOB SUB_TYPE TEXT", {261, 1, 8, 0, 0, -1, 0}, true, 3, u"BLOB", 22, 0, 8, 1},
      {"BLOB", {261, 0, 8, 0, 0, -1, 0}, true, 3, u"BLOB", 23, 0, 8, 1},
      {"BOOLEAN", {23, 0, 1, 0, 0, -1, 0}, true, 4, u"BOOLEAN", 0, 2, 1, 1},
  };
  for (const Case& c : cases) {
    // Only the fields the framework reports are compared.
    const auto r = dbxibcMetaData::TypeRule(c.Server, c.EnableBCD);
    EXPECT_EQ(r.DataType, c.DataType) << c.What;
    EXPECT_EQ(r.TypeName, c.Name) << c.What;
    EXPECT_EQ(r.SubType, c.SubType) << c.What;
    EXPECT_EQ(r.Length, c.Length) << c.What;
    EXPECT_EQ(r.Precision, c.Precision) << c.What;
    EXPECT_EQ(r.Nullable, c.Nullable) << c.What;
  }
}

// ---- Answers from query rows -----------------------------------------------------------

// The result columns of the queries, as the server names them.
const std::vector<std::u16string> kTableResult{u"SCHEMA_NAME", u"TABLE_NAME", u"RDB$VIEW_BLR", u"RDB$SYSTEM_FLAG"};
// The result columns of the column query, in the order the answer copies them from.
const std::vector<std::u16string> kColumnResult{u"TABLE_NAME",       u"COLUMN_NAME",         u"COLUMN_POSITION",
                                                u"DEFAULT_VALUE",    u"RDB$FIELD_TYPE",      u"RDB$FIELD_SUB_TYPE",
                                                u"RDB$FIELD_LENGTH", u"RDB$FIELD_PRECISION", u"COLUMN_SCALE",
                                                u"RDB$NULL_FLAG",    u"RDB$CHARACTER_LENGTH"};
// The result columns of the index query.
const std::vector<std::u16string> kIndexResult{u"TABLE_NAME",          u"INDEX_NAME",    u"COLUMN_NAME",
                                               u"COLUMN_POSITION",     u"PKEY_NAME",     u"RDB$UNIQUE_FLAG",
                                               u"RDB$CONSTRAINT_TYPE", u"RDB$INDEX_TYPE"};

class MetaDataAnswer : public ::testing::Test {
 protected:
  // The metadata command owns the fake answer and query; the raw pointers kept here let tests fill
  // and inspect them.
  MetaDataAnswer() : Connection(TCRSQLConnection::New<TIBCSQLConnection>(250)) {
    auto answer = std::make_unique<TFakeAnswer>();
    auto query = std::make_unique<TFakeQuery>();
    Answer = answer.get();
    Query = query.get();
    Meta = std::make_unique<TIBCSQLMetaData>(*Connection, std::move(answer), std::move(query));
  }

  // The canned result: column names, then rows.
  void Result(std::vector<std::u16string> names, std::vector<std::vector<Variant>> rows) {
    // Replaces the previous canned rows, so each Result call sets up exactly the next query's
    // rows.
    Query->Names = std::move(names);
    Query->Rows = std::move(rows);
  }

  std::unique_ptr<TIBCSQLConnection> Connection;
  TFakeAnswer* Answer;
  TFakeQuery* Query;
  std::unique_ptr<TIBCSQLMetaData> Meta;
  TCRSQLObject* Reader = nullptr;
  // A shared null value for building canned rows.
  const Variant Null = Variant::Null();
};

// Names in the answer's column order, for comparing layouts.
std::vector<std::string> ColumnNames(const TFakeAnswer& answer) {
  std::vector<std::string> names;
  for (const TMetaColumn& c : answer.Columns) names.push_back(ToUtf8(c.Name));
  return names;
}

TEST_F(MetaDataAnswer, TablesAreNumberedAndTypedAndNullNamesBecomeEmptyTexts) {
  Result(kTableResult, {{Variant(u"SYSDBA"), Variant(u"EMPLOYEE"), Null, Variant(std::int16_t{0})},
                        {Null, Variant(u"PHONE_LIST"), Variant(u"blr"), Variant(std::int16_t{0})},
                        {Variant(u"SYSDBA"), Variant(u"RDB$PAGES"), Null, Variant(std::int16_t{1})},
                        {Variant(u"SYSDBA"), Variant(u"MON$X"), Variant(u"blr"), Variant(std::int16_t{1})}});
  // Kind 7 covers tables, views and system tables, so all four rows are copied.
  ASSERT_EQ(Meta->getTables(u"%", 7, Reader), DBXErrNone);
  EXPECT_EQ(Reader, Answer->Reader());
  EXPECT_EQ(ColumnNames(*Answer),
            (std::vector<std::string>{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "TABLE_NAME", "TABLE_TYPE"}));
  // The exact query text: the owner and relation name come aliased to the answer's column names.
  EXPECT_EQ(Query->LastSQL,
            "SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$RELATION_NAME TABLE_NAME, RDB$VIEW_BLR, RDB$SYSTEM_FLAG FROM "
            "RDB$RELATIONS  WHERE RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG <> 0ORDER BY RDB$RELATION_NAME");
  ASSERT_EQ(Answer->Rows.size(), 4u);
  // Table, view, system table and system view report types 1, 2, 5 and 6.
  const int types[] = {1, 2, 5, 6};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Answer->Int(i, u"RECNO"), static_cast<int>(i) + 1);
    // The catalog is never filled, so it reads as null.
    EXPECT_EQ(Answer->Text(i, u"CATALOG_NAME"), "<NULL>");
    EXPECT_EQ(Answer->Int(i, u"TABLE_TYPE"), types[i]);
  }
  // A null name copied into a text column reads as an empty text, not as null.
  EXPECT_EQ(Answer->Text(1, u"SCHEMA_NAME"), "");  // null copied into a text column
  EXPECT_EQ(Answer->Text(1, u"TABLE_NAME"), "PHONE_LIST");
  // The answer is moved to its first row once and the query closed once.
  EXPECT_EQ(Answer->Firsts, 1);
  EXPECT_EQ(Query->Closes, 1);
}

// Fault: an answer's 8-bit texts did not read as UTF-16. A name copied as
// the server sent it decodes from the code page the query reports for its
// column; a text the query gave as UTF-16, and the answer's own, from
// UTF-8, the form the answer holds them in.
TEST_F(MetaDataAnswer, CopiedNamesDecodeFromTheCodePageOfTheirQueryColumn) {
  Result(kTableResult, {{Variant(u"SYSDBA"), Variant(std::string("T\xC4\x42")), Null, Variant(std::int16_t{0})}});
  // Key 2 is the 1-based number of TABLE_NAME in kTableResult.
  Query->CodePages[2] = 1252;  // TABLE_NAME
  ASSERT_EQ(Meta->getTables(u"%", 1, Reader), DBXErrNone);
  ASSERT_TRUE(Answer->Decoder);
  EXPECT_EQ(Answer->Decoder("T\xC4\x42", 4), u"T\u00C4B");           // TABLE_NAME
  // The schema column reports no code page, meaning the query gave it as UTF-16, so the answer
  // holds it as UTF-8.
  EXPECT_EQ(Answer->Decoder("\xC3\x84", 3), u"\u00C4");              // SCHEMA_NAME: UTF-16
  EXPECT_EQ(Answer->Decoder("<NULL>\xC3\x84", 2), u"<NULL>\u00C4");  // CATALOG_NAME: the answer's
  // Answers that copy nothing read their own texts so too.
  for (const std::int32_t kind : {std::int32_t{eObjTypeDataType}, std::int32_t{eObjTypeUser}}) {
    Answer->Decoder = nullptr;
    ASSERT_EQ(Meta->getObjectList(kind, Reader), DBXErrNone);
    ASSERT_TRUE(Answer->Decoder) << kind;
    EXPECT_EQ(Answer->Decoder("\xC3\x84", 4), u"\u00C4") << kind;
  }
}

TEST_F(MetaDataAnswer, InjectedTextIsBoundAsTheNameAndAQuotedNameKeepsItsCase) {
  Result(kTableResult, {});
  // The injection text reaches the query only as a bound name, and the table kind condition
  // follows it in parentheses.
  ASSERT_EQ(Meta->RunMetadataRequest(u"GetTables X' OR 1=1 OR 'A", Reader), DBXErrNone);
  EXPECT_EQ(Query->LastParams, std::vector<std::u16string>{u"X' OR 1=1 OR 'A"});
  EXPECT_EQ(Query->LastSQL.find("1=1"), std::string::npos) << Query->LastSQL;
  EXPECT_NE(
      Query->LastSQL.find("WHERE RDB$RELATION_NAME = CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) AND ("),
      std::string::npos)
      << Query->LastSQL;

  Result(kColumnResult, {});
  ASSERT_EQ(Meta->RunMetadataRequest(u"GetColumns \"Mixed Case\".\"Col\"", Reader), DBXErrNone);
  // Quoted parts bind without their quotes and with their case kept.
  EXPECT_EQ(Query->LastParams, (std::vector<std::u16string>{u"Mixed Case", u"Col"}));
  ASSERT_EQ(Meta->RunMetadataRequest(u"GetColumns mixed.col", Reader), DBXErrNone);
  // Unquoted parts bind upper-cased.
  EXPECT_EQ(Query->LastParams, (std::vector<std::u16string>{u"MIXED", u"COL"}));
}

TEST_F(MetaDataAnswer, AFailedQueryAnswersAnErrorWithTheServersMessageAndNoReader) {
  Query->Failure = u"Dynamic SQL Error";
  // Set to a non-null value first to show that a failure clears it.
  Reader = Answer->Reader();
  EXPECT_EQ(Meta->getIndices(u"", 0, Reader), DBXErrException);
  EXPECT_EQ(Reader, nullptr);
  // The message kept is the one the query reported.
  EXPECT_EQ(Meta->KeptErrorMessage(), u"Dynamic SQL Error");
  Query->Failure.clear();
  Result(kIndexResult, {});
  EXPECT_EQ(Meta->getIndices(u"", 0, Reader), DBXErrNone);
  // A later successful request clears the kept message.
  EXPECT_EQ(Meta->KeptErrorMessage(), u"");  // a later success forgets it
}

TEST_F(MetaDataAnswer, IndexTypesSortOrderAndFilter) {
  // Rows cover a primary key, a unique descending index, a plain index and one whose columns are
  // all null.
  Result(kIndexResult, {{Variant(u"T"), Variant(u"PK_T"), Variant(u"ID"), Variant(std::int16_t{0}),
                         Variant(u"PK_T"), Variant(std::int16_t{1}), Variant(u"PRIMARY KEY"), Null},
                        {Variant(u"T"), Variant(u"UQ"), Variant(u"A"), Variant(std::int16_t{0}), Null,
                         Variant(std::int16_t{1}), Variant(u"UNIQUE     "), Variant(std::int16_t{1})},
                        {Variant(u"T"), Variant(u"IX"), Variant(u"B"), Variant(std::int16_t{1}), Null,
                         Variant(std::int16_t{0}), Null, Variant(std::int16_t{0})},
                        {Variant(u"T"), Variant(u"IX_NULL"), Variant(u"C"), Null, Null, Null, Null, Null}});
  // Kind 4 with a lower-case table name: the name binds upper-cased, and every canned row is
  // copied whatever its kind.
  ASSERT_EQ(Meta->getIndices(u"t", 4, Reader), DBXErrNone);
  EXPECT_EQ(Query->LastParams, std::vector<std::u16string>{u"T"});
  ASSERT_EQ(Answer->Rows.size(), 4u);
  // Primary key 6, unique 2, non-unique 1; an all-null row counts as non-unique ascending.
  const int types[] = {6, 2, 1, 1};
  const char* orders[] = {"A", "D", "A", "A"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Answer->Int(i, u"INDEX_TYPE"), types[i]) << i;
    EXPECT_EQ(Answer->Text(i, u"SORT_ORDER"), orders[i]) << i;
    EXPECT_EQ(Answer->Text(i, u"FILTER"), "<NULL>");
    EXPECT_EQ(Answer->Text(i, u"SCHEMA_NAME"), "<NULL>");
  }
  // A null primary-key name becomes an empty text.
  EXPECT_EQ(Answer->Text(1, u"PKEY_NAME"), "");
  // A null position becomes 0 in a number column.
  EXPECT_EQ(Answer->Int(3, u"COLUMN_POSITION"), 0);  // null copied into a number column
}

TEST_F(MetaDataAnswer, ColumnsCarryDefaultsAndTheTypeRule) {
  // Row 0 is a nullable-flagged CHAR(10) with a default, stored in 40 bytes; row 1 is
  // NUMERIC(15,2) with no default and no null flag.
  Result(kColumnResult, {{Variant(u"T"), Variant(u"NAME"), Variant(std::int16_t{0}), Variant(u"DEFAULT 'x'"),
                          Variant(std::int16_t{14}), Null, Variant(std::int16_t{40}), Null,
                          Variant(std::int16_t{0}), Variant(std::int16_t{1}), Variant(std::int16_t{10})},
                         {Variant(u"T"), Variant(u"AMOUNT"), Variant(std::int16_t{1}), Null,
                          Variant(std::int16_t{16}), Variant(std::int16_t{1}), Variant(std::int16_t{8}),
                          Variant(std::int16_t{15}), Variant(std::int16_t{2}), Null, Null}});
  ASSERT_EQ(Meta->getColumns(u"t", u"", 0, Reader), DBXErrNone);
  ASSERT_EQ(Answer->Rows.size(), 2u);
  // The answer has 14 columns with COLUMN_NULLABLE last.
  EXPECT_EQ(ColumnNames(*Answer)[13], "COLUMN_NULLABLE");
  EXPECT_EQ(Answer->Text(0, u"SCHEMA_NAME"), "<NULL>");
  // A column with a default reports type 8; one without reports 0.
  EXPECT_EQ(Answer->Int(0, u"COLUMN_TYPE"), 8);
  EXPECT_EQ(Answer->Int(0, u"COLUMN_DATATYPE"), 1);
  EXPECT_EQ(Answer->Text(0, u"COLUMN_TYPENAME"), "CHAR");
  EXPECT_EQ(Answer->Int(0, u"COLUMN_SUBTYPE"), 31);
  EXPECT_EQ(Answer->Int(0, u"COLUMN_LENGTH"), 11);
  EXPECT_EQ(Answer->Int(0, u"COLUMN_PRECISION"), 10);
  EXPECT_EQ(Answer->Int(0, u"COLUMN_NULLABLE"), 0);
  EXPECT_EQ(Answer->Int(1, u"COLUMN_TYPE"), 0);
  EXPECT_EQ(Answer->Int(1, u"COLUMN_DATATYPE"), 8);  // EnableBCD is on by default
  EXPECT_EQ(Answer->Int(1, u"COLUMN_SCALE"), 2);
  EXPECT_EQ(Answer->Int(1, u"COLUMN_NULLABLE"), 1);

  const int runs = Query->Runs;
  // Kind 4 asks for something the column query cannot answer, so no query runs and an empty answer
  // with the full 14-column layout comes back.
  ASSERT_EQ(Meta->getColumns(u"t", u"", 4, Reader), DBXErrNone);  // a kind without the default bit
  EXPECT_EQ(Query->Runs, runs);
  EXPECT_EQ(Reader, Answer->Reader());
  EXPECT_TRUE(Answer->Rows.empty());
  EXPECT_EQ(Answer->Columns.size(), 14u);
}

TEST_F(MetaDataAnswer, ProceduresAndTheirParameters) {
  Result({u"SCHEMA_NAME", u"PROC_NAME", u"IN_PARAMS", u"OUT_PARAMS"},
         {{Variant(u"SYSDBA"), Variant(u"GET_EMP"), Variant(std::int16_t{1}), Null}});
  // The pattern is upper-cased and bound through LIKE.
  ASSERT_EQ(Meta->getProcedures(u"get%", 0, Reader), DBXErrNone);
  EXPECT_NE(
      Query->LastSQL.find(
          "FROM RDB$PROCEDURES P  WHERE P.RDB$PROCEDURE_NAME LIKE CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS) ORDER BY"),
      std::string::npos)
      << Query->LastSQL;
  ASSERT_EQ(Answer->Rows.size(), 1u);
  // Every procedure reports type 1, and a null output count becomes 0.
  EXPECT_EQ(Answer->Int(0, u"PROC_TYPE"), 1);
  EXPECT_EQ(Answer->Int(0, u"IN_PARAMS"), 1);
  EXPECT_EQ(Answer->Int(0, u"OUT_PARAMS"), 0);

  const int runs = Query->Runs;
  // Kind 2 also runs no query and answers an empty list with the seven columns.
  ASSERT_EQ(Meta->getProcedures(u"", 2, Reader), DBXErrNone);
  EXPECT_EQ(Query->Runs, runs);
  EXPECT_TRUE(Answer->Rows.empty());
  EXPECT_EQ(Answer->Columns.size(), 7u);

  Result({u"PROC_NAME", u"PARAM_NAME", u"PARAM_TYPE", u"RDB$FIELD_TYPE", u"RDB$FIELD_SUB_TYPE", u"PARAM_POSITION",
          u"RDB$FIELD_PRECISION", u"PARAM_SCALE", u"RDB$FIELD_LENGTH", u"RDB$NULL_FLAG", u"RDB$CHARACTER_LENGTH"},
         {{Variant(u"GET_EMP"), Variant(u"ID"), Variant(std::int16_t{1}), Variant(std::int16_t{16}),
           Variant(std::int16_t{0}), Variant(std::int16_t{0}), Variant(std::int16_t{0}), Variant(std::int16_t{0}),
           Variant(std::int16_t{8}), Null, Null}});
  // Field type 16 with precision and scale 0 goes through the type rule as BIGINT: type 18, length
  // 8, and nullable because the null flag is null.
  ASSERT_EQ(Meta->getProcedureParams(u"GET_EMP", u"", Reader), DBXErrNone);
  EXPECT_EQ(ColumnNames(*Answer)[12], "PARAM_LENGTH");
  EXPECT_EQ(Answer->Int(0, u"PARAM_TYPE"), 1);
  EXPECT_EQ(Answer->Int(0, u"PARAM_DATATYPE"), 18);
  EXPECT_EQ(Answer->Text(0, u"PARAM_TYPENAME"), "BIGINT");
  EXPECT_EQ(Answer->Int(0, u"PARAM_LENGTH"), 8);
  EXPECT_EQ(Answer->Int(0, u"PARAM_NULLABLE"), 1);
}

TEST_F(MetaDataAnswer, ObjectListsByKind) {
  // The data type list is built in, so no query runs; its 11 rows run from BLOB to VARCHAR.
  ASSERT_EQ(Meta->getObjectList(eObjTypeDataType, Reader), DBXErrNone);
  EXPECT_EQ(Query->Runs, 0);
  ASSERT_EQ(Answer->Rows.size(), 11u);
  EXPECT_EQ(Answer->Int(10, u"RECNO"), 11);
  EXPECT_EQ(Answer->Text(0, u"OBJECT_NAME"), "BLOB");
  EXPECT_EQ(Answer->Text(10, u"OBJECT_NAME"), "VARCHAR");
  EXPECT_EQ(Answer->Text(3, u"SCHEMA_NAME"), "<NULL>");

  // The user list is empty but still returns a reader.
  ASSERT_EQ(Meta->getObjectList(eObjTypeUser, Reader), DBXErrNone);
  EXPECT_EQ(Reader, Answer->Reader());
  EXPECT_TRUE(Answer->Rows.empty());

  const int layouts = Answer->Layouts;
  // None of these kinds is supported: each answers DBXErrNotSupported, no reader, and builds no
  // layout.
  for (std::int32_t kind : {std::int32_t{eObjTypeDatabase}, std::int32_t{eObjTypeSynonym},
                            std::int32_t{eObjTypeUDT}, std::int32_t{eObjTypePackage}, std::int32_t{42}}) {
    EXPECT_EQ(Meta->getObjectList(kind, Reader), DBXErrNotSupported) << kind;
    EXPECT_EQ(Reader, nullptr);
  }
  EXPECT_EQ(Answer->Layouts, layouts);

  // Roles come from a query whose rows are copied as the canned result gives them.
  Result({u"SCHEMA_NAME", u"OBJECT_NAME"}, {{Variant(u"SYSDBA"), Variant(u"ADMIN_ROLE")}});
  ASSERT_EQ(Meta->getObjectList(eObjTypeRole, Reader), DBXErrNone);
  EXPECT_EQ(Query->LastSQL,
            "SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$ROLE_NAME OBJECT_NAME FROM RDB$ROLES ORDER BY RDB$ROLE_NAME");
  EXPECT_EQ(Answer->Text(0, u"OBJECT_NAME"), "ADMIN_ROLE");
}

TEST_F(MetaDataAnswer, SupportsTransactionsOptionsAnswerOneByte) {
  for (std::int32_t option : {std::int32_t{eMetaSupportsTransaction}, std::int32_t{eMetaSupportsTransactions}}) {
    // The second byte is a guard that must stay untouched.
    std::uint8_t buffer[2] = {0, 0xAA};
    std::int64_t length = 0;
    ASSERT_EQ(Meta->GetOption(option, buffer, 2, length), DBXErrNone);
    // One byte set to 1 is written, and the reported length is 1.
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0xAA);
    EXPECT_EQ(length, 1);
  }
  // This command reports nested transactions, unlike the base described earlier.
  EXPECT_TRUE(Meta->SupportsNestedTransactions());
}

// ---- Every answer's columns through the reader export ------------------------------------

// The columns of the seven answers as the framework reads them: name,
// framework type and length. Texts of length L read as type 1 of length
// L + 1, wide texts as 26 of length L + 1; 16-bit integers as 5, 32-bit
// integers as 6 and Booleans as 4, each of its buffer's size.
struct AnswerColumn {
  // The column name the reader must report.
  const char16_t* Name;
  // The answer's own type code, mapped to the framework's by FrameworkTypeAndLength.
  std::uint16_t DataType;
  std::int32_t Length;  // the answer's length in characters; 0 for none
};

// For example, a dtString column of length 100 reads as type 1 of length 101, and a dtInt16 as
// type 5 of length 2.
std::pair<std::int64_t, std::int64_t> FrameworkTypeAndLength(const AnswerColumn& c) {
  switch (c.DataType) {
    case dtString: return {1, c.Length + 1};
    case dtWideString: return {26, c.Length + 1};
    case dtInt16: return {5, 2};
    case dtInt32: return {6, 4};
    case dtBoolean: return {4, 2};
    // Any other type fails the test and returns zeros, which then fail the comparisons too.
    default: ADD_FAILURE() << "no such answer type " << c.DataType; return {0, 0};
  }
}

// Every answer but the database description starts with the row number
// and the catalog name.
std::vector<AnswerColumn> Numbered(std::initializer_list<AnswerColumn> columns) {
  // Row number and catalog head every list; the catalog is a 6-character text.
  std::vector<AnswerColumn> all{{u"RECNO", dtInt32, 0}, {u"CATALOG_NAME", dtString, 6}};
  all.insert(all.end(), columns);
  return all;
}

// One entry per request: the query columns the fake reports and the answer columns the reader must
// show, in order.
const struct {
  const char16_t* Request;
  std::vector<std::u16string> QueryColumns;  // what the query's rows hold
  std::vector<AnswerColumn> Columns;
} kAnswers[] = {
    {u"GetDatabase",
     {},
     {{u"QuoteChar", dtWideString, 1},
      {u"ProcedureQuoteChar", dtWideString, 1},
      {u"MaxCommands", dtInt32, 0},
      {u"SupportsTransactions", dtBoolean, 0},
      {u"SupportsNestedTransactions", dtBoolean, 0},
      {u"SupportsRowSetSize", dtBoolean, 0}}},
    {u"GetDataTypes", {}, Numbered({{u"SCHEMA_NAME", dtString, 100}, {u"OBJECT_NAME", dtString, 100}})},
    {u"GetTables", kTableResult,
     Numbered({{u"SCHEMA_NAME", dtString, 100}, {u"TABLE_NAME", dtString, 100}, {u"TABLE_TYPE", dtInt16, 0}})},
    {u"GetProcedures",
     {u"SCHEMA_NAME", u"PROC_NAME", u"IN_PARAMS", u"OUT_PARAMS"},
     Numbered({{u"SCHEMA_NAME", dtString, 100},
               {u"PROC_NAME", dtString, 100},
               {u"PROC_TYPE", dtInt16, 0},
               {u"IN_PARAMS", dtInt16, 0},
               {u"OUT_PARAMS", dtInt16, 0}})},
    {u"GetColumns T.%", kColumnResult,
     Numbered({{u"SCHEMA_NAME", dtString, 6},
               {u"TABLE_NAME", dtString, 100},
               {u"COLUMN_NAME", dtString, 100},
               {u"COLUMN_POSITION", dtInt16, 0},
               {u"COLUMN_TYPE", dtInt16, 0},
               {u"COLUMN_DATATYPE", dtInt16, 0},
               {u"COLUMN_TYPENAME", dtString, 20},
               {u"COLUMN_SUBTYPE", dtInt16, 0},
               {u"COLUMN_LENGTH", dtInt16, 0},
               {u"COLUMN_PRECISION", dtInt16, 0},
               {u"COLUMN_SCALE", dtInt16, 0},
               {u"COLUMN_NULLABLE", dtInt16, 0}})},
    {u"GetProcedureParameters P.%",
     {u"PROC_NAME", u"PARAM_NAME", u"PARAM_TYPE", u"RDB$FIELD_TYPE", u"RDB$FIELD_SUB_TYPE", u"PARAM_POSITION",
      u"RDB$FIELD_PRECISION", u"PARAM_SCALE", u"RDB$FIELD_LENGTH", u"RDB$NULL_FLAG", u"RDB$CHARACTER_LENGTH"},
     Numbered({{u"SCHEMA_NAME", dtString, 6},
               {u"PROC_NAME", dtString, 100},
               {u"PARAM_NAME", dtString, 100},
               {u"PARAM_TYPE", dtInt16, 0},
               {u"PARAM_DATATYPE", dtInt16, 0},
               {u"PARAM_SUBTYPE", dtInt16, 0},
               {u"PARAM_POSITION", dtInt16, 0},
               {u"PARAM_TYPENAME", dtString, 20},
               {u"PARAM_PRECISION", dtInt16, 0},
               {u"PARAM_SCALE", dtInt16, 0},
               {u"PARAM_LENGTH", dtInt16, 0},
               {u"PARAM_NULLABLE", dtInt16, 0}})},
    {u"GetIndexes T", kIndexResult,
     Numbered({{u"SCHEMA_NAME", dtString, 6},
               {u"TABLE_NAME", dtString, 100},
               {u"INDEX_NAME", dtString, 100},
               {u"COLUMN_NAME", dtString, 100},
               {u"COLUMN_POSITION", dtInt16, 0},
               {u"PKEY_NAME", dtString, 100},
               {u"INDEX_TYPE", dtInt16, 0},
               {u"SORT_ORDER", dtString, 1},
               {u"FILTER", dtString, 6}})},
};

TEST(MetaDataAnswerColumns, EveryColumnOfEveryAnswerHasItsNameTypeAndLength) {
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  auto query = std::make_unique<TFakeQuery>();
  // The reference stays valid after the move because the metadata command owns the query for the
  // whole test.
  TFakeQuery& q = *query;
  // A real in-memory cursor answer is used here, so the columns come back as the framework reads
  // them.
  TIBCSQLMetaData meta(*connection, dbexpMetaData::NewMemCursorAnswer(250), std::move(query));
  for (const auto& answer : kAnswers) {
    SCOPED_TRACE(U8(answer.Request));
    // Only the column names are set; the rows stay empty, so each answer's layout is built without
    // data.
    q.Names = answer.QueryColumns;
    TCRSQLObject* reader = nullptr;
    ASSERT_EQ(meta.RunMetadataRequest(answer.Request, reader), DBXErrNone) << U8(meta.KeptErrorMessage());
    ASSERT_NE(reader, nullptr);
    std::int64_t count = 0;
    // The count must equal the expected columns exactly, so an extra or missing column fails here.
    ASSERT_EQ(DBXReader_GetColumnCount(ToHandle(reader), &count), DBXErrNone);
    ASSERT_EQ(count, static_cast<std::int64_t>(answer.Columns.size()));
    for (std::size_t i = 0; i < answer.Columns.size(); ++i) {
      const AnswerColumn& want = answer.Columns[i];
      SCOPED_TRACE(U8(want.Name));
      char16_t name[300] = {};
      std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      // Column numbers passed to the reader start at 0, matching the index into the expected list.
      ASSERT_EQ(DBXReader_GetColumnMetadata(ToHandle(reader), static_cast<std::int64_t>(i), name, &type, &sub,
                                            &length, &precision, &scale, &flags),
                DBXErrNone);
      EXPECT_EQ(std::u16string_view(name), want.Name);
      // Only the type and length are checked; subtype, precision, scale and flags are read but not
      // compared.
      const auto [wantType, wantLength] = FrameworkTypeAndLength(want);
      EXPECT_EQ(type, wantType);
      EXPECT_EQ(length, wantLength);
    }
  }
}

}  // namespace
}  // namespace dbx::test
