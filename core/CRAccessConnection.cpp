/* CRAccessConnection: TCRConnection of module CRAccess (see CRAccess.h):
 * lifecycle, property protocol, reconnect loop and the internal command
 * and record set cache. */
#include "core/CRAccess.h"

#include "core/CRFunctions.h"
#include "core/CRSecret.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

using CRFunctions::FlagScope;

// Highest value SetProp accepts for prDefaultSortType, so only 0, 1 and 2 are stored; -1 or 3
// throws and leaves the old value in place.
constexpr int32_t kMaxSortType = 2;  // stBinary

}  // namespace

// ---- Lifecycle -----------------------------------------------------------

void TCRConnectionDeleter::operator()(TCRConnection* Connection) const noexcept {
  // A null pointer is ignored: there is nothing to destroy or delete.
  if (Connection == nullptr) return;
  // Destroy rethrows the first failure of its steps. The deleter is noexcept, so that failure is
  // dropped here, and the object is still deleted afterwards.
  try {
    Connection->Destroy();
  } catch (...) {
  }
  delete Connection;
}

TCRConnection::TCRConnection() = default;

// The destructor only empties the cache. Disconnecting, dropping the transaction and wiping the
// password happen in Destroy, which the deleter calls before delete.
TCRConnection::~TCRConnection() { FreeCache(); }

void TCRConnection::Create() {
  // Create must run once after construction. The assert on FInternalTransaction catches a second
  // call, which would otherwise replace a transaction that is already registered.
  DBX_ASSERT(FInternalTransaction == nullptr, u"Connection created twice");
  FConnected = false;
  FNativeConnection = true;
  FIsValid = true;
  TCRTransactionClass cls = GetTransactionClass();
  DBX_ASSERT(cls.Create != nullptr, u"Transaction class has no factory");
  FInternalTransaction = cls.Create();
  DBX_ASSERT(FInternalTransaction != nullptr, u"Transaction factory made nothing");
  // The new transaction is given this connection, so the two are linked from the start.
  FInternalTransaction->AddConnection(this);
  // Any SQL information left over is dropped, so SQLInfo builds it afresh on its next call.
  FSQLinfo.reset();
}

void TCRConnection::FreeCache() noexcept {
  // This takes the same recursive lock as GetCommand and ReleaseCommand, so the cache is not
  // emptied while another thread takes or returns an object.
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  FCommand.reset();
  FRecordSet.reset();
}

void TCRConnection::Destroy() {
  // TFirstError runs every step even when an earlier one throws, and Rethrow raises only the first
  // failure. A failing Disconnect therefore still frees the cache, the transaction and the SQL
  // information.
  CRFunctions::TFirstError steps;
  steps.Run([&] { Disconnect(); });
  // The cached objects use the internal transaction: they go first.
  steps.Run([&] { FreeCache(); });
  steps.Run([&] { FInternalTransaction.reset(); });
  steps.Run([&] { FSQLinfo.reset(); });
  // The password is cleared outside the guarded steps but before Rethrow, so it is wiped even when
  // a step has failed.
  FPassword.Clear();
  steps.Rethrow();
}

// ---- Class references ----------------------------------------------------

std::shared_ptr<TSQLInfo> TCRConnection::CreateSQLInfo() {
  // The SQL information comes from the command class, so a subclass picks it by overriding
  // GetCommandClass.
  TCRCommandClass cls = GetCommandClass();
  DBX_ASSERT(cls.CreateSQLInfo != nullptr, u"Command class has no SQL information");
  return cls.CreateSQLInfo();
}

// By default internal commands use the ordinary command class. CreateInternalCommand asks this
// method, so a subclass may give them another class.
TCRCommandClass TCRConnection::GetInternalCommandClass() { return GetCommandClass(); }

TCRConnector* TCRConnection::GetConnector() { return nullptr; }

TSQLInfo* TCRConnection::SQLInfo() {
  // Threads sharing the connection (as the command cache allows) must not
  // both make it: one of them would free the object the other returned.
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  // The object is built lazily on the first call and kept until Create or Destroy resets it. The
  // returned pointer stays owned by the connection.
  if (!FSQLinfo) FSQLinfo = CreateSQLInfo();
  return FSQLinfo.get();
}

TCRTransaction* TCRConnection::GetInternalTransaction() { return FInternalTransaction.get(); }

// ---- Connecting and settings ---------------------------------------------

void TCRConnection::Connect(const std::u16string& /*ConnectString*/) { FIsValid = true; }

void TCRConnection::SetConnected(bool Value) {
  if (Value)
    Connect(std::u16string());
  else
    Disconnect();
}

void TCRConnection::Assign(TCRConnection* Source) {
  // Only the server, the login, the BCD flags, the error handler and the SSL options are copied.
  // Isolation level, auto-commit, sort type and the connected state stay as they are. Assigning a
  // connection to itself returns early.
  if (Source == nullptr) throw Exception(u"Source connection is not assigned");
  if (Source == this) return;
  FServer = Source->FServer;
  FUsername = Source->FUsername;
  FPassword = Source->FPassword;
  FEnableBCD = Source->FEnableBCD;
  FEnableFMTBCD = Source->FEnableFMTBCD;
  FOnError = Source->FOnError;
  FSSLOptions = Source->FSSLOptions;
}

bool TCRConnection::CanChangeDatabase() { return true; }

void TCRConnection::SetIsolationLevel(TCRIsolationLevel Value) { FIsolationLevel = Value; }
void TCRConnection::SetUsername(const std::u16string& Value) { FUsername = Value; }
void TCRConnection::SetPassword(const std::u16string& Value) { FPassword = Value; }
void TCRConnection::SetServer(const std::u16string& Value) { FServer = Value; }

// ---- Property protocol ---------------------------------------------------

bool TCRConnection::SetProp(int Prop, const Variant& Value) {
  // Each value is converted by a CRAccess helper before any field is written, so a conversion that
  // throws leaves the stored setting unchanged.
  switch (Prop) {
    case prUsername: SetUsername(CRAccess::PropText(Value)); return true;
    case prPassword: {
      std::u16string text;
      try {
        text = CRAccess::PropText(Value);
      } catch (const Exception&) {
        // A conversion message may quote the value: say nothing of it.
        throw Exception(u"The password value is not a text");
      }
      SetPassword(text);
      // SetPassword has already stored its own copy, so the local text is wiped and only FPassword
      // still holds the secret.
      CRSecret::WipeString(text);
      return true;
    }
    case prServer: SetServer(CRAccess::PropText(Value)); return true;
    // These ids are accepted without storing anything. This lets TryReconnect set prConnectionLost
    // on this base connection without an unknown-property error.
    case prConnectionLost:
    case prDatabase:  // the server connection keeps these itself
    case prPort: return true;
    case prAutoCommit: FAutoCommit = CRAccess::PropBool(Value); return true;
    case prConvertEOL: FConvertEOL = CRAccess::PropBool(Value); return true;
    case prDisconnectedMode: FDisconnectedMode = CRAccess::PropBool(Value); return true;
    case prIsolationLevel: SetIsolationLevel(CRAccess::ToIsolationLevel(Value)); return true;
    case prEnableBCD: FEnableBCD = CRAccess::PropBool(Value); return true;
    case prEnableFMTBCD: FEnableFMTBCD = CRAccess::PropBool(Value); return true;
    case prDefaultSortType: {
      const int32_t sortType = CRAccess::PropInt(Value);
      // For example, 2 is stored, while 3 throws "Invalid sort type: 3" and FDefaultSortType keeps
      // its old value.
      if (sortType < 0 || sortType > kMaxSortType)
        throw Exception(u"Invalid sort type: " + Widen(std::to_string(sortType)));
      FDefaultSortType = sortType;
      return true;
    }
    default:
      // SSL ids are tried only after the switch. An id that neither method knows goes to
      // UnknownProp.
      if (SetSSLProp(Prop, Value)) return true;
      CRAccess::UnknownProp(Prop);
  }
}

bool TCRConnection::GetProp(int Prop, Variant& Value) {
  // Value is emptied first, so an id that is not handled never leaves a stale value behind.
  Value = Variant();
  switch (Prop) {
    case prUsername: Value = Variant(FUsername); return true;
    case prPassword: Value = Variant(FPassword.Value()); return true;
    case prServer: Value = Variant(FServer); return true;
    // These ids report 0. TryReconnect saves the prConnectionLost value read here and sets it back
    // afterwards.
    case prConnectionLost:
    case prMaxStringSize:
    case 35:  // read-only, always 0 here
      Value = Variant(int32_t(0));
      return true;
    case prAutoCommit: Value = Variant(FAutoCommit); return true;
    case prIsolationLevel: Value = Variant(static_cast<int32_t>(FIsolationLevel)); return true;
    default:
      if (GetSSLProp(Prop, Value)) return true;
      CRAccess::UnknownProp(Prop);
  }
}

// The method returns false for any id that is not an SSL option, so SetProp can go on to report it
// as unknown.
bool TCRConnection::SetSSLProp(int Prop, const Variant& Value) {
  TSSLOptions& o = FSSLOptions;
  switch (Prop) {
    case prSSLEnabled: o.Enabled = CRAccess::PropBool(Value); return true;
    case prSSLCA: o.CA = CRAccess::PropText(Value); return true;
    case prSSLCert: o.Cert = CRAccess::PropText(Value); return true;
    case prSSLKey: o.Key = CRAccess::PropText(Value); return true;
    case prSSLCipher: o.Cipher = CRAccess::PropText(Value); return true;
    case prSSLIgnoreServerCertificateValidity:
      o.IgnoreServerCertificateValidity = CRAccess::PropBool(Value);
      return true;
    case prSSLIgnoreServerCertificateConstraints:
      o.IgnoreServerCertificateConstraints = CRAccess::PropBool(Value);
      return true;
    case prSSLTrustServerCertificate: o.TrustServerCertificate = CRAccess::PropBool(Value); return true;
    case prSSLIgnoreServerCertificateInsecurity:
      o.IgnoreServerCertificateInsecurity = CRAccess::PropBool(Value);
      return true;
    default: return false;
  }
}

// This mirrors SetSSLProp: it returns false for non-SSL ids, so GetProp can report them as
// unknown.
bool TCRConnection::GetSSLProp(int Prop, Variant& Value) {
  const TSSLOptions& o = FSSLOptions;
  switch (Prop) {
    case prSSLEnabled: Value = Variant(o.Enabled); return true;
    case prSSLCA: Value = Variant(o.CA); return true;
    case prSSLCert: Value = Variant(o.Cert); return true;
    case prSSLKey: Value = Variant(o.Key); return true;
    case prSSLCipher: Value = Variant(o.Cipher); return true;
    case prSSLIgnoreServerCertificateValidity: Value = Variant(o.IgnoreServerCertificateValidity); return true;
    case prSSLIgnoreServerCertificateConstraints:
      Value = Variant(o.IgnoreServerCertificateConstraints);
      return true;
    case prSSLTrustServerCertificate: Value = Variant(o.TrustServerCertificate); return true;
    case prSSLIgnoreServerCertificateInsecurity: Value = Variant(o.IgnoreServerCertificateInsecurity); return true;
    default: return false;
  }
}

// ---- Error and reconnect loop --------------------------------------------

// One reconnect attempt: on the first, a disconnect with the
// connection-lost property set (restored afterwards); then a connect.
// Every failure is swallowed; FReconnected tells the outcome.
void TCRConnection::TryReconnect(int ReconnectAttempt) {
  // The flag is cleared first, so any failure below leaves it false for DoError to read.
  FReconnected = false;
  // FInProcessError is held through this scope. DoError loops only while that flag is clear, so an
  // error raised by Disconnect or Connect here does not start a nested reconnect.
  FlagScope inError(FInProcessError);
  // Only the first attempt disconnects. Later attempts go straight to Connect.
  if (ReconnectAttempt == 0) {
    try {
      Variant saved;
      GetProp(prConnectionLost, saved);
      SetProp(prConnectionLost, Variant(true));
      try {
        Disconnect();
      } catch (...) {
        SetProp(prConnectionLost, saved);
        throw;
      }
      SetProp(prConnectionLost, saved);
    } catch (...) {
    }
  }
  try {
    Connect(std::u16string());
    // The success handler runs before FReconnected is set. If the handler throws, the attempt
    // counts as failed.
    if (FOnReconnectSuccess) FOnReconnectSuccess();
    FReconnected = true;
  } catch (...) {
  }
}

void TCRConnection::DoError(const Exception& E, bool& Fail) {
  // Take a handler that keeps asking to reconnect while every connect fails. Attempts 0 up to
  // MaxReconnectAttempts-1 are made. At the cap the request is refused, the reconnect-error
  // handler runs, and the loop ends.
  int reconnectAttempt = 0;
  // Inside error processing (a handler call or a reconnect) the method returns at once, without
  // calling the handler again.
  while (!FInProcessError) {
    // The suggestion to the handler is "reconnect" only after an earlier attempt. With no handler,
    // the first pass therefore leaves reconnect false and the loop ends.
    bool reconnect = reconnectAttempt > 0;
    if (FOnError) {
      FlagScope inError(FInProcessError);
      FOnError(E, Fail, reconnect, reconnectAttempt);
    }
    // A handler that keeps asking is refused once the cap is reached.
    if (reconnect && reconnectAttempt >= MaxReconnectAttempts) reconnect = false;
    if (reconnect) {
      TryReconnect(reconnectAttempt);
      ++reconnectAttempt;
    }
    // This branch runs only when reconnecting was tried, has now stopped, and never succeeded.
    if (!reconnect && reconnectAttempt > 0 && !FReconnected && FOnReconnectError) {
      FlagScope inError(FInProcessError);
      FConnected = true;  // the handler sees the connection as it was
      try {
        FOnReconnectError();
      } catch (...) {
      }
      FConnected = false;
    }
    // The loop ends on a success or on a refused or declined reconnect. Otherwise the handler is
    // asked again with the next attempt number.
    if (!reconnect || FReconnected) break;
  }
}

// ---- Internal command and record set cache -------------------------------

bool TCRConnection::CanReuseCommand(TCRCommand&) { return true; }
// These are hooks for subclasses. The base class reuses any cached object as it is.
void TCRConnection::InitCommand(TCRCommand&) {}
bool TCRConnection::CanReuseRecordSet(TCRRecordSet&) { return true; }

// Every internal record set gets these settings both when it is created and before any reuse is
// decided.
void TCRConnection::InitRecordSet(TCRRecordSet& RecordSet) {
  RecordSet.SetProp(prFlatBuffers, Variant(false));
  RecordSet.SetProp(prLongStrings, Variant(true));
  RecordSet.SetProp(prFetchAll, Variant(true));
}

std::unique_ptr<TCRCommand> TCRConnection::CreateInternalCommand() {
  TCRCommandClass cls = GetInternalCommandClass();
  DBX_ASSERT(cls.Create != nullptr, u"Command class has no factory");
  std::unique_ptr<TCRCommand> command = cls.Create();
  DBX_ASSERT(command != nullptr, u"Command factory made nothing");
  command->SetConnection(this);
  // The command gets the connection's FComponent before InitCommand runs, so a subclass hook sees
  // it already set.
  command->SetComponent(FComponent);
  InitCommand(*command);
  return command;
}

std::unique_ptr<TCRRecordSet> TCRConnection::CreateInternalRecordSet() {
  TCRRecordSetClass cls = GetRecordSetClass();
  DBX_ASSERT(cls.Create != nullptr, u"Record set class has no factory");
  std::unique_ptr<TCRRecordSet> recordSet = cls.Create();
  DBX_ASSERT(recordSet != nullptr, u"Record set factory made nothing");
  recordSet->SetConnection(this);
  InitRecordSet(*recordSet);
  return recordSet;
}

std::unique_ptr<TCRCommand> TCRConnection::GetCommand() {
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  // The cached command is moved out of FCommand, so the cache is empty while it is lent and two
  // callers never share one. A command that CanReuseCommand rejects is destroyed and a new one is
  // made.
  if (FCommand && CanReuseCommand(*FCommand)) return std::move(FCommand);
  FCommand.reset();
  return CreateInternalCommand();
}

void TCRConnection::ReleaseCommand(std::unique_ptr<TCRCommand>& Command) {
  if (!Command) return;
  // Only one command is cached. If the slot is already full, the returned command goes to surplus
  // and is destroyed after the lock is released.
  std::unique_ptr<TCRCommand> surplus;
  {
    std::lock_guard<std::recursive_mutex> lock(FCommandLock);
    if (FCommand)
      surplus = std::move(Command);
    else
      FCommand = std::move(Command);
  }
  // The caller's pointer is empty afterwards whichever branch ran.
  Command.reset();
}

void TCRConnection::ExecuteSQL(const std::u16string& SQL) {
  std::unique_ptr<TCRCommand> command = GetCommand();
  // This guard returns the command to the cache even when SetSQL or Execute throws.
  struct Release {
    TCRConnection& c;
    std::unique_ptr<TCRCommand>& cmd;
    ~Release() { c.ReleaseCommand(cmd); }
  } release{*this, command};
  command->SetSQL(SQL);
  command->Execute();
}

std::unique_ptr<TCRRecordSet> TCRConnection::GetRecordSet() {
  std::lock_guard<std::recursive_mutex> lock(FCommandLock);
  if (FRecordSet && CanReuseRecordSet(*FRecordSet)) return std::move(FRecordSet);
  FRecordSet.reset();
  return CreateInternalRecordSet();
}

void TCRConnection::ReleaseRecordSet(std::unique_ptr<TCRRecordSet>& RecordSet) {
  if (!RecordSet) return;
  try {
    // The record set is closed before it can go back into the cache. On failure it is destroyed
    // instead, and the caller's pointer is left empty.
    RecordSet->Close();
  } catch (...) {
    RecordSet.reset();  // a record set that failed to close is not reused
    throw;
  }
  std::unique_ptr<TCRRecordSet> surplus;
  {
    std::lock_guard<std::recursive_mutex> lock(FCommandLock);
    if (FRecordSet)
      surplus = std::move(RecordSet);
    else
      FRecordSet = std::move(RecordSet);
  }
  RecordSet.reset();
}

std::unique_ptr<TCRRecordSet> TCRConnection::OpenRecordSet(const std::u16string& SQL) {
  std::unique_ptr<TCRRecordSet> recordSet = GetRecordSet();
  recordSet->SetSQL(SQL);
  recordSet->Open();
  // An empty result goes straight back to the cache, and the caller gets nullptr. A non-null
  // result belongs to the caller, who may return it through ReleaseRecordSet.
  if (recordSet->GetRecordCount() == 0) {
    ReleaseRecordSet(recordSet);
    return nullptr;
  }
  return recordSet;
}

}  // namespace dbx
