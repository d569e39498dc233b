// The language picker over the read/write fixture: the picker in the
// application's state with the fixture's ports, the resumed write run in line
// (so a test sees its whole effect when the answer returns), and waits for
// the picker's window work on the main loop.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "crosslang_actions/picker.h"
#include "crosslang_actions/tests/rw_fixture.h"
#include "popup/popup.h"

namespace korva::crosslang_actions::testing {

class PickerFixture : public ReadWriteFixture {
 protected:
  void SetUp() override {
    ReadWriteFixture::SetUp();
    if (HasFatalFailure()) return;
    ports_.open_picker = [](const shell::App& a, const crosslang::ConversationKey& key) {
      if (auto p = app_picker(a)) p->open(a, key, PickerIntent::Write);
    };
    PickerDeps deps;
    deps.actions = std::make_shared<const ActionPorts>(ports_);
    deps.windows = sim_.windows;
    deps.display = sim_.display;
    deps.next_popup_job = [this] { return popup::next_popup_job(app_); };
    deps.start_thread = [this](std::function<void()> body) -> std::expected<void, std::string> {
      if (thread_refusal_) return std::unexpected(*thread_refusal_);
      body();
      return {};
    };
    app_.manage(std::make_shared<LanguagePicker>(std::move(deps)));
    picker_ = app_picker(app_);
  }

  // Waits (2 s at most, real time) for `done`.
  static bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool picker_shown() {
    return eventually([&] {
      auto w = sim_.windows->window(kPickerLabel);
      return w && w->visible;
    });
  }
  // Runs the answer with the clock moving on its own (the resumed write waits).
  void choose(std::optional<std::string> language) {
    AutoAdvance advance(*clock_);
    picker_->choose(app_, language);
  }
  std::optional<std::string> stored_language() {
    auto data = app_.try_state<crosslang::ConversationMemory>()->load();
    auto it = data.conversations.find(chat_key().id);
    if (it == data.conversations.end()) return std::nullopt;
    return it->second.language;
  }
  void other_chat() {
    sim_.foreground->set_window(platform::ForegroundWindow{8, "Ben - Chat", 42}, exe_path_);
  }

  std::shared_ptr<LanguagePicker> picker_;
  std::optional<std::string> thread_refusal_;
};

}  // namespace korva::crosslang_actions::testing
