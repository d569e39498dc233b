// The forwarding functions stand in for the real libraries: a library is not
// mapped before its first call and is after it, answers come from the real
// library (arguments of every kind reach it intact), and a library that cannot
// be opened gives a null symbol and its reason.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/evp.h>
#include <cld2/internal/lang_script.h>
#include <cld2/public/compact_lang_det.h>
#include <opencc/opencc.h>
#include <png.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <sodium.h>
#include <X11/Xlib.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ondemand/library.h"

namespace korva::ondemand {
namespace {

// Reads this process's memory map one line at a time and matches the fragment anywhere in a line.
// A file therefore matches from any directory and with any version suffix after the fragment. Each
// case's leading slash keeps a longer file name that merely ends the same way from matching. If
// the map cannot be read, no line is seen and the answer is false.
bool mapped(const std::string& file_name_part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(file_name_part) != std::string::npos) return true;
  return false;
}

// Each case checks the map, makes one call and checks again. ASSERT_FALSE returns from the whole
// test, so the first library found already mapped leaves the later cases unchecked.
TEST(OnDemand, ALibraryIsMappedOnlyFromItsFirstCall) {
  // Each library is touched by this test alone, so the first look sees it
  // unmapped; the first call's answer comes from the real library. Libraries
  // with large dependency trees come last, since those trees hold some of the
  // others.
  struct Case {
    // A fragment of the mapped file's path, matched by mapped().
    const char* file;
    // Makes the first forwarded call into one library and turns its result into text, so that one
    // comparison serves every case.
    std::function<std::string()> first_call;
    // The text the real library is expected to give for that call.
    std::string answer;
  } cases[] = {
      {"/libpng16.so",
       [] {
         // The simplified libpng reading API needs a zeroed png_image with its version set before
         // it will use it.
         png_image image{};
         image.version = PNG_IMAGE_VERSION;
         // Eight bytes without the PNG signature, so the read fails at once and libpng leaves its
         // reason in image.message.
         const unsigned char not_png[8] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n'};
         const int read = png_image_begin_read_from_memory(&image, not_png, sizeof not_png);
         // The message is taken before png_image_free, so the answer does not depend on the
         // image's state after it is freed.
         std::string message = image.message;
         png_image_free(&image);
         // A successful read yields "read", which can never equal the expected message, so that
         // outcome fails the case.
         return read != 0 ? std::string("read") : message;
       },
       "Not a PNG file"},
      // Naming a display needs no server.
      {"/libX11.so", [] { return std::string(XDisplayName(":42")); }, ":42"},
      {"/libsodium.so", [] { return std::to_string(sodium_init() >= 0); }, "1"},
      {"/libcld2.so", [] { return std::string(CLD2::LanguageCode(CLD2::GERMAN)); }, "de"},
      {"/libopencc.so",
       [] {
         // opencc_open reports failure as (opencc_t)-1, not as null. In that case the library's
         // error text becomes the answer, so a missing configuration shows up in the failed
         // comparison.
         opencc_t simplified_to_traditional = opencc_open("s2t.json");
         if (simplified_to_traditional == reinterpret_cast<opencc_t>(-1)) return std::string(opencc_error());
         const std::string in = "汉字";
         // The whole UTF-8 byte length is converted; the result is freed with
         // opencc_convert_utf8_free.
         char* out = opencc_convert_utf8(simplified_to_traditional, in.data(), in.size());
         // A null result becomes an empty answer, which fails the comparison instead of
         // dereferencing null.
         std::string converted = out != nullptr ? out : "";
         opencc_convert_utf8_free(out);
         opencc_close(simplified_to_traditional);
         return converted;
       },
       "漢字"},
      {"/libpulse.so", [] { return std::string(pa_strerror(PA_ERR_ACCESS)); }, "Access denied"},
      {"/libcurl.so", [] { return std::string(curl_easy_strerror(CURLE_OK)); }, "No error"},
      {"/libavcodec.so", [] { return std::string(avcodec_get_name(AV_CODEC_ID_FLAC)); }, "flac"},
  };
  for (const auto& c : cases) {
    // Adds the library's fragment to every failure reported in this iteration.
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(mapped(c.file));
    EXPECT_EQ(c.first_call(), c.answer);
    EXPECT_TRUE(mapped(c.file));
  }
}

TEST(OnDemand, LanguageDetectionThroughTheForwardedFunctions) {
  const std::string text = "The quick brown fox jumps over the lazy dog and runs far away into the forest.";
  CLD2::Language language3[3];
  int percent3[3];
  double scores3[3];
  int text_bytes = 0;
  bool reliable = false;
  int valid_prefix = 0;
  // Plain-text mode (true), with no hints and no flags. The top three languages, with their
  // percents and scores, fill the arrays, and no result chunks are asked for. valid_prefix
  // receives how many leading bytes are valid UTF-8.
  CLD2::Language best = CLD2::ExtDetectLanguageSummaryCheckUTF8(
      text.data(), static_cast<int>(text.size()), true, nullptr, 0, language3, percent3, scores3, nullptr,
      &text_bytes, &reliable, &valid_prefix);
  EXPECT_EQ(best, CLD2::ENGLISH);
  EXPECT_STREQ(CLD2::LanguageCode(best), "en");
  // The text is all ASCII and therefore valid UTF-8 throughout, so the valid prefix must cover
  // every byte.
  EXPECT_EQ(valid_prefix, static_cast<int>(text.size()));
  // Spanish and Portuguese are close relatives to the detector, English has none.
  EXPECT_NE(CLD2::LanguageCloseSet(CLD2::SPANISH), 0);
  EXPECT_EQ(CLD2::LanguageCloseSet(CLD2::SPANISH), CLD2::LanguageCloseSet(CLD2::PORTUGUESE));
  EXPECT_EQ(CLD2::LanguageCloseSet(CLD2::ENGLISH), 0);
}

TEST(OnDemand, SecretBoxRoundTripThroughTheForwardedFunctions) {
  // sodium_init answers 0 on first success and 1 if it has already run; only a negative value
  // means failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[crypto_secretbox_KEYBYTES];
  crypto_secretbox_keygen(key);
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(nonce, sizeof nonce);
  const std::string plain = "sk-secret";
  // The box is the MAC followed by the ciphertext: 16 + 9 = 25 bytes for this plaintext.
  std::vector<unsigned char> box(crypto_secretbox_MACBYTES + plain.size());
  ASSERT_EQ(crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                  nonce, key),
            0);
  // The encoded length includes a terminating NUL. For 25 bytes the original variant gives 4 ×
  // ceil(25/3) = 36 characters plus 1, so the string holds 37.
  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  ASSERT_NE(sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL),
            nullptr);
  std::vector<unsigned char> decoded(box.size());
  std::size_t decoded_size = 0;
  // strlen drops the trailing NUL that the encoded length reserved, so only the 36 base64
  // characters are decoded.
  ASSERT_EQ(sodium_base642bin(decoded.data(), decoded.size(), b64.c_str(), std::strlen(b64.c_str()), nullptr,
                              &decoded_size, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(decoded_size, box.size());
  std::string opened(plain.size(), '\0');
  ASSERT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()), decoded.data(),
                                       decoded.size(), nonce, key),
            0);
  EXPECT_EQ(opened, plain);
  sodium_memzero(key, sizeof key);
  // After sodium_memzero every byte of the key is zero, so the count of zeros equals
  // crypto_secretbox_KEYBYTES.
  EXPECT_EQ(std::count(key, key + sizeof key, 0), static_cast<long>(sizeof key));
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
  // Each digest byte becomes two lower-case hex digits; the 32 bytes of SHA-256 give 64
  // characters.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  // The expected SHA-256 digest of the three bytes "abc".
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(OnDemand, VariadicOptionsReachLibcurlWithTheirTypes) {
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  // A pointer in, the same pointer out.
  int marker = 0;
  // libcurl stores the pointer for CURLOPT_PRIVATE and hands it back through CURLINFO_PRIVATE, so
  // equal addresses show the pointer passed through unchanged.
  ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_PRIVATE, &marker), CURLE_OK);
  void* back = nullptr;
  ASSERT_EQ(curl_easy_getinfo(easy, CURLINFO_PRIVATE, &back), CURLE_OK);
  EXPECT_EQ(back, &marker);
  // libcurl refuses these values only when it reads them with the right type.
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L), CURLE_OK);
  // A curl_off_t is 64 bits wide. 1 << 40 (1099511627776) is accepted, and -1 is refused, only if
  // the whole 64-bit value reaches libcurl intact.
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{-1}), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);
  curl_easy_cleanup(easy);
}

TEST(OnDemand, AMissingLibraryGivesNoSymbolAndSaysWhy) {
  OnDemandLibrary missing("libkorva-not-installed.so.7");
  // Nothing has been opened yet, so there is no reason to report before the first lookup.
  EXPECT_EQ(missing.open_error(), "");
  EXPECT_EQ(missing.symbol("anything"), nullptr);
  // The first lookup tried to open the file and failed; the stored reason names the file.
  EXPECT_NE(missing.open_error().find("libkorva-not-installed.so.7"), std::string::npos) << missing.open_error();
  // Later lookups after a failed open also give null.
  EXPECT_EQ(missing.symbol("anything_else"), nullptr);

  OnDemandLibrary present("libm.so.6");
  // libm is opened on this lookup and cos is found in it.
  EXPECT_NE(present.symbol("cos"), nullptr);
  EXPECT_EQ(present.symbol("korva_no_such_function"), nullptr);
  // A missing symbol in a library that did open leaves open_error empty; only a failure to open
  // fills it.
  EXPECT_EQ(present.open_error(), "");
}

}  // namespace
}  // namespace korva::ondemand
