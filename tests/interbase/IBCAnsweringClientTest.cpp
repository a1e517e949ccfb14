/* Tests of the InterBase connection and transaction against the answering
 * stand-in client (stubs/AnsweringClient.c), which attaches without a
 * server and hands back whatever information reply the test sets: replies
 * that are errors, truncated or malformed, a client library that is
 * released while a transaction is still open, and the parameter scanner on
 * a server that is not Firebird. No server is needed. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ibase.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCCommand.h"
#include "interbase/ExpectError.h"

namespace dbx {
namespace {

using Bytes = std::vector<uint8_t>;

using test::ExpectError;

// A private copy of the answering client: a library record of its own in
// the process-wide list, which a test may release without touching others.
class AnsweringClient {
 public:
  AnsweringClient() {
    static std::atomic<int> counter{0};
    FPath = std::filesystem::temp_directory_path() /
            ("dbx-answering-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".so");
    std::filesystem::copy_file(STUB_ANSWERING, FPath, std::filesystem::copy_options::overwrite_existing);
    void* lib = dlopen(FPath.c_str(), RTLD_LAZY);
    FSetReply = reinterpret_cast<void (*)(const unsigned char*, int)>(dlsym(lib, "stub_set_info_reply"));
  }
  ~AnsweringClient() { std::filesystem::remove(FPath); }

  std::u16string Path() const { return FromUtf8(FPath.string()); }
  void SetReply(const Bytes& Reply) const { FSetReply(Reply.data(), static_cast<int>(Reply.size())); }
  void DefaultReplies() const { FSetReply(nullptr, -1); }

  // A connection attached through this client.
  TCRConnectionPtr<TGDSConnection> Connected() const {
    auto c = TCRConnection::New<TGDSConnection>();
    c->SetProp(prClientLibrary, Variant(Path()));
    c->SetProp(prDatabase, Variant(u"answering.fdb"));
    c->Connect(u"");
    return c;
  }

 private:
  std::filesystem::path FPath;
  void (*FSetReply)(const unsigned char*, int) = nullptr;
};

// Regression: a database-information reply that was an error, or that the
// client cut short, read as 0 (a failure reported as a value).
TEST(DatabaseInfoReplies, ErrorsAndTruncationsRaiseInsteadOfReadingZero) {
  AnsweringClient client;
  auto c = client.Connected();
  EXPECT_EQ(c->DBSQLDialect(), 3);
  TGDSDatabaseInfo& info = c->DatabaseInfo();

  client.SetReply({isc_info_page_size, 2, 0, 0x00, 0x10, isc_info_end});
  EXPECT_EQ(info.PageSize(), 4096);
  client.SetReply({isc_info_truncated});
  ExpectError([&] { info.PageSize(); }, u"The reply to database information item 14 was truncated");
  client.SetReply({isc_info_error, 4, 0, 1, 0, 0, 0, isc_info_end});
  ExpectError([&] { info.ODSMajorVersion(); }, u"The server did not answer database information item 32");
  ExpectError([&] { info.ReadOnly(); }, u"item 32");
  ExpectError([&] { info.DBImplementationNo(); }, u"item 11");
  client.SetReply({53, 3, 0, 2, 'A', 'B', isc_info_truncated});
  ExpectError([&] { info.UserNames(); }, u"item 53 was truncated");
  client.SetReply({isc_info_end});
  ExpectError([&] { info.SweepInterval(); }, u"item 31");

  // Unknown to an older server: the dialect item means dialect 1, the
  // Firebird version item means a server that is not Firebird.
  client.SetReply({isc_info_error, 4, 0, 1, 0, 0, 0, isc_info_end});
  EXPECT_EQ(info.DBSQLDialect(), 1);
  EXPECT_EQ(info.FBVersion(), u"");
  EXPECT_FALSE(c->IsFBServer());
  client.SetReply({isc_info_truncated});
  ExpectError([&] { info.DBSQLDialect(); }, u"item 62 was truncated");

  client.DefaultReplies();
  c->Disconnect();
}

// Regression: a transaction ended after its client library was released
// (the driver being unloaded) answered a commit with success although
// nothing reached the server.
TEST(ReleasedClientLibrary, CommitRaisesAndRollbackEndsTheTransaction) {
  AnsweringClient client;
  auto c = client.Connected();
  TGDSTransaction tr;
  tr.AddConnection(c.get());
  tr.StartTransaction();
  TGDS* gds = c->GDS();
  ASSERT_NE(gds, nullptr);

  gds->DisableClientCalls();
  gds->RunNotifications();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GDS(), nullptr);

  ExpectError([&] { tr.Commit(); }, u"The transaction was not committed: the client library has been released");
  EXPECT_TRUE(tr.GetInTransaction());
  tr.Rollback();
  EXPECT_FALSE(tr.GetInTransaction());
  ExpectError([&] { tr.CommitRetaining(); }, u"inactive transaction");
  tr.RemoveConnection(c.get());
}

// A client that is not Firebird attaches with the dump lines in place of
// the connection's own, which come back afterwards.
TEST(OnlineDump, AttachesOnceWithTheDumpLinesAndRestoresTheOwnLines) {
  AnsweringClient client;
  auto c = TCRConnection::New<TGDSConnection>();
  c->SetProp(prClientLibrary, Variant(client.Path()));
  c->SetProp(prDatabase, Variant(u"answering.fdb"));
  c->SetParams({u"num_buffers=300"});
  c->OnlineDump(u"/tmp/dump", true, {Variant(u"/tmp/dump2"), Variant(int32_t(2048))});
  EXPECT_TRUE(c->GetConnected());
  EXPECT_EQ(c->GetParams(), std::vector<std::u16string>{u"num_buffers=300"});
  ExpectError([&] { c->OnlineDump(u"/tmp/dump", true, {}); }, u"connected connection");
  c->Disconnect();
  ExpectError([&] { c->OnlineDump(u"/tmp/dump", true, {Variant(1.5)}); }, u"Invalid AdditionalDumpFiles argument");
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetParams(), std::vector<std::u16string>{u"num_buffers=300"});
}

// Only Firebird answers RETURNING with output parameters: on another server
// the names after it stay text.
TEST(CommandScannerOnInterBase, ReturningMakesNoOutputParameters) {
  AnsweringClient client;
  auto c = client.Connected();
  client.SetReply({isc_info_error, 4, 0, 1, 0, 0, 0, isc_info_end});  // no Firebird version
  ASSERT_FALSE(c->IsFBServer());
  client.DefaultReplies();
  auto cmd = TCRCommand::New<TGDSCommand>();
  cmd->SetConnection(c.get());
  cmd->SetSQL(u"INSERT INTO T (A) VALUES (:A) RETURNING ID");
  EXPECT_EQ(cmd->SQL(), u"INSERT INTO T (A) VALUES (?) RETURNING ID");
  EXPECT_EQ(cmd->ParsedSQLType(), qtInsert);
  ASSERT_EQ(cmd->Params().Count(), 1);
  EXPECT_EQ(cmd->Params().GetItems(0)->GetParamType(), pdUnknown);
  cmd.reset();
  c->Disconnect();
}

}  // namespace
}  // namespace dbx
