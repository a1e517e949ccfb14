/* IBCParser: the InterBase keyword and clause tables and TIBCParser; see
 * IBCParser.h. */
#include "interbase/IBCParser.h"

namespace dbx {

// The base parser setup runs first; the calls after it set this parser's keyword and clause
// tables, comment markers and q-string flag.
void TIBCParser::InitParser() {
  TSQLParser::InitParser();
  SetKeywordLexems(IBCParser::IBCKeywordLexems());
  SetClauses(IBCParser::IBCClauses());
  SetCommentBegin(u"/*");
  SetCommentEnd(u"*/");
  FAlternativeQuoting = true;  // Firebird's q'...' strings
}

namespace IBCParser {

const TLexemList& IBCKeywordLexems() {
  // The function-local static is built once, on the first call, and C++ makes that start-up
  // thread-safe; the unique_ptr keeps the list alive until program exit.
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    // The general SQL keywords are copied in first, so the InterBase entries below are added to
    // them.
    l->Assign(CRParser::SQLKeywordLexems());
    static constexpr struct {
      const char16_t* Key;
      // DECLARE takes 107, the value of lxIBCDeclare, and not a code from the 1000-1025 run used
      // by the other entries.
      int Code;
    } kAdded[] = {
        {u"ALTER", 1000},     {u"AUTODDL", 1001},   {u"BATCH", 1002},  {u"BLOCK", 1003},   {u"CONNECT", 1004},
        {u"CREATE", 1005},    {u"DATABASE", 1006},  {u"DECLARE", 107}, {u"DIALECT", 1007}, {u"DROP", 1008},
        {u"FUNCTION", 1009},  {u"GENERATOR", 1010}, {u"GRANT", 1011},  {u"NAMES", 1012},   {u"PLAN", 1013},
        {u"PROCEDURE", 1014}, {u"RECONNECT", 1015}, {u"RETAIN", 1016}, {u"REVOKE", 1017},  {u"ROWS", 1018},
        {u"SCHEMA", 1019},    {u"SQL", 1020},       {u"START", 1021},  {u"TERM", 1022},    {u"TRIGGER", 1023},
        {u"TYPE", 1024},      {u"FIRST", 1025},
    };
    for (const auto& k : kAdded) l->Add(k.Key, k.Code);
    // Sort runs once, after every Add, so the shared list is not changed after it is first
    // returned.
    l->Sort();
    return l;
  }();
  return *list;
}

const TClauseList& IBCClauses() {
  // The codes keep the order of the clause list in the header; lxIBCPlan and lxIBCRows are
  // InterBase codes from IBCKeywordLexems.
  static const TClauseList list{155, 118, 119, 152, lxIBCPlan, 135, lxIBCRows, 115};
  return list;
}

namespace {
// Built when the library loads, before any parser runs.
[[maybe_unused]] const bool kTablesBuilt = (IBCKeywordLexems(), IBCClauses(), true);
}  // namespace

}  // namespace IBCParser
}  // namespace dbx
