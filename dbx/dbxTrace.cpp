/* dbxTrace: the trace adapter and the process-wide instance; see dbxTrace.h. */
#include "dbx/dbxTrace.h"

#include <atomic>

#include "core/CRAccessParams.h"
#include "core/FormatSettings.h"
#include "core/MemData.h"
#include "core/MemDataBlob.h"
#include "dbx/dbexpCommand.h"
#include "dbx/dbexpConnection.h"

namespace dbx {

namespace {

// Set once the module's finalization has run; a plain flag that outlives
// it, so a host that still traces from its own static destructors after the
// library's teardown gets no adapter, rather than a freed one.
constinit std::atomic<bool> AdapterFinalized{false};

// The process-wide adapter (constant-initialized, so usable before any
// dynamic initialization). Its destruction is the module's finalization:
// it stops the adapter, which queues the monitor's finish message, and
// lets go of it.
struct TAdapterGlobal {
  std::mutex Lock;  // guards the creation only
  std::shared_ptr<TVistrelClient> Adapter;

  ~TAdapterGlobal() {
    std::shared_ptr<TVistrelClient> adapter;
    {
      std::lock_guard<std::mutex> lock(Lock);
      AdapterFinalized = true;
      adapter = std::move(Adapter);
    }
    if (adapter) adapter->Stop();
  }
};
constinit TAdapterGlobal AdapterGlobal;

std::u16string NumberedName(std::u16string_view Kind, std::int32_t ID) {
  std::u16string name(Kind);
  name += u" (";
  name += FormatSettings::IntToStr(ID);
  name += u')';
  return name;
}

// A memo of UTF-16 text is a memo to the trace too: by its length.
bool IsMemo(std::uint16_t DataType) noexcept { return DataType == dtMemo || DataType == dtWideMemo; }

// "<BLOB:n>" / "<MEMO:n>".
std::u16string BlobText(std::uint16_t DataType, std::size_t Length) {
  return (DataType == dtBlob ? u"<BLOB:" : u"<MEMO:") + FormatSettings::UIntToStr(Length) + u">";
}

// The value text of a blob or memo parameter from the blob object it
// holds, without reading the data: a blob's size in bytes, a memo's length
// in characters (of its UTF-16 text); "<NULL>" when empty. Empty when the
// parameter holds no blob object.
std::u16string HeldBlobText(const TParamDesc& Param) {
  // Value() is the object reference itself (GetValue may read the blob).
  auto* blob = Param.Value().IsObject() ? dynamic_cast<TBlob*>(Param.GetObject()) : nullptr;
  if (blob == nullptr) return {};
  const std::uint16_t type = Param.GetDataType();
  std::size_t length = blob->GetSize();
  if (IsMemo(type)) length = (blob->IsUnicode() ? length : blob->GetSizeUni()) / sizeof(char16_t);
  return length == 0 ? u"<NULL>" : BlobText(type, length);
}

// A blob or memo value without a blob object: the size of its bytes or the
// length of its text.
std::u16string BlobValueText(std::uint16_t DataType, const Variant& Value) {
  return BlobText(DataType, Value.IsByteArray() ? Value.AsBytes().size() : Value.ToStr().size());
}

std::u16string ParamValueText(const TParamDesc& Param, const Variant& Value) {
  switch (const std::uint16_t type = Param.GetDataType()) {
    case dtString: return u"'" + Value.ToStr() + u"'";
    case dtDate:
    case dtTime:
    case dtDateTime: return VistrelMessages::DateTimeText(type, Value.AsDateTime());
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return BlobValueText(type, Value);
    default: return Value.ToStr();
  }
}

}  // namespace

// ---- The adapter ----------------------------------------------------------------

TVistrelClient::~TVistrelClient() { Stop(); }

const TTracedObject* TVistrelClient::GetParentObject(const TTracedObject& Obj) const {
  if (const auto* cursor = dynamic_cast<const TCRSQLCursor*>(&Obj)) return cursor->Connection();
  return nullptr;
}

std::int32_t TVistrelClient::GetObjectType(const TTracedObject& Obj) const {
  if (dynamic_cast<const TCRSQLConnection*>(&Obj) != nullptr) return motConnection;
  if (dynamic_cast<const TCRSQLCursor*>(&Obj) != nullptr) return motCursor;
  return motNone;
}

std::u16string TVistrelClient::GetObjectName(const TTracedObject& Obj) const {
  switch (GetObjectType(Obj)) {
    case motConnection: return NumberedName(u"Connection", Obj.TraceID());
    case motCommand: return NumberedName(u"Command", Obj.TraceID());
    case motCursor: return NumberedName(u"Cursor", Obj.TraceID());
    default: return {};
  }
}

std::u16string TVistrelClient::Host() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FHost;
}

void TVistrelClient::SetHost(std::u16string Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FHost = std::move(Value);
}

std::int32_t TVistrelClient::Port() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPort;
}

void TVistrelClient::SetPort(std::int32_t Value) {
  std::lock_guard<std::mutex> lock(FLock);
  FPort = Value;
}

void TVistrelClient::Start() { (void)Started(); }

std::shared_ptr<TVistrel> TVistrelClient::Started() {
  std::lock_guard<std::mutex> lock(FLock);
  if (FVistrel || FStopped) return FVistrel;
  std::shared_ptr<TVistrel> vistrel = ObtainVistrel();
  if (!vistrel) {
    FStopped = true;  // the library is being unloaded
    return nullptr;
  }
  vistrel->SetCaption(GetCaption());
  vistrel->SetHost(FHost);
  vistrel->SetPort(FPort);
  vistrel->SetReconnectTimeout(static_cast<std::uint32_t>(FReconnectTimeout));
  vistrel->SetSendTimeout(static_cast<std::uint32_t>(FSendTimeout));
  vistrel->Startup();
  FVistrel = std::move(vistrel);
  return FVistrel;
}

void TVistrelClient::Stop() noexcept {
  std::shared_ptr<TVistrel> vistrel;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStopped = true;
    vistrel = std::move(FVistrel);
  }
  if (!vistrel) return;
  try {
    vistrel->Finish();
  } catch (...) {
    // Out of memory for the finish message: the monitor misses it.
  }
}

void TVistrelClient::DescribeObject(const TTracedObject& Obj, TMonitorEvent& Event) const {
  Event.ObjectID = Obj.TraceID();
  Event.ObjectName = GetObjectName(Obj);
  Event.ObjectType = GetObjectType(Obj);
  if (const TTracedObject* parent = GetParentObject(Obj)) {
    Event.ParentID = parent->TraceID();
    Event.ParentName = GetObjectName(*parent);
    Event.ParentType = GetObjectType(*parent);
  }
}

void TVistrelClient::SendEvent(const TTraceEvent& Event, std::uint32_t& EventID) {
  // An end event whose start never got an id has nothing to end: the trace
  // client would report it under the last id issued, another operation's.
  if (!Event.Start && EventID == 0) return;
  const std::shared_ptr<TVistrel> vistrel = Started();
  if (!vistrel) return;
  TMonitorEvent monitorEvent;
  monitorEvent.EventID = EventID;
  monitorEvent.EventType = static_cast<std::int32_t>(Event.EventType);
  if (Event.Start && Event.Object != nullptr) DescribeObject(*Event.Object, monitorEvent);
  monitorEvent.Description = Event.Description;
  monitorEvent.SQL = Event.SQL;
  monitorEvent.Params = Event.Params;
  monitorEvent.Failed = Event.Failed;
  monitorEvent.ErrorText = Event.ErrorText;
  monitorEvent.RowsAffected = Event.RowsAffected;
  if (Event.Start) {
    vistrel->SendEventStart(monitorEvent);
    EventID = monitorEvent.EventID;
  } else {
    vistrel->SendEventEnd(monitorEvent);
  }
}

// ---- Module routines ----------------------------------------------------------

namespace dbexp {

std::shared_ptr<TVistrelClient> GetVistrelClient(TCRSQLConnection& Connection) {
  if (AdapterFinalized) return nullptr;
  std::lock_guard<std::mutex> lock(AdapterGlobal.Lock);
  if (AdapterFinalized) return nullptr;
  if (!AdapterGlobal.Adapter) AdapterGlobal.Adapter = Connection.CreateVistrelClient();
  return AdapterGlobal.Adapter;
}

std::int64_t TraceCategory(TTraceEventType EventType) noexcept {
  switch (static_cast<std::int32_t>(EventType)) {
    case 2:
    case 3: return trConnect;
    case 4:
    case 5:
    case 6:
    case 7: return trTransact;
    case 8:
    case 9: return trQPrepare;
    case 10: return trQExecute;
    case 11: return trDataOut;
    case 12: return trBlob;
    default: return trMisc;
  }
}

void GetParamTypeAndValue(const TParamDesc& Param, std::u16string& TypeName, std::u16string& ValueText) {
  TypeName = VistrelMessages::ParamTypeName(Param.GetDataType());
  try {
    // A blob object is measured, never read: its value could be large.
    if (!Param.GetNull() && MemData::IsBlobType(Param.GetDataType())) {
      ValueText = HeldBlobText(Param);
      if (!ValueText.empty()) return;
    }
    const Variant value = Param.GetValue();
    if (Param.GetNull() || value.IsEmptyOrNull()) {
      ValueText = u"<NULL>";
      return;
    }
    ValueText = ParamValueText(Param, value);
    if (Param.GetDataType() == dtString) TypeName += u"[" + FormatSettings::UIntToStr(value.ToStr().size()) + u"]";
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    ValueText.clear();  // no text for this value; the statement goes on
  }
}

std::u16string ExecuteTraceText(std::u16string_view SQL, const TParamDescs& Params, TMsgSQLParams& Out) {
  std::u16string text = u"Execute: " + std::u16string(SQL) + u"\r\n";
  Out.assign(static_cast<std::size_t>(Params.Count()), TMsgSQLParam{});
  std::u16string typeName, valueText;
  for (std::int32_t i = 0; i < Params.Count(); ++i) {
    const TParamDesc& param = *Params.GetItems(i);
    GetParamTypeAndValue(param, typeName, valueText);
    text += VistrelMessages::ParamTraceLine(i, typeName, param.GetParamType(), valueText,
                                            Out[static_cast<std::size_t>(i)]);
    text += u" \r\n";
  }
  return text;
}

TTraceEvent PrepareTraceEvent(bool Start, const TTracedObject& Cursor, std::u16string_view SQL) {
  TTraceEvent event;
  event.Start = Start;
  event.EventType = TTraceEventType::etPrepare;
  event.Object = &Cursor;
  event.SQL = SQL;
  if (Start) event.Description = u"Prepare: " + event.SQL;
  return event;
}

TTraceEvent ExecuteTraceEvent(bool Start, const TTracedObject& Cursor, std::u16string_view SQL,
                              const TParamDescs& Params, std::int32_t RowsAffected) {
  TTraceEvent event;
  event.Start = Start;
  event.EventType = TTraceEventType::etExecute;
  event.Object = &Cursor;
  event.SQL = SQL;
  event.Description = ExecuteTraceText(SQL, Params, event.Params);
  event.RowsAffected = RowsAffected;
  return event;
}

TTraceEvent FailedTraceEvent(TTraceEventType EventType, const TTracedObject& Object, std::u16string_view Message) {
  TTraceEvent event;
  event.Start = false;
  event.EventType = EventType;
  event.Object = &Object;
  event.Failed = true;
  event.ErrorText = Message;
  return event;
}

namespace {

// Hands the event Make builds to Cursor's connection when that traces.
template <class MakeEvent>
void TraceCursor(TCRSQLCursor& Cursor, std::uint32_t& EventID, MakeEvent&& Make) noexcept {
  TCRSQLConnection* connection = Cursor.Connection();
  if (connection == nullptr || connection->SQLMonitorEvent() == nullptr) return;
  try {
    connection->TraceEvent(Make(), EventID);
  } catch (...) {
    // The event cannot be built (out of memory): it is not traced.
  }
}

}  // namespace

void TracePrepare(TCRSQLCursor& Cursor, bool Start, std::uint32_t& EventID) noexcept {
  TraceCursor(Cursor, EventID, [&] { return PrepareTraceEvent(Start, Cursor, Cursor.SQL()); });
}

void TraceExecute(TCRSQLCursor& Cursor, bool Start, std::uint32_t& EventID) noexcept {
  TraceCursor(Cursor, EventID, [&] {
    TCRCommand& command = Cursor.Command();
    std::int32_t rows = 0;
    if (!Start) {
      Variant value;
      command.GetProp(prRowsAffected, value);
      rows = value.AsInteger();
    }
    return ExecuteTraceEvent(Start, Cursor, command.UserSQL(), command.Params(), rows);
  });
}

void TraceFailure(TCRSQLCursor& Cursor, TTraceEventType EventType, std::uint32_t& EventID) noexcept {
  TraceCursor(Cursor, EventID, [&] { return FailedTraceEvent(EventType, Cursor, Cursor.KeptErrorMessage()); });
}

void TraceEvent(TCRSQLConnection& Connection, const TTraceEvent& Event, std::uint32_t& EventID) noexcept {
  if (Connection.SQLMonitorEvent() == nullptr) return;  // tracing is off
  const TDBXCallbackTrampoline trampoline = Connection.DBXCallbackFunc();
  if (trampoline != nullptr && (Event.Start || Event.Failed)) {
    try {
      if (Event.Failed)
        trampoline(Connection.SQLMonitorEvent(), u"Error: " + Event.ErrorText, trError, Connection.SQLMonitor());
      else
        trampoline(Connection.SQLMonitorEvent(), Event.Description, TraceCategory(Event.EventType),
                   Connection.SQLMonitor());
    } catch (...) {
      // Out of memory for the text: the host misses this line.
    }
  }
  try {
    if (const std::shared_ptr<TVistrelClient> adapter = GetVistrelClient(Connection))
      adapter->SendEvent(Event, EventID);
  } catch (...) {
    // The monitor misses this event; the traced operation goes on.
  }
}

}  // namespace dbexp
}  // namespace dbx
