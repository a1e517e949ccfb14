/* CRMetaData: TCRMetaData, the builder of metadata tables.
 *
 * A metadata request names a kind ("Tables", "Columns", ...) and carries
 * restrictions as NAME=VALUE lines; the answer is a table in the builder's
 * own in-memory store, refilled by every request. The base answers the
 * kinds "MetaDataKinds" (also the empty kind) and "Restrictions" itself and
 * defines the column layout of every other kind; a server layer reads its
 * system tables through the builder's record set and fills those tables.
 *
 * Ownership: the builder owns the result store, the record set made by
 * `MakeRecordSet` and a record-buffer helper over each. The table a
 * request answers stays the builder's: it is valid until the next request
 * or the builder's destruction.
 *
 * Lifecycle: `New<T>(...)` constructs and runs `Create`, which calls
 * `MakeRecordSet` of the derived class; a builder is unusable before. A
 * restrictions request selects one kind by the restriction
 * "METADATA_NAME", the name that the restrictions of the kind
 * "Restrictions" list and that the result's first column carries.
 *
 * Errors: an unknown kind, and a kind the server layer does not build,
 * raise "Unsupported metadata kind"; errors of the record set pass
 * through. One thread at a time. */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRDataHelper.h"
#include "core/MemData.h"

namespace dbx {

class TCRConnection;
class TCRRecordSet;
class TCRTransaction;
class TData;
class TMemData;

namespace CRAccess {
inline constexpr std::u16string_view SUnsupportedMetaDataKind = u"Unsupported metadata kind";
}  // namespace CRAccess

class TCRMetaData {
 public:
  // Restrictions of a request: NAME=VALUE lines.
  using TRestrictions = std::vector<std::u16string>;
  // One column of a result layout: dtString (of Length characters) or
  // dtInt32.
  struct TColumnDef {
    std::u16string_view Name;
    uint16_t DataType;
    uint16_t Length;
  };

  // Constructs a T with args and runs `Create`.
  template <class T, class... Args>
  static std::unique_ptr<T> New(Args&&... args) {
    std::unique_ptr<T> m(new T(std::forward<Args>(args)...));
    m->Create();
    return m;
  }

  TCRMetaData(const TCRMetaData&) = delete;
  TCRMetaData& operator=(const TCRMetaData&) = delete;
  // Frees the two helpers, the record set and the result store, in that
  // order.
  virtual ~TCRMetaData();

  // Second construction phase, run once by `New`: the record set from
  // `MakeRecordSet`, set to fetch all rows into non-flat buffers, and its
  // helper. An override calls the base first.
  virtual void Create();

  // Closes the result store and the record set, hands the record set
  // Connection and Transaction, and answers the request MetaDataKind
  // (blanks around it and letter case do not count). The table returned
  // is the builder's (see the unit comment).
  virtual TData* GetMetaData(TCRConnection* Connection, TCRTransaction* Transaction,
                             const std::u16string& MetaDataKind, const TRestrictions& Restrictions);
  // The kinds the base lists, in case-insensitive order.
  void GetMetaDataKindsList(std::vector<std::u16string>& List);
  // The restriction names of MetaDataKind (blanks around it and letter
  // case do not count); empty for a kind without restrictions.
  void GetRestrictionsList(std::vector<std::u16string>& List, const std::u16string& MetaDataKind);

  // The value of the restriction Name (compared ignoring ASCII case) in
  // Restrictions; empty when absent.
  static std::u16string RestrictionValue(const TRestrictions& Restrictions, std::u16string_view Name);

  TMemData* MemData() const noexcept { return FMemData.get(); }
  TCRRecordSet* RecordSet() const noexcept { return FRecordSet.get(); }

 protected:
  // Makes the result store (not yet its record set: see `Create`).
  TCRMetaData();

  virtual std::unique_ptr<TCRRecordSet> MakeRecordSet() = 0;
  // Kind: trimmed and lower case.
  virtual TData* DispatchRequest(const std::u16string& Kind, const TRestrictions& Restrictions);

  virtual void DefineKindsFields();
  virtual void FillKindsList(std::vector<std::u16string>& List);
  virtual TData* BuildKinds(const TRestrictions& Restrictions);
  virtual void DefineRestrictionsFields();
  // Kind: trimmed and lower case.
  virtual void FillRestrictionsList(std::vector<std::u16string>& List, const std::u16string& Kind);
  virtual TData* BuildRestrictions(const TRestrictions& Restrictions);

  // Layouts of the kinds a server layer builds.
  virtual void DefineTablesFields();
  virtual TData* BuildTables(const TRestrictions& Restrictions) = 0;
  virtual void DefineColumnsFields();
  virtual TData* BuildColumns(const TRestrictions& Restrictions) = 0;
  virtual void DefineProceduresFields();
  virtual TData* BuildProcedures(const TRestrictions& Restrictions) = 0;
  virtual void DefineProcedureParametersFields();
  virtual TData* BuildProcedureParameters(const TRestrictions& Restrictions) = 0;
  virtual void DefineIndexesFields();
  virtual TData* BuildIndexes(const TRestrictions& Restrictions) = 0;
  virtual void DefineIndexColumnsFields();
  virtual TData* BuildIndexColumns(const TRestrictions& Restrictions) = 0;
  virtual void DefineConstraintsFields();
  virtual TData* BuildConstraints(const TRestrictions& Restrictions) = 0;
  virtual void DefineConstraintColumnsFields();
  // Base: "Unsupported metadata kind" for each of these.
  virtual TData* BuildConstraintColumns(const TRestrictions& Restrictions);
  virtual TData* BuildDatabases(const TRestrictions& Restrictions);
  virtual void DefineDatabasesFields();
  virtual TData* BuildDataTypes(const TRestrictions& Restrictions);
  virtual TData* BuildUsers(const TRestrictions& Restrictions);
  virtual TData* BuildRoles(const TRestrictions& Restrictions);
  virtual TData* BuildUserDefinedTypes(const TRestrictions& Restrictions);
  virtual TData* BuildPackages(const TRestrictions& Restrictions);
  virtual void DefineObjectListFields();

  // Replaces the result store's fields by Columns (in order) and
  // initialises them.
  void DefineFields(std::span<const TColumnDef> Columns);
  // Opens the result store, appends one row per entry of Rows (each a
  // value per column, from column 1 on) and moves to its beginning.
  TData* FillRows(const std::vector<std::vector<Variant>>& Rows);
  [[noreturn]] static void RaiseUnsupportedKind();

  TDataHelper& MemDataHelper() noexcept { return *FMemDataHelper; }
  TDataHelper& RecordSetHelper() noexcept { return *FRecordSetHelper; }

 private:
  std::unique_ptr<TMemData> FMemData;
  std::unique_ptr<TCRRecordSet> FRecordSet;
  std::unique_ptr<TDataHelper> FMemDataHelper;
  std::unique_ptr<TDataHelper> FRecordSetHelper;
};

}  // namespace dbx
