/* DbxsqlProperties: command-line properties against the driver's option
 * table; see DbxsqlProperties.h. */
#include "DbxsqlProperties.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/AsciiText.h"
#include "core/CRFunctions.h"
#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "dbx/DriverOptions.h"

namespace dbxsql {

namespace {

// The characters to insert, delete or replace to make B from A, with ASCII
// letter case ignored (one row of the distance table at a time).
size_t Distance(std::u16string_view A, std::u16string_view B) {
  std::vector<size_t> row(B.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= A.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= B.size(); ++j) {
      const bool same = dbx::AsciiText::UpperChar(A[i - 1]) == dbx::AsciiText::UpperChar(B[j - 1]);
      const size_t replaced = diagonal + (same ? 0 : 1);
      diagonal = row[j];
      row[j] = std::min({replaced, row[j] + 1, row[j - 1] + 1});
    }
  }
  return row[B.size()];
}

// The names of the option table's rows, in its order.
const std::vector<std::u16string_view>& OptionNames() {
  static const std::vector<std::u16string_view> names = [] {
    std::vector<std::u16string_view> all;
    for (const dbx::TDriverOptionRow& row : dbx::DriverOptions::DriverOptionTable()) all.push_back(row.Name);
    return all;
  }();
  return names;
}

bool IsBooleanText(std::u16string_view Value) {
  const std::u16string_view text = dbx::CRFunctions::Trim(Value);
  return dbx::AsciiText::EqualsIgnoreCase(text, u"True") || dbx::AsciiText::EqualsIgnoreCase(text, u"False");
}

}  // namespace

std::u16string_view NearestName(std::u16string_view Name, std::span<const std::u16string_view> Names) {
  std::u16string_view nearest = Names.front();
  size_t best = Distance(Name, nearest);
  for (const std::u16string_view candidate : Names.subspan(1)) {
    const size_t d = Distance(Name, candidate);
    if (d < best) {
      best = d;
      nearest = candidate;
    }
  }
  return nearest;
}

std::optional<std::string> PropertyWarning(std::string_view Name, std::string_view Value) {
  const std::u16string name = dbx::FromUtf8(Name);
  const std::u16string value = dbx::FromUtf8(Value);
  std::int32_t id = 0;
  std::int64_t converted = 0;
  bool known = false;
  try {
    known = dbx::DriverOptions::FindDriverOption(name, value.c_str(), id, converted);
  } catch (const dbx::Exception&) {
    return std::nullopt;  // an integer row's value that is no integer: the connect refuses it
  }
  if (!known) {
    return "unknown connection property \"" + std::string(Name) + "\" is ignored; did you mean \"" +
           dbx::ToUtf8(NearestName(name, OptionNames())) + "\"?";
  }
  const dbx::TDriverOptionRow* row = dbx::DriverOptions::FindOptionRow(id);
  if (row != nullptr && row->Option.OptionType == dbx::TOptionType::otBoolean && !IsBooleanText(value)) {
    return std::string(Name) + "=" + std::string(Value) + ": the property takes True or False; \"" +
           std::string(Value) + "\" is taken as False";
  }
  return std::nullopt;
}

}  // namespace dbxsql
