/* DbxsqlText: the text side of dbxsql, with no driver behind it.
 *
 *   StatementSplitter  cuts SQL text, fed in chunks as it arrives (lines of
 *                      standard input, command-line arguments), into
 *                      statements ended by a terminator, as isql does: ";"
 *                      at first, changed by "SET TERM <new> <current>"; a
 *                      terminator inside a quoted string ('...'), a quoted
 *                      name ("...") or a comment (-- to the end of the
 *                      line, or a block comment) does not count.
 *   ResultPrinter      prints a result set as an aligned table (column
 *                      names, a rule, one line per row, NULL as <null>,
 *                      numbers right-aligned, a row count) or as CSV (a
 *                      header line, fields quoted when they need it, NULL
 *                      as an empty unquoted field).
 *   Format...          the texts of the framework's value records: dates,
 *                      times, timestamps, decimals (TBcd) and bytes.
 *
 * Texts are UTF-8 throughout. Nothing here throws but std::bad_alloc. */
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DbxHost.h"

namespace dbxsql {

class StatementSplitter {
 public:
  // Adds a chunk of text and answers the statements it completed, in
  // order, without their terminator and trimmed. Statements that are blank
  // or only comments are dropped; "SET TERM" statements are taken here and
  // not answered.
  std::vector<std::string> Add(std::string_view Text);
  // Some text that is neither blank nor comment waits for its terminator.
  bool Pending() const noexcept { return FCodeChars > 0; }
  // The waiting text, trimmed (empty when nothing waits); the splitter
  // starts afresh.
  std::string TakeRest();
  const std::string& Terminator() const noexcept { return FTerminator; }

 private:
  enum class State { Code, String, Name, LineComment, BlockComment };
  // Ends the statement collected so far (its terminator already cut off).
  void Finish(std::vector<std::string>& Out);

  std::string FText;
  std::string FTerminator = ";";
  State FState = State::Code;
  size_t FCommentStart = 0;  // length of the text when the comment opened
  size_t FCodeChars = 0;     // non-blank characters outside comments
};

// A value of a result set: nullopt is NULL.
using Cell = std::optional<std::string>;

struct ColumnInfo {
  std::string Name;
  bool Numeric = false;  // right-aligned in the table
};

class ResultPrinter {
 public:
  enum class Style { Table, Csv };
  // Csv writes the header at once and each row as it comes; Table keeps
  // the rows until Finish to know the widths.
  ResultPrinter(std::ostream& Out, Style How, std::vector<ColumnInfo> Columns);
  // Row holds one cell per column.
  void Row(std::vector<Cell> Row);
  // Writes what is kept (Table: the table and "(N rows)").
  void Finish();

 private:
  void WriteTable();
  void WriteCsvLine(const std::vector<Cell>& Cells);

  std::ostream& FOut;
  Style FStyle;
  std::vector<ColumnInfo> FColumns;
  std::vector<std::vector<Cell>> FRows;
  uint64_t FCount = 0;
};

// The values of a "bind" line for the "?" markers of the next statement:
// separated by blanks; a value in single quotes may hold blanks and
// doubled quotes; the bare word NULL (any case) is NULL, 'NULL' is the
// text. Nothing when a quote is not closed.
std::optional<std::vector<Cell>> ParseBindValues(std::string_view Line);

// Characters (code points) of UTF-8 text: the width the table gives it.
size_t DisplayWidth(std::string_view Utf8);

// Day number of the framework (0001-01-01 is day 1): "YYYY-MM-DD".
std::string FormatDate(int32_t Day);
// Milliseconds since midnight: "HH:MM:SS" with ".mmm" when not 0.
std::string FormatTime(int32_t Millis);
// "YYYY-MM-DD HH:MM:SS" with the fraction (milliseconds) when not 0.
std::string FormatTimeStamp(const dbxhost::SQLTimeStamp& Ts);
// The decimal text of a TBcd ("-12.50" for precision 4, 2 places); the
// nibbles beyond its precision are ignored; "?" for a malformed value.
std::string FormatBcd(const dbxhost::Bcd& Value);
// Lower-case hexadecimal digits, two per byte.
std::string FormatHex(const uint8_t* Bytes, size_t Count);

}  // namespace dbxsql
