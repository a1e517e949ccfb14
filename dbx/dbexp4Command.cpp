/* dbexp4Command: the command, parameter-row, reader and row exports. See
 * dbexp4.h for the contract.
 *
 * Reading a reader's column: the getter takes the column's plan from the
 * cursor (TMemSQLCursor::ColumnPlan) and reads the value of the current row
 * by it (ReadValue, ReadText; dbexpRowView.h) as a TDBXValue, which
 * converts it to the host's value of the getter (TDBXValue::ToHost). Each
 * getter is one inline branch and one general way out of line: its common
 * case, a remembered reader on a row whose column's plan is made and reads
 * the value straight as the host's (TColumnPlan::ReadInPlace; a text of
 * the host's width by TColumnPlan::CopyTextOf), calls nothing; every other
 * case (another handle, a plan to make, a refusal and its message, a
 * value the straight read leaves alone) is the general way (GetScalarCold,
 * GetTextCold). An output parameter's value is read into a scratch buffer
 * in the form of the core type the getter asks for and converted the same
 * way.
 *
 * Widths: every getter writes exactly its export's type: integers with a
 * range check, decimals and floats by value; a value that has no such
 * conversion answers DBXErrNotSupported and writes nothing. Setters hand
 * the command a value in the form of the parameter's declared type (an
 * integer setter's value widened or narrowed to it, a date setter's value
 * as the declared date form), so the command never reads past the host's
 * value. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/AsciiText.h"
#include "core/Bcd.h"
#include "core/FormatSettings.h"
#include "core/Inlining.h"
#include "core/MemDataBlob.h"
#include "core/MemUtils.h"
#include "core/SqlTimeStamp.h"
#include "core/Unaligned.h"
#include "dbx/DBXTypeConv.h"
#include "dbx/DBXValue.h"
#include "dbx/dbexp4.h"
#include "dbx/dbexp4Frame.h"
#include "dbx/dbexpCommand.h"
#include "dbx/dbexpMetaData.h"

using namespace dbx;
using namespace dbx::dbexp4;

namespace {

constexpr std::u16string_view kMetaDataCommand = u"Dbx.MetaData";
constexpr std::u16string_view kStoredProcedureCommand = u"Dbx.StoredProcedure";
// The driver's own command types: SQL run in the connection's first listed
// transaction instead of its latest, compiled there too or in the latest.
constexpr std::u16string_view kFirstTransactionCommand = u"InterBase.SQL.FirstTransaction";
constexpr std::u16string_view kFirstTransactionCompiledInCurrentCommand =
    u"InterBase.SQL.FirstTransaction.CompiledInCurrent";
using MemUtils::kZeroDateDay;
constexpr std::int64_t kMSecsPerDay = SqlTimeStamp::kMSecsPerDay;
// The bytes DBXReader_GetColumnMetadata writes a column name into.
constexpr std::int64_t kColumnNameBytes = 257;
// DBXReader_GetColumnMetadata's rules for decimals: framework version 110
// knows no FMTBcd and is told BCD; a BCD column whose precision and scale
// are each 38 or 39 is reported as 32 digits with 8 places.
constexpr std::int32_t kIdeVerWithoutFMTBcd = 110;
constexpr bool IsBcdSize38Or39(std::int64_t v) noexcept { return v == 38 || v == 39; }
constexpr std::int64_t kBcdPrecisionFor38Or39 = 32;
constexpr std::int64_t kBcdScaleFor38Or39 = 8;
// The bits of its Flags (see dbexpyeb40.h).
constexpr std::int64_t kColumnNullable = 1, kColumnReadOnly = 2, kColumnSearchable = 4, kColumnAutoIncrement = 8;

// A scratch value in the framework's form; Size is the bytes of the last
// value put.
struct TScratch {
  alignas(8) std::uint8_t Bytes[DBXTypeConv::kMaxScalarValueSize] = {};
  std::size_t Size = 0;
  template <class T>
  T As() const {
    return Load<T>(Bytes);
  }
  template <class T>
  void Put(T v) {
    static_assert(sizeof(T) <= sizeof Bytes);
    Store(Bytes, v);
    Size = sizeof v;
  }
};

// The object behind a handle when it is a live handle of one of the kinds
// and a T; otherwise null, with Refusal DBXErrInvalidHandle (no such live
// handle) or DBXErrNotSupported (a handle of an accepted kind whose object
// serves no such request).
template <class T>
T* Resolve(const void* handle, THandleKinds kinds, TDBXResult& Refusal) noexcept {
  TCRSQLObject* object = FindObject(handle, kinds);
  T* typed = dynamic_cast<T*>(object);
  Refusal = object == nullptr ? DBXErrInvalidHandle : DBXErrNotSupported;
  return typed;
}

// The column at Ordinal (counted from 0); none for an ordinal outside the
// columns, compared before the 1-based column number is formed.
const TFieldDesc* ColumnAt(const TMemSQLCursor& cursor, std::int64_t ordinal) noexcept {
  return ordinal < 0 || ordinal >= cursor.getColumnCount() ? nullptr : cursor.Column(ordinal + 1);
}

// Holds the lock of the connection a cursor works on, when it has one.
std::unique_lock<std::recursive_mutex> LockFor(TMemSQLCursor& cursor) { return cursor.LockConnection(); }

// ---- Refusals ---------------------------------------------------------------------------

// The cursor that keeps a row's messages: the reader itself, or the
// command's cursor.
TMemSQLCursor* MessageKeeper(TCRSQLObject& object) noexcept {
  if (TMemSQLCursor* cursor = object.AsReader()) return cursor;
  auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(&object);
  return wrapper != nullptr ? &wrapper->Command().Cursor() : nullptr;
}

std::u16string RefusalMessage(TDBXResult code, std::int64_t ordinal) {
  const std::u16string at = FormatSettings::IntToStr(ordinal);
  switch (code) {
    case DBXErrInvalidOrdinal: return u"No column or parameter at ordinal " + at;
    case DBXErrInvalidLength: return u"The value at ordinal " + at + u" does not fit the buffer or length given";
    default: return u"The value at ordinal " + at + u" cannot be read or written as the requested type";
  }
}

// Runs the body of a row getter or setter on Object (a live row handle) in
// the export frame, Keeper (MessageKeeper's) keeping its messages. A refusal answered without a message of its own
// (DBXErrNotSupported, DBXErrInvalidOrdinal, DBXErrInvalidLength) keeps
// one that names it, so a host never reads an earlier call's message.
template <class Body>
TDBXResult RowCall(const void* handle, TMemSQLCursor* keeper, std::int64_t ordinal, Body&& body) noexcept {
  const std::uint32_t kept = keeper != nullptr ? keeper->KeptMessageCount() : 0;
  const TDBXResult code = Guarded(handle, std::forward<Body>(body));
  const bool refused = code == DBXErrNotSupported || code == DBXErrInvalidOrdinal || code == DBXErrInvalidLength;
  if (refused && keeper != nullptr && keeper->KeptMessageCount() == kept) {
    try {
      keeper->KeepErrorMessage(RefusalMessage(code, ordinal));
    } catch (...) {
      keeper->KeepErrorMessage(u"Out of memory");
    }
  }
  return code;
}

template <class Body>
TDBXResult RowCall(const void* handle, TCRSQLObject& object, std::int64_t ordinal, Body&& body) noexcept {
  return RowCall(handle, MessageKeeper(object), ordinal, std::forward<Body>(body));
}

void WriteNull(std::int32_t* IsNull, bool blank, std::int32_t trueValue) {
  if (IsNull != nullptr) *IsNull = blank ? trueValue : 0;
}

// ---- Command output parameters ------------------------------------------------------------

// The command's parameter behind declared parameter Ordinal, or null.
TParamDesc* OutputParameter(TCRSQLCommandWrapper& wrapper, std::int64_t ordinal) noexcept {
  if (wrapper.Declared(ordinal) == nullptr) return nullptr;
  return wrapper.Command().Parameter(static_cast<std::int32_t>(ordinal));
}

// The blob of declared output parameter Ordinal, or null when it holds
// none (no such parameter, not of a blob type); IsNull: its value is null.
TBlob* OutputBlob(TCRSQLCommandWrapper& wrapper, std::int64_t ordinal, bool& isNull) {
  TParamDesc* p = OutputParameter(wrapper, ordinal);
  if (p == nullptr) return nullptr;
  const std::uint16_t type = p->GetDataType();
  if (!MemData::IsBlobType(type)) return nullptr;
  isNull = p->GetNull();
  return dynamic_cast<TBlob*>(p->GetObject());
}

// The room, in characters of either width, that the text of blob output
// Ordinal declared without a size is read in (GetOutputText), and the size
// DBXCommand_GetParameterType reports for it after the execute: its bytes,
// and for a wide memo at least the bytes of its 8-bit (UTF-8) form, which
// DBXRow_GetString reads; 0 for null. Nothing when the output holds no
// blob.
std::optional<std::int64_t> BlobOutputRoom(TCRSQLCommandWrapper& wrapper, std::int64_t ordinal) {
  bool null = false;
  TBlob* blob = OutputBlob(wrapper, ordinal, null);
  if (blob == nullptr) return std::nullopt;
  if (null) return 0;
  const std::int64_t bytes = blob->GetSize();
  return blob->IsUnicode() ? std::max<std::int64_t>(bytes, blob->GetSizeAnsi()) : bytes;
}

// Copies the blob's bytes from Offset into Dest, as many as a byte read of
// Length asks for (Length - Offset) and never past the blob's end;
// answers the bytes copied.
std::uint32_t ReadBlobPart(TBlob& blob, std::int64_t offset, std::int64_t length, void* dest) {
  const std::int64_t size = blob.GetSize();
  const std::int64_t count = std::min(length - offset, size - offset);
  if (count <= 0) return 0;  // Read's count 0 would mean "to the end"
  return blob.Read(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(count), dest);
}

// The value of declared output parameter Ordinal into Value (Length bytes)
// as core type Wanted; IsNull gets 1 or 0.
TDBXErrorCode GetOutputParameter(TCRSQLCommandWrapper& wrapper, std::int64_t ordinal, void* value,
                                 std::int64_t length, std::int32_t* IsNull, std::uint16_t wanted) {
  const TCRSQLParameter* declared = wrapper.Declared(ordinal);
  if (declared == nullptr) return DBXErrInvalidOrdinal;
  bool blank = false;
  const TDBXErrorCode code = wrapper.Command().getParameter(static_cast<std::int32_t>(ordinal + 1),
                                                            declared->ChildPosition, value, length, blank, wanted);
  if (code == DBXErrNone && IsNull != nullptr) *IsNull = blank ? 1 : 0;
  return code;
}

// Reads declared output parameter Ordinal of the command behind Object
// into a scratch value as core type Wanted; IsNull gets 1 or 0.
// DBXErrNotSupported when Object is no command.
TDBXErrorCode ReadOutput(TCRSQLObject& object, std::int64_t ordinal, TScratch& value, std::uint16_t wanted,
                         std::int32_t& isNull) {
  auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(&object);
  if (wrapper == nullptr) return DBXErrNotSupported;
  return GetOutputParameter(*wrapper, ordinal, value.Bytes, sizeof value.Bytes, &isNull, wanted);
}

// A scalar value of an output parameter read as core type Wanted.
TDBXValue OutputNumber(const TScratch& scratch, std::uint16_t wanted, const TCRSQLCommandWrapper& wrapper,
                       std::int64_t ordinal) {
  switch (wanted) {
    case dtInt8: return TDBXValue::Integer(scratch.As<std::int8_t>());
    case dtUInt8: return TDBXValue::Integer(scratch.As<std::uint8_t>());
    case dtInt16: return TDBXValue::Integer(scratch.As<std::int16_t>());
    case dtInt32: return TDBXValue::Integer(scratch.As<std::int32_t>());
    case dtInt64: return TDBXValue::Integer(scratch.As<std::int64_t>());
    case dtBCD: return TDBXValue::Decimal(scratch.As<TBcd>());
    default: {
      // Floats: a single when the parameter's size is 4.
      const TParamDesc* p = wrapper.Command().Parameter(static_cast<std::int32_t>(ordinal));
      return TDBXValue::Float((p != nullptr && p->GetSize() == 4) ? scratch.As<float>() : scratch.As<double>());
    }
  }
}

// ---- Getters: the common case inline, the general way out of line ------------------------

// The core type a getter of framework type Want reads a command's output
// parameter as.
constexpr std::uint16_t OutputType(std::int32_t Want) noexcept {
  switch (Want) {
    case fldINT8: return dtInt8;
    case fldUINT8: return dtUInt8;
    case fldINT16: return dtInt16;
    case fldINT64: return dtInt64;
    case fldSINGLE:
    case fldFLOAT: return dtFloat;
    case fldBCD: return dtBCD;
    case fldDATE: return dtDate;
    case fldTIME: return dtTime;
    case fldDATETIME: return dtSQLTimeStamp;
    default: return dtInt32;  // fldINT32, and the Boolean read as -1 or 0
  }
}

// A date, time or timestamp getter, which reads its own framework type
// only; any other scalar getter reads every number.
constexpr bool IsDateGetter(std::int32_t Want) noexcept {
  return Want == fldDATE || Want == fldTIME || Want == fldDATETIME;
}

// The scalar getter of framework type Want on a command: its output
// parameter Ordinal, read as core type OutputType(Want).
template <std::int32_t Want, class T>
TDBXResult GetOutputValue(TDBXRowHandle Row, TCRSQLObject& object, std::int64_t Ordinal, T* Value,
                          std::int32_t* IsNull) noexcept {
  return RowCall(Row, object, Ordinal, [&]() -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    constexpr std::uint16_t wanted = OutputType(Want);
    TScratch scratch;
    std::int32_t isNull = 0;
    const TDBXErrorCode code = ReadOutput(object, Ordinal, scratch, wanted, isNull);
    if (code != DBXErrNone) return code;
    if (isNull == 0) {
      const TDBXValue v = IsDateGetter(Want)
                              ? TDBXValue::FromFramework(scratch.Bytes, Want)
                              : OutputNumber(scratch, wanted, static_cast<TCRSQLCommandWrapper&>(object), Ordinal);
      *Value = v.ToHost<Want, T>();
    }
    if (IsNull != nullptr) *IsNull = isNull;
    return DBXErrNone;
  });
}

// The general way of the scalar getter of framework type Want (its host
// value a T): any row handle, every column form, the refusals with their
// messages, and a command's output parameters.
template <std::int32_t Want, class T>
DBX_COLD TDBXResult GetScalarCold(TDBXRowHandle Row, std::int64_t Ordinal, T* Value,
                                  std::int32_t* IsNull) noexcept {
  TCRSQLObject* object = FindObject(Row, kRow);
  if (object == nullptr) return DBXErrInvalidHandle;
  TMemSQLCursor* cursor = object->AsReader();
  if (cursor == nullptr) return GetOutputValue<Want>(Row, *object, Ordinal, Value, IsNull);
  return RowCall(Row, cursor, Ordinal, [&]() -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    const TColumnPlan* column = cursor->ColumnPlan(Ordinal);
    if (column == nullptr) return DBXErrInvalidOrdinal;
    if (IsDateGetter(Want) ? column->Type() != Want : !column->FixedSize()) return DBXErrNotSupported;
    TDBXValue v;
    const bool blank = !cursor->ReadValue(*column, v);
    if (!blank) {
      if (!IsDateGetter(Want) && !v.IsNumber()) return DBXErrNotSupported;
      *Value = v.ToHost<Want, T>();
    }
    WriteNull(IsNull, blank, -1);
    return DBXErrNone;
  });
}

// Where a row getter's common case reads: the reader behind a handle the
// registry's short path remembers, the record of its current row, and the
// plan of column Ordinal, made for the store's current layout. False when
// any of them is missing: the getter's general way then answers (it
// resolves any other handle, makes the plan, refuses). Calls nothing.
struct TPlannedColumn {
  TMemSQLCursor* Cursor;
  const TColumnPlan* Column;
  const std::uint8_t* Record;
};
DBX_HOT bool PlannedColumn(TDBXRowHandle Row, std::int64_t Ordinal, TPlannedColumn& At) noexcept {
  TCRSQLObject* object = FindRememberedObject(Row, THandleKind::Cursor);
  if (object == nullptr || (At.Cursor = object->AsReader()) == nullptr) return false;
  if ((At.Column = At.Cursor->PlanMade(Ordinal)) == nullptr) return false;
  return (At.Record = At.Cursor->CurrentRecord()) != nullptr;
}

// A scalar getter: the value of a reader's column or of a command's output
// parameter as the host's value of the getter of framework type Want
// (TDBXValue::ToHost). The common case, a planned column whose plan reads
// the value straight as that (TColumnPlan::ReadInPlace), refuses and
// raises nothing, so it keeps no message.
template <std::int32_t Want, class T>
TDBXResult GetScalar(TDBXRowHandle Row, std::int64_t Ordinal, T* Value, std::int32_t* IsNull) noexcept {
  TPlannedColumn at;
  bool blank = false;
  if (PlannedColumn(Row, Ordinal, at) && Value != nullptr &&
      at.Column->ReadInPlace<Want>(at.Record, *Value, blank)) {
    WriteNull(IsNull, blank, -1);
    return DBXErrNone;
  }
  return GetScalarCold<Want>(Row, Ordinal, Value, IsNull);
}

// The text getter of units Ch on a command: its output parameter Ordinal,
// at most the declared size (characters of the host's width, as
// DBXCommand_GetParameterType reports them) and the terminator after them;
// a parameter declared without a size reads with its described size, a
// blob output in the room its text takes in either width (BlobOutputRoom).
template <class Ch>
TDBXResult GetOutputText(TDBXRowHandle Row, TCRSQLObject& object, std::int64_t Ordinal, Ch* Value,
                         std::int32_t* IsNull) noexcept {
  return RowCall(Row, object, Ordinal, [&]() -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(&object);
    if (wrapper == nullptr) return DBXErrNotSupported;
    const TCRSQLParameter* declared = wrapper->Declared(Ordinal);
    if (declared == nullptr) return DBXErrInvalidOrdinal;
    std::int64_t units = std::clamp<std::int64_t>(declared->Size, 0, INT32_MAX);
    if (units == 0) {
      if (const std::optional<std::int64_t> room = BlobOutputRoom(*wrapper, Ordinal))
        units = *room;
      else if (const TParamDesc* p = OutputParameter(*wrapper, Ordinal))
        units = std::max<std::int64_t>(p->GetSize(), 0);
    }
    return GetOutputParameter(*wrapper, Ordinal, Value, (units + 1) * static_cast<std::int64_t>(sizeof(Ch)),
                              IsNull, sizeof(Ch) == 2 ? dtWideString : dtString);
  });
}

// A reader's 8-bit text or text blob column read as UTF-16
// (TMemSQLCursor::ReadWideText), with its terminator, in the room of the
// column's 8-bit text (its buffer's units: a text never takes more UTF-16
// units than bytes) or, for a blob, in the units DBXRow_GetByteLength
// reports for it; a text that does not fit answers DBXErrInvalidLength and
// nothing is written.
TDBXResult GetDecodedText(TMemSQLCursor& Cursor, const TColumnPlan& Column, char16_t* Value,
                          std::int32_t* IsNull) {
  std::u16string text;
  bool null = true;
  if (const TDBXErrorCode code = Cursor.ReadWideText(Column, text, null); code != DBXErrNone) return code;
  std::int64_t room = Column.TextRoom();
  if (Column.Type() == fldBLOB) {
    std::uint32_t size = 0;
    Cursor.getBlobSize(*Column.Field(), size, null);
    room = size;
  }
  if (!null) {
    if (const TDBXErrorCode code = DBXTypeConv::WriteText(text, (room + 1) * 2, Value); code != DBXErrNone)
      return code;
  }
  WriteNull(IsNull, null, -1);
  return DBXErrNone;
}

// The general way of the text getter of units Ch: any row handle, every
// column form, the refusals with their messages, and a command's output
// parameters.
template <class Ch>
DBX_COLD TDBXResult GetTextCold(TDBXRowHandle Row, std::int64_t Ordinal, Ch* Value,
                                std::int32_t* IsNull) noexcept {
  TCRSQLObject* object = FindObject(Row, kRow);
  if (object == nullptr) return DBXErrInvalidHandle;
  TMemSQLCursor* cursor = object->AsReader();
  if (cursor == nullptr) return GetOutputText(Row, *object, Ordinal, Value, IsNull);
  return RowCall(Row, cursor, Ordinal, [&]() -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    const TColumnPlan* column = cursor->ColumnPlan(Ordinal);
    if (column == nullptr) return DBXErrInvalidOrdinal;
    // A text of the other width: an 8-bit text or a text blob as UTF-16.
    if (column->TextUnit() != sizeof(Ch)) {
      if constexpr (sizeof(Ch) == 2) return GetDecodedText(*cursor, *column, Value, IsNull);
      return DBXErrNotSupported;
    }
    WriteNull(IsNull, !cursor->ReadText(*column, Value), -1);
    return DBXErrNone;
  });
}

// A text getter: Ch is char or char16_t (UTF-16). The reader writes at
// most the column's length, the command as GetOutputText. The common case,
// a planned column of a text of the host's width whose null an indicator
// tells (TColumnPlan::ReadsTextInPlace), is copied straight into the
// host's buffer (TColumnPlan::CopyTextOf): it refuses and raises nothing,
// so it keeps no message.
template <class Ch>
TDBXResult GetText(TDBXRowHandle Row, std::int64_t Ordinal, Ch* Value, std::int32_t* IsNull) noexcept {
  static_assert(sizeof(Ch) == 1 || sizeof(Ch) == 2);
  TPlannedColumn at;
  if (PlannedColumn(Row, Ordinal, at) && Value != nullptr && at.Column->ReadsTextInPlace<Ch>()) {
    const bool blank = at.Column->IndicatesNull(at.Record);
    WriteNull(IsNull, blank, -1);
    if (!blank) at.Column->CopyTextOf<Ch>(at.Record, at.Cursor->RecordSet(), Value);
    return DBXErrNone;
  }
  return GetTextCold(Row, Ordinal, Value, IsNull);
}

// ---- Parameter setters ------------------------------------------------------------------

// The command behind an object, or null. Asked for every value set and
// every execute: the exact type is told by its identity before any cast.
TCRSQLCommandWrapper* AsCommandWrapper(TCRSQLObject* object) noexcept {
  if (object == nullptr) return nullptr;
  if (typeid(*object) == typeid(TCRSQLCommandWrapper)) return static_cast<TCRSQLCommandWrapper*>(object);
  return dynamic_cast<TCRSQLCommandWrapper*>(object);
}

// Hands the value (Length bytes at Value; null: SetNull) to parameter
// Ordinal declared as P: every setter's one way. First by the write plan the
// parameter keeps (TCRSQLCommand::WritePlanned), which takes no connection
// lock: it reads and writes only this command's own parameter item, which
// no other command and no connection-wide step (a commit that unbinds the
// connection's cursors, another thread's execute) touches; its client
// calls and lists are what the lock keeps. Without a plan that holds, the
// command's setParameter declares the parameter and makes one.
TDBXErrorCode DeclareAndSetParameter(TCRSQLCommand& command, std::int32_t number, const TCRSQLParameter& p,
                                     const void* value, std::int64_t length) {
  const auto lock = LockFor(command.Cursor());
  return command.setParameter(number, p.ChildPosition, p.ParamDirection, p.DBXType, p.DBXSubType,
                              static_cast<std::int32_t>(p.Precision), p.Scale, length, value, value == nullptr);
}

inline TDBXErrorCode SetParameterValue(TCRSQLCommandWrapper& wrapper, std::int64_t ordinal,
                                       const TCRSQLParameter& p, const void* value, std::int64_t length) {
  if (length == 0) length = p.Size;
  TCRSQLCommand& command = wrapper.Command();
  const auto number = static_cast<std::int32_t>(ordinal + 1);
  TDBXErrorCode code = DBXErrNone;
  if (command.WritePlanned(number, p, length, value, code)) return code;
  return DeclareAndSetParameter(command, number, p, value, length);
}

template <class Body>
TDBXResult WithParameter(TDBXWritableRowHandle Row, std::int64_t Ordinal, Body&& body) {
  TCRSQLObject* object = FindObject(Row, kCommand);
  TCRSQLCommandWrapper* wrapper = AsCommandWrapper(object);
  if (wrapper == nullptr) return object == nullptr ? DBXErrInvalidHandle : DBXErrNotSupported;
  return RowCall(Row, &wrapper->Command().Cursor(), Ordinal, [&]() -> TDBXResult {
    const TCRSQLParameter* p = wrapper->Declared(Ordinal);
    if (p == nullptr) return DBXErrInvalidOrdinal;
    return body(*wrapper, *p);
  });
}

// The bytes a fixed-size value hands over: the declared size, or the
// value's own for none (a scratch is as long as a decimal record and would
// be read as one).
std::int64_t FixedLength(const TCRSQLParameter& p, std::size_t own) {
  return p.Size > 0 ? std::min<std::int64_t>(p.Size, DBXTypeConv::kMaxScalarValueSize)
                    : static_cast<std::int64_t>(own);
}

// A numeric setter's value in the form of the declared type.
TDBXErrorCode SetNumber(TCRSQLCommandWrapper& wrapper, std::int64_t ordinal, const TCRSQLParameter& p,
                        const TDBXValue& n) {
  TScratch s;
  switch (p.DBXType) {
    case fldBOOL: s.Put<std::uint8_t>(n.ToInt64() != 0 ? 1 : 0); break;
    case fldINT8: s.Put(n.ToInteger<std::int8_t>()); break;
    case fldUINT8: s.Put(n.ToInteger<std::uint8_t>()); break;
    case fldINT16: s.Put(n.ToInteger<std::int16_t>()); break;
    case fldUINT16: s.Put(n.ToUnsignedIn<std::int16_t>()); break;
    case fldINT32: s.Put(n.ToInteger<std::int32_t>()); break;
    case fldUINT32: s.Put(n.ToUnsignedIn<std::int32_t>()); break;
    case fldINT64: s.Put(n.ToInt64()); break;
    case fldFLOAT:
    case fldSINGLE:
      if (p.Size == 4)
        s.Put(n.ToSingle());
      else if (DBXTypeConv::DeclaredDataType(dtFloat, FixedLength(p, sizeof(double))) == dtBCD)
        s.Put(n.ToBcd());  // a float of a decimal record's size is a decimal
      else if (p.DBXType == fldFLOAT && p.DBXSubType == fldstMONEY)
        s.Put(Bcd::BcdToCurr(n.ToBcd()).Value);  // a currency, in ten-thousandths
      else
        s.Put(n.ToDouble());
      break;
    case fldBCD:
    case fldFMTBCD: s.Put(n.ToBcd()); break;
    default: return DBXErrNotSupported;
  }
  return SetParameterValue(wrapper, ordinal, p, s.Bytes, FixedLength(p, s.Size));
}

template <class T>
TDBXResult SetInteger(TDBXWritableRowHandle Row, std::int64_t Ordinal, T Value) {
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) -> TDBXResult {
    return SetNumber(w, Ordinal, p, TDBXValue::Integer(static_cast<std::int64_t>(Value)));
  });
}

// A date setter's value (as a date-time) in the form of the declared type.
// Record: instead of the date-time, a valid record: a declared timestamp
// takes it as it is, which is the record its date-time gives back
// (SqlTimeStamp converts both ways to the millisecond).
TDBXResult SetDateTime(TDBXWritableRowHandle Row, std::int64_t Ordinal, TDateTime Value,
                       const TSQLTimeStamp* Record = nullptr) {
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) -> TDBXResult {
    TScratch s;
    if (Record != nullptr && p.DBXType == fldDATETIME) {
      s.Put(*Record);
      return SetParameterValue(w, Ordinal, p, s.Bytes, sizeof s.Bytes);
    }
    if (Record != nullptr) Value = SqlTimeStamp::SQLTimeStampToDateTime(*Record);
    // Made for every type: a date-time outside the calendar is refused so.
    const TSQLTimeStamp ts = SqlTimeStamp::DateTimeToSQLTimeStamp(Value);
    const auto ms = [&] { return std::llround((Value + kZeroDateDay) * static_cast<double>(kMSecsPerDay)); };
    switch (p.DBXType) {
      case fldDATE: s.Put(static_cast<std::int32_t>(ms() / kMSecsPerDay)); break;
      case fldTIME: s.Put(static_cast<std::int32_t>(ms() % kMSecsPerDay)); break;
      case fldTIMESTAMP: s.Put(static_cast<double>(ms())); break;
      case fldDATETIME: s.Put(ts); break;
      default: return DBXErrNotSupported;
    }
    return SetParameterValue(w, Ordinal, p, s.Bytes, sizeof s.Bytes);
  });
}

// Text and bytes reach only parameters that take them.
bool TakesBytes(std::int32_t type) noexcept {
  return type == fldZSTRING || type == fldWIDESTRING || type == fldBLOB || type == fldBYTES || type == fldVARBYTES;
}

// The length a text setter hands over for a text of Bytes bytes: with its
// terminator, which the text conversions read up to; a blob stores exactly
// what it is given, so it gets the text's bytes only (an empty text: -1,
// no bytes, never the declared size).
std::int64_t TextLength(const TCRSQLParameter& p, std::size_t Bytes, std::size_t Terminator) {
  if (p.DBXType != fldBLOB) return static_cast<std::int64_t>(Bytes + Terminator);
  return Bytes > 0 ? static_cast<std::int64_t>(Bytes) : -1;
}

}  // namespace

extern "C" {

// ---- Connection: commands ------------------------------------------------------------------

TDBXResult DBXConnection_CreateCommand(TDBXConnectionHandle Connection, const char16_t* CommandType,
                                       TDBXCommandHandle* Command) noexcept {
  auto* connection = dynamic_cast<TCRSQLConnection*>(FindObject(Connection, kConnection));
  if (connection == nullptr) return DBXErrInvalidHandle;
  if (Command == nullptr) return DBXErrInvalidLength;
  *Command = nullptr;
  return Guarded(Connection, [&]() -> TDBXResult {
    const std::u16string_view type =
        CommandType != nullptr ? std::u16string_view(CommandType) : std::u16string_view();
    const auto lock = connection->Lock();
    if (AsciiText::EqualsIgnoreCase(type, kMetaDataCommand)) {
      std::unique_ptr<TCRSQLMetaData> metaData = connection->getSQLMetaData();
      if (metaData == nullptr) return DBXErrNotSupported;
      *Command = ToHandle(metaData.release());  // DBXBase_Close destroys it
      return DBXErrNone;
    }
    std::unique_ptr<TCRSQLCommand> command = connection->getSQLCommand();
    if (command == nullptr) return DBXErrNotSupported;
    if (AsciiText::EqualsIgnoreCase(type, kStoredProcedureCommand)) {
      const TDBXErrorCode code = command->SetOption(eCommStoredProc, 1);
      if (code != DBXErrNone) return code;
    }
    for (const auto& [name, role] :
         {std::pair{kFirstTransactionCommand, TTransactionRole::First},
          std::pair{kFirstTransactionCompiledInCurrentCommand, TTransactionRole::FirstCompiledInCurrent}}) {
      if (!AsciiText::EqualsIgnoreCase(type, name)) continue;
      const TDBXErrorCode code = command->SetOption(eCommTransactionRole, static_cast<std::int32_t>(role));
      if (code != DBXErrNone) return code;
    }
    auto wrapper = std::make_unique<TCRSQLCommandWrapper>(connection->IdeVer(), std::move(command));
    *Command = ToHandle(wrapper.release());  // DBXBase_Close destroys it
    return DBXErrNone;
  });
}

// ---- Command and parameter row -------------------------------------------------------

TDBXResult DBXCommand_CreateParameterRow(TDBXCommandHandle Command, TDBXWritableRowHandle* Row) noexcept {
  if (FindObject(Command, kCommand) == nullptr) return DBXErrInvalidHandle;
  if (Row == nullptr) return DBXErrInvalidLength;
  *Row = Command;
  return DBXErrNone;
}

TDBXResult DBXCommand_Prepare(TDBXCommandHandle Command, const char16_t* SQL, std::int64_t) noexcept {
  TCRSQLObject* object = FindObject(Command, kCommandOrMetaData);
  if (object == nullptr) return DBXErrInvalidHandle;
  if (SQL == nullptr) return DBXErrInvalidLength;
  if (auto* metaData = dynamic_cast<TCRSQLMetaData*>(object)) {
    return Guarded(Command, [&]() -> TDBXResult {
      metaData->SetCommandText(SQL);
      return DBXErrNone;
    });
  }
  auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(object);
  if (wrapper == nullptr) return DBXErrNotSupported;
  return Guarded(Command, [&]() -> TDBXResult {
    const auto lock = LockFor(wrapper->Command().Cursor());
    return wrapper->Command().prepare(SQL);
  });
}

namespace {

// Output and result parameters start every execution null.
TDBXErrorCode NullOutputParameters(TCRSQLCommandWrapper& wrapper) {
  for (std::size_t i = 0; i < wrapper.DeclaredCount(); ++i) {
    const TCRSQLParameter* p = wrapper.Declared(static_cast<std::int64_t>(i));
    if (p == nullptr || (p->ParamDirection != paramOUT && p->ParamDirection != paramRET)) continue;
    const TDBXErrorCode code = SetParameterValue(wrapper, static_cast<std::int64_t>(i), *p, nullptr, 0);
    if (code != DBXErrNone) return code;
  }
  return DBXErrNone;
}

// Executes the command's current text; Reader := its cursor or none.
TDBXErrorCode RunCommand(TCRSQLCommandWrapper& wrapper, TDBXReaderHandle* Reader,
                         const std::u16string* ImmediateSQL) {
  const auto lock = LockFor(wrapper.Command().Cursor());
  TDBXErrorCode code = NullOutputParameters(wrapper);
  if (code != DBXErrNone) return code;
  if (ImmediateSQL != nullptr) wrapper.Command().Cursor().SetSQL(dbexp::TrimSQL(*ImmediateSQL));
  TMemSQLCursor* cursor = nullptr;
  code = wrapper.Command().execute(cursor);
  if (code == DBXErrNone && cursor != nullptr) *Reader = ToHandle(cursor);
  return code;
}

// Runs a metadata request; Reader := its answer or none.
TDBXErrorCode RunMetaData(TCRSQLMetaData& MetaData, std::u16string_view Text, TDBXReaderHandle* Reader) {
  const auto lock = MetaData.Connection().Lock();
  TCRSQLObject* answer = nullptr;
  const TDBXErrorCode code = MetaData.RunMetadataRequest(Text, answer);
  if (code == DBXErrNone && answer != nullptr) *Reader = ToHandle(answer);
  return code;
}

}  // namespace

TDBXResult DBXCommand_Execute(TDBXCommandHandle Command, TDBXReaderHandle* Reader) noexcept {
  if (Reader != nullptr) *Reader = nullptr;
  TCRSQLObject* object = FindObject(Command, kCommandOrMetaData);
  if (object == nullptr) return DBXErrInvalidHandle;
  if (Reader == nullptr) return DBXErrInvalidLength;
  if (auto* wrapper = AsCommandWrapper(object))
    return Guarded(Command, [&]() -> TDBXResult { return RunCommand(*wrapper, Reader, nullptr); });
  auto* metaData = dynamic_cast<TCRSQLMetaData*>(object);
  if (metaData == nullptr) return DBXErrNotSupported;
  return Guarded(Command,
                 [&]() -> TDBXResult { return RunMetaData(*metaData, metaData->GetCommandText(), Reader); });
}

TDBXResult DBXCommand_ExecuteImmediate(TDBXCommandHandle Command, const char16_t* SQL,
                                       TDBXReaderHandle* Reader) noexcept {
  if (Reader != nullptr) *Reader = nullptr;
  TCRSQLObject* object = FindObject(Command, kCommandOrMetaData);
  if (object == nullptr) return DBXErrInvalidHandle;
  if (Reader == nullptr || SQL == nullptr) return DBXErrInvalidLength;
  if (auto* metaData = dynamic_cast<TCRSQLMetaData*>(object))
    return Guarded(Command, [&]() -> TDBXResult { return RunMetaData(*metaData, SQL, Reader); });
  auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(object);
  if (wrapper == nullptr) return DBXErrNotSupported;
  return Guarded(Command, [&]() -> TDBXResult {
    const std::u16string text(SQL);
    return RunCommand(*wrapper, Reader, &text);
  });
}

TDBXResult DBXCommand_GetNextReader(TDBXCommandHandle Command, TDBXReaderHandle* Reader) noexcept {
  if (FindObject(Command, kCommandOrMetaData) == nullptr) return DBXErrInvalidHandle;
  if (Reader != nullptr) *Reader = nullptr;
  return DBXErrNoData;
}

TDBXResult DBXCommand_GetRowsAffected(TDBXCommandHandle Command, std::int64_t* Rows) noexcept {
  TCRSQLObject* object = FindObject(Command, kCommandOrMetaData);
  if (object == nullptr) return DBXErrInvalidHandle;
  if (Rows == nullptr) return DBXErrInvalidLength;
  TCRSQLCommandWrapper* wrapper = AsCommandWrapper(object);
  if (wrapper == nullptr) {
    *Rows = 0;
    return DBXErrNone;
  }
  return Guarded(Command, [&]() -> TDBXResult { return wrapper->Command().getRowsAffected(*Rows); });
}

TDBXResult DBXCommand_SetMaxBlobSize(TDBXCommandHandle Command, std::int64_t) noexcept {
  return FindObject(Command, kCommandOrMetaData) != nullptr ? DBXErrNone : DBXErrInvalidHandle;
}

TDBXResult DBXCommand_SetRowSetSize(TDBXCommandHandle Command, std::int64_t RowSetSize) noexcept {
  TCRSQLObject* object = FindObject(Command, kCommandOrMetaData);
  if (object == nullptr) return DBXErrInvalidHandle;
  auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(object);
  if (wrapper == nullptr) return DBXErrNone;
  return Guarded(Command, [&]() -> TDBXResult {
    return wrapper->Command().SetOption(eCommRowsetSize, static_cast<std::int32_t>(RowSetSize));
  });
}

TDBXResult DBXCommand_GetParameterCount(TDBXCommandHandle Command, std::int64_t* Count) noexcept {
  TDBXResult refusal = 0;
  TCRSQLCommandWrapper* wrapper = Resolve<TCRSQLCommandWrapper>(Command, kCommand, refusal);
  if (wrapper == nullptr) return refusal;
  if (Count == nullptr) return DBXErrInvalidLength;
  *Count = wrapper->Command().ParameterCount();
  return DBXErrNone;
}

TDBXResult DBXCommand_GetParameterType(TDBXCommandHandle Command, std::int64_t Ordinal, std::int64_t* DBXType,
                                       std::int64_t* DBXSubType, std::int64_t* Size, std::int64_t* Precision,
                                       std::int64_t* Scale, std::int32_t* Nullable) noexcept {
  TDBXResult refusal = 0;
  TCRSQLCommandWrapper* wrapper = Resolve<TCRSQLCommandWrapper>(Command, kCommand, refusal);
  if (wrapper == nullptr) return refusal;
  if (DBXType == nullptr || DBXSubType == nullptr || Size == nullptr || Precision == nullptr || Scale == nullptr ||
      Nullable == nullptr)
    return DBXErrInvalidLength;
  return Guarded(Command, [&]() -> TDBXResult {
    if (Ordinal < 0 || Ordinal > std::numeric_limits<std::int32_t>::max()) return DBXErrInvalidOrdinal;
    TParamDesc* p = wrapper->Command().Parameter(static_cast<std::int32_t>(Ordinal));
    if (p == nullptr) return DBXErrInvalidOrdinal;
    *Size = p->GetSize();
    *Scale = p->GetScale();
    *Precision = 0;
    *Nullable = p->GetNull() ? -1 : 0;
    std::int32_t type = 0, sub = 0;
    if (p->GetDataType() != dtUnknown)
      type = wrapper->Command().Cursor().FromDataType(p->GetDataType(), sub, p->GetSize(), p->GetScale());
    *DBXType = type;
    *DBXSubType = sub;
    // A blob output declared without a size is read in the room its text
    // takes in either width (GetOutputText): that is the size a host learns
    // after the execute.
    if (const TCRSQLParameter* declared = wrapper->Declared(Ordinal); declared != nullptr && declared->Size <= 0)
      if (const std::optional<std::int64_t> room = BlobOutputRoom(*wrapper, Ordinal)) *Size = *room;
    return DBXErrNone;
  });
}

TDBXResult DBXParameterRow_SetParameterType(TDBXWritableRowHandle Row, std::int64_t Ordinal, const char16_t* Name,
                                            std::int64_t ChildPosition, std::int64_t ParamDirection,
                                            std::int64_t DBXType, std::int64_t DBXSubType, std::int64_t Size,
                                            std::int64_t Precision, std::int64_t Scale) noexcept {
  TDBXResult refusal = 0;
  TCRSQLCommandWrapper* wrapper = Resolve<TCRSQLCommandWrapper>(Row, kCommand, refusal);
  if (wrapper == nullptr) return refusal;
  return Guarded(Row, [&]() -> TDBXResult {
    if (Ordinal < 0) return DBXErrInvalidOrdinal;
    TCRSQLParameter& p = wrapper->Declare(Ordinal);
    p.Name = Name;
    p.ChildPosition = static_cast<std::int32_t>(ChildPosition);
    p.ParamDirection = static_cast<std::int32_t>(ParamDirection);
    p.DBXType = static_cast<std::int32_t>(DBXType);
    p.DBXSubType = static_cast<std::int32_t>(DBXSubType);
    p.Size = Size;
    p.Precision = Precision;
    p.Scale = static_cast<std::int32_t>(Scale);
    return DBXErrNone;
  });
}

// ---- Reader ------------------------------------------------------------------------------

TDBXResult DBXReader_GetColumnCount(TDBXReaderHandle Reader, std::int64_t* Count) noexcept {
  TDBXResult refusal = 0;
  TMemSQLCursor* cursor = Resolve<TMemSQLCursor>(Reader, kReader, refusal);
  if (cursor == nullptr) return refusal;
  if (Count == nullptr) return DBXErrInvalidLength;
  *Count = cursor->getColumnCount();
  return DBXErrNone;
}

TDBXResult DBXReader_GetColumnMetadata(TDBXReaderHandle Reader, std::int64_t Ordinal, char16_t* Name,
                                       std::int64_t* ColumnType, std::int64_t* ColumnSubType, std::int64_t* Length,
                                       std::int64_t* Precision, std::int64_t* Scale,
                                       std::int64_t* Flags) noexcept {
  TDBXResult refusal = 0;
  TMemSQLCursor* cursor = Resolve<TMemSQLCursor>(Reader, kReader, refusal);
  if (cursor == nullptr) return refusal;
  return Guarded(Reader, [&]() -> TDBXResult {
    const TFieldDesc* field = ColumnAt(*cursor, Ordinal);
    if (field == nullptr) return DBXErrInvalidOrdinal;
    // At most 257 bytes: a name of 127 characters and the NUL; a longer
    // name is written as an empty text.
    if (Name != nullptr) dbexp::CopyToBuffer(cursor->getColumnName(*field), Name, kColumnNameBytes);
    std::int32_t sub = 0;
    std::int32_t type = cursor->getColumnType(*field, sub);
    std::int64_t length = cursor->getColumnLength(*field);
    std::int64_t precision = cursor->getColumnPrecision(*field);
    std::int64_t scale = cursor->getColumnScale(*field);
    if (cursor->IdeVer() == kIdeVerWithoutFMTBcd && type == fldFMTBCD) type = fldBCD;
    if (type == fldBCD || type == fldFMTBCD) length = sizeof(TBcd);
    if (type == fldBCD && IsBcdSize38Or39(precision) && IsBcdSize38Or39(scale)) {
      precision = kBcdPrecisionFor38Or39;
      scale = kBcdScaleFor38Or39;
    }
    std::int64_t flags = 0;
    if (cursor->isNullable(*field)) flags |= kColumnNullable;
    if (cursor->isReadOnly(*field)) flags |= kColumnReadOnly;
    if (cursor->isSearchable(*field)) flags |= kColumnSearchable;
    if (cursor->isAutoIncrement(*field)) flags |= kColumnAutoIncrement;
    if (ColumnType != nullptr) *ColumnType = type;
    if (ColumnSubType != nullptr) *ColumnSubType = sub;
    if (Length != nullptr) *Length = length;
    if (Precision != nullptr) *Precision = precision;
    if (Scale != nullptr) *Scale = scale;
    if (Flags != nullptr) *Flags = flags;
    return DBXErrNone;
  });
}

namespace {

// DBXReader_Next past its common case: any handle, and moves that may fetch.
DBX_COLD TDBXResult NextAny(TDBXReaderHandle Reader) noexcept {
  TCRSQLObject* object = FindObject(Reader, kReader);
  if (object == nullptr) return DBXErrInvalidHandle;
  TMemSQLCursor* cursor = object->AsReader();
  if (cursor == nullptr) return DBXErrNotSupported;
  // Rows of the block in memory need no client call: the connection's lock
  // is taken for the moves that may fetch.
  if (cursor->NextInMemory()) return DBXErrNone;
  return Guarded(Reader, [&]() -> TDBXResult {
    const auto lock = LockFor(*cursor);
    return cursor->next();
  });
}

}  // namespace

TDBXResult DBXReader_Next(TDBXReaderHandle Reader) noexcept {
  // A remembered reader's next row in memory: no call at all.
  TCRSQLObject* object = FindRememberedObject(Reader, THandleKind::Cursor);
  TMemSQLCursor* cursor = object != nullptr ? object->AsReader() : nullptr;
  if (cursor != nullptr && cursor->NextInMemory()) return DBXErrNone;
  return NextAny(Reader);
}

// ---- Row getters -------------------------------------------------------------------------

TDBXResult DBXRow_GetString(TDBXRowHandle Row, std::int64_t Ordinal, char* Value, std::int32_t* IsNull) noexcept {
  return GetText(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetWideString(TDBXRowHandle Row, std::int64_t Ordinal, char16_t* Value,
                                std::int32_t* IsNull) noexcept {
  return GetText(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetBoolean(TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                             std::int32_t* IsNull) noexcept {
  return GetScalar<fldBOOL>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetUInt8(TDBXRowHandle Row, std::int64_t Ordinal, std::uint8_t* Value,
                           std::int32_t* IsNull) noexcept {
  return GetScalar<fldUINT8>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetInt8(TDBXRowHandle Row, std::int64_t Ordinal, std::int8_t* Value,
                          std::int32_t* IsNull) noexcept {
  return GetScalar<fldINT8>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetInt16(TDBXRowHandle Row, std::int64_t Ordinal, std::int16_t* Value,
                           std::int32_t* IsNull) noexcept {
  return GetScalar<fldINT16>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetInt32(TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                           std::int32_t* IsNull) noexcept {
  return GetScalar<fldINT32>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetInt64(TDBXRowHandle Row, std::int64_t Ordinal, std::int64_t* Value,
                           std::int32_t* IsNull) noexcept {
  return GetScalar<fldINT64>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetSingle(TDBXRowHandle Row, std::int64_t Ordinal, float* Value, std::int32_t* IsNull) noexcept {
  return GetScalar<fldSINGLE>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetDouble(TDBXRowHandle Row, std::int64_t Ordinal, double* Value,
                            std::int32_t* IsNull) noexcept {
  return GetScalar<fldFLOAT>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetBcd(TDBXRowHandle Row, std::int64_t Ordinal, TBcd* Value, std::int32_t* IsNull) noexcept {
  return GetScalar<fldBCD>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetTimeStamp(TDBXRowHandle Row, std::int64_t Ordinal, TSQLTimeStamp* Value,
                               std::int32_t* IsNull) noexcept {
  return GetScalar<fldDATETIME>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetTimeStampOffset(TDBXRowHandle, std::int64_t, TSQLTimeStampOffset*, std::int32_t*) noexcept {
  // No row offers timestamps with offset.
  return DBXErrInvalidHandle;
}

TDBXResult DBXRow_GetTime(TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                          std::int32_t* IsNull) noexcept {
  return GetScalar<fldTIME>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetDate(TDBXRowHandle Row, std::int64_t Ordinal, std::int32_t* Value,
                          std::int32_t* IsNull) noexcept {
  return GetScalar<fldDATE>(Row, Ordinal, Value, IsNull);
}

TDBXResult DBXRow_GetBytes(TDBXRowHandle Row, std::int64_t Ordinal, std::int64_t BlobOffset, std::uint8_t* Value,
                           std::int64_t, std::int64_t ValueOffset, std::int64_t Length, std::int64_t* ReturnLength,
                           std::int32_t* IsNull) noexcept {
  TCRSQLObject* object = FindObject(Row, kRow);
  if (object == nullptr) return DBXErrInvalidHandle;
  return RowCall(Row, *object, Ordinal, [&]() -> TDBXResult {
    if (Value == nullptr || ReturnLength == nullptr || BlobOffset < 0 || ValueOffset < 0 || Length < 0)
      return DBXErrInvalidLength;
    *ReturnLength = 0;
    if (auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(object)) {
      bool null = true;
      TBlob* blob = OutputBlob(*wrapper, Ordinal, null);
      if (blob == nullptr) {
        // Length is the room the host gave: none holds no value.
        const TParamDesc* p = OutputParameter(*wrapper, Ordinal);
        if (Length == 0 && p != nullptr && !p->GetNull()) return DBXErrInvalidLength;
        return GetOutputParameter(*wrapper, Ordinal, Value, Length, IsNull, dtUnknown);
      }
      if (!null) *ReturnLength = ReadBlobPart(*blob, BlobOffset, Length, Value + ValueOffset);
      if (IsNull != nullptr) *IsNull = null ? 1 : 0;
      return DBXErrNone;
    }
    TMemSQLCursor* cursor = object->AsReader();
    if (cursor == nullptr) return DBXErrNotSupported;
    const TColumnPlan* column = cursor->ColumnPlan(Ordinal);
    if (column == nullptr) return DBXErrInvalidOrdinal;
    const TFieldDesc* field = column->Field();
    const std::int32_t type = column->Type();
    bool blank = true;
    std::uint8_t* out = Value + ValueOffset;
    switch (type) {
      case fldBLOB: {
        // The bytes asked for past the offset, never more than the blob has.
        const std::int64_t want = std::max<std::int64_t>(Length - BlobOffset, 0);
        const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(want, UINT32_MAX));
        const auto offset = static_cast<std::uint32_t>(std::min<std::int64_t>(BlobOffset, UINT32_MAX));
        *ReturnLength = cursor->getBlob(*field, out, blank, offset, count);
        break;
      }
      case fldBYTES:
      case fldVARBYTES: {
        const bool var = type == fldVARBYTES;
        std::uint8_t* bytes = cursor->ScratchBuffer(static_cast<std::size_t>(field->Length()) + (var ? 2 : 0) + 1);
        cursor->GetColumnData(*field, bytes, blank);
        if (blank) break;
        std::uint16_t n = field->Length();
        if (var) std::memcpy(&n, bytes, sizeof n);
        const std::int64_t size = n + (var ? 2 : 0);
        if (size > Length) return DBXErrInvalidLength;
        std::memcpy(var ? Value : out, bytes, static_cast<std::size_t>(size));
        *ReturnLength = n;
        break;
      }
      default: return DBXErrNotSupported;
    }
    WriteNull(IsNull, blank, -1);
    return DBXErrNone;
  });
}

TDBXResult DBXRow_GetFixedBytes(TDBXRowHandle Row, std::int64_t Ordinal, std::uint8_t* Value, std::int64_t,
                                std::int64_t, std::int32_t* IsNull) noexcept {
  TCRSQLObject* object = FindObject(Row, kRow);
  if (object == nullptr) return DBXErrInvalidHandle;
  return RowCall(Row, *object, Ordinal, [&]() -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    if (auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(object)) {
      const TCRSQLParameter* declared = wrapper->Declared(Ordinal);
      if (declared == nullptr) return DBXErrInvalidOrdinal;
      return GetOutputParameter(*wrapper, Ordinal, Value, declared->Size, IsNull, dtUnknown);
    }
    TMemSQLCursor* cursor = object->AsReader();
    if (cursor == nullptr) return DBXErrNotSupported;
    const TColumnPlan* column = cursor->ColumnPlan(Ordinal);
    if (column == nullptr) return DBXErrInvalidOrdinal;
    // The value in the framework's form of the column's type, which must
    // have one.
    if (!column->FixedSize() || TDBXValue::FrameworkSize(column->Type()) == 0) return DBXErrNotSupported;
    TDBXValue v;
    const bool blank = !cursor->ReadValue(*column, v);
    if (!blank) v.ToFramework(column->Type(), Value);
    WriteNull(IsNull, blank, -1);
    return DBXErrNone;
  });
}

TDBXResult DBXRow_GetByteLength(TDBXRowHandle Row, std::int64_t Ordinal, std::int64_t* Length,
                                std::int32_t* IsNull) noexcept {
  if (!dbexp::HandleKind(Row)) return DBXErrInvalidHandle;
  TCRSQLObject* object = FindObject(Row, kRow);
  // A live handle of another kind has no bytes to measure.
  if (object == nullptr) return DBXErrNotSupported;
  return RowCall(Row, *object, Ordinal, [&]() -> TDBXResult {
    if (Length == nullptr) return DBXErrInvalidLength;
    TMemSQLCursor* cursor = object->AsReader();
    if (cursor == nullptr) {
      // A blob output parameter: its length in bytes; any other: 0.
      auto* wrapper = dynamic_cast<TCRSQLCommandWrapper*>(object);
      bool null = false;
      TBlob* blob = wrapper != nullptr ? OutputBlob(*wrapper, Ordinal, null) : nullptr;
      *Length = blob != nullptr && !null ? blob->GetSize() : 0;
      if (IsNull != nullptr) *IsNull = null ? 1 : 0;
      return DBXErrNone;
    }
    const TColumnPlan* column = cursor->ColumnPlan(Ordinal);
    if (column == nullptr) return DBXErrInvalidOrdinal;
    const TFieldDesc* field = column->Field();
    const std::int32_t type = column->Type();
    switch (type) {
      case fldBLOB: {
        std::uint32_t size = 0;
        bool blank = true;
        cursor->getBlobSize(*field, size, blank);
        *Length = size;
        WriteNull(IsNull, blank, -1);
        return DBXErrNone;
      }
      case fldBYTES:
      case fldVARBYTES: {
        // Null where GetBytes says null (no current row, or a null value);
        // otherwise what GetBytes writes at most: variable bytes come after
        // their 16-bit length.
        std::uint8_t* record = cursor->CurrentRecord();
        const bool blank = record == nullptr || column->IsNull(record, cursor->RecordSet());
        *Length = blank ? 0 : cursor->getColumnLength(*field) + (type == fldVARBYTES ? 2 : 0);
        WriteNull(IsNull, blank, -1);
        return DBXErrNone;
      }
      default: return DBXErrNotSupported;
    }
  });
}

TDBXResult DBXRow_GetObjectTypeName(TDBXRowHandle Row, std::int64_t Ordinal, char16_t* Value,
                                    std::int64_t MaxLength) noexcept {
  TDBXResult refusal = 0;
  TMemSQLCursor* cursor = Resolve<TMemSQLCursor>(Row, kReader, refusal);
  if (cursor == nullptr) return refusal;
  return RowCall(Row, *cursor, Ordinal, [&]() -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    const TFieldDesc* field = ColumnAt(*cursor, Ordinal);
    if (field == nullptr) return DBXErrInvalidOrdinal;
    std::u16string_view name = u"";  // empty, never null: it is copied
    if ((field->DataType() == dtObject || field->DataType() == dtArray) && field->ObjectType() != nullptr)
      name = field->ObjectType()->Name();
    // Within MaxLength bytes (0: no limit), the NUL included.
    return dbexp::CopyToBuffer(name, Value, MaxLength) ? DBXErrNone : DBXErrInvalidLength;
  });
}

// ---- Parameter setters ---------------------------------------------------------------------

TDBXResult DBXWritableRow_SetNull(TDBXWritableRowHandle Row, std::int64_t Ordinal) noexcept {
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) {
    return SetParameterValue(w, Ordinal, p, nullptr, 0);
  });
}

TDBXResult DBXWritableRow_SetString(TDBXWritableRowHandle Row, std::int64_t Ordinal, const char* Value) noexcept {
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    if (!TakesBytes(p.DBXType)) return DBXErrNotSupported;
    return SetParameterValue(w, Ordinal, p, Value, TextLength(p, std::strlen(Value), 1));
  });
}

TDBXResult DBXWritableRow_SetWideString(TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                        const char16_t* Value) noexcept {
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) -> TDBXResult {
    if (Value == nullptr) return DBXErrInvalidLength;
    if (!TakesBytes(p.DBXType)) return DBXErrNotSupported;
    return SetParameterValue(w, Ordinal, p, Value, TextLength(p, dbexp::WideStrLen(Value) * 2, 2));
  });
}

TDBXResult DBXWritableRow_SetBoolean(TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                     std::int32_t Value) noexcept {
  return SetInteger(Row, Ordinal, Value != 0 ? 1 : 0);
}

TDBXResult DBXWritableRow_SetUInt8(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::uint8_t Value) noexcept {
  return SetInteger(Row, Ordinal, Value);
}

TDBXResult DBXWritableRow_SetInt8(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::int8_t Value) noexcept {
  return SetInteger(Row, Ordinal, Value);
}

TDBXResult DBXWritableRow_SetInt16(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::int16_t Value) noexcept {
  return SetInteger(Row, Ordinal, Value);
}

TDBXResult DBXWritableRow_SetInt32(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::int32_t Value) noexcept {
  return SetInteger(Row, Ordinal, Value);
}

TDBXResult DBXWritableRow_SetInt64(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::int64_t Value) noexcept {
  return SetInteger(Row, Ordinal, Value);
}

TDBXResult DBXWritableRow_SetDouble(TDBXWritableRowHandle Row, std::int64_t Ordinal, double Value) noexcept {
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) -> TDBXResult {
    return SetNumber(w, Ordinal, p, TDBXValue::Float(Value));
  });
}

TDBXResult DBXWritableRow_SetSingle(TDBXWritableRowHandle Row, std::int64_t Ordinal, float Value) noexcept {
  return DBXWritableRow_SetDouble(Row, Ordinal, Value);
}

TDBXResult DBXWritableRow_SetBcd(TDBXWritableRowHandle Row, std::int64_t Ordinal, TBcd Value) noexcept {
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) -> TDBXResult {
    if (p.DBXType == fldBCD || p.DBXType == fldFMTBCD)
      return SetParameterValue(w, Ordinal, p, &Value, sizeof Value);
    if (Value.Precision == 0) return SetParameterValue(w, Ordinal, p, nullptr, 0);
    Bcd::Validate(Value);
    return SetNumber(w, Ordinal, p, TDBXValue::Decimal(Value));
  });
}

TDBXResult DBXWritableRow_SetTimeStamp(TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                       TSQLTimeStamp Value) noexcept {
  if (FindObject(Row, kCommand) == nullptr) return DBXErrInvalidHandle;  // before converting the value
  return Guarded(Row, [&]() -> TDBXResult {
    // Refused before the ordinal is looked at, as its conversion refuses it.
    SqlTimeStamp::Validate(Value);
    return SetDateTime(Row, Ordinal, 0, &Value);
  });
}

TDBXResult DBXWritableRow_SetTimeStampOffset(TDBXWritableRowHandle Row, std::int64_t Ordinal,
                                             TSQLTimeStampOffset Value) noexcept {
  if (FindObject(Row, kCommand) == nullptr) return DBXErrInvalidHandle;  // before converting the value
  return Guarded(Row, [&]() -> TDBXResult {
    return SetDateTime(Row, Ordinal, SqlTimeStamp::SQLTimeStampOffsetToDateTime(Value));
  });
}

TDBXResult DBXWritableRow_SetTime(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::int32_t Value) noexcept {
  if (FindObject(Row, kCommand) == nullptr) return DBXErrInvalidHandle;  // before converting the value
  return Guarded(Row, [&]() -> TDBXResult {
    TTimeStamp ts;
    ts.Date = kZeroDateDay;
    ts.Time = DBXTypeConv::CheckTimeOfDay(Value);
    return SetDateTime(Row, Ordinal, MemUtils::TimeStampToDateTime(ts));
  });
}

TDBXResult DBXWritableRow_SetDate(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::int32_t Value) noexcept {
  if (FindObject(Row, kCommand) == nullptr) return DBXErrInvalidHandle;  // before converting the value
  return Guarded(Row, [&]() -> TDBXResult {
    TTimeStamp ts;
    ts.Date = Value;
    return SetDateTime(Row, Ordinal, MemUtils::TimeStampToDateTime(ts));
  });
}

TDBXResult DBXWritableRow_SetBytes(TDBXWritableRowHandle Row, std::int64_t Ordinal, std::int64_t BlobOffset,
                                   const std::uint8_t* Value, std::int64_t LastIndex, std::int64_t ValueOffset,
                                   std::int64_t) noexcept {
  if (FindObject(Row, kCommand) == nullptr) return DBXErrInvalidHandle;
  return WithParameter(Row, Ordinal, [&](TCRSQLCommandWrapper& w, const TCRSQLParameter& p) -> TDBXResult {
    if (BlobOffset > 0) return DBXErrNotSupported;  // only whole values are written
    if (!TakesBytes(p.DBXType)) return DBXErrNotSupported;
    // Compared before the length is formed: no offset overflows it.
    if (ValueOffset < 0 || LastIndex < ValueOffset) return DBXErrInvalidLength;
    const std::int64_t length = LastIndex - ValueOffset;
    if (Value == nullptr && length > 0) return DBXErrInvalidLength;
    // An empty value is no null: the command gets an address all the same.
    static const std::uint8_t kEmpty = 0;
    return SetParameterValue(w, Ordinal, p, length > 0 ? Value + ValueOffset : &kEmpty, length > 0 ? length : -1);
  });
}

}  // extern "C"
