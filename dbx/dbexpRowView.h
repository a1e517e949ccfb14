/* dbexpRowView: how a reader reads its columns. A plan per column, made
 * once for the layout of the cursor's record store, says everything a
 * value read would otherwise look up again: the framework type the column
 * reports, where its value lies in a record and in which form the store
 * keeps it, how null is told, and for texts the room of the framework's
 * buffer. A read takes the plan and the record of the store's current item
 * (the row view: a forward-only reader copies no record) and turns the
 * value into a TDBXValue, or copies the text, straight from the record.
 *
 * The forms (TColumnForm) cover the pairs of a store type and a reported
 * framework type whose value the cursor's own column path
 * (TMemSQLCursor::GetColumnData) gives in the same way; every other column
 * (child fields, blobs, bytes, objects, variants, texts on the string heap
 * or with line-end conversion) is planned as TColumnForm::Store and read
 * through that path, so every value reads exactly as it does there.
 *
 * Null: a column whose store tells null by an indicator alone
 * (TData::GetNullIndicator) is null when the indicator holds the store's
 * null value; any other asks the store (TData::GetNull). */
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/Inlining.h"
#include "core/Bcd.h"
#include "core/MemData.h"
#include "core/MemDataStore.h"
#include "core/MemUtils.h"
#include "core/SqlTimeStamp.h"
#include "core/Unaligned.h"
#include "dbx/DBXTypeConv.h"
#include "dbx/DBXValue.h"

namespace dbx {

// How a reader's 8-bit texts read as UTF-16 where the reader's owner says
// so (TMemSQLCursor::SetTextDecoder): the text of the bytes of field
// FieldNo (from 1) of the reader's store.
using TTextDecoder = std::function<std::u16string(std::string_view Bytes, std::int32_t FieldNo)>;

// How a column's value is read from a record.
enum class TColumnForm : std::uint8_t {
  Store,  // through the cursor's column path
  Int16,  // 16 bits read as a signed integer (also a scaled SMALLINT reported as a 32-bit one)
  Int32,
  Int64,
  Int64AsDecimal,  // a 64-bit integer reported as a decimal
  UInt32,
  Single,
  Double,
  Decimal,   // a TBcd, normalised to the column's precision and scale
  Boolean,   // 16 bits, the lowest one counts
  DateTime,  // a date-time double read as a timestamp
  Date,      // a date-time double read as its day number
  Time,      // a date-time double read as its milliseconds of the day
  Text,      // 8-bit text in the record
  WideText,  // UTF-16 text in the record
};

// What the plan of a column is made from: the field, what the cursor
// reports of it, and the store's settings that decide the form.
struct TColumnFacts {
  TFieldDesc* Field = nullptr;
  std::int32_t Type = 0;       // framework type (getColumnType)
  std::int32_t Precision = 0;  // GetColPrecision / GetColScale: a decimal's normalisation
  std::int32_t Scale = 0;
  std::uint32_t ColLength = 0;  // GetColLength: a text's buffer, the terminator included
  TTypeConvSettings Settings;
  bool ConvertEOL = false;  // the store converts line ends in texts
};

class TColumnPlan {
 public:
  TColumnPlan() = default;
  // The plan of Facts.Field in records of Store.
  TColumnPlan(const TColumnFacts& Facts, const TData& Store);

  TFieldDesc* Field() const noexcept { return FField; }
  // The framework type the column reports.
  std::int32_t Type() const noexcept { return FType; }
  TColumnForm Form() const noexcept { return FForm; }
  // The type has a value of fixed size (numbers, dates, times, timestamps).
  bool FixedSize() const noexcept { return FFixedSize; }
  // 1 for an 8-bit text field, 2 for a UTF-16 one, 0 for any other.
  std::uint8_t TextUnit() const noexcept { return FTextUnit; }
  // Units a text column's framework buffer holds before its terminator.
  std::int32_t TextRoom() const noexcept { return FTextRoom; }

  // Null in Record (a record of the store the plan was made for).
  bool IsNull(std::uint8_t* Record, TData& Store) const {
    if (FNullWidth == 0) return Store.GetNull(FField, Record);
    return IndicatorSaysNull(Record);
  }
  // The value of a column of a number, date or timestamp form (not Store,
  // not a text) in Record, which holds one, into Value.
  void Read(const std::uint8_t* Record, TDBXValue& Value) const;
  // The value in Record read straight as the host's value of the getter
  // of framework type Want (TDBXValue::ToHost<Want>, T its type): true,
  // with Null set and Value written when not null, for a column whose null
  // an indicator tells and whose form that getter reads (Reads), where Read
  // and ToHost give the same value and refuse nothing; false, with Value
  // untouched, for any other column and for a value the general way
  // answers otherwise (one out of the host type's range, which ToHost
  // refuses; a stored date-time of no day of the calendar).
  template <std::int32_t Want, class T>
  DBX_HOT bool ReadInPlace(const std::uint8_t* Record, T& Value, bool& Null) const noexcept {
    if (FNullWidth == 0 || !Reads<Want>(FForm)) return false;
    Null = IndicatorSaysNull(Record);
    return Null || TakeInPlace<Want>(Record + FOffset, Value);
  }
  // The text of a column of a text form in Record, which holds one: at
  // most the field's length up to a zero unit, its trailing blanks dropped
  // when Store trims texts of its kind (fixed or variable), cut to the room
  // of the framework's buffer, then a zero unit, into Dest (any alignment).
  void CopyText(const std::uint8_t* Record, const TData& Store, void* Dest) const;
  // A column of the text form of units Ch (char: an 8-bit text, char16_t:
  // UTF-16) whose null an indicator tells: its reads call nothing
  // (IndicatesNull, CopyTextOf).
  template <class Ch>
  bool ReadsTextInPlace() const noexcept {
    static_assert(sizeof(Ch) == 1 || sizeof(Ch) == 2);
    return FNullWidth != 0 && FForm == (sizeof(Ch) == 1 ? TColumnForm::Text : TColumnForm::WideText);
  }
  // Null in Record, for a column whose null an indicator tells.
  bool IndicatesNull(const std::uint8_t* Record) const noexcept { return IndicatorSaysNull(Record); }
  // CopyText for a column of ReadsTextInPlace<Ch>, into the host's buffer
  // Dest (any alignment). Calls nothing for a text of at most kShortText
  // bytes.
  template <class Ch>
  void CopyTextOf(const std::uint8_t* Record, const TData& Store, void* Dest) const noexcept {
    const std::uint8_t* text = Record + FOffset;
    const bool trim = FFixed ? Store.TrimFixedChar() : Store.TrimVarChar();
    std::int32_t n = TextUnits<Ch>(text, FLength);
    if (trim) n = MemUtils::WithoutTrailingBlanks<Ch>(text, n);
    const auto bytes = static_cast<std::size_t>(std::min(n, FTextRoom)) * sizeof(Ch);
    auto* dest = static_cast<std::uint8_t*>(Dest);
    CopyBytes(text, bytes, dest);
    dbx::Store(dest + bytes, Ch(0));
  }
  // The longest text, in bytes, that a text read copies a word at a time;
  // a longer one is copied by the C library.
  static constexpr std::size_t kShortText = 64;

 private:
  static TColumnForm FormOf(const TColumnFacts& Facts, std::uint16_t DataType);

  // Text scans a 64-bit word at a time: the word with 1 in the lowest bit
  // of every unit of Ch, and the units of a word.
  template <class Ch>
  static constexpr std::uint64_t kUnitLows = ~std::uint64_t(0) / ((std::uint64_t(1) << (8 * sizeof(Ch))) - 1);
  template <class Ch>
  static constexpr std::int32_t kUnitsPerWord = 8 / sizeof(Ch);
  // The units of Ch in Text before its first zero unit, at most Length.
  template <class Ch>
  static std::int32_t TextUnits(const std::uint8_t* Text, std::int32_t Length) noexcept {
    static_assert(std::endian::native == std::endian::little, "the lowest unit of a word comes first");
    constexpr std::uint64_t lows = kUnitLows<Ch>, highs = lows << (8 * sizeof(Ch) - 1);
    constexpr std::int32_t per = kUnitsPerWord<Ch>;
    std::int32_t n = 0;
    for (; n <= Length - per; n += per) {
      const auto word = Load<std::uint64_t>(Text + static_cast<std::size_t>(n) * sizeof(Ch));
      // The lowest bit set marks the first zero unit: a borrow only runs
      // upwards from a zero unit.
      if (const std::uint64_t zeros = (word - lows) & ~word & highs; zeros != 0)
        return n + static_cast<std::int32_t>(std::countr_zero(zeros) / (8 * sizeof(Ch)));
    }
    while (n < Length && Load<Ch>(Text + static_cast<std::size_t>(n) * sizeof(Ch)) != 0) ++n;
    return n;
  }
  // Bytes bytes from Source to Dest (apart from it): up to kShortText a
  // word at a time, the last word or half word overlapping the one before.
  static void CopyBytes(const std::uint8_t* Source, std::size_t Bytes, std::uint8_t* Dest) noexcept {
    if (Bytes > kShortText) {
      std::memcpy(Dest, Source, Bytes);
    } else if (Bytes >= 8) {
      for (std::size_t k = 0; k + 8 < Bytes; k += 8) dbx::Store(Dest + k, Load<std::uint64_t>(Source + k));
      dbx::Store(Dest + Bytes - 8, Load<std::uint64_t>(Source + Bytes - 8));
    } else if (Bytes >= 4) {
      dbx::Store(Dest, Load<std::uint32_t>(Source));
      dbx::Store(Dest + Bytes - 4, Load<std::uint32_t>(Source + Bytes - 4));
    } else if (Bytes >= 2) {
      dbx::Store(Dest, Load<std::uint16_t>(Source));
      dbx::Store(Dest + Bytes - 2, Load<std::uint16_t>(Source + Bytes - 2));
    } else if (Bytes == 1) {
      Dest[0] = Source[0];
    }
  }

  bool IndicatorSaysNull(const std::uint8_t* Record) const noexcept {
    return (FNullWidth == 2 ? Load<std::int16_t>(Record + FNullOffset) : Record[FNullOffset]) == FNullValue;
  }

  // The forms whose value the getter of framework type Want reads
  // straight: a date, time or timestamp getter its own form, the decimal
  // getter the decimal forms, the float getters every other number form,
  // the Boolean and integer getters the integer forms.
  static constexpr bool IsIntegerForm(TColumnForm Form) noexcept {
    return Form == TColumnForm::Int16 || Form == TColumnForm::Int32 || Form == TColumnForm::Int64 ||
           Form == TColumnForm::UInt32 || Form == TColumnForm::Boolean;
  }
  template <std::int32_t Want>
  static constexpr bool Reads(TColumnForm Form) noexcept {
    switch (Want) {
      case fldDATETIME: return Form == TColumnForm::DateTime;
      case fldDATE: return Form == TColumnForm::Date;
      case fldTIME: return Form == TColumnForm::Time;
      case fldBCD: return Form == TColumnForm::Decimal || Form == TColumnForm::Int64AsDecimal;
      case fldSINGLE:
      case fldFLOAT: return IsIntegerForm(Form) || Form == TColumnForm::Single || Form == TColumnForm::Double;
      default: return IsIntegerForm(Form);
    }
  }

  // Put(V) with V the value at P of a number form (not a decimal) in its
  // own type of the machine, a Boolean's as 0 or 1; false for any other
  // form. Read and the straight reads take a form's number from here.
  template <class Put>
  DBX_HOT bool TakeNumber(const std::uint8_t* P, Put&& put) const noexcept {
    switch (FForm) {
      case TColumnForm::Int16: return put(Load<std::int16_t>(P));
      case TColumnForm::Int32: return put(Load<std::int32_t>(P));
      case TColumnForm::Int64: return put(Load<std::int64_t>(P));
      case TColumnForm::UInt32: return put(Load<std::uint32_t>(P));
      case TColumnForm::Boolean: return put(static_cast<std::int32_t>(Load<std::uint16_t>(P) & 1u));
      case TColumnForm::Single: return put(Load<float>(P));
      case TColumnForm::Double: return put(Load<double>(P));
      default: return false;
    }
  }
  void Take(const std::uint8_t* P, TBcd& Value) const;
  void Take(const std::uint8_t* P, TSQLTimeStamp& Value) const;

  // The reads of ReadInPlace: true with Value written, false with nothing
  // written for a value the general way answers otherwise. A number is
  // narrowed as ToHost narrows it; a decimal already in its column's
  // normal form is a copy; a date-time of the calendar is split inline.
  template <std::int32_t Want, class T>
  DBX_HOT bool TakeInPlace(const std::uint8_t* P, T& Value) const noexcept {
    if constexpr (Want == fldBCD) {
      if (FForm == TColumnForm::Int64AsDecimal) [[unlikely]] {
        Bcd::StoreIntegerToBcd(&Value, Load<std::int64_t>(P), 0);
        return true;
      }
      std::memcpy(&Value, P, sizeof Value);
      // An invalid record is handed on as it is.
      if (!DBXTypeConv::IsNormalBcd(P, FScale)) [[unlikely]]
        DBXTypeConv::NormaliseAnyBcd(Value, FPrecision, FScale);
      return true;
    } else if constexpr (Want == fldDATETIME) {
      return SqlTimeStamp::TrySplitDateTimeToSQLTimeStamp(Load<double>(P), Value);
    } else if constexpr (Want == fldDATE || Want == fldTIME) {
      std::int64_t day;
      std::uint32_t msecs;
      if (!SqlTimeStamp::TrySplitDateTime(Load<double>(P), day, msecs)) return false;
      Value = static_cast<T>(Want == fldDATE ? MemUtils::kZeroDateDay + day : msecs);
      return true;
    } else {
      return TakeNumber(P, [&Value](auto V) { return TDBXValue::Narrow<Want>(V, Value); });
    }
  }

  TFieldDesc* FField = nullptr;
  std::int32_t FType = 0;
  std::int32_t FOffset = 0;
  std::int32_t FNullOffset = 0;
  std::int16_t FNullValue = 0;
  std::uint8_t FNullWidth = 0;  // 0: the store tells
  TColumnForm FForm = TColumnForm::Store;
  std::uint8_t FTextUnit = 0;
  bool FFixed = false;  // a fixed-length text
  bool FFixedSize = false;
  std::int32_t FPrecision = 0;
  std::int32_t FScale = 0;
  std::int32_t FLength = 0;    // the field's length (characters, bytes)
  std::int32_t FTextRoom = 0;  // units the framework's buffer holds before its terminator
};

}  // namespace dbx
