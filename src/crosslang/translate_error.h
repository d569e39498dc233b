// The error of every translation: the provider choice, the streamed request
// and the reading of its answer. Each kind has a fixed code that the popup,
// the write feature and the test command match on to pick a sentence for
// the user.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace korva::crosslang {

class TranslateError {
 public:
  // In the order of the code table.
  enum class Kind : std::uint8_t {
    MissingApiKey,        // text: the label of the provider without a key
    UnsupportedProvider,  // text
    InvalidApiKey,
    RateLimited,
    Overloaded,
    ModelNotFound,  // text: the model of the request
    ApiError,       // text: the provider's message; status when it came from an HTTP answer
    Timeout,
    Network,  // text: what failed
    Stream,   // text: what was wrong with the answer's events
    Interrupted,
    Truncated,
    Refused,
    Empty,
    MissingModel,  // text: the label of the selected provider without a model
  };

  static TranslateError missing_api_key(std::string label);
  static TranslateError missing_model(std::string label);
  static TranslateError unsupported_provider(std::string text);
  static TranslateError model_not_found(std::string model);
  static TranslateError api_error(std::string message, std::optional<std::uint16_t> status = std::nullopt);
  static TranslateError network(std::string text);
  static TranslateError stream(std::string text);
  // A kind without payload.
  explicit TranslateError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "missing_api_key", "unsupported_provider", ... whatever the payload.
  std::string_view code() const;
  // The label, model, message or description; empty for the other kinds.
  const std::string& text() const { return text_; }
  std::optional<std::uint16_t> status() const { return status_; }
  // The code with its payload, for logs: "api_error (500): boom", "network: could not connect".
  std::string display() const;

  // The same error with `status` as its HTTP status (ApiError only).
  TranslateError with_status(std::uint16_t status) const;

  friend bool operator==(const TranslateError&, const TranslateError&) = default;

 private:
  Kind kind_;
  std::string text_;
  std::optional<std::uint16_t> status_;
};

// For test failures: the display form.
void PrintTo(const TranslateError& error, std::ostream* out);

// The text of every malformed event of an answer.
inline constexpr std::string_view kMalformedEvent = "malformed event in the response stream";

}  // namespace korva::crosslang
