/* dbexpMetaData: the metadata command's base, the reading of request texts
 * and the database description. See dbexpMetaData.h. */
#include "dbx/dbexpMetaData.h"

#include <array>
#include <cstring>
#include <utility>

#include "core/AsciiText.h"
#include "core/Exceptions.h"
#include "core/CRParser.h"
#include "core/MemData.h"
#include "core/Unicode.h"
#include "dbx/dbexpCommand.h"
#include "dbx/dbexpConnection.h"

namespace dbx {

namespace {

// One lexeme of the argument text and whether blanks stand before it.
struct TArgToken {
  // Each lexeme of the argument text, with quoted strings and dots kept as the parser gives them.
  std::u16string Text;
  // True when a blank or comment stood between this lexeme and the one before; SplitNameAndWords
  // joins only tokens where this is false.
  bool AfterBlank;
  bool IsDot;
};

// Blanks are kept as tokens so gaps between lexemes can be seen, and case is left unchanged for
// later quoting rules.
std::vector<TArgToken> ReadTokens(TParser& Parser, std::u16string_view Arguments) {
  Parser.SetOmitBlank(false);
  Parser.SetOmitComment(true);
  Parser.SetUppered(false);
  Parser.SetQuotedString(true);
  Parser.SetText(std::u16string(Arguments));
  std::vector<TArgToken> tokens;
  bool afterBlank = false;
  // Blank and comment codes yield no token; they only mark the next lexeme as coming after a gap.
  for (int code = Parser.GetNextToken(); code != lkEnd; code = Parser.GetNextToken()) {
    if (code == lkBlank || code == lkComment) {
      afterBlank = true;
      continue;
    }
    const std::u16string& lexem = Parser.Lexem();
    tokens.push_back({lexem, afterBlank, lexem == u"."});
    afterBlank = false;
  }
  return tokens;
}

// Splits the tokens into the dotted name's parts and the words after it.
// Tokens without a blank between them join; a "." always continues the
// name, and so does the token right after it.
void SplitNameAndWords(const std::vector<TArgToken>& Tokens, std::vector<std::u16string>& Parts,
                       std::vector<std::u16string>& Words) {
  // Example: tokens of sch.tab View Table give Parts ["sch","tab"] and Words ["View","Table"]: the
  // dot opens an empty part, "tab" fills it, and "View", after a blank, ends the name.
  bool inName = true;
  bool afterDot = false;
  for (std::size_t i = 0; i < Tokens.size(); ++i) {
    const TArgToken& t = Tokens[i];
    if (inName) {
      // The first token always starts the name, blank or not; a dot opens a new empty part for the
      // next token to fill.
      if (i == 0 || t.IsDot) {
        Parts.push_back(t.IsDot ? std::u16string() : t.Text);
        afterDot = t.IsDot;
        continue;
      }
      // A token glued to the previous one, or following a dot, extends the current part, so `a. b`
      // keeps b in the name while `a b` makes b a word.
      if (afterDot || !t.AfterBlank) {
        Parts.back() += t.Text;
        afterDot = false;
        continue;
      }
      // The first blank-separated token ends the name and falls through to become the first word.
      inName = false;
    }
    // Words follow the same joining rule: a glued token is appended to the last word.
    if (t.AfterBlank || Words.empty())
      Words.push_back(t.Text);
    else
      Words.back() += t.Text;
  }
}

// The request keywords and what each reads.
enum class TRequest {
  Database,
  DataTypes,
  Users,
  Tables,
  Columns,
  Indexes,
  Procedures,
  ProcedureParameters,
  Packages
};

struct TRequestRow {
  std::u16string_view Keyword;
  TRequest Request;
  bool ReadsName;    // reads a name and words from the arguments
  // Used by ParseMetadataArguments to count name parts from the end, skipping the trailing column
  // or parameter part.
  int NameOffset;    // 1 when the name ends with a column or parameter part
  bool WithPackage;  // the first word is the package name
};

constexpr std::array<TRequestRow, 9> kRequests{{
    {u"GetDatabase", TRequest::Database, false, 0, false},
    {u"GetDataTypes", TRequest::DataTypes, false, 0, false},
    {u"GetUsers", TRequest::Users, false, 0, false},
    {u"GetTables", TRequest::Tables, true, 0, false},
    {u"GetColumns", TRequest::Columns, true, 1, false},
    {u"GetIndexes", TRequest::Indexes, true, 0, false},
    {u"GetProcedures", TRequest::Procedures, true, 0, true},
    {u"GetProcedureParameters", TRequest::ProcedureParameters, true, 1, true},
    {u"GetPackages", TRequest::Packages, true, 0, false},
}};

// Compares ASCII letters case-insensitively and returns the first matching row; an unknown keyword
// gives null, which the caller answers with DBXErrNotSupported.
const TRequestRow* FindRequest(std::u16string_view Keyword) noexcept {
  for (const TRequestRow& row : kRequests)
    if (AsciiText::EqualsIgnoreCase(row.Keyword, Keyword)) return &row;
  return nullptr;
}

// Writes Text and its NUL when MaxLength bytes hold them; Length is the
// bytes written (or that would be).
TDBXErrorCode AnswerName(std::u16string_view Text, void* Value, std::int64_t MaxLength, std::int64_t& Length) {
  // The size includes the NUL: "ab" needs 6 bytes. Length is set before the check, so a caller
  // given DBXErrInvalidLength learns the size it needs; nothing is written then.
  const std::int64_t bytes = static_cast<std::int64_t>((Text.size() + 1) * sizeof(char16_t));
  Length = bytes;
  if (Value == nullptr || MaxLength < bytes) return DBXErrInvalidLength;
  std::memcpy(Value, Text.data(), Text.size() * sizeof(char16_t));
  const char16_t nul = 0;
  std::memcpy(static_cast<char*>(Value) + Text.size() * sizeof(char16_t), &nul, sizeof nul);
  return DBXErrNone;
}

// Column order matches the Set(1..6) calls in BuildDatabaseCursor; both quote columns are one
// character long.
constexpr std::array<TMetaColumn, 6> kDatabaseColumns{{
    {u"QuoteChar", dtWideString, 1},
    {u"ProcedureQuoteChar", dtWideString, 1},
    {u"MaxCommands", dtInt32, 0},
    {u"SupportsTransactions", dtBoolean, 0},
    {u"SupportsNestedTransactions", dtBoolean, 0},
    {u"SupportsRowSetSize", dtBoolean, 0},
}};

// The answer kept in a TMemSQLCursor, which is also the reader handed out.
class TMemCursorAnswer : public TMetaAnswer {
 public:
  // The answer owns the cursor; the pointer Reader hands out stays valid only while this answer
  // lives.
  explicit TMemCursorAnswer(std::int32_t IdeVer) : FCursor(TMemSQLCursor::New(IdeVer)) {}

  // Each request rebuilds the layout: the cursor is closed first, and a failed close is raised
  // with the cursor's kept message. Fields are then cleared and recreated, and any text decoder is
  // reset.
  void Layout(std::span<const TMetaColumn> Columns) override {
    if (FCursor->Close() != DBXErrNone) throw Exception(std::u16string(FCursor->KeptErrorMessage()));
    FCursor->RecordSet().ClearFields();
    for (const TMetaColumn& c : Columns) FCursor->AddField(std::u16string(c.Name), c.DataType, c.Length);
    FCursor->Open();
    FCursor->SetTextDecoder(nullptr);
  }
  void SetTextDecoder(TTextDecoder Decoder) override { FCursor->SetTextDecoder(std::move(Decoder)); }
  // Column numbers are 1-based; 0 means no column of that name.
  int ColumnNo(std::u16string_view Name) const override {
    return dbexpMetaData::FieldNo(FCursor->RecordSet(), Name);
  }
  // No is 1-based and is not range-checked here.
  std::uint16_t ColumnType(int No) const override { return FCursor->RecordSet().Fields()[No - 1]->DataType(); }
  void InitRow() override { FCursor->InitRecord(); }
  void Set(int No, const Variant& Value) override { FCursor->SetFieldValue(No, Value); }
  void AppendRow() override { FCursor->AppendRecord(); }
  void First() override { FCursor->FirstRecord(); }
  TCRSQLObject* Reader() noexcept override { return FCursor.get(); }

 private:
  std::unique_ptr<TMemSQLCursor> FCursor;
};

}  // namespace

// The base makes no metadata command.
std::unique_ptr<TCRSQLMetaData> TCRSQLConnection::getSQLMetaData() { return nullptr; }

// ---- Reading request texts ------------------------------------------------------

namespace dbexpMetaData {

// A part needs at least two characters, so a lone quote character does not count as quoted.
bool IsQuoted(std::u16string_view Part, char16_t Quote) noexcept {
  return Part.size() >= 2 && Part.front() == Quote && Part.back() == Quote;
}

// Doubled quotes inside collapse to one: "a""b" gives a"b. A part that is not quoted comes back
// unchanged.
std::u16string Unquote(std::u16string_view Part, char16_t Quote) {
  if (!IsQuoted(Part, Quote)) return std::u16string(Part);
  std::u16string inner;
  const std::u16string_view body = Part.substr(1, Part.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    inner += body[i];
    if (body[i] == Quote && i + 1 < body.size() && body[i + 1] == Quote) ++i;
  }
  return inner;
}

// Empty or "%" gives an empty pattern. A quoted part keeps its case ("abc" gives abc); an unquoted
// part is upper-cased (abc gives ABC).
std::u16string NamePattern(std::u16string_view Part, char16_t Quote) {
  if (Part.empty() || Part == u"%") return {};
  if (IsQuoted(Part, Quote)) return Unquote(Part, Quote);
  return Unicode::UpperCase(Part);
}

int FieldNo(const TData& Data, std::u16string_view Name) {
  const TFieldDesc* field = Data.Fields().FindField(std::u16string(Name));
  return field == nullptr ? 0 : field->FieldNo();
}

std::unique_ptr<TMetaAnswer> NewMemCursorAnswer(std::int32_t IdeVer) {
  return std::make_unique<TMemCursorAnswer>(IdeVer);
}

// No words selects plain tables only. Unknown words add nothing, so "Foo" alone gives 0, while
// "View table" gives eTableView|eTableTable.
std::int32_t TableKindMask(std::span<const std::u16string> Words) {
  if (Words.empty()) return eTableTable;
  constexpr std::array<std::pair<std::u16string_view, std::int32_t>, 4> kinds{{
      {u"Table", eTableTable},
      {u"View", eTableView},
      {u"SystemTable", eTableSystemTable},
      {u"Synonym", eTableSynonym},
  }};
  std::int32_t mask = 0;
  for (const std::u16string& word : Words)
    for (const auto& [name, bit] : kinds)
      if (AsciiText::EqualsIgnoreCase(word, name)) mask |= bit;
  return mask;
}

TMetadataArguments ParseMetadataArguments(TParser& Parser, std::u16string_view Arguments, int NameOffset,
                                          bool WithPackage, char16_t Quote) {
  DBX_ASSERT(NameOffset == 0 || NameOffset == 1, u"name offset other than 0 or 1");
  TMetadataArguments args;
  SplitNameAndWords(ReadTokens(Parser, Arguments), args.Parts, args.Words);
  // When parts or words exceed the limits, only TooLong and the split lists are filled;
  // RunMetadataRequest then answers DBXErrNotSupported.
  if (args.Parts.size() > MaxNameParts || args.Words.size() > MaxWords) {
    args.TooLong = true;
    return args;
  }
  // Parts are counted from the end. For GetColumns cat.sch.tab.col, count is 4 and offset is 1,
  // giving SecondName col, ObjectName tab, Schema sch and Catalog cat.
  const std::size_t count = args.Parts.size();
  const std::size_t offset = static_cast<std::size_t>(NameOffset);
  // "%" for the object or second name means an empty name. These names keep their quotes, whereas
  // schema, catalog and package are unquoted.
  const auto name = [](const std::u16string& part) { return part == u"%" ? std::u16string() : part; };
  if (count >= offset + 1) {
    args.ObjectName = name(args.Parts[count - offset - 1]);
    if (offset == 1) args.SecondName = name(args.Parts[count - 1]);
  }
  if (count >= offset + 2) {
    args.HasSchema = true;
    args.Schema = Unquote(args.Parts[count - offset - 2], Quote);
  }
  if (count >= offset + 3) {
    args.HasCatalog = true;
    args.Catalog = Unquote(args.Parts[count - offset - 3], Quote);
  }
  if (WithPackage && !args.Words.empty()) args.Package = Unquote(args.Words.front(), Quote);
  return args;
}

}  // namespace dbexpMetaData

// ---- TCRSQLMetaData ----------------------------------------------------------------

TCRSQLMetaData::TCRSQLMetaData(TCRSQLConnection& Connection, std::unique_ptr<TMetaAnswer> Answer)
    : TCRSQLObject(TCRSQLObjectType::otMetaData, Connection.IdeVer()),
      FSQLConnection(&Connection),
      FMemCursor(std::move(Answer)) {
  // The connection keeps this command in its list so it can detach it when it goes.
  DBX_ASSERT(FMemCursor != nullptr, u"metadata command without an answer");
  Connection.AddMetaData(*this);
}

// A detached command has no connection left to unregister from; otherwise removal happens under
// the connection's lock.
TCRSQLMetaData::~TCRSQLMetaData() {
  if (FSQLConnection == nullptr) return;
  const auto lock = FSQLConnection->Lock();
  FSQLConnection->RemoveMetaData(*this);
}

TCRSQLConnection& TCRSQLMetaData::Connection() const {
  // Once detached, every operation that needs the connection raises SNoConnection.
  if (FSQLConnection == nullptr) throw Exception(std::u16string(dbexp::SNoConnection));
  return *FSQLConnection;
}

void TCRSQLMetaData::DetachFromConnection() noexcept { FSQLConnection = nullptr; }

// If copying fails for lack of memory, the kept message becomes empty rather than throwing.
void TCRSQLMetaData::KeepErrorMessage(std::u16string_view Message) noexcept {
  try {
    FErrorMsg.assign(Message);
  } catch (...) {
    FErrorMsg.clear();
  }
}

char16_t TCRSQLMetaData::QuoteChar() const { return Connection().GetQuoteChar(); }

TParser& TCRSQLMetaData::Parser() {
  // The parser is made on first use and reused by every later request.
  if (!FParser) FParser = CreateParser();
  return *FParser;
}

// Unknown options are ignored and answer DBXErrNone. A null value clears the name; any other value
// is stored ASCII-upper-cased.
TDBXErrorCode TCRSQLMetaData::SetOption(std::int32_t Option, const char16_t* Value) {
  std::u16string* target = nullptr;
  switch (Option) {
    case eMetaCatalogName: target = &FCatalogName; break;
    case eMetaSchemaName: target = &FSchemaName; break;
    case eMetaPackageName: target = &FPackageName; break;
    default: return DBXErrNone;
  }
  *target = Value == nullptr ? std::u16string() : Unicode::AsciiUpperCase(Value);
  return DBXErrNone;
}

TDBXErrorCode TCRSQLMetaData::GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength,
                                        std::int64_t& Length) {
  switch (Option) {
    case eMetaCatalogName: return AnswerName(FCatalogName, Value, MaxLength, Length);
    case eMetaSchemaName: return AnswerName(FSchemaName, Value, MaxLength, Length);
    case eMetaPackageName: return AnswerName(FPackageName, Value, MaxLength, Length);
    case eMetaObjectQuoteChar: {
      // When the connection does not quote names, the answer is a single blank.
      const char16_t quote = Connection().GetUseQuoteChar() ? Connection().GetQuoteChar() : u' ';
      return AnswerName(std::u16string_view(&quote, 1), Value, MaxLength, Length);
    }
    default: return DBXErrNone;
  }
}

TDBXErrorCode TCRSQLMetaData::BuildDatabaseCursor(TCRSQLObject*& Reader) {
  Reader = nullptr;
  TMetaAnswer& answer = *FMemCursor;
  answer.Layout(kDatabaseColumns);
  // The quote columns hold an empty text when quoting is off.
  const std::u16string quote =
      Connection().GetUseQuoteChar() ? std::u16string(1, Connection().GetQuoteChar()) : std::u16string();
  answer.InitRow();
  answer.Set(1, Variant(quote));
  answer.Set(2, Variant(quote));
  answer.Set(3, Variant(std::int32_t{2147483647}));
  answer.Set(4, Variant(true));
  answer.Set(5, Variant(SupportsNestedTransactions()));
  answer.Set(6, Variant(true));
  answer.AppendRow();
  answer.First();
  // Reader points into this command's answer and is replaced by the next Layout.
  Reader = answer.Reader();
  return DBXErrNone;
}

// The keyword is the text up to the first space; everything after that space is the argument text.
TDBXErrorCode TCRSQLMetaData::RunMetadataRequest(std::u16string_view Text, TCRSQLObject*& Reader) {
  using namespace dbexpMetaData;
  Reader = nullptr;
  const std::size_t blank = Text.find(u' ');
  const std::u16string_view keyword = Text.substr(0, blank);
  const std::u16string_view arguments =
      blank == std::u16string_view::npos ? std::u16string_view() : Text.substr(blank + 1);
  const TRequestRow* row = FindRequest(keyword);
  if (row == nullptr) return DBXErrNotSupported;

  TMetadataArguments args;
  if (row->ReadsName) {
    args = ParseMetadataArguments(Parser(), arguments, row->NameOffset, row->WithPackage, QuoteChar());
    if (args.TooLong) return DBXErrNotSupported;
    // Schema and catalog are overwritten only when the name carries them, so absent parts keep
    // values from earlier options. The package is always set for package requests, empty when no
    // word was given.
    if (args.HasSchema) SetOption(eMetaSchemaName, args.Schema.c_str());
    if (args.HasCatalog) SetOption(eMetaCatalogName, args.Catalog.c_str());
    if (row->WithPackage) SetOption(eMetaPackageName, args.Package.c_str());
  }
  switch (row->Request) {
    case TRequest::Database: return BuildDatabaseCursor(Reader);
    case TRequest::DataTypes: return getObjectList(eObjTypeDataType, Reader);
    case TRequest::Users: return getObjectList(eObjTypeUser, Reader);
    case TRequest::Tables: return getTables(args.ObjectName, TableKindMask(args.Words), Reader);
    case TRequest::Columns: return getColumns(args.ObjectName, args.SecondName, 0, Reader);
    case TRequest::Indexes: return getIndices(args.ObjectName, 0, Reader);
    case TRequest::Procedures: return getProcedures(args.ObjectName, 0, Reader);
    case TRequest::ProcedureParameters: return getProcedureParams(args.ObjectName, args.SecondName, Reader);
    case TRequest::Packages: return getObjectList(eObjTypePackage, Reader);
  }
  return DBXErrNotSupported;
}

}  // namespace dbx
