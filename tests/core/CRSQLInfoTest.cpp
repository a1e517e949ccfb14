// SQL information: identifier quoting, normalising and splitting, the
// tables and select list of a SELECT, and the table list's look-ups.
#include <gtest/gtest.h>

#include "core/CRSQLInfo.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

// Test subclass that fixes the identifier case TSQLInfo reports, so one test can check folding and
// quoting under mixed, upper and lower case; it is built with the TSQLParser factory.
class TCaseSQLInfo : public TSQLInfo {
 public:
  explicit TCaseSQLInfo(TIdentCase c) : TSQLInfo(&TParser::Make<TSQLParser>), FCase(c) {}
  TIdentCase IdentCase() const override { return FCase; }

 private:
  // Chosen at construction and returned unchanged by IdentCase.
  TIdentCase FCase;
};

// Tokenises the SQL and collects the code and text of each lexeme until lkEnd, so a test can see
// how built SQL splits into tokens.
std::vector<std::pair<int, std::u16string>> Lexemes(const std::u16string& sql) {
  auto p = TParser::Create<TSQLParser>(sql);
  std::vector<std::pair<int, std::u16string>> out;
  std::u16string lexem;
  // GetNext writes the lexeme text into the same string on each call; emplace_back copies it
  // before the next call overwrites it.
  for (int code; (code = p->GetNext(lexem)) != lkEnd;) out.emplace_back(code, lexem);
  return out;
}

// For each case, Quote must give the expected text and IsQuoted must accept the result. The round
// trip through UnQuote is checked only for inputs that were not already quoted.
TEST(SQLInfo, QuoteDoublesAndUnQuoteUndoesEmbeddedQuotes) {
  TSQLInfo info(nullptr);
  const struct {
    std::u16string Value, Quoted;
  } cases[] = {
      {u"abc", u"\"abc\""},
      {u"\"abc\"", u"\"abc\""},  // already quoted
      {u"", u"\"\""},
      {u"T\" where 1=1 --", u"\"T\"\" where 1=1 --\""},
      // Starts and ends with a quote but is no quoted identifier.
      {u"\"T\" where 1=1 --\"", u"\"\"\"T\"\" where 1=1 --\"\"\""},
      {u"\"", u"\"\"\"\""},
  };
  for (const auto& c : cases) {
    const std::u16string q = info.Quote(c.Value);
    EXPECT_EQ(q, c.Quoted) << ToUtf8(c.Value);
    EXPECT_TRUE(info.IsQuoted(q)) << ToUtf8(q);
    // An already quoted input is returned by Quote unchanged, so UnQuote would yield abc rather
    // than the input; such cases skip this check.
    if (!info.IsQuoted(c.Value)) {
      EXPECT_EQ(info.UnQuote(q), c.Value) << ToUtf8(c.Value);
    }
  }
  // The inner quote is not doubled, so the text is not one quoted identifier, and UnQuote leaves
  // it as it is.
  EXPECT_FALSE(info.IsQuoted(u"\"a\"b\""));
  EXPECT_EQ(info.UnQuote(u"\"a\"b\""), u"\"a\"b\"");
  // A lone quote is both the first and the last character, but it does not count as a quoted
  // identifier.
  EXPECT_FALSE(info.IsQuoted(u"\""));
  EXPECT_EQ(info.UnQuote(u"\"a\"\"b\""), u"a\"b");
  // With custom delimiters only the closing character is doubled inside, as a]b becomes [a]]b].
  EXPECT_EQ(info.Quote(u"a]b", u'[', u']'), u"[a]]b]");
  // String constants use single quotes, and an embedded single quote is doubled.
  EXPECT_EQ(TSQLInfo::ToStringConst(u"O'Brien"), u"'O''Brien'");
}

// The name holds a quote, a where clause and a comment marker. Once quoted, the statement must
// still tokenise into eight lexemes (select, *, from, the name, where, 1, =, 0), so nothing after
// the name is swallowed.
TEST(SQLInfo, RegressionQuotedHostileNameStaysOneIdentifierInBuiltSql) {
  TSQLInfo info(nullptr);
  const std::u16string name = u"T\" where 1=1 --";
  const auto lexemes = Lexemes(u"select * from " + info.Quote(name) + u" where 1=0");
  ASSERT_EQ(lexemes.size(), 8u);
  // The whole quoted name, doubled inner quote included, must come back as a single lkIdent
  // lexeme.
  EXPECT_EQ(lexemes[3], (std::pair<int, std::u16string>{lkIdent, info.Quote(name)}));
  EXPECT_EQ(lexemes[4].first, 155);
  // Normalising with UnQuoteNames true gives back the raw name exactly.
  EXPECT_EQ(info.NormalizeName(info.Quote(name), false, true), name);
}

// A leading digit, punctuation or a non-ASCII letter needs quotes, while letters, digits, _ and $
// do not, and an empty name needs none. Under icUpper a lowercase letter needs quotes, since an
// unquoted name would be folded.
TEST(SQLInfo, QuotesNeeded) {
  TSQLInfo mixed(nullptr);
  TCaseSQLInfo upper(icUpper);
  EXPECT_TRUE(mixed.QuotesNeeded(u"1abc"));
  EXPECT_TRUE(mixed.QuotesNeeded(u"a-b"));
  EXPECT_TRUE(mixed.QuotesNeeded(u"\u00e9t\u00e9"));
  EXPECT_FALSE(mixed.QuotesNeeded(u"a_b$1"));
  EXPECT_FALSE(mixed.QuotesNeeded(u""));
  EXPECT_TRUE(upper.QuotesNeeded(u"aB"));
  EXPECT_FALSE(upper.QuotesNeeded(u"AB_1"));
  EXPECT_EQ(mixed.QuoteIfNeed(u"a b"), u"\"a b\"");
  EXPECT_EQ(mixed.QuoteIfNeed(u"ab"), u"ab");
}

// Unquoted parts are folded to the reported case and quoted parts kept; QuoteNames quotes every
// part, and UnQuoteNames strips quotes from parts that then need none. In the a.\"b c\" case with
// both flags set, a is unquoted but b c keeps its quotes.
TEST(SQLInfo, NormalizeName) {
  const struct {
    TIdentCase Case;
    std::u16string Value;
    bool QuoteNames, UnQuoteNames;
    std::u16string Expected;
  } cases[] = {
      {icMixed, u"Orders", false, false, u"Orders"},
      {icMixed, u"order date", false, false, u"\"order date\""},
      {icMixed, u"\"Orders\"", false, false, u"\"Orders\""},
      {icMixed, u"s.\"My Table\"", false, false, u"s.\"My Table\""},
      {icMixed, u"a.b", true, false, u"\"a\".\"b\""},
      {icMixed, u"\"a\".\"b c\"", false, true, u"a.b c"},
      {icMixed, u"\"a\".\"b c\"", true, true, u"a.\"b c\""},
      {icMixed, u"", true, true, u""},
      {icUpper, u"orders", false, false, u"ORDERS"},
      {icUpper, u"\"orders\"", false, false, u"\"orders\""},
      {icUpper, u"\"orders\"", false, true, u"orders"},
      {icLower, u"Sch.ORDERS", false, false, u"sch.orders"},
      // Case folding is ASCII only, whatever the locale.
      {icUpper, u"\u00e9t\u00e9", false, false, u"\"\u00e9T\u00e9\""},
      {icUpper, u"\u0131i", false, false, u"\"\u0131I\""},
      // Dots inside quotes do not split, doubled quotes included.
      {icMixed, u"\"a.b\".c", false, false, u"\"a.b\".c"},
      {icMixed, u"\"a\"\".b\".c", false, false, u"\"a\"\".b\".c"},
      {icMixed, u"\"a\"\".b\".c", false, true, u"a\".b.c"},
  };
  // Each case gets a fresh info object with its own identifier case.
  for (const auto& c : cases) {
    TCaseSQLInfo info(c.Case);
    EXPECT_EQ(info.NormalizeName(c.Value, c.QuoteNames, c.UnQuoteNames), c.Expected)
        << ToUtf8(c.Value) << " case " << c.Case << " q " << c.QuoteNames << " u " << c.UnQuoteNames;
  }
}

// SplitObjectName fills Name, Schema and Catalog from the right. Quoted parts keep their quotes
// and inner dots, DBLink is reset to empty, and Synonym is left untouched.
TEST(SQLInfo, SplitObjectNameAndNameLists) {
  TSQLInfo info(nullptr);
  TSQLObjectInfo o;
  o.Synonym = u"syn";
  o.DBLink = u"link";
  info.SplitObjectName(u"cat.sch.\"t.x\"", o);
  EXPECT_EQ(o.Name, u"\"t.x\"");
  EXPECT_EQ(o.Schema, u"sch");
  EXPECT_EQ(o.Catalog, u"cat");
  EXPECT_EQ(o.DBLink, u"");
  EXPECT_EQ(o.Synonym, u"syn");
  // With four parts only the last three are kept: d|c|b, and the leading a is dropped.
  info.SplitObjectName(u"a.b.c.d", o);
  EXPECT_EQ(o.Name + u"|" + o.Schema + u"|" + o.Catalog, u"d|c|b");
  info.SplitObjectName(u"t", o);
  // A single part clears the Schema and Catalog left over from the previous call.
  EXPECT_EQ(o.Name + u"|" + o.Schema + u"|" + o.Catalog, u"t||");

  // The list starts with an entry that must not survive, which shows that NamesToList replaces the
  // contents instead of appending.
  std::vector<std::u16string> list{u"stale"};
  // Both ; and , separate names, spaces are trimmed, and the empty item after the trailing
  // separator is dropped.
  info.NamesToList(u" a; b ,c ;", list, true);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // Regression: separators inside quotes do not split.
  info.NamesToList(u"\"a,b\"; \"c;d\",e", list, false);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"\"a,b\"", u"\"c;d\"", u"e"}));
  // When unquoting, the doubled quote inside c\"\";d becomes a single quote.
  info.NamesToList(u"\"a,b\"; \"c\"\";d\"", list, true);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"a,b", u"c\";d"}));
  // With quoting on, only names that need quotes are quoted; an already quoted name is kept as it
  // is. Items are joined with the given separator.
  EXPECT_EQ(info.NamesFromList({u"a", u"order date", u"\"x\""}, true, u";"), u"a;\"order date\";\"x\"");
  EXPECT_EQ(info.NamesFromList({u"a", u"b c"}, false, u", "), u"a, b c");
}

using Tables = std::vector<std::pair<std::u16string, std::u16string>>;

// Parses with the real parser, checks that each table's Index equals its position, and returns the
// name and alias pairs in order.
Tables ParseTables(const std::u16string& sql) {
  TSQLInfo info(&TParser::Make<TSQLParser>);
  TCRTablesInfo tables;
  info.ParseTablesInfo(sql, tables);
  Tables out;
  for (int i = 0; i < tables.Count(); ++i) {
    EXPECT_EQ(tables[i]->Index(), i);
    out.emplace_back(tables[i]->TableName(), tables[i]->TableAlias());
  }
  return out;
}

// Derived tables, procedure calls, subqueries in the select list or where clause, CTE bodies and
// other statements add no tables. A repeated name with the same alias is listed once, and a
// cut-off statement still yields the tables read so far.
TEST(SQLInfo, ParseTablesInfo) {
  const struct {
    std::u16string SQL;
    Tables Expected;
  } cases[] = {
      {u"select * from A x join B on (x.id = B.id) left outer join C c2 where 1 = 1",
       {{u"A", u"x"}, {u"B", u""}, {u"C", u"c2"}}},
      {u"select * from (select * from T) d", {}},
      {u"select 1", {}},
      {u"update t set a = 1", {}},
      {u"select * from T a, T a", {{u"T", u"a"}}},
      {u"select * from s.t as x, \"My Table\" m order by 1", {{u"s.t", u"x"}, {u"\"My Table\"", u"m"}}},
      {u"with w as (select * from Z) select * from B b1, C /* c */ group by 1", {{u"B", u"b1"}, {u"C", u""}}},
      {u"select * from proc(1, 2) p, D", {{u"D", u""}}},
      {u"select * from (A a join B b on a.id = b.id) union select * from E", {{u"A", u"a"}, {u"B", u"b"}}},
      {u"select (select 1 from X) from Y where z in (select 1 from W)", {{u"Y", u""}}},
      {u"select * from A a join", {{u"A", u"a"}}},
      {u"select * from (A", {{u"A", u""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTables(c.SQL), c.Expected) << ToUtf8(c.SQL);
  // Without a parser factory ParseTablesInfo throws EAssertionFailed rather than parsing.
  TSQLInfo noParser(nullptr);
  TCRTablesInfo tables;
  EXPECT_THROW(noParser.ParseTablesInfo(u"select * from t", tables), EAssertionFailed);
}

// Regression: a keyword or a word that goes on with the statement after a
// table name was taken as its alias (FROM T FOR UPDATE gave alias FOR).
TEST(SQLInfo, OnlyAPlainIdentifierOrAnAsNameIsAnAlias) {
  // After a table name, keywords that carry on the statement end the reference; only a plain
  // identifier or a name after AS becomes the alias. A quoted word such as \"rows\" is an alias,
  // while Rows in any letter case is not.
  const struct {
    std::u16string SQL;
    Tables Expected;
  } cases[] = {
      {u"select * from T for update", {{u"T", u""}}},
      {u"select * from T with lock", {{u"T", u""}}},
      {u"select * from T for update of a with lock", {{u"T", u""}}},
      {u"select * from T rows 10", {{u"T", u""}}},
      {u"select * from T x rows 1 to 5", {{u"T", u"x"}}},
      {u"select * from T returning a", {{u"T", u""}}},
      {u"select * from A natural join B", {{u"A", u""}, {u"B", u""}}},
      {u"select * from A cross join B b", {{u"A", u""}, {u"B", u"b"}}},
      {u"select * from A join B using (id)", {{u"A", u""}, {u"B", u""}}},
      {u"select * from T plan (T natural)", {{u"T", u""}}},
      {u"select * from T order by 1", {{u"T", u""}}},
      {u"select * from T group by a", {{u"T", u""}}},
      {u"select * from T where a = 1", {{u"T", u""}}},
      {u"select * from T union select * from U", {{u"T", u""}}},
      {u"select * from T limit 10", {{u"T", u""}}},
      {u"select * from T offset 5 rows fetch next 1 row only", {{u"T", u""}}},
      {u"select * from T into :x", {{u"T", u""}}},
      {u"select * from T window w as (order by a)", {{u"T", u""}}},
      {u"select * from T t1", {{u"T", u"t1"}}},
      {u"select * from T as t1 for update", {{u"T", u"t1"}}},
      {u"select * from T as \"Order\"", {{u"T", u"\"Order\""}}},
      {u"select * from T \"rows\" for update", {{u"T", u"\"rows\""}}},
      {u"select * from T Rows", {{u"T", u""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTables(c.SQL), c.Expected) << ToUtf8(c.SQL);
}

TEST(SQLInfo, DeepNestingAndLongNamesDoNotExhaustTheStack) {
  // Regression: each "(" of a table list and each dot of a name took one
  // level of recursion, so such a statement crashed the process.
  const int depth = 1000000;
  // A million nested parentheses around one table, followed by a second table.
  EXPECT_EQ(ParseTables(u"select * from " + std::u16string(depth, u'(') + u"A a" + std::u16string(depth, u')') +
                        u", B where 1 = 1"),
            (Tables{{u"A", u"a"}, {u"B", u""}}));
  // Parentheses that never close still report the table inside them.
  EXPECT_EQ(ParseTables(u"select * from " + std::u16string(depth, u'(') + u"A"), (Tables{{u"A", u""}}));
  std::u16string name = u"a";
  // Builds a name of a million and one dotted parts.
  for (int i = 0; i < depth; ++i) name += u".a";
  TSQLInfo info(nullptr);
  EXPECT_EQ(info.NormalizeName(name, false, false), name);
  // An empty part between dots is quoted as \"\" when QuoteNames is set, but the empty part after
  // the trailing dot stays empty.
  EXPECT_EQ(info.NormalizeName(u"a..b.", true, false), u"\"a\".\"\".\"b\".");
}

TEST(SQLInfo, ParseColumnsInfo) {
  TSQLInfo info(&TParser::Make<TSQLParser>);
  TCRColumnsInfo cols;
  info.ParseColumnsInfo(
      u"select distinct a, t.b x, s.t.c as y, a.b.c.d, count(*) cnt, null, 1 + 2 z, 'x' || \"Q\", * "
      u"from t",
      cols);
  const struct {
    std::u16string Name, Table, Expr, Alias;
  } expected[] = {
      {u"a", u"", u"", u""},      {u"b", u"t", u"", u"x"},        {u"c", u"s.t", u"", u"y"},
      {u"d", u"a.b.c", u"", u""}, {u"", u"", u"count", u"cnt"},   {u"", u"", u"null", u""},
      {u"", u"", u"1+2", u"z"},   {u"", u"", u"'x'||\"Q\"", u""}, {u"*", u"", u"", u""},
  };
  ASSERT_EQ(cols.Count(), int(std::size(expected)));
  for (int i = 0; i < cols.Count(); ++i) {
    const TCRColumnInfo& c = *cols.GetItem(i);
    const auto& e = expected[i];
    EXPECT_EQ(c.Name + u"|" + c.Table + u"|" + c.Expr + u"|" + c.Alias,
              e.Name + u"|" + e.Table + u"|" + e.Expr + u"|" + e.Alias)
        << i;
    // No tables info is linked, so no column is matched to a table.
    EXPECT_EQ(c.TableIndex, -1);
  }
  TCRColumnsInfo none;
  // A statement other than a select yields no columns.
  info.ParseColumnsInfo(u"update t set a = 1", none);
  EXPECT_EQ(none.Count(), 0);
  // Only the outer select list counts, so the CTE's column q is skipped, and the quoted column
  // name is stored without its quotes.
  info.ParseColumnsInfo(u"with w as (select q from z) select \"A b\" from w", none);
  ASSERT_EQ(none.Count(), 1);
  EXPECT_EQ(none.GetItem(0)->Name, u"A b");
}

// Counts destructions, to see that a replaced table info is freed.
struct TCountingTableInfo : TCRTableInfo {
  // Static, so the test resets it before the step it measures.
  static inline int Destroyed = 0;
  using TCRTableInfo::TCRTableInfo;
  ~TCountingTableInfo() override { ++Destroyed; }
  // Item factory in the form TCRTablesInfo takes; the owner is passed through to the base
  // constructor.
  static std::unique_ptr<TCRTableInfo> Create(TCRTablesInfo* owner) {
    return std::make_unique<TCountingTableInfo>(owner);
  }
};

TEST(SQLInfo, TablesInfoLookUps) {
  // Name and alias look-ups ignore case by default, and the first match wins: ORDERS finds Orders
  // at 0, not orders at 2.
  TCRTablesInfo tables(&TCountingTableInfo::Create);
  tables.BeginUpdate();
  for (auto [name, alias] : Tables{{u"Orders", u"o"}, {u"Items", u""}, {u"orders", u"o2"}}) {
    TCRTableInfo* t = tables.Add();
    t->SetTableName(name);
    t->SetTableAlias(alias);
  }
  // During an update the list is scanned; afterwards the index answers the same.
  const int during[] = {tables.IndexByName(u"ORDERS"), tables.IndexByAlias(u"O2"), tables.IndexByName(u"x")};
  tables.EndUpdate();
  const int after[] = {tables.IndexByName(u"ORDERS"), tables.IndexByAlias(u"O2"), tables.IndexByName(u"x")};
  EXPECT_EQ(std::vector<int>(std::begin(during), std::end(during)), (std::vector<int>{0, 2, -1}));
  EXPECT_EQ(std::vector<int>(std::begin(after), std::end(after)), (std::vector<int>{0, 2, -1}));
  // Items is the only entry with that name and has no alias, and it is found even though the alias
  // asked for is any. Neither orders entry has alias o3, so that look-up gives null.
  EXPECT_EQ(tables.FindByNameAndAlias(u"items", u"any"), tables[1]);
  EXPECT_EQ(tables.FindByNameAndAlias(u"orders", u"o2"), tables[2]);
  EXPECT_EQ(tables.FindByNameAndAlias(u"orders", u"o3"), nullptr);

  // Once case-sensitive, only the exact spelling matches: orders finds index 2, and ORDERS finds
  // nothing.
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName(u"orders"), 2);
  EXPECT_EQ(tables.IndexByName(u"ORDERS"), -1);

  // Setting a name re-indexes at once.
  tables[1]->SetTableName(u"Lines");
  EXPECT_EQ(tables.IndexByName(u"Lines"), 1);
  EXPECT_EQ(tables.IndexByName(u"Items"), -1);

  // Regression: SetItem frees the replaced table info and re-indexes.
  TCountingTableInfo::Destroyed = 0;
  // Created with no owner; SetItem must make the list its owner and set its index, as the checks
  // below show.
  auto fresh = TCountingTableInfo::Create(nullptr);
  fresh->SetTableName(u"Fresh");
  tables.SetItem(0, std::move(fresh));
  // The item replaced at 0 is destroyed exactly once, and the fresh one stays alive in the list.
  EXPECT_EQ(TCountingTableInfo::Destroyed, 1);
  EXPECT_EQ(tables.IndexByName(u"Fresh"), 0);
  EXPECT_EQ(tables.IndexByName(u"Orders"), -1);
  EXPECT_EQ(tables[0]->Index(), 0);
  EXPECT_EQ(tables[0]->Owner(), &tables);
  // With only three items, index 5 leaves the list unchanged.
  tables.SetItem(5, TCountingTableInfo::Create(nullptr));  // out of range: nothing
  EXPECT_EQ(tables.Count(), 3);

  // GetItem(3) on three items throws an Exception naming the index, so reaching FAIL means no
  // exception was thrown.
  try {
    tables.GetItem(3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (3)");
  }
  // Clear empties both the items and the name index.
  tables.Clear();
  EXPECT_EQ(tables.Count(), 0);
  EXPECT_EQ(tables.IndexByName(u"Fresh"), -1);
}

}  // namespace
}  // namespace dbx

namespace dbx {
namespace {

// With false, the name is quoted only when it needs quotes; with true it is always quoted. After
// SetActualName the result reflects the new name.
TEST(SQLInfo, FieldDescActualNameQuoted) {
  TSQLInfo info(nullptr);
  TCRFieldDesc field(&TDataClass::Base());
  field.SetActualName(u"abc");
  EXPECT_EQ(field.ActualNameQuoted(info, false), u"abc");
  EXPECT_EQ(field.ActualNameQuoted(info, true), u"\"abc\"");
  field.SetActualName(u"T\" x");
  // Regression: a changed actual name is not answered from the cache.
  EXPECT_EQ(field.ActualNameQuoted(info, false), u"\"T\"\" x\"");
  EXPECT_EQ(field.ActualNameQuoted(info, true), u"\"T\"\" x\"");

  field.SetDBType(413);
  field.SetDBLength(20);
  field.SetDefaultExpr(u"'x'");
  // Create returns a general pointer, so it is cast down to read the TCRFieldDesc getters. Assign
  // copies the actual name, but DBType and DefaultExpr stay at their defaults.
  auto copy = TCRFieldDesc::Create(&TDataClass::Base());
  copy->Assign(field);
  auto* c = static_cast<TCRFieldDesc*>(copy.get());
  EXPECT_EQ(c->ActualName(), u"T\" x");
  EXPECT_EQ(c->DBType(), 0);  // the added fields are not copied
  EXPECT_EQ(c->DefaultExpr(), u"");
}

}  // namespace
}  // namespace dbx
