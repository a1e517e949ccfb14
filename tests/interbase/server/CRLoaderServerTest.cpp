/* Server tests of the bulk loader: a loader whose command is the InterBase
 * command fills tables whose table and column names need quoting, through
 * the INSERT it builds and the parameters it binds. */
#include <gtest/gtest.h>

#include <string>

#include "core/CRLoader.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

class IBCLoader : public TCRSimpleLoader {
 protected:
  std::unique_ptr<TCRCommand> MakeCommand() override { return TCRCommand::New<TGDSCommand>(); }
};

class LoaderTest : public ServerTest {};
DBX_SERVER_TARGETS(LoaderTest);

std::unique_ptr<IBCLoader> NewLoader(TGDSConnection& c, const std::u16string& Table) {
  auto loader = TCRSimpleLoader::New<IBCLoader>();
  loader->SetConnection(&c);
  loader->SetTransaction(&Internal(c));
  loader->SetTableName(Table);
  return loader;
}

void AddColumn(TCRLoader& Loader, const char16_t* Name, uint16_t DataType, int32_t Size) {
  auto column = Loader.GetColumnClass()();
  column->SetName(Name);
  column->SetDataType(DataType);
  column->SetSize(Size);
  Loader.Columns().Add(std::move(column));
}

// The table the quoting tests fill: named with a quote, a column named
// with a keyword and one in mixed case.
const std::string kItems = "\"Order \"\"Items\"\"\"";

// Creates the items table in db and a loader for it on c that takes names
// exactly.
std::unique_ptr<IBCLoader> ItemsLoader(TestDatabase& db, TGDSConnection& c) {
  db.Execute("CREATE TABLE " + kItems + " (ID INTEGER NOT NULL, \"Name\" VARCHAR(20), \"select\" VARCHAR(10))");
  auto loader = NewLoader(c, u"Order \"Items\"");
  loader->SetQuoteNames(true);
  return loader;
}

// A table named with a quote, a column named with a keyword: names taken
// exactly; rows go in through the parameters, and a column left out of a
// row goes in as null.
TEST_P(LoaderTest, FillsATableWhoseNamesNeedQuoting) {
  TestDatabase db(GetParam());
  auto c = Attach(db);
  auto loader = ItemsLoader(db, *c);
  AddColumn(*loader, u"ID", dtInt32, 4);
  AddColumn(*loader, u"Name", dtString, 20);
  AddColumn(*loader, u"select", dtString, 10);
  Internal(*c).StartTransaction();
  loader->Prepare();
  loader->PutColumnData(0, 1, Variant(int32_t(1)));
  loader->PutColumnData(1, 1, Variant(u"first"));
  loader->PutColumnData(2, 1, Variant(u"x"));
  loader->PutColumnData(0, 2, Variant(int32_t(2)));
  loader->PutColumnData(0, 3, Variant(int32_t(3)));
  loader->PutColumnData(1, 3, Variant(u"it's \"third\""));
  loader->DoLoad();
  EXPECT_EQ(loader->LoadedRows(), 3);
  loader->Finish();
  Internal(*c).Commit();

  const std::string& table = kItems;
  EXPECT_EQ(QueryIntOnce(*c, "SELECT COUNT(*) FROM " + table), 3);
  EXPECT_EQ(QueryIntOnce(*c, "SELECT SUM(ID) FROM " + table), 6);
  EXPECT_EQ(QueryIntOnce(*c, "SELECT COUNT(\"select\") FROM " + table), 1);
  EXPECT_EQ(QueryIntOnce(*c, "SELECT ID FROM " + table + " WHERE \"Name\" = 'it''s \"third\"'"), 3);
  EXPECT_EQ(QueryIntOnce(*c, "SELECT COUNT(*) FROM " + table + " WHERE ID = 2 AND \"Name\" IS NULL"), 1);
}

// The columns come from the table's description: names exactly as the
// server keeps them, types the parameters take.
TEST_P(LoaderTest, ReadsItsColumnsFromTheTable) {
  TestDatabase db(GetParam());
  auto c = Attach(db);
  auto loader = ItemsLoader(db, *c);
  Internal(*c).StartTransaction();
  loader->CreateColumns();
  ASSERT_EQ(loader->Columns().Count(), 3);
  EXPECT_EQ(loader->Columns()[0]->Name(), u"ID");
  EXPECT_EQ(loader->Columns()[0]->DataType(), dtInt32);
  EXPECT_EQ(loader->Columns()[1]->Name(), u"Name");
  EXPECT_EQ(loader->Columns()[2]->Name(), u"select");

  loader->Prepare();
  loader->PutColumnData(0, 1, Variant(int32_t(4)));
  loader->PutColumnData(2, 1, Variant(u"y"));
  loader->DoLoad();
  loader->Finish();
  Internal(*c).Commit();
  EXPECT_EQ(QueryIntOnce(*c, "SELECT ID FROM " + kItems + " WHERE \"select\" = 'y' AND \"Name\" IS NULL"), 4);
}

// Plain names in another case name what the server made from unquoted
// names (a keyword table included); a name that would change the
// statement stays one identifier and only fails to name a table.
TEST_P(LoaderTest, PlainNamesFoldAndNoNameChangesTheStatement) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE \"ORDER\" (ID INTEGER, NOTE VARCHAR(10))");
  auto c = Attach(db);
  auto loader = NewLoader(*c, u"  order ");
  AddColumn(*loader, u"id", dtInt32, 4);
  AddColumn(*loader, u"Note", dtString, 10);
  Internal(*c).StartTransaction();
  loader->Prepare();
  loader->PutColumnData(0, 1, Variant(int32_t(7)));
  loader->PutColumnData(1, 1, Variant(u"seven"));
  loader->DoLoad();

  loader->SetTableName(u"ORDER\"(ID) VALUES (1); --");
  EXPECT_THROW(loader->Prepare(), EIBCError);
  Internal(*c).Commit();
  EXPECT_EQ(QueryIntOnce(*c, "SELECT COUNT(*) FROM \"ORDER\""), 1);
  EXPECT_EQ(QueryIntOnce(*c, "SELECT ID FROM \"ORDER\" WHERE NOTE = 'seven'"), 7);
}

}  // namespace
}  // namespace dbx::test
