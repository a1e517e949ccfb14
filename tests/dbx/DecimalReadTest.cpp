// The decimal reads of the row getters' common case against the general
// way: a record that IsNormalBcd passes is copied as it is, so it must be
// exactly what the general normalisation (NormaliseAnyBcd) makes of it, for
// every shape of record up to 16 digits and every column scale; and a
// 64-bit integer read as a decimal (Bcd::StoreIntegerToBcd, what a column plan
// of a 64-bit integer column reported as a decimal reads) must be the
// record the decimal routines make of its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/Bcd.h"
#include "dbx/DBXTypeConv.h"
#include "BcdRecords.h"

namespace dbx {
namespace {

using DBXTypeConv::IsNormalBcd;
using DBXTypeConv::NormaliseAnyBcd;
using DBXTypeConv::NormaliseBcd;
using test::Packed;

// In is read as the getter reads it and as the general normalisation
// makes it: the same answer, the same bytes; and a record passed as normal
// is its own normal form.
void ExpectNormalAsGeneral(const TBcd& In, std::int32_t Precision, std::int32_t Scale, int& Normal) {
  TBcd general = In, fast = In;
  const bool generalValid = NormaliseAnyBcd(general, Precision, Scale);
  const bool fastValid = NormaliseBcd(fast, Precision, Scale);
  const auto trace = [&] {
    return "record precision " + std::to_string(In.Precision) + " places " + std::to_string(In.SignSpecialPlaces) +
           " column " + std::to_string(Precision) + "," + std::to_string(Scale);
  };
  ASSERT_EQ(fastValid, generalValid) << trace();
  ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << trace();
  if (IsNormalBcd(&In, Scale)) {
    ++Normal;
    ASSERT_TRUE(generalValid) << trace();
    ASSERT_EQ(std::memcmp(&In, &general, sizeof In), 0) << trace();
  }
}

// Every digit count up to 16 and one beyond, every scale of the record,
// both signs, with and without a leading zero, zero itself, a nibble above
// 9 in each place, a nibble set behind the digits, the special bit, each
// against column scales below, at and above the record's.
TEST(DecimalRead, RecordsPassedAsNormalAreTheirGeneralNormalForm) {
  const std::pair<std::int32_t, std::int32_t> columns[] = {{18, 0}, {18, 2},  {18, 4},  {9, 1}, {4, 4},
                                                           {5, 3},  {18, 18}, {64, 63}, {0, 0}, {18, -1}};
  int normal = 0, records = 0;
  for (int have = 1; have <= 17; ++have) {
    for (int scale = 0; scale <= have; ++scale) {
      std::vector<TBcd> shapes;
      const std::string digits = std::string("9876543210123456789").substr(0, have);
      for (const bool negative : {false, true}) {
        shapes.push_back(Packed(digits, scale, negative));
        shapes.push_back(Packed("0" + digits.substr(1), scale, negative));
        shapes.push_back(Packed(std::string(have, '0'), scale, negative));
        TBcd behind = Packed(digits, scale, negative);
        behind.Fraction[have / 2] |= have % 2 == 0 ? 0x10 : 0x01;
        shapes.push_back(behind);
        TBcd special = Packed(digits, scale, negative);
        special.SignSpecialPlaces |= 0x40;
        shapes.push_back(special);
        for (int k = 0; k < have; ++k) {
          TBcd bad = Packed(digits, scale, negative);
          bad.Fraction[k / 2] |= k % 2 == 0 ? 0xA0 : 0x0B;
          shapes.push_back(bad);
        }
      }
      for (const TBcd& shape : shapes) {
        for (const auto& [precision, columnScale] : columns) {
          ++records;
          ExpectNormalAsGeneral(shape, precision, columnScale, normal);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  // The common case was met, and was not everything.
  EXPECT_GT(normal, 500);
  EXPECT_LT(normal, records / 2);
}

TEST(DecimalRead, IntegersReadAsDecimalsAsTheDecimalRoutinesMakeThem) {
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t p = 1;; p *= 10) {
    for (const std::int64_t v : {p - 1, p, p + 1, 7 * p}) values.insert(values.end(), {v, -v});
    if (p > std::numeric_limits<std::int64_t>::max() / 10) break;
  }
  for (const std::int64_t v : values) {
    TBcd got;
    std::memset(&got, 0xA5, sizeof got);
    Bcd::StoreIntegerToBcd(&got, v, 0);
    const std::string text = std::to_string(v);
    const TBcd want = Bcd::StrToBcd(std::u16string(text.begin(), text.end()));
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << v;
  }
}

}  // namespace
}  // namespace dbx
