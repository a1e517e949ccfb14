/* dbexpMetaData: the metadata command behind a "Dbx.MetaData" command
 * handle (`TCRSQLMetaData`), the reading of metadata request texts and the
 * in-memory answer a metadata request hands out.
 *
 * A request text is a keyword ("GetTables", "GetColumns" ...) and, after
 * the first blank, its arguments: a dotted name (catalog.schema.object,
 * plus .column or .parameter for the requests that take one) followed by
 * blank-separated words (table kinds, or the package name). Name parts may
 * be quoted with the connection's quote character; a quoted part keeps its
 * letter case, an unquoted one is upper-cased (full Unicode) when it
 * becomes a pattern. "%" anywhere in a name makes it a LIKE pattern; a name
 * that is exactly "%" restricts nothing.
 *
 * The metadata command owns the answer it builds (`TMetaAnswer`, laid out
 * afresh by every request) and its lexer. It keeps the catalog, schema and
 * package names between requests; they restrict no query.
 *
 * Failures: a keyword that is not known, and a text with more than four
 * name parts or more than four words, answer DBXErrNotSupported without an
 * answer. A request whose query fails answers DBXErrException and keeps
 * the server's message (`KeptErrorMessage`). Other failures are raised. */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Variant.h"
#include "dbx/DBXTypes.h"
#include "dbx/dbexp.h"
#include "dbx/dbexpRowView.h"

namespace dbx {

class TParser;
class TData;
class TCRSQLConnection;

// ---- Option ids and object kinds ------------------------------------------

// The framework's metadata options that the metadata command answers.
enum TSQLMetaDataOption : std::int32_t {
  eMetaCatalogName = 0,
  eMetaSchemaName = 1,
  eMetaSupportsTransaction = 5,
  eMetaObjectQuoteChar = 11,
  eMetaSupportsTransactions = 15,
  eMetaPackageName = 16,
};

// The framework's object kinds of an object list.
enum TSQLObjectType : std::int32_t {
  eObjTypeDatabase = 0,
  eObjTypeDataType = 1,
  eObjTypeTable = 2,
  eObjTypeView = 3,
  eObjTypeSynonym = 4,
  eObjTypeProcedure = 5,
  eObjTypeUser = 6,
  eObjTypeRole = 7,
  eObjTypeUDT = 8,
  eObjTypePackage = 9,
};

// Table kinds of "GetTables" (a mask).
enum TTableKind : std::int32_t { eTableTable = 1, eTableView = 2, eTableSystemTable = 4, eTableSynonym = 8 };

// ---- The answer ---------------------------------------------------------------

// One column of an answer: name, core data-type code, length (0: none).
struct TMetaColumn {
  std::u16string_view Name;
  std::uint16_t DataType;
  std::uint16_t Length;
};

// Where a metadata request writes its answer: a table of typed columns
// that is laid out, filled row by row and handed out as the reader.
// Column numbers count from 1.
class TMetaAnswer {
 public:
  virtual ~TMetaAnswer() = default;
  // Drops the previous layout and rows, lays out Columns and opens the
  // answer without rows, whose 8-bit texts do not read as UTF-16 until
  // SetTextDecoder says how.
  virtual void Layout(std::span<const TMetaColumn> Columns) = 0;
  // How the answer's 8-bit text columns read as UTF-16
  // (DBXRow_GetWideString): the bytes it holds in a column are those Set
  // wrote, a byte text as it is, any other text in UTF-8.
  virtual void SetTextDecoder(TTextDecoder Decoder) = 0;
  // The number of the column named Name (exact name), 0 when none.
  virtual int ColumnNo(std::u16string_view Name) const = 0;
  virtual std::uint16_t ColumnType(int ColumnNo) const = 0;
  // A new row with every column null; Set writes one value; AppendRow adds
  // the row to the answer.
  virtual void InitRow() = 0;
  virtual void Set(int ColumnNo, const Variant& Value) = 0;
  virtual void AppendRow() = 0;
  // Moves to the first row; the answer is then read as the reader.
  virtual void First() = 0;
  // The reader handle object the answer is read through.
  virtual TCRSQLObject* Reader() noexcept = 0;
};

// ---- Reading request texts --------------------------------------------------

namespace dbexpMetaData {

// The most name parts and words a request may hold.
inline constexpr std::size_t MaxNameParts = 4;
inline constexpr std::size_t MaxWords = 4;

// A request text read by `ParseMetadataArguments`.
struct TMetadataArguments {
  bool TooLong = false;               // more parts or words than allowed
  std::vector<std::u16string> Parts;  // name parts as written (quotes kept)
  std::vector<std::u16string> Words;  // the words after the name
  std::u16string ObjectName;          // as written; empty for none or "%"
  std::u16string SecondName;          // column or parameter, likewise
  bool HasSchema = false;             // a schema part was given
  std::u16string Schema;              // unquoted
  bool HasCatalog = false;
  std::u16string Catalog;  // unquoted
  std::u16string Package;  // unquoted first word (with the package flag)
};

// Reads the arguments of a request with a lexer of the metadata command's
// class (blanks kept, letter case kept). NameOffset is 1 for the requests
// that end their name with a column or parameter part, else 0; with
// WithPackage the first word is the package name. Tokens written without a
// blank between them belong to one part or word ("EMP%" is one part).
TMetadataArguments ParseMetadataArguments(TParser& Parser, std::u16string_view Arguments, int NameOffset,
                                          bool WithPackage, char16_t Quote);

// The part without its enclosing quote characters when it has at least two
// characters and starts and ends with Quote (a doubled quote inside becomes
// one); otherwise the part unchanged.
std::u16string Unquote(std::u16string_view Part, char16_t Quote);
bool IsQuoted(std::u16string_view Part, char16_t Quote) noexcept;

// The name a request restricts by: a quoted part unquoted with its case
// kept, any other part upper-cased with full Unicode case mapping; empty
// for an empty name and for "%".
std::u16string NamePattern(std::u16string_view Part, char16_t Quote);

// The number (from 1) of Data's field named Name, 0 when none.
int FieldNo(const TData& Data, std::u16string_view Name);

// An answer kept in a new in-memory cursor (TMemSQLCursor) of the
// framework version IdeVer; the cursor is the reader it hands out.
std::unique_ptr<TMetaAnswer> NewMemCursorAnswer(std::int32_t IdeVer);

// The mask of "GetTables" kind words (letter case ignored; unknown words
// add nothing); 1 when no word is given.
std::int32_t TableKindMask(std::span<const std::u16string> Words);

}  // namespace dbexpMetaData

// ---- The metadata command ---------------------------------------------------

/* TCRSQLMetaData: kind otMetaData, version copied from the connection.
 * Requests are answered by the eight query operations that a server class
 * supplies; this base reads the request texts, keeps the options and
 * builds the database description itself. Every operation that hands out
 * a reader hands out the one answer this object owns. */
class TCRSQLMetaData : public TCRSQLObject {
 public:
  ~TCRSQLMetaData() override;

  // The request text, stored by DBXCommand_Prepare and run by
  // DBXCommand_Execute.
  void SetCommandText(std::u16string Text) { FCommandText = std::move(Text); }
  const std::u16string& GetCommandText() const noexcept { return FCommandText; }

  // Options 0, 1 and 16 keep the NUL-terminated text at Value (null or
  // empty: empty) upper-cased in ASCII; other ids are ignored. Answers 0.
  TDBXErrorCode SetOption(std::int32_t Option, const char16_t* Value);
  // Options 0, 1 and 16: the name with its NUL when MaxLength bytes hold
  // it (0: no limit), else DBXErrInvalidLength and nothing written; option
  // 11: the quote character (a blank when quoting is off), Length 4, under
  // the same check. Length is in bytes. Other ids: nothing, 0.
  virtual TDBXErrorCode GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength, std::int64_t& Length);
  const std::u16string& CatalogName() const noexcept { return FCatalogName; }
  const std::u16string& SchemaName() const noexcept { return FSchemaName; }
  const std::u16string& PackageName() const noexcept { return FPackageName; }

  // Runs a request text: see the unit comment. Reader is the answer's
  // reader or null.
  TDBXErrorCode RunMetadataRequest(std::u16string_view Text, TCRSQLObject*& Reader);
  // The database description: one row of six columns, built afresh.
  TDBXErrorCode BuildDatabaseCursor(TCRSQLObject*& Reader);

  virtual bool SupportsNestedTransactions() const { return false; }

  // ---- the operations a server class supplies (each answers a code and
  // hands out the answer's reader or null)
  virtual TDBXErrorCode getObjectList(std::int32_t ObjectType, TCRSQLObject*& Reader) = 0;
  virtual TDBXErrorCode getTables(std::u16string_view TableName, std::int32_t TableType,
                                  TCRSQLObject*& Reader) = 0;
  virtual TDBXErrorCode getProcedures(std::u16string_view ProcName, std::int32_t ProcType,
                                      TCRSQLObject*& Reader) = 0;
  virtual TDBXErrorCode getColumns(std::u16string_view TableName, std::u16string_view ColumnName,
                                   std::int32_t ColumnType, TCRSQLObject*& Reader) = 0;
  virtual TDBXErrorCode getProcedureParams(std::u16string_view ProcName, std::u16string_view ParamName,
                                           TCRSQLObject*& Reader) = 0;
  virtual TDBXErrorCode getIndices(std::u16string_view TableName, std::int32_t IndexType,
                                   TCRSQLObject*& Reader) = 0;

  // The connection; raises once the connection was closed.
  TCRSQLConnection& Connection() const;
  // Called by the connection as it goes: nothing of it is used again.
  // Never throws.
  virtual void DetachFromConnection() noexcept;
  TMetaAnswer& Answer() const noexcept { return *FMemCursor; }
  // The quote character name parts are unquoted with.
  char16_t QuoteChar() const;

  // The message of the last failed query (DBXBase_GetErrorMessage).
  std::u16string_view KeptErrorMessage() const noexcept override { return FErrorMsg; }
  void KeepErrorMessage(std::u16string_view Message) noexcept override;

 protected:
  // Answer: the in-memory answer this object owns (never null).
  TCRSQLMetaData(TCRSQLConnection& Connection, std::unique_ptr<TMetaAnswer> Answer);
  // The lexer that reads request arguments.
  virtual std::unique_ptr<TParser> CreateParser() = 0;

  std::u16string FErrorMsg;

 private:
  TParser& Parser();

  TCRSQLConnection* FSQLConnection;
  std::unique_ptr<TParser> FParser;
  std::u16string FCommandText;
  std::unique_ptr<TMetaAnswer> FMemCursor;
  std::u16string FSchemaName;
  std::u16string FCatalogName;
  std::u16string FPackageName;
};

}  // namespace dbx
