// The read and write actions on the simulated desktop: the action fixture's
// application with the popup (its page's events recorded), the conversation
// memory, the translation client and the popup job slot, a loopback server
// playing the translation provider, a chat window in front and the ports over
// all of it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crosslang/conversation_key.h"
#include "crosslang/popup_job.h"
#include "crosslang/translate_client.h"
#include "crosslang_actions/tests/action_fixture.h"
#include "crosslang_actions/texts.h"
#include "crosslang_actions/wiring.h"
#include "http_server.h"
#include "popup/start.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"

namespace korva::crosslang_actions::testing {

using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;

// One event seen by the popup's page; the payload is parsed again from its dump so tests can index
// it as plain JSON.
struct PageEvent {
  std::string name;
  nlohmann::json payload;
};

// The order of SetUp matters: settings are managed before use_provider reads and writes them, and
// the ports are built only after memory, client and job slot are managed. chat_window runs last,
// so every test starts with the chat in front.
class ReadWriteFixture : public ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    // Registers the settings store with the simulated system settings and keys_, which
    // get_settings and write_settings below depend on.
    settings::manage_settings(app_, sim_.system_settings, keys_, {});
    // Emits can come from the popup's own threads, so each one is appended under events_mu_; the
    // target is ignored, so events to any window are recorded alike.
    app_.set_page_sink([this](std::string_view event, const shell::Payload& payload,
                              const shell::EventTarget&) -> shell::EmitResult {
      std::lock_guard lock(events_mu_);
      events_.push_back({std::string(event), nlohmann::json::parse(payload.dump())});
      return {};
    });
    // A single 1920x1080 monitor at the origin, so the popup has a display to place itself on.
    sim_.display->set_monitors({{"Main", 0, 0, 1920, 1080, 1.0}}, 0);
    popup::PopupDeps deps;
    deps.windows = sim_.windows;
    deps.display = sim_.display;
    deps.key_state = sim_.key_state;
    deps.clipboard = sim_.clipboard;
    deps.clock = real_clock();  // the watcher's ticks stay off the stepping clock
    // An assertion in SetUp ends the test here if the popup cannot start, before anything below
    // depends on it.
    ASSERT_TRUE(popup::start_popup(app_, deps, {}).has_value());
    app_.manage(crosslang::ConversationMemory::for_app(app_, sim_.system_settings));
    // Bounds on connecting, on idle reading and on the whole request, so a stuck loopback exchange
    // fails within seconds instead of hanging the run.
    crosslang::TranslationLimits limits;
    limits.connect = std::chrono::milliseconds(2000);
    limits.read_idle = std::chrono::milliseconds(2000);
    limits.request = std::chrono::milliseconds(10000);
    app_.manage(std::make_shared<crosslang::TranslationClient>(limits));
    crosslang::manage_popup_jobs(app_);
    start_input_simulation();
    use_provider("/v1");
    ports_ = action_ports(app_, sim_.platform());
    // Replaces the platform's answer with a fixed path that does not depend on where the test
    // binary lives.
    ports_.own_executable = [] { return std::optional<std::string>("/opt/korva/korva"); };
    chat_window();
  }
  void TearDown() override {
    // Captured log lines are dumped to stderr only when the test failed, to explain it.
    if (HasFailure())
      for (const auto& l : lines()) std::fprintf(stderr, "log %s: %s\n", l.target.c_str(), l.message.c_str());
    server_.release();
    ActionFixture::TearDown();
  }

  // The custom provider at the loopback server's `path`.
  void use_provider(const std::string& path, std::function<void(settings::AppSettings&)> more = {}) {
    // Read, change, write: selects the "custom" provider and points its base_url at the loopback
    // server; `more` runs last, so it can override any of these. If no provider with id "custom"
    // exists, no base_url is changed.
    settings::AppSettings s = settings::get_settings(app_);
    s.post_process_provider_id = "custom";
    for (auto& p : s.post_process_providers)
      if (p.id == "custom") p.base_url = server_.url(path);
    s.post_process_api_keys.entries["custom"] = "sk-test-0123456789";
    s.post_process_models["custom"] = "m1";
    if (more) more(s);
    settings::write_settings(app_, std::move(s));
  }

  // A chat window in front: "Anna - Chat" of /usr/bin/chat.
  void chat_window(std::string exe_path = "/usr/bin/chat", bool elevated = false) {
    exe_path_ = exe_path;
    // Window handle 7 and pid 42 tie the window to the process identity set on the next line.
    sim_.foreground->set_window(platform::ForegroundWindow{7, "Anna - Chat", 42}, exe_path);
    sim_.foreground->set_process(42, platform::ProcessIdentity{"chat", elevated ? platform::kAdministratorLevel
                                                                                 : platform::kUserLevel});
  }
  // Built from exe_path_ and the fixed title_, so it matches only the window chat_window put in
  // front.
  crosslang::ConversationKey chat_key() const {
    return crosslang::conversation_key(crosslang::TargetWindow{exe_path_, title_});
  }
  // The person speaks `user`; the chat is in `language` (none: not remembered).
  void memory(std::string user, std::optional<std::string> language, bool read_context = false,
              bool back_translation = true) {
    // Runs as one update. A nullopt language leaves any language already remembered for the chat
    // in place; it does not clear it.
    auto m = app_.try_state<crosslang::ConversationMemory>();
    m->update([&](crosslang::KorvaData& d) {
      d.user_language = user;
      d.read_context = read_context;
      d.back_translation = back_translation;
      if (language)
        d.set_conversation_language(chat_key(), *language, crosslang::ConversationLanguageSource::Chosen, 1);
    });
  }
  void field(std::string text) {
    platform::sim::SimTextField::Field f;
    f.text = std::move(text);
    // Caret at the end of the text with nothing selected.
    f.selection_begin = f.selection_end = f.text.size();
    sim_.text_field->set_field(f);
  }
  // Empty when there is no focused field, so tests cannot tell "no field" from an empty one.
  std::string field_text() const { return sim_.text_field->field() ? sim_.text_field->field()->text : ""; }
  std::optional<std::string> clipboard_text() const {
    auto t = sim_.clipboard->read_text();
    return t ? std::optional<std::string>(*t) : std::nullopt;
  }

  // Provider answers at `path` + "/chat/completions", in turn.
  void answers(std::vector<Reply> replies, const std::string& path = "/v1") {
    // Replaces the route, so earlier replies at the same path are dropped.
    Route r;
    r.replies = std::move(replies);
    server_.route(path + "/chat/completions", std::move(r));
  }
  // One server-sent-events line in the chat-completions streaming shape; finish_reason stays null
  // unless `finish` is given. For example chunk("hi", "stop") gives: data:
  // {"choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}]}, followed by a blank line.
  static std::string chunk(std::string_view content, std::string_view finish = {}) {
    nlohmann::json c = {{"choices", {{{"delta", {{"content", content}}}, {"finish_reason", nullptr}}}}};
    if (!finish.empty()) c["choices"][0]["finish_reason"] = finish;
    return "data: " + c.dump() + "\n\n";
  }
  // Sent chunked, piece by piece, with the event-stream content type.
  static Reply stream(std::vector<std::string> pieces) {
    Reply r;
    r.chunked = true;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.pieces = std::move(pieces);
    return r;
  }
  // The whole text in one chunk that finishes with "stop", then the [DONE] terminator.
  static Reply answer(std::string text) { return stream({chunk(text, "stop"), "data: [DONE]\n\n"}); }

  std::vector<nlohmann::json> popup_states() {
    std::lock_guard lock(events_mu_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e.name == "korva://popup") out.push_back(e.payload);
    return out;
  }
  std::size_t count_events(std::string_view name) {
    std::lock_guard lock(events_mu_);
    std::size_t n = 0;
    // The comparison adds 1 for each event with that name and 0 otherwise.
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    // Only the summary lines of the read and write actions; the other messages under the actions
    // target are skipped.
    for (const auto& m : logged(kActionsTarget))
      if (m.starts_with("korva read:") || m.starts_with("korva write:")) out.push_back(m);
    return out;
  }

  // POSTs to any path on the loopback server count; other methods do not.
  std::size_t posts() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == "POST";
    return n;
  }

  // Set by chat_window; chat_key depends on it.
  std::string exe_path_;
  std::string title_ = "Anna - Chat";
  settings::ApiKeyProtection keys_{dir_ / "config" / "user.key"};
  HttpServer server_;
  ActionPorts ports_;
  // Guards events_ against the page sink, which may run on another thread.
  std::mutex events_mu_;
  std::vector<PageEvent> events_;
};

}  // namespace korva::crosslang_actions::testing
