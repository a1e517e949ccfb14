/* dbxibcMetaData: the InterBase/Firebird metadata command. See
 * dbxibcMetaData.h. */
#include "dbx/dbxibcMetaData.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/Exceptions.h"
#include "core/MemData.h"
#include "core/MemUtils.h"
#include "core/CRProps.h"
#include "dbx/dbexpCommand.h"
#include "dbx/dbxibc.h"
#include "dbx/dbxibcCommand.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParser.h"
#include "interbase/IBCRecordSet.h"

namespace dbx {

namespace {

using dbxibcMetaData::TMetaCondition;

// Put into CATALOG_NAME of every copied row, and by the row rules into SCHEMA_NAME of columns,
// parameters and indices and into FILTER of indices, none of which the queries select.
constexpr std::u16string_view kNullText = u"<NULL>";

// The parameter marker of a name or pattern, in the set the server keeps
// its RDB$ names in (UNICODE_FSS): the server converts the pattern from the
// connection's set and compares it with each name as it stands. A marker
// of the connection's set would make it convert every name it compares
// instead, failing on the first one that set cannot hold. 8191 characters
// fit a text of the server's largest length in every connection set.
constexpr std::u16string_view kNameMarker = u"CAST(? AS VARCHAR(8191) CHARACTER SET UNICODE_FSS)";

// ---- Answer layouts

constexpr std::array<TMetaColumn, 4> kObjectListColumns{{
    {u"RECNO", dtInt32, 0},
    {u"CATALOG_NAME", dtString, 6},
    {u"SCHEMA_NAME", dtString, 100},
    {u"OBJECT_NAME", dtString, 100},
}};

// The row rule of getTables fills TABLE_TYPE by its number, 5, so it must stay the fifth column;
// the others before it are copied by name or set by CopyRows.
constexpr std::array<TMetaColumn, 5> kTablesColumns{{
    {u"RECNO", dtInt32, 0},
    {u"CATALOG_NAME", dtString, 6},
    {u"SCHEMA_NAME", dtString, 100},
    {u"TABLE_NAME", dtString, 100},
    {u"TABLE_TYPE", dtInt16, 0},
}};

// PROC_TYPE, column 5, is set by number to 1 for every row; IN_PARAMS and OUT_PARAMS are copied by
// name from the query's like-named columns.
constexpr std::array<TMetaColumn, 7> kProceduresColumns{{
    {u"RECNO", dtInt32, 0},
    {u"CATALOG_NAME", dtString, 6},
    {u"SCHEMA_NAME", dtString, 100},
    {u"PROC_NAME", dtString, 100},
    {u"PROC_TYPE", dtInt16, 0},
    {u"IN_PARAMS", dtInt16, 0},
    {u"OUT_PARAMS", dtInt16, 0},
}};

// The getColumns rule writes SCHEMA_NAME (3) and COLUMN_TYPE (7) by number. TypeRowRule finds
// COLUMN_DATATYPE, COLUMN_TYPENAME, COLUMN_SUBTYPE, COLUMN_LENGTH, COLUMN_PRECISION and
// COLUMN_NULLABLE by the prefix "COLUMN_", so these names must keep it.
constexpr std::array<TMetaColumn, 14> kColumnsColumns{{
    {u"RECNO", dtInt32, 0},
    {u"CATALOG_NAME", dtString, 6},
    {u"SCHEMA_NAME", dtString, 6},
    {u"TABLE_NAME", dtString, 100},
    {u"COLUMN_NAME", dtString, 100},
    {u"COLUMN_POSITION", dtInt16, 0},
    {u"COLUMN_TYPE", dtInt16, 0},
    {u"COLUMN_DATATYPE", dtInt16, 0},
    {u"COLUMN_TYPENAME", dtString, 20},
    {u"COLUMN_SUBTYPE", dtInt16, 0},
    {u"COLUMN_LENGTH", dtInt16, 0},
    {u"COLUMN_PRECISION", dtInt16, 0},
    {u"COLUMN_SCALE", dtInt16, 0},
    {u"COLUMN_NULLABLE", dtInt16, 0},
}};

// SCHEMA_NAME (3) is written by number. The PARAM_ type columns are found by name through the
// prefix "PARAM_". PARAM_TYPE is copied from the query, where it is the server's parameter type
// plus one.
constexpr std::array<TMetaColumn, 14> kProcedureParamsColumns{{
    {u"RECNO", dtInt32, 0},
    {u"CATALOG_NAME", dtString, 6},
    {u"SCHEMA_NAME", dtString, 6},
    {u"PROC_NAME", dtString, 100},
    {u"PARAM_NAME", dtString, 100},
    {u"PARAM_TYPE", dtInt16, 0},
    {u"PARAM_DATATYPE", dtInt16, 0},
    {u"PARAM_SUBTYPE", dtInt16, 0},
    {u"PARAM_POSITION", dtInt16, 0},
    {u"PARAM_TYPENAME", dtString, 20},
    {u"PARAM_PRECISION", dtInt16, 0},
    {u"PARAM_SCALE", dtInt16, 0},
    {u"PARAM_LENGTH", dtInt16, 0},
    {u"PARAM_NULLABLE", dtInt16, 0},
}};

// The getIndices rule writes SCHEMA_NAME (3), INDEX_TYPE (9), SORT_ORDER (10) and FILTER (11) by
// number, so this order must hold.
constexpr std::array<TMetaColumn, 11> kIndicesColumns{{
    {u"RECNO", dtInt32, 0},
    {u"CATALOG_NAME", dtString, 6},
    {u"SCHEMA_NAME", dtString, 6},
    {u"TABLE_NAME", dtString, 100},
    {u"INDEX_NAME", dtString, 100},
    {u"COLUMN_NAME", dtString, 100},
    {u"COLUMN_POSITION", dtInt16, 0},
    {u"PKEY_NAME", dtString, 100},
    {u"INDEX_TYPE", dtInt16, 0},
    {u"SORT_ORDER", dtString, 1},
    {u"FILTER", dtString, 6},
}};

// ---- Query templates ("%s" takes the WHERE text)

constexpr std::u16string_view kTablesQuery =
    u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$RELATION_NAME TABLE_NAME, RDB$VIEW_BLR, RDB$SYSTEM_FLAG "
    u"FROM RDB$RELATIONS %sORDER BY RDB$RELATION_NAME";

// All four selected columns are copied by name, so no row rule reads this query by number.
constexpr std::u16string_view kProceduresQuery =
    u"SELECT P.RDB$OWNER_NAME SCHEMA_NAME, P.RDB$PROCEDURE_NAME PROC_NAME, P.RDB$PROCEDURE_INPUTS IN_PARAMS, "
    u"P.RDB$PROCEDURE_OUTPUTS OUT_PARAMS FROM RDB$PROCEDURES P %s ORDER BY P.RDB$PROCEDURE_NAME";

// Column 11, the length in characters, follows the columns the row rule
// reads by number.
constexpr std::u16string_view kColumnsQuery =
    u"SELECT RF.RDB$RELATION_NAME TABLE_NAME, RF.RDB$FIELD_NAME COLUMN_NAME, RF.RDB$FIELD_POSITION "
    u"COLUMN_POSITION, COALESCE (RF.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE) DEFAULT_VALUE, F.RDB$FIELD_TYPE, "
    u"F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_PRECISION, -F.RDB$FIELD_SCALE COLUMN_SCALE, "
    u"RF.RDB$NULL_FLAG, F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F ON "
    u"(RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s ORDER BY RF.RDB$RELATION_NAME, RF.RDB$FIELD_POSITION";

// The row rule reads columns 4 to 11 by number: type, subtype, precision (7), the negated scale
// (8), byte length (9), null flag (10) and character length (11). The scale is negated because the
// server stores it as a negative number.
constexpr std::u16string_view kProcedureParamsQuery =
    u"SELECT P.RDB$PROCEDURE_NAME PROC_NAME, P.RDB$PARAMETER_NAME PARAM_NAME, CAST(P.RDB$PARAMETER_TYPE + 1 AS "
    u"SMALLINT) PARAM_TYPE, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, P.RDB$PARAMETER_NUMBER PARAM_POSITION, "
    u"F.RDB$FIELD_PRECISION, -F.RDB$FIELD_SCALE PARAM_SCALE, F.RDB$FIELD_LENGTH, F.RDB$NULL_FLAG, "
    u"F.RDB$CHARACTER_LENGTH FROM RDB$PROCEDURE_PARAMETERS P INNER JOIN RDB$FIELDS F ON (P.RDB$FIELD_SOURCE = "
    u"F.RDB$FIELD_NAME) %s ORDER BY P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER";

// Gives one row per index segment. The LEFT JOIN leaves PKEY_NAME and column 7, the constraint
// type, null for an index that backs no constraint. The rule reads column 6 (unique flag), 7 and 8
// (index type) by number.
constexpr std::u16string_view kIndicesQuery =
    u"SELECT I.RDB$RELATION_NAME TABLE_NAME, I.RDB$INDEX_NAME INDEX_NAME, S.RDB$FIELD_NAME COLUMN_NAME, "
    u"S.RDB$FIELD_POSITION COLUMN_POSITION, C.RDB$CONSTRAINT_NAME PKEY_NAME, I.RDB$UNIQUE_FLAG, "
    u"C.RDB$CONSTRAINT_TYPE, I.RDB$INDEX_TYPE FROM RDB$INDICES I INNER JOIN RDB$INDEX_SEGMENTS S ON "
    u"(I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) LEFT JOIN RDB$RELATION_CONSTRAINTS C ON (I.RDB$INDEX_NAME = "
    u"C.RDB$INDEX_NAME) %s ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION";

// The object lists by kind (no WHERE text).
struct TObjectListQuery {
  // Matched against getObjectList's ObjectType; each kind appears once.
  std::int32_t Kind;
  // Run unchanged: it has no "%s", so QueryAnswer fills in no WHERE text.
  std::u16string_view SQL;
};

// Kinds that are not in this list, and are neither eObjTypeUser nor eObjTypeDataType, make
// getObjectList return DBXErrNotSupported.
constexpr std::array<TObjectListQuery, 4> kObjectListQueries{{
    {eObjTypeTable,
     u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$RELATION_NAME OBJECT_NAME FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS "
     u"NULL AND RDB$SYSTEM_FLAG = 0 ORDER BY RDB$RELATION_NAME"},
    {eObjTypeView,
     u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$RELATION_NAME OBJECT_NAME FROM RDB$RELATIONS WHERE NOT (RDB$VIEW_BLR "
     u"IS NULL) AND RDB$SYSTEM_FLAG = 0 ORDER BY RDB$RELATION_NAME"},
    {eObjTypeProcedure,
     u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$PROCEDURE_NAME OBJECT_NAME FROM RDB$PROCEDURES ORDER BY "
     u"RDB$PROCEDURE_NAME"},
    {eObjTypeRole,
     u"SELECT RDB$OWNER_NAME SCHEMA_NAME, RDB$ROLE_NAME OBJECT_NAME FROM RDB$ROLES ORDER BY RDB$ROLE_NAME"},
}};

// getObjectList lists these names for eObjTypeDataType, one row each in this order, and
// DataTypeNames hands out the same table.
constexpr std::array<std::u16string_view, 11> kDataTypeNames{
    u"BLOB",    u"CHAR",     u"DATE", u"DOUBLE PRECISION", u"FLOAT",  u"INTEGER",
    u"NUMERIC", u"SMALLINT", u"TIME", u"TIMESTAMP",        u"VARCHAR"};

// ---- Conditions

// Appends Text to Condition: after " AND " (" OR " when Or), or alone.
void Append(std::u16string& Condition, std::u16string_view Text, bool Or = false) {
  // The first text gets no joiner. For example, "A", then B, then C with Or gives "A AND B OR C",
  // which SQL reads as (A AND B) OR C.
  if (!Condition.empty()) Condition += Or ? u" OR " : u" AND ";
  Condition += Text;
}

// Pattern AND (Kinds), the pattern alone, or the kinds alone.
TMetaCondition Restrict(TMetaCondition Pattern, std::u16string_view Kinds, bool Parenthesise) {
  // An empty pattern has no parameters, so only the text is replaced; the kinds text never holds a
  // marker.
  if (Pattern.Text.empty()) {
    Pattern.Text = Kinds;
  } else if (!Kinds.empty()) {
    // The parentheses keep an OR inside Kinds from applying to only part of the pattern. Without
    // them, "NAME = ? AND A OR B" would let every B row through, whatever its name.
    Pattern.Text += Parenthesise ? u" AND (" : u" AND ";
    Pattern.Text += Kinds;
    if (Parenthesise) Pattern.Text += u")";
  }
  return Pattern;
}

// Both patterns, the first in front, joined with AND.
TMetaCondition Both(TMetaCondition First, const TMetaCondition& Second) {
  // The first condition's markers come first in the text, so its values must come first in Params.
  // Each marker is filled in the order the values are listed.
  if (Second.Text.empty()) return First;
  if (First.Text.empty()) return Second;
  First.Text += u" AND ";
  First.Text += Second.Text;
  First.Params.insert(First.Params.end(), Second.Params.begin(), Second.Params.end());
  return First;
}

TMetaCondition Where(TMetaCondition Condition) {
  // An empty condition stays empty, so the template gets nothing. Otherwise the text gets a
  // leading blank so it can follow the table name.
  if (!Condition.Text.empty()) Condition.Text = u" WHERE " + Condition.Text;
  return Condition;
}

// ---- Reading query values

std::int32_t IntOr(const Variant& Value, std::int32_t Default) {
  // A null or empty value reads as Default. For example, TypeRowRule reads a missing character
  // length as -1.
  return Value.IsEmptyOrNull() ? Default : Value.AsInteger();
}

std::int16_t ClampInt16(std::int32_t Value) {
  // A value outside 16 bits is held at the nearest bound, so 40000 becomes 32767 and -40000
  // becomes -32768.
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(Value, -32768, 32767));
}

// Value, without trailing blanks, is Text.
bool TextEquals(const Variant& Value, std::u16string_view Text) {
  // A null value never matches. Trailing blanks are cut first, so a fixed-length "PRIMARY KEY"
  // padded with blanks still equals the text.
  if (Value.IsEmptyOrNull()) return false;
  std::u16string s = Value.AsWideString();
  s.resize(MemUtils::WithoutTrailingBlanks<char16_t>(s.data(), s.size()));
  return s == Text;
}

// Closes the query runner when the scope ends.
class TQueryCloser {
 public:
  explicit TQueryCloser(TMetaQuery& Query) : FQuery(Query) {}
  // Runs however the copy ends, including when Next throws. This closes the cursor's result set
  // and so releases the transaction it holds.
  ~TQueryCloser() { FQuery.Close(); }
  TQueryCloser(const TQueryCloser&) = delete;
  TQueryCloser& operator=(const TQueryCloser&) = delete;

 private:
  TMetaQuery& FQuery;
};

// How an answer's 8-bit texts read as UTF-16: the bytes of column N (from
// 1) in code page CodePages[N] (TGDSCommand::DecodeColumnText); those of
// a column beyond them in UTF-8, the form the answer writes any text in
// that comes to it as UTF-16.
TTextDecoder AnswerTextDecoder(std::vector<std::uint16_t> CodePages) {
  // The page list is moved into the decoder. FieldNo indexes it directly, so entry 0 is never
  // used. With four entries, column 3 reads in pages[3], while column 5, or any column of a
  // decoder made from an empty list, reads as UTF-8.
  return [pages = std::move(CodePages)](std::string_view Bytes, std::int32_t FieldNo) {
    const auto at = static_cast<std::size_t>(FieldNo);
    return TGDSCommand::DecodeColumnText(Bytes, at < pages.size() ? pages[at] : IBCCall::kUtf8CodePage);
  };
}

// Runs the queries on a private InterBase cursor kept on the connection's
// default transaction. The cursor is made by the first query and registered
// with the connection, which detaches it when the connection goes first.
class TIBCMetaQuery : public TMetaQuery {
 public:
  explicit TIBCMetaQuery(TIBCSQLConnection& Connection) : FConnection(Connection) {}
  ~TIBCMetaQuery() override {
    // The cursor exists only after a first Run, so a runner that never ran a query has nothing to
    // tear down.
    if (FCursor) FCursor->Teardown();
  }
  TIBCMetaQuery(const TIBCMetaQuery&) = delete;
  TIBCMetaQuery& operator=(const TIBCMetaQuery&) = delete;

  TMetaQueryResult Run(std::u16string_view SQL, std::span<const std::u16string> Params) override {
    // One cursor serves every query of this metadata command, one query at a time.
    TIBCSQLCursor& cursor = Cursor();
    TCRRecordSet& recordSet = cursor.DBRecordSet();
    // The previous query's prepared statement is dropped before the record set is given a new
    // text.
    if (recordSet.Prepared()) recordSet.UnPrepare();
    // CopyRows reads the rows only forward and once.
    recordSet.SetProp(prUniDirectional, Variant(true));
    // Numbered markers (":1", ":2" ...) become the command's parameters.
    cursor.SetSQL(dbexp::ReplaceParamMarkers(std::u16string(SQL), cursor.Command().GetParserClass()));
    TParamDescs& params = cursor.Command().Params();
    // PatternCondition adds one value per marker, so the markers in the text and the values must
    // match in number.
    DBX_ASSERT(params.Count() == static_cast<int>(Params.size()), u"metadata query parameters");
    for (std::size_t i = 0; i < Params.size(); ++i) {
      TParamDesc& param = *params[static_cast<int>(i)];
      // Each value is bound as an input wide string sized to its own length in characters.
      param.SetParamType(pdInput);
      param.SetDataType(dtWideString);
      param.SetSize(static_cast<std::int32_t>(Params[i].size()));
      param.SetValue(Variant(Params[i]));
    }
    bool empty = true;
    // On a failure the cursor keeps the message, and QueryAnswer copies it through ErrorMessage.
    if (cursor.Execute(empty) != DBXErrNone) return TMetaQueryResult::Failed;
    return empty ? TMetaQueryResult::NoRows : TMetaQueryResult::Rows;
  }
  int ColumnNo(std::u16string_view Name) const override {
    // Needs a prior Run, since FCursor is made there. A name the query lacks fails CopyRows' check
    // that the number is above 0.
    return dbexpMetaData::FieldNo(FCursor->RecordSet(), Name);
  }
  bool Next() override {
    const TDBXErrorCode code = FCursor->next();
    // The end of the rows ends the loop. Any other code throws the cursor's kept message, which
    // leaves CopyRows through TQueryCloser.
    if (code == DBXErrEOF) return false;
    if (code != DBXErrNone) throw Exception(std::u16string(FCursor->KeptErrorMessage()));
    return true;
  }
  Variant Value(int No) const override { return FCursor->GetFieldValue(No); }
  std::optional<std::uint16_t> TextCodePage(int No) const override {
    // Only an 8-bit text column of a GDS record set that has a command gets a code page: the one
    // for the column's character set id. Any other gets none, and CopyRows then uses UTF-8.
    const auto* field = dynamic_cast<const TIBCFieldDesc*>(FCursor->Column(No));
    const auto* records = dynamic_cast<const TGDSRecordSet*>(&FCursor->RecordSet());
    if (field == nullptr || records == nullptr || records->GetGDSCommand() == nullptr) return std::nullopt;
    if (field->DataType() != dtString && field->DataType() != dtExtString) return std::nullopt;
    return records->GetGDSCommand()->ItemTextCodePage(field->CharsetID());
  }
  void Close() noexcept override {
    // The result code is dropped, since closing must not throw here.
    if (FCursor) (void)FCursor->Close();
  }
  std::u16string_view ErrorMessage() const noexcept override {
    // Before any query has run there is no cursor, and the message is empty.
    return FCursor ? FCursor->KeptErrorMessage() : std::u16string_view();
  }

 private:
  TIBCSQLCursor& Cursor() {
    if (!FCursor) {
      FCursor = TIBCSQLCursor::New(FConnection);
      FCursor->SetConnection(&FConnection);
      // The metadata queries stay on the default transaction even while the host has framework
      // transactions listed.
      FCursor->SetDefaultTransactionOnly(true);
      // Fixed-length texts such as the RDB$ names come back without their pad blanks.
      FCursor->DBRecordSet().SetTrimFixedChar(true);
    }
    return *FCursor;
  }

  TIBCSQLConnection& FConnection;
  std::unique_ptr<TIBCSQLCursor> FCursor;
};

}  // namespace

// ---- Conditions, templates and the type rule ------------------------------------

namespace dbxibcMetaData {

TMetaCondition PatternCondition(std::u16string_view Column, std::u16string_view Part, char16_t Quote) {
  TMetaCondition condition;
  std::u16string pattern = dbexpMetaData::NamePattern(Part, Quote);
  // An empty pattern gives no condition, so every name matches.
  if (pattern.empty()) return condition;
  // The marker is cast to a long text: a name longer than the column holds
  // then matches nothing instead of failing with a truncation error.
  condition.Text = Column;
  // Column texts are passed with a trailing blank, so "RDB$RELATION_NAME " becomes
  // "RDB$RELATION_NAME LIKE CAST(...)". A pattern holding '%' uses LIKE; any other uses equality.
  condition.Text += pattern.find(u'%') != std::u16string::npos ? u"LIKE " : u"= ";
  condition.Text += kNameMarker;
  condition.Params.push_back(std::move(pattern));
  return condition;
}

TMetaCondition TablesWhere(std::u16string_view TablePattern, std::int32_t TableKinds, char16_t Quote) {
  // Zero asks for tables only. Tables and views both wanted give just "RDB$SYSTEM_FLAG = 0". Views
  // alone give "NOT (RDB$VIEW_BLR IS NULL) AND RDB$SYSTEM_FLAG = 0".
  const std::int32_t kinds = TableKinds == 0 ? eTableTable : TableKinds;
  std::u16string condition;
  if ((kinds & eTableTable) == 0) condition = u"NOT (RDB$VIEW_BLR IS NULL)";
  if ((kinds & eTableView) == 0) Append(condition, u"RDB$VIEW_BLR IS NULL");
  Append(condition, u"RDB$SYSTEM_FLAG = 0");
  // This is joined with OR after the other tests, so with eTableSystemTable every relation whose
  // system flag is not 0 is listed, view or not. For example, tables plus system tables give
  // "RDB$VIEW_BLR IS NULL AND RDB$SYSTEM_FLAG = 0 OR RDB$SYSTEM_FLAG <> 0".
  if ((kinds & eTableSystemTable) != 0) Append(condition, u"RDB$SYSTEM_FLAG <> 0", true);
  // The kinds text is never empty here, so Where always adds a WHERE clause.
  return Where(Restrict(PatternCondition(u"RDB$RELATION_NAME ", TablePattern, Quote), condition, true));
}

TMetaCondition ProceduresWhere(std::u16string_view ProcPattern, char16_t Quote) {
  // There is no kind test here; getProcedures answers empty before this is built when the kinds
  // exclude procedures.
  return Where(PatternCondition(u"P.RDB$PROCEDURE_NAME ", ProcPattern, Quote));
}

TMetaCondition ColumnsWhere(std::u16string_view TablePattern, std::u16string_view ColumnPattern,
                            std::int32_t ColumnKinds, char16_t Quote) {
  // Bit 8 of ColumnKinds keeps only columns that have a default, on the column or on its domain. A
  // ColumnKinds of 0 keeps all columns.
  const std::u16string_view defaults =
      (ColumnKinds & 8) != 0 ? u"NOT (COALESCE (RF.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE) IS NULL)" : u"";
  const TMetaCondition column =
      Restrict(PatternCondition(u"RF.RDB$FIELD_NAME ", ColumnPattern, Quote), defaults, true);
  // The table pattern's value comes before the column pattern's, in the same order as their
  // markers in the text.
  return Where(Both(PatternCondition(u"RF.RDB$RELATION_NAME ", TablePattern, Quote), column));
}

TMetaCondition ProcedureParamsWhere(std::u16string_view ProcPattern, std::u16string_view ParamPattern,
                                    char16_t Quote) {
  return Where(Both(PatternCondition(u"P.RDB$PROCEDURE_NAME ", ProcPattern, Quote),
                    PatternCondition(u"P.RDB$PARAMETER_NAME ", ParamPattern, Quote)));
}

TMetaCondition IndicesWhere(std::u16string_view TablePattern, std::int32_t IndexKinds, char16_t Quote) {
  // 0 and 7 both become 3, which adds no test and lists every index. Left as 7, it would add only
  // the primary-key text, with no OR before it, and so list primary keys alone.
  const std::int32_t kinds = (IndexKinds == 0 || IndexKinds == 7) ? 3 : IndexKinds;
  std::u16string condition;
  // A clear bit 1 keeps unique indices only, and a clear bit 2 keeps non-unique ones only. For
  // example, kinds 5 gives the non-unique test OR the primary-key test.
  if ((kinds & 1) == 0) Append(condition, u"I.RDB$UNIQUE_FLAG = 1");
  // Firebird marks a non-unique index with 0, InterBase may leave it null.
  if ((kinds & 2) == 0) Append(condition, u"(I.RDB$UNIQUE_FLAG IS NULL OR I.RDB$UNIQUE_FLAG = 0)");
  if ((kinds & 4) != 0) Append(condition, u"C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'", true);
  return Where(Restrict(PatternCondition(u"I.RDB$RELATION_NAME ", TablePattern, Quote), condition, true));
}

std::u16string FillTemplate(std::u16string_view Template, std::u16string_view Where) {
  // Only the first "%s" is replaced. For example, "FROM X %s ORDER" with " WHERE A" gives "FROM X
  // WHERE A ORDER".
  const std::size_t at = Template.find(u"%s");
  DBX_ASSERT(at != std::u16string_view::npos, u"query template without %s");
  std::u16string sql(Template.substr(0, at));
  sql += Where;
  sql += Template.substr(at + 2);
  return sql;
}

TTypeReport TypeRule(const TServerType& Server, bool EnableBCD) {
  std::int32_t type = Server.Type;
  const std::int32_t sub = Server.SubType;
  // NUMERIC (1) and DECIMAL (2) stored as SMALLINT or INTEGER.
  if ((type == 7 || type == 8) && (sub == 1 || sub == 2)) type = 16;
  const bool bigint = type == 16 && sub == 0 && Server.Scale == 0;
  const bool text = type == 14 || type == 37;
  // Character types count characters, also in multi-byte character sets.
  const std::int32_t chars = Server.CharLength >= 0 ? Server.CharLength : Server.Length;
  TTypeReport r{0, u"", 0, 0, 0, 0};
  switch (type) {
    case 7: r = {5, u"SMALLINT", 0, 2, 0, 0}; break;
    case 8: r = {6, u"INTEGER", 0, 4, 0, 0}; break;
    case 10: r = {7, u"FLOAT", 0, 8, 0, 0}; break;
    case 12: r = {2, u"DATE", 0, 8, 0, 0}; break;
    case 13: r = {10, u"TIME", 0, 8, 0, 0}; break;
    // The length counts characters plus one. For example, a CHAR(20) column whose character length
    // is 20 reports 21, whatever its byte length.
    case 14: r = {1, u"CHAR", 31, ClampInt16(chars + 1), 0, 0}; break;
    case 16:
      if (bigint)
        r = {18, u"BIGINT", 0, 8, 0, 0};
      else if (Server.Scale == 0 && Server.Precision <= 9)
        r = {6, u"NUMERIC", 0, 4, 0, 0};
      else if (EnableBCD)
        r = {8, u"NUMERIC", 0, 34, 0, 0};
      else
        r = {7, u"NUMERIC", 0, 8, 0, 0};
      break;
    case 27: r = {7, u"DOUBLE PRECISION", 0, 8, 0, 0}; break;
    case 35: r = {24, u"TIMESTAMP", 0, 16, 0, 0}; break;
    case 37: r = {1, u"VARCHAR", 0, ClampInt16(chars + 1), 0, 0}; break;
    // Subtype 1 and any other blob subtype get different report subtypes; the length stays 0.
    case 261: r = {3, u"BLOB", static_cast<std::int16_t>(sub == 1 ? 22 : 23), 0, 0, 0}; break;
    case 23: r = {4, u"BOOLEAN", 0, 2, 0, 0}; break;  // Firebird's BOOLEAN: a 16-bit Boolean
    // A type not listed here keeps a report of zeros and an empty name, and only the precision and
    // nullable fields are filled below.
    default: break;
  }
  std::int32_t precision = Server.Precision;
  // A precision of 0 becomes the character count for text, 19 for BIGINT, and the byte length
  // otherwise. For example, INTEGER gives 4.
  if (precision == 0) precision = text ? chars : bigint ? 19 : Server.Length;
  r.Precision = ClampInt16(precision);
  // Only a null flag of 1 marks the column NOT NULL. A null flag, read as 0, reports the column as
  // nullable.
  r.Nullable = Server.NullFlag == 1 ? 0 : 1;
  return r;
}

std::span<const std::u16string_view> DataTypeNames() noexcept { return kDataTypeNames; }

}  // namespace dbxibcMetaData

// ---- TIBCSQLMetaData -------------------------------------------------------------------

TIBCSQLMetaData::TIBCSQLMetaData(TIBCSQLConnection& Connection, std::unique_ptr<TMetaAnswer> Answer,
                                 std::unique_ptr<TMetaQuery> Query)
    : TCRSQLMetaData(Connection, std::move(Answer)), FSQLCursor(std::move(Query)) {
  // Every query depends on the runner, so a metadata command must not be built without one.
  DBX_ASSERT(FSQLCursor != nullptr, u"metadata command without a query runner");
}

TIBCSQLMetaData::~TIBCSQLMetaData() = default;

std::unique_ptr<TCRSQLMetaData> TIBCSQLConnection::getSQLMetaData() {
  // Each metadata command gets a runner of its own, and so a cursor of its own.
  return std::make_unique<TIBCSQLMetaData>(*this, dbexpMetaData::NewMemCursorAnswer(IdeVer()),
                                           std::make_unique<TIBCMetaQuery>(*this));
}

std::unique_ptr<TParser> TIBCSQLMetaData::CreateParser() { return TParser::Create<TIBCParser>(u""); }

TDBXErrorCode TIBCSQLMetaData::GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength,
                                         std::int64_t& Length) {
  if (Option != eMetaSupportsTransaction && Option != eMetaSupportsTransactions)
    return TCRSQLMetaData::GetOption(Option, Value, MaxLength, Length);
  // Length is set before the size check, so a caller whose buffer is too small still learns that
  // it needs one byte.
  Length = 1;
  if (Value == nullptr || MaxLength < 1) return DBXErrInvalidLength;
  *static_cast<std::uint8_t*>(Value) = 1;
  return DBXErrNone;
}

TDBXErrorCode TIBCSQLMetaData::EmptyAnswer(std::span<const TMetaColumn> Columns, TCRSQLObject*& Reader) {
  Answer().Layout(Columns);
  // With no code pages, any text column reads as UTF-8.
  Answer().SetTextDecoder(AnswerTextDecoder({}));
  // The answer has no rows; First only places its reader at the start.
  Answer().First();
  Reader = Answer().Reader();
  return DBXErrNone;
}

TDBXErrorCode TIBCSQLMetaData::QueryAnswer(std::span<const TMetaColumn> Columns, std::u16string_view Template,
                                           const TMetaCondition& Where,
                                           std::span<const std::u16string_view> ByName, const TRowRule& RowRule,
                                           TCRSQLObject*& Reader) {
  Reader = nullptr;
  FErrorMsg.clear();
  TMetaAnswer& answer = Answer();
  answer.Layout(Columns);
  // Templates without "%s", as for the object lists, run as written and ignore Where.
  const std::u16string sql = Template.find(u"%s") == std::u16string_view::npos
                                 ? std::u16string(Template)
                                 : dbxibcMetaData::FillTemplate(Template, Where.Text);
  switch (FSQLCursor->Run(sql, Where.Params)) {
    // The message is copied here, since the runner's kept message may change with its next query.
    case TMetaQueryResult::Failed: FErrorMsg = FSQLCursor->ErrorMessage(); return DBXErrException;
    // Returns success with the answer laid out but Reader left null.
    case TMetaQueryResult::NoRows: return DBXErrNone;
    case TMetaQueryResult::Rows: break;
  }
  // Made only once the query has rows, so the result set is closed after the copy or when Next
  // throws.
  TQueryCloser closer(*FSQLCursor);
  CopyRows(ByName, RowRule);
  Reader = answer.Reader();
  return DBXErrNone;
}

void TIBCSQLMetaData::CopyRows(std::span<const std::u16string_view> ByName, const TRowRule& RowRule) {
  TMetaAnswer& answer = Answer();
  struct TCopy {
    int Source;
    int Target;
    bool Text;
  };
  std::vector<TCopy> copies;
  // The code page of each text column's bytes by its number
  // (AnswerTextDecoder).
  std::vector<std::uint16_t> codePages;
  // Each name must exist both in the query and in the answer. Whether a column is text depends on
  // the answer's type, not the query's.
  for (std::u16string_view name : ByName) {
    const int source = FSQLCursor->ColumnNo(name), target = answer.ColumnNo(name);
    DBX_ASSERT(source > 0 && target > 0, u"metadata column missing");
    const bool text = answer.ColumnType(target) == dtString;
    copies.push_back({source, target, text});
    if (!text) continue;
    const auto at = static_cast<std::size_t>(target);
    // Pages are indexed by answer column, and any gap reads as UTF-8. For example, SCHEMA_NAME and
    // TABLE_NAME of kTablesColumns, at 3 and 4, make five entries.
    codePages.resize(std::max(codePages.size(), at + 1), IBCCall::kUtf8CodePage);
    codePages[at] = FSQLCursor->TextCodePage(source).value_or(IBCCall::kUtf8CodePage);
  }
  answer.SetTextDecoder(AnswerTextDecoder(std::move(codePages)));
  const int recno = answer.ColumnNo(u"RECNO");
  const int catalog = answer.ColumnNo(u"CATALOG_NAME");
  std::int32_t counter = 0;
  // RECNO counts the rows copied, from 1.
  while (FSQLCursor->Next()) {
    ++counter;
    answer.InitRow();
    answer.Set(recno, Variant(counter));
    answer.Set(catalog, Variant(kNullText));
    for (const TCopy& copy : copies) {
      const Variant value = FSQLCursor->Value(copy.Source);
      // A null becomes "" in a text column and 0 in any other. For example, the PKEY_NAME of an
      // index that backs no constraint becomes "".
      if (value.IsEmptyOrNull())
        answer.Set(copy.Target, copy.Text ? Variant(u"") : Variant(std::int32_t{0}));
      else
        answer.Set(copy.Target, value);
    }
    // The rule runs after the copies, so it may overwrite copied values and fill columns by
    // number. Object lists pass no rule.
    if (RowRule) RowRule(*FSQLCursor, answer);
    answer.AppendRow();
  }
  // Rewinds the answer so its reader starts at the first row.
  answer.First();
}

TIBCSQLMetaData::TRowRule TIBCSQLMetaData::TypeRowRule(std::u16string_view Prefix, int TypeCol, int SubTypeCol,
                                                       int LengthCol, int PrecisionCol, int ScaleCol,
                                                       int NullFlagCol, int CharLengthCol) const {
  // EnableBCD is read once, when the rule is built, and not again for each row.
  const bool enableBCD = Connection().EnableBCD();
  // The prefix is copied, since the lambda outlives the view passed in.
  const std::u16string prefix(Prefix);
  return [=](TMetaQuery& query, TMetaAnswer& answer) {
    dbxibcMetaData::TServerType server;
    // The column numbers are those of the query, counted from 1. Any null reads as 0, except the
    // character length, which reads as -1.
    server.Type = IntOr(query.Value(TypeCol), 0);
    server.SubType = IntOr(query.Value(SubTypeCol), 0);
    server.Length = IntOr(query.Value(LengthCol), 0);
    server.Precision = IntOr(query.Value(PrecisionCol), 0);
    server.Scale = IntOr(query.Value(ScaleCol), 0);
    server.CharLength = IntOr(query.Value(CharLengthCol), -1);
    server.NullFlag = IntOr(query.Value(NullFlagCol), 0);
    const dbxibcMetaData::TTypeReport r = dbxibcMetaData::TypeRule(server, enableBCD);
    // The target columns are found by name, such as "COLUMN_" + "DATATYPE". The scale is not
    // written here; it is copied by name.
    answer.Set(answer.ColumnNo(prefix + u"DATATYPE"), Variant(r.DataType));
    answer.Set(answer.ColumnNo(prefix + u"TYPENAME"), Variant(r.TypeName));
    answer.Set(answer.ColumnNo(prefix + u"SUBTYPE"), Variant(r.SubType));
    answer.Set(answer.ColumnNo(prefix + u"LENGTH"), Variant(r.Length));
    answer.Set(answer.ColumnNo(prefix + u"PRECISION"), Variant(r.Precision));
    answer.Set(answer.ColumnNo(prefix + u"NULLABLE"), Variant(r.Nullable));
  };
}

TDBXErrorCode TIBCSQLMetaData::getObjectList(std::int32_t ObjectType, TCRSQLObject*& Reader) {
  Reader = nullptr;
  // Users are not listed: the answer has the object-list layout and no rows.
  if (ObjectType == eObjTypeUser) return EmptyAnswer(kObjectListColumns, Reader);
  if (ObjectType == eObjTypeDataType) {
    TMetaAnswer& answer = Answer();
    answer.Layout(kObjectListColumns);
    answer.SetTextDecoder(AnswerTextDecoder({}));
    std::int32_t recno = 0;
    for (std::u16string_view name : kDataTypeNames) {
      answer.InitRow();
      // Columns are filled by their number in kObjectListColumns: RECNO, CATALOG_NAME,
      // SCHEMA_NAME, then OBJECT_NAME.
      answer.Set(1, Variant(++recno));
      answer.Set(2, Variant(kNullText));
      answer.Set(3, Variant(kNullText));
      answer.Set(4, Variant(name));
      answer.AppendRow();
    }
    answer.First();
    Reader = answer.Reader();
    return DBXErrNone;
  }
  for (const TObjectListQuery& query : kObjectListQueries) {
    if (query.Kind != ObjectType) continue;
    constexpr std::array<std::u16string_view, 2> byName{u"SCHEMA_NAME", u"OBJECT_NAME"};
    // There are no parameters and no rule; only the two names are copied.
    return QueryAnswer(kObjectListColumns, query.SQL, {}, byName, nullptr, Reader);
  }
  return DBXErrNotSupported;
}

TDBXErrorCode TIBCSQLMetaData::getTables(std::u16string_view TableName, std::int32_t TableType,
                                         TCRSQLObject*& Reader) {
  constexpr std::array<std::u16string_view, 2> byName{u"SCHEMA_NAME", u"TABLE_NAME"};
  const TRowRule rule = [](TMetaQuery& query, TMetaAnswer& answer) {
    // A relation with no view BLR is 1 and a view is 2. A system flag of 1 adds 4, so a system
    // view reports 6.
    std::int16_t type = query.Value(3).IsEmptyOrNull() ? 1 : 2;
    if (IntOr(query.Value(4), 0) == 1) type += 4;
    answer.Set(5, Variant(type));
  };
  return QueryAnswer(kTablesColumns, kTablesQuery, dbxibcMetaData::TablesWhere(TableName, TableType, QuoteChar()),
                     byName, rule, Reader);
}

TDBXErrorCode TIBCSQLMetaData::getProcedures(std::u16string_view ProcName, std::int32_t ProcType,
                                             TCRSQLObject*& Reader) {
  Reader = nullptr;
  // A ProcType of 0 asks for kind 1. Without bit 1 the answer is empty, since every procedure is
  // reported as kind 1.
  const std::int32_t kinds = ProcType == 0 ? 1 : ProcType;
  if ((kinds & 1) == 0) return EmptyAnswer(kProceduresColumns, Reader);
  constexpr std::array<std::u16string_view, 4> byName{u"SCHEMA_NAME", u"PROC_NAME", u"IN_PARAMS", u"OUT_PARAMS"};
  const TRowRule rule = [](TMetaQuery&, TMetaAnswer& answer) { answer.Set(5, Variant(std::int16_t{1})); };
  return QueryAnswer(kProceduresColumns, kProceduresQuery, dbxibcMetaData::ProceduresWhere(ProcName, QuoteChar()),
                     byName, rule, Reader);
}

TDBXErrorCode TIBCSQLMetaData::getColumns(std::u16string_view TableName, std::u16string_view ColumnName,
                                          std::int32_t ColumnType, TCRSQLObject*& Reader) {
  Reader = nullptr;
  // The same bit 8 that ColumnsWhere tests: a nonzero kind without it cannot match, so the answer
  // is empty.
  if (ColumnType != 0 && (ColumnType & 8) == 0) return EmptyAnswer(kColumnsColumns, Reader);
  constexpr std::array<std::u16string_view, 4> byName{u"TABLE_NAME", u"COLUMN_NAME", u"COLUMN_POSITION",
                                                      u"COLUMN_SCALE"};
  // These are query columns 5 to 11 of kColumnsQuery, in TypeRowRule's order: type, subtype,
  // length, precision, scale, null flag and character length.
  const TRowRule typeRule = TypeRowRule(u"COLUMN_", 5, 6, 7, 8, 9, 10, 11);
  const TRowRule rule = [typeRule](TMetaQuery& query, TMetaAnswer& answer) {
    answer.Set(3, Variant(kNullText));
    // COLUMN_TYPE is 8 when query column 4, the default on the column or its domain, is not null,
    // and 0 otherwise.
    answer.Set(7, Variant(std::int16_t(query.Value(4).IsEmptyOrNull() ? 0 : 8)));
    // Runs after the fixed columns and fills the COLUMN_ type columns by name.
    typeRule(query, answer);
  };
  return QueryAnswer(kColumnsColumns, kColumnsQuery,
                     dbxibcMetaData::ColumnsWhere(TableName, ColumnName, ColumnType, QuoteChar()), byName, rule,
                     Reader);
}

TDBXErrorCode TIBCSQLMetaData::getProcedureParams(std::u16string_view ProcName, std::u16string_view ParamName,
                                                  TCRSQLObject*& Reader) {
  constexpr std::array<std::u16string_view, 5> byName{u"PROC_NAME", u"PARAM_NAME", u"PARAM_TYPE",
                                                      u"PARAM_POSITION", u"PARAM_SCALE"};
  // The length is column 9 and the precision column 7, since kProcedureParamsQuery selects them in
  // a different order from kColumnsQuery.
  const TRowRule typeRule = TypeRowRule(u"PARAM_", 4, 5, 9, 7, 8, 10, 11);
  const TRowRule rule = [typeRule](TMetaQuery& query, TMetaAnswer& answer) {
    answer.Set(3, Variant(kNullText));
    typeRule(query, answer);
  };
  return QueryAnswer(kProcedureParamsColumns, kProcedureParamsQuery,
                     dbxibcMetaData::ProcedureParamsWhere(ProcName, ParamName, QuoteChar()), byName, rule, Reader);
}

TDBXErrorCode TIBCSQLMetaData::getIndices(std::u16string_view TableName, std::int32_t IndexType,
                                          TCRSQLObject*& Reader) {
  constexpr std::array<std::u16string_view, 5> byName{u"TABLE_NAME", u"INDEX_NAME", u"COLUMN_NAME",
                                                      u"COLUMN_POSITION", u"PKEY_NAME"};
  const TRowRule rule = [](TMetaQuery& query, TMetaAnswer& answer) {
    // A unique flag of 1 gives 2 and anything else gives 1. A primary key adds 4, so a primary-key
    // index reports 6.
    std::int16_t type = IntOr(query.Value(6), 0) == 1 ? 2 : 1;
    if (TextEquals(query.Value(7), u"PRIMARY KEY")) type += 4;
    answer.Set(3, Variant(kNullText));
    answer.Set(9, Variant(type));
    // An index type of 1 sorts "D"; a null or any other value sorts "A".
    answer.Set(10, Variant(std::u16string_view(IntOr(query.Value(8), 0) == 1 ? u"D" : u"A")));
    answer.Set(11, Variant(kNullText));
  };
  return QueryAnswer(kIndicesColumns, kIndicesQuery,
                     dbxibcMetaData::IndicesWhere(TableName, IndexType, QuoteChar()), byName, rule, Reader);
}

}  // namespace dbx
