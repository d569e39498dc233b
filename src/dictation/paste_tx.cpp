/*
 * Implements reliable paste as a transaction. run_reliable_paste runs inside a main-thread input
 * job: it starts a detached worker, waits for the worker to publish the transcript as clipboard
 * owner, then sends the paste chord. The worker snapshots the old clipboard, publishes, reports
 * back through a reply channel, and runs the owner loop with TransactionEvents. Those events
 * record reads and ownership loss and decide on each tick whether to settle. Settling sends the
 * optional submit key when a read followed the chord, then restores or leaves the clipboard.
 * PasteState keeps the current transaction so a newer paste settles an older one first.
 */
#include "dictation/paste_tx.h"

#include <atomic>
#include <vector>

#include "base/channel.h"
#include "base/log.h"
#include "base/thread.h"
#include "dictation/input_simulator.h"
#include "dictation/key_sequences.h"
#include "platform/clipboard.h"

namespace korva::dictation {

namespace {

using Report = std::expected<void, std::string>;

}  // namespace

// Shared through shared pointers by the main-thread job, the worker, its events and PasteState.
// The first three fields are const after construction, and the rest are guarded as marked.
struct PasteTransaction {
  PasteTransaction(ReliablePasteRequest r, std::shared_ptr<platform::Clipboard> c,
                   std::shared_ptr<platform::ClipboardOwnerService> o)
      : request(std::move(r)), clipboard(std::move(c)), owners(std::move(o)) {}

  const ReliablePasteRequest request;
  const std::shared_ptr<platform::Clipboard> clipboard;
  const std::shared_ptr<platform::ClipboardOwnerService> owners;

  // Progress, under `progress_mu`. Never held while the clipboard is used or
  // keys are sent.
  std::mutex progress_mu;
  // Every read time is kept, but settling only looks at the last one.
  std::vector<SteadyTime> reads;
  SteadyTime published_at{};
  // Empty until just before the chord is sent; reads before then are not counted as the paste's.
  std::optional<SteadyTime> chord_sent_at;
  bool chord_failed = false;
  bool ownership_lost = false;
  // Set once by the transaction's own tick or by a newer paste. After that, a tick goes straight
  // to ending the transaction.
  bool settled = false;
  bool auto_submit_done = false;
  bool first_read_reported = false;
  // The clipboard was left or restored: whichever thread settles the
  // transaction (its own timer or a newer paste) does that at most once.
  bool finished = false;

  std::mutex snapshot_mu;
  platform::ClipboardSnapshot snapshot;

  // The change count the clipboard had when the transcript was published. A different count later
  // means someone else wrote to the clipboard since.
  std::atomic<std::uint64_t> published_sequence{0};

  // Callers hold progress_mu; the copy lets the decision and the logging run on a stable view.
  SettleClock settle_clock() const {
    SettleClock c;
    c.published_at = published_at;
    c.chord_sent_at = chord_sent_at;
    if (!reads.empty()) c.latest_read = reads.back();
    c.chord_failed = chord_failed;
    c.ownership_lost = ownership_lost;
    return c;
  }
};

// A read counts only at or after the chord time. With the chord at 100 ms, a read at 100 ms counts
// but one at 90 ms does not.
bool was_read(const SettleClock& c) { return c.chord_sent_at && c.latest_read && *c.latest_read >= *c.chord_sent_at; }

// Rules are checked in order: lost ownership settles at once, then a quiet gap after a counted
// read, then a timeout measured from publishing. The timeout is kPasteTxChordFailedTimeout when
// the chord failed and kPasteTxReadTimeout otherwise.
bool should_settle(const SettleClock& c, SteadyTime now) {
  if (c.ownership_lost) return true;
  if (was_read(c) && now - *c.latest_read >= kPasteTxQuietGap) return true;
  const auto limit = c.chord_failed ? std::chrono::duration_cast<std::chrono::nanoseconds>(kPasteTxChordFailedTimeout)
                                    : std::chrono::duration_cast<std::chrono::nanoseconds>(kPasteTxReadTimeout);
  return now - c.published_at >= limit;
}

// Checks in the same order as should_settle, but names a counted read as ReadsWentQuiet whenever
// one exists.
SettleReason settle_reason(const SettleClock& c) {
  if (c.ownership_lost) return SettleReason::OwnershipLost;
  if (was_read(c)) return SettleReason::ReadsWentQuiet;
  if (c.chord_failed) return SettleReason::ChordFailed;
  return SettleReason::TimedOut;
}

std::string_view settle_line(SettleReason reason) {
  switch (reason) {
    case SettleReason::OwnershipLost: return "[reliable-paste] settling: clipboard ownership lost";
    case SettleReason::ReadsWentQuiet: return "[reliable-paste] settling: reads went quiet";
    case SettleReason::ChordFailed: return "[reliable-paste] settling: chord injection failed, restoring quickly";
    case SettleReason::TimedOut: return "[reliable-paste] settling: no read within timeout, restoring anyway";
  }
  return "";
}

// Emptying the slot while taking it means only one newer paste can supersede a given transaction.
std::shared_ptr<PasteTransaction> PasteState::take_current() {
  std::lock_guard lock(slot_mu_);
  return std::exchange(current_, nullptr);
}

void PasteState::set_current(std::shared_ptr<PasteTransaction> tx) {
  std::lock_guard lock(slot_mu_);
  current_ = std::move(tx);
}

// Clears only when the slot still holds this transaction, so a newer one set meanwhile is kept.
void PasteState::clear_current(const PasteTransaction* tx) {
  std::lock_guard lock(slot_mu_);
  if (current_.get() == tx) current_.reset();
}

std::shared_ptr<PasteState> paste_state(const shell::App& app) {
  if (auto state = app.try_state<PasteState>()) return state;
  // A racing first use may have put one in place meanwhile: the first stays.
  app.manage(std::make_shared<PasteState>());
  return app.try_state<PasteState>();
}

namespace {

// Claims the one ending of the clipboard's story.
bool claim_finish(PasteTransaction& tx) {
  // Whoever flips finished from false first gets true; every later caller gets false.
  std::lock_guard lock(tx.progress_mu);
  return !std::exchange(tx.finished, true);
}

// The snapshot is copied under its lock and restored after the lock is released, so no lock is
// held while the clipboard is used.
void restore_previous(PasteTransaction& tx) {
  platform::ClipboardSnapshot snapshot;
  {
    std::lock_guard lock(tx.snapshot_mu);
    snapshot = tx.snapshot;
  }
  if (tx.owners->restore(snapshot))
    log::info(kPasteTxTarget, "[reliable-paste] restored previous clipboard");
  else
    log::warn(kPasteTxTarget, "[reliable-paste] could not open clipboard to restore");
}

// Puts the previous clipboard back, or leaves the transcript as ordinary text
// (without the marks) when the person wants it kept. At most once.
void finish(PasteTransaction& tx) {
  if (!claim_finish(tx)) return;
  if (!tx.request.leave_on_clipboard) {
    restore_previous(tx);
    return;
  }
  // Leaving the text writes it through the ordinary clipboard, replacing the published content.
  if (tx.clipboard->write_text(tx.request.text))
    log::info(kPasteTxTarget, "[reliable-paste] left transcript on clipboard as plain text");
  else
    log::warn(kPasteTxTarget, "[reliable-paste] could not open clipboard to leave transcript");
}

// The transaction's own submit key, on the thread that settles it. It only
// tries the input simulator: a newer paste's main-thread job may hold it, and
// waiting for that job would hold up the job's own worker.
void transaction_auto_submit(const shell::App& app, PasteTransaction& tx) {
  {
    // The flag is claimed before trying, so a skipped attempt (busy simulator) is never retried.
    std::lock_guard lock(tx.progress_mu);
    if (tx.auto_submit_done) return;
    tx.auto_submit_done = true;
  }
  auto simulator = app.try_state<InputSimulator>();
  if (!simulator) return;
  auto held = simulator->try_lock();
  if (!held) {
    log::warn(kPasteTxTarget, "[reliable-paste] skipping auto-submit: input state busy");
    return;
  }
  (void)send_auto_submit(held->injector(), tx.request.auto_submit_key);
}

// A newer paste ends an older transaction that is still waiting to settle.
// Its own timer notices at its next tick.
void finish_superseded(const shell::App& app, PasteTransaction& old) {
  // Marking it settled makes the old transaction's next tick skip should_settle and end at once.
  // finish's flag then keeps the clipboard from being handled twice.
  bool read = false;
  {
    std::lock_guard lock(old.progress_mu);
    old.settled = true;
    read = was_read(old.settle_clock());
  }
  if (old.request.auto_submit && read) transaction_auto_submit(app, old);
  // When the change count has moved, the clipboard is left as someone else set it.
  if (old.clipboard->change_count() == old.published_sequence.load()) finish(old);
}

class TransactionEvents final : public platform::ClipboardOwnerEvents {
 public:
  TransactionEvents(shell::App app, std::shared_ptr<PasteTransaction> tx, std::shared_ptr<PasteState> state)
      : app_(std::move(app)), tx_(std::move(tx)), state_(std::move(state)) {}

  // Times come from the app's clock, and the log line is written after the lock is released.
  void on_read() override {
    const SteadyTime now = app_.clock().now();
    std::optional<long long> after_chord;
    {
      std::lock_guard lock(tx_->progress_mu);
      tx_->reads.push_back(now);
      // Only the first read at or after the chord is logged, with its delay in milliseconds.
      if (!tx_->first_read_reported && tx_->chord_sent_at && now >= *tx_->chord_sent_at) {
        tx_->first_read_reported = true;
        after_chord = std::chrono::duration_cast<std::chrono::milliseconds>(now - *tx_->chord_sent_at).count();
      }
    }
    if (after_chord) log::info(kPasteTxReadTarget, "[reliable-paste] clipboard read {}ms after chord", *after_chord);
  }

  void on_lost() override {
    std::lock_guard lock(tx_->progress_mu);
    tx_->ownership_lost = true;
  }

  // Returns true while still waiting and false once the transaction has been ended.
  bool on_tick() override {
    const SteadyTime now = app_.clock().now();
    SettleClock seen;
    {
      std::lock_guard lock(tx_->progress_mu);
      if (!tx_->settled) {
        if (!should_settle(tx_->settle_clock(), now)) return true;
        tx_->settled = true;
      }
      seen = tx_->settle_clock();
    }
    log::info(kPasteTxTarget, "{}", settle_line(settle_reason(seen)));
    if (tx_->request.auto_submit && was_read(seen)) transaction_auto_submit(app_, *tx_);
    // After lost ownership or a moved change count, the clipboard is left as it is found.
    if (!seen.ownership_lost && tx_->clipboard->change_count() == tx_->published_sequence.load()) {
      finish(*tx_);
    } else {
      log::info(kPasteTxTarget, "[reliable-paste] clipboard changed externally; leaving it untouched");
    }
    // Does nothing when a newer paste already took this transaction out of the slot.
    state_->clear_current(tx_.get());
    return false;
  }

 private:
  shell::App app_;
  std::shared_ptr<PasteTransaction> tx_;
  std::shared_ptr<PasteState> state_;
};

// The worker: settles an older transaction, takes the clipboard over and
// answers its reads until the transaction settles.
void run_worker(const shell::App& app, const std::shared_ptr<PasteTransaction>& tx,
                const std::shared_ptr<PasteState>& state, ReplySender<Report> report) {
  // The older transaction is ended first, so this snapshot captures the clipboard after that
  // restore instead of the older transcript.
  if (auto old = state->take_current()) finish_superseded(app, *old);

  // Failures before publishing have not touched the clipboard, so they only report the error.
  auto owner = tx->owners->create_owner();
  if (!owner) {
    report.send(std::unexpected(owner.error()));
    return;
  }
  auto snapshot = tx->owners->snapshot(kPasteTxMaxSavedFormat);
  if (!snapshot) {
    report.send(std::unexpected(snapshot.error()));
    return;
  }
  {
    std::lock_guard lock(tx->snapshot_mu);
    tx->snapshot = std::move(*snapshot);
  }
  auto sequence = (*owner)->publish(tx->request.text);
  if (!sequence) {
    // A failed publish still restores the snapshot, guarded by the same once-only claim as every
    // other ending.
    if (claim_finish(*tx)) restore_previous(*tx);
    report.send(std::unexpected(sequence.error()));
    return;
  }
  tx->published_sequence = *sequence;
  {
    std::lock_guard lock(tx->progress_mu);
    tx->published_at = app.clock().now();
  }
  // Registered before reporting success, so a paste started right after this one can find and
  // supersede it.
  state->set_current(tx);
  if (!report.send({})) {
    // The main thread stopped waiting and pastes the plain way: take the
    // transcript off the clipboard again.
    state->clear_current(tx.get());
    if (claim_finish(*tx)) restore_previous(*tx);
    return;
  }
  // The events hold their own shared pointers to the app, the transaction and the state.
  TransactionEvents events(app, tx, state);
  (*owner)->run(events, kPasteTxTimerPeriod);
}

}  // namespace

// Returns success once the transcript is published, even when the chord then fails. A failed chord
// only shortens the wait before restoring, and the caller does not fall back to the plain paste.
std::expected<void, std::string> run_reliable_paste(const shell::App& app, platform::KeyInjector& keys,
                                                    ReliablePasteRequest request) {
  auto seams = app.try_state<OutputSeams>();
  // Both seams are needed: the owner for publishing and restoring, the plain clipboard for change
  // counts and leaving text.
  if (!seams || !seams->clipboard || !seams->clipboard_owner)
    return std::unexpected(std::string("no clipboard owner on this desktop"));
  // The method is read before the request is moved into the transaction.
  const settings::PasteMethod method = request.method;
  auto tx = std::make_shared<PasteTransaction>(std::move(request), seams->clipboard, seams->clipboard_owner);
  auto state = paste_state(app);
  auto [report, published] = reply_channel<Report>();
  try {
    // Detached: the worker outlives this call and keeps tx and state alive through its captured
    // shared pointers.
    spawn_thread("reliable-paste", [app, tx, state, report = std::make_shared<ReplySender<Report>>(std::move(report))] {
      run_worker(app, tx, state, std::move(*report));
    }).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("failed to start the reliable paste worker: ") + e.what());
  }

  Clock& clock = app.clock();
  // On a timeout, the worker's later report fails, and the worker then takes its transcript back
  // off the clipboard.
  auto got = published.recv_for(clock, kPasteTxPublishWait);
  if (!got) {
    if (got.error() == RecvError::Timeout) return std::unexpected(std::string("reliable paste worker did not publish in time"));
    return std::unexpected(std::string("reliable paste worker died before publishing"));
  }
  if (!*got) return std::unexpected(got->error());
  log::info(kPasteTxTarget, "[reliable-paste] published transcript (delayed render)");

  {
    std::lock_guard lock(tx->progress_mu);
    // Stamped before the chord is sent, so reads caused by the chord fall at or after this time.
    tx->chord_sent_at = clock.now();
  }
  std::expected<void, std::string> chord =
      is_clipboard_method(method)
          ? send_paste_chord(keys, clock, method)
          : std::unexpected(fmt::format("Invalid paste method for clipboard paste: {}", paste_method_log_name(method)));
  if (chord) {
    log::info(kPasteTxTarget, "[reliable-paste] paste chord sent ({})", paste_method_log_name(method));
  } else {
    {
      std::lock_guard lock(tx->progress_mu);
      tx->chord_failed = true;
    }
    log::error(kPasteTxTarget, "[reliable-paste] failed to send paste chord: {}", chord.error());
  }
  // Chord failure is recorded in the transaction and logged, not returned.
  return {};
}

}  // namespace korva::dictation
