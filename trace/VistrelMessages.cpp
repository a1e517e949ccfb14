/* VistrelMessages: see VistrelMessages.h. Message encoding and the socket
 * packer. */
#include "trace/VistrelMessages.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/CRFunctions.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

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

void TEventMessage::Write(TMessagePacker& Packer) const {
  TMonitorMessage::Write(Packer);
  Packer.WriteInteger(EventType);
  Packer.WriteString(Description);
}

void TStartupMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteString(ExeName);
}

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
  Packer.WriteInteger(static_cast<int32_t>(CallStack.size()));
  for (const std::u16string& line : CallStack) Packer.WriteString(line);
}

void TEventEndMessage::Write(TMessagePacker& Packer) const {
  TEventMessage::Write(Packer);
  Packer.WriteInteger(EventID);
  Packer.WriteInteger(static_cast<int32_t>(EndTime));
  Packer.WriteInteger(Failed);
  Packer.WriteString(ErrorText);
  WriteParams(Packer, Params);
  Packer.WriteInteger(RowsAffected);
}

// ---- The socket packer ---------------------------------------------------

TSocketMessagePacker::TSocketMessagePacker()
    : FVioTcp(std::make_unique<TCRVioTcp>(u"", 0, ivIPv4)), FBuffer(InitialBufferSize) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

bool TSocketMessagePacker::Open() {
  if (FLastConnectFailed && CRFunctions::TickElapsed(FLastConnectTime) < FReconnectTimeout) return false;
  if (FHost.empty()) FHost = DefaultHost;
  if (FPort == 0) FPort = DefaultPort;
  const int32_t timeout = static_cast<int32_t>(std::min<uint32_t>(FSendTimeout, INT32_MAX));
  try {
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
    ClearBuffer();
    WriteInteger(mtCheckActive);
    Flush();
  } catch (...) {
    Close();
  }
  return IsActive();
}

void TSocketMessagePacker::WriteMessage(const TMonitorMessage& Msg) {
  try {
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
  if (size < MaxBufferSize) {
    int64_t wanted = std::max<int64_t>(int64_t(FBufferOffset) + ACount, int64_t(size) * 2);
    FBuffer.resize(static_cast<size_t>(std::min<int64_t>(wanted, MaxBufferSize)));
  }
  if (ACount > static_cast<int32_t>(FBuffer.size()) - FBufferOffset) Flush();
}

void TSocketMessagePacker::Flush() {
  if (FBufferOffset == 0) return;
  int32_t written = FVioTcp->Write(FBuffer.data(), 0, FBufferOffset);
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
  for (int shift = 24; shift >= 0; shift -= 8)
    FBuffer[static_cast<size_t>(FBufferOffset++)] = static_cast<char>((v >> shift) & 0xFF);
}

void TSocketMessagePacker::WriteString(std::u16string_view Value) {
  const std::string bytes = ToUtf8(Value);
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw Exception(u"Trace text too long");
  int32_t remaining = static_cast<int32_t>(bytes.size());
  WriteInteger(remaining);
  const char* p = bytes.data();
  while (remaining > 0) {
    CheckAndRealloc(remaining);
    int32_t n = std::min(remaining, static_cast<int32_t>(FBuffer.size()) - FBufferOffset);
    std::memcpy(FBuffer.data() + FBufferOffset, p, static_cast<size_t>(n));
    FBufferOffset += n;
    p += n;
    remaining -= n;
  }
}

}  // namespace dbx
