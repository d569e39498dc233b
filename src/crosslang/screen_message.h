// What the screen reader hands on: boxes on the screen, loose texts with their
// boxes, and messages as found before anyone decides who wrote them.
#pragma once

#include <optional>
#include <string>

namespace korva::crosslang {

// A screen rectangle in pixels, origin top left, y growing downwards.
struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  // All four finite, width and height above 0.
  bool valid() const;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  double centre_y() const { return y + height / 2.0; }
  bool operator==(const Rect&) const = default;
};

// b when a is not valid, a when b is not valid, else the smallest rectangle
// holding both. Accumulations start from the all-zero rectangle, which is not
// valid, so invalid boxes never stretch a union.
Rect rect_union(const Rect& a, const Rect& b);

// One loose text with its box: an accessibility text leaf, an OCR line or a
// fragment of a message.
struct TextPiece {
  std::string text;
  Rect rect;
  bool operator==(const TextPiece&) const = default;
};

// One message as read from the screen.
struct MessageCandidate {
  std::string text;                   // never empty; cut at 1200 characters (then "…")
  std::optional<std::string> author;  // the sender, when a header, name button or heading named one
  Rect rect;                          // union of the boxes the text came from
  bool own = false;                   // its controls offer to edit it: the user wrote it
  bool operator==(const MessageCandidate&) const = default;
};

}  // namespace korva::crosslang
