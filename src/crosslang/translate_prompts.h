// The texts sent to the language model: the system prompt of a translation
// (reading a message someone else wrote, or writing the user's draft in the
// conversation's language), the system prompt of the back-translation check,
// and the user message that wraps the text in message tags. The model's
// behaviour depends on their exact wording.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva::crosslang {

inline constexpr std::string_view kMessageOpen = "<message>";
inline constexpr std::string_view kMessageClose = "</message>";

// The system prompt. `outgoing`: the user wrote the text and will send it;
// else the user received it. Languages are written by their display names;
// a register that is blank counts as absent.
std::string build_prompt(bool outgoing, std::string_view target_language,
                         const std::optional<std::string>& source_language,
                         const std::optional<std::string>& register_text);

// The system prompt of the back-translation of a message written in
// `written_language` into `user_language` (both language codes).
std::string build_check_prompt(std::string_view written_language, std::string_view user_language);

// "<message>", a line feed, the text unchanged, a line feed, "</message>".
std::string wrap_message(std::string_view text);

}  // namespace korva::crosslang
