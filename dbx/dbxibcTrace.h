/* dbxibcTrace: the InterBase trace adapter, `TIBCVistrelClient`: the
 * plain adapter (dbxTrace) with the driver's own caption, "DBXYEB", that
 * also names the framework transactions of an InterBase connection
 * ("Transaction (<id>)", type motTransaction, parent: their connection).
 * The InterBase connection makes it (`CreateVistrelClient`). */
#pragma once

#include <cstdint>
#include <string>

#include "dbx/dbxTrace.h"

namespace dbx {

class TIBCVistrelClient : public TVistrelClient {
 public:
  std::u16string GetCaption() const override { return u"DBXYEB"; }
  const TTracedObject* GetParentObject(const TTracedObject& Obj) const override;
  std::int32_t GetObjectType(const TTracedObject& Obj) const override;
  std::u16string GetObjectName(const TTracedObject& Obj) const override;
};

}  // namespace dbx
