/* CRVioSocket: see CRVioSocket.h. Descriptor life, time-outs, waiting. */
#include "trace/CRVioSocket.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>

#include "core/TextConv.h"

namespace dbx {

namespace CRVioSocket {

// Walks the pattern once, so a % that ends up in the output through a %s text is never expanded
// again. Each %s takes the next text, and nothing is added once the texts run out. %d prints the
// code in decimal. A spec letter it does not know is copied together with its %.
std::u16string FormatSocketMessage(std::u16string_view pattern, std::initializer_list<std::u16string_view> texts,
                                   int32_t code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  auto text = texts.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    // A % as the last character is copied as it is, which also keeps pattern[++i] inside the
    // string.
    if (c != u'%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    char16_t spec = pattern[++i];
    if (spec == u's') {
      if (text != texts.end()) out += *text++;
    } else if (spec == u'd') {
      out += Widen(std::to_string(code));
    } else if (spec == u'X') {
      std::u16string hex;
      // The code is read as unsigned, so -1 prints as FFFFFFFF. For 255: insert F, shift to 15,
      // insert F, stop, giving "FF". The body runs before the test, so 0 gives "0".
      for (uint32_t v = static_cast<uint32_t>(code);; v >>= 4) {
        hex.insert(hex.begin(), char16_t(kHex[v & 15]));
        if (v < 16) break;
      }
      out += hex;
    } else {
      out += c;
      out += spec;
    }
  }
  return out;
}

std::u16string SystemErrorText(int code) {
  char buf[256];
  return FromUtf8(strerror_r(code, buf, sizeof buf));
}

}  // namespace CRVioSocket

TCRVioSocket::TCRVioSocket() = default;

TCRVioSocket::TCRVioSocket(std::u16string hostname, int32_t port, TIPVersion ipVersion)
    : FHostName(std::move(hostname)), FPort(port), FIPVersion(ipVersion) {}

TCRVioSocket::~TCRVioSocket() {
  // The base destructor cannot reach CloseSocket; release the descriptor
  // here whatever the close state.
  try {
    // Errors from Close are swallowed so that the destructor never throws.
    Close();
  } catch (...) {
  }
  TCRVioSocket::CloseSocket();
}

namespace {
// Zero or negative means no time-out. Values above INT32_MAX/1000 (2147483 s) are clamped to
// INT32_MAX ms instead of overflowing. For example, 5 gives 5000.
int32_t SecondsToMs(int32_t seconds) {
  if (seconds <= 0) return 0;
  return seconds > INT32_MAX / 1000 ? INT32_MAX : seconds * 1000;
}
}  // namespace

// The seconds getters truncate, so a time-out of 500 ms reads back as 0.
int32_t TCRVioSocket::GetConnectionTimeout() { return FConnectionTimeoutMs / 1000; }
void TCRVioSocket::SetConnectionTimeout(int32_t value) { SetConnectionTimeoutMs(SecondsToMs(value)); }
int32_t TCRVioSocket::GetSendTimeout() { return FSendTimeoutMs / 1000; }
void TCRVioSocket::SetSendTimeout(int32_t value) { SetSendTimeoutMs(SecondsToMs(value)); }
int32_t TCRVioSocket::GetReceiveTimeout() { return FReceiveTimeoutMs / 1000; }
void TCRVioSocket::SetReceiveTimeout(int32_t value) { SetReceiveTimeoutMs(SecondsToMs(value)); }

// Only stored, because it is read by the connect path and is not a socket option.
void TCRVioSocket::SetConnectionTimeoutMs(int32_t value) noexcept { FConnectionTimeoutMs = value < 0 ? 0 : value; }

void TCRVioSocket::SetSendTimeoutMs(int32_t value) {
  value = value < 0 ? 0 : value;
  // An unchanged value skips setsockopt.
  if (value == FSendTimeoutMs) return;
  FSendTimeoutMs = value;
  ApplyTimeout(SO_SNDTIMEO, value);
}

void TCRVioSocket::SetReceiveTimeoutMs(int32_t value) {
  value = value < 0 ? 0 : value;
  if (value == FReceiveTimeoutMs) return;
  FReceiveTimeoutMs = value;
  ApplyTimeout(SO_RCVTIMEO, value);
}

// Without a descriptor the value is only stored, and ApplyTimeouts sets it after the next connect.
// For 1500 ms this gives tv_sec 1 and tv_usec 500000. A value of 0 gives a zero timeval, which the
// socket takes as no time-out.
void TCRVioSocket::ApplyTimeout(int option, int32_t ms) {
  int sd = FSd.load();
  if (sd == -1) return;
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(sd, SOL_SOCKET, option, &tv, sizeof tv);
}

void TCRVioSocket::ApplyTimeouts() {
  ApplyTimeout(SO_SNDTIMEO, FSendTimeoutMs);
  ApplyTimeout(SO_RCVTIMEO, FReceiveTimeoutMs);
}

bool TCRVioSocket::GetConnected() { return FSd.load() != -1; }

// The message is recorded as LastError with code 0 before the exception leaves.
void TCRVioSocket::CheckNotConnected(std::u16string_view message) {
  if (!GetConnected()) return;
  SetLastError(std::u16string(message), 0);
  throw SocketException(std::u16string(message));
}

void TCRVioSocket::SetHost(std::u16string value) {
  CheckNotConnected(CRVioSocket::SCannotChangeHost);
  FHostName = std::move(value);
}

void TCRVioSocket::SetPort(int32_t value) {
  CheckNotConnected(CRVioSocket::SCannotChangePort);
  FPort = value;
}

void TCRVioSocket::SetIPVersion(TIPVersion value) {
  CheckNotConnected(CRVioSocket::SCannotChangeTcpVersion);
  FIPVersion = value;
}

// shutdown leaves the descriptor number valid, so the blocked call wakes with an error or EOF
// instead of acting on a number that may already be reused. CloseSocket releases it.
void TCRVioSocket::InterruptIO() {
  int sd = FSd.load();
  if (sd != -1) shutdown(sd, SHUT_RDWR);
}

void TCRVioSocket::DoClose() { CloseSocket(); }

// The exchange lets only one caller close a given descriptor. FAborted makes a connect that is
// still between socket() and AdoptSocket give up.
void TCRVioSocket::CloseSocket() {
  std::lock_guard<std::mutex> lock(hLockSd);
  FAborted = true;
  int sd = FSd.exchange(-1);
  if (sd != -1) close(sd);
}

// Checking and storing under the same lock as CloseSocket means a Close can come either before
// (and is seen here) or after (and closes sd).
bool TCRVioSocket::AdoptSocket(int sd) {
  std::lock_guard<std::mutex> lock(hLockSd);
  if (FAborted.load()) return false;
  FSd = sd;
  return true;
}

// A negative time-out becomes -1, which waits without limit; 0 only polls. EINTR restarts the wait
// with the full time-out. poll also counts error and hang-up events, so a reset peer reports true.
bool TCRVioSocket::WaitForData(int32_t millisecondsTimeout) {
  int sd = FSd.load();
  if (sd == -1) throw SocketException(std::u16string(CRVioSocket::SSocketNotConnected));
  ClearLastError();
  pollfd p{sd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, millisecondsTimeout < 0 ? -1 : millisecondsTimeout);
  } while (rc < 0 && errno == EINTR);
  if (rc >= 0) return rc > 0;
  int err = errno;
  SetLastError(std::u16string(), err);
  // A descriptor closed by another thread during the wait gives false, with only the error code
  // recorded.
  if (FSd.load() == -1) return false;
  std::u16string msg =
      CRVioSocket::FormatSocketMessage(CRVioSocket::SErrorOnDataWaiting, {CRVioSocket::SystemErrorText(err)}, err);
  SetLastError(msg, err);
  throw SocketException(std::move(msg), err);
}

}  // namespace dbx
