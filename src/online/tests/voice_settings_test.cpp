// The voice settings of the speak feature: the stored form and its reader, the
// online endpoint of a choice, the engine a take would use, and the store
// behind them (defaults, the copy kept of a damaged value, a store that cannot
// be opened).
#include "online/voice_settings.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "transcription/manager.h"
#include "transcription/tests/manager_fakes.h"
#include "voice_fixture.h"

namespace korva::online {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::read_file;
using testing::VoiceTest;
using Kind = SttError::Kind;

// The tests set only id and base_url; the label just repeats the id.
settings::PostProcessProvider provider(std::string id, std::string base_url) {
  settings::PostProcessProvider p;
  p.id = std::move(id);
  p.label = p.id;
  p.base_url = std::move(base_url);
  return p;
}

// Settings with these keys and the providers openai, groq and custom.
settings::AppSettings with_keys(std::map<std::string, std::string> keys) {
  settings::AppSettings s;
  // The openai entry points at a proxy rather than the built-in address, so a row can tell the
  // stored address from the fallback. The custom entry is the language-model server whose key
  // custom transcription may borrow.
  s.post_process_providers = {provider("openai", "https://proxy.example/v1"),
                              provider("groq", "https://api.groq.com/openai/v1"),
                              provider("custom", "http://localhost:11434/v1")};
  s.post_process_api_keys.entries = std::move(keys);
  return s;
}

// Model and server are absent unless given, and strings are passed exactly as written, untrimmed.
SttChoice choice(SttProvider p, std::optional<std::string> model = {}, std::optional<std::string> base_url = {}) {
  return SttChoice{p, std::move(model), std::move(base_url)};
}

// The rows give these rules. OpenAI and Groq keys are trimmed and must not be blank. The model is
// trimmed, and a blank model gives the provider default. The provider's stored address is used
// only when it is HTTP. Custom needs an HTTP server of its own but no key. It takes the custom_stt
// key when that is not blank, otherwise the custom provider's key when both addresses give the
// same stt_endpoint_key.
TEST(VoiceEndpoint, EachChoiceResolvesToItsServerKeyAndModelOrToWhyNot) {
  struct Row {
    const char* name;
    settings::AppSettings settings;
    SttChoice choice;
    std::expected<SttEndpoint, SttError> want;
  };
  // Shared by every custom row whose server is absent, blank, not HTTP or too short.
  const auto missing_endpoint = std::unexpected(SttError(Kind::MissingEndpoint));
  settings::AppSettings no_http = with_keys({{"openai", "sk"}});
  // An ftp address is given to the openai provider, so the built-in OpenAI address replaces it.
  no_http.post_process_providers[0].base_url = "ftp://proxy.example/v1";
  settings::AppSettings no_provider = with_keys({{"groq", "g"}});
  no_provider.post_process_providers.clear();
  const std::string server = "https://stt.example/v1";
  // In the row "custom needs no key", the custom provider's key k is not taken. Its localhost
  // address and stt.example give different server keys, so the key stays empty.
  const std::vector<Row> rows = {
      {"openai takes the provider's address as stored", with_keys({{"openai", " sk \n"}}), choice(SttProvider::OpenAi),
       SttEndpoint{"https://proxy.example/v1", "sk", "gpt-4o-mini-transcribe", true, SttProvider::OpenAi}},
      {"an address that is not HTTP gives the built-in one", no_http, choice(SttProvider::OpenAi, " m1 "),
       SttEndpoint{"https://api.openai.com/v1", "sk", "m1", true, SttProvider::OpenAi}},
      {"no provider of that id gives the built-in one", no_provider, choice(SttProvider::Groq),
       SttEndpoint{"https://api.groq.com/openai/v1", "g", "whisper-large-v3-turbo", true, SttProvider::Groq}},
      {"a model of spaces is the default", with_keys({{"groq", "g"}}), choice(SttProvider::Groq, "   "),
       SttEndpoint{"https://api.groq.com/openai/v1", "g", "whisper-large-v3-turbo", true, SttProvider::Groq}},
      {"no openai key", with_keys({{"groq", "g"}}), choice(SttProvider::OpenAi),
       std::unexpected(SttError::missing_api_key("OpenAI"))},
      {"a blank groq key", with_keys({{"groq", " \t"}}), choice(SttProvider::Groq),
       std::unexpected(SttError::missing_api_key("Groq"))},
      {"custom without a server", with_keys({}), choice(SttProvider::Custom), missing_endpoint},
      {"custom with a blank server", with_keys({}), choice(SttProvider::Custom, {}, "  "), missing_endpoint},
      {"custom with another scheme", with_keys({}), choice(SttProvider::Custom, {}, "ftp://stt.example"),
       missing_endpoint},
      {"custom with a scheme and one byte", with_keys({}), choice(SttProvider::Custom, {}, "http://x"),
       missing_endpoint},
      {"custom needs no key", with_keys({{"custom", "k"}}), choice(SttProvider::Custom, {}, " " + server + " "),
       SttEndpoint{server, "", "whisper-1", false, SttProvider::Custom}},
      {"custom's own key wins", with_keys({{"custom_stt", " s "}, {"custom", "k"}}),
       choice(SttProvider::Custom, {}, "http://localhost:11434/v1"),
       SttEndpoint{"http://localhost:11434/v1", "s", "whisper-1", false, SttProvider::Custom}},
      {"the language-model server's key, whatever case, slashes and route",
       with_keys({{"custom_stt", " "}, {"custom", " k "}}),
       choice(SttProvider::Custom, {}, "HTTP://LocalHost:11434/v1//audio/transcriptions/"),
       SttEndpoint{"HTTP://LocalHost:11434/v1//audio/transcriptions/", "k", "whisper-1", false, SttProvider::Custom}},
      {"another path is another server", with_keys({{"custom", "k"}}),
       choice(SttProvider::Custom, {}, "http://localhost:11434/v2"),
       SttEndpoint{"http://localhost:11434/v2", "", "whisper-1", false, SttProvider::Custom}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SCOPED_TRACE adds the row name to any failure. Two std::expected values compare equal only
    // when both hold values or both hold errors, and those match.
    EXPECT_EQ(resolve_stt_endpoint(row.settings, row.choice), row.want);
  }
}

// From the rows, an HTTP address needs an http or https scheme in any case and at least two bytes
// after ://. Surrounding whitespace is ignored, Unicode spaces included.
TEST(VoiceEndpoint, AddressChecksAndServerKeys) {
  struct Url {
    const char* text;
    bool http;
  };
  for (const Url& u : std::vector<Url>{{"http://a", false},
                                       {"https://", false},
                                       {"http://ab", true},
                                       {"  HTTPS://stt.example  ", true},
                                       {"\u00a0http://ab\u2003", true},
                                       {"ws://stt.example", false},
                                       {"stt.example", false},
                                       {"", false}}) {
    SCOPED_TRACE(u.text);
    EXPECT_EQ(is_http_url(u.text), u.http);
  }
  EXPECT_EQ(stt_endpoint_key(" HTTP://Host/V1/audio/transcriptions/audio/transcriptions// "), "http://host/v1");
  EXPECT_EQ(stt_endpoint_key("http://host/v1/audio/transcriptions/x"), "http://host/v1/audio/transcriptions/x");
}

// Local mode always takes the local engine, even with no ready model. Online with a key goes
// online, with local fallback only when the model is ready. Online without a key goes local if the
// model is ready, else none. Auto, and no mode at all, prefer a ready local model, then online
// without fallback, then none.
TEST(VoiceEngineChoice, ModeReadinessAndSetupDecideTheEngine) {
  const settings::AppSettings keyed = with_keys({{"openai", "sk"}});
  const settings::AppSettings keyless = with_keys({});
  const SttEndpoint endpoint{"https://proxy.example/v1", "sk", "gpt-4o-mini-transcribe", true, SttProvider::OpenAi};
  const VoiceEngine local{VoiceEngine::Kind::Local, std::nullopt, false, std::nullopt};
  // The error carried by none is the missing OpenAI key, since every row asks for the OpenAI
  // choice.
  const VoiceEngine none{VoiceEngine::Kind::Unavailable, std::nullopt, false, SttError::missing_api_key("OpenAI")};
  auto online = [&](bool fallback) { return VoiceEngine{VoiceEngine::Kind::Online, endpoint, fallback, std::nullopt}; };
  using M = TranscriptionMode;
  struct Row {
    std::optional<M> mode;
    bool ready;
    bool keyed;
    VoiceEngine want;
  };
  const std::vector<Row> rows = {
      {M::Local, false, false, local},    {M::Local, false, true, local},     {M::Local, true, true, local},
      {M::Online, false, true, online(false)}, {M::Online, true, true, online(true)},
      {M::Online, true, false, local},  // the missing key is not reported: the local model takes the take
      {M::Online, false, false, none},    {M::Auto, true, true, local},       {M::Auto, false, true, online(false)},
      {M::Auto, false, false, none},      {std::nullopt, true, false, local}, {std::nullopt, false, true, online(false)},
      {std::nullopt, false, false, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("mode {} ready {} keyed {}", row.mode ? stored_name(*row.mode) : "none", row.ready,
                             row.keyed));
    EXPECT_EQ(choose_voice_engine(row.mode, row.ready, row.keyed ? keyed : keyless, choice(SttProvider::OpenAi)),
              row.want);
  }
  // The Unavailable kind reads as none, the same text the harness sees in "uses".
  EXPECT_EQ(engine_text(VoiceEngine::Kind::Unavailable), "none");
}

// The reader skips unknown keys, keeps strings untrimmed, treats null like absent, and accepts
// transcription either as a string or as an object like {"auto":null}. A wrong type, an unknown or
// miscased variant, online without provider, a repeated key or a non-object value makes the whole
// value unusable, not just the bad field.
TEST(VoiceStoredForm, TheReaderTakesWhatFitsAndRefusesTheWholeValueOtherwise) {
  auto read = [](const char* text) { return read_voice_settings(*korva::json::parse(text)); };
  struct Row {
    const char* text;
    std::optional<VoiceSettings> want;  // none: unusable
  };
  const std::vector<Row> rows = {
      {"{}", VoiceSettings{}},
      {R"({"spoken_language":null,"transcription":null,"online":null})", VoiceSettings{}},
      {R"({"online":{"base_url":" http://x/v1 ","provider":"custom"},"extra":1,"transcription":"online",)"
       R"("spoken_language":" fr_CA "})",
       VoiceSettings{" fr_CA ", TranscriptionMode::Online, SttChoice{SttProvider::Custom, std::nullopt, " http://x/v1 "}}},
      {R"({"transcription":{"auto":null},"online":{"provider":"groq","model":"m"}})",
       VoiceSettings{std::nullopt, TranscriptionMode::Auto, SttChoice{SttProvider::Groq, "m", std::nullopt}}},
      {R"({"spoken_language":"de","online":{"model":"m"}})", std::nullopt},  // "online" without "provider"
      {R"({"transcription":"Online"})", std::nullopt},
      {R"({"online":{"provider":"azure"}})", std::nullopt},
      {R"({"spoken_language":5})", std::nullopt},
      {R"({"online":{"provider":"groq","model":7}})", std::nullopt},
      {R"({"transcription":"local","transcription":"auto"})", std::nullopt},
      {R"("auto")", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = read(row.text);
    if (row.want) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *row.want);
    } else {
      EXPECT_FALSE(got);
    }
  }
  // The writer always writes all three keys, and reads back the same.
  VoiceSettings all{"fr", TranscriptionMode::Local, SttChoice{SttProvider::OpenAi, "m", std::nullopt}};
  // The dump lists keys alphabetically because nlohmann::json objects sort their keys. Unset
  // fields, including the choice's base_url, come out as null.
  EXPECT_EQ(voice_settings_json(all).dump(),
            R"({"online":{"base_url":null,"model":"m","provider":"openai"},"spoken_language":"fr","transcription":"local"})");
  EXPECT_EQ(voice_settings_json({}).dump(), R"({"online":null,"spoken_language":null,"transcription":null})");
  EXPECT_EQ(*read_voice_settings(korva::json::from_nlohmann(voice_settings_json(all))), all);
}

// With no saved choice, Groq is chosen when a non-blank Groq key is saved, otherwise OpenAI. A
// saved choice is returned as is.
TEST(VoiceStoredForm, TheDefaultChoiceFollowsTheSavedGroqKey) {
  EXPECT_EQ(effective_stt_choice({}, with_keys({{"groq", "g"}})), choice(SttProvider::Groq));
  EXPECT_EQ(effective_stt_choice({}, with_keys({{"groq", "  "}, {"openai", "sk"}})), choice(SttProvider::OpenAi));
  VoiceSettings saved;
  saved.online = choice(SttProvider::Custom, " m ", "http://x");
  EXPECT_EQ(effective_stt_choice(saved, with_keys({{"groq", "g"}})), *saved.online) << "kept as saved, untrimmed";
}

// With nothing stored, load gives the defaults. After a save, load returns the new value at once,
// and flush_all() is called before korva.json is read from disk.
TEST_F(VoiceTest, NothingStoredReadsAsTheDefaultsAndASaveWritesTheWholeValue) {
  VoiceSettingsManager voice(deps());
  EXPECT_EQ(voice.load(), VoiceSettings{});
  EXPECT_EQ(voice.effective_spoken_language(), "de") << "the person's own language";

  VoiceSettings saved{"fr", TranscriptionMode::Online, std::nullopt};
  ASSERT_TRUE(voice.save(saved));
  EXPECT_EQ(voice.load(), saved);
  stores().flush_all();
  EXPECT_EQ(Json::parse(read_file(data() / "korva.json"))["voice"],
            Json::parse(R"({"spoken_language":"fr","transcription":"online","online":null})"));
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(events_, 0) << "the manager announces nothing by itself";
}

TEST_F(VoiceTest, TheSpokenLanguageIsTheSavedOneWhenItIsALanguage) {
  VoiceSettingsManager voice(deps());
  // Saved text is trimmed, lowercased and cut at the underscore: PT_br gives pt, and " it " gives
  // it. Text that is no language, or empty text, gives the fixture's language, de.
  for (const auto& [saved, spoken] : std::vector<std::pair<std::string, std::string>>{
           {"PT_br", "pt"}, {" it ", "it"}, {"?!", "de"}, {"", "de"}}) {
    SCOPED_TRACE(saved);
    ASSERT_TRUE(voice.save(VoiceSettings{saved, std::nullopt, std::nullopt}));
    EXPECT_EQ(voice.effective_spoken_language(), spoken);
  }
}

// Loading a damaged value twice gives the defaults both times. It is copied aside and warned about
// only once, and the warning names the copy's path.
TEST_F(VoiceTest, ADamagedValueIsCopiedAsideOnceAndOnlyThenReplaced) {
  const std::string damaged = R"({"online":{"model":"keep me"},"spoken_language":"de"})";
  std::ofstream(data() / "korva.json") << R"({"data":{"user_language":"fr"},"voice":)" << damaged << "}";
  VoiceSettingsManager voice(deps());

  EXPECT_EQ(voice.load(), VoiceSettings{}) << "a valid spoken language does not survive a damaged value";
  EXPECT_EQ(voice.load(), VoiceSettings{});
  std::vector<fs::path> copies = corrupt_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename(), fs::path("korva.json.voice-corrupt-1700000000.json"));
  EXPECT_EQ(Json::parse(read_file(copies[0])), Json::parse(damaged));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find(copies[0].string()), std::string::npos) << warnings()[0];

  // The save then replaces only the voice key, leaves the memory's data key alone and makes no
  // second copy; the first copy still holds the damaged text.
  ASSERT_TRUE(voice.save(VoiceSettings{std::nullopt, TranscriptionMode::Local, std::nullopt}));
  EXPECT_EQ(voice.load().transcription, TranscriptionMode::Local);
  EXPECT_EQ(store()->get("data"), Json::parse(R"({"user_language":"fr"})")) << "the memory's key is left alone";
  EXPECT_EQ(corrupt_copies().size(), 1u);
  EXPECT_EQ(Json::parse(read_file(copies[0])), Json::parse(damaged));
}

// With no folder beside the store, the unreadable value cannot be copied aside. Save therefore
// refuses, and the stored value stays exactly as it was.
TEST_F(VoiceTest, AValueThatCannotBeCopiedAsideIsNeverReplaced) {
  portable_ = dir_ / "gone";  // no folder: nothing can be written beside the store
  VoiceSettingsManager voice(deps());
  EXPECT_EQ(voice.store_path(), dir_ / "gone" / "korva.json");
  store()->set("voice", Json::parse(R"({"transcription":"sometimes"})"));

  auto saved = voice.save(VoiceSettings{"fr", std::nullopt, std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "the stored voice settings cannot be read and could not be copied aside, so they are left in place");
  EXPECT_EQ(store()->get("voice"), Json::parse(R"({"transcription":"sometimes"})"));
}

// open_store is replaced by one that always fails. Load falls back to the defaults with no
// warning, and save returns the store's own error text.
TEST_F(VoiceTest, AStoreThatCannotBeOpenedGivesDefaultsAndRefusesSaves) {
  VoiceDeps d = deps();
  d.open_store = [](const fs::path&) -> std::expected<std::shared_ptr<shell::Store>, std::string> {
    return std::unexpected(std::string("disk on fire"));
  };
  VoiceSettingsManager voice(std::move(d));
  EXPECT_EQ(voice.load(), VoiceSettings{});
  EXPECT_EQ(voice.save(VoiceSettings{"fr", std::nullopt, std::nullopt}), std::unexpected(std::string("disk on fire")));
  EXPECT_TRUE(warnings().empty()) << "readers fall back silently";
}

// resolve_voice_engine reads the store, the settings and the ready models on every call. Each
// change below therefore shows in the next result without a new manager.
TEST_F(VoiceTest, TheEngineOfATakeReadsTheStoreTheSettingsAndTheModelFileAfresh) {
  VoiceSettingsManager voice(deps());
  EXPECT_EQ(voice.resolve_voice_engine().kind, VoiceEngine::Kind::Unavailable);

  settings_.selected_model = "m1";
  EXPECT_EQ(voice.resolve_voice_engine().kind, VoiceEngine::Kind::Unavailable) << "its file is not on disk";
  // ready_ holds the models counted as present on disk. With m1 ready and no mode saved, the local
  // engine wins.
  ready_.insert("m1");
  EXPECT_EQ(voice.resolve_voice_engine().kind, VoiceEngine::Kind::Local);

  ASSERT_TRUE(voice.save(VoiceSettings{std::nullopt, TranscriptionMode::Online, std::nullopt}));
  EXPECT_EQ(voice.resolve_voice_engine().kind, VoiceEngine::Kind::Local) << "online without a key falls back";
  // With a Groq key, the default choice becomes Groq and the take goes online, keeping the ready
  // local model as fallback.
  settings_.post_process_api_keys.entries["groq"] = "g";
  VoiceEngine engine = voice.resolve_voice_engine();
  EXPECT_EQ(engine.kind, VoiceEngine::Kind::Online);
  EXPECT_TRUE(engine.local_fallback);
  EXPECT_EQ(engine.endpoint->provider, SttProvider::Groq);

  // With no model selected, the empty name is not ready, so the online engine keeps no fallback.
  settings_.selected_model.clear();
  EXPECT_FALSE(voice.local_model_ready(""));
  EXPECT_FALSE(voice.resolve_voice_engine().local_fallback);
}

// The notice is always raised as ModelLoadFailed from Dictation, with the model's display name
// before the error text. It is also stored, but only while host->overlay is true.
TEST(ModelLoadFailedNotice, IsOnlyStoredWhileTheOverlayShowsATake) {
  auto host = std::make_shared<transcription::testing::FakeHost>();
  auto models = std::make_shared<transcription::testing::FakeModels>();
  models->add("mine", "Mine");
  transcription::ManagerDeps deps;
  deps.host = host;
  deps.models = models;
  deps.engine_factory = [engine = std::make_shared<transcription::testing::FakeEngine>()](bool) { return engine; };
  deps.clock = std::make_shared<FakeClock>();
  transcription::TranscriptionManager manager(std::move(deps));
  const transcription::Notice notice{transcription::NoticeCode::ModelLoadFailed,
                                     transcription::NoticeSource::Dictation, "Mine: Model not found: mine"};

  raise_model_load_failed_notice(manager, "mine", "Model not found: mine");
  EXPECT_EQ(host->raised, std::vector<transcription::Notice>{notice});
  EXPECT_TRUE(host->stored.empty());

  host->overlay = true;
  raise_model_load_failed_notice(manager, "mine", "Model not found: mine");
  EXPECT_EQ(host->raised.size(), 1u);
  EXPECT_EQ(host->stored, std::vector<transcription::Notice>{notice});
}

}  // namespace
}  // namespace korva::online
