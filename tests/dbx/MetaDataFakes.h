// Stand-ins for the metadata command's answer and query runner: an answer
// kept as rows of variants, and a query runner that records the SQL and
// parameters it is given and plays back canned rows.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "dbx/dbxibcMetaData.h"

namespace dbx::test {

// The reader handed out: a bare cursor-kind handle object.
class TFakeReader : public TCRSQLObject {
 public:
  TFakeReader() : TCRSQLObject(TCRSQLObjectType::otCursor, 0) {}
};

class TFakeAnswer : public TMetaAnswer {
 public:
  void Layout(std::span<const TMetaColumn> Columns) override {
    this->Columns.assign(Columns.begin(), Columns.end());
    Rows.clear();
    ++Layouts;
  }
  int ColumnNo(std::u16string_view Name) const override {
    for (std::size_t i = 0; i < Columns.size(); ++i)
      if (Columns[i].Name == Name) return static_cast<int>(i) + 1;
    return 0;
  }
  std::uint16_t ColumnType(int No) const override { return Columns.at(static_cast<std::size_t>(No) - 1).DataType; }
  void InitRow() override { FRow.assign(Columns.size(), Variant::Null()); }
  void Set(int No, const Variant& Value) override {
    if (No < 1 || static_cast<std::size_t>(No) > FRow.size()) throw Exception(u"no such answer column");
    FRow[static_cast<std::size_t>(No) - 1] = Value;
  }
  void AppendRow() override { Rows.push_back(FRow); }
  void First() override { ++Firsts; }
  TCRSQLObject* Reader() noexcept override { return &FReader; }
  void SetTextDecoder(TTextDecoder Decoder) override { this->Decoder = std::move(Decoder); }

  // The value of a named column in row Row (from 0).
  const Variant& At(std::size_t Row, std::u16string_view Name) const {
    return Rows.at(Row).at(static_cast<std::size_t>(ColumnNo(Name)) - 1);
  }
  std::string Text(std::size_t Row, std::u16string_view Name) const {
    return ToUtf8(At(Row, Name).AsWideString());
  }
  int Int(std::size_t Row, std::u16string_view Name) const { return At(Row, Name).AsInteger(); }

  std::vector<TMetaColumn> Columns;
  std::vector<std::vector<Variant>> Rows;
  TTextDecoder Decoder;
  int Layouts = 0;
  int Firsts = 0;

 private:
  std::vector<Variant> FRow;
  TFakeReader FReader;
};

class TFakeQuery : public TMetaQuery {
 public:
  TMetaQueryResult Run(std::u16string_view SQL, std::span<const std::u16string> Params) override {
    LastSQL = ToUtf8(SQL);
    LastParams.assign(Params.begin(), Params.end());
    ++Runs;
    FRow = -1;
    if (!Failure.empty()) return TMetaQueryResult::Failed;
    return TMetaQueryResult::Rows;
  }
  int ColumnNo(std::u16string_view Name) const override {
    for (std::size_t i = 0; i < Names.size(); ++i)
      if (Names[i] == Name) return static_cast<int>(i) + 1;
    return 0;
  }
  bool Next() override { return ++FRow < static_cast<int>(Rows.size()); }
  Variant Value(int No) const override {
    return Rows.at(static_cast<std::size_t>(FRow)).at(static_cast<std::size_t>(No) - 1);
  }
  std::optional<std::uint16_t> TextCodePage(int No) const override {
    const auto at = CodePages.find(No);
    return at != CodePages.end() ? std::optional<std::uint16_t>(at->second) : std::nullopt;
  }
  void Close() noexcept override { ++Closes; }
  std::u16string_view ErrorMessage() const noexcept override { return Failure; }

  // The result columns and rows the next Run plays back.
  std::vector<std::u16string> Names;
  std::vector<std::vector<Variant>> Rows;
  std::u16string Failure;  // non-empty: Run fails with it
  // The code pages TextCodePage answers by column number (none: UTF-16).
  std::map<int, std::uint16_t> CodePages;

  std::string LastSQL;
  std::vector<std::u16string> LastParams;
  int Runs = 0;
  int Closes = 0;

 private:
  int FRow = -1;
};

}  // namespace dbx::test
