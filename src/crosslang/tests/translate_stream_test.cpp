// Reading a streamed answer from the loopback server: what the sink sees, how
// each kind of ending is judged, error events, stalls, cancels and bounds.
#include "crosslang/translate.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/support/at_scope_exit.h"
#include "translate_fixture.h"

namespace korva::crosslang {
namespace {

using namespace std::chrono_literals;
using settings::PostProcessApiFormat;
using testing::Reply;
using testing::TranslateTest;
using K = TranslateError::Kind;

class StreamTest : public TranslateTest {
 protected:
  std::expected<StreamResult, TranslateError> read(const TranslationProvider& p,
                                                    const online::HttpCancel& cancel = online::HttpCancel()) {
    seen_.clear();
    return read_translation_stream(client_, p, "SYSTEM", "USER", [this](const std::string& t) { seen_.push_back(t); },
                                   cancel);
  }
  TranslationClient client_{testing::quick_limits()};
  std::vector<std::string> seen_;
};

TEST_F(StreamTest, AMessagesAnswerGrowsInTheSinkAndEndsClean) {
  script("/v1/messages", {events({anthropic("message_start", {{"type", "message_start"}}), text_delta("<message>Guten"),
                                  text_delta(" Morgen</message>"), stop_reason("end_turn"), message_stop(),
                                  text_delta("never read")})});
  auto r = read(provider(PostProcessApiFormat::Anthropic, "/v1", "sk-ant-1", "gpt-like"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->text, "Guten Morgen");
  EXPECT_EQ(seen_, (std::vector<std::string>{"Guten", "Guten Morgen</message>", "Guten Morgen"}));
  ASSERT_TRUE(r->first_token);
  EXPECT_LE(*r->first_token, r->total);
}

TEST_F(StreamTest, HowAChatCompletionsStreamEnds) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::expected<std::string, TranslateError> result;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"done", {chunk("Bon"), chunk("jour"), "data: [DONE]\n\n"}, "Bonjour", {"Bon", "Bonjour"}},
      {"stop without done", {chunk("Salut", "stop")}, "Salut", {"Salut"}},
      {"neither", {chunk("Sal"), chunk("ut")}, std::unexpected(TranslateError(K::Interrupted)), {"Sal", "Salut"}},
      {"length", {chunk("Sal", "length"), "data: [DONE]\n\n"}, std::unexpected(TranslateError(K::Truncated)), {"Sal"}},
      {"filtered", {chunk("", "content_filter")}, std::unexpected(TranslateError(K::Refused)), {}},
      {"blank", {chunk("  "), chunk("<message>"), chunk("\n</message>", "stop")},
       std::unexpected(TranslateError(K::Empty)), {"</message>"}},
      {"other reason", {chunk("Hola", "tool_calls")}, "Hola", {"Hola"}},
      {"malformed after text", {chunk("Hola"), "data: {oops\n\n", "data: [DONE]\n\n"},
       std::unexpected(TranslateError::stream(std::string(kMalformedEvent))), {"Hola"}},
      {"error event", {chunk("Ho"), R"(data: {"error":{"code":"rate_limit_exceeded","message":"slow"}})" "\n\n"},
       std::unexpected(TranslateError(K::RateLimited)), {"Ho"}},
      {"after done in the same piece", {chunk("a") + "data: [DONE]\n\n" + chunk("b") + "data: {oops\n\n"}, "a", {"a"}},
      {"one byte a piece", {}, "Ciao", {"C", "Ci", "Cia", "Ciao"}},
  };
  for (const Case& c0 : cases) {
    Case c = c0;
    if (c.name == "one byte a piece") {
      std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"C\"}}]}\r\n\r\n" + chunk("i") + chunk("a") +
                         chunk("o") + "data: [DONE]\r\n\r\n";
      for (char ch : body) c.pieces.emplace_back(1, ch);
    }
    std::string path = "/" + std::to_string(&c0 - cases.data());
    script(path + "/chat/completions", {events(c.pieces)});
    auto r = read(provider(PostProcessApiFormat::OpenAi, path));
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
      EXPECT_EQ(r->text, *c.result) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.result.error()) << c.name;
    }
    EXPECT_EQ(seen_, c.seen) << c.name;
  }
  EXPECT_TRUE(logged("korva: stream stopped with tool_calls"));
}

TEST_F(StreamTest, AnAnswerCompletedOnlyAtTheEndOfTheBodyHasNoFirstToken) {
  // No blank line after the last event: it arrives through the end of the body.
  script("/v1/chat/completions",
         {events({R"(data: {"choices":[{"delta":{"content":"Hej"},"finish_reason":"stop"}]})"})});
  auto r = read(provider(PostProcessApiFormat::OpenAi));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->text, "Hej");
  EXPECT_FALSE(r->first_token);
  EXPECT_EQ(seen_, std::vector<std::string>{"Hej"});
}

TEST_F(StreamTest, AStalledStreamEndsAsATimeOut) {
  Reply stalled = events({chunk("Bon")});
  stalled.hold = true;
  script("/v1/chat/completions", {stalled});
  auto started = std::chrono::steady_clock::now();
  auto r = read(provider(PostProcessApiFormat::OpenAi));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TranslateError(K::Timeout));
  EXPECT_EQ(seen_, std::vector<std::string>{"Bon"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // the read limit, not the request's
}

TEST_F(StreamTest, ACancelEndsAStalledStreamAtOnceAndSilencesTheSink) {
  TranslationClient patient;  // the real limits: only the cancel can end it soon
  Reply stalled = events({chunk("Bon")});
  stalled.hold = true;
  script("/v1/chat/completions", {stalled});
  online::HttpCancel cancel;
  std::atomic<bool> first{false};
  std::vector<std::string> seen;
  std::expected<StreamResult, TranslateError> r = std::unexpected(TranslateError(K::Empty));
  std::thread reader([&] {
    r = read_translation_stream(patient, provider(PostProcessApiFormat::OpenAi), "S", "U", [&](const std::string& t) {
      seen.push_back(t);
      first = true;
    }, cancel);
  });
  // A failed check still ends the read and joins its thread (a thread left
  // joinable would end the whole test program).
  korva::testing::AtScopeExit end_read([&] {
    cancel.cancel();
    if (reader.joinable()) reader.join();
  });
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!first && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(first);
  auto cancelled_at = std::chrono::steady_clock::now();
  cancel.cancel();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s);
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"Bon"});
}

TEST_F(StreamTest, AnEndlessLineEndsAsAStreamError) {
  Reply endless;
  endless.chunked = true;
  endless.pieces.push_back(chunk("Bon") + "data: ");
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 17; ++i) endless.pieces.push_back(mib);
  script("/v1/chat/completions", {endless});
  // The real limits: 17 MiB through the test server can pause longer than
  // the quick limits' idle second on a busy machine, and this case is about
  // the size alone.
  TranslationClient patient;
  auto r = read_translation_stream(patient, provider(PostProcessApiFormat::OpenAi), "SYSTEM", "USER",
                                   [](const std::string&) {}, online::HttpCancel());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TranslateError::stream(std::string(kOversizedStream)));
}

TEST_F(StreamTest, AnErrorEventKeepsTheKeyOut) {
  const std::string key = "sk-ant-SECRET-55555";
  script("/v1/messages",
         {events({anthropic("error", {{"type", "error"},
                                      {"error", {{"type", "invalid_request_error"}, {"message", "bad key " + key}}}})})});
  auto r = read(provider(PostProcessApiFormat::Anthropic, "/v1", key));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TranslateError::api_error("bad key [REDACTED]"));
  EXPECT_FALSE(r.error().status());
}

TEST_F(StreamTest, ARefusedRequestIsItsError) {
  script("/v1/chat/completions", {Reply::json(500, R"({"error":{"message":"boom"}})")});
  auto r = read(provider(PostProcessApiFormat::OpenAi));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), TranslateError::api_error("boom", 500));
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace korva::crosslang
