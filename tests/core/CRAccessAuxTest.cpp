/* Tests of the classes beside the abstract connection: the fail-over
 * exception, the smart-fetch description's ownership of its generator, and
 * the connector's concrete operations. */
#include "core/CRAccessAux.h"
#include "core/CRAccessParams.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <typeinfo>

namespace dbx {
namespace {

static_assert(std::is_abstract_v<TSQLGenerator>);
static_assert(std::is_abstract_v<TCRConnector>);

TEST(EFailOver, IsAFailureWithItsCauseAndNoText) {
  // A fail-over must travel as an ordinary failure of the system, so that
  // whatever catches dbx::Exception reports it instead of losing it.
  try {
    throw EFailOver(TConnLostCause::clConnect);
  } catch (const Exception& e) {
    auto* f = dynamic_cast<const EFailOver*>(&e);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ConnLostCause(), TConnLostCause::clConnect);
    EXPECT_EQ(e.Message(), u"");
  }
}

// A generator that counts its live instances and remembers its origin.
class CountingGenerator final : public TSQLGenerator {
 public:
  static inline int live = 0;
  explicit CountingGenerator(int generation) : generation_(generation) { ++live; }
  ~CountingGenerator() override { --live; }
  int generation() const { return generation_; }

  std::unique_ptr<TSQLGenerator> CloneGenerator() const override {
    return std::make_unique<CountingGenerator>(generation_ + 1);
  }
  std::u16string GenerateTableSQL(const std::u16string&, const std::u16string&) override { return {}; }
  std::u16string GenerateRecCountSQL(bool) override { return {}; }
  std::u16string GenerateSelectValues(const std::u16string&) override { return {}; }
  std::u16string GenerateEmptyTableSQL(const std::u16string&) override { return {}; }
  std::u16string GenerateSmartFetchMetaInfoSQL() override { return {}; }
  std::u16string GenerateSmartFetchKeyOnlySQL(const TFieldDescArray&) override { return {}; }
  std::u16string GenerateSmartFetchDataByKeySQL(TSmartFetchInfo&, TDAParamsInfo&, const void*,
                                                std::int32_t) override {
    return {};
  }
  void PrepareSmartFetchDataByKeySQL(const std::u16string&, TSmartFetchInfo&) override {}

 private:
  int generation_;
};

TEST(TSmartFetchInfo, OwnsACloneOfTheGeneratorNotTheOriginal) {
  CountingGenerator original(0);
  {
    TSmartFetchInfo info(original);
    auto* clone = dynamic_cast<CountingGenerator*>(info.SQLGenerator());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->generation(), 1);
    EXPECT_EQ(CountingGenerator::live, 2);
    EXPECT_FALSE(info.GeneratedSmartFetchByKeySQL);
    EXPECT_TRUE(info.KeyFieldDescs.empty());
    ASSERT_NE(info.ParamsInfo(), nullptr);
    EXPECT_EQ(info.ParamsInfo()->Count(), 0);
  }
  EXPECT_EQ(CountingGenerator::live, 1);  // the clone went with the info
}

class StubConnector final : public TCRConnector {
 public:
  using TCRConnector::TCRConnector;
  void Connect() override {}
  void Disconnect() override {}
  void SetDatabase(const std::u16string&) override {}
  std::u16string GetClientVersion() override { return u"4.0"; }
  std::int32_t GetClientMajorVersion() override { return 4; }
};

TEST(TCRConnector, CloneExceptionGivesAGeneralExceptionWithTheMessage) {
  StubConnector c(nullptr);
  auto clone = c.CloneException(EConvertError(u"bad value"));
  ASSERT_NE(clone, nullptr);
  const Exception& e = *clone;
  EXPECT_EQ(e.Message(), u"bad value");
  EXPECT_EQ(typeid(e), typeid(Exception));  // not the original's kind
  EXPECT_EQ(c.GetClientVersionFull(), u"");
}

}  // namespace
}  // namespace dbx
