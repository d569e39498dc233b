// What the translation popup shows: one state at a time, sent to the popup
// page on "korva://popup". Every producer (the read, write and speak
// actions, the streamed translation, the demonstration feed) numbers its job
// from one counter, and the popup keeps to the newest job, so an older job
// can never overwrite a newer one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace korva::popup {

inline constexpr std::string_view kPopupLabel = "korva_popup";
inline constexpr std::string_view kPopupPage = "src/korva/popup/index.html";

// Events to the page.
inline constexpr std::string_view kPopupEvent = "korva://popup";                // a state, to the popup only
inline constexpr std::string_view kPopupShownEvent = "korva://popup-shown";     // null, to every window
inline constexpr std::string_view kPopupHiddenEvent = "korva://popup-hidden";   // null, to every window
inline constexpr std::string_view kPopupCopiedEvent = "korva://popup-copied";   // {"ok":bool}, to the popup only
// Events from the page.
inline constexpr std::string_view kPopupReadyEvent = "korva://popup-ready";
inline constexpr std::string_view kPopupSizeEvent = "korva://popup-size";
inline constexpr std::string_view kPopupHideEvent = "korva://popup-hide";
inline constexpr std::string_view kPopupCopyEvent = "korva://popup-copy";

// A translation of text the person reads, the translation back into the
// person's language of a message just written into a field, why a spoken
// message was not transcribed, or a spoken message that was transcribed but
// could not be written, shown to copy with the reason. The errors of the last
// two are no translation's, and the page titles each apart.
enum class PopupKind { Read, Check, Voice, Unwritten };

std::string_view popup_kind_name(PopupKind kind);  // "read", "check", "voice", "unwritten"

struct PopupState {
  std::uint64_t job = 0;
  std::optional<std::string> source_lang;  // none while not detected yet
  std::string target_lang;                 // the language of `text`
  std::string text;                        // the translation so far
  bool done = false;                       // `text` is final; `error`, when set, says why it failed
  std::optional<std::string> error;        // the person's sentence for a failure
  PopupKind kind = PopupKind::Read;
  std::uint32_t message_count = 0;         // messages read off the screen for `text`
  std::optional<std::string> contact;      // who those messages came from
  friend bool operator==(const PopupState&, const PopupState&) = default;
};

// The wire form: the nine keys "job", "source_lang", "target_lang", "text",
// "done", "error", "kind", "message_count", "contact" in this order, every one
// present, empty optional fields as null.
shell::Payload popup_state_json(const PopupState& state);

}  // namespace korva::popup
