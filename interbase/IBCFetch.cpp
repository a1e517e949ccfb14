/* IBCFetch: TGDSRecordSet's record layout and block fetch: the client
 * writes each row straight into a record of the block (scalars) or into
 * the fetch buffer (texts to decode, out-of-record values, blob and array
 * ids); the values are then fixed up in place and converted into their
 * stored form. See IBCRecordSet.h for the layout rules. */
#include <ibase.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "core/Bcd.h"
#include "core/Exceptions.h"
#include "core/Inlining.h"
#include "core/MemUtils.h"
#include "core/Unaligned.h"
#include "interbase/IBCArray.h"
#include "interbase/IBCBlob.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"
#include "interbase/IBCRecordSet.h"

namespace dbx {

namespace {

bool IsIntegerSub(uint16_t Sub) { return Sub == dtInt16 || Sub == dtInt32 || Sub == dtInt64; }

// The scaled integer the client wrote for a column of client type SQLType.
int64_t LoadInteger(const uint8_t* P, int16_t SQLType) {
  switch (SQLType) {
    case SQL_SHORT: return Load<int16_t>(P);
    case SQL_LONG: return Load<int32_t>(P);
    default: return Load<int64_t>(P);
  }
}

template <typename T>
T* SlotObject(const uint8_t* Slot) {
  return dynamic_cast<T*>(IBCRecordSet::SlotObject(Slot));
}

// Largest fetch buffer a record set allocates.
constexpr int64_t kMaxFetchBuffer = int64_t(1) << 30;

// In both XSQLVAR layouts the sqlind pointer directly follows the sqldata
// pointer: a field's indicator cell lies this far past its data cell.
constexpr ptrdiff_t kIndCellAfterDataCell = sizeof(uint8_t*);

}  // namespace

/* ---- Record layout ----------------------------------------------------------- */

void TGDSRecordSet::InitRecordSize() {
  TCRRecordSet::InitRecordSize();
  FNotNullIndicators.clear();
  FRecordSteps.clear();
  FFetchRowSteps.clear();
  FProcessFields.clear();
  FFetchFields.clear();
  const int32_t vars = FFieldXSQLDA ? FFieldXSQLDA->VarCount() : 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    auto* field = dynamic_cast<TIBCFieldDesc*>(FFields[i]);
    if (!field || field->HasParent() || field->FieldDescKind() != fdkData) continue;
    if (field->DataType() == dtString && !field->Fixed()) {
      // The client's 2-byte length prefix lies just before the text.
      field->SetOffset(field->Offset() + 2);
      if (field->Size() > 1) field->SetSize(field->Size() - 2);
    }
    // An integer Boolean domain keeps its integer's slot; the fetch turns
    // the integer into the 16-bit Boolean.
    if (field->DataType() == dtBoolean && IsIntegerSub(field->SubDataType())) field->SetSize(2);
    if (field->ActualFieldNo() < 0 || field->ActualFieldNo() >= vars) continue;
    FFetchFields.push_back({field, &FFieldXSQLDA->GetSQLVars(field->ActualFieldNo()), 0, 0});
  }
}

/* ---- Fetch buffer and blocks -------------------------------------------------- */

void TGDSRecordSet::AllocFetchBuffer() {
  if (!FHasComplexFields && !FHasFlatUnicodeFields) return;
  FFetchBuffer.reset();
  FFetchBufferSize = 0;
  int64_t size = 0;
  for (TFetchField& f : FFetchFields) {
    if (!f.Field->IsFetchBlock()) continue;
    f.BufferOffset = static_cast<int32_t>(size);
    f.BufferSize = IBCRecordSet::FetchBufferFieldSize(f.Field->DataType(), f.Field->SubDataType(),
                                                      f.Field->Fixed(), f.Var->sqllen());
    size += f.BufferSize;
  }
  if (size == 0) return;
  if (size * FFetchRows > kMaxFetchBuffer) IBCError::RaiseError(u"Fetch buffer is too large");
  FFetchBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size * FFetchRows));
  FFetchBufferSize = static_cast<int32_t>(size);
}

void TGDSRecordSet::InitBlock(TBlockHeader* Block) {
  TCRRecordSet::InitBlock(Block);
  if (!FHasComplexFields) return;
  for (int i = 0; i < Block->ItemCount; ++i) CreateComplexFields(ItemRecord(BlockItem(Block, i)), true);
  if (FFetchBuffer) std::memset(FFetchBuffer.get(), 0, size_t(FFetchBufferSize) * size_t(FFetchRows));
}

int16_t TGDSRecordSet::Indicator(const TFetchField& F, const uint8_t* Rec) {
  return Load<int16_t>(Rec + F.IndOffset);
}

TGDSRecordSet::TFixUp TGDSRecordSet::ConversionFixUp(const TFetchField& F) {
  switch (F.Field->DataType()) {
    case dtBCD:
      // Larger scales go through the decimal routine, which may throw.
      return -F.SQLScale <= Bcd::kMaxPlaces ? TFixUp::Bcd : TFixUp::None;
    case dtDate: return TFixUp::Date;
    case dtTime: return TFixUp::Time;
    case dtDateTime: return TFixUp::DateTime;
    default: return TFixUp::None;
  }
}

TGDSRecordSet::TFixUpStep TGDSRecordSet::FixUpStep(const TFetchField& F) {
  TFixUpStep step{TStep::Text, 0, F.IndOffset, F.DataOffset, F.SlotOffset, 0};
  // The integer's width picks the step of its kind: 16, 32, else 64 bits.
  static_assert(int(TStep::IntegerBoolean32) == int(TStep::IntegerBoolean16) + 1 &&
                int(TStep::IntegerBoolean64) == int(TStep::IntegerBoolean16) + 2);
  static_assert(int(TStep::Bcd32) == int(TStep::Bcd16) + 1 && int(TStep::Bcd64) == int(TStep::Bcd16) + 2);
  const int width = F.SQLType == SQL_SHORT ? 0 : F.SQLType == SQL_LONG ? 1 : 2;
  const auto widened = [width](TStep Step16) { return static_cast<TStep>(static_cast<int>(Step16) + width); };
  switch (F.FixUp) {
    case TFixUp::Text: step.Limit = F.SQLLen; break;
    case TFixUp::Varying:
      // The prefix is the client's; it never counts past the column.
      step.Kind = TStep::Varying;
      step.Limit = std::min<int32_t>(F.SQLLen, F.Room - 3);
      break;
    case TFixUp::Float: step.Kind = TStep::Float; break;
    case TFixUp::Boolean: step.Kind = TStep::Boolean; break;
    case TFixUp::IntegerBoolean: step.Kind = widened(TStep::IntegerBoolean16); break;
    case TFixUp::Bcd:
      step.Kind = widened(TStep::Bcd16);
      step.Scale = static_cast<uint8_t>(std::max(-F.SQLScale, 0));
      break;
    case TFixUp::Date: step.Kind = TStep::Date; break;
    case TFixUp::Time: step.Kind = TStep::Time; break;
    case TFixUp::DateTime: step.Kind = TStep::DateTime; break;
    case TFixUp::None: break;
  }
  return step;
}

void TGDSRecordSet::BindFetchFields() {
  FNotNullIndicators.clear();
  FRecordSteps.clear();
  FFetchRowSteps.clear();
  FProcessFields.clear();
  FRecordBinds.clear();
  FBufferBinds.clear();
  FRecordCells.clear();
  for (TFetchField& f : FFetchFields) {
    TSQLVARAccessor& v = *f.Var;
    const bool varchar = f.Field->DataType() == dtString && !f.Field->Fixed();
    f.InFetchRow = f.Field->IsFetchBlock();
    f.DataOffset = f.InFetchRow ? f.BufferOffset : f.Field->Offset() - (varchar ? 2 : 0);
    f.IndOffset = IndicatorOffset(f.Field);
    f.SlotOffset = f.Field->Offset();
    f.Room = f.InFetchRow ? f.BufferSize : f.Field->Size() + (varchar ? 2 : 0);
    f.DataCell = v.SqlDataCell();
    f.IndCell = v.SqlIndCell();
    DBX_ASSERT(f.IndCell == f.DataCell + kIndCellAfterDataCell,
               u"The sqlind cell does not follow the sqldata cell");
    f.SQLType = v.sqltype();
    f.SQLScale = v.sqlscale();
    f.SQLLen = v.sqllen();
    f.Nullable = v.IsNullable();
    switch (f.SQLType) {
      case SQL_TEXT: f.FixUp = TFixUp::Text; break;
      case SQL_VARYING: f.FixUp = TFixUp::Varying; break;
      case SQL_FLOAT: f.FixUp = TFixUp::Float; break;
      case SQL_BOOLEAN: f.FixUp = TFixUp::Boolean; break;
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: f.FixUp = f.Field->DataType() == dtBoolean ? TFixUp::IntegerBoolean : TFixUp::None; break;
      default: f.FixUp = TFixUp::None; break;
    }
    // A process field whose value needs nothing else is converted in the
    // fix-up pass; the others wait for the block's process pass. Every
    // date, time and timestamp is converted there: its client type gives
    // it no fix-up of its own, so it takes its conversion's.
    static_assert(TFixUp::None < TFixUp::Bcd && TFixUp::Text < TFixUp::Bcd && TFixUp::Varying < TFixUp::Bcd &&
                      TFixUp::Float < TFixUp::Bcd && TFixUp::Boolean < TFixUp::Bcd &&
                      TFixUp::IntegerBoolean < TFixUp::Bcd,
                  "the fix-ups that leave a value for the process pass come before the conversions");
    static_assert(TFixUp::Date > TFixUp::Bcd && TFixUp::Time > TFixUp::Bcd && TFixUp::DateTime > TFixUp::Bcd,
                  "the conversions come last, from Bcd on");
    if (f.Field->IsProcess()) {
      if (f.FixUp == TFixUp::None) f.FixUp = ConversionFixUp(f);
      if (f.FixUp < TFixUp::Bcd) FProcessFields.push_back(&f);
    } else if (f.Field->FixedChars().Scan != TCharScan::None) {
      // An in-record CHAR padded past its characters is ended after them
      // in the process pass, out of the row's loop.
      FProcessFields.push_back(&f);
    }
    if (!f.Nullable) FNotNullIndicators.push_back(f.IndOffset);
    // A CHAR that fills its room has no zero byte to write.
    if (f.FixUp != TFixUp::None && (f.FixUp != TFixUp::Text || f.SQLLen < f.Room))
      (f.InFetchRow ? FFetchRowSteps : FRecordSteps).push_back(FixUpStep(f));
    (f.InFetchRow ? FBufferBinds : FRecordBinds).push_back({f.DataCell, f.IndCell, f.DataOffset, f.IndOffset});
    if (!f.InFetchRow) FRecordCells.push_back(f.DataCell);
  }
}

void TGDSRecordSet::BindRow(uint8_t* Rec, uint8_t* FetchRow) const {
  const auto bind = [Rec](const TRowBind& b, uint8_t* base) {
    uint8_t* data = base + b.DataOffset;
    uint8_t* ind = Rec + b.IndOffset;
    std::memcpy(b.DataCell, &data, sizeof data);
    std::memcpy(b.IndCell, &ind, sizeof ind);
  };
  for (const TRowBind& b : FRecordBinds) bind(b, Rec);
  for (const TRowBind& b : FBufferBinds) bind(b, FetchRow);
}

DBX_HOT void TGDSRecordSet::AdvanceBinds(ptrdiff_t ItemStride) const {
  const auto advance = [](uint8_t* Cell, ptrdiff_t By) { Store(Cell, Load<uint8_t*>(Cell) + By); };
  for (uint8_t* const cell : FRecordCells) {
    advance(cell, ItemStride);
    advance(cell + kIndCellAfterDataCell, ItemStride);
  }
  const ptrdiff_t rowSize = FFetchBufferSize;
  for (const TRowBind& b : FBufferBinds) {
    advance(b.DataCell, rowSize);
    advance(b.IndCell, ItemStride);
  }
}

/* ---- In-place fix-ups --------------------------------------------------------- */

DBX_HOT void TGDSRecordSet::FixUpValue(const TFixUpStep& S, uint8_t* Data, uint8_t* Slot) {
  switch (S.Kind) {
    case TStep::Text: Data[S.Limit] = 0; break;
    case TStep::Varying: {
      const int32_t len = std::min<int32_t>(Load<uint16_t>(Data), S.Limit);
      Store<uint16_t>(Data, static_cast<uint16_t>(std::max(len, 0)));
      if (len >= 0) Data[2 + len] = 0;
      break;
    }
    case TStep::Float: Store<double>(Data, Load<float>(Data)); break;
    case TStep::Boolean: Store<uint16_t>(Data, Data[0]); break;
    case TStep::IntegerBoolean16: Store<uint16_t>(Data, Load<int16_t>(Data) != 0 ? 1 : 0); break;
    case TStep::IntegerBoolean32: Store<uint16_t>(Data, Load<int32_t>(Data) != 0 ? 1 : 0); break;
    case TStep::IntegerBoolean64: Store<uint16_t>(Data, Load<int64_t>(Data) != 0 ? 1 : 0); break;
    case TStep::Bcd16: Bcd::StoreIntegerToBcdInline(Slot, Load<int16_t>(Data), S.Scale); break;
    case TStep::Bcd32: Bcd::StoreIntegerToBcdInline(Slot, Load<int32_t>(Data), S.Scale); break;
    case TStep::Bcd64: Bcd::StoreIntegerToBcdInline(Slot, Load<int64_t>(Data), S.Scale); break;
    case TStep::Date: Store<double>(Slot, IBCClasses::IBCDateToDateTime(Load<int32_t>(Data))); break;
    case TStep::Time: Store<double>(Slot, IBCClasses::IBCTimeToDateTime(Load<int32_t>(Data))); break;
    case TStep::DateTime:
      Store<double>(Slot, IBCClasses::IBCTimeStampToDateTime(Load<int32_t>(Data), Load<int32_t>(Data + 4)));
      break;
    default: __builtin_unreachable();
  }
}

DBX_HOT void TGDSRecordSet::FixUpRow(uint8_t* Rec, uint8_t* FetchRow) const {
  for (const int32_t ind : FNotNullIndicators) Store<int16_t>(Rec + ind, 0);
  for (const TFixUpStep& s : FRecordSteps)
    if (Load<int16_t>(Rec + s.IndOffset) != -1) FixUpValue(s, Rec + s.DataOffset, Rec + s.SlotOffset);
  for (const TFixUpStep& s : FFetchRowSteps)
    if (Load<int16_t>(Rec + s.IndOffset) != -1) FixUpValue(s, FetchRow + s.DataOffset, Rec + s.SlotOffset);
}

void TGDSRecordSet::FetchBlock(TBlockHeader* Block, bool /*FetchBack*/, int32_t& RowsObtained) {
  RowsObtained = 0;
  if (FFetchError) std::rethrow_exception(std::exchange(FFetchError, nullptr));
  FGDSCommand->CheckActive();
  TGDS& gds = FGDSCommand->GDS();
  BindFetchFields();
  const int rows = std::min<int>(FFetchRows, Block->ItemCount);
  // The call's arguments stay the same for every row of the block, and the
  // items lie one after another in it.
  ISC_STATUS* const statusVector = FGDSCommand->StatusVector().data();
  auto* const stmt = FGDSCommand->StmtHandleCell();
  const auto version = static_cast<unsigned short>(FFieldXSQLDA->Version());
  auto* const sqlda = static_cast<XSQLDA*>(FFieldXSQLDA->XSQLDA());
  auto* const firstRec = static_cast<uint8_t*>(ItemRecord(BlockItem(Block, 0)));
  const ptrdiff_t itemStride =
      rows > 1 ? reinterpret_cast<uint8_t*>(BlockItem(Block, 1)) - reinterpret_cast<uint8_t*>(BlockItem(Block, 0))
               : 0;
  uint8_t* rec = firstRec;
  uint8_t* fetchRow = FFetchBuffer.get();
  BindRow(rec, fetchRow);
  for (int row = 0; row < rows; ++row) {
    if (row > 0) {
      rec += itemStride;
      if (fetchRow) fetchRow += FFetchBufferSize;
      AdvanceBinds(itemStride);
    }
    const ISC_STATUS status = gds.isc_dsql_fetch(statusVector, stmt, version, sqlda);
    if (status == 100) {
      FGDSCommand->SetCursorState(csFetched);
      break;
    }
    if (status != 0) {
      try {
        FGDSCommand->Check(status);
        IBCError::RaiseError(u"Fetch failed");
      } catch (...) {
        if (RowsObtained == 0) throw;
        // The rows before the failure are the caller's: the error waits
        // for the fetch that would read past them.
        FFetchError = std::current_exception();
      }
      break;
    }
    ++RowsObtained;
    FixUpRow(rec, fetchRow);
  }
  // Items the client did not fill give back the objects InitBlock made.
  if (FHasComplexFields)
    for (int i = RowsObtained; i < Block->ItemCount; ++i) FreeComplexFields(ItemRecord(BlockItem(Block, i)), true);
  if (RowsObtained > 0 && !FProcessFields.empty()) ProcessFetchedValues(Block, RowsObtained);
  if (RowsObtained > 0 && FHasComplexFields) ReadComplexValues(Block, RowsObtained);
}

/* ---- Conversions after the fetch ---------------------------------------------- */

void TGDSRecordSet::ProcessFetchedValues(TBlockHeader* Block, int32_t Rows) {
  for (int32_t row = 0; row < Rows; ++row) {
    auto* rec = static_cast<uint8_t*>(ItemRecord(BlockItem(Block, row)));
    uint8_t* fetchRow = FFetchBuffer ? FFetchBuffer.get() + size_t(row) * size_t(FFetchBufferSize) : nullptr;
    for (const TFetchField* f : FProcessFields)
      if (Indicator(*f, rec) != -1) ProcessField(*f, rec, FieldData(*f, rec, fetchRow));
  }
}

void TGDSRecordSet::ProcessField(const TFetchField& F, uint8_t* Rec, uint8_t* Source) {
  uint8_t* slot = Rec + F.Field->Offset();
  const bool varying = F.SQLType == SQL_VARYING;
  const uint8_t* text = varying ? Source + 2 : Source;
  const int32_t bytes = varying ? Load<uint16_t>(Source) : F.SQLLen;
  const bool trim = F.Field->Fixed() && FTrimFixedChar;
  // The bytes of a CHAR's value that the server padded past its characters
  // (a UTF-16 form cuts it by characters as it decodes).
  const auto valueBytes = [&] { return F.Field->FixedChars().ValueBytes(text, bytes); };
  switch (F.Field->DataType()) {
    case dtString:
      // The fix-up ended the text after the server's bytes.
      if (const int32_t n = valueBytes(); n < bytes) Source[n] = 0;
      break;
    case dtExtString:
      SetSlotPtr(slot, FStringHeap->AllocStr(reinterpret_cast<const char*>(text), trim, valueBytes()));
      break;
    case dtWideString:
    case dtExtWideString: ProcessWideText(F, slot, text, bytes); break;
    case dtMemo:
    case dtWideMemo:
      if (F.Field->SubDataType() == 1 || F.Field->SubDataType() == 3 || F.Field->SubDataType() == 5 ||
          F.Field->SubDataType() == 6) {
        const int32_t n = valueBytes();
        ProcessMemoText(F, Rec, text, trim ? MemUtils::WithoutTrailingBlanks<char>(text, n) : n);
      } else if (auto* blob = SlotObject<TIBCBlob>(slot)) {
        blob->SetID(Load<int64_t>(Source));
      }
      break;
    case dtBlob:
      if (auto* blob = SlotObject<TIBCBlob>(slot)) blob->SetID(Load<int64_t>(Source));
      break;
    case dtArray:
      if (auto* array = SlotObject<TCustomIBCArray>(slot)) array->SetArrayID(Load<int64_t>(Source));
      break;
    // Only a decimal of more places than a TBcd holds comes here (the
    // server gives a product of scaled integers the sum of their places);
    // the others, and every date, time and timestamp, are converted as
    // their rows arrive (BindFetchFields).
    case dtBCD: Store<TBcd>(slot, Bcd::IntegerToBcd(LoadInteger(Source, F.SQLType), -F.SQLScale)); break;
    case dtExtVarBytes: {
      void* buf = FStringHeap->NewBuf(bytes + 2);
      std::memcpy(buf, Source, size_t(bytes) + 2);
      SetSlotPtr(slot, buf);
      break;
    }
    default: break;
  }
}

void TGDSRecordSet::ProcessWideText(const TFetchField& F, uint8_t* Slot, const uint8_t* Text, int32_t Bytes) {
  // Every byte gives at most one unit (a four-byte character two); padding
  // adds at most the column's characters.
  const int32_t units = std::max(Bytes, F.Field->CharCount()) + 1;
  if (FScratch.size() < size_t(units)) FScratch.resize(size_t(units));
  const int32_t room = F.Field->DataType() == dtWideString ? std::min(units, F.Field->Size() / 2) : units;
  const int32_t n = IBCRecordSet::WideFieldText(Text, Bytes, F.Field->Fixed(), FTrimFixedChar,
                                                F.Field->CharCount(), FScratch.data(), room);
  if (F.Field->DataType() == dtWideString)
    std::memcpy(Slot, FScratch.data(), (size_t(n) + 1) * sizeof(char16_t));
  else
    SetSlotPtr(Slot, FStringHeap->AllocWideStr(FScratch.data(), false, n));
}

void TGDSRecordSet::ProcessMemoText(const TFetchField& F, uint8_t* Rec, const uint8_t* Text, int32_t Bytes) {
  TBlob* blob = SlotBlob(F.Field, Rec);
  if (!blob || Bytes <= 0) return;
  const bool wide = F.Field->DataType() == dtWideMemo;
  int32_t size = Bytes;
  if (wide) {
    if (FScratch.size() < size_t(Bytes)) FScratch.resize(size_t(Bytes));
    size = IBCRecordSet::DecodeUtf8(Text, Bytes, FScratch.data(), Bytes, -1) * 2;
    if (size == 0) return;
  }
  TPieceHeader* piece = nullptr;
  TBlob::AllocPiece(piece, size);
  std::memcpy(TCRBlobData::PieceData(piece), wide ? static_cast<const void*>(FScratch.data()) : Text,
              size_t(size));
  piece->Used = size;
  blob->AppendPiece(piece);
}

void TGDSRecordSet::ReadComplexValues(TBlockHeader* Block, int32_t Rows) {
  for (int32_t row = 0; row < Rows; ++row) {
    auto* rec = static_cast<uint8_t*>(ItemRecord(BlockItem(Block, row)));
    for (const TFetchField& f : FFetchFields) {
      const uint16_t type = f.Field->DataType();
      if (Indicator(f, rec) == -1) continue;
      uint8_t* slot = rec + f.Field->Offset();
      if (f.Field->IsBlob() && f.Field->SubDataType() != 1 && f.Field->SubDataType() != 3) {
        auto* blob = SlotObject<TIBCBlob>(slot);
        if (!blob) continue;
        blob->SetNeedReadBlob(true);
        if (!FDeferredBlobRead && FGDSCommand->CacheBlobs()) blob->ReadBlob();
      } else if (type == dtArray) {
        auto* array = SlotObject<TCustomIBCArray>(slot);
        if (array && !FDeferredArrayRead && FGDSCommand->CacheArrays()) array->ReadArray();
      }
    }
  }
}

}  // namespace dbx
