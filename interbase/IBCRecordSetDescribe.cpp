/* IBCRecordSetDescribe: the pure parts of describing a query's columns:
 * the type decision, the relation-alias reply, the table list of the FROM
 * clause and the domain query; and TIBCFieldDesc. See IBCRecordSet.h. */
#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "core/CRFunctions.h"
#include "core/CRProps.h"
#include "core/Exceptions.h"
#include "core/FormatSettings.h"
#include "core/Unicode.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCDataTypeMap.h"
#include "interbase/IBCError.h"
#include "interbase/IBCParser.h"
#include "interbase/IBCRecordSet.h"

namespace dbx {

namespace {

// Items of the relation-alias request and reply (isc_dsql_sql_info).
enum : uint8_t {
  kInfoEnd = 1,
  kInfoTruncated = 2,
  kSqlSelect = 4,
  kSqlDescribeVars = 7,
  kSqlDescribeEnd = 8,
  kSqlSqldaSeq = 9,
  kSqlRelationAlias = 25,
};
// Each static_assert ties a local item code to the client header's constant, so a header that
// numbers them differently fails to compile instead of misreading the reply.
static_assert(kInfoEnd == isc_info_end && kInfoTruncated == isc_info_truncated);
static_assert(kSqlSelect == isc_info_sql_select && kSqlDescribeVars == isc_info_sql_describe_vars);
static_assert(kSqlDescribeEnd == isc_info_sql_describe_end && kSqlSqldaSeq == isc_info_sql_sqlda_seq);
static_assert(kSqlRelationAlias == isc_info_sql_relation_alias);

// Lexeme codes the table-list scan reads.
constexpr int kOpen = 8, kClose = 9, kComma = 12, kAs = 102, kFrom = 116, kSelect = 147, kWith = 156;

// These are the server types that DetectFieldType passes to IntegerType; any other type that
// reaches its default case raises SDataTypeNotSupported.
bool IsIntegerStorage(uint16_t DBType) {
  return DBType == ibcSmallint || DBType == ibcInteger || DBType == ibcBigint || DBType == ibcDecimal ||
         DBType == ibcNumeric;
}

// The integer type and default length of the integer family.
void IntegerType(const IBCRecordSet::TTypeFacts& Facts, uint16_t DBType, int32_t DBLength,
                 IBCRecordSet::TDetectedType& T) {
  // DECIMAL and NUMERIC take their width from DBLength, which DescribeServerType sets to the
  // declared digits. For example, NUMERIC(9,2) has DBLength 9, which is under 10, so it gets the
  // dtInt32 width.
  const bool scaled = DBType == ibcDecimal || DBType == ibcNumeric;
  const bool simple = Facts.SimpleNumericMap;
  if (DBType == ibcSmallint || (scaled && DBLength < 5)) {
    T.DataType = dtInt16;
    T.Length = simple ? 4 : 5;
  } else if (DBType == ibcInteger || (scaled && DBLength < 10)) {
    T.DataType = dtInt32;
    T.Length = simple ? 9 : 10;
  } else {
    T.DataType = dtInt64;
    T.Length = simple ? 18 : 20;
  }
  // Any length up to 17 becomes 15, so only the 64-bit width keeps its own figure. With
  // SimpleNumericMap, 4 and 9 become 15 and 18 stays 18. Without it, 5 and 10 become 15 and 20
  // stays 20.
  if (T.Length <= 17) T.Length = 15;
  const uint16_t intType = T.DataType;
  // The scale comes from T.Scale, which DetectFieldType sets to DBScale before calling this
  // function.
  const bool s = T.Scale != 0;
  const bool wideInt = intType == dtInt64;
  bool floatRule = true;
  // In dialect 1 neither BCD rule applies, so only the float rule below can change the integer
  // type.
  if (Facts.SQLDialect != 1) {
    if (!Facts.OptimizedNumerics) {
      // Without OptimizedNumerics, every DECIMAL or NUMERIC becomes BCD, whatever its width. A
      // 64-bit BIGINT also becomes BCD when it is scaled or when large integers are disabled.
      if (scaled || (wideInt && (!Facts.EnableLargeint || s))) {
        T.DataType = dtBCD;
        floatRule = false;
      }
    } else if (wideInt && Facts.EnableFMTBCD && (!Facts.EnableLargeint || s)) {
      T.DataType = dtBCD;
      floatRule = false;
    }
  }
  // A value left out of BCD becomes a float if it is scaled, or if it is 64-bit with large
  // integers disabled. For example, in dialect 3 with OptimizedNumerics, NUMERIC(9,2) is dtInt32
  // with scale 2, so it becomes dtFloat, while an unscaled NUMERIC(4) stays dtInt16.
  if (floatRule && (s || (wideInt && !Facts.EnableLargeint))) T.DataType = dtFloat;
}

// A text blob is a plain blob when memos are off and a memo without Unicode. With Unicode it is a
// wide memo for charset ids 3, 4 and 0, or for a database charset id of 59 on a client above 7.0.
uint16_t TextBlobType(const IBCRecordSet::TTypeFacts& Facts, int32_t CharsetID) {
  if (!Facts.EnableMemos) return dtBlob;
  if (!Facts.UseUnicode) return dtMemo;
  const bool unicodeSet = CharsetID == 3 || CharsetID == 4 || CharsetID == 0;
  if (unicodeSet || (Facts.ClientAbove70 && Facts.DBCharsetId == 59)) return dtWideMemo;
  return dtMemo;
}

// Reads a 2-byte little-endian length at Pos, bounded by the reply.
bool ReadLength(std::span<const uint8_t> R, size_t& Pos, size_t& Len) {
  // This fails if the two length bytes are not there, or if the stated length runs past the reply.
  // For example, bytes 05 00 give Len 5 and need five more bytes. Pos has already moved on the
  // second failure, but every caller stops on false.
  if (Pos + 2 > R.size()) return false;
  Len = size_t(R[Pos]) | size_t(R[Pos + 1]) << 8;
  Pos += 2;
  return Pos + Len <= R.size();
}

// A counted little-endian integer (isc_vax_integer's format) at Pos.
bool ReadInfoInteger(std::span<const uint8_t> R, size_t& Pos, int64_t& Value) {
  size_t len = 0;
  if (!ReadLength(R, Pos, len) || len > 8) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) v |= uint64_t(R[Pos + i]) << (8 * i);
  // A value shorter than 8 bytes is sign-extended from its top bit. For example, len 2 with bytes
  // FF FF gives 0xFFFF, bit 15 is set, and Value becomes -1. A len of 0 gives 0.
  if (len > 0 && len < 8 && (v >> (8 * len - 1)) & 1) v |= ~uint64_t(0) << (8 * len);
  Value = static_cast<int64_t>(v);
  Pos += len;
  return true;
}

}  // namespace

namespace IBCRecordSet {

// The type is chosen per server type. Then the FieldsAsString recast and the long-string-to-memo
// rule are applied, and a wide length is turned from bytes into characters. l holds the length the
// record takes; it becomes t.Length only for text, byte and memo-from-string types.
TDetectedType DetectFieldType(const TTypeFacts& Facts, uint16_t DBType, int32_t DBLength, int32_t DBScale,
                              bool IsDbKey, int32_t CharsetID, int32_t CharLength) {
  TDetectedType t;
  t.Scale = DBScale;
  int32_t l = DBLength;
  const uint16_t textType = Facts.UseUnicode ? dtWideString : dtString;
  // clang-format off
  switch (DBType) {
    // Non-text types get fixed lengths here. These matter only when FieldsAsString later turns the
    // type into a string of that length.
    case ibcBoolean: t.DataType = dtBoolean; l = 1; break;
    case ibcFloat: t.DataType = dtFloat; t.SubDataType = dtSingle; l = 17; break;
    case ibcDouble: t.DataType = dtFloat; t.SubDataType = dtFloat; l = 17; break;
    case ibcDate: t.DataType = dtDate; l = 11; break;
    case ibcTime: t.DataType = dtTime; l = 13; break;
    case ibcTimestamp: t.DataType = dtDateTime; l = 25; break;
    case ibcChar:
    case ibcVarchar: t.DataType = IsDbKey ? dtBytes : textType; break;
    case ibcCharBinary: t.DataType = dtBytes; break;
    case ibcVarcharBinary: t.DataType = IsDbKey ? dtBytes : dtVarBytes; break;
    case ibcBlob: t.DataType = dtBlob; break;
    case ibcTextBlob: t.DataType = TextBlobType(Facts, CharsetID); break;
    case ibcArray: t.DataType = dtArray; break;
    default:
      if (!IsIntegerStorage(DBType)) IBCError::RaiseError(SDataTypeNotSupported);
      IntegerType(Facts, DBType, DBLength, t);
      // The string form of an integer needs one more place than its length: for example 15 becomes
      // 16.
      l = t.Length + 1;
      break;
  }
  // clang-format on
  const uint16_t dt = t.DataType;
  // Every type except blobs and arrays becomes a string, and SubDataType keeps the detected type.
  // Byte types become dtString even under Unicode.
  if (Facts.FieldsAsString && !MemData::IsBlobType(dt) && dt != dtArray) {
    t.SubDataType = dt;
    t.DataType = Facts.UseUnicode && dt != dtBytes && dt != dtVarBytes ? dtWideString : dtString;
  }
  // Without LongStrings, a string of 256 or more becomes a memo, and SubDataType 1 or 3 records
  // whether it was narrow or wide.
  if (!Facts.LongStrings && l >= 256) {
    if (t.DataType == dtString)
      t.DataType = dtMemo, t.SubDataType = 1;
    else if (t.DataType == dtWideString)
      t.DataType = dtWideMemo, t.SubDataType = 3;
  }
  // A wide length in bytes becomes a length in characters. For example, 400 bytes in a charset of
  // 4 bytes per character gives 100. A CharLength of 0 or less counts as 1.
  if (t.DataType == dtWideString || t.SubDataType == 3 || t.SubDataType == 6) l /= std::max(CharLength, 1);
  const bool text = (t.DataType >= dtString && t.DataType <= dtExtWideString) ||
                    (t.DataType >= dtBytes && t.DataType <= dtExtVarBytes);
  const bool memoText =
      (t.DataType == dtMemo || t.DataType == dtWideMemo) && (t.SubDataType == 1 || t.SubDataType == 3);
  // Other types keep t.Length as IntegerType set it, or 0.
  if (text || memoText) t.Length = l;
  // Fixed follows the server's CHAR types, not the record type, so a CHAR turned into a memo still
  // reports fixed.
  t.Fixed = DBType == ibcChar || DBType == ibcCharBinary;
  return t;
}

bool IsFetchBlockField(uint16_t DataType) {
  switch (DataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtVariant:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtArray:
    case dtWideString: return true;
    default: return false;
  }
}

// The range test relies on the numeric order of the dt constants from dtBCD to dtDateTime.
bool IsProcessFieldType(uint16_t DataType) {
  return (DataType >= dtBCD && DataType <= dtDateTime) || IsFetchBlockField(DataType);
}

std::optional<std::vector<std::string>> ParseRelationAliases(std::span<const uint8_t> Reply) {
  // The reply must open with the select and describe-vars items, followed by the column count,
  // which is limited to 0..32767.
  if (Reply.size() < 2 || Reply[0] != kSqlSelect || Reply[1] != kSqlDescribeVars) return std::nullopt;
  size_t pos = 2;
  int64_t count = 0;
  if (!ReadInfoInteger(Reply, pos, count) || count < 0 || count > 32767) return std::nullopt;
  // Columns the reply gives no alias for keep an empty string.
  std::vector<std::string> aliases(static_cast<size_t>(count));
  int64_t found = 0, current = 0;
  // The walk stops at the end item, at the end of the reply, or once count aliases have been
  // found. A truncated reply yields nullopt, so the caller falls back to parsing the SQL.
  while (pos < Reply.size() && found < count) {
    const uint8_t item = Reply[pos++];
    if (item == kInfoEnd) break;
    if (item == kInfoTruncated) return std::nullopt;
    // The describe-end item separates columns and carries no length, so it must not go through
    // ReadLength.
    if (item == kSqlDescribeEnd) continue;
    // The sequence item sets the 1-based column that the following alias belongs to. For example,
    // seq 2 followed by alias "T" stores "T" in aliases[1].
    if (item == kSqlSqldaSeq) {
      if (!ReadInfoInteger(Reply, pos, current) || current < 1 || current > count) return std::nullopt;
      continue;
    }
    size_t len = 0;
    if (!ReadLength(Reply, pos, len)) return std::nullopt;
    if (item == kSqlRelationAlias) {
      // An alias that comes before any sequence number has no column to go to, so the reply is
      // rejected.
      if (current == 0) return std::nullopt;
      aliases[size_t(current - 1)].assign(reinterpret_cast<const char*>(Reply.data() + pos), len);
      ++found;
    }
    // Items other than the alias are skipped by their stated length.
    pos += len;
  }
  return aliases;
}

namespace {

// The next lexeme that is not a blank.
int NextSolid(TSQLParser& P, std::u16string& Lexem) {
  int code = P.GetNext(Lexem);
  while (code == lkBlank) code = P.GetNext(Lexem);
  return code;
}

// Steps over a parenthesised group whose "(" was just read; answers the
// lexeme after its ")".
int SkipGroup(TSQLParser& P, std::u16string& Lexem) {
  // Nesting is counted so that inner groups are stepped over. For example, "( SELECT (1) )" goes
  // 1→2→1→0. An unclosed group answers lkEnd, which ends the caller's loop.
  int depth = 1;
  int code = lkEnd;
  while (depth > 0) {
    code = P.GetNext(Lexem);
    if (code == lkEnd) return code;
    if (code == kOpen) ++depth;
    if (code == kClose) --depth;
  }
  return P.GetNext(Lexem);
}

void AddTable(const TSQLInfo& Info, TCRTablesInfo& Tables, const std::u16string& Name,
              const std::u16string& Alias) {
  // The name is normalized first, then tried unquoted, so "T" and a quoted T can match an existing
  // entry. A new entry is added only when both lookups fail.
  const std::u16string name = Info.NormalizeName(Name);
  TCRTableInfo* table = Tables.FindByNameAndAlias(name, Alias);
  if (!table) table = Tables.FindByNameAndAlias(Info.UnQuote(name), Alias);
  if (!table) {
    table = Tables.Add();
    table->SetTableName(name);
  }
  // An empty alias never clears the alias of an entry that was found.
  if (!Alias.empty()) table->SetTableAlias(Alias);
}

}  // namespace

// The scan skips to SELECT, passing over any leading WITH clause, then to FROM, and reads a
// comma-separated list of table items. It stops at the first item that is not followed by a comma,
// so a JOIN or WHERE ends the list. Without a SELECT, code is lkEnd and no tables are added.
void FillTablesInfo(const std::u16string& SQL, const TSQLInfo& Info, TCRTablesInfo& Tables) {
  std::unique_ptr<TIBCParser> parser = TParser::Create<TIBCParser>(SQL);
  // Blanks are kept because they end a table name and announce an alias.
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  int code = parser->ToLexem({kWith, kSelect});
  if (code == kWith) code = parser->ToLexem(kSelect, true);
  if (code != lkEnd) code = parser->ToLexem(kFrom, true);
  std::u16string lexem;
  while (code != lkEnd) {
    code = NextSolid(*parser, lexem);
    std::u16string name;
    // A derived table in parentheses is stepped over and never added, though its alias is still
    // read.
    const bool derived = code == kOpen;
    if (derived) {
      code = SkipGroup(*parser, lexem);
    } else {
      // A name is joined from consecutive lexemes until a comma, parenthesis, blank or end. For
      // example, the three lexemes of "S.T" give one name.
      while (code != kComma && code != kOpen && code != kClose && code != lkEnd && code != lkBlank) {
        name += lexem;
        code = parser->GetNext(lexem);
      }
      DBX_ASSERT(!name.empty(), STableNameEmpty);
    }
    std::u16string alias;
    if (code == lkBlank) {
      code = NextSolid(*parser, lexem);
      // AS is optional, and only an identifier is taken as the alias.
      if (code == kAs) code = NextSolid(*parser, lexem);
      if (code == lkIdent) {
        alias = lexem;
        code = NextSolid(*parser, lexem);
      }
    }
    if (!derived) AddTable(Info, Tables, name, alias);
    if (code != kComma) break;
  }
}

// Each relation name is rendered with ToStringConst and the names are joined by ", " inside IN
// (...). ReadDomainNames never calls this with an empty list, which would give "IN ()".
std::u16string DomainNamesSQL(const std::vector<std::u16string>& RelationNames) {
  std::u16string sql =
      u"SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE FROM RDB$RELATION_FIELDS "
      u"WHERE RDB$RELATION_NAME IN (";
  for (size_t i = 0; i < RelationNames.size(); ++i) {
    if (i > 0) sql += u", ";
    sql += TSQLInfo::ToStringConst(RelationNames[i]);
  }
  return sql + u")";
}

}  // namespace IBCRecordSet

std::unique_ptr<TFieldDesc> TIBCFieldDesc::Create(TRecordSetClass RecordSetClass) {
  return std::make_unique<TIBCFieldDesc>(RecordSetClass);
}

// Setting the type through this method keeps FIsFetchBlock and FIsProcess in step with it.
// DetectBooleanDomains relies on this when it retypes fields.
void TIBCFieldDesc::SetDataType(uint16_t Value) {
  TCRFieldDesc::SetDataType(Value);
  FIsFetchBlock = IBCRecordSet::IsFetchBlockField(Value);
  FIsProcess = IBCRecordSet::IsProcessFieldType(Value);
}

/* ---- TGDSRecordSet: describing ---------------------------------------------- */

namespace {

// The request asks for the sequence number and relation alias of each column, which is the item
// order ParseRelationAliases reads.
constexpr uint8_t kAliasItems[] = {kSqlSelect, kSqlDescribeVars, kSqlSqldaSeq, kSqlRelationAlias, kSqlDescribeEnd};

bool IsIntegerType(uint16_t DataType) { return DataType == dtInt16 || DataType == dtInt32 || DataType == dtInt64; }

// The client type that fills a slot of an integer data type.
int16_t IntegerSQLType(uint16_t DataType) {
  // Any type other than dtInt16 or dtInt32 maps to SQL_INT64; the only caller passes integer
  // types.
  return DataType == dtInt16 ? SQL_SHORT : DataType == dtInt32 ? SQL_LONG : SQL_INT64;
}

}  // namespace

// These are the current connection and record-set settings that decide types. FGDSConnection must
// already be set, as CreateFieldDescs does before describing. ClientAbove70 is false when there is
// no GDS.
IBCRecordSet::TTypeFacts TGDSRecordSet::TypeFacts() {
  IBCRecordSet::TTypeFacts f;
  TGDSConnection& c = *FGDSConnection;
  f.SQLDialect = c.SQLDialect();
  f.UseUnicode = c.UseUnicode();
  f.OptimizedNumerics = c.OptimizedNumerics();
  f.EnableLargeint = c.EnableLargeint();
  f.EnableFMTBCD = c.EnableFMTBCD();
  f.SimpleNumericMap = c.SimpleNumericMap();
  f.EnableMemos = c.EnableMemos();
  f.FieldsAsString = FFieldsAsString;
  f.LongStrings = FLongStrings;
  f.ClientAbove70 = c.GDS() && c.GDS()->ClientVersion().Version > FixedVersion(7);
  f.DBCharsetId = c.DBCharsetId();
  return f;
}

IBCRecordSet::TDetectedType TGDSRecordSet::DetectFieldType(uint16_t DBType, int32_t DBLength, int32_t DBScale,
                                                           bool IsDbKey, int32_t CharsetID, int32_t CharLength) {
  return IBCRecordSet::DetectFieldType(TypeFacts(), DBType, DBLength, DBScale, IsDbKey, CharsetID, CharLength);
}

// A statement that is not active is prepared for the describe and finished afterwards; otherwise
// its cursor state is restored. Columns are described, aliases read, and field descriptors built
// between BeginUpdate and EndUpdate. Each guarded step runs through a TFirstError, and Rethrow at
// the end raises what it kept, after EndUpdate and the cursor step have had their turn.
void TGDSRecordSet::CreateFieldDescs() {
  TGDSCommand& cmd = *FGDSCommand;
  const TCursorState oldState = cmd.GetCursorState();
  if (oldState == csInactive) cmd.Prepare();
  CRFunctions::TFirstError steps;
  steps.Run([&] {
    cmd.CheckActive();
    FGDSConnection = cmd.GDSConnection();
    DescribeColumns();
    ReadRelationAliases();
    FTablesInfo->BeginUpdate();
    CRFunctions::TFirstError update;
    update.Run([&] {
      // The table list is rebuilt from scratch on each describe and compared case-sensitively.
      FTablesInfo->Clear();
      FTablesInfo->SetCaseSensitive(true);
      FHasFlatUnicodeFields = false;
      for (int i = 0; i < FFieldXSQLDA->VarCount(); ++i) {
        std::unique_ptr<TFieldDesc> desc = CreateFieldDesc();
        auto& field = dynamic_cast<TIBCFieldDesc&>(*desc);
        DescribeFieldDesc(field, FFieldXSQLDA->GetSQLVars(i), i + 1);
        // The number comes from the count before the add, so child fields created by
        // CreateObjectFields are numbered after their parent.
        field.SetFieldNo(static_cast<uint16_t>(FFields.Count() + 1));
        FFields.Add(std::move(desc));
        if ((field.DataType() == dtObject || (field.DataType() == dtArray && FComplexArrayFields)) &&
            field.ObjectType()) {
          // first is the index of the first child field that CreateObjectFields adds, which is
          // where SetElementCharsets starts.
          const int32_t first = FFields.Count();
          CreateObjectFields(field.ObjectType(), &field);
          SetElementCharsets(field, first);
        }
      }
      // The SQL text is parsed for tables only when the server's relation aliases could not be
      // used.
      if (!FAliasesRead) IBCRecordSet::FillTablesInfo(cmd.SQL(), *cmd.SQLInfo(), *FTablesInfo);
      // This runs after the loop because ReadDomainNames walks FFields and their table infos.
      if (FSetDomainNames) ReadDomainNames(false);
      if (FBooleanDomainFields) DetectBooleanDomains();
    });
    update.Run([&] { FTablesInfo->EndUpdate(); });
    update.Rethrow();
  });
  if (oldState == csInactive)
    steps.Run([&] { cmd.Finish(); });
  else
    cmd.SetCursorState(oldState);
  steps.Rethrow();
}

void TGDSRecordSet::DescribeColumns() {
  TGDSCommand& cmd = *FGDSCommand;
  TGDS& gds = cmd.GDS();
  // The XSQLVAR layout follows the client version: 7 and later use vtGDS7.
  const TXSQLVARType layout = gds.ClientVersion().Version >= FixedVersion(7) ? vtGDS7 : vtGDS;
  // The SQLDA is rebuilt with no slots when its layout no longer matches the client.
  if (!FFieldXSQLDA || FFieldXSQLDA->XSQLVARType() != layout) {
    FFieldXSQLDA = std::make_unique<TSQLDA>(FGDSConnection, layout);
    FFieldXSQLDA->AllocSQLDA(0);
  }
  const auto dialect = static_cast<unsigned short>(FGDSConnection->SQLDialect());
  auto describe = [&] {
    cmd.Check(gds.isc_dsql_describe(cmd.StatusVector().data(), cmd.StmtHandleCell(), dialect,
                                    static_cast<XSQLDA*>(FFieldXSQLDA->XSQLDA())));
  };
  // The first describe only learns the column count. If Sqld exceeds the slots, the SQLDA is
  // regrown and described again. For example, 0 slots and 5 columns lead to AllocSQLDA(5) and a
  // second describe. A larger old SQLDA is kept, and VarCount limits use to Sqld.
  describe();
  const int16_t count = FFieldXSQLDA->Sqld();
  if (count > FFieldXSQLDA->Sqln()) {
    FFieldXSQLDA->AllocSQLDA(count);
    describe();
  }
}

void TGDSRecordSet::ReadRelationAliases() {
  FAliasesRead = false;
  // Relation aliases are asked for only on a Firebird server with a major version above 1.
  // Otherwise FAliasesRead stays false and the SQL is parsed instead.
  if (!FGDSConnection->IsFBServer() || FGDSConnection->GetMajorServerVersion() <= 1) return;
  const std::vector<uint8_t> reply = FGDSCommand->StatementInfo(kAliasItems, 1024);
  const auto aliases = IBCRecordSet::ParseRelationAliases(reply);
  // An unreadable reply, or one that does not cover every column, leaves the XSQLVARs untouched
  // and FAliasesRead false.
  if (!aliases || static_cast<int>(aliases->size()) != FFieldXSQLDA->VarCount()) return;
  for (int i = 0; i < FFieldXSQLDA->VarCount(); ++i) {
    const std::string& a = (*aliases)[size_t(i)];
    FFieldXSQLDA->GetSQLVars(i).Setrelaliasname(FGDSConnection->DecodeText(a));
  }
  FAliasesRead = true;
}

void TGDSRecordSet::DescribeFieldTable(TIBCFieldDesc& Field, TSQLVARAccessor& V) {
  const std::u16string relname = V.relname();
  // A column with no relation, such as an expression, gets no table info.
  if (relname.empty()) return;
  TSQLInfo& info = *FGDSCommand->SQLInfo();
  const std::u16string name = info.QuoteIfNeed(relname);
  const std::u16string alias = info.QuoteIfNeed(V.relaliasname());
  // Without an alias the first entry with that name is reused; with one, only an exact name and
  // alias match is reused.
  TCRTableInfo* table =
      alias.empty() ? FTablesInfo->FindByName(name) : FTablesInfo->FindByNameAndAlias(name, alias);
  if (!table) {
    table = FTablesInfo->Add();
    table->SetTableName(name);
    table->SetTableAlias(alias);
  }
  Field.SetTableInfo(table);
}

void TGDSRecordSet::DescribeFieldDesc(TIBCFieldDesc& Field, TSQLVARAccessor& V, int32_t Number) {
  Field.SetName(V.aliasname());
  Field.SetActualName(V.sqlname());
  Field.SetActualFieldNo(Number - 1);
  // A column with no relation is read-only.
  Field.SetReadOnly(V.relname().empty());
  // Read before the XSQLVAR is adjusted to what the record takes.
  const bool nullable = V.IsNullable();
  // The order matters. DescribeServerType sets the charset, character length and DB_KEY subtype
  // that DescribeFieldType reads, and AdjustSQLVar then rewrites the XSQLVAR that the Fixed test
  // below reads.
  DescribeFieldTable(Field, V);
  DescribeFieldType(Field, V, DescribeServerType(Field, V));
  AdjustSQLVar(Field, V);
  Field.SetFixed(V.sqltype() == SQL_TEXT);
  // A field is required only if the column is not nullable, belongs to a relation and is not the
  // DB_KEY.
  Field.SetRequired(!nullable && !V.relname().empty() && Field.SubDataType() != IBCRecordSet::DbKeySubType);
  if (Field.DataType() == dtWideString) FHasFlatUnicodeFields = true;
}

// The server's type of the column, its length in the server's terms
// (digits for integers, bytes otherwise), and what goes with the type: the
// key column's names, a text's character set, a blob's character set.
TGDSRecordSet::TServerType TGDSRecordSet::DescribeServerType(TIBCFieldDesc& Field, TSQLVARAccessor& V) {
  const int16_t sqltype = V.sqltype();
  const bool text = sqltype == SQL_TEXT || sqltype == SQL_VARYING;
  // The high byte of a text column's sub type is its collation.
  const int32_t subtype = text ? (V.sqlsubtype() & 0xFF) : V.sqlsubtype();
  // The length starts as sqllen in bytes; the integer cases below replace it with digits.
  TServerType server{TIBCConverterManager::GetDBType(static_cast<uint16_t>(sqltype), subtype), V.sqllen()};
  Field.SetSQLSubType(V.sqlsubtype());
  switch (sqltype) {
    // Integers take their precision as a length, or 4, 9 or 18 digits when no precision is
    // reported.
    case SQL_SHORT: server.Length = V.sqlprecision() ? V.sqlprecision() : 4; break;
    case SQL_LONG: server.Length = V.sqlprecision() ? V.sqlprecision() : 9; break;
    case SQL_INT64: server.Length = V.sqlprecision() ? V.sqlprecision() : 18; break;
    case SQL_TEXT:
    case SQL_VARYING:
      // Both spellings of the key column become RDB$DB_KEY, marked with DbKeySubType and
      // read-only. Detection later reads that mark to give it a byte type.
      if (Field.ActualName() == u"DB_KEY" || Field.ActualName() == u"RDB$DB_KEY") {
        Field.SetName(u"RDB$DB_KEY");
        Field.SetActualName(u"RDB$DB_KEY");
        Field.SetSubDataType(IBCRecordSet::DbKeySubType);
        Field.SetReadOnly(true);
      }
      Field.SetCharsetID(subtype);
      Field.SetCharLength(FGDSConnection->GetCharsetBytesPerChar(subtype, V.sqlname()));
      if (sqltype == SQL_TEXT)
        Field.SetFixedChars(FGDSConnection->GetFixedChars(subtype, V.sqlname(), V.sqllen()));
      break;
    case SQL_BLOB:
    case SQL_QUAD:
      // A blob's charset is looked up only under Unicode and only for a column of a known
      // relation.
      if (FGDSConnection->UseUnicode() && !V.relname().empty()) DescribeBlobCharset(Field, V.relname());
      break;
    default: break;
  }
  return server;
}

// The record's type, length and scale for the server's type, and the
// XSQLVAR's length where the record takes the value in another form (text
// when fields are read as strings, wide text sized for its characters).
void TGDSRecordSet::DescribeFieldType(TIBCFieldDesc& Field, TSQLVARAccessor& V, TServerType Server) {
  Field.SetDBType(Server.Type);
  Field.SetDBLength(Server.Length);
  // The scale is kept positive: an sqlscale of -2 gives 2.
  Field.SetDBScale(std::abs(V.sqlscale()));
  const IBCRecordSet::TDetectedType t =
      DetectFieldType(Server.Type, Server.Length, std::abs(V.sqlscale()),
                      Field.SubDataType() == IBCRecordSet::DbKeySubType, Field.CharsetID(), Field.CharLength());
  Field.SetDataType(t.DataType);
  // A subtype set earlier, such as DbKeySubType, is not overwritten by detection.
  if (Field.SubDataType() == 0) Field.SetSubDataType(t.SubDataType);
  // A reported precision takes the place of the detected length.
  Field.SetLength(static_cast<uint16_t>(V.sqlprecision() ? V.sqlprecision() : t.Length));
  Field.SetScale(static_cast<uint16_t>(t.Scale));
  // When fields are read as strings, the XSQLVAR asks the client for nullable text of the record's
  // length.
  if (FFieldsAsString && t.DataType >= dtString && t.DataType <= dtFixedWideChar) {
    V.Setsqltype(SQL_TEXT | 1);
    V.Setsqllen(static_cast<uint16_t>(t.Length));
  }
  const uint16_t sub = Field.SubDataType();
  // A wide column's buffer is sized in bytes, which is characters times bytes per character. For
  // example, 100 characters at 4 bytes each gives an sqllen of 400.
  if (t.DataType == dtWideString || sub == 3 || sub == 6)
    V.Setsqllen(static_cast<uint16_t>(t.Length * std::max(Field.CharLength(), 1)));
  // The character count is taken before the length is widened to UTF-16 units below.
  Field.SetCharCount(Field.Length());
  // A character of four bytes decodes to a surrogate pair: the value may
  // take two UTF-16 units per character.
  if (Field.DataType() == dtWideString)
    Field.SetLength(
        static_cast<uint16_t>(std::min(IBCClasses::WideTextUnits(Field.Length(), Field.CharLength()), 65533)));
}

// The out-of-record form, the size, and the XSQLVAR set to what the slot
// or fetch buffer takes.
void TGDSRecordSet::AdjustSQLVar(TIBCFieldDesc& Field, TSQLVARAccessor& V) {
  const uint16_t type = Field.DataType();
  // A wide string whose length plus 2 exceeds 32767 always moves out of the record. Without flat
  // buffers, any string or byte field longer than 31 also moves out. DB_KEY bytes always stay in
  // the record.
  const bool wide = type == dtWideString && Field.Length() + 2 > 32767;
  if ((!FFlatBuffers && Field.Length() > 31) || wide) {
    if (type == dtString) Field.SetDataType(dtExtString);
    if (type == dtWideString) Field.SetDataType(dtExtWideString);
    if ((type == dtBytes || type == dtVarBytes) && Field.SubDataType() != IBCRecordSet::DbKeySubType)
      Field.SetDataType(dtExtVarBytes);
  }
  // The size is taken after the type may have changed to an Ext form.
  Field.SetSize(GetBufferSize(Field.DataType(), Field.Length()));
  TGDS& gds = FGDSCommand->GDS();
  const int64_t client = gds.ClientVersion().Version;
  switch (Field.DataType()) {
    case dtBoolean:
      // Clients below 7 read a boolean as a 2-byte nullable short. The exception is a Firebird
      // server with a client of 3 or later, which keeps the boolean.
      if (client < FixedVersion(7) && (!FGDSConnection->IsFBServer() || client < FixedVersion(3)))
        V.Setsqltype(SQL_SHORT | 1), V.Setsqllen(2);
      break;
    case dtString:
      // Only a non-fixed string takes two bytes more in the record.
      if (V.sqltype() != SQL_TEXT) Field.SetSize(Field.Size() + 2);
      break;
    case dtFloat:
      // Any float that is not single precision, including a scaled integer that became dtFloat, is
      // fetched as a nullable double with scale 0.
      if (V.sqltype() != SQL_FLOAT) V.Setsqltype(SQL_DOUBLE | 1), V.Setsqlscale(0), V.Setsqllen(8);
      break;
    // Currency is fetched as a nullable 64-bit integer with scale -4.
    case dtCurrency: V.Setsqltype(SQL_INT64 | 1), V.Setsqlscale(-4), V.Setsqllen(8); break;
    case dtInt16:
    case dtInt32:
    case dtInt64:
      // The client writes the slot's own width, whatever the storage.
      V.Setsqltype(static_cast<int16_t>(IntegerSQLType(Field.DataType()) | (V.IsNullable() ? 1 : 0)));
      V.Setsqllen(static_cast<uint16_t>(Field.DataType() == dtInt16 ? 2 : Field.DataType() == dtInt32 ? 4 : 8));
      break;
    case dtExtVarBytes: V.Setsqltype(SQL_VARYING | 1); break;
    case dtArray: {
      // The array type is built from the trimmed, unquoted relation name and the column's actual
      // name.
      const std::u16string relation =
          FGDSCommand->SQLInfo()->UnQuote(std::u16string(CRFunctions::Trim(V.relname())));
      TSharedRef<TIBCArrayType> arrayType = MakeShared<TIBCArrayType>(
          FGDSConnection, FGDSCommand->GDSTransaction(), relation, Field.ActualName(), true);
      Field.SetObjectType(arrayType.get());
      break;
    }
    default: break;
  }
}

void TGDSRecordSet::DescribeBlobCharset(TIBCFieldDesc& Field, const std::u16string& RelationName) {
  TGDS& gds = FGDSCommand->GDS();
  const int64_t client = gds.ClientVersion().Version;
  // Clients from 2.1 up to 6 get the blob charset from the connection without a lookup: UTF8 if
  // the connection uses it, otherwise UnicodeFSS.
  if (client >= FixedVersion(2, 1) && client < FixedVersion(6)) {
    Field.SetCharsetID(FGDSConnection->CharsetId() == csUTF8 ? csUTF8 : csUnicodeFSS);
  } else {
    const std::string relation = FGDSConnection->EncodeSQL(CRFunctions::Trim(RelationName));
    const std::string column = FGDSConnection->EncodeSQL(Field.ActualName());
    ISC_BLOB_DESC desc{};
    ISC_UCHAR global[32] = {};
    TGDSCommand& cmd = *FGDSCommand;
    const ISC_STATUS status = gds.isc_blob_lookup_desc(
        cmd.StatusVector().data(), FGDSConnection->DatabaseHandleCell(),
        cmd.GDSTransaction()->TransactionHandleCell(), reinterpret_cast<const ISC_UCHAR*>(relation.c_str()),
        reinterpret_cast<const ISC_UCHAR*>(column.c_str()), &desc, global);
    // isc_fldnotdef is not raised, and it leaves the charset as it was. Other errors go through
    // Check. Only a zero status takes the blob's charset.
    if (status != isc_fldnotdef) cmd.Check(status);
    if (status == 0) Field.SetCharsetID(desc.blob_desc_charset);
  }
  // The character length is recomputed for whichever charset was settled on.
  Field.SetCharLength(FGDSConnection->GetCharsetBytesPerChar(Field.CharsetID(), Field.ActualName()));
}

void TGDSRecordSet::SetElementCharsets(const TFieldDesc& Array, int32_t First) {
  const auto* type = dynamic_cast<const TIBCArrayType*>(Array.ObjectType());
  if (type == nullptr) return;
  // Only string elements among the children, from First onward, take the array's item charset.
  for (int32_t i = First; i < FFields.Count(); ++i)
    if (auto* element = dynamic_cast<TIBCFieldDesc*>(FFields[i]); element && element->DataType() == dtString)
      element->SetCharsetID(type->ItemText().Charset);
}

std::u16string TGDSRecordSet::GetArrayFieldName(TObjectType* ObjectType, int32_t ItemIndex) {
  auto* type = dynamic_cast<TIBCArrayType*>(ObjectType);
  const int32_t low = type ? type->LowBound() : 0;
  // Element names count from the array's lower bound. For example, lower bound 1 and index 0 give
  // "[1]". Without an IBC array type they count from 0.
  return u"[" + FormatSettings::IntToStr(low + ItemIndex) + u"]";
}

/* ---- Domains ------------------------------------------------------------------- */

std::vector<std::vector<Variant>> TGDSRecordSet::ReadAllRows(TGDSConnection* Connection,
                                                             TCRTransaction* Transaction,
                                                             const std::u16string& SQL, bool TrimFixedChar) {
  // A separate record set fetches every row. Flat buffers are off and long strings on, so long
  // text is not turned into memos.
  std::unique_ptr<TGDSRecordSet> rs = New<TGDSRecordSet>();
  rs->SetConnection(Connection);
  rs->SetTransaction(Transaction);
  rs->SetTrimFixedChar(TrimFixedChar);
  rs->GetCommand()->SetProp(prQueryRowsAffected, Variant(false));
  rs->SetProp(prFlatBuffers, Variant(false));
  rs->SetProp(prLongStrings, Variant(true));
  rs->SetProp(prFetchAll, Variant(true));
  rs->SetSQL(SQL);
  rs->Open();
  std::vector<std::vector<Variant>> rows;
  for (TItemHeader* item = rs->GetFirstItem(); item; item = item->Next) {
    std::vector<Variant>& row = rows.emplace_back();
    for (int i = 0; i < rs->FFields.Count(); ++i) {
      TFieldDesc* field = rs->FFields[i];
      // Child fields of objects or arrays are left out, so a row holds only top-level values.
      if (field->HasParent()) continue;
      Variant v;
      // A NULL value stays an empty Variant.
      if (!rs->GetNull(field, ItemRecord(item))) rs->GetFieldAsVariant(field, ItemRecord(item), v);
      row.push_back(std::move(v));
    }
  }
  rs->Close();
  return rows;
}

void TGDSRecordSet::ReadDomainNames(bool OnlyIntegers) {
  TSQLInfo& info = *FGDSCommand->SQLInfo();
  std::vector<std::u16string> names;
  // Each relation is collected once, by its unquoted name, from top-level fields that have a
  // table. With OnlyIntegers, only integer fields are considered.
  for (int i = 0; i < FFields.Count(); ++i) {
    auto* field = dynamic_cast<TIBCFieldDesc*>(FFields[i]);
    if (!field || field->HasParent() || !field->TableInfo()) continue;
    if (OnlyIntegers && !IsIntegerType(field->DataType())) continue;
    const std::u16string name = info.UnQuote(field->TableInfo()->TableName());
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.empty()) return;
  const auto rows =
      ReadAllRows(FGDSConnection, FGDSCommand->GetTransaction(), IBCRecordSet::DomainNamesSQL(names), true);
  for (const std::vector<Variant>& row : rows) {
    if (row.size() < 3) continue;
    // The system columns are trimmed because the values come back padded.
    const std::u16string relation = std::u16string(CRFunctions::Trim(CRAccess::PropText(row[0])));
    const std::u16string column = std::u16string(CRFunctions::Trim(CRAccess::PropText(row[1])));
    const std::u16string domain = std::u16string(CRFunctions::Trim(CRAccess::PropText(row[2])));
    for (int i = 0; i < FFields.Count(); ++i) {
      auto* field = dynamic_cast<TIBCFieldDesc*>(FFields[i]);
      // Every top-level field whose actual name and unquoted table name match the row takes the
      // domain.
      if (field && !field->HasParent() && field->TableInfo() && field->ActualName() == column &&
          info.UnQuote(field->TableInfo()->TableName()) == relation)
        field->SetDomainName(domain);
    }
  }
}

void TGDSRecordSet::DetectBooleanDomains() {
  // Domain names were already read in CreateFieldDescs when FSetDomainNames is on.
  if (!FSetDomainNames) ReadDomainNames(true);
  for (int i = 0; i < FFields.Count(); ++i) {
    auto* field = dynamic_cast<TIBCFieldDesc*>(FFields[i]);
    if (!field || !IsIntegerType(field->DataType())) continue;
    // Any integer field whose domain name contains BOOLEAN, compared in ASCII upper case, becomes
    // dtBoolean. SubDataType keeps its integer type.
    if (Unicode::AsciiUpperCase(field->DomainName()).find(u"BOOLEAN") == std::u16string::npos) continue;
    const uint16_t old = field->DataType();
    field->SetDataType(dtBoolean);
    field->SetSubDataType(old);
  }
}

}  // namespace dbx
