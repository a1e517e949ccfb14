// Cursor stand-ins.
//
// TFakeCursor: a cursor as its connection and transactions see it, for
// tests of the connection without commands: registered with the
// connection, bound to a transaction and holding it as an open result set
// until closed (then it stays bound, idle, until unbound or detached from
// its connection). It logs what the connection does with it.
//
// TFakeColumnCursor: a reader of one column whose metadata the test sets
// (type, sub-type, length, precision, scale, nullable), for the column
// metadata export.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "dbx/dbexpCommand.h"
#include "dbx/dbxibc.h"

namespace dbx::test {

class TFakeCursor : public TCRSQLCursorLink, public TIBCSQLCursorLink {
 public:
  TFakeCursor(TIBCSQLConnection& connection, TIBCSQLTransaction& transaction, std::vector<std::string>& log)
      : FTransaction(&transaction), FLog(log) {
    connection.AddCursor(*this);
    FTransaction->HoldTransaction();
  }
  void BindRecordSet(TCRConnection&) override { FLog.push_back("bind"); }
  void CloseCursor() noexcept override {
    FLog.push_back("close");
    if (FOpen) {
      FOpen = false;
      try {
        FTransaction->ReleaseTransaction();  // the transaction must still be alive here
      } catch (...) {
        FLog.push_back("release failed");
      }
    }
  }
  void DetachFromConnection() noexcept override {
    FLog.push_back("detach");
    if (FTransaction != nullptr) (void)FTransaction->ActiveCursors();  // must still be alive here
    FTransaction = nullptr;
  }
  TIBCSQLTransaction* BoundTransaction() const noexcept override { return FTransaction; }
  bool IsOpenResultSet() const noexcept override { return FOpen; }
  void UnbindTransaction() override {
    FLog.push_back("unbind");
    FTransaction = nullptr;
    if (FailUnbind) throw Exception(u"unprepare failed");
  }

  // Unbinding raises (after unbinding, as a cursor whose unprepare fails).
  bool FailUnbind = false;

 private:
  TIBCSQLTransaction* FTransaction;
  bool FOpen = true;
  std::vector<std::string>& FLog;
};

// One column named Name; every column metadata getter the reader export
// asks answers the public field of the same meaning.
class TFakeColumnCursor : public TMemSQLCursor {
 public:
  static std::unique_ptr<TFakeColumnCursor> New(std::int32_t IdeVer, const std::u16string& Name) {
    std::unique_ptr<TFakeColumnCursor> cursor(new TFakeColumnCursor(IdeVer));
    cursor->Init();
    cursor->AddField(Name, dtInt32, 0);
    return cursor;
  }
  std::int32_t getColumnType(const TFieldDesc&, std::int32_t& SubType) override {
    SubType = Sub;
    return Type;
  }
  std::uint32_t getColumnLength(const TFieldDesc&) override { return Length; }
  std::int16_t GetColPrecision(const TFieldDesc&) override { return Precision; }
  std::int16_t GetColScale(const TFieldDesc&) override { return Scale; }
  bool isNullable(const TFieldDesc&) override { return Nullable; }

  std::int32_t Type = 0;
  std::int32_t Sub = 0;
  std::uint32_t Length = 0;
  std::int16_t Precision = 0;
  std::int16_t Scale = 0;
  bool Nullable = true;

 private:
  explicit TFakeColumnCursor(std::int32_t IdeVer) : TMemSQLCursor(IdeVer) {}
};

}  // namespace dbx::test
