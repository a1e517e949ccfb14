/* Unit tests of the record set's pure parts: the type decision for a
 * described column, the relation-alias reply, the table list of the FROM
 * clause, the domain query, fetch-buffer sizes and the decoding of fetched
 * UTF-8 texts. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interbase/ExpectError.h"
#include "interbase/IBCDataTypeMap.h"
#include "interbase/IBCParser.h"
#include "interbase/IBCRecordSet.h"

namespace dbx {
namespace {

using namespace IBCRecordSet;
using test::ExpectError;

// The driver's defaults: optimized numerics and FMTBCD on, large integers
// off, memos on.
TTypeFacts Defaults() {
  // Facts not set here keep whatever TTypeFacts starts with; each named set in the type test
  // changes one or two of them through With, so a case's result can be read against these
  // defaults.
  TTypeFacts f;
  f.OptimizedNumerics = true;
  f.EnableFMTBCD = true;
  f.EnableMemos = true;
  return f;
}

// One row of the type table: the facts, the column as the server describes it (type, length in
// bytes, scale, whether it is the DB_KEY, character set and CharLength) and the type expected. In
// the UTF8 rows CharLength is 4 and the expected Length is DBLength divided by it, so 40 bytes
// give 10.
struct TypeCase {
  const char* Name;
  TTypeFacts Facts;
  uint16_t DBType;
  int32_t DBLength, DBScale;
  bool DbKey;
  int32_t CharsetID, CharLength;
  TDetectedType Want;
};

// Copies the defaults and applies Change. The lambdas given must capture nothing, since only a
// captureless lambda converts to this plain function pointer.
TTypeFacts With(void (*Change)(TTypeFacts&)) {
  TTypeFacts f = Defaults();
  Change(f);
  return f;
}

// With LongStrings off, the string limit goes by bytes. VARCHAR(255) stays dtString and 256
// becomes dtMemo subtype 1, while a UTF8 VARCHAR(63) of 252 bytes stays dtWideString and
// VARCHAR(64) of 256 bytes becomes dtWideMemo subtype 3. NUMERIC(9,2) gives dtFloat of length 15,
// and NUMERIC(15,2), described with length 18, gives dtBCD of length 20.
TEST(RecordSetTypes, DetectFieldTypeFollowsTheConnectionsSettings) {
  const TTypeFacts d = Defaults();
  const TTypeFacts largeint = With([](TTypeFacts& f) { f.EnableLargeint = true; });
  const TTypeFacts dialect1 = With([](TTypeFacts& f) { f.SQLDialect = 1; });
  const TTypeFacts plainNumerics = With([](TTypeFacts& f) { f.OptimizedNumerics = false; });
  const TTypeFacts unicode = With([](TTypeFacts& f) { f.UseUnicode = true; });
  const TTypeFacts shortStrings = With([](TTypeFacts& f) { f.LongStrings = false; });
  const TTypeFacts asText = With([](TTypeFacts& f) { f.FieldsAsString = f.UseUnicode = true; });
  const TTypeFacts noMemos = With([](TTypeFacts& f) { f.EnableMemos = false; });
  // clang-format off
  const TypeCase cases[] = {
      {"NUMERIC(15,2)", d, ibcNumeric, 18, 2, false, 0, 1, {dtBCD, 0, 20, 2, false}},
      {"NUMERIC(9,2)", d, ibcNumeric, 9, 2, false, 0, 1, {dtFloat, 0, 15, 2, false}},
      {"NUMERIC(4,1)", d, ibcNumeric, 4, 1, false, 0, 1, {dtFloat, 0, 15, 1, false}},
      {"INTEGER", d, ibcInteger, 9, 0, false, 0, 1, {dtInt32, 0, 15, 0, false}},
      {"SMALLINT", d, ibcSmallint, 4, 0, false, 0, 1, {dtInt16, 0, 15, 0, false}},
      {"BIGINT", d, ibcBigint, 18, 0, false, 0, 1, {dtBCD, 0, 20, 0, false}},
      {"BIGINT large", largeint, ibcBigint, 18, 0, false, 0, 1, {dtInt64, 0, 20, 0, false}},
      {"NUMERIC(18,4) large", largeint, ibcNumeric, 18, 4, false, 0, 1, {dtBCD, 0, 20, 4, false}},
      {"dialect 1 NUMERIC(9,2)", dialect1, ibcNumeric, 9, 2, false, 0, 1, {dtFloat, 0, 15, 2, false}},
      {"dialect 1 BIGINT", dialect1, ibcBigint, 18, 0, false, 0, 1, {dtFloat, 0, 20, 0, false}},
      {"DECIMAL(9,0) plain", plainNumerics, ibcDecimal, 9, 0, false, 0, 1, {dtBCD, 0, 15, 0, false}},
      {"INTEGER plain", plainNumerics, ibcInteger, 9, 0, false, 0, 1, {dtInt32, 0, 15, 0, false}},
      {"BOOLEAN", d, ibcBoolean, 1, 0, false, 0, 1, {dtBoolean, 0, 0, 0, false}},
      {"FLOAT", d, ibcFloat, 4, 0, false, 0, 1, {dtFloat, dtSingle, 0, 0, false}},
      {"DOUBLE", d, ibcDouble, 8, 0, false, 0, 1, {dtFloat, dtFloat, 0, 0, false}},
      {"TIMESTAMP", d, ibcTimestamp, 8, 0, false, 0, 1, {dtDateTime, 0, 0, 0, false}},
      {"CHAR(5)", d, ibcChar, 5, 0, false, 0, 1, {dtString, 0, 5, 0, true}},
      {"VARCHAR(300) short", shortStrings, ibcVarchar, 300, 0, false, 0, 1, {dtMemo, 1, 300, 0, false}},
      {"VARCHAR(255) short", shortStrings, ibcVarchar, 255, 0, false, 0, 1, {dtString, 0, 255, 0, false}},
      {"VARCHAR(256) short", shortStrings, ibcVarchar, 256, 0, false, 0, 1, {dtMemo, 1, 256, 0, false}},
      {"CHAR(256) short", shortStrings, ibcChar, 256, 0, false, 0, 1, {dtMemo, 1, 256, 0, true}},
      {"VARCHAR(256) long", d, ibcVarchar, 256, 0, false, 0, 1, {dtString, 0, 256, 0, false}},
      {"UTF8 CHAR(10)", unicode, ibcChar, 40, 0, false, 4, 4, {dtWideString, 0, 10, 0, true}},
      {"UTF8 VARCHAR(300) short", With([](TTypeFacts& f) { f.UseUnicode = true, f.LongStrings = false; }),
       ibcVarchar, 1200, 0, false, 4, 4, {dtWideMemo, 3, 300, 0, false}},
      {"UTF8 VARCHAR(63) short", With([](TTypeFacts& f) { f.UseUnicode = true, f.LongStrings = false; }),
       ibcVarchar, 252, 0, false, 4, 4, {dtWideString, 0, 63, 0, false}},
      {"UTF8 VARCHAR(64) short", With([](TTypeFacts& f) { f.UseUnicode = true, f.LongStrings = false; }),
       ibcVarchar, 256, 0, false, 4, 4, {dtWideMemo, 3, 64, 0, false}},
      {"DB_KEY", unicode, ibcChar, 8, 0, true, 1, 1, {dtBytes, 0, 8, 0, true}},
      {"VARCHAR OCTETS", d, ibcVarcharBinary, 16, 0, false, 1, 1, {dtVarBytes, 0, 16, 0, false}},
      {"CHAR OCTETS", d, ibcCharBinary, 16, 0, false, 1, 1, {dtBytes, 0, 16, 0, true}},
      {"INTEGER as text", asText, ibcInteger, 9, 0, false, 0, 1, {dtWideString, dtInt32, 16, 0, false}},
      {"DATE as text", asText, ibcDate, 4, 0, false, 0, 1, {dtWideString, dtDate, 11, 0, false}},
      {"text BLOB", d, ibcTextBlob, 8, 0, false, 4, 4, {dtMemo, 0, 0, 0, false}},
      {"text BLOB UTF8", unicode, ibcTextBlob, 8, 0, false, 4, 4, {dtWideMemo, 0, 0, 0, false}},
      {"text BLOB WIN1252", unicode, ibcTextBlob, 8, 0, false, 53, 1, {dtMemo, 0, 0, 0, false}},
      {"text BLOB no memos", noMemos, ibcTextBlob, 8, 0, false, 4, 4, {dtBlob, 0, 0, 0, false}},
      {"ARRAY as text stays", asText, ibcArray, 8, 0, false, 0, 1, {dtArray, 0, 0, 0, false}},
  };
  // clang-format on
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each field of the expected type is compared on its own, so a failure names the field under
    // the case's trace.
    const TDetectedType t =
        DetectFieldType(c.Facts, c.DBType, c.DBLength, c.DBScale, c.DbKey, c.CharsetID, c.CharLength);
    EXPECT_EQ(t.DataType, c.Want.DataType);
    EXPECT_EQ(t.SubDataType, c.Want.SubDataType);
    EXPECT_EQ(t.Length, c.Want.Length);
    EXPECT_EQ(t.Scale, c.Want.Scale);
    EXPECT_EQ(t.Fixed, c.Want.Fixed);
  }
}

// Type codes 0 and 399 match no server type the converter knows, and both raise
// SDataTypeNotSupported instead of yielding some type.
TEST(RecordSetTypes, UnknownServerTypeIsRefused) {
  ExpectError([] { DetectFieldType(Defaults(), 0, 4, 0, false, 0, 1); }, SDataTypeNotSupported);
  ExpectError([] { DetectFieldType(Defaults(), 399, 4, 0, false, 0, 1); }, SDataTypeNotSupported);
}

TEST(RecordSetTypes, FetchBlockAndProcessedTypes) {
  EXPECT_TRUE(IsFetchBlockField(dtWideString));
  EXPECT_TRUE(IsFetchBlockField(dtArray));
  EXPECT_TRUE(IsFetchBlockField(dtExtVarBytes));
  EXPECT_FALSE(IsFetchBlockField(dtString));
  EXPECT_FALSE(IsFetchBlockField(dtBCD));
  EXPECT_TRUE(IsProcessFieldType(dtBCD));
  EXPECT_TRUE(IsProcessFieldType(dtDateTime));
  EXPECT_TRUE(IsProcessFieldType(dtMemo));
  EXPECT_FALSE(IsProcessFieldType(dtInt32));
  EXPECT_FALSE(IsProcessFieldType(dtSQLTimeStamp));
}

// A relation-alias reply: select, describe vars, the count, then per
// variable its number and alias, and the end items.
std::vector<uint8_t> AliasReply(const std::vector<std::string>& Aliases) {
  // The reply begins with the select tag and the describe-vars tag, then a two-byte little-endian
  // length of 4 and the four-byte count, lowest byte first.
  std::vector<uint8_t> r = {4, 7, 4, 0};
  const auto n = static_cast<uint32_t>(Aliases.size());
  for (int i = 0; i < 4; ++i) r.push_back(uint8_t(n >> (8 * i)));
  for (uint32_t v = 0; v < n; ++v) {
    // Each variable is a sequence item (tag, length 2, the one-based number in two bytes), then an
    // alias item (tag, a length whose high byte is zero, the alias bytes), then an end byte.
    r.insert(r.end(), {9, 2, 0, uint8_t(v + 1), 0, 25, uint8_t(Aliases[v].size()), 0});
    r.insert(r.end(), Aliases[v].begin(), Aliases[v].end());
    r.push_back(8);
  }
  // The closing end byte. For {"A","B"} the reply is 29 bytes: 8 of header, 10 per variable and
  // this one.
  r.push_back(1);
  return r;
}

// The second variable's alias item has length 0 and comes back as an empty string in its place.
TEST(RecordSetAliases, ReplyGivesOneAliasPerVariable) {
  const auto aliases = ParseRelationAliases(AliasReply({"A", "", "LONG_ALIAS"}));
  ASSERT_TRUE(aliases.has_value());
  EXPECT_EQ(*aliases, (std::vector<std::string>{"A", "", "LONG_ALIAS"}));
}

TEST(RecordSetAliases, MalformedRepliesAreNotRead) {
  // In good the first variable starts at byte 8: its number's low byte is at 11 and its alias
  // length's low byte at 14, the offsets the damaged copies below change.
  const std::vector<uint8_t> good = AliasReply({"A", "B"});
  // Each variant damages one bound the reader must check.
  std::vector<std::pair<const char*, std::vector<uint8_t>>> bad;
  // The item after select is not the describe-vars tag.
  bad.push_back({"other first item", {4, 8, 1}});
  bad.push_back({"empty", {}});
  // The count's length says 4, but only one byte follows it.
  bad.push_back({"count cut short", {4, 7, 4, 0, 2}});
  auto truncated = good;
  // 20 bytes keep the first variable whole plus the tag and length of the second's sequence item,
  // and then the truncation mark is appended.
  truncated.resize(20);
  truncated.push_back(2);
  bad.push_back({"truncation item", truncated});
  auto seq = good;
  seq[11] = 3;  // the first variable claims number 3 of 2
  bad.push_back({"sequence beyond the count", seq});
  auto seqZero = good;
  seqZero[11] = 0;
  bad.push_back({"sequence zero", seqZero});
  auto aliasLong = good;
  aliasLong[14] = 200;  // the first alias claims 200 bytes
  bad.push_back({"alias beyond the reply", aliasLong});
  // A count of 1 is followed directly by an alias item, with no sequence item naming the variable
  // it belongs to.
  auto noSeq = std::vector<uint8_t>{4, 7, 4, 0, 1, 0, 0, 0, 25, 1, 0, 'A', 1};
  bad.push_back({"alias before any sequence", noSeq});
  for (const auto& [name, reply] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ParseRelationAliases(reply).has_value());
  }
  // A reply that stops early (no truncation mark) keeps what it holds.
  auto cut = good;
  // 17 bytes end right after the first alias 'A', before its end byte. The count of 2 still sizes
  // the result, so the second alias, never read, comes back empty.
  cut.resize(17);
  const auto partial = ParseRelationAliases(cut);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(*partial, (std::vector<std::string>{"A", ""}));
}

// Factory handed to TSQLInfo, so that the table list is read with the InterBase lexer.
std::unique_ptr<TSQLParser> IBCParserClass(std::u16string Text) {
  return TParser::Create<TIBCParser>(std::move(Text));
}

// Reports upper-case identifiers: unquoted t1 is listed as T1, while a quoted name keeps its
// quotes and case, and aliases keep theirs.
class UpperSQLInfo : public TSQLInfo {
 public:
  UpperSQLInfo() : TSQLInfo(&IBCParserClass) {}
  TIdentCase IdentCase() const override { return icUpper; }
};

// Lists each table found as its name, a slash and its alias, with nothing after the slash when no
// alias is given.
std::vector<std::u16string> Tables(const std::u16string& SQL) {
  UpperSQLInfo info;
  TCRTablesInfo tables;
  tables.SetCaseSensitive(true);
  tables.BeginUpdate();
  FillTablesInfo(SQL, info, tables);
  tables.EndUpdate();
  std::vector<std::u16string> out;
  for (int i = 0; i < tables.Count(); ++i) out.push_back(tables[i]->TableName() + u"/" + tables[i]->TableAlias());
  return out;
}

// Only the main FROM list counts: a JOIN target, a CTE's inner table and an UPDATE's table are not
// listed, while one table under two aliases gives two entries.
TEST(RecordSetTables, FromClauseGivesTablesAndAliases) {
  using V = std::vector<std::u16string>;
  EXPECT_EQ(Tables(u"SELECT * FROM t1 a, t2 AS b WHERE a.x = b.x"), (V{u"T1/a", u"T2/b"}));
  EXPECT_EQ(Tables(u"select x from T1"), (V{u"T1/"}));
  EXPECT_EQ(Tables(u"WITH c AS (SELECT 1 FROM q) SELECT * FROM t9"), (V{u"T9/"}));
  EXPECT_EQ(Tables(u"SELECT * FROM \"My Tab\" m"), (V{u"\"My Tab\"/m"}));
  EXPECT_EQ(Tables(u"SELECT * FROM t1 JOIN t2 ON 1=1"), (V{u"T1/"}));
  EXPECT_EQ(Tables(u"SELECT * FROM t1 a, t1 b"), (V{u"T1/a", u"T1/b"}));
  EXPECT_EQ(Tables(u"UPDATE t SET x = 1"), V{});
}

// A parenthesised derived table is stepped over whole, nested ones included, so neither its inner
// tables nor its alias d are listed.
TEST(RecordSetTables, DerivedTableIsSteppedOver) {
  using V = std::vector<std::u16string>;
  EXPECT_EQ(Tables(u"SELECT * FROM (SELECT 1 AS x FROM t0) d, t2"), (V{u"T2/"}));
  EXPECT_EQ(Tables(u"SELECT * FROM (SELECT (1) FROM (SELECT 2 FROM t0)) AS d"), V{});
}

// A comma right after FROM gives an empty table name, which raises STableNameEmpty.
TEST(RecordSetTables, EmptyTableNameIsAnInternalError) {
  ExpectError([] { Tables(u"SELECT * FROM , t"); }, STableNameEmpty);
}

// The relation names become quoted literals with each apostrophe doubled, so O'X is sent as
// 'O''X'.
TEST(RecordSetDomains, RelationNamesAreStringLiterals) {
  EXPECT_EQ(DomainNamesSQL({u"T1", u"O'X"}),
            u"SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS "
            u"WHERE RDB$RELATION_NAME IN ('T1', 'O''X')");
}

// For the text types the size is the client's length plus 1 when the third argument is true and
// plus 3 when it is false, so 40 gives 41 or 43. A memo of subtype 1 or 3 is sized like a text,
// while a plain memo, a blob and an array keep the 8 bytes given.
TEST(RecordSetFetchBuffer, FieldSizeFollowsTheClientsLength) {
  EXPECT_EQ(FetchBufferFieldSize(dtWideString, 0, true, 40), 41);
  EXPECT_EQ(FetchBufferFieldSize(dtWideString, 0, false, 40), 43);
  EXPECT_EQ(FetchBufferFieldSize(dtExtString, 0, false, 300), 303);
  EXPECT_EQ(FetchBufferFieldSize(dtExtVarBytes, 0, false, 64), 67);
  EXPECT_EQ(FetchBufferFieldSize(dtMemo, 1, false, 300), 303);
  EXPECT_EQ(FetchBufferFieldSize(dtWideMemo, 3, true, 1200), 1201);
  EXPECT_EQ(FetchBufferFieldSize(dtMemo, 0, false, 8), 8);
  EXPECT_EQ(FetchBufferFieldSize(dtBlob, 0, false, 8), 8);
  EXPECT_EQ(FetchBufferFieldSize(dtArray, 0, false, 8), 8);
}

// Pre-fills the destination with '#' so that units the call leaves alone stay visible, and checks
// that a zero follows the returned count of units. That check needs the count to stay below
// DestUnits.
std::u16string Wide(const std::string& Utf8, bool Fixed, bool Trim, int Chars, int DestUnits) {
  std::u16string out(static_cast<size_t>(DestUnits), u'#');
  const int n = WideFieldText(reinterpret_cast<const uint8_t*>(Utf8.data()), static_cast<int>(Utf8.size()), Fixed,
                              Trim, Chars, out.data(), DestUnits);
  EXPECT_EQ(out[static_cast<size_t>(n)], u'\0');
  return out.substr(0, static_cast<size_t>(n));
}

TEST(RecordSetWideText, FixedTextsAreCutToTheirCharacters) {
  // A UTF8 CHAR(3) arrives padded to 12 bytes.
  EXPECT_EQ(Wide("abc         ", true, false, 3, 13), u"abc");
  // The fixed text is cut to 3 characters, so one padding space survives unless Trim is set.
  EXPECT_EQ(Wide("ab          ", true, false, 3, 13), u"ab ");
  EXPECT_EQ(Wide("ab          ", true, true, 3, 13), u"ab");
  // Four-byte characters become surrogate pairs and all three are kept.
  EXPECT_EQ(Wide("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82", true, false, 3, 7),
            u"\U0001F600\U0001F601\U0001F602");
  // Padding spaces count as characters: one surrogate pair plus two spaces make 3 characters in 4
  // units.
  EXPECT_EQ(Wide("\xF0\x9F\x98\x80 ", true, false, 3, 7), u"\U0001F600  ");
  // A short text with trimming off is padded to its characters.
  EXPECT_EQ(Wide("x", true, false, 4, 9), u"x   ");
}

// DestUnits includes room for the closing zero. With 3 units, 'a' and the zero leave one unit, too
// few for a pair; with 4, one pair and the zero fit; and "abcdef" keeps only 3 letters.
TEST(RecordSetWideText, DestinationIsNeverOverrun) {
  // Room for three units: a pair does not fit after one, and is not split.
  EXPECT_EQ(Wide("a\xF0\x9F\x98\x80\xF0\x9F\x98\x81", false, false, 0, 3), u"a");
  EXPECT_EQ(Wide("\xF0\x9F\x98\x80\xF0\x9F\x98\x81", false, false, 0, 4), u"\U0001F600");
  EXPECT_EQ(Wide("abcdef", false, false, 0, 4), u"abc");
  EXPECT_EQ(Wide("ab", true, false, 10, 4), u"ab ");
  // With no room at all nothing is written, not even the zero, and the count is 0.
  char16_t none[1] = {u'#'};
  EXPECT_EQ(WideFieldText(reinterpret_cast<const uint8_t*>("a"), 1, false, false, 0, none, 0), 0);
  EXPECT_EQ(none[0], u'#');
}

TEST(RecordSetWideText, MalformedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(Wide("a\xFF"
                 "b",
                 false, false, 0, 10),
            u"a\uFFFDb");
  EXPECT_EQ(Wide("\xC3", false, false, 0, 10), u"\uFFFD");  // cut short
  // Grouped as the core's codec groups it: one for each malformed sequence.
  EXPECT_EQ(Wide("\xC0\xAF", false, false, 0, 10), u"\uFFFD");      // overlong
  EXPECT_EQ(Wide("\xED\xA0\x80", false, false, 0, 10), u"\uFFFD");  // a lone surrogate
  // A pair written as two three-byte sequences, as UNICODE_FSS sends it.
  EXPECT_EQ(Wide("a\xED\xA0\xBD\xED\xB8\x80", false, false, 0, 10), u"a\U0001F600");
  EXPECT_EQ(Wide("\xC3\xA9t\xC3\xA9", false, false, 0, 10), u"\u00E9t\u00E9");
  // A zero byte ends the text.
  EXPECT_EQ(Wide(std::string("ab\0cd", 5), false, false, 0, 10), u"ab");
}

}  // namespace
}  // namespace dbx
