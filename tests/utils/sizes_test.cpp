#include "utils/sizes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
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
      {"523.117 MB", 523117 / 1e3 * 1048576.0},
      {"0.001 KB", 1 / 1e3 * 1024.0},
      {"123456789012345 B", 123456789012345.0},
      {"1234567890.123456 MB", 1234567890.123456 * 1048576.0},  // 16 digits
      {"5.", 5.0},
      {".5 MB", 0.5 * 1048576.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_in_bytes(c.text), c.bytes) << "'" << c.text << "'";
    // A leading blank takes the text past the quick reading of the usual
    // shape to the general one, which must agree with it.
    EXPECT_EQ(size_in_bytes(" " + c.text), c.bytes) << "' " << c.text << "'";
  }
}

TEST(SizeInBytes, TextsThatAreNotSizesFail) {
  const std::vector<std::string> cases = {"12 mb",    "",    " ",      "B",
                                          "MB",       "abc", "1,5 MB", "1 GB 2 PB",
                                          "1.2.3 KB", "nan", "inf KB", "0x10"};
  for (const auto& text : cases) {
    EXPECT_THROW(size_in_bytes(text), std::invalid_argument) << "'" << text << "'";
  }
}

// Texts that start like the usual shape of a listed size and then are not
// one read as the general reader reads them (a leading blank sends a text
// there), sizes or not.
TEST(SizeInBytes, NearlyUsualTextsReadLikeAnyOther) {
  const auto read = [](const std::string& text) -> std::optional<double> {
    try {
      return size_in_bytes(text);
    } catch (const std::invalid_argument&) {
      return std::nullopt;
    }
  };
  for (const std::string text : {"1 XB", "1  MB", "1 MBB", "1.2.3", "1e3 MB", "1 mB", "1 B ",
                                 "12345678901234567 KB", "1 KB\n", "1\tMB"}) {
    EXPECT_EQ(read(text), read(" " + text)) << "'" << text << "'";
  }
}

// A size the operator writes is read whole: what the listings' reader leaves
// unread after the unit refuses it, and a size it takes has the listings'
// value.
TEST(WholeSizeInBytes, TheWholeTextIsOneSize) {
  struct Case {
    std::string text;
    std::optional<double> bytes;
  };
  const std::vector<Case> cases = {
      {"1GB", 1073741824.0},
      {"500 MB", 500 * 1048576.0},
      {" 1.5 GB ", 1.5 * 1073741824.0},
      {"1.5\tTB", 1.5 * 1099511627776.0},
      {"100", 100.0},
      {"7 B", 7.0},
      {"0B", 0.0},
      {"2PB", 2 * 1125899906842624.0},
      {"0.5 KB", 512.0},
      {"1e3 MB", 1000 * 1048576.0},
      {"-1 GB", -1073741824.0},  // a sign is read; the option refuses it by range
      {"1GB5MB", std::nullopt},
      {"1 GB GB", std::nullopt},
      {"1 MB 2 KB", std::nullopt},
      {"5 Bytes", std::nullopt},
      {"1 GBB", std::nullopt},
      {"1 G B", std::nullopt},
      {"12 mb", std::nullopt},
      {"1 XB", std::nullopt},
      {"GB", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1,5 MB", std::nullopt},
      {"1.2.3 KB", std::nullopt},
      {"nan", std::nullopt},
      {"inf KB", std::nullopt},
      {"0x10", std::nullopt},
      {"1 GB.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const std::optional<double> bytes = whole_size_in_bytes(c.text);
    EXPECT_EQ(bytes, c.bytes);
    if (bytes) {
      EXPECT_EQ(*bytes, size_in_bytes(c.text));
    }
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
