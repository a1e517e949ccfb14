// Who is asked about a server error, and what a handler's answer does, on
// the real server (TCP and a local database file): the connection's
// handler may swallow an error (the caller then meets the silent abort,
// not the error), is not asked about a failed detach, and a transaction
// over several connections asks its own handler instead.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interbase/IBCError.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx {
namespace {

using test::Target;
using test::TestDatabase;

constexpr int32_t kIOError = isc_io_error;                   // the database file cannot be opened
constexpr int32_t kOpenTransactions = isc_open_trans;        // detach refused
constexpr int32_t kRefusedParameters = isc_bad_tpb_content;  // a reserved table that does not exist

// The error numbers a handler was asked about; it clears Fail when asked to.
struct Handler {
  explicit Handler(bool swallow) : Swallow(swallow) {}

  bool Swallow;
  std::vector<int32_t> Asked;

  void Note(const Exception& E, bool& Fail) {
    const auto* error = dynamic_cast<const EIBCError*>(&E);
    Asked.push_back(error != nullptr ? error->ErrorNumber() : 0);
    if (Swallow) Fail = false;
  }
  void InstallOn(TCRConnection& c) {
    c.SetOnError([this](const Exception& E, bool& Fail, bool&, int) { Note(E, Fail); });
  }
  void InstallOn(TCRTransaction& t) {
    t.SetOnError([this](const Exception& E, bool& Fail) { Note(E, Fail); });
  }
};

// Runs Call and answers the error number of the EIBCError it raised, or
// -1 for the silent abort.
template <class F>
int32_t Outcome(F&& Call) {
  try {
    Call();
  } catch (const EIBCError& e) {
    return e.ErrorNumber();
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), u"Operation aborted");
    return -1;
  }
  ADD_FAILURE() << "no error";
  return 0;
}

class ErrorHandlerServer : public test::ServerTest {};
DBX_SERVER_TARGETS(ErrorHandlerServer);

TEST_P(ErrorHandlerServer, AConnectionHandlerThatSwallowsTheErrorLeavesTheSilentAbort) {
  TestDatabase db(GetParam());
  for (const bool swallow : {false, true}) {
    SCOPED_TRACE(swallow ? "swallowed" : "kept");
    test::TConnPtr c = test::NewConnection(db);
    c->SetProp(prDatabase, Variant(FromUtf8(db.ConnectString() + ".missing")));
    Handler handler(swallow);
    handler.InstallOn(*c);
    EXPECT_EQ(Outcome([&] { c->Connect(u""); }), swallow ? -1 : kIOError);
    EXPECT_EQ(handler.Asked, std::vector<int32_t>{kIOError});
    EXPECT_FALSE(c->GetConnected());
  }
}

// Detaching reports its failure without asking the handler, which could
// otherwise swallow it or reconnect in the middle of a disconnect.
TEST_P(ErrorHandlerServer, AFailedDetachIsNotPutToTheHandler) {
  TestDatabase db(GetParam());
  test::TConnPtr c = test::Attach(db);
  TGDSTransaction open;
  open.AddConnection(c.get());
  open.StartTransaction();
  Handler handler(true);
  handler.InstallOn(*c);
  EXPECT_EQ(Outcome([&] { c->Disconnect(); }), kOpenTransactions);
  EXPECT_TRUE(handler.Asked.empty());
  c->SetOnError(nullptr);
  try {
    open.Rollback();  // Firebird 3 may have shut the attachment down already
  } catch (const EIBCError&) {
  }
  c->Disconnect();
  open.RemoveConnection(c.get());
}

TEST_P(ErrorHandlerServer, ATransactionOverSeveralConnectionsAsksItsOwnHandler) {
  TestDatabase db(GetParam());
  struct Case {
    const char* What;
    int Connections;
    bool Swallow;
    int32_t Outcome;
  } cases[] = {
      {"two connections, error kept", 2, false, kRefusedParameters},
      {"two connections, error swallowed", 2, true, -1},
      {"one connection: the connection's handler", 1, true, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    std::vector<test::TConnPtr> connections;
    Handler connectionHandler(k.Swallow), transactionHandler(k.Swallow);
    TGDSTransaction transaction;
    for (int i = 0; i < k.Connections; ++i) {
      connections.push_back(test::Attach(db));
      connectionHandler.InstallOn(*connections.back());
      transaction.AddConnection(connections.back().get());
    }
    transactionHandler.InstallOn(transaction);
    transaction.SetParams({u"lock_write=NO_SUCH_TABLE"});
    EXPECT_EQ(Outcome([&] { transaction.StartTransaction(); }), k.Outcome);
    EXPECT_FALSE(transaction.GetInTransaction());
    const std::vector<int32_t> asked{kRefusedParameters};
    EXPECT_EQ(transactionHandler.Asked, k.Connections > 1 ? asked : std::vector<int32_t>{});
    EXPECT_EQ(connectionHandler.Asked, k.Connections > 1 ? std::vector<int32_t>{} : asked);
    for (auto& c : connections) transaction.RemoveConnection(c.get());
  }
}

}  // namespace
}  // namespace dbx
