/* CRLoader: the bulk loader.
 *
 *   TCRLoaderColumn   one column of the target table: name, type, sizes and
 *                     its field number in the table's description
 *   TCRLoaderColumns  the owning list of them, with look-up by name
 *   TCRLoader         the rules of a load: the table and its columns, row
 *                     numbering, the loader's property ids
 *   TCRSimpleLoader   a load through one INSERT command with a parameter per
 *                     column, executed once per row
 *
 * A load runs: `CreateColumns` (or columns set by the caller) -> `Prepare`
 * -> `PutColumnData` for rows 1, 2, ... -> `DoLoad` (executes the last row)
 * -> `Finish` (unprepares and resets; a row still pending is not
 * executed). Rows count from 1; a value goes to the current row or starts
 * the next one, and the simple loader executes a row when the next one
 * starts. A row number or column number that breaks these rules is
 * refused before anything runs.
 *
 * Names in SQL: the table and column names the loader puts into a
 * statement are always quoted identifiers (right quotes doubled), so no
 * name can change the statement. A name given as a quoted identifier is
 * taken as it is; a plain identifier is folded as the server folds
 * unquoted names, unless `QuoteNames` asks for names exactly as given; any
 * other name is taken exactly as given. Blanks around the table name do
 * not count.
 *
 * Shared objects (blobs, arrays) given as values: the simple loader holds
 * one reference to each object a parameter holds through it, for as long
 * as the parameter holds it: until the column gets another value, the row
 * is blanked after execution (`UseBlankValues`), or the load is reset or
 * the loader destroyed. Each reference it takes is released exactly once.
 *
 * Lifecycle: `TCRSimpleLoader::New<T>(...)` constructs and runs `Create`,
 * which calls the derived class's `MakeCommand`. Connection and
 * transaction are not owned. Errors of the server command pass through;
 * the row counters keep what they had reached and the failed row stays
 * pending. One thread at a time. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRTypes.h"
#include "core/MemDataObjects.h"
#include "core/Variant.h"

namespace dbx {

class TCRCommand;
class TCRConnection;
class TCRTransaction;
class TFieldDesc;
class TSQLInfo;

namespace CRAccess {
inline constexpr std::u16string_view STableNameNotDefined = u"TableName must be defined";
inline constexpr std::u16string_view SInvalidColumnName = u"Invalid column name";
inline constexpr std::u16string_view SInvalidColumnNumber = u"Invalid column number";
inline constexpr std::u16string_view SInvalidRowNumber = u"Invalid row number";
inline constexpr std::u16string_view SPutDataNotAllowed =
    u"The PutColumnData method must be called from the OnPutData event only";
inline constexpr std::u16string_view SConnectionNotDefined = u"Connection is not defined";

// Name as a quoted identifier for SQL built by SQLInfo's rules (see the
// unit comment of CRLoader.h). Exact: take a plain identifier as given
// rather than folding it.
std::u16string QuotedName(const TSQLInfo& SQLInfo, std::u16string_view Name, bool Exact);
}  // namespace CRAccess

class TCRLoaderColumn {
 public:
  TCRLoaderColumn() = default;
  TCRLoaderColumn(const TCRLoaderColumn&) = delete;
  TCRLoaderColumn& operator=(const TCRLoaderColumn&) = delete;
  virtual ~TCRLoaderColumn() = default;

  virtual void UpdateDataType(uint16_t Value) { FDataType = Value; }

  // The field number in the table's description; -1 while unknown.
  int32_t ActualFieldNo() const noexcept { return FActualFieldNo; }
  void SetActualFieldNo(int32_t Value) noexcept { FActualFieldNo = Value; }
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  uint16_t DataType() const noexcept { return FDataType; }
  void SetDataType(uint16_t Value) { UpdateDataType(Value); }
  uint16_t SubDataType() const noexcept { return FSubDataType; }
  void SetSubDataType(uint16_t Value) noexcept { FSubDataType = Value; }
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t Value) noexcept { FSize = Value; }
  int32_t DataSize() const noexcept { return FDataSize; }
  void SetDataSize(int32_t Value) noexcept { FDataSize = Value; }
  int32_t Precision() const noexcept { return FPrecision; }
  void SetPrecision(int32_t Value) noexcept { FPrecision = Value; }
  int32_t Scale() const noexcept { return FScale; }
  void SetScale(int32_t Value) noexcept { FScale = Value; }

 protected:
  int32_t FActualFieldNo = -1;
  std::u16string FName;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  int32_t FSize = 0;
  int32_t FDataSize = 0;
  int32_t FPrecision = 0;
  int32_t FScale = 0;
};

// A column class: makes a new column of that class.
using TCRLoaderColumnClass = std::unique_ptr<TCRLoaderColumn> (*)();

class TCRLoaderColumns : public TCRObjectList<TCRLoaderColumn> {
 public:
  // The index of the first column whose name equals Name ignoring case,
  // else -1.
  int GetColumnIndexByName(std::u16string_view Name) const;
  // That column, or null.
  TCRLoaderColumn* FindColumnByName(std::u16string_view Name) const;
  // That column, or the exception "Invalid column name".
  TCRLoaderColumn* GetColumnByName(std::u16string_view Name) const;
  // Positional access; an index out of range raises EListError.
  TCRLoaderColumn* GetColumn(int Index) const { return Items(Index); }
  void SetColumn(int Index, std::unique_ptr<TCRLoaderColumn> Value) { Put(Index, std::move(Value)); }
};

class TCRLoader {
 public:
  TCRLoader();
  TCRLoader(const TCRLoader&) = delete;
  TCRLoader& operator=(const TCRLoader&) = delete;
  virtual ~TCRLoader();

  virtual void SetConnection(TCRConnection* Value) { FConnection = Value; }
  virtual void SetTransaction(TCRTransaction* Value) { FTransaction = Value; }

  // Ids prQuoteNames and prUseBlankValues; any other id fails the
  // protocol's assertion.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  virtual TCRLoaderColumnClass GetColumnClass();

  // Checks the table name ("TableName must be defined"), resets the row
  // counters and prepares the load (`PrepareLoad`).
  virtual void Prepare();
  // The same; RecordCount is not used.
  virtual void Prepare(int32_t RecordCount);
  // No row received and none loaded.
  virtual void Reset();
  // Executes the row still pending, where the loader executes rows.
  virtual void DoLoad() {}
  // Ends the load; a pending row is not executed.
  virtual void Finish() {}
  // Gives column Col (from 0) of row Row (from 1) the value Value. Raises
  // "Invalid column number" for a column outside the list, "Invalid row
  // number" unless Row is the current row or the next one (the first row
  // is 1) and no row up to Row was executed yet, and "The PutColumnData
  // method must be called from the OnPutData event only" when
  // `IsPutDataAllowed` refuses; a refused call changes nothing.
  virtual void PutColumnData(int32_t Col, int32_t Row, const Variant& Value);

  // Replaces the columns by those of the table: a probe query for no rows
  // describes the table, and each field (each writable one unless asked
  // otherwise) becomes a column of `GetColumnClass`, filled by
  // `FillColumn`. Raises as `Prepare` for a missing table name and
  // "Connection is not defined" without a connection; server errors pass
  // through, and the columns are then left empty.
  void CreateColumns();
  // Gives every column whose field number is not known yet the number of
  // the table's field of its name, where there is one.
  void CheckColumnsInfo();
  // Drops the values of the row that received values and was not executed
  // yet: the row before it becomes the current one.
  void DiscardRow();

  TCRConnection* Connection() const noexcept { return FConnection; }
  TCRTransaction* Transaction() const noexcept { return FTransaction; }
  const std::u16string& TableName() const noexcept { return FTableName; }
  void SetTableName(std::u16string Value) { FTableName = std::move(Value); }
  TCRLoaderColumns& Columns() noexcept { return FColumns; }
  bool QuoteNames() const noexcept { return FQuoteNames; }
  void SetQuoteNames(bool Value) noexcept { FQuoteNames = Value; }
  bool UseBlankValues() const noexcept { return FUseBlankValues; }
  void SetUseBlankValues(bool Value) noexcept { FUseBlankValues = Value; }
  bool SkipReadOnlyFieldDescs() const noexcept { return FSkipReadOnlyFieldDescs; }
  void SetSkipReadOnlyFieldDescs(bool Value) noexcept { FSkipReadOnlyFieldDescs = Value; }
  // The row (from 0) that last received a value, -1 for none; the number
  // of rows executed so far.
  int32_t LastRow() const noexcept { return FLastRow; }
  int32_t LoadedRows() const noexcept { return FLoadedRows; }

 protected:
  virtual void FillColumn(TCRLoaderColumn& Column, const TFieldDesc& FieldDesc);
  // Makes the load ready after the row counters were reset. Base: nothing.
  virtual void PrepareLoad() {}
  // Keeps Value for column Col of row Row. Base: nothing.
  virtual void StoreColumnValue(int32_t Col, int32_t Row, const Variant& Value);
  virtual bool IsPutDataAllowed() { return true; }

  // The table name without surrounding blanks; raises "TableName must be
  // defined" when nothing is left.
  std::u16string CheckTableName() const;
  // The checks of `PutColumnData`, raising as it describes.
  void CheckColumnData(int32_t Col, int32_t Row);
  // Records Row as the current row and stores the value.
  void PutCheckedColumnData(int32_t Col, int32_t Row, const Variant& Value);
  // A row received values and was not executed yet.
  bool RowPending() const noexcept { return FLastRow >= FLoadedRows; }

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  std::u16string FTableName;
  TCRLoaderColumns FColumns;
  int32_t FLastRow = -1;
  int32_t FLoadedRows = 0;
  bool FSkipReadOnlyFieldDescs = true;
  bool FQuoteNames = false;
  bool FUseBlankValues = true;

 private:
  // Opens a record set for no rows of the table and hands it to Use.
  template <class Action>
  void ProbeTable(Action&& Use);
};

class TCRSimpleLoader : public TCRLoader {
 public:
  // Constructs a T with args and runs `Create`.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> l(new T(std::forward<Args>(args)...));
    l->Create();
    return l;
  }

  // Releases the held object references, then frees the command, then the
  // columns.
  ~TCRSimpleLoader() override;

  // Second construction phase, run once by `New`: the command from
  // `MakeCommand`, with parameter scanning disabled. An override calls the
  // base first.
  virtual void Create();

  using TCRLoader::Prepare;
  // Also drops the command's parameters.
  void Reset() override;
  void DoLoad() override;
  // Unprepares the command, then `Reset`.
  void Finish() override;
  // As the base, and executes the pending row first when Row starts the
  // next one (after the checks).
  void PutColumnData(int32_t Col, int32_t Row, const Variant& Value) override;

  TCRCommand* Command() const noexcept { return FCommand.get(); }
  // Some object reference is held for a parameter.
  bool ObjectReleaseNeeded() const noexcept { return FObjectReleaseNeeded; }

 protected:
  TCRSimpleLoader();

  // The server command the loader inserts with.
  virtual std::unique_ptr<TCRCommand> MakeCommand() = 0;
  // Executes the pending row; then, with `UseBlankValues`, every parameter
  // becomes null and the object references are released.
  virtual void FlushRow();
  // The INSERT statement with one input parameter per column, prepared.
  void PrepareLoad() override;
  void StoreColumnValue(int32_t Col, int32_t Row, const Variant& Value) override;

  std::unique_ptr<TCRCommand> FCommand;

 private:
  void ReleaseObjects() noexcept;

  // By parameter index: the reference held for the object the parameter
  // holds (empty: none). Declared after the command, so released first.
  std::vector<TSharedRef<TSharedObject>> FHeldObjects;
  bool FObjectReleaseNeeded = false;
};

}  // namespace dbx
