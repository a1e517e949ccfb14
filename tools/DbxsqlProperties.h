/* DbxsqlProperties: the connection properties of dbxsql's command line
 * (name=value) checked against the driver's option table, so that a
 * misspelt name or a value its property does not take is not dropped in
 * silence.
 *
 * The names, their kinds and the way a name matches a row (ASCII letter
 * case ignored; a partial-compare row also matches inside a longer name)
 * are the table's own: dbxsql links the table (dbx/DriverOptions) and looks
 * names up with the driver's FindDriverOption, so nothing here repeats it.
 * What the table's kinds take:
 *   - a Boolean row reads "True" (any case) as true and any other text as
 *     false: a text that is neither True nor False is warned of;
 *   - an integer row refuses a text that is no integer: the driver's
 *     connect fails with its message, so nothing is warned of here;
 *   - a string row takes any text, and a custom row's converter reads any
 *     text too (unknown ones as its default): nothing is warned of.
 * The login properties ("Database", "User_Name", "Password") are not in
 * the table: the connect reads them itself, and dbxsql sets them from its
 * own options.
 *
 * dbxsql's transactions begin as isql's do, SNAPSHOT and waiting on locks,
 * unless a property says otherwise: TransactionDefaults gives the
 * properties that set that default where the command line sets none. */
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbxsql {

// The warning for the property Name=Value (UTF-8), without the program's
// prefix; nothing when the driver takes it as given.
std::optional<std::string> PropertyWarning(std::string_view Name, std::string_view Value);

// The one of Names nearest to Name: the fewest characters inserted,
// deleted or replaced to make one from the other, ASCII letter case
// ignored; the first of equally near ones. Names must not be empty.
std::u16string_view NearestName(std::u16string_view Name, std::span<const std::u16string_view> Names);

// A connection property, Name=Value (UTF-8).
using Property = std::pair<std::string, std::string>;
// The properties to add after Given: "TransIsolation=snapshot" and
// "WaitOnLocks=True", each unless a property of Given sets that option by
// any name the driver's table matches to it ("NorvakInterBase
// TransIsolation", "waitonlocks", ...).
std::vector<Property> TransactionDefaults(std::span<const Property> Given);

}  // namespace dbxsql
