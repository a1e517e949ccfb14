/* IBCRecordSetDescribe: the pure parts of describing a query's columns:
 * the type decision, the relation-alias reply, the table list of the FROM
 * clause and the domain query; and TIBCFieldDesc. See IBCRecordSet.h. */
#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "core/Exceptions.h"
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
static_assert(kInfoEnd == isc_info_end && kInfoTruncated == isc_info_truncated);
static_assert(kSqlSelect == isc_info_sql_select && kSqlDescribeVars == isc_info_sql_describe_vars);
static_assert(kSqlDescribeEnd == isc_info_sql_describe_end && kSqlSqldaSeq == isc_info_sql_sqlda_seq);
static_assert(kSqlRelationAlias == isc_info_sql_relation_alias);

// Lexeme codes the table-list scan reads.
constexpr int kOpen = 8, kClose = 9, kComma = 12, kAs = 102, kFrom = 116, kSelect = 147,
              kWith = 156;

bool IsIntegerStorage(uint16_t DBType) {
  return DBType == ibcSmallint || DBType == ibcInteger || DBType == ibcBigint ||
         DBType == ibcDecimal || DBType == ibcNumeric;
}

// The integer type and default length of the integer family.
void IntegerType(const IBCRecordSet::TTypeFacts& Facts, uint16_t DBType, int32_t DBLength,
                 IBCRecordSet::TDetectedType& T) {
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
  if (T.Length <= 17) T.Length = 15;
  const uint16_t intType = T.DataType;
  const bool s = T.Scale != 0;
  const bool wideInt = intType == dtInt64;
  bool floatRule = true;
  if (Facts.SQLDialect != 1) {
    if (!Facts.OptimizedNumerics) {
      if (scaled || (wideInt && (!Facts.EnableLargeint || s))) {
        T.DataType = dtBCD;
        floatRule = false;
      }
    } else if (wideInt && Facts.EnableFMTBCD && (!Facts.EnableLargeint || s)) {
      T.DataType = dtBCD;
      floatRule = false;
    }
  }
  if (floatRule && (s || (wideInt && !Facts.EnableLargeint))) T.DataType = dtFloat;
}

uint16_t TextBlobType(const IBCRecordSet::TTypeFacts& Facts, int32_t CharsetID) {
  if (!Facts.EnableMemos) return dtBlob;
  if (!Facts.UseUnicode) return dtMemo;
  const bool unicodeSet = CharsetID == 3 || CharsetID == 4 || CharsetID == 0;
  if (unicodeSet || (Facts.ClientVersion > 7.0 && Facts.DBCharsetId == 59)) return dtWideMemo;
  return dtMemo;
}

// Reads a 2-byte little-endian length at Pos, bounded by the reply.
bool ReadLength(std::span<const uint8_t> R, size_t& Pos, size_t& Len) {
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
  if (len > 0 && len < 8 && (v >> (8 * len - 1)) & 1) v |= ~uint64_t(0) << (8 * len);
  Value = static_cast<int64_t>(v);
  Pos += len;
  return true;
}

}  // namespace

namespace IBCRecordSet {

TDetectedType DetectFieldType(const TTypeFacts& Facts, uint16_t DBType, int32_t DBLength,
                              int32_t DBScale, bool IsDbKey, int32_t CharsetID,
                              int32_t CharLength) {
  TDetectedType t;
  t.Scale = DBScale;
  int32_t l = DBLength;
  const uint16_t textType = Facts.UseUnicode ? dtWideString : dtString;
  switch (DBType) {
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
      l = t.Length + 1;
      break;
  }
  const uint16_t dt = t.DataType;
  if (Facts.FieldsAsString && dt != dtBlob && dt != dtMemo && dt != dtWideMemo && dt != dtArray) {
    t.SubDataType = dt;
    t.DataType = Facts.UseUnicode && dt != dtBytes && dt != dtVarBytes ? dtWideString : dtString;
  }
  if (!Facts.LongStrings && l >= 256) {
    if (t.DataType == dtString) t.DataType = dtMemo, t.SubDataType = 1;
    else if (t.DataType == dtWideString) t.DataType = dtWideMemo, t.SubDataType = 3;
  }
  if (t.DataType == dtWideString || t.SubDataType == 3 || t.SubDataType == 6)
    l /= std::max(CharLength, 1);
  const bool text = (t.DataType >= dtString && t.DataType <= dtExtWideString) ||
                    (t.DataType >= dtBytes && t.DataType <= dtExtVarBytes);
  const bool memoText = (t.DataType == dtMemo || t.DataType == dtWideMemo) &&
                        (t.SubDataType == 1 || t.SubDataType == 3);
  if (text || memoText) t.Length = l;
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
    case dtWideString:
      return true;
    default:
      return false;
  }
}

bool IsProcessFieldType(uint16_t DataType) {
  return (DataType >= dtBCD && DataType <= dtDateTime) || IsFetchBlockField(DataType);
}

std::optional<std::vector<std::string>> ParseRelationAliases(std::span<const uint8_t> Reply) {
  if (Reply.size() < 2 || Reply[0] != kSqlSelect || Reply[1] != kSqlDescribeVars)
    return std::nullopt;
  size_t pos = 2;
  int64_t count = 0;
  if (!ReadInfoInteger(Reply, pos, count) || count < 0 || count > 32767) return std::nullopt;
  std::vector<std::string> aliases(static_cast<size_t>(count));
  int64_t found = 0, current = 0;
  while (pos < Reply.size() && found < count) {
    const uint8_t item = Reply[pos++];
    if (item == kInfoEnd) break;
    if (item == kInfoTruncated) return std::nullopt;
    if (item == kSqlDescribeEnd) continue;
    if (item == kSqlSqldaSeq) {
      if (!ReadInfoInteger(Reply, pos, current) || current < 1 || current > count)
        return std::nullopt;
      continue;
    }
    size_t len = 0;
    if (!ReadLength(Reply, pos, len)) return std::nullopt;
    if (item == kSqlRelationAlias) {
      if (current == 0) return std::nullopt;
      aliases[size_t(current - 1)].assign(reinterpret_cast<const char*>(Reply.data() + pos), len);
      ++found;
    }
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
  const std::u16string name = Info.NormalizeName(Name);
  TCRTableInfo* table = Tables.FindByNameAndAlias(name, Alias);
  if (!table) table = Tables.FindByNameAndAlias(Info.UnQuote(name), Alias);
  if (!table) {
    table = Tables.Add();
    table->SetTableName(name);
  }
  if (!Alias.empty()) table->SetTableAlias(Alias);
}

}  // namespace

void FillTablesInfo(const std::u16string& SQL, const TSQLInfo& Info, TCRTablesInfo& Tables) {
  std::unique_ptr<TIBCParser> parser = TParser::Create<TIBCParser>(SQL);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  int code = parser->ToLexem({kWith, kSelect});
  if (code == kWith) code = parser->ToLexem(kSelect, true);
  if (code != lkEnd) code = parser->ToLexem(kFrom, true);
  std::u16string lexem;
  while (code != lkEnd) {
    code = NextSolid(*parser, lexem);
    std::u16string name;
    const bool derived = code == kOpen;
    if (derived) {
      code = SkipGroup(*parser, lexem);
    } else {
      while (code != kComma && code != kOpen && code != kClose && code != lkEnd && code != lkBlank) {
        name += lexem;
        code = parser->GetNext(lexem);
      }
      DBX_ASSERT(!name.empty(), STableNameEmpty);
    }
    std::u16string alias;
    if (code == lkBlank) {
      code = NextSolid(*parser, lexem);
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

void TIBCFieldDesc::SetDataType(uint16_t Value) {
  TCRFieldDesc::SetDataType(Value);
  FIsFetchBlock = IBCRecordSet::IsFetchBlockField(Value);
  FIsProcess = IBCRecordSet::IsProcessFieldType(Value);
}

}  // namespace dbx
