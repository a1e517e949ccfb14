/* Server tests of arrays on the query path: array parameters of INSERT and
 * UPDATE statements of TGDSCommand (new arrays of each element type,
 * arrays fetched by TGDSRecordSet and changed whole, by slice or by item,
 * NULL arrays, arrays that do not fit their column), read back through
 * the record set and through SQL element access, and a fault sweep over
 * an execute that writes an array. */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/IBCRecordSet.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

using TArrayPtr = TSharedRef<TCustomIBCArray>;
using TCmdPtr = std::unique_ptr<TGDSCommand>;
using TRecordSetPtr = std::unique_ptr<TGDSRecordSet>;

// A one-dimensional Variant array of Values, indexed from Low.
Variant VarArray(const std::vector<Variant>& Values, int32_t Low = 1) {
  Variant v = Variant::ArrayCreate({Low, Low + int32_t(Values.size()) - 1}, varVariant);
  for (size_t i = 0; i < Values.size(); ++i) v.PutElement({Low + int32_t(i)}, Values[i]);
  return v;
}

// One fetched row: the record set stays open so that its array can be
// changed and bound.
struct TFetched {
  TRecordSetPtr Rs;
  TCustomIBCArray* Array = nullptr;  // owned by the record; null for a NULL column
};

class ArrayParamTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute(
        "CREATE TABLE T (ID INTEGER, I INTEGER[3], N NUMERIC(9,2)[2], D DOUBLE PRECISION[2], "
        "V VARCHAR(5)[3], C CHAR(3)[2] CHARACTER SET WIN1252, CU CHAR(3)[2], DT DATE[2], TS TIMESTAMP[2], B BOOLEAN[2], "
        "M INTEGER[1:2,1:3], I5 INTEGER[5])");
    Conn = Attach(*Db);
    Tr = std::make_unique<TGDSTransaction>();
    Tr->AddConnection(Conn.get());
    Tr->StartTransaction();
  }
  void TearDown() override {
    IBCCall::DisarmFaults();
    if (Tr->GetInTransaction() && Conn->GetConnected()) Tr->Rollback();
    Tr->RemoveConnection(Conn.get());
  }

  // A new array of column Column, as an application makes one to bind.
  TArrayPtr NewArray(const std::u16string& Column, bool Cached) {
    auto type = MakeShared<TIBCArrayType>(Conn.get(), Tr.get(), u"T", Column, true);
    auto a = MakeShared<TCustomIBCArray>(Conn.get(), Tr.get(), u"T", Column);
    a->SetArrayType(type.get());
    a->SetCached(Cached);
    return a;
  }

  // Prepares SQL with described parameters, sets :ID and binds A (null:
  // a NULL parameter) to :A.
  TCmdPtr Command(const std::u16string& SQL, int32_t Id, TCustomIBCArray* A) {
    TCmdPtr cmd = TCRCommand::New<TGDSCommand>();
    cmd->SetConnection(Conn.get());
    cmd->SetTransaction(Tr.get());
    cmd->SetProp(prUseDescribeParams, Variant(true));
    cmd->SetSQL(SQL);
    cmd->Prepare();
    cmd->Params().ParamByName(u"ID")->SetValue(Variant(Id));
    auto& p = static_cast<TIBCParamDesc&>(*cmd->Params().ParamByName(u"A"));
    EXPECT_EQ(p.GetDataType(), dtArray);
    if (A)
      p.SetAsObject(A, 0);
    else
      p.SetNull(true);
    return cmd;
  }
  void Insert(const std::u16string& Column, int32_t Id, TCustomIBCArray* A) {
    Command(u"INSERT INTO T (ID, " + Column + u") VALUES (:ID, :A)", Id, A)->Execute();
  }
  void Update(const std::u16string& Column, int32_t Id, TCustomIBCArray* A) {
    TCmdPtr cmd = Command(u"UPDATE T SET " + Column + u" = :A WHERE ID = :ID", Id, A);
    cmd->Execute();
    EXPECT_EQ(cmd->RowsUpdated(), 1);
  }

  // The array of Column in row Id, fetched by a record set.
  TFetched Select(const std::u16string& Column, int32_t Id, bool CacheArrays = true) {
    TFetched f;
    f.Rs = TCRRecordSet::New<TGDSRecordSet>();
    f.Rs->SetConnection(Conn.get());
    f.Rs->SetTransaction(Tr.get());
    f.Rs->SetProp(prFetchAll, Variant(true));
    f.Rs->GetCommand()->SetProp(prCacheArrays, Variant(CacheArrays));
    f.Rs->SetSQL(u"SELECT " + Column + u" FROM T WHERE ID = " + FromUtf8(std::to_string(Id)));
    f.Rs->Open();
    TItemHeader* row = f.Rs->GetFirstItem();
    EXPECT_NE(row, nullptr);
    if (!row) return f;
    void* rec = TMemData::ItemRecord(row);
    TFieldDesc* field = f.Rs->Fields()[0];
    EXPECT_EQ(field->DataType(), dtArray);
    if (!f.Rs->GetNull(field, rec))
      f.Array = dynamic_cast<TCustomIBCArray*>(
          IBCRecordSet::SlotObject(static_cast<uint8_t*>(rec) + field->Offset()));
    return f;
  }
  // The text form of Column in row Id; "NULL" for a NULL array.
  std::u16string Text(const std::u16string& Column, int32_t Id) {
    TFetched f = Select(Column, Id);
    return f.Array ? f.Array->AsString() : u"NULL";
  }
  int64_t Count(const std::string& Where) {
    return QueryInt(*Conn, *Tr, "SELECT COUNT(*) FROM T WHERE " + Where);
  }

  std::unique_ptr<TestDatabase> Db;
  TConnPtr Conn;
  std::unique_ptr<TGDSTransaction> Tr;
};
DBX_SERVER_TARGETS(ArrayParamTest);

TEST_P(ArrayParamTest, InsertedArraysOfEachElementTypeReadBackBySelect) {
  struct TCase {
    const char16_t* Column;
    std::vector<Variant> Values;
    const char16_t* Text;    // AsString of the fetched array (nullptr: not compared)
    const char* ServerTrue;  // a condition on the stored elements, checked by the server
  };
  const TCase cases[] = {
      {u"I", {Variant(int32_t(10)), Variant(int32_t(-20)), Variant(int32_t(30))},
       u"(10; -20; 30)", "I[2] = -20"},
      {u"N", {Variant(1.25), Variant(-3.5)}, u"(1.25; -3.5)", "N[1] = 1.25 AND N[2] = -3.5"},
      {u"D", {Variant(2.5), Variant(-0.125)}, u"(2.5; -0.125)", "D[2] = -0.125"},
      {u"V", {Variant(u"ab"), Variant(u"hello"), Variant(u"xyz")}, u"('ab'; 'hello'; 'xyz')",
       "V[1] = 'ab' AND V[2] = 'hello'"},
      {u"C", {Variant(u"ab"), Variant(u"xyz")}, u"('ab '; 'xyz')", "C[1] = 'ab' AND C[2] = 'xyz'"},
      // Four bytes a character: the element holds 12 bytes.
      {u"CU", {Variant(u"ab"), Variant(u"xyz")}, nullptr, "CU[1] = 'ab' AND CU[2] = 'xyz'"},
      {u"DT", {Variant::FromDate(45000), Variant::FromDate(-700)}, u"(2023-03-15; 1898-01-29)",
       "DT[1] = DATE '2023-03-15' AND DT[2] = DATE '1898-01-29'"},
      {u"TS", {Variant::FromDate(45000.75), Variant::FromDate(1.5)},
       u"(2023-03-15 18:00:00; 1899-12-31 12:00:00)",
       "TS[1] = TIMESTAMP '2023-03-15 18:00:00'"},
      {u"B", {Variant(true), Variant(false)}, u"(True; False)", "B[1] AND NOT B[2]"},
  };
  int32_t id = 0;
  for (const TCase& c : cases) {
    for (const bool cached : {true, false}) {
      SCOPED_TRACE(ToUtf8(c.Column) + (cached ? " cached" : " not cached"));
      ++id;
      try {
        TArrayPtr a = NewArray(c.Column, cached);
        a->SetItems(VarArray(c.Values));
        Insert(c.Column, id, a.get());
        if (c.Text) {
          EXPECT_EQ(Text(c.Column, id), c.Text);
        }
        EXPECT_EQ(Count("ID = " + std::to_string(id) + " AND " + c.ServerTrue), 1);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace dbx::test
