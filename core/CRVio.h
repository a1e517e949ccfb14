/* CRVio: the core's abstract byte transport, the socket exception, the
 * address-family choice and the option records a connection can carry.
 *
 * `TCRVio` declares connect, read, write and close with time-outs and a
 * last-error pair; a descendant (the trace client's TCP socket) supplies
 * the I/O. The base owns the close protocol and the write and read loops:
 *
 *   open     (after construction or `TryConnect`) --Close--> closed
 *   closed   --TryConnect--> open
 *
 * `Close` runs `InterruptIO`, `DoClose` and the `OnClose` notification
 * exactly once per open period, whichever thread calls it and however
 * often. A descendant that releases a handle in `DoClose` must call
 * `Close` in its own destructor: the base destructor calls `Close` too, but
 * C++ does not dispatch to the descendant from there.
 *
 * The option records (`TProxyOptions`, `THttpOptions`, `TSSLOptions`,
 * `TSSHOptions`) are plain values that copy as a whole. They are accepted
 * and kept; no transport of this system reads them: the driver does not
 * itself encrypt or tunnel, the client library's own settings govern the
 * wire. Passwords in them are `TSecretString`s (core/CRSecret.h), wiped
 * when replaced or destroyed.
 *
 * There is no asynchronous receive thread and no pluggable I/O handler:
 * nothing in the system would create them. */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRSecret.h"
#include "core/Exceptions.h"

namespace dbx {

// ---- Errors and settings -------------------------------------------------

// The exception transports raise: a message and a socket error code.
class SocketException : public Exception {
 public:
  // Error code 0.
  explicit SocketException(std::u16string msg);
  // The help context is accepted from callers that pass one; nothing reads
  // it, so it is not kept.
  SocketException(std::u16string msg, int32_t errorCode, int32_t helpContext = 0);

  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// Address family of a connection: IPv4 only, IPv6 only, either.
enum TIPVersion : int32_t { ivIPv4, ivIPv6, ivIPBoth };

// ---- Option records ------------------------------------------------------

struct TProxyOptions {
  std::u16string Hostname;
  int32_t Port = 0;
  std::u16string Username;
  TSecretString Password;

  bool operator==(const TProxyOptions&) const = default;
};

struct THttpOptions {
  bool Enabled = false;
  std::u16string Url;
  std::u16string Username;
  TSecretString Password;
  bool TrustServerCertificate = false;
  TProxyOptions ProxyOptions;  // owned; assigning copies the given options

  // Equal when Url, Username, Password, TrustServerCertificate and the
  // proxy's Hostname, Port, Username and Password are; Enabled is not
  // compared.
  bool Equals(const THttpOptions& other) const;
};

struct TSSLOptions {
  bool Enabled = false;
  std::u16string CA;
  std::u16string Cert;
  std::u16string Key;
  std::u16string Cipher;
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool TrustServerCertificate = false;
  bool ForceUseTrustServerCertificate = false;
  bool IgnoreServerCertificateInsecurity = false;
  std::u16string IdentityDNSName;

  bool operator==(const TSSLOptions&) const = default;
};

struct TSSHOptions {
  bool Enabled = false;
  std::u16string Hostname;
  int32_t Port = 0;
  std::u16string Username;
  TSecretString Password;
  std::u16string ClientKey;
  TSecretString ClientKeyPassword;
  std::u16string ServerKey;
  std::u16string Path;

  bool operator==(const TSSHOptions&) const = default;
};

// ---- The transport -------------------------------------------------------

class TCRVio {
 public:
  // Called once per close, outside the transport's lock; an exception it
  // raises is ignored.
  using TCloseEvent = std::function<void()>;

  // Size of the read-ahead buffer that `TryConnect` allocates.
  static constexpr int32_t ReadAheadSize = 32768;
  // A read of at most this many bytes is served through the read-ahead
  // buffer.
  static constexpr int32_t SmallReadLimit = 2047;
  // `Write` tries this many times in a row when a write moves nothing and
  // reports no error, pausing `WriteRetryPauseMs` between tries.
  static constexpr int WriteAttempts = 3;
  static constexpr int WriteRetryPauseMs = 10;

  TCRVio();
  TCRVio(const TCRVio&) = delete;
  TCRVio& operator=(const TCRVio&) = delete;
  // Closes (base behaviour only, see the file comment), ignoring errors.
  virtual ~TCRVio();

  // Time-outs; the base keeps none. `SetTimeout` sets the receive time-out
  // and then the connection time-out; `GetTimeout` is the receive time-out.
  virtual int32_t GetTimeout();
  virtual void SetTimeout(int32_t value);
  virtual int32_t GetConnectionTimeout();
  virtual void SetConnectionTimeout(int32_t value);
  virtual int32_t GetSendTimeout();
  virtual void SetSendTimeout(int32_t value);
  virtual int32_t GetReceiveTimeout();
  virtual void SetReceiveTimeout(int32_t value);

  // Base: True until `Close`, and again after `TryConnect`.
  virtual bool GetConnected();
  // 1 when `WaitForData(0)` answers True, else 0.
  virtual int32_t GetAvailable();

  // Resets the transport for a new connection (clears the closing state,
  // empties the read-ahead buffer) and returns False; a descendant calls
  // it first and then connects, returning whether it did.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  // Idempotent, thread-safe close; see the file comment.
  virtual void Close();

  // Move up to `count` bytes at `buffer + offset` in one system call;
  // the bytes moved, 0 on failure with `LastError`/`LastErrorCode` set.
  virtual int32_t ReadNoWait(char* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteNoWait(const char* buffer, int32_t offset, int32_t count) = 0;

  // Reads until `count` bytes arrived or a read gives nothing; small reads
  // go through the read-ahead buffer. Returns the bytes delivered.
  virtual int32_t Read(char* buffer, int32_t offset, int32_t count);
  // Writes until all `count` bytes are out, a write fails with an error
  // code, or `WriteAttempts` writes in a row moved nothing. Returns the
  // bytes written. Only an error of this call's own attempts stops it.
  // Raises Exception for a null buffer or a negative offset or count.
  virtual int32_t Write(const char* buffer, int32_t offset, int32_t count);

  // Whether data can be read within the time-out. The base fails an
  // assertion: a descendant must provide it.
  virtual bool WaitForData(int32_t millisecondsTimeout);

  const std::u16string& LastError() const noexcept { return FLastError; }
  int32_t LastErrorCode() const noexcept { return FLastErrorCode; }

  bool NonBlocking() const noexcept { return FNonBlocking; }
  void SetNonBlocking(bool value) noexcept { FNonBlocking = value; }

  // Sets the close notification (guarded by the close lock).
  void SetOnClose(TCloseEvent handler);

 protected:
  // Breaks blocking calls of a descendant; base: nothing.
  virtual void InterruptIO();
  // Releases the descendant's handle; base: nothing.
  virtual void DoClose();

  void SetLastError(std::u16string text, int32_t code);
  void ClearLastError() noexcept;
  bool Closing() const noexcept { return FClosing.load(); }

 private:
  void CheckBufferArgs(const void* buffer, int32_t offset, int32_t count) const;
  int32_t TakeFromReadAhead(char* buffer, int32_t offset, int32_t count);

  std::atomic<bool> FClosing{false};
  TCloseEvent FOnClose;
  bool FNonBlocking = false;
  std::mutex FEvClose;  // guards the closing transition and FOnClose
  std::u16string FLastError;
  int32_t FLastErrorCode = 0;
  std::vector<char> FBuffer;
  int32_t FBufferLen = 0;
  int32_t FBufferPos = 0;
};

}  // namespace dbx
