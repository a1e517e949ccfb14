/* MemDataCompare: the options and settings of the record store's value
 * comparison (TData::CompareFields ... in MemDataStore.h, implemented in
 * MemDataCompare.cpp).
 *
 * A comparison answers negative, 0 or positive as the value (or the first
 * record's field) is below, equal to or above the field (or the second
 * record's field). Texts collate through core/Unicode.h unless
 * coOrdinalCompare asks for code-unit order.
 *
 * Tolerances: date-time slots compare equal within DateTimeTolerance days
 * (about a millisecond), and singles and doubles within their tolerance
 * when it is set above zero. A tolerant comparison is not transitive (a ~ b
 * and b ~ c do not give a ~ c), so it is no strict weak ordering: never
 * hand a comparer built on it to std::sort or std::stable_sort; sort with
 * an algorithm that only compares neighbours it places (insertion or merge
 * steps that tolerate an inconsistent order). */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace dbx {

enum TCompareOption : uint8_t {
  coCaseInsensitive = 0,  // letters compare without regard to case
  coPartialKey = 1,       // the value matches a field that starts with it
  coPartialCompare = 2,   // the value matches a field that contains it
  coOrdinalCompare = 3,   // texts by code unit, not by collation
  coInvertNullOrder = 4,  // nulls after values instead of before
};

// A set of TCompareOption.
struct TCompareOptions {
  uint8_t Bits = 0;
  constexpr TCompareOptions() = default;
  constexpr TCompareOptions(std::initializer_list<TCompareOption> Options) {
    for (TCompareOption o : Options) Bits = static_cast<uint8_t>(Bits | (1u << o));
  }
  constexpr bool Contains(TCompareOption Option) const { return (Bits >> Option) & 1u; }
  constexpr TCompareOptions With(TCompareOption Option) const {
    TCompareOptions r;
    r.Bits = static_cast<uint8_t>(Bits | (1u << Option));
    return r;
  }
  friend constexpr bool operator==(TCompareOptions, TCompareOptions) = default;
};

namespace MemData {

// Module settings (one thread sets them before use). 0 compares exactly.
extern double SingleTolerance;
extern double DoubleTolerance;
// 1.15e-8 days, about one millisecond.
extern double DateTimeTolerance;

}  // namespace MemData

}  // namespace dbx
