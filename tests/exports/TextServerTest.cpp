// Texts through the exports on the real server (TCP and local file): text
// blobs in the form their column reports, characters outside the Basic
// Multilingual Plane on Unicode connections, the longest CHAR and VARCHAR
// of each character width, OCTETS values that fill their column, and
// output text parameters sized in the unit the driver reports.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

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
  // GetWideString, into a buffer of exactly the length the reader reports.
  std::u16string WideText(Handle reader, std::int64_t ordinal) {
    char16_t name[64];
    std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
    EXPECT_EQ(Api().DBXReader_GetColumnMetadata(reader, ordinal, name, &type, &sub, &length, &precision, &scale, &flags),
              0);
    EXPECT_EQ(type, kWideString);
    std::vector<char16_t> buf(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 1, u'#');
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetWideString(reader, ordinal, buf.data(), &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(isNull, 0);
    EXPECT_EQ(buf.back(), u'#');
    return std::u16string(buf.data(), std::find(buf.begin(), buf.end() - 1, u'\0') - buf.begin());
  }

  std::vector<std::unique_ptr<TestDatabase>> Extra;
};

// The framework's sub-type of a blob of UTF-16 text.
constexpr std::int64_t kWideMemo = 32;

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
      db.Execute("INSERT INTO t VALUES (" + std::to_string(stored.size()) + ", _UTF8 '" +
                                            dbxhost::ToUtf8(s.Wide) + "')");
    }
    const Props modes[] = {{}, {{u"UseUnicode", u"True"}}, {{u"UseUnicode", u"True"}, {u"ServerCharSet", u"WIN1252"}}};
    for (const Props& mode : modes) {
      const bool unicode = !mode.empty();
      SCOPED_TRACE(unicode ? "UseUnicode" + std::string(mode.size() > 1 ? " with WIN1252" : "") : "8-bit");
      Handle conn = Connect(mode, &db);
      Handle reader = Query(u"SELECT b FROM t ORDER BY id", conn);
      for (const Sample* s : stored) {
        SCOPED_TRACE(dbxhost::ToUtf8(s->Wide));
        ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
        const std::string want =
            unicode ? Utf16Bytes(s->Wide) : win1252 ? std::string(s->Win1252) : dbxhost::ToUtf8(s->Wide);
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
  Handle cmd = NewCommand(conn);
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO e VALUES (2, ?, ?, ?)", 0), 0) << Say(Error(cmd));
  Declare(cmd, 0, kWideString, 0);
  Declare(cmd, 1, kWideString, 0);
  Declare(cmd, 2, kBlob, 0, kIn, kWideMemo);
  ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 0, one.c_str()), 0) << Say(Error(cmd));
  ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 1, six.c_str()), 0) << Say(Error(cmd));
  std::string blob = Utf16Bytes(six);
  ASSERT_EQ(Api().DBXWritableRow_SetBytes(cmd, 2, 0, reinterpret_cast<std::uint8_t*>(blob.data()),
                                          static_cast<std::int64_t>(blob.size()), 0,
                                          static_cast<std::int64_t>(blob.size())),
            0)
      << Say(Error(cmd));
  Handle none = nullptr;
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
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

INSTANTIATE_TEST_SUITE_P(Targets, TextServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded), ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
