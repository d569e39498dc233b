// Post-processing of a transcript against the loopback server: the checks
// that make no request, the requests of both attempts, the clean-up of the
// answer, and the outcome under the time limit.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "dictation/post_process.h"
#include "http_server.h"

namespace korva::dictation {
namespace {

using namespace std::chrono_literals;
using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;
using nlohmann::json;
using Kind = PostProcessResult::Kind;

// Chat-completions path under the server's base URL; the client appends it to the "/v1" base set
// in SetUp, so every chat-format test scripts its replies here.
constexpr const char* kChat = "/v1/chat/completions";

// Builds a response body with one choice whose message content is `content` and whose
// finish_reason is `finish`. Because `content` is a json value, a string with think tags or
// zero-width characters goes into the body unchanged.
std::string chat_answer(const json& content, std::string_view finish = "stop") {
  json body = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", finish}}}}};
  return body.dump();
}

class PostProcess : public ::testing::Test {
 protected:
  // Every test starts from a working setup: one provider "custom" pointing at the loopback server,
  // model "m-1", and prompt "p1" whose text holds one ${output} placeholder.
  // ConfigurationGapsFailWithoutARequest then breaks one piece at a time. Trace level lets Debug
  // lines be asserted.
  void SetUp() override {
    log::set_max_level(log::Level::Trace);
    // The sink id is kept so TearDown can detach this fixture's MemorySink; without that, later
    // tests would keep writing into it.
    sink_id_ = log::add_sink(log_);
    settings::PostProcessProvider custom;
    custom.id = "custom";
    custom.label = "Custom";
    custom.base_url = server_.url("/v1");
    settings_.post_process_providers = {custom};
    settings_.post_process_provider_id = "custom";
    settings_.post_process_models = {{"custom", "m-1"}};
    settings_.post_process_prompts = {{"p1", "Clean", "Clean up: ${output}"}};
    settings_.post_process_selected_prompt_id = "p1";
  }
  void TearDown() override { log::remove_sink(sink_id_); }

  // Installs the replies for one path; the server serves them one per request in the order given.
  void script(const std::string& path, std::vector<Reply> replies) {
    Route r;
    r.replies = std::move(replies);
    server_.route(path, std::move(r));
  }
  // Direct call with no time limit; its result kind and text are checked without the outcome
  // wrapper.
  PostProcessResult process(const std::string& transcript) {
    return post_process_transcription(client_, settings_, transcript);
  }
  // Calls the timeout wrapper. Most tests leave the clock null; the sixty-second test passes a
  // FakeClock that it advances by hand. `abandoned` is polled by the wrapper so the caller can
  // stop waiting.
  std::optional<PostProcessOutcome> with_timeout(const std::string& transcript, bool requested = true,
                                                 std::shared_ptr<Clock> clock = nullptr,
                                                 const std::function<bool()>& abandoned = {}) {
    PostProcessDeps deps;
    // The no-op deleter lets the shared_ptr point at the fixture's client_ without owning it, so
    // the fixture must outlive every use of deps.client.
    deps.client = std::shared_ptr<online::LlmClient>(&client_, [](online::LlmClient*) {});
    // Returns settings_ by value at each call, so edits made to settings_ before the call are what
    // the wrapper sees.
    deps.get_settings = [this] { return settings_; };
    deps.clock = std::move(clock);
    return post_process_with_timeout(deps, transcript, requested, abandoned);
  }
  // at() throws when fewer requests arrived than asked for, so a missing request fails the test
  // instead of reading out of range.
  json request_body(std::size_t i) const { return json::parse(server_.requests().at(i).body); }
  // A line counts only when level, exact message and target all match. The sink is not cleared
  // between cases unless a test does it, so a line from an earlier call also matches.
  bool logged(log::Level level, const std::string& message) const {
    for (const auto& l : log_->lines())
      if (l.level == level && l.message == message && l.target == "korva_app_lib::actions") return true;
    return false;
  }

  HttpServer server_;
  online::LlmClient client_;
  settings::AppSettings settings_;
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int sink_id_ = 0;
};

// A ${output} inside the transcript is not expanded again, both placeholders in a template are
// filled, and a template without one is returned unchanged, with nothing appended.
// prompt_without_placeholder drops every placeholder and trims the rest: "  Clean up:\n${output}\n
// " becomes "Clean up:", and "${output}${output}" becomes empty.
TEST(PostProcessPrompt, FillsEveryPlaceholderOnceFromLeftToRight) {
  EXPECT_EQ(fill_prompt("Clean up: ${output}", "hello"), "Clean up: hello");
  EXPECT_EQ(fill_prompt("Clean up: ${output}", "${output}"), "Clean up: ${output}");
  EXPECT_EQ(fill_prompt("${output} / ${output}", "a"), "a / a");
  EXPECT_EQ(fill_prompt("No placeholder", "a"), "No placeholder");
  EXPECT_EQ(prompt_without_placeholder("  Clean up:\n${output}\n "), "Clean up:");
  EXPECT_EQ(prompt_without_placeholder("${output}${output}"), "");
}

TEST_F(PostProcess, TheFilledPromptGoesAsTheOnlyMessageAndTheAnswerIsCleaned) {
  // The four replies serve the four process calls in order. The first loses its closed think block
  // and the blank lines after it. The second loses its zero-width characters, giving "Hello". The
  // third keeps its spaces. The fourth keeps an unclosed think tag as text.
  script(kChat, {Reply::json(200, chat_answer("<think>x</think>\n\nHello")),
                 Reply::json(200, chat_answer("\u200BHel\u200Clo\uFEFF")),
                 Reply::json(200, chat_answer("  Hello  ")),
                 Reply::json(200, chat_answer("<think>never closed Hello"))});
  EXPECT_EQ(process("hello"), (PostProcessResult{Kind::Processed, "Hello"}));
  // request_body(0) is the request of the first call, the one whose answer held the think block.
  const json body = request_body(0);
  EXPECT_EQ(body["model"], "m-1");
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"Clean up: hello"}])"));
  // "custom" asks the model not to reason.
  EXPECT_EQ(body["reasoning_effort"], "none");
  // The provider does not set supports_structured_output, so the prompt attempt sends no JSON
  // schema.
  EXPECT_FALSE(body.contains("response_format"));

  EXPECT_EQ(process("hello").text, "Hello");
  // Surrounding spaces survive in the direct result; only the timeout wrapper's empty check trims,
  // as a later test shows.
  EXPECT_EQ(process("hello").text, "  Hello  ");
  EXPECT_EQ(process("hello").text, "<think>never closed Hello");
  // "Clean up: hello" is 10 + 5 = 15 characters; the output "Hello" is 5.
  EXPECT_TRUE(logged(log::Level::Debug, "Processed prompt length: 15 chars"));
  EXPECT_TRUE(logged(log::Level::Debug, "LLM post-processing succeeded for provider 'custom'. Output length: 5 chars"));
}

// Each case breaks one setting of the working base. Both entry points must refuse without
// contacting the server. The direct call gives Failed with empty text, and the wrapper gives back
// the original transcript with its fourth field true. The no_prompt flag is carried to both.
TEST_F(PostProcess, ConfigurationGapsFailWithoutARequest) {
  struct Case {
    std::function<void(settings::AppSettings&)> change;
    std::string line;
    bool no_prompt = false;  // nothing usable selected: the person is told so
  };
  // A whitespace-only model counts as no model. A blank prompt text is refused but does not set
  // no_prompt, unlike an unset or unknown prompt id. The last case renames the provider to a
  // platform-bound id, which is refused even with a model and structured output set.
  const std::vector<Case> cases = {
      {[](auto& s) { s.post_process_provider_id = "missing"; }, "Post-processing enabled but no provider is selected"},
      {[](auto& s) { s.post_process_models.clear(); },
       "Post-processing skipped because provider 'custom' has no model configured"},
      {[](auto& s) { s.post_process_models["custom"] = " \t"; },
       "Post-processing skipped because provider 'custom' has no model configured"},
      {[](auto& s) { s.post_process_selected_prompt_id.reset(); }, "Post-processing skipped because no prompt is selected",
       true},
      {[](auto& s) { s.post_process_selected_prompt_id = "deleted"; },
       "Post-processing skipped because prompt 'deleted' was not found", true},
      {[](auto& s) { s.post_process_prompts[0].prompt = "  "; },
       "Post-processing skipped because the selected prompt is empty"},
      {[](auto& s) {
         s.post_process_providers[0].id = "apple_intelligence";
         s.post_process_provider_id = "apple_intelligence";
         s.post_process_models = {{"apple_intelligence", "m"}};
         s.post_process_providers[0].supports_structured_output = true;
       },
       "Apple Intelligence provider selected on unsupported platform"},
  };
  // Each case restores this copy first, so only its own change is in effect.
  const settings::AppSettings base = settings_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    settings_ = base;
    c.change(settings_);
    EXPECT_EQ(process("hello"), (PostProcessResult{Kind::Failed, {}, c.no_prompt}));
    EXPECT_TRUE(logged(log::Level::Debug, c.line));
    EXPECT_EQ(with_timeout("hello"), (PostProcessOutcome{"hello", std::nullopt, std::nullopt, true, c.no_prompt}));
  }
  // A blank transcript is skipped before any check: no fall-back, even unconfigured.
  settings_.post_process_provider_id = "missing";
  EXPECT_EQ(process(" \n").kind, Kind::Skipped);
  // Unlike the configuration failures above, the fourth field stays false for a blank transcript.
  EXPECT_EQ(with_timeout(" \n"), (PostProcessOutcome{" \n", std::nullopt, std::nullopt, false}));
  // Neither the refused cases nor the blank transcript reached the server.
  EXPECT_TRUE(server_.requests().empty());
}

// The model is sent untrimmed even though the emptiness check treats " \t" as blank, and the
// stored API key goes in the authorization header with a Bearer prefix.
TEST_F(PostProcess, AModelWithSpacesIsSentAsStoredAndTheKeyGoesAsBearer) {
  settings_.post_process_models["custom"] = " m-1 ";
  settings_.post_process_api_keys.entries["custom"] = "sk-test";
  script(kChat, {Reply::json(200, chat_answer("ok"))});
  EXPECT_EQ(process("hello").kind, Kind::Processed);
  EXPECT_EQ(request_body(0)["model"], " m-1 ");
  EXPECT_EQ(server_.requests().at(0).header("authorization"), "Bearer sk-test");
}

// With structured output on, the answer is read as JSON. A string "transcription" field is
// returned cleaned, including when a think block precedes the JSON. A missing or non-string field,
// or content that is not JSON, returns the raw content as text and logs an error.
TEST_F(PostProcess, TheStructuredAttemptAsksForJsonAndReadsItsAnswer) {
  settings_.post_process_providers[0].supports_structured_output = true;
  struct Case {
    std::string content;
    std::string text;
    std::string line;  // an error line it logs, if any
  };
  const std::vector<Case> cases = {
      {R"({"transcription":"Hello\u200B there"})", "Hello there", ""},
      {"<think>hm</think>\n" R"({"transcription":"Hi"})", "Hi", ""},
      {R"({"text":"Hi"})", R"({"text":"Hi"})", "Structured output response missing 'transcription' field"},
      {R"({"transcription":5})", R"({"transcription":5})", "Structured output response missing 'transcription' field"},
      {"Plain answer", "Plain answer", "Failed to parse structured output JSON: "},
  };
  // One reply is scripted per case, so each process call consumes its own. Clearing the log keeps
  // each case's error check to its own lines.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.content);
    log_->clear();
    script(kChat, {Reply::json(200, chat_answer(c.content))});
    EXPECT_EQ(process("hello"), (PostProcessResult{Kind::Processed, c.text}));
    // `seen` starts true when no error is expected; the others need an Error line starting with
    // their text. The match is on a prefix because the parser's detail follows "JSON: ".
    bool seen = c.line.empty();
    for (const auto& l : log_->lines())
      if (l.level == log::Level::Error && l.message.starts_with(c.line)) seen = true;
    EXPECT_TRUE(seen) << c.line;
  }
  // The system message is the prompt without its placeholder, the transcript
  // the user message, with the answer schema.
  const json body = request_body(0);
  // All cases send the same messages, so the first request stands for them.
  EXPECT_EQ(body["messages"],
            json::parse(R"([{"role":"system","content":"Clean up:"},{"role":"user","content":"hello"}])"));
  EXPECT_EQ(body["response_format"]["type"], "json_schema");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "transcription_output");
  // ordered_json keeps the body's key order, so the schema can be compared as a dumped string, key
  // order included.
  EXPECT_EQ(nlohmann::ordered_json::parse(server_.requests().at(0).body)["response_format"]["json_schema"]["schema"].dump(),
            R"({"type":"object","properties":{"transcription":{"type":"string","description":"The cleaned and processed transcription text"}},"required":["transcription"],"additionalProperties":false})");
  // The parser's complaint is logged without the answer it read.
  for (const auto& l : log_->lines()) EXPECT_EQ(l.message.find("Plain answer"), std::string::npos) << l.message;
  // One request per case: an unreadable structured answer is kept as text rather than triggering
  // the prompt attempt.
  EXPECT_EQ(server_.requests().size(), cases.size());
}

// A 500 on the structured attempt is logged as a warning with its status and body. Exactly one
// prompt-mode attempt follows: no response_format, and the filled prompt as the single user
// message.
TEST_F(PostProcess, AFailedStructuredAttemptIsFollowedByExactlyOnePromptAttempt) {
  settings_.post_process_providers[0].supports_structured_output = true;
  script(kChat, {Reply::json(500, "boom"), Reply::json(200, chat_answer("Fixed"))});
  EXPECT_EQ(process("hello"), (PostProcessResult{Kind::Processed, "Fixed"}));
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_FALSE(request_body(1).contains("response_format"));
  EXPECT_EQ(request_body(1)["messages"], json::parse(R"([{"role":"user","content":"Clean up: hello"}])"));
  EXPECT_TRUE(logged(log::Level::Warn,
                     "Structured output failed for provider 'custom': API request failed with status 500 Internal Server "
                     "Error: boom. Falling back to legacy mode."));

  // An answer without content ends the run: no second attempt.
  script(kChat, {Reply::json(200, R"({"choices":[]})")});
  // An empty choices list ends the call after one request, bringing the total to 3, even though
  // structured output is still on.
  EXPECT_EQ(process("hello").kind, Kind::Failed);
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_TRUE(logged(log::Level::Error, "LLM API response has no content"));
}

// The API format change sends requests to /v1/messages. A stop_reason of "max_tokens" is reported
// as truncation at 4096 tokens and the call falls back. Structured output is off, so no second
// attempt is made and the "Fine" reply is left for the next call.
TEST_F(PostProcess, AnAnthropicAnswerCutAtItsLimitFallsBack) {
  settings_.post_process_providers[0].api_format = settings::PostProcessApiFormat::Anthropic;
  script("/v1/messages", {Reply::json(200, R"({"content":[{"type":"text","text":"half"}],"stop_reason":"max_tokens"})"),
                          Reply::json(200, R"({"content":[{"type":"text","text":"Fine"}],"stop_reason":"end_turn"})")});
  EXPECT_EQ(with_timeout("hello"), (PostProcessOutcome{"hello", std::nullopt, std::nullopt, true}));
  EXPECT_TRUE(logged(log::Level::Error,
                     "LLM post-processing failed for provider 'custom': Response was truncated at the 4096 token limit. "
                     "Falling back to original transcription."));
  // This format also sends the filled prompt as a single user message.
  EXPECT_EQ(request_body(0)["messages"], json::parse(R"([{"role":"user","content":"Clean up: hello"}])"));
  // On success the first two fields hold the answer, the third holds the prompt text with its
  // placeholder, and the fallback flag is false.
  EXPECT_EQ(with_timeout("hello"), (PostProcessOutcome{"Fine", "Fine", "Clean up: ${output}", false}));
}

TEST_F(PostProcess, TheOutcomeCarriesTheAnswerAndThePromptOnlyAfterASuccess) {
  // Three replies serve the three requested calls; the unrequested call consumes none.
  script(kChat, {Reply::json(200, chat_answer("  Hello.  ")), Reply::json(200, chat_answer("<think>only</think>")),
                 Reply::json(200, chat_answer(" \n "))});
  // Not requested: no request at all.
  EXPECT_EQ(with_timeout("hello", false), (PostProcessOutcome{"hello", std::nullopt, std::nullopt, false}));
  // With requested false, the wrapper returns the transcript without contacting the server.
  EXPECT_TRUE(server_.requests().empty());
  // The answer exactly as it came, and the prompt's text (not its name).
  EXPECT_EQ(with_timeout("hello"), (PostProcessOutcome{"  Hello.  ", "  Hello.  ", "Clean up: ${output}", false}));
  // An answer that is empty once cleaned falls back, with the warning.
  for (int i = 0; i < 2; ++i) {
    log_->clear();
    EXPECT_EQ(with_timeout("hello"), (PostProcessOutcome{"hello", std::nullopt, std::nullopt, true}));
    EXPECT_TRUE(logged(log::Level::Warn,
                       "Post-processing returned an empty response. Falling back to original transcription."));
  }
}

// The reply's 3 s delay is real time, while the sixty-second limit runs on the FakeClock. The
// clock is advanced only after the request reached the server, so the jump happens while the call
// waits for the answer.
TEST_F(PostProcess, AnAnswerLaterThanSixtySecondsIsDroppedAndTheCallerCanAbandonTheWait) {
  Reply late = Reply::json(200, chat_answer("Too late"));
  late.delay = 3s;
  script(kChat, {late});
  auto clock = std::make_shared<FakeClock>();
  std::optional<PostProcessOutcome> out;
  std::thread waiter([&] { out = with_timeout("hello", true, clock); });
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  // A jump of exactly 60 s is enough to end the wait.
  clock->advance(60s);
  waiter.join();
  // The late answer is dropped: the outcome is the original transcript with the fallback flag set.
  EXPECT_EQ(out, (PostProcessOutcome{"hello", std::nullopt, std::nullopt, true}));
  EXPECT_TRUE(logged(log::Level::Warn, "Post-processing timed out after 60s; pasting the original transcription"));

  // Abandoned by the caller: nothing comes back, and the request is cancelled.
  std::atomic<bool> stop{false};
  // The flag turns true after 100 ms of real time. The call then returns nullopt, and finishing
  // under 1 s shows it stopped waiting soon after the flag.
  const auto started = std::chrono::steady_clock::now();
  std::thread abandoner([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  EXPECT_EQ(with_timeout("hello", true, nullptr, [&] { return stop.load(); }), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  abandoner.join();
}

}  // namespace
}  // namespace korva::dictation
