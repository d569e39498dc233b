// The forwarding functions stand in for the real libraries: a library is not
// mapped before its first call and is after it, answers come from the real
// library, and a library that cannot be opened gives a null symbol and its reason.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <fstream>
#include <string>

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/evp.h>
#include <pulse/def.h>
#include <pulse/error.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ondemand/library.h"

namespace korva::ondemand {
namespace {

bool mapped(const std::string& file_name_part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(file_name_part) != std::string::npos) return true;
  return false;
}

TEST(OnDemand, ALibraryIsMappedOnlyFromItsFirstCall) {
  // Each library is touched by this test alone, so the first look sees it unmapped.
  ASSERT_FALSE(mapped("/libcurl.so"));
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
  EXPECT_TRUE(mapped("/libcurl.so"));

  ASSERT_FALSE(mapped("/libpulse.so"));
  EXPECT_STREQ(pa_strerror(PA_ERR_ACCESS), "Access denied");
  EXPECT_TRUE(mapped("/libpulse.so"));

  ASSERT_FALSE(mapped("/libavcodec.so"));
  EXPECT_STREQ(avcodec_get_name(AV_CODEC_ID_FLAC), "flac");
  EXPECT_TRUE(mapped("/libavcodec.so"));
}

TEST(OnDemand, DigestThroughTheForwardedFunctions) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(context, "abc", 3), 1);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(context, digest.data(), &size), 1);
  EVP_MD_CTX_free(context);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(OnDemand, VariadicOptionsReachLibcurlWithTheirTypes) {
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  // A pointer in, the same pointer out.
  int marker = 0;
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_PRIVATE, &marker), CURLE_OK);
  void* back = nullptr;
  ASSERT_EQ(curl_easy_getinfo(easy, CURLINFO_PRIVATE, &back), CURLE_OK);
  EXPECT_EQ(back, &marker);
  // libcurl refuses these values only when it reads them with the right type.
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{-1}), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
  curl_easy_cleanup(easy);
}

TEST(OnDemand, AMissingLibraryGivesNoSymbolAndSaysWhy) {
  OnDemandLibrary missing("libkorva-not-installed.so.7");
  EXPECT_EQ(missing.open_error(), "");
  EXPECT_EQ(missing.symbol("anything"), nullptr);
  EXPECT_NE(missing.open_error().find("libkorva-not-installed.so.7"), std::string::npos) << missing.open_error();
  EXPECT_EQ(missing.symbol("anything_else"), nullptr);

  OnDemandLibrary present("libm.so.6");
  EXPECT_NE(present.symbol("cos"), nullptr);
  EXPECT_EQ(present.symbol("korva_no_such_function"), nullptr);
  EXPECT_EQ(present.open_error(), "");
}

}  // namespace
}  // namespace korva::ondemand
