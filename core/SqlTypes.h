/* SqlTypes: the framework's fixed-layout value records.
 *
 * These cross the exports byte for byte, so their layout is fixed:
 *   TBcd                 34 bytes: precision, sign and scale, 64 packed digits
 *   TSQLTimeStamp        16 bytes
 *   TSQLTimeStampOffset  20 bytes
 * Read or write them in unaligned memory through memcpy. They are part of
 * the library's public interface and are defined once, in the public header
 * dbx/dbexpyeb40.h (namespace dbx in C++). */
#pragma once

#include "dbx/dbexpyeb40.h"
