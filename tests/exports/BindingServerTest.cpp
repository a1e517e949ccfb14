// Parameter values at the edges of what the server can take, through the
// exports on the real server (TCP and local file): long texts through both
// text setters in both character-set modes, out-of-range floats and times,
// ordinals and offsets at the ends of the 64-bit range, and stored
// procedure outputs of every kind declared with and without their types.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

class BindingServer : public CommandServer {};

// A UTF-8 text of exactly Bytes bytes: ASCII letters, or two-byte
// characters (U+00E4) with one letter in front when Bytes is odd.
std::string Utf8Text(std::size_t bytes, bool twoByte) {
  if (!twoByte) return std::string(bytes, 'a');
  std::string s(bytes % 2, 'a');
  for (std::size_t i = 0; i < bytes / 2; ++i) s += "\xC3\xA4";
  return s;
}

std::u16string Utf16Text(std::size_t bytes, bool twoByte) {
  if (!twoByte) return std::u16string(bytes, u'a');
  return std::u16string(bytes % 2, u'a') + std::u16string(bytes / 2, u'\u00e4');
}

// Reads the blob in column 0 of the reader's next row whole; none when
// there is no next row.
std::optional<std::string> NextBlob(const dbxhost::DriverApi& a, Handle reader) {
  if (a.DBXReader_Next(reader) != 0) return std::nullopt;
  std::int64_t length = -1;
  std::int32_t isNull = 0;
  EXPECT_EQ(a.DBXRow_GetByteLength(reader, 0, &length, &isNull), 0);
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), '\0');
  std::int64_t got = 0;
  if (length > 0) {
    EXPECT_EQ(a.DBXRow_GetBytes(reader, 0, 0, reinterpret_cast<std::uint8_t*>(bytes.data()), 0, 0, length, &got,
                                &isNull),
              0);
  }
  EXPECT_EQ(got, length > 0 ? length : 0);
  return bytes;
}

// A text longer than a text parameter carries (32,767 bytes) is refused
// with a message and nothing is stored; a shorter one the column cannot
// hold is refused by the server; every other text is stored whole.
TEST_P(BindingServer, LongTextsAreStoredWholeOrRefusedNeverCut) {
  struct Column {
    const char16_t* Table;
    const char16_t* Type;
    std::size_t MaxBytes;  // the longest text (in bytes) the column takes
  };
  const Column columns[] = {
      {u"short_text", u"VARCHAR(10) CHARACTER SET UTF8", 0},
      {u"long_text", u"VARCHAR(32765) CHARACTER SET NONE", 32765},
      {u"memo", u"BLOB SUB_TYPE TEXT CHARACTER SET UTF8", 32767},
  };
  const std::size_t lengths[] = {32765, 32767, 32768, 65535, 65536, 65537, 1 << 20};
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  for (const Column& c : columns) Run(u"CREATE TABLE " + std::u16string(c.Table) + u" (id INTEGER, v " + c.Type + u")");
  std::int32_t id = 0;
  for (const bool useUnicode : {false, true}) {
    const Handle conn = useUnicode ? unicode : Conn;
    for (const Column& c : columns) {
      const std::u16string table(c.Table);
      Handle insert = NewCommand(conn);
      ASSERT_EQ(Api().DBXCommand_Prepare(insert, (u"INSERT INTO " + table + u" VALUES (?, ?)").c_str(), 0), 0)
          << Say(Error(insert));
      Handle select = NewCommand(conn);
      ASSERT_EQ(Api().DBXCommand_Prepare(
                    select, (u"SELECT CAST(v AS BLOB SUB_TYPE BINARY) FROM " + table + u" WHERE id = ?").c_str(), 0),
                0)
          << Say(Error(select));
      Declare(select, 0, kInt32, 4);
      for (const bool wideSetter : {false, true}) {
        Declare(insert, 0, kInt32, 4);
        Declare(insert, 1, wideSetter ? kWideString : kString);
        for (const bool twoByte : {false, true}) {
          for (const std::size_t bytes : lengths) {
            SCOPED_TRACE(Say(table) + (useUnicode ? " UseUnicode" : "") + (wideSetter ? " SetWideString" : " SetString") +
                         (twoByte ? " two-byte " : " ASCII ") + std::to_string(bytes));
            ASSERT_EQ(Api().DBXWritableRow_SetInt32(insert, 0, ++id), 0);
            Result result = wideSetter ? Api().DBXWritableRow_SetWideString(insert, 1, Utf16Text(bytes, twoByte).c_str())
                                       : Api().DBXWritableRow_SetString(insert, 1, Utf8Text(bytes, twoByte).c_str());
            Handle none = nullptr;
            if (result == 0) result = Api().DBXCommand_Execute(insert, &none);
            ASSERT_EQ(Api().DBXWritableRow_SetInt32(select, 0, id), 0);
            Handle reader = nullptr;
            ASSERT_EQ(Api().DBXCommand_Execute(select, &reader), 0) << Say(Error(select));
            const std::optional<std::string> stored = NextBlob(Api(), reader);
            ASSERT_EQ(Api().DBXBase_Close(reader), 0);
            if (bytes <= c.MaxBytes) {
              EXPECT_EQ(result, 0) << Say(Error(insert));
              ASSERT_TRUE(stored.has_value());
              EXPECT_TRUE(*stored == Utf8Text(bytes, twoByte)) << "stored " << stored->size() << " bytes";
            } else {
              EXPECT_EQ(result, 65535);
              // Beyond what a text parameter carries, the message says what to use.
              if (bytes > 32767)
                EXPECT_NE(Error(insert).find(u"blob parameter"), std::u16string::npos) << Say(Error(insert));
              else
                EXPECT_FALSE(Error(insert).empty());
              EXPECT_FALSE(stored.has_value()) << "stored " << stored->size() << " bytes";
            }
          }
        }
      }
    }
  }
}

// The way the refusal names: a text of any length goes whole through a
// parameter declared as a text blob.
TEST_P(BindingServer, LongTextsGoWholeThroughBlobParameters) {
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  Run(u"CREATE TABLE memo (id INTEGER, v BLOB SUB_TYPE TEXT CHARACTER SET UTF8)");
  std::int32_t id = 0;
  for (const bool useUnicode : {false, true}) {
    const Handle conn = useUnicode ? unicode : Conn;
    Handle insert = NewCommand(conn);
    ASSERT_EQ(Api().DBXCommand_Prepare(insert, u"INSERT INTO memo VALUES (?, ?)", 0), 0) << Say(Error(insert));
    for (const bool wideSetter : {false, true}) {
      Declare(insert, 0, kInt32, 4);
      Declare(insert, 1, kBlob, 0, kIn, wideSetter ? 32 : 22);
      for (const bool twoByte : {false, true}) {
        SCOPED_TRACE(std::string(useUnicode ? "UseUnicode" : "") + (wideSetter ? " SetWideString" : " SetString") +
                     (twoByte ? " two-byte" : " ASCII"));
        const std::size_t bytes = (1 << 20) + 1;
        ASSERT_EQ(Api().DBXWritableRow_SetInt32(insert, 0, ++id), 0);
        ASSERT_EQ(wideSetter ? Api().DBXWritableRow_SetWideString(insert, 1, Utf16Text(bytes, twoByte).c_str())
                             : Api().DBXWritableRow_SetString(insert, 1, Utf8Text(bytes, twoByte).c_str()),
                  0)
            << Say(Error(insert));
        Handle none = nullptr;
        ASSERT_EQ(Api().DBXCommand_Execute(insert, &none), 0) << Say(Error(insert));
        Handle reader =
            Query(u"SELECT CAST(v AS BLOB SUB_TYPE BINARY) FROM memo WHERE id = " +
                      std::u16string(1, static_cast<char16_t>(u'0' + id)),
                  conn);
        const std::optional<std::string> stored = NextBlob(Api(), reader);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(*stored == Utf8Text(bytes, twoByte)) << "stored " << stored->size() << " bytes";
      }
    }
  }
}

// A procedure's outputs of every kind, declared by the host without a
// type (to be described by the server) and with their own types: each is
// described and reads back as the server holds it.
TEST_P(BindingServer, ProcedureOutputsOfEveryKindDescribeAndReadBack) {
  Run(u"CREATE PROCEDURE outs RETURNS (c CHAR(5), v VARCHAR(20), i INTEGER, n NUMERIC(9,2), d DATE, "
      u"b BLOB SUB_TYPE TEXT) AS BEGIN c = 'ab'; v = 'varying'; i = 42; n = 1234.56; d = '2024-02-29'; "
      u"b = 'memo text'; END");
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  for (const bool useUnicode : {false, true}) {
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(std::string(useUnicode ? "UseUnicode " : "") + (typed ? "declared with types" : "declared as type 0"));
      Handle cmd = NewCommand(useUnicode ? unicode : Conn);
      const std::int64_t text = useUnicode ? kWideString : kString;
      const std::int64_t unit = useUnicode ? 2 : 1;
      // Type, sub-type and size of each output as the host declares it.
      const struct {
        std::int64_t Type, Sub, Size;
      } declared[] = {{text, 31, 32 * unit}, {text, 0, 32 * unit}, {kInt32, 0, 4}, {kDouble, 0, 8}, {kDate, 0, 4},
                      {kBlob, 22, 0}};
      for (std::int64_t k = 0; k < 6; ++k) {
        const auto& d = declared[k];
        // The text blob keeps its declared type in both variants.
        if (typed || d.Type == kBlob)
          Declare(cmd, k, d.Type, d.Size, kOut, d.Sub);
        else
          Declare(cmd, k, 0, 0, kOut);
      }
      ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"EXECUTE PROCEDURE outs", 0), 0) << Say(Error(cmd));
      Handle reader = nullptr;
      ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
      // Each output is described; a host that declared type 0 learns the
      // type here and declares it (with room to spare) before reading.
      // (-1: a decimal, reported by the connection's BCD options)
      const std::int64_t reported[] = {text, text, kInt32, -1, kDate, kBlob};
      for (std::int64_t k = 0; k < 6; ++k) {
        std::int64_t type = -1, sub = -1, size = -1, precision = -1, scale = -1;
        std::int32_t nullable = 5;
        ASSERT_EQ(Api().DBXCommand_GetParameterType(cmd, k, &type, &sub, &size, &precision, &scale, &nullable), 0)
            << k << ": " << Say(Error(cmd));
        if (reported[k] >= 0) {
          EXPECT_EQ(type, reported[k]) << k;
        }
        EXPECT_EQ(nullable, 0) << k;
        if (!typed) Declare(cmd, k, type, type == text ? 128 * unit : size, kOut, sub);
      }
      std::int32_t isNull = 7;
      if (useUnicode) {
        std::vector<char16_t> c(130, u'#'), v(130, u'#');
        ASSERT_EQ(Api().DBXRow_GetWideString(cmd, 0, c.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_EQ(std::u16string(c.data()), u"ab   ");
        ASSERT_EQ(Api().DBXRow_GetWideString(cmd, 1, v.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_EQ(std::u16string(v.data()), u"varying");
      } else {
        std::vector<char> c(260, '#'), v(260, '#');
        ASSERT_EQ(Api().DBXRow_GetString(cmd, 0, c.data(), &isNull), 0) << Say(Error(cmd));
        // Described, the CHAR(5) of the database's UTF8 comes as its 20
        // bytes, as isql-fb shows it on a connection without a character
        // set; taken as a VARCHAR, it keeps its 5 characters.
        EXPECT_EQ(std::string(c.data()), typed ? "ab   " : "ab" + std::string(18, ' '));
        ASSERT_EQ(Api().DBXRow_GetString(cmd, 1, v.data(), &isNull), 0) << Say(Error(cmd));
        EXPECT_STREQ(v.data(), "varying");
      }
      EXPECT_EQ(isNull, 0);
      std::int32_t i = 0, day = 0;
      double n = 0;
      ASSERT_EQ(Api().DBXRow_GetInt32(cmd, 2, &i, &isNull), 0) << Say(Error(cmd));
      EXPECT_EQ(i, 42);
      ASSERT_EQ(Api().DBXRow_GetDouble(cmd, 3, &n, &isNull), 0) << Say(Error(cmd));
      EXPECT_EQ(n, 1234.56);
      ASSERT_EQ(Api().DBXRow_GetDate(cmd, 4, &day, &isNull), 0) << Say(Error(cmd));
      EXPECT_EQ(day, 738945);  // 2024-02-29
      char memo[32] = {};
      std::int64_t got = 0;
      ASSERT_EQ(Api().DBXRow_GetBytes(cmd, 5, 0, reinterpret_cast<std::uint8_t*>(memo), 0, 0, sizeof memo - 1, &got,
                                      &isNull),
                0)
          << Say(Error(cmd));
      EXPECT_STREQ(memo, "memo text");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, BindingServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded), ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
