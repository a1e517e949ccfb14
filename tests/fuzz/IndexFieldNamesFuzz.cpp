/* IndexFieldNamesFuzz: libFuzzer target for the sort definition of the
 * in-memory record list (IndexFieldNames).
 *
 * Input: the text as little-endian UTF-16 units. The store has four fields
 * (ID, NAME, "Unit Price", and one named by a lone double quote) and a few
 * records with equal and null keys.
 *
 * Checked: the only exceptions are the project's own errors; a refused
 * text leaves the text and the sort columns as they were and is refused
 * again; an accepted text leaves the records in order (no neighbour pair
 * compares above 0) and numbered 1..RecordCount. Any violation aborts. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/MemDataList.h"

namespace dbx {
namespace {

class TFuzzData : public TMemData {
 public:
  TFuzzData() { Open(); }
  ~TFuzzData() override { Close(); }

  void Add(int32_t id, const char* name, bool nullId) {
    std::vector<uint8_t> buf(static_cast<size_t>(RecordSize()));
    InitRecord(buf.data());
    if (!nullId) PutField(Fields()[0], buf.data(), &id, false);
    PutField(Fields()[1], buf.data(), name, false);
    PutField(Fields()[2], buf.data(), &id, false);
    AppendRecord(buf.data());
  }

 protected:
  void InternalOpen(bool) override {
    if (Fields().Count() == 0) InitFields();
  }
  void CreateFieldDescs() override {
    const struct {
      const char16_t* Name;
      uint16_t Type;
      uint16_t Length;
    } specs[] = {{u"ID", dtInt32, 0}, {u"NAME", dtString, 8}, {u"Unit Price", dtInt32, 0}, {u"\"", dtInt32, 0}};
    for (const auto& spec : specs) {
      auto field = CreateFieldDesc();
      field->SetName(spec.Name);
      field->SetDataType(spec.Type);
      field->SetLength(spec.Length);
      field->SetSize(GetBufferSize(spec.Type, spec.Length));
      Fields().Add(std::move(field));
    }
  }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Refused(TFuzzData& data, const std::u16string& text) {
  try {
    data.SetIndexFieldNames(text);
    return false;
  } catch (const Exception&) {
    return true;
  }
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dbx;
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);

  TFuzzData store;
  const char* names[] = {"b", "A", "a", "", "b", "B"};
  for (int32_t i = 0; i < 6; ++i) store.Add(i % 3, names[i], i == 4);
  store.SetIndexFieldNames(u"ID DESC");
  const int columns = store.IndexFieldCount();

  if (Refused(store, text)) {
    Check(store.IndexFieldNames() == u"ID DESC" && store.IndexFieldCount() == columns);
    Check(Refused(store, text));
    return 0;
  }
  Check(store.IndexFieldNames() == text);
  int32_t no = 0;
  for (TItemHeader* item = store.GetFirstItem(); item; item = item->Next) {
    Check(item->Order + 0 == ++no);
    if (item->Next && store.IndexFieldCount() > 0) Check(store.CompareItems(item, item->Next) <= 0);
  }
  Check(no == store.RecordCount());
  return 0;
}
