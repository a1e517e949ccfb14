// Values echoed in messages: capped, quoted, never cut inside a character;
// the conversion messages of the core echo outside input only so.
#include <gtest/gtest.h>

#include <functional>

#include "core/Bcd.h"
#include "core/CRTypes.h"
#include "core/Exceptions.h"
#include "core/FormatSettings.h"
#include "core/MemData.h"
#include "core/SqlTimeStamp.h"
#include "core/TextConv.h"
#include "core/Variant.h"

namespace dbx {
namespace {

// Values up to kMessageValueLimit units show unchanged, and longer ones are cut with "...". A
// surrogate pair that would straddle the cut is dropped whole, so only limit-1 units remain.
// Quoting wraps the capped text, with a single quote unless another quote is given.
TEST(MessageValue, CapsLongValuesAndKeepsShortOnes) {
  const std::u16string limit(kMessageValueLimit, u'x');
  const std::u16string over = limit + u"y";
  // A surrogate pair straddling the cap goes as a whole.
  const std::u16string pair = std::u16string(kMessageValueLimit - 1, u'x') + u"\U0001F600" + u"z";
  const struct {
    std::u16string Value, Shown;
  } cases[] = {
      {u"", u""},
      {u"abc", u"abc"},
      {limit, limit},
      {over, limit + u"..."},
      {pair, std::u16string(kMessageValueLimit - 1, u'x') + u"..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageValue(c.Value), c.Shown) << c.Value.size();
    EXPECT_EQ(QuoteForMessage(c.Value), u"'" + c.Shown + u"'") << c.Value.size();
    EXPECT_EQ(QuoteForMessage(c.Value, u'"'), u"\"" + c.Shown + u"\"") << c.Value.size();
  }
}

// Regression: an invalid value of a megabyte gave a message of a megabyte.
TEST(MessageValue, ConversionMessagesEchoAtMostTheCap) {
  // The leading "!" makes the text invalid for every parser. The bare digits are well formed but
  // out of the 32-bit range, which exercises the range message instead.
  const std::u16string huge(1 << 20, u'7');
  const std::u16string bad = u"!" + huge;  // converts to nothing
  const std::u16string shown = QuoteForMessage(bad);
  TIntValueStringList list;
  list.Sort();
  list.Add(bad, 1);
  TFieldDescs fields;
  const struct {
    const char* Name;
    std::function<void()> Call;
    std::u16string Message;
  } cases[] = {
      {"StrToInt", [&] { FormatSettings::StrToInt(bad); }, shown + u" is not a valid integer value"},
      {"StrToInt range", [&] { FormatSettings::StrToInt(huge); },
       QuoteForMessage(huge) + u" is out of the range of a 32-bit integer"},
      {"StrToFloat", [&] { FormatSettings::StrToFloat(bad); }, shown + u" is not a valid floating point value"},
      {"Variant", [&] { Variant(bad).AsInteger(); }, shown + u" is not a valid integer value"},
      {"StrToBcd", [&] { Bcd::StrToBcd(bad); }, shown + u" is not a valid BCD value"},
      {"StrToDateTime", [&] { SqlTimeStamp::StrToDateTime(bad); }, shown + u" is not a valid date and time"},
      {"duplicate key", [&] { list.Add(bad, 2); },
       u"String " + QuoteForMessage(bad, u'"') + u" is already in the list"},
      {"FieldByName", [&] { fields.FieldByName(bad); }, u"Field " + MessageValue(bad) + u" not found"},
  };
  // Each call must throw, and its message must match exactly and stay under 200 units despite the
  // megabyte input.
  for (const auto& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message) << c.Name;
      EXPECT_LT(e.Message().size(), 200u) << c.Name;
    }
  }
}

}  // namespace
}  // namespace dbx
