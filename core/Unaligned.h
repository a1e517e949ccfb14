/* Unaligned: a value read from or written to any address.
 *
 * Record buffers, fetch buffers and descriptor bytes keep values at offsets
 * of no particular alignment. `Load<T>(p)` reads a T at p and
 * `Store(p, v)` writes one, each as a byte copy the compiler turns into a
 * plain move; T must be trivially copyable. */
#pragma once

#include <cstring>
#include <type_traits>

namespace dbx {

template <class T>
inline T Load(const void* p) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void Store(void* p, T v) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace dbx
