// The Messages exchange against the loopback server.
#include <string>

#include <gtest/gtest.h>

#include "online/messages.h"
#include "online_fixture.h"

namespace korva::online {
namespace {

using testing::OnlineTest;
using testing::Reply;
using settings::PostProcessApiFormat;

// Fixture for the Anthropic Messages exchange; each send goes out through its own client_.
class MessagesTest : public OnlineTest {
 protected:
  // The base ends in "/", yet the target is "/v1/messages", so the slash is not doubled. The
  // quotes in the user text check that the body escapes them.
  LlmAnswer send(std::string_view key = "ak-1") {
    auto p = provider("anthropic", server_.url("/v1/"), PostProcessApiFormat::Anthropic);
    return send_anthropic_messages(client_, p, key, "claude-x", "fix this \"text\"");
  }
  LlmClient client_;
};

// The body carries no system field and a fixed max_tokens of 4096. The key travels as x-api-key,
// never as authorization.
TEST_F(MessagesTest, RequestShape) {
  script("/v1/messages", {Reply::json(200, R"({"content":[{"type":"text","text":"fixed"}]})")});
  ASSERT_EQ(send(), LlmAnswer(std::optional<std::string>("fixed")));
  auto seen = server_.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/messages");
  EXPECT_EQ(seen.body,
            R"({"model":"claude-x","max_tokens":4096,"messages":[{"role":"user","content":"fix this \"text\""}]})");
  EXPECT_EQ(seen.header("x-api-key"), "ak-1");
  EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(seen.header("authorization"));
  // Both the outgoing URL and the response status line, with its HTTP version, are logged.
  EXPECT_TRUE(logged("Sending Anthropic Messages request to: " + server_.url("/v1/messages")));
  EXPECT_TRUE(logged("Anthropic Messages response received with status 200 OK over HTTP/1.1 from " +
                     server_.url("/v1/messages")));
}

// Text blocks are joined in order, skipping other block types, so "He" and "llo" become "Hello".
// No text, or only empty text, gives success with no answer. A stop_reason of "max_tokens" becomes
// a truncation error. A missing content array, a block without type or a text block without text
// fails to decode.
TEST_F(MessagesTest, AnswersAndTheirFailures) {
  const std::string unparsable = "Failed to parse API response (kind: decode): error decoding response body";
  struct Case {
    std::string body;
    LlmAnswer result;
  };
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"He"},{"type":"tool_use","id":"t","input":{}},{"type":"text","text":"llo"}],"stop_reason":"end_turn"})",
       std::optional<std::string>("Hello")},
      {R"({"content":[{"type":"thinking","thinking":"hm"}]})", std::optional<std::string>()},
      {R"({"content":[]})", std::optional<std::string>()},
      {R"({"content":[{"type":"text","text":""}],"stop_reason":null})", std::optional<std::string>()},
      {R"({"content":[{"type":"text","text":"cut"}],"stop_reason":"max_tokens"})",
       std::unexpected(std::string("Response was truncated at the 4096 token limit"))},
      {R"({"stop_reason":"end_turn"})", std::unexpected(unparsable)},
      {R"({"content":[{"text":"no type"}]})", std::unexpected(unparsable)},
      {R"({"content":[{"type":"text"}]})", std::unexpected(unparsable)},
      {R"({"content":{"type":"text","text":"x"}})", std::unexpected(unparsable)},
  };
  for (const Case& c : cases) {
    script("/v1/messages", {Reply::json(200, c.body)});
    EXPECT_EQ(send(), c.result) << c.body;
  }
  // Status 529 has no standard reason phrase, so the error shows "<unknown status code>".
  script("/v1/messages", {Reply::json(529, R"({"type":"error","error":{"type":"overloaded_error"}})")});
  EXPECT_EQ(send().error(),
            R"(API request failed with status 529 <unknown status code>: {"type":"error","error":{"type":"overloaded_error"}})");
}

// With an empty key, the version header is dropped along with x-api-key.
TEST_F(MessagesTest, EmptyKeySendsNoKeyHeaders) {
  script("/v1/messages", {Reply::json(200, R"({"content":[{"type":"text","text":"ok"}]})")});
  ASSERT_TRUE(send("").has_value());
  auto seen = server_.requests().at(0);
  EXPECT_FALSE(seen.header("x-api-key"));
  EXPECT_FALSE(seen.header("anthropic-version"));
}

}  // namespace
}  // namespace korva::online
