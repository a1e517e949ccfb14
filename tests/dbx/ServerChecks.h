/* ServerChecks: what the driver-object server tests share. A connection
 * logged in through the connect export with extra connection properties
 * (as a framework passes them), and a check of one integer the server
 * answers, read on the test database's own attachment so that it leaves
 * the connections under test alone. */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/TextConv.h"
#include "dbx/dbexp4.h"
#include "dbx/dbxibc.h"
#include "support/TestServer.h"

namespace dbx::test {

using Props = std::vector<std::pair<std::u16string, std::u16string>>;

// DBXConnection_Connect on Connection with Db's login and Extra.
inline TDBXResult ConnectWith(TCRSQLConnection& Connection, const TestDatabase& Db, const Props& Extra = {}) {
  const std::u16string database = FromUtf8(Db.ConnectString()), user = FromUtf8(Db.User()),
                       password = FromUtf8(Db.Password());
  std::vector<const char16_t*> names{u"Database", u"User_Name", u"Password"};
  std::vector<const char16_t*> values{database.c_str(), user.c_str(), password.c_str()};
  for (const auto& [name, value] : Extra) {
    names.push_back(name.c_str());
    values.push_back(value.c_str());
  }
  return DBXConnection_Connect(ToHandle(&Connection), static_cast<std::int64_t>(names.size()), names.data(),
                               values.data());
}

// Expects Query (a SELECT of one integer in one row) to answer Expected.
// A different answer fails with the server's conversion error, which quotes
// "found <answer>".
inline void ExpectServerValue(TestDatabase& Db, const std::string& Query, std::int64_t Expected) {
  const std::string block = "EXECUTE BLOCK AS DECLARE n BIGINT; BEGIN " + Query +
                            " INTO n; IF (n IS DISTINCT FROM " + std::to_string(Expected) +
                            ") THEN n = CAST('found ' || COALESCE(n, 'null') AS BIGINT); END";
  try {
    Db.Execute(block);
  } catch (const std::exception& e) {
    ADD_FAILURE() << Query << ": expected " << Expected << "; " << e.what();
  }
}

}  // namespace dbx::test
