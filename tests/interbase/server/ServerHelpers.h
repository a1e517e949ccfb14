/* Helpers of the InterBase layer's server tests: a connection attached to
 * a test database, statements run straight through the client library on
 * a given transaction, and a one-integer query. The statements deliberately
 * bypass the layer's own command classes. */
#pragma once

#include <gtest/gtest.h>
#include <ibase.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"
#include "support/TestServer.h"

namespace dbx::test {

using TConnPtr = TCRConnectionPtr<TGDSConnection>;

// A connection (of class T) set up for db (not yet attached).
template <class T = TGDSConnection>
TConnPtr NewConnection(const TestDatabase& db) {
  TConnPtr c = TCRConnection::New<T>();
  c->SetProp(prDatabase, Variant(FromUtf8(db.ConnectString())));
  c->SetProp(prClientLibrary, Variant(FromUtf8(ServerSettings::Get().ClientLib)));
  c->SetUsername(FromUtf8(db.User()));
  c->SetPassword(FromUtf8(db.Password()));
  return c;
}

inline TConnPtr Attach(const TestDatabase& db) {
  TConnPtr c = NewConnection(db);
  c->Connect(u"");
  return c;
}

inline TGDSTransaction& Internal(TGDSConnection& c) {
  return dynamic_cast<TGDSTransaction&>(*c.GetInternalTransaction());
}

inline void ThrowStatus(const ISC_STATUS* st, const std::string& what) {
  throw std::runtime_error(what + ": error " + std::to_string(st[1]));
}

// Runs sql on tr (active) of c.
inline void Exec(TGDSConnection& c, TGDSTransaction& tr, const std::string& sql) {
  ISC_STATUS_ARRAY st{};
  if (c.GDS()->isc_dsql_execute_immediate(st, c.DatabaseHandleCell(), tr.TransactionHandleCell(), 0, sql.c_str(),
                                          static_cast<unsigned short>(c.SQLDialect()), nullptr))
    ThrowStatus(st, sql);
}

// The first column of the single row of sql on tr, as a 64-bit integer.
inline int64_t QueryInt(TGDSConnection& c, TGDSTransaction& tr, const std::string& sql) {
  TGDS& g = *c.GDS();
  ISC_STATUS_ARRAY st{};
  isc_stmt_handle stmt = 0;
  if (g.isc_dsql_alloc_statement2(st, c.DatabaseHandleCell(), &stmt)) ThrowStatus(st, sql);
  std::unique_ptr<XSQLDA, decltype(&std::free)> da(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1))),
                                                   &std::free);
  da->version = SQLDA_VERSION1;
  da->sqln = 1;
  int64_t value = 0;
  short null = 0;
  auto run = [&] {
    const auto dialect = static_cast<unsigned short>(c.SQLDialect());
    if (g.isc_dsql_prepare(st, tr.TransactionHandleCell(), &stmt, 0, sql.c_str(), dialect, da.get()))
      ThrowStatus(st, sql);
    XSQLVAR& v = da->sqlvar[0];
    v.sqltype = SQL_INT64 | 1;
    v.sqlscale = 0;
    v.sqllen = sizeof value;
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
    v.sqlind = &null;
    if (g.isc_dsql_execute(st, tr.TransactionHandleCell(), &stmt, SQLDA_VERSION1, nullptr)) ThrowStatus(st, sql);
    const ISC_STATUS fetched = g.isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, da.get());
    if (fetched == 100) throw std::runtime_error(sql + ": no row");
    if (fetched) ThrowStatus(st, sql);
  };
  try {
    run();
  } catch (...) {
    g.isc_dsql_free_statement(st, &stmt, DSQL_drop);
    throw;
  }
  g.isc_dsql_free_statement(st, &stmt, DSQL_drop);
  return null ? -1 : value;
}

// QueryInt in a transaction of its own on c's internal transaction.
inline int64_t QueryIntOnce(TGDSConnection& c, const std::string& sql) {
  TGDSTransaction& tr = Internal(c);
  tr.StartTransaction();
  int64_t v = 0;
  try {
    v = QueryInt(c, tr, sql);
  } catch (...) {
    tr.Rollback();
    throw;
  }
  tr.Commit();
  return v;
}

// Runs Call and expects EIBCError with this error number.
template <typename F>
void ExpectServerError(F&& Call, int32_t Number) {
  try {
    Call();
    ADD_FAILURE() << "no exception, expected error " << Number;
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorNumber(), Number) << e.what();
  }
}

// A one-variable XSQLDA for a blob ID.
struct BlobDA {
  XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(Buffer.data()); }
  explicit BlobDA(ISC_QUAD* Id, short* Null) : Buffer(XSQLDA_LENGTH(1)) {
    XSQLDA* da = Get();
    da->version = SQLDA_VERSION1;
    da->sqln = da->sqld = 1;
    da->sqlvar[0].sqltype = SQL_BLOB | 1;
    da->sqlvar[0].sqllen = sizeof(ISC_QUAD);
    da->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(Id);
    da->sqlvar[0].sqlind = Null;
  }
  std::vector<uint8_t> Buffer;
};

// INSERT with one blob parameter (the blob's ID, or NULL for ID 0).
inline void InsertBlob(TGDSConnection& c, TGDSTransaction& tr, const std::string& sql, int64_t Id) {
  ISC_QUAD quad;
  std::memcpy(&quad, &Id, sizeof quad);
  short null = Id == 0 ? -1 : 0;
  BlobDA in(&quad, &null);
  ISC_STATUS_ARRAY st{};
  if (c.GDS()->isc_dsql_execute_immediate(st, c.DatabaseHandleCell(), tr.TransactionHandleCell(), 0, sql.c_str(),
                                          3, in.Get()))
    ThrowStatus(st, sql);
}

// The blob ID of the single row of sql (0 for NULL).
inline int64_t SelectBlobId(TGDSConnection& c, TGDSTransaction& tr, const std::string& sql) {
  TGDS& g = *c.GDS();
  ISC_STATUS_ARRAY st{};
  isc_stmt_handle stmt = 0;
  if (g.isc_dsql_alloc_statement2(st, c.DatabaseHandleCell(), &stmt)) ThrowStatus(st, sql);
  ISC_QUAD quad{};
  short null = 0;
  BlobDA out(&quad, &null);
  // The prepare describes into the XSQLDA: the data and indicator are set
  // again afterwards.
  XSQLDA* da = out.Get();
  const bool failed = g.isc_dsql_prepare(st, tr.TransactionHandleCell(), &stmt, 0, sql.c_str(), 3, da) ||
                      (da->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&quad), da->sqlvar[0].sqlind = &null,
                       g.isc_dsql_execute(st, tr.TransactionHandleCell(), &stmt, SQLDA_VERSION1, nullptr)) ||
                      g.isc_dsql_fetch(st, &stmt, SQLDA_VERSION1, da) != 0;
  ISC_STATUS_ARRAY ignored{};
  g.isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
  if (failed) ThrowStatus(st, sql);
  int64_t id = 0;
  if (null == 0) std::memcpy(&id, &quad, sizeof id);
  return id;
}

// Makes the databases of a test at once, so that they all live until its
// end. A test that drops its only embedded database and makes the next
// one lets the embedded engine unload and load again in between, after
// which LeakSanitizer's exit scan fails on the engine's thread-local data.
inline std::vector<std::unique_ptr<TestDatabase>> KeepDatabases(
    Target T, std::initializer_list<TestDatabase::Options> Options) {
  std::vector<std::unique_ptr<TestDatabase>> dbs;
  for (const auto& o : Options) dbs.push_back(std::make_unique<TestDatabase>(T, o));
  return dbs;
}

class ServerTest : public ::testing::TestWithParam<Target> {};

#define DBX_SERVER_TARGETS(Suite)                                                            \
  INSTANTIATE_TEST_SUITE_P(Targets, Suite, ::testing::Values(Target::Tcp, Target::Embedded), \
                           [](const auto& info) { return TargetName(info.param); })

}  // namespace dbx::test
