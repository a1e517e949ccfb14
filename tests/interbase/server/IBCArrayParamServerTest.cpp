/* Server tests of arrays on the query path: array parameters of INSERT and
 * UPDATE statements of TGDSCommand (new arrays of each element type,
 * arrays fetched by TGDSRecordSet and changed whole, by slice or by item,
 * NULL arrays, arrays that do not fit their column), read back through
 * the record set and through SQL element access, and a fault sweep over
 * an execute that writes an array. */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCommand.h"
#include "interbase/ExpectError.h"
#include "interbase/IBCError.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/IBCRecordSet.h"
#include "interbase/server/ServerSession.h"

namespace dbx::test {
namespace {

using TArrayPtr = TSharedRef<TCustomIBCArray>;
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
    S.emplace(*Db);
  }
  void TearDown() override {
    IBCCall::DisarmFaults();
    S.reset();
  }

  // A new array of column Column, as an application makes one to bind.
  TArrayPtr NewArray(const std::u16string& Column, bool Cached) {
    auto type = MakeShared<TIBCArrayType>(S->Conn.get(), S->Tr.get(), u"T", Column, true);
    auto a = MakeShared<TCustomIBCArray>(S->Conn.get(), S->Tr.get(), u"T", Column);
    a->SetArrayType(type.get());
    a->SetCached(Cached);
    return a;
  }

  // Prepares SQL with described parameters, sets :ID and binds A (null:
  // a NULL parameter) to :A.
  TCmdPtr Command(const std::u16string& SQL, int32_t Id, TCustomIBCArray* A) {
    TCmdPtr cmd = S->Command(SQL, true);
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
    f.Rs->SetConnection(S->Conn.get());
    f.Rs->SetTransaction(S->Tr.get());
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
      f.Array =
          dynamic_cast<TCustomIBCArray*>(IBCRecordSet::SlotObject(static_cast<uint8_t*>(rec) + field->Offset()));
    return f;
  }
  // The text form of Column in row Id; "NULL" for a NULL array.
  std::u16string Text(const std::u16string& Column, int32_t Id) {
    TFetched f = Select(Column, Id);
    return f.Array ? f.Array->AsString() : u"NULL";
  }
  int64_t Count(const std::string& Where) { return S->Count("SELECT COUNT(*) FROM T WHERE " + Where); }

  std::unique_ptr<TestDatabase> Db;
  std::optional<TSession> S;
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
      {u"I", {Variant(int32_t(10)), Variant(int32_t(-20)), Variant(int32_t(30))}, u"(10; -20; 30)", "I[2] = -20"},
      {u"N", {Variant(1.25), Variant(-3.5)}, u"(1.25; -3.5)", "N[1] = 1.25 AND N[2] = -3.5"},
      {u"D", {Variant(2.5), Variant(-0.125)}, u"(2.5; -0.125)", "D[2] = -0.125"},
      {u"V",
       {Variant(u"ab"), Variant(u"hello"), Variant(u"xyz")},
       u"('ab'; 'hello'; 'xyz')",
       "V[1] = 'ab' AND V[2] = 'hello'"},
      {u"C", {Variant(u"ab"), Variant(u"xyz")}, u"('ab '; 'xyz')", "C[1] = 'ab' AND C[2] = 'xyz'"},
      // Four bytes a character: the element holds 12 bytes.
      {u"CU", {Variant(u"ab"), Variant(u"xyz")}, nullptr, "CU[1] = 'ab' AND CU[2] = 'xyz'"},
      {u"DT",
       {Variant::FromDate(45000), Variant::FromDate(-700)},
       u"(2023-03-15; 1898-01-29)",
       "DT[1] = DATE '2023-03-15' AND DT[2] = DATE '1898-01-29'"},
      {u"TS",
       {Variant::FromDate(45000.75), Variant::FromDate(1.5)},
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

TEST_P(ArrayParamTest, UpdateBindsAFetchedArrayAfterAChange) {
  using TChange = std::function<void(TCustomIBCArray&)>;
  Variant slice = Variant::ArrayCreate({1, 2, 2, 3}, varInteger);  // not contiguous
  for (int32_t i : {1, 2})
    for (int32_t j : {2, 3}) slice.PutElement({i, j}, Variant(int32_t(-(10 * i + j))));
  struct TCase {
    const char* Name;
    const char16_t* Column;
    const char16_t* Before;
    TChange Change;
    const char16_t* After;
  };
  const TCase cases[] = {
      {"whole", u"I", u"(1; 2; 3)",
       [](TCustomIBCArray& A) {
         A.SetItems(VarArray({Variant(int32_t(7)), Variant(int32_t(8)), Variant(int32_t(9))}));
       },
       u"(7; 8; 9)"},
      {"item", u"I", u"(1; 2; 3)", [](TCustomIBCArray& A) { A.SetItemAsInteger({2}, -2); }, u"(1; -2; 3)"},
      {"text", u"V", u"('a'; 'b'; 'c')", [](TCustomIBCArray& A) { A.SetItemAsString({3}, u"zz"); },
       u"('a'; 'b'; 'zz')"},
      {"slice", u"M", u"((1; 2; 3), (4; 5; 6))", [&](TCustomIBCArray& A) { A.SetItemsSlice(slice); },
       u"((1; -12; -13), (4; -22; -23))"},
      {"unchanged", u"M", u"((1; 2; 3), (4; 5; 6))", [](TCustomIBCArray&) {}, u"((1; 2; 3), (4; 5; 6))"},
  };
  int32_t id = 0;
  for (const TCase& c : cases)
    for (const bool cached : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (cached ? " cached" : " not cached"));
      ++id;
      TArrayPtr a = NewArray(c.Column, true);
      a->SetAsString(c.Before);
      Insert(c.Column, id, a.get());
      TFetched f = Select(c.Column, id, cached);
      ASSERT_NE(f.Array, nullptr);
      ASSERT_EQ(f.Array->Cached(), cached);
      c.Change(*f.Array);
      Update(c.Column, id, f.Array);
      EXPECT_EQ(Text(c.Column, id), c.After);
    }
}

TEST_P(ArrayParamTest, NullArrayParameters) {
  TArrayPtr full = NewArray(u"I", true);
  full->SetAsString(u"(1; 2; 3)");
  Insert(u"I", 1, full.get());
  Insert(u"I", 2, nullptr);  // a NULL parameter
  TArrayPtr empty = NewArray(u"I", true);
  Insert(u"I", 3, empty.get());  // an array that holds nothing
  EXPECT_EQ(Text(u"I", 1), u"(1; 2; 3)");
  EXPECT_EQ(Count("ID IN (2, 3) AND I IS NULL"), 2);

  // A fetched array made null clears the column.
  TFetched f = Select(u"I", 1);
  ASSERT_NE(f.Array, nullptr);
  f.Array->SetIsNull(true);
  Update(u"I", 1, f.Array);
  EXPECT_EQ(Text(u"I", 1), u"NULL");
  Update(u"I", 1, full.get());
  Update(u"I", 1, nullptr);
  EXPECT_EQ(Count("ID = 1 AND I IS NULL"), 1);
}

// Fault: the server stored an array made for another column without
// complaint; the row then held elements cut to the column's bounds, or
// elements of another type or shape that could not be read back.
TEST_P(ArrayParamTest, ArraysThatDoNotFitTheirColumnAreRefusedAndNothingIsWritten) {
  struct TCase {
    const char16_t* From;  // the column the array is made for
    const char16_t* Into;
    const char16_t* Text;
  };
  const TCase cases[] = {
      {u"I5", u"I", u"(1; 2; 3; 4; 5)"},        // more elements
      {u"I", u"I5", u"(1; 2; 3)"},              // fewer
      {u"M", u"I", u"((1; 2; 3), (4; 5; 6))"},  // other dimensions
      {u"V", u"I", u"('1'; '2'; '3')"},         // other element type
      {u"D", u"N", u"(1.5; 2.5)"},              // other scale
  };
  TArrayPtr old = NewArray(u"I", true);
  old->SetAsString(u"(7; 8; 9)");
  for (const TCase& c : cases)
    for (const bool cached : {true, false}) {
      SCOPED_TRACE(ToUtf8(c.From) + " into " + ToUtf8(c.Into) + (cached ? " cached" : ""));
      TArrayPtr a = NewArray(c.From, cached);
      a->SetAsString(c.Text);
      const std::u16string message = u"Array parameter A does not fit column T." + std::u16string(c.Into);
      ExpectError([&] { Insert(c.Into, 1, a.get()); }, message);
      EXPECT_EQ(Count("ID = 1"), 0);
      EXPECT_EQ(a->Modified(), cached) << "the array was written";
      // An update leaves the row as it was.
      Insert(c.Into, 2, nullptr);
      ExpectError([&] { Update(c.Into, 2, a.get()); }, message);
      EXPECT_EQ(Count("ID = 2 AND " + ToUtf8(c.Into) + " IS NULL"), 1);
      Exec(*S->Conn, *S->Tr, "DELETE FROM T");
    }
  // Values that do not convert to the elements change nothing, so a
  // later update writes the array as it was fetched.
  Insert(u"I", 3, old.get());
  TFetched f = Select(u"I", 3);
  ASSERT_NE(f.Array, nullptr);
  EXPECT_THROW(f.Array->SetItems(VarArray({Variant(int32_t(1)), Variant(u"x"), Variant(int32_t(3))})),
               EConvertError);
  Update(u"I", 3, f.Array);
  EXPECT_EQ(Text(u"I", 3), u"(7; 8; 9)");

  // An array of another column of the same shape is taken.
  TArrayPtr same = NewArray(u"I", true);
  same->SetAsString(u"(4; 5; 6)");
  Db->Execute("CREATE TABLE T2 (ID INTEGER, J INTEGER[3], K CHAR(3)[2] CHARACTER SET WIN1252)");
  S->Commit();
  Command(u"INSERT INTO T2 (ID, J) VALUES (:ID, :A)", 1, same.get())->Execute();
  EXPECT_EQ(S->Count("SELECT J[3] FROM T2"), 6);

  // Text elements fit by their columns' lengths, not by the room they
  // travel in: on a Unicode connection those of C (WIN1252 CHAR(3)) take
  // 12 bytes, as those of CU (UTF8 CHAR(3)) do.
  TSession unicode(*Db, {.Unicode = true});
  auto type = MakeShared<TIBCArrayType>(unicode.Conn.get(), unicode.Tr.get(), u"T", u"C", true);
  auto c = MakeShared<TCustomIBCArray>(unicode.Conn.get(), unicode.Tr.get(), u"T", u"C");
  c->SetArrayType(type.get());
  EXPECT_EQ(c->ItemSize(), 12u);
  EXPECT_TRUE(c->FitsColumn(u"T2", u"K"));
  EXPECT_FALSE(c->FitsColumn(u"T", u"CU"));
}

// A failed array write during an execute: the error reaches the caller,
// no row is written, and the array keeps its elements, its id and its
// changes, so that the same execute succeeds once the server does.
TEST_P(ArrayParamTest, FailedArrayWriteDuringAnExecuteWritesNothing) {
  TArrayPtr a = NewArray(u"I", true);
  a->SetAsString(u"(1; 2; 3)");
  for (const int32_t id : {1, 2}) {  // the first write of the array, then a later one
    SCOPED_TRACE(id);
    TCmdPtr cmd = Command(u"INSERT INTO T (ID, I) VALUES (:ID, :A)", id, a.get());
    a->SetItemAsInteger({1}, id * 10);
    const int64_t before = a->ArrayID();
    IBCCall::ArmFault({"isc_array_put_slice", 1, false, IBCCall::ErrorStatus(isc_lock_conflict)});
    ExpectServerError([&] { cmd->Execute(); }, isc_lock_conflict);
    IBCCall::DisarmFaults();
    EXPECT_EQ(Count("ID = " + std::to_string(id)), 0);
    EXPECT_EQ(a->ArrayID(), before);
    EXPECT_TRUE(a->Modified());
    cmd->Execute();
    EXPECT_EQ(cmd->RowsInserted(), 1);
    EXPECT_FALSE(a->Modified());
  }
  EXPECT_EQ(Text(u"I", 1), u"(10; 2; 3)");
  EXPECT_EQ(Text(u"I", 2), u"(20; 2; 3)");
}

// Fault: an array fetched in an earlier transaction forgot its id when it
// was bound, and one that held no elements was stored as zeros.
TEST_P(ArrayParamTest, ArrayOfAnEarlierTransaction) {
  TArrayPtr a = NewArray(u"I", true);
  a->SetAsString(u"(1; 2; 3)");
  Insert(u"I", 1, a.get());
  S->Commit();
  TFetched cached = Select(u"I", 1, true), direct = Select(u"I", 1, false);
  S->Commit();
  Insert(u"I", 2, cached.Array);  // its elements are written again
  EXPECT_EQ(Text(u"I", 2), u"(1; 2; 3)");
  ExpectError([&] { Insert(u"I", 3, direct.Array); }, u"Array parameter A was read in another transaction");
  EXPECT_EQ(Count("ID = 3"), 0);
}

}  // namespace
}  // namespace dbx::test
