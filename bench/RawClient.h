/* RawClient: the plain Firebird client API as the benchmarks' baseline, and
 * the benchmark database it prepares.
 *
 * Everything here calls libfbclient directly (linked, not loaded), which is
 * the point of the baseline: no layer between the caller and the client.
 * Failures raise std::runtime_error with the client's interpreted message.
 *
 *   RawAttachment   one attachment, detached when destroyed
 *   RawTransaction  one transaction, rolled back when destroyed unless
 *                   committed
 *   BenchDatabase   the benchmark database on the TCP server: created and
 *                   filled once, kept for the next run (or dropped at the
 *                   end in smoke mode) */
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dbxbench {

// Sizes of the work; the smoke sizes keep a CI run to a few seconds.
struct Sizes {
  int Connects = 200;
  int Blobs = 1000;
  uint32_t BlobBytes = 100 * 1024;
  int Rows = 1000000;    // the row table for the fetch pairs
  int Inserts = 100000;  // rows per run of the insert pairs
  // DBX_BENCH_SMOKE=1: a handful of each, in a database of its own.
  static Sizes FromEnvironment(bool& Smoke);
};

// Raises with the client's message when St holds an error.
void Check(const ISC_STATUS* St, const std::string& What);

// The DPB of a login.
std::vector<char> LoginDpb(const std::string& User, const std::string& Password);

class RawAttachment {
 public:
  RawAttachment(const std::string& Database, const std::vector<char>& Dpb);
  ~RawAttachment();
  RawAttachment(const RawAttachment&) = delete;
  RawAttachment& operator=(const RawAttachment&) = delete;
  isc_db_handle* Handle() { return &FHandle; }
  // Drops the database instead of detaching.
  void Drop();

 private:
  friend class BenchDatabase;
  RawAttachment() = default;
  isc_db_handle FHandle = 0;
};

class RawTransaction {
 public:
  explicit RawTransaction(RawAttachment& Db);
  ~RawTransaction();
  RawTransaction(const RawTransaction&) = delete;
  RawTransaction& operator=(const RawTransaction&) = delete;
  isc_tr_handle* Handle() { return &FHandle; }
  void Commit();

 private:
  isc_tr_handle FHandle = 0;
};

// Runs one statement without parameters on Tr.
void ExecuteImmediate(RawAttachment& Db, RawTransaction& Tr, const std::string& Sql);

// The bytes of benchmark blob Index (a pattern that differs per blob).
std::vector<uint8_t> BlobPattern(int Index, uint32_t Bytes);

// A checksum over a byte run, cheap enough not to dominate a read.
uint64_t Checksum(const uint8_t* Data, size_t Size, uint64_t Seed);

// ---- The rows -------------------------------------------------------------------

// Row I of the row table, as the table was filled and as the inserts write
// it: ID I, NAME "name I" (NULL for every hundredth row), AMOUNT I * 1.25,
// TS 2020-01-01 00:00:00 plus I seconds, D I / 7, FLAG I mod 3.
struct BenchRow {
  int32_t Id = 0;
  bool NameNull = false;
  uint8_t NameLength = 0;
  char Name[24] = {};
  int64_t Cents = 0;
  int32_t Days = 0;     // since 2020-01-01
  int32_t Seconds = 0;  // of the day
  double D = 0;
  int16_t Flag = 0;
};
BenchRow RowAt(int32_t I);

// Calendar dates and days since 1970-01-01, both ways.
struct Civil {
  int32_t Year;
  uint32_t Month, Day;
};
Civil CivilFromDays(int64_t Days);
int64_t DaysFromCivil(int32_t Year, uint32_t Month, uint32_t Day);
// 2020-01-01 in days since 1970-01-01, and 1970-01-01 in the client's days.
inline constexpr int64_t kDays2020 = 18262;
inline constexpr int64_t kClientDays1970 = 40587;

// The answer of a fetch: every value of every row, in order. Texts add
// their characters one by one and then their length; a NULL adds ~0; a
// timestamp adds its date as YYYYMMDD and its time in milliseconds.
struct RowHash {
  uint64_t H = 0xcbf29ce484222325ULL;
  void Add(uint64_t V) { H = (H ^ V) * 0x100000001b3ULL; }
  void AddTimeStamp(const Civil& Date, uint32_t Millis) {
    Add(uint64_t(Date.Year) * 10000 + Date.Month * 100 + Date.Day);
    Add(Millis);
  }
};

// One prepared statement with a buffer bound to every column and every
// parameter (sqldata, sqlind), freed when destroyed.
class RawStatement {
 public:
  RawStatement(RawAttachment& Db, RawTransaction& Tr, const std::string& Sql);
  ~RawStatement();
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;
  XSQLVAR& In(int I) { return In()->sqlvar[I]; }
  XSQLVAR& Out(int I) { return Out()->sqlvar[I]; }
  size_t Columns() { return size_t(Out()->sqld); }
  // Runs the statement with the parameters' buffers.
  void Execute();
  // The next row into the columns' buffers; false at the end.
  bool Fetch();
  // isc_dsql_sql_info on the statement.
  void Info(const ISC_SCHAR* Items, short ItemsLength, ISC_SCHAR* Reply, short ReplyLength);

 private:
  XSQLDA* In() { return reinterpret_cast<XSQLDA*>(FIn.data()); }
  XSQLDA* Out() { return reinterpret_cast<XSQLDA*>(FOut.data()); }
  void Bind(XSQLDA* Da);
  isc_tr_handle* FTr;
  isc_stmt_handle FHandle = 0;
  std::vector<uint64_t> FIn, FOut;
  std::vector<std::vector<uint64_t>> FBuffers;
  std::vector<short> FNulls;
};

// The single row of a query whose columns are all BIGINT.
std::vector<int64_t> QueryBigints(RawAttachment& Db, const std::string& Sql);

class BenchDatabase {
 public:
  // The database in the server's folder (DBX_TEST_DBDIR) over TCP: attaches
  // to it, or creates and fills it when it is missing or was left half
  // filled. A smoke database has a name of its own and is dropped when this
  // object goes.
  BenchDatabase(const Sizes& Size, bool Smoke);
  ~BenchDatabase();
  BenchDatabase(const BenchDatabase&) = delete;
  BenchDatabase& operator=(const BenchDatabase&) = delete;

  const std::string& ConnectString() const { return FConnect; }
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }
  const std::vector<char>& Dpb() const { return FDpb; }
  // The blob IDs of the blob table in index order.
  const std::vector<ISC_QUAD>& BlobIds() const { return FBlobIds; }

 private:
  bool IsReady(RawAttachment& Db);
  void Create();
  void FillBlobs(RawAttachment& Db);
  void ReadBlobIds(RawAttachment& Db);

  Sizes FSize;
  bool FSmoke;
  std::string FConnect, FUser, FPassword;
  std::vector<char> FDpb;
  std::vector<ISC_QUAD> FBlobIds;
};

}  // namespace dbxbench
