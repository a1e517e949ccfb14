/* TSession: the fixture of the InterBase layer's command tests. A
 * connection attached to one test database, a transaction of its own on
 * it (started), and commands of the layer's own command class made on
 * both. A session ends before its database is dropped: declare it after
 * the database (or reset it first), and declare the commands made on it
 * after the session, so that they are freed while it still stands. */
#pragma once

#include <memory>
#include <string>

#include "core/CRProps.h"
#include "interbase/IBCCommand.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {

using TCmdPtr = std::unique_ptr<TGDSCommand>;

struct TSessionOptions {
  int Dialect = 3;       // the connection's SQL dialect
  bool Unicode = false;  // UTF8 with Unicode texts, four bytes a character
};

class TSession {
 public:
  explicit TSession(const TestDatabase& Db, TSessionOptions Options = {}) {
    Conn = NewConnection(Db);
    Conn->SetProp(prSQLDialect, Variant(int32_t(Options.Dialect)));
    if (Options.Unicode) {
      Conn->SetProp(prCharset, Variant(u"UTF8"));
      Conn->SetProp(prUseUnicode, Variant(true));
      Conn->SetProp(prCharLength, Variant(int32_t(4)));
    }
    Conn->Connect(u"");
    Tr = std::make_unique<TGDSTransaction>();
    Tr->AddConnection(Conn.get());
    Tr->StartTransaction();
  }
  // Rolls back what is still active (while the connection is attached)
  // and detaches the transaction; a failure there fails the test.
  ~TSession() {
    try {
      if (Tr->GetInTransaction() && Conn->GetConnected()) Tr->Rollback();
      Tr->RemoveConnection(Conn.get());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the session did not end cleanly: " << e.what();
    }
  }
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // A new command on the session's connection and transaction, with SQL
  // set; DescribeParams: Prepare describes the parameters from the server.
  TCmdPtr Command(const std::u16string& SQL, bool DescribeParams = false) const {
    TCmdPtr c = TCRCommand::New<TGDSCommand>();
    c->SetConnection(Conn.get());
    c->SetTransaction(Tr.get());
    if (DescribeParams) c->SetProp(prUseDescribeParams, Variant(true));
    c->SetSQL(SQL);
    return c;
  }
  // Executes SQL once.
  void Run(const std::u16string& SQL) const { Command(SQL)->Execute(); }
  // Commits and starts the next transaction.
  void Commit() const {
    Tr->Commit();
    Tr->StartTransaction();
  }
  // The first column of the single row of SQL, read on the session's
  // transaction (QueryInt).
  int64_t Count(const std::string& SQL) const { return QueryInt(*Conn, *Tr, SQL); }

  TConnPtr Conn;
  std::unique_ptr<TGDSTransaction> Tr;
};

}  // namespace dbx::test
