/* DbxsqlText: the text side of dbxsql, with no driver behind it.
 *
 *   SqlScanner         tells, byte by byte, what SQL text is: code, or
 *                      inside a quoted string ('...'), a q-string
 *                      (q'{...}'), a quoted name ("...") or a comment (--
 *                      to the end of the line, or a block comment).
 *   StatementSplitter  cuts SQL text, fed in chunks as it arrives (lines of
 *                      standard input, command-line arguments), into
 *                      statements ended by a terminator, as isql does: ";"
 *                      at first, changed by "SET TERM <new> <current>"
 *                      (TERMINATOR from TERM on); a terminator that is not
 *                      code does not count.
 *   IsqlCommandOf      isql's own commands (SET LIST, SHOW, ...), which
 *                      dbxsql takes or refuses and never sends.
 *   TextOrBytes        a text value as printed: its UTF-16 form, or the
 *                      bytes of a column without a character set.
 *   ResultPrinter      prints a result set as it arrives: as aligned
 *                      tables of up to kPageRows rows (column names, a
 *                      rule, one line per row, NULL as <null>, numbers
 *                      right-aligned, control characters escaped; a row
 *                      count at the end) or as CSV (a header line, fields
 *                      quoted when they need it, NULL as an empty unquoted
 *                      field).
 *   Format...          the texts of values: floating-point numbers and
 *                      the framework's value records (dates, times,
 *                      timestamps, decimals (TBcd) and bytes).
 *   MessageLines       a message as terminal-safe lines (a driver's
 *                      error: ServerMessageLines, the server's cause
 *                      first).
 *   ReturningNames     the names of the values a RETURNING clause gives.
 *   CountsRows         whether a statement's rows affected are shown.
 *   EndCommandOf       isql's QUIT and EXIT, which end the session.
 *   GoesOn             whether a COMMIT or ROLLBACK line's statement goes
 *                      on in the lines after it.
 *   IsolationLevelOf   the isolation levels "begin LEVEL" takes.
 *   MalformedPlace     where a statement's text stops being UTF-8.
 *
 * Texts are UTF-8 throughout (the driver's UTF-16 getters make them so).
 * Nothing here throws but std::bad_alloc. */
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DbxHost.h"

namespace dbxsql {

// A statement cut from the input, the line it began on and the byte of
// that line its first character is (both from 1).
struct TStatement {
  std::string Text;
  size_t Line = 0;
  size_t Column = 1;
};

// SQL text read one byte at a time, as the server's lexer reads it:
// whether each byte is code. A q-string is q or Q starting a word, a
// quote and a delimiter; it ends at the delimiter's closer followed by a
// quote (the closer of (, [, { and < is ), ], } and >, of any other byte
// that byte), the first one after the delimiter. A quote inside a
// q-string closes nothing. A comment's closing pair is no code, so "*/*"
// opens nothing.
class SqlScanner {
 public:
  enum class Kind : uint8_t {
    Code,          // code (also a quote, a q-string's q or a name's quote that opens)
    Quoted,        // inside a quoted string, q-string or name, or its closing quote
    Comment,       // inside a comment, or its closing pair
    CommentOpens,  // the second byte of "--" or "/*": the byte before it, read as code, opened a comment
  };
  Kind Step(char C) noexcept;
  // A comment is open (a line comment until its line ends).
  bool InComment() const noexcept { return FState == State::LineComment || FState == State::BlockComment; }
  // Neither a comment nor a quoted text is open.
  bool InCode() const noexcept { return FState == State::Code; }

 private:
  enum class State : uint8_t { Code, String, Name, QuoteOpen, QString, LineComment, BlockComment };
  State FState = State::Code;
  char FPrev = '\0';          // the byte before; '\0' for a comment's opening or closing pair
  char FBeforePrev = '\0';    // the one before that
  char FCloser = '\0';        // a q-string's closing delimiter
  bool FAfterCloser = false;  // the byte before (in a q-string) was its closer

  void Follow(char C) noexcept {
    FBeforePrev = FPrev;
    FPrev = C;
  }
};

// The code of one line: its text with each comment replaced by a blank;
// nothing when a block comment or a quoted text goes on past its end.
std::optional<std::string> LineCode(std::string_view Line);
// Whether Text, the lines that follow a COMMIT or ROLLBACK command line,
// continues its statement: its first code (comments passed over) is the
// terminator, WORK, RETAIN or TO. Nothing while Text holds only blanks and
// comments (one may still be open): a later line decides.
std::optional<bool> GoesOn(std::string_view Text, std::string_view Terminator);

class StatementSplitter {
 public:
  // Adds a chunk of text and answers the statements it completed, in
  // order, without their terminator and trimmed, each with the line its
  // first character is on. Statements that are blank or only comments are
  // dropped; "SET TERM" statements are taken here and not answered.
  std::vector<TStatement> Add(std::string_view Text);
  // A statement has begun: code waits for its terminator, or a comment
  // is open (text inside it is no command). A comment closed before any
  // code is no statement.
  bool Pending() const noexcept { return FCodeChars > 0 || FScanner.InComment(); }
  // The waiting code from its first character on (empty when none waits).
  std::string_view PendingText() const noexcept { return FCodeChars > 0 ? std::string_view(FText) : ""; }
  // The waiting code, trimmed (empty when none waits: a comment left open
  // is no statement); the splitter starts afresh.
  TStatement TakeRest();
  const std::string& Terminator() const noexcept { return FTerminator; }
  // Line numbers: a new source starts at line 1; a line its reader took
  // as a command (not fed here) still counts.
  void StartSource() noexcept {
    FLine = 1;
    FColumn = 1;
  }
  void CountLine() noexcept {
    ++FLine;
    FColumn = 1;
  }
  // The line the next text fed starts on.
  size_t Line() const noexcept { return FLine; }

 private:
  // Ends the statement collected so far (its terminator already cut off).
  void Finish(std::vector<TStatement>& Out);

  std::string FText;
  std::string FTerminator = ";";
  SqlScanner FScanner;
  size_t FCodeChars = 0;  // non-blank characters outside comments
  size_t FLine = 1;       // the line of the next character
  size_t FColumn = 1;     // its byte in that line
  size_t FStartLine = 1;  // where the waiting statement began
  size_t FStartColumn = 1;
};

// isql's commands that end the session, in any case, with or without a
// terminator, wherever a statement may start: QUIT rolls back, EXIT
// commits. No SQL statement begins with either word.
enum class TEndCommand { None, Quit, Exit };
// The command a statement (or the text waiting for its terminator) is:
// its first word decides.
TEndCommand EndCommandOf(std::string_view Statement);

// The isolation levels dbxsql begins a transaction at, each by the
// framework's number and by the name "isolation" prints: 0 read committed,
// 1 repeatable read, 4 snapshot.
// The level Text names, as a number or as its name (ASCII case ignored,
// words apart by any blanks); nothing for any other text.
std::optional<std::int64_t> IsolationLevelOf(std::string_view Text);
// The name of a level the driver reports: those above, "dirty read" (2),
// which the driver refuses to begin, and "custom" for any other.
std::string_view IsolationName(std::int64_t Level);
// The levels dbxsql begins at, for messages: "0 read committed, ...".
std::string IsolationLevelList();

// isql's own commands, which dbxsql never sends to the server. Each is
// known by its first word (a SET option by its second) from the letters
// isql abbreviates it to on ("SET STAT", "IN"); SET's options that are SQL
// (SET GENERATOR, SET STATISTICS) are not isql's. Those on another
// database (CONNECT, CREATE DATABASE or SCHEMA, DROP DATABASE) are known
// by their words in full, comments between them passed over. What dbxsql
// does with it:
struct TIsqlCommand {
  enum class Kind : uint8_t {
    None,         // no isql command
    AutoDdl,      // SET AUTODDL [ON|OFF]: taken
    Bail,         // SET BAIL [ON|OFF]: taken
    Help,         // HELP: taken
    Taken,        // what is in force already: SET SQL DIALECT 3, SET NAMES UTF8
    Transaction,  // SET TRANSACTION: refused (dbxsql chooses its transactions itself)
    Changes,      // refused; without it a script writes something else: INPUT, SET SQL
                  // DIALECT 1 or 2, SET NAMES of another set, SET PLANONLY, SET BULK_INSERT,
                  // CONNECT, CREATE DATABASE (or SCHEMA), DROP DATABASE
    Shows,        // refused; it changes only what is shown: SET LIST, SHOW, OUTPUT, ...
  };
  // The word of SET AUTODDL and SET BAIL: ON, OFF, none (which switches it
  // over) or another.
  enum class Switch : uint8_t { Over, On, Off, Bad };
  Kind What = Kind::None;
  std::string Name;  // isql's name for it, in capitals: "SET LIST", "SHOW", "SET SQL DIALECT"
  Switch Turn = Switch::Over;
};
TIsqlCommand IsqlCommandOf(std::string_view Statement);

// A place in the input: a line and a byte of it (both from 1).
struct TInputPlace {
  size_t Line = 0;
  size_t Byte = 0;
};
// Where the first sequence of Statement's text that is not UTF-8 stands in
// the input; nothing when the whole text is UTF-8.
std::optional<TInputPlace> MalformedPlace(const TStatement& Statement);

// Offsets of the "?" markers of a statement: those outside quoted strings,
// quoted names and comments.
std::vector<size_t> MarkerOffsets(std::string_view Sql);

// The first word of a statement's code and the rest after it ("" when
// none): blanks and comments before it are passed over, and it ends at a
// blank, "(", ";" or a comment ("create/*x*/table" starts with CREATE).
std::pair<std::string_view, std::string_view> FirstWord(std::string_view Sql);
// Whether two words are equal but for the case of ASCII letters.
bool SameWord(std::string_view A, std::string_view B);
// Whether Sql's code starts with the words of Phrase (apart by blanks),
// each a whole word, ASCII case ignored; blanks and comments between them
// are passed over ("create /* x */ Database 'a.fdb'" starts with "CREATE
// DATABASE").
bool StartsWithWords(std::string_view Sql, std::string_view Phrase);

// A value of a result set: nullopt is NULL.
using Cell = std::optional<std::string>;

// A text value as printed, from its UTF-16 form Wide (which the driver
// decoded) and its bytes Raw (as the connection sent them): the bytes
// where they are not UTF-8 and Wide is them decoded as UTF-8, each fault
// replaced (the driver decodes a column without a character set, NONE or
// OCTETS, in the system's code page, UTF-8: such a column prints the bytes
// it holds, as isql prints them); else Wide as UTF-8. A text of another
// set decodes to other characters, so it prints as Wide.
std::string TextOrBytes(std::u16string_view Wide, std::string_view Raw);

struct ColumnInfo {
  std::string Name;
  bool Numeric = false;  // right-aligned in the table
};

class ResultPrinter {
 public:
  enum class Style { Table, Csv };
  // Rows printed in one table page at most: a page's column widths are
  // measured on its own rows, so the memory held stays bounded.
  static constexpr size_t kPageRows = 100;

  // Csv writes the header at once and each row as it comes; Table keeps a
  // page of rows to know its widths and writes it when it is full.
  ResultPrinter(std::ostream& Out, Style How, std::vector<ColumnInfo> Columns);
  // Row holds one cell per column.
  void Row(std::vector<Cell> Row);
  // Writes what is kept (Table: the last page and "(N rows)"). A result
  // that stopped short (Interrupted) ends with "(N rows, interrupted)", or
  // with nothing more when no row came.
  void Finish(bool Interrupted = false);

 private:
  void WritePage();
  void WriteCsvLine(const std::vector<Cell>& Cells);

  std::ostream& FOut;
  Style FStyle;
  std::vector<ColumnInfo> FColumns;
  std::vector<std::vector<std::string>> FPage;  // table texts of the page's rows
  uint64_t FCount = 0;
  uint64_t FPages = 0;
};

// The values of a "bind" line for the "?" markers of the next statement:
// separated by blanks; a value in single quotes may hold blanks and
// doubled quotes; the bare word NULL (any case) is NULL, 'NULL' is the
// text. Nothing when a quote is not closed.
std::optional<std::vector<Cell>> ParseBindValues(std::string_view Line);

// Terminal columns of UTF-8 text: two for wide and full-width characters
// (CJK, emoji), none for combining marks and format characters, one for
// the others.
size_t DisplayWidth(std::string_view Utf8);

// Text safe to show on a terminal: line breaks and tabs as \n, \r, \t,
// other control characters (C0, DEL, C1) as \xHH or \u00HH.
std::string EscapeControls(std::string_view Utf8);
// A message as the lines to print: parts split at CR, LF or CRLF (empty
// parts dropped), each with its control characters escaped.
std::vector<std::string> MessageLines(std::string_view Utf8);
// A driver's error message as the lines to print, the server's cause
// first, as isql prints it. The driver puts the general text of the
// error's SQL code, ended by ".", before the server's own lines; where the
// server gave lines of its own that text goes (it names only the code's
// class, and often wrongly: "This operation is not defined for system
// tables.." for a table that exists). A message of one line stays.
std::vector<std::string> ServerMessageLines(std::string_view Utf8);

// The names of the values an INSERT, UPDATE, DELETE or MERGE (UPDATE OR
// INSERT too) gives back in its RETURNING clause, in order: an item's
// alias (after AS or without it), else a column's name (ID of old.ID),
// else the item's text with its blanks made single spaces. A name not in
// double quotes is in capitals, one in quotes as written. Nothing for any
// other statement and for one without RETURNING.
std::optional<std::vector<std::string>> ReturningNames(std::string_view Sql);

// A column's or parameter's type as its domain's row of RDB$FIELDS tells
// it: RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE, RDB$FIELD_PRECISION,
// RDB$FIELD_SCALE, the length of a text in characters and the name of its
// character set (empty: none).
struct TFieldType {
  int Type = 0;
  int SubType = 0;
  int Precision = 0;
  int Scale = 0;
  int Length = 0;
  std::string CharacterSet;
};
// The type as SQL declares it ("NUMERIC(9,2)", "VARCHAR(5) CHARACTER SET
// WIN1252", "BLOB SUB_TYPE 1 CHARACTER SET UTF8"); nothing for a type
// code it does not know.
std::optional<std::string> DeclaredType(const TFieldType& Field);

// Whether a statement that gives no result shows its rows affected: DML
// (INSERT, UPDATE, DELETE, MERGE, UPDATE OR INSERT) and EXECUTE BLOCK,
// whose rows the server counts, do; the others (DDL, SET GENERATOR,
// savepoints, COMMIT and ROLLBACK, EXECUTE PROCEDURE) print nothing, as in
// isql.
bool CountsRows(std::string_view Sql);

// The shortest decimal text that reads back as the same double. The driver
// gives FLOAT columns as doubles: a value that is exactly a float is shown
// as the shortest text that reads back as that float (a FLOAT 0.1 is
// "0.1").
std::string FormatDouble(double Value);
std::string FormatSingle(float Value);
// Places fixed digits after the point (a scaled number).
std::string FormatFixed(double Value, int Places);

// Day number of the framework (0001-01-01 is day 1): "YYYY-MM-DD".
std::string FormatDate(int32_t Day);
// Milliseconds since midnight: "HH:MM:SS" with ".mmm" when not 0.
std::string FormatTime(int32_t Millis);
// "YYYY-MM-DD HH:MM:SS" with the fraction (milliseconds) when not 0.
std::string FormatTimeStamp(const dbxhost::SQLTimeStamp& Ts);
// The decimal text of a TBcd ("-12.50" for precision 4, 2 places), with
// at least MinPlaces digits after the point (a NUMERIC's scale: its zero
// may come as a TBcd of no places); the nibbles beyond its precision are
// ignored; "?" for a malformed value.
std::string FormatBcd(const dbxhost::Bcd& Value, unsigned MinPlaces = 0);
// Lower-case hexadecimal digits, two per byte.
std::string FormatHex(const uint8_t* Bytes, size_t Count);

}  // namespace dbxsql
