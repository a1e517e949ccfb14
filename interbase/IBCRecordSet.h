/* IBCRecordSet: the rows of one InterBase/Firebird query (module
 * IBCClasses).
 *
 *   TIBCFieldDesc     a result column: the core field description plus the
 *                     column's character set, bytes per character, client
 *                     sub type and domain, and whether its value passes
 *                     through the fetch buffer and needs converting after
 *                     the fetch
 *   IBCRecordSet::... the pure parts: the type decision for a described
 *                     column, the relation-alias reply of isc_dsql_sql_info
 *                     (bounded by the reply), the table list read from the
 *                     FROM clause, the fetch-buffer sizes and the value
 *                     conversions after a fetch
 *
 * Record layout (see the record set's InitRecordSize): every top-level
 * data field has a slot at its offset and a 16-bit null indicator that the
 * client library writes (-1 null, 0 value). The client writes scalar
 * values straight into the slot; texts that must be decoded, out-of-record
 * values and blob and array ids go through a fetch buffer sized from the
 * XSQLVAR's own length, so the client never writes past a buffer.
 *
 * Wide texts: a UTF-8 character of four bytes becomes a surrogate pair, so
 * a column whose character set holds such characters (four bytes per
 * character) keeps twice its character count in UTF-16 units; a fixed
 * column's value is cut to its character count after decoding, so the
 * padding of a CHAR(n) that arrives as 4n bytes never shows. Malformed
 * UTF-8 decodes to U+FFFD instead of failing the fetch.
 *
 * 8-bit texts: a CHAR(n) of a character set of several bytes a character
 * arrives padded to n times the set's most bytes a character; its value
 * ends after its n-th character (TIBCFieldDesc::FixedChars): the block's
 * process pass ends an in-record text there with a zero byte, and a text
 * on the string heap or in a text blob keeps only those bytes. */
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRAccess.h"
#include "core/CRSQLInfo.h"
#include "core/MemData.h"
#include "core/MemDataObjects.h"
#include "interbase/IBCClasses.h"
#include "interbase/IBCSQLDA.h"

namespace dbx {

class TGDSCommand;
class TGDSConnection;
class TGDSTransaction;

/* ---- Property ids of the record set ---------------------------------------- */

enum TIBCRecordSetPropId : int {
  prAutoClose = 1009,
  prCursor = 1010,
  prDeferredBlobRead = 1015,
  prComplexArrayFields = 1018,
  prDeferredArrayRead = 1020,
  prBooleanDomainFields = 1021,
  prSetDomainNames = 1032,
};

/* ---- Pure routines ------------------------------------------------------------ */

namespace IBCRecordSet {

inline constexpr std::u16string_view SDataTypeNotSupported = u"Data type is not supported";
inline constexpr std::u16string_view SNotRows = u"SQL statement doesn't return rows";
inline constexpr std::u16string_view STableNameEmpty = u"TableName cannot be empty";

// The sub data type of the database key column (RDB$DB_KEY).
constexpr uint16_t DbKeySubType = 101;

// What the type decision reads from the connection and the record set.
struct TTypeFacts {
  int32_t SQLDialect = 3;
  bool UseUnicode = false;
  bool OptimizedNumerics = false;
  bool EnableLargeint = false;
  bool EnableFMTBCD = false;
  bool SimpleNumericMap = false;
  bool EnableMemos = false;
  bool FieldsAsString = false;
  bool LongStrings = true;
  bool ClientAbove70 = false;  // the client library is newer than 7.0
  int32_t DBCharsetId = 0;     // the database's default character set
};

struct TDetectedType {
  uint16_t DataType = 0;
  uint16_t SubDataType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  bool Fixed = false;
};

// The core type of a column of server type DBType (401-418, see
// IBCDataTypeMap.h) with DBLength (precision for integers, bytes for
// texts) and DBScale (0 or positive), character set CharsetID and
// CharLength bytes per character. Raises "Data type is not supported" for
// any other DBType.
TDetectedType DetectFieldType(const TTypeFacts& Facts, uint16_t DBType, int32_t DBLength, int32_t DBScale,
                              bool IsDbKey, int32_t CharsetID, int32_t CharLength);

// Fields whose value the client writes into the fetch buffer rather than
// the record (complex types and in-record UTF-16 text), and fields that
// need a conversion after the fetch (those, BCD and the date types).
bool IsFetchBlockField(uint16_t DataType);
bool IsProcessFieldType(uint16_t DataType);

// The relation alias of each result column from the reply to
// isc_dsql_sql_info with the items select, describe vars, sqlda seq,
// relation alias and describe end: one entry per variable in describe
// order (empty: no alias), the raw bytes the server sent. Empty when the
// reply does not start with select and describe vars, was truncated, or
// has a cluster or a variable number outside its bounds: the caller then
// reads the tables from the SQL text instead.
std::optional<std::vector<std::string>> ParseRelationAliases(std::span<const uint8_t> Reply);

// The tables the statement's first SELECT names after FROM, up to the
// first reference that is not followed by a comma; each with its alias,
// found in (or added to) Tables by its name normalised by Info. A derived
// table, "(SELECT ...)", is stepped over. Raises EAssertionFailed
// "TableName cannot be empty" when a reference holds no name.
void FillTablesInfo(const std::u16string& SQL, const TSQLInfo& Info, TCRTablesInfo& Tables);

// The query that reads the domains of the columns of the given relations
// (names as stored, each written as a string literal with its quotes
// doubled).
std::u16string DomainNamesSQL(const std::vector<std::u16string>& RelationNames);

// Bytes a fetch-block field takes per row in the fetch buffer: text and
// memo-held text take the client's length SQLLen, its zero byte and, unless
// fixed, the 2-byte length prefix; ids and other complex values take 8.
int32_t FetchBufferFieldSize(uint16_t DataType, uint16_t SubDataType, bool Fixed, int32_t SQLLen);

// The shared object (blob, array) a complex slot of a record holds, or
// null.
TSharedObject* SlotObject(const void* Slot);

// Decodes UTF-8 as core/TextConv.h groups it (characters outside the
// Basic Multilingual Plane into surrogate pairs, malformed sequences into
// U+FFFD) into Dest, at most DestUnits units and MaxChars characters (-1:
// no limit), never half a pair; stops at a zero byte.
// Answers the units written (no terminator).
int32_t DecodeUtf8(const uint8_t* Source, int32_t Bytes, char16_t* Dest, int32_t DestUnits, int32_t MaxChars);

// A fetched client text as the UTF-16 value of a wide field: Bytes of
// UTF-8 at Source; a fixed field is trimmed first when Trim, then cut to
// Chars characters, and padded with blanks to Chars characters when not
// trimming. Writes at most DestUnits - 1 units and a zero unit; answers
// the units before the zero.
int32_t WideFieldText(const uint8_t* Source, int32_t Bytes, bool Fixed, bool Trim, int32_t Chars, char16_t* Dest,
                      int32_t DestUnits);

}  // namespace IBCRecordSet

/* ---- TIBCFieldDesc ------------------------------------------------------------ */

class TIBCFieldDesc : public TCRFieldDesc {
 public:
  explicit TIBCFieldDesc(TRecordSetClass RecordSetClass) : TCRFieldDesc(RecordSetClass) {}
  // The descriptor class of TIBCFieldDesc.
  static std::unique_ptr<TFieldDesc> Create(TRecordSetClass RecordSetClass);

  // The base setter, then IsFetchBlock and IsProcess follow the type.
  void SetDataType(uint16_t Value) override;

  int32_t CharsetID() const noexcept { return FCharsetID; }
  void SetCharsetID(int32_t Value) noexcept { FCharsetID = Value; }
  int32_t CharLength() const noexcept { return FCharLength; }
  void SetCharLength(int32_t Value) noexcept { FCharLength = Value; }
  int32_t SQLSubType() const noexcept { return FSQLSubType; }
  void SetSQLSubType(int32_t Value) noexcept { FSQLSubType = Value; }
  const std::u16string& DomainName() const noexcept { return FDomainName; }
  void SetDomainName(std::u16string Value) { FDomainName = std::move(Value); }
  bool IsFetchBlock() const noexcept { return FIsFetchBlock; }
  bool IsProcess() const noexcept { return FIsProcess; }
  // Characters of the column (its Length counts UTF-16 units, which is
  // twice this for a column whose characters may take surrogate pairs).
  int32_t CharCount() const noexcept { return FCharCount; }
  void SetCharCount(int32_t Value) noexcept { FCharCount = Value; }
  // Where a CHAR's value ends in the bytes the server pads it to (Scan
  // None: at their end); the fetch cuts the padding from the forms that
  // keep the server's bytes (8-bit text and text blobs).
  const IBCClasses::TFixedChars& FixedChars() const noexcept { return FFixedChars; }
  void SetFixedChars(IBCClasses::TFixedChars Value) noexcept { FFixedChars = Value; }

 private:
  int32_t FCharsetID = 0;
  int32_t FCharLength = 1;
  int32_t FSQLSubType = 0;
  std::u16string FDomainName;
  bool FIsFetchBlock = false;
  bool FIsProcess = false;
  int32_t FCharCount = 0;
  IBCClasses::TFixedChars FFixedChars;
};


/* ---- TGDSRecordSet ------------------------------------------------------------ */

/* The rows of one statement, run through its own TGDSCommand (owned) on the
 * command's connection and transaction (borrowed).
 *
 * States (the command's cursor state): csInactive --Prepare (describe into
 * the field descriptions)--> csPrepared --Open (execute)--> csExecuted
 * --first block--> csFetching (csFetchingAll while FetchAll runs) --end of
 * the data--> csFetched; Close frees the server cursor (the statement
 * stays prepared) and goes back to csPrepared; UnPrepare frees the
 * statement. A fetch that fails keeps every row the server delivered
 * before it, also those of the block being filled, and raises the server's
 * error at the fetch that would read past them (so the rows a caller sees
 * never depend on the block size). After a failed fetch the record set is
 * at its end. A lost connection leaves the record set to be closed.
 *
 * Construct with `TCRRecordSet::New<TGDSRecordSet>()` or through the
 * connection's record-set class. */
class TGDSRecordSet : public TCRRecordSet {
 public:
  TGDSRecordSet();
  // Closes (errors ignored) and frees the descriptor.
  ~TGDSRecordSet() override;

  // Class reference of the InterBase layer.
  static std::unique_ptr<TCRRecordSet> CreateInstance();

  // The base's, then 25 rows per block.
  void Create() override;
  void CreateCommand() override;
  void SetCommand(std::unique_ptr<TCRCommand> Value) override;
  void SetConnection(TCRConnection* Value) override;
  TGDSCommand* GetGDSCommand() const noexcept { return FGDSCommand; }
  TGDSConnection* GetGDSConnection() const noexcept { return FGDSConnection; }

  // ---- opening and fetching
  void Reopen() override;
  void Disconnect() override;
  void ExecCommand(int32_t Iters = 1, int32_t Offset = 0) override;
  // Executes (unless executed already), describes the fields when needed
  // and fetches the first block, or every row with FetchAll. Raises "SQL
  // statement doesn't return rows" for a statement without rows; a
  // failure inside the fetch-all closes the record set first.
  void ExecFetch(bool DisableInitFields) override;
  void FetchAll() override;
  bool RowsReturn() override;
  void SetToEnd() override;
  void DetectIdentityField() override;
  TCompareOptions GetSortOptions(const TSortColumn& SortColumn) override;
  // The command type from the server's statement type.
  void SetCommandType();

  // ---- fields and values
  const TDataClass& DataClass() const override;
  TFieldDescClass GetFieldDescType() override { return &TIBCFieldDesc::Create; }
  int32_t GetBufferSize(uint16_t DataType, int32_t LengthInChars) override;
  bool GetNull(TFieldDesc* Field, void* RecBuf) override;
  // The client's indicator: 16 bits, -1 for null; an array tells by its
  // object.
  bool GetNullIndicator(const TFieldDesc& Field, TNullIndicator& Indicator) const override;
  void SetNull(TFieldDesc* Field, void* RecBuf, bool Value) override;
  void GetDataAsVariant(void* DataBuf, uint16_t DataType, uint16_t SubDataType, int32_t FieldLength,
                        bool HasParent, bool IsFixed, Variant& Value, bool UseRollback) override;
  void CreateComplexField(void* RecBuf, TFieldDesc* Field) override;
  void FreeComplexField(void* RecBuf, TFieldDesc* Field) override;
  void CopyComplexField(void* Source, void* Dest, TFieldDesc* Field) override;
  // The type decision with this record set's connection facts.
  IBCRecordSet::TDetectedType DetectFieldType(uint16_t DBType, int32_t DBLength, int32_t DBScale, bool IsDbKey,
                                              int32_t CharsetID, int32_t CharLength);

  // ---- property protocol
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) override;

  // Runs SQL on Transaction (active) of Connection through a record set of
  // its own and answers every row's top-level values (Null for a null),
  // the record set closed and freed on every path. Raises what opening
  // and fetching raise.
  static std::vector<std::vector<Variant>> ReadAllRows(TGDSConnection* Connection, TCRTransaction* Transaction,
                                                       const std::u16string& SQL, bool TrimFixedChar);

  // The output descriptor (null before the first describe).
  TSQLDA* FieldXSQLDA() const noexcept { return FFieldXSQLDA.get(); }

 protected:
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalClose() override;
  void InitRecordSize() override;
  void CreateFieldDescs() override;
  std::u16string GetArrayFieldName(TObjectType* ObjectType, int32_t ItemIndex) override;
  int32_t GetIndicatorItemSize() override { return 2; }
  void AllocFetchBuffer() override;
  void FetchBlock(TBlockHeader* Block, bool FetchBack, int32_t& RowsObtained) override;
  void InitBlock(TBlockHeader* Block) override;
  bool NeedUnPrepareAfterFetch() override { return FAutoClose; }

 private:
  // What a fetched value needs in place before it is read.
  enum class TFixUp : uint8_t {
    None,
    Text,            // CHAR: a zero byte after the text
    Varying,         // VARCHAR: the length prefix kept within the column, a zero byte after the text
    Float,           // a single widened to a double
    Boolean,         // a one-byte Boolean widened to 16 bits
    IntegerBoolean,  // an integer of a Boolean domain as a 16-bit Boolean
    // A scaled integer, date, time or timestamp converted into its stored
    // form in the field's slot (these conversions neither throw nor
    // allocate, so they run as each row arrives). They come last: the
    // fetch tells them by their order (from Bcd on).
    Bcd,
    Date,
    Time,
    DateTime,
  };
  // One fix-up of a row, made once per block from a TFetchField: the kind
  // is specialised by what the block knows (the integer's width, whether a
  // text has room for its zero byte), so the row's loop reads nothing else.
  // The steps of one kind by width follow one another, 16 bits first
  // (FixUpStep adds the width to the first).
  enum class TStep : uint8_t {
    Text,
    Varying,
    Float,
    Boolean,
    IntegerBoolean16,
    IntegerBoolean32,
    IntegerBoolean64,
    Bcd16,
    Bcd32,
    Bcd64,
    Date,
    Time,
    DateTime,
  };
  struct TFixUpStep {
    TStep Kind;
    uint8_t Scale;       // Bcd: the places, 0..Bcd::kMaxPlaces
    int32_t IndOffset;   // of the indicator in the record
    int32_t DataOffset;  // of sqldata in the record, or in a fetch-buffer row
    int32_t SlotOffset;  // of the field's stored value in the record
    int32_t Limit;       // Text: where its zero byte goes; Varying: the most bytes the prefix may count
  };
  // A top-level data field the client fills: its XSQLVAR and, for a
  // fetch-block field, its place in a row of the fetch buffer. The rest is
  // fixed once per block (BindFetchFields) from the layout and the XSQLVAR,
  // so that each row only points the XSQLVARs at its record and fixes up
  // what needs it.
  struct TFetchField {
    TIBCFieldDesc* Field;
    TSQLVARAccessor* Var;
    int32_t BufferOffset;
    int32_t BufferSize;
    uint8_t* DataCell = nullptr;  // the XSQLVAR's sqldata and sqlind cells
    uint8_t* IndCell = nullptr;
    int32_t DataOffset = 0;  // of sqldata in the record, or in a fetch-buffer row
    int32_t IndOffset = 0;   // of the indicator in the record
    int32_t SlotOffset = 0;  // of the field's stored value in the record
    int32_t Room = 0;        // bytes from sqldata on that belong to the field
    int16_t SQLType = 0;
    int16_t SQLScale = 0;
    uint16_t SQLLen = 0;
    TFixUp FixUp = TFixUp::None;
    bool Nullable = true;
    bool InFetchRow = false;
  };
  // Describing (IBCRecordSetDescribe.cpp).
  void DescribeColumns();
  void ReadRelationAliases();
  void DescribeFieldDesc(TIBCFieldDesc& Field, TSQLVARAccessor& V, int32_t Number);
  void DescribeFieldTable(TIBCFieldDesc& Field, TSQLVARAccessor& V);
  struct TServerType {
    uint16_t Type;   // the converter's type of the server's column type
    int32_t Length;  // digits for integers, bytes otherwise
  };
  TServerType DescribeServerType(TIBCFieldDesc& Field, TSQLVARAccessor& V);
  void DescribeFieldType(TIBCFieldDesc& Field, TSQLVARAccessor& V, TServerType Server);
  void DescribeBlobCharset(TIBCFieldDesc& Field, const std::u16string& RelationName);
  // The text element fields of array column Array (fields First and on)
  // carry the elements' character set, so that they read as UTF-16 from
  // the set their bytes travel in (TGDSCommand::ColumnText).
  void SetElementCharsets(const TFieldDesc& Array, int32_t First);
  void AdjustSQLVar(TIBCFieldDesc& Field, TSQLVARAccessor& V);
  void ReadDomainNames(bool OnlyIntegers);
  void DetectBooleanDomains();
  // The connection's settings and facts that decide a column's type; its
  // SQLDialect and DBCharsetId may make round trips and raise.
  IBCRecordSet::TTypeFacts TypeFacts();
  // Where one row's XSQLVAR points: sqldata at Base + DataOffset, sqlind at
  // the record + IndOffset; Base is the record or the row of the fetch
  // buffer, as the list holding it says.
  struct TRowBind {
    uint8_t* DataCell;
    uint8_t* IndCell;
    int32_t DataOffset;
    int32_t IndOffset;
  };
  // Fetching (IBCFetch.cpp).
  void BindFetchFields();
  static TFixUp ConversionFixUp(const TFetchField& F);
  static TFixUpStep FixUpStep(const TFetchField& F);
  void BindRow(uint8_t* Rec, uint8_t* FetchRow) const;
  void AdvanceBinds(ptrdiff_t ItemStride) const;
  static void FixUpValue(const TFixUpStep& S, uint8_t* Data, uint8_t* Slot);
  void FixUpRow(uint8_t* Rec, uint8_t* FetchRow) const;
  static uint8_t* FieldData(const TFetchField& F, uint8_t* Rec, uint8_t* FetchRow) {
    return (F.InFetchRow ? FetchRow : Rec) + F.DataOffset;
  }
  static int16_t Indicator(const TFetchField& F, const uint8_t* Rec);
  void ProcessFetchedValues(TBlockHeader* Block, int32_t Rows);
  void ProcessField(const TFetchField& F, uint8_t* Rec, uint8_t* Source);
  void ProcessWideText(const TFetchField& F, uint8_t* Slot, const uint8_t* Text, int32_t Bytes);
  void ProcessMemoText(const TFetchField& F, uint8_t* Rec, const uint8_t* Text, int32_t Bytes);
  void ReadComplexValues(TBlockHeader* Block, int32_t Rows);
  void CloseCursor();
  void CheckCursorFree(intptr_t Status);

  bool FAutoClose = false;
  std::unique_ptr<TSQLDA> FFieldXSQLDA;
  bool FFieldsAsString = false;
  bool FComplexArrayFields = false;
  bool FDeferredBlobRead = false;
  bool FDeferredArrayRead = false;
  bool FHasFlatUnicodeFields = false;
  bool FBooleanDomainFields = false;
  bool FSetDomainNames = false;
  bool FAliasesRead = false;
  TGDSCommand* FGDSCommand = nullptr;        // the base's command
  TGDSConnection* FGDSConnection = nullptr;  // the command's connection
  // What the connection told last; kept for a record set whose connection
  // is gone. Facts() asks an attached connection again, which may make
  // round trips and raise (see TGDSConnection::LoadServerFacts).
  struct TConnFacts {
    bool IsFB = false;
    int32_t Major = 0;
    bool UseUnicode = false;
    int32_t CharLength = 1;
    int32_t SQLDialect = 3;
  } FFacts;
  const TConnFacts& Facts();
  // Scratch space of the wide-text conversion, reused across fields.
  std::vector<char16_t> FScratch;
  // The fields the client fills (rebuilt with the record layout); what each
  // row needs after its fetch: the indicators of the columns that cannot be
  // null (the client writes none) and the fix-up steps; and the fields whose
  // values are converted after each block, with the in-record CHARs padded
  // past their characters (all made again for each block).
  std::vector<TFetchField> FFetchFields;
  std::vector<int32_t> FNotNullIndicators;
  std::vector<TFixUpStep> FRecordSteps;    // values the client wrote into the record
  std::vector<TFixUpStep> FFetchRowSteps;  // and into the row of the fetch buffer
  std::vector<const TFetchField*> FProcessFields;
  // The XSQLVAR pointers of a row, for fields in the record and in the
  // fetch buffer (made again for each block with the lists above). The
  // first row of a block sets them; each next row moves them on by the
  // item's size (the record's) or the fetch-buffer row's.
  std::vector<TRowBind> FRecordBinds;
  std::vector<TRowBind> FBufferBinds;
  // The sqldata cells of FRecordBinds (each followed by its sqlind cell):
  // both pointers move on by the same item size.
  std::vector<uint8_t*> FRecordCells;
  // The error of a fetch that followed rows of the same block; raised by
  // the next block's fetch, dropped when the cursor closes.
  std::exception_ptr FFetchError;
};

}  // namespace dbx
