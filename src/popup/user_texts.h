// What the person reads when a read, write or speak action fails. Failures of
// the cross-language features travel as a text made of a kind, ": " and a
// detail ("api_error: quota exceeded"); only the kind decides the sentence the
// popup shows, in English or in French. The detail goes to the logs, and for
// "api_error" alone into the sentence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace korva::popup {

// The kinds the texts know: the translation engine's first, in its order,
// then the feature set's own. Any other kind reads as `Other`.
enum class FailureKind {
  MissingApiKey,
  UnsupportedProvider,
  InvalidApiKey,
  RateLimited,
  Overloaded,
  ModelNotFound,
  ApiError,
  Timeout,
  Network,
  Stream,
  Interrupted,
  Truncated,
  Refused,
  Empty,
  MissingModel,
  EmptyField,
  BackFailed,
  InputFailed,
  NothingToRead,
  NothingSelected,
  PasteFailed,
  AlreadyInLanguage,
  ElevatedWindow,
  UnsupportedTarget,
  UnsupportedPlatform,
  SecureField,
  NoTarget,
  WindowChanged,
  Other,
};

// The kind's wire name ("missing_api_key", ...); "" for `Other`.
std::string_view failure_kind_name(FailureKind kind);
// The kind of a wire name, matched exactly (case counts); `Other` otherwise.
FailureKind failure_kind(std::string_view name);

// The kind of a failure text: the text before its first colon, or the whole
// text when it has none ("timeout: 30 s" gives "timeout").
std::string_view kind_of_failure(std::string_view failure_text);
// The detail of a failure text: what follows the first ": " (or the first
// colon), none when the text has no colon.
std::optional<std::string_view> detail_of_failure(std::string_view failure_text);

// The sentence for `kind`: French when `french` is set. With "api_error" a
// detail that is not blank is added, trimmed, in parentheses; any other kind
// ignores the detail. A kind outside the table gets the fallback sentence.
std::string user_message(bool french, std::string_view kind, std::optional<std::string_view> detail = std::nullopt);

// Sentences added to a write failure's message.
// The caller supplied the text (a spoken message): the popup shows it to copy.
std::string_view supplied_text_suffix(bool french);
// "empty_field" and "already_in_language": the field was left alone.
std::string_view text_unchanged_suffix(bool french);

// Whether an interface language setting asks for French: trimmed and lower
// cased, it is at least two bytes long and begins with "fr" ("FR-ca" yes,
// "de-fr" and "f" no).
bool speaks_french(std::string_view app_language);
// The same for the application's current settings, read afresh.
bool ui_speaks_french(const shell::App& app);

}  // namespace korva::popup
