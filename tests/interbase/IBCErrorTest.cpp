// Server error exception and the lost-connection test.
#include <gtest/gtest.h>

#include "interbase/IBCError.h"

namespace dbx {
namespace {

TEST(EIBCError, CarriesCodesAndTexts) {
  try {
    throw EIBCError(-902, 335544721, u"Unable to complete network request", u"SQL text");
  } catch (const ECRError& e) {
    const auto* ib = dynamic_cast<const EIBCError*>(&e);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(e.ErrorCode(), -902);
    EXPECT_EQ(ib->ErrorNumber(), 335544721);
    EXPECT_EQ(e.Message(), u"Unable to complete network request");
    EXPECT_EQ(ib->SQLErrorMsg(), u"SQL text");
    EXPECT_EQ(ib->Sender(), nullptr);
  }
}

TEST(EIBCError, IsFatalErrorOnlyForLostConnectionNumbers) {
  struct Case {
    int32_t number;
    bool fatal;
  } cases[] = {
      {335544528, true},  {335544648, true},  {335544721, true},  {335544726, true},
      {335544727, true},  {335544741, true},  {335544856, true},
      {335544472, false},  // failed login
      {335544720, false}, {335544722, false}, {335544857, false}, {0, false}, {-1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(EIBCError::IsFatalError(c.number), c.fatal) << c.number;
}

TEST(IBCError, RaiseErrorThrowsTheGeneralException) {
  try {
    IBCError::RaiseError(u"GDS function is not linked");
    FAIL();
  } catch (const ECRError&) {
    FAIL() << "not the general exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"GDS function is not linked");
  }
}

}  // namespace
}  // namespace dbx
