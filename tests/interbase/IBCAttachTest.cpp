// Database parameter buffer, attach path and database-string splitting.
#include <gtest/gtest.h>
#include <ibase.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCAttach.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"

namespace dbx {
namespace {

using Bytes = std::vector<uint8_t>;
using IBCClasses::BuildDPB;

constexpr int64_t kFB25 = 25000, kFB30 = 30000, kFB60 = 60000;

// Copies only the bytes in use, from Data up to Length, so comparisons ignore whatever room the
// buffer has grown beyond its content.
Bytes Content(const TDPB& dpb) { return Bytes(dpb.Data(), dpb.Data() + dpb.Length()); }

// An item: tag, length byte, value bytes.
Bytes Item(uint8_t tag, std::string_view value) {
  // The length byte is the value's size cast to uint8_t, so this helper only builds correct items
  // for values of at most 255 bytes, the largest the tests below use.
  Bytes b{tag, static_cast<uint8_t>(value.size())};
  for (char c : value) b.push_back(static_cast<uint8_t>(c));
  return b;
}

// An expected buffer is the version byte followed by the items in order, so Dpb({}) is the lone
// version byte BuildDPB produces when it has nothing to send.
Bytes Dpb(std::initializer_list<Bytes> items) {
  Bytes b{isc_dpb_version1};
  for (const Bytes& i : items) b.insert(b.end(), i.begin(), i.end());
  return b;
}

// The DPB of parameter lines alone for a client.
Bytes LinesDpb(std::vector<std::u16string> lines, int64_t version = kFB30, bool firebird = true) {
  // Only the lines and the client are set; every other setting keeps its default, which the
  // Dpb({...}) expectations rely on to contribute no fixed entry.
  TDPBSettings s;
  s.Params = lines;
  s.ClientVersion = version;
  s.ClientIsFirebird = firebird;
  TDPB dpb;
  BuildDPB(dpb, s);
  return Content(dpb);
}

// The message of the exception BuildDPB raises for `s`; fails when it
// raises none or one of another class than E.
template <class E = Exception>
std::u16string BuildError(const TDPBSettings& s) {
  TDPB dpb;
  try {
    BuildDPB(dpb, s);
  } catch (const E& e) {
    // With the default E the thrown object must be exactly Exception, so a conversion error or
    // other subclass cannot pass a test that expects a plain refusal.
    if constexpr (std::is_same_v<E, Exception>) {
      EXPECT_EQ(typeid(e), typeid(Exception));
    }
    return e.Message();
  }
  // Reached only when BuildDPB returned normally; an exception of another class than E propagates
  // and fails the test by itself.
  ADD_FAILURE() << "no error";
  return {};
}

// Wraps one line with a 3.0 client, Firebird unless the caller says otherwise, and returns
// BuildDPB's message.
std::u16string LineError(std::u16string line, bool firebird = true) {
  std::vector<std::u16string> lines{std::move(line)};
  TDPBSettings s;
  s.Params = lines;
  s.ClientVersion = kFB30;
  s.ClientIsFirebird = firebird;
  return BuildError(s);
}

// Fixed entries go user, password, lc_ctype, role, trusted_auth, no_db_triggers, connect_timeout;
// the time-out of 300 is 0x012C, written as four little-endian bytes 2C 01 00 00, and trusted_auth
// is a single zero byte.
TEST(BuildDPB, FixedEntriesInOrderWithClientTags) {
  TDPBSettings s;
  s.Username = u"SYSDBA";
  s.Password = u"pw";
  s.Charset = u"WIN1252";
  s.Role = u"ADMIN";
  s.TrustedAuthentication = true;
  s.NoDBTriggers = true;
  s.ConnectTimeout = 300;
  s.ClientVersion = kFB30;
  TDPB dpb;
  BuildDPB(dpb, s);
  EXPECT_EQ(Content(dpb), Dpb({Item(isc_dpb_user_name, "SYSDBA"),
                               Item(isc_dpb_password, "pw"),
                               Item(isc_dpb_lc_ctype, "WIN1252"),
                               Item(isc_dpb_sql_role_name, "ADMIN"),
                               Item(isc_dpb_trusted_auth, std::string(1, '\0')),
                               Item(isc_dpb_no_db_triggers, "\x01"),
                               {isc_dpb_connect_timeout, 4, 0x2C, 0x01, 0, 0}}));
  // This small buffer fits within the first growth step, so the capacity is exactly one step.
  EXPECT_EQ(dpb.Capacity(), TDPB::kGrowStep);
  // No time-out: the client's own default, no item.
  s.ConnectTimeout = 0;
  // Rebuilding into the same TDPB replaces its content; the count then checks that no byte
  // anywhere equals the time-out tag.
  BuildDPB(dpb, s);
  const Bytes none = Content(dpb);
  EXPECT_EQ(std::count(none.begin(), none.end(), isc_dpb_connect_timeout), 0);
}

TEST(BuildDPB, CharacterSetTextFollowsUnicodeSetting) {
  struct Case {
    std::u16string charset;
    bool unicode;
    Bytes expected;
    // Defaults to false, so the first five cases describe a client and server without UTF8, where
    // Unicode falls back to UNICODE_FSS.
    bool utf8 = false;  // the client and the server know UTF8
  } cases[] = {
      {u"", false, Dpb({})},
      {u"WIN1251", false, Dpb({Item(isc_dpb_lc_ctype, "WIN1251")})},
      {u"WIN1251", true, Dpb({Item(isc_dpb_lc_ctype, "UNICODE_FSS")})},
      {u"", true, Dpb({Item(isc_dpb_lc_ctype, "UNICODE_FSS")})},
      {u"utf8", true, Dpb({Item(isc_dpb_lc_ctype, "utf8")})},
      {u"WIN1251", true, Dpb({Item(isc_dpb_lc_ctype, "UTF8")}), true},
      {u"", true, Dpb({Item(isc_dpb_lc_ctype, "UTF8")}), true},
      {u"", false, Dpb({}), true},
      // A Unicode character set asked for by name is kept.
      {u"Unicode_FSS", true, Dpb({Item(isc_dpb_lc_ctype, "Unicode_FSS")}), true},
  };
  for (const auto& c : cases) {
    TDPBSettings s;
    s.Charset = c.charset;
    s.UseUnicode = c.unicode;
    s.UnicodeAsUtf8 = c.utf8;
    TDPB dpb;
    BuildDPB(dpb, s);
    // By these cases, UseUnicode sends UNICODE_FSS, or UTF8 when UnicodeAsUtf8 is set, unless the
    // given name is already utf8 or Unicode_FSS, which goes in the caller's own spelling; without
    // it the name goes as given and an empty name sends nothing.
    EXPECT_EQ(Content(dpb), c.expected) << ToUtf8(c.charset) << c.unicode;
  }
}

// Each line's entry, checked against the client's own tag numbers. Numeric
// items keep their whole value (num_buffers=300 once became 44) and every
// item has its length byte (online_dump once went without one).
TEST(BuildDPB, ParameterLinesEncodeTagLengthAndWholeValue) {
  // Numbers from 0 to 127 take one value byte; 128 and above and negatives take four little-endian
  // bytes, e.g. 70000 = 0x011170 gives 70 11 01 00 and -1 gives FF FF FF FF.
  struct Case {
    std::u16string line;
    Bytes expected;
  } cases[] = {
      {u"isc_dpb_sweep_interval=100", Dpb({{isc_dpb_sweep_interval, 4, 100, 0, 0, 0}})},
      {u"num_buffers=300", Dpb({{isc_dpb_num_buffers, 4, 0x2C, 0x01, 0, 0}})},
      {u"num_buffers=127", Dpb({{isc_dpb_num_buffers, 1, 127}})},
      {u"num_buffers=128", Dpb({{isc_dpb_num_buffers, 4, 128, 0, 0, 0}})},
      {u"num_buffers=256", Dpb({{isc_dpb_num_buffers, 4, 0, 1, 0, 0}})},
      {u" SQL_Dialect = 3 ", Dpb({{isc_dpb_sql_dialect, 1, 3}})},
      {u"verify=-1", Dpb({{isc_dpb_verify, 4, 0xFF, 0xFF, 0xFF, 0xFF}})},
      {u"force_write=+1", Dpb({{isc_dpb_force_write, 1, 1}})},
      {u"dbkey_scope=2147483647", Dpb({{isc_dpb_dbkey_scope, 4, 0xFF, 0xFF, 0xFF, 0x7F}})},
      {u"damaged=1", Dpb({{isc_dpb_damaged, 1, 1}})},
      {u"no_reserve=0", Dpb({{isc_dpb_no_reserve, 1, 0}})},
      {u"old_file_size=70000", Dpb({{isc_dpb_old_file_size, 4, 0x70, 0x11, 0x01, 0}})},
      {u"overwrite=1", Dpb({{isc_dpb_overwrite, 1, 1}})},
      {u"online_dump=1", Dpb({{isc_dpb_online_dump, 1, 1}})},
      {u"connect_timeout=15", Dpb({{isc_dpb_connect_timeout, 1, 15}})},
      {u"lc_messages=abc", Dpb({Item(isc_dpb_lc_messages, "abc")})},
      {u"license=l", Dpb({Item(isc_dpb_license, "l")})},
      {u"sys_user_name=s", Dpb({Item(isc_dpb_sys_user_name, "s")})},
      {u"encrypt_key=k", Dpb({Item(isc_dpb_encrypt_key, "k")})},
      {u"user_name=u", Dpb({Item(isc_dpb_user_name, "u")})},
      {u"password=p=q", Dpb({Item(isc_dpb_password, "p=q")})},
      {u"password_enc=e", Dpb({Item(isc_dpb_password_enc, "e")})},
      {u"old_file_name=/tmp/f", Dpb({Item(isc_dpb_old_file, "/tmp/f")})},
      {u"lc_ctype=UTF8", Dpb({Item(isc_dpb_lc_ctype, "UTF8")})},
      {u"process_name=app", Dpb({Item(isc_dpb_process_name, "app")})},
      {u"sql_role_name=r\u00e9", Dpb({Item(isc_dpb_sql_role_name, "r\xC3\xA9")})},
      {u"activate_shadow=ignored", Dpb({{isc_dpb_activate_shadow, 1, 0}})},
      {u"delete_shadow=", Dpb({{isc_dpb_delete_shadow, 1, 0}})},
      {u"begin_log=x", Dpb({{isc_dpb_begin_log, 1, 0}})},
      {u"quit_log=x", Dpb({{isc_dpb_quit_log, 1, 0}})},
      {u"sweep=x", Dpb({{isc_dpb_sweep, 1, isc_dpb_records}})},
      {u"  UTF8_FILENAME  ", Dpb({{isc_dpb_utf8_filename, 0}})},
      {u"isc_dpb_utf8_filename=", Dpb({{isc_dpb_utf8_filename, 0}})},
      {u"WireCompression=TRUE", Dpb({Item(isc_dpb_config, "WireCompression=True")})},
      {u"wirecompression=false", Dpb({Item(isc_dpb_config, "WireCompression=False")})},
      // Skipped: no "=" (other than utf8_filename), empty name.
      {u"num_buffers", Dpb({})},
      {u" =5", Dpb({})},
      {u"", Dpb({})},
  };
  // Names are trimmed, matched without regard to case and with or without the isc_dpb_ prefix;
  // flag items ignore their value and send 0, sweep sends isc_dpb_records, utf8_filename has no
  // value, and WireCompression becomes a config text.
  for (const auto& c : cases) EXPECT_EQ(LinesDpb({c.line}), c.expected) << ToUtf8(c.line);
}

// Regression: values 128 to 255 went in one byte, which the client reads
// as signed (num_buffers=200 arrived as -56). Every numeric item's bytes,
// read back by the client's own isc_vax_integer, give the value written.
TEST(BuildDPB, NumericValuesReadBackWholeByTheClient) {
  TGDSList list;
  // Loads the Firebird client library by name, so this test needs that library present to run.
  TGDS* client = list.GetGDS(u"libfbclient.so");
  for (int32_t value : {0, 1, 127, 128, 200, 255, 256, 300, 32768, -1, -128, INT_MAX, INT_MIN}) {
    for (const char16_t* name : {u"num_buffers", u"sql_dialect", u"isc_dpb_sweep_interval"}) {
      const std::u16string line = name + (u"=" + Widen(std::to_string(value)));
      const Bytes dpb = LinesDpb({line});
      ASSERT_GE(dpb.size(), 3u);
      // The length byte must account for every byte after it, proving the line produced exactly
      // one item and nothing trailing.
      ASSERT_EQ(dpb.size(), 3u + dpb[2]) << ToUtf8(line);
      const auto* bytes = reinterpret_cast<const ISC_SCHAR*>(dpb.data() + 3);
      // isc_vax_integer reads the bytes as a signed little-endian number of the given length, so a
      // one-byte 200 would come back as -56.
      EXPECT_EQ(client->isc_vax_integer(bytes, dpb[2]), value) << ToUtf8(line);
    }
  }
}

TEST(BuildDPB, ClientVersionGates) {
  // Wire compression only for 3.0 <= client < 6.0.
  EXPECT_EQ(LinesDpb({u"WireCompression=True"}, kFB25), Dpb({}));
  EXPECT_EQ(LinesDpb({u"WireCompression=True"}, kFB60), Dpb({}));
  // Login names in UTF-8 for 3.0 <= client < 6.0, the role (fixed entry
  // and line) for 2.5 <= client < 6.0, else in the system code page (the
  // same bytes when the locale's character set is UTF-8).
  const std::u16string text = u"\u00e9";
  // The system code page form of the same text; under a UTF-8 locale it equals utf8, making those
  // cases indistinguishable.
  const std::string utf8 = ToUtf8(text), ansi = IBCCall::StringToAnsi(text);
  struct Case {
    int64_t version;
    const std::string& login;
    const std::string& role;
  } cases[] = {{0, ansi, ansi}, {kFB25, ansi, utf8}, {kFB30, utf8, utf8}, {kFB60, ansi, ansi}};
  // The role appears twice in the expectation, once as the fixed entry and once from this line,
  // and both take the role's encoding.
  std::vector<std::u16string> lines{u"sql_role_name=" + text, u"lc_messages=" + text};
  for (const auto& c : cases) {
    TDPBSettings s;
    s.Username = s.Password = s.Role = text;
    s.Params = lines;
    s.ClientVersion = c.version;
    TDPB dpb;
    BuildDPB(dpb, s);
    EXPECT_EQ(Content(dpb), Dpb({Item(isc_dpb_user_name, c.login), Item(isc_dpb_password, c.login),
                                 Item(isc_dpb_sql_role_name, c.role), Item(isc_dpb_sql_role_name, c.role),
                                 Item(isc_dpb_lc_messages, ansi)}))
        << c.version;
  }
}

TEST(BuildDPB, RefusesUnknownUnsupportedAndMalformedLines) {
  struct Case {
    std::u16string line;
    std::u16string message;
  } cases[] = {
      {u"page_size=4096", u"Unsupported DPB constant (isc_dpb_page_size)"},
      {u"isc_dpb_set_db_readonly=1", u"Unsupported DPB constant (isc_dpb_set_db_readonly)"},
      {u"foo=1", u"Unknown DPB constant (foo)"},
      {u"isc_dpb_=1", u"Unknown DPB constant ()"},
      {u"config=x", u"Unknown DPB constant (config)"},
      // Numbers the Firebird client reads as another item (trusted_role,
      // org_filename, auth_plugin_list) are not sent to it.
      {u"instance_name=x", u"Unsupported DPB constant (isc_dpb_instance_name)"},
      {u"old_overwrite=1", u"Unsupported DPB constant (isc_dpb_old_overwrite)"},
      {u"sys_encrypt_password=x", u"Unsupported DPB constant (isc_dpb_sys_encrypt_password)"},
      {u"WireCompression=yes", u"Invalid WireCompression value \"yes\": expected true or false"},
      {u"WireCompression=", u"Invalid WireCompression value \"\": expected true or false"},
  };
  // Unknown names are absent from the tag table and quoted as typed; unsupported ones are known
  // names BuildDPB refuses, quoted with the isc_dpb_ prefix; config is refused as a line even
  // though WireCompression produces that item.
  for (const auto& c : cases) EXPECT_EQ(LineError(c.line), c.message) << ToUtf8(c.line);

  // Integers outside the 32-bit signed range count as invalid, e.g. 2147483648 is one past
  // INT_MAX.
  for (std::u16string value : {u"", u"abc", u"1x", u"-", u"2147483648", u"-2147483649"}) {
    std::vector<std::u16string> lines{u"num_buffers=" + value};
    TDPBSettings s;
    s.Params = lines;
    EXPECT_EQ(BuildError<EConvertError>(s), u"'" + value + u"' is not a valid integer value");
  }
  // An InterBase client numbers these items as the table does.
  EXPECT_EQ(LinesDpb({u"instance_name=x", u"old_overwrite=1"}, 0, false), Dpb({Item(75, "x"), {76, 1, 1}}));
}

// A value longer than its length byte once wrapped: its length byte held
// the length mod 256 and the rest of the value was read as further items.
TEST(BuildDPB, RefusesValuesTooLongForTheLengthByte) {
  const std::u16string max(255, u'x'), over(256, u'x');
  // Each character takes two bytes in UTF-8, so 128 of them need 256 bytes, one over the limit.
  const std::u16string wide(128, u'\u00e9');  // 128 characters, 256 bytes
  // 255 bytes is the most one length byte can describe, and it passes unchanged.
  EXPECT_EQ(LinesDpb({u"lc_messages=" + max}), Dpb({Item(isc_dpb_lc_messages, std::string(255, 'x'))}));

  // `utf8`: the value goes in UTF-8 with a 3.0 client, so the 128-character
  // text needs 256 bytes whatever the locale.
  struct Case {
    std::u16string_view field;
    std::u16string item;
    bool utf8;
  } cases[] = {
      {u"user", u"isc_dpb_user_name", true},     {u"password", u"isc_dpb_password", true},
      {u"role", u"isc_dpb_sql_role_name", true}, {u"charset", u"isc_dpb_lc_ctype", false},
      {u"line", u"isc_dpb_lc_messages", false},
  };
  for (const auto& c : cases) {
    for (const std::u16string* text : {&over, &wide}) {
      // Charset and line values go in the system code page, where this text need not be 256 bytes,
      // so only the 256-character ASCII text tests them.
      if (text == &wide && !c.utf8) continue;
      const std::u16string& value = *text;
      std::vector<std::u16string> lines;
      TDPBSettings s;
      s.ClientVersion = kFB30;
      if (c.field == u"user") s.Username = value;
      if (c.field == u"password") s.Password = value;
      if (c.field == u"role") s.Role = value;
      if (c.field == u"charset") s.Charset = value;
      if (c.field == u"line") lines.push_back(u"lc_messages=" + value);
      s.Params = lines;
      const std::u16string msg = BuildError(s);
      EXPECT_EQ(msg, u"Value too long for DPB item " + c.item + u" (256 bytes, at most 255)");
      // The message names the item, its size and the limit but never echoes the value, which may
      // be a password.
      EXPECT_EQ(msg.find(u"xxx"), std::u16string::npos);  // the value never shows
    }
  }
}

TEST(BuildDPB, GrowsInStepsAndRefusesAnOversizedBuffer) {
  // 20 items of 257 bytes: 5141 bytes pass two 2048-byte steps.
  std::vector<std::u16string> lines(20, u"lc_messages=" + std::u16string(255, u'm'));
  TDPBSettings s;
  s.Params = lines;
  TDPB dpb;
  BuildDPB(dpb, s);
  EXPECT_EQ(dpb.Length(), 1 + 20 * 257);
  EXPECT_EQ(dpb.Capacity(), 3 * TDPB::kGrowStep);
  // The last item begins after the version byte and nineteen full items.
  EXPECT_EQ(dpb.Data()[1 + 19 * 257], isc_dpb_lc_messages);
  EXPECT_EQ(dpb.Data()[1 + 19 * 257 + 1], 255);

  // 128 such items pass the client's 16-bit length.
  lines.resize(128, lines.front());
  s.Params = lines;
  EXPECT_EQ(BuildError(s), u"Database parameter buffer too long (32897 bytes, at most 32767)");
}

TEST(BuildDPB, FailedBuildKeepsThePreviousBuffer) {
  // The first bad line is valid, so the check shows a partly built buffer never replaces the
  // previous content when a later line fails.
  std::vector<std::u16string> good{u"num_buffers=300"}, bad{u"sql_dialect=3", u"foo=1"};
  TDPBSettings s;
  s.Params = good;
  TDPB dpb;
  BuildDPB(dpb, s);
  const Bytes before = Content(dpb);
  s.Params = bad;
  EXPECT_THROW(BuildDPB(dpb, s), Exception);
  EXPECT_EQ(Content(dpb), before);
}

// The buffer that held a password is overwritten when it is restarted, and
// a moved-from buffer holds nothing.
TEST(TDPB, PasswordBytesDoNotOutliveTheirUse) {
  TDPB dpb;
  dpb.Begin();
  dpb.AppendItem(isc_dpb_password, "secret");
  dpb.Begin();
  // Scans the whole capacity, not just Length, so stale bytes past the restarted content would
  // also be found.
  const std::string all(reinterpret_cast<const char*>(dpb.Data()), dpb.Capacity());
  EXPECT_EQ(all.find("secret"), std::string::npos);
  EXPECT_EQ(dpb.Length(), 1);

  dpb.AppendItem(isc_dpb_password, "secret");
  TDPB moved = std::move(dpb);
  EXPECT_EQ(dpb.Data(), nullptr);
  EXPECT_EQ(dpb.Length(), 0);
  // Version byte + tag + length byte + six characters = 9.
  EXPECT_EQ(moved.Length(), 9);
  moved.Clear();
  // Clear releases the storage, leaving no pointer, just as a move leaves the source.
  EXPECT_EQ(moved.Data(), nullptr);
}

TEST(DPBNames, LookUpByNameAndTag) {
  // DPBNames is indexed by tag number, giving the name without its isc_dpb_ prefix.
  EXPECT_EQ(IBCClasses::DPBNames[isc_dpb_num_buffers], u"num_buffers");
  EXPECT_EQ(IBCClasses::DPBNames[85], u"sys_encrypt_password");
  EXPECT_EQ(IBCClasses::FindDPBTag(u"utf8_filename"), isc_dpb_utf8_filename);
  EXPECT_EQ(IBCClasses::FindDPBTag(u"old_file_name"), isc_dpb_old_file);
  // FindDPBTag returns 0 for no match and matches case exactly, unlike the trimmed, case-blind
  // parameter lines above.
  EXPECT_EQ(IBCClasses::FindDPBTag(u""), 0);  // empty entries never match
  EXPECT_EQ(IBCClasses::FindDPBTag(u"Num_Buffers"), 0);
}

// ---- Attach path ------------------------------------------------------------

// Sets the process-wide port flag for one test and puts it back.
class ForcedPort {
 public:
  // exchange sets the flag and returns its previous value in one step; the destructor restores it
  // even when an expectation fails, so later tests see the original setting.
  explicit ForcedPort(bool on) : FOld(IBCClasses::ForceUsingDefaultPort.exchange(on)) {}
  ~ForcedPort() { IBCClasses::ForceUsingDefaultPort = FOld; }

 private:
  bool FOld;
};

// Pins the flag's type so the exchange and restore above remain atomic operations.
static_assert(std::is_same_v<decltype(IBCClasses::ForceUsingDefaultPort), std::atomic<bool>>);

TEST(BuildAttachPath, ComposesEveryProtocolAndAddressFamily) {
  using P = TIBCProtocol;
  struct Case {
    std::u16string server, port;
    P protocol;
    std::u16string database;
    bool fb3;
    TIPVersion ip;
    bool forced;
    std::u16string expected;
  } cases[] = {
      {u"", u"3050", P::TCP, u"srv:/db/x.fdb", false, ivIPBoth, false, u"srv:/db/x.fdb"},
      {u"srv", u"3050", P::TCP, u"/db", false, ivIPBoth, false, u"srv:/db"},
      {u"srv", u"3050", P::TCP, u"/db", false, ivIPBoth, true, u"srv/3050:/db"},
      {u"srv", u"GDS_DB", P::TCP, u"/db", false, ivIPBoth, false, u"srv:/db"},
      {u"srv", u"0", P::TCP, u"/db", false, ivIPBoth, false, u"srv:/db"},
      {u"srv", u"", P::TCP, u"/db", false, ivIPBoth, true, u"srv:/db"},
      {u"srv", u"3051", P::TCP, u"/db", false, ivIPBoth, false, u"srv/3051:/db"},
      {u"srv/", u"3051", P::TCP, u"/db", false, ivIPBoth, false, u"srv/3051:/db"},
      {u"srv/3052", u"3051", P::TCP, u"/db", false, ivIPBoth, false, u"srv/3052:/db"},
      {u"srv", u"gds_db", P::NetBEUI, u"d", false, ivIPBoth, false, u"\\\\srv\\d"},
      {u"srv", u"px", P::NetBEUI, u"d", false, ivIPBoth, false, u"\\\\srv@px\\d"},
      {u"srv@", u"px", P::NetBEUI, u"d", false, ivIPBoth, false, u"\\\\srv@px\\d"},
      {u"srv@py", u"px", P::NetBEUI, u"d", false, ivIPBoth, false, u"\\\\srv@py\\d"},
      {u"srv", u"", P::SPX, u"d", false, ivIPBoth, false, u"srv@d"},
      {u"", u"", P::SPX, u"d", false, ivIPBoth, false, u"d"},
      {u"srv", u"3050", P::Local, u"/db", true, ivIPBoth, false, u"inet:///db"},
      {u"srv", u"3050", P::Local, u"/db", false, ivIPv4, false, u"/db"},
      {u"h6/3051", u"3050", P::TCP, u"db", false, ivIPv6, false, u"inet6://h6:3051/db"},
      {u"h4", u"3050", P::TCP, u"db", false, ivIPv4, false, u"inet4://h4:3050/db"},
      {u"h4", u"", P::SPX, u"db", false, ivIPv4, false, u"inet4://h4/db"},
      {u"", u"", P::TCP, u"db", false, ivIPv6, false, u"inet6://db"},
      {u"", u"3050", P::TCP, u"db", false, ivIPv6, false, u"inet6://:3050/db"},
      {u"srv", u"3051", P::TCP, u"xnet://db", true, ivIPv4, false, u"xnet://db"},
  };
  for (const auto& c : cases) {
    // Created inside the loop, so each case sets its own flag and it is restored before the next.
    ForcedPort forced(c.forced);
    EXPECT_EQ(IBCClasses::BuildAttachPath(c.server, c.port, c.protocol, c.database, c.fb3, c.ip), c.expected)
        << ToUtf8(c.expected);
  }
}

// ---- Database strings -------------------------------------------------------

struct Parsed {
  std::u16string server, port;
  TIBCProtocol protocol;
  std::u16string database;
  // Defaulted equality lets EXPECT_EQ compare all four outputs, and the operator below prints them
  // when a case fails.
  bool operator==(const Parsed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Parsed& p) {
  return os << ToUtf8(p.server) << " | " << ToUtf8(p.port) << " | " << int(p.protocol) << " | "
            << ToUtf8(p.database);
}

Parsed Parse(std::u16string_view text, int index, bool parsePort = true) {
  // Starts from "old" values so each case shows which outputs ParseDatabaseString leaves
  // untouched.
  Parsed p{u"old", u"oldport", TIBCProtocol::Local, u"olddb"};
  IBCClasses::ParseDatabaseString(text, p.server, p.port, p.protocol, p.database, parsePort, index);
  return p;
}

TEST(ParseDatabaseString, SplitsAtTheGivenSeparator) {
  using P = TIBCProtocol;
  struct Case {
    std::u16string text;
    int index;
    bool parsePort;
    // The index is the 1-based position where the database begins, so the separator sits just
    // before it; for "srv:/db" with 5 the colon is character 4 and the database "/db" starts at
    // character 5.
    Parsed expected;
  } cases[] = {
      {u"srv/3051:/db/x.fdb", -1, true, {u"", u"3050", P::TCP, u"srv/3051:/db/x.fdb"}},
      {u"srv:/db", 5, true, {u"srv", u"3050", P::TCP, u"/db"}},
      {u"srv/3051:/db", 10, true, {u"srv", u"3051", P::TCP, u"/db"}},
      {u"srv/3051:/db", 10, false, {u"srv/3051", u"oldport", P::TCP, u"/db"}},
      {u"srv/:/db", 6, true, {u"srv/", u"3050", P::TCP, u"/db"}},
      {u"[::1]/3051:/db", 12, true, {u"[::1]", u"3051", P::TCP, u"/db"}},
      {u"srv@c:\\db", 5, true, {u"srv", u"", P::SPX, u"c:\\db"}},
      {u"\\\\srv\\db", 7, true, {u"srv", u"gds_db", P::NetBEUI, u"db"}},
      {u"\\\\srv@px\\db", 10, true, {u"srv", u"px", P::NetBEUI, u"db"}},
      {u"\\\\\\db", 4, true, {u"", u"gds_db", P::NetBEUI, u"db"}},
      {u"srv:", 5, true, {u"srv", u"3050", P::TCP, u""}},
      // Another character at the separator: only the database changes.
      {u"abc", 3, true, {u"old", u"oldport", P::Local, u"c"}},
      // Malformed: the index points outside the text, or a pipe separator
      // without the two leading backslashes: no separator.
      {u"srv:/db", 0, true, {u"", u"3050", P::TCP, u"srv:/db"}},
      {u"srv:/db", 1, true, {u"", u"3050", P::TCP, u"srv:/db"}},
      {u"srv:/db", 9, true, {u"", u"3050", P::TCP, u"srv:/db"}},
      {u"srv:/db", INT_MAX, true, {u"", u"3050", P::TCP, u"srv:/db"}},
      {u"srv:/db", INT_MIN, true, {u"", u"3050", P::TCP, u"srv:/db"}},
      {u"", 2, true, {u"", u"3050", P::TCP, u""}},
      {u"a\\b", 3, true, {u"", u"3050", P::TCP, u"a\\b"}},
      {u"\\\\", 3, true, {u"", u"3050", P::TCP, u"\\\\"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Parse(c.text, c.index, c.parsePort), c.expected) << ToUtf8(c.text) << " @" << c.index;
}

TEST(ParseDatabaseString, EveryFormThroughItsSeparator) {
  using P = TIBCProtocol;
  struct Case {
    std::u16string text;
    Parsed expected;
  } cases[] = {
      {u"srv:/db/x.fdb", {u"srv", u"3050", P::TCP, u"/db/x.fdb"}},
      {u"srv/3051:/db/x.fdb", {u"srv", u"3051", P::TCP, u"/db/x.fdb"}},
      {u"srv:C:\\db\\x.fdb", {u"srv", u"3050", P::TCP, u"C:\\db\\x.fdb"}},
      {u"[::1]:/db", {u"[::1]", u"3050", P::TCP, u"/db"}},
      {u"[fe80::1]/3051:/db", {u"[fe80::1]", u"3051", P::TCP, u"/db"}},
      {u"\\\\srv\\db", {u"srv", u"gds_db", P::NetBEUI, u"db"}},
      {u"\\\\srv@3051\\d:\\x.gdb", {u"srv", u"3051", P::NetBEUI, u"d:\\x.gdb"}},
      {u"srv@vol:db", {u"srv", u"", P::SPX, u"vol:db"}},
      // Local paths, URLs and malformed strings go whole to the client.
      {u"/var/db/x.fdb", {u"", u"3050", P::TCP, u"/var/db/x.fdb"}},
      {u"/var/db/a:b.fdb", {u"", u"3050", P::TCP, u"/var/db/a:b.fdb"}},
      {u"x.fdb", {u"", u"3050", P::TCP, u"x.fdb"}},
      {u"inet://srv:3051//db", {u"", u"3050", P::TCP, u"inet://srv:3051//db"}},
      {u":/db", {u"", u"3050", P::TCP, u":/db"}},
      {u"\\\\srv", {u"", u"3050", P::TCP, u"\\\\srv"}},
      {u"\\\\\\db", {u"", u"3050", P::TCP, u"\\\\\\db"}},
      {u"[::1/db", {u"", u"3050", P::TCP, u"[::1/db"}},
      {u"", {u"", u"3050", P::TCP, u""}},
  };
  for (const auto& c : cases) {
    // DatabaseSeparatorIndex supplies the index, so these cases test finding and splitting
    // together: a colon after a bracketed IPv6 host or a plain name is the separator, while paths,
    // URLs and unmatched brackets yield none.
    const int index = IBCClasses::DatabaseSeparatorIndex(c.text);
    EXPECT_EQ(Parse(c.text, index), c.expected) << ToUtf8(c.text);
  }
}

}  // namespace
}  // namespace dbx
