/*
 * Pins the text format_f64 and format_f32 produce: the shortest digits that read back to the same
 * value, ".0" on whole numbers, and an exponent without sign or padding outside a fixed-notation
 * range. Each case is read back with std::from_chars to prove it round-trips. The last test
 * records where nlohmann's writer agrees with this text and where it differs.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/number_text.h"

using korva::format_f32;
using korva::format_f64;
using korva::format_f64_plain;

TEST(NumberText, DoublesGiveTheShortestTextThatReadsBack) {
  struct Case {
    double value;
    std::string text;
  };
  // Fixed notation holds from 1e15 down to 0.00001, and 1e16 and 1e-6 switch to exponent form.
  // 0.7f widened to double needs 15 digits because the shortest double text is wanted.
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {1.5, "1.5"},
      {0.18, "0.18"},
      {static_cast<double>(0.7f), "0.699999988079071"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1e300, "1e300"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {2.5e-8, "2.5e-8"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text);
    // back starts at 1.0, a value no case uses, so a parse that fails and leaves it untouched
    // still fails the comparison.
    double back = 1.0;
    std::from_chars(c.text.data(), c.text.data() + c.text.size(), back);
    EXPECT_EQ(back, c.value) << c.text;
    // == cannot tell -0.0 from 0.0, so the sign is checked separately.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
  }
  EXPECT_EQ(format_f64(std::nan("")), "NaN");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_f64(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberText, FloatsAreShortestAsFloats) {
  struct Case {
    float value;
    std::string text;
  };
  // For floats, the switch to exponent form falls between 1e12 and 1e13 and between 1e-6 and 1e-7.
  // The digits are the shortest that identify the float, so 0.7f prints as 0.7.
  const std::vector<Case> cases = {
      {0.7f, "0.7"},
      {2.0f, "2.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.text);
    float back = 1.0f;
    std::from_chars(c.text.data(), c.text.data() + c.text.size(), back);
    EXPECT_EQ(back, c.value) << c.text;
  }
  // f32_as_shown gives the double named by the float's shortest text, so 0.7f yields exactly 0.7,
  // not the widened 0.699999988079071. NaN stays NaN.
  EXPECT_EQ(korva::f32_as_shown(0.7f), 0.7);
  EXPECT_EQ(korva::f32_as_shown(0.1f), 0.1);
  EXPECT_EQ(korva::f32_as_shown(2.0f), 2.0);
  EXPECT_TRUE(std::isnan(korva::f32_as_shown(std::nanf(""))));
}

TEST(NumberText, PlainFormDropsTheWholeNumberSuffixOnly) {
  // Only the ".0" suffix goes; exponent forms and the sign of zero stay.
  EXPECT_EQ(format_f64_plain(2.0), "2");
  EXPECT_EQ(format_f64_plain(-0.0), "-0");
  EXPECT_EQ(format_f64_plain(0.5), "0.5");
  EXPECT_EQ(format_f64_plain(1e21), "1e21");
  EXPECT_EQ(format_f64_plain(1e15), "1000000000000000");
}

TEST(NumberText, AgreesWithTheJsonWriterForOrdinaryValues) {
  // For these ordinary values format_f64 and nlohmann's dump give the same text.
  for (double v : {0.18, static_cast<double>(0.7f), 1.0, 2.5, 0.1, 123.456, -42.0, 0.0001}) {
    EXPECT_EQ(format_f64(v), nlohmann::json(v).dump()) << v;
  }
  // Where the writer uses a signed, two-digit exponent (see number_text.cpp).
  struct Case {
    double value;
    std::string ours;
    std::string writer;
  };
  // nlohmann writes exponents with a sign and at least two digits. It already switches to them at
  // 1e15 and 1e-5, where format_f64 still writes fixed text.
  const std::vector<Case> differences = {
      {1e-7, "1e-7", "1e-07"},
      {1e21, "1e21", "1e+21"},
      {1e15, "1000000000000000.0", "1e+15"},
      {0.00001, "0.00001", "1e-05"},
  };
  for (const Case& c : differences) {
    EXPECT_EQ(format_f64(c.value), c.ours);
    EXPECT_EQ(nlohmann::json(c.value).dump(), c.writer);
  }
}
