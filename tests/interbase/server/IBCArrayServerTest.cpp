/* Server tests of TCustomIBCArray and TIBCArrayType: arrays of INTEGER,
 * NUMERIC, VARCHAR, TIME, BIGINT and BOOLEAN elements and a
 * two-dimensional one, written, stored in a row, updated and fetched
 * again, in cached and non-cached mode, whole, by slice and by item, and a
 * NULL array. Rows get their array ids straight through the client
 * library (the command classes are not used). */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/MemData.h"
#include "core/TextConv.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

using TArrayPtr = TSharedRef<TCustomIBCArray>;
using TTypePtr = TSharedRef<TIBCArrayType>;

// One statement with a single ISC_QUAD variable (an array id) bound as
// input (Run) or fetched as output (Fetch).
class QuadStatement {
 public:
  QuadStatement(TGDSConnection& C, TGDSTransaction& Tr, std::string Sql)
      : FConn(C), FTr(Tr), FSql(std::move(Sql)), FBuffer(XSQLDA_LENGTH(1)) {
    XSQLDA* da = Da();
    da->version = SQLDA_VERSION1;
    da->sqln = da->sqld = 1;
  }
  void Run(int64_t Id) {
    FNull = Id == 0 ? -1 : 0;
    std::memcpy(&FQuad, &Id, sizeof FQuad);
    Bind(SQL_ARRAY | 1);
    ISC_STATUS_ARRAY st{};
    if (FConn.GDS()->isc_dsql_execute_immediate(st, FConn.DatabaseHandleCell(), FTr.TransactionHandleCell(), 0,
                                                FSql.c_str(), 3, Da()))
      ThrowStatus(st, FSql);
  }
  int64_t Fetch() {
    TGDS& g = *FConn.GDS();
    ISC_STATUS_ARRAY st{};
    isc_stmt_handle stmt = 0;
    if (g.isc_dsql_alloc_statement2(st, FConn.DatabaseHandleCell(), &stmt)) ThrowStatus(st, FSql);
    const bool failed = g.isc_dsql_prepare(st, FTr.TransactionHandleCell(), &stmt, 0, FSql.c_str(), 3, Da()) ||
                        (Bind(Da()->sqlvar[0].sqltype),
                         g.isc_dsql_execute(st, FTr.TransactionHandleCell(), &stmt, SQLDA_VERSION1, nullptr)) ||
                        g.isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, Da()) != 0;
    ISC_STATUS_ARRAY ignored{};
    g.isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
    if (failed) ThrowStatus(st, FSql);
    int64_t id = 0;
    if (FNull == 0) std::memcpy(&id, &FQuad, sizeof id);
    return id;
  }

 private:
  XSQLDA* Da() { return reinterpret_cast<XSQLDA*>(FBuffer.data()); }
  void Bind(short Type) {
    XSQLVAR& v = Da()->sqlvar[0];
    v.sqltype = Type;
    v.sqllen = sizeof(ISC_QUAD);
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(&FQuad);
    v.sqlind = &FNull;
  }
  TGDSConnection& FConn;
  TGDSTransaction& FTr;
  std::string FSql;
  std::vector<uint8_t> FBuffer;
  ISC_QUAD FQuad{};
  short FNull = 0;
};

std::vector<double> Doubles(const Variant& V) {
  std::vector<double> out;
  for (int32_t i = V.ArrayLowBound(1); i <= V.ArrayHighBound(1); ++i) out.push_back(V.GetElement({i}).AsDouble());
  return out;
}

class ArrayTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam(), TestDatabase::Options{"UTF8", 3});
    Db->Execute(
        "CREATE TABLE T (ID INTEGER, I INTEGER[3], N NUMERIC(5,2)[2], V VARCHAR(5)[3], "
        "TM TIME[2], BI BIGINT[2], B BOOLEAN[2], M INTEGER[1:2,1:3])");
    Db->Execute("INSERT INTO T (ID) VALUES (1)");
    Conn = Attach(*Db);
    Tr.AddConnection(Conn.get());
    Tr.StartTransaction();
  }
  void TearDown() override {
    if (Tr.GetInTransaction()) Tr.Rollback();
    if (Conn) Tr.RemoveConnection(Conn.get());
  }
  // An array of column Column of T with its described type, holding Id.
  TArrayPtr NewArray(const std::u16string& Column, bool Cached, int64_t Id = 0) {
    return NewArrayOf(*Conn, Tr, u"T", Column, Cached, Id);
  }
  static TArrayPtr NewArrayOf(TGDSConnection& C, TGDSTransaction& T, const std::u16string& Table,
                              const std::u16string& Column, bool Cached, int64_t Id = 0) {
    TTypePtr type = TTypePtr::Adopt(new TIBCArrayType(&C, &T, Table, Column, true));
    TArrayPtr a = TArrayPtr::Adopt(new TCustomIBCArray(&C, &T, Table, Column));
    a->SetArrayType(type.get());
    a->SetCached(Cached);
    a->SetArrayID(Id);
    return a;
  }
  void Store(const std::u16string& Column, int64_t Id) {
    QuadStatement(*Conn, Tr, "UPDATE T SET " + ToUtf8(Column) + " = ? WHERE ID = 1").Run(Id);
  }
  TArrayPtr Fetch(const std::u16string& Column, bool Cached) {
    const int64_t id = QuadStatement(*Conn, Tr, "SELECT " + ToUtf8(Column) + " FROM T").Fetch();
    return NewArray(Column, Cached, id);
  }
  // Writes Text as a new array of Column and stores it in the row.
  void StoreText(const std::u16string& Column, const std::u16string& Text) {
    TArrayPtr w = NewArray(Column, true);
    w->SetAsString(Text);
    w->WriteArray();
    ASSERT_NE(w->ArrayID(), 0);
    Store(Column, w->ArrayID());
  }

  std::unique_ptr<TestDatabase> Db;
  TConnPtr Conn;
  TGDSTransaction Tr;
};
DBX_SERVER_TARGETS(ArrayTest);

TEST_P(ArrayTest, IntegerArrayWrittenStoredUpdatedAndFetchedInBothModes) {
  StoreText(u"I", u"(10; -20; 30)");
  EXPECT_EQ(Fetch(u"I", true)->AsString(), u"(10; -20; 30)");

  // Fault: a non-cached item read left the descriptor narrowed to that
  // item, so the next read of another index or the whole array failed.
  TArrayPtr direct = Fetch(u"I", false);
  EXPECT_EQ(direct->GetItemAsInteger({2}), -20);
  EXPECT_EQ(direct->GetItemAsInteger({3}), 30);
  EXPECT_EQ(direct->AsString(), u"(10; -20; 30)");
  EXPECT_FALSE(direct->HasBuffer());

  direct->SetItemAsInteger({1}, 11);  // the server keeps the other elements
  Store(u"I", direct->ArrayID());
  EXPECT_EQ(Fetch(u"I", false)->AsString(), u"(11; -20; 30)");

  // Cached: the first write passes the fetched id, a later one makes a new
  // array; both hold the whole array.
  TArrayPtr cached = Fetch(u"I", true);
  cached->SetItemAsInteger({3}, 33);
  EXPECT_TRUE(cached->Modified());
  cached->WriteArray();
  const int64_t first = cached->ArrayID();
  cached->SetItemAsInteger({2}, 22);
  cached->WriteArray();
  EXPECT_NE(cached->ArrayID(), first);
  Store(u"I", cached->ArrayID());
  EXPECT_EQ(Fetch(u"I", true)->AsString(), u"(11; 22; 33)");
}

TEST_P(ArrayTest, ElementTypesOfTheServer) {
  StoreText(u"N", u"(1.25; -3.5)");
  TArrayPtr n = Fetch(u"N", true);
  EXPECT_EQ(n->InternalItemType(), dtFloat);  // scaled integers come as doubles
  EXPECT_EQ(Doubles(n->Items()), (std::vector<double>{1.25, -3.5}));

  StoreText(u"V", u"('ab'; 'hello'; 'xyz')");
  TArrayPtr v = Fetch(u"V", false);
  EXPECT_EQ(v->GetItemAsString({2}), u"hello");
  EXPECT_EQ(v->AsString(), u"('ab'; 'hello'; 'xyz')");

  TArrayPtr tw = NewArray(u"TM", true);
  const TDateTime noon = (12 * 3600 + 34 * 60 + 56.789) / 86400.0;
  tw->SetItemAsDateTime({1}, noon);
  tw->WriteArray();
  Store(u"TM", tw->ArrayID());
  EXPECT_DOUBLE_EQ(Fetch(u"TM", true)->GetItemAsDateTime({1}), (12 * 3600 + 34 * 60 + 56) / 86400.0);

  // Fault: a 64-bit element described from the server was read as the
  // bytes of a double.
  StoreText(u"BI", u"(1234567890123; -5)");
  EXPECT_EQ(QueryInt(*Conn, Tr, "SELECT COUNT(*) FROM T WHERE BI IS NOT NULL"), 1);
  TArrayPtr bi = Fetch(u"BI", false);
  EXPECT_EQ(Doubles(bi->Items()), (std::vector<double>{1234567890123.0, -5.0}));
  bi->GetArrayInfo();
  EXPECT_EQ(bi->GetItemAsFloat({1}), 1234567890123.0);

  // BOOLEAN elements (one byte) through the structured access, into a
  // buffer that holds the whole element.
  TArrayPtr b = NewArray(u"B", true);
  const uint8_t yes = 1;
  b->SetAttributeValue(u"[2]", &yes);
  ASSERT_TRUE(b->Modified());
  b->WriteArray();
  Store(u"B", b->ArrayID());
  TArrayPtr br = Fetch(u"B", false);
  void* buf = nullptr;
  bool blank = true, native = true;
  br->GetAttributeValue(u"B[2]", buf, blank, native);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(buf)[0], 1);
  std::free(buf);
  EXPECT_TRUE(br->GetItemValue({2}).AsBoolean());
  EXPECT_FALSE(br->GetItemValue({1}).AsBoolean());
}

TEST_P(ArrayTest, TwoDimensionalSlices) {
  StoreText(u"M", u"((1; 2; 3), (4; 5; 6))");
  TArrayPtr m = Fetch(u"M", false);
  EXPECT_EQ(m->AsString(), u"((1; 2; 3), (4; 5; 6))");
  EXPECT_EQ(m->ArrayType()->Name(), u"T.M");
  EXPECT_EQ(m->ArrayType()->GetAttributes(0)->ObjectType()->Size(), 3);

  Variant s = m->GetItemsSlice({1, 2, 2, 3});  // not contiguous in the array
  EXPECT_EQ(m->CachedDimensions(), 2);
  EXPECT_EQ(m->GetCachedHighBound(1), 3) << "the slice's bounds are not kept";
  EXPECT_EQ(s.GetElement({1, 2}).AsInteger(), 2);
  EXPECT_EQ(s.GetElement({2, 3}).AsInteger(), 6);
  EXPECT_EQ(m->GetItemAsInteger({2, 1}), 4);

  // Fault: a non-cached slice write was prepared and never sent; and a
  // slice that is not contiguous sent the wrong stretch of elements.
  Variant w = Variant::ArrayCreate({1, 2, 2, 3}, varInteger);
  w.PutElement({1, 2}, Variant(int32_t(20)));
  w.PutElement({1, 3}, Variant(int32_t(30)));
  w.PutElement({2, 2}, Variant(int32_t(50)));
  w.PutElement({2, 3}, Variant(int32_t(60)));
  m->SetItemsSlice(w);
  Store(u"M", m->ArrayID());
  EXPECT_EQ(Fetch(u"M", true)->AsString(), u"((1; 20; 30), (4; 50; 60))");

  // Fault: a cached slice write after the first write made an array that
  // held only the slice.
  TArrayPtr c = Fetch(u"M", true);
  c->ReadArray();
  c->WriteArray();
  for (int32_t i : {1, 2})
    for (int32_t j : {2, 3}) w.PutElement({i, j}, Variant(-c->GetItemAsInteger({i, j})));
  c->SetItemsSlice(w);
  c->WriteArraySlice({1, 2, 2, 3});
  Store(u"M", c->ArrayID());
  EXPECT_EQ(Fetch(u"M", false)->AsString(), u"((1; -20; -30), (4; -50; -60))");
}

std::string Hex(std::string_view Bytes) {
  std::string hex;
  for (const unsigned char b : Bytes) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
  return hex;
}

// Fault: text elements were encoded in the system code page (UTF-8 here)
// and decoded from it whatever set they travel in: on NONE and WIN1252 a
// WIN1252 element written '\u00E9z' reached the server as C3 A9 7A (read
// back '\u00C3\u00A9z' on WIN1252), a character the set cannot hold was
// stored as its UTF-8 bytes with success, and on UTF8 and with
// "UseUnicode" an array of WIN1252 elements written could not be read back
// ("string right truncation"). Elements go to the server in the set the
// connection gives texts in (on NONE the element column's own), the server
// holding the column's bytes, and read back as written, a CHAR(n) as its n
// characters; a character the set cannot hold is refused with nothing
// sent.
TEST_P(ArrayTest, TextElementsWrittenAndReadByTheTextRule) {
  Db->Execute(
      "CREATE TABLE TX (W VARCHAR(4)[1:2] CHARACTER SET WIN1252, WC CHAR(3)[1:2] CHARACTER SET WIN1252, "
      "U VARCHAR(4)[1:2] CHARACTER SET UTF8, UC CHAR(3)[1:2] CHARACTER SET UTF8)");
  Db->Execute("INSERT INTO TX (W) VALUES (NULL)");
  const struct {
    std::string Column;
    std::u16string Written, Read, First;  // the array's text forms; its first element read alone
    std::string Slice;                    // as the server holds it
  } arrays[] = {
      {"W", u"('\u00E9z'; 'b\u00E9')", u"('\u00E9z'; 'b\u00E9')", u"\u00E9z",
       std::string("\xE9z\0\0\0\0b\xE9\0\0\0\0", 12)},
      {"WC", u"('\u00E9z'; 'b')", u"('\u00E9z '; 'b  ')", u"\u00E9z ", "\xE9z b  "},
      {"U", u"('\u00E9\u20AC'; 'b')", u"('\u00E9\u20AC'; 'b')", u"\u00E9\u20AC",
       std::string("\xC3\xA9\xE2\x82\xAC", 5) + std::string(13, '\0') + "b" + std::string(17, '\0')},
      {"UC", u"('\u00E9\u20AC'; 'b')", u"('\u00E9\u20AC '; 'b  ')", u"\u00E9\u20AC ",
       "\xC3\xA9\xE2\x82\xAC       b           "},
  };
  const struct {
    const char16_t* Charset;
    bool Unicode;
  } connections[] = {{u"NONE", false}, {u"WIN1252", false}, {u"UTF8", false}, {u"WIN1252", true}};
  for (const auto& c : connections) {
    SCOPED_TRACE(ToUtf8(c.Charset) + (c.Unicode ? " UseUnicode" : ""));
    TConnPtr conn = NewConnection(*Db);
    conn->SetProp(prCharset, Variant(std::u16string(c.Charset)));
    conn->SetProp(prUseUnicode, Variant(c.Unicode));
    conn->Connect(u"");
    TGDSTransaction tr;
    tr.AddConnection(conn.get());
    for (const auto& a : arrays) {
      SCOPED_TRACE(a.Column);
      const std::u16string column = FromUtf8(a.Column);
      tr.StartTransaction();
      TArrayPtr w = NewArrayOf(*conn, tr, u"TX", column, true);
      w->SetAsString(a.Written);
      w->WriteArray();
      QuadStatement(*conn, tr, "UPDATE TX SET " + a.Column + " = ?").Run(w->ArrayID());
      tr.Commit();
      EXPECT_EQ(Hex(Db->SelectArray("SELECT " + a.Column + " FROM TX", "TX", a.Column)), Hex(a.Slice));
      tr.StartTransaction();
      const int64_t id = QuadStatement(*conn, tr, "SELECT " + a.Column + " FROM TX").Fetch();
      TArrayPtr r = NewArrayOf(*conn, tr, u"TX", column, false, id);
      EXPECT_EQ(ToUtf8(r->AsString()), ToUtf8(a.Read));
      EXPECT_EQ(ToUtf8(r->GetItemAsString({1})), ToUtf8(a.First));
      tr.Commit();
    }
    // In a single-byte set, by the set's code page.
    if (std::u16string_view(c.Charset) != u"UTF8" && !c.Unicode) {
      tr.StartTransaction();
      TArrayPtr w = NewArrayOf(*conn, tr, u"TX", u"W", false);
      EXPECT_THROW(w->SetItemAsString({1}, u"a\u65E5"), EConvertError);
      EXPECT_EQ(w->ArrayID(), 0) << "nothing was sent";
      tr.Commit();
    }
    tr.RemoveConnection(conn.get());
  }
}

TEST_P(ArrayTest, NullArrayAndServerErrors) {
  Store(u"I", 0);
  TArrayPtr n = Fetch(u"I", true);
  EXPECT_TRUE(n->IsNull());
  void* buf = reinterpret_cast<void*>(1);
  bool blank = false, native = false;
  n->GetAttributeValue(u"[1]", buf, blank, native);
  EXPECT_EQ(buf, nullptr);
  EXPECT_TRUE(blank);
  EXPECT_TRUE(native);

  n->CreateTemporaryArray();
  EXPECT_FALSE(n->IsNull());
  Store(u"I", n->ArrayID());
  EXPECT_EQ(Fetch(u"I", true)->AsString(), u"(0; 0; 0)");

  ExpectServerError([&] { NewArray(u"NOPE", true); }, isc_fldnotdef);
  // The look-up of a text column's character set fails as the bounds' does.
  IBCCall::ArmFault({"isc_blob_lookup_desc", 1, false, IBCCall::ErrorStatus(isc_lock_conflict)});
  ExpectServerError([&] { NewArray(u"V", true); }, isc_lock_conflict);
  IBCCall::DisarmFaults();
  EXPECT_EQ(NewArray(u"V", true)->ItemText().Charset, 4);  // UTF8
}

}  // namespace
}  // namespace dbx::test
