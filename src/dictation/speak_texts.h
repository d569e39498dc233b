// The words of a speak take: what the person reads when online recognition
// fails (English or French), how a transcript was obtained, and the failure
// of a speak transcription as logs show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "online/stt_error.h"
#include "popup/user_texts.h"

namespace korva::dictation {

// How a speak transcript was obtained. `online_failure` is set only for a
// local transcription that replaced a failed online one: the online error's
// code ("rate_limited", ...).
struct SpeakTranscriptOrigin {
  enum class Kind { Local, Online, LocalAfterOnlineFailure };
  Kind kind = Kind::Local;
  std::string online_failure;

  static SpeakTranscriptOrigin local() { return {}; }
  static SpeakTranscriptOrigin online() { return {Kind::Online, {}}; }
  static SpeakTranscriptOrigin local_after(const online::SttError& error) {
    return {Kind::LocalAfterOnlineFailure, std::string(error.code())};
  }
  friend bool operator==(const SpeakTranscriptOrigin&, const SpeakTranscriptOrigin&) = default;
};

// "locally", "online", "locally after an online failure (rate_limited)".
std::string describe_voice_engine(const SpeakTranscriptOrigin& origin);

// Why a speak take produced no text: the online service's error, or the
// local engine's error text.
struct SpeakTranscriptionError {
  std::optional<online::SttError> online;  // set: an online failure
  std::string local;                       // the local failure's text otherwise

  static SpeakTranscriptionError online_failure(online::SttError error) { return {std::move(error), {}}; }
  static SpeakTranscriptionError local_failure(std::string text) { return {std::nullopt, std::move(text)}; }
  // `Online(RateLimited)` or `Local("model not loaded")`.
  std::string debug_text() const;
};

// The text shown to the person for an online recognition failure, in French
// when `french` is set, else in English. The numbers and messages some errors
// carry are never shown.
std::string stt_error_user_text(bool french, const online::SttError& error);

// Whether an interface language setting asks for the French texts: the popup's
// one rule ("fr", "fr-CA", "FR-ca", ...).
using popup::speaks_french;

}  // namespace korva::dictation
