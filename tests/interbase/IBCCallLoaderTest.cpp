/* Tests of the client library loader: binding and version gates against the
 * stand-in clients (stubs/StubClient.c) and the real libfbclient, the
 * version parser, unbound entry points, the library list with its lock, and
 * the release notifications. No server is needed. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <latch>
#include <locale>
#include <optional>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"

namespace dbx {
namespace {

using namespace IBCCall;

// The address the library itself gives for Name (it must be loaded).
void* Sym(const char* Lib, const char* Name) {
  void* handle = dlopen(Lib, RTLD_LAZY | RTLD_NOLOAD);
  return handle ? dlsym(handle, Name) : nullptr;
}

// Runs Call and expects exactly the general exception with Message.
template <typename F>
void ExpectGeneralError(F&& Call, std::u16string_view Message) {
  try {
    Call();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(typeid(e), typeid(Exception));
    EXPECT_EQ(e.Message(), Message);
  }
}

TEST(ClientLoader, BindsAndCallsTheFirebirdClient) {
  TGDSList list;
  TGDS* gds = list.GetGDS(u"libfbclient.so");
  const char* lib = "libfbclient.so";
  ASSERT_NE(gds->hIBCLib(), nullptr);

  const TClientVersion& v = gds->ClientVersion();
  EXPECT_TRUE(v.IsFirebird);
  EXPECT_EQ(v.VersionStr, u"3.0");
  EXPECT_EQ(v.Version, FixedVersion(3));
  EXPECT_EQ(v.PlatformCode, u"li");
  EXPECT_GT(v.Build, 0);

  EXPECT_EQ(gds->fb_cancel_operation.Address(), Sym(lib, "fb_cancel_operation"));
  EXPECT_EQ(gds->CancelOption(), 3);
  EXPECT_EQ(gds->isc_array_gen_sdl.Address(), Sym(lib, "isc_array_gen_sdl"));
  EXPECT_EQ(gds->isc_dsql_prepare.Address(), Sym(lib, "isc_dsql_prepare"));
  EXPECT_FALSE(gds->isc_blob_default_desc2.IsLinked());
  EXPECT_FALSE(gds->isc_start_savepoint.IsLinked());
  EXPECT_FALSE(gds->isc_dsql_batch_execute.IsLinked());
  EXPECT_FALSE(gds->isc_dsql_xml_fetch.IsLinked());

  // Calls through the table reach the client: plain, with a status vector,
  // and with a variable argument list.
  EXPECT_EQ(gds->isc_vax_integer("\x01\x02", 2), 0x0201);
  const ISC_STATUS lost[] = {1, 335544721, 0};
  EXPECT_EQ(gds->isc_sqlcode(lost), -902);
  ISC_UCHAR* events = nullptr;
  ISC_UCHAR* results = nullptr;
  EXPECT_GT(gds->isc_event_block(&events, &results, 1, "DBX_EVENT"), 0);
  gds->isc_free(reinterpret_cast<ISC_SCHAR*>(events));
  gds->isc_free(reinterpret_cast<ISC_SCHAR*>(results));
}

struct GateCase {
  const char* Lib;
  int64_t Version;
  const char16_t* VersionStr;
  bool Firebird;
  bool Cancel;              // fb_cancel_operation bound (to itself)
  bool SqlDateTime;         // gate 2
  bool VersionCalls;        // gate 3: the major/minor entry points
  const char* ArraySymbol;  // what the array fields are bound to (gate 4)
  bool Desc2;               // gate 4
  bool Savepoints;          // gate 5
  bool Batch;               // gate 6
};

TEST(ClientLoader, VersionGatesBindWhatEachClientGenerationHas) {
  // clang-format off
  const GateCase cases[] = {
      {STUB_IB5, FixedVersion(5), u"5", false, false, false, false, "isc_array_gen_sdl", false, false, false},
      {STUB_IB6, FixedVersion(6), u"6", false, false, true, false, "isc_array_gen_sdl", false, false, false},
      {STUB_IB70, FixedVersion(7, 0), u"7.0", false, false, true, true, "isc_array_gen_sdl2", true, false, false},
      {STUB_IB71, FixedVersion(7, 1), u"7.1", false, false, true, true, "isc_array_gen_sdl2", true, true, false},
      {STUB_IB9, FixedVersion(9, 0), u"9.0", false, false, true, true, "isc_array_gen_sdl2", true, true, true},
      {STUB_FB25, FixedVersion(2, 5), u"2.5", true, true, true, true, "isc_array_gen_sdl", false, false, false},
      // A Firebird version number that does not parse keeps the version of
      // the gates; the library still loads.
      {STUB_BADVER, FixedVersion(6), u"6", false, true, true, true, "isc_array_gen_sdl", false, false, false},
  };
  // clang-format on
  TGDSList list;
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.Lib);
    TGDS* gds = nullptr;
    ASSERT_NO_THROW(gds = list.GetGDS(FromUtf8(c.Lib)));
    const TClientVersion& v = gds->ClientVersion();
    EXPECT_EQ(v.Version, c.Version);
    EXPECT_EQ(v.VersionStr, c.VersionStr);
    EXPECT_EQ(v.IsFirebird, c.Firebird);

    EXPECT_EQ(gds->fb_cancel_operation.Address(), c.Cancel ? Sym(c.Lib, "fb_cancel_operation") : nullptr);
    EXPECT_EQ(gds->CancelOption(), c.Cancel ? 3 : 4);
    EXPECT_EQ(gds->isc_decode_sql_date.IsLinked(), c.SqlDateTime);
    EXPECT_EQ(gds->isc_encode_sql_time.IsLinked(), c.SqlDateTime);
    EXPECT_EQ(gds->isc_get_client_minor_version.IsLinked(), c.VersionCalls);
    EXPECT_EQ(gds->isc_array_gen_sdl.Address(), Sym(c.Lib, c.ArraySymbol));
    const std::string putSlice = std::string("isc_array_put_slice") + (c.Desc2 ? "2" : "");
    EXPECT_EQ(gds->isc_array_put_slice.Address(), Sym(c.Lib, putSlice.c_str()));
    EXPECT_EQ(gds->isc_blob_gen_bpb2.IsLinked(), c.Desc2);
    EXPECT_EQ(gds->isc_rollback_savepoint.IsLinked(), c.Savepoints);
    EXPECT_EQ(gds->isc_dsql_batch_execute_immed.IsLinked(), c.Batch);
    EXPECT_FALSE(gds->isc_dsql_xml_fetch_all.IsLinked());  // XML library never loaded
    EXPECT_EQ(gds->isc_vax_integer.Address(), Sym(c.Lib, "isc_vax_integer"));
  }
  EXPECT_EQ(list.Count(), 7);
  EXPECT_EQ(list.FindGDS(FromUtf8(STUB_IB71))->isc_get_client_minor_version(), 1);
}

// Regression: gates left fields empty or pointing at a stub of another
// signature, so calling them crashed instead of reporting an error.
TEST(ClientLoader, UnboundEntryPointRaisesNotLinked) {
  TGDSList list;
  TGDS* gds = list.GetGDS(FromUtf8(STUB_IB6));
  ISC_STATUS status[20] = {};
  isc_tr_handle tr = 0;
  ExpectGeneralError([&] { gds->isc_start_savepoint(status, &tr, "S1"); }, u"GDS function is not linked");
  ExpectGeneralError([&] { gds->isc_get_client_version(nullptr); }, u"GDS function is not linked");

  TGDS* ib5 = list.GetGDS(FromUtf8(STUB_IB5));
  ISC_DATE date = 0;
  ExpectGeneralError([&] { ib5->isc_decode_sql_date(&date, nullptr); }, u"GDS function is not linked");
}

// Regression: without fb_cancel_operation the cancel field was bound to
// isc_dsql_free_statement, which then ran with a database handle where a
// statement handle belongs. Cancel is now unsupported on such clients.
TEST(ClientLoader, ClientWithoutCancelCannotCancel) {
  TGDSList list;
  TGDS* gds = list.GetGDS(FromUtf8(STUB_IB71));
  EXPECT_FALSE(gds->fb_cancel_operation.IsLinked());
  EXPECT_NE(gds->isc_dsql_free_statement.Address(), nullptr);
  ISC_STATUS status[20] = {};
  isc_db_handle db = 0;
  ExpectGeneralError([&] { gds->fb_cancel_operation(status, &db, gds->CancelOption()); },
                     u"GDS function is not linked");
}

constexpr std::u16string_view kNoSuchFile = u" (cannot open shared object file: No such file or directory)";

TEST(ClientLoader, FailedLoadReportsTheNameAndTheLoadersReasonAndAddsNothing) {
  TGDSList list;
  ExpectGeneralError([&] { list.GetGDS(u"  /nonexistent/libnoclient.so\t"); },
                     u"Cannot load client library: /nonexistent/libnoclient.so" + std::u16string(kNoSuchFile));
  ExpectGeneralError([&] { list.GetGDS(std::u16string(u"libfbclient.so\0x", 16)); },
                     std::u16string(u"Cannot load client library: libfbclient.so\0x", 44) +
                         u" (the name holds a zero character)");
  EXPECT_EQ(list.Count(), 0);
}

// Regression: with only the runtime client installed (Debian's libfbclient2
// ships libfbclient.so.2, not the development name libfbclient.so) a
// connection that named no library failed, and the message named neither
// the file nor why it did not load.
TEST(ClientLoader, NoDefaultNameFallsBackToTheRuntimeName) {
  const auto names = ClientLibraryNames(false);
  EXPECT_EQ(names.front(), u"libfbclient.so");
  EXPECT_EQ(names.back(), u"libfbclient.so.2");
  EXPECT_EQ(ClientLibraryNames(true).back(), u"libfbclient.so.2");

  // A stand-in directory that holds only the versioned name.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("dbx-runtime-client-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::u16string> inDir;
  for (const std::u16string_view n : names) inDir.push_back(FromUtf8((dir / ToUtf8(n)).string()));
  const std::vector<std::u16string_view> candidates(inDir.begin(), inDir.end());
  ExpectGeneralError([&] { OpenFirstLibrary(candidates); }, u"Cannot load client library: " + inDir[0] +
                                                                std::u16string(kNoSuchFile) + u"; " + inDir[2] +
                                                                std::u16string(kNoSuchFile));
  fs::copy_file(STUB_IB6, dir / "libfbclient.so.2");
  const TOpenedLibrary opened = OpenFirstLibrary(candidates);
  EXPECT_NE(opened.Handle, nullptr);
  EXPECT_EQ(opened.Name, inDir[2]);
  fs::remove_all(dir);
}

// Regression: a library that loads but lacks the client's entry points
// (a "VendorLib" naming some other library) was kept in the list and, being
// first, became the library of every later connection that named none.
TEST(ClientLoader, LibraryThatIsNoClientIsRefusedAndNotKept) {
  TGDSList list;
  ExpectGeneralError([&] { list.GetGDS(u"libm.so.6"); },
                     u"Cannot load client library: libm.so.6 is not a client library "
                     u"(isc_attach_database is missing)");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetGDS(u"")->GDSDLL(), u"libfbclient.so");
}

// A library name outside ASCII reaches the loader in the system code page
// and the error text unchanged; it is never narrowed or widened unit by
// unit.
TEST(ClientLoader, NonAsciiLibraryNameOpensTheFileItNames) {
  if (std::string(SystemCodePage()) != "UTF-8") GTEST_SKIP() << "expects a UTF-8 locale";
  namespace fs = std::filesystem;
  const std::u16string dirName = u"dbx-\u00e9\u20ac-" + Widen(std::to_string(getpid()));
  const fs::path dir = fs::temp_directory_path() / fs::path(ToUtf8(dirName));
  fs::create_directories(dir);
  const fs::path lib = dir / "libclient.so";
  fs::copy_file(STUB_IB6, lib, fs::copy_options::overwrite_existing);
  const std::u16string name = FromUtf8(lib.string());
  TGDSList list;
  TGDS* gds = list.GetGDS(name);
  EXPECT_EQ(gds->GDSDLL(), name);
  EXPECT_EQ(gds->ClientVersion().Version, FixedVersion(6));
  const std::u16string missing = FromUtf8((dir / "libn\u00f6.so").string());
  ExpectGeneralError([&] { list.GetGDS(missing); },
                     u"Cannot load client library: " + missing + std::u16string(kNoSuchFile));
  fs::remove_all(dir);
}

TEST(ClientLoader, ListFindsLibrariesByNameIgnoringCase) {
  TGDSList list;
  EXPECT_EQ(list.FindGDS(u""), nullptr);
  TGDS* fb = list.GetGDS(u"");  // no name, nothing loaded: the default name
  EXPECT_EQ(fb->GDSDLL(), u"libfbclient.so");
  EXPECT_EQ(list.GetGDS(u" LIBFBCLIENT.SO "), fb);
  TGDS* ib = list.GetGDS(FromUtf8(STUB_IB6));
  EXPECT_NE(ib, fb);
  EXPECT_EQ(list.GetGDS(u""), fb);  // no name: the first library loaded
  EXPECT_EQ(list.FindGDS(u"libother.so"), nullptr);
  EXPECT_EQ(list.Count(), 2);

  TGDSList other;
  TGDS* first = other.GetGDS(FromUtf8(STUB_IB5));
  EXPECT_EQ(other.GetGDS(u""), first);  // whatever library it is
}

TEST(ClientLoader, ConcurrentRequestsLoadALibraryOnce) {
  const int kThreads = 8;
  auto calls = reinterpret_cast<int (*)()>(dlsym(dlopen(STUB_SLOW, RTLD_LAZY), "stub_version_calls"));
  ASSERT_NE(calls, nullptr);
  const int before = calls();
  TGDSList list;
  std::latch start(kThreads);
  std::vector<TGDS*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[static_cast<size_t>(i)] = list.GetGDS(FromUtf8(STUB_SLOW));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(list.Count(), 1);
  for (TGDS* g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(calls() - before, 1);
}

TEST(ClientLoader, ReleaseNotifiesLastRegisteredFirstAndNeverCloses) {
  TGDSList list;
  TGDS* gds = list.GetGDS(FromUtf8(STUB_IB71));
  std::vector<int> order;
  int a = 0, b = 0, c = 0;
  gds->RegisterNotification({[&] { order.push_back(gds->isc_get_client_major_version()); }, &a});
  gds->RegisterNotification({[&] { order.push_back(-1); }, &a});  // same object: ignored
  gds->RegisterNotification({[&] { order.push_back(2); }, &b});
  gds->RegisterNotification({[&] { order.push_back(3); }, &c});
  gds->UnRegisterNotification(&c);
  gds->UnRegisterNotification(&order);  // not registered: nothing happens
  EXPECT_EQ(gds->NotificationCount(), 2);

  list.Clear();
  EXPECT_EQ(order, (std::vector<int>{2, 7}));  // the client is still callable here
  EXPECT_EQ(list.Count(), 0);
  EXPECT_NE(dlopen(STUB_IB71, RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// What a release notification of gds saw of its library: whether client
// calls were already disabled, and what a client call answered.
struct ReleaseProbe {
  bool Released = false, Fatal = false;
  std::u16string CallError;

  explicit ReleaseProbe(TGDS* gds) {
    gds->RegisterNotification({[this, gds] {
                                 Released = true;
                                 Fatal = gds->AlerterFatalError();
                                 try {
                                   gds->isc_get_client_major_version();
                                 } catch (const Exception& e) {
                                   CallError = e.Message();
                                 }
                               },
                               this});
  }
  // Told after every client call was disabled.
  void ExpectToldWithoutClientCalls() const {
    EXPECT_TRUE(Released);
    EXPECT_TRUE(Fatal);
    EXPECT_EQ(CallError, u"GDS function is not linked");
  }
};

// Regression: destroying the list with the process's statics ran the
// connections' release, which called into a client library that may have
// shut itself down already.
TEST(ClientLoader, DestroyingTheListCallsNoClientFunction) {
  std::optional<TGDSList> list(std::in_place);
  ReleaseProbe probe(list->GetGDS(FromUtf8(STUB_IB71)));
  list.reset();
  probe.ExpectToldWithoutClientCalls();
}

// The process-wide list is retired when the library's statics go: every
// library is disabled before its connections and transactions are told,
// the records are freed, and a late request is refused rather than made on
// a destroyed list.
TEST(ClientLoader, RetiredListReleasesEverythingAndLoadsNothing) {
  TGDSList list;
  ReleaseProbe probe(list.GetGDS(FromUtf8(STUB_IB71)));
  list.Retire();
  probe.ExpectToldWithoutClientCalls();
  EXPECT_EQ(list.Count(), 0);
  ExpectGeneralError([&] { list.GetGDS(FromUtf8(STUB_IB71)); },
                     u"The client libraries are released: the driver is being unloaded");
  list.Retire();  // again: nothing more happens
  EXPECT_TRUE(list.Retired());
}

/* ---- Version text ------------------------------------------------------ */

struct VersionCase {
  std::string Text;
  bool Firebird;
  int32_t Major, Minor, MinorMinor, Build;
  const char16_t* VersionStr;
  int64_t Version;
};

TEST(ClientVersionText, ParsesGroupsAndVersion) {
  const std::string zeros(30, '\0');
  const VersionCase cases[] = {
      {"li-v2.5.9.271 firebird 2.5", true, 2, 5, 9, 271, u"2.5", FixedVersion(2, 5)},
      {"li-v6.3.11.33637 firebird 3.0" + zeros, true, 6, 3, 11, 33637, u"3.0", FixedVersion(3)},
      {"li-v3.0.7.3 firebird3.0", true, 3, 0, 7, 3, u"3.0", FixedVersion(3)},
      {"li-v4.0 firebird 4.0625 extra", true, 4, 0, 0, 0, u"4.0625", 40625},
      {"li-v7.5.0.129", false, 7, 5, 0, 129, u"7.5", FixedVersion(7, 5)},
      {"li-v6.5'1.2", false, 6, 5, 0, 0, u"7.5", FixedVersion(7, 5)},
      {"li-v1..2" + zeros, false, 1, 0, 2, 0, u"7.5", FixedVersion(7, 5)},
      {"li", false, 0, 0, 0, 0, u"7.5", FixedVersion(7, 5)},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.Text.c_str());
    int asked = 0;
    const TClientVersion v = ParseClientVersion(c.Text, [&] {
      ++asked;
      return TClientMajorMinor{7, 5};
    });
    EXPECT_EQ(v.IsFirebird, c.Firebird);
    EXPECT_EQ(v.PlatformCode, Widen(c.Text.substr(0, 2)));
    EXPECT_EQ(v.Major, c.Major);
    EXPECT_EQ(v.Minor, c.Minor);
    EXPECT_EQ(v.MinorMinor, c.MinorMinor);
    EXPECT_EQ(v.Build, c.Build);
    EXPECT_EQ(v.VersionStr, c.VersionStr);
    EXPECT_EQ(v.Version, c.Version);
    EXPECT_EQ(asked, c.Firebird ? 0 : 1);
  }
  EXPECT_EQ(ParseClientVersion("li-v3", [] { return TClientMajorMinor{}; }).Distribution, u'v');
}

TEST(ClientVersionText, MalformedTextIsAClearError) {
  const std::pair<std::string, const char16_t*> cases[] = {
      {"li-v3.0.7.1 firebird three", u"Invalid client version number \"three\""},
      {"li-v3.0.7.1 firebird", u"Invalid client version number \"\""},
      {"li-v3.0.7.1 firebird 3.0.1", u"Invalid client version number \"3.0.1\""},
      {"li-v3.0.99999999999 firebird 3.0", u"Invalid client version text \"li-v3.0.99999999999 firebird 3.0\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text.c_str());
    try {
      ParseClientVersion(text, [] { return TClientMajorMinor{}; });
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Regression: the Firebird version number was read with the locale's
// decimal separator, so "2.5" failed to convert under a comma locale.
TEST(ClientVersionText, DoesNotDependOnTheLocale) {
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  const TClientVersion v = ParseClientVersion("li-v2.5.9.1 firebird 2.5", [] { return TClientMajorMinor{}; });
  std::setlocale(LC_NUMERIC, savedC.c_str());
  std::locale::global(saved);
  EXPECT_EQ(v.Version, FixedVersion(2, 5));
}

}  // namespace
}  // namespace dbx
