/* CRParser: the SQL lexer shared by every part of the system that looks
 * into SQL or similar text.
 *
 *   TLexemList   a keyword or symbol table (key = lexeme text, upper case
 *                for keywords; value = its code) with a per-length index
 *   TClauseList  the order in which clauses may follow each other
 *   TParser      the scanner: UTF-16 text (or a byte stream read in 64 KB
 *                blocks) to lexemes with codes, positions and lines
 *   TSQLParser   TParser with the SQL tables and SQL character classes
 *
 * Lexeme codes: 0 end of text; 1..28 a symbol of the symbol table; 29..31
 * AND, NOT, OR of the common keyword table; 100 and up SQL keywords; and
 * the kinds lkSymbol (a symbol character not in the table), lkIdent,
 * lkNumber, lkString, lkBlank and lkComment.
 *
 * Positions count from 1 inside the parser; CurrPos/PrevPos/PrevPrevPos
 * are 0-based offsets into the whole text, lines and columns count from 0.
 * Line ends (LF, CR, or CR LF as one) are counted wherever they occur: in
 * blanks, comments, string literals and quoted identifiers.
 *
 * The shared tables (CRParser::CommonSymbolLexems() ...) are built, sorted
 * and indexed once, thread-safely, and never change afterwards; parsers
 * only read them, so parsers on different threads may share them. A parser
 * itself belongs to one thread.
 *
 * Parsers are made by `TParser::Create<P>(text)`, which constructs and then
 * runs the virtual `InitParser`. A derived parser chooses its tables and
 * switches in its own `InitParser` override (after calling the inherited
 * one); its constructor takes the `TParser::Key` it is given and passes it
 * on. */
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRTypes.h"

namespace dbx {

class Encoding;

// Lexeme kinds (codes at or below 0).
constexpr int lkEnd = 0;
constexpr int lkSymbol = -102;
constexpr int lkIdent = -103;
constexpr int lkNumber = -105;
constexpr int lkString = -106;
constexpr int lkBlank = -107;
constexpr int lkComment = -108;
constexpr int lkUnset = -2147483647;

// A keyword or symbol table. Every change of content or order rebuilds the
// per-length index at once, so a table that is no longer changed can be
// read from any number of threads.
class TLexemList : public TIntValueStringList {
 public:
  TLexemList();

  // The greatest key length (0 for an empty table).
  int MaxLength() const noexcept { return FMaxLength; }
  // The item indexes of the keys of length len, in list order, or nullptr
  // when len is beyond MaxLength or no key has that length.
  const std::vector<int>* GetIndex(int len) const noexcept;
  // The item index of the key equal to text once its letters a..z are
  // turned into A..Z (no other character changes), or -1.
  int FindLexem(std::u16string_view text) const;

 protected:
  void Changed() override;

 private:
  void CreateIndexes();

  std::vector<std::vector<int>> FIndexes;  // entry L: keys of length L
  int FMaxLength = 0;
};

// Lexeme codes in the order in which the clauses may follow each other.
class TClauseList {
 public:
  TClauseList() = default;
  TClauseList(std::initializer_list<int> codes) : FItems(codes) {}

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // Position of code, or -1.
  int IndexOf(int code) const noexcept;
  int Add(int code);
  // Index checked (EListError).
  int Get(int index) const;
  void Put(int index, int code);

 private:
  std::vector<int> FItems;
};

class TParser;
class TSQLParser;
// Class references: make a fully initialised parser over a text.
using TParserClass = std::unique_ptr<TParser> (*)(std::u16string text);
using TSQLParserClass = std::unique_ptr<TSQLParser> (*)(std::u16string text);

class TParser {
 public:
  // Proof that a parser is being made through Create; only TParser can make
  // one, derived constructors pass theirs on.
  class Key {
    Key() = default;
    friend class TParser;
  };

  // A parser of class P over text, with InitParser done.
  template <class P = TParser>
  static std::unique_ptr<P> Create(std::u16string text) {
    auto parser = std::make_unique<P>(Key(), std::move(text));
    parser->InitParser();
    return parser;
  }
  // A parser of class P reading size bytes (-1: up to the stream's end)
  // from the stream's current position in blocks of 64 KB, decoded with
  // encoding (nullptr: Encoding::Default(); Encoding::Unicode() reads
  // UTF-16LE as it is). The stream must outlive the parser and is only read
  // forward; blocks behind the current lexeme are dropped.
  template <class P = TParser>
  static std::unique_ptr<P> Create(std::istream& stream, int64_t size = -1, const Encoding* encoding = nullptr) {
    auto parser = std::make_unique<P>(Key(), stream, size, encoding);
    parser->InitParser();
    return parser;
  }
  // The class reference of P.
  template <class P>
  static std::unique_ptr<P> Make(std::u16string text) {
    return Create<P>(std::move(text));
  }

  TParser(Key, std::u16string text);
  TParser(Key, std::istream& stream, int64_t size, const Encoding* encoding);
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;
  virtual ~TParser();

  // Common tables, comment markers "/*" "*/", the locale's decimal
  // separator, blanks omitted, keywords upper-cased; then ToBegin.
  virtual void InitParser();
  // Back to the start of the text. A stream is not repositioned: the text
  // starts again with what the stream has not yet given.
  virtual void ToBegin();
  // New text (a stream parser becomes a text parser), then ToBegin.
  void SetText(std::u16string text);

  // The next lexeme's code; sets Token() and Lexem(). Raises Exception
  // "Parser: The unknown symbol $XXXX  'c'" on a control character other
  // than tab, LF and CR; the position is then at that character.
  int GetNextToken();
  int GetNext(std::u16string& lexem);
  // The next scan repeats the last one (one step only; Token and Lexem
  // are not restored).
  void Back();
  // Reads lexemes up to one of code `code` (at parenthesis depth 0 with
  // skipSubQueries); returns that code, or 0 at the end of text.
  int ToLexem(int code, bool skipSubQueries = false);
  // Reads lexemes up to one whose code is in codes at depth 0 (parentheses
  // are never compared); with isNestedQuery a ")" that closes the current
  // level ends the search with 9. 0 at the end of text.
  int ToLexem(std::span<const int> codes, bool isNestedQuery = false);
  int ToLexem(std::initializer_list<int> codes, bool isNestedQuery = false) {
    return ToLexem(std::span<const int>(codes.begin(), codes.size()), isNestedQuery);
  }
  // True when an identifier, number or symbol equal to lexem (letters a..z
  // in either case) follows before the end of text; scanning stops after
  // it. Strings, quoted identifiers and comments never match.
  bool ToLexem(std::u16string_view lexem);

  static bool IsSymbolCode(int code) noexcept { return code >= 1 && code <= 28; }
  // The key of the first symbol table entry with that code, or empty.
  std::u16string GetSymbolByCode(int code) const;

  // Positions: 0-based offsets and lines, 0-based columns.
  int64_t CurrPos() const noexcept { return Offset + Pos - 1; }
  int64_t PrevPos() const noexcept { return Offset + OldPos - 1; }
  int64_t PrevPrevPos() const noexcept { return OldOldPos - 1; }
  int64_t CurrLine() const noexcept { return FCurrLine; }
  int64_t PrevLine() const noexcept { return FPrevLine; }
  int64_t CurrCol() const noexcept { return int64_t(Pos) - FCurrBegLine; }
  int64_t PrevCol() const noexcept { return int64_t(OldPos) - FPrevBegLine; }

  int Token() const noexcept { return FToken; }
  const std::u16string& Lexem() const noexcept { return FLexem; }

  // Switches.
  bool OmitBlank() const noexcept { return FOmitBlank; }
  void SetOmitBlank(bool v) noexcept { FOmitBlank = v; }
  bool OmitComment() const noexcept { return FOmitComment; }
  void SetOmitComment(bool v) noexcept { FOmitComment = v; }
  bool OmitInlineComment() const noexcept { return FOmitInlineComment; }
  void SetOmitInlineComment(bool v) noexcept { FOmitInlineComment = v; }
  bool Uppered() const noexcept { return FUppered; }
  void SetUppered(bool v) noexcept { FUppered = v; }
  // Strings come back with their quotes.
  bool QuotedString() const noexcept { return FQuotedString; }
  void SetQuotedString(bool v) noexcept { FQuotedString = v; }
  // Identifiers are not looked up as keywords.
  bool OmitKeywords() const noexcept { return FOmitKeywords; }
  void SetOmitKeywords(bool v) noexcept { FOmitKeywords = v; }
  char16_t DecSeparator() const noexcept { return FDecSeparator; }
  void SetDecSeparator(char16_t v) noexcept { FDecSeparator = v; }
  const std::u16string& CommentBegin() const noexcept { return FCommentBegin; }
  void SetCommentBegin(std::u16string v) { FCommentBegin = std::move(v); }
  const std::u16string& CommentEnd() const noexcept { return FCommentEnd; }
  void SetCommentEnd(std::u16string v) { FCommentEnd = std::move(v); }

  // Bytes read from a stream at a time: 64 KB, or Bytes (at least 6, and
  // even) when set before the first scan; the lexemes are the same, only
  // block boundaries move, which tests use to reach them with short texts.
  // Raises "The stream block size is fixed once reading began" later.
  void SetStreamBlockBytes(int32_t Bytes);

  std::istream* GetStream() const noexcept { return FStream; }
  const Encoding* GetEncoding() const noexcept { return FEncoding; }
  int64_t StartStreamPosition() const noexcept { return FStartStreamPosition; }

  // The tables in use; borrowed, they must outlive the parser.
  const TLexemList& SymbolLexems() const noexcept { return *FSymbolLexems; }
  void SetSymbolLexems(const TLexemList& list) noexcept { FSymbolLexems = &list; }
  const TLexemList& KeywordLexems() const noexcept { return *FKeywordLexems; }
  void SetKeywordLexems(const TLexemList& list) noexcept { FKeywordLexems = &list; }

 protected:
  // Character classes.
  virtual bool IsSymbol(char16_t ch) const;
  virtual bool IsAlpha(char16_t ch) const;
  virtual bool IsNumber(char16_t ch) const;
  virtual bool IsStringQuote(char16_t ch) const;
  virtual bool IsIdentQuote(char16_t ch) const;
  // ch at pos starts a line comment.
  virtual bool IsInlineComment(char16_t ch, int32_t pos);
  // From Pos (the character after the opening quote) to the next quote,
  // or beyond the end of text; line ends are counted.
  virtual void ToQuoteCountLines(char16_t quote);
  virtual void ToRightQuote(char16_t quote);

  // The character at p, or 0 beyond the end of text.
  char16_t GetChar(int32_t p);
  // At Pos: when it holds CR, LF or CR LF, steps over it, counts one line
  // and returns true; otherwise false.
  bool SkipLineEnd();
  // The text of len characters from p.
  std::u16string GetLexemText(int32_t p, int32_t len);
  // Item index in list of the len characters from pos (see TLexemList).
  int FindLexem(int32_t pos, int32_t len, const TLexemList& list);

  // Alternative (q'[...]') and dollar ($tag$...$tag$) quoting; off unless
  // a derived parser sets them.
  bool FAlternativeQuoting = false;
  bool FDollarQuoting = false;

  // Scan state, exposed to derived parsers.
  int32_t TextLength = 0;  // last valid position
  int32_t Pos = 1;         // next position to scan
  int32_t OldPos = 1;
  int64_t OldOldPos = 1;
  int64_t Offset = 0;  // characters dropped from the front (stream)
  int64_t FCurrLine = 0;
  int64_t FPrevLine = 0;
  int32_t FCurrBegLine = 1;
  int32_t FPrevBegLine = 1;

 private:
  enum class TScanKind { None, Ident, QuotedIdent, Number, String, TableSymbol, Symbol, Comment, Blank };

  int InternalGetNext();
  bool ScanComment();
  void SkipBlockComment();
  // From Pos, which holds first.
  int ScanIdent(char16_t first);
  int ScanAlternativeQuote(int32_t start);
  int ScanNumber();
  int ScanSymbolChar(char16_t ch);
  int ScanQuoted(char16_t quote, bool ident);
  int ScanDollarQuote();
  int ScanTableSymbol();
  int EndString(int32_t start, int32_t contentStart, int32_t contentEnd);
  [[noreturn]] void RaiseUnknownSymbol(char16_t ch);
  bool MatchAt(int32_t p, std::u16string_view s);
  void SetSpan(int32_t p, int32_t len);
  bool DesiredLexemMatches(std::u16string_view desired);

  // Stream input.
  bool ReadNextBlock();
  char16_t GetStoredChar(int32_t p) const;
  void DropStoredBlocks();
  void StreamEnded();

  bool FOmitBlank = true;
  bool FOmitComment = false;
  bool FOmitInlineComment = false;
  bool FUppered = true;
  bool FQuotedString = false;
  bool FOmitKeywords = false;
  char16_t FDecSeparator = u'.';
  std::u16string FCommentBegin;
  std::u16string FCommentEnd;

  int32_t FSavedPos = -1;
  int32_t FLexemPos = -1;
  int32_t FLexemLength = 0;
  TScanKind FScanKind = TScanKind::None;
  int FToken = lkBlank;
  std::u16string FLexem;

  const TLexemList* FSymbolLexems = nullptr;
  const TLexemList* FKeywordLexems = nullptr;

  std::u16string FCurrentBlock;  // the whole text, or the current block
  int32_t FBlockOffset = 1;      // position of FCurrentBlock's first character
  int32_t FBlockSize = 0;

  std::istream* FStream = nullptr;
  const Encoding* FEncoding = nullptr;
  int64_t FStartStreamPosition = 0;
  int64_t FStreamSize = 0;                   // bytes to take from the stream
  int64_t FStreamRead = 0;                   // bytes taken so far
  int64_t StreamLength = 0;                  // characters of the stream, as far as known
  std::deque<std::u16string> FStoredBlocks;  // blocks behind the current one
  std::vector<char> FTmpBuffer;              // one block of bytes: its size is the block size
  size_t FCarry = 0;                         // unfinished UTF-8 sequence kept at FTmpBuffer's front
};

// TParser with the SQL tables: symbols ( ) * , . / : ; = ? @, the SQL
// keywords, the SQL clause order; # and $ are letters, only the apostrophe
// quotes strings, the double quote quotes identifiers, -- starts a line
// comment, the decimal separator is ".".
class TSQLParser : public TParser {
 public:
  TSQLParser(Key key, std::u16string text) : TParser(key, std::move(text)) {}
  TSQLParser(Key key, std::istream& stream, int64_t size, const Encoding* encoding)
      : TParser(key, stream, size, encoding) {}

  void InitParser() override;

  // Macros are allowed after any lexeme but a string.
  virtual bool IsMacroAllowed(int code) const;
  // ALL, DISTINCT.
  virtual bool IsSelectModifier(int code) const;
  virtual bool IsNumericMacroNameAllowed() const;
  // Only "NULL".
  virtual bool IsFunctionOrConst(std::u16string_view upperedName) const;
  virtual bool IsQuasiColumn(std::u16string_view upperedName) const;

  bool IsClauseLexem(int code) const;
  // -2 when either code is no clause; else 1, -1 or 0 as code1 comes
  // after, before or at code2.
  int CompareClauseLexems(int code1, int code2) const;

  const TClauseList& Clauses() const noexcept { return *FClauses; }
  void SetClauses(const TClauseList& list) noexcept { FClauses = &list; }

 protected:
  bool IsAlpha(char16_t ch) const override;
  bool IsStringQuote(char16_t ch) const override;
  bool IsIdentQuote(char16_t ch) const override;
  bool IsInlineComment(char16_t ch, int32_t pos) override;

 private:
  const TClauseList* FClauses = nullptr;
};

// The shared tables, built once on first use (and at load), never changed.
namespace CRParser {
const TLexemList& CommonSymbolLexems();
const TLexemList& CommonKeywordLexems();
const TLexemList& SQLSymbolLexems();
const TLexemList& SQLKeywordLexems();
const TClauseList& SQLClauses();
}  // namespace CRParser

}  // namespace dbx
