// Texts through the exports on the real server (TCP and local file): text
// blobs in the form their column reports, characters outside the Basic
// Multilingual Plane on Unicode connections, the longest CHAR and VARCHAR
// of each character width, CHAR(n) values of character sets of several
// bytes a character as n characters, described outputs of characters of
// four bytes, OCTETS values that fill their column, output text parameters
// sized in the unit the driver reports, text blob outputs declared without
// a size, and UTF-16 texts, statements and output sizes on connections
// without "UseUnicode", Shift-JIS ones among them.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

// The framework's sub-types of a blob of 8-bit and of UTF-16 text.
constexpr std::int64_t kMemo = 22;
constexpr std::int64_t kWideMemo = 32;

class TextServer : public CommandServer {
 protected:
  void TearDown() override {
    CommandServer::TearDown();
    Extra.clear();
  }

  // A further database with the given default character set; it lives
  // until the test's connections are closed.
  TestDatabase& Database(const char* charset) {
    Extra.push_back(std::make_unique<TestDatabase>(GetTarget(), TestDatabase::Options{.Charset = charset}));
    return *Extra.back();
  }

  // The bytes of blob column `ordinal` of the reader's current row, read
  // into a buffer of exactly the length the reader reports.
  std::string BlobBytes(Handle reader, std::int64_t ordinal) {
    std::int64_t length = -1;
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetByteLength(reader, ordinal, &length, &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(isNull, 0);
    if (length < 0) return {};
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(length) + 1, 0xEE);
    std::int64_t got = -1;
    EXPECT_EQ(Api().DBXRow_GetBytes(reader, ordinal, 0, buf.data(), 0, 0, length, &got, &isNull), 0)
        << Say(Error(reader));
    EXPECT_EQ(got, length);
    EXPECT_EQ(buf.back(), 0xEE);
    return std::string(buf.begin(), buf.begin() + std::clamp<std::int64_t>(got, 0, length));
  }

  // Text column `ordinal` of the reader's current row through
  // GetWideString (char16_t) or GetString (char), into a buffer of exactly
  // the length the reader reports.
  template <class Ch>
  std::basic_string<Ch> Text(Handle reader, std::int64_t ordinal) {
    constexpr bool wide = sizeof(Ch) == 2;
    char16_t name[64];
    std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
    EXPECT_EQ(
        Api().DBXReader_GetColumnMetadata(reader, ordinal, name, &type, &sub, &length, &precision, &scale, &flags),
        0);
    EXPECT_EQ(type, wide ? kWideString : kString);
    std::vector<Ch> buf(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 1, Ch('#'));
    std::int32_t isNull = 5;
    Result r = 0;
    if constexpr (wide)
      r = Api().DBXRow_GetWideString(reader, ordinal, buf.data(), &isNull);
    else
      r = Api().DBXRow_GetString(reader, ordinal, buf.data(), &isNull);
    EXPECT_EQ(r, 0) << Say(Error(reader));
    EXPECT_EQ(isNull, 0);
    EXPECT_EQ(buf.back(), Ch('#'));
    return std::basic_string<Ch>(buf.data(), std::find(buf.begin(), buf.end() - 1, Ch(0)) - buf.begin());
  }
  // Sets blob parameter `ordinal` of a command to the UTF-16 form of text.
  Result SetWideBlob(Handle cmd, std::int64_t ordinal, std::u16string_view text) {
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    const auto length = static_cast<std::int64_t>(bytes.size());
    return Api().DBXWritableRow_SetBytes(cmd, ordinal, 0, reinterpret_cast<std::uint8_t*>(bytes.data()), length, 0,
                                         length);
  }

  // Executes Sql, whose parameters are two UTF-16 texts and a UTF-16 text
  // blob, on a new command of the connection; the command's answer.
  Result ExecuteWide(Handle conn, const char16_t* sql, const std::u16string& first, const std::u16string& second,
                     const std::u16string& blob) {
    Handle cmd = NewCommand(conn);
    EXPECT_EQ(Api().DBXCommand_Prepare(cmd, sql, 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kWideString, 0);
    Declare(cmd, 1, kWideString, 0);
    Declare(cmd, 2, kBlob, 0, kIn, kWideMemo);
    EXPECT_EQ(Api().DBXWritableRow_SetWideString(cmd, 0, first.c_str()), 0) << Say(Error(cmd));
    EXPECT_EQ(Api().DBXWritableRow_SetWideString(cmd, 1, second.c_str()), 0) << Say(Error(cmd));
    EXPECT_EQ(SetWideBlob(cmd, 2, blob), 0) << Say(Error(cmd));
    Handle none = nullptr;
    const Result r = Api().DBXCommand_Execute(cmd, &none);
    EXPECT_EQ(r, 0) << Say(Error(cmd));
    return r;
  }

  // Executes procedure Name (K) on a new command of the connection, its two
  // outputs declared as Type of Size; the command.
  Handle CallWithTwoOutputs(Handle conn, const char16_t* name, std::int32_t k, std::int64_t type,
                            std::int64_t size) {
    Handle cmd = NewCommand(conn, u"Dbx.StoredProcedure");
    EXPECT_EQ(Api().DBXCommand_Prepare(cmd, name, 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kInt32);
    Declare(cmd, 1, type, size, kOut);
    Declare(cmd, 2, type, size, kOut);
    EXPECT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, k), 0);
    Handle none = nullptr;
    EXPECT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    return cmd;
  }

  // Output `ordinal` of a command through GetWideString (char16_t) or
  // GetString (char), which must answer a value that is not null.
  template <class Ch>
  std::basic_string<Ch> OutputText(Handle cmd, std::int64_t ordinal) {
    std::vector<Ch> buf(64, Ch('#'));
    std::int32_t isNull = 5;
    Result r = 0;
    if constexpr (sizeof(Ch) == 2)
      r = Api().DBXRow_GetWideString(cmd, ordinal, buf.data(), &isNull);
    else
      r = Api().DBXRow_GetString(cmd, ordinal, buf.data(), &isNull);
    EXPECT_EQ(r, 0) << Say(Error(cmd));
    EXPECT_EQ(isNull, 0);
    return std::basic_string<Ch>(buf.begin(), std::find(buf.begin(), buf.end(), Ch(0)));
  }

  std::u16string WideText(Handle reader, std::int64_t ordinal) { return Text<char16_t>(reader, ordinal); }
  std::string NarrowText(Handle reader, std::int64_t ordinal) { return Text<char>(reader, ordinal); }

  std::vector<std::unique_ptr<TestDatabase>> Extra;
};

std::string Utf16Bytes(std::u16string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

// A text in UTF-16 and, when WIN1252 holds it, in that code page.
struct Sample {
  const char16_t* Wide;
  const char* Win1252;
};

const Sample kSamples[] = {
    {u"plain ascii", "plain ascii"},
    {u"h\u00e9llo w\u00f6rld \u20ac", "h\xe9llo w\xf6rld \x80"},
    {u"\u6f22\u5b57\u30c6\u30ad\u30b9\u30c8", nullptr},
    {u"\U0001F600 \U0001D11E", nullptr},
};

// Text blobs come in the column's reported form: UTF-16 with
// "UseUnicode", else the bytes the server sends in the database's
// character set; length and bytes agree.
TEST_P(TextServer, TextBlobsReadInTheFormTheirColumnReports) {
  for (const char* charset : {"NONE", "WIN1252", "UTF8"}) {
    SCOPED_TRACE(charset);
    const bool win1252 = std::string(charset) == "WIN1252";
    TestDatabase& db = Database(charset);
    db.Execute("CREATE TABLE t (id INTEGER, b BLOB SUB_TYPE TEXT)");
    std::vector<const Sample*> stored;
    for (const Sample& s : kSamples) {
      if (win1252 && s.Win1252 == nullptr) continue;
      stored.push_back(&s);
      db.Execute("INSERT INTO t VALUES (" + std::to_string(stored.size()) + ", _UTF8 '" + dbxhost::ToUtf8(s.Wide) +
                 "')");
    }
    const Props modes[] = {
        {}, {{u"UseUnicode", u"True"}}, {{u"UseUnicode", u"True"}, {u"ServerCharSet", u"WIN1252"}}};
    for (const Props& mode : modes) {
      const bool unicode = !mode.empty();
      SCOPED_TRACE(unicode ? "UseUnicode" + std::string(mode.size() > 1 ? " with WIN1252" : "") : "8-bit");
      Handle conn = Connect(mode, &db);
      Handle reader = Query(u"SELECT b FROM t ORDER BY id", conn);
      for (const Sample* s : stored) {
        SCOPED_TRACE(dbxhost::ToUtf8(s->Wide));
        ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
        const std::string want = unicode   ? Utf16Bytes(s->Wide)
                                 : win1252 ? std::string(s->Win1252)
                                           : dbxhost::ToUtf8(s->Wide);
        EXPECT_EQ(BlobBytes(reader, 0), want);
      }
      ASSERT_EQ(Api().DBXBase_Close(reader), 0);
    }
  }
}


// Characters outside the Basic Multilingual Plane written and read back on
// a Unicode connection that names no character set: through text
// parameters and columns (one emoji fills a VARCHAR(1)) and through text
// blobs, from rows the server wrote and rows written through the driver.
TEST_P(TextServer, CharactersBeyondTheBmpRoundTripOnUnicodeConnections) {
  Run(u"CREATE TABLE e (id INTEGER, v VARCHAR(1) CHARACTER SET UTF8, w VARCHAR(6) CHARACTER SET UTF8, "
      u"b BLOB SUB_TYPE TEXT CHARACTER SET UTF8)");
  const std::u16string one = u"\U0001F600", six = u"a\U0001F600\U0001D11E\u20AC\u00E9\U0001F680";
  Db->Execute("INSERT INTO e VALUES (1, _UTF8 '" + dbxhost::ToUtf8(one) + "', _UTF8 '" + dbxhost::ToUtf8(six) +
              "', _UTF8 '" + dbxhost::ToUtf8(six) + "')");
  Handle conn = Connect({{u"UseUnicode", u"True"}});
  ASSERT_EQ(ExecuteWide(conn, u"INSERT INTO e VALUES (2, ?, ?, ?)", one, six, six), 0);
  Handle reader = Query(u"SELECT v, w, b FROM e ORDER BY id", conn);
  for (int row = 1; row <= 2; ++row) {
    SCOPED_TRACE(row);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    EXPECT_EQ(WideText(reader, 0), one);
    EXPECT_EQ(WideText(reader, 1), six);
    EXPECT_EQ(BlobBytes(reader, 2), Utf16Bytes(six));
  }
  EXPECT_EQ(Api().DBXReader_Next(reader), 10);
  // The server holds the characters themselves.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM e WHERE CHAR_LENGTH(w) = 6 AND OCTET_LENGTH(v) = 4 AND b = w"), 2);
}

// The longest CHAR and VARCHAR of character sets of one to four bytes per
// character, full of characters of that width, read whole through the
// getters into buffers of exactly the reported length: as the server's
// bytes and as UTF-16. A Unicode connection carries at most 8191
// characters of a transliterated column (four bytes each within the
// server's 32767).
TEST_P(TextServer, TheLongestTextsReadWhole) {
  const struct {
    const char* Charset;
    std::u16string Fill;
    std::string Bytes;  // Fill in the character set
    int Char, Varchar;  // the longest of each
  } sets[] = {
      {"NONE", u"x", "x", 32767, 32765},
      {"SJIS_0208", u"\u3042", "\x82\xA0", 16383, 16382},
      {"UNICODE_FSS", u"\u20AC", "\xE2\x82\xAC", 10922, 10921},
      {"UTF8", u"\U0001F600", "\xF0\x9F\x98\x80", 8191, 8191},
  };
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  int table = 0;
  for (const auto& set : sets) {
    for (const bool fixed : {true, false}) {
      for (const bool wide : {false, true}) {
        int n = fixed ? set.Char : set.Varchar;
        if (wide && std::string(set.Charset) != "NONE") n = std::min(n, 8191);
        SCOPED_TRACE(std::string(set.Charset) + (fixed ? " CHAR(" : " VARCHAR(") + std::to_string(n) + ")" +
                     (wide ? " wide" : " 8-bit"));
        const std::string name = "L" + std::to_string(++table);
        Db->Execute("CREATE TABLE " + name + " (t " + (fixed ? "CHAR(" : "VARCHAR(") + std::to_string(n) +
                    ") CHARACTER SET " + set.Charset + ")");
        const std::string utf8 = std::string(set.Charset) == "NONE" ? "" : "_UTF8 ";
        Db->Execute("INSERT INTO " + name + " VALUES (LPAD(" + utf8 + "'', " + std::to_string(n) + ", " + utf8 +
                    "'" + dbxhost::ToUtf8(set.Fill) + "'))");
        Handle reader = Query(u"SELECT t FROM " + dbxhost::ToUtf16(name), wide ? unicode : Conn);
        ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
        if (wide) {
          std::u16string want;
          for (int i = 0; i < n; ++i) want += set.Fill;
          EXPECT_EQ(WideText(reader, 0), want);
        } else {
          std::string want;
          for (int i = 0; i < n; ++i) want += set.Bytes;
          EXPECT_EQ(NarrowText(reader, 0), want);
        }
        ASSERT_EQ(Api().DBXBase_Close(reader), 0);
      }
    }
  }
}

// ---- CHAR(n) of character sets of several bytes a character ---------------

// The encodings a fixed text comes in on an 8-bit connection.
enum class Encoding { Utf8, ShiftJis, Win1252, Gbk, Cp943c, Gb18030, Count };

// The samples' characters beyond ASCII in each encoding but UTF-8, in the
// order of Encoding (empty: the encoding has no code for the character).
struct Code {
  char32_t Char;
  const char* Bytes[int(Encoding::Count) - 1];
};
const Code kCodes[] = {
    {U'\u00F1', {"", "\xF1", "", "", "\x81\x30\x8A\x39"}},
    {U'\u65E5', {"\x93\xFA", "", "\xC8\xD5", "\x93\xFA", "\xC8\xD5"}},
    {U'\uFF71', {"\xB1", "", "", "\xB1", "\x84\x31\x97\x33"}},
    {U'\u3042', {"\x82\xA0", "", "\xA4\xA2", "\x82\xA0", "\xA4\xA2"}},
    {U'\u6A97', {"\x9F\x40", "", "\xE9\xDE", "\x9F\x40", "\xE9\xDE"}},
    {U'\U0001F600', {"", "", "", "", "\x94\x39\xFC\x36"}},
};

// Text in an encoding; nothing when the encoding has no code for one of
// its characters.
std::optional<std::string> Encode(std::u16string_view text, Encoding encoding) {
  if (encoding == Encoding::Utf8) return dbxhost::ToUtf8(text);
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    const Code* code =
        std::find_if(std::begin(kCodes), std::end(kCodes), [c](const Code& k) { return k.Char == c; });
    const char* own = code == std::end(kCodes) ? "" : code->Bytes[int(encoding) - 1];
    if (*own == 0) return std::nullopt;
    bytes += own;
  }
  return bytes;
}

// Characters of a text (a surrogate pair is one).
int Chars(std::u16string_view text) {
  const auto pairs =
      std::count_if(text.begin(), text.end(), [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; });
  return static_cast<int>(text.size() - static_cast<std::size_t>(pairs));
}

// A CHAR(n) value as a person sees it: n characters, blank-padded, or
// without its trailing blanks when trimmed.
std::u16string FixedValue(const std::u16string& text, int n, bool trim) {
  if (trim) return text.substr(0, text.find_last_not_of(u' ') + 1);
  return text + std::u16string(static_cast<std::size_t>(std::max(n - Chars(text), 0)), u' ');
}

// Equal texts, or where they part (their lengths, the first unequal
// position and a few units from it): a longest CHAR is too long to show.
template <class S>
::testing::AssertionResult SameText(const S& got, const S& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  auto show = [at](const S& s) {
    std::string units;
    for (std::size_t i = at; i < std::min(s.size(), at + 12); ++i)
      units += " " + std::to_string(
                         static_cast<unsigned>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[i])));
    return std::to_string(s.size()) + " units, from " + std::to_string(at) + ":" + units;
  };
  return ::testing::AssertionFailure() << "got " << show(got) << "; want " << show(want);
}

// A character set of several bytes a character, its longest CHAR (32767
// bytes) and a character of each width it holds beyond ASCII, widest last.
struct FixedSet {
  const char* Name;
  int BytesPerChar, Longest;
  Encoding Own;  // its bytes, as a NONE connection gets them
  std::vector<std::u16string> Samples;
};

// The values of a row of columns CHAR(1), CHAR(5) and the longest CHAR:
// One, Five, and Five again or the longest filled with the widest sample.
struct FixedRow {
  std::u16string One, Five;
  bool FullLongest;
};

// Empty, ASCII, each sample (alone in a CHAR(1); after and before another
// character in the others), and full values.
std::vector<FixedRow> FixedRows(const FixedSet& set) {
  std::vector<FixedRow> rows = {{u"", u"", false}, {u"a", u"ab", false}};
  for (const std::u16string& c : set.Samples) rows.push_back({c, c + u"x" + c, false});
  std::u16string five;
  for (const std::u16string& c : set.Samples) five += c;
  rows.push_back({set.Samples.back(), five + std::u16string(u"abc").substr(0, 5 - set.Samples.size()), true});
  return rows;
}

// Fault: the server pads a CHAR(n) of a character set of several bytes a
// character to n times its most bytes a character, and an 8-bit connection
// (NONE, UTF8) read that padding as characters (CHAR(5) 'ab' in UTF8 as
// 'ab' and 18 blanks); GBK, CP943C and GB18030 were not counted at all
// (CHAR(3) 'ab' of GB18030 as 'ab' and ten blanks on NONE, every set so on
// a GB18030 connection), and a Shift-JIS character led by 0x9F would be
// cut if that byte were read as a character of its own. Every value reads
// as isql-fb shows it: n characters of the column's set, blank-padded
// (trimmed when asked), on NONE (the set's own bytes), UTF8, WIN1252
// (where the server refuses a character WIN1252 has no code for) and
// GB18030 connections, with and without "UseUnicode", through the string
// getters and, where a long CHAR is a text blob, through GetByteLength and
// GetBytes; so do procedures' CHAR outputs and RETURNING clauses', of
// UTF8 and of GB18030 (on NONE: decoded from the column's set).
TEST_P(TextServer, FixedTextsOfMultiByteSetsHoldTheirCharacters) {
  // The first three sets are read on every connection; the others on the
  // 8-bit connections that get their own ids (NONE, and the set of their
  // own that reads every set), where the driver counts them by those ids,
  // once trimming and once as text blobs. '檗' has the Shift-JIS lead byte
  // 0x9F.
  const FixedSet sets[] = {
      {"UTF8", 4, 8191, Encoding::Utf8, {u"\u00F1", u"\u65E5", u"\U0001F600"}},
      {"UNICODE_FSS", 3, 10922, Encoding::Utf8, {u"\u00F1", u"\u65E5"}},
      {"SJIS_0208", 2, 16383, Encoding::ShiftJis, {u"\uFF71", u"\u6A97", u"\u3042"}},
      {"GBK", 2, 16383, Encoding::Gbk, {u"\u65E5"}},
      {"CP943C", 2, 16383, Encoding::Cp943c, {u"\uFF71", u"\u6A97"}},
      {"GB18030", 4, 8191, Encoding::Gb18030, {u"\u00F1", u"\u65E5", u"\U0001F600"}},
  };
  constexpr std::size_t kReadEverywhere = 3;
  // The longest CHARs of all the sets pass the server's 64 KB a row: one
  // table a set.
  for (const FixedSet& set : sets) {
    const std::string table = std::string("F_") + set.Name, in = std::string(" CHARACTER SET ") + set.Name;
    Db->Execute("CREATE TABLE " + table + " (ID INTEGER, C1 CHAR(1)" + in + ", C5 CHAR(5)" + in + ", CL CHAR(" +
                std::to_string(set.Longest) + ")" + in + ")");
    const auto literal = [](const std::u16string& s) { return "_UTF8 '" + dbxhost::ToUtf8(s) + "'"; };
    int id = 0;
    for (const FixedRow& row : FixedRows(set)) {
      const std::string longest = row.FullLongest ? "LPAD(_UTF8 '', " + std::to_string(set.Longest) + ", " +
                                                        literal(set.Samples.back()) + ")"
                                                  : literal(row.Five);
      Db->Execute("INSERT INTO " + table + " VALUES (" + std::to_string(++id) + ", " + literal(row.One) + ", " +
                  literal(row.Five) + ", " + longest + ")");
    }
  }
  // The outputs: a CHAR(5) of a set that NONE gets as its own bytes.
  const struct {
    const char16_t *Procedure, *Returning;
    Encoding Own;
  } outputs[] = {{u"FIXED_OUT", u"UPDATE F_UTF8 SET ID = ID WHERE ID = 3 RETURNING C5", Encoding::Utf8},
                 {u"FIXED_GB", u"UPDATE F_GB18030 SET ID = ID WHERE ID = 3 RETURNING C5", Encoding::Gb18030}};
  Run(u"CREATE PROCEDURE FIXED_OUT (K INTEGER) RETURNS (C CHAR(5) CHARACTER SET UTF8) AS "
      u"BEGIN SELECT C5 FROM F_UTF8 WHERE ID = :K INTO :C; END");
  Run(u"CREATE PROCEDURE FIXED_GB (K INTEGER) RETURNS (C CHAR(5) CHARACTER SET GB18030) AS "
      u"BEGIN SELECT C5 FROM F_GB18030 WHERE ID = :K INTO :C; END");
  const struct {
    const char16_t* Name;
    Encoding Own;      // the connection's bytes (NONE: each set's own)
    int BytesPerChar;  // its most bytes a character
    bool EverySet;     // every set is read on it without "UseUnicode"; only so
  } charsets[] = {{u"NONE", Encoding::Utf8, 1, true},
                  {u"UTF8", Encoding::Utf8, 4, false},
                  {u"WIN1252", Encoding::Win1252, 1, false},
                  {u"GB18030", Encoding::Gb18030, 4, true}};
  for (const auto& charset : charsets) {
    const bool none = std::u16string_view(charset.Name) == u"NONE";
    for (const bool unicode : {false, true}) {
      for (const bool trim : {false, true}) {
        for (const bool longStrings : {true, false}) {
          // A set of its own is read only so ("UseUnicode" would connect
          // with UTF8 whatever the set named).
          const bool everySet = charset.EverySet && !unicode && trim != longStrings;
          if (charset.EverySet && !none && !everySet) continue;
          SCOPED_TRACE(Say(charset.Name) + (unicode ? " UseUnicode" : " 8-bit") + (trim ? " TrimFixedChar" : "") +
                       (longStrings ? "" : " LongStrings=False"));
          const auto flag = [](bool on) { return on ? u"True" : u"False"; };
          Handle conn = Connect({{u"ServerCharSet", charset.Name},
                                 {u"UseUnicode", flag(unicode)},
                                 {u"TrimFixedChar", flag(trim)},
                                 {u"LongStrings", flag(longStrings)}});
          // The server sends at most 32767 bytes of a value: a connection
          // of four bytes a character carries at most 8191 characters of a
          // longer CHAR and refuses a value of more.
          const int room = 32767 / (unicode ? 4 : charset.BytesPerChar);
          const std::size_t setCount = everySet ? std::size(sets) : kReadEverywhere;
          for (const FixedSet& set : std::span(sets, setCount)) {
            const Encoding encoding = none ? set.Own : charset.Own;
            const std::vector<FixedRow> rows = FixedRows(set);
            for (std::size_t k = 0; k < rows.size(); ++k) {
              SCOPED_TRACE(std::string(set.Name) + " row " + std::to_string(k + 1));
              const FixedRow& row = rows[k];
              const int lengths[3] = {1, 5, set.Longest};
              std::u16string longest = row.Five;
              if (row.FullLongest)
                for (longest.clear(); longest.size() < std::size_t(set.Longest) * set.Samples.back().size();)
                  longest += set.Samples.back();
              const std::u16string values[3] = {row.One, row.Five, longest};
              std::u16string want[3];
              bool held = true, fits = true;
              for (int i = 0; i < 3; ++i) {
                const int n = std::min(lengths[i], room);
                want[i] = FixedValue(values[i], n, trim);
                held = held && (unicode || Encode(want[i], encoding).has_value());
                fits = fits && Chars(values[i]) <= n;
              }
              Handle cmd = NewCommand(conn);
              Handle reader = nullptr;
              const std::u16string sql = u"SELECT C1, C5, CL FROM F_" + dbxhost::ToUtf16(set.Name) +
                                         u" WHERE ID = " + dbxhost::ToUtf16(std::to_string(k + 1));
              Result r = Api().DBXCommand_ExecuteImmediate(cmd, sql.c_str(), &reader);
              std::u16string message = r != 0 ? Error(cmd) : u"";
              if (r == 0) {
                r = Api().DBXReader_Next(reader);
                if (r != 0) message = Error(reader);
              }
              if (!held || !fits) {
                // A character WIN1252 has no code for; a value too long
                // for the connection.
                EXPECT_EQ(r, 65535);
                EXPECT_NE(message.find(!held ? u"Cannot transliterate character between character sets"
                                             : u"string right truncation"),
                          std::u16string::npos)
                    << Say(message);
                continue;
              }
              ASSERT_EQ(r, 0) << Say(message);
              for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                // A CHAR of 256 bytes and more is a text blob without
                // "LongStrings".
                const bool blob = !longStrings && lengths[i] * set.BytesPerChar >= 256;
                if (unicode && blob) {
                  EXPECT_TRUE(SameText(BlobBytes(reader, i), Utf16Bytes(want[i])));
                } else if (unicode) {
                  EXPECT_TRUE(SameText(WideText(reader, i), want[i]));
                } else {
                  const std::string bytes = *Encode(want[i], encoding);
                  EXPECT_TRUE(SameText(blob ? BlobBytes(reader, i) : NarrowText(reader, i), bytes));
                }
              }
            }
          }
          // The procedures' outputs and the RETURNING clauses', 'ñxñ' in a
          // CHAR(5), declared without a type (the driver takes the
          // described CHAR): as UTF-16, and as 8-bit text without
          // "UseUnicode" (the connection's character set; NONE: the
          // column's).
          const std::u16string want = FixedValue(u"\u00F1x\u00F1", 5, trim);
          for (const auto& output : outputs) {
            for (const bool wide : {true, false}) {
              if (!wide && unicode) continue;
              for (const bool procedure : {true, false}) {
                SCOPED_TRACE(Say(procedure ? output.Procedure : output.Returning) + (wide ? " wide" : " 8-bit"));
                Handle cmd = NewCommand(conn, procedure ? u"Dbx.StoredProcedure" : u"Dbx.SQL");
                ASSERT_EQ(Api().DBXCommand_Prepare(cmd, procedure ? output.Procedure : output.Returning, 0), 0)
                    << Say(Error(cmd));
                const std::int64_t out = procedure ? 1 : 0;
                if (procedure) {
                  Declare(cmd, 0, kInt32);
                  ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, 3), 0);
                }
                Declare(cmd, out, 0, 0, kOut);
                Handle noReader = nullptr;
                ASSERT_EQ(Api().DBXCommand_Execute(cmd, &noReader), 0) << Say(Error(cmd));
                std::int32_t isNull = 5;
                if (wide) {
                  std::vector<char16_t> buf(64, u'#');
                  ASSERT_EQ(Api().DBXRow_GetWideString(cmd, out, buf.data(), &isNull), 0) << Say(Error(cmd));
                  EXPECT_EQ(std::u16string(buf.data()), want);
                } else {
                  std::vector<char> buf(64, '#');
                  ASSERT_EQ(Api().DBXRow_GetString(cmd, out, buf.data(), &isNull), 0) << Say(Error(cmd));
                  EXPECT_EQ(std::string(buf.data()), *Encode(want, none ? output.Own : charset.Own));
                }
                EXPECT_EQ(isNull, 0);
              }
            }
          }
        }
      }
    }
  }
}

// Fault: on a Unicode connection a described CHAR or VARCHAR output of
// UTF8 (a procedure's or a RETURNING clause's, declared without a type)
// had room for one UTF-16 unit a character, so five characters of four
// bytes came back as two. Such an output counts two units a character, as
// a column of its type does: it reports the column's length (which counts
// the terminator too), and it reads every character, as the column does
// and isql-fb shows.
TEST_P(TextServer, DescribedOutputsHoldCharactersOfFourBytes) {
  Run(u"CREATE TABLE w (id INTEGER, c CHAR(5) CHARACTER SET UTF8, v VARCHAR(5) CHARACTER SET UTF8)");
  Run(u"CREATE PROCEDURE wide_out (k INTEGER) RETURNS (c CHAR(5) CHARACTER SET UTF8, "
      u"v VARCHAR(5) CHARACTER SET UTF8) AS BEGIN SELECT c, v FROM w WHERE id = :k INTO :c, :v; END");
  const std::u16string values[] = {u"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", u"a\U0001F600",
                                   u"\u00F1\u65E5\U0001F600ab"};
  for (std::size_t k = 0; k < std::size(values); ++k) {
    const std::string literal = "_UTF8 '" + dbxhost::ToUtf8(values[k]) + "'";
    Db->Execute("INSERT INTO w VALUES (" + std::to_string(k + 1) + ", " + literal + ", " + literal + ")");
  }
  Handle conn = Connect({{u"UseUnicode", u"True"}});
  // The columns, read first: their lengths and values.
  std::int64_t lengths[2] = {};
  Handle reader = Query(u"SELECT c, v FROM w ORDER BY id", conn);
  for (std::int64_t i = 0; i < 2; ++i) {
    char16_t name[64];
    std::int64_t type = 0, sub = 0, precision = 0, scale = 0, flags = 0;
    ASSERT_EQ(
        Api().DBXReader_GetColumnMetadata(reader, i, name, &type, &sub, &lengths[i], &precision, &scale, &flags),
        0);
    EXPECT_EQ(lengths[i], 11);
  }
  for (const std::u16string& value : values) {
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    EXPECT_EQ(WideText(reader, 0), FixedValue(value, 5, false));
    EXPECT_EQ(WideText(reader, 1), value);
  }
  ASSERT_EQ(Api().DBXBase_Close(reader), 0);
  for (std::size_t k = 0; k < std::size(values); ++k) {
    const std::u16string want[2] = {FixedValue(values[k], 5, false), values[k]};
    const std::u16string id = dbxhost::ToUtf16(std::to_string(k + 1));
    for (const bool procedure : {true, false}) {
      SCOPED_TRACE(std::string(procedure ? "procedure" : "RETURNING") + " row " + std::to_string(k + 1));
      Handle cmd = NewCommand(conn, procedure ? u"Dbx.StoredProcedure" : u"Dbx.SQL");
      const std::u16string sql =
          procedure ? u"WIDE_OUT" : u"UPDATE w SET id = id WHERE id = " + id + u" RETURNING c, v";
      ASSERT_EQ(Api().DBXCommand_Prepare(cmd, sql.c_str(), 0), 0) << Say(Error(cmd));
      const std::int64_t first = procedure ? 1 : 0;
      if (procedure) {
        Declare(cmd, 0, kInt32);
        ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, static_cast<std::int32_t>(k + 1)), 0);
      }
      Declare(cmd, first, 0, 0, kOut);
      Declare(cmd, first + 1, 0, 0, kOut);
      Handle none = nullptr;
      ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
      for (std::int64_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::int64_t type = 0, sub = 0, size = 0, precision = 0, scale = 0;
        std::int32_t nullable = 0;
        ASSERT_EQ(
            Api().DBXCommand_GetParameterType(cmd, first + i, &type, &sub, &size, &precision, &scale, &nullable),
            0);
        EXPECT_EQ(type, kWideString);
        EXPECT_EQ(size + 1, lengths[i]);
        std::vector<char16_t> buf(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) + 2, u'#');
        std::int32_t isNull = 5;
        ASSERT_EQ(Api().DBXRow_GetWideString(cmd, first + i, buf.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_EQ(isNull, 0);
        EXPECT_EQ(std::u16string(buf.data()), want[i]);
        EXPECT_EQ(buf.back(), u'#');
      }
    }
  }
  // The longest CHAR and VARCHAR of UTF8 (8191 characters, 32764 bytes),
  // full of such characters: one output each, within the server's 64 KB
  // a message.
  std::u16string longest;
  for (int i = 0; i < 8191; ++i) longest += u"\U0001F600";
  for (const char* type : {"CHAR", "VARCHAR"}) {
    SCOPED_TRACE(type);
    const std::string name = std::string("LONGEST_") + type;
    Db->Execute("CREATE PROCEDURE " + name + " RETURNS (t " + type +
                "(8191) CHARACTER SET UTF8) AS BEGIN t = LPAD(_UTF8 '', 8191, _UTF8 '" +
                dbxhost::ToUtf8(u"\U0001F600") + "'); END");
    Handle cmd = NewCommand(conn, u"Dbx.StoredProcedure");
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, dbxhost::ToUtf16(name).c_str(), 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, 0, 0, kOut);
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    std::vector<char16_t> buf(longest.size() + 2, u'#');
    std::int32_t isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetWideString(cmd, 0, buf.data(), &isNull), 0) << Say(Error(cmd));
    EXPECT_TRUE(SameText(std::u16string(buf.data()), longest));
    EXPECT_EQ(buf.back(), u'#');
  }
}

// Fault: on a connection without "UseUnicode" an 8-bit text output read
// through DBXRow_GetWideString was decoded as UTF-8 whatever the
// connection's character set, so WIN1252's 'é' came back as U+FFFD. A
// CHAR and a VARCHAR output, described (declared without a type) and
// declared 8-bit by the host, read as UTF-16 decode from the connection's
// character set (NONE: the system code page, UTF-8 here); read as 8-bit
// text they keep that set's bytes.
TEST_P(TextServer, EightBitOutputsReadAsUtf16FromTheConnectionCharacterSet) {
  Run(u"CREATE PROCEDURE n RETURNS (c CHAR(3) CHARACTER SET UTF8, v VARCHAR(3) CHARACTER SET UTF8) "
      u"AS BEGIN c = _UTF8 '\u00E9\u20AC'; v = _UTF8 '\u00E9\u20AC'; END");
  const std::u16string text = u"\u00E9\u20AC";
  const struct {
    const char16_t* Charset;
    std::string Bytes;  // the text in the connection's character set
  } cases[] = {
      {u"WIN1252", "\xE9\x80"},
      {u"UTF8", "\xC3\xA9\xE2\x82\xAC"},
      {u"NONE", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    Handle conn = Connect({{u"ServerCharSet", c.Charset}});
    for (const std::int64_t type : {std::int64_t{0}, std::int64_t{kString}}) {
      SCOPED_TRACE(dbxhost::ToUtf8(c.Charset) + (type == 0 ? " described" : " declared 8-bit"));
      Handle cmd = NewCommand(conn, u"Dbx.StoredProcedure");
      ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"N", 0), 0) << Say(Error(cmd));
      // Declared 8-bit: room for three characters of four bytes.
      for (std::int64_t i = 0; i < 2; ++i) Declare(cmd, i, type, type == 0 ? 0 : 12, kOut);
      Handle none = nullptr;
      ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
      const std::u16string wide[2] = {text + u" ", text};
      const std::string narrow[2] = {c.Bytes + " ", c.Bytes};
      for (std::int64_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(OutputText<char16_t>(cmd, i), wide[i]);
        EXPECT_EQ(OutputText<char>(cmd, i), narrow[i]);
      }
    }
  }
}

// Fault: a NONE connection gets a text output in its column's own set,
// and a UTF-16 output decoded it in the system code page: a VARCHAR(3) of
// SJIS_0208 holding '日日x', declared wide without a size, failed the
// execute ("longer than its size of 4 characters"), and declared without
// a type read as U+FFFD for each byte of its kanji; so did a text blob
// output read as UTF-16. Outputs of SJIS_0208, GB18030 (a character of
// four bytes beyond the Basic Multilingual Plane among them), WIN1252 and
// UTF8 read as UTF-16 decode from their column's set, declared wide or
// 8-bit, with and without a size, and described; as 8-bit text they are
// the column's bytes; so does one whose set has a collation of its own (the
// collation is the high byte of the set the description names). A
// SJIS_0208 text blob declared as a UTF-16 memo reads as its characters.
TEST_P(TextServer, WideOutputsOfNoneConnectionsDecodeTheirColumnSet) {
  Run(u"CREATE PROCEDURE none_out RETURNS (s VARCHAR(3) CHARACTER SET SJIS_0208, "
      u"g VARCHAR(3) CHARACTER SET GB18030, w VARCHAR(3) CHARACTER SET WIN1252, u VARCHAR(3) CHARACTER SET UTF8, "
      u"c VARCHAR(3) CHARACTER SET WIN1252 COLLATE PXW_INTL, b BLOB SUB_TYPE TEXT CHARACTER SET SJIS_0208) "
      u"AS BEGIN s = _UTF8 '\u65E5\u65E5x'; g = _UTF8 '\u00F1\U0001F600x'; w = _UTF8 '\u00E9x'; "
      u"u = _UTF8 '\u20AC\u20ACx'; c = w; b = s; END");
  const struct {
    std::u16string Text;
    std::string Bytes;  // in the column's set
  } outputs[] = {{u"\u65E5\u65E5x", "\x93\xFA\x93\xFAx"},
                 {u"\u00F1\U0001F600x", "\x81\x30\x8A\x39\x94\x39\xFC\x36x"},
                 {u"\u00E9x", "\xE9x"},
                 {u"\u20AC\u20ACx", "\xE2\x82\xAC\xE2\x82\xACx"},
                 {u"\u00E9x", "\xE9x"}};
  const struct {
    std::int64_t Type, Size;
  } declarations[] = {{kWideString, 0}, {kWideString, 8}, {0, 0}, {kString, 16}};
  Handle conn = Connect({{u"ServerCharSet", u"NONE"}});
  for (const auto& d : declarations) {
    SCOPED_TRACE("type " + std::to_string(d.Type) + " size " + std::to_string(d.Size));
    Handle cmd = NewCommand(conn, u"Dbx.StoredProcedure");
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"NONE_OUT", 0), 0) << Say(Error(cmd));
    for (std::int64_t i = 0; i < 5; ++i) Declare(cmd, i, d.Type, d.Size, kOut);
    Declare(cmd, 5, kBlob, 0, kOut, kWideMemo);
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    for (std::int64_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(OutputText<char16_t>(cmd, i), outputs[i].Text);
      if (d.Type != kWideString) {
        EXPECT_EQ(OutputText<char>(cmd, i), outputs[i].Bytes);
      }
    }
    EXPECT_EQ(BlobBytes(cmd, 5), Utf16Bytes(outputs[0].Text));
  }
}

// Fault: a NONE connection sent a UTF-16 input in the system code page
// whatever its column's set, where the server takes it in that set: 'é€'
// for a WIN1252 column stored C3 A9 E2 82 AC (read back as 'Ã©â‚¬'), '日本'
// for a SJIS_0208 one E6 97 A5 E6 9C AC. Each input goes in the set its
// marker names: a VARCHAR, a CHAR (with a collation or none) and a text
// blob declared as a UTF-16 memo of each set store the set's own bytes
// (NONE and OCTETS: the system code page's, UTF-8 here), read back as UTF-16 through RETURNING, and a
// "Prepared" command's second execute (its planned bind) stores them as
// the first did; procedure inputs the same. A character the set cannot
// hold is refused and nothing is stored.
TEST_P(TextServer, WideInputsOfNoneConnectionsEncodeInTheirColumnSet) {
  const struct {
    const char16_t* Charset;
    std::u16string Text;
    const char16_t* Hex;            // the text in the column's set
    const char16_t* Collate = u"";  // of the VARCHAR and the CHAR
  } rows[] = {
      {u"WIN1252", u"\u00E9\u20AC", u"E980"},
      {u"KOI8R", u"\u0416\u0451", u"F6A3", u" COLLATE KOI8R_RU"},
      {u"ISO8859_1", u"\u00E9\u00FF", u"E9FF"},
      {u"SJIS_0208", u"\u65E5\u672C", u"93FA967B"},
      {u"EUCJ_0208", u"\u65E5\u672C", u"C6FCCBDC"},
      {u"GBK", u"\u4E2D\u6587", u"D6D0CEC4"},
      {u"GB18030", u"\u00F1\U0001F600", u"81308A399439FC36"},
      {u"UTF8", u"\u00E9\U0001F600", u"C3A9F09F9880"},
      {u"NONE", u"\u00E9\u20AC", u"C3A9E282AC"},
      {u"OCTETS", u"\u00E9\u20AC", u"C3A9E282AC"},
  };
  Handle plain = Connect({{u"ServerCharSet", u"NONE"}});
  Handle prepared = Connect({{u"ServerCharSet", u"NONE"}, {u"Prepared", u"True"}});
  // A "Prepared" command binds its second execute by plan while it stays
  // prepared: in a transaction of the host's (the automatic commit would
  // release it).
  Handle transaction = nullptr;
  auto begin = [&](Handle conn) {
    EXPECT_EQ(Api().DBXConnection_BeginTransaction(conn, &transaction, 0), 0) << Say(Error(conn));
  };
  auto commit = [&](Handle conn) {
    EXPECT_EQ(Api().DBXConnection_Commit(conn, transaction), 0) << Say(Error(conn));
  };
  // Declares the parameters from `first` on as UTF-16 texts, the last a
  // UTF-16 text blob when `blob`; setTexts gives each the text.
  auto declareTexts = [&](Handle cmd, std::int64_t first, std::int64_t count, bool blob) {
    for (std::int64_t i = first; i < first + count; ++i) {
      const bool isBlob = blob && i == first + count - 1;
      Declare(cmd, i, isBlob ? kBlob : kWideString, 0, kIn, isBlob ? kWideMemo : 0);
    }
  };
  auto setTexts = [&](Handle cmd, std::int64_t first, std::int64_t count, const std::u16string& text, bool blob) {
    for (std::int64_t i = first; i < first + count; ++i) {
      const bool isBlob = blob && i == first + count - 1;
      EXPECT_EQ(isBlob ? SetWideBlob(cmd, i, text) : Api().DBXWritableRow_SetWideString(cmd, i, text.c_str()), 0)
          << Say(Error(cmd));
    }
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(Say(r.Charset));
    const std::u16string table = u"NI_" + std::u16string(r.Charset),
                         set = u" CHARACTER SET " + std::u16string(r.Charset);
    Run(u"CREATE TABLE " + table + u" (id INTEGER, v VARCHAR(10)" + set + r.Collate + u", c CHAR(8)" + set +
        r.Collate + u", b BLOB SUB_TYPE TEXT" + set + u")");
    Handle cmd = NewCommand(plain);
    ASSERT_EQ(
        Api().DBXCommand_Prepare(cmd, (u"INSERT INTO " + table + u" VALUES (?, ?, ?, ?) RETURNING v").c_str(), 0),
        0)
        << Say(Error(cmd));
    Declare(cmd, 0, kInt32);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, 1), 0);
    declareTexts(cmd, 1, 3, true);
    setTexts(cmd, 1, 3, r.Text, true);
    Declare(cmd, 4, kWideString, 0, kOut);
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    EXPECT_EQ(OutputText<char16_t>(cmd, 4), r.Text);
    // The planned bind: executed twice.
    begin(prepared);
    Handle again = NewCommand(prepared);
    ASSERT_EQ(
        Api().DBXCommand_Prepare(again, (u"INSERT INTO " + table + u" (id, v, c) VALUES (?, ?, ?)").c_str(), 0), 0)
        << Say(Error(again));
    Declare(again, 0, kInt32);
    declareTexts(again, 1, 2, false);
    for (const std::int32_t id : {2, 3}) {
      ASSERT_EQ(Api().DBXWritableRow_SetInt32(again, 0, id), 0);
      setTexts(again, 1, 2, r.Text, false);
      ASSERT_EQ(Api().DBXCommand_Execute(again, &none), 0) << Say(Error(again));
    }
    commit(prepared);
    const std::u16string bytes = u"x'" + std::u16string(r.Hex) + u"'";
    // Compared as bytes: the server would carry v = x'..' over to c, whose
    // padding the literal lacks.
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + table + u" WHERE CAST(v AS VARCHAR(40) CHARACTER SET OCTETS) = " +
                     bytes + u" AND c = v"),
              3);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + table + u" WHERE b = v"), 1);
  }
  // A procedure's inputs.
  Run(u"CREATE PROCEDURE none_in (w VARCHAR(2) CHARACTER SET WIN1252, j VARCHAR(2) CHARACTER SET SJIS_0208) "
      u"RETURNS (ok INTEGER) AS BEGIN ok = IIF(w = x'E980' AND j = x'93FA967B', 1, 0); END");
  {
    Handle cmd = NewCommand(plain, u"Dbx.StoredProcedure");
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"NONE_IN", 0), 0) << Say(Error(cmd));
    declareTexts(cmd, 0, 2, false);
    setTexts(cmd, 0, 1, u"\u00E9\u20AC", false);
    setTexts(cmd, 1, 1, u"\u65E5\u672C", false);
    Declare(cmd, 2, kInt32, 0, kOut);
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    std::int32_t ok = 0, isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetInt32(cmd, 2, &ok, &isNull), 0) << Say(Error(cmd));
    EXPECT_EQ(ok, 1);
  }
  // Refused: as a text parameter (plain and planned) and as a text blob.
  const struct {
    const char16_t* Charset;
    std::u16string Text;
    bool Blob;
    const char16_t* Message;
  } refused[] = {
      {u"WIN1252", u"a\u6F22", false, u"Character U+6F22 at unit offset 1 has no code in character set CP1252"},
      {u"SJIS_0208", u"\u00E9", false,
       u"Character U+00E9 at unit offset 0 has no code in character set SHIFT_JIS"},
      {u"KOI8R", u"\u00E9", true, u"Character U+00E9 at unit offset 0 has no code in character set KOI8-R"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(Say(r.Charset) + (r.Blob ? " blob" : ""));
    const std::u16string table = u"NI_" + std::u16string(r.Charset);
    const std::u16string sql = u"INSERT INTO " + table + (r.Blob ? u" (id, b)" : u" (id, v)") + u" VALUES (9, ?)";
    for (Handle conn : {plain, prepared}) {
      begin(conn);
      Handle cmd = NewCommand(conn);
      ASSERT_EQ(Api().DBXCommand_Prepare(cmd, sql.c_str(), 0), 0) << Say(Error(cmd));
      // A text the set holds first, so that the second execute binds by plan.
      Handle none = nullptr;
      declareTexts(cmd, 0, 1, r.Blob);
      setTexts(cmd, 0, 1, u"x", r.Blob);
      ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
      setTexts(cmd, 0, 1, r.Text, r.Blob);
      EXPECT_EQ(Api().DBXCommand_Execute(cmd, &none), 65535);
      EXPECT_EQ(Error(cmd), r.Message);
      commit(conn);
    }
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + table + u" WHERE id = 9"), 2);
  }
}

// Fault: a text blob output declared as an 8-bit memo and read as UTF-16
// was decoded as UTF-8 whatever set its bytes were in: 'é' of a WIN1252
// connection read as U+FFFD, with success. It decodes from the set the
// server sent it in: the connection's, or on NONE the column's own; read
// as 8-bit text it is those bytes. One declared as a UTF-16 memo is held
// as UTF-16 and reads as it stands. Fault: declared without a size either
// read answered 14 (where size 32 read the text): such a blob output's
// room is its length as GetByteLength reports it.
TEST_P(TextServer, MemoOutputsReadAsUtf16DecodeFromTheirBytesSet) {
  Run(u"CREATE PROCEDURE memo_w RETURNS (m BLOB SUB_TYPE TEXT CHARACTER SET WIN1252) "
      u"AS BEGIN m = _UTF8 '\u00E9\u20ACx'; END");
  Run(u"CREATE PROCEDURE memo_s RETURNS (m BLOB SUB_TYPE TEXT CHARACTER SET SJIS_0208) "
      u"AS BEGIN m = _UTF8 '\u65E5\u672Cx'; END");
  Run(u"CREATE PROCEDURE memo_u RETURNS (m BLOB SUB_TYPE TEXT CHARACTER SET UTF8) "
      u"AS BEGIN m = _UTF8 '\u00E9\u20ACx'; END");
  const struct {
    const char16_t* Charset;
    const char16_t* Procedure;
    std::u16string Text;
    std::string Bytes;
    std::int64_t SubType = kMemo, Size = 32;
  } cases[] = {
      {u"WIN1252", u"MEMO_W", u"\u00E9\u20ACx", "\xE9\x80x"},
      {u"NONE", u"MEMO_W", u"\u00E9\u20ACx", "\xE9\x80x"},
      {u"NONE", u"MEMO_S", u"\u65E5\u672Cx", "\x93\xFA\x96\x7Bx"},
      {u"SJIS_0208", u"MEMO_S", u"\u65E5\u672Cx", "\x93\xFA\x96\x7Bx"},
      {u"UTF8", u"MEMO_S", u"\u65E5\u672Cx", "\xE6\x97\xA5\xE6\x9C\xACx"},
      {u"WIN1252", u"MEMO_W", u"\u00E9\u20ACx", "\xE9\x80x", kMemo, 0},
      // As 8-bit text a UTF-16 memo is in the system code page (UTF-8
      // here).
      {u"UTF8", u"MEMO_U", u"\u00E9\u20ACx", "\xC3\xA9\xE2\x82\xACx", kWideMemo, 64},
      {u"NONE", u"MEMO_U", u"\u00E9\u20ACx", "\xC3\xA9\xE2\x82\xACx", kWideMemo, 64},
      {u"UTF8", u"MEMO_U", u"\u00E9\u20ACx", "\xC3\xA9\xE2\x82\xACx", kWideMemo, 0},
      {u"NONE", u"MEMO_U", u"\u00E9\u20ACx", "\xC3\xA9\xE2\x82\xACx", kWideMemo, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Say(c.Charset) + " " + Say(c.Procedure) + " sub-type " + std::to_string(c.SubType) + " size " +
                 std::to_string(c.Size));
    Handle conn = Connect({{u"ServerCharSet", c.Charset}});
    Handle cmd = NewCommand(conn, u"Dbx.StoredProcedure");
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, c.Procedure, 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kBlob, c.Size, kOut, c.SubType);
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    EXPECT_EQ(OutputText<char16_t>(cmd, 0), c.Text);
    EXPECT_EQ(OutputText<char>(cmd, 0), c.Bytes);
  }
}

// Fault: SJIS_0208 had the code page of EUC-JP, so a Shift-JIS
// connection's text was converted to and from UTF-16 as EUC-JP: wrong
// characters, or refused. Japanese text (kanji, half-width kana and the
// yen sign, which the server's Shift-JIS codes as 0x5C) given as UTF-16
// on a ServerCharSet=SJIS_0208 connection is stored as those characters
// in columns of UTF8 and SJIS_0208 and in a text blob (the server compares
// them with the UTF-8 literal); read back as UTF-16 outputs (declared
// wide, declared 8-bit and described) from rows the server and the
// connection wrote, it is those characters again, and as 8-bit text the
// server's Shift-JIS bytes.
TEST_P(TextServer, ShiftJisConnectionsExchangeJapaneseText) {
  Run(u"CREATE TABLE j (id INTEGER, u VARCHAR(10) CHARACTER SET UTF8, s VARCHAR(10) CHARACTER SET SJIS_0208, "
      u"b BLOB SUB_TYPE TEXT CHARACTER SET UTF8)");
  Run(u"CREATE PROCEDURE jr (k INTEGER) RETURNS (u VARCHAR(10) CHARACTER SET UTF8, "
      u"s VARCHAR(10) CHARACTER SET SJIS_0208) AS BEGIN SELECT u, s FROM j WHERE id = :k INTO u, s; END");
  const std::u16string text = u"\u65E5\u672C\u8A9E\uFF71\uFF72\uFF73\u00A5";
  const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA\xB1\xB2\xB3\x5C";
  const std::string literal = "_UTF8 '" + dbxhost::ToUtf8(text) + "'";
  Db->Execute("INSERT INTO j VALUES (1, " + literal + ", " + literal + ", " + literal + ")");
  Handle conn = Connect({{u"ServerCharSet", u"SJIS_0208"}});
  ASSERT_EQ(ExecuteWide(conn, u"INSERT INTO j VALUES (2, ?, ?, ?)", text, text, text), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM j WHERE u = _UTF8 '" + text + u"' AND s = u AND b = u"), 2);
  // Declared wide with exactly the text's characters, the server gets room
  // for its bytes.
  const struct {
    std::int64_t Type, Size;
  } declarations[] = {{kWideString, 0}, {kWideString, 10}, {kWideString, 7}, {kString, 20}, {0, 0}};
  for (const int id : {1, 2}) {
    for (const auto& d : declarations) {
      SCOPED_TRACE("row " + std::to_string(id) + " type " + std::to_string(d.Type) + " size " +
                   std::to_string(d.Size));
      Handle cmd = CallWithTwoOutputs(conn, u"JR", id, d.Type, d.Size);
      for (std::int64_t i = 1; i <= 2; ++i) {
        std::vector<char16_t> w(64, u'#');
        std::int32_t isNull = 5;
        ASSERT_EQ(Api().DBXRow_GetWideString(cmd, i, w.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_EQ(std::u16string(w.data()), text) << i;
        if (d.Type == kWideString) continue;
        std::vector<char> b(64, '#');
        ASSERT_EQ(Api().DBXRow_GetString(cmd, i, b.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_EQ(std::string(b.data()), sjis) << i;
      }
    }
  }
}

// OCTETS values of no byte, one byte and every byte of their column read
// whole into a buffer of exactly the length GetByteLength reports: a
// CHAR as its bytes, a VARCHAR after its 16-bit length.
TEST_P(TextServer, OctetsValuesFitTheReportedByteLength) {
  Run(u"CREATE TABLE o (id INTEGER, c CHAR(8) CHARACTER SET OCTETS, v VARCHAR(8) CHARACTER SET OCTETS)");
  const std::string values[] = {"", std::string("\x00", 1),
                                std::string("\xFF\x00\x80"
                                            "abcde",
                                            8)};
  auto hex = [](const std::string& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : b) h += {digits[c >> 4], digits[c & 15]};
    return h;
  };
  for (std::size_t i = 0; i < std::size(values); ++i)
    Db->Execute("INSERT INTO o VALUES (" + std::to_string(i) + ", x'" + hex(values[i]) + "', x'" + hex(values[i]) +
                "')");
  for (const Props& mode : {Props{}, Props{{u"UseUnicode", u"True"}}}) {
    SCOPED_TRACE(mode.empty() ? "8-bit" : "UseUnicode");
    Handle reader = Query(u"SELECT c, v FROM o ORDER BY id", Connect(mode));
    for (const std::string& value : values) {
      SCOPED_TRACE(value.size());
      ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
      for (std::int64_t ordinal : {0, 1}) {
        const bool var = ordinal == 1;
        std::int64_t length = -1;
        std::int32_t isNull = 5;
        ASSERT_EQ(Api().DBXRow_GetByteLength(reader, ordinal, &length, &isNull), 0) << Say(Error(reader));
        ASSERT_GT(length, 0);
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(length) + 1, 0xEE);
        std::int64_t got = -1;
        ASSERT_EQ(Api().DBXRow_GetBytes(reader, ordinal, 0, buf.data(), 0, 0, length, &got, &isNull), 0)
            << Say(Error(reader));
        EXPECT_EQ(isNull, 0);
        EXPECT_EQ(buf.back(), 0xEE);
        // The CHAR is padded with zero bytes to its length.
        const std::string want = var ? value : value + std::string(8 - value.size(), '\0');
        EXPECT_EQ(got, static_cast<std::int64_t>(want.size()));
        const std::size_t at = var ? 2 : 0;
        if (var) {
          EXPECT_EQ(buf[0] | buf[1] << 8, static_cast<int>(value.size()));
        }
        EXPECT_EQ(std::string(buf.begin() + at, buf.begin() + at + want.size()), want);
      }
    }
    ASSERT_EQ(Api().DBXBase_Close(reader), 0);
  }
}

// Output texts declared with the size DBXCommand_GetParameterType reports
// read whole at full length into buffers of that many characters of the
// host's width (bytes, or UTF-16 units) and the terminator: 8-bit and
// wide, characters of one to four bytes.
TEST_P(TextServer, OutputTextsFitTheReportedSize) {
  Run(u"CREATE PROCEDURE p RETURNS (a VARCHAR(10) CHARACTER SET NONE, b VARCHAR(10) CHARACTER SET SJIS_0208, "
      u"c VARCHAR(10) CHARACTER SET UNICODE_FSS, d VARCHAR(10) CHARACTER SET UTF8, e CHAR(10) CHARACTER SET UTF8) "
      u"AS BEGIN a = LPAD('', 10, 'x'); b = LPAD(_UTF8 '', 10, _UTF8 '\u3042'); "
      u"c = LPAD(_UTF8 '', 10, _UTF8 '\u20AC'); d = LPAD(_UTF8 '', 10, _UTF8 '\U0001F600'); e = d; END");
  const struct {
    std::u16string Fill;
    std::string Bytes;  // as the server sends it to an 8-bit connection
  } outputs[] = {{u"x", "x"},
                 {u"\u3042", "\x82\xA0"},
                 {u"\u20AC", "\xE2\x82\xAC"},
                 {u"\U0001F600", "\xF0\x9F\x98\x80"},
                 {u"\U0001F600", "\xF0\x9F\x98\x80"}};
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "8-bit");
    Handle cmd = NewCommand(Connect(wide ? Props{{u"UseUnicode", u"True"}} : Props{}), u"Dbx.StoredProcedure");
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"P", 0), 0) << Say(Error(cmd));
    // Sizes unknown first; the host then declares what the driver reports.
    for (std::int64_t i = 0; i < 5; ++i) Declare(cmd, i, wide ? kWideString : kString, 0, kOut);
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    std::int64_t sizes[5] = {};
    for (std::int64_t i = 0; i < 5; ++i) {
      std::int64_t type = 0, sub = 0, precision = 0, scale = 0;
      std::int32_t nullable = 0;
      ASSERT_EQ(Api().DBXCommand_GetParameterType(cmd, i, &type, &sub, &sizes[i], &precision, &scale, &nullable),
                0);
      Declare(cmd, i, type, sizes[i], kOut, sub);
    }
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    for (std::int64_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const auto size = static_cast<std::size_t>(sizes[i]);
      std::int32_t isNull = 5;
      if (wide) {
        std::u16string want;
        for (int k = 0; k < 10; ++k) want += outputs[i].Fill;
        EXPECT_GE(size, want.size());
        std::vector<char16_t> buf(size + 2, u'#');
        ASSERT_EQ(Api().DBXRow_GetWideString(cmd, i, buf.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_EQ(std::u16string(buf.data()), want);
        EXPECT_EQ(buf[size + 1], u'#');
      } else {
        std::string want;
        for (int k = 0; k < 10; ++k) want += outputs[i].Bytes;
        EXPECT_EQ(size, want.size());
        std::vector<char> buf(size + 2, '#');
        ASSERT_EQ(Api().DBXRow_GetString(cmd, i, buf.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_EQ(std::string(buf.data()), want);
        EXPECT_EQ(buf[size + 1], '#');
      }
      EXPECT_EQ(isNull, 0);
    }
  }
}

// A text parameter that is not well-formed is refused with a clear message
// and nothing is stored: a lone UTF-16 surrogate through SetWideString on
// any connection, malformed UTF-8 through SetString where it is converted
// (a Unicode connection).
TEST_P(TextServer, MalformedTextParametersAreRefused) {
  Run(u"CREATE TABLE m (v VARCHAR(10) CHARACTER SET UTF8)");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  const struct {
    bool Unicode, Wide;
    const char16_t* Message;
  } cases[] = {
      {false, true, u"Malformed UTF-16 text: unpaired surrogate at unit offset 1"},
      {true, true, u"Malformed UTF-16 text: unpaired surrogate at unit offset 1"},
      {true, false, u"Malformed UTF-8 text: invalid lead byte at byte offset 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Unicode ? "UseUnicode" : "8-bit") + (c.Wide ? " SetWideString" : " SetString"));
    Handle cmd = NewCommand(Connect(c.Unicode ? Props{{u"UseUnicode", u"True"}} : Props{}));
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO m VALUES (?)", 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, c.Wide ? kWideString : kString, 0);
    ASSERT_EQ(c.Wide ? Api().DBXWritableRow_SetWideString(cmd, 0, lone)
                     : Api().DBXWritableRow_SetString(cmd, 0,
                                                      "a\xFF"
                                                      "b"),
              0);
    Handle none = nullptr;
    EXPECT_EQ(Api().DBXCommand_Execute(cmd, &none), 65535);
    EXPECT_EQ(Error(cmd), c.Message);
  }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM m"), 0);
}

// UTF-16 text given for text parameters and text blobs on connections
// without "UseUnicode" reaches the server in the connection's character
// set, and UTF-16 outputs decode it: WIN1252 and UTF8 connections store
// the characters themselves in columns of any character set; a NONE
// connection sends each in its column's own set, so stores and reads back
// the characters too. A character the connection's character set cannot
// hold is refused and nothing is stored.
TEST_P(TextServer, WideTextsTravelInTheConnectionCharacterSet) {
  Run(u"CREATE TABLE c (id INTEGER, u VARCHAR(10) CHARACTER SET UTF8, w VARCHAR(10) CHARACTER SET WIN1252, "
      u"b BLOB SUB_TYPE TEXT CHARACTER SET UTF8)");
  Run(u"CREATE PROCEDURE r (k INTEGER) RETURNS (u VARCHAR(10) CHARACTER SET UTF8, w VARCHAR(10) CHARACTER SET WIN1252) "
      u"AS BEGIN SELECT u, w FROM c WHERE id = :k INTO u, w; END");
  const std::u16string text = u"\u00E9\u20AC";  // WIN1252 E9 80
  const struct {
    const char16_t* Charset;
    std::u16string StoredW;  // what column w holds afterwards
  } cases[] = {
      {u"WIN1252", text},
      {u"UTF8", text},
      {u"NONE", text},
  };
  // Runs INSERT INTO c VALUES (id, t, t, blob) with t given through
  // SetWideString and blob as a UTF-16 text blob; the result code and the
  // message.
  auto insert = [&](Handle conn, int id, const std::u16string& t, const std::u16string& blobText) {
    Handle cmd = NewCommand(conn);
    EXPECT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO c VALUES (?, ?, ?, ?)", 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kInt32);
    Declare(cmd, 1, kWideString);
    Declare(cmd, 2, kWideString);
    Declare(cmd, 3, kBlob, 0, kIn, kWideMemo);
    EXPECT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, id), 0);
    EXPECT_EQ(Api().DBXWritableRow_SetWideString(cmd, 1, t.c_str()), 0) << Say(Error(cmd));
    EXPECT_EQ(Api().DBXWritableRow_SetWideString(cmd, 2, t.c_str()), 0) << Say(Error(cmd));
    EXPECT_EQ(SetWideBlob(cmd, 3, blobText), 0) << Say(Error(cmd));
    Handle none = nullptr;
    const Result result = Api().DBXCommand_Execute(cmd, &none);
    return std::make_pair(result, Error(cmd));
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(dbxhost::ToUtf8(c.Charset));
    Handle conn = Connect({{u"ServerCharSet", c.Charset}});
    const auto [result, message] = insert(conn, ++id, text, text);
    ASSERT_EQ(result, 0) << Say(message);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM c WHERE id = " + dbxhost::ToUtf16(std::to_string(id)) +
                     u" AND u = _UTF8 '" + text + u"' AND w = _UTF8 '" + c.StoredW + u"' AND b = u"),
              1);
    // Read back as UTF-16 outputs of unset and of declared size: what the
    // columns hold (NONE gets each in its column's set).
    for (const std::int64_t size : {0, 10}) {
      SCOPED_TRACE(size);
      Handle proc = CallWithTwoOutputs(conn, u"R", id, kWideString, size);
      for (std::int64_t i = 1; i <= 2; ++i) {
        std::vector<char16_t> buf(64, u'#');
        std::int32_t isNull = 5;
        ASSERT_EQ(Api().DBXRow_GetWideString(proc, i, buf.data(), &isNull), 0) << Say(Error(proc));
        EXPECT_EQ(std::u16string(buf.data()), i == 1 ? text : c.StoredW) << i;
      }
    }
  }
  // Characters WIN1252 has no code for, as a text parameter and as a text
  // blob. Fault to avoid: U+0080 taken for ASCII went as the byte 0x80,
  // which WIN1252 reads as '€'.
  const struct {
    std::u16string Text;
    const char16_t* Message;
  } refused[] = {
      {u"a\u6F22", u"Character U+6F22 at unit offset 1 has no code in character set CP1252"},
      {u"a\u0080", u"Character U+0080 at unit offset 1 has no code in character set CP1252"},
  };
  Handle win1252 = Connect({{u"ServerCharSet", u"WIN1252"}});
  for (const auto& r : refused)
    for (const bool inBlob : {false, true}) {
      SCOPED_TRACE(Say(r.Text) + (inBlob ? " blob" : " parameter"));
      const auto [result, message] = insert(win1252, 9, inBlob ? text : r.Text, inBlob ? r.Text : text);
      EXPECT_EQ(result, dbxhost::DBXErrException);
      EXPECT_EQ(message, r.Message);
    }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM c WHERE id = 9"), 0);
}

// Text outputs of a procedure on connections without "UseUnicode" to a
// UTF8 database, beside a decimal output (which makes the command ask the
// server to describe its outputs): an 8-bit output declared with the bytes
// of its one-byte characters and the terminator, a UTF-16 output declared
// without a size, and both declared with the size
// DBXCommand_GetParameterType then reports, each read at full length in
// the connection's character set.
TEST_P(TextServer, TextOutputsOfEightBitConnectionsHoldTheirSize) {
  Run(u"CREATE PROCEDURE q (k INTEGER) RETURNS (t VARCHAR(10), f CHAR(10), d DECIMAL(9, 2)) AS BEGIN "
      u"t = IIF(k = 1, 'abcdefghij', LPAD(_UTF8 '', 10, _UTF8 '\u00E9')); f = t; d = 12.5; END");
  const std::u16string ascii = u"abcdefghij", accents(10, u'\u00E9');
  const struct {
    const char16_t* Charset;
    std::string Accents;  // the accents in the connection's character set
  } cases[] = {
      {u"NONE", dbxhost::ToUtf8(accents)},
      {u"WIN1252", std::string(10, '\xE9')},
      {u"UTF8", dbxhost::ToUtf8(accents)},
  };
  // Executes Q (k) with its text outputs declared as Type of Size; the
  // command.
  auto execute = [&](Handle conn, int k, std::int64_t type, std::int64_t size) {
    Handle cmd = NewCommand(conn, u"Dbx.StoredProcedure");
    EXPECT_EQ(Api().DBXCommand_Prepare(cmd, u"Q", 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kInt32);
    Declare(cmd, 1, type, size, kOut);
    Declare(cmd, 2, type, size, kOut);
    Declare(cmd, 3, kBcd, 0, kOut);
    EXPECT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, k), 0);
    Handle reader = nullptr;
    EXPECT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    return cmd;
  };
  // Output `ordinal` as 8-bit or UTF-16 text, a CHAR's padding removed.
  auto narrow = [&](Handle cmd, std::int64_t ordinal) {
    std::vector<char> buf(128, '#');
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetString(cmd, ordinal, buf.data(), &isNull), 0) << Say(Error(cmd));
    std::string s(buf.data());
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  auto wide = [&](Handle cmd, std::int64_t ordinal) {
    std::vector<char16_t> buf(128, u'#');
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetWideString(cmd, ordinal, buf.data(), &isNull), 0) << Say(Error(cmd));
    std::u16string s(buf.data());
    return s.substr(0, s.find_last_not_of(u' ') + 1);
  };
  // A UTF-16 output declared shorter than its value is refused, never cut.
  {
    Handle cmd = NewCommand(Connect({{u"ServerCharSet", u"UTF8"}}), u"Dbx.StoredProcedure");
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"Q", 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kInt32);
    Declare(cmd, 1, kWideString, 3, kOut);
    Declare(cmd, 2, kWideString, 10, kOut);
    Declare(cmd, 3, kBcd, 0, kOut);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, 1), 0);
    Handle reader = nullptr;
    EXPECT_EQ(Api().DBXCommand_Execute(cmd, &reader), 65535);
    EXPECT_EQ(Error(cmd), u"The value of output parameter 2 is longer than its size of 3 characters");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(dbxhost::ToUtf8(c.Charset));
    Handle conn = Connect({{u"ServerCharSet", c.Charset}});
    Handle cmd = execute(conn, 1, kString, 11);
    EXPECT_EQ(narrow(cmd, 1), "abcdefghij");
    EXPECT_EQ(narrow(cmd, 2), "abcdefghij");
    for (const std::int64_t type : {kString, kWideString}) {
      SCOPED_TRACE(type);
      cmd = execute(conn, 2, type, 0);
      std::int64_t sizes[2] = {};
      for (std::int64_t i = 1; i <= 2; ++i) {
        std::int64_t reported = 0, sub = 0, precision = 0, scale = 0;
        std::int32_t nullable = 0;
        ASSERT_EQ(Api().DBXCommand_GetParameterType(cmd, i, &reported, &sub, &sizes[i - 1], &precision, &scale,
                                                    &nullable),
                  0);
        if (type == kWideString) {
          EXPECT_EQ(wide(cmd, i), accents);
        } else {
          EXPECT_EQ(narrow(cmd, i), c.Accents);
        }
      }
      Handle declared = NewCommand(conn, u"Dbx.StoredProcedure");
      ASSERT_EQ(Api().DBXCommand_Prepare(declared, u"Q", 0), 0) << Say(Error(declared));
      Declare(declared, 0, kInt32);
      Declare(declared, 1, type, sizes[0], kOut);
      Declare(declared, 2, type, sizes[1], kOut);
      Declare(declared, 3, kBcd, 0, kOut);
      ASSERT_EQ(Api().DBXWritableRow_SetInt32(declared, 0, 2), 0);
      Handle reader = nullptr;
      ASSERT_EQ(Api().DBXCommand_Execute(declared, &reader), 0) << Say(Error(declared));
      for (std::int64_t i = 1; i <= 2; ++i) {
        if (type == kWideString) {
          EXPECT_EQ(wide(declared, i), accents);
        } else {
          EXPECT_EQ(narrow(declared, i), c.Accents);
        }
      }
    }
  }
}

// Text an 8-bit connection set holds is stored whole, in a statement (at
// once and prepared) and through SetWideString: U+007F beside characters
// beyond ASCII on WIN1252 (only CP943C's converter writes 0x7F for a
// character it has no code for, and only there is a 0x7F taken for one),
// and on DOS864 a statement holding '%', whose syntax the server reads as
// ASCII, where iconv's CP864 has no code for '%' (the server reads DOS864's
// byte 0x25 in a literal as U+066A, the Arabic percent sign, as iconv
// does): '%' goes as its byte, in a statement of ASCII or not.
TEST_P(TextServer, EightBitSetsStoreTheTextTheyHold) {
  Run(u"CREATE TABLE k (id INTEGER, t VARCHAR(10) CHARACTER SET UTF8)");
  const struct {
    const char16_t* Charset;
    std::u16string Text;
    const char* Hex;  // its UTF-8 bytes as stored
    bool Wide;        // given through SetWideString too
  } cases[] = {
      {u"WIN1252", u"\u00E9\x7F", "C3A97F", true},
      {u"WIN1252", u"\x7F\u20AC\x7F", "7FE282AC7F", true},
      {u"DOS864", u"100%", "313030D9AA", false},
      // Fault: beside other text '%' was refused. It goes as its byte there
      // too.
      {u"DOS864", u"1%\u0661", "31D9AAD9A1", false},
  };
  const char* const ways[] = {"at once", "prepared", "wide"};
  int id = 0;
  for (const auto& c : cases) {
    Handle conn = Connect({{u"ServerCharSet", c.Charset}});
    for (int way = 0; way < (c.Wide ? 3 : 2); ++way) {
      SCOPED_TRACE(Say(c.Charset) + " " + Say(c.Text) + " " + ways[way]);
      const std::u16string row = dbxhost::ToUtf16(std::to_string(++id));
      const std::u16string literal = u"INSERT INTO k VALUES (" + row + u", '" + c.Text + u"')";
      const std::u16string marker = u"INSERT INTO k VALUES (" + row + u", ?)";
      Handle cmd = NewCommand(conn);
      Handle none = nullptr;
      Result r = 0;
      if (way == 0) {
        r = Api().DBXCommand_ExecuteImmediate(cmd, literal.c_str(), &none);
      } else {
        r = Api().DBXCommand_Prepare(cmd, way == 1 ? literal.c_str() : marker.c_str(), 0);
        if (r == 0 && way == 2) {
          Declare(cmd, 0, kWideString);
          r = Api().DBXWritableRow_SetWideString(cmd, 0, c.Text.c_str());
        }
        if (r == 0) r = Api().DBXCommand_Execute(cmd, &none);
      }
      EXPECT_EQ(r, 0) << Say(Error(cmd));
      EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM k WHERE id = " + row +
                       u" AND CAST(t AS VARCHAR(40) CHARACTER SET OCTETS) = x'" + dbxhost::ToUtf16(c.Hex) + u"'"),
                1);
    }
  }
}

// Fault: a reader refused DBXRow_GetWideString on a text of 8 bits (any
// connection without "UseUnicode") and on a text blob. Read as UTF-16, a
// VARCHAR, a CHAR (blank-padded) and a text blob decode from the set the
// server sent their bytes in: the connection's (columns of UTF8, which the
// server converts), on NONE the column's own (NONE: the system code page,
// UTF-8 here). A text fits a buffer of its column's 8-bit length in UTF-16
// units, a blob one of the units DBXRow_GetByteLength reports (not its
// column's length: the blob holds the text eight times), each with its
// terminator; DBXRow_GetString still gives the bytes as they stand. A
// NULL reads as null (-1), as every reader getter answers it, and writes
// nothing.
TEST_P(TextServer, EightBitReaderTextsReadAsUtf16) {
  const struct {
    const char16_t* Connection;
    const char16_t* Column;
    std::u16string Text;
    std::string Bytes;  // as the server sends them
  } rows[] = {
      {u"WIN1252", u"UTF8", u"\u00E9\u20AC", "\xE9\x80"},
      {u"KOI8R", u"UTF8", u"\u0416\u0451", "\xF6\xA3"},
      {u"SJIS_0208", u"UTF8", u"\u65E5\u672C", "\x93\xFA\x96\x7B"},
      {u"GB18030", u"UTF8", u"\u00F1\U0001F600", "\x81\x30\x8A\x39\x94\x39\xFC\x36"},
      {u"UTF8", u"UTF8", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {u"NONE", u"WIN1252", u"\u00E9\u20AC", "\xE9\x80"},
      {u"NONE", u"SJIS_0208", u"\u65E5\u672C", "\x93\xFA\x96\x7B"},
      {u"NONE", u"NONE", u"\u00E9", "\xC3\xA9"},
  };
  constexpr int kBlobRepeats = 8;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(Say(row.Connection) + " column " + Say(row.Column));
    const std::u16string table = u"w" + dbxhost::ToUtf16(std::to_string(++n));
    const std::u16string set = std::u16string(u" CHARACTER SET ") + row.Column;
    Run(u"CREATE TABLE " + table + u" (v VARCHAR(3)" + set + u", c CHAR(3)" + set + u", b BLOB SUB_TYPE TEXT" +
        set + u")");
    // The column's own bytes, so that a NONE column holds them as they are:
    // on NONE the bytes the server sends.
    std::string hex;
    const bool utf8 = std::u16string_view(row.Column) == u"UTF8";
    for (const unsigned char b : utf8 ? dbxhost::ToUtf8(row.Text) : row.Bytes)
      hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
    const auto value = [&](int repeats) {
      std::string all;
      for (int i = 0; i < repeats; ++i) all += hex;
      return u"CAST(x'" + dbxhost::ToUtf16(all) + u"' AS VARCHAR(200)" + set + u")";
    };
    Run(u"INSERT INTO " + table + u" VALUES (" + value(1) + u", " + value(1) + u", " + value(kBlobRepeats) + u")");
    Run(u"INSERT INTO " + table + u" VALUES (NULL, NULL, NULL)");
    Handle conn = Connect({{u"ServerCharSet", row.Connection}});
    Handle reader = Query(u"SELECT v, c, b FROM " + table + u" ORDER BY v NULLS LAST", conn);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    for (std::int64_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "VARCHAR" : "CHAR");
      const std::string pad = i == 0 ? "" : " ";
      EXPECT_EQ(NarrowText(reader, i), row.Bytes + pad);
      char16_t name[64];
      std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      ASSERT_EQ(
          Api().DBXReader_GetColumnMetadata(reader, i, name, &type, &sub, &length, &precision, &scale, &flags), 0);
      std::vector<char16_t> buf(static_cast<std::size_t>(length) + 2, u'#');
      std::int32_t isNull = 5;
      ASSERT_EQ(Api().DBXRow_GetWideString(reader, i, buf.data(), &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(isNull, 0);
      EXPECT_EQ(buf.back(), u'#');
      EXPECT_EQ(std::u16string(buf.data()), row.Text + std::u16string(pad.begin(), pad.end()));
    }
    std::u16string blobText;
    std::string blobBytes;
    for (int i = 0; i < kBlobRepeats; ++i) blobText += row.Text, blobBytes += row.Bytes;
    std::int64_t length = -1;
    std::int32_t isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetByteLength(reader, 2, &length, &isNull), 0) << Say(Error(reader));
    std::vector<char16_t> buf(static_cast<std::size_t>(length) + 2, u'#');
    ASSERT_EQ(Api().DBXRow_GetWideString(reader, 2, buf.data(), &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(isNull, 0);
    EXPECT_EQ(buf.back(), u'#');
    EXPECT_EQ(std::u16string(buf.data()), blobText);
    EXPECT_EQ(BlobBytes(reader, 2), blobBytes);

    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    for (std::int64_t i = 0; i < 3; ++i) {
      SCOPED_TRACE("NULL in column " + std::to_string(i));
      std::vector<char16_t> untouched(8, u'#');
      isNull = 5;
      ASSERT_EQ(Api().DBXRow_GetWideString(reader, i, untouched.data(), &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(isNull, -1);
      EXPECT_EQ(untouched, std::vector<char16_t>(8, u'#'));
    }
    ASSERT_EQ(Api().DBXBase_Close(reader), 0);
  }
}

// Fault: text array elements took no part in the text rule. On NONE a
// WIN1252 element decoded in the system code page ('\u00E9z' read
// '\uFFFDz'); on UTF8 and with "UseUnicode" the row of an array whose
// elements were of another set could not be fetched ("string right
// truncation, expected length 1, actual 2"), for WIN1252 elements holding
// '\u00E9' and NONE ones holding only ASCII, the client being given the
// column's room for each element, not the attachment's; and a CHAR(3)
// element of UTF8 read as its 12 bytes of padding. Each connection reads
// WIN1252, NONE and UTF8 elements (VARCHAR and CHAR) that the server holds
// as the column's bytes: as UTF-16 their text, a CHAR(n) as its n
// characters; as 8-bit text the bytes of the set the connection gets texts
// in (on NONE the column's own), within the length each element column
// reports.
TEST_P(TextServer, TextArrayElementsReadByTheTextRule) {
  Run(u"CREATE TABLE ta (w VARCHAR(4)[1:2] CHARACTER SET WIN1252, wc CHAR(3)[1:2] CHARACTER SET WIN1252, "
      u"n VARCHAR(4)[1:2] CHARACTER SET NONE, u VARCHAR(4)[1:2] CHARACTER SET UTF8, "
      u"uc CHAR(3)[1:2] CHARACTER SET UTF8)");
  Run(u"INSERT INTO ta (w) VALUES (NULL)");
  // The slices in the columns' own bytes: a VARCHAR element zero-ended in
  // its length + 2 bytes, a CHAR one blank-padded to its length.
  const struct {
    const char* Column;
    std::string Slice;
  } stored[] = {
      {"W", std::string("\xE9z\0\0\0\0b\xE9\0\0\0\0", 12)},
      {"WC", "\xE9z b  "},
      {"N", std::string("ab\0\0\0\0c\0\0\0\0\0", 12)},
      {"U", std::string("\xC3\xA9\xE2\x82\xAC", 5) + std::string(13, '\0') + "b" + std::string(17, '\0')},
      {"UC", "\xC3\xA9\xE2\x82\xAC       b           "},
  };
  for (const auto& s : stored)
    Db->ExecuteWithArray(std::string("UPDATE ta SET ") + s.Column + " = ?", "TA", s.Column, s.Slice);
  // Ordinals of the elements: each array column is followed by its two.
  const std::int64_t elements[] = {1, 2, 4, 5, 7, 8, 10, 11, 13, 14};
  const std::u16string texts[] = {u"\u00E9z", u"b\u00E9",      u"\u00E9z ", u"b  ",           u"ab",
                                  u"c",       u"\u00E9\u20AC", u"b",        u"\u00E9\u20AC ", u"b  "};
  const struct {
    const char16_t* Charset;
    bool Unicode;
    std::vector<std::string> Bytes;  // of each element, as the connection gets them
  } rows[] = {
      {u"NONE",
       false,
       {"\xE9z", "b\xE9", "\xE9z ", "b  ", "ab", "c", "\xC3\xA9\xE2\x82\xAC", "b", "\xC3\xA9\xE2\x82\xAC ",
        "b  "}},
      {u"WIN1252", false, {"\xE9z", "b\xE9", "\xE9z ", "b  ", "ab", "c", "\xE9\x80", "b", "\xE9\x80 ", "b  "}},
      {u"UTF8",
       false,
       {"\xC3\xA9z", "b\xC3\xA9", "\xC3\xA9z ", "b  ", "ab", "c", "\xC3\xA9\xE2\x82\xAC", "b",
        "\xC3\xA9\xE2\x82\xAC ", "b  "}},
      // "UseUnicode" attaches as UTF8; its 8-bit texts are the system code
      // page's, UTF-8 here.
      {u"WIN1252",
       true,
       {"\xC3\xA9z", "b\xC3\xA9", "\xC3\xA9z ", "b  ", "ab", "c", "\xC3\xA9\xE2\x82\xAC", "b",
        "\xC3\xA9\xE2\x82\xAC ", "b  "}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Say(row.Charset) + (row.Unicode ? " UseUnicode" : ""));
    Props props{{u"ServerCharSet", row.Charset}};
    if (row.Unicode) props.emplace_back(u"UseUnicode", u"True");
    Handle reader = Query(u"SELECT w, wc, n, u, uc FROM ta", Connect(props));
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    for (std::size_t e = 0; e < std::size(elements); ++e) {
      SCOPED_TRACE(e);
      char16_t name[64];
      std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      ASSERT_EQ(Api().DBXReader_GetColumnMetadata(reader, elements[e], name, &type, &sub, &length, &precision,
                                                  &scale, &flags),
                0);
      std::vector<char> bytes(static_cast<std::size_t>(length) + 1, '#');
      std::vector<char16_t> wide(static_cast<std::size_t>(length) + 2, u'#');
      std::int32_t isNull = 5;
      ASSERT_EQ(Api().DBXRow_GetString(reader, elements[e], bytes.data(), &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(isNull, 0);
      ASSERT_EQ(Api().DBXRow_GetWideString(reader, elements[e], wide.data(), &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(bytes.back(), '#');
      EXPECT_EQ(wide.back(), u'#');
      EXPECT_EQ(std::string(bytes.data()), row.Bytes[e]);
      EXPECT_EQ(Say(std::u16string(wide.data())), Say(texts[e]));
    }
    ASSERT_EQ(Api().DBXBase_Close(reader), 0);
  }
}

// ---- Every character set against the server's own table ---------------------

// How a character set's codes are made: bytes of one byte; and codes of
// two bytes (a lead 0x81-0xFE and a trail 0x40-0xFE), EUC-JP's (0x8E and a
// kana; two of 0xA1-0xFE), or GB18030's of two and of four bytes (those of
// the Basic Multilingual Plane).
enum class Codes { Single, Double, EucJp, Gb18030 };

// The PSQL loops over the codes of Kind (every third code of two or four
// bytes), each running Body with the code's bytes in c.
std::string CodeLoops(Codes Kind, const std::string& Body) {
  struct Range {
    int First, Last;
  };
  std::vector<std::vector<Range>> shapes = {{{0x01, 0xFF}}};
  const Range lead{0x81, 0xFE}, trail{0x40, 0xFE}, upper{0xA1, 0xFE}, digit{0x30, 0x39};
  if (Kind == Codes::Double || Kind == Codes::Gb18030) shapes.push_back({lead, trail});
  if (Kind == Codes::EucJp) shapes.insert(shapes.end(), {{{0x8E, 0x8E}, {0xA1, 0xDF}}, {upper, upper}});
  if (Kind == Codes::Gb18030) shapes.push_back({{0x81, 0x84}, digit, lead, digit});
  std::string sql;
  for (const auto& shape : shapes) {
    std::string bytes, open, close;
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const std::string b = "b" + std::to_string(i);
      open += b + " = " + std::to_string(shape[i].First) + "; WHILE (" + b +
              " <= " + std::to_string(shape[i].Last) + ") DO BEGIN\n";
      close = b + " = " + b + " + 1; END\n" + close;
      bytes += (i ? " || ASCII_CHAR(" : "ASCII_CHAR(") + b + ")";
    }
    const std::string every = shape.size() > 1 ? "k = k + 1; IF (MOD(k, 3) = 0) THEN " : "";
    sql += open + "c = " + bytes + ";\n" + every + "BEGIN\n" + Body + "END\n" + close;
  }
  return sql;
}

// One statement that walks every code of Set that the server reads as one
// character (not U+FFFD, nor U+0000), in chunks of up to 1000: o holds a
// chunk's codes, each after a byte of its length, u the server's UTF-8
// reading of them. For a connection
// of any set (the code is built of bytes, the set named in casts only).
std::u16string ServerReadings(const std::string& Set, Codes Kind) {
  const std::string body =
      "r = NULL;\n"
      "BEGIN r = CAST(CAST(CAST(c AS VARCHAR(4) CHARACTER SET " +
      Set +
      ") AS VARCHAR(4) CHARACTER SET UTF8) AS VARCHAR(16) CHARACTER SET OCTETS);\n"
      "WHEN ANY DO r = NULL; END\n"
      "IF (r <> x'EFBFBD' AND r <> x'00' AND CHAR_LENGTH(CAST(r AS VARCHAR(4) CHARACTER SET UTF8)) = 1) THEN BEGIN\n"
      "  p = p || ASCII_CHAR(OCTET_LENGTH(c)) || c; v = v || r; n = n + 1;\n"
      "  IF (n = 1000) THEN BEGIN o = p; u = v; SUSPEND; p = x''; v = x''; n = 0; END\n"
      "END\n";
  return dbxhost::ToUtf16(
      "EXECUTE BLOCK RETURNS (o BLOB SUB_TYPE BINARY, u BLOB SUB_TYPE BINARY) AS\n"
      "DECLARE p VARCHAR(5000) CHARACTER SET OCTETS = x''; DECLARE v VARCHAR(4000) CHARACTER SET OCTETS = x'';\n"
      "DECLARE c VARCHAR(4) CHARACTER SET OCTETS; DECLARE r VARCHAR(16) CHARACTER SET OCTETS;\n"
      "DECLARE n INTEGER = 0; DECLARE k INTEGER = 0;\n"
      "DECLARE b0 INTEGER; DECLARE b1 INTEGER; DECLARE b2 INTEGER; DECLARE b3 INTEGER;\n"
      "BEGIN\n" +
      CodeLoops(Kind, body) + "IF (n > 0) THEN BEGIN o = p; u = v; SUSPEND; END\nEND");
}

// One statement that answers, for each ASCII character 0x01-0x7F in turn,
// 'Y' where the server writes it in Set as a code it reads back as that
// character, else 'N' (it has no code for it, or one that reads otherwise):
// one binary blob of 127 bytes.
std::u16string ServerWritesAscii(const std::string& Set) {
  return dbxhost::ToUtf16(
      "EXECUTE BLOCK RETURNS (h BLOB SUB_TYPE BINARY) AS\n"
      "DECLARE v VARCHAR(127) CHARACTER SET OCTETS = x''; DECLARE i INTEGER = 1;\n"
      "DECLARE c VARCHAR(1) CHARACTER SET UTF8; DECLARE r VARCHAR(4) CHARACTER SET UTF8;\n"
      "BEGIN\n"
      "WHILE (i < 128) DO BEGIN\n"
      "  c = ASCII_CHAR(i); r = NULL;\n"
      "  BEGIN r = CAST(CAST(c AS VARCHAR(4) CHARACTER SET " +
      Set +
      ") AS VARCHAR(4) CHARACTER SET UTF8); WHEN ANY DO r = NULL; END\n"
      "  v = v || IIF(OCTET_LENGTH(r) = 1 AND CAST(r AS VARCHAR(4) CHARACTER SET OCTETS) = "
      "CAST(c AS VARCHAR(1) CHARACTER SET OCTETS), 'Y', 'N');\n"
      "  i = i + 1;\n"
      "END\n"
      "h = v; SUSPEND;\n"
      "END");
}

std::string Hex(std::string_view Bytes) {
  std::string hex;
  for (const unsigned char b : Bytes) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
  return hex;
}

// The codes of a chunk, each after a byte of its length (ServerReadings).
std::vector<std::string> SplitCodes(const std::string& Chunk) {
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < Chunk.size(); i += 1 + static_cast<unsigned char>(Chunk[i]))
    codes.push_back(Chunk.substr(i + 1, static_cast<unsigned char>(Chunk[i])));
  return codes;
}

// A statement for a connection of Set that reads each of Codes as text of
// Set, a column each.
std::u16string ReadEach(const std::string& Set, const std::vector<std::string>& Codes) {
  std::string sql = "SELECT ";
  for (const std::string& code : Codes)
    sql += (sql.size() > 7 ? ", CAST(x'" : "CAST(x'") + Hex(code) + "' AS VARCHAR(1) CHARACTER SET " + Set + ")";
  return dbxhost::ToUtf16(sql + " FROM RDB$DATABASE");
}

// A statement for a connection of Set: Codes (their bytes one after the
// other) read as text of Set, Text typed in it as a literal and the text of
// its one parameter, each read back by the server as UTF-8 (a binary blob).
std::u16string ReadAndWrite(const std::string& Set, const std::string& Codes, const std::u16string& Text) {
  std::u16string literal;
  for (const char16_t ch : Text) literal += ch == u'\'' ? u"''" : std::u16string(1, ch);
  const std::string text = " AS VARCHAR(1000) CHARACTER SET ";
  return dbxhost::ToUtf16("SELECT CAST(CAST(x'" + Hex(Codes) + "' AS VARCHAR(4000) CHARACTER SET OCTETS)" + text +
                          Set + "), CAST(CAST('") +
         literal +
         dbxhost::ToUtf16("'" + text + "UTF8) AS BLOB SUB_TYPE BINARY), CAST(CAST(CAST(?" + text + Set + ")" +
                          text + "UTF8) AS BLOB SUB_TYPE BINARY) FROM RDB$DATABASE");
}

// Where two texts part: the unit offset and the units there.
std::string Parting(const std::u16string& Got, const std::u16string& Want) {
  const auto at = static_cast<std::size_t>(std::mismatch(Got.begin(), Got.end(), Want.begin(), Want.end()).first -
                                           Got.begin());
  const auto hex = [](const std::u16string& s, std::size_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", i < s.size() ? static_cast<unsigned>(s[i]) : 0u);
    return std::string(i < s.size() ? buf : "(end)");
  };
  return "at unit " + std::to_string(at) + ": " + hex(Got, at) + " where the server has " + hex(Want, at);
}

class CharsetServer : public TextServer {
 protected:
  // On a connection of Set: each of Codes read alone is its character in
  // Text (one unit each: the server reads no code of these sets beyond the
  // Basic Multilingual Plane).
  void ReadEachCode(Handle conn, const std::string& Set, const std::vector<std::string>& Codes,
                    const std::u16string& Text) {
    ASSERT_EQ(Codes.size(), Text.size());
    Handle reader = Query(ReadEach(Set, Codes), conn);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    for (std::size_t i = 0; i < Codes.size(); ++i) {
      const std::u16string got = ReaderWideText(reader, static_cast<std::int64_t>(i));
      EXPECT_EQ(got, Text.substr(i, 1)) << "code " << Hex(Codes[i]) << " alone";
    }
    EXPECT_EQ(Api().DBXBase_Close(reader), 0);
  }

  // On a connection of Set: Codes read as text of Set, and Text typed in a
  // statement and bound to a parameter, read back by the server, are each
  // Text (ReadAndWrite).
  void ReadAndWriteChunk(Handle conn, const std::string& Set, const std::string& Chunk,
                         const std::u16string& Text) {
    const std::vector<std::string> codes = SplitCodes(Chunk);
    ReadEachCode(conn, Set, codes, Text);
    std::string joined;
    for (const std::string& code : codes) joined += code;
    Handle cmd = NewCommand(conn);
    const std::u16string sql = ReadAndWrite(Set, joined, Text);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, sql.c_str(), 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kWideString);
    ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 0, Text.c_str()), 0) << Say(Error(cmd));
    Handle answer = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &answer), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXReader_Next(answer), 0) << Say(Error(answer));
    const std::u16string read = ReaderWideText(answer, 0);
    EXPECT_EQ(read, Text) << "read " << Parting(read, Text);
    for (std::int64_t i = 1; i < 3; ++i) {
      const std::u16string back = dbxhost::ToUtf16(BlobBytes(answer, i));
      EXPECT_EQ(back, Text) << (i == 1 ? "typed " : "bound ") << Parting(back, Text);
    }
    EXPECT_EQ(Api().DBXBase_Close(answer), 0);
  }

  // On a connection of Set, whose single bytes the server reads as Chunks
  // have it (ServerReadings): a statement of ASCII typing each ASCII
  // character 0x01-0x7F in a literal, read back by the server, holds each
  // character where the server writes it as a code that reads back as it
  // (ServerWritesAscii), else what the server reads its byte as. So a set
  // whose server reads each ASCII byte as itself gets the text whole, and
  // one whose server reads a byte otherwise ('\' on SJIS_0208) gets the
  // character from the code it has for it.
  void TypeEveryAsciiCharacter(Handle conn, const std::string& Set,
                               const std::vector<std::pair<std::string, std::u16string>>& Chunks) {
    Handle writes = Query(ServerWritesAscii(Set));
    ASSERT_EQ(Api().DBXReader_Next(writes), 0) << Say(Error(writes));
    const std::string held = BlobBytes(writes, 0);  // 'Y' or 'N' for 0x01-0x7F
    ASSERT_EQ(Api().DBXBase_Close(writes), 0);
    ASSERT_EQ(held.size(), 127u);
    std::u16string byteReads(0x80, u'\0');  // what each single byte reads as
    for (const auto& [chunk, text] : Chunks) {
      const std::vector<std::string> codes = SplitCodes(chunk);
      ASSERT_EQ(codes.size(), text.size());
      for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i].size() == 1 && static_cast<unsigned char>(codes[i][0]) < 0x80)
          byteReads[static_cast<unsigned char>(codes[i][0])] = text[i];
    }
    std::u16string typed, want;
    for (char16_t c = 1; c < 0x80; ++c) {
      typed += c == u'\'' ? std::u16string(u"''") : std::u16string(1, c);
      want += held[c - 1u] == 'Y' ? c : byteReads[c];
    }
    Handle reader = Query(u"SELECT CAST(CAST('" + typed +
                              u"' AS VARCHAR(127) CHARACTER SET UTF8) AS BLOB SUB_TYPE BINARY) FROM RDB$DATABASE",
                          conn);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    const std::u16string back = dbxhost::ToUtf16(BlobBytes(reader, 0));
    EXPECT_EQ(back, want) << "typed ASCII " << Parting(back, want);
    EXPECT_EQ(Api().DBXBase_Close(reader), 0);
  }

  // Text column `ordinal` of the reader's current row through
  // GetWideString, whatever its type.
  std::u16string ReaderWideText(Handle reader, std::int64_t ordinal) {
    char16_t name[64];
    std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
    EXPECT_EQ(
        Api().DBXReader_GetColumnMetadata(reader, ordinal, name, &type, &sub, &length, &precision, &scale, &flags),
        0);
    std::vector<char16_t> buf(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 1, u'#');
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetWideString(reader, ordinal, buf.data(), &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(isNull, 0);
    return std::u16string(buf.data(), std::find(buf.begin(), buf.end() - 1, u'\0') - buf.begin());
  }
};

// Fault: characters were lost or changed with success. glibc's CP1255 and
// CP1258 hold a letter back for a combining mark and were never asked for
// it at the end of a text (WIN1258's 'aéb' read as 'aé'), and where
// glibc's table is not the server's (BIG_5's C7B4 read U+F761 where the
// server reads 'Ж', and 'Ж' could not be written; CP943C, KOI8U,
// ISO8859_7, ISO8859_8, GB18030, GBK, TIS620 likewise) the driver read and
// wrote otherwise than the server. Every character set reads and writes
// each code the server's own table defines as the server does, the server
// being the oracle: on a connection of the set, the codes' text (as
// DBXRow_GetWideString decodes it) is the server's UTF-8 reading of the
// same bytes, and that text typed in a statement and bound through
// SetWideString is read back by the server as those characters.
// Fault: a statement of ASCII went byte for byte on every set, where
// SJIS_0208's server reads 0x5C as U+00A5 (and 0x815F as '\'): every ASCII
// character typed in a statement of ASCII reads back as the server has it
// (TypeEveryAsciiCharacter), on every set.
TEST_P(CharsetServer, EveryCodeReadsAndWritesAsTheServerHasIt) {
  const struct {
    const char* Set;
    Codes Kind;
  } rows[] = {
      {"SJIS_0208", Codes::Double},  {"EUCJ_0208", Codes::EucJp},  {"DOS737", Codes::Single},
      {"DOS437", Codes::Single},     {"DOS850", Codes::Single},    {"DOS865", Codes::Single},
      {"DOS860", Codes::Single},     {"DOS863", Codes::Single},    {"DOS775", Codes::Single},
      {"DOS858", Codes::Single},     {"DOS862", Codes::Single},    {"DOS864", Codes::Single},
      {"ISO8859_1", Codes::Single},  {"ISO8859_2", Codes::Single}, {"ISO8859_3", Codes::Single},
      {"ISO8859_4", Codes::Single},  {"ISO8859_5", Codes::Single}, {"ISO8859_6", Codes::Single},
      {"ISO8859_7", Codes::Single},  {"ISO8859_8", Codes::Single}, {"ISO8859_9", Codes::Single},
      {"ISO8859_13", Codes::Single}, {"KSC_5601", Codes::Double},  {"DOS852", Codes::Single},
      {"DOS857", Codes::Single},     {"DOS861", Codes::Single},    {"DOS866", Codes::Single},
      {"DOS869", Codes::Single},     {"CYRL", Codes::Single},      {"WIN1250", Codes::Single},
      {"WIN1251", Codes::Single},    {"WIN1252", Codes::Single},   {"WIN1253", Codes::Single},
      {"WIN1254", Codes::Single},    {"BIG_5", Codes::Double},     {"GB_2312", Codes::Double},
      {"WIN1255", Codes::Single},    {"WIN1256", Codes::Single},   {"WIN1257", Codes::Single},
      {"KOI8R", Codes::Single},      {"KOI8U", Codes::Single},     {"WIN1258", Codes::Single},
      {"TIS620", Codes::Single},     {"GBK", Codes::Double},       {"CP943C", Codes::Double},
      {"GB18030", Codes::Gb18030},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Set);
    Handle reader = Query(ServerReadings(row.Set, row.Kind));
    std::vector<std::pair<std::string, std::u16string>> chunks;
    while (Api().DBXReader_Next(reader) == 0)
      chunks.emplace_back(BlobBytes(reader, 0), dbxhost::ToUtf16(BlobBytes(reader, 1)));
    ASSERT_EQ(Api().DBXBase_Close(reader), 0);
    ASSERT_FALSE(chunks.empty());
    Handle conn = Connect({{u"ServerCharSet", dbxhost::ToUtf16(row.Set)}});
    for (const auto& [codes, text] : chunks) ReadAndWriteChunk(conn, row.Set, codes, text);
    TypeEveryAsciiCharacter(conn, row.Set, chunks);
  }
}

INSTANTIATE_TEST_SUITE_P(Tcp, CharsetServer,
                         ::testing::Combine(::testing::Values(Target::Tcp), ::testing::Values(250)), ParamName);

INSTANTIATE_TEST_SUITE_P(Targets, TextServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
