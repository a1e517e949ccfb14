// Secrets in memory: the wiping routine, the secret text and the scoped
// wiped holders leave no readable copy behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>

#include "core/CRSecret.h"

namespace dbx {
namespace {

// Whether the bytes [begin, end) contain the units of needle.
template <class Needle>
bool Holds(const unsigned char* begin, const unsigned char* end, const Needle& needle) {
  const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
  return std::search(begin, end, n, n + needle.size() * sizeof(needle[0])) != end;
}

// Placement-constructs T(args) in a buffer, checks the buffer holds needle,
// destroys it and checks the buffer no longer does (short texts live
// inside the object).
template <class T, class Needle>
void ExpectWipedWhenDestroyed(const Needle& needle) {
  alignas(T) unsigned char storage[sizeof(T)];
  auto* object = new (storage) T(Needle(needle));
  ASSERT_TRUE(Holds(storage, storage + sizeof storage, needle));
  object->~T();
  EXPECT_FALSE(Holds(storage, storage + sizeof storage, needle));
}

TEST(SecretString, IsWipedNotJustClearedWhenDestroyed) {
  ExpectWipedWhenDestroyed<TSecretString>(std::u16string(u"pw1234"));
}

TEST(SecretString, AssignmentMoveAndSelfAssignment) {
  TSecretString a(u"first-long-secret-value");
  a = a.Value();  // aliasing source
  EXPECT_EQ(a.Value(), u"first-long-secret-value");
  a = u"short";
  EXPECT_EQ(a.Value(), u"short");
  TSecretString b(std::move(a));
  EXPECT_EQ(b.Value(), u"short");
  EXPECT_TRUE(a.Empty());  // NOLINT: moved-from is defined as wiped and empty
  b.Clear();
  EXPECT_TRUE(b.Empty());
}

TEST(WipedHolders, AreWipedWhenTheScopeEnds) {
  ExpectWipedWhenDestroyed<TWipedText>(std::u16string(u"pw1234"));
  ExpectWipedWhenDestroyed<TWipedBytes>(std::string("pw1234"));
}

// A secret that was replaced by a shorter value leaves its tail in the
// buffer beyond the length: the whole capacity goes.
TEST(WipeString, WipesTheWholeBufferNotOnlyTheLength) {
  std::u16string text(u"a-long-secret-that-lives-on-the-heap");
  text = u"ab";
  const auto* textBuffer = reinterpret_cast<const unsigned char*>(text.data());
  const size_t textBytes = (text.capacity() + 1) * sizeof(char16_t);
  ASSERT_TRUE(Holds(textBuffer, textBuffer + textBytes, std::u16string(u"lives-on")));
  CRSecret::WipeString(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(text.data()), textBuffer);  // not reallocated
  EXPECT_TRUE(std::all_of(textBuffer, textBuffer + textBytes, [](unsigned char c) { return c == 0; }));

  std::string bytes("a-long-secret-that-lives-on-the-heap");
  bytes = "ab";
  const auto* byteBuffer = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t byteCount = bytes.capacity() + 1;
  ASSERT_TRUE(Holds(byteBuffer, byteBuffer + byteCount, std::string("lives-on")));
  CRSecret::WipeString(bytes);
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(std::all_of(byteBuffer, byteBuffer + byteCount, [](unsigned char c) { return c == 0; }));

  CRSecret::Wipe(nullptr, 4);  // nothing to do, no fault
}

}  // namespace
}  // namespace dbx
