// Every setter writes by the write plan its parameter keeps once the
// parameter was declared for a value (from the second value on); the first
// value of a command goes the general way, which declares it. For every
// setter and the declared types it reaches, values at the edges, null and
// refused values go both ways on the real server, and the rows stored, the
// result codes and the messages must agree.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

class DirectParamServer : public CommandServer {
 protected:
  // On connection Conn (Prepared: in a transaction of the host's, in which
  // a command's statement stays prepared between executes), stores each
  // case's values twice, into a table of its own: through a new command
  // for each value (the general way) and through one command for all of
  // them; the results, messages and rows must agree.
  void StoreBothWays(Handle Conn, bool Prepared, const std::string& Label);
  int TableNo = 0;
};

// A decimal of the given digits (one per nibble, most significant first).
dbxhost::Bcd Decimal(std::uint8_t precision, std::uint8_t places, bool negative,
                     const std::vector<std::uint8_t>& d) {
  dbxhost::Bcd b{};
  b.Precision = precision;
  b.SignSpecialPlaces = static_cast<std::uint8_t>(places | (negative ? 0x80 : 0));
  for (std::size_t i = 0; i < d.size(); ++i)
    b.Fraction[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? d[i] << 4 : d[i]);
  return b;
}

using Setter = std::function<Result(const dbxhost::DriverApi&, Handle)>;

// A setter of parameter 1: the entry point Set with the value V.
template <class Entry, class V>
Setter On1(Entry dbxhost::DriverApi::*Set, V v) {
  return [Set, v](const dbxhost::DriverApi& a, Handle c) { return (a.*Set)(c, 1, v); };
}

// Framework types the fixture names no constant for: a timestamp as a
// double count of milliseconds, fixed and variable bytes.
constexpr std::int64_t kMSecsTimeStamp = 11, kBytes = 9, kVarBytes = 15;

// One column type, its declaration, and the values that go to it (a setter
// on parameter 1 each). Holds pins what some of them store, by their
// position in Values: a condition on column v that both rows the value
// stores meet, or none (empty) for a value refused both ways, which
// stores no row.
struct Case {
  const char16_t* Column;
  std::int64_t Type, Size, SubType, Precision, Scale;
  std::vector<Setter> Values;
  std::vector<std::pair<std::size_t, std::u16string>> Holds = {};
};

// The framework's sub-type of a float that holds a currency.
constexpr std::int64_t kMoney = 21;

std::vector<Case> Cases() {
  auto i32 = [](std::int32_t v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetInt32(c, 1, v); };
  };
  auto i16 = [](std::int16_t v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetInt16(c, 1, v); };
  };
  auto dbl = [](double v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetDouble(c, 1, v); };
  };
  auto bcd = [](dbxhost::Bcd v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetBcd(c, 1, v); };
  };
  auto ts = [](dbxhost::SQLTimeStamp v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetTimeStamp(c, 1, v); };
  };
  auto text = [](std::u16string v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetWideString(c, 1, v.c_str()); };
  };
  const Setter null = [](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetNull(c, 1); };
  auto i64 = [](std::int64_t v) { return On1(&dbxhost::DriverApi::DBXWritableRow_SetInt64, v); };
  auto i8 = [](std::int8_t v) { return On1(&dbxhost::DriverApi::DBXWritableRow_SetInt8, v); };
  auto u8 = [](std::uint8_t v) { return On1(&dbxhost::DriverApi::DBXWritableRow_SetUInt8, v); };
  auto boolean = [](std::int32_t v) { return On1(&dbxhost::DriverApi::DBXWritableRow_SetBoolean, v); };
  auto single = [](float v) { return On1(&dbxhost::DriverApi::DBXWritableRow_SetSingle, v); };
  auto str = [](std::string v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) { return a.DBXWritableRow_SetString(c, 1, v.c_str()); };
  };
  auto date = [](std::int32_t v) { return On1(&dbxhost::DriverApi::DBXWritableRow_SetDate, v); };
  auto time = [](std::int32_t v) { return On1(&dbxhost::DriverApi::DBXWritableRow_SetTime, v); };
  auto tso = [](dbxhost::SQLTimeStampOffset v) {
    return On1(&dbxhost::DriverApi::DBXWritableRow_SetTimeStampOffset, v);
  };
  auto bytes = [](std::vector<std::uint8_t> v) -> Setter {
    return [v](const dbxhost::DriverApi& a, Handle c) {
      return a.DBXWritableRow_SetBytes(c, 1, 0, v.data(), static_cast<std::int64_t>(v.size()), 0, 0);
    };
  };
  using L64 = std::numeric_limits<std::int64_t>;
  using LF = std::numeric_limits<float>;
  using L16 = std::numeric_limits<std::int16_t>;
  using L32 = std::numeric_limits<std::int32_t>;
  using LD = std::numeric_limits<double>;
  const dbxhost::Bcd maxCents = Decimal(18, 2, false, std::vector<std::uint8_t>(18, 9));
  return {
      {u"INTEGER", kInt32, 4, 0, 0, 0, {i32(0), i32(-1), i32(L32::min()), i32(L32::max()), null, i32(7)}},
      {u"SMALLINT", kInt16, 2, 0, 0, 0, {i16(L16::min()), i16(L16::max()), null, i16(0), i16(-5)}},
      {u"DOUBLE PRECISION",
       kDouble,
       8,
       0,
       0,
       0,
       {dbl(0.0), dbl(-0.0), dbl(LD::max()), dbl(-LD::denorm_min()), dbl(LD::min()), dbl(1.0 / 3), null,
        dbl(LD::infinity()), dbl(-2.5)}},
      {u"NUMERIC(18,2)",
       kBcd,
       34,
       0,
       18,
       2,
       {bcd(Decimal(3, 2, false, {0, 0, 0})), bcd(Decimal(5, 2, true, {1, 2, 3, 4, 5})), bcd(maxCents),
        bcd(Decimal(0, 0, false, {})), bcd(Decimal(4, 2, false, {1, 12, 0, 0})), null,
        bcd(Decimal(20, 2, false, std::vector<std::uint8_t>(20, 9))), bcd(Decimal(2, 1, true, {0, 7}))}},
      {u"NUMERIC(9,4)",
       kBcd,
       34,
       0,
       9,
       4,
       {bcd(Decimal(9, 4, false, {9, 9, 9, 9, 9, 9, 9, 9, 9})), bcd(Decimal(6, 5, true, {0, 0, 0, 0, 0, 1})), null,
        bcd(Decimal(1, 0, false, {3}))}},
      {u"TIMESTAMP",
       kTimeStamp,
       16,
       0,
       0,
       0,
       {ts({2020, 1, 1, 0, 0, 0, 0}),       ts({1, 1, 1, 0, 0, 0, 0}),      ts({9999, 12, 31, 23, 59, 59, 999}),
        ts({2000, 2, 29, 12, 30, 15, 250}), ts({1899, 12, 30, 0, 0, 0, 0}), null,
        ts({2021, 2, 29, 0, 0, 0, 0}),      ts({2021, 13, 1, 0, 0, 0, 0}),  ts({2021, 1, 1, 24, 0, 0, 0}),
        ts({2021, 1, 1, 0, 0, 0, 1000}),    ts({0, 0, 0, 0, 0, 0, 0}),      ts({1, 1, 1, 23, 59, 59, 999}),
        ts({1600, 2, 29, 0, 0, 0, 1}),      ts({2400, 2, 29, 1, 2, 3, 4}),  ts({1900, 2, 29, 0, 0, 0, 0}),
        ts({1899, 12, 29, 18, 0, 0, 500}),  ts({2021, 4, 31, 0, 0, 0, 0}),  ts({2021, 1, 31, 0, 0, 0, 0}),
        ts({2021, 1, 0, 0, 0, 0, 0}),       ts({0, 1, 1, 0, 0, 0, 0}),      ts({10000, 1, 1, 0, 0, 0, 0}),
        ts({0, 0, 0, 0, 0, 0, 1}),          ts({2021, 1, 1, 0, 60, 0, 0}),  ts({2021, 1, 1, 0, 0, 60, 0}),
        ts({2026, 12, 15, 6, 7, 8, 9})}},
      {u"VARCHAR(12) CHARACTER SET UTF8",
       kWideString,
       12,
       0,
       0,
       0,
       {text(u""), text(u"a"), text(u"twelve chars"), text(u"thirteen char"), text(u"\u00e4\u20ac\U0001F600"),
        text(u"line\r\nend"), null, text(std::u16string(1, u'\xD800') + u"x"), text(u"\u00fc")}},
      // The setters of other types and the other declared types.
      {u"BIGINT",
       kInt64,
       8,
       0,
       0,
       0,
       {i64(0), i64(-1), i64(L64::min()), i64(L64::max()), null, i32(-7), dbl(2.5), dbl(1e19),
        bcd(Decimal(3, 1, true, {1, 2, 5})), i64(42)}},
      {u"INTEGER",
       kInt32,
       4,
       0,
       0,
       0,
       {i64(5), i64(L64::max()), i8(-8), u8(200), boolean(3), dbl(-2.5), bcd(Decimal(2, 0, true, {4, 2})),
        single(1e10f), null, i16(9)}},
      {u"SMALLINT", kInt8, 0, 0, 0, 0, {i8(-128), i8(127), i8(0), null, i16(200), i32(-100), i8(-5)}},
      {u"SMALLINT", kUInt8, 2, 0, 0, 0, {u8(0), u8(255), null, i32(-1), i32(300), u8(17)}},
      {u"BOOLEAN", kBool, 2, 0, 0, 0, {boolean(1), boolean(0), boolean(-7), null, i64(0), u8(2), boolean(256)}},
      {u"FLOAT",
       kSingle,
       4,
       0,
       0,
       0,
       {single(1.5f), single(-0.0f), single(LF::max()), single(LF::denorm_min()), null, dbl(1e300), dbl(1.0 / 3),
        single(-2.25f)}},
      {u"DOUBLE PRECISION", kDouble, 4, 0, 0, 0, {dbl(1.5), single(2.5f), dbl(1e300), null, i32(3), dbl(0.1)}},
      {u"NUMERIC(18,4)",
       kBcd,
       34,
       0,
       0,
       0,
       {bcd(Decimal(1, 0, false, {7})), bcd(Decimal(3, 2, true, {1, 0, 5})),
        bcd(Decimal(19, 0, false, std::vector<std::uint8_t>(19, 9))), bcd(Decimal(0, 0, false, {})), null,
        bcd(Decimal(5, 0, true, {1, 2, 3, 4, 5})), bcd(Decimal(4, 4, false, {0, 0, 0, 1})),
        bcd(Decimal(2, 0, false, {1, 0}))}},
      {u"NUMERIC(18,0)",
       kBcd,
       34,
       0,
       18,
       0,
       {bcd(Decimal(2, 0, false, {4, 2})), bcd(Decimal(2, 1, false, {2, 5})), bcd(Decimal(3, 0, true, {9, 9, 9})),
        null, i32(12), dbl(3.5), bcd(Decimal(1, 0, false, {8}))}},
      {u"NUMERIC(9,2)",
       kBcd,
       34,
       0,
       9,
       2,
       {i32(12), i64(-5), dbl(1.25), dbl(1e20), single(0.5f), i8(3), null, bcd(Decimal(3, 2, false, {1, 0, 1}))}},
      {u"VARCHAR(12)",
       kString,
       13,
       0,
       0,
       0,
       {str(""), str("a"), str("twelve chars"), str("thirteen char"), str("\xC3\xA4\xE2\x82\xAC"),
        str("line\r\nend"), null, text(u"wide"), bytes({'o', 'k', 0}), str("x")}},
      {u"VARCHAR(12) CHARACTER SET UTF8",
       kWideString,
       12,
       0,
       0,
       0,
       {str("ab"), str("abc"), null, str(""), text(u"x")}},
      {u"DATE",
       kDate,
       4,
       0,
       0,
       0,
       {date(1), date(693594), date(738000), date(3652059), null, date(0), date(-1), date(3652060), date(730000)}},
      {u"TIME",
       kTime,
       4,
       0,
       0,
       0,
       {time(0), time(86399999), time(43200000), null, time(86400000), time(-1), time(1)}},
      {u"TIMESTAMP",
       kTimeStamp,
       16,
       0,
       0,
       0,
       {tso({2020, 1, 1, 0, 0, 0, 0, 2, 30}), tso({1, 1, 1, 0, 0, 0, 0, 0, 0}),
        tso({9999, 12, 31, 23, 59, 59, 999, -5, 0}), null, tso({2021, 2, 29, 0, 0, 0, 0, 0, 0}),
        tso({2021, 1, 1, 0, 0, 0, 0, 15, 0}), date(738000), time(1000), tso({2026, 6, 1, 12, 0, 0, 5, 0, -30})}},
      {u"TIMESTAMP",
       kMSecsTimeStamp,
       8,
       0,
       0,
       0,
       {ts({2020, 1, 1, 0, 0, 0, 0}), ts({1, 1, 1, 0, 0, 0, 0}), ts({9999, 12, 31, 23, 59, 59, 999}), null,
        date(693594), time(5), ts({2021, 2, 29, 0, 0, 0, 0}), ts({1899, 12, 29, 18, 0, 0, 500})}},
      {u"VARCHAR(8) CHARACTER SET OCTETS",
       kVarBytes,
       8,
       0,
       0,
       0,
       {bytes({}), bytes({0}), bytes({1, 2, 3, 4, 5, 6, 7, 8}), bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), null,
        str("abc"), bytes({0xFF, 0})}},
      {u"CHAR(4) CHARACTER SET OCTETS",
       kBytes,
       4,
       0,
       0,
       0,
       {bytes({1, 2, 3, 4}), bytes({9}), null, bytes({1, 2, 3, 4, 5}), bytes({7, 7})}},
      // A float that is no number is refused by a column of integers or
      // exact numbers, which the server would store as its least value; a
      // column of floats takes what the server takes.
      {u"INTEGER",
       kDouble,
       8,
       0,
       0,
       0,
       {dbl(LD::quiet_NaN()), dbl(LD::infinity()), dbl(-LD::infinity()), single(LF::quiet_NaN()), dbl(-2.0)},
       {{0, u""}, {1, u""}, {2, u""}, {3, u""}, {4, u"v = -2"}}},
      // So also after finite values, at every execute of a statement that
      // stays prepared.
      {u"INTEGER",
       kDouble,
       8,
       0,
       0,
       0,
       {dbl(1.0), dbl(-3.0), dbl(LD::quiet_NaN()), dbl(4.0), dbl(LD::infinity()), dbl(5.0)},
       {{0, u"v = 1"}, {1, u"v = -3"}, {2, u""}, {3, u"v = 4"}, {4, u""}}},
      {u"NUMERIC(18,4)",
       kDouble,
       8,
       0,
       0,
       0,
       {dbl(-LD::quiet_NaN()), dbl(-LD::infinity()), null, dbl(1.25)},
       {{0, u""}, {1, u""}, {3, u"v = 1.25"}}},
      {u"SMALLINT",
       kSingle,
       4,
       0,
       0,
       0,
       {single(LF::infinity()), single(-LF::quiet_NaN()), single(2.0f)},
       {{0, u""}, {1, u""}, {2, u"v = 2"}}},
      {u"DOUBLE PRECISION",
       kDouble,
       8,
       0,
       0,
       0,
       {dbl(-LD::infinity()), dbl(LD::quiet_NaN()), single(LF::quiet_NaN()), dbl(0.5)},
       {{0, u"v < -1e308"}, {1, u"v IS DISTINCT FROM v"}, {2, u"v IS DISTINCT FROM v"}}},
      // A float declared with the size of a decimal record is a decimal:
      // the value given is stored, never a null.
      {u"NUMERIC(18,4)",
       kDouble,
       34,
       0,
       0,
       0,
       {dbl(1.5), dbl(-2.25), single(0.5f), dbl(LD::quiet_NaN()), i32(7), dbl(1e-4)},
       {{0, u"v = 1.5"}, {1, u"v = -2.25"}, {2, u"v = 0.5"}, {3, u""}, {4, u"v = 7"}, {5, u"v = 0.0001"}}},
      // A float of the money sub-type is a currency: the value given is
      // stored in ten-thousandths, never its bits read as them; a value
      // between two is stored as the nearer (the double nearest 0.29 is
      // below it, that nearest 1.00005 above it).
      {u"NUMERIC(18,4)",
       kDouble,
       8,
       kMoney,
       0,
       0,
       {dbl(LD::quiet_NaN()), dbl(1e300), dbl(1.5), dbl(-2.25), i32(7), dbl(1e-4), dbl(0.29), dbl(-0.57),
        dbl(1.00005)},
       {{0, u""},
        {1, u""},
        {2, u"v = 1.5"},
        {3, u"v = -2.25"},
        {4, u"v = 7"},
        {5, u"v = 0.0001"},
        {6, u"v = 0.29"},
        {7, u"v = -0.57"},
        {8, u"v = 1.0001"}}},
      // A scaled decimal is never taken as an integer, whatever the
      // declaration says of its scale.
      {u"NUMERIC(10,2)",
       kBcd,
       34,
       0,
       10,
       0,
       {bcd(Decimal(2, 1, false, {1, 5})), dbl(-1.5), bcd(Decimal(3, 0, false, {1, 2, 3}))},
       {{0, u"v = 1.5"}, {1, u"v = -1.5"}, {2, u"v = 123"}}},
  };
}

// Rows stored by ids Id and Id + 1 that differ in column v (a NaN, which
// is distinct even from itself, is the same value as another NaN).
std::u16string Differing(const std::u16string& table) {
  return u"SELECT COUNT(*) FROM " + table + u" g JOIN " + table +
         u" d ON d.id = g.id + 1 WHERE MOD(g.id, 2) = 0 AND g.v IS DISTINCT FROM d.v"
         u" AND NOT (g.v IS DISTINCT FROM g.v AND d.v IS DISTINCT FROM d.v)";
}

void DirectParamServer::StoreBothWays(Handle conn, bool prepared, const std::string& label) {
  for (const Case& c : Cases()) {
    const std::u16string table = u"direct" + dbxhost::ToUtf16(std::to_string(++TableNo));
    SCOPED_TRACE(Say(table) + " " + Say(c.Column) + label);
    Run(u"CREATE TABLE " + table + u" (id INTEGER, v " + c.Column + u")");
    Handle transaction = nullptr;
    if (prepared) {
      ASSERT_EQ(Api().DBXConnection_BeginTransaction(conn, &transaction, 0), 0) << Say(Error(conn));
    }
    const std::u16string insert = u"INSERT INTO " + table + u" VALUES (?, ?)";
    auto newCommand = [&]() {
      Handle cmd = NewCommand(conn);
      EXPECT_EQ(Api().DBXCommand_Prepare(cmd, insert.c_str(), 0), 0) << Say(Error(cmd));
      Declare(cmd, 0, kInt32, 4);
      Declare(cmd, 1, c.Type, c.Size, kIn, c.SubType, c.Precision, c.Scale);
      return cmd;
    };
    // Sets row Id's values and inserts it; the setter's result and the
    // execute's, with the message of the first failure.
    auto insertRow = [&](Handle cmd, std::int32_t id, const Setter& set) {
      Result r = Api().DBXWritableRow_SetInt32(cmd, 0, id);
      EXPECT_EQ(r, 0) << Say(Error(cmd));
      r = set(Api(), cmd);
      if (r != 0) return "set " + std::to_string(r) + " " + Say(Error(cmd));
      Handle none = nullptr;
      r = Api().DBXCommand_Execute(cmd, &none);
      return r != 0 ? "execute " + std::to_string(r) + " " + Say(Error(cmd)) : std::string("stored");
    };
    // The one command's first value (the list's last) takes the general
    // path; the values after it its write plan, each on a parameter that
    // held another value before (and, prepared, the bind its last execute
    // left).
    const Handle direct = newCommand();
    ASSERT_EQ(insertRow(direct, -1, c.Values.back()), "stored");
    std::int64_t stored = 0;
    for (std::size_t k = 0; k < c.Values.size(); ++k) {
      SCOPED_TRACE("value " + std::to_string(k));
      const auto id = static_cast<std::int32_t>(2 * k);
      const std::string general = insertRow(newCommand(), id, c.Values[k]);
      EXPECT_EQ(insertRow(direct, id + 1, c.Values[k]), general);
      if (general == "stored") ++stored;
    }
    if (prepared) {
      ASSERT_EQ(Api().DBXConnection_Commit(conn, transaction), 0) << Say(Error(conn));
    }
    EXPECT_GT(stored, 0);
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + table + u" WHERE id >= 0"), 2 * stored);
    EXPECT_EQ(Scalar(Differing(table)), 0);
    for (const auto& [k, condition] : c.Holds) {
      const std::u16string ids = dbxhost::ToUtf16(std::to_string(2 * k) + ", " + std::to_string(2 * k + 1));
      EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM " + table + u" WHERE id IN (" + ids + u")" +
                       (condition.empty() ? u"" : u" AND " + condition)),
                condition.empty() ? 0 : 2)
          << "value " << k << " " << Say(condition.empty() ? u"refused" : condition);
    }
  }
}

TEST_P(DirectParamServer, ValuesOfTheDeclaredTypeStoreAsTheGeneralPathStoresThem) {
  StoreBothWays(Conn, false, "");
  StoreBothWays(Connect({{u"UseUnicode", u"True"}}), false, " UseUnicode");
}

// A statement that stays prepared binds each execute after the first by
// the plan its last bind left: every value stores, or is refused with the
// same message, as through a command that binds it the first time.
TEST_P(DirectParamServer, AStatementExecutedAgainStoresAsAFirstExecuteStores) {
  StoreBothWays(Connect({{u"Prepared", u"True"}}), true, " Prepared");
  StoreBothWays(Connect({{u"Prepared", u"True"}, {u"UseUnicode", u"True"}}), true, " Prepared UseUnicode");
}

// A decimal stores its own value whichever way it is bound: the digits of
// every precision up to 18 (odd counts end on a high nibble), its sign and
// its places, and one of more digits through the decimal arithmetic.
TEST_P(DirectParamServer, DecimalsStoreTheirDigitsSignAndPlaces) {
  Run(u"CREATE TABLE decimals (id INTEGER, v NUMERIC(18,4))");
  struct Value {
    dbxhost::Bcd Bcd;
    const char16_t* Stored;
  };
  const std::vector<Value> values = {
      {Decimal(1, 0, false, {7}), u"7"},
      {Decimal(2, 1, true, {4, 5}), u"-4.5"},
      {Decimal(3, 2, false, {1, 0, 9}), u"1.09"},
      {Decimal(5, 4, true, {9, 8, 7, 6, 5}), u"-9.8765"},
      {Decimal(8, 0, false, {1, 2, 3, 4, 5, 6, 7, 8}), u"12345678"},
      {Decimal(17, 4, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7}), u"1234567890123.4567"},
      {Decimal(18, 4, true, std::vector<std::uint8_t>(18, 9)), u"-99999999999999.9999"},
      {Decimal(20, 4, false, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
       u"12345678901234.5678"},
  };
  Handle conn = Connect({{u"Prepared", u"True"}});
  Handle transaction = nullptr;
  ASSERT_EQ(Api().DBXConnection_BeginTransaction(conn, &transaction, 0), 0) << Say(Error(conn));
  Handle cmd = NewCommand(conn);
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO decimals VALUES (?, ?)", 0), 0) << Say(Error(cmd));
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kBcd, 34, kIn, 0, 18, 4);
  Handle none = nullptr;
  for (std::size_t k = 0; k < values.size(); ++k) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, static_cast<std::int32_t>(k)), 0);
    ASSERT_EQ(Api().DBXWritableRow_SetBcd(cmd, 1, values[k].Bcd), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  ASSERT_EQ(Api().DBXConnection_Commit(conn, transaction), 0) << Say(Error(conn));
  for (std::size_t k = 0; k < values.size(); ++k)
    EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM decimals WHERE id = " + dbxhost::ToUtf16(std::to_string(k)) +
                     u" AND v = " + values[k].Stored),
              1)
        << "value " << k;
}

// A parameter not set again keeps its value over executes, whichever way
// the others were written; one declared again with another type takes the
// general way and its new type.
TEST_P(DirectParamServer, ParametersNotSetAgainKeepTheirValuesAndARedeclaredOneItsNewType) {
  Run(u"CREATE TABLE kept (id INTEGER, n SMALLINT, t VARCHAR(8), d DOUBLE PRECISION)");
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"INSERT INTO kept VALUES (?, ?, ?, ?)", 0), 0) << Say(Error(cmd));
  Declare(cmd, 0, kInt32, 4);
  Declare(cmd, 1, kInt16, 2);
  Declare(cmd, 2, kWideString, 8);
  Declare(cmd, 3, kDouble, 8);
  Handle none = nullptr;
  for (std::int32_t id = 1; id <= 4; ++id) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, id), 0);
    if (id <= 2) {
      ASSERT_EQ(Api().DBXWritableRow_SetInt16(cmd, 1, static_cast<std::int16_t>(10 * id)), 0);
      ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 2, id == 1 ? u"one" : u"twelve"), 0);
    }
    if (id == 4) Declare(cmd, 3, kInt32, 4);
    ASSERT_EQ(
        id == 4 ? Api().DBXWritableRow_SetInt32(cmd, 3, 7) : Api().DBXWritableRow_SetDouble(cmd, 3, id + 0.5), 0)
        << Say(Error(cmd));
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM kept WHERE n = 20 AND t = 'twelve' AND id >= 2"), 3);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM kept WHERE d = id + 0.5 AND id <= 3"), 3);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM kept WHERE id = 4 AND d = 7"), 1);
}

// A setter's write plan for a parameter holds only while the parameter's
// declaration and the statement's text stay: a value set after any step
// that can change them, between two executes of one prepared statement,
// stores or is refused as on a command that never planned it.
TEST_P(DirectParamServer, AWritePlanGoesWhenItsParameterOrTextCanChange) {
  Run(u"CREATE TABLE stale (id INTEGER, n INTEGER, s SMALLINT, d DOUBLE PRECISION)");
  Handle cmd = NewCommand();
  const std::u16string toInteger = u"INSERT INTO stale (id, n) VALUES (?, ?)";
  Handle none = nullptr;
  std::int32_t id = 0;
  // Sets and inserts row ++id with value v (SetInt32 on parameter 1); the
  // setter's or the execute's result.
  auto insert = [&](std::int32_t v) {
    EXPECT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, ++id), 0) << Say(Error(cmd));
    const Result r = Api().DBXWritableRow_SetInt32(cmd, 1, v);
    return r != 0 ? r : Api().DBXCommand_Execute(cmd, &none);
  };
  // Two values, the second one written by the plan the first one made.
  auto planned = [&]() {
    ASSERT_EQ(insert(1), 0) << Say(Error(cmd));
    ASSERT_EQ(insert(2), 0) << Say(Error(cmd));
  };
  auto prepare = [&](const std::u16string& sql) {
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, sql.c_str(), 0), 0) << Say(Error(cmd));
    Declare(cmd, 0, kInt32, 4);
    Declare(cmd, 1, kInt32, 4);
  };
  prepare(toInteger);
  ASSERT_EQ(insert(0), 0) << Say(Error(cmd));

  // Declared again as a SMALLINT: an INTEGER value out of its range is
  // refused, not written into the INTEGER item.
  planned();
  Declare(cmd, 1, kInt16, 2);
  EXPECT_NE(insert(70000), 0);
  Declare(cmd, 1, kInt32, 4);
  ASSERT_EQ(insert(70000), 0) << Say(Error(cmd));
  EXPECT_EQ(Scalar(u"SELECT n FROM stale WHERE id = " + dbxhost::ToUtf16(std::to_string(id))), 70000);

  // The general way on the same parameter, then the planned one again.
  planned();
  ASSERT_EQ(Api().DBXWritableRow_SetNull(cmd, 1), 0);
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  const std::int32_t nullRow = ++id;
  ASSERT_EQ(insert(3), 0) << Say(Error(cmd));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stale WHERE n IS NULL"), 1);
  EXPECT_EQ(Scalar(u"SELECT n FROM stale WHERE id = " + dbxhost::ToUtf16(std::to_string(nullRow + 1))), 3);

  // A new text whose second marker is a SMALLINT; then the first text
  // again; then the same text prepared again.
  planned();
  prepare(u"INSERT INTO stale (id, s) VALUES (?, ?)");
  ASSERT_EQ(insert(-7), 0) << Say(Error(cmd));
  ASSERT_EQ(insert(8), 0) << Say(Error(cmd));
  EXPECT_NE(insert(70000), 0);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stale WHERE s IN (-7, 8) AND n IS NULL"), 2);
  prepare(toInteger);
  ASSERT_EQ(insert(9), 0) << Say(Error(cmd));
  planned();
  prepare(toInteger);
  ASSERT_EQ(insert(10), 0) << Say(Error(cmd));
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stale WHERE n IN (9, 10) AND s IS NULL"), 2);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stale WHERE n = 2"), 4);

  // What the markers take goes with the text too: NaN given as a double
  // is stored in a DOUBLE column, then refused for an INTEGER one by the
  // same command prepared again.
  for (const bool toDouble : {true, false}) {
    SCOPED_TRACE(toDouble ? "DOUBLE" : "INTEGER");
    prepare(toDouble ? u"INSERT INTO stale (id, d) VALUES (?, ?)" : toInteger);
    Declare(cmd, 1, kDouble, 8);
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, ++id), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXWritableRow_SetDouble(cmd, 1, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(Api().DBXCommand_Execute(cmd, &none), toDouble ? 0 : 65535) << Say(Error(cmd));
  }
  EXPECT_EQ(Error(cmd), u"Parameter 2 is given NaN, which its column of integers or exact numbers cannot hold");
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stale WHERE d IS DISTINCT FROM d"), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stale WHERE id = " + dbxhost::ToUtf16(std::to_string(id))), 0);
}

// A procedure's zero date-time stands for null ("NullForZeroDelphiDate",
// on by default) also when the parameter already holds a date-time.
TEST_P(DirectParamServer, AProceduresZeroDateTimeIsNullWhicheverWayItIsSet) {
  Run(u"CREATE TABLE stamps (id INTEGER, ts TIMESTAMP)");
  Run(u"CREATE PROCEDURE stamp (id INTEGER, ts TIMESTAMP) AS BEGIN INSERT INTO stamps VALUES (:id, :ts); END");
  Handle cmd = NewCommand(nullptr, u"Dbx.StoredProcedure");
  Declare(cmd, 0, kInt32, 4, kIn);
  Declare(cmd, 1, kTimeStamp, 16, kIn);
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"STAMP", 0), 0) << Say(Error(cmd));
  const dbxhost::SQLTimeStamp stamps[] = {
      {2020, 1, 1, 0, 0, 0, 0}, {1899, 12, 30, 0, 0, 0, 0}, {2021, 6, 1, 12, 0, 0, 0}, {1899, 12, 30, 0, 0, 0, 0}};
  Handle none = nullptr;
  for (std::int32_t id = 0; id < 4; ++id) {
    ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, id), 0);
    ASSERT_EQ(Api().DBXWritableRow_SetTimeStamp(cmd, 1, stamps[id]), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  }
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stamps WHERE ts IS NULL AND id IN (1, 3)"), 2);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM stamps WHERE ts IS NOT NULL AND id IN (0, 2)"), 2);
}

INSTANTIATE_TEST_SUITE_P(Targets, DirectParamServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
