/* MemDataSort: TMemData's sort order by IndexFieldNames; see MemDataList.h.
 *
 * The list is sorted in place by relinking its items (a merge sort: stable,
 * no allocation, and safe with comparisons that are not strictly
 * transitive, such as the tolerant date-time and float comparisons). A
 * record that changes or arrives later is moved to its place one neighbour
 * at a time. The first full renumbering after sorting began keeps every
 * item's former number in SavedOrder, so that dropping the sort columns
 * restores the order the records had before. */
#include <utility>

#include "core/AsciiText.h"
#include "core/CRParser.h"
#include "core/Exceptions.h"
#include "core/MemDataList.h"

namespace dbx {

namespace {

constexpr int kSemicolon = 17;
constexpr int kComma = 12;
constexpr int kLeftBracket = 23;
constexpr int kRightBracket = 25;

[[noreturn]] void RaiseInvalidFormat() { throw Exception(u"Invalid IndexFieldNames format!"); }

bool IsBlankText(const std::u16string& Text) {
  for (char16_t ch : Text)
    if (ch > u' ') return false;
  return true;
}

// Name without its enclosing quotes: double quotes around at least two
// characters, apostrophes around more than two; empty when not quoted so.
std::u16string Unquoted(const std::u16string& Name) {
  const size_t n = Name.size();
  if (n >= 2 && Name.front() == u'"' && Name.back() == u'"') return Name.substr(1, n - 2);
  if (n > 2 && Name.front() == u'\'' && Name.back() == u'\'') return Name.substr(1, n - 2);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Sort columns

void TMemData::InitSortColumn(TSortColumn& SortColumn) {
  SortColumn.DescendingOrder = false;
  SortColumn.SortType = stCaseSensitive;
}

TCompareOptions TMemData::GetSortOptions(const TSortColumn& SortColumn) {
  switch (SortColumn.SortType) {
    case stCaseInsensitive: return TCompareOptions{coCaseInsensitive};
    case stBinary: return TCompareOptions{coOrdinalCompare};
    default: return TCompareOptions{};
  }
}

void TMemData::ClearIndexFields() {
  FCalcRecBuf.clear();
  FCalcRecBuf2.clear();
  FIndexFields.Clear();
}

void TMemData::UpdateIndexFields() {
  ClearIndexFields();
  TCRObjectList<TSortColumn> columns;
  BuildIndexFields(FIndexFieldNames, columns);
  FIndexFields = std::move(columns);
}

void TMemData::BuildIndexFields(const std::u16string& Text, TCRObjectList<TSortColumn>& Columns) {
  if (IsBlankText(Text)) return;
  std::unique_ptr<TParser> parser = TParser::Create(Text);
  parser->SetQuotedString(true);
  std::u16string lexem;
  int code = parser->GetNext(lexem);
  while (code != 0) {
    if (code != lkIdent && code != lkNumber && code != lkString && code != kLeftBracket) RaiseInvalidFormat();
    std::u16string name = lexem;
    if (code == kLeftBracket) {
      name.clear();
      parser->SetOmitBlank(false);
      while ((code = parser->GetNext(lexem)) != 0 && code != kRightBracket) name += lexem;
      parser->SetOmitBlank(true);
    }
    TFieldDesc* field = FindField(name);
    if (!field) {
      const std::u16string bare = Unquoted(name);
      field = bare.empty() ? nullptr : FindField(bare);
      if (!field) FieldByName(name);  // raises "Field ... not found"
    }
    auto column = std::make_unique<TSortColumn>();
    column->FieldDesc = field;
    InitSortColumn(*column);
    bool direction = false, kind = false;
    while ((code = parser->GetNext(lexem)) != 0 && code != kSemicolon && code != kComma) {
      if (code != lkIdent) RaiseInvalidFormat();
      auto is = [&lexem](std::u16string_view word) { return AsciiText::EqualsIgnoreCase(lexem, word); };
      if (!direction && (is(u"ASC") || is(u"DESC"))) {
        column->DescendingOrder = is(u"DESC");
        direction = true;
      } else if (!kind && (is(u"CS") || is(u"CIS") || is(u"BIN"))) {
        column->SortType = is(u"CS") ? stCaseSensitive : (is(u"CIS") ? stCaseInsensitive : stBinary);
        kind = true;
      } else {
        RaiseInvalidFormat();
      }
    }
    Columns.Add(std::move(column));
    if (code != 0) code = parser->GetNext(lexem);
  }
}

void TMemData::SetIndexFieldNames(const std::u16string& Value) {
  if (Value == FIndexFieldNames) return;
  if (FActive || FPrepared) {
    // Checked against the fields before anything changes.
    TCRObjectList<TSortColumn> columns;
    BuildIndexFields(Value, columns);
    ClearIndexFields();
    FIndexFields = std::move(columns);
    FIndexFieldNames = Value;
    if (FActive) SortItems();
    return;
  }
  FIndexFieldNames = Value;
}

// ---------------------------------------------------------------------------
// Comparing

int32_t TMemData::CompareRecords(void* RecBuf1, void* RecBuf2) {
  bool calcFilled = false;
  for (int i = 0; i < FIndexFields.Count(); ++i) {
    const TSortColumn& column = *FIndexFields[i];
    void* rec1 = RecBuf1;
    void* rec2 = RecBuf2;
    if (column.FieldDesc->FieldDescKind() == fdkCalculated && OnGetCachedBuffer) {
      const size_t size = static_cast<size_t>(FRecordSize + FCalcRecordSize);
      if (!calcFilled) {
        FCalcRecBuf.resize(size);
        FCalcRecBuf2.resize(size);
        OnGetCachedBuffer(FCalcRecBuf.data(), RecBuf1);
        OnGetCachedBuffer(FCalcRecBuf2.data(), RecBuf2);
        calcFilled = true;
      }
      rec1 = FCalcRecBuf.data();
      rec2 = FCalcRecBuf2.data();
    }
    int32_t result = CompareFields(rec1, rec2, column.FieldDesc, GetSortOptions(column), false);
    if (result != 0) return column.DescendingOrder ? -result : result;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sorting

template <class Less>
void TMemData::MergeSort(Less less) {
  // Bottom-up merge sort over the Next links; Prev links and the ends are
  // rebuilt afterwards.
  TItemHeader* head = FFirstItem;
  for (size_t width = 1;; width *= 2) {
    // Members of the packed header are only reached through the item,
    // never through a pointer to the member.
    TItemHeader* result = nullptr;
    TItemHeader* tail = nullptr;
    size_t merges = 0;
    TItemHeader* rest = head;
    while (rest) {
      ++merges;
      TItemHeader* left = rest;
      TItemHeader* right = left;
      size_t leftSize = 0;
      while (right && leftSize < width) right = right->Next, ++leftSize;
      size_t rightSize = width;
      while (leftSize > 0 || (rightSize > 0 && right)) {
        const bool takeLeft = leftSize > 0 && (rightSize == 0 || !right || !less(right, left));
        TItemHeader*& from = takeLeft ? left : right;
        TItemHeader* item = from;
        from = from->Next;
        takeLeft ? --leftSize : --rightSize;
        if (tail)
          tail->Next = item;
        else
          result = item;
        tail = item;
      }
      rest = right;
    }
    if (tail) tail->Next = nullptr;
    head = result;
    if (merges <= 1) break;
  }
  TItemHeader* prev = nullptr;
  for (TItemHeader* item = head; item; item = item->Next) {
    item->Prev = prev;
    prev = item;
  }
  FFirstItem = head;
  FLastItem = prev;
}

void TMemData::SortItems() {
  if (!FFirstItem || (FIndexFields.Count() == 0 && !FOrderSaved)) return;
  if (FIndexFields.Count() > 0) {
    if (!FOrderSaved) {
      // The natural order, kept for restoring it.
      int32_t position = 0;
      for (TItemHeader* item = FFirstItem; item; item = item->Next) item->SavedOrder = ++position;
      FOrderSaved = true;
    }
    MergeSort([this](TItemHeader* a, TItemHeader* b) { return CompareItems(a, b) < 0; });
    ReorderItems(nullptr, roFull);
    return;
  }
  // Records added after the numbers were saved (0 or below) go last.
  MergeSort([](TItemHeader* a, TItemHeader* b) {
    const int32_t s1 = a->SavedOrder, s2 = b->SavedOrder;
    if (s1 <= 0 || s2 <= 0) return s1 > 0 && s2 <= 0;
    return s1 < s2;
  });
  ReorderItems(nullptr, roFull);
  FOrderSaved = false;
}

void TMemData::SwapWithNext(TItemHeader* Item) {
  TItemHeader* next = Item->Next;
  TItemHeader* before = Item->Prev;
  TItemHeader* after = next->Next;
  if (before)
    before->Next = next;
  else
    FFirstItem = next;
  if (after)
    after->Prev = Item;
  else
    FLastItem = Item;
  next->Prev = before;
  next->Next = Item;
  Item->Prev = next;
  Item->Next = after;
}

bool TMemData::MoveToSortedPlace(TItemHeader* Item) {
  bool moved = false;
  while (Item->Prev && CompareItems(Item, Item->Prev) < 0) SwapWithNext(Item->Prev), moved = true;
  if (moved) return true;
  while (Item->Next && CompareItems(Item, Item->Next) > 0) SwapWithNext(Item), moved = true;
  return moved;
}

}  // namespace dbx
