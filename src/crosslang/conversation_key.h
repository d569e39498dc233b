// The identity of a chat conversation, derived from the window the user works
// in: the owning application and the window title stripped of what changes
// while the conversation stays the same (unread counters, notification marks,
// the application's or browser's own name, invisible characters, extra
// spaces), so the same conversation always gets the same id.
#pragma once

#include <string>
#include <string_view>

#include "crosslang/memory_record.h"

namespace korva::crosslang {

// What the key is made from: the window's owning executable and its caption.
struct TargetWindow {
  std::string executable_path;  // empty when the process could not be queried
  std::string title;
};

// `app`: the executable's file name without folders and without a ".exe" or
// ".app" ending, in its own letter case; `title`: the cleaned title; `id`:
// lower-cased app, "|", lower-cased title. Never fails.
ConversationKey conversation_key(const TargetWindow& window);

// Whether a title segment names the application (`app_lower`, already
// lower-cased) or one of the known chat, browser and mail applications.
bool is_app_name_segment(std::string_view segment, std::string_view app_lower);

}  // namespace korva::crosslang
