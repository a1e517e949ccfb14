/* DbxNorvakInterBaseMetaDataReader: query texts, type descriptions,
 * reserved words and the type-filter cursor. */
#include "package/DbxNorvakInterBaseMetaDataReader.h"

#include <cstdlib>

#include "core/AsciiText.h"

namespace dbx {

namespace {

namespace Types = TDBXDataTypes;
namespace Col = TDBXMetaDataCollectionColumns;

// ---- Query texts ------------------------------------------------------------------
// The catalog and schema guards are always true: they keep the request's
// parameters in the text without filtering on them.

constexpr std::u16string_view kSqlTables =
    u"SELECT NULL, NULL, RDB$RELATION_NAME, "
    u"CASE WHEN RDB$SYSTEM_FLAG > 0 THEN 'SYSTEM TABLE' "
    u"WHEN RDB$VIEW_SOURCE IS NOT NULL THEN 'VIEW' ELSE 'TABLE' END AS TABLE_TYPE   "
    u"FROM RDB$RELATIONS   "
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))     "
    u"AND ((RDB$SYSTEM_FLAG > 0 AND :SYSTEM_TABLES = 'SYSTEM TABLE') "
    u"OR (RDB$VIEW_SOURCE IS NOT NULL AND :VIEWS = 'VIEW') "
    u"OR (RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_SOURCE IS NULL AND :TABLES = 'TABLE'))   "
    u"ORDER BY 3";
// Lists only relations that have a view source; ORDER BY 3 sorts on the relation name, the third
// select column.
constexpr std::u16string_view kSqlViews =
    u"SELECT NULL, NULL, RDB$RELATION_NAME, RDB$VIEW_SOURCE   "
    u"FROM RDB$RELATIONS   "
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (RDB$RELATION_NAME = :VIEW_NAME OR (:VIEW_NAME IS NULL)) "
    u"AND (RDB$VIEW_SOURCE IS NOT NULL)   "
    u"ORDER BY 3";
// Source columns by ordinal: 4 is the field type; 5 is the precision, taken as the first non-null
// of field precision, character length and byte length; 6 is the scale; 7 is a 1-based position; 8
// is the default source; 9 is nullable, 1 unless the null flag is 1; 12 is the sub type and 13 the
// character set id. FetchColumns' cursor ordinals depend on this layout.
constexpr std::u16string_view kSqlColumns =
    u"SELECT NULL, NULL, RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, "
    u"COALESCE(F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), "
    u"F.RDB$FIELD_SCALE, RF.RDB$FIELD_POSITION + 1, RF.RDB$DEFAULT_SOURCE, "
    u"CASE WHEN RF.RDB$NULL_FLAG = 1 THEN 0 ELSE 1 END AS RDB$NULL_FLAG, 0, NULL, "
    u"F.RDB$FIELD_SUB_TYPE, F.RDB$CHARACTER_SET_ID   "
    u"FROM RDB$RELATION_FIELDS RF, RDB$FIELDS F   "
    u"WHERE (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME)     "
    u"AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (RF.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   "
    u"ORDER BY 3, RF.RDB$FIELD_POSITION";
// An index that backs a constraint is reported under the constraint's name. The constraint-type
// column is 1 only for PRIMARY KEY, and a null unique flag counts as 0. The last column is 1 -
// RDB$INDEX_TYPE, so type 0 or null gives 1 and type 1 gives 0.
constexpr std::u16string_view kSqlIndexes =
    u"SELECT NULL, NULL, I.RDB$RELATION_NAME, "
    u"CASE WHEN C.RDB$CONSTRAINT_NAME IS NULL THEN I.RDB$INDEX_NAME "
    u"ELSE C.RDB$CONSTRAINT_NAME END AS RDB$INDEX_NAME, "
    u"C.RDB$CONSTRAINT_NAME, "
    u"CASE WHEN C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' THEN 1 ELSE 0 END AS RDB$CONSTRAINT_TYPE, "
    u"COALESCE(I.RDB$UNIQUE_FLAG, 0), COALESCE(1 - I.RDB$INDEX_TYPE, 1)   "
    u"FROM RDB$INDICES I "
    u"LEFT OUTER JOIN RDB$RELATION_CONSTRAINTS C ON I.RDB$INDEX_NAME = C.RDB$INDEX_NAME   "
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (I.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   "
    u"ORDER BY 3, 4";
// Uses the same constraint-or-index name as the index query, so both collections agree on names
// and the INDEX_NAME filter matches that name; segment positions become 1-based and are the third
// sort key.
constexpr std::u16string_view kSqlIndexColumns =
    u"SELECT NULL, NULL, I.RDB$RELATION_NAME, "
    u"CASE WHEN C.RDB$CONSTRAINT_NAME IS NULL THEN I.RDB$INDEX_NAME "
    u"ELSE C.RDB$CONSTRAINT_NAME END AS RDB$INDEX_NAME, "
    u"S.RDB$FIELD_NAME, S.RDB$FIELD_POSITION + 1, 1   "
    u"FROM RDB$INDICES I "
    u"LEFT OUTER JOIN RDB$RELATION_CONSTRAINTS C ON I.RDB$INDEX_NAME = C.RDB$INDEX_NAME, "
    u"RDB$INDEX_SEGMENTS S   "
    u"WHERE I.RDB$INDEX_NAME = S.RDB$INDEX_NAME     "
    u"AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (I.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL)) "
    u"AND (CASE WHEN C.RDB$CONSTRAINT_NAME IS NULL THEN I.RDB$INDEX_NAME "
    u"ELSE C.RDB$CONSTRAINT_NAME END = :INDEX_NAME OR (:INDEX_NAME IS NULL))   "
    u"ORDER BY 3, 4, 6";
// Keeps only FOREIGN KEY constraints, sorted by table and then by constraint name.
constexpr std::u16string_view kSqlForeignKeys =
    u"SELECT NULL, NULL, FK.RDB$RELATION_NAME, FK.RDB$CONSTRAINT_NAME   "
    u"FROM RDB$RELATION_CONSTRAINTS FK   "
    u"WHERE  FK.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'     "
    u"AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (FK.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL))   "
    u"ORDER BY 3,4";
// Each foreign-key segment is paired with the segment at the same position of the unique
// constraint it references, reached through RDB$REF_CONSTRAINTS. The referenced side's position,
// made 1-based, is the last column.
constexpr std::u16string_view kSqlForeignKeyColumns =
    u"SELECT NULL, NULL, FK.RDB$RELATION_NAME, FK.RDB$CONSTRAINT_NAME, ISF.RDB$FIELD_NAME, NULL, "
    u"NULL, PK.RDB$RELATION_NAME, PK.RDB$CONSTRAINT_NAME, ISP.RDB$FIELD_NAME, "
    u"ISP.RDB$FIELD_POSITION + 1   "
    u"FROM RDB$RELATION_CONSTRAINTS PK, RDB$RELATION_CONSTRAINTS FK, RDB$REF_CONSTRAINTS FRC, "
    u"RDB$REF_CONSTRAINTS PRC, RDB$INDEX_SEGMENTS ISP, RDB$INDEX_SEGMENTS ISF   "
    u"WHERE FK.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'     "
    u"AND FK.RDB$CONSTRAINT_NAME = FRC.RDB$CONSTRAINT_NAME     "
    u"AND FRC.RDB$CONST_NAME_UQ = PK.RDB$CONSTRAINT_NAME     "
    u"AND PK.RDB$INDEX_NAME = ISP.RDB$INDEX_NAME     "
    u"AND ISF.RDB$INDEX_NAME = FK.RDB$INDEX_NAME     "
    u"AND ISP.RDB$FIELD_POSITION = ISF.RDB$FIELD_POSITION     "
    u"AND PRC.RDB$CONSTRAINT_NAME = FK.RDB$CONSTRAINT_NAME     "
    u"AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (FK.RDB$RELATION_NAME = :TABLE_NAME OR (:TABLE_NAME IS NULL)) "
    u"AND (FK.RDB$CONSTRAINT_NAME = :FOREIGN_KEY_NAME OR (:FOREIGN_KEY_NAME IS NULL))     "
    u"AND (0<1 OR (:PRIMARY_CATALOG_NAME IS NULL)) AND (1<2 OR (:PRIMARY_SCHEMA_NAME IS NULL)) "
    u"AND (PK.RDB$RELATION_NAME = :PRIMARY_TABLE_NAME OR (:PRIMARY_TABLE_NAME IS NULL)) "
    u"AND (PK.RDB$CONSTRAINT_NAME = :PRIMARY_KEY_NAME OR (:PRIMARY_KEY_NAME IS NULL))   "
    u"ORDER BY 3, 4, ISP.RDB$FIELD_POSITION";
// Procedures and functions are combined, each tagged with its kind cast to the same VARCHAR(10)
// type in both branches, so a PROCEDURE_TYPE of 'PROCEDURE' or 'FUNCTION' keeps only that branch.
constexpr std::u16string_view kSqlProcedures =
    u"SELECT NULL, NULL, RDB$PROCEDURE_NAME, CAST('PROCEDURE' AS VARCHAR(10))   "
    u"FROM RDB$PROCEDURES   "
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (RDB$PROCEDURE_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) "
    u"AND (CAST('PROCEDURE' AS VARCHAR(10)) = :PROCEDURE_TYPE OR (:PROCEDURE_TYPE IS NULL)) "
    u"UNION ALL "
    u"SELECT NULL, NULL, RDB$FUNCTION_NAME, CAST('FUNCTION' AS VARCHAR(10))   "
    u"FROM RDB$FUNCTIONS   "
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (RDB$FUNCTION_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) "
    u"AND (CAST('FUNCTION' AS VARCHAR(10)) = :PROCEDURE_TYPE OR (:PROCEDURE_TYPE IS NULL))   "
    u"ORDER BY 3";
// Only stored procedures are listed with source text here; functions do not appear.
constexpr std::u16string_view kSqlProcedureSources =
    u"SELECT NULL, NULL, RDB$PROCEDURE_NAME, 'PROCEDURE', RDB$PROCEDURE_SOURCE, NULL   "
    u"FROM RDB$PROCEDURES   "
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (RDB$PROCEDURE_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL))   "
    u"ORDER BY 3";
// The first branch gives procedure parameters: a parameter type above 0 is OUT, else IN, and
// numbers are made 1-based. The second gives function arguments, where position 0 is OUT and any
// other position IN. The text ends after FROM, and GetSqlForProcedureParameters appends a
// server-specific WHERE and the ordering.
constexpr std::u16string_view kSqlProcedureParameters =
    u"SELECT NULL, NULL, P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, CASE        "
    u"WHEN P.RDB$PARAMETER_TYPE > 0 THEN CAST('OUT' AS CHAR(6)) "
    u"ELSE CAST('IN' AS CHAR(6)) END,        "
    u"C.RDB$FIELD_TYPE, "
    u"COALESCE(C.RDB$FIELD_PRECISION, C.RDB$CHARACTER_LENGTH, C.RDB$FIELD_LENGTH),        "
    u"C.RDB$FIELD_SCALE, CAST(P.RDB$PARAMETER_NUMBER + 1 AS SMALLINT), "
    u"CAST(COALESCE(1 - C.RDB$NULL_FLAG, 1) AS INTEGER),        "
    u"C.RDB$FIELD_SUB_TYPE, C.RDB$CHARACTER_SET_ID   "
    u"FROM RDB$PROCEDURE_PARAMETERS P, RDB$FIELDS C   "
    u"WHERE P.RDB$FIELD_SOURCE = C.RDB$FIELD_NAME     "
    u"AND (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (P.RDB$PROCEDURE_NAME = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) "
    u"AND (P.RDB$PARAMETER_NAME = :PARAMETER_NAME OR (:PARAMETER_NAME IS NULL)) "
    u"UNION ALL "
    u"SELECT NULL, NULL, F.RDB$FUNCTION_NAME, F.RDB$FUNCTION_NAME, "
    u"CASE WHEN F.RDB$ARGUMENT_POSITION = 0 THEN CAST('OUT' AS CHAR(6)) "
    u"ELSE CAST('IN' AS CHAR(6)) END AS RDB$ARGUMENT_POSITION,        "
    u"F.RDB$FIELD_TYPE, "
    u"COALESCE(F.RDB$FIELD_PRECISION, F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH),        "
    u"F.RDB$FIELD_SCALE, F.RDB$ARGUMENT_POSITION, CAST(0 AS INTEGER), F.RDB$FIELD_SUB_TYPE,        "
    u"F.RDB$CHARACTER_SET_ID   "
    u"FROM RDB$FUNCTION_ARGUMENTS F ";
// The InterBase ending keeps only function arguments at position 0.
constexpr std::u16string_view kSqlProcedureParametersInterBaseEnd =
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND F.RDB$ARGUMENT_POSITION = 0 "
    u"AND (F.RDB$FUNCTION_NAME = :PARAMETER_NAME OR (:PARAMETER_NAME IS NULL))";
// The Firebird ending is split around the position expression: position plus one is joined to
// 'ARG' and cast to CHAR(67), so position 0 becomes 'ARG1', which is then compared with
// PROCEDURE_NAME.
constexpr std::u16string_view kSqlProcedureParametersFirebirdEnd1 =
    u"WHERE (0<1 OR (:CATALOG_NAME IS NULL)) AND (0<1 OR (:SCHEMA_NAME IS NULL)) "
    u"AND (CAST('ARG' || (F.RDB$ARGUMENT_POSITION + 1) ";
constexpr std::u16string_view kSqlProcedureParametersFirebirdEnd2 =
    u"AS CHAR(67)) = :PROCEDURE_NAME OR (:PROCEDURE_NAME IS NULL)) "
    u"AND (F.RDB$FUNCTION_NAME = :PARAMETER_NAME OR (:PARAMETER_NAME IS NULL))";
// Sorts by the fifth column, IN or OUT, and then by the ninth, the parameter number.
constexpr std::u16string_view kSqlProcedureParametersOrder = u"ORDER BY 5, 9";
// GetSqlForUsers picks this text when the major product version parses to 6 or above.
constexpr std::u16string_view kSqlUsersInterBase = u"SELECT RDB$USER_NAME FROM RDB$USERS ORDER BY 1";
// Here the users are the distinct RDB$USER values found in RDB$USER_PRIVILEGES.
constexpr std::u16string_view kSqlUsersFirebird = u"SELECT DISTINCT RDB$USER FROM RDB$USER_PRIVILEGES ORDER BY 1";
constexpr std::u16string_view kSqlRoles = u"SELECT RDB$ROLE_NAME FROM RDB$ROLES ORDER BY 1";

// ---- Reserved words ---------------------------------------------------------------

constexpr std::u16string_view kReservedWords[] = {
    u"ACTION",
    u"ACTIVE",
    u"ADD",
    u"ADMIN",
    u"AFTER",
    u"ALL",
    u"ALTER",
    u"AND",
    u"ANY",
    u"AS",
    u"ASC",
    u"ASCENDING",
    u"AT",
    u"AUTO",
    u"AUTODDL",
    u"AVG",
    u"BASED",
    u"BASENAME",
    u"BASE_NAME",
    u"BEFORE",
    u"BEGIN",
    u"BETWEEN",
    u"BLOB",
    u"BLOBEDIT",
    u"BOOLEAN",
    u"BUFFER",
    u"BY",
    u"CACHE",
    u"CASCADE",
    u"CAST",
    u"CHAR",
    u"CHARACTER",
    u"CHARACTER_LENGTH",
    u"CHAR_LENGTH",
    u"CHECK",
    u"CHECK_POINT_LEN",
    u"CHECK_POINT_LENGTH",
    u"COLLATE",
    u"COLLATION",
    u"COLUMN",
    u"COMMIT",
    u"COMMITTED",
    u"COMPILETIME",
    u"COMPUTED",
    u"CLOSE",
    u"CONDITIONAL",
    u"CONNECT",
    u"CONSTRAINT",
    u"CONTAINING",
    u"CONTINUE",
    u"COUNT",
    u"CREATE",
    u"CSTRING",
    u"CURRENT",
    u"CURRENT_DATE",
    u"CURRENT_TIME",
    u"CURRENT_TIMESTAMP",
    u"CURSOR",
    u"DATABASE",
    u"DATE",
    u"DAY",
    u"DB_KEY",
    u"DEBUG",
    u"DEC",
    u"DECIMAL",
    u"DECLARE",
    u"DEFAULT",
    u"DELETE",
    u"DESC",
    u"DESCENDING",
    u"DESCRIBE",
    u"DESCRIPTOR",
    u"DISCONNECT",
    u"DISPLAY",
    u"DISTINCT",
    u"DO",
    u"DOMAIN",
    u"DOUBLE",
    u"DROP",
    u"ECHO",
    u"EDIT",
    u"ELSE",
    u"END",
    u"ENTRY_POINT",
    u"ESCAPE",
    u"EVENT",
    u"EXCEPTION",
    u"EXECUTE",
    u"EXISTS",
    u"EXIT",
    u"EXTERN",
    u"EXTERNAL",
    u"EXTRACT",
    u"FALSE",
    u"FETCH",
    u"FILE",
    u"FILTER",
    u"FLOAT",
    u"FOR",
    u"FOREIGN",
    u"FOUND",
    u"FREE_IT",
    u"FROM",
    u"FULL",
    u"FUNCTION",
    u"GDSCODE",
    u"GENERATOR",
    u"GEN_ID",
    u"GLOBAL",
    u"GOTO",
    u"GRANT",
    u"GROUP",
    u"GROUP_COMMIT_WAIT",
    u"GROUP_COMMIT_WAIT_TIME",
    u"HAVING",
    u"HELP",
    u"HOUR",
    u"IF",
    u"IMMEDIATE",
    u"IN",
    u"INACTIVE",
    u"INDEX",
    u"INDICATOR",
    u"INIT",
    u"INNER",
    u"INPUT",
    u"INPUT_TYPE",
    u"INSERT",
    u"INT",
    u"INTEGER",
    u"INTO",
    u"IS",
    u"ISOLATION",
    u"ISQL",
    u"JOIN",
    u"KEY",
    u"LC_MESSAGES",
    u"LC_TYPE",
    u"LEFT",
    u"LENGTH",
    u"LEV",
    u"LEVEL",
    u"LIKE",
    u"LOGFILE",
    u"LOG_BUFFER_SIZE",
    u"LOG_BUF_SIZE",
    u"LONG",
    u"MANUAL",
    u"MAX",
    u"MAXIMUM",
    u"MAXIMUM_SEGMENT",
    u"MAX_SEGMENT",
    u"MERGE",
    u"MESSAGE",
    u"MIN",
    u"MINIMUM",
    u"MINUTE",
    u"MODULE_NAME",
    u"MONTH",
    u"NAMES",
    u"NATIONAL",
    u"NATURAL",
    u"NCHAR",
    u"NO",
    u"NOAUTO",
    u"NOT",
    u"NULL",
    u"NUMERIC",
    u"NUM_LOG_BUFS",
    u"NUM_LOG_BUFFERS",
    u"OCTET_LENGTH",
    u"OF",
    u"ON",
    u"ONLY",
    u"OPEN",
    u"OPTION",
    u"OR",
    u"ORDER",
    u"OUTER",
    u"OUTPUT",
    u"OUTPUT_TYPE",
    u"OVERFLOW",
    u"PAGE",
    u"PAGELENGTH",
    u"PAGES",
    u"PAGE_SIZE",
    u"PARAMETER",
    u"PASSWORD",
    u"PERCENT",
    u"PLAN",
    u"POSITION",
    u"POST_EVENT",
    u"PRECISION",
    u"PREPARE",
    u"PRESERVE",
    u"PROCEDURE",
    u"PROTECTED",
    u"PRIMARY",
    u"PRIVILEGES",
    u"PUBLIC",
    u"QUIT",
    u"RAW_PARTITIONS",
    u"RDB$DB_KEY",
    u"READ",
    u"REAL",
    u"RECORD_VERSION",
    u"REFERENCES",
    u"RELEASE",
    u"RESERV",
    u"RESERVING",
    u"RESTRICT",
    u"RETAIN",
    u"RETURN",
    u"RETURNING_VALUES",
    u"RETURNS",
    u"REVOKE",
    u"RIGHT",
    u"ROLE",
    u"ROLLBACK",
    u"ROWS",
    u"RUNTIME",
    u"SCHEMA",
    u"SECOND",
    u"SEGMENT",
    u"SELECT",
    u"SET",
    u"SHADOW",
    u"SHARED",
    u"SHELL",
    u"SHOW",
    u"SINGULAR",
    u"SIZE",
    u"SMALLINT",
    u"SNAPSHOT",
    u"SOME",
    u"SORT",
    u"SQLCODE",
    u"SQLERROR",
    u"SQLWARNING",
    u"STABILITY",
    u"STARTING",
    u"STARTS",
    u"STATEMENT",
    u"STATIC",
    u"STATISTICS",
    u"SUB_TYPE",
    u"SUM",
    u"SUSPEND",
    u"TABLE",
    u"TEMPORARY",
    u"TERMINATOR",
    u"THEN",
    u"TIES",
    u"TIME",
    u"TIMESTAMP",
    u"TO",
    u"TRANSACTION",
    u"TRANSLATE",
    u"TRANSLATION",
    u"TRIGGER",
    u"TRIM",
    u"TRUE",
    u"TYPE",
    u"UNCOMMITTED",
    u"UNION",
    u"UNIQUE",
    u"UNKNOWN",
    u"UPDATE",
    u"UPPER",
    u"USER",
    u"USING",
    u"VALUE",
    u"VALUES",
    u"VARCHAR",
    u"VARIABLE",
    u"VARYING",
    u"VERSION",
    u"VIEW",
    u"WAIT",
    u"WEEKDAY",
    u"WHEN",
    u"WHENEVER",
    u"WHERE",
    u"WHILE",
    u"WITH",
    u"WORK",
    u"WRITE",
    u"YEAR",
    u"YEARDAY",
    u"BIGINT",
};

// ---- Type descriptions ------------------------------------------------------------

// Index of each description in GetAllDataTypes.
enum TTypeIndex : int {
  // The enumerators are indexes into the vector from MakeDataTypes and must stay in the order of
  // its entries; GetIBType returns them and ComputeDataType indexes with them.
  tiChar,
  tiVarChar,
  tiInteger,
  tiSmallInt,
  tiFloat,
  tiDoublePrecision,
  tiNumeric,
  tiDecimal,
  tiDate,
  tiTime,
  tiTimeStamp,
  tiBlob,
  tiBoolean,
  tiBigInt
};

// Builds the fourteen descriptions in TTypeIndex order; CHAR and VARCHAR take the wide or ansi
// string type according to the connection's default character set.
std::vector<TDBXDataTypeDescription> MakeDataTypes(bool DefaultCharSetIsUnicode) {
  const std::int32_t text = DefaultCharSetIsUnicode ? Types::WideStringType : Types::AnsiStringType;
  // Date, time, timestamp and blob literals get a single quote as both prefix and suffix.
  const std::u16string q = u"'";
  // type name, type, size, create format, create parameters, max scale, min scale, prefix, suffix, flags
  std::vector<TDBXDataTypeDescription> types = {
      {u"CHAR", text, 32768, u"CHAR({0})", u"Precision", -1, -1, u"", u"", 0x23C6},
      {u"VARCHAR", text, 32678, u"VARCHAR({0})", u"Precision", -1, -1, u"", u"", 0x23C2},
      {u"INTEGER", Types::Int32Type, 10, u"INTEGER", u"", -1, -1, u"", u"", 0xD6},
      {u"SMALLINT", Types::Int16Type, 5, u"SMALLINT", u"", -1, -1, u"", u"", 0xD6},
      {u"FLOAT", Types::SingleType, 53, u"FLOAT({0})", u"Precision", -1, -1, u"", u"", 0xC4},
      {u"DOUBLE PRECISION", Types::DoubleType, 53, u"DOUBLE PRECISION", u"", -1, -1, u"", u"", 0xC4},
      {u"NUMERIC", Types::BcdType, 18, u"NUMERIC({0}, {1})", u"Precision, Scale", 18, 0, u"", u"", 0xD4},
      {u"DECIMAL", Types::BcdType, 18, u"DECIMAL({0}, {1})", u"Precision, Scale", 18, 0, u"", u"", 0x2D6},
      {u"DATE", Types::DateType, 0, u"DATE", u"", -1, -1, q, q, 0xC6},
      {u"TIME", Types::TimeType, 0, u"TIME", u"", -1, -1, q, q, 0xC4},
      {u"TIMESTAMP", Types::TimeStampType, 0, u"TIMESTAMP", u"", -1, -1, q, q, 0xC6},
      {u"BLOB", Types::BlobType, 2147483647, u"BLOB", u"Precision", -1, -1, q, q, 0xA262},
      {u"BOOLEAN", Types::BooleanType, 1, u"BOOLEAN", u"", -1, -1, u"", u"", 0x2C6},
      {u"BIGINT", Types::Int64Type, 19, u"BIGINT", u"", -1, -1, u"", u"", 0xD6},
  };
  return types;
}

// Server field types (RDB$FIELD_TYPE).
enum TFieldType : std::int16_t {
  // These are the values switched on in GetIBType; ftQuad has no description and maps to -1 there.
  ftSmallInt = 7,
  ftInteger = 8,
  ftQuad = 9,
  ftFloat = 10,
  ftDouble = 11,
  ftDate = 12,
  ftTime = 13,
  ftChar = 14,
  ftInt64 = 16,
  ftBoolean = 17,
  ftFirebirdBoolean = 23,
  ftDFloat = 27,
  ftTimeStamp = 35,
  ftVarChar = 37,
  ftBlob = 261
};
// The sub types of exact numerics: NUMERIC 1, DECIMAL 2.
constexpr std::int16_t kSubTypeNumeric = 1, kSubTypeDecimal = 2;

// Only space, tab, carriage return and line feed count as blank for Trim and ComputeDefaultValue.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Returns a view into the caller's text, so ComputeDefaultValue copies the result into a new
// string.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- TDBXNorvakInterBaseCustomMetaDataReader -----------------------------------------

// The driver answers "True"/"False" for its Boolean vendor properties and
// names the quoting switch "UseQuoteChar": both are read that way.
void TDBXNorvakInterBaseCustomMetaDataReader::SetContext(TDBXProviderContext* Context) {
  // The base context is set first; a null context leaves the vendor-derived fields as they were.
  TDBXBaseMetaDataReader::SetContext(Context);
  if (Context == nullptr) return;
  // Only "true", in any letter case, counts; any other text, empty included, means the default
  // character set is not Unicode.
  FDefaultCharSetIsUnicode = AsciiText::EqualsIgnoreCase(Context->GetVendorProperty(u"UnicodeEncoding"), u"true");
  // Cleared before the check, so switching to a context that does not quote leaves no quote
  // character behind.
  FQuoteChar.clear();
  if (AsciiText::EqualsIgnoreCase(Context->GetVendorProperty(u"UseQuoteChar"), u"true"))
    FQuoteChar.push_back(u'"');
  // Kept as text; GetIsFirebird parses it on each call.
  FProductVersion = Context->GetVendorProperty(u"ProductVersion");
}

bool TDBXNorvakInterBaseCustomMetaDataReader::GetIsFirebird() const {
  // Takes the text before the first dot, or the whole text when there is none. "7.5" gives "7",
  // value 7, so not Firebird; "2.5" gives 2 and counts as Firebird; an empty version gives 0 and
  // counts as Firebird.
  const std::u16string_view major = std::u16string_view(FProductVersion).substr(0, FProductVersion.find(u'.'));
  // Read as an integer: a text that is not one counts as 0.
  std::int64_t value = 0;
  for (char16_t c : major) {
    // A non-digit ends the parse at once with the Firebird answer.
    if (c < u'0' || c > u'9' || value > 1000000) return true;
    value = value * 10 + (c - u'0');
  }
  return value < 6;
}

const std::vector<TDBXDataTypeDescription>& TDBXNorvakInterBaseCustomMetaDataReader::GetAllDataTypes() {
  // Built once, on the first call, from the flag as it is then; a later SetContext does not
  // rebuild it, so the context must be set first. Because the vector is never rebuilt afterwards,
  // the cursor's pointers into it stay valid.
  if (FAlltypes.empty()) FAlltypes = MakeDataTypes(FDefaultCharSetIsUnicode);
  return FAlltypes;
}

std::vector<TDBXDataTypeDescription> TDBXNorvakInterBaseCustomMetaDataReader::GetDataTypeDescriptions() {
  // Returns a copy, unlike the reference from GetAllDataTypes.
  return GetAllDataTypes();
}

std::unique_ptr<TDBXTable> TDBXNorvakInterBaseCustomMetaDataReader::FetchColumns(std::u16string_view Catalog,
                                                                                 std::u16string_view Schema,
                                                                                 std::u16string_view Table) {
  // Each argument binds the named parameter of the same name in the query text.
  auto cursor =
      Query(GetSqlForColumns(), {{u"CATALOG_NAME", Catalog}, {u"SCHEMA_NAME", Schema}, {u"TABLE_NAME", Table}});
  // These are ordinals into the column query's layout. Type name and field type share 4, so the
  // type name replaces the field-type code; the sub type is 12, with the character set at 13;
  // scale is 6 and the default value 8.
  return std::make_unique<TDBXNorvakInterbaseTypeFilterCursor>(*this, u"Columns", Col::CreateColumnsColumns(),
                                                               std::move(cursor), 4, 4, 12, 6, 8);
}

std::unique_ptr<TDBXTable> TDBXNorvakInterBaseCustomMetaDataReader::FetchProcedureParameters(
    std::u16string_view Catalog, std::u16string_view Schema, std::u16string_view Procedure,
    std::u16string_view Parameter) {
  auto cursor = Query(GetSqlForProcedureParameters(), {{u"CATALOG_NAME", Catalog},
                                                       {u"SCHEMA_NAME", Schema},
                                                       {u"PROCEDURE_NAME", Procedure},
                                                       {u"PARAMETER_NAME", Parameter}});
  // For procedure parameters, field type and type name share 5, the sub type is 10 with the
  // character set at 11, and scale is 7; -1 turns off default-value rewriting.
  return std::make_unique<TDBXNorvakInterbaseTypeFilterCursor>(
      *this, u"ProcedureParameters", Col::CreateProcedureParametersColumns(), std::move(cursor), 5, 5, 10, 7, -1);
}

// ---- TDBXNorvakInterbaseMetaDataReader -------------------------------------------------

std::vector<std::u16string> TDBXNorvakInterbaseMetaDataReader::GetReservedWords() const {
  // A fresh copy of the whole word table, in table order.
  return {std::begin(kReservedWords), std::end(kReservedWords)};
}

// Each getter returns a fresh copy of its fixed query text.
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForTables() const { return std::u16string(kSqlTables); }
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForViews() const { return std::u16string(kSqlViews); }
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForColumns() const { return std::u16string(kSqlColumns); }
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForIndexes() const { return std::u16string(kSqlIndexes); }
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForIndexColumns() const {
  return std::u16string(kSqlIndexColumns);
}
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForForeignKeys() const {
  return std::u16string(kSqlForeignKeys);
}
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForForeignKeyColumns() const {
  return std::u16string(kSqlForeignKeyColumns);
}
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForProcedures() const {
  return std::u16string(kSqlProcedures);
}
std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForProcedureSources() const {
  return std::u16string(kSqlProcedureSources);
}

std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForProcedureParameters() const {
  std::u16string sql(kSqlProcedureParameters);
  // For product version "7.5" this gives the shared text, the InterBase ending, a space and "ORDER
  // BY 5, 9"; for "3.0" the two Firebird parts are joined in place of the InterBase ending.
  if (GetIsFirebird()) {
    sql += kSqlProcedureParametersFirebirdEnd1;
    sql += kSqlProcedureParametersFirebirdEnd2;
  } else {
    sql += kSqlProcedureParametersInterBaseEnd;
  }
  // The endings have no trailing space, so a separator is needed before ORDER BY.
  sql += u' ';
  sql += kSqlProcedureParametersOrder;
  return sql;
}

std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForUsers() const {
  // Chosen on each call from the product version, so it follows the context that is current at the
  // time.
  return std::u16string(GetIsFirebird() ? kSqlUsersFirebird : kSqlUsersInterBase);
}

std::u16string TDBXNorvakInterbaseMetaDataReader::GetSqlForRoles() const { return std::u16string(kSqlRoles); }

// ---- TDBXNorvakInterbaseTypeFilterCursor -------------------------------------------------

TDBXNorvakInterbaseTypeFilterCursor::TDBXNorvakInterbaseTypeFilterCursor(
    TDBXNorvakInterBaseCustomMetaDataReader& Provider, std::u16string CollectionName, TDBXColumns Columns,
    std::unique_ptr<TDBXTable> Cursor, int OrdinalTypeName, int OrdinalFieldType, int OrdinalSubType,
    int OrdinalScale, int OrdinalDefaultValue)
    : TDBXCustomMetaDataTable(std::move(CollectionName), std::move(Columns), std::move(Cursor)),
      FCustomProvider(Provider),
      FOrdinalTypeName(OrdinalTypeName),
      FOrdinalFieldType(OrdinalFieldType),
      FOrdinalSubType(OrdinalSubType),
      FOrdinalCharSet(OrdinalSubType + 1),
      FOrdinalScale(OrdinalScale),
      FOrdinalDefaultValue(OrdinalDefaultValue),
      FRow(TDBXCustomMetaDataTable::Columns().size()) {}

bool TDBXNorvakInterbaseTypeFilterCursor::Next() {
  // Cleared before reading, so at the end of data, or for a type with no description, no earlier
  // description remains.
  FDataType = nullptr;
  if (!Cursor().Next()) return false;
  // Classifies with the raw source scale, which is negative for scaled numbers, before the row's
  // scale is replaced below.
  ComputeDataType();
  // There is no bounds check: every ordinal given to the constructor, and the sub-type ordinal
  // plus four, must lie inside FRow, which has one slot per output column.
  const auto at = [this](int ordinal) -> TDBXValue& { return FRow[static_cast<std::size_t>(ordinal)]; };
  if (FDataType == nullptr) {
    at(FOrdinalTypeName) = TDBXValue();
    // With no description, the type name and every column from the sub-type ordinal to the end are
    // reset, so values from an earlier row do not survive.
    for (std::size_t i = static_cast<std::size_t>(FOrdinalSubType); i < FRow.size(); ++i) FRow[i] = TDBXValue();
  } else {
    at(FOrdinalTypeName) = FDataType->TypeName;
    // The output row puts the framework type and the fixed-length, Unicode, long and unsigned
    // flags in the sub-type slot and the four after it. ComputeUnicode reads the character set at
    // sub type + 1 from the source cursor, not from FRow, so these writes do not disturb it.
    at(FOrdinalSubType) = static_cast<std::int64_t>(FDataType->DbxDataType);
    at(FOrdinalSubType + 1) = FDataType->IsFixedLength();
    at(FOrdinalSubType + 2) = ComputeUnicode();
    at(FOrdinalSubType + 3) = FDataType->IsLong();
    at(FOrdinalSubType + 4) = FDataType->IsUnsigned();
  }
  if (FOrdinalDefaultValue >= 0) {
    // A null source default becomes an empty text; otherwise the leading DEFAULT keyword is
    // stripped.
    const TDBXValue source = Cursor().GetValue(FOrdinalDefaultValue);
    at(FOrdinalDefaultValue) = source.IsNull() ? std::u16string() : ComputeDefaultValue(source.AsString());
  }
  // Scale is stored as its magnitude: a source scale of -2 gives 2.
  at(FOrdinalScale) = static_cast<std::int64_t>(std::llabs(Cursor().GetValue(FOrdinalScale).AsInt64()));
  return true;
}

TDBXValue TDBXNorvakInterbaseTypeFilterCursor::GetWritableValue(int Ordinal) const {
  // Every ordinal at or above the sub-type ordinal, and each other ordinal the cursor fills, is
  // served from FRow; any other ordinal, or one outside FRow, is read from the source cursor.
  const bool computed = Ordinal >= FOrdinalSubType || Ordinal == FOrdinalTypeName ||
                        Ordinal == FOrdinalFieldType || Ordinal == FOrdinalScale ||
                        Ordinal == FOrdinalDefaultValue;
  if (computed && Ordinal >= 0 && static_cast<std::size_t>(Ordinal) < FRow.size())
    return FRow[static_cast<std::size_t>(Ordinal)];
  return Cursor().GetValue(Ordinal);
}

std::int32_t TDBXNorvakInterbaseTypeFilterCursor::FindStringSize(int Ordinal, const TDBXColumns& Columns) const {
  // The type-name column is reported as 32 characters wide; other widths come from the base table.
  return Ordinal == FOrdinalTypeName ? 32 : TDBXCustomMetaDataTable::FindStringSize(Ordinal, Columns);
}

void TDBXNorvakInterbaseTypeFilterCursor::ComputeDataType() {
  // Each source value is read as a 64-bit integer and narrowed to 16 bits before classification.
  const auto read16 = [this](int ordinal) {
    return static_cast<std::int16_t>(Cursor().GetValue(ordinal).AsInt64());
  };
  const int index = GetIBType(read16(FOrdinalFieldType), read16(FOrdinalSubType), read16(FOrdinalScale),
                              FCustomProvider.GetIsFirebird());
  const std::vector<TDBXDataTypeDescription>& types = FCustomProvider.GetAllDataTypes();
  // An index of -1, or one past the end, leaves FDataType null, and Next then treats the row as
  // having no type.
  if (index >= 0 && static_cast<std::size_t>(index) < types.size())
    FDataType = &types[static_cast<std::size_t>(index)];
}

bool TDBXNorvakInterbaseTypeFilterCursor::ComputeUnicode() const {
  const TDBXValue charSet = Cursor().GetValue(FOrdinalCharSet);
  // A null character set id gives false; otherwise the id is classified together with the
  // connection's default-character-set flag.
  return !charSet.IsNull() && IsUnicodeCharSet(charSet.AsInt64(), FCustomProvider.IsDefaultCharSetUnicode());
}

int TDBXNorvakInterbaseTypeFilterCursor::GetIBType(std::int16_t FieldType, std::int16_t SubType,
                                                   std::int16_t Scale, bool IsFirebird) {
  // The sub type picks the exact numeric: sub type 2 gives DECIMAL and any other sub type NUMERIC.
  const int exact = SubType == kSubTypeDecimal ? tiDecimal : tiNumeric;
  // A negative scale marks a scaled number. INTEGER with scale -2 and sub type 2 gives tiDecimal,
  // and with sub type 0 or 1 it gives tiNumeric; SMALLINT and ftDFloat with a negative scale give
  // tiNumeric whatever the sub type.
  if (Scale < 0) {
    switch (FieldType) {
      case ftSmallInt: return tiNumeric;
      case ftInteger:
      case ftInt64: return exact;
      case ftDFloat: return tiNumeric;
      default: break;
    }
  }
  switch (FieldType) {
    case ftSmallInt: return tiSmallInt;
    case ftInteger: return tiInteger;
    case ftFloat: return tiFloat;
    case ftDouble: return tiDoublePrecision;
    case ftDate: return tiDate;
    case ftTime: return tiTime;
    case ftChar: return tiChar;
    // With a scale of 0 or more, a 64-bit integer is an exact numeric on InterBase; on Firebird,
    // sub type 2 gives DECIMAL, 1 gives NUMERIC and anything else BIGINT.
    case ftInt64:
      if (SubType == kSubTypeDecimal || !IsFirebird) return exact;
      return SubType == kSubTypeNumeric ? tiNumeric : tiBigInt;
    case ftBoolean:
    case ftFirebirdBoolean: return tiBoolean;
    // Without a negative scale, ftDFloat is reported as double precision.
    case ftDFloat: return tiDoublePrecision;
    case ftTimeStamp: return tiTimeStamp;
    case ftVarChar: return tiVarChar;
    case ftBlob: return tiBlob;
    default: return -1;  // ftQuad and any code without a description
  }
}

// UNICODE_FSS (3) and UTF8 (4) on Firebird, UTF8 (59) on InterBase; 0 (NONE)
// follows the connection's default character set.
bool TDBXNorvakInterbaseTypeFilterCursor::IsUnicodeCharSet(std::int64_t CharSet, bool DefaultCharSetIsUnicode) {
  switch (CharSet) {
    case 0: return DefaultCharSetIsUnicode;
    case 3:
    case 4:
    case 59: return true;
    default: return false;
  }
}

std::u16string TDBXNorvakInterbaseTypeFilterCursor::ComputeDefaultValue(const std::u16string& Source) {
  constexpr std::u16string_view kKeyword = u"DEFAULT";
  // "  default 'abc' " trims to "default 'abc'", then the keyword and the blank after it are
  // dropped and the rest trimmed, giving "'abc'". "DEFAULTX" and a bare "DEFAULT" are only
  // trimmed, because the keyword must be followed by a blank.
  std::u16string_view text = Trim(Source);
  if (text.size() > kKeyword.size() && AsciiText::StartsWithIgnoreCase(text, kKeyword) &&
      IsBlank(text[kKeyword.size()]))
    text = Trim(text.substr(kKeyword.size()));
  return std::u16string(text);
}

}  // namespace dbx
