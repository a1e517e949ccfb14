/* Unit tests of the InterBase lexer tables and the server type map. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCDataTypeMap.h"
#include "interbase/IBCParser.h"

namespace dbx {
namespace {

std::vector<std::pair<int, std::u16string>> Tokens(const std::u16string& sql) {
  auto p = TParser::Create<TIBCParser>(sql);
  p->SetOmitComment(false);
  std::vector<std::pair<int, std::u16string>> out;
  std::u16string lexem;
  for (int code; (code = p->GetNext(lexem)) != lkEnd;) out.emplace_back(code, lexem);
  return out;
}

TEST(IBCParserTest, RecognisesTheInterBaseKeywordsAndComments) {
  const auto t = Tokens(u"select first 5 /* note */ x from t rows 3 declare plan");
  const std::vector<std::pair<int, std::u16string>> want = {{147, u"SELECT"},    {lxIBCFirst, u"FIRST"},
                                                            {lkNumber, u"5"},    {lkComment, u"/* note */"},
                                                            {lkIdent, u"x"},     {116, u"FROM"},
                                                            {lkIdent, u"t"},     {lxIBCRows, u"ROWS"},
                                                            {lkNumber, u"3"},    {lxIBCDeclare, u"DECLARE"},
                                                            {lxIBCPlan, u"PLAN"}};
  EXPECT_EQ(t, want);
}

// Fault: Firebird's q'...' strings were read as the identifier q and a
// string up to the first apostrophe, so one holding an apostrophe turned
// strings and code round for the rest of the text. A lone q or Q right
// before an apostrophe opens one; (, {, [ and < close with their partners,
// any other delimiter with itself, and the apostrophe after it ends the
// string.
TEST(IBCParserTest, ReadsQStringsAsTheServerDoes) {
  struct Case {
    const char16_t* Text;
    std::vector<std::pair<int, std::u16string>> Lexemes;
  } cases[] = {
      {u"q'{it's}' as a, ':x'",
       {{lkString, u"it's"}, {102, u"AS"}, {lkIdent, u"a"}, {12, u","}, {lkString, u":x"}}},
      {u"Q'(a))' q'<'>' q'[]]' q'xaxxx' q'x''x' q''''",
       {{lkString, u"a)"},
        {lkString, u"'"},
        {lkString, u"]"},
        {lkString, u"axx"},
        {lkString, u"''"},
        {lkString, u""}}},
      {u"q'!:a ? -- x\n/*!'", {{lkString, u":a ? -- x\n/*"}}},
      // Not one: a longer name, or a blank before the apostrophe.
      {u"qq'a' q 'b' q", {{lkIdent, u"qq"}, {lkString, u"a"}, {lkIdent, u"q"}, {lkString, u"b"}, {lkIdent, u"q"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.Text), c.Lexemes) << ToUtf8(c.Text);
}

TEST(IBCParserTest, KeywordTableIsTheSQLTableWithTheAdditionsSorted) {
  const TLexemList& l = IBCParser::IBCKeywordLexems();
  EXPECT_EQ(l.Count(), CRParser::SQLKeywordLexems().Count() + 27);
  EXPECT_TRUE(l.Sorted());
  for (int i = 1; i < l.Count(); ++i) EXPECT_LT(l.GetKey(i - 1), l.GetKey(i));
  int32_t v = 0;
  EXPECT_TRUE(l.TryGetValue(u"GENERATOR", v));
  EXPECT_EQ(v, 1010);
  EXPECT_TRUE(l.TryGetValue(u"WHERE", v));
  EXPECT_EQ(v, 155);
}

TEST(IBCParserTest, ClauseOrderPlacesPlanAndRows) {
  auto p = TParser::Create<TIBCParser>(u"");
  EXPECT_EQ(p->CompareClauseLexems(lxIBCPlan, 152), 1);   // PLAN after UNION
  EXPECT_EQ(p->CompareClauseLexems(lxIBCPlan, 135), -1);  // before ORDER
  EXPECT_EQ(p->CompareClauseLexems(lxIBCRows, 135), 1);   // ROWS after ORDER
  EXPECT_EQ(p->CompareClauseLexems(115, lxIBCRows), 1);   // FOR last
  EXPECT_EQ(p->CompareClauseLexems(129, 135), -2);        // MINUS is no clause here
}

TEST(IBCDataTypeMapTest, GetDBTypeForEveryServerType) {
  struct Case {
    uint16_t Type;
    int SubType;
    uint16_t Want;
  } cases[] = {
      {448, 0, 413}, {448, 1, 415},   {448, 4, 413},  // VARCHAR, OCTETS, UTF8
      {452, 0, 412}, {452, 1, 414},                   // CHAR
      {480, 0, 406}, {482, 0, 405},                   // DOUBLE, FLOAT
      {496, 0, 403}, {496, 1, 408},   {496, 2, 407}, {496, 3, 0},   {500, 0, 402}, {500, 1, 408}, {500, 2, 407},
      {500, 7, 0},   {580, 0, 404},   {580, 1, 408}, {580, 2, 407}, {580, 3, 0},   {510, 0, 411}, {560, 0, 410},
      {570, 0, 409}, {520, 0, 416},   {520, 1, 417}, {520, 2, 416},  // BLOB, text BLOB
      {550, 0, 416}, {550, 1, 417},                                  // QUAD
      {540, 0, 418},                                                 // ARRAY
      {590, 0, 401}, {32764, 0, 401},                                // the two BOOLEANs
      {449, 0, 0},                                                   // nullable bit not cleared
      {0, 0, 0},     {530, 0, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(TIBCConverterManager::GetDBType(k.Type, k.SubType), k.Want) << k.Type << "/" << k.SubType;
}

}  // namespace
}  // namespace dbx
