/* CRAccessCommand: TCRCommand (see CRAccess.h), the database-neutral
 * command: its text and parameter scanner, the statement-kind recogniser,
 * array execution and the command's property ids.
 *
 * The scanner copies the text unchanged between parameter markers, so
 * blanks, comments, strings and question marks already in the text stay as
 * written; only a colon followed by a name (an identifier, a keyword, a
 * number, optionally after "@") is a marker. A colon followed by anything
 * else (as in ":=") is copied unchanged. */
#include <atomic>
#include <cstdio>
#include <string>

#include "core/CRAccess.h"
#include "core/CRFunctions.h"
#include "core/TextConv.h"

namespace dbx {

namespace {

// Lexeme codes of the SQL lexer the scanner and the recogniser look at.
constexpr int kColon = 16, kAt = 22;
constexpr int kDelete = 108, kFrom = 116, kInsert = 121, kInto = 123, kReturning = 143, kSelect = 147,
              kUpdate = 153, kWith = 156;
// Codes above this one are keywords.
constexpr int kLastSymbolOrOperator = 99;
// The highest core data-type code an array parameter may have.
constexpr uint16_t kLastArrayDataType = 32;

// Numbers the batch savepoints of the process's commands.
std::atomic<uint64_t> NextSavepointId{0};

// The kind a statement's leading keyword gives it.
TParsedSQLType KindOfStatement(int Code, const TSQLInfo& Info) {
  switch (Code) {
    case kDelete: return qtDelete;
    case kInsert: return qtInsert;
    case kSelect:
    case kWith: return qtSelect;
    case kUpdate: return qtUpdate;
    default: return Info.IsCursorSQLType(Code) ? qtCursor : qtUnknown;
  }
}

// The kind an insert or update has when a RETURNING clause follows.
TParsedSQLType WithReturning(TParsedSQLType Kind) {
  if (Kind == qtInsert) return qtInsertReturning;
  if (Kind == qtUpdate) return qtUpdateReturning;
  return Kind;
}

std::unique_ptr<TSQLInfo> MakeSQLInfo(TSQLParserClass ParserClass) {
  return std::make_unique<TSQLInfo>(ParserClass);
}

std::unique_ptr<TParamDesc> MakeParamDesc() { return std::make_unique<TParamDesc>(); }

// A lexer over Text with the switches both scans use.
std::unique_ptr<TSQLParser> MakeParser(TSQLParserClass ParserClass, const std::u16string& Text, bool OmitBlank) {
  std::unique_ptr<TSQLParser> parser = ParserClass(Text);
  parser->SetOmitBlank(OmitBlank);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  parser->SetDecSeparator(u'.');
  return parser;
}

// Holds a transaction's lock for a scope.
class TTransactionLock {
 public:
  explicit TTransactionLock(TCRTransaction& Transaction) : FTransaction(Transaction) { FTransaction.Lock(); }
  ~TTransactionLock() { FTransaction.Unlock(); }
  TTransactionLock(const TTransactionLock&) = delete;
  TTransactionLock& operator=(const TTransactionLock&) = delete;

 private:
  TCRTransaction& FTransaction;
};

}  // namespace

// The state of one scan: the source, the lexer, the output and where the
// next copy from the source starts (0-based offset).
struct TCRCommand::TScan {
  const std::u16string& Text;
  TParser& Parser;
  WideStringBuilder& Out;
  TParamDescs* Params;
  const std::u16string& RenamePrefix;
  char16_t LeftQuote;
  char16_t RightQuote;
  int PrevCode = 0;
  int64_t Start = 0;

  // Copies the source from Start up to Stop.
  void CopyUpTo(int64_t Stop) {
    if (Stop > Start) Out.Append(Text, static_cast<int>(Start), static_cast<int>(Stop - Start));
  }
};

// ---- Construction ---------------------------------------------------------

TCRCommand::TCRCommand() : FSavepointId(++NextSavepointId) {}

TCRCommand::~TCRCommand() {
  // The batch command goes first: it reads this command's parameters and
  // markers. Then the parameters, the markers and the SQL information.
  FBatchCommand.reset();
  FParams.Clear();
  FParamsInfo.Clear();
  FSQLInfo.reset();
}

// ---- Class references -----------------------------------------------------

std::unique_ptr<TSQLInfo> TCRCommand::CreateSQLInfo() { return GetSQLInfoClass()(GetParserClass()); }

TTableInfoClass TCRCommand::GetTableInfoClass() { return &TCRTableInfo::Create; }

TSQLInfoClass TCRCommand::GetSQLInfoClass() { return &MakeSQLInfo; }

TSQLParserClass TCRCommand::GetParserClass() { AssertionFailed(CRAccess::SMustBeOverrided, __FILE__, __LINE__); }

TParamDescClass TCRCommand::GetParamDescClass() { return &MakeParamDesc; }

TSQLInfo* TCRCommand::SQLInfo() {
  if (FConnection != nullptr) return FConnection->SQLInfo();
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

// ---- Connection, transaction, cursor --------------------------------------

void TCRCommand::SetTransaction(TCRTransaction*) {}
TCRTransaction* TCRCommand::GetTransaction() { return nullptr; }
TCRCursor* TCRCommand::GetCursor() { return nullptr; }

void TCRCommand::SetCursor(TCRCursor*) { throw Exception(std::u16string(CRAccess::SOperationNotSupported)); }

// ---- Preparing and executing ----------------------------------------------

void TCRCommand::Prepare() { SetCursorState(csPrepared); }

void TCRCommand::Unprepare() {
  SetCursorState(csInactive);
  if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
}

void TCRCommand::Close() {}
void TCRCommand::BreakExec() {}

// ---- Text and parameters --------------------------------------------------

void TCRCommand::SetSQL(const std::u16string& Value) {
  FParsedSQLType = qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  // A text the scanner rejects leaves the previous texts in place.
  std::u16string sent = FDisableParamScan ? Value : ParseSQL(Value, &FParams, std::u16string());
  FUserSQL = Value;
  FSQL = std::move(sent);
}

void TCRCommand::ParseSQL() { FSQL = ParseSQL(FUserSQL, &FParams, std::u16string()); }

std::u16string TCRCommand::ParseSQL(const std::u16string& Text, TParamDescs* Params,
                                    const std::u16string& RenamePrefix) {
  FParamsInfo.Clear();
  if (FScanParams && Params != nullptr) Params->Clear();
  if (Text.find(u':') == std::u16string::npos) return Text;

  FParsedSQLType = qtUnknown;
  const TSQLInfo& info = *SQLInfo();
  const int length = static_cast<int>(Text.size());
  WideStringBuilder out(length + length / 2);
  std::unique_ptr<TSQLParser> parser = MakeParser(GetParserClass(), Text, false);
  // Names keep their spelling, also when they are keywords.
  parser->SetUppered(false);
  TScan scan{Text, *parser, out, Params, RenamePrefix, info.LeftQuote(), info.RightQuote()};
  scan.Start = parser->CurrPos();

  int code = lkEnd;
  for (;;) {
    scan.PrevCode = code;
    code = parser->GetNextToken();
    if (code == lkEnd) break;
    if (code == kColon) {
      scan.CopyUpTo(parser->PrevPos());
      ParseSQLParam(scan);
    } else if (FParsedSQLType == qtUnknown) {
      FParsedSQLType = KindOfStatement(code, info);
    } else if (code == kReturning && info.DetectReturningSQLType()) {
      FParsedSQLType = WithReturning(FParsedSQLType);
    }
  }
  scan.CopyUpTo(length);
  return out.ToString();
}

void TCRCommand::ParseSQLParam(TScan& Scan) {
  TParser& parser = Scan.Parser;
  const int64_t colon = parser.PrevPos();
  int code = parser.GetNextToken();
  const bool isAt = code == kAt;
  if (isAt) code = parser.GetNextToken();
  const bool named = code == lkIdent || code == lkNumber || code > kLastSymbolOrOperator;
  if (!named || IsNotParamMarker(code, Scan.PrevCode)) {
    // Not a marker: the colon and what follows are copied as they stand.
    Scan.Start = colon;
    return;
  }

  std::u16string name = isAt ? u"@" + parser.Lexem() : parser.Lexem();
  if (code == lkNumber) {
    if (parser.GetNextToken() == lkIdent)
      name += parser.Lexem();
    else
      parser.Back();
  }
  if (name.size() >= 2 && name.front() == Scan.LeftQuote && name.back() == Scan.RightQuote)
    name = name.substr(1, name.size() - 2);

  if (Scan.Params == nullptr) {
    Scan.Out.Append(Scan.RenamePrefix).Append(name);
    Scan.Start = parser.CurrPos();
    return;
  }
  TParamDesc* param = nullptr;
  if (FScanParams) {
    param = AddParam();
    param->SetName(name);
  } else if (FParamsInfo.Count() < Scan.Params->Count()) {
    // The parameters were made by the caller: a marker must name one.
    param = Scan.Params->FindParam(name);
    if (param == nullptr) throw Exception(u"Parameter " + QuoteForMessage(name) + u" not found");
  }
  const int32_t startPosition = Scan.Out.Length() + 1;
  Scan.Out.Append(u'?');
  AddParamInfo(name, startPosition, Scan.Out.Length() + 1, param);
  AfterParamMarker(Scan.Out, parser, param);
  Scan.Start = parser.CurrPos();
}

void TCRCommand::AfterParamMarker(WideStringBuilder&, TParser&, TParamDesc*) {}

bool TCRCommand::IsNotParamMarker(int, int) { return false; }

TParsedSQLType TCRCommand::ParseSQLType() { return ParseSQLType(FSQL); }

TParsedSQLType TCRCommand::ParseSQLType(const std::u16string& Text) {
  FParsedSQLType = qtUnknown;
  const TSQLInfo& info = *SQLInfo();
  std::unique_ptr<TSQLParser> parser = MakeParser(GetParserClass(), Text, true);
  const int code = parser->GetNextToken();
  TParsedSQLType kind = KindOfStatement(code, info);
  if (kind == qtInsert || kind == qtUpdate) {
    if (info.DetectReturningSQLType() && parser->ToLexem(kReturning, false) == kReturning)
      kind = WithReturning(kind);
  } else if (code == kSelect) {
    // FROM or INTO of this query, not of a nested one.
    const int clause = parser->ToLexem({kFrom, kInto});
    kind = clause == kInto ? qtSelectInto : clause == kFrom ? qtSelect : qtSelectProc;
  }
  FParsedSQLType = kind;
  return kind;
}

bool TCRCommand::IsValidBatchSQL() {
  if (FParsedSQLType == qtUnparsed) ParseSQLType();
  switch (FParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
    case qtInsertReturning:
    case qtUpdateReturning: return true;
    default: return false;
  }
}

bool TCRCommand::ForceCreateSPParams() { return false; }

bool TCRCommand::IsAllowedArrayType(uint16_t DataType) { return DataType <= kLastArrayDataType; }

TParamDesc* TCRCommand::AddParam() {
  std::unique_ptr<TParamDesc> param = GetParamDescClass()();
  param->SetCommand(this);
  TParamDesc* result = param.get();
  FParams.Add(std::move(param));
  return result;
}

void TCRCommand::ClearParams() { FParams.Clear(); }

void TCRCommand::AddParamInfo(const std::u16string& Name, int32_t StartPosition, int32_t EndPosition,
                              TParamDesc* Param) {
  TDAParamInfo* info = FParamsInfo.Add();
  info->ParamName = Name;
  info->ParamRef = Param;
  info->StartPosition = StartPosition;
  info->EndPosition = EndPosition;
  info->SB = nullptr;
}

// ---- Array execution ------------------------------------------------------

void TCRCommand::CreateBatchCommand() {
  if (FBatchCommand) return;
  DBX_ASSERT(FConnection != nullptr, u"Batch execution needs a connection");
  TCRCommandClass cls = FConnection->GetCommandClass();
  DBX_ASSERT(cls.Create != nullptr, u"Command class has no factory");
  std::unique_ptr<TCRCommand> command = cls.Create();
  DBX_ASSERT(command != nullptr, u"Command factory made nothing");
  command->FBatchOwner = this;
  command->SetConnection(FConnection);
  command->SetProp(prDisableParamScan, Variant(true));
  command->FTrimFixedChar = FTrimFixedChar;
  FBatchCommand = std::move(command);
}

std::u16string TCRCommand::GetBatchSQL(int32_t, int32_t) { return FSQL; }

bool TCRCommand::NeedBatchTransaction() { return true; }

bool TCRCommand::NeedBatchSavepoint() { return false; }

void TCRCommand::InternalExecuteBatch(int32_t Iters, int32_t Offset) {
  DBX_ASSERT(FBatchCommand != nullptr, u"Batch command is not created");
  FBatchCommand->SetSQL(GetBatchSQL(Iters, Offset));
  FBatchCommand->FBatchIters = Iters;
  FBatchCommand->FBatchOffset = Offset;
  FBatchCommand->FParamsProcessed = 0;
  FBatchCommand->Execute();
}

std::u16string TCRCommand::GetBatchSavepointName() const {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(FSavepointId));
  return std::u16string(CRAccess::SBatchSavepointPrefix) + Widen(digits);
}

void TCRCommand::CheckBatchParams(int32_t Iters, int32_t Offset) {
  const std::u16string message(CRAccess::SInvalidBatchParams);
  if (Iters < 0 || Offset < 0) throw Exception(message);
  const int64_t needed = int64_t(Iters) + Offset;
  for (int i = 0; i < FParams.Count(); ++i)
    if (FParams.GetItems(i)->GetArraySize() < needed) throw Exception(message);
}

void TCRCommand::ExecuteBatch(int32_t Iters, int32_t Offset) {
  if (!IsValidBatchSQL()) throw Exception(std::u16string(CRAccess::SNotAllowedBatchSQL));
  CheckBatchParams(Iters, Offset);
  CreateBatchCommand();
  DBX_ASSERT(FConnection != nullptr, u"Batch execution needs a connection");
  TCRTransaction* transaction = FConnection->GetInternalTransaction();
  DBX_ASSERT(transaction != nullptr, u"Connection has no internal transaction");
  TTransactionLock lock(*transaction);

  std::u16string savepoint;
  bool needCommit = false;
  const bool needTransaction = NeedBatchTransaction();
  if (needTransaction || (NeedBatchSavepoint() && transaction->GetInTransaction())) {
    if (transaction->GetInTransaction()) {
      savepoint = GetBatchSavepointName();
      transaction->Savepoint(savepoint);
    } else {
      transaction->StartTransaction();
      needCommit = true;
    }
  }
  const bool undoOnFailure = needCommit || !savepoint.empty();
  try {
    InternalExecuteBatch(Iters, Offset);
    if (needCommit) transaction->Commit();
  } catch (...) {
    // The execution's error is the one to report: a failing rollback or
    // handler must neither replace it nor skip the other steps.
    CRFunctions::TFirstError undo;
    if (undoOnFailure)
      undo.Run([&] {
        if (savepoint.empty())
          transaction->Rollback();
        else
          transaction->RollbackToSavepoint(savepoint);
      });
    if (FAfterExecute) undo.Run([&] { FAfterExecute(false); });
    throw;
  }
  if (FAfterExecute) FAfterExecute(true);
}

// ---- Property protocol ----------------------------------------------------

bool TCRCommand::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    case prAutoCommit: FAutoCommit = CRAccess::PropBool(Value); return true;
    case prScanParams: {
      const bool scan = CRAccess::PropBool(Value);
      const bool turnedOn = scan && !FScanParams;
      FScanParams = scan;
      if (turnedOn && !FUserSQL.empty()) ParseSQL();
      return true;
    }
    case prDisableParamScan: FDisableParamScan = CRAccess::PropBool(Value); return true;
    case prQuoteNames: FQuoteNames = CRAccess::PropBool(Value); return true;
    case prEnableBCD: FEnableBCD = CRAccess::PropBool(Value); return true;
    case prEnableFMTBCD: FEnableFMTBCD = CRAccess::PropBool(Value); return true;
    case 29:
    case 31:
    case prParamsProcessed:
    case 89:
    case 92: return true;  // known, nothing kept
    case prBatchIters: FBatchIters = CRAccess::PropInt(Value); return true;
    case prBatchOffset: FBatchOffset = CRAccess::PropInt(Value); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

bool TCRCommand::GetProp(int Prop, Variant& Value) {
  Value = Variant();
  switch (Prop) {
    case prScanParams: Value = Variant(FScanParams); return true;
    case prDisableParamScan: Value = Variant(FDisableParamScan); return true;
    case prQuoteNames: Value = Variant(FQuoteNames); return true;
    case 29: Value = Variant(true); return true;
    case 32:
    case prUseDescribeParams:
    case 92: Value = Variant(false); return true;
    case prParamsProcessed: Value = Variant(FParamsProcessed); return true;
    case 89: Value = Variant(uint8_t{0}); return true;
    default: CRAccess::UnknownProp(Prop);
  }
}

}  // namespace dbx
