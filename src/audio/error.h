// The error value of the audio tools: the text the user interface shows, and an
// optional cause (for example the system's reason behind a failed open) that is
// kept for logs but is not part of the text.
#pragma once

#include <string>
#include <utility>

namespace korva::audio {

struct AudioError {
  std::string message;
  std::string cause;

  static AudioError make(std::string message, std::string cause = {}) {
    return AudioError{std::move(message), std::move(cause)};
  }
  const std::string& display() const { return message; }
  // The text followed by its cause, for logs that show the whole chain.
  std::string display_chain() const { return cause.empty() ? message : message + ": " + cause; }
};

}  // namespace korva::audio
