/* BenchPairs: the work of each benchmark pair. */
#include "BenchPairs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "DbxHost.h"
#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCClasses.h"
#include "support/TestServer.h"

namespace dbxbench {

using dbxhost::Handle;

struct Fixtures::State {
  const BenchDatabase& Db;
  Sizes Size;
  dbxhost::DriverLibrary Library{DBX_DRIVER_PATH};
  Handle Driver = nullptr;
  dbxhost::Properties Login;
  dbx::TCRConnectionPtr<dbx::TGDSConnection> Conn;
  RawAttachment Raw;
  std::unique_ptr<RawTransaction> RawTr;
  std::map<std::string, uint64_t> Answers;

  State(const BenchDatabase& D, const Sizes& S) : Db(D), Size(S), Raw(D.ConnectString(), D.Dpb()) {}
  const dbxhost::DriverApi& Api() const { return Library.Api(); }
  dbx::TGDSTransaction& Tr() { return dynamic_cast<dbx::TGDSTransaction&>(*Conn->GetInternalTransaction()); }
};

namespace {

// Raises with the handle's message when Result is not 0.
void Expect(Fixtures::State& S, dbxhost::Result Result, Handle H, const char* What) {
  if (Result != 0)
    throw std::runtime_error(std::string(What) + ": " + dbxhost::ResultName(Result) + " " +
                             dbxhost::ToUtf8(S.Library.ErrorMessage(H)));
}

// The largest resident set size since the last reset, in MB.
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Registers one side: Work does the whole work once and returns its answer.
template <typename F>
void Side(Fixtures::State& S, const std::string& Name, int Repetitions, F Work) {
  benchmark::RegisterBenchmark(Name.c_str(), [&S, Name, Work](benchmark::State& st) {
    ResetPeakRss();
    uint64_t answer = 0;
    try {
      for (auto _ : st) answer = Work();
    } catch (const std::exception& e) {
      st.SkipWithError(e.what());
      return;
    }
    S.Answers[Name] = answer;
    st.counters["peak_rss_mb"] = PeakRssMb();
  })
      ->Iterations(1)
      ->Repetitions(Repetitions)
      ->ReportAggregatesOnly(false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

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

uint64_t DriverBlobs(Fixtures::State& S) {
  uint64_t sum = 0;
  for (const ISC_QUAD& quad : S.Db.BlobIds()) {
    auto blob = dbx::TSharedRef<dbx::TIBCBlob>::Adopt(new dbx::TIBCBlob(S.Conn.get(), &S.Tr(), false, false));
    int64_t id = 0;
    std::memcpy(&id, &quad, sizeof id);
    blob->SetID(id);
    blob->ReadBlob();
    const uint32_t size = blob->GetSize();
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    if (blob->Read(0, size, bytes.get()) != size) throw std::runtime_error("short blob read");
    sum = Checksum(bytes.get(), size, sum);
  }
  return sum;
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

uint64_t RawBlobs(Fixtures::State& S, uint16_t Segment) {
  uint64_t sum = 0;
  ISC_STATUS_ARRAY st{};
  for (ISC_QUAD id : S.Db.BlobIds()) {
    isc_blob_handle h = 0;
    isc_open_blob2(st, S.Raw.Handle(), S.RawTr->Handle(), &h, &id, 0, nullptr);
    Check(st, "open blob");
    const uint32_t size = RawBlobLength(h);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    uint32_t got = 0;
    while (got < size) {
      unsigned short n = 0;
      const auto ask = static_cast<unsigned short>(std::min<uint32_t>(Segment, size - got));
      const ISC_STATUS r = isc_get_segment(st, &h, &n, ask, reinterpret_cast<ISC_SCHAR*>(bytes.get() + got));
      got += n;
      if (r == isc_segstr_eof) break;
      if (r != 0 && r != isc_segment) Check(st, "get segment");
    }
    isc_close_blob(st, &h);
    Check(st, "close blob");
    if (got != size) throw std::runtime_error("short blob read");
    sum = Checksum(bytes.get(), size, sum);
  }
  return sum;
}

}  // namespace

Fixtures::Fixtures(const BenchDatabase& Db, const Sizes& Size) : S(std::make_unique<State>(Db, Size)) {
  dbxhost::Properties props;
  props.Add(u"GetDriverFunc", u"getSQLDriverFirebird");
  Expect(*S, S->Api().DBXLoader_GetDriver(props.Count(), props.Names(), props.Values(), nullptr, &S->Driver),
         nullptr, "load driver");
  S->Login.Add(std::string_view("Database"), Db.ConnectString());
  S->Login.Add(std::string_view("User_Name"), Db.User());
  S->Login.Add(std::string_view("Password"), Db.Password());

  S->Conn = dbx::TCRConnection::New<dbx::TGDSConnection>();
  S->Conn->SetProp(dbx::prDatabase, dbx::Variant(dbx::FromUtf8(Db.ConnectString())));
  S->Conn->SetProp(dbx::prClientLibrary,
                   dbx::Variant(dbx::FromUtf8(dbx::test::ServerSettings::Get().ClientLib)));
  S->Conn->SetUsername(dbx::FromUtf8(Db.User()));
  S->Conn->SetPassword(dbx::FromUtf8(Db.Password()));
  S->Conn->Connect(u"");
  S->Tr().StartTransaction();
  S->RawTr = std::make_unique<RawTransaction>(S->Raw);
}

Fixtures::~Fixtures() {
  try {
    S->RawTr.reset();
    if (S->Conn) {
      S->Tr().Rollback();
      S->Conn->Disconnect();
    }
  } catch (const std::exception&) {
    // Read-only work: nothing to keep.
  }
  S->Conn.reset();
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
  pairs.push_back({"connect and disconnect " + connects + " times", "at most 1.05", "connect/driver", {"connect/raw"}});
  Side(s, "connect/driver", Repetitions, [&s] { return DriverConnects(s); });
  Side(s, "connect/raw", Repetitions, [&s] { return RawConnects(s); });

  Pair blobs{"read " + std::to_string(s.Size.Blobs) + " blobs of " + std::to_string(s.Size.BlobBytes / 1024) +
                 " KB (TIBCBlob)",
             "at most 1.05", "blob/driver", {}};
  Side(s, "blob/driver", Repetitions, [&s] { return DriverBlobs(s); });
  for (uint16_t segment : {uint16_t(32767), uint16_t(64000), uint16_t(65535)}) {
    const std::string name = "blob/raw" + std::to_string(segment);
    blobs.Raw.push_back(name);
    Side(s, name, Repetitions, [&s, segment] { return RawBlobs(s, segment); });
  }
  pairs.push_back(blobs);
  return pairs;
}

}  // namespace dbxbench
