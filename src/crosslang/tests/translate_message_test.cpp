// Translating a message: the source language, texts that need no model, the
// prompts that go out, the log of a translation; and the test command's
// answer, timings and failure sentences.
#include "crosslang/translate.h"

#include <map>
#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crosslang/test_translation.h"
#include "crosslang/translate_prompts.h"
#include "translate_fixture.h"

namespace korva::crosslang {

// Failures show the record as the page reads it.
void PrintTo(const TestTranslation& t, std::ostream* os) { *os << to_json(t).dump(); }

namespace {

using namespace std::chrono_literals;
using settings::PostProcessApiFormat;
using testing::Reply;
using testing::TranslateTest;
using K = TranslateError::Kind;
using Json = nlohmann::json;

class TranslateMessageTest : public TranslateTest {
 protected:
  // A detector that knows the texts of `detected_` and counts its calls.
  LanguageDetector detector() {
    return [this](std::string_view text, std::string_view) -> std::optional<std::string> {
      ++detections_;
      clock_->advance(5ms);  // detection takes time, which the timings must count
      auto it = detected_.find(std::string(text));
      if (it == detected_.end()) return std::nullopt;
      return it->second;
    };
  }
  std::expected<Translation, TranslateError> run(TranslateRequest request) {
    seen_.clear();
    return translate_message(client_, request, provider(PostProcessApiFormat::OpenAi), [this](const std::string& t) {
      seen_.push_back(t);
    });
  }
  // The system prompt of the last request.
  std::string last_prompt() const {
    auto r = server_.requests();
    if (r.empty()) return {};
    return Json::parse(r.back().body)["messages"][0]["content"];
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::map<std::string, std::string> detected_;
  int detections_ = 0;
  TranslationClient client_{testing::quick_limits(), clock_, detector()};
  std::vector<std::string> seen_;
};

TEST_F(TranslateMessageTest, TextsThatNeedNoModelComeBackAsTheyAre) {
  detected_ = {{"Bonjour tout le monde", "fr"}, {"Servus beinand", "de"}};
  struct Case {
    TranslateRequest request;
    std::optional<std::string> source;
  };
  const Case cases[] = {
      {{" 12345 :) ", "fr", std::nullopt, std::nullopt, false}, std::nullopt},
      {{"\U0001F602\U0001F44D!!", "de", std::nullopt, std::nullopt, false}, std::nullopt},
      {{"https://example.com/x?y=1", "en", std::nullopt, std::nullopt, true}, std::nullopt},
      {{"`code` @bob :smile: 42", "en", std::nullopt, std::nullopt, false}, std::nullopt},
      {{"", "en", std::nullopt, std::nullopt, false}, std::nullopt},
      {{"Bonjour tout le monde", "fr", std::string("fr"), std::nullopt, false}, "fr"},
      {{"Bonjour tout le monde", "fr-CA", std::nullopt, std::nullopt, false}, "fr"},
      {{"Servus beinand", "de-AT", std::string(" de "), std::nullopt, false}, "de"},
      {{"Servus beinand", "DE", std::nullopt, std::nullopt, true}, "de"},
  };
  for (const Case& c : cases) {
    auto r = run(c.request);
    ASSERT_TRUE(r.has_value()) << c.request.text;
    EXPECT_EQ(*r, (Translation{c.request.text, c.request.target_lang, c.source, std::nullopt})) << c.request.text;
    EXPECT_EQ(seen_, std::vector<std::string>{c.request.text}) << c.request.text;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(lines_at(log::Level::Info, kTranslateTarget).empty());
}

TEST_F(TranslateMessageTest, TheSourceNamedInThePromptIsTheResolvedOne) {
  script("/v1/chat/completions", {events({chunk("Hello", "stop")})});
  detected_ = {{"Hallo zusammen", "de"}};
  struct Case {
    std::optional<std::string> given;
    std::string text;
    std::optional<std::string> source;  // in the result
    std::string sentence;               // the prompt's source sentence, if any
    int detections;                     // the detector was asked
  };
  const Case cases[] = {
      {std::string("  fr "), "Salut toi", "fr", " The message is written in French.", 0},
      {std::string(" \t"), "Hallo zusammen", "de", " The message is written in German.", 1},
      {std::nullopt, "Hallo zusammen", "de", " The message is written in German.", 1},
      {std::nullopt, "Zzyzx qwrt", std::nullopt, "", 1},
  };
  for (const Case& c : cases) {
    detections_ = 0;
    auto r = run({c.text, "en", c.given, std::nullopt, false});
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, (Translation{"Hello", "en", c.source, std::nullopt})) << c.text;
    EXPECT_EQ(detections_, c.detections) << c.text;
    EXPECT_EQ(last_prompt(), build_prompt(false, "en", c.source, std::nullopt)) << c.text;
    EXPECT_NE(last_prompt().find("is a chat message." + c.sentence + " Translate it into English."), std::string::npos)
        << c.text;
  }
}

TEST_F(TranslateMessageTest, TheWriteDirectionCarriesTheRegisterAndTheTextWrapped) {
  script("/v1/chat/completions", {events({chunk("<message>Salut !</message>"), "data: [DONE]\n\n"})});
  auto r = run({"Hey there!\n\nhow are you", "fr", std::string("en"), std::string(" casual "), true});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->text, "Salut !");
  auto sent = Json::parse(server_.requests().at(0).body);
  EXPECT_EQ(sent["messages"][0]["content"], build_prompt(true, "fr", std::string("en"), std::string("casual")));
  EXPECT_EQ(sent["messages"][1]["content"], "<message>\nHey there!\n\nhow are you\n</message>");
  EXPECT_EQ(seen_, (std::vector<std::string>{"Salut !</message>", "Salut !"}));
}

TEST_F(TranslateMessageTest, ASuccessIsLoggedAndAFailureIsNot) {
  script("/v1/chat/completions", {events({chunk("Hi!"), "data: [DONE]"}),  // the end marker arrives with the body's end
                                  events({chunk("Hi", "length")})});
  detected_ = {{"Grüß dich", "de"}};
  ASSERT_TRUE(run({"Grüß dich", "en", std::nullopt, std::nullopt, false}).has_value());
  EXPECT_EQ(lines_at(log::Level::Info, kTranslateTarget),
            std::vector<std::string>{"korva: translated 9 -> 3 chars via custom (m1), first token 0 ms, total 0 ms"});

  auto cut = run({"Grüß dich", "en", std::nullopt, std::nullopt, false});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), TranslateError(K::Truncated));
  EXPECT_EQ(lines_at(log::Level::Info, kTranslateTarget).size(), 1u);
}

TEST_F(TranslateMessageTest, TheFirstTokenIsMinusOneWhenOnlyTheBodysEndShowedText) {
  script("/v1/chat/completions", {events({R"(data: {"choices":[{"delta":{"content":"Hi"},"finish_reason":"stop"}]})"})});
  ASSERT_TRUE(run({"Hola amigo", "en", std::string("es"), std::nullopt, false}).has_value());
  EXPECT_EQ(lines_at(log::Level::Info, kTranslateTarget),
            std::vector<std::string>{"korva: translated 10 -> 2 chars via custom (m1), first token -1 ms, total 0 ms"});
}

class TestTranslationCommand : public TranslateMessageTest {
 protected:
  settings::AppSettings settings_for(const std::string& path) {
    settings::AppSettings s;
    s.post_process_provider_id = "custom";
    settings::PostProcessProvider p;
    p.id = "custom";
    p.label = "My server";
    p.base_url = server_.url(path);
    s.post_process_providers = {p};
    s.post_process_models = {{"custom", "m1"}};
    return s;
  }
};

TEST_F(TestTranslationCommand, AnAnswerWithItsProviderAndTimings) {
  detected_ = {{"Guten Morgen", "de"}};
  script("/v1/chat/completions", {events({chunk("Good morning", "stop")})});
  auto r = test_translation(client_, settings_for("/v1"), false, "Guten Morgen", "EN-gb");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (TestTranslation{"Good morning", "de", "EN-gb", "My server", "m1", 5.0, 5.0}));

  EXPECT_EQ(detections_, 1);  // the source settled once serves the run
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TestTranslationCommand, WhatNeedsNoRequestNamesNoProvider) {
  detected_ = {{"Good morning", "en"}};
  // Nothing to translate, or already in the target's language: nothing is
  // sent, so neither provider, model nor first word is named; the total is
  // what the detection took.
  auto nothing = test_translation(client_, settings_for("/v1"), false, "42 \U0001F600", "");
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_EQ(*nothing, (TestTranslation{"42 \U0001F600", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, 5.0}));
  auto same = test_translation(client_, settings_for("/v1"), false, "Good morning", "en-GB");
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(*same, (TestTranslation{"Good morning", "en", "en-GB", std::nullopt, std::nullopt, std::nullopt, 5.0}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TestTranslationCommand, FailuresAreOneSentenceInTheInterfaceLanguage) {
  detected_ = {{"Guten Morgen", "de"}};
  struct Case {
    Reply reply;
    bool french;
    std::string sentence;
  };
  const Case cases[] = {
      {Reply::json(500, R"({"error":{"message":"  boom  "}})"), false,
       "The translation service refused the request. (boom)"},
      {Reply::json(500, R"({"error":{"message":"   "}})"), false, "The translation service refused the request."},
      {Reply::json(500, R"({"error":{"message":"boom"}})"), true, "Le service de traduction a refusé la demande. (boom)"},
      {Reply::json(401, "{}"), false, "The API key was refused. Check it in korva's settings."},
      {Reply::json(404, "{}"), true, "Ce modèle est inconnu du fournisseur. Vérifie le modèle dans les réglages."},
      {Reply::json(529, "{}"), false, "The translation service is overloaded: try again in a moment."},
      {events({chunk("  "), chunk("<message></message>", "stop")}), false, "The model returned nothing. Try again."},
      {events({chunk("x", "content_filter")}), false, "The provider declined to translate this message."},
      {events({"data: nope\n\n"}), false, "The translation was cut off. Try again."},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = "/c" + std::to_string(n++);
    script(path + "/chat/completions", {c.reply});
    auto r = test_translation(client_, settings_for(path), c.french, "Guten Morgen", "en");
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), c.sentence) << path;
  }

  // Nothing can serve and no request goes out: the sentence names what the
  // person's choice lacks. A custom server needs no key, so without a model
  // (as its address change leaves it) the model is what is missing; a known
  // provider without a key asks for the key.
  settings::AppSettings keyless = settings_for("/v1");
  keyless.post_process_models.clear();
  settings::AppSettings with_key = keyless;
  with_key.post_process_api_keys.entries = {{"custom", "sk-c"}};
  settings::AppSettings known = settings_for("/v1");
  known.post_process_providers[0].id = "openai";
  known.post_process_provider_id = "openai";
  known.post_process_models = {{"openai", "gpt-x"}};
  struct Missing {
    const char* what;
    const settings::AppSettings& settings;
    bool french;
    std::string sentence;
  };
  const Missing missing[] = {
      {"custom without key or model", keyless, false,
       "The selected provider has no model: choose one in korva's settings."},
      {"custom without key or model, French", keyless, true,
       "Le fournisseur choisi n'a pas de modèle : choisis-en un dans les réglages de korva."},
      {"custom with a key but no model", with_key, false,
       "The selected provider has no model: choose one in korva's settings."},
      {"a known provider without key", known, false, "Add your API key in korva's settings (Anthropic by default)."},
      {"a known provider without key, French", known, true,
       "Ajoute ta clé API dans les réglages de korva (Anthropic par défaut)."},
  };
  for (const Missing& m : missing) {
    auto r = test_translation(client_, m.settings, m.french, "Guten Morgen", "en");
    ASSERT_FALSE(r.has_value()) << m.what;
    EXPECT_EQ(r.error(), m.sentence) << m.what;
  }
  EXPECT_EQ(server_.requests().size(), std::size(cases));
}

}  // namespace
}  // namespace korva::crosslang
