// How a speak take is routed when it starts: in which language the person
// speaks, which engine will transcribe it (the local model, an online provider,
// or nothing, with the reason), and how a refusal is told. The voice settings,
// the online providers and the speak feature live in the cross-language
// feature set; until it fills this port the defaults apply: the local engine,
// no known spoken language, the interface's language, refusals shown in the
// popup, and transcripts logged by their length and never written anywhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "online/stt.h"
#include "online/stt_error.h"
#include "shell/app.h"

namespace korva::dictation {

// What a speak take is transcribed with.
struct VoiceEngine {
  enum class Kind { Local, Online, Unavailable };
  Kind kind = Kind::Local;
  // Online: the provider's display name ("OpenAI", "Groq", "Custom"), the
  // model, and whether the local model may take over when the provider fails.
  std::string provider;
  std::string model;
  bool local_fallback = false;
  // Unavailable: why nothing can transcribe.
  std::optional<online::SttError> error;
  // Online: where the take is sent (address, key, model, upload format).
  korva::online::SttEndpoint request;

  static VoiceEngine local() { return {}; }
  static VoiceEngine online(std::string provider, std::string model, bool local_fallback) {
    return {Kind::Online, std::move(provider), std::move(model), local_fallback, std::nullopt, {}};
  }
  static VoiceEngine online(korva::online::SttEndpoint request, bool local_fallback) {
    VoiceEngine engine{Kind::Online, std::string(korva::online::label(request.provider)), request.model,
                       local_fallback, std::nullopt, {}};
    engine.request = std::move(request);
    return engine;
  }
  static VoiceEngine unavailable(online::SttError error) {
    return {Kind::Unavailable, {}, {}, false, std::move(error), {}};
  }
};

class SpeakRouting {
 public:
  virtual ~SpeakRouting() = default;
  // The person's spoken language as stored (any tag), possibly empty.
  virtual std::string effective_spoken_language() = 0;
  virtual VoiceEngine resolve_voice_engine() = 0;
  // One warm-up request to an online take's provider. The start runs it on
  // the task pool and never looks at its outcome.
  virtual void prewarm(const VoiceEngine& engine) = 0;
  // The person reads French rather than English texts.
  virtual bool ui_speaks_french() = 0;
  // Tells the person, next to the cursor, why the take cannot be transcribed
  // or why its transcription failed.
  virtual void show_refusal(const online::SttError& error, bool french) = 0;
  // Writes a finished speak transcript into the conversation (translated),
  // on the thread "korva-speak" that the take starts for it. `speech_ended`
  // is the take's stop, `ready` the moment the transcript was there. By
  // default the transcript is only counted in the log.
  virtual void write_transcript(const std::string& text, SteadyTime speech_ended, SteadyTime ready);
};

// The routing of the running application: the one in the managed state, else
// the defaults described above.
std::shared_ptr<SpeakRouting> speak_routing(const shell::App& app);

// Shows `message` as a finished voice error in the translation popup next to
// the mouse cursor, addressed to the person's own language: the popup's way of
// saying why a speak take was not transcribed.
void show_voice_error_popup(const shell::App& app, const std::string& message);

// The language a speak take records with: the spoken language normalised,
// with Chinese told apart by script ("zh" → "zh-Hans", "zh-TW" → "zh-Hant"),
// and "auto" when no language is known.
std::string speak_take_language(std::string_view spoken);

}  // namespace korva::dictation
