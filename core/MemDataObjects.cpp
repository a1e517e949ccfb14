/* MemDataObjects: see MemDataObjects.h. */
#include "core/MemDataObjects.h"

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <typeinfo>

#include "core/MemData.h"
#include "core/MemUtils.h"
#include "core/TextConv.h"
#include "core/Unicode.h"

namespace dbx {

namespace {

// The unqualified C++ class name of a type ("dbx::TBlob" gives "TBlob").
std::u16string UnqualifiedName(const std::type_info& type) {
  // __cxa_demangle returns a malloc'd buffer and status 0 on success; on any failure the mangled
  // name is kept, and std::free of a null pointer does nothing.
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  // Only the text after the last "::" is kept, so "dbx::TBlob" (separator at 3) loses its first 5
  // characters and gives "TBlob".
  const size_t colon = name.rfind("::");
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return FromUtf8(name);
}

// Every type code from dtObject through dtTable, both ends included, counts as structured;
// FindAttributeChain lets a dotted path continue only past such attributes.
bool IsStructuredDataType(uint16_t DataType) { return DataType >= dtObject && DataType <= dtTable; }

// Strips blanks and control characters from the start, as the path
// grammar allows them before each step.
void TrimLeft(std::u16string& s) {
  // Every character up to and including the space (code 32) is skipped.
  size_t i = 0;
  while (i < s.size() && s[i] <= u' ') ++i;
  s.erase(0, i);
}

// A non-negative decimal 32-bit integer, nothing else. A negative index
// would be taken for "no index" (-1) or address storage before the first
// element, so it is refused.
bool ParseElementIndex(std::u16string_view text, int32_t& Index) {
  if (text.empty()) return false;
  int64_t value = 0;
  // Leading zeros pass ("007" gives 7). The int64 accumulator cannot wrap, because it stays at or
  // below the int32 maximum before each step, so "2147483648" is refused at its last digit.
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    if (value > std::numeric_limits<int32_t>::max()) return false;
  }
  Index = static_cast<int32_t>(value);
  return true;
}

// The attribute name a bracket step resolves to: "[3]" looks up the attribute ELEMENT of the
// current type, with index 3.
const char16_t* const kElementName = u"ELEMENT";

}  // namespace

// ---------------------------------------------------------------------------
// TSharedObject

TSharedObject::~TSharedObject() { FRefCount = 0; }

void TSharedObject::Release() {
  // A count of zero or less is reported with the class name and the count.
  if (FRefCount <= 0) {
    AssertionFailed(ClassName() + u".Free RefCount = " + Widen(std::to_string(FRefCount)), __FILE__, __LINE__);
  }
  // The GC handle is freed and the field nulled before the object is destroyed, so no handle is
  // left pointing to freed memory.
  if (FRefCount == 1) {
    if (FGCHandle) MemUtils::FreeGCHandle(std::exchange(FGCHandle, nullptr));
    delete this;
  } else {
    --FRefCount;
  }
}

void TSharedObject::CheckValid() const {
  // The destructor sets the count to 0, so this catches an object whose count has been cleared.
  if (FRefCount == 0) throw Exception(u"Invalid SharedObject");
}

void* TSharedObject::GCHandle() {
  // Made on the first request and then reused, so every caller gets the same handle.
  if (!FGCHandle) FGCHandle = MemUtils::AllocGCHandle(this);
  return FGCHandle;
}

Variant TSharedObject::ToVariant() { return Variant::Object<TSharedObject>(this); }

TSharedObject* TSharedObject::FromVariant(const Variant& Source) {
  if (Source.IsEmptyOrNull()) return nullptr;
  // Empty and Null have already returned null; what remains must resolve to a by-reference
  // variant.
  DBX_ASSERT(Source.Resolved().VType() == varByRef, u"Variant does not hold an object");
  return Source.AsObject<TSharedObject>();
}

std::u16string TSharedObject::ClassName() const { return UnqualifiedName(typeid(*this)); }

// ---------------------------------------------------------------------------
// TVariantObject

TVariantObject::~TVariantObject() = default;

// ---------------------------------------------------------------------------
// TAttribute

TAttribute::~TAttribute() { TSharedObject::Release(FObjectType); }

void TAttribute::SetObjectType(TObjectType* Value) {
  // The new type gets its reference before the old one is released, so Value stays alive even if
  // that release destroys objects that held it.
  if (Value == FObjectType) return;
  if (Value) Value->AddRef();
  TSharedObject::Release(std::exchange(FObjectType, Value));
}

// ---------------------------------------------------------------------------
// TAttributeChain

TAttributeChain::TAttributeChain(TAttribute* Attribute, TAttributeChain* Prev, int32_t Index)
    : FAttribute(Attribute), FIndex(Index), FPrev(Prev) {
  // The new step becomes the tail after Prev; any step Prev pointed to before is no longer
  // reachable from Prev.
  if (FPrev) FPrev->FNext = this;
}

TAttributeChain::~TAttributeChain() {
  // Detach both neighbours before destroying them, so that neither walks
  // back into this step.
  if (TAttributeChain* prev = std::exchange(FPrev, nullptr)) {
    // The neighbour is cut off from this step before it is deleted; its own destructor then goes
    // on down its side of the chain.
    prev->FNext = nullptr;
    delete prev;
  }
  if (TAttributeChain* next = std::exchange(FNext, nullptr)) {
    next->FPrev = nullptr;
    delete next;
  }
}

TAttributeChain* TAttributeChain::First() {
  TAttributeChain* step = this;
  while (step->FPrev) step = step->FPrev;
  return step;
}

TAttributeChain* TAttributeChain::Last() {
  TAttributeChain* step = this;
  while (step->FNext) step = step->FNext;
  return step;
}

std::u16string TAttributeChain::AsString() const {
  std::u16string s;
  for (const TAttributeChain* step = this; step; step = step->FNext) {
    // Index -1 marks a named step, joined by a dot; an indexed step is printed only as "[n]",
    // without its ELEMENT name. A, ELEMENT(3), B gives "A[3].B".
    if (step->FIndex == -1) {
      if (!s.empty()) s += u'.';
      s += step->FAttribute->Name();
    } else {
      s += u'[' + Widen(std::to_string(step->FIndex)) + u']';
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// TObjectType

TObjectType::~TObjectType() = default;

// Example "A[3].B": the bracket comes before the dot, so the step is "A" and "[3].B" is left. Then
// "[3]" gives ELEMENT with index 3, and its dot is dropped. Last, "B" has no separator and ends
// the walk, so the index belongs to the ELEMENT step.
std::unique_ptr<TAttributeChain> TObjectType::FindAttributeChain(const std::u16string& Name) {
  std::u16string s = Unicode::UpperCase(Name);
  TObjectType* type = this;
  std::unique_ptr<TAttributeChain> last;  // owns every step made so far
  for (;;) {
    TrimLeft(s);
    int32_t index = -1;
    const size_t dotPos = s.find(u'.');
    const size_t brPos = s.find(u'[');
    const bool hasDot = dotPos != std::u16string::npos;
    const bool hasBracket = brPos != std::u16string::npos;
    std::u16string stepName;
    if (brPos == 0) {
      const size_t closePos = s.find(u']');
      if (closePos == std::u16string::npos) return nullptr;
      if (!ParseElementIndex(std::u16string_view(s).substr(1, closePos - 1), index)) return nullptr;
      size_t rest = closePos + 1;
      if (rest < s.size() && s[rest] == u'.') ++rest;
      stepName = kElementName;
      s.erase(0, rest);
    } else if (hasDot && (!hasBracket || dotPos < brPos)) {
      stepName = s.substr(0, dotPos);
      s.erase(0, dotPos + 1);
    } else if (hasBracket) {
      stepName = s.substr(0, brPos);
      s.erase(0, brPos);
    } else {
      stepName = std::move(s);
      s.clear();
    }

    TAttribute* attribute = nullptr;
    for (int32_t i = 0; i < type->AttributeCount() && !attribute; ++i) {
      TAttribute* a = type->GetAttributes(i);
      if (Unicode::UpperCase(a->Name()) == stepName) attribute = a;
    }
    if (!attribute) return nullptr;
    // The new step takes over the chain built so far. Releasing last therefore frees every step
    // when any later step returns null.
    TAttributeChain* step = new TAttributeChain(attribute, last.release(), index);
    last.reset(step);

    // hasDot was worked out before the step was cut off, so a dot anywhere in the rest of the path
    // needs a structured attribute here.
    if (hasDot && !IsStructuredDataType(attribute->DataType())) return nullptr;
    type = attribute->ObjectType();
    // After a step without a dot, the walk goes on only if bracket text is left.
    const bool more = hasDot || (hasBracket && !s.empty());
    if (!more) return last;
    // There is no object type whose attributes the next step could be looked up in.
    if (!type) return nullptr;
  }
}

TAttribute* TObjectType::FindAttribute(const std::u16string& Name) {
  std::unique_ptr<TAttributeChain> chain = FindAttributeChain(Name);
  // The attribute belongs to its type and outlives the chain, which is destroyed here.
  return chain ? chain->Attribute() : nullptr;
}

TAttribute* TObjectType::GetAttribute(const std::u16string& Name) {
  TAttribute* attribute = FindAttribute(Name);
  if (!attribute) throw Exception(u"Attribute " + MessageValue(Name) + u" not found");
  return attribute;
}

std::unique_ptr<TAttributeChain> TObjectType::GetAttributeChain(const std::u16string& Name) {
  std::unique_ptr<TAttributeChain> last = FindAttributeChain(Name);
  if (!last) throw Exception(u"Attribute " + MessageValue(Name) + u" not found");
  // Owning the first step owns the whole chain, since destroying one step destroys them all.
  return std::unique_ptr<TAttributeChain>(last.release()->First());
}

// ---------------------------------------------------------------------------
// TDBObject

TDBObject::~TDBObject() { TSharedObject::Release(FObjectType); }

void TDBObject::SetObjectType(TObjectType* Value) {
  if (Value == FObjectType) return;
  if (Value) Value->AddRef();
  TSharedObject::Release(std::exchange(FObjectType, Value));
}

void TDBObject::GetAttributeValue(const std::u16string& /*Name*/, void*& AttrBuf, bool& IsBlank,
                                  bool& NativeBuffer) {
  // With no attribute storage, the answer is a null buffer marked blank and native, so the caller
  // frees nothing.
  AttrBuf = nullptr;
  IsBlank = true;
  NativeBuffer = true;
}

// A plain object has no attributes: reads answer null and writes keep
// nothing; an object type with attributes overrides these.
void TDBObject::SetAttributeValue(const std::u16string& /*Name*/, const void* /*Value*/) {}

// No attribute ever holds a value in the base object.
bool TDBObject::GetAttrIsNull(const std::u16string& /*Name*/) { return true; }

}  // namespace dbx
