/* MemDataObjects: reference-counted values and structured-type descriptions
 * of the record store (module MemData).
 *
 *   TSharedObject    base of every value a record buffer or a parameter only
 *                    points to (blobs, arrays, object types, variants); one
 *                    intrusive reference count, 1 after construction
 *   TVariantObject   a Variant held by a dtVariant field
 *   TAttribute       one attribute of a structured type (owned by its type)
 *   TAttributeChain  one step of a resolved attribute path; destroying any
 *                    step destroys the whole chain
 *   TObjectType      a named structured type with its attributes; resolves
 *                    paths such as "A.B", "A[3]" or "A[3].B"
 *   TDBObject        base of a value of a structured type
 *   TSharedRef<T>    RAII holder of one reference
 *
 * Reference protocol: the creator holds the first reference; every further
 * holder calls `AddRef`; every holder that lets go calls `Release` (or
 * `Free`, the same operation); the last release destroys the object. Shared
 * objects are therefore always created with `new` and never deleted
 * directly. Releasing an object whose count is not positive is a broken
 * invariant in every build (EAssertionFailed, "<class>.Free RefCount = n").
 * Counts are plain integers: a shared object is used by one thread at a time
 * (the thread of the connection that owns the data). */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/CRTypes.h"
#include "core/Variant.h"

namespace dbx {

class TSharedObject {
 public:
  TSharedObject() = default;  // one reference, the creator's
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  // Drops the server resources a server-backed value holds; nothing here.
  virtual void Disconnect() {}

  void AddRef() { ++FRefCount; }
  // Drops one reference; the last one releases the GC handle and destroys
  // the object. A count that is not positive is EAssertionFailed and
  // changes nothing.
  void Release();
  void Free() { Release(); }
  // Release on a possibly null object; null does nothing.
  static void Release(TSharedObject* Obj) {
    if (Obj) Obj->Release();
  }

  // Exception "Invalid SharedObject" when the count is 0.
  void CheckValid() const;

  int32_t RefCount() const { return FRefCount; }
  // The handle that stands for the object inside record buffers: the
  // object's address, made on first request.
  void* GCHandle();

  // A by-reference Variant (type 0x4000) whose payload is this object. The
  // Variant holds no reference.
  Variant ToVariant();
  // The object of a Variant made by ToVariant; null for Empty or Null.
  // Any other variant type is EAssertionFailed; an object reference stored
  // as another type than TSharedObject is EConvertError.
  static TSharedObject* FromVariant(const Variant& Source);

  // The class name used in messages ("TBlob").
  std::u16string ClassName() const;

 protected:
  // Sets the count to 0. Only the last Release destroys a shared object.
  virtual ~TSharedObject();

  int32_t FRefCount = 1;
  void* FGCHandle = nullptr;
};

// RAII holder of one reference to a shared object. `Adopt` takes over a
// reference the caller already holds (the creator's); the copy constructor
// and `Retain` add one.
template <class T>
class TSharedRef {
 public:
  TSharedRef() = default;
  static TSharedRef Adopt(T* Obj) {
    TSharedRef r;
    r.FObj = Obj;
    return r;
  }
  static TSharedRef Retain(T* Obj) {
    if (Obj) Obj->AddRef();
    return Adopt(Obj);
  }
  TSharedRef(const TSharedRef& Other) : FObj(Other.FObj) {
    if (FObj) FObj->AddRef();
  }
  TSharedRef(TSharedRef&& Other) noexcept : FObj(std::exchange(Other.FObj, nullptr)) {}
  TSharedRef& operator=(TSharedRef Other) noexcept {
    std::swap(FObj, Other.FObj);
    return *this;
  }
  ~TSharedRef() {
    if (FObj) FObj->Release();
  }

  T* get() const { return FObj; }
  T* operator->() const { return FObj; }
  T& operator*() const { return *FObj; }
  explicit operator bool() const { return FObj != nullptr; }
  // Gives the reference back to the caller.
  T* release() { return std::exchange(FObj, nullptr); }

 private:
  T* FObj = nullptr;
};

template <class T, class... Args>
TSharedRef<T> MakeShared(Args&&... args) {
  return TSharedRef<T>::Adopt(new T(std::forward<Args>(args)...));
}

// The value of a dtVariant field.
class TVariantObject : public TSharedObject {
 public:
  TVariantObject() = default;
  const Variant& Value() const { return FValue; }
  Variant& Value() { return FValue; }
  void SetValue(Variant Value) { FValue = std::move(Value); }

 protected:
  ~TVariantObject() override;

  Variant FValue;
};

class TObjectType;

// One attribute of a structured type. Holds one reference to its own
// object type (if any); its owner is not counted.
class TAttribute {
 public:
  TAttribute() = default;
  virtual ~TAttribute();  // releases the object type
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;

  // The name at the source: the name here; descendants may differ.
  virtual std::u16string GetActualName() const { return FName; }
  virtual void SetActualName(const std::u16string& /*Value*/) {}

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  uint16_t DataType() const { return FDataType; }
  void SetDataType(uint16_t Value) { FDataType = Value; }
  uint16_t SubDataType() const { return FSubDataType; }
  void SetSubDataType(uint16_t Value) { FSubDataType = Value; }
  bool Fixed() const { return FFixed; }
  void SetFixed(bool Value) { FFixed = Value; }
  uint16_t Length() const { return FLength; }
  void SetLength(uint16_t Value) { FLength = Value; }
  uint16_t Scale() const { return FScale; }
  void SetScale(uint16_t Value) { FScale = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  int32_t DataSize() const { return FDataSize; }
  void SetDataSize(int32_t Value) { FDataSize = Value; }
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t Value) { FOffset = Value; }
  int32_t IndicatorOffset() const { return FIndicatorOffset; }
  void SetIndicatorOffset(int32_t Value) { FIndicatorOffset = Value; }
  uint16_t AttributeNo() const { return FAttributeNo; }
  void SetAttributeNo(uint16_t Value) { FAttributeNo = Value; }
  TObjectType* Owner() const { return FOwner; }
  void SetOwner(TObjectType* Value) { FOwner = Value; }

  // Releases the old type and holds one reference to the new one (null
  // allowed); setting the current type again changes nothing.
  TObjectType* ObjectType() const { return FObjectType; }
  void SetObjectType(TObjectType* Value);

 protected:
  std::u16string FName;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  uint16_t FLength = 0;
  uint16_t FScale = 0;
  int32_t FSize = 0;
  int32_t FDataSize = 0;
  int32_t FOffset = 0;
  int32_t FIndicatorOffset = 0;
  uint16_t FAttributeNo = 0;
  TObjectType* FObjectType = nullptr;
  TObjectType* FOwner = nullptr;
  bool FFixed = false;
};

// One step of a resolved attribute path. Steps are linked both ways;
// destroying any step destroys every step before and after it. Create
// steps with `new` and hand the chain to exactly one owner.
class TAttributeChain {
 public:
  // Links itself behind Prev (Prev's next := this) when Prev is given.
  // Index is the element index of a bracket step, -1 otherwise.
  TAttributeChain(TAttribute* Attribute, TAttributeChain* Prev, int32_t Index);
  ~TAttributeChain();
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;

  TAttribute* Attribute() const { return FAttribute; }
  int32_t Index() const { return FIndex; }
  TAttributeChain* Prev() const { return FPrev; }
  TAttributeChain* Next() const { return FNext; }
  TAttributeChain* First();
  TAttributeChain* Last();

  // The path from this step to the end: names joined by ".", indexed
  // steps as "[n]" ("A[3].B").
  std::u16string AsString() const;

 private:
  TAttribute* FAttribute;
  int32_t FIndex;
  TAttributeChain* FPrev;
  TAttributeChain* FNext = nullptr;
};

// A structured type: name, data-type code, value size and attributes in
// declaration order. Descendants fill the fields and the attribute list.
class TObjectType : public TSharedObject {
 public:
  TObjectType() = default;

  // The attribute at the end of path Name, or null when the path does not
  // resolve. Matching is case-insensitive (locale-aware upper case).
  virtual TAttribute* FindAttribute(const std::u16string& Name);
  // FindAttribute, or Exception "Attribute <Name> not found".
  TAttribute* GetAttribute(const std::u16string& Name);
  // The first step of the resolved path; the caller owns the chain.
  // Exception "Attribute <Name> not found" when the path does not resolve.
  std::unique_ptr<TAttributeChain> GetAttributeChain(const std::u16string& Name);

  // The attribute at Index (EListError when out of range).
  TAttribute* GetAttributes(int32_t Index) const { return FAttributes.Items(Index); }
  int32_t AttributeCount() const { return FAttributes.Count(); }
  void ClearAttributes() { FAttributes.Clear(); }

  const std::u16string& Name() const { return FName; }
  uint16_t DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }

 protected:
  ~TObjectType() override;

  // The last step of the resolved path Name (owning the chain), or null.
  std::unique_ptr<TAttributeChain> FindAttributeChain(const std::u16string& Name);

  std::u16string FName;
  uint16_t FDataType = 0;
  int32_t FSize = 0;
  TCRObjectList<TAttribute> FAttributes;
};

// A value of a structured type. Holds one reference to its object type,
// released when the value is destroyed.
class TDBObject : public TSharedObject {
 public:
  TDBObject() = default;

  // Releases the current type and holds one reference to Value, unless
  // Value is the current type.
  virtual void SetObjectType(TObjectType* Value);
  virtual bool GetIsNull() const = 0;
  // The value of the attribute at path Name. AttrBuf points to its bytes;
  // IsBlank tells whether it is null; NativeBuffer True means AttrBuf
  // points into the object's own storage, False that it was allocated with
  // std::malloc and the caller frees it with std::free. Base: null, blank,
  // native.
  virtual void GetAttributeValue(const std::u16string& Name, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer);
  // Stores an attribute value from Value's bytes (null: no value). Base:
  // nothing.
  virtual void SetAttributeValue(const std::u16string& Name, const void* Value);
  // Base: True.
  virtual bool GetAttrIsNull(const std::u16string& Name);

  bool IsNull() const { return GetIsNull(); }
  TObjectType* ObjectType() const { return FObjectType; }

 protected:
  ~TDBObject() override;

  TObjectType* FObjectType = nullptr;
};

}  // namespace dbx
