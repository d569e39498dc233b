/*
 * SttError's factories fill only the fields their kind reads. code() and debug_text() look up each
 * kind's strings in one table by the kind's numeric value. truncate_with_ellipsis shortens
 * provider texts by counting UTF-8 lead bytes, so it never cuts inside a character.
 */
#include "online/stt_error.h"

#include <array>

#include <fmt/format.h>

#include "base/debug_form.h"

namespace korva::online {

namespace {

// name is the variant name that debug_text prints; code is the stable string that code() returns.
struct KindNames {
  std::string_view name;
  std::string_view code;
};

// Indexed by the numeric value of Kind, so the entries must keep the enum's order. Note that Api
// maps to "api_error", not "api".
constexpr std::array<KindNames, 14> kKinds = {{
    {"MissingApiKey", "missing_api_key"},
    {"MissingEndpoint", "missing_endpoint"},
    {"InvalidApiKey", "invalid_api_key"},
    {"RateLimited", "rate_limited"},
    {"QuotaExceeded", "quota_exceeded"},
    {"Overloaded", "overloaded"},
    {"AudioTooLong", "audio_too_long"},
    {"AudioTooShort", "audio_too_short"},
    {"ModelNotFound", "model_not_found"},
    {"Api", "api_error"},
    {"Timeout", "timeout"},
    {"Network", "network"},
    {"BadResponse", "bad_response"},
    {"Empty", "empty"},
}};

// True for bytes of the form 10xxxxxx, the UTF-8 continuation bytes. Counting skips them, so each
// character counts once, at its lead byte.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

SttError SttError::missing_api_key(std::string provider) {
  SttError e(Kind::MissingApiKey);
  e.text_ = std::move(provider);
  return e;
}

SttError SttError::audio_too_long(std::uint32_t seconds, std::uint32_t max_seconds) {
  SttError e(Kind::AudioTooLong);
  e.seconds_ = seconds;
  e.max_seconds_ = max_seconds;
  return e;
}

SttError SttError::model_not_found(std::string model) {
  SttError e(Kind::ModelNotFound);
  e.text_ = std::move(model);
  return e;
}

SttError SttError::api(std::optional<std::uint16_t> status, std::string message) {
  SttError e(Kind::Api);
  e.status_ = status;
  e.text_ = std::move(message);
  return e;
}

SttError SttError::network(std::string text) {
  SttError e(Kind::Network);
  e.text_ = std::move(text);
  return e;
}

// No bounds check, so kind_ must be one of the fourteen declared kinds.
std::string_view SttError::code() const { return kKinds[static_cast<std::size_t>(kind_)].code; }

std::string SttError::debug_text() const {
  std::string_view name = kKinds[static_cast<std::size_t>(kind_)].name;
  switch (kind_) {
    case Kind::MissingApiKey: return fmt::format("{} {{ provider: {} }}", name, debug_quote(text_));
    case Kind::AudioTooLong:
      return fmt::format("{} {{ seconds: {}, max_seconds: {} }}", name, seconds_, max_seconds_);
    case Kind::ModelNotFound: return fmt::format("{} {{ model: {} }}", name, debug_quote(text_));
    case Kind::Api: {
      // A present status is wrapped by debug_some; an absent one prints kDebugNone.
      std::string status = status_ ? debug_some(std::to_string(*status_)) : std::string(kDebugNone);
      return fmt::format("{} {{ status: {}, message: {} }}", name, status, debug_quote(text_));
    }
    // Network is the one kind printed in tuple form, Name("text"), rather than with braced fields.
    case Kind::Network: return fmt::format("{}({})", name, debug_quote(text_));
    // Kinds without fields print as their bare name, for example "Timeout".
    default: return std::string(name);
  }
}

// When the lead byte of character 301 is reached (chars == 300), the text is cut just before it
// and "…" is added. For example, 301 ASCII bytes stop at i = 300 and give 300 bytes plus "…". Text
// of exactly 300 characters, or empty text, leaves the loop and comes back whole, with no
// ellipsis.
std::string truncate_with_ellipsis(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuation(text[i])) continue;
    if (chars == kProviderMessageChars) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}

}  // namespace korva::online
