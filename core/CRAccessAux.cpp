/* CRAccessAux: see CRAccessAux.h. */
#include "core/CRAccessAux.h"

#include "core/CRAccessParams.h"

namespace dbx {

// The message is always empty; only the cause is kept.
EFailOver::EFailOver(TConnLostCause ConnLostCause) : Exception(std::u16string()), FConnLostCause(ConnLostCause) {}

TSQLGenerator::~TSQLGenerator() = default;

// Owns a clone, so the caller's generator may be destroyed afterwards.
TSmartFetchInfo::TSmartFetchInfo(const TSQLGenerator& SQLGenerator)
    : FSQLGenerator(SQLGenerator.CloneGenerator()), FParamsInfo(std::make_unique<TDAParamsInfo>()) {}

// Defined here, where TDAParamsInfo is complete, so the unique_ptr can delete it.
TSmartFetchInfo::~TSmartFetchInfo() = default;

TCRConnector::TCRConnector(TCRConnection* Owner) noexcept : FOwner(Owner) {}

TCRConnector::~TCRConnector() = default;

// The copy is a plain Exception with E's message, so a derived type such as EFailOver loses its
// cause.
std::unique_ptr<Exception> TCRConnector::CloneException(const Exception& E) const {
  return std::make_unique<Exception>(E.Message());
}

std::u16string TCRConnector::GetClientVersionFull() { return std::u16string(); }

}  // namespace dbx
