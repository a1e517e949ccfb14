/* CRCursor: TCRCursor, the abstract cursor a command can share with other
 * holders.
 *
 * A cursor is a reference-counted shared object: whoever keeps it takes a
 * reference and lets go with `Release`; the last release destroys it. A
 * server layer that supports cursor values derives from it and answers
 * `CanFetch`. A command names its cursor through `TCRCommand::GetCursor`
 * and `SetCursor`; the abstract command has none. */
#pragma once

#include "core/MemDataObjects.h"

namespace dbx {

class TCRCursor : public TSharedObject {
 public:
  // True while rows can still be fetched through the cursor.
  virtual bool CanFetch() = 0;

 protected:
  ~TCRCursor() override = default;
};

}  // namespace dbx
