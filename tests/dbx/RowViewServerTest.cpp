// The reader's read path against the record store's column path on the
// real server (TCP and a local database file). Every column type the server
// has, each null and with values at the ends of its range, is read in each
// connection setting that changes how a column is kept or reported
// (Unicode texts, 64-bit integers as integers, an old framework without
// singles, trimmed texts, Boolean domains, long texts as memos); every
// value the column's plan reads (ReadValue, ReadText) must equal, null for
// null and byte for byte, what the cursor's column path through the record
// store gives (GetColumnData, getTimeStamp), the way every value was read
// before the plans; and every value a plan reads straight as the host's
// value of a getter (ReadInPlace, the getters' common case) must equal the
// plan's value as that getter's general way takes and converts it, which
// must not refuse it.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServerChecks.h"
#include "core/Bcd.h"
#include "core/FormatSettings.h"
#include "core/Unaligned.h"
#include "dbx/dbexp4.h"
#include "dbx/dbexpCommand.h"

namespace dbx {
namespace {

using test::Target;
using test::TestDatabase;

constexpr const char* kColumns =
    "K INTEGER NOT NULL, S SMALLINT, N40 NUMERIC(4,0), I INTEGER, B BIGINT, F FLOAT, D DOUBLE PRECISION, "
    "N41 NUMERIC(4,1), N92 NUMERIC(9,2), N152 NUMERIC(15,2), N184 NUMERIC(18,4), D180 DECIMAL(18,0), "
    "DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN, BD D_BOOLEAN, "
    "C CHAR(5), V VARCHAR(20), CU CHAR(3) CHARACTER SET UTF8, VU VARCHAR(10) CHARACTER SET UTF8, "
    "CW CHAR(4) CHARACTER SET WIN1252, VL VARCHAR(300), CO CHAR(4) CHARACTER SET OCTETS, "
    "VO VARCHAR(6) CHARACTER SET OCTETS, BT BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY";

// A row of nulls, everyday values, and values at the ends of each range
// (the first and last day, days before the zero date, the last tenth of a
// millisecond of a day, texts of blanks, empty texts, four-byte characters).
constexpr const char* kRows[] = {
    "1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL",
    "2, 7, 1234, 123456, 1234567890123, 1.5, 2.25, 12.3, 1234567.89, 1234567890123.45, 12345678901234.5678, "
    "123456789012345678, '2024-02-29', '12:34:56.7891', '2024-02-29 23:59:59.9999', TRUE, 1, 'ab', 'text', "
    "'\xC3\xA4\xE2\x82\xAC', '\xF0\x9D\x84\x9E x', 'abcd', 'a long text', 'ab', 'xyz', 'memo', 'bytes'",
    "3, -32768, -9999, -2147483648, -9223372036854775808, -3.4e38, -1.7976931348623157e308, -999.9, -9999999.99, "
    "-9999999999999.99, -99999999999999.9999, -999999999999999999, '0001-01-01', '00:00:00', "
    "'0001-01-01 00:00:00', FALSE, 0, '     ', '', ' ', '', '', '', '', '', '', ''",
    "4, 32767, 9999, 2147483647, 9223372036854775807, 1e38, 1e-300, 0.1, 0.01, -0.05, 0.0001, 0, '9999-12-31', "
    "'23:59:59.9999', '9999-12-31 23:59:59.9999', NULL, 2, 'a  b ', ' lead', 'a  ', 'b  ', 'x  ', 'tail  ', "
    "'a', 'z', '', ''",
    "5, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, '1899-12-29', '12:00:00', '1899-12-29 12:00:00.0001', TRUE, NULL, 'x', "
    "'y', 'z', 'w', 'v', 'u', 't', 's', NULL, NULL",
};

struct Setting {
  const char* Name;
  int IdeVer;
  test::Props Options;
};

const Setting kSettings[] = {
    {"defaults", 250, {}},
    {"Unicode", 250, {{u"UseUnicode", u"True"}}},
    {"64-bit integers", 250, {{u"EnableLargeint", u"True"}}},
    {"an old framework", 110, {{u"EnableLargeint", u"True"}}},
    {"trimmed texts, Boolean domains, short strings",
     250,
     {{u"TrimFixedChar", u"True"},
      {u"TrimVarChar", u"True"},
      {u"BooleanDomainFields", u"True"},
      {u"LongStrings", u"False"}}},
    {"Unicode, trimmed", 250, {{u"UseUnicode", u"True"}, {u"TrimFixedChar", u"True"}}},
};

class RowViewServer : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE DOMAIN D_BOOLEAN AS SMALLINT");
    Db->Execute(std::string("CREATE TABLE T (") + kColumns + ")");
    for (const char* row : kRows) Db->Execute(std::string("INSERT INTO T VALUES (") + row + ")");
  }

  std::unique_ptr<TestDatabase> Db;
};

bool SameValue(const TDBXValue& A, const TDBXValue& B) {
  if (A.Kind != B.Kind) return false;
  switch (A.Kind) {
    case TDBXValue::TKind::Float: return std::memcmp(&A.F, &B.F, sizeof A.F) == 0;
    case TDBXValue::TKind::Decimal: return std::memcmp(&A.B, &B.B, sizeof A.B) == 0;
    case TDBXValue::TKind::TimeStamp: return std::memcmp(&A.TS, &B.TS, sizeof A.TS) == 0;
    default: return A.I == B.I;
  }
}

// Column Ordinal of the current row read by its plan and by the column
// path; Planned counts the columns read straight from the record.
void ExpectSameValue(TMemSQLCursor& Cursor, std::int64_t Ordinal, int& Planned) {
  const TColumnPlan* plan = Cursor.ColumnPlan(Ordinal);
  ASSERT_NE(plan, nullptr);
  const TFieldDesc& field = *plan->Field();
  SCOPED_TRACE(ToUtf8(field.Name()));
  std::uint8_t viaPlan[2048], viaStore[2048];
  std::memset(viaPlan, 0xA5, sizeof viaPlan);
  std::memset(viaStore, 0xA5, sizeof viaStore);
  bool planNull = true, storeNull = true;
  if (plan->TextUnit() != 0) {
    planNull = !Cursor.ReadText(*plan, viaPlan);
    Cursor.GetColumnData(field, viaStore, storeNull);
  } else if (plan->FixedSize() && TDBXValue::FrameworkSize(plan->Type()) != 0) {
    TDBXValue value;
    planNull = !Cursor.ReadValue(*plan, value);
    if (!planNull) value.ToFramework(plan->Type(), viaPlan);
    if (plan->Type() == fldDATETIME) {
      TSQLTimeStamp ts{};
      Cursor.getTimeStamp(field, ts, storeNull);
      if (!storeNull) std::memcpy(viaStore, &ts, sizeof ts);
    } else {
      Cursor.GetColumnData(field, viaStore, storeNull);
    }
    // The same value, not only the same bytes in the column's form.
    if (!planNull && !storeNull) {
      EXPECT_TRUE(SameValue(value, TDBXValue::FromFramework(viaStore, plan->Type())));
    }
  } else {
    return;  // blobs and bytes take the column path only
  }
  if (plan->Form() != TColumnForm::Store) ++Planned;
  EXPECT_EQ(planNull, storeNull);
  EXPECT_EQ(std::memcmp(viaPlan, viaStore, sizeof viaPlan), 0) << "type " << plan->Type();
}

// Reads straight as the host's value of each getter, counted by the
// getter's framework type.
using TInPlaceCounts = std::map<std::int32_t, int>;

// Column Ordinal of the current row read straight as the host's value of
// the getter of framework type Want (TColumnPlan::ReadInPlace), where the
// plan offers that, against the plan's value as the getter's general way
// takes it: a date, time or timestamp getter only from a column of its own
// type, any other only a number of a column of fixed size, converted by
// TDBXValue::ToHost, which must not refuse it; the same null, the same
// bytes.
template <std::int32_t Want, class T>
void ExpectSameInPlace(TMemSQLCursor& Cursor, const TColumnPlan& Plan, TInPlaceCounts& InPlace) {
  const std::string getter = "the getter of type " + std::to_string(Want);
  T direct;
  std::memset(&direct, 0xA5, sizeof direct);
  bool directNull = false;
  if (!Plan.ReadInPlace<Want>(Cursor.CurrentRecord(), direct, directNull)) return;
  ++InPlace[Want];
  const bool dateGetter = Want == fldDATE || Want == fldTIME || Want == fldDATETIME;
  if (dateGetter ? Plan.Type() != Want : !Plan.FixedSize()) {
    ADD_FAILURE() << getter << " reads straight a column of type " << Plan.Type() << " it refuses";
    return;
  }
  TDBXValue value;
  const bool null = !Cursor.ReadValue(Plan, value);
  EXPECT_EQ(directNull, null) << getter;
  if (null || directNull) return;
  if (!dateGetter && !value.IsNumber()) {
    ADD_FAILURE() << getter << " reads straight a value that is no number";
    return;
  }
  T converted;
  std::memset(&converted, 0x5A, sizeof converted);
  try {
    converted = value.ToHost<Want, T>();
  } catch (const std::exception& e) {
    ADD_FAILURE() << getter << " refuses the value: " << e.what();
    return;
  }
  EXPECT_EQ(std::memcmp(&direct, &converted, sizeof direct), 0) << getter;
}

// Every scalar getter.
void ExpectSameInPlace(TMemSQLCursor& Cursor, std::int64_t Ordinal, TInPlaceCounts& InPlace) {
  const TColumnPlan& plan = *Cursor.ColumnPlan(Ordinal);
  SCOPED_TRACE(ToUtf8(plan.Field()->Name()));
  ExpectSameInPlace<fldBOOL, std::int32_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldUINT8, std::uint8_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldINT8, std::int8_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldINT16, std::int16_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldINT32, std::int32_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldINT64, std::int64_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldSINGLE, float>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldFLOAT, double>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldBCD, TBcd>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldDATE, std::int32_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldTIME, std::int32_t>(Cursor, plan, InPlace);
  ExpectSameInPlace<fldDATETIME, TSQLTimeStamp>(Cursor, plan, InPlace);
}

// A row getter into a buffer of 2048 bytes.
using TGetter = TDBXResult (*)(TDBXRowHandle Row, std::int64_t Ordinal, std::uint8_t* Value, std::int32_t* IsNull);

template <class T, TDBXResult (*Get)(TDBXRowHandle, std::int64_t, T*, std::int32_t*) noexcept>
TDBXResult Into(TDBXRowHandle Row, std::int64_t Ordinal, std::uint8_t* Value, std::int32_t* IsNull) {
  return Get(Row, Ordinal, reinterpret_cast<T*>(Value), IsNull);
}

const std::pair<const char*, TGetter> kGetters[] = {
    {"GetString", Into<char, DBXRow_GetString>},
    {"GetWideString", Into<char16_t, DBXRow_GetWideString>},
    {"GetBoolean", Into<std::int32_t, DBXRow_GetBoolean>},
    {"GetUInt8", Into<std::uint8_t, DBXRow_GetUInt8>},
    {"GetInt8", Into<std::int8_t, DBXRow_GetInt8>},
    {"GetInt16", Into<std::int16_t, DBXRow_GetInt16>},
    {"GetInt32", Into<std::int32_t, DBXRow_GetInt32>},
    {"GetInt64", Into<std::int64_t, DBXRow_GetInt64>},
    {"GetSingle", Into<float, DBXRow_GetSingle>},
    {"GetDouble", Into<double, DBXRow_GetDouble>},
    {"GetBcd", Into<TBcd, DBXRow_GetBcd>},
    {"GetDate", Into<std::int32_t, DBXRow_GetDate>},
    {"GetTime", Into<std::int32_t, DBXRow_GetTime>},
    {"GetTimeStamp", Into<TSQLTimeStamp, DBXRow_GetTimeStamp>},
};

// Column Ordinal of the current row through every row getter in its two
// ways, which must answer alike: the common case (the reader remembered by
// the registry's short path, its plans made) and the general way (the
// reader forgotten by the short path, so that the getter resolves it
// through the registry): the same code, null flag, value buffer byte for
// byte, and message.
void ExpectSameBothWays(TMemSQLCursor& Cursor, std::int64_t Ordinal) {
  const TDBXRowHandle handle = ToHandle(&Cursor);
  SCOPED_TRACE(ToUtf8(Cursor.ColumnPlan(Ordinal)->Field()->Name()));
  for (const auto& [name, get] : kGetters) {
    struct Answer {
      TDBXResult Code;
      std::int32_t IsNull = 7;
      alignas(16) std::uint8_t Value[2048];
      std::u16string Message;
    } common, general;
    for (Answer* a : {&common, &general}) {
      std::memset(a->Value, 0xA5, sizeof a->Value);
      if (a == &general) dbexp::Hits[dbexp::HitSlot(handle)].store(0);
      a->Code = get(handle, Ordinal, a->Value, &a->IsNull);
      a->Message = Cursor.KeptErrorMessage();
    }
    EXPECT_EQ(common.Code, general.Code) << name;
    EXPECT_EQ(common.IsNull, general.IsNull) << name;
    EXPECT_EQ(std::memcmp(common.Value, general.Value, sizeof common.Value), 0) << name;
    if (common.Code != DBXErrNone) {
      EXPECT_EQ(ToUtf8(common.Message), ToUtf8(general.Message)) << name;
    }
  }
}

TEST_P(RowViewServer, EveryColumnReadsAsTheRecordStoreGivesIt) {
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.Name);
    auto connection = TCRSQLConnection::New<TIBCSQLConnection>(setting.IdeVer);
    ASSERT_EQ(test::ConnectWith(*connection, *Db, setting.Options), DBXErrNone)
        << ToUtf8(connection->KeptErrorMessage());
    std::unique_ptr<TCRSQLCommand> command = connection->getSQLCommand();
    ASSERT_EQ(command->prepare(u"SELECT * FROM T ORDER BY K"), DBXErrNone);
    TMemSQLCursor* cursor = nullptr;
    ASSERT_EQ(command->execute(cursor), DBXErrNone) << ToUtf8(command->Cursor().KeptErrorMessage());
    ASSERT_NE(cursor, nullptr);
    int rows = 0, planned = 0;
    TInPlaceCounts inPlace;
    while (cursor->next() == DBXErrNone) {
      SCOPED_TRACE("row " + std::to_string(++rows));
      for (std::int64_t i = 0; i < cursor->getColumnCount(); ++i) {
        ExpectSameValue(*cursor, i, planned);
        ExpectSameInPlace(*cursor, i, inPlace);
        ExpectSameBothWays(*cursor, i);
      }
    }
    EXPECT_EQ(rows, static_cast<int>(std::size(kRows)));
    // Numbers, dates and texts are read from the record, and every
    // getter's common case is met: there is something to compare.
    EXPECT_GE(planned, 18 * rows);
    for (const std::int32_t want : {fldBOOL, fldUINT8, fldINT8, fldINT16, fldINT32, fldINT64, fldSINGLE, fldFLOAT,
                                    fldBCD, fldDATE, fldTIME, fldDATETIME})
      EXPECT_GE(inPlace[want], rows) << "the getter of type " << want;
    EXPECT_EQ(command->close(), DBXErrNone);
  }
}

// The text of the scaled integer Raw at Scale places ("-0.05" for -5 at
// 2): what the server returns for it in a NUMERIC(18, Scale) column.
std::string ScaledText(std::int64_t Raw, int Scale) {
  const bool negative = Raw < 0;
  std::string digits =
      std::to_string(negative ? 0 - static_cast<std::uint64_t>(Raw) : static_cast<std::uint64_t>(Raw));
  if (Raw != 0 && Scale > 0) {
    if (static_cast<int>(digits.size()) <= Scale) digits.insert(0, Scale - digits.size() + 1, '0');
    digits.insert(digits.size() - Scale, 1, '.');
  }
  return (negative ? "-" : "") + digits;
}

// Scaled integers around every digit count up to the ends of 64 bits, of
// both signs, at every scale of an 18-digit decimal: the record the store
// keeps is the decimal routines' record of the value's text, byte for
// byte; the plan's read, straight and through its value, and the column
// path all give the record of the text with every place of the column.
TEST_P(RowViewServer, DecimalsOfEveryLengthAndScaleReadAsTheirText) {
  std::string columns = "K INTEGER NOT NULL";
  for (int s = 0; s <= 18; ++s) columns += ", S" + std::to_string(s) + " NUMERIC(18," + std::to_string(s) + ")";
  Db->Execute("CREATE TABLE TD (" + columns + ")");
  std::vector<std::int64_t> raws = {0, 1, -1, 5, -5};
  for (std::int64_t p = 10;; p *= 10) {
    for (const std::int64_t v : {p - 1, p, p + 7}) raws.insert(raws.end(), {v, -v});
    if (p > std::numeric_limits<std::int64_t>::max() / 10) break;
  }
  raws.insert(raws.end(), {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()});
  for (std::size_t k = 0; k < raws.size(); ++k) {
    std::string row = std::to_string(k);
    for (int s = 0; s <= 18; ++s) {
      // The lowest value has no literal of its own: one less than the next.
      row += ", " + (raws[k] == std::numeric_limits<std::int64_t>::min()
                         ? ScaledText(raws[k] + 1, s) + " - " + ScaledText(1, s)
                         : ScaledText(raws[k], s));
    }
    Db->Execute("INSERT INTO TD VALUES (" + row + ")");
  }
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  ASSERT_EQ(test::ConnectWith(*connection, *Db, {}), DBXErrNone) << ToUtf8(connection->KeptErrorMessage());
  std::unique_ptr<TCRSQLCommand> command = connection->getSQLCommand();
  ASSERT_EQ(command->prepare(u"SELECT * FROM TD ORDER BY K"), DBXErrNone);
  TMemSQLCursor* cursor = nullptr;
  ASSERT_EQ(command->execute(cursor), DBXErrNone) << ToUtf8(command->Cursor().KeptErrorMessage());
  const TFormatSettings dot = TFormatSettings::Invariant();
  std::size_t rows = 0;
  int planned = 0;
  while (cursor->next() == DBXErrNone) {
    ASSERT_LT(rows, raws.size());
    const std::int64_t raw = raws[rows++];
    for (int s = 0; s <= 18; ++s) {
      const std::string text = ScaledText(raw, s);
      SCOPED_TRACE(text + " at scale " + std::to_string(s));
      const TColumnPlan& plan = *cursor->ColumnPlan(s + 1);
      ASSERT_EQ(plan.Form(), TColumnForm::Decimal);
      const TBcd canonical = Bcd::StrToBcd(FromUtf8(text), dot);
      const TBcd stored = Load<TBcd>(cursor->CurrentRecord() + plan.Field()->Offset());
      EXPECT_EQ(std::memcmp(&stored, &canonical, sizeof stored), 0);
      // Normalised: every place of the column, zero included.
      const TBcd want = Bcd::StrToBcd(FromUtf8(raw == 0 && s > 0 ? "0." + std::string(s, '0') : text), dot);
      TBcd direct{}, viaStore{};
      bool null = true, storeNull = true;
      ASSERT_TRUE(plan.ReadInPlace<fldBCD>(cursor->CurrentRecord(), direct, null));
      EXPECT_FALSE(null);
      EXPECT_EQ(std::memcmp(&direct, &want, sizeof want), 0);
      cursor->GetColumnData(*plan.Field(), &viaStore, storeNull);
      EXPECT_FALSE(storeNull);
      EXPECT_EQ(std::memcmp(&viaStore, &want, sizeof want), 0);
      ExpectSameValue(*cursor, s + 1, planned);
    }
  }
  EXPECT_EQ(rows, raws.size());
  EXPECT_EQ(command->close(), DBXErrNone);
}

INSTANTIATE_TEST_SUITE_P(Targets, RowViewServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return info.param == Target::Tcp ? "TCP" : "Embedded"; });

}  // namespace
}  // namespace dbx
