/*
 * Implements the press handlers of the cross-language actions. Each press masks the Alt menu for
 * its shortcut when a key source is set, then hands its body to the injected thread starter and
 * returns. The write press also admits one write at a time through the shared claim, keyed by a
 * fresh popup job number. manage_entries wraps whichever bodies are present into the dictation
 * entries managed by the app.
 */
#include "crosslang_actions/entries.h"

#include <system_error>

#include "base/log.h"
#include "base/thread.h"
#include "crosslang_actions/alt_mask.h"
#include "crosslang_actions/texts.h"
#include "dictation/actions.h"

namespace korva::crosslang_actions {

namespace {

void mask(const EntryPorts& ports, const std::string& shortcut) {
  if (ports.keys) mask_alt_menu(*ports.keys, shortcut);
}

}  // namespace

std::expected<void, std::string> start_detached_thread(std::function<void()> body) {
  try {
    spawn_thread("", std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    // Thread creation failure surfaces as std::system_error; its error code's message becomes the
    // returned text.
    return std::unexpected(std::string(e.code().message()));
  }
}

void ReadEntry::start(const shell::App& app, const std::string&, const std::string& shortcut) const {
  mask(ports_, shortcut);
  auto started = ports_.start_thread([app, body = body_] { body(app); });
  if (!started) log::warn(kActionsTarget, "korva read: no thread: {}", started.error());
}

void PickLanguageEntry::start(const shell::App& app, const std::string&, const std::string& shortcut) const {
  mask(ports_, shortcut);
  auto started = ports_.start_thread([app, body = body_] { body(app); });
  if (!started) log::warn(kActionsTarget, "korva pick language: no thread: {}", started.error());
}

void WriteEntry::start(const shell::App& app, const std::string&, const std::string& shortcut) const {
  mask(ports_, shortcut);
  const std::uint64_t job = ports_.next_popup_job();
  // Example: a write holding job 7 is running; a new press takes job 8, the compare-exchange finds
  // 7, and the press is dropped with number 8 spent.
  if (!ports_.state->claim_write(job)) {
    log::info(kActionsTarget, "korva write: already running, ignored");
    return;
  }
  // A plain write press drops a spoken text that waited for the picker.
  (void)ports_.state->take_pending_spoken_text(std::nullopt);
  if (ports_.cancel_check_job) ports_.cancel_check_job();
  auto started = ports_.start_thread([app, body = body_, state = ports_.state, job] {
    // The claim goes back however the body ends; a body that gave it back
    // already (the field was replaced) leaves a later holder's claim alone.
    struct Release {
      ActionState& state;
      std::uint64_t job;
      ~Release() { state.release_write(job); }
    } release{*state, job};
    body(app, job);
  });
  // The lambda never ran, so its Release guard never existed; without this release the claim would
  // stay held and every later write press would be refused.
  if (!started) {
    log::warn(kActionsTarget, "korva write: no thread: {}", started.error());
    ports_.state->release_write(job);
  }
}

void manage_entries(const shell::App& app, const EntryPorts& ports, EntryBodies bodies) {
  dictation::CrossLanguageEntries entries;
  if (bodies.read) entries.read = std::make_shared<ReadEntry>(ports, std::move(bodies.read));
  if (bodies.write) entries.write = std::make_shared<WriteEntry>(ports, std::move(bodies.write));
  if (bodies.pick_language)
    entries.pick_language = std::make_shared<PickLanguageEntry>(ports, std::move(bodies.pick_language));
  app.manage(std::move(entries));
}

}  // namespace korva::crosslang_actions
