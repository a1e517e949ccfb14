/* CRTimeStamp: comparison, UTC conversion and pattern formatting of the
 * framework's timestamp records (`TSQLTimeStamp`, `TSQLTimeStampOffset`).
 *
 * Offsets follow the one convention of core/SqlTimeStamp.h
 * (`SqlTimeStamp::OffsetMinutes`): the offset's sign is TimeZoneHour's, or
 * TimeZoneMinute's when the hour is 0, so +00:30 is (0, 30) and -00:30 is
 * (0, -30); the two denote instants an hour apart.
 *
 * Formatting takes its separators, names, standard formats, AM/PM texts and
 * eras from the `TFormatSettings` it is given; nothing here reads the
 * machine's locale. Nothing keeps state; every routine may be called from
 * any thread. */
#pragma once

#include <string>
#include <string_view>

#include "core/FormatSettings.h"
#include "core/SqlTypes.h"

namespace dbx {
namespace CRTimeStamp {

// -1, 0 or 1 by Year, Month, Day, Hour, Minute, Second (unsigned 16-bit)
// and then Fractions, the first difference deciding. No validation.
int CompareSQLTimeStamps(const TSQLTimeStamp& A, const TSQLTimeStamp& B) noexcept;

// Both values brought to UTC, then compared as above. EConvertError for an
// invalid record with a non-zero offset.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& A, const TSQLTimeStampOffset& B);

// The same instant in UTC: the wall-clock time minus the offset, rolling
// the date over day, month and year ends; Second and Fractions unchanged.
// A zero offset gives the first seven fields as they are; otherwise an
// invalid record (or offset) is EConvertError. The blank date stands for
// 1899-12-30.
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& Value);

// Value rendered by Pattern (empty: "c"). Specifiers, case-insensitive,
// a run of one letter being one specifier:
//   "text" 'text'  the text (an unclosed quote runs to the end)
//   /  :           the settings' date / time separator (nothing when unset)
//   am/pm a/p      the pattern's own letters, by Hour < 12; ampm: the
//                  settings' AM/PM texts; all three switch h to 12 hours
//   aaa aaaa       short / long day name (another a: the letter itself)
//   c              short date, and " " long time unless the time is 0
//   d dd ddd dddd  day, day name; ddddd short date; dddddd long date
//   e...           year within the era, n digits (padded or cut)
//   g              era name
//   h hh           hour; m mm after h, and n nn: minute
//   m mm mmm mmmm  month, month name
//   s ss           second
//   t tt           short / long time format
//   y yy           two-digit year; yyy and more: at least 4 digits
//   z...           Fractions with at least n (<= 7) digits, cut to n
// Anything else is copied. Standard formats expand at most two levels
// deep. EConvertError for an invalid record.
std::u16string FormatSQLTimeStamp(std::u16string_view Pattern, const TSQLTimeStamp& Value,
                                  const TFormatSettings& FormatSettings);

}  // namespace CRTimeStamp
}  // namespace dbx
