/*
 * Carries out paste_text. It reads the settings once, chooses the output path by paste method,
 * then sends the optional submit key and makes the optional clipboard copy. Every key event goes
 * through run_input_job: the job is posted to the main thread, runs with the InputSimulator lock
 * held, and is waited for on the caller's thread. Clipboard methods first try the reliable paste
 * transaction and fall back to the plain clipboard paste when it fails. A per-thread flag set by
 * RawPasteScope strips the extras from a paste.
 */
#include "dictation/paste.h"

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "base/log.h"
#include "dictation/external_script.h"
#include "dictation/input_simulator.h"
#include "dictation/key_sequences.h"
#include "dictation/paste_tx.h"
#include "dictation/window_integrity.h"
#include "settings/app_state.h"

namespace korva::dictation {

namespace {

using Done = std::expected<void, std::string>;

// Per thread, so a RawPasteScope on one thread leaves pastes started on other threads unchanged.
thread_local bool raw_paste = false;

// Only used on the non-transaction path, between the output and the submit key.
constexpr auto kAutoSubmitPause = std::chrono::milliseconds(50);
// A job of the main thread sends a few keys, or types a text; one that has not
// answered by then is taken as lost.
constexpr auto kInputJobWait = std::chrono::seconds(30);

// Used both when pasting through the clipboard and when copying the text afterwards finds no
// clipboard seam.
Done no_clipboard() { return std::unexpected(std::string("The clipboard is not available on this desktop")); }

// The plain clipboard paste: the text replaces the clipboard for the chord,
// and what the clipboard held (a text, else a picture, else nothing) comes
// back after the second delay, whatever the chord's outcome.
Done clipboard_paste(const shell::App& app, platform::Clipboard& clipboard, const std::string& text,
                     const settings::AppSettings& s) {
  // monostate means there is nothing to give back, so the clipboard is cleared afterwards.
  std::variant<std::monostate, std::string, platform::ClipboardImage> saved;
  // An empty text counts as no text, so a clipboard holding "" and a picture gets the picture
  // back.
  if (auto previous = clipboard.read_text(); previous && !previous->empty()) {
    saved = std::move(*previous);
  } else if (auto image = clipboard.read_image()) {
    saved = std::move(*image);
  }
  // A failed write returns before any key is sent and before any restore, so the clipboard keeps
  // its old content.
  if (auto written = clipboard.write_text(text); !written) return written;

  Clock& clock = app.clock();
  // Both delays are slept on the caller's thread. The main thread is only busy for the chord job
  // between them.
  clock.sleep_for(std::chrono::milliseconds(s.paste_delay_ms));
  const settings::PasteMethod method = s.paste_method;
  // The job captures app and method by value, because it may still run after a late reply has been
  // given up on.
  Done chord = run_input_job(app, [app, method](platform::KeyInjector& keys) {
    return send_paste_chord(keys, app.clock(), method);
  });
  clock.sleep_for(std::chrono::milliseconds(s.paste_delay_after_ms));

  // Restore results are dropped: the caller only ever sees the chord's outcome.
  if (auto* previous_text = std::get_if<std::string>(&saved)) {
    (void)clipboard.write_text(*previous_text);
  } else if (auto* previous_image = std::get_if<platform::ClipboardImage>(&saved)) {
    log::info(kClipboardTarget, "Restoring image to clipboard");
    (void)clipboard.write_image(*previous_image);
  } else {
    (void)clipboard.clear();
  }
  return chord;
}

// The reliable paste as a job of the main thread; any failure is the caller's
// cue to paste the plain way.
Done reliable_paste(const shell::App& app, const std::string& text, const settings::AppSettings& s) {
  ReliablePasteRequest request;
  request.text = text;
  request.method = s.paste_method;
  request.auto_submit = s.auto_submit;
  request.auto_submit_key = s.auto_submit_key;
  // The transaction leaves or restores the clipboard itself, so the copy setting travels in the
  // request instead of being applied after it.
  request.leave_on_clipboard = s.clipboard_handling == settings::ClipboardHandling::CopyToClipboard;
  // Jobs own what they use: a job that answers too late still runs.
  return run_input_job(app, [app, request = std::move(request)](platform::KeyInjector& keys) {
    return run_reliable_paste(app, keys, request);
  });
}

}  // namespace

// Saving the old value makes nested scopes work. For example, outer sets true, inner saves true
// and sets true, and leaving inner keeps true until outer ends.
RawPasteScope::RawPasteScope() : previous_(std::exchange(raw_paste, true)) {}
RawPasteScope::~RawPasteScope() { raw_paste = previous_; }
bool raw_paste_active() { return raw_paste; }

// The waiting is bounded by kInputJobWait. A job that answers later still runs, but its result is
// lost.
Done run_input_job(const shell::App& app, std::function<Done(platform::KeyInjector&)> job) {
  auto replied = app.run_on_main(
      [app, job = std::move(job)]() -> Done {
        // Without an InputSimulator registered in the app, the job fails with kInputNotInitialized
        // and sends nothing.
        auto simulator = app.try_state<InputSimulator>();
        if (!simulator) return std::unexpected(std::string(kInputNotInitialized));
        // Released before the reply goes out.
        auto held = simulator->lock();
        return job(held.injector());
      },
      kInputJobWait);
  // Stopped gets its own text. Every other main-thread error is formatted through shell::display.
  if (!replied) {
    if (replied.error() == shell::MainThreadError::Stopped)
      return std::unexpected(std::string("Main thread dropped the input request"));
    return std::unexpected(
        fmt::format("Failed to run input on the main thread: {}", shell::display(replied.error())));
  }
  return std::move(*replied);
}

std::expected<PasteOutcome, std::string> paste_text(std::string text, const shell::App& app) {
  auto state = paste_state(app);
  // The lock is held across every delay, job wait and external program run, so a second paste
  // waits for the whole first one.
  std::lock_guard paste_lock(state->paste_lock());

  settings::AppSettings s = settings::get_settings(app);
  // Only the local copy of the settings is changed; the stored settings stay as they are.
  if (raw_paste_active()) {
    s.append_trailing_space = false;
    s.auto_submit = false;
    s.clipboard_handling = settings::ClipboardHandling::DontModify;
  }
  using M = settings::PasteMethod;
  const M method = s.paste_method;
  auto seams = app.try_state<OutputSeams>();

  // Asked once, before anything is output: the answer stands for the whole paste.
  bool elevated = false;
  // The elevation check is skipped for None and ExternalScript, and when no foreground seam
  // exists.
  if (method != M::None && method != M::ExternalScript && seams && seams->foreground)
    elevated = focused_window_integrity(*seams->foreground);

  // The space is added before the method is chosen, so it is typed, pasted, given to the script
  // and copied alike.
  if (s.append_trailing_space) text += ' ';
  log::info(kClipboardTarget, "Using paste method: {}, delay before: {}ms, delay after: {}ms",
            paste_method_log_name(method), s.paste_delay_ms, s.paste_delay_after_ms);

  Done result;
  bool transaction_done = false;
  switch (method) {
    case M::None:
      log::info(kClipboardTarget, "PasteMethod::None selected - skipping paste action");
      break;
    case M::Direct:
      result = run_input_job(app, [text](platform::KeyInjector& keys) -> Done {
        if (auto typed = keys.text(text); !typed)
          return std::unexpected(fmt::format("Failed to send text directly: {}", typed.error()));
        return {};
      });
      break;
    case M::ExternalScript: {
      // An unset path and an empty path end in the same error.
      const std::string path = s.external_script_path.value_or("");
      if (path.empty()) {
        result = std::unexpected(std::string("External script path is not configured"));
        break;
      }
      log::info(kClipboardTarget, "Pasting via external script: {}", path);
      result = run_external_script(path, text, app.clock());
      break;
    }
    case M::CtrlV:
    case M::ShiftInsert:
    case M::CtrlShiftV:
      // When the transaction succeeds, result stays the default success, and the steps below are
      // skipped because the transaction does them.
      if (s.reliable_paste) {
        if (auto done = reliable_paste(app, text, s)) {
          transaction_done = true;
        } else {
          log::warn(kClipboardTarget, "Reliable paste unavailable ({}); falling back to legacy paste", done.error());
        }
      }
      if (!transaction_done) {
        result = seams && seams->clipboard ? clipboard_paste(app, *seams->clipboard, text, s) : no_clipboard();
      }
      break;
  }

  // The transaction submits and leaves or restores the clipboard itself.
  if (result && !transaction_done) {
    // A failed submit key is only logged: the paste itself still counts as done.
    if (method != M::None && s.auto_submit) {
      app.clock().sleep_for(kAutoSubmitPause);
      const settings::AutoSubmitKey key = s.auto_submit_key;
      if (auto submitted =
              run_input_job(app, [key](platform::KeyInjector& keys) { return send_auto_submit(keys, key); });
          !submitted) {
        log::warn(kClipboardTarget, "Paste succeeded, but auto-submit failed: {}", submitted.error());
      }
    }
    // This also runs for PasteMethod::None, so "copy to clipboard" works without any paste. A
    // failed write becomes the call's error.
    if (s.clipboard_handling == settings::ClipboardHandling::CopyToClipboard) {
      if (!seams || !seams->clipboard) result = no_clipboard();
      else result = seams->clipboard->write_text(text);
    }
  }

  // With an elevated window, the result is blocked_by_elevation even when the output succeeded,
  // and any error is only logged.
  if (elevated) {
    if (!result) log::warn(kClipboardTarget, "Paste into an elevated window failed: {}", result.error());
    return PasteOutcome{true};
  }
  if (!result) return std::unexpected(result.error());
  return PasteOutcome{false};
}

}  // namespace korva::dictation
