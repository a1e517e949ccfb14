/* CRAccess: see CRAccess.h. The module's shared helpers of the property
 * protocol and TCRTransaction. The command is in CRAccessCommand.cpp, the
 * record set in CRAccessRecordSet.cpp, the connection in
 * CRAccessConnection.cpp. */
#include "core/CRAccess.h"

#include <algorithm>
#include <string>

#include "core/TextConv.h"

namespace dbx {

// ---- Shared helpers ------------------------------------------------------

void CRAccess::UnknownProp(int Prop) { AssertionFailed(Widen(std::to_string(Prop)), __FILE__, __LINE__); }

// The Boolean, integer and text readers only forward to the variant's conversions, so a value that
// does not convert raises the variant's own error.
bool CRAccess::PropBool(const Variant& Value) { return Value.AsBoolean(); }

int32_t CRAccess::PropInt(const Variant& Value) { return Value.AsInteger(); }

std::u16string CRAccess::PropText(const Variant& Value) { return Value.AsWideString(); }

// Validates before the cast, so an out-of-range integer never becomes a TCRIsolationLevel: 4 gives
// ilSnapshot, while 6 or -1 raise, because the enumeration runs from 0 (ilReadCommitted) to 5
// (ilCustom).
TCRIsolationLevel CRAccess::ToIsolationLevel(const Variant& Value) {
  const int32_t level = CRAccess::PropInt(Value);
  if (level < ilReadCommitted || level > ilCustom)
    throw Exception(u"Invalid isolation level: " + Widen(std::to_string(level)));
  return static_cast<TCRIsolationLevel>(level);
}

// ---- TCRTransaction ------------------------------------------------------

TCRTransaction::TCRTransaction() = default;

TCRTransaction::~TCRTransaction() = default;

// A linear search keeps the list free of duplicates: adding the same pointer twice answers True,
// then False.
bool TCRTransaction::AddConnection(TCRConnection* Connection) {
  if (Connection == nullptr) throw Exception(u"Connection is not assigned");
  if (std::find(FConnections.begin(), FConnections.end(), Connection) != FConnections.end()) return false;
  FConnections.push_back(Connection);
  return true;
}

// Because AddConnection keeps the list free of duplicates, erasing the first match removes the
// connection completely.
bool TCRTransaction::RemoveConnection(TCRConnection* Connection) {
  auto it = std::find(FConnections.begin(), FConnections.end(), Connection);
  if (it == FConnections.end()) return false;
  FConnections.erase(it);
  return true;
}

// UnknownProp never returns, so the default case needs no return. A rejected isolation level
// raises before the assignment and leaves the previous level in place.
bool TCRTransaction::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    case prIsolationLevel: FIsolationLevel = CRAccess::ToIsolationLevel(Value); return true;
    case prTransactionReadOnly: FReadOnly = CRAccess::PropBool(Value); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

// Value is emptied first, so an unknown id raises with Value already cleared.
bool TCRTransaction::GetProp(int Prop, Variant& Value) {
  Value = Variant();
  switch (Prop) {
    case prIsolationLevel: Value = Variant(static_cast<int32_t>(FIsolationLevel)); return true;
    case prTransactionReadOnly: Value = Variant(FReadOnly); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

bool TCRTransaction::GetInTransaction() { return FActive; }

bool TCRTransaction::DetectInTransaction(bool /*CanActivate*/) { return GetInTransaction(); }

// FNativeTransaction is cleared only when the adopted state is active; an inactive source leaves
// the flag as it was.
void TCRTransaction::AssignConnect(TCRTransaction* Source) {
  if (Source == nullptr) throw Exception(u"Source transaction is not assigned");
  FActive = Source->FActive;
  if (FActive) FNativeTransaction = false;
}

void TCRTransaction::StartTransaction() { AssertionFailed(CRAccess::SMustBeOverrided, __FILE__, __LINE__); }
void TCRTransaction::Commit() { AssertionFailed(CRAccess::SMustBeOverrided, __FILE__, __LINE__); }
void TCRTransaction::Rollback() { AssertionFailed(CRAccess::SMustBeOverrided, __FILE__, __LINE__); }

int64_t TCRTransaction::GetMultiTransactionID() { return 0; }

namespace {
// Copies the message view into an owning string, because Exception is built from std::u16string.
[[noreturn]] void NotSupported() { throw Exception(std::u16string(CRAccess::SOperationNotSupported)); }
}  // namespace

void TCRTransaction::CommitRetaining() { NotSupported(); }
void TCRTransaction::RollbackRetaining() { NotSupported(); }
void TCRTransaction::Savepoint(const std::u16string&) { NotSupported(); }
void TCRTransaction::ReleaseSavepoint(const std::u16string&) { NotSupported(); }
void TCRTransaction::RollbackToSavepoint(const std::u16string&) { NotSupported(); }

// Only the active flag is reset; the connections, isolation level and read-only flag stay as they
// were.
void TCRTransaction::Reset() { FActive = false; }

bool TCRTransaction::CanRestoreAfterFailover() { return false; }

// Both checks go through the virtual GetInTransaction, so a server class that reads the state from
// its handle is checked correctly.
void TCRTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception(std::u16string(CRAccess::SInTransaction));
}

void TCRTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception(std::u16string(CRAccess::SNotInTransaction));
}

}  // namespace dbx
