/* DbxsqlQuery: runs one SQL statement of dbxsql through the driver's
 * exports and prints what it gives.
 *
 * A statement without parameters goes through DBXCommand_ExecuteImmediate;
 * one with bound values is prepared (DBXCommand_Prepare), each value is
 * declared as a UTF-16 string input (the server converts it to the
 * marker's type) or set to NULL, and executed. A result set is printed
 * with ResultPrinter (every row, every column read with the getter of its
 * framework type); any other statement prints its rows affected. A
 * failure prints "error: " and the message the driver kept, on the error
 * stream, after flushing the output stream; the session goes on.
 *
 * The command and reader of a statement are closed before Run returns. */
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "DbxHost.h"
#include "DbxsqlText.h"

namespace dbxsql {

class QueryRunner {
 public:
  QueryRunner(const dbxhost::DriverLibrary& Lib, dbxhost::Handle Connection, std::ostream& Out, std::ostream& Err,
              ResultPrinter::Style How);

  // Runs Sql with Params for its "?" markers (none: run as it is); false
  // when a step failed (already reported).
  bool Run(const std::string& Sql, const std::vector<Cell>& Params);

 private:
  struct Column {
    std::string Name;
    int64_t Type = 0;
    int64_t SubType = 0;
    int64_t Length = 0;
  };
  bool Execute(dbxhost::Handle Command, const std::string& Sql, const std::vector<Cell>& Params,
               dbxhost::Handle& Reader);
  bool Print(dbxhost::Handle Reader);
  bool Describe(dbxhost::Handle Reader, std::vector<Column>& Columns);
  // The value of the current row's column Ordinal as text.
  Cell Value(dbxhost::Handle Reader, int64_t Ordinal, const Column& C);
  Cell Blob(dbxhost::Handle Reader, int64_t Ordinal, const Column& C);
  Cell Bytes(dbxhost::Handle Reader, int64_t Ordinal, const Column& C);
  // Reports a failure with the message kept on From.
  bool Fail(const std::string& Step, dbxhost::Result R, dbxhost::Handle From);

  const dbxhost::DriverLibrary& FLib;
  const dbxhost::DriverApi& FApi;
  dbxhost::Handle FConnection;
  std::ostream& FOut;
  std::ostream& FErr;
  ResultPrinter::Style FStyle;
};

}  // namespace dbxsql
