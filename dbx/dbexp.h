/* dbexp: the handle objects of the dbExpress driver and their registry.
 *
 * `TCRSQLObject` is the base of every object the host holds a handle to
 * (driver, connection, command, reader, metadata command). It records the
 * handle's kind and the framework version number, and it is registered in
 * a process-wide registry of live handles from construction to destruction.
 * A transaction handle is no `TCRSQLObject`; it registers itself as kind
 * `THandleKind::Transaction` through a `THandleRegistration` member.
 *
 * The registry lets an export tell a live handle of an accepted kind from
 * null, from a handle of another kind and from a pointer that is no live
 * handle, without dereferencing the pointer. Look-ups take no exclusive lock
 * and remember recent hits in a process-wide table, so the row getters pay
 * one atomic load on a repeated handle.
 *
 * Handle objects cross the C ABI as raw pointers: whoever hands one to the
 * host gives up ownership to `DBXBase_Close`, which destroys it through the
 * virtual destructor. Two kinds are not destroyed there: a reader stays its
 * command's (the close only closes it), and a driver loses one reference
 * (the process-wide drivers stay until the library is unloaded).
 *
 * Also here: the module routines `dbexp::CopyToBuffer`,
 * `dbexp::WideStrLen` and `dbexp::KeepCaughtMessage`. */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "dbx/DBXTypes.h"

namespace dbx {

// ---- Handle kinds and the registry -------------------------------------

// What a registered handle is: the five object kinds (same numbers as
// TCRSQLObjectType) and the transaction record.
enum class THandleKind : std::uint8_t {
  Driver = 0,
  Connection = 1,
  Command = 2,
  Cursor = 3,
  MetaData = 4,
  Transaction = 5,
};

constexpr THandleKind KindOf(TCRSQLObjectType type) noexcept {
  return static_cast<THandleKind>(static_cast<std::uint8_t>(type));
}

// A set of handle kinds, as an export accepts them.
class THandleKinds {
 public:
  constexpr THandleKinds() noexcept = default;
  constexpr THandleKinds(std::initializer_list<THandleKind> kinds) noexcept {
    for (THandleKind k : kinds) FBits |= Bit(k);
  }
  constexpr bool Contains(THandleKind k) const noexcept { return (FBits & Bit(k)) != 0; }
  // Every kind of TCRSQLObject (not the transaction record).
  static constexpr THandleKinds AllObjects() noexcept {
    return {THandleKind::Driver, THandleKind::Connection, THandleKind::Command, THandleKind::Cursor,
            THandleKind::MetaData};
  }

 private:
  static constexpr std::uint8_t Bit(THandleKind k) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(k));
  }
  std::uint8_t FBits = 0;
};

namespace dbexp {

// Records `handle` as live with `kind`. Throws std::bad_alloc when out of
// memory (the handle is then not registered). A handle registered again
// takes the new kind.
void RegisterHandle(const void* handle, THandleKind kind);

// Forgets `handle`; nothing happens for a handle that is not registered.
void UnregisterHandle(const void* handle) noexcept;

// The kind of a live handle; nothing for null or a pointer that is no live
// handle. Never dereferences `handle`.
std::optional<THandleKind> HandleKind(const void* handle) noexcept;

}  // namespace dbexp

// Registers an owner's address as a live handle for as long as this member
// lives (the transaction record's way to become a handle). Make it the
// owner's first member, so the registration outlives every other member.
class THandleRegistration {
 public:
  THandleRegistration(const void* owner, THandleKind kind);
  ~THandleRegistration();
  THandleRegistration(const THandleRegistration&) = delete;
  THandleRegistration& operator=(const THandleRegistration&) = delete;

 private:
  const void* FOwner;
};

// ---- TCRSQLObject ----------------------------------------------------------

class TCRSQLDriver;
class TCRSQLConnection;

// The base of every handle object. Not copyable: its address is the handle.
class TMemSQLCursor;

class TCRSQLObject {
 public:
  TCRSQLObject(const TCRSQLObject&) = delete;
  TCRSQLObject& operator=(const TCRSQLObject&) = delete;
  virtual ~TCRSQLObject();

  TCRSQLObjectType ObjectType() const noexcept { return FObjectType; }
  // The framework version number (110, 120, 250 ...; 0 when unknown). The
  // process-wide driver's number is set by every DBXLoader_GetDriver call
  // and read by every DBXDriver_CreateConnection, from any thread.
  std::int32_t IdeVer() const noexcept { return FIdeVer.load(std::memory_order_relaxed); }
  void SetIdeVer(std::int32_t value) noexcept { FIdeVer.store(value, std::memory_order_relaxed); }

  // The message of the last failure this object's operations caught, for
  // DBXBase_GetErrorMessage: a connection's own, a command's cursor's, a
  // reader's own. Empty by default. The view stays valid until the object's
  // next operation.
  virtual std::u16string_view KeptErrorMessage() const noexcept { return {}; }
  // Keeps the message of a failure that reached the export frame uncaught.
  // The default keeps nothing.
  virtual void KeepErrorMessage(std::u16string_view /*message*/) noexcept {}
  // DBXBase_Close's work on the handle before the frame decides whether to
  // destroy it, and what DBXBase_Close answers: a connection disconnects
  // (its result ignored: the handle goes), a reader closes its record set
  // and answers the close's code (a commit of its work that failed, with
  // the message kept on the reader). The default does nothing and answers
  // DBXErrNone. Must not throw.
  virtual TDBXErrorCode CloseHandle() noexcept { return DBXErrNone; }
  // The reader this object is, or null: only readers answer themselves. A
  // field rather than a virtual call or a dynamic_cast, since the row
  // getters ask on every value a host reads.
  TMemSQLCursor* AsReader() const noexcept { return FReader; }

 protected:
  // Any kind but otDriver, which only TCRSQLDriver makes (asserted).
  TCRSQLObject(TCRSQLObjectType objectType, std::int32_t ideVer);
  // What AsReader answers: the reader's own constructor sets itself, its
  // destructor clears it.
  void SetReader(TMemSQLCursor* reader) noexcept { FReader = reader; }

 private:
  friend class TCRSQLDriver;
  struct DriverKey {};
  explicit TCRSQLObject(DriverKey);

  TCRSQLObjectType FObjectType;
  std::atomic<std::int32_t> FIdeVer;
  TMemSQLCursor* FReader = nullptr;
};

// The driver object: kind otDriver, version 0 at creation, and the count of
// references that DBXLoader_GetDriver callers hold. DBXBase_Close drops one
// and destroys the driver when none is left, unless the driver is
// permanent: a process-wide driver belongs to its slot and lives until the
// library is unloaded, so every caller that ever received it may keep using
// it. The count and the flag may be touched from several threads.
class TCRSQLDriver : public TCRSQLObject {
 public:
  TCRSQLDriver();
  ~TCRSQLDriver() override;

  // Makes a new connection object with this driver's framework version, or
  // nothing when the driver makes none (the base). The caller owns it.
  virtual std::unique_ptr<TCRSQLConnection> getSQLConnection();

  std::int32_t Refs() const noexcept { return FRefs.load(); }
  void AddRef() noexcept { ++FRefs; }
  // Drops one reference (never below 0); answers the count left.
  std::int32_t Release() noexcept;
  bool Permanent() const noexcept { return FPermanent.load(); }
  void MakePermanent() noexcept { FPermanent.store(true); }

 private:
  std::atomic<std::int32_t> FRefs{0};
  std::atomic<bool> FPermanent{false};
};

// Handle <-> object. The handle is the address of the TCRSQLObject part.
inline TDBXHandle ToHandle(TCRSQLObject* object) noexcept { return static_cast<void*>(object); }

namespace dbexp {

// The registry's short path, which every export takes (FindObject): a
// process-wide table of recent hits, one word a slot. A word is 0 or a live
// handle's address (8-aligned) with its kind in the low three bits; a handle
// is remembered only in its own slot (HitSlot). A look-up that misses fills
// the slot under the registry's shared lock; a handle that leaves or changes
// kind clears it under the exclusive lock, so a word always names a live
// handle with its current kind. Constant-initialised, so the short path
// needs neither the registry object nor a lock nor thread-local storage.
inline constexpr std::uintptr_t kHitKindBits = 7;
inline constexpr std::size_t kHitSlots = 256;
extern constinit std::atomic<std::uintptr_t> Hits[kHitSlots];
// A handle's slot: the top byte of its address times an odd multiplier.
inline constexpr std::uint64_t kHitMultiplier = 0x9E3779B97F4A7C15ull;
inline std::size_t HitSlot(const void* handle) noexcept {
  return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(handle) * kHitMultiplier) >> 56);
}
// FindObject past the short path: the registry's map, under its lock.
TCRSQLObject* FindObjectInRegistry(const void* handle, THandleKinds accepted) noexcept;

}  // namespace dbexp

namespace dbexp {
// The remembered word of `handle` (its address and kind), or 0 when its slot
// remembers another handle (or `handle` is null).
inline std::uintptr_t RememberedHit(const void* handle) noexcept {
  static_assert(kHitSlots == 256 && std::uint8_t(THandleKind::Transaction) <= kHitKindBits);
  const auto address = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t hit = Hits[HitSlot(handle)].load(std::memory_order_acquire);
  return address != 0 && (hit & ~kHitKindBits) == address ? hit : 0;
}
// The object of `handle`, remembered as `hit`, when its kind is one of
// `accepted`.
inline TCRSQLObject* AcceptedHit(const void* handle, std::uintptr_t hit, THandleKinds accepted) noexcept {
  const auto kind = static_cast<THandleKind>(hit & kHitKindBits);
  // Registered by the TCRSQLObject constructor with its own address.
  return kind != THandleKind::Transaction && accepted.Contains(kind)
             ? static_cast<TCRSQLObject*>(const_cast<void*>(handle))
             : nullptr;
}
}  // namespace dbexp

// The live object behind `handle` when its kind is one of `accepted`;
// null otherwise. Never dereferences a pointer that is no live handle.
inline TCRSQLObject* FindObject(const void* handle, THandleKinds accepted) noexcept {
  const std::uintptr_t hit = dbexp::RememberedHit(handle);
  return hit != 0 ? dbexp::AcceptedHit(handle, hit, accepted) : dbexp::FindObjectInRegistry(handle, accepted);
}

// FindObject's short path alone, for a hot path that leaves every other
// case to FindObject: the object when the handle is remembered with one of
// the accepted kinds; null when FindObject must answer.
inline TCRSQLObject* FindRememberedObject(const void* handle, THandleKinds accepted) noexcept {
  const std::uintptr_t hit = dbexp::RememberedHit(handle);
  return hit != 0 ? dbexp::AcceptedHit(handle, hit, accepted) : nullptr;
}

namespace dbexp {
// No address 1 to 7 bytes past a handle shares the handle's slot: the
// multiplier times 1..7 has a top byte of neither 0 nor 255, so adding it
// always changes the top byte that picks the slot.
constexpr bool NearAddressesHaveOtherSlots() noexcept {
  for (std::uint64_t j = 1; j <= kHitKindBits; ++j) {
    const std::uint64_t top = (j * kHitMultiplier) >> 56;
    if (top == 0 || top == 0xFF) return false;
  }
  return true;
}
static_assert(NearAddressesHaveOtherSlots());
}  // namespace dbexp

// FindRememberedObject for one kind of TCRSQLObject: the object when the
// handle is remembered with that kind; null when FindObject must answer.
// One compare of the remembered word: the word of a handle in its own slot
// equals the address with the kind only for that handle (an unaligned
// address near it looks in another slot), and no word is a kind alone, so
// null is never remembered.
inline TCRSQLObject* FindRememberedObject(const void* handle, THandleKind kind) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t hit = dbexp::Hits[dbexp::HitSlot(handle)].load(std::memory_order_acquire);
  if (kind == THandleKind::Transaction || hit != (address | static_cast<std::uintptr_t>(kind))) return nullptr;
  if (address == 0) __builtin_unreachable();
  return static_cast<TCRSQLObject*>(const_cast<void*>(handle));
}

// ---- Module routines -------------------------------------------------------

namespace dbexp {

// Writes `text` with a terminating NUL into the caller's buffer of
// `maxLength` bytes. 0 means no limit. When the text and the NUL do not fit,
// a single NUL is written, and nothing at all when not even the NUL fits
// (also for a negative length or a null buffer). Answers true when the
// whole text was written. The buffer need not be aligned.
bool CopyToBuffer(std::u16string_view text, void* dest, std::int64_t maxLength) noexcept;

// Code units before the terminating NUL; 0 for null.
std::size_t WideStrLen(const char16_t* s) noexcept;

// Keeps the message of the exception being handled on `object` (call only
// inside a catch block): a dbx::Exception's message, "Out of memory" for
// std::bad_alloc, the what() text of another std::exception, "Unknown
// exception" for anything else.
void KeepCaughtMessage(TCRSQLObject& object) noexcept;

}  // namespace dbexp
}  // namespace dbx
