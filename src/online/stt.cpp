/*
 * Uploads recorded audio to a provider's "/audio/transcriptions" endpoint and turns the answer
 * into a transcript or an SttError. transcribe_online measures the take and encodes the samples.
 * It then builds a multipart form by hand (text parts, the audio file, the closing boundary) and
 * checks the upload limit for built-in providers. Last, it posts the form through SttClient's
 * pooled client with a timeout scaled to the audio length. Transport failures map through
 * stt_error_from_http, non-success statuses through classify_refusal, and success bodies through
 * transcription_text. warm_up_stt_connection sends a GET to the models list and ignores its
 * result.
 */
#include "online/stt.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "online/upload_audio.h"

namespace korva::online {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kTranscriptionsPath = "/audio/transcriptions";
// This is added to the rounded-up audio length to form the request timeout. For example, a 12.3 s
// take gets 13 s + 30 s = 43 s.
constexpr auto kRequestSlack = std::chrono::seconds(30);
constexpr auto kWarmUpTimeout = std::chrono::seconds(5);
constexpr std::string_view kCrLf = "\r\n";

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::uint64_t elapsed_ms(steady_clock::time_point since) {
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now() - since).count());
}

// The first `max` characters (Unicode scalar values) of `s`.
std::string first_chars(std::string_view s, std::size_t max) {
  // Only lead bytes are counted; bytes of the form 10xxxxxx continue a UTF-8 sequence and are
  // never a cut point. For example, "héllo" with max 2 gives "hé", which is 3 bytes.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == max) return std::string(s.substr(0, i));
    ++chars;
  }
  return std::string(s);
}

// Each text part is its header, a blank line, the value, then CRLF. The next part's "--boundary"
// line follows directly.
void write_text_part(MultipartForm& form, std::string_view name, std::string_view value) {
  write_part_header(form, name, std::nullopt, std::nullopt);
  form.body += value;
  form.body += kCrLf;
}

// The recognised text of a success body: an object with the string member
// "text" (once), or an array holding only that string.
std::optional<std::string> transcription_text(std::string_view body) {
  // Unparsable JSON gives none, as does an array of any other size or element, an object with no
  // "text", or a non-string "text". The caller reports none as BadResponse.
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  const json::Node& root = *parsed;
  if (root.kind == json::Kind::Array) {
    if (root.items.size() != 1 || root.items[0].kind != json::Kind::String) return std::nullopt;
    return root.items[0].text;
  }
  if (root.kind != json::Kind::Object) return std::nullopt;
  static constexpr std::string_view kFields[] = {"text"};
  std::optional<std::string> text;
  auto walked = json::for_each_field(root, kFields, [&](std::size_t, const json::Member& m) -> json::Result<void> {
    if (m.value.kind != json::Kind::String) return std::unexpected(json::Error{"not a string", {}});
    text = m.value.text;
    return {};
  });
  if (!walked) return std::nullopt;
  return text;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string_view label(SttProvider provider) {
  switch (provider) {
    case SttProvider::OpenAi: return "OpenAI";
    case SttProvider::Groq: return "Groq";
    case SttProvider::Custom: return "Custom";
  }
  // This is reached only for a value outside the enumerators, which is treated like Custom, as in
  // the functions below.
  return "Custom";
}

std::string_view stored_name(SttProvider provider) {
  switch (provider) {
    case SttProvider::OpenAi: return "openai";
    case SttProvider::Groq: return "groq";
    case SttProvider::Custom: return "custom";
  }
  return "custom";
}

std::string_view key_name(SttProvider provider) {
  switch (provider) {
    case SttProvider::OpenAi: return "openai";
    case SttProvider::Groq: return "groq";
    // The custom provider's key is stored under a name that differs from its stored name.
    case SttProvider::Custom: return "custom_stt";
  }
  return "custom_stt";
}

std::string_view default_stt_model(SttProvider provider) {
  switch (provider) {
    case SttProvider::OpenAi: return "gpt-4o-mini-transcribe";
    case SttProvider::Groq: return "whisper-large-v3-turbo";
    case SttProvider::Custom: return "whisper-1";
  }
  return "whisper-1";
}

bool uploads_flac(SttProvider provider) { return provider != SttProvider::Custom; }

std::string_view builtin_base_url(SttProvider provider) {
  switch (provider) {
    case SttProvider::OpenAi: return "https://api.openai.com/v1";
    case SttProvider::Groq: return "https://api.groq.com/openai/v1";
    case SttProvider::Custom: return "";
  }
  return "";
}

SttClient::SttClient() : slot_(HttpProfile{std::chrono::seconds(10), std::chrono::seconds(90), std::chrono::seconds(15)}) {}

// When the slot can't build its client, that failure is mapped like any transport error.
std::expected<std::shared_ptr<HttpClient>, SttError> SttClient::http() {
  auto client = slot_.get();
  if (!client) return std::unexpected(stt_error_from_http(client.error()));
  return *client;
}

SttError stt_error_from_http(const HttpError& error) {
  // Time-outs and oversized answers are checked before the error kind, so they take precedence
  // over a Connect or Body kind.
  if (error.is_timeout()) return SttError(SttError::Kind::Timeout);
  // The service answered, with something that is no transcription.
  if (error.is_oversized()) return SttError(SttError::Kind::BadResponse);
  std::string text;
  switch (error.kind()) {
    case HttpError::Kind::Connect: text = "could not connect"; break;
    case HttpError::Kind::Request: text = "the request could not be sent"; break;
    case HttpError::Kind::Body:
    case HttpError::Kind::Decode: text = "the connection broke while reading the answer"; break;
    default: text = "network error"; break;
  }
  // Only the first cause is appended, shortened by truncate_with_ellipsis.
  if (!error.causes().empty()) text += ": " + truncate_with_ellipsis(error.causes().front());
  return SttError::network(std::move(text));
}

// An empty or white-space key gives an empty optional, meaning no Authorization header, rather
// than an error. A non-empty key is used trimmed.
std::expected<std::optional<std::string>, SttError> bearer_value(std::string_view api_key) {
  std::string key = text::trim(api_key);
  if (key.empty()) return std::optional<std::string>();
  std::string value = "Bearer " + key;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // Control characters other than tab, and DEL, are rejected. A trailing newline is already
    // trimmed, but a key with an inner newline fails here.
    if ((u < 0x20 && c != '\t') || u == 0x7f) return std::unexpected(SttError(SttError::Kind::InvalidApiKey));
  }
  return std::optional<std::string>(std::move(value));
}

SttError classify_refusal(long status, std::string_view body, const SttEndpoint& endpoint, std::uint32_t seconds) {
  std::string code;
  std::string message;
  // The message comes from error.message, a string "error", or a top-level "message", in that
  // order. A non-JSON body is used whole, trimmed.
  nlohmann::json parsed = json::parse_document(body);
  if (parsed.is_discarded()) {
    message = text::trim(body);
  } else {
    const nlohmann::json* e = nullptr;
    if (parsed.is_object()) {
      auto it = parsed.find("error");
      if (it != parsed.end()) e = &*it;
    }
    if (e && e->is_object()) {
      auto c = e->find("code");
      auto t = e->find("type");
      // A non-empty string code is used first; an empty or missing code falls back to "type".
      if (c != e->end() && c->is_string() && !c->get<std::string>().empty()) code = c->get<std::string>();
      else if (t != e->end() && t->is_string()) code = t->get<std::string>();
    }
    if (e && e->is_object() && e->contains("message") && (*e)["message"].is_string()) {
      message = (*e)["message"].get<std::string>();
    } else if (e && e->is_string()) {
      message = e->get<std::string>();
    } else if (parsed.is_object() && parsed.contains("message") && parsed["message"].is_string()) {
      message = parsed["message"].get<std::string>();
    }
  }
  message = truncate_with_ellipsis(message);
  std::string lowered = text::ascii_lower(message);
  // Quota is detected from the code or the lowered message text. It splits 429 into QuotaExceeded
  // or RateLimited, and it also decides statuses that the switch doesn't list.
  bool quota = code == "insufficient_quota" || code == "billing_not_active" ||
               code == "billing_hard_limit_reached" || contains(lowered, "exceeded your current quota");
  using K = SttError::Kind;
  // Known statuses decide first, and only other statuses reach the message checks. For example, a
  // 400 whose message contains "too short" gives AudioTooShort.
  switch (status) {
    case 401:
    case 403: return SttError(K::InvalidApiKey);
    case 402: return SttError(K::QuotaExceeded);
    case 404: return SttError::model_not_found(endpoint.model);
    case 408: return SttError(K::Timeout);
    case 413: return SttError::audio_too_long(seconds, 0);
    case 429: return SttError(quota ? K::QuotaExceeded : K::RateLimited);
    case 503:
    case 529: return SttError(K::Overloaded);
    case 504: return SttError(K::Timeout);
    default: break;
  }
  if (quota) return SttError(K::QuotaExceeded);
  if (contains(lowered, "too short")) return SttError(K::AudioTooShort);
  if (contains(lowered, "too long") || contains(lowered, "too large") || contains(lowered, "maximum content size")) {
    return SttError::audio_too_long(seconds, 0);
  }
  // Anything else keeps the status and the truncated message.
  return SttError::api(static_cast<std::uint16_t>(status), std::move(message));
}

std::optional<std::string> stt_language_code(std::string_view tag) {
  std::string trimmed = text::trim(tag);
  std::string_view primary = trimmed;
  // Only the part before the first '_' or '-' counts. For example, "en-US" gives "en" and "pt_BR"
  // gives "pt", while "und" or "e" give none.
  primary = primary.substr(0, primary.find_first_of("_-"));
  std::string code = text::ascii_lower(primary);
  if (code.size() < 2 || code.size() > 3 || code == "und") return std::nullopt;
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
  return code;
}

TakeLength take_length(std::size_t samples) {
  TakeLength t;
  // The milliseconds are floored and the seconds rounded up. For example, 1.5 × kUploadSampleRate
  // samples give 1500 ms and 2 s.
  t.audio_ms = static_cast<std::uint64_t>(samples) * 1000 / kUploadSampleRate;
  t.seconds = static_cast<std::uint32_t>((t.audio_ms + 999) / 1000);
  return t;
}

std::string stt_request_url(std::string_view base_url) {
  std::string_view base = without_trailing_slashes(base_url);
  // A base URL that already ends with the path is used as it is, so both ".../v1" and
  // ".../v1/audio/transcriptions" work.
  if (base.ends_with(kTranscriptionsPath)) return std::string(base);
  return std::string(base) + std::string(kTranscriptionsPath);
}

std::string stt_warm_up_url(std::string_view base_url) {
  std::string_view base = without_trailing_slashes(base_url);
  while (base.ends_with(kTranscriptionsPath)) base.remove_suffix(kTranscriptionsPath.size());
  return std::string(base) + "/models";
}

std::string multipart_boundary(WallTime now) {
  // Times before the epoch clamp to 0, and the count is written as 32 hex digits.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::uint64_t value = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  return fmt::format("----korva-stt-{:032x}", value);
}

void write_part_header(MultipartForm& form, std::string_view name, std::optional<std::string_view> file_name,
                       std::optional<std::string_view> media_type) {
  std::string& b = form.body;
  b += "--";
  b += form.boundary;
  b += kCrLf;
  b += "Content-Disposition: form-data; name=\"";
  b += name;
  b += '"';
  if (file_name) {
    b += "; filename=\"";
    b += *file_name;
    b += '"';
  }
  b += kCrLf;
  // Text parts pass no media type, so they get no Content-Type line. The blank line that follows
  // ends the part's headers.
  if (media_type) {
    b += "Content-Type: ";
    b += *media_type;
    b += kCrLf;
  }
  b += kCrLf;
}

std::expected<OnlineTranscript, SttError> transcribe_online(SttClient& client, const SttEndpoint& endpoint,
                                                            std::span<const float> samples,
                                                            const SttOptions& options, const HttpCancel& cancel) {
  const TakeLength length = take_length(samples.size());
  // Takes that are too short fail before any encoding or network work.
  if (samples.size() < kMinOnlineSamples) return std::unexpected(SttError(SttError::Kind::AudioTooShort));

  auto encode_start = steady_clock::now();
  UploadAudio audio = encode_upload_audio(samples, endpoint.use_flac);
  const std::uint64_t encode_ms = elapsed_ms(encode_start);

  std::optional<std::string> language;
  // A tag that can't be used sends no language part and is logged as "auto".
  if (options.language) language = stt_language_code(*options.language);
  std::optional<std::string> prompt;
  if (options.prompt) {
    std::string trimmed = text::trim(*options.prompt);
    // The prompt is trimmed, then cut to kMaxPromptChars characters, never in the middle of a
    // character. A blank prompt sends no part.
    if (!trimmed.empty()) prompt = first_chars(trimmed, kMaxPromptChars);
  }

  MultipartForm form;
  form.boundary = multipart_boundary(std::chrono::system_clock::now());
  write_text_part(form, "model", endpoint.model);
  write_text_part(form, "response_format", "json");
  if (language) write_text_part(form, "language", *language);
  if (prompt) write_text_part(form, "prompt", *prompt);
  form.body.reserve(form.body.size() + audio.bytes.size() + 256);
  if (audio.is_flac) write_part_header(form, "file", "audio.flac", "audio/flac");
  else write_part_header(form, "file", "audio.wav", "audio/wav");
  form.body.append(reinterpret_cast<const char*>(audio.bytes.data()), audio.bytes.size());
  form.body += kCrLf;
  form.body += "--" + form.boundary + "--";
  form.body += kCrLf;
  const std::uint64_t body_size = form.body.size();

  // Only built-in providers are checked against kUploadLimitBytes. max_seconds scales the audio
  // length by the share of the body that fits the limit. For example, 60000 ms in a body twice the
  // limit gives 30 s.
  if (endpoint.provider != SttProvider::Custom && body_size > kUploadLimitBytes) {
    auto max_seconds = static_cast<std::uint32_t>((length.audio_ms * kUploadLimitBytes / body_size) / 1000);
    return std::unexpected(SttError::audio_too_long(length.seconds, max_seconds));
  }

  auto http = client.http();
  if (!http) return std::unexpected(http.error());

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = stt_request_url(endpoint.base_url);
  request.headers = {{"Content-Type", "multipart/form-data; boundary=" + form.boundary},
                     {"Accept", "application/json"},
                     {"User-Agent", std::string(kUserAgent)}};
  request.timeout = std::chrono::seconds(length.seconds) + kRequestSlack;
  request.max_body_bytes = kMaxAnswerBytes;
  request.body = std::move(form.body);
  auto bearer = bearer_value(endpoint.api_key);
  if (!bearer) return std::unexpected(bearer.error());
  if (*bearer) request.headers.push_back({"Authorization", **bearer, true});

  const std::string_view provider = label(endpoint.provider);
  log::debug(kSttLogTarget, "korva stt: {} {} ({} ms of audio, {} bytes, language {})", provider, endpoint.model,
             length.audio_ms, body_size, language.value_or("auto"));

  auto send_start = steady_clock::now();
  auto response = (*http)->send(request, cancel);
  if (!response) return std::unexpected(stt_error_from_http(response.error()));
  // The body is read before the status check, so refusals and successes share kMaxAnswerBytes. An
  // oversized answer is logged and then mapped to BadResponse.
  auto body = response->text();
  if (!body) {
    if (body.error().is_oversized())
      log::warn(kSttLogTarget, "korva stt: {} {} answered with more than {} bytes; the answer is dropped", provider,
                endpoint.model, kMaxAnswerBytes);
    return std::unexpected(stt_error_from_http(body.error()));
  }
  // request_ms covers sending and reading the body, not encoding.
  const std::uint64_t request_ms = elapsed_ms(send_start);

  if (!response->success()) {
    SttError error = classify_refusal(response->status, *body, endpoint, length.seconds);
    log::info(kSttLogTarget, "korva stt: {} {} failed with {} ({}) after {} ms", provider, endpoint.model,
              response->status, error.code(), request_ms);
    return std::unexpected(std::move(error));
  }
  auto text = transcription_text(*body);
  if (!text) return std::unexpected(SttError(SttError::Kind::BadResponse));
  std::string trimmed = text::trim(*text);
  // A text of only white space is reported as Empty, not BadResponse.
  if (trimmed.empty()) return std::unexpected(SttError(SttError::Kind::Empty));
  log::info(kSttLogTarget, "korva stt: {} {}: {} ms of audio, {} bytes, encode {} ms, request {} ms, {} chars",
            provider, endpoint.model, length.audio_ms, body_size, encode_ms, request_ms, text::char_count(trimmed));
  return OnlineTranscript{std::move(trimmed), std::move(language), length.audio_ms, body_size, encode_ms, request_ms};
}

// Sends a GET to the models list with a 5 s limit and ignores every outcome. A missing client
// returns early, and a bad key just sends no Authorization header.
void warm_up_stt_connection(SttClient& client, const SttEndpoint& endpoint) {
  auto http = client.http();
  if (!http) return;
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = stt_warm_up_url(endpoint.base_url);
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.timeout = kWarmUpTimeout;
  request.max_body_bytes = kMaxAnswerBytes;
  auto bearer = bearer_value(endpoint.api_key);
  if (bearer && *bearer) request.headers.push_back({"Authorization", **bearer, true});
  (void)(*http)->send(request);
}

}  // namespace korva::online
