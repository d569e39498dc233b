// The voice commands over fakes: the overview the settings page shows (models,
// mode, online choice, saved keys, what a take would use) and the changes,
// each stored whole and announced, with the keys never logged.
#include "online/voice_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace korva::online {
namespace {

using Json = nlohmann::json;
using testing::VoiceTest;

// Every model gets size 700 and the name "Name of " plus its id. Language selection is on unless
// stated.
catalog::ModelInfo model(std::string id, std::vector<std::string> languages, bool selection = true) {
  catalog::ModelInfo m;
  m.id = id;
  m.name = "Name of " + id;
  m.supported_languages = std::move(languages);
  m.supports_language_selection = selection;
  m.size_mb = 700;
  return m;
}

class VoiceCommands : public VoiceTest {
 protected:
  // The recommendation is judged against "de", the fixture's own language.
  std::optional<std::string> recommended_id() {
    auto r = recommended_voice_model(models_, "de");
    return r ? std::optional(r->id) : std::nullopt;
  }
};

// Both names are judged, parakeet-ultra ahead of whisper-large-v3-turbo even when whisper is
// listed first. An id counts as either the bare name or a hub path whose folder is the name plus
// "-gguf" in any case. Only the first model of each name is judged, and it must know "de": an
// empty list or "de-AT" qualifies. So a later parakeet that knows "de" cannot replace a first one
// that does not.
TEST_F(VoiceCommands, TheRecommendedModelIsTheFirstOfItsNameThatKnowsTheLanguage) {
  const std::string parakeet_file = "org/Parakeet-Ultra-gguf/p-q8.gguf";
  const std::string whisper_file = "org/whisper-large-v3-turbo-gguf/w.gguf";
  struct Row {
    const char* name;
    std::vector<catalog::ModelInfo> models;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows = {
      {"parakeet first", {model("whisper-large-v3-turbo", {}), model("parakeet-ultra", {"en", "de"})},
       "parakeet-ultra"},
      {"a hub file of either name, any case", {model(parakeet_file, {"de"}), model(whisper_file, {})}, parakeet_file},
      {"parakeet not knowing it leaves whisper", {model("parakeet-ultra", {"en"}), model(whisper_file, {"de-AT"})},
       whisper_file},
      {"only the first of a name counts",
       {model("parakeet-ultra", {"en"}), model("org/parakeet-ultra-gguf/b.gguf", {"de"})}, std::nullopt},
      {"a folder without -gguf, or a longer name, is neither",
       {model("org/parakeet-ultra/x.gguf", {}), model("org/parakeet-ultra2-gguf/x.gguf", {}),
        model("org/xparakeet-ultra-gguf/x.gguf", {})},
       std::nullopt},
      {"two segments are enough", {model("parakeet-ultra-gguf/x.gguf", {"de"})}, "parakeet-ultra-gguf/x.gguf"},
      {"a file of the bare name is not a hub file", {model("parakeet-ultra/x.gguf", {})}, std::nullopt},
      {"none", {model("tiny", {})}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    models_ = row.models;
    EXPECT_EQ(recommended_id(), row.want);
  }

  // An empty language list knows every language but forces none.
  EXPECT_EQ(make_voice_model(model("w", {}), "de"), (VoiceModel{"w", "Name of w", 700, false, false, true, false}));
  // forced_language needs the list to name the language and the model to support selection.
  // Missing either, as the next two rows show, gives false.
  EXPECT_EQ(make_voice_model(model("p", {"de"}), "de").forced_language, true);
  EXPECT_EQ(make_voice_model(model("p", {"de"}, false), "de").forced_language, false);
  EXPECT_EQ(make_voice_model(model("p", {"fr"}), "de").forced_language, false);
  catalog::ModelInfo huge = model("h", {});
  huge.size_mb = 1ull << 40;
  // A size of 2^40 saturates to 4294967295, the largest uint32.
  EXPECT_EQ(make_voice_model(huge, "de").size_mb, 4294967295u);
}

// On a fresh setup the default provider is openai. With no key and no local model nothing is
// usable, so uses is "none" and the problem is missing_api_key.
TEST_F(VoiceCommands, TheOverviewShowsTheSetupAndWhatATakeWouldUse) {
  VoiceSettingsManager voice(deps());
  // Nothing saved, no key, no model.
  EXPECT_EQ(to_json(get_voice(voice)).dump(),
            R"({"spoken_language":null,"effective_spoken_language":"de","current":null,"recommended":null,)"
            R"("transcription":{"mode":"auto","local_ready":false,)"
            R"("online":{"provider":"openai","model":null,"base_url":null},)"
            R"("keys":{"openai":false,"groq":false,"custom":false},"default_model":"gpt-4o-mini-transcribe",)"
            R"("uses":"none","online_problem":"missing_api_key"}})");

  // A groq key: the default choice follows it.
  settings_.post_process_api_keys.entries = {{"groq", " g "}, {"custom_stt", " "}};
  // " g " trims to a non-empty groq key, so the default choice becomes Groq with its default
  // model. The blank custom_stt entry does not count as saved. SavedKeys follows the JSON order:
  // openai, groq, custom.
  TranscriptionOverview t = get_voice(voice).transcription;
  EXPECT_EQ(t.online.provider, SttProvider::Groq);
  EXPECT_EQ(t.default_model, "whisper-large-v3-turbo");
  EXPECT_EQ(t.mode, "auto");
  EXPECT_EQ(t.uses, "online");
  EXPECT_EQ(t.online_problem, std::nullopt);
  EXPECT_EQ(t.keys, (SavedKeys{false, true, false}));

  // A selected model that is no longer listed.
  settings_.selected_model = "gone";
  // A selected id absent from the list gives no current model and local is not ready.
  VoiceOverview o = get_voice(voice);
  EXPECT_EQ(o.current, std::nullopt);
  EXPECT_FALSE(o.transcription.local_ready);

  // A listed model on disk: the local model is used and, with nothing saved, the mode shows as local.
  models_ = {model("gone", {"de"}), model("whisper-large-v3-turbo", {"fr"})};
  // "gone" is listed and its file is ready. It lists "de", so the language is forced. The only
  // whisper knows just "fr", so nothing is recommended.
  ready_.insert("gone");
  o = get_voice(voice);
  ASSERT_TRUE(o.current);
  EXPECT_EQ(o.current->id, "gone");
  EXPECT_TRUE(o.current->forced_language);
  EXPECT_EQ(o.recommended, std::nullopt) << "whisper does not know de";
  EXPECT_EQ(o.transcription.mode, "local");
  EXPECT_EQ(o.transcription.uses, "local");

  // Custom chosen without a server, then with one and no key.
  ASSERT_TRUE(set_online_transcription(voice, SttChoice{SttProvider::Custom, std::nullopt, std::nullopt}));
  // Without a server URL, Custom reports missing_endpoint and the take falls back to local.
  EXPECT_EQ(get_voice(voice).transcription.online_problem, "missing_endpoint");
  EXPECT_EQ(get_voice(voice).transcription.uses, "local");
  ASSERT_TRUE(set_online_transcription(voice, SttChoice{SttProvider::Custom, std::nullopt, "http://stt.local/v1"}));
  EXPECT_EQ(get_voice(voice).transcription.online_problem, std::nullopt) << "a custom server may need no key";
  EXPECT_EQ(get_voice(voice).transcription.default_model, "whisper-1");
}

// Every successful setter stores the whole settings and announces once. The six calls below give
// six events, including the one that clears the language.
TEST_F(VoiceCommands, ChangesAreStoredWholeAndAnnounced) {
  VoiceSettingsManager voice(deps());
  // "fr_CA" is stored as its primary subtag "fr".
  ASSERT_TRUE(set_spoken_language(voice, std::string("fr_CA")));
  EXPECT_EQ(voice.load().spoken_language, "fr");
  EXPECT_EQ(get_voice(voice).effective_spoken_language, "fr");
  ASSERT_TRUE(set_transcription_mode(voice, TranscriptionMode::Online));
  // A blank model becomes nullopt and the URL is trimmed, as the stored value below shows.
  ASSERT_TRUE(set_online_transcription(voice, SttChoice{SttProvider::Groq, "  ", " https://x.example/v1 "}));
  EXPECT_EQ(voice.load(), (VoiceSettings{"fr", TranscriptionMode::Online,
                                         SttChoice{SttProvider::Groq, std::nullopt, "https://x.example/v1"}}));
  EXPECT_EQ(get_voice(voice).transcription.mode, "online");

  // "12" normalizes to "", which is stored as no language.
  ASSERT_TRUE(set_spoken_language(voice, std::string("12")));
  EXPECT_EQ(voice.load().spoken_language, std::nullopt) << "not a language: the person's own";
  ASSERT_TRUE(set_spoken_language(voice, std::string("it")));
  ASSERT_TRUE(set_spoken_language(voice, std::nullopt));
  EXPECT_EQ(voice.load().spoken_language, std::nullopt);
  EXPECT_EQ(voice.load().transcription, TranscriptionMode::Online) << "the rest stays";
  EXPECT_EQ(events_, 6);

  // A store that cannot be opened: the text comes back, nothing is announced.
  VoiceDeps d = deps();
  // Opening the store fails here, so the setter returns the store's error text and emits nothing.
  // The overview still reports defaults.
  d.open_store = [](const std::filesystem::path&) -> std::expected<std::shared_ptr<shell::Store>, std::string> {
    return std::unexpected(std::string("disk on fire"));
  };
  VoiceSettingsManager broken(std::move(d));
  EXPECT_EQ(set_transcription_mode(broken, TranscriptionMode::Local), std::unexpected(std::string("disk on fire")));
  EXPECT_EQ(events_, 6);
  EXPECT_EQ(get_voice(broken).transcription.mode, "auto") << "the overview still answers";
}

// Keys are trimmed and written into the shared post_process_api_keys entries: groq, openai, or
// custom_stt for Custom. A blank key stores "" and logs "removed". Each change logs one line
// naming the provider but never the key.
TEST_F(VoiceCommands, KeysAreTrimmedSharedWithTheProvidersAndNeverLogged) {
  VoiceSettingsManager voice(deps());
  settings_.post_process_api_keys.entries = {{"groq", "old"}};
  struct Row {
    SttProvider provider;
    const char* key;
    const char* entry;
    const char* stored;
    const char* line;
  };
  for (const Row& row : std::vector<Row>{
           {SttProvider::Groq, "  gsk-secret  ", "groq", "gsk-secret", "korva voice: Groq key saved"},
           {SttProvider::OpenAi, "sk-secret", "openai", "sk-secret", "korva voice: OpenAI key saved"},
           {SttProvider::Custom, "\tcs-secret\n", "custom_stt", "cs-secret", "korva voice: Custom key saved"},
           {SttProvider::Groq, "   ", "groq", "", "korva voice: Groq key removed"}}) {
    SCOPED_TRACE(row.line);
    sink_->clear();
    set_transcription_key(voice, row.provider, row.key);
    EXPECT_EQ(settings_.post_process_api_keys.entries.at(row.entry), row.stored);
    ASSERT_EQ(sink_->lines().size(), 1u);
    EXPECT_EQ(sink_->lines()[0].message, row.line);
    EXPECT_EQ(sink_->lines()[0].target, kVoiceCommandsTarget);
  }
  // After the rows the groq key is blank, so only openai and custom count as saved.
  EXPECT_EQ(get_voice(voice).transcription.keys, (SavedKeys{true, false, true}));
  EXPECT_EQ(settings_.post_process_api_keys.entries.count("custom"), 0u) << "custom's key is its own entry";
  EXPECT_EQ(events_, 4);
  // The rendered overview carries the presence of keys only, never their text.
  EXPECT_EQ(to_json(get_voice(voice)).dump().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace korva::online
