#include "utils/sizes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(SizeInBytes, SizeTextsToBytes) {
  struct Case {
    std::string text;
    double bytes;
  };
  const std::vector<Case> cases = {
      {"1 PB", 1125899906842624.0},
      {"3 TB", 3 * 1099511627776.0},  // "PB" is tested first and is absent
      {"1 GB", 1073741824.0},
      {"1.250 GB", 1.25 * 1073741824.0},
      {"12 MB", 12 * 1048576.0},  // also holds "B", the megabyte factor decides
      {"0.5 KB", 512.0},
      {"2KB", 2048.0},
      {"7 B", 7.0},
      {"0B", 0.0},
      {"100", 100.0},
      {"0.000 ", 0.0},
      {" 1 GB ", 1073741824.0},
      {"\t2.5\nMB", 2.5 * 1048576.0},
      {"1 MB 2 KB", 1048576.0},  // the first suffix in the fixed order decides
      {"+4 KB", 4096.0},
      {"-1 KB", -1024.0},
      {"5 Bytes", 5.0},  // text before the first "B"
  };
  for (const auto& c : cases) EXPECT_EQ(size_in_bytes(c.text), c.bytes) << "'" << c.text << "'";
}

TEST(SizeInBytes, TextsThatAreNotSizesFail) {
  const std::vector<std::string> cases = {"12 mb",    "",    " ",      "B",
                                          "MB",       "abc", "1,5 MB", "1 GB 2 PB",
                                          "1.2.3 KB", "nan", "inf KB", "0x10"};
  for (const auto& text : cases) {
    EXPECT_THROW(size_in_bytes(text), std::invalid_argument) << "'" << text << "'";
  }
}

TEST(SizeText, TwoDecimalsAndTheUnitName) {
  EXPECT_EQ(size_text(1.5 * 1073741824.0, kGigabytes), "1.50 GB");
  EXPECT_EQ(size_text(1048576.0 / 3, kMegabytes), "0.33 MB");
  EXPECT_EQ(size_text(0, kTerabytes), "0.00 TB");
  EXPECT_EQ(size_text(std::numeric_limits<double>::quiet_NaN(), kMegabytes), "nan");
  EXPECT_EQ(size_text(std::numeric_limits<double>::infinity(), kGigabytes), "nan");
}

TEST(SizeUnits, ReadAndWrittenSizesAgree) {
  for (const SizeUnit unit : {kKilobytes, kMegabytes, kGigabytes, kTerabytes, kPetabytes})
    EXPECT_EQ(size_in_bytes(size_text(3 * unit.bytes, unit)), 3 * unit.bytes) << unit.name;
}

}  // namespace
