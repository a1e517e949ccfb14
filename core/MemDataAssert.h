/* MemDataAssert: the consistency check of the record-store module.
 *
 * The record store's units (item blocks, string heap, blob storage) report
 * a broken internal invariant as EAssertionFailed naming the module
 * "MemData" and the source line, in every build type. */
#pragma once

#include "core/Exceptions.h"

#define MEMDATA_ASSERT(cond, text)                                    \
  do {                                                                \
    if (!(cond)) ::dbx::AssertionFailed((text), "MemData", __LINE__); \
  } while (0)
