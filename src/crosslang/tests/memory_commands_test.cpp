/*
 * Drives the memory commands end to end through the IPC registry of a real application, then
 * checks their JSON answers, the stored value and the change events. Each test gets a fresh
 * temporary app data folder, a fake clock fixed at kNow and simulated system settings that report
 * German. SetUp wires a ConversationMemory to the application's store service and event bus,
 * registers the commands and counts every memory-changed event. Tests seed data directly through
 * memory_->update, which announces nothing by itself, so events_ counts only what the commands
 * emitted. A few tests call the command functions such as get_overview directly, and the last test
 * inspects only the command metadata.
 */
#include "crosslang/memory_commands.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "invoke_wait.h"
#include "platform/sim/system_settings_sim.h"

namespace korva::crosslang {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;
using ipc::testing::Answer;

// Fixed wall time in seconds for the fake clock; commands that stamp a time record it, so expected
// updated_at values can be written as kNow or kNow + 5.
constexpr std::int64_t kNow = 1'700'000'000;

class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins process id and test name so separate tests and parallel processes
    // never share a store; remove_all first clears anything left by an interrupted run.
    dir_ = fs::temp_directory_path() / ("korva-memory-cmd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The hour-long save delay means no deferred save fires within a test.
    app_ = shell::App::create({.app_data_dir = dir_, .store_save_delay = std::chrono::hours(1)});
    clock_->set_wall(WallTime(std::chrono::seconds(kNow)));
    // With no stored user language, German display settings make the effective user language "de",
    // as the empty-overview test expects.
    system_->set_display_languages({"de-DE"});
    MemoryDeps deps;
    // Weak handles, as the application's own wiring has them: the memory is
    // managed state of the application it would otherwise keep alive.
    deps.open_store = [weak = app_.downgrade()](const fs::path& p) { return weak.lock().stores().open(p); };
    // No portable folder, so the memory uses the plain relative name korva.json, the same name
    // stored() opens.
    deps.portable_dir = [] { return std::optional<fs::path>(); };
    // Emits with a null payload, which the listener below asserts.
    deps.emit_changed = [weak = app_.downgrade()] { (void)weak.lock().emit(kMemoryChangedEvent, nullptr); };
    deps.system = system_;
    deps.clock = clock_;
    memory_ = std::make_shared<ConversationMemory>(std::move(deps));
    // Must happen before any command runs: the registered commands take no memory argument, so
    // they work on the application's managed state.
    app_.manage(memory_);
    auto reg = std::make_shared<ipc::Registry>();
    register_memory_commands(*reg);
    ipc::Registry::install(app_, reg);
    // events_ is atomic because the listener increments it while the test body reads it.
    app_.listen(std::string(kMemoryChangedEvent), [this](const shell::Payload& payload, const shell::EventTarget&) {
      EXPECT_TRUE(payload.is_null());
      ++events_;
    });
  }
  void TearDown() override {
    // The app is shut down first so the folder is removed only after it has stopped.
    app_.shutdown();
    fs::remove_all(dir_);
  }

  // Sends one command with a JSON body and waits for its Answer; ok tells success and text holds
  // the JSON result or the error message.
  Answer call(const std::string& cmd, J body = J::object()) { return ipc::testing::invoke_and_wait(app_, cmd, std::move(body)); }

  // Two conversations: one in French, one in Brazilian Portuguese with a deduced tone.
  void seed() {
    // Both entries are stamped at 100; the a|b tone is detected at 90 with twelve samples and
    // emoji, which the overview reduces to register, address, language and source.
    memory_->update([](KorvaData& d) {
      d.set_conversation_language({"x|y", "X", "y"}, "fr", ConversationLanguageSource::Detected, 100);
      d.set_conversation_language({"a|b", "A", "b"}, "pt-BR", ConversationLanguageSource::Detected, 100);
      ToneProfile deduced;
      deduced.language = "pt";
      deduced.register_ = Register::Casual;
      deduced.emoji = EmojiUse::Some;
      deduced.samples = 12;
      d.conversations.at("a|b").tone = ConversationTone{deduced, ToneSource::Detected, 90};
    });
  }
  // Reads the raw value under the data key, so tests check what would be saved rather than the
  // decoded memory; nullopt means nothing was saved yet.
  std::optional<J> stored() { return (*app_.stores().open("korva.json"))->get("data"); }

  fs::path dir_;
  shell::App app_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<platform::sim::SimSystemSettings> system_ = std::make_shared<platform::sim::SimSystemSettings>();
  std::shared_ptr<ConversationMemory> memory_;
  std::atomic<int> events_ = 0;
};

// With nothing stored, user_language is null while the effective and system languages come from
// the German display setting, and both switches read true.
TEST_F(MemoryCommands, OverviewOfAnEmptyMemory) {
  Answer a = call("korva_get_overview");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text,
            R"({"user_language":null,"effective_user_language":"de","system_language":"de","conversations":[],)"
            R"("recent_languages":[],"read_context":true,"back_translation":true})");
  // The system is asked again on every overview.
  system_->set_display_languages({"ja"});
  // The direct call reads the system settings again, so the new display language shows up without
  // any event.
  EXPECT_EQ(get_overview(*memory_).system_language, "ja");
  EXPECT_EQ(events_, 0);
}

// m|n at 200 comes first; a|b and x|y tie at 100 and fall back to id order. updated_at is written
// as a float, FR_ca is reported as stored while the effective language is reduced to fr, and
// recent_languages has the latest set language first.
TEST_F(MemoryCommands, OverviewListsNewestFirstThenByIdWithFloatTimes) {
  seed();
  memory_->update([](KorvaData& d) {
    d.set_conversation_language({"m|n", "M", "n"}, "de", ConversationLanguageSource::Chosen, 200);
    d.user_language = "FR_ca";
  });
  Answer a = call("korva_get_overview");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text,
            R"({"user_language":"FR_ca","effective_user_language":"fr","system_language":"de","conversations":[)"
            R"({"id":"m|n","app":"M","title":"n","language":"de","source":"chosen","updated_at":200.0,"tone":null},)"
            R"({"id":"a|b","app":"A","title":"b","language":"pt-BR","source":"detected","updated_at":100.0,)"
            R"("tone":{"register":"casual","address":null,"language":"pt","source":"detected"}},)"
            R"({"id":"x|y","app":"X","title":"y","language":"fr","source":"detected","updated_at":100.0,"tone":null}],)"
            R"("recent_languages":["de","pt-BR","fr"],"read_context":true,"back_translation":true})");
}

// Each case first resets the language to "it", so a nullopt result proves the command cleared it:
// an unusable tag, JSON null and a missing member all clear. Every call emits exactly one event,
// whether it stores or clears.
TEST_F(MemoryCommands, UserLanguageIsStoredNormalisedOrNotAtAll) {
  struct Case {
    J body;
    std::optional<std::string> stored;
  };
  const Case cases[] = {{{{"language", "pt_br"}}, "pt-BR"},
                        {{{"language", "zh-Hant-CN"}}, "zh-TW"},
                        {{{"language", "123"}}, std::nullopt},
                        {{{"language", nullptr}}, std::nullopt},
                        {J::object(), std::nullopt}};
  int expected_events = 0;
  for (const Case& c : cases) {
    memory_->update([](KorvaData& d) { d.user_language = "it"; });
    Answer a = call("korva_set_user_language", c.body);
    EXPECT_EQ(a, (Answer{true, "null"})) << c.body;
    EXPECT_EQ(memory_->load().user_language, c.stored) << c.body;
    EXPECT_EQ(events_, ++expected_events);
  }
  // The last case cleared the language, so the effective language falls back to the German system
  // setting.
  EXPECT_EQ(get_overview(*memory_).effective_user_language, "de");
}

// An unknown id or an unusable tag answers false and leaves the memory equal, yet each call still
// emits, hence two events.
TEST_F(MemoryCommands, ChoosingALanguageNeedsARememberedConversation) {
  seed();
  KorvaData before = memory_->load();
  EXPECT_EQ(call("korva_set_conversation_language", {{"id", "no|such"}, {"language", "fr"}}), (Answer{true, "false"}));
  EXPECT_EQ(call("korva_set_conversation_language", {{"id", "x|y"}, {"language", "123"}}), (Answer{true, "false"}));
  EXPECT_EQ(memory_->load(), before);
  EXPECT_EQ(events_, 2);

  // Choosing the language it already has still refreshes its time and the recent list.
  clock_->set_wall(WallTime(std::chrono::seconds(kNow + 5)));
  // fr-FR normalises to the stored fr; the call still answers true, marks the source chosen,
  // stamps kNow + 5 and moves fr to the front of recent_languages, so x|y becomes the newest
  // overview entry.
  EXPECT_EQ(call("korva_set_conversation_language", {{"id", "x|y"}, {"language", "fr-FR"}}), (Answer{true, "true"}));
  KorvaData d = memory_->load();
  EXPECT_EQ(d.conversations.at("x|y"),
            (ConversationEntry{"X", "y", "fr", ConversationLanguageSource::Chosen, kNow + 5, std::nullopt}));
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"fr", "pt-BR"}));
  EXPECT_EQ(get_overview(*memory_).conversations.front().id, "x|y");
  // Repeating the identical choice still answers true; the four events are the two refused calls
  // plus these two.
  EXPECT_EQ(call("korva_set_conversation_language", {{"id", "x|y"}, {"language", "fr"}}), (Answer{true, "true"}));
  EXPECT_EQ(events_, 4);
}

// The picked register replaces the whole deduced profile: seed's emoji and samples vanish,
// language becomes the primary subtag of the conversation language, and address follows from
// language and register: Polite for formal fr and pt, Familiar for casual de and ca, none for
// formal en, neutral de or casual zh-TW.
TEST_F(MemoryCommands, PickedRegisterReplacesTheToneWhole) {
  struct Case {
    std::string language;
    std::string picked;
    std::string profile_language;
    std::optional<Address> address;
  };
  const Case cases[] = {{"fr", "formal", "fr", Address::Polite},     {"pt-BR", "formal", "pt", Address::Polite},
                        {"en", "formal", "en", std::nullopt},        {"de", "neutral", "de", std::nullopt},
                        {"de", "casual", "de", Address::Familiar},   {"zh-TW", "casual", "zh", std::nullopt},
                        {"ca", "casual", "ca", Address::Familiar}};
  seed();
  for (const Case& c : cases) {
    memory_->update([&](KorvaData& d) {
      // Resetting the entry as chosen at time 1 before each pick shows that the tone command
      // restamps updated_at to kNow.
      d.set_conversation_language({"a|b", "A", "b"}, c.language, ConversationLanguageSource::Chosen, 1);
    });
    Answer a = call("korva_set_conversation_tone", {{"id", "a|b"}, {"register", c.picked}});
    EXPECT_EQ(a, (Answer{true, "true"})) << c.language << " " << c.picked;
    const ConversationEntry e = memory_->load().conversations.at("a|b");
    ToneProfile expected;
    expected.language = c.profile_language;
    expected.register_ = *register_named(c.picked);
    expected.address = c.address;
    EXPECT_EQ(e.tone, (ConversationTone{expected, ToneSource::Chosen, kNow})) << c.language << " " << c.picked;
    EXPECT_EQ(e.updated_at, kNow);
  }
  EXPECT_EQ(call("korva_set_conversation_tone", {{"id", "no|such"}, {"register", "formal"}}), (Answer{true, "false"}));
  // One event per picked case plus one for the unknown id.
  EXPECT_EQ(events_, static_cast<int>(std::size(cases)) + 1);
}

// A null register drops the tone so it can be deduced again, leaving updated_at at seed's 100.
TEST_F(MemoryCommands, NoRegisterGoesBackToDeduction) {
  seed();
  EXPECT_EQ(call("korva_set_conversation_tone", {{"id", "a|b"}, {"register", nullptr}}), (Answer{true, "true"}));
  KorvaData d = memory_->load();
  EXPECT_EQ(d.conversations.at("a|b").tone, std::nullopt);
  EXPECT_EQ(d.conversations.at("a|b").updated_at, 100);
  // A missing register counts as null; with no tone left, nothing changes and the answer is false,
  // yet this call and the unknown id still emit, giving three events.
  EXPECT_EQ(call("korva_set_conversation_tone", {{"id", "a|b"}}), (Answer{true, "false"}));
  EXPECT_EQ(call("korva_set_conversation_tone", {{"id", "no|such"}}), (Answer{true, "false"}));
  EXPECT_EQ(events_, 3);
}

// The six events are two forgets, two switch changes, one clear and the final switch; forgetting
// an id that is already gone still answers null and emits.
TEST_F(MemoryCommands, ForgetClearAndSwitches) {
  seed();
  memory_->update([](KorvaData& d) { d.user_language = "it"; });
  EXPECT_EQ(call("korva_forget_conversation", {{"id", "x|y"}}), (Answer{true, "null"}));
  EXPECT_EQ(call("korva_forget_conversation", {{"id", "x|y"}}), (Answer{true, "null"}));
  KorvaData d = memory_->load();
  EXPECT_FALSE(d.conversations.contains("x|y"));
  // Forgetting does not prune recent_languages: fr stays.
  EXPECT_EQ(d.recent_languages, (std::vector<std::string>{"pt-BR", "fr"}));

  EXPECT_EQ(call("korva_set_read_context", {{"enabled", false}}), (Answer{true, "null"}));
  EXPECT_EQ(call("korva_set_back_translation", {{"enabled", false}}), (Answer{true, "null"}));
  EXPECT_EQ((*stored())["read_context"], false);
  EXPECT_EQ((*stored())["back_translation"], false);
  // Clearing empties conversations and recent_languages but keeps user_language and both switches.
  EXPECT_EQ(call("korva_clear_conversations"), (Answer{true, "null"}));
  d = memory_->load();
  EXPECT_TRUE(d.conversations.empty());
  EXPECT_TRUE(d.recent_languages.empty());
  EXPECT_EQ(d.user_language, "it");
  EXPECT_FALSE(d.read_context);
  EXPECT_FALSE(d.back_translation);

  EXPECT_EQ(call("korva_set_read_context", {{"enabled", true}}), (Answer{true, "null"}));
  // true is the default, so the saved value drops the key rather than storing true.
  EXPECT_FALSE(stored()->contains("read_context"));
  EXPECT_EQ(events_, 6);
}

// Each body fails argument parsing: wrong types, a missing id or language, a null id, and register
// names other than the exact lower-case variants. No event and no saved value prove the memory was
// never reached.
TEST_F(MemoryCommands, BadArgumentsAreRefusedBeforeTheMemoryIsTouched) {
  struct Case {
    std::string command;
    J body;
  };
  const Case cases[] = {
      {"korva_set_conversation_tone", {{"id", "a|b"}, {"register", "loud"}}},
      {"korva_set_conversation_tone", {{"id", "a|b"}, {"register", "Formal"}}},
      {"korva_set_conversation_tone", {{"register", "formal"}}},
      {"korva_set_conversation_language", {{"id", "a|b"}}},
      {"korva_set_conversation_language", {{"id", "a|b"}, {"language", 5}}},
      {"korva_set_read_context", {{"enabled", "yes"}}},
      {"korva_set_back_translation", J::object()},
      {"korva_set_user_language", {{"language", 12}}},
      {"korva_forget_conversation", {{"id", nullptr}}},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.body);
    EXPECT_FALSE(a.ok) << c.command << " " << c.body;
    // Parsing errors start with one of two prefixes, the invalid args form or the command form.
    EXPECT_TRUE(a.text.starts_with(R"("invalid args `)") || a.text.starts_with(R"("command )")) << a.text;
  }
  EXPECT_NE(call("korva_set_conversation_tone", {{"id", "a|b"}, {"register", "loud"}}).text.find("unknown variant `loud`"),
            std::string::npos);
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(stored(), std::nullopt);
}

// A memory whose store never opens and that has no clock: both functions still return and
// announce, but nothing persists, so the overview shows read_context at its default true and the
// tone on a missing conversation answers false.
TEST_F(MemoryCommands, AFailedSaveStillAnswersAndAnnounces) {
  MemoryDeps deps;
  deps.open_store = [](const fs::path&) -> std::expected<std::shared_ptr<shell::Store>, std::string> {
    return std::unexpected(std::string("no store"));
  };
  deps.emit_changed = [this] { ++events_; };
  deps.system = system_;
  ConversationMemory broken(std::move(deps));
  set_read_context(broken, false);
  EXPECT_FALSE(set_conversation_tone(broken, "a|b", Register::Formal));
  EXPECT_EQ(events_, 2);
  EXPECT_TRUE(get_overview(broken).read_context);
}

// Checks the metadata the pages receive: eight commands, ToneInfo with four fields starting at
// register, Register with three variants ending in formal, both source enums, and ConversationInfo
// whose sixth field, updated_at in the overview's order, is a 64-bit float.
TEST(MemoryCommandsDescription, ResultsAndNamedTypesAsThePagesExpect) {
  ipc::Registry registry;
  register_memory_commands(registry);
  ipc::TypeRegistry types;
  auto descriptors = registry.command_metadata(types);
  ASSERT_EQ(descriptors.size(), 8u);
  const ipc::NamedType* tone = types.find(ipc::TypeIdentity::of("src/korva/commands", "ToneInfo"));
  ASSERT_NE(tone, nullptr);
  ASSERT_EQ(tone->definition.fields.size(), 4u);
  EXPECT_EQ(tone->definition.fields[0].name, "register");
  const ipc::NamedType* reg = types.find(ipc::TypeIdentity::of("src/korva/mod", "Register"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg->definition.variants.size(), 3u);
  EXPECT_EQ(reg->definition.variants[2].name, "formal");
  for (const char* name : {"ConversationLanguageSource", "ToneSource"})
    EXPECT_NE(types.find(ipc::TypeIdentity::of("src/korva/conversation", name)), nullptr) << name;
  const ipc::NamedType* info = types.find(ipc::TypeIdentity::of("src/korva/commands", "ConversationInfo"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->definition.fields[5].type->primitive, ipc::PrimitiveKind::Float64);
}

}  // namespace
}  // namespace korva::crosslang
