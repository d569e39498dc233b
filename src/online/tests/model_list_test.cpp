// The provider model listing: the shapes of a list, and the request against
// the loopback server with its failure texts.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "online/model_list.h"
#include "online_fixture.h"

namespace korva::online {
namespace {

using namespace std::chrono_literals;
using testing::OnlineTest;
using testing::Reply;

// Ids come from a "data" array or a top-level array. An object gives its "id" when that is a
// string, and otherwise its "name". A bare string counts only at the top level, so "d" inside
// "data" is skipped. Duplicates are kept in order, and any other shape gives an empty list.
TEST(ModelIds, ReadsTheShapesProvidersAnswerWith) {
  struct Case {
    std::string json;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"data":[{"id":"a"},{"name":"b"},{"id":5,"name":"c"},{"other":1},"d"]})", {"a", "b", "c"}},
      {R"(["x",1,"y"])", {"x", "y"}},
      {R"({"models":["x"]})", {}},
      {R"({"data":{"id":"a"}})", {}},
      {R"({"data":[{"id":"a"},{"id":"a"}]})", {"a", "a"}},
      {R"("just text")", {}},
      {"42", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(model_ids(nlohmann::json::parse(c.json)), c.ids) << c.json;
}

// Three providers share the loopback server. The openai key is only spaces, which the refusal test
// expects to be treated as no key.
class ModelListTest : public OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    settings_.post_process_providers = {provider("custom", server_.url("/v1/")),
                                        provider("openai", server_.url("/o")),
                                        provider("apple_intelligence", server_.url("/a"))};
    settings_.post_process_api_keys.entries = {{"openai", "   "}};
  }
  // The default timeout is the production kModelListTimeout. Tests pass 200 ms to force timeouts.
  std::expected<std::vector<std::string>, std::string> fetch(std::string_view id,
                                                             std::chrono::milliseconds timeout = kModelListTimeout) {
    return fetch_post_process_models(client_, settings_, id, timeout);
  }

  settings::AppSettings settings_;
  LlmClient client_;
};

// A custom provider may list without a key. The GET still sends content-type, user-agent and
// x-title, and a key added later becomes a Bearer header.
TEST_F(ModelListTest, CustomProviderWithoutKeyListsWithoutAuthorization) {
  script("/v1/models", {Reply::json(200, R"({"data":[{"id":"llama"},{"name":"qwen"}]})")});
  ASSERT_EQ(fetch("custom"), (std::vector<std::string>{"llama", "qwen"}));
  auto seen = server_.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  // The base "/v1/" plus "models" gives "/v1/models" with a single slash.
  EXPECT_EQ(seen.target, "/v1/models");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "korva/0.1");
  EXPECT_EQ(seen.header("x-title"), "korva");
  EXPECT_FALSE(seen.header("authorization"));
  EXPECT_TRUE(logged("Fetching models from: " + server_.url("/v1/models")));

  settings_.post_process_api_keys.entries["custom"] = "ck";
  ASSERT_TRUE(fetch("custom").has_value());
  EXPECT_EQ(server_.requests().at(1).header("authorization"), "Bearer ck");
}

// All four refusals return before any network use. The missing-key text uses the provider's label,
// which the fixture sets to "Label of openai".
TEST_F(ModelListTest, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(fetch("zzz").error(), "Provider 'zzz' not found");
  EXPECT_EQ(fetch("openai").error(),
            "API key is required for Label of openai. Please add an API key to list available models.");
  EXPECT_EQ(fetch("apple_intelligence").error(),
            "Apple Intelligence is only available on Apple silicon Macs running macOS 15 or later.");
  settings_.post_process_api_keys.entries["openai"] = "sk\n";
  EXPECT_EQ(fetch("openai").error(), "Invalid authorization header value: failed to parse header value");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelListTest, FailuresOfTheRequest) {
  script("/v1/models", {Reply::text(401, "nope")});
  // A non-2xx answer yields its status with the reason phrase and the raw body text.
  EXPECT_EQ(fetch("custom").error(), "Model list request failed (401 Unauthorized): nope");
  script("/v1/models", {Reply::json(200, "{not json")});
  EXPECT_EQ(fetch("custom").error(),
            "Failed to parse model list response (kind: decode): error decoding response body");

  // The reply is held back 2 s against a 200 ms timeout, so the request itself times out, and the
  // error names the URL.
  Reply late = Reply::json(200, "[]");
  late.delay = 2s;
  script("/v1/models", {late});
  auto timed_out = fetch("custom", 200ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().starts_with("Failed to fetch models (kind: request, timeout, url: " +
                                            server_.url("/v1/models") + "): caused by: "))
      << timed_out.error();

  // Headers and the first piece arrive at once, but the rest comes 2 s later. The timeout then
  // hits while the body is read, which is labelled "timeout, body".
  Reply slow_body = Reply::json(200, "[\"a\"");
  slow_body.pieces.push_back(",\"b\"]");
  slow_body.piece_delay = 2s;
  script("/v1/models", {slow_body});
  auto cut = fetch("custom", 200ms);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("Failed to parse model list response (kind: timeout, body, url: ")) << cut.error();
}

}  // namespace
}  // namespace korva::online
