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
 * Each row names its option by its id (TConnectionOption) and the setter
 * that acts on it, or marks it ignored. A connection class's setter is a
 * table of handlers by id (TOptionSetter); the handler's signature says how
 * it takes the value, and must fit the row's kind. Adding an option is one
 * row and, unless ignored, one handler.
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

#include "dbx/DBXTypes.h"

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

// Which option setter acts on a row's option: the server-neutral
// connection's (TCRSQLConnection), the InterBase connection's
// (TIBCSQLConnection), or none: an ignored option is accepted and dropped.
// A setter raises for an id that is neither handled nor an ignored row's.
enum class TOptionHandler : std::uint8_t { ohIgnored = 0, ohConnection = 1, ohInterBase = 2 };

// One row of the table: the property name, its option, and the setter that
// acts on it. The option id (TConnectionOption) names the setting.
struct TDriverOptionRow {
  std::u16string_view Name;
  TOption Option;
  TOptionHandler Handler;
};

namespace DriverOptions {

// The whole table, in look-up order (90 rows).
std::span<const TDriverOptionRow> DriverOptionTable() noexcept;

// The first row with the option id; null for an id no row has (the
// framework's options that code sets, not a property: eConnCallBack,
// eConnCallBackInfo, eConnQualifiedName).
const TDriverOptionRow* FindOptionRow(std::int32_t OptionID) noexcept;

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

// ---- Option setters --------------------------------------------------------

// How a setter takes an option's 64-bit value; its handler's signature says
// which.
enum class TOptionArg : std::uint8_t {
  Boolean,      // the lowest byte, non-zero for true (Boolean rows)
  LongBoolean,  // the low 32 bits, non-zero for true (the framework's AutoCommit)
  Integer,      // the low 32 bits (integer and custom rows)
  Text,         // a copy of the text whose address the value carries (string rows)
  Pointer,      // an address (the options code sets: the trace callback and its handle)
};

// The argument of a LongBoolean handler.
struct TLongBool {
  bool Value;
};

// What the option setter of connection class C does with one option id: a
// handler taking the value as its signature says. The handlers of a class
// form one table, which its SetOption looks the id up in.
template <class C>
class TOptionSetter {
 public:
  constexpr TOptionSetter(TConnectionOption AOption, void (*AHandler)(C&, bool)) noexcept
      : Option(AOption), Arg(TOptionArg::Boolean), FBool(AHandler) {}
  constexpr TOptionSetter(TConnectionOption AOption, void (*AHandler)(C&, TLongBool)) noexcept
      : Option(AOption), Arg(TOptionArg::LongBoolean), FLongBool(AHandler) {}
  constexpr TOptionSetter(TConnectionOption AOption, void (*AHandler)(C&, std::int32_t)) noexcept
      : Option(AOption), Arg(TOptionArg::Integer), FInteger(AHandler) {}
  constexpr TOptionSetter(TConnectionOption AOption, void (*AHandler)(C&, std::u16string)) noexcept
      : Option(AOption), Arg(TOptionArg::Text), FText(AHandler) {}
  constexpr TOptionSetter(TConnectionOption AOption, void (*AHandler)(C&, std::intptr_t)) noexcept
      : Option(AOption), Arg(TOptionArg::Pointer), FPointer(AHandler) {}

  // Takes Value as Arg says and runs the handler; raises what it raises.
  void Apply(C& Connection, std::int64_t Value) const {
    switch (Arg) {
      case TOptionArg::Boolean: FBool(Connection, DriverOptions::OptionValueBool(Value)); break;
      case TOptionArg::LongBoolean: FLongBool(Connection, {static_cast<std::int32_t>(Value) != 0}); break;
      case TOptionArg::Integer: FInteger(Connection, static_cast<std::int32_t>(Value)); break;
      case TOptionArg::Text: FText(Connection, DriverOptions::OptionValueText(Value)); break;
      case TOptionArg::Pointer: FPointer(Connection, static_cast<std::intptr_t>(Value)); break;
    }
  }

  TConnectionOption Option;
  TOptionArg Arg;

 private:
  void (*FBool)(C&, bool) = nullptr;
  void (*FLongBool)(C&, TLongBool) = nullptr;
  void (*FInteger)(C&, std::int32_t) = nullptr;
  void (*FText)(C&, std::u16string) = nullptr;
  void (*FPointer)(C&, std::intptr_t) = nullptr;
};

// The handler of Option in Setters; null when the table has none.
template <class C>
const TOptionSetter<C>* FindOptionSetter(std::span<const TOptionSetter<C>> Setters, std::int32_t Option) noexcept {
  for (const TOptionSetter<C>& setter : Setters)
    if (setter.Option == Option) return &setter;
  return nullptr;
}
}  // namespace dbx
