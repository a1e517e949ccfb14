/* The package's metadata reader on a scripted provider context: vendor
 * properties, server kind, type descriptions, the type-filter cursor's
 * rows, the query texts and their named parameters, reserved words, empty
 * collections and the command factory's registration. */
#include <gtest/gtest.h>

#include <map>

#include "package/DBXNorvakInterBase.h"
#include "package/DbxNorvakInterBaseMetaDataReader.h"
#include "package/DbxNorvakInterBaseReadOnlyMetaData.h"

namespace dbx {
namespace {

using Cursor = TDBXNorvakInterbaseTypeFilterCursor;

// Answers vendor properties from a map and every query with the next
// scripted rows, recording the texts and parameters it was given.
class ScriptedContext : public TDBXProviderContext {
 public:
  // Keyed by vendor property name. std::less<> lets find take the u16string_view directly, and a
  // name that is not in the map answers an empty string.
  std::map<std::u16string, std::u16string, std::less<>> Vendor;
  // Every ExecuteQuery answers with these same rows until a test replaces them, so each test
  // scripts the rows before the fetch it checks.
  std::vector<TDBXValueRow> Rows;
  // LastSql and LastParameters are overwritten by each query, so a check after several fetches
  // sees only the latest one.
  std::u16string LastSql;
  std::vector<TDBXQueryParameter> LastParameters;

  std::u16string GetVendorProperty(std::u16string_view Name) override {
    const auto it = Vendor.find(Name);
    return it != Vendor.end() ? it->second : std::u16string();
  }
  std::unique_ptr<TDBXTable> ExecuteQuery(std::u16string_view Sql,
                                          const std::vector<TDBXQueryParameter>& Parameters) override {
    LastSql = Sql;
    LastParameters = Parameters;
    return std::make_unique<TDBXRowsTable>(14, Rows);
  }
};

class Reader : public ::testing::Test {
 protected:
  // All three vendor properties are replaced at once, so any property the call does not name falls
  // back to "False". The fixture's reader is then pointed at Context again.
  void Use(std::u16string version, std::u16string unicode = u"False", std::u16string quote = u"False") {
    Context.Vendor = {{u"ProductVersion", version}, {u"UnicodeEncoding", unicode}, {u"UseQuoteChar", quote}};
    R.SetContext(&Context);
  }
  // Context is declared before R, so it is built before the reader and destroyed after it.
  ScriptedContext Context;
  TDBXNorvakInterbaseMetaDataReader R;
};

TEST_F(Reader, ReadsTheDriversVendorPropertyAnswers) {
  // With Unicode and the quote character both "True", the text types report WideStringType and all
  // three quote answers are a double quote.
  Use(u"3.0.11.33637", u"True", u"True");
  EXPECT_TRUE(R.IsDefaultCharSetUnicode());
  EXPECT_EQ(R.GetSqlIdentifierQuoteChar(), u"\"");
  EXPECT_EQ(R.GetSqlIdentifierQuotePrefix(), u"\"");
  EXPECT_EQ(R.GetSqlIdentifierQuoteSuffix(), u"\"");
  EXPECT_EQ(R.GetAllDataTypes()[0].DbxDataType, TDBXDataTypes::WideStringType);
  // A second reader, set up after the properties changed, sees the plain answers: no quote
  // character and AnsiStringType for VARCHAR.
  TDBXNorvakInterbaseMetaDataReader other;
  Use(u"3.0", u"False", u"False");
  other.SetContext(&Context);
  EXPECT_FALSE(other.IsDefaultCharSetUnicode());
  EXPECT_EQ(other.GetSqlIdentifierQuoteChar(), u"");
  EXPECT_EQ(other.GetAllDataTypes()[1].DbxDataType, TDBXDataTypes::AnsiStringType);
}

TEST_F(Reader, TellsFirebirdFromInterBaseByTheMajorVersion) {
  // A major version below 6 counts as Firebird, for example "3.0.11.33637" has major 3. Texts that
  // give no usable major version ("abc", "", "-7.1") also land on the Firebird side; 6, 10 and
  // 2020 are InterBase.
  const std::pair<std::u16string, bool> cases[] = {
      {u"3.0.11.33637", true}, {u"5.0", true}, {u"6.0", false}, {u"10.0", false},
      {u"2020", false},        {u"abc", true}, {u"", true},     {u"-7.1", true},
  };
  for (const auto& [version, firebird] : cases) {
    Use(version);
    EXPECT_EQ(R.GetIsFirebird(), firebird) << std::string(version.begin(), version.end());
    // The users query text is chosen by server kind. Firebird reads distinct users from the
    // privileges table; InterBase reads them from its users table.
    EXPECT_EQ(R.GetSqlForUsers(), firebird ? u"SELECT DISTINCT RDB$USER FROM RDB$USER_PRIVILEGES ORDER BY 1"
                                           : u"SELECT RDB$USER_NAME FROM RDB$USERS ORDER BY 1");
  }
}

TEST_F(Reader, DescribesFourteenTypesAndHandsOutCopies) {
  Use(u"3.0");
  const std::vector<TDBXDataTypeDescription>& all = R.GetAllDataTypes();
  ASSERT_EQ(all.size(), 14u);
  const std::u16string names[] = {
      u"CHAR",    u"VARCHAR", u"INTEGER", u"SMALLINT",  u"FLOAT", u"DOUBLE PRECISION", u"NUMERIC",
      u"DECIMAL", u"DATE",    u"TIME",    u"TIMESTAMP", u"BLOB",  u"BOOLEAN",          u"BIGINT"};
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].TypeName, names[i]);
  EXPECT_EQ(all[1].ColumnSize, 32678);
  EXPECT_TRUE(all[0].IsFixedLength());
  EXPECT_FALSE(all[1].IsFixedLength());
  EXPECT_TRUE(all[11].IsLong());
  EXPECT_EQ(all[6].CreateFormat, u"NUMERIC({0}, {1})");
  EXPECT_EQ(all[8].LiteralPrefix, u"'");
  // GetDataTypeDescriptions returns a vector by value, so editing it leaves the reader's own list
  // alone. GetAllDataTypes hands back the same stored vector each time, as the address check
  // shows.
  std::vector<TDBXDataTypeDescription> copies = R.GetDataTypeDescriptions();
  copies[0].TypeName = u"changed";
  EXPECT_EQ(R.GetAllDataTypes()[0].TypeName, u"CHAR");
  EXPECT_EQ(&R.GetAllDataTypes(), &all);
}

// Every field of every description: the text types follow the default
// character set; the rest never change.
TEST_F(Reader, EveryFieldOfTheFourteenDescriptions) {
  // The whole table is checked twice. Only the DbxDataType of CHAR and VARCHAR changes: 26 on a
  // Unicode connection, 1 otherwise. These are the values the first test reads as WideStringType
  // and AnsiStringType.
  for (const bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "Unicode" : "not Unicode");
    Use(u"3.0", unicode ? u"True" : u"False");
    const std::int32_t text = unicode ? 26 : 1;
    const std::u16string q = u"'";
    const TDBXDataTypeDescription want[] = {
        {u"CHAR", text, 32768, u"CHAR({0})", u"Precision", -1, -1, u"", u"", 0x23C6},
        {u"VARCHAR", text, 32678, u"VARCHAR({0})", u"Precision", -1, -1, u"", u"", 0x23C2},
        {u"INTEGER", 6, 10, u"INTEGER", u"", -1, -1, u"", u"", 0xD6},
        {u"SMALLINT", 5, 5, u"SMALLINT", u"", -1, -1, u"", u"", 0xD6},
        {u"FLOAT", 27, 53, u"FLOAT({0})", u"Precision", -1, -1, u"", u"", 0xC4},
        {u"DOUBLE PRECISION", 7, 53, u"DOUBLE PRECISION", u"", -1, -1, u"", u"", 0xC4},
        {u"NUMERIC", 8, 18, u"NUMERIC({0}, {1})", u"Precision, Scale", 18, 0, u"", u"", 0xD4},
        {u"DECIMAL", 8, 18, u"DECIMAL({0}, {1})", u"Precision, Scale", 18, 0, u"", u"", 0x2D6},
        {u"DATE", 2, 0, u"DATE", u"", -1, -1, q, q, 0xC6},
        {u"TIME", 10, 0, u"TIME", u"", -1, -1, q, q, 0xC4},
        {u"TIMESTAMP", 24, 0, u"TIMESTAMP", u"", -1, -1, q, q, 0xC6},
        {u"BLOB", 3, 2147483647, u"BLOB", u"Precision", -1, -1, q, q, 0xA262},
        {u"BOOLEAN", 4, 1, u"BOOLEAN", u"", -1, -1, u"", u"", 0x2C6},
        {u"BIGINT", 18, 19, u"BIGINT", u"", -1, -1, u"", u"", 0xD6},
    };
    // Because GetAllDataTypes keeps one stored list, each pass builds a new reader so the
    // descriptions follow this pass's character set.
    TDBXNorvakInterbaseMetaDataReader reader;
    reader.SetContext(&Context);
    const std::vector<TDBXDataTypeDescription>& all = reader.GetAllDataTypes();
    ASSERT_EQ(all.size(), std::size(want));
    for (std::size_t i = 0; i < all.size(); ++i) {
      const TDBXDataTypeDescription& got = all[i];
      const TDBXDataTypeDescription& w = want[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(got.TypeName, w.TypeName);
      EXPECT_EQ(got.DbxDataType, w.DbxDataType);
      EXPECT_EQ(got.ColumnSize, w.ColumnSize);
      EXPECT_EQ(got.CreateFormat, w.CreateFormat);
      EXPECT_EQ(got.CreateParameters, w.CreateParameters);
      EXPECT_EQ(got.MaximumScale, w.MaximumScale);
      EXPECT_EQ(got.MinimumScale, w.MinimumScale);
      EXPECT_EQ(got.LiteralPrefix, w.LiteralPrefix);
      EXPECT_EQ(got.LiteralSuffix, w.LiteralSuffix);
      EXPECT_EQ(got.Flags, w.Flags);
    }
  }
}

// GetIBType maps (type, sub type, scale, is Firebird) to an index in the fourteen descriptions, or
// -1 when none fits. A nonzero scale on an integer type picks DECIMAL (7) for sub type 2 and
// NUMERIC (6) otherwise, e.g. {8,2,-2} gives 7. The only case where the server kinds differ is
// {16,0,0}: BIGINT (13) on Firebird, NUMERIC (6) on InterBase.
TEST(TypeMap, MapsServerFieldTypesToDescriptions) {
  struct Case {
    std::int16_t Type, SubType, Scale;
    int Firebird, InterBase;
  };
  const Case cases[] = {
      {7, 0, 0, 3, 3},    {7, 0, -2, 6, 6},  {8, 0, 0, 2, 2},     {8, 1, -2, 6, 6},   {8, 2, -2, 7, 7},
      {16, 2, -4, 7, 7},  {16, 1, -4, 6, 6}, {16, 0, 0, 13, 6},   {16, 1, 0, 6, 6},   {16, 2, 0, 7, 7},
      {27, 0, -1, 6, 6},  {27, 0, 0, 5, 5},  {9, 0, 0, -1, -1},   {10, 0, 0, 4, 4},   {11, 0, 0, 5, 5},
      {12, 0, 0, 8, 8},   {13, 0, 0, 9, 9},  {14, 0, 0, 0, 0},    {17, 0, 0, 12, 12}, {23, 0, 0, 12, 12},
      {35, 0, 0, 10, 10}, {37, 0, 0, 1, 1},  {261, 1, 0, 11, 11}, {24, 0, 0, -1, -1}, {45, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cursor::GetIBType(c.Type, c.SubType, c.Scale, true), c.Firebird) << c.Type << "/" << c.SubType;
    EXPECT_EQ(Cursor::GetIBType(c.Type, c.SubType, c.Scale, false), c.InterBase) << c.Type << "/" << c.SubType;
  }
}

// Sets 3, 4 and 59 are Unicode whatever the flag. Set 0 takes its answer from the second argument,
// and the other listed sets are never Unicode.
TEST(TypeMap, UnicodeCharacterSetsAreThreeFourAndFiftyNine) {
  for (std::int64_t set : {3, 4, 59}) EXPECT_TRUE(Cursor::IsUnicodeCharSet(set, false)) << set;
  for (std::int64_t set : {1, 2, 5, 6, 21, 52, 127}) EXPECT_FALSE(Cursor::IsUnicodeCharSet(set, true)) << set;
  EXPECT_TRUE(Cursor::IsUnicodeCharSet(0, true));
  EXPECT_FALSE(Cursor::IsUnicodeCharSet(0, false));
}

// Surrounding whitespace is trimmed, and a leading DEFAULT in any letter case is dropped only when
// whitespace follows it. So "DEFAULTS", a bare "DEFAULT" and a quoted 'DEFAULT 1' come back
// unchanged.
TEST(TypeMap, DefaultSourceLosesItsKeywordInAnyLetterCase) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"DEFAULT 0", u"0"},
      {u"  default 'x'  ", u"'x'"},
      {u"Default\t'a b'", u"'a b'"},
      {u"DEFAULT   NULL", u"NULL"},
      {u"DEFAULTS", u"DEFAULTS"},
      {u"'DEFAULT 1'", u"'DEFAULT 1'"},
      {u"DEFAULT", u"DEFAULT"},
      {u"", u""},
      {u" 42 ", u"42"},
  };
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(Cursor::ComputeDefaultValue(source), expected) << std::string(source.begin(), source.end());
}

// A columns query row: relation, field, field type, precision, scale,
// default source, sub type, character set.
TDBXValueRow ColumnsRow(const char16_t* field, std::int64_t type, std::int64_t precision, std::int64_t scale,
                        TDBXValue def, std::int64_t subType, TDBXValue charSet) {
  // The fourteen values match the scripted table width: field at 3, type 4, precision 5, scale 6,
  // default source 8, sub type 12 and character set 13.
  return {TDBXValue(),     TDBXValue(),     u"T",        field,   type,   precision, scale, std::int64_t{1}, def,
          std::int64_t{1}, std::int64_t{0}, TDBXValue(), subType, charSet};
}

TEST_F(Reader, ColumnsGetTypeNamesAttributesScalesAndDefaults) {
  // "2.5.9" makes the server Firebird, with a Unicode default character set.
  Use(u"2.5.9", u"True");
  // Firebird mapping: N (8, scale -2) gives NUMERIC, D (sub type 2) gives DECIMAL and B (16, scale
  // 0) gives BIGINT. S and C are Unicode through set 4 and through set 0 on a Unicode default,
  // while F with set 5 is not. Q has type 9, which has no description.
  Context.Rows = {
      ColumnsRow(u"N", 8, 9, -2, u"DEFAULT 0", 1, TDBXValue()),
      ColumnsRow(u"D", 16, 18, -4, u"default 'x'", 2, TDBXValue()),
      ColumnsRow(u"B", 16, 0, 0, TDBXValue(), 0, TDBXValue()),
      ColumnsRow(u"S", 37, 20, 0, TDBXValue(), 0, std::int64_t{4}),
      ColumnsRow(u"C", 14, 5, 0, TDBXValue(), 0, std::int64_t{0}),
      ColumnsRow(u"F", 14, 5, 0, TDBXValue(), 0, std::int64_t{5}),
      ColumnsRow(u"Q", 9, 8, 0, TDBXValue(), 0, std::int64_t{0}),
  };
  auto table = R.FetchColumns(u"", u"", u"T");
  auto& columns = dynamic_cast<Cursor&>(*table);
  EXPECT_EQ(columns.CollectionName(), u"Columns");
  EXPECT_EQ(columns.FindStringSize(4, columns.Columns()), 32);
  // The request binds three parameters with TABLE_NAME last, and its empty first argument reaches
  // the query as null.
  EXPECT_EQ(Context.LastParameters.size(), 3u);
  EXPECT_EQ(Context.LastParameters[2].Name, u"TABLE_NAME");
  EXPECT_EQ(Context.LastParameters[2].Value, TDBXValue(u"T"));
  EXPECT_TRUE(Context.LastParameters[0].Value.IsNull());
  struct Expected {
    TDBXValue TypeName, Scale, Default, DbxType, Fixed, Unicode, Long;
  };
  const TDBXValue null;
  // Scales come out positive, e.g. -2 becomes 2. A null default source becomes an empty string.
  // Text columns keep DbxDataType 26 even when their own set is not Unicode, as F shows. An
  // unmapped type leaves the type name and all type-derived flags null.
  const Expected expected[] = {
      {u"NUMERIC", std::int64_t{2}, u"0", std::int64_t{8}, true, false, false},
      {u"DECIMAL", std::int64_t{4}, u"'x'", std::int64_t{8}, true, false, false},
      {u"BIGINT", std::int64_t{0}, u"", std::int64_t{18}, true, false, false},
      {u"VARCHAR", std::int64_t{0}, u"", std::int64_t{26}, false, true, false},
      {u"CHAR", std::int64_t{0}, u"", std::int64_t{26}, true, true, false},
      {u"CHAR", std::int64_t{0}, u"", std::int64_t{26}, true, false, false},
      {null, std::int64_t{0}, u"", null, null, null, null},
  };
  for (const Expected& e : expected) {
    ASSERT_TRUE(table->Next());
    const std::u16string field = table->GetValue(3).AsString();
    EXPECT_EQ(table->GetValue(4), e.TypeName) << std::string(field.begin(), field.end());
    EXPECT_EQ(table->GetValue(6), e.Scale);
    EXPECT_EQ(table->GetValue(8), e.Default);
    EXPECT_EQ(table->GetValue(12), e.DbxType);
    EXPECT_EQ(table->GetValue(13), e.Fixed);
    EXPECT_EQ(table->GetValue(14), e.Unicode);
    EXPECT_EQ(table->GetValue(15), e.Long);
  }
  EXPECT_FALSE(table->Next());
}

TEST_F(Reader, ProcedureParametersHaveNoDefaultAndKeepTheirOtherColumns) {
  // "10.0" makes the server InterBase. Type 16 with sub type 1 and scale 0 then maps to NUMERIC,
  // whose DbxDataType is 8.
  Use(u"10.0");
  // procedure, parameter, mode, field type, precision, scale, position,
  // nullable, sub type, character set
  Context.Rows = {{TDBXValue(), TDBXValue(), u"P", u"A", u"IN", std::int64_t{16}, std::int64_t{18},
                   std::int64_t{0}, std::int64_t{1}, std::int64_t{1}, std::int64_t{0}, std::int64_t{0}}};
  auto table = R.FetchProcedureParameters(u"", u"", u"P", u"");
  EXPECT_EQ(dynamic_cast<Cursor&>(*table).CollectionName(), u"ProcedureParameters");
  ASSERT_TRUE(table->Next());
  EXPECT_EQ(table->GetValue(5), TDBXValue(u"NUMERIC"));  // a 64-bit integer on InterBase
  EXPECT_EQ(table->GetValue(4), TDBXValue(u"IN"));
  EXPECT_EQ(table->GetValue(9), TDBXValue(std::int64_t{1}));
  EXPECT_EQ(table->GetValue(10), TDBXValue(std::int64_t{8}));
  EXPECT_EQ(Context.LastParameters.size(), 4u);
  // Four parameters are bound; the empty fourth argument is passed as null.
  EXPECT_TRUE(Context.LastParameters[3].Value.IsNull());
}

TEST_F(Reader, ProcedureParameterTextEndsByServerKind) {
  // Major 4 selects the Firebird text and major 7 the InterBase text. Both end with the same
  // ordering tail, but only Firebird builds names like ARG1 from position + 1, and only InterBase
  // has the position-zero condition.
  Use(u"4.0");
  const std::u16string firebird = R.GetSqlForProcedureParameters();
  Use(u"7.5");
  const std::u16string interbase = R.GetSqlForProcedureParameters();
  for (const std::u16string* text : {&firebird, &interbase}) {
    ASSERT_GT(text->size(), 20u);
    EXPECT_EQ(text->substr(text->size() - 20), u"NULL)) ORDER BY 5, 9");
  }
  EXPECT_NE(firebird.find(u"CAST('ARG' || (F.RDB$ARGUMENT_POSITION + 1) AS CHAR(67))"), std::u16string::npos);
  EXPECT_EQ(interbase.find(u"'ARG'"), std::u16string::npos);
  EXPECT_NE(interbase.find(u"AND F.RDB$ARGUMENT_POSITION = 0 AND"), std::u16string::npos);
}

// The kinds of a tables request reach the query as the parameters TABLES,
// VIEWS and SYSTEM_TABLES, each holding its own name when asked for.
TEST_F(Reader, TablesRequestBindsTheKindsItAsksFor) {
  Use(u"3.0");
  // An empty kind list binds all three kinds. Kinds are split at ';' and matched without regard to
  // letter case, so "table;view" binds TABLES and VIEWS only.
  const std::pair<std::u16string_view, std::vector<bool>> cases[] = {
      {u"", {true, true, true}},
      {u"SYSTEM TABLE", {false, false, true}},
      {u"table;view", {true, true, false}},
  };
  for (const auto& [kinds, expected] : cases) {
    // The returned table is discarded; only what reached the context is checked.
    R.FetchTables(u"", u"", u"", kinds);
    ASSERT_EQ(Context.LastParameters.size(), 6u);
    EXPECT_EQ(Context.LastSql, R.GetSqlForTables());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Context.LastParameters[3 + i].Value.IsNull(), !expected[i]) << i;
  }
  // After the last case, the TABLES parameter holds its own upper-case name, not the request's
  // spelling "table".
  EXPECT_EQ(Context.LastParameters[3].Value, TDBXValue(u"TABLE"));
}

TEST_F(Reader, ListsTheReservedWords) {
  const std::vector<std::u16string> words = R.GetReservedWords();
  ASSERT_EQ(words.size(), 290u);
  EXPECT_EQ(words.front(), u"ACTION");
  EXPECT_EQ(words.back(), u"BIGINT");
  EXPECT_EQ(words[24], u"BOOLEAN");
}

TEST_F(Reader, CollectionsTheServerLacksAreEmpty) {
  // Each of these collections comes back as a table with no rows, not as null, so Next can be
  // called directly.
  std::unique_ptr<TDBXTable> tables[] = {
      R.FetchCatalogs(), R.FetchSchemas(),           R.FetchColumnConstraints(),          R.FetchSynonyms(),
      R.FetchPackages(), R.FetchPackageProcedures(), R.FetchPackageProcedureParameters(), R.FetchPackageSources()};
  for (auto& table : tables) EXPECT_FALSE(table->Next());
  EXPECT_EQ(R.GetProductName(), u"NorvakInterBase");
}

TEST(CommandFactory, IsFoundByItsClassNameWhileThePackageIsLoaded) {
  // The factory can be found by class name only between Initialize and Finalize; after Finalize
  // the lookup yields null.
  DBXNorvakInterBase::Initialize();
  auto factory = TDBXClassRegistry::Instance().CreateInstance(u"TDBXNorvakInterBaseMetaDataCommandFactory");
  ASSERT_NE(factory, nullptr);
  EXPECT_NE(dynamic_cast<TDBXNorvakInterbaseMetaDataReader*>(factory->CreateMetaDataReader().get()), nullptr);
  DBXNorvakInterBase::Finalize();
  EXPECT_EQ(TDBXClassRegistry::Instance().CreateInstance(u"TDBXNorvakInterBaseMetaDataCommandFactory"), nullptr);
}

}  // namespace
}  // namespace dbx
