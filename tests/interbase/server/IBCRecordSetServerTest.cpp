/* Server tests of TGDSRecordSet: values of every column type read back in
 * dialects 1 and 3 (NULLs included), CHAR trimming, UTF8 texts with
 * four-byte characters, dates on and before 1899-12-30, block boundaries,
 * the describe table, close and reopen. Rows are written with plain SQL
 * (the command's parameters are tested with the command). */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCRecordSet.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test::record_set {
namespace {

using TRecordSetPtr = std::unique_ptr<TGDSRecordSet>;

// Options that Open applies to a fresh record set before opening it; the defaults read every row
// at once into flat buffers, keep CHAR padding, and fetch 25 rows a block, which is the block size
// the row-count test is built around.
struct TOpenOptions {
  bool TrimFixedChar = false;
  bool FlatBuffers = true;
  int FetchRows = 25;
  bool FetchAll = true;
  bool LongStrings = true;
};

// A connection, a transaction on it, and record sets opened on both.
class RecordSetFixture {
 public:
  // Setup runs before Connect, so connection properties it sets, such as the character set or
  // client library, are in force when the connection is made; the transaction is then started, so
  // every record set made here reads inside it.
  explicit RecordSetFixture(const TestDatabase& Db, void (*Setup)(TGDSConnection&) = nullptr) {
    Conn = NewConnection(Db);
    if (Setup) Setup(*Conn);
    Conn->Connect(u"");
    Tr = std::make_unique<TGDSTransaction>();
    Tr->AddConnection(Conn.get());
    Tr->StartTransaction();
  }
  // Rolls back only when the transaction is still active on a live connection, so rows a test
  // writes through the fixture's transaction are undone and the shared TestDatabase keeps only
  // what db.Execute wrote.
  ~RecordSetFixture() {
    if (Tr->GetInTransaction() && Conn->GetConnected()) Tr->Rollback();
    Tr->RemoveConnection(Conn.get());
  }

  // A record set of class T on the connection and transaction, not open.
  template <class T = TGDSRecordSet>
  std::unique_ptr<T> Make(const std::u16string& SQL) {
    // Unlike Open, this leaves the record set closed, so a caller can set properties such as
    // prUniDirectional or prFetchRows, or use a subclass with its own item initialisation, before
    // calling Open itself.
    std::unique_ptr<T> rs = TCRRecordSet::New<T>();
    rs->SetConnection(Conn.get());
    rs->SetTransaction(Tr.get());
    rs->SetSQL(SQL);
    return rs;
  }

  // Each call builds a new record set on the same connection and transaction, applies every option
  // in O, and opens it; a statement that returns no rows makes Open throw, which
  // StatementWithoutRowsIsRefused relies on.
  TRecordSetPtr Open(const std::string& SQL, const TOpenOptions& O = {}) {
    TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(Conn.get());
    rs->SetTransaction(Tr.get());
    rs->SetTrimFixedChar(O.TrimFixedChar);
    rs->SetProp(prFlatBuffers, Variant(O.FlatBuffers));
    rs->SetProp(prFetchRows, Variant(int32_t(O.FetchRows)));
    rs->SetProp(prFetchAll, Variant(O.FetchAll));
    rs->SetProp(prLongStrings, Variant(O.LongStrings));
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
  // Walks the cached items from the first through the Next links, so only rows already fetched
  // into the store are seen; with FetchAll that is every row of the result.
  for (TItemHeader* item = Rs.GetFirstItem(); item; item = item->Next) {
    auto& row = rows.emplace_back();
    void* rec = TMemData::ItemRecord(item);
    for (int i = 0; i < Rs.Fields().Count(); ++i) {
      TFieldDesc* f = Rs.Fields()[i];
      // Child fields, such as the element fields an array gets with prComplexArrayFields, are
      // skipped, so index i of a row is the i-th top-level column of the SELECT.
      if (f->HasParent()) continue;
      Variant v = Variant::Null();
      // The null test comes first, so a null column yields Variant::Null and GetFieldAsVariant is
      // only asked for values that are present.
      if (!Rs.GetNull(f, rec)) Rs.GetFieldAsVariant(f, rec, v);
      row.push_back(v);
    }
  }
  return rows;
}

// Gives "<null>" for a null, so a comparison with expected text fails visibly rather than
// comparing an empty string.
std::string Text(const Variant& V) { return V.IsNull() ? "<null>" : ToUtf8(V.ToStr()); }
// A binary blob's bytes as text.
std::string Bytes(const Variant& V) {
  // Used for binary blobs and for text blobs read without EnableMemos, whose Variant carries the
  // bytes rather than a string.
  const std::vector<uint8_t> b = V.AsBytes();
  return std::string(b.begin(), b.end());
}

class RecordSetServerTest : public ServerTest {};

TEST_P(RecordSetServerTest, EveryTypeRoundTripsInDialect3) {
  // WIN1252 gives the connection an 8-bit character set, so CHAR and VARCHAR values come back as
  // byte strings that Text converts through UTF-8.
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
  // The second row sets only ID, so every other column of row two must read as null, including the
  // NOT NULL-free BOOLEAN and both blobs.
  db.Execute("INSERT INTO T (ID) VALUES (2)");
  RecordSetFixture f(db);
  TRecordSetPtr rs = f.Open("SELECT * FROM T ORDER BY ID");
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> want = {"1",      "-32768",     "2147483647",           "-9223372036854775808",
                                         "-12.34", "123456.789", "-12345678901234.5678", "1.5",
                                         "-2.25"};
  // The first nine columns, from ID through DOUBLE PRECISION, are compared as text; NUMERIC(18,4)
  // checks that all 18 digits and the scale of 4 survive, and BIGINT checks its most negative
  // value.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Text(rows[0][i]), want[i]) << "column " << i;
  const TDateTime date = rows[0][9].AsDateTime();
  // Dates count days from 1899-12-30, so 2024-02-29 is day 45351.
  EXPECT_EQ(date, 45351.0);  // 2024-02-29
  // Date-time values keep the server's tenths of a millisecond (they were
  // once dropped here for every reader); the last one of a day stays on it.
  EXPECT_NEAR(rows[0][10].AsDouble(), (13 * 3600 + 14 * 60 + 15.1234) / 86400.0, 1e-11);
  // 2000-01-01 is day 36526; 23:59:59.9999 adds 86399.9999/86400 of a day, and the next check
  // makes sure rounding never carries it into day 36527.
  EXPECT_NEAR(rows[0][11].AsDouble(), 36526.0 + (86399.9999 / 86400.0), 1e-10);
  EXPECT_LT(rows[0][11].AsDouble(), 36527.0);
  // CHAR(5) keeps its blank padding by default: 'ab' reads as 'ab' and three blanks.
  EXPECT_EQ(Text(rows[0][12]), "ab   ");
  EXPECT_EQ(Text(rows[0][13]), "xyz");
  EXPECT_TRUE(rows[0][14].AsBoolean());
  // A VARCHAR of OCTETS comes back as raw bytes, zero byte included, not as text.
  EXPECT_EQ(rows[0][15].AsBytes(), (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(Bytes(rows[0][16]), "text blob");  // text blobs are memos only with EnableMemos
  EXPECT_EQ(rows[0][17].AsBytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Text(rows[1][0]), "2");
  for (size_t i = 1; i < rows[1].size(); ++i) EXPECT_TRUE(rows[1][i].IsNull()) << "column " << i;
}

TEST_P(RecordSetServerTest, ScaledNumbersAreFloatsInDialect1) {
  // Dialect 1 has no BIGINT, no exact NUMERIC wider than 9 digits and no separate TIME, so this
  // table checks how those columns are described there.
  TestDatabase db(GetParam(), {.Charset = "NONE", .Dialect = 1});
  db.Execute(
      "CREATE TABLE T (SI SMALLINT, I INTEGER, N NUMERIC(15,2), F FLOAT, DT DATE, C CHAR(3), "
      "VC VARCHAR(5))");
  // 1999-12-31 is day 36525 and 06:00 is a quarter day, giving the 36525.25 checked below.
  db.Execute("INSERT INTO T VALUES (7, -8, 1234567890123.25, 0.5, '1999-12-31 06:00:00', 'a', 'bc')");
  // SI is null here, and ORDER BY SI puts this row first, so rows[0] is the all-null row and
  // rows[1] holds the values.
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
  // All eight combinations of unicode connection, trimming and flat buffers are run, because each
  // combination reads CHAR values through a different path.
  for (const bool unicode : {false, true})
    for (const bool trim : {false, true})
      for (const bool flat : {false, true}) {
        SCOPED_TRACE(std::string(unicode ? "unicode" : "bytes") + (trim ? ", trimmed" : "") +
                     (flat ? ", flat" : ", out of record"));
        // The unary plus turns the captureless lambda into a plain function pointer, which both
        // branches of the conditional need to share a type with nullptr and match the fixture's
        // Setup parameter.
        RecordSetFixture f(db, unicode ? +[](TGDSConnection& c) {
          c.SetProp(prUseUnicode, Variant(true));
          c.SetProp(prCharset, Variant(u"UTF8"));
        } : nullptr);
        // Only TrimFixedChar and FlatBuffers change; every other option keeps its default from
        // TOpenOptions.
        TRecordSetPtr rs = f.Open("SELECT C, W FROM T", {.TrimFixedChar = trim, .FlatBuffers = flat});
        const auto rows = Rows(*rs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Text(rows[0][0]), trim ? "ab" : "ab   ");
        // CHAR(40) pads 'cd' with 38 blanks unless trimming is asked for, which covers a width
        // beyond the short CHAR(5) case.
        EXPECT_EQ(Text(rows[0][1]), trim ? "cd" : "cd" + std::string(38, ' '));
      }
}

TEST_P(RecordSetServerTest, Utf8FourByteCharactersSurviveWhole) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, C CHAR(3), V VARCHAR(3), L VARCHAR(40))");
  // Row one fills CHAR(3) and VARCHAR(3) with exactly three characters, each a four-byte UTF-8
  // sequence in C, so a limit counted in bytes rather than characters would cut them.
  db.Execute(
      "INSERT INTO T VALUES (1, '\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82', "
      "'\xF0\x9F\x98\x80"
      "a\xC3\xA9', '\xF0\x9F\x98\x80')");
  // Row two checks the other edges: a short CHAR padded to three characters, an empty VARCHAR that
  // must stay non-null, and a null VARCHAR.
  db.Execute("INSERT INTO T VALUES (2, 'ab', '', NULL)");
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "out of record");
    RecordSetFixture f(
        db, +[](TGDSConnection& c) {
          c.SetProp(prUseUnicode, Variant(true));
          c.SetProp(prCharset, Variant(u"UTF8"));
        });
    TRecordSetPtr rs = f.Open("SELECT ID, C, V, L FROM T ORDER BY ID", {.FlatBuffers = flat});
    EXPECT_EQ(rs->Fields()[1]->DataType(), flat ? dtWideString : dtWideString);
    // VARCHAR(40) in UTF8 is stored in the record when flat and on the string heap otherwise, so
    // both storage paths read the four-byte character.
    EXPECT_EQ(rs->Fields()[3]->DataType(), flat ? dtWideString : dtExtWideString);
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 2u);
    // Each four-byte character is one code point but two UTF-16 units, so CHAR(3) holding three of
    // them is six units long here.
    EXPECT_EQ(rows[0][1].ToStr(), u"\U0001F600\U0001F601\U0001F602");
    EXPECT_EQ(rows[0][2].ToStr(), u"\U0001F600a\u00E9");
    EXPECT_EQ(rows[0][3].ToStr(), u"\U0001F600");
    EXPECT_EQ(rows[1][1].ToStr(), u"ab ");  // cut to 3 characters of 12 bytes
    EXPECT_EQ(rows[1][2].ToStr(), u"");
    EXPECT_FALSE(rows[1][2].IsNull());
    EXPECT_TRUE(rows[1][3].IsNull());
  }
}

// Fault: a CHAR(n) of a character set of several bytes a character kept
// the server's padding (n times the set's most bytes a character) in the
// record store on an 8-bit connection. Read through the store, its value
// is n characters of the column's set, blank-padded or trimmed as asked,
// in the record, on the string heap and in the text blob a long CHAR
// becomes without "LongStrings"; on NONE (the set's own bytes) and UTF8
// connections. A CHAR of WIN1256 (a byte a character on Firebird, where
// the id means UTF8 on InterBase) keeps all its bytes.
TEST_P(RecordSetServerTest, FixedTextsOfMultiByteSetsKeepTheirCharacters) {
  // The database character set is NONE, so the columns' own character sets decide how the server
  // pads and sends each CHAR.
  TestDatabase db(GetParam(), {.Charset = "NONE"});
  db.Execute(
      "CREATE TABLE T (U CHAR(10) CHARACTER SET UTF8, S CHAR(3) CHARACTER SET SJIS_0208, "
      "L CHAR(100) CHARACTER SET UNICODE_FSS, W CHAR(5) CHARACTER SET WIN1256)");
  db.Execute(
      "INSERT INTO T VALUES (_UTF8 '\xC3\xB1\xE6\x97\xA5\xF0\x9F\x98\x80', _UTF8 '\xEF\xBD\xB1\xE3\x81\x82', "
      "_UTF8 '\xE6\x97\xA5', 'ab')");
  // U holds three characters of CHAR(10), so seven blanks pad it to ten characters; L holds one
  // character of CHAR(100) and takes 99 blanks.
  const std::string u = "\xC3\xB1\xE6\x97\xA5\xF0\x9F\x98\x80" + std::string(7, ' '),
                    l = "\xE6\x97\xA5" + std::string(99, ' ');
  // Each case names how the connection is set up and the exact bytes it should receive for U, S
  // and L; on NONE the bytes stay in the column's own set, while the UTF8 connection gets UTF-8.
  const struct {
    const char* Charset;
    void (*Setup)(TGDSConnection&);  // null: the database's character set
    std::string U, S, L;             // the values as the connection gets them
  } cases[] = {
      {"NONE", nullptr, u, "\xB1\x82\xA0 ", l},
      {"UTF8", +[](TGDSConnection& c) { c.SetProp(prCharset, Variant(u"UTF8")); }, u, "\xEF\xBD\xB1\xE3\x81\x82 ",
       l},
  };
  // A value's bytes: an 8-bit text's, a text blob's.
  const auto bytes = [](const Variant& v) {
    // An 8-bit string's bytes come from its Ansi form; anything else, here the text blob L turns
    // into without LongStrings, is read as raw bytes.
    if (v.VType() == varString) return v.AsAnsiString();
    const std::vector<uint8_t> b = v.AsBytes();
    return std::string(b.begin(), b.end());
  };
  // Cuts trailing blanks only; for a value of blanks alone find_last_not_of gives npos, npos + 1
  // wraps to 0, and the result is empty.
  const auto trimmed = [](const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
  for (const auto& c : cases) {
    // Eight combinations per case: storage in the record or on the heap, CHAR(100) as a string or
    // a text blob, and padded or trimmed.
    for (const bool flat : {true, false})
      for (const bool longStrings : {true, false})
        for (const bool trim : {false, true}) {
          SCOPED_TRACE(std::string(c.Charset) + (flat ? ", flat" : ", out of record") +
                       (longStrings ? "" : ", text blobs") + (trim ? ", trimmed" : ""));
          // c.Setup may be null, in which case the connection keeps the database's NONE character
          // set.
          RecordSetFixture f(db, c.Setup);
          TRecordSetPtr rs = f.Open("SELECT U, S, L, W FROM T",
                                    {.TrimFixedChar = trim, .FlatBuffers = flat, .LongStrings = longStrings});
          // The roads: in the record, on the string heap, in a text blob.
          EXPECT_EQ(rs->Fields()[0]->DataType(), flat ? dtString : dtExtString);
          EXPECT_EQ(rs->Fields()[1]->DataType(), dtString);
          // Without LongStrings only the long CHAR(100) becomes a memo; the CHAR(10) and CHAR(3)
          // columns stay strings in both modes.
          EXPECT_EQ(rs->Fields()[2]->DataType(), longStrings ? flat ? dtString : dtExtString : dtMemo);
          const auto rows = Rows(*rs);
          ASSERT_EQ(rows.size(), 1u);
          EXPECT_EQ(bytes(rows[0][0]), trim ? trimmed(c.U) : c.U);
          EXPECT_EQ(bytes(rows[0][1]), trim ? trimmed(c.S) : c.S);
          EXPECT_EQ(bytes(rows[0][2]), trim ? trimmed(c.L) : c.L);
          // W is CHAR(5) of a one-byte set, so 'ab' keeps exactly three pad bytes, the same on
          // both connections.
          EXPECT_EQ(bytes(rows[0][3]), trim ? "ab" : "ab   ");
        }
  }
}

// Day zero is 1899-12-30; earlier days are negative, and the time part counts away from zero
// rather than adding to the day.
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
  // Day 0 at 12:00 is 0.5.
  EXPECT_EQ(rows[0][1].AsDouble(), 0.5);
  EXPECT_EQ(rows[1][0].AsDouble(), -1.0);
  // Day -1 at 06:00 is -1.25, not -0.75: the quarter day is subtracted from the negative day.
  EXPECT_EQ(rows[1][1].AsDouble(), -1.25);
  // 0001-01-01 is 693593 days before day zero.
  EXPECT_EQ(rows[2][0].AsDouble(), -693593.0);
  // 1800-01-01 is day -36522, and 18:00, three quarters of a day, makes it -36522.75.
  EXPECT_EQ(rows[2][1].AsDouble(), -36522.75);
}

TEST_P(RecordSetServerTest, RowCountsAroundTheBlockSize) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, S VARCHAR(300), B BLOB SUB_TYPE TEXT)");
  // Fifty rows with a short VARCHAR and a text blob, so each row read also reads a blob through
  // the fetched record.
  db.Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 50) DO BEGIN "
      "INSERT INTO T VALUES (:I, 'row ' || :I, 'blob ' || :I); I = I + 1; END END");
  RecordSetFixture f(db);
  // With 25 rows a block, the counts test an empty result, one row, one short of a block, exactly
  // one block, one row into a second block, and two full blocks.
  for (const int n : {0, 1, 24, 25, 26, 50})
    for (const bool uni : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (uni ? " rows, unidirectional" : " rows"));
      // FetchAll is off, so rows arrive a block at a time as GetNextRecord asks for them rather
      // than all during Open.
      TRecordSetPtr rs = f.Open("SELECT ID, S, B FROM T WHERE ID <= " + std::to_string(n) + " ORDER BY ID",
                                {.FetchRows = 25, .FetchAll = false});
      if (uni) rs->SetProp(prUniDirectional, Variant(true));
      int seen = 0;
      // The record is copied into this caller-owned buffer sized by RecordSize, so fields are read
      // from the copy and not from the store's item.
      std::vector<uint8_t> rec(size_t(rs->RecordSize()));
      for (rs->SetToBegin();;) {
        rs->GetNextRecord(rec.data());
        // Eof is checked only after GetNextRecord, so with zero rows the loop ends before any
        // field is read and seen stays 0.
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
      // Reading past the last row leaves the command's cursor in the fetched state, whatever the
      // row count.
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
  // Prepared once outside the loop, so the three opens below reuse the same prepared statement.
  rs->Prepare();
  for (int round = 0; round < 3; ++round) {
    rs->Open();
    EXPECT_EQ(Rows(*rs).size(), 2u);
    rs->Close();
    // Close ends the cursor but keeps the statement prepared, which is what allows the next Open
    // without another Prepare.
    EXPECT_EQ(rs->GetGDSCommand()->GetCursorState(), csPrepared);
  }
  rs->Open();
  // Reopen on an open set must still give both rows, the same as a fresh Open.
  rs->Reopen();
  EXPECT_EQ(Rows(*rs).size(), 2u);
  rs->Close();
  rs->UnPrepare();
  // Only UnPrepare drops the statement entirely, leaving the cursor inactive.
  EXPECT_EQ(rs->GetGDSCommand()->GetCursorState(), csInactive);
}

TEST_P(RecordSetServerTest, StatementWithoutRowsIsRefused) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER)");
  RecordSetFixture f(db);
  try {
    // Open throws because the statement has no result columns; the message is checked against
    // SNotRows.
    f.Open("INSERT INTO T VALUES (1)");
    ADD_FAILURE() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), IBCRecordSet::SNotRows);
  }
  // The count is read in the fixture's own transaction before its rollback, and it is 1, so the
  // INSERT was executed before the record set refused it.
  EXPECT_EQ(QueryInt(*f.Conn, *f.Tr, "SELECT COUNT(*) FROM T"), 1);
}

// One expected description of a result column: type and subtype codes, length, scale, and the
// fixed, required and read-only flags.
struct DescribeCase {
  const char* Column;
  uint16_t DataType, SubDataType;
  int Length, Scale;
  bool Fixed, Required, ReadOnly;
};

TEST_P(RecordSetServerTest, DescribeTable) {
  TestDatabase db(GetParam());
  // Integer domains named this way are read as booleans once prBooleanDomainFields is set; here
  // only the INTEGER one becomes a boolean.
  db.Execute("CREATE DOMAIN D_BOOLEAN AS INTEGER");
  db.Execute("CREATE DOMAIN D_BOOLEAN64 AS BIGINT");
  db.Execute(
      "CREATE TABLE T (ID INTEGER NOT NULL, N NUMERIC(15,2), N9 NUMERIC(9,2), BI BIGINT, "
      "C CHAR(10) CHARACTER SET WIN1252 COLLATE PXW_INTL, VB VARCHAR(8) CHARACTER SET OCTETS, "
      "TB BLOB SUB_TYPE TEXT, FL FLOAT, FLAG D_BOOLEAN, FLAG64 D_BOOLEAN64, B BOOLEAN)");
  db.Execute("INSERT INTO T VALUES (1, 1.25, 2.5, 3, 'x', x'41', 'y', 0.25, 1, 4294967296, FALSE)");
  RecordSetFixture f(
      db, +[](TGDSConnection& c) {
        // OptimizedNumerics makes NUMERIC(9,2) a float, while EnableFMTBCD makes NUMERIC(15,2),
        // BIGINT and the BIGINT domain BCD values of length 20.
        c.SetProp(prOptimizedNumerics, Variant(true));
        c.SetProp(prEnableMemos, Variant(true));
        c.SetProp(prEnableFMTBCD, Variant(true));
      });
  TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(f.Conn.get());
  rs->SetTransaction(f.Tr.get());
  rs->SetProp(prBooleanDomainFields, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  // Selecting the DB key and an expression along with every table column adds two read-only
  // columns that are not plain table columns.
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
  // The cases follow the column order of t.* and then the two extra columns, so their count must
  // equal the field count before they are matched by index.
  ASSERT_EQ(rs->Fields().Count(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < rs->Fields().Count(); ++i) {
    const DescribeCase& c = cases[i];
    SCOPED_TRACE(c.Column);
    // The extra properties, such as CharsetID and TableInfo, exist only on TIBCFieldDesc, so a
    // null cast fails the assertion before they are read.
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
  // The case label says DB_KEY, but the field keeps the full RDB$DB_KEY name.
  EXPECT_EQ(rs->Fields()[11]->Name(), u"RDB$DB_KEY");
  // The relation alias of the statement names the table.
  auto* id = dynamic_cast<TIBCFieldDesc*>(rs->Fields()[0]);
  ASSERT_NE(id->TableInfo(), nullptr);
  EXPECT_EQ(id->TableInfo()->TableName(), u"T");
  EXPECT_EQ(id->TableInfo()->TableAlias(), u"T");
  // EXPR is computed, not taken from a table, so it has no table information.
  EXPECT_EQ(dynamic_cast<TIBCFieldDesc*>(rs->Fields()[12])->TableInfo(), nullptr);
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 1u);
  // FLAG was stored as 1 and reads as true; B was stored as FALSE.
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
  // 65536 has its low 16 bits zero and 4294967296 its low 32 bits zero, so a boolean built from a
  // narrower slot than the column's would read them as false.
  db.Execute("INSERT INTO T VALUES (65536, 4294967296, -1)");
  db.Execute("INSERT INTO T VALUES (0, 0, 7)");
  RecordSetFixture f(
      db, +[](TGDSConnection& c) { c.SetProp(prEnableLargeint, Variant(true)); });
  TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(f.Conn.get());
  rs->SetTransaction(f.Tr.get());
  rs->SetProp(prBooleanDomainFields, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  // ORDER BY C puts the row with C = -1 first, so rows[0] is the row with the large values.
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
  // C sits right after the boolean columns; reading -1 there shows that writing the 64-bit boolean
  // did not spill into it.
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
  // d names a derived table and b a base table, so only the column from T2 can be traced to a
  // table.
  TRecordSetPtr rs = f.Open("SELECT d.X, b.Y FROM (SELECT ID, X FROM T1) d, T2 AS b WHERE d.ID = b.ID");
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0][0]), "a");
  EXPECT_EQ(Text(rows[0][1]), "b");
  auto* y = dynamic_cast<TIBCFieldDesc*>(rs->Fields()[1]);
  ASSERT_NE(y->TableInfo(), nullptr);
  EXPECT_EQ(y->TableInfo()->TableName(), u"T2");
  // The alias is written b but reported as B, the way an unquoted identifier is stored.
  EXPECT_EQ(y->TableInfo()->TableAlias(), u"B");
}

TEST_P(RecordSetServerTest, ColumnsNamedAsTheDbKeyAreTheDbKey) {
  // By name, exactly: the key itself (reported as DB_KEY), and columns
  // named DB_KEY or RDB$DB_KEY; another case is an ordinary column.
  TestDatabase db(GetParam());
  // Three OCTETS columns are named DB_KEY, RDB$DB_KEY and, quoted in lower case, db_key; only the
  // last differs from the key's name by case.
  db.Execute(
      "CREATE TABLE T (DB_KEY CHAR(8) CHARACTER SET OCTETS, \"RDB$DB_KEY\" CHAR(8) CHARACTER SET "
      "OCTETS, \"db_key\" CHAR(8) CHARACTER SET OCTETS, V VARCHAR(8))");
  db.Execute("INSERT INTO T VALUES ('a', 'b', 'c', 'd')");
  RecordSetFixture f(db);
  // The key itself and two columns of the same name give three result columns called RDB$DB_KEY,
  // which are told apart by the _1 and _2 suffixes below.
  TRecordSetPtr rs = f.Open("SELECT RDB$DB_KEY, DB_KEY, \"RDB$DB_KEY\", \"db_key\", V FROM T");
  struct TCase {
    const char16_t* Name;
    bool DbKey;
  };
  const TCase cases[] = {
      {u"RDB$DB_KEY", true}, {u"RDB$DB_KEY_1", true}, {u"RDB$DB_KEY_2", true}, {u"db_key", false}, {u"V", false}};
  ASSERT_EQ(rs->Fields().Count(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < rs->Fields().Count(); ++i) {
    SCOPED_TRACE(i);
    auto* fd = dynamic_cast<TIBCFieldDesc*>(rs->Fields()[i]);
    EXPECT_EQ(fd->Name(), cases[i].Name);
    // A column named like the key takes the key's subtype and becomes read-only even though it is
    // an ordinary table column.
    EXPECT_EQ(fd->SubDataType() == IBCRecordSet::DbKeySubType, cases[i].DbKey);
    EXPECT_EQ(fd->ReadOnly(), cases[i].DbKey);
    if (cases[i].DbKey) {
      EXPECT_EQ(fd->ActualName(), u"RDB$DB_KEY");
      EXPECT_EQ(fd->DataType(), dtBytes);
    }
  }
}

// A record set whose new items have every bit set, as reused memory may:
// whatever the client leaves alone keeps that pattern.
class TDirtyItemsRecordSet : public TGDSRecordSet {
 protected:
  // The base InitBlock runs first; then every item's record in the block is overwritten with 0xFF
  // bytes, so any byte the fetch does not write keeps that pattern.
  void InitBlock(TBlockHeader* Block) override {
    TGDSRecordSet::InitBlock(Block);
    for (int i = 0; i < Block->ItemCount; ++i)
      std::memset(ItemRecord(BlockItem(Block, i)), 0xFF, static_cast<size_t>(FRecordSize));
  }
};

// ID and S are NOT NULL and N is nullable; if a read took an indicator from the item for ID or S,
// it would see 0xFF bytes instead of one the fetch wrote.
TEST_P(RecordSetServerTest, NotNullColumnsReadAsValuesWhateverTheirItemHeld) {
  // The client writes no indicator for a column that cannot be null.
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER NOT NULL, N INTEGER, S SMALLINT NOT NULL)");
  db.Execute("INSERT INTO T VALUES (1, NULL, 10)");
  db.Execute("INSERT INTO T VALUES (2, 5, 20)");
  RecordSetFixture f(db);
  auto rs = f.Make<TDirtyItemsRecordSet>(u"SELECT ID, N, S FROM T ORDER BY ID");
  rs->SetProp(prFetchAll, Variant(true));
  rs->Open();
  const auto rows = Rows(*rs);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Text(rows[0][0]), "1");
  // N's indicator is written by the fetch, so its null reads correctly despite the dirty item.
  EXPECT_TRUE(rows[0][1].IsNull());
  EXPECT_EQ(Text(rows[0][2]), "10");
  EXPECT_EQ(Text(rows[1][0]), "2");
  EXPECT_EQ(Text(rows[1][1]), "5");
  EXPECT_EQ(Text(rows[1][2]), "20");
}

TEST_P(RecordSetServerTest, AShorterTextInAReusedItemEndsWhereItsValueEnds) {
  // One item reused for every row: a short VARCHAR after a long one.
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, V VARCHAR(10))");
  db.Execute("INSERT INTO T VALUES (1, 'longer')");
  db.Execute("INSERT INTO T VALUES (2, 'ab')");
  db.Execute("INSERT INTO T VALUES (3, '')");
  RecordSetFixture f(db);
  TRecordSetPtr rs = f.Make(u"SELECT V FROM T ORDER BY ID");
  // One-directional with one row a fetch, so each row is read into the same item and the shorter
  // values land on top of the longer ones.
  rs->SetProp(prUniDirectional, Variant(true));
  rs->SetProp(prFetchRows, Variant(int32_t(1)));
  rs->Open();
  std::vector<std::string> texts;
  // GetNextRecord is passed no buffer, so each row is read from the current item itself rather
  // than from a copy.
  for (rs->GetNextRecord(nullptr); !rs->Eof(); rs->GetNextRecord(nullptr)) {
    Variant v;
    rs->GetFieldAsVariant(rs->Fields()[0], TMemData::ItemRecord(rs->GetCurrentItem()), v);
    texts.push_back(Text(v));
  }
  // 'ab' after 'longer' must not keep the old tail, and the empty string after 'ab' must read as
  // empty, not as 'ab'.
  EXPECT_EQ(texts, (std::vector<std::string>{"longer", "ab", ""}));
}

TEST_P(RecordSetServerTest, SortingOnFirebirdPutsNullsFirstAscendingAndLastDescending) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, N INTEGER)");
  db.Execute("INSERT INTO T VALUES (1, 5)");
  db.Execute("INSERT INTO T VALUES (2, NULL)");
  db.Execute("INSERT INTO T VALUES (3, 1)");
  RecordSetFixture f(db);
  for (const auto& [order, ids] :
       {std::pair{u"N", std::vector<int32_t>{2, 3, 1}}, std::pair{u"N DESC", std::vector<int32_t>{1, 3, 2}}}) {
    SCOPED_TRACE(ToUtf8(order));
    TRecordSetPtr rs = f.Open("SELECT ID, N FROM T");
    // The set is already open when the index field names are given, so the sort is applied to rows
    // already in the store.
    rs->SetProp(prIndexFieldNames, Variant(order));
    std::vector<int32_t> got;
    for (const auto& row : Rows(*rs)) got.push_back(row[0].AsInteger());
    EXPECT_EQ(got, ids);
  }
}

TEST_P(RecordSetServerTest, TextBlobCharacterSetFollowsTheClientVersion) {
  // A client from 2.1 to below 6.0 reads texts of blobs in the
  // connection's character set; any other client's text blobs keep the
  // column's own (or a procedure output's), looked up by relation and
  // column (the forwarding client answers 6.0).
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  db.Execute(
      "CREATE TABLE T (W BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, U BLOB SUB_TYPE TEXT "
      "CHARACTER SET UTF8)");
  db.Execute("INSERT INTO T VALUES ('w', 'u')");
  db.Execute(
      "CREATE PROCEDURE P RETURNS (B BLOB SUB_TYPE TEXT CHARACTER SET WIN1252) AS BEGIN "
      "B = 'p'; SUSPEND; END");
  // Both setups make the connection UTF8 and unicode with memos; the second also loads the
  // forwarding client library, which answers 6.0 when asked its version.
  auto unicode = +[](TGDSConnection& c) {
    c.SetProp(prCharset, Variant(u"UTF8"));
    c.SetProp(prUseUnicode, Variant(true));
    c.SetProp(prEnableMemos, Variant(true));
  };
  auto forwarding = +[](TGDSConnection& c) {
    c.SetProp(prCharset, Variant(u"UTF8"));
    c.SetProp(prUseUnicode, Variant(true));
    c.SetProp(prEnableMemos, Variant(true));
    c.SetProp(prClientLibrary, Variant(FromUtf8(STUB_FORWARDING)));
  };
  struct TCase {
    const char* Client;
    void (*Setup)(TGDSConnection&);
    int32_t W, U, P;
  };
  // Under the vendor client every text blob reports the connection's set, 4 here; under the
  // forwarding client the WIN1252 column and procedure output report 53 while the UTF8 column
  // still reports 4.
  const TCase cases[] = {{"vendor", unicode, 4, 4, 4}, {"forwarding 6.0", forwarding, 53, 4, 53}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Client);
    RecordSetFixture f(db, c.Setup);
    TRecordSetPtr rs = f.Open("SELECT W, U FROM T");
    EXPECT_EQ(dynamic_cast<TIBCFieldDesc*>(rs->Fields()[0])->CharsetID(), c.W);
    EXPECT_EQ(dynamic_cast<TIBCFieldDesc*>(rs->Fields()[1])->CharsetID(), c.U);
    const auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 1u);
    // Whatever character set is reported, the UTF8 blob's text reads as 'u' under both clients.
    EXPECT_EQ(Text(rows[0][1]), "u");
    TRecordSetPtr proc = f.Open("SELECT B FROM P");
    EXPECT_EQ(dynamic_cast<TIBCFieldDesc*>(proc->Fields()[0])->CharsetID(), c.P);
  }
}

// Runs sql with one array id parameter (0: NULL) on tr.
void ExecWithArray(TGDSConnection& C, TGDSTransaction& Tr, const std::string& SQL, int64_t Id) {
  ISC_QUAD quad;
  // The 64-bit id is copied byte for byte into the ISC_QUAD, which is the same size.
  std::memcpy(&quad, &Id, sizeof quad);
  // An indicator of -1 sends a null parameter, used when Id is 0.
  short null = Id == 0 ? -1 : 0;
  BlobDA in(&quad, &null);
  // The low bit of sqltype marks the parameter as nullable, so the null indicator above is
  // honoured.
  in.Get()->sqlvar[0].sqltype = SQL_ARRAY | 1;
  ISC_STATUS_ARRAY st{};
  // Executed in dialect 3 on the given transaction; a non-zero status throws with the SQL text
  // attached.
  if (C.GDS()->isc_dsql_execute_immediate(st, C.DatabaseHandleCell(), Tr.TransactionHandleCell(), 0, SQL.c_str(),
                                          3, in.Get()))
    ThrowStatus(st, SQL);
}

// A record set of SQL on F's transaction with every row fetched, its
// arrays read at once or Deferred; ElementFields: one field per element.
TRecordSetPtr OpenArrays(RecordSetFixture& F, const char16_t* SQL, bool Deferred, bool ElementFields = false) {
  TRecordSetPtr rs = TCRRecordSet::New<TGDSRecordSet>();
  rs->SetConnection(F.Conn.get());
  rs->SetTransaction(F.Tr.get());
  rs->SetProp(prFetchAll, Variant(true));
  // Deferred arrays are not read during the fetch, so their buffers stay empty until the values
  // are asked for.
  rs->SetProp(prDeferredArrayRead, Variant(Deferred));
  // With ComplexArrayFields each array column gets one child field per element, which Rows skips
  // but the date test reads one by one.
  if (ElementFields) rs->SetProp(prComplexArrayFields, Variant(true));
  rs->SetSQL(SQL);
  rs->Open();
  return rs;
}

TEST_P(RecordSetServerTest, ArrayColumnsComeBackAsArrays) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, I INTEGER[3], V VARCHAR(5)[0:1])");
  db.Execute("INSERT INTO T (ID) VALUES (1)");
  db.Execute("INSERT INTO T (ID) VALUES (2)");
  RecordSetFixture f(db);
  for (const char16_t* column : {u"I", u"V"}) {
    // Each array is written through the client API with its type taken from the column definition,
    // and its new id is then stored into row 1 with an UPDATE.
    TSharedRef<TIBCArrayType> type = MakeShared<TIBCArrayType>(f.Conn.get(), f.Tr.get(), u"T", column, true);
    TSharedRef<TCustomIBCArray> a = MakeShared<TCustomIBCArray>(f.Conn.get(), f.Tr.get(), u"T", column);
    a->SetArrayType(type.get());
    a->SetCached(true);
    // The lists have as many elements as each column: three for INTEGER[3] and two for
    // VARCHAR(5)[0:1].
    a->SetAsString(column[0] == u'I' ? u"(10; -20; 30)" : u"('ab'; 'cde')");
    a->WriteArray();
    ExecWithArray(*f.Conn, *f.Tr, "UPDATE T SET " + ToUtf8(column) + " = ? WHERE ID = 1", a->ArrayID());
  }
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "read at once");
    TRecordSetPtr rs = OpenArrays(f, u"SELECT ID, I, V FROM T ORDER BY ID", deferred);
    ASSERT_EQ(rs->Fields()[1]->DataType(), dtArray);
    TItemHeader* first = rs->GetFirstItem();
    ASSERT_NE(first, nullptr);
    void* rec = TMemData::ItemRecord(first);
    auto array = [&](int Field) {
      // The field's slot in the record holds an array object rather than the values, so SlotObject
      // reads it from the field's offset in that record.
      return dynamic_cast<TCustomIBCArray*>(
          IBCRecordSet::SlotObject(static_cast<uint8_t*>(rec) + rs->Fields()[Field]->Offset()));
    };
    ASSERT_NE(array(1), nullptr);
    // A deferred array has no buffer yet; AsString below still returns the values, so reading them
    // does not depend on when the array was loaded.
    EXPECT_EQ(array(1)->HasBuffer(), !deferred);
    EXPECT_FALSE(rs->GetNull(rs->Fields()[1], rec));
    EXPECT_EQ(array(1)->AsString(), u"(10; -20; 30)");
    // INTEGER[3] is indexed from 1, so index 2 is the second element, -20.
    EXPECT_EQ(array(1)->GetItemAsInteger({2}), -20);
    EXPECT_EQ(array(2)->AsString(), u"('ab'; 'cde')");
    TItemHeader* second = first->Next;  // a copy: the header is packed
    ASSERT_NE(second, nullptr);
    // Row 2 never had an array written, so its array column is null.
    EXPECT_TRUE(rs->GetNull(rs->Fields()[1], TMemData::ItemRecord(second)));
    rs->Close();
  }
}

// A date-time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string Stamp(TDateTime V) {
  // Only whole milliseconds are printed, from the Fractions member.
  const TSQLTimeStamp t = SqlTimeStamp::DateTimeToSQLTimeStamp(V);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned(t.Year), unsigned(t.Month),
                unsigned(t.Day), unsigned(t.Hour), unsigned(t.Minute), unsigned(t.Second), unsigned(t.Fractions));
  return text;
}

// Fault: DATE, TIME and TIMESTAMP elements reached the element fields as
// the client's raw bytes, so that every date read as 1899-12-30.
TEST_P(RecordSetServerTest, DateAndTimeArrayElementsReadAsTheServerHoldsThem) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE T (ID INTEGER, D DATE[3], TM TIME[3], TS TIMESTAMP[3])");
  db.Execute("INSERT INTO T (ID) VALUES (1)");
  RecordSetFixture f(db);
  // Each column's three values cover the first, a leap and the last day of the range.
  const std::vector<std::string> dates = {"0001-01-01 00:00:00.000", "2024-02-29 00:00:00.000",
                                          "9999-12-31 00:00:00.000"};
  // A TIME element is a time of day alone, so it converts back at day zero, 1899-12-30.
  const std::vector<std::string> times = {"1899-12-30 00:00:00.001", "1899-12-30 12:34:56.789",
                                          "1899-12-30 23:59:59.999"};
  const std::vector<std::string> stamps = {"0001-01-01 00:00:01.001", "2024-02-29 12:34:56.789",
                                           "9999-12-31 23:59:59.999"};
  struct Column {
    const char16_t* Name;
    const std::vector<std::string>& Values;
  } columns[] = {{u"D", dates}, {u"TM", times}, {u"TS", stamps}};
  for (const Column& c : columns) {
    TSharedRef<TIBCArrayType> type = MakeShared<TIBCArrayType>(f.Conn.get(), f.Tr.get(), u"T", c.Name, true);
    TSharedRef<TCustomIBCArray> a = MakeShared<TCustomIBCArray>(f.Conn.get(), f.Tr.get(), u"T", c.Name);
    a->SetArrayType(type.get());
    a->SetCached(true);
    for (int32_t i = 0; i < 3; ++i) {
      const std::string& v = c.Values[size_t(i)];
      TSQLTimeStamp t{};
      // Each expected text is parsed back into a time stamp, so the written and expected values
      // share one source.
      std::sscanf(v.c_str(), "%4hu-%2hu-%2hu %2hu:%2hu:%2hu.%3u", &t.Year, &t.Month, &t.Day, &t.Hour, &t.Minute,
                  &t.Second, &t.Fractions);
      // Elements are indexed from 1, so the i-th value is element i + 1.
      a->SetItemAsDateTime({i + 1}, SqlTimeStamp::SQLTimeStampToDateTime(t));
    }
    a->WriteArray();
    ExecWithArray(*f.Conn, *f.Tr, "UPDATE T SET " + ToUtf8(c.Name) + " = ? WHERE ID = 1", a->ArrayID());
  }
  // The server holds what isql-fb shows for the elements.
  EXPECT_EQ(QueryInt(*f.Conn, *f.Tr,
                     "SELECT COUNT(*) FROM T WHERE D[1] = DATE '0001-01-01' AND D[2] = DATE '2024-02-29' "
                     "AND D[3] = DATE '9999-12-31' AND TM[1] = TIME '00:00:00.0010' "
                     "AND TM[2] = TIME '12:34:56.7890' AND TM[3] = TIME '23:59:59.9990' "
                     "AND TS[1] = TIMESTAMP '0001-01-01 00:00:01.0010' "
                     "AND TS[2] = TIMESTAMP '2024-02-29 12:34:56.7890' "
                     "AND TS[3] = TIMESTAMP '9999-12-31 23:59:59.9990'"),
            1);
  // The elements are read through element fields both with arrays loaded during the fetch and
  // deferred until read.
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "read at once");
    TRecordSetPtr rs = OpenArrays(f, u"SELECT D, TM, TS FROM T", deferred, true);
    void* rec = TMemData::ItemRecord(rs->GetFirstItem());
    for (const Column& c : columns) {
      std::vector<std::string> got;
      for (int i = 0; i < rs->Fields().Count(); ++i) {
        TFieldDesc* field = rs->Fields()[i];
        // Only the element fields of the current column are kept, in field order, so got lines up
        // with c.Values.
        if (field->ParentField() == nullptr || field->ParentField()->Name() != c.Name) continue;
        Variant value;
        rs->GetFieldAsVariant(field, rec, value);
        got.push_back(value.IsNull() ? "<null>" : Stamp(value.AsDateTime()));
      }
      EXPECT_EQ(got, c.Values) << ToUtf8(c.Name);
    }
    rs->Close();
  }
}

// Each TEST_P above runs once for each parameter this registers; GetParam in the tests passes it
// to TestDatabase.
DBX_SERVER_TARGETS(RecordSetServerTest);

}  // namespace
}  // namespace dbx::test::record_set
