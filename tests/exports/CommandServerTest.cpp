// Commands through the exports on the real server (TCP and local file):
// parameter markers and rows affected, every setter into every column type
// and back through the getters (framework versions 110 and 250), decimals
// beyond the 64-bit range, a command's "EnableLargeint" across a
// reconnect, unsigned parameters beyond their signed form,
// stored procedure output parameters, RETURNING outputs after the inputs,
// the COMMIT and ROLLBACK texts, implicit transactions, a lost connection
// during an execution, closing in any order, and every command, reader
// and row export's answer to wrong-kind and closed handles and to
// ordinals.
#include <algorithm>
#include <cstring>
#include <functional>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

dbxhost::Bcd MakeBcd(const char* digits, int scale = 0) {
  dbxhost::Bcd b{};
  bool negative = *digits == '-';
  if (negative) ++digits;
  const int n = static_cast<int>(std::strlen(digits));
  b.Precision = static_cast<std::uint8_t>(n);
  b.SignSpecialPlaces = static_cast<std::uint8_t>((negative ? 0x80 : 0) | scale);
  for (int i = 0; i < n; ++i) {
    const auto d = static_cast<std::uint8_t>(digits[i] - '0');
    b.Fraction[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return b;
}

TEST_P(CommandServer, MarkersTakeParametersAndRowsAffectedCount) {
  Run(u"CREATE TABLE t (a INTEGER, b VARCHAR(20), c VARCHAR(5))");
  Handle cmd = NewCommand();
  // A "?" inside a string literal or a comment is no marker.
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO t (a, b, c) /* ? */ VALUES (?, ?, '?')", 0), 0)
      << Say(Error(cmd));
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kWideString, 42);
  // "?" markers make no parameters of their own, and declaring reaches
  // nothing: the command counts the parameters set so far.
  std::int64_t count = -1;
  ASSERT_EQ(Api().DBXCommand_GetParameterCount(cmd, &count), 0);
  EXPECT_EQ(count, 0);
  for (std::int32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, i), 0);
    ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 1, u"zeile"), 0);
    Handle reader = reinterpret_cast<Handle>(1);
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    EXPECT_EQ(reader, nullptr);
    std::int64_t rows = 0;
    ASSERT_EQ(Api().DBXCommand_GetRowsAffected(cmd, &rows), 0);
    EXPECT_EQ(rows, 1);
  }
  ASSERT_EQ(Api().DBXCommand_GetParameterCount(cmd, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t WHERE b = 'zeile' AND c = '?'"), 3);
  EXPECT_EQ(Run(u"UPDATE t SET a = a + 1"), 3);

  // A failed statement, here one the server refuses to prepare, counts -1
  // rows, not the last execution's, and keeps the server's message.
  Handle reader = nullptr;
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"INSERT INTO no_such_table VALUES (1)", &reader), 65535);
  EXPECT_NE(Error(cmd).find(u"NO_SUCH_TABLE"), std::u16string::npos) << Say(Error(cmd));
  std::int64_t rows = 0;
  ASSERT_EQ(Api().DBXCommand_GetRowsAffected(cmd, &rows), 0);
  EXPECT_EQ(rows, 0xFFFFFFFF);  // -1 as the 32-bit count widened without sign
}

// Each command reports the rows of its own last execution: whether its
// statement stays prepared ("Prepared") or is freed after each execution,
// in a framework transaction or with the automatic commit, after another
// command ran, after it ran again, after its statement was closed, and
// after a failed execution.
TEST_P(CommandServer, RowsAffectedAreTheCommandsOwnLastExecution) {
  Run(u"CREATE TABLE t (a INTEGER, b INTEGER)");
  for (const char16_t* row :
       {u"INSERT INTO t (a) VALUES (1)", u"INSERT INTO t (a) VALUES (2)", u"INSERT INTO t (a) VALUES (3)"})
    Run(row);
  for (const char16_t* prepared : {u"False", u"True"})
    for (const bool framework : {false, true}) {
      SCOPED_TRACE(Say(std::u16string(u"Prepared ") + prepared) + (framework ? ", framework transaction" : ""));
      Handle c = Connect({{u"Prepared", prepared}});
      Handle tx = nullptr;
      if (framework) {
        ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &tx, 0), 0) << Say(Error(c));
      }
      Handle a = NewCommand(c), b = NewCommand(c);
      auto exec = [&](Handle cmd, const char16_t* sql) {
        Handle reader = nullptr;
        return Api().DBXCommand_ExecuteImmediate(cmd, sql, &reader);
      };
      auto rows = [&](Handle cmd) {
        std::int64_t n = -2;
        EXPECT_EQ(Api().DBXCommand_GetRowsAffected(cmd, &n), 0) << Say(Error(cmd));
        return n;
      };
      const char16_t* update = u"UPDATE t SET b = a WHERE a <= 2";
      ASSERT_EQ(exec(a, update), 0) << Say(Error(a));
      ASSERT_EQ(exec(b, u"UPDATE t SET b = 0 WHERE a <= 3"), 0) << Say(Error(b));
      EXPECT_EQ(rows(a), 2);
      EXPECT_EQ(rows(b), 3);
      ASSERT_EQ(exec(b, u"INSERT INTO t (a) VALUES (0)"), 0) << Say(Error(b));
      ASSERT_EQ(exec(a, update), 0) << Say(Error(a));
      EXPECT_EQ(rows(a), 3);
      EXPECT_EQ(rows(b), 1);
      // Not asked until its statement is gone: ended with the transaction
      // (which frees a statement that stays prepared) and replaced by
      // another text.
      ASSERT_EQ(exec(a, u"DELETE FROM t WHERE a = 0"), 0) << Say(Error(a));
      if (framework) {
        ASSERT_EQ(Api().DBXConnection_Commit(c, tx), 0) << Say(Error(c));
      }
      ASSERT_EQ(Api().DBXCommand_Prepare(a, u"SELECT a FROM t", 0), 0) << Say(Error(a));
      EXPECT_EQ(rows(a), 1);
      // A failed execution (a division by zero at a = 2): -1 as a 32-bit
      // count widened without sign; the other command keeps its own.
      EXPECT_EQ(exec(a, u"UPDATE t SET b = 1 / (a - 2) ORDER BY a"), 65535);
      EXPECT_EQ(rows(a), 0xFFFFFFFF);
      EXPECT_EQ(rows(b), 1);
      // Not asked until its connection is gone.
      if (framework) {
        ASSERT_EQ(Api().DBXConnection_BeginTransaction(c, &tx, 0), 0) << Say(Error(c));
      }
      ASSERT_EQ(exec(a, update), 0) << Say(Error(a));
      ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Say(Error(c));
      EXPECT_EQ(rows(a), 2);
    }
}

// One setter into one column and back through one getter.
struct RoundTrip {
  const char16_t* Column;   // the column's SQL type
  std::int64_t Type, Size;  // the parameter's declared framework type and size
  std::function<Result(const dbxhost::DriverApi&, Handle)> Set;
  std::function<void(const dbxhost::DriverApi&, Handle)> Check;
  bool Unicode = false;  // on a "UseUnicode" connection: texts are wide
};

// Reads the current row's null through the getter of the column's type;
// the null flag it reports.
std::int32_t NullFlag(const dbxhost::DriverApi& a, Handle reader) {
  std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
  char16_t name[257];
  EXPECT_EQ(a.DBXReader_GetColumnMetadata(reader, 0, name, &type, &sub, &length, &precision, &scale, &flags), 0);
  std::int32_t isNull = 0;
  char narrow[64];
  char16_t wide[64];
  dbxhost::SQLTimeStamp ts{};
  std::uint8_t fixed[64];
  const Result got = type == kString       ? a.DBXRow_GetString(reader, 0, narrow, &isNull)
                     : type == kWideString ? a.DBXRow_GetWideString(reader, 0, wide, &isNull)
                     : type == kTimeStamp  ? a.DBXRow_GetTimeStamp(reader, 0, &ts, &isNull)
                                           : a.DBXRow_GetFixedBytes(reader, 0, fixed, 0, 0, &isNull);
  EXPECT_EQ(got, 0) << "type " << type;
  return isNull;
}

// Reads a T through Get(value, null flag): the value, not null, and not a
// byte beyond T's width written.
template <class T, class Get>
void ExpectExactly(Get get, T want) {
  T v[2] = {0, static_cast<T>(0x5A)};
  std::int32_t n = 7;
  ASSERT_EQ(get(v, &n), 0);
  EXPECT_EQ(v[0], want);
  EXPECT_EQ(v[1], static_cast<T>(0x5A));
  EXPECT_EQ(n, 0);
}

void ExpectTimeStamp(const dbxhost::DriverApi& a, Handle reader, const dbxhost::SQLTimeStamp& want) {
  dbxhost::SQLTimeStamp ts{};
  std::int32_t n = 0;
  ASSERT_EQ(a.DBXRow_GetTimeStamp(reader, 0, &ts, &n), 0);
  EXPECT_EQ(std::memcmp(&ts, &want, sizeof ts), 0) << ts.Year << "-" << ts.Month << "-" << ts.Day << " " << ts.Hour
                                                   << ":" << ts.Minute << ":" << ts.Second << "." << ts.Fractions;
}

TEST_P(CommandServer, EverySetterReachesItsColumnAndComesBack) {
  using Api_ = const dbxhost::DriverApi&;
  const std::vector<RoundTrip> cases = {
      {u"SMALLINT", kInt16, 2, [](Api_ a, Handle c) { return a.DBXWritableRow_SetInt16(c, 0, -32768); },
       [](Api_ a, Handle r) {
         ExpectExactly<std::int16_t>([&](auto v, auto n) { return a.DBXRow_GetInt16(r, 0, v, n); }, -32768);
       }},
      {u"SMALLINT", kInt8, 1, [](Api_ a, Handle c) { return a.DBXWritableRow_SetInt8(c, 0, -7); },
       [](Api_ a, Handle r) {
         ExpectExactly<std::int8_t>([&](auto v, auto n) { return a.DBXRow_GetInt8(r, 0, v, n); }, -7);
       }},
      {u"SMALLINT", kUInt8, 1, [](Api_ a, Handle c) { return a.DBXWritableRow_SetUInt8(c, 0, 200); },
       [](Api_ a, Handle r) {
         ExpectExactly<std::uint8_t>([&](auto v, auto n) { return a.DBXRow_GetUInt8(r, 0, v, n); }, 200);
       }},
      {u"INTEGER", kInt32, 4, [](Api_ a, Handle c) { return a.DBXWritableRow_SetInt32(c, 0, 2147483647); },
       [](Api_ a, Handle r) {
         std::int32_t v = 0, n = 0;
         ASSERT_EQ(a.DBXRow_GetInt32(r, 0, &v, &n), 0);
         EXPECT_EQ(v, 2147483647);
         std::int8_t small[2] = {0, 0x5A};
         EXPECT_EQ(a.DBXRow_GetInt8(r, 0, small, &n), 65535);  // out of an 8-bit range: an error, no wrap
         EXPECT_EQ(small[1], 0x5A);
       }},
      {u"BIGINT", kInt64, 8,
       [](Api_ a, Handle c) { return a.DBXWritableRow_SetInt64(c, 0, -9223372036854775807LL); },
       [](Api_ a, Handle r) {
         std::int64_t v = 0;
         std::int32_t n = 0;
         // Reported as a decimal ("EnableLargeint" off) and still read as
         // an exact 64-bit integer.
         ASSERT_EQ(a.DBXRow_GetInt64(r, 0, &v, &n), 0);
         EXPECT_EQ(v, -9223372036854775807LL);
       }},
      {u"DOUBLE PRECISION", kDouble, 8, [](Api_ a, Handle c) { return a.DBXWritableRow_SetDouble(c, 0, 0.1); },
       [](Api_ a, Handle r) {
         double d = 0;
         float f[2] = {0, 9.0f};
         std::int32_t n = 0;
         ASSERT_EQ(a.DBXRow_GetDouble(r, 0, &d, &n), 0);
         EXPECT_EQ(d, 0.1);
         ASSERT_EQ(a.DBXRow_GetSingle(r, 0, f, &n), 0);
         EXPECT_EQ(f[0], 0.1f);
         EXPECT_EQ(f[1], 9.0f);
       }},
      // Fault: a double declared without a size went as the whole 34-byte
      // scratch, which reads as a decimal record (2.5 arrived as NULL).
      {u"DOUBLE PRECISION", kDouble, 0, [](Api_ a, Handle c) { return a.DBXWritableRow_SetDouble(c, 0, 2.5); },
       [](Api_ a, Handle r) {
         double d = 0;
         std::int32_t n = 0;
         ASSERT_EQ(a.DBXRow_GetDouble(r, 0, &d, &n), 0);
         EXPECT_EQ(d, 2.5);
       }},
      {u"FLOAT", kSingle, 4, [](Api_ a, Handle c) { return a.DBXWritableRow_SetSingle(c, 0, 1.5f); },
       [](Api_ a, Handle r) {
         float f[2] = {0, 9.0f};
         std::int32_t n = 0;
         // Version 110 gets singles as doubles; the host's float is 4 bytes all the same.
         ASSERT_EQ(a.DBXRow_GetSingle(r, 0, f, &n), 0);
         EXPECT_EQ(f[0], 1.5f);
         EXPECT_EQ(f[1], 9.0f);
       }},
      {u"NUMERIC(18,4)", kFmtBcd, 34,
       [](Api_ a, Handle c) { return a.DBXWritableRow_SetBcd(c, 0, MakeBcd("-12345678901234", 4)); },
       [](Api_ a, Handle r) {
         dbxhost::Bcd b{};
         std::int32_t n = 0;
         ASSERT_EQ(a.DBXRow_GetBcd(r, 0, &b, &n), 0);
         const dbxhost::Bcd want = MakeBcd("-12345678901234", 4);
         EXPECT_EQ(b.SignSpecialPlaces, want.SignSpecialPlaces);
         double d = 0;
         ASSERT_EQ(a.DBXRow_GetDouble(r, 0, &d, &n), 0);
         EXPECT_DOUBLE_EQ(d, -1234567890.1234);
       }},
      {u"NUMERIC(4)", kInt32, 4, [](Api_ a, Handle c) { return a.DBXWritableRow_SetInt32(c, 0, -1234); },
       [](Api_ a, Handle r) {
         std::int32_t v = 0, n = 0;
         ASSERT_EQ(a.DBXRow_GetInt32(r, 0, &v, &n), 0);
         EXPECT_EQ(v, -1234);
       }},
      {u"BOOLEAN", kBool, 2, [](Api_ a, Handle c) { return a.DBXWritableRow_SetBoolean(c, 0, 256); },
       [](Api_ a, Handle r) {
         std::int32_t v = 0, n = 0;
         ASSERT_EQ(a.DBXRow_GetBoolean(r, 0, &v, &n), 0);
         EXPECT_EQ(v, -1);  // 256 is true, not its zero low byte
       }},
      {u"VARCHAR(10) CHARACTER SET ASCII", kString, 11,
       [](Api_ a, Handle c) { return a.DBXWritableRow_SetString(c, 0, "abc"); },
       [](Api_ a, Handle r) {
         char v[16];
         std::int32_t n = 0;
         ASSERT_EQ(a.DBXRow_GetString(r, 0, v, &n), 0);
         EXPECT_STREQ(v, "abc");
       }},
      {u"VARCHAR(10) CHARACTER SET UTF8", kWideString, 22,
       [](Api_ a, Handle c) { return a.DBXWritableRow_SetWideString(c, 0, u"\u00e4bc"); },
       [](Api_ a, Handle r) {
         std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
         char16_t name[257];
         ASSERT_EQ(a.DBXReader_GetColumnMetadata(r, 0, name, &type, &sub, &length, &precision, &scale, &flags), 0);
         EXPECT_EQ(type, kWideString);
         std::vector<char16_t> v(static_cast<std::size_t>(length) + 4, u'#');
         std::int32_t n = 0;
         ASSERT_EQ(a.DBXRow_GetWideString(r, 0, v.data(), &n), 0);
         EXPECT_EQ(std::u16string(v.data()), u"\u00e4bc");
       },
       true},
      {u"DATE", kDate, 4, [](Api_ a, Handle c) { return a.DBXWritableRow_SetDate(c, 0, 1); },
       [](Api_ a, Handle r) {
         std::int32_t v = 0, n = 0;
         ASSERT_EQ(a.DBXRow_GetDate(r, 0, &v, &n), 0);
         EXPECT_EQ(v, 1);  // 0001-01-01
       }},
      {u"TIME", kTime, 4, [](Api_ a, Handle c) { return a.DBXWritableRow_SetTime(c, 0, 86399999); },
       [](Api_ a, Handle r) {
         std::int32_t v = 0, n = 0;
         ASSERT_EQ(a.DBXRow_GetTime(r, 0, &v, &n), 0);
         EXPECT_EQ(v, 86399999);
       }},
      {u"TIMESTAMP", kTimeStamp, 16,
       [](Api_ a, Handle c) {
         return a.DBXWritableRow_SetTimeStamp(c, 0, dbxhost::SQLTimeStamp{9999, 12, 31, 23, 59, 59, 999});
       },
       [](Api_ a, Handle r) {
         ExpectTimeStamp(a, r, {9999, 12, 31, 23, 59, 59, 999});
       }},
      {u"TIMESTAMP", kTimeStamp, 16,
       [](Api_ a, Handle c) {
         return a.DBXWritableRow_SetTimeStampOffset(c, 0,
                                                    dbxhost::SQLTimeStampOffset{2024, 2, 29, 13, 5, 9, 7, 2, 0});
       },
       // The wall-clock time goes into a column without a zone.
       [](Api_ a, Handle r) {
         ExpectTimeStamp(a, r, {2024, 2, 29, 13, 5, 9, 7});
       }},
  };
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RoundTrip& c = cases[i];
    SCOPED_TRACE(Say(c.Column) + " as type " + std::to_string(c.Type));
    const Handle conn = c.Unicode ? unicode : Conn;
    // A table of its own: the statements of earlier cases may still hold theirs.
    const std::u16string table = u"rt" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    Run(u"CREATE TABLE " + table + u" (v " + c.Column + u")", conn);
    Handle cmd = NewCommand(conn);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, (u"INSERT INTO " + table + u" (v) VALUES (?)").c_str(), 0), 0)
        << Say(Error(cmd));
    Declare(cmd, 0, c.Type, c.Size);
    ASSERT_EQ(c.Set(Api(), cmd), 0) << Say(Error(cmd));
    Handle none = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    // And a null.
    ASSERT_EQ(Api().DBXWritableRow_SetNull(cmd, 0), 0);
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));

    Handle reader = Query(u"SELECT v FROM " + table + u" ORDER BY v NULLS LAST", conn);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    EXPECT_EQ(NullFlag(Api(), reader), 0);
    c.Check(Api(), reader);
    ASSERT_EQ(Api().DBXReader_Next(reader), 0);
    EXPECT_EQ(NullFlag(Api(), reader), -1);
    EXPECT_EQ(Api().DBXReader_Next(reader), 10);
    ASSERT_EQ(Api().DBXBase_Close(reader), 0);
  }
}

// An unsigned declaration is kept in the signed integer of its width: a
// value beyond that is refused, never wrapped into a negative number.
TEST_P(CommandServer, UnsignedParametersRefuseWhatTheirSignedFormCannotHold) {
  Run(u"CREATE TABLE u (v BIGINT)");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO u VALUES (?)", 0), 0);
  Handle none = nullptr;
  const struct {
    std::int64_t Type, Size, Fits, Beyond;
  } cases[] = {{12, 2, 32767, 32768}, {13, 4, 2147483647, 2147483648LL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    Declare(cmd, 0, c.Type, c.Size);
    ASSERT_EQ(Api().DBXWritableRow_SetInt64(cmd, 0, c.Fits), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
    EXPECT_EQ(Api().DBXWritableRow_SetInt64(cmd, 0, c.Beyond), 65535);
    EXPECT_EQ(Api().DBXWritableRow_SetInt64(cmd, 0, -1), 65535);
  }
  EXPECT_EQ(Scalar(u"SELECT MIN(v) FROM u"), 32767);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM u"), 2);
}

TEST_P(CommandServer, DecimalsBeyondSixtyFourBitsNeverWrap) {
  Run(u"CREATE TABLE big (v BIGINT)");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO big VALUES (?)", 0), 0);
  Declare(cmd, 0, kFmtBcd, 34, kIn, 0, 19, 0);
  Handle none = nullptr;
  ASSERT_EQ(Api().DBXWritableRow_SetBcd(cmd, 0, MakeBcd("9223372036854775807")), 0);
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  ASSERT_EQ(Api().DBXWritableRow_SetBcd(cmd, 0, MakeBcd("9999999999999999999")), 0);
  EXPECT_EQ(Api().DBXCommand_Execute(cmd, &none), 65535);
  EXPECT_FALSE(Error(cmd).empty());
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM big"), 1);
  EXPECT_EQ(Scalar(u"SELECT MAX(v) FROM big"), 9223372036854775807LL);
}

// A command keeps the "EnableLargeint" it was made with, while the
// connection's options stay set across Disconnect and Connect until set
// again. A command made with it off and run after a Connect that turned it
// on reports a BIGINT as a decimal (25, or 8 to framework 110) while its record holds the 64-bit
// integer the connection now describes: every getter reads the value
// whole, the decimal both on a fresh reader (before the column plans are
// made) and once they are (straight from the record).
TEST_P(CommandServer, ACommandKeepsItsLargeintSettingAcrossAReconnect) {
  Run(u"CREATE TABLE big (v BIGINT)");
  Run(u"INSERT INTO big VALUES (5000000000)");
  Handle c = Connect();
  Handle made = NewCommand(c);
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Say(Error(c));
  ASSERT_EQ(Login(c, {{u"EnableLargeint", u"True"}}), 0) << Say(Error(c));
  const auto columnType = [&](Handle reader) {
    std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
    char16_t name[257];
    EXPECT_EQ(Api().DBXReader_GetColumnMetadata(reader, 0, name, &type, &sub, &length, &precision, &scale, &flags),
              0);
    return type;
  };
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(made, u"SELECT v FROM big", &reader), 0) << Say(Error(made));
  EXPECT_EQ(columnType(reader), Version() == 110 ? kBcd : kFmtBcd);
  ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
  const dbxhost::Bcd want = MakeBcd("5000000000");
  std::int32_t isNull = 5;
  for (const char* road : {"a fresh reader", "planned"}) {
    SCOPED_TRACE(road);
    dbxhost::Bcd bcd{};
    ASSERT_EQ(Api().DBXRow_GetBcd(reader, 0, &bcd, &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(std::memcmp(&bcd, &want, sizeof bcd), 0);
    EXPECT_EQ(isNull, 0);
    std::int64_t i64 = 0;
    ASSERT_EQ(Api().DBXRow_GetInt64(reader, 0, &i64, &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(i64, 5000000000LL);
    double d = 0;
    ASSERT_EQ(Api().DBXRow_GetDouble(reader, 0, &d, &isNull), 0) << Say(Error(reader));
    EXPECT_EQ(d, 5e9);
  }
  // A Connect that names no option keeps the one set before: a new command
  // reports the 64-bit integer.
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Say(Error(c));
  ASSERT_EQ(Login(c), 0) << Say(Error(c));
  Handle later = Query(u"SELECT v FROM big", c);
  EXPECT_EQ(columnType(later), kInt64);
}

// Output texts fill the declared size exactly: ten characters and the
// terminator in 11 bytes, or in 22 bytes as UTF-16.
TEST_P(CommandServer, StoredProcedureOutputParameters) {
  Run(u"CREATE PROCEDURE twice (x INTEGER) RETURNS (y INTEGER, t VARCHAR(10)) AS "
      u"BEGIN y = x * 2; t = 'abcdefghij'; END");
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    Handle cmd = NewCommand(wide ? unicode : Conn, u"Dbx.StoredProcedure");
    Declare(cmd, 0, kInt32, 4, kIn);
    Declare(cmd, 1, kInt32, 4, kOut);
    Declare(cmd, 2, wide ? kWideString : kString, wide ? 22 : 11, kOut);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"TWICE", 0), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, 21), 0) << Say(Error(cmd));
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    std::int32_t y = 0, isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetInt32(cmd, 1, &y, &isNull), 0) << Say(Error(cmd));
    EXPECT_EQ(y, 42);
    EXPECT_EQ(isNull, 0);
    if (wide) {
      std::vector<char16_t> text(12, u'#');
      ASSERT_EQ(Api().DBXRow_GetWideString(cmd, 2, text.data(), &isNull), 0) << Say(Error(cmd));
      EXPECT_EQ(std::u16string(text.data()), u"abcdefghij");
      EXPECT_EQ(text[11], u'#');
    } else {
      std::vector<char> text(12, '#');
      ASSERT_EQ(Api().DBXRow_GetString(cmd, 2, text.data(), &isNull), 0) << Say(Error(cmd));
      EXPECT_STREQ(text.data(), "abcdefghij");
      EXPECT_EQ(text[11], '#');
    }
    // Ordinals at both bounds answer 8 and write nothing.
    y = 77;
    EXPECT_EQ(Api().DBXRow_GetInt32(cmd, -1, &y, &isNull), 8);
    EXPECT_EQ(Api().DBXRow_GetInt32(cmd, 3, &y, &isNull), 8);
    EXPECT_EQ(y, 77);
  }
}

// Fault: a RETURNING statement whose host declared only its "?" inputs
// (as dbxsql does) was refused with two or more outputs ("Unknown data
// type of parameter RET_X") and returned nothing with one: its outputs
// took the ordinals of the inputs. It was refused too when an item held
// no name (a string), which made no output, or a function's commas,
// which made two. Each item is one output, after the inputs, typed by the
// statement: read after the execute that ran with only the inputs
// declared, and again after a second execute that finds them declared;
// with the statement kept prepared ("Prepared") or not.
TEST_P(CommandServer, ReturningOutputsFollowTheInputsTheHostDeclared) {
  constexpr std::int64_t kNull = -1;
  struct Case {
    const char16_t* SQL;
    std::vector<std::int32_t> Inputs[2];    // of the first and the second execute
    std::vector<std::int64_t> Returned[2];  // kNull: null
    std::vector<std::int64_t> Stored;       // id, n of every row afterwards, by id
  } cases[] = {
      {u"INSERT INTO rt (id) VALUES (?) RETURNING id", {{10}, {20}}, {{10}, {20}}, {10, kNull, 20, kNull, 63, 7}},
      {u"INSERT INTO rt (id) VALUES (?) RETURNING id, id AS x",
       {{10}, {20}},
       {{10, 10}, {20, 20}},
       {10, kNull, 20, kNull, 63, 7}},
      {u"INSERT INTO rt (id, n) VALUES (?, ?) RETURNING id, id * 2 AS d, n",
       {{10, 11}, {20, 21}},
       {{10, 20, 11}, {20, 40, 21}},
       {10, 11, 20, 21, 63, 7}},
      {u"UPDATE rt SET id = ? WHERE id = ? RETURNING old.id, new.id, n",
       {{64, 63}, {65, 64}},
       {{63, 64, 7}, {64, 65, 7}},
       {65, 7}},
      {u"DELETE FROM rt WHERE id = ? RETURNING n, id", {{63}, {99}}, {{7, 63}, {kNull, kNull}}, {}},
      // An item without a name; commas between a function's arguments.
      {u"UPDATE rt SET n = ? WHERE id = ? RETURNING '5', n",
       {{8, 63}, {9, 64}},
       {{5, 8}, {kNull, kNull}},
       {63, 8}},
      {u"UPDATE rt SET n = ? WHERE id = ? RETURNING COALESCE(old.n, -1), n",
       {{8, 63}, {9, 64}},
       {{7, 8}, {kNull, kNull}},
       {63, 8}},
      {u"UPDATE OR INSERT INTO rt (id, n) VALUES (?, ?) MATCHING (id) RETURNING old.n, new.n, id + 0",
       {{63, 9}, {70, 1}},
       {{7, 9, 63}, {kNull, 1, 70}},
       {63, 9, 70, 1}},
  };
  Run(u"CREATE TABLE rt (id INTEGER, n INTEGER)");
  auto stored = [&](Handle conn) {
    std::vector<std::int64_t> rows;
    Handle reader = Query(u"SELECT id, n FROM rt ORDER BY id", conn);
    while (Api().DBXReader_Next(reader) == 0)
      for (std::int64_t c = 0; c < 2; ++c) {
        std::int64_t v = 0;
        std::int32_t isNull = 0;
        EXPECT_EQ(Api().DBXRow_GetInt64(reader, c, &v, &isNull), 0) << Say(Error(reader));
        rows.push_back(isNull != 0 ? kNull : v);
      }
    EXPECT_EQ(Api().DBXBase_Close(reader), 0);
    return rows;
  };
  for (const char16_t* prepared : {u"False", u"True"}) {
    Handle conn = Connect({{u"Prepared", prepared}});
    for (const Case& c : cases) {
      SCOPED_TRACE(Say(std::u16string(u"Prepared ") + prepared + u": " + c.SQL));
      Run(u"DELETE FROM rt", conn);
      Run(u"INSERT INTO rt VALUES (63, 7)", conn);
      Handle cmd = NewCommand(conn);
      ASSERT_EQ(Api().DBXCommand_Prepare(cmd, c.SQL, static_cast<std::int64_t>(c.Inputs[0].size())), 0)
          << Say(Error(cmd));
      const auto inputs = static_cast<std::int64_t>(c.Inputs[0].size());
      for (std::int64_t i = 0; i < inputs; ++i) Declare(cmd, i, kInt32, 4);
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        for (std::int64_t i = 0; i < inputs; ++i)
          ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, i, c.Inputs[run][static_cast<std::size_t>(i)]), 0)
              << Say(Error(cmd));
        Handle reader = nullptr;
        ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
        EXPECT_EQ(reader, nullptr);
        const std::vector<std::int64_t>& want = c.Returned[run];
        std::int64_t count = -1;
        ASSERT_EQ(Api().DBXCommand_GetParameterCount(cmd, &count), 0);
        EXPECT_EQ(count, inputs + static_cast<std::int64_t>(want.size()));
        std::vector<std::int64_t> got;
        for (std::size_t k = 0; k < want.size(); ++k) {
          const std::int64_t ordinal = inputs + static_cast<std::int64_t>(k);
          Declare(cmd, ordinal, 0, 0, kOut);
          std::int64_t v = 0;
          std::int32_t isNull = 5;
          EXPECT_EQ(Api().DBXRow_GetInt64(cmd, ordinal, &v, &isNull), 0) << Say(Error(cmd));
          got.push_back(isNull != 0 ? kNull : v);
        }
        EXPECT_EQ(got, want);
      }
      EXPECT_EQ(stored(conn), c.Stored);
    }
  }
  // An input never set is not sent, with outputs as without: the server
  // refuses the statement and nothing is stored; one before a set input is
  // sent as null.
  Run(u"DELETE FROM rt");
  for (const char16_t* sql : {u"INSERT INTO rt VALUES (?, ?)", u"INSERT INTO rt VALUES (?, ?) RETURNING id, n"}) {
    SCOPED_TRACE(Say(sql));
    for (const std::int64_t set : {0, 1}) {
      Handle cmd = NewCommand();
      ASSERT_EQ(Api().DBXCommand_Prepare(cmd, sql, 2), 0) << Say(Error(cmd));
      Declare(cmd, set, kInt32, 4);
      ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, set, 5), 0) << Say(Error(cmd));
      Handle reader = nullptr;
      if (set == 0) {
        EXPECT_EQ(Api().DBXCommand_Execute(cmd, &reader), 65535);
        EXPECT_NE(Error(cmd).find(u"expected 2, got 1"), std::u16string::npos) << Say(Error(cmd));
      } else {
        EXPECT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
      }
    }
  }
  EXPECT_EQ(stored(Conn), (std::vector<std::int64_t>{kNull, 5, kNull, 5}));
}


TEST_P(CommandServer, ImplicitTransactionsAutocommitAndRollBackOnFailure) {
  Run(u"CREATE TABLE t (a INTEGER NOT NULL)");
  Handle other = Connect();
  Run(u"INSERT INTO t VALUES (1)");
  // Committed at once: another connection sees it.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 1);
  // A failed statement leaves nothing behind and the connection usable.
  Handle cmd = NewCommand();
  Handle reader = nullptr;
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"INSERT INTO t VALUES (NULL)", &reader), 65535);
  Run(u"INSERT INTO t VALUES (2)");
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 2);

  // Inside a framework transaction nothing is committed until the framework
  // ends it, and a failed statement does not roll it back.
  Handle tx = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(Conn, &tx, 0), 0);
  Run(u"INSERT INTO t VALUES (3)");
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"INSERT INTO t VALUES (NULL)", &reader), 65535);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 2);
  ASSERT_EQ(Api().DBXConnection_Commit(Conn, tx), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 3);
}

// Fault: a statement whose work failed only at its automatic commit (a
// unique index over duplicates, the drop of a table in use) reported the
// error and left the default transaction open with the work pending:
// every later statement failed with that error, also inserts into other
// tables, while the connection's own count saw their rows, which went at
// disconnect. The commit's error is the statement's, its work is rolled
// back and the next statement starts clean, whether the commit follows
// the execute or the close of the statement's reader.
TEST_P(CommandServer, AFailedAutomaticCommitRollsTheStatementBack) {
  Run(u"CREATE TABLE t (a INTEGER)");
  Run(u"CREATE TABLE u (id INTEGER)");
  Run(u"INSERT INTO u VALUES (1)");
  Run(u"INSERT INTO u VALUES (1)");
  Run(u"CREATE PROCEDURE index_u RETURNS (n INTEGER) AS BEGIN "
      u"EXECUTE STATEMENT 'CREATE UNIQUE INDEX ux ON u (id)'; n = 1; SUSPEND; END");
  // Another connection's open query keeps u in use.
  Handle user = Query(u"SELECT id FROM u", Connect());
  struct Case {
    const char16_t* SQL;
    bool Reader;  // the work is committed when its reader closes
    const char16_t* Error;
  } cases[] = {
      {u"CREATE UNIQUE INDEX ux ON u (id)", false, u"attempt to store duplicate value"},
      {u"SELECT n FROM index_u", true, u"attempt to store duplicate value"},
      {u"DROP TABLE u", false, u"in use"},
  };
  std::int64_t inserted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Say(c.SQL));
    Handle cmd = NewCommand();
    Handle reader = nullptr;
    if (c.Reader) {
      ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, c.SQL, &reader), 0) << Say(Error(cmd));
      ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
      // The reader's close answers the failure, kept on the reader.
      EXPECT_EQ(Api().DBXBase_Close(reader), dbxhost::DBXErrException);
      EXPECT_NE(Error(reader).find(c.Error), std::u16string::npos) << Say(Error(reader));
    } else {
      EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, c.SQL, &reader), 65535);
      EXPECT_NE(Error(cmd).find(c.Error), std::u16string::npos) << Say(Error(cmd));
    }
    EXPECT_EQ(Run(u"INSERT INTO t VALUES (1)"), 1);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t"), ++inserted);
  }
  EXPECT_EQ(Api().DBXBase_Close(user), 0);
  ASSERT_EQ(Api().DBXConnection_Disconnect(Conn), 0) << Say(Error(Conn));
  ASSERT_EQ(Login(Conn), 0) << Say(Error(Conn));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t"), inserted);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM u"), 2);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'UX'"), 0);
}

// Fault: with the automatic commit, a statement that returns rows and
// writes commits when its reader closes; a commit the server refused there
// (a COMMIT trigger; a connection lost at that moment takes the same road)
// rolled the work back while DBXBase_Close answered 0: the host reported
// success and the row was lost. The close answers the failure, whose
// message the reader and its command keep.
TEST_P(CommandServer, ACommitRefusedAtAReadersCloseIsTheClosesFailure) {
  Run(u"CREATE TABLE t (a INTEGER)");
  Run(u"CREATE TABLE flag (bad INTEGER)");
  Run(u"INSERT INTO flag VALUES (1)");
  Run(u"CREATE EXCEPTION e_commit 'Commit refused by flag'");
  Run(u"CREATE PROCEDURE p_ins (x INTEGER) RETURNS (n INTEGER) AS BEGIN INSERT INTO t VALUES (:x); "
      u"rdb$set_context('USER_TRANSACTION', 'WROTE_T', '1'); SELECT COUNT(*) FROM t INTO n; END");
  Run(u"CREATE PROCEDURE p_sel (x INTEGER) RETURNS (n INTEGER) AS BEGIN EXECUTE PROCEDURE p_ins(:x) "
      u"RETURNING_VALUES n; SUSPEND; END");
  // Refuses the transactions that wrote T while FLAG holds a bad row.
  Run(u"CREATE TRIGGER refuse_commit ON TRANSACTION COMMIT AS BEGIN "
      u"IF (rdb$get_context('USER_TRANSACTION', 'WROTE_T') = '1' AND EXISTS (SELECT * FROM flag WHERE bad = 1)) "
      u"THEN EXCEPTION e_commit; END");
  const struct {
    const char16_t* SQL;
    bool Reader;  // else the work commits at the execute, which answers the failure
  } cases[] = {
      {u"SELECT n FROM p_sel(1)", true},
      {u"EXECUTE BLOCK RETURNS (n INTEGER) AS BEGIN EXECUTE PROCEDURE p_ins(1) RETURNING_VALUES n; SUSPEND; END",
       true},
      {u"EXECUTE PROCEDURE p_ins(1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Say(c.SQL));
    Handle cmd = NewCommand();
    Handle reader = nullptr;
    if (c.Reader) {
      ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, c.SQL, &reader), 0) << Say(Error(cmd));
      ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
      EXPECT_EQ(Api().DBXBase_Close(reader), dbxhost::DBXErrException);
      EXPECT_NE(Error(reader).find(u"Commit refused by flag"), std::u16string::npos) << Say(Error(reader));
      EXPECT_EQ(Error(cmd), Error(reader));
      EXPECT_EQ(Api().DBXBase_Close(reader), 0) << "closed already";
    } else {
      EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, c.SQL, &reader), dbxhost::DBXErrException);
      EXPECT_NE(Error(cmd).find(u"Commit refused by flag"), std::u16string::npos) << Say(Error(cmd));
    }
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t"), 0) << "the work was rolled back";
  }
  Run(u"DELETE FROM flag");
  Handle reader = Query(u"SELECT n FROM p_sel(2)");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
  EXPECT_EQ(Api().DBXBase_Close(reader), 0) << Say(Error(reader));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", Connect()), 1);
}

// The driver's own command types run a command's statements in the
// connection's first listed transaction instead of its latest (the
// current one), compiled there ("InterBase.SQL.FirstTransaction") or in
// the current one ("...CompiledInCurrent"): a statement is compiled once,
// against the metadata its compiling transaction sees, and runs on the
// data of the one it runs in. (dbxsql keeps isql's two transactions so.)
TEST_P(CommandServer, TheDriversCommandTypesRunInTheFirstTransactionCompiledThereOrInTheCurrent) {
  Run(u"CREATE TABLE t (id INTEGER)");
  Run(u"INSERT INTO t VALUES (1)");
  auto exec = [&](const char16_t* type, const char16_t* sql) {
    Handle cmd = NewCommand(Conn, type);
    Handle reader = nullptr;
    const Result r = Api().DBXCommand_ExecuteImmediate(cmd, sql, &reader);
    if (reader != nullptr) {
      EXPECT_EQ(Api().DBXBase_Close(reader), 0);
    }
    return std::pair{r, Error(cmd)};
  };
  Handle first = nullptr, current = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(Conn, &first, 4), 0) << Say(Error(Conn));
  Run(u"ALTER TABLE t ADD c INTEGER", Connect());  // committed once the snapshot began
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(Conn, &current, 0), 0) << Say(Error(Conn));
  // Compiled in the current transaction, which knows C; run in the first.
  EXPECT_EQ(
      exec(u"InterBase.SQL.FirstTransaction.CompiledInCurrent", u"INSERT INTO t (id, c) VALUES (2, 20)").first, 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t"), 1) << "the current transaction does not see the first's row";
  ASSERT_EQ(Api().DBXConnection_Commit(Conn, current), 0) << Say(Error(Conn));
  ASSERT_EQ(Api().DBXConnection_Rollback(Conn, first), 0) << Say(Error(Conn));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t"), 1) << "rolled back with the first transaction";

  // Compiled in the first transaction: it meets its own uncommitted DDL,
  // which the current one does not see. The type's case does not matter.
  Handle other = Connect();
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(other, &first, 4), 0) << Say(Error(other));
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(other, &current, 0), 0) << Say(Error(other));
  Handle rename = NewCommand(other, u"interbase.sql.firsttransaction");
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(rename, u"ALTER TABLE t ALTER id TO id2", &reader), 0)
      << Say(Error(rename));
  Handle select = NewCommand(other, u"InterBase.SQL.FirstTransaction");
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(select, u"SELECT id2 FROM t", &reader), 0) << Say(Error(select));
  EXPECT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
  EXPECT_EQ(Api().DBXBase_Close(reader), 0);
  EXPECT_EQ(Api().DBXConnection_Rollback(other, first), 0) << Say(Error(other));
  EXPECT_EQ(Api().DBXConnection_Rollback(other, current), 0) << Say(Error(other));
}

TEST_P(CommandServer, CommitAndRollbackTextsEndTheCurrentTransaction) {
  Run(u"CREATE TABLE t (a INTEGER)");
  Handle other = Connect();
  Handle cmd = NewCommand();
  Handle reader = nullptr;
  // Nothing active: both answer 0 and do nothing.
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"  rollback work ", &reader), 0);
  EXPECT_EQ(reader, nullptr);

  Handle tx = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(Conn, &tx, 0), 0);
  Run(u"INSERT INTO t VALUES (1)");
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"ROLLBACK", &reader), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 0);

  // On the command that inserted: the text affects no rows of its own.
  std::int64_t rows = -1;
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"INSERT INTO t VALUES (2)", &reader), 0);
  ASSERT_EQ(Api().DBXCommand_GetRowsAffected(cmd, &rows), 0);
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"\tcommit work\n", &reader), 0);
  ASSERT_EQ(Api().DBXCommand_GetRowsAffected(cmd, &rows), 0);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 1);
  // The framework's transaction stays listed: the next statement runs in
  // it again and is not committed until the framework ends it.
  Run(u"INSERT INTO t VALUES (3)");
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 1);
  ASSERT_EQ(Api().DBXConnection_Commit(Conn, tx), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t", other), 2);
}

TEST_P(CommandServer, ALostConnectionIsRestoredAndTheExecutionRetried) {
  Run(u"CREATE TABLE t (a INTEGER)");
  Handle cmd = NewCommand();
  Db->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"INSERT INTO t VALUES (1)", &reader), 0) << Say(Error(cmd));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM t"), 1);

  // With "Reconnect" off the loss is an error, and nothing crashes.
  Handle strict = Connect({{u"Reconnect", u"False"}});
  Handle cmd2 = NewCommand(strict);
  Db->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd2, u"INSERT INTO t VALUES (2)", &reader), 65535);
  EXPECT_FALSE(Error(cmd2).empty());
}

TEST_P(CommandServer, CommandsAndReadersCloseInAnyOrderWithTheirConnection) {
  Handle c = Connect();
  Handle cmd = NewCommand(c);
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"SELECT 1 FROM RDB$DATABASE", &reader), 0);
  // Disconnect with the reader open: it is closed first.
  ASSERT_EQ(Api().DBXConnection_Disconnect(c), 0) << Say(Error(c));
  EXPECT_EQ(Api().DBXReader_Next(reader), 10);
  // The connection goes; the command and its reader stay safe to close.
  ASSERT_EQ(Api().DBXBase_Close(c), 0);
  Connections.erase(std::find(Connections.begin(), Connections.end(), c));
  Handle again = reinterpret_cast<Handle>(1);
  EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"SELECT 1 FROM RDB$DATABASE", &again), 65535);
  EXPECT_EQ(again, nullptr);
  EXPECT_FALSE(Error(cmd).empty());
  EXPECT_EQ(Api().DBXReader_Next(reader), 10);
  EXPECT_EQ(Api().DBXBase_Close(reader), 0);
  EXPECT_EQ(Api().DBXBase_Close(cmd), 0);
  Commands.erase(std::find(Commands.begin(), Commands.end(), cmd));
  EXPECT_EQ(Api().DBXBase_Close(reader), 4);  // went with its command
}

TEST_P(CommandServer, EveryCommandExportRefusesBadHandlesAndOrdinals) {
  Handle cmd = NewCommand();
  Handle reader = Query(u"SELECT 1 AS one FROM RDB$DATABASE");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  Handle freed = NewCommand();
  Handle freedReader = nullptr;
  ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(freed, u"SELECT 1 FROM RDB$DATABASE", &freedReader), 0);
  ASSERT_EQ(Api().DBXBase_Close(freed), 0);
  Commands.pop_back();
  std::int64_t i64 = 0;
  std::int32_t i32 = 0, isNull = 0;
  Handle out = nullptr;
  std::uint8_t bytes[64] = {};
  const auto& a = Api();
  // Each call with the handle in place; null, a reader, a freed command and
  // the connection all answer 4.
  const std::vector<std::pair<const char*, std::function<Result(Handle)>>> calls = {
      {"Prepare", [&](Handle h) { return a.DBXCommand_Prepare(h, u"SELECT 1 FROM RDB$DATABASE", 0); }},
      {"Execute", [&](Handle h) { return a.DBXCommand_Execute(h, &out); }},
      {"ExecuteImmediate", [&](Handle h) { return a.DBXCommand_ExecuteImmediate(h, u"x", &out); }},
      {"GetNextReader", [&](Handle h) { return a.DBXCommand_GetNextReader(h, &out); }},
      {"GetRowsAffected", [&](Handle h) { return a.DBXCommand_GetRowsAffected(h, &i64); }},
      {"SetMaxBlobSize", [&](Handle h) { return a.DBXCommand_SetMaxBlobSize(h, 10); }},
      {"SetRowSetSize", [&](Handle h) { return a.DBXCommand_SetRowSetSize(h, 10); }},
      {"GetParameterCount", [&](Handle h) { return a.DBXCommand_GetParameterCount(h, &i64); }},
      {"GetParameterType",
       [&](Handle h) { return a.DBXCommand_GetParameterType(h, 0, &i64, &i64, &i64, &i64, &i64, &i32); }},
      {"SetParameterType",
       [&](Handle h) { return a.DBXParameterRow_SetParameterType(h, 0, u"p", 0, 1, 6, 0, 4, 0, 0); }},
      {"CreateParameterRow", [&](Handle h) { return a.DBXCommand_CreateParameterRow(h, &out); }},
      {"SetNull", [&](Handle h) { return a.DBXWritableRow_SetNull(h, 0); }},
      {"SetString", [&](Handle h) { return a.DBXWritableRow_SetString(h, 0, "x"); }},
      {"SetWideString", [&](Handle h) { return a.DBXWritableRow_SetWideString(h, 0, u"x"); }},
      {"SetBoolean", [&](Handle h) { return a.DBXWritableRow_SetBoolean(h, 0, 1); }},
      {"SetUInt8", [&](Handle h) { return a.DBXWritableRow_SetUInt8(h, 0, 1); }},
      {"SetInt8", [&](Handle h) { return a.DBXWritableRow_SetInt8(h, 0, 1); }},
      {"SetInt16", [&](Handle h) { return a.DBXWritableRow_SetInt16(h, 0, 1); }},
      {"SetInt32", [&](Handle h) { return a.DBXWritableRow_SetInt32(h, 0, 1); }},
      {"SetInt64", [&](Handle h) { return a.DBXWritableRow_SetInt64(h, 0, 1); }},
      {"SetDouble", [&](Handle h) { return a.DBXWritableRow_SetDouble(h, 0, 1); }},
      {"SetSingle", [&](Handle h) { return a.DBXWritableRow_SetSingle(h, 0, 1); }},
      {"SetBcd", [&](Handle h) { return a.DBXWritableRow_SetBcd(h, 0, MakeBcd("1")); }},
      {"SetTimeStamp",
       [&](Handle h) {
         return a.DBXWritableRow_SetTimeStamp(h, 0, {2024, 1, 1, 0, 0, 0, 0});
       }},
      {"SetTimeStampOffset",
       [&](Handle h) {
         return a.DBXWritableRow_SetTimeStampOffset(h, 0, {2024, 1, 1, 0, 0, 0, 0, 0, 0});
       }},
      {"SetTime", [&](Handle h) { return a.DBXWritableRow_SetTime(h, 0, 1); }},
      {"SetDate", [&](Handle h) { return a.DBXWritableRow_SetDate(h, 0, 1); }},
      {"SetBytes", [&](Handle h) { return a.DBXWritableRow_SetBytes(h, 0, 0, bytes, 1, 0, 1); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(nullptr), 4);
    EXPECT_EQ(call(reader), 4);
    EXPECT_EQ(call(freed), 4);
    EXPECT_EQ(call(Conn), 4);
  }
  // Reader exports and row getters: a connection is no row, and a reader
  // went with its freed command.
  char narrow[8];
  char16_t wide[8];
  dbxhost::Bcd bcd{};
  dbxhost::SQLTimeStamp ts{};
  dbxhost::SQLTimeStampOffset tso{};
  double d = 0;
  float f = 0;
  const std::vector<std::pair<const char*, std::function<Result(Handle)>>> rows = {
      {"GetColumnCount", [&](Handle h) { return a.DBXReader_GetColumnCount(h, &i64); }},
      {"GetColumnMetadata",
       [&](Handle h) { return a.DBXReader_GetColumnMetadata(h, 0, wide, &i64, &i64, &i64, &i64, &i64, &i64); }},
      {"Next", [&](Handle h) { return a.DBXReader_Next(h); }},
      {"GetString", [&](Handle h) { return a.DBXRow_GetString(h, 0, narrow, &isNull); }},
      {"GetWideString", [&](Handle h) { return a.DBXRow_GetWideString(h, 0, wide, &isNull); }},
      {"GetBoolean", [&](Handle h) { return a.DBXRow_GetBoolean(h, 0, &i32, &isNull); }},
      {"GetUInt8", [&](Handle h) { return a.DBXRow_GetUInt8(h, 0, bytes, &isNull); }},
      {"GetInt8",
       [&](Handle h) { return a.DBXRow_GetInt8(h, 0, reinterpret_cast<std::int8_t*>(bytes), &isNull); }},
      {"GetInt16",
       [&](Handle h) { return a.DBXRow_GetInt16(h, 0, reinterpret_cast<std::int16_t*>(bytes), &isNull); }},
      {"GetInt32", [&](Handle h) { return a.DBXRow_GetInt32(h, 0, &i32, &isNull); }},
      {"GetInt64", [&](Handle h) { return a.DBXRow_GetInt64(h, 0, &i64, &isNull); }},
      {"GetSingle", [&](Handle h) { return a.DBXRow_GetSingle(h, 0, &f, &isNull); }},
      {"GetDouble", [&](Handle h) { return a.DBXRow_GetDouble(h, 0, &d, &isNull); }},
      {"GetBcd", [&](Handle h) { return a.DBXRow_GetBcd(h, 0, &bcd, &isNull); }},
      {"GetTimeStamp", [&](Handle h) { return a.DBXRow_GetTimeStamp(h, 0, &ts, &isNull); }},
      {"GetTimeStampOffset", [&](Handle h) { return a.DBXRow_GetTimeStampOffset(h, 0, &tso, &isNull); }},
      {"GetTime", [&](Handle h) { return a.DBXRow_GetTime(h, 0, &i32, &isNull); }},
      {"GetDate", [&](Handle h) { return a.DBXRow_GetDate(h, 0, &i32, &isNull); }},
      {"GetBytes", [&](Handle h) { return a.DBXRow_GetBytes(h, 0, 0, bytes, 8, 0, 8, &i64, &isNull); }},
      {"GetFixedBytes", [&](Handle h) { return a.DBXRow_GetFixedBytes(h, 0, bytes, 0, 0, &isNull); }},
      {"GetObjectTypeName", [&](Handle h) { return a.DBXRow_GetObjectTypeName(h, 0, wide, sizeof wide); }},
  };
  for (const auto& [name, call] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(Conn), 4);
    EXPECT_EQ(call(freedReader), 4);
  }
  EXPECT_EQ(a.DBXReader_Next(cmd), 4);
  EXPECT_EQ(a.DBXRow_GetByteLength(Conn, 0, &i64, &isNull), 5);
  EXPECT_EQ(a.DBXRow_GetByteLength(freedReader, 0, &i64, &isNull), 4);

  // Ordinals: never declared, and at both bounds of the parameters set.
  EXPECT_EQ(a.DBXWritableRow_SetInt32(cmd, 0, 1), 8);
  EXPECT_EQ(a.DBXWritableRow_SetInt32(cmd, -1, 1), 8);
  EXPECT_EQ(a.DBXRow_GetInt32(cmd, 0, &i32, &isNull), 8);  // no output parameter declared there
  ASSERT_EQ(a.DBXCommand_Prepare(cmd, u"SELECT 1 FROM RDB$DATABASE WHERE 1 = ?", 0), 0);
  Declare(cmd, 0, kInt32, 4);
  ASSERT_EQ(a.DBXWritableRow_SetInt32(cmd, 0, 1), 0);
  std::int64_t t = 0, s = 0, size = 0, p = 0, sc = 0;
  EXPECT_EQ(a.DBXCommand_GetParameterType(cmd, 1, &t, &s, &size, &p, &sc, &i32), 8);
  EXPECT_EQ(a.DBXCommand_GetParameterType(cmd, -1, &t, &s, &size, &p, &sc, &i32), 8);
  EXPECT_EQ(t, 0);  // nothing written
  i32 = 5;
  EXPECT_EQ(a.DBXCommand_GetParameterType(cmd, 0, &t, &s, &size, &p, &sc, &i32), 0);
  EXPECT_EQ(t, kInt32);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(i32, 0);  // it has a value
  EXPECT_EQ(a.DBXWritableRow_SetBytes(cmd, 0, 1, nullptr, 0, 0, 0), 5);
  // Reader ordinals at both bounds.
  i32 = 77;
  EXPECT_EQ(a.DBXRow_GetInt32(reader, -1, &i32, &isNull), 8);
  EXPECT_EQ(a.DBXRow_GetInt32(reader, 1, &i32, &isNull), 8);
  EXPECT_EQ(i32, 77);
  EXPECT_EQ(a.DBXReader_GetColumnMetadata(reader, 1, nullptr, &t, &s, &size, &p, &sc, &i64), 8);
}

INSTANTIATE_TEST_SUITE_P(Targets, CommandServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(110, 250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
