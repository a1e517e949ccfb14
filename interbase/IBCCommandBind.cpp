/* IBCCommandBind: parameter binding of TGDSCommand (see IBCCommand.h):
 * the enumeration of parameter items, BindParams, the description of
 * parameters from the server, reading output values back, and writing
 * blob and array parameters before an execute (arrays are first checked
 * against the columns their markers stand for).
 *
 * Enumeration: outside a batch, one position per parameter at item
 * BatchOffset; in a batch's inner command, the owner's markers repeated
 * BatchIters times, position P standing for marker P mod N at item
 * BatchOffset + P div N. Input positions (pdUnknown, pdInput,
 * pdInputOutput) that are bound take the input XSQLVARs in order; output
 * positions (pdOutput, pdResult) take the output XSQLVARs in order, so an
 * unbound input never shifts another onto a missing XSQLVAR, and every
 * output parameter, result included, reads back the XSQLVAR it was bound
 * to.
 *
 * A float input that is NaN or infinite is refused, nothing sent, where its
 * marker takes integers or exact numbers (the server would store its
 * type's least number); the statement's description of its inputs, read
 * once when a check first needs it, tells such markers.
 *
 * Buffers the client writes are never smaller than the length bound with
 * them: output texts and bytes of unknown size are sized from the
 * description, conversion buffers from the byte count of the character
 * set, and UInt16 values go through 4-byte INTEGER cells. Lengths fit the
 * XSQLVAR's signed 16-bit field: an input text or bytes value of more than
 * 32,767 bytes is refused before anything is sent, and an output's room is
 * capped there (no server value is longer).
 *
 * Texts on a connection without "UseUnicode" travel in the connection's
 * character set: 8-bit texts as the host's bytes, UTF-16 texts converted
 * to and from its code page, refusing a character it cannot hold. A
 * connection of character set NONE takes and gives each text in its
 * column's own set instead: a UTF-16 input is encoded in the set its
 * marker's description names, an output decoded from the set its
 * description named (NONE and OCTETS, and markers of no text, keep the
 * system code page). Output rooms count bytes of the character set. */
#include <ibase.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>

#include "core/Bcd.h"
#include "core/FormatSettings.h"
#include "core/MemUtils.h"
#include "core/TextConv.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"
#include "interbase/IBCParamDesc.h"

namespace dbx {

namespace {

using IBCError::RaiseError;

bool IsInput(TParamDirection D) { return D == pdUnknown || D == pdInput || D == pdInputOutput; }
// Input in the narrow sense: the value is converted for the server.
bool IsPlainInput(TParamDirection D) { return D == pdUnknown || D == pdInput; }
bool IsSizedType(uint16_t T) {
  return T == dtString || T == dtWideString || T == dtFixedChar || T == dtFixedWideChar || T == dtBytes ||
         T == dtVarBytes;
}

int16_t Nullable(int16_t SQLType) { return static_cast<int16_t>(SQLType | 1); }

void SetSQLType(TSQLVARAccessor& V, int16_t Type, int16_t Scale, uint16_t Len) {
  V.Setsqltype(Nullable(Type));
  V.Setsqlscale(Scale);
  V.Setsqllen(Len);
}

// The SQL type and length of the data types bound from their value item
// as they are; false for the others.
bool FixedSQLType(uint16_t DataType, int16_t& Type, int16_t& Scale, uint16_t& Len) {
  Scale = 0;
  switch (DataType) {
    case dtInt8:
    case dtInt16:
    case dtUInt8:
      Type = IBC_SQL_SHORT;
      Len = 2;
      return true;
    case dtInt32:
      Type = IBC_SQL_LONG;
      Len = 4;
      return true;
    case dtInt64:
    case dtUInt32:
      Type = IBC_SQL_INT64;
      Len = 8;
      return true;
    case dtSingle:
      Type = IBC_SQL_FLOAT;
      Len = 4;
      return true;
    case dtFloat:
      Type = IBC_SQL_DOUBLE;
      Len = 8;
      return true;
    case dtMoney:
    case dtCurrency:
      Type = IBC_SQL_INT64;
      Scale = -4;
      Len = 8;
      return true;
    default: return false;
  }
}

[[noreturn]] void UnknownParamType(const TParamDesc& P) {
  RaiseError(u"Unknown data type of parameter " + P.GetName());
}

// The most bytes an XSQLVAR's signed 16-bit length carries.
constexpr int32_t kMaxVarBytes = INT16_MAX;

// A parameter as messages name it: its name, or its position (from 0)
// counted from 1 when it has none.
std::u16string ParamLabel(const TParamDesc& P, int32_t Position) {
  return P.GetName().empty() ? FormatSettings::IntToStr(int64_t{Position} + 1) : P.GetName();
}

// An input value's byte length, refused when the XSQLVAR cannot carry it
// (a longer value would be wrapped into a wrong or negative length).
uint16_t InputLength(const TParamDesc& P, int32_t Position, size_t Bytes) {
  using FormatSettings::IntToStr;
  if (Bytes > size_t{kMaxVarBytes})
    RaiseError(u"The value of parameter " + ParamLabel(P, Position) + u" is " + IntToStr(int64_t(Bytes)) +
               u" bytes long; a text or bytes parameter carries at most " + IntToStr(kMaxVarBytes) +
               u" bytes: use a blob parameter for longer values");
  return static_cast<uint16_t>(Bytes);
}

// The room an output gives the server: the item's bytes, never more than
// an XSQLVAR describes (no server value is longer).
uint16_t OutputLength(int64_t Bytes) { return static_cast<uint16_t>(std::clamp<int64_t>(Bytes, 0, kMaxVarBytes)); }

// The conversion buffer of an item of Units characters, PerUnit bytes
// each, plus Extra; no larger than the longest value an XSQLVAR carries
// needs, so that the byte count never overflows.
int32_t ConversionSize(int64_t Units, int64_t PerUnit, int32_t Extra) {
  const int64_t units = std::min<int64_t>(std::max<int64_t>(Units, 0), kMaxVarBytes + 1);
  return static_cast<int32_t>(std::max<int64_t>(units * PerUnit + Extra, 2));
}

// The units of Text that fit Room units, never half a surrogate pair.
size_t FittingUnits(std::u16string_view Text, size_t Room) {
  size_t n = std::min(Text.size(), Room);
  if (n > 0 && n < Text.size() && TextConv::IsHighSurrogate(Text[n - 1])) --n;
  return n;
}

// The most bytes one UTF-16 unit takes in the connection's character set:
// one in a single-byte set, never more than four in any other (a character
// of up to four bytes is one or two units).
int32_t BytesPerUnit(TGDSConnection& Conn) {
  const bool singleByte = Conn.GetCharsetBytesPerChar(Conn.CharsetId(), u"") == 1 && Conn.TextCodePage() != 0;
  return singleByte ? 1 : 4;
}

// The character set a described XSQLVAR names: a text's or a text blob's
// (its column's); NONE for any other type, which the server turns into
// text of the connection's set.
int16_t DescribedCharset(TSQLVARAccessor& V) {
  if (V.sqltype() == IBC_SQL_TEXT || V.sqltype() == IBC_SQL_VARYING)
    return static_cast<int16_t>(V.sqlsubtype() & 0xFF);  // the high byte is the collation
  if (V.sqltype() == IBC_SQL_BLOB && V.sqlsubtype() == isc_blob_text)
    return static_cast<int16_t>(V.sqlscale() & 0xFF);  // a text blob's scale is its character set
  return csNone;
}

// An output whose text is decoded into UTF-16 from its column's set
// (TGDSConnection::ColumnCodePage), which no description has named yet.
bool NeedsColumnCharset(const TIBCParamDesc& P, TGDSConnection& Conn) {
  const uint16_t t = P.GetDataType();
  const bool text = t == dtString || t == dtFixedChar || t == dtWideString || t == dtFixedWideChar ||
                    t == dtMemo || t == dtWideMemo;
  return text && P.ColumnCharset() < 0 && Conn.ColumnSetDecides();
}

// A UTF-16 item's text (ValueSize bytes at At, aligned for its units): its
// units up to the first terminator.
std::u16string_view ItemText(const void* At, int32_t ValueSize) noexcept {
  const std::u16string_view all(static_cast<const char16_t*>(At), static_cast<size_t>(std::max(ValueSize / 2, 0)));
  return all.substr(0, std::min(all.find(u'\0'), all.size()));
}

// The conversion buffer a UTF-16 input's item is encoded into: six bytes for
// each unit of the item hold its text in any character set.
void* WideInputBuffer(TIBCParamDesc& P, int32_t Item) {
  if (P.InternalValue(Item) == nullptr) P.SetInternalSize(ConversionSize(std::max(P.GetSize(), 0), 6, 0));
  return P.ConversionBuffer(Item);
}

// A UTF-16 input's UTF-8 form written straight from its item into Buffer
// (Room bytes): Written := its bytes. A lone surrogate is refused as the
// connection's encoder refuses it; false, with nothing refused, when the
// text does not fit or the item is not aligned for its units (the caller
// then takes the encoder).
bool EncodeUtf8Input(TIBCParamDesc& P, int32_t Item, void* Buffer, size_t Room, size_t& Written) {
  std::u16string_view text;
  if (!P.GetItemNull(Item)) {
    const void* at = P.ValuePtr(Item);
    if (reinterpret_cast<uintptr_t>(at) % alignof(char16_t) != 0) return false;
    text = ItemText(at, P.ValueSize());
  }
  const TTextResult r = TextConv::Utf16ToUtf8(text, static_cast<char*>(Buffer), Room, TTextErrors::Refuse);
  if (r.Fault != TTextFault::None) TextConv::RaiseFault({r.Read, 0, 0, r.Fault}, true);
  if (r.Read < text.size()) return false;
  Written = r.Written;
  return true;
}

// A UTF-16 input on a connection without "UseUnicode": its text in code
// page CodePage (TGDSCommand::WideInputCodePage), in a conversion buffer
// (six bytes for each unit of the item hold it in any character set); a
// character the code page cannot hold is refused. Answers the buffer,
// nullptr for an item without a value buffer. Position as for ParamLabel.
// A UTF-8 text is encoded straight into the buffer.
void* BindWideInput(TIBCParamDesc& P, int32_t Item, int32_t Position, TSQLVARAccessor& V, uint16_t CodePage) {
  if (P.ValuePtr(Item) == nullptr) {
    V.Setsqllen(0);
    return nullptr;
  }
  if (IBCCall::IsUtf8CodePage(CodePage) && !P.GetConvertEOL()) {
    void* buffer = WideInputBuffer(P, Item);
    size_t written = 0;
    if (EncodeUtf8Input(P, Item, buffer, static_cast<size_t>(P.InternalSize()), written)) {
      V.Setsqllen(InputLength(P, Position, written));
      return buffer;
    }
  }
  const std::string bytes = IBCCall::StringToCodePage(P.GetAsWideString(Item), CodePage);
  const uint16_t length = InputLength(P, Position, bytes.size());
  void* buffer = WideInputBuffer(P, Item);
  const size_t n = std::min<size_t>(length, P.InternalSize());
  std::memcpy(buffer, bytes.data(), n);
  V.Setsqllen(static_cast<uint16_t>(n));
  return buffer;
}

// A UTF-16 output on a connection without "UseUnicode": the server's bytes
// go to a conversion buffer with room for the item's units in the
// connection's character set (after Extra bytes, a VARCHAR's length), for
// ReadOutText to decode. Answers the buffer.
void* BindWideOutput(TIBCParamDesc& P, int32_t Item, TSQLVARAccessor& V, TGDSConnection& Conn, int32_t Extra) {
  const int32_t size = std::max(P.GetSize(), 0);
  const int32_t perUnit = BytesPerUnit(Conn);
  if (P.InternalValue(Item) == nullptr) P.SetInternalSize(ConversionSize(size, perUnit, Extra));
  V.Setsqllen(OutputLength(std::min<int64_t>(int64_t{size} * perUnit, P.InternalSize() - Extra)));
  return P.ConversionBuffer(Item);
}

// The units of an output's Text that its item holds (Room units): blanks
// beyond it are padding of the room the server filled; anything else
// beyond it is refused, never cut. Position as for ParamLabel.
size_t FittingText(const TParamDesc& P, int32_t Position, std::u16string_view Text, size_t Room) {
  if (MemUtils::WithoutTrailingBlanks<char16_t>(Text.data(), Text.size()) <= Room)
    return std::min(Text.size(), Room);
  RaiseError(u"The value of output parameter " + ParamLabel(P, Position) + u" is longer than its size of " +
             FormatSettings::IntToStr(int64_t(Room)) + u" characters");
}

// The integer of a decimal's digits, its point ignored. More than 18
// digits raise. Up to 18 plain digits are summed as they stand; anything
// else takes the decimal arithmetic and its errors.
int64_t BcdDigits(const TBcd& Value) {
  if (Value.Precision >= 1 && Value.Precision <= 18) {
    // Two digits a byte; an odd count ends on a high nibble.
    int64_t n = 0;
    bool plain = true;
    const int whole = Value.Precision / 2;
    for (int i = 0; i < whole; ++i) {
      const uint8_t high = Value.Fraction[i] >> 4, low = Value.Fraction[i] & 0x0F;
      plain = plain && high <= 9 && low <= 9;
      n = n * 100 + high * 10 + low;
    }
    if (Value.Precision % 2 != 0) {
      const uint8_t high = Value.Fraction[whole] >> 4;
      plain = plain && high <= 9;
      n = n * 10 + high;
    }
    if (plain) return (Value.SignSpecialPlaces & 0x80) != 0 ? -n : n;
  }
  TBcd digits = Value;
  digits.SignSpecialPlaces = static_cast<uint8_t>(Value.SignSpecialPlaces & 0x80);
  return Bcd::BcdToInt64(digits);
}

/* ---- Describing one parameter -------------------------------------------- */

// What a described XSQLVAR makes of a parameter: its data type, subtype,
// size, scale and precision. Types the description does not name keep
// the parameter's own type and subtype.
struct TDescribedType {
  uint16_t Type;
  uint16_t SubType;
  int32_t Size = 0;
  int32_t Scale = 0;
  int32_t Precision = 0;
};

// The settings a description is read under: the connection's, decimals as
// BCD or FMTBcd when the connection or the command asks, and the client
// library's version.
struct TDescribeRules {
  TGDSConnection& Conn;
  bool EnableBCD;
  bool EnableFMTBCD;
  int64_t Client;
};

// CHAR and VARCHAR: bytes for OCTETS, 8-bit text without "UseUnicode",
// UTF-16 with it, sized in UTF-16 units for the characters of the column's
// character set as a wide column is (the XSQLVAR's length is cut to whole
// characters).
void DescribeText(TSQLVARAccessor& V, const TDescribeRules& R, TDescribedType& D) {
  const bool varying = V.sqltype() == IBC_SQL_VARYING;
  const int charset = V.sqlsubtype() & 0xFF;  // the high byte is the collation
  if (charset == 1) {
    D.Type = varying ? dtVarBytes : dtBytes;
    D.Size = V.sqllen();
  } else if (!R.Conn.UseUnicode()) {
    D.Type = varying ? dtString : dtFixedChar;
    D.Size = V.sqllen();
  } else {
    D.Type = varying ? dtWideString : dtFixedWideChar;
    const int bytes = std::max(R.Conn.GetCharsetBytesPerChar(charset, V.sqlname()), 1);
    const int32_t chars = V.sqllen() / bytes;
    D.Size = IBCClasses::WideTextUnits(chars, bytes);
    V.Setsqllen(static_cast<uint16_t>(chars * bytes));
  }
}

// What the description of an output's column tells the reading of its
// value: its character set (the one a NONE connection gets its text in;
// NONE for a column of no text, which the server turns into text of the
// connection's set) and, for a CHAR, where its value ends in the bytes the
// server pads it to.
void DescribeOutputColumn(TIBCParamDesc& P, TSQLVARAccessor& V, TGDSConnection& Conn) {
  const int16_t charset = DescribedCharset(V);
  P.SetColumnCharset(charset);
  P.SetFixedChars(V.sqltype() == IBC_SQL_TEXT ? Conn.GetFixedChars(charset, V.sqlname(), V.sqllen())
                                              : IBCClasses::TFixedChars{});
}

// SMALLINT, INTEGER and BIGINT, and the NUMERIC and DECIMAL stored in
// them: integers unless scaled (or, with "SimpleNumericMap", declared as
// NUMERIC or DECIMAL); scaled ones as currency up to four places when BCD
// is enabled, else as BCD when FMTBcd is (dialect 3), else as floats.
void DescribeInteger(TSQLVARAccessor& V, const TDescribeRules& R, TDescribedType& D) {
  const int16_t sqlType = V.sqltype();
  D.Type = sqlType == IBC_SQL_LONG ? dtInt32 : sqlType == IBC_SQL_SHORT ? dtInt16 : dtInt64;
  D.Precision = sqlType == IBC_SQL_LONG ? 10 : sqlType == IBC_SQL_SHORT ? 5 : 20;
  D.Scale = std::abs(V.sqlscale());
  const bool keepInteger = V.sqlscale() == 0 && (!R.Conn.SimpleNumericMap() || V.sqlsubtype() == 0);
  if (keepInteger) return;
  if (V.sqlscale() < -4 || !R.EnableBCD)
    D.Type = R.Conn.SQLDialect() == 1 || !R.EnableFMTBCD ? dtFloat : dtBCD;
  else
    D.Type = dtCurrency;
}

// Blobs: text blobs (subtype 1) as memos when "EnableMemos" is on, wide
// ones on Unicode connections to databases whose texts decode as UTF-16.
void DescribeBlob(TSQLVARAccessor& V, const TDescribeRules& R, TDescribedType& D) {
  D.Type = dtBlob;
  if (V.sqlsubtype() != 1 || !R.Conn.EnableMemos()) return;
  const uint16_t db = R.Conn.DBCharsetId();
  const bool wideDB =
      db == csNone || db == csUnicodeFSS || db == csUTF8 || (db == csWin1256 && R.Client > FixedVersion(7));
  D.Type = R.Conn.UseUnicode() && wideDB ? dtWideMemo : dtMemo;
}

void DescribeType(TSQLVARAccessor& V, const TDescribeRules& R, TDescribedType& D) {
  switch (V.sqltype()) {
    case IBC_SQL_DOUBLE:
      D.Type = dtFloat;
      D.SubType = 16;
      break;
    case IBC_SQL_FLOAT:
      D.Type = dtFloat;
      D.SubType = 15;
      break;
    case IBC_SQL_VARYING:
    case IBC_SQL_TEXT: DescribeText(V, R, D); break;
    case IBC_SQL_LONG:
    case IBC_SQL_SHORT:
    case IBC_SQL_INT64: DescribeInteger(V, R, D); break;
    case IBC_SQL_TIMESTAMP: D.Type = dtDateTime; break;
    case IBC_SQL_DATE: D.Type = dtDate; break;
    case IBC_SQL_TIME: D.Type = dtTime; break;
    case IBC_SQL_ARRAY: D.Type = dtArray; break;
    case IBC_SQL_BLOB:
    case IBC_SQL_QUAD: DescribeBlob(V, R, D); break;
    case IBC_SQL_IB_BOOLEAN:
    case IBC_SQL_FB_BOOLEAN:
      D.Type = dtBoolean;
      D.SubType = 26;
      break;
    default: break;
  }
}

/* ---- Binding one text ------------------------------------------------------ */

// The state of binding one text parameter, stepped in order: Start (the
// SQL type), SizeFromDescription (outputs of unknown size only),
// MeasureInput, then BindUnicode or BindClientCharset, which answer the
// data address.
struct TTextBind {
  TIBCParamDesc& P;
  TSQLVARAccessor& V;
  TGDSConnection& Conn;
  int32_t Item;
  int32_t Position;  // as for ParamLabel
  bool Input;        // the value is converted for the server
  uint16_t Type = dtUnknown;
  bool Wide = false;        // a UTF-16 item
  bool Output = false;      // pdOutput (a result is not one)
  bool Described = false;   // the size was taken from the description
  int32_t Size = 0;         // the item's characters, never negative
  bool HasValue = false;    // an item with a value that is not null
  uint16_t InputChars = 0;  // an input's characters, checked to fit
  uint16_t CodePage = 0;    // a UTF-16 input's (TGDSCommand::WideInputCodePage)

  bool VaryingOutput() const { return (Type == dtString || Type == dtWideString) && Output; }

  void Start() {
    Type = P.GetDataType();
    Wide = Type == dtWideString || Type == dtFixedWideChar || Type == dtGuid;
    Output = P.GetParamType() == pdOutput;
    V.Setsqltype(Nullable(VaryingOutput() ? IBC_SQL_VARYING : IBC_SQL_TEXT));
    V.Setsqlscale(0);
  }

  // An output or result of unknown size is sized from the described byte
  // length in the host's characters, which the host then reads back as
  // its size: 8-bit text takes up to those bytes; UTF-16 one unit for each
  // character of the column's character set, two where a character may
  // take four bytes.
  void SizeFromDescription() {
    const int32_t width = Wide ? Conn.GetCharsetBytesPerChar(V.sqlsubtype() & 0xFF, V.sqlname()) : 1;
    const int32_t chars = V.sqllen() / std::max(width, 1);
    const bool varying = Type == dtWideString || Type == dtString;
    P.SetSize(std::max(IBCClasses::WideTextUnits(chars, width) + (Wide && varying && width >= 2 ? 1 : 0), 1));
    V.Setsqlind(P.IndicatorPtr(Item));
    Described = true;
  }

  // The characters of an input value: each takes at least one byte, so a
  // value of more characters than an XSQLVAR carries bytes is refused
  // before anything is converted.
  void MeasureInput() {
    Size = std::max(P.GetSize(), 0);
    HasValue = P.ValuePtr(Item) != nullptr && !P.GetItemNull(Item);
    if (!Input || !HasValue) return;
    size_t chars =
        Wide ? std::u16string_view(static_cast<const char16_t*>(P.ValuePtr(Item)), std::max(P.ValueSize() / 2, 0))
                   .find(u'\0')
             : strnlen(static_cast<const char*>(P.ValuePtr(Item)), P.ValueSize());
    if (Wide && chars == std::u16string_view::npos) chars = size_t(std::max(P.ValueSize() / 2, 0));
    InputChars = InputLength(P, Position, chars);
  }

  // Unicode connections: the UTF-8 form in a conversion buffer.
  void* BindUnicode() {
    const int32_t charLength = Conn.GetCharLength();
    const int32_t extra = VaryingOutput() ? 2 : 0;
    if (P.InternalValue(Item) == nullptr) {
      // An input's UTF-8 form takes at most 3 bytes per character (a
      // surrogate pair 4 for its 2 units): the buffer holds it whole.
      P.SetInternalSize(ConversionSize(Size, Input ? std::max(charLength, 3) : charLength, extra));
    }
    void* buffer = P.ConversionBuffer(Item);
    if (Input) {
      int written = 0;
      if (HasValue)
        written =
            Wide ? IBCCall::WideToUtf8Buf(static_cast<const char16_t*>(P.ValuePtr(Item)), buffer, P.InternalSize())
                 : IBCCall::AnsiToUtf8Buf(static_cast<const char*>(P.ValuePtr(Item)), buffer, P.InternalSize());
      V.Setsqllen(InputLength(P, Position, static_cast<size_t>(written)));
    } else {
      // The described length or the item's characters, never more than
      // the buffer holds after a VARCHAR's length.
      const int64_t want = Described ? int64_t{V.sqllen()} : int64_t{Size} * charLength;
      V.Setsqllen(OutputLength(std::min<int64_t>(want, P.InternalSize() - extra)));
    }
    return buffer;
  }

  // Other connections: the connection's character set; 8-bit items
  // travel as they are, UTF-16 items through a conversion buffer.
  void* BindClientCharset() {
    if (!IsInput(P.GetParamType())) {
      // The server sends the connection's character set and counts the
      // room in bytes (subtype 0): a described column's multi-byte
      // character set would count it in its characters and refuse a value
      // the room holds.
      if ((V.sqlsubtype() & 0xFF) != csOctets) V.Setsqlsubtype(0);
      if (Wide) return BindWideOutput(P, Item, V, Conn, Output && Type == dtWideString ? 2 : 0);
    }
    if (!Input) {
      // Never more than the item holds, also where its size is 0.
      V.Setsqllen(OutputLength(Size));
      return P.ValuePtr(Item);
    }
    if (!Wide) {
      V.Setsqllen(InputChars);
      return P.ValuePtr(Item);
    }
    return BindWideInput(P, Item, Position, V, CodePage);
  }
};

}  // namespace

/* ---- Enumeration ---------------------------------------------------------- */

const std::vector<TGDSCommand::TBindPos>& TGDSCommand::EnumerateParams() {
  // Made again for every execute, in the storage of the last one.
  std::vector<TBindPos>& positions = FBindPositions;
  positions.clear();
  auto add = [&](TParamDesc* P, int32_t Item) {
    // Asked for every marker of every block: the common exact type is told
    // by its type identity before any cast.
    auto* param = P != nullptr && typeid(*P) == typeid(TIBCParamDesc) ? static_cast<TIBCParamDesc*>(P)
                                                                      : dynamic_cast<TIBCParamDesc*>(P);
    if (param == nullptr) RaiseError(u"A parameter marker names no parameter");
    positions.push_back({param, Item, static_cast<int32_t>(positions.size())});
  };
  if (FBatchOwner == nullptr) {
    positions.reserve(static_cast<size_t>(std::max(FParams.Count(), 0)));
    for (int i = 0; i < FParams.Count(); ++i) add(FParams.GetItems(i), FBatchOffset);
    return positions;
  }
  const TDAParamsInfo& markers = FBatchOwner->ParamsInfo();
  const int32_t count = markers.Count();
  positions.reserve(static_cast<size_t>(std::max<int64_t>(int64_t{count} * FBatchIters, 0)));
  for (int64_t p = 0; p < int64_t{count} * FBatchIters; ++p)
    add(markers.GetItem(static_cast<int32_t>(p % count))->ParamRef,
        FBatchOffset + static_cast<int32_t>(p / count));
  return positions;
}

/* ---- BindParams ----------------------------------------------------------- */

// A statement executed again with parameters of the same layout (the same
// parameters, data types, kinds and item buffers, every one bound) binds by
// the plan the last bind left: positions whose XSQLVAR points at the item
// in a type that follows from the data type alone are left as they are (the
// client reads the value and indicator in place), the others (texts,
// decimals, dates, ...) are bound again into the XSQLVAR they had.
void TGDSCommand::BindParams() {
  if (BindByPlan()) return;
  FBindPlanReady = false;
  const std::vector<TBindPos>& positions = EnumerateParams();
  TGDSConnection* conn = GDSConnection();
  int32_t inCount = 0, unbound = 0, outCount = 0;
  bool needDescribe = false;
  FBindsObjects = false;
  for (const TBindPos& pos : positions) {
    TIBCParamDesc& p = *pos.Param;
    if (MemData::IsBlobType(p.GetDataType()) || p.GetDataType() == dtArray) FBindsObjects = true;
    if (IsInput(p.GetParamType())) {
      ++inCount;
      if (!p.GetIsBound()) ++unbound;
      continue;
    }
    ++outCount;
    const uint16_t t = p.GetDataType();
    if (t == dtUnknown || (t == dtBCD && p.GetScale() == 0) ||
        (IsSizedType(t) && (p.GetSize() == 0 || p.GetSize() == p.GetMaxStringSize(*conn))) ||
        NeedsColumnCharset(p, *conn))
      needDescribe = true;
  }
  // A statement that returns rows keeps its output descriptor: it holds the
  // result columns the record set described.
  if (FSQLType == stSelect || FSQLType == stSelectForUpdate) {
    AllocXSQLDA(inCount - unbound, FOutXSQLDA ? FOutXSQLDA->Sqln() : 0);
  } else {
    AllocXSQLDA(inCount - unbound, outCount);
    if (needDescribe && outCount > 0) DescribeParams(false, inCount);
  }
  FWideInts.assign(positions.size(), 0);
  int32_t inVar = 0, outVar = 0;
  for (const TBindPos& pos : positions) {
    if (IsInput(pos.Param->GetParamType())) {
      if (pos.Param->GetIsBound()) BindParam(pos, FInXSQLDA->GetSQLVars(inVar++));
    } else if (FSQLType != stSelect && FSQLType != stSelectForUpdate) {
      BindParam(pos, FOutXSQLDA->GetSQLVars(outVar++));
    }
  }
  if (FBatchOwner == nullptr && !FBindsObjects && outCount == 0 && unbound == 0) MakeBindPlan();
}

void TGDSCommand::MakeBindPlan() {
  FBindPlan.clear();
  FBindPlan.reserve(FBindPositions.size());
  int32_t inVar = 0;
  for (const TBindPos& pos : FBindPositions) {
    TIBCParamDesc& p = *pos.Param;
    if (p.GetParamType() != pdInput || p.GetArraySize() > 1 || p.ValuePtr(pos.Item) == nullptr) return;
    TSQLVARAccessor& var = FInXSQLDA->GetSQLVars(inVar++);
    const TPlanBind bind = PlanBindOf(pos);
    const uint16_t charset = bind == TPlanBind::Utf8Text ? GDSConnection()->CharsetId() : 0;
    FBindPlan.push_back(
        {pos, &var, p.ValuePtr(pos.Item), p.IndicatorPtr(pos.Item), p.GetDataType(), bind, charset});
  }
  FBindPlanDA = FInXSQLDA.get();
  FBindPlanReady = true;
}

// A plain input (MakeBindPlan's) of item 0 with an indicator: BindParam's
// steps before BindValue leave its XSQLVAR as the last bind did (the
// indicator cell is the planned one, the precision of any type but a
// decimal stays 0, a non-object value needs no indicator sync), so only
// the value is bound again.
TGDSCommand::TPlanBind TGDSCommand::PlanBindOf(const TBindPos& Pos) {
  TIBCParamDesc& p = *Pos.Param;
  int16_t type = 0, scale = 0;
  uint16_t len = 0;
  if (FixedSQLType(p.GetDataType(), type, scale, len))
    return type == IBC_SQL_DOUBLE || type == IBC_SQL_FLOAT ? TPlanBind::Float : TPlanBind::Fixed;
  if (Pos.Item != 0 || p.IndicatorPtr(0) == nullptr || MemData::IsBlobType(p.GetDataType()) ||
      p.GetDataType() == dtArray)
    return TPlanBind::Full;
  TGDSConnection& conn = *GDSConnection();
  const bool wide = p.GetDataType() == dtWideString || p.GetDataType() == dtFixedWideChar;
  if (wide && !conn.UseUnicode() && !p.GetConvertEOL() && IBCCall::IsUtf8CodePage(WideInputCodePage(Pos.Index)) &&
      reinterpret_cast<uintptr_t>(p.ValuePtr(0)) % alignof(char16_t) == 0)
    return TPlanBind::Utf8Text;
  return TPlanBind::Value;
}

// BindParam's way for the position (BindText, BindWideInput and
// EncodeUtf8Input) with what the plan holds taken as it stands.
bool TGDSCommand::BindUtf8TextByPlan(const TBindPlanItem& Item) {
  TIBCParamDesc& p = *Item.Pos.Param;
  TGDSConnection& conn = *GDSConnection();
  if (p.GetConvertEOL() || conn.UseUnicode() || conn.CharsetId() != Item.Charset) return false;
  std::u16string_view text;
  if (*Item.Indicator != -1) {
    text = ItemText(Item.Value, p.ValueSize());
    if (text.size() > size_t{kMaxVarBytes}) return false;
  }
  void* buffer = WideInputBuffer(p, 0);
  const TTextResult r = TextConv::Utf16ToUtf8(text, static_cast<char*>(buffer),
                                              static_cast<size_t>(p.InternalSize()), TTextErrors::Refuse);
  if (r.Fault != TTextFault::None || r.Read < text.size() || r.Written > size_t{kMaxVarBytes}) return false;
  Item.Var->Setsqllen(static_cast<uint16_t>(r.Written));
  Item.Var->Setsqldata(buffer);
  return true;
}

bool TGDSCommand::BindByPlan() {
  if (!FBindPlanReady || FBatchOwner != nullptr || FInXSQLDA.get() != FBindPlanDA ||
      FParams.Count() != static_cast<int>(FBindPlan.size()))
    return false;
  int32_t index = 0;
  for (const TBindPlanItem& item : FBindPlan) {
    TIBCParamDesc& p = *item.Pos.Param;
    // In range: the plan holds FParams.Count() items.
    if (FParams.ItemUnchecked(index++) != &p || p.GetDataType() != item.DataType || p.GetParamType() != pdInput ||
        !p.GetIsBound() || p.GetArraySize() > 1 || p.ValuePtr(item.Pos.Item) != item.Value ||
        p.IndicatorPtr(item.Pos.Item) != item.Indicator)
      return false;
  }
  for (TBindPlanItem& item : FBindPlan) {
    if (item.Bind == TPlanBind::Fixed) continue;  // the common kind, told first
    switch (item.Bind) {
      case TPlanBind::Fixed: break;
      case TPlanBind::Float:
        // Asked once for the prepared statement; a float column's value
        // then goes as it stands.
        item.Bind = InputTakesExactNumbers(item.Pos.Index) ? TPlanBind::FloatToExact : TPlanBind::Fixed;
        if (item.Bind == TPlanBind::Fixed) break;
        [[fallthrough]];
      case TPlanBind::FloatToExact:
        if (*item.Indicator != -1) RefuseNonFiniteExact(item.Pos);
        break;
      case TPlanBind::Value:
        item.Var->Setsqldata(BindValue(item.Pos, *item.Var, true, *item.Indicator == -1));
        break;
      case TPlanBind::Utf8Text:
        if (BindUtf8TextByPlan(item)) break;
        [[fallthrough]];
      case TPlanBind::Full: BindParam(item.Pos, *item.Var); break;
    }
  }
  return true;
}

void TGDSCommand::BindParam(const TBindPos& Pos, TSQLVARAccessor& V) {
  TIBCParamDesc& p = *Pos.Param;
  const int32_t i = Pos.Item;
  const bool input = IsPlainInput(p.GetParamType());
  p.SyncIndicator(i, false);
  const bool isNull = p.GetItemNull(i);
  V.Setsqlind(p.IndicatorPtr(i));
  // A decimal output takes the described precision (see BindDecimal).
  if (p.GetDataType() != dtBCD) V.Setsqlprecision(0);
  V.Setsqldata(BindValue(Pos, V, input, isNull));
}

// The data address of one position, its XSQLVAR typed for it.
void* TGDSCommand::BindValue(const TBindPos& Pos, TSQLVARAccessor& V, bool Input, bool IsNull) {
  TIBCParamDesc& p = *Pos.Param;
  int16_t type = 0, scale = 0;
  uint16_t len = 0;
  if (FixedSQLType(p.GetDataType(), type, scale, len)) {
    SetSQLType(V, type, scale, len);
    if ((type == IBC_SQL_DOUBLE || type == IBC_SQL_FLOAT) && !IsNull && IsInput(p.GetParamType()))
      RefuseNonFiniteExact(Pos);
    return p.ValuePtr(Pos.Item);
  }
  switch (p.GetDataType()) {
    case dtUnknown:
      if (!Input || !IsNull) UnknownParamType(p);
      SetSQLType(V, IBC_SQL_TEXT, 0, 0);
      return p.ValuePtr(Pos.Item);
    case dtString:
    case dtFixedChar:
    case dtWideString:
    case dtFixedWideChar:
    case dtGuid: return BindText(Pos, V, Input);
    case dtUInt16:
      // 0 .. 65,535 does not fit SMALLINT: an INTEGER cell carries it.
      if (!IsNull && Input) {
        uint16_t v;
        std::memcpy(&v, p.ValuePtr(Pos.Item), sizeof v);
        FWideInts[Pos.Index] = v;
      }
      SetSQLType(V, IBC_SQL_LONG, 0, 4);
      return &FWideInts[Pos.Index];
    case dtBCD: return BindDecimal(Pos, V, Input);
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp: return BindDate(Pos, V, Input && !IsNull);
    case dtBoolean: BindBoolean(p, V); return p.ValuePtr(Pos.Item);
    case dtBytes:
    case dtVarBytes: return BindBytes(Pos, V);
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtArray: return BindObject(Pos, V);
    default: UnknownParamType(p);
  }
}

const TGDSCommand::TDescribedInput* TGDSCommand::DescribedInput(int32_t Marker) {
  if (FBatchOwner != nullptr) {
    // A block's markers repeat the owner's.
    auto* owner = dynamic_cast<TGDSCommand*>(FBatchOwner);
    const int32_t count = FBatchOwner->ParamsInfo().Count();
    return owner != nullptr && count > 0 ? owner->DescribedInput(Marker % count) : nullptr;
  }
  if (!FInputsDescribed) {
    if (!FInXSQLDA) return nullptr;  // asked only while binding, which makes it
    TSQLDA described(GDSConnection(), FInXSQLDA->XSQLVARType());
    described.AllocSQLDA(std::max<int>(FInXSQLDA->Sqln(), 1));
    const int32_t n = DescribeInto(described, true, true);
    FDescribedInputs.clear();
    FDescribedInputs.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      TSQLVARAccessor& v = described.GetSQLVars(i);
      const int16_t t = v.sqltype();
      FDescribedInputs.push_back(
          {t == IBC_SQL_SHORT || t == IBC_SQL_LONG || t == IBC_SQL_INT64, DescribedCharset(v)});
    }
    FInputsDescribed = true;
  }
  return Marker >= 0 && size_t(Marker) < FDescribedInputs.size() ? &FDescribedInputs[size_t(Marker)] : nullptr;
}

bool TGDSCommand::InputTakesExactNumbers(int32_t Marker) {
  const TDescribedInput* described = DescribedInput(Marker);
  return described != nullptr && described->Exact;
}

std::optional<uint16_t> TGDSCommand::InputColumnCodePage(int32_t Marker) {
  TGDSConnection& conn = *GDSConnection();
  if (!conn.ColumnSetDecides()) return std::nullopt;
  const TDescribedInput* described = DescribedInput(Marker);
  return conn.ColumnCodePage(described != nullptr ? described->Charset : -1);
}

uint16_t TGDSCommand::WideInputCodePage(int32_t Marker) {
  const std::optional<uint16_t> column = InputColumnCodePage(Marker);
  return column ? *column : GDSConnection()->TextCodePage();
}

void TGDSCommand::RefuseNonFiniteExact(const TBindPos& Pos) {
  const TIBCParamDesc& p = *Pos.Param;
  double value = 0;
  if (p.GetDataType() == dtSingle) {
    float single;
    std::memcpy(&single, p.ValuePtr(Pos.Item), sizeof single);
    value = single;
  } else {
    std::memcpy(&value, p.ValuePtr(Pos.Item), sizeof value);
  }
  if (std::isfinite(value) || !InputTakesExactNumbers(Pos.Index)) return;
  RaiseError(u"Parameter " + ParamLabel(p, Pos.Index) + u" is given " +
             (std::isnan(value) ? u"NaN"
              : value > 0       ? u"infinity"
                                : u"minus infinity") +
             u", which its column of integers or exact numbers cannot hold");
}

// Booleans as the client and server take them: InterBase 7's BOOLEAN,
// Firebird 3's, else SMALLINT.
void TGDSCommand::BindBoolean(const TIBCParamDesc& P, TSQLVARAccessor& V) {
  const int64_t client = GDS().ClientVersion().Version;
  if (client >= FixedVersion(7))
    SetSQLType(V, IBC_SQL_IB_BOOLEAN, 0, 2);
  else if (GDSConnection()->IsFBServer() && client >= FixedVersion(3) &&
           (P.GetSubDataType() == 0 || P.GetSubDataType() == dtBoolean))
    SetSQLType(V, IBC_SQL_FB_BOOLEAN, 0, 1);
  else
    SetSQLType(V, IBC_SQL_SHORT, 0, 2);
}

// Dates in the client's form in the internal slot; DATE and TIME only in
// dialect 3, a TIMESTAMP otherwise. With Value the item's date-time is
// converted into the slot.
void* TGDSCommand::BindDate(const TBindPos& Pos, TSQLVARAccessor& V, bool Value) {
  TIBCParamDesc& p = *Pos.Param;
  const bool dialect3 = GDSConnection()->DBSQLDialect() >= 3;
  const uint16_t t = p.GetDataType();
  const int16_t type = t == dtDate && dialect3   ? IBC_SQL_DATE
                       : t == dtTime && dialect3 ? IBC_SQL_TIME
                                                 : IBC_SQL_TIMESTAMP;
  V.Setsqltype(Nullable(type));
  V.Setsqlscale(0);
  V.Setsqllen(type == IBC_SQL_TIMESTAMP ? 8 : 4);
  void* slot = p.InternalValuePtr(Pos.Item);
  if (Value) {
    int32_t cells[2] = {0, 0};
    const TDateTime value = p.GetAsDateTime(Pos.Item);
    if (type == IBC_SQL_DATE)
      IBCClasses::DateTimeToIBCDate(value, cells[0]);
    else if (type == IBC_SQL_TIME)
      IBCClasses::DateTimeToIBCTime(value, cells[0]);
    else
      IBCClasses::DateTimeToIBCTimeStamp(value, cells[0], cells[1]);
    std::memcpy(slot, cells, type == IBC_SQL_TIMESTAMP ? 8 : 4);
  }
  return slot;
}

// Bytes: the value item; an output or result of unknown size is sized
// from the description first, so that the server's bytes fit the item.
void* TGDSCommand::BindBytes(const TBindPos& Pos, TSQLVARAccessor& V) {
  TIBCParamDesc& p = *Pos.Param;
  const int32_t i = Pos.Item;
  const bool varying = p.GetDataType() == dtVarBytes;
  const bool output = p.GetParamType() == pdOutput;
  if (!IsInput(p.GetParamType()) && FAllowResetParams &&
      (p.GetSize() == 0 || p.GetSize() == p.GetMaxStringSize(*GDSConnection()))) {
    p.SetSize(V.sqllen());
    V.Setsqlind(p.IndicatorPtr(i));
  }
  uint16_t len = 0;
  if (output) {
    len = OutputLength(p.GetSize());
  } else if (p.GetItemNull(i)) {
    len = OutputLength(p.GetSize());  // nothing is sent
  } else if (varying) {
    uint16_t have = 0;
    if (p.ValuePtr(i) != nullptr) std::memcpy(&have, p.ValuePtr(i), 2);
    len = InputLength(p, Pos.Index, static_cast<size_t>(std::min<int32_t>(have, std::max(p.GetSize(), 0))));
  } else {
    len = InputLength(p, Pos.Index, static_cast<size_t>(std::max(p.GetSize(), 0)));
  }
  V.Setsqltype(Nullable(varying ? IBC_SQL_VARYING : IBC_SQL_TEXT));
  V.Setsqlscale(0);
  V.Setsqllen(len);
  return p.ValuePtr(i);
}

// Texts: the value item itself, or a conversion buffer: on Unicode
// connections one of the byte count (characters x bytes per character)
// that holds the UTF-8 form, on others one that holds the connection's
// character set for a UTF-16 item. Answers the data address.
void* TGDSCommand::BindText(const TBindPos& Pos, TSQLVARAccessor& V, bool Input) {
  TTextBind b{*Pos.Param, V, *GDSConnection(), Pos.Item, Pos.Index, Input};
  b.Start();
  // A GUID parameter holds no value of its own: it goes as NULL text.
  if (b.Type == dtGuid) {
    V.Setsqllen(0);
    return nullptr;
  }
  if (!IsInput(b.P.GetParamType()) && FAllowResetParams &&
      (b.P.GetSize() == 0 || b.P.GetSize() == b.P.GetMaxStringSize(b.Conn)))
    b.SizeFromDescription();
  b.MeasureInput();
  if (b.Conn.UseUnicode()) return b.BindUnicode();
  if (b.Wide && b.Input) b.CodePage = WideInputCodePage(Pos.Index);
  return b.BindClientCharset();
}
// Decimals go as scaled 64-bit integers in the internal slot.
void* TGDSCommand::BindDecimal(const TBindPos& Pos, TSQLVARAccessor& V, bool Input) {
  TIBCParamDesc& p = *Pos.Param;
  const int32_t i = Pos.Item;
  void* slot = p.InternalValuePtr(i);
  const int16_t describedScale = V.sqlscale();
  const int16_t describedPrecision = V.sqlprecision();
  V.Setsqltype(Nullable(IBC_SQL_INT64));
  V.Setsqllen(8);
  V.Setsqlprecision(0);
  if (Input) {
    const TBcd value = p.GetAsFmtBCD(i);
    V.Setsqlscale(static_cast<int16_t>(-Bcd::Scale(value)));
    if (!p.GetItemNull(i)) {
      const int64_t digits = BcdDigits(value);
      std::memcpy(slot, &digits, sizeof digits);
    }
  } else if (p.GetScale() == 0) {
    p.SetScale(-describedScale);
    p.SetPrecision(describedPrecision);
    V.Setsqlscale(describedScale);
    V.Setsqlprecision(describedPrecision);
  } else {
    V.Setsqlscale(static_cast<int16_t>(-p.GetScale()));
    V.Setsqlprecision(static_cast<int16_t>(p.GetPrecision()));
  }
  return slot;
}

// Blobs and arrays: their ID cells, with the command's connection and
// transaction.
void* TGDSCommand::BindObject(const TBindPos& Pos, TSQLVARAccessor& V) {
  TIBCParamDesc& p = *Pos.Param;
  TSharedObject* obj = p.GetAsObject(Pos.Item);
  V.Setsqllen(8);
  if (p.GetDataType() == dtArray) {
    auto* array = dynamic_cast<TCustomIBCArray*>(obj);
    if (array == nullptr) UnknownParamType(p);
    // Another attachment or transaction makes the array forget its id; an
    // array that holds no elements to write again would then be sent as an
    // array of zeros in place of its own.
    if (array->ArrayID() != 0 && !array->HasBuffer() &&
        (array->DbHandle() != GDSConnection()->GetDatabaseHandle() ||
         array->TrHandle() != FTransaction->TransactionHandle()))
      RaiseError(u"Array parameter " + p.GetName() +
                 u" was read in another transaction: fetch it again or keep it cached");
    array->SetConnection(GDSConnection());
    array->SetTransaction(FTransaction);
    V.Setsqltype(Nullable(IBC_SQL_ARRAY));
    V.Setsqlscale(array->ItemScale());
    return TIBCArrayUtils::GetArrayIDPtr(*array);
  }
  auto* blob = dynamic_cast<TIBCBlob*>(obj);
  if (blob == nullptr) UnknownParamType(p);
  blob->SetConnection(GDSConnection());
  blob->SetTransaction(FTransaction);
  blob->SetStreamed(FStreamedBlobs);
  // A UTF-16 text input is written in its column's set where that decides
  // (an output's is set when it is read back).
  if (blob->IsUnicode() && IsPlainInput(p.GetParamType())) blob->SetColumnCodePage(InputColumnCodePage(Pos.Index));
  V.Setsqltype(Nullable(IBC_SQL_BLOB));
  V.Setsqlscale(0);
  V.Setsqlsubtype(static_cast<int16_t>(blob->SubType()));
  return blob->IDCell();
}

/* ---- Writing blob and array parameters -------------------------------------- */

// Arrays are checked against the columns their markers stand for before
// anything is written: the server stores an array made for another column
// without complaint, and the row then holds elements of another type or
// shape that cannot be read back (or are silently cut). The server's
// description of the input names each marker's column.
void TGDSCommand::WriteParamObjects() {
  // The positions BindParams has just bound.
  if (!FBindsObjects) return;
  const std::vector<TBindPos>& positions = FBindPositions;
  std::unique_ptr<TSQLDA> described;
  int32_t inVar = 0;
  for (const TBindPos& pos : positions) {
    TIBCParamDesc& p = *pos.Param;
    if (!IsInput(p.GetParamType()) || !p.GetIsBound()) continue;
    const int32_t var = inVar++;
    if (p.GetDataType() != dtArray || p.GetItemNull(pos.Item)) continue;
    auto* array = dynamic_cast<TCustomIBCArray*>(p.GetAsObject(pos.Item));
    if (array == nullptr) continue;
    if (!described) {
      described = std::make_unique<TSQLDA>(GDSConnection(), FInXSQLDA->XSQLVARType());
      described->AllocSQLDA(std::max<int>(FInXSQLDA->Sqln(), 1));
      DescribeInto(*described, true, true);
    }
    if (var >= described->VarCount()) continue;
    TSQLVARAccessor& v = described->GetSQLVars(var);
    if (!array->FitsColumn(v.relname(), v.sqlname()))
      RaiseError(u"Array parameter " + p.GetName() + u" does not fit column " + v.relname() + u"." + v.sqlname());
  }
  for (const TBindPos& pos : positions) {
    TIBCParamDesc& p = *pos.Param;
    const uint16_t t = p.GetDataType();
    if (!p.GetIsBound() || !IsPlainInput(p.GetParamType()) || p.GetItemNull(pos.Item)) continue;
    if (MemData::IsBlobType(t)) {
      auto* blob = dynamic_cast<TIBCBlob*>(p.GetAsObject(pos.Item));
      if (blob == nullptr) continue;
      blob->SetCached(true);
      blob->WriteBlob();
    } else if (t == dtArray) {
      auto* array = dynamic_cast<TCustomIBCArray*>(p.GetAsObject(pos.Item));
      if (array != nullptr && array->Cached()) array->WriteArray();
    }
  }
}

/* ---- Describing parameters ---------------------------------------------- */

int32_t TGDSCommand::DescribeInto(TSQLDA& DA, bool Input, bool Grow) {
  const auto dialect = static_cast<unsigned short>(GDSConnection()->SQLDialect());
  auto describe = [&] {
    auto* da = static_cast<XSQLDA*>(DA.XSQLDA());
    Check(Input ? GDS().isc_dsql_describe_bind(FStatusVector.data(), &FStmtHandle, dialect, da)
                : GDS().isc_dsql_describe(FStatusVector.data(), &FStmtHandle, dialect, da));
  };
  describe();
  if (DA.Sqld() > DA.Sqln()) {
    if (Grow) {
      DA.AllocSQLDA(DA.Sqld());
      describe();
    } else {
      // More items than parameters: the client must never read past the
      // buffer; the execute then reports the count mismatch.
      DA.SetSqld(DA.Sqln());
    }
  }
  return DA.VarCount();
}

void TGDSCommand::DescribeParams(bool DescribeInput, int32_t InCount) {
  if (DescribeInput) {
    AllocXSQLDA(0, 0);
    const int32_t n = DescribeInto(*FInXSQLDA, true, true);
    if (!FBatchDescribe)
      for (int32_t j = 0; j < n; ++j) {
        TParamDesc* param = j < FParams.Count() ? FParams.GetItems(j) : nullptr;
        if (param == nullptr) {
          param = AddParam();
          param->SetParamType(pdInput);
        }
        DescribeParam(param->GetName(), *param, FInXSQLDA->GetSQLVars(j));
      }
    InCount = n;
  }
  int32_t outN = 0;
  if (FSQLType != stSelect) {
    if (!FOutXSQLDA) AllocXSQLDA(FInXSQLDA ? FInXSQLDA->Sqln() : 0, 0);
    outN = DescribeInto(*FOutXSQLDA, false, DescribeInput);
    if (!FBatchDescribe)
      for (int32_t j = 0; j < outN; ++j) {
        const int32_t index = InCount + j;
        TParamDesc* param = index < FParams.Count() ? FParams.GetItems(index) : nullptr;
        if (param == nullptr) {
          param = AddParam();
          param->SetParamType(pdOutput);
        }
        if (auto* ib = dynamic_cast<TIBCParamDesc*>(param))
          DescribeOutputColumn(*ib, FOutXSQLDA->GetSQLVars(j), *GDSConnection());
        if (DescribeInput || param->GetDataType() == dtUnknown)
          DescribeParam(param->GetName(), *param, FOutXSQLDA->GetSQLVars(j));
      }
  }
  if (DescribeInput && !FBatchDescribe)
    for (int32_t k = FParams.Count() - 1; k >= InCount + outN; --k) FParams.Delete(k);
}

void TGDSCommand::DescribeParam(const std::u16string& Name, TParamDesc& Param, TSQLVARAccessor& V) {
  auto* ib = dynamic_cast<TIBCParamDesc*>(&Param);
  const bool hasBuffer = ib == nullptr || ib->ValuePtr(0) != nullptr;
  const Variant saved = hasBuffer ? Param.GetValue() : Variant::Null();
  Param.SetName(Name.empty() ? V.aliasname() : Name);
  const TDescribeRules rules{*GDSConnection(), GDSConnection()->EnableBCD() || FEnableBCD,
                             GDSConnection()->EnableFMTBCD() || FEnableFMTBCD, GDS().ClientVersion().Version};
  TDescribedType d{Param.GetDataType(), Param.GetSubDataType()};
  DescribeType(V, rules, d);
  Param.SetDataType(d.Type);
  Param.SetSubDataType(d.SubType);
  Param.SetSize(d.Size);
  Param.SetScale(d.Scale);
  if (ib != nullptr) ib->SetPrecision(d.Precision);
  Param.AllocBuffer();
  if (!saved.IsNull() && !saved.IsEmpty()) Param.SetValue(saved);
}

/* ---- Output values ---------------------------------------------------------- */

std::u16string TGDSCommand::ColumnText(std::string_view Bytes, int32_t Charset) const {
  return DecodeColumnText(Bytes, ItemTextCodePage(Charset));
}

uint16_t TGDSCommand::ItemTextCodePage(int32_t Charset) const {
  TGDSConnection* conn = GDSConnection();
  return conn == nullptr ? 0 : conn->ItemTextCodePage(Charset);
}

std::u16string TGDSCommand::DecodeColumnText(std::string_view Bytes, uint16_t CodePage) {
  return CodePage == 0 ? IBCCall::AnsiToString(Bytes) : IBCCall::CodePageToString(Bytes, CodePage);
}

std::optional<uint16_t> TGDSCommand::ColumnCodePage(int32_t Charset) const {
  TGDSConnection* conn = GDSConnection();
  return conn == nullptr ? std::nullopt : conn->ColumnCodePage(Charset);
}

void TGDSCommand::ReadOutParams() {
  if (!FOutXSQLDA || FOutXSQLDA->XSQLDA() == nullptr) return;
  if (FSQLType == stSelect || FSQLType == stSelectForUpdate) return;
  if (FOutXSQLDA->VarCount() == 0) return;
  int32_t outVar = 0;
  for (const TBindPos& pos : EnumerateParams()) {
    const TParamDirection dir = pos.Param->GetParamType();
    if (IsInput(dir)) continue;
    if (outVar >= FOutXSQLDA->VarCount()) break;
    ReadOutParam(pos, FOutXSQLDA->GetSQLVars(outVar++));
  }
}

void TGDSCommand::ReadOutParam(const TBindPos& Pos, TSQLVARAccessor& V) {
  TIBCParamDesc& p = *Pos.Param;
  const int32_t i = Pos.Item;
  const uint16_t t = p.GetDataType();
  const bool isNull = p.GetItemNull(i);
  int32_t cells[2] = {0, 0};
  switch (V.sqltype()) {
    case IBC_SQL_TIME:
    case IBC_SQL_DATE:
    case IBC_SQL_TIMESTAMP: {
      if (isNull || p.ValuePtr(i) == nullptr) break;
      std::memcpy(cells, p.InternalValuePtr(i), V.sqltype() == IBC_SQL_TIMESTAMP ? 8 : 4);
      const TDateTime value = V.sqltype() == IBC_SQL_TIME ? IBCClasses::IBCTimeToDateTime(cells[0])
                              : V.sqltype() == IBC_SQL_DATE
                                  ? IBCClasses::IBCDateToDateTime(cells[0])
                                  : IBCClasses::IBCTimeStampToDateTime(cells[0], cells[1]);
      std::memcpy(p.ValuePtr(i), &value, sizeof value);
      break;
    }
    case IBC_SQL_VARYING:
    case IBC_SQL_TEXT:
      if (!isNull) ReadOutText(Pos, V);
      break;
    case IBC_SQL_INT64:
      if (t == dtBCD && !isNull) {
        int64_t scaled;
        std::memcpy(&scaled, p.InternalValuePtr(i), sizeof scaled);
        const TBcd value = Bcd::IntegerToBcd(scaled, -V.sqlscale());
        std::memcpy(p.ValuePtr(i), &value, sizeof value);
      }
      break;
    case IBC_SQL_LONG:
      if (t == dtUInt16 && !isNull) {
        const auto value = static_cast<uint16_t>(FWideInts[Pos.Index]);
        std::memcpy(p.ValuePtr(i), &value, sizeof value);
      }
      break;
    default: break;
  }
  if (MemData::IsBlobType(t)) {
    auto* blob = dynamic_cast<TIBCBlob*>(p.GetAsObject(i));
    if (blob == nullptr) return;
    blob->SetStreamed(FStreamedBlobs);
    blob->SetColumnCodePage(GDSConnection()->ColumnCodePage(p.ColumnCharset()));
    blob->CloseBlob();
    if (FCacheBlobs && !isNull) blob->ReadBlob();
  } else if (t == dtArray) {
    auto* array = dynamic_cast<TCustomIBCArray*>(p.GetAsObject(i));
    if (array == nullptr) return;
    array->SetCached(FCacheArrays);
    if (FCacheArrays && !isNull) array->ReadArray();
  }
}

// A text output: the server's bytes (after the 16-bit length of a
// VARCHAR; of a described CHAR, those up to its last character, see
// TIBCParamDesc::FixedChars) into the value item from the same offset,
// trimmed when asked, decoded from UTF-8 on Unicode connections (cut to
// what the item holds, never half a surrogate pair) and from the
// connection's character set into a UTF-16 item on other connections
// (only padding blanks are cut there), and zero-terminated within the
// item.
void TGDSCommand::ReadOutText(const TBindPos& Pos, TSQLVARAccessor& V) {
  TIBCParamDesc& p = *Pos.Param;
  const int32_t i = Pos.Item;
  const uint16_t t = p.GetDataType();
  TGDSConnection* conn = GDSConnection();
  const bool varying = V.sqltype() == IBC_SQL_VARYING;
  const size_t offset = varying ? 2 : 0;
  const bool unicode = conn->UseUnicode();
  // Unicode texts and UTF-16 outputs of other connections arrive in a
  // conversion buffer (see BindText).
  const bool converted = p.InternalValue(i) != nullptr && (!unicode || (V.sqlsubtype() & 0xFF) != csOctets);
  const char* source = static_cast<const char*>(converted ? p.InternalValue(i) : p.ValuePtr(i));
  auto* item = static_cast<char*>(p.ValuePtr(i));
  if (source == nullptr || item == nullptr) return;
  const size_t capacity = converted ? size_t(p.InternalSize()) : size_t(p.ValueSize());
  size_t length = V.sqllen();
  if (varying) {
    uint16_t n;
    std::memcpy(&n, source, 2);
    length = n;
  }
  length = std::min(length, capacity > offset ? capacity - offset : 0);
  const bool fixed = t == dtFixedChar || t == dtFixedWideChar;
  if (fixed)
    length = size_t(p.FixedChars().ValueBytes(reinterpret_cast<const uint8_t*>(source + offset), int32_t(length)));
  if (fixed && FTrimFixedChar) length = MemUtils::WithoutTrailingBlanks<char>(source + offset, length);
  const std::string bytes(source + offset, length);
  const bool wide = t == dtWideString || t == dtFixedWideChar || t == dtGuid;
  const size_t room = p.ValueSize() > int32_t(offset) ? p.ValueSize() - offset : 0;
  if (room == 0) return;
  if (wide) {
    std::u16string text;
    if (!unicode)
      text = IBCCall::CodePageToString(bytes, conn->ColumnTextCodePage(p.ColumnCharset()));
    else
      text = converted ? FromUtf8(bytes) : IBCCall::AnsiToString(bytes);
    const size_t units =
        unicode ? FittingUnits(text, room / 2 - 1) : FittingText(p, Pos.Index, text, room / 2 - 1);
    std::memcpy(item + offset, text.data(), units * 2);
    std::memset(item + offset + units * 2, 0, 2);
  } else if (converted && unicode) {
    const std::string ansi = IBCCall::StringToAnsi(FromUtf8(bytes));
    const size_t n = std::min(ansi.size(), room - 1);
    std::memcpy(item + offset, ansi.data(), n);
    item[offset + n] = 0;
  } else {
    const size_t n = std::min(length, room - 1);
    if (item + offset != source + offset) std::memmove(item + offset, source + offset, n);
    item[offset + n] = 0;
  }
}

}  // namespace dbx
