/* Fault sweep (FaultSweep.h) of the client-using paths of the InterBase
 * layer: attach, detach, transactions and savepoints, database
 * information, blob writes, reads and information, create and drop
 * database. Every failed call must leave its owner usable or cleanly
 * broken, which the path's recovery checks. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "core/TextConv.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCError.h"
#include "interbase/server/FaultSweep.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

using TBlobPtr = TSharedRef<TIBCBlob>;
using Bytes = std::vector<uint8_t>;

class FaultSweepTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE T (ID INTEGER, B BLOB)");
  }
  // The test database drops: no attachment of the test is left on it.
  // Fault: the disconnect sweep's lost connections left theirs, so every
  // TCP run left the database's file in DBX_TEST_DBDIR.
  void TearDown() override {
    IBCCall::DisarmFaults();
    ForgetTransaction();
    Conn.reset();
    if (Db) {
      EXPECT_NO_THROW(Db->Drop());
    }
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
         [&](const TFaultRun& Run) {
           if (Run.Failed) ExpectDetachedThenReconnects();
           ExpectWorks();
         }});
  Sweep({"disconnect with the internal transaction active",
         [&] {
           Conn = Attach(*Db);
           Internal(*Conn).StartTransaction();
         },
         [&] { Conn->Disconnect(); },
         [&](const TFaultRun& Run) {
           if (Run.Failed && Conn->GetConnected()) {
             EXPECT_NE(Conn->GetDatabaseHandle(), 0u);
             Conn->Disconnect();  // a failed detach can be repeated
           }
           // A connection lost only in the client's eyes (every call from
           // the armed one on failed, the detach too) is still attached on
           // the server.
           if (Run.Failed && Run.Kind->Onwards)
             Db->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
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
           [&](const TFaultRun& Run) {
             // A plain error ends nothing: a failed commit still answers
             // rollback, a failed start leaves nothing active.
             if (Run.Failed && !Run.Kind->Onwards) {
               EXPECT_EQ(Tr->GetInTransaction(), c.Started);
             }
             ExpectTransactionRecovers();
             ExpectWorks();
           }});
}

TEST_P(FaultSweepTest, DatabaseAndTransactionInformationAndPing) {
  Attached();
  (void)Conn->CharsetId();  // read once, outside the paths swept
  Sweep({"database information", [] {},
         [&] {
           EXPECT_GT(Conn->DatabaseInfo().PageSize(), 0);
           EXPECT_EQ(Conn->DatabaseInfo().DBSQLDialect(), 3);
           EXPECT_FALSE(Conn->DatabaseInfo().FBVersion().empty());
         },
         [&](const TFaultRun&) { ExpectWorks(); }});
  Sweep({"transaction id",
         [&] {
           if (!Tr->GetInTransaction()) Tr->StartTransaction();
         },
         [&] { EXPECT_GT(Tr->GetMultiTransactionID(), 0); },
         [&](const TFaultRun&) {
           ExpectTransactionRecovers();
           ExpectWorks();
         }});
  // The statement is dropped after it ran; a failed drop does not undo
  // the answer. Fault: a ping whose commit failed left the internal
  // transaction it had started open.
  Sweep({"ping", [] {}, [&] { Conn->Ping(); },
         [&](const TFaultRun&) {
           EXPECT_FALSE(Internal(*Conn).GetInTransaction());
           ExpectWorks();
         },
         [](const TFaultKind& Kind, const std::string& Call) {
           return !Kind.Onwards && Call == "isc_dsql_free_statement";
         }});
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
  auto newBlob = [&] { blob = TBlobPtr::Adopt(new TIBCBlob(Conn.get(), Tr.get(), false, false)); };
  auto fetched = [&] {
    if (!Tr->GetInTransaction()) Tr->StartTransaction();
    stored = SelectBlobId(*Conn, *Tr, "SELECT B FROM T WHERE ID = 1");
    newBlob();
    blob->SetID(stored);
    blob->SetNeedReadBlob(true);
  };
  auto recover = [&](const TFaultRun&) {
    blob = TBlobPtr();
    ExpectTransactionRecovers();
    ExpectWorks();
  };
  auto writable = [&] {
    if (!Tr->GetInTransaction()) Tr->StartTransaction();
    newBlob();
  };
  const TSweepPath paths[] = {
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
  for (const TSweepPath& p : paths) Sweep(p);
}

TEST_P(FaultSweepTest, CreateAndDropDatabase) {
  Sweep({"create database", [&] { ConfigureNewDatabase(); }, [&] { Conn->CreateDatabase(); },
         [&](const TFaultRun& Run) {
           if (Run.Failed) {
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
         [&](const TFaultRun& Run) {
           if (Run.Failed && Conn->GetConnected()) {
             EXPECT_NE(Conn->GetDatabaseHandle(), 0u);
           }
           DropIfExists();
         }});
}

}  // namespace
}  // namespace dbx::test
