/* Fault sweep (FaultSweep.h) of the InterBase command: prepare, execute
 * (prepared and one-shot, with input and output parameters, a blob and an
 * array written through parameters, a select for update), unprepare and a
 * described procedure call. After every failed run the command closes
 * without error and the same path runs through on it. */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/server/FaultSweep.h"
#include "interbase/server/ServerSession.h"

namespace dbx::test {
namespace {

class CommandFaultTest : public ServerTest {
 protected:
  void SetUp() override {
    Db = std::make_unique<TestDatabase>(GetParam());
    Db->Execute("CREATE TABLE T (ID INTEGER, B BLOB)");
    Db->Execute("INSERT INTO T (ID) VALUES (0)");
    Db->Execute(
        "CREATE PROCEDURE ECHO (I VARCHAR(10), D DATE) RETURNS (O VARCHAR(10), E DATE) "
        "AS BEGIN O = I; E = D; END");
    S.emplace(*Db);
    // The server facts the connection keeps once read, read before the
    // sweeps, so that every run of a path makes the same calls.
    S->Conn->IsFBServer();
    S->Conn->GetMajorServerVersion();
    S->Conn->CharsetId();
  }
  void TearDown() override {
    IBCCall::DisarmFaults();
    Cmd.reset();
    S.reset();
  }

  // A new command in a fresh transaction; Prepared: prepared already.
  void NewCommand(const std::u16string& SQL, bool Prepared, bool Describe = false) {
    Cmd.reset();
    if (S->Tr->GetInTransaction()) S->Tr->Rollback();
    S->Tr->StartTransaction();
    Cmd = S->Command(SQL, Describe);
    if (Prepared) Cmd->Prepare();
  }
  void Set(const std::u16string& Name, const Variant& Value) { Cmd->Params().ParamByName(Name)->SetValue(Value); }

  // Sweeps Path; Setup makes the command. After each failed run the
  // command must close cleanly, and Setup + Path must then succeed on the
  // same connection, followed by Verify.
  void Sweep(
      const char* Name, const std::function<void()>& Setup, const std::function<void()>& Path,
      const std::function<void()>& Verify = [] {}) {
    test::Sweep({Name, Setup, Path, [&](const TFaultRun& Run) {
                   if (!Run.Kind) return;
                   EXPECT_FALSE(Cmd->Executing());
                   EXPECT_NO_THROW(Cmd->Close());
                   EXPECT_EQ(Cmd->GetStmtHandle(), 0u);
                   Setup();
                   Path();
                   Verify();
                 }});
  }

  std::unique_ptr<TestDatabase> Db;
  std::optional<TSession> S;
  TCmdPtr Cmd;
};
DBX_SERVER_TARGETS(CommandFaultTest);

TEST_P(CommandFaultTest, PrepareExecuteAndUnprepare) {
  Sweep(
      "prepare", [&] { NewCommand(u"SELECT ID FROM T WHERE ID = :ID", false); },
      [&] {
        Cmd->Prepare();
        EXPECT_EQ(Cmd->GetSQLType(), stSelect);
      });
  Sweep(
      "one-shot insert",
      [&] {
        NewCommand(u"INSERT INTO T (ID) VALUES (:ID)", false);
        Set(u"ID", Variant(int32_t(5)));
      },
      [&] {
        Cmd->Execute();
        EXPECT_EQ(Cmd->RowsInserted(), 1);
      });
  Sweep(
      "prepared procedure with outputs",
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
  Sweep(
      "select for update", [&] { NewCommand(u"SELECT ID FROM T FOR UPDATE", true); }, [&] { Cmd->Execute(); });
  Sweep(
      "unprepare", [&] { NewCommand(u"SELECT ID FROM T", true); }, [&] { Cmd->Unprepare(); });
  Sweep(
      "described procedure call", [&] { NewCommand(u"", false); },
      [&] { EXPECT_EQ(Cmd->CreateProcCall(u"ECHO", true, false), u"EXECUTE PROCEDURE ECHO(:I, :D)"); });
}

TEST_P(CommandFaultTest, BlobWrittenThroughAParameter) {
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 253);
  Sweep(
      "blob parameter",
      [&] {
        NewCommand(u"INSERT INTO T (ID, B) VALUES (:ID, :B)", true, true);
        Set(u"ID", Variant(int32_t(9)));
        Set(u"B", Variant::ByteArray(data.data(), data.size()));
      },
      [&] { Cmd->Execute(); }, [&] { EXPECT_EQ(S->Count("SELECT OCTET_LENGTH(B) FROM T WHERE ID = 9"), 70000); });
}

TEST_P(CommandFaultTest, ArraysWrittenThroughParameters) {
  Db->Execute("CREATE TABLE A (ID INTEGER, I INTEGER[3])");
  TSharedRef<TCustomIBCArray> array;
  // A new cached array for :A, made for Column.
  auto bind = [&](const std::u16string& Column, const std::u16string& Text) {
    auto type = MakeShared<TIBCArrayType>(S->Conn.get(), S->Tr.get(), u"A", Column, true);
    array = MakeShared<TCustomIBCArray>(S->Conn.get(), S->Tr.get(), u"A", Column);
    array->SetArrayType(type.get());
    array->SetCached(true);
    array->SetAsString(Text);
    static_cast<TIBCParamDesc&>(*Cmd->Params().ParamByName(u"A")).SetAsObject(array.get(), 0);
  };
  Sweep(
      "array parameter",
      [&] {
        NewCommand(u"INSERT INTO A (ID, I) VALUES (:ID, :A)", true, true);
        Set(u"ID", Variant(int32_t(9)));
        bind(u"I", u"(10; -20; 30)");
      },
      [&] {
        Cmd->Execute();
        EXPECT_EQ(Cmd->RowsInserted(), 1);
      },
      [&] { EXPECT_EQ(S->Count("SELECT I[2] FROM A WHERE ID = 9"), -20); });
  Cmd.reset();
}

}  // namespace
}  // namespace dbx::test
