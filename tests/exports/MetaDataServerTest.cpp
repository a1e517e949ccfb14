// Metadata requests through the exports against the real server (TCP and a
// local database file), through the host stand-in only: every request on a
// database with tables, a view, a mixed-case quoted table, a table whose
// name holds an apostrophe, selectable and executable procedures with
// parameters, a package, unique, non-unique and primary-key indexes; a name
// that tries to change the query; a failed request; the host's own
// transaction left alone; a dialect-1 database; and the metadata handle
// closed after its connection.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DbxHost.h"
#include "dbx/MetaDataSchema.h"
#include "support/LocaleProcess.h"
#include "support/TestServer.h"

namespace {

using dbx::test::Target;
using dbx::test::TestDatabase;
using dbxhost::Handle;
using dbxhost::Result;

// One answer: its column names and its rows, each value as text ("<null>"
// for null); Texts holds the text columns of each row read through
// DBXRow_GetWideString, as UTF-8 (empty for the other columns).
struct Answer {
  std::vector<std::string> Names;
  std::vector<std::vector<std::string>> Rows;
  std::vector<std::vector<std::string>> Texts;

  std::size_t Col(const std::string& name) const {
    for (std::size_t i = 0; i < Names.size(); ++i)
      if (Names[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  // The values of one column, top to bottom.
  std::vector<std::string> Column(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& row : Rows) values.push_back(row[Col(name)]);
    return values;
  }
  // The same of a text column read through DBXRow_GetWideString.
  std::vector<std::string> TextColumn(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& row : Texts) values.push_back(row[Col(name)]);
    return values;
  }
  // The row whose column `key` holds `value`, as name -> value.
  std::map<std::string, std::string> Row(const std::string& key, const std::string& value) const {
    std::map<std::string, std::string> result;
    for (const auto& row : Rows)
      if (row[Col(key)] == value)
        for (std::size_t i = 0; i < Names.size(); ++i) result[Names[i]] = row[i];
    EXPECT_FALSE(result.empty()) << "no row with " << key << " = " << value;
    return result;
  }
};

class MetaDataServer : public ::testing::TestWithParam<Target> {
 protected:
  static void SetUpTestSuite() {
    // The client library before the driver, as the other server tests load it.
    ClientLibrary = dlopen(dbx::test::ServerSettings::Get().ClientLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    Library = std::make_unique<dbxhost::DriverLibrary>(DBX_DRIVER_PATH);
  }
  static void TearDownTestSuite() { Library.reset(); }
  static const dbxhost::DriverApi& Api() { return Library->Api(); }
  static std::string Message(Handle h) { return dbxhost::ToUtf8(Library->ErrorMessage(h)); }

  void SetUp() override { Open(TestDatabase::Options{}); }

  void Open(TestDatabase::Options options) {
    Close();
    Db = std::make_unique<TestDatabase>(GetParam(), options);
    Dialect = options.Dialect;
    dbxhost::Properties props;
    props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
    ASSERT_EQ(Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &Driver), 0);
    Connect({});
  }

  // A new connection (and metadata command) to the same database, with the
  // extra connection properties given.
  void Connect(const std::vector<std::pair<std::u16string, std::u16string>>& extra) {
    CloseConnection();
    ASSERT_EQ(Api().DBXDriver_CreateConnection(Driver, &Connection), 0);
    dbxhost::Properties connect;
    connect.Add(std::string_view("Database"), Db->ConnectString());
    connect.Add(std::string_view("User_Name"), Db->User());
    connect.Add(std::string_view("Password"), Db->Password());
    connect.Add(std::string_view("SqlDialect"), std::to_string(Dialect));
    connect.Add(u"UseQuoteChar", u"True");
    for (const auto& [name, value] : extra) connect.Add(name, value);
    ASSERT_EQ(Api().DBXConnection_Connect(Connection, connect.Count(), connect.Names(), connect.Values()), 0)
        << Message(Connection);
    ASSERT_EQ(Api().DBXConnection_CreateCommand(Connection, u"Dbx.MetaData", &Meta), 0) << Message(Connection);
  }

  void CloseConnection() {
    if (Meta != nullptr) Api().DBXBase_Close(Meta);
    if (Connection != nullptr) Api().DBXBase_Close(Connection);
    Meta = Connection = nullptr;
  }
  void Close() {
    CloseConnection();
    if (Driver != nullptr) Api().DBXBase_Close(Driver);
    Driver = nullptr;
    Db.reset();
  }
  void TearDown() override { Close(); }

  void CreateSchema() {
    for (const char* sql : dbx::test::kMetaDataSchema) Db->Execute(sql);
  }

  // Runs a request; its result code, and the answer read whole.
  Result Request(const std::u16string& text, Answer* answer = nullptr) {
    Result r = Api().DBXCommand_Prepare(Meta, text.c_str(), 0);
    if (r != 0) return r;
    Handle reader = nullptr;
    r = Api().DBXCommand_Execute(Meta, &reader);
    if (r != 0) {
      EXPECT_EQ(reader, nullptr);
      return r;
    }
    EXPECT_NE(reader, nullptr);
    if (answer != nullptr && reader != nullptr) *answer = Read(reader);
    if (reader != nullptr) Api().DBXBase_Close(reader);
    return r;
  }
  Answer Ask(const std::u16string& text) {
    Answer answer;
    EXPECT_EQ(Request(text, &answer), 0) << dbxhost::ToUtf8(text) << ": " << Message(Meta);
    return answer;
  }

  static Answer Read(Handle reader) {
    Answer answer;
    std::int64_t count = 0;
    EXPECT_EQ(Api().DBXReader_GetColumnCount(reader, &count), 0);
    std::vector<std::int64_t> types, lengths;
    for (std::int64_t i = 0; i < count; ++i) {
      char16_t name[300] = {};
      std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      EXPECT_EQ(
          Api().DBXReader_GetColumnMetadata(reader, i, name, &type, &sub, &length, &precision, &scale, &flags), 0);
      answer.Names.push_back(dbxhost::ToUtf8(name));
      types.push_back(type);
      lengths.push_back(length);
    }
    while (Api().DBXReader_Next(reader) == 0) {
      std::vector<std::string> row, texts;
      for (std::int64_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        row.push_back(Value(reader, i, types[at]));
        texts.push_back(types[at] == 1 ? WideText(reader, i, lengths[at], row.back()) : std::string());
      }
      answer.Rows.push_back(std::move(row));
      answer.Texts.push_back(std::move(texts));
    }
    return answer;
  }

  // Text column i read through DBXRow_GetWideString, as UTF-8, in room for
  // its length as DBXReader_GetColumnMetadata reports it (the terminator
  // included), as an SQL reader's 8-bit text reads; Narrow is what
  // DBXRow_GetString read. ASCII reads as the same text in every set.
  static std::string WideText(Handle reader, std::int64_t i, std::int64_t length, const std::string& narrow) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1, u'#');
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetWideString(reader, i, buffer.data(), &isNull), 0) << "column " << i;
    EXPECT_EQ(buffer.back(), u'#') << "column " << i << " is written past its room";
    if (narrow == "<null>") {
      EXPECT_EQ(isNull, -1) << "column " << i;
      return narrow;
    }
    EXPECT_EQ(isNull, 0) << "column " << i;
    const std::string text =
        dbxhost::ToUtf8(std::u16string(buffer.begin(), std::find(buffer.begin(), buffer.end(), u'\0')));
    if (std::all_of(narrow.begin(), narrow.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      EXPECT_EQ(text, narrow) << "column " << i;
    }
    return text;
  }

  static std::string Value(Handle reader, std::int64_t i, std::int64_t type) {
    std::int32_t isNull = 0;
    std::string text;
    switch (type) {
      case 1: {
        char buffer[1024] = {};
        EXPECT_EQ(Api().DBXRow_GetString(reader, i, buffer, &isNull), 0);
        text = buffer;
        break;
      }
      case 26: {
        char16_t buffer[1024] = {};
        EXPECT_EQ(Api().DBXRow_GetWideString(reader, i, buffer, &isNull), 0);
        text = dbxhost::ToUtf8(buffer);
        break;
      }
      case 5: {
        std::int16_t v = 0;
        EXPECT_EQ(Api().DBXRow_GetInt16(reader, i, &v, &isNull), 0);
        text = std::to_string(v);
        break;
      }
      case 6: {
        std::int32_t v = 0;
        EXPECT_EQ(Api().DBXRow_GetInt32(reader, i, &v, &isNull), 0);
        text = std::to_string(v);
        break;
      }
      case 4: {
        std::int32_t v = 0;
        EXPECT_EQ(Api().DBXRow_GetBoolean(reader, i, &v, &isNull), 0);
        text = v != 0 ? "true" : "false";
        break;
      }
      default: ADD_FAILURE() << "column type " << type;
    }
    return isNull != 0 ? "<null>" : text;
  }

  // Runs SQL through a command of the host's own.
  Result Sql(const std::u16string& sql) {
    Handle command = nullptr;
    EXPECT_EQ(Api().DBXConnection_CreateCommand(Connection, u"Dbx.SQL", &command), 0);
    Result r = Api().DBXCommand_Prepare(command, sql.c_str(), 0);
    Handle reader = nullptr;
    if (r == 0) r = Api().DBXCommand_Execute(command, &reader);
    EXPECT_EQ(r, 0) << dbxhost::ToUtf8(sql) << ": " << Message(command);
    Api().DBXBase_Close(command);
    return r;
  }
  // The value of a one-row, one-integer query seen by a new connection.
  std::int32_t CountSeenFromOutside(const std::u16string& sql);
  // The names table: requests for names of three scripts on connections
  // of several sets, each answer read in the connection's set (in UTF-8
  // with "UseUnicode", which attaches as UTF8, whatever the locale).
  void AnswerNamesOfEverySet();
  // Under a Latin-1 locale: a WIN1252 array read with "UseUnicode" and
  // the texts of a NONE connection.
  void ReadTextsInLatin1();

  static inline void* ClientLibrary = nullptr;
  static inline std::unique_ptr<dbxhost::DriverLibrary> Library;
  std::unique_ptr<TestDatabase> Db;
  int Dialect = 3;
  Handle Driver = nullptr;
  Handle Connection = nullptr;
  Handle Meta = nullptr;
};

std::int32_t MetaDataServer::CountSeenFromOutside(const std::u16string& sql) {
  Handle other = nullptr;
  EXPECT_EQ(Api().DBXDriver_CreateConnection(Driver, &other), 0);
  dbxhost::Properties connect;
  connect.Add(std::string_view("Database"), Db->ConnectString());
  connect.Add(std::string_view("User_Name"), Db->User());
  connect.Add(std::string_view("Password"), Db->Password());
  EXPECT_EQ(Api().DBXConnection_Connect(other, connect.Count(), connect.Names(), connect.Values()), 0);
  Handle command = nullptr, reader = nullptr;
  EXPECT_EQ(Api().DBXConnection_CreateCommand(other, u"Dbx.SQL", &command), 0);
  EXPECT_EQ(Api().DBXCommand_Prepare(command, sql.c_str(), 0), 0);
  EXPECT_EQ(Api().DBXCommand_Execute(command, &reader), 0) << Message(command);
  std::int32_t value = -1, isNull = 0;
  if (reader != nullptr && Api().DBXReader_Next(reader) == 0) Api().DBXRow_GetInt32(reader, 0, &value, &isNull);
  Api().DBXBase_Close(command);
  Api().DBXBase_Close(other);
  return value;
}

using Strings = std::vector<std::string>;

TEST_P(MetaDataServer, TablesViewsAndSystemTablesByKind) {
  CreateSchema();
  const Answer tables = Ask(u"GetTables");
  EXPECT_EQ(tables.Names, (Strings{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "TABLE_NAME", "TABLE_TYPE"}));
  EXPECT_EQ(tables.Column("TABLE_NAME"), (Strings{"EMPLOYEE", "Mixed Case", "O'BRIEN"}));
  EXPECT_EQ(tables.Column("RECNO"), (Strings{"1", "2", "3"}));
  EXPECT_EQ(tables.Column("CATALOG_NAME"), (Strings{"<NULL>", "<NULL>", "<NULL>"}));
  EXPECT_EQ(tables.Column("TABLE_TYPE"), (Strings{"1", "1", "1"}));

  const Answer both = Ask(u"GetTables % Table View");
  EXPECT_EQ(both.Column("TABLE_NAME"), (Strings{"EMPLOYEE", "Mixed Case", "O'BRIEN", "PHONE_LIST"}));
  EXPECT_EQ(both.Row("TABLE_NAME", "PHONE_LIST")["TABLE_TYPE"], "2");

  const Answer system = Ask(u"GetTables RDB$% SystemTable");
  EXPECT_EQ(system.Row("TABLE_NAME", "RDB$RELATIONS")["TABLE_TYPE"], "5");
  EXPECT_EQ(Ask(u"GetTables employee").Column("TABLE_NAME"), Strings{"EMPLOYEE"});
  EXPECT_EQ(Ask(u"GetTables PHONE_LIST View").Column("TABLE_NAME"), Strings{"PHONE_LIST"});
}

TEST_P(MetaDataServer, NamesAreBoundNeverSpliced) {
  CreateSchema();
  EXPECT_TRUE(Ask(u"GetTables X' OR 1=1 OR 'A").Rows.empty());
  EXPECT_TRUE(Ask(u"GetColumns X' OR 1=1 OR 'A.%").Rows.empty());
  EXPECT_TRUE(Ask(u"GetIndexes %' OR ''='").Rows.empty());
  EXPECT_EQ(Ask(u"GetTables O'BRIEN").Column("TABLE_NAME"), Strings{"O'BRIEN"});
  EXPECT_EQ(Ask(u"GetColumns \"O'BRIEN\".%").Column("COLUMN_NAME"), Strings{"A"});
  // A quoted name keeps its case; unquoted it would be upper-cased.
  EXPECT_EQ(Ask(u"GetTables \"Mixed Case\"").Column("TABLE_NAME"), Strings{"Mixed Case"});
  EXPECT_EQ(Ask(u"GetColumns \"Mixed Case\".\"Col\"").Column("COLUMN_NAME"), Strings{"Col"});
  EXPECT_TRUE(Ask(u"GetColumns \"Mixed Case\".col").Rows.empty());
  // A name longer than any the server keeps finds nothing.
  EXPECT_TRUE(Ask(u"GetTables " + std::u16string(300, u'Q')).Rows.empty());
}

TEST_P(MetaDataServer, ColumnsReportTheirTypes) {
  CreateSchema();
  const Answer columns = Ask(u"GetColumns EMPLOYEE.%");
  EXPECT_EQ(columns.Column("COLUMN_NAME"),
            (Strings{"ID", "FIRST_NAME", "CODE", "BIG", "AMOUNT", "SMALLNUM", "D9", "ACODE", "NOTES"}));
  struct Expect {
    std::string Name, Type, TypeName, SubType, Length, Precision, Scale, Nullable, Default;
  } expected[] = {
      {"ID", "6", "INTEGER", "0", "4", "4", "0", "0", "0"},
      {"FIRST_NAME", "1", "VARCHAR", "0", "51", "50", "0", "1", "0"},
      {"CODE", "1", "CHAR", "31", "11", "10", "0", "1", "8"},  // UTF8: characters, not bytes
      {"BIG", "18", "BIGINT", "0", "8", "19", "0", "1", "0"},
      {"AMOUNT", "8", "NUMERIC", "0", "34", "15", "2", "1", "0"},
      {"SMALLNUM", "6", "NUMERIC", "0", "4", "4", "0", "1", "0"},
      {"D9", "8", "NUMERIC", "0", "34", "9", "2", "1", "0"},
      {"ACODE", "1", "CHAR", "31", "11", "10", "0", "1", "0"},
      {"NOTES", "3", "BLOB", "22", "0", "8", "0", "1", "0"},
  };
  for (const Expect& e : expected) {
    auto row = columns.Row("COLUMN_NAME", e.Name);
    EXPECT_EQ(row["COLUMN_DATATYPE"], e.Type) << e.Name;
    EXPECT_EQ(row["COLUMN_TYPENAME"], e.TypeName) << e.Name;
    EXPECT_EQ(row["COLUMN_SUBTYPE"], e.SubType) << e.Name;
    EXPECT_EQ(row["COLUMN_LENGTH"], e.Length) << e.Name;
    EXPECT_EQ(row["COLUMN_PRECISION"], e.Precision) << e.Name;
    EXPECT_EQ(row["COLUMN_SCALE"], e.Scale) << e.Name;
    EXPECT_EQ(row["COLUMN_NULLABLE"], e.Nullable) << e.Name;
    EXPECT_EQ(row["COLUMN_TYPE"], e.Default) << e.Name;
    EXPECT_EQ(row["SCHEMA_NAME"], "<NULL>") << e.Name;
    EXPECT_EQ(row["TABLE_NAME"], "EMPLOYEE") << e.Name;
  }
  EXPECT_EQ(columns.Row("COLUMN_NAME", "ACODE")["COLUMN_POSITION"], "7");
  EXPECT_EQ(Ask(u"GetColumns EMPLOYEE.FIRST_NAME").Column("COLUMN_NAME"), Strings{"FIRST_NAME"});
  EXPECT_EQ(Ask(u"GetColumns EMPLOYEE.FIRST%").Column("COLUMN_NAME"), Strings{"FIRST_NAME"});
}

TEST_P(MetaDataServer, ProceduresAndTheirParameters) {
  CreateSchema();
  const Answer procs = Ask(u"GetProcedures");
  EXPECT_EQ(procs.Column("PROC_NAME"), (Strings{"ADD_EMP", "GET_EMP", "P_IN_PKG"}));
  EXPECT_EQ(procs.Column("PROC_TYPE"), (Strings{"1", "1", "1"}));
  EXPECT_EQ(procs.Column("IN_PARAMS"), (Strings{"1", "2", "1"}));
  EXPECT_EQ(procs.Column("OUT_PARAMS"), (Strings{"0", "2", "1"}));
  EXPECT_EQ(Ask(u"GetProcedures GET%").Column("PROC_NAME"), Strings{"GET_EMP"});

  const Answer params = Ask(u"GetProcedureParameters GET_EMP.%");
  EXPECT_EQ(params.Column("PARAM_NAME"), (Strings{"EMP_ID", "EMP_NAME", "NAME", "TOTAL"}));
  EXPECT_EQ(params.Column("PARAM_TYPE"), (Strings{"1", "1", "2", "2"}));
  EXPECT_EQ(params.Column("PARAM_POSITION"), (Strings{"0", "1", "0", "1"}));
  EXPECT_EQ(params.Column("PARAM_TYPENAME"), (Strings{"INTEGER", "VARCHAR", "VARCHAR", "NUMERIC"}));
  EXPECT_EQ(params.Column("PARAM_LENGTH"), (Strings{"4", "21", "51", "34"}));
  EXPECT_EQ(params.Column("PARAM_SCALE"), (Strings{"0", "0", "0", "2"}));
  EXPECT_EQ(Ask(u"GetProcedureParameters GET_EMP.EMP_NAME").Column("PARAM_NAME"), Strings{"EMP_NAME"});
  // A name without its parameter part restricts nothing.
  EXPECT_EQ(Ask(u"GetProcedureParameters ADD_EMP").Column("PROC_NAME"),
            (Strings{"ADD_EMP", "GET_EMP", "GET_EMP", "GET_EMP", "GET_EMP", "P_IN_PKG", "P_IN_PKG"}));
}

// Fault: BOOLEAN columns and parameters were reported with type 0, so a
// host that declared a procedure's parameters from the answer could not
// call it ("Input parameter mismatch"). They are Booleans of two bytes,
// and such a declaration calls the procedure.
TEST_P(MetaDataServer, BooleanColumnsAndParametersAreBooleans) {
  Db->Execute("CREATE TABLE FLAGS (ID INTEGER, F BOOLEAN NOT NULL)");
  Db->Execute("CREATE PROCEDURE FLIP (B BOOLEAN) RETURNS (R BOOLEAN) AS BEGIN R = NOT B; END");
  auto column = Ask(u"GetColumns FLAGS.F").Row("COLUMN_NAME", "F");
  EXPECT_EQ(column["COLUMN_DATATYPE"], "4");
  EXPECT_EQ(column["COLUMN_TYPENAME"], "BOOLEAN");
  EXPECT_EQ(column["COLUMN_LENGTH"], "2");
  EXPECT_EQ(column["COLUMN_NULLABLE"], "0");
  const Answer params = Ask(u"GetProcedureParameters FLIP.%");
  ASSERT_EQ(params.Column("PARAM_NAME"), (Strings{"B", "R"}));
  EXPECT_EQ(params.Column("PARAM_DATATYPE"), (Strings{"4", "4"}));
  EXPECT_EQ(params.Column("PARAM_TYPENAME"), (Strings{"BOOLEAN", "BOOLEAN"}));
  EXPECT_EQ(params.Column("PARAM_LENGTH"), (Strings{"2", "2"}));

  Handle cmd = nullptr;
  ASSERT_EQ(Api().DBXConnection_CreateCommand(Connection, u"Dbx.StoredProcedure", &cmd), 0);
  const auto close = [](Handle h) { Api().DBXBase_Close(h); };
  const std::unique_ptr<void, decltype(close)> closing(cmd, close);
  for (std::size_t i = 0; i < params.Rows.size(); ++i) {
    const auto value = [&](const char* name) { return std::stoll(params.Rows[i][params.Col(name)]); };
    // PARAM_TYPE 1 is an input, 2 an output: the framework's directions.
    EXPECT_EQ(Api().DBXParameterRow_SetParameterType(
                  cmd, static_cast<std::int64_t>(i), u"p", 0, value("PARAM_TYPE"), value("PARAM_DATATYPE"),
                  value("PARAM_SUBTYPE"), value("PARAM_LENGTH"), value("PARAM_PRECISION"), value("PARAM_SCALE")),
              0);
  }
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"FLIP", 0), 0) << Message(cmd);
  for (const std::int32_t in : {-1, 0}) {
    ASSERT_EQ(Api().DBXWritableRow_SetBoolean(cmd, 0, in), 0) << Message(cmd);
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Message(cmd);
    std::int32_t out = 5, isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetBoolean(cmd, 1, &out, &isNull), 0) << Message(cmd);
    EXPECT_EQ(out, in == 0 ? -1 : 0);
    EXPECT_EQ(isNull, 0);
  }
}

// A database whose names are in three scripts: each a connection of an
// 8-bit or a multi-byte set holds some of them and not the others.
constexpr const char* kScriptsSchema[] = {
    ("CREATE TABLE \"TÄB\" (\"KÖL\" INTEGER NOT NULL, \"WÉRT\" VARCHAR(10), CONSTRAINT \"PK_TÄB\" PRIMARY KEY "
     "(\"KÖL\"))"),
    "CREATE INDEX \"IX_WÉRT\" ON \"TÄB\" (\"WÉRT\")",
    "CREATE PROCEDURE \"PROC_Ü\" (\"IN_Ä\" INTEGER) RETURNS (\"OUT_Ö\" INTEGER) AS BEGIN \"OUT_Ö\" = \"IN_Ä\"; END",
    ("CREATE TABLE \"ТАБЛИЦА\" (\"СТОЛБЕЦ\" INTEGER NOT NULL, CONSTRAINT \"ПК_ТАБЛИЦА\" PRIMARY KEY "
     "(\"СТОЛБЕЦ\"))"),
    "CREATE INDEX \"ИНДЕКС\" ON \"ТАБЛИЦА\" (\"СТОЛБЕЦ\")",
    "CREATE PROCEDURE \"ПРОЦ\" (\"ВХОД\" INTEGER) RETURNS (\"ВЫХОД\" INTEGER) AS BEGIN \"ВЫХОД\" = \"ВХОД\"; END",
    "CREATE TABLE \"表\" (\"列\" INTEGER)",
    "CREATE INDEX \"索引\" ON \"表\" (\"列\")",
    "CREATE PROCEDURE \"手続\" (\"引数\" INTEGER) AS BEGIN END",
};

// Fault: a name asked for was compared in the connection's set, so the
// server converted every other name to compare it, and any name that set
// cannot hold (a Cyrillic or CJK one on WIN1252) failed the request with
// "Cannot transliterate character between character sets". Names are
// compared in the set the server keeps them in; each answer is read in the
// connection's set (the bytes DBXRow_GetString gives).
// Fault: DBXRow_GetWideString answered 5 on every text column of every
// answer. A metadata answer is a reader: its names read through it decoded
// from the set DBXRow_GetString gives their bytes in, in the room of the
// column's length (Answer's reads check room and the ASCII columns).
TEST_P(MetaDataServer, ANameTheSetHoldsIsAnsweredWhateverOtherNamesTheDatabaseHolds) { AnswerNamesOfEverySet(); }

void MetaDataServer::AnswerNamesOfEverySet() {
  for (const char* sql : kScriptsSchema) Db->Execute(sql);
  // Fault: a statement of ASCII went byte for byte on SJIS_0208, whose
  // server reads 0x5C as U+00A5, so this made the table "FQ¥92", which
  // GetTables asked for FQ\92 did not find. '\' goes as 0x815F.
  Connect({{u"ServerCharSet", u"SJIS_0208"}});
  ASSERT_EQ(Sql(u"CREATE TABLE \"FQ\\92\" (A INTEGER)"), 0);
  struct Case {
    const char16_t* Charset;  // "ServerCharSet"
    const char16_t* UseUnicode;
    std::u16string Request;
    std::string Column;
    Strings Expected;  // the column's values: the bytes DBXRow_GetString gives
    Strings Text;      // and the text DBXRow_GetWideString gives, as UTF-8 (none: Expected)
  } cases[] = {
      {u"WIN1252", u"False", u"GetTables TÄB", "TABLE_NAME", {"T\xC4\x42"}, {"TÄB"}},
      {u"WIN1252", u"False", u"GetTables tä%", "TABLE_NAME", {"T\xC4\x42"}, {"TÄB"}},
      {u"WIN1252", u"False", u"GetColumns TÄB.%", "COLUMN_NAME", {"K\xD6L", "W\xC9RT"}, {"KÖL", "WÉRT"}},
      {u"WIN1252", u"False", u"GetColumns TÄB.WÉRT", "COLUMN_NAME", {"W\xC9RT"}, {"WÉRT"}},
      {u"WIN1252", u"False", u"GetColumns T%.K%", "TABLE_NAME", {"T\xC4\x42"}, {"TÄB"}},
      {u"WIN1252",
       u"False",
       u"GetIndexes TÄB",
       "INDEX_NAME",
       {"IX_W\xC9RT", "PK_T\xC4\x42"},
       {"IX_WÉRT", "PK_TÄB"}},
      {u"WIN1252", u"False", u"GetIndexes TÄB", "PKEY_NAME", {"", "PK_T\xC4\x42"}, {"", "PK_TÄB"}},
      {u"WIN1252", u"False", u"GetProcedures PROC_Ü", "PROC_NAME", {"PROC_\xDC"}, {"PROC_Ü"}},
      {u"WIN1252", u"False", u"GetProcedures PROC%", "PROC_NAME", {"PROC_\xDC"}, {"PROC_Ü"}},
      {u"WIN1252",
       u"False",
       u"GetProcedureParameters PROC_Ü.%",
       "PARAM_NAME",
       {"IN_\xC4", "OUT_\xD6"},
       {"IN_Ä", "OUT_Ö"}},
      {u"WIN1252", u"False", u"GetProcedureParameters PROC_Ü.OUT_Ö", "PARAM_NAME", {"OUT_\xD6"}, {"OUT_Ö"}},
      {u"WIN1252", u"False", u"GetProcedureParameters %.OUT_Ö", "PROC_NAME", {"PROC_\xDC"}, {"PROC_Ü"}},
      {u"ISO8859_1",
       u"False",
       u"GetProcedureParameters PROC_Ü.%",
       "PROC_NAME",
       {"PROC_\xDC", "PROC_\xDC"},
       {"PROC_Ü", "PROC_Ü"}},
      {u"KOI8R", u"False", u"GetTables ТАБЛИЦА", "TABLE_NAME", {"\xF4\xE1\xE2\xEC\xE9\xE3\xE1"}, {"ТАБЛИЦА"}},
      {u"KOI8R", u"False", u"GetColumns ТАБЛИЦА.%", "COLUMN_NAME", {"\xF3\xF4\xEF\xEC\xE2\xE5\xE3"}, {"СТОЛБЕЦ"}},
      {u"KOI8R",
       u"False",
       u"GetIndexes ТАБЛИЦА",
       "INDEX_NAME",
       {"\xE9\xEE\xE4\xE5\xEB\xF3", "\xF0\xEB_\xF4\xE1\xE2\xEC\xE9\xE3\xE1"},
       {"ИНДЕКС", "ПК_ТАБЛИЦА"}},
      {u"KOI8R", u"False", u"GetProcedures ПРОЦ", "PROC_NAME", {"\xF0\xF2\xEF\xE3"}, {"ПРОЦ"}},
      {u"KOI8R",
       u"False",
       u"GetProcedureParameters ПРОЦ.%",
       "PARAM_NAME",
       {"\xF7\xE8\xEF\xE4", "\xF7\xF9\xE8\xEF\xE4"},
       {"ВХОД", "ВЫХОД"}},
      {u"SJIS_0208", u"False", u"GetTables 表", "TABLE_NAME", {"\x95\x5C"}, {"表"}},
      {u"SJIS_0208", u"False", u"GetColumns 表.%", "COLUMN_NAME", {"\x97\xF1"}, {"列"}},
      {u"SJIS_0208", u"False", u"GetIndexes 表", "INDEX_NAME", {"\x8D\xF5\x88\xF8"}, {"索引"}},
      {u"SJIS_0208", u"False", u"GetProcedures 手続", "PROC_NAME", {"\x8E\xE8\x91\xB1"}, {"手続"}},
      {u"SJIS_0208", u"False", u"GetProcedureParameters 手続.%", "PARAM_NAME", {"\x88\xF8\x90\x94"}, {"引数"}},
      // '\' is 0x815F, the bytes 0x81 and '_'.
      {u"SJIS_0208", u"False", u"GetTables FQ\\92", "TABLE_NAME", {"FQ\x81_92"}, {"FQ\\92"}},
      // Sets that hold every name answer every name, as the server keeps it.
      {u"WIN1252", u"True", u"GetProcedureParameters PROC_Ü.%", "PARAM_NAME", {"IN_Ä", "OUT_Ö"}, {}},
      {u"NONE", u"False", u"GetProcedures %", "PROC_NAME", {"PROC_Ü", "ПРОЦ", "手続"}, {}},
      {u"NONE", u"False", u"GetTables T%", "TABLE_NAME", {"TÄB"}, {}},
  };
  std::u16string settings;  // of the connection open now
  for (const Case& c : cases) {
    const std::u16string wanted = std::u16string(c.Charset) + u"/" + c.UseUnicode;
    if (settings != wanted) {
      Connect({{u"ServerCharSet", c.Charset}, {u"UseUnicode", c.UseUnicode}});
      settings = wanted;
    }
    const std::string name = dbxhost::ToUtf8(wanted + u" " + c.Request);
    Answer answer;
    const Result r = Request(c.Request, &answer);
    EXPECT_EQ(r, 0) << name << ": " << Message(Meta);
    if (r == 0) {
      EXPECT_EQ(answer.Column(c.Column), c.Expected) << name;
      EXPECT_EQ(answer.TextColumn(c.Column), c.Text.empty() ? c.Expected : c.Text) << name;
    }
  }

  // An answer that would hold a name the set cannot hold is refused with
  // the server's message, never given with the name replaced or left out;
  // the next request on the command answers.
  Connect({{u"ServerCharSet", u"WIN1252"}});
  EXPECT_EQ(Request(u"GetProcedures"), 65535);
  EXPECT_NE(Message(Meta).find("Cannot transliterate"), std::string::npos) << Message(Meta);
  EXPECT_EQ(Ask(u"GetProcedures PROC_Ü").Column("PROC_NAME"), Strings{"PROC_\xDC"});
}

void MetaDataServer::ReadTextsInLatin1() {
  Db->Execute("CREATE TABLE TA (W VARCHAR(4)[1:2] CHARACTER SET WIN1252)");
  Db->Execute("INSERT INTO TA (W) VALUES (NULL)");
  Db->ExecuteWithArray("UPDATE TA SET W = ?", "TA", "W", std::string("\xE9z\0\0\0\0b\xE9\0\0\0\0", 12));
  Db->Execute("CREATE TABLE TN (N VARCHAR(4) CHARACTER SET NONE, W VARCHAR(4) CHARACTER SET WIN1252)");
  Db->Execute(
      "INSERT INTO TN VALUES (CAST(x'E9' AS VARCHAR(4) CHARACTER SET NONE), "
      "CAST(x'80' AS VARCHAR(4) CHARACTER SET WIN1252))");
  const struct {
    const char16_t* Charset;  // "ServerCharSet"
    const char16_t* UseUnicode;
    const char16_t* Sql;
    std::vector<std::int64_t> Columns;
    Strings Bytes;  // of each column, as DBXRow_GetString gives them
    Strings Text;   // and DBXRow_GetWideString's text, as UTF-8
  } rows[] = {
      // With "UseUnicode" 8-bit texts are the system's code page's: the
      // elements (after their array column) too.
      {u"WIN1252", u"True", u"SELECT W FROM TA", {1, 2}, {"\xE9z", "b\xE9"}, {"\u00E9z", "b\u00E9"}},
      // On NONE a NONE column's bytes read as text of the system's code
      // page, a WIN1252 column's as WIN1252's.
      {u"NONE", u"False", u"SELECT N, W FROM TN", {0, 1}, {"\xE9", "\x80"}, {"\u00E9", "\u20AC"}},
  };
  for (const auto& row : rows) {
    const std::string name = dbxhost::ToUtf8(std::u16string(row.Charset) + u"/" + row.UseUnicode + u" " + row.Sql);
    Connect({{u"ServerCharSet", row.Charset}, {u"UseUnicode", row.UseUnicode}});
    Handle command = nullptr, reader = nullptr;
    ASSERT_EQ(Api().DBXConnection_CreateCommand(Connection, u"Dbx.SQL", &command), 0);
    ASSERT_EQ(Api().DBXCommand_Prepare(command, row.Sql, 0), 0) << name << ": " << Message(command);
    ASSERT_EQ(Api().DBXCommand_Execute(command, &reader), 0) << name << ": " << Message(command);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << name << ": " << Message(reader);
    Strings bytes, texts;
    for (const std::int64_t column : row.Columns) {
      char16_t label[64];
      std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      EXPECT_EQ(Api().DBXReader_GetColumnMetadata(reader, column, label, &type, &sub, &length, &precision, &scale,
                                                  &flags),
                0);
      const std::string narrow = Value(reader, column, type);
      bytes.push_back(narrow);
      texts.push_back(WideText(reader, column, length, narrow));
    }
    EXPECT_EQ(bytes, row.Bytes) << name;
    EXPECT_EQ(texts, row.Text) << name;
    Api().DBXBase_Close(command);
  }
}

// Fault to avoid: a text read in the system's code page where its set's
// decides, or the other way. Under a UTF-8 locale the system's code page
// is the UTF-8 of a Unicode connection and of the set the server keeps
// names in, so a wrong choice reads the same; under a Latin-1 one it
// does not. In a process of its own whose environment names the locale
// from its start (the driver takes the system's code page once): the
// names table, a WIN1252 array read with "UseUnicode" and the texts of a
// NONE connection.
TEST_P(MetaDataServer, TextsChooseTheirCodePageUnderALatin1Locale) {
  dbx::test::InLocaleProcess("en_US.ISO-8859-1", [&] {
    AnswerNamesOfEverySet();
    ReadTextsInLatin1();
    Close();  // the child ends with exit: nothing of the driver may be left
  });
}

TEST_P(MetaDataServer, IndexesUniqueNonUniqueAndPrimary) {
  CreateSchema();
  const Answer indexes = Ask(u"GetIndexes EMPLOYEE");
  const Strings names = indexes.Column("INDEX_NAME");
  ASSERT_EQ(names.size(), 3u);
  const std::string primary = names[0] == "IX_EMP_NAME" ? names[1] : names[0];
  auto pk = indexes.Row("INDEX_NAME", primary);
  EXPECT_EQ(pk["INDEX_TYPE"], "6");
  EXPECT_EQ(pk["COLUMN_NAME"], "ID");
  EXPECT_NE(pk["PKEY_NAME"], "");
  auto ix = indexes.Row("INDEX_NAME", "IX_EMP_NAME");
  EXPECT_EQ(ix["INDEX_TYPE"], "1");
  EXPECT_EQ(ix["SORT_ORDER"], "A");
  EXPECT_EQ(ix["PKEY_NAME"], "");
  auto uq = indexes.Row("INDEX_NAME", "UQ_EMP_CODE");
  EXPECT_EQ(uq["INDEX_TYPE"], "2");
  EXPECT_EQ(uq["SORT_ORDER"], "D");
  EXPECT_EQ(uq["FILTER"], "<NULL>");
  EXPECT_EQ(indexes.Column("RECNO"), (Strings{"1", "2", "3"}));
}

TEST_P(MetaDataServer, DatabaseDataTypesUsersPackagesAndUnknownRequests) {
  const Answer db = Ask(u"getdatabase");
  ASSERT_EQ(db.Rows.size(), 1u);
  EXPECT_EQ(db.Row("MaxCommands", "2147483647")["QuoteChar"], "\"");
  EXPECT_EQ(db.Row("MaxCommands", "2147483647")["SupportsNestedTransactions"], "true");
  const Answer types = Ask(u"GetDataTypes");
  EXPECT_EQ(types.Column("OBJECT_NAME"), (Strings{"BLOB", "CHAR", "DATE", "DOUBLE PRECISION", "FLOAT", "INTEGER",
                                                  "NUMERIC", "SMALLINT", "TIME", "TIMESTAMP", "VARCHAR"}));
  EXPECT_EQ(types.Column("SCHEMA_NAME"), Strings(11, "<NULL>"));
  EXPECT_EQ(types.Column("RECNO").back(), "11");
  EXPECT_TRUE(Ask(u"GetUsers").Rows.empty());
  EXPECT_EQ(Request(u"GetPackages"), 5);
  EXPECT_EQ(Request(u"GetSynonyms"), 5);
  EXPECT_EQ(Request(u"GetTables A.B.C.D.E"), 5);
}

TEST_P(MetaDataServer, AFailedRequestAnswersAnErrorWithAMessage) {
  // The server refuses the query (the name is longer than the keys of the
  // index it looks table names up in): its message, and the next request
  // runs.
  EXPECT_EQ(Request(u"GetTables " + std::u16string(9000, u'Q')), 65535);
  EXPECT_NE(Message(Meta).find("key size exceeds"), std::string::npos) << Message(Meta);
  EXPECT_EQ(Ask(u"GetTables RDB$RELATIONS SystemTable").Column("TABLE_NAME"), Strings{"RDB$RELATIONS"});

  ASSERT_EQ(Api().DBXConnection_Disconnect(Connection), 0);
  EXPECT_EQ(Request(u"GetTables"), 65535);
  EXPECT_FALSE(Message(Meta).empty());
}

TEST_P(MetaDataServer, RequestsNeverEndTheHostsTransaction) {
  CreateSchema();
  for (bool commit : {false, true}) {
    Handle tx = nullptr;
    ASSERT_EQ(Api().DBXConnection_BeginTransaction(Connection, &tx, 0), 0);
    ASSERT_EQ(Sql(u"INSERT INTO EMPLOYEE (ID) VALUES (" + std::u16string(commit ? u"2" : u"1") + u")"), 0);
    Ask(u"GetTables");
    Ask(u"GetColumns EMPLOYEE.%");
    Ask(u"GetIndexes EMPLOYEE");
    EXPECT_EQ(Request(u"GetPackages"), 5);
    EXPECT_EQ(Request(u"GetTables " + std::u16string(9000, u'Q')), 65535);  // a query that fails
    // Not committed by the requests: nobody else sees the row yet.
    EXPECT_EQ(CountSeenFromOutside(u"SELECT COUNT(*) FROM EMPLOYEE"), 0);
    // Not rolled back either: it ends as the host says.
    ASSERT_EQ(commit ? Api().DBXConnection_Commit(Connection, tx) : Api().DBXConnection_Rollback(Connection, tx),
              0)
        << Message(Connection);
    EXPECT_EQ(CountSeenFromOutside(u"SELECT COUNT(*) FROM EMPLOYEE"), commit ? 1 : 0);
  }
}

TEST_P(MetaDataServer, Dialect1Database) {
  Open(TestDatabase::Options{"UTF8", 1});
  Db->Execute("CREATE TABLE CUSTOMER (ID INTEGER NOT NULL, TOTAL NUMERIC(15,2), STAMP DATE)");
  const Answer db = Ask(u"GetDatabase");
  ASSERT_EQ(db.Rows.size(), 1u);
  EXPECT_EQ(db.Rows[0][db.Col("QuoteChar")], "");
  EXPECT_EQ(Ask(u"GetTables customer").Column("TABLE_NAME"), Strings{"CUSTOMER"});
  const Answer columns = Ask(u"GetColumns CUSTOMER.%");
  EXPECT_EQ(columns.Column("COLUMN_TYPENAME"), (Strings{"INTEGER", "DOUBLE PRECISION", "TIMESTAMP"}));
}

TEST_P(MetaDataServer, TheMetadataHandleMayBeClosedAfterItsConnection) {
  Ask(u"GetTables");
  ASSERT_EQ(Api().DBXBase_Close(Connection), 0);
  Connection = nullptr;
  // A request on the handle now answers an error; it never reaches the
  // freed connection.
  Handle reader = reinterpret_cast<Handle>(1);
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(Meta, u"GetTables", &reader), 65535);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(Message(Meta), "The command's connection is closed");
  EXPECT_EQ(Api().DBXCommand_Execute(Meta, &reader), 65535);
  EXPECT_EQ(Api().DBXBase_Close(Meta), 0);
  Meta = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Targets, MetaDataServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(dbx::test::TargetName(info.param)); });

}  // namespace
