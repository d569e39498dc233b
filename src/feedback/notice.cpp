/*
 * Maps notice codes, levels and sources to their wire names and back, and builds the JSON the
 * pages receive. Codes and sources are turned into names by indexing a name table with the
 * enumerator's underlying value, and parsed back by searching that same table, so one table serves
 * both directions. For this to work, each table must list its names in declaration order with
 * exactly one entry per enumerator. notice_json builds one notice object, and notices_json and
 * notices_changed_json wrap it into a list and into the "notices-changed" payload.
 */
#include "feedback/notice.h"

#include <array>

#include <nlohmann/json.hpp>

namespace korva::feedback {

namespace {

// Position i names the NoticeCode whose value is i: MicrophoneFallback is 12 and SettingsReset is
// 13, matching their last places here. A new code must be appended at the same position it has in
// the enumeration, and the array size must count the enumerators.
constexpr std::array<std::string_view, 14> kCodeNames = {
    "TranscriptionFailed", "PasteFailed",     "PasteBlockedElevated", "NoMicrophone",
    "MicrophoneSilent",    "MicPermissionDenied", "RecordingFailed",  "ModelLoadFailed",
    "NoModelSelected",     "PostProcessFailed", "FileTranscriptionFailed", "FilePostProcessFailed",
    "MicrophoneFallback",  "SettingsReset",
};
constexpr std::array<std::string_view, 4> kSourceNames = {"dictation", "file", "model", "settings"};

// Linear search that returns the index of the first exact, case-sensitive match, cast to E. For
// example, "NoMicrophone" gives index 3, which is NoticeCode::NoMicrophone, while "nomicrophone"
// gives nullopt.
template <class E, std::size_t N>
std::optional<E> named(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

NoticeLevel level_of(NoticeCode code) {
  // The default branch makes every code not listed here an error. A new code is therefore an error
  // unless it is added to these warning cases.
  switch (code) {
    case NoticeCode::PostProcessFailed:
    case NoticeCode::FilePostProcessFailed:
    case NoticeCode::MicrophoneFallback:
    case NoticeCode::SettingsReset: return NoticeLevel::Warning;
    default: return NoticeLevel::Error;
  }
}

Notice make_notice(NoticeCode code, NoticeSource source, std::optional<std::string> detail) {
  return Notice{code, level_of(code), source, std::move(detail)};
}

// Indexes the table by the enumerator's value, so PasteFailed (value 1) gives "PasteFailed".
std::string_view name(NoticeCode code) { return kCodeNames[static_cast<std::size_t>(code)]; }
// Any level other than Error is named "warning".
std::string_view name(NoticeLevel level) { return level == NoticeLevel::Error ? "error" : "warning"; }
std::string_view name(NoticeSource source) { return kSourceNames[static_cast<std::size_t>(source)]; }

std::optional<NoticeCode> notice_code_named(std::string_view text) { return named<NoticeCode>(kCodeNames, text); }
std::optional<NoticeSource> notice_source_named(std::string_view text) {
  return named<NoticeSource>(kSourceNames, text);
}

const std::vector<std::string_view>& notice_code_names() {
  // Built once, on the first call, from the table; C++ initialises a function-local static exactly
  // once, even when several threads call it. Every later call returns that same vector, which the
  // IPC decoders read.
  static const std::vector<std::string_view> names(kCodeNames.begin(), kCodeNames.end());
  return names;
}
const std::vector<std::string_view>& notice_source_names() {
  static const std::vector<std::string_view> names(kSourceNames.begin(), kSourceNames.end());
  return names;
}

nlohmann::ordered_json notice_json(const Notice& n) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = name(n.code);
  out["level"] = name(n.level);
  out["source"] = name(n.source);
  // An absent detail is written as JSON null rather than left out, so every object carries all
  // four keys.
  out["detail"] = n.detail ? nlohmann::ordered_json(*n.detail) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json notices_json(const std::vector<Notice>& notices) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Notice& n : notices) out.push_back(notice_json(n));
  return out;
}

nlohmann::ordered_json notices_changed_json(const std::vector<Notice>& notices, const std::optional<Notice>& raised) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["notices"] = notices_json(notices);
  // After a clear there is no raised notice, and the key holds null.
  out["raised"] = raised ? notice_json(*raised) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace korva::feedback
