/*
 * Checks that encode and decode agree on known byte and text pairs, and that decode returns
 * nullopt for text with bad padding, bad length, characters outside the alphabet or whitespace.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace korva::base64 {
namespace {

TEST(Base64, RoundTripsTheStandardVectors) {
  // RFC 4648, section 10, plus bytes that use the last two alphabet characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    // Decoding in the same loop shows that each pair round-trips in both directions.
    EXPECT_EQ(decode(text), bytes) << text;
  }
}

TEST(Base64, RefusesMalformedText) {
  for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm=v", "=m9v", "Zm9-", "Zm9v Zg=="})
    EXPECT_EQ(decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace korva::base64
