/* IBCAttach: what the InterBase connection (module IBCClasses) hands the
 * client library when it attaches: the database parameter buffer (DPB) and
 * the attach path, plus the splitter of a database string into server,
 * port, protocol and path.
 *
 *   TDPB                  an owned, growable DPB. Every entry goes through
 *                         one checked writer: a value longer than its
 *                         one-byte length allows, or a buffer past the
 *                         client's 16-bit length, is refused, never cut or
 *                         wrapped. The bytes are overwritten when the
 *                         buffer is rebuilt, grown, cleared or destroyed,
 *                         since it holds the password.
 *   BuildDPB              login values and free-form parameter lines ->
 *                         DPB (version 1: tag, length byte, value).
 *   DPBNames, FindDPBTag  the table of DPB item names by tag number.
 *   BuildAttachPath       server, port, protocol, database and IP version
 *                         -> the path given to isc_attach_database.
 *   ParseDatabaseString   splits a database string at a given separator;
 *   DatabaseSeparatorIndex finds that separator for the usual forms.
 *   ForceUsingDefaultPort process-wide: write the port into the path even
 *                         when it is the default one.
 *
 * Error texts never carry a text value (user, password, role ...): they
 * name the item; only a bad number or WireCompression value is quoted. */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/CRVio.h"
#include "core/Exceptions.h"

namespace dbx {

// How the connection reaches the server (kept in one byte; the property
// value is the number).
enum class TIBCProtocol : uint8_t { TCP = 0, NetBEUI = 1, SPX = 2, Local = 3 };

// A database parameter buffer. Move-only; the bytes are wiped whenever they
// are released. Starts empty (length 0); `BuildDPB` fills it.
class TDPB {
 public:
  // The capacity grows in steps of this many bytes.
  static constexpr int kGrowStep = 2048;
  // isc_attach_database takes the DPB length as a signed 16-bit value.
  static constexpr int kMaxLength = 32767;
  // A value's length byte.
  static constexpr size_t kMaxValueLength = 255;

  TDPB() = default;
  TDPB(TDPB&& other) noexcept;
  TDPB& operator=(TDPB&& other) noexcept;
  TDPB(const TDPB&) = delete;
  TDPB& operator=(const TDPB&) = delete;
  ~TDPB();

  const uint8_t* Data() const noexcept { return FData.get(); }
  int Length() const noexcept { return FLength; }
  int Capacity() const noexcept { return FCapacity; }

  // Wipes the bytes and frees them.
  void Clear() noexcept;
  // Starts a new buffer: wipes what was there, then the version byte 1.
  void Begin();
  // Appends tag, a length byte and `value`. Raises (dbx::Exception, naming
  // the item by `tag`) when `value` is longer than 255 bytes or the buffer
  // would pass kMaxLength; the buffer is then unchanged.
  void AppendItem(uint8_t tag, std::string_view value);
  // Appends tag and a whole 32-bit integer: length 1 and the byte for
  // 0..127, otherwise length 4 and the value little-endian (the client
  // reads a value's last byte as signed).
  void AppendInt(uint8_t tag, int32_t value);
  // Appends tag, length 4 and the value little-endian.
  void AppendInt32(uint8_t tag, int32_t value);

 private:
  void Reserve(int needed);

  std::unique_ptr<uint8_t[]> FData;
  int FCapacity = 0;
  int FLength = 0;
};

// What BuildDPB reads: borrowed views of the connection's fields, valid for
// the call only (nothing is copied, so the password has no second home).
struct TDPBSettings {
  std::u16string_view Username;
  std::u16string_view Password;
  std::u16string_view Role;
  std::u16string_view Charset;  // requested connection character set
  bool UseUnicode = false;
  // Unicode text goes as UTF8 rather than UNICODE_FSS (see ConnectionCharset).
  bool UnicodeAsUtf8 = false;
  bool TrustedAuthentication = false;
  bool NoDBTriggers = false;
  // Seconds the client may spend reaching the server (isc_dpb_connect_timeout);
  // 0 leaves the client's own default.
  int32_t ConnectTimeout = 0;
  // Free-form lines "name=value"; the name may carry "isc_dpb_".
  std::span<const std::u16string> Params;
  // The client library: Firebird or not, and its version in ten-thousandths
  // (TClientVersion: 2.5 is 25000).
  bool ClientIsFirebird = true;
  int64_t ClientVersion = 0;
};

namespace IBCClasses {

// Write the port into the attach path even when it is a default one.
// Process-wide: any connection's setting applies to all.
extern std::atomic<bool> ForceUsingDefaultPort;

// The character set a connection attaches with (lc_ctype) and asks the
// server about: without UseUnicode the one asked for (empty: none); with it
// a Unicode one: the one asked for when it is UTF8 or UNICODE_FSS; else UTF8
// when UnicodeAsUtf8 (the client and the server know UTF8, which holds
// every character), else UNICODE_FSS.
std::u16string ConnectionCharset(std::u16string_view Charset, bool UseUnicode, bool UnicodeAsUtf8);

// DPB item names by tag number, 1 to 90 (entry 0 and unused tags empty).
extern const std::array<std::u16string_view, 91> DPBNames;
// The tag whose name equals `name` (lower case, without "isc_dpb_"), or 0.
int FindDPBTag(std::u16string_view name) noexcept;

// Rebuilds `dpb` from the settings. Fixed entries first, in this order:
// user name (28), password (29), lc_ctype (48), role (60), trusted_auth
// (73), no_db_triggers (72), connect_timeout (57, when above 0); then one
// entry per parameter line. Raises
// dbx::Exception for an unknown or unsupported name, a value too long for
// its length byte, a "WireCompression" value other than true or false, and
// EConvertError for a numeric item whose value is not a 32-bit integer. On
// failure `dpb` keeps its previous content.
void BuildDPB(TDPB& dpb, const TDPBSettings& settings);

// The attach path for isc_attach_database (see the connection's attach
// rules); reads ForceUsingDefaultPort. Never fails.
std::u16string BuildAttachPath(std::u16string_view server, std::u16string_view port, TIBCProtocol protocol,
                               std::u16string_view database, bool isFB3, TIPVersion ipVersion);

// Splits `text` at the separator that ends at 1-based position index - 1:
// ":" TCP (server[/port]:path), "@" SPX (server@path), "\" named pipe
// (\\server[@port]\path); any other character there leaves server, port and
// protocol as they were. The path is always the text from `index` on.
// With parsePort the port is split off the server (defaults "3050" for TCP,
// "gds_db" for named pipes). index < 1 means "no separator": empty server,
// TCP, port "3050", the whole text as database. An index that points
// outside the text, or a named-pipe separator in a text that does not start
// with two backslashes, is treated as "no separator" too. Never fails.
void ParseDatabaseString(std::u16string_view text, std::u16string& server, std::u16string& port,
                         TIBCProtocol& protocol, std::u16string& database, bool parsePort, int index);

// The index to pass to ParseDatabaseString for `text`, or -1 when it names
// a local database or a URL ("inet://...", anything with "://"), starts
// with "/", or is malformed (a named pipe without its path separator, an
// empty server, an unclosed "[" of an IPv6 address). Forms: \\server[@port]\path,
// server[/port]:path, [ipv6][/port]:path, server@path; the first of ":"
// and "@" outside brackets decides between TCP and SPX.
int DatabaseSeparatorIndex(std::u16string_view text) noexcept;

}  // namespace IBCClasses
}  // namespace dbx
