// The password property of a server connection, without a server: a value
// that is not a text is refused with one fixed message (the conversion's
// own message could quote the value) and the password set before stays.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "core/TextConv.h"
#include "interbase/IBCClasses.h"

namespace dbx {
namespace {

TEST(PasswordProperty, AValueThatIsNoTextIsRefusedWithAFixedMessage) {
  auto c = TCRConnection::New<TGDSConnection>();
  ASSERT_TRUE(c->SetProp(prPassword, Variant(std::u16string(u"kept-pw"))));
  const Variant notTexts[] = {Variant::ArrayOf({Variant(std::u16string(u"s3cr3t"))}), Variant::Null()};
  for (const Variant& value : notTexts) {
    try {
      c->SetProp(prPassword, value);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(typeid(e), typeid(Exception)) << typeid(e).name();
      EXPECT_EQ(e.Message(), u"The password value is not a text");
    }
    EXPECT_EQ(c->GetPassword(), u"kept-pw");
  }
}

}  // namespace
}  // namespace dbx
