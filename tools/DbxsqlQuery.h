/* DbxsqlQuery: runs one SQL statement of dbxsql through the driver's
 * exports and prints what it gives.
 *
 * A statement without parameters goes through DBXCommand_ExecuteImmediate;
 * one with bound values is prepared (DBXCommand_Prepare), each value is
 * declared as a UTF-16 string input (the server converts it to the
 * marker's type) or set to NULL, and executed. Bound values must match the
 * statement's "?" markers in number. A result set is printed with
 * ResultPrinter as its rows arrive: exactly the select list's columns,
 * each read with the getter of its framework type (text and text blobs
 * through the UTF-16 getters, so that the driver decodes them from the
 * connection's set; a binary blob as its size in a table and as
 * hexadecimal digits in CSV; an array as NULL or its elements in one
 * field; a text that the driver decoded from a column without a character
 * set as UTF-8 it is not, as its bytes: TextOrBytes). The values a
 * RETURNING clause gives back are read from the
 * command's output parameters and print as a one-row result; EXECUTE
 * PROCEDURE of a procedure with output parameters (a packaged one too)
 * runs as an EXECUTE BLOCK that returns them, so they print as a one-row
 * result as well. DML and EXECUTE BLOCK without a result print their rows
 * affected; other statements nothing. A failure prints "error at line N: "
 * and the message the driver kept, the server's cause first, one part a
 * line, on the error stream, after flushing the output stream; the session
 * goes on.
 *
 * Interruption: Run asks Interrupted before each row; when it answers true
 * the rows stop, the result is closed and the statement counts as failed.
 * A result that stops short (interrupted, or a failed fetch such as a
 * cancelled one) ends with "(N rows, interrupted)", or with nothing when no
 * row came.
 *
 * The command and reader of a statement are closed before Run returns. */
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "DbxHost.h"
#include "DbxsqlText.h"

namespace dbxsql {

class QueryRunner {
 public:
  QueryRunner(const dbxhost::DriverLibrary& Lib, dbxhost::Handle Connection, std::ostream& Out, std::ostream& Err,
              ResultPrinter::Style How, std::function<bool()> Interrupted);

  // Runs Sql, which began on input line Line, with Params for its "?"
  // markers (none: run as it is); false when a step failed (already
  // reported). The same as Plan, then Send.
  bool Run(const std::string& Sql, const std::vector<Cell>& Params, size_t Line);
  // What Run sends for Sql: Sql, or for EXECUTE PROCEDURE of a procedure
  // with outputs the EXECUTE BLOCK that returns them (its parameters read
  // in the current transaction). Nothing when Params do not match Sql's
  // markers (reported).
  std::optional<std::string> Plan(const std::string& Sql, const std::vector<Cell>& Params, size_t Line);
  // Runs Text, which Plan gave for the statement on Run's Line, with
  // Params; false when a step failed (reported).
  bool Send(const std::string& Text, const std::vector<Cell>& Params);
  // The driver's command types of the commands that run the statements and
  // of those that read what a statement needs from the metadata (an
  // EXECUTE PROCEDURE's outputs): which transactions they run and are
  // compiled in. Both "Dbx.SQL" (the current transaction) by default.
  void SetCommandTypes(std::u16string_view Statement, std::u16string_view Lookup) {
    FStatementType = Statement;
    FLookupType = Lookup;
  }
  using Rows = std::vector<std::vector<Cell>>;
  // Runs Sql with Params and keeps its rows in Kept (none for a statement
  // without a result), printing nothing on the output stream; false when a
  // step failed (reported on the error stream).
  bool Collect(const std::string& Sql, const std::vector<Cell>& Params, Rows& Kept);
  // Reports a failure of the statement on line Line: "error at line N: "
  // (no line number when Line is 0), Step, and Message one part a line
  // (or Lines, one a line).
  void Report(size_t Line, const std::string& Step, const std::string& Message);
  void Report(size_t Line, const std::string& Step, const std::vector<std::string>& Lines);
  // Reports a step of the statement on line Line that answered R, with the
  // message kept on From (the server's lines first); false.
  bool Fail(size_t Line, const std::string& Step, dbxhost::Result R, dbxhost::Handle From);

 private:
  struct Column {
    int64_t Ordinal = 0;  // of the reader's column or the command's parameter
    std::string Name;
    int64_t Type = 0;
    int64_t SubType = 0;
    int64_t Length = 0;
    int64_t Precision = 0;  // of an array: its elements in the first dimension
    int64_t Scale = 0;      // digits after the point of a scaled number
    size_t End = 0;         // past the columns of an array's elements that follow it
  };
  // Runs Sql with Params on a new command; Print (or keep in Kept, when
  // given) a result set or the values a RETURNING clause gives back, else
  // print the rows affected.
  bool RunOne(const std::string& Sql, const std::vector<Cell>& Params, Rows* Kept);
  bool Execute(dbxhost::Handle Command, const std::string& Sql, const std::vector<Cell>& Params,
               dbxhost::Handle& Reader);
  bool Print(dbxhost::Handle Reader, Rows* Kept);
  // The output parameters of Command from the one at First on, named
  // Names, as one row.
  bool PrintOutputs(dbxhost::Handle Command, size_t First, const std::vector<std::string>& Names, Rows* Kept);
  // Prints (or keeps) the rows of From: every row of a reader (Fetch), or
  // the one row of a command's outputs.
  bool PrintRows(dbxhost::Handle From, const std::vector<Column>& Columns, Rows* Kept, bool Fetch);
  bool Describe(dbxhost::Handle Reader, std::vector<Column>& Columns);
  // The statement that shows Sql's output parameters when it is EXECUTE
  // PROCEDURE of a procedure that has some; nothing otherwise.
  std::optional<std::string> ProcedureWithOutputs(const std::string& Sql, const std::vector<Cell>& Params);
  // The value of column C of the current row (of a reader, or of a
  // command's outputs) as text.
  Cell Value(dbxhost::Handle Reader, const Column& C);
  Cell Text(dbxhost::Handle Reader, const Column& C);
  Cell Blob(dbxhost::Handle Reader, const Column& C);
  Cell Bytes(dbxhost::Handle Reader, const Column& C);
  // The array of Columns[At] from the columns of its elements after it.
  Cell Array(dbxhost::Handle Reader, const std::vector<Column>& Columns, size_t At);
  // Reports a failure with the message kept on From.
  bool Fail(const std::string& Step, dbxhost::Result R, dbxhost::Handle From);

  const dbxhost::DriverLibrary& FLib;
  const dbxhost::DriverApi& FApi;
  dbxhost::Handle FConnection;
  std::ostream& FOut;
  std::ostream& FErr;
  ResultPrinter::Style FStyle;
  std::function<bool()> FInterrupted;
  size_t FLine = 0;      // the line of the statement running
  std::string FBytes;    // room for a value's bytes, kept from value to value
  std::u16string FWide;  // room for a value's UTF-16 text, likewise
  std::u16string FStatementType = u"Dbx.SQL";
  std::u16string FLookupType = u"Dbx.SQL";
};

}  // namespace dbxsql
