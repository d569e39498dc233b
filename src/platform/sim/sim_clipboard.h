// A scriptable clipboard, with owners that render their text on demand.
//
// The content is a list of named formats. Text and pictures written through
// the clipboard seam are formats of their own (kTextFormat, and kImageFormat
// holding the width and height as little-endian 32-bit numbers before the
// RGBA rows); a test may put any other formats there, including ones that
// cannot be read. An owner's published text is rendered each time someone
// reads it: the read waits until the owner's loop has heard of it. Every
// change of the content counts, is recorded with its moment on the clock, and
// tells the owner that it has lost the clipboard. The owners' timers run on
// the same clock, so with a fake clock a test moves them forward itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/clipboard.h"

namespace korva::platform::sim {

class SimClipboard final : public Clipboard, public ClipboardOwnerService, public FormatClipboard {
 public:
  static constexpr std::string_view kTextFormat = "text/plain;charset=utf-8";
  static constexpr std::string_view kImageFormat = "image/x-korva-rgba";
  // The marks a published entry carries, each a 32-bit little-endian value:
  // kept out of clipboard monitors (1), the clipboard history (0) and
  // clipboard sharing between devices (0).
  static constexpr std::string_view kExcludeFromMonitors = "ExcludeClipboardContentFromMonitorProcessing";
  static constexpr std::string_view kIncludeInHistory = "CanIncludeInClipboardHistory";
  static constexpr std::string_view kUploadToCloud = "CanUploadToCloudClipboard";

  explicit SimClipboard(std::shared_ptr<Clock> clock = real_clock());
  ~SimClipboard() override;

  // --- the clipboard seam ---
  std::expected<std::string, std::string> read_text() override;
  std::expected<ClipboardImage, std::string> read_image() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_image(const ClipboardImage& image) override;
  std::expected<void, std::string> clear() override;
  std::uint64_t change_count() override;

  // --- the owner seam ---
  std::expected<std::unique_ptr<ClipboardOwner>, std::string> create_owner() override;
  std::expected<ClipboardSnapshot, std::string> snapshot(std::size_t max_format_bytes) override;
  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override;

  // --- the clipboard by format numbers ---
  std::expected<std::unique_ptr<OpenedClipboard>, std::string> open() override;
  std::uint32_t register_format(std::string_view name) override;
  std::uint64_t sequence_number() override;

  // The text of a failed open while the clipboard is held open elsewhere.
  static constexpr std::string_view kAccessDenied = "Access is denied.";
  // The locale the synthesised locale format carries.
  static constexpr std::uint32_t kSynthesisedLocale = 0x0409;

  // --- scripting ---
  // Another program holds the clipboard open for `duration` on the clock from
  // now: opening it fails meanwhile.
  void hold_open_for(std::chrono::nanoseconds duration);
  // The name under which a format number is kept in the list of named
  // formats (kTextFormat for the Unicode text, "CF_DIB" and the like for the
  // standard ones, the registered name otherwise; "#<n>" for a number never
  // registered).
  std::string format_name(std::uint32_t format) const;
  // Opens so far, refused ones included.
  std::size_t open_attempts() const;
  struct SimFormat {
    std::string name;
    std::vector<std::uint8_t> data;
    bool readable = true;  // false: its data cannot be read (as a display-only format)
  };
  // Replaces the content, as another program would.
  void set_formats(std::vector<SimFormat> formats);
  // Every later read, write, clear, snapshot, restore and publication fails
  // with `text`, as when the clipboard cannot be opened (none: they work again).
  void fail_access(std::optional<std::string> text);
  // Every later create_owner fails with `text` (none: it works again).
  void fail_create_owner(std::optional<std::string> text);
  // Every later publication fails with `text` after the clipboard was emptied
  // (none: it works again).
  void fail_publish(std::optional<std::string> text);

  // --- records ---
  // The content in order; a published text not yet rendered for good shows
  // under kTextFormat without data.
  std::vector<ClipboardFormat> formats() const;
  // An owner announces a text it has not rendered for good.
  bool owned() const;
  struct Change {
    SteadyTime at{};
    // The text after the change, else "<published>" while an owner announces
    // one, "<image WxH>", "<empty>", or "<formats>".
    std::string content;
    bool operator==(const Change&) const = default;
  };
  std::vector<Change> changes() const;
  // Reads of published text so far.
  std::size_t renders() const;
  // Owners that exist.
  int owners() const;
  // Waits (at most 5 s of real time) until every owner that published has
  // started its loop and handled its reads and losses and the timers that are
  // due at the clock's present time. False when that did not happen in time.
  bool wait_owners_idle() const;

  struct Board;

 private:
  std::shared_ptr<Board> board_;
};

}  // namespace korva::platform::sim
