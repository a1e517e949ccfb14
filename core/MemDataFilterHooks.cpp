/* MemDataFilterHooks: the record store's side of filter expressions and
 * constraints (TData::SetFilterText ... CheckFieldConstraint); see
 * MemDataStore.h.
 *
 * The filter language (conditions, expression trees, constraints) is not
 * part of this build yet: no condition can be created, so a store has no
 * filter expression and evaluates none. A filter text that is not empty is
 * refused with an error rather than ignored, so no caller believes its
 * records are filtered when they are not. The filter module replaces this
 * file. */
#include "core/MemDataStore.h"

namespace dbx {

namespace {

[[noreturn]] void RaiseNoFilters() {
  throw Exception(u"Filter expressions are not supported by this record store");
}

}  // namespace

void TData::SetFilterText(const std::u16string& Value) {
  if (!Value.empty()) RaiseNoFilters();
}

std::u16string TData::GetFilterText() const { return u""; }

TExpressionNode* TData::FilterExpression() const { return nullptr; }

bool TData::Eval(TExpressionNode* Node, TFieldDesc* ConstraintField, const void* ValuePtr) {
  (void)Node, (void)ConstraintField, (void)ValuePtr;
  RaiseNoFilters();
}

void TData::CreateFilterExpression() {}

void TData::FreeFilterExpression() {}

void TData::CheckFieldConstraint(TFieldDesc* Field, void* RecBuf, const void* Source) {
  (void)Field, (void)RecBuf, (void)Source;
  RaiseNoFilters();
}

}  // namespace dbx
