// dbxsql's text side: cutting SQL into statements as isql does, the table
// and CSV output, and the texts of the framework's value records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DbxsqlText.h"

namespace dbxsql {
namespace {

using Strings = std::vector<std::string>;

Strings SplitAll(const Strings& Chunks, std::string* Rest = nullptr) {
  StatementSplitter s;
  Strings out;
  for (const std::string& c : Chunks) {
    Strings got = s.Add(c);
    out.insert(out.end(), got.begin(), got.end());
  }
  if (Rest) *Rest = s.TakeRest();
  return out;
}

TEST(StatementSplitter, TerminatorsCountOnlyOutsideStringsNamesAndComments) {
  struct Case {
    const char* Name;
    Strings Chunks;
    Strings Statements;
    std::string Rest;
  };
  const Case cases[] = {
      {"two on a line", {"select 1 from t; select 2 from t;"}, {"select 1 from t", "select 2 from t"}, ""},
      {"across lines", {"insert into t\n", "values (1);\n"}, {"insert into t\nvalues (1)"}, ""},
      {"quoted string", {"insert into t values ('a;b', 'it''s;');"}, {"insert into t values ('a;b', 'it''s;')"}, ""},
      {"quoted name", {"select \"a;b\" from t;"}, {"select \"a;b\" from t"}, ""},
      {"line comment", {"select 1 -- not; here\n", "from t;"}, {"select 1 -- not; here\nfrom t"}, ""},
      {"block comment", {"select /* ; */ 1 from t;"}, {"select /* ; */ 1 from t"}, ""},
      {"comment opener is not its closer", {"select /*/ ; */ 1 from t;"}, {"select /*/ ; */ 1 from t"}, ""},
      {"blank and comment-only statements", {";  ;\n-- only a comment;\n/* x */;"}, {}, ""},
      {"unfinished rest", {"select 1 from t; select 2"}, {"select 1 from t"}, "select 2"},
      {"comment-only rest", {"select 1 from t; -- bye"}, {"select 1 from t"}, ""},
      {"minus is code", {"select 1-2 from t;"}, {"select 1-2 from t"}, ""},
      {"set term",
       {"set term ^ ;\n", "execute block as begin\n  insert into t values (1);\nend^\n", "SET TERM ; ^\n",
        "select 1 from t;"},
       {"execute block as begin\n  insert into t values (1);\nend", "select 1 from t"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string rest;
    EXPECT_EQ(SplitAll(c.Chunks, &rest), c.Statements);
    EXPECT_EQ(rest, c.Rest);
  }
}

TEST(StatementSplitter, APendingStatementIsKnownBeforeItsTerminator) {
  StatementSplitter s;
  EXPECT_TRUE(s.Add("-- a comment\n").empty());
  EXPECT_FALSE(s.Pending());
  EXPECT_TRUE(s.Add("select 'x;\n").empty());  // the string goes on
  EXPECT_TRUE(s.Pending());
  EXPECT_EQ(s.Add("y' from t;\n"), Strings{"select 'x;\ny' from t"});
  EXPECT_FALSE(s.Pending());
  EXPECT_EQ(s.Terminator(), ";");
}

std::string Print(ResultPrinter::Style How, const std::vector<ColumnInfo>& Columns,
                  const std::vector<std::vector<Cell>>& Rows) {
  std::ostringstream out;
  ResultPrinter p(out, How, Columns);
  for (const auto& r : Rows) p.Row(r);
  p.Finish();
  return out.str();
}

TEST(ResultPrinter, TableAlignsByCharactersShowsNullAndCountsRows) {
  const std::string table = Print(ResultPrinter::Style::Table, {{"ID", true}, {"NAME", false}, {"NOTE", false}},
                                  {{"1", "Zoë", std::nullopt}, {"12", std::nullopt, "two\nlines"}});
  EXPECT_EQ(table,
            "ID | NAME   | NOTE\n"
            "---+--------+-----------\n"
            " 1 | Zoë    | <null>\n"
            "12 | <null> | two\\nlines\n"
            "(2 rows)\n");
  EXPECT_EQ(Print(ResultPrinter::Style::Table, {{"N", false}}, {}), "N\n-\n(0 rows)\n");
}

TEST(ResultPrinter, CsvQuotesWhatNeedsItAndTellsNullFromEmpty) {
  EXPECT_EQ(Print(ResultPrinter::Style::Csv, {{"A", false}, {"B", false}},
                  {{"plain", std::nullopt}, {"", "a,b"}, {"say \"hi\"", "x\ny"}, {" lead", "7"}}),
            "A,B\r\n"
            "plain,\r\n"
            "\"\",\"a,b\"\r\n"
            "\"say \"\"hi\"\"\",\"x\ny\"\r\n"
            "\" lead\",7\r\n");
}

TEST(BindValues, WordsQuotedTextsAndNull) {
  using Cells = std::vector<Cell>;
  EXPECT_EQ(ParseBindValues("  1 alpha  10.50 "), (Cells{"1", "alpha", "10.50"}));
  EXPECT_EQ(ParseBindValues("'two words' 'it''s' '' null 'NULL' Null"),
            (Cells{"two words", "it's", "", std::nullopt, "NULL", std::nullopt}));
  EXPECT_EQ(ParseBindValues(""), Cells{});
  EXPECT_EQ(ParseBindValues("1 'open"), std::nullopt);
}

dbxhost::Bcd MakeBcd(uint8_t Precision, uint8_t Places, bool Negative, const std::vector<uint8_t>& Nibbles) {
  dbxhost::Bcd b{};
  b.Precision = Precision;
  b.SignSpecialPlaces = static_cast<uint8_t>(Places | (Negative ? 0x80 : 0));
  for (size_t i = 0; i < Nibbles.size(); ++i)
    b.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? Nibbles[i] << 4 : Nibbles[i]);
  return b;
}

TEST(ValueTexts, DatesTimesDecimalsAndBytes) {
  EXPECT_EQ(FormatDate(1), "0001-01-01");
  EXPECT_EQ(FormatDate(693594), "1899-12-30");
  EXPECT_EQ(FormatDate(730120), "2000-01-01");
  EXPECT_EQ(FormatDate(730179), "2000-02-29");
  EXPECT_EQ(FormatDate(3652059), "9999-12-31");
  EXPECT_EQ(FormatTime(0), "00:00:00");
  EXPECT_EQ(FormatTime(86399999), "23:59:59.999");
  EXPECT_EQ(FormatTimeStamp({2026, 12, 14, 9, 5, 7, 0}), "2026-12-14 09:05:07");
  EXPECT_EQ(FormatTimeStamp({1, 1, 1, 0, 0, 0, 250}), "0001-01-01 00:00:00.250");
  EXPECT_EQ(FormatBcd(MakeBcd(4, 2, true, {1, 2, 5, 0})), "-12.50");
  EXPECT_EQ(FormatBcd(MakeBcd(5, 2, false, {0, 0, 0, 0, 7})), "0.07");
  EXPECT_EQ(FormatBcd(MakeBcd(3, 0, false, {0, 4, 2})), "42");
  EXPECT_EQ(FormatBcd(MakeBcd(2, 1, true, {0, 0})), "0.0");  // no minus zero
  EXPECT_EQ(FormatBcd(MakeBcd(2, 3, false, {1, 2})), "?");  // more places than digits
  EXPECT_EQ(FormatBcd(MakeBcd(1, 0, false, {12})), "?");   // not a digit
  const uint8_t bytes[] = {0x00, 0x7f, 0xab};
  EXPECT_EQ(FormatHex(bytes, 3), "007fab");
}

}  // namespace
}  // namespace dbxsql
