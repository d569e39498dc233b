// The one text output of the program: `paste_text` puts a text into the
// application that has the keyboard focus by the method the settings choose
// (a clipboard paste with a key chord, typing, the person's own program, or
// nothing), with the optional trailing space, submit key and clipboard copy
// around it, and tells whether the foreground window was beyond reach.
//
// Key events run as input jobs on the main thread, each holding the
// `InputSimulator` for its batch; the waits (delays, the external program, the
// jobs' replies) happen on the caller's thread, so callers run it on a worker
// thread of their own. Logs under korva_app_lib::clipboard.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/key_injection.h"
#include "shell/app.h"

namespace korva::dictation {

inline constexpr std::string_view kClipboardTarget = "korva_app_lib::clipboard";

struct PasteOutcome {
  // The foreground window belongs to a more privileged process: the keys
  // were sent, but cannot have reached it.
  bool blocked_by_elevation = false;
  bool operator==(const PasteOutcome&) const = default;
};

// Outputs `text`. Calls of every thread are serialised by one paste lock held
// for the whole call. Failures are error texts; with an elevated foreground
// window the outcome is blocked_by_elevation whatever happened.
std::expected<PasteOutcome, std::string> paste_text(std::string text, const shell::App& app);

// While one lives on a thread, paste_text on that thread outputs the text
// exactly as given: no trailing space, no submit key, and the clipboard is not
// left holding it, whatever the settings say.
class RawPasteScope {
 public:
  RawPasteScope();
  ~RawPasteScope();
  RawPasteScope(const RawPasteScope&) = delete;
  RawPasteScope& operator=(const RawPasteScope&) = delete;

 private:
  bool previous_;
};
bool raw_paste_active();

// Runs `job` on the main thread with the `InputSimulator` held, and waits for
// its reply. Errors: kInputNotInitialized, "Main thread dropped the input
// request", and "Failed to run input on the main thread: {}".
std::expected<void, std::string> run_input_job(
    const shell::App& app, std::function<std::expected<void, std::string>(platform::KeyInjector&)> job);

}  // namespace korva::dictation
