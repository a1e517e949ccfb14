/* dbexpCommand: TMemSQLCursor, the command handle and the module routines
 * ReplaceParamMarkers and TrimSQL. See dbexpCommand.h; the database cursor
 * and the command are in dbexpSQLCommand.cpp. */
#include "dbx/dbexpCommand.h"

#include <algorithm>
#include <cstring>

#include "core/CLRClasses.h"
#include "core/CRParser.h"
#include "core/FormatSettings.h"
#include "core/MemDataStore.h"

namespace dbx {

namespace {

// Parameter ordinals beyond this are no declaration but a mistake.
constexpr std::int64_t kMaxDeclaredParameters = 65535;

// The framework's ObjTypeDesc30 record: a field number and its type name.
constexpr std::size_t kObjTypeNameOffset = sizeof(std::uint16_t);

// Every UTF-16 unit up to and including the space counts, so tab, CR, LF and NUL are trimmed,
// while wider blanks such as U+00A0 are kept.
bool IsBlankOrControl(char16_t c) noexcept { return c <= u' '; }

}  // namespace

// ---- TMemSQLCursor: lifecycle --------------------------------------------------------

TMemSQLCursor::TMemSQLCursor(std::int32_t AIdeVer) : TCRSQLObject(TCRSQLObjectType::otCursor, AIdeVer) {
  // Paired with SetReader(nullptr) in the destructor, so the registration ends with the object.
  SetReader(this);
}

// Construction goes through New so that Init has created the record set before the cursor is
// handed out, because nearly every method dereferences FRecordSet.
std::unique_ptr<TMemSQLCursor> TMemSQLCursor::New(std::int32_t AIdeVer) {
  std::unique_ptr<TMemSQLCursor> cursor(new TMemSQLCursor(AIdeVer));
  cursor->Init();
  return cursor;
}

// The cursor starts out owning its store, and FRecordSet points at it until SetData swaps in a
// store owned by someone else.
void TMemSQLCursor::Init() {
  FOwnedRecordSet = CreateRecordSet();
  FRecordSet = FOwnedRecordSet.get();
}

// The buffer is released through FRecordSet, so this has to run while the store is still alive,
// before the owned store member is destroyed.
TMemSQLCursor::~TMemSQLCursor() {
  SetReader(nullptr);
  FreeRecBuf();
}

// With automatic field setup off, the fields come only from AddField, and Open calls InitFields
// itself.
std::unique_ptr<TMemData> TMemSQLCursor::CreateRecordSet() {
  auto store = std::make_unique<TMemData>();
  store->SetAutoInitFields(false);
  return store;
}

// The old buffer is freed by the store that allocated it before the switch. The caller's store is
// then only referenced, not owned, so it has to outlive the cursor.
void TMemSQLCursor::SetData(TMemData& RecordSet) {
  FreeRecBuf();
  FRecordSet = &RecordSet;
  FOwnedRecordSet.reset();
  AllocRecBuf();
}

// Freeing first means calling this twice does not leak the earlier buffer.
void TMemSQLCursor::AllocRecBuf() {
  FreeRecBuf();
  FRecordSet->AllocRecBuf(FRecBuf);
}

// Dropping the buffer also drops the current-row flag and resets the plan generation, so the next
// PlanColumnAt rebuilds the plans whenever the store's generation is not 0.
void TMemSQLCursor::FreeRecBuf() noexcept {
  FOnRecord = false;
  FPlanGeneration = 0;
  if (FRecBuf == nullptr) return;
  FRecordSet->FreeRecBuf(FRecBuf);
  FRecBuf = nullptr;
}

void TMemSQLCursor::Open() {
  // A store the cursor fills itself lays its records out from the fields
  // added so far.
  if (!FRecordSet->AutoInitFields() && !FRecordSet->Active()) FRecordSet->InitFields();
  // The buffer is allocated after Open, once the field layout is in place.
  FRecordSet->Open();
  AllocRecBuf();
}

// Failures are turned into an error code, with the message kept, because this is noexcept.
TDBXErrorCode TMemSQLCursor::Close() noexcept {
  try {
    FreeRecBuf();
    FRecordSet->Close();
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

// ---- Fields of an in-memory store ---------------------------------------------------

void TMemSQLCursor::AddField(std::unique_ptr<TFieldDesc> Field) {
  TFieldDescs& fields = FRecordSet->Fields();
  // Field numbers are 1-based and follow the order in which fields are added: the third field gets
  // 3, matching Column(3), which reads Fields()[2].
  Field->SetFieldNo(static_cast<std::uint16_t>(fields.Count() + 1));
  switch (Field->DataType()) {
    // Narrow strings get room for a terminator (Length 10 gives 11 bytes), and wide strings get
    // two bytes per character plus two (Length 10 gives 22). Types not listed keep the size they
    // already had.
    case dtString: Field->SetSize(Field->Length() + 1); break;
    case dtWideString: Field->SetSize(Field->Length() * 2 + 2); break;
    case dtInt16:
    case dtBoolean: Field->SetSize(2); break;
    case dtInt32: Field->SetSize(4); break;
    case dtInt64:
    case dtFloat:
    case dtMoney:
    case dtDateTime: Field->SetSize(8); break;
    default: break;
  }
  fields.Add(std::move(Field));
}

// Name and ActualName start out equal, and the length is set only when it is positive.
void TMemSQLCursor::AddField(const std::u16string& Name, std::uint16_t DataType, std::int32_t Length) {
  std::unique_ptr<TFieldDesc> field = FRecordSet->CreateFieldDesc();
  field->SetName(Name);
  field->SetActualName(Name);
  field->SetDataType(DataType);
  if (Length > 0) field->SetLength(static_cast<std::uint16_t>(Length));
  AddField(std::move(field));
}

// Allocates the build buffer if Open has not done so yet. Rows are built by calling InitRecord,
// then SetFieldValue for each field, then AppendRecord.
void TMemSQLCursor::InitRecord() {
  if (FRecBuf == nullptr) AllocRecBuf();
  FRecordSet->InitRecord(FRecBuf);
}

// Writes into the record being built (FRecBuf), not into the current row.
void TMemSQLCursor::SetFieldValue(std::int32_t FieldNo, const Variant& Value) {
  TFieldDesc* field = Column(FieldNo);
  DBX_ASSERT(field != nullptr && FRecBuf != nullptr, u"No such field");
  FRecordSet->PutFieldAsVariant(field, FRecBuf, Value);
}

Variant TMemSQLCursor::GetFieldValue(std::int32_t FieldNo) {
  TFieldDesc* field = Column(FieldNo);
  // The current row, or else the record being built.
  void* record = HasRecord() ? static_cast<void*>(CurrentRecord()) : FRecBuf;
  DBX_ASSERT(field != nullptr && record != nullptr, u"No such field");
  Variant value;
  FRecordSet->GetFieldAsVariant(field, record, value);
  return value;
}

// Appends the build buffer, so InitRecord must have run first.
void TMemSQLCursor::AppendRecord() { FRecordSet->AppendRecord(FRecBuf); }

// After the rewind there is no current row until next() moves onto the first record.
void TMemSQLCursor::FirstRecord() {
  FRecordSet->SetToBegin();
  FOnRecord = false;
}

// ---- Errors ----------------------------------------------------------------------------

TDBXErrorCode TMemSQLCursor::GetError(const Exception& E) noexcept {
  // Every Exception maps to DBXErrException, and its message is kept on the cursor.
  KeepErrorMessage(E.Message());
  return DBXErrException;
}

// GetError handles the caught Exceptions, so their messages land in FErrorMsg.
TDBXErrorCode TMemSQLCursor::CaughtError() noexcept {
  return dbexp::CaughtErrorCode(*this, [this](const Exception& E) { return GetError(E); });
}

void TMemSQLCursor::KeepErrorMessage(std::u16string_view Message) noexcept {
  dbexp::KeepMessage(FErrorMsg, Message);
  // Counts each message kept, including those that come through the command handle.
  ++FKeptMessages;
}

// ---- Types ----------------------------------------------------------------------------

std::uint16_t TMemSQLCursor::ToDataType(std::int32_t Type, std::int32_t SubType) {
  return DBXTypeConv::ToDataType(Type, SubType);
}

std::int32_t TMemSQLCursor::FromDataType(const TFieldDesc& Field, std::int32_t& SubType) {
  const std::int32_t type = FromDataType(Field.DataType(), SubType, Field.Length(), Field.Scale());
  // Fixed-width narrow strings report fldstFIXED, overriding the subtype that the conversion
  // produced.
  if ((Field.DataType() == dtString || Field.DataType() == dtExtString) && Field.Fixed()) SubType = fldstFIXED;
  return type;
}

std::int32_t TMemSQLCursor::FromDataType(std::uint16_t DataType, std::int32_t& SubType, std::int32_t Length,
                                         std::int32_t Scale) {
  return DBXTypeConv::FromDataType(DataType, SubType, Length, Scale, ConvSettings());
}

std::uint32_t TMemSQLCursor::GetColLength(const TFieldDesc& Field) {
  return DBXTypeConv::ColLength(Field, ConvSettings());
}

std::int16_t TMemSQLCursor::GetColPrecision(const TFieldDesc& Field) { return DBXTypeConv::ColPrecision(Field); }

std::int16_t TMemSQLCursor::GetColScale(const TFieldDesc& Field) { return DBXTypeConv::ColScale(Field); }

// ---- Options ---------------------------------------------------------------------------

TDBXErrorCode TMemSQLCursor::SetOption(std::int32_t, std::int64_t) { return DBXErrNone; }

// Only eCurObjectTypeName is answered, and every other option returns DBXErrNone with Length 0.
// Value is in and out: on entry its first two bytes hold the field number, and the type name is
// written just after them.
TDBXErrorCode TMemSQLCursor::GetOption(std::int32_t Option, void* Value, std::int64_t MaxLength,
                                       std::int64_t& Length) {
  Length = 0;
  if (Option != eCurObjectTypeName || Value == nullptr) return DBXErrNone;
  std::uint16_t fieldNo = 0;
  // memcpy reads the field number without depending on Value's alignment.
  std::memcpy(&fieldNo, Value, sizeof fieldNo);
  const TFieldDesc* field = Column(fieldNo);
  if (field == nullptr) return DBXErrInvalidOrdinal;
  std::u16string_view name = u"";  // empty, never null: it is copied
  // Only object and array fields with an object type have a name; all other fields report an empty
  // one.
  if ((field->DataType() == dtObject || field->DataType() == dtArray) && field->ObjectType() != nullptr)
    name = field->ObjectType()->Name();
  // room is MaxLength when it is positive and 0 otherwise, and a copy that does not fit counts as
  // an error only when MaxLength is positive.
  const std::int64_t room = MaxLength > 0 ? std::max<std::int64_t>(MaxLength, 0) : 0;
  if (!dbexp::CopyToBuffer(name, static_cast<std::uint8_t*>(Value) + kObjTypeNameOffset, room) && MaxLength > 0)
    return DBXErrInvalidLength;
  // Length counts UTF-16 bytes: a four-character name gives 8.
  Length = static_cast<std::int64_t>(name.size() * sizeof(char16_t));
  return DBXErrNone;
}

// ---- Column metadata ----------------------------------------------------------------------

std::int32_t TMemSQLCursor::getColumnCount() const noexcept { return FRecordSet->Fields().Count(); }

// Columns are 1-based. With 3 fields, Column(3) returns Fields()[2], while Column(0) and Column(4)
// return nullptr.
TFieldDesc* TMemSQLCursor::Column(std::int64_t ColumnNumber) const noexcept {
  if (ColumnNumber < 1 || ColumnNumber > getColumnCount()) return nullptr;
  return FRecordSet->Fields()[static_cast<std::int32_t>(ColumnNumber - 1)];
}

std::u16string_view TMemSQLCursor::getColumnName(const TFieldDesc& Field) const noexcept {
  // Array elements report ActualName; every other field reports Name.
  if (Field.ParentField() != nullptr && Field.ParentField()->DataType() == dtArray) return Field.ActualName();
  return Field.Name();
}

std::int32_t TMemSQLCursor::getColumnType(const TFieldDesc& Field, std::int32_t& SubType) {
  return FromDataType(Field, SubType);
}

std::uint32_t TMemSQLCursor::getColumnLength(const TFieldDesc& Field) { return GetColLength(Field); }

// Every column is reported as nullable.
bool TMemSQLCursor::isNullable(const TFieldDesc&) { return true; }

// ---- Rows and values ------------------------------------------------------------------------

TDBXErrorCode TMemSQLCursor::next() noexcept {
  try {
    // Cleared first, so an EOF or an exception leaves no current row.
    FOnRecord = false;
    // A closed reader has no further rows.
    if (!FRecordSet->Active()) return DBXErrEOF;
    FRecordSet->GetNextRecord(nullptr);
    if (FRecordSet->Eof()) return DBXErrEOF;
    FOnRecord = true;
    return DBXErrNone;
  } catch (...) {
    return CaughtError();
  }
}

// The buffer only grows, and the returned pointer stays valid until a later call enlarges it.
std::uint8_t* TMemSQLCursor::ScratchBuffer(std::size_t Bytes) {
  if (FTextBuf.size() < Bytes) FTextBuf.resize(Bytes);
  return FTextBuf.data();
}

void TMemSQLCursor::CopyText(const TFieldDesc& Field, std::uint8_t* Record, void* Value) {
  const bool wide = Field.DataType() == dtWideString || Field.DataType() == dtExtWideString;
  const std::size_t unit = wide ? sizeof(char16_t) : 1;
  // Sized for the field's full length plus a terminator, in character units.
  ScratchBuffer((static_cast<std::size_t>(Field.Length()) + 1) * unit);
  bool blank = false;
  FRecordSet->GetField(const_cast<TFieldDesc*>(&Field), Record, FTextBuf.data(), true, blank);
  // The framework's buffer holds getColumnLength units, the terminator
  // included.
  const std::size_t room = std::max<std::uint32_t>(GetColLength(Field), 1) - 1;
  // Copying stops at a NUL, at the framework's room or at the field length, whichever comes first.
  // With Length 10 and a column length of 6, room is 5, so at most 5 characters plus a terminator
  // are written. A column length of 0 writes only the terminator.
  std::size_t n = 0;
  if (wide) {
    const auto* text = reinterpret_cast<const char16_t*>(FTextBuf.data());
    while (n < room && n < Field.Length() && text[n] != 0) ++n;
  } else {
    const auto* text = reinterpret_cast<const char*>(FTextBuf.data());
    while (n < room && n < Field.Length() && text[n] != 0) ++n;
  }
  std::memcpy(Value, FTextBuf.data(), n * unit);
  std::memset(static_cast<std::uint8_t*>(Value) + n * unit, 0, unit);
}

void TMemSQLCursor::GetColumnData(const TFieldDesc& Field, void* Value, bool& IsBlank) {
  // Blank by default, so asking with no current row reads as null.
  IsBlank = true;
  std::uint8_t* record = CurrentRecord();
  if (record == nullptr) return;
  auto* field = const_cast<TFieldDesc*>(&Field);
  IsBlank = FRecordSet->GetNull(field, record);
  if (IsBlank) return;
  switch (Field.DataType()) {
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString: CopyText(Field, record, Value); return;
    default: break;
  }
  bool blank = false;
  FRecordSet->GetField(field, record, Value, true, blank);
  // Non-text values are read raw and then adjusted in place to the column's precision and scale.
  DBXTypeConv::AdjustColumnValue(Field, Value, GetColPrecision(Field), GetColScale(Field), ConvSettings());
}

void TMemSQLCursor::getTimeStamp(const TFieldDesc& Field, TSQLTimeStamp& Value, bool& IsBlank) {
  IsBlank = true;
  std::uint8_t* record = CurrentRecord();
  if (record == nullptr) return;
  // A top-level datetime is read straight from the store as milliseconds. Child fields and other
  // types go through a Variant.
  if (Field.DataType() == dtDateTime && !Field.HasParent()) {
    // The stored milliseconds, by the steps of the value's variant but
    // without one.
    double msecs = 0;
    FRecordSet->GetField(const_cast<TFieldDesc*>(&Field), record, &msecs, true, IsBlank);
    if (!IsBlank) Value = DBXTypeConv::MSecsToSQLTimeStamp(msecs);
    return;
  }
  Variant v;
  FRecordSet->GetFieldAsVariant(const_cast<TFieldDesc*>(&Field), record, v);
  // An empty Variant counts as null, just like a null one.
  IsBlank = v.IsEmptyOrNull();
  if (!IsBlank) Value = v.AsSQLTimeStamp();
}

void TMemSQLCursor::getBlobSize(const TFieldDesc& Field, std::uint32_t& Length, bool& IsBlank) {
  Length = 0;
  IsBlank = true;
  std::uint8_t* record = CurrentRecord();
  if (record == nullptr) return;
  auto* field = const_cast<TFieldDesc*>(&Field);
  IsBlank = FRecordSet->GetNull(field, record);
  if (IsBlank) return;
  // A wide memo is measured, as it is read, in UTF-16 bytes.
  Length = FRecordSet->GetBlobSize(field, record, false, IsWideMemoType(Field.DataType()));
}

std::uint32_t TMemSQLCursor::getBlob(const TFieldDesc& Field, void* Value, bool& IsBlank, std::uint32_t Offset,
                                     std::uint32_t Count) {
  std::uint32_t size = 0;
  getBlobSize(Field, size, IsBlank);
  // Returns 0 for a null blob, an offset at or past the end, or a zero count, so ReadBlob never
  // receives 0. With size 100, Offset 90 and Count 50, 10 bytes are read.
  if (IsBlank || Offset >= size || Count == 0) return 0;
  // Never past the blob's end: ReadBlob's 0 means "to the end".
  Count = std::min(Count, size - Offset);
  return FRecordSet->ReadBlob(const_cast<TFieldDesc*>(&Field), CurrentRecord(), Offset, Count, Value, false,
                              IsWideMemoType(Field.DataType()));
}

// ---- The read path ---------------------------------------------------------------------------

TColumnPlan TMemSQLCursor::PlanColumn(TFieldDesc& Field, bool ConvertEOL) {
  // Gathers a column's type, precision, scale, length and settings once, so that reads through the
  // plan do not work them out again.
  TColumnFacts facts;
  facts.Field = &Field;
  std::int32_t sub = 0;
  facts.Type = getColumnType(Field, sub);
  facts.Precision = GetColPrecision(Field);
  facts.Scale = GetColScale(Field);
  facts.ColLength = GetColLength(Field);
  facts.Settings = ConvSettings();
  facts.ConvertEOL = ConvertEOL;
  return TColumnPlan(facts, *FRecordSet);
}

// Builds one plan per column. A column whose planning throws keeps a default plan with no Field,
// which PlanColumnAt retries when that column is read.
void TMemSQLCursor::BuildPlan() {
  const std::int32_t count = getColumnCount();
  const bool eol = FRecordSet->NeedConvertEOL();
  FPlan.assign(static_cast<std::size_t>(count), TColumnPlan());
  FPlanColumns = FPlan.size();
  for (std::int32_t i = 0; i < count; ++i) {
    try {
      FPlan[static_cast<std::size_t>(i)] = PlanColumn(*Column(i + 1), eol);
    } catch (const Exception&) {
      // Reading this column raises it again; the others read as planned.
    }
  }
  // The layout generation is recorded only after every column has been tried.
  FPlanGeneration = FRecordSet->LayoutGeneration();
}

// Ordinal here is 0-based, unlike Column: Ordinal 0 plans Column(1). A changed store layout
// rebuilds every plan, and an ordinal out of range gives nullptr.
const TColumnPlan* TMemSQLCursor::PlanColumnAt(std::int64_t Ordinal) {
  if (FPlanGeneration != FRecordSet->LayoutGeneration()) BuildPlan();
  if (Ordinal < 0 || static_cast<std::uint64_t>(Ordinal) >= FPlan.size()) return nullptr;
  TColumnPlan& plan = FPlan[static_cast<std::size_t>(Ordinal)];
  // Retries a column whose planning failed, and this time its exception reaches the caller.
  if (plan.Field() == nullptr) plan = PlanColumn(*Column(Ordinal + 1), FRecordSet->NeedConvertEOL());
  return &plan;
}

bool TMemSQLCursor::ReadThroughStore(const TColumnPlan& Column, TDBXValue& Value) {
  bool blank = true;
  // Datetime columns become timestamps. Every other column is read into an 8-byte-aligned scratch
  // buffer of the largest scalar size and then converted. The result is true when the value is not
  // null.
  if (Column.Type() == fldDATETIME) {
    TSQLTimeStamp ts{};
    getTimeStamp(*Column.Field(), ts, blank);
    if (!blank) Value = TDBXValue::TimeStamp(ts);
    return !blank;
  }
  alignas(8) std::uint8_t scratch[DBXTypeConv::kMaxScalarValueSize] = {};
  GetColumnData(*Column.Field(), scratch, blank);
  if (!blank) Value = TDBXValue::FromFramework(scratch, Column.Type());
  return !blank;
}

bool TMemSQLCursor::ReadText(const TColumnPlan& Column, void* Value) {
  std::uint8_t* record = CurrentRecord();
  if (record == nullptr) return false;
  // Plans of any form other than Store read text straight from the record; the Store form goes
  // through GetColumnData.
  if (Column.Form() != TColumnForm::Store) {
    if (Column.IsNull(record, *FRecordSet)) return false;
    Column.CopyText(record, *FRecordSet, Value);
    return true;
  }
  bool blank = true;
  GetColumnData(*Column.Field(), Value, blank);
  return !blank;
}

bool TMemSQLCursor::ReadTextBytes(const TColumnPlan& Column, std::string& Bytes) {
  // ReadText writes getColumnLength bytes at most, the terminator included.
  Bytes.assign(static_cast<std::size_t>(getColumnLength(*Column.Field())) + 1, '\0');
  if (!ReadText(Column, Bytes.data())) return false;
  Bytes.resize(std::strlen(Bytes.c_str()));
  return true;
}

TDBXErrorCode TMemSQLCursor::ReadWideText(const TColumnPlan& Column, std::u16string& Text, bool& Null) {
  // Only single-byte text columns with a decoder set are handled. Otherwise the result is
  // DBXErrNotSupported, and Text and Null are left untouched.
  if (!FTextDecoder || Column.TextUnit() != 1) return DBXErrNotSupported;
  std::string bytes;
  Null = !ReadTextBytes(Column, bytes);
  // The decoder receives the raw bytes together with the field number.
  if (!Null) Text = FTextDecoder(bytes, Column.Field()->FieldNo());
  return DBXErrNone;
}

// ---- The command handle ------------------------------------------------------------------------

TCRSQLCommandWrapper::TCRSQLCommandWrapper(std::int32_t AIdeVer, std::unique_ptr<TCRSQLCommand> Command)
    : TCRSQLObject(TCRSQLObjectType::otCommand, AIdeVer), FCommand(std::move(Command)) {
  DBX_ASSERT(FCommand != nullptr, u"No command");
}

// Releases the parameters before the command, whatever order the members are declared in.
TCRSQLCommandWrapper::~TCRSQLCommandWrapper() {
  FParameters.clear();
  FCommand.reset();
}

// Ordinals run from 0 to 65534. Declaring ordinal 4 on an empty list creates five slots, and only
// slot 4 is filled. Declaring the same ordinal again returns the existing parameter.
TCRSQLParameter& TCRSQLCommandWrapper::Declare(std::int64_t Ordinal) {
  if (Ordinal < 0 || Ordinal >= kMaxDeclaredParameters)
    throw Exception(u"Parameter ordinal " + FormatSettings::IntToStr(Ordinal) + u" is out of range");
  if (static_cast<std::uint64_t>(Ordinal) >= FParameters.size())
    FParameters.resize(static_cast<std::size_t>(Ordinal) + 1);
  auto& slot = FParameters[static_cast<std::size_t>(Ordinal)];
  if (!slot) slot.emplace();
  FCommand->DropWritePlan(static_cast<std::int32_t>(Ordinal));  // a plan holds for the declaration it was made for
  return *slot;
}

std::u16string_view TCRSQLCommandWrapper::KeptErrorMessage() const noexcept {
  // Messages are kept on the command's cursor, so the command and its cursor share a single
  // message store.
  return FCommand->Cursor().KeptErrorMessage();
}

void TCRSQLCommandWrapper::KeepErrorMessage(std::u16string_view Message) noexcept {
  FCommand->Cursor().KeepErrorMessage(Message);
}

// ---- Module routines ------------------------------------------------------------------------------

namespace dbexp {

// Each "?" token becomes a numbered marker: "a = ? and b = ?" turns into "a = :1 and b = :2". Text
// between tokens is copied verbatim from SQL by offset, so skipped comments stay in the result.
std::u16string ReplaceParamMarkers(const std::u16string& SQL, TSQLParserClass ParserClass) {
  std::unique_ptr<TSQLParser> parser = ParserClass(SQL);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  parser->SetDecSeparator(u'.');
  // Starting capacity is 1.5 times the input length plus 1, to leave room for the longer markers.
  WideStringBuilder out(static_cast<int>(SQL.size() + SQL.size() / 2 + 1));
  std::int64_t copied = 0;  // offset of the first character not yet copied
  std::int64_t number = 0;
  while (parser->GetNextToken() != lkEnd) {
    if (parser->Lexem() != u"?") continue;
    // PrevPos is where the "?" token starts, and CurrPos (below) is just past it.
    const std::int64_t start = parser->PrevPos();
    out.Append(std::u16string_view(SQL).substr(static_cast<std::size_t>(copied),
                                               static_cast<std::size_t>(start - copied)));
    out.Append(u":" + FormatSettings::IntToStr(++number));
    copied = parser->CurrPos();
  }
  // Copies the tail after the last marker. Clamping to the length makes an offset at the end yield
  // an empty tail.
  out.Append(
      std::u16string_view(SQL).substr(static_cast<std::size_t>(std::min<std::int64_t>(copied, SQL.size()))));
  return out.ToString();
}

// u"\t select 1;\r\n" trims to u"select 1;", and input that is empty or all blanks gives an empty
// string.
std::u16string TrimSQL(std::u16string_view SQL) {
  std::size_t first = 0, last = SQL.size();
  while (first < last && IsBlankOrControl(SQL[first])) ++first;
  while (last > first && IsBlankOrControl(SQL[last - 1])) --last;
  return std::u16string(SQL.substr(first, last - first));
}

}  // namespace dbexp
}  // namespace dbx
