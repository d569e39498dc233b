// Making a language the one dictation transcribes in, as the tray's language
// menu and the settings page both do.
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"

namespace korva::feedback {

// Stores `code` byte for byte as `selected_language` ("auto": detect it;
// nothing is checked or normalised), refreshes the tray, then tells every
// window with "settings-changed" {"setting":"selected_language","value":code}
// (a failed emit is dropped). The failure side is for callers that may one
// day have to handle one; nothing fails today.
std::expected<void, std::string> change_language(const shell::App& app, const std::string& code);

}  // namespace korva::feedback
