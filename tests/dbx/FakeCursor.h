// A cursor as its connection and transactions see it, for tests of the
// connection without commands: registered with the connection, bound to a
// transaction and holding it as an open result set until closed (then it
// stays bound, idle, until unbound or detached from its connection). It logs
// what the connection does with it.
#pragma once

#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "dbx/dbxibc.h"

namespace dbx::test {

class TFakeCursor : public TCRSQLCursorLink, public TIBCSQLCursorLink {
 public:
  TFakeCursor(TIBCSQLConnection& connection, TIBCSQLTransaction& transaction, std::vector<std::string>& log)
      : FTransaction(&transaction), FLog(log) {
    connection.AddCursor(*this);
    FTransaction->HoldTransaction();
  }
  void BindRecordSet(TCRConnection&) override { FLog.push_back("bind"); }
  void CloseCursor() noexcept override {
    FLog.push_back("close");
    if (FOpen) {
      FOpen = false;
      try {
        FTransaction->ReleaseTransaction();  // the transaction must still be alive here
      } catch (...) {
        FLog.push_back("release failed");
      }
    }
  }
  void DetachFromConnection() noexcept override {
    FLog.push_back("detach");
    if (FTransaction != nullptr) (void)FTransaction->ActiveCursors();  // must still be alive here
    FTransaction = nullptr;
  }
  TIBCSQLTransaction* BoundTransaction() const noexcept override { return FTransaction; }
  bool IsOpenResultSet() const noexcept override { return FOpen; }
  void UnbindTransaction() override {
    FLog.push_back("unbind");
    FTransaction = nullptr;
    if (FailUnbind) throw Exception(u"unprepare failed");
  }

  // Unbinding raises (after unbinding, as a cursor whose unprepare fails).
  bool FailUnbind = false;

 private:
  TIBCSQLTransaction* FTransaction;
  bool FOpen = true;
  std::vector<std::string>& FLog;
};

}  // namespace dbx::test
