// The connection options that the InterBase connection hands to its core
// connection, each checked by its effect after a connect through the
// connect export (TCP and a local database file): what the server reports
// for the attachment where the option changes the attachment, otherwise
// what the core connection does with it. Each row is also checked against
// a connection without the option, so that an option that never arrives
// cannot pass for the default.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ServerChecks.h"
#include "interbase/server/ServerHelpers.h"

namespace dbx {
namespace {

using test::Target;
using test::TestDatabase;

using Observe = std::function<std::int64_t(TIBCSQLConnection&)>;

// One integer the server answers on the connection itself.
Observe Server(std::string Query) {
  return [Query](TIBCSQLConnection& c) { return test::QueryIntOnce(c.GetGDSConnection(), Query); };
}

// A column of the connection's own row of MON$ATTACHMENTS.
Observe Attachment(const std::string& Column) {
  return Server("SELECT " + Column + " FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
}

// A core connection property as an integer.
Observe CoreProp(int Prop) {
  return [Prop](TIBCSQLConnection& c) {
    Variant value;
    c.GetConnection().GetProp(Prop, value);
    return std::int64_t{CRAccess::PropInt(value)};
  };
}

struct OptionCase {
  const char* Option;
  test::Props Options;
  Observe What;
  std::int64_t Without, With;
  bool TcpOnly = false;
};

class OptionEffectsServer : public ::testing::TestWithParam<Target> {
 protected:
  // Character set NONE: one byte per character, whether the connection
  // learns its length from the server or not.
  void SetUp() override { Db = std::make_unique<TestDatabase>(GetParam(), TestDatabase::Options{"NONE", 3}); }

  std::unique_ptr<TIBCSQLConnection> Connected(const test::Props& Options) {
    auto c = TCRSQLConnection::New<TIBCSQLConnection>(250);
    EXPECT_EQ(test::ConnectWith(*c, *Db, Options), DBXErrNone) << ToUtf8(c->KeptErrorMessage());
    return c;
  }

  std::unique_ptr<TestDatabase> Db;
};

TEST_P(OptionEffectsServer, EachOptionTakesEffectOnTheConnection) {
  Db->Execute("CREATE ROLE DBX_READER");
  Db->Execute("GRANT DBX_READER TO USER " + Db->User());
  const OptionCase cases[] = {
      {"RoleName", {{u"RoleName", u"DBX_READER"}}, Attachment("IIF(MON$ROLE = 'DBX_READER', 1, 0)"), 0, 1},
      {"ServerCharSet", {{u"ServerCharSet", u"WIN1252"}}, Attachment("MON$CHARACTER_SET_ID"), 0, 53},
      {"WireCompression",
       {{u"WireCompression", u"True"}},
       Server("SELECT IIF(RDB$GET_CONTEXT('SYSTEM', 'WIRE_COMPRESSED') = 'TRUE', 1, 0) FROM RDB$DATABASE"),
       0,
       1,
       true},
      {"SqlDialect", {{u"SqlDialect", u"1"}}, CoreProp(prSQLDialect), 3, 1},
      {"CharLength", {{u"CharLength", u"2"}}, CoreProp(prMaxStringSize), 32768, 32768 / 2},
      {"EnableBCD",
       {{u"EnableBCD", u"False"}},
       [](TIBCSQLConnection& c) { return std::int64_t{c.GetConnection().EnableFMTBCD()}; },
       1,
       0},
      {"OptimizedNumerics",
       {{u"OptimizedNumerics", u"False"}},
       [](TIBCSQLConnection& c) { return std::int64_t{c.GetGDSConnection().OptimizedNumerics()}; },
       1,
       0},
  };
  auto plain = Connected({});
  for (const OptionCase& k : cases) {
    SCOPED_TRACE(k.Option);
    if (k.TcpOnly && GetParam() != Target::Tcp) continue;
    auto c = Connected(k.Options);
    EXPECT_EQ(k.What(*plain), k.Without) << "without the option";
    EXPECT_EQ(k.What(*c), k.With);
  }
}

// The client library the connect loads is the one "VendorLib" names.
TEST_P(OptionEffectsServer, VendorLibNamesTheClientLibraryToLoad) {
  const std::u16string library = FromUtf8(test::ServerSettings::Get().ClientLib);
  auto c = Connected({{u"VendorLib", library}});
  ASSERT_NE(c->GetGDSConnection().GDS(), nullptr);
  EXPECT_EQ(c->GetGDSConnection().GDS()->GDSDLL(), library);
  auto missing = TCRSQLConnection::New<TIBCSQLConnection>(250);
  EXPECT_EQ(test::ConnectWith(*missing, *Db, {{u"VendorLib", u"libdbx-no-such-client.so"}}), DBXErrException);
  EXPECT_NE(missing->KeptErrorMessage().find(u"libdbx-no-such-client.so"), std::u16string::npos)
      << ToUtf8(missing->KeptErrorMessage());
}

INSTANTIATE_TEST_SUITE_P(Targets, OptionEffectsServer, ::testing::Values(Target::Tcp, Target::Embedded),
                         [](const auto& info) { return std::string(test::TargetName(info.param)); });

}  // namespace
}  // namespace dbx
