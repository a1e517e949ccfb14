/* Server tests of TGDSRecordSet: values of every column type read back in
 * dialects 1 and 3 (NULLs included), CHAR trimming, UTF8 texts with
 * four-byte characters, dates on and before 1899-12-30, block boundaries,
 * the describe table, close and reopen. Rows are written with plain SQL
 * (the command's parameters are tested with the command). */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCRecordSet.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

using TRecordSetPtr = std::unique_ptr<TGDSRecordSet>;

struct TOpenOptions {
  bool TrimFixedChar = false;
  bool FlatBuffers = true;
  int FetchRows = 25;
  bool FetchAll = true;
};

// A connection, a transaction on it, and record sets opened on both.
class RecordSetFixture {
 public:
  explicit RecordSetFixture(const TestDatabase& Db, void (*Setup)(TGDSConnection&) = nullptr) {
    Conn = NewConnection(Db);
    if (Setup) Setup(*Conn);
    Conn->Connect(u"");
    Tr = std::make_unique<TGDSTransaction>();
    Tr->AddConnection(Conn.get());
    Tr->StartTransaction();
  }
  ~RecordSetFixture() {
    if (Tr->GetInTransaction() && Conn->GetConnected()) Tr->Rollback();
    Tr->RemoveConnection(Conn.get());
  }

  TRecordSetPtr Open(const std::string& SQL, const TOpenOptions& O = {}) {
    TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(Conn.get());
    rs->SetTransaction(Tr.get());
    rs->SetTrimFixedChar(O.TrimFixedChar);
    rs->SetProp(prFlatBuffers, Variant(O.FlatBuffers));
    rs->SetProp(prFetchRows, Variant(int32_t(O.FetchRows)));
    rs->SetProp(prFetchAll, Variant(O.FetchAll));
    rs->SetSQL(FromUtf8(SQL));
    rs->Open();
    return rs;
  }

  TConnPtr Conn;
  std::unique_ptr<TGDSTransaction> Tr;
};

// The values of every row, top-level fields in order (Null for a null).
std::vector<std::vector<Variant>> Rows(TGDSRecordSet& Rs) {
  std::vector<std::vector<Variant>> rows;
  for (TItemHeader* item = Rs.GetFirstItem(); item; item = item->Next) {
    auto& row = rows.emplace_back();
    void* rec = TMemData::ItemRecord(item);
    for (int i = 0; i < Rs.Fields().Count(); ++i) {
      TFieldDesc* f = Rs.Fields()[i];
      if (f->HasParent()) continue;
      Variant v = Variant::Null();
      if (!Rs.GetNull(f, rec)) Rs.GetFieldAsVariant(f, rec, v);
      row.push_back(v);
    }
  }
  return rows;
}

std::string Text(const Variant& V) { return V.IsNull() ? "<null>" : ToUtf8(V.ToStr()); }
// A binary blob's bytes as text.
std::string Bytes(const Variant& V) {
  const std::vector<uint8_t> b = V.AsBytes();
  return std::string(b.begin(), b.end());
}

class RecordSetServerTest : public ServerTest {};

TEST_P(RecordSetServerTest, EveryTypeRoundTripsInDialect3) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  db.Execute(
      "CREATE TABLE T (ID INTEGER NOT NULL, SI SMALLINT, I INTEGER, BI BIGINT, N4 NUMERIC(4,2), "
      "N9 NUMERIC(9,3), N18 NUMERIC(18,4), F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, "
      "TS TIMESTAMP, C CHAR(5), VC VARCHAR(10), B BOOLEAN, OB VARCHAR(4) CHARACTER SET OCTETS, "
      "TB BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY)");
  db.Execute(
      "INSERT INTO T VALUES (1, -32768, 2147483647, -9223372036854775808, -12.34, 123456.789, "
      "-12345678901234.5678, 1.5, -2.25, '2024-02-29', '13:14:15.1234', "
      "'2000-01-01 23:59:59.9999', 'ab', 'xyz', TRUE, x'00FF10', 'text blob', x'0102')");
  db.Execute("INSERT INTO T (ID) VALUES (2)");
  RecordSetFixture f(db);
  TRecordSetPtr rs = f.Open("SELECT * FROM T ORDER BY ID");
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> want = {"1",
                                         "-32768",
                                         "2147483647",
                                         "-9223372036854775808",
                                         "-12.34",
                                         "123456.789",
                                         "-12345678901234.5678",
                                         "1.5",
                                         "-2.25"};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Text(rows[0][i]), want[i]) << "column " << i;
  const TDateTime date = rows[0][9].AsDateTime();
  EXPECT_EQ(date, 45351.0);  // 2024-02-29
  // Date-time values keep the server's tenths of a millisecond (they were
  // once dropped here for every reader); the last one of a day stays on it.
  EXPECT_NEAR(rows[0][10].AsDouble(), (13 * 3600 + 14 * 60 + 15.1234) / 86400.0, 1e-11);
  EXPECT_NEAR(rows[0][11].AsDouble(), 36526.0 + (86399.9999 / 86400.0), 1e-10);
  EXPECT_LT(rows[0][11].AsDouble(), 36527.0);
  EXPECT_EQ(Text(rows[0][12]), "ab   ");
  EXPECT_EQ(Text(rows[0][13]), "xyz");
  EXPECT_TRUE(rows[0][14].AsBoolean());
  EXPECT_EQ(rows[0][15].AsBytes(), (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(Bytes(rows[0][16]), "text blob");  // text blobs are memos only with EnableMemos
  EXPECT_EQ(rows[0][17].AsBytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Text(rows[1][0]), "2");
  for (size_t i = 1; i < rows[1].size(); ++i) EXPECT_TRUE(rows[1][i].IsNull()) << "column " << i;
}

TEST_P(RecordSetServerTest, ScaledNumbersAreFloatsInDialect1) {
  TestDatabase db(GetParam(), {.Charset = "NONE", .Dialect = 1});
  db.Execute(
      "CREATE TABLE T (SI SMALLINT, I INTEGER, N NUMERIC(15,2), F FLOAT, DT DATE, C CHAR(3), "
      "VC VARCHAR(5))");
  db.Execute("INSERT INTO T VALUES (7, -8, 1234567890123.25, 0.5, '1999-12-31 06:00:00', 'a', 'bc')");
  db.Execute("INSERT INTO T (SI) VALUES (NULL)");
  RecordSetFixture f(db);
  TRecordSetPtr rs = f.Open("SELECT * FROM T ORDER BY SI");
  EXPECT_EQ(rs->Fields()[2]->DataType(), dtFloat);
  EXPECT_EQ(rs->Fields()[4]->DataType(), dtDateTime);  // a dialect-1 DATE holds a time
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 2u);
  for (const Variant& v : rows[0]) EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(Text(rows[1][0]), "7");
  EXPECT_EQ(Text(rows[1][1]), "-8");
  EXPECT_DOUBLE_EQ(rows[1][2].AsDouble(), 1234567890123.25);
  EXPECT_DOUBLE_EQ(rows[1][3].AsDouble(), 0.5);
  EXPECT_DOUBLE_EQ(rows[1][4].AsDouble(), 36525.25);
  EXPECT_EQ(Text(rows[1][5]), "a  ");
  EXPECT_EQ(Text(rows[1][6]), "bc");
}

TEST_P(RecordSetServerTest, FixedTextsAreTrimmedOnlyWhenAsked) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  db.Execute("CREATE TABLE T (C CHAR(5), W CHAR(40))");
  db.Execute("INSERT INTO T VALUES ('ab', 'cd')");
  for (const bool unicode : {false, true})
    for (const bool trim : {false, true})
      for (const bool flat : {false, true}) {
        SCOPED_TRACE(std::string(unicode ? "unicode" : "bytes") + (trim ? ", trimmed" : "") +
                     (flat ? ", flat" : ", out of record"));
        RecordSetFixture f(db, unicode ? +[](TGDSConnection& c) {
          c.SetProp(prUseUnicode, Variant(true));
          c.SetProp(prCharset, Variant(u"UTF8"));
        } : nullptr);
        TRecordSetPtr rs = f.Open("SELECT C, W FROM T", {.TrimFixedChar = trim, .FlatBuffers = flat});
        const auto rows = Rows(*rs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Text(rows[0][0]), trim ? "ab" : "ab   ");
        EXPECT_EQ(Text(rows[0][1]), trim ? "cd" : "cd" + std::string(38, ' '));
      }
}

TEST_P(RecordSetServerTest, Utf8FourByteCharactersSurviveWhole) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, C CHAR(3), V VARCHAR(3), L VARCHAR(40))");
  db.Execute(
      "INSERT INTO T VALUES (1, '\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82', "
      "'\xF0\x9F\x98\x80" "a\xC3\xA9', '\xF0\x9F\x98\x80')");
  db.Execute("INSERT INTO T VALUES (2, 'ab', '', NULL)");
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "out of record");
    RecordSetFixture f(db, +[](TGDSConnection& c) {
      c.SetProp(prUseUnicode, Variant(true));
      c.SetProp(prCharset, Variant(u"UTF8"));
    });
    TRecordSetPtr rs = f.Open("SELECT ID, C, V, L FROM T ORDER BY ID", {.FlatBuffers = flat});
    EXPECT_EQ(rs->Fields()[1]->DataType(), flat ? dtWideString : dtWideString);
    EXPECT_EQ(rs->Fields()[3]->DataType(), flat ? dtWideString : dtExtWideString);
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1].ToStr(), u"\U0001F600\U0001F601\U0001F602");
    EXPECT_EQ(rows[0][2].ToStr(), u"\U0001F600a\u00E9");
    EXPECT_EQ(rows[0][3].ToStr(), u"\U0001F600");
    EXPECT_EQ(rows[1][1].ToStr(), u"ab ");  // cut to 3 characters of 12 bytes
    EXPECT_EQ(rows[1][2].ToStr(), u"");
    EXPECT_FALSE(rows[1][2].IsNull());
    EXPECT_TRUE(rows[1][3].IsNull());
  }
}

TEST_P(RecordSetServerTest, DatesOnAndBeforeTheDayZeroKeepTheirTime) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, D DATE, TS TIMESTAMP)");
  db.Execute("INSERT INTO T VALUES (1, '1899-12-30', '1899-12-30 12:00:00')");
  db.Execute("INSERT INTO T VALUES (2, '1899-12-29', '1899-12-29 06:00:00')");
  db.Execute("INSERT INTO T VALUES (3, '0001-01-01', '1800-01-01 18:00:00')");
  RecordSetFixture f(db);
  TRecordSetPtr rs = f.Open("SELECT D, TS FROM T ORDER BY ID");
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].AsDouble(), 0.0);
  EXPECT_EQ(rows[0][1].AsDouble(), 0.5);
  EXPECT_EQ(rows[1][0].AsDouble(), -1.0);
  EXPECT_EQ(rows[1][1].AsDouble(), -1.25);
  EXPECT_EQ(rows[2][0].AsDouble(), -693593.0);
  EXPECT_EQ(rows[2][1].AsDouble(), -36522.75);
}

TEST_P(RecordSetServerTest, RowCountsAroundTheBlockSize) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, S VARCHAR(300), B BLOB SUB_TYPE TEXT)");
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 50) DO BEGIN "
      "INSERT INTO T VALUES (:I, 'row ' || :I, 'blob ' || :I); I = I + 1; END END");
  RecordSetFixture f(db);
  for (const int n : {0, 1, 24, 25, 26, 50})
    for (const bool uni : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (uni ? " rows, unidirectional" : " rows"));
      TRecordSetPtr rs = f.Open("SELECT ID, S, B FROM T WHERE ID <= " + std::to_string(n) + " ORDER BY ID",
                                {.FetchRows = 25, .FetchAll = false});
      if (uni) rs->SetProp(prUniDirectional, Variant(true));
      int seen = 0;
      std::vector<uint8_t> rec(size_t(rs->RecordSize()));
      for (rs->SetToBegin();;) {
        rs->GetNextRecord(rec.data());
        if (rs->GetEof()) break;
        ++seen;
        Variant id, s, b;
        rs->GetFieldAsVariant(rs->Fields()[0], rec.data(), id);
        rs->GetFieldAsVariant(rs->Fields()[1], rec.data(), s);
        rs->GetFieldAsVariant(rs->Fields()[2], rec.data(), b);
        ASSERT_EQ(id.AsInteger(), seen);
        EXPECT_EQ(Text(s), "row " + std::to_string(seen));
        EXPECT_EQ(Bytes(b), "blob " + std::to_string(seen));
      }
      EXPECT_EQ(seen, n);
      EXPECT_EQ(rs->GetGDSCommand()->GetCursorState(), csFetched);
      rs->Close();
    }
}

TEST_P(RecordSetServerTest, CloseAndReopenReadTheRowsAgain) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER)");
  db.Execute("INSERT INTO T VALUES (1)");
  db.Execute("INSERT INTO T VALUES (2)");
  RecordSetFixture f(db);
  TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(f.Conn.get());
  rs->SetTransaction(f.Tr.get());
  rs->SetProp(prFetchAll, Variant(true));
  rs->SetSQL(u"SELECT ID FROM T ORDER BY ID");
  rs->Prepare();
  for (int round = 0; round < 3; ++round) {
    rs->Open();
    EXPECT_EQ(Rows(*rs).size(), 2u);
    rs->Close();
    EXPECT_EQ(rs->GetGDSCommand()->GetCursorState(), csPrepared);
  }
  rs->Open();
  rs->Reopen();
  EXPECT_EQ(Rows(*rs).size(), 2u);
  rs->Close();
  rs->UnPrepare();
  EXPECT_EQ(rs->GetGDSCommand()->GetCursorState(), csInactive);
}

TEST_P(RecordSetServerTest, StatementWithoutRowsIsRefused) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER)");
  RecordSetFixture f(db);
  try {
    f.Open("INSERT INTO T VALUES (1)");
    ADD_FAILURE() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), IBCRecordSet::SNotRows);
  }
  EXPECT_EQ(QueryInt(*f.Conn, *f.Tr, "SELECT COUNT(*) FROM T"), 1);
}

struct DescribeCase {
  const char* Column;
  uint16_t DataType, SubDataType;
  int Length, Scale;
  bool Fixed, Required, ReadOnly;
};

TEST_P(RecordSetServerTest, DescribeTable) {
  TestDatabase db(GetParam());
  db.Execute("CREATE DOMAIN D_BOOLEAN AS INTEGER");
  db.Execute("CREATE DOMAIN D_BOOLEAN64 AS BIGINT");
  db.Execute(
      "CREATE TABLE T (ID INTEGER NOT NULL, N NUMERIC(15,2), N9 NUMERIC(9,2), BI BIGINT, "
      "C CHAR(10) CHARACTER SET WIN1252 COLLATE PXW_INTL, VB VARCHAR(8) CHARACTER SET OCTETS, "
      "TB BLOB SUB_TYPE TEXT, FL FLOAT, FLAG D_BOOLEAN, FLAG64 D_BOOLEAN64, B BOOLEAN)");
  db.Execute("INSERT INTO T VALUES (1, 1.25, 2.5, 3, 'x', x'41', 'y', 0.25, 1, 4294967296, FALSE)");
  RecordSetFixture f(db, +[](TGDSConnection& c) {
    c.SetProp(prOptimizedNumerics, Variant(true));
    c.SetProp(prEnableMemos, Variant(true));
    c.SetProp(prEnableFMTBCD, Variant(true));
  });
  TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(f.Conn.get());
  rs->SetTransaction(f.Tr.get());
  rs->SetProp(prBooleanDomainFields, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  rs->SetSQL(u"SELECT t.*, RDB$DB_KEY, 1 + 1 AS EXPR FROM T t");
  rs->Open();
  const DescribeCase cases[] = {
      {"ID", dtInt32, 0, 15, 0, false, true, false},
      {"N", dtBCD, 0, 20, 2, false, false, false},
      {"N9", dtFloat, 0, 15, 2, false, false, false},
      {"BI", dtBCD, 0, 20, 0, false, false, false},
      {"C", dtString, 0, 10, 0, true, false, false},
      {"VB", dtVarBytes, 0, 8, 0, false, false, false},
      // The client reports a text blob's character set as its scale.
      {"TB", dtMemo, 0, 0, 4, false, false, false},
      {"FL", dtFloat, dtSingle, 0, 0, false, false, false},
      {"FLAG", dtBoolean, dtInt32, 15, 0, false, false, false},
      {"FLAG64", dtBCD, 0, 20, 0, false, false, false},  // not an integer here
      {"B", dtBoolean, 0, 0, 0, false, false, false},
      {"DB_KEY", dtBytes, IBCRecordSet::DbKeySubType, 8, 0, true, false, true},
      {"EXPR", dtBCD, 0, 20, 0, false, false, true},
  };
  ASSERT_EQ(rs->Fields().Count(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < rs->Fields().Count(); ++i) {
    const DescribeCase& c = cases[i];
    SCOPED_TRACE(c.Column);
    auto* fd = dynamic_cast<TIBCFieldDesc*>(rs->Fields()[i]);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->DataType(), c.DataType);
    EXPECT_EQ(fd->SubDataType(), c.SubDataType);
    EXPECT_EQ(fd->Length(), c.Length);
    EXPECT_EQ(fd->Scale(), c.Scale);
    EXPECT_EQ(fd->Fixed(), c.Fixed);
    EXPECT_EQ(fd->Required(), c.Required);
    EXPECT_EQ(fd->ReadOnly(), c.ReadOnly);
  }
  // The collation byte does not hide the character set.
  EXPECT_EQ(dynamic_cast<TIBCFieldDesc*>(rs->Fields()[4])->CharsetID(), 53);
  EXPECT_EQ(rs->Fields()[11]->Name(), u"RDB$DB_KEY");
  // The relation alias of the statement names the table.
  auto* id = dynamic_cast<TIBCFieldDesc*>(rs->Fields()[0]);
  ASSERT_NE(id->TableInfo(), nullptr);
  EXPECT_EQ(id->TableInfo()->TableName(), u"T");
  EXPECT_EQ(id->TableInfo()->TableAlias(), u"T");
  EXPECT_EQ(dynamic_cast<TIBCFieldDesc*>(rs->Fields()[12])->TableInfo(), nullptr);
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0][8].AsBoolean());
  EXPECT_FALSE(rows[0][10].AsBoolean());
  EXPECT_EQ(Text(rows[0][6]), "y");
  EXPECT_DOUBLE_EQ(rows[0][7].AsDouble(), 0.25);
}

TEST_P(RecordSetServerTest, IntegerBooleanDomainsKeepTheirSlots) {
  TestDatabase db(GetParam());
  db.Execute("CREATE DOMAIN D_BOOLEAN AS INTEGER");
  db.Execute("CREATE DOMAIN BIG_BOOLEAN AS BIGINT");
  db.Execute("CREATE TABLE T (A D_BOOLEAN, B BIG_BOOLEAN, C INTEGER)");
  db.Execute("INSERT INTO T VALUES (65536, 4294967296, -1)");
  db.Execute("INSERT INTO T VALUES (0, 0, 7)");
  RecordSetFixture f(db, +[](TGDSConnection& c) { c.SetProp(prEnableLargeint, Variant(true)); });
  TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(f.Conn.get());
  rs->SetTransaction(f.Tr.get());
  rs->SetProp(prBooleanDomainFields, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  rs->SetSQL(u"SELECT A, B, C FROM T ORDER BY C");
  rs->Open();
  EXPECT_EQ(rs->Fields()[0]->DataType(), dtBoolean);
  EXPECT_EQ(rs->Fields()[1]->DataType(), dtBoolean);
  EXPECT_EQ(rs->Fields()[1]->SubDataType(), dtInt64);
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 2u);
  // Non-zero is True even when the low 16 bits are zero; the neighbour
  // column is not overwritten.
  EXPECT_TRUE(rows[0][0].AsBoolean());
  EXPECT_TRUE(rows[0][1].AsBoolean());
  EXPECT_EQ(rows[0][2].AsInteger(), -1);
  EXPECT_FALSE(rows[1][0].AsBoolean());
  EXPECT_FALSE(rows[1][1].AsBoolean());
  EXPECT_EQ(rows[1][2].AsInteger(), 7);
}

TEST_P(RecordSetServerTest, DerivedTablesAndJoinsDescribe) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T1 (ID INTEGER, X VARCHAR(5))");
  db.Execute("CREATE TABLE T2 (ID INTEGER, Y VARCHAR(5))");
  db.Execute("INSERT INTO T1 VALUES (1, 'a')");
  db.Execute("INSERT INTO T2 VALUES (1, 'b')");
  RecordSetFixture f(db);
  TRecordSetPtr rs = f.Open("SELECT d.X, b.Y FROM (SELECT ID, X FROM T1) d, T2 AS b WHERE d.ID = b.ID");
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0][0]), "a");
  EXPECT_EQ(Text(rows[0][1]), "b");
  auto* y = dynamic_cast<TIBCFieldDesc*>(rs->Fields()[1]);
  ASSERT_NE(y->TableInfo(), nullptr);
  EXPECT_EQ(y->TableInfo()->TableName(), u"T2");
  EXPECT_EQ(y->TableInfo()->TableAlias(), u"B");
}

// Runs sql with one array id parameter (0: NULL) on tr.
void ExecWithArray(TGDSConnection& C, TGDSTransaction& Tr, const std::string& SQL, int64_t Id) {
  ISC_QUAD quad;
  std::memcpy(&quad, &Id, sizeof quad);
  short null = Id == 0 ? -1 : 0;
  BlobDA in(&quad, &null);
  in.Get()->sqlvar[0].sqltype = SQL_ARRAY | 1;
  ISC_STATUS_ARRAY st{};
  if (C.GDS()->isc_dsql_execute_immediate(st, C.DatabaseHandleCell(), Tr.TransactionHandleCell(), 0,
                                          SQL.c_str(), 3, in.Get()))
    ThrowStatus(st, SQL);
}

TEST_P(RecordSetServerTest, ArrayColumnsComeBackAsArrays) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, I INTEGER[3], V VARCHAR(5)[0:1])");
  db.Execute("INSERT INTO T (ID) VALUES (1)");
  db.Execute("INSERT INTO T (ID) VALUES (2)");
  RecordSetFixture f(db);
  for (const char16_t* column : {u"I", u"V"}) {
    TSharedRef<TIBCArrayType> type = MakeShared<TIBCArrayType>(f.Conn.get(), f.Tr.get(), u"T", column, true);
    TSharedRef<TCustomIBCArray> a = MakeShared<TCustomIBCArray>(f.Conn.get(), f.Tr.get(), u"T", column);
    a->SetArrayType(type.get());
    a->SetCached(true);
    a->SetAsString(column[0] == u'I' ? u"(10; -20; 30)" : u"('ab'; 'cde')");
    a->WriteArray();
    ExecWithArray(*f.Conn, *f.Tr, "UPDATE T SET " + ToUtf8(column) + " = ? WHERE ID = 1", a->ArrayID());
  }
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "read at once");
    TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(f.Conn.get());
    rs->SetTransaction(f.Tr.get());
    rs->SetProp(prFetchAll, Variant(true));
    rs->SetProp(prDeferredArrayRead, Variant(deferred));
    rs->SetSQL(u"SELECT ID, I, V FROM T ORDER BY ID");
    rs->Open();
    ASSERT_EQ(rs->Fields()[1]->DataType(), dtArray);
    TItemHeader* first = rs->GetFirstItem();
    ASSERT_NE(first, nullptr);
    void* rec = TMemData::ItemRecord(first);
    auto array = [&](int Field) {
      return dynamic_cast<TCustomIBCArray*>(
          IBCRecordSet::SlotObject(static_cast<uint8_t*>(rec) + rs->Fields()[Field]->Offset()));
    };
    ASSERT_NE(array(1), nullptr);
    EXPECT_EQ(array(1)->HasBuffer(), !deferred);
    EXPECT_FALSE(rs->GetNull(rs->Fields()[1], rec));
    EXPECT_EQ(array(1)->AsString(), u"(10; -20; 30)");
    EXPECT_EQ(array(1)->GetItemAsInteger({2}), -20);
    EXPECT_EQ(array(2)->AsString(), u"('ab'; 'cde')");
    TItemHeader* second = first->Next;  // a copy: the header is packed
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(rs->GetNull(rs->Fields()[1], TMemData::ItemRecord(second)));
    rs->Close();
  }
}

DBX_SERVER_TARGETS(RecordSetServerTest);

}  // namespace
}  // namespace dbx::test
