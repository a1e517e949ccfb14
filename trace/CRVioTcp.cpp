/* CRVioTcp: see CRVioTcp.h. Resolve, connect, read, write. */
#include "trace/CRVioTcp.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/TextConv.h"

namespace dbx {

using CRVioSocket::FormatSocketMessage;
using CRVioSocket::SystemErrorText;

namespace {

// getaddrinfo's result, freed on every path.
struct AddrInfoPtr {
  addrinfo* P = nullptr;
  ~AddrInfoPtr() {
    if (P) freeaddrinfo(P);
  }
};

// ivIPBoth maps to AF_UNSPEC, which lets getaddrinfo return either family. Any other value means
// IPv4.
int FamilyOf(TIPVersion v) {
  switch (v) {
    case ivIPv6: return AF_INET6;
    case ivIPBoth: return AF_UNSPEC;
    default: return AF_INET;
  }
}

// getaddrinfo is asked without a service, so the port is written here in network order. It is cut
// to 16 bits, so 65536 becomes 0.
void SetPortOf(sockaddr* sa, int32_t port) {
  uint16_t p = htons(static_cast<uint16_t>(port));
  if (sa->sa_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(sa)->sin6_port = p;
  else
    reinterpret_cast<sockaddr_in*>(sa)->sin_port = p;
}

void SetOption(int sd, int level, int option) {
  int one = 1;
  setsockopt(sd, level, option, &one, sizeof one);
}

}  // namespace

// CloseSocket sets the aborted mark, so ResetAborted must follow it. In the other order
// AdoptSocket would always fail. The descriptor of an earlier connection is released before the
// new one is made.
bool TCRVioTcp::TryConnect() {
  TCRVio::TryConnect();
  CloseSocket();  // a descriptor left from an earlier connection
  ResetAborted();
  ClearLastError();
  // SetHost cannot throw here, because the descriptor was just closed.
  if (Host().empty()) SetHost(u"localhost");
  if (!InternalConnect(Host(), Port())) {
    // Releases a descriptor that was adopted before the connect failed.
    CloseSocket();
    return false;
  }
  int sd = static_cast<int>(GetSocket());
  SetOption(sd, IPPROTO_TCP, TCP_NODELAY);
  // The time-outs can only be applied now that a descriptor exists.
  ApplyTimeouts();
  return true;
}

void TCRVioTcp::Connect() {
  if (TryConnect()) return;
  std::u16string msg = LastError().empty() ? std::u16string(CRVioTcp::SUnknownSocketError) : LastError();
  throw SocketException(std::move(msg), LastErrorCode());
}

bool TCRVioTcp::InternalConnect(const std::u16string& host, int32_t port) {
  addrinfo hints{};
  hints.ai_family = FamilyOf(IPVersion());
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddrInfoPtr res;
  int rc = getaddrinfo(ToUtf8(host).c_str(), nullptr, &hints, &res.P);
  if (rc != 0 || res.P == nullptr) {
    // EAI_SYSTEM means the reason is in errno. Otherwise the getaddrinfo code itself is recorded
    // and printed by %d and %X.
    int code = rc == EAI_SYSTEM ? errno : rc;
    SetLastError(FormatSocketMessage(CRVioTcp::SUnknownHost, {host}, code), code);
    return false;
  }
  const addrinfo* ai = res.P;  // only the first address is tried
  // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
  int sd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sd < 0) {
    int err = errno;
    SetLastError(FormatSocketMessage(CRVioTcp::SCannotCreateSocket, {SystemErrorText(err)}, err), err);
    return false;
  }
  // On failure sd is still owned here, so it is closed.
  if (!AdoptSocket(sd)) {
    close(sd);
    SetLastError(std::u16string(CRVioTcp::SSocketAborted), 0);
    return false;
  }
  SetOption(sd, SOL_SOCKET, SO_KEEPALIVE);
  SetPortOf(ai->ai_addr, port);
  return ConnectSocket(sd, ai->ai_addr, ai->ai_addrlen, host);
}

// Connects the adopted descriptor; a connection time-out above 0 bounds
// the attempt (non-blocking connect, then poll).
bool TCRVioTcp::ConnectSocket(int sd, const void* addr, unsigned addrLen, const std::u16string& host) {
  // With a limit, the connect runs non-blocking and then waits for writability. A poll result of 0
  // means time-out (ETIMEDOUT), and otherwise SO_ERROR holds the connect result. EINTR restarts
  // the full wait. A limit of 0 connects blocking and takes the error from errno.
  const int32_t limit = ConnectionTimeoutMs();
  const int flags = fcntl(sd, F_GETFL);
  if (limit > 0) fcntl(sd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(sd, static_cast<const sockaddr*>(addr), addrLen);
  int err = rc == 0 ? 0 : errno;
  // An immediate failure other than EINPROGRESS, such as a refused connection, skips the wait and
  // is reported below.
  if (rc != 0 && limit > 0 && err == EINPROGRESS) {
    pollfd p{sd, POLLOUT, 0};
    do {
      rc = poll(&p, 1, limit);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      SetLastError(FormatSocketMessage(CRVioTcp::SConnectionTimeout, {host}, ETIMEDOUT), ETIMEDOUT);
      return false;
    }
    socklen_t len = sizeof err;
    if (rc < 0)
      err = errno;
    else if (getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      err = errno;
  }
  if (err != 0) {
    SetLastError(FormatSocketMessage(CRVioTcp::SCannotConnect, {host, SystemErrorText(err)}, err), err);
    return false;
  }
  // Blocking mode is restored only on success, so reads and writes block within
  // SO_SNDTIMEO/SO_RCVTIMEO. On failure the caller closes the descriptor.
  if (limit > 0) fcntl(sd, F_SETFL, flags);
  return true;
}

int32_t TCRVioTcp::ReadNoWait(char* buffer, int32_t offset, int32_t count) {
  int sd = static_cast<int>(GetSocket());
  if (sd == -1) throw SocketException(std::u16string(CRVioSocket::SSocketNotConnected));
  ClearLastError();
  ssize_t n;
  do {
    n = recv(sd, buffer + offset, static_cast<size_t>(count), 0);
  } while (n < 0 && errno == EINTR);
  // 0 also means the peer closed in order. Since LastError was cleared, the caller tells this
  // apart from a failure by checking LastError.
  if (n >= 0) return static_cast<int32_t>(n);
  int err = errno;
  SetLastError(FormatSocketMessage(CRVioTcp::SErrorOnDataReading, {SystemErrorText(err)}, err), err);
  return 0;
}

int32_t TCRVioTcp::WriteNoWait(const char* buffer, int32_t offset, int32_t count) {
  int sd = static_cast<int>(GetSocket());
  if (sd == -1) throw SocketException(std::u16string(CRVioSocket::SSocketNotConnected));
  ClearLastError();
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a vanished peer gives EPIPE here instead of a signal.
    n = send(sd, buffer + offset, static_cast<size_t>(count), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<int32_t>(n);
  int err = errno;
  SetLastError(FormatSocketMessage(CRVioTcp::SErrorOnDataWriting, {SystemErrorText(err)}, err), err);
  return 0;
}

int32_t TCRVioTcp::Write(const char* buffer, int32_t offset, int32_t count) {
  if (GetSocket() == -1) {
    SetLastError(std::u16string(CRVioTcp::SInvalidDataWriting), 0);
    return 0;
  }
  return TCRVio::Write(buffer, offset, count);
}

int32_t TCRVioTcp::GetAvailable() {
  if (GetSocket() == -1) throw SocketException(std::u16string(CRVioSocket::SSocketNotConnected));
  // One poll without blocking, so the result is 1 or 0, never a byte count. A poll failure still
  // raises.
  return WaitForData(0) ? 1 : 0;
}

}  // namespace dbx
