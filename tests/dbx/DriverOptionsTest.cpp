/* Tests of the driver option table: row order, the two name-matching rules,
 * the conversions by kind, and the strict integer conversion. */
#include "dbx/DriverOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/Exceptions.h"
#include "core/TextConv.h"
#include "dbx/dbxibc.h"

namespace dbx {
namespace {

using DriverOptions::ConvertEncryptionAlgorithm;
using DriverOptions::ConvertTransIsolation;
using DriverOptions::DriverOptionTable;
using DriverOptions::FindDriverOption;
using DriverOptions::OptionValueText;

// The option table, row by row in look-up order: name, kind, id, partial
// compare, converter, and the setter that acts on the option.
struct ExpectedRow {
  // Compared by value with the table row's Name, so the view only has to stay valid while the test
  // runs; every entry points at a string literal in kExpected.
  std::u16string_view Name;
  TOptionType Type;
  std::int32_t Id;
  bool Partial;
  // Null in every row of kExpected except the two otCustom rows, TransIsolation and
  // EncryptionAlgorithm, whose converter pointers must equal the table's ConvertValueFunc by
  // address.
  TConvertValueFunc Converter;
  // Says which setter list must hold the row's id;
  // EveryRowReachesTheSetterItNamesOrIsMarkedIgnored checks each row against it.
  TOptionHandler Handler;
};

// One-letter aliases for the option kinds, so each row of kExpected fits on one line.
constexpr TOptionType S = TOptionType::otString, I = TOptionType::otInteger, B = TOptionType::otBoolean,
                      C = TOptionType::otCustom;
// The three handler tags a row may carry: handled by the base connection's setters, by the
// InterBase connection's setters, or by neither.
constexpr TOptionHandler kConnection = TOptionHandler::ohConnection, kInterBase = TOptionHandler::ohInterBase,
                         kIgnored = TOptionHandler::ohIgnored;

// Row i here must match row i of DriverOptionTable(), and the count must equal the table's size,
// so a new option goes in at the same position in both. Only TransIsolation compares partially,
// and only id 306 is shared, by "CommandTimeout" and "Command Timeout".
const ExpectedRow kExpected[] = {
    {u"HostName", S, 10, false, nullptr, kIgnored},  // accepted without effect
    {u"RoleName", S, 3, false, nullptr, kInterBase},
    {u"WaitOnLocks", B, 4, false, nullptr, kInterBase},
    {u"CommitRetain", B, 5, false, nullptr, kIgnored},
    {u"AutoCommit", B, 0, false, nullptr, kConnection},
    {u"BlockingMode", B, 1, false, nullptr, kIgnored},
    {u"ServerCharSet", S, 15, false, nullptr, kInterBase},
    {u"TransIsolation", C, 6, true, ConvertTransIsolation, kInterBase},
    {u"SqlDialect", I, 16, false, nullptr, kInterBase},
    {u"OS Authentication", B, 20, false, nullptr, kIgnored},
    {u"Server Port", S, 23, false, nullptr, kInterBase},
    {u"Multiple Transaction", B, 22, false, nullptr, kIgnored},
    {u"Trim Char", B, 25, false, nullptr, kConnection},
    {u"Custom String", S, 31, false, nullptr, kInterBase},
    {u"Connection Timeout", I, 32, false, nullptr, kInterBase},
    {u"VendorLib", S, 104, false, nullptr, kConnection},
    {u"VendorLibOSx", S, 105, false, nullptr, kIgnored},
    {u"LongStrings", B, 101, false, nullptr, kConnection},
    {u"EnableBCD", B, 102, false, nullptr, kInterBase},
    {u"Reconnect", B, 106, false, nullptr, kConnection},
    {u"VistrelHost", S, 107, false, nullptr, kConnection},
    {u"VistrelPort", I, 108, false, nullptr, kConnection},
    {u"EnableLargeint", B, 109, false, nullptr, kInterBase},
    {u"IPVersion", S, 110, false, nullptr, kIgnored},
    {u"InternalName", S, 201, false, nullptr, kIgnored},
    {u"UseQuoteChar", B, 202, false, nullptr, kConnection},
    {u"FetchAll", B, 301, false, nullptr, kConnection},
    {u"CharLength", I, 203, false, nullptr, kInterBase},
    {u"Prepared", B, 302, false, nullptr, kConnection},
    {u"ParamPrefix", B, 303, false, nullptr, kIgnored},
    {u"TrimFixedChar", B, 103, false, nullptr, kConnection},
    {u"TrimVarChar", B, 111, false, nullptr, kConnection},
    {u"Charset", S, 204, false, nullptr, kInterBase},
    {u"IntegerPrecision", I, 205, false, nullptr, kIgnored},
    {u"SmallIntPrecision", I, 206, false, nullptr, kIgnored},
    {u"FloatPrecision", I, 207, false, nullptr, kIgnored},
    {u"BCDPrecision", S, 208, false, nullptr, kIgnored},
    {u"UnknownNumberScale", I, 217, false, nullptr, kIgnored},
    {u"EnableBoolean", B, 304, false, nullptr, kIgnored},
    {u"UseUnicode", B, 209, false, nullptr, kInterBase},
    {u"UseUnicodeMemo", B, 210, false, nullptr, kIgnored},  // nothing reads it
    {u"UnicodeEnvironment", B, 211, false, nullptr, kIgnored},
    {u"UseDateParams", B, 212, false, nullptr, kIgnored},
    {u"ClobAsWideMemo", B, 213, false, nullptr, kIgnored},
    {u"UnicodeClobParams", B, 214, false, nullptr, kIgnored},
    {u"HomeName", S, 215, false, nullptr, kIgnored},
    {u"UnicodeAsNational", B, 216, false, nullptr, kIgnored},
    {u"CommandTimeout", I, 306, false, nullptr, kIgnored},
    {u"Command Timeout", I, 306, false, nullptr, kIgnored},
    {u"RequiredFields", S, 307, false, nullptr, kInterBase},
    {u"OptimizedNumerics", B, 401, false, nullptr, kInterBase},
    {u"BooleanDomainFields", B, 402, false, nullptr, kInterBase},
    {u"LockTimeout", I, 403, false, nullptr, kInterBase},
    {u"ForceUsingDefaultPort", B, 404, false, nullptr, kInterBase},
    {u"ForceUnloadClientLibrary", B, 405, false, nullptr, kIgnored},  // accepted without effect
    {u"WireCompression", B, 406, false, nullptr, kInterBase},
    {u"SchemaName", S, 28, false, nullptr, kIgnored},
    {u"OIDAsLargeObject", B, 501, false, nullptr, kIgnored},
    {u"ExtendedFieldsInfo", B, 502, false, nullptr, kIgnored},
    {u"UnknownAsString", B, 503, false, nullptr, kIgnored},
    {u"SSLMode", S, 504, false, nullptr, kIgnored},
    {u"SSLCACert", S, 505, false, nullptr, kIgnored},
    {u"SSLCert", S, 506, false, nullptr, kIgnored},
    {u"SSLKey", S, 507, false, nullptr, kIgnored},
    {u"SSLCipherList", S, 508, false, nullptr, kIgnored},
    {u"UnpreparedExecute", B, 509, false, nullptr, kIgnored},
    {u"DetectParamTypes", B, 510, false, nullptr, kIgnored},
    {u"CursorWithHold", B, 511, false, nullptr, kIgnored},
    {u"SkipTransError", B, 512, false, nullptr, kIgnored},
    {u"ProtocolVersion", S, 513, false, nullptr, kIgnored},
    {u"ApplicationName", S, 514, false, nullptr, kIgnored},
    {u"UuidWithBraces", B, 515, false, nullptr, kIgnored},
    {u"ASCIIDataBase", B, 601, false, nullptr, kIgnored},
    {u"BusyTimeout", I, 602, false, nullptr, kIgnored},
    {u"EnableSharedCache", B, 603, false, nullptr, kIgnored},
    {u"EncryptionKey", S, 604, false, nullptr, kIgnored},
    {u"NewEncryptionKey", S, 605, false, nullptr, kIgnored},
    {u"ReadUncommitted", B, 606, false, nullptr, kIgnored},
    {u"DeferredBlobRead", B, 607, false, nullptr, kInterBase},
    {u"DeferredArrayRead", B, 608, false, nullptr, kInterBase},
    {u"Direct", B, 609, false, nullptr, kIgnored},
    {u"ForceCreateDatabase", B, 610, false, nullptr, kIgnored},
    {u"EncryptionAlgorithm", C, 611, false, ConvertEncryptionAlgorithm, kIgnored},
    {u"ForeignKeys", B, 612, false, nullptr, kIgnored},
    {u"DateFormat", S, 613, false, nullptr, kIgnored},
    {u"TimeFormat", S, 614, false, nullptr, kIgnored},
    {u"EnableLoadExtension", B, 615, false, nullptr, kIgnored},
    {u"NullForZeroDelphiDate", B, 112, false, nullptr, kConnection},
    {u"AttachDBFileName", S, 311, false, nullptr, kIgnored},
    {u"UseDescribeParams", B, 312, false, nullptr, kIgnored},
};

// Besides the fields, this checks the order, which decides which row a name reaches first when
// several could match.
TEST(DriverOptionTable, EveryRowHoldsItsOptionInLookUpOrder) {
  const auto table = DriverOptionTable();
  // ASSERT rather than EXPECT: on a size mismatch the test stops, so the indexed loop never reads
  // past the end of kExpected.
  ASSERT_EQ(table.size(), std::size(kExpected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TDriverOptionRow& row = table[i];
    const ExpectedRow& want = kExpected[i];
    // The trace gives a 1-based row number and the expected name, so a failure points straight at
    // its entry in kExpected.
    SCOPED_TRACE("row " + std::to_string(i + 1) + " " + ToUtf8(want.Name));
    EXPECT_EQ(row.Name, want.Name);
    EXPECT_EQ(row.Option.OptionType, want.Type);
    EXPECT_EQ(row.Option.OptionID, want.Id);
    EXPECT_EQ(row.Option.PartialCompare, want.Partial);
    EXPECT_EQ(row.Option.ConvertValueFunc, want.Converter);
    EXPECT_EQ(row.Handler, want.Handler);
  }
}

// A look-up's outcome: nullopt when not found, else id and value.
struct Found {
  // The id as FindDriverOption wrote it.
  std::int32_t id;
  // The converted value as FindDriverOption wrote it: a number for integer, boolean and custom
  // rows, an encoded text for string rows.
  std::int64_t value;
};
// Both outputs start at -1, so on a failed look-up the zero checks show that FindDriverOption
// cleared them rather than leaving them as they were. Value may be nullptr; a conversion error
// passes through to the caller.
std::optional<Found> Find(std::u16string_view name, const char16_t* value) {
  std::int32_t id = -1;
  std::int64_t v = -1;
  if (!FindDriverOption(name, value, id, v)) {
    EXPECT_EQ(id, 0);
    EXPECT_EQ(v, 0);
    return std::nullopt;
  }
  return Found{id, v};
}

// One look-up and what it must give; id and value_out are only compared when found is true.
struct LookUpCase {
  const char* what;
  std::u16string name;
  std::u16string value;
  bool found;
  std::int32_t id;
  std::int64_t value_out;
};

TEST(FindDriverOption, MatchesNamesAndConvertsValuesByKind) {
  // Traced from the cases: a prefixed name reaches only the partial row, and only with the exact
  // case ("transisolation" after a prefix fails). Case folding covers ASCII letters only, so the
  // dotless i is no 'i'. A boolean is 1 only for "true" in any case after trimming; "1", "yes" and
  // "" give 0. An empty TransIsolation value gives 0, and an unknown algorithm name gives 7.
  const LookUpCase cases[] = {
      // name matching
      {"driver prefix, substring", u"NorvakInterBase TransIsolation", u"Snapshot", true, 6, 4},
      {"lower case, equality", u"transisolation", u"Snapshot", true, 6, 4},
      {"prefix + lower case", u"NorvakInterBase transisolation", u"Snapshot", false, 0, 0},
      {"capitals", u"SQLDIALECT", u"3", true, 16, 3},
      {"inner blank", u"SQL DIALECT", u"3", false, 0, 0},
      {"non-partial row, substring", u"X SqlDialect", u"3", false, 0, 0},
      {"only ASCII folds", u"AutoComm\u0131t", u"true", false, 0, 0},
      {"unknown", u"User_Name", u"SYSDBA", false, 0, 0},
      {"empty name", u"", u"", false, 0, 0},
      {"id 0 is found", u"AutoCommit", u"False", true, 0, 0},
      {"shared id, one word", u"CommandTimeout", u"30", true, 306, 30},
      {"shared id, two words", u"Command Timeout", u"30", true, 306, 30},
      // Boolean rows
      {"true, blanks", u"WaitOnLocks", u"  true\t", true, 4, 1},
      {"TRUE", u"WaitOnLocks", u"TRUE", true, 4, 1},
      {"1 is not true", u"WaitOnLocks", u"1", true, 4, 0},
      {"yes is not true", u"WaitOnLocks", u"yes", true, 4, 0},
      {"empty", u"WaitOnLocks", u"", true, 4, 0},
      // integer rows
      {"blanks", u"SqlDialect", u" 3 ", true, 16, 3},
      {"controls", u"SqlDialect", u"\r\n3\t", true, 16, 3},
      {"plus", u"CharLength", u"+4", true, 203, 4},
      {"leading zeros", u"CharLength", u"007", true, 203, 7},
      {"minimum", u"LockTimeout", u"-2147483648", true, 403, -2147483648LL},
      {"maximum", u"LockTimeout", u"2147483647", true, 403, 2147483647},
      // custom rows
      {"RepeatableRead", u"TransIsolation", u"RepeatableRead", true, 6, 1},
      {"DirtyRead", u"TransIsolation", u"dirtyread", true, 6, 2},
      {"ReadCommitted", u"TransIsolation", u"ReadCommitted", true, 6, 0},
      {"isolation, empty", u"TransIsolation", u"", true, 6, 0},
      {"TripleDES", u"EncryptionAlgorithm", u"TripleDES", true, 611, 0},
      {"AES256", u"EncryptionAlgorithm", u"AES256", true, 611, 4},
      {"rc4", u"EncryptionAlgorithm", u"rc4", true, 611, 6},
      {"unknown algorithm", u"EncryptionAlgorithm", u"rot13", true, 611, 7},
  };
  // ASSERT on found stops at the first case that finds or misses wrongly; not-found cases then
  // skip the id and value checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Find(c.name, c.value.c_str());
    ASSERT_EQ(r.has_value(), c.found);
    if (!r) continue;
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->value, c.value_out);
  }
}

// SqlDialect stands for every integer row here; the range is exactly that of a 32-bit signed int,
// as the minimum and maximum cases above and the two just outside them below show.
TEST(FindDriverOption, IntegerRowsRejectAnythingButASignedDecimalInt32) {
  // The platform's lenient conversion took hexadecimal and other forms, so a
  // mistyped option could silently become a different number. Each bad value
  // raises EConvertError naming the trimmed text, and leaves the outputs alone.
  const struct {
    // The text passed as the option value.
    std::u16string value;
    // The text the message must quote: the value with leading and trailing blanks and controls
    // removed, so " 3x " shows as "3x" and " \t" as the empty text.
    std::u16string shown;
  } bad[] = {
      {u"abc", u"abc"},
      {u" 3x ", u"3x"},
      {u"", u""},
      {u" \t", u""},
      {u"+", u"+"},
      {u"-", u"-"},
      {u"+-3", u"+-3"},
      {u"3 4", u"3 4"},
      {u"0x10", u"0x10"},
      {u"$10", u"$10"},
      {u"1e3", u"1e3"},
      {u"2147483648", u"2147483648"},
      {u"-2147483649", u"-2147483649"},
      {u"99999999999999999999", u"99999999999999999999"},
      {u"\u0663", u"\u0663"},  // Arabic-Indic digit three
  };
  // Each bad value gets a fresh pair of outputs seeded with 77; when the loop ends both must still
  // read 77.
  for (const auto& c : bad) {
    SCOPED_TRACE(ToUtf8(c.value));
    std::int32_t id = 77;
    std::int64_t value = 77;
    // A call that returns without throwing is recorded by ADD_FAILURE and the loop goes on to the
    // next value, so one run reports every value that was accepted.
    try {
      FindDriverOption(u"SqlDialect", c.value.c_str(), id, value);
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"'" + c.shown + u"' is not a valid integer value");
    }
    EXPECT_EQ(id, 77);
    EXPECT_EQ(value, 77);
  }
}

// Port stays alive for the whole test: r->value equals OptionValueFromText of the same pointer,
// and OptionValueText reads the text back through it.
TEST(FindDriverOption, StringRowsCarryTheValueTextsAddress) {
  // "Server Port" is a string row: the setter gets the text, not a number.
  const std::u16string port = u"3051";
  auto r = Find(u"Server Port", port.c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 23);
  EXPECT_EQ(r->value, DriverOptions::OptionValueFromText(port.c_str()));
  EXPECT_EQ(OptionValueText(r->value), u"3051");

  // A null value text is the empty text, read back safely.
  r = Find(u"RoleName", nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 3);
  EXPECT_EQ(r->value, 0);
  EXPECT_EQ(OptionValueText(r->value), u"");

  // Null values of the other kinds convert as the empty text.
  EXPECT_EQ(Find(u"AutoCommit", nullptr)->value, 0);
  EXPECT_EQ(Find(u"TransIsolation", nullptr)->value, 0);
  // An integer row converts a null value as the empty text, which the strict conversion refuses
  // (see "" in the bad list), so the call throws before any of Find's own checks run.
  EXPECT_THROW(Find(u"SqlDialect", nullptr), EConvertError);
}

// ---- The rows and the connections' setters ------------------------------------

// The argument a handler takes for a row of this kind.
bool ArgFits(TOptionType type, TOptionArg arg) {
  // Custom rows go to their handler as integers, because their converters turn the text into a
  // number; boolean rows may take either boolean argument kind.
  switch (type) {
    case TOptionType::otString: return arg == TOptionArg::Text;
    case TOptionType::otInteger:
    case TOptionType::otCustom: return arg == TOptionArg::Integer;
    case TOptionType::otBoolean: return arg == TOptionArg::Boolean || arg == TOptionArg::LongBoolean;
  }
  // Reached only for a value outside the four enumerators.
  return false;
}

// Faults: an option row whose id no setter handled was dropped without a
// word, and a setter could handle an id that no row has.
TEST(DriverOptionTable, EveryRowReachesTheSetterItNamesOrIsMarkedIgnored) {
  // Each row's id is looked up in both setter lists, and the pair of results must fit the row's
  // Handler tag.
  for (const TDriverOptionRow& row : DriverOptionTable()) {
    SCOPED_TRACE(ToUtf8(row.Name));
    const std::int32_t id = row.Option.OptionID;
    const auto* base = FindOptionSetter(TCRSQLConnection::OptionSetters(), id);
    const auto* ib = FindOptionSetter(TIBCSQLConnection::OptionSetters(), id);
    // For ohInterBase the base list is not checked, because the connection's list may also hold
    // the id (EnableBCD and EnableLargeint); ohConnection, by contrast, requires the InterBase
    // list not to take the id.
    switch (row.Handler) {
      case TOptionHandler::ohIgnored:
        EXPECT_EQ(base, nullptr);
        EXPECT_EQ(ib, nullptr);
        break;
      case TOptionHandler::ohConnection:
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(ib, nullptr);
        EXPECT_TRUE(ArgFits(row.Option.OptionType, base->Arg));
        break;
      case TOptionHandler::ohInterBase:
        ASSERT_NE(ib, nullptr);
        EXPECT_TRUE(ArgFits(row.Option.OptionType, ib->Arg));
        break;
    }
  }
  // Every handler belongs to a row that names its setter, but for the
  // options code sets (the trace callback, its handle, the object name).
  const auto expectRow = [](std::int32_t id, TOptionHandler handler) {
    SCOPED_TRACE(id);
    // These three ids are set by code, not from option text, so they must have no row at all.
    if (id == eConnCallBack || id == eConnCallBackInfo || id == eConnQualifiedName) {
      EXPECT_EQ(DriverOptions::FindOptionRow(id), nullptr);
      return;
    }
    const TDriverOptionRow* row = DriverOptions::FindOptionRow(id);
    ASSERT_NE(row, nullptr);
    // The first loop over the connection's setters passes ohInterBase whenever the InterBase list
    // also holds the id, so a setter that both lists hold belongs to an InterBase row.
    EXPECT_EQ(row->Handler, handler);
  };
  // (EnableBCD and EnableLargeint: the InterBase setter takes them in place
  // of the connection's.)
  for (const auto& setter : TCRSQLConnection::OptionSetters())
    expectRow(setter.Option, FindOptionSetter(TIBCSQLConnection::OptionSetters(), setter.Option)
                                 ? TOptionHandler::ohInterBase
                                 : TOptionHandler::ohConnection);
  // Every InterBase setter must have a row tagged ohInterBase.
  for (const auto& setter : TIBCSQLConnection::OptionSetters())
    expectRow(setter.Option, TOptionHandler::ohInterBase);
}

// A value text each row's option takes on a connection that is not logged in.
std::u16string SampleValue(const TDriverOptionRow& row) {
  // These rows are matched by name before the switch on kind; every other row gets one sample per
  // kind, so both custom rows get "Snapshot".
  if (row.Name == u"Server Port") return u"3050";
  if (row.Name == u"RequiredFields") return u"False";
  if (row.Name == u"ServerCharSet" || row.Name == u"Charset") return u"UTF8";
  switch (row.Option.OptionType) {
    case TOptionType::otString: return u"x";
    case TOptionType::otInteger: return u"1";
    case TOptionType::otBoolean: return u"True";
    case TOptionType::otCustom: return u"Snapshot";
  }
  // Reached only for a type outside the four enumerators.
  return {};
}

TEST(DriverOptionTable, AConnectionTakesEveryRowAndRefusesAnIdNoHandlerTakes) {
  auto connection = TCRSQLConnection::New<TIBCSQLConnection>(250);
  for (const TDriverOptionRow& row : DriverOptionTable()) {
    SCOPED_TRACE(ToUtf8(row.Name));
    const std::u16string value = SampleValue(row);
    std::int32_t id = 0;
    std::int64_t converted = 0;
    // Each row's own name must match it under its own rule (equality or substring), and converted
    // is the value SetOption then receives.
    ASSERT_TRUE(FindDriverOption(row.Name, value.c_str(), id, converted));
    EXPECT_NO_THROW(connection->SetOption(id, converted));
  }
  // An id that no row has and no setter takes (305 was once stored and
  // never read) is an error, not silence.
  for (std::int32_t id : {305, 777, -1}) {
    SCOPED_TRACE(id);
    try {
      connection->SetOption(id, 1);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // The message ends with the id in decimal, "-1" included, converted to UTF-16 by FromUtf8.
      EXPECT_EQ(e.Message(), u"Unknown connection option " + FromUtf8(std::to_string(id)));
    }
  }
}

}  // namespace
}  // namespace dbx
