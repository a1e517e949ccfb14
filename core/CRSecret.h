/* CRSecret: secrets held in memory (passwords, key pass phrases) and the one
 * routine that wipes them.
 *
 *   CRSecret::Wipe        overwrites bytes in a way the compiler keeps
 *   CRSecret::WipeString  wipes a string's whole buffer, then empties it
 *   TSecretString         a UTF-16 secret that wipes itself
 *   TWipedText            a scoped UTF-16 text wiped when the scope ends
 *   TWipedBytes           a scoped byte string wiped when the scope ends
 *
 * What callers may rely on: a secret held in one of these types leaves no
 * readable copy in memory that this code made, whether it is replaced,
 * cleared, moved from or destroyed, and whatever length it had before
 * (the whole capacity of the buffer is wiped, not only the current length).
 * A secret is turned into a plain text only on explicit request (`Value`,
 * `Text`, `Bytes`); such a text never goes into a message or a trace.
 * Copies made elsewhere (a conversion's result, a client buffer) are their
 * maker's to wipe, with `CRSecret::WipeString` or by holding them in a
 * `TWipedText` / `TWipedBytes` from the start. */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace dbx {

namespace CRSecret {

// Overwrites n bytes at p with zeros in a way the compiler keeps; null or
// 0 does nothing.
void Wipe(void* p, size_t n) noexcept;

// Overwrites the string's whole buffer (its capacity, so a tail left by an
// earlier longer value goes too), then empties it without reallocating.
void WipeString(std::u16string& s) noexcept;
void WipeString(std::string& s) noexcept;

}  // namespace CRSecret

// A UTF-16 text that holds a secret (a password). Its characters are
// overwritten with zeros when it is replaced, cleared, moved from or
// destroyed, so no copy it made outlives it. It converts to a plain text
// only on explicit request (`Value`); callers must not put that text into
// messages or traces.
class TSecretString {
 public:
  TSecretString() = default;
  // Implicit, so that a record's password field takes a plain text.
  TSecretString(std::u16string_view value) : FValue(value) {}
  TSecretString(const std::u16string& value) : FValue(value) {}
  TSecretString(const char16_t* value) : FValue(value ? value : u"") {}
  TSecretString(const TSecretString& other) : FValue(other.FValue) {}
  TSecretString(TSecretString&& other) noexcept;
  TSecretString& operator=(const TSecretString& other);
  TSecretString& operator=(TSecretString&& other) noexcept;
  TSecretString& operator=(std::u16string_view value);
  TSecretString& operator=(const std::u16string& value) { return *this = std::u16string_view(value); }
  TSecretString& operator=(const char16_t* value) { return *this = std::u16string_view(value ? value : u""); }
  ~TSecretString();

  const std::u16string& Value() const noexcept { return FValue; }
  bool Empty() const noexcept { return FValue.empty(); }
  // Wipes the characters and empties the text.
  void Clear() noexcept;

  friend bool operator==(const TSecretString& a, const TSecretString& b) { return a.FValue == b.FValue; }

 private:
  std::u16string FValue;
};

// A secret UTF-16 text for the length of a scope: takes the text over (no
// copy) and wipes it when the scope ends. Not copyable; assigning to `Text`
// is fine while the text is empty (nothing is left behind then).
struct TWipedText {
  TWipedText() = default;
  explicit TWipedText(std::u16string text) noexcept : Text(std::move(text)) {}
  TWipedText(const TWipedText&) = delete;
  TWipedText& operator=(const TWipedText&) = delete;
  ~TWipedText() { CRSecret::WipeString(Text); }

  std::u16string Text;
};

// The same for bytes (a secret encoded for the client library).
struct TWipedBytes {
  TWipedBytes() = default;
  explicit TWipedBytes(std::string bytes) noexcept : Bytes(std::move(bytes)) {}
  TWipedBytes(const TWipedBytes&) = delete;
  TWipedBytes& operator=(const TWipedBytes&) = delete;
  ~TWipedBytes() { CRSecret::WipeString(Bytes); }

  std::string Bytes;
};

}  // namespace dbx
