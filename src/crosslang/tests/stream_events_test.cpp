// The events of both wire formats, the provider error types, and the answer
// they build: the visible text while it streams and the final text.
#include "crosslang/stream_events.h"

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

using K = TranslateError::Kind;
using Parsed = std::expected<StreamEvent, TranslateError>;

StreamEvent text(std::string t) { return {std::move(t), std::nullopt, false}; }
StreamEvent stop(StopKind kind, std::string reason = {}) { return {std::nullopt, StreamStop{kind, std::move(reason)}, false}; }
StreamEvent done() { return {std::nullopt, std::nullopt, true}; }
Parsed error(TranslateError e) { return std::unexpected(std::move(e)); }
Parsed malformed() { return error(TranslateError::stream(std::string(kMalformedEvent))); }

TEST(TranslateError, CodesDoNotDependOnThePayload) {
  struct Case {
    TranslateError error;
    std::string_view code;
  };
  const Case cases[] = {
      {TranslateError::missing_api_key("Anthropic"), "missing_api_key"},
      {TranslateError::unsupported_provider("x"), "unsupported_provider"},
      {TranslateError(K::InvalidApiKey), "invalid_api_key"},
      {TranslateError(K::RateLimited), "rate_limited"},
      {TranslateError(K::Overloaded), "overloaded"},
      {TranslateError::model_not_found("m"), "model_not_found"},
      {TranslateError::api_error("timeout_error", 500), "api_error"},
      {TranslateError::api_error(""), "api_error"},
      {TranslateError(K::Timeout), "timeout"},
      {TranslateError::network("stream"), "network"},
      {TranslateError::stream("network"), "stream"},
      {TranslateError(K::Interrupted), "interrupted"},
      {TranslateError(K::Truncated), "truncated"},
      {TranslateError(K::Refused), "refused"},
      {TranslateError(K::Empty), "empty"},
      {TranslateError::missing_model("Custom"), "missing_model"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.code(), c.code);
  EXPECT_EQ(TranslateError::api_error("boom", 500).display(), "api_error (500): boom");
  EXPECT_EQ(TranslateError::network("could not connect").display(), "network: could not connect");
  EXPECT_EQ(TranslateError(K::Empty).display(), "empty");
  // Only api_error carries a status.
  EXPECT_FALSE(TranslateError(K::Timeout).with_status(504).status());
}

TEST(ProviderErrorKind, TypesByExactName) {
  struct Case {
    std::string_view type;
    TranslateError expected;
  };
  const Case cases[] = {
      {"timeout_error", TranslateError(K::Timeout)},
      {"invalid_api_key", TranslateError(K::InvalidApiKey)},
      {"permission_error", TranslateError(K::InvalidApiKey)},
      {"authentication_error", TranslateError(K::InvalidApiKey)},
      {"rate_limit_error", TranslateError(K::RateLimited)},
      {"insufficient_quota", TranslateError(K::RateLimited)},
      {"rate_limit_exceeded", TranslateError(K::RateLimited)},
      {"overloaded_error", TranslateError(K::Overloaded)},
      {"server_overloaded", TranslateError(K::Overloaded)},
      {"Overloaded_Error", TranslateError::api_error("msg")},
      {" timeout_error", TranslateError::api_error("msg")},
      {"", TranslateError::api_error("msg")},
  };
  for (const Case& c : cases) EXPECT_EQ(provider_error_kind(c.type, "msg"), c.expected) << c.type;

  const std::string long_message(301, 'e');
  auto shortened = provider_error_kind("other", long_message);
  EXPECT_EQ(shortened.text(), std::string(300, 'e') + "\u2026");
  EXPECT_FALSE(shortened.status());
}

TEST(ParseAnthropicEvent, EventsOfTheMessagesStream) {
  struct Case {
    std::string_view data;
    std::optional<std::string> name;
    Parsed expected;
  };
  const Case cases[] = {
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})", "content_block_delta",
       text("Hi")},
      {R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})", {}, StreamEvent{}},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":5}})", {}, StreamEvent{}},
      // The type comes from the data, else from the event's name.
      {R"({"delta":{"type":"text_delta","text":"named"}})", "content_block_delta", text("named")},
      {R"({"type":"ping"})", "content_block_delta", StreamEvent{}},
      {R"({"nothing":1})", std::nullopt, StreamEvent{}},
      {R"([1,2])", "message_stop", done()},
      {R"({"type":"message_stop"})", {}, done()},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", {}, stop(StopKind::Normal)},
      {R"({"type":"message_delta","delta":{"stop_reason":"stop_sequence"}})", {}, stop(StopKind::Normal)},
      {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", {}, stop(StopKind::Length)},
      {R"({"type":"message_delta","delta":{"stop_reason":"model_context_window_exceeded"}})", {},
       stop(StopKind::Length)},
      {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})", {}, stop(StopKind::Refusal)},
      {R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"}})", {}, stop(StopKind::Other, "pause_turn")},
      {R"({"type":"message_delta","delta":{"stop_reason":null}})", {}, StreamEvent{}},
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "error",
       error(TranslateError(K::Overloaded))},
      {R"({"type":"error","error":{"type":"api_error","message":"boom"}})", {}, error(TranslateError::api_error("boom"))},
      {R"({"type":"error"})", {}, error(TranslateError::api_error(""))},
      {"not json", "content_block_delta", malformed()},
      {"", std::nullopt, malformed()},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_anthropic_event({std::string(c.data), c.name}), c.expected) << c.data;
}

TEST(ParseOpenAiChunk, ChunksOfTheChatCompletionsStream) {
  struct Case {
    std::string_view data;
    Parsed expected;
  };
  const Case cases[] = {
      {"[DONE]", done()},
      {" [DONE]\n", done()},
      {R"({"choices":[{"delta":{"content":"Bon"},"finish_reason":null}]})", text("Bon")},
      {R"({"choices":[{"delta":{"content":""}}]})", StreamEvent{}},
      {R"({"choices":[{"delta":{"role":"assistant"}}]})", StreamEvent{}},
      {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", text("a")},
      {R"({"choices":[]})", StreamEvent{}},
      {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", stop(StopKind::Normal)},
      {R"({"choices":[{"finish_reason":"eos"}]})", stop(StopKind::Normal)},
      {R"({"choices":[{"finish_reason":"end_turn"}]})", stop(StopKind::Normal)},
      {R"({"choices":[{"finish_reason":"length"}]})", stop(StopKind::Length)},
      {R"({"choices":[{"finish_reason":"max_tokens"}]})", stop(StopKind::Length)},
      {R"({"choices":[{"finish_reason":"refusal"}]})", stop(StopKind::Refusal)},
      {R"({"choices":[{"finish_reason":"content_filter"}]})", stop(StopKind::Refusal)},
      {R"({"choices":[{"finish_reason":""}]})", stop(StopKind::Other, "")},
      {R"({"choices":[{"finish_reason":"tool_calls"}]})", stop(StopKind::Other, "tool_calls")},
      {R"({"choices":[{"delta":{"content":"end"},"finish_reason":"stop"}]})",
       StreamEvent{"end", StreamStop{StopKind::Normal, {}}, false}},
      {R"({"error":null,"choices":[{"delta":{"content":"x"}}]})", text("x")},
      {R"({"error":{"type":"rate_limit_exceeded","message":"slow down"}})", error(TranslateError(K::RateLimited))},
      {R"({"error":{"code":"rate_limit_exceeded","message":"slow down"}})", error(TranslateError(K::RateLimited))},
      {R"({"error":{"code":429,"message":"slow down"}})", error(TranslateError::api_error("slow down"))},
      {R"({"error":"plain text"})", error(TranslateError::api_error("plain text"))},
      {R"({"error":{}})", error(TranslateError::api_error(""))},
      {"{\"choices\":", malformed()},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_openai_chunk({std::string(c.data), std::nullopt}), c.expected) << c.data;
}

TEST(ApplyStreamEvent, TheSinkSeesEveryChangeOfTheVisibleTextWhole) {
  StreamAccumulator answer;
  std::vector<std::string> seen;
  TextSink sink = [&](const std::string& t) { seen.push_back(t); };
  struct Step {
    StreamEvent event;
    bool called;
  };
  const Step steps[] = {
      {text("\n "), false},          // white space alone shows nothing
      {text("<mess"), true},         // a partial tag is text until it completes
      {text("age>"), true},          // the tag completes: nothing visible any more
      {text(" "), false},
      {text("Guten"), true},
      {text(""), false},
      {text(" Tag</message>"), true},  // the closing tag stays while streaming
      {stop(StopKind::Length), false},
      {stop(StopKind::Normal), false},  // the latest stop replaces the one held
      {done(), false},
      {StreamEvent{}, false},
  };
  for (const Step& s : steps) EXPECT_EQ(apply_stream_event(answer, s.event, sink), s.called);
  EXPECT_EQ(seen, (std::vector<std::string>{"<mess", "", "Guten", "Guten Tag</message>"}));
  EXPECT_EQ(answer.visible, "Guten Tag</message>");
  EXPECT_EQ(answer.stop, (StreamStop{StopKind::Normal, {}}));
  EXPECT_TRUE(answer.done);
  EXPECT_EQ(final_text(answer.text), "Guten Tag");
}

TEST(ApplyStreamEvent, OnlyTheFirstOpeningTagIsRemoved) {
  EXPECT_EQ(visible_text("\u00a0<message>\u3000<message>x"), "<message>x");
  EXPECT_EQ(visible_text("a <message>"), "a <message>");
}

TEST(FinalText, TagsAndWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"<message>\nHallo\n</message>", "Hallo"},
      {"  <message> Hallo </message>  ", "Hallo"},
      {"Hallo</message>", "Hallo"},
      {"<message>Hallo", "Hallo"},
      {"<message></message>", ""},
      {" \n\t\u2003", ""},
      {"<message>a</message></message>", "a</message>"},
      {"a\n\nb", "a\n\nb"},
      {"<Message>x</Message>", "<Message>x</Message>"},
  };
  for (const Case& c : cases) EXPECT_EQ(final_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace korva::crosslang
