// The Chat Completions client against the loopback server: headers per
// provider and key, the request body, the reasoning-off fields with their
// retry and memory, answers and failure texts.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "online/llm_client.h"
#include "online_fixture.h"

namespace korva::online {
namespace {

using namespace std::chrono_literals;
using testing::OnlineTest;
using testing::Reply;
using settings::PostProcessApiFormat;
using nlohmann::ordered_json;

// The path the client posts to when the base URL is the server's "/v1", as custom() gives; replies
// scripted here answer the chat calls.
constexpr std::string_view kChat = "/v1/chat/completions";

// Builds a one-choice Chat Completions reply. Both arguments are pasted in as raw JSON, so callers
// pass a quoted string or null. For example, answer_with(R"("ok")") yields content "ok" with
// finish_reason "stop".
std::string answer_with(std::string_view content_json, std::string_view finish = "\"stop\"") {
  return fmt::format(R"({{"id":"x","choices":[{{"index":0,"message":{{"role":"assistant","content":{}}},"finish_reason":{}}}]}})",
                     content_json, finish);
}

class ChatTest : public OnlineTest {
 protected:
  // Every call uses model "m-1" and the user text "the transcript". When system is set it becomes
  // a leading system message, and when schema is set it goes into response_format.
  LlmAnswer chat(const settings::PostProcessProvider& p, std::string_view key, bool disable_reasoning,
                 std::optional<std::string> system = std::nullopt,
                 std::optional<ordered_json> schema = std::nullopt) {
    return send_chat_completion(client_, p, key, "m-1", "the transcript", system, schema, disable_reasoning);
  }
  // Uses the OpenAi format that provider() defaults to, with the base at the server's /v1, so
  // requests reach kChat.
  settings::PostProcessProvider custom() const { return provider("custom", server_.url("/v1")); }
  // Parsing into ordered_json keeps the key order of the sent body, which the tests compare. at()
  // throws if fewer requests arrived than the index asks for.
  ordered_json body_of(std::size_t request) const {
    return ordered_json::parse(server_.requests().at(request).body);
  }
  // Keeps the received order and drops host, accept and content-length, which these tests do not
  // pin down. The names compared are lowercase.
  static std::vector<std::string> header_names(const catalog::testing::Request& r) {
    std::vector<std::string> out;
    for (const auto& [name, value] : r.headers) {
      if (name != "host" && name != "accept" && name != "content-length") out.push_back(name);
    }
    return out;
  }

  // A single client per test. The retry tests show that what it learns from a rejected reasoning
  // field carries over to later calls on it.
  LlmClient client_;
};

// The comparison is byte-exact. The schema's properties stay in their given order ("z" before
// "a"), which shows the schema is embedded as passed and not re-sorted.
TEST_F(ChatTest, RequestBodyAndHeaders) {
  script(std::string(kChat), {Reply::json(200, answer_with(R"("  cleaned  ")"))});
  ordered_json schema = ordered_json::parse(R"({"type":"object","properties":{"z":1,"a":2}})");
  // Reasoning is left on, so the body carries no reasoning field, only the system message and the
  // strict json_schema wrapper.
  auto r = chat(custom(), "sk-1", false, "be brief", schema);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "  cleaned  ");  // the content unchanged
  auto seen = server_.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, kChat);
  EXPECT_EQ(seen.body,
            R"({"model":"m-1","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"the transcript"}],)"
            R"("stream":false,"response_format":{"type":"json_schema","json_schema":{"name":"transcription_output",)"
            R"("strict":true,"schema":{"type":"object","properties":{"z":1,"a":2}}}}})");
  // The header order is fixed, and a non-empty key with the OpenAi format adds a Bearer
  // authorization header last.
  EXPECT_EQ(header_names(seen), (std::vector<std::string>{"content-type", "user-agent", "x-title", "authorization"}));
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "korva/0.1");
  EXPECT_EQ(seen.header("x-title"), "korva");
  EXPECT_EQ(seen.header("authorization"), "Bearer sk-1");
}

// The Anthropic format sends its key as x-api-key plus a version header instead of authorization.
// An empty key sends neither, for either format.
TEST_F(ChatTest, KeysByFormat) {
  script(std::string(kChat), {Reply::json(200, answer_with(R"("ok")"))});
  auto anthropic = provider("anthropic", server_.url("/v1"), PostProcessApiFormat::Anthropic);
  ASSERT_TRUE(chat(anthropic, "ak-1", false).has_value());
  ASSERT_TRUE(chat(anthropic, "", false).has_value());
  ASSERT_TRUE(chat(custom(), "", false).has_value());
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(header_names(seen[0]),
            (std::vector<std::string>{"content-type", "user-agent", "x-title", "x-api-key", "anthropic-version"}));
  EXPECT_EQ(seen[0].header("x-api-key"), "ak-1");
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  // Requests 1 and 2 are the empty-key calls, one per format.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(header_names(seen[i]), (std::vector<std::string>{"content-type", "user-agent", "x-title"})) << i;
  }
}

// A newline or DEL byte cannot go into a header value. The error names the header the format would
// use, and the call fails before the server sees anything.
TEST_F(ChatTest, KeyThatIsNoHeaderValueFailsBeforeAnyRequest) {
  EXPECT_EQ(chat(custom(), "sk-a\nb", false).error(),
            "Invalid authorization header value: failed to parse header value");
  EXPECT_EQ(chat(provider("anthropic", server_.url("/v1"), PostProcessApiFormat::Anthropic), "ak\x7f", false).error(),
            "Invalid API key header value: failed to parse header value");
  EXPECT_TRUE(server_.requests().empty());
}

// With reasoning off, the body gains exactly one provider-dependent field, placed after "stream".
TEST_F(ChatTest, ReasoningOffFieldPerProvider) {
  script(std::string(kChat), {Reply::json(200, answer_with(R"("ok")"))});
  struct Case {
    settings::PostProcessProvider provider;
    std::string field;
    ordered_json value;
  };
  // Case i must produce request i, because body_of(i) reads by position.
  const Case cases[] = {
      {provider("openrouter", server_.url("/v1")), "reasoning", ordered_json::parse(R"({"effort":"none","exclude":true})")},
      {provider("custom", server_.url("/v1")), "reasoning_effort", "none"},
      {provider("openai", server_.url("/v1")), "reasoning_effort", "none"},
      // The DeepSeek host anywhere in the base URL, in any letter case.
      {provider("custom", server_.url("/v1?h=API.DeepSeek.COM")), "thinking", ordered_json::parse(R"({"type":"disabled"})")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Appending "/chat/completions" after the query puts the path inside the query, so the server
    // sees this whole string as the target and needs its own route.
    if (c.field == "thinking") script("/v1?h=API.DeepSeek.COM/chat/completions", {Reply::json(200, answer_with(R"("ok")"))});
    ASSERT_TRUE(chat(c.provider, "k", true).has_value()) << c.field;
    ordered_json body = body_of(i);
    EXPECT_EQ(body[c.field], c.value) << c.field;
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // No schema and no system prompt were given, so only the four keys appear.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream", c.field}));
  }
  // This is the fifth request, index std::size(cases) == 4. With reasoning on, no reasoning field
  // is sent.
  ASSERT_TRUE(chat(custom(), "k", false).has_value());
  EXPECT_FALSE(body_of(std::size(cases)).contains("reasoning_effort"));
}

// The 422 rejects the body that carries the field, and the client resends without it to get the
// second reply.
TEST_F(ChatTest, RejectedReasoningFieldsAreRetriedWithoutAndRemembered) {
  script(std::string(kChat), {Reply::json(422, R"({"error":"unknown field reasoning_effort"})"),
                              Reply::json(200, answer_with(R"("second")"))});
  auto p = custom();
  // The trailing slashes are dropped before the path is appended: the target is still kChat, and
  // the log shows the base without them.
  p.base_url += "///";
  auto first = chat(p, "k", true);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, "second");
  // Exactly one retry is made. It keeps the same authorization and differs only by the missing
  // field.
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[0].target, kChat);
  EXPECT_TRUE(body_of(0).contains("reasoning_effort"));
  EXPECT_FALSE(body_of(1).contains("reasoning_effort"));
  EXPECT_EQ(server_.requests()[1].header("authorization"), "Bearer k");
  EXPECT_TRUE(logged("Endpoint rejected request with reasoning disabled (status 422 Unprocessable Entity): "
                     R"({"error":"unknown field reasoning_effort"}. Retrying without reasoning fields)"));
  EXPECT_TRUE(logged("Retry without reasoning fields succeeded; '" + server_.url("/v1") +
                     "' (model 'm-1') will skip them from now on"));

  // The memory key is the base URL without its slashes: the plain base is remembered too.
  auto next = chat(custom(), "k", true);
  // The third request goes to the plain base and already omits the field, so no new rejection was
  // needed.
  ASSERT_TRUE(next.has_value());
  ASSERT_EQ(server_.requests().size(), 3u);
  EXPECT_FALSE(body_of(2).contains("reasoning_effort"));
  // Another model at the same base is not.
  ASSERT_TRUE(send_chat_completion(client_, custom(), "k", "m-2", "t", std::nullopt, std::nullopt, true));
  // The memory is keyed by base and model together, so model "m-2" still sends the field.
  EXPECT_TRUE(body_of(3).contains("reasoning_effort"));
}

// When the retry is rejected too, the error reports the second reply's body, and nothing is
// remembered for this base and model.
TEST_F(ChatTest, RejectionTwiceIsReportedAndNotRemembered) {
  script(std::string(kChat), {Reply::json(400, "first no"), Reply::json(400, "second no")});
  EXPECT_EQ(chat(custom(), "k", true).error(), "API request failed with status 400 Bad Request: second no");
  ASSERT_EQ(server_.requests().size(), 2u);
  script(std::string(kChat), {Reply::json(200, answer_with(R"("ok")"))});
  ASSERT_TRUE(chat(custom(), "k", true).has_value());
  // Request index 2 is the first call after the double rejection, and it sends the field again.
  EXPECT_TRUE(body_of(2).contains("reasoning_effort"));

  // Without the fields a 400 is not retried.
  script(std::string(kChat), {Reply::json(400, "plain no")});
  // The count rises from 3 to 4, so a plain 400 gets exactly one attempt.
  EXPECT_EQ(chat(custom(), "k", false).error(), "API request failed with status 400 Bad Request: plain no");
  EXPECT_EQ(server_.requests().size(), 4u);
}

// A missing or null content, or no choices at all, counts as success with no text. A finish_reason
// of "length" turns into an error even when content is present. With several choices, only the
// first is read. A missing "choices", a choice without "message", non-string content or non-JSON
// bodies all give the decode error.
TEST_F(ChatTest, AnswersAndTheirFailures) {
  struct Case {
    std::string body;
    LlmAnswer result;
  };
  const std::string truncated = "Response was truncated at the provider's output token limit";
  const std::string unparsable = "Failed to parse API response (kind: decode): error decoding response body";
  const Case cases[] = {
      {R"({"choices":[]})", std::optional<std::string>()},
      {answer_with("null"), std::optional<std::string>()},
      {R"({"choices":[{"message":{}}]})", std::optional<std::string>()},
      {answer_with(R"("cut")", R"("length")"), std::unexpected(truncated)},
      {answer_with(R"("done")", R"("stop")"), std::optional<std::string>("done")},
      {answer_with(R"("no reason")", "null"), std::optional<std::string>("no reason")},
      {R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
       std::optional<std::string>("first")},
      {R"({"id":"no choices"})", std::unexpected(unparsable)},
      {R"({"choices":[{"finish_reason":"stop"}]})", std::unexpected(unparsable)},
      {R"({"choices":[{"message":{"content":5}}]})", std::unexpected(unparsable)},
      {"not json", std::unexpected(unparsable)},
  };
  for (const Case& c : cases) {
    script(std::string(kChat), {Reply::json(200, c.body)});
    EXPECT_EQ(chat(custom(), "", false), c.result) << c.body;
  }
  // A non-2xx status yields the code, its reason phrase and the raw body.
  script(std::string(kChat), {Reply::json(503, "overloaded, try later")});
  EXPECT_EQ(chat(custom(), "", false).error(), "API request failed with status 503 Service Unavailable: overloaded, try later");
}

// The server lives only inside the braces, so its URL points at a closed port and the connect
// fails.
TEST_F(ChatTest, TransportFailuresAreDescribed) {
  auto p = custom();
  {
    catalog::testing::HttpServer gone;
    // The key sits in the query string. The returned error and every log line must leave it out.
    p.base_url = gone.url("/v1?key=sk-in-query");
  }
  auto r = chat(p, "", false);
  ASSERT_FALSE(r.has_value());
  // The query (here holding the path) is left out of the URL shown.
  std::string shown = p.base_url.substr(0, p.base_url.find('?'));
  EXPECT_TRUE(r.error().starts_with("HTTP request failed (kind: connect, request, url: " + shown + "): caused by: "))
      << r.error();
  EXPECT_EQ(r.error().find("sk-in-query"), std::string::npos);
  // The failure is logged exactly once at error level, with the same text the caller receives.
  auto errors = lines_at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, r.error());
  EXPECT_EQ(errors[0].target, "korva_app_lib::llm_client");
  EXPECT_FALSE(logged("sk-in-query"));
}

// The text has the form "ctx (kind: labels[, url: U])", then ": caused by: " with the causes, or a
// default phrase. The timeout flag adds a "timeout" label, connect errors also carry "request",
// and Cancelled is labelled "unknown". A decode or redirect error that carries a URL shows neither
// its cause nor a default phrase.
TEST(DescribeHttpError, ComposesLabelsUrlAndCauses) {
  using Kd = HttpError::Kind;
  std::vector<std::string> many;
  // Twenty causes go in, but the expected text joins only c0 through c15 with " -> ", which shows
  // the chain is cut at sixteen.
  for (int i = 0; i < 20; ++i) many.push_back("c" + std::to_string(i));
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += (i ? " -> c" : "c") + std::to_string(i);
  struct Case {
    HttpError error;
    std::string text;
  };
  const Case cases[] = {
      {HttpError::decode(), "ctx (kind: decode): error decoding response body"},
      {HttpError(Kd::Decode, false, "http://h/p", {"reader says"}), "ctx (kind: decode, url: http://h/p)"},
      {HttpError::builder("Bad scheme"), "ctx (kind: builder): caused by: Bad scheme"},
      {HttpError(Kd::Request, true, "http://h/p", {"timed out"}),
       "ctx (kind: request, timeout, url: http://h/p): caused by: timed out"},
      {HttpError(Kd::Connect, false, std::nullopt, {}), "ctx (kind: connect, request): error sending request"},
      {HttpError(Kd::Body, false, std::nullopt, many), "ctx (kind: body): caused by: " + sixteen},
      {HttpError(Kd::Redirect, false, "http://h/", {}), "ctx (kind: redirect, url: http://h/)"},
      {HttpError(Kd::Cancelled, false, std::nullopt, {}), "ctx (kind: unknown): request cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_http_error("ctx", c.error), c.text);
}

}  // namespace
}  // namespace korva::online
