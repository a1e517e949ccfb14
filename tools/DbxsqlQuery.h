/* DbxsqlQuery: runs one SQL statement of dbxsql through the driver's
 * exports and prints what it gives.
 *
 * A statement without parameters goes through DBXCommand_ExecuteImmediate;
 * one with bound values is prepared (DBXCommand_Prepare), each value is
 * declared as a UTF-16 string input (the server converts it to the
 * marker's type) or set to NULL, and executed. Bound values must match the
 * statement's "?" markers in number. A result set is printed with
 * ResultPrinter as its rows arrive (every column read with the getter of
 * its framework type; text of the connection's character set converted to
 * UTF-8 once the set is known; a binary blob as its size in a table and
 * as hexadecimal digits in CSV); any other statement prints its rows
 * affected.
 * EXECUTE PROCEDURE of a procedure with output parameters runs as an
 * EXECUTE BLOCK that returns them, so they print as a one-row result. A
 * failure prints "error at line N: " and the message the driver kept, one
 * part a line, on the error stream, after flushing the output stream; the
 * session goes on.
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
#include <memory>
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
  // reported).
  bool Run(const std::string& Sql, const std::vector<Cell>& Params, size_t Line);
  using Rows = std::vector<std::vector<Cell>>;
  // Runs Sql with Params and keeps its rows in Kept (none for a statement
  // without a result), printing nothing on the output stream; false when a
  // step failed (reported on the error stream).
  bool Collect(const std::string& Sql, const std::vector<Cell>& Params, Rows& Kept);
  // Reports a failure of the statement on line Line: "error at line N: "
  // (no line number when Line is 0), Step, and Message one part a line.
  void Report(size_t Line, const std::string& Step, const std::string& Message);
  // Asks the server for the connection's character set (one query, shown
  // nowhere); text is converted from it from then on. When the server does
  // not tell, text passes as the driver gives it.
  void LearnCharacterSet();

 private:
  struct Column {
    std::string Name;
    int64_t Type = 0;
    int64_t SubType = 0;
    int64_t Length = 0;
    int64_t Precision = 0;
    int64_t Scale = 0;  // digits after the point of a scaled number
  };
  // Runs Sql with Params on a new command; Print (or keep in Kept, when
  // given) a result set, else print the rows affected.
  bool RunOne(const std::string& Sql, const std::vector<Cell>& Params, Rows* Kept);
  bool Execute(dbxhost::Handle Command, const std::string& Sql, const std::vector<Cell>& Params,
               dbxhost::Handle& Reader);
  bool Print(dbxhost::Handle Reader, Rows* Kept);
  bool Describe(dbxhost::Handle Reader, std::vector<Column>& Columns);
  // The statement that shows Sql's output parameters when it is EXECUTE
  // PROCEDURE of a procedure that has some; nothing otherwise.
  std::optional<std::string> ProcedureWithOutputs(const std::string& Sql, const std::vector<Cell>& Params);
  // The value of the current row's column Ordinal as text.
  Cell Value(dbxhost::Handle Reader, int64_t Ordinal, const Column& C);
  Cell Blob(dbxhost::Handle Reader, int64_t Ordinal, const Column& C);
  Cell Bytes(dbxhost::Handle Reader, int64_t Ordinal, const Column& C);
  // Text of the connection's character set as UTF-8.
  std::string Text(std::string Bytes) const;
  // Reports a failure with the message kept on From.
  bool Fail(const std::string& Step, dbxhost::Result R, dbxhost::Handle From);

  const dbxhost::DriverLibrary& FLib;
  const dbxhost::DriverApi& FApi;
  dbxhost::Handle FConnection;
  std::ostream& FOut;
  std::ostream& FErr;
  ResultPrinter::Style FStyle;
  std::function<bool()> FInterrupted;
  size_t FLine = 0;                       // the line of the statement running
  std::unique_ptr<ConnectionText> FText;  // the connection's set, once known and converted
};

}  // namespace dbxsql
