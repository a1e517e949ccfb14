/* VistrelClient: the process-wide client of the external SQL monitor and
 * its one sender thread.
 *
 * The driver's trace adapter hands `TVistrel` a `TMonitorEvent` at the
 * start and at the end of each traced operation. The producer only copies
 * the event into a message and queues it in a ring of 1001 slots (at most
 * 1000 waiting; a message that finds the ring full is dropped). One sender
 * thread, started by the first queued message (never at load), delivers the
 * ring over one TCP connection to the monitor (default "localhost", port
 * 1000), announcing itself with the startup message on every new
 * connection and probing before each message. When the monitor cannot be
 * reached, messages are dropped; nothing the client does fails or blocks
 * the caller's operation beyond the first start (up to 1000 ms while the
 * thread makes its first connection check).
 *
 * What the monitor receives, in clear over TCP: the client's caption and
 * program path, each event's description, SQL text, parameter names,
 * types and values as texts, timings, row counts and error texts.
 *
 * Life of the client:
 *
 *   idle (no thread) --first queued message--> sending (thread running)
 *   sending --destruction--> draining: the thread sends what is queued for
 *     at most `ShutdownDrainMs`, drops the rest, and ends; every send and
 *     connection attempt is bounded by the send time-out, so destruction
 *     never hangs on a dead or stalled monitor. Messages still queued when
 *     the thread is gone are freed with the client.
 *
 * Ownership: a queued message belongs to the ring from the moment it is
 * queued until the sender frees it (or the client is destroyed); the
 * startup message is kept by the client and only lent to the ring.
 *
 * Thread safety: every public operation may be called from any thread.
 * Settings (caption, host, port, time-outs) are read and written under a
 * lock; they reach the connection at its next attempt. */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/SyncObjs.h"
#include "trace/VistrelMessages.h"

namespace dbx {

// One traced operation as the driver reports it. Object, parent and call
// stack are read for the start event; Failed, ErrorText and RowsAffected
// for the end event.
struct TMonitorEvent {
  uint32_t EventID = 0;  // set by SendEventStart; pass it back for the end
  int32_t EventType = 0;
  int32_t ObjectID = 0;
  std::u16string ObjectName;
  int32_t ObjectType = 0;
  std::u16string ObjectTypeName;
  int32_t ParentID = 0;
  std::u16string ParentName;
  int32_t ParentType = 0;
  std::u16string ParentTypeName;
  std::u16string Description;
  std::u16string SQL;
  TMsgSQLParams Params;
  bool Failed = false;
  std::u16string ErrorText;
  int32_t RowsAffected = 0;
  std::vector<std::u16string> CallStack;
};

class TVistrel;

// The sender thread. Construction starts it and waits up to
// `StartWaitMs` for its first connection check; it raises the platform's
// error when the thread cannot start (nothing is left behind then).
// Destruction terminates and joins it.
class TEventSendThread {
 public:
  static constexpr uint32_t StartWaitMs = 1000;

  explicit TEventSendThread(TVistrel& Vistrel);
  TEventSendThread(const TEventSendThread&) = delete;
  TEventSendThread& operator=(const TEventSendThread&) = delete;
  ~TEventSendThread();

  // Asks the thread to finish what is queued and end; waits up to
  // `StartWaitMs` for it.
  void Terminate();
  bool Terminated() const noexcept { return FTerminated.load(); }
  // After Terminate: the drain time is used up; queued messages are
  // dropped unsent.
  bool DrainExpired() const;
  // The first connection check is done (also when it failed).
  void SignalConnect() { FConnectEvent.SetEvent(); }

 private:
  void Execute() noexcept;

  TVistrel& FVistrel;
  TEvent FConnectEvent{true, false};
  TEvent FEndEvent{true, false};
  std::atomic<bool> FTerminated{false};
  std::atomic<uint32_t> FTerminateTick{0};
  std::thread FThread;  // last: started once everything above exists
};

class TVistrel {
 public:
  static constexpr int32_t CacheSize = 1001;  // ring slots; 1000 may wait
  static constexpr uint32_t ShutdownDrainMs = 1000;

  TVistrel();
  TVistrel(const TVistrel&) = delete;
  TVistrel& operator=(const TVistrel&) = delete;
  // Stops the sender thread (bounded, see the file comment), closes the
  // connection and frees every queued message.
  virtual ~TVistrel();

  // The client's name shown by the monitor; read once, when the startup
  // message is first built.
  std::u16string Caption() const;
  void SetCaption(std::u16string Value);
  // The monitor's address (empty host and port 0: "localhost", 1000).
  std::u16string Host() const;
  void SetHost(std::u16string Value);
  int32_t Port() const;
  void SetPort(int32_t Value);
  // Milliseconds: the pause after a failed connection attempt, and the
  // bound of each send and connection attempt.
  uint32_t ReconnectTimeout() const;
  void SetReconnectTimeout(uint32_t Value);
  uint32_t SendTimeout() const;
  void SetSendTimeout(uint32_t Value);

  // Queues the startup message ("<Caption> monitoring is started").
  void Startup();
  // Queues the finish message ("<Caption> monitoring is finished"), which
  // is sent only on an existing connection, which it then closes.
  void Finish();
  // Issues a new event id into Event.EventID (unique, never 0) and queues
  // the start message.
  void SendEventStart(TMonitorEvent& Event);
  // Queues the end message for Event.EventID (0: the last id issued).
  void SendEventEnd(const TMonitorEvent& Event);
  // Start and end at once.
  void SendEvent(TMonitorEvent& Event);
  // The three above raise only when the message cannot be built (out of
  // memory); a full ring or an absent monitor is silent.

 protected:
  // Starts the sender thread; raises when the platform cannot.
  virtual std::unique_ptr<TEventSendThread> CreateSendThread();

 private:
  friend class TEventSendThread;

  // Queues Msg; see the ownership rule in the file comment.
  void AddEvent(std::shared_ptr<const TEventMessage> Msg);
  std::shared_ptr<const TEventMessage> GetStartupMessage();
  // Sender thread: connects unless a probe shows the connection is up.
  bool IsMonitorActive();
  // Sender thread: delivers (or, once the drain time is up, drops) every
  // queued message.
  void DrainQueue(TEventSendThread& Thread);
  void Deliver(const TEventMessage& Msg, TEventSendThread& Thread);

  mutable std::mutex FSettingsLock;  // guards the settings and FStartupMessage
  std::u16string FCaption;
  std::u16string FHost;
  int32_t FPort = 0;
  uint32_t FReconnectTimeout = TSocketMessagePacker::DefaultReconnectTimeout;
  uint32_t FSendTimeout = TSocketMessagePacker::DefaultSendTimeout;
  std::shared_ptr<const TStartupMessage> FStartupMessage;

  std::unique_ptr<TSocketMessagePacker> FPacker;  // sender thread only
  std::atomic<uint32_t> FLastEventID{0};

  std::array<std::shared_ptr<const TEventMessage>, CacheSize> FEventCache;
  std::atomic<int32_t> FCacheHead{0};  // advanced by the sender only
  std::atomic<int32_t> FCacheTail{0};  // advanced by producers, under FAddEventLock
  std::mutex FAddEventLock;
  TEvent FNewMesEvent{false, false};              // auto-reset: wakes the sender
  std::unique_ptr<TEventSendThread> FSendThread;  // under FAddEventLock
};

namespace VistrelClient {

// The process-wide client, made on the first call (which starts nothing).
// Holders keep it alive; once the library's teardown has begun, null.
std::shared_ptr<TVistrel> GetVistrel();

// A new identifier for a traced object, unique in the process (from 1).
int32_t NewObjectID() noexcept;

}  // namespace VistrelClient

}  // namespace dbx
