/* SQLInfoFuzz: libFuzzer target for identifier quoting, name normalising
 * and splitting, and the SELECT analysis of TSQLInfo.
 *
 * Input: one byte of settings (identifier case, quote characters, whether
 * to run the SQL analysis), then the text as little-endian UTF-16 units.
 *
 * Checked: Quote gives a well-formed quoted identifier that UnQuote turns
 * back into the name; with double quotes the SQL lexer reads it as one
 * identifier inside a statement; a name with every part quoted splits into
 * quoted parts and survives a name list; NormalizeName is idempotent; the
 * SQL analysis raises nothing but the lexer's own error. Any violation
 * aborts. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/CRSQLInfo.h"
#include "core/Exceptions.h"

namespace dbx {
namespace {

class TFuzzSQLInfo : public TSQLInfo {
 public:
  TFuzzSQLInfo(TIdentCase idCase, char16_t left, char16_t right)
      : TSQLInfo(&TParser::Make<TSQLParser>), FCase(idCase), FLeft(left), FRight(right) {}
  TIdentCase IdentCase() const override { return FCase; }
  char16_t LeftQuote() const override { return FLeft; }
  char16_t RightQuote() const override { return FRight; }

 private:
  TIdentCase FCase;
  char16_t FLeft, FRight;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "SQLInfoFuzz: %s\n", what);
  std::abort();
}

void CheckQuoting(const TSQLInfo& info, const std::u16string& name) {
  const std::u16string q = info.Quote(name);
  if (!info.IsQuoted(q)) Fail("Quote gave no quoted identifier");
  if (info.IsQuoted(name)) {
    if (q != name) Fail("Quote changed a quoted identifier");
    // Quote leaves quoted names alone, so only an unquoted result comes back.
    const std::u16string bare = info.UnQuote(name);
    if (!info.IsQuoted(bare) && info.Quote(bare) != name) Fail("UnQuote then Quote lost the name");
    return;
  }
  if (info.UnQuote(q) != name) Fail("UnQuote of Quote is not the name");
  if (info.LeftQuote() != u'"' || info.RightQuote() != u'"') return;
  auto p = TParser::Create<TSQLParser>(u"select * from " + q + u" x");
  std::u16string lexem;
  std::vector<int> codes;
  for (int code; (code = p->GetNext(lexem)) != lkEnd;) {
    codes.push_back(code);
    if (codes.size() == 4 && lexem != q) Fail("the quoted name is not one lexeme");
  }
  if (codes != std::vector<int>{147, 10, 116, lkIdent, lkIdent}) Fail("the quoted name broke the statement");
}

void CheckNames(const TSQLInfo& info, const std::u16string& text) {
  const std::u16string n = info.NormalizeName(text, false, false);
  if (info.NormalizeName(n, false, false) != n) Fail("NormalizeName is not idempotent");
  const std::u16string quoted = info.NormalizeName(text, true, false);
  if (quoted.empty()) return;
  TSQLObjectInfo o;
  info.SplitObjectName(quoted, o);
  // An empty last part (a name ending in a dot) stays empty.
  if (!o.Name.empty() && !info.IsQuoted(o.Name)) Fail("the last part of a quoted name is not quoted");
  if (!o.Schema.empty() && !info.IsQuoted(o.Schema)) Fail("the schema part of a quoted name is not quoted");
  std::vector<std::u16string> list;
  info.NamesToList(info.NamesFromList({quoted, quoted}, false, u","), list, false);
  if (list != std::vector<std::u16string>{quoted, quoted}) Fail("a name list split inside quotes");
}

void CheckAnalysis(TSQLInfo& info, const std::u16string& text) {
  try {
    TCRTablesInfo tables;
    info.ParseTablesInfo(text, tables);
    for (int i = 0; i < tables.Count(); ++i) {
      if (tables[i]->Index() != i) Fail("table index out of step");
      if (tables.FindByNameAndAlias(tables[i]->TableName(), tables[i]->TableAlias()) == nullptr)
        Fail("an added table is not found");
    }
    TCRColumnsInfo columns;
    info.ParseColumnsInfo(text, columns);
  } catch (const EAssertionFailed& e) {
    Fail(e.what());
  } catch (const Exception& e) {
    if (std::strncmp(e.what(), "Parser: The unknown symbol $", 28) != 0) Fail(e.what());
  }
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dbx;
  if (size == 0) return 0;
  std::u16string text((size - 1) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  static const char16_t quotes[][2] = {{u'"', u'"'}, {u'"', u'"'}, {u'[', u']'}, {u'`', u'`'}};
  const uint8_t sw = data[0];
  TFuzzSQLInfo info(TIdentCase(sw & 3), quotes[(sw >> 2) & 3][0], quotes[(sw >> 2) & 3][1]);
  CheckQuoting(info, text);
  CheckNames(info, text);
  if (sw & 16) CheckAnalysis(info, text);
  return 0;
}
