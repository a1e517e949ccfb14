/* IBCAttach: see IBCAttach.h.
 *
 * Parameter lines map to DPB items through the name table and one encoding
 * per tag (kEncodings). Three tags of the table carry another item under
 * the same number in the Firebird client (75 instance_name is Firebird's
 * trusted_role, 76 old_overwrite its org_filename, 85 sys_encrypt_password
 * its auth_plugin_list); those lines are refused when the client is
 * Firebird. */
#include "interbase/IBCAttach.h"

#include <ibase.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/AsciiText.h"
#include "core/CRFunctions.h"
#include "core/CRSecret.h"
#include "core/FormatSettings.h"
#include "core/Unicode.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"

namespace dbx {

namespace {

using CRSecret::Wipe;

using FormatSettings::IntToStr;

// Name of an item for messages: the table's name, or the client's name for
// the items outside the table.
std::u16string ItemName(uint8_t tag) {
  // Tag 87 has an empty slot in DPBNames, so it is checked first; without this it would read "DPB
  // tag 87".
  if (tag == isc_dpb_config) return u"isc_dpb_config";
  // Unused tags have empty names and fall through to the numeric form, like tags past the table.
  if (tag < IBCClasses::DPBNames.size() && !IBCClasses::DPBNames[tag].empty())
    return u"isc_dpb_" + std::u16string(IBCClasses::DPBNames[tag]);
  return u"DPB tag " + IntToStr(tag);
}

using CRFunctions::Trim;

std::u16string LowerAscii(std::u16string_view s) { return Unicode::AsciiLowerCase(s); }

// A decimal 32-bit integer with an optional sign (the value is trimmed
// already); EConvertError otherwise, out of range included.
int32_t ToInt32(std::u16string_view s) {
  int32_t v;
  if (!FormatSettings::TryStrToInt(s, v))
    throw EConvertError(QuoteForMessage(s) + u" is not a valid integer value");
  return v;
}

// Half-open range: `from` is included and `below` is not. For example, a 3.0 client (30000) is in
// [30000, 60000), but 60000 is not.
bool InRange(int64_t version, int64_t from, int64_t below) { return version >= from && version < below; }

// How a parameter line's value is written after the tag byte.
enum class TEncoding : uint8_t {
  Unsupported,  // in the table, not accepted
  Int,          // whole integer value
  Int32,        // length 4, 32-bit value
  Text,         // length byte, text in the system code page
  Role,         // length byte, UTF-8 for 2.5 <= client < 6.0
  Flag0,        // length 1, byte 0; the value is ignored
  Sweep,        // length 1, byte 2 (records); the value is ignored
  Empty,        // length 0
};

// Each tag not listed keeps the value-initialized first enumerator, Unsupported. The size matches
// DPBNames, so any tag that FindDPBTag returns indexes this table in range.
constexpr std::array<TEncoding, 91> MakeEncodings() {
  std::array<TEncoding, 91> e{};
  // Int values take one byte for 0..127 and four bytes otherwise: num_buffers=75 writes length 1,
  // byte 75; num_buffers=200 writes length 4.
  for (int t : {5, 9, 13, 17, 24, 27, 33, 34, 54, 57, 63, 76}) e[t] = TEncoding::Int;
  for (int t : {18, 19, 20, 28, 29, 30, 36, 47, 48, 74, 75, 85}) e[t] = TEncoding::Text;
  // These four tags always write a single zero byte, whatever the line's value says.
  for (int t : {21, 23, 25, 26}) e[t] = TEncoding::Flag0;
  e[22] = TEncoding::Int32;
  e[10] = TEncoding::Sweep;
  e[60] = TEncoding::Role;
  e[77] = TEncoding::Empty;
  return e;
}
// Built at compile time, so no lookup can run before it is filled.
constexpr std::array<TEncoding, 91> kEncodings = MakeEncodings();

// Numbers the Firebird client gives to other items than the table names.
bool MeansOtherItemToFirebird(int tag) { return tag == 75 || tag == 76 || tag == 85; }

// The Firebird client's own numbers for the items this module writes.
static_assert(isc_dpb_num_buffers == 5 && isc_dpb_verify == 9 && isc_dpb_sweep == 10 &&
              isc_dpb_dbkey_scope == 13 && isc_dpb_damaged == 17 && isc_dpb_license == 18 &&
              isc_dpb_sys_user_name == 19 && isc_dpb_encrypt_key == 20 && isc_dpb_activate_shadow == 21 &&
              isc_dpb_sweep_interval == 22 && isc_dpb_delete_shadow == 23 && isc_dpb_force_write == 24 &&
              isc_dpb_begin_log == 25 && isc_dpb_quit_log == 26 && isc_dpb_no_reserve == 27 &&
              isc_dpb_user_name == 28 && isc_dpb_password == 29 && isc_dpb_password_enc == 30 &&
              isc_dpb_online_dump == 33 && isc_dpb_old_file_size == 34 && isc_dpb_old_file == 36 &&
              isc_dpb_lc_messages == 47 && isc_dpb_lc_ctype == 48 && isc_dpb_overwrite == 54 &&
              isc_dpb_connect_timeout == 57 && isc_dpb_sql_role_name == 60 && isc_dpb_sql_dialect == 63 &&
              isc_dpb_no_db_triggers == 72 && isc_dpb_trusted_auth == 73 && isc_dpb_process_name == 74 &&
              isc_dpb_utf8_filename == 77 && isc_dpb_config == 87);

// One parameter line: name (lower case, prefix removed) and value.
struct TParamLine {
  std::u16string Name;
  TWipedText Value;
};

// False for a line that is skipped (no "=" and not "utf8_filename", or an
// empty name).
bool SplitLine(std::u16string_view line, TParamLine& out) {
  // Only the first "=" splits, so "config=a=b" gives the name "config" and the value "a=b".
  const size_t eq = line.find(u'=');
  if (eq == std::u16string_view::npos) {
    // Without "=" the whole trimmed, lower-cased text is the name and the value stays empty. Only
    // the Empty-encoded utf8_filename is kept this way.
    out.Name = LowerAscii(Trim(line));
    if (out.Name != u"utf8_filename") return false;
  } else {
    out.Name = LowerAscii(Trim(line.substr(0, eq)));
    out.Value.Text = std::u16string(Trim(line.substr(eq + 1)));
  }
  // A line like "=5" or one of only spaces yields an empty name and is skipped, not refused.
  if (out.Name.empty()) return false;
  constexpr std::u16string_view kPrefix = u"isc_dpb_";
  // The prefix is removed after lower-casing, so "ISC_DPB_User_Name" and "user_name" both become
  // "user_name".
  if (out.Name.starts_with(kPrefix)) out.Name.erase(0, kPrefix.size());
  return true;
}

// Every text item goes through one wiped buffer: user names and passwords
// among them leave no unwiped copy behind.
void AppendText(TDPB& dpb, uint8_t tag, std::u16string_view value, bool utf8) {
  const IBCCall::TSecretCBuf bytes(value, utf8);
  dpb.AppendItem(tag, bytes.Bytes());
}

// "true" or "false" in any letter case; anything else is refused.
std::u16string WireCompressionValue(std::u16string_view value) {
  // The canonical spelling goes into the config text that becomes the value of isc_dpb_config.
  if (AsciiText::EqualsIgnoreCase(value, u"true")) return u"True";
  if (AsciiText::EqualsIgnoreCase(value, u"false")) return u"False";
  IBCError::RaiseError(u"Invalid WireCompression value " + QuoteForMessage(value, u'"') +
                       u": expected true or false");
}

void AppendLine(TDPB& dpb, const TParamLine& line, const TDPBSettings& s) {
  const std::u16string& value = line.Value.Text;
  // WireCompression is not a DPB name, so it is handled before the table lookup. The value is
  // always checked, but only a client with 3.0 <= version < 6.0 gets "WireCompression=True" or
  // "...=False" under isc_dpb_config; other clients get nothing.
  if (line.Name == u"wirecompression") {
    const std::u16string v = WireCompressionValue(value);
    if (InRange(s.ClientVersion, 30000, 60000)) AppendText(dpb, isc_dpb_config, u"WireCompression=" + v, false);
    return;
  }
  // FindDPBTag returns 0 for no match, and tag 0 is never a real item.
  const int tag = IBCClasses::FindDPBTag(line.Name);
  if (tag == 0) IBCError::RaiseError(u"Unknown DPB constant (" + MessageValue(line.Name) + u")");
  // A found tag lies in 1..90, inside kEncodings' 91 entries.
  const TEncoding enc = kEncodings[static_cast<size_t>(tag)];
  // Tags 75, 76 and 85 are refused for Firebird clients even though they have an encoding.
  if (enc == TEncoding::Unsupported || (s.ClientIsFirebird && MeansOtherItemToFirebird(tag)))
    IBCError::RaiseError(u"Unsupported DPB constant (isc_dpb_" + line.Name + u")");
  // The narrowing is exact because found tags are at most 90.
  const auto t = static_cast<uint8_t>(tag);
  switch (enc) {
    case TEncoding::Int: dpb.AppendInt(t, ToInt32(value)); break;
    case TEncoding::Int32: dpb.AppendInt32(t, ToInt32(value)); break;
    case TEncoding::Text: AppendText(dpb, t, value, false); break;
    // The role is UTF-8 only for 2.5 <= version < 6.0. For example, 25000 converts and 60000 uses
    // the code page.
    case TEncoding::Role: AppendText(dpb, t, value, InRange(s.ClientVersion, 25000, 60000)); break;
    // The explicit length is needed: a plain "\0" literal would make an empty view.
    case TEncoding::Flag0: dpb.AppendItem(t, std::string_view("\0", 1)); break;
    case TEncoding::Sweep: dpb.AppendItem(t, "\x02"); break;
    // The item carries a length byte of 0 and no value bytes.
    case TEncoding::Empty: dpb.AppendItem(t, {}); break;
    // This case is reached only by refused lines, which raised above; listing it keeps the switch
    // complete over the enum.
    case TEncoding::Unsupported: break;
  }
}

// Fixed entries precede the parameter lines, so a line naming the same item adds a second entry
// after the fixed one. Empty strings, false flags and non-positive timeouts write nothing.
void AppendFixedEntries(TDPB& dpb, const TDPBSettings& s) {
  // Names and passwords go as UTF-8 for 3.0 <= version < 6.0, otherwise in the system code page.
  const bool utf8Login = InRange(s.ClientVersion, 30000, 60000);
  if (!s.Username.empty()) AppendText(dpb, isc_dpb_user_name, s.Username, utf8Login);
  if (!s.Password.empty()) AppendText(dpb, isc_dpb_password, s.Password, utf8Login);
  const std::u16string charset = IBCClasses::ConnectionCharset(s.Charset, s.UseUnicode, s.UnicodeAsUtf8);
  if (!charset.empty()) AppendText(dpb, isc_dpb_lc_ctype, charset, false);
  if (!s.Role.empty()) AppendText(dpb, isc_dpb_sql_role_name, s.Role, InRange(s.ClientVersion, 25000, 60000));
  if (s.TrustedAuthentication) dpb.AppendItem(isc_dpb_trusted_auth, std::string_view("\0", 1));
  // no_db_triggers carries byte 1, whereas trusted_auth carries byte 0.
  if (s.NoDBTriggers) dpb.AppendItem(isc_dpb_no_db_triggers, "\x01");
  // Goes through AppendInt: 30 seconds takes one byte, and 300 takes four.
  if (s.ConnectTimeout > 0) dpb.AppendInt(isc_dpb_connect_timeout, s.ConnectTimeout);
}

}  // namespace

// ---- TDPB ------------------------------------------------------------------

TDPB::TDPB(TDPB&& other) noexcept
    : FData(std::move(other.FData)),
      FCapacity(std::exchange(other.FCapacity, 0)),
      FLength(std::exchange(other.FLength, 0)) {}

TDPB& TDPB::operator=(TDPB&& other) noexcept {
  if (this != &other) {
    // The target's own bytes are wiped before it takes the other's block. The moved-from
    // unique_ptr is null with capacity and length 0, so its destructor has nothing to wipe.
    Clear();
    FData = std::move(other.FData);
    FCapacity = std::exchange(other.FCapacity, 0);
    FLength = std::exchange(other.FLength, 0);
  }
  return *this;
}

TDPB::~TDPB() { Clear(); }

void TDPB::Clear() noexcept {
  // The whole capacity is wiped, not just the length, so bytes left beyond the length by Begin are
  // covered.
  Wipe(FData.get(), static_cast<size_t>(FCapacity));
  FData.reset();
  FCapacity = 0;
  FLength = 0;
}

// The allocation is kept for reuse; only its content is wiped. On an empty buffer, Reserve(1)
// allocates the first 2048-byte step.
void TDPB::Begin() {
  Wipe(FData.get(), static_cast<size_t>(FCapacity));
  FLength = 0;
  Reserve(1);
  FData[0] = isc_dpb_version1;
  FLength = 1;
}

void TDPB::Reserve(int needed) {
  // The limit is checked before any allocation, so a refused append leaves length and bytes
  // unchanged.
  if (needed > kMaxLength)
    IBCError::RaiseError(u"Database parameter buffer too long (" + IntToStr(needed) + u" bytes, at most " +
                         IntToStr(kMaxLength) + u")");
  if (needed <= FCapacity) return;
  // The capacity rounds up to the next multiple of kGrowStep strictly above `needed`: 1 gives
  // 2048, 2048 gives 4096, and 32767 gives 32768.
  const int capacity = (needed / kGrowStep + 1) * kGrowStep;
  auto data = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
  // Only the used bytes are copied. The old block is then wiped before the unique_ptr frees it.
  if (FLength) std::memcpy(data.get(), FData.get(), static_cast<size_t>(FLength));
  Wipe(FData.get(), static_cast<size_t>(FCapacity));
  FData = std::move(data);
  FCapacity = capacity;
}

void TDPB::AppendItem(uint8_t tag, std::string_view value) {
  // Checked before Reserve, so an over-long value never reaches the buffer and the error names the
  // item, not the value.
  if (value.size() > kMaxValueLength)
    IBCError::RaiseError(u"Value too long for DPB item " + ItemName(tag) + u" (" +
                         IntToStr(static_cast<int64_t>(value.size())) + u" bytes, at most 255)");
  // Each item costs two header bytes: an 8-byte password adds 10 bytes.
  const int size = 2 + static_cast<int>(value.size());
  Reserve(FLength + size);
  uint8_t* p = FData.get() + FLength;
  p[0] = tag;
  // The length byte fits because the value size was checked against 255 above.
  p[1] = static_cast<uint8_t>(value.size());
  if (!value.empty()) std::memcpy(p + 2, value.data(), value.size());
  FLength += size;
}

// The client reads an item's value bytes little-endian with the last byte
// signed (isc_vax_integer: one byte 200 is -56), so a single byte carries
// only 0..127; every other value goes in four bytes.
void TDPB::AppendInt(uint8_t tag, int32_t value) {
  // Examples: 75 writes length 1 and byte 0x4B; 200 takes the four-byte path, C8 00 00 00; -1
  // gives FF FF FF FF.
  if (value >= 0 && value <= 127) {
    const char b = static_cast<char>(value);
    AppendItem(tag, std::string_view(&b, 1));
  } else {
    AppendInt32(tag, value);
  }
}

void TDPB::AppendInt32(uint8_t tag, int32_t value) {
  // The shifts are done on the unsigned copy so negatives split byte-wise: 86400 (0x00015180)
  // becomes 80 51 01 00.
  const auto u = static_cast<uint32_t>(value);
  const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
  AppendItem(tag, std::string_view(b, 4));
}

// ---- Module routines -------------------------------------------------------

namespace IBCClasses {

// Atomic because any connection may set it while another builds an attach path.
std::atomic<bool> ForceUsingDefaultPort{false};

// clang-format off
const std::array<std::u16string_view, 91> DPBNames = {
    u"",
    u"cdd_pathname", u"allocation", u"journal", u"page_size", u"num_buffers",                   // 1
    u"buffer_length", u"debug", u"garbage_collect", u"verify", u"sweep",                        // 6
    u"enable_journal", u"disable_journal", u"dbkey_scope", u"number_of_users", u"trace",        // 11
    u"no_garbage_collect", u"damaged", u"license", u"sys_user_name", u"encrypt_key",            // 16
    u"activate_shadow", u"sweep_interval", u"delete_shadow", u"force_write", u"begin_log",      // 21
    u"quit_log", u"no_reserve", u"user_name", u"password", u"password_enc",                     // 26
    u"sys_user_name_enc", u"interp", u"online_dump", u"old_file_size", u"old_num_files",        // 31
    u"old_file_name", u"old_start_page", u"old_start_seqno", u"old_start_file",                 // 36
    u"drop_walfile",                                                                            // 40
    u"old_dump_id", u"wal_backup_dir", u"wal_chkptlen", u"wal_numbufs", u"wal_bufsize",         // 41
    u"wal_grp_cmt_wait", u"lc_messages", u"lc_ctype", u"cache_manager", u"shutdown",            // 46
    u"online", u"shutdown_delay", u"reserved", u"overwrite", u"sec_attach",                     // 51
    u"disable_wal", u"connect_timeout", u"dummy_packet_interval", u"gbak_attach",               // 56
    u"sql_role_name",                                                                           // 60
    u"set_page_buffers", u"working_directory", u"sql_dialect", u"set_db_readonly",              // 61
    u"set_db_sql_dialect",                                                                      // 65
    u"gfix_attach", u"gstat_attach", u"gbak_ods_version", u"gbak_ods_minor_version",            // 66
    u"set_group_commit",                                                                        // 70
    u"gbak_validate", u"no_db_triggers", u"trusted_auth", u"process_name", u"instance_name",    // 71
    u"old_overwrite", u"utf8_filename", u"", u"", u"",                                          // 76
    u"", u"", u"", u"", u"sys_encrypt_password",                                                // 81
    u"", u"", u"", u"", u""};                                                                   // 86
// clang-format on

std::u16string ConnectionCharset(std::u16string_view Charset, bool UseUnicode, bool UnicodeAsUtf8) {
  const std::u16string named = LowerAscii(Charset);
  // A Unicode name is returned in the caller's spelling: "utf8" stays "utf8". Without UseUnicode,
  // an empty Charset returns empty, and no lc_ctype entry is written.
  if (!UseUnicode || named == u"utf8" || named == u"unicode_fss") return std::u16string(Charset);
  // For example, Charset "WIN1252" with UseUnicode and without UnicodeAsUtf8 gives "UNICODE_FSS".
  return UnicodeAsUtf8 ? u"UTF8" : u"UNICODE_FSS";
}

int FindDPBTag(std::u16string_view name) noexcept {
  // Needed because unused table slots are empty strings; without this check an empty name would
  // match tag 78.
  if (name.empty()) return 0;
  // A linear scan from tag 1 that returns the first equal name.
  for (size_t t = 1; t < DPBNames.size(); ++t)
    if (DPBNames[t] == name) return static_cast<int>(t);
  return 0;
}

void BuildDPB(TDPB& dpb, const TDPBSettings& settings) {
  // The buffer is built in a local, so any raise leaves `dpb` untouched. Only a complete build
  // replaces it, and the move assignment wipes the old bytes.
  TDPB built;
  built.Begin();
  AppendFixedEntries(built, settings);
  for (const std::u16string& line : settings.Params) {
    TParamLine parsed;
    // Lines that SplitLine rejects are dropped without error.
    if (SplitLine(line, parsed)) AppendLine(built, parsed, settings);
  }
  dpb = std::move(built);
}

}  // namespace IBCClasses

// ---- Attach path -----------------------------------------------------------

namespace {

// `s` holds one of `chars` followed by at least one character.
bool HoldsFollowed(std::u16string_view s, std::u16string_view chars) {
  const size_t p = s.find_first_of(chars);
  // "db/3051" holds "/" followed by text; "db/" does not, so a trailing marker alone does not
  // count as a port.
  return p != std::u16string_view::npos && p + 1 < s.size();
}

// A port that is left out of the path: none, or a default one unless the
// process forces ports.
bool OmitPort(std::u16string_view port) {
  if (port.empty()) return true;
  // "0", "3050" and "gds_db" in any case count as default ports; "3051" is always written.
  const bool defaultLike = port == u"0" || port == u"3050" || AsciiText::EqualsIgnoreCase(port, u"gds_db");
  return defaultLike && !IBCClasses::ForceUsingDefaultPort.load();
}

std::u16string TcpPath(std::u16string_view server, std::u16string_view port, std::u16string_view database) {
  std::u16string r(server);
  // A server already carrying "/port" or "@port" gets no second port. Server "db", port "3051",
  // database "/x.fdb" gives "db/3051:/x.fdb"; with port "3050" it gives "db:/x.fdb".
  if (!HoldsFollowed(server, u"/@") && !OmitPort(port)) {
    // A trailing "/" on the server is reused, so "db/" with port "3051" gives "db/3051".
    if (!server.ends_with(u'/')) r += u'/';
    r += port;
  }
  r += u':';
  r += database;
  return r;
}

std::u16string NamedPipePath(std::u16string_view server, std::u16string_view port, std::u16string_view database) {
  // The literal holds two backslashes. Server "srv", port "3051", database "x" gives \\srv@3051\x.
  std::u16string r = u"\\\\";
  r += server;
  if (!HoldsFollowed(server, u"/@") && !OmitPort(port)) {
    if (!server.ends_with(u'@')) r += u'@';
    r += port;
  }
  r += u'\\';
  r += database;
  return r;
}

std::u16string UrlPath(std::u16string_view prefix, std::u16string_view server, std::u16string_view port,
                       std::u16string_view database) {
  std::u16string r(prefix);
  // Here the port is never checked against defaults; any non-empty port is written. Server
  // "db/3051" gives "db:3051/".
  if (HoldsFollowed(server, u"/")) {
    const size_t p = server.find(u'/');
    r += server.substr(0, p);
    r += u':';
    r += server.substr(p + 1);
    r += u'/';
  } else {
    r += server;
    if (!port.empty()) {
      r += u':';
      r += port;
    }
    // With no server and no port, the result is the prefix followed directly by the database.
    if (!server.empty() || !port.empty()) r += u'/';
  }
  r += database;
  return r;
}

}  // namespace

namespace IBCClasses {

std::u16string BuildAttachPath(std::u16string_view server, std::u16string_view port, TIBCProtocol protocol,
                               std::u16string_view database, bool isFB3, TIPVersion ipVersion) {
  // Any database text holding "://" wins over every other argument.
  if (database.find(u"://") != std::u16string_view::npos) return std::u16string(database);
  if (protocol == TIBCProtocol::Local)
    return isFB3 ? u"inet://" + std::u16string(database) : std::u16string(database);
  if (ipVersion == ivIPv4) return UrlPath(u"inet4://", server, port, database);
  if (ipVersion == ivIPv6) return UrlPath(u"inet6://", server, port, database);
  if (server.empty()) return std::u16string(database);
  switch (protocol) {
    case TIBCProtocol::TCP: return TcpPath(server, port, database);
    case TIBCProtocol::NetBEUI: return NamedPipePath(server, port, database);
    // SPX ignores the port: "srv" and "x" give "srv@x".
    case TIBCProtocol::SPX: return std::u16string(server) + u"@" + std::u16string(database);
    case TIBCProtocol::Local: break;
  }
  return std::u16string(database);
}

void ParseDatabaseString(std::u16string_view text, std::u16string& server, std::u16string& port,
                         TIBCProtocol& protocol, std::u16string& database, bool parsePort, int index) {
  // The length is widened so that length + 1 cannot overflow int.
  const int64_t length = static_cast<int64_t>(text.size());
  // The separator sits at 1-based index - 1, so 2 <= index <= length + 1.
  const bool inside = index >= 2 && index <= length + 1;
  const char16_t sep = inside ? text[static_cast<size_t>(index - 2)] : u'\0';
  // A backslash separator counts only in a text starting with two backslashes, past the index
  // where the server could begin.
  const bool pipeOk = sep != u'\\' || (index >= 4 && text.starts_with(u"\\\\"));
  if (!inside || !pipeOk) {
    server.clear();
    protocol = TIBCProtocol::TCP;
    port = u"3050";
    database = std::u16string(text);
    return;
  }
  // In "srv:/db.fdb", `at` is 4: the server is text[0..3) = "srv" and the database is "/db.fdb".
  const size_t at = static_cast<size_t>(index - 1);  // 0-based start of the path
  // Splits "host<mark>port" when the mark is followed by text.
  auto splitPort = [&](char16_t mark, std::u16string_view fallback) {
    const size_t p = server.find(mark);
    // The port is split at the first mark, and only when text follows it: "srv/3051" gives "srv"
    // and "3051", while "srv/" keeps the server and takes the fallback.
    if (p != std::u16string::npos && p + 1 < server.size()) {
      port = server.substr(p + 1);
      server.erase(p);
    } else {
      port = std::u16string(fallback);
    }
  };
  if (sep == u':') {
    protocol = TIBCProtocol::TCP;
    server = std::u16string(text.substr(0, at - 1));
    // Without parsePort the port keeps whatever the caller passed in.
    if (parsePort) splitPort(u'/', u"3050");
  } else if (sep == u'@') {
    protocol = TIBCProtocol::SPX;
    server = std::u16string(text.substr(0, at - 1));
    port.clear();
  } else if (sep == u'\\') {
    protocol = TIBCProtocol::NetBEUI;
    // This skips the two leading backslashes: for \\srv\db the index is 7, `at` is 6, and the
    // server is text.substr(2, 3) = "srv".
    server = std::u16string(text.substr(2, at - 3));
    if (parsePort) splitPort(u'@', u"gds_db");
  }
  // With an unrecognized separator only the database changes; server, port and protocol keep their
  // input values.
  database = std::u16string(text.substr(at));
}

int DatabaseSeparatorIndex(std::u16string_view text) noexcept {
  constexpr size_t npos = std::u16string_view::npos;
  // A leading "/" is an absolute local path, so no separator is returned.
  if (text.find(u"://") != npos || text.starts_with(u'/')) return -1;
  if (text.starts_with(u"\\\\")) {
    const size_t p = text.find(u'\\', 2);
    // The returned value is the 0-based position plus 2, which is the index ParseDatabaseString
    // expects. A backslash at position 2 means an empty server.
    return p == npos || p == 2 ? -1 : static_cast<int>(p) + 2;
  }
  size_t from = 0;
  if (text.starts_with(u'[')) {
    // Searching starts at "]", so the colons inside an IPv6 address are skipped. "[::1]:/db" finds
    // ":" at 5 and returns 7.
    from = text.find(u']');
    if (from == npos) return -1;
  }
  const size_t p = text.find_first_of(u":@", from);
  // p == 0 means nothing precedes the separator (":x.fdb"), so there is no server.
  return p == npos || p == 0 ? -1 : static_cast<int>(p) + 2;
}

}  // namespace IBCClasses
}  // namespace dbx
