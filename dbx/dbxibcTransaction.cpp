/* dbxibcTransaction: TIBCSQLTransaction, the framework's transactions over
 * core TGDSTransactions. See dbxibc.h. */
#include "dbx/dbxibc.h"

#include "core/CRFunctions.h"
#include "interbase/IBCClasses.h"

namespace dbx {

namespace {

constexpr std::u16string_view SDirtyRead =
    u"InterBase does not support the \"Dirty Read\" transaction isolation level.";

}  // namespace

TIBCSQLTransaction::TIBCSQLTransaction(TIBCSQLConnection& Connection)
    : FConnection(&Connection), FITransaction(std::make_unique<TGDSTransaction>()) {
  FITransaction->AddConnection(&Connection.GetConnection());
  FTransactionDesc.IsolationLevel = TTransIsolationLevel::xilREADCOMMITTED;
}

TIBCSQLTransaction::TIBCSQLTransaction(TIBCSQLConnection& Connection, const TTransactionDesc& Desc,
                                       bool WaitOnLocks, std::int32_t LockTimeout)
    : TIBCSQLTransaction(Connection) {
  FTransactionDesc = Desc;
  FWaitOnLocks = WaitOnLocks;
  FLockTimeout = LockTimeout;
}

TIBCSQLTransaction::~TIBCSQLTransaction() {
  FActiveCursors = 0;
  FExplicitlyStarted = false;
  Finish();
}

bool TIBCSQLTransaction::GetInTransaction() const { return FITransaction->GetInTransaction(); }

std::vector<std::u16string> TIBCSQLTransaction::ParamLines() const {
  const bool custom =
      FTransactionDesc.IsolationLevel == TTransIsolationLevel::xilCUSTOM && FTransactionDesc.CustomIsolation == 0;
  if (custom && !FConnection->CustomTransactionLines().empty()) return FConnection->CustomTransactionLines();
  std::vector<std::u16string> lines;
  IBCClasses::AppendLockWaitLines(lines, FWaitOnLocks, FLockTimeout);
  switch (FTransactionDesc.IsolationLevel) {
    case TTransIsolationLevel::xilREADCOMMITTED:
      lines.emplace_back(u"read_committed");
      lines.emplace_back(u"rec_version");
      break;
    case TTransIsolationLevel::xilREPEATABLEREAD:
    case TTransIsolationLevel::xilSNAPSHOT: lines.emplace_back(u"concurrency"); break;
    case TTransIsolationLevel::xilDIRTYREAD: throw Exception(std::u16string(SDirtyRead));
    default:  // custom, and any level above snapshot
      lines.emplace_back(u"read_committed");
      lines.emplace_back(u"rec_version");
      if (FTransactionDesc.CustomIsolation == 1) lines.emplace_back(u"read");
  }
  return lines;
}

void TIBCSQLTransaction::StartTransaction(bool Explicit) {
  const auto lock = FConnection->Lock();
  if (GetInTransaction()) return;
  std::uint32_t eventID = 0;
  FConnection->TraceTransaction(true, TTraceEventType::etBeginTransaction, u"Begin transaction", *this, eventID);
  std::vector<std::u16string> lines = ParamLines();
  FITransaction->SetProp(prIsolationLevel, Variant(static_cast<std::int32_t>(ilCustom)));
  FITransaction->SetParams(lines);
  FITransaction->StartTransaction();
  FConnection->TraceTransaction(false, TTraceEventType::etBeginTransaction, {}, *this, eventID);
  FExplicitlyStarted = Explicit;
}

void TIBCSQLTransaction::Finish(bool Commit, bool Explicit) {
  const auto lock = FConnection->Lock();
  const bool wasExplicit = FExplicitlyStarted;
  if (Explicit) FExplicitlyStarted = false;
  const TTraceEventType type = Commit ? TTraceEventType::etCommit : TTraceEventType::etRollback;
  std::uint32_t eventID = 0;
  try {
    FConnection->TraceTransaction(true, type, Commit ? u"Commit" : u"Rollback", *this, eventID);
    const bool retaining = FActiveCursors > 0 || FExplicitlyStarted;
    if (Commit)
      retaining ? FITransaction->CommitRetaining() : FITransaction->Commit();
    else
      retaining ? FITransaction->RollbackRetaining() : FITransaction->Rollback();
  } catch (...) {
    // Still the framework's transaction: the last cursor's release must not
    // end it behind the framework's back.
    FExplicitlyStarted = wasExplicit;
    throw;
  }
  // Done on the server: unbinding the cursors cannot turn it into a failure.
  FLastAction = Commit ? TTransactionAction::taCommit : TTransactionAction::taRollback;
  FConnection->TraceTransaction(false, type, {}, *this, eventID);
  FConnection->UnbindCursors(*this);
}

void TIBCSQLTransaction::Commit(bool Explicit) { Finish(true, Explicit); }

void TIBCSQLTransaction::Rollback(bool Explicit) { Finish(false, Explicit); }

void TIBCSQLTransaction::CommitAutomatically() {
  try {
    Commit(false);
  } catch (...) {
    try {
      if (GetInTransaction()) Rollback(false);
    } catch (...) {
      // The commit's error is the one reported.
    }
    throw;
  }
}

void TIBCSQLTransaction::Finish() noexcept {
  try {
    if (!GetInTransaction()) return;
    if (FLastAction == TTransactionAction::taCommit)
      Commit(false);
    else
      Rollback(false);
  } catch (...) {
    // Ending is best effort here; a transaction the server still holds
    // ends with the attachment.
  }
}

void TIBCSQLTransaction::ReleaseTransaction() {
  // Held on the connection, not on this object, which may go below.
  const auto lock = FConnection->Lock();
  if (FActiveCursors > 0) --FActiveCursors;
  if (FActiveCursors > 0) return;
  CRFunctions::TFirstError steps;
  steps.Run([&] {
    if (!FExplicitlyStarted && GetInTransaction()) CommitAutomatically();
  });
  if (FDoomed) {
    TIBCSQLConnection& connection = *FConnection;
    // A final commit that failed left the cursors bound; none may keep
    // pointing at the transaction about to go.
    connection.UnbindCursors(*this);
    connection.DisposeDoomed(this);  // destroys this object
  }
  steps.Rethrow();
}

}  // namespace dbx
