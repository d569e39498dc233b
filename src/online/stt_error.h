// The error of online speech recognition, with the stable code of every kind
// that the settings page and the dictation actions match on, and the
// shortening of provider error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva::online {

class SttError {
 public:
  // In the order of the code table and of the debug rendering.
  enum class Kind : std::uint8_t {
    MissingApiKey,    // provider: the provider's label
    MissingEndpoint,
    InvalidApiKey,
    RateLimited,
    QuotaExceeded,
    Overloaded,
    AudioTooLong,     // seconds, max_seconds (0: the server did not say)
    AudioTooShort,
    ModelNotFound,    // model
    Api,              // status, message
    Timeout,
    Network,          // text: what failed, with detail
    BadResponse,
    Empty,
  };

  static SttError missing_api_key(std::string provider);
  static SttError audio_too_long(std::uint32_t seconds, std::uint32_t max_seconds);
  static SttError model_not_found(std::string model);
  static SttError api(std::optional<std::uint16_t> status, std::string message);
  static SttError network(std::string text);
  // A kind without fields.
  explicit SttError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // "missing_api_key", "missing_endpoint", ... ("api_error" for Api).
  std::string_view code() const;
  // The variant's name with its fields, as logs show it:
  // `AudioTooLong { seconds: 5, max_seconds: 0 }`, `Network("could not connect")`.
  std::string debug_text() const;

  const std::string& provider() const { return text_; }  // MissingApiKey
  const std::string& model() const { return text_; }     // ModelNotFound
  const std::string& message() const { return text_; }   // Api, Network
  std::uint32_t seconds() const { return seconds_; }
  std::uint32_t max_seconds() const { return max_seconds_; }
  std::optional<std::uint16_t> status() const { return status_; }

  friend bool operator==(const SttError&, const SttError&) = default;

 private:
  Kind kind_;
  std::string text_;
  std::uint32_t seconds_ = 0;
  std::uint32_t max_seconds_ = 0;
  std::optional<std::uint16_t> status_;
};

inline constexpr std::size_t kProviderMessageChars = 300;

// The first 300 characters (Unicode scalar values) of `text`, followed by "…"
// when it had more.
std::string truncate_with_ellipsis(std::string_view text);

}  // namespace korva::online
