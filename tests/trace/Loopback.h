/* Loopback helpers for the trace tests: a listening socket on 127.0.0.1,
 * a port where nothing listens, reading what a peer sent, the big-endian
 * encodings of the monitor stream, and a decoder of that stream. */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dbx::tracetest {

inline sockaddr_in LoopbackAddr(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on 127.0.0.1 (port 0: any free port).
class Listener {
 public:
  explicit Listener(int backlog = 16, int port = 0) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = LoopbackAddr(port);
    if (bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FFd, backlog) != 0)
      throw std::runtime_error("cannot listen on the loopback port");
    socklen_t len = sizeof a;
    getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { close(FFd); }

  int Port() const { return FPort; }
  int Fd() const { return FFd; }
  // The next connection within timeoutMs, else -1. The caller closes it.
  int Accept(int timeoutMs) {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    return accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int FFd = -1;
  int FPort = 0;
};

// A loopback port where nothing listens (it was free a moment ago).
inline int ClosedPort() {
  Listener l;
  return l.Port();
}

// Everything the peer sends until it closes or nothing arrives for idleMs.
inline std::string ReadAll(int fd, int idleMs = 500) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, idleMs) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// ---- The monitor stream ---------------------------------------------------

inline std::string I32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {char(u >> 24), char((u >> 16) & 0xFF), char((u >> 8) & 0xFF), char(u & 0xFF)};
}
inline std::string Str(const std::string& utf8) { return I32(static_cast<int32_t>(utf8.size())) + utf8; }

// Bytes from hexadecimal digits; blanks are ignored.
inline std::string Hex(const std::string& digits) {
  std::string out;
  int half = -1;
  for (char c : digits) {
    if (c == ' ') continue;
    int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (half < 0) {
      half = v;
    } else {
      out += char(half * 16 + v);
      half = -1;
    }
  }
  return out;
}

// One decoded message; fields the type does not have stay empty.
struct Decoded {
  int32_t Type = 0;
  int32_t EventType = 0;
  std::string Description;
  int32_t EventID = 0;
  int32_t ObjectID = 0;
  std::string Text;  // ExeName (2), SQL (4), ErrorText (5)
  int32_t Failed = 0;
  int32_t ParamCount = 0;
  // Start events (4): the object and its parent.
  std::string ObjectName;
  int32_t ObjectType = 0;
  int32_t ParentID = 0;
  std::string ParentName;
  int32_t ParentType = 0;
  // End events (5).
  int32_t RowsAffected = 0;
};

// Decodes a whole stream; throws when it ends inside a message.
inline std::vector<Decoded> Decode(const std::string& s) {
  size_t pos = 0;
  auto need = [&](size_t n) {
    if (pos + n > s.size()) throw std::runtime_error("stream ends inside a message");
  };
  auto i32 = [&] {
    need(4);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(s[pos++]);
    return static_cast<int32_t>(v);
  };
  auto str = [&] {
    size_t n = static_cast<size_t>(i32());
    need(n);
    std::string v = s.substr(pos, n);
    pos += n;
    return v;
  };
  auto params = [&] {
    int32_t n = i32();
    for (int32_t k = 0; k < 4 * n; ++k) str();
    return n;
  };
  std::vector<Decoded> out;
  while (pos < s.size()) {
    Decoded d;
    d.Type = i32();
    if (d.Type != 6) {
      i32();  // ProcessId
      d.EventType = i32();
      d.Description = str();
    }
    if (d.Type == 2) d.Text = str();
    if (d.Type == 4) {
      d.EventID = i32();
      i32();  // StartTime
      d.ObjectID = i32();
      d.ObjectName = str();
      d.ObjectType = i32();
      str();  // ObjectTypeName
      d.ParentID = i32();
      d.ParentName = str();
      d.ParentType = i32();
      str();  // ParentTypeName
      d.Text = str();
      d.ParamCount = params();
      for (int32_t n = i32(); n > 0; --n) str();
    }
    if (d.Type == 5) {
      d.EventID = i32();
      i32();  // EndTime
      d.Failed = i32();
      d.Text = str();
      d.ParamCount = params();
      d.RowsAffected = i32();
    }
    out.push_back(d);
  }
  return out;
}

// A monitor on a loopback port that the trace client connects to; Read
// gives the messages that arrived since the last Read, probes left out.
class Monitor {
 public:
  Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;
  ~Monitor() {
    if (FFd >= 0) close(FFd);
  }
  int Port() const { return FListener.Port(); }
  // Accepts the trace client's connection (within waitMs) unless done.
  bool Connected(int waitMs = 3000) {
    if (FFd < 0) FFd = FListener.Accept(waitMs);
    return FFd >= 0;
  }
  std::vector<Decoded> Read(int idleMs = 500) {
    std::vector<Decoded> out;
    for (Decoded& d : Decode(ReadRaw(idleMs)))
      if (d.Type != 6) out.push_back(std::move(d));
    return out;
  }
  // The bytes that arrived since the last read, accepting the connection
  // first (nothing when none comes).
  std::string ReadRaw(int idleMs = 500) { return Connected() ? ReadAll(FFd, idleMs) : std::string(); }

 private:
  Listener FListener;
  int FFd = -1;
};

}  // namespace dbx::tracetest
