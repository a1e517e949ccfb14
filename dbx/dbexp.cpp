/* dbexp: handle registry, TCRSQLObject, TCRSQLDriver and the module
 * routines. See dbexp.h.
 *
 * The registry is a hash map from address to kind under a reader/writer
 * lock, plus the table of recent hits (dbexp::Hits): a look-up whose
 * address its slot holds answers from the slot without touching the lock;
 * the slot is written only under the lock, by a hit in the map (shared) and
 * by the handle's removal or change of kind (exclusive). The registry
 * is never destroyed, so handle objects freed during unload (process-wide
 * drivers) can still unregister; once the last handle is gone it holds no
 * heap memory. */
#include "dbx/dbexp.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "dbx/dbexpConnection.h"

namespace dbx {

namespace dbexp {

constinit std::atomic<std::uintptr_t> Hits[kHitSlots]{};

}  // namespace dbexp

namespace {

class THandleRegistry {
 public:
  void Add(const void* handle, THandleKind kind) {
    std::unique_lock lock(FLock);
    auto [it, inserted] = FLive.try_emplace(handle, kind);
    if (!inserted && it->second != kind) {
      it->second = kind;
      Forget(handle);
    }
  }

  void Remove(const void* handle) noexcept {
    std::unique_lock lock(FLock);
    if (FLive.erase(handle) == 0) return;
    Forget(handle);
    // With no handle left the map gives its storage back, so a registry that
    // outlives the library's unload holds no memory.
    if (FLive.empty()) std::unordered_map<const void*, THandleKind>().swap(FLive);
  }

  // A look-up that its slot does not remember: the map, under the shared
  // lock; a hit is remembered.
  std::optional<THandleKind> Find(const void* handle) const noexcept {
    std::shared_lock lock(FLock);
    auto it = FLive.find(handle);
    if (it == FLive.end()) return std::nullopt;
    Remember(handle, it->second);
    return it->second;
  }

 private:
  // The slot's word for a handle of an aligned address; unaligned ones are
  // never remembered, so their look-ups always reach the map.
  static void Remember(const void* handle, THandleKind kind) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    if ((address & dbexp::kHitKindBits) != 0) return;
    dbexp::Hits[dbexp::HitSlot(handle)].store(address | static_cast<std::uintptr_t>(kind),
                                              std::memory_order_relaxed);
  }
  // Call under the exclusive lock: the handle's slot no longer names it.
  static void Forget(const void* handle) noexcept {
    std::atomic<std::uintptr_t>& slot = dbexp::Hits[dbexp::HitSlot(handle)];
    if ((slot.load(std::memory_order_relaxed) & ~dbexp::kHitKindBits) == reinterpret_cast<std::uintptr_t>(handle))
      slot.store(0, std::memory_order_release);
  }

  mutable std::shared_mutex FLock;
  std::unordered_map<const void*, THandleKind> FLive;
};

THandleRegistry& Registry() noexcept {
  // Constructed on first use and deliberately never destroyed.
  union Holder {
    Holder() { new (&Value) THandleRegistry(); }
    ~Holder() {}
    THandleRegistry Value;
  };
  static Holder holder;
  return holder.Value;
}

// A look-up its slot remembers answers from there; any other goes to the map.
std::optional<THandleKind> Find(const void* handle) noexcept {
  if (handle == nullptr) return std::nullopt;
  const auto address = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t hit = dbexp::Hits[dbexp::HitSlot(handle)].load(std::memory_order_acquire);
  if ((hit & ~dbexp::kHitKindBits) == address) return static_cast<THandleKind>(hit & dbexp::kHitKindBits);
  return Registry().Find(handle);
}

}  // namespace

// ---- Registry ----------------------------------------------------------------

namespace dbexp {

void RegisterHandle(const void* handle, THandleKind kind) {
  DBX_ASSERT(handle != nullptr, u"null handle registered");
  Registry().Add(handle, kind);
}

void UnregisterHandle(const void* handle) noexcept { Registry().Remove(handle); }

std::optional<THandleKind> HandleKind(const void* handle) noexcept { return Find(handle); }

}  // namespace dbexp

THandleRegistration::THandleRegistration(const void* owner, THandleKind kind) : FOwner(owner) {
  dbexp::RegisterHandle(owner, kind);
}

THandleRegistration::~THandleRegistration() { dbexp::UnregisterHandle(FOwner); }

TCRSQLObject* dbexp::FindObjectInRegistry(const void* handle, THandleKinds accepted) noexcept {
  const auto kind = Find(handle);
  if (!kind || *kind == THandleKind::Transaction || !accepted.Contains(*kind)) return nullptr;
  // Registered by the TCRSQLObject constructor with its own address.
  return static_cast<TCRSQLObject*>(const_cast<void*>(handle));
}

// ---- TCRSQLObject, TCRSQLDriver ------------------------------------------------

TCRSQLObject::TCRSQLObject(TCRSQLObjectType objectType, std::int32_t ideVer)
    : FObjectType(objectType), FIdeVer(ideVer) {
  DBX_ASSERT(objectType != TCRSQLObjectType::otDriver, u"driver kind outside TCRSQLDriver");
  dbexp::RegisterHandle(this, KindOf(objectType));
}

TCRSQLObject::TCRSQLObject(DriverKey) : FObjectType(TCRSQLObjectType::otDriver), FIdeVer(0) {
  dbexp::RegisterHandle(this, THandleKind::Driver);
}

TCRSQLObject::~TCRSQLObject() { dbexp::UnregisterHandle(this); }

TCRSQLDriver::TCRSQLDriver() : TCRSQLObject(DriverKey{}) {}

TCRSQLDriver::~TCRSQLDriver() = default;

std::unique_ptr<TCRSQLConnection> TCRSQLDriver::getSQLConnection() { return nullptr; }

std::int32_t TCRSQLDriver::Release() noexcept {
  std::int32_t refs = FRefs.load();
  while (refs > 0 && !FRefs.compare_exchange_weak(refs, refs - 1)) {
  }
  return refs > 0 ? refs - 1 : 0;
}

// ---- Module routines -------------------------------------------------------------

namespace dbexp {

bool CopyToBuffer(std::u16string_view text, void* dest, std::int64_t maxLength) noexcept {
  constexpr std::int64_t unit = sizeof(char16_t);
  if (dest == nullptr || maxLength < 0 || (maxLength > 0 && maxLength < unit)) return false;
  const char16_t nul = 0;
  auto* out = static_cast<unsigned char*>(dest);
  const bool fits = maxLength == 0 ||
                    static_cast<std::uint64_t>(text.size()) + 1 <= static_cast<std::uint64_t>(maxLength / unit);
  if (!fits) {
    std::memcpy(out, &nul, unit);
    return false;
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size() * unit);  // an empty view may hold no address
  std::memcpy(out + text.size() * unit, &nul, unit);
  return true;
}

std::size_t WideStrLen(const char16_t* s) noexcept {
  if (s == nullptr) return 0;
  return std::char_traits<char16_t>::length(s);
}

void KeepCaughtMessage(TCRSQLObject& object) noexcept {
  try {
    throw;
  } catch (const Exception& e) {
    object.KeepErrorMessage(e.Message());
  } catch (const std::bad_alloc&) {
    object.KeepErrorMessage(u"Out of memory");
  } catch (const std::exception& e) {
    try {
      object.KeepErrorMessage(FromUtf8(e.what()));
    } catch (...) {
      object.KeepErrorMessage(u"Out of memory");
    }
  } catch (...) {
    object.KeepErrorMessage(u"Unknown exception");
  }
}

}  // namespace dbexp
}  // namespace dbx
