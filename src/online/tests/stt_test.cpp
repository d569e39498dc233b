// Online transcription against the loopback server: the exact multipart body,
// the refusals and how they are classified, success bodies, the upload limit,
// keys and the warm-up request.
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "online/stt.h"
#include "online/upload_audio.h"
#include "online_fixture.h"

namespace korva::online {
namespace {

using testing::OnlineTest;
using testing::Reply;
using K = SttError::Kind;

// The target reached when the endpoint's base is the server's "/v1".
constexpr std::string_view kPath = "/v1/audio/transcriptions";

// A deterministic sine with amplitude 0.4, so the test can rebuild the exact audio bytes the
// client uploads. The log line at 1600 samples reads 100 ms, which is 16 samples per millisecond.
std::vector<float> take(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.03) * 0.4);
  return s;
}

class SttTest : public OnlineTest {
 protected:
  // The model is always "whisper-1". The fourth field, use_flac, is on for every provider except
  // Custom.
  SttEndpoint endpoint(SttProvider provider = SttProvider::Custom, std::string key = "") {
    return {server_.url("/v1"), std::move(key), "whisper-1", provider != SttProvider::Custom, provider};
  }
  void answer(Reply reply) { script(std::string(kPath), {std::move(reply)}); }
  std::expected<OnlineTranscript, SttError> transcribe(const SttEndpoint& e, std::size_t samples,
                                                       const SttOptions& options = {}) {
    auto s = take(samples);
    return transcribe_online(client_, e, s, options);
  }
  // The boundary named by the request's Content-Type.
  static std::string boundary_of(const catalog::testing::Request& r) {
    // A missing Content-Type becomes an empty string, which fails the prefix check and returns an
    // empty boundary.
    std::string type = r.header("content-type").value_or("");
    std::string prefix = "multipart/form-data; boundary=";
    EXPECT_TRUE(type.starts_with(prefix)) << type;
    return type.substr(prefix.size());
  }

  // One client per test, shared by every transcription and warm-up call in it.
  SttClient client_;
};

// The form parts come in a fixed order: model, response_format, language, prompt, file, then the
// closing boundary. "en-US" is sent as "en", and the key, prompt and returned text are trimmed.
TEST_F(SttTest, MultipartBodyIsByteExact) {
  answer(Reply::json(200, R"({"text":"  hello there "})"));
  for (bool flac : {false, true}) {
    SCOPED_TRACE(flac ? "flac" : "wav");
    SttEndpoint e = endpoint(flac ? SttProvider::OpenAi : SttProvider::Custom, "  sk-test \t");
    auto s = take(1700);
    auto r = transcribe_online(client_, e, s, {"en-US", "  Korva, \"Pelto\"  "});
    ASSERT_TRUE(r.has_value()) << r.error().debug_text();
    auto seen = server_.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, kPath);
    std::string b = boundary_of(seen);
    // The boundary is a fixed prefix plus 32 lowercase hex digits.
    EXPECT_TRUE(std::regex_match(b, std::regex("----korva-stt-[0-9a-f]{32}"))) << b;
    // OpenAi uploads FLAC and Custom uploads WAV, each rebuilt here from the same samples.
    std::vector<std::uint8_t> file = flac ? encode_upload_audio(s, true).bytes : wav_bytes(s);
    std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nKorva, \"Pelto\"\r\n" +
        "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio." + (flac ? "flac" : "wav") +
        "\"\r\nContent-Type: audio/" + (flac ? "flac" : "wav") + "\r\n\r\n" + std::string(file.begin(), file.end()) +
        "\r\n--" + b + "--\r\n";
    EXPECT_EQ(seen.body, expected);
    EXPECT_EQ(seen.header("accept"), "application/json");
    EXPECT_EQ(seen.header("user-agent"), "korva/0.1");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(r->text, "hello there");
    EXPECT_EQ(r->language, "en");
    // 1700 samples at 16 per millisecond is 106.25 ms, reported as 106.
    EXPECT_EQ(r->audio_ms, 106u);
    // bytes counts the whole multipart body, not just the audio.
    EXPECT_EQ(r->bytes, expected.size());
  }
}

// "und" drops the language part and leaves the result's language empty. The prompt is cut by
// characters, not bytes.
TEST_F(SttTest, OptionalPartsAreLeftOutWhenThereIsNothingToSend) {
  answer(Reply::json(200, R"({"text":"ok"})"));
  std::string long_prompt;
  for (int i = 0; i < 1000; ++i) long_prompt += (i % 2) ? "\u00e9" : "a";
  auto r = transcribe(endpoint(), 1600, {"und", long_prompt});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->language, std::nullopt);
  std::string body = server_.requests().back().body;
  EXPECT_EQ(body.find("name=\"language\""), std::string::npos);
  auto at = body.find("name=\"prompt\"\r\n\r\n");
  ASSERT_NE(at, std::string::npos);
  // 17 is the length of name="prompt" plus the blank line that follows it.
  std::string sent = body.substr(at + 17, body.find("\r\n", at + 17) - at - 17);
  // The prompt alternates "a" and the two-byte "é", so 800 characters are 400 + 400 × 2 = 1200
  // bytes.
  EXPECT_EQ(sent, long_prompt.substr(0, 400 + 400 * 2));  // the first 800 characters
  EXPECT_TRUE(logged("korva stt: Custom whisper-1 (100 ms of audio, " + std::to_string(r->bytes) +
                     " bytes, language auto)"));

  // A prompt of only spaces is left out entirely.
  transcribe(endpoint(), 1600, {std::nullopt, "   "});
  EXPECT_EQ(server_.requests().back().body.find("name=\"prompt\""), std::string::npos);
}

// 1599 samples is just under 100 ms and is refused. Both bad keys are refused as well, with no
// request and no log line.
TEST_F(SttTest, ShortTakesAndBadKeysAreRefusedWithoutARequest) {
  answer(Reply::json(200, R"({"text":"ok"})"));
  EXPECT_EQ(transcribe(endpoint(), 1599).error(), SttError(K::AudioTooShort));
  EXPECT_EQ(transcribe(endpoint(SttProvider::OpenAi, "sk-a\nb"), 1600).error(), SttError(K::InvalidApiKey));
  EXPECT_EQ(transcribe(endpoint(SttProvider::OpenAi, "sk-\x7f"), 1600).error(), SttError(K::InvalidApiKey));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(log_->lines().empty());

  // For Custom, a key of spaces trims to nothing and the request goes out without authorization.
  ASSERT_TRUE(transcribe(endpoint(SttProvider::Custom, "   "), 1600).has_value());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_FALSE(server_.requests()[0].header("authorization"));
}

// The error code and message are checked before the status. For example, billing_not_active means
// quota even on a 418, and "too short" wins over "too long". Bodies are trimmed and cut to 300
// characters plus an ellipsis. Empty bodies fall back to status rules: 401 and 403 mean a bad key,
// 402 quota, 404 an unknown model, 408 and 504 timeout, 413 too long, and 503 and 529 overloaded.
TEST_F(SttTest, RefusalsAreClassified) {
  struct Case {
    int status;
    std::string body;
    SttError error;
  };
  std::string x300(300, 'x');
  const std::vector<Case> cases = {
      {429, R"({"error":{"code":"insufficient_quota","message":"no money"}})", SttError(K::QuotaExceeded)},
      {429, R"({"error":{"code":"rate_limit_exceeded","message":"slow down"}})", SttError(K::RateLimited)},
      {429, R"({"error":{"message":"You Exceeded Your Current Quota, please check"}})", SttError(K::QuotaExceeded)},
      {418, R"({"error":{"code":"billing_not_active"}})", SttError(K::QuotaExceeded)},
      {400, R"({"error":{"message":"Audio file is Too Short. Minimum is 0.1s"}})", SttError(K::AudioTooShort)},
      {400, R"({"error":{"message":"Maximum Content Size limit exceeded"}})", SttError::audio_too_long(1, 0)},
      {400, R"({"error":{"message":"too long, and also too short"}})", SttError(K::AudioTooShort)},
      {400, R"({"error":{"message":"Invalid file format."}})", SttError::api(400, "Invalid file format.")},
      {500, std::string(500, 'y'), SttError::api(500, std::string(300, 'y') + "\u2026")},
      {500, "  plain failure \n", SttError::api(500, "plain failure")},
      {500, R"({"error":"boom"})", SttError::api(500, "boom")},
      {500, R"({"message":"top level"})", SttError::api(500, "top level")},
      {500, R"({"error":{"code":42}})", SttError::api(500, "")},
      // The quota phrase past the 300 characters kept does not count.
      {500, x300 + " exceeded your current quota", SttError::api(500, x300 + "\u2026")},
      {401, "", SttError(K::InvalidApiKey)},
      {403, "", SttError(K::InvalidApiKey)},
      {402, "", SttError(K::QuotaExceeded)},
      {404, "", SttError::model_not_found("whisper-1")},
      {408, "", SttError(K::Timeout)},
      {413, "", SttError::audio_too_long(1, 0)},
      {503, "", SttError(K::Overloaded)},
      {529, "", SttError(K::Overloaded)},
      {504, "", SttError(K::Timeout)},
  };
  for (const Case& c : cases) {
    answer(Reply::text(c.status, c.body, "application/json"));
    auto r = transcribe(endpoint(SttProvider::OpenAi, "sk-1"), 1600);
    ASSERT_FALSE(r.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body << " gave " << r.error().debug_text();
  }
  EXPECT_EQ(server_.requests().size(), cases.size());
  // The first info line is for the first case. It names the provider, model, status and error
  // kind.
  auto infos = lines_at(log::Level::Info);
  ASSERT_FALSE(infos.empty());
  EXPECT_TRUE(infos[0].message.starts_with("korva stt: OpenAI whisper-1 failed with 429 (quota_exceeded) after "))
      << infos[0].message;
  EXPECT_EQ(infos[0].target, "korva_app_lib::korva::stt");
}

// Surrounding whitespace and extra fields are accepted, and so is a top-level array holding one
// string. Text of only spaces is Empty. A missing or non-string text, a duplicate key, trailing
// bytes or HTML is BadResponse.
TEST_F(SttTest, SuccessBodiesAreReadStrictly) {
  struct Case {
    std::string body;
    std::expected<std::string, SttError> result;
  };
  const std::vector<Case> cases = {
      {R"( {"text":"  hi  ","duration":1.5,"words":[]} )", "hi"},
      {R"(["from an array"])", "from an array"},
      {R"({"text":"   "})", std::unexpected(SttError(K::Empty))},
      {R"({"other":1})", std::unexpected(SttError(K::BadResponse))},
      {R"({"text":5})", std::unexpected(SttError(K::BadResponse))},
      {R"({"text":"a","text":"b"})", std::unexpected(SttError(K::BadResponse))},
      {R"({"text":"a"} x)", std::unexpected(SttError(K::BadResponse))},
      {"<html><body>gateway</body></html>", std::unexpected(SttError(K::BadResponse))},
  };
  for (const Case& c : cases) {
    answer(Reply::json(200, c.body));
    auto r = transcribe(endpoint(), 1600);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << c.body;
      EXPECT_EQ(r->text, *c.result);
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error(), c.result.error()) << c.body;
    }
  }
}

TEST_F(SttTest, UploadLimitAppliesToOpenAiAndGroqOnly) {
  answer(Reply::json(200, R"({"text":"long"})"));
  // The form around the audio, measured on a small take.
  SttEndpoint e = endpoint(SttProvider::OpenAi);
  e.use_flac = false;
  ASSERT_TRUE(transcribe(e, 1600).has_value());
  // Everything in the body except the WAV, including the 9-character "whisper-1". The sums below
  // take a WAV to be 44 header bytes plus 2 bytes per sample.
  const std::size_t around = server_.requests().back().body.size() - wav_bytes(take(1600)).size();
  // A model name of the right parity lets the body reach the limit exactly.
  if ((kUploadLimitBytes - around - 44) % 2 != 0) e.model += "x";
  // Any characters beyond the original nine enlarge the form by the same amount.
  const std::size_t fitting = around + (e.model.size() - 9);
  // The sample count that makes 44 + 2n + fitting equal kUploadLimitBytes exactly.
  const std::size_t n = (kUploadLimitBytes - fitting - 44) / 2;
  auto s = take(n);

  auto at_limit = transcribe_online(client_, e, s, {});
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().debug_text();
  // A body of exactly the limit is still sent.
  EXPECT_EQ(at_limit->bytes, kUploadLimitBytes);
  EXPECT_EQ(server_.requests().back().body.size(), kUploadLimitBytes);

  std::size_t sent = server_.requests().size();
  // One more model byte makes the body one over the limit. It is refused before any request, and
  // the error carries the take's seconds together with the longest duration that would fit.
  e.model += "z";
  auto over = transcribe_online(client_, e, s, {});
  TakeLength length = take_length(n);
  // This scales the take's length by limit / (limit + 1), which the next check expects to land one
  // second short.
  auto max_seconds = static_cast<std::uint32_t>(length.audio_ms * kUploadLimitBytes / (kUploadLimitBytes + 1) / 1000);
  EXPECT_EQ(over.error(), SttError::audio_too_long(length.seconds, max_seconds));
  EXPECT_EQ(max_seconds, length.seconds - 1);
  EXPECT_EQ(server_.requests().size(), sent);

  // Groq is held to the same limit, while Custom sends the oversized body unchecked.
  e.provider = SttProvider::Groq;
  EXPECT_EQ(transcribe_online(client_, e, s, {}).error().kind(), K::AudioTooLong);
  e.provider = SttProvider::Custom;
  ASSERT_TRUE(transcribe_online(client_, e, s, {}).has_value());
  EXPECT_EQ(server_.requests().back().body.size(), kUploadLimitBytes + 1);
}

// The warm-up GETs "models" next to the base. Trailing slashes and the "/audio/transcriptions"
// tail are stripped, as the target shows.
TEST_F(SttTest, WarmUpAsksForTheModelListWithTheKeyWhenItIsUsable) {
  script("/v1/models", {Reply::json(200, R"({"data":[]})")});
  SttEndpoint e = endpoint(SttProvider::OpenAi, " sk-warm ");
  e.base_url = server_.url("/v1/audio/transcriptions//");
  warm_up_stt_connection(client_, e);
  // An unusable key does not stop the warm-up. It just goes out without authorization.
  e.api_key = "sk-a\nb";
  warm_up_stt_connection(client_, e);
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/v1/models");
    EXPECT_EQ(r.header("user-agent"), "korva/0.1");
  }
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-warm");
  EXPECT_FALSE(seen[1].header("authorization"));
  // Neither warm-up writes a log line.
  EXPECT_TRUE(log_->lines().empty());
}

// The server exists only inside the braces, so its port is closed by the time of the call.
TEST_F(SttTest, NetworkFailuresSayWhatFailed) {
  SttEndpoint e = endpoint();
  {
    catalog::testing::HttpServer gone;
    e.base_url = gone.url("/v1");
  }
  auto refused = transcribe(e, 1600);
  ASSERT_EQ(refused.error().kind(), K::Network);
  EXPECT_TRUE(refused.error().message().starts_with("could not connect: ")) << refused.error().message();

  // A non-http scheme is rejected with a fixed network message.
  e.base_url = "ftp://127.0.0.1/v1";
  EXPECT_EQ(transcribe(e, 1600).error(), SttError::network("network error: URL scheme is not allowed"));
}

// The error text and every log line, from a failed call, a good call and a warm-up, are checked
// for the key. The 401 body echoes only its first three characters.
TEST_F(SttTest, TheKeyIsNeverLoggedNorInAnError) {
  const std::string key = "sk-VERY-SECRET-0042";
  answer(Reply::text(401, "bad key " + key.substr(0, 3), "text/plain"));
  SttEndpoint e = endpoint(SttProvider::Groq, key);
  auto r = transcribe(e, 1600);
  EXPECT_EQ(r.error(), SttError(K::InvalidApiKey));
  EXPECT_EQ(r.error().debug_text().find(key), std::string::npos);
  answer(Reply::json(200, R"({"text":"fine"})"));
  ASSERT_TRUE(transcribe(e, 1600).has_value());
  warm_up_stt_connection(client_, e);
  EXPECT_FALSE(log_->lines().empty());
  EXPECT_FALSE(logged(key));
  EXPECT_FALSE(logged("VERY-SECRET"));
}

}  // namespace
}  // namespace korva::online
