/* VistrelMessages: the messages the trace client sends to the external SQL
 * monitor, their wire format, and the packer that writes them to one TCP
 * connection.
 *
 * Wire format: a one-way stream of messages, back to back, no framing.
 * Integers are 4 bytes big-endian (signed and unsigned alike); a string is
 * its UTF-8 byte count as an integer followed by the bytes. A message is its
 * type followed by its fields in declaration order (see each class). The
 * probe is the bare type 6. What travels is in clear: descriptions, SQL
 * texts and parameter values as the driver hands them over.
 *
 * `TSocketMessagePacker` owns the connection to the monitor:
 *
 *   closed --Open ok--------------------------> connected
 *   closed --Open failed----------------------> closed, no new attempt for
 *                                                ReconnectTimeout ms
 *   connected --failed write/probe, Close-----> closed
 *
 * `WriteMessage` and `CheckActive` never raise: a failed send closes the
 * connection and the message is lost. A connection attempt is bounded by
 * the send time-out, as is every send, so no call blocks much longer than
 * `SendTimeout` ms. Used by one thread at a time; it has no lock. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/FormatSettings.h"
#include "trace/CRVioTcp.h"

namespace dbx {

// One parameter of a traced statement, as texts.
struct TMsgSQLParam {
  std::u16string Name;
  std::u16string DataType;
  std::u16string ParamType;  // direction: "IN", "OUT", "IN/OUT", "RESULT" or empty
  std::u16string Value;
};
using TMsgSQLParams = std::vector<TMsgSQLParam>;

// Message types on the wire. 3 is not used; 6 is the probe, which has no class.
enum TMessageType : int32_t {
  mtEvent = 1,
  mtStartup = 2,
  mtEventStart = 4,
  mtEventEnd = 5,
  mtCheckActive = 6,
};

// Event types of the trace client itself; every other value comes from
// the driver and passes through unchanged.
enum TClientEventType : int32_t { etStartup = 0, etFinish = 1 };

// The writer of the primitive encodings.
class TMessagePacker {
 public:
  virtual ~TMessagePacker() = default;
  virtual void WriteByte(uint8_t Value) = 0;
  virtual void WriteInteger(int32_t Value) = 0;
  virtual void WriteString(std::u16string_view Value) = 0;
};

// ---- Messages ------------------------------------------------------------
// `Write` writes a message's fields without its type (the packer writes
// the type first); each class writes its base's fields first.

class TMonitorMessage {
 public:
  explicit TMonitorMessage(int32_t AMessageType) : MessageType(AMessageType) {}
  virtual ~TMonitorMessage() = default;
  virtual void Write(TMessagePacker& Packer) const;

  const int32_t MessageType;
  int32_t ProcessId = 0;  // always 0: the client does not report its process
};

// Type 1: ProcessId, EventType, Description.
class TEventMessage : public TMonitorMessage {
 public:
  TEventMessage() : TMonitorMessage(mtEvent) {}
  void Write(TMessagePacker& Packer) const override;

  int32_t EventType = 0;
  std::u16string Description;

 protected:
  explicit TEventMessage(int32_t AMessageType) : TMonitorMessage(AMessageType) {}
};

// Type 2: the event fields, then ExeName.
class TStartupMessage : public TEventMessage {
 public:
  TStartupMessage() : TEventMessage(mtStartup) {}
  void Write(TMessagePacker& Packer) const override;

  std::u16string ExeName;
};

// Type 4: the event fields, then EventID, StartTime, ObjectID, ObjectName,
// ObjectType, ObjectTypeName, ParentID, ParentName, ParentType,
// ParentTypeName, SQL, the parameter count and each parameter's Name,
// DataType, ParamType and Value, the call-stack count and its lines.
class TEventStartMessage : public TEventMessage {
 public:
  TEventStartMessage() : TEventMessage(mtEventStart) {}
  void Write(TMessagePacker& Packer) const override;

  int32_t EventID = 0;
  uint32_t StartTime = 0;  // tick count, ms
  int32_t ObjectID = 0;
  std::u16string ObjectName;
  int32_t ObjectType = 0;
  std::u16string ObjectTypeName;
  int32_t ParentID = 0;
  std::u16string ParentName;
  int32_t ParentType = 0;
  std::u16string ParentTypeName;
  std::u16string SQL;
  TMsgSQLParams Params;
  std::vector<std::u16string> CallStack;
};

// Type 5: the event fields, then EventID, EndTime, Failed (0 or 1),
// ErrorText, the parameters as in type 4, RowsAffected.
class TEventEndMessage : public TEventMessage {
 public:
  TEventEndMessage() : TEventMessage(mtEventEnd) {}
  void Write(TMessagePacker& Packer) const override;

  int32_t EventID = 0;
  uint32_t EndTime = 0;  // tick count, ms
  int32_t Failed = 0;
  std::u16string ErrorText;
  TMsgSQLParams Params;
  int32_t RowsAffected = 0;
};

// ---- Parameter trace lines ---------------------------------------------
// The texts that describe a statement's parameters to the host's trace
// callback and to the monitor; the driver reads each parameter's type,
// direction and value and builds its line with these.

namespace VistrelMessages {

// The name of a core data type (MemData.h) in a trace line, "Unknown" for
// a type that has none: an unusual parameter never fails the statement
// being traced.
std::u16string_view ParamTypeName(uint16_t DataType) noexcept;
// "IN" (1), "OUT" (2), "IN/OUT" (3), "RESULT" (4), else empty.
std::u16string_view ParamDirectionName(int32_t Direction) noexcept;
// A date (dtDate), time (dtTime) or date-time (any other type) value in the
// one format of trace lines, independent of locale and settings:
// "yyyy-mm-dd", "hh:nn:ss.zzz", "yyyy-mm-dd hh:nn:ss.zzz".
std::u16string DateTimeText(uint16_t DataType, TDateTime Value);
// The trace line of the parameter at 0-based Index, and its monitor record
// in Param: ":<n>", then " (<type>,<direction>)" or the part that is not
// empty, then " = <value>" when there is a value text. So a 5-character
// input string gives ":1 (String[5],IN) = 'hello'".
std::u16string ParamTraceLine(int32_t Index, std::u16string_view TypeName, int32_t Direction,
                              std::u16string_view ValueText, TMsgSQLParam& Param);

}  // namespace VistrelMessages

// ---- The socket packer ---------------------------------------------------

class TSocketMessagePacker : public TMessagePacker {
 public:
  static constexpr uint32_t DefaultReconnectTimeout = 5000;
  static constexpr uint32_t DefaultSendTimeout = 1000;
  static constexpr int32_t InitialBufferSize = 1024;
  static constexpr int32_t MaxBufferSize = 32768;
  // What an empty host and port 0 stand for.
  static constexpr std::u16string_view DefaultHost = u"localhost";
  static constexpr int32_t DefaultPort = 1000;

  TSocketMessagePacker();
  // Closes the connection.
  ~TSocketMessagePacker() override;

  // The monitor's address; read by `Open`.
  const std::u16string& Host() const noexcept { return FHost; }
  void SetHost(std::u16string Value) { FHost = std::move(Value); }
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t Value) noexcept { FPort = Value; }
  uint32_t ReconnectTimeout() const noexcept { return FReconnectTimeout; }
  void SetReconnectTimeout(uint32_t Value) noexcept { FReconnectTimeout = Value; }
  // Milliseconds; bounds each send and each connection attempt (0: none).
  uint32_t SendTimeout() const noexcept { return FSendTimeout; }
  void SetSendTimeout(uint32_t Value) noexcept { FSendTimeout = Value; }

  // Connects unless the last attempt failed less than ReconnectTimeout ms
  // ago (then False at once, no attempt). An empty host becomes
  // "localhost", port 0 becomes 1000. Never raises.
  bool Open();
  void Close();
  bool IsActive();
  // When connected, sends a probe; True when the connection is still up
  // afterwards. Closed: False, nothing sent.
  bool CheckActive();
  // Sends one message whole, or drops it and closes the connection.
  void WriteMessage(const TMonitorMessage& Msg);

  void WriteByte(uint8_t Value) override;
  void WriteInteger(int32_t Value) override;
  void WriteString(std::u16string_view Value) override;

  // The send buffer's current size (grows from 1024 to at most 32768).
  int32_t BufferSize() const noexcept { return static_cast<int32_t>(FBuffer.size()); }

 private:
  void ClearBuffer() noexcept { FBufferOffset = 0; }
  // Makes room for ACount more bytes: grows the buffer up to its maximum,
  // then flushes when the bytes still do not fit.
  void CheckAndRealloc(int32_t ACount);
  // Sends the buffered bytes; raises SocketException when not all went out.
  void Flush();

  std::u16string FHost;
  int32_t FPort = 0;
  uint32_t FReconnectTimeout = DefaultReconnectTimeout;
  uint32_t FSendTimeout = DefaultSendTimeout;
  std::unique_ptr<TCRVioTcp> FVioTcp;
  uint32_t FLastConnectTime = 0;
  bool FLastConnectFailed = false;
  std::vector<char> FBuffer;
  int32_t FBufferOffset = 0;
};

}  // namespace dbx
