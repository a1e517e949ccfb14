/* LexerFuzz: what the two lexer fuzz targets share (LexerFuzz.cpp on
 * texts, LexerStreamFuzz.cpp on streams): the parser kinds and switches
 * one byte of the input chooses, and the scan of a whole text into its
 * lexemes. Any violation aborts through Fail. */
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "core/CRParser.h"
#include "core/Exceptions.h"

namespace dbx::lexerfuzz {

[[noreturn]] inline void Fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

inline const TLexemList& TwoCharSymbols() {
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

// Switches of one byte: bits 0-1 the parser kind (SQL, base, base with
// the optional quoting forms), then omit blanks, omit comments, quoted
// strings, omit keywords, keep letter case, "," as decimal separator.
inline void SetSwitches(TParser& p, uint8_t sw) {
  p.SetOmitBlank(sw & 4);
  p.SetOmitComment(sw & 8);
  p.SetQuotedString(sw & 16);
  p.SetOmitKeywords(sw & 32);
  p.SetUppered(!(sw & 64));
  if (sw & 128) p.SetDecSeparator(u',');
}

// A parser of the kind sw names over text, or over the stream when given.
inline std::unique_ptr<TParser> MakeParser(uint8_t sw, std::u16string text, std::istream* stream = nullptr,
                                           int64_t size = -1, const Encoding* enc = nullptr) {
  auto make = [&]<class P>() -> std::unique_ptr<TParser> {
    if (stream) return TParser::Create<P>(*stream, size, enc);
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

// Every lexeme with its position, then the error text if one ended it. A
// failed internal check aborts.
inline std::vector<TScan> ScanAll(const char* target, TParser& p, std::string& error) {
  std::vector<TScan> out;
  try {
    for (int code; (code = p.GetNextToken()) != lkEnd;)
      out.push_back({code, p.Lexem(), p.CurrPos(), p.CurrLine(), p.CurrCol()});
  } catch (const EAssertionFailed& e) {
    Fail(target, e.what());
  } catch (const Exception& e) {
    error = e.what();
  }
  return out;
}

}  // namespace dbx::lexerfuzz
