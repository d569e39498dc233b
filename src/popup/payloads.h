// The payloads the popup page sends: its content size and a text to copy.
// Each is JSON text holding either an object with the record's keys, in any
// order, other keys skipped, or an array of the fields in order. A missing or
// repeated key, a value of the wrong type, an array of another length or
// anything but white space after the value makes the payload invalid.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korva::popup {

// "korva://popup-size": the page's content size in logical pixels.
struct SizePayload {
  double width = 0;
  double height = 0;
  friend bool operator==(const SizePayload&, const SizePayload&) = default;
};

// "korva://popup-copy": the text to put on the clipboard.
struct CopyPayload {
  std::string text;
  friend bool operator==(const CopyPayload&, const CopyPayload&) = default;
};

std::optional<SizePayload> read_size_payload(std::string_view json_text);
std::optional<CopyPayload> read_copy_payload(std::string_view json_text);

}  // namespace korva::popup
