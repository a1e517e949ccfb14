// Null flags and byte values through the row exports on the real server
// (TCP and local file): every getter on a null of its column's or output
// parameter's type and on a value (a reader flags null with -1, a command's
// output parameter with 1, a value with 0), a parameter set null, output
// and result parameters after an execution that fails, the byte setter at
// a blob offset and up to its last index, getters refused on a column of
// another type, floats read as integers, and the byte getter into a buffer
// smaller than the value.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

class RowValues : public CommandServer {};

using Api_ = const dbxhost::DriverApi&;

// One getter at the column of its type (reader) and at the output
// parameter of its type (command); -1: none. It reads into a 64-byte
// buffer.
struct Getter {
  const char* Name;
  std::int64_t Column, Parameter;
  std::function<Result(Api_, Handle, std::int64_t, std::uint8_t*, std::int32_t*)> Get;
  bool Wide = false;              // reads the column on a "UseUnicode" connection
  bool NullWritesNothing = true;  // a null leaves the value buffer as it was
};

template <class T>
T* As(std::uint8_t* b) {
  return reinterpret_cast<T*>(b);
}

// The getter of each type, by name.
const auto ReadBoolean = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetBoolean(h, i, As<std::int32_t>(b), n);
};
const auto ReadUInt8 = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetUInt8(h, i, b, n);
};
const auto ReadInt8 = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetInt8(h, i, As<std::int8_t>(b), n);
};
const auto ReadInt16 = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetInt16(h, i, As<std::int16_t>(b), n);
};
const auto ReadInt32 = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetInt32(h, i, As<std::int32_t>(b), n);
};
const auto ReadInt64 = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetInt64(h, i, As<std::int64_t>(b), n);
};
const auto ReadSingle = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetSingle(h, i, As<float>(b), n);
};
const auto ReadDouble = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetDouble(h, i, As<double>(b), n);
};
const auto ReadBcd = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetBcd(h, i, As<dbxhost::Bcd>(b), n);
};
const auto ReadTimeStamp = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetTimeStamp(h, i, As<dbxhost::SQLTimeStamp>(b), n);
};
const auto ReadTime = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetTime(h, i, As<std::int32_t>(b), n);
};
const auto ReadDate = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetDate(h, i, As<std::int32_t>(b), n);
};
const auto ReadString = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetString(h, i, As<char>(b), n);
};
const auto ReadWideString = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetWideString(h, i, As<char16_t>(b), n);
};
const auto ReadFixedBytes = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetFixedBytes(h, i, b, 0, 0, n);
};
// Bytes into a buffer of Length bytes.
auto BytesOf(std::int64_t length) {
  return [length](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
    std::int64_t got = -1;
    return a.DBXRow_GetBytes(h, i, 0, b, 0, 0, length, &got, n);
  };
}
const auto ReadByteLength = [](Api_ a, Handle h, std::int64_t i, std::uint8_t* b, std::int32_t* n) {
  return a.DBXRow_GetByteLength(h, i, As<std::int64_t>(b), n);
};

// The columns of table V and the output parameters of procedure VALS, in
// the order of the getter table; K orders the rows.
constexpr const char16_t* kTable =
    u"CREATE TABLE v (k INTEGER, b BOOLEAN, i16 SMALLINT, i32 INTEGER, i64 BIGINT, f FLOAT, d DOUBLE PRECISION, "
    u"n NUMERIC(18,4), ts TIMESTAMP, tm TIME, dt DATE, s VARCHAR(10), bl BLOB, "
    u"oct CHAR(4) CHARACTER SET OCTETS, voct VARCHAR(4) CHARACTER SET OCTETS)";
constexpr const char16_t* kProcedure =
    u"CREATE PROCEDURE vals (x INTEGER) RETURNS (b BOOLEAN, i16 SMALLINT, i32 INTEGER, i64 BIGINT, f FLOAT, "
    u"d DOUBLE PRECISION, n NUMERIC(18,4), ts TIMESTAMP, tm TIME, dt DATE, s VARCHAR(10), w VARCHAR(10), "
    u"oct CHAR(4) CHARACTER SET OCTETS) AS BEGIN IF (x = 1) THEN BEGIN b = TRUE; i16 = 100; i32 = 7; "
    u"i64 = 9000000000; f = 1.5; d = 2.5; n = 12.3456; ts = '2024-02-29 13:05:09'; tm = '13:05:09'; "
    u"dt = '2024-02-29'; s = 'abc'; w = 'wxyz'; oct = x'01020304'; END END";

const std::vector<Getter>& Getters() {
  static const std::vector<Getter> getters = {
      {"GetBoolean", 1, 1, ReadBoolean},
      {"GetInt16", 2, 2, ReadInt16},
      {"GetInt8", 2, 2, ReadInt8},
      {"GetUInt8", 2, 2, ReadUInt8},
      {"GetInt32", 3, 3, ReadInt32},
      {"GetFixedBytes", 3, 3, ReadFixedBytes},
      {"GetInt64", 4, 4, ReadInt64},
      {"GetSingle", 5, 5, ReadSingle},
      {"GetDouble", 6, 6, ReadDouble},
      {"GetBcd", 7, 7, ReadBcd},
      {"GetTimeStamp", 8, 8, ReadTimeStamp},
      {"GetTime", 9, 9, ReadTime},
      {"GetDate", 10, 10, ReadDate},
      {"GetString", 11, 11, ReadString},
      {"GetWideString", 11, 12, ReadWideString, true},
      {"GetBytes of a blob", 12, -1, BytesOf(16)},
      {"GetByteLength", 12, -1, ReadByteLength, false, false},  // writes the length 0
      {"GetBytes of fixed bytes", 13, 13, BytesOf(4)},
      {"GetBytes of variable bytes", 14, -1, BytesOf(6)},
      // The length GetBytes would write; null exactly where GetBytes says
      // null (it writes the length 0 then).
      {"GetByteLength of fixed bytes", 13, -1, ReadByteLength, false, false},
      {"GetByteLength of variable bytes", 14, -1, ReadByteLength, false, false},
  };
  return getters;
}

// Runs each getter on the current row of a reader (Wide for the getters
// that read on a "UseUnicode" connection) or on a command's output
// parameters (Wide null): answer 0, the null flag exactly Flag, and the
// value buffer untouched for a null or written for a value.
void ExpectNullFlags(Api_ a, Handle row, Handle wide, std::int32_t flag) {
  for (const Getter& g : Getters()) {
    const std::int64_t ordinal = wide != nullptr ? g.Column : g.Parameter;
    if (ordinal < 0) continue;
    SCOPED_TRACE(std::string(g.Name) + " at " + std::to_string(ordinal));
    std::uint8_t buffer[64];
    std::memset(buffer, 0xA5, sizeof buffer);
    std::int32_t isNull = 5;
    ASSERT_EQ(g.Get(a, g.Wide && wide != nullptr ? wide : row, ordinal, buffer, &isNull), 0);
    EXPECT_EQ(isNull, flag);
    const bool written =
        std::any_of(std::begin(buffer), std::end(buffer), [](std::uint8_t c) { return c != 0xA5; });
    if (flag == 0) {
      EXPECT_TRUE(written);
    } else if (g.NullWritesNothing) {
      EXPECT_FALSE(written);
    }
  }
}

TEST_P(RowValues, ReaderGettersFlagANullOfEveryTypeWithMinusOne) {
  Run(kTable);
  Run(u"INSERT INTO v (k) VALUES (1)");
  Run(u"INSERT INTO v VALUES (2, TRUE, 100, 7, 9000000000, 1.5, 2.5, 12.3456, '2024-02-29 13:05:09', "
      u"'13:05:09', '2024-02-29', 'abc', 'blob', x'01020304', x'0102')");
  // Nulls again once every column has been read: the getters' short path.
  Run(u"INSERT INTO v (k) VALUES (3)");
  const std::u16string sql = u"SELECT * FROM v ORDER BY k";
  Handle reader = Query(sql);
  Handle wideReader = Query(sql, Connect({{u"UseUnicode", u"True"}}));
  for (const std::int32_t flag : {-1, 0, -1}) {
    SCOPED_TRACE(flag == 0 ? "values" : "nulls");
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    ASSERT_EQ(Api().DBXReader_Next(wideReader), 0) << Say(Error(wideReader));
    ExpectNullFlags(Api(), reader, wideReader, flag);
    // No row offers a timestamp with offset, null or not.
    dbxhost::SQLTimeStampOffset tso{};
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetTimeStampOffset(reader, 8, &tso, &isNull), 4);
    EXPECT_EQ(isNull, 5);
  }
}

TEST_P(RowValues, OutputParameterGettersFlagANullOfEveryTypeWithOne) {
  Run(kProcedure);
  // On a "UseUnicode" connection: without it, a VARCHAR(10) output of this
  // UTF8 database declared with 11 bytes holds only two characters once a
  // decimal output makes the command describe its outputs.
  Handle cmd = NewCommand(Connect({{u"UseUnicode", u"True"}}), u"Dbx.StoredProcedure");
  const struct {
    std::int64_t Type, Size, Precision = 0, Scale = 0;
  } outputs[] = {{kBool, 2},   {kInt16, 2},  {kInt32, 4},          {kInt64, 8},
                 {kSingle, 4}, {kDouble, 8}, {kFmtBcd, 34, 18, 4}, {kTimeStamp, 16},
                 {kTime, 4},   {kDate, 4},   {kString, 11},        {kWideString, 22},
                 {9, 4}};
  Declare(cmd, 0, kInt32, 4, kIn);
  for (std::size_t i = 0; i < std::size(outputs); ++i)
    Declare(cmd, static_cast<std::int64_t>(i) + 1, outputs[i].Type, outputs[i].Size, kOut, 0, outputs[i].Precision,
            outputs[i].Scale);
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"VALS", 0), 0) << Say(Error(cmd));
  for (const std::int32_t flag : {1, 0}) {
    SCOPED_TRACE(flag == 0 ? "values" : "nulls");
    // A parameter set null reports itself nullable with -1; one with a
    // value with 0.
    ASSERT_EQ(flag == 1 ? Api().DBXWritableRow_SetNull(cmd, 0) : Api().DBXWritableRow_SetInt32(cmd, 0, 1), 0);
    std::int64_t type = 0, sub = 0, size = 0, precision = 0, scale = 0;
    std::int32_t nullable = 5;
    ASSERT_EQ(Api().DBXCommand_GetParameterType(cmd, 0, &type, &sub, &size, &precision, &scale, &nullable), 0);
    EXPECT_EQ(nullable, flag == 1 ? -1 : 0);
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    ExpectNullFlags(Api(), cmd, nullptr, flag);
  }
}

// An output or result parameter holds no value from an earlier execution:
// after one that fails it reads null.
TEST_P(RowValues, OutputAndResultParametersReadNullAfterTheNextExecution) {
  Run(u"CREATE EXCEPTION negative 'negative'");
  Run(u"CREATE PROCEDURE twice (x INTEGER) RETURNS (y INTEGER) AS "
      u"BEGIN IF (x < 0) THEN EXCEPTION negative; y = x * 2; END");
  for (const std::int64_t direction : {std::int64_t{kOut}, std::int64_t{4}}) {
    SCOPED_TRACE(direction);
    Handle cmd = NewCommand(Conn, u"Dbx.StoredProcedure");
    Declare(cmd, 0, kInt32, 4, kIn);
    Declare(cmd, 1, kInt32, 4, direction);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"TWICE", 0), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, 21), 0);
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    std::int32_t y = 0, isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetInt32(cmd, 1, &y, &isNull), 0) << Say(Error(cmd));
    EXPECT_EQ(y, 42);
    EXPECT_EQ(isNull, 0);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, -1), 0);
    EXPECT_EQ(Api().DBXCommand_Execute(cmd, &reader), 65535);
    y = 77;
    ASSERT_EQ(Api().DBXRow_GetInt32(cmd, 1, &y, &isNull), 0) << Say(Error(cmd));
    EXPECT_EQ(isNull, 1);
    EXPECT_EQ(y, 77);
  }
}

// Bytes are written whole: a blob offset is refused with 5 and the
// parameter keeps the value it had.
TEST_P(RowValues, BytesAtABlobOffsetAreRefusedAndChangeNothing) {
  Run(u"CREATE TABLE sb (b BLOB, v VARCHAR(8) CHARACTER SET OCTETS)");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO sb VALUES (?, ?)", 0), 0) << Say(Error(cmd));
  Declare(cmd, 0, kBlob, 0, kIn, 23);
  Declare(cmd, 1, 15, 8);
  const std::uint8_t abc[] = {'a', 'b', 'c'}, xyz[] = {'x', 'y', 'z'};
  for (std::int64_t p : {0, 1}) {
    ASSERT_EQ(Api().DBXWritableRow_SetBytes(cmd, p, 0, abc, 3, 0, 3), 0) << Say(Error(cmd));
    for (std::int64_t offset : {1, 2}) EXPECT_EQ(Api().DBXWritableRow_SetBytes(cmd, p, offset, xyz, 3, 0, 3), 5);
  }
  Handle none = nullptr;
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  Handle reader = Query(u"SELECT b, v FROM sb");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
  std::uint8_t blob[16] = {}, bytes[16] = {};
  std::int64_t got = 0;
  std::int32_t isNull = 0;
  ASSERT_EQ(Api().DBXRow_GetBytes(reader, 0, 0, blob, 0, 0, sizeof blob, &got, &isNull), 0) << Say(Error(reader));
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::memcmp(blob, abc, 3), 0);
  ASSERT_EQ(Api().DBXRow_GetBytes(reader, 1, 0, bytes, 0, 0, sizeof bytes, &got, &isNull), 0)
      << Say(Error(reader));
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::memcmp(bytes + 2, abc, 3), 0);  // after the 16-bit length
}

// SetBytes stores the bytes from ValueOffset up to LastIndex, into a blob
// and into variable bytes alike; Length is the size of the host's buffer,
// which may hold more.
TEST_P(RowValues, BytesAreStoredUpToLastIndexWhateverTheBufferHolds) {
  Run(u"CREATE TABLE lb (k INTEGER, b BLOB, v VARCHAR(8) CHARACTER SET OCTETS)");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO lb VALUES (?, ?, ?)", 0), 0) << Say(Error(cmd));
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kBlob, 0, kIn, 23);
  Declare(cmd, 2, 15, 8);
  const std::uint8_t buffer[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const struct {
    std::int64_t LastIndex, ValueOffset;
    std::string Stored;
  } cases[] = {{3, 0, "abc"}, {6, 2, "cdef"}, {8, 7, "h"}};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, static_cast<std::int32_t>(k)), 0);
    for (const std::int64_t p : {1, 2})
      ASSERT_EQ(Api().DBXWritableRow_SetBytes(cmd, p, 0, buffer, cases[k].LastIndex, cases[k].ValueOffset,
                                              sizeof buffer),
                0)
          << Say(Error(cmd));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  Handle reader = Query(u"SELECT b, v FROM lb ORDER BY k");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    std::uint8_t blob[16] = {}, bytes[16] = {};
    std::int64_t got = 0;
    std::int32_t isNull = 0;
    ASSERT_EQ(Api().DBXRow_GetBytes(reader, 0, 0, blob, 0, 0, sizeof blob, &got, &isNull), 0)
        << Say(Error(reader));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob), static_cast<std::size_t>(got)), c.Stored);
    ASSERT_EQ(Api().DBXRow_GetBytes(reader, 1, 0, bytes, 0, 0, sizeof bytes, &got, &isNull), 0)
        << Say(Error(reader));
    // After the 16-bit length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 2), static_cast<std::size_t>(got)), c.Stored);
  }
}

// A getter of another type than the column's (a date getter on a column
// of another date type or of a number, a number getter on a date; an
// 8-bit text getter on a text blob, which GetBytes reads; a UTF-16 text
// getter on a number) is refused with 5 and writes nothing, neither the
// value nor the null flag: as the first read of a fresh reader, which makes the
// column plans, and once they are made.
TEST_P(RowValues, GettersOfAnotherTypeAreRefusedAndWriteNothing) {
  Run(u"CREATE TABLE o (d DATE, i INTEGER, ts TIMESTAMP, m BLOB SUB_TYPE TEXT)");
  Run(u"INSERT INTO o VALUES ('2024-02-29', 7, '2024-02-29 13:05:09', 'memo')");
  Handle wide = Connect({{u"UseUnicode", u"True"}});
  const struct {
    const char* Name;
    std::int64_t Column;
    decltype(Getter::Get) Get;
    bool Wide = false;  // on a "UseUnicode" connection
  } cases[] = {
      {"GetTimeStamp on DATE", 0, ReadTimeStamp},
      {"GetDate on INTEGER", 1, ReadDate},
      {"GetTime on TIMESTAMP", 2, ReadTime},
      {"GetInt32 on DATE", 0, ReadInt32},
      {"GetDouble on TIMESTAMP", 2, ReadDouble},
      {"GetString on a text blob", 3, ReadString},
      {"GetWideString on INTEGER", 1, ReadWideString, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Handle reader = Query(u"SELECT d, i, ts, m FROM o", c.Wide ? wide : Conn);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    for (const bool planned : {false, true}) {
      SCOPED_TRACE(planned ? "planned" : "a fresh reader");
      if (planned) {
        std::int32_t i = 0, isNull = 0;
        ASSERT_EQ(Api().DBXRow_GetInt32(reader, 1, &i, &isNull), 0) << Say(Error(reader));
      }
      std::uint8_t buffer[64];
      std::memset(buffer, 0xA5, sizeof buffer);
      std::int32_t isNull = 5;
      EXPECT_EQ(c.Get(Api(), reader, c.Column, buffer, &isNull), 5);
      EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](std::uint8_t b) { return b == 0xA5; }));
      EXPECT_EQ(isNull, 5);
    }
  }
}

// A FLOAT or DOUBLE PRECISION read as an integer rounds to the nearest,
// half away from zero; a value that is then beyond the integer's range is
// refused (65535) and nothing is written. 2^63 is beyond a 64-bit integer;
// the double just below it is not, and -2^63 is its least value.
TEST_P(RowValues, FloatsReadAsIntegersRoundHalfAwayFromZeroAndNeverWrap) {
  const struct {
    const char16_t* Value;
    std::optional<std::int64_t> Int32, Int64;  // none: refused
    bool Single = true;                        // read from a FLOAT too
  } cases[] = {
      {u"1.7", 2, 2},
      {u"-1.7", -2, -2},
      {u"2.5", 3, 3},
      {u"-2.5", -3, -3},
      {u"0.49", 0, 0},
      {u"1234567.75", 1234568, 1234568},
      {u"2147483647.5", std::nullopt, 2147483648LL},
      {u"POWER(2e0, 63)", std::nullopt, std::nullopt},
      {u"POWER(2e0, 63) - 1024", std::nullopt, 9223372036854774784LL, false},
      {u"-POWER(2e0, 63)", std::nullopt, std::numeric_limits<std::int64_t>::min()},
      {u"-POWER(2e0, 63) - 2048", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    for (const char16_t* type : {u"FLOAT", u"DOUBLE PRECISION"}) {
      if (!c.Single && type[0] == u'F') continue;
      const std::u16string cast = std::u16string(u"CAST(") + c.Value + u" AS " + type + u")";
      SCOPED_TRACE(Say(cast));
      Handle reader = Query(u"SELECT " + cast + u" FROM RDB$DATABASE");
      ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
      std::int32_t i32 = 77, isNull = 5;
      EXPECT_EQ(Api().DBXRow_GetInt32(reader, 0, &i32, &isNull), c.Int32 ? 0 : 65535);
      EXPECT_EQ(i32, c.Int32.value_or(77));
      std::int64_t i64 = 77;
      EXPECT_EQ(Api().DBXRow_GetInt64(reader, 0, &i64, &isNull), c.Int64 ? 0 : 65535);
      EXPECT_EQ(i64, c.Int64.value_or(77));
    }
  }
}

// Fixed and variable bytes that do not fit the host's buffer answer 14 and
// write nothing, neither in the buffer nor past it.
TEST_P(RowValues, BytesLongerThanTheBufferAnswer14AndWriteNothing) {
  Run(u"CREATE TABLE oc (c CHAR(8) CHARACTER SET OCTETS, v VARCHAR(8) CHARACTER SET OCTETS)");
  Run(u"INSERT INTO oc VALUES (x'0102030405060708', x'0102030405060708')");
  Handle reader = Query(u"SELECT c, v FROM oc");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
  constexpr std::int64_t kRoom = 4;
  for (std::int64_t ordinal : {0, 1}) {
    SCOPED_TRACE(ordinal);
    std::vector<std::uint8_t> guarded(kRoom + 16, 0xEE);
    std::int64_t got = -1;
    std::int32_t isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetBytes(reader, ordinal, 0, guarded.data(), 0, 0, kRoom, &got, &isNull), 14);
    EXPECT_TRUE(std::all_of(guarded.begin(), guarded.end(), [](std::uint8_t c) { return c == 0xEE; }));
    EXPECT_EQ(got, 0);
    // A buffer of exactly that size: nothing is written past it.
    std::vector<std::uint8_t> exact(kRoom, 0xEE);
    EXPECT_EQ(Api().DBXRow_GetBytes(reader, ordinal, 0, exact.data(), 0, 0, kRoom, &got, &isNull), 14);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, RowValues,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
