#include "dictation/speak_routing.h"

#include "base/log.h"
#include "crosslang/language_tags.h"
#include "popup/user_texts.h"

namespace korva::dictation {

namespace {

constexpr std::string_view kVoiceTarget = "korva_app_lib::korva::voice";

// Until the voice settings exist every speak take is transcribed locally in the
// language the engine hears, and a refusal (which the local engine never gives)
// is only logged.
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
  void show_refusal(const online::SttError& error, bool) override {
    log::info(kVoiceTarget, "korva speak: message not shown (no popup): {}", error.code());
  }

 private:
  shell::WeakApp app_;
};

}  // namespace

void SpeakRouting::write_transcript(const std::string& text, SteadyTime, SteadyTime) {
  log::info(kVoiceTarget, "korva speak: no speak feature to write the transcript ({} bytes); it is dropped",
            text.size());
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
