// The clipboard seams on an X11 desktop: the CLIPBOARD selection.
//
// X keeps no clipboard content itself: a program owns the selection and hands
// its data to every reader. So what this program writes (a text, a picture as
// image/png, a restored snapshot, the text an owner leaves behind) is served
// by a keeper thread with a connection of its own until another program takes
// the selection. Reads, snapshots and the change counter (XFixes notices of
// every change of owner) use a reader connection. An owner for delayed
// rendering has its own connection on the thread that creates it and offers
// the text as UTF8_STRING, text/plain;charset=utf-8, STRING (Latin-1), TEXT
// and text/plain, each request for one of them being a read; its entry carries
// the x-kde-passwordManagerHint "secret", which clipboard managers and
// clipboard sharing leave alone. Large data goes out and comes in by the
// incremental (INCR) transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clipboard.h"
#include "platform/linux/x11_connection.h"

namespace korva::platform::linux_impl::x11 {

// One target of a selection as served: its name, the type its data is sent
// as, and the data (8-bit).
struct ServedTarget {
  std::string name;
  std::string type;
  std::vector<unsigned char> data;
};

// The targets that offer `text`, and the marks of an entry kept out of
// clipboard managers when `secret`.
std::vector<ServedTarget> text_targets(const std::string& text, bool secret);
// `utf8` as Latin-1 (STRING): characters past U+00FF become '?'.
std::string latin1_of_utf8(std::string_view utf8);
std::string utf8_of_latin1(std::string_view latin1);
// Targets a snapshot leaves out: the protocol's own (TARGETS, MULTIPLE,
// TIMESTAMP, SAVE_TARGETS, DELETE, INSERT_*) and conversions whose data is
// another target's (TEXT, COMPOUND_TEXT).
bool is_snapshot_target(std::string_view name);
// The formats by which a program asks that an entry be kept out of clipboard
// history, monitors and cloud sharing on the system whose format names the
// actions use ("CanIncludeInClipboardHistory", ...). A restore serves none of
// them: an entry that names any carries the x-kde-passwordManagerHint
// "secret" instead, the mark clipboard managers here honour.
bool is_history_opt_out_format(std::string_view name);

class X11Clipboard final : public Clipboard, public ClipboardOwnerService {
 public:
  // Connects to `display` (empty: DISPLAY) on first use. A reader waits at
  // most `read_timeout` for the owner's answer; a snapshot takes at most
  // `snapshot_time_limit` in all and leaves out what it has not read by then.
  explicit X11Clipboard(std::string display, std::chrono::milliseconds read_timeout = std::chrono::seconds(2),
                        std::chrono::milliseconds snapshot_time_limit = std::chrono::seconds(3));
  ~X11Clipboard() override;

  std::expected<std::string, std::string> read_text() override;
  std::expected<ClipboardImage, std::string> read_image() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_image(const ClipboardImage& image) override;
  std::expected<void, std::string> clear() override;
  std::uint64_t change_count() override;

  std::expected<std::unique_ptr<ClipboardOwner>, std::string> create_owner() override;
  std::expected<ClipboardSnapshot, std::string> snapshot(std::size_t max_format_bytes) override;
  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override;

  // The keeper serves `targets` from now on (empty: it gives the clipboard up).
  std::expected<void, std::string> keep(std::vector<ServedTarget> targets);

  struct Keeper;
  struct Reader;

 private:
  const std::string display_;
  const std::chrono::milliseconds read_timeout_;
  const std::chrono::milliseconds snapshot_time_limit_;
  std::shared_ptr<Reader> reader_;
  std::mutex keeper_mu_;
  std::shared_ptr<Keeper> keeper_;
};

}  // namespace korva::platform::linux_impl::x11
