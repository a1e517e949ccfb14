/* CRSQLInfo: server-neutral knowledge about identifiers and SELECT
 * statements (part of the CRAccess module's classes).
 *
 *   TSQLInfo        identifier quoting, normalising and splitting; the
 *                   tables and select list of a SELECT, found with the
 *                   lexer class it is given
 *   TCRTableInfo    one table of a statement: name, alias, view flag
 *   TCRTablesInfo   the owning list of them, with look-up by name and alias
 *   TCRColumnInfo   one select-list item; TCRColumnsInfo owns a list of them
 *   TCRFieldDesc    a field description of a database record set, with the
 *                   server's type, length and scale and a cache of its
 *                   quoted actual name
 *
 * Quoting is SQL's: a quoted identifier is the left quote, the name with
 * every right quote doubled, and the right quote. `Quote` produces exactly
 * that, `UnQuote` undoes it, and `IsQuoted` accepts nothing else, so a name
 * such as  T" where 1=1 --  stays one identifier in any SQL built from it.
 * Case folding of identifiers touches only the ASCII letters, whatever the
 * process locale. Name splitting (`NormalizeName`, `SplitObjectName`,
 * `NamesToList`) never splits inside quotes.
 *
 * The SQL analysis never raises on malformed SQL: it stops at the end of
 * the text and keeps what it found; the lexer's errors propagate. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRParser.h"
#include "core/CRTypes.h"
#include "core/MemData.h"

namespace dbx {

enum TIdentCase { icUpper, icLower, icMixed, icMixedCaseSensitive };

struct TSQLObjectInfo {
  std::u16string Name;
  std::u16string Schema;
  std::u16string Catalog;
  std::u16string DBLink;
  std::u16string Synonym;
  uint8_t Flag = 0;
};

class TCRTablesInfo;

// One table of a statement. Setting its name or alias re-indexes its owner.
class TCRTableInfo {
 public:
  explicit TCRTableInfo(TCRTablesInfo* Owner) : FOwner(Owner) {}
  TCRTableInfo(const TCRTableInfo&) = delete;
  TCRTableInfo& operator=(const TCRTableInfo&) = delete;
  virtual ~TCRTableInfo();

  // The class reference of TCRTableInfo.
  static std::unique_ptr<TCRTableInfo> Create(TCRTablesInfo* Owner);

  // The table name; a server layer may add schema or catalog.
  virtual std::u16string GetTableNameFull() const { return FTableName; }
  virtual void SetTableNameFull(const std::u16string&) {}

  const std::u16string& TableName() const noexcept { return FTableName; }
  void SetTableName(std::u16string Value);
  const std::u16string& TableAlias() const noexcept { return FTableAlias; }
  void SetTableAlias(std::u16string Value);
  bool IsView() const noexcept { return FIsView; }
  void SetIsView(bool Value) noexcept { FIsView = Value; }
  // Position in the owner, -1 until added.
  int Index() const noexcept { return FIndex; }
  TCRTablesInfo* Owner() const noexcept { return FOwner; }

 protected:
  TCRTablesInfo* FOwner;
  int FIndex = -1;
  std::u16string FTableName;
  std::u16string FTableAlias;
  bool FIsView = false;

  friend class TCRTablesInfo;
};

// Makes a table info of some class for an owner.
using TTableInfoClass = std::unique_ptr<TCRTableInfo> (*)(TCRTablesInfo* Owner);

// The owning list of a statement's tables. Look-ups by name and alias use
// a sorted index while no update is open and scan the list while one is;
// both compare the same way (exactly, or with a..z folded onto A..Z when
// not case-sensitive), so they always agree.
class TCRTablesInfo {
 public:
  explicit TCRTablesInfo(TTableInfoClass TableInfoClass = &TCRTableInfo::Create);
  TCRTablesInfo(const TCRTablesInfo&) = delete;
  TCRTablesInfo& operator=(const TCRTablesInfo&) = delete;
  virtual ~TCRTablesInfo();

  // A new table info of TableInfoClass, appended; borrowed, the list owns it.
  TCRTableInfo* Add();
  void Clear();
  virtual void BeginUpdate();
  // Rebuilds both indexes when the last update closes.
  virtual void EndUpdate();

  int Count() const noexcept { return static_cast<int>(FList.size()); }
  // EListError "List index out of bounds (<index>)" outside 0..Count-1.
  TCRTableInfo* GetItem(int Index) const;
  TCRTableInfo* operator[](int Index) const { return GetItem(Index); }
  // Replaces the item at Index (in range; else nothing happens and Value is
  // dropped): the old table info is freed, Value takes its place and
  // index, and the indexes follow.
  void SetItem(int Index, std::unique_ptr<TCRTableInfo> Value);

  int IndexOf(const TCRTableInfo* TableInfo) const noexcept;
  // Position of the first table info with that name (alias), or -1.
  int IndexByName(std::u16string_view TableName) const;
  int IndexByAlias(std::u16string_view TableAlias) const;
  TCRTableInfo* FindByName(std::u16string_view TableName) const;
  // The first table info with that name whose alias is TableAlias or empty.
  TCRTableInfo* FindByNameAndAlias(std::u16string_view TableName, std::u16string_view TableAlias) const;

  TTableInfoClass TableInfoClass() const noexcept { return FTableInfoClass; }
  void SetTableInfoClass(TTableInfoClass Value) noexcept { FTableInfoClass = Value; }
  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);

 private:
  struct TIndexEntry {
    std::u16string Key;
    int Index;
  };

  bool SameName(std::u16string_view a, std::u16string_view b) const;
  int CompareNames(std::u16string_view a, std::u16string_view b) const;
  static const std::u16string& KeyOf(const TCRTableInfo& t, bool byAlias) noexcept {
    return byAlias ? t.FTableAlias : t.FTableName;
  }
  void RebuildIndex(std::vector<TIndexEntry>& index, bool byAlias);
  void RebuildIndexes();
  // The first table whose name (alias) is key: by the index while no
  // update is open, by a scan of the list while one is.
  int Lookup(const std::vector<TIndexEntry>& index, bool byAlias, std::u16string_view key) const;
  void TableNameChanged();
  void TableAliasChanged();

  bool FCaseSensitive = false;
  std::vector<std::unique_ptr<TCRTableInfo>> FList;
  int FUpdateCount = 0;
  TTableInfoClass FTableInfoClass;
  std::vector<TIndexEntry> FTableNameList;
  std::vector<TIndexEntry> FTableAliasList;

  friend class TCRTableInfo;
};

class TCRColumnInfo {
 public:
  std::u16string Name;
  std::u16string Table;
  int TableIndex = -1;
  std::u16string Expr;
  std::u16string Alias;
  bool Used = false;
  bool Described = false;
  bool Required = false;
};

class TCRColumnsInfo : public TCRObjectList<TCRColumnInfo> {
 public:
  TCRColumnInfo* GetItem(int Index) const { return Items(Index); }
};

class TSQLInfo;

// A field of a database record set. `Assign` is TFieldDesc's: the fields
// added here are not copied.
class TCRFieldDesc : public TFieldDesc {
 public:
  explicit TCRFieldDesc(TRecordSetClass RecordSetClass) : TFieldDesc(RecordSetClass) {}
  // The descriptor class of TCRFieldDesc.
  static std::unique_ptr<TFieldDesc> Create(TRecordSetClass RecordSetClass);

  // The actual name, quoted when QuoteNames is True or SQLInfo says it
  // needs quotes. Kept per QuoteNames and made again when the actual name
  // has changed since.
  virtual const std::u16string& ActualNameQuoted(const TSQLInfo& SQLInfo, bool QuoteNames);

  uint16_t DBType() const noexcept { return FDBType; }
  void SetDBType(uint16_t Value) noexcept { FDBType = Value; }
  int32_t DBLength() const noexcept { return FDBLength; }
  void SetDBLength(int32_t Value) noexcept { FDBLength = Value; }
  int32_t DBScale() const noexcept { return FDBScale; }
  void SetDBScale(int32_t Value) noexcept { FDBScale = Value; }
  bool IsNational() const noexcept { return FIsNational; }
  // Borrowed: the record set's table list owns it.
  TCRTableInfo* TableInfo() const noexcept { return FTableInfo; }
  void SetTableInfo(TCRTableInfo* Value) noexcept { FTableInfo = Value; }
  const std::u16string& DefaultExpr() const noexcept { return FDefaultExpr; }
  void SetDefaultExpr(std::u16string Value) { FDefaultExpr = std::move(Value); }

 protected:
  uint16_t FDBType = 0;
  int32_t FDBLength = 0;
  int32_t FDBScale = 0;
  bool FIsNational = false;
  TCRTableInfo* FTableInfo = nullptr;
  std::u16string FActualNameQuoted[2];
  std::u16string FQuotedFrom[2];  // the actual name each cache entry was made from
  std::u16string FDefaultExpr;
};

class TSQLInfo {
 public:
  // ParserClass may be null; the SQL analysis then fails an assertion.
  explicit TSQLInfo(TSQLParserClass ParserClass);
  TSQLInfo(const TSQLInfo&) = delete;
  TSQLInfo& operator=(const TSQLInfo&) = delete;
  virtual ~TSQLInfo();

  virtual char16_t LeftQuote() const;    // "
  virtual char16_t RightQuote() const;   // "
  virtual TIdentCase IdentCase() const;  // icMixed
  virtual bool ParamQuoteAllowed() const;
  virtual char16_t ProcedureOverloadSeparator() const;  // :
  virtual bool IsCursorSQLType(int Code) const;
  virtual bool DetectReturningSQLType() const;

  // Value unchanged when it is already a well-formed quoted identifier
  // (with these quotes); otherwise LeftQ, Value with each RightQ doubled,
  // RightQ.
  virtual std::u16string Quote(std::u16string_view Value, char16_t LeftQ, char16_t RightQ) const;
  std::u16string Quote(std::u16string_view Value) const { return Quote(Value, LeftQuote(), RightQuote()); }
  // A well-formed quoted identifier without its quotes and with doubled
  // right quotes made single; anything else unchanged.
  virtual std::u16string UnQuote(std::u16string_view Value) const;
  // At least 2 characters, LeftQuote first, RightQuote last, and every
  // RightQuote in between doubled.
  virtual bool IsQuoted(std::u16string_view Value) const;
  // Not empty and not a plain identifier of IdentCase (see
  // FirstCharQuotesNeed, NextCharQuotesNeed).
  virtual bool QuotesNeeded(std::u16string_view Value) const;
  std::u16string QuoteIfNeed(std::u16string_view Value) const;
  // 'Value' with every apostrophe doubled.
  static std::u16string ToStringConst(std::u16string_view Value);

  // Each dot-separated part (dots inside quotes do not count) case-folded
  // by IdentCase unless quoted or QuoteNames, then: with both flags False
  // quoted when needed (quoted parts stay quoted); QuoteNames alone quotes
  // every part; UnQuoteNames alone unquotes every part; both leave quotes
  // exactly where needed.
  virtual std::u16string NormalizeName(std::u16string_view Value, bool QuoteNames = false,
                                       bool UnQuoteNames = false) const;
  virtual std::u16string NormalizeName(std::u16string_view Value, char16_t LeftQ, char16_t RightQ, bool QuoteNames,
                                       bool UnQuoteNames) const;
  // Name, Schema and Catalog from the last three dot-separated parts (dots
  // inside quotes do not count), quotes kept; DBLink cleared; Synonym and
  // Flag untouched.
  virtual void SplitObjectName(std::u16string_view Name, TSQLObjectInfo& Info) const;

  // The tables of the statement's first SELECT, added to TablesInfo.
  virtual void ParseTablesInfo(const std::u16string& SQL, TCRTablesInfo& TablesInfo);
  // One column info per item of the first SELECT's list, appended.
  virtual void ParseColumnsInfo(const std::u16string& SQL, TCRColumnsInfo& ColumnsInfo);

  // The names joined by Delimiter, each normalised first when asked.
  virtual std::u16string NamesFromList(const std::vector<std::u16string>& List, bool NormalizedName,
                                       std::u16string_view Delimiter) const;
  // List := the non-empty, trimmed pieces of Value split at commas and
  // semicolons outside quotes, normalised (unquoted) when asked.
  virtual void NamesToList(std::u16string_view Value, std::vector<std::u16string>& List,
                           bool NormalizedName) const;

  TSQLParserClass ParserClass() const noexcept { return FParserClass; }

 protected:
  // Hook after a select-list name.
  virtual void ParseExtColumnName(TSQLParser& Parser, int& Code, std::u16string& Lexem);
  // True unless Ch may start (continue) an unquoted identifier of IdCase:
  // A..Z (icUpper), a..z (icLower), either (mixed); then also digits, _ and $.
  virtual bool FirstCharQuotesNeed(char16_t Ch, TIdentCase IdCase) const;
  virtual bool NextCharQuotesNeed(char16_t Ch, TIdentCase IdCase) const;
  virtual bool HasAsLexem() const;
  virtual bool HasTablePrefixLexem() const;
  // Hook after a table name.
  virtual void ParseExtTableInfo(TSQLParser& Parser, int& Code, std::u16string& Lexem, std::u16string& TableName);

  TSQLParserClass FParserClass;

 private:
  bool IsQuotedWith(std::u16string_view Value, char16_t LeftQ, char16_t RightQ) const;
  std::u16string UnQuoteWith(std::u16string_view Value, char16_t LeftQ, char16_t RightQ) const;
  std::u16string NormalizePart(std::u16string_view Part, char16_t LeftQ, char16_t RightQ, bool QuoteNames,
                               bool UnQuoteNames) const;
  void ParseTableList(TSQLParser& Parser, int& Code, std::u16string& Lexem, TCRTablesInfo& TablesInfo, bool Outer);
  void ParseTableReference(TSQLParser& Parser, int& Code, std::u16string& Lexem, TCRTablesInfo& TablesInfo);
  void ParseColumn(TSQLParser& Parser, int& Code, std::u16string& Lexem, TCRColumnsInfo& ColumnsInfo);
  void ParseColumnExpression(TSQLParser& Parser, int& Code, std::u16string& Lexem, int Prev, std::u16string& Expr,
                             std::u16string& Alias);
  static int SkipBrackets(TSQLParser& Parser, std::u16string& Lexem);
};

}  // namespace dbx
