// korva_test_translation through tools/korva-ipc, as the settings page calls
// it: the settings store names the provider, the loopback server plays it,
// and each call waits for the one before.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "translate_fixture.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using ipc::testing::LiveHarness;
using nlohmann::json;
using testing::Reply;
using testing::TranslateTest;

constexpr std::string_view kGerman = "Guten Morgen, wie geht es dir heute?";

class TestTranslationHarness : public TranslateTest {
 protected:
  void SetUp() override {
    TranslateTest::SetUp();
    dir_ = fs::temp_directory_path() / ("korva-translate-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    TranslateTest::TearDown();
  }
  std::unique_ptr<LiveHarness> start(const json& settings) {
    std::ofstream(dir_ / "data" / "settings_store.json") << json{{"settings", settings}}.dump();
    return std::make_unique<LiveHarness>(KORVA_IPC_HARNESS, dir_ / "data", dir_ / "config");
  }
  static json provider_json(std::string id, std::string label, std::string base_url, std::string format) {
    return {{"id", id},
            {"label", label},
            {"base_url", base_url},
            {"allow_base_url_edit", id == "custom"},
            {"models_endpoint", "/models"},
            {"supports_structured_output", false},
            {"api_format", format}};
  }
  static json translate(LiveHarness& h, int id, std::string_view text, std::string_view target) {
    return h.call(id, "korva_test_translation", {{"text", text}, {"targetLanguage", target}});
  }

  fs::path dir_;
};

TEST_F(TestTranslationHarness, ACustomChatCompletionsProvider) {
  const std::string done = "data: [DONE]\n\n";
  script("/v1/chat/completions",
         {events({chunk("<message>Bonjour"), chunk(" à tous</message>"), done}),
          events({chunk("Bonjour")}),                 // neither a finish reason nor [DONE]
          events({chunk("Bonjour", "length"), done}),  // the output limit
          Reply::json(500, R"({"error":{"message":"boom"}})")});
  auto h = start({{"post_process_provider_id", "custom"},
                  {"post_process_providers", {provider_json("custom", "Custom", server_.url("/v1/"), "openai")}},
                  {"post_process_api_keys", {{"custom", "  k  "}}},
                  {"post_process_models", {{"custom", "m1"}}},
                  {"app_language", "en"}});

  json ok = translate(*h, 1, kGerman, "fr");
  ASSERT_EQ(ok["ok"], true) << ok.dump();
  const json& v = ok["value"];
  EXPECT_EQ(v["text"], "Bonjour à tous");
  EXPECT_EQ(v["source_lang"], "de");
  EXPECT_EQ(v["target_lang"], "fr");
  EXPECT_EQ(v["provider"], "Custom");
  EXPECT_EQ(v["model"], "m1");
  ASSERT_TRUE(v["first_token_ms"].is_number()) << v.dump();
  EXPECT_LE(v["first_token_ms"].get<double>(), v["total_ms"].get<double>());
  std::vector<std::string> keys;  // in the order the answer wrote them
  for (const std::string& raw : h->raw_lines) {
    auto line = nlohmann::ordered_json::parse(raw);
    if (line.value("id", 0) != 1) continue;
    for (const auto& [key, value] : line["value"].items()) keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "source_lang", "target_lang", "provider", "model",
                                            "first_token_ms", "total_ms"}));

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
  json body = json::parse(seen[0].body);
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["model"], "m1");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // The read prompt, naming the detected language.
  std::ifstream golden(std::string(KORVA_PROMPT_GOLDENS) + "/read_fr.txt", std::ios::binary);
  std::string prompt((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  const std::string plain = "a chat message. Translate it into French.";
  ASSERT_NE(prompt.find(plain), std::string::npos);
  prompt.replace(prompt.find(plain), plain.size(),
                 "a chat message. The message is written in German. Translate it into French.");
  EXPECT_EQ(body["messages"][0]["content"], prompt);
  EXPECT_EQ(body["messages"][1], (json{{"role", "user"}, {"content", "<message>\n" + std::string(kGerman) + "\n</message>"}}));

  EXPECT_EQ(translate(*h, 2, kGerman, "fr")["error"], "The translation was cut off. Try again.");
  EXPECT_EQ(translate(*h, 3, kGerman, "fr")["error"], "Message too long: the translation was cut off.");
  EXPECT_EQ(translate(*h, 4, kGerman, "fr")["error"], "The translation service refused the request. (boom)");
  ASSERT_EQ(h->call(5, "change_app_language_setting", {{"language", "FR"}})["ok"], true);
  EXPECT_EQ(translate(*h, 6, kGerman, "fr")["error"], "Le service de traduction a refusé la demande. (boom)");
  EXPECT_EQ(server_.requests().size(), 5u);

  // Nothing to translate: no request, the text as it came, no provider named.
  json same = translate(*h, 7, "12345 :)", "fr");
  ASSERT_EQ(same["ok"], true) << same.dump();
  EXPECT_EQ(same["value"]["text"], "12345 :)");
  EXPECT_EQ(same["value"]["source_lang"], nullptr);
  EXPECT_EQ(same["value"]["provider"], nullptr);
  EXPECT_EQ(same["value"]["first_token_ms"], nullptr);
  EXPECT_TRUE(same["value"]["total_ms"].is_number());
  EXPECT_EQ(server_.requests().size(), 5u);

  h->finish();
  EXPECT_EQ(h->err().find("Bearer k"), std::string::npos);
  EXPECT_NE(h->err().find("korva: translated 36 -> 14 chars via custom (m1), first token "), std::string::npos)
      << h->err();
}

// The page's sample into the language it is written in is not sent, and the
// answer names no provider, whatever the script; a short French sentence that
// the detector reads as English by a close call is sent, without naming a
// source.
TEST_F(TestTranslationHarness, OnlyWhatWasSentNamesTheProvider) {
  script("/v1/chat/completions", {events({chunk("See you tomorrow at the station.", "stop")}),
                                  events({chunk("Thanks a lot for your help.", "stop")})});
  auto h = start({{"post_process_provider_id", "custom"},
                  {"post_process_providers", {provider_json("custom", "Custom", server_.url("/v1"), "openai")}},
                  {"post_process_api_keys", {{"custom", "k"}}},
                  {"post_process_models", {{"custom", "m1"}}}});

  json station = translate(*h, 1, "On se voit demain à la gare", "en");
  ASSERT_EQ(station["ok"], true) << station.dump();
  EXPECT_EQ(station["value"]["text"], "See you tomorrow at the station.");
  EXPECT_EQ(station["value"]["source_lang"], nullptr);
  EXPECT_EQ(station["value"]["provider"], "Custom");
  EXPECT_EQ(station["value"]["model"], "m1");
  EXPECT_TRUE(station["value"]["first_token_ms"].is_number()) << station.dump();
  ASSERT_EQ(server_.requests().size(), 1u);
  const std::string prompt = json::parse(server_.requests()[0].body)["messages"][0]["content"];
  EXPECT_NE(prompt.find("a chat message. Translate it into English."), std::string::npos) << prompt;

  json thanks = translate(*h, 2, "Merci beaucoup pour ton aide", "en");
  ASSERT_EQ(thanks["ok"], true) << thanks.dump();
  EXPECT_EQ(thanks["value"]["source_lang"], "fr");
  EXPECT_EQ(thanks["value"]["provider"], "Custom");
  EXPECT_EQ(server_.requests().size(), 2u);

  const std::string sample = "hey, you up for a game tonight? \U0001F609";
  json same = translate(*h, 3, sample, "en");
  ASSERT_EQ(same["ok"], true) << same.dump();
  EXPECT_EQ(same["value"], (json{{"text", sample}, {"source_lang", "en"}, {"target_lang", "en"}, {"provider", nullptr},
                                 {"model", nullptr}, {"first_token_ms", nullptr}, {"total_ms", same["value"]["total_ms"]}}));
  EXPECT_TRUE(same["value"]["total_ms"].is_number());
  EXPECT_EQ(server_.requests().size(), 2u);

  struct Own {
    std::string text;
    std::string language;
  };
  const Own own[] = {
      {"我们明天在火车站见面吧，别迟到。", "zh"},
      {"On se voit demain à la gare, ne sois pas en retard.", "fr"},
      {"手伝ってくれて本当にありがとう。", "ja"},
      {"도와줘서 정말 고마워요.", "ko"},
  };
  int id = 4;
  for (const Own& o : own) {
    json kept = translate(*h, id++, o.text, o.language);
    ASSERT_EQ(kept["ok"], true) << kept.dump();
    EXPECT_EQ(kept["value"]["text"], o.text);
    EXPECT_EQ(kept["value"]["source_lang"], o.language);
    EXPECT_EQ(kept["value"]["provider"], nullptr);
  }
  EXPECT_EQ(server_.requests().size(), 2u);
}

// With nothing listening at the provider's address, whatever is sent fails,
// and what is not sent still names no provider.
TEST_F(TestTranslationHarness, NothingListeningIsAFailure) {
  auto h = start({{"post_process_provider_id", "custom"},
                  {"post_process_providers", {provider_json("custom", "Custom", "http://127.0.0.1:1/v1", "openai")}},
                  {"post_process_api_keys", {{"custom", "k"}}},
                  {"post_process_models", {{"custom", "m1"}}}});
  const std::string no_answer = "No answer from the translation service. Check your connection.";
  EXPECT_EQ(translate(*h, 1, "On se voit demain à la gare", "en")["error"], no_answer);
  EXPECT_EQ(translate(*h, 2, kGerman, "fr")["error"], no_answer);
  json same = translate(*h, 3, "hey, you up for a game tonight?", "en");
  ASSERT_EQ(same["ok"], true) << same.dump();
  EXPECT_EQ(same["value"]["provider"], nullptr);
  EXPECT_EQ(same["value"]["model"], nullptr);
}

TEST_F(TestTranslationHarness, TheAnthropicRecordTunedThenUntunedForGood) {
  const std::string key = "sk-ant-HARNESS-4242";
  script("/v1/messages", {Reply::json(400, R"({"error":{"type":"invalid_request_error","message":"no"}})"),
                          events({text_delta("Bonjour"), stop_reason("end_turn"), message_stop()})});
  auto h = start({{"post_process_provider_id", "openai"},  // no key: the Anthropic fallback serves
                  {"post_process_providers",
                   {provider_json("openai", "OpenAI", server_.url("/elsewhere"), "openai"),
                    provider_json("anthropic", "Anthropic", server_.url("/v1"), "anthropic")}},
                  {"post_process_api_keys", {{"anthropic", key}}},
                  {"post_process_models", {{"openai", "gpt-x"}, {"anthropic", "claude-haiku-5-1"}}}});

  json first = translate(*h, 1, kGerman, "fr");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["value"]["provider"], "Anthropic");
  EXPECT_EQ(first["value"]["model"], "claude-haiku-5-1");
  ASSERT_EQ(translate(*h, 2, kGerman, "fr")["ok"], true);

  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.target, "/v1/messages");
    EXPECT_EQ(r.header("x-api-key"), key);
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(r.header("authorization"));
    EXPECT_EQ(json::parse(r.body)["max_tokens"], 4096);
  }
  json tuned = json::parse(seen[0].body);
  EXPECT_EQ(tuned["thinking"], (json{{"type", "disabled"}}));
  EXPECT_EQ(tuned["output_config"], (json{{"effort", "low"}}));
  for (std::size_t i : {1u, 2u}) {
    json untuned = json::parse(seen[i].body);
    EXPECT_FALSE(untuned.contains("thinking")) << i;
    EXPECT_FALSE(untuned.contains("output_config")) << i;
  }
  h->finish();
  EXPECT_EQ(h->err().find(key), std::string::npos);
}

TEST_F(TestTranslationHarness, WithoutAnyKeyNothingIsSent) {
  auto h = start({{"post_process_provider_id", "openai"},
                  {"post_process_providers", {provider_json("openai", "OpenAI", server_.url("/v1"), "openai")}},
                  {"post_process_models", {{"openai", "gpt-x"}}}});
  EXPECT_EQ(translate(*h, 1, kGerman, "fr")["error"],
            "Add your API key in korva's settings (Anthropic by default).");
  json missing = h->call(2, "korva_test_translation", {{"text", "hi"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("targetLanguage"), std::string::npos) << missing.dump();
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace korva::crosslang
