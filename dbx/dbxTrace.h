/* dbxTrace: the trace adapter between the driver objects and the two
 * receivers of their trace: the host's callback and the external SQL
 * monitor (`TVistrel`).
 *
 * A connection whose host registered a trace callback (option eConnCallBack)
 * reports each connect, disconnect, transaction start, commit, rollback,
 * prepare and execute as a start event and an end event (`dbexp::TraceEvent`).
 * The host's callback receives each start event, and each failure, as one
 * text line with the framework's trace category; the monitor receives every
 * event. Without a registered callback nothing is traced: no adapter is made,
 * no thread started, no socket opened.
 *
 * What reaches the monitor, in clear over TCP (default "localhost", port
 * 1000; the options "VistrelHost" and "VistrelPort" change it): the event
 * descriptions (with user and server names), SQL texts, parameter values,
 * row counts and error texts. Never a password: no event text is made from
 * it. Objects are named by an identity number from a process-wide counter,
 * never by their addresses.
 *
 * `TVistrelClient` is the one adapter of the process, made on the first
 * traced event or the first "VistrelHost"/"VistrelPort" option by the
 * connection class that needs it first (`CreateVistrelClient`), and kept
 * until the library is unloaded.
 *
 *   made --first event--> started (trace client set up, startup queued)
 *   started --Stop (unload)--> stopped (finish queued; later events reach
 *     the host's callback only)
 *
 * Host and port reach the trace client when it starts; values set later are
 * kept but not used. Every operation may be called from any thread: the
 * adapter's state is under its own lock, the trace client queues under its
 * own. Tracing never fails the traced operation. */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "trace/VistrelClient.h"

namespace dbx {

class TCRSQLConnection;
class TCRSQLCursor;
class TParamDesc;
class TParamDescs;

// ---- Events and categories ---------------------------------------------------

// The event types the driver reports (the monitor's numbers).
enum class TTraceEventType : std::int32_t {
  etConnect = 2,
  etDisconnect = 3,
  etBeginTransaction = 4,
  etCommit = 5,
  etRollback = 6,
  etPrepare = 8,
  etExecute = 10,
};

// The framework's trace categories handed to the host's callback.
enum TTraceCategory : std::int64_t {
  trQPrepare = 1,
  trQExecute = 2,
  trError = 4,
  trConnect = 16,
  trTransact = 32,
  trBlob = 64,
  trMisc = 128,
  trDataOut = 1024,
};

// The object types the monitor shows.
enum TMonitorObjectType : std::int32_t {
  motNone = 0,
  motConnection = 1,
  motTransaction = 2,
  motCommand = 3,
  motCursor = 4,
};

// Every driver object a trace event can name: it carries an identity number,
// unique in the process, taken from the trace client's counter when the
// object is made.
class TTracedObject {
 public:
  TTracedObject() noexcept : FTraceID(VistrelClient::NewObjectID()) {}
  TTracedObject(const TTracedObject&) = delete;
  TTracedObject& operator=(const TTracedObject&) = delete;
  virtual ~TTracedObject() = default;

  std::int32_t TraceID() const noexcept { return FTraceID; }

 private:
  const std::int32_t FTraceID;
};

// One traced event as a driver object reports it. The description is for
// start events; Failed and ErrorText for end events.
struct TTraceEvent {
  bool Start = true;
  TTraceEventType EventType = TTraceEventType::etConnect;
  std::u16string Description;
  const TTracedObject* Object = nullptr;
  std::u16string SQL;
  TMsgSQLParams Params;
  std::int32_t RowsAffected = 0;
  bool Failed = false;
  std::u16string ErrorText;
};

// ---- The adapter ----------------------------------------------------------------

class TVistrelClient {
 public:
  static constexpr std::int32_t DefaultPort = 1000;
  static constexpr std::int32_t DefaultReconnectTimeout = 5000;
  static constexpr std::int32_t DefaultSendTimeout = 1000;

  TVistrelClient() = default;
  TVistrelClient(const TVistrelClient&) = delete;
  TVistrelClient& operator=(const TVistrelClient&) = delete;
  // Stops (see Stop).
  virtual ~TVistrelClient();

  // How the monitor shows the driver and its objects.
  virtual std::u16string GetCaption() const { return u"DBX"; }
  // A cursor's connection (null once detached from it); null for anything
  // else.
  virtual const TTracedObject* GetParentObject(const TTracedObject& Obj) const;
  // motConnection, motCursor; motNone for anything else (commands are
  // never traced: their cursors are).
  virtual std::int32_t GetObjectType(const TTracedObject& Obj) const;
  // "Connection (<id>)", "Command (<id>)", "Cursor (<id>)"; empty for
  // anything else.
  virtual std::u16string GetObjectName(const TTracedObject& Obj) const;

  // The monitor's address (empty host: "localhost").
  std::u16string Host() const;
  void SetHost(std::u16string Value);
  std::int32_t Port() const;
  void SetPort(std::int32_t Value);

  // Sets up the trace client with the caption, address and time-outs and
  // queues its startup message; nothing when started or stopped. Raises
  // only when out of memory or when no thread can be started.
  void Start();
  // Queues the trace client's finish message and lets go of it; events
  // after this reach no monitor. Never throws.
  void Stop() noexcept;

  // Hands the event to the trace client (starting it first): a start event
  // gets a new id in EventID, an end event goes out with the id its start
  // got. Raises only what Start raises or when out of memory.
  void SendEvent(const TTraceEvent& Event, std::uint32_t& EventID);

 protected:
  // The trace client to start; the process-wide one (null once the library
  // is being unloaded).
  virtual std::shared_ptr<TVistrel> ObtainVistrel() { return VistrelClient::GetVistrel(); }

 private:
  // Fills the object and parent fields of a start event.
  void DescribeObject(const TTracedObject& Obj, TMonitorEvent& Event) const;
  // The started trace client; starts it if needed (under FLock).
  std::shared_ptr<TVistrel> Started();

  mutable std::mutex FLock;  // guards everything below
  std::shared_ptr<TVistrel> FVistrel;
  bool FStopped = false;
  std::u16string FHost;
  std::int32_t FPort = DefaultPort;
  std::int32_t FReconnectTimeout = DefaultReconnectTimeout;
  std::int32_t FSendTimeout = DefaultSendTimeout;
};

// ---- Module routines ----------------------------------------------------------

namespace dbexp {

// The process-wide adapter, made by Connection's CreateVistrelClient when
// there is none yet; null once the library is being unloaded. Raises only
// when the adapter cannot be made (out of memory).
std::shared_ptr<TVistrelClient> GetVistrelClient(TCRSQLConnection& Connection);

// The host callback's category of an event type (failures: trError). The
// monitor's types 7, 9, 11 and 12, which the driver does not send, have
// their categories too.
std::int64_t TraceCategory(TTraceEventType EventType) noexcept;

// The type name (VistrelMessages::ParamTypeName, with "[<length>]" after
// "String" for a string value) and the value text of a parameter as trace
// lines show it: "<NULL>" for null, a string in single quotes, dates and
// times in the one fixed format, "<BLOB:<bytes>>" and "<MEMO:<characters>>"
// for blobs (measured, not read, when the parameter holds a blob object),
// the value's text otherwise. A value that cannot be read or has no text
// gives an empty value text. Never throws but for lack of memory.
void GetParamTypeAndValue(const TParamDesc& Param, std::u16string& TypeName, std::u16string& ValueText);

// The text of an execute event: "Execute: " + SQL + "\r\n", then each
// parameter's trace line followed by " \r\n"; Out gets the parameters'
// monitor records.
std::u16string ExecuteTraceText(std::u16string_view SQL, const TParamDescs& Params, TMsgSQLParams& Out);

// The events of a cursor's prepare and execute, for TCRSQLConnection's
// TraceEvent. A prepare starts with "Prepare: " + SQL; an execute carries
// ExecuteTraceText and the parameter records at its start and its end.
TTraceEvent PrepareTraceEvent(bool Start, const TTracedObject& Cursor, std::u16string_view SQL);
TTraceEvent ExecuteTraceEvent(bool Start, const TTracedObject& Cursor, std::u16string_view SQL,
                              const TParamDescs& Params, std::int32_t RowsAffected);
// The failed end of an operation, with Message as its error text: the
// host's callback receives "Error: " + Message.
TTraceEvent FailedTraceEvent(TTraceEventType EventType, const TTracedObject& Object, std::u16string_view Message);

// The prepare and execute events of Cursor and the failed end of either,
// reported on the cursor's connection when it traces (nothing when the
// cursor has no connection or the connection no callback; nothing is built
// then). A prepare's text is "Prepare: " + the cursor's SQL; an execute's
// is ExecuteTraceText of the record set command's SQL as written (for a
// stored procedure: its call) and its parameters, and its end carries the
// rows affected; a failure's error text is the message the cursor kept.
// EventID: as in TraceEvent. Never throw.
void TracePrepare(TCRSQLCursor& Cursor, bool Start, std::uint32_t& EventID) noexcept;
void TraceExecute(TCRSQLCursor& Cursor, bool Start, std::uint32_t& EventID) noexcept;
void TraceFailure(TCRSQLCursor& Cursor, TTraceEventType EventType, std::uint32_t& EventID) noexcept;

// Reports one event of Connection: nothing when the connection has no
// trace callback registered; else the host's callback gets start events and
// failures (when the connection has a trampoline), and the monitor gets the
// event. EventID is the start's id, written by the start, read by the end.
// Never throws: a trace that cannot be delivered is dropped.
void TraceEvent(TCRSQLConnection& Connection, const TTraceEvent& Event, std::uint32_t& EventID) noexcept;

}  // namespace dbexp
}  // namespace dbx
