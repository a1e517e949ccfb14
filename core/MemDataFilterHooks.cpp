/* MemDataFilterHooks: the record store's side of filter expressions
 * (TData::SetFilterText ... Eval, MatchesMask); see MemDataStore.h and
 * MemDataFilter.h.
 *
 * Evaluation of one comparison: the operands' values are read (a field
 * from FilterRecBuf), a text compared with a date field becomes a date,
 * LOWER/UPPER apply, then the case-insensitive switch upper-cases texts,
 * and a null operand is decided before any pattern matching: an ordered
 * comparison with null is False, an equality holds only between nulls.
 *
 * Field constraints are not built: nothing creates one, so a field that
 * carries a constraint is refused rather than written unchecked. */
#include <vector>

#include "core/MemDataAssert.h"
#include "core/MemDataFilter.h"
#include "core/SqlTimeStamp.h"
#include "core/Unicode.h"

namespace dbx {

// The condition object is made once and reused for every later text. The text is parsed only while
// the store is active, so a bad filter set on an inactive store raises no error here; the error
// appears when CreateFilterExpression runs.
void TData::SetFilterText(const std::u16string& Value) {
  if (!FFilterCondition)
    FFilterCondition = TConditionPtr(new TFilter(this, Value), [](TCondition* c) { delete c; });
  FFilterCondition->SetText(Value);
  if (FActive) FFilterCondition->CreateExpression();
}

std::u16string TData::GetFilterText() const {
  return FFilterCondition ? FFilterCondition->Text() : std::u16string();
}

TExpressionNode* TData::FilterExpression() const {
  return FFilterCondition ? FFilterCondition->Expression() : nullptr;
}

void TData::CreateFilterExpression() {
  if (FFilterCondition) FFilterCondition->CreateExpression();
}

void TData::FreeFilterExpression() {
  if (FFilterCondition) FFilterCondition->FreeExpression();
}

void TData::CheckFieldConstraint(TFieldDesc* Field, void* /*RecBuf*/, const void* /*Source*/) {
  throw Exception(u"Field " + Field->Name() + u" has a constraint this record store cannot check");
}

// --- Pattern matching ---------------------------------------------------------

namespace {

// AnyRun matches a run of any length, including none. AnyOne matches exactly one character.
// Literal matches only its own Ch.
enum class MaskKind : uint8_t { AnyRun, AnyOne, Literal };

struct MaskItem {
  MaskKind Kind;
  char16_t Ch;
};

// % always becomes a run wildcard, and so does *, except that a final * stays literal when
// NoPartialCompare is set. A backslash before _ makes the underscore literal; a backslash before
// anything else is kept as a literal backslash. Example: "a\_b*" with NoPartialCompare gives the
// literals a, _, b, *.
std::vector<MaskItem> ParseMask(std::u16string_view Mask, bool NoPartialCompare) {
  std::vector<MaskItem> items;
  for (size_t j = 0; j < Mask.size(); ++j) {
    const char16_t ch = Mask[j];
    const bool last = j + 1 == Mask.size();
    if (ch == u'%' || (ch == u'*' && !(NoPartialCompare && last)))
      items.push_back({MaskKind::AnyRun, ch});
    else if (ch == u'\\' && !last && Mask[j + 1] == u'_')
      items.push_back({MaskKind::Literal, Mask[++j]});
    else if (ch == u'_')
      items.push_back({MaskKind::AnyOne, ch});
    else
      items.push_back({MaskKind::Literal, ch});
  }
  return items;
}

}  // namespace

// Greedy matching with one back-up point (the last run wildcard): linear in
// practice, quadratic at worst, never exponential.
bool TData::MatchesMask(std::u16string_view Value, std::u16string_view Mask) const {
  // starJ is the last run wildcard seen, and starI is where in Value it began. Example: Value
  // "abcd", mask "a%d": a matches and % sets starJ 1, starI 1. Then b and c each fail against d,
  // so each failure backs up to j 2 with i advanced by one. Finally d matches, j reaches 3, the
  // size of p, and the result is True.
  const std::vector<MaskItem> p = ParseMask(Mask, FilterNoPartialCompare);
  size_t i = 0, j = 0, starJ = SIZE_MAX, starI = 0;
  while (i < Value.size()) {
    if (j < p.size() && p[j].Kind == MaskKind::AnyRun) {
      starJ = j++;
      starI = i;
    } else if (j < p.size() && (p[j].Kind == MaskKind::AnyOne || p[j].Ch == Value[i])) {
      ++i, ++j;
    } else if (starJ != SIZE_MAX) {
      j = starJ + 1;
      i = ++starI;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j].Kind == MaskKind::AnyRun) ++j;
  return j == p.size();
}

// --- Evaluation ---------------------------------------------------------------

namespace {

// This relies on the enum order: t <= ntNoEqual covers the six kinds from ntEqual to ntNoEqual.
bool IsComparison(TExpressionType t) {
  return t <= ntNoEqual || t == ntLike || t == ntNotLike || t == ntIn || t == ntNotIn;
}

// Every data type code from dtDate through dtDateTime counts as a date field.
bool IsDateField(const TExpressionNode* n) {
  return n->NodeType == ntField && n->FieldDesc->DataType() >= dtDate && n->FieldDesc->DataType() <= dtDateTime;
}

bool HasFieldType(const TExpressionNode* n, std::initializer_list<uint16_t> types) {
  if (n->NodeType != ntField) return false;
  for (uint16_t t : types)
    if (n->FieldDesc->DataType() == t) return true;
  return false;
}

// A non-string value passes through unchanged. A string is parsed with the current format settings
// first and handed to AsDateTime only when that parse fails.
Variant ToDate(const Variant& v) {
  if (!v.IsStr()) return v;
  TDateTime d;
  const std::u16string s = v.AsWideString();
  if (SqlTimeStamp::TryStrToDateTime(s, d, FormatSettings::Current())) return Variant::FromDate(d);
  return Variant::FromDate(v.AsDateTime());
}

Variant ChangeCase(const Variant& v, bool upper) {
  if (!v.IsStr()) return v;
  const std::u16string s = v.AsWideString();
  return Variant(upper ? Unicode::UpperCase(s) : Unicode::LowerCase(s));
}

// An IN list is upper-cased element by element. A byte array is treated as one value and is not
// walked.
void UpperStrings(Variant& v) {
  if (v.IsArray() && !v.IsByteArray()) {
    for (int32_t k = v.ArrayLowBound(1); k <= v.ArrayHighBound(1); ++k) UpperStrings(v.ElementRef({k}));
    return;
  }
  v = ChangeCase(v, true);
}

// The case function sits in the operand's LeftOperand. A null stays null.
void ApplyCaseFunction(const TExpressionNode* n, Variant& v) {
  const TExpressionNode* f = n->LeftOperand;
  if (f && (f->NodeType == ntLower || f->NodeType == ntUpper) && !v.IsNull())
    v = ChangeCase(v, f->NodeType == ntUpper);
}

// L against one element E of an equality, LIKE or IN comparison.
bool Matches(const TData& Data, TExpressionType Type, const Variant& L, const Variant& E, bool BooleanField) {
  // Nulls are decided here, before any mask. Because EvalComparison inverts the negated kinds,
  // NULL <> 5 is True, while NULL <> NULL is False.
  if (L.IsNull() || E.IsNull()) return L.IsNull() && E.IsNull();
  const bool like = Type == ntLike || Type == ntNotLike;
  // With FilterNoPartialCompare set, only LIKE and NOT LIKE use masks. Otherwise a string on the
  // left, or a string on the right of anything but =, is matched as a mask, so Name = 'A%' is True
  // for every name that starts with A.
  const bool pattern = Data.FilterNoPartialCompare ? like : L.IsStr() || (E.IsStr() && Type != ntEqual);
  if (pattern) return Data.MatchesMask(L.ToStr(), E.ToStr());
  if (BooleanField) return L.AsBoolean() == E.AsBoolean();
  return Variant::Equal(L, E);
}

bool EvalComparison(const TData& Data, TExpressionType Type, const Variant& L, const Variant& R,
                    bool BooleanField) {
  switch (Type) {
    case ntMore:
    case ntLess:
    case ntMoreEqual:
    case ntLessEqual: {
      // An ordered comparison with a null is always False.
      if (L.IsNull() || R.IsNull()) return false;
      const int c = Variant::Compare(L, R);
      return Type == ntMore ? c > 0 : Type == ntLess ? c < 0 : Type == ntMoreEqual ? c >= 0 : c <= 0;
    }
    default: break;
  }
  bool found = false;
  // The list scan stops at the first match. A right side that is not an array is compared as a
  // single element.
  if ((Type == ntIn || Type == ntNotIn) && R.IsArray()) {
    for (int32_t k = R.ArrayLowBound(1); !found && k <= R.ArrayHighBound(1); ++k)
      found = Matches(Data, Type, L, R.GetElement({k}), BooleanField);
  } else {
    found = Matches(Data, Type, L, R, BooleanField);
  }
  // Example: 3 NOT IN (1, 2) gives found False and negated True, so the result is True.
  const bool negated = Type == ntNoEqual || Type == ntNotLike || Type == ntNotIn;
  return found != negated;
}

}  // namespace

// AND and OR short-circuit, so the right branch is skipped once the left decides. When
// ConstraintField and ValuePtr are given, that field's value is decoded from ValuePtr instead of
// from FilterRecBuf.
bool TData::Eval(TExpressionNode* Node, TFieldDesc* ConstraintField, const void* ValuePtr) {
  MEMDATA_ASSERT(Node, u"Filter node is nil");
  switch (Node->NodeType) {
    case ntAnd:
      return Eval(Node->LeftOperand, ConstraintField, ValuePtr) &&
             Eval(Node->RightOperand, ConstraintField, ValuePtr);
    case ntOr:
      return Eval(Node->LeftOperand, ConstraintField, ValuePtr) ||
             Eval(Node->RightOperand, ConstraintField, ValuePtr);
    case ntNot: return !Eval(Node->LeftOperand, ConstraintField, ValuePtr);
    case ntTrue: return true;
    case ntFalse: return false;
    default: break;
  }
  MEMDATA_ASSERT(IsComparison(Node->NodeType) && Node->LeftOperand && Node->RightOperand, u"Invalid filter node");
  const auto value = [&](const TExpressionNode* n) {
    Variant v;
    if (n->NodeType != ntField) return n->Value;
    TFieldDesc* f = n->FieldDesc;
    if (f == ConstraintField && ValuePtr)
      GetDataAsVariant(const_cast<void*>(ValuePtr), f->DataType(), f->SubDataType(), f->Length(), f->HasParent(),
                       f->Fixed(), v, false);
    else
      GetMappedFieldAsVariant(f, FilterRecBuf, v, FFilterUseRollBack, false);
    return v;
  };
  const TExpressionNode* left = Node->LeftOperand;
  const TExpressionNode* right = Node->RightOperand;
  Variant L = value(left), R = value(right);
  // Date conversion works crosswise: a date field on one side turns a text on the other side into
  // a date before the sides are compared.
  if (IsDateField(left)) R = ToDate(R);
  if (IsDateField(right)) L = ToDate(L);
  ApplyCaseFunction(left, L);
  ApplyCaseFunction(right, R);
  if (FilterCaseInsensitive) UpperStrings(L), UpperStrings(R);
  // The comparison is boolean when either side is a dtBoolean field.
  return EvalComparison(*this, Node->NodeType, L, R,
                        HasFieldType(left, {dtBoolean}) || HasFieldType(right, {dtBoolean}));
}

}  // namespace dbx
