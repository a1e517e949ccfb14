// The metadata-table builder: the kinds and restrictions tables it answers
// itself, the dispatch of request kinds, the layouts it defines for a
// server layer, and the record set it sets up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CRAccess.h"
#include "core/CRMetaData.h"
#include "core/MemDataList.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

// A command that never reaches a server: Execute does nothing and the cursor state lives in the
// state field, so the metadata record set can be built and prepared without a connection.
class MetaCommand : public TCRCommand {
 public:
  TSQLParserClass GetParserClass() override { return &TParser::Make<TSQLParser>; }
  TCursorState GetCursorState() override { return state; }
  void SetCursorState(TCursorState Value) override { state = Value; }
  // Prepared is read off the order of cursor states, so every state from csPrepared on counts as
  // prepared.
  bool GetPrepared() override { return state >= csPrepared; }
  void Execute() override {}
  std::u16string CreateProcCall(const std::u16string&, bool, bool) override { return {}; }
  TCursorState state = csInactive;
};

class MetaRecordSet : public TCRRecordSet {
 protected:
  // Gives the record set a MetaCommand whenever it asks for its command, so no server command
  // class is needed.
  void CreateCommand() override { SetCommand(TCRCommand::New<MetaCommand>()); }
};

// Builds the kinds a server layer supplies as empty tables of their
// layout, and remembers the last one built.
class TestMetaData : public TCRMetaData {
 public:
  // Kind name of the last Build call; it stays empty while no server-layer build has run, which
  // the unsupported-kinds test relies on.
  std::string built;

 protected:
  std::unique_ptr<TCRRecordSet> MakeRecordSet() override { return TCRRecordSet::New<MetaRecordSet>(); }
  // Records the kind, runs the given Define member through the member pointer to lay out the
  // fields, then fills no rows, so each kind comes back as an empty table in exactly the layout
  // the base class defines for it.
  TData* Empty(const char* Kind, void (TestMetaData::*Define)()) {
    built = Kind;
    (this->*Define)();
    return FillRows({});
  }
  // Restrictions are ignored: every build answers the same empty table whatever was asked.
  TData* BuildTables(const TRestrictions&) override { return Empty("tables", &TestMetaData::DefineTablesFields); }
  TData* BuildColumns(const TRestrictions&) override {
    return Empty("columns", &TestMetaData::DefineColumnsFields);
  }
  TData* BuildProcedures(const TRestrictions&) override {
    return Empty("procedures", &TestMetaData::DefineProceduresFields);
  }
  TData* BuildProcedureParameters(const TRestrictions&) override {
    return Empty("procedureparameters", &TestMetaData::DefineProcedureParametersFields);
  }
  TData* BuildIndexes(const TRestrictions&) override {
    return Empty("indexes", &TestMetaData::DefineIndexesFields);
  }
  TData* BuildIndexColumns(const TRestrictions&) override {
    return Empty("indexcolumns", &TestMetaData::DefineIndexColumnsFields);
  }
  TData* BuildConstraints(const TRestrictions&) override {
    return Empty("constraints", &TestMetaData::DefineConstraintsFields);
  }
};

// Every row of Data, each column read as text.
std::vector<std::vector<std::u16string>> RowsOf(TData* Data) {
  std::vector<std::vector<std::u16string>> rows;
  // One record buffer, sized from the data's record size, is reused for every row.
  std::vector<uint8_t> buf(static_cast<size_t>(Data->RecordSize()));
  Data->SetToBegin();
  for (;;) {
    Data->GetNextRecord(buf.data());
    // Eof is checked after the read, so the read that runs past the last row is never turned into
    // a row; an empty table gives no rows.
    if (Data->Eof()) break;
    std::vector<std::u16string> row;
    for (int i = 0; i < Data->Fields().Count(); ++i) {
      Variant v;
      Data->GetFieldAsVariant(Data->Fields()[i], buf.data(), v);
      // Every column is read through a Variant and turned into wide text, whatever its type.
      row.push_back(v.AsWideString());
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::u16string> FieldNames(TData* Data) {
  std::vector<std::u16string> names;
  for (int i = 0; i < Data->Fields().Count(); ++i) names.push_back(Data->Fields()[i]->Name());
  return names;
}

// The ten kinds the builder answers, in the sorted order and the case the kinds table is expected
// to list them.
const std::vector<std::u16string> kSortedKinds = {
    u"Columns",       u"ConstraintColumns",   u"Constraints", u"IndexColumns", u"Indexes",
    u"MetaDataKinds", u"ProcedureParameters", u"Procedures",  u"Restrictions", u"Tables"};

TEST(CRMetaData, KindsRequestListsTheTenKindsSorted) {
  auto meta = TCRMetaData::New<TestMetaData>();
  // An empty or blank kind and a kinds request in another case with surrounding blanks all answer
  // the kinds table.
  for (const char16_t* kind : {u"", u"  \t", u"MetaDataKinds", u" METADATAKINDS  "}) {
    SCOPED_TRACE(ToUtf8(kind));
    TData* data = meta->GetMetaData(nullptr, nullptr, kind, {});
    // The kinds table is answered from the builder's own MemData rather than from the server
    // layer.
    ASSERT_EQ(data, meta->MemData());
    EXPECT_EQ(FieldNames(data), std::vector<std::u16string>{u"METADATA_NAME"});
    EXPECT_EQ(data->Fields()[0]->DataType(), dtString);
    EXPECT_EQ(data->Fields()[0]->Size(), 51);
    std::vector<std::u16string> names;
    for (const auto& row : RowsOf(data)) names.push_back(row[0]);
    EXPECT_EQ(names, kSortedKinds);
  }
}

TEST(CRMetaData, KindsTheServerLayerDoesNotBuildAreUnsupported) {
  auto meta = TCRMetaData::New<TestMetaData>();
  // Kinds this layer does not build, ConstraintColumns among them, and near spellings such as
  // table or meta data kinds must each raise the unsupported-kind error rather than an assertion.
  for (const char16_t* kind : {u"databases", u"DataTypes", u"users", u"roles", u"userdefinedtypes", u"packages",
                               u"constraintcolumns", u"table", u"meta data kinds"}) {
    SCOPED_TRACE(ToUtf8(kind));
    try {
      meta->GetMetaData(nullptr, nullptr, kind, {});
      ADD_FAILURE() << "answered";
    } catch (const EAssertionFailed&) {
      ADD_FAILURE() << "assertion";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Unsupported metadata kind");
    }
  }
  // No Build method ran for any of them.
  EXPECT_EQ(meta->built, "");
}

TEST(CRMetaData, OtherKindsGoToTheServerLayerInTheirLayout) {
  auto meta = TCRMetaData::New<TestMetaData>();
  // The kind is trimmed and matched without regard to case before it is sent to BuildColumns.
  TData* data = meta->GetMetaData(nullptr, nullptr, u" Columns ", {});
  EXPECT_EQ(meta->built, "columns");
  ASSERT_EQ(data->Fields().Count(), 14);
  EXPECT_EQ(data->Fields()[0]->Name(), u"RECNO");
  EXPECT_EQ(data->Fields()[0]->DataType(), dtInt32);
  EXPECT_EQ(data->Fields()[4]->Name(), u"COLUMN_NAME");
  EXPECT_EQ(data->Fields()[4]->Size(), 101);
  EXPECT_EQ(data->Fields()[13]->Name(), u"COLUMN_NULLABLE");
  // The layout is there, but Empty filled no rows.
  EXPECT_TRUE(RowsOf(data).empty());

  // A second request on the same builder switches to the index-columns layout.
  data = meta->GetMetaData(nullptr, nullptr, u"indexcolumns", {});
  EXPECT_EQ(meta->built, "indexcolumns");
  EXPECT_EQ(data->Fields()[9]->Name(), u"SORT_ORDER");
  EXPECT_EQ(data->Fields()[9]->Size(), 2);
}

TEST(CRMetaData, RestrictionsOfOneKindOrOfEveryKind) {
  auto meta = TCRMetaData::New<TestMetaData>();
  using Rows = std::vector<std::vector<std::u16string>>;

  // One kind is selected by METADATA_NAME: the value is trimmed and matched without regard to
  // case, and the rows name the kind in lower case.
  TData* data = meta->GetMetaData(nullptr, nullptr, u"Restrictions", {u"METADATA_NAME= Tables "});
  EXPECT_EQ(FieldNames(data), (std::vector<std::u16string>{u"METADATA_NAME", u"RESTRICTION_NAME"}));
  EXPECT_EQ(RowsOf(data), (Rows{{u"tables", u"TABLE_CATALOG"},
                                {u"tables", u"TABLE_SCHEMA"},
                                {u"tables", u"TABLE_NAME"},
                                {u"tables", u"TABLE_TYPE"}}));

  // The kinds table itself has no restrictions, and an unknown kind gives none; both still keep
  // the two-column layout.
  for (const char16_t* kind : {u"METADATA_NAME=metadatakinds", u"metadata_name=views"}) {
    data = meta->GetMetaData(nullptr, nullptr, u"restrictions", {kind});
    EXPECT_EQ(data->Fields().Count(), 2);
    EXPECT_TRUE(RowsOf(data).empty()) << ToUtf8(kind);
  }

  // No kind selected (an unknown restriction selects none): every kind's
  // restrictions, by kind in the kinds list's order.
  data = meta->GetMetaData(nullptr, nullptr, u"restrictions", {u"METAINFO_NAME=tables"});
  const Rows all = RowsOf(data);
  // 35 rows in all; all[4] is the first ConstraintColumns row, so Columns has four restrictions,
  // and here each kind is written as in the kinds list, not lower-cased.
  ASSERT_EQ(all.size(), 35u);
  EXPECT_EQ(all.front(), (std::vector<std::u16string>{u"Columns", u"TABLE_CATALOG"}));
  EXPECT_EQ(all[4], (std::vector<std::u16string>{u"ConstraintColumns", u"TABLE_CATALOG"}));
  EXPECT_EQ(all[30], (std::vector<std::u16string>{u"Restrictions", u"METADATA_NAME"}));
  EXPECT_EQ(all.back(), (std::vector<std::u16string>{u"Tables", u"TABLE_TYPE"}));
}

TEST(CRMetaData, ListsCopyIntoTheCallersList) {
  auto meta = TCRMetaData::New<TestMetaData>();
  std::vector<std::u16string> list{u"old"};
  // The kinds list replaces the caller's old contents instead of appending to them.
  meta->GetMetaDataKindsList(list);
  EXPECT_EQ(list, kSortedKinds);
  // The kind name is trimmed here too.
  meta->GetRestrictionsList(list, u"  ProcedureParameters ");
  EXPECT_EQ(list, (std::vector<std::u16string>{u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME",
                                               u"PARAMETER_NAME"}));
  meta->GetRestrictionsList(list, u"views");
  // An unknown kind leaves the list empty.
  EXPECT_TRUE(list.empty());
}

TEST(CRMetaData, RecordSetFetchesAllIntoNonFlatBuffers) {
  auto meta = TCRMetaData::New<TestMetaData>();
  // The metadata record set fetches every row at once and keeps its records in non-flat buffers.
  EXPECT_TRUE(meta->RecordSet()->FetchAllRows());
  EXPECT_FALSE(meta->RecordSet()->FlatBuffers());
}

}  // namespace
}  // namespace dbx
