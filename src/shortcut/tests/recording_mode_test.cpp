// Recording a shortcut from the keyboard: what each key event becomes for the
// main window's page, and how the mode takes the bindings out of service and
// brings them back, when the page ends it and when the main window goes away.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shortcut/recording_mode.h"
#include "shortcut_app.h"

namespace korva::shortcut {
namespace {

using ipc::testing::Answer;
using nlohmann::json;
using platform::Verdict;
using settings::KeyboardImplementation;
using V = std::vector<std::string>;

// The answer of an accepted command with no value.
const Answer kNull{true, "null"};

// Each key event is turned into one JSON payload, compared as exact text.
TEST(RecordedKeys, EachEventBecomesOnePayloadOfTheHeldState) {
  using M = Modifiers;
  struct Row {
    KeyEvent event;
    const char* payload;
  };
  // In these rows, the second field, the held set, decides the list and the text. The list names
  // only modifiers held on both sides, and fn. The text orders ctrl, alt, shift, super, then the
  // key, and is null when nothing is held and there is no key.
  const std::vector<Row> rows = {
      {{M::CTRL_LEFT, M::CTRL_LEFT, true, std::nullopt},
       R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})"},
      {{std::nullopt, M::CTRL_LEFT, true, Key::Space},
       R"({"modifiers":[],"key":"Space","is_key_down":true,"hotkey_string":"ctrl_left+Space"})"},
      {{M::CTRL_LEFT, M{}, false, std::nullopt},
       R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":null})"},
      // Both sides of a pair: the plain name, in the list and in the text.
      {{M::CTRL_RIGHT, M::CTRL, true, std::nullopt},
       R"({"modifiers":["ctrl"],"key":null,"is_key_down":true,"hotkey_string":"ctrl"})"},
      {{std::nullopt, M::SHIFT_RIGHT | M::OPT | M::CMD_LEFT, true, Key::J},
       R"({"modifiers":["alt"],"key":"J","is_key_down":true,"hotkey_string":"alt+shift_right+super_left+J"})"},
      {{std::nullopt, M::CMD | M::SHIFT | M::CTRL | M::OPT, false, Key::F24},
       R"({"modifiers":["ctrl","alt","shift","super"],"key":"F24","is_key_down":false,"hotkey_string":"ctrl+alt+shift+super+F24"})"},
      // Fn is listed but never written into the text.
      {{std::nullopt, M::FN | M::CTRL_LEFT, true, Key::Minus},
       R"({"modifiers":["fn"],"key":"-","is_key_down":true,"hotkey_string":"ctrl_left+-"})"},
      {{std::nullopt, M{}, true, Key::MouseX1},
       R"({"modifiers":[],"key":"MouseX1","is_key_down":true,"hotkey_string":"MouseX1"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    // Compared as dumped text, so key order and spelling count as well as values.
    EXPECT_EQ(recorded_key_payload(row.event).dump(), row.payload);
  }
}

class Recording : public ShortcutApp {
 protected:
  // Starts the program's own keyboard back end, then opens the main window, which is where
  // recording events are sent.
  void start_backend_with_main_window() {
    ASSERT_EQ(init_pelto_keys_shortcuts(app_), ShortcutResult{});
    ASSERT_TRUE(windows_->create({.label = "main", .page = "/"}).has_value());
  }
  // The events the main window got, waiting until `count` came.
  V recorded(std::size_t count) {
    // Events arrive asynchronously, so this collects them over several polls. If fewer than count
    // arrive, it fails with the number received.
    V got;
    EXPECT_TRUE(test_keys::eventually([&] {
      for (std::string& line : events_->take()) got.push_back(std::move(line));
      return got.size() >= count;
    })) << got.size();
    return got;
  }
};

TEST_F(Recording, TheMainWindowGetsEveryKeyWhileTheBindingsAreOutOfService) {
  start_backend_with_main_window();
  EXPECT_EQ(call("start_pelto_keys_recording", {{"bindingId", "transcribe"}}), kNull);
  // Pass means the key goes on to other programs. While recording, the binding on ctrl+space does
  // not swallow it.
  EXPECT_EQ(press_ctrl_space(), Verdict::Pass) << "nothing is swallowed while recording";
  const std::string event = "pelto-keys-event main ";
  // One ctrl+space press and release gives four events: ctrl down, space down, space up with ctrl
  // still held, and the final release with null text.
  EXPECT_EQ(recorded(4),
            (V{event + R"({"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})",
               event + R"({"modifiers":[],"key":"Space","is_key_down":true,"hotkey_string":"ctrl_left+Space"})",
               event + R"({"modifiers":[],"key":"Space","is_key_down":false,"hotkey_string":"ctrl_left+Space"})",
               event + R"({"modifiers":[],"key":null,"is_key_down":false,"hotkey_string":null})"}));
  // calls_ holds what reached the bindings, and it is empty.
  EXPECT_TRUE(calls_->take().empty()) << "no binding fired";

  EXPECT_EQ(call("stop_pelto_keys_recording"), kNull);
  // After the stop, the binding swallows ctrl+space again.
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);
  // One tap stays open: the bindings' own.
  EXPECT_EQ(keys_source_->open_taps(), 1) << "the recording's own tap is gone";
  // The recording loop ends asynchronously, so the log is polled for its last line before the
  // events are checked.
  EXPECT_TRUE(test_keys::eventually([&] {
    V lines = logged({kPeltoKeysTarget});
    return std::find(lines.begin(), lines.end(), "DEBUG Recording loop ended") != lines.end();
  }));
  EXPECT_EQ(events_->take(), V{});
  V lines = logged({kPeltoKeysTarget});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG Started pelto-keys recording mode"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG Stopped pelto-keys recording mode"), lines.end());
}

TEST_F(Recording, ASecondStartIsRefusedAndLeavesTheBindingsInService) {
  start_backend_with_main_window();
  EXPECT_EQ(call("start_pelto_keys_recording", {{"bindingId", "transcribe"}}), kNull);
  // The refused answer's text is the message as a JSON string.
  EXPECT_EQ(call("start_pelto_keys_recording", {{"bindingId", "korva_read"}}),
            (Answer{false, "\"Already recording\""}));
  // The first recording goes on, but the bindings are back.
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);
  // The first recording still sends events to the main window even though the bindings swallow the
  // keys.
  EXPECT_EQ(recorded(1).front(),
            R"(pelto-keys-event main {"modifiers":[],"key":null,"is_key_down":true,"hotkey_string":"ctrl_left"})");
  EXPECT_EQ(call("stop_pelto_keys_recording"), kNull);
  // Stopping when nothing records is no error and registers the bindings again.
  EXPECT_EQ(call("stop_pelto_keys_recording"), kNull);
  // The bindings still swallow the keys after the second stop.
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);
}

TEST_F(Recording, OnlyTheProgramsOwnRunningBackEndRecords) {
  // With the shell implementation active, both commands are refused. The five shell registrations
  // stay as they were, and no tap is opened.
  use(KeyboardImplementation::Shell);
  init_shell_shortcuts(app_);
  for (const char* command : {"start_pelto_keys_recording", "stop_pelto_keys_recording"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, {{"bindingId", "transcribe"}}),
              (Answer{false, "\"pelto-keys is not the active keyboard implementation\""}));
  }
  EXPECT_EQ(registered().size(), 5u);
  EXPECT_EQ(service_->calls().size(), 5u) << "nothing was suspended";
  EXPECT_EQ(keys_source_->open_taps(), 0);

  // Switching the setting without starting the program's own back end leaves its state missing, so
  // both commands are refused with a different message.
  use(KeyboardImplementation::PeltoKeys);
  for (const char* command : {"start_pelto_keys_recording", "stop_pelto_keys_recording"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, {{"bindingId", "transcribe"}}), (Answer{false, "\"PeltoKeysState not initialized\""}));
  }
}

TEST_F(Recording, AListenerThatCannotTapTheKeysIsAFailureAndTheBindingsComeBack) {
  start_backend_with_main_window();
  // Makes the next tap fail with a keyboard error, whose text appears nested at the end of the
  // refusal.
  keys_source_->fail_open(platform::TapError{platform::TapError::Part::Keyboard, "no display"});
  EXPECT_EQ(call("start_pelto_keys_recording", {{"bindingId", "transcribe"}}),
            (Answer{false,
                    "\"Failed to create keyboard listener: Platform error: Failed to install keyboard hook: no display\""}));
  // After the failure, the bindings swallow the keys again and the recording flag is false.
  EXPECT_EQ(press_ctrl_space(), Verdict::Swallow);
  EXPECT_FALSE(app_.try_state<PeltoKeysState>()->recording_active.load());
}

TEST_F(Recording, HidingTheMainWindowEndsTheRecording) {
  start_backend_with_main_window();
  EXPECT_EQ(call("start_pelto_keys_recording", {{"bindingId", "transcribe"}}), kNull);
  ASSERT_TRUE(windows_->hide("main").has_value());
  // The hide is handled asynchronously, so the tap count and the bindings are polled until they
  // change.
  EXPECT_TRUE(test_keys::eventually([&] { return keys_source_->open_taps() == 1; })) << "the recording's tap goes";
  EXPECT_TRUE(test_keys::eventually([&] { return press_ctrl_space() == Verdict::Swallow; }))
      << "the bindings are back";
  V lines = logged({kPeltoKeysTarget});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG Main window hidden; stopped pelto-keys recording mode"),
            lines.end());
  // Keys pressed while polling above produced no event for a page.
  EXPECT_EQ(events_->take(), V{}) << "nothing typed after the hide reaches a page";
  EXPECT_FALSE(app_.try_state<PeltoKeysState>()->recording_active.load());

  // The page's own stop comes later and changes nothing; a new recording
  // with the window shown again works as before.
  EXPECT_EQ(call("stop_pelto_keys_recording"), kNull);
  // With the window shown again, a new recording passes keys through and yields the same four
  // events as before.
  ASSERT_TRUE(windows_->show("main").has_value());
  EXPECT_EQ(call("start_pelto_keys_recording", {{"bindingId", "transcribe"}}), kNull);
  EXPECT_EQ(press_ctrl_space(), Verdict::Pass);
  EXPECT_EQ(recorded(4).size(), 4u);
  EXPECT_EQ(call("stop_pelto_keys_recording"), kNull);
}

}  // namespace
}  // namespace korva::shortcut
