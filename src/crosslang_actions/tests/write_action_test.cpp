// The write on the simulated desktop against a loopback provider: the field's
// text replaced by its translation and the clipboard given back, and every
// way the write stops short with the report it logs.
#include "crosslang_actions/write_action.h"

#include <gtest/gtest.h>

#include "crosslang_actions/entries.h"
#include "crosslang_actions/tests/rw_fixture.h"
#include "platform/sim/sim_screen_scene.h"

namespace korva::crosslang_actions {
namespace {

using testing::AutoAdvance;
using testing::ReadWriteFixture;
using testing::Reply;

// Adds to the read/write fixture a single write, run the way a key press runs one.
class WriteActionTest : public ReadWriteFixture {
 protected:
  // One write as the press runs it, with its job's claim; the report.
  ActionReport write() {
    // Each write takes a fresh popup job and must win the write claim for it. The claim is
    // released right after `prepare_write`, even when the preparation did not run the write.
    const std::uint64_t job = popup::next_popup_job(app_);
    EXPECT_TRUE(ports_.state->claim_write(job));
    AutoAdvance advance(*clock_);
    WritePreparation prepared = prepare_write(app_, ports_, job, std::nullopt);
    ports_.state->release_write(job);
    EXPECT_TRUE(std::holds_alternative<WriteRan>(prepared));
    // When the preparation did not produce `WriteRan`, an empty report comes back, so the caller's
    // checks fail on its outcome instead of crashing.
    if (auto* ran = std::get_if<WriteRan>(&prepared)) return ran->report;
    return {};
  }
};

// Two answers are queued. "hello" is the translation of "bonjour", and "bonjour" is the
// back-translation shown in the check popup. That makes two POSTs, and the popup runs the check
// from "en" to "fr".
TEST_F(WriteActionTest, TheFieldGetsTheTranslationTheClipboardComesBackAndTheCheckShows) {
  memory("fr", "en");
  field("bonjour");
  ASSERT_TRUE(sim_.clipboard->write_text("previous content"));
  answers({answer("hello"), answer("bonjour")});

  ActionReport report = write();
  EXPECT_EQ(report.outcome, ActionOutcome::done());
  EXPECT_EQ(field_text(), "hello");
  EXPECT_EQ(clipboard_text(), "previous content");
  ASSERT_TRUE(report.capture_ms && report.field_ms && report.back_done_ms && report.first_token_ms);
  // `field_ms` must be at least the capture time plus another 60 and 80 ms of waits, so the worked
  // bound is `capture_ms` + 140.
  EXPECT_GE(*report.capture_ms, 60u) << "select-all and the copy are 60 ms apart";
  EXPECT_GE(*report.field_ms, *report.capture_ms + 60 + 80);
  EXPECT_FALSE(report.context_ms);

  auto states = popup_states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front()["kind"], "check");
  EXPECT_EQ(states.front()["source_lang"], "en");
  EXPECT_EQ(states.front()["target_lang"], "fr");
  EXPECT_EQ(states.back()["text"], "bonjour");
  EXPECT_EQ(states.back()["done"], true);
  EXPECT_EQ(posts(), 2u) << "the translation and its check";
  ASSERT_EQ(reports().size(), 0u) << "the thread body logs the line, not the preparation";
}

// Each case first sets a chat window, provider "/v1" and the "fr"/"en" memory, then `arrange`
// overrides some of that. `keys_sent` is true only for the two empty-field cases, where the
// select-all and copy chords go out before the write stops.
TEST_F(WriteActionTest, StopsShortWithTheKindAndLeavesTheClipboardAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* kind;
    bool keys_sent;
  };
  const Case cases[] = {
      {"an empty field", [&] { field(""); }, "empty_field", true},
      {"a field of blanks and NULs", [&] { field(std::string(" \t\0\0", 4)); }, "empty_field", true},
      {"a terminal", [&] { field("bonjour"); chat_window("/usr/bin/kitty"); memory("fr", "en"); }, "unsupported_target", false},
      {"an elevated window", [&] { field("bonjour"); chat_window("/usr/bin/chat", true); }, "elevated_window", false},
      {"a password field",
       [&] {
         // The password case replaces the field but keeps the chat window set by the loop, so only
         // the secure field causes the refusal.
         platform::sim::SimTextField::Field f;
         f.text = "hunter2";
         f.password = true;
         sim_.text_field->set_field(f);
       },
       "secure_field", false},
      {"no provider", [&] { field("bonjour"); use_provider("/v1", [](auto& s) { s.post_process_api_keys.entries.clear(); s.post_process_provider_id = "anthropic"; }); },
       "missing_api_key", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat_window();
    use_provider("/v1");
    memory("fr", "en");
    c.arrange();
    ASSERT_TRUE(sim_.clipboard->write_text("previous content"));
    // The change counter before the write. For the plain empty field it must be unchanged
    // afterwards, showing neither a copy nor a restore touched the clipboard.
    const std::uint64_t before = sim_.clipboard->change_count();
    (void)sim_.key_injector->take_injected();
    // Start time on the simulated clock. The plain empty field must take at least 600 ms, the time
    // the capture waits for a copy before giving up.
    const SteadyTime start = clock_->now();
    ActionReport report = write();
    EXPECT_EQ(report.outcome, ActionOutcome::failed(c.kind));
    EXPECT_FALSE(report.capture_ms);
    EXPECT_EQ(clipboard_text(), "previous content");
    EXPECT_EQ(!sim_.key_injector->take_injected().empty(), c.keys_sent);
    // Only empty-field stops show the "Your text was not changed." message in a finished popup.
    if (std::string_view(c.kind) == "empty_field") {
      if (std::string_view(c.name) == "an empty field") {
        EXPECT_GE(clock_->now() - start, std::chrono::milliseconds(600));
      }
      auto popup = popup_states().back();
      EXPECT_EQ(popup["done"], true);
      EXPECT_NE(popup["error"].get<std::string>().find("Your text was not changed."), std::string::npos)
          << popup["error"];
    }
    if (std::string_view(c.name) == "an empty field") {
      EXPECT_EQ(sim_.clipboard->change_count(), before) << "nothing was copied, nothing restored";
    }
  }
  // No case reaches the provider: zero POSTs over the whole table.
  EXPECT_EQ(posts(), 0u);
}

// The answer differs from the field only by a trailing space and counts as the same text, so the
// outcome is unchanged and the field is left alone. The capture still ran, so `capture_ms` is set.
TEST_F(WriteActionTest, TheSameTextIsLeftAloneAndABlankTranslationIsEmpty) {
  memory("fr", "en");
  field("hello there");
  answers({answer("hello there ")});
  ActionReport report = write();
  EXPECT_EQ(report.outcome, ActionOutcome::unchanged());
  EXPECT_EQ(field_text(), "hello there");
  EXPECT_NE(popup_states().back()["error"].get<std::string>().find("Your text was not changed."), std::string::npos);
  EXPECT_TRUE(report.capture_ms);

  // A reply made of blanks is queued on a second route, and the provider is switched to it. That
  // write fails and leaves the field as it was.
  answers({answer("   ")}, "/v2");
  use_provider("/v2");
  report = write();
  EXPECT_EQ(report.outcome.kind, ActionOutcome::Kind::Failed);
  EXPECT_EQ(field_text(), "hello there");
}

// `reliable_paste` is on and both memory switches are off. Exactly one clipboard snapshot line is
// logged, and no popup state appears, since no check runs.
TEST_F(WriteActionTest, AReliablePasteTakesNoSnapshot) {
  memory("fr", "en", false, false);
  use_provider("/v1", [](settings::AppSettings& s) { s.reliable_paste = true; });
  field("bonjour");
  answers({answer("hello")});
  ActionReport report = write();
  EXPECT_EQ(report.outcome, ActionOutcome::done());
  EXPECT_EQ(field_text(), "hello");
  std::size_t snapshots = 0;
  for (const auto& line : logged(kTextIoWindowsTarget)) snapshots += line.starts_with("korva text_io: clipboard snapshot of");
  EXPECT_EQ(snapshots, 1u) << "the capture's only";
  EXPECT_TRUE(popup_states().empty()) << "no check without the back-translation switch";
}

// The clipboard as the field's copy reaches it late: on the `land_on`th look
// at the change counter, `text` lands first.
class LateCopyClipboard final : public platform::FormatClipboard {
 public:
  // Wraps the simulated clipboard and passes opening and format registration straight through;
  // only the change counter is intercepted.
  LateCopyClipboard(std::shared_ptr<platform::sim::SimClipboard> sim, int land_on, std::string text)
      : sim_(std::move(sim)), land_on_(land_on), text_(std::move(text)) {}
  std::expected<std::unique_ptr<platform::OpenedClipboard>, std::string> open() override { return sim_->open(); }
  std::uint32_t register_format(std::string_view name) override { return sim_->register_format(name); }
  std::uint64_t sequence_number() override {
    // Looks are counted from one. On the `land_on_`th look the text is written before the counter
    // is read, so that look already sees the change.
    if (++looks_ == land_on_) {
      (void)sim_->write_text(text_);
      landed_ = true;
    }
    return sim_->sequence_number();
  }
  bool landed() const { return landed_; }

 private:
  std::shared_ptr<platform::sim::SimClipboard> sim_;
  int land_on_;
  std::string text_;
  int looks_ = 0;
  bool landed_ = false;
};

// The copy lands at look 63, after the capture has given up on the empty field. The outcome is
// still `empty_field`, and the clipboard ends as "previous content", so the late copy does not
// survive.
TEST_F(WriteActionTest, ACopyLandingJustAfterTheGiveUpIsUndone) {
  memory("fr", "en");
  field("");
  ASSERT_TRUE(sim_.clipboard->write_text("previous content"));
  // Looks: the counter before the chords, 61 polls over 600 ms, then the
  // second look at the give-up.
  auto late = std::make_shared<LateCopyClipboard>(sim_.clipboard, 63, "bonjour");
  // Swapping the ports' clipboard makes the write read the change counter through the wrapper.
  ports_.clipboard = late;
  ActionReport report = write();
  EXPECT_TRUE(late->landed());
  EXPECT_EQ(report.outcome, ActionOutcome::failed("empty_field"));
  EXPECT_EQ(clipboard_text(), "previous content");
}

// The scene's window has `snapshot_ms` 400, so reading it takes 400 ms. The write still ends done
// with the translation in the field, and `context_ms` records at least those 400 ms.
TEST_F(WriteActionTest, AScreenReadSlowerThanTheWaitIsLearnedAfterThePaste) {
  const nlohmann::json scene = nlohmann::json::parse(R"({
    "foreground": 41,
    "windows": [{"id": 41, "title": "Anna - Chat", "exe": "/usr/bin/chat", "pid": 42, "rect": [0, 0, 1000, 800],
      "snapshot_ms": 400,
      "tree": {"type": "Window", "name": "Anna - Chat", "rect": [0, 0, 1000, 800], "children": [
        {"type": "Document", "name": "Anna", "rect": [250, 40, 750, 760], "children": [
          {"type": "Group", "role": "log", "rect": [250, 80, 750, 600], "children": [
            {"type": "Group", "rect": [270, 100, 380, 40], "children": [
              {"type": "Text", "name": "salut ça va ? tu viens ce soir au resto avec nous ?", "rect": [280, 105, 360, 20]}]},
            {"type": "Group", "rect": [600, 150, 380, 40], "children": [
              {"type": "Text", "name": "Oui je pense, à quelle heure ?", "rect": [610, 155, 360, 20]}]},
            {"type": "Group", "rect": [270, 200, 380, 40], "children": [
              {"type": "Text", "name": "vers 20h mdr, t'inquiète pas on t'attend !!", "rect": [280, 205, 360, 20]}]},
            {"type": "Group", "rect": [270, 250, 380, 40], "children": [
              {"type": "Text", "name": "tu peux ramener ta copine si tu veux mdr", "rect": [280, 255, 360, 20]}]}]},
          {"type": "Edit", "rect": [270, 720, 700, 40], "focus": true}]}]}}]})");
  ASSERT_TRUE(platform::sim::load_screen_scene(scene, sim_).has_value());
  memory("en", "fr", true, false);
  field("see you later");
  answers({answer("à plus tard")});
  ActionReport report = write();
  EXPECT_EQ(report.outcome, ActionOutcome::done());
  EXPECT_EQ(field_text(), "à plus tard");
  ASSERT_TRUE(report.context_ms && report.field_ms && report.capture_ms);
  EXPECT_GE(*report.context_ms, 400u);
}

// First press: "hello" goes into the field, and the check stream is held after "bon". The second
// press comes while the check is still streaming and writes "hello" over "hello", so it is
// Unchanged. The first write still logs Done, with no back-translation time.
TEST_F(WriteActionTest, ASecondWriteDuringTheChecksStreamEndsTheCheckButNotTheFirstWrite) {
  memory("fr", "en");
  field("bonjour");
  Reply held = stream({chunk("bon")});
  held.hold = true;  // the check streams until the server lets go
  answers({answer("hello"), held, answer("hello")});
  // The entry shares the write state with the fixture's ports. It takes jobs from the popup
  // counter and cancels checks through the fixture's jobs.
  EntryPorts entry;
  entry.state = ports_.state;
  entry.next_popup_job = [this] { return popup::next_popup_job(app_); };
  entry.cancel_check_job = [this] { ports_.jobs->cancel_check_job(); };
  WriteEntry press(entry, [this](const shell::App& a, std::uint64_t job) { write_action_thread(a, ports_, job); });
  AutoAdvance advance(*clock_);
  // Polls a condition every millisecond for up to ten seconds of real time, and returns its final
  // value.
  auto wait_for = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  press.start(app_, "korva_write", "ctrl+alt+t");
  ASSERT_TRUE(wait_for([&] {
    auto states = popup_states();
    return !states.empty() && states.back()["text"] == "bon";
  }));
  EXPECT_EQ(field_text(), "hello");
  // A holder of zero means the first write let go of the field while its check was still
  // streaming.
  EXPECT_EQ(ports_.state->write_holder(), 0u) << "the field was given back before the check";
  press.start(app_, "korva_write", "ctrl+alt+t");
  ASSERT_TRUE(wait_for([&] { return reports().size() == 2; }));
  auto lines = reports();
  // The two report lines may arrive in either order. Sorting puts "Done" before "Unchanged".
  std::sort(lines.begin(), lines.end());
  EXPECT_TRUE(lines[0].starts_with("korva write: Done, ")) << lines[0];
  EXPECT_NE(lines[0].find("back done None ms"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("korva write: Unchanged, ")) << lines[1];
}

}  // namespace
}  // namespace korva::crosslang_actions
