// The pure text rules of the online clients: error codes, shortening of
// provider messages, answer clean-up, language codes, take lengths and URLs.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "online/messages.h"
#include "online/stt.h"
#include "online/stt_error.h"

namespace korva::online {
namespace {

// truncate_with_ellipsis keeps at most 300 characters, counted as code points. 300 'a' pass
// unchanged, and 301 become 300 plus U+2026. 300 two-byte é (600 bytes) also pass unchanged, so a
// byte count would have cut them.
TEST(TruncateWithEllipsis, CountsCharactersNotBytes) {
  std::string ascii300(300, 'a');
  EXPECT_EQ(truncate_with_ellipsis(ascii300), ascii300);
  EXPECT_EQ(truncate_with_ellipsis(ascii300 + "b"), ascii300 + "\u2026");
  std::string wide300;
  for (int i = 0; i < 300; ++i) wide300 += "\u00e9";  // two bytes each
  EXPECT_EQ(truncate_with_ellipsis(wide300), wide300);
  std::string emoji301;
  for (int i = 0; i < 301; ++i) emoji301 += "\U0001F600";  // four bytes each
  // 300 four-byte characters end at byte 1200, so the expected cut falls on a character boundary
  // and keeps exactly 300 characters.
  EXPECT_EQ(truncate_with_ellipsis(emoji301), emoji301.substr(0, 1200) + "\u2026");
  EXPECT_EQ(truncate_with_ellipsis(""), "");
}

// code() depends only on the kind. The debug text names the kind and, in braces or parentheses,
// its fields, with strings quoted and inner quotes escaped.
TEST(SttErrorCodes, EveryKindHasItsCodeWhateverItsFields) {
  using K = SttError::Kind;
  struct Case {
    SttError error;
    std::string_view code;
    std::string debug;
  };
  // Field values include edge cases: max_seconds 0, an absent status shown as None, an empty
  // message and an escaped quote. None of them changes the code.
  const Case cases[] = {
      {SttError::missing_api_key("OpenAI"), "missing_api_key", R"(MissingApiKey { provider: "OpenAI" })"},
      {SttError(K::MissingEndpoint), "missing_endpoint", "MissingEndpoint"},
      {SttError(K::InvalidApiKey), "invalid_api_key", "InvalidApiKey"},
      {SttError(K::RateLimited), "rate_limited", "RateLimited"},
      {SttError(K::QuotaExceeded), "quota_exceeded", "QuotaExceeded"},
      {SttError(K::Overloaded), "overloaded", "Overloaded"},
      {SttError::audio_too_long(5, 0), "audio_too_long", "AudioTooLong { seconds: 5, max_seconds: 0 }"},
      {SttError(K::AudioTooShort), "audio_too_short", "AudioTooShort"},
      {SttError::model_not_found("whisper-1"), "model_not_found", R"(ModelNotFound { model: "whisper-1" })"},
      {SttError::api(400, "bad \"x\""), "api_error", R"(Api { status: Some(400), message: "bad \"x\"" })"},
      {SttError::api(std::nullopt, ""), "api_error", R"(Api { status: None, message: "" })"},
      {SttError(K::Timeout), "timeout", "Timeout"},
      {SttError::network("could not connect"), "network", R"(Network("could not connect"))"},
      {SttError(K::BadResponse), "bad_response", "BadResponse"},
      {SttError(K::Empty), "empty", "Empty"},
  };
  for (const Case& c : cases) {
    // Streaming the debug text labels a failing code with the case it came from.
    EXPECT_EQ(c.error.code(), c.code) << c.debug;
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

// Only a block that opens the text, after optional white space, and is closed gets removed. The
// first closing tag ends it, so "<think>a</think>b</think>c" keeps "b</think>c". White space after
// the block is dropped, including U+3000 and U+00A0. Without a removed block the input, leading
// spaces included, comes back unchanged.
TEST(StripThinkBlock, RemovesOnlyALeadingCompleteBlock) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  <think>weighing options</think>\n the answer", "the answer"},
      {"<think>never closed", "<think>never closed"},
      {"Sure. <think>late</think> text", "Sure. <think>late</think> text"},
      {"<think>a</think>b</think>c", "b</think>c"},
      {"\u3000<think>x</think>\u00a0y", "y"},  // Unicode white space on both sides
      {"  plain answer", "  plain answer"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_think_block(c.in), c.out) << c.in;
}

TEST(StripInvisibleChars, RemovesZeroWidthMarksOnly) {
  // U+FEFF, U+200B, U+200C and U+200D are removed. Tab, newline, space and é survive.
  EXPECT_EQ(strip_invisible_chars("\uFEFFhel\u200Blo\u200C \u200Dw\torld\n"), "hello w\torld\n");
  // U+2060 is not among the removed marks.
  EXPECT_EQ(strip_invisible_chars("caf\u00e9 \u2060x"), "caf\u00e9 \u2060x");  // word joiner stays
}

TEST(SttLanguageCode, SendsTwoOrThreeLetterPrimaryTagsOnly) {
  struct Case {
    std::string tag;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"en-US", "en"}, {"PT_br", "pt"},     {"yue", "yue"},        {" zh-Hant-TW ", "zh"},
      {"english", {}}, {"e", {}},           {"und", {}},           {"UND-x", {}},
      {"", {}},        {"e1", {}},          {"-en", {}},           {"\u00e9n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(stt_language_code(c.tag), c.sent) << c.tag;
}

// The rows fit 16 samples per millisecond, rounded down: 1600 gives 100 ms and 16016 gives 1001
// ms. Seconds round the milliseconds up, so 1001 ms gives 2. 16001 samples give 1000 ms and so 1
// second, not the 2 that rounding the samples up would give.
TEST(TakeLength, RoundsMillisecondsDownAndSecondsUp) {
  struct Case {
    std::size_t samples;
    std::uint64_t audio_ms;
    std::uint32_t seconds;
  };
  const Case cases[] = {{1600, 100, 1}, {16000, 1000, 1}, {16001, 1000, 1}, {16016, 1001, 2}, {0, 0, 0}};
  for (const Case& c : cases) {
    TakeLength t = take_length(c.samples);
    EXPECT_EQ(t.audio_ms, c.audio_ms) << c.samples;
    EXPECT_EQ(t.seconds, c.seconds) << c.samples;
  }
}

TEST(SttUrls, RequestAndWarmUpUrlsFromTheBase) {
  struct Case {
    std::string base;
    std::string request;
    std::string warm_up;
  };
  const Case cases[] = {
      {"https://api.x.com/v1", "https://api.x.com/v1/audio/transcriptions", "https://api.x.com/v1/models"},
      {"https://api.x.com/v1///", "https://api.x.com/v1/audio/transcriptions", "https://api.x.com/v1/models"},
      {"https://api.x.com/v1/audio/transcriptions/", "https://api.x.com/v1/audio/transcriptions",
       "https://api.x.com/v1/models"},
      {"https://h/audio/transcriptions/audio/transcriptions", "https://h/audio/transcriptions/audio/transcriptions",
       "https://h/models"},
      {"/audio/transcriptions", "/audio/transcriptions", "/models"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stt_request_url(c.base), c.request) << c.base;
    EXPECT_EQ(stt_warm_up_url(c.base), c.warm_up) << c.base;
  }
}

// Nanoseconds since the epoch follow the prefix as 32 lower-case, zero-padded hex digits. A time
// one second before the epoch gives all zeros, so earlier times clamp to zero.
TEST(MultipartBoundary, NanosecondsAsThirtyTwoHexDigits) {
  EXPECT_EQ(multipart_boundary(WallTime{}), "----korva-stt-00000000000000000000000000000000");
  EXPECT_EQ(multipart_boundary(WallTime{} - std::chrono::seconds(1)), "----korva-stt-00000000000000000000000000000000");
  EXPECT_EQ(multipart_boundary(WallTime{} + std::chrono::nanoseconds(0x1234abcd)),
            "----korva-stt-0000000000000000000000001234abcd");
}

}  // namespace
}  // namespace korva::online
