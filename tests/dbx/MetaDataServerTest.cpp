// The metadata command's system-table queries on the real server (TCP and a
// local database file), run by a query runner over the InterBase command on
// the connection's default transaction, with the answers kept as rows of
// variants: every request with its rows, names bound as parameters (an
// injection attempt, a name with an apostrophe, a mixed-case quoted table,
// a name longer than any the server keeps), the type rule on real columns,
// non-unique indexes, and a dialect-1 database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MetaDataFakes.h"
#include "MetaDataSchema.h"
#include "core/TextConv.h"
#include "dbx/dbxibc.h"
#include "dbx/dbxibcMetaData.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCSQLDA.h"
#include "support/TestServer.h"

namespace dbx::test {
namespace {

// Runs each query on a TGDSCommand in the connection's default transaction
// and fetches every column as text (blobs: whether they are null).
class TCommandQuery : public TMetaQuery {
 public:
  // Holds a reference to the connection, so the connection must outlive this query; the fixture
  // resets the metadata command, which owns this query, before the connection.
  explicit TCommandQuery(TIBCSQLConnection& Connection) : FConnection(Connection) {}
  // Releases any command still open, so a query dropped mid-fetch leaves no statement behind.
  ~TCommandQuery() override { Close(); }

  // Each call first drops the previous command, so only one result is open at a time and Value and
  // Next always read the latest run.
  TMetaQueryResult Run(std::u16string_view SQL, std::span<const std::u16string> Params) override {
    Close();
    try {
      TIBCSQLTransaction& transaction = FConnection.GetDefaultTransaction();
      // Starts the default transaction only when none is active, so later runs share the one
      // already started.
      if (!transaction.GetInTransaction()) transaction.StartTransaction(false);
      FCommand = TCRCommand::New<TGDSCommand>();
      FCommand->SetConnection(&FConnection.GetGDSConnection());
      FCommand->SetTransaction(&transaction.GetITransaction());
      // The query texts use "?" markers, which are rewritten to :P1, :P2 … before the command
      // parses them into its parameter list.
      FCommand->SetSQL(NumberMarkers(SQL));
      // The rewritten text must yield exactly one parameter per bound name; a mismatch is reported
      // but the run continues.
      EXPECT_EQ(FCommand->Params().Count(), static_cast<int>(Params.size()));
      for (std::size_t i = 0; i < Params.size(); ++i) {
        TParamDesc& param = *FCommand->Params()[static_cast<int>(i)];
        param.SetParamType(pdInput);
        param.SetDataType(dtWideString);
        // The size is the name's length in UTF-16 units, so a 300-character name is bound whole
        // and simply matches nothing.
        param.SetSize(static_cast<std::int32_t>(Params[i].size()));
        param.SetValue(Variant(Params[i]));
      }
      FCommand->Prepare();
      FCommand->Execute();
      // Describe runs after Execute and repoints every output column at this object's buffers
      // before the first fetch.
      Describe();
      return TMetaQueryResult::Rows;
    } catch (const Exception& e) {
      FError = e.Message();
      Close();
      return TMetaQueryResult::Failed;
    }
  }
  // Column numbers are 1-based; 0 means no result column has that alias.
  int ColumnNo(std::u16string_view Name) const override {
    for (std::size_t i = 0; i < FNames.size(); ++i)
      if (FNames[i] == Name) return static_cast<int>(i) + 1;
    return 0;
  }
  bool Next() override { return FCommand->ExecuteNext(); }
  Variant Value(int No) const override {
    // No is 1-based, so column 1 reads FColumns[0].
    const TColumn& c = FColumns.at(static_cast<std::size_t>(No) - 1);
    // A negative indicator marks SQL NULL.
    if (c.Null < 0) return Variant::Null();
    // A blob's content is never fetched; a non-null blob reads as the integer 1.
    if (c.Blob) return Variant(std::int32_t{1});
    std::uint16_t length = 0;
    // Each buffer starts with a two-byte length, followed by that many UTF-8 bytes.
    std::memcpy(&length, c.Data.data(), sizeof length);
    std::u16string text = FromUtf8(std::string_view(reinterpret_cast<const char*>(c.Data.data()) + 2, length));
    while (!text.empty() && text.back() == u' ') text.pop_back();
    return Variant(text);
  }
  // Its texts come as UTF-16.
  std::optional<std::uint16_t> TextCodePage(int) const override { return std::nullopt; }
  // Swallows any error from closing so it can run from the destructor and from Run's error path.
  void Close() noexcept override {
    if (!FCommand) return;
    try {
      FCommand->Close();
    } catch (...) {
    }
    FCommand.reset();
  }
  std::u16string_view ErrorMessage() const noexcept override { return FError; }

  int Runs = 0;

 private:
  // One result column: its fetch buffer, its null indicator and whether it is a blob.
  struct TColumn {
    std::vector<std::uint8_t> Data;
    std::int16_t Null = 0;
    bool Blob = false;
  };

  // "?" markers become named parameters (no query text holds a "?" elsewhere).
  static std::u16string NumberMarkers(std::u16string_view SQL) {
    // For "A = ? AND B = ?" the loop yields "A = :P1 AND B = :P2".
    std::u16string text;
    int n = 0;
    for (char16_t c : SQL) {
      if (c == u'?')
        text += u":P" + FromUtf8(std::to_string(++n));
      else
        text += c;
    }
    return text;
  }

  // Describes the result columns and points each at a buffer of its own:
  // every column but a blob arrives as text.
  void Describe() {
    // Room for at most 32 result columns; the check below stops a test whose query has more.
    FCommand->AllocXSQLDA(0, 32);
    TSQLDA& da = *FCommand->OutXSQLDA();
    // The describe call is told the descriptor layout version that matches the descriptor the
    // command allocated.
    const auto version = static_cast<unsigned short>(da.XSQLVARType() == vtGDS7 ? 2 : 1);
    FCommand->Check(FCommand->GDS().isc_dsql_describe(FCommand->StatusVector().data(), FCommand->StmtHandleCell(),
                                                      version, static_cast<XSQLDA*>(da.XSQLDA())));
    // Stops this helper at once if the statement has more columns than the descriptor holds.
    ASSERT_LE(da.Sqld(), 32);
    FColumns.assign(static_cast<std::size_t>(da.Sqld()), TColumn{});
    FNames.clear();
    for (int i = 0; i < da.Sqld(); ++i) {
      TSQLVARAccessor& v = da.GetSQLVars(i);
      TColumn& c = FColumns[static_cast<std::size_t>(i)];
      FNames.push_back(v.aliasname());
      c.Blob = v.sqltype() == IBC_SQL_BLOB;
      if (!c.Blob) {
        // Every non-blob column is fetched as nullable VARYING text of up to 1024 bytes with scale
        // 0, so numbers and names all arrive through the same text path Value reads.
        v.Setsqltype(IBC_SQL_VARYING | 1);
        v.Setsqllen(1024);
        v.Setsqlscale(0);
      } else {
        // Adds the nullable bit to a blob as well, so its indicator is filled.
        v.Setsqltype(IBC_SQL_BLOB | 1);
      }
      // 1024 data bytes plus the two-byte length prefix that VARYING data carries.
      c.Data.assign(1024 + 2, 0);
      v.Setsqldata(c.Data.data());
      // The indicator points into the column itself, so FColumns must not be reassigned between
      // Describe and the last fetch.
      v.Setsqlind(&c.Null);
    }
  }

  TIBCSQLConnection& FConnection;
  std::unique_ptr<TGDSCommand> FCommand;
  std::vector<TColumn> FColumns;
  std::vector<std::u16string> FNames;
  std::u16string FError;
};


using Strings = std::vector<std::string>;

class MetaDataServer : public ::testing::TestWithParam<Target> {
 protected:
  // Each test starts on a fresh database with default options; Dialect1Database reopens with its
  // own.
  void SetUp() override { Open(TestDatabase::Options{}); }

  void Open(TestDatabase::Options options) {
    // The metadata command refers to the connection, so it is released first, then the connection,
    // before a new database is made.
    Meta.reset();
    Connection.reset();
    Db = std::make_unique<TestDatabase>(GetParam(), options);
    Connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
    Connection->SetOption(eConnSqlDialect, options.Dialect);
    // Quoting is switched on for every server test; in dialect 1 the database description still
    // reports no quote character.
    Connection->SetOption(eDrvUseQuoteChar, 1);
    ASSERT_EQ(Connection->connect(FromUtf8(Db->ConnectString()), FromUtf8(Db->User()), FromUtf8(Db->Password())),
              DBXErrNone)
        << ToUtf8(Connection->KeptErrorMessage());
    auto answer = std::make_unique<TFakeAnswer>();
    // The raw pointer stays valid because the metadata command takes ownership of the answer and
    // lives as long as this fixture.
    Answer = answer.get();
    Meta = std::make_unique<TIBCSQLMetaData>(*Connection, std::move(answer),
                                             std::make_unique<TCommandQuery>(*Connection));
  }
  void TearDown() override {
    Meta.reset();
    Connection.reset();
  }

  void CreateSchema() {
    // Statements run in the schema's order, so the indexes and view follow the table they depend
    // on.
    for (const char* sql : kMetaDataSchema) Db->Execute(sql);
  }

  // Runs a request and answers one column of its rows as texts.
  Strings Ask(const std::u16string& text, const std::u16string& column) {
    TCRSQLObject* reader = nullptr;
    // A request that fails still returns the rows of the previous answer, after the expectations
    // below have flagged it.
    const TDBXErrorCode code = Meta->RunMetadataRequest(text, reader);
    EXPECT_EQ(code, DBXErrNone) << ToUtf8(text) << ": " << ToUtf8(Meta->KeptErrorMessage());
    // On success the reader handed back is the answer's own; on failure it is null.
    EXPECT_EQ(reader, code == DBXErrNone ? Answer->Reader() : nullptr);
    Strings values;
    // Yields one text per answer row, in the answer's order.
    for (std::size_t i = 0; i < Answer->Rows.size(); ++i) values.push_back(Answer->Text(i, column));
    return values;
  }
  // The named columns of the answer's row whose `key` column is `value`.
  Strings Row(const std::u16string& key, const std::string& value, std::initializer_list<std::u16string> columns) {
    for (std::size_t i = 0; i < Answer->Rows.size(); ++i) {
      // Only the first row whose key matches is used.
      if (Answer->Text(i, key) != value) continue;
      Strings row;
      for (const std::u16string& c : columns) row.push_back(Answer->Text(i, c));
      return row;
    }
    // With no match the test fails here and the empty result makes the caller's comparison fail
    // too.
    ADD_FAILURE() << "no row with " << ToUtf8(key) << " " << value;
    return {};
  }

  std::unique_ptr<TestDatabase> Db;
  std::unique_ptr<TIBCSQLConnection> Connection;
  TFakeAnswer* Answer = nullptr;
  // Declared after Connection, so on destruction it goes first, though SetUp and TearDown also
  // reset it explicitly.
  std::unique_ptr<TIBCSQLMetaData> Meta;
};

TEST_P(MetaDataServer, TablesViewsAndSystemTablesByKind) {
  CreateSchema();
  // Only user tables are listed by default, sorted by name; the view and the system tables stay
  // out.
  EXPECT_EQ(Ask(u"GetTables", u"TABLE_NAME"), (Strings{"EMPLOYEE", "Mixed Case", "O'BRIEN"}));
  EXPECT_EQ(Ask(u"GetTables", u"RECNO"), (Strings{"1", "2", "3"}));
  EXPECT_EQ(Ask(u"GetTables", u"TABLE_TYPE"), (Strings{"1", "1", "1"}));
  EXPECT_EQ(Ask(u"GetTables", u"SCHEMA_NAME")[0], Db->ServerUser());
  // "%" names every table, and the two kind words add the view.
  EXPECT_EQ(Ask(u"GetTables % Table View", u"TABLE_NAME"),
            (Strings{"EMPLOYEE", "Mixed Case", "O'BRIEN", "PHONE_LIST"}));
  EXPECT_EQ(Row(u"TABLE_NAME", "PHONE_LIST", {u"TABLE_TYPE"}), Strings{"2"});
  // The result is dropped; the call only fills the answer that Row then searches.
  Ask(u"GetTables RDB$R% SystemTable", u"TABLE_NAME");
  EXPECT_EQ(Row(u"TABLE_NAME", "RDB$RELATIONS", {u"TABLE_TYPE"}), Strings{"5"});
  // An unquoted name is upper-cased before it is bound, so it finds EMPLOYEE.
  EXPECT_EQ(Ask(u"GetTables employee", u"TABLE_NAME"), Strings{"EMPLOYEE"});
}

TEST_P(MetaDataServer, NamesAreBoundNeverSpliced) {
  CreateSchema();
  // Each injection text is bound as one name, matches no object and returns no rows rather than
  // every row.
  EXPECT_EQ(Ask(u"GetTables X' OR 1=1 OR 'A", u"TABLE_NAME"), Strings{});
  EXPECT_EQ(Ask(u"GetColumns X' OR 1=1 OR 'A.%", u"COLUMN_NAME"), Strings{});
  EXPECT_EQ(Ask(u"GetIndexes %' OR ''='", u"INDEX_NAME"), Strings{});
  // The apostrophe stays part of the bound name, so the table is found.
  EXPECT_EQ(Ask(u"GetTables O'BRIEN", u"TABLE_NAME"), Strings{"O'BRIEN"});
  EXPECT_EQ(Ask(u"GetColumns \"O'BRIEN\".%", u"COLUMN_NAME"), Strings{"A"});
  // A quoted name keeps its case; unquoted it is upper-cased.
  EXPECT_EQ(Ask(u"GetTables \"Mixed Case\"", u"TABLE_NAME"), Strings{"Mixed Case"});
  EXPECT_EQ(Ask(u"GetColumns \"Mixed Case\".\"Col\"", u"COLUMN_NAME"), Strings{"Col"});
  EXPECT_EQ(Ask(u"GetColumns \"Mixed Case\".col", u"COLUMN_NAME"), Strings{});
  // A 300-character name matches no table and yet raises no error.
  EXPECT_EQ(Ask(u"GetTables " + std::u16string(300, u'Q'), u"TABLE_NAME"), Strings{});
}

TEST_P(MetaDataServer, ColumnsReportTheirTypes) {
  CreateSchema();
  EXPECT_EQ(Ask(u"GetColumns EMPLOYEE.%", u"COLUMN_NAME"),
            (Strings{"ID", "FIRST_NAME", "CODE", "BIG", "AMOUNT", "SMALLNUM", "D9", "ACODE", "NOTES"}));
  const std::initializer_list<std::u16string> columns{u"COLUMN_DATATYPE", u"COLUMN_TYPENAME",  u"COLUMN_SUBTYPE",
                                                      u"COLUMN_LENGTH",   u"COLUMN_PRECISION", u"COLUMN_SCALE",
                                                      u"COLUMN_NULLABLE", u"COLUMN_TYPE"};
  struct Expect {
    std::string Name;
    Strings Values;
  } expected[] = {
      {"ID", {"6", "INTEGER", "0", "4", "4", "0", "0", "0"}},
      {"FIRST_NAME", {"1", "VARCHAR", "0", "51", "50", "0", "1", "0"}},
      {"CODE", {"1", "CHAR", "31", "11", "10", "0", "1", "8"}},  // UTF8: characters, not bytes
      {"BIG", {"18", "BIGINT", "0", "8", "19", "0", "1", "0"}},
      {"AMOUNT", {"8", "NUMERIC", "0", "34", "15", "2", "1", "0"}},
      {"SMALLNUM", {"6", "NUMERIC", "0", "4", "4", "0", "1", "0"}},
      {"D9", {"8", "NUMERIC", "0", "34", "9", "2", "1", "0"}},
      {"ACODE", {"1", "CHAR", "31", "11", "10", "0", "1", "0"}},
      {"NOTES", {"3", "BLOB", "22", "0", "8", "0", "1", "0"}},
  };
  // Each column name is looked up in the answer, so the order of this table does not matter.
  for (const Expect& e : expected) EXPECT_EQ(Row(u"COLUMN_NAME", e.Name, columns), e.Values) << e.Name;
  // Positions count from 0: ID is 0, so ACODE, the eighth column, is 7.
  EXPECT_EQ(Row(u"COLUMN_NAME", "ACODE", {u"COLUMN_POSITION", u"SCHEMA_NAME"}), (Strings{"7", "<NULL>"}));
  EXPECT_EQ(Ask(u"GetColumns EMPLOYEE.FIRST%", u"COLUMN_NAME"), Strings{"FIRST_NAME"});
}

TEST_P(MetaDataServer, ProceduresAndTheirParameters) {
  CreateSchema();
  // The packaged procedure is listed with the stand-alone ones, and all three report procedure
  // type 1.
  EXPECT_EQ(Ask(u"GetProcedures", u"PROC_NAME"), (Strings{"ADD_EMP", "GET_EMP", "P_IN_PKG"}));
  EXPECT_EQ(Ask(u"GetProcedures", u"IN_PARAMS"), (Strings{"1", "2", "1"}));
  // ADD_EMP has no outputs, so it reports 0.
  EXPECT_EQ(Ask(u"GetProcedures", u"OUT_PARAMS"), (Strings{"0", "2", "1"}));
  EXPECT_EQ(Ask(u"GetProcedures", u"PROC_TYPE"), (Strings{"1", "1", "1"}));
  EXPECT_EQ(Ask(u"GetProcedures GET%", u"PROC_NAME"), Strings{"GET_EMP"});

  EXPECT_EQ(Ask(u"GetProcedureParameters GET_EMP.%", u"PARAM_NAME"),
            (Strings{"EMP_ID", "EMP_NAME", "NAME", "TOTAL"}));
  // Inputs are type 1 and outputs type 2; positions restart at 0 for the outputs.
  EXPECT_EQ(Ask(u"GetProcedureParameters GET_EMP.%", u"PARAM_TYPE"), (Strings{"1", "1", "2", "2"}));
  EXPECT_EQ(Ask(u"GetProcedureParameters GET_EMP.%", u"PARAM_POSITION"), (Strings{"0", "1", "0", "1"}));
  EXPECT_EQ(Ask(u"GetProcedureParameters GET_EMP.%", u"PARAM_TYPENAME"),
            (Strings{"INTEGER", "VARCHAR", "VARCHAR", "NUMERIC"}));
  // VARCHAR(20) and VARCHAR(50) report one more than their character counts: 21 and 51.
  EXPECT_EQ(Ask(u"GetProcedureParameters GET_EMP.%", u"PARAM_LENGTH"), (Strings{"4", "21", "51", "34"}));
  EXPECT_EQ(Ask(u"GetProcedureParameters GET_EMP.EMP_NAME", u"PARAM_NAME"), Strings{"EMP_NAME"});
}

TEST_P(MetaDataServer, IndexesUniqueNonUniqueAndPrimary) {
  CreateSchema();
  const Strings names = Ask(u"GetIndexes EMPLOYEE", u"INDEX_NAME");
  // IX_EMP_NAME, UQ_EMP_CODE and the index behind the primary key on ID.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(Ask(u"GetIndexes EMPLOYEE", u"RECNO"), (Strings{"1", "2", "3"}));
  // A non-unique ascending index reports type 1, sort order A and an empty primary-key name.
  EXPECT_EQ(Row(u"INDEX_NAME", "IX_EMP_NAME", {u"INDEX_TYPE", u"SORT_ORDER", u"PKEY_NAME", u"COLUMN_NAME"}),
            (Strings{"1", "A", "", "FIRST_NAME"}));
  EXPECT_EQ(Row(u"INDEX_NAME", "UQ_EMP_CODE", {u"INDEX_TYPE", u"SORT_ORDER", u"FILTER"}),
            (Strings{"2", "D", "<NULL>"}));
  // The primary key's index is found through its column, since its name is chosen by the server.
  EXPECT_EQ(Row(u"COLUMN_NAME", "ID", {u"INDEX_TYPE"}), Strings{"6"});
  EXPECT_EQ(Ask(u"GetIndexes employee", u"INDEX_NAME").size(), 3u);
  // Only the non-unique ones, and only the primary key.
  TCRSQLObject* reader = nullptr;
  // Kind 1 asks for non-unique indexes only.
  ASSERT_EQ(Meta->getIndices(u"EMPLOYEE", 1, reader), DBXErrNone);
  ASSERT_EQ(Answer->Rows.size(), 1u);
  EXPECT_EQ(Answer->Text(0, u"INDEX_NAME"), "IX_EMP_NAME");
  // Kind 4 asks for the primary key only.
  ASSERT_EQ(Meta->getIndices(u"EMPLOYEE", 4, reader), DBXErrNone);
  ASSERT_EQ(Answer->Rows.size(), 1u);
  EXPECT_EQ(Answer->Text(0, u"COLUMN_NAME"), "ID");
}

TEST_P(MetaDataServer, ObjectListsAndDefaultsOnly) {
  CreateSchema();
  Db->Execute("CREATE ROLE CLERK");
  TCRSQLObject* reader = nullptr;
  // The view list reaches the schema's one view.
  ASSERT_EQ(Meta->getObjectList(eObjTypeView, reader), DBXErrNone);
  EXPECT_EQ(Answer->Text(0, u"OBJECT_NAME"), "PHONE_LIST");
  ASSERT_EQ(Meta->getObjectList(eObjTypeRole, reader), DBXErrNone);
  bool found = false;
  for (std::size_t i = 0; i < Answer->Rows.size(); ++i)
    found = found || Answer->Text(i, u"OBJECT_NAME") == "CLERK";
  EXPECT_TRUE(found);
  // Kind 8 lists only columns that have a default: CODE is the only one.
  ASSERT_EQ(Meta->getColumns(u"EMPLOYEE", u"", 8, reader), DBXErrNone);
  ASSERT_EQ(Answer->Rows.size(), 1u);
  EXPECT_EQ(Answer->Text(0, u"COLUMN_NAME"), "CODE");
}

TEST_P(MetaDataServer, Dialect1Database) {
  // Options are the character set and the SQL dialect.
  Open(TestDatabase::Options{"UTF8", 1});
  Db->Execute("CREATE TABLE CUSTOMER (ID INTEGER NOT NULL, TOTAL NUMERIC(15,2), STAMP DATE)");
  TCRSQLObject* reader = nullptr;
  ASSERT_EQ(Meta->BuildDatabaseCursor(reader), DBXErrNone);
  // Dialect 1 reports no quote character though Open turned quoting on.
  EXPECT_EQ(Answer->Text(0, u"QuoteChar"), "");
  EXPECT_EQ(Ask(u"GetTables customer", u"TABLE_NAME"), Strings{"CUSTOMER"});
  EXPECT_EQ(Ask(u"GetColumns CUSTOMER.%", u"COLUMN_TYPENAME"),
            (Strings{"INTEGER", "DOUBLE PRECISION", "TIMESTAMP"}));
}

// Every test runs once over TCP and once on a local database file, named after its target.
INSTANTIATE_TEST_SUITE_P(Targets, MetaDataServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(TargetName(info.param)); });

}  // namespace
}  // namespace dbx::test
