/* CRVioTcp: the TCP transport: name resolution, connecting, reading and
 * writing over the descriptor that `TCRVioSocket` owns.
 *
 * `TryConnect` resolves `Host` (empty: "localhost") with the family of
 * `IPVersion`, connects to the first address returned and reports the
 * outcome as True or False with `LastError`/`LastErrorCode`; it never
 * raises. A connection time-out above 0 bounds the connect itself;
 * otherwise the system's own connect time-out applies. A new socket has
 * keep-alive and TCP_NODELAY on, is not inherited by child processes, and
 * gets the stored send and receive time-outs.
 *
 * Writes never raise SIGPIPE: a peer that went away makes `WriteNoWait`
 * fail with the error number instead. `Write` after `Close` returns 0.
 *
 * Used by one thread at a time, except `Close` (see CRVioSocket.h). */
#pragma once

#include <string_view>

#include "trace/CRVioSocket.h"

namespace dbx {

namespace CRVioTcp {

// The module's messages (patterns as in CRVioSocket.h).
inline constexpr std::u16string_view SUnknownHost = u"Unknown host '%s'.\r\nSocket Error Code: %d($%X)";
inline constexpr std::u16string_view SCannotCreateSocket =
    u"Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr std::u16string_view SSocketAborted = u"Socket was aborted";
inline constexpr std::u16string_view SCannotConnect =
    u"Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr std::u16string_view SConnectionTimeout =
    u"Cannot connect to server on host '%s': Connection timed out";
inline constexpr std::u16string_view SErrorOnDataReading =
    u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr std::u16string_view SErrorOnDataWriting =
    u"Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
inline constexpr std::u16string_view SInvalidDataWriting =
    u"Error on data writing to the connection: Invalid socket";
inline constexpr std::u16string_view SUnknownSocketError = u"Unknown socket error";

}  // namespace CRVioTcp

class TCRVioTcp : public TCRVioSocket {
 public:
  using TCRVioSocket::TCRVioSocket;

  // Connects to Host:Port; True on success. On failure the descriptor is
  // closed and LastError/LastErrorCode say why ("Unknown host ...",
  // "Cannot connect to server on host ...", the time-out, "Socket was
  // aborted" when Close ran meanwhile).
  bool TryConnect() override;
  // TryConnect, raising SocketException with LastError (or "Unknown socket
  // error") and LastErrorCode on failure.
  void Connect() override;

  // One recv / one send; the bytes moved, 0 on failure with the error
  // recorded. Both raise SocketException "Socket not connected" without a
  // descriptor. An interrupted call is retried.
  int32_t ReadNoWait(char* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const char* buffer, int32_t offset, int32_t count) override;
  // The core write loop; without a descriptor 0 with LastError "Error on
  // data writing to the connection: Invalid socket" and code 0.
  int32_t Write(const char* buffer, int32_t offset, int32_t count) override;
  // 1 when data is waiting; raises "Socket not connected" without a
  // descriptor.
  int32_t GetAvailable() override;

 private:
  bool InternalConnect(const std::u16string& host, int32_t port);
  bool ConnectSocket(int sd, const void* addr, unsigned addrLen, const std::u16string& host);
};

}  // namespace dbx
