// Online speech-to-text: one take sent to an OpenAI-compatible
// "/audio/transcriptions" endpoint as a multipart form, its answer mapped to
// text or to an SttError, and the warm-up request that opens a connection
// while the take is still being recorded.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "online/http.h"
#include "online/stt_error.h"

namespace korva::online {

inline constexpr std::string_view kSttLogTarget = "korva_app_lib::korva::stt";

// Takes shorter than 100 ms are refused without a request.
inline constexpr std::size_t kMinOnlineSamples = 1600;
// Largest request body sent to openai and groq (not applied to custom servers).
inline constexpr std::uint64_t kUploadLimitBytes = 26'214'400;
inline constexpr std::size_t kMaxPromptChars = 800;

// The online transcription services: two public ones and any server with an
// OpenAI-compatible "/audio/transcriptions" route.
enum class SttProvider { OpenAi, Groq, Custom };
// "OpenAI", "Groq", "Custom".
std::string_view label(SttProvider provider);
// The stored names "openai", "groq", "custom".
std::string_view stored_name(SttProvider provider);
// The entry of the settings' API keys that holds the provider's key: "openai",
// "groq" (shared with the language-model providers of those ids) and
// "custom_stt" (apart from the post-processing provider "custom").
std::string_view key_name(SttProvider provider);
// The model used when the person names none.
std::string_view default_stt_model(SttProvider provider);
// Takes go up as FLAC, except to custom servers, which may not read it.
bool uploads_flac(SttProvider provider);
// The public service's base URL; empty for custom, where the person names it.
std::string_view builtin_base_url(SttProvider provider);

// Where a take goes, resolved from the voice settings before the request.
struct SttEndpoint {
  std::string base_url;
  std::string api_key;  // trimmed; may be empty only for custom
  std::string model;    // trimmed, never empty: the provider's default when the person chose none
  bool use_flac = true; // upload FLAC rather than WAV
  SttProvider provider = SttProvider::OpenAi;
  friend bool operator==(const SttEndpoint&, const SttEndpoint&) = default;
};

struct SttOptions {
  std::optional<std::string> language;  // a language tag; none: the service detects it
  std::optional<std::string> prompt;    // vocabulary and spelling hints
};

struct OnlineTranscript {
  std::string text;                     // trimmed, never empty
  std::optional<std::string> language;  // the code sent in the form
  std::uint64_t audio_ms = 0;
  std::uint64_t bytes = 0;              // size of the whole request body
  std::uint64_t encode_ms = 0;
  std::uint64_t request_ms = 0;         // from sending until the whole answer was read
};

// The one HTTP client of online transcription (10 s to connect, idle pooled
// connections kept 90 s, TCP keep-alive 15 s), built on first use.
class SttClient {
 public:
  SttClient();
  // The client, or the error its failed build maps to (tried again next call).
  std::expected<std::shared_ptr<HttpClient>, SttError> http();

 private:
  HttpClientSlot slot_;
};

// Sends one take and returns its text. Runs on the calling thread; `cancel`
// abandons the exchange (the result is then a Network error).
std::expected<OnlineTranscript, SttError> transcribe_online(SttClient& client, const SttEndpoint& endpoint,
                                                            std::span<const float> samples,
                                                            const SttOptions& options,
                                                            const HttpCancel& cancel = HttpCancel());

// GET base + "/models" with a 5 s limit, its answer dropped: the connection it
// opens stays in the client's pool for the take's upload. Reports nothing.
void warm_up_stt_connection(SttClient& client, const SttEndpoint& endpoint);

// Timeout for a time-out of any step, else Network with what failed.
SttError stt_error_from_http(const HttpError& error);

// "Bearer " and the trimmed key; none for an empty key; InvalidApiKey when
// the value would hold a control character other than tab.
std::expected<std::optional<std::string>, SttError> bearer_value(std::string_view api_key);

// The error of a refused request (status outside 2xx) from its body.
SttError classify_refusal(long status, std::string_view body, const SttEndpoint& endpoint, std::uint32_t seconds);

// The language sent for a tag: its primary subtag in lower case when that is
// two or three letters a-z and not "und"; else none (the service detects it).
std::optional<std::string> stt_language_code(std::string_view tag);

struct TakeLength {
  std::uint64_t audio_ms = 0;  // samples x 1000 / 16000, rounded down
  std::uint32_t seconds = 0;   // audio_ms in whole seconds, rounded up
};
TakeLength take_length(std::size_t samples);

// The request URL: the base without trailing "/", and "/audio/transcriptions"
// unless it already ends so. The warm-up URL: the base without trailing "/"
// and "/audio/transcriptions", then "/models".
std::string stt_request_url(std::string_view base_url);
std::string stt_warm_up_url(std::string_view base_url);

// "----korva-stt-" and the wall-clock time in nanoseconds as 32 hex digits.
std::string multipart_boundary(WallTime now);

// A multipart form being built in memory.
struct MultipartForm {
  std::string boundary;
  std::string body;
};
// Appends the opening line and the part's header lines up to the blank line.
void write_part_header(MultipartForm& form, std::string_view name, std::optional<std::string_view> file_name,
                       std::optional<std::string_view> media_type);

}  // namespace korva::online
