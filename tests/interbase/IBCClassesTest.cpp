/* Tests of module IBCClasses that need no server: the TPB builder, the
 * readers of information replies, the name checks that guard SQL texts,
 * server version texts, and the connection's property protocol before it
 * attaches. */
#include <gtest/gtest.h>
#include <ibase.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "interbase/ExpectError.h"

namespace dbx {
namespace {

namespace IC = IBCClasses;
using Bytes = std::vector<uint8_t>;

using test::ExpectError;

/* ---- TPB ------------------------------------------------------------------ */

struct TPBCase {
  const char* Name;
  TCRIsolationLevel Level;
  bool ReadOnly;
  std::vector<std::u16string> Lines;
  bool Firebird;
  Bytes Expected;             // when Error is empty
  std::u16string_view Error;  // part of the refusal
};

TEST(IBCClassesTPB, BuildsTheBytesTheClientReadsOrRefuses) {
  const std::string t255(255, 'T');
  const std::string t256(256, 'T');
  Bytes lock255{3, 11, 255};
  lock255.insert(lock255.end(), t255.begin(), t255.end());
  // clang-format off
  const TPBCase cases[] = {
      {"read committed, read only", ilReadCommitted, true, {}, true, {3, 15, 17, 7, 8}, {}},
      {"snapshot, read write", ilSnapshot, false, {}, true, {3, 2, 7, 9}, {}},
      {"isolated", ilIsolated, false, {}, true, {3, 1, 9}, {}},
      {"custom wait and time-out", ilCustom, false, {u"wait", u"lock_timeout=5"}, true,
       {3, 6, 21, 4, 5, 0, 0, 0}, {}},
      {"prefix, case and blanks", ilCustom, false,
       {u" ISC_TPB_Concurrency ", u"isc_tpb_lock_timeout= 7 "}, true,
       {3, 2, 21, 4, 7, 0, 0, 0}, {}},
      // Firebird refuses a lock time-out together with nowait.
      {"time-out dropped after nowait", ilCustom, false, {u"nowait", u"lock_timeout=5"}, true,
       {3, 7}, {}},
      {"time-out dropped before nowait", ilCustom, false, {u"lock_timeout=5", u"nowait"}, true,
       {3, 7}, {}},
      {"time-out dropped with an isolation entry", ilReadCommitted, false, {u"lock_timeout=5"},
       true, {3, 15, 17, 7, 9}, {}},
      // A repeated tag was once found by searching the buffer for its byte.
      {"repeated time-out written once", ilCustom, false,
       {u"wait", u"lock_timeout=5", u"lock_timeout=9"}, true, {3, 6, 21, 4, 5, 0, 0, 0}, {}},
      {"nowait repeating the isolation entry", ilRepeatableRead, false, {u"nowait"}, true,
       {3, 2, 7, 9}, {}},
      {"table reservations with lock modes", ilCustom, false,
       {u"lock_write=T1", u"protected", u"lock_read=T2", u"shared"}, true,
       {3, 11, 2, 'T', '1', 4, 10, 2, 'T', '2', 3}, {}},
      {"table name of 255 bytes", ilCustom, false, {u"lock_write=" + FromUtf8(t255)}, true, lock255,
       {}},
      // The server reads a table name in the attachment's set: here WIN1252.
      {"table name in the connection's set", ilCustom, false, {u"lock_read=T\u00C4B"}, true,
       {3, 10, 3, 'T', 0xC4, 'B'}, {}},
      {"table name the set cannot hold", ilCustom, false, {u"lock_read=T\u65E5"}, true, {},
       u"Character U+65E5 at unit offset 1 has no code in character set CP1252"},
      {"table name of 256 bytes", ilCustom, false, {u"lock_write=" + FromUtf8(t256)}, true, {},
       u"isc_tpb_lock_write is longer than 255 bytes"},
      {"bad time-out", ilCustom, false, {u"wait", u"lock_timeout=x"}, true, {},
       u"Invalid isc_tpb_lock_timeout value \"x\""},
      {"zero time-out", ilCustom, false, {u"lock_timeout=0"}, true, {},
       u"Invalid isc_tpb_lock_timeout"},
      {"negative time-out", ilCustom, false, {u"lock_timeout=-3"}, true, {},
       u"Invalid isc_tpb_lock_timeout"},
      {"time-out past 32 bits", ilCustom, false, {u"lock_timeout=4294967296"}, true, {},
       u"Invalid isc_tpb_lock_timeout"},
      {"unknown name", ilCustom, false, {u"foo"}, true, {}, u"Unknown TPB constant (foo)"},
      // A zero value byte once let an unknown name pass unnoticed.
      {"unknown name after a time-out", ilCustom, false, {u"wait", u"lock_timeout=5", u"foo"}, true,
       {}, u"Unknown TPB constant (foo)"},
      // Firebird reads item 21 as lock_timeout, not no_savepoint.
      {"no_savepoint on Firebird", ilCustom, false, {u"no_savepoint"}, true, {},
       u"Unsupported TPB constant (isc_tpb_no_savepoint)"},
      {"no_savepoint on InterBase", ilCustom, false, {u"no_savepoint"}, false, {3, 21}, {}},
      {"time-out on InterBase", ilCustom, false, {u"lock_timeout=5"}, false, {},
       u"Unsupported TPB constant (isc_tpb_lock_timeout)"},
      {"verb_time", ilCustom, false, {u"verb_time"}, true, {},
       u"Unsupported TPB constant (isc_tpb_verb_time)"},
      {"dirty read", ilReadUnCommitted, false, {}, true, {},
       u"Unsupported transaction isolation level"},
  };
  // clang-format on
  // The connection's EncodeSQL on a WIN1252 connection.
  const auto win1252 = [](std::u16string_view Name) { return IBCCall::EncodeClientText(Name, 1252); };
  for (const TPBCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Error.empty()) {
      EXPECT_EQ(IC::BuildTPB(c.Level, c.ReadOnly, c.Lines, c.Firebird, win1252), c.Expected);
    } else {
      ExpectError([&] { IC::BuildTPB(c.Level, c.ReadOnly, c.Lines, c.Firebird, win1252); }, c.Error);
    }
  }
}

TEST(IBCClassesTPB, ParameterTextSplitsOutsideQuotes) {
  EXPECT_EQ(IC::SplitParamLines(u" wait; lock_write='A;B'\r\n\r\nlock_read=\"C\nD\" ;"),
            (std::vector<std::u16string>{u"wait", u"lock_write='A;B'", u"lock_read=\"C\nD\""}));
  EXPECT_EQ(IC::JoinParamLines({u"a=1", u"b"}), u"a=1\r\nb");
}

/* ---- Information replies ------------------------------------------------- */

TEST(IBCClassesInfo, IntegerRepliesAreReadWholeAndBounded) {
  struct Case {
    const char* Name;
    Bytes Reply;
    uint8_t Item;
    int64_t Expected;
    std::u16string_view Error;
  } cases[] = {
      {"length 1", {14, 1, 0, 200, 1}, 14, 200, {}},
      {"length 2, negative", {14, 2, 0, 0xFE, 0xFF, 1}, 14, -2, {}},
      {"length 4", {22, 4, 0, 0x10, 0x27, 0, 0, 1}, 22, 10000, {}},
      // An 8-byte value was once cut to its low half.
      {"length 8", {107, 8, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1}, 107, 4294967298, {}},
      {"length 0", {52, 0, 0, 1}, 52, 0, {}},
      {"base level", {13, 2, 0, 1, 9, 1}, 13, 9, {}},
      // Regression: a reply that was an error or cut short read as 0.
      {"dialect item unknown to the server", {isc_info_error, 5, 0, 0x14, 0, 0, 0, 0, 1}, 62, 1, {}},
      {"dialect item truncated", {isc_info_truncated}, 62, 0, u"item 62 was truncated"},
      {"item truncated", {isc_info_truncated}, 14, 0, u"The reply to database information item 14 was truncated"},
      {"item unknown to the server",
       {isc_info_error, 5, 0, 0x14, 0, 0, 0, 0, 1},
       14,
       0,
       u"The server did not answer database information item 14"},
      {"item missing", {isc_info_end}, 14, 0, u"did not answer database information item 14"},
      {"another item", {15, 1, 0, 7, 1}, 14, 0, u"did not answer database information item 14"},
      {"length 3", {14, 3, 0, 1, 2, 3, 1}, 14, 0, u"Unsupported length"},
      {"length past the reply", {14, 4, 0, 1, 2}, 14, 0, u"Malformed information reply"},
      {"no room for the length", {14, 4}, 14, 0, u"Malformed information reply"},
      {"base level too short", {13, 1, 0, 1}, 13, 0, u"Malformed information reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Error.empty())
      EXPECT_EQ(IC::InfoInteger(c.Reply, c.Item), c.Expected);
    else
      ExpectError([&] { IC::InfoInteger(c.Reply, c.Item); }, c.Error);
  }
}

TEST(IBCClassesInfo, TextAndListRepliesStayInsideTheReply) {
  EXPECT_EQ(IC::InfoText(Bytes{12, 7, 0, 1, 5, 'L', 'I', '-', 'V', '3', 1}, 12), "LI-V3");
  // Only the Firebird version may be unknown (to servers that are not
  // Firebird); anything else that does not answer the item is an error.
  EXPECT_EQ(IC::InfoText(Bytes{isc_info_error, 5, 0, 0x14, 0, 0, 0, 0, 1}, 103), "");
  ExpectError(
      [] {
        IC::InfoText(Bytes{isc_info_error, 5, 0, 0x14, 0, 0, 0, 0, 1}, 12);
      },
      u"did not answer database information item 12");
  ExpectError([] { IC::InfoText(Bytes{isc_info_truncated}, 103); }, u"item 103 was truncated");
  ExpectError([] { IC::InfoText(Bytes{isc_info_end}, 12); }, u"did not answer");
  ExpectError(
      [] {
        IC::InfoText(Bytes{12, 7, 0, 1, 9, 'L', 'I', '-', 'V', '3', 1}, 12);
      },
      u"Malformed information reply");
  EXPECT_EQ(IC::InfoDBSiteName(Bytes{4, 8, 0, 2, 2, 'd', 'b', 3, 'h', 'o', 's', 1}), "hos");

  EXPECT_EQ(IC::InfoTableCounts(Bytes{23, 12, 0, 128, 0, 5, 0, 0, 0, 131, 0, 0, 0, 0, 0, 1}, 23),
            (std::vector<std::u16string>{u"128=5", u"131=0"}));
  ExpectError(
      [] {
        IC::InfoTableCounts(Bytes{23, 12, 0, 128, 0, 5, 0, 0, 0}, 23);
      },
      u"Malformed information reply");

  EXPECT_EQ(IC::InfoUserNames(Bytes{53, 3, 0, 2, 'A', 'B', 53, 2, 0, 1, 'C', 1}),
            (std::vector<std::string>{"AB", "C"}));
  ExpectError(
      [] {
        IC::InfoUserNames(Bytes{53, 3, 0, 2, 'A', 'B', 53, 9, 0, 8, 'C'});
      },
      u"Malformed information reply");
  // A list that ran out of room is not a shorter list.
  ExpectError(
      [] {
        IC::InfoUserNames(Bytes{53, 3, 0, 2, 'A', 'B', isc_info_truncated});
      },
      u"item 53 was truncated");
  ExpectError([] { IC::InfoTableCounts(Bytes{isc_info_truncated, 0, 0}, 23); }, u"item 23 was truncated");
  ExpectError(
      [] {
        IC::InfoActiveTransactions(Bytes{isc_info_error, 0, 0, 1});
      },
      u"did not answer database information item 109");

  EXPECT_EQ(IC::InfoActiveTransactions(Bytes{109, 4, 0, 7, 0, 0, 0, 109, 8, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}),
            (std::vector<std::u16string>{u"7", u"4294967297"}));
  EXPECT_EQ(IC::InfoTransactionId(Bytes{4, 8, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}), 8589934593);
  ExpectError(
      [] {
        IC::InfoTransactionId(Bytes{4, 2, 0, 1, 0, 1});
      },
      u"Unsupported length of TransactionID (isc_info_tra_id)");
}

/* ---- Names and versions -------------------------------------------------- */

TEST(IBCClassesNames, CharsetNamesCannotChangeTheQuery) {
  EXPECT_NE(IC::CharsetQuerySQL(u"win1252").find(u"AND (CST.RDB$CHARACTER_SET_NAME = UPPER('win1252'))"),
            std::u16string::npos);
  EXPECT_NE(IC::CharsetQuerySQL(u"").find(u"(CST.RDB$CHARACTER_SET_NAME = DB.RDB$CHARACTER_SET_NAME)"),
            std::u16string::npos);
  for (std::u16string_view bad : {u"UTF8') OR ('1'='1", u"UTF-8", u"WIN 1252", u"ÄÖ"}) {
    SCOPED_TRACE(ToUtf8(bad));
    EXPECT_FALSE(IC::IsCharsetName(bad));
    ExpectError([&] { IC::CharsetQuerySQL(bad); }, u"Invalid character set name");
  }
}

TEST(IBCClassesNames, SavepointNamesAreIdentifiers) {
  EXPECT_EQ(IC::SavepointName(u"sp 1", 3), u"\"sp 1\"");
  EXPECT_EQ(IC::SavepointName(u"a\"; DROP TABLE T; --", 3), u"\"a\"\"; DROP TABLE T; --\"");
  EXPECT_EQ(IC::SavepointName(u"SP_1$", 1), u"SP_1$");
  ExpectError([] { IC::SavepointName(u"sp 1", 1); }, u"Invalid savepoint name");
  ExpectError([] { IC::SavepointName(u"1sp", 1); }, u"Invalid savepoint name");
  ExpectError([] { IC::SavepointName(u"", 3); }, u"Savepoint name is empty");
  ExpectError([] { IC::SavepointName(std::u16string(64, u'a'), 3); }, u"too long");
}

TEST(IBCClassesNames, ServerVersionTexts) {
  struct Case {
    std::u16string_view Text;
    bool Ok;
    std::u16string_view Version;
    int32_t Major, Minor;
  } cases[] = {
      {u"LI-V3.0.7.3 Firebird 3.0", true, u"3.0.7.3", 3, 0},
      {u"WI-V10.0.1.335", true, u"10.0.1.335", 10, 0},
      {u"LI-V2.5.9.27139 Firebird 2.5", true, u"2.5.9.27139", 2, 5},
      {u"short", false, {}, 0, -1},
      {u"no dots here", false, {}, 0, -1},
      {u"LI-V3.", false, {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    std::u16string version;
    int32_t major = 0, minor = -1;
    EXPECT_EQ(IC::ParseServerVersion(c.Text, version, major, minor), c.Ok);
    EXPECT_EQ(version, c.Version);
    EXPECT_EQ(major, c.Major);
    EXPECT_EQ(minor, c.Minor);
  }
}

// Bytes per character by the server kind: Firebird's
// RDB$BYTES_PER_CHARACTER, and InterBase's own numbering of ids 59 and 64.
TEST(IBCClassesNames, BytesPerCharacter) {
  const struct {
    int Id;
    bool Firebird;
    std::u16string_view Column;
    int32_t Major;
    int Bytes;
  } cases[] = {
      {3, true, u"NAME", 3, 3},
      {3, true, u"RDB$RELATION_NAME", 3, 3},
      {3, true, u"RDB$RELATION_NAME", 8, 1},
      {4, true, u"", 3, 4},
      {44, true, u"", 3, 2},
      {53, true, u"", 3, 1},
      {59, true, u"", 3, 1},
      {59, false, u"", 3, 4},
      {64, true, u"", 3, 1},
      {64, false, u"", 3, 2},
      {67, true, u"", 3, 2},
      {68, true, u"", 3, 2},
      {69, true, u"", 3, 4},
      {69, false, u"", 3, 4},
      {7, true, u"", 3, 1},
      {71, true, u"", 3, 1},
      {-1, false, u"", 3, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IC::CharsetBytesPerChar(c.Id, c.Firebird, c.Column, c.Major), c.Bytes) << c.Id << c.Firebird;
  // Only the ids the kinds count apart need the server kind.
  for (int id = -1; id <= 71; ++id)
    EXPECT_EQ(IBCCall::CharsetWidthNeedsServerKind(id), id == 8 || id == 59 || id == 64) << id;
}

// A CHAR's value ends after its last character, told apart by its set's
// own encoding, whatever padding follows. Faults pinned: a lead byte read
// at the wrong width (a Shift-JIS kana of one byte as two, a Shift-JIS
// lead 0x9F or a trail byte below 0x80 as a character, an EUC-JP
// character of three bytes as two, a GB18030 character of four bytes as
// two, or one of two as four where its second byte is no digit), a word of
// ASCII stepped over past the last character, a character cut by the end
// counted past it (a GB18030 lead's second byte read past the end).
TEST(IBCClassesNames, FixedCharsEndAfterTheirLastCharacter) {
  using enum TCharScan;
  const auto blanks = [](size_t n) { return std::string(n, ' '); };
  const struct {
    TCharScan Scan;
    std::string Text;
    int32_t Chars, Bytes;
  } cases[] = {
      {Utf8, blanks(20), 5, 5},
      {Utf8, "ab" + blanks(18), 5, 5},
      {Utf8,
       "\xC3\xB1\xE6\x97\xA5\xF0\x9F\x98\x80"
       "ab" +
           blanks(9),
       5, 11},
      {Utf8, "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5", 5, 15},
      {Utf8,
       "abcdefgh"
       "\xE6\x97\xA5" +
           blanks(21),
       9, 11},
      {Utf8, "abcdefghijkl" + blanks(28), 10, 10},
      {Utf8,
       "abcdefgh"
       "ijk",
       8, 8},
      {Utf8, "abcdefghij", 3, 3},
      {Utf8, "a\xF0\x9F", 2, 3},
      {ShiftJis, "\xB1\x82\xA0" + blanks(7), 5, 6},
      {ShiftJis, "\x93\xFA\x96{" + blanks(6), 5, 7},
      {ShiftJis, "\xE0\x40\xFC\x40" + blanks(6), 2, 4},
      {ShiftJis,
       "\x9F\x40"
       "ab" +
           blanks(2),
       3, 4},
      {EucJp, "\x8F\xB0\xA1\x8E\xB1\xC6\xFC" + blanks(3), 4, 8},
      {EucJp, "\x8F\xB0\xA1" + blanks(3), 1, 3},
      {DoubleByte,
       "\xC7\xD1"
       "a\xB1\xB9" +
           blanks(5),
       5, 7},
      {DoubleByte, "\x81\x40\xFE\xA1", 2, 4},
      {Gb18030,
       "\x81\x30\x8A\x39\xC8\xD5"
       "a" +
           blanks(13),
       3, 7},
      {Gb18030, "\x94\x39\xFC\x36\xFE\x30\x81\x30" + blanks(8), 3, 9},
      {Gb18030, "\x81\x40\x81\x3A\x81\x2F\xFE\xFE" + blanks(6), 4, 8},
      {Gb18030, "abcdefgh\x81\x30\x8A\x39" + blanks(4), 10, 13},
      {Gb18030, "a\x81", 3, 2},
      {Gb18030, "\xC8\xD5\x81", 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Scan));
    SCOPED_TRACE(c.Text);
    // Exactly the text's bytes: a scan reading past them is a heap overflow.
    const auto size = static_cast<int32_t>(c.Text.size());
    const auto bytes = std::make_unique<uint8_t[]>(c.Text.size());
    std::memcpy(bytes.get(), c.Text.data(), c.Text.size());
    const uint8_t* text = bytes.get();
    EXPECT_EQ(IC::FixedCharBytes(c.Scan, text, size, c.Chars), c.Bytes);
    EXPECT_EQ((IC::TFixedChars{c.Scan, c.Chars}.ValueBytes(text, size)), c.Bytes);
    EXPECT_EQ((IC::TFixedChars{None, c.Chars}.ValueBytes(text, size)), size);
  }
  // Each id's scan by the server kind: 59 is WIN1256 on Firebird, UTF8 on
  // InterBase; 67 GBK, 68 CP943C, 69 GB18030.
  const struct {
    int Id;
    bool Firebird;
    TCharScan Scan;
  } sets[] = {{0, true, None},        {2, true, None},      {3, true, Utf8},        {4, true, Utf8},
              {5, true, ShiftJis},    {6, true, EucJp},     {44, true, DoubleByte}, {56, true, DoubleByte},
              {57, true, DoubleByte}, {53, true, None},     {59, true, None},       {59, false, Utf8},
              {64, true, None},       {64, false, None},    {67, true, DoubleByte}, {68, true, ShiftJis},
              {69, true, Gb18030},    {69, false, Gb18030}, {71, true, None},       {-1, true, None}};
  for (const auto& c : sets)
    EXPECT_EQ(IBCCall::GetCharsetWidth(c.Id, c.Firebird).Scan, c.Scan) << c.Id << c.Firebird;
}

/* ---- Connection before attaching ----------------------------------------- */

int32_t IntProp(TCRConnection& c, int Prop) {
  Variant v;
  c.GetProp(Prop, v);
  return v.AsInteger();
}

TEST(IBCClassesConnection, PropertiesBeforeAttaching) {
  auto c = TCRConnection::New<TGDSConnection>();
  // The character length is unknown before the first attach: callers that
  // divide by it (the maximum string size among them) once divided by zero.
  EXPECT_EQ(c->GetCharLength(), 1);
  EXPECT_EQ(IntProp(*c, prMaxStringSize), 32768);
  c->SetProp(prCharLength, Variant(int32_t(2)));
  EXPECT_EQ(IntProp(*c, prCharLength), 2);
  EXPECT_EQ(IntProp(*c, prMaxStringSize), 16384);
  c->SetProp(prCharLength, Variant(int32_t(0)));
  EXPECT_EQ(IntProp(*c, prCharLength), 0);
  ExpectError([&] { c->SetProp(prCharLength, Variant(int32_t(-1))); }, u"Invalid character length");

  c->SetProp(prCharset, Variant(u"WIN1252"));
  ExpectError([&] { c->SetProp(prCharset, Variant(u"UTF8') OR ('1'='1")); }, u"Invalid character set name");
  Variant v;
  c->GetProp(prCharset, v);
  EXPECT_EQ(v.AsWideString(), u"WIN1252");

  ExpectError([&] { c->SetProp(prProtocol, Variant(int32_t(4))); }, u"Invalid protocol");
  ExpectError([&] { c->SetProp(prSQLDialect, Variant(int32_t(4))); }, u"Invalid SQL dialect");
  ExpectError([&] { c->SetProp(prConnectionTimeout, Variant(int32_t(-1))); }, u"Invalid connection timeout -1");
  c->SetProp(prConnectionTimeout, Variant(int32_t(7)));
  EXPECT_EQ(IntProp(*c, prConnectionTimeout), 7);

  c->SetProp(prConnectionParams, Variant(u"num_buffers=300;sweep_interval=100"));
  EXPECT_EQ(c->GetParams(), (std::vector<std::u16string>{u"num_buffers=300", u"sweep_interval=100"}));

  ExpectError([&] { c->Ping(); }, u"Connection is not connected");
  ExpectError([&] { c->DatabaseInfo().PageSize(); }, u"Connection is not connected");
  EXPECT_FALSE(c->CheckIsValid());
}

// A handle whose client library failed to load was adopted all the same:
// the connection claimed to be attached with no library to reach it.
TEST(IBCClassesConnection, AdoptingAHandleWithoutItsLibraryAdoptsNothing) {
  auto c = TCRConnection::New<TGDSConnection>();
  c->SetProp(prClientLibrary, Variant(u"/nonexistent/libnoclient.so"));
  ExpectError([&] { c->SetDatabaseHandle(42); }, u"Cannot load client library");
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetDatabaseHandle(), 0u);
  EXPECT_EQ(c->GDS(), nullptr);
}

// Any connection's thread may set or read these while another attaches.
static_assert(std::is_same_v<decltype(IBCClasses::ForceUsingDefaultPort), std::atomic<bool>>);
static_assert(std::is_same_v<decltype(IBCCall::FirebirdDatabaseDetected), std::atomic<bool>>);

TEST(IBCClassesConnection, ForceUsingDefaultPortIsProcessWide) {
  auto a = TCRConnection::New<TGDSConnection>();
  auto b = TCRConnection::New<TGDSConnection>();
  a->SetProp(prForceUsingDefaultPort, Variant(true));
  Variant v;
  b->GetProp(prForceUsingDefaultPort, v);
  EXPECT_TRUE(v.AsBoolean());
  b->SetProp(prForceUsingDefaultPort, Variant(false));
  a->GetProp(prForceUsingDefaultPort, v);
  EXPECT_FALSE(v.AsBoolean());
}

TEST(IBCClassesAdministration, CreateDatabaseStatementQuotesEveryText) {
  const std::u16string_view clauses[] = {u"PAGE_SIZE 8192", u"DEFAULT CHARACTER SET UTF8"};
  EXPECT_EQ(IC::CreateDatabaseSQL(u"srv:/db/o'k.fdb", u"SYS'DBA", u"pa'ss", clauses),
            u"CREATE DATABASE 'srv:/db/o''k.fdb' USER 'SYS''DBA' PASSWORD 'pa''ss' "
            u"PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8");
  EXPECT_EQ(IC::CreateDatabaseSQL(u"/db/x.fdb", u"", u"", {}), u"CREATE DATABASE '/db/x.fdb'");
}

TEST(IBCClassesAdministration, OnlineDumpLinesAlternateNamesAndSizes) {
  EXPECT_EQ(IC::OnlineDumpLines(u"/d/a", true, {}),
            (std::vector<std::u16string>{u"online_dump=1", u"old_overwrite=1", u"old_file_name=/d/a"}));
  const std::vector<Variant> files{Variant(u"/d/b"), Variant(int32_t(1000)), Variant(u"/d/c")};
  EXPECT_EQ(IC::OnlineDumpLines(u"/d/a", false, files),
            (std::vector<std::u16string>{u"online_dump=1", u"old_overwrite=0", u"old_file_name=/d/a",
                                         u"old_file_name=/d/b", u"old_file_size=1000", u"old_file_name=/d/c"}));
  const std::vector<std::vector<Variant>> invalid{
      {Variant(int32_t(1000))},                                      // a size without a name
      {Variant(u"/d/b"), Variant(int32_t(1)), Variant(int32_t(2))},  // two sizes
      {Variant(1.5)}};                                               // another kind
  for (const auto& entries : invalid)
    ExpectError([&] { IC::OnlineDumpLines(u"/d/a", true, entries); }, u"Invalid AdditionalDumpFiles argument");
}

// Firebird has no online dump; its client would read the dump items as
// other items, and its server answers with an unrelated message.
TEST(IBCClassesAdministration, OnlineDumpIsRefusedWithAFirebirdClient) {
  auto c = TCRConnection::New<TGDSConnection>();
  c->SetProp(prClientLibrary, Variant(u"libfbclient.so"));
  c->SetProp(prDatabase, Variant(u"127.0.0.1:/nonexistent/x.fdb"));
  c->SetParams({u"num_buffers=300"});
  ExpectError([&] { c->OnlineDump(u"/tmp/dump", true, {}); },
              u"Online dump is not supported by the Firebird client library");
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetParams(), std::vector<std::u16string>{u"num_buffers=300"});
}

// Fault: the CREATE DATABASE statement and the attach path were converted
// with replacements for what their encoding cannot hold, so a database
// could be created or looked for under another name. Both are refused
// before any client call.
TEST(IBCClassesAdministration, PathsTheirEncodingCannotHoldAreRefusedBeforeAnyCall) {
  auto c = TCRConnection::New<TGDSConnection>();
  c->SetProp(prClientLibrary, Variant(u"libfbclient.so"));
  c->SetProp(prDatabase, Variant(u"/nonexistent/x" + std::u16string(1, char16_t(0xD800)) + u".fdb"));
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  IBCCall::ArmFault({"", 0, false, {}});  // counts the calls, fails none
  ExpectError([&] { c->CreateDatabase(); }, u"unpaired surrogate");
  ExpectError([&] { c->Connect(u""); }, u"unpaired surrogate at unit offset 14");
  EXPECT_EQ(IBCCall::FaultCallNames(), std::vector<std::string>{});
  EXPECT_FALSE(c->GetConnected());
}

TEST(IBCClassesAdministration, DropNeedsAnAttachedConnection) {
  auto c = TCRConnection::New<TGDSConnection>();
  ExpectError([&] { c->DropDatabase(); }, u"Can't perform operation on disconnected connection");
}

TEST(IBCClassesTransaction, StartNeedsAttachedConnections) {
  TGDSTransaction tr;
  ExpectError([&] { tr.StartTransaction(); }, u"There are no connections in the transaction");
  auto c = TCRConnection::New<TGDSConnection>();
  tr.AddConnection(c.get());
  ExpectError([&] { tr.StartTransaction(); }, u"Can't start transaction with closed connection");
  ExpectError([&] { tr.Commit(); }, u"Can't perform operation on inactive transaction");
  tr.SetProp(prIsolationLevel, Variant(int32_t(ilCustom)));
  tr.SetProp(prTransactionParams, Variant(u"wait;lock_timeout=5"));
  Variant v;
  tr.GetProp(prTransactionParams, v);
  EXPECT_EQ(v.AsWideString(), u"wait\r\nlock_timeout=5");
  tr.RemoveConnection(c.get());
}

}  // namespace
}  // namespace dbx
