/* IBCParser: the SQL lexer with the InterBase and Firebird keywords and
 * clause order.
 *
 *   IBCParser::IBCKeywordLexems  the SQL keywords plus the InterBase ones
 *                                (codes 1000-1025, and 107 for DECLARE)
 *   IBCParser::IBCClauses        WHERE GROUP HAVING UNION PLAN ORDER ROWS FOR
 *   TIBCParser                   TSQLParser over these tables, with
 *                                slash-star ... star-slash block comments
 *                                and Firebird's q-strings: q or Q, an
 *                                apostrophe and a delimiter open one;
 *                                (, {, [ and < close with their partners,
 *                                any other delimiter with itself, and the
 *                                apostrophe right after it ends it
 *
 * The tables are built once (at load, thread-safely), sorted and never
 * changed, so parsers on any thread may share them. */
#pragma once

#include <memory>
#include <string>

#include "core/CRParser.h"

namespace dbx {

// Codes of the InterBase keywords.
constexpr int lxIBCDeclare = 107;
constexpr int lxIBCAlter = 1000;
constexpr int lxIBCPlan = 1013;
constexpr int lxIBCRows = 1018;
constexpr int lxIBCFirst = 1025;

class TIBCParser : public TSQLParser {
 public:
  TIBCParser(Key key, std::u16string text) : TSQLParser(key, std::move(text)) {}
  TIBCParser(Key key, std::istream& stream, int64_t size, const Encoding* encoding)
      : TSQLParser(key, stream, size, encoding) {}

  // The SQL parser's setup, then the InterBase keyword and clause tables,
  // the block-comment markers (slash-star and star-slash) and q-strings.
  void InitParser() override;
};

namespace IBCParser {
const TLexemList& IBCKeywordLexems();
const TClauseList& IBCClauses();
}  // namespace IBCParser

}  // namespace dbx
