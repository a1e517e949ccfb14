/* CRSQLInfo: identifier quoting and SELECT analysis (see CRSQLInfo.h). */
#include "core/CRSQLInfo.h"
#include "core/CRFunctions.h"

#include <algorithm>

#include "core/AsciiText.h"
#include "core/Exceptions.h"
#include "core/Unicode.h"

namespace dbx {

namespace {

// Lexeme codes of the SQL tables that the analysis reads.
constexpr int kOpen = 8, kClose = 9, kStar = 10, kComma = 12, kDot = 14;
constexpr int kAs = 102, kFull = 117, kFrom = 116, kInner = 120, kJoin = 125, kLeft = 126, kOuter = 137,
              kRight = 144, kSelect = 147, kWith = 156, kTablePrefix = 133;

// A keyword of whatever keyword table the parser uses.
bool IsKeyword(int code) noexcept { return code > 0 && !TParser::IsSymbolCode(code); }

bool IsJoinWord(int code) noexcept {
  return code == kFull || code == kInner || code == kJoin || code == kLeft || code == kOuter || code == kRight;
}

// Words that may follow a table reference in a SELECT of the supported
// dialects and so are never an alias without AS, whether the lexer reads
// them as keywords or identifiers. A quoted identifier never matches.
bool ContinuesTableList(std::u16string_view word) noexcept {
  static constexpr std::u16string_view kWords[] = {
      u"CROSS",     u"EXCEPT", u"FETCH", u"FOR",    u"FULL",  u"GROUP",     u"HAVING", u"INNER",
      u"INTERSECT", u"INTO",   u"JOIN",  u"LEFT",   u"LIMIT", u"LOCK",      u"MINUS",  u"NATURAL",
      u"OFFSET",    u"ON",     u"ORDER", u"OUTER",  u"PLAN",  u"RETURNING", u"RIGHT",  u"ROWS",
      u"UNION",     u"USING",  u"WHERE", u"WINDOW", u"WITH",
  };
  for (std::u16string_view w : kWords)
    if (AsciiText::EqualsIgnoreCase(word, w)) return true;
  return false;
}

// Whether the lexeme after a table name (after AS when AfterAs) is the
// table's alias: without AS only a plain identifier is, never a keyword or
// a word that goes on with the statement (FOR UPDATE, WITH LOCK, ROWS,
// NATURAL JOIN, PLAN ...); after AS the name that follows is, unless it
// starts a clause.
bool IsAlias(const TSQLParser& Parser, int Code, std::u16string_view Lexem, bool AfterAs) {
  if (AfterAs) return Code == lkIdent || (IsKeyword(Code) && !Parser.IsClauseLexem(Code));
  return Code == lkIdent && !ContinuesTableList(Lexem);
}

bool IsAsciiUpper(char16_t c) noexcept { return c >= u'A' && c <= u'Z'; }
bool IsAsciiLower(char16_t c) noexcept { return c >= u'a' && c <= u'z'; }

// Without characters up to blank (control characters and spaces) at both ends.
using CRFunctions::Trim;

// The pieces of text between the separators that stand outside quotes. A
// quote opens at LeftQ and closes at a RightQ that no second RightQ
// follows (a doubled one stands for itself); an unclosed quote runs to the
// end.
std::vector<std::u16string_view> SplitOutsideQuotes(std::u16string_view text, std::u16string_view separators,
                                                    char16_t LeftQ, char16_t RightQ) {
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  bool inQuote = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (inQuote) {
      if (c != RightQ) continue;
      if (i + 1 < text.size() && text[i + 1] == RightQ)
        ++i;
      else
        inQuote = false;
    } else if (c == LeftQ) {
      inQuote = true;
    } else if (separators.find(c) != std::u16string_view::npos) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

// ---------------------------------------------------------------- TCRTableInfo

TCRTableInfo::~TCRTableInfo() = default;

std::unique_ptr<TCRTableInfo> TCRTableInfo::Create(TCRTablesInfo* Owner) {
  return std::make_unique<TCRTableInfo>(Owner);
}

void TCRTableInfo::SetTableName(std::u16string Value) {
  FTableName = std::move(Value);
  if (FOwner) FOwner->TableNameChanged();
}

void TCRTableInfo::SetTableAlias(std::u16string Value) {
  FTableAlias = std::move(Value);
  if (FOwner) FOwner->TableAliasChanged();
}

// ---------------------------------------------------------------- TCRTablesInfo

TCRTablesInfo::TCRTablesInfo(TTableInfoClass TableInfoClass) : FTableInfoClass(TableInfoClass) {}

TCRTablesInfo::~TCRTablesInfo() = default;

TCRTableInfo* TCRTablesInfo::Add() {
  DBX_ASSERT(FTableInfoClass != nullptr, u"No table info class");
  std::unique_ptr<TCRTableInfo> item = FTableInfoClass(this);
  DBX_ASSERT(item != nullptr, u"Table info class made nothing");
  item->FOwner = this;
  item->FIndex = Count();
  FList.push_back(std::move(item));
  return FList.back().get();
}

void TCRTablesInfo::Clear() {
  if (FList.empty()) return;
  FList.clear();
  FTableNameList.clear();
  FTableAliasList.clear();
}

void TCRTablesInfo::BeginUpdate() { ++FUpdateCount; }

void TCRTablesInfo::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0) RebuildIndexes();
}

TCRTableInfo* TCRTablesInfo::GetItem(int Index) const {
  CheckListIndex(Index, Count());
  return FList[size_t(Index)].get();
}

void TCRTablesInfo::SetItem(int Index, std::unique_ptr<TCRTableInfo> Value) {
  if (Index < 0 || Index >= Count() || !Value) return;
  Value->FOwner = this;
  Value->FIndex = Index;
  FList[size_t(Index)] = std::move(Value);
  TableNameChanged();
  TableAliasChanged();
}

int TCRTablesInfo::IndexOf(const TCRTableInfo* TableInfo) const noexcept {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == TableInfo) return static_cast<int>(i);
  return -1;
}

int TCRTablesInfo::CompareNames(std::u16string_view a, std::u16string_view b) const {
  return FCaseSensitive ? a.compare(b) : AsciiText::Compare(a, b);
}

bool TCRTablesInfo::SameName(std::u16string_view a, std::u16string_view b) const {
  return CompareNames(a, b) == 0;
}

void TCRTablesInfo::RebuildIndex(std::vector<TIndexEntry>& index, bool byAlias) {
  index.clear();
  for (size_t i = 0; i < FList.size(); ++i) index.push_back({KeyOf(*FList[i], byAlias), static_cast<int>(i)});
  // Stable: of equal names the first in the list comes first.
  std::stable_sort(index.begin(), index.end(),
                   [this](const TIndexEntry& a, const TIndexEntry& b) { return CompareNames(a.Key, b.Key) < 0; });
}

void TCRTablesInfo::RebuildIndexes() {
  RebuildIndex(FTableNameList, false);
  RebuildIndex(FTableAliasList, true);
}

int TCRTablesInfo::Lookup(const std::vector<TIndexEntry>& index, bool byAlias, std::u16string_view key) const {
  if (FUpdateCount == 0) {
    auto it = std::lower_bound(
        index.begin(), index.end(), key,
        [this](const TIndexEntry& e, std::u16string_view k) { return CompareNames(e.Key, k) < 0; });
    return (it != index.end() && SameName(it->Key, key)) ? it->Index : -1;
  }
  for (size_t i = 0; i < FList.size(); ++i)
    if (SameName(KeyOf(*FList[i], byAlias), key)) return static_cast<int>(i);
  return -1;
}

int TCRTablesInfo::IndexByName(std::u16string_view TableName) const {
  return Lookup(FTableNameList, false, TableName);
}

int TCRTablesInfo::IndexByAlias(std::u16string_view TableAlias) const {
  return Lookup(FTableAliasList, true, TableAlias);
}

TCRTableInfo* TCRTablesInfo::FindByName(std::u16string_view TableName) const {
  const int i = IndexByName(TableName);
  return i >= 0 ? FList[size_t(i)].get() : nullptr;
}

TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(std::u16string_view TableName,
                                                std::u16string_view TableAlias) const {
  for (const auto& t : FList)
    if (SameName(t->FTableName, TableName) && (t->FTableAlias.empty() || SameName(t->FTableAlias, TableAlias)))
      return t.get();
  return nullptr;
}

void TCRTablesInfo::SetCaseSensitive(bool Value) {
  FCaseSensitive = Value;
  if (FUpdateCount == 0) RebuildIndexes();
}

void TCRTablesInfo::TableNameChanged() {
  if (FUpdateCount == 0) RebuildIndex(FTableNameList, false);
}

void TCRTablesInfo::TableAliasChanged() {
  if (FUpdateCount == 0) RebuildIndex(FTableAliasList, true);
}

// ---------------------------------------------------------------- TCRFieldDesc

std::unique_ptr<TFieldDesc> TCRFieldDesc::Create(TRecordSetClass RecordSetClass) {
  return std::make_unique<TCRFieldDesc>(RecordSetClass);
}

const std::u16string& TCRFieldDesc::ActualNameQuoted(const TSQLInfo& SQLInfo, bool QuoteNames) {
  std::u16string& cached = FActualNameQuoted[QuoteNames];
  if (cached.empty() || FQuotedFrom[QuoteNames] != FActualName) {
    cached = (QuoteNames || SQLInfo.QuotesNeeded(FActualName)) ? SQLInfo.Quote(FActualName) : FActualName;
    FQuotedFrom[QuoteNames] = FActualName;
  }
  return cached;
}

// ---------------------------------------------------------------- TSQLInfo: quoting

TSQLInfo::TSQLInfo(TSQLParserClass ParserClass) : FParserClass(ParserClass) {}

TSQLInfo::~TSQLInfo() = default;

char16_t TSQLInfo::LeftQuote() const { return u'"'; }
char16_t TSQLInfo::RightQuote() const { return u'"'; }
TIdentCase TSQLInfo::IdentCase() const { return icMixed; }
bool TSQLInfo::ParamQuoteAllowed() const { return true; }
char16_t TSQLInfo::ProcedureOverloadSeparator() const { return u':'; }
bool TSQLInfo::IsCursorSQLType(int) const { return false; }
bool TSQLInfo::DetectReturningSQLType() const { return false; }
bool TSQLInfo::HasAsLexem() const { return true; }
bool TSQLInfo::HasTablePrefixLexem() const { return false; }
void TSQLInfo::ParseExtColumnName(TSQLParser&, int&, std::u16string&) {}
void TSQLInfo::ParseExtTableInfo(TSQLParser&, int&, std::u16string&, std::u16string&) {}

bool TSQLInfo::IsQuotedWith(std::u16string_view Value, char16_t LeftQ, char16_t RightQ) const {
  if (Value.size() < 2 || Value.front() != LeftQ || Value.back() != RightQ) return false;
  const std::u16string_view inner = Value.substr(1, Value.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != RightQ) continue;
    if (i + 1 >= inner.size() || inner[i + 1] != RightQ) return false;
    ++i;
  }
  return true;
}

std::u16string TSQLInfo::UnQuoteWith(std::u16string_view Value, char16_t LeftQ, char16_t RightQ) const {
  if (!IsQuotedWith(Value, LeftQ, RightQ)) return std::u16string(Value);
  std::u16string out;
  const std::u16string_view inner = Value.substr(1, Value.size() - 2);
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == RightQ) ++i;  // the second of a doubled pair
  }
  return out;
}

bool TSQLInfo::IsQuoted(std::u16string_view Value) const { return IsQuotedWith(Value, LeftQuote(), RightQuote()); }

std::u16string TSQLInfo::UnQuote(std::u16string_view Value) const {
  return UnQuoteWith(Value, LeftQuote(), RightQuote());
}

std::u16string TSQLInfo::Quote(std::u16string_view Value, char16_t LeftQ, char16_t RightQ) const {
  if (IsQuotedWith(Value, LeftQ, RightQ)) return std::u16string(Value);
  std::u16string out(1, LeftQ);
  out.reserve(Value.size() + 2);
  for (char16_t c : Value) {
    out += c;
    if (c == RightQ) out += c;
  }
  out += RightQ;
  return out;
}

bool TSQLInfo::FirstCharQuotesNeed(char16_t Ch, TIdentCase IdCase) const {
  switch (IdCase) {
    case icUpper: return !IsAsciiUpper(Ch);
    case icLower: return !IsAsciiLower(Ch);
    default: return !IsAsciiUpper(Ch) && !IsAsciiLower(Ch);
  }
}

bool TSQLInfo::NextCharQuotesNeed(char16_t Ch, TIdentCase IdCase) const {
  if ((Ch >= u'0' && Ch <= u'9') || Ch == u'_' || Ch == u'$') return false;
  return FirstCharQuotesNeed(Ch, IdCase);
}

bool TSQLInfo::QuotesNeeded(std::u16string_view Value) const {
  if (Value.empty()) return false;
  const TIdentCase idCase = IdentCase();
  if (FirstCharQuotesNeed(Value[0], idCase)) return true;
  for (size_t i = 1; i < Value.size(); ++i)
    if (NextCharQuotesNeed(Value[i], idCase)) return true;
  return false;
}

std::u16string TSQLInfo::QuoteIfNeed(std::u16string_view Value) const {
  return QuotesNeeded(Value) ? Quote(Value) : std::u16string(Value);
}

std::u16string TSQLInfo::ToStringConst(std::u16string_view Value) {
  std::u16string out(1, u'\'');
  for (char16_t c : Value) {
    out += c;
    if (c == u'\'') out += c;
  }
  out += u'\'';
  return out;
}

// ---------------------------------------------------------------- TSQLInfo: names

std::u16string TSQLInfo::NormalizeName(std::u16string_view Value, bool QuoteNames, bool UnQuoteNames) const {
  return NormalizeName(Value, LeftQuote(), RightQuote(), QuoteNames, UnQuoteNames);
}

std::u16string TSQLInfo::NormalizeName(std::u16string_view Value, char16_t LeftQ, char16_t RightQ, bool QuoteNames,
                                       bool UnQuoteNames) const {
  // Part by part, left to right; an empty rest after a dot adds nothing.
  std::u16string out;
  std::u16string_view rest = Value;
  while (!rest.empty()) {
    // Split point: after a leading quoted part, the first right quote
    // (doubled ones are passed over) that a dot follows; else the first dot.
    size_t split = std::u16string_view::npos;
    if (rest.front() == LeftQ) {
      for (size_t i = 1; i + 1 < rest.size(); ++i) {
        if (rest[i] != RightQ) continue;
        if (rest[i + 1] == u'.') {
          split = i + 1;
          break;
        }
        if (rest[i + 1] == RightQ) ++i;
      }
    } else {
      split = rest.find(u'.');
    }
    if (split == std::u16string_view::npos) {
      out += NormalizePart(rest, LeftQ, RightQ, QuoteNames, UnQuoteNames);
      break;
    }
    out += NormalizePart(rest.substr(0, split), LeftQ, RightQ, QuoteNames, UnQuoteNames);
    out += u'.';
    rest = rest.substr(split + 1);
  }
  return out;
}

std::u16string TSQLInfo::NormalizePart(std::u16string_view Part, char16_t LeftQ, char16_t RightQ, bool QuoteNames,
                                       bool UnQuoteNames) const {
  std::u16string result(Part);
  if (!QuoteNames && !IsQuotedWith(result, LeftQ, RightQ)) {
    if (IdentCase() == icUpper)
      result = Unicode::AsciiUpperCase(result);
    else if (IdentCase() == icLower)
      result = Unicode::AsciiLowerCase(result);
  }
  // A part that starts with a quote needs quotes, so it keeps (or gets)
  // them unless unquoting is asked for.
  const bool needs = QuotesNeeded(result) || (!result.empty() && result.front() == LeftQ);
  if (UnQuoteNames || (!QuoteNames && !needs)) {
    result = UnQuoteWith(result, LeftQ, RightQ);
    if (QuoteNames && QuotesNeeded(result)) result = Quote(result, LeftQ, RightQ);
    return result;
  }
  return Quote(result, LeftQ, RightQ);
}

void TSQLInfo::SplitObjectName(std::u16string_view Name, TSQLObjectInfo& Info) const {
  Info.Name.clear();
  Info.Schema.clear();
  Info.Catalog.clear();
  Info.DBLink.clear();
  const std::vector<std::u16string_view> parts = SplitOutsideQuotes(Name, u".", LeftQuote(), RightQuote());
  std::u16string* fields[] = {&Info.Name, &Info.Schema, &Info.Catalog};
  for (size_t k = 0; k < 3 && k < parts.size(); ++k) *fields[k] = std::u16string(parts[parts.size() - 1 - k]);
}

std::u16string TSQLInfo::NamesFromList(const std::vector<std::u16string>& List, bool NormalizedName,
                                       std::u16string_view Delimiter) const {
  std::u16string out;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) out += Delimiter;
    out += NormalizedName ? NormalizeName(List[i], false, false) : List[i];
  }
  return out;
}

void TSQLInfo::NamesToList(std::u16string_view Value, std::vector<std::u16string>& List,
                           bool NormalizedName) const {
  List.clear();
  for (std::u16string_view piece : SplitOutsideQuotes(Trim(Value), u",;", LeftQuote(), RightQuote())) {
    piece = Trim(piece);
    std::u16string name = NormalizedName ? NormalizeName(piece, false, true) : std::u16string(piece);
    if (!name.empty()) List.push_back(std::move(name));
  }
}

// ---------------------------------------------------------------- TSQLInfo: tables

// From just inside an opening parenthesis to its closing one; returns the
// code there (9), or 0 at the end of text.
int TSQLInfo::SkipBrackets(TSQLParser& Parser, std::u16string& Lexem) {
  int depth = 1;
  for (;;) {
    const int code = Parser.GetNext(Lexem);
    if (code == lkEnd) return code;
    if (code == kOpen) ++depth;
    if (code == kClose && --depth == 0) return code;
  }
}

void TSQLInfo::ParseTablesInfo(const std::u16string& SQL, TCRTablesInfo& TablesInfo) {
  DBX_ASSERT(FParserClass != nullptr, u"SQL information without a parser class");
  std::unique_ptr<TSQLParser> parser = FParserClass(SQL);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  TablesInfo.BeginUpdate();
  struct EndUpdateGuard {
    TCRTablesInfo& T;
    ~EndUpdateGuard() { T.EndUpdate(); }
  } guard{TablesInfo};
  int code = parser->ToLexem({kWith, kSelect});
  if (code == kWith) code = parser->ToLexem(kSelect, true);
  if (code != lkEnd) code = parser->ToLexem(kFrom, true);
  if (code == lkEnd) return;
  std::u16string lexem;
  code = parser->GetNext(lexem);
  ParseTableList(*parser, code, lexem, TablesInfo, true);
}

// Nested table lists in parentheses are followed with a depth count, not
// by recursion, so that no nesting of the text can exhaust the stack.
void TSQLInfo::ParseTableList(TSQLParser& Parser, int& Code, std::u16string& Lexem, TCRTablesInfo& TablesInfo,
                              bool Outer) {
  int depth = 0;  // table lists opened by "(" and not yet closed
  for (;;) {
    if (Code == lkEnd) return;
    if (Code == kClose) {
      if (depth == 0) return;
      --depth;  // an inner list ends: step over its ")"
      Code = Parser.GetNext(Lexem);
    } else if (Outer && depth == 0 && Parser.IsClauseLexem(Code)) {
      return;
    } else if (IsJoinWord(Code) || Code == kComma) {
      Code = Parser.GetNext(Lexem);
      continue;
    } else if (Code == kOpen) {
      Code = Parser.GetNext(Lexem);
      if (Code != kSelect && Code != kWith) {
        ++depth;  // a table list inside the parentheses
        continue;
      }
      Code = SkipBrackets(Parser, Lexem);
      if (Code == kClose) Code = Parser.GetNext(Lexem);
    } else {
      ParseTableReference(Parser, Code, Lexem, TablesInfo);
    }
    // Up to the next join word or comma (a parenthesised group, such as an
    // ON condition, as a whole); a ")" ends the current list, anything else
    // the outer one.
    while (Code != lkEnd && !IsJoinWord(Code) && Code != kComma) {
      if (Code == kClose) {
        if (depth == 0) return;
        --depth;
        Code = Parser.GetNext(Lexem);
        continue;
      }
      if (Outer && depth == 0 && Parser.IsClauseLexem(Code)) return;
      if (Code == kOpen && SkipBrackets(Parser, Lexem) == lkEnd) {
        Code = lkEnd;
        break;
      }
      Code = Parser.GetNext(Lexem);
    }
  }
}

void TSQLInfo::ParseTableReference(TSQLParser& Parser, int& Code, std::u16string& Lexem,
                                   TCRTablesInfo& TablesInfo) {
  if (HasTablePrefixLexem() && Code == kTablePrefix) Code = Parser.GetNext(Lexem);
  std::u16string name;
  for (;;) {
    if (Code == lkIdent || IsKeyword(Code)) {
      name += Lexem;
      Code = Parser.GetNext(Lexem);
      if (Code != kDot) break;
    } else if (Code != kDot) {
      break;
    }
    name += u'.';
    Code = Parser.GetNext(Lexem);
  }
  if (name.empty()) return;  // no table here; the caller skips on
  const bool afterAs = HasAsLexem() && Code == kAs;
  if (afterAs) Code = Parser.GetNext(Lexem);
  ParseExtTableInfo(Parser, Code, Lexem, name);
  std::u16string alias;
  if (IsAlias(Parser, Code, Lexem, afterAs)) {
    alias = Lexem;
    Code = Parser.GetNext(Lexem);
  }
  if (Code == kOpen) return;  // a table-valued call
  name = NormalizeName(name, false, false);
  alias = NormalizeName(alias, false, false);
  if (!TablesInfo.FindByNameAndAlias(name, alias)) {
    TCRTableInfo* t = TablesInfo.Add();
    t->SetTableName(name);
    t->SetTableAlias(alias);
  }
}

// ---------------------------------------------------------------- TSQLInfo: columns

void TSQLInfo::ParseColumnsInfo(const std::u16string& SQL, TCRColumnsInfo& ColumnsInfo) {
  DBX_ASSERT(FParserClass != nullptr, u"SQL information without a parser class");
  std::unique_ptr<TSQLParser> parser = FParserClass(SQL);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  int code = parser->ToLexem({kWith, kSelect});
  if (code == lkEnd) return;
  if (code != kWith) parser->Back();
  if (parser->ToLexem(kSelect, true) == lkEnd) return;
  std::u16string lexem;
  do {
    code = parser->GetNext(lexem);
    ParseColumn(*parser, code, lexem, ColumnsInfo);
  } while (code == kComma);
}

// One select-list item from Code on; ends at a comma or FROM at depth 0,
// or at the end of text.
void TSQLInfo::ParseColumn(TSQLParser& Parser, int& Code, std::u16string& Lexem, TCRColumnsInfo& ColumnsInfo) {
  int prev = lkUnset;
  auto next = [&] {
    prev = Code;
    Code = Parser.GetNext(Lexem);
  };
  auto isPart = [](int c) { return c == lkIdent || c == kStar || (IsKeyword(c) && c != kFrom); };
  while (Parser.IsSelectModifier(Code)) next();
  std::u16string name, table, alias, expr;
  bool isExpr = false;
  if (isPart(Code)) {
    name = Lexem;
    next();
    for (int part = 0; part < 3 && Code == kDot; ++part) {
      next();
      if (!isPart(Code)) break;
      table = table.empty() ? name : table + u"." + name;
      name = Lexem;
      next();
    }
    ParseExtColumnName(Parser, Code, Lexem);
    if (Code == kAs) next();
    if (Code == lkIdent || (IsKeyword(Code) && Code != kFrom)) {
      alias = Lexem;
      next();
    }
  }
  if (Code != lkEnd && Code != kComma && Code != kFrom) {
    isExpr = true;
    expr = table.empty() ? name : table + u"." + name;
    alias.clear();
    ParseColumnExpression(Parser, Code, Lexem, prev, expr, alias);
  } else if (!name.empty() && table.empty() && Parser.IsFunctionOrConst(Unicode::AsciiUpperCase(name))) {
    isExpr = true;
    expr = name;
  }
  auto info = std::make_unique<TCRColumnInfo>();
  if (isExpr) {
    info->Expr = expr;
  } else {
    info->Name = NormalizeName(name, false, true);
    info->Table = NormalizeName(table, false, true);
  }
  info->TableIndex = -1;
  info->Alias = NormalizeName(alias, false, true);
  ColumnsInfo.Add(std::move(info));
}

// The rest of an expression item: texts appended without separator, an
// identifier or keyword right after an operand taken as the alias (and
// appended when more follows), AS skipped, parenthesised parts left out.
// Prev is the code of the lexeme before Code.
void TSQLInfo::ParseColumnExpression(TSQLParser& Parser, int& Code, std::u16string& Lexem, int Prev,
                                     std::u16string& Expr, std::u16string& Alias) {
  int depth = 0;
  auto isOperand = [](int c) {
    return c == lkIdent || c == lkNumber || c == lkString || c == kClose || IsKeyword(c);
  };
  for (; Code != lkEnd; Prev = Code, Code = Parser.GetNext(Lexem)) {
    if (depth == 0) {
      if (Code == kComma || Code == kFrom) break;
      if (!Alias.empty()) {  // more follows the alias candidate
        Expr += Alias;
        Alias.clear();
      }
    }
    if (Code == kOpen || Code == kClose) {
      depth += Code == kOpen ? 1 : -1;
      continue;
    }
    if (depth != 0 || Code == kAs) continue;
    if ((Code == lkIdent || IsKeyword(Code)) && isOperand(Prev))
      Alias = Lexem;
    else
      Expr += Lexem;
  }
}

}  // namespace dbx
