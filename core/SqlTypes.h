/* SqlTypes: the framework's fixed-layout value records in namespace dbx.
 *
 *   TBcd                 34 bytes: precision, sign and scale, 64 packed digits
 *   TSQLTimeStamp        16 bytes
 *   TSQLTimeStampOffset  20 bytes
 *
 * They cross the exports byte for byte, so their layout is fixed: read or
 * write them in unaligned memory through memcpy. They are part of the
 * library's public interface and are defined once, in C, in
 * core/SqlRecords.h; C++ code includes this header, never that one. */
#pragma once

#include <stdint.h>

namespace dbx {
#include "core/SqlRecords.h"
}  // namespace dbx
