/* DriverOptions: the table of the 90 connection properties the driver
 * recognises, and the look-up that turns a property's name and value texts
 * into a numbered option and a 64-bit option value for a connection's
 * option setter.
 *
 * The table is a constant: it is complete before any code of the library
 * runs, is never changed, and is shared by every connection of the process;
 * look-ups from several threads need no lock. Its row order is part of the
 * contract, because the first matching row wins.
 *
 * Matching a property name against a row:
 *   - every row matches a name equal to the row's name without regard to
 *     ASCII letter case (only A-Z and a-z are folded);
 *   - a partial-compare row ("TransIsolation") also matches any name that
 *     contains the row's name, case-sensitively (so the framework's
 *     driver-prefixed "NorvakInterBase TransIsolation" is found).
 *
 * Option values by kind:
 *   otString   the address of the value text's first character; the text is
 *              NUL-terminated UTF-16 and is owned by the caller of
 *              FindDriverOption. It is valid only until that caller moves on
 *              to its next property: a setter must copy it at once, with
 *              OptionValueText, and never keep the address.
 *   otInteger  the text, trimmed of blanks and control characters, as a
 *              32-bit signed decimal integer: an optional sign and digits,
 *              nothing else. Any other text raises EConvertError.
 *   otBoolean  1 when the trimmed text is "TRUE" in any ASCII case, else 0
 *              ("yes", "1" and an empty text all give 0).
 *   otCustom   the row's converter applied to the value text. */
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dbx {

// How a row converts its value text.
enum class TOptionType : std::uint8_t { otString = 0, otInteger = 1, otBoolean = 2, otCustom = 3 };

// A custom row's converter: value text in, option value out. Never raises.
using TConvertValueFunc = std::int64_t (*)(std::u16string_view Value);

// One row's typing: how to convert, which id to hand the setter, whether the
// name also matches as a substring. ConvertValueFunc is set only on otCustom
// rows.
struct TOption {
  TOptionType OptionType;
  std::int32_t OptionID;
  bool PartialCompare;
  TConvertValueFunc ConvertValueFunc;

  constexpr TOption(TOptionType AOptionType, std::int32_t AOptionID, bool APartialCompare,
                    TConvertValueFunc AConvertValueFunc = nullptr)
      : OptionType(AOptionType),
        OptionID(AOptionID),
        PartialCompare(APartialCompare),
        ConvertValueFunc(AConvertValueFunc) {}
};

// One row of the table: the property name and its option.
struct TDriverOptionRow {
  std::u16string_view Name;
  TOption Option;
};

namespace DriverOptions {

// The whole table, in look-up order (90 rows).
std::span<const TDriverOptionRow> DriverOptionTable() noexcept;

// Looks Name up (first matching row wins) and converts Value by the row's
// kind. Answers false, with OptionID and OptionValue 0, for a name the table
// does not know; the caller skips such a property. Answers true with the
// row's id and the converted value otherwise. A null Value is taken as the
// empty text (a string row then carries the value 0, which OptionValueText
// reads back as empty). Raises EConvertError when an integer row's value is
// not an integer; OptionID and OptionValue are then left unchanged.
bool FindDriverOption(std::u16string_view Name, const char16_t* Value, std::int32_t& OptionID,
                      std::int64_t& OptionValue);

// The isolation converter: "repeatableread" 1, "dirtyread" 2, "snapshot" 4,
// anything else 0 (read committed), comparing the whole text without regard
// to ASCII case.
std::int64_t ConvertTransIsolation(std::u16string_view Value);

// The encryption-algorithm converter: "tripledes" 0, "blowfish" 1, "aes128" 2,
// "aes192" 3, "aes256" 4, "cast128" 5, "rc4" 6, "default" and anything else 7,
// comparing the whole text without regard to ASCII case.
std::int64_t ConvertEncryptionAlgorithm(std::u16string_view Value);

// A string option's value for the text Text (its address; 0 for null). The
// text must outlive every use of the value.
std::int64_t OptionValueFromText(const char16_t* Text) noexcept;

// A Boolean option's value as a setter reads it: its lowest byte, non-zero
// for true.
bool OptionValueBool(std::int64_t OptionValue) noexcept;

// A copy of the NUL-terminated text whose address a string option's value
// carries; the empty text for the value 0. This is how a setter takes a
// string option: it must do so before it returns.
std::u16string OptionValueText(std::int64_t OptionValue);

}  // namespace DriverOptions
}  // namespace dbx
