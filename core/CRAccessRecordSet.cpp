/* CRAccessRecordSet: TCRRecordSet (see CRAccess.h), the database record
 * set: its command, prepare/open/reopen, the block fetch engine, the
 * navigation of unidirectional mode, the updating table and the record
 * set's property ids.
 *
 * Block engine invariants:
 *   - a fetch block is chained in the store's block manager; its first
 *     RowsObtained items are linked at the end of the item list, the rest
 *     are marked free (and, outside unidirectional mode, put on the free
 *     list once nothing of the fetch can fail any more);
 *   - the block that unidirectional mode reuses never has items on the
 *     free list, so reusing or releasing it never leaves the free list
 *     pointing into it;
 *   - a failed fetch gives its block back and restores the list, counts
 *     and end-of-data flag to what they were before it (unidirectional
 *     mode: the list is emptied, since the reused block held it). */
#include <cstring>
#include <string>

#include "core/CRAccess.h"
#include "core/CRFunctions.h"
#include "core/MemDataBlob.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

constexpr std::u16string_view SFetchBreak = u"Query opening was canceled during data fetching";

// Property 41 is accepted and keeps nothing.
constexpr int prIgnoredRecordSetProp = 41;

}  // namespace

// What a block fetch may have to restore.
struct TCRRecordSet::TListMark {
  TItemHeader* First;
  TItemHeader* Last;
  int32_t RecordCount;
  int32_t RecordNoOffset;
  int32_t RowsFetched;
  bool NoCountData;
  int32_t NextOrder;
};

// ---- Construction and the command ------------------------------------------

TCRRecordSet::TCRRecordSet() = default;

TCRRecordSet::~TCRRecordSet() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close has emptied the store regardless.
  }
  FFetchBuffer.reset();
  FFetchBufferSize = 0;
  FCommand.reset();
}

void TCRRecordSet::Create() {
  FAfterExecFetch = nullptr;
  CreateCommand();
  DBX_ASSERT(FCommand != nullptr, u"CreateCommand made no command");
  FTablesInfo = std::make_unique<TCRTablesInfo>(FCommand->GetTableInfoClass());
  FLongStrings = true;
  FFlatBuffers = true;
}

void TCRRecordSet::SetCommand(std::unique_ptr<TCRCommand> Value) { FCommand = std::move(Value); }

void TCRRecordSet::SetConnection(TCRConnection* Value) { FCommand->SetConnection(Value); }

void TCRRecordSet::SetTransaction(TCRTransaction* Value) { FCommand->SetTransaction(Value); }

void TCRRecordSet::SetSQL(const std::u16string& Value) { FCommand->SetSQL(Value); }

TCRConnection* TCRRecordSet::GetConnection() const noexcept {
  return FCommand ? FCommand->GetConnection() : nullptr;
}

// ---- Prepare, open, close, reopen -------------------------------------------

void TCRRecordSet::InternalPrepare() { FCommand->Prepare(); }

void TCRRecordSet::InternalUnPrepare() { FCommand->Unprepare(); }

void TCRRecordSet::Prepare() {
  if (FPrepared) return;
  try {
    TMemData::Prepare();
    if (NeedInitFieldsOnPrepare()) InitFields();
  } catch (...) {
    FPrepared = false;
    try {
      InternalUnPrepare();
    } catch (...) {
      // The prepare's own error is the one to report.
    }
    throw;
  }
}

void TCRRecordSet::UnPrepare() {
  CRFunctions::TFirstError steps;
  steps.Run([&] { TMemData::UnPrepare(); });
  ClearCachedFieldDescs();
  FTablesInfo->Clear();
  steps.Rethrow();
}

void TCRRecordSet::ClearFields() {
  FIdentityField = nullptr;
  TMemData::ClearFields();
}

bool TCRRecordSet::NeedInitFieldsOnPrepare() { return FCommand->CommandType() == ctCursor; }

bool TCRRecordSet::NeedInitFieldsOnFetch() { return FFields.Count() == 0; }

void TCRRecordSet::InternalOpen(bool DisableInitFields) {
  FWaitForFetchBreak.store(false);
  FNoCountData = false;
  TMemData::InternalOpen(DisableInitFields);
  FEOF = false;
  ExecFetch(DisableInitFields);
}

void TCRRecordSet::InternalClose() {
  FNoCountData = false;
  FExtFieldsInfoInited = false;
  FreeFetchBuffer();
}

void TCRRecordSet::InitData() {
  FUniBlock = nullptr;
  TMemData::InitData();
}

void TCRRecordSet::Reopen() {
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
  FreeData();
  InitData();
  if (FOnReopen) FOnReopen();
  InternalOpen(true);
  if (IsFiltered()) FilterUpdated();
}

void TCRRecordSet::Disconnect() {
  InternalUnPrepare();
  FPrepared = false;
}

bool TCRRecordSet::CanDisconnect() {
  DBX_ASSERT(FCommand != nullptr, u"Record set has no command");
  const TCursorState state = FCommand->GetCursorState();
  return state == csInactive || state == csFetched;
}

bool TCRRecordSet::RowsReturn() { return FCommand->CommandType() == ctCursor; }

// ---- Executing --------------------------------------------------------------

void TCRRecordSet::ExecCommand(int32_t Iters, int32_t Offset) {
  // Cleared before executing, so that a break asked for while the
  // statement runs stops the fetch that follows.
  FWaitForFetchBreak.store(false);
  TParamDescs& params = FCommand->Params();
  if (Iters == 1 && Offset == 0 && (params.Count() == 0 || params.GetItems(0)->GetArraySize() < 2)) {
    FCommand->SetProp(prBatchIters, Variant(int32_t{1}));
    FCommand->SetProp(prBatchOffset, Variant(int32_t{0}));
    FCommand->Execute();
  } else {
    FCommand->ExecuteBatch(Iters, Offset);
  }
}

void TCRRecordSet::ExecFetch(bool DisableInitFields) {
  try {
    TParamDescs& params = FCommand->Params();
    ExecCommand(params.Count() > 0 ? params.GetItems(0)->GetArraySize() : 1, 0);
    if ((!DisableInitFields || ForceInitFieldsOnFetch()) && (!FPrepared || NeedInitFieldsOnFetch()))
      CheckFieldDescs();
    if (FFetchAll)
      FetchAll();
    else
      Fetch(false);
  } catch (...) {
    if (FAfterExecFetch) {
      try {
        FAfterExecFetch(false);
      } catch (...) {
        // The execution's error is the one to report.
      }
    }
    throw;
  }
  if (FAfterExecFetch) FAfterExecFetch(true);
}

// ---- Fetching ---------------------------------------------------------------

bool TCRRecordSet::Fetch(bool FetchBack) {
  const TCursorState state = FCommand->GetCursorState();
  if (state == csInactive || state == csFetched) return false;
  bool cancel = false;
  DoBeforeFetch(cancel);
  if (cancel) return false;
  bool result = false;
  try {
    result = InternalFetch(FetchBack);
  } catch (...) {
    if (FetchBack)
      FBOF = true;
    else
      FEOF = true;
    try {
      DoAfterFetch();
    } catch (...) {
      // The fetch's error is the one to report.
    }
    throw;
  }
  DoAfterFetch();
  if (FCommand->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    const TCommandType type = FCommand->CommandType();
    InternalUnPrepare();
    FCommand->SetCommandType(type);
    FPrepared = false;
  }
  return result;
}

void TCRRecordSet::FetchAll() {
  while (Fetch(false)) {
  }
}

void TCRRecordSet::BreakFetch() { FWaitForFetchBreak.store(true); }

void TCRRecordSet::DoBeforeFetch(bool& Cancel) {
  if (FWaitForFetchBreak.load()) throw Exception(std::u16string(SFetchBreak));
  Cancel = false;
  if (FOnBeforeFetch) FOnBeforeFetch(Cancel);
  if (!Cancel) return;
  const TCursorState state = FCommand->GetCursorState();
  if (state == csFetching || state == csFetchingAll) FCommand->SetCursorState(csFetched);
}

void TCRRecordSet::DoAfterFetch() {
  if (FOnAfterFetch) FOnAfterFetch();
}

void TCRRecordSet::FetchBlock(TBlockHeader*, bool, int32_t& RowsObtained) { RowsObtained = 0; }

void TCRRecordSet::FreeFetchBuffer() {
  FFetchBuffer.reset();
  FFetchBufferSize = 0;
}

TItemHeader* TCRRecordSet::BlockItem(TBlockHeader* Block, int Index) const {
  return reinterpret_cast<TItemHeader*>(reinterpret_cast<uint8_t*>(Block) + sizeof(TBlockHeader) +
                                        static_cast<size_t>(Index) *
                                            (sizeof(TItemHeader) + static_cast<size_t>(BlockMan.RecordSize)));
}

void TCRRecordSet::InitBlock(TBlockHeader* Block) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < Block->ItemCount; ++i) {
    uint8_t* record = static_cast<uint8_t*>(ItemRecord(BlockItem(Block, i)));
    for (int f = 0; f < FFields.Count(); ++f) {
      const TFieldDesc* field = FFields[f];
      if (field->IsComplex() && !field->HasParent() && field->FieldDescKind() == fdkData)
        SetSlotPtr(record + field->Offset(), nullptr);
    }
  }
}

void TCRRecordSet::FreeBlockComplexFields(TBlockHeader* Block) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < Block->ItemCount; ++i) FreeComplexFields(ItemRecord(BlockItem(Block, i)), true);
}

void TCRRecordSet::ReleaseFetchBlock(TBlockHeader* Block) {
  if (Block == FUniBlock) FUniBlock = nullptr;
  BlockMan.FreeBlock(Block);
  CountReleasedBlock();
}

TBlockHeader* TCRRecordSet::TakeFetchBlock(bool& Reused) {
  Reused = false;
  if (UniDirectionalFetch() && FUniBlock) {
    FreeBlockComplexFields(FUniBlock);
    if (FUniBlock->ItemCount == FFetchRows) {
      Reused = true;
      if (!FFetchBuffer) AllocFetchBuffer();
      return FUniBlock;
    }
    // FetchRows changed: the block (and the list it holds) makes way for
    // one of the new size.
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FRecordNoCache.clear();
    ReleaseFetchBlock(FUniBlock);
  } else if (UniDirectionalFetch() && FFirstItem) {
    // Switched to unidirectional mode with rows in memory: they are
    // dropped (their blocks stay until the store is emptied).
    if (FHasComplexFields)
      for (TItemHeader* item = FFirstItem; item; item = item->Next) FreeComplexFields(ItemRecord(item), true);
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FRecordNoCache.clear();
  }
  if (!FFetchBuffer) AllocFetchBuffer();
  TBlockHeader* block = nullptr;
  BlockMan.AllocBlock(block, static_cast<uint16_t>(FFetchRows));
  if (UniDirectionalFetch()) FUniBlock = block;
  return block;
}

bool TCRRecordSet::InternalFetch(bool FetchBack) {
  if (FCommand->GetCursorState() <= csExecuted) FCommand->SetCursorState(csFetching);
  if (!CanFetchBlock(FetchBack)) return false;
  DBX_ASSERT(FFetchRows > 0 && FFetchRows <= UINT16_MAX, u"Invalid FetchRows");
  bool reused = false;
  const int32_t nextOrder = FLastItem ? FLastItem->Order + 1 : 1;
  // A reused block frees the blobs of its rows before the fetch reads the
  // new rows' blobs: their memory goes from the one to the other.
  TPieceBlockPool piecePool;
  const TPieceBlockPoolScope pieceScope(FHasComplexFields && UniDirectionalFetch() ? &piecePool : nullptr);
  TBlockHeader* block = TakeFetchBlock(reused);
  const TListMark mark{FFirstItem,   FLastItem,    FRecordCount, FRecordNoOffset,
                       FRowsFetched, FNoCountData, nextOrder};
  int32_t rows = 0;
  // A failed fetch undoes its block whatever the error; an error the
  // record set absorbs (ProcessFetchException) ends the fetch without rows.
  const auto undo = [&] {
    FLastRowsObtained = 0;
    UndoBlock(block, mark);
  };
  try {
    InitBlock(block);
    FLastRowsObtained = 0;
    FetchBlock(block, FetchBack, FLastRowsObtained);
    rows = FLastRowsObtained;
    DBX_ASSERT(rows >= 0 && rows <= block->ItemCount, u"FetchBlock answered more rows than the block holds");
    if (rows > 0) {
      LinkBlock(block, rows, FetchBack, mark);
      AfterFetchBlock(block, FetchBack);
    }
  } catch (const std::exception& E) {
    undo();
    if (!ProcessFetchException(E)) throw;
    return false;
  } catch (...) {
    undo();
    throw;
  }
  if (rows > 0) {
    // Offer the unused items of a short block to the store, now that the
    // fetch can no longer be undone (the reused block keeps them).
    if (block != FUniBlock) {
      for (int i = rows; i < block->ItemCount; ++i) {
        TItemHeader* item = BlockItem(block, i);
        item->Flag = kItemUsed;
        ++block->UsedItems;
        BlockMan.FreeItem(item);
      }
    }
    const TCursorState state = FCommand->GetCursorState();
    if (state == csInactive || state == csFetched) FreeFetchBuffer();
    return true;
  }
  FreeBlockComplexFields(block);
  if (reused) {
    // The reused block held the whole list.
    CountReleasedBlock();
    InitData();
  } else {
    ReleaseFetchBlock(block);
  }
  FreeFetchBuffer();
  EndFetch(FetchBack);
  if (!BlockMan.FirstBlock()) InitData();
  return false;
}

void TCRRecordSet::LinkBlock(TBlockHeader* Block, int32_t RowsObtained, bool FetchBack, const TListMark& Mark) {
  const bool uni = UniDirectionalFetch();
  TItemHeader* prev = uni ? nullptr : FLastItem;
  int32_t order = Mark.NextOrder;
  for (int i = 0; i < RowsObtained; ++i) {
    TItemHeader* item = BlockItem(Block, i);
    item->Block = Block;
    item->Prev = prev;
    item->Next = nullptr;
    item->Flag = kItemUsed;
    InitFetchedItem(item);
    item->Order = order++;
    if (prev) prev->Next = item;
    prev = item;
  }
  for (int i = RowsObtained; i < Block->ItemCount; ++i) {
    TItemHeader* item = BlockItem(Block, i);
    item->Block = Block;
    item->Next = nullptr;
    if (FHasComplexFields) FreeComplexFields(ItemRecord(item), true);
    item->Prev = nullptr;
    item->Flag = kItemFree;
    InitItem(item);
  }
  Block->UsedItems = static_cast<uint16_t>(RowsObtained);
  TItemHeader* first = BlockItem(Block, 0);
  if (uni || !FFirstItem) FFirstItem = first;
  FLastItem = prev;
  FFirstItem->Prev = nullptr;
  FLastItem->Next = nullptr;
  FRecordNoCache.clear();
  UpdateCachedBuffer(first, FLastItem);
  ProcessFetchedBlock(Block, RowsObtained, FetchBack);
  if (!FNoCountData) FRowsFetched += RowsObtained;
  if (Block->ItemCount > RowsObtained) FNoCountData = true;
}

void TCRRecordSet::UndoBlock(TBlockHeader* Block, const TListMark& Mark) {
  FreeBlockComplexFields(Block);
  if (UniDirectionalFetch() || Block == FUniBlock) {
    // The list lived in (or was cut off for) this block: nothing of it
    // is left to point into.
    CountReleasedBlock();
    InitData();
    return;
  }
  if (FCurrentItem && FCurrentItem->Block == Block) FCurrentItem = nullptr;
  FFirstItem = Mark.First;
  FLastItem = Mark.Last;
  if (FFirstItem) FFirstItem->Prev = nullptr;
  if (FLastItem) FLastItem->Next = nullptr;
  FRecordCount = Mark.RecordCount;
  FRecordNoOffset = Mark.RecordNoOffset;
  FRowsFetched = Mark.RowsFetched;
  FNoCountData = Mark.NoCountData;
  FRecordNoCache.clear();
  ReleaseFetchBlock(Block);
}

void TCRRecordSet::ProcessFetchedBlock(TBlockHeader* Block, int32_t RowsObtained, bool FetchBack) {
  if (IsFiltered() && !FFetchAll) {
    TItemHeader* start = BlockItem(Block, FetchBack ? RowsObtained - 1 : 0);
    NumberItems(start, FNoCountData, FetchBack);
  } else if (!FetchBack && !FNoCountData) {
    FRecordCount += RowsObtained;
  }
}

// ---- Navigation -------------------------------------------------------------

void TCRRecordSet::GetNextRecord(void* RecBuf) {
  if (GetEof()) return;
  const bool uni = UniDirectionalFetch();
  TItemHeader* item = FCurrentItem ? FCurrentItem->Next : FFirstItem;
  for (;;) {
    if (!item) {
      TItemHeader* oldLast = FLastItem;
      if (!Fetch(false)) {
        FCurrentItem = nullptr;
        FEOF = true;
        return;
      }
      item = (uni || !oldLast) ? nullptr : oldLast->Next;
      if (!item) item = FFirstItem;
    }
    if (!OmitRecord(item)) break;
    item = item->Next;
  }
  FCurrentItem = item;
  FBOF = FEOF = false;
  if (RecBuf) std::memcpy(RecBuf, ItemRecord(item), static_cast<size_t>(FRecordSize));
}

void TCRRecordSet::GetPriorRecord(void* RecBuf) {
  if (!UniDirectionalFetch()) {
    TMemData::GetPriorRecord(RecBuf);
    return;
  }
  FBOF = true;
  FCurrentItem = nullptr;
}

void TCRRecordSet::DeleteRecord() {
  if (!UniDirectionalFetch() || !FCurrentItem || FCachedUpdates) {
    TMemData::DeleteRecord();
    return;
  }
  BeforeModifyRecord(ItemRecord(FCurrentItem), false);
  DoOnDelete();
  DeleteUniDirectional();
}

void TCRRecordSet::DeleteUniDirectional() {
  TItemHeader* item = FCurrentItem;
  --FRecordCount;
  FRecordNoCache.clear();
  TItemHeader* next = item->Next;
  if (!next) {
    // The last row of the block: the next block takes its place (and its
    // order number).
    --item->Order;
    Fetch(false);
    FCurrentItem = FFirstItem;
    if (!FCurrentItem) FEOF = true;
    return;
  }
  // Taken out of the list; the item stays in the reused block, marked
  // free but off the free list.
  if (item->Prev)
    item->Prev->Next = next;
  else
    FFirstItem = next;
  next->Prev = item->Prev;
  for (TItemHeader* later = next; later; later = later->Next)
    if (later->Order > 0) --later->Order;
  FreeComplexFields(ItemRecord(item), true);
  item->Flag = kItemFree;
  item->Prev = item->Next = nullptr;
  --item->Block->UsedItems;
  FCurrentItem = next;
}

void TCRRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  const TCursorState state = FCommand->GetCursorState();
  FEOF = FEOF && (state == csInactive || state > csFetchingAll);
}

void TCRRecordSet::SortItems() {
  if (FOrderSaved || IndexFieldCount() > 0) FetchAll();
  TMemData::SortItems();
}

void TCRRecordSet::InitSortColumn(TSortColumn& SortColumn) {
  TMemData::InitSortColumn(SortColumn);
  if (TCRConnection* connection = GetConnection())
    SortColumn.SortType = static_cast<TSortType>(connection->DefaultSortType());
}

// ---- Fields and values ------------------------------------------------------

void TCRRecordSet::SetTrimFixedChar(bool Value) {
  TMemData::SetTrimFixedChar(Value);
  FCommand->SetTrimFixedChar(Value);
}

bool TCRRecordSet::NeedConvertEOL() {
  TCRConnection* connection = GetConnection();
  return connection && connection->ConvertEOL();
}

void TCRRecordSet::GetMappedFieldBuf(void* RecBuf, TFieldDesc* Field, uint16_t& DataType, int32_t& FieldLength,
                                     bool& HasParent, bool& IsFixed, bool& IsBlank, bool& NativeBuffer,
                                     void*& FieldBuf) {
  TMemData::GetMappedFieldBuf(RecBuf, Field, DataType, FieldLength, HasParent, IsFixed, IsBlank, NativeBuffer,
                              FieldBuf);
  DataType = Field->MappedDataType();
  if (HasParent || !IsBlank) return;
  const uint16_t type = Field->DataType();
  if (!Field->IsComplex() || type == dtExtString || type == dtExtWideString || type == dtExtVarBytes)
    FieldBuf = nullptr;
}

// ---- Updating table and identity field --------------------------------------

int32_t TCRRecordSet::FindUpdatingTableIdx(const std::u16string&) { return -1; }

void TCRRecordSet::InitUpdatingTableIdx() {
  const std::u16string name = FCommand->SQLInfo()->NormalizeName(FUpdatingTable);
  FUpdTableIsArtificial = false;
  if (FTablesInfo->Count() > 0) {
    if (name.empty()) {
      FUpdatingTableInfoIdx = 0;
      return;
    }
    int32_t index = FTablesInfo->IndexByName(name);
    if (index < 0) index = FTablesInfo->IndexByAlias(name);
    if (index < 0) index = FindUpdatingTableIdx(name);
    if (index < 0) throw Exception(u"Wrong UpdatingTable value - table " + MessageValue(name) + u" is unknown");
    FUpdatingTableInfoIdx = index;
  } else if (!name.empty()) {
    FTablesInfo->Add()->SetTableName(name);
    FUpdatingTableInfoIdx = 0;
    FUpdTableIsArtificial = true;
  } else {
    FUpdatingTableInfoIdx = -1;
  }
}

void TCRRecordSet::ClearCachedFieldDescs() {
  FExtFieldsInfoInited = false;
  FUpdatingTableInfoIdx = -1;
  FIdentityField = nullptr;
}

TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() const {
  if (FUpdatingTableInfoIdx < 0 || FUpdatingTableInfoIdx >= FTablesInfo->Count()) return nullptr;
  return FTablesInfo->GetItem(FUpdatingTableInfoIdx);
}

void TCRRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  TCRTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    auto* field = dynamic_cast<TCRFieldDesc*>(FFields[i]);
    if (field && field->FieldDescKind() == fdkData && field->IsAutoIncrement() && field->TableInfo() == table) {
      FIdentityField = field;
      return;
    }
  }
}

// ---- Property protocol ------------------------------------------------------

bool* TCRRecordSet::FlagProp(int Prop) noexcept {
  switch (Prop) {
    case prLongStrings: return &FLongStrings;
    case prFlatBuffers: return &FFlatBuffers;
    case prReadOnly: return &FReadOnly;
    case prLockFetchAll: return &FLockFetchAll;
    case prExtendedFieldsInfo: return &FExtendedFieldsInfo;
    case prDefaultValues: return &FDefaultValues;
    case prFullRefresh: return &FFullRefresh;
    case prSetFieldsReadOnly: return &FSetFieldsReadOnly;
    default: return nullptr;
  }
}

void TCRRecordSet::SetUniDirectionalProp(bool Value) {
  FUniDirectional = Value;
  if (FUniDirectional) FFetchAll = false;
  // Once off, the reused block is an ordinary block of the list.
  if (!UniDirectionalFetch()) FUniBlock = nullptr;
}

void TCRRecordSet::SetFetchRowsProp(int32_t Rows) {
  // A block's item count is 16-bit.
  if (Rows < 1 || Rows > UINT16_MAX) throw Exception(u"Invalid FetchRows value: " + Widen(std::to_string(Rows)));
  if (Rows != FFetchRows) {
    FreeFetchBuffer();
    FFetchRows = Rows;
  }
}

void TCRRecordSet::SetUpdatingTableProp(std::u16string Value) {
  FUpdatingTable = std::move(Value);
  ClearCachedFieldDescs();
  if (FActive) {
    InitUpdatingTableIdx();
    DetectIdentityField();
  }
}

bool TCRRecordSet::SetProp(int Prop, const Variant& Value) {
  if (bool* flag = FlagProp(Prop)) {
    *flag = CRAccess::PropBool(Value);
    return true;
  }
  switch (Prop) {
    case prUniDirectional: SetUniDirectionalProp(CRAccess::PropBool(Value)); return true;
    case prFetchRows: SetFetchRowsProp(CRAccess::PropInt(Value)); return true;
    case prFetchAll:
      if (!FLockFetchAll) FFetchAll = CRAccess::PropBool(Value) && !FUniDirectional;
      return true;
    case prIndexFieldNames: SetIndexFieldNames(CRAccess::PropText(Value)); return true;
    case prFieldOrigins: FFieldOrigins = CRAccess::PropInt(Value); return true;
    case prIgnoredRecordSetProp: return true;
    case prKeyFields: FKeyFields = CRAccess::PropText(Value); return true;
    case prUpdatingTable: SetUpdatingTableProp(CRAccess::PropText(Value)); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

bool TCRRecordSet::GetProp(int Prop, Variant& Value) {
  switch (Prop) {
    case prFetchAll: Value = Variant(FFetchAll); return true;
    case prReadOnly: Value = Variant(FReadOnly); return true;
    case prExtendedFieldsInfo: Value = Variant(FExtendedFieldsInfo); return true;
    case prDefaultValues: Value = Variant(FDefaultValues); return true;
    case prFieldOrigins: Value = Variant(FFieldOrigins); return true;
    case prFullRefresh: Value = Variant(FFullRefresh); return true;
    case prSetFieldsReadOnly: Value = Variant(FSetFieldsReadOnly); return true;
    case prKeyFields: Value = Variant(FKeyFields); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

}  // namespace dbx
