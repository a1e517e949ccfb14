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

constexpr TOptionHandler kConnection = TOptionHandler::ohConnection;
constexpr TOptionHandler kInterBase = TOptionHandler::ohInterBase;
constexpr TOptionHandler kIgnored = TOptionHandler::ohIgnored;

// Ids below 100 are the framework's connection option numbers; ids from 101
// up are the driver's own. "CommandTimeout" and "Command Timeout" share one
// id. The last column names the setter that acts on the row's option (the
// InterBase one hands EnableBCD and EnableLargeint on to the connection's);
// a row no setter acts on is marked ignored, and says why where a reader
// would expect an effect.
constexpr std::array<TDriverOptionRow, 90> kTable{{
    // Accepted; the client library reads the server from "Database".
    {u"HostName", {kS, eConnHostName, false}, kIgnored},
    {u"RoleName", {kS, eConnRoleName, false}, kInterBase},
    {u"WaitOnLocks", {kB, eConnWaitOnLocks, false}, kInterBase},
    {u"CommitRetain", {kB, eConnCommitRetain, false}, kIgnored},
    {u"AutoCommit", {kB, eConnAutoCommit, false}, kConnection},
    {u"BlockingMode", {kB, eConnBlockingMode, false}, kIgnored},
    {u"ServerCharSet", {kS, eConnServerCharSet, false}, kInterBase},
    {u"TransIsolation", {kC, eConnTxnIsoLevel, true, ConvertTransIsolation}, kInterBase},
    {u"SqlDialect", {kI, eConnSqlDialect, false}, kInterBase},
    {u"OS Authentication", {kB, eConnOSAuthentication, false}, kIgnored},
    {u"Server Port", {kS, eConnServerPort, false}, kInterBase},
    {u"Multiple Transaction", {kB, eConnMultipleTransaction, false}, kIgnored},
    {u"Trim Char", {kB, eConnTrimChar, false}, kConnection},
    // The parameters of transactions begun at the custom level.
    {u"Custom String", {kS, eConnCustomInfo, false}, kInterBase},
    {u"Connection Timeout", {kI, eConnTimeOut, false}, kInterBase},
    {u"VendorLib", {kS, eDrvVendorLib, false}, kConnection},
    // Another platform's library.
    {u"VendorLibOSx", {kS, eDrvVendorLibOSx, false}, kIgnored},
    {u"LongStrings", {kB, eDrvLongStrings, false}, kConnection},
    {u"EnableBCD", {kB, eDrvEnableBCD, false}, kInterBase},
    {u"Reconnect", {kB, eDrvReconnect, false}, kConnection},
    // The trace monitor's address, for the whole process.
    {u"VistrelHost", {kS, eDrvVistrelHost, false}, kConnection},
    {u"VistrelPort", {kI, eDrvVistrelPort, false}, kConnection},
    {u"EnableLargeint", {kB, eDrvEnableLargeint, false}, kInterBase},
    {u"IPVersion", {kS, eDrvIPVersion, false}, kIgnored},
    {u"InternalName", {kS, eDrvInternalName, false}, kIgnored},
    {u"UseQuoteChar", {kB, eDrvUseQuoteChar, false}, kConnection},
    {u"FetchAll", {kB, eDrvFetchAll, false}, kConnection},
    {u"CharLength", {kI, eDrvCharLength, false}, kInterBase},
    {u"Prepared", {kB, eDrvPrepared, false}, kConnection},
    {u"ParamPrefix", {kB, eDrvParamPrefix, false}, kIgnored},
    {u"TrimFixedChar", {kB, eDrvTrimFixedChar, false}, kConnection},
    {u"TrimVarChar", {kB, eDrvTrimVarChar, false}, kConnection},
    {u"Charset", {kS, eDrvCharset, false}, kInterBase},
    {u"IntegerPrecision", {kI, eDrvIntegerPrecision, false}, kIgnored},
    {u"SmallIntPrecision", {kI, eDrvSmallIntPrecision, false}, kIgnored},
    {u"FloatPrecision", {kI, eDrvFloatPrecision, false}, kIgnored},
    {u"BCDPrecision", {kS, eDrvBCDPrecision, false}, kIgnored},
    {u"UnknownNumberScale", {kI, eDrvUnknownNumberScale, false}, kIgnored},
    {u"EnableBoolean", {kB, eDrvEnableBoolean, false}, kIgnored},
    {u"UseUnicode", {kB, eDrvUseUnicode, false}, kInterBase},
    // Nothing reads it.
    {u"UseUnicodeMemo", {kB, eDrvUseUnicodeMemo, false}, kIgnored},
    {u"UnicodeEnvironment", {kB, eDrvUnicodeEnvironment, false}, kIgnored},
    {u"UseDateParams", {kB, eDrvUseDateParams, false}, kIgnored},
    {u"ClobAsWideMemo", {kB, eDrvClobAsWideMemo, false}, kIgnored},
    {u"UnicodeClobParams", {kB, eDrvUnicodeClobParams, false}, kIgnored},
    {u"HomeName", {kS, eDrvHomeName, false}, kIgnored},
    {u"UnicodeAsNational", {kB, eDrvUnicodeAsNational, false}, kIgnored},
    {u"CommandTimeout", {kI, eDrvCommandTimeout, false}, kIgnored},
    {u"Command Timeout", {kI, eDrvCommandTimeout, false}, kIgnored},
    {u"RequiredFields", {kS, eDrvRequiredFields, false}, kInterBase},
    {u"OptimizedNumerics", {kB, eDrvOptimizedNumerics, false}, kInterBase},
    {u"BooleanDomainFields", {kB, eDrvBooleanDomainFields, false}, kInterBase},
    {u"LockTimeout", {kI, eDrvLockTimeout, false}, kInterBase},
    {u"ForceUsingDefaultPort", {kB, eDrvForceUsingDefaultPort, false}, kInterBase},
    // Client libraries are never unloaded.
    {u"ForceUnloadClientLibrary", {kB, eDrvForceUnloadClientLibrary, false}, kIgnored},
    {u"WireCompression", {kB, eDrvWireCompression, false}, kInterBase},
    {u"SchemaName", {kS, eConnSchemaName, false}, kIgnored},
    {u"OIDAsLargeObject", {kB, eDrvOIDAsLargeObject, false}, kIgnored},
    {u"ExtendedFieldsInfo", {kB, eDrvExtendedFieldsInfo, false}, kIgnored},
    {u"UnknownAsString", {kB, eDrvUnknownAsString, false}, kIgnored},
    {u"SSLMode", {kS, eDrvSSLMode, false}, kIgnored},
    {u"SSLCACert", {kS, eDrvSSLCACert, false}, kIgnored},
    {u"SSLCert", {kS, eDrvSSLCert, false}, kIgnored},
    {u"SSLKey", {kS, eDrvSSLKey, false}, kIgnored},
    {u"SSLCipherList", {kS, eDrvSSLCipherList, false}, kIgnored},
    {u"UnpreparedExecute", {kB, eDrvUnpreparedExecute, false}, kIgnored},
    {u"DetectParamTypes", {kB, eDrvDetectParamTypes, false}, kIgnored},
    {u"CursorWithHold", {kB, eDrvCursorWithHold, false}, kIgnored},
    {u"SkipTransError", {kB, eDrvSkipTransError, false}, kIgnored},
    {u"ProtocolVersion", {kS, eDrvProtocolVersion, false}, kIgnored},
    {u"ApplicationName", {kS, eDrvApplicationName, false}, kIgnored},
    {u"UuidWithBraces", {kB, eDrvUuidWithBraces, false}, kIgnored},
    {u"ASCIIDataBase", {kB, eDrvASCIIDataBase, false}, kIgnored},
    {u"BusyTimeout", {kI, eDrvBusyTimeout, false}, kIgnored},
    {u"EnableSharedCache", {kB, eDrvEnableSharedCache, false}, kIgnored},
    {u"EncryptionKey", {kS, eDrvEncryptionKey, false}, kIgnored},
    {u"NewEncryptionKey", {kS, eDrvNewEncryptionKey, false}, kIgnored},
    {u"ReadUncommitted", {kB, eDrvReadUncommitted, false}, kIgnored},
    {u"DeferredBlobRead", {kB, eDrvDeferredBlobRead, false}, kInterBase},
    {u"DeferredArrayRead", {kB, eDrvDeferredArrayRead, false}, kInterBase},
    {u"Direct", {kB, eDrvDirect, false}, kIgnored},
    {u"ForceCreateDatabase", {kB, eDrvForceCreateDatabase, false}, kIgnored},
    {u"EncryptionAlgorithm", {kC, eDrvEncryptionAlgorithm, false, ConvertEncryptionAlgorithm}, kIgnored},
    {u"ForeignKeys", {kB, eDrvForeignKeys, false}, kIgnored},
    {u"DateFormat", {kS, eDrvDateFormat, false}, kIgnored},
    {u"TimeFormat", {kS, eDrvTimeFormat, false}, kIgnored},
    {u"EnableLoadExtension", {kB, eDrvEnableLoadExtension, false}, kIgnored},
    {u"NullForZeroDelphiDate", {kB, eDrvNullForZeroDelphiDate, false}, kConnection},
    {u"AttachDBFileName", {kS, eDrvAttachDBFileName, false}, kIgnored},
    {u"UseDescribeParams", {kB, eDrvUseDescribeParams, false}, kIgnored},
}};

// Blanks and control characters: everything up to U+0020.
using CRFunctions::Trim;

// The substring test runs first and is case-sensitive; the whole-name test ignores ASCII case. For
// the "TransIsolation" row, "NorvakInterBase TransIsolation" passes the first test,
// "transisolation" passes only the second, and "xtransisolation" passes neither.
bool RowMatches(const TDriverOptionRow& row, std::u16string_view name) noexcept {
  if (row.Option.PartialCompare && name.find(row.Name) != std::u16string_view::npos) return true;
  return AsciiText::EqualsIgnoreCase(name, row.Name);
}

// A null value becomes the empty view. A Boolean row then gives 0, and an integer row raises,
// since the empty text has no digit.
std::u16string_view TextOf(const char16_t* value) noexcept {
  return value ? std::u16string_view(value) : std::u16string_view();
}

// The message quotes the text as StrictStrToInt trimmed it, not the caller's raw text. Being
// noreturn, the call needs no value after it.
[[noreturn]] void InvalidInteger(std::u16string_view text) {
  throw EConvertError(QuoteForMessage(text) + u" is not a valid integer value");
}

// An optional sign and one or more decimal digits, within the 32-bit signed
// range; nothing else (no hexadecimal prefix, exponent or inner blank).
std::int32_t StrictStrToInt(std::u16string_view text) {
  // Trimming first lets " 42\t" parse as 42, while "4 2" or "0x2A" still fail the strict parse.
  const std::u16string_view t = Trim(text);
  std::int32_t value = 0;
  // The throw leaves this function before any value is returned, so FindDriverOption never writes
  // its outputs for a bad integer.
  if (!FormatSettings::TryStrToInt(t, value)) InvalidInteger(t);
  return value;
}

// No text is rejected. " True " and "true" give 1 after trimming, while "TRUE1", "yes" and "1"
// give 0.
std::int64_t ConvertBoolean(std::u16string_view text) noexcept {
  return AsciiText::EqualsIgnoreCase(Trim(text), u"TRUE") ? 1 : 0;
}

// Index of the first entry equal to text without regard to ASCII case, or
// fallback.
template <std::size_t N>
std::int64_t IndexOfName(const std::array<std::u16string_view, N>& names, std::u16string_view text,
                         std::int64_t fallback) noexcept {
  // A linear scan over the names in array order, so the first equal entry decides. Given the
  // encryption names, "AES256" gives 4.
  for (std::size_t i = 0; i < N; ++i)
    if (AsciiText::EqualsIgnoreCase(text, names[i])) return static_cast<std::int64_t>(i);
  return fallback;
}

}  // namespace

// The span views the static constant array, so it and any row pointer taken from it stay valid for
// the life of the process.
std::span<const TDriverOptionRow> DriverOptionTable() noexcept { return kTable; }

// Rows are scanned in table order. For eDrvCommandTimeout, which two rows share, this returns the
// "CommandTimeout" row, never the "Command Timeout" one.
const TDriverOptionRow* FindOptionRow(std::int32_t OptionID) noexcept {
  for (const TDriverOptionRow& row : kTable)
    if (row.Option.OptionID == OptionID) return &row;
  return nullptr;
}

bool FindDriverOption(std::u16string_view Name, const char16_t* Value, std::int32_t& OptionID,
                      std::int64_t& OptionValue) {
  // Table order matters: a name is tested against every earlier row before a later one. This
  // includes the partial-compare TransIsolation row, whose substring test can claim names meant
  // for later rows.
  for (const TDriverOptionRow& row : kTable) {
    if (!RowMatches(row, Name)) continue;
    const TOption& opt = row.Option;
    // The converted value is held locally, so a conversion that raises leaves OptionID and
    // OptionValue as they were.
    std::int64_t value = 0;
    switch (opt.OptionType) {
      // Only the address is stored, not a copy. Value must stay alive until the setter has read it
      // with OptionValueText.
      case TOptionType::otString: value = OptionValueFromText(Value); break;
      case TOptionType::otInteger: value = StrictStrToInt(TextOf(Value)); break;
      case TOptionType::otBoolean: value = ConvertBoolean(TextOf(Value)); break;
      case TOptionType::otCustom:
        // Every otCustom row in kTable passes a converter, so the assertion guards rows added
        // later without one.
        DBX_ASSERT(opt.ConvertValueFunc != nullptr, u"custom option without converter");
        value = opt.ConvertValueFunc(TextOf(Value));
        break;
    }
    // Both outputs are written together, and only after the conversion has succeeded.
    OptionID = opt.OptionID;
    OptionValue = value;
    return true;
  }
  // An unknown name zeroes both outputs. A caller cannot tell this from a known row with id 0
  // except by the false result.
  OptionID = 0;
  OptionValue = 0;
  return false;
}

std::int64_t ConvertTransIsolation(std::u16string_view Value) {
  // Read committed is the fallback; custom is never produced.
  TTransIsolationLevel level = TTransIsolationLevel::xilREADCOMMITTED;
  // The texts are compared whole and untrimmed. "Snapshot" gives snapshot, but "snapshot " with a
  // trailing blank and "read committed" both give read committed.
  if (AsciiText::EqualsIgnoreCase(Value, u"repeatableread"))
    level = TTransIsolationLevel::xilREPEATABLEREAD;
  else if (AsciiText::EqualsIgnoreCase(Value, u"dirtyread"))
    level = TTransIsolationLevel::xilDIRTYREAD;
  else if (AsciiText::EqualsIgnoreCase(Value, u"snapshot"))
    level = TTransIsolationLevel::xilSNAPSHOT;
  // The enum's own value is returned. A setter taking it as an Integer argument reads the low 32
  // bits.
  return static_cast<std::int64_t>(level);
}

// This converter runs even though its row is ignored, so the value is computed and then dropped by
// the setter.
std::int64_t ConvertEncryptionAlgorithm(std::u16string_view Value) {
  // Ordinals of TripleDES .. RC4; Default (7) is the fallback.
  static constexpr std::array<std::u16string_view, 8> kNames{u"tripledes", u"blowfish", u"aes128", u"aes192",
                                                             u"aes256",    u"cast128",  u"rc4",    u"default"};
  // The fallback 7 is also the index of "default", so "default", " rc4" (untrimmed) and any
  // unknown text give the same value.
  return IndexOfName(kNames, Value, 7);
}

std::int64_t OptionValueFromText(const char16_t* Text) noexcept {
  // The address goes through intptr_t, and OptionValueText reverses the same casts. A null text
  // gives 0, which reads back as the empty text.
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(Text));
}

// Only the lowest byte counts, so 0x100 reads as false. ConvertBoolean only ever produces 0 or 1,
// which this reads as false or true.
bool OptionValueBool(std::int64_t OptionValue) noexcept { return (OptionValue & 0xFF) != 0; }

std::u16string OptionValueText(std::int64_t OptionValue) {
  // The value is turned back into the address that OptionValueFromText stored.
  const auto* text = reinterpret_cast<const char16_t*>(static_cast<std::intptr_t>(OptionValue));
  // The copy runs up to the NUL, after which the caller's buffer may be reused. The value 0 gives
  // the empty text instead of a read through null.
  return text ? std::u16string(text) : std::u16string();
}

}  // namespace dbx::DriverOptions
