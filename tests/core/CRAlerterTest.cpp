// The alerter base's property protocol.
#include <gtest/gtest.h>

#include <string>

#include "core/CRAlerter.h"
#include "core/CRProps.h"
#include "core/Exceptions.h"

namespace dbx {
namespace {

// Only the base's property handling is under test here: Start and Stop just flip FActive, and
// SendEvent does nothing.
class TestAlerter : public TCRAlerter {
 public:
  void SendEvent(const std::u16string&, const std::u16string&) override {}
  void Start() override { FActive = true; }
  void Stop() override { FActive = false; }
};

TEST(CRAlerter, AcceptsOnlyAutoCommitAndAnswersNoId) {
  TestAlerter alerter;
  EXPECT_TRUE(alerter.SetProp(prAutoCommit, Variant(true)));
  EXPECT_TRUE(alerter.SetProp(prAutoCommit, Variant(u"not a Boolean")));  // the value is ignored
  Variant v;
  // prAutoCommit is included even though SetProp accepts it, because the alerter answers no id at
  // all; rfind(..., 0) == 0 checks that the assertion message begins with the id's decimal digits.
  for (int id : {prAutoCommit, prQuoteNames, 1001}) {
    try {
      alerter.GetProp(id, v);
      ADD_FAILURE() << "GetProp answered " << id;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::to_string(id), 0), 0u) << e.what();
    }
  }
  // Any id other than prAutoCommit is rejected by SetProp with the same assertion.
  EXPECT_THROW(alerter.SetProp(prUseBlankValues, Variant(true)), EAssertionFailed);
}

}  // namespace
}  // namespace dbx
