/* Tests of the driver option table: row order, the two name-matching rules,
 * the conversions by kind, and the strict integer conversion. */
#include "dbx/DriverOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/Exceptions.h"
#include "core/TextConv.h"

namespace dbx {
namespace {

using DriverOptions::DriverOptionTable;
using DriverOptions::FindDriverOption;
using DriverOptions::OptionValueText;

TEST(DriverOptionTable, HasTheNinetyRowsInLookUpOrder) {
  auto table = DriverOptionTable();
  ASSERT_EQ(table.size(), 90u);
  EXPECT_EQ(table.front().Name, u"HostName");
  EXPECT_EQ(table.front().Option.OptionID, 10);
  EXPECT_EQ(table[7].Name, u"TransIsolation");
  EXPECT_EQ(table[47].Name, u"CommandTimeout");
  EXPECT_EQ(table[48].Name, u"Command Timeout");
  EXPECT_EQ(table[82].Name, u"EncryptionAlgorithm");
  EXPECT_EQ(table.back().Name, u"UseDescribeParams");
  EXPECT_EQ(table.back().Option.OptionID, 312);

  // Names are unique; only TransIsolation is partial; only the two custom
  // rows carry a converter; only the two timeout spellings share an id.
  std::set<std::u16string_view> names;
  std::set<std::int32_t> ids;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.Name).second) << ToUtf8(row.Name);
    EXPECT_EQ(row.Option.PartialCompare, row.Name == u"TransIsolation") << ToUtf8(row.Name);
    EXPECT_EQ(row.Option.ConvertValueFunc != nullptr,
              row.Option.OptionType == TOptionType::otCustom)
        << ToUtf8(row.Name);
    ids.insert(row.Option.OptionID);
  }
  EXPECT_EQ(ids.size(), 89u);
}

// A look-up's outcome: nullopt when not found, else id and value.
struct Found {
  std::int32_t id;
  std::int64_t value;
};
std::optional<Found> Find(std::u16string_view name, const char16_t* value) {
  std::int32_t id = -1;
  std::int64_t v = -1;
  if (!FindDriverOption(name, value, id, v)) {
    EXPECT_EQ(id, 0);
    EXPECT_EQ(v, 0);
    return std::nullopt;
  }
  return Found{id, v};
}

struct LookUpCase {
  const char* what;
  std::u16string name;
  std::u16string value;
  bool found;
  std::int32_t id;
  std::int64_t value_out;
};

TEST(FindDriverOption, MatchesNamesAndConvertsValuesByKind) {
  const LookUpCase cases[] = {
      // name matching
      {"driver prefix, substring", u"NorvakInterBase TransIsolation", u"Snapshot", true, 6, 4},
      {"lower case, equality", u"transisolation", u"Snapshot", true, 6, 4},
      {"prefix + lower case", u"NorvakInterBase transisolation", u"Snapshot", false, 0, 0},
      {"capitals", u"SQLDIALECT", u"3", true, 16, 3},
      {"inner blank", u"SQL DIALECT", u"3", false, 0, 0},
      {"non-partial row, substring", u"X SqlDialect", u"3", false, 0, 0},
      {"only ASCII folds", u"AutoComm\u0131t", u"true", false, 0, 0},
      {"unknown", u"User_Name", u"SYSDBA", false, 0, 0},
      {"empty name", u"", u"", false, 0, 0},
      {"id 0 is found", u"AutoCommit", u"False", true, 0, 0},
      {"shared id, one word", u"CommandTimeout", u"30", true, 306, 30},
      {"shared id, two words", u"Command Timeout", u"30", true, 306, 30},
      // Boolean rows
      {"true, blanks", u"WaitOnLocks", u"  true\t", true, 4, 1},
      {"TRUE", u"WaitOnLocks", u"TRUE", true, 4, 1},
      {"1 is not true", u"WaitOnLocks", u"1", true, 4, 0},
      {"yes is not true", u"WaitOnLocks", u"yes", true, 4, 0},
      {"empty", u"WaitOnLocks", u"", true, 4, 0},
      // integer rows
      {"blanks", u"SqlDialect", u" 3 ", true, 16, 3},
      {"controls", u"SqlDialect", u"\r\n3\t", true, 16, 3},
      {"plus", u"CharLength", u"+4", true, 203, 4},
      {"leading zeros", u"CharLength", u"007", true, 203, 7},
      {"minimum", u"LockTimeout", u"-2147483648", true, 403, -2147483648LL},
      {"maximum", u"LockTimeout", u"2147483647", true, 403, 2147483647},
      // custom rows
      {"RepeatableRead", u"TransIsolation", u"RepeatableRead", true, 6, 1},
      {"DirtyRead", u"TransIsolation", u"dirtyread", true, 6, 2},
      {"ReadCommitted", u"TransIsolation", u"ReadCommitted", true, 6, 0},
      {"isolation, empty", u"TransIsolation", u"", true, 6, 0},
      {"TripleDES", u"EncryptionAlgorithm", u"TripleDES", true, 611, 0},
      {"AES256", u"EncryptionAlgorithm", u"AES256", true, 611, 4},
      {"rc4", u"EncryptionAlgorithm", u"rc4", true, 611, 6},
      {"unknown algorithm", u"EncryptionAlgorithm", u"rot13", true, 611, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Find(c.name, c.value.c_str());
    ASSERT_EQ(r.has_value(), c.found);
    if (!r) continue;
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->value, c.value_out);
  }
}

TEST(FindDriverOption, IntegerRowsRejectAnythingButASignedDecimalInt32) {
  // The platform's lenient conversion took hexadecimal and other forms, so a
  // mistyped option could silently become a different number. Each bad value
  // raises EConvertError naming the trimmed text, and leaves the outputs alone.
  const struct {
    std::u16string value;
    std::u16string shown;
  } bad[] = {
      {u"abc", u"abc"},       {u" 3x ", u"3x"},     {u"", u""},
      {u" \t", u""},          {u"+", u"+"},         {u"-", u"-"},
      {u"+-3", u"+-3"},       {u"3 4", u"3 4"},     {u"0x10", u"0x10"},
      {u"$10", u"$10"},       {u"1e3", u"1e3"},     {u"2147483648", u"2147483648"},
      {u"-2147483649", u"-2147483649"},             {u"99999999999999999999", u"99999999999999999999"},
      {u"\u0663", u"\u0663"},  // Arabic-Indic digit three
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(ToUtf8(c.value));
    std::int32_t id = 77;
    std::int64_t value = 77;
    try {
      FindDriverOption(u"SqlDialect", c.value.c_str(), id, value);
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"'" + c.shown + u"' is not a valid integer value");
    }
    EXPECT_EQ(id, 77);
    EXPECT_EQ(value, 77);
  }
}

TEST(FindDriverOption, StringRowsCarryTheValueTextsAddress) {
  // "Server Port" is a string row: the setter gets the text, not a number.
  const std::u16string port = u"3051";
  auto r = Find(u"Server Port", port.c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 23);
  EXPECT_EQ(r->value, DriverOptions::OptionValueFromText(port.c_str()));
  EXPECT_EQ(OptionValueText(r->value), u"3051");

  // A null value text is the empty text, read back safely.
  r = Find(u"RoleName", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 3);
  EXPECT_EQ(r->value, 0);
  EXPECT_EQ(OptionValueText(r->value), u"");

  // Null values of the other kinds convert as the empty text.
  EXPECT_EQ(Find(u"AutoCommit", nullptr)->value, 0);
  EXPECT_EQ(Find(u"TransIsolation", nullptr)->value, 0);
  EXPECT_THROW(Find(u"SqlDialect", nullptr), EConvertError);
}

}  // namespace
}  // namespace dbx
