/* CRAlerter: the alerter base's property protocol. */
#include "core/CRAlerter.h"

#include "core/CRAccess.h"
#include "core/CRProps.h"

namespace dbx {

bool TCRAlerter::SetProp(int Prop, const Variant& /*Value*/) {
  if (Prop != prAutoCommit) CRAccess::UnknownProp(Prop);
  return true;
}

bool TCRAlerter::GetProp(int Prop, Variant& /*Value*/) { CRAccess::UnknownProp(Prop); }

}  // namespace dbx
