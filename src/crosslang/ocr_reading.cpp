/*
 * Implements the capture road of a window read. Cheap refusals come first: a missing, minimised or
 * zero-sized window, a missing engine, or a window over the engine's size limit all end the read
 * before any rendering. The captured picture is checked for blankness, made opaque and recognised
 * under a stop condition tied to the caller's deadline. ocr_text_pieces turns the recognised lines
 * into screen-space pieces, and clean_messages lays them out inside the document rectangle, or the
 * whole window when there is none.
 */
#include "crosslang/ocr_reading.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "crosslang/clean_messages.h"

namespace korva::crosslang {

namespace {

// Every pixel black in blue, green and red (alpha is not looked at).
bool is_blank(const platform::BgraImage& image) {
  // The bound i + 3 < size visits only complete four-byte pixels, so trailing bytes are ignored;
  // an empty picture counts as blank and is refused.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i] != 0 || image.pixels[i + 1] != 0 || image.pixels[i + 2] != 0) return false;
  return true;
}

// Sets byte 3 of every BGRA pixel, its alpha, to full; this runs after the blank check, which
// ignores alpha.
void make_opaque(platform::BgraImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0xFF;
}

}  // namespace

std::vector<TextPiece> ocr_text_pieces(const std::vector<std::optional<platform::OcrLine>>& lines,
                                       std::int32_t window_left, std::int32_t window_top) {
  std::vector<TextPiece> pieces;
  for (const std::optional<platform::OcrLine>& line : lines) {
    if (!line) continue;
    // When every word is unreadable, box stays default-constructed, and the valid() check below is
    // what drops the line.
    Rect box;
    if (line->words) {
      for (const std::optional<platform::OcrWordBox>& word : *line->words) {
        if (!word) continue;
        // Word boxes are window-relative. For example, a word at x 12 in a window whose left edge
        // is 300 lands at screen x 312.
        const Rect on_screen{static_cast<double>(word->x) + window_left, static_cast<double>(word->y) + window_top,
                             static_cast<double>(word->width), static_cast<double>(word->height)};
        box = rect_union(box, on_screen);
      }
    }
    std::string text = line->text.value_or(std::string());
    if (text::is_blank(text) || !box.valid()) continue;
    pieces.push_back(TextPiece{std::move(text), box});
  }
  return pieces;
}

std::expected<WindowReading, ContextError> read_window_by_ocr(const ScreenReaderDeps& deps, const OcrInputs& inputs) {
  const SteadyTime started = deps.clock->now();
  std::optional<platform::WindowInfo> window = deps.windows->window_info(inputs.window);
  if (!window || window->minimised) return std::unexpected(ContextError::of(ContextError::Kind::TargetNotFound));
  if (!window->rect) return std::unexpected(ContextError::other(fmt::format("GetWindowRect: {}", window->rect.error())));
  const platform::WindowBounds bounds = *window->rect;
  // In 64 bits: the difference of two 32-bit edges does not fit 32 bits.
  const std::int64_t width = std::int64_t{bounds.right} - bounds.left;
  const std::int64_t height = std::int64_t{bounds.bottom} - bounds.top;
  // For example, left 100 and right 100 give width 0, which is refused as TargetNotFound rather
  // than captured.
  if (width < 1 || height < 1) return std::unexpected(ContextError::of(ContextError::Kind::TargetNotFound));

  // The engine and its size limit come before the capture, so that a window
  // too large for recognition is refused without rendering it.
  std::unique_ptr<platform::OcrEngine> engine = deps.ocr->engine_for_profile_languages();
  if (!engine) return std::unexpected(ContextError::other("no OCR language installed"));
  const std::int64_t limit = engine->max_image_dimension().value_or(kDefaultOcrMaxDimension);
  if (limit < width || limit < height)
    return std::unexpected(ContextError::other(fmt::format("window too large for OCR ({}x{})", width, height)));

  auto image = deps.capture->capture(inputs.window, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!image) return std::unexpected(ContextError::other(image.error()));
  if (is_blank(*image)) return std::unexpected(ContextError::other("blank window capture"));
  make_opaque(*image);

  // This avoids overflowing the time point: a deadline within 2 s of the maximum, including the
  // default SteadyTime::max(), saturates, so recognition is then never told to stop.
  const SteadyTime stop_at = inputs.deadline >= SteadyTime::max() - kOcrStopAfterDeadline
                                ? SteadyTime::max()
                                : inputs.deadline + kOcrStopAfterDeadline;
  Clock& clock = *deps.clock;
  auto lines = engine->recognize(*image, [&clock, stop_at] { return clock.now() >= stop_at; });
  if (!lines) return std::unexpected(ContextError::other(lines.error().display()));
  image->pixels = {};  // the picture is not needed past recognition
  const std::vector<TextPiece> pieces = ocr_text_pieces(*lines, bounds.left, bounds.top);

  const Rect window_rect{static_cast<double>(bounds.left), static_cast<double>(bounds.top), static_cast<double>(width),
                         static_cast<double>(height)};
  // The accessibility pass's document rectangle bounds the layout when it has one. Otherwise the
  // whole window in screen coordinates is used.
  CleanedMessages cleaned = clean_messages(pieces, inputs.document_rect.value_or(window_rect), inputs.compose_rect);
  log::debug(kContextTarget, "korva context: OCR read {} lines, {} messages, in {} ms", pieces.size(),
             cleaned.messages.size(), whole_ms_between(started, deps.clock->now()));
  if (cleaned.messages.empty()) return std::unexpected(ContextError::of(ContextError::Kind::NoMessages));
  return WindowReading{inputs.compose_rect, std::move(cleaned.messages), inputs.window_title, inputs.document_title,
                       cleaned.column, ReadMethod::Ocr};
}

}  // namespace korva::crosslang
