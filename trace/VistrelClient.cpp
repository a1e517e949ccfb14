/* VistrelClient: see VistrelClient.h. The ring, the sender thread and the
 * process-wide instance. */
#include "trace/VistrelClient.h"

#include <fstream>
#include <iterator>

#include "core/CRFunctions.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

// The program path as the process received it in its argument 0.
std::u16string ProgramArgument0() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(in, arg0, '\0');
  return FromUtf8(arg0);
}

std::u16string CaptionText(const std::u16string& Caption, std::u16string_view Tail) {
  return Caption + std::u16string(Tail);
}

}  // namespace

// ---- The sender thread ---------------------------------------------------

TEventSendThread::TEventSendThread(TVistrel& Vistrel) : FVistrel(Vistrel) {
  FThread = std::thread([this] { Execute(); });
  FConnectEvent.WaitFor(StartWaitMs);
}

TEventSendThread::~TEventSendThread() {
  Terminate();
  // Every send and connection attempt of the thread is bounded and the
  // drain stops after ShutdownDrainMs, so this join ends.
  if (FThread.joinable()) FThread.join();
}

void TEventSendThread::Terminate() {
  // The tick is stored before the flag: a sender that sees the flag must
  // also see when the drain started, or it would take the drain as long
  // expired and drop a message.
  if (!FTerminated.load()) FTerminateTick = CRFunctions::GetTickCount();
  FTerminated = true;
  FVistrel.FNewMesEvent.SetEvent();
  FEndEvent.WaitFor(StartWaitMs);
}

bool TEventSendThread::DrainExpired() const {
  return FTerminated.load() && CRFunctions::TickElapsed(FTerminateTick.load()) >= TVistrel::ShutdownDrainMs;
}

void TEventSendThread::Execute() noexcept {
  try {
    while (!FTerminated.load()) {
      FVistrel.FNewMesEvent.WaitFor(TEvent::INFINITE);
      FVistrel.DrainQueue(*this);
    }
  } catch (...) {
  }
  FConnectEvent.SetEvent();
  FEndEvent.SetEvent();
}

// ---- The client ----------------------------------------------------------

TVistrel::TVistrel() = default;

TVistrel::~TVistrel() {
  std::unique_ptr<TEventSendThread> thread;
  {
    std::lock_guard<std::mutex> lock(FAddEventLock);
    thread = std::move(FSendThread);
  }
  thread.reset();  // terminates and joins
  // The packer closes its connection; the ring frees what is left.
}

std::u16string TVistrel::Caption() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FCaption;
}
void TVistrel::SetCaption(std::u16string Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FCaption = std::move(Value);
}
std::u16string TVistrel::Host() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FHost;
}
void TVistrel::SetHost(std::u16string Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FHost = std::move(Value);
}
int32_t TVistrel::Port() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FPort;
}
void TVistrel::SetPort(int32_t Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FPort = Value;
}
uint32_t TVistrel::ReconnectTimeout() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FReconnectTimeout;
}
void TVistrel::SetReconnectTimeout(uint32_t Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FReconnectTimeout = Value;
}
uint32_t TVistrel::SendTimeout() const {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  return FSendTimeout;
}
void TVistrel::SetSendTimeout(uint32_t Value) {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  FSendTimeout = Value;
}

void TVistrel::Startup() { AddEvent(GetStartupMessage()); }

void TVistrel::Finish() {
  auto msg = std::make_shared<TEventMessage>();
  msg->EventType = etFinish;
  msg->Description = CaptionText(Caption(), u" monitoring is finished");
  AddEvent(std::move(msg));
}

void TVistrel::SendEventStart(TMonitorEvent& Event) {
  auto msg = std::make_shared<TEventStartMessage>();
  uint32_t id;
  do {
    id = FLastEventID.fetch_add(1) + 1;
  } while (id == 0);  // 0 means "the last id" to SendEventEnd
  Event.EventID = id;
  msg->EventType = Event.EventType;
  msg->Description = Event.Description;
  msg->StartTime = CRFunctions::GetTickCount();
  msg->EventID = static_cast<int32_t>(id);
  msg->ObjectID = Event.ObjectID;
  msg->ObjectName = Event.ObjectName;
  msg->ObjectType = Event.ObjectType;
  msg->ObjectTypeName = Event.ObjectTypeName;
  msg->ParentID = Event.ParentID;
  msg->ParentName = Event.ParentName;
  msg->ParentType = Event.ParentType;
  msg->ParentTypeName = Event.ParentTypeName;
  msg->SQL = Event.SQL;
  msg->Params = Event.Params;
  msg->CallStack = Event.CallStack;
  AddEvent(std::move(msg));
}

void TVistrel::SendEventEnd(const TMonitorEvent& Event) {
  auto msg = std::make_shared<TEventEndMessage>();
  msg->EventType = Event.EventType;
  msg->Description = Event.Description;
  msg->EndTime = CRFunctions::GetTickCount();
  msg->EventID = static_cast<int32_t>(Event.EventID != 0 ? Event.EventID : FLastEventID.load());
  msg->Failed = Event.Failed ? 1 : 0;
  msg->ErrorText = Event.ErrorText;
  msg->Params = Event.Params;
  msg->RowsAffected = Event.RowsAffected;
  AddEvent(std::move(msg));
}

void TVistrel::SendEvent(TMonitorEvent& Event) {
  SendEventStart(Event);
  SendEventEnd(Event);
}

std::unique_ptr<TEventSendThread> TVistrel::CreateSendThread() {
  return std::make_unique<TEventSendThread>(*this);
}

void TVistrel::AddEvent(std::shared_ptr<const TEventMessage> Msg) {
  std::lock_guard<std::mutex> lock(FAddEventLock);
  const int32_t tail = FCacheTail.load(std::memory_order_relaxed);
  const int32_t next = (tail + 1) % CacheSize;
  if (next != FCacheHead.load(std::memory_order_acquire)) {
    FEventCache[static_cast<size_t>(tail)] = std::move(Msg);
    FCacheTail.store(next, std::memory_order_release);
    FNewMesEvent.SetEvent();
  }  // else the ring is full: Msg is dropped
  if (FSendThread) return;
  try {
    FSendThread = CreateSendThread();
  } catch (...) {
    // Queued messages stay in the ring, which owns them; the next message
    // tries to start the thread again (also when the ring is full), and
    // destruction frees what is left.
  }
}

std::shared_ptr<const TEventMessage> TVistrel::GetStartupMessage() {
  std::lock_guard<std::mutex> lock(FSettingsLock);
  if (!FStartupMessage) {
    auto msg = std::make_shared<TStartupMessage>();
    msg->EventType = etStartup;
    msg->Description = CaptionText(FCaption, u" monitoring is started");
    msg->ExeName = ProgramArgument0();
    FStartupMessage = std::move(msg);
  }
  return FStartupMessage;
}

bool TVistrel::IsMonitorActive() {
  if (FPacker && FPacker->CheckActive()) return true;
  if (!FPacker) FPacker = std::make_unique<TSocketMessagePacker>();
  {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FPacker->SetHost(FHost);
    FPacker->SetPort(FPort);
    FPacker->SetReconnectTimeout(FReconnectTimeout);
    FPacker->SetSendTimeout(FSendTimeout);
  }
  return FPacker->Open();
}

void TVistrel::DrainQueue(TEventSendThread& Thread) {
  for (;;) {
    const int32_t head = FCacheHead.load(std::memory_order_relaxed);
    if (head == FCacheTail.load(std::memory_order_acquire)) return;
    std::shared_ptr<const TEventMessage> msg = std::move(FEventCache[static_cast<size_t>(head)]);
    if (Thread.DrainExpired())
      Thread.SignalConnect();
    else
      Deliver(*msg, Thread);
    msg.reset();  // a message that did not go out is dropped, not retried
    FCacheHead.store((head + 1) % CacheSize, std::memory_order_release);
  }
}

void TVistrel::Deliver(const TEventMessage& Msg, TEventSendThread& Thread) {
  bool wasActive = false;
  bool active = false;
  try {
    wasActive = FPacker && FPacker->CheckActive();
    // The finish message never opens a connection.
    active = Msg.EventType != etFinish ? IsMonitorActive() : wasActive;
  } catch (...) {
  }
  Thread.SignalConnect();
  if (!active) return;
  try {
    if (!wasActive && Msg.EventType != etStartup) FPacker->WriteMessage(*GetStartupMessage());
    FPacker->WriteMessage(Msg);
    if (Msg.EventType == etFinish) FPacker->Close();
  } catch (...) {
  }
}

// ---- The process-wide instance -------------------------------------------

namespace {

// Set once the module's finalization has run; a plain flag that outlives
// it, so a late caller gets no client rather than a freed one.
constinit std::atomic<bool> VistrelFinalized{false};

// The process-wide client (constant-initialized, so usable before any
// dynamic initialization). Its destruction is the module's finalization,
// registered at load, so it runs after the teardown of everything made
// later (the trace adapter among them). It drops the process's reference;
// the client stops when its last holder lets go. Nothing here is allocated
// for the process's lifetime, so nothing is lost when the library is
// unloaded.
struct TVistrelGlobal {
  std::mutex Lock;
  std::shared_ptr<TVistrel> Instance;

  ~TVistrelGlobal() {
    std::shared_ptr<TVistrel> last;
    {
      std::lock_guard<std::mutex> lock(Lock);
      VistrelFinalized = true;
      last = std::move(Instance);
    }
  }
};
constinit TVistrelGlobal VistrelGlobal;

std::atomic<int32_t> LastObjectID{0};

}  // namespace

std::shared_ptr<TVistrel> VistrelClient::GetVistrel() {
  if (VistrelFinalized) return nullptr;
  std::lock_guard<std::mutex> lock(VistrelGlobal.Lock);
  if (VistrelFinalized) return nullptr;
  if (!VistrelGlobal.Instance) VistrelGlobal.Instance = std::make_shared<TVistrel>();
  return VistrelGlobal.Instance;
}

int32_t VistrelClient::NewObjectID() noexcept { return LastObjectID.fetch_add(1) + 1; }

}  // namespace dbx
