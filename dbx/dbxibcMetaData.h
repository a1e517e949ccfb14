/* dbxibcMetaData: the InterBase/Firebird metadata command
 * (`TIBCSQLMetaData`): every answer the framework's metadata requests get,
 * built from queries on the server's RDB$ system tables.
 *
 * Each request lays out its answer (columns 1 and 2 are always RECNO, the
 * row number from 1, and CATALOG_NAME, "<NULL>" in every row), runs its
 * query on the command's own query runner (`TMetaQuery`), and copies the
 * rows across: columns of the same name by name, computed columns by the
 * request's row rule. A null copied into a text column becomes an empty
 * text, into any other column 0. An answer's 8-bit texts read as UTF-16
 * as an SQL reader's do: a name copied from the query decoded from the set
 * the server sent it in, as the connection stood when the answer was made;
 * the answer's own texts (ASCII) from UTF-8.
 *
 * Names and patterns never become SQL text: a restriction is the condition
 * "<column> = ?" (or "LIKE ?" for a pattern with "%") with the upper-cased
 * (or, when quoted, unquoted) name bound as the parameter. A pattern is
 * compared with the stored, blank-padded name: one that does not end in
 * "%" must match up to the padding.
 *
 * Character sets: a pattern is compared in the set the server keeps its
 * names in (UNICODE_FSS), so only the pattern is converted from the
 * connection's set, and names of other objects that set cannot hold never
 * fail a request. The names an answer holds come in the connection's set,
 * as every text of the connection does: an answer that would hold a name
 * that set cannot hold (a Cyrillic table listed on WIN1252) is refused with
 * the server's message, never given with the name replaced or left out.
 * UTF8, NONE and "UseUnicode" connections answer every name.
 *
 * Transactions: the queries run on the connection's default transaction,
 * never in a transaction the framework began, so no metadata request
 * commits, rolls back or otherwise ends the host's own transaction; the
 * query runner lets go of the default transaction after each query.
 *
 * Failures: a query the server refuses answers DBXErrException and keeps
 * the server's message on the metadata command; an object kind it does not
 * list answers DBXErrNotSupported. Failures outside the query (laying out,
 * copying) are raised. */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Variant.h"
#include "dbx/dbexpMetaData.h"

namespace dbx {

class TIBCSQLConnection;

// ---- The query runner -----------------------------------------------------------

enum class TMetaQueryResult { Rows, NoRows, Failed };

// Runs one system-table query at a time and reads its rows. Column numbers
// count from 1.
class TMetaQuery {
 public:
  virtual ~TMetaQuery() = default;
  // Runs SQL with Params bound to its "?" markers in order (as texts).
  // Failed: the server's message is in ErrorMessage(); nothing stays open.
  virtual TMetaQueryResult Run(std::u16string_view SQL, std::span<const std::u16string> Params) = 0;
  // The number of the result column named Name, 0 when none.
  virtual int ColumnNo(std::u16string_view Name) const = 0;
  // Moves to the next row; false after the last.
  virtual bool Next() = 0;
  // The current row's value of a column; a null Variant for null.
  virtual Variant Value(int ColumnNo) const = 0;
  // The code page of the bytes Value gives for a column's 8-bit texts, as
  // the server sent them (TGDSCommand::ItemTextCodePage, 0: the system's);
  // nothing for a column whose texts it gives as UTF-16, and for any other.
  virtual std::optional<std::uint16_t> TextCodePage(int ColumnNo) const = 0;
  // Ends the query and lets go of its transaction. Never throws.
  virtual void Close() noexcept = 0;
  virtual std::u16string_view ErrorMessage() const noexcept = 0;
};

// ---- Conditions, templates and the type rule ---------------------------------

namespace dbxibcMetaData {

// A condition text with the values of its "?" markers, in order.
struct TMetaCondition {
  std::u16string Text;
  std::vector<std::u16string> Params;
};

// Column (ending in a blank) "= ?" or "LIKE ?" (the marker cast to a long
// UNICODE_FSS text) for the name pattern of Part (see
// dbexpMetaData::NamePattern); empty for no restriction.
TMetaCondition PatternCondition(std::u16string_view Column, std::u16string_view Part, char16_t Quote);

// The WHERE texts (" WHERE ..." or empty) of the queries, for the kinds
// as the requests give them.
TMetaCondition TablesWhere(std::u16string_view TablePattern, std::int32_t TableKinds, char16_t Quote);
TMetaCondition ProceduresWhere(std::u16string_view ProcPattern, char16_t Quote);
// ColumnKinds 0 or with bit 8 (default); the caller answers other kinds
// without a query.
TMetaCondition ColumnsWhere(std::u16string_view TablePattern, std::u16string_view ColumnPattern,
                            std::int32_t ColumnKinds, char16_t Quote);
TMetaCondition ProcedureParamsWhere(std::u16string_view ProcPattern, std::u16string_view ParamPattern,
                                    char16_t Quote);
// IndexKinds: 1 non-unique, 2 unique, 4 primary key; 0 and 7 mean 3.
TMetaCondition IndicesWhere(std::u16string_view TablePattern, std::int32_t IndexKinds, char16_t Quote);

// Template with its "%s" replaced by Where.
std::u16string FillTemplate(std::u16string_view Template, std::u16string_view Where);

// What the type rule reports for a column or parameter.
struct TTypeReport {
  std::int16_t DataType;  // framework type
  std::u16string TypeName;
  std::int16_t SubType;  // framework sub-type
  std::int16_t Length;
  std::int16_t Precision;
  std::int16_t Nullable;
};

// The server's description of a column's type, as RDB$FIELDS holds it.
struct TServerType {
  std::int32_t Type = 0;         // RDB$FIELD_TYPE
  std::int32_t SubType = 0;      // RDB$FIELD_SUB_TYPE (0 when null)
  std::int32_t Length = 0;       // RDB$FIELD_LENGTH, in bytes
  std::int32_t Precision = 0;    // RDB$FIELD_PRECISION (0 when null)
  std::int32_t Scale = 0;        // minus RDB$FIELD_SCALE
  std::int32_t CharLength = -1;  // RDB$CHARACTER_LENGTH, -1 when null
  std::int32_t NullFlag = 0;     // RDB$NULL_FLAG (0 when null): 1 is NOT NULL
};

TTypeReport TypeRule(const TServerType& Server, bool EnableBCD);

// The names the data-type list reports, in order.
std::span<const std::u16string_view> DataTypeNames() noexcept;

}  // namespace dbxibcMetaData

// ---- The metadata command ----------------------------------------------------------

class TIBCSQLMetaData : public TCRSQLMetaData {
 public:
  // Makes a metadata command of the connection that answers into Answer
  // and queries through Query (both owned from here on).
  TIBCSQLMetaData(TIBCSQLConnection& Connection, std::unique_ptr<TMetaAnswer> Answer,
                  std::unique_ptr<TMetaQuery> Query);
  ~TIBCSQLMetaData() override;

  bool SupportsNestedTransactions() const override { return true; }
  // Options 5 and 15: the byte 1, Length 1 (when MaxLength holds it);
  // others as the base.
  TDBXErrorCode GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength, std::int64_t& Length) override;

  TDBXErrorCode getObjectList(std::int32_t ObjectType, TCRSQLObject*& Reader) override;
  TDBXErrorCode getTables(std::u16string_view TableName, std::int32_t TableType, TCRSQLObject*& Reader) override;
  TDBXErrorCode getProcedures(std::u16string_view ProcName, std::int32_t ProcType, TCRSQLObject*& Reader) override;
  TDBXErrorCode getColumns(std::u16string_view TableName, std::u16string_view ColumnName, std::int32_t ColumnType,
                           TCRSQLObject*& Reader) override;
  TDBXErrorCode getProcedureParams(std::u16string_view ProcName, std::u16string_view ParamName,
                                   TCRSQLObject*& Reader) override;
  TDBXErrorCode getIndices(std::u16string_view TableName, std::int32_t IndexType, TCRSQLObject*& Reader) override;

 protected:
  std::unique_ptr<TParser> CreateParser() override;

 private:
  // Reads the current query row and writes the answer's computed columns.
  using TRowRule = std::function<void(TMetaQuery&, TMetaAnswer&)>;

  // Lays out Columns, runs the query and copies its rows (the named
  // columns by name, then RowRule). See the unit comment for the answer.
  TDBXErrorCode QueryAnswer(std::span<const TMetaColumn> Columns, std::u16string_view Template,
                            const dbxibcMetaData::TMetaCondition& Where,
                            std::span<const std::u16string_view> ByName, const TRowRule& RowRule,
                            TCRSQLObject*& Reader);
  // Lays out Columns and hands the answer out without rows.
  TDBXErrorCode EmptyAnswer(std::span<const TMetaColumn> Columns, TCRSQLObject*& Reader);
  void CopyRows(std::span<const std::u16string_view> ByName, const TRowRule& RowRule);
  // The type rule on the query columns given, into the answer columns
  // named after Prefix ("COLUMN_" or "PARAM_").
  TRowRule TypeRowRule(std::u16string_view Prefix, int TypeCol, int SubTypeCol, int LengthCol, int PrecisionCol,
                       int ScaleCol, int NullFlagCol, int CharLengthCol) const;

  std::unique_ptr<TMetaQuery> FSQLCursor;
};

}  // namespace dbx
