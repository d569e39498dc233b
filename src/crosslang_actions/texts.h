// The log targets and the fixed texts of the cross-language actions' common
// ground, in one place.
#pragma once

#include <string_view>

namespace korva::crosslang_actions {

inline constexpr std::string_view kActionsTarget = "korva_app_lib::korva::actions";
inline constexpr std::string_view kTextIoTarget = "korva_app_lib::korva::text_io";
inline constexpr std::string_view kTextIoWindowsTarget = "korva_app_lib::korva::text_io::windows";

// Failure kinds of the target checks, and their details.
inline constexpr std::string_view kElevatedWindow = "elevated_window: the frontmost window runs as administrator";
inline constexpr std::string_view kSecureField = "secure_field: the focused field is a password field";
inline constexpr std::string_view kUnsupportedTarget =
    "unsupported_target: select-all is not a text field operation in a terminal";

// The main-thread input exchange.
inline constexpr std::string_view kMainThreadFailed = "Failed to run input on the main thread: ";
inline constexpr std::string_view kMainThreadTimedOut = "timed out";
inline constexpr std::string_view kMainThreadDropped = "Main thread dropped the input request";

inline constexpr std::string_view kOpenClipboardFailed = "OpenClipboard failed: ";
inline constexpr std::string_view kEmptyClipboardFailed = "EmptyClipboard failed: ";

}  // namespace korva::crosslang_actions
