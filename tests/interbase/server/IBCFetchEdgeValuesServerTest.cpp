/* Edge values through the record set's fetch on the real server: scaled
 * integers of every scale 1..18 and of each storage width, at zero, both
 * signs, every length and the largest a column holds, and products of
 * them with more places than a TBcd holds; dates at both ends
 * of the calendar and around 1899-12-30; times up to 23:59:59.9999; a row
 * of nulls; blocks that end inside the table. Each stored value must be,
 * byte for byte, what the general conversion routes make of the client's
 * value. */
#include <gtest/gtest.h>

#include <iterator>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/CRProps.h"
#include "core/TextConv.h"
#include "core/Unaligned.h"
#include "interbase/IBCRecordSet.h"
#include "interbase/IBCSQLDA.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

// The text of Raw with Scale places.
std::string ScaledText(int64_t Raw, int Scale) {
  std::string digits = std::to_string(Raw < 0 ? 0 - static_cast<uint64_t>(Raw) : static_cast<uint64_t>(Raw));
  if (digits.size() <= size_t(Scale)) digits.insert(0, size_t(Scale) + 1 - digits.size(), '0');
  digits.insert(digits.size() - size_t(Scale), ".");
  return (Raw < 0 ? "-" : "") + digits;
}

// Dates by the client's day number (0 is 1858-11-17) and times of day by
// its units (tenths of a millisecond), with their literals.
struct TDay {
  int32_t Day;
  const char* Text;
};
constexpr TDay kDays[] = {{-678575, "0001-01-01"}, {2973483, "9999-12-31"}, {0, "1858-11-17"},
                          {15017, "1899-12-29"},   {15018, "1899-12-30"},   {15019, "1899-12-31"},
                          {60369, "2024-02-29"}};
struct TTime {
  int32_t Units;
  const char* Text;
};
constexpr TTime kTimes[] = {{0, "00:00:00.0000"},         {1, "00:00:00.0001"},
                            {863999999, "23:59:59.9999"}, {432000000, "12:00:00.0000"},
                            {863999990, "23:59:59.9990"}, {5, "00:00:00.0005"}};

class FetchEdgeValuesServerTest : public ServerTest {
 protected:
  // A record set over SQL on Tr, started here on Conn, with every row
  // fetched, in blocks of FetchRows when it is not 0.
  static std::unique_ptr<TGDSRecordSet> OpenAll(TGDSConnection& Conn, TGDSTransaction& Tr, const char16_t* SQL,
                                                int32_t FetchRows = 0) {
    Tr.AddConnection(&Conn);
    Tr.StartTransaction();
    auto rs = TCRRecordSet::New<TGDSRecordSet>();
    rs->SetConnection(&Conn);
    rs->SetTransaction(&Tr);
    if (FetchRows != 0) rs->SetProp(prFetchRows, Variant(FetchRows));
    rs->SetProp(prFetchAll, Variant(true));
    rs->SetSQL(SQL);
    rs->Open();
    return rs;
  }
};

// Faults to avoid: a scale, width, length or sign for which the value
// stored as its row arrives differs from the general route's record; a
// date before 1899-12-30 whose time of day is added instead of taken
// away; a null converted; a value of one row left in the next row's slot
// when a block ends.
TEST_P(FetchEdgeValuesServerTest, StoredValuesAreTheGeneralRoutesConversions) {
  TestDatabase db(GetParam());
  std::string columns = "K INTEGER NOT NULL, A NUMERIC(4,2), B NUMERIC(9,4), D DATE, T TIME, TS TIMESTAMP";
  for (int s = 1; s <= 18; ++s) columns += ", N" + std::to_string(s) + " NUMERIC(18," + std::to_string(s) + ")";
  db.Execute("CREATE TABLE E (" + columns + ")");
  std::vector<int64_t> raws = {0, 1, -1, 999999999999999999, -999999999999999999, 123456789012345678};
  for (int64_t p = 10; p <= 100000000000000000; p *= 10) raws.insert(raws.end(), {p - 1, p, -(p + 1)});
  const auto dayOf = [](size_t Row) { return kDays[Row % std::size(kDays)]; };
  const auto timeOf = [](size_t Row) { return kTimes[Row % std::size(kTimes)]; };
  for (size_t k = 0; k < raws.size(); ++k) {
    const int64_t r = raws[k];
    const std::string date = dayOf(k).Text, time = timeOf(k).Text;
    std::string values = std::to_string(k) + ", " + ScaledText(r % 10000, 2) + ", " +
                         ScaledText(r % 1000000000, 4) + ", DATE '" + date + "', TIME '" + time +
                         "', TIMESTAMP '" + date + " " + time + "'";
    for (int s = 1; s <= 18; ++s) values += ", " + ScaledText(r, s);
    db.Execute("INSERT INTO E VALUES (" + values + ")");
  }
  db.Execute("INSERT INTO E (K) VALUES (" + std::to_string(raws.size()) + ")");

  TConnPtr conn = Attach(db);
  TGDSTransaction tr;
  auto rs = OpenAll(*conn, tr, u"SELECT * FROM E ORDER BY K", 4);  // blocks end inside the table
  ASSERT_EQ(rs->Fields().Count(), 24);
  size_t k = 0;
  for (TItemHeader* item = rs->GetFirstItem(); item; item = item->Next, ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    const bool nulls = k == raws.size();
    ASSERT_LE(k, raws.size());
    void* rec = TMemData::ItemRecord(item);
    for (int i = 1; i < 24; ++i) {
      TFieldDesc* f = rs->Fields()[i];
      SCOPED_TRACE(ToUtf8(f->Name()));
      ASSERT_EQ(rs->GetNull(f, rec), nulls);
      if (nulls) continue;
      const uint8_t* got = static_cast<const uint8_t*>(rec) + f->Offset();
      const int64_t r = raws[k];
      if (i == 1 || i == 2 || i >= 6) {
        ASSERT_EQ(f->DataType(), dtBCD);
        const TBcd want = i == 1   ? Bcd::IntegerToBcd(r % 10000, 2)
                          : i == 2 ? Bcd::IntegerToBcd(r % 1000000000, 4)
                                   : Bcd::IntegerToBcd(r, i - 5);
        EXPECT_EQ(std::memcmp(got, &want, sizeof want), 0)
            << ToUtf8(Bcd::BcdToStr(Load<TBcd>(got))) << " for " << ToUtf8(Bcd::BcdToStr(want));
      } else {
        const int32_t day = dayOf(k).Day, units = timeOf(k).Units;
        const double want[] = {IBCClasses::IBCDateToDateTime(day), IBCClasses::IBCTimeToDateTime(units),
                               IBCClasses::IBCTimeStampToDateTime(day, units)};
        EXPECT_EQ(Load<double>(got), want[i - 3]);
      }
    }
    EXPECT_FALSE(rs->GetNull(rs->Fields()[0], rec));
  }
  EXPECT_EQ(k, raws.size() + 1);
  rs->Close();
  tr.Rollback();
  tr.RemoveConnection(conn.get());
}

// Fault to avoid: a decimal of more places than a TBcd holds (the server
// gives a product of scaled integers the sum of their places) left as the
// client wrote it, or kept otherwise than the general route keeps it: the
// places a TBcd holds, rounded. The same values at 54 places, which a TBcd
// holds, take the conversion made as each row arrives.
TEST_P(FetchEdgeValuesServerTest, DecimalsOfMorePlacesThanATBcdHoldsAreRounded) {
  TestDatabase db(GetParam());
  db.Execute("CREATE TABLE P (K INTEGER NOT NULL, A NUMERIC(18,18), B NUMERIC(18,18))");
  const int64_t raws[] = {123456789012345678, -987654321098765432, 1, 0};
  for (size_t k = 0; k < std::size(raws); ++k)
    db.Execute("INSERT INTO P VALUES (" + std::to_string(k) + ", " + ScaledText(raws[k], 18) +
               ", 0.000000000000000001)");

  TConnPtr conn = Attach(db);
  TGDSTransaction tr;
  auto rs = OpenAll(*conn, tr, u"SELECT A * B * B AS P54, A * B * B * B AS P72 FROM P ORDER BY K");
  ASSERT_EQ(rs->Fields().Count(), 2);
  const int places[] = {54, 72};
  size_t k = 0;
  for (TItemHeader* item = rs->GetFirstItem(); item; item = item->Next, ++k) {
    ASSERT_LT(k, std::size(raws));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE("row " + std::to_string(k) + ", " + std::to_string(places[i]) + " places");
      TFieldDesc* f = rs->Fields()[i];
      ASSERT_EQ(f->DataType(), dtBCD);
      const uint8_t* got = static_cast<const uint8_t*>(TMemData::ItemRecord(item)) + f->Offset();
      const TBcd want = Bcd::IntegerToBcd(raws[k], places[i]);
      EXPECT_EQ(std::memcmp(got, &want, sizeof want), 0) << "for " << ToUtf8(Bcd::BcdToStr(want));
    }
  }
  EXPECT_EQ(k, std::size(raws));
  // The first row's 72 places, as a person reads them: 63 places, rounded.
  const uint8_t* first = static_cast<const uint8_t*>(TMemData::ItemRecord(rs->GetFirstItem()));
  EXPECT_EQ(ToUtf8(Bcd::BcdToStr(Load<TBcd>(first + rs->Fields()[1]->Offset()))),
            "0." + std::string(54, '0') + "123456789");
  rs->Close();
  tr.Rollback();
  tr.RemoveConnection(conn.get());
}

DBX_SERVER_TARGETS(FetchEdgeValuesServerTest);

}  // namespace
}  // namespace dbx::test
