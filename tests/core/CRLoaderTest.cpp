// The bulk loader over a stand-in command: the INSERT it builds (names
// always quoted), the row-number rules, when rows are executed, blank
// values, the references it holds on shared objects, its property ids and
// its column list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CRAccess.h"
#include "core/CRLoader.h"
#include "core/CRSQLInfo.h"
#include "core/TextConv.h"
#include "tests/core/StubConnection.h"

namespace dbx {
namespace {

// Folds unquoted names to upper case, as the InterBase server does.
class UpperSQLInfo : public TSQLInfo {
 public:
  // icUpper folds unquoted names to upper case, so "t" becomes "T" in the expected INSERT texts
  // below.
  UpperSQLInfo() : TSQLInfo(&TParser::Make<TSQLParser>) {}
  TIdentCase IdentCase() const override { return icUpper; }
};

// Executing records every parameter's value ("null", "obj" or the text);
// it fails while failExecute is set.
class LoaderCommand : public TCRCommand {
 public:
  TSQLParserClass GetParserClass() override { return &TParser::Make<TSQLParser>; }
  std::unique_ptr<TSQLInfo> CreateSQLInfo() override { return std::make_unique<UpperSQLInfo>(); }
  TCursorState GetCursorState() override { return state; }
  void SetCursorState(TCursorState Value) override { state = Value; }
  // This relies on the cursor states being ordered, with every state from csPrepared on counting
  // as prepared.
  bool GetPrepared() override { return state >= csPrepared; }
  std::u16string CreateProcCall(const std::u16string&, bool, bool) override { return {}; }
  // The throw comes before anything is recorded, so a failed row adds nothing to executed. Each
  // parameter is logged as "null" if flagged null, as "obj" if it holds an object, or else as its
  // UTF-8 text.
  void Execute() override {
    if (failExecute) throw Exception(u"execute failed");
    std::vector<std::string> row;
    for (int i = 0; i < Params().Count(); ++i) {
      TParamDesc* p = Params().GetItems(i);
      const Variant v = p->GetValue();
      row.push_back(p->GetNull() ? "null" : v.IsObject() ? "obj" : ToUtf8(v.AsWideString()));
    }
    executed.push_back(row);
  }
  TCursorState state = csInactive;
  bool failExecute = false;
  std::vector<std::vector<std::string>> executed;
};

// FillColumn is made public so FillColumn can be tested directly. Cmd's cast is valid because
// MakeCommand always creates a LoaderCommand.
class TestLoader : public TCRSimpleLoader {
 public:
  using TCRLoader::FillColumn;
  LoaderCommand& Cmd() { return static_cast<LoaderCommand&>(*FCommand); }
  // Adds columns by name (text columns of 20 characters).
  void SetColumns(std::initializer_list<const char16_t*> names) {
    // Clearing first makes the list exactly the given names.
    Columns().Clear();
    for (const char16_t* name : names) {
      auto column = GetColumnClass()();
      column->SetName(name);
      column->SetDataType(dtString);
      column->SetSize(20);
      Columns().Add(std::move(column));
    }
  }
  bool allowPut = true;

 protected:
  std::unique_ptr<TCRCommand> MakeCommand() override { return TCRCommand::New<LoaderCommand>(); }
  // Setting allowPut to false mimics a PutColumnData call made outside the OnPutData event.
  bool IsPutDataAllowed() override { return allowPut; }
};

using Rows = std::vector<std::vector<std::string>>;

// A prepared loader of table T with columns A, B, C.
std::unique_ptr<TestLoader> PreparedLoader() {
  auto loader = TCRSimpleLoader::New<TestLoader>();
  loader->SetTableName(u"T");
  loader->SetColumns({u"A", u"B", u"C"});
  loader->Prepare();
  return loader;
}

// Catches only Exception and returns its what() text, so tests compare messages. "(none)" means
// nothing was thrown.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(none)";
}

// A blob-like value whose references the tests count.
class Counted : public TSharedObject {};

// ---- The INSERT statement ------------------------------------------------------

TEST(CRLoaderInsert, TableAndColumnNamesAreAlwaysQuotedIdentifiers) {
  // Without QuoteNames, plain names are folded to upper case and trimmed, and reserved words are
  // quoted too. A name with a space or quote keeps its case, and embedded quotes are doubled.
  // Already quoted names are unwrapped and requoted. Text containing a quote and SQL stays inside
  // one identifier because its quote is doubled. With QuoteNames, case is kept as written.
  struct Case {
    std::u16string table;
    std::vector<const char16_t*> columns;
    bool quoteNames;
    std::u16string sql;
  } cases[] = {
      {u"t", {u"a", u"Bb"}, false, u"INSERT INTO \"T\"(\"A\",\"BB\") VALUES (?,?)"},
      {u"  order ", {u"select"}, false, u"INSERT INTO \"ORDER\"(\"SELECT\") VALUES (?)"},
      {u"my table", {u"x\"y"}, false, u"INSERT INTO \"my table\"(\"x\"\"y\") VALUES (?)"},
      {u"\"Mixed\"", {u"\"q\"\"c\""}, false, u"INSERT INTO \"Mixed\"(\"q\"\"c\") VALUES (?)"},
      {u"T\"(A) VALUES (1); DROP TABLE X; --",
       {u"A"},
       false,
       u"INSERT INTO \"T\"\"(A) VALUES (1); DROP TABLE X; --\"(\"A\") VALUES (?)"},
      {u"mixed", {u"a", u"B"}, true, u"INSERT INTO \"mixed\"(\"a\",\"B\") VALUES (?,?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.table));
    auto loader = TCRSimpleLoader::New<TestLoader>();
    loader->SetTableName(c.table);
    loader->SetQuoteNames(c.quoteNames);
    loader->Columns().Clear();
    for (const char16_t* name : c.columns) {
      auto column = loader->GetColumnClass()();
      column->SetName(name);
      loader->Columns().Add(std::move(column));
    }
    loader->Prepare();
    EXPECT_EQ(loader->Command()->SQL(), c.sql);
    EXPECT_TRUE(loader->Command()->GetPrepared());
  }
}

// Each column yields exactly one input parameter with the same type and size, in column order.
TEST(CRLoaderInsert, OneInputParameterPerColumnWithTheColumnsTypeAndSize) {
  auto loader = TCRSimpleLoader::New<TestLoader>();
  loader->SetTableName(u"T");
  loader->SetColumns({u"A", u"B"});
  loader->Columns()[1]->SetDataType(dtInt32);
  loader->Columns()[1]->SetSize(4);
  loader->Prepare();
  TParamDescs& params = loader->Command()->Params();
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0]->GetDataType(), dtString);
  EXPECT_EQ(params[0]->GetSize(), 20);
  EXPECT_EQ(params[1]->GetDataType(), dtInt32);
  EXPECT_EQ(params[1]->GetSize(), 4);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(params[i]->GetParamType(), pdInput);
  // The text goes to the command unscanned.
  Variant scan;
  loader->Command()->GetProp(prDisableParamScan, scan);
  EXPECT_TRUE(scan.AsBoolean());
}

// Both the empty and the whitespace-only name are refused before the command is prepared.
TEST(CRLoaderInsert, ABlankTableNameIsRefused) {
  auto loader = TCRSimpleLoader::New<TestLoader>();
  loader->SetColumns({u"A"});
  for (const char16_t* name : {u"", u"  \t "}) {
    loader->SetTableName(name);
    EXPECT_EQ(MessageOf([&] { loader->Prepare(); }), "TableName must be defined");
  }
  EXPECT_FALSE(loader->Command()->GetPrepared());
}

// ---- Row numbers ----------------------------------------------------------------

TEST(CRLoaderRows, EachValueGoesToTheCurrentRowOrStartsTheNextOne) {
  // Rows must start at 1 and may only stay on the current row or move to the next. Row 0, negative
  // rows, going back to row 1 once row 2 began, and jumping from 1 to 3 are all refused.
  struct Case {
    const char* name;
    std::vector<int32_t> accepted;  // rows given to column 0 first
    int32_t refused;
  } cases[] = {
      {"the first row is 1", {}, 2}, {"row 0", {}, 0},
      {"a negative row", {}, -1},    {"back to row 1 after row 2 started", {1, 2}, 1},
      {"skipping a row", {1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loader = PreparedLoader();
    for (int32_t row : c.accepted) loader->PutColumnData(0, row, Variant(u"v"));
    const int32_t lastRow = loader->LastRow();
    const size_t executed = loader->Cmd().executed.size();
    EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, c.refused, Variant(u"x")); }), "Invalid row number");
    // Refused before anything ran: the pending row was not executed.
    EXPECT_EQ(loader->LastRow(), lastRow);
    EXPECT_EQ(loader->Cmd().executed.size(), executed);
  }
}

// An invalid column (3 of three, or -1), a skipped row, and a call outside OnPutData are all
// refused for row 2. LastRow stays 0 and row 1 stays pending, unexecuted, so DoLoad later runs it
// with B and C null.
TEST(CRLoaderRows, ARefusedCallForTheNextRowLeavesThePendingRowUnexecuted) {
  auto loader = PreparedLoader();
  loader->PutColumnData(0, 1, Variant(u"a"));
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(3, 2, Variant(u"x")); }), "Invalid column number");
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(-1, 2, Variant(u"x")); }), "Invalid column number");
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 4, Variant(u"x")); }), "Invalid row number");
  loader->allowPut = false;
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 2, Variant(u"x")); }),
            "The PutColumnData method must be called from the OnPutData event only");
  EXPECT_TRUE(loader->Cmd().executed.empty());
  EXPECT_EQ(loader->LastRow(), 0);
  loader->allowPut = true;
  loader->DoLoad();
  EXPECT_EQ(loader->Cmd().executed, (Rows{{"a", "null", "null"}}));
}

// Once DoLoad has run row 1, the next accepted row is 2.
TEST(CRLoaderRows, AnExecutedRowTakesNoFurtherValues) {
  auto loader = PreparedLoader();
  loader->PutColumnData(0, 1, Variant(u"a"));
  loader->DoLoad();
  // The value would never be written: refused instead of lost.
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(1, 1, Variant(u"b")); }), "Invalid row number");
  loader->PutColumnData(1, 2, Variant(u"b"));
  loader->DoLoad();
  EXPECT_EQ(loader->Cmd().executed, (Rows{{"a", "null", "null"}, {"null", "b", "null"}}));
}

// ---- Executing rows -----------------------------------------------------------------

TEST(CRLoaderFlush, ARowRunsWhenTheNextStartsAndTheLastOnDoLoad) {
  // Row 1 is executed only when a value for row 2 arrives. LoadedRows counts executed rows. The
  // second DoLoad finds nothing pending.
  auto loader = PreparedLoader();
  loader->PutColumnData(0, 1, Variant(u"a1"));
  loader->PutColumnData(1, 1, Variant(u"b1"));
  EXPECT_TRUE(loader->Cmd().executed.empty());
  loader->PutColumnData(0, 2, Variant(u"a2"));
  EXPECT_EQ(loader->Cmd().executed.size(), 1u);
  EXPECT_EQ(loader->LoadedRows(), 1);
  loader->DoLoad();
  loader->DoLoad();  // nothing left to run
  EXPECT_EQ(loader->Cmd().executed, (Rows{{"a1", "b1", "null"}, {"a2", "null", "null"}}));
  EXPECT_EQ(loader->LoadedRows(), 2);
}

// The execute error surfaces from the PutColumnData that starts row 2. The counters do not move
// and row 1 stays pending, so the retry runs row 1 before accepting row 2.
TEST(CRLoaderFlush, AFailedExecuteKeepsTheRowPendingAndTheCounters) {
  auto loader = PreparedLoader();
  loader->PutColumnData(0, 1, Variant(u"a1"));
  loader->Cmd().failExecute = true;
  EXPECT_EQ(MessageOf([&] { loader->PutColumnData(0, 2, Variant(u"a2")); }), "execute failed");
  EXPECT_EQ(loader->LastRow(), 0);
  EXPECT_EQ(loader->LoadedRows(), 0);
  loader->Cmd().failExecute = false;
  loader->PutColumnData(0, 2, Variant(u"a2"));
  loader->DoLoad();
  EXPECT_EQ(loader->Cmd().executed, (Rows{{"a1", "null", "null"}, {"a2", "null", "null"}}));
}

// DiscardRow drops pending row 2 and moves LastRow back to 0, so row 2 can be started again.
TEST(CRLoaderFlush, FinishAndDiscardRowDropThePendingRow) {
  auto loader = PreparedLoader();
  loader->PutColumnData(0, 1, Variant(u"a1"));
  loader->PutColumnData(0, 2, Variant(u"a2"));
  loader->DiscardRow();
  EXPECT_EQ(loader->LastRow(), 0);
  loader->DoLoad();
  EXPECT_EQ(loader->Cmd().executed.size(), 1u);  // row 2 was dropped

  loader->PutColumnData(0, 2, Variant(u"again"));
  // Finish drops the pending row without executing it. It also unprepares the command, resets
  // LastRow to -1 and LoadedRows to 0, and removes the parameters.
  loader->Finish();
  EXPECT_EQ(loader->Cmd().executed.size(), 1u);
  EXPECT_FALSE(loader->Command()->GetPrepared());
  EXPECT_EQ(loader->LastRow(), -1);
  EXPECT_EQ(loader->LoadedRows(), 0);
  EXPECT_EQ(loader->Command()->Params().Count(), 0);
}

// With blank values on, columns missing from row 2 become null. With them off, the parameters keep
// row 1's "b" and "c".
TEST(CRLoaderFlush, BlankValuesMakeAColumnLeftOutOfARowNull) {
  for (bool blank : {true, false}) {
    SCOPED_TRACE(blank);
    auto loader = PreparedLoader();
    loader->SetUseBlankValues(blank);
    for (int col = 0; col < 3; ++col) loader->PutColumnData(col, 1, Variant(std::u16string(1, u'a' + col)));
    loader->PutColumnData(0, 2, Variant(u"x"));
    loader->DoLoad();
    const Rows expected =
        blank ? Rows{{"a", "b", "c"}, {"x", "null", "null"}} : Rows{{"a", "b", "c"}, {"x", "b", "c"}};
    EXPECT_EQ(loader->Cmd().executed, expected);
  }
}

// ---- Shared objects -------------------------------------------------------------------

// Regression: the "objects need release" flag stayed set after the release,
// so every later row released the parameters' objects again.
TEST(CRLoaderObjects, EachReferenceIsReleasedOnceOverSeveralRows) {
  // The count is 2 while both the test and the parameter hold the object. Row 1 runs when row 2
  // starts, and its reference is then released. The flag clears after that, so rows 3 and 4 must
  // not release again, which would drop the count to 0. executed[0][0] shows row 1 still held the
  // object when it ran.
  auto loader = PreparedLoader();
  auto obj = MakeShared<Counted>();
  loader->PutColumnData(0, 1, obj->ToVariant());
  EXPECT_EQ(obj->RefCount(), 2);
  EXPECT_TRUE(loader->ObjectReleaseNeeded());
  for (int32_t row = 2; row <= 4; ++row) {
    loader->PutColumnData(1, row, Variant(u"v"));
    EXPECT_EQ(obj->RefCount(), 1) << row;
    EXPECT_FALSE(loader->ObjectReleaseNeeded());
  }
  loader->DoLoad();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(loader->Cmd().executed[0][0], "obj");
}

// With blank values off, the parameter keeps first for row 2. Putting second in row 3 releases
// first, and overwriting it with text in the same row releases second. Both Finish and destroying
// the loader release the reference of a pending row.
TEST(CRLoaderObjects, AKeptValueKeepsItsReferenceUntilReplacedOrTheLoadEnds) {
  auto loader = PreparedLoader();
  loader->SetUseBlankValues(false);
  auto first = MakeShared<Counted>();
  auto second = MakeShared<Counted>();
  loader->PutColumnData(0, 1, first->ToVariant());
  loader->PutColumnData(1, 2, Variant(u"v"));
  EXPECT_EQ(first->RefCount(), 2);  // the parameter still holds it for row 2
  loader->PutColumnData(0, 3, second->ToVariant());
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(second->RefCount(), 2);
  loader->PutColumnData(0, 3, Variant(u"text"));  // replaced within the row
  EXPECT_EQ(second->RefCount(), 1);
  loader->PutColumnData(0, 4, second->ToVariant());
  loader->Finish();
  EXPECT_EQ(second->RefCount(), 1);

  loader->Prepare();
  loader->PutColumnData(0, 1, second->ToVariant());
  loader.reset();  // destroyed with a pending row
  EXPECT_EQ(second->RefCount(), 1);
}

// ---- Properties and columns -------------------------------------------------------------

TEST(CRLoaderProps, QuoteNamesAndBlankValuesAreItsOnlyIds) {
  // The defaults are QuoteNames off and blank values on. Any other id throws EAssertionFailed,
  // even ids the command accepts, and the message contains the id.
  auto loader = TCRSimpleLoader::New<TestLoader>();
  Variant v;
  loader->GetProp(prQuoteNames, v);
  EXPECT_FALSE(v.AsBoolean());
  loader->GetProp(prUseBlankValues, v);
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(loader->SetProp(prQuoteNames, Variant(true)));
  EXPECT_TRUE(loader->SetProp(prUseBlankValues, Variant(false)));
  EXPECT_TRUE(loader->QuoteNames());
  EXPECT_FALSE(loader->UseBlankValues());
  for (int id : {prAutoCommit, prDisableParamScan, 96}) {
    EXPECT_THROW(loader->SetProp(id, Variant(true)), EAssertionFailed) << id;
    EXPECT_THROW(loader->GetProp(id, v), EAssertionFailed) << id;
  }
  EXPECT_NE(MessageOf([&] { loader->GetProp(96, v); }).find("96"), std::string::npos);
}

// Lookup is case-insensitive and the first match wins, so "Name" finds index 1, not 2. The Find
// form returns null for an unknown name, while the Get form throws.
TEST(CRLoaderColumns, LookUpByNameIgnoresCase) {
  auto loader = TCRSimpleLoader::New<TestLoader>();
  loader->SetColumns({u"Id", u"NAME", u"name"});
  TCRLoaderColumns& columns = loader->Columns();
  EXPECT_EQ(columns.GetColumnIndexByName(u"id"), 0);
  EXPECT_EQ(columns.GetColumnIndexByName(u"Name"), 1);
  EXPECT_EQ(columns.FindColumnByName(u"NAME"), columns[1]);
  EXPECT_EQ(columns.FindColumnByName(u"other"), nullptr);
  EXPECT_EQ(MessageOf([&] { columns.GetColumnByName(u"other"); }), "Invalid column name");
}

// Types marked numeric move Length 18 and Scale 4 into Precision and Scale and leave Size and
// DataSize 0. Others move Length into Size and the field's Size into DataSize. dtExtended is
// treated as non-numeric.
TEST(CRLoaderColumns, NumericFieldsGiveAPrecisionAndScaleOthersASize) {
  struct Case {
    uint16_t dataType;
    bool numeric;
  } cases[] = {{dtInt8, true}, {dtFloat, true},   {dtExtended, false}, {dtMoney, true},
               {dtBCD, true},  {dtString, false}, {dtDate, false},     {dtBlob, false}};
  auto loader = TCRSimpleLoader::New<TestLoader>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataType);
    TFieldDesc field(&TDataClass::Base());
    field.SetName(u"F");
    field.SetActualFieldNo(3);
    field.SetDataType(c.dataType);
    field.SetSubDataType(2);
    field.SetLength(18);
    field.SetScale(4);
    field.SetSize(19);
    TCRLoaderColumn column;
    loader->FillColumn(column, field);
    EXPECT_EQ(column.Name(), u"F");
    EXPECT_EQ(column.ActualFieldNo(), 3);
    EXPECT_EQ(column.DataType(), c.dataType);
    EXPECT_EQ(column.SubDataType(), 2);
    EXPECT_EQ(column.Precision(), c.numeric ? 18 : 0);
    EXPECT_EQ(column.Scale(), c.numeric ? 4 : 0);
    EXPECT_EQ(column.Size(), c.numeric ? 0 : 18);
    EXPECT_EQ(column.DataSize(), c.numeric ? 0 : 19);
  }
}

// ---- Reading a table's columns ------------------------------------------------------

// The table a probe record set describes: its fields, which are
// read-only, and whether opening fails.
struct ProbeTable {
  std::vector<std::pair<const char16_t*, bool>> fields;  // name, read-only
  bool failOpen = false;
  std::u16string sql;  // the text the probe was opened with
};
// This is global state read by every ProbeRecordSet. The fixture's SetUp resets it before each
// test.
ProbeTable gProbe;

// Opening describes gProbe's fields instead of running its command.
class ProbeRecordSet : public TCRRecordSet {
 protected:
  void CreateCommand() override { SetCommand(TCRCommand::New<LoaderCommand>()); }
  // The SQL is recorded before the possible failure, so tests can inspect the probe text even when
  // opening fails.
  void InternalOpen(bool) override {
    gProbe.sql = GetCommand()->SQL();
    if (gProbe.failOpen) throw Exception(u"Table unknown");
    InitFields();
  }
  // Fields are numbered from 1 in gProbe order, which gives the ActualFieldNo values that the
  // tests expect.
  void CreateFieldDescs() override {
    int no = 1;
    for (const auto& [name, readOnly] : gProbe.fields) {
      auto field = CreateFieldDesc();
      field->SetName(name);
      field->SetDataType(dtInt32);
      field->SetSize(4);
      field->SetActualFieldNo(no++);
      field->SetReadOnly(readOnly);
      Fields().Add(std::move(field));
    }
  }
};

class ProbeConnection : public test::StubConnection {
 public:
  TCRCommandClass GetCommandClass() override {
    return {[]() -> std::unique_ptr<TCRCommand> { return TCRCommand::New<LoaderCommand>(); },
            []() -> std::shared_ptr<TSQLInfo> { return std::make_shared<UpperSQLInfo>(); }};
  }
  TCRRecordSetClass GetRecordSetClass() override {
    return {[]() -> std::unique_ptr<TCRRecordSet> { return TCRRecordSet::New<ProbeRecordSet>(); }};
  }
  TCRTransactionClass GetTransactionClass() override {
    return {[]() -> std::unique_ptr<TCRTransaction> { return std::make_unique<TCRTransaction>(); }};
  }
};

std::vector<std::u16string> ColumnNames(TCRLoader& Loader) {
  std::vector<std::u16string> names;
  for (int i = 0; i < Loader.Columns().Count(); ++i) names.push_back(Loader.Columns()[i]->Name());
  return names;
}

class CRLoaderProbe : public ::testing::Test {
 protected:
  // The table name has outer spaces and embedded quotes, so the probe text must both trim and
  // double the quotes.
  void SetUp() override {
    gProbe = ProbeTable{{{u"ID", false}, {u"COMPUTED", true}, {u"Name", false}}, false, u""};
    loader->SetConnection(conn.get());
    loader->SetTableName(u" my \"table\" ");
  }
  TCRConnectionPtr<ProbeConnection> conn = TCRConnection::New<ProbeConnection>();
  std::unique_ptr<TestLoader> loader = TCRSimpleLoader::New<TestLoader>();
};

// CreateColumns replaces the existing "OLD" column. The probe wraps the trimmed name in quotes
// with doubled inner quotes, and adds WHERE 1=0 so no rows are fetched. The read-only COMPUTED
// field is skipped, so Name keeps its field number 3.
TEST_F(CRLoaderProbe, ColumnsAreTheTablesWritableFieldsFromAQuotedProbe) {
  loader->SetColumns({u"OLD"});
  loader->CreateColumns();
  EXPECT_EQ(gProbe.sql, u"SELECT * FROM \"my \"\"table\"\"\" WHERE 1=0");
  EXPECT_EQ(ColumnNames(*loader), (std::vector<std::u16string>{u"ID", u"Name"}));
  EXPECT_EQ(loader->Columns()[1]->ActualFieldNo(), 3);
  EXPECT_EQ(loader->Columns()[1]->DataType(), dtInt32);

  loader->SetSkipReadOnlyFieldDescs(false);
  loader->CreateColumns();
  EXPECT_EQ(ColumnNames(*loader), (std::vector<std::u16string>{u"ID", u"COMPUTED", u"Name"}));
}

// "name" matches Name case-insensitively and gets 3. A name the table lacks gets -1. A number
// already set (9) is left alone.
TEST_F(CRLoaderProbe, CheckColumnsInfoNumbersTheColumnsItCanFind) {
  loader->SetColumns({u"name", u"MISSING", u"ID"});
  loader->Columns()[2]->SetActualFieldNo(9);  // known already: kept
  loader->CheckColumnsInfo();
  EXPECT_EQ(loader->Columns()[0]->ActualFieldNo(), 3);
  EXPECT_EQ(loader->Columns()[1]->ActualFieldNo(), -1);
  EXPECT_EQ(loader->Columns()[2]->ActualFieldNo(), 9);
}

// A failing probe passes on its message and leaves the list empty, with "OLD" removed. A blank
// table name and a missing connection are refused with their own messages.
TEST_F(CRLoaderProbe, AFailedProbeLeavesNoColumns) {
  loader->SetColumns({u"OLD"});
  gProbe.failOpen = true;
  EXPECT_EQ(MessageOf([&] { loader->CreateColumns(); }), "Table unknown");
  EXPECT_EQ(loader->Columns().Count(), 0);

  loader->SetTableName(u"  ");
  EXPECT_EQ(MessageOf([&] { loader->CreateColumns(); }), "TableName must be defined");
  loader->SetTableName(u"T");
  loader->SetConnection(nullptr);
  EXPECT_EQ(MessageOf([&] { loader->CreateColumns(); }), "Connection is not defined");
}

}  // namespace
}  // namespace dbx
