/* DriverOptions: the option table and its look-up; see DriverOptions.h. */
#include "dbx/DriverOptions.h"

#include <array>

#include "core/AsciiText.h"
#include "core/CRFunctions.h"
#include "core/Exceptions.h"
#include "core/FormatSettings.h"

namespace dbx::DriverOptions {

namespace {

constexpr TOptionType kS = TOptionType::otString;
constexpr TOptionType kI = TOptionType::otInteger;
constexpr TOptionType kB = TOptionType::otBoolean;
constexpr TOptionType kC = TOptionType::otCustom;

// Ids below 100 are the framework's connection option numbers; ids from 101
// up are the driver's own. "CommandTimeout" and "Command Timeout" share 306.
constexpr std::array<TDriverOptionRow, 90> kTable{{
    {u"HostName", {kS, 10, false}},
    {u"RoleName", {kS, 3, false}},
    {u"WaitOnLocks", {kB, 4, false}},
    {u"CommitRetain", {kB, 5, false}},
    {u"AutoCommit", {kB, 0, false}},
    {u"BlockingMode", {kB, 1, false}},
    {u"ServerCharSet", {kS, 15, false}},
    {u"TransIsolation", {kC, 6, true, ConvertTransIsolation}},
    {u"SqlDialect", {kI, 16, false}},
    {u"OS Authentication", {kB, 20, false}},
    {u"Server Port", {kS, 23, false}},
    {u"Multiple Transaction", {kB, 22, false}},
    {u"Trim Char", {kB, 25, false}},
    {u"Custom String", {kS, 31, false}},
    {u"Connection Timeout", {kI, 32, false}},
    {u"VendorLib", {kS, 104, false}},
    {u"VendorLibOSx", {kS, 105, false}},
    {u"LongStrings", {kB, 101, false}},
    {u"EnableBCD", {kB, 102, false}},
    {u"Reconnect", {kB, 106, false}},
    {u"VistrelHost", {kS, 107, false}},
    {u"VistrelPort", {kI, 108, false}},
    {u"EnableLargeint", {kB, 109, false}},
    {u"IPVersion", {kS, 110, false}},
    {u"InternalName", {kS, 201, false}},
    {u"UseQuoteChar", {kB, 202, false}},
    {u"FetchAll", {kB, 301, false}},
    {u"CharLength", {kI, 203, false}},
    {u"Prepared", {kB, 302, false}},
    {u"ParamPrefix", {kB, 303, false}},
    {u"TrimFixedChar", {kB, 103, false}},
    {u"TrimVarChar", {kB, 111, false}},
    {u"Charset", {kS, 204, false}},
    {u"IntegerPrecision", {kI, 205, false}},
    {u"SmallIntPrecision", {kI, 206, false}},
    {u"FloatPrecision", {kI, 207, false}},
    {u"BCDPrecision", {kS, 208, false}},
    {u"UnknownNumberScale", {kI, 217, false}},
    {u"EnableBoolean", {kB, 304, false}},
    {u"UseUnicode", {kB, 209, false}},
    {u"UseUnicodeMemo", {kB, 210, false}},
    {u"UnicodeEnvironment", {kB, 211, false}},
    {u"UseDateParams", {kB, 212, false}},
    {u"ClobAsWideMemo", {kB, 213, false}},
    {u"UnicodeClobParams", {kB, 214, false}},
    {u"HomeName", {kS, 215, false}},
    {u"UnicodeAsNational", {kB, 216, false}},
    {u"CommandTimeout", {kI, 306, false}},
    {u"Command Timeout", {kI, 306, false}},
    {u"RequiredFields", {kS, 307, false}},
    {u"OptimizedNumerics", {kB, 401, false}},
    {u"BooleanDomainFields", {kB, 402, false}},
    {u"LockTimeout", {kI, 403, false}},
    {u"ForceUsingDefaultPort", {kB, 404, false}},
    {u"ForceUnloadClientLibrary", {kB, 405, false}},
    {u"WireCompression", {kB, 406, false}},
    {u"SchemaName", {kS, 28, false}},
    {u"OIDAsLargeObject", {kB, 501, false}},
    {u"ExtendedFieldsInfo", {kB, 502, false}},
    {u"UnknownAsString", {kB, 503, false}},
    {u"SSLMode", {kS, 504, false}},
    {u"SSLCACert", {kS, 505, false}},
    {u"SSLCert", {kS, 506, false}},
    {u"SSLKey", {kS, 507, false}},
    {u"SSLCipherList", {kS, 508, false}},
    {u"UnpreparedExecute", {kB, 509, false}},
    {u"DetectParamTypes", {kB, 510, false}},
    {u"CursorWithHold", {kB, 511, false}},
    {u"SkipTransError", {kB, 512, false}},
    {u"ProtocolVersion", {kS, 513, false}},
    {u"ApplicationName", {kS, 514, false}},
    {u"UuidWithBraces", {kB, 515, false}},
    {u"ASCIIDataBase", {kB, 601, false}},
    {u"BusyTimeout", {kI, 602, false}},
    {u"EnableSharedCache", {kB, 603, false}},
    {u"EncryptionKey", {kS, 604, false}},
    {u"NewEncryptionKey", {kS, 605, false}},
    {u"ReadUncommitted", {kB, 606, false}},
    {u"DeferredBlobRead", {kB, 607, false}},
    {u"DeferredArrayRead", {kB, 608, false}},
    {u"Direct", {kB, 609, false}},
    {u"ForceCreateDatabase", {kB, 610, false}},
    {u"EncryptionAlgorithm", {kC, 611, false, ConvertEncryptionAlgorithm}},
    {u"ForeignKeys", {kB, 612, false}},
    {u"DateFormat", {kS, 613, false}},
    {u"TimeFormat", {kS, 614, false}},
    {u"EnableLoadExtension", {kB, 615, false}},
    {u"NullForZeroDelphiDate", {kB, 112, false}},
    {u"AttachDBFileName", {kS, 311, false}},
    {u"UseDescribeParams", {kB, 312, false}},
}};

// Blanks and control characters: everything up to U+0020.
using CRFunctions::Trim;

bool RowMatches(const TDriverOptionRow& row, std::u16string_view name) noexcept {
  if (row.Option.PartialCompare && name.find(row.Name) != std::u16string_view::npos) return true;
  return AsciiText::EqualsIgnoreCase(name, row.Name);
}

std::u16string_view TextOf(const char16_t* value) noexcept {
  return value ? std::u16string_view(value) : std::u16string_view();
}

[[noreturn]] void InvalidInteger(std::u16string_view text) {
  throw EConvertError(QuoteForMessage(text) + u" is not a valid integer value");
}

// An optional sign and one or more decimal digits, within the 32-bit signed
// range; nothing else (no hexadecimal prefix, exponent or inner blank).
std::int32_t StrictStrToInt(std::u16string_view text) {
  const std::u16string_view t = Trim(text);
  std::int32_t value = 0;
  if (!FormatSettings::TryStrToInt(t, value)) InvalidInteger(t);
  return value;
}

std::int64_t ConvertBoolean(std::u16string_view text) noexcept {
  return AsciiText::EqualsIgnoreCase(Trim(text), u"TRUE") ? 1 : 0;
}

// Index of the first entry equal to text without regard to ASCII case, or
// fallback.
template <std::size_t N>
std::int64_t IndexOfName(const std::array<std::u16string_view, N>& names, std::u16string_view text,
                         std::int64_t fallback) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (AsciiText::EqualsIgnoreCase(text, names[i])) return static_cast<std::int64_t>(i);
  return fallback;
}

}  // namespace

std::span<const TDriverOptionRow> DriverOptionTable() noexcept { return kTable; }

bool FindDriverOption(std::u16string_view Name, const char16_t* Value, std::int32_t& OptionID,
                      std::int64_t& OptionValue) {
  for (const TDriverOptionRow& row : kTable) {
    if (!RowMatches(row, Name)) continue;
    const TOption& opt = row.Option;
    std::int64_t value = 0;
    switch (opt.OptionType) {
      case TOptionType::otString: value = OptionValueFromText(Value); break;
      case TOptionType::otInteger: value = StrictStrToInt(TextOf(Value)); break;
      case TOptionType::otBoolean: value = ConvertBoolean(TextOf(Value)); break;
      case TOptionType::otCustom:
        DBX_ASSERT(opt.ConvertValueFunc != nullptr, u"custom option without converter");
        value = opt.ConvertValueFunc(TextOf(Value));
        break;
    }
    OptionID = opt.OptionID;
    OptionValue = value;
    return true;
  }
  OptionID = 0;
  OptionValue = 0;
  return false;
}

std::int64_t ConvertTransIsolation(std::u16string_view Value) {
  // The framework's isolation numbers; read committed (0) is the fallback.
  if (AsciiText::EqualsIgnoreCase(Value, u"repeatableread")) return 1;
  if (AsciiText::EqualsIgnoreCase(Value, u"dirtyread")) return 2;
  if (AsciiText::EqualsIgnoreCase(Value, u"snapshot")) return 4;
  return 0;
}

std::int64_t ConvertEncryptionAlgorithm(std::u16string_view Value) {
  // Ordinals of TripleDES .. RC4; Default (7) is the fallback.
  static constexpr std::array<std::u16string_view, 8> kNames{
      u"tripledes", u"blowfish", u"aes128", u"aes192", u"aes256", u"cast128", u"rc4", u"default"};
  return IndexOfName(kNames, Value, 7);
}

std::int64_t OptionValueFromText(const char16_t* Text) noexcept {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(Text));
}

bool OptionValueBool(std::int64_t OptionValue) noexcept { return (OptionValue & 0xFF) != 0; }

std::u16string OptionValueText(std::int64_t OptionValue) {
  const auto* text = reinterpret_cast<const char16_t*>(static_cast<std::intptr_t>(OptionValue));
  return text ? std::u16string(text) : std::u16string();
}

}  // namespace dbx::DriverOptions
