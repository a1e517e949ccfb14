/* IBCArray: array values of InterBase/Firebird ARRAY columns and their
 * descriptions (module IBCArray).
 *
 *   TDescAccessor     reads and writes the client's array descriptor in
 *                     either layout (136 bytes, or 212 bytes for clients of
 *                     version 7.0 and later); the buffer is the caller's
 *   TCustomIBCArray   one array value: the server's 8-byte array id, the
 *                     column's descriptor, working bounds and, in cached
 *                     mode, all elements in the client's slice layout;
 *                     converts elements, slices, the whole array and a
 *                     text form to and from Variants
 *   TIBCArrayType     an array column described as a structured type, one
 *                     nested type per dimension
 *   TIBCArrayUtils    the two internals the record set and parameters use
 *   IBCArray::...     the pure parts: the element-type table, descriptor
 *                     normalisation, sizes, element conversion, text form
 *
 * Bounds. The descriptor's bounds are the column's; an array's element
 * buffer holds either all of them or, after a slice read, one slice, and
 * keeps the bounds it holds apart from the descriptor (a descriptor may be
 * shared with the column's type and is never narrowed). Every server call
 * passes a private copy of the descriptor narrowed to what is sent or
 * received. Slices are sent packed in row-major order, gathered from the
 * buffer whatever their shape; a slice write passes the array's current id
 * so the server keeps the elements outside the slice.
 *
 * States: null (id 0, no buffer) --fetched id / write--> server array;
 * cached mode keeps the buffer between operations, non-cached mode holds
 * it for one operation. Disconnect drops the descriptor and the id; any
 * later use that needs the descriptor raises.
 *
 * Texts. The client hands text elements over in the set the attachment
 * gets texts in (the connection's; on NONE the element column's own, see
 * TGDSConnection::ColumnSetDecides), each in room for the column's
 * characters in that set. Where a column is described with a connection
 * (TIBCArrayType::Describe, GetArrayInfo), the server is also asked for
 * the column's set, and the descriptor's element length becomes that room
 * (IBCArray::TItemText); the buffer's layout, every size and the element
 * attribute follow it (FitsColumn compares the columns' own lengths).
 * Elements decode from and encode into that set's code page; a CHAR
 * element's value ends after its n-th character, as a CHAR(n) column's
 * does. Without a connection elements are bytes of the system's code
 * page.
 *
 * Names: the relation's and column's names go to the client library (to
 * look the bounds up, in the descriptor) in the connection's set
 * (TGDSConnection::EncodeSQL), which refuses a character the set cannot
 * hold before any call; an array or type without a connection uses the
 * system's code page. The texts of a failed call are read in that set.
 *
 * Errors: client calls go through TGDS's entry points and every failed
 * status raises EIBCError; refusals are dbx::Exception with the messages
 * below. Element counts and byte sizes are computed in 64 bits and refused
 * beyond what one client call can carry. An array is used by the thread of
 * its connection. */
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MemDataObjects.h"
#include "interbase/IBCClasses.h"

namespace dbx {

class TGDS;

/* ---- Descriptors -------------------------------------------------------- */

enum class TARRAYDESCType : uint8_t { adGDS = 0, adGDS7 = 1 };

// 136 (adGDS) or 212 (adGDS7).
int32_t DescSize(TARRAYDESCType Form) noexcept;

// The largest descriptor and the number of dimensions either form holds.
constexpr int32_t MaxDescSize = 212;
constexpr int32_t MaxArrayDimensions = 16;

// Field access to one descriptor buffer (not owned). Every read goes to
// the buffer. Bound accessors raise "Array dimension is not valid" for a
// dimension outside 0..15.
class TDescAccessor {
 public:
  TDescAccessor(TARRAYDESCType ArrayDescType, void* Desc) noexcept
      : FDesc(static_cast<uint8_t*>(Desc)), FArrayDescType(ArrayDescType) {}

  void* Desc() const noexcept { return FDesc; }
  void SetDesc(void* Value) noexcept { FDesc = static_cast<uint8_t*>(Value); }
  TARRAYDESCType ArrayDescType() const noexcept { return FArrayDescType; }

  // Zeroes the whole buffer.
  void Clear() noexcept;
  // 1 for adGDS (writing does nothing there).
  int16_t DescVersion() const noexcept;
  void SetDescVersion(int16_t Value) noexcept;
  uint8_t DataType() const noexcept;
  void SetDataType(uint8_t Value) noexcept;
  int8_t Scale() const noexcept;
  void SetScale(int8_t Value) noexcept;
  uint16_t Length() const noexcept;
  void SetLength(uint16_t Value) noexcept;
  int16_t Dimensions() const noexcept;
  void SetDimensions(int16_t Value) noexcept;
  // The names as the client library holds them: bytes of the connection's
  // set (see TCustomIBCArray's names), up to the first zero byte. An empty
  // value leaves the field as it is, a longer one is cut to the field size
  // - 1 bytes.
  std::string_view ColumnName() const noexcept;
  void SetColumnName(std::string_view Value) noexcept;
  std::string_view RelationName() const noexcept;
  void SetRelationName(std::string_view Value) noexcept;
  int16_t GetLowBound(int32_t Dimension) const;
  void SetLowBound(int32_t Dimension, int16_t Value);
  int16_t GetHighBound(int32_t Dimension) const;
  void SetHighBound(int32_t Dimension, int16_t Value);

  // Byte offsets of the fields in this form (for tests and the layout
  // check against the client header).
  struct TLayout {
    int32_t Version, DataType, Scale, Length, FieldName, RelationName, NameSize, Dimensions, Flags, Bounds;
  };
  static const TLayout& Layout(TARRAYDESCType Form) noexcept;

 private:
  const TLayout& L() const noexcept { return Layout(FArrayDescType); }
  int32_t BoundOffset(int32_t Dimension) const;
  std::string_view GetName(int32_t Offset) const noexcept;
  void SetName(int32_t Offset, std::string_view Value) noexcept;

  uint8_t* FDesc;
  TARRAYDESCType FArrayDescType;
};

// Index lists (one index per dimension) and bounds lists (low, high per
// dimension).
using TIBCIntegerDynArray = std::vector<int32_t>;

/* ---- Pure parts --------------------------------------------------------- */

namespace IBCArray {

// Element-type table by the descriptor's blr data type.
TVarType ItemVarType(uint8_t BlrType) noexcept;
uint16_t ItemInternalType(uint8_t BlrType) noexcept;
// The byte size of the element attribute of an array type: the table's
// size, and never less than the element length plus a terminator.
int32_t ItemAttrSize(uint8_t BlrType, uint16_t Length) noexcept;
// True for the text element types.
bool IsTextType(uint8_t BlrType) noexcept;
// The element size in the client's slice layout: the length, plus 2 for
// VARYING.
uint32_t ItemSize(uint8_t BlrType, uint16_t Length) noexcept;

// What the client converts on the way: FLOAT, INT64 and scaled SHORT and
// LONG become DOUBLE of 8 bytes; the scale becomes its absolute value.
void NormalizeDesc(TDescAccessor& Desc) noexcept;

// Elements of the bounds (per dimension the high bound at least the low
// one, else "Array high bound out of bounds (%d)"), times ItemSize; bytes
// beyond what one client call carries raise "Array is too large".
uint64_t BoundsByteSize(const std::vector<int32_t>& Low, const std::vector<int32_t>& High, uint32_t ItemSize);
// The byte offset of Index (already checked) in a row-major buffer of
// those bounds.
uint64_t ItemOffset(const std::vector<int32_t>& Low, const std::vector<int32_t>& High, const int32_t* Index,
                    uint32_t ItemSize) noexcept;

// How the text elements of a column travel on a connection, planned once
// where the column is looked up. The default (no connection, or no text
// elements) reads and writes bytes of the system's code page and counts
// no characters.
struct TItemText {
  // The element column's character set (-1 where not known) and its
  // element length in bytes of that set, which the room replaced in the
  // descriptor.
  int32_t Charset = -1;
  uint16_t ColumnLength = 0;
  // The code page of an element's bytes in a slice
  // (TGDSConnection::ColumnTextCodePage).
  uint16_t CodePage = 0;
  // The code page of the text an element attribute holds, the record
  // store's 8-bit item (TGDSConnection::ItemTextCodePage): CodePage, or 0,
  // the system's, where the items are converted ("UseUnicode").
  uint16_t AttrCodePage = 0;
  // The column's characters in the set of CodePage: a CHAR element's value
  // ends after them (its padding fills the room), and a text written is
  // cut to them.
  IBCClasses::TFixedChars Chars;
};

// One element of blr type BlrType, Length and Scale at Item (ItemSize
// readable bytes) as a Variant; Null for types the table does not convert.
// A text element decodes from Text.CodePage (malformed bytes become
// U+FFFD), a CHAR element's value ending after Text.Chars.
Variant ReadItem(const uint8_t* Item, uint8_t BlrType, uint16_t Length, int8_t Scale, uint32_t ItemSize,
                 const TItemText& Text = {});
// Stores Value into the element at Item. Empty and Null leave it as it
// is, as does an empty text for a text element; other values are
// converted to the element's type (EConvertError when they do not fit);
// types the table does not convert raise "Data type is not supported". A
// text is encoded in Text.CodePage (EConvertError for a character it cannot
// hold, nothing stored) and cut to Text.Chars and the element's length; a
// CHAR element is padded with blanks, any other with zeros.
void WriteItem(uint8_t* Item, uint8_t BlrType, uint16_t Length, int8_t Scale, uint32_t ItemSize,
               const Variant& Value, const TItemText& Text = {});

// The element at Item (ItemSize bytes) in the form of its element
// attribute, the record store's: DATE, TIME and TIMESTAMP elements as a
// core date-time (a time keeps its milliseconds), a text element as its
// value (as ReadItem takes it) in Text.AttrCodePage (characters that code
// page cannot hold become '?'), at most Length bytes; any other type as the
// element length of raw bytes. Attr holds ItemAttrSize bytes, zeroed by
// the caller.
void ItemToAttr(const uint8_t* Item, uint8_t BlrType, uint16_t Length, uint32_t ItemSize, uint8_t* Attr,
                const TItemText& Text = {});
// The reverse: an element attribute's value at Attr into the element at
// Item, a text (up to its terminator) as WriteItem stores one from
// Text.AttrCodePage. EConvertError "Invalid date" for a date the client
// cannot hold, and for a character the element's code page cannot hold.
void AttrToItem(const uint8_t* Attr, uint8_t BlrType, uint16_t Length, uint32_t ItemSize, uint8_t* Item,
                const TItemText& Text = {});

// A Variant array as nested parenthesised lists: "(1; 2)", "((1; 2), (3; 4))".
std::u16string ArrayText(const Variant& Items);
// The values of a text form for elements of internal type ItemType, in
// order; a "-" right before a number makes it negative. "Invalid value"
// for a lexeme that does not convert.
std::vector<Variant> ParseArrayText(const std::u16string& Text, uint16_t ItemType);

}  // namespace IBCArray

/* ---- TCustomIBCArray ---------------------------------------------------- */

class TIBCArrayType;
class TIBCArrayUtils;

class TCustomIBCArray : public TDBObject {
 public:
  TCustomIBCArray(TISCHandle DbHandle, TISCHandle TrHandle);
  TCustomIBCArray(TISCHandle DbHandle, TISCHandle TrHandle, const std::u16string& TableName,
                  const std::u16string& ColumnName);
  TCustomIBCArray(TGDSConnection* Connection, TGDSTransaction* Transaction, bool NeedFree);
  // Raises "Invalid table name" / "Invalid column name" for empty names.
  TCustomIBCArray(TGDSConnection* Connection, TGDSTransaction* Transaction, const std::u16string& TableName,
                  const std::u16string& ColumnName);

  // Drops the descriptor and the id.
  void Disconnect() override;
  // Also takes over (shares) a non-null type's descriptor.
  void SetObjectType(TObjectType* Value) override;
  bool GetIsNull() const override;
  // The element of the path "[i][j]..." in its attribute's form
  // (IBCArray::ItemToAttr): a new std::malloc block the caller frees
  // (NativeBuffer False), text elements zero-terminated; a null array gives
  // null, blank, native.
  void GetAttributeValue(const std::u16string& Name, void*& AttrBuf, bool& IsBlank, bool& NativeBuffer) override;
  // Stores the attribute's value at Value into the element
  // (IBCArray::AttrToItem).
  void SetAttributeValue(const std::u16string& Name, const void* Value) override;
  bool GetAttrIsNull(const std::u16string& Name) override;

  // Server operations. Each raises EIBCError for a failed call; a failed
  // write keeps Modified as it was.
  // Reads the descriptor for the current names from the server, and plans
  // its text elements (ItemText).
  void GetArrayInfo();
  // The whole array into a new buffer.
  void ReadArray();
  // The slice of Bounds into a new buffer that then holds only it.
  void ReadArraySlice(const TIBCIntegerDynArray& Bounds);
  void ReadArrayItem(const TIBCIntegerDynArray& Indices);
  // Sends the whole buffer (nothing without one). In cached mode every
  // write after the first creates a new server array.
  void WriteArray();
  // Sends the slice of Bounds from the buffer, merged by the server into
  // the current array.
  void WriteArraySlice(const TIBCIntegerDynArray& Bounds);
  // A new server array of zeros.
  void CreateTemporaryArray();
  // Cached: zeroes a present buffer; non-cached: writes an array of zeros.
  void ClearArray();
  // True when this array's elements can be stored in column Table.Column:
  // the column it was made for, or one with the same element type, length,
  // scale and bounds (looked up on the server, EIBCError when that fails).
  // Empty names answer True.
  bool FitsColumn(const std::u16string& Table, const std::u16string& Column);
  // Takes Source's mode, handles, names, id, a copy of its descriptor and
  // a copy of its elements.
  void Assign(TCustomIBCArray& Source);

  // Elements by index list: "Arrays dimesions are different",
  // "Array index out of bounds (%d)".
  Variant GetItemValue(const TIBCIntegerDynArray& Indices);
  void SetItemValue(const TIBCIntegerDynArray& Indices, const Variant& Value);
  std::u16string GetItemAsString(const TIBCIntegerDynArray& Indices);
  void SetItemAsString(const TIBCIntegerDynArray& Indices, const std::u16string& Value);
  std::u16string GetItemAsWideString(const TIBCIntegerDynArray& Indices);
  void SetItemAsWideString(const TIBCIntegerDynArray& Indices, const std::u16string& Value);
  int32_t GetItemAsInteger(const TIBCIntegerDynArray& Indices);
  void SetItemAsInteger(const TIBCIntegerDynArray& Indices, int32_t Value);
  int16_t GetItemAsSmallInt(const TIBCIntegerDynArray& Indices);
  void SetItemAsSmallInt(const TIBCIntegerDynArray& Indices, int16_t Value);
  double GetItemAsFloat(const TIBCIntegerDynArray& Indices);
  void SetItemAsFloat(const TIBCIntegerDynArray& Indices, double Value);
  TDateTime GetItemAsDateTime(const TIBCIntegerDynArray& Indices);
  void SetItemAsDateTime(const TIBCIntegerDynArray& Indices, TDateTime Value);

  // Slices and the whole array as Variant arrays. The setters change all
  // elements or none: a value that does not convert leaves the elements,
  // the buffer and Modified as they were, and nothing is sent.
  Variant GetItemsSlice(const TIBCIntegerDynArray& Bounds);
  void SetItemsSlice(const Variant& Values);
  Variant Items();
  void SetItems(const Variant& Value);
  std::u16string AsString();
  // Values beyond the last element raise "Too many values for the array";
  // like the Variant setters, nothing is written when a value fails.
  void SetAsString(const std::u16string& Value);

  // Properties.
  TGDS& GDS() const;
  TISCHandle DbHandle() const noexcept { return FDbHandle; }
  void SetDbHandle(TISCHandle Value) noexcept;
  TISCHandle TrHandle() const noexcept { return FTrHandle; }
  void SetTrHandle(TISCHandle Value) noexcept;
  TGDSConnection* Connection() const noexcept { return FConnection; }
  void SetConnection(TGDSConnection* Value) noexcept;
  TGDSTransaction* Transaction() const noexcept { return FTransaction; }
  void SetTransaction(TGDSTransaction* Value) noexcept;
  TIBCArrayType* ArrayType() const;
  void SetArrayType(TIBCArrayType* Value);
  const std::u16string& TableName() const noexcept { return FTableName; }
  void SetTableName(const std::u16string& Value);
  const std::u16string& ColumnName() const noexcept { return FColumnName; }
  void SetColumnName(const std::u16string& Value);
  int64_t ArrayID() const noexcept { return FArrayID; }
  void SetArrayID(int64_t Value) noexcept { FArrayID = Value; }
  int32_t ArrayDimensions() const noexcept { return FArrayDimensions; }
  void SetArrayDimensions(int32_t Value);
  int32_t GetArrayLowBound(int32_t Dimension) const;
  void SetArrayLowBound(int32_t Dimension, int32_t Value);
  int32_t GetArrayHighBound(int32_t Dimension) const;
  void SetArrayHighBound(int32_t Dimension, int32_t Value);
  uint64_t ArraySize() const;
  bool Cached() const noexcept { return FCached; }
  // "Can't disable array cache" when switching off with elements held;
  // switching on for an array with an id reads descriptor and elements.
  void SetCached(bool Value);
  // True drops the id and the buffer; False leaves the array as it is.
  void SetIsNull(bool Value);
  bool Modified() const noexcept { return FModified; }
  bool NeedFree() const noexcept { return FNeedFree; }
  // The bounds the element buffer is laid out by.
  int32_t CachedDimensions() const;
  int32_t GetCachedLowBound(int32_t Dimension) const;
  int32_t GetCachedHighBound(int32_t Dimension) const;
  uint64_t CachedSize() const;
  uint32_t ItemSize() const;
  void SetItemSize(uint16_t Value);
  int8_t ItemScale() const;
  void SetItemScale(int8_t Value);
  uint16_t InternalItemType() const noexcept { return FInternalItemType; }
  bool HasBuffer() const noexcept { return FArrayBuffer != nullptr; }
  // The descriptor (null after Disconnect) and its form.
  void* ArrayDesc() const noexcept { return FArrayDesc; }
  TARRAYDESCType DescType() const noexcept { return FDescAccessor.ArrayDescType(); }
  // How its text elements travel: its type's (ArrayType), or what
  // GetArrayInfo planned; the default otherwise.
  const IBCArray::TItemText& ItemText() const noexcept { return FItemText; }

 protected:
  ~TCustomIBCArray() override;

 private:
  friend class TIBCArrayUtils;
  struct TBounds {
    std::vector<int32_t> Low, High;
  };

  void Init();
  // Shares Desc (null detaches); normalises it and takes its bounds.
  void SetArrayDesc(void* Desc);
  void TakeOverDesc();
  TDescAccessor& Desc();
  const TDescAccessor& Desc() const;
  TBounds DescBounds() const;
  void ResetBufferBounds();
  void NewBuffer(const TBounds& Bounds);
  void FreeBuffer() noexcept;
  // A new buffer for Bounds filled from the server; no buffer on failure.
  void ReadIntoBuffer(const TBounds& Bounds);
  // A buffer for element writes: the server's elements when there is an
  // id, else zeros.
  void EnsureBuffer();
  // Runs Change, which may fill or replace the element buffer; when it
  // raises, the buffer, its bounds and Modified are put back.
  void KeepBufferOnFailure(const std::function<void()>& Change);
  uint8_t* ItemPtr(const int32_t* Index) const;
  void CheckIndices(const TIBCIntegerDynArray& Indices, bool Working) const;
  TBounds CheckBounds(const TIBCIntegerDynArray& Bounds) const;
  // "Array index out of bounds (%d)" unless Slice lies within the buffer's.
  void CheckInBuffer(const TBounds& Slice) const;
  // A copy of the descriptor narrowed to Bounds, for one client call.
  std::array<uint8_t, MaxDescSize> CallDesc(const TBounds& Bounds) const;
  void RefreshHandles();
  void GetSlice(const TBounds& Bounds, uint8_t* Dest, uint64_t Size);
  void PutSlice(const TBounds& Bounds, uint8_t* Source, uint64_t Size);
  std::vector<uint8_t> Gather(const TBounds& Bounds) const;
  void Check(intptr_t Status);
  std::vector<int32_t> IndicesFromName(const std::u16string& Name);
  Variant ReadSliceVariant(const TBounds& Bounds);
  // The element at Item by the descriptor and ItemText (IBCArray::ReadItem,
  // IBCArray::WriteItem).
  Variant ReadItemAt(const uint8_t* Item) const;
  void WriteItemAt(uint8_t* Item, const Variant& Value) const;

  TStatusVector FStatusVector{};
  TISCHandle FDbHandle = 0;
  TISCHandle FTrHandle = 0;
  TGDSConnection* FConnection = nullptr;
  TGDSTransaction* FTransaction = nullptr;
  int64_t FArrayID = 0;
  void* FArrayDesc = nullptr;
  std::unique_ptr<uint8_t[]> FOwnDesc;
  std::u16string FTableName;
  std::u16string FColumnName;
  std::unique_ptr<uint8_t[]> FArrayBuffer;
  TBounds FBufferBounds;
  bool FCached = false;
  bool FFirstWrite = true;
  int32_t FArrayDimensions = 0;
  std::vector<int32_t> FArrayHighBounds;
  std::vector<int32_t> FArrayLowBounds;
  bool FModified = false;
  bool FNeedFree = false;
  uint16_t FInternalItemType = 0;
  IBCArray::TItemText FItemText;
  TDescAccessor FDescAccessor{TARRAYDESCType::adGDS, nullptr};
};

/* ---- TIBCArrayType ------------------------------------------------------ */

class TIBCArrayType : public TObjectType {
 public:
  TIBCArrayType(TISCHandle DbHandle, TISCHandle TrHandle, const std::u16string& TableName,
                const std::u16string& ColumnName, bool NeedDescribe);
  TIBCArrayType(TGDSConnection* Connection, TGDSTransaction* Transaction, const std::u16string& TableName,
                const std::u16string& ColumnName, bool NeedDescribe);

  // Looks the column up on the server (EIBCError on failure), with a
  // connection also the set of its text elements (ItemText), and builds
  // one nested type per dimension below this one.
  void Describe(const std::u16string& TableName, const std::u16string& ColumnName);

  TGDS& GDS() const;
  TISCHandle DbHandle() const noexcept { return FDbHandle; }
  TISCHandle TrHandle() const noexcept { return FTrHandle; }
  TGDSConnection* Connection() const noexcept { return FConnection; }
  TGDSTransaction* Transaction() const noexcept { return FTransaction; }
  void* ArrayDesc() const noexcept { return FArrayDesc.get(); }
  TARRAYDESCType DescType() const noexcept { return FADType; }
  // How the column's text elements travel (see IBCArray::TItemText).
  const IBCArray::TItemText& ItemText() const noexcept { return FItemText; }
  int32_t LowBound() const noexcept { return FLowBound; }

 protected:
  ~TIBCArrayType() override;

 private:
  TIBCArrayType(const TIBCArrayType& Parent, int32_t Level);
  void Init();
  void BuildLevel(int32_t Level);

  TISCHandle FDbHandle = 0;
  TISCHandle FTrHandle = 0;
  TGDSConnection* FConnection = nullptr;
  TGDSTransaction* FTransaction = nullptr;
  std::u16string FTableName;
  std::u16string FColumnName;
  TStatusVector FStatusVector{};
  std::unique_ptr<uint8_t[]> FArrayDesc;
  TDescAccessor FDescAccessor{TARRAYDESCType::adGDS, nullptr};
  IBCArray::TItemText FItemText;
  int32_t FLowBound = 0;
  TARRAYDESCType FADType = TARRAYDESCType::adGDS;
};

/* ---- TIBCArrayUtils ----------------------------------------------------- */

class TIBCArrayUtils {
 public:
  // Obj shares Desc (a buffer that outlives its use by Obj, such as its
  // type's); null detaches.
  static void SetArrayDesc(TCustomIBCArray& Obj, void* Desc) { Obj.SetArrayDesc(Desc); }
  // The cell the client library writes the array id to; fixed for the
  // object's life.
  static int64_t* GetArrayIDPtr(TCustomIBCArray& Obj) noexcept { return &Obj.FArrayID; }
};

}  // namespace dbx
