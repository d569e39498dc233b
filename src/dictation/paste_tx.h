// The reliable paste transaction: the receipt-sequenced form of the clipboard
// paste. The transcript is published on the clipboard with delayed rendering,
// owned by a hidden owner on a worker thread of its own, so every read of it
// is noticed; the previous clipboard comes back only once the target has read
// the text and the reads have gone quiet, or after a time-out. The published
// entry is kept out of clipboard monitors, the history and cloud sharing.
//
// Three threads take part: the main thread runs `run_reliable_paste` with the
// input simulator held, the worker owns the clipboard and decides on its
// timer, and the caller of paste_text waits for the main thread's reply.
// Every log line starts with "[reliable-paste]".
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/key_injection.h"
#include "settings/enums.h"
#include "shell/app.h"

namespace korva::dictation {

inline constexpr std::string_view kPasteTxTarget = "korva_app_lib::paste_tx::windows";
inline constexpr std::string_view kPasteTxReadTarget = "korva_app_lib::paste_tx";

inline constexpr auto kPasteTxTimerPeriod = std::chrono::milliseconds(25);
inline constexpr auto kPasteTxQuietGap = std::chrono::milliseconds(200);
inline constexpr auto kPasteTxReadTimeout = std::chrono::seconds(8);
inline constexpr auto kPasteTxChordFailedTimeout = std::chrono::milliseconds(500);
inline constexpr std::size_t kPasteTxMaxSavedFormat = 64u * 1024 * 1024;
// How long the main thread waits for the worker's publication before it
// falls back to the plain clipboard paste.
inline constexpr auto kPasteTxPublishWait = std::chrono::seconds(5);

// What the timer decides on.
struct SettleClock {
  SteadyTime published_at{};
  std::optional<SteadyTime> chord_sent_at;
  std::optional<SteadyTime> latest_read;
  bool chord_failed = false;
  bool ownership_lost = false;
};

// Read by the target: a read at or after the chord. Reads before it (a
// clipboard monitor reacting to the publication) do not count.
bool was_read(const SettleClock& c);
// Ownership lost: settle. Read: settle once `kPasteTxQuietGap` passed since
// the latest read. Otherwise, and for a target that keeps reading: settle
// `kPasteTxReadTimeout` after publication, or `kPasteTxChordFailedTimeout`
// after it when the chord failed.
bool should_settle(const SettleClock& c, SteadyTime now);

enum class SettleReason : std::uint8_t { OwnershipLost, ReadsWentQuiet, ChordFailed, TimedOut };
// The first that applies, in that order.
SettleReason settle_reason(const SettleClock& c);
// "[reliable-paste] settling: clipboard ownership lost", "…: reads went
// quiet", "…: chord injection failed, restoring quickly", "…: no read within
// timeout, restoring anyway".
std::string_view settle_line(SettleReason reason);

struct ReliablePasteRequest {
  std::string text;
  settings::PasteMethod method = settings::PasteMethod::CtrlV;
  bool auto_submit = false;
  settings::AutoSubmitKey auto_submit_key = settings::AutoSubmitKey::Enter;
  bool leave_on_clipboard = false;  // clipboard_handling is copy_to_clipboard
};

// The main thread's part, with the input simulator held by the caller (its
// `keys`): starts the worker, waits for the publication, sends the paste
// chord. Success once the chord was attempted (a failed chord included: the
// worker then restores quickly); an error when the transaction could not be
// set up, after which nothing of it stays on the clipboard.
std::expected<void, std::string> run_reliable_paste(const shell::App& app, platform::KeyInjector& keys,
                                                    ReliablePasteRequest request);

struct PasteTransaction;

// The text output's state of one application (managed, made on first use):
// the paste lock that serialises every paste_text, and the transaction that
// owns the clipboard now, if any.
class PasteState {
 public:
  std::mutex& paste_lock() { return paste_mu_; }
  std::shared_ptr<PasteTransaction> take_current();
  void set_current(std::shared_ptr<PasteTransaction> tx);
  // Empties the slot when it holds `tx`.
  void clear_current(const PasteTransaction* tx);

 private:
  std::mutex paste_mu_;
  std::mutex slot_mu_;
  std::shared_ptr<PasteTransaction> current_;
};

std::shared_ptr<PasteState> paste_state(const shell::App& app);

}  // namespace korva::dictation
