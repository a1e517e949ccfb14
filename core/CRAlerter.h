/* CRAlerter: TCRAlerter, the base of a server event alerter.
 *
 * An alerter listens on one connection (not owned) for the events named in
 * its event-name list and reports each arrival through `OnEvent`, and a
 * failure while listening through `OnError`. The base keeps the
 * connection, transaction, names and callbacks and answers `IsActive`; a
 * server layer supplies `Start`, `Stop` and `SendEvent`.
 *
 * States: inactive --Start--> active --Stop--> inactive; a descendant keeps
 * the state in FActive.
 *
 * Property protocol: `SetProp` accepts the auto-commit id and ignores its
 * value; `GetProp` answers no id. Every other id fails the protocol's
 * assertion (its text is the id in decimal). */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Variant.h"

namespace dbx {

class Exception;
class TCRConnection;
class TCRTransaction;

// One arrival of the event EventName, which the server counted Count times
// since the last report.
using TCRAlerterEventCallback = std::function<void(const std::u16string& EventName, int32_t Count)>;
// A failure while listening; the alerter is no longer active when called.
using TCRAlerterErrorCallback = std::function<void(const Exception& E)>;

class TCRAlerter {
 public:
  TCRAlerter() = default;
  TCRAlerter(const TCRAlerter&) = delete;
  TCRAlerter& operator=(const TCRAlerter&) = delete;
  virtual ~TCRAlerter() = default;

  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }
  virtual void SetTransaction(TCRTransaction* Value) { FTransaction = Value; }
  TCRConnection* Connection() const noexcept { return FConnection; }
  TCRTransaction* Transaction() const noexcept { return FTransaction; }

  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  // Posts the event EventName (Message: a text the server passes on, where
  // it has such a thing).
  virtual void SendEvent(const std::u16string& EventName, const std::u16string& Message) = 0;
  // Starts listening for the events of EventNames / stops listening.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() { return FActive; }

  std::vector<std::u16string>& EventNames() noexcept { return FEventNames; }
  const std::vector<std::u16string>& EventNames() const noexcept { return FEventNames; }
  const TCRAlerterEventCallback& OnEvent() const noexcept { return FOnEvent; }
  void SetOnEvent(TCRAlerterEventCallback Value) { FOnEvent = std::move(Value); }
  const TCRAlerterErrorCallback& OnError() const noexcept { return FOnError; }
  void SetOnError(TCRAlerterErrorCallback Value) { FOnError = std::move(Value); }

 protected:
  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  std::vector<std::u16string> FEventNames;
  bool FActive = false;
  TCRAlerterEventCallback FOnEvent;
  TCRAlerterErrorCallback FOnError;
};

}  // namespace dbx
