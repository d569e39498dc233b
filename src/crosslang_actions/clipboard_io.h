// The clipboard as the copy and replace sequences use it: a complete snapshot
// of its formats and its restore (putting the person's content back), the
// registered formats that keep the program's own clipboard traffic out of the
// clipboard history, the cloud clipboard and clipboard monitors, and reading
// the clipboard's Unicode text. Every function opens the clipboard and closes
// it again before it returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/clipboard.h"

namespace korva::crosslang_actions {

// Formats larger than this are never copied.
inline constexpr std::size_t kMaxSavedFormatBytes = 64u * 1024 * 1024;
inline constexpr int kOpenAttempts = 40;
inline constexpr std::chrono::milliseconds kOpenRetryPause{5};

// The opt-out formats, each written as a 32-bit little-endian value.
struct OptOutFormat {
  std::string_view name;
  std::uint32_t value;
};
inline constexpr std::array<OptOutFormat, 3> kHistoryOptOutFormats{{
    {"ExcludeClipboardContentFromMonitorProcessing", 1},
    {"CanIncludeInClipboardHistory", 0},
    {"CanUploadToCloudClipboard", 0},
}};

struct SavedFormat {
  std::uint32_t format = 0;
  std::vector<std::uint8_t> data;  // 1 byte to 64 MiB
  bool operator==(const SavedFormat&) const = default;
};

// What the clipboard held, for a later restore.
struct ClipboardSnapshot {
  std::unique_ptr<platform::ClipboardBitmap> bitmap;  // a copy of the picture handle
  std::vector<SavedFormat> formats;                   // in the clipboard's order
};

// Up to 40 opens 5 ms apart on `clock`; "OpenClipboard failed: " and the last
// failure's text after the 40th.
std::expected<std::unique_ptr<platform::OpenedClipboard>, std::string> open_clipboard_with_retry(
    platform::FormatClipboard& clipboard, Clock& clock);

// Every format with data (display formats, metafiles and palettes left out,
// formats without data, empty, above 64 MiB or that cannot be read skipped),
// the picture handle as a copy. Logs "korva text_io: clipboard snapshot of N
// formats[ + bitmap]" at debug level.
std::expected<ClipboardSnapshot, std::string> clipboard_snapshot(platform::FormatClipboard& clipboard, Clock& clock);

// Empties the clipboard and sets the saved formats in order (a refused one
// skipped), then the picture; content that was not empty gets the opt-out
// formats it did not carry already. "EmptyClipboard failed: " and the text.
std::expected<void, std::string> clipboard_restore(platform::FormatClipboard& clipboard, Clock& clock,
                                                   ClipboardSnapshot snapshot);

// On an opened clipboard: false for no bytes or a refusal.
bool set_clipboard_bytes(platform::OpenedClipboard& opened, std::uint32_t format, std::span<const std::uint8_t> bytes);
// On an opened clipboard: writes each opt-out format whose number is not in
// `present`; the number written.
std::size_t add_history_opt_out_formats(platform::FormatClipboard& clipboard, platform::OpenedClipboard& opened,
                                        std::span<const std::uint32_t> present);
// Marks the current content (the program's own copy) with all three opt-out
// formats, beside what is there. Failures are only logged at debug level.
void stamp_history_opt_out(platform::FormatClipboard& clipboard, Clock& clock);

// The Unicode text: the UTF-16 units up to the first NUL or the block's end,
// invalid units as U+FFFD. None when the clipboard cannot be opened or holds
// no such text.
std::optional<std::string> read_clipboard_text(platform::FormatClipboard& clipboard, Clock& clock);

// Trailing NULs dropped; none when nothing but white space is left.
std::optional<std::string> non_blank_text(std::optional<std::string> text);

}  // namespace korva::crosslang_actions
