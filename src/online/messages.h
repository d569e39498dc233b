// The Anthropic Messages exchange (non-streamed) and the clean-up of every
// model answer before it replaces a transcript.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online/llm_client.h"

namespace korva::online {

inline constexpr int kMessagesMaxTokens = 4096;

// A content block of a Messages answer: a text block, or another kind whose
// members are ignored.
struct AnthropicContentBlock {
  bool is_text = false;
  std::string text;
};

struct AnthropicMessagesResponse {
  std::vector<AnthropicContentBlock> content;
  std::optional<std::string> stop_reason;
};

// Reads a Messages answer: "content" is required; every block needs "type",
// and a "text" block its "text". Other members are ignored.
std::optional<AnthropicMessagesResponse> read_anthropic_messages(std::string_view body);

// The texts of all text blocks joined, or none when that is empty.
std::optional<std::string> anthropic_answer_text(const AnthropicMessagesResponse& response);

// One Messages request to the provider's "/messages" with the prompt as the
// one user message and "max_tokens" 4096.
LlmAnswer send_anthropic_messages(LlmClient& client, const settings::PostProcessProvider& provider,
                                  std::string_view api_key, std::string_view model, std::string_view prompt,
                                  const HttpCancel& cancel = HttpCancel());

// Removes a leading "<think>…</think>" block (and the white space around its
// start and after its end); any other text comes back unchanged.
std::string strip_think_block(std::string_view text);

// Removes U+200B, U+200C, U+200D and U+FEFF.
std::string strip_invisible_chars(std::string_view text);

}  // namespace korva::online
