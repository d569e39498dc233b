/*
 * Turns host audio errors into BackendFailures in two stages. initial_failure_kind maps the host's
 * kind to a coarse kind. classify_backend_failure then refines that kind from lowercased text
 * markers and from a trailing "(os error N)" status code that os_error_code parses. When the code
 * is in the known table, it also adds a plain-words explanation to the detail.
 * backend_failure_with_context puts a context phrase before the host text ahead of classification.
 * backend_failure_from_host gives realtime refusals and xruns fixed texts and kinds, so neither
 * ever reaches the text rules.
 */
#include "capture/backend_failure.h"

#include <charconv>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace korva::capture {

using platform::HostErrorKind;

namespace {

struct ExplainedCode {
  std::int32_t code;
  std::string_view name;
  std::string_view description;
};

// Each entry pairs a signed 32-bit status code with its symbolic name and description.
// classify_backend_failure stops at the first entry whose code equals the parsed one.
constexpr ExplainedCode kExplainedCodes[] = {
    {static_cast<std::int32_t>(0x88890004u), "AUDCLNT_E_DEVICE_INVALIDATED",
     "the device was removed or disabled"},
    {static_cast<std::int32_t>(0x8889000Au), "AUDCLNT_E_DEVICE_IN_USE",
     "another application has exclusive use of the device"},
    {static_cast<std::int32_t>(0x88890010u), "AUDCLNT_E_SERVICE_NOT_RUNNING",
     "the Windows Audio service is not running"},
    {static_cast<std::int32_t>(0x88890026u), "AUDCLNT_E_RESOURCES_INVALIDATED",
     "the stream's resources were invalidated"},
    {static_cast<std::int32_t>(0x80070490u), "ERROR_NOT_FOUND",
     "the audio endpoint is gone (the Windows Audio service restarted?)"},
};

// Both codes also appear in the table. For a failure still of kind Other, either one turns the
// kind into Invalidated.
constexpr std::int32_t kNotFoundCode = static_cast<std::int32_t>(0x80070490u);
constexpr std::int32_t kServiceNotRunningCode = static_cast<std::int32_t>(0x88890010u);

// Lowercases under the root locale, so the marker matching below does not depend on the user's
// locale. ICU takes the length as int32_t, hence the cast.
std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

BackendFailureKind initial_failure_kind(HostErrorKind kind) {
  switch (kind) {
    case HostErrorKind::DeviceBusy: return BackendFailureKind::Busy;
    case HostErrorKind::DeviceChanged: return BackendFailureKind::Rerouted;
    case HostErrorKind::DeviceNotAvailable: return BackendFailureKind::NotFound;
    case HostErrorKind::PermissionDenied: return BackendFailureKind::Denied;
    case HostErrorKind::RealtimeDenied: return BackendFailureKind::RealtimeRefused;
    case HostErrorKind::StreamInvalidated: return BackendFailureKind::Invalidated;
    case HostErrorKind::UnsupportedConfig: return BackendFailureKind::UnsupportedFormat;
    case HostErrorKind::Xrun: return BackendFailureKind::Xrun;
    case HostErrorKind::HostUnavailable:
    case HostErrorKind::InvalidInput:
    case HostErrorKind::ResourceExhausted:
    case HostErrorKind::UnsupportedOperation:
    case HostErrorKind::BackendError:
    case HostErrorKind::Other: return BackendFailureKind::Other;
  }
  // Reached only when `kind` holds a value outside the listed enumerators.
  return BackendFailureKind::Other;
}

BackendFailure backend_failure_with_context(std::string_view context, platform::HostError error) {
  return classify_backend_failure(initial_failure_kind(error.kind),
                                  fmt::format("{}: {}", context, error.text()));
}

BackendFailure backend_failure_from_host(platform::HostError error) {
  // These two kinds return before classify_backend_failure, so the host's text is replaced and
  // never explained or reclassified.
  if (error.kind == HostErrorKind::RealtimeDenied) {
    return {"Real-time scheduling was refused for the audio thread",
            BackendFailureKind::RealtimeRefused};
  }
  if (error.kind == HostErrorKind::Xrun) {
    return {"A buffer overrun or underrun occurred", BackendFailureKind::Xrun};
  }
  return classify_backend_failure(initial_failure_kind(error.kind), error.text());
}

BackendFailure classify_backend_failure(BackendFailureKind kind, std::string detail) {
  // A Denied kind is final; any other kind may be overridden by the text. Denial markers are
  // tested first, so a text with both a denial phrase and "no input device found" ends up Denied.
  // The status-code rule runs only when no phrase matched and the kind is still Other.
  if (kind != BackendFailureKind::Denied) {
    std::string lower = unicode_lower(detail);
    if (contains(lower, "access is denied") || contains(lower, "permission denied") ||
        contains(lower, "0x80070005") || contains(lower, "os error -2147024891")) {
      kind = BackendFailureKind::Denied;
    } else if (contains(lower, "no input device found") ||
               (contains(lower, "failed to fetch preferred config") &&
                contains(lower, "coreaudio"))) {
      kind = BackendFailureKind::NotFound;
    } else if (kind == BackendFailureKind::Other) {
      auto code = os_error_code(detail);
      if (code == kNotFoundCode || code == kServiceNotRunningCode) {
        kind = BackendFailureKind::Invalidated;
      }
    }
  }

  // The explanation is added whatever the kind, Denied included. Only the first matching table
  // entry is used.
  if (auto code = os_error_code(detail)) {
    for (const auto& known : kExplainedCodes) {
      if (known.code != *code) continue;
      // The uint32 cast prints a negative code as eight hex digits. For example, the first table
      // entry yields "the device was removed or disabled (AUDCLNT_E_DEVICE_INVALIDATED,
      // 0x88890004)".
      std::string explanation = fmt::format("{} ({}, 0x{:08X})", known.description, known.name,
                                            static_cast<std::uint32_t>(*code));
      auto fallback = detail.find("OS Error ");
      if (fallback != std::string::npos && contains(detail, "FormatMessageW()")) {
        // The system had no message for the code: the explanation replaces the
        // fallback text and its suffix, keeping any context in front.
        detail = detail.substr(0, fallback) + explanation;
      } else {
        // Otherwise the host text stays whole and the explanation follows it after a colon.
        detail = fmt::format("{}: {}", detail, explanation);
      }
      break;
    }
  }
  return {std::move(detail), kind};
}

std::optional<std::int32_t> os_error_code(std::string_view text) {
  constexpr std::string_view marker = "(os error ";
  // rfind picks the last marker. Everything after it must end with ')' exactly, so any text
  // trailing the parenthesis rejects the whole string.
  auto at = text.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + marker.size());
  if (rest.empty() || rest.back() != ')') return std::nullopt;
  std::string_view number = rest.substr(0, rest.size() - 1);
  if (number.empty()) return std::nullopt;
  std::string_view digits = number;
  if (digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes a leading minus but not a plus; anything else must be digits.
  std::string_view check = digits;
  if (!check.empty() && check.front() == '-') check.remove_prefix(1);
  if (check.empty()) return std::nullopt;
  for (char c : check) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // For "+-5", stripping the plus leaves "-5", which passes the digit check above, so this pair of
  // signs is rejected explicitly.
  if (number.front() == '+' && digits.front() == '-') return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports out-of-range for values beyond int32_t, such as "-3000000000", and leftover
  // characters also fail, so both give nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Only negative codes count. "(os error -5)" gives -5, while "(os error 5)" and "(os error 0)"
  // give nullopt.
  if (value >= 0) return std::nullopt;
  return value;
}

}  // namespace korva::capture
