/* Server tests of the character-set query a connection runs after
 * attaching: the connection's and the database's character-set ids and
 * bytes per character, for databases in UTF8, NONE and WIN1252 and
 * connections with and without a character set and Unicode, through the
 * singleton select and through a record set, and the client calls the
 * connect makes; the Unicode character set a connection attaches with. */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/CRProps.h"
#include "interbase/ExpectError.h"
#include "interbase/IBCCall.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

struct CharsetCase {
  const char* Database;    // the database's default character set
  const char16_t* Charset; // the connection's, empty: none
  bool Unicode;
  int ConnId, ConnLength, DBId, DBLength;
};

// Reads the character sets through a record set, as it does with a client
// library that has no singleton select.
class TRecordSetCharsets : public TGDSConnection {
 protected:
  std::optional<TGDSCharsetRow> QueryCharsets(const std::u16string& SQL,
                                              TGDSTransaction& Transaction) override {
    return ReadCharsetRows(SQL, Transaction);
  }
};

// The names of the status-vector client calls Run makes.
template <class F>
std::vector<std::string> CallsOf(F&& Run) {
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  IBCCall::ArmFault({"", 0, false, {}});
  Run();
  return IBCCall::FaultCallNames();
}

class CharsetServerTest : public ServerTest {};

TEST_P(CharsetServerTest, QueryAfterAttachingReadsBothCharacterSets) {
  const CharsetCase cases[] = {
      {"UTF8", u"UTF8", false, 4, 4, 4, 4},
      {"UTF8", u"UTF8", true, 4, 4, 4, 4},
      {"UTF8", u"", false, 0, 4, 4, 4},
      {"UTF8", u"", true, 4, 4, 4, 4},
      {"UTF8", u"WIN1252", false, 53, 1, 4, 4},
      {"NONE", u"", false, 0, 1, 0, 1},
      {"NONE", u"WIN1252", false, 53, 1, 0, 1},
      {"NONE", u"UTF8", true, 4, 4, 0, 1},
      {"WIN1252", u"", false, 0, 1, 53, 1},
      {"WIN1252", u"WIN1252", false, 53, 1, 53, 1},
      {"WIN1252", u"UTF8", false, 4, 4, 53, 1},
      // Unicode without a character set, or with another one, attaches as
      // UTF8, which holds every character.
      {"NONE", u"", true, 4, 4, 0, 1},
      {"WIN1252", u"", true, 4, 4, 53, 1},
      {"WIN1252", u"WIN1251", true, 4, 4, 53, 1},
      // An alias the server attaches with names no row of the query: the
      // connection's character set stays unknown (id 0, one byte) and the
      // database's keeps what the connection held (nothing yet).
      {"UTF8", u"WIN_1252", false, 0, 1, 0, 1},
  };
  auto dbs = KeepDatabases(GetParam(), {{.Charset = "UTF8"}, {.Charset = "NONE"}, {.Charset = "WIN1252"}});
  const std::vector<std::string> connectCalls = {"isc_attach_database", "isc_database_info",
                                                 "isc_start_multiple", "isc_dsql_exec_immed2",
                                                 "isc_commit_transaction"};
  for (const CharsetCase& c : cases) {
    const TestDatabase& db = *dbs[std::string(c.Database) == "UTF8" ? 0 : std::string(c.Database) == "NONE" ? 1 : 2];
    for (const bool recordSet : {false, true}) {
      SCOPED_TRACE(std::string(c.Database) + " database, connection " + ToUtf8(c.Charset) +
                   (c.Unicode ? ", Unicode" : "") + (recordSet ? ", through a record set" : ""));
      TConnPtr conn = recordSet ? NewConnection<TRecordSetCharsets>(db) : NewConnection(db);
      conn->SetProp(prCharset, Variant(std::u16string(c.Charset)));
      conn->SetProp(prUseUnicode, Variant(c.Unicode));
      const std::vector<std::string> calls = CallsOf([&] { conn->Connect(u""); });
      // Attached, the dialect and version in one request, and the query as
      // one singleton select in a transaction of its own.
      if (!recordSet) {
        EXPECT_EQ(calls, connectCalls);
      }
      EXPECT_EQ(conn->CharsetId(), c.ConnId);
      EXPECT_EQ(conn->GetCharLength(), c.ConnLength);
      EXPECT_EQ(conn->DBCharsetId(), c.DBId);
      EXPECT_EQ(conn->DBCharLength(), c.DBLength);
      // The query left no transaction behind.
      EXPECT_FALSE(Internal(*conn).GetInTransaction());
      EXPECT_EQ(CallsOf([&] { conn->Disconnect(); }), std::vector<std::string>{"isc_detach_database"});
    }
  }
}

TEST_P(CharsetServerTest, ChangingTheCharacterSetWhileAttachedAsksAgain) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  TConnPtr conn = Attach(db);
  EXPECT_EQ(conn->CharsetId(), 0);
  conn->SetProp(prCharset, Variant(std::u16string(u"UTF8")));
  EXPECT_EQ(conn->CharsetId(), 4);
  EXPECT_EQ(conn->GetCharLength(), 4);
  conn->SetProp(prCharLength, Variant(int32_t(2)));
  EXPECT_EQ(conn->GetCharLength(), 2);
  conn->SetProp(prCharLength, Variant(int32_t(0)));
  EXPECT_EQ(conn->GetCharLength(), 4);
  // An active internal transaction serves the query as it is.
  Internal(*conn).StartTransaction();
  EXPECT_EQ(CallsOf([&] { conn->SetProp(prCharset, Variant(std::u16string(u"WIN1252"))); }),
            std::vector<std::string>{"isc_dsql_exec_immed2"});
  EXPECT_EQ(conn->CharsetId(), 53);
  EXPECT_EQ(conn->GetCharLength(), 1);
  EXPECT_TRUE(Internal(*conn).GetInTransaction());
  Internal(*conn).Commit();
}

// A server that has no UTF8 refuses the attach; a Unicode connection then
// attaches once more as UNICODE_FSS. UTF8 asked for by name is not
// replaced, and the next connect tries UTF8 again.
TEST_P(CharsetServerTest, UnicodeFallsBackToUnicodeFssWhereTheServerHasNoUtf8) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  static const char kUtf8[] = "UTF8";
  const std::vector<ISC_STATUS> refused = {isc_arg_gds,    isc_bad_dpb_content, isc_arg_gds,
                                           isc_charset_not_found, isc_arg_string,
                                           reinterpret_cast<ISC_STATUS>(kUtf8), isc_arg_end};
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  TConnPtr conn = NewConnection(db);
  conn->SetProp(prUseUnicode, Variant(true));
  IBCCall::ArmFault({"isc_attach_database", 1, false, refused});
  conn->Connect(u"");
  EXPECT_EQ(IBCCall::FaultCallCount(), 2u);
  EXPECT_EQ(conn->CharsetId(), 3);
  EXPECT_EQ(conn->GetCharLength(), 3);
  EXPECT_EQ(conn->ConnectionCharset(), u"UNICODE_FSS");
  conn->Disconnect();
  IBCCall::DisarmFaults();
  conn->Connect(u"");
  EXPECT_EQ(conn->CharsetId(), 4);
  conn->Disconnect();
  conn->SetProp(prCharset, Variant(std::u16string(u"UTF8")));
  IBCCall::ArmFault({"isc_attach_database", 1, false, refused});
  ExpectServerError([&] { conn->Connect(u""); }, isc_bad_dpb_content);
  EXPECT_EQ(IBCCall::FaultCallCount(), 1u);
  EXPECT_FALSE(conn->GetConnected());
}

DBX_SERVER_TARGETS(CharsetServerTest);

}  // namespace
}  // namespace dbx::test
