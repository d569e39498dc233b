// A notice: a user-visible problem, or a result that came out otherwise than
// the person set it up. Its code, level and source travel under fixed names;
// the JSON object of a notice keeps the keys "code", "level", "source",
// "detail" in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korva::feedback {

enum class NoticeLevel : std::uint8_t {
  Error,    // nothing came out, or korva can't do its job
  Warning,  // the person got a result, but not the one they set up
};

// Where a notice comes from; the store keeps one notice per source. Settings
// comes last, so that the older sources keep their places.
enum class NoticeSource : std::uint8_t { Dictation, File, Model, Settings };

enum class NoticeCode : std::uint8_t {
  TranscriptionFailed,
  PasteFailed,
  PasteBlockedElevated,
  NoMicrophone,
  MicrophoneSilent,
  MicPermissionDenied,
  RecordingFailed,
  ModelLoadFailed,
  NoModelSelected,
  PostProcessFailed,
  FileTranscriptionFailed,
  FilePostProcessFailed,
  // The selected microphone is not connected: the take goes on with the
  // default one. Last, so that the older codes keep their places.
  MicrophoneFallback,
  // The settings could not be read and were reset to the defaults; the
  // detail says where the unreadable file was kept.
  SettingsReset,
};

struct Notice {
  NoticeCode code = NoticeCode::TranscriptionFailed;
  NoticeLevel level = NoticeLevel::Error;
  NoticeSource source = NoticeSource::Dictation;
  std::optional<std::string> detail;  // what only the core knows: a model name, a raw error
  bool operator==(const Notice&) const = default;
};

// The level every raiser gives a code: warning for the two post-processing
// codes, the microphone fallback and the settings reset, error for the rest.
NoticeLevel level_of(NoticeCode code);
// A notice of `code` from `source` at the code's level.
Notice make_notice(NoticeCode code, NoticeSource source, std::optional<std::string> detail = std::nullopt);

// Wire names: codes capitalised as declared, levels and sources in lower case.
std::string_view name(NoticeCode code);
std::string_view name(NoticeLevel level);
std::string_view name(NoticeSource source);
std::optional<NoticeCode> notice_code_named(std::string_view text);
std::optional<NoticeSource> notice_source_named(std::string_view text);

// Every name of each enumeration, in declaration order.
const std::vector<std::string_view>& notice_code_names();
const std::vector<std::string_view>& notice_source_names();

nlohmann::ordered_json notice_json(const Notice& notice);
// A JSON array of the notices, in order. (Objects keep their member order.)
nlohmann::ordered_json notices_json(const std::vector<Notice>& notices);
// The payload of "notices-changed": {"notices": [...], "raised": notice or null}.
nlohmann::ordered_json notices_changed_json(const std::vector<Notice>& notices, const std::optional<Notice>& raised);

}  // namespace korva::feedback
