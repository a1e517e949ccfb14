/* dbexp4Frame: what the export units share: the sets of handle kinds the
 * exports accept and `Guarded`, the firewall every export body runs in.
 * Internal to the exports; no export is declared here. */
#pragma once

#include "dbx/DBXTypes.h"
#include "dbx/dbexp.h"

namespace dbx::dbexp4 {

inline constexpr THandleKinds kDriver{THandleKind::Driver};
inline constexpr THandleKinds kConnection{THandleKind::Connection};
inline constexpr THandleKinds kCommand{THandleKind::Command};
inline constexpr THandleKinds kCommandOrMetaData{THandleKind::Command, THandleKind::MetaData};
inline constexpr THandleKinds kReader{THandleKind::Cursor};
inline constexpr THandleKinds kRow{THandleKind::Cursor, THandleKind::Command};

// Runs an export's body; whatever escapes it answers DBXErrException, its
// message kept on the handle when that is (still) a live object.
template <class Body>
TDBXResult Guarded(const void* handle, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    if (TCRSQLObject* object = FindObject(handle, THandleKinds::AllObjects())) dbexp::KeepCaughtMessage(*object);
  }
  return DBXErrException;
}

}  // namespace dbx::dbexp4
