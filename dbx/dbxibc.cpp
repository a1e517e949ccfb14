/* dbxibc: the dbExpress 3 entry points. See dbxibc.h. */
#include "dbx/dbxibc.h"

namespace {

dbx::TDBXErrorCode NoDriver(dbx::TDBXDriverHandle* Driver) noexcept {
  if (Driver != nullptr) *Driver = nullptr;
  return dbx::DBXErrNotSupported;
}

}  // namespace

extern "C" {

dbx::TDBXErrorCode getSQLDriverInterBase(const char16_t*, const char16_t*, dbx::TDBXDriverHandle* Driver) noexcept {
  return NoDriver(Driver);
}

dbx::TDBXErrorCode getSQLDriverFirebird(const char16_t*, const char16_t*, dbx::TDBXDriverHandle* Driver) noexcept {
  return NoDriver(Driver);
}

}  // extern "C"
