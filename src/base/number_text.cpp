#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace korva {
namespace {

// Lays out the shortest digits of a finite value the way the JSON writer of the
// wire formats does: plain decimals for moderate magnitudes (whole numbers with
// ".0"), an exponent without "+" or leading zeros otherwise ("1e21", "1e-7",
// "1.5e300"). `max_point` and `min_point` are the bounds of the decimal point's
// place (as a power of ten) inside which plain decimals are used: 16 and -5 for
// doubles, 13 and -6 for floats.
template <class Float>
std::string layout(Float value, int max_point, int min_point, bool whole_suffix) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  // value = digits x 10^k; the decimal point stands after `point` digits.
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);
  const int point = length + k;

  if (k >= 0 && point <= max_point) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    if (whole_suffix) out += ".0";
  } else if (point > 0 && point <= max_point) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > min_point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace

// The JSON writer (nlohmann::json::dump) also writes the shortest digits that
// read back, but lays them out differently: its exponents carry a sign and at
// least two digits ("1e-07", "1e+21", "1e+300"), and it switches to an exponent
// from 1e15 up and below 1e-4 ("1e+15", "1e-05") where these texts still write
// "1000000000000000.0" and "0.00001". Values between 1e-4 and 1e15 (0.18,
// 0.699999988079071, 1.0, 2.5) give the same text in both.
std::string format_f64(double value) { return layout(value, 16, -5, true); }

std::string format_f32(float value) { return layout(value, 13, -6, true); }

double f32_as_shown(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  std::string text = layout(value, 13, -6, false);
  double out = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string format_f64_plain(double value) { return layout(value, 16, -5, false); }

}  // namespace korva
