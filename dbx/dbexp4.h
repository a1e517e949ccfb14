/* dbexp4: the 66 exports of the dbExpress 4 flat API and the helpers they
 * share.
 *
 * The exports are declared, with their contracts, in the public header
 * dbx/dbexpyeb40.h (C linkage, default visibility, never throwing); this
 * module defines them. Each catches every exception, keeps its message
 * where the handle keeps messages and answers DBXErrException, and
 * validates its handle against the registry of live handles (dbexp.h)
 * before it is used. */
#pragma once

#include <cstdint>
#include <string_view>

#include "dbx/DBXTypes.h"
#include "dbx/dbexpyeb40.h"

namespace dbx::dbexp4 {

// The framework version number encoded in a "DriverPackageLoader" value:
// the three characters that end with the "0" of the first "0.bpl" as an
// integer; 110 when there is no "0.bpl"; 0 when those characters are no
// integer.
std::int32_t IdeVersionFromPackageLoader(std::u16string_view loader) noexcept;

// The next framework transaction id: 1, 2, 3 ... across the process, one
// per call also when several threads ask at once.
std::int32_t NextTransactionID() noexcept;

// Calls the host's trace callback with its handle, the category and the
// message as a NUL-terminated text; the callback's answer is ignored. The
// trampoline DBXDriver_CreateConnection gives every connection.
void TraceCallbackTrampoline(TDBXTraceCallback HostFunc, std::u16string_view Message, std::int64_t Category,
                             void* CallbackHandle) noexcept;

}  // namespace dbx::dbexp4
