/* dbexpRowView: the column plan and its reads. See dbexpRowView.h. */
#include "dbx/dbexpRowView.h"

#include <algorithm>

#include "core/Bcd.h"
#include "core/MemUtils.h"
#include "core/Unaligned.h"
#include "core/SqlTimeStamp.h"

namespace dbx {

namespace {

// The framework types whose value the scalar getters refuse at once: they
// have no value of fixed size.
bool HasFixedSize(std::int32_t Type) noexcept {
  // Only text, blob, byte, object and variant types answer false; every other type, including one
  // not listed here, counts as fixed size.
  switch (Type) {
    case fldZSTRING:
    case fldWIDESTRING:
    case fldBLOB:
    case fldBYTES:
    case fldVARBYTES:
    case fldADT:
    case fldARRAY:
    case fldREF:
    case fldTABLE:
    case fldCURSOR:
    case fldVARIANT: return false;
    default: return true;
  }
}

// The width in bytes of one text unit: the extended string types count like the plain ones, and 0
// marks a field that holds no text.
std::uint8_t TextUnitOf(std::uint16_t DataType) noexcept {
  switch (DataType) {
    case dtString:
    case dtExtString: return 1;
    case dtWideString:
    case dtExtWideString: return 2;
    default: return 0;
  }
}

}  // namespace

// Child fields and non-data fields always go through the store path. Each case pairs the store's
// data type with the framework type the cursor reports, and any pair not listed falls back to
// Store. For example, dtInt64 reported as fldFMTBCD with EnableLargeint off becomes
// Int64AsDecimal.
TColumnForm TColumnPlan::FormOf(const TColumnFacts& Facts, std::uint16_t DataType) {
  const TFieldDesc& field = *Facts.Field;
  if (field.HasParent() || field.FieldDescKind() != fdkData) return TColumnForm::Store;
  const std::int32_t type = Facts.Type;
  const bool decimal = type == fldBCD || type == fldFMTBCD;
  switch (DataType) {
    // The InterBase cursor reports a scaled SMALLINT as a 32-bit integer
    // and widens its value.
    case dtInt16: return type == fldINT16 || type == fldINT32 ? TColumnForm::Int16 : TColumnForm::Store;
    case dtInt32: return type == fldINT32 ? TColumnForm::Int32 : TColumnForm::Store;
    case dtInt64:
      // With large integers enabled, only a column reported as fldINT64 is read straight. Without
      // them, a 64-bit integer reported as a decimal is turned into a TBcd on each read.
      if (Facts.Settings.EnableLargeint) return type == fldINT64 ? TColumnForm::Int64 : TColumnForm::Store;
      return decimal ? TColumnForm::Int64AsDecimal : TColumnForm::Store;
    // Unsigned 16-bit values are reported as signed ones.
    case dtUInt16: return type == fldINT16 ? TColumnForm::Int16 : TColumnForm::Store;
    case dtUInt32: return type == fldUINT32 ? TColumnForm::UInt32 : TColumnForm::Store;
    case dtSingle:
      // Frameworks without singles read them as doubles.
      return type == (Facts.Settings.OldFramework() ? fldFLOAT : fldSINGLE) ? TColumnForm::Single
                                                                            : TColumnForm::Store;
    case dtFloat: return type == fldFLOAT ? TColumnForm::Double : TColumnForm::Store;
    case dtBCD: return decimal ? TColumnForm::Decimal : TColumnForm::Store;
    case dtBoolean: return type == fldBOOL ? TColumnForm::Boolean : TColumnForm::Store;
    case dtDateTime: return type == fldDATETIME ? TColumnForm::DateTime : TColumnForm::Store;
    case dtDate: return type == fldDATE ? TColumnForm::Date : TColumnForm::Store;
    case dtTime: return type == fldTIME ? TColumnForm::Time : TColumnForm::Store;
    // A text whose line ends the store converts differs from its record bytes, so it must go
    // through the store path.
    case dtString: return Facts.ConvertEOL ? TColumnForm::Store : TColumnForm::Text;
    case dtWideString: return Facts.ConvertEOL ? TColumnForm::Store : TColumnForm::WideText;
    default: return TColumnForm::Store;
  }
}

// A ColLength of 0 is taken as 1, so TextRoom becomes 0 rather than wrapping around. For example,
// a ColLength of 21 leaves room for 20 units.
TColumnPlan::TColumnPlan(const TColumnFacts& Facts, const TData& Store)
    : FField(Facts.Field),
      FType(Facts.Type),
      FTextUnit(TextUnitOf(Facts.Field->DataType())),
      FFixed(Facts.Field->Fixed()),
      FFixedSize(HasFixedSize(Facts.Type)),
      FPrecision(Facts.Precision),
      FScale(Facts.Scale),
      FLength(Facts.Field->Length()),
      FTextRoom(static_cast<std::int32_t>(std::max<std::uint32_t>(Facts.ColLength, 1) - 1)) {
  FForm = FormOf(Facts, Facts.Field->DataType());
  // A Store-form column keeps offset 0 and null width 0, so IsNull asks the store and ReadInPlace
  // refuses the column.
  if (FForm == TColumnForm::Store) return;
  FOffset = FField->Offset();
  TData::TNullIndicator indicator;
  // Without an indicator FNullWidth stays 0, and null is then read through TData::GetNull.
  if (Store.GetNullIndicator(*FField, indicator)) {
    FNullOffset = indicator.Offset;
    FNullValue = indicator.NullValue;
    FNullWidth = indicator.Width;
  }
}

// Number forms are handled first: floats become SetFloat and integers SetInteger, with a Boolean's
// value given as 0 or 1. Decimal and date forms follow the number forms.
void TColumnPlan::Read(const std::uint8_t* Record, TDBXValue& Value) const {
  const std::uint8_t* p = Record + FOffset;
  const bool number = TakeNumber(p, [&Value](auto V) {
    if constexpr (std::is_floating_point_v<decltype(V)>)
      Value.SetFloat(V);
    else
      Value.SetInteger(V);
    return true;
  });
  if (number) return;
  switch (FForm) {
    case TColumnForm::Int64AsDecimal:
    case TColumnForm::Decimal: {
      TBcd bcd;
      Take(p, bcd);
      Value.SetDecimal(bcd);
      return;
    }
    case TColumnForm::DateTime: {
      TSQLTimeStamp ts;
      Take(p, ts);
      Value.SetTimeStamp(ts);
      return;
    }
    // The stored date-time double is split once, and the Date form keeps the day while the Time
    // form keeps the milliseconds.
    case TColumnForm::Date: Value.SetDate(MemUtils::DateTimeToTimeStamp(Load<double>(p)).Date); return;
    case TColumnForm::Time: Value.SetTime(MemUtils::DateTimeToTimeStamp(Load<double>(p)).Time); return;
    // Text and Store forms are not read here, so Value is cleared.
    default: Value = {}; return;
  }
}

void TColumnPlan::Take(const std::uint8_t* P, TBcd& Value) const {
  // The 64-bit integer is converted exactly and skips normalisation; a stored TBcd is normalised
  // to the column's precision and scale.
  if (FForm == TColumnForm::Int64AsDecimal) {
    Value = Bcd::IntegerToBcd(Load<std::int64_t>(P));
    return;
  }
  Value = Load<TBcd>(P);
  // An invalid record is handed on as it is.
  DBXTypeConv::NormaliseBcd(Value, FPrecision, FScale);
}

void TColumnPlan::Take(const std::uint8_t* P, TSQLTimeStamp& Value) const {
  // The day and milliseconds the store splits the date-time into, as the
  // column path reads them.
  DBXTypeConv::StoredDateTimeToSQLTimeStamp(Load<double>(P), Value);
}

void TColumnPlan::CopyText(const std::uint8_t* Record, const TData& Store, void* Dest) const {
  // A text unit of 2 takes the UTF-16 copy. Any other unit, including 0, copies bytes.
  if (FTextUnit == 2)
    CopyTextOf<char16_t>(Record, Store, Dest);
  else
    CopyTextOf<char>(Record, Store, Dest);
}

}  // namespace dbx
