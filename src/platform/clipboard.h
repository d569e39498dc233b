// The clipboard seams: the desktop's clipboard as a program reads and writes
// it (text, an image, clearing, and a counter of its changes), and the owner
// of a clipboard entry that is rendered only when a program reads it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva::platform {

// A picture as the clipboard hands it over: 8-bit RGBA rows, top row first.
struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  bool operator==(const ClipboardImage&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The text on the clipboard; an error when it holds none or cannot be read.
  virtual std::expected<std::string, std::string> read_text() = 0;
  // The picture on the clipboard; an error when it holds none or cannot be read.
  virtual std::expected<ClipboardImage, std::string> read_image() = 0;
  // Each replaces everything the clipboard held.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  virtual std::expected<void, std::string> write_image(const ClipboardImage& image) = 0;
  virtual std::expected<void, std::string> clear() = 0;
  // Changes every time the clipboard's content changes, whoever changed it;
  // reading it changes nothing.
  virtual std::uint64_t change_count() = 0;
};

// One format of the clipboard's content, copied byte for byte: its name (a
// media type, or the system's own name of the format) and its data.
struct ClipboardFormat {
  std::string name;
  std::vector<std::uint8_t> data;
  bool operator==(const ClipboardFormat&) const = default;
};

// What the clipboard held, in the system's order of its formats.
struct ClipboardSnapshot {
  std::vector<ClipboardFormat> formats;
};

// Called on the owner's own thread, inside ClipboardOwner::run.
class ClipboardOwnerEvents {
 public:
  virtual ~ClipboardOwnerEvents() = default;
  // A program asked for the published text; it is rendered right after this
  // returns. Every read asks again.
  virtual void on_read() = 0;
  // Another program emptied or replaced the clipboard: the owner no longer
  // owns it.
  virtual void on_lost() = 0;
  // The owner's timer; false ends the loop.
  virtual bool on_tick() = 0;
};

// A hidden owner of the clipboard, never shown, bound to the thread that
// created it: publish and run must be called there. Destroying it while it
// still owns the clipboard renders the text for good, so the clipboard never
// ends up announcing a text nobody can give.
class ClipboardOwner {
 public:
  virtual ~ClipboardOwner() = default;
  // Empties the clipboard, which makes this the owner, and announces `text`
  // without handing it over: it is rendered for each program that reads it.
  // The entry is marked so that clipboard monitors, the clipboard history and
  // clipboard sharing between devices leave it alone. The change count right
  // after publication, or the system's text.
  virtual std::expected<std::uint64_t, std::string> publish(std::string text) = 0;
  // Answers reads, reports the loss of the clipboard and calls the timer
  // every `period` (a late timer is called once, not once per missed period)
  // until `events.on_tick()` answers false.
  virtual void run(ClipboardOwnerEvents& events, std::chrono::milliseconds period) = 0;
};

class ClipboardOwnerService {
 public:
  virtual ~ClipboardOwnerService() = default;
  // A new owner on the calling thread, or the system's text.
  virtual std::expected<std::unique_ptr<ClipboardOwner>, std::string> create_owner() = 0;
  // Every format of the clipboard whose data can be read and holds 1 to
  // `max_format_bytes` bytes; formats that are only meaningful while their
  // owner lives (display-only and owner-drawn ones) are left out.
  virtual std::expected<ClipboardSnapshot, std::string> snapshot(std::size_t max_format_bytes) = 0;
  // Empties the clipboard and sets every format of `snapshot`, in order; a
  // format the system refuses is skipped. The error when the clipboard
  // cannot be opened at all.
  virtual std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) = 0;
};

// ---- The clipboard by format numbers ------------------------------------------
//
// The clipboard as the system keeps it: one program at a time opens it, and
// its content is a list of formats, each a number (the system's standard ones
// below, or one registered by name) holding a block of bytes. Copying another
// program's content byte for byte and putting it back goes through this view.

namespace clipboard_format {
inline constexpr std::uint32_t kText = 1;         // 8-bit text in the system's code page, NUL-ended
inline constexpr std::uint32_t kBitmap = 2;       // a picture handle, not bytes
inline constexpr std::uint32_t kMetafilePict = 3;
inline constexpr std::uint32_t kOemText = 7;      // 8-bit text in the OEM code page, NUL-ended
inline constexpr std::uint32_t kDib = 8;          // a device-independent picture as bytes
inline constexpr std::uint32_t kPalette = 9;
inline constexpr std::uint32_t kUnicodeText = 13;  // UTF-16LE text, NUL-ended
inline constexpr std::uint32_t kEnhMetafile = 14;
inline constexpr std::uint32_t kLocale = 16;      // the text's locale, a 32-bit number
inline constexpr std::uint32_t kOwnerDisplay = 0x80;
inline constexpr std::uint32_t kDspText = 0x81;
inline constexpr std::uint32_t kDspBitmap = 0x82;
inline constexpr std::uint32_t kDspMetafilePict = 0x83;
inline constexpr std::uint32_t kDspEnhMetafile = 0x8E;
}  // namespace clipboard_format

// An independent copy of the clipboard's picture handle (kBitmap). Destroying
// it deletes the copy.
class ClipboardBitmap {
 public:
  virtual ~ClipboardBitmap() = default;
};

// The clipboard opened by the calling thread, with no owner window; closed
// when this goes. Only one program has it open at a time.
class OpenedClipboard {
 public:
  virtual ~OpenedClipboard() = default;
  // The formats of the content in the system's enumeration order, the ones
  // the system synthesises from others included.
  virtual std::vector<std::uint32_t> formats() = 0;
  virtual bool is_available(std::uint32_t format) = 0;
  // The size in bytes of the format's block; none when the format gives no
  // data. Reading the size copies nothing.
  virtual std::optional<std::size_t> data_size(std::uint32_t format) = 0;
  // The block's bytes; none when the format gives no data or its block cannot
  // be locked.
  virtual std::optional<std::vector<std::uint8_t>> data(std::uint32_t format) = 0;
  // A copy of the picture handle; null when there is none or it cannot be
  // copied.
  virtual std::unique_ptr<ClipboardBitmap> copy_bitmap() = 0;
  // Empties the clipboard; the system's text on failure.
  virtual std::expected<void, std::string> empty() = 0;
  // Sets one format's bytes beside the ones there (a format already there is
  // replaced). False when the system refuses it.
  virtual bool set_data(std::uint32_t format, std::span<const std::uint8_t> bytes) = 0;
  // Hands a picture to the clipboard as kBitmap; the clipboard owns it on
  // success, and it is deleted on failure.
  virtual bool set_bitmap(std::unique_ptr<ClipboardBitmap> bitmap) = 0;
};

class FormatClipboard {
 public:
  virtual ~FormatClipboard() = default;
  // Opens the clipboard for the calling thread; the system's text when it
  // cannot be opened (another program has it open, for one).
  virtual std::expected<std::unique_ptr<OpenedClipboard>, std::string> open() = 0;
  // The number of a format registered by name (the same number for the same
  // name, whatever its letter case); 0 when it cannot be registered.
  virtual std::uint32_t register_format(std::string_view name) = 0;
  // Changes every time the content changes; reading it changes nothing.
  virtual std::uint64_t sequence_number() = 0;
};

}  // namespace korva::platform
