// dbxsql's text side: cutting SQL into statements as isql does, QUIT and
// EXIT, input that is not UTF-8, the table and CSV output, the texts of the
// framework's value records, the isolation levels "begin" takes, and
// command-line properties against the driver's option table.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DbxsqlProperties.h"
#include "DbxsqlText.h"

namespace dbxsql {
namespace {

using Strings = std::vector<std::string>;

Strings Texts(const std::vector<TStatement>& Statements) {
  Strings out;
  for (const TStatement& s : Statements) out.push_back(s.Text);
  return out;
}

Strings SplitAll(const Strings& Chunks, std::string* Rest = nullptr) {
  StatementSplitter s;
  Strings out;
  for (const std::string& c : Chunks) {
    Strings got = Texts(s.Add(c));
    out.insert(out.end(), got.begin(), got.end());
  }
  if (Rest) *Rest = s.TakeRest().Text;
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
      {"quoted string",
       {"insert into t values ('a;b', 'it''s;');"},
       {"insert into t values ('a;b', 'it''s;')"},
       ""},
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
      {"set terminator, abbreviated as isql takes it",
       {"set termin ^;\n", "select 1 from t; select 2 from t^\n", "set term ;^\n", "select 3 from t;"},
       {"select 1 from t; select 2 from t", "select 3 from t"},
       ""},
      // q-strings: q'<delimiter>...<closer>' where (), [], {} and <> pair
      // up and any other character closes itself; a quote inside does not
      // close the string; the q must start a word.
      {"q-string with braces",
       {"select q'{it's; here}' from t; select 2 from t;"},
       {"select q'{it's; here}' from t", "select 2 from t"},
       ""},
      {"q-strings with the other pairs and upper-case Q",
       {"select q'(a;)', q'[b;]', Q'<c';>' from t; select 2 from t;"},
       {"select q'(a;)', q'[b;]', Q'<c';>' from t", "select 2 from t"},
       ""},
      {"q-string closed by its own delimiter",
       {"select q'!it's;!' from t; select q'aba' from t;"},
       {"select q'!it's;!' from t", "select q'aba' from t"},
       ""},
      {"q-string ends at its closer followed by a quote",
       {"select q'{it'}' from t; select q'{a}}' from t;"},
       {"select q'{it'}' from t", "select q'{a}}' from t"},
       ""},
      {"q ending a word opens a plain string",
       {"select 1 from t where a = xq'{'; select 2 from t;"},
       {"select 1 from t where a = xq'{'", "select 2 from t"},
       ""},
      {"comment closer is not a comment opener",
       {"select 2 /* x */* 3 from t; select 4 from t;"},
       {"select 2 /* x */* 3 from t", "select 4 from t"},
       ""},
      {"rest inside an unclosed comment", {"select 1 from t; /* to the end\n"}, {"select 1 from t"}, ""},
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
  EXPECT_EQ(Texts(s.Add("y' from t;\n")), Strings{"select 'x;\ny' from t"});
  EXPECT_FALSE(s.Pending());
  EXPECT_EQ(s.Terminator(), ";");
  // An open comment has begun a statement: a line inside it is no command.
  EXPECT_TRUE(s.Add("/*\n").empty());
  EXPECT_TRUE(s.Pending());
  EXPECT_TRUE(s.Add("commit\n").empty());
  EXPECT_TRUE(s.Pending());
  EXPECT_TRUE(s.Add("*/\n").empty());
  EXPECT_FALSE(s.Pending()) << "a closed comment alone is no statement";
  EXPECT_TRUE(s.Add("select q'{\n").empty());
  EXPECT_TRUE(s.Pending());
  EXPECT_EQ(Texts(s.Add("rollback;}' from t;\n")), Strings{"select q'{\nrollback;}' from t"});
}

// A statement knows the line it began on (for error messages): blank
// lines, comments and command lines before it count; a new source starts
// again at line 1.
TEST(StatementSplitter, StatementsKnowTheLineTheyBeganOn) {
  StatementSplitter s;
  std::vector<TStatement> got = s.Add("\n-- note\nselect 1\n  from t; select 2 from t;\n");
  s.CountLine();  // a command line taken by the reader
  for (const TStatement& t : s.Add("/* a\nb */ select\n3 from t;\n")) got.push_back(t);
  s.Add("select 4 /* ; */\n");
  const TStatement rest = s.TakeRest();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Line, 3u);
  EXPECT_EQ(got[1].Line, 4u);
  EXPECT_EQ(got[2].Line, 7u);
  EXPECT_EQ(rest.Text, "select 4 /* ; */");
  EXPECT_EQ(rest.Line, 9u);
  s.StartSource();
  EXPECT_EQ(s.Add("\n\nselect 5 from t;")[0].Line, 3u);
}

// A line's code: its comments are blanks; a block comment or a quoted
// text that goes on past the line leaves no code to judge it by.
TEST(StatementText, ALinesCodeLeavesItsCommentsOut) {
  const struct {
    const char* Line;
    std::optional<std::string> Code;
  } cases[] = {
      {"commit -- done", "commit  "},
      {"rollback /* all */ work", "rollback   work"},
      {"commit/**/", "commit "},
      {"select '--', q'{/*}' from t", "select '--', q'{/*}' from t"},
      {"rollback /* goes on", std::nullopt},
      {"select 'goes on", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LineCode(c.Line), c.Code) << c.Line;
}

// What follows a COMMIT or ROLLBACK line continues its statement when its
// first code is the terminator, WORK, RETAIN or TO; blank lines and
// comments (one still open too) leave that to a later line.
TEST(StatementText, ACommitsStatementGoesOnPastBlanksAndComments) {
  const struct {
    const char* After;
    const char* Terminator;
    std::optional<bool> GoesOn;
  } cases[] = {
      {"  to savepoint s1;", ";", true},
      {"\n  -- only the 2nd insert\n  to savepoint s1;", ";", true},
      {"/* partial */ to savepoint s1;", ";", true},
      {"/* partial\n */ Retain;", ";", true},
      {"-- c\nretain;", ";", true},
      {"\n work;", ";", true},
      {"  ;", ";", true},
      {"/* x */^", "^", true},
      {";", "^", false},
      {"insert into t values (1);", ";", false},
      {"-- to savepoint s1;\ninsert into t values (1);", ";", false},
      {"'to'", ";", false},
      {"towards", ";", false},
      {"", ";", std::nullopt},
      {"  \t\r", ";", std::nullopt},
      {"-- only a comment", ";", std::nullopt},
      {"/* to savepoint s1; */\n", ";", std::nullopt},
      {"/* still open\n to savepoint s1;", ";", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GoesOn(c.After, c.Terminator), c.GoesOn) << c.After;
}

// "begin LEVEL" takes the levels dbxsql has by number or by the name
// "isolation" prints, and nothing else.
TEST(StatementText, IsolationLevelsByNumberOrName) {
  const struct {
    const char* Text;
    std::optional<std::int64_t> Level;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"4", 4},
      {" 4 ", 4},
      {"snapshot", 4},
      {"SNAPSHOT", 4},
      {"read committed", 0},
      {"Read \t Committed", 0},
      {"repeatable read", 1},
      {"2", std::nullopt},  // dirty read: the driver refuses it
      {"dirty read", std::nullopt},
      {"3", std::nullopt},
      {"5", std::nullopt},
      {"7", std::nullopt},
      {"-1", std::nullopt},
      {"4x", std::nullopt},
      {"abc", std::nullopt},
      {"readcommitted", std::nullopt},
      {"read", std::nullopt},
      {"read committed read", std::nullopt},
      {"snapshot 4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(IsolationLevelOf(c.Text), c.Level) << c.Text;
  EXPECT_EQ(IsolationLevelList(), "0 read committed, 1 repeatable read, 4 snapshot");
  EXPECT_EQ(IsolationName(4), "snapshot");
  EXPECT_EQ(IsolationName(2), "dirty read");
  EXPECT_EQ(IsolationName(3), "custom");
}

// QUIT and EXIT end the session in any case, wherever a statement may
// start; no SQL statement begins with either word.
TEST(StatementText, QuitAndExitAreTheirFirstWord) {
  const struct {
    const char* Text;
    TEndCommand End;
  } cases[] = {
      {"quit", TEndCommand::Quit},
      {"QUIT", TEndCommand::Quit},
      {"Exit", TEndCommand::Exit},
      {"exit now", TEndCommand::Exit},
      {"quit\n-- bye\n", TEndCommand::Quit},
      {"quitter", TEndCommand::None},
      {"select quit from t", TEndCommand::None},
      {"", TEndCommand::None},
  };
  for (const auto& c : cases) EXPECT_EQ(EndCommandOf(c.Text), c.End) << c.Text;
  // The first word is that of the code: comments before it are passed
  // over, and one touching it ends it.
  const struct {
    const char* Sql;
    const char* First;
    const char* Rest;
  } words[] = {
      {"create/*x*/table t2 (id int)", "create", "/*x*/table t2 (id int)"},
      {"alter--x\nsequence sq", "alter", "--x\nsequence sq"},
      {" /* a */ -- b\n Commit", "Commit", ""},
      {"commit/* c */ work", "commit", "/* c */ work"},
      {"insert into", "insert", " into"},
      {"f(1)", "f", "(1)"},
      {"x;", "x", ";"},
      {"/* never closed", "", ""},
  };
  for (const auto& w : words) {
    EXPECT_EQ(FirstWord(w.Sql).first, w.First) << w.Sql;
    EXPECT_EQ(FirstWord(w.Sql).second, w.Rest) << w.Sql;
  }
  StatementSplitter s;
  EXPECT_TRUE(s.Add("insert into t values (1); quit\n").size() == 1);
  EXPECT_EQ(EndCommandOf(s.PendingText()), TEndCommand::Quit);
}

// isql's own commands are known by their first word (a SET option by its
// second) from the letters isql abbreviates them to on; SET's options that
// are SQL, and words that only begin like a command, are not isql's. What
// is in force already is taken; a refused one that changes what a script
// writes is told from one that changes only what is shown.
TEST(StatementText, IsqlCommandsByTheirWordsAsIsqlAbbreviatesThem) {
  using K = TIsqlCommand::Kind;
  using S = TIsqlCommand::Switch;
  const struct {
    const char* Text;
    K What;
    const char* Name;
    S Turn;
  } cases[] = {
      {"set autoddl off", K::AutoDdl, "SET AUTODDL", S::Off},
      {"SET Auto\n  ON", K::AutoDdl, "SET AUTODDL", S::On},
      {"set autoddl", K::AutoDdl, "SET AUTODDL", S::Over},
      {"set autoddl maybe", K::AutoDdl, "SET AUTODDL", S::Bad},
      {"set autoddl off on", K::AutoDdl, "SET AUTODDL", S::Bad},
      {"SET BAIL ON", K::Bail, "SET BAIL", S::On},
      {"set bail", K::Bail, "SET BAIL", S::Over},
      {"set bail off", K::Bail, "SET BAIL", S::Off},
      {"set bail yes", K::Bail, "SET BAIL", S::Bad},
      {"set transaction read only", K::Transaction, "SET TRANSACTION", S::Over},
      {"SET TRANS", K::Transaction, "SET TRANSACTION", S::Over},
      {"SET SQL DIALECT 3", K::Taken, "SET SQL DIALECT", S::Over},
      {"set sql dialect 1", K::Changes, "SET SQL DIALECT", S::Over},
      {"set sql dialect 2", K::Changes, "SET SQL DIALECT", S::Over},
      {"set sql dialect", K::Changes, "SET SQL DIALECT", S::Over},
      {"set names utf8", K::Taken, "SET NAMES", S::Over},
      {"SET NAMES UTF8 x", K::Changes, "SET NAMES", S::Over},
      {"set names win1252", K::Changes, "SET NAMES", S::Over},
      {"set names", K::Changes, "SET NAMES", S::Over},
      {"in script.sql", K::Changes, "INPUT", S::Over},
      {"set planonly on", K::Changes, "SET PLANONLY", S::Over},
      {"set bulk_insert insert into t values (?)", K::Changes, "SET BULK_INSERT", S::Over},
      {"CoNnEcT 'localhost:/x/other.fdb' user 'a'", K::Changes, "CONNECT", S::Over},
      {"connect'other.fdb'", K::Changes, "CONNECT", S::Over},
      {"create database 'a.fdb'", K::Changes, "CREATE DATABASE", S::Over},
      {"Create /* the new one */ Database 'a.fdb'", K::Changes, "CREATE DATABASE", S::Over},
      {"create -- the new one\n\tschema 'a.fdb'", K::Changes, "CREATE SCHEMA", S::Over},
      {"DROP DATABASE", K::Changes, "DROP DATABASE", S::Over},
      {"set list on", K::Shows, "SET LIST", S::Over},
      {"set stat", K::Shows, "SET STATS", S::Over},
      {"set", K::Shows, "SET", S::Over},
      {"show tables", K::Shows, "SHOW", S::Over},
      {"OUTPUT", K::Shows, "OUTPUT", S::Over},
      {"set plan", K::Shows, "SET PLAN", S::Over},
      {"help", K::Help, "HELP", S::Over},
      {"set statistics index i", K::None, "", S::Over},
      {"set generator g to 1", K::None, "", S::Over},
      {"conn 'other.fdb'", K::None, "", S::Over},
      {"connection", K::None, "", S::Over},
      {"create databases", K::None, "", S::Over},
      {"create table database (a int)", K::None, "", S::Over},
      {"drop table database", K::None, "", S::Over},
      {"create", K::None, "", S::Over},
      {"set aut off", K::None, "", S::Over},
      {"insert into t values (1)", K::None, "", S::Over},
      {"i", K::None, "", S::Over},
      {"select 1 from t", K::None, "", S::Over},
  };
  for (const auto& c : cases) {
    const TIsqlCommand got = IsqlCommandOf(c.Text);
    EXPECT_EQ(got.What, c.What) << c.Text;
    EXPECT_EQ(got.Name, c.Name) << c.Text;
    EXPECT_EQ(got.Turn, c.Turn) << c.Text;
  }
}

// Where a statement stops being UTF-8, as the line and byte of the input
// (both from 1): the statement may begin inside a line, after a comment or
// another statement, and span lines.
TEST(StatementText, MalformedUtf8IsPlacedByLineAndByte) {
  const struct {
    const char* Name;
    const char* Input;
    std::optional<TInputPlace> Place;  // of the last statement
  } cases[] = {
      {"well-formed", "select '\xc3\xa9' from t;", std::nullopt},
      {"first line", "select '\xe9' from t;", TInputPlace{1, 9}},
      {"after a statement", "select 1 from t; select '\xe9' from t;", TInputPlace{1, 26}},
      {"after a comment", "/* \xc3\xa9 */\n  select\n   '\xff';", TInputPlace{3, 5}},
      {"cut sequence", "select 1 from t;\nselect 'ab\xe2\x82';", TInputPlace{2, 11}},
      {"overlong form", "select '\xc0\xaf';", TInputPlace{1, 9}},
      {"encoded surrogate", "select 'x\xed\xa0\x80';", TInputPlace{1, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StatementSplitter s;
    const std::vector<TStatement> got = s.Add(c.Input);
    ASSERT_FALSE(got.empty());
    const std::optional<TInputPlace> place = MalformedPlace(got.back());
    ASSERT_EQ(place.has_value(), c.Place.has_value());
    if (place) {
      EXPECT_EQ(place->Line, c.Place->Line);
      EXPECT_EQ(place->Byte, c.Place->Byte);
    }
  }
}

TEST(StatementText, MarkersCountOnlyOutsideStringsNamesAndComments) {
  const struct {
    const char* Sql;
    std::vector<size_t> Offsets;
  } cases[] = {
      {"select ? from t where a = ?", {7, 26}},
      {"select '?', \"?\" from t", {}},
      {"select 'it''s ?' , ? from t", {19}},
      {"select 1 -- ?\n, ? from t", {16}},
      {"select /* ? */ ? from t", {15}},
      {"select /*/ ? */ ? from t", {16}},
      {"select '?", {}},
      {"select q'{it's ?}', ? from t", {20}},
      {"select q'?a'?', ? from t", {16}},
      {"select Q'<?>' , ? from t", {16}},
      {"select xq'?', ? from t", {14}},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkerOffsets(c.Sql), c.Offsets) << c.Sql;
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

// A result that stops short (Ctrl-C, a cancelled or failed fetch) says so
// after its rows, and prints nothing when no row came: a cancelled query
// shows no "(0 rows)".
TEST(ResultPrinter, AResultThatStopsShortSaysSoOrPrintsNothing) {
  std::ostringstream none, some;
  ResultPrinter(none, ResultPrinter::Style::Table, {{"N", true}}).Finish(true);
  EXPECT_EQ(none.str(), "");
  ResultPrinter p(some, ResultPrinter::Style::Table, {{"N", true}});
  p.Row({"1"});
  p.Finish(true);
  EXPECT_EQ(some.str(), "N\n-\n1\n(1 row, interrupted)\n");
}

// Regression: table mode kept every row until the end (175 MB for 222,583
// rows). Rows are written in pages, each measured on its own rows.
TEST(ResultPrinter, TableIsWrittenInPagesMeasuredOnTheirOwnRows) {
  std::ostringstream out;
  ResultPrinter p(out, ResultPrinter::Style::Table, {{"N", true}});
  for (size_t i = 0; i < ResultPrinter::kPageRows; ++i) p.Row({"1"});
  const std::string firstPage = out.str();
  EXPECT_EQ(firstPage.substr(0, 6), "N\n-\n1\n") << "the full page is out before the end";
  p.Row({"12345"});
  p.Finish();
  EXPECT_EQ(out.str().substr(firstPage.size()),
            "\nN\n-----\n12345\n(" + std::to_string(ResultPrinter::kPageRows + 1) + " rows)\n");
}

// Wide characters take two columns, combining marks none; control
// characters in names and cells are escaped, so a row stays one line and
// nothing reaches the terminal raw.
TEST(ResultPrinter, TableAlignsByDisplayWidthAndEscapesControls) {
  EXPECT_EQ(DisplayWidth("ab"), 2u);
  EXPECT_EQ(DisplayWidth("\u6f22\u5b57"), 4u);  // CJK
  EXPECT_EQ(DisplayWidth("\U0001F600"), 2u);    // emoji
  EXPECT_EQ(DisplayWidth("e\u0301"), 1u);       // combining acute
  EXPECT_EQ(DisplayWidth("\uFF21"), 2u);        // full-width A
  EXPECT_EQ(Print(ResultPrinter::Style::Table, {{"A", false}, {"B", false}},
                  {{"\u6f22\u5b57", "x"}, {"\U0001F600", "y"}, {"e\u0301", "\x1b[2J"}}),
            "A    | B\n"
            "-----+--------\n"
            "\u6f22\u5b57 | x\n"
            "\U0001F600   | y\n"
            "e\u0301    | \\x1b[2J\n"
            "(3 rows)\n");
}

TEST(MessageText, PartsOnLinesOfTheirOwnWithControlsEscaped) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* Message;
    Lines Expected;
  } cases[] = {
      {"Dynamic SQL Error\rSQL error code = -204\rTable unknown",
       {"Dynamic SQL Error", "SQL error code = -204", "Table unknown"}},
      {"one\ntwo\r\nthree\r\rfour\r", {"one", "two", "three", "four"}},
      {"Token unknown - line 1, column 5\r\x1b[A", {"Token unknown - line 1, column 5", "\\x1b[A"}},
      {"tab\there, bell\a, del\x7f, csi \xc2\x9b", {"tab\\there, bell\\x07, del\\x7f, csi \\u009b"}},
      {"Zo\xc3\xab \xe6\xbc\xa2", {"Zo\xc3\xab \xe6\xbc\xa2"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageLines(c.Message), c.Expected) << c.Message;
}

// The driver's message of a statement's error starts with the general text
// of its SQL code, ended by "."; the server's own lines come first, and
// that text goes where there are any.
TEST(MessageText, TheServersLinesComeFirst) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* Message;
    Lines Expected;
  } cases[] = {
      {"This operation is not defined for system tables..\runsuccessful metadata update\rCREATE TABLE P failed",
       {"unsuccessful metadata update", "CREATE TABLE P failed"}},
      {"violation of FOREIGN KEY constraint \"\".\rviolation of FOREIGN KEY constraint \"FK\" on table \"C\"",
       {"violation of FOREIGN KEY constraint \"FK\" on table \"C\""}},
      {".\roperation was cancelled", {"operation was cancelled"}},
      // The driver's own message, and a server's without the general text.
      {"Parser: The unknown symbol $001B", {"Parser: The unknown symbol $001B"}},
      {"Undefined name.", {"Undefined name."}},
      {"lock conflict on no wait transaction\rdeadlock", {"lock conflict on no wait transaction", "deadlock"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerMessageLines(c.Message), c.Expected) << c.Message;
}

// What a statement gives back is named as the server names it where the
// RETURNING list says so; nothing for a statement without RETURNING.
TEST(StatementText, ReturningValuesAreNamedByAliasOrColumn) {
  using Names = std::optional<Strings>;
  const struct {
    const char* Sql;
    Names Expected;
  } cases[] = {
      {"insert into t values (1) returning id, id * 2 as d", Strings{"ID", "D"}},
      {"UPDATE t SET id = 2 WHERE id = 1 RETURNING old.id, new.\"Id\"", Strings{"ID", "Id"}},
      {"update or insert into t (id) values (3) matching (id) returning id, 'new' status",
       Strings{"ID", "STATUS"}},
      {"delete from t returning \"A\"\"B\", id \"x y\", coalesce(a, b) c, (select 1 from rdb$database) q",
       Strings{"A\"B", "x y", "C", "Q"}},
      // Without an alias an expression is named by its text.
      {"insert into t values (1) returning id * 2, -id, a ||\n  b, x is null, case when a then 1 end",
       Strings{"id * 2", "-id", "a || b", "x is null", "case when a then 1 end"}},
      {"insert into t values (1) returning a collate unicode, a is not distinct from b",
       Strings{"a collate unicode", "a is not distinct from b"}},
      // Commas in brackets, strings and comments, RETURNING in a string,
      // a comment or brackets, and a q-string.
      {"insert into t values (1) returning substring(s from 1 for 2) /* , x */ s2, ', returning' r, "
       "q'{a,b}' -- , y\n w",
       Strings{"S2", "R", "W"}},
      {"insert into t select 'returning' from rdb$database", std::nullopt},
      {"insert into t (a) values ((select 1 from u returning))", std::nullopt},
      {"select id from t returning", std::nullopt},
      {"execute procedure p returning_values :x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReturningNames(c.Sql), c.Expected) << c.Sql;
}

// DML shows its rows affected; DDL, SET GENERATOR, savepoints and the like
// show nothing, as in isql.
TEST(StatementText, OnlyDmlCountsRows) {
  for (const char* sql : {"insert into t values (1)", "UPDATE t set a = 1", "delete from t",
                          "update or insert into t (a) values (1) matching (a)",
                          "merge into t using u on t.a = u.a when matched then delete",
                          "execute block as begin end", "/* a */ Insert into t values (1)"})
    EXPECT_TRUE(CountsRows(sql)) << sql;
  for (const char* sql :
       {"create table u (a integer)", "alter table u add b integer", "drop table u",
        "recreate view v as select 1 a from rdb$database", "comment on table u is 'u'", "set generator g to 5",
        "savepoint s1", "release savepoint s1", "rollback to savepoint s1", "commit retain",
        "execute procedure p 1", "grant select on t to public", "set statistics index i", "execute"})
    EXPECT_FALSE(CountsRows(sql)) << sql;
}

// Regression: numbers printed with %.15g did not read back (1/3 gave
// 0.333333333333333) and a FLOAT 0.1 showed as 0.100000001490116.
TEST(ValueTexts, FloatingPointTextsReadBackExactly) {
  const struct {
    double Value;
    const char* Text;  // nullptr: only the read-back is checked
  } doubles[] = {
      {1.0 / 3, "0.3333333333333333"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e300, "1e+300"},
      {DBL_MAX, nullptr},
      {5e-324, nullptr},
      {123456789.123456789, nullptr},
      {static_cast<double>(0.1f), "0.1"},  // a FLOAT column's value
      {static_cast<double>(1.0f / 3), "0.33333334"},
  };
  for (const auto& c : doubles) {
    const std::string text = FormatDouble(c.Value);
    if (c.Text != nullptr) {
      EXPECT_EQ(text, c.Text);
    }
    const double back = std::strtod(text.c_str(), nullptr);
    const bool single = static_cast<double>(static_cast<float>(c.Value)) == c.Value;
    if (single) {
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), static_cast<float>(c.Value)) << text;
    } else {
      EXPECT_EQ(back, c.Value) << text;
    }
  }
  for (const float f : {0.1f, 1.0f / 3, FLT_MAX, 1e-45f, -7.25f}) {
    const std::string text = FormatSingle(f);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
  }
  EXPECT_EQ(FormatSingle(0.1f), "0.1");
  EXPECT_EQ(FormatFixed(10.5, 2), "10.50");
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
  EXPECT_EQ(FormatBcd(MakeBcd(2, 3, false, {1, 2})), "?");   // more places than digits
  EXPECT_EQ(FormatBcd(MakeBcd(1, 0, false, {12})), "?");     // not a digit
  // At least a NUMERIC's scale of places: a returned zero came as "0".
  EXPECT_EQ(FormatBcd(MakeBcd(1, 0, false, {0}), 2), "0.00");
  EXPECT_EQ(FormatBcd(MakeBcd(2, 1, true, {2, 5}), 4), "-2.5000");
  EXPECT_EQ(FormatBcd(MakeBcd(4, 2, true, {1, 2, 5, 0}), 1), "-12.50");
  const uint8_t bytes[] = {0x00, 0x7f, 0xab};
  EXPECT_EQ(FormatHex(bytes, 3), "007fab");
}

// A text prints as its bytes where the driver decoded it as UTF-8 it is
// not (a column without a character set: U+FFFD for each fault); a text
// of another set, which decodes to other characters, and a valid one
// (also holding U+FFFD itself) print as their UTF-16 form.
TEST(ValueTexts, BytesNotUtf8PrintAsTheyAreWhereTheDriverReadThemAsUtf8) {
  EXPECT_EQ(TextOrBytes(u"\uFFFD\uFFFD", "\xE9\xE2\x80"), "\xE9\xE2\x80");
  EXPECT_EQ(TextOrBytes(u"caf\uFFFD", "caf\xE9"), "caf\xE9");
  EXPECT_EQ(TextOrBytes(u"caf\u00E9", "caf\xE9"), "caf\u00E9");         // WIN1252
  EXPECT_EQ(TextOrBytes(u"\uFFFD\u00E9", "\x81\xE9"), "\uFFFD\u00E9");  // WIN1252, 0x81 undefined
  EXPECT_EQ(TextOrBytes(u"a\uFFFDb",
                        "a\xEF\xBF\xBD"
                        "b"),
            "a\uFFFDb");                                    // UTF-8 of U+FFFD
  EXPECT_EQ(TextOrBytes(u"\uFFFD", "\xE9\xE9"), "\uFFFD");  // not what it decodes to
}

// A procedure parameter's type from its domain's row of RDB$FIELDS, as
// SQL declares it.
TEST(StatementText, TypesAsDeclaredFromTheirFieldRow) {
  const struct {
    TFieldType Field;
    const char* Declared;
  } cases[] = {
      {{7, 0, 0, 0, 0, ""}, "SMALLINT"},
      {{8, 0, 0, 0, 0, ""}, "INTEGER"},
      {{16, 0, 0, 0, 0, ""}, "BIGINT"},
      {{7, 1, 4, -1, 0, ""}, "NUMERIC(4,1)"},
      {{8, 1, 9, -2, 0, ""}, "NUMERIC(9,2)"},
      {{16, 2, 18, -4, 0, ""}, "DECIMAL(18,4)"},
      {{8, 2, 3, 0, 0, ""}, "DECIMAL(3,0)"},
      {{16, 0, 0, -3, 0, ""}, "NUMERIC(18,3)"},  // a dialect-1 NUMERIC of no precision
      {{10, 0, 0, 0, 0, ""}, "FLOAT"},
      {{27, 0, 0, 0, 0, ""}, "DOUBLE PRECISION"},
      {{12, 0, 0, 0, 0, ""}, "DATE"},
      {{13, 0, 0, 0, 0, ""}, "TIME"},
      {{35, 0, 0, 0, 0, ""}, "TIMESTAMP"},
      {{23, 0, 0, 0, 0, ""}, "BOOLEAN"},
      {{14, 0, 0, 0, 3, "WIN1252"}, "CHAR(3) CHARACTER SET WIN1252"},
      {{37, 0, 0, 0, 5, "NONE"}, "VARCHAR(5) CHARACTER SET NONE"},
      {{37, 0, 0, 0, 2, "OCTETS"}, "VARCHAR(2) CHARACTER SET OCTETS"},
      {{261, 1, 0, 0, 8, "UTF8"}, "BLOB SUB_TYPE 1 CHARACTER SET UTF8"},
      {{261, 0, 0, 0, 8, ""}, "BLOB SUB_TYPE 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaredType(c.Field), c.Declared) << c.Declared;
  EXPECT_EQ(DeclaredType({9, 0, 0, 0, 0, ""}), std::nullopt);  // QUAD
}

// The nearest known name: fewest characters changed, ASCII case ignored,
// the first of equally near ones.
TEST(CommandLineProperties, NearestNameByFewestChanges) {
  const std::u16string_view names[] = {u"ServerCharSet", u"Charset", u"RoleName", u"UseUnicode"};
  EXPECT_EQ(NearestName(u"ServrCharSet", names), u"ServerCharSet");
  EXPECT_EQ(NearestName(u"CHARSETS", names), u"Charset");
  EXPECT_EQ(NearestName(u"rolename", names), u"RoleName");
  EXPECT_EQ(NearestName(u"UseUnicod", names), u"UseUnicode");
  EXPECT_EQ(NearestName(u"x", names), u"Charset");  // 7 changes; ServerCharSet needs 13
  EXPECT_EQ(NearestName(u"", std::span(names, 1)), u"ServerCharSet");
  const std::u16string_view cased[] = {u"abc", u"ABX"};
  EXPECT_EQ(NearestName(u"ABC", cased), u"abc");
}

// Names match as the driver matches them (ASCII case ignored; a
// partial-compare row inside a longer name); a Boolean takes True or False;
// an integer the driver refuses itself, at connect.
TEST(CommandLineProperties, WarnedOfAsTheDriverReadsThem) {
  const struct {
    const char* Name;
    const char* Value;
    std::optional<std::string> Warning;
  } cases[] = {
      {"ServerCharSet", "UTF8", std::nullopt},
      {"servercharset", "UTF8", std::nullopt},
      {"NorvakInterBase TransIsolation", "ReadCommitted", std::nullopt},
      {"UseUnicode", " true ", std::nullopt},
      {"UseUnicode", "FALSE", std::nullopt},
      {"SqlDialect", "three", std::nullopt},
      {"Trim Char", "yes", "Trim Char=yes: the property takes True or False; \"yes\" is taken as False"},
      {"UseUnicode", "", "UseUnicode=: the property takes True or False; \"\" is taken as False"},
      {"ServrCharSet", "UTF8",
       "unknown connection property \"ServrCharSet\" is ignored; did you mean "
       "\"ServerCharSet\"?"},
  };
  for (const auto& c : cases) EXPECT_EQ(PropertyWarning(c.Name, c.Value), c.Warning) << c.Name << "=" << c.Value;
}

// dbxsql's transactions are isql's (SNAPSHOT, waiting on locks) unless a
// property sets either option, by any name the driver matches to it.
TEST(CommandLineProperties, TransactionDefaultsYieldToThePropertiesGiven) {
  const Property isolation = {"TransIsolation", "snapshot"}, wait = {"WaitOnLocks", "True"};
  const struct {
    std::vector<Property> Given;
    std::vector<Property> Added;
  } cases[] = {
      {{}, {isolation, wait}},
      {{{"ServerCharSet", "UTF8"}}, {isolation, wait}},
      {{{"TransIsolation", "ReadCommitted"}}, {wait}},
      {{{"NorvakInterBase TransIsolation", "RepeatableRead"}}, {wait}},
      {{{"transisolation", ""}}, {wait}},
      {{{"waitonlocks", "false"}}, {isolation}},
      {{{"WaitOnLock", "false"}}, {isolation, wait}},  // no such property
      {{{"WaitOnLocks", "False"}, {"TransIsolation", "snapshot"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TransactionDefaults(c.Given), c.Added) << c.Given.size();
}

}  // namespace
}  // namespace dbxsql
