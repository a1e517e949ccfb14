/* DbxsqlText: statement splitting, result printing and value texts for
 * dbxsql; see DbxsqlText.h. */
#include "DbxsqlText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <ostream>

#include "core/TextConv.h"

namespace dbxsql {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return SameWord(a, b); }

// The words of a statement split at blanks.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    const size_t b = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// Whether Word names isql's keyword Name, which isql takes from its first
// Shortest letters on (ASCII case ignored).
bool IsqlKeyword(std::string_view Word, std::string_view Name, size_t Shortest) {
  return Word.size() >= Shortest && EqualsNoCase(Word, Name.substr(0, Word.size()));
}

}  // namespace

/* ---- SqlScanner -------------------------------------------------------------- */

namespace {

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

char QStringCloser(char Delimiter) {
  switch (Delimiter) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return Delimiter;
  }
}

}  // namespace

SqlScanner::Kind SqlScanner::Step(char C) noexcept {
  switch (FState) {
    case State::String:
      if (C == '\'') FState = State::Code;  // a doubled quote re-enters at once
      Follow(C);
      return Kind::Quoted;
    case State::Name:
      if (C == '"') FState = State::Code;
      Follow(C);
      return Kind::Quoted;
    case State::QuoteOpen:
      FCloser = QStringCloser(C);
      FAfterCloser = false;
      FState = State::QString;
      return Kind::Quoted;
    case State::QString:
      if (FAfterCloser && C == '\'') {
        FState = State::Code;
        Follow(C);
      }
      FAfterCloser = C == FCloser;
      return Kind::Quoted;
    case State::LineComment:
      if (C == '\n') FState = State::Code;
      Follow('\0');
      return Kind::Comment;
    case State::BlockComment:
      // The opening pair left no '*' behind: "/*/" stays open.
      if (FPrev == '*' && C == '/') {
        FState = State::Code;
        C = '\0';  // the closing pair opens nothing
      }
      Follow(C);
      return Kind::Comment;
    case State::Code: break;
  }
  if ((FPrev == '-' && C == '-') || (FPrev == '/' && C == '*')) {
    FState = C == '-' ? State::LineComment : State::BlockComment;
    Follow('\0');
    return Kind::CommentOpens;
  }
  if (C == '\'')
    FState = (FPrev == 'q' || FPrev == 'Q') && !IsWordChar(FBeforePrev) ? State::QuoteOpen : State::String;
  if (C == '"') FState = State::Name;
  Follow(C);
  return Kind::Code;
}

namespace {

// The code of Text read on from Scanner's state: each comment a blank.
std::string CodeOf(std::string_view Text, SqlScanner& Scanner) {
  std::string code;
  for (const char c : Text) {
    switch (Scanner.Step(c)) {
      case SqlScanner::Kind::Code:
      case SqlScanner::Kind::Quoted: code += c; break;
      case SqlScanner::Kind::CommentOpens: code.back() = ' '; break;
      case SqlScanner::Kind::Comment: break;
    }
  }
  return code;
}

}  // namespace

std::optional<std::string> LineCode(std::string_view Line) {
  SqlScanner scanner;
  std::string code = CodeOf(Line, scanner);
  scanner.Step('\n');  // the end of the line ends a line comment
  if (!scanner.InCode()) return std::nullopt;
  return code;
}

std::optional<bool> GoesOn(std::string_view Text, std::string_view Terminator) {
  SqlScanner scanner;
  const std::string code = CodeOf(Text, scanner);
  const size_t start = code.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(code).substr(start);
  if (rest.starts_with(Terminator)) return true;
  const std::string_view word = FirstWord(rest).first;
  return SameWord(word, "WORK") || SameWord(word, "RETAIN") || SameWord(word, "TO");
}

/* ---- StatementSplitter ----------------------------------------------------- */

std::vector<TStatement> StatementSplitter::Add(std::string_view Text) {
  std::vector<TStatement> out;
  for (const char c : Text) {
    // Blanks and comments before a statement are not kept with it.
    if (FCodeChars == 0 && !FScanner.InComment()) FText.clear();
    FText += c;
    const size_t line = FLine, column = FColumn;
    FColumn = c == '\n' ? 1 : FColumn + 1;
    if (c == '\n') ++FLine;
    const SqlScanner::Kind kind = FScanner.Step(c);
    if (kind == SqlScanner::Kind::CommentOpens) --FCodeChars;  // the first of the pair was taken for code
    if (kind != SqlScanner::Kind::Code) continue;
    if (!IsBlank(c) && FCodeChars++ == 0) {
      FStartLine = line;
      FStartColumn = column;
    }
    if (FText.size() >= FTerminator.size() &&
        FText.compare(FText.size() - FTerminator.size(), FTerminator.size(), FTerminator) == 0) {
      FText.resize(FText.size() - FTerminator.size());
      Finish(out);
    }
  }
  return out;
}

void StatementSplitter::Finish(std::vector<TStatement>& Out) {
  std::string statement = Trim(FText);
  const bool code = FCodeChars > FTerminator.size();  // the terminator was counted too
  FText.clear();
  FCodeChars = 0;
  if (!code || statement.empty()) return;
  const std::vector<std::string_view> words = Words(statement);
  const bool setTerm =
      words.size() >= 2 && EqualsNoCase(words[0], "SET") && IsqlKeyword(words[1], "TERMINATOR", 4);
  if (setTerm && words.size() == 2) return;
  if (setTerm && words.size() == 3) {
    FTerminator = std::string(words[2]);
    return;
  }
  Out.push_back({std::move(statement), FStartLine, FStartColumn});
}

TStatement StatementSplitter::TakeRest() {
  TStatement rest{FCodeChars > 0 ? Trim(FText) : std::string(), FStartLine, FStartColumn};
  FText.clear();
  FCodeChars = 0;
  FScanner = SqlScanner();
  return rest;
}

std::vector<size_t> MarkerOffsets(std::string_view Sql) {
  SqlScanner scanner;
  std::vector<size_t> out;
  for (size_t i = 0; i < Sql.size(); ++i)
    if (scanner.Step(Sql[i]) == SqlScanner::Kind::Code && Sql[i] == '?') out.push_back(i);
  return out;
}

namespace {

// Whether a comment opens at Sql[At].
bool OpensComment(std::string_view Sql, size_t At) {
  return Sql.substr(At, 2) == "--" || Sql.substr(At, 2) == "/*";
}

// Where the code after At begins: blanks and comments passed over (the
// end of Sql when a comment is not closed).
size_t SkipBlanksAndComments(std::string_view Sql, size_t At) {
  while (At < Sql.size()) {
    if (IsBlank(Sql[At])) {
      ++At;
    } else if (Sql.substr(At, 2) == "--") {
      const size_t end = Sql.find('\n', At);
      At = end == std::string_view::npos ? Sql.size() : end + 1;
    } else if (Sql.substr(At, 2) == "/*") {
      const size_t end = Sql.find("*/", At + 2);
      At = end == std::string_view::npos ? Sql.size() : end + 2;
    } else {
      break;
    }
  }
  return At;
}

}  // namespace

std::pair<std::string_view, std::string_view> FirstWord(std::string_view Sql) {
  const size_t b = SkipBlanksAndComments(Sql, 0);
  size_t e = b;
  while (e < Sql.size() && !IsBlank(Sql[e]) && Sql[e] != '(' && Sql[e] != ';' && !OpensComment(Sql, e)) ++e;
  return {Sql.substr(b, e - b), Sql.substr(e)};
}

TEndCommand EndCommandOf(std::string_view Statement) {
  const std::string_view word = FirstWord(Statement).first;
  if (SameWord(word, "QUIT")) return TEndCommand::Quit;
  if (SameWord(word, "EXIT")) return TEndCommand::Exit;
  return TEndCommand::None;
}

namespace {

// The framework's isolation levels by the names "isolation" prints; Begins:
// dbxsql begins a transaction at it (the driver refuses dirty read, which
// a "TransIsolation" property may still ask for).
struct TLevelRow {
  std::int64_t Number;
  std::string_view Name;
  bool Begins;
};
constexpr TLevelRow kLevels[] = {
    {0, "read committed", true},
    {1, "repeatable read", true},
    {2, "dirty read", false},
    {4, "snapshot", true},
};

// Whether Text's words are Name's, apart by any blanks, ASCII case ignored.
bool SameWords(std::string_view Text, std::string_view Name) {
  const std::vector<std::string_view> a = Words(Text), b = Words(Name);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameWord);
}

}  // namespace

std::optional<std::int64_t> IsolationLevelOf(std::string_view Text) {
  const std::string trimmed = Trim(Text);
  std::int64_t number = 0;
  const char* const end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, number);
  const bool numeric = !trimmed.empty() && error == std::errc() && stop == end;
  for (const TLevelRow& level : kLevels) {
    if (level.Begins && (numeric ? number == level.Number : SameWords(trimmed, level.Name))) return level.Number;
  }
  return std::nullopt;
}

std::string_view IsolationName(std::int64_t Level) {
  for (const TLevelRow& level : kLevels)
    if (level.Number == Level) return level.Name;
  return "custom";
}

std::string IsolationLevelList() {
  std::string list;
  for (const TLevelRow& level : kLevels) {
    if (!level.Begins) continue;
    if (!list.empty()) list += ", ";
    list += std::to_string(level.Number) + " " + std::string(level.Name);
  }
  return list;
}

namespace {

using IsqlKind = TIsqlCommand::Kind;

struct TIsqlWord {
  std::string_view Name;
  size_t Shortest;  // the letters isql takes it from
  IsqlKind What;    // what dbxsql does with it (the words after it may say more)
};
// isql's SET options (SET TERM is the splitter's). Those that change what
// a script writes: PLANONLY keeps statements from running, BULK_INSERT
// takes the lines after it as rows.
constexpr TIsqlWord kIsqlSetOptions[] = {
    {"AUTODDL", 4, IsqlKind::AutoDdl},
    {"BAIL", 4, IsqlKind::Bail},
    {"BLOBDISPLAY", 4, IsqlKind::Shows},
    {"BULK_INSERT", 11, IsqlKind::Changes},
    {"COUNT", 5, IsqlKind::Shows},
    {"ECHO", 4, IsqlKind::Shows},
    {"EXPLAIN", 7, IsqlKind::Shows},
    {"HEADING", 7, IsqlKind::Shows},
    {"KEEP_TRAN_PARAMS", 9, IsqlKind::Shows},
    {"LIST", 4, IsqlKind::Shows},
    {"MAXROWS", 7, IsqlKind::Shows},
    {"NAMES", 5, IsqlKind::Changes},
    {"PLAN", 4, IsqlKind::Shows},
    {"PLANONLY", 8, IsqlKind::Changes},
    {"ROWCOUNT", 8, IsqlKind::Shows},
    {"SQL", 3, IsqlKind::Changes},
    {"SQLDA_DISPLAY", 13, IsqlKind::Shows},
    {"STATS", 4, IsqlKind::Shows},
    {"TIME", 4, IsqlKind::Shows},
    {"TRANSACTION", 5, IsqlKind::Transaction},
    {"WARNINGS", 7, IsqlKind::Shows},
    {"WIDTH", 5, IsqlKind::Shows},
    {"WNG", 3, IsqlKind::Shows},
};
// isql's commands on a database other than the one dbxsql connected to:
// by their words in full (comments between them passed over).
constexpr std::string_view kDatabaseCommands[] = {"CONNECT", "CREATE DATABASE", "CREATE SCHEMA", "DROP DATABASE"};
// isql's commands that are not SET.
constexpr TIsqlWord kIsqlCommands[] = {
    {"BLOBDUMP", 8, IsqlKind::Shows}, {"BLOBVIEW", 8, IsqlKind::Shows}, {"EDIT", 4, IsqlKind::Shows},
    {"HELP", 4, IsqlKind::Help},      {"INPUT", 2, IsqlKind::Changes},  {"OUTPUT", 3, IsqlKind::Shows},
    {"SHELL", 5, IsqlKind::Shows},    {"SHOW", 4, IsqlKind::Shows},
};

template <size_t N>
const TIsqlWord* FindIsqlWord(const TIsqlWord (&Words)[N], std::string_view Word) {
  for (const TIsqlWord& w : Words)
    if (IsqlKeyword(Word, w.Name, w.Shortest)) return &w;
  return nullptr;
}

// The word of SET AUTODDL or SET BAIL after the option (Words[2] on):
// ON, OFF, none, or another.
TIsqlCommand::Switch SwitchOf(const std::vector<std::string_view>& Words) {
  using Switch = TIsqlCommand::Switch;
  if (Words.size() == 2) return Switch::Over;
  if (Words.size() > 3) return Switch::Bad;
  if (EqualsNoCase(Words[2], "ON")) return Switch::On;
  if (EqualsNoCase(Words[2], "OFF")) return Switch::Off;
  return Switch::Bad;
}

// SET SQL DIALECT and SET NAMES: dbxsql takes what is in force already
// (dialect 3; UTF8, the set it reads its input in).
void SetOptionArgument(const std::vector<std::string_view>& Words, TIsqlCommand& C) {
  const std::string_view option = Words[1];
  if (IsqlKeyword(option, "SQL", 3) && Words.size() >= 3 && EqualsNoCase(Words[2], "DIALECT")) {
    C.Name += " DIALECT";
    if (Words.size() == 4 && Words[3] == "3") C.What = IsqlKind::Taken;
  } else if (IsqlKeyword(option, "NAMES", 5) && Words.size() == 3 && EqualsNoCase(Words[2], "UTF8")) {
    C.What = IsqlKind::Taken;
  }
}

}  // namespace

TIsqlCommand IsqlCommandOf(std::string_view Statement) {
  const std::vector<std::string_view> words = Words(Statement);
  TIsqlCommand c;
  if (words.empty()) return c;
  for (const std::string_view name : kDatabaseCommands)
    if (StartsWithWords(Statement, name)) return {IsqlKind::Changes, std::string(name)};
  if (!EqualsNoCase(words[0], "SET")) {
    const TIsqlWord* w = FindIsqlWord(kIsqlCommands, words[0]);
    if (w == nullptr) return c;
    c.What = w->What;
    c.Name = w->Name;
    return c;
  }
  c.Name = "SET";
  c.What = IsqlKind::Shows;  // SET alone shows isql's settings
  if (words.size() == 1) return c;
  const TIsqlWord* w = FindIsqlWord(kIsqlSetOptions, words[1]);
  if (w == nullptr) return {};
  c.Name += " ";
  c.Name += w->Name;
  c.What = w->What;
  if (c.What == IsqlKind::AutoDdl || c.What == IsqlKind::Bail) c.Turn = SwitchOf(words);
  SetOptionArgument(words, c);
  return c;
}

std::optional<TInputPlace> MalformedPlace(const TStatement& Statement) {
  const dbx::TTextResult r = dbx::TextConv::MeasureUtf8(Statement.Text, dbx::TTextErrors::Refuse);
  if (r.Fault == dbx::TTextFault::None) return std::nullopt;
  const std::string_view before = std::string_view(Statement.Text).substr(0, r.Read);
  const size_t lines = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  if (lines == 0) return TInputPlace{Statement.Line, Statement.Column + r.Read};
  return TInputPlace{Statement.Line + lines, r.Read - before.rfind('\n')};
}

bool SameWord(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

/* ---- ResultPrinter ----------------------------------------------------------- */

ResultPrinter::ResultPrinter(std::ostream& Out, Style How, std::vector<ColumnInfo> Columns)
    : FOut(Out), FStyle(How), FColumns(std::move(Columns)) {
  if (FStyle == Style::Csv) {
    std::vector<Cell> names;
    for (const ColumnInfo& c : FColumns) names.emplace_back(c.Name);
    WriteCsvLine(names);
  }
}

namespace {

// A cell as the table shows it: NULL as <null>, control characters escaped
// so that a row stays one line.
std::string TableText(const Cell& c) { return c ? EscapeControls(*c) : std::string("<null>"); }

void Pad(std::ostream& out, size_t n) {
  for (size_t i = 0; i < n; ++i) out << ' ';
}

}  // namespace

void ResultPrinter::Row(std::vector<Cell> Row) {
  Row.resize(FColumns.size());
  ++FCount;
  if (FStyle == Style::Csv) {
    WriteCsvLine(Row);
    return;
  }
  std::vector<std::string>& line = FPage.emplace_back();
  line.reserve(Row.size());
  for (const Cell& c : Row) line.push_back(TableText(c));
  if (FPage.size() >= kPageRows) WritePage();
}

void ResultPrinter::Finish(bool Interrupted) {
  if (FStyle == Style::Table && !(Interrupted && FCount == 0)) {
    if (!FPage.empty() || FPages == 0) WritePage();
    FOut << '(' << FCount << (FCount == 1 ? " row" : " rows") << (Interrupted ? ", interrupted)\n" : ")\n");
  }
  FOut.flush();
}

// Writes the kept rows as one table (a blank line before every page but
// the first) and forgets them.
void ResultPrinter::WritePage() {
  const size_t n = FColumns.size();
  std::vector<size_t> width(n);
  for (size_t i = 0; i < n; ++i) width[i] = DisplayWidth(FColumns[i].Name);
  for (const auto& line : FPage)
    for (size_t i = 0; i < n; ++i) width[i] = std::max(width[i], DisplayWidth(line[i]));
  auto writeLine = [&](const std::vector<std::string>& cells, bool header) {
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) FOut << " | ";
      const size_t pad = width[i] - DisplayWidth(cells[i]);
      const bool right = !header && FColumns[i].Numeric;
      if (right) Pad(FOut, pad);
      FOut << cells[i];
      if (!right && i + 1 < n) Pad(FOut, pad);
    }
    FOut << '\n';
  };
  if (FPages++ > 0) FOut << '\n';
  std::vector<std::string> names;
  for (const ColumnInfo& c : FColumns) names.push_back(EscapeControls(c.Name));
  writeLine(names, true);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) FOut << "-+-";
    FOut << std::string(width[i], '-');
  }
  FOut << '\n';
  for (const auto& line : FPage) writeLine(line, false);
  FPage.clear();
}

void ResultPrinter::WriteCsvLine(const std::vector<Cell>& Cells) {
  for (size_t i = 0; i < Cells.size(); ++i) {
    if (i > 0) FOut << ',';
    if (!Cells[i]) continue;  // NULL: nothing between the commas
    const std::string& v = *Cells[i];
    const bool quote =
        v.empty() || v.find_first_of(",\"\r\n") != std::string::npos || IsBlank(v.front()) || IsBlank(v.back());
    if (!quote) {
      FOut << v;
      continue;
    }
    FOut << '"';
    for (char ch : v) {
      if (ch == '"') FOut << '"';
      FOut << ch;
    }
    FOut << '"';
  }
  FOut << "\r\n";
}

/* ---- Bind values ------------------------------------------------------------------- */

std::optional<std::vector<Cell>> ParseBindValues(std::string_view Line) {
  std::vector<Cell> values;
  size_t i = 0;
  while (true) {
    while (i < Line.size() && IsBlank(Line[i])) ++i;
    if (i >= Line.size()) return values;
    if (Line[i] != '\'') {
      const size_t b = i;
      while (i < Line.size() && !IsBlank(Line[i])) ++i;
      const std::string_view word = Line.substr(b, i - b);
      if (EqualsNoCase(word, "NULL"))
        values.emplace_back(std::nullopt);
      else
        values.emplace_back(std::string(word));
      continue;
    }
    std::string text;
    for (++i;; ++i) {
      if (i >= Line.size()) return std::nullopt;
      if (Line[i] == '\'') {
        if (i + 1 < Line.size() && Line[i + 1] == '\'') {
          text += '\'';
          ++i;
          continue;
        }
        ++i;
        break;
      }
      text += Line[i];
    }
    values.emplace_back(std::move(text));
  }
}

/* ---- Value texts ---------------------------------------------------------------- */

size_t DisplayWidth(std::string_view Utf8) {
  size_t width = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(Utf8.data());
  const auto length = static_cast<int32_t>(std::min<size_t>(Utf8.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      ++width;  // a malformed byte shows as one replacement character
      continue;
    }
    const auto category = U_GET_GC_MASK(c);
    if ((category & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) != 0) continue;
    const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    width += (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
  }
  return width;
}

std::string EscapeControls(std::string_view Utf8) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(Utf8.size());
  for (size_t i = 0; i < Utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(Utf8[i]);
    const bool c1 = b == 0xC2 && i + 1 < Utf8.size() && static_cast<unsigned char>(Utf8[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(Utf8[i + 1]) <= 0x9F;
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
    } else if (c1) {
      const auto code = static_cast<unsigned char>(Utf8[++i]);
      out += "\\u00";
      out += kDigits[code >> 4];
      out += kDigits[code & 0x0F];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::vector<std::string> MessageLines(std::string_view Utf8) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= Utf8.size()) {
    const size_t end = std::min(Utf8.find_first_of("\r\n", start), Utf8.size());
    if (end > start) lines.push_back(EscapeControls(Utf8.substr(start, end - start)));
    start = end + (Utf8.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

std::vector<std::string> ServerMessageLines(std::string_view Utf8) {
  std::vector<std::string> lines = MessageLines(Utf8);
  if (lines.size() > 1 && lines.front().ends_with('.')) lines.erase(lines.begin());
  return lines;
}

/* ---- What a statement gives back ------------------------------------------------- */

namespace {

// A lexeme of SQL code: a word (a name, keyword or number), a name in
// double quotes, a string in single quotes (a q-string too), or any other
// character; [Begin, End) in the text.
struct TLexeme {
  enum class Kind : uint8_t { Word, Name, String, Other };
  Kind What;
  size_t Begin, End;
};

// The lexemes of Sql's code: blanks and comments left out; the first Most
// of them at most.
std::vector<TLexeme> Lexemes(std::string_view Sql, size_t Most = std::numeric_limits<size_t>::max()) {
  std::vector<TLexeme> out;
  SqlScanner scanner;
  // Lexeme Most is whole once one after it has begun.
  for (size_t i = 0; i < Sql.size() && out.size() <= Most; ++i) {
    const char c = Sql[i];
    const SqlScanner::Kind k = scanner.Step(c);
    const bool follows = !out.empty() && out.back().End == i;
    if (k == SqlScanner::Kind::CommentOpens) {
      out.pop_back();  // the "-" or "/" that opened it
    } else if (k == SqlScanner::Kind::Quoted) {
      if (follows) out.back().End = i + 1;  // inside the quoted lexeme its quote opened
    } else if (k == SqlScanner::Kind::Code && !IsBlank(c)) {
      const bool qString = c == '\'' && follows && out.back().What == TLexeme::Kind::Word &&
                           out.back().End - out.back().Begin == 1 && (Sql[i - 1] == 'q' || Sql[i - 1] == 'Q');
      if (qString) {
        out.back() = {TLexeme::Kind::String, i - 1, i + 1};
      } else if (follows && ((IsWordChar(c) && out.back().What == TLexeme::Kind::Word) ||
                             ((c == '"' || c == '\'') && Sql[i - 1] == c))) {
        out.back().End = i + 1;  // a word goes on, or a doubled quote reopens its text
      } else {
        const TLexeme::Kind kind = IsWordChar(c) ? TLexeme::Kind::Word
                                   : c == '"'    ? TLexeme::Kind::Name
                                   : c == '\''   ? TLexeme::Kind::String
                                                 : TLexeme::Kind::Other;
        out.push_back({kind, i, i + 1});
      }
    }
  }
  if (out.size() > Most) out.resize(Most);
  return out;
}

std::string_view TextOf(std::string_view Sql, const TLexeme& L) { return Sql.substr(L.Begin, L.End - L.Begin); }

bool IsWord(std::string_view Sql, const TLexeme& L, std::string_view Word) {
  return L.What == TLexeme::Kind::Word && SameWord(TextOf(Sql, L), Word);
}

bool IsChar(std::string_view Sql, const TLexeme& L, char C) {
  return L.What == TLexeme::Kind::Other && Sql[L.Begin] == C;
}

// A word that names something (no number), or a name in quotes.
bool IsIdentifier(std::string_view Sql, const TLexeme& L) {
  if (L.What == TLexeme::Kind::Name) return true;
  return L.What == TLexeme::Kind::Word && !std::isdigit(static_cast<unsigned char>(Sql[L.Begin]));
}

// An identifier as the server keeps it: a word in capitals, a quoted name
// without its quotes.
std::string IdentifierName(std::string_view Sql, const TLexeme& L) {
  const std::string_view text = TextOf(Sql, L);
  std::string name;
  if (L.What == TLexeme::Kind::Name) {
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      name += text[i];
      if (text[i] == '"') ++i;  // a doubled quote stands for one
    }
    return name;
  }
  for (const char c : text) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Whether L, just before the last word of a RETURNING item, can end a
// value, so that the last word is an alias: a closing bracket, a name or a
// string in quotes, or a word but those after which a value follows.
bool EndsValue(std::string_view Sql, const TLexeme& L) {
  static constexpr std::string_view kBeforeValue[] = {
      "AND",    "OR",      "NOT", "IS",       "COLLATE", "LIKE", "CONTAINING", "STARTING", "WITH", "SIMILAR",
      "ESCAPE", "BETWEEN", "IN",  "DISTINCT", "FROM",    "CASE", "WHEN",       "THEN",     "ELSE", "SELECT"};
  if (L.What == TLexeme::Kind::Other) return Sql[L.Begin] == ')';
  if (L.What != TLexeme::Kind::Word) return true;
  return std::none_of(std::begin(kBeforeValue), std::end(kBeforeValue),
                      [&](std::string_view w) { return SameWord(TextOf(Sql, L), w); });
}

// The name of the RETURNING item made of the lexemes [B, E).
std::string ItemName(std::string_view Sql, const std::vector<TLexeme>& Lex, size_t B, size_t E) {
  static constexpr std::string_view kValueWords[] = {"NULL", "TRUE", "FALSE", "UNKNOWN", "END"};
  if (B == E) return {};
  const TLexeme& last = Lex[E - 1];
  const bool valueWord = std::any_of(std::begin(kValueWords), std::end(kValueWords),
                                     [&](std::string_view w) { return IsWord(Sql, last, w); });
  if (E - B >= 2 && IsIdentifier(Sql, last) && !valueWord &&
      (IsWord(Sql, Lex[E - 2], "AS") || EndsValue(Sql, Lex[E - 2])))
    return IdentifierName(Sql, last);
  // A column: NAME, or names joined by "." (OLD.ID).
  bool column = (E - B) % 2 == 1;
  for (size_t i = B; column && i < E; ++i)
    column = (i - B) % 2 == 0 ? IsIdentifier(Sql, Lex[i]) && !valueWord : IsChar(Sql, Lex[i], '.');
  if (column) return IdentifierName(Sql, last);
  std::string text;
  for (const char c : Sql.substr(Lex[B].Begin, last.End - Lex[B].Begin)) {
    if (!IsBlank(c))
      text += c;
    else if (text.back() != ' ')
      text += ' ';
  }
  return text;
}

// Whether Lex starts with the words of a DML statement.
bool StartsDml(std::string_view Sql, const std::vector<TLexeme>& Lex) {
  if (Lex.empty()) return false;
  return IsWord(Sql, Lex[0], "INSERT") || IsWord(Sql, Lex[0], "UPDATE") || IsWord(Sql, Lex[0], "DELETE") ||
         IsWord(Sql, Lex[0], "MERGE");
}

}  // namespace

std::optional<std::vector<std::string>> ReturningNames(std::string_view Sql) {
  const std::vector<TLexeme> lex = Lexemes(Sql);
  if (!StartsDml(Sql, lex)) return std::nullopt;
  // The items of the list after RETURNING, split at commas outside
  // brackets.
  std::optional<std::vector<std::string>> names;
  size_t depth = 0, begin = 0;
  for (size_t i = 0; i <= lex.size(); ++i) {
    const bool end = i == lex.size() || (depth == 0 && names && IsChar(Sql, lex[i], ','));
    if (end && names) {
      names->push_back(ItemName(Sql, lex, begin, i));
      begin = i + 1;
    }
    if (i == lex.size()) break;
    if (IsChar(Sql, lex[i], '(')) ++depth;
    if (IsChar(Sql, lex[i], ')') && depth > 0) --depth;
    if (depth == 0 && !names && IsWord(Sql, lex[i], "RETURNING")) {
      names.emplace();
      begin = i + 1;
    }
  }
  return names;
}

bool StartsWithWords(std::string_view Sql, std::string_view Phrase) {
  const std::vector<std::string_view> words = Words(Phrase);
  const std::vector<TLexeme> lex = Lexemes(Sql, words.size());
  return lex.size() == words.size() &&
         std::equal(lex.begin(), lex.end(), words.begin(),
                    [&](const TLexeme& L, std::string_view Word) { return IsWord(Sql, L, Word); });
}

bool CountsRows(std::string_view Sql) {
  const std::vector<TLexeme> lex = Lexemes(Sql);
  return StartsDml(Sql, lex) || (lex.size() > 1 && IsWord(Sql, lex[0], "EXECUTE") && IsWord(Sql, lex[1], "BLOCK"));
}

/* ---- Number texts ----------------------------------------------------------------- */

namespace {

template <class T>
std::string Shortest(T Value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string FormatDouble(double Value) {
  // A FLOAT column reads as a double; a value that is exactly a float is
  // shown as that float's shortest text (0.1, not 0.10000000149011612).
  if (std::isfinite(Value) && std::fabs(Value) <= std::numeric_limits<float>::max()) {
    const auto single = static_cast<float>(Value);
    if (static_cast<double>(single) == Value) return Shortest(single);
  }
  return Shortest(Value);
}
std::string FormatSingle(float Value) { return Shortest(Value); }

std::string FormatFixed(double Value, int Places) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", Places, Value);
  return buf;
}

std::string FormatDate(int32_t Day) {
  // Days from 0001-01-01 to the civil date (proleptic Gregorian).
  const int64_t z = int64_t{Day} + 305;  // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

std::string FormatTime(int32_t Millis) {
  const int64_t ms = Millis;
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                        static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
  if (ms % 1000 != 0)
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03lld", static_cast<long long>(ms % 1000));
  return buf;
}

std::string FormatTimeStamp(const dbxhost::SQLTimeStamp& Ts) {
  char buf[80];
  const int n =
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{Ts.Year}, unsigned{Ts.Month},
                    unsigned{Ts.Day}, unsigned{Ts.Hour}, unsigned{Ts.Minute}, unsigned{Ts.Second});
  if (Ts.Fractions != 0)
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%03u", static_cast<unsigned>(Ts.Fractions));
  return buf;
}

std::string FormatBcd(const dbxhost::Bcd& Value, unsigned MinPlaces) {
  const unsigned precision = Value.Precision;
  const unsigned places = Value.SignSpecialPlaces & 0x3F;
  if (precision > 64 || places > precision) return "?";
  std::string digits;
  for (unsigned i = 0; i < precision; ++i) {
    const uint8_t byte = Value.Fraction[i / 2];
    const unsigned nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (nibble > 9) return "?";
    digits += static_cast<char>('0' + nibble);
  }
  std::string whole = digits.substr(0, precision - places);
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  std::string text = whole;
  if (std::max(places, MinPlaces) > 0)
    text +=
        "." + digits.substr(precision - places) + std::string(MinPlaces > places ? MinPlaces - places : 0, '0');
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  if ((Value.SignSpecialPlaces & 0x80) != 0 && !zero) text.insert(0, "-");
  return text;
}

namespace {

// The types of RDB$FIELD_TYPE; Numeric: the digits of the NUMERIC an
// integer type holds (0: none).
struct TTypeName {
  int Type;
  std::string_view Name;
  int Numeric = 0;
};
constexpr TTypeName kTypeNames[] = {
    {7, "SMALLINT", 4},
    {8, "INTEGER", 9},
    {16, "BIGINT", 18},
    {26, "INT128", 38},
    {10, "FLOAT"},
    {27, "DOUBLE PRECISION"},
    {12, "DATE"},
    {13, "TIME"},
    {35, "TIMESTAMP"},
    {28, "TIME WITH TIME ZONE"},
    {29, "TIMESTAMP WITH TIME ZONE"},
    {23, "BOOLEAN"},
    {24, "DECFLOAT(16)"},
    {25, "DECFLOAT(34)"},
    {14, "CHAR"},
    {37, "VARCHAR"},
    {261, "BLOB"},
};
constexpr int kText = 14, kVarText = 37, kBlobType = 261;

}  // namespace

std::optional<std::string> DeclaredType(const TFieldType& Field) {
  const auto* row = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                 [&](const TTypeName& t) { return t.Type == Field.Type; });
  if (row == std::end(kTypeNames)) return std::nullopt;
  const std::string set = Field.CharacterSet.empty() ? "" : " CHARACTER SET " + Field.CharacterSet;
  if (row->Numeric > 0 && (Field.SubType == 1 || Field.SubType == 2 || Field.Scale < 0)) {
    const int digits = Field.Precision > 0 ? Field.Precision : row->Numeric;
    return std::string(Field.SubType == 2 ? "DECIMAL(" : "NUMERIC(") + std::to_string(digits) + "," +
           std::to_string(-Field.Scale) + ")";
  }
  if (Field.Type == kText || Field.Type == kVarText)
    return std::string(row->Name) + "(" + std::to_string(Field.Length) + ")" + set;
  if (Field.Type == kBlobType)
    return "BLOB SUB_TYPE " + std::to_string(Field.SubType) + (Field.SubType == 1 ? set : "");
  return std::string(row->Name);
}

std::string TextOrBytes(std::u16string_view Wide, std::string_view Raw) {
  const bool utf8 = dbx::TextConv::MeasureUtf8(Raw, dbx::TTextErrors::Refuse).Fault == dbx::TTextFault::None;
  if (!utf8 && dbxhost::ToUtf16(Raw) == Wide) return std::string(Raw);
  return dbxhost::ToUtf8(Wide);
}

std::string FormatHex(const uint8_t* Bytes, size_t Count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(Count * 2);
  for (size_t i = 0; i < Count; ++i) {
    out += kDigits[Bytes[i] >> 4];
    out += kDigits[Bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace dbxsql
