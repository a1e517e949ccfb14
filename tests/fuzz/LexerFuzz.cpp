/* LexerFuzz: libFuzzer target for the SQL lexer on a text given whole.
 *
 * Input: the text as UTF-8 (so a seed is plain SQL), its first byte also
 * choosing the parser kind and switches (see LexerFuzz.h); or, when the
 * input starts with the bytes FF FE, a byte of switches and then the text
 * as little-endian UTF-16 units, so every unit, control characters and
 * lone surrogates included, can occur.
 *
 * Checked on every lexeme: the scan moves forward and stays inside the
 * text; CurrLine and CurrCol agree with the line ends (LF, CR, CR LF) in
 * front of CurrPos; Back() followed by a new scan gives the same lexeme;
 * the only exception is the parser's own "unknown symbol" error. For one
 * text in three a ToLexem search (the text's length picks which) must
 * end. Any violation aborts. Stream input is LexerStreamFuzz's. */
#include <cstdint>
#include <cstring>
#include <string>

#include "core/TextConv.h"
#include "tests/fuzz/LexerFuzz.h"

namespace dbx {
namespace {

using lexerfuzz::MakeParser;

[[noreturn]] void Fail(const char* what) { lexerfuzz::Fail("LexerFuzz", what); }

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
  // One of the searches, by the text's length, for one text in three.
  if (text.size() % 3 != 0) return;
  try {
    p->ToBegin();
    switch (text.size() / 3 % 3) {
      case 0: p->ToLexem(155, true); break;
      case 1: p->ToLexem({147, 8, 14}, true); break;
      default: p->ToLexem(std::u16string_view(text).substr(0, 3)); break;
    }
  } catch (const EAssertionFailed& e) {
    Fail(e.what());
  } catch (const Exception&) {
  }
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xFE) {
    std::u16string text((size - 3) / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[3 + 2 * i] | (data[4 + 2 * i] << 8));
    dbx::Run(data[2], text);
  } else {
    dbx::Run(data[0], dbx::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
  }
  return 0;
}
