/* Fault sweep of the InterBase command: prepare, execute (prepared and
 * one-shot, with input and output parameters, a blob and an array written
 * through parameters, a select for update), unprepare and a described procedure
 * call. A first pass counts the client's status-vector calls of a path;
 * then each run fails one of them, once with a plain server error (that
 * call only) and once with a lost connection (that call and every later
 * one). Every run must raise the armed error and never report success;
 * afterwards (unarmed) the command closes without error and the same path
 * runs through on it. LeakSanitizer checks that nothing leaks. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

using TCmdPtr = std::unique_ptr<TGDSCommand>;

struct TFault {
  const char* Name;
  std::vector<ISC_STATUS> Status;
  bool Onwards;
};

const TFault Faults[] = {
    {"plain error", IBCCall::ErrorStatus(isc_lock_conflict), false},
    {"lost connection", IBCCall::NetworkErrorStatus(), true},
};

struct TDisarmAtEnd {
  ~TDisarmAtEnd() { IBCCall::DisarmFaults(); }
};

class CommandFaultTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE T (ID INTEGER, B BLOB)");
    Db->Execute("INSERT INTO T (ID) VALUES (0)");
    Db->Execute("CREATE PROCEDURE ECHO (I VARCHAR(10), D DATE) RETURNS (O VARCHAR(10), E DATE) "
                "AS BEGIN O = I; E = D; END");
    Conn = Attach(*Db);
    // The server facts the connection keeps once read, read before the
    // sweeps, so that every run of a path makes the same calls.
    Conn->IsFBServer();
    Conn->GetMajorServerVersion();
    Tr = std::make_unique<TGDSTransaction>();
    Tr->AddConnection(Conn.get());
  }
  void TearDown() override {
    IBCCall::DisarmFaults();
    Cmd.reset();
    if (Tr->GetInTransaction()) Tr->Rollback();
    Tr->RemoveConnection(Conn.get());
  }

  // A new command in a fresh transaction; Prepared: prepared already.
  void NewCommand(const std::u16string& SQL, bool Prepared, bool Describe = false) {
    Cmd.reset();
    if (Tr->GetInTransaction()) Tr->Rollback();
    Tr->StartTransaction();
    Cmd = TCRCommand::New<TGDSCommand>();
    Cmd->SetConnection(Conn.get());
    Cmd->SetTransaction(Tr.get());
    Cmd->SetProp(prUseDescribeParams, Variant(Describe));
    Cmd->SetSQL(SQL);
    if (Prepared) Cmd->Prepare();
  }
  void Set(const std::u16string& Name, const Variant& Value) {
    Cmd->Params().ParamByName(Name)->SetValue(Value);
  }

  // Runs Path once counting, then failing each of its client calls in
  // turn. Setup makes the command; after each run the command must close
  // cleanly, and Setup + Path must then succeed on the same connection.
  void Sweep(const char* Name, const std::function<void()>& Setup,
             const std::function<void()>& Path, const std::function<void()>& Verify = [] {}) {
    TDisarmAtEnd disarm;
    Setup();
    IBCCall::ArmFault({"", 0, false, {}});
    Path();
    const std::vector<std::string> calls = IBCCall::FaultCallNames();
    IBCCall::DisarmFaults();
    ASSERT_FALSE(calls.empty()) << Name;
    for (const TFault& fault : Faults)
      for (size_t n = 1; n <= calls.size(); ++n) {
        SCOPED_TRACE(std::string(Name) + ", " + fault.Name + " at call " + std::to_string(n) +
                     " (" + calls[n - 1] + ")");
        Setup();
        IBCCall::ArmFault({"", n, fault.Onwards, fault.Status});
        try {
          Path();
          ADD_FAILURE() << "success reported after a failed client call";
        } catch (const EIBCError& e) {
          EXPECT_EQ(e.ErrorNumber(), fault.Status[1]) << e.what();
        } catch (const Exception& e) {
          ADD_FAILURE() << "not the armed error: " << e.what();
        }
        IBCCall::DisarmFaults();
        EXPECT_FALSE(Cmd->Executing());
        EXPECT_NO_THROW(Cmd->Close());
        EXPECT_EQ(Cmd->GetStmtHandle(), 0u);
        Setup();
        Path();
        Verify();
      }
  }

  std::unique_ptr<TestDatabase> Db;
  TConnPtr Conn;
  std::unique_ptr<TGDSTransaction> Tr;
  TCmdPtr Cmd;
};
DBX_SERVER_TARGETS(CommandFaultTest);

TEST_P(CommandFaultTest, PrepareExecuteAndUnprepare) {
  Sweep("prepare", [&] { NewCommand(u"SELECT ID FROM T WHERE ID = :ID", false); },
        [&] {
          Cmd->Prepare();
          EXPECT_EQ(Cmd->GetSQLType(), stSelect);
        });
  Sweep("one-shot insert",
        [&] {
          NewCommand(u"INSERT INTO T (ID) VALUES (:ID)", false);
          Set(u"ID", Variant(int32_t(5)));
        },
        [&] {
          Cmd->Execute();
          EXPECT_EQ(Cmd->RowsInserted(), 1);
        });
  Sweep("prepared procedure with outputs",
        [&] {
          NewCommand(u"EXECUTE PROCEDURE ECHO :I, :D", true, true);
          Set(u"I", Variant(u"text"));
          Set(u"D", Variant::FromDate(45000));
        },
        [&] {
          Cmd->Execute();
          EXPECT_EQ(Cmd->Params().ParamByName(u"O")->GetValue().ToStr(), u"text");
          EXPECT_EQ(Cmd->Params().ParamByName(u"E")->GetValue().AsDateTime(), 45000);
        });
  Sweep("select for update", [&] { NewCommand(u"SELECT ID FROM T FOR UPDATE", true); },
        [&] { Cmd->Execute(); });
  Sweep("unprepare", [&] { NewCommand(u"SELECT ID FROM T", true); }, [&] { Cmd->Unprepare(); });
  Sweep("described procedure call", [&] { NewCommand(u"", false); },
        [&] {
          EXPECT_EQ(Cmd->CreateProcCall(u"ECHO", true, false), u"EXECUTE PROCEDURE ECHO(:I, :D)");
        });
}

TEST_P(CommandFaultTest, BlobWrittenThroughAParameter) {
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 253);
  Sweep("blob parameter",
        [&] {
          NewCommand(u"INSERT INTO T (ID, B) VALUES (:ID, :B)", true, true);
          Set(u"ID", Variant(int32_t(9)));
          Set(u"B", Variant::ByteArray(data.data(), data.size()));
        },
        [&] { Cmd->Execute(); },
        [&] { EXPECT_EQ(QueryInt(*Conn, *Tr, "SELECT OCTET_LENGTH(B) FROM T WHERE ID = 9"), 70000); });
}

TEST_P(CommandFaultTest, ArraysWrittenThroughParameters) {
  Db->Execute("CREATE TABLE A (ID INTEGER, I INTEGER[3])");
  TSharedRef<TCustomIBCArray> array;
  // A new cached array for :A, made for Column.
  auto bind = [&](const std::u16string& Column, const std::u16string& Text) {
    auto type = MakeShared<TIBCArrayType>(Conn.get(), Tr.get(), u"A", Column, true);
    array = MakeShared<TCustomIBCArray>(Conn.get(), Tr.get(), u"A", Column);
    array->SetArrayType(type.get());
    array->SetCached(true);
    array->SetAsString(Text);
    static_cast<TIBCParamDesc&>(*Cmd->Params().ParamByName(u"A")).SetAsObject(array.get(), 0);
  };
  Sweep("array parameter",
        [&] {
          NewCommand(u"INSERT INTO A (ID, I) VALUES (:ID, :A)", true, true);
          Set(u"ID", Variant(int32_t(9)));
          bind(u"I", u"(10; -20; 30)");
        },
        [&] {
          Cmd->Execute();
          EXPECT_EQ(Cmd->RowsInserted(), 1);
        },
        [&] { EXPECT_EQ(QueryInt(*Conn, *Tr, "SELECT I[2] FROM A WHERE ID = 9"), -20); });
  Cmd.reset();
}

}  // namespace
}  // namespace dbx::test
