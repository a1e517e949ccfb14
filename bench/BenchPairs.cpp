/* BenchPairs: the work of each benchmark pair. */
#include "BenchPairs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchState.h"
#include "core/CRProps.h"
#include "core/TextConv.h"
#include "support/TestServer.h"

// Under callgrind (valgrind --instr-atstart=no) only the timed work is
// counted; elsewhere these are a few no-op instructions.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define DBX_BENCH_COUNT_START() CALLGRIND_START_INSTRUMENTATION
#define DBX_BENCH_COUNT_STOP() CALLGRIND_STOP_INSTRUMENTATION
#else
#define DBX_BENCH_COUNT_START() (void)0
#define DBX_BENCH_COUNT_STOP() (void)0
#endif

namespace dbxbench {

using dbxhost::Handle;

void Expect(Fixtures::State& S, dbxhost::Result Result, Handle H, const char* What) {
  if (Result != 0)
    throw std::runtime_error(std::string(What) + ": " + dbxhost::ResultName(Result) + " " +
                             dbxhost::ToUtf8(S.Library.ErrorMessage(H)));
}

namespace {

// The largest resident set size since the last reset, in MB.
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- connect and disconnect -------------------------------------------------

uint64_t DriverConnects(Fixtures::State& S) {
  uint64_t done = 0;
  for (int i = 0; i < S.Size.Connects; ++i) {
    Handle c = nullptr;
    Expect(S, S.Api().DBXDriver_CreateConnection(S.Driver, &c), S.Driver, "create connection");
    const dbxhost::Result r = S.Api().DBXConnection_Connect(c, S.Login.Count(), S.Login.Names(), S.Login.Values());
    const std::string message = r != 0 ? dbxhost::ToUtf8(S.Library.ErrorMessage(c)) : "";
    const dbxhost::Result closed = S.Api().DBXBase_Close(c);
    if (r != 0) throw std::runtime_error("connect: " + message);
    Expect(S, closed, nullptr, "close connection");
    ++done;
  }
  return done;
}

uint64_t RawConnects(Fixtures::State& S) {
  uint64_t done = 0;
  for (int i = 0; i < S.Size.Connects; ++i) {
    isc_db_handle db = 0;
    ISC_STATUS_ARRAY st{};
    const std::vector<char>& dpb = S.Db.Dpb();
    isc_attach_database(st, 0, S.Db.ConnectString().c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    Check(st, "attach");
    isc_detach_database(st, &db);
    Check(st, "detach");
    ++done;
  }
  return done;
}

// ---- read blobs ----------------------------------------------------------------

std::string BlobSql(int Blobs) {
  return "SELECT FIRST " + std::to_string(Blobs) + " B FROM BENCH_BLOBS ORDER BY ID";
}

// Every blob of the query through DBXRow_GetBytes into a fresh buffer of
// its length. RowsPerBlock: the reader's fetch block as a host sets it
// (DBXCommand_SetRowSetSize), 0 for the driver's default.
uint64_t DriverBlobs(Fixtures::State& S, int64_t RowsPerBlock) {
  const dbxhost::DriverApi& a = S.Api();
  Handle cmd = nullptr, reader = nullptr;
  Expect(S, a.DBXConnection_CreateCommand(S.Connection, u"Dbx.SQL", &cmd), S.Connection, "create command");
  uint64_t sum = 0;
  int blobs = 0;
  dbxhost::Result r = 0;
  try {
    if (RowsPerBlock > 0) Expect(S, a.DBXCommand_SetRowSetSize(cmd, RowsPerBlock), cmd, "rows per block");
    const std::string sql = BlobSql(S.Size.Blobs);
    Expect(S, a.DBXCommand_ExecuteImmediate(cmd, std::u16string(sql.begin(), sql.end()).c_str(), &reader), cmd,
           "query");
    while ((r = a.DBXReader_Next(reader)) == 0) {
      int64_t size = 0, got = 0;
      int32_t isNull = 0;
      Expect(S, a.DBXRow_GetByteLength(reader, 0, &size, &isNull), reader, "blob length");
      std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size)]);
      Expect(S, a.DBXRow_GetBytes(reader, 0, 0, bytes.get(), size, 0, size, &got, &isNull), reader, "blob");
      if (got != size) throw std::runtime_error("short blob read");
      sum = Checksum(bytes.get(), static_cast<size_t>(size), sum);
      ++blobs;
    }
    if (r != dbxhost::DBXErrEOF) Expect(S, r, reader, "next blob");
  } catch (...) {
    if (reader) a.DBXBase_Close(reader);
    a.DBXBase_Close(cmd);
    throw;
  }
  a.DBXBase_Close(reader);
  a.DBXBase_Close(cmd);
  if (blobs != S.Size.Blobs) throw std::runtime_error("read " + std::to_string(blobs) + " blobs");
  return sum;
}

// The request size of both raw loops: Firebird 3 over TCP answers requests
// of 64,512 bytes or more markedly slower.
constexpr unsigned short kBlobRequest = 64000;

// Opens the blob of each row of the blob query by its fetched ID, hands the
// open handle and the checksum so far to Read (which reads the blob and
// answers the checksum with its bytes) and closes it.
template <class ReadBlob>
uint64_t ForEachRawBlob(Fixtures::State& S, ReadBlob Read) {
  uint64_t sum = 0;
  RawStatement query(S.Raw, *S.RawTr, BlobSql(S.Size.Blobs));
  query.Execute();
  int blobs = 0;
  while (query.Fetch()) {
    ISC_QUAD id{};
    std::memcpy(&id, query.Out(0).sqldata, sizeof id);
    isc_blob_handle h = 0;
    ISC_STATUS_ARRAY st{};
    isc_open_blob2(st, S.Raw.Handle(), S.RawTr->Handle(), &h, &id, 0, nullptr);
    Check(st, "open blob");
    sum = Read(h, sum);
    isc_close_blob(st, &h);
    Check(st, "close blob");
    ++blobs;
  }
  if (blobs != S.Size.Blobs) throw std::runtime_error("read " + std::to_string(blobs) + " blobs");
  return sum;
}

// One isc_get_segment of up to Ask bytes into Dest; false at the end of the
// blob.
bool RawSegment(isc_blob_handle& H, uint8_t* Dest, unsigned short Ask, uint32_t& Got) {
  ISC_STATUS_ARRAY st{};
  unsigned short n = 0;
  const ISC_STATUS r = isc_get_segment(st, &H, &n, Ask, reinterpret_cast<ISC_SCHAR*>(Dest));
  Got += n;
  if (r == isc_segstr_eof) return false;
  if (r != 0 && r != isc_segment) Check(st, "get segment");
  return true;
}

// The fastest loop a user can write over the client: each blob read with
// requests of 64,000 bytes until the client answers end of blob, into one
// buffer kept for the whole run (grown when a blob needs more room). No
// length is asked: it is known once the blob is read.
uint64_t RawBlobs(Fixtures::State& S) {
  std::vector<uint8_t> buffer;
  return ForEachRawBlob(S, [&buffer](isc_blob_handle& H, uint64_t Sum) {
    uint32_t got = 0;
    do {
      if (buffer.size() < size_t(got) + kBlobRequest) buffer.resize(size_t(got) + kBlobRequest);
    } while (RawSegment(H, buffer.data() + got, kBlobRequest, got));
    return Checksum(buffer.data(), got, Sum);
  });
}

uint32_t RawBlobLength(isc_blob_handle& H) {
  ISC_STATUS_ARRAY st{};
  const ISC_SCHAR items[] = {isc_info_blob_total_length};
  ISC_SCHAR reply[32];
  isc_blob_info(st, &H, sizeof items, items, sizeof reply, reply);
  Check(st, "blob info");
  if (reply[0] != isc_info_blob_total_length) throw std::runtime_error("blob info without length");
  const short n = static_cast<short>(isc_vax_integer(reply + 1, 2));
  return static_cast<uint32_t>(isc_vax_integer(reply + 3, n));
}

// The loop that asks each blob's length first (isc_blob_info, a request
// more a blob) and reads it with requests of 64,000 bytes into a fresh
// buffer of that length: what a reader that sizes its buffer first pays.
uint64_t RawBlobsAskingLength(Fixtures::State& S) {
  return ForEachRawBlob(S, [](isc_blob_handle& H, uint64_t Sum) {
    const uint32_t size = RawBlobLength(H);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    uint32_t got = 0;
    while (got < size) {
      const auto ask = static_cast<unsigned short>(std::min<uint32_t>(kBlobRequest, size - got));
      if (!RawSegment(H, bytes.get() + got, ask, got)) break;
    }
    if (got != size) throw std::runtime_error("short blob read");
    return Checksum(bytes.get(), size, Sum);
  });
}

}  // namespace

void Side(Fixtures::State& S, const std::string& Name, int Repetitions, SideSteps Steps) {
  benchmark::RegisterBenchmark(Name.c_str(),
                               [&S, Name, Steps](benchmark::State& st) {
                                 uint64_t answer = 0;
                                 try {
                                   if (Steps.Setup) Steps.Setup();
                                   ResetPeakRss();
                                   for (auto _ : st) {
                                     DBX_BENCH_COUNT_START();
                                     answer = Steps.Work();
                                     DBX_BENCH_COUNT_STOP();
                                   }
                                   st.counters["peak_rss_mb"] = PeakRssMb();
                                   if (Steps.Verify) answer = Steps.Verify(answer);
                                 } catch (const std::exception& e) {
                                   st.SkipWithError(e.what());
                                   return;
                                 }
                                 S.Answers[Name] = answer;
                               })
      ->Iterations(1)
      ->Repetitions(Repetitions)
      ->ReportAggregatesOnly(false)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

Fixtures::Fixtures(const BenchDatabase& Db, const Sizes& Size) : S(std::make_unique<State>(Db, Size)) {
  dbxhost::Properties props;
  props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
  Expect(*S, S->Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &S->Driver),
         nullptr, "load driver");
  S->Login.Add(std::string_view("Database"), Db.ConnectString());
  S->Login.Add(std::string_view("User_Name"), Db.User());
  S->Login.Add(std::string_view("Password"), Db.Password());
  // Statements stay prepared on the server between executions.
  S->Login.Add(std::string_view("Prepared"), std::string_view("True"));
  Expect(*S, S->Api().DBXDriver_CreateConnection(S->Driver, &S->Connection), S->Driver, "create connection");
  Expect(*S, S->Api().DBXConnection_Connect(S->Connection, S->Login.Count(), S->Login.Names(), S->Login.Values()),
         S->Connection, "connect");

  S->Conn = dbx::TCRConnection::New<dbx::TGDSConnection>();
  S->Conn->SetProp(dbx::prDatabase, dbx::Variant(dbx::FromUtf8(Db.ConnectString())));
  S->Conn->SetProp(dbx::prClientLibrary, dbx::Variant(dbx::FromUtf8(dbx::test::ServerSettings::Get().ClientLib)));
  S->Conn->SetUsername(dbx::FromUtf8(Db.User()));
  S->Conn->SetPassword(dbx::FromUtf8(Db.Password()));
  S->Conn->Connect(u"");
  S->RawTr = std::make_unique<RawTransaction>(S->Raw);
}

Fixtures::~Fixtures() {
  try {
    S->RawTr.reset();
    if (S->Conn) S->Conn->Disconnect();
  } catch (const std::exception&) {
    // Every insert was committed: nothing left to keep.
  }
  S->Conn.reset();
  if (S->Connection) S->Api().DBXBase_Close(S->Connection);
  if (S->Driver) S->Api().DBXBase_Close(S->Driver);
}

std::string Fixtures::Mismatch(const std::vector<Pair>& Pairs) const {
  std::string out;
  for (const Pair& p : Pairs) {
    const auto d = S->Answers.find(p.Driver);
    for (const std::string& raw : p.Raw) {
      const auto r = S->Answers.find(raw);
      if (d != S->Answers.end() && r != S->Answers.end() && d->second != r->second)
        out += p.Driver + " " + std::to_string(d->second) + " vs " + raw + " " + std::to_string(r->second) + "; ";
    }
  }
  return out;
}

std::vector<Pair> RegisterPairs(Fixtures& F, int Repetitions) {
  Fixtures::State& s = *F.S;
  std::vector<Pair> pairs;
  const std::string connects = std::to_string(s.Size.Connects);
  pairs.push_back(
      {"connect and disconnect " + connects + " times", "at most 1.05", "connect/driver", {"connect/raw"}});
  Side(s, "connect/driver", Repetitions, {nullptr, [&s] { return DriverConnects(s); }, nullptr});
  Side(s, "connect/raw", Repetitions, {nullptr, [&s] { return RawConnects(s); }, nullptr});

  // The raw loop fetches one row per isc_dsql_fetch whatever the driver's
  // block: both driver sides are measured against the same raw side. The
  // loop that asks each blob's length first is a row of its own against
  // the raw loop: what that request costs.
  const std::string blobWork = "read " + std::to_string(s.Size.Blobs) + " blobs of " +
                               std::to_string(s.Size.BlobBytes / 1024) + " KB, DBXRow_GetBytes";
  const char* blobGoal = "at most 1.05 against the raw loop";
  pairs.push_back({blobWork, blobGoal, "blob/driver", {"blob/raw"}});
  pairs.push_back({blobWork + ", one row per fetch block", blobGoal, "blob-row/driver", {"blob/raw"}});
  pairs.push_back({"read " + std::to_string(s.Size.Blobs) + " blobs, raw loop asking each length first",
                   "none (the cost of the length request)",
                   "blob/raw-length",
                   {"blob/raw"}});
  Side(s, "blob/driver", Repetitions, {nullptr, [&s] { return DriverBlobs(s, 0); }, nullptr});
  Side(s, "blob-row/driver", Repetitions, {nullptr, [&s] { return DriverBlobs(s, 1); }, nullptr});
  Side(s, "blob/raw", Repetitions, {nullptr, [&s] { return RawBlobs(s); }, nullptr});
  Side(s, "blob/raw-length", Repetitions, {nullptr, [&s] { return RawBlobsAskingLength(s); }, nullptr});
  RegisterRowPairs(s, Repetitions, pairs);
  return pairs;
}

}  // namespace dbxbench
