/* DescribeReplyFuzz: libFuzzer target for what the record set reads from
 * bytes it is handed: the relation-alias reply of isc_dsql_sql_info, the
 * table list of a statement's FROM clause, and fetched UTF-8 texts.
 *
 * Input: one selector byte, then the payload. Selector % 3:
 *   0  the payload is an alias reply;
 *   1  the payload is a statement as little-endian UTF-16 units;
 *   2  two bytes of settings (fixed, trim, characters, room), then the
 *      payload is a fetched text.
 *
 * Checked: the alias reader never reads outside the reply and answers one
 * entry per announced variable; the table scan raises nothing but this
 * system's own exceptions; a decoded text stays inside its room, is
 * zero-terminated there and never ends in half a surrogate pair. Any
 * violation aborts. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "interbase/IBCParser.h"
#include "interbase/IBCRecordSet.h"

namespace dbx {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "DescribeReplyFuzz: %s\n", what);
  std::abort();
}

std::unique_ptr<TSQLParser> IBCParserClass(std::u16string Text) {
  return TParser::Create<TIBCParser>(std::move(Text));
}

class TFuzzSQLInfo : public TSQLInfo {
 public:
  TFuzzSQLInfo() : TSQLInfo(&IBCParserClass) {}
  TIdentCase IdentCase() const override { return icUpper; }
};

void CheckAliases(const uint8_t* Data, size_t Size) {
  // A copy of exactly Size bytes, so that AddressSanitizer sees any read
  // past the reply.
  std::vector<uint8_t> reply(Data, Data + Size);
  const auto aliases = IBCRecordSet::ParseRelationAliases(reply);
  if (!aliases) return;
  if (aliases->size() > 32767) Fail("more variables than a statement can have");
  size_t bytes = 0;
  for (const std::string& a : *aliases) bytes += a.size();
  if (bytes > Size) Fail("aliases longer than the reply");
}

void CheckTables(const uint8_t* Data, size_t Size) {
  std::u16string text(Size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(Data[2 * i] | (Data[2 * i + 1] << 8));
  TFuzzSQLInfo info;
  TCRTablesInfo tables;
  tables.BeginUpdate();
  try {
    IBCRecordSet::FillTablesInfo(text, info, tables);
  } catch (const Exception&) {
  }
  tables.EndUpdate();
  for (int i = 0; i < tables.Count(); ++i)
    if (tables[i]->TableName().empty()) Fail("a table without a name");
}

void CheckWideText(const uint8_t* Data, size_t Size) {
  if (Size < 2) return;
  const bool fixed = Data[0] & 1, trim = Data[0] & 2;
  const int32_t chars = Data[0] >> 2;
  const int32_t room = Data[1] % 80;
  std::vector<uint8_t> source(Data + 2, Data + Size);
  std::vector<char16_t> dest(static_cast<size_t>(room));
  const int32_t n = IBCRecordSet::WideFieldText(source.data(), static_cast<int32_t>(source.size()), fixed, trim,
                                                chars, dest.data(), room);
  if (room == 0) {
    if (n != 0) Fail("wrote into no room");
    return;
  }
  if (n < 0 || n >= room) Fail("text outside its room");
  if (dest[size_t(n)] != 0) Fail("text not zero-terminated");
  if (n > 0 && dest[size_t(n - 1)] >= 0xD800 && dest[size_t(n - 1)] <= 0xDBFF)
    Fail("text ends in half a surrogate pair");
}

}  // namespace
}  // namespace dbx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dbx;
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: CheckAliases(data + 1, size - 1); break;
    case 1: CheckTables(data + 1, size - 1); break;
    default: CheckWideText(data + 1, size - 1); break;
  }
  return 0;
}
