/* IBCCommand: TGDSCommand (see IBCCommand.h): preparing, executing,
 * freeing and cancelling a statement, the InterBase parameter scanner,
 * stored-procedure calls, the plan and the property ids; and the readers
 * of the isc_dsql_sql_info replies.
 *
 * Every client call goes through the connection's TGDS entry points with
 * the command's own status vector, and every status through `Check`, which
 * raises the server's error through the connection's error routine. */
#include "interbase/IBCCommand.h"

#include <ibase.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/AsciiText.h"
#include "core/CRFunctions.h"
#include "core/TextConv.h"
#include "interbase/IBCCall.h"
#include "interbase/IBCError.h"
#include "interbase/IBCParamDesc.h"
#include "interbase/IBCParser.h"

namespace dbx {

static_assert(stSelect == isc_info_sql_stmt_select && stInsert == isc_info_sql_stmt_insert &&
              stUpdate == isc_info_sql_stmt_update && stDelete == isc_info_sql_stmt_delete &&
              stDDL == isc_info_sql_stmt_ddl && stGetSegment == isc_info_sql_stmt_get_segment &&
              stPutSegment == isc_info_sql_stmt_put_segment &&
              stExecProcedure == isc_info_sql_stmt_exec_procedure &&
              stStartTrans == isc_info_sql_stmt_start_trans && stCommit == isc_info_sql_stmt_commit &&
              stRollback == isc_info_sql_stmt_rollback && stSelectForUpdate == isc_info_sql_stmt_select_for_upd &&
              stSetGenerator == isc_info_sql_stmt_set_generator && stSavepoint == isc_info_sql_stmt_savepoint);
static_assert(std::is_same_v<isc_stmt_handle, TISCHandle>, "client handles are 32-bit here");

namespace {

using IBCError::RaiseError;

constexpr std::u16string_view SConnectionNotDefined = u"Connection is not defined";
constexpr std::u16string_view SConnectionClosed = u"Can't perform operation on disconnected connection";
constexpr std::u16string_view STransactionNotAssigned = u"Transaction not assigned";
constexpr std::u16string_view SEmptySQL = u"SQL statement cannot be empty";
constexpr std::u16string_view SUnsupportedSQLType = u"Unsupported SQL type";
constexpr std::u16string_view SCursorNotOpened = u"Cursor must be opened";
constexpr std::u16string_view SNotRows = u"Can't execute statement that doesn't return dataset";

// Lexeme codes the scanner looks at.
constexpr int kOpen = 8, kClose = 9, kComma = 12, kColon = 16, kQuestion = 21;
constexpr int kAs = 102, kBegin = 103, kDelete = 108, kExecute = 113, kInsert = 121, kReturning = 143,
              kSelect = 147, kUpdate = 153, kWith = 156;
constexpr int kAlter = 1000, kBlock = 1003, kCreate = 1005, kDrop = 1008, kGrant = 1011, kRevoke = 1017;
constexpr int kLastSymbolOrOperator = 99;

// Reply-buffer sizes of the information requests.
// A cursor name fits the server's identifier length.
constexpr size_t kCursorNameLength = 31;

constexpr size_t kStmtTypeReply = 8, kRowCountReply = 1024, kPlanReply = 16384;

// A little-endian unsigned value of Len bytes at P.
uint64_t ReadLE(const uint8_t* P, size_t Len) noexcept {
  uint64_t v = 0;
  for (size_t i = Len; i-- > 0;) v = (v << 8) | P[i];
  return v;
}

[[noreturn]] void SQLInfoError() { RaiseError(IBCCommand::SSQLInfoError); }

std::unique_ptr<TSQLParser> MakeIBCParser(std::u16string Text) {
  return TParser::Create<TIBCParser>(std::move(Text));
}

std::unique_ptr<TSQLInfo> MakeIBCSQLInfo(TSQLParserClass ParserClass) {
  return std::make_unique<TIBCSQLInfo>(ParserClass);
}

std::unique_ptr<TParamDesc> MakeIBCParamDesc() { return std::make_unique<TIBCParamDesc>(); }

bool IsNameLexeme(int Code) { return Code == lkIdent || Code == lkNumber || Code > kLastSymbolOrOperator; }

// The lexeme without one enclosing pair of double quotes.
std::u16string MarkerName(const std::u16string& Lexeme) {
  if (Lexeme.size() >= 2 && Lexeme.front() == u'"' && Lexeme.back() == u'"')
    return Lexeme.substr(1, Lexeme.size() - 2);
  return Lexeme;
}

bool StartsDeclaration(int Code) {
  switch (Code) {
    case kBegin:
    case kCreate:
    case kDrop:
    case kAlter:
    case lxIBCDeclare:
    case kGrant:
    case kRevoke: return true;
    default: return false;
  }
}

std::u16string UpperAscii(std::u16string_view S) {
  std::u16string out(S);
  for (char16_t& c : out) c = AsciiText::UpperChar(c);
  return out;
}

// True for dot-separated identifiers of letters, digits, "_" and "$",
// each starting with a letter: what dialect 1 accepts unquoted.
bool IsPlainIdentifierPath(std::u16string_view S) {
  bool atStart = true;
  for (char16_t c : S) {
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    const bool digitOrMark = (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
    if (c == u'.' && !atStart) {
      atStart = true;
    } else if (letter || (!atStart && digitOrMark)) {
      atStart = false;
    } else {
      return false;
    }
  }
  return !atStart;
}

}  // namespace

/* ---- Reply readers ----------------------------------------------------- */

namespace IBCCommand {

uint16_t ParseStatementType(std::span<const uint8_t> Reply) {
  if (Reply.empty() || Reply[0] != isc_info_sql_stmt_type) SQLInfoError();
  if (Reply.size() < 3) return stNone;
  const size_t len = ReadLE(&Reply[1], 2);
  if ((len != 2 && len != 4) || Reply.size() < 3 + len) return stNone;
  return static_cast<uint16_t>(ReadLE(&Reply[3], 2));
}

TRowCounts ParseRowCounts(std::span<const uint8_t> Reply) {
  if (Reply.size() < 3 || Reply[0] != isc_info_sql_records) SQLInfoError();
  const size_t total = ReadLE(&Reply[1], 2);
  if (Reply.size() < 3 + total) SQLInfoError();
  const std::span<const uint8_t> body = Reply.subspan(3, total);
  TRowCounts counts;
  size_t pos = 0;
  while (pos < body.size()) {
    const uint8_t item = body[pos];
    if (item == isc_info_end) break;
    if (item == isc_info_truncated || pos + 3 > body.size()) SQLInfoError();
    const size_t len = ReadLE(&body[pos + 1], 2);
    if (pos + 3 + len > body.size()) SQLInfoError();
    const int64_t value = len <= 8 ? static_cast<int64_t>(ReadLE(&body[pos + 3], len)) : 0;
    switch (item) {
      case isc_info_req_select_count: counts.Selected = value; break;
      case isc_info_req_insert_count: counts.Inserted = value; break;
      case isc_info_req_update_count: counts.Updated = value; break;
      case isc_info_req_delete_count: counts.Deleted = value; break;
      default: break;
    }
    pos += 3 + len;
  }
  return counts;
}

std::string_view ParsePlan(std::span<const uint8_t> Reply) {
  if (Reply.size() < 3 || Reply[0] != isc_info_sql_get_plan) return {};
  const size_t len = ReadLE(&Reply[1], 2);
  if (Reply.size() < 3 + len) return {};
  return {reinterpret_cast<const char*>(&Reply[3]), len};
}

std::string GenerateCursorName() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  uint8_t guid[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t r = random();
    for (int j = 0; j < 8; ++j) guid[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);  // version 4
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // variant 1
  char text[34];
  std::snprintf(text, sizeof text, "A%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(ReadLE(guid, 4)), static_cast<unsigned>(ReadLE(guid + 4, 2)),
                static_cast<unsigned>(ReadLE(guid + 6, 2)), guid[8], guid[9], guid[10], guid[11], guid[12],
                guid[13], guid[14], guid[15]);
  // The server takes identifiers of at most 31 characters: the name keeps
  // the first 30 digits (the GUID's fixed version digit among them).
  return std::string(text, kCursorNameLength);
}

}  // namespace IBCCommand

/* ---- Cancel scope ------------------------------------------------------ */

// Makes the running statement's attachment the target of BreakExec for
// the scope; an inner scope leaves an outer one's target alone.
class TGDSCommand::TCancelScope {
 public:
  explicit TCancelScope(TGDSCommand& Command) : FCommand(Command) {
    if (Command.FCancelState.load(std::memory_order_acquire) != TCancelState::Idle) return;
    TGDSConnection* conn = Command.GDSConnection();
    if (conn == nullptr || conn->GetDatabaseHandle() == 0) return;
    Command.FCancelGDS = conn->GDS();
    Command.FCancelDb = conn->GetDatabaseHandle();
    Command.FCancelCodePage = conn->LearnedTextCodePage();
    Command.FCancelState.store(TCancelState::Armed, std::memory_order_release);
    FOwner = true;
  }
  ~TCancelScope() {
    if (!FOwner) return;
    TCancelState armed = TCancelState::Armed;
    while (!FCommand.FCancelState.compare_exchange_strong(armed, TCancelState::Idle, std::memory_order_acq_rel)) {
      // A BreakExec is cancelling: it holds the lock until it re-arms.
      armed = TCancelState::Armed;
      std::lock_guard<std::mutex> wait(FCommand.FCancelLock);
    }
  }
  TCancelScope(const TCancelScope&) = delete;
  TCancelScope& operator=(const TCancelScope&) = delete;

 private:
  TGDSCommand& FCommand;
  bool FOwner = false;
};

/* ---- Construction ------------------------------------------------------ */

TGDSCommand::TGDSCommand() : FCursor(IBCCommand::GenerateCursorName()) {
  FAutoCommit = false;
  FParsedSQLType = qtUnknown;
}

TGDSCommand::~TGDSCommand() {
  // The batch command goes first: it borrows this command's parameters.
  FBatchCommand.reset();
  if (FStmtHandle != 0) DropStatementQuietly();
}

std::unique_ptr<TCRCommand> TGDSCommand::CreateInstance() { return New<TGDSCommand>(); }

std::shared_ptr<TSQLInfo> TGDSCommand::CreateSQLInfoInstance() {
  return std::make_shared<TIBCSQLInfo>(&MakeIBCParser);
}

TSQLInfoClass TGDSCommand::GetSQLInfoClass() { return &MakeIBCSQLInfo; }
TSQLParserClass TGDSCommand::GetParserClass() { return &MakeIBCParser; }
TParamDescClass TGDSCommand::GetParamDescClass() { return &MakeIBCParamDesc; }

/* ---- Connection and transaction ---------------------------------------- */

TGDSConnection* TGDSCommand::GDSConnection() const noexcept { return static_cast<TGDSConnection*>(FConnection); }

TGDS& TGDSCommand::GDS() const {
  TGDSConnection* conn = GDSConnection();
  if (conn == nullptr) RaiseError(SConnectionNotDefined);
  if (conn->GDS() == nullptr) RaiseError(SConnectionClosed);
  return *conn->GDS();
}

void TGDSCommand::SetConnection(TCRConnection* Value) {
  if (Value == FConnection) return;
  DBX_ASSERT(Value == nullptr || dynamic_cast<TGDSConnection*>(Value) != nullptr,
             u"An InterBase command needs an InterBase connection");
  if (GetCursorState() != csInactive) Finish();
  TCRCommand::SetConnection(Value);
}

void TGDSCommand::SetTransaction(TCRTransaction* Value) {
  if (Value == FTransaction) return;
  DBX_ASSERT(Value == nullptr || dynamic_cast<TGDSTransaction*>(Value) != nullptr,
             u"An InterBase command needs an InterBase transaction");
  if (GetCursorState() != csInactive) Finish();
  FTransaction = static_cast<TGDSTransaction*>(Value);
}

TCRTransaction* TGDSCommand::GetTransaction() { return FTransaction; }

TGDSTransaction* TGDSCommand::CompilingIn() const noexcept {
  return FCompileTransaction != nullptr ? FCompileTransaction : FTransaction;
}

void TGDSCommand::CheckConnection() {
  if (FConnection == nullptr) RaiseError(SConnectionNotDefined);
  if (!FConnection->GetConnected()) RaiseError(SConnectionClosed);
}

void TGDSCommand::CheckTransaction() {
  if (FTransaction == nullptr) RaiseError(STransactionNotAssigned);
  if (!FTransaction->GetInTransaction()) RaiseError(CRAccess::SNotInTransaction);
}

void TGDSCommand::CheckActive() {
  if (GetCursorState() == csInactive) RaiseError(SCursorNotOpened);
}

void TGDSCommand::Check(intptr_t Status) {
  if (Status > 0) GDSConnection()->IBCError(FStatusVector, true, FComponent);
}

/* ---- Prepare ------------------------------------------------------------ */

void TGDSCommand::Prepare() {
  CheckConnection();
  CheckTransaction();
  if (FCompileTransaction != nullptr && !FCompileTransaction->GetInTransaction())
    RaiseError(CRAccess::SNotInTransaction);
  if (GetCursorState() != csInactive) return;
  FSQLType = stNone;
  FBindPlanReady = false;
  FInputsDescribed = false;
  if (CRFunctions::Trim(FSQL).empty()) RaiseError(SEmptySQL);
  // The facts the statement's text and description need, read in the
  // transaction it is compiled in where they are not known yet.
  GDSConnection()->LoadServerFacts(CompilingIn());
  try {
    PrepareStatement();
    ReadStatementType();
    if (FSQLType == stGetSegment || FSQLType == stPutSegment || FSQLType == stStartTrans)
      RaiseError(SUnsupportedSQLType);
    if (FUseDescribeParams) DescribeParams(true, 0);
  } catch (...) {
    // Nothing of the failed prepare stays allocated: the next Prepare
    // starts from an empty statement cell.
    DropStatementQuietly();
    FSQLType = stNone;
    SetCursorState(csInactive);
    throw;
  }
  TCRCommand::Prepare();
}

void TGDSCommand::AllocStatement() {
  DBX_ASSERT(FStmtHandle == 0, u"Allocating over a live statement handle");
  Check(
      GDS().isc_dsql_alloc_statement2(FStatusVector.data(), GDSConnection()->DatabaseHandleCell(), &FStmtHandle));
}

// The text is encoded before the statement is allocated: a text the
// connection's character set cannot hold is refused with no client call.
void TGDSCommand::PrepareStatement() {
  TGDSConnection* conn = GDSConnection();
  const std::string text = conn->EncodeSQL(FSQL);
  AllocStatement();
  Check(GDS().isc_dsql_prepare(FStatusVector.data(), CompilingIn()->TransactionHandleCell(), &FStmtHandle, 0,
                               text.c_str(), static_cast<unsigned short>(conn->SQLDialect()), nullptr));
}

void TGDSCommand::ReadStatementType() {
  static constexpr uint8_t kItems[] = {isc_info_sql_stmt_type};
  FSQLType = IBCCommand::ParseStatementType(StatementInfo(kItems, kStmtTypeReply));
}

std::vector<uint8_t> TGDSCommand::StatementInfo(std::span<const uint8_t> Items, size_t ReplySize) {
  std::vector<uint8_t> reply(ReplySize);
  StatementInfoInto(Items, reply);
  return reply;
}

void TGDSCommand::StatementInfoInto(std::span<const uint8_t> Items, std::span<uint8_t> Reply) {
  DBX_ASSERT(Reply.size() <= 32767 && Items.size() <= 32767, u"Information request too large");
  std::fill(Reply.begin(), Reply.end(), uint8_t{0});
  Check(GDS().isc_dsql_sql_info(FStatusVector.data(), &FStmtHandle, static_cast<short>(Items.size()),
                                reinterpret_cast<const ISC_SCHAR*>(Items.data()), static_cast<short>(Reply.size()),
                                reinterpret_cast<ISC_SCHAR*>(Reply.data())));
}

void TGDSCommand::Unprepare() {
  if (GetCursorState() == csInactive) return;
  Finish();
  TCRCommand::Unprepare();
}

void TGDSCommand::Close() {
  if (GetCursorState() != csInactive) Finish();
}

void TGDSCommand::AllocXSQLDA(int InCount, int OutCount) {
  FBindPlanReady = false;
  TGDSConnection* conn = GDSConnection();
  const TXSQLVARType layout = GDS().ClientVersion().Version >= FixedVersion(7) ? vtGDS7 : vtGDS;
  for (std::unique_ptr<TSQLDA>* da : {&FInXSQLDA, &FOutXSQLDA})
    if (!*da || (*da)->XSQLVARType() != layout) *da = std::make_unique<TSQLDA>(conn, layout);
  FInXSQLDA->AllocSQLDA(InCount);
  FOutXSQLDA->AllocSQLDA(OutCount);
}

/* ---- Finish -------------------------------------------------------------- */

void TGDSCommand::Finish() {
  FBindPlanReady = false;
  intptr_t status = 0;
  TGDSConnection* conn = GDSConnection();
  const bool live = FStmtHandle != 0 && conn != nullptr && conn->GetConnected() && conn->GDS() != nullptr &&
                    !conn->GDS()->AlerterFatalError();
  CRFunctions::TFirstError steps;
  if (FCountState == TCountState::Pending) {
    // The last execute's counts go with the statement: read while it is
    // there, for a host that asks after it was closed.
    if (live) steps.Run([&] { ReadPendingRowCounts(); });
    if (FCountState == TCountState::Pending) FCountState = TCountState::Lost;
  }
  if (live) status = conn->GDS()->isc_dsql_free_statement(FStatusVector.data(), &FStmtHandle, DSQL_drop);
  // The handle is given up also when the free failed: the client keeps no
  // statement the command could still release.
  FStmtHandle = 0;
  FSQLType = stNone;
  SetCursorState(csInactive);
  steps.Run([&] { Check(status); });
  steps.Rethrow();
}

void TGDSCommand::DropStatementQuietly() noexcept {
  if (FCountState == TCountState::Pending) FCountState = TCountState::Lost;
  TGDSConnection* conn = GDSConnection();
  if (FStmtHandle != 0 && conn != nullptr && conn->GetConnected() && conn->GDS() != nullptr &&
      !conn->GDS()->AlerterFatalError()) {
    TStatusVector ignored{};
    try {
      conn->GDS()->isc_dsql_free_statement(ignored.data(), &FStmtHandle, DSQL_drop);
    } catch (...) {
    }
  }
  FStmtHandle = 0;
}

/* ---- Execute ------------------------------------------------------------- */

void TGDSCommand::BeginExecuting() {
  if (FBusy.exchange(true)) RaiseError(IBCCommand::SCommandExecuting);
  FExecuting = true;
}

void TGDSCommand::EndExecuting() noexcept {
  FExecuting = false;
  FBusy.store(false);
}

void TGDSCommand::Execute() {
  BeginExecuting();
  try {
    InternalExecute();
    ReadOutParams();
  } catch (...) {
    EndExecuting();
    CRFunctions::TFirstError handler;
    if (FAfterExecute) handler.Run([&] { FAfterExecute(false); });
    throw;
  }
  EndExecuting();
  if (FAfterExecute) FAfterExecute(true);
}

void TGDSCommand::InternalExecute() {
  // The last execute's counts, read or not, are no longer this one's.
  ClearRowCounts();
  FCountState = TCountState::Known;
  const bool wasPrepared = GetPrepared();
  if (!wasPrepared) Prepare();
  try {
    TCancelScope cancel(*this);
    BindParams();
    WriteParamObjects();
    const TCursorState previous = GetCursorState();
    SetCursorState(csExecuting);
    try {
      ExecuteStatement();
    } catch (...) {
      SetCursorState(previous);
      throw;
    }
  } catch (...) {
    FBindPlanReady = false;
    if (!wasPrepared) {
      DropStatementQuietly();
      FSQLType = stNone;
      SetCursorState(csInactive);
    }
    throw;
  }
  if (!wasPrepared) Finish();
}

// The execute call by statement type, then the row counts. A failure after
// a successful execute closes the cursor it opened, so that the statement
// can be executed again.
void TGDSCommand::ExecuteStatement() {
  TGDS& gds = GDS();
  auto* tr = FTransaction->TransactionHandleCell();
  const auto dialect = static_cast<unsigned short>(GDSConnection()->SQLDialect());
  // A descriptor in use never claims more XSQLVARs than its buffer holds;
  // one without XSQLVARs is not passed.
  auto pass = [](TSQLDA* DA) -> XSQLDA* {
    if (DA == nullptr || DA->XSQLDA() == nullptr) return nullptr;
    if (DA->Sqld() > DA->Sqln()) DA->SetSqld(DA->Sqln());
    return DA->Sqld() > 0 ? static_cast<XSQLDA*>(DA->XSQLDA()) : nullptr;
  };
  XSQLDA* in = pass(FInXSQLDA.get());
  XSQLDA* out = pass(FOutXSQLDA.get());
  const bool opensCursor = FSQLType == stSelect || FSQLType == stSelectForUpdate;
  intptr_t status;
  if (opensCursor)
    status = gds.isc_dsql_execute2(FStatusVector.data(), tr, &FStmtHandle, dialect, in, nullptr);
  else if (FSQLType == stExecProcedure)
    status = gds.isc_dsql_execute2(FStatusVector.data(), tr, &FStmtHandle, dialect, in, out);
  else
    status = gds.isc_dsql_execute(FStatusVector.data(), tr, &FStmtHandle, dialect, in);
  Check(status);
  try {
    if (FSQLType == stSelectForUpdate)
      Check(gds.isc_dsql_set_cursor_name(FStatusVector.data(), &FStmtHandle, FCursor.c_str(), 0));
    SetCursorState(csExecuted);
    TakeRowCounts(opensCursor);
  } catch (...) {
    if (opensCursor) {
      TStatusVector ignored{};
      try {
        gds.isc_dsql_free_statement(ignored.data(), &FStmtHandle, DSQL_close);
      } catch (...) {
      }
    }
    throw;
  }
}

void TGDSCommand::ClearRowCounts() noexcept { FRowsInserted = FRowsUpdated = FRowsDeleted = FRowsAffected = 0; }

bool TGDSCommand::HasRowCounts() noexcept {
  // An UPDATE ... RETURNING reports its count like the other kinds with
  // RETURNING, which also run as procedure-type statements.
  const bool countsProcedure = FParsedSQLType == qtInsertReturning || FParsedSQLType == qtUpdateReturning ||
                               FParsedSQLType == qtExecuteBlock;
  return FQueryRowsAffected && GetPrepared() && FSQLType != stDDL && FSQLType != stCommit &&
         FSQLType != stRollback && FSQLType != stSetGenerator && (FSQLType != stExecProcedure || countsProcedure);
}

void TGDSCommand::TakeRowCounts(bool OpensCursor) {
  ClearRowCounts();
  FCountState = TCountState::Known;
  if (!HasRowCounts()) return;
  // A cursor's counts change while it is fetched: they are taken as the
  // execute left them.
  if (OpensCursor)
    ReadRowsAffected();
  else
    FCountState = TCountState::Pending;
}

void TGDSCommand::ReadPendingRowCounts() {
  if (FCountState == TCountState::Lost) RaiseError(IBCCommand::SRowCountsLost);
  if (FCountState != TCountState::Pending) return;
  ReadRowsAffected();
  FCountState = TCountState::Known;
}

void TGDSCommand::ReadRowsAffected() {
  static constexpr uint8_t kItems[] = {isc_info_sql_records};
  std::array<uint8_t, kRowCountReply> reply;
  StatementInfoInto(kItems, reply);
  const IBCCommand::TRowCounts counts = IBCCommand::ParseRowCounts(reply);
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); };
  FRowsInserted = clamp(counts.Inserted);
  FRowsUpdated = clamp(counts.Updated);
  FRowsDeleted = clamp(counts.Deleted);
  FRowsAffected = clamp(counts.Inserted + counts.Updated + counts.Deleted);
}

bool TGDSCommand::ExecuteNext() {
  if (GetCursorState() != csExecuted) RaiseError(SCursorNotOpened);
  if (FSQLType != stSelect && FSQLType != stExecProcedure && FSQLType != stSelectForUpdate) RaiseError(SNotRows);
  DBX_ASSERT(FOutXSQLDA != nullptr, u"Fetch without an output descriptor");
  const auto version = static_cast<unsigned short>(FOutXSQLDA->XSQLVARType() == vtGDS7 ? 2 : 1);
  const intptr_t status = GDS().isc_dsql_fetch(FStatusVector.data(), &FStmtHandle, version,
                                               static_cast<XSQLDA*>(FOutXSQLDA->XSQLDA()));
  if (status == 100) return false;
  if (status != 0) {
    SetCursorState(csInactive);
    Check(status);
  }
  SetCursorState(csExecuted);
  ReadOutParams();
  if (FAfterExecute) FAfterExecute(true);
  return true;
}

uint16_t TGDSCommand::GetSQLTypeEx() const noexcept { return FParsedSQLType == qtExecuteBlock ? 100 : FSQLType; }

/* ---- Cancel --------------------------------------------------------------- */

void TGDSCommand::BreakExec() {
  if (auto* batch = static_cast<TGDSCommand*>(FBatchCommand.get())) batch->BreakExec();
  std::lock_guard<std::mutex> lock(FCancelLock);
  TCancelState armed = TCancelState::Armed;
  if (!FCancelState.compare_exchange_strong(armed, TCancelState::Cancelling, std::memory_order_acq_rel)) return;
  struct TRearm {
    std::atomic<TCancelState>& State;
    ~TRearm() { State.store(TCancelState::Armed, std::memory_order_release); }
  } rearm{FCancelState};
  if (FCancelDb == 0 || FCancelGDS == nullptr) return;
  // The executing thread uses the command's status vector: the cancel has
  // one of its own, and its error does not run the connection's reconnect
  // loop from this thread.
  TStatusVector status{};
  TISCHandle db = FCancelDb;
  const intptr_t result = FCancelGDS->fb_cancel_operation(status.data(), &db, FCancelGDS->CancelOption());
  if (result > 0 && result != isc_nothing_to_cancel)
    throw IBCClasses::StatusError(*FCancelGDS, status, true, FCancelCodePage);
}

/* ---- Text and parameter scanner ------------------------------------------ */

void TGDSCommand::SetSQL(const std::u16string& Value) {
  FBindPlanReady = false;
  const bool saved = FScanParams;
  if (FScanParams) FScanParams = !FDisableParamScan;
  std::u16string sent;
  try {
    sent = ParseSQL(Value, &FParams, std::u16string());
  } catch (...) {
    FScanParams = saved;
    throw;
  }
  FScanParams = saved;
  FUserSQL = Value;
  FSQL = std::move(sent);
}

bool TGDSCommand::IsFBConnection() {
  TGDSConnection* conn = GDSConnection();
  if (conn == nullptr || !conn->GetConnected()) return true;
  return conn->IsFBServer();
}

/* The scanner. Copies the text unchanged except for parameter markers: a
 * colon outside declarations (before the first BEGIN, CREATE, DROP, ALTER,
 * DECLARE, GRANT or REVOKE) followed by an identifier, number or keyword
 * (one pair of enclosing double quotes dropped) becomes "?", and with
 * scanning on a new input parameter of that name. Each marker's name
 * position in the given text is recorded (0-based, the colon just before
 * it). On Firebird, each item of the RETURNING list becomes an output
 * parameter RET_<name> (RET_<alias> after AS; the names of an expression
 * and dotted names joined by "_"; unnamed when the item holds no name, as
 * a string does). The outputs stand after every input, as the server
 * numbers them and a host counts them: the inputs in the order of their
 * markers, where a statement with outputs also gives each "?" of the text
 * (outside declarations) an unnamed input parameter of its own, which the
 * host sets by its number; it takes no part in binding until then (as a
 * "?" of a statement without outputs has no parameter until then). The
 * kind of statement comes from its first keyword, EXECUTE BLOCK and
 * RETURNING. */
namespace {

// One pass of the scanner over a text, stepped once per lexeme. The scan
// reads and rewrites the text and follows the statement's kind; the
// command adds the parameters it finds.
class TMarkerScan {
 public:
  enum class TState {
    Start,      // only blanks and comments so far: the first keyword names the kind
    Statement,  // a colon followed by a name is a marker
    Returning,  // after RETURNING on Firebird: each item is an output
    Done,       // the end of the text was read
  };
  // What a step found for the command: a named marker (Input), a "?"
  // (Positional), an output name, or the end of the text.
  enum class TFound { Nothing, Input, Positional, Output, End };

  TMarkerScan(const std::u16string& SQL, bool ScanParams, TParsedSQLType& Kind)
      : FText(SQL),
        FParser(MakeIBCParser(SQL)),
        FOut(Length() + Length() / 2),
        FScanParams(ScanParams),
        FKind(Kind) {
    FParser->SetOmitBlank(false);
    FParser->SetOmitComment(false);
    FParser->SetQuotedString(true);
    FParser->SetUppered(false);
    FParser->SetDecSeparator(u'.');
    FParser->ToBegin();
  }

  // The lexeme just read was RETURNING, outside the list and outside
  // declarations: on Firebird the command calls EnterReturning.
  bool AtReturning() const { return FState != TState::Returning && FCode == kReturning && !FInDeclaration; }
  void EnterReturning() {
    FState = TState::Returning;
    FKind = FKind == qtUpdate ? qtUpdateReturning : qtInsertReturning;
  }

  TFound Step() {
    if (FState == TState::Done) return TFound::End;
    if (FCode != lkBlank && FCode != lkComment) FPrevCode = FCode;
    FCode = FParser->GetNextToken();
    if (FCode == lkEnd) {
      FState = TState::Done;  // an item still being read is the last output
      return FInItem ? TFound::Output : TFound::End;
    }
    if (FState == TState::Start && FCode != lkBlank && FCode != lkComment) {
      FState = TState::Statement;
      TakeKindFromFirst();
    }
    if (FCode == kBlock && FPrevCode == kExecute) FKind = qtExecuteBlock;
    if (StartsDeclaration(FCode)) FInDeclaration = true;
    if (FState == TState::Returning && FScanParams && FCode != lkBlank && FCode != lkComment &&
        ReadReturningLexeme())
      return TFound::Output;
    if (FCode == kColon && !FInDeclaration) return ReadMarker();
    if (FCode == kQuestion && !FInDeclaration) return TFound::Positional;
    return TFound::Nothing;
  }

  // After Input: the marker's name and where the name stands in the text.
  const std::u16string& InputName() const { return FInputName; }
  int32_t InputStart() const { return FInputStart; }
  int32_t InputEnd() const { return FInputEnd; }
  // After Output: the output parameter's name.
  std::u16string TakeOutputName() { return std::exchange(FOutputName, std::u16string()); }
  // At End: the text to send, each marker replaced by "?".
  std::u16string Result() {
    CopyUpTo(Length());
    return FOut.ToString();
  }

 private:
  int Length() const { return static_cast<int>(FText.size()); }
  void CopyUpTo(int64_t Stop) {
    if (Stop > FCopied) FOut.Append(FText, static_cast<int>(FCopied), static_cast<int>(Stop - FCopied));
  }
  void TakeKindFromFirst() {
    if (FCode == kSelect || FCode == kWith)
      FKind = qtSelect;
    else if (FCode == kInsert)
      FKind = qtInsert;
    else if (FCode == kUpdate)
      FKind = qtUpdate;
    else if (FCode == kDelete)
      FKind = qtDelete;
    // RECREATE is no keyword of the lexer, but declares as CREATE does
    // (RECREATE TABLE T (A INTEGER[1:3]) holds no marker).
    if (FCode == lkIdent && AsciiText::EqualsIgnoreCase(FParser->Lexem(), u"RECREATE")) FInDeclaration = true;
  }
  // At a colon: a marker when a name follows, which "?" replaces, in the
  // RETURNING list too. The name is a name whatever its spelling: a marker
  // :RETURNING starts no RETURNING list.
  TFound ReadMarker() {
    const int64_t colon = FParser->PrevPos();
    const int next = FParser->GetNextToken();
    if (!IsNameLexeme(next)) {
      FParser->Back();  // not a marker: the colon stays in the text
      return TFound::Nothing;
    }
    FCode = lkIdent;
    FInputName = MarkerName(FParser->Lexem());
    CopyUpTo(colon);
    FCopied = FParser->CurrPos();
    FInputEnd = static_cast<int32_t>(FParser->CurrPos());
    FInputStart = FInputEnd - static_cast<int32_t>(FParser->Lexem().size());
    FOut.Append(u'?');
    return TFound::Input;
  }
  // A lexeme of the RETURNING list, no blank or comment: True when it ends
  // an item, which is one output whether or not it holds a name (a comma
  // outside parentheses: one inside separates a function's arguments).
  // The names in an item build its output's name, the one after AS
  // replaces them.
  bool ReadReturningLexeme() {
    if (FCode == kComma && FDepth == 0) return std::exchange(FInItem, false);
    FInItem = true;
    if (FCode == kOpen)
      ++FDepth;
    else if (FCode == kClose && FDepth > 0)
      --FDepth;
    else if (FCode == kAs)
      FAfterAs = true;
    else if (IsNameLexeme(FCode))
      AddToOutputName(MarkerName(FParser->Lexem()));
    return false;
  }
  void AddToOutputName(const std::u16string& Piece) {
    if (FOutputName.empty() || FAfterAs) {
      FOutputName = u"RET_" + Piece;
      FAfterAs = false;
    } else {
      FOutputName += u"_" + Piece;
    }
  }

  const std::u16string& FText;
  std::unique_ptr<TSQLParser> FParser;
  WideStringBuilder FOut;
  int64_t FCopied = 0;  // the text is copied to FOut up to here
  const bool FScanParams;
  TParsedSQLType& FKind;
  TState FState = TState::Start;
  bool FInDeclaration = false;  // after a declaration keyword colons stay, to the end
  int FCode = 0;                // the lexeme just read (a marker's name: lkIdent)
  int FPrevCode = 0;            // the last one before it that is no blank or comment
  std::u16string FInputName;
  int32_t FInputStart = 0, FInputEnd = 0;
  std::u16string FOutputName;  // the output parameter name being built
  bool FAfterAs = false;       // AS came last in the RETURNING list
  bool FInItem = false;        // an item of the RETURNING list is being read
  int FDepth = 0;              // parentheses open in the RETURNING list
};

}  // namespace

std::u16string TGDSCommand::ParseSQL(const std::u16string& SQL, TParamDescs* Params,
                                     const std::u16string& /*RenamePrefix*/) {
  DBX_ASSERT(Params != nullptr, u"ParseSQL without a parameter list");
  FParsedSQLType = qtUnknown;
  FParamsInfo.Clear();
  if (FScanParams) Params->Clear();
  // The markers in text order (a "?" without a name) and the outputs,
  // made parameters once the whole text is read.
  struct TMarker {
    std::u16string Name;
    int32_t Start, End;
    bool Positional;
  };
  std::vector<TMarker> markers;
  std::vector<std::u16string> outputs;
  TMarkerScan scan(SQL, FScanParams, FParsedSQLType);
  for (bool done = false; !done;) {
    if (scan.AtReturning() && IsFBConnection()) scan.EnterReturning();
    switch (scan.Step()) {
      case TMarkerScan::TFound::Nothing: break;
      case TMarkerScan::TFound::Input:
        markers.push_back({scan.InputName(), scan.InputStart(), scan.InputEnd(), false});
        break;
      case TMarkerScan::TFound::Positional: markers.push_back({{}, 0, 0, true}); break;
      case TMarkerScan::TFound::Output: outputs.push_back(scan.TakeOutputName()); break;
      case TMarkerScan::TFound::End: done = true; break;
    }
  }
  for (const TMarker& m : markers) {
    if (m.Positional) {
      if (!outputs.empty()) AddParam()->SetIsBound(false);
      continue;
    }
    TParamDesc* param = FScanParams ? AddParam() : Params->FindParam(m.Name);
    if (FScanParams) param->SetName(m.Name);
    AddParamInfo(m.Name, m.Start, m.End, param);
  }
  for (std::u16string& name : outputs) {
    TParamDesc* param = AddParam();
    param->SetName(std::move(name));
    param->SetParamType(pdOutput);
  }
  return scan.Result();
}

/* ---- Stored-procedure calls ----------------------------------------------- */

std::u16string TGDSCommand::NormalizeProcName(const std::u16string& Name) {
  TGDSConnection* conn = GDSConnection();
  if (conn != nullptr && conn->SQLDialect() == 3) return SQLInfo()->NormalizeName(Name, FQuoteNames, false);
  // In dialects 1 and 2 a double quote starts a string: only plain
  // identifiers can stand in the text.
  const std::u16string_view trimmed = CRFunctions::Trim(Name);
  if (!IsPlainIdentifierPath(trimmed))
    RaiseError(u"Invalid name for this SQL dialect: " + QuoteForMessage(trimmed));
  return UpperAscii(trimmed);
}

std::u16string TGDSCommand::CreateProcCall(const std::u16string& Name, bool NeedDescribe, bool IsQuery) {
  std::u16string result =
      std::u16string(IsQuery ? u"SELECT * FROM " : u"EXECUTE PROCEDURE ") + NormalizeProcName(Name);
  std::u16string markers = result;
  std::vector<std::u16string> names;
  if (!NeedDescribe) {
    for (int i = 0; i < FParams.Count(); ++i) {
      TParamDesc* p = FParams.GetItems(i);
      if (p->GetParamType() == pdInput && p->GetIsBound()) names.push_back(p->GetName());
    }
  } else {
    FParams.Clear();
    CheckConnection();
    CheckTransaction();
    names = ReadProcParamNames(Name);
    for (const std::u16string& n : names) {
      TParamDesc* p = AddParam();
      p->SetName(n);
      p->SetParamType(pdInput);
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const char16_t* sep = i == 0 ? u"(" : u", ";
    markers += sep;
    markers += u"?";
    result += sep;
    result += u":" + NormalizeProcName(names[i]);
  }
  if (!names.empty()) {
    markers += u")";
    result += u")";
  }
  FSQL = markers;
  FUserSQL = result;
  if (NeedDescribe) {
    // The parameter types come from the server.
    const bool saved = FUseDescribeParams;
    FUseDescribeParams = true;
    try {
      Prepare();
      Unprepare();
    } catch (...) {
      FUseDescribeParams = saved;
      throw;
    }
    FUseDescribeParams = saved;
  }
  FParsedSQLType = qtUnknown;
  return result;
}

// The input parameter names of procedure Name, in order, read with a
// command of their own; the name goes to the server as a parameter.
std::vector<std::u16string> TGDSCommand::ReadProcParamNames(const std::u16string& Name) {
  TGDSConnection* conn = GDSConnection();
  const std::u16string trimmed(CRFunctions::Trim(Name));
  const std::u16string procName = SQLInfo()->IsQuoted(trimmed) ? SQLInfo()->UnQuote(trimmed) : UpperAscii(trimmed);
  const bool packages = conn->IsFBServer() && conn->GetMajorServerVersion() >= 3;
  std::u16string sql = u"SELECT P.RDB$PARAMETER_NAME FROM RDB$PROCEDURE_PARAMETERS P WHERE ";
  sql += packages ? u"CASE WHEN P.RDB$PACKAGE_NAME IS NOT NULL THEN "
                    u"TRIM(P.RDB$PACKAGE_NAME)||'.'||TRIM(P.RDB$PROCEDURE_NAME) "
                    u"ELSE TRIM(P.RDB$PROCEDURE_NAME) END = CAST(? AS VARCHAR(255))"
                  : u"P.RDB$PROCEDURE_NAME = CAST(? AS CHAR(63))";
  sql += u" AND P.RDB$PARAMETER_TYPE = 0 ORDER BY P.RDB$PARAMETER_NUMBER";

  std::unique_ptr<TGDSCommand> query = New<TGDSCommand>();
  query->SetConnection(FConnection);
  query->SetTransaction(FTransaction);
  query->FScanParams = false;
  query->SetSQL(sql);
  TIBCParamDesc& param = static_cast<TIBCParamDesc&>(*query->AddParam());
  param.SetParamType(pdInput);
  param.SetDataType(dtWideString);
  param.SetSize(static_cast<int32_t>(procName.size()));
  param.SetAsWideString(procName, 0);
  query->Prepare();
  query->Execute();
  query->AllocXSQLDA(0, 1);
  TSQLDA& out = *query->FOutXSQLDA;
  query->Check(GDS().isc_dsql_describe(query->FStatusVector.data(), &query->FStmtHandle, 1,
                                       static_cast<XSQLDA*>(out.XSQLDA())));
  TSQLVARAccessor& v = out.GetSQLVars(0);
  std::vector<char> data(size_t{v.sqllen()} + 2);
  int16_t null = 0;
  v.Setsqldata(data.data());
  v.Setsqlind(&null);
  v.Setsqltype(static_cast<int16_t>(IBC_SQL_TEXT | 1));
  std::vector<std::u16string> names;
  while (query->ExecuteNext())
    if (null == 0)
      names.emplace_back(CRFunctions::Trim(conn->DecodeText(std::string_view(data.data(), v.sqllen()))));
  // Freed here, so that a failure to free is reported.
  query->Unprepare();
  return names;
}

/* ---- Plan and properties --------------------------------------------------- */

std::u16string TGDSCommand::GetPlan() {
  if (!GetPrepared() || !(FSQLType == stSelect || FSQLType == stUpdate || FSQLType == stDelete ||
                          FSQLType == stExecProcedure || FSQLType == stSelectForUpdate))
    return {};
  static constexpr uint8_t kItems[] = {isc_info_sql_get_plan};
  const std::vector<uint8_t> reply = StatementInfo(kItems, kPlanReply);
  const std::string_view plan = IBCCommand::ParsePlan(reply);
  return std::u16string(CRFunctions::Trim(GDSConnection()->DecodeText(plan)));
}

bool TGDSCommand::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
    case prUseDescribeParams: FUseDescribeParams = CRAccess::PropBool(Value); return true;
    case prQueryRowsAffected: FQueryRowsAffected = CRAccess::PropBool(Value); return true;
    case prParsedSQLType: {
      const int32_t kind = CRAccess::PropInt(Value);
      if (kind < qtUnparsed || kind > qtSelectInto)
        RaiseError(u"Invalid statement kind: " + QuoteForMessage(CRAccess::PropText(Value)));
      FParsedSQLType = static_cast<TParsedSQLType>(kind);
      return true;
    }
    case prStreamedBlobs: FStreamedBlobs = CRAccess::PropBool(Value); return true;
    case prCacheBlobs: FCacheBlobs = CRAccess::PropBool(Value); return true;
    case prCacheArrays: FCacheArrays = CRAccess::PropBool(Value); return true;
    default: return TCRCommand::SetProp(Prop, Value);
  }
}

bool TGDSCommand::GetProp(int Prop, Variant& Value) {
  switch (Prop) {
    case prSQLType: Value = Variant(FSQLType); return true;
    case prRowsAffected: Value = Variant(RowsAffected()); return true;
    case prUseDescribeParams: Value = Variant(FUseDescribeParams); return true;
    case prPlan: Value = Variant(GetPlan()); return true;
    case prQueryRowsAffected: Value = Variant(FQueryRowsAffected); return true;
    case prParsedSQLType: Value = Variant(static_cast<uint8_t>(FParsedSQLType)); return true;
    case prStreamedBlobs: Value = Variant(FStreamedBlobs); return true;
    case prCacheBlobs: Value = Variant(FCacheBlobs); return true;
    case prCacheArrays: Value = Variant(FCacheArrays); return true;
    case prRowsInserted: Value = Variant(RowsInserted()); return true;
    case prRowsUpdated: Value = Variant(RowsUpdated()); return true;
    case prRowsDeleted: Value = Variant(RowsDeleted()); return true;
    default: return TCRCommand::GetProp(Prop, Value);
  }
}

/* ---- Batch command ---------------------------------------------------------- */

void TGDSCommand::CreateBatchCommand() {
  TCRCommand::CreateBatchCommand();
  FBatchCommand->SetTransaction(FTransaction);
  FBatchCommand->SetAfterExecute(FAfterExecute);
}

}  // namespace dbx
