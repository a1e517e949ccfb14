/* IBCArray: TCustomIBCArray and TIBCArrayType; see IBCArray.h. */
#include "interbase/IBCArray.h"

#include <ibase.h>

#include <algorithm>
#include <cstring>

#include "core/Exceptions.h"
#include "core/MemData.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"

namespace dbx {

namespace {

// FArrayID goes to the slice calls as an ISC_QUAD pointer, and that cast depends on the two types
// having the same size.
static_assert(sizeof(ISC_QUAD) == sizeof(int64_t));
// The slice and look-up calls take the addresses of the TISCHandle cells as client database
// handles, so the two handle types must also match in size.
static_assert(sizeof(isc_db_handle) == sizeof(TISCHandle));

// Builds the prefix, then the value's decimal digits widened one by one from ASCII, then ")".
// Prefix "Array index out of bounds (" with -3 gives "Array index out of bounds (-3)".
[[noreturn]] void RaiseWithValue(const char16_t* Prefix, int64_t Value) {
  std::u16string s = Prefix;
  for (char c : std::to_string(Value)) s += static_cast<char16_t>(c);
  IBCError::RaiseError(s + u")");
}

[[noreturn]] void DimensionsDiffer() { IBCError::RaiseError(u"Arrays dimesions are different"); }
[[noreturn]] void InvalidDimension() { IBCError::RaiseError(u"Array dimension is not valid"); }

// The client library's version picks the descriptor layout: version 7 and above uses adGDS7, older
// ones use adGDS. The form fixes DescSize and how TDescAccessor reads each field.
TARRAYDESCType FormOf(const TGDS& GDS) {
  return GDS.ClientVersion().Version >= FixedVersion(7) ? TARRAYDESCType::adGDS7 : TARRAYDESCType::adGDS;
}

// An array or type without a connection, or whose connection has no client yet, uses whatever
// IBCCall::GDSList gives for an empty name.
TGDS& GDSOf(TGDSConnection* Connection) {
  if (Connection && Connection->GDS()) return *Connection->GDS();
  return *IBCCall::GDSList.GetGDS(u"");
}

// The array form of make_unique value-initialises the bytes, so a new descriptor starts with every
// field zero.
std::unique_ptr<uint8_t[]> NewDesc(TARRAYDESCType Form) {
  return std::make_unique<uint8_t[]>(size_t(DescSize(Form)));  // zeroed
}

// A relation's or column's name as the client library takes it for
// Connection: in its set; without one, in the system's code page. Raises
// EConvertError for a character the code page cannot hold.
std::string NameBytes(TGDSConnection* Connection, std::u16string_view Name) {
  if (Connection) return Connection->EncodeSQL(Name);
  return IBCCall::EncodeClientText(Name, 0);
}

// The code page the texts of a failed call for Connection are read in.
uint16_t TextsCodePage(const TGDSConnection* Connection) noexcept {
  return Connection ? Connection->LearnedTextCodePage() : 0;
}

// Raises the error of a failed call (Result > 0) made for Connection.
void CheckStatus(TGDS& GDS, TStatusVector& Status, const TGDSConnection* Connection, intptr_t Result) {
  if (Result > 0) throw IBCClasses::StatusError(GDS, Status, false, TextsCodePage(Connection));
}

// The most room a descriptor's element length gives a text element, two
// bytes below its limit for the length word of a VARYING one.
constexpr int64_t kMaxTextRoom = 0xFFFF - 2;

// A look-up of columns for an array or array type: its client, status
// vector, handle cells and connection (may be null). Each raises EIBCError
// for a failed call; names are encoded before any call.
struct TLookup {
  // Every member is a reference into the owning array's or type's state. A look-up is therefore
  // built on the stack for one operation and must not outlive its owner.
  TGDS& GDS;
  TStatusVector& Status;
  TISCHandle& Db;
  TISCHandle& Tr;
  TGDSConnection* Connection;

  // Table.Column's descriptor from the server into Desc, normalised.
  void Bounds(const std::u16string& Table, const std::u16string& Column, TDescAccessor& Desc) const {
    // Both names are encoded before Desc is cleared. A name the code page cannot hold then raises
    // while the old descriptor is still intact.
    const std::string table = NameBytes(Connection, Table);
    const std::string column = NameBytes(Connection, Column);
    Desc.Clear();
    CheckStatus(GDS, Status, Connection,
                GDS.isc_array_lookup_bounds(Status.data(), &Db, &Tr, table.c_str(), column.c_str(),
                                            static_cast<ISC_ARRAY_DESC*>(Desc.Desc())));
    // Only a successful call reaches this line, so a failed look-up leaves Desc cleared but not
    // normalised.
    IBCArray::NormalizeDesc(Desc);
  }

  // How the text elements of Table.Column, described in Desc, travel on
  // the connection (none: the default, nothing asked), with Desc's element
  // length made their room: the column's characters in the bytes a
  // character takes in the set they travel in. The column's set is asked
  // of the server: the client's blob look-up reads any column's RDB$FIELDS
  // row, an array column's set being its elements'.
  IBCArray::TItemText Text(const std::u16string& Table, const std::u16string& Column, TDescAccessor& Desc) const {
    // Without a connection there are no character-set details to ask for. Non-text elements need
    // none either, so both return the default TItemText and keep the descriptor's length.
    if (Connection == nullptr || !IBCArray::IsTextType(Desc.DataType())) return {};
    TGDSConnection& c = *Connection;
    const std::string table = NameBytes(&c, Table);
    const std::string column = NameBytes(&c, Column);
    ISC_BLOB_DESC blob{};
    // The look-up writes the column's global field name into this 32-byte buffer; nothing here
    // reads it afterwards.
    ISC_UCHAR global[32] = {};
    CheckStatus(
        GDS, Status, &c,
        GDS.isc_blob_lookup_desc(Status.data(), &Db, &Tr, reinterpret_cast<const ISC_UCHAR*>(table.c_str()),
                                 reinterpret_cast<const ISC_UCHAR*>(column.c_str()), &blob, global));
    IBCArray::TItemText text;
    text.Charset = blob.blob_desc_charset;
    // Keeps the column's own byte length before SetLength below replaces it with the room.
    // FitsColumn compares lengths against this value.
    text.ColumnLength = Desc.Length();
    // Texts travel in the column's own set when the connection lets the column decide, otherwise
    // in the connection's set.
    const int travel = c.ColumnSetDecides() ? text.Charset : c.CharsetId();
    // Converts the byte length to a character count. With a column length of 40 and 4 bytes per
    // character, that is 10 characters. std::max keeps a set reported with 0 bytes per character
    // from dividing by zero.
    const int64_t chars = Desc.Length() / std::max(1, c.GetCharsetBytesPerChar(text.Charset, Column));
    // The characters times the bytes per character of the travel set give the room. For example,
    // 10 characters at 1 byte is 10, and at 3 bytes is 30. The cap means 20000 characters at 4
    // bytes (80000) becomes 65533, so the cast below to uint16_t cannot wrap.
    const int64_t room = std::min(chars * c.GetCharsetBytesPerChar(travel, Column), kMaxTextRoom);
    Desc.SetLength(static_cast<uint16_t>(room));
    text.Chars = c.GetFixedChars(travel, Column, static_cast<int32_t>(room));
    text.CodePage = c.ColumnTextCodePage(text.Charset);
    text.AttrCodePage = c.ItemTextCodePage(text.Charset);
    return text;
  }
};

// Advances Index over the bounds, last dimension fastest; false after the
// last element.
bool NextIndex(std::vector<int32_t>& Index, const std::vector<int32_t>& Low, const std::vector<int32_t>& High) {
  // Works like an odometer, with the last dimension fastest. With Low {1,1} and High {2,3} it
  // yields (1,2), (1,3), (2,1), (2,2), (2,3), then resets to (1,1) and returns false. `d-- > 0`
  // counts a size_t down without wrapping, and an empty Index returns false at once.
  for (size_t d = Index.size(); d-- > 0;) {
    if (Index[d] < High[d]) {
      ++Index[d];
      return true;
    }
    Index[d] = Low[d];
  }
  return false;
}

}  // namespace

/* ---- Construction ------------------------------------------------------------- */

TCustomIBCArray::TCustomIBCArray(TISCHandle DbHandle, TISCHandle TrHandle)
    : FDbHandle(DbHandle), FTrHandle(TrHandle) {
  // FConnection is not set on this path, so Init takes the descriptor form from the fallback
  // client.
  Init();
}

TCustomIBCArray::TCustomIBCArray(TISCHandle DbHandle, TISCHandle TrHandle, const std::u16string& TableName,
                                 const std::u16string& ColumnName)
    : TCustomIBCArray(DbHandle, TrHandle) {
  // Both setters write into the descriptor through Desc(), so they need the one Init just made.
  SetTableName(TableName);
  SetColumnName(ColumnName);
}

TCustomIBCArray::TCustomIBCArray(TGDSConnection* Connection, TGDSTransaction* Transaction, bool NeedFree)
    : FNeedFree(NeedFree) {
  Init();
  SetConnection(Connection);
  SetTransaction(Transaction);
}

TCustomIBCArray::TCustomIBCArray(TGDSConnection* Connection, TGDSTransaction* Transaction,
                                 const std::u16string& TableName, const std::u16string& ColumnName) {
  // Empty names are refused before any descriptor is allocated.
  if (TableName.empty()) IBCError::RaiseError(u"Invalid table name");
  if (ColumnName.empty()) IBCError::RaiseError(u"Invalid column name");
  Init();
  SetConnection(Connection);
  SetTransaction(Transaction);
  // The names are set after SetConnection, so NameBytes encodes them in the connection's set
  // rather than the system code page.
  SetTableName(TableName);
  SetColumnName(ColumnName);
}

// FOwnDesc owns the zeroed descriptor. FArrayDesc and the accessor point at it, and later they may
// point at a descriptor the array does not own (see SetArrayDesc).
void TCustomIBCArray::Init() {
  const TARRAYDESCType form = FormOf(GDS());
  FOwnDesc = NewDesc(form);
  FArrayDesc = FOwnDesc.get();
  FDescAccessor = TDescAccessor(form, FArrayDesc);
}

TCustomIBCArray::~TCustomIBCArray() = default;

// After this, Desc() raises and GetIsNull is true: SetArrayDesc(nullptr) frees the buffer, and the
// array id is zeroed.
void TCustomIBCArray::Disconnect() {
  SetArrayDesc(nullptr);
  FArrayID = 0;
}

/* ---- Descriptor --------------------------------------------------------------- */

TDescAccessor& TCustomIBCArray::Desc() {
  // Every descriptor access goes through this check, so a disconnected array raises instead of
  // reading through a null descriptor.
  if (!FArrayDesc) IBCError::RaiseError(u"Array is disconnected");
  return FDescAccessor;
}

const TDescAccessor& TCustomIBCArray::Desc() const {
  if (!FArrayDesc) IBCError::RaiseError(u"Array is disconnected");
  return FDescAccessor;
}

// Adopts Desc without owning it and frees any descriptor the array owned. The item text and buffer
// are dropped because they described the old descriptor. A null Desc leaves the array
// disconnected.
void TCustomIBCArray::SetArrayDesc(void* Desc) {
  FOwnDesc.reset();
  FArrayDesc = Desc;
  FDescAccessor.SetDesc(Desc);
  FItemText = {};
  FreeBuffer();
  if (Desc) TakeOverDesc();
}

// Copies the normalised descriptor's bounds into the working bounds after checking that the
// dimension count lies in 0..MaxArrayDimensions. It then points the buffer bounds back at the
// whole array.
void TCustomIBCArray::TakeOverDesc() {
  IBCArray::NormalizeDesc(Desc());
  const int16_t dims = Desc().Dimensions();
  if (dims < 0 || dims > MaxArrayDimensions) InvalidDimension();
  FArrayDimensions = dims;
  TBounds b = DescBounds();
  FArrayLowBounds = b.Low;
  FArrayHighBounds = b.High;
  FInternalItemType = IBCArray::ItemInternalType(Desc().DataType());
  ResetBufferBounds();
}

// Bounds are read straight from the descriptor. Zero dimensions give empty bounds, which NewBuffer
// refuses.
TCustomIBCArray::TBounds TCustomIBCArray::DescBounds() const {
  const TDescAccessor& d = Desc();
  const int16_t dims = d.Dimensions();
  if (dims < 0 || dims > MaxArrayDimensions) InvalidDimension();
  TBounds b;
  for (int32_t i = 0; i < dims; ++i) {
    b.Low.push_back(d.GetLowBound(i));
    b.High.push_back(d.GetHighBound(i));
  }
  return b;
}

void TCustomIBCArray::ResetBufferBounds() { FBufferBounds = DescBounds(); }

// The client reads and writes whatever the descriptor it is handed describes. This function
// therefore copies the stored descriptor onto the stack and rewrites its dimension count and
// bounds to the slice: bounds [1..10] with slice [3..4] gives a copy saying 3..4. The stored
// descriptor stays unchanged. Bounds are narrowed to int16_t.
std::array<uint8_t, MaxDescSize> TCustomIBCArray::CallDesc(const TBounds& Bounds) const {
  std::array<uint8_t, MaxDescSize> copy{};
  std::memcpy(copy.data(), Desc().Desc(), size_t(DescSize(DescType())));
  TDescAccessor a(DescType(), copy.data());
  a.SetDimensions(static_cast<int16_t>(Bounds.Low.size()));
  for (size_t d = 0; d < Bounds.Low.size(); ++d) {
    a.SetLowBound(int32_t(d), static_cast<int16_t>(Bounds.Low[d]));
    a.SetHighBound(int32_t(d), static_cast<int16_t>(Bounds.High[d]));
  }
  return copy;
}

// An array showing another object's descriptor first gets its own, so the look-up below fills that
// copy and leaves the shared one alone.
void TCustomIBCArray::GetArrayInfo() {
  if (!FOwnDesc) {  // a shared descriptor stays as it is
    FOwnDesc = NewDesc(DescType());
    FArrayDesc = FOwnDesc.get();
    FDescAccessor.SetDesc(FArrayDesc);
  }
  // The look-up runs with the handles the connection and transaction hold now.
  RefreshHandles();
  const TLookup lookup{GDS(), FStatusVector, FDbHandle, FTrHandle, FConnection};
  lookup.Bounds(FTableName, FColumnName, Desc());
  // Text runs after Bounds because it reads the data type and length that Bounds just filled in,
  // and replaces that length with the room.
  FItemText = lookup.Text(FTableName, FColumnName, Desc());
  // The buffer is dropped before TakeOverDesc because its bytes were laid out for the descriptor
  // that was just replaced.
  FreeBuffer();
  TakeOverDesc();
}

// Returns true at once when either name is empty, or when the descriptor already names that table
// and column (compared as encoded bytes). Otherwise the other column is looked up into a scratch
// descriptor, and its type, length, scale, dimension count and every bound must match.
bool TCustomIBCArray::FitsColumn(const std::u16string& Table, const std::u16string& Column) {
  const TDescAccessor& d = Desc();
  if (Table.empty() || Column.empty() ||
      (d.RelationName() == NameBytes(FConnection, Table) && d.ColumnName() == NameBytes(FConnection, Column)))
    return true;
  std::array<uint8_t, MaxDescSize> buffer{};
  TDescAccessor target(DescType(), buffer.data());
  RefreshHandles();
  const TLookup lookup{GDS(), FStatusVector, FDbHandle, FTrHandle, FConnection};
  lookup.Bounds(Table, Column, target);
  // Element lengths as the columns give them, before a room replaced one.
  const uint16_t length = FItemText.Charset >= 0 ? FItemText.ColumnLength : d.Length();
  if (target.DataType() != d.DataType() || target.Length() != length || target.Scale() != d.Scale() ||
      target.Dimensions() != d.Dimensions())
    return false;
  // The dimension counts are already equal here. std::min keeps the loop within the accessor's
  // bound slots.
  for (int32_t k = 0; k < std::min<int32_t>(d.Dimensions(), MaxArrayDimensions); ++k)
    if (target.GetLowBound(k) != d.GetLowBound(k) || target.GetHighBound(k) != d.GetHighBound(k)) return false;
  return true;
}

/* ---- Properties --------------------------------------------------------------- */

TGDS& TCustomIBCArray::GDS() const { return GDSOf(FConnection); }

// An array id only means something in the database it came from, so a new handle drops it. Setting
// the same handle again keeps the id.
void TCustomIBCArray::SetDbHandle(TISCHandle Value) noexcept {
  if (Value == FDbHandle) return;
  FDbHandle = Value;
  FArrayID = 0;
}

void TCustomIBCArray::SetTrHandle(TISCHandle Value) noexcept {
  if (Value == FTrHandle) return;
  FTrHandle = Value;
  FArrayID = 0;
}

// A null connection leaves the database handle as it was. A non-null one passes its handle through
// SetDbHandle, which drops the id only when the handle differs.
void TCustomIBCArray::SetConnection(TGDSConnection* Value) noexcept {
  FConnection = Value;
  if (Value) SetDbHandle(Value->GetDatabaseHandle());
}

void TCustomIBCArray::SetTransaction(TGDSTransaction* Value) noexcept {
  FTransaction = Value;
  if (Value) SetTrHandle(Value->TransactionHandle());
}

// Runs right before each server call, so the call uses the handles the connection and transaction
// hold now. Unlike the setters, it keeps FArrayID.
void TCustomIBCArray::RefreshHandles() {
  if (FConnection) FDbHandle = FConnection->GetDatabaseHandle();
  if (FTransaction) FTrHandle = FTransaction->TransactionHandle();
}

// Null when no type is set, or when the type set is not an array type.
TIBCArrayType* TCustomIBCArray::ArrayType() const { return dynamic_cast<TIBCArrayType*>(FObjectType); }

void TCustomIBCArray::SetArrayType(TIBCArrayType* Value) { SetObjectType(Value); }

// A non-null type must be an array type. Its descriptor is shown, not copied. The item text is
// taken after SetArrayDesc has cleared it. A null type keeps the current descriptor.
void TCustomIBCArray::SetObjectType(TObjectType* Value) {
  auto* type = dynamic_cast<TIBCArrayType*>(Value);
  DBX_ASSERT(Value == nullptr || type != nullptr, u"IBCArray: not an array type");
  TDBObject::SetObjectType(Value);
  if (!type) return;
  SetArrayDesc(type->ArrayDesc());
  FItemText = type->ItemText();
}

// The descriptor gets the encoded bytes and FTableName keeps the UTF-16 name used for look-ups. A
// name that fails to encode changes neither.
void TCustomIBCArray::SetTableName(const std::u16string& Value) {
  Desc().SetRelationName(NameBytes(FConnection, Value));
  FTableName = Value;
}

void TCustomIBCArray::SetColumnName(const std::u16string& Value) {
  Desc().SetColumnName(NameBytes(FConnection, Value));
  FColumnName = Value;
}

// resize keeps the existing bounds and fills new dimensions with 0. The descriptor's dimension
// count follows, but its bound slots are left as they were.
void TCustomIBCArray::SetArrayDimensions(int32_t Value) {
  if (Value < 0 || Value > MaxArrayDimensions) InvalidDimension();
  FArrayDimensions = Value;
  FArrayLowBounds.resize(size_t(Value));
  FArrayHighBounds.resize(size_t(Value));
  Desc().SetDimensions(static_cast<int16_t>(Value));
}

// Also raises when the bound vectors no longer agree with the dimension count.
int32_t TCustomIBCArray::GetArrayLowBound(int32_t Dimension) const {
  if (Dimension < 0 || Dimension >= FArrayDimensions || size_t(FArrayDimensions) != FArrayLowBounds.size())
    InvalidDimension();
  return FArrayLowBounds[size_t(Dimension)];
}

int32_t TCustomIBCArray::GetArrayHighBound(int32_t Dimension) const {
  if (Dimension < 0 || Dimension >= FArrayDimensions || size_t(FArrayDimensions) != FArrayHighBounds.size())
    InvalidDimension();
  return FArrayHighBounds[size_t(Dimension)];
}

// The Get call validates Dimension first. The working bound and the descriptor bound (narrowed to
// int16_t) both change. While a buffer exists, its bounds stay as they are so they keep matching
// its bytes.
void TCustomIBCArray::SetArrayLowBound(int32_t Dimension, int32_t Value) {
  GetArrayLowBound(Dimension);
  FArrayLowBounds[size_t(Dimension)] = Value;
  Desc().SetLowBound(Dimension, static_cast<int16_t>(Value));
  if (!FArrayBuffer) ResetBufferBounds();
}

void TCustomIBCArray::SetArrayHighBound(int32_t Dimension, int32_t Value) {
  GetArrayHighBound(Dimension);
  FArrayHighBounds[size_t(Dimension)] = Value;
  Desc().SetHighBound(Dimension, static_cast<int16_t>(Value));
  if (!FArrayBuffer) ResetBufferBounds();
}

// The size comes from the working bounds, while CachedSize comes from the bounds the buffer was
// allocated with.
uint64_t TCustomIBCArray::ArraySize() const {
  return IBCArray::BoundsByteSize(FArrayLowBounds, FArrayHighBounds, ItemSize());
}

int32_t TCustomIBCArray::CachedDimensions() const { return int32_t(FBufferBounds.Low.size()); }

int32_t TCustomIBCArray::GetCachedLowBound(int32_t Dimension) const {
  if (Dimension < 0 || Dimension >= CachedDimensions()) InvalidDimension();
  return FBufferBounds.Low[size_t(Dimension)];
}

int32_t TCustomIBCArray::GetCachedHighBound(int32_t Dimension) const {
  if (Dimension < 0 || Dimension >= CachedDimensions()) InvalidDimension();
  return FBufferBounds.High[size_t(Dimension)];
}

uint64_t TCustomIBCArray::CachedSize() const {
  return IBCArray::BoundsByteSize(FBufferBounds.Low, FBufferBounds.High, ItemSize());
}

// For a text element that GetArrayInfo or a type prepared, the length is the room, not the
// column's byte length.
uint32_t TCustomIBCArray::ItemSize() const { return IBCArray::ItemSize(Desc().DataType(), Desc().Length()); }

void TCustomIBCArray::SetItemSize(uint16_t Value) { Desc().SetLength(Value); }
int8_t TCustomIBCArray::ItemScale() const { return Desc().Scale(); }
void TCustomIBCArray::SetItemScale(int8_t Value) { Desc().SetScale(Value); }

// Switching the cache off while a buffer holds data raises. Switching it on for an array stored on
// the server refreshes the descriptor and reads the whole array first, so a failure leaves the
// flag off. Switching it on with no id only sets the flag.
void TCustomIBCArray::SetCached(bool Value) {
  if (Value == FCached) return;
  if (!Value && FArrayBuffer) IBCError::RaiseError(u"Can't disable array cache");
  if (Value && FArrayID != 0) {
    GetArrayInfo();
    ReadArray();
  }
  FCached = Value;
}

// The array is null only when it has neither a server array nor a local buffer. A buffer filled
// locally counts as a value before it is written.
bool TCustomIBCArray::GetIsNull() const { return FArrayID == 0 && !FArrayBuffer; }

// SetIsNull(false) does nothing. True drops both the id and the buffer.
void TCustomIBCArray::SetIsNull(bool Value) {
  if (!Value) return;
  FArrayID = 0;
  FreeBuffer();
}

/* ---- Buffer --------------------------------------------------------------------- */

void TCustomIBCArray::NewBuffer(const TBounds& Bounds) {
  // The byte size follows the given bounds. At least one byte is allocated, so the pointer is
  // never null even for a zero size. The old buffer is replaced only after the allocation
  // succeeds.
  if (Bounds.Low.empty()) InvalidDimension();
  const uint64_t size = IBCArray::BoundsByteSize(Bounds.Low, Bounds.High, ItemSize());
  auto buffer = std::make_unique<uint8_t[]>(std::max<size_t>(size_t(size), 1));  // zeroed
  FArrayBuffer = std::move(buffer);
  FBufferBounds = Bounds;
}

// An array stored on the server is read whole. An array without one gets a zeroed buffer of the
// descriptor's full size.
void TCustomIBCArray::EnsureBuffer() {
  if (FArrayBuffer) return;
  if (FArrayID != 0)
    ReadArray();
  else
    NewBuffer(DescBounds());
}

// The buffer bounds fall back to the descriptor's. Because this is noexcept, an invalid dimension
// count leaves them empty instead of raising. Without a descriptor the bounds are left as they
// were.
void TCustomIBCArray::FreeBuffer() noexcept {
  FArrayBuffer.reset();
  if (FArrayDesc) {
    try {
      ResetBufferBounds();
    } catch (...) {
      FBufferBounds = TBounds();
    }
  }
}

// Does no bounds check; callers run CheckIndices or CheckInBuffer first. The offset is computed
// against the buffer's bounds, not the descriptor's.
uint8_t* TCustomIBCArray::ItemPtr(const int32_t* Index) const {
  return FArrayBuffer.get() + IBCArray::ItemOffset(FBufferBounds.Low, FBufferBounds.High, Index, ItemSize());
}

// In cached mode against the buffer's bounds (the descriptor's when there
// is no buffer), else against the working bounds.
void TCustomIBCArray::CheckIndices(const TIBCIntegerDynArray& Indices, bool Working) const {
  // With bounds [1..5], index 6 raises "Array index out of bounds (6)". A wrong number of indices
  // raises the dimension error.
  const std::vector<int32_t>& low = Working ? FArrayLowBounds : FBufferBounds.Low;
  const std::vector<int32_t>& high = Working ? FArrayHighBounds : FBufferBounds.High;
  if (Indices.size() != low.size()) DimensionsDiffer();
  for (size_t d = 0; d < Indices.size(); ++d)
    if (Indices[d] < low[d] || Indices[d] > high[d]) RaiseWithValue(u"Array index out of bounds (", Indices[d]);
}

// Bounds holds flat low/high pairs, one pair per dimension, and an odd last value is ignored.
// Fewer pairs than dimensions pass here, so callers compare counts themselves. With descriptor
// bounds [1..10], {3,4} passes, {0,4} reports low 0, and {5,4} reports high 4.
TCustomIBCArray::TBounds TCustomIBCArray::CheckBounds(const TIBCIntegerDynArray& Bounds) const {
  const TBounds desc = DescBounds();
  const size_t pairs = Bounds.size() / 2;
  if (pairs > desc.Low.size()) DimensionsDiffer();
  TBounds b;
  for (size_t k = 0; k < pairs; ++k) {
    const int32_t lo = Bounds[2 * k], hi = Bounds[2 * k + 1];
    if (lo < desc.Low[k]) RaiseWithValue(u"Array low bound out of bounds (", lo);
    if (hi > desc.High[k] || hi < lo) RaiseWithValue(u"Array high bound out of bounds (", hi);
    b.Low.push_back(lo);
    b.High.push_back(hi);
  }
  return b;
}

// The slice must lie inside the buffer. The message shows the slice's low index even when it is
// the high bound that overruns.
void TCustomIBCArray::CheckInBuffer(const TBounds& Slice) const {
  if (Slice.Low.size() != FBufferBounds.Low.size()) DimensionsDiffer();
  for (size_t d = 0; d < Slice.Low.size(); ++d)
    if (Slice.Low[d] < FBufferBounds.Low[d] || Slice.High[d] > FBufferBounds.High[d])
      RaiseWithValue(u"Array index out of bounds (", Slice.Low[d]);
}

/* ---- Server calls ------------------------------------------------------------------ */

void TCustomIBCArray::Check(intptr_t Status) { CheckStatus(GDS(), FStatusVector, FConnection, Status); }

// Size is the byte length of Dest, narrowed to ISC_LONG.
void TCustomIBCArray::GetSlice(const TBounds& Bounds, uint8_t* Dest, uint64_t Size) {
  auto desc = CallDesc(Bounds);
  ISC_LONG length = static_cast<ISC_LONG>(Size);
  RefreshHandles();
  Check(GDS().isc_array_get_slice(FStatusVector.data(), &FDbHandle, &FTrHandle,
                                  reinterpret_cast<ISC_QUAD*>(&FArrayID),
                                  reinterpret_cast<ISC_ARRAY_DESC*>(desc.data()), Dest, &length));
}

// FArrayID is passed by address, so the id the client reports for the stored array lands in it.
// When the id is 0, a new array is stored.
void TCustomIBCArray::PutSlice(const TBounds& Bounds, uint8_t* Source, uint64_t Size) {
  auto desc = CallDesc(Bounds);
  ISC_LONG length = static_cast<ISC_LONG>(Size);
  RefreshHandles();
  Check(GDS().isc_array_put_slice(FStatusVector.data(), &FDbHandle, &FTrHandle,
                                  reinterpret_cast<ISC_QUAD*>(&FArrayID),
                                  reinterpret_cast<ISC_ARRAY_DESC*>(desc.data()), Source, &length));
}

// If the read fails, the buffer is dropped so no half-filled buffer is left claiming these bounds.
// FreeBuffer resets the bounds to the whole array.
void TCustomIBCArray::ReadIntoBuffer(const TBounds& Bounds) {
  NewBuffer(Bounds);
  try {
    GetSlice(Bounds, FArrayBuffer.get(), CachedSize());
  } catch (...) {
    FreeBuffer();
    throw;
  }
}

void TCustomIBCArray::ReadArray() { ReadIntoBuffer(DescBounds()); }

// A slice must name every dimension, so a partial bound list raises even though CheckBounds
// accepted it.
void TCustomIBCArray::ReadArraySlice(const TIBCIntegerDynArray& Bounds) {
  const TBounds slice = CheckBounds(Bounds);
  if (slice.Low.size() != DescBounds().Low.size()) DimensionsDiffer();
  ReadIntoBuffer(slice);
}

// Each index becomes a pair naming one element, so {2,3} becomes {2,2,3,3}. The buffer then holds
// just that element.
void TCustomIBCArray::ReadArrayItem(const TIBCIntegerDynArray& Indices) {
  TIBCIntegerDynArray pairs;
  for (int32_t i : Indices) pairs.insert(pairs.end(), {i, i});
  ReadArraySlice(pairs);
}

// Without a buffer there is nothing to write.
void TCustomIBCArray::WriteArray() {
  if (!FArrayBuffer) return;
  const int64_t oldId = FArrayID;
  // A later write of the whole array makes a new one; a buffer that holds
  // one slice is merged into the current array.
  const TBounds all = DescBounds();
  // Example: after a first write, a cached buffer covering the whole array goes out with id 0. The
  // id from the put then replaces the old one.
  if (!FFirstWrite && FCached && FBufferBounds.Low == all.Low && FBufferBounds.High == all.High) FArrayID = 0;
  try {
    PutSlice(FBufferBounds, FArrayBuffer.get(), CachedSize());
  } catch (...) {
    // A failed put restores the previous id, so the array still names what was last stored.
    FArrayID = oldId;
    throw;
  }
  FModified = false;
  FFirstWrite = false;
}

// The elements of Bounds (within the buffer's) packed in row-major order.
std::vector<uint8_t> TCustomIBCArray::Gather(const TBounds& Bounds) const {
  const uint32_t item = ItemSize();
  std::vector<uint8_t> packed(size_t(IBCArray::BoundsByteSize(Bounds.Low, Bounds.High, item)));
  std::vector<int32_t> index = Bounds.Low;
  size_t at = 0;
  do {
    std::memcpy(packed.data() + at, ItemPtr(index.data()), item);
    at += item;
  } while (NextIndex(index, Bounds.Low, Bounds.High));
  return packed;
}

void TCustomIBCArray::WriteArraySlice(const TIBCIntegerDynArray& Bounds) {
  const TBounds slice = CheckBounds(Bounds);
  // Without a buffer there are no values to write, so the call does nothing after validating the
  // bounds.
  if (!FArrayBuffer) return;
  CheckInBuffer(slice);
  std::vector<uint8_t> packed = Gather(slice);
  PutSlice(slice, packed.data(), packed.size());
  FModified = false;
  FFirstWrite = false;
}

// Writes a zeroed array of the descriptor's full size with id 0, so the put stores a new array and
// the returned id is kept. The descriptor's version field is set before the write.
void TCustomIBCArray::CreateTemporaryArray() {
  NewBuffer(DescBounds());
  FArrayID = 0;
  Desc().SetDescVersion(2);
  try {
    FFirstWrite = true;
    WriteArray();
  } catch (...) {
    // Without the cache the buffer is only needed for the write, so it is dropped whether the
    // write succeeds or fails.
    if (!FCached) FreeBuffer();
    throw;
  }
  if (!FCached) FreeBuffer();
}

// In cached mode only the buffer is zeroed: nothing reaches the server and FModified is left as it
// was. With no buffer it does nothing. Without the cache, a zeroed full array is written at once.
void TCustomIBCArray::ClearArray() {
  if (FCached) {
    if (FArrayBuffer) std::memset(FArrayBuffer.get(), 0, size_t(CachedSize()));
    return;
  }
  NewBuffer(DescBounds());
  try {
    WriteArray();
  } catch (...) {
    FreeBuffer();
    throw;
  }
  FreeBuffer();
}

// The handles are set before FArrayID is copied, because a changed handle zeroes the id.
void TCustomIBCArray::Assign(TCustomIBCArray& Source) {
  FCached = Source.FCached;
  FreeBuffer();
  SetDbHandle(Source.FDbHandle);
  SetTrHandle(Source.FTrHandle);
  FTableName = Source.FTableName;
  FColumnName = Source.FColumnName;
  FArrayID = Source.FArrayID;
  // An own copy: Source's descriptor may be another object's.
  auto copy = NewDesc(Source.DescType());
  // The copy is made before SetArrayDesc(nullptr) below releases any descriptor this array owned.
  std::memcpy(copy.get(), Source.Desc().Desc(), size_t(DescSize(Source.DescType())));
  SetArrayDesc(nullptr);
  FDescAccessor = TDescAccessor(Source.DescType(), copy.get());
  FArrayDesc = copy.get();
  FOwnDesc = std::move(copy);
  TakeOverDesc();
  // Set after TakeOverDesc, which does not touch it. SetArrayDesc(nullptr) had cleared it.
  FItemText = Source.FItemText;
  if (Source.FArrayBuffer) {
    // The buffer is copied with Source's bounds, so a cached slice stays a slice.
    NewBuffer(Source.FBufferBounds);
    std::memcpy(FArrayBuffer.get(), Source.FArrayBuffer.get(), size_t(CachedSize()));
  }
}

/* ---- Elements --------------------------------------------------------------------- */

Variant TCustomIBCArray::ReadItemAt(const uint8_t* Item) const {
  // The element's bytes are read according to the descriptor's type, length and scale, using the
  // item text for text elements.
  const TDescAccessor& d = Desc();
  return IBCArray::ReadItem(Item, d.DataType(), d.Length(), d.Scale(), ItemSize(), FItemText);
}

void TCustomIBCArray::WriteItemAt(uint8_t* Item, const Variant& Value) const {
  const TDescAccessor& d = Desc();
  IBCArray::WriteItem(Item, d.DataType(), d.Length(), d.Scale(), ItemSize(), Value, FItemText);
}

// In cached mode the first access reads the whole array, and indices are checked against the
// buffer. Without the cache, indices are checked against the working bounds. Only that one element
// is fetched into a one-element buffer, read from its start and then freed.
Variant TCustomIBCArray::GetItemValue(const TIBCIntegerDynArray& Indices) {
  Desc();  // raises when disconnected
  if (FCached) {
    if (!FArrayBuffer) ReadArray();
    CheckIndices(Indices, false);
    return ReadItemAt(ItemPtr(Indices.data()));
  }
  CheckIndices(Indices, true);
  ReadArrayItem(Indices);
  Variant v;
  try {
    v = ReadItemAt(FArrayBuffer.get());
  } catch (...) {
    FreeBuffer();
    throw;
  }
  FreeBuffer();
  return v;
}

// In cached mode, indices are checked against the buffer bounds before the buffer is filled, and
// the element is changed in memory only, marking the array modified. Without the cache, the
// element is encoded into a scratch buffer and stored at once as a one-element slice.
void TCustomIBCArray::SetItemValue(const TIBCIntegerDynArray& Indices, const Variant& Value) {
  Desc();  // raises when disconnected
  if (FCached) {
    CheckIndices(Indices, false);
    EnsureBuffer();
    WriteItemAt(ItemPtr(Indices.data()), Value);
    FModified = true;
    return;
  }
  CheckIndices(Indices, true);
  TBounds one{Indices, Indices};
  std::vector<uint8_t> item(ItemSize());
  WriteItemAt(item.data(), Value);
  PutSlice(one, item.data(), item.size());
}

// A getter whose element type does not match returns a value-initialised Type, and the matching
// setter does nothing, without raising.
#define DBX_ARRAY_TYPED(Name, Type, Cond, Get, Make)                                      \
  Type TCustomIBCArray::GetItemAs##Name(const TIBCIntegerDynArray& Indices) {             \
    if (!(Cond)) return Type{};                                                           \
    return GetItemValue(Indices).Get();                                                   \
  }                                                                                       \
  void TCustomIBCArray::SetItemAs##Name(const TIBCIntegerDynArray& Indices, Type Value) { \
    if (Cond) SetItemValue(Indices, Make);                                                \
  }

// The DateTime pair accepts any internal type ordered between dtDate and dtDateTime.
DBX_ARRAY_TYPED(Integer, int32_t, FInternalItemType == dtInt32, AsInteger, Variant(Value))
DBX_ARRAY_TYPED(SmallInt, int16_t, FInternalItemType == dtInt16, AsSmallint, Variant(Value))
DBX_ARRAY_TYPED(Float, double, FInternalItemType == dtFloat, AsDouble, Variant(Value))
DBX_ARRAY_TYPED(DateTime, TDateTime, FInternalItemType >= dtDate && FInternalItemType <= dtDateTime, AsDateTime,
                Variant::FromDate(Value))
#undef DBX_ARRAY_TYPED

std::u16string TCustomIBCArray::GetItemAsString(const TIBCIntegerDynArray& Indices) {
  // An element that is not an 8-bit string reads as empty text.
  if (FInternalItemType != dtString) return std::u16string();
  return GetItemValue(Indices).ToStr();
}

void TCustomIBCArray::SetItemAsString(const TIBCIntegerDynArray& Indices, const std::u16string& Value) {
  if (FInternalItemType == dtString) SetItemValue(Indices, Variant(Value));
}

// An 8-bit string element also reads and writes through the wide accessors.
std::u16string TCustomIBCArray::GetItemAsWideString(const TIBCIntegerDynArray& Indices) {
  if (FInternalItemType == dtString) return GetItemAsString(Indices);
  if (FInternalItemType != dtWideString) return std::u16string();
  return GetItemValue(Indices).ToStr();
}

void TCustomIBCArray::SetItemAsWideString(const TIBCIntegerDynArray& Indices, const std::u16string& Value) {
  if (FInternalItemType == dtString || FInternalItemType == dtWideString) SetItemValue(Indices, Variant(Value));
}

/* ---- Slices and the whole array ------------------------------------------------- */

// The elements of Bounds (within the buffer's) as a Variant array.
Variant TCustomIBCArray::ReadSliceVariant(const TBounds& Bounds) {
  // The Variant array gets the same bounds as the slice, so the element at index (i,j) lands at
  // Variant index (i,j).
  const TDescAccessor& d = Desc();
  std::vector<int32_t> flat;
  for (size_t k = 0; k < Bounds.Low.size(); ++k) flat.insert(flat.end(), {Bounds.Low[k], Bounds.High[k]});
  Variant v = Variant::ArrayCreate(flat, IBCArray::ItemVarType(d.DataType()));
  std::vector<int32_t> index = Bounds.Low;
  do {
    v.PutElement(index, ReadItemAt(ItemPtr(index.data())));
  } while (NextIndex(index, Bounds.Low, Bounds.High));
  return v;
}

Variant TCustomIBCArray::GetItemsSlice(const TIBCIntegerDynArray& Bounds) {
  const TBounds slice = CheckBounds(Bounds);
  if (slice.Low.size() != DescBounds().Low.size()) DimensionsDiffer();
  // The slice is read from the server unless the cache already holds a buffer. In that case the
  // slice must lie inside the buffer.
  if (!FCached || !FArrayBuffer) {
    ReadArraySlice(Bounds);
  } else {
    CheckInBuffer(slice);
  }
  Variant v;
  try {
    v = ReadSliceVariant(slice);
  } catch (...) {
    if (!FCached) FreeBuffer();
    throw;
  }
  if (!FCached) FreeBuffer();
  return v;
}

Variant TCustomIBCArray::Items() {
  // An uncached array, or a cached one without a buffer yet, is read whole first. An uncached one
  // drops the buffer again afterwards.
  if (!FCached || !FArrayBuffer) ReadArray();
  Variant v;
  try {
    v = ReadSliceVariant(FBufferBounds);
  } catch (...) {
    if (!FCached) FreeBuffer();
    throw;
  }
  if (!FCached) FreeBuffer();
  return v;
}

// Saves the buffer's bytes, bounds and modified flag. If Change raises, they are restored, so a
// failed conversion or server write leaves the earlier buffer in place, or no buffer if there was
// none.
void TCustomIBCArray::KeepBufferOnFailure(const std::function<void()>& Change) {
  std::unique_ptr<uint8_t[]> saved;
  const TBounds bounds = FBufferBounds;
  const bool modified = FModified;
  if (FArrayBuffer) {
    const size_t size = size_t(CachedSize());
    saved = std::make_unique<uint8_t[]>(std::max<size_t>(size, 1));
    std::memcpy(saved.get(), FArrayBuffer.get(), size);
  }
  try {
    Change();
  } catch (...) {
    FArrayBuffer = std::move(saved);
    FBufferBounds = bounds;
    FModified = modified;
    throw;
  }
}

void TCustomIBCArray::SetItems(const Variant& Value) {
  // An empty or null Variant clears the array instead of assigning elements.
  if (Value.IsEmptyOrNull()) return ClearArray();
  if (!Value.IsArray()) IBCError::RaiseError(u"Variant does not contain an array");
  const TBounds desc = DescBounds();
  if (Value.ArrayDimCount() != int(desc.Low.size())) DimensionsDiffer();
  // Only the extents per dimension must match, not the bounds: descriptor bounds [1..3] accept a
  // Variant with bounds [0..2].
  for (size_t k = 0; k < desc.Low.size(); ++k)
    if (int64_t(Value.ArrayHighBound(int(k) + 1)) - Value.ArrayLowBound(int(k) + 1) !=
        int64_t(desc.High[k]) - desc.Low[k])
      InvalidDimension();
  KeepBufferOnFailure([&] {
    if (!FCached || !FArrayBuffer || FBufferBounds.Low != desc.Low || FBufferBounds.High != desc.High)
      NewBuffer(desc);
    std::vector<int32_t> index = desc.Low, vindex(desc.Low.size());
    do {
      for (size_t k = 0; k < index.size(); ++k)
        vindex[k] = index[k] - desc.Low[k] + Value.ArrayLowBound(int(k) + 1);
      WriteItemAt(ItemPtr(index.data()), Value.GetElement(vindex));
    } while (NextIndex(index, desc.Low, desc.High));
    if (!FCached) WriteArray();
  });
  // The flag and the buffer change only after the whole assignment has succeeded.
  if (FCached)
    FModified = true;
  else
    FreeBuffer();
}

void TCustomIBCArray::SetItemsSlice(const Variant& Values) {
  if (Values.IsEmptyOrNull()) return ClearArray();
  if (!Values.IsArray()) IBCError::RaiseError(u"Variant does not contain an array");
  TIBCIntegerDynArray bounds;
  for (int k = 1; k <= Values.ArrayDimCount(); ++k)
    bounds.insert(bounds.end(), {Values.ArrayLowBound(k), Values.ArrayHighBound(k)});
  // The slice's bounds are the Variant's own bounds, so a Variant with bounds [2..3] writes
  // elements 2 and 3.
  const TBounds slice = CheckBounds(bounds);
  if (slice.Low.size() != DescBounds().Low.size()) DimensionsDiffer();
  KeepBufferOnFailure([&] {
    // Without the cache the buffer holds exactly the slice, which goes to the server as a slice.
    // With the cache, the full buffer is read or zeroed first.
    if (!FCached) {
      NewBuffer(slice);
    } else {
      EnsureBuffer();
    }
    CheckInBuffer(slice);
    std::vector<int32_t> index = slice.Low;
    do {
      WriteItemAt(ItemPtr(index.data()), Values.GetElement(index));
    } while (NextIndex(index, slice.Low, slice.High));
    if (!FCached) WriteArraySlice(bounds);
  });
  if (FCached)
    FModified = true;
  else
    FreeBuffer();
}

std::u16string TCustomIBCArray::AsString() { return IBCArray::ArrayText(Items()); }

void TCustomIBCArray::SetAsString(const std::u16string& Value) {
  const std::vector<Variant> values = IBCArray::ParseArrayText(Value, FInternalItemType);
  const TBounds desc = DescBounds();
  // The count is the product of the extents. With [1..2]x[1..3] that is 2*3 = 6 values at most.
  uint64_t count = desc.Low.empty() ? 0 : 1;
  for (size_t k = 0; k < desc.Low.size(); ++k) count *= uint64_t(int64_t(desc.High[k]) - desc.Low[k] + 1);
  if (values.size() > count) IBCError::RaiseError(u"Too many values for the array");
  // Every value converts before the first is stored.
  std::vector<uint8_t> scratch(ItemSize());
  for (const Variant& v : values) WriteItemAt(scratch.data(), v);
  // Values fill elements in row-major order from the low corner, and elements past the last value
  // keep their contents. Without the cache, each value is a separate put to the server.
  std::vector<int32_t> index = desc.Low;
  for (const Variant& v : values) {
    SetItemValue(index, v);
    NextIndex(index, desc.Low, desc.High);
  }
}

/* ---- Structured access ------------------------------------------------------------ */

std::vector<int32_t> TCustomIBCArray::IndicesFromName(const std::u16string& Name) {
  // Every bracketed group becomes one index, so "A[2][3]" gives {2,3}. A "[" with no closing "]"
  // ends the scan.
  std::vector<int32_t> indices;
  size_t at = 0;
  while ((at = Name.find(u'[', at)) != std::u16string::npos) {
    const size_t end = Name.find(u']', at);
    if (end == std::u16string::npos) break;
    indices.push_back(Variant(Name.substr(at + 1, end - at - 1)).AsInteger());
    at = end + 1;
  }
  return indices;
}

void TCustomIBCArray::GetAttributeValue(const std::u16string& Name, void*& AttrBuf, bool& IsBlank,
                                        bool& NativeBuffer) {
  // A null array hands out no buffer and reports the attribute as blank.
  IsBlank = GetIsNull();
  if (IsBlank) {
    AttrBuf = nullptr;
    NativeBuffer = true;
    return;
  }
  const std::vector<int32_t> indices = IndicesFromName(Name);
  if (!FCached || !FArrayBuffer) ReadArray();
  CheckIndices(indices, false);
  const TDescAccessor& d = Desc();
  const size_t size = size_t(IBCArray::ItemAttrSize(d.DataType(), d.Length()));
  // The attribute buffer is sized for the element type and zeroed. It is handed to the caller, and
  // NativeBuffer false marks it as not pointing into the array's own memory.
  auto* buf = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!buf) throw std::bad_alloc();
  IBCArray::ItemToAttr(ItemPtr(indices.data()), d.DataType(), d.Length(), ItemSize(), buf, FItemText);
  if (!FCached) FreeBuffer();
  AttrBuf = buf;
  NativeBuffer = false;
}

// The element is changed in the buffer whether or not the array is cached, and the array is marked
// modified even when Value is null and nothing is written.
void TCustomIBCArray::SetAttributeValue(const std::u16string& Name, const void* Value) {
  const std::vector<int32_t> indices = IndicesFromName(Name);
  CheckIndices(indices, false);
  EnsureBuffer();
  if (Value)
    IBCArray::AttrToItem(static_cast<const uint8_t*>(Value), Desc().DataType(), Desc().Length(), ItemSize(),
                         ItemPtr(indices.data()), FItemText);
  FModified = true;
}

// Every attribute reports null exactly when the whole array is null.
bool TCustomIBCArray::GetAttrIsNull(const std::u16string& /*Name*/) { return GetIsNull(); }

/* ---- TIBCArrayType ------------------------------------------------------------------ */

TIBCArrayType::TIBCArrayType(TISCHandle DbHandle, TISCHandle TrHandle, const std::u16string& TableName,
                             const std::u16string& ColumnName, bool NeedDescribe)
    : FDbHandle(DbHandle), FTrHandle(TrHandle), FTableName(TableName), FColumnName(ColumnName) {
  Init();
  if (NeedDescribe) Describe(TableName, ColumnName);
}

TIBCArrayType::TIBCArrayType(TGDSConnection* Connection, TGDSTransaction* Transaction,
                             const std::u16string& TableName, const std::u16string& ColumnName, bool NeedDescribe)
    : FConnection(Connection), FTransaction(Transaction), FTableName(TableName), FColumnName(ColumnName) {
  // With a connection and a transaction, the handles come from them and not from the caller.
  if (Connection) FDbHandle = Connection->GetDatabaseHandle();
  if (Transaction) FTrHandle = Transaction->TransactionHandle();
  Init();
  if (NeedDescribe) Describe(TableName, ColumnName);
}

// A nested level: a copy of the parent's descriptor.
TIBCArrayType::TIBCArrayType(const TIBCArrayType& Parent, int32_t Level)
    : FDbHandle(Parent.FDbHandle),
      FTrHandle(Parent.FTrHandle),
      FConnection(Parent.FConnection),
      FTransaction(Parent.FTransaction),
      FTableName(Parent.FTableName),
      FColumnName(Parent.FColumnName),
      FItemText(Parent.FItemText),
      FADType(Parent.FADType) {
  // Each level has its own copy of the full descriptor. Its low bound and size come from dimension
  // Level: with bounds [1..3]x[0..4], level 1 gets low 0 and size 5.
  FArrayDesc = NewDesc(FADType);
  std::memcpy(FArrayDesc.get(), Parent.FArrayDesc.get(), size_t(DescSize(FADType)));
  FDescAccessor = TDescAccessor(FADType, FArrayDesc.get());
  FName = Parent.FName + u"[1]";  // the parent's one attribute
  FLowBound = FDescAccessor.GetLowBound(Level);
  FSize = FDescAccessor.GetHighBound(Level) - FLowBound + 1;
  FDataType = dtArray;
}

void TIBCArrayType::Init() {
  FADType = FormOf(GDS());
  FArrayDesc = NewDesc(FADType);
  FDescAccessor = TDescAccessor(FADType, FArrayDesc.get());
}

TIBCArrayType::~TIBCArrayType() = default;

TGDS& TIBCArrayType::GDS() const { return GDSOf(FConnection); }

// Drops earlier attributes before describing again. The handles are refreshed from the connection
// and transaction when present.
void TIBCArrayType::Describe(const std::u16string& TableName, const std::u16string& ColumnName) {
  ClearAttributes();
  if (FConnection) FDbHandle = FConnection->GetDatabaseHandle();
  if (FTransaction) FTrHandle = FTransaction->TransactionHandle();
  const TLookup lookup{GDS(), FStatusVector, FDbHandle, FTrHandle, FConnection};
  lookup.Bounds(TableName, ColumnName, FDescAccessor);
  FItemText = lookup.Text(TableName, ColumnName, FDescAccessor);
  FTableName = TableName;
  FColumnName = ColumnName;
  FName = TableName + u"." + ColumnName;
  const int16_t dims = FDescAccessor.Dimensions();
  if (dims < 0 || dims > MaxArrayDimensions) InvalidDimension();
  // An array with no dimensions gets size 0 and no attribute.
  if (dims == 0) {
    FSize = 0;
    return;
  }
  // The top level covers dimension 0. With [1..3]x[0..4], it has low 1 and size 3, and its
  // attribute is the nested type for dimension 1, whose own attribute is the element.
  FLowBound = FDescAccessor.GetLowBound(0);
  FSize = FDescAccessor.GetHighBound(0) - FLowBound + 1;
  FDataType = dtArray;
  BuildLevel(1);
}

// The one attribute of this type: the element for the last dimension,
// else a nested type for dimension Level.
void TIBCArrayType::BuildLevel(int32_t Level) {
  auto attr = std::make_unique<TAttribute>();
  attr->SetAttributeNo(1);
  attr->SetOwner(this);
  // The scale is stored as its absolute value.
  attr->SetScale(static_cast<uint16_t>(std::abs(int(FDescAccessor.Scale()))));
  attr->SetLength(FDescAccessor.Length());
  if (Level >= FDescAccessor.Dimensions()) {
    attr->SetDataType(IBCArray::ItemInternalType(FDescAccessor.DataType()));
    attr->SetSize(IBCArray::ItemAttrSize(FDescAccessor.DataType(), FDescAccessor.Length()));
    FAttributes.Add(std::move(attr));
    return;
  }
  attr->SetDataType(dtArray);
  // A nested level's attribute takes 8 bytes, not the element's size.
  attr->SetSize(8);
  auto nested = TSharedRef<TIBCArrayType>::Adopt(new TIBCArrayType(*this, Level));
  attr->SetObjectType(nested.get());  // the attribute holds it from here on
  TIBCArrayType* child = nested.get();
  FAttributes.Add(std::move(attr));
  // The child is built after its attribute is added here. That attribute then points to the next
  // level, or to the element once Level reaches the last dimension.
  child->BuildLevel(Level + 1);
}

}  // namespace dbx
