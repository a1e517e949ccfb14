// Stored procedures and their output parameters through the exports on
// the real server (TCP and local file): blob outputs released once
// whatever closes first, their lengths and bytes, outputs declared without
// a type read as text, the message every refused row call keeps, the rows
// a selectable procedure delivers before it fails, whatever the block
// size, and the room of output getters: results without a size, blobs
// read as text, fixed-size values read as bytes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

#include "CommandFixture.h"

namespace dbx::test::command {
namespace {

constexpr std::int64_t kVarBytes = 15;

class ProcedureServer : public CommandServer {
 protected:
  // Closes the handle and forgets it, so that the teardown does not close
  // it again.
  Result CloseHandle(Handle h) {
    Commands.erase(std::remove(Commands.begin(), Commands.end(), h), Commands.end());
    Connections.erase(std::remove(Connections.begin(), Connections.end(), h), Connections.end());
    return Api().DBXBase_Close(h);
  }
};

// Fault: a blob output made by the parameter itself (an output nothing
// declared, or one declared with type 0) was released once more by the
// cursor when the command closed: a use after free. Each blob is released
// once, whichever of reader, command and connection closes first.
TEST_P(ProcedureServer, BlobParametersAreReleasedOnceInEveryCloseOrder) {
  Run(u"CREATE TABLE t (id INTEGER, txt VARCHAR(20))");
  Run(u"CREATE PROCEDURE blobs RETURNS (b BLOB SUB_TYPE 0, m BLOB SUB_TYPE TEXT) AS "
      u"BEGIN b = x'00FF10'; m = 'memo'; END");
  struct Trigger {
    const char* What;
    const char16_t* CommandType;
    std::function<Result(Handle cmd, Handle* reader)> Run;
  } triggers[] = {
      {"INSERT ... RETURNING a text blob, nothing declared", u"Dbx.SQL",
       [&](Handle cmd, Handle* reader) {
         const Result r = Api().DBXCommand_Prepare(
             cmd, u"insert into t (id, txt) values (77, 'r') returning id, cast(txt as blob sub_type text)", 0);
         return r != 0 ? r : Api().DBXCommand_Execute(cmd, reader);
       }},
      {"procedure blob outputs declared with type 0", u"Dbx.StoredProcedure",
       [&](Handle cmd, Handle* reader) {
         Declare(cmd, 0, 0, 0, kOut);
         Declare(cmd, 1, 0, 0, kOut);
         const Result r = Api().DBXCommand_Prepare(cmd, u"BLOBS", 0);
         return r != 0 ? r : Api().DBXCommand_Execute(cmd, reader);
       }},
      {"a declared blob input, with a reader", u"Dbx.SQL",
       [&](Handle cmd, Handle* reader) {
         Result r = Api().DBXCommand_Prepare(cmd, u"SELECT CAST(? AS BLOB SUB_TYPE 0) FROM RDB$DATABASE", 0);
         Declare(cmd, 0, kBlob, 0, kIn, 23);
         const std::uint8_t bytes[] = {1, 2, 3};
         if (r == 0) r = Api().DBXWritableRow_SetBytes(cmd, 0, 0, bytes, 3, 0, 3);
         return r != 0 ? r : Api().DBXCommand_Execute(cmd, reader);
       }},
  };
  for (const Trigger& t : triggers) {
    enum { kReader, kCommand, kConnection };
    std::vector<int> order = {kReader, kCommand, kConnection};
    do {
      SCOPED_TRACE(t.What + std::string(", closing ") + std::to_string(order[0]) + std::to_string(order[1]) +
                   std::to_string(order[2]));
      Handle handles[3] = {};
      handles[kConnection] = Connect();
      handles[kCommand] = NewCommand(handles[kConnection], t.CommandType);
      ASSERT_EQ(t.Run(handles[kCommand], &handles[kReader]), 0) << Say(Error(handles[kCommand]));
      bool commandOpen = true;
      for (int which : order) {
        if (which == kReader) {
          // A reader goes with its command.
          if (handles[kReader] != nullptr) {
            EXPECT_EQ(Api().DBXBase_Close(handles[kReader]), commandOpen ? 0 : 4);
          }
          continue;
        }
        EXPECT_EQ(CloseHandle(handles[which]), 0);
        if (which == kCommand) commandOpen = false;
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// Fault: a blob output answered length 0 and copied bytes without telling
// how many, so 00 FF 10 and 00 FF 10 00 could not be told apart. Its
// length and the bytes copied are reported as a reader reports them, for
// outputs declared as blobs and with type 0.
TEST_P(ProcedureServer, BlobOutputsReportTheirLengthAndTheBytesCopied) {
  Run(u"CREATE PROCEDURE bytes RETURNS (a BLOB SUB_TYPE 0, b BLOB SUB_TYPE 0, n BLOB SUB_TYPE 0, "
      u"m BLOB SUB_TYPE TEXT) AS BEGIN a = x'00FF10'; b = x'00FF1000'; n = NULL; m = 'memo'; END");
  const std::vector<std::uint8_t> expected[] = {
      {0x00, 0xFF, 0x10}, {0x00, 0xFF, 0x10, 0x00}, {}, {'m', 'e', 'm', 'o'}};
  const std::int64_t subTypes[] = {23, 23, 23, 22};
  for (const bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "declared as blobs" : "declared with type 0");
    Handle cmd = NewCommand(nullptr, u"Dbx.StoredProcedure");
    for (std::int64_t i = 0; i < 4; ++i)
      Declare(cmd, i, typed ? std::int64_t{kBlob} : 0, 0, kOut, typed ? subTypes[i] : 0);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"BYTES", 0), 0) << Say(Error(cmd));
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    for (std::int64_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const auto& want = expected[i];
      const auto size = static_cast<std::int64_t>(want.size());
      const std::int32_t wantNull = i == 2 ? 1 : 0;
      std::int64_t length = -1;
      std::int32_t isNull = -5;
      ASSERT_EQ(Api().DBXRow_GetByteLength(cmd, i, &length, &isNull), 0) << Say(Error(cmd));
      EXPECT_EQ(length, size);
      EXPECT_EQ(isNull, wantNull);
      // Whole, cut short by the length, and from an offset (the length
      // counts from the blob's start); never a byte past what was copied.
      struct Read {
        std::int64_t Offset, Length, Copied;
      } reads[] = {
          {0, 16, size}, {0, 2, std::min<std::int64_t>(2, size)}, {1, 16, std::max<std::int64_t>(size - 1, 0)}};
      for (const Read& r : reads) {
        std::uint8_t buf[16];
        std::memset(buf, 0xAA, sizeof buf);
        std::int64_t copied = -1;
        isNull = -5;
        ASSERT_EQ(Api().DBXRow_GetBytes(cmd, i, r.Offset, buf, 0, 0, r.Length, &copied, &isNull), 0)
            << Say(Error(cmd));
        EXPECT_EQ(copied, r.Copied) << r.Offset << "/" << r.Length;
        EXPECT_EQ(isNull, wantNull);
        const auto from = want.begin() + std::min<std::int64_t>(r.Offset, size);
        EXPECT_TRUE(std::equal(from, from + r.Copied, buf));
        EXPECT_EQ(buf[r.Copied], 0xAA);
      }
    }
  }
}

// Fault: a text output declared with type 0 was read with the declared
// size 0 and refused (DBXErrInvalidLength); a CHAR output could not even
// report its type ("Unknown data type (5)"). Such outputs read as text of
// their described size.
TEST_P(ProcedureServer, OutputsDeclaredWithoutATypeReadAsText) {
  // The CHAR output in a single-byte character set: one byte a character.
  Run(u"CREATE PROCEDURE texts RETURNS (v VARCHAR(10), c CHAR(4) CHARACTER SET WIN1252, i INTEGER) AS "
      u"BEGIN v = 'abcdefghij'; c = 'ab'; i = 7; END");
  Handle unicode = Connect({{u"UseUnicode", u"True"}});
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    Handle cmd = NewCommand(wide ? unicode : Conn, u"Dbx.StoredProcedure");
    for (std::int64_t i = 0; i < 3; ++i) Declare(cmd, i, 0, 0, kOut);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"TEXTS", 0), 0) << Say(Error(cmd));
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    const std::int64_t textType = wide ? kWideString : kString;
    const struct {
      std::int64_t Type, SubType;
      std::u16string Text;
    } outputs[] = {{textType, wide ? 31 : 0, u"abcdefghij"}, {textType, 31, u"ab  "}};
    for (std::int64_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      std::int64_t type = -1, sub = -1, size = 0, precision = 0, scale = 0;
      std::int32_t nullable = 0;
      ASSERT_EQ(Api().DBXCommand_GetParameterType(cmd, i, &type, &sub, &size, &precision, &scale, &nullable), 0)
          << Say(Error(cmd));
      EXPECT_EQ(type, outputs[i].Type);
      EXPECT_EQ(sub, outputs[i].SubType);
      std::int32_t isNull = 5;
      std::u16string got;
      if (wide) {
        std::vector<char16_t> text(64, u'#');
        ASSERT_EQ(Api().DBXRow_GetWideString(cmd, i, text.data(), &isNull), 0) << Say(Error(cmd));
        got = text.data();
      } else {
        std::vector<char> text(64, '#');
        ASSERT_EQ(Api().DBXRow_GetString(cmd, i, text.data(), &isNull), 0) << Say(Error(cmd));
        for (const char* p = text.data(); *p != 0; ++p) got += static_cast<char16_t>(*p);
      }
      EXPECT_EQ(got, outputs[i].Text);
      EXPECT_EQ(isNull, 0);
    }
    std::int32_t number = 0, isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetInt32(cmd, 2, &number, &isNull), 0) << Say(Error(cmd));
    EXPECT_EQ(number, 7);
  }
}

// Fault: a row getter or setter that refused (DBXErrNotSupported,
// DBXErrInvalidOrdinal, DBXErrInvalidLength) kept no message, so the host
// read an earlier call's. Every refusal keeps its own.
TEST_P(ProcedureServer, EveryRefusedRowCallKeepsItsOwnMessage) {
  Run(u"CREATE PROCEDURE one (x INTEGER) RETURNS (y INTEGER, t VARCHAR(5)) AS BEGIN y = x; t = 'abc'; END");
  Handle cmd = NewCommand(nullptr, u"Dbx.StoredProcedure");
  Declare(cmd, 0, kInt32, 4, kIn);
  Declare(cmd, 1, kInt32, 4, kOut);
  Declare(cmd, 2, kString, 6, kOut);
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"ONE", 0), 0) << Say(Error(cmd));
  ASSERT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, 5), 0);
  Handle none = nullptr;
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &none), 0) << Say(Error(cmd));
  Handle reader = Query(u"SELECT 1 AS i, 'x' AS s FROM RDB$DATABASE");
  ASSERT_EQ(Api().DBXReader_Next(reader), 0);
  std::int32_t i32 = 0, isNull = 0;
  std::int64_t i64 = 0;
  char text[8];
  // Text columns read once (their plans made), 8-bit and UTF-16.
  Handle wide = Query(u"SELECT 'x' AS s FROM RDB$DATABASE", Connect({{u"UseUnicode", u"True"}}));
  ASSERT_EQ(Api().DBXReader_Next(wide), 0);
  char16_t wideText[8];
  ASSERT_EQ(Api().DBXRow_GetString(reader, 1, text, &isNull), 0) << Say(Error(reader));
  ASSERT_EQ(Api().DBXRow_GetWideString(wide, 0, wideText, &isNull), 0) << Say(Error(wide));
  std::uint8_t bytes[8];
  const auto& a = Api();
  const struct {
    const char* What;
    Handle Row;
    std::function<Result()> Call;
    Result Code;
  } calls[] = {
      // Consecutive calls on a handle differ in code or ordinal.
      {"command: an ordinal not declared", cmd, [&] { return a.DBXRow_GetInt32(cmd, 9, &i32, &isNull); }, 8},
      {"command: no buffer", cmd, [&] { return a.DBXRow_GetString(cmd, 2, nullptr, &isNull); }, 14},
      {"command: a blob offset", cmd, [&] { return a.DBXWritableRow_SetBytes(cmd, 0, 1, nullptr, 0, 0, 0); }, 5},
      {"command: a negative length", cmd,
       [&] { return a.DBXRow_GetBytes(cmd, 1, 0, bytes, 0, 0, -1, &i64, &isNull); }, 14},
      {"command: a setter's ordinal not declared", cmd, [&] { return a.DBXWritableRow_SetInt32(cmd, 7, 1); }, 8},
      {"command: text into an integer", cmd, [&] { return a.DBXWritableRow_SetString(cmd, 0, "1"); }, 5},
      {"reader: no such column", reader, [&] { return a.DBXRow_GetInt32(reader, 4, &i32, &isNull); }, 8},
      {"reader: a text read before, no buffer", reader,
       [&] { return a.DBXRow_GetString(reader, 1, nullptr, &isNull); }, 14},
      {"reader: a UTF-16 text read before, no buffer", wide,
       [&] { return a.DBXRow_GetWideString(wide, 0, nullptr, &isNull); }, 14},
      {"reader: an integer as text", reader, [&] { return a.DBXRow_GetString(reader, 0, text, &isNull); }, 5},
      {"reader: no buffer", reader, [&] { return a.DBXRow_GetInt32(reader, 0, nullptr, &isNull); }, 14},
      {"reader: no object type buffer", reader, [&] { return a.DBXRow_GetObjectTypeName(reader, 1, nullptr, 0); },
       14},
  };
  std::u16string before[3] = {Error(cmd), Error(reader), Error(wide)};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.What);
    std::u16string& last = before[c.Row == cmd ? 0 : c.Row == reader ? 1 : 2];
    EXPECT_EQ(c.Call(), c.Code);
    const std::u16string message = Error(c.Row);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message, last);
    last = message;
  }
  // A refusal that kept a message of its own keeps that one.
  Declare(cmd, 3, 99, 4, kIn);
  EXPECT_EQ(a.DBXWritableRow_SetNull(cmd, 3), 5);
  EXPECT_NE(Say(Error(cmd)).find("Unknown data type (99)"), std::string::npos) << Say(Error(cmd));
}

// Fault: a fetch error discarded the rows fetched before it in the same
// block, so a procedure failing on its third row gave no row at all with
// the default block size. The rows come first, then the error, whatever
// the block size; after it the reader is at its end and closes cleanly.
TEST_P(ProcedureServer, RowsBeforeAFetchErrorComeFirstAtEveryBlockSize) {
  Run(u"CREATE PROCEDURE three RETURNS (n INTEGER) AS "
      u"BEGIN n = 1; SUSPEND; n = 2; SUSPEND; n = 1 / 0; SUSPEND; END");
  for (const std::int64_t block : {1, 2, 25, 0}) {
    SCOPED_TRACE(block == 0 ? std::string("default block") : "block of " + std::to_string(block));
    Handle cmd = NewCommand();
    if (block > 0) {
      ASSERT_EQ(Api().DBXCommand_SetRowSetSize(cmd, block), 0);
    }
    for (const bool readAll : {false, true}) {
      Handle reader = nullptr;
      ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, u"SELECT n FROM three", &reader), 0) << Say(Error(cmd));
      for (std::int32_t row = 1; row <= (readAll ? 2 : 1); ++row) {
        ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
        std::int32_t n = 0, isNull = 5;
        ASSERT_EQ(Api().DBXRow_GetInt32(reader, 0, &n, &isNull), 0);
        EXPECT_EQ(n, row);
      }
      // Closed before the error surfaced: the next execution starts afresh.
      if (!readAll) {
        EXPECT_EQ(Api().DBXBase_Close(reader), 0);
        continue;
      }
      EXPECT_EQ(Api().DBXReader_Next(reader), 65535);
      EXPECT_NE(Say(Error(reader)).find("divide"), std::string::npos) << Say(Error(reader));
      std::int32_t n = -7, isNull = 5;
      EXPECT_EQ(Api().DBXRow_GetInt32(reader, 0, &n, &isNull), 0);
      EXPECT_EQ(n, -7) << "no stale row";
      EXPECT_EQ(Api().DBXReader_Next(reader), 10);
      EXPECT_EQ(Api().DBXBase_Close(reader), 0);
    }
  }
}

// Fault: an output declared as text or bytes without a size was sized
// from the server's description only as an output, not as a result: a
// result text was bound with the described length over an item of no
// room (the client wrote past it) and reported size 0, so the host could
// not read it; result bytes could not be executed at all. Both read, as
// outputs do, into the described size the host learns after the execute.
TEST_P(ProcedureServer, ResultsDeclaredWithoutASizeReadWithTheirDescribedSize) {
  Run(u"CREATE PROCEDURE texts RETURNS (v VARCHAR(40), c CHAR(6) CHARACTER SET WIN1252) AS "
      u"BEGIN v = 'abcdefghijklmnopqrstuvwxyz0123456789ABCD'; c = 'xyz'; END");
  Run(u"CREATE PROCEDURE octets RETURNS (o VARCHAR(4) CHARACTER SET OCTETS) AS BEGIN o = x'00FF1020'; END");
  for (const std::int64_t direction : {std::int64_t{kOut}, std::int64_t{4}}) {
    SCOPED_TRACE(direction == kOut ? "outputs" : "results");
    Handle cmd = NewCommand(nullptr, u"Dbx.StoredProcedure");
    Declare(cmd, 0, kString, 0, direction);
    Declare(cmd, 1, kString, 0, direction);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"TEXTS", 0), 0) << Say(Error(cmd));
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    // A result text is bound as CHAR: the server pads it with blanks.
    const std::string texts[] = {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "xyz"};
    for (std::int64_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      std::int64_t type = 0, sub = 0, size = 0, precision = 0, scale = 0;
      std::int32_t nullable = 0;
      ASSERT_EQ(Api().DBXCommand_GetParameterType(cmd, i, &type, &sub, &size, &precision, &scale, &nullable), 0);
      ASSERT_GE(size, static_cast<std::int64_t>(texts[i].size()));
      // Exactly the room the size gives: the size and the terminator.
      std::vector<char> text(static_cast<std::size_t>(size) + 1, '#');
      std::int32_t isNull = 5;
      ASSERT_EQ(Api().DBXRow_GetString(cmd, i, text.data(), &isNull), 0) << Say(Error(cmd));
      std::string got = text.data();
      got.erase(got.find_last_not_of(' ') + 1);
      EXPECT_EQ(got, texts[i]);
      EXPECT_EQ(isNull, 0);
    }
    Handle octets = NewCommand(nullptr, u"Dbx.StoredProcedure");
    Declare(octets, 0, kVarBytes, 0, direction);
    ASSERT_EQ(Api().DBXCommand_Prepare(octets, u"OCTETS", 0), 0) << Say(Error(octets));
    ASSERT_EQ(Api().DBXCommand_Execute(octets, &reader), 0) << Say(Error(octets));
    std::uint8_t bytes[8];
    std::memset(bytes, 0xAA, sizeof bytes);
    std::int64_t got = -1;
    std::int32_t isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetBytes(octets, 0, 0, bytes, 0, 0, 4, &got, &isNull), 0) << Say(Error(octets));
    const std::uint8_t want[] = {0x00, 0xFF, 0x10, 0x20, 0xAA};
    EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);
  }
}

// Fault: an input-output text whose size came to be 0 (an empty wide
// text after a longer one) was sent with the length of the text before:
// the client read past the parameter's value.
TEST_P(ProcedureServer, AnInputOutputTextSentEmptyAfterALongerOneIsEmpty) {
  Handle cmd = NewCommand();
  ASSERT_EQ(Api().DBXCommand_Prepare(
                cmd, u"SELECT OCTET_LENGTH(CAST(? AS VARCHAR(40) CHARACTER SET OCTETS)) FROM RDB$DATABASE", 0),
            0)
      << Say(Error(cmd));
  Declare(cmd, 0, kWideString, 0, 3);
  for (const char16_t* text : {u"abcdefghijklmnopqrst", u""}) {
    SCOPED_TRACE(Say(text));
    ASSERT_EQ(Api().DBXWritableRow_SetWideString(cmd, 0, text), 0) << Say(Error(cmd));
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    std::int64_t length = -1;
    std::int32_t isNull = 5;
    ASSERT_EQ(Api().DBXRow_GetInt64(reader, 0, &length, &isNull), 0) << Say(Error(reader));
    if (*text == 0)
      EXPECT_EQ(length, 0);
    else
      EXPECT_GT(length, 0);
    EXPECT_EQ(Api().DBXBase_Close(reader), 0);
  }
}

// Fault: a blob output read with a text getter got the blob's raw bytes,
// as many as the room held: no terminator, a text cut where it did not
// fit, 8-bit bytes in a UTF-16 buffer, and a number read from its first
// bytes. Read as text it is a text like any other (whole and terminated
// within the declared size, or refused with 14 and nothing written), and
// read as a number it converts as a text does. Fault: declared without a
// size it was refused, room for nothing; its room is then the size
// DBXCommand_GetParameterType reports after the execute. Fault: that size
// was a wide memo's UTF-16 bytes (16 for eight Japanese characters), so
// DBXRow_GetString, which reads its UTF-8 form (24 bytes), answered 14: it
// is room for the text in both widths.
TEST_P(ProcedureServer, BlobOutputsReadAsTextFitTheirRoomOrAreRefused) {
  Run(u"CREATE PROCEDURE memos RETURNS (m BLOB SUB_TYPE TEXT, n BLOB SUB_TYPE TEXT, j BLOB SUB_TYPE TEXT) AS "
      u"BEGIN m = 'memo text'; n = '42'; j = '\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8'; END");
  const std::u16string texts[] = {u"memo text", u"42", u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"};
  const struct {
    std::int64_t Ordinal;  // m or j
    std::int64_t SubType;  // 22 memo, 32 wide memo
    std::int64_t Size;
    bool Wide;
    Result Code;
  } cases[] = {{0, 22, 9, false, 0}, {0, 22, 9, true, 0},  {0, 22, 20, false, 0}, {0, 22, 8, false, 14},
               {0, 22, 8, true, 14}, {0, 22, 0, false, 0}, {0, 22, 0, true, 0},   {2, 32, 0, false, 0},
               {2, 32, 0, true, 0},  {2, 22, 0, false, 0}, {2, 22, 0, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Ordinal) + " sub-type " + std::to_string(c.SubType) + " size " +
                 std::to_string(c.Size) + (c.Wide ? " wide" : " narrow"));
    Handle cmd = NewCommand(nullptr, u"Dbx.StoredProcedure");
    for (std::int64_t i = 0; i < 3; ++i)
      Declare(cmd, i, kBlob, i == c.Ordinal ? c.Size : 0, kOut, i == c.Ordinal ? c.SubType : 22);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"MEMOS", 0), 0) << Say(Error(cmd));
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    std::int32_t isNull = 5;
    std::int64_t room = c.Size;
    if (room == 0) {
      // The size a host asks for after the execute: at least the bytes
      // DBXRow_GetByteLength reports.
      std::int64_t type = 0, sub = 0, precision = 0, scale = 0, bytes = -1;
      std::int32_t nullable = 0;
      ASSERT_EQ(
          Api().DBXCommand_GetParameterType(cmd, c.Ordinal, &type, &sub, &room, &precision, &scale, &nullable), 0);
      ASSERT_EQ(Api().DBXRow_GetByteLength(cmd, c.Ordinal, &bytes, &isNull), 0) << Say(Error(cmd));
      EXPECT_EQ(room, c.SubType == 32 ? 24 : bytes);
    }
    std::u16string got;
    bool untouched = true;
    if (c.Wide) {
      std::vector<char16_t> text(static_cast<std::size_t>(room) + 1, u'#');
      EXPECT_EQ(Api().DBXRow_GetWideString(cmd, c.Ordinal, text.data(), &isNull), c.Code) << Say(Error(cmd));
      untouched = std::all_of(text.begin(), text.end(), [](char16_t ch) { return ch == u'#'; });
      got.assign(text.begin(), std::find(text.begin(), text.end(), u'\0'));
    } else {
      std::vector<char> text(static_cast<std::size_t>(room) + 1, '#');
      EXPECT_EQ(Api().DBXRow_GetString(cmd, c.Ordinal, text.data(), &isNull), c.Code) << Say(Error(cmd));
      untouched = std::all_of(text.begin(), text.end(), [](char ch) { return ch == '#'; });
      got = dbxhost::ToUtf16(std::string(text.begin(), std::find(text.begin(), text.end(), '\0')));
    }
    if (c.Code == 0) {
      EXPECT_EQ(Say(got), Say(texts[c.Ordinal]));
      EXPECT_EQ(isNull, 0);
    } else {
      EXPECT_TRUE(untouched) << "a refused read writes nothing";
    }
    std::int32_t number = 0;
    ASSERT_EQ(Api().DBXRow_GetInt32(cmd, 1, &number, &isNull), 0) << Say(Error(cmd));
    EXPECT_EQ(number, 42);
  }
}

// Fault: bytes read from an output of a fixed-size type were written
// whole whatever length the host gave: a shorter buffer was overrun. Such
// a value fits its room or is refused with 14 and nothing written.
TEST_P(ProcedureServer, FixedSizeOutputsReadAsBytesNeverPassTheLengthGiven) {
  Run(u"CREATE PROCEDURE fixed RETURNS (i INTEGER, b BIGINT, t TIMESTAMP) AS "
      u"BEGIN i = 7; b = 9000000000; t = '2024-02-29 13:05:09'; END");
  Handle cmd = NewCommand(nullptr, u"Dbx.StoredProcedure");
  const struct { std::int64_t Type, Width; } outputs[] = {{kInt32, 4}, {kInt64, 8}, {kTimeStamp, 16}};
  for (std::int64_t i = 0; i < 3; ++i) Declare(cmd, i, outputs[i].Type, outputs[i].Width, kOut);
  ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"FIXED", 0), 0) << Say(Error(cmd));
  Handle reader = nullptr;
  ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
  for (std::int64_t i = 0; i < 3; ++i) {
    const std::int64_t width = outputs[i].Width;
    for (const std::int64_t length : {std::int64_t{0}, width - 1, width}) {
      SCOPED_TRACE(std::to_string(i) + " into " + std::to_string(length));
      std::uint8_t bytes[32];
      std::memset(bytes, 0xAA, sizeof bytes);
      std::int64_t got = -1;
      std::int32_t isNull = 5;
      EXPECT_EQ(Api().DBXRow_GetBytes(cmd, i, 0, bytes, 0, 0, length, &got, &isNull), length == width ? 0 : 14);
      std::int64_t written = sizeof bytes;
      while (written > 0 && bytes[written - 1] == 0xAA) --written;
      EXPECT_LE(written, length == width ? width : 0);
    }
  }
  std::int64_t b = 0;
  std::uint8_t bytes[8];
  std::int64_t got = -1;
  std::int32_t isNull = 5;
  ASSERT_EQ(Api().DBXRow_GetBytes(cmd, 1, 0, bytes, 0, 0, 8, &got, &isNull), 0);
  std::memcpy(&b, bytes, sizeof b);
  EXPECT_EQ(b, 9000000000);
}

// With "Trim Char" on, a CHAR output loses the blanks that pad it and a
// VARCHAR output keeps its trailing blanks, which are its value's: 8-bit
// and UTF-16 outputs declared without a type, which read as their
// described types.
TEST_P(ProcedureServer, TrimCharTrimsOnlyFixedTextOutputs) {
  Run(u"CREATE PROCEDURE trims RETURNS (v VARCHAR(6), c CHAR(6)) AS BEGIN v = 'ab  '; c = 'ab'; END");
  const struct {
    Props Settings;
    bool Wide;
    const char16_t *Varying, *Fixed;
  } cases[] = {
      {{}, false, u"ab  ", u"ab    "},
      {{{u"Trim Char", u"True"}}, false, u"ab  ", u"ab"},
      {{{u"Trim Char", u"True"}, {u"UseUnicode", u"True"}}, true, u"ab  ", u"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Settings.empty() ? "untrimmed" : "Trim Char") + (c.Wide ? " wide" : " narrow"));
    Handle cmd = NewCommand(Connect(c.Settings), u"Dbx.StoredProcedure");
    for (std::int64_t i = 0; i < 2; ++i) Declare(cmd, i, 0, 0, kOut);
    ASSERT_EQ(Api().DBXCommand_Prepare(cmd, u"TRIMS", 0), 0) << Say(Error(cmd));
    Handle reader = nullptr;
    ASSERT_EQ(Api().DBXCommand_Execute(cmd, &reader), 0) << Say(Error(cmd));
    for (std::int64_t i = 0; i < 2; ++i) {
      std::int32_t isNull = 5;
      std::u16string got;
      if (c.Wide) {
        std::vector<char16_t> text(16, u'#');
        ASSERT_EQ(Api().DBXRow_GetWideString(cmd, i, text.data(), &isNull), 0) << Say(Error(cmd));
        got = text.data();
      } else {
        std::vector<char> text(16, '#');
        ASSERT_EQ(Api().DBXRow_GetString(cmd, i, text.data(), &isNull), 0) << Say(Error(cmd));
        for (const char* p = text.data(); *p != 0; ++p) got += static_cast<char16_t>(*p);
      }
      EXPECT_EQ(Say(got), Say(i == 0 ? c.Varying : c.Fixed)) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ProcedureServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
