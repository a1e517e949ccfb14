// The SQL lexer: lexeme sequences with codes and texts, positions and line
// counting, the ToLexem searches, clause order, keyword tables and their
// per-length index.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "core/CLRClasses.h"
#include "core/CRParser.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

// One scanned lexeme: the code the parser answered and its text.
struct Lex {
  int Code;
  std::u16string Text;
};

bool operator==(const Lex& a, const Lex& b) { return a.Code == b.Code && a.Text == b.Text; }

std::ostream& operator<<(std::ostream& os, const Lex& l) {
  return os << "{" << l.Code << ", \"" << ToUtf8(l.Text) << "\"}";
}

std::vector<Lex> ReadAll(TParser& p) {
  std::vector<Lex> out;
  // The cap of 1000 lexemes keeps a parser that never answers lkEnd from hanging the test; lkEnd
  // itself is never stored.
  for (int i = 0; i < 1000; ++i) {
    std::u16string lexem;
    const int code = p.GetNext(lexem);
    if (code == lkEnd) break;
    out.push_back({code, lexem});
  }
  return out;
}

// Bits combined with | and read by MakeParser; a clear bit leaves the parser's default for that
// setting.
enum Switch : unsigned {
  kBase = 1,           // a base TParser instead of TSQLParser
  kKeepBlanks = 2,     // OmitBlank False
  kOmitComments = 4,   // OmitComment True
  kQuotedStrings = 8,  // QuotedString True
  kOmitKeywords = 16,  // OmitKeywords True
  kNotUppered = 32,    // Uppered False
  kCommaDecimal = 64,  // DecSeparator ','
};

// Builds a base or SQL parser over the text, then applies each set switch in turn, all before any
// lexeme is read.
std::unique_ptr<TParser> MakeParser(std::u16string text, unsigned sw) {
  std::unique_ptr<TParser> p;
  if (sw & kBase)
    p = TParser::Create(std::move(text));
  else
    p = TParser::Create<TSQLParser>(std::move(text));
  if (sw & kKeepBlanks) p->SetOmitBlank(false);
  if (sw & kOmitComments) p->SetOmitComment(true);
  if (sw & kQuotedStrings) p->SetQuotedString(true);
  if (sw & kOmitKeywords) p->SetOmitKeywords(true);
  if (sw & kNotUppered) p->SetUppered(false);
  if (sw & kCommaDecimal) p->SetDecSeparator(u',');
  return p;
}

struct SequenceCase {
  const char* Name;
  std::u16string Text;
  unsigned Switches;
  std::vector<Lex> Expected;
};

// Each case is scanned from start to end and compared lexeme by lexeme, codes included: SELECT
// (147), FROM (116) and WHERE (155) come back with their keyword codes, '.' (14) and '=' (19) with
// their SQL symbol codes, and symbols outside that table, such as '<', '>' and '-', as plain
// lkSymbol.
TEST(CRParser, LexemeSequences) {
  // clang-format off
  const SequenceCase cases[] = {
      {"select with quoted ident, doubled-quote string, line comment",
       u"select a.b from \"T\" where x = 'it''s' -- c",
       0,
       {{147, u"SELECT"}, {lkIdent, u"a"}, {14, u"."}, {lkIdent, u"b"}, {116, u"FROM"},
        {lkIdent, u"\"T\""}, {155, u"WHERE"}, {lkIdent, u"x"}, {19, u"="}, {lkString, u"it"},
        {lkString, u"s"}, {lkComment, u"-- c"}}},
      {"keywords in any case come back upper-cased", u"Select sElEcT selected", 0,
       {{147, u"SELECT"}, {147, u"SELECT"}, {lkIdent, u"selected"}}},
      {"keywords as written when not uppered", u"Select", kNotUppered, {{147, u"Select"}}},
      {"no keyword look-up", u"Select", kOmitKeywords, {{lkIdent, u"Select"}}},
      {"SQL identifiers take # and $ and any non-ASCII letter", u"a$b#c \u00e9t\u00e9 _x1", 0,
       {{lkIdent, u"a$b#c"}, {lkIdent, u"\u00e9t\u00e9"}, {lkIdent, u"_x1"}}},
      {"base parser: # and $ are symbols, AND is 29", u"#a$ and", kBase,
       {{3, u"#"}, {lkIdent, u"a$"}, {29, u"AND"}}},
      {"numbers: one decimal part, no sign, no exponent", u"3.14 1e5 3. 3.14.15 -2", 0,
       {{lkNumber, u"3.14"}, {lkNumber, u"1"}, {lkIdent, u"e5"}, {lkNumber, u"3"}, {14, u"."},
        {lkNumber, u"3.14"}, {14, u"."}, {lkNumber, u"15"}, {lkSymbol, u"-"}, {lkNumber, u"2"}}},
      {"base parser with a comma separator", u"3,14 3.14", kBase | kCommaDecimal,
       {{lkNumber, u"3,14"}, {lkNumber, u"3"}, {14, u"."}, {lkNumber, u"14"}}},
      {"symbols outside the SQL table are single lkSymbol", u"a<>b", 0,
       {{lkIdent, u"a"}, {lkSymbol, u"<"}, {lkSymbol, u">"}, {lkIdent, u"b"}}},
      {"a text ending in a single minus", u"a -", 0, {{lkIdent, u"a"}, {lkSymbol, u"-"}}},
      {"a text ending in two minus signs", u"a --", 0, {{lkIdent, u"a"}, {lkComment, u"--"}}},
      {"line comment stops before the line end", u"a -- x\r\nb", 0,
       {{lkIdent, u"a"}, {lkComment, u"-- x"}, {lkIdent, u"b"}}},
      {"block comments", u"/**/x/* y\n */z", 0,
       {{lkComment, u"/**/"}, {lkIdent, u"x"}, {lkComment, u"/* y\n */"}, {lkIdent, u"z"}}},
      {"regression: /*/ does not close the comment it opens", u"/*/ x", 0, {{lkComment, u"/*/ x"}}},
      {"regression: /*/ ... */ is one comment", u"/*/ x */y", 0, {{lkComment, u"/*/ x */"}, {lkIdent, u"y"}}},
      {"unterminated block comment runs to the end", u"a /* b", 0, {{lkIdent, u"a"}, {lkComment, u"/* b"}}},
      {"comments omitted", u"a/*b*/c--d\ne", kOmitComments, {{lkIdent, u"a"}, {lkIdent, u"c"}, {lkIdent, u"e"}}},
      {"strings without and with quotes", u"'abc' ''", 0, {{lkString, u"abc"}, {lkString, u""}}},
      {"strings keep their quotes on request", u"'it''s' 'x", kQuotedStrings,
       {{lkString, u"'it'"}, {lkString, u"'s'"}, {lkString, u"'x"}}},
      {"unterminated string runs to the end", u"x = 'ab -- c", 0,
       {{lkIdent, u"x"}, {19, u"="}, {lkString, u"ab -- c"}}},
      {"a doubled quote inside a quoted identifier keeps it one identifier",
       u"\"T\"\" where 1=1 --\" x", 0, {{lkIdent, u"\"T\"\" where 1=1 --\""}, {lkIdent, u"x"}}},
      {"unterminated quoted identifier runs to the end", u"\"ab c", 0, {{lkIdent, u"\"ab c"}}},
      {"quoted identifiers are never keywords", u"\"select\"", 0, {{lkIdent, u"\"select\""}}},
      {"base parser: the double quote quotes strings", u"\"a\"b", kBase, {{lkString, u"a"}, {lkIdent, u"b"}}},
      {"blanks kept", u"  select\t\r\n", kKeepBlanks, {{lkBlank, u"  "}, {147, u"SELECT"}, {lkBlank, u"\t\r\n"}}},
      {"lone quote and comment start at the end", u"' /*", kKeepBlanks, {{lkString, u" /*"}}},
  };
  // clang-format on
  for (const SequenceCase& c : cases) {
    auto p = MakeParser(c.Text, c.Switches);
    // In these cases 'it''s' yields two strings, it and s, while a doubled quote inside a quoted
    // identifier keeps one identifier; 1e5 yields the number 1 and the identifier e5, and 3.14.15
    // the number 3.14, a '.' and the number 15.
    EXPECT_EQ(ReadAll(*p), c.Expected) << c.Name;
  }
}

// After each lexeme: CurrPos (0-based offset after it), CurrLine, CurrCol.
struct Place {
  // Lexeme text, then CurrPos, CurrLine and CurrCol after it; lines count from 0, and the column
  // is the offset within the current line.
  std::u16string Text;
  int64_t Pos, Line, Col;
};

TEST(CRParser, PositionsAndLineCounting) {
  const struct {
    const char* Name;
    std::u16string Text;
    std::vector<Place> Expected;
  } cases[] = {
      {"LF LF counts two lines", u"a\n\nb", {{u"a", 1, 0, 1}, {u"b", 4, 2, 1}}},
      {"CR LF counts one line, a lone CR one", u"a\r\nb\rc", {{u"a", 1, 0, 1}, {u"b", 4, 1, 1}, {u"c", 6, 2, 1}}},
      {"LF CR counts two lines", u"a\n\rb", {{u"a", 1, 0, 1}, {u"b", 4, 2, 1}}},
      {"regression: line ends inside a string literal are counted",
       u"'x\ny\r\nz' b",
       {{u"x\ny\r\nz", 8, 2, 2}, {u"b", 10, 2, 4}}},
      {"line ends inside a quoted identifier are counted",
       u"\"x\ny\" b",
       {{u"\"x\ny\"", 5, 1, 2}, {u"b", 7, 1, 4}}},
      {"line ends inside a block comment are counted", u"/*\n\n*/b", {{u"/*\n\n*/", 6, 2, 2}, {u"b", 7, 2, 3}}},
  };
  for (const auto& c : cases) {
    auto p = TParser::Create<TSQLParser>(c.Text);
    for (const Place& e : c.Expected) {
      p->GetNextToken();
      EXPECT_EQ(p->Lexem(), e.Text) << c.Name;
      EXPECT_EQ(p->CurrPos(), e.Pos) << c.Name << " " << ToUtf8(e.Text);
      EXPECT_EQ(p->CurrLine(), e.Line) << c.Name << " " << ToUtf8(e.Text);
      EXPECT_EQ(p->CurrCol(), e.Col) << c.Name << " " << ToUtf8(e.Text);
    }
    // Once the expected lexemes are read, the text must be used up.
    EXPECT_EQ(p->GetNextToken(), lkEnd) << c.Name;
  }
}

TEST(CRParser, PrevPosIsWhereTheScanBeganAndBackRepeatsIt) {
  // x is at 0, the blank of a line end and two spaces at 1 to 3, SELECT at 4 to 9, another blank
  // at 10 and y at 11.
  auto p = TParser::Create<TSQLParser>(u"x\n  select y");
  p->SetOmitBlank(false);
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  EXPECT_EQ(p->GetNextToken(), lkBlank);
  EXPECT_EQ(p->PrevPos(), 1);
  EXPECT_EQ(p->GetNextToken(), 147);
  EXPECT_EQ(p->PrevPos(), 4);
  EXPECT_EQ(p->PrevPrevPos(), 1);
  EXPECT_EQ(p->PrevLine(), 1);
  EXPECT_EQ(p->PrevCol(), 2);

  p->SetOmitBlank(true);
  // Back returns to PrevPos and its line, so the next scan reads SELECT again.
  p->Back();
  EXPECT_EQ(p->CurrPos(), 4);
  EXPECT_EQ(p->CurrLine(), 1);
  EXPECT_EQ(p->GetNextToken(), 147);
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  EXPECT_EQ(p->PrevPos(), 10);  // the scan began at the blank before y
  EXPECT_EQ(p->Lexem(), u"y");

  // SetText starts over: the line count goes back to 0, and reading past the end leaves an empty
  // Lexem.
  p->SetText(u"\nz");
  EXPECT_EQ(p->CurrLine(), 0);
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  EXPECT_EQ(p->CurrLine(), 1);
  EXPECT_EQ(p->GetNextToken(), lkEnd);
  EXPECT_EQ(p->Lexem(), u"");
}

TEST(CRParser, ControlCharacterRaisesUnknownSymbolAndStaysThere) {
  // The control character sits at offset 3, after ab and a blank.
  auto p = TParser::Create<TSQLParser>(std::u16string(u"ab \x01"));
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  try {
    p->GetNextToken();
    FAIL() << "no exception";
  } catch (const EAssertionFailed&) {
    FAIL() << "assertion instead of the parser's error";
  } catch (const Exception& e) {
    // The message names the character's code and the character itself.
    EXPECT_EQ(e.Message(), std::u16string(u"Parser: The unknown symbol $0001  '\x01'"));
  }
  // The failed scan does not move past the character: CurrPos stays at 3.
  EXPECT_EQ(p->CurrPos(), 3);
  // A NUL inside the text is no end of text.
  auto q = TParser::Create<TSQLParser>(std::u16string(u"a\0b", 3));
  q->GetNextToken();
  EXPECT_THROW(q->GetNextToken(), Exception);
}

TEST(CRParser, ToLexemSearches) {
  auto p = TParser::Create<TSQLParser>(u"select (select 1 from t where a = 1) where b");
  // With true, the subquery in parentheses is passed over and the outer WHERE is found, so the
  // next lexeme is b; with false, below, the first WHERE is the one inside, followed by a.
  EXPECT_EQ(p->ToLexem(155, true), 155);
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  EXPECT_EQ(p->Lexem(), u"b");

  p->ToBegin();
  EXPECT_EQ(p->ToLexem(155, false), 155);
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  EXPECT_EQ(p->Lexem(), u"a");
  // No FROM follows the inner WHERE, so the search runs to the end and answers lkEnd.
  EXPECT_EQ(p->ToLexem(116, false), lkEnd);

  p->SetText(u"x) where");
  // The ')' that closes no '(' ends this search before WHERE is reached, and 9 comes back instead
  // of 155.
  EXPECT_EQ(p->ToLexem({155}, true), 9);
  p->SetText(u"(where) x where");
  // The list form passes over the parenthesised WHERE; CurrPos 15 is the end of the second one.
  EXPECT_EQ(p->ToLexem({155}, false), 155);
  EXPECT_EQ(p->CurrPos(), 15);
  p->SetText(u"a (b) c");
  EXPECT_EQ(p->ToLexem({8, 9}, false), lkEnd);  // parentheses are never compared

  // The text form matches a whole lexeme without regard to case; parts of words, strings, quoted
  // identifiers and comments never match, and a.b is three lexemes, not ab.
  const struct {
    std::u16string Text;
    std::u16string Wanted;
    bool Found;
  } cases[] = {
      {u"x SeLeCt y", u"select", true}, {u"sel selected 'select' \"select\" /* select */", u"select", false},
      {u"a = 12", u"12", true},         {u"a <> b", u">", true},
      {u"a ; b", u";", true},           {u"a.b", u"ab", false},
  };
  for (const auto& c : cases) {
    p->SetText(c.Text);
    EXPECT_EQ(p->ToLexem(std::u16string_view(c.Wanted)), c.Found) << ToUtf8(c.Text);
  }
  p->SetText(u"x select y");
  // After a match the parser stands just past the matched lexeme, so y follows.
  ASSERT_TRUE(p->ToLexem(std::u16string_view(u"SELECT")));
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  EXPECT_EQ(p->Lexem(), u"y");
}

TEST(CRParser, ClausesAndSymbols) {
  auto sql = TParser::Create<TSQLParser>(u"");
  // WHERE is 155 and FROM 116; comparing a clause with itself answers 0.
  EXPECT_EQ(sql->CompareClauseLexems(155, 135), -1);
  EXPECT_EQ(sql->CompareClauseLexems(135, 118), 1);
  EXPECT_EQ(sql->CompareClauseLexems(118, 118), 0);
  EXPECT_EQ(sql->CompareClauseLexems(155, 116), -2);
  EXPECT_TRUE(sql->IsClauseLexem(129));
  EXPECT_FALSE(sql->IsClauseLexem(147));
  EXPECT_TRUE(sql->IsSelectModifier(110));
  EXPECT_FALSE(sql->IsMacroAllowed(lkString));
  // IsFunctionOrConst is case-sensitive: NULL is known, null is not.
  EXPECT_TRUE(sql->IsFunctionOrConst(u"NULL"));
  EXPECT_FALSE(sql->IsFunctionOrConst(u"null"));
  // Code 13 has no symbol in the SQL parser, which is why '-' scans as a plain lkSymbol there,
  // while the base parser maps 13 to '-'.
  EXPECT_EQ(sql->GetSymbolByCode(13), u"");
  EXPECT_EQ(sql->GetSymbolByCode(19), u"=");
  auto base = TParser::Create(u"");
  EXPECT_EQ(base->GetSymbolByCode(13), u"-");
  EXPECT_EQ(base->GetSymbolByCode(28), u"`");
  // The shared SQL keyword table holds 50 entries and the common symbol table 28.
  EXPECT_EQ(CRParser::SQLKeywordLexems().Count(), 50);
  EXPECT_EQ(CRParser::CommonSymbolLexems().Count(), 28);
}

// A parser with its own tables and both optional quoting forms on, as a
// derived lexer would set them up.
TLexemList& FilterSymbols() {
  // One list for the whole process, filled and sorted on the first call and returned by reference
  // to every TTestParser.
  static TLexemList list;
  if (list.Count() == 0) {
    // The six comparison operators with codes 1 to 6; the two-character ones let the lexer prefer
    // <= and <> over their first character.
    for (auto [k, v] : std::initializer_list<std::pair<const char16_t*, int>>{
             {u"=", 1}, {u">", 2}, {u"<", 3}, {u">=", 4}, {u"<=", 5}, {u"<>", 6}})
      list.Add(k, v);
    list.Sort();
  }
  return list;
}

class TTestParser : public TParser {
 public:
  using TParser::TParser;
  // The base setup runs first, then its symbol table is replaced and both q'...' and dollar
  // quoting are turned on.
  void InitParser() override {
    TParser::InitParser();
    SetSymbolLexems(FilterSymbols());
    FAlternativeQuoting = true;
    FDollarQuoting = true;
  }
};

// Regression: a line end that closed an alternative-quoted string was not
// counted, so every later lexeme reported a line too few.
TEST(CRParser, ALineEndClosingAnAlternativeQuoteCountsAsALine) {
  auto p = TParser::Create<TTestParser>(u"q'\nab\n' x");
  EXPECT_EQ(p->GetNextToken(), lkString);
  EXPECT_EQ(p->Lexem(), u"ab");
  EXPECT_EQ(p->GetNextToken(), lkIdent);
  EXPECT_EQ(p->CurrLine(), 2);
  EXPECT_EQ(p->CurrCol(), 3);
}

// In these cases '< =' is two symbols because of the blank, '>>' is two '>', q'(x) with no closing
// quote runs to the end as x), a digit after $ starts no tag so $1 is '$' and the number 1, and
// the unterminated $u$ tag takes the rest of the text.
TEST(CRParser, DerivedTablesAndQuotingForms) {
  // clang-format off
  const SequenceCase cases[] = {
      {"two-character symbols win over their first character", u"a<=b<>c< =d>>",
       0,
       {{lkIdent, u"a"}, {5, u"<="}, {lkIdent, u"b"}, {6, u"<>"}, {lkIdent, u"c"}, {3, u"<"}, {1, u"="},
        {lkIdent, u"d"}, {2, u">"}, {2, u">"}}},
      {"alternative quoting", u"q'[it's]' Q'!a!'q'(x)", 0,
       {{lkString, u"it's"}, {lkString, u"a"}, {lkString, u"x)"}}},
      {"alternative quoting keeps everything on request", u"q'<a>'", kQuotedStrings, {{lkString, u"q'<a>'"}}},
      {"dollar quoting", u"$$a$b$$ $t$ x $t$ $1 $u$abc", 0,
       {{lkString, u"a$b"}, {lkString, u" x "}, {lkSymbol, u"$"}, {lkNumber, u"1"}, {lkString, u"abc"}}},
  };
  // clang-format on
  for (const SequenceCase& c : cases) {
    auto p = TParser::Create<TTestParser>(c.Text);
    // Only kQuotedStrings is read from the switches, since these parsers are always TTestParser.
    if (c.Switches & kQuotedStrings) p->SetQuotedString(true);
    EXPECT_EQ(ReadAll(*p), c.Expected) << c.Name;
  }
  auto p = TParser::Create<TTestParser>(u"q'{a\n\nb}' x");
  EXPECT_EQ(p->GetNextToken(), lkString);
  // Both line ends inside the braces are counted.
  EXPECT_EQ(p->CurrLine(), 2);
}

TEST(CRParser, LexemListIndexFollowsEveryChange) {
  TLexemList list;
  // An empty list has no longest key and no index for any length.
  EXPECT_EQ(list.MaxLength(), 0);
  EXPECT_EQ(list.GetIndex(1), nullptr);
  list.Add(u"BB", 2);
  list.Add(u"A", 1);
  list.Add(u"CCC", 3);
  // MaxLength follows the longest key; GetIndex(n) lists the positions of the keys of length n,
  // here BB at 0 before sorting.
  EXPECT_EQ(list.MaxLength(), 3);
  ASSERT_NE(list.GetIndex(2), nullptr);
  EXPECT_EQ(*list.GetIndex(2), std::vector<int>{0});
  // Unsorted: found all the same.
  EXPECT_EQ(list.FindLexem(u"ccc"), 2);
  list.Sort();
  // After sorting the order is A, BB, CCC, and the found positions follow it.
  EXPECT_EQ(list.FindLexem(u"ccc"), 2);
  EXPECT_EQ(list.FindLexem(u"bb"), 1);
  EXPECT_EQ(list.FindLexem(u"B"), -1);
  // Deleting CCC lowers MaxLength to 2 and drops it from the index.
  list.Delete(2);
  EXPECT_EQ(list.MaxLength(), 2);
  EXPECT_EQ(list.FindLexem(u"CCC"), -1);
  // The added AB is placed by sort order, giving A, AB, BB: both two-character keys at 1 and 2,
  // and BB moved to 2.
  list.Add(u"AB", 4);
  EXPECT_EQ(*list.GetIndex(2), (std::vector<int>{1, 2}));
  EXPECT_EQ(list.FindLexem(u"bb"), 2);
  list.Clear();
  EXPECT_EQ(list.MaxLength(), 0);
  EXPECT_EQ(list.FindLexem(u"A"), -1);
  // A key with lower-case letters never matches (the lexeme is upper-cased).
  list.Add(u"Ab", 5);
  EXPECT_EQ(list.FindLexem(u"ab"), -1);
  EXPECT_EQ(list.FindLexem(u"Ab"), -1);
}

struct Scanned {
  int Code;
  std::u16string Text;
  int64_t PrevPos, CurrPos, Line, Col;
  // Compares every member, so positions and line data must agree as well as code and text.
  bool operator==(const Scanned&) const = default;
};

// Records each lexeme with PrevPos, CurrPos, CurrLine and CurrCol; with stepBack, every seventh
// entry is first rescanned after Back, and the values are taken after the rescan, so they must
// equal those of a single scan.
std::vector<Scanned> ScanWithPositions(TParser& p, bool stepBack) {
  std::vector<Scanned> out;
  for (int code; (code = p.GetNextToken()) != lkEnd;) {
    if (stepBack && out.size() % 7 == 3) {  // now and then repeat a scan
      p.Back();
      p.GetNextToken();
    }
    out.push_back({code, p.Lexem(), p.PrevPos(), p.CurrPos(), p.CurrLine(), p.CurrCol()});
  }
  return out;
}

// A stream is read in 64 KB blocks: lexemes, positions and lines must be
// those of the same text given whole, across block boundaries, with
// characters of several bytes cut by a boundary and lexemes longer than a
// block.
TEST(CRParser, StreamInputMatchesTextInput) {
  std::u16string text;
  // The line is repeated until the text reaches 100000 UTF-16 units, so the stream spans several
  // 64 KB blocks; it mixes two-, three- and four-byte UTF-8 characters, a surrogate pair, CR LF
  // and LF.
  while (text.size() < 100000)
    text += u"select '\u00e9\u20ac\U0001F600' as \"x\u00e9\", a.b -- c\n /* d\r\n */ 12.5;\r\n";
  // A string of 70000 euro signs, 210000 bytes in UTF-8 and 140000 in UTF-16, is longer than one
  // block.
  text += u"'" + std::u16string(70000, u'\u20ac') + u"' tail";
  const auto expected = ScanWithPositions(*TParser::Create<TSQLParser>(text), false);
  ASSERT_GT(expected.size(), 10000u);

  const std::string utf8 = ToUtf8(text);
  const TBytes utf16 = Encoding::Unicode()->GetBytes(text);
  const struct {
    const char* Name;
    std::string Bytes;
    const Encoding* Enc;
  } cases[] = {
      {"UTF-8", "prefix" + utf8, Encoding::UTF8()},
      {"UTF-16LE", "prefix" + std::string(utf16.begin(), utf16.end()), Encoding::Unicode()},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.Bytes);
    in.seekg(6);  // the parser starts at the stream's position
    auto p = TParser::Create<TSQLParser>(in, -1, c.Enc);
    // Positions count from the stream's start position, so the prefix bytes do not shift them
    // against the text scan.
    EXPECT_EQ(p->StartStreamPosition(), 6);
    const auto got = ScanWithPositions(*p, true);
    ASSERT_EQ(got.size(), expected.size()) << c.Name;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], expected[i]) << c.Name << " lexeme " << i << " " << ToUtf8(got[i].Text);
  }

  // A size limit ends the text early; a character it cuts is malformed.
  std::istringstream in(utf8);
  // 13 bytes cover select, its blank and the quote (8), é (2) and € (3), so the string ends
  // unterminated after €; CurrPos 10 counts UTF-16 units, 8 plus 2.
  auto p = TParser::Create<TSQLParser>(in, 13, Encoding::UTF8());
  EXPECT_EQ(ReadAll(*p), (std::vector<Lex>{{147, u"SELECT"}, {lkString, u"\u00e9\u20ac"}}));
  EXPECT_EQ(p->CurrPos(), 10);
  in.seekg(0);
  // One byte more takes the first byte of the four-byte character, which decodes as U+FFFD.
  p = TParser::Create<TSQLParser>(in, 14, Encoding::UTF8());
  EXPECT_EQ(ReadAll(*p), (std::vector<Lex>{{147, u"SELECT"}, {lkString, u"\u00e9\u20ac\uFFFD"}}));
  // ToBegin does not reposition the stream: nothing is left within the size.
  p->ToBegin();
  EXPECT_EQ(p->GetNextToken(), lkEnd);
}

// Small blocks put boundaries inside short texts: every lexeme kind, UTF-8
// sequences (also invalid ones and the old 5- and 6-byte forms, which are
// carried whole into the next block) and CR LF pairs are cut, and the
// stream must still give what the bytes decoded whole give as a text.
// Regression: an unterminated alternative-quoted string took its end from
// the text length counted in bytes before the later blocks were decoded,
// so in a stream with characters of several bytes it came back padded
// with NUL characters.
TEST(CRParser, SmallStreamBlocksMatchTextInput) {
  const std::string texts[] = {
      "select q'{it's \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80 unterminated\nto the end",
      "q'[a\xC3\xA9]' $t$ \xE2\x82\xAC $t$ 'x\xF0\x9F\x98\x80y' \"id \xC3\xA9\" -- c\r\n/* \xE2\x82\xAC */ 1.5",
      "$tag$ runs \xE2\x82\xAC to the end",
      "a \xFD\x91\x90\x90\x90 b \xF8\x88\x80\x80\x80 c \xE2\x82 d \xC3",
  };
  for (const std::string& bytes : texts) {
    const std::u16string text = Encoding::UTF8()->GetString(
        TConstBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0, int(bytes.size()));
    for (const bool quoted : {false, true}) {
      auto whole = TParser::Create<TTestParser>(text);
      whole->SetQuotedString(quoted);
      const auto expected = ScanWithPositions(*whole, false);
      // Blocks of 6, 8 and 10 bytes put block boundaries inside lexemes and multi-byte characters;
      // 64 bytes hold each of these texts whole.
      for (const int32_t block : {6, 8, 10, 64}) {
        std::istringstream in(bytes);
        auto p = TParser::Create<TTestParser>(in, -1, Encoding::UTF8());
        // The block size is set before the first read; once reading has begun it can no longer
        // change, as the end of this test shows.
        p->SetStreamBlockBytes(block);
        p->SetQuotedString(quoted);
        EXPECT_EQ(ScanWithPositions(*p, true), expected) << bytes << " in blocks of " << block;
      }
    }
  }
  // The block size is fixed once the stream is being read.
  std::istringstream in("select 1");
  auto p = TParser::Create<TSQLParser>(in, -1, Encoding::UTF8());
  p->GetNextToken();
  EXPECT_THROW(p->SetStreamBlockBytes(6), Exception);
}

// The shared tables are read by parsers on several threads at once.
TEST(CRParser, ParsersOnSeveralThreadsAgree) {
  const std::u16string sql = u"select a, \"b\" from t where c = 'x' order by 1 -- end";
  auto expected = ReadAll(*TParser::Create<TSQLParser>(sql));
  std::vector<std::thread> threads;
  // One int per thread rather than a vector<bool>, whose packed bits would make writes from
  // different threads to neighbouring flags a data race.
  std::vector<int> ok(8, 0);
  for (size_t t = 0; t < ok.size(); ++t)
    threads.emplace_back([&, t] {
      bool same = true;
      // Each thread builds 200 fresh parsers, all reading the shared keyword and symbol tables.
      for (int i = 0; i < 200; ++i) same = same && ReadAll(*TParser::Create<TSQLParser>(sql)) == expected;
      ok[t] = same;
    });
  // The flags are read only after every thread is joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
}  // namespace dbx
