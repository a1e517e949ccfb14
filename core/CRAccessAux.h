/* CRAccessAux: the small classes that stand beside the abstract connection:
 * the fail-over exception, the abstract SQL generator, the smart-fetch
 * description and the abstract server connector.
 *
 * They complete the core for a descendant that supplies the abstract
 * operations; the system itself derives none of them and creates no object
 * of TSQLGenerator, TSmartFetchInfo or TCRConnector (the abstract
 * connection's connector is null). Nothing in the system raises EFailOver;
 * a connect path that meets one must let it propagate as a failure, never
 * take it for success.
 *
 * What callers may rely on:
 *   - EFailOver carries the cause of the lost connection and an empty
 *     message, and is a dbx::Exception like every other failure.
 *   - TSmartFetchInfo owns a clone of the generator it was made with, never
 *     the generator itself.
 *   - TCRConnector does not own its connection; the connection outlives it. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"

namespace dbx {

class TCRConnection;
class TDAParamsInfo;
class TFieldDesc;

// The operation during which a connection was lost.
enum class TConnLostCause {
  clUnknown,
  clExecute,
  clOpen,
  clRefresh,
  clApply,
  clServiceQuery,
  clTransStart,
  clConnectionApply,
  clConnect
};

// A list of field descriptions the caller owns.
using TFieldDescArray = std::vector<TFieldDesc*>;

// Fail-over exception: the connection was lost during ConnLostCause().
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause ConnLostCause);
  TConnLostCause ConnLostCause() const noexcept { return FConnLostCause; }

 private:
  TConnLostCause FConnLostCause;
};

class TSmartFetchInfo;

// Abstract generator of the SQL texts for table access and smart fetch. A
// descendant supplies every operation.
class TSQLGenerator {
 public:
  virtual ~TSQLGenerator();

  // A new generator of the same kind and settings, owned by the caller.
  virtual std::unique_ptr<TSQLGenerator> CloneGenerator() const = 0;
  virtual std::u16string GenerateTableSQL(const std::u16string& TableName, const std::u16string& OrderFields) = 0;
  virtual std::u16string GenerateRecCountSQL(bool UseBaseSQL) = 0;
  virtual std::u16string GenerateSelectValues(const std::u16string& ValuesList) = 0;
  virtual std::u16string GenerateEmptyTableSQL(const std::u16string& TableName) = 0;
  virtual std::u16string GenerateSmartFetchMetaInfoSQL() = 0;
  virtual std::u16string GenerateSmartFetchKeyOnlySQL(const TFieldDescArray& PrefetchedFields) = 0;
  // FirstItem is the header of the first record to fetch by key; RowCount
  // records follow it.
  virtual std::u16string GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& SmartFetchInfo, TDAParamsInfo& ParamsInfo,
                                                        const void* FirstItem, std::int32_t RowCount) = 0;
  virtual void PrepareSmartFetchDataByKeySQL(const std::u16string& Sql, TSmartFetchInfo& SmartFetchInfo) = 0;

 protected:
  TSQLGenerator() = default;
  TSQLGenerator(const TSQLGenerator&) = default;
  TSQLGenerator& operator=(const TSQLGenerator&) = default;
};

// What a smart fetch needs to fetch records by key: the generator (a clone
// owned here), the parameter positions of the by-key SQL (owned here), the
// key fields and the SQL around the WHERE clause.
class TSmartFetchInfo {
 public:
  // Takes a clone of SQLGenerator; the caller keeps the original.
  explicit TSmartFetchInfo(const TSQLGenerator& SQLGenerator);
  TSmartFetchInfo(const TSmartFetchInfo&) = delete;
  TSmartFetchInfo& operator=(const TSmartFetchInfo&) = delete;
  ~TSmartFetchInfo();

  TSQLGenerator* SQLGenerator() const noexcept { return FSQLGenerator.get(); }
  // Empty when made.
  TDAParamsInfo* ParamsInfo() const noexcept { return FParamsInfo.get(); }

  bool GeneratedSmartFetchByKeySQL = false;
  TFieldDescArray KeyFieldDescs;
  std::u16string SqlBeforeWhere;
  std::u16string SqlAfterWhere;

 private:
  std::unique_ptr<TSQLGenerator> FSQLGenerator;
  std::unique_ptr<TDAParamsInfo> FParamsInfo;
};

// Abstract connector of a connection to its server. A descendant supplies
// Connect, Disconnect, SetDatabase, GetClientVersion and
// GetClientMajorVersion, and fills the server fields when it connects.
class TCRConnector {
 public:
  // Owner is borrowed, not owned; it may be null.
  explicit TCRConnector(TCRConnection* Owner) noexcept;
  TCRConnector(const TCRConnector&) = delete;
  TCRConnector& operator=(const TCRConnector&) = delete;
  virtual ~TCRConnector();

  // A new general exception with E's message, owned by the caller.
  virtual std::unique_ptr<Exception> CloneException(const Exception& E) const;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetDatabase(const std::u16string& Value) = 0;
  // The empty text unless a descendant knows better.
  virtual std::u16string GetClientVersionFull();
  virtual std::u16string GetClientVersion() = 0;
  virtual std::int32_t GetClientMajorVersion() = 0;

  TCRConnection* Connection() const noexcept { return FOwner; }
  const std::u16string& ServerName() const noexcept { return FServerName; }
  const std::u16string& ServerVersion() const noexcept { return FServerVersion; }
  std::int32_t ServerMajorVersion() const noexcept { return FServerMajorVersion; }
  std::int32_t ServerMinorVersion() const noexcept { return FServerMinorVersion; }

 protected:
  TCRConnection* FOwner;
  std::u16string FServerName;
  std::u16string FServerVersion;
  std::int32_t FServerMajorVersion = 0;
  std::int32_t FServerMinorVersion = 0;
};

}  // namespace dbx
