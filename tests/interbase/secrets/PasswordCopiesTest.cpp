/* Looks for copies of a password in freed memory. This executable replaces
 * the global operator new and delete: while a scan is on, every block that
 * is freed is searched for a part of the password, in its 8-bit and its
 * UTF-16 form, before it goes back to the allocator. A copy found there
 * was left behind unwiped.
 *
 * Regression: the 8-bit copy of the password made for clients that take
 * the system code page, and the buffers a growing UTF-8 conversion left
 * behind, were freed without being wiped. */
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/CRSecret.h"
#include "interbase/IBCAttach.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCClasses.h"

namespace {

std::atomic<bool> Scanning{false};
std::atomic<int> CopiesFound{0};

// A part of the password below, which every form of it holds.
constexpr char kNeedle[] = "-Marker-";
constexpr char16_t kNeedle16[] = u"-Marker-";

void Inspect(void* p) noexcept {
  if (p == nullptr || !Scanning.load()) return;
  const size_t n = malloc_usable_size(p);
  if (memmem(p, n, kNeedle, sizeof kNeedle - 1) != nullptr ||
      memmem(p, n, kNeedle16, sizeof kNeedle16 - sizeof(char16_t)) != nullptr)
    ++CopiesFound;
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
// The nothrow forms allocate with malloc too, so that every pointer the
// replaced delete sees came from malloc.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p) noexcept {
  Inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace dbx {
namespace {

// Non-ASCII characters first, so that a growing UTF-8 conversion must
// reallocate while the password is being written.
constexpr std::u16string_view kPassword = u"Pw\u00e4\u00f6\u00fc\u00df-Marker-8c1f\u20ac";

class PasswordCopies : public ::testing::Test {
 protected:
  void SetUp() override { CopiesFound = 0; }
  void Scan(bool On) { Scanning = On; }
};

TEST_F(PasswordCopies, BuildingTheDPBLeavesNone) {
  for (int64_t version : {int64_t{30000}, int64_t{25000}}) {  // UTF-8, system code page
    SCOPED_TRACE(version);
    TSecretString password(kPassword);
    Scan(true);
    {
      TDPBSettings s;
      s.Username = u"SYSDBA";
      s.Password = password.Value();
      s.ClientVersion = version;
      TDPB dpb;
      IBCClasses::BuildDPB(dpb, s);
      EXPECT_GT(dpb.Length(), 20);
    }
    Scan(false);
    EXPECT_EQ(CopiesFound.load(), 0);
  }
}

// The CREATE DATABASE statement carries the password too: composed in one
// allocation, encoded into a wiped buffer, wiped itself.
TEST_F(PasswordCopies, TheCreateDatabaseStatementLeavesNone) {
  TSecretString password(kPassword);
  const std::u16string_view clauses[] = {u"PAGE_SIZE 16384", u"DEFAULT CHARACTER SET UTF8",
                                         u"COLLATION UNICODE_CI_AI"};
  Scan(true);
  {
    std::u16string sql =
        IBCClasses::CreateDatabaseSQL(u"/tmp/some/database/file.fdb", u"SYSDBA", password.Value(), clauses);
    const IBCCall::TSecretCBuf text(sql, true);
    CRSecret::WipeString(sql);
    EXPECT_GT(text.Bytes().size(), 40u);
  }
  Scan(false);
  EXPECT_EQ(CopiesFound.load(), 0);
}

}  // namespace
}  // namespace dbx
