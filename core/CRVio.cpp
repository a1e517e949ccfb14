/* CRVio: see CRVio.h. The close protocol, the write and read loops and
 * the option records' comparison. */
#include "core/CRVio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace dbx {

// ---- Errors and options --------------------------------------------------

SocketException::SocketException(std::u16string msg) : Exception(std::move(msg)), FErrorCode(0) {}

// helpContext is not stored; only msg and errorCode are kept.
SocketException::SocketException(std::u16string msg, int32_t errorCode, int32_t /*helpContext*/)
    : Exception(std::move(msg)), FErrorCode(errorCode) {}

bool THttpOptions::Equals(const THttpOptions& other) const {
  // Enabled is left out, and the proxy is compared field by field rather than through its
  // operator==.
  return Url == other.Url && Username == other.Username && Password == other.Password &&
         TrustServerCertificate == other.TrustServerCertificate &&
         ProxyOptions.Hostname == other.ProxyOptions.Hostname && ProxyOptions.Port == other.ProxyOptions.Port &&
         ProxyOptions.Username == other.ProxyOptions.Username &&
         ProxyOptions.Password == other.ProxyOptions.Password;
}

// ---- The transport -------------------------------------------------------

TCRVio::TCRVio() = default;

// Runs only the base InterruptIO and DoClose, since the descendant part is already gone; any
// exception is swallowed.
TCRVio::~TCRVio() {
  try {
    Close();
  } catch (...) {
  }
}

int32_t TCRVio::GetTimeout() { return GetReceiveTimeout(); }

void TCRVio::SetTimeout(int32_t value) {
  // Receive first, then connection; in the base both setters discard the value.
  SetReceiveTimeout(value);
  SetConnectionTimeout(value);
}

// The base keeps no time-outs: each getter returns 0 and each setter ignores its argument.
int32_t TCRVio::GetConnectionTimeout() { return 0; }
void TCRVio::SetConnectionTimeout(int32_t) {}
int32_t TCRVio::GetSendTimeout() { return 0; }
void TCRVio::SetSendTimeout(int32_t) {}
int32_t TCRVio::GetReceiveTimeout() { return 0; }
void TCRVio::SetReceiveTimeout(int32_t) {}

bool TCRVio::GetConnected() { return !FClosing.load(); }

// Reports 1 or 0, not a byte count.
int32_t TCRVio::GetAvailable() { return WaitForData(0) ? 1 : 0; }

bool TCRVio::TryConnect() {
  {
    // Taken under the close lock so the reset cannot interleave with Close's check-and-set.
    std::lock_guard<std::mutex> lock(FEvClose);
    FClosing = false;
  }
  FBufferLen = 0;
  FBufferPos = 0;
  // A fresh, zero-filled buffer of ReadAheadSize, with nothing buffered.
  FBuffer.assign(ReadAheadSize, 0);
  return false;
}

void TCRVio::Close() {
  {
    // Exactly one caller moves the transport to closing; every other
    // caller, now or later, finds it set and leaves.
    std::lock_guard<std::mutex> lock(FEvClose);
    if (FClosing.load()) return;
    FClosing = true;
  }
  // InterruptIO comes first so blocked calls return before DoClose releases the handle; both run
  // outside the lock.
  InterruptIO();
  DoClose();
  TCloseEvent onClose;
  {
    std::lock_guard<std::mutex> lock(FEvClose);
    // Taking the handler out under the lock means it runs at most once; FOnClose is empty
    // afterwards, so it must be set again for a later close.
    onClose.swap(FOnClose);
  }
  if (onClose) {
    try {
      onClose();
    } catch (...) {
    }
  }
}

void TCRVio::SetOnClose(TCloseEvent handler) {
  std::lock_guard<std::mutex> lock(FEvClose);
  FOnClose = std::move(handler);
}

void TCRVio::InterruptIO() {}
void TCRVio::DoClose() {}

// Base version: fails an assertion instead of answering.
bool TCRVio::WaitForData(int32_t) { AssertionFailed(u"Not overriden in an inherited class", __FILE__, __LINE__); }

void TCRVio::SetLastError(std::u16string text, int32_t code) {
  FLastError = std::move(text);
  FLastErrorCode = code;
}

void TCRVio::ClearLastError() noexcept {
  FLastError.clear();
  FLastErrorCode = 0;
}

void TCRVio::CheckBufferArgs(const void* buffer, int32_t offset, int32_t count) const {
  // Offset and count must not be negative; a null buffer is accepted only with count 0.
  if (offset < 0 || count < 0 || (buffer == nullptr && count > 0))
    throw Exception(u"Invalid buffer, offset or count for a transport read or write");
}

int32_t TCRVio::Write(const char* buffer, int32_t offset, int32_t count) {
  CheckBufferArgs(buffer, offset, count);
  int32_t total = 0;
  int attempts = WriteAttempts;
  while (count > 0) {
    // An error code left by an earlier call must not end this one.
    ClearLastError();
    int32_t n = WriteNoWait(buffer, offset, count);
    DBX_ASSERT(n <= count, u"WriteNoWait moved more bytes than asked");
    if (n > 0) {
      total += n;
      offset += n;
      count -= n;
      attempts = WriteAttempts;
      continue;
    }
    // An error code ends the loop at once; a zero write without one is retried. With WriteAttempts
    // 3, three zero writes in a row mean two 10 ms pauses, then the bytes written so far are
    // returned.
    if (FLastErrorCode != 0) break;
    if (--attempts == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(WriteRetryPauseMs));
  }
  return total;
}

int32_t TCRVio::TakeFromReadAhead(char* buffer, int32_t offset, int32_t count) {
  int32_t n = std::min(count, FBufferLen - FBufferPos);
  if (n <= 0) return 0;
  std::memcpy(buffer + offset, FBuffer.data() + FBufferPos, static_cast<size_t>(n));
  FBufferPos += n;
  // The positions reset when the buffer drains, so the next fill starts at offset 0.
  if (FBufferPos == FBufferLen) {
    FBufferPos = 0;
    FBufferLen = 0;
  }
  return n;
}

int32_t TCRVio::Read(char* buffer, int32_t offset, int32_t count) {
  CheckBufferArgs(buffer, offset, count);
  int32_t total = TakeFromReadAhead(buffer, offset, count);
  offset += total;
  count -= total;
  // Remaining requests of at most 2047 bytes fetch up to 32768 bytes in one call and keep the
  // surplus; if count is still positive here, the buffer was drained, which the assertion relies
  // on.
  if (count > 0 && count <= SmallReadLimit) {
    DBX_ASSERT(FBufferLen == 0, u"Read-ahead buffer is not empty");
    // Reallocates when TryConnect has not prepared the buffer.
    if (FBuffer.size() < static_cast<size_t>(ReadAheadSize)) FBuffer.assign(ReadAheadSize, 0);
    ClearLastError();
    int32_t n = ReadNoWait(FBuffer.data(), 0, ReadAheadSize);
    // A failed fill returns what was already delivered from the buffer.
    if (n <= 0 && FLastErrorCode != 0) return total;
    FBufferLen = std::max(n, 0);
    int32_t taken = TakeFromReadAhead(buffer, offset, count);
    total += taken;
    offset += taken;
    count -= taken;
  }
  // Larger requests go straight into the caller's buffer; the loop stops at the first read that
  // returns 0 or less.
  while (count > 0) {
    ClearLastError();
    int32_t n = ReadNoWait(buffer, offset, count);
    if (n <= 0) break;
    DBX_ASSERT(n <= count, u"ReadNoWait moved more bytes than asked");
    total += n;
    offset += n;
    count -= n;
  }
  return total;
}

}  // namespace dbx
