/* DbxsqlQuery: one statement through the exports; see DbxsqlQuery.h. */
#include "DbxsqlQuery.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <sstream>
#include <utility>

namespace dbxsql {

using dbxhost::Handle;
using dbxhost::Result;

namespace {

// Framework type numbers the printer reads.
enum FrameworkType : int64_t {
  kString = 1,
  kDate = 2,
  kBlob = 3,
  kBoolean = 4,
  kInt16 = 5,
  kInt32 = 6,
  kDouble = 7,
  kBcd = 8,
  kFixedBytes = 9,
  kTime = 10,
  kUInt16 = 12,
  kUInt32 = 13,
  kVarBytes = 15,
  kInt64 = 18,
  kObject = 20,  // structured: the driver gives an ARRAY column so
  kTimeStamp = 24,
  kFMTBcd = 25,
  kWideString = 26,
  kSingle = 27,
  kInt8 = 28,
  kUInt8 = 29,
};
// The precision the driver gives a DOUBLE PRECISION or FLOAT column; a
// NUMERIC or DECIMAL it keeps in an integer and hands over as a double has
// its integer's digits (at most 20).
constexpr int64_t kFloatingPrecision = 38;
constexpr int64_t kTextBlob = 22;
constexpr int64_t kWideTextBlob = 32;
constexpr int64_t kInputParameter = 1;
constexpr int64_t kOutputParameter = 2;

// A getter that answered a failure: ends the statement's output.
struct GetterFailed {
  std::string Step;
  Result Code;
};

void Check(Result R, const char* Step) {
  if (R != dbxhost::DBXErrNone) throw GetterFailed{Step, R};
}

bool IsNumeric(int64_t Type) {
  switch (Type) {
    case kInt16:
    case kInt32:
    case kDouble:
    case kBcd:
    case kUInt16:
    case kUInt32:
    case kInt64:
    case kFMTBcd:
    case kSingle:
    case kInt8:
    case kUInt8: return true;
    default: return false;
  }
}

// Reads a value of type T with Get (reader, ordinal, T*, null flag) and
// writes it with Format; NULL when the flag says so.
template <class T, class Get, class Format>
Cell Scalar(Get get, Handle Reader, int64_t Ordinal, const char* Step, Format format) {
  T value{};
  std::int32_t isNull = 0;
  Check(get(Reader, Ordinal, &value, &isNull), Step);
  if (isNull != 0) return std::nullopt;
  return format(value);
}

std::string Integer(long long V) { return std::to_string(V); }

// Text in Quote characters, a Quote inside it doubled: an SQL name in
// double quotes, an SQL string in single quotes.
std::string Quoted(std::string_view Text, char Quote = '"') {
  std::string out(1, Quote);
  for (const char c : Text) {
    out += c;
    if (c == Quote) out += c;
  }
  return out + Quote;
}

// One part of a name at Text[At] as the server stores it (a quoted one as
// written, another in capitals); At moves past it. Nothing when no name
// starts there or its quote is not closed.
std::optional<std::string> NamePart(std::string_view Text, size_t& At) {
  std::string name;
  if (At < Text.size() && Text[At] == '"') {
    for (++At;; ++At) {
      if (At >= Text.size()) return std::nullopt;
      if (Text[At] == '"' && !(At + 1 < Text.size() && Text[At + 1] == '"')) break;
      if (Text[At] == '"') ++At;
      name += Text[At];
    }
    ++At;
    return name;
  }
  for (; At < Text.size() &&
         (std::isalnum(static_cast<unsigned char>(Text[At])) || Text[At] == '_' || Text[At] == '$');
       ++At)
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(Text[At])));
  if (name.empty()) return std::nullopt;
  return name;
}

// The procedure that starts Text (after blanks), PACKAGE.NAME or NAME, and
// the text after it.
struct TProcedureName {
  std::optional<std::string> Package;
  std::string Name;
  std::string_view Rest;
};
std::optional<TProcedureName> ProcedureName(std::string_view Text) {
  size_t i = Text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return std::nullopt;
  std::optional<std::string> first = NamePart(Text, i);
  if (!first) return std::nullopt;
  if (i >= Text.size() || Text[i] != '.') return TProcedureName{std::nullopt, std::move(*first), Text.substr(i)};
  ++i;
  std::optional<std::string> second = NamePart(Text, i);
  if (!second) return std::nullopt;
  return TProcedureName{std::move(first), std::move(*second), Text.substr(i)};
}

// The type of an output parameter from its row of the look-up: its name,
// its domain, then its domain's type (TFieldType's members in order); the
// domain's when the type is none DeclaredType knows.
std::string OutputType(const std::vector<Cell>& Row) {
  const auto number = [&](size_t At) {
    int n = 0;
    if (const Cell& c = Row[At]) std::from_chars(c->data(), c->data() + c->size(), n);
    return n;
  };
  const TFieldType field{number(2), number(3), number(4), number(5), number(6), Row[7].value_or("")};
  return DeclaredType(field).value_or("TYPE OF " + Quoted(*Row[1]));
}

}  // namespace

QueryRunner::QueryRunner(const dbxhost::DriverLibrary& Lib, Handle Connection, std::ostream& Out,
                         std::ostream& Err, ResultPrinter::Style How, std::function<bool()> Interrupted)
    : FLib(Lib),
      FApi(Lib.Api()),
      FConnection(Connection),
      FOut(Out),
      FErr(Err),
      FStyle(How),
      FInterrupted(std::move(Interrupted)) {}

void QueryRunner::Report(size_t Line, const std::string& Step, const std::string& Message) {
  Report(Line, Step, MessageLines(Message));
}

void QueryRunner::Report(size_t Line, const std::string& Step, const std::vector<std::string>& Lines) {
  FOut.flush();
  FErr << "error";
  if (Line > 0) FErr << " at line " << Line;
  FErr << ": " << Step;
  for (size_t i = 0; i < Lines.size(); ++i) FErr << (i == 0 ? ": " : "\n  ") << Lines[i];
  FErr << std::endl;
}

bool QueryRunner::Fail(size_t Line, const std::string& Step, Result R, Handle From) {
  const std::u16string message = From != nullptr ? FLib.ErrorMessage(From) : std::u16string();
  Report(Line, Step + ": " + dbxhost::ResultName(R), ServerMessageLines(dbxhost::ToUtf8(message)));
  return false;
}

bool QueryRunner::Fail(const std::string& Step, Result R, Handle From) { return Fail(FLine, Step, R, From); }

bool QueryRunner::Run(const std::string& Sql, const std::vector<Cell>& Params, size_t Line) {
  const std::optional<std::string> text = Plan(Sql, Params, Line);
  return text && Send(*text, Params);
}

std::optional<std::string> QueryRunner::Plan(const std::string& Sql, const std::vector<Cell>& Params,
                                             size_t Line) {
  FLine = Line;
  const size_t markers = MarkerOffsets(Sql).size();
  if (!Params.empty() && Params.size() != markers) {
    const std::string values = std::to_string(Params.size()) + (Params.size() == 1 ? " value is" : " values are");
    const std::string has = markers == 0 ? std::string("no") : std::to_string(markers);
    Report(Line, "bind",
           values + " bound but the statement has " + has + (markers == 1 ? " ? marker" : " ? markers"));
    return std::nullopt;
  }
  return ProcedureWithOutputs(Sql, Params).value_or(Sql);
}

bool QueryRunner::Send(const std::string& Text, const std::vector<Cell>& Params) {
  return RunOne(Text, Params, nullptr);
}

bool QueryRunner::Collect(const std::string& Sql, const std::vector<Cell>& Params, Rows& Kept) {
  return RunOne(Sql, Params, &Kept);
}

bool QueryRunner::RunOne(const std::string& Sql, const std::vector<Cell>& Params, Rows* Kept) {
  Handle command = nullptr;
  const Result created = FApi.DBXConnection_CreateCommand(FConnection, FStatementType.c_str(), &command);
  if (created != dbxhost::DBXErrNone) return Fail("create command", created, FConnection);
  Handle reader = nullptr;
  bool ok = Execute(command, Sql, Params, reader);
  if (ok && reader != nullptr) {
    ok = Print(reader, Kept);
  } else if (const std::optional<std::vector<std::string>> returned = ok ? ReturningNames(Sql) : std::nullopt) {
    ok = PrintOutputs(command, Params.size(), *returned, Kept);
  } else if (ok && Kept == nullptr && CountsRows(Sql)) {
    std::int64_t rows = 0;
    const Result r = FApi.DBXCommand_GetRowsAffected(command, &rows);
    if (r != dbxhost::DBXErrNone) {
      ok = Fail("rows affected", r, command);
    } else if (FStyle == ResultPrinter::Style::Table) {
      FOut << "rows affected: " << rows << "\n";
    }
  }
  // Closing the reader commits a statement's work under the automatic
  // commit: a commit that failed (its work rolled back) fails the statement.
  if (reader != nullptr) {
    if (const Result closed = FApi.DBXBase_Close(reader); closed != dbxhost::DBXErrNone)
      ok = Fail("commit", closed, reader);
  }
  FApi.DBXBase_Close(command);
  return ok;
}

std::optional<std::string> QueryRunner::ProcedureWithOutputs(const std::string& Sql,
                                                             const std::vector<Cell>& Params) {
  const auto [first, afterFirst] = FirstWord(Sql);
  const auto [second, afterSecond] = FirstWord(afterFirst);
  if (!SameWord(first, "EXECUTE") || !SameWord(second, "PROCEDURE")) return std::nullopt;
  const std::optional<TProcedureName> procedure = ProcedureName(afterSecond);
  if (!procedure) return std::nullopt;
  // Its output parameters and their types; a failed look-up (kept quiet:
  // the statement itself reports what is wrong) runs the statement as it
  // is. The types are spelt out: a domain the server made for a procedure
  // replaced after the transaction began is unknown in it.
  Rows outputs;
  {
    std::ostringstream silent;
    QueryRunner lookup(FLib, FConnection, silent, silent, FStyle, nullptr);
    lookup.SetCommandTypes(FLookupType, FLookupType);
    if (!lookup.Collect(
            "SELECT TRIM(P.RDB$PARAMETER_NAME), TRIM(P.RDB$FIELD_SOURCE), F.RDB$FIELD_TYPE, "
            "F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_PRECISION, F.RDB$FIELD_SCALE, "
            "COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), TRIM(C.RDB$CHARACTER_SET_NAME) "
            "FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE "
            "LEFT JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
            "WHERE P.RDB$PROCEDURE_NAME = ? AND P.RDB$PACKAGE_NAME IS NOT DISTINCT FROM ? AND "
            "P.RDB$PARAMETER_TYPE = 1 ORDER BY P.RDB$PARAMETER_NUMBER",
            {procedure->Name, procedure->Package}, outputs))
      return std::nullopt;
  }
  if (outputs.empty()) return std::nullopt;
  // EXECUTE BLOCK takes no "?" in its body: bound values become its inputs.
  std::string args(procedure->Rest), inputs;
  const std::vector<size_t> markers = MarkerOffsets(args);
  for (size_t i = markers.size(); i-- > 0;) {
    const std::string name = Quoted("DBXSQL_P" + std::to_string(i + 1));
    args.replace(markers[i], 1, ":" + name);
    inputs.insert(0, (i > 0 ? ", " : "") + name + " VARCHAR(8191) = ?");
  }
  std::string returns, values;
  for (const auto& row : outputs) {
    if (row.size() != 8 || !row[0] || !row[1]) return std::nullopt;
    returns += (returns.empty() ? "" : ", ") + Quoted(*row[0]) + " " + OutputType(row);
    values += (values.empty() ? ":" : ", :") + Quoted(*row[0]);
  }
  if (!Params.empty()) inputs = "(" + inputs + ") ";
  const std::string name = (procedure->Package ? Quoted(*procedure->Package) + "." : "") + Quoted(procedure->Name);
  return "EXECUTE BLOCK " + inputs + "RETURNS (" + returns + ") AS BEGIN EXECUTE PROCEDURE " + name + args +
         " RETURNING_VALUES " + values + "; SUSPEND; END";
}

bool QueryRunner::Execute(Handle Command, const std::string& Sql, const std::vector<Cell>& Params,
                          Handle& Reader) {
  const std::u16string text = dbxhost::ToUtf16(Sql);
  if (Params.empty()) {
    const Result r = FApi.DBXCommand_ExecuteImmediate(Command, text.c_str(), &Reader);
    return r == dbxhost::DBXErrNone || Fail("execute", r, Command);
  }
  const auto count = static_cast<std::int64_t>(Params.size());
  Result r = FApi.DBXCommand_Prepare(Command, text.c_str(), count);
  if (r != dbxhost::DBXErrNone) return Fail("prepare", r, Command);
  Handle row = nullptr;
  r = FApi.DBXCommand_CreateParameterRow(Command, &row);
  if (r != dbxhost::DBXErrNone) return Fail("parameter row", r, Command);
  for (std::int64_t i = 0; i < count; ++i) {
    const Cell& v = Params[static_cast<size_t>(i)];
    const std::u16string value = v ? dbxhost::ToUtf16(*v) : std::u16string();
    const auto size = static_cast<std::int64_t>(value.size() * 2 + 2);
    r = FApi.DBXParameterRow_SetParameterType(row, i, u"", 0, kInputParameter, kWideString, 0, size, 0, 0);
    if (r == dbxhost::DBXErrNone)
      r = v ? FApi.DBXWritableRow_SetWideString(row, i, value.c_str()) : FApi.DBXWritableRow_SetNull(row, i);
    if (r != dbxhost::DBXErrNone) return Fail("parameter " + std::to_string(i + 1), r, Command);
  }
  r = FApi.DBXCommand_Execute(Command, &Reader);
  return r == dbxhost::DBXErrNone || Fail("execute", r, Command);
}

namespace {

// The end of the columns that make up column At of C: itself, and for an
// array the columns of its elements that follow it, depth first (an array
// of two dimensions has an array column for each element of the first,
// each followed by its elements); never past the last column.
template <class Columns>
size_t SubtreeEnd(const Columns& C, size_t At) {
  size_t end = At + 1;
  if (C[At].Type != kObject) return end;
  for (std::int64_t i = 0; i < C[At].Precision && end < C.size(); ++i) end = SubtreeEnd(C, end);
  return end;
}

}  // namespace

bool QueryRunner::Describe(Handle Reader, std::vector<Column>& Columns) {
  std::int64_t count = 0;
  const Result r = FApi.DBXReader_GetColumnCount(Reader, &count);
  if (r != dbxhost::DBXErrNone) return Fail("column count", r, Reader);
  for (std::int64_t i = 0; i < count; ++i) {
    char16_t name[1024] = {};
    Column c;
    c.Ordinal = i;
    std::int64_t flags = 0;
    const Result m = FApi.DBXReader_GetColumnMetadata(Reader, i, name, &c.Type, &c.SubType, &c.Length,
                                                      &c.Precision, &c.Scale, &flags);
    if (m != dbxhost::DBXErrNone) return Fail("column " + std::to_string(i + 1), m, Reader);
    name[std::size(name) - 1] = u'\0';
    c.Name = dbxhost::ToUtf8(name);
    Columns.push_back(std::move(c));
  }
  for (size_t i = 0; i < Columns.size(); ++i) Columns[i].End = SubtreeEnd(Columns, i);
  return true;
}

bool QueryRunner::Print(Handle Reader, Rows* Kept) {
  std::vector<Column> columns;
  return Describe(Reader, columns) && PrintRows(Reader, columns, Kept, true);
}

bool QueryRunner::PrintOutputs(Handle Command, size_t First, const std::vector<std::string>& Names, Rows* Kept) {
  std::int64_t count = 0;
  Result r = FApi.DBXCommand_GetParameterCount(Command, &count);
  if (r != dbxhost::DBXErrNone) return Fail("parameter count", r, Command);
  std::vector<Column> columns;
  for (auto i = static_cast<std::int64_t>(First); i < count; ++i) {
    Column c;
    c.Ordinal = i;
    const auto k = static_cast<size_t>(i) - First;
    c.Name = k < Names.size() ? Names[k] : std::string();
    c.End = k + 1;
    // Declared without a type, an output keeps the one the server describes.
    r = FApi.DBXParameterRow_SetParameterType(Command, i, u"", 0, kOutputParameter, 0, 0, 0, 0, 0);
    std::int32_t nullable = 0;
    if (r == dbxhost::DBXErrNone)
      r = FApi.DBXCommand_GetParameterType(Command, i, &c.Type, &c.SubType, &c.Length, &c.Precision, &c.Scale,
                                           &nullable);
    if (r != dbxhost::DBXErrNone) return Fail("output " + std::to_string(k + 1), r, Command);
    columns.push_back(std::move(c));
  }
  return PrintRows(Command, columns, Kept, false);
}

bool QueryRunner::PrintRows(Handle From, const std::vector<Column>& Columns, Rows* Kept, bool Fetch) {
  // Exactly the select list's columns: an array's elements show in its own.
  std::vector<size_t> shown;
  std::vector<ColumnInfo> info;
  size_t room = 1;  // text units the longest text may take
  for (size_t i = 0; i < Columns.size(); i = Columns[i].End) {
    shown.push_back(i);
    info.push_back({Columns[i].Name, IsNumeric(Columns[i].Type)});
  }
  for (const Column& c : Columns)
    if (c.Type == kString || c.Type == kWideString)
      room = std::max(room, static_cast<size_t>(std::max<std::int64_t>(c.Length, 1)));
  // The length counts the terminator; a character takes up to 2 UTF-16
  // units, and an 8-bit text no more units than bytes.
  if (FWide.size() < room * 2 + 8) FWide.resize(room * 2 + 8);
  std::ostringstream none;
  ResultPrinter printer(Kept != nullptr ? none : FOut, FStyle, std::move(info));
  try {
    for (bool more = true; more; more = Fetch) {
      if (FInterrupted && FInterrupted()) {
        printer.Finish(true);
        Report(FLine, "interrupted", "the rest of the result was not read");
        return false;
      }
      if (Fetch) {
        const Result next = FApi.DBXReader_Next(From);
        if (next == dbxhost::DBXErrEOF) break;
        Check(next, "next row");
      }
      std::vector<Cell> row;
      row.reserve(shown.size());
      for (const size_t i : shown)
        row.push_back(Columns[i].End > i + 1 ? Array(From, Columns, i) : Value(From, Columns[i]));
      if (Kept != nullptr)
        Kept->push_back(std::move(row));
      else
        printer.Row(std::move(row));
    }
  } catch (const GetterFailed& e) {
    printer.Finish(true);  // the rows read so far
    return Fail(e.Step, e.Code, From);
  }
  printer.Finish();
  return true;
}

Cell QueryRunner::Array(Handle Reader, const std::vector<Column>& Columns, size_t At) {
  std::string text = "[";
  for (size_t i = At + 1; i < Columns[At].End; i = Columns[i].End) {
    const Column& c = Columns[i];
    const Cell element = c.End > i + 1 ? Array(Reader, Columns, i) : Value(Reader, c);
    // The elements of a NULL array are NULL; those of a stored one never.
    if (!element) return std::nullopt;
    if (i > At + 1) text += ", ";
    text += c.Type == kString || c.Type == kWideString ? Quoted(*element, '\'') : *element;
  }
  return text + "]";
}

Cell QueryRunner::Value(Handle Reader, const Column& C) {
  const dbxhost::DriverApi& a = FApi;
  switch (C.Type) {
    case kString:
    case kWideString: return Text(Reader, C);
    case kBoolean:
      return Scalar<std::int32_t>(a.DBXRow_GetBoolean, Reader, C.Ordinal, "get boolean",
                                  [](std::int32_t v) { return std::string(v != 0 ? "true" : "false"); });
    case kInt8: return Scalar<std::int8_t>(a.DBXRow_GetInt8, Reader, C.Ordinal, "get int8", Integer);
    case kUInt8: return Scalar<std::uint8_t>(a.DBXRow_GetUInt8, Reader, C.Ordinal, "get uint8", Integer);
    case kInt16:
    case kUInt16: return Scalar<std::int16_t>(a.DBXRow_GetInt16, Reader, C.Ordinal, "get int16", Integer);
    case kInt32:
    case kUInt32: return Scalar<std::int32_t>(a.DBXRow_GetInt32, Reader, C.Ordinal, "get int32", Integer);
    case kInt64: return Scalar<std::int64_t>(a.DBXRow_GetInt64, Reader, C.Ordinal, "get int64", Integer);
    case kDouble: {
      // A scaled number (NUMERIC on an integer) shows its scale's digits; a
      // DOUBLE PRECISION or FLOAT its shortest exact text, whatever scale
      // Firebird describes it with (a double from a literal has one: 1e-10
      // has 5).
      const int places =
          C.Precision < kFloatingPrecision ? static_cast<int>(std::min<std::int64_t>(std::abs(C.Scale), 18)) : 0;
      return Scalar<double>(a.DBXRow_GetDouble, Reader, C.Ordinal, "get double",
                            [places](double v) { return places > 0 ? FormatFixed(v, places) : FormatDouble(v); });
    }
    case kSingle: return Scalar<float>(a.DBXRow_GetSingle, Reader, C.Ordinal, "get single", FormatSingle);
    case kBcd:
    case kFMTBcd: {
      // A returned NUMERIC shows its scale's digits as a selected one does.
      const auto places = static_cast<unsigned>(std::min<std::int64_t>(std::abs(C.Scale), 64));
      return Scalar<dbxhost::Bcd>(a.DBXRow_GetBcd, Reader, C.Ordinal, "get bcd",
                                  [places](const dbxhost::Bcd& v) { return FormatBcd(v, places); });
    }
    case kDate: return Scalar<std::int32_t>(a.DBXRow_GetDate, Reader, C.Ordinal, "get date", FormatDate);
    case kTime: return Scalar<std::int32_t>(a.DBXRow_GetTime, Reader, C.Ordinal, "get time", FormatTime);
    case kTimeStamp:
      return Scalar<dbxhost::SQLTimeStamp>(a.DBXRow_GetTimeStamp, Reader, C.Ordinal, "get timestamp",
                                           FormatTimeStamp);
    case kBlob: return Blob(Reader, C);
    case kFixedBytes:
    case kVarBytes: return Bytes(Reader, C);
    default: return "<type " + std::to_string(C.Type) + ">";
  }
}

Cell QueryRunner::Text(Handle Reader, const Column& C) {
  // Every text as UTF-16, which the driver decodes from the set the server
  // sent it in.
  std::int32_t isNull = 0;
  Check(FApi.DBXRow_GetWideString(Reader, C.Ordinal, FWide.data(), &isNull), "get wide string");
  if (isNull != 0) return std::nullopt;
  const std::u16string_view wide(FWide.c_str());
  // Bytes it could not decode: its own may be what to print.
  if (C.Type != kString || wide.find(u'\uFFFD') == std::u16string_view::npos) return dbxhost::ToUtf8(wide);
  // The 8-bit text in room for a character of up to 4 bytes of each unit
  // of its length.
  const size_t room = (static_cast<size_t>(std::max<std::int64_t>(C.Length, 1)) + 1) * 4;
  if (FBytes.size() < room) FBytes.resize(room);
  Check(FApi.DBXRow_GetString(Reader, C.Ordinal, FBytes.data(), &isNull), "get string");
  return TextOrBytes(wide, FBytes.c_str());
}

Cell QueryRunner::Blob(Handle Reader, const Column& C) {
  std::int64_t length = 0;
  std::int32_t isNull = 0;
  Check(FApi.DBXRow_GetByteLength(Reader, C.Ordinal, &length, &isNull), "blob length");
  if (isNull != 0) return std::nullopt;
  const bool binary = C.SubType != kTextBlob && C.SubType != kWideTextBlob;
  if (binary && FStyle == ResultPrinter::Style::Table) return "<" + std::to_string(length) + " bytes>";
  const auto bytes = static_cast<size_t>(length);
  std::u16string_view wide;
  if (!binary) {
    // A memo as UTF-16, which the driver decodes, in room for as many
    // units as its length and the terminator.
    if (FWide.size() < bytes + 1) FWide.resize(bytes + 1);
    Check(FApi.DBXRow_GetWideString(Reader, C.Ordinal, FWide.data(), &isNull), "get memo");
    if (isNull != 0) return std::nullopt;
    wide = FWide.c_str();
    // Bytes it could not decode: its own may be what to print.
    if (wide.find(u'\uFFFD') == std::u16string_view::npos) return dbxhost::ToUtf8(wide);
  }
  if (FBytes.size() < bytes + 1) FBytes.resize(bytes + 1);
  auto* to = reinterpret_cast<std::uint8_t*>(FBytes.data());
  std::int64_t got = 0;
  if (length > 0)
    Check(FApi.DBXRow_GetBytes(Reader, C.Ordinal, 0, to, length, 0, length, &got, &isNull), "get blob");
  const auto read = static_cast<size_t>(std::clamp<std::int64_t>(got, 0, length));
  return binary ? FormatHex(to, read) : TextOrBytes(wide, std::string_view(FBytes.data(), read));
}

Cell QueryRunner::Bytes(Handle Reader, const Column& C) {
  std::int64_t length = 0;
  std::int32_t isNull = 0;
  Check(FApi.DBXRow_GetByteLength(Reader, C.Ordinal, &length, &isNull), "byte length");
  if (isNull != 0) return std::nullopt;
  length = std::max(length, C.Length);
  std::vector<std::uint8_t> buf(static_cast<size_t>(length) + 2);
  std::int64_t got = 0;
  Check(FApi.DBXRow_GetBytes(Reader, C.Ordinal, 0, buf.data(), length, 0, length, &got, &isNull), "get bytes");
  if (isNull != 0) return std::nullopt;
  const size_t skip = C.Type == kVarBytes ? 2 : 0;  // the 16-bit length comes first
  const size_t n = std::min(static_cast<size_t>(std::max<std::int64_t>(got, 0)), buf.size() - skip);
  return FormatHex(buf.data() + skip, n);
}

}  // namespace dbxsql
