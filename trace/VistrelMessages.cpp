/* VistrelMessages: see VistrelMessages.h. Message encoding and the socket
 * packer. */
#include "trace/VistrelMessages.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/CRFunctions.h"
#include "core/MemData.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

// Writes the parameter count, then each parameter's Name, DataType, ParamType and Value. Start and
// end messages both call this, so their parameter lists share one layout.
void WriteParams(TMessagePacker& Packer, const TMsgSQLParams& Params) {
  Packer.WriteInteger(static_cast<int32_t>(Params.size()));
  for (const TMsgSQLParam& p : Params) {
    Packer.WriteString(p.Name);
    Packer.WriteString(p.DataType);
    Packer.WriteString(p.ParamType);
    Packer.WriteString(p.Value);
  }
}

}  // namespace

// ---- Messages ------------------------------------------------------------

void TMonitorMessage::Write(TMessagePacker& Packer) const { Packer.WriteInteger(ProcessId); }

// Each Write calls its base first, so every event message begins with ProcessId, EventType and
// Description in that order.
void TEventMessage::Write(TMessagePacker& Packer) const {
  TMonitorMessage::Write(Packer);
  Packer.WriteInteger(EventType);
  Packer.WriteString(Description);
}

void TStartupMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteString(ExeName);
}

// StartTime is cast from uint32_t to int32_t and then back inside WriteInteger. A tick count above
// INT32_MAX therefore still reaches the wire as the same four bytes.
void TEventStartMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteInteger(EventID);
  Packer.WriteInteger(static_cast<int32_t>(StartTime));
  Packer.WriteInteger(ObjectID);
  Packer.WriteString(ObjectName);
  Packer.WriteInteger(ObjectType);
  Packer.WriteString(ObjectTypeName);
  Packer.WriteInteger(ParentID);
  Packer.WriteString(ParentName);
  Packer.WriteInteger(ParentType);
  Packer.WriteString(ParentTypeName);
  Packer.WriteString(SQL);
  WriteParams(Packer, Params);
  // The count comes before the lines, so the reader knows how many strings follow.
  Packer.WriteInteger(static_cast<int32_t>(CallStack.size()));
  for (const std::u16string& line : CallStack) Packer.WriteString(line);
}

void TEventEndMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteInteger(EventID);
  // Failed is already 0 or 1 as an int32_t and goes out as a plain integer.
  Packer.WriteInteger(static_cast<int32_t>(EndTime));
  Packer.WriteInteger(Failed);
  Packer.WriteString(ErrorText);
  WriteParams(Packer, Params);
  Packer.WriteInteger(RowsAffected);
}

// ---- Parameter trace lines ---------------------------------------------

std::u16string_view VistrelMessages::ParamTypeName(uint16_t DataType) noexcept {
  // Several shown names differ from the constant names: dtUInt16 shows as "Word", dtMoney as
  // "Currency", dtCurrency as "BCD" and dtBCD as "FMTBCD". The trace line shows these texts.
  switch (DataType) {
    case dtString: return u"String";
    case dtWideString: return u"WideString";
    case dtInt8: return u"Int8";
    case dtInt16: return u"Int16";
    case dtInt32: return u"Int32";
    case dtInt64: return u"Int64";
    case dtUInt16: return u"Word";
    case dtFloat: return u"Float";
    case dtMoney: return u"Currency";
    case dtCurrency: return u"BCD";
    case dtBCD: return u"FMTBCD";
    case dtDate: return u"Date";
    case dtTime: return u"Time";
    case dtDateTime: return u"DateTime";
    case dtBoolean: return u"Boolean";
    case dtBytes: return u"Bytes";
    case dtVarBytes: return u"VarBytes";
    case dtBlob: return u"Blob";
    case dtMemo: return u"Memo";
    case dtWideMemo: return u"WideMemo";
    case dtObject: return u"Object";
    case dtReference: return u"Reference";
    case dtArray: return u"Array";
    case dtTable: return u"Table";
    case dtCursor: return u"Cursor";
    default: return u"Unknown";
  }
}

std::u16string_view VistrelMessages::ParamDirectionName(int32_t Direction) noexcept {
  switch (Direction) {
    case 1: return u"IN";
    case 2: return u"OUT";
    case 3: return u"IN/OUT";
    case 4: return u"RESULT";
    default: return u"";
  }
}

std::u16string VistrelMessages::DateTimeText(uint16_t DataType, TDateTime Value) {
  const TFormatSettings fixed;  // the fixed defaults, never the locale
  // Only dtDate and dtTime get short patterns; every other DataType, including non-date types,
  // gets the full date-time pattern.
  std::u16string_view pattern = DataType == dtDate   ? u"yyyy-mm-dd"
                                : DataType == dtTime ? u"hh:nn:ss.zzz"
                                                     : u"yyyy-mm-dd hh:nn:ss.zzz";
  return SqlTimeStamp::FormatDateTime(pattern, Value, fixed);
}

std::u16string VistrelMessages::ParamTraceLine(int32_t Index, std::u16string_view TypeName, int32_t Direction,
                                               std::u16string_view ValueText, TMsgSQLParam& Param) {
  // The shown number is 1-based, so Index 2 becomes "3". The same text fills Param.Name.
  const std::u16string number = Widen(std::to_string(Index + 1));
  const std::u16string_view direction = ParamDirectionName(Direction);
  Param.Name = number;
  Param.DataType = TypeName;
  Param.ParamType = direction;
  Param.Value = ValueText;
  std::u16string typePart(TypeName);
  // A comma is added only when both parts are present. TypeName "Int32" with Direction 0 and
  // ValueText "7" at Index 2 gives ":3 (Int32) = 7". An empty type with Direction 2 and no value
  // gives ":1 (OUT)".
  if (!typePart.empty() && !direction.empty()) typePart += u',';
  typePart += direction;
  std::u16string line = u":" + number;
  if (!typePart.empty()) line += u" (" + typePart + u")";
  if (!ValueText.empty()) line += u" = " + std::u16string(ValueText);
  return line;
}

// ---- The socket packer ---------------------------------------------------

TSocketMessagePacker::TSocketMessagePacker()
    : FVioTcp(std::make_unique<TCRVioTcp>(u"", 0, ivIPv4)), FBuffer(InitialBufferSize) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

bool TSocketMessagePacker::Open() {
  // The back-off applies only after a failure. Within ReconnectTimeout ms of the last failed
  // attempt, the call returns false without touching the socket.
  if (FLastConnectFailed && CRFunctions::TickElapsed(FLastConnectTime) < FReconnectTimeout) return false;
  if (FHost.empty()) FHost = DefaultHost;
  if (FPort == 0) FPort = DefaultPort;
  // The socket takes int32_t milliseconds, so a larger setting is clamped. For example, 0xFFFFFFFF
  // becomes 2147483647.
  const int32_t timeout = static_cast<int32_t>(std::min<uint32_t>(FSendTimeout, INT32_MAX));
  try {
    // Any previous socket is closed before the address and time-outs change, so the new connection
    // starts fresh.
    FVioTcp->Close();
    FVioTcp->SetHost(FHost);
    FVioTcp->SetPort(FPort);
    // Both bounds are set before connecting, so the new socket carries the
    // send time-out from its first byte.
    FVioTcp->SetConnectionTimeoutMs(timeout);
    FVioTcp->SetSendTimeoutMs(timeout);
    if (FVioTcp->TryConnect()) {
      FLastConnectFailed = false;
      return true;
    }
  } catch (...) {
  }
  // This is reached on a refused connection and on any exception. The attempt time is recorded so
  // the next Open waits out ReconnectTimeout.
  Close();
  FLastConnectFailed = true;
  FLastConnectTime = CRFunctions::GetTickCount();
  return false;
}

void TSocketMessagePacker::Close() {
  try {
    FVioTcp->Close();
  } catch (...) {
  }
}

bool TSocketMessagePacker::IsActive() { return FVioTcp->GetConnected(); }

bool TSocketMessagePacker::CheckActive() {
  if (!IsActive()) return false;
  try {
    // Discards bytes left over from an earlier failed send, so the probe goes out as the bare type
    // on its own.
    ClearBuffer();
    WriteInteger(mtCheckActive);
    Flush();
  } catch (...) {
    Close();
  }
  // A failed flush has already closed the connection, so this reports false in that case.
  return IsActive();
}

void TSocketMessagePacker::WriteMessage(const TMonitorMessage& Msg) {
  try {
    // Resetting the offset keeps a previously half-written message from prefixing this one. Any
    // failure drops the message and closes the connection rather than raising.
    ClearBuffer();
    WriteInteger(Msg.MessageType);
    Msg.Write(*this);
    Flush();
  } catch (...) {
    Close();
  }
}

void TSocketMessagePacker::CheckAndRealloc(int32_t ACount) {
  const int32_t size = static_cast<int32_t>(FBuffer.size());
  if (ACount <= size - FBufferOffset) return;
  // With size 1024, offset 1000 and ACount 100, wanted is max(1100, 2048) = 2048. Growth stops at
  // MaxBufferSize.
  if (size < MaxBufferSize) {
    int64_t wanted = std::max<int64_t>(int64_t(FBufferOffset) + ACount, int64_t(size) * 2);
    FBuffer.resize(static_cast<size_t>(std::min<int64_t>(wanted, MaxBufferSize)));
  }
  // At maximum size the bytes written so far are sent now, so a large message leaves in several
  // writes. Since there is no framing, the monitor still reads it as one stream.
  if (ACount > static_cast<int32_t>(FBuffer.size()) - FBufferOffset) Flush();
}

void TSocketMessagePacker::Flush() {
  if (FBufferOffset == 0) return;
  int32_t written = FVioTcp->Write(FBuffer.data(), 0, FBufferOffset);
  // The offset is not reset on failure; the next message's ClearBuffer resets it.
  if (written != FBufferOffset) throw SocketException(FVioTcp->LastError(), FVioTcp->LastErrorCode());
  FBufferOffset = 0;
}

void TSocketMessagePacker::WriteByte(uint8_t Value) {
  CheckAndRealloc(1);
  FBuffer[static_cast<size_t>(FBufferOffset++)] = static_cast<char>(Value);
}

void TSocketMessagePacker::WriteInteger(int32_t Value) {
  CheckAndRealloc(4);
  const uint32_t v = static_cast<uint32_t>(Value);
  // Big-endian: 0x01020304 gives bytes 01 02 03 04, and -1 gives FF FF FF FF.
  for (int shift = 24; shift >= 0; shift -= 8)
    FBuffer[static_cast<size_t>(FBufferOffset++)] = static_cast<char>((v >> shift) & 0xFF);
}

void TSocketMessagePacker::WriteString(std::u16string_view Value) {
  // The length counts UTF-8 bytes, not UTF-16 units. A single "é" has length 1 in Value but writes
  // length 2.
  const std::string bytes = ToUtf8(Value);
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw Exception(u"Trace text too long");
  int32_t remaining = static_cast<int32_t>(bytes.size());
  WriteInteger(remaining);
  const char* p = bytes.data();
  while (remaining > 0) {
    // When the rest does not fit, this grows or flushes. Each pass then copies as much as the
    // buffer holds, so a 40000-byte text goes out in chunks of at most 32768.
    CheckAndRealloc(remaining);
    int32_t n = std::min(remaining, static_cast<int32_t>(FBuffer.size()) - FBufferOffset);
    std::memcpy(FBuffer.data() + FBufferOffset, p, static_cast<size_t>(n));
    FBufferOffset += n;
    p += n;
    remaining -= n;
  }
}

}  // namespace dbx
