// Filter expressions: the grammar, evaluation against one record, the
// pattern matcher and the record store's filter text.
#include <gtest/gtest.h>

#include <string>

#include "core/FormatSettings.h"
#include "core/MemDataFilter.h"
#include "core/TextConv.h"
#include "tests/core/MemDataStoreFixture.h"

namespace dbx {
namespace {

using test::RecBuf;
using test::TTestData;

// One record filled with known values and set as the store's filter record, so each filter text is
// parsed and evaluated against it.
class FilterRow : public ::testing::Test {
 protected:
  // Static and returning data so that row's initializer can use the built layout; data is declared
  // before row and so is built first.
  static TTestData& Built(TTestData& data) {
    data.Build({{u"Name", dtString, 20},
                {u"Name2", dtString, 20},
                {u"Code", dtString, 5},
                {u"Code2", dtString, 5},
                {u"Empty", dtString, 5},
                {u"Nul", dtString, 5},
                {u"Price", dtFloat},
                {u"Qty", dtInt32},
                {u"Unit Price", dtFloat},
                {u"Orders.Total", dtInt32},
                {u"Flag", dtBoolean},
                {u"Big", dtInt64}});
    return data;
  }

  // Nul is never written and stays null, while Empty gets "" and so is not null; Code and Code2
  // differ only in the underscore that the escaped patterns test.
  FilterRow() {
    Put(0, "John");
    Put(1, "O'Brien");
    Put(2, "A_B");
    Put(3, "AxB");
    Put(4, "");
    const double price = 15.0, unitPrice = 4.0;
    const int32_t qty = -1, total = 7;
    const uint16_t flag = 1;
    const int64_t big = 9007199254740993;  // 2^53 + 1: no double holds it
    data.PutField(data.F(6), row, &price, false);
    data.PutField(data.F(7), row, &qty, false);
    data.PutField(data.F(8), row, &unitPrice, false);
    data.PutField(data.F(9), row, &total, false);
    data.PutField(data.F(10), row, &flag, false);
    data.PutField(data.F(11), row, &big, false);
    // Eval reads the field values from this buffer.
    data.FilterRecBuf = row;
  }
  void Put(int field, const char* text) { data.PutField(data.F(field), row, text, false); }

  // CreateExpression raises on a syntax error, so a table entry that fails to parse fails the test
  // instead of reading false.
  bool Matches(const std::u16string& text) {
    TFilter filter(&data, text);
    filter.CreateExpression();
    return data.Eval(filter.Expression(), nullptr, nullptr);
  }

  TTestData data;
  RecBuf row{Built(data)};
};

struct MatchCase {
  const char16_t* Text;
  bool Expected;
};

TEST_F(FilterRow, MatchTable) {
  // Worked readings: field names resolve in any case but values do not, so "name like 'j%'" is
  // false; BETWEEN includes both ends; IN takes items with or without commas; 2^53+1 matches
  // exactly, so the literal keeps all 64 bits; AND binds tighter than OR; NOT covers only the next
  // comparison, so "NOT Name = 'X' AND Qty = 5" is true AND false, not NOT(false AND false); and
  // UPPER('john') gives 'JOHN', which is not 'John'.
  const MatchCase cases[] = {
      {u"Name = 'John'", true},
      {u"Name <> 'John'", false},
      {u"Name = 'Jo%'", true},
      {u"Name = 'Jo*'", true},
      {u"Name = 'J_hn'", true},
      {u"name like 'j%'", false},
      {u"Code LIKE 'A\\_B'", true},
      {u"Code2 LIKE 'A\\_B'", false},
      {u"Name2 = 'O''Brien'", true},
      {u"Name2 IN ('X', 'O''Brien')", true},
      {u"Name NOT IN ('X', \"John\")", false},
      {u"Price BETWEEN 10 AND 20", true},
      {u"Price NOT BETWEEN 10 AND 20", false},
      {u"Price BETWEEN -5 AND +20", true},
      {u"Qty NOT BETWEEN -2 AND -1", false},
      {u"Qty BETWEEN -1 AND -1", true},
      {u"Price NOT BETWEEN 15 AND 20", false},
      {u"Price NOT BETWEEN 10 AND 15", false},
      {u"Price NOT BETWEEN 16 AND 20", true},
      {u"Price NOT BETWEEN 10 AND 14", true},
      {u"Price BETWEEN 15 AND 20", true},
      {u"Price BETWEEN 10 AND 15", true},
      {u"Price > NULL", false},
      {u"Nul IS NULL", true},
      {u"Empty IS NULL", false},
      {u"Empty IS NOT NULL", true},
      {u"Empty = ''", true},
      {u"[Unit Price] > 3", true},
      {u"Orders.Total = 7", true},
      {u"LOWER(Name) = 'john'", true},
      {u"UPPER(Name) = 'JOHN'", true},
      {u"Name = UPPER('john')", false},
      {u"Qty IN (-1 2)", true},
      {u"Qty IN (1, 2)", false},
      {u"Qty NOT IN (-1, 2)", false},
      {u"Qty = -1", true},
      {u"Big = 9007199254740993", true},
      {u"Big = 9007199254740992", false},
      {u"Flag = TRUE", true},
      {u"Name = 'X' AND Qty = -1 OR Price = 15", true},
      {u"Name = 'X' AND (Qty = -1 OR Price = 15)", false},
      {u"NOT Name = 'X' AND Qty = 5", false},
      {u"TRUE AND NOT FALSE", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Matches(c.Text), c.Expected) << ToUtf8(c.Text);
  }
}

TEST_F(FilterRow, SwitchesForCaseAndPartialComparison) {
  // With this switch, equality ignores case.
  data.FilterCaseInsensitive = true;
  EXPECT_TRUE(Matches(u"Name = 'JOHN'"));
  // The case function applies before the case-insensitive folding.
  EXPECT_TRUE(Matches(u"LOWER(Name) = 'john'"));
  data.FilterCaseInsensitive = false;
  // Under this switch, = no longer matches 'Jo%', and LIKE still treats % as a wildcard but * as a
  // plain character.
  data.FilterNoPartialCompare = true;
  EXPECT_FALSE(Matches(u"Name = 'Jo%'"));
  EXPECT_FALSE(Matches(u"Name LIKE 'Jo*'"));
  EXPECT_TRUE(Matches(u"Name LIKE 'Jo%'"));
}

TEST_F(FilterRow, CommaLocaleNumbers) {
  // With a comma decimal, "15,0" reads as 15, and a period literal in a list still matches.
  FormatSettings::ScopedOverride comma(FormatSettings::CommaDecimal());
  EXPECT_TRUE(Matches(u"Price = 15,0"));
  EXPECT_TRUE(Matches(u"Price IN (2.5, 15.0)"));
  EXPECT_TRUE(Matches(u"Price > -2,5"));
}

TEST_F(FilterRow, SyntaxErrorsRaiseAndLeaveNoExpression) {
  const char16_t* bad[] = {
      u"Price > 1 Qty",
      u"Name IN ()",
      u"Price BETWEEN 10 AND Qty",
      u"Qty IS 5",
      u"LOWER Name = 'a'",
      u"LOWER(Name = 'a'",
      u"LOWER(1) = 'a'",
      u"Name NOT = 'a'",
      u"(Qty = 1",
      u"Qty IN (1, Name)",
      u"Qty = - Name",
      u"Price BETWEEN 1 OR 2",
      u"= 1",
      u"Qty > /* c */ 1",
  };
  for (const char16_t* text : bad) {
    TFilter filter(&data, text);
    try {
      filter.CreateExpression();
      ADD_FAILURE() << "no error for " << ToUtf8(text);
    } catch (const Exception& e) {
      // Every failure carries the same message.
      EXPECT_EQ(e.Message(), u"Illegal filter expression") << ToUtf8(text);
    }
    // A failed parse leaves no expression behind.
    EXPECT_EQ(filter.Expression(), nullptr);
  }
}

TEST_F(FilterRow, UnknownFieldNameIsAnArgumentNotAFormat) {
  // The bracketed name holds % sequences and a quote; the message shows them verbatim, so the name
  // is passed as an argument and never read as a format.
  TFilter filter(&data, u"[a%s%n'x] = 1");
  try {
    filter.CreateExpression();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Field a%s%n'x not found");
  }
}

TEST_F(FilterRow, StoreFilterTextFollowsOpenAndClose) {
  data.SetFilterText(u"Qty = -1");
  // Text set before Open is kept and parsed only on Open.
  EXPECT_EQ(data.FilterExpression(), nullptr);  // parsed when opened
  data.Open();
  ASSERT_NE(data.FilterExpression(), nullptr);
  EXPECT_TRUE(data.Eval(data.FilterExpression(), nullptr, nullptr));
  // A bad text raises and drops the previous expression.
  EXPECT_THROW(data.SetFilterText(u"Qty = ("), Exception);
  EXPECT_EQ(data.FilterExpression(), nullptr);
  // Whitespace-only text yields no expression but is kept as given.
  data.SetFilterText(u" \t\r\n");
  EXPECT_EQ(data.FilterExpression(), nullptr);
  EXPECT_EQ(data.GetFilterText(), u" \t\r\n");
}

TEST(FilterMask, MatchesMask) {
  TTestData data;
  struct Case {
    const char16_t* Value;
    const char16_t* Mask;
    bool Expected;
  };
  // The mask must cover the whole value, so "abcd" fails "abc"; % matches an empty run but _ needs
  // exactly one character.
  const Case cases[] = {
      {u"John", u"Jo%", true},   {u"John", u"%n", true},    {u"John", u"J_hn", true}, {u"John", u"J_h", false},
      {u"", u"%", true},         {u"", u"_", false},        {u"a_b", u"a\\_b", true}, {u"axb", u"a\\_b", false},
      {u"aXbXc", u"%X%c", true}, {u"abc", u"a%b%c%", true}, {u"abc", u"abcd", false}, {u"abcd", u"abc", false},
      {u"ab", u"a*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(data.MatchesMask(c.Value, c.Mask), c.Expected) << ToUtf8(c.Value) << " ~ " << ToUtf8(c.Mask);
  // Many wildcards against a long near miss end quickly.
  EXPECT_FALSE(data.MatchesMask(std::u16string(5000, u'a'), u"%a%a%a%a%a%a%a%a%b"));
  // With the switch, * is a plain character: "a*" no longer matches "ab" but matches itself.
  data.FilterNoPartialCompare = true;
  EXPECT_FALSE(data.MatchesMask(u"ab", u"a*"));
  EXPECT_TRUE(data.MatchesMask(u"a*", u"a*"));
}

}  // namespace
}  // namespace dbx
