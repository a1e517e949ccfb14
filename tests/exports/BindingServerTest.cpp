// Parameter values at the edges of what the server can take, through the
// exports on the real server (TCP and local file): long texts through both
// text setters in both character-set modes, out-of-range floats and times,
// ordinals and offsets at the ends of the 64-bit range, and stored
// procedure outputs of every kind declared with and without their types.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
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
  for (const Column& c : columns)
    Run(u"CREATE TABLE " + std::u16string(c.Table) + u" (id INTEGER, v " + c.Type + u")");
  std::int32_t id = 0;
  for (const bool useUnicode : {false, true}) {
    const Handle conn = useUnicode ? unicode : Conn;
    for (const Column& c : columns) {
      const std::u16string table(c.Table);
      Handle insert = NewCommand(conn);
      ASSERT_EQ(Api().DBXCommand_Prepare(insert, (u"INSERT INTO " + table + u" VALUES (?, ?)").c_str(), 0), 0)
          << Say(Error(insert));
      Handle select = NewCommand(conn);
      ASSERT_EQ(
          Api().DBXCommand_Prepare(
              select, (u"SELECT CAST(v AS BLOB SUB_TYPE BINARY) FROM " + table + u" WHERE id = ?").c_str(), 0),
          0)
          << Say(Error(select));
      Declare(select, 0, kInt32, 4);
      for (const bool wideSetter : {false, true}) {
        Declare(insert, 0, kInt32, 4);
        Declare(insert, 1, wideSetter ? kWideString : kString);
        for (const bool twoByte : {false, true}) {
          for (const std::size_t bytes : lengths) {
            SCOPED_TRACE(Say(table) + (useUnicode ? " UseUnicode" : "") +
                         (wideSetter ? " SetWideString" : " SetString") + (twoByte ? " two-byte " : " ASCII ") +
                         std::to_string(bytes));
            ASSERT_EQ(Api().DBXWritableRow_SetInt32(insert, 0, ++id), 0);
            Result result = wideSetter
                                ? Api().DBXWritableRow_SetWideString(insert, 1, Utf16Text(bytes, twoByte).c_str())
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
        Handle reader = Query(u"SELECT CAST(v AS BLOB SUB_TYPE BINARY) FROM memo WHERE id = " +
                                  std::u16string(1, static_cast<char16_t>(u'0' + id)),
                              conn);
        const std::optional<std::string> stored = NextBlob(Api(), reader);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(*stored == Utf8Text(bytes, twoByte)) << "stored " << stored->size() << " bytes";
      }
    }
  }
}

// Regression: SetString and SetWideString into a binary blob parameter
// stored the text's terminator as a last byte. A blob parameter of any
// sub-type stores a text's bytes only, and exactly the bytes SetBytes
// gives it, trailing zeros included.
TEST_P(BindingServer, BlobParametersStoreTextsWithoutTerminatorAndBytesExactly) {
  Run(u"CREATE TABLE bin (id INTEGER, v BLOB SUB_TYPE BINARY)");
  Run(u"CREATE TABLE memo (id INTEGER, v BLOB SUB_TYPE TEXT CHARACTER SET NONE)");
  enum Setter { kSetString, kSetWideString, kSetBytes };
  using namespace std::string_literals;
  const struct {
    Setter How;
    std::int64_t SubType;  // declared: 0 or 23 binary, 22 text
    std::string Value;     // ASCII for the text setters
    std::string Stored;
  } cases[] = {
      {kSetString, 0, "ab", "ab"},          {kSetString, 23, "ab", "ab"}, {kSetString, 0, "", ""},
      {kSetWideString, 0, "ab", "a\0b\0"s}, {kSetWideString, 23, "", ""}, {kSetBytes, 0, "ab\0\0"s, "ab\0\0"s},
      {kSetBytes, 23, "\0"s, "\0"s},        {kSetString, 22, "ab", "ab"}, {kSetBytes, 22, "ab\0"s, "ab\0"s},
  };
  Handle insertBin = NewCommand(), insertMemo = NewCommand(), selectBin = NewCommand(), selectMemo = NewCommand();
  for (Handle h : {insertBin, insertMemo}) {
    const std::u16string table = h == insertBin ? u"bin" : u"memo";
    ASSERT_EQ(Api().DBXCommand_Prepare(h, (u"INSERT INTO " + table + u" VALUES (?, ?)").c_str(), 0), 0)
        << Say(Error(h));
  }
  for (Handle h : {selectBin, selectMemo}) {
    const std::u16string table = h == selectBin ? u"bin" : u"memo";
    ASSERT_EQ(Api().DBXCommand_Prepare(
                  h, (u"SELECT CAST(v AS BLOB SUB_TYPE BINARY) FROM " + table + u" WHERE id = ?").c_str(), 0),
              0)
        << Say(Error(h));
  }
  std::int32_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.How) + " sub-type " + std::to_string(c.SubType) + " of " +
                 std::to_string(c.Value.size()) + " bytes");
    Handle insert = c.SubType == 22 ? insertMemo : insertBin;
    Handle select = c.SubType == 22 ? selectMemo : selectBin;
    Declare(insert, 0, kInt32, 4);
    Declare(insert, 1, kBlob, 0, kIn, c.SubType);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(insert, 0, ++id), 0);
    const std::u16string wide(c.Value.begin(), c.Value.end());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.Value.data());
    const auto length = static_cast<std::int64_t>(c.Value.size());
    const Result set = c.How == kSetString ? Api().DBXWritableRow_SetString(insert, 1, c.Value.c_str())
                       : c.How == kSetWideString
                           ? Api().DBXWritableRow_SetWideString(insert, 1, wide.c_str())
                           : Api().DBXWritableRow_SetBytes(insert, 1, 0, bytes, length, 0, length);
    ASSERT_EQ(set, 0) << Say(Error(insert));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(insert, &none), 0) << Say(Error(insert));
    Declare(select, 0, kInt32, 4);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(select, 0, id), 0);
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(select, &reader), 0) << Say(Error(select));
    const std::optional<std::string> stored = NextBlob(Api(), reader);
    ASSERT_EQ(Api().DBXBase_Close(reader), 0);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, c.Stored);
  }
}

// Bytes follow the same bound as texts; an output declared larger than an
// XSQLVAR describes reads its value whole.
TEST_P(BindingServer, LongBytesAreRefusedAndLargeOutputsReadWhole) {
  Run(u"CREATE TABLE b (v VARCHAR(32765) CHARACTER SET OCTETS)");
  Run(u"CREATE PROCEDURE ten RETURNS (t VARCHAR(10)) AS BEGIN t = 'abcdefghij'; END");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO b VALUES (?)", 0), 0) << Say(Error(cmd));
  const std::vector<std::uint8_t> data(40000, 0x5A);
  for (const std::int64_t type : {std::int64_t{9}, std::int64_t{15}}) {
    for (const std::int64_t length : {std::int64_t{32765}, std::int64_t{32768}, std::int64_t{40000}}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(length));
      Declare(cmd, 0, type, length);
      Handle none = nullptr;
      Result result = Api().DBXWritableRow_SetBytes(cmd, 0, 0, data.data(), length, 0, length);
      if (result == 0) result = Api().DBXCommand_Execute(cmd, &none);
      if (length <= 32765) {
        EXPECT_EQ(result, 0) << Say(Error(cmd));
      } else {
        EXPECT_EQ(result, 65535);
        EXPECT_NE(Error(cmd).find(u"blob parameter"), std::u16string::npos) << Say(Error(cmd));
      }
    }
  }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM b WHERE OCTET_LENGTH(v) = 32765"), 2);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM b"), 2);

  for (const std::int64_t size : {std::int64_t{40000}, std::int64_t{70000}}) {
    SCOPED_TRACE(size);
    Handle proc = NewCommand();
    Declare(proc, 0, kString, size, kOut);
    ASSERT_EQ(Api().DBXCommand_Prepare(proc, u"EXECUTE PROCEDURE ten", 0), 0) << Say(Error(proc));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(proc, &none), 0) << Say(Error(proc));
    std::vector<char> text(static_cast<std::size_t>(size) + 1, '#');
    std::int32_t isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetString(proc, 0, text.data(), &isNull), 0) << Say(Error(proc));
    EXPECT_STREQ(text.data(), "abcdefghij");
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
      SCOPED_TRACE(std::string(useUnicode ? "UseUnicode " : "") +
                   (typed ? "declared with types" : "declared as type 0"));
      Handle cmd = NewCommand(useUnicode ? unicode : Conn);
      const std::int64_t text = useUnicode ? kWideString : kString;
      const std::int64_t unit = useUnicode ? 2 : 1;
      // Type, sub-type and size of each output as the host declares it.
      const struct {
        std::int64_t Type, Sub, Size;
      } declared[] = {{text, 31, 32 * unit}, {text, 0, 32 * unit}, {kInt32, 0, 4},
                      {kDouble, 0, 8},       {kDate, 0, 4},        {kBlob, 22, 0}};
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
        // The CHAR(5) of the database's UTF8 keeps its 5 characters,
        // described (the server pads its 20 bytes past them) and taken as
        // a VARCHAR alike.
        EXPECT_EQ(std::string(c.data()), "ab   ");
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
      ASSERT_EQ(Api().DBXRow_GetBytes(cmd, 5, 0, reinterpret_cast<std::uint8_t*>(memo), 0, 0, sizeof memo - 1,
                                      &got, &isNull),
                0)
          << Say(Error(cmd));
      EXPECT_STREQ(memo, "memo text");
    }
  }
}

// A finite value beyond a single's range is a conversion error, on the way
// in (a FLOAT parameter) and out (GetSingle on a DOUBLE column or output),
// and nothing is stored; a value in range goes through.
TEST_P(BindingServer, FloatsBeyondASinglesRangeAreRefused) {
  Run(u"CREATE TABLE f (id INTEGER, v FLOAT)");
  Run(u"CREATE TABLE d (id INTEGER, v DOUBLE PRECISION)");
  Run(u"CREATE PROCEDURE big RETURNS (x DOUBLE PRECISION) AS BEGIN x = -1e300; END");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO f VALUES (?, ?)", 0), 0) << Say(Error(cmd));
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kSingle, 4);
  const double max = std::numeric_limits<float>::max();
  const struct {
    double Value;
    bool Fits;
  } values[] = {{1e300, false}, {-1e300, false}, {max * (1 + 1e-7), false},
                {max, true},    {-3e38, true},   {1.5, true}};
  std::int32_t id = 0;
  for (const auto& v : values) {
    SCOPED_TRACE(v.Value);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, ++id), 0);
    if (!v.Fits) {
      EXPECT_EQ(Api().DBXWritableRow_SetDouble(cmd, 1, v.Value), 65535);
      EXPECT_FALSE(Error(cmd).empty());
      continue;
    }
    ASSERT_EQ(Api().DBXWritableRow_SetDouble(cmd, 1, v.Value), 0) << Say(Error(cmd));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM f"), 3);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM f WHERE id = 4 AND v > 3.4e38"), 1);

  Run(u"INSERT INTO d VALUES (1, 1e300)");
  Run(u"INSERT INTO d VALUES (2, 3e38)");
  Handle reader = Query(u"SELECT v FROM d ORDER BY id");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  float single[2] = {7, 7};
  std::int32_t isNull = 0;
  EXPECT_EQ(Api().DBXRow_GetSingle(reader, 0, single, &isNull), 65535);
  EXPECT_EQ(single[0], 7);
  double wide = 0;
  ASSERT_EQ(Api().DBXRow_GetDouble(reader, 0, &wide, &isNull), 0);
  EXPECT_EQ(wide, 1e300);
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  ASSERT_EQ(Api().DBXRow_GetSingle(reader, 0, single, &isNull), 0) << Say(Error(reader));
  EXPECT_EQ(single[0], 3e38f);
  EXPECT_EQ(single[1], 7);

  // An output parameter: the same rule.
  Handle proc = NewCommand();
  Declare(proc, 0, kDouble, 8, kOut);
  ASSERT_EQ(Api().DBXCommand_Prepare(proc, u"EXECUTE PROCEDURE big", 0), 0) << Say(Error(proc));
  Handle none = nullptr;
  ASSERT_EQ(Api().DBXCommand_Execute(proc, &none), 0) << Say(Error(proc));
  single[0] = 7;
  EXPECT_EQ(Api().DBXRow_GetSingle(proc, 0, single, &isNull), 65535);
  EXPECT_EQ(single[0], 7);
  ASSERT_EQ(Api().DBXRow_GetDouble(proc, 0, &wide, &isNull), 0) << Say(Error(proc));
  EXPECT_EQ(wide, -1e300);
}

// A time of day is less than a day: 86,400,000 ms or more (and less than
// 0) is refused, whatever the declared type, never taken modulo a day.
TEST_P(BindingServer, TimesOfADayOrMoreAreRefused) {
  Run(u"CREATE TABLE t (id INTEGER, v TIME, ts TIMESTAMP)");
  for (const std::int64_t type : {kTime, kTimeStamp}) {
    SCOPED_TRACE(type);
    Handle cmd = NewCommand();
    ASSERT_EQ(
        Api().DBXCommand_Prepare(
            cmd, type == kTime ? u"INSERT INTO t (id, v) VALUES (?, ?)" : u"INSERT INTO t (id, ts) VALUES (?, ?)",
            0),
        0)
        << Say(Error(cmd));
    Declare(cmd, 0, kInt32, 4);
    Declare(cmd, 1, type, type == kTime ? 4 : 16);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, static_cast<std::int32_t>(type)), 0);
    for (const std::int32_t bad : {86400000, 86400001, std::numeric_limits<std::int32_t>::max(), -1}) {
      EXPECT_EQ(Api().DBXWritableRow_SetTime(cmd, 1, bad), 65535) << bad;
      EXPECT_FALSE(Error(cmd).empty());
    }
    ASSERT_EQ(Api().DBXWritableRow_SetTime(cmd, 1, 86399999), 0) << Say(Error(cmd));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t WHERE v = '23:59:59.999' OR ts = '1899-12-30 23:59:59.999'"), 2);
}

// Ordinals and offsets at the ends of the 64-bit range answer as any bad
// one does (8 for an ordinal, 14 for a range) and never overflow.
TEST_P(BindingServer, OrdinalsAndOffsetsAtTheEndsOfTheRangeAreRefused) {
  Run(u"CREATE TABLE t (b BLOB)");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO t VALUES (?)", 0), 0) << Say(Error(cmd));
  Declare(cmd, 0, kBlob, 0, kIn, 23);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(Api().DBXWritableRow_SetBytes(cmd, 0, 0, bytes, 4, kMin, 4), 14);
  EXPECT_EQ(Api().DBXWritableRow_SetBytes(cmd, 0, 0, bytes, kMax, kMin, 4), 14);
  EXPECT_EQ(Api().DBXWritableRow_SetBytes(cmd, 0, 0, bytes, kMin, 0, 4), 14);
  EXPECT_EQ(Api().DBXWritableRow_SetBytes(cmd, kMax, 0, bytes, 4, 0, 4), 8);
  ASSERT_EQ(Api().DBXWritableRow_SetBytes(cmd, 0, 0, bytes, 4, 0, 4), 0) << Say(Error(cmd));
  Handle none = nullptr;
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));

  Handle reader = Query(u"SELECT b, 1 FROM t");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  std::uint8_t buffer[64] = {};
  char narrow[64];
  char16_t wide[64];
  dbxhost::Bcd bcd{};
  dbxhost::SQLTimeStamp ts{};
  std::int64_t i64 = 0;
  std::int32_t i32 = 0, isNull = 0;
  std::int16_t i16 = 0;
  std::int8_t i8 = 0;
  double d = 0;
  float f = 0;
  const auto& a = Api();
  const std::vector<std::pair<const char*, std::function<Result(std::int64_t)>>> calls = {
      {"GetColumnMetadata",
       [&](std::int64_t o) {
         return a.DBXReader_GetColumnMetadata(reader, o, wide, &i64, &i64, &i64, &i64, &i64, &i64);
       }},
      {"GetString", [&](std::int64_t o) { return a.DBXRow_GetString(reader, o, narrow, &isNull); }},
      {"GetWideString", [&](std::int64_t o) { return a.DBXRow_GetWideString(reader, o, wide, &isNull); }},
      {"GetBoolean", [&](std::int64_t o) { return a.DBXRow_GetBoolean(reader, o, &i32, &isNull); }},
      {"GetUInt8", [&](std::int64_t o) { return a.DBXRow_GetUInt8(reader, o, buffer, &isNull); }},
      {"GetInt8", [&](std::int64_t o) { return a.DBXRow_GetInt8(reader, o, &i8, &isNull); }},
      {"GetInt16", [&](std::int64_t o) { return a.DBXRow_GetInt16(reader, o, &i16, &isNull); }},
      {"GetInt32", [&](std::int64_t o) { return a.DBXRow_GetInt32(reader, o, &i32, &isNull); }},
      {"GetInt64", [&](std::int64_t o) { return a.DBXRow_GetInt64(reader, o, &i64, &isNull); }},
      {"GetSingle", [&](std::int64_t o) { return a.DBXRow_GetSingle(reader, o, &f, &isNull); }},
      {"GetDouble", [&](std::int64_t o) { return a.DBXRow_GetDouble(reader, o, &d, &isNull); }},
      {"GetBcd", [&](std::int64_t o) { return a.DBXRow_GetBcd(reader, o, &bcd, &isNull); }},
      {"GetTimeStamp", [&](std::int64_t o) { return a.DBXRow_GetTimeStamp(reader, o, &ts, &isNull); }},
      {"GetTime", [&](std::int64_t o) { return a.DBXRow_GetTime(reader, o, &i32, &isNull); }},
      {"GetDate", [&](std::int64_t o) { return a.DBXRow_GetDate(reader, o, &i32, &isNull); }},
      {"GetBytes",
       [&](std::int64_t o) { return a.DBXRow_GetBytes(reader, o, 0, buffer, 0, 0, 8, &i64, &isNull); }},
      {"GetFixedBytes", [&](std::int64_t o) { return a.DBXRow_GetFixedBytes(reader, o, buffer, 0, 0, &isNull); }},
      {"GetByteLength", [&](std::int64_t o) { return a.DBXRow_GetByteLength(reader, o, &i64, &isNull); }},
      {"GetObjectTypeName",
       [&](std::int64_t o) { return a.DBXRow_GetObjectTypeName(reader, o, wide, sizeof wide); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    for (const std::int64_t ordinal : {kMax, kMax - 1, kMin, std::int64_t{2}})
      EXPECT_EQ(call(ordinal), 8) << ordinal;
  }
  // The bytes themselves, and no offset beyond the range.
  std::int64_t got = 0;
  ASSERT_EQ(a.DBXRow_GetBytes(reader, 0, 0, buffer, 0, 0, 4, &got, &isNull), 0) << Say(Error(reader));
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::memcmp(buffer, bytes, 4), 0);
  EXPECT_EQ(a.DBXRow_GetBytes(reader, 0, kMin, buffer, 0, 0, 4, &got, &isNull), 14);
  EXPECT_EQ(a.DBXRow_GetBytes(reader, 0, 0, buffer, 0, kMin, 4, &got, &isNull), 14);
  EXPECT_EQ(a.DBXRow_GetBytes(reader, 0, 0, buffer, 0, 0, kMin, &got, &isNull), 14);
  ASSERT_EQ(a.DBXRow_GetBytes(reader, 0, kMax, buffer, 0, 0, kMax, &got, &isNull), 0) << Say(Error(reader));
  EXPECT_EQ(got, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, BindingServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
