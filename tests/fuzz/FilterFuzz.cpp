/* FilterFuzz: libFuzzer target for filter texts.
 *
 * Input: one byte of switches (case-insensitive, no partial compare, comma
 * locale), then the filter text as little-endian UTF-16 units. The text is
 * parsed against a small record store (text, number, date and bracketed
 * name fields) and, when it parses, evaluated against one record.
 *
 * Checked: parsing and evaluation raise only the system's own exceptions;
 * a failed parse leaves no expression; parsing the same text again gives
 * the same answer; no memory error or undefined behaviour (the nodes of a
 * BETWEEN share operands and must be freed exactly once). Any violation
 * aborts. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/FormatSettings.h"
#include "core/MemDataFilter.h"
#include "core/MemDataStore.h"

namespace dbx {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "FilterFuzz: %s\n", what);
  std::abort();
}

class TFuzzData : public TData {
 public:
  TFuzzData() { InitFields(); }
  ~TFuzzData() override { Close(); }
  void GetRecord(void*) override {}
  void GetNextRecord(void*) override {}
  void GetPriorRecord(void*) override {}
  void PutRecord(void*) override {}
  void AppendRecord(void*) override {}
  void InsertRecord(void*) override {}
  void UpdateRecord(void*) override {}
  void DeleteRecord() override {}

 protected:
  void CreateFieldDescs() override {
    const struct {
      const char16_t* Name;
      uint16_t Type;
      uint16_t Length;
    } specs[] = {{u"Name", dtString, 10}, {u"W", dtWideString, 10},       {u"Price", dtFloat, 0},
                 {u"Qty", dtInt32, 0},    {u"Big", dtUInt64, 0},          {u"D", dtDateTime, 0},
                 {u"Flag", dtBoolean, 0}, {u"Unit Price", dtCurrency, 0}, {u"a.b", dtInt16, 0}};
    for (const auto& s : specs) {
      std::unique_ptr<TFieldDesc> field = CreateFieldDesc();
      field->SetName(s.Name);
      field->SetDataType(s.Type);
      field->SetLength(s.Length);
      field->SetSize(GetBufferSize(s.Type, s.Length));
      Fields().Add(std::move(field));
    }
  }
};

// Parses text; true when an expression (or none, for a blank text) came out.
bool Parse(TFilter& filter) {
  try {
    filter.CreateExpression();
    return true;
  } catch (const Exception&) {
    if (filter.Expression()) Fail("a failed parse left an expression");
    return false;
  }
}

void Run(uint8_t switches, const std::u16string& text) {
  TFuzzData data;
  data.FilterCaseInsensitive = switches & 1;
  data.FilterNoPartialCompare = switches & 2;
  void* row = nullptr;
  data.AllocRecBuf(row);
  data.InitRecord(row);
  const char* name = "Jo'hn";
  const double price = 2.5;
  const int32_t qty = -1;
  data.PutField(data.Fields()[0], row, name, false);
  data.PutField(data.Fields()[2], row, &price, false);
  if (switches & 8) data.PutField(data.Fields()[3], row, &qty, false);
  data.FilterRecBuf = row;
  TFilter filter(&data, text);
  const bool parsed = Parse(filter);
  if (parsed && filter.Expression()) {
    try {
      data.Eval(filter.Expression(), nullptr, nullptr);
    } catch (const Exception&) {
    }
  }
  if (Parse(filter) != parsed) Fail("parsing the same text twice gave two answers");
  filter.FreeExpression();
  data.FreeRecBuf(row);
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::u16string text((size - 1) / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data + 1, text.size() * 2);
  if (data[0] & 4) {
    dbx::FormatSettings::ScopedOverride comma(dbx::FormatSettings::CommaDecimal());
    dbx::Run(data[0], text);
  } else {
    dbx::Run(data[0], text);
  }
  return 0;
}
