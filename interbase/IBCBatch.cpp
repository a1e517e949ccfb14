/* IBCBatch: array execution of TGDSCommand (see IBCCommand.h).
 *
 * ExecuteBatch runs an INSERT, UPDATE or DELETE for Iters items of the
 * parameters' value arrays from item Offset. On Firebird 2 and later it
 * packs up to 255 items into one EXECUTE BLOCK that the inner batch
 * command prepares (again only when the count per block changes) and
 * executes; otherwise, for RETURNING statements and when packing does not
 * pay, it executes the statement once per item and reads the output
 * parameters after each. The batch opens no transaction or savepoint of
 * its own: items of blocks that ran stay executed when a later one fails,
 * and the error then says how many items ran (ParamsProcessed too). */
#include <algorithm>
#include <string>

#include "core/CRFunctions.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCCommand.h"
#include "interbase/IBCError.h"
#include "interbase/IBCParamDesc.h"

namespace dbx {

namespace {

using IBCError::RaiseError;

// Size budget of one block, and the most items one block takes.
constexpr int32_t kBlockBudget = 32768;
constexpr int32_t kMaxPerBlock = 255;

std::u16string Num(int64_t N) { return Widen(std::to_string(N)); }

}  // namespace

namespace IBCCommand {

std::u16string SQLTypeDecl(uint16_t DataType, int32_t Length, int32_t Precision, int32_t Scale, int16_t SQLType,
                           int16_t SQLSubType, std::u16string_view Charset) {
  const std::u16string length = Num(std::max(Length, 1));
  auto varchar = [&] {
    std::u16string s = u"VARCHAR(" + length + u")";
    if (!Charset.empty()) s += u" CHARACTER SET " + std::u16string(Charset);
    return s;
  };
  auto numeric = [&](int32_t DefaultScale) {
    // A NUMERIC needs a precision of 1 to 18 and a scale within it.
    const int32_t p = Precision >= 1 && Precision <= 18 ? Precision : 18;
    const int32_t s = std::clamp(Scale > 0 ? Scale : DefaultScale, 0, p);
    return u"NUMERIC(" + Num(p) + u"," + Num(s) + u")";
  };
  switch (DataType) {
    case dtUnknown:
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtFixedChar:
    case dtFixedWideChar: return varchar();
    case dtInt8:
    case dtInt16: return u"SMALLINT";
    case dtInt32:
    case dtUInt16: return u"INTEGER";
    case dtInt64:
    case dtUInt32: return u"BIGINT";
    case dtFloat: return u"DOUBLE PRECISION";
    case dtMoney:
    case dtCurrency: return numeric(4);  // the currency's four places, exactly
    case dtBCD: return numeric(0);
    case dtDate: return u"DATE";
    case dtTime: return u"TIME";
    case dtDateTime:
    case dtSQLTimeStamp: return u"TIMESTAMP";
    case dtBoolean: return u"BOOLEAN";
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      const bool text = (SQLType == IBC_SQL_TEXT || SQLType == IBC_SQL_VARYING) && SQLSubType != 1;
      if (text) return varchar();
      if (Length < 1) return u"BLOB";
      return (DataType == dtBytes ? u"CHAR(" : u"VARCHAR(") + length + u") CHARACTER SET OCTETS";
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: return u"BLOB";
    default: RaiseError(u"Unknown data type");
  }
}

}  // namespace IBCCommand

/* ---- The EXECUTE BLOCK text ------------------------------------------------ */

std::u16string TGDSCommand::BuildExecuteBlock(int32_t Count) {
  TGDSConnection* conn = GDSConnection();
  std::u16string_view s = FUserSQL;
  while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
  // Leading blanks and line breaks are not copied into the statements.
  size_t lead = 0;
  while (lead < s.size() && s[lead] <= u' ') ++lead;
  const int32_t markers = FParamsInfo.Count();
  std::u16string tail(
      s.substr(markers > 0 ? std::min<size_t>(FParamsInfo.GetItem(markers - 1)->EndPosition, s.size()) : lead));
  if (tail.find(u';') == std::u16string::npos) tail += u";";

  std::u16string declarations;
  std::u16string statements;
  int64_t n = 0;
  for (int32_t it = 0; it < Count; ++it) {
    size_t pos = lead;
    for (int32_t j = 0; j < markers; ++j, ++n) {
      const TDAParamInfo& info = *FParamsInfo.GetItem(j);
      const TParamDesc* p = info.ParamRef;
      if (p == nullptr) RaiseError(u"A parameter marker names no parameter");
      TSQLVARAccessor& v = FInXSQLDA->GetSQLVars(j);
      const int charset = v.sqlsubtype() & 0xFF;
      const int bytes = std::max(conn->GetCharsetBytesPerChar(charset, v.sqlname()), 1);
      const auto* ib = dynamic_cast<const TIBCParamDesc*>(p);
      const bool text = v.sqltype() == IBC_SQL_TEXT || v.sqltype() == IBC_SQL_VARYING;
      std::u16string_view charsetName;
      if (text && charset != csNone && size_t(charset) < IBCCall::CharsetTable.size())
        charsetName = IBCCall::CharsetTable[charset].CharSetName;
      const int32_t scale = p->GetScale() > 0 ? p->GetScale() : -v.sqlscale();
      if (n > 0) declarations += u",";
      declarations += u"p" + Num(n) + u" " +
                      IBCCommand::SQLTypeDecl(p->GetDataType(), v.sqllen() / bytes, ib ? ib->GetPrecision() : 0,
                                              scale, v.sqltype(), v.sqlsubtype(), charsetName) +
                      u" = ?";
      // The colon stands just before the marker's name.
      const size_t colon = std::clamp<size_t>(info.StartPosition - 1, pos, s.size());
      statements.append(s.substr(pos, colon - pos));
      statements += u":p" + Num(n);
      pos = std::min<size_t>(std::max<int32_t>(info.EndPosition, 0), s.size());
    }
    statements += tail;
  }
  std::u16string text = u"EXECUTE BLOCK ";
  if (markers > 0) text += u"(" + declarations + u") ";
  return text + u"AS BEGIN " + statements + u" END";
}

/* ---- ExecuteBatch ------------------------------------------------------------ */

void TGDSCommand::ExecuteBatch(int32_t Iters, int32_t Offset) {
  if (FBusy.load()) RaiseError(IBCCommand::SCommandExecuting);
  if (FParsedSQLType != qtInsert && FParsedSQLType != qtUpdate && FParsedSQLType != qtDelete &&
      FParsedSQLType != qtInsertReturning)
    RaiseError(CRAccess::SNotAllowedBatchSQL);
  // Every parameter must hold the items asked for.
  if (Iters < 0 || Offset < 0) RaiseError(CRAccess::SInvalidBatchParams);
  for (int i = 0; i < FParams.Count(); ++i)
    if (FParams.GetItems(i)->GetArraySize() < int64_t{Iters} + Offset) RaiseError(CRAccess::SInvalidBatchParams);
  CheckConnection();
  TGDSConnection* conn = GDSConnection();
  CreateBatchCommand();
  // Asked through the getters: read from the server when not known yet.
  bool single = !(conn->IsFBServer() && conn->GetMajorServerVersion() >= 2);

  BeginExecuting();
  const bool savedDescribe = FUseDescribeParams;
  const bool changed = !GetPrepared() || !savedDescribe;
  const int32_t savedIters = FBatchIters, savedOffset = FBatchOffset;
  int32_t rows = 0, elements = 0;
  auto restore = [&]() noexcept {
    EndExecuting();
    FBatchIters = savedIters;
    FBatchOffset = savedOffset;
    FBatchDescribe = false;
    if (changed) {
      CRFunctions::TFirstError ignored;
      if (GetPrepared()) ignored.Run([&] { Unprepare(); });
      FUseDescribeParams = savedDescribe;
      FAllowResetParams = true;
    }
  };
  try {
    if (changed) PrepareForBatch();
    const int32_t perBlock = ItemsPerBlock();
    if (perBlock < 2 || FParsedSQLType == qtInsertReturning) single = true;
    if (single)
      ExecuteItems(Iters, Offset, rows, elements);
    else
      ExecuteBlocks(Iters, Offset, perBlock, rows, elements);
  } catch (const EIBCError& e) {
    FParamsProcessed = elements;
    restore();
    throw EIBCError(e.ErrorCode(), e.ErrorNumber(),
                    e.Message() + u"\r" + Num(elements) + u" batch item(s) were executed before the failure",
                    e.SQLErrorMsg());
  } catch (...) {
    FParamsProcessed = elements;
    restore();
    throw;
  }
  FRowsAffected = rows;
  FCountState = TCountState::Known;
  FParamsProcessed = elements;
  restore();
  if (FAfterExecute) FAfterExecute(true);
}

// Prepares the statement with both descriptors described, the parameters
// left as they are.
void TGDSCommand::PrepareForBatch() {
  if (GetPrepared()) Unprepare();
  FUseDescribeParams = true;
  FAllowResetParams = false;
  FBatchDescribe = true;
  Prepare();
  FBatchDescribe = false;
}

// Items per block: the budget over the described items' room and over the
// text the block repeats, at most 255.
int32_t TGDSCommand::ItemsPerBlock() {
  int64_t sum = 0, vars = 0;
  for (TSQLDA* da : {FInXSQLDA.get(), FOutXSQLDA.get()}) {
    if (da == nullptr) continue;
    vars += da->VarCount();
    for (int k = 0; k < da->VarCount(); ++k) sum += da->GetSQLVars(k).sqllen() + 28;
  }
  const int64_t byRoom = sum < 1 ? kBlockBudget : kBlockBudget / sum;
  const int64_t byText = kBlockBudget / (int64_t(FSQL.size()) + vars * 200 + 4);
  return static_cast<int32_t>(std::min<int64_t>({byRoom, byText, kMaxPerBlock}));
}

void TGDSCommand::ExecuteBlocks(int32_t Iters, int32_t Offset, int32_t PerBlock, int32_t& Rows,
                                int32_t& Elements) {
  auto* batch = static_cast<TGDSCommand*>(FBatchCommand.get());
  batch->SetTransaction(FTransaction);
  batch->FRowsAffected = 0;
  batch->FParamsProcessed = 0;
  int32_t previous = 0;
  while (Elements < Iters) {
    const int32_t count = std::min(PerBlock, Iters - Elements);
    if (count != previous) {
      // Prepared again only when the items per block change.
      if (batch->GetPrepared()) batch->Unprepare();
      batch->SetSQL(BuildExecuteBlock(count));
      batch->Prepare();
      batch->FSQLType = FSQLType;
      batch->FParsedSQLType = FParsedSQLType;
      previous = count;
    }
    batch->FBatchIters = count;
    batch->FBatchOffset = Offset + Elements;
    batch->InternalExecute();
    Rows += batch->RowsAffected();
    Elements += count;
  }
}

void TGDSCommand::ExecuteItems(int32_t Iters, int32_t Offset, int32_t& Rows, int32_t& Elements) {
  for (int32_t k = 0; k < Iters; ++k) {
    FBatchIters = 1;
    FBatchOffset = Offset + k;
    InternalExecute();
    ReadOutParams();
    Rows += RowsAffected();
    ++Elements;
  }
}

}  // namespace dbx
