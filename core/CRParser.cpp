/* CRParser: the scanner, its tables and the SQL parser (see CRParser.h). */
#include "core/CRParser.h"

#include <algorithm>
#include <cstring>

#include "core/AsciiText.h"
#include "core/CLRClasses.h"
#include "core/CRFunctions.h"
#include "core/Exceptions.h"
#include "core/FormatSettings.h"

namespace dbx {

namespace {

// Tab, line feed and carriage return as UTF-16 code units.
constexpr char16_t kTab = 9;
constexpr char16_t kLF = 10;
constexpr char16_t kCR = 13;

using AsciiText::UpperChar;

// key equals text with text's a..z upper-cased.
bool EqualsUppered(std::u16string_view key, std::u16string_view text) noexcept {
  // Only text is upper-cased, so a key containing a..z never matches. The shared tables hold
  // upper-case keys.
  if (key.size() != text.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (key[i] != UpperChar(text[i])) return false;
  return true;
}

// The codes SQLKeywordLexems gives ALL and DISTINCT, the select modifiers.
constexpr int kAll = 100, kDistinct = 110;

// Default size in bytes of the buffer that each stream read fills.
constexpr int kBlockBytes = 65536;
// Caps TextLength so that 1-based positions fit in int32_t.
constexpr int64_t kMaxTextLength = INT32_MAX;

// Four upper-case hex digits, taken from the lowest nibble upward. For example, 0x1F gives "001F".
std::u16string HexCode(char16_t ch) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string s(4, u'0');
  for (int i = 3; i >= 0; --i, ch = char16_t(ch >> 4)) s[size_t(i)] = digits[ch & 15];
  return s;
}

}  // namespace

// ---------------------------------------------------------------- TLexemList

TLexemList::TLexemList() { CreateIndexes(); }

// Any change to the list rebuilds the by-length index, so FindLexem never searches stale buckets.
void TLexemList::Changed() {
  TIntValueStringList::Changed();
  CreateIndexes();
}

// Bucket n holds the list indexes of keys n characters long. Empty keys are skipped, and bucket 0
// is always empty. For example, keys "(" and "<>" give three buckets and FMaxLength 2. An empty
// list gives FMaxLength 0.
void TLexemList::CreateIndexes() {
  FIndexes.assign(1, {});
  for (int i = 0; i < Count(); ++i) {
    const size_t len = GetKey(i).size();
    if (len == 0) continue;
    if (FIndexes.size() < len + 1) FIndexes.resize(len + 1);
    FIndexes[len].push_back(i);
  }
  FMaxLength = static_cast<int>(FIndexes.size()) - 1;
}

// Null for lengths outside 1..FMaxLength and for lengths with no keys, which lets callers skip
// building the text.
const std::vector<int>* TLexemList::GetIndex(int len) const noexcept {
  if (len <= 0 || len > FMaxLength) return nullptr;
  const std::vector<int>& entry = FIndexes[size_t(len)];
  return entry.empty() ? nullptr : &entry;
}

// Returns the list index of the key, or -1.
int TLexemList::FindLexem(std::u16string_view text) const {
  const std::vector<int>* index = GetIndex(static_cast<int>(text.size()));
  if (!index) return -1;
  // An unsorted list is scanned linearly within the length bucket.
  if (!Sorted()) {
    for (int item : *index)
      if (EqualsUppered(GetKey(item), text)) return item;
    return -1;
  }
  // The entries of one length are in key order: binary search by the
  // list's own order, then the exact test on the one candidate.
  int lo = 0, hi = static_cast<int>(index->size()) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int item = (*index)[size_t(mid)];
    const int c = AsciiText::Compare(GetKey(item), text);
    // A tie under Compare is accepted only when the upper-cased text equals the key exactly.
    // Otherwise the search ends with -1.
    if (c == 0) return EqualsUppered(GetKey(item), text) ? item : -1;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// ---------------------------------------------------------------- TClauseList

int TClauseList::IndexOf(int code) const noexcept {
  // Linear search, returning the first position of code, or -1.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] == code) return static_cast<int>(i);
  return -1;
}

// Duplicates are allowed. The index returned is that of the new last item.
int TClauseList::Add(int code) {
  FItems.push_back(code);
  return Count() - 1;
}

// Both Get and Put check the index against Count before touching FItems.
int TClauseList::Get(int index) const {
  CheckListIndex(index, Count());
  return FItems[size_t(index)];
}

void TClauseList::Put(int index, int code) {
  CheckListIndex(index, Count());
  FItems[size_t(index)] = code;
}

// ---------------------------------------------------------------- TParser: set-up

TParser::TParser(Key, std::u16string text) : FCurrentBlock(std::move(text)) {
  // The check keeps TextLength within int32_t for 1-based positions. ToBegin, run by InitParser,
  // sets the block offset to 1.
  if (FCurrentBlock.size() >= size_t(INT32_MAX)) throw Exception(u"Text too long for the parser");
  TextLength = static_cast<int32_t>(FCurrentBlock.size());
  FBlockSize = TextLength;
}

// A null encoding falls back to Encoding::Default(). The temporary buffer starts at kBlockBytes
// bytes.
TParser::TParser(Key, std::istream& stream, int64_t size, const Encoding* encoding)
    : FStream(&stream), FEncoding(encoding ? encoding : Encoding::Default()), FTmpBuffer(kBlockBytes) {
  // Text starts at the stream's current position, not at its start.
  FStartStreamPosition = static_cast<int64_t>(stream.tellg());
  // A negative size means "to the end". For example, a stream at byte 10 of 110 gives size 100,
  // and the stream is then sought back to byte 10.
  if (size < 0) {
    if (FStartStreamPosition < 0) throw Exception(u"Stream size unknown");
    stream.seekg(0, std::ios::end);
    size = static_cast<int64_t>(stream.tellg()) - FStartStreamPosition;
    stream.seekg(FStartStreamPosition);
  }
  FStreamSize = size;
}

TParser::~TParser() = default;

void TParser::InitParser() {
  FSymbolLexems = &CRParser::CommonSymbolLexems();
  FKeywordLexems = &CRParser::CommonKeywordLexems();
  FCommentBegin = u"/*";
  FCommentEnd = u"*/";
  FDecSeparator = FormatSettings::Current().DecimalSeparator;
  FOmitBlank = true;
  FUppered = true;
  FQuotedString = false;
  ToBegin();
}

// Positions and line starts are 1-based and line counts start at 0. Offset is how many characters
// lie before position 1.
void TParser::ToBegin() {
  Pos = OldPos = 1;
  OldOldPos = 1;
  FCurrBegLine = FPrevBegLine = 1;
  FBlockOffset = 1;
  FCurrLine = FPrevLine = 0;
  Offset = 0;
  FToken = lkBlank;
  FLexem.clear();
  FLexemPos = -1;
  FLexemLength = 0;
  FScanKind = TScanKind::None;
  if (FStream) {
    // The text starts again with what the stream has not given yet.
    FStoredBlocks.clear();
    FCurrentBlock.clear();
    FBlockSize = 0;
    // What was already read is dropped from the size. For example, with size 1000 and 300 bytes
    // read, the remaining text is 700 bytes plus any carried UTF-8 tail.
    FStreamSize -= FStreamRead;
    FStreamRead = 0;
    const int64_t bytes = FStreamSize + int64_t(FCarry);
    // The length is in characters: two bytes each for UTF-16, otherwise one per byte for now.
    // ReadNextBlock corrects this estimate as it decodes.
    StreamLength = FEncoding == Encoding::Unicode() ? bytes / 2 : bytes;
    TextLength = int32_t(std::min(StreamLength, kMaxTextLength));
  }
}

// Blocks and any carried tail depend on the buffer size, so it may change only before the first
// read.
void TParser::SetStreamBlockBytes(int32_t Bytes) {
  if (FStreamRead > 0 || FCarry > 0 || !FStoredBlocks.empty())
    throw Exception(u"The stream block size is fixed once reading began");
  // At least 6 and rounded down to an even number. For example, 3 gives 6, 7 gives 6, and 65537
  // gives 65536.
  FTmpBuffer.resize(size_t(std::max(Bytes, 6) & ~1));
}

// Switches the parser from any stream to in-memory text and resets every position.
void TParser::SetText(std::u16string text) {
  if (text.size() >= size_t(INT32_MAX)) throw Exception(u"Text too long for the parser");
  FStream = nullptr;
  FStoredBlocks.clear();
  FCarry = 0;
  FCurrentBlock = std::move(text);
  TextLength = static_cast<int32_t>(FCurrentBlock.size());
  FBlockSize = TextLength;
  ToBegin();
}

// ---------------------------------------------------------------- character classes

bool TParser::IsSymbol(char16_t ch) const {
  // ASCII punctuation: ! to /, : to @, [ to ^, the backtick, and { to DEL. The underscore (95) is
  // excluded because IsAlpha takes it.
  return (ch >= 33 && ch <= 47) || (ch >= 58 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
         (ch >= 123 && ch <= 127);
}

bool TParser::IsAlpha(char16_t ch) const {
  // Any code unit of 128 or above counts as a letter, so non-ASCII text scans as identifier
  // characters.
  return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || ch == u'_' || ch >= 128;
}

bool TParser::IsNumber(char16_t ch) const { return ch >= u'0' && ch <= u'9'; }

bool TParser::IsStringQuote(char16_t ch) const { return ch == u'\'' || ch == u'"'; }

// The base has no identifier quote. TSQLParser uses the double quote.
bool TParser::IsIdentQuote(char16_t) const { return false; }

// The base line comment is "//".
bool TParser::IsInlineComment(char16_t ch, int32_t pos) {
  return ch == u'/' && pos + 1 <= TextLength && GetChar(pos + 1) == u'/';
}

// ---------------------------------------------------------------- text access

char16_t TParser::GetChar(int32_t p) {
  // Returns 0 for positions outside 1..TextLength. On a stream, blocks are read until p falls
  // inside the current one. A read may shorten TextLength, so p is checked again. Positions before
  // the current block come from the kept blocks.
  if (p > TextLength || p < 1) return 0;
  if (FStream) {
    while (p >= FBlockOffset + FBlockSize)
      if (!ReadNextBlock() || p > TextLength) return 0;
    if (p < FBlockOffset) return GetStoredChar(p);
  }
  return FCurrentBlock[size_t(p - FBlockOffset)];
}

// Fast path when the span lies within the current block. Otherwise the text is built one character
// at a time through GetChar, which may read ahead or use kept blocks.
std::u16string TParser::GetLexemText(int32_t p, int32_t len) {
  DBX_ASSERT(p >= 1, u"Lexeme before the start of text");
  if (len <= 0) return {};
  if (p >= FBlockOffset && int64_t(p) + len <= int64_t(FBlockOffset) + FBlockSize)
    return FCurrentBlock.substr(size_t(p - FBlockOffset), size_t(len));
  std::u16string text;
  text.reserve(size_t(len));
  for (int32_t i = 0; i < len; ++i) text += GetChar(p + i);
  return text;
}

// ---------------------------------------------------------------- stream input

// The next block of the stream becomes the current block; the current one
// is kept behind it. False when the stream has nothing more, which fixes
// the length of the text.
bool TParser::ReadNextBlock() {
  // The finished block is kept behind the new one, and the block offset moves past it.
  if (!FCurrentBlock.empty()) {
    FBlockOffset += FBlockSize;
    FStoredBlocks.push_back(std::move(FCurrentBlock));
  }
  FCurrentBlock.clear();
  FBlockSize = 0;
  const bool unicode = FEncoding == Encoding::Unicode();
  // Limited both by the room after any carried bytes and by what remains of the stream's size.
  const int64_t want = std::min<int64_t>(int64_t(FTmpBuffer.size() - FCarry), FStreamSize - FStreamRead);
  FStream->read(FTmpBuffer.data() + FCarry, std::streamsize(want));
  const int64_t got = want > 0 ? int64_t(FStream->gcount()) : 0;
  FStreamRead += got;
  // A short read fixes the size at what was actually read.
  if (got < want) FStreamSize = FStreamRead;  // the stream ended early
  // Counts the carried bytes in front of the new ones.
  int bytes = int(FCarry + size_t(got));
  FCarry = 0;
  if (unicode) {
    // The bytes are raw UTF-16 code units, copied two bytes per character.
    FCurrentBlock.resize(size_t(bytes / 2));
    std::memcpy(FCurrentBlock.data(), FTmpBuffer.data(), FCurrentBlock.size() * 2);
  } else {
    // A tail is held back only while more bytes remain to be read. At the end, the decoder sees
    // every byte.
    if (FEncoding == Encoding::UTF8() && FStreamRead < FStreamSize) {
      // An unfinished sequence at the end starts the next block.
      FCarry = size_t(CRFunctions::IncompleteUtf8TailLength(FTmpBuffer.data(), bytes));
      bytes -= int(FCarry);
    }
    const auto* data = reinterpret_cast<const uint8_t*>(FTmpBuffer.data());
    FCurrentBlock = FEncoding->GetString(TConstBytes(data, size_t(bytes)), 0, bytes);
    // The held-back tail moves to the front of the buffer, where the next read appends to it.
    if (FCarry) std::memmove(FTmpBuffer.data(), FTmpBuffer.data() + bytes, FCarry);
    // The length was counted as one character per byte.
    StreamLength -= bytes - int64_t(FCurrentBlock.size());
  }
  FBlockSize = int32_t(FCurrentBlock.size());
  // The text ends only when no characters were decoded, the stream is exhausted and no tail is
  // pending.
  if (FBlockSize == 0 && FStreamRead >= FStreamSize && FCarry == 0) {
    StreamEnded();
    return false;
  }
  // TextLength counts from position 1, so absolute characters before Offset are excluded.
  TextLength = int32_t(std::min(StreamLength - Offset, kMaxTextLength));
  return true;
}

// The text ends with the blocks read so far.
void TParser::StreamEnded() {
  // Characters read up to the start of the empty current block. For example, with Offset 0 and
  // blocks of 100 and 50, FBlockOffset is 151 and StreamLength becomes 150.
  StreamLength = Offset + FBlockOffset - 1;
  TextLength = int32_t(std::min(StreamLength - Offset, kMaxTextLength));
}

// A character of a kept block; the first kept block starts at position 1.
char16_t TParser::GetStoredChar(int32_t p) const {
  // Walks the kept blocks in order, summing their sizes until p falls inside one.
  int64_t start = 1;
  for (const std::u16string& block : FStoredBlocks) {
    if (p < start + int64_t(block.size())) return block[size_t(p - start)];
    start += int64_t(block.size());
  }
  DBX_ASSERT(false, u"Position in no stored block");
  return 0;
}

// Drops the kept blocks that end before the scan start; positions move
// back by what was dropped, absolute offsets stay.
void TParser::DropStoredBlocks() {
  // A block is dropped only if it ends before the scan start. For example, with OldPos 150 and a
  // front block of 100, that block goes, OldPos becomes 50 and Offset grows by 100.
  while (!FStoredBlocks.empty() && int64_t(FStoredBlocks.front().size()) < OldPos) {
    const int32_t d = int32_t(FStoredBlocks.front().size());
    FStoredBlocks.pop_front();
    OldPos -= d;
    Pos -= d;
    FBlockOffset -= d;
    FCurrBegLine -= d;
    FPrevBegLine -= d;
    Offset += d;
  }
  TextLength = int32_t(std::min(StreamLength - Offset, kMaxTextLength));
}

// An empty pattern never matches, and the whole pattern must lie within TextLength.
bool TParser::MatchAt(int32_t p, std::u16string_view s) {
  if (s.empty() || int64_t(p) + int64_t(s.size()) - 1 > TextLength) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (GetChar(p + int32_t(i)) != s[i]) return false;
  return true;
}

// Skips extracting the text when the list has no keys of that length.
int TParser::FindLexem(int32_t pos, int32_t len, const TLexemList& list) {
  if (!list.GetIndex(len)) return -1;
  return list.FindLexem(GetLexemText(pos, len));
}

// CR LF counts as one line end, as do a lone CR and a lone LF. The line start moves to the
// character after it.
bool TParser::SkipLineEnd() {
  const char16_t ch = GetChar(Pos);
  if (Pos > TextLength || (ch != kLF && ch != kCR)) return false;
  ++Pos;
  if (ch == kCR && Pos <= TextLength && GetChar(Pos) == kLF) ++Pos;
  ++FCurrLine;
  FCurrBegLine = Pos;
  return true;
}

// Stops with Pos on the quote, or past the end when there is none, counting every line end passed.
void TParser::ToQuoteCountLines(char16_t quote) {
  while (Pos <= TextLength) {
    const char16_t ch = GetChar(Pos);
    if (ch == quote) return;
    if (!SkipLineEnd()) ++Pos;
  }
}

// Line ends inside literals are always counted, so that positions after a
// multi-line string report the right line.
void TParser::ToRightQuote(char16_t quote) { ToQuoteCountLines(quote); }

void TParser::SetSpan(int32_t p, int32_t len) {
  FLexemPos = p;
  FLexemLength = len;
}

// ---------------------------------------------------------------- the scanner

int TParser::InternalGetNext() {
  // OldOldPos is absolute (Offset + OldPos), so it survives dropped blocks. OldPos and the line
  // fields hold the start of this scan for Back.
  OldOldPos = Offset + OldPos;
  OldPos = Pos;
  FPrevLine = FCurrLine;
  FPrevBegLine = FCurrBegLine;
  // Run after OldPos moves to this scan's start, so Back can still return there.
  if (FStream) DropStoredBlocks();
  FSavedPos = -1;
  SetSpan(-1, 0);
  FScanKind = TScanKind::None;
  // Blanks and skipped comments may alternate, and the loop eats all of them before a lexeme.
  for (;;) {
    if (Pos > TextLength) return lkEnd;
    FSavedPos = Pos;
    for (char16_t ch = GetChar(Pos); Pos <= TextLength; ch = GetChar(Pos)) {
      if (ch == kTab || ch == u' ')
        ++Pos;
      else if (!SkipLineEnd())
        break;
    }
    // With FOmitBlank off, the run of blanks and line ends is returned as its own lexeme.
    if (Pos > FSavedPos && !FOmitBlank) {
      SetSpan(FSavedPos, Pos - FSavedPos);
      FScanKind = TScanKind::Blank;
      return lkBlank;
    }
    if (Pos > TextLength) return lkEnd;
    if (!ScanComment()) break;
    if (!FOmitComment) {
      FScanKind = TScanKind::Comment;
      return lkComment;
    }
    // A skipped comment leaves no span, and the loop scans again.
    SetSpan(-1, 0);
  }
  const char16_t ch = GetChar(Pos);
  int code = lkUnset;
  // Letters are tested first, so code units of 128 or above and the underscore start identifiers.
  // A character in none of the classes, such as a control character other than tab and line ends,
  // raises an error.
  if (IsAlpha(ch))
    code = ScanIdent(ch);
  else if (IsNumber(ch))
    code = ScanNumber();
  else if (IsSymbol(ch))
    code = ScanSymbolChar(ch);
  else
    RaiseUnknownSymbol(ch);
  DBX_ASSERT(code != lkUnset, u"No lexeme code");
  return code;
}

// A line or block comment at Pos becomes the lexeme; false when none.
bool TParser::ScanComment() {
  // A line comment stops before its line end, leaving the line end to be counted by the next blank
  // scan. FOmitInlineComment turns line comments off entirely.
  const int32_t start = Pos;
  if (!FOmitInlineComment && IsInlineComment(GetChar(Pos), Pos)) {
    while (Pos <= TextLength) {
      const char16_t ch = GetChar(Pos);
      if (ch == kCR || ch == kLF) break;
      ++Pos;
    }
  } else if (MatchAt(Pos, FCommentBegin)) {
    SkipBlockComment();
  } else {
    return false;
  }
  SetSpan(start, Pos - start);
  return true;
}

// The end marker is looked for after the whole begin marker, so "/*/" does
// not close itself. Without an end marker the comment runs to the end.
void TParser::SkipBlockComment() {
  Pos += int32_t(FCommentBegin.size());
  while (Pos <= TextLength) {
    if (MatchAt(Pos, FCommentEnd)) {
      Pos += int32_t(FCommentEnd.size());
      return;
    }
    if (!SkipLineEnd()) ++Pos;
  }
}

// '$' may continue an identifier but, with the base IsAlpha, cannot start one.
int TParser::ScanIdent(char16_t first) {
  const int32_t start = Pos;
  ++Pos;
  // Only read when the loop ran, so it holds the character that ended the identifier.
  char16_t after = 0;  // the character after the identifier, when Pos <= TextLength
  for (; Pos <= TextLength; ++Pos) {
    after = GetChar(Pos);
    if (!IsAlpha(after) && !IsNumber(after) && after != u'$') break;
  }
  // Asked at every identifier: the characters already read decide.
  if (Pos == start + 1 && (first == u'q' || first == u'Q') && FAlternativeQuoting && Pos <= TextLength &&
      IsStringQuote(after))
    return ScanAlternativeQuote(start);
  SetSpan(start, Pos - start);
  FScanKind = TScanKind::Ident;
  return lkIdent;
}

// q'<d>...<d'>' with Pos at the quote: the string ends at the first quote
// right after the closing delimiter.
int TParser::ScanAlternativeQuote(int32_t start) {
  // The bracket pairs (), <>, [] and {} close with their partner. Any other delimiter closes with
  // itself. For example, q'[a]b]' gives the content "a]b", because the first ']' is not followed
  // by a quote.
  const char16_t quote = GetChar(Pos);
  ++Pos;
  int32_t contentStart = Pos, contentEnd = Pos;
  if (Pos <= TextLength) {
    const char16_t open = GetChar(Pos);
    const char16_t close = open == u'('   ? u')'
                           : open == u'<' ? u'>'
                           : open == u'[' ? u']'
                           : open == u'{' ? u'}'
                                          : open;
    // An opening delimiter that is a line end is counted as a line.
    if (!SkipLineEnd()) ++Pos;
    contentStart = Pos;
    bool closed = false;
    while (!closed && Pos <= TextLength) {
      closed = GetChar(Pos) == close && Pos + 1 <= TextLength && GetChar(Pos + 1) == quote;
      if (closed) {
        contentEnd = Pos;
        // The closing delimiter may be a line end: it counts as one.
        if (!SkipLineEnd()) ++Pos;
        ++Pos;
      } else if (!SkipLineEnd()) {
        ++Pos;
      }
    }
    // Unterminated, it runs to the end of the text, whose length a stream
    // tells only once it has been read that far.
    if (!closed) contentEnd = TextLength + 1;
  }
  return EndString(start, contentStart, contentEnd);
}

// Digits with an optional separator and fraction, with no sign or exponent. "12.5" is one lexeme,
// while "12." gives "12" and leaves the separator for the next scan.
int TParser::ScanNumber() {
  const int32_t start = Pos;
  while (Pos <= TextLength && IsNumber(GetChar(Pos))) ++Pos;
  if (Pos + 1 <= TextLength && GetChar(Pos) == FDecSeparator && IsNumber(GetChar(Pos + 1))) {
    ++Pos;
    while (Pos <= TextLength && IsNumber(GetChar(Pos))) ++Pos;
  }
  SetSpan(start, Pos - start);
  FScanKind = TScanKind::Number;
  return lkNumber;
}

// Tried in order: string quote, identifier quote, dollar quote, then the symbol table.
int TParser::ScanSymbolChar(char16_t ch) {
  if (IsStringQuote(ch)) return ScanQuoted(ch, false);
  if (IsIdentQuote(ch)) return ScanQuoted(ch, true);
  // "$1" is not a dollar quote, since a digit follows, but "$$" and "$tag$" are.
  if (FDollarQuoting && ch == u'$' && Pos + 1 <= TextLength && !IsNumber(GetChar(Pos + 1)))
    return ScanDollarQuote();
  return ScanTableSymbol();
}

// A string (without its quotes unless QuotedString) or a quoted identifier
// (always with its quotes). A string has no escape: a doubled quote ends it
// and the next scan starts a new one. In a quoted identifier a doubled quote
// stands for one quote character and the identifier goes on, as SQL reads
// it. Unterminated, either runs to the end of text.
int TParser::ScanQuoted(char16_t quote, bool ident) {
  const int32_t start = Pos;
  ++Pos;
  const int32_t contentStart = Pos;
  ToRightQuote(quote);
  // Only an identifier continues past a doubled quote, with Pos jumping over both quotes.
  while (ident && Pos + 1 <= TextLength && GetChar(Pos + 1) == quote) {
    Pos += 2;
    ToRightQuote(quote);
  }
  const int32_t contentEnd = Pos;
  // Steps past the closing quote if there is one. Unterminated, Pos is already past the end.
  if (Pos <= TextLength) ++Pos;
  if (!ident) return EndString(start, contentStart, contentEnd);
  SetSpan(start, Pos - start);
  FScanKind = TScanKind::QuotedIdent;
  return lkIdent;
}

// $tag$...$tag$ with Pos at the first $.
int TParser::ScanDollarQuote() {
  // The tag runs from the first '$' through the next one inclusive, for example "$fn$". In "$fn$ x
  // $fn$" the content is " x ".
  const int32_t start = Pos;
  ++Pos;
  while (Pos <= TextLength && GetChar(Pos) != u'$')
    if (!SkipLineEnd()) ++Pos;
  // Without a second '$', the content is the empty range just past the end of the text.
  int32_t contentStart = TextLength + 1, contentEnd = TextLength + 1;
  if (Pos <= TextLength) {
    ++Pos;
    const std::u16string tag = GetLexemText(start, Pos - start);
    contentStart = Pos;
    while (Pos <= TextLength && !MatchAt(Pos, tag))
      if (!SkipLineEnd()) ++Pos;
    contentEnd = Pos;
    // The closing tag is consumed only if it was found. Unterminated, Pos is already past the end.
    const int32_t tagEnd = Pos <= TextLength ? Pos + int32_t(tag.size()) : Pos;
    while (Pos < tagEnd)  // the tag may hold line ends
      if (!SkipLineEnd()) ++Pos;
  }
  return EndString(start, contentStart, contentEnd);
}

// Ends a string lexem that began at start and ends before Pos: the whole
// text with its quotes when QuotedString, else only its content.
int TParser::EndString(int32_t start, int32_t contentStart, int32_t contentEnd) {
  if (FQuotedString)
    SetSpan(start, Pos - start);
  else
    SetSpan(contentStart, contentEnd - contentStart);
  FScanKind = TScanKind::String;
  return lkString;
}

// Longest match in the symbol table; lkSymbol and one character when none.
int TParser::ScanTableSymbol() {
  // Finds the longest key in the symbol table that starts at Pos. If none matches, the lexeme is
  // one character with code lkSymbol.
  const int32_t start = Pos;
  const int maxLength = FSymbolLexems->MaxLength();
  int code = lkSymbol;
  int32_t end = start + 1;
  for (int32_t len = 1;; ++len) {
    const int item = FindLexem(start, len, *FSymbolLexems);
    if (item >= 0) {
      code = FSymbolLexems->GetValue(item);
      FLexem = FSymbolLexems->GetKey(item);
      DBX_ASSERT(!FLexem.empty(), u"Symbol without text");
      end = start + len;
    }
    // Extension continues while the next character is a symbol, even past lengths with no key, so
    // a longer key can still match. It stops at the table's longest key.
    if (len >= maxLength || start + len > TextLength || !IsSymbol(GetChar(start + len))) break;
  }
  Pos = end;
  SetSpan(start, end - start);
  FScanKind = code == lkSymbol ? TScanKind::Symbol : TScanKind::TableSymbol;
  return code;
}

// The message gives the code unit in hex followed by the character itself.
void TParser::RaiseUnknownSymbol(char16_t ch) {
  std::u16string msg = u"Parser: The unknown symbol $";
  msg += HexCode(ch);
  msg += u"  '";
  msg += ch;
  msg += u"'";
  throw Exception(std::move(msg));
}

// ---------------------------------------------------------------- reading lexemes

int TParser::GetNextToken() {
  // Codes above zero come from the symbol table, which has already set FLexem. Every other code
  // takes its text from the span.
  FToken = InternalGetNext();
  if (FToken <= 0) FLexem = FLexemLength > 0 ? GetLexemText(FLexemPos, FLexemLength) : std::u16string();
  // Only unquoted identifiers are looked up as keywords. With FUppered, "select" becomes "SELECT"
  // with code 147 under the SQL tables.
  if (!FOmitKeywords && FToken == lkIdent && FScanKind == TScanKind::Ident) {
    const int item = FindLexem(FLexemPos, FLexemLength, *FKeywordLexems);
    if (item >= 0) {
      FToken = FKeywordLexems->GetValue(item);
      DBX_ASSERT(FToken > 0, u"Keyword code below 1");
      // The key is the lexeme with a..z upper-cased.
      if (FUppered) FLexem = FKeywordLexems->GetKey(item);
    }
  }
  return FToken;
}

int TParser::GetNext(std::u16string& lexem) {
  const int code = GetNextToken();
  lexem = FLexem;
  return code;
}

// Steps back one lexeme by restoring this scan's start and line. FToken and FLexem keep the last
// values.
void TParser::Back() {
  Pos = OldPos;
  FCurrLine = FPrevLine;
  FCurrBegLine = FPrevBegLine;
}

// Codes 8 and 9 are '(' and ')' in the SQL and common symbol tables. With skipSubQueries, a match
// inside parentheses is passed over.
int TParser::ToLexem(int code, bool skipSubQueries) {
  int depth = 0;
  for (;;) {
    const int token = GetNextToken();
    if (token == lkEnd) return lkEnd;
    if (token == code && (!skipSubQueries || depth == 0)) return token;
    if (skipSubQueries) {
      if (token == 8)
        ++depth;
      else if (token == 9)
        --depth;
    }
  }
}

// Codes match only outside parentheses. In nested-query mode, a ')' that closes the enclosing
// level is returned as 9.
int TParser::ToLexem(std::span<const int> codes, bool isNestedQuery) {
  int depth = 0;
  for (;;) {
    const int token = GetNextToken();
    if (token == lkEnd) return lkEnd;
    if (token == 8) {
      ++depth;
    } else if (token == 9) {
      if (--depth < 0 && isNestedQuery) return token;
    } else if (depth == 0) {
      for (int c : codes)
        if (c == token) return token;
    }
  }
}

// Identifiers and numbers compare their raw text upper-cased, because InternalGetNext does not set
// FLexem for them. Table symbols compare FLexem. Strings, comments, blanks and quoted identifiers
// never match.
bool TParser::DesiredLexemMatches(std::u16string_view desired) {
  switch (FScanKind) {
    case TScanKind::Ident:
    case TScanKind::Number: {
      if (FLexemLength != int32_t(desired.size())) return false;
      for (int32_t i = 0; i < FLexemLength; ++i)
        if (UpperChar(GetChar(FLexemPos + i)) != desired[size_t(i)]) return false;
      return true;
    }
    case TScanKind::TableSymbol: return FLexem == desired;
    case TScanKind::Symbol: return desired.size() == 1 && GetChar(FLexemPos) == desired[0];
    default: return false;
  }
}

// Scans with InternalGetNext, so keywords are not translated and the match is on text alone. It
// returns false at the end of the text.
bool TParser::ToLexem(std::u16string_view lexem) {
  std::u16string desired(lexem);
  for (char16_t& c : desired) c = UpperChar(c);
  while (InternalGetNext() != lkEnd)
    if (DesiredLexemMatches(desired)) return true;
  return false;
}

// Reverse lookup giving the first key with that code, or empty.
std::u16string TParser::GetSymbolByCode(int code) const {
  for (int i = 0; i < FSymbolLexems->Count(); ++i)
    if (FSymbolLexems->GetValue(i) == code) return FSymbolLexems->GetKey(i);
  return {};
}

// ---------------------------------------------------------------- TSQLParser

void TSQLParser::InitParser() {
  // The SQL decimal separator is always '.', whatever the locale.
  TParser::InitParser();
  SetKeywordLexems(CRParser::SQLKeywordLexems());
  SetSymbolLexems(CRParser::SQLSymbolLexems());
  FClauses = &CRParser::SQLClauses();
  SetDecSeparator(u'.');
}

// '#' and '$' may start SQL identifiers. Since InternalGetNext tests IsAlpha before IsSymbol, '$'
// is scanned as an identifier here.
bool TSQLParser::IsAlpha(char16_t ch) const { return TParser::IsAlpha(ch) || ch == u'#' || ch == u'$'; }

bool TSQLParser::IsStringQuote(char16_t ch) const { return ch == u'\''; }

bool TSQLParser::IsIdentQuote(char16_t ch) const { return ch == u'"'; }

// SQL line comments begin with "--".
bool TSQLParser::IsInlineComment(char16_t ch, int32_t pos) {
  return ch == u'-' && pos + 1 <= TextLength && GetChar(pos + 1) == u'-';
}

bool TSQLParser::IsMacroAllowed(int code) const { return code != lkString; }

bool TSQLParser::IsSelectModifier(int code) const { return code == kAll || code == kDistinct; }

bool TSQLParser::IsNumericMacroNameAllowed() const { return false; }

bool TSQLParser::IsFunctionOrConst(std::u16string_view upperedName) const { return upperedName == u"NULL"; }

bool TSQLParser::IsQuasiColumn(std::u16string_view) const { return false; }

bool TSQLParser::IsClauseLexem(int code) const { return FClauses && FClauses->IndexOf(code) >= 0; }

// Ordered by position in SQLClauses, and -2 when either code is absent. For example, WHERE (155)
// is at 0 and ORDER (135) at 6, so comparing them gives -1.
int TSQLParser::CompareClauseLexems(int code1, int code2) const {
  if (!FClauses) return -2;
  const int i1 = FClauses->IndexOf(code1);
  const int i2 = FClauses->IndexOf(code2);
  if (i1 < 0 || i2 < 0) return -2;
  return i1 > i2 ? 1 : (i1 < i2 ? -1 : 0);
}

// ---------------------------------------------------------------- shared tables

namespace CRParser {

namespace {

struct TLexemDef {
  const char16_t* Key;
  int Code;
};

// One table per build function, made on first use (thread-safely), sorted,
// and freed at exit.
template <class Build>
const TLexemList& Once(Build build) {
  // Each lambda has its own type, so each call site gets its own static table. Sorting after the
  // build lets FindLexem use binary search.
  static const std::unique_ptr<TLexemList> list = [&] {
    auto l = std::make_unique<TLexemList>();
    build(*l);
    l->Sort();
    return l;
  }();
  return *list;
}

void Fill(TLexemList& list, std::initializer_list<TLexemDef> defs) {
  for (const TLexemDef& d : defs) list.Add(d.Key, d.Code);
}

}  // namespace

const TLexemList& CommonSymbolLexems() {
  return Once([](TLexemList& l) {
    // Each character's code is its index plus one: '!' is 1, '(' 8, ')' 9 and '@' 22. The SQL
    // symbol table reuses these codes.
    const std::u16string_view symbols = u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`";
    for (size_t i = 0; i < symbols.size(); ++i) l.Add(symbols.substr(i, 1), int32_t(i + 1));
  });
}

const TLexemList& CommonKeywordLexems() {
  return Once([](TLexemList& l) { Fill(l, {{u"AND", 29}, {u"NOT", 30}, {u"OR", 31}}); });
}

const TLexemList& SQLSymbolLexems() {
  return Once([](TLexemList& l) {
    // The same codes as the common table, for a subset of the characters.
    Fill(l, {{u"(", 8},
             {u")", 9},
             {u"*", 10},
             {u",", 12},
             {u".", 14},
             {u"/", 15},
             {u":", 16},
             {u";", 17},
             {u"=", 19},
             {u"?", 21},
             {u"@", 22}});
  });
}

const TLexemList& SQLKeywordLexems() {
  return Once([](TLexemList& l) {
    Fill(l, {{u"ALL", 100},       {u"AND", 101},    {u"AS", 102},       {u"BEGIN", 103},       {u"BY", 104},
             {u"CASE", 105},      {u"COMMIT", 106}, {u"DELETE", 108},   {u"DESC", 109},        {u"DISTINCT", 110},
             {u"ELSE", 111},      {u"END", 112},    {u"EXECUTE", 113},  {u"FETCH", 114},       {u"FOR", 115},
             {u"FROM", 116},      {u"FULL", 117},   {u"GROUP", 118},    {u"HAVING", 119},      {u"INNER", 120},
             {u"INSERT", 121},    {u"INTO", 123},   {u"IS", 124},       {u"JOIN", 125},        {u"LEFT", 126},
             {u"LIMIT", 127},     {u"LOCK", 128},   {u"MINUS", 129},    {u"NOT", 130},         {u"OFFSET", 131},
             {u"ON", 132},        {u"OR", 134},     {u"ORDER", 135},    {u"OUTER", 137},       {u"RELEASE", 142},
             {u"RETURNING", 143}, {u"RIGHT", 144},  {u"ROLLBACK", 145}, {u"SAVEPOINT", 146},   {u"SELECT", 147},
             {u"SET", 148},       {u"THEN", 149},   {u"TO", 150},       {u"TRANSACTION", 151}, {u"UNION", 152},
             {u"UPDATE", 153},    {u"WHEN", 154},   {u"WHERE", 155},    {u"WITH", 156},        {u"VALUES", 157}});
  });
}

const TClauseList& SQLClauses() {
  // The order of this list is the clause order that CompareClauseLexems reports. For example,
  // WHERE (155) comes before GROUP (118) and ORDER (135).
  static const TClauseList list{155, 118, 119, 152, 122, 129, 135};
  return list;
}

namespace {
// The tables are built when the library loads, before any parser runs.
[[maybe_unused]] const bool kTablesBuilt =
    (CommonSymbolLexems(), CommonKeywordLexems(), SQLSymbolLexems(), SQLKeywordLexems(), SQLClauses(), true);
}  // namespace

}  // namespace CRParser

}  // namespace dbx
