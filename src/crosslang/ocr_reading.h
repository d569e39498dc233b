// The capture road of a read: the target window rendered into a picture, its
// text lines found by the recogniser and laid out by `clean_messages` into
// messages, inside the document the accessibility pass found when it found
// one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "crosslang/screen_reading.h"
#include "platform/ocr.h"

namespace korva::crosslang {

// Used when the engine does not say how large a picture it takes.
inline constexpr std::uint32_t kDefaultOcrMaxDimension = 10000;
// A recognition still running this long after the read's deadline is told to
// stop: the caller stopped waiting at the deadline, and the reading thread
// must not outlive it by more.
inline constexpr std::chrono::seconds kOcrStopAfterDeadline{2};

// What the accessibility pass hands over.
struct OcrInputs {
  std::uint64_t window = 0;
  std::string window_title;
  std::optional<std::string> document_title;
  std::optional<Rect> compose_rect;
  std::optional<Rect> document_rect;
  // The read's deadline; recognition stops kOcrStopAfterDeadline after it.
  SteadyTime deadline = SteadyTime::max();
};

// The recognised lines as loose texts in screen pixels: each line's box is
// the union of its readable word boxes moved by the window's left and top. A
// line is dropped when it cannot be read, its text is blank or no word box
// could be read.
std::vector<TextPiece> ocr_text_pieces(const std::vector<std::optional<platform::OcrLine>>& lines,
                                       std::int32_t window_left, std::int32_t window_top);

// Refuses a minimised or empty window (`TargetNotFound`), a profile without an
// installed recognition language and a window larger than the engine takes
// before anything is captured; then captures, refuses a blank picture,
// recognises (stopping the engine kOcrStopAfterDeadline past the deadline)
// and assembles. `NoMessages` when no message is found.
std::expected<WindowReading, ContextError> read_window_by_ocr(const ScreenReaderDeps& deps, const OcrInputs& inputs);

}  // namespace korva::crosslang
