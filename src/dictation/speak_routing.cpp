#include "dictation/speak_routing.h"

#include "base/log.h"
#include "crosslang/language_tags.h"
#include "crosslang/memory_store.h"
#include "dictation/speak_texts.h"
#include "popup/popup.h"
#include "popup/user_texts.h"

namespace korva::dictation {

namespace {

constexpr std::string_view kVoiceTarget = "korva_app_lib::korva::voice";

// Until the voice settings exist every speak take is transcribed locally in the
// language the engine hears. A refusal goes to the popup, next to the cursor.
class DefaultSpeakRouting final : public SpeakRouting {
 public:
  explicit DefaultSpeakRouting(shell::WeakApp app) : app_(std::move(app)) {}
  std::string effective_spoken_language() override { return {}; }
  VoiceEngine resolve_voice_engine() override { return VoiceEngine::local(); }
  void prewarm(const VoiceEngine&) override {}
  // The interface language setting as it is now.
  bool ui_speaks_french() override {
    shell::App live = app_.lock();
    return live && popup::ui_speaks_french(live);
  }
  void show_refusal(const online::SttError& error, bool french) override {
    shell::App live = app_.lock();
    if (!live || !popup::app_popup(live)) {
      log::info(kVoiceTarget, "korva speak: message not shown (no popup): {}", error.code());
      return;
    }
    show_voice_error_popup(live, stt_error_user_text(french, error));
  }

 private:
  shell::WeakApp app_;
};

}  // namespace

void SpeakRouting::write_transcript(const std::string& text, SteadyTime, SteadyTime) {
  log::info(kVoiceTarget, "korva speak: no speak feature to write the transcript ({} bytes); it is dropped",
            text.size());
}

void show_voice_error_popup(const shell::App& app, const std::string& message) {
  popup::PopupState state;
  state.job = popup::next_popup_job(app);
  // The page words the state in the person's language; without a memory the
  // language is English, like the interface's defaults.
  auto memory = app.try_state<crosslang::ConversationMemory>();
  state.target_lang = memory ? memory->effective_user_language(memory->load()) : std::string("en");
  state.done = true;
  state.error = message;
  state.kind = popup::PopupKind::Voice;
  popup::emit_popup(app, state);
  popup::show_popup(app, std::nullopt, false);
}

std::shared_ptr<SpeakRouting> speak_routing(const shell::App& app) {
  if (auto routing = app.try_state<SpeakRouting>()) return routing;
  return std::make_shared<DefaultSpeakRouting>(app.downgrade());
}

std::string speak_take_language(std::string_view spoken) {
  std::string code = crosslang::normalize_language(spoken);
  if (code.empty()) return "auto";
  if (code == "zh") return "zh-Hans";
  if (code == "zh-TW") return "zh-Hant";
  return code;
}

}  // namespace korva::dictation
