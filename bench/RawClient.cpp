/* RawClient: the plain client API baseline and the benchmark database. */
#include "RawClient.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "support/TestServer.h"

namespace dbxbench {

namespace {

// Largest segment one isc_put_segment call takes, since its length is an unsigned short; FillBlobs
// splits a 102400-byte blob into 65535 plus 36865 bytes.
constexpr int kBlobSegment = 65535;

// SQL text literal: quotes doubled.
std::string Quoted(const std::string& Text) {
  std::string out = "'";
  // Each single quote becomes two, so it's turns into 'it''s'; Create relies on this for the
  // connect string, user and password inside CREATE DATABASE.
  for (char c : Text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

void AddDpbText(std::vector<char>& Dpb, char Tag, const std::string& Text) {
  // A DPB entry is the tag, one length byte, then the bytes, so a longer value cannot be encoded
  // at all.
  if (Text.size() > 255) throw std::runtime_error("login value longer than 255 bytes");
  Dpb.push_back(Tag);
  Dpb.push_back(static_cast<char>(Text.size()));
  Dpb.insert(Dpb.end(), Text.begin(), Text.end());
}

// A one-variable XSQLDA, owned.
struct OneVarDA {
  // Storage is held in uint64_t elements so the XSQLDA cast from it is 8-byte aligned; sqln = sqld
  // = 1 lets callers fill sqlvar[0] by hand without a describe call.
  OneVarDA() : Buffer(XSQLDA_LENGTH(1)) {
    Get()->version = SQLDA_VERSION1;
    Get()->sqln = Get()->sqld = 1;
  }
  XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(Buffer.data()); }
  std::vector<uint64_t> Buffer;
};

}  // namespace

Sizes Sizes::FromEnvironment(bool& Smoke) {
  const char* smoke = std::getenv("DBX_BENCH_SMOKE");
  // Only the exact text "1" turns smoke mode on; "true" or "01" keep the full sizes, and BlobBytes
  // keeps its default either way.
  Smoke = smoke != nullptr && std::strcmp(smoke, "1") == 0;
  Sizes s;
  if (Smoke) {
    s.Connects = 2;
    s.Blobs = 3;
    s.Rows = 1000;
    s.Inserts = 200;
  }
  return s;
}

void Check(const ISC_STATUS* St, const std::string& What) {
  // St[0] == 1 marks a status vector and a nonzero St[1] an error code; anything else returns
  // without raising.
  if (St[0] != 1 || St[1] == 0) return;
  std::string message = What;
  char line[512];
  const ISC_STATUS* p = St;
  while (fb_interpret(line, sizeof line, &p) > 0) message += std::string("\n  ") + line;
  throw std::runtime_error(message);
}

std::vector<char> LoginDpb(const std::string& User, const std::string& Password) {
  // The DPB starts with its version byte; the user and password entries follow.
  std::vector<char> dpb{isc_dpb_version1};
  AddDpbText(dpb, isc_dpb_user_name, User);
  AddDpbText(dpb, isc_dpb_password, Password);
  return dpb;
}

RawAttachment::RawAttachment(const std::string& Database, const std::vector<char>& Dpb) {
  ISC_STATUS_ARRAY st{};
  // FHandle must be 0 before attaching; when Check throws here the destructor never runs, so
  // nothing is detached.
  isc_attach_database(st, 0, Database.c_str(), &FHandle, static_cast<short>(Dpb.size()), Dpb.data());
  Check(st, "attach " + Database);
}

RawAttachment::~RawAttachment() {
  ISC_STATUS_ARRAY st{};
  // Status errors are not checked here, because a destructor cannot raise.
  if (FHandle != 0) isc_detach_database(st, &FHandle);
}

void RawAttachment::Drop() {
  ISC_STATUS_ARRAY st{};
  isc_drop_database(st, &FHandle);
  Check(st, "drop database");
}

RawTransaction::RawTransaction(RawAttachment& Db) {
  ISC_STATUS_ARRAY st{};
  // One database and a TPB of length 0, so the client's default transaction parameters apply.
  isc_start_transaction(st, &FHandle, 1, Db.Handle(), 0, nullptr);
  Check(st, "start transaction");
}

RawTransaction::~RawTransaction() {
  ISC_STATUS_ARRAY st{};
  if (FHandle != 0) isc_rollback_transaction(st, &FHandle);
}

void RawTransaction::Commit() {
  ISC_STATUS_ARRAY st{};
  isc_commit_transaction(st, &FHandle);
  Check(st, "commit");
}

void ExecuteImmediate(RawAttachment& Db, RawTransaction& Tr, const std::string& Sql) {
  ISC_STATUS_ARRAY st{};
  // Length 0 makes the client read Sql up to its terminating null, 3 is the SQL dialect, and the
  // null XSQLDA means no parameters.
  isc_dsql_execute_immediate(st, Db.Handle(), Tr.Handle(), 0, Sql.c_str(), 3, nullptr);
  Check(st, Sql);
}

std::vector<uint8_t> BlobPattern(int Index, uint32_t Bytes) {
  std::vector<uint8_t> b(Bytes);
  // Byte k is k * 31 + k / 4099 + Index * 7 kept to 8 bits: blob 1 starts 7, 38; the k / 4099 term
  // shifts the pattern every 4099 bytes and Index * 7 makes each blob differ.
  for (uint32_t k = 0; k < Bytes; ++k) b[k] = static_cast<uint8_t>(k * 31 + k / 4099 + Index * 7);
  return b;
}

uint64_t Checksum(const uint8_t* Data, size_t Size, uint64_t Seed) {
  uint64_t h = Seed;
  size_t i = 0;
  // Whole 8-byte words first, read with memcpy so unaligned data is fine; they are taken in native
  // byte order, so the result depends on the platform's endianness.
  for (; i + 8 <= Size; i += 8) {
    uint64_t w;
    std::memcpy(&w, Data + i, 8);
    h = (h ^ w) * 0x100000001b3ULL;
  }
  // The tail of up to 7 bytes is folded one byte at a time: Size 13 gives one word, then 5 bytes.
  for (; i < Size; ++i) h = (h ^ Data[i]) * 0x100000001b3ULL;
  return h;
}

BenchRow RowAt(int32_t I) {
  BenchRow r;
  r.Id = I;
  // Rows 0, 100, 200 and so on get a NULL name; NameLength is the count snprintf reports.
  r.NameNull = I % 100 == 0;
  if (!r.NameNull) r.NameLength = static_cast<uint8_t>(std::snprintf(r.Name, sizeof r.Name, "name %d", I));
  // Cents is AMOUNT at two decimal places: I = 5 gives "name 5", length 6, Cents 625, Seconds 5, D
  // about 0.714, Flag 2; I = 90000 gives Days 1 and Seconds 3600.
  r.Cents = int64_t(I) * 125;
  r.Days = I / 86400;
  r.Seconds = I % 86400;
  r.D = I / 7.0;
  r.Flag = static_cast<int16_t>(I % 3);
  return r;
}

// Howard Hinnant's civil calendar algorithms.
Civil CivilFromDays(int64_t Days) {
  // Traced for Days 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, year 369 +
  // 1600 + 1, i.e. 1970-01-01.
  const int64_t z = Days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<uint32_t>(z - era * 146097);
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  const uint32_t d = doy - (153 * mp + 2) / 5 + 1;
  const uint32_t m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int32_t>(yoe + era * 400 + (m <= 2)), m, d};
}

int64_t DaysFromCivil(int32_t Year, uint32_t Month, uint32_t Day) {
  // January and February count as the end of the year before; for 1970-01-01 y is 1969, era 4, yoe
  // 369, doy 306, doe 135080, and the result is 0, the inverse of CivilFromDays.
  const int64_t y = Year - (Month <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<uint32_t>(y - era * 400);
  const uint32_t doy = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

RawStatement::RawStatement(RawAttachment& Db, RawTransaction& Tr, const std::string& Sql)
    : FTr(Tr.Handle()), FIn(XSQLDA_LENGTH(1) / 8 + 1), FOut(XSQLDA_LENGTH(1) / 8 + 1) {
  ISC_STATUS_ARRAY st{};
  isc_dsql_allocate_statement(st, Db.Handle(), &FHandle);
  Check(st, "allocate statement");
  // Both descriptors start with room for one variable; prepare and describe_bind set sqld to the
  // real count even when it exceeds sqln.
  for (XSQLDA* da : {In(), Out()}) {
    da->version = SQLDA_VERSION1;
    da->sqln = 1;
  }
  isc_dsql_prepare(st, FTr, &FHandle, 0, Sql.c_str(), 3, Out());
  Check(st, Sql);
  isc_dsql_describe_bind(st, &FHandle, SQLDA_VERSION1, In());
  Check(st, "describe " + Sql);
  // Described again when one variable was too few.
  if (Out()->sqld > 1) {
    // The count is read before assign reallocates; sqln is then computed from the buffer actually
    // allocated (its bytes minus the header, divided by one XSQLVAR), and the describe is repeated
    // to fill every variable.
    FOut.assign(XSQLDA_LENGTH(Out()->sqld) / 8 + 1, 0);
    Out()->version = SQLDA_VERSION1;
    Out()->sqln = static_cast<ISC_SHORT>((FOut.size() * 8 - XSQLDA_LENGTH(0)) / sizeof(XSQLVAR));
    isc_dsql_describe(st, &FHandle, SQLDA_VERSION1, Out());
    Check(st, "describe " + Sql);
  }
  if (In()->sqld > 1) {
    FIn.assign(XSQLDA_LENGTH(In()->sqld) / 8 + 1, 0);
    In()->version = SQLDA_VERSION1;
    In()->sqln = static_cast<ISC_SHORT>((FIn.size() * 8 - XSQLDA_LENGTH(0)) / sizeof(XSQLVAR));
    isc_dsql_describe_bind(st, &FHandle, SQLDA_VERSION1, In());
    Check(st, "describe " + Sql);
  }
  // One indicator per parameter and column, sized before Bind so the sqlind pointers into it stay
  // valid; Bind indexes it by buffer count, so parameters take the first entries and columns the
  // rest.
  FNulls.assign(size_t(In()->sqld + Out()->sqld), 0);
  Bind(In());
  Bind(Out());
}

void RawStatement::Bind(XSQLDA* Da) {
  for (int i = 0; i < Da->sqld; ++i) {
    XSQLVAR& v = Da->sqlvar[i];
    // A VARYING value carries a 2-byte length in front; a VARCHAR(40) column of sqllen 40 needs 42
    // bytes, which become 6 words.
    const size_t bytes = size_t(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
    // Each value has its own inner vector, so sqldata stays valid when FBuffers grows: moving a
    // vector keeps its heap data.
    FBuffers.emplace_back(bytes / 8 + 1);
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(FBuffers.back().data());
    v.sqlind = &FNulls[FBuffers.size() - 1];
  }
}

RawStatement::~RawStatement() {
  ISC_STATUS_ARRAY st{};
  isc_dsql_free_statement(st, &FHandle, DSQL_drop);
}

void RawStatement::Execute() {
  ISC_STATUS_ARRAY st{};
  // The input descriptor is passed only when the statement has parameters.
  isc_dsql_execute(st, FTr, &FHandle, SQLDA_VERSION1, In()->sqld > 0 ? In() : nullptr);
  Check(st, "execute");
}

bool RawStatement::Fetch() {
  ISC_STATUS_ARRAY st{};
  const ISC_STATUS r = isc_dsql_fetch(st, &FHandle, SQLDA_VERSION1, Out());
  // 100 is the end of the cursor; that status is not passed to Check, and any other error raises
  // there.
  if (r == 100) return false;
  Check(st, "fetch");
  return true;
}

void RawStatement::Info(const ISC_SCHAR* Items, short ItemsLength, ISC_SCHAR* Reply, short ReplyLength) {
  ISC_STATUS_ARRAY st{};
  isc_dsql_sql_info(st, &FHandle, ItemsLength, Items, ReplyLength, Reply);
  Check(st, "statement info");
}

std::vector<int64_t> QueryBigints(RawAttachment& Db, const std::string& Sql) {
  // tr is declared before st, so the statement is freed before the transaction, which is rolled
  // back because it is never committed.
  RawTransaction tr(Db);
  RawStatement st(Db, tr, Sql);
  st.Execute();
  if (!st.Fetch()) throw std::runtime_error("no row: " + Sql);
  std::vector<int64_t> out;
  for (int i = 0;; ++i) {
    XSQLVAR& v = st.Out(i);
    // The nullable bit is masked off before the type test; a NULL value reads as 0.
    if ((v.sqltype & ~1) != SQL_INT64) throw std::runtime_error("not BIGINT: " + Sql);
    int64_t n = 0;
    if (*v.sqlind == 0) std::memcpy(&n, v.sqldata, sizeof n);
    out.push_back(n);
    if (size_t(i + 1) == st.Columns()) break;
  }
  return out;
}

BenchDatabase::BenchDatabase(const Sizes& Size, bool Smoke) : FSize(Size), FSmoke(Smoke) {
  const auto& s = dbx::test::ServerSettings::Get();
  const std::string file =
      s.DbDir + (Smoke ? "/dbx-bench-smoke-" + std::to_string(getpid()) + ".fdb" : "/dbx-bench.fdb");
  // The host/port:file form makes the client attach over TCP.
  FConnect = s.Host + "/" + s.Port + ":" + file;
  FUser = s.User;
  FPassword = s.Password;
  FDpb = LoginDpb(FUser, FPassword);
  std::unique_ptr<RawAttachment> db;
  try {
    db = std::make_unique<RawAttachment>(FConnect, FDpb);
  } catch (const std::runtime_error&) {
    // Missing: created below.
  }
  // A database missing its marker or filled for another blob count is dropped and built again.
  if (db && !IsReady(*db)) {
    db->Drop();
    db.reset();
  }
  if (!db) {
    Create();
    db = std::make_unique<RawAttachment>(FConnect, FDpb);
  }
  // Runs on either the existing or the newly created attachment, and raises when the blob count is
  // wrong.
  ReadBlobIds(*db);
}

BenchDatabase::~BenchDatabase() {
  // Only smoke databases are dropped, through a fresh attachment made just for it.
  if (!FSmoke) return;
  try {
    RawAttachment(FConnect, FDpb).Drop();
  } catch (const std::exception&) {
    // Left behind in the server's folder; nothing else to do at exit.
  }
}

bool BenchDatabase::IsReady(RawAttachment& Db) {
  RawTransaction tr(Db);
  try {
    // The block raises BENCH_NOT_READY unless BENCH_READY holds the expected blob count; an empty
    // table leaves n NULL, which counts as distinct, and a missing table fails, so both mean not
    // ready.
    ExecuteImmediate(Db, tr,
                     "EXECUTE BLOCK AS DECLARE n INTEGER; BEGIN SELECT N FROM BENCH_READY INTO n; "
                     "IF (n IS DISTINCT FROM " +
                         std::to_string(FSize.Blobs) + ") THEN EXCEPTION BENCH_NOT_READY; END");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void BenchDatabase::Create() {
  // The private constructor leaves the handle 0, and the CREATE DATABASE statement below fills it,
  // so db is attached to the new database afterwards.
  RawAttachment db;
  {
    ISC_STATUS_ARRAY st{};
    isc_tr_handle none = 0;
    const std::string sql = "CREATE DATABASE " + Quoted(FConnect) + " USER " + Quoted(FUser) + " PASSWORD " +
                            Quoted(FPassword) + " PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8";
    isc_dsql_execute_immediate(st, db.Handle(), &none, 0, sql.c_str(), 3, nullptr);
    Check(st, "CREATE DATABASE " + FConnect);
  }
  const char* ddl[] = {
      "CREATE EXCEPTION BENCH_NOT_READY 'benchmark data incomplete'",
      "CREATE TABLE BENCH_READY (N INTEGER)",
      ("CREATE TABLE BENCH_ROWS (ID INTEGER NOT NULL, NAME VARCHAR(40), AMOUNT NUMERIC(18,2), "
       "TS TIMESTAMP, D DOUBLE PRECISION, FLAG SMALLINT)"),
      "CREATE TABLE BENCH_BLOBS (ID INTEGER NOT NULL PRIMARY KEY, B BLOB SUB_TYPE 0)",
  };
  // Each DDL statement is committed on its own, so the tables exist before the inserts below use
  // them.
  for (const char* sql : ddl) {
    RawTransaction tr(db);
    ExecuteImmediate(db, tr, sql);
    tr.Commit();
  }
  RawTransaction tr(db);
  // The rows are inserted server-side in one statement with the same values RowAt computes, so
  // fetch checksums can be reproduced on the client.
  ExecuteImmediate(db, tr,
                   "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(FSize.Rows) +
                       ") DO BEGIN INSERT INTO BENCH_ROWS VALUES (:i, IIF(MOD(:i, 100) = 0, NULL, "
                       "'name ' || :i), :i * 1.25, DATEADD(:i SECOND TO TIMESTAMP '2020-01-01 00:00:00'), "
                       ":i / 7.0e0, MOD(:i, 3)); i = i + 1; END END");
  tr.Commit();
  // FillBlobs commits the marker last; a run cut short before that leaves a database IsReady
  // rejects.
  FillBlobs(db);
}

void BenchDatabase::FillBlobs(RawAttachment& Db) {
  RawTransaction tr(Db);
  ISC_STATUS_ARRAY st{};
  // Every blob and the marker share one transaction, so either all of them become visible or none
  // do.
  for (int i = 0; i < FSize.Blobs; ++i) {
    const std::vector<uint8_t> bytes = BlobPattern(i, FSize.BlobBytes);
    ISC_QUAD id{};
    isc_blob_handle blob = 0;
    isc_create_blob2(st, Db.Handle(), tr.Handle(), &blob, &id, 0, nullptr);
    Check(st, "create blob");
    for (size_t at = 0; at < bytes.size(); at += kBlobSegment) {
      const auto n = static_cast<unsigned short>(std::min<size_t>(kBlobSegment, bytes.size() - at));
      isc_put_segment(st, &blob, n, reinterpret_cast<const char*>(bytes.data() + at));
      Check(st, "put segment");
    }
    isc_close_blob(st, &blob);
    Check(st, "close blob");
    OneVarDA in;
    XSQLVAR& v = in.Get()->sqlvar[0];
    short null = 0;
    // The nullable bit makes the client read sqlind, and null = 0 marks the value as present.
    v.sqltype = SQL_BLOB | 1;
    v.sqllen = sizeof id;
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
    v.sqlind = &null;
    const std::string sql = "INSERT INTO BENCH_BLOBS (ID, B) VALUES (" + std::to_string(i) + ", ?)";
    isc_dsql_execute_immediate(st, Db.Handle(), tr.Handle(), 0, sql.c_str(), 3, in.Get());
    Check(st, sql);
  }
  // Written after the last blob in the same transaction, so the commit publishes data and marker
  // together.
  ExecuteImmediate(Db, tr, "INSERT INTO BENCH_READY VALUES (" + std::to_string(FSize.Blobs) + ")");
  tr.Commit();
}

void BenchDatabase::ReadBlobIds(RawAttachment& Db) {
  RawTransaction tr(Db);
  ISC_STATUS_ARRAY st{};
  isc_stmt_handle stmt = 0;
  isc_dsql_allocate_statement(st, Db.Handle(), &stmt);
  Check(st, "allocate statement");
  OneVarDA out;
  const char* sql = "SELECT B FROM BENCH_BLOBS ORDER BY ID";
  // Errors here are carried in st and checked only after the statement is freed, so a failure does
  // not leak it.
  isc_dsql_prepare(st, tr.Handle(), &stmt, 0, sql, 3, out.Get());
  ISC_QUAD id{};
  short null = 0;
  out.Get()->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
  out.Get()->sqlvar[0].sqlind = &null;
  // Each step runs only while st holds no error; fetch returns 0 for each row, so the loop stops
  // at the end or on a failure.
  if (st[1] == 0) isc_dsql_execute(st, tr.Handle(), &stmt, SQLDA_VERSION1, nullptr);
  while (st[1] == 0 && isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, out.Get()) == 0) FBlobIds.push_back(id);
  ISC_STATUS_ARRAY ignored{};
  const bool failed = st[1] != 0;
  // A separate status array keeps the free call from overwriting the error that Check reports
  // next.
  isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
  if (failed) Check(st, sql);
  if (FBlobIds.size() != static_cast<size_t>(FSize.Blobs))
    throw std::runtime_error("benchmark database holds " + std::to_string(FBlobIds.size()) + " blobs");
}

}  // namespace dbxbench
