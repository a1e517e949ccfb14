/* Fault sweep of the client-using paths of the InterBase layer: attach,
 * detach, transactions and savepoints, database information, blob writes,
 * reads and information, create and drop database. For each path a first
 * pass counts the client's status-vector calls it makes; then each run
 * fails one of them in turn, once with a plain server error (that call
 * only) and once with a lost connection (that call and every later one).
 * Every run must raise the armed error, never report success, and leave
 * its owner usable or cleanly broken, which the path's recovery checks
 * with the fault disarmed. LeakSanitizer checks that nothing leaks. */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCError.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

using TBlobPtr = TSharedRef<TIBCBlob>;
using Bytes = std::vector<uint8_t>;

struct TFaultKind {
  const char* Name;
  std::vector<ISC_STATUS> Status;
  bool Onwards;  // every later call fails too (a lost connection)
};

// One path of the sweep. Setup makes its owner (unarmed); Run is the path;
// Recover (unarmed) checks the owner after Run, Fault telling what failed
// in Run (nullptr: nothing), and leaves nothing behind.
struct TPath {
  std::string Name;
  std::function<void()> Setup;
  std::function<void()> Run;
  std::function<void(const TFaultKind* Fault)> Recover;
  // Cleanup calls whose failure the path deliberately does not report: a
  // plain error there may leave the run successful.
  std::vector<std::string> Quiet = {};
};

const TFaultKind FaultKinds[] = {
    {"plain error", IBCCall::ErrorStatus(isc_lock_conflict), false},
    {"lost connection", IBCCall::NetworkErrorStatus(), true},
};

// Disarms when a check ends the run early.
struct TDisarm {
  ~TDisarm() { IBCCall::DisarmFaults(); }
};

void Sweep(const TPath& Path) {
  TDisarm disarm;
  Path.Setup();
  IBCCall::ArmFault({"", 0, false, {}});
  Path.Run();
  const std::vector<std::string> calls = IBCCall::FaultCallNames();
  IBCCall::DisarmFaults();
  Path.Recover(nullptr);
  ASSERT_FALSE(calls.empty()) << Path.Name << " made no client call";
  for (const TFaultKind& kind : FaultKinds)
    for (size_t n = 1; n <= calls.size(); ++n) {
      SCOPED_TRACE(Path.Name + ", " + kind.Name + " at call " + std::to_string(n) + " (" +
                   calls[n - 1] + ")");
      Path.Setup();
      IBCCall::ArmFault({"", n, kind.Onwards, kind.Status});
      bool failed = true;
      try {
        Path.Run();
        failed = false;
      } catch (const EIBCError& e) {
        EXPECT_EQ(e.ErrorNumber(), kind.Status[1]) << e.what();
      } catch (const Exception& e) {
        ADD_FAILURE() << "not the armed error: " << e.what();
      }
      IBCCall::DisarmFaults();
      const bool quiet = !kind.Onwards && std::find(Path.Quiet.begin(), Path.Quiet.end(),
                                                    calls[n - 1]) != Path.Quiet.end();
      EXPECT_TRUE(failed || quiet) << "success reported after a failed client call";
      Path.Recover(failed ? &kind : nullptr);
    }
}

class FaultSweepTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE T (ID INTEGER, B BLOB)");
  }
  void TearDown() override {
    IBCCall::DisarmFaults();
    ForgetTransaction();
    Conn.reset();
  }
  // A new connection, attached, with a new transaction on it.
  void Attached() {
    ForgetTransaction();
    Conn = Attach(*Db);
    Tr = std::make_unique<TGDSTransaction>();
    Tr->AddConnection(Conn.get());
  }
  void ForgetTransaction() {
    if (!Tr) return;
    if (Tr->GetInTransaction() && Conn && Conn->GetConnected()) Tr->Rollback();
    if (Conn) Tr->RemoveConnection(Conn.get());
    Tr.reset();
  }
  // The connection is attached and works.
  void ExpectWorks() {
    ASSERT_TRUE(Conn->GetConnected());
    EXPECT_EQ(QueryIntOnce(*Conn, "SELECT COUNT(*) FROM RDB$DATABASE"), 1);
  }
  // A failed connection holds no attachment and connects again.
  void ExpectDetachedThenReconnects() {
    EXPECT_FALSE(Conn->GetConnected());
    EXPECT_EQ(Conn->GetDatabaseHandle(), 0u);
    Conn->Connect(u"");
    ExpectWorks();
  }
  // The transaction of a failed operation still ends with a rollback (or
  // has ended), and a new one starts and commits.
  void ExpectTransactionRecovers() {
    if (Tr->GetInTransaction()) Tr->Rollback();
    Tr->StartTransaction();
    Tr->Commit();
  }
  // The database path a created database gets: unique per call.
  std::string NewDatabaseTarget() {
    const std::string path = Db->FilePath() + "-new" + std::to_string(++FCreated) + ".fdb";
    const auto& s = ServerSettings::Get();
    return GetParam() == Target::Tcp ? s.Host + "/" + s.Port + ":" + path : path;
  }
  void ConfigureNewDatabase() {
    ForgetTransaction();
    Conn = NewConnection(*Db);
    Conn->SetProp(prDatabase, Variant(FromUtf8(NewDatabaseTarget())));
  }
  // Drops the connection's database when it exists (attaching first). A
  // run that lost its connection only in the client's eyes leaves the
  // attachment on the server: it is deleted first.
  void DropIfExists() {
    if (!Conn->GetConnected()) {
      try {
        Conn->Connect(u"");
      } catch (const EIBCError&) {
        return;  // not created
      }
    }
    TGDSTransaction& tr = Internal(*Conn);
    tr.StartTransaction();
    Exec(*Conn, tr, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    tr.Commit();
    Conn->DropDatabase();
    EXPECT_FALSE(Conn->GetConnected());
  }

  std::unique_ptr<TestDatabase> Db;
  TConnPtr Conn;
  std::unique_ptr<TGDSTransaction> Tr;
  int FCreated = 0;
};
DBX_SERVER_TARGETS(FaultSweepTest);

TEST_P(FaultSweepTest, ConnectAndDisconnect) {
  Sweep({"connect",
         [&] {
           Conn = NewConnection(*Db);
           Conn->SetProp(prCharset, Variant(u"UTF8"));
         },
         [&] { Conn->Connect(u""); },
         [&](const TFaultKind* Failed) {
           if (Failed) ExpectDetachedThenReconnects();
           ExpectWorks();
         }});
  Sweep({"disconnect with the internal transaction active",
         [&] {
           Conn = Attach(*Db);
           Internal(*Conn).StartTransaction();
         },
         [&] { Conn->Disconnect(); },
         [&](const TFaultKind* Failed) {
           if (Failed && Conn->GetConnected()) {
             EXPECT_NE(Conn->GetDatabaseHandle(), 0u);
             Conn->Disconnect();  // a failed detach can be repeated
           }
           ExpectDetachedThenReconnects();
         }});
}

TEST_P(FaultSweepTest, TransactionsAndSavepoints) {
  struct TCase {
    const char* Name;
    bool Started;  // the transaction is active (with a savepoint S1) before the path
    std::function<void(TGDSTransaction&)> Run;
  };
  const TCase cases[] = {
      {"start", false, [](TGDSTransaction& t) { t.StartTransaction(); }},
      {"commit", true, [](TGDSTransaction& t) { t.Commit(); }},
      {"rollback", true, [](TGDSTransaction& t) { t.Rollback(); }},
      {"commit retaining", true, [](TGDSTransaction& t) { t.CommitRetaining(); }},
      {"rollback retaining", true, [](TGDSTransaction& t) { t.RollbackRetaining(); }},
      {"savepoint", true, [](TGDSTransaction& t) { t.Savepoint(u"S2"); }},
      {"release savepoint", true, [](TGDSTransaction& t) { t.ReleaseSavepoint(u"S1"); }},
      {"rollback to savepoint", true, [](TGDSTransaction& t) { t.RollbackToSavepoint(u"S1"); }},
  };
  Attached();
  for (const TCase& c : cases)
    Sweep({c.Name,
           [&] {
             if (Tr->GetInTransaction()) Tr->Rollback();
             if (!c.Started) return;
             Tr->StartTransaction();
             Exec(*Conn, *Tr, "INSERT INTO T (ID) VALUES (1)");
             Tr->Savepoint(u"S1");
           },
           [&] { c.Run(*Tr); },
           [&](const TFaultKind* Failed) {
             // A plain error ends nothing: a failed commit still answers
             // rollback, a failed start leaves nothing active.
             if (Failed && !Failed->Onwards) {
               EXPECT_EQ(Tr->GetInTransaction(), c.Started);
             }
             ExpectTransactionRecovers();
             ExpectWorks();
           }});
}

TEST_P(FaultSweepTest, DatabaseAndTransactionInformationAndPing) {
  Attached();
  Sweep({"database information", [] {},
         [&] {
           EXPECT_GT(Conn->DatabaseInfo().PageSize(), 0);
           EXPECT_EQ(Conn->DatabaseInfo().DBSQLDialect(), 3);
           EXPECT_FALSE(Conn->DatabaseInfo().FBVersion().empty());
         },
         [&](const TFaultKind*) { ExpectWorks(); }});
  Sweep({"transaction id",
         [&] {
           if (!Tr->GetInTransaction()) Tr->StartTransaction();
         },
         [&] { EXPECT_GT(Tr->GetMultiTransactionID(), 0); },
         [&](const TFaultKind*) {
           ExpectTransactionRecovers();
           ExpectWorks();
         }});
  // The statement is dropped after it ran; a failed drop does not undo
  // the answer. Fault: a ping whose commit failed left the internal
  // transaction it had started open.
  Sweep({"ping", [] {}, [&] { Conn->Ping(); },
         [&](const TFaultKind*) {
           EXPECT_FALSE(Internal(*Conn).GetInTransaction());
           ExpectWorks();
         },
         {"isc_dsql_free_statement"}});
}

TEST_P(FaultSweepTest, BlobWritesReadsAndInformation) {
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Attached();
  Tr->StartTransaction();
  {
    TBlobPtr w = TBlobPtr::Adopt(new TIBCBlob(Conn.get(), Tr.get(), false, false));
    w->SetAsBytes(data);
    w->WriteBlob();
    InsertBlob(*Conn, *Tr, "INSERT INTO T (ID, B) VALUES (1, ?)", w->ID());
  }
  Tr->Commit();
  int64_t stored = 0;
  TBlobPtr blob;
  auto newBlob = [&] {
    blob = TBlobPtr::Adopt(new TIBCBlob(Conn.get(), Tr.get(), false, false));
  };
  auto fetched = [&] {
    if (!Tr->GetInTransaction()) Tr->StartTransaction();
    stored = SelectBlobId(*Conn, *Tr, "SELECT B FROM T WHERE ID = 1");
    newBlob();
    blob->SetID(stored);
    blob->SetNeedReadBlob(true);
  };
  auto recover = [&](const TFaultKind*) {
    blob = TBlobPtr();
    ExpectTransactionRecovers();
    ExpectWorks();
  };
  auto writable = [&] {
    if (!Tr->GetInTransaction()) Tr->StartTransaction();
    newBlob();
  };
  const TPath paths[] = {
      {"cached write", writable,
       [&] {
         blob->SetAsBytes(data);
         blob->WriteBlob();
       },
       recover},
      {"direct stream write", writable,
       [&] {
         blob->SetStreamed(true);
         blob->SetCached(false);
         blob->PrepareBlob();
         blob->Write(0, static_cast<uint32_t>(data.size()), data.data());
         blob->CloseBlob();
       },
       recover},
      {"cached read", fetched, [&] { EXPECT_EQ(blob->AsBytes(), data); }, recover},
      {"information", fetched, [&] { EXPECT_EQ(blob->GetSize(), data.size()); }, recover},
      {"direct read", fetched,
       [&] {
         blob->SetNeedReadBlob(false);
         blob->SetCached(false);
         blob->AllocBlob(true);
         Bytes got(data.size());
         EXPECT_EQ(blob->Read(0, static_cast<uint32_t>(got.size()), got.data()), got.size());
         EXPECT_EQ(got, data);
         blob->CloseBlob();
       },
       recover},
  };
  for (const TPath& p : paths) Sweep(p);
}

TEST_P(FaultSweepTest, CreateAndDropDatabase) {
  Sweep({"create database", [&] { ConfigureNewDatabase(); }, [&] { Conn->CreateDatabase(); },
         [&](const TFaultKind* Failed) {
           if (Failed) {
             EXPECT_FALSE(Conn->GetConnected());
             EXPECT_EQ(Conn->GetDatabaseHandle(), 0u);
           }
           DropIfExists();
         }});
  Sweep({"drop database",
         [&] {
           ConfigureNewDatabase();
           Conn->CreateDatabase();
         },
         [&] { Conn->DropDatabase(); },
         [&](const TFaultKind* Failed) {
           if (Failed && Conn->GetConnected()) {
             EXPECT_NE(Conn->GetDatabaseHandle(), 0u);
           }
           DropIfExists();
         }});
}

}  // namespace
}  // namespace dbx::test
