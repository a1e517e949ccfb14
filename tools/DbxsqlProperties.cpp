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

// What the driver's table makes of Name=Value: the option it sets;
// Known false for a name the table does not know; nothing at all when the
// value is refused (an integer row's value that is no integer, which the
// connect refuses with its own message).
struct TFound {
  bool Known = false;
  std::int32_t Id = 0;
};
std::optional<TFound> Lookup(std::string_view Name, std::string_view Value) {
  const std::u16string value = dbx::FromUtf8(Value);
  TFound found;
  std::int64_t converted = 0;
  try {
    found.Known = dbx::DriverOptions::FindDriverOption(dbx::FromUtf8(Name), value.c_str(), found.Id, converted);
  } catch (const dbx::Exception&) {
    return std::nullopt;
  }
  return found;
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
  const std::optional<TFound> found = Lookup(Name, Value);
  if (!found) return std::nullopt;
  if (!found->Known) {
    return "unknown connection property \"" + std::string(Name) + "\" is ignored; did you mean \"" +
           dbx::ToUtf8(NearestName(dbx::FromUtf8(Name), OptionNames())) + "\"?";
  }
  const dbx::TDriverOptionRow* row = dbx::DriverOptions::FindOptionRow(found->Id);
  if (row != nullptr && row->Option.OptionType == dbx::TOptionType::otBoolean &&
      !IsBooleanText(dbx::FromUtf8(Value))) {
    return std::string(Name) + "=" + std::string(Value) + ": the property takes True or False; \"" +
           std::string(Value) + "\" is taken as False";
  }
  return std::nullopt;
}

std::vector<Property> TransactionDefaults(std::span<const Property> Given) {
  static const Property kDefaults[] = {{"TransIsolation", "snapshot"}, {"WaitOnLocks", "True"}};
  const auto sets = [](const Property& P, std::int32_t Id) {
    const std::optional<TFound> found = Lookup(P.first, P.second);
    return found && found->Known && found->Id == Id;
  };
  std::vector<Property> added;
  for (const Property& d : kDefaults) {
    const std::int32_t id = Lookup(d.first, d.second)->Id;
    if (std::none_of(Given.begin(), Given.end(), [&](const Property& p) { return sets(p, id); }))
      added.push_back(d);
  }
  return added;
}

}  // namespace dbxsql
