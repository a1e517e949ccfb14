/* Failure tests of the record set's fetch path on the real server: each
 * client call of preparing, describing, executing, fetching (blobs
 * included) and closing fails in turn, once with a plain server error and
 * once with a lost connection, also along a forward-only read that
 * refills its block; and an attachment that the server drops
 * while rows remain. Every failure must raise the server's error, never
 * report success, and leave the record set usable or cleanly closed;
 * LeakSanitizer checks that nothing leaks. A forward-only read of blob
 * rows makes only the fetch and blob calls, in their order, at one row per
 * fetch block and at ten. Scaled integers, dates, times and timestamps of
 * every storage width are stored as the conversions of the client's values
 * make them, null and not, across fetch blocks. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "core/CRProps.h"
#include "core/TextConv.h"
#include "core/Unaligned.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"
#include "interbase/IBCRecordSet.h"
#include "interbase/IBCSQLDA.h"
#include "interbase/server/FaultSweep.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test::fetch {
namespace {

using TRecordSetPtr = std::unique_ptr<TGDSRecordSet>;

class FetchServerTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE T (ID INTEGER, S VARCHAR(20), B BLOB SUB_TYPE BINARY)");
    Db->Execute(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 30) DO BEGIN "
        "INSERT INTO T VALUES (:I, 'row ' || :I, IIF(MOD(:I, 2) = 0, NULL, 'blob ' || :I)); "
        "I = I + 1; END END");
  }
  void TearDown() override {
    IBCCall::DisarmFaults();
    Forget();
  }
  void Attached() {
    Forget();
    Conn = Attach(*Db);
    Tr = std::make_unique<TGDSTransaction>();
    Tr->AddConnection(Conn.get());
    Tr->StartTransaction();
    (void)Conn->CharsetId();  // the facts read at the first need, swept apart (IBCCharsetServerTest)
    Rs = TCRRecordSet::New<TGDSRecordSet>();
    Rs->SetConnection(Conn.get());
    Rs->SetTransaction(Tr.get());
    Rs->SetProp(prFetchRows, Variant(int32_t(10)));
    Rs->SetProp(prFetchAll, Variant(true));
    Rs->SetSQL(u"SELECT ID, S, B FROM T ORDER BY ID");
  }
  void Forget() {
    Rs.reset();
    if (Tr) {
      try {
        if (Tr->GetInTransaction() && Conn && Conn->GetConnected()) Tr->Rollback();
      } catch (const Exception&) {
      }
      if (Conn) Tr->RemoveConnection(Conn.get());
    }
    Tr.reset();
    Conn.reset();
  }
  // Opens, reads everything, closes.
  void ReadAll() {
    Rs->Open();
    int rows = 0;
    for (TItemHeader* item = Rs->GetFirstItem(); item; item = item->Next) ++rows;
    EXPECT_EQ(rows, 30);
    Rs->Close();
  }

  std::unique_ptr<TestDatabase> Db;
  TConnPtr Conn;
  std::unique_ptr<TGDSTransaction> Tr;
  TRecordSetPtr Rs;
};

TEST_P(FetchServerTest, EveryFailedClientCallRaisesAndLeavesTheRecordSetUsable) {
  const std::vector<std::string> calls = Sweep({"open, read and close", [&] { Attached(); }, [&] { ReadAll(); },
                                                [&](const TFaultRun& Run) {
                                                  if (!Run.Kind) return;
                                                  EXPECT_NO_THROW(Rs->Close());
                                                  if (!Run.Kind->Onwards) {
                                                    // The same record set opens again and reads every row.
                                                    ReadAll();
                                                    EXPECT_EQ(QueryInt(*Conn, *Tr, "SELECT COUNT(*) FROM T"), 30);
                                                  }
                                                },
                                                // Closing on a lost connection ends cleanly: the server cursor and
                                                // statement are gone with the attachment.
                                                [](const TFaultKind& Kind, const std::string& Call) {
                                                  return Kind.Onwards && Call == "isc_dsql_free_statement";
                                                }});
  EXPECT_GT(calls.size(), 10u);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "isc_dsql_fetch"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "isc_get_segment"), calls.end());
}

// The forward-only read refills one block: each fetch frees the blobs of
// the block's rows and reads the new rows' blobs into their memory. A call
// failing anywhere on the way must raise, leak nothing and leave no piece
// in use twice.
TEST_P(FetchServerTest, EveryFailedClientCallOfAForwardReadAcrossReusedBlocksRaises) {
  const auto forward = [&] {
    Attached();
    Rs->SetProp(prFetchAll, Variant(false));
    Rs->SetProp(prUniDirectional, Variant(true));
    Rs->SetProp(prFetchRows, Variant(int32_t(4)));
  };
  const auto readForward = [&] {
    Rs->Open();
    int rows = 0;
    while (Rs->Fetch(false))
      for (TItemHeader* item = Rs->GetFirstItem(); item; item = item->Next) ++rows;
    EXPECT_EQ(rows, 30);
    Rs->Close();
  };
  const std::vector<std::string> calls = Sweep({"forward read, four rows a block", forward, readForward,
                                                [&](const TFaultRun& Run) {
                                                  if (!Run.Kind) return;
                                                  EXPECT_NO_THROW(Rs->Close());
                                                  if (!Run.Kind->Onwards) readForward();
                                                },
                                                [](const TFaultKind& Kind, const std::string& Call) {
                                                  return Kind.Onwards && Call == "isc_dsql_free_statement";
                                                }});
  EXPECT_GE(std::count(calls.begin(), calls.end(), "isc_open_blob2"), 15);
}

TEST_P(FetchServerTest, AttachmentDroppedWhileRowsRemain) {
  Db->Execute(
      "EXECUTE BLOCK AS DECLARE I INTEGER = 31; BEGIN WHILE (I <= 3000) DO BEGIN "
      "INSERT INTO T (ID, S) VALUES (:I, 'row'); I = I + 1; END END");
  Attached();
  Rs->SetProp(prFetchAll, Variant(false));
  Rs->Open();
  ASSERT_TRUE(Rs->Fetch(false));
  const int64_t id = QueryInt(*Conn, *Tr, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
  {
    TConnPtr other = Attach(*Db);
    TGDSTransaction tr;
    tr.AddConnection(other.get());
    tr.StartTransaction();
    Exec(*other, tr, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(id));
    tr.Commit();
    tr.RemoveConnection(other.get());
  }
  int32_t error = 0;
  try {
    while (Rs->Fetch(false)) {
    }
    ADD_FAILURE() << "every row fetched from a dropped attachment";
  } catch (const EIBCError& e) {
    error = e.ErrorNumber();
  }
  EXPECT_TRUE(EIBCError::IsFatalError(error)) << error;
  // The record set closes without raising; the rows fetched before stay
  // until then.
  EXPECT_GE(Rs->RowsFetched(), 10);
  try {
    Rs->Close();
  } catch (const Exception& e) {
    ADD_FAILURE() << "close raised: " << e.what();
  }
  Rs.reset();
  EXPECT_NO_THROW(Forget());
}

// A forward-only read of blob rows makes the client calls of the fastest
// loop over the client library, at any fetch block: each block's fetches,
// then per blob of the block one open, its segments up to the end of the
// blob and one close; nothing else between two fetches (no block of one row
// may cost a request more). Fault to avoid: an information request per blob
// for its length, a round trip that a whole read does not need.
TEST_P(FetchServerTest, ForwardReadOfBlobRowsMakesOnlyTheFetchAndBlobCallsPerBlock) {
  for (const int32_t rows : {1, 10}) {
    SCOPED_TRACE("rows per fetch block " + std::to_string(rows));
    Attached();
    Rs->SetProp(prFetchAll, Variant(false));
    Rs->SetProp(prUniDirectional, Variant(true));
    Rs->SetProp(prFetchRows, Variant(rows));
    IBCCall::ArmFault({"", 0, false, {}});  // counts every call, fails none
    Rs->Open();
    int read = 0;
    while (Rs->Fetch(false))
      for (TItemHeader* item = Rs->GetFirstItem(); item; item = item->Next) ++read;
    const std::vector<std::string> calls = IBCCall::FaultCallNames();
    IBCCall::DisarmFaults();
    EXPECT_EQ(read, 30);
    const auto first = std::find(calls.begin(), calls.end(), "isc_dsql_fetch");
    const auto last = std::find(calls.rbegin(), calls.rend(), "isc_dsql_fetch").base();
    ASSERT_TRUE(first < last);
    std::vector<std::string> expected;
    for (int block = 1; block <= 30; block += rows) {
      const int end = std::min(30, block + rows - 1);
      for (int id = block; id <= end; ++id) expected.emplace_back("isc_dsql_fetch");
      for (int id = block; id <= end; ++id)
        if (id % 2 == 1)
          expected.insert(expected.end(),  // the bytes, then the end of the blob
                          {"isc_open_blob2", "isc_get_segment", "isc_get_segment", "isc_close_blob"});
    }
    expected.emplace_back("isc_dsql_fetch");  // the end of the rows
    EXPECT_EQ(std::vector<std::string>(first, last), expected);
    Rs->Close();
  }
}

// The text of a scaled integer: Raw with Scale places.
std::string ScaledText(int64_t Raw, int Scale) {
  std::string digits = std::to_string(Raw < 0 ? 0 - static_cast<uint64_t>(Raw) : static_cast<uint64_t>(Raw));
  if (Scale > 0) {
    if (digits.size() <= size_t(Scale)) digits.insert(0, size_t(Scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - size_t(Scale), ".");
  }
  return (Raw < 0 ? "-" : "") + digits;
}

// Fault to avoid: a value converted as its row arrives stored with the
// wrong scale or width, converted while null, or left in the client's form.
TEST_P(FetchServerTest, ScaledDateAndTimeValuesAreStoredAsTheirConversionsMakeThem) {
  struct TRow {
    int64_t Small, Int, Big;  // scaled by 2, 3 and 4
    int32_t Day;              // since 1858-11-17
    int32_t Ms;               // since midnight
  };
  const TRow rows[] = {
      {0, 0, 0, 0, 0},
      {1, -1, 1, 1, 1},
      {-1, 1, -1, -1, 86'399'999},
      {32767, 2147483647, INT64_MAX, 15'018, 43'200'000},  // 1899-12-30: day 0 of TDateTime
      {-32768, -2147483647 - 1, INT64_MIN + 1, 15'017, 1},
      {9999, 999'999'999, 999'999'999'999'999'999, -678'575, 3'600'000},  // 0001-01-01
      {-10, -100'000, -10'000, 2'973'483, 86'399'999},                    // 9999-12-31
  };
  Db->Execute(
      "CREATE TABLE N (K INTEGER NOT NULL, A NUMERIC(4,2), B NUMERIC(9,3), C NUMERIC(18,4), "
      "D DATE, T TIME, TS TIMESTAMP, NA NUMERIC(18,4) NOT NULL, NTS TIMESTAMP NOT NULL)");
  for (size_t k = 0; k < std::size(rows); ++k) {
    const TRow& r = rows[k];
    const std::string day = "DATEADD(" + std::to_string(r.Day) + " DAY TO DATE '1858-11-17')";
    const std::string time = "DATEADD(" + std::to_string(r.Ms) + " MILLISECOND TO TIME '00:00:00')";
    const std::string ts = "DATEADD(" + std::to_string(r.Ms) + " MILLISECOND TO CAST(" + day + " AS TIMESTAMP))";
    const std::string values = ScaledText(r.Small, 2) + ", " + ScaledText(r.Int, 3) + ", " + ScaledText(r.Big, 4) +
                               ", " + day + ", " + time + ", " + ts;
    Db->Execute("INSERT INTO N VALUES (" + std::to_string(2 * k) + ", " + values + ", " + ScaledText(r.Big, 4) +
                ", " + ts + ")");
    Db->Execute("INSERT INTO N VALUES (" + std::to_string(2 * k + 1) + ", NULL, NULL, NULL, NULL, NULL, NULL, " +
                ScaledText(r.Big, 4) + ", " + ts + ")");
  }
  Attached();
  Rs->SetProp(prFetchRows, Variant(int32_t(3)));  // blocks end inside the table
  Rs->SetSQL(u"SELECT A, B, C, D, T, TS, NA, NTS FROM N ORDER BY K");
  Rs->Open();
  const uint16_t types[] = {dtBCD, dtBCD, dtBCD, dtDate, dtTime, dtDateTime, dtBCD, dtDateTime};
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Rs->Fields()[i]->DataType(), types[i]) << "column " << i;
  size_t k = 0;
  for (TItemHeader* item = Rs->GetFirstItem(); item; item = item->Next, ++k) {
    ASSERT_LT(k / 2, std::size(rows));
    const TRow& r = rows[k / 2];
    const bool nulls = k % 2 == 1;
    SCOPED_TRACE("row " + std::to_string(k));
    const int32_t time = r.Ms * 10;  // the client counts tenths of milliseconds
    const TBcd bcds[] = {Bcd::IntegerToBcd(r.Small, 2), Bcd::IntegerToBcd(r.Int, 3), Bcd::IntegerToBcd(r.Big, 4)};
    const double dates[] = {IBCClasses::IBCDateToDateTime(r.Day), IBCClasses::IBCTimeToDateTime(time),
                            IBCClasses::IBCTimeStampToDateTime(r.Day, time)};
    void* rec = TMemData::ItemRecord(item);
    for (int i = 0; i < 8; ++i) {
      TFieldDesc* f = Rs->Fields()[i];
      // The record's own bytes: the stored form, before any reader's conversion.
      const uint8_t* got = static_cast<const uint8_t*>(rec) + f->Offset();
      const bool blank = Rs->GetNull(f, rec);
      EXPECT_EQ(blank, nulls && i < 6) << "column " << i;
      if (blank) continue;
      if (f->DataType() == dtBCD) {
        const TBcd& want = i < 3 ? bcds[i] : bcds[2];
        EXPECT_EQ(std::memcmp(got, &want, sizeof want), 0)
            << "column " << i << ": " << ToUtf8(Bcd::BcdToStr(Load<TBcd>(got))) << " for "
            << ToUtf8(Bcd::BcdToStr(want));
      } else {
        EXPECT_EQ(Load<double>(got), i < 6 ? dates[i - 3] : dates[2]) << "column " << i;
      }
    }
  }
  EXPECT_EQ(k, 2 * std::size(rows));
  Rs->Close();
}

DBX_SERVER_TARGETS(FetchServerTest);

}  // namespace
}  // namespace dbx::test::fetch
