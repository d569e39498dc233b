/*
 * Wraps the platform clipboard for the copy and replace sequences. Each public function opens the
 * clipboard through a bounded retry loop and works on the opened handle, which lives only within
 * that function. A snapshot keeps each byte format in the clipboard's order plus a copied bitmap.
 * A restore empties the board, writes those back and then adds the history opt-out formats. The
 * opt-out formats are looked up by registered name and written as four little-endian bytes.
 * Reading text decodes the Unicode block's little-endian UTF-16 units into UTF-8.
 */
#include "crosslang_actions/clipboard_io.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "crosslang_actions/texts.h"

namespace korva::crosslang_actions {

namespace cf = platform::clipboard_format;

namespace {

// Formats that only mean something while their owner lives, and handles that
// are not bytes.
bool skipped_in_snapshot(std::uint32_t format) {
  switch (format) {
    case cf::kOwnerDisplay:
    case cf::kDspText:
    case cf::kDspBitmap:
    case cf::kDspMetafilePict:
    case cf::kDspEnhMetafile:
    case cf::kMetafilePict:
    case cf::kPalette:
    case cf::kEnhMetafile: return true;
    default: return false;
  }
}

// Lowest byte first: 1 becomes {1, 0, 0, 0}, and 0x12345678 becomes {0x78, 0x56, 0x34, 0x12}.
std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

std::expected<std::unique_ptr<platform::OpenedClipboard>, std::string> open_clipboard_with_retry(
    platform::FormatClipboard& clipboard, Clock& clock) {
  std::string last;
  // There is no pause after the last attempt, so 40 attempts give at most 39 pauses: a clipboard
  // that never opens costs about 195 ms of sleep before the error is returned.
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    auto opened = clipboard.open();
    if (opened) return std::move(*opened);
    last = std::move(opened.error());
    if (attempt < kOpenAttempts) clock.sleep_for(kOpenRetryPause);
  }
  // Only the last failure's text survives; each earlier one was overwritten in the loop.
  return std::unexpected(std::string(kOpenClipboardFailed) + last);
}

std::expected<ClipboardSnapshot, std::string> clipboard_snapshot(platform::FormatClipboard& clipboard, Clock& clock) {
  auto opened = open_clipboard_with_retry(clipboard, clock);
  if (!opened) return std::unexpected(opened.error());
  platform::OpenedClipboard& board = **opened;
  ClipboardSnapshot snapshot;
  for (std::uint32_t format : board.formats()) {
    if (skipped_in_snapshot(format)) continue;
    // The bitmap is a handle, not bytes, so it goes through copy_bitmap and is kept apart from the
    // byte formats.
    if (format == cf::kBitmap) {
      snapshot.bitmap = board.copy_bitmap();
      continue;
    }
    // The size first, so a block past the limit is never copied.
    auto size = board.data_size(format);
    if (!size || *size == 0 || *size > kMaxSavedFormatBytes) continue;
    auto data = board.data(format);
    // The data is checked again because its length need not match the reported size; a block that
    // came back empty or above the limit is still left out.
    if (!data || data->empty() || data->size() > kMaxSavedFormatBytes) continue;
    snapshot.formats.push_back({format, std::move(*data)});
  }
  log::debug(kTextIoWindowsTarget, "korva text_io: clipboard snapshot of {} formats{}", snapshot.formats.size(),
             snapshot.bitmap ? " + bitmap" : "");
  return snapshot;
}

std::expected<void, std::string> clipboard_restore(platform::FormatClipboard& clipboard, Clock& clock,
                                                   ClipboardSnapshot snapshot) {
  auto opened = open_clipboard_with_retry(clipboard, clock);
  if (!opened) return std::unexpected(opened.error());
  platform::OpenedClipboard& board = **opened;
  // Emptying first removes what the program's own paste left. When it fails, nothing is written.
  if (auto emptied = board.empty(); !emptied) return std::unexpected(std::string(kEmptyClipboardFailed) + emptied.error());
  std::vector<std::uint32_t> present;
  for (const SavedFormat& f : snapshot.formats) {
    (void)set_clipboard_bytes(board, f.format, f.data);
    // Each saved format is listed even when set_data refused it. An opt-out format that the
    // person's content already carried is therefore neither overwritten nor written twice.
    present.push_back(f.format);
  }
  // Computed before the bitmap is moved out below, which would leave snapshot.bitmap empty.
  const bool had_content = !snapshot.formats.empty() || snapshot.bitmap != nullptr;
  if (snapshot.bitmap) (void)board.set_bitmap(std::move(snapshot.bitmap));
  // An empty snapshot leaves the clipboard empty, without opt-out marks.
  if (had_content) (void)add_history_opt_out_formats(clipboard, board, present);
  return {};
}

bool set_clipboard_bytes(platform::OpenedClipboard& opened, std::uint32_t format, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  return opened.set_data(format, bytes);
}

std::size_t add_history_opt_out_formats(platform::FormatClipboard& clipboard, platform::OpenedClipboard& opened,
                                        std::span<const std::uint32_t> present) {
  std::size_t written = 0;
  for (const OptOutFormat& row : kHistoryOptOutFormats) {
    const std::uint32_t id = clipboard.register_format(row.name);
    // An id of 0 is skipped, as is an id already among the present formats.
    if (id == 0 || std::find(present.begin(), present.end(), id) != present.end()) continue;
    const auto value = le32(row.value);
    if (set_clipboard_bytes(opened, id, value)) ++written;
  }
  return written;
}

void stamp_history_opt_out(platform::FormatClipboard& clipboard, Clock& clock) {
  auto opened = open_clipboard_with_retry(clipboard, clock);
  if (!opened) {
    log::debug(kTextIoWindowsTarget, "korva text_io: history opt-out skipped: {}", opened.error());
    return;
  }
  // The empty present list writes all three formats whatever the clipboard already holds; only a
  // total of 0 is logged.
  if (add_history_opt_out_formats(clipboard, **opened, {}) == 0)
    log::debug(kTextIoWindowsTarget, "korva text_io: could not stamp the copy as history opt-out");
}

std::optional<std::string> read_clipboard_text(platform::FormatClipboard& clipboard, Clock& clock) {
  auto opened = open_clipboard_with_retry(clipboard, clock);
  if (!opened) return std::nullopt;
  platform::OpenedClipboard& board = **opened;
  if (!board.is_available(cf::kUnicodeText)) return std::nullopt;
  auto block = board.data(cf::kUnicodeText);
  if (!block) return std::nullopt;
  std::u16string units;
  // Bytes are paired low byte first, and an odd trailing byte is ignored: a 5-byte block yields
  // two units at most.
  for (std::size_t i = 0; i + 1 < block->size(); i += 2) {
    const auto unit = static_cast<char16_t>((*block)[i] | ((*block)[i + 1] << 8));
    // Decoding stops at the first NUL unit, so anything after a terminator is not returned.
    if (unit == 0) break;
    units += unit;
  }
  return text::utf8_of_utf16(units);
}

std::optional<std::string> non_blank_text(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  while (!text->empty() && text->back() == '\0') text->pop_back();
  if (text::is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace korva::crosslang_actions
