// The text getters on a reader against the record store's column path on
// the real server (TCP and a local database file). CHAR and VARCHAR columns
// of the character sets NONE, WIN1252 and UTF8 hold texts of every length
// around the 8-byte words a read scans and copies (empty, one unit, 7 to 9
// and 15 to 17 units, full length, longer than a short copy), blanks
// before, after and in place of text, characters of two to four bytes and
// a zero byte; each is read on connections of each character set and with
// "UseUnicode", trimmed and not. What DBXRow_GetString and
// DBXRow_GetWideString write, null answer and every byte of the host's
// buffer after the terminator included, must equal what the cursor's
// column path through the record store gives (GetColumnData).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ServerChecks.h"
#include "dbx/dbexpCommand.h"

namespace dbx::text_read_server_tests {
namespace {

using test::Target;
using test::TestDatabase;

// A column and the room of its values: bytes for NONE and WIN1252 (the
// test inserts raw bytes), characters for UTF8.
struct Column {
  const char* Name;
  const char* Type;
  std::size_t Room;
  bool Characters;
  bool OnlyWin1252Bytes;  // a WIN1252 column: bytes a WIN1252 reader maps
};

const Column kTextColumns[] = {
    {"CN", "CHAR(20) CHARACTER SET NONE", 20, false, false},
    {"VN", "VARCHAR(20) CHARACTER SET NONE", 20, false, false},
    {"CW", "CHAR(9) CHARACTER SET WIN1252", 9, false, true},
    {"VW", "VARCHAR(17) CHARACTER SET WIN1252", 17, false, true},
    {"CU", "CHAR(5) CHARACTER SET UTF8", 5, true, false},
    {"VU", "VARCHAR(9) CHARACTER SET UTF8", 9, true, false},
    {"VL", "VARCHAR(100) CHARACTER SET UTF8", 100, true, false},
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Texts in UTF-8; each column takes the longest prefix of whole characters
// that fits it. Characters of four bytes come last: a WIN1252 connection
// cannot read them from a UTF8 column.
const std::vector<std::string>& Cases() {
  static const std::vector<std::string> cases = {
      "",
      "a",
      "abc",
      "abcdefg",
      "abcdefgh",
      "abcdefghi",
      "abcdefghijklmno",
      "abcdefghijklmnop",
      "abcdefghijklmnopq",
      "a" + std::string(16, ' '),
      "abcdefghi" + std::string(8, ' '),
      "  lead",
      "in  side",
      std::string(20, ' '),
      "\xC3\xA9",
      "a\xC3\xA9\xE2\x82\xAC"
      "x",
      Repeat("\xC3\xA9", 50),
      Repeat("x", 100),
      Repeat("0123456789", 9) + std::string(9, ' '),
      "\xF0\x9D\x84\x9E",
      "\xF0\x9D\x84\x9E x   ",
      Repeat("\xF0\x9D\x84\x9E", 100),
  };
  return cases;
}

bool HasFourByteCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0xF0) return true;
  return false;
}

// The longest prefix of whole UTF-8 characters of Text within Room bytes or
// characters.
std::string Prefix(const std::string& Text, std::size_t Room, bool Characters) {
  std::size_t end = 0, count = 0;
  while (end < Text.size()) {
    std::size_t next = end + 1;
    while (next < Text.size() && (static_cast<unsigned char>(Text[next]) & 0xC0) == 0x80) ++next;
    if ((Characters ? count + 1 : next) > Room) break;
    end = next;
    ++count;
  }
  return Text.substr(0, end);
}

struct Setting {
  const char* Name;
  test::Props Options;
  bool Win1252;  // cannot read four-byte characters of a UTF8 column
};

const Setting kSettings[] = {
    {"NONE", {}, false},
    {"NONE, trimmed", {{u"TrimFixedChar", u"True"}, {u"TrimVarChar", u"True"}}, false},
    {"WIN1252", {{u"ServerCharSet", u"WIN1252"}}, true},
    {"WIN1252, trimmed",
     {{u"ServerCharSet", u"WIN1252"}, {u"TrimFixedChar", u"True"}, {u"TrimVarChar", u"True"}},
     true},
    {"UTF8", {{u"ServerCharSet", u"UTF8"}}, false},
    {"UTF8, fixed trimmed", {{u"ServerCharSet", u"UTF8"}, {u"TrimFixedChar", u"True"}}, false},
    {"Unicode", {{u"UseUnicode", u"True"}}, false},
    {"Unicode, trimmed",
     {{u"UseUnicode", u"True"}, {u"TrimFixedChar", u"True"}, {u"TrimVarChar", u"True"}},
     false},
};

class TextReadServer : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    std::string columns = "K INTEGER NOT NULL";
    for (const Column& c : kTextColumns) columns += std::string(", ") + c.Name + " " + c.Type;
    Db->Execute("CREATE TABLE T (" + columns + ")");
    int k = 0;
    for (const std::string& text : Cases()) {
      std::string values = std::to_string(++k);
      for (const Column& c : kTextColumns)
        values += c.OnlyWin1252Bytes && HasFourByteCharacter(text)
                      ? ", NULL"
                      : ", '" + Prefix(text, c.Room, c.Characters) + "'";
      Db->Execute("INSERT INTO T VALUES (" + values + ")");
      if (!HasFourByteCharacter(text)) LastWin1252Row = k;
    }
    // A zero byte inside the text, and a row of nulls.
    Db->Execute(
        "INSERT INTO T (K, CN, VN) VALUES (1000, 'ab' || ASCII_CHAR(0) || 'cdefghijk', "
        "'abcdefghij' || ASCII_CHAR(0) || 'k')");
    Db->Execute("INSERT INTO T (K) VALUES (1001)");
  }

  std::unique_ptr<TestDatabase> Db;
  int LastWin1252Row = 0;
};

// Column Ordinal of the current row through its text getter, twice (the
// first read of a column may make its plan), against the column path.
// Counts the reads whose plan reads the text straight from the record.
void ExpectSameText(TMemSQLCursor& Cursor, std::int64_t Ordinal, int& InPlace) {
  const TColumnPlan* plan = Cursor.ColumnPlan(Ordinal);
  ASSERT_NE(plan, nullptr);
  SCOPED_TRACE(ToUtf8(plan->Field()->Name()));
  ASSERT_NE(plan->TextUnit(), 0);
  const bool wide = plan->TextUnit() == 2;
  std::uint8_t viaStore[1024];
  std::memset(viaStore, 0xA5, sizeof viaStore);
  bool storeNull = false;
  Cursor.GetColumnData(*plan->Field(), viaStore, storeNull);
  for (int read = 0; read < 2; ++read) {
    std::uint8_t viaGetter[1024];
    std::memset(viaGetter, 0xA5, sizeof viaGetter);
    std::int32_t isNull = 7;
    const TDBXResult code =
        wide ? DBXRow_GetWideString(ToHandle(&Cursor), Ordinal, reinterpret_cast<char16_t*>(viaGetter), &isNull)
             : DBXRow_GetString(ToHandle(&Cursor), Ordinal, reinterpret_cast<char*>(viaGetter), &isNull);
    ASSERT_EQ(code, DBXErrNone) << ToUtf8(Cursor.KeptErrorMessage());
    EXPECT_EQ(isNull, storeNull ? -1 : 0);
    EXPECT_EQ(std::memcmp(viaGetter, viaStore, sizeof viaStore), 0)
        << "read " << read << ": \"" << reinterpret_cast<const char*>(viaGetter) << "\" against \""
        << reinterpret_cast<const char*>(viaStore) << "\"";
  }
  if (wide ? plan->ReadsTextInPlace<char16_t>() : plan->ReadsTextInPlace<char>()) ++InPlace;
}

TEST_P(TextReadServer, TextGettersWriteWhatTheRecordStoreGives) {
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.Name);
    auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
    ASSERT_EQ(test::ConnectWith(*connection, *Db, setting.Options), DBXErrNone)
        << ToUtf8(connection->KeptErrorMessage());
    std::unique_ptr<TCRSQLCommand> command = connection->getSQLCommand();
    const std::string where =
        setting.Win1252 ? " WHERE K <= " + std::to_string(LastWin1252Row) + " OR K >= 1000" : "";
    ASSERT_EQ(command->prepare(FromUtf8("SELECT * FROM T" + where + " ORDER BY K")), DBXErrNone);
    TMemSQLCursor* cursor = nullptr;
    ASSERT_EQ(command->execute(cursor), DBXErrNone) << ToUtf8(command->Cursor().KeptErrorMessage());
    ASSERT_NE(cursor, nullptr);
    int rows = 0, inPlace = 0;
    while (cursor->next() == DBXErrNone) {
      SCOPED_TRACE("row " + std::to_string(++rows));
      for (std::int64_t i = 1; i < cursor->getColumnCount(); ++i) ExpectSameText(*cursor, i, inPlace);
    }
    const std::size_t expected = (setting.Win1252 ? LastWin1252Row : Cases().size()) + 2;
    EXPECT_EQ(rows, static_cast<int>(expected));
    // Every text column is read straight from the record.
    EXPECT_EQ(inPlace, rows * static_cast<int>(std::size(kTextColumns)));
    EXPECT_EQ(command->close(), DBXErrNone);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, TextReadServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return info.param == Target::Tcp ? "TCP" : "Embedded"; });

}  // namespace
}  // namespace dbx::text_read_server_tests
