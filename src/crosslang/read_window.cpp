/*
 * Runs one window read: finds the target window, tries its accessibility tree unless the mode is
 * OcrOnly, and otherwise falls back to capture and recognition. The OCR inputs carry over what the
 * tree pass found, which is the document title and the compose and document boxes, so the
 * recognition pass can use them even when the tree held no message.
 */
#include "crosslang/read_window.h"

#include "base/log.h"
#include "crosslang/ocr_reading.h"
#include "crosslang/target_window.h"
#include "crosslang/tree_reading.h"

namespace korva::crosslang {

std::expected<WindowReading, ContextError> read_window_messages(const ScreenReaderDeps& deps, const ReadTarget& target,
                                                                ReadMode mode, SteadyTime deadline) {
  auto window = find_target_window(*deps.windows, target);
  if (!window) return std::unexpected(window.error());
  OcrInputs ocr{window->id, window->title, std::nullopt, std::nullopt, std::nullopt, deadline};
  // This is the error returned when no recognition follows. It stays NoMessages when the snapshot
  // worked but held no message, and becomes the snapshot's own error when the snapshot failed.
  ContextError error = ContextError::of(ContextError::Kind::NoMessages);

  if (mode != ReadMode::OcrOnly) {
    auto snapshot = take_accessibility_snapshot(*deps.accessibility, *deps.clock, window->id, deadline);
    if (snapshot) {
      TreeMessages found = messages_from_tree(snapshot->root);
      log::debug(kContextTarget, "korva context: tree of {} nodes, {} messages, in {} ms", found.node_count,
                 found.messages.size(), whole_ms_between(snapshot->started, deps.clock->now()));
      if (!found.messages.empty())
        return WindowReading{found.compose_rect, std::move(found.messages), window->title,
                             std::move(found.document_title), found.area, ReadMethod::Uia};
      ocr.document_title = std::move(found.document_title);
      ocr.compose_rect = found.compose_rect;
      ocr.document_rect = found.document_rect;
    } else {
      log::debug(kContextTarget, "korva context: accessibility read failed: {}", snapshot.error().display());
      error = snapshot.error();
    }
    if (mode == ReadMode::UiaOnly) return std::unexpected(error);
  }
  // A deadline already passed skips the capture. The error is then the tree pass's, or NoMessages
  // under OcrOnly.
  if (deps.clock->now() >= deadline) return std::unexpected(error);
  return read_window_by_ocr(deps, ocr);
}

}  // namespace korva::crosslang
