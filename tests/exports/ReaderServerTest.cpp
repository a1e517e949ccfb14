// Readers through the exports on the real server (TCP and local file):
// column metadata, getters that write exactly their type's width, texts at
// exactly the column's length, blobs through GetBytes at offsets, the
// extreme dates and times, every row's blob across reused fetch blocks, blobs
// of every size with their read deferred or not, array type names within
// the host's length,
// values that follow the current row (and none without one), a million
// rows with flat memory, and a lost connection during a fetch.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

class ReaderServer : public CommandServer {};

struct Meta {
  std::u16string Name;
  std::int64_t Type = 0, Sub = 0, Length = 0, Precision = 0, Scale = 0, Flags = 0;
};

Meta ColumnMeta(const dbxhost::DriverApi& a, Handle reader, std::int64_t ordinal) {
  Meta m;
  char16_t name[257] = {};
  EXPECT_EQ(a.DBXReader_GetColumnMetadata(reader, ordinal, name, &m.Type, &m.Sub, &m.Length, &m.Precision,
                                          &m.Scale, &m.Flags),
            0);
  m.Name = name;
  return m;
}

TEST_P(ReaderServer, ColumnsReportTheirFrameworkTypes) {
  // The connection a host makes: texts are UTF-16.
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  Run(u"CREATE TABLE t (n4 NUMERIC(4), n4s NUMERIC(4,2), memo BLOB SUB_TYPE TEXT, bin BLOB, "
      u"big BIGINT NOT NULL, f FLOAT, s VARCHAR(7) CHARACTER SET UTF8, d NUMERIC(18,3))",
      unicode);
  Run(u"INSERT INTO t VALUES (1234, -12.34, 'x', NULL, 5, 1.5, 'abc', 1.5)", unicode);
  Handle reader = Query(u"SELECT * FROM t", unicode);
  std::int64_t count = 0;
  ASSERT_EQ(Api().DBXReader_GetColumnCount(reader, &count), 0);
  ASSERT_EQ(count, 8);
  struct Want {
    const char16_t* Name;
    std::int64_t Type, Sub, Length;
  };
  const std::int64_t bcd = Version() == 110 ? kBcd : kFmtBcd;
  const Want want[] = {
      {u"N4", kInt32, 0, 4},                              // NUMERIC on SMALLINT reads as a 32-bit integer
      {u"N4S", kDouble, 0, 8},                            // a scale: a double (optimized numerics)
      {u"MEMO", kBlob, 32, -1},                           // text blob: a memo, UTF-16 on this connection
      {u"BIN", kBlob, 23, -1},     {u"BIG", bcd, 0, 34},  // "EnableLargeint" off: a decimal
      {u"F", kDouble, 0, 8},                              // FLOAT is held as a double
      {u"S", kWideString, 31, 15},  // 7 characters of up to two units each (UTF8) and the terminator
      {u"D", bcd, 0, 34},
  };
  for (std::int64_t i = 0; i < count; ++i) {
    const Meta m = ColumnMeta(Api(), reader, i);
    SCOPED_TRACE(Say(m.Name));
    EXPECT_EQ(m.Name, want[i].Name);
    EXPECT_EQ(m.Type, want[i].Type);
    EXPECT_EQ(m.Sub, want[i].Sub);
    if (want[i].Length >= 0) {
      EXPECT_EQ(m.Length, want[i].Length);
    }
  }
  Handle plain = Query(u"SELECT memo FROM t");
  EXPECT_EQ(ColumnMeta(Api(), plain, 0).Sub, 22);  // an 8-bit memo without "UseUnicode"
  Handle large = Query(u"SELECT big FROM t", Connect({{u"EnableLargeint", u"True"}}));
  const Meta big = ColumnMeta(Api(), large, 0);
  EXPECT_EQ(big.Type, kInt64);
  EXPECT_EQ(big.Length, 8);
  EXPECT_EQ(ColumnMeta(Api(), reader, 4).Flags & 1, 0);  // NOT NULL
  EXPECT_EQ(ColumnMeta(Api(), reader, 0).Flags & 1, 1);
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  std::int32_t v = 0, isNull = 0;
  ASSERT_EQ(Api().DBXRow_GetInt32(reader, 0, &v, &isNull), 0);
  EXPECT_EQ(v, 1234);  // the stored SMALLINT as a 32-bit integer
  double d = 0;
  ASSERT_EQ(Api().DBXRow_GetDouble(reader, 1, &d, &isNull), 0);
  EXPECT_DOUBLE_EQ(d, -12.34);
}

TEST_P(ReaderServer, GettersWriteExactlyTheirTypesWidth) {
  Run(u"CREATE TABLE t (b BOOLEAN, i SMALLINT, f FLOAT, big BIGINT, n INTEGER)");
  Run(u"INSERT INTO t VALUES (TRUE, 100, 2.5, 9223372036854775807, -5)");
  Handle reader = Query(u"SELECT b, i, f, big, n FROM t");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  std::int32_t isNull = 0;
  std::uint8_t bytes[9];
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(Api().DBXRow_GetInt8(reader, 1, reinterpret_cast<std::int8_t*>(bytes), &isNull), 0);
  EXPECT_EQ(bytes[0], 100);
  EXPECT_EQ(bytes[1], 0xA5);
  ASSERT_EQ(Api().DBXRow_GetUInt8(reader, 1, bytes, &isNull), 0);
  EXPECT_EQ(bytes[1], 0xA5);
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(Api().DBXRow_GetBoolean(reader, 0, reinterpret_cast<std::int32_t*>(bytes), &isNull), 0);
  EXPECT_EQ(bytes[4], 0xA5);
  std::int32_t b = 0;
  std::memcpy(&b, bytes, 4);
  EXPECT_EQ(b, -1);
  // Any number but zero is true, a negative one too.
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(Api().DBXRow_GetBoolean(reader, 4, reinterpret_cast<std::int32_t*>(bytes), &isNull), 0);
  EXPECT_EQ(bytes[4], 0xA5);
  std::memcpy(&b, bytes, 4);
  EXPECT_EQ(b, -1);
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(Api().DBXRow_GetSingle(reader, 2, reinterpret_cast<float*>(bytes), &isNull), 0);
  EXPECT_EQ(bytes[4], 0xA5);
  std::memset(bytes, 0xA5, sizeof bytes);
  ASSERT_EQ(Api().DBXRow_GetInt64(reader, 3, reinterpret_cast<std::int64_t*>(bytes), &isNull), 0);
  EXPECT_EQ(bytes[8], 0xA5);
  std::int64_t big = 0;
  std::memcpy(&big, bytes, 8);
  EXPECT_EQ(big, 9223372036854775807LL);
}

// The host sizes a text buffer from the column's length, the terminator
// included: the value and its terminator fill it and nothing beyond.
TEST_P(ReaderServer, TextsFillExactlyTheColumnsLength) {
  Run(u"CREATE TABLE t (w VARCHAR(5) CHARACTER SET UTF8, n VARCHAR(5) CHARACTER SET ASCII)");
  Run(u"INSERT INTO t VALUES ('\u00e4bcde', 'vwxyz')");
  const struct {
    bool Unicode;
    std::int64_t Ordinal, Length;
    std::u16string Text;  // as UTF-16, or the UTF-8 bytes widened
  } cases[] = {
      // On a Unicode connection every text comes as UTF8: a character may
      // take two UTF-16 units.
      {true, 0, 11, u"\u00e4bcde"},
      {true, 1, 11, u"vwxyz"},
      {false, 0, 21, u"\u00c3\u00a4bcde"},  // bytes: four for each character the column may hold
      {false, 1, 6, u"vwxyz"},
  };
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Ordinal) + (c.Unicode ? " wide" : " narrow"));
    Handle reader = Query(u"SELECT w, n FROM t", c.Unicode ? unicode : Conn);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0);
    const Meta m = ColumnMeta(Api(), reader, c.Ordinal);
    EXPECT_EQ(m.Type, c.Unicode ? kWideString : kString);
    ASSERT_EQ(m.Length, c.Length);
    const auto size = static_cast<std::size_t>(m.Length);
    std::int32_t isNull = 0;
    std::u16string got;
    if (c.Unicode) {
      std::vector<char16_t> wide(size + 1, u'#');
      ASSERT_EQ(Api().DBXRow_GetWideString(reader, c.Ordinal, wide.data(), &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(wide[size], u'#');
      got = wide.data();
      // A wide column is no 8-bit text.
      char narrow[32];
      EXPECT_EQ(Api().DBXRow_GetString(reader, c.Ordinal, narrow, &isNull), 5);
    } else {
      std::vector<char> narrow(size + 1, '#');
      ASSERT_EQ(Api().DBXRow_GetString(reader, c.Ordinal, narrow.data(), &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(narrow[size], '#');
      for (const char* p = narrow.data(); *p != 0; ++p)
        got += static_cast<char16_t>(static_cast<unsigned char>(*p));
      // As UTF-16 it is the text its bytes stand for, never more units
      // than the column has bytes.
      std::vector<char16_t> wide(size + 1, u'#');
      ASSERT_EQ(Api().DBXRow_GetWideString(reader, c.Ordinal, wide.data(), &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(wide[size], u'#');
      EXPECT_EQ(std::u16string(wide.data()), c.Ordinal == 0 ? u"\u00e4bcde" : u"vwxyz");
    }
    EXPECT_EQ(got, c.Text);
    ASSERT_EQ(Api().DBXBase_Close(reader), 0);
  }
}

// An array column's type name within the host's maximum length, the
// terminator included; a buffer one short gets only the terminator.
TEST_P(ReaderServer, ObjectTypeNamesStayWithinTheMaximumLength) {
  Run(u"CREATE TABLE t (id INTEGER, arr INTEGER[3])");
  Run(u"INSERT INTO t (id) VALUES (1)");
  Handle reader = Query(u"SELECT id, arr FROM t");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  char16_t name[64];
  ASSERT_EQ(Api().DBXRow_GetObjectTypeName(reader, 1, name, sizeof name), 0) << Say(Error(reader));
  const std::u16string full = name;
  ASSERT_FALSE(full.empty());
  std::vector<char16_t> buf(full.size() + 2, u'#');
  const auto exact = static_cast<std::int64_t>((full.size() + 1) * sizeof(char16_t));
  ASSERT_EQ(Api().DBXRow_GetObjectTypeName(reader, 1, buf.data(), exact), 0);
  EXPECT_EQ(std::u16string(buf.data()), full);
  EXPECT_EQ(buf[full.size() + 1], u'#');
  std::fill(buf.begin(), buf.end(), u'#');
  EXPECT_EQ(Api().DBXRow_GetObjectTypeName(reader, 1, buf.data(), exact - 2), 14);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(buf[1], u'#');
  // A column that is no object or array has an empty name.
  ASSERT_EQ(Api().DBXRow_GetObjectTypeName(reader, 0, name, sizeof name), 0);
  EXPECT_EQ(name[0], u'\0');
}

TEST_P(ReaderServer, BlobsReadAtOffsetsClampedToTheirEnd) {
  Run(u"CREATE TABLE t (id INTEGER, b BLOB)");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO t VALUES (?, ?)", 0), 0);
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kBlob, 0, kIn, 23);
  const std::size_t sizes[] = {0, 1, 300 * 1024};
  std::vector<std::uint8_t> data(300 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, static_cast<std::int32_t>(k)), 0);
    ASSERT_EQ(Api().DBXWritableRow_SetBytes(cmd, 1, 0, data.data(), static_cast<std::int64_t>(sizes[k]), 0,
                                            static_cast<std::int64_t>(sizes[k])),
              0)
        << Say(Error(cmd));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  Handle reader = Query(u"SELECT b FROM t ORDER BY id");
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(sizes[k]);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    std::int64_t length = -1;
    std::int32_t isNull = 0;
    ASSERT_EQ(Api().DBXRow_GetByteLength(reader, 0, &length, &isNull), 0);
    EXPECT_EQ(length, static_cast<std::int64_t>(sizes[k]));
    for (std::int64_t offset : {std::int64_t{0}, std::int64_t{1}, std::int64_t{65535}, std::int64_t{300 * 1024}}) {
      std::vector<std::uint8_t> buf(300 * 1024 + 16, 0xEE);
      std::int64_t got = -1;
      // Asking for 300 KB + 8 past the offset: only what exists comes.
      ASSERT_EQ(Api().DBXRow_GetBytes(reader, 0, offset, buf.data(), 0, 0, 300 * 1024 + 8, &got, &isNull), 0);
      const std::int64_t exists = std::max<std::int64_t>(static_cast<std::int64_t>(sizes[k]) - offset, 0);
      EXPECT_EQ(got, std::min<std::int64_t>(exists, 300 * 1024 + 8 - offset));
      if (got > 0) {
        EXPECT_EQ(std::memcmp(buf.data(), data.data() + offset, static_cast<std::size_t>(got)), 0);
      }
      EXPECT_EQ(buf[static_cast<std::size_t>(std::max<std::int64_t>(got, 0))], 0xEE);
    }
  }
}

// A reader reuses its fetch block: the blobs of a block's rows are freed
// as the next block is fetched and their memory goes to the new rows'
// blobs. Every row must still read its own bytes, whatever the sizes and
// nulls on either side of the reuse, and whether or not the host read the
// row before.
TEST_P(ReaderServer, BlobsOfEveryRowReadBackAcrossReusedFetchBlocks) {
  if (Version() != 250) GTEST_SKIP() << "once per target";
  Run(u"CREATE TABLE t (id INTEGER, b BLOB)");
  constexpr int kRows = 70;  // three fetch blocks of the default size, the last one short
  const auto size = [](int Row) -> std::size_t {
    const std::size_t sizes[] = {100 * 1024, 20 * 1024, 300 * 1024, 100, 64 * 1024, 17 * 1024 + 5};
    return sizes[Row % 6] + static_cast<std::size_t>(Row);
  };
  const auto isNull = [](int Row) { return Row % 11 == 4; };
  const auto bytes = [&size](int Row) {
    std::vector<std::uint8_t> b(size(Row));
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<std::uint8_t>(i * 13 + static_cast<std::size_t>(Row) * 29);
    return b;
  };
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO t VALUES (?, ?)", 0), 0);
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kBlob, 0, kIn, 23);
  for (int row = 0; row < kRows; ++row) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, row), 0);
    if (isNull(row)) {
      ASSERT_EQ(Api().DBXWritableRow_SetNull(cmd, 1), 0);
    } else {
      const std::vector<std::uint8_t> b = bytes(row);
      const auto n = static_cast<std::int64_t>(b.size());
      ASSERT_EQ(Api().DBXWritableRow_SetBytes(cmd, 1, 0, b.data(), n, 0, n), 0) << Say(Error(cmd));
    }
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  Handle reader = Query(u"SELECT b FROM t ORDER BY id");
  for (int row = 0; row < kRows; ++row) {
    SCOPED_TRACE(row);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    if (row % 5 == 3) continue;  // rows the host passes over
    std::int64_t length = -1;
    std::int32_t null = -1;
    ASSERT_EQ(Api().DBXRow_GetByteLength(reader, 0, &length, &null), 0);
    ASSERT_EQ(null != 0, isNull(row));
    if (isNull(row)) continue;
    const std::vector<std::uint8_t> expected = bytes(row);
    ASSERT_EQ(length, static_cast<std::int64_t>(expected.size()));
    std::vector<std::uint8_t> got(expected.size());
    std::int64_t read = -1;
    ASSERT_EQ(Api().DBXRow_GetBytes(reader, 0, 0, got.data(), 0, 0, length, &read, &null), 0);
    ASSERT_EQ(read, length);
    EXPECT_TRUE(got == expected);
  }
  EXPECT_EQ(Api().DBXReader_Next(reader), dbxhost::DBXErrEOF);
}

// Every size, around the read's request (64,000 bytes) and half of it,
// reads back byte for byte whenever the server is asked: with the blob read
// whole as its row is fetched (kept for a forward-only reader's block, or
// for every row with "FetchAll"), and with "DeferredBlobRead", where the
// host's first question reads it (its length, which asks the server for
// it, or its bytes); at one row per fetch block and at the default.
TEST_P(ReaderServer, BlobsOfEverySizeReadBackWithTheirReadDeferredOrNot) {
  if (Version() != 250) GTEST_SKIP() << "once per target";
  Run(u"CREATE TABLE t (id INTEGER, b BLOB)");
  const std::int64_t sizes[] = {0, 1, 31999, 32000, 64000, 64001, 300 * 1024 + 1, -1};  // -1: NULL
  const auto bytes = [](std::int64_t Size, int Row) {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(std::max<std::int64_t>(Size, 0)));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 11 + std::size_t(Row) * 5);
    return b;
  };
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO t VALUES (?, ?)", 0), 0);
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kBlob, 0, kIn, 23);
  for (int row = 0; row < static_cast<int>(std::size(sizes)); ++row) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, row), 0);
    const std::vector<std::uint8_t> b = bytes(sizes[row], row);
    const auto n = static_cast<std::int64_t>(b.size());
    ASSERT_EQ(sizes[row] < 0 ? Api().DBXWritableRow_SetNull(cmd, 1)
                             : Api().DBXWritableRow_SetBytes(cmd, 1, 0, b.data(), n, 0, n),
              0)
        << Say(Error(cmd));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  const Props settings[] = {{}, {{u"FetchAll", u"True"}}, {{u"DeferredBlobRead", u"True"}}};
  for (const Props& setting : settings) {
    const Handle connection = setting.empty() ? Conn : Connect(setting);
    for (const std::int64_t rowSet : {1, 0}) {
      SCOPED_TRACE((setting.empty() ? std::string("read at fetch") : Say(setting[0].first)) + ", rows a block " +
                   std::to_string(rowSet));
      const Handle query = NewCommand(connection);
      if (rowSet > 0) {
        ASSERT_EQ(Api().DBXCommand_SetRowSetSize(query, rowSet), 0);
      }
      Handle reader = nullptr;
      ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(query, u"SELECT b FROM t ORDER BY id", &reader), 0);
      for (int row = 0; row < static_cast<int>(std::size(sizes)); ++row) {
        SCOPED_TRACE(sizes[row]);
        ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
        const std::vector<std::uint8_t> expected = bytes(sizes[row], row);
        const auto size = static_cast<std::int64_t>(expected.size());
        std::vector<std::uint8_t> got(expected.size() + 1, 0xEE);
        std::int64_t length = -1, read = -1;
        std::int32_t null = -1;
        // Even rows: the length first; odd rows: the bytes first.
        const auto askLength = [&] { ASSERT_EQ(Api().DBXRow_GetByteLength(reader, 0, &length, &null), 0); };
        if (row % 2 == 0) askLength();
        ASSERT_EQ(Api().DBXRow_GetBytes(reader, 0, 0, got.data(), 0, 0, size + 1, &read, &null), 0)
            << Say(Error(reader));
        if (row % 2 != 0) askLength();
        EXPECT_EQ(null != 0, sizes[row] < 0);
        if (sizes[row] < 0) continue;
        EXPECT_EQ(length, size);
        EXPECT_EQ(read, size);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
        EXPECT_EQ(got[expected.size()], 0xEE);
      }
      EXPECT_EQ(Api().DBXReader_Next(reader), dbxhost::DBXErrEOF);
      EXPECT_EQ(Api().DBXBase_Close(reader), 0);
    }
  }
}

TEST_P(ReaderServer, ExtremeDatesAndTimesReadBack) {
  Run(u"CREATE TABLE t (d DATE, ts TIMESTAMP, tm TIME)");
  Run(u"INSERT INTO t VALUES ('0001-01-01', '9999-12-31 23:59:59.9999', '23:59:59.9999')");
  Handle reader = Query(u"SELECT d, ts, tm FROM t");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  std::int32_t day = 0, ms = 0, isNull = 0;
  ASSERT_EQ(Api().DBXRow_GetDate(reader, 0, &day, &isNull), 0) << Say(Error(reader));
  EXPECT_EQ(day, 1);
  dbxhost::SQLTimeStamp ts{};
  ASSERT_EQ(Api().DBXRow_GetTimeStamp(reader, 1, &ts, &isNull), 0) << Say(Error(reader));
  EXPECT_EQ(ts.Year, 9999);
  EXPECT_EQ(ts.Month, 12);
  EXPECT_EQ(ts.Day, 31);
  EXPECT_EQ(ts.Hour, 23);
  EXPECT_EQ(ts.Minute, 59);
  EXPECT_EQ(ts.Second, 59);
  EXPECT_EQ(ts.Fractions, 999u);  // the tenths of a millisecond dropped, never rounded into the next day
  ASSERT_EQ(Api().DBXRow_GetTime(reader, 2, &ms, &isNull), 0) << Say(Error(reader));
  EXPECT_EQ(ms, 86399999);
}

TEST_P(ReaderServer, AMillionRowsFetchWithFlatMemory) {
  if (Version() != 250) GTEST_SKIP() << "once per target";
  Handle reader = Query(
      u"EXECUTE BLOCK RETURNS (i INTEGER, s VARCHAR(20)) AS BEGIN i = 0; "
      u"WHILE (i < 1000000) DO BEGIN i = i + 1; s = 'row ' || i; SUSPEND; END END");
  std::int64_t rows = 0, sum = 0;
  std::size_t heapAtStart = 0, heapMax = 0;
  Result r = 0;
  while ((r = Api().DBXReader_Next(reader)) == 0) {
    std::int32_t v = 0, isNull = 0;
    ASSERT_EQ(Api().DBXRow_GetInt32(reader, 0, &v, &isNull), 0);
    sum += v;
    ++rows;
    const std::size_t heap = mallinfo2().uordblks;
    if (rows == 10000) heapAtStart = heap;
    if (rows > 10000) heapMax = std::max(heapMax, heap);
  }
  EXPECT_EQ(r, 10) << Say(Error(reader));
  EXPECT_EQ(rows, 1000000);
  EXPECT_EQ(sum, 500000500000LL);
  // One block reused: the heap in use does not grow with the rows.
  EXPECT_LT(heapMax, heapAtStart + 1024 * 1024) << heapAtStart << " -> " << heapMax;
}

// The getters read the current row where the fetch put it: each Next
// moves them on, across blocks of one, two and 25 rows (one block reused,
// or every block kept with "FetchAll"), and once there is no current row
// (before the first, past the last, after the command ran again) they
// answer null and write nothing; a closed reader has let its statement and
// its columns go.
TEST_P(ReaderServer, ValuesFollowTheCurrentRowAndNoneOnceItIsGone) {
  if (Version() != 250) GTEST_SKIP() << "once per target";
  const std::u16string sql =
      u"EXECUTE BLOCK RETURNS (i INTEGER, s VARCHAR(12), t TIMESTAMP) AS BEGIN i = 0; WHILE (i < 7) DO BEGIN "
      u"i = i + 1; s = 'row ' || i; t = DATEADD(i DAY TO TIMESTAMP '2020-01-01 10:00:00'); SUSPEND; END END";
  const auto expectNoRow = [&](Handle reader, Result code) {
    std::int32_t v = 77, isNull = 0;
    EXPECT_EQ(Api().DBXRow_GetInt32(reader, 0, &v, &isNull), code);
    EXPECT_EQ(isNull, code == 0 ? -1 : 0);
    EXPECT_EQ(v, 77);
    char text[16] = "untouched";
    EXPECT_EQ(Api().DBXRow_GetString(reader, 1, text, &isNull), code);
    EXPECT_STREQ(text, "untouched");
  };
  for (const bool fetchAll : {false, true}) {
    const Handle connection = fetchAll ? Connect({{u"FetchAll", u"True"}}) : Conn;
    for (const std::int64_t rowSet : {1, 2, 25}) {
      SCOPED_TRACE((fetchAll ? "FetchAll, " : "") + std::to_string(rowSet) + " rows a block");
      const Handle cmd = NewCommand(connection);
      ASSERT_EQ(Api().DBXCommand_SetRowSetSize(cmd, rowSet), 0);
      for (int run = 0; run < 2; ++run) {
        Handle reader = nullptr;
        ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, sql.c_str(), &reader), 0) << Say(Error(cmd));
        expectNoRow(reader, 0);
        for (std::int32_t i = 1; i <= 7; ++i) {
          ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
          std::int32_t v = 0, isNull = 1;
          ASSERT_EQ(Api().DBXRow_GetInt32(reader, 0, &v, &isNull), 0);
          EXPECT_EQ(v, i);
          EXPECT_EQ(isNull, 0);
          char text[16] = {};
          ASSERT_EQ(Api().DBXRow_GetString(reader, 1, text, &isNull), 0);
          EXPECT_EQ(std::string(text), "row " + std::to_string(i));
          dbxhost::SQLTimeStamp ts{};
          ASSERT_EQ(Api().DBXRow_GetTimeStamp(reader, 2, &ts, &isNull), 0);
          EXPECT_EQ(ts.Day, 1 + i);
          EXPECT_EQ(ts.Hour, 10);
        }
        EXPECT_EQ(Api().DBXReader_Next(reader), 10);
        expectNoRow(reader, 0);
        if (run == 1) {
          EXPECT_EQ(Api().DBXBase_Close(reader), 0);
          expectNoRow(reader, 8);
        }
      }
    }
  }
}

// A reader closed inside a framework transaction keeps its columns until
// the transaction ends and lets the statement go; from then on it has no
// column to read, whatever it answered before.
TEST_P(ReaderServer, AClosedReaderHasNoColumnsOnceItsTransactionEnded) {
  if (Version() != 250) GTEST_SKIP() << "once per target";
  Handle tx = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(Conn, &tx, 0), 0) << Say(Error(Conn));
  Handle reader = Query(u"SELECT 7 AS I FROM RDB$DATABASE");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  ASSERT_EQ(Api().DBXBase_Close(reader), 0);
  std::int32_t v = 77, isNull = 0;
  EXPECT_EQ(Api().DBXRow_GetInt32(reader, 0, &v, &isNull), 0);
  EXPECT_EQ(isNull, -1);
  ASSERT_EQ(Api().DBXConnection_Commit(Conn, tx), 0) << Say(Error(Conn));
  EXPECT_EQ(Api().DBXRow_GetInt32(reader, 0, &v, &isNull), 8);
  std::int64_t count = -1;
  EXPECT_EQ(Api().DBXReader_GetColumnCount(reader, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(v, 77);
}

TEST_P(ReaderServer, ALostConnectionDuringAFetchIsAnError) {
  Handle reader = Query(
      u"EXECUTE BLOCK RETURNS (i INTEGER) AS BEGIN i = 0; WHILE (i < 100000) DO BEGIN i = i + 1; SUSPEND; END END");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  Db->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  Result r = 0;
  int steps = 0;
  while ((r = Api().DBXReader_Next(reader)) == 0 && steps < 200000) ++steps;
  EXPECT_EQ(r, 65535);
  EXPECT_FALSE(Error(reader).empty());
  // No row after the failure.
  std::int32_t v = 77, isNull = 0;
  EXPECT_EQ(Api().DBXRow_GetInt32(reader, 0, &v, &isNull), 0);
  EXPECT_EQ(isNull, -1);
  EXPECT_EQ(v, 77);
  // The close's commit of the reader's transaction fails too, and says so.
  EXPECT_EQ(Api().DBXBase_Close(reader), dbxhost::DBXErrException);
  EXPECT_FALSE(Error(reader).empty());
}

INSTANTIATE_TEST_SUITE_P(Targets, ReaderServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(110, 250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
