/* CRSecret: the wiping routine and the secret text; see CRSecret.h. */
#include "core/CRSecret.h"

#include <string.h>  // explicit_bzero

namespace dbx {

namespace {

// Growing to the capacity never reallocates and makes the whole buffer,
// including a tail left by an earlier longer value, writable.
template <class S>
void WipeWhole(S& s) noexcept {
  s.resize(s.capacity());
  CRSecret::Wipe(s.data(), s.size() * sizeof(typename S::value_type));
  s.clear();
}

}  // namespace

void CRSecret::Wipe(void* p, size_t n) noexcept {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

void CRSecret::WipeString(std::u16string& s) noexcept { WipeWhole(s); }

void CRSecret::WipeString(std::string& s) noexcept { WipeWhole(s); }

// ---- TSecretString ---------------------------------------------------------

TSecretString::TSecretString(TSecretString&& other) noexcept : FValue(other.FValue) { other.Clear(); }

TSecretString& TSecretString::operator=(const TSecretString& other) {
  return *this = std::u16string_view(other.FValue);
}

TSecretString& TSecretString::operator=(TSecretString&& other) noexcept {
  if (this != &other) {
    *this = std::u16string_view(other.FValue);
    other.Clear();
  }
  return *this;
}

TSecretString& TSecretString::operator=(std::u16string_view value) {
  std::u16string fresh(value);  // `value` may point into FValue
  CRSecret::WipeString(FValue);
  FValue.assign(fresh);  // reuses the wiped buffer when it fits
  CRSecret::WipeString(fresh);
  return *this;
}

TSecretString::~TSecretString() { CRSecret::WipeString(FValue); }

void TSecretString::Clear() noexcept { CRSecret::WipeString(FValue); }

}  // namespace dbx
