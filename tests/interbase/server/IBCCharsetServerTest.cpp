/* Server tests of the server facts a connection reads when first needed
 * after attaching: the connection's and the database's character-set ids
 * and bytes per character, for databases in UTF8, NONE and WIN1252 and
 * connections with and without a character set and Unicode, through the
 * singleton select and through a record set; the client calls the connect
 * and the first need make, a failed first need, concurrent first needs;
 * the Unicode character set a connection attaches with. */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/CRProps.h"
#include "interbase/ExpectError.h"
#include "interbase/IBCCall.h"
#include "interbase/server/FaultSweep.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx::test {
namespace {

struct CharsetCase {
  const char* Database;     // the database's default character set
  const char16_t* Charset;  // the connection's, empty: none
  bool Unicode;
  int ConnId, ConnLength, DBId, DBLength;
};

// Reads the character sets through a record set, as it does with a client
// library that has no singleton select.
class TRecordSetCharsets : public TGDSConnection {
 protected:
  std::optional<TGDSCharsetRow> QueryCharsets(const std::u16string& SQL, TGDSTransaction& Transaction) override {
    return ReadCharsetRows(SQL, Transaction);
  }
};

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
  const std::vector<std::string> firstNeedCalls = {"isc_database_info", "isc_start_multiple",
                                                   "isc_dsql_exec_immed2", "isc_commit_transaction"};
  for (const CharsetCase& c : cases) {
    const TestDatabase& db = *dbs[std::string(c.Database) == "UTF8"   ? 0
                                  : std::string(c.Database) == "NONE" ? 1
                                                                      : 2];
    for (const bool recordSet : {false, true}) {
      SCOPED_TRACE(std::string(c.Database) + " database, connection " + ToUtf8(c.Charset) +
                   (c.Unicode ? ", Unicode" : "") + (recordSet ? ", through a record set" : ""));
      TConnPtr conn = recordSet ? NewConnection<TRecordSetCharsets>(db) : NewConnection(db);
      conn->SetProp(prCharset, Variant(std::u16string(c.Charset)));
      conn->SetProp(prUseUnicode, Variant(c.Unicode));
      // The connect only attaches.
      EXPECT_EQ(CallsOf([&] { conn->Connect(u""); }), std::vector<std::string>{"isc_attach_database"});
      // The first need: the dialect and version in one request, and the
      // query as one singleton select in a transaction of its own.
      const std::vector<std::string> calls = CallsOf([&] { EXPECT_EQ(conn->CharsetId(), c.ConnId); });
      if (!recordSet) {
        EXPECT_EQ(calls, firstNeedCalls);
      }
      // The other facts come from the same reads.
      EXPECT_EQ(CallsOf([&] {
                  EXPECT_EQ(conn->GetCharLength(), c.ConnLength);
                  EXPECT_EQ(conn->DBCharsetId(), c.DBId);
                  EXPECT_EQ(conn->DBCharLength(), c.DBLength);
                  EXPECT_EQ(conn->DBSQLDialect(), 3);
                  EXPECT_TRUE(conn->IsFBServer());
                }),
                std::vector<std::string>{});
      // The query left no transaction behind.
      EXPECT_FALSE(Internal(*conn).GetInTransaction());
      EXPECT_EQ(CallsOf([&] { conn->Disconnect(); }), std::vector<std::string>{"isc_detach_database"});
    }
  }
}

// A connection used only to connect and disconnect makes the raw attach
// and detach and nothing else; one that reconnects reads the facts anew.
TEST_P(CharsetServerTest, ConnectAndDisconnectMakeOnlyTheAttachAndDetach) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  TConnPtr conn = NewConnection(db);
  EXPECT_EQ(CallsOf([&] {
              conn->Connect(u"");
              conn->Disconnect();
            }),
            (std::vector<std::string>{"isc_attach_database", "isc_detach_database"}));
  conn->Connect(u"");
  EXPECT_EQ(conn->DBCharsetId(), 53);
  conn->Disconnect();
  conn->SetProp(prCharset, Variant(std::u16string(u"UTF8")));
  conn->Connect(u"");
  EXPECT_EQ(CallsOf([&] { EXPECT_EQ(conn->CharsetId(), 4); }).size(), 4u);
  conn->Disconnect();
}

TEST_P(CharsetServerTest, ChangingTheCharacterSetWhileAttachedAsksAgain) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  TConnPtr conn = Attach(db);
  EXPECT_EQ(conn->CharsetId(), 0);
  // The change is read at the next need, not at the change.
  EXPECT_EQ(CallsOf([&] { conn->SetProp(prCharset, Variant(std::u16string(u"UTF8"))); }),
            std::vector<std::string>{});
  EXPECT_EQ(conn->CharsetId(), 4);
  EXPECT_EQ(conn->GetCharLength(), 4);
  conn->SetProp(prCharLength, Variant(int32_t(2)));
  EXPECT_EQ(conn->GetCharLength(), 2);
  conn->SetProp(prCharLength, Variant(int32_t(0)));
  EXPECT_EQ(conn->GetCharLength(), 4);
  // An active internal transaction serves the query as it is.
  Internal(*conn).StartTransaction();
  conn->SetProp(prCharset, Variant(std::u16string(u"WIN1252")));
  EXPECT_EQ(CallsOf([&] { EXPECT_EQ(conn->CharsetId(), 53); }), std::vector<std::string>{"isc_dsql_exec_immed2"});
  EXPECT_EQ(conn->GetCharLength(), 1);
  EXPECT_TRUE(Internal(*conn).GetInTransaction());
  Internal(*conn).Commit();
}

// A transaction of the host's, active when the facts are first needed, is
// left as it is: the query runs in a transaction of its own.
TEST_P(CharsetServerTest, FirstNeedLeavesTheHostsTransactionAlone) {
  TestDatabase db(GetParam(), {.Charset = "UTF8"});
  TConnPtr conn = Attach(db);
  TGDSTransaction host;
  host.AddConnection(conn.get());
  host.StartTransaction();
  const TISCHandle handle = *host.TransactionHandleCell();
  EXPECT_EQ(conn->GetCharLength(), 4);
  EXPECT_TRUE(host.GetInTransaction());
  EXPECT_EQ(*host.TransactionHandleCell(), handle);
  EXPECT_FALSE(Internal(*conn).GetInTransaction());
  EXPECT_EQ(QueryInt(*conn, host, "SELECT COUNT(*) FROM RDB$DATABASE"), 1);
  host.Commit();
}

// Each client call of the first need fails in turn: the need raises the
// error, leaves no transaction behind, keeps only the facts read whole
// before the failure, and the next need reads the rest; the connection
// stays usable.
TEST_P(CharsetServerTest, FailedFirstNeedIsTriedAgainByTheNext) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  TConnPtr observer = Attach(db);
  TConnPtr conn;
  int64_t attachment = 0;
  const std::vector<std::string> all = {"isc_database_info", "isc_start_multiple", "isc_dsql_exec_immed2",
                                        "isc_commit_transaction"};
  const std::vector<std::string> calls = Sweep(TSweepPath{
      "first need",
      [&] {
        conn = NewConnection(db);
        conn->SetProp(prCharset, Variant(std::u16string(u"UTF8")));
        conn->Connect(u"");
        attachment = conn->DatabaseInfo().AttachmentID();
      },
      [&] { (void)conn->DBCharsetId(); },
      [&](const TFaultRun& r) {
        EXPECT_TRUE(conn->GetConnected());
        EXPECT_FALSE(Internal(*conn).GetInTransaction());
        // The dialect and version are kept once their request answered,
        // the character sets once their query answered: a commit refused
        // ends the query's transaction with a rollback instead.
        const std::vector<std::string> retry =
            r.Kind == nullptr || (!r.Failed && r.Call == "isc_commit_transaction") ? std::vector<std::string>{}
            : r.Call == "isc_database_info"                                        ? all
                                            : std::vector<std::string>(all.begin() + 1, all.end());
        EXPECT_EQ(CallsOf([&] {
                    EXPECT_EQ(conn->DBCharsetId(), 53);
                    EXPECT_EQ(conn->CharsetId(), 4);
                    EXPECT_EQ(conn->GetCharLength(), 4);
                    EXPECT_EQ(conn->SQLDialect(), 3);
                  }),
                  retry);
        conn->Ping();
        if (r.Kind != nullptr && r.Kind->Onwards) {
          // The transaction lost in the client's eyes only is still open
          // there: the attachment is ended from the server's side.
          TGDSTransaction& tr = Internal(*observer);
          tr.StartTransaction();
          Exec(*observer, tr,
               "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(attachment));
          tr.Commit();
        } else {
          conn->Disconnect();
        }
        conn.reset();
      },
      [](const TFaultKind& Kind, const std::string& Call) {
        return !Kind.Onwards && Call == "isc_commit_transaction";
      }});
  EXPECT_EQ(calls, all);
}

// Threads that need the facts at once on a connection just attached read
// them once, all with the same answers.
TEST_P(CharsetServerTest, ConcurrentFirstNeedsReadTheFactsOnce) {
  TestDatabase db(GetParam(), {.Charset = "UTF8"});
  TConnPtr conn = Attach(db);
  struct TDisarm {
    ~TDisarm() { IBCCall::DisarmFaults(); }
  } disarm;
  IBCCall::ArmFault({"", 0, false, {}});
  std::vector<int> lengths(4, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < lengths.size(); ++i)
    threads.emplace_back([&, i] { lengths[i] = conn->GetCharLength() * 10 + conn->DBCharLength(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(IBCCall::FaultCallNames(),
            (std::vector<std::string>{"isc_database_info", "isc_start_multiple", "isc_dsql_exec_immed2",
                                      "isc_commit_transaction"}));
  EXPECT_EQ(lengths, std::vector<int>(4, 44));
}

// A server that has no UTF8 refuses the attach; a Unicode connection then
// attaches once more as UNICODE_FSS. UTF8 asked for by name is not
// replaced, and the next connect tries UTF8 again.
TEST_P(CharsetServerTest, UnicodeFallsBackToUnicodeFssWhereTheServerHasNoUtf8) {
  TestDatabase db(GetParam(), {.Charset = "WIN1252"});
  static const char kUtf8[] = "UTF8";
  const std::vector<ISC_STATUS> refused = {isc_arg_gds,    isc_bad_dpb_content,
                                           isc_arg_gds,    isc_charset_not_found,
                                           isc_arg_string, reinterpret_cast<ISC_STATUS>(kUtf8),
                                           isc_arg_end};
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
