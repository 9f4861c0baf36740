// Numbers as the reports write them for people.

#include "utils/number_text.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- format_double --------------------------------------------------------

TEST(FormatDouble, ShortestRoundTripText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {0.25, "0.25"},
      {2.67, "2.67"},
      {123.45, "123.45"},
      {-7.5, "-7.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      // Fixed notation from 1e-4 up to below 1e16.
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      // Scientific notation outside that range: signed exponent, at least two digits, no ".0".
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-2.5e20, "-2.5e+20"},
      {1e-5, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {0.000099, "9.9e-05"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {nan, "nan"},
      {-nan, "nan"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text) << "value " << c.text;
  }
}

// Figures rounded to hundredths, as the framed tables show them, are laid
// out from the whole number of hundredths: the text must be the shortest
// fixed form the standard library gives, with ".0" on whole values.
TEST(FormatDouble, HundredthsAsTheShortestFixedText) {
  const auto shortest_fixed = [](double value) {
    std::array<char, 64> buffer{};
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed)
            .ptr;
    std::string text(buffer.data(), end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  };
  std::mt19937_64 random(20261215);
  std::vector<double> values = {0.01, 0.1, 0.99, 1.01, 9999999999999.99, 1234.5, -0.05};
  for (int i = 0; i < 20000; ++i) {
    const uint64_t limit = i % 4 == 0 ? 100000 : 1000000000000000;
    const double hundredths = static_cast<double>(random() % limit);
    values.push_back((i % 3 == 0 ? -hundredths : hundredths) / 100);
  }
  for (double value : values) ASSERT_EQ(format_double(value), shortest_fixed(value)) << value;
}

TEST(FormatDouble, ReadsBackAsTheSameValue) {
  for (double value : {0.1, 1.0 / 3.0, 2.675, 1e-7, 6.02214076e23, 4.35, 1048576.01}) {
    EXPECT_EQ(std::stod(format_double(value)), value) << format_double(value);
  }
}

}  // namespace
