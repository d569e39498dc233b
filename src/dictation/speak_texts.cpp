/*
 * Turns the outcome of a speak take into words: a short phrase for how its transcript was
 * obtained, a log form of a failed transcription, and the English or French sentence shown for
 * each kind of online recognition error. The functions share no state; each maps its arguments
 * straight to a string.
 */
#include "dictation/speak_texts.h"

#include <fmt/format.h>

#include "base/debug_form.h"

namespace korva::dictation {

// Chooses the phrase by the origin's kind alone; only the replaced-online case reads
// `online_failure`, which is placed in the parentheses as it stands.
std::string describe_voice_engine(const SpeakTranscriptOrigin& origin) {
  switch (origin.kind) {
    case SpeakTranscriptOrigin::Kind::Local: return "locally";
    case SpeakTranscriptOrigin::Kind::Online: return "online";
    case SpeakTranscriptOrigin::Kind::LocalAfterOnlineFailure:
      return fmt::format("locally after an online failure ({})", origin.online_failure);
  }
  // Reached only when `kind` holds a value that no case names, and then the local wording is used.
  return "locally";
}

// The online error takes precedence: when it is set, `local` is not shown even if it holds text.
std::string SpeakTranscriptionError::debug_text() const {
  if (online) return fmt::format("Online({})", online->debug_text());
  return fmt::format("Local({})", debug_quote(local));
}

// The error's kind picks the sentence and `french` picks the language. Only a missing key and an
// unknown model put a value from the error into the text: the provider's name and the model's
// name.
std::string stt_error_user_text(bool french, const online::SttError& error) {
  using K = online::SttError::Kind;
  switch (error.kind()) {
    case K::MissingApiKey:
      return french ? fmt::format("Pour parler sans modèle de voix, ajoute ta clé {} dans les réglages de korva (Voix), "
                                  "ou télécharge un modèle de voix.",
                                  error.provider())
                    : fmt::format("To speak without a voice model, add your {} key in korva's settings (Voice), or "
                                  "download a voice model.",
                                  error.provider());
    case K::MissingEndpoint:
      return french ? "Indique l'adresse de ton serveur de transcription dans les réglages de korva (Voix)."
                    : "Set your transcription server's address in korva's settings (Voice).";
    case K::InvalidApiKey:
      return french ? "Le service de transcription refuse ta clé API. Vérifie-la dans les réglages de korva (Voix)."
                    : "The transcription service refused your API key. Check it in korva's settings (Voice).";
    case K::RateLimited:
      return french ? "Trop de demandes de transcription d'un coup : redis ton message dans un instant."
                    : "Too many transcription requests: say your message again in a moment.";
    case K::QuotaExceeded:
      return french ? "Plus de crédit chez le service de transcription. Vérifie ton compte."
                    : "No credit left with the transcription service. Check your account.";
    case K::Overloaded:
      return french ? "Le service de transcription est surchargé : redis ton message dans un instant."
                    : "The transcription service is overloaded: say your message again in a moment.";
    case K::AudioTooLong:
      return french ? "Message trop long pour la transcription en ligne : dis-le en plusieurs fois."
                    : "Message too long to transcribe online: say it in several parts.";
    // Too-short audio and an empty result get the same sentence, so the person cannot tell these
    // two apart.
    case K::AudioTooShort:
    case K::Empty: return french ? "korva n'a rien entendu." : "korva heard nothing.";
    case K::ModelNotFound:
      return french ? fmt::format("Le service de transcription ne connaît pas le modèle « {} ». Vérifie-le dans les "
                                  "réglages de korva (Voix).",
                                  error.model())
                    : fmt::format("The transcription service doesn't know the model \"{}\". Check it in korva's "
                                  "settings (Voice).",
                                  error.model());
    // An API error and an unreadable response share one sentence that asks the person to speak
    // again.
    case K::Api:
    case K::BadResponse:
      return french ? "Le service de transcription a refusé la demande : redis ton message."
                    : "The transcription service refused the request: say your message again.";
    // A timeout and a network failure both point the person to their connection.
    case K::Timeout:
    case K::Network:
      return french ? "Pas de réponse du service de transcription. Vérifie ta connexion, puis redis ton message."
                    : "No answer from the transcription service. Check your connection, then say your message "
                      "again.";
  }
  // An empty string comes back when the kind matches no case.
  return {};
}

}  // namespace korva::dictation
