/* LexerFuzz: libFuzzer target for the SQL lexer.
 *
 * Input: one byte of switches (parser kind, blanks, comments, quoting,
 * keywords), one byte of modes, then the text as little-endian UTF-16
 * units, so every unit, control characters and lone surrogates included,
 * can occur.
 *
 * Checked on every lexeme: the scan moves forward and stays inside the
 * text; CurrLine and CurrCol agree with the line ends (LF, CR, CR LF) in
 * front of CurrPos; Back() followed by a new scan gives the same lexeme;
 * the only exception is the parser's own "unknown symbol" error. The
 * ToLexem searches must end. In stream mode the text, repeated past a
 * 64 KB block, is read from a UTF-8 or UTF-16LE stream and must give the
 * same lexemes, positions, lines and errors as the text given whole. Any
 * violation aborts. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/CLRClasses.h"
#include "core/CRParser.h"
#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

const TLexemList& TwoCharSymbols() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    for (auto [k, v] : std::initializer_list<std::pair<const char16_t*, int>>{
             {u"=", 1}, {u">", 2}, {u"<", 3}, {u">=", 4}, {u"<=", 5}, {u"<>", 6}, {u"(", 7}, {u")", 8}})
      l->Add(k, v);
    l->Sort();
    return l;
  }();
  return *list;
}

// A base parser with the optional quoting forms and two-character symbols.
class TFuzzParser : public TParser {
 public:
  using TParser::TParser;
  void InitParser() override {
    TParser::InitParser();
    SetSymbolLexems(TwoCharSymbols());
    FAlternativeQuoting = true;
    FDollarQuoting = true;
  }
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "LexerFuzz: %s\n", what);
  std::abort();
}

// Line and column that the text in front of an offset gives, counted
// forward as the offsets grow.
struct TLineCounter {
  const std::u16string& Text;
  int64_t At = 0, Line = 0, Begin = 0;

  void Advance(int64_t offset, int64_t& line, int64_t& col) {
    const int64_t size = int64_t(Text.size());
    for (; At < offset; ++At) {
      const char16_t c = Text[size_t(At)];
      if (c == u'\r' && At + 1 < size && Text[size_t(At) + 1] == u'\n') {
        if (At + 1 == offset) Fail("scan stopped between CR and LF");
        ++At;
      } else if (c != u'\r' && c != u'\n') {
        continue;
      }
      ++Line;
      Begin = At + 1;
    }
    line = Line;
    col = offset - Begin;
  }
};

void SetSwitches(TParser& p, uint8_t sw) {
  p.SetOmitBlank(sw & 4);
  p.SetOmitComment(sw & 8);
  p.SetQuotedString(sw & 16);
  p.SetOmitKeywords(sw & 32);
  p.SetUppered(!(sw & 64));
  if (sw & 128) p.SetDecSeparator(u',');
}

// A parser of the kind sw names over text, or over the stream when given.
std::unique_ptr<TParser> MakeParser(uint8_t sw, std::u16string text, std::istream* stream = nullptr,
                                    const Encoding* enc = nullptr) {
  auto make = [&]<class P>() -> std::unique_ptr<TParser> {
    if (stream) return TParser::Create<P>(*stream, -1, enc);
    return TParser::Create<P>(std::move(text));
  };
  std::unique_ptr<TParser> p = (sw & 3) == 0   ? make.operator()<TSQLParser>()
                               : (sw & 3) == 1 ? make.operator()<TParser>()
                                               : make.operator()<TFuzzParser>();
  SetSwitches(*p, sw);
  return p;
}

struct TScan {
  int Code;
  std::u16string Lexem;
  int64_t Pos, Line, Col;
  bool operator==(const TScan&) const = default;
};

// Every lexeme with its position, then the error text if one ended it.
std::vector<TScan> ScanAll(TParser& p, std::string& error) {
  std::vector<TScan> out;
  try {
    for (int code; (code = p.GetNextToken()) != lkEnd;)
      out.push_back({code, p.Lexem(), p.CurrPos(), p.CurrLine(), p.CurrCol()});
  } catch (const EAssertionFailed& e) {
    Fail(e.what());
  } catch (const Exception& e) {
    error = e.what();
  }
  return out;
}

void CompareWithStream(uint8_t sw, const std::u16string& unit, bool utf8) {
  if (unit.empty()) return;
  // Just past one block of bytes.
  const std::string unitBytes = utf8 ? ToUtf8(unit) : std::string();
  const size_t unitSize = utf8 ? unitBytes.size() : unit.size() * 2;
  std::u16string text;
  for (size_t n = 0; n <= 66000; n += unitSize) text += unit;
  std::string bytes;
  if (utf8) {
    bytes = ToUtf8(text);
    text = FromUtf8(bytes);  // lone surrogates become U+FFFD both ways
  } else {
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  }
  std::string textError, streamError;
  const auto expected = ScanAll(*MakeParser(sw, text), textError);
  std::istringstream in(bytes);
  const auto got = ScanAll(*MakeParser(sw, {}, &in, utf8 ? Encoding::UTF8() : Encoding::Unicode()), streamError);
  if (got != expected || textError != streamError) Fail("stream and text input disagree");
}

void Scan(TParser& p, const std::u16string& text) {
  const int64_t length = int64_t(text.size());
  int64_t last = 0;
  TLineCounter lines{text};
  for (;;) {
    const int code = p.GetNextToken();
    const int64_t pos = p.CurrPos();
    if (pos < last || pos > length || p.PrevPos() != last) Fail("position out of order");
    if (code == lkEnd) {
      if (pos != length) Fail("end of text before its end");
      return;
    }
    if (pos == last) Fail("no progress");
    if (code > 0 && p.Lexem().empty()) Fail("table lexeme without text");
    int64_t line, col;
    lines.Advance(pos, line, col);
    if (line != p.CurrLine() || col != p.CurrCol()) Fail("line or column disagrees with the text");
    const std::u16string lexem = p.Lexem();
    p.Back();
    if (p.CurrPos() != p.PrevPos()) Fail("Back did not return to the scan start");
    if (p.GetNextToken() != code || p.Lexem() != lexem || p.CurrPos() != pos) Fail("Back and rescan differ");
    last = pos;
  }
}

void Run(uint8_t sw, const std::u16string& text) {
  auto p = MakeParser(sw, text);
  try {
    Scan(*p, text);
  } catch (const EAssertionFailed& e) {
    Fail(e.what());
  } catch (const Exception& e) {
    if (std::strncmp(e.what(), "Parser: The unknown symbol $", 28) != 0) Fail(e.what());
  }
  try {
    p->ToBegin();
    p->ToLexem(155, true);
    p->ToBegin();
    p->ToLexem({147, 8, 14}, true);
    p->ToBegin();
    p->ToLexem(std::u16string_view(text).substr(0, 3));
  } catch (const EAssertionFailed& e) {
    Fail(e.what());
  } catch (const Exception&) {
  }
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::u16string text((size - 2) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = char16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
  const uint8_t mode = data[1];
  if ((mode & 15) == 15)  // one input in sixteen: the slower stream comparison
    dbx::CompareWithStream(data[0], text, mode & 16);
  else
    dbx::Run(data[0], text);
  return 0;
}
