/* LexerFuzz: libFuzzer target for the SQL lexer.
 *
 * Input: one byte of switches (parser kind, blanks, comments, quoting,
 * keywords), then the text as little-endian UTF-16 units, so every unit,
 * control characters and lone surrogates included, can occur.
 *
 * Checked on every lexeme: the scan moves forward and stays inside the
 * text; CurrLine and CurrCol agree with the line ends (LF, CR, CR LF) in
 * front of CurrPos; Back() followed by a new scan gives the same lexeme;
 * the only exception is the parser's own "unknown symbol" error. The
 * ToLexem searches must end. Any violation aborts. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CRParser.h"
#include "core/Exceptions.h"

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

// Line and column that the text in front of offset gives.
void Expected(const std::u16string& text, int64_t offset, int64_t& line, int64_t& col) {
  line = 0;
  int64_t begin = 0;
  for (int64_t i = 0; i < offset; ++i) {
    const char16_t c = text[size_t(i)];
    if (c == u'\r' && i + 1 < int64_t(text.size()) && text[size_t(i) + 1] == u'\n') {
      if (i + 1 == offset) Fail("scan stopped between CR and LF");
      ++i;
    } else if (c != u'\r' && c != u'\n') {
      continue;
    }
    ++line;
    begin = i + 1;
  }
  col = offset - begin;
}

std::unique_ptr<TParser> MakeParser(uint8_t sw, std::u16string text) {
  std::unique_ptr<TParser> p;
  switch (sw & 3) {
    case 0: p = TParser::Create<TSQLParser>(std::move(text)); break;
    case 1: p = TParser::Create(std::move(text)); break;
    default: p = TParser::Create<TFuzzParser>(std::move(text)); break;
  }
  p->SetOmitBlank(sw & 4);
  p->SetOmitComment(sw & 8);
  p->SetQuotedString(sw & 16);
  p->SetOmitKeywords(sw & 32);
  p->SetUppered(!(sw & 64));
  if (sw & 128) p->SetDecSeparator(u',');
  return p;
}

void Scan(TParser& p, const std::u16string& text) {
  const int64_t length = int64_t(text.size());
  int64_t last = 0;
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
    Expected(text, pos, line, col);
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
  if (size == 0) return 0;
  std::u16string text((size - 1) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = char16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  dbx::Run(data[0], text);
  return 0;
}
