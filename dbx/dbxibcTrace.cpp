/* dbxibcTrace: TIBCVistrelClient and the InterBase connection's
 * CreateVistrelClient; see dbxibcTrace.h. */
#include "dbx/dbxibcTrace.h"

#include "core/FormatSettings.h"
#include "dbx/dbxibc.h"

namespace dbx {

// A framework transaction's parent in the trace is the connection it belongs to. Every other
// object is passed on to the plain adapter's rule.
const TTracedObject* TIBCVistrelClient::GetParentObject(const TTracedObject& Obj) const {
  if (const auto* transaction = dynamic_cast<const TIBCSQLTransaction*>(&Obj)) return &transaction->Connection();
  return TVistrelClient::GetParentObject(Obj);
}

// Framework transactions report motTransaction. Any other object gets the base adapter's type.
std::int32_t TIBCVistrelClient::GetObjectType(const TTracedObject& Obj) const {
  if (dynamic_cast<const TIBCSQLTransaction*>(&Obj) != nullptr) return motTransaction;
  return TVistrelClient::GetObjectType(Obj);
}

// The trace id is written in decimal, so a transaction with id 7 is shown as "Transaction (7)".
std::u16string TIBCVistrelClient::GetObjectName(const TTracedObject& Obj) const {
  if (dynamic_cast<const TIBCSQLTransaction*>(&Obj) != nullptr)
    return u"Transaction (" + FormatSettings::IntToStr(Obj.TraceID()) + u")";
  return TVistrelClient::GetObjectName(Obj);
}

// Each call makes a new adapter, and the caller owns it through the returned pointer.
std::unique_ptr<TVistrelClient> TIBCSQLConnection::CreateVistrelClient() {
  return std::make_unique<TIBCVistrelClient>();
}

}  // namespace dbx
