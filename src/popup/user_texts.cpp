/*
 * Turns failure kinds into the sentence the popup shows, in English or French, and splits failure
 * texts of the form "kind: detail" into their two parts. One table holds each kind's wire name and
 * its two sentences, and is indexed by the kind's enum value. A name found in a failure text is
 * first mapped back to its kind by scanning that table, and the kind's row then gives the
 * sentence. Whether French is wanted comes from the interface language setting, either as given or
 * read from the application's current settings.
 */
#include "popup/user_texts.h"

#include <array>

#include "base/text.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"

namespace korva::popup {

namespace {

// One row of the table: the kind it belongs to, its wire name, and its sentence in each language.
// Several kinds share a sentence; for example, timeout and network both ask the person to check
// their connection.
struct KindText {
  FailureKind kind;
  std::string_view name;
  std::string_view english;
  std::string_view french;
};

// One row per kind, in the order of FailureKind; the last row is the
// fallback for every kind the table does not know.
constexpr std::array<KindText, 29> kTexts{{
    {FailureKind::MissingApiKey, "missing_api_key",
     "Add your API key in korva's settings (Anthropic by default).",
     "Ajoute ta clé API dans les réglages de korva (Anthropic par défaut)."},
    {FailureKind::UnsupportedProvider, "unsupported_provider",
     "This provider can't stream translations: pick another one in settings.",
     "Ce fournisseur ne permet pas la traduction en direct : choisis-en un autre dans les réglages."},
    {FailureKind::InvalidApiKey, "invalid_api_key",
     "The API key was refused. Check it in korva's settings.",
     "La clé API est refusée. Vérifie-la dans les réglages de korva."},
    {FailureKind::RateLimited, "rate_limited",
     "Too many requests: try again in a moment.",
     "Trop de demandes d'un coup : réessaie dans un instant."},
    {FailureKind::Overloaded, "overloaded",
     "The translation service is overloaded: try again in a moment.",
     "Le service de traduction est surchargé : réessaie dans un instant."},
    {FailureKind::ModelNotFound, "model_not_found",
     "The provider doesn't know this model. Check the model in settings.",
     "Ce modèle est inconnu du fournisseur. Vérifie le modèle dans les réglages."},
    {FailureKind::ApiError, "api_error",
     "The translation service refused the request.",
     "Le service de traduction a refusé la demande."},
    {FailureKind::Timeout, "timeout",
     "No answer from the translation service. Check your connection.",
     "Pas de réponse du service de traduction. Vérifie ta connexion."},
    {FailureKind::Network, "network",
     "No answer from the translation service. Check your connection.",
     "Pas de réponse du service de traduction. Vérifie ta connexion."},
    {FailureKind::Stream, "stream",
     "The translation was cut off. Try again.",
     "La traduction a été coupée en route. Réessaie."},
    {FailureKind::Interrupted, "interrupted",
     "The translation was cut off. Try again.",
     "La traduction a été coupée en route. Réessaie."},
    {FailureKind::Truncated, "truncated",
     "Message too long: the translation was cut off.",
     "Message trop long : la traduction a été coupée."},
    {FailureKind::Refused, "refused",
     "The provider declined to translate this message.",
     "Le fournisseur a refusé de traduire ce message."},
    {FailureKind::Empty, "empty",
     "The model returned nothing. Try again.",
     "Le modèle n'a rien renvoyé. Réessaie."},
    {FailureKind::MissingModel, "missing_model",
     "The selected provider has no model: choose one in korva's settings.",
     "Le fournisseur choisi n'a pas de modèle : choisis-en un dans les réglages de korva."},
    {FailureKind::EmptyField, "empty_field",
     "The field is empty: type your message, then press the shortcut.",
     "Le champ est vide : écris ton message, puis appuie sur le raccourci."},
    {FailureKind::BackFailed, "back_failed",
     "Your message is in the field, but korva couldn't translate it back: read it over before sending.",
     "Ton message est dans le champ, mais korva n'a pas pu le retraduire : relis-le avant de l'envoyer."},
    {FailureKind::InputFailed, "input_failed",
     "Couldn't send the copy keys to this app.",
     "Impossible d'envoyer les touches de copie à cette application."},
    {FailureKind::NothingToRead, "nothing_to_read",
     "Nothing selected, and no conversation korva can read on screen: select the message to translate, then press the shortcut.",
     "Rien de sélectionné, et aucune conversation lisible à l'écran : sélectionne le message à traduire, puis appuie sur le raccourci."},
    {FailureKind::NothingSelected, "nothing_selected",
     "Select the message to translate first, then press the shortcut.",
     "Sélectionne d'abord le message à traduire, puis appuie sur le raccourci."},
    {FailureKind::PasteFailed, "paste_failed",
     "Couldn't paste the translation (paste method turned off?).",
     "Impossible de coller la traduction (méthode de collage désactivée ?)."},
    {FailureKind::AlreadyInLanguage, "already_in_language",
     "Your message is already in the conversation's language.",
     "Ton message est déjà dans la langue de la conversation."},
    {FailureKind::ElevatedWindow, "elevated_window",
     "This window runs as administrator: korva can't read or write there.",
     "Cette fenêtre tourne en administrateur : korva ne peut ni y lire ni y écrire."},
    {FailureKind::UnsupportedTarget, "unsupported_target",
     "korva can't do that in this app.",
     "korva ne peut pas faire ça dans cette application."},
    {FailureKind::UnsupportedPlatform, "unsupported_platform",
     "Not available on this system yet.",
     "Pas encore disponible sur ce système."},
    {FailureKind::SecureField, "secure_field",
     "korva never touches password fields.",
     "korva ne touche pas aux champs de mot de passe."},
    {FailureKind::NoTarget, "no_target",
     "No app is in front.",
     "Aucune application au premier plan."},
    {FailureKind::WindowChanged, "window_changed",
     "The window changed while you picked the language: nothing was replaced.",
     "La fenêtre a changé pendant le choix de la langue : rien n'a été remplacé."},
    {FailureKind::Other, "",
     "Something went wrong. Try again.",
     "Quelque chose s'est mal passé. Réessaie."},
}};

// Only the count is checked: row() also relies on each row sitting at the index of its own kind,
// so a row added or moved must follow the enum's order.
static_assert(kTexts.size() == static_cast<std::size_t>(FailureKind::Other) + 1);

// Compared with the raw kind text, so a detail is only ever added for exactly "api_error", never
// for a kind that falls back to Other.
constexpr std::string_view kApiError = "api_error";

// Direct index by enum value, with no search and no bounds check; every FailureKind value, Other
// included, has its row.
const KindText& row(FailureKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

// Other's row has the empty name, so Other maps to "".
std::string_view failure_kind_name(FailureKind kind) { return row(kind).name; }

// Linear scan of the 29 rows. Other's row is skipped so that its empty name cannot be matched; ""
// and any unknown or differently cased name, such as "Timeout", all end at Other.
FailureKind failure_kind(std::string_view name) {
  for (const KindText& t : kTexts)
    if (t.kind != FailureKind::Other && t.name == name) return t.kind;
  return FailureKind::Other;
}

// When find gives npos, substr(0, npos) keeps the whole text. "api_error:quota" gives "api_error",
// and ":x" gives the empty kind, which later reads as Other.
std::string_view kind_of_failure(std::string_view failure_text) {
  return failure_text.substr(0, failure_text.find(':'));
}

// "api_error: quota" gives "quota" and "api_error:quota" gives "quota" too. Only one leading space
// is dropped, so "a:  b" gives " b". "a:" gives an empty detail rather than none.
std::optional<std::string_view> detail_of_failure(std::string_view failure_text) {
  std::size_t colon = failure_text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = failure_text.substr(colon + 1);
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  return rest;
}

// The kind text goes through failure_kind, so an unknown kind gets the fallback sentence. For
// ("api_error", " quota exceeded ") in English, the result is "The translation service refused the
// request. (quota exceeded)". A detail made only of blanks adds nothing.
std::string user_message(bool french, std::string_view kind, std::optional<std::string_view> detail) {
  const KindText& t = row(failure_kind(kind));
  std::string text(french ? t.french : t.english);
  if (kind == kApiError && detail) {
    std::string trimmed = text::trim(*detail);
    if (!trimmed.empty()) text += " (" + trimmed + ")";
  }
  return text;
}

// Appended after a space by report_write_error when the caller supplied the text.
std::string_view supplied_text_suffix(bool french) {
  return french ? "Voici ce que tu as dit, à copier." : "Here is what you said, to copy.";
}

std::string_view text_unchanged_suffix(bool french) {
  return french ? "Ton texte n'a pas été modifié." : "Your text was not changed.";
}

// Trimming comes before lowering, so " fr-FR " gives "fr-fr" and counts as French. The empty
// setting does not.
bool speaks_french(std::string_view app_language) {
  std::string code = text::to_lower(text::trim(app_language));
  return code.size() >= 2 && code.starts_with("fr");
}

// Through a reader: a speak take that ends after the end of the run asks too.
bool ui_speaks_french(const shell::App& app) {
  // A new reader is made on each call, so the answer follows the settings as they are now rather
  // than a copy held earlier.
  return speaks_french(settings::settings_reader(app)().app_language);
}

}  // namespace korva::popup
