// The statement text through the exports on the real server (TCP and local
// file), on connections of several character sets: a literal in a statement
// prepared and executed and in one run at once, and the name of a procedure
// the driver builds the call of reach the server in the connection's
// character set (NONE: the system's code page; UTF8 and "UseUnicode":
// UTF-8); a character the set cannot hold is refused with nothing stored.
// The names the server sends back (of columns, aliases, in its error
// texts) are read from that set, and the names the driver hands the client
// library (an array column's, to look its bounds up) go in it.
#include <string>
#include <vector>

#include "CommandFixture.h"
#include "support/LocaleProcess.h"

namespace dbx::test::command {
namespace {

struct TNameCase {
  const char16_t* Charset;  // "ServerCharSet"; empty: none (NONE)
  bool Unicode;             // "UseUnicode"
  const char16_t* Table;    // a table of the column, the array column and
  const char16_t* Column;   // the alias; none of them ASCII, all in the set
  const char16_t* Array;
  const char16_t* Alias;
};

class StatementTextServer : public CommandServer {
 protected:
  // How many rows of s hold id with the UTF-8 bytes Hex (upper-case hex
  // digits). The query is ASCII, so its own encoding cannot matter.
  std::int64_t Stored(int id, const std::string& hex) {
    const std::u16string h = dbxhost::ToUtf16(hex);
    return Scalar(u"SELECT COUNT(*) FROM s WHERE id = " + dbxhost::ToUtf16(std::to_string(id)) +
                  u" AND OCTET_LENGTH(t) = " + dbxhost::ToUtf16(std::to_string(hex.size() / 2)) +
                  u" AND CAST(t AS VARCHAR(40) CHARACTER SET OCTETS) = x'" + h + u"'");
  }

  // The names of case c: a table with a column and an array column
  // holding 11, 22, 33, read on a connection of its set by their names, as
  // an alias, and in the error text of a table that is not there.
  void CheckNames(const TNameCase& c) {
    const std::u16string table = std::u16string(u"\"") + c.Table + u"\"";
    Run(u"CREATE TABLE " + table + u" (\"" + c.Column + u"\" INTEGER, \"" + c.Array + u"\" INTEGER[1:3])");
    Run(u"INSERT INTO " + table + u" VALUES (7, NULL)");
    const int32_t elements[] = {11, 22, 33};
    Db->ExecuteWithArray("UPDATE \"" + Say(c.Table) + "\" SET \"" + Say(c.Array) + "\" = ?", Say(c.Table),
                         Say(c.Array), std::string_view(reinterpret_cast<const char*>(elements), sizeof elements));
    Props props;
    if (*c.Charset) props.emplace_back(u"ServerCharSet", c.Charset);
    if (c.Unicode) props.emplace_back(u"UseUnicode", u"True");
    Handle conn = Connect(props);
    Handle reader = nullptr;

    const std::u16string unknown = std::u16string(c.Table) + c.Alias;
    Handle failing = NewCommand(conn);
    const std::u16string bad = u"SELECT * FROM \"" + unknown + u"\"";
    EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(failing, bad.c_str(), &reader), 65535);
    const std::u16string message = Error(failing);
    EXPECT_NE(message.find(u"\rTable unknown\r" + unknown + u"\r"), std::u16string::npos) << Say(message);

    Handle cmd = NewCommand(conn);
    const std::u16string sql = u"SELECT \"" + std::u16string(c.Column) + u"\", \"" + c.Column + u"\" AS \"" +
                               c.Alias + u"\", \"" + c.Array + u"\" FROM " + table;
    ASSERT_EQ(Api().DBXCommand_ExecuteImmediate(cmd, sql.c_str(), &reader), 0) << Say(Error(cmd));
    const std::u16string array = c.Array;
    const std::u16string names[] = {c.Column, c.Alias, array, array + u"[1]", array + u"[2]", array + u"[3]"};
    std::int64_t count = 0;
    ASSERT_EQ(Api().DBXReader_GetColumnCount(reader, &count), 0);
    ASSERT_EQ(count, 6);
    for (std::int64_t i = 0; i < count; ++i) {
      std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      char16_t name[257] = {};
      ASSERT_EQ(
          Api().DBXReader_GetColumnMetadata(reader, i, name, &type, &sub, &length, &precision, &scale, &flags), 0);
      EXPECT_EQ(Say(name), Say(names[i])) << "column " << i;
    }
    ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
    for (std::int32_t i = 0; i < 3; ++i) {
      std::int32_t value = 0, isNull = 5;
      EXPECT_EQ(Api().DBXRow_GetInt32(reader, 3 + i, &value, &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(isNull, 0);
      EXPECT_EQ(value, 11 * (i + 1));
    }
  }
};

struct TTextCase {
  const char16_t* Charset;  // "ServerCharSet"; empty: none (NONE)
  bool Unicode;             // "UseUnicode"
  const char16_t* Text;     // the literal
  const char* Hex;          // its UTF-8 bytes as stored; empty: refused
  const char16_t* Refusal;  // the message of a refusal
};

// Fault: the statement text went in the system's code page (UTF-8 here)
// whatever the connection's character set, so a WIN1252 connection stored
// 'café' as 'cafÃ©' with success and never refused a character WIN1252
// has no code for. The system's code page of these tests is UTF-8.
TEST_P(StatementTextServer, LiteralsReachTheServerInTheConnectionsCharacterSet) {
  Run(u"CREATE TABLE s (id INTEGER, t VARCHAR(10) CHARACTER SET UTF8)");
  const TTextCase cases[] = {
      {u"", false, u"caf\u00E9", "636166C3A9", nullptr},
      {u"", false, u"\u65E5\u672C", "E697A5E69CAC", nullptr},
      {u"WIN1252", false, u"caf\u00E9", "636166C3A9", nullptr},
      {u"WIN1252", false, u"\u20AC\u0153", "E282ACC593", nullptr},
      {u"WIN1252", false, u"a\u65E5", "",
       u"Character U+65E5 at unit offset 36 has no code in character set CP1252"},
      // Fault to avoid: U+0080 taken for ASCII went as the byte 0x80, which
      // WIN1252 reads as '€' and UTF8 as no character. WIN1252 has no code
      // for it; UTF8 stores C2 80.
      {u"WIN1252", false, u"a\u0080", "",
       u"Character U+0080 at unit offset 36 has no code in character set CP1252"},
      {u"ISO8859_1", false, u"\u00E9\u00FF", "C3A9C3BF", nullptr},
      {u"ISO8859_1", false, u"\u20AC", "",
       u"Character U+20AC at unit offset 35 has no code in character set ISO-8859-1"},
      {u"KOI8R", false, u"\u044F\u0434", "D18FD0B4", nullptr},
      {u"SJIS_0208", false, u"\u65E5\u672C\uFF71", "E697A5E69CACEFBDB1", nullptr},
      {u"SJIS_0208", false, u"\u00E9", "",
       u"Character U+00E9 at unit offset 35 has no code in character set SHIFT_JIS"},
      // Fault: SJIS_0208's server reads 0x5C as U+00A5 and 0x815F as '\',
      // and a statement of ASCII went byte for byte, so it stored 'a\b' as
      // 'a¥b'; beside other text '\' went as 0x815F. It goes so in both.
      {u"SJIS_0208", false, u"a\\b", "615C62", nullptr},
      {u"SJIS_0208", false, u"a\\b\u65E5", "615C62E697A5", nullptr},
      // Fault: '~' has no code in SJIS_0208, and "~=" beside other text was
      // refused. It goes as its byte, which the parser takes as syntax,
      // with or without other text (the literal closes around an
      // expression).
      {u"SJIS_0208", false, u"' || IIF(1 ~= 2, 'x', 'y') || '", "78", nullptr},
      {u"SJIS_0208", false, u"\u65E5' || IIF(1 ~= 2, 'x', 'y') || '", "E697A578", nullptr},
      {u"UTF8", false, u"\u65E5\u20AC\u00E9", "E697A5E282ACC3A9", nullptr},
      {u"UTF8", false, u"a\u0080", "61C280", nullptr},
      {u"", true, u"\u65E5\u20AC\U0001F600", "E697A5E282ACF09F9880", nullptr},
      // "UseUnicode" attaches as UTF8 whatever set is named.
      {u"WIN1252", true, u"\u65E5\u00E9", "E697A5C3A9", nullptr},
  };
  int id = 0;
  for (const TTextCase& c : cases) {
    Props props;
    if (*c.Charset) props.emplace_back(u"ServerCharSet", c.Charset);
    if (c.Unicode) props.emplace_back(u"UseUnicode", u"True");
    Handle conn = Connect(props);
    for (const bool prepared : {true, false}) {
      SCOPED_TRACE(dbxhost::ToUtf8(std::u16string(u"[") + c.Charset + u"] " + c.Text) +
                   (c.Unicode ? " Unicode" : "") + (prepared ? ", prepared" : ", at once"));
      ++id;
      // The literal starts at unit 35 (ids of two digits or padded).
      const std::u16string sql = u"INSERT INTO s (id, t) VALUES (" + dbxhost::ToUtf16(std::to_string(id)) +
                                 (id < 10 ? u" " : u"") + u", '" + c.Text + u"')";
      Handle cmd = NewCommand(conn);
      Handle reader = nullptr;
      Result r = 0;
      if (prepared) {
        r = Api().DBXCommand_Prepare(cmd, sql.c_str(), 0);
        if (r == 0) r = Api().DBXCommand_Execute(cmd, &reader);
      } else {
        r = Api().DBXCommand_ExecuteImmediate(cmd, sql.c_str(), &reader);
      }
      if (*c.Hex) {
        EXPECT_EQ(r, 0) << Say(Error(cmd));
        EXPECT_EQ(Stored(id, c.Hex), 1);
      } else {
        EXPECT_EQ(r, 65535);
        EXPECT_EQ(Error(cmd), c.Refusal);
        EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM s WHERE id = " + dbxhost::ToUtf16(std::to_string(id))), 0);
      }
    }
  }
}

// The call the driver builds of a procedure whose name is not ASCII: the
// name reaches the server as the connection's character set gives it.
TEST_P(StatementTextServer, ProcedureCallsNameTheProcedureInTheConnectionsCharacterSet) {
  Run(u"CREATE PROCEDURE \"CAF\u00C9\" (a INTEGER) RETURNS (r INTEGER) AS BEGIN r = a + 1; END");
  for (const char16_t* charset : {u"WIN1252", u"ISO8859_1", u"UTF8"}) {
    SCOPED_TRACE(dbxhost::ToUtf8(charset));
    Handle cmd = NewCommand(Connect({{u"ServerCharSet", charset}}), u"Dbx.StoredProcedure");
    Declare(cmd, 0, kInt32);
    Declare(cmd, 1, kInt32, 0, kOut);
    EXPECT_EQ(Api().DBXCommand_Prepare(cmd, u"\"CAF\u00C9\"", 0), 0) << Say(Error(cmd));
    EXPECT_EQ(Api().DBXWritableRow_SetInt32(cmd, 0, 41), 0) << Say(Error(cmd));
    Handle none = nullptr;
    if (Api().DBXCommand_Execute(cmd, &none) != 0) {
      ADD_FAILURE() << Say(Error(cmd));
      continue;
    }
    std::int32_t value = 0, isNull = 5;
    EXPECT_EQ(Api().DBXRow_GetInt32(cmd, 1, &value, &isNull), 0) << Say(Error(cmd));
    EXPECT_EQ(value, 42);
  }
}


// Fault: the names of a description and the texts of server errors were
// read in the system's code page (UTF-8 here) whatever the connection's
// set, so WIN1252 gave the column "NA\uFFFDVE" with success; and the
// array column's bounds were looked up with its names in the system's code
// page, which the server could not find ("column WERT\uFFFD is not defined
// in table \uFFFDRR_TAB").
TEST_P(StatementTextServer, NamesComeBackAndGoOutInTheConnectionsCharacterSet) {
  const TNameCase cases[] = {
      {u"WIN1252", false, u"CAF\u00C9_T\u00C4B", u"NA\u00CFVE", u"WERT\u00C9", u"\u00C4LIAS"},
      // Fault to avoid: 0x80, the first byte beyond ASCII, taken for ASCII
      // read as U+FF80, its signed char widened ("a€" as "aﾀ"). WIN1252
      // reads it as '€'.
      {u"WIN1252", false, u"T\u20AC", u"C\u20AC", u"R\u20AC", u"a\u20AC"},
      {u"KOI8R", false, u"\u0422\u0410\u0411", u"\u0418\u041C\u042F", u"\u041C\u0410\u0421",
       u"\u041F\u0421\u0415"},
      // KOI8U's id names another set on an InterBase server: the server's
      // kind decides how its names read.
      {u"KOI8U", false, u"\u0422\u0410\u0411\u0404", u"\u0406\u041C\u042F", u"\u041C\u0410\u0421\u0407",
       u"\u0454\u0456\u0457\u0491"},
      // 表 is 95 5C in Shift-JIS: a trail byte that is ASCII's backslash.
      {u"SJIS_0208", false, u"\u8868", u"\u540D\u524D", u"\u914D\u5217", u"\u5225\u540D"},
      // Fault: SJIS_0208 names of ASCII bytes read byte for byte, so "C¥"
      // (43 5C) came back as "C\". They read by the set's table, whose
      // 0x5C is U+00A5; '\' goes as 0x815F.
      {u"SJIS_0208", false, u"T\\\u00A5", u"C\u00A5", u"A\u00A5", u"\u00A5\u00A5"},
      // ß is four bytes in GB18030.
      {u"GB18030", false, u"\u8868\u683C", u"\u540D\u5B57\u00DF", u"\u6570\u7EC4", u"\u522B\u540D"},
      // NONE passes the server's UTF-8 as it is: the system's code page.
      {u"", false, u"T\u00C4B_\u8868", u"\u0418\u540D", u"\u914D\u00C9", u"\u00C4\u540D"},
      // "UseUnicode" attaches as UTF8 whatever set is named.
      {u"WIN1252", true, u"U\u8868", u"U\u540D\u0418", u"U\u914D", u"U\u522B"},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(Say(std::u16string(u"[") + c.Charset + u"]") + (c.Unicode ? " Unicode" : ""));
    CheckNames(c);
  }
}

// Fault: on a NONE connection under a locale whose set reads 0x5C as
// U+00A5 and 0x7E as U+203E (Shift-JIS), the names and error texts of
// ASCII bytes read '\' and '~' where those holding another character read
// '¥' and '‾', and so did every value of the same bytes: SELECT 'x\y' AS
// "A\B", 'x\y' AS "A\B日" gave the labels A\B and A¥B日, both values
// x¥y. Names and error texts read by the system's set, as values do. In a
// process of its own whose environment names the locale from its start
// (the driver takes the system's code page once).
TEST_P(StatementTextServer, NoneConnectionsReadNamesByTheSystemsSetUnderAShiftJisLocale) {
  dbx::test::InLocaleProcess("ja_JP.SJIS", [&] {
    const struct {
      const char16_t* Typed;  // a name as typed
      const char16_t* Read;   // and as it reads back
      // Also a table's, in the error text of one that is not there (the
      // server looks a name up as UTF-8: "A\B日" is "Malformed string").
      bool Table;
    } names[] = {
        {u"A\\B", u"A\u00A5B", true},
        {u"A\\B\u65E5", u"A\u00A5B\u65E5", false},
        {u"A~B", u"A\u203EB", true},
    };
    Handle conn = Connect();
    for (const auto& n : names) {
      SCOPED_TRACE(Say(n.Typed));
      // The label of a value of the same bytes.
      Handle reader = Query(u"SELECT 'x\\y' AS \"" + std::u16string(n.Typed) + u"\" FROM RDB$DATABASE", conn);
      char16_t label[64] = {};
      std::int64_t type = 0, sub = 0, length = 0, precision = 0, scale = 0, flags = 0;
      ASSERT_EQ(
          Api().DBXReader_GetColumnMetadata(reader, 0, label, &type, &sub, &length, &precision, &scale, &flags),
          0);
      EXPECT_EQ(Say(label), Say(n.Read));
      ASSERT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
      char16_t value[16] = {};
      std::int32_t isNull = 5;
      EXPECT_EQ(Api().DBXRow_GetWideString(reader, 0, value, &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(Say(value), "x\u00A5y");
      EXPECT_EQ(Api().DBXBase_Close(reader), 0);
      if (!n.Table) continue;
      Handle failing = NewCommand(conn);
      const std::u16string bad = u"SELECT * FROM \"" + std::u16string(n.Typed) + u"\"";
      EXPECT_EQ(Api().DBXCommand_ExecuteImmediate(failing, bad.c_str(), &reader), dbxhost::DBXErrException);
      const std::u16string message = Error(failing);
      EXPECT_NE(message.find(u"\rTable unknown\r" + std::u16string(n.Read) + u"\r"), std::u16string::npos)
          << Say(message);
    }
    TearDown();  // the child ends with exit: nothing of the driver may be left
  });
}

// Under a locale whose set has no code for '\' (glibc's JOHAB reads 0x5C
// as U+20A9, '₩'), a NONE connection sends a statement's '\' as the byte
// 0x5C, which the server keeps and which reads back as '₩', as the '₩' of
// a literal does. A value bound as UTF-16 is text in the system's set, so
// its '\' is refused, naming the set, and nothing is stored; the 8-bit
// setter's bytes are in the system's set already and go as they are. In
// a process of its own, as above.
TEST_P(StatementTextServer, NoneConnectionsSendAStatementsBackslashAsItsByteButRefuseABoundOneUnderAJohabLocale) {
  dbx::test::InLocaleProcess("ko_KR.JOHAB", [&] {
    enum class Via { Literal, WideSetter, ByteSetter };
    const char* const kVia[] = {" in a literal", " set as UTF-16", " set as 8-bit text"};
    const struct {
      Via How;
      const char16_t* Text;     // ASCII for the 8-bit setter
      const char16_t* Refusal;  // the message of a refusal; nullptr: stored as 78 5C 79
    } cases[] = {
        {Via::Literal, u"x\\y", nullptr},
        {Via::Literal, u"x\u20A9y", nullptr},
        {Via::WideSetter, u"x\u20A9y", nullptr},
        {Via::WideSetter, u"x\\y", u"Character U+005C at unit offset 1 has no code in character set JOHAB"},
        {Via::ByteSetter, u"x\\y", nullptr},
    };
    Run(u"CREATE TABLE s (id INTEGER, t VARCHAR(10) CHARACTER SET NONE)");
    Handle conn = Connect();
    int id = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(Say(c.Text) + kVia[static_cast<int>(c.How)]);
      const std::u16string key = dbxhost::ToUtf16(std::to_string(++id));
      Handle cmd = NewCommand(conn);
      Handle none = nullptr;
      Result r = 0;
      if (c.How == Via::Literal) {
        const std::u16string sql = u"INSERT INTO s (id, t) VALUES (" + key + u", '" + c.Text + u"')";
        r = Api().DBXCommand_ExecuteImmediate(cmd, sql.c_str(), &none);
      } else {
        EXPECT_EQ(Api().DBXCommand_Prepare(cmd, (u"INSERT INTO s (id, t) VALUES (" + key + u", ?)").c_str(), 0), 0)
            << Say(Error(cmd));
        const bool wide = c.How == Via::WideSetter;
        Declare(cmd, 0, wide ? kWideString : kString);
        const std::u16string text = c.Text;
        EXPECT_EQ(wide ? Api().DBXWritableRow_SetWideString(cmd, 0, text.c_str())
                       : Api().DBXWritableRow_SetString(cmd, 0, std::string(text.begin(), text.end()).c_str()),
                  0)
            << Say(Error(cmd));
        r = Api().DBXCommand_Execute(cmd, &none);
      }
      if (c.Refusal != nullptr) {
        EXPECT_EQ(r, dbxhost::DBXErrException);
        EXPECT_EQ(Say(Error(cmd)), Say(c.Refusal));
        EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM s WHERE id = " + key, conn), 0);
        continue;
      }
      EXPECT_EQ(r, 0) << Say(Error(cmd));
      EXPECT_EQ(Stored(id, "785C79"), 1);
      // Failed checks go on (a reader without a row reads NULL), so that
      // the child always ends with everything closed.
      Handle reader = Query(u"SELECT t FROM s WHERE id = " + key, conn);
      EXPECT_EQ(Api().DBXReader_Next(reader), 0) << Say(Error(reader));
      char16_t value[16] = {};
      std::int32_t isNull = 5;
      EXPECT_EQ(Api().DBXRow_GetWideString(reader, 0, value, &isNull), 0) << Say(Error(reader));
      EXPECT_EQ(Say(value), "x\u20A9y");
      EXPECT_EQ(Api().DBXBase_Close(reader), 0);
    }
    TearDown();  // the child ends with exit: nothing of the driver may be left
  });
}

INSTANTIATE_TEST_SUITE_P(Targets, StatementTextServer,
                         ::testing::Combine(::testing::Values(Target::Tcp, Target::Embedded),
                                            ::testing::Values(250)),
                         ParamName);

}  // namespace
}  // namespace dbx::test::command
