/*
 * Builds and formats TranslateError values. Each named factory sets the kind and its text payload,
 * and code() maps the kind to a fixed string by its position in a table. display() joins the code,
 * the status and the text for logs.
 */
#include "crosslang/translate_error.h"

#include <array>
#include <ostream>

#include <fmt/format.h>

namespace korva::crosslang {

namespace {

// Indexed by Kind's underlying value, so the entries must stay in the enum's order; each of the 15
// kinds has exactly one entry.
constexpr std::array<std::string_view, 15> kCodes = {
    "missing_api_key", "unsupported_provider", "invalid_api_key", "rate_limited", "overloaded",
    "model_not_found", "api_error",            "timeout",         "network",      "stream",
    "interrupted",     "truncated",            "refused",         "empty",        "missing_model",
};

}  // namespace

TranslateError TranslateError::missing_api_key(std::string label) {
  TranslateError e(Kind::MissingApiKey);
  e.text_ = std::move(label);
  return e;
}

TranslateError TranslateError::missing_model(std::string label) {
  TranslateError e(Kind::MissingModel);
  e.text_ = std::move(label);
  return e;
}

TranslateError TranslateError::unsupported_provider(std::string text) {
  TranslateError e(Kind::UnsupportedProvider);
  e.text_ = std::move(text);
  return e;
}

TranslateError TranslateError::model_not_found(std::string model) {
  TranslateError e(Kind::ModelNotFound);
  e.text_ = std::move(model);
  return e;
}

TranslateError TranslateError::api_error(std::string message, std::optional<std::uint16_t> status) {
  TranslateError e(Kind::ApiError);
  e.text_ = std::move(message);
  e.status_ = status;
  return e;
}

TranslateError TranslateError::network(std::string text) {
  TranslateError e(Kind::Network);
  e.text_ = std::move(text);
  return e;
}

TranslateError TranslateError::stream(std::string text) {
  TranslateError e(Kind::Stream);
  e.text_ = std::move(text);
  return e;
}

std::string_view TranslateError::code() const { return kCodes[static_cast<std::size_t>(kind_)]; }

std::string TranslateError::display() const {
  // Only an ApiError with a status shows it; otherwise a kind without text prints its code alone,
  // so Kind::Timeout gives "timeout".
  if (kind_ == Kind::ApiError && status_) return fmt::format("{} ({}): {}", code(), *status_, text_);
  if (text_.empty()) return std::string(code());
  return fmt::format("{}: {}", code(), text_);
}

TranslateError TranslateError::with_status(std::uint16_t status) const {
  TranslateError e = *this;
  // Other kinds come back unchanged, so a status is never attached to an error that is not an API
  // error.
  if (e.kind_ == Kind::ApiError) e.status_ = status;
  return e;
}

void PrintTo(const TranslateError& error, std::ostream* out) { *out << error.display(); }

}  // namespace korva::crosslang
