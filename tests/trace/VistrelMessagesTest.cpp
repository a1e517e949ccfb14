/* The monitor stream as bytes on the wire, the send buffer's growth, the
 * pause after a failed connection attempt, and the send time-out. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Loopback.h"
#include "core/MemData.h"
#include "core/SqlTimeStamp.h"
#include "trace/VistrelMessages.h"

namespace dbx {
namespace {

using namespace tracetest;
using Clock = std::chrono::steady_clock;

// A packer connected to a loopback listener, and the listener's side.
struct Connected {
  // Declared before Packer, so the listener exists when the constructor connects and is destroyed
  // after the packer.
  Listener L;
  TSocketMessagePacker Packer;
  int Peer = -1;

  // Connecting must succeed or the constructor throws; Peer is the listener's side of the
  // connection, which stays -1 if Accept gets no connection.
  Connected() {
    Packer.SetHost(u"127.0.0.1");
    Packer.SetPort(L.Port());
    if (!Packer.Open()) throw std::runtime_error("cannot connect to the loopback listener");
    Peer = L.Accept(1000);
  }
  ~Connected() { close(Peer); }
  // What the packer sent, once it closed.
  std::string Received() {
    // The packer is closed before reading, so the peer side sees the end of the stream after the
    // last byte the packer sent.
    Packer.Close();
    return ReadAll(Peer);
  }
};

// Numbers go out as 32-bit big-endian words and strings as a 32-bit byte count followed by UTF-8,
// so the 25-character startup description is preceded by 00000019 and "/x" by 00000002.
TEST(VistrelMessagesTest, EachMessageKindHasItsBytes) {
  TStartupMessage startup;
  startup.Description = u"ABC monitoring is started";
  startup.ExeName = u"/x";

  TEventMessage finish;
  finish.EventType = etFinish;
  finish.Description = u"\u00e9";  // counted in UTF-8 bytes: 2

  TEventStartMessage bare;
  bare.EventType = 10;
  bare.EventID = 7;
  // It appears on the wire as 01020304, which shows the byte order.
  bare.StartTime = 0x01020304;

  TEventStartMessage full;
  full.EventType = 10;
  full.Description = u"Execute: S\r\n";
  // A negative ID is written in two's complement, so -1 becomes FFFFFFFF.
  full.EventID = -1;
  full.StartTime = 0xFFFFFFFE;
  full.ObjectID = 3;
  full.ObjectName = u"Cursor (3)";
  full.ObjectType = 4;
  full.ParentID = 1;
  full.ParentName = u"Connection (1)";
  full.ParentType = 1;
  full.SQL = u"S";
  full.Params = {{u"1", u"String[5]", u"IN", u"'hello'"}};
  full.CallStack = {u"a"};

  TEventEndMessage end;
  end.EventType = 10;
  end.EventID = 7;
  end.EndTime = 5;
  end.Failed = 1;
  end.ErrorText = u"boom";
  end.RowsAffected = 2;

  struct Case {
    const char* Name;
    const TMonitorMessage& Msg;
    std::string Bytes;
  };
  // Each start message has the same field order whatever is set: after the event ID and start time
  // come eleven words, and an empty string or list is a single zero count.
  const Case cases[] = {
      {"startup", startup,
       Hex("00000002 00000000 00000000 00000019") + "ABC monitoring is started" + Hex("00000002 2F78")},
      {"event", finish, Hex("00000001 00000000 00000001 00000002 C3A9")},
      {"start, no parameters or call stack", bare,
       Hex("00000004 00000000 0000000A 00000000  00000007 01020304 00000000 00000000"
           "00000000 00000000 00000000 00000000  00000000 00000000 00000000 00000000 00000000")},
      {"start", full,
       I32(4) + I32(0) + I32(10) + Str("Execute: S\r\n") + Hex("FFFFFFFF FFFFFFFE 00000003") + Str("Cursor (3)") +
           I32(4) + Str("") + I32(1) + Str("Connection (1)") + I32(1) + Str("") + Str("S") + I32(1) + Str("1") +
           Str("String[5]") + Str("IN") + Str("'hello'") + I32(1) + Str("a")},
      {"end", end,
       Hex("00000005 00000000 0000000A 00000000 00000007 00000005 00000001") + Str("boom") +
           Hex("00000000 00000002")},
  };
  // A fresh connection per case keeps each stream to exactly one message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Connected conn;
    conn.Packer.WriteMessage(c.Msg);
    // A successful write leaves the connection open.
    EXPECT_TRUE(conn.Packer.IsActive());
    EXPECT_EQ(conn.Received(), c.Bytes);
  }
}

// CheckActive sends only the 32-bit type 6 while connected; once the packer is closed it reports
// false.
TEST(VistrelMessagesTest, TheProbeIsTheBareTypeAndNeedsAConnection) {
  Connected conn;
  EXPECT_TRUE(conn.Packer.CheckActive());
  EXPECT_EQ(conn.Received(), Hex("00000006"));
  EXPECT_FALSE(conn.Packer.CheckActive());  // closed: nothing sent
}

// Marks every 997 characters (a at 0, j at 997) make a lost, repeated or reordered chunk change
// the received bytes.
TEST(VistrelMessagesTest, AMessageLargerThanTheBufferArrivesIntact) {
  Connected conn;
  TEventMessage msg;
  msg.EventType = 12;
  std::string text(40000, 'q');
  for (size_t i = 0; i < text.size(); i += 997) text[i] = char('a' + i % 26);
  // The text is pure ASCII, so its UTF-8 bytes equal the characters and Str(text) gives the
  // expected payload.
  msg.Description = std::u16string(text.begin(), text.end());
  conn.Packer.WriteMessage(msg);
  // The send buffer grows while encoding this message but stops at MaxBufferSize, which is smaller
  // than the message, and the bytes still arrive whole.
  EXPECT_EQ(conn.Packer.BufferSize(), TSocketMessagePacker::MaxBufferSize);
  EXPECT_EQ(conn.Received(), I32(1) + I32(0) + I32(12) + Str(text));
}

// ClosedPort yields a port nobody listens on, so the first Open fails and starts the 300 pause.
TEST(VistrelMessagesTest, NoNewAttemptWithinTheReconnectPause) {
  const int port = ClosedPort();
  TSocketMessagePacker packer;
  packer.SetHost(u"127.0.0.1");
  packer.SetPort(port);
  packer.SetReconnectTimeout(300);
  EXPECT_FALSE(packer.Open());
  EXPECT_FALSE(packer.IsActive());

  Listener l(16, port);  // the monitor appears
  const auto failedAt = Clock::now();
  // A listener now exists, yet Open refuses without connecting, which Accept confirms by returning
  // -1.
  EXPECT_FALSE(packer.Open());  // within the pause: no attempt
  EXPECT_EQ(l.Accept(50), -1);

  // failedAt was taken after the failure, so more than the 300 pause has passed when Open is
  // retried.
  std::this_thread::sleep_until(failedAt + std::chrono::milliseconds(350));
  EXPECT_TRUE(packer.Open());
  int peer = l.Accept(1000);
  EXPECT_GE(peer, 0);
  close(peer);
}

// The monitor accepts but never reads: a send that cannot go on must end
// after the send time-out, also one below a second, and drop the connection.
TEST(VistrelMessagesTest, ASendTimeoutBelowOneSecondIsHonoured) {
  // If the send blocks, SIGALRM ends the process instead of letting the test hang; alarm(0)
  // cancels it afterwards.
  alarm(60);  // a send without time-out would block for ever
  Listener l;
  TSocketMessagePacker packer;
  packer.SetHost(u"127.0.0.1");
  packer.SetPort(l.Port());
  packer.SetSendTimeout(300);
  ASSERT_TRUE(packer.Open());
  int peer = l.Accept(1000);
  TEventMessage msg;
  msg.Description.assign(16 * 1024 * 1024, u'x');
  const auto start = Clock::now();
  packer.WriteMessage(msg);
  // Generous: encoding 32 MB is slow under the sanitizers on a loaded
  // machine; without the time-out the send never ends.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // A send that ran into the time-out drops the connection.
  EXPECT_FALSE(packer.IsActive());
  alarm(0);
  close(peer);
}


// Names follow the numeric code, so dtCurrency yields "BCD" and dtBCD "FMTBCD"; codes without a
// name, such as dtGuid or the out-of-range 200, give "Unknown".
TEST(VistrelMessagesTest, ParameterTypesWithoutANameAreUnknown) {
  struct Case {
    uint16_t Type;
    const char16_t* Name;
  };
  const Case cases[] = {{dtString, u"String"},        {dtUInt16, u"Word"},  {dtMoney, u"Currency"},
                        {dtCurrency, u"BCD"},         {dtBCD, u"FMTBCD"},   {dtCursor, u"Cursor"},
                        {dtUnknown, u"Unknown"},      {dtGuid, u"Unknown"}, {dtUInt32, u"Unknown"},
                        {dtSQLTimeStamp, u"Unknown"}, {200, u"Unknown"}};
  for (const Case& c : cases) EXPECT_EQ(VistrelMessages::ParamTypeName(c.Type), c.Name) << c.Type;
}

// The format settings are overridden with unusual separators and order, yet the output keeps the
// fixed year-month-day form with milliseconds padded to three digits: EncodeTime(7, 5, 3, 9)
// prints as 07:05:03.009.
TEST(VistrelMessagesTest, DatesInTraceLinesHaveOneFormatWhateverTheSettings) {
  TFormatSettings odd;
  odd.DateSeparator = u'.';
  odd.TimeSeparator = u'h';
  odd.ShortDateFormat = u"dd/mm/yy";
  FormatSettings::ScopedOverride scope(odd);
  const TDateTime midnight = SqlTimeStamp::EncodeDate(2024, 2, 29);
  const TDateTime value = midnight + SqlTimeStamp::EncodeTime(7, 5, 3, 9);
  EXPECT_EQ(VistrelMessages::DateTimeText(dtDateTime, value), u"2024-02-29 07:05:03.009");
  EXPECT_EQ(VistrelMessages::DateTimeText(dtDateTime, midnight), u"2024-02-29 00:00:00.000");
  EXPECT_EQ(VistrelMessages::DateTimeText(dtDate, value), u"2024-02-29");
  EXPECT_EQ(VistrelMessages::DateTimeText(dtTime, value), u"07:05:03.009");
}

// The line is ":" plus the 1-based index, then type and direction in parentheses joined by a
// comma, then " = value"; an empty type, a direction with no name (0 and 9 here) or an empty value
// leaves its part out.
TEST(VistrelMessagesTest, ParameterLinesLeaveOutEmptyParts) {
  struct Case {
    const char16_t* Type;
    int32_t Direction;
    const char16_t* Value;
    const char16_t* Line;
  };
  const Case cases[] = {
      {u"String[5]", 1, u"'hello'", u":1 (String[5],IN) = 'hello'"},
      {u"Int32", 0, u"7", u":1 (Int32) = 7"},
      {u"", 3, u"<NULL>", u":1 (IN/OUT) = <NULL>"},
      {u"", 9, u"", u":1"},
  };
  for (const Case& c : cases) {
    TMsgSQLParam p;
    EXPECT_EQ(VistrelMessages::ParamTraceLine(0, c.Type, c.Direction, c.Value, p), c.Line);
    EXPECT_EQ(p.Name, u"1");
    EXPECT_EQ(p.DataType, c.Type);
    EXPECT_EQ(p.ParamType, VistrelMessages::ParamDirectionName(c.Direction));
    EXPECT_EQ(p.Value, c.Value);
  }
  TMsgSQLParam p;
  // Index 11 becomes the name "12", and direction 2 is OUT.
  EXPECT_EQ(VistrelMessages::ParamTraceLine(11, u"Int16", 2, u"-1", p), u":12 (Int16,OUT) = -1");
  EXPECT_EQ(p.Name, u"12");
  EXPECT_EQ(p.ParamType, u"OUT");
}

}  // namespace
}  // namespace dbx
