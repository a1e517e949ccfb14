/* dbxibc: the two dbExpress 3 entry points of the InterBase/Firebird driver.
 *
 * Each takes the vendor library text, the resource file text (both ignored)
 * and an out driver, and answers a 16-bit code. They hand out the
 * process-wide driver object of their server kind without counting a
 * reference. Until the driver objects exist they write no driver (a null
 * handle when Driver is given) and answer DBXErrNotSupported. */
#pragma once

#include "dbx/DBXTypes.h"
#include "dbx/dbexp4.h"

extern "C" {

DBX_EXPORT dbx::TDBXErrorCode getSQLDriverInterBase(const char16_t* VendorLib, const char16_t* ResourceFile,
                                                    dbx::TDBXDriverHandle* Driver) noexcept;
DBX_EXPORT dbx::TDBXErrorCode getSQLDriverFirebird(const char16_t* VendorLib, const char16_t* ResourceFile,
                                                   dbx::TDBXDriverHandle* Driver) noexcept;

}  // extern "C"
