// Answers past the online clients' bound: the HTTP layer stops reading at the
// bound, and every client that reads an answer whole (transcription, chat
// completion, Messages, model list) ends with its own error instead of
// holding a body without end in memory.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "online/http.h"
#include "online/llm_client.h"
#include "online/messages.h"
#include "online/model_list.h"
#include "online/stt.h"
#include "online_fixture.h"

namespace korva::online {
namespace {

using testing::OnlineTest;
using testing::Reply;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// `mib` MiB of JSON-looking text with `status`, sent without being held whole.
Reply huge(std::size_t mib, int status = 200) {
  Reply r;
  r.status = status;
  r.reason = status == 200 ? "OK" : "Bad Request";
  r.headers = {{"Content-Type", "application/json"}};
  r.pieces = {std::string(kMiB, ' ')};
  r.repeat = mib;
  return r;
}

class AnswerLimitTest : public OnlineTest {};

TEST_F(AnswerLimitTest, TheHttpLayerKeepsABodyUpToTheBoundAndDropsOneByteMore) {
  auto client = HttpClient::create({});
  ASSERT_TRUE(client.has_value());
  const std::string body(1000, 'x');
  script("/a", {Reply::text(200, body)});
  HttpRequest request;
  request.url = server_.url("/a");

  request.max_body_bytes = 1000;
  auto fits = (*client)->send(request);
  ASSERT_TRUE(fits.has_value());
  EXPECT_FALSE(fits->body_error);
  EXPECT_EQ(fits->body, body);

  request.max_body_bytes = 999;
  auto over = (*client)->send(request);
  ASSERT_TRUE(over.has_value());
  ASSERT_TRUE(over->body_error);
  EXPECT_TRUE(over->body_error->is_oversized());
  EXPECT_EQ(over->body_error->kind(), HttpError::Kind::Body);
  EXPECT_EQ(over->body_error->causes(), std::vector<std::string>{"the answer is larger than 999 bytes"});
  EXPECT_TRUE(over->body.empty());
  EXPECT_FALSE(over->text().has_value());
}

// A 100 MB answer, to a success and to a refusal, ends in each client's
// error; the transfer stops near the bound rather than at the end.
TEST_F(AnswerLimitTest, EveryClientEndsAHundredMegabyteAnswerWithItsError) {
  settings::AppSettings settings;
  settings.post_process_providers = {provider("custom", server_.url("/v1"))};
  const std::string larger = "the answer is larger than 16777216 bytes";
  struct Case {
    const char* what;
    const char* path;
    int status;
    std::function<std::string()> call;  // the client's error, or "" on success
    std::string expected;               // the start of that error
  };
  LlmClient llm;
  SttClient stt;
  const std::vector<float> samples(16000, 0.1f);
  auto chat = [&] {
    auto r = send_chat_completion(llm, provider("custom", server_.url("/v1")), "", "m-1", "text", std::nullopt,
                                  std::nullopt, false);
    return r ? std::string() : r.error();
  };
  auto messages = [&] {
    auto r = send_anthropic_messages(llm, provider("custom", server_.url("/v1"), settings::PostProcessApiFormat::Anthropic),
                                     "", "m-1", "text");
    return r ? std::string() : r.error();
  };
  auto models = [&] {
    auto r = fetch_post_process_models(llm, settings, "custom");
    return r ? std::string() : r.error();
  };
  auto transcription = [&] {
    SttEndpoint endpoint{server_.url("/v1"), "", "whisper-1", false, SttProvider::Custom};
    auto r = transcribe_online(stt, endpoint, samples, {});
    return r ? std::string() : std::string(r.error().code());
  };
  const std::string url = server_.url("/v1");
  const Case cases[] = {
      {"chat completion", "/v1/chat/completions", 200, chat,
       "Failed to parse API response (kind: body, url: " + url + "/chat/completions): caused by: " + larger},
      {"chat completion refused", "/v1/chat/completions", 400, chat,
       "API request failed with status 400 Bad Request: Failed to read API error response (kind: body, url: " + url +
           "/chat/completions): caused by: " + larger},
      {"messages", "/v1/messages", 200, messages,
       "Failed to parse API response (kind: body, url: " + url + "/messages): caused by: " + larger},
      {"model list", "/v1/models", 200, models,
       "Failed to parse model list response (kind: body, url: " + url + "/models): caused by: " + larger},
      {"transcription", "/v1/audio/transcriptions", 200, transcription, "bad_response"},
      {"transcription refused", "/v1/audio/transcriptions", 400, transcription, "bad_response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.path, {huge(100, c.status)});
    const std::uint64_t sent_before = server_.body_bytes_sent();
    const std::string error = c.call();
    EXPECT_TRUE(error.starts_with(c.expected)) << error;
    // What the kernel's buffers took beyond the bound is all the server got out.
    EXPECT_LT(server_.body_bytes_sent() - sent_before, std::uint64_t{64} * kMiB);
  }
  EXPECT_TRUE(logged("korva stt: Custom whisper-1 answered with more than 16777216 bytes; the answer is dropped"));
}

}  // namespace
}  // namespace korva::online
