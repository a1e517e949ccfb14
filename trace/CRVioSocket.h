/* CRVioSocket: the socket half of the TCP transport: the descriptor, its
 * time-outs and its close, over the core's `TCRVio`.
 *
 * `TCRVioSocket` owns one POSIX socket descriptor (`FSd`, -1 when there is
 * none) and the settings that outlive it: the peer's host, port and address
 * family, and the connection, send and receive time-outs, which are applied
 * to every new descriptor. `TCRVioTcp` (CRVioTcp.h) resolves, connects,
 * reads and writes.
 *
 *   no socket --TCRVioTcp::TryConnect ok--> connected
 *   connected --Close / CloseSocket--------> no socket
 *
 * `Close` (the core's close protocol) shuts the descriptor down and closes
 * it; it may be called from any thread, also while another thread is
 * connecting or blocked in a send: the descriptor is created and released
 * under `hLockSd`, and a connect that finds the transport aborted gives up.
 * Everything else is used by one thread at a time.
 *
 * Time-outs are kept in milliseconds. The seconds accessors of `TCRVio`
 * convert; the millisecond accessors let a caller ask for less than a
 * second, which the socket then honours (a send time-out of 500 ms is
 * 500 ms, never "no time-out"). Waiting uses `poll`, so descriptors above
 * FD_SETSIZE work. */
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "core/CRVio.h"

namespace dbx {

namespace CRVioSocket {

// The module's messages. In the patterns, each %s takes the next text and
// %d and %X the error code in decimal and in hexadecimal.
inline constexpr std::u16string_view SSocketNotConnected = u"Socket not connected";
inline constexpr std::u16string_view SErrorOnDataWaiting =
    u"Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr std::u16string_view SCannotChangeHost = u"Cannot change host for the active connection";
inline constexpr std::u16string_view SCannotChangePort = u"Cannot change port for the active connection";
inline constexpr std::u16string_view SCannotChangeTcpVersion =
    u"Cannot change TCP/IP version for the active connection";

// Fills a message pattern of this module (see above); a %s without a text
// left stays empty.
std::u16string FormatSocketMessage(std::u16string_view pattern, std::initializer_list<std::u16string_view> texts,
                                   int32_t code);

// The platform's message for an error number.
std::u16string SystemErrorText(int code);

}  // namespace CRVioSocket

class TCRVioSocket : public TCRVio {
 public:
  static constexpr int32_t DefaultReceiveTimeoutMs = 30000;

  // An empty host, port 0, IPv4.
  TCRVioSocket();
  TCRVioSocket(std::u16string hostname, int32_t port, TIPVersion ipVersion);
  // Closes the descriptor.
  ~TCRVioSocket() override;

  // Seconds (0: no time-out). Setting a time-out stores it and, while a
  // descriptor exists, applies it at once.
  int32_t GetConnectionTimeout() override;
  void SetConnectionTimeout(int32_t value) override;
  int32_t GetSendTimeout() override;
  void SetSendTimeout(int32_t value) override;
  int32_t GetReceiveTimeout() override;
  void SetReceiveTimeout(int32_t value) override;

  // The same in milliseconds. Negative values count as 0.
  int32_t ConnectionTimeoutMs() const noexcept { return FConnectionTimeoutMs; }
  void SetConnectionTimeoutMs(int32_t value) noexcept;
  int32_t SendTimeoutMs() const noexcept { return FSendTimeoutMs; }
  void SetSendTimeoutMs(int32_t value);
  int32_t ReceiveTimeoutMs() const noexcept { return FReceiveTimeoutMs; }
  void SetReceiveTimeoutMs(int32_t value);

  // A descriptor exists.
  bool GetConnected() override;
  // Whether the socket becomes readable within the time-out (negative: no
  // limit). Raises SocketException "Socket not connected" without a
  // descriptor, and the data-waiting error when the wait fails while the
  // socket is still open (False when it was closed meanwhile).
  bool WaitForData(int32_t millisecondsTimeout) override;

  // The peer. The setters raise SocketException with the matching "Cannot
  // change ..." message while connected, changing nothing.
  const std::u16string& Host() const noexcept { return FHostName; }
  void SetHost(std::u16string value);
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t value);
  TIPVersion IPVersion() const noexcept { return FIPVersion; }
  void SetIPVersion(TIPVersion value);

  // The descriptor, -1 when there is none.
  intptr_t GetSocket() const noexcept { return FSd.load(); }

 protected:
  // Shuts the descriptor down in both directions, which breaks a blocking
  // call on another thread.
  void InterruptIO() override;
  void DoClose() override;
  // Marks the transport aborted and closes the descriptor, under hLockSd.
  virtual void CloseSocket();

  // Under hLockSd: fails (False) when the transport was aborted; otherwise
  // stores `sd` as the descriptor. On False the caller still owns `sd`.
  bool AdoptSocket(int sd);
  // Clears the aborted mark for a new connection.
  void ResetAborted() noexcept { FAborted = false; }
  // Applies the stored send and receive time-outs to the descriptor.
  void ApplyTimeouts();
  // Raises the "Cannot change ..." error when connected.
  void CheckNotConnected(std::u16string_view message);

  std::mutex hLockSd;  // guards creating and releasing the descriptor

 private:
  void ApplyTimeout(int option, int32_t ms);

  std::u16string FHostName;
  int32_t FPort = 0;
  TIPVersion FIPVersion = ivIPv4;
  int32_t FConnectionTimeoutMs = 0;
  int32_t FSendTimeoutMs = 0;
  int32_t FReceiveTimeoutMs = DefaultReceiveTimeoutMs;
  std::atomic<int> FSd{-1};
  std::atomic<bool> FAborted{false};
};

}  // namespace dbx
