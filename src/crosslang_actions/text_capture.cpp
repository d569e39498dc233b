/*
 * Reads text out of the focused application by sending a copy chord and watching the clipboard's
 * sequence counter. Both entry points follow one path: check the target, release held modifiers,
 * snapshot the clipboard, note the counter, send the chord or chords, then wait_for_copy polls the
 * counter and read_copied_text polls for text. The snapshot is either put back or dropped at the
 * end. It is dropped when the counter never moved. It is restored after a read, or after a failed
 * chord that still changed the clipboard. The counter is read before the chord so that any later
 * change is taken as the chord's own copy.
 */
#include "crosslang_actions/text_capture.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "crosslang_actions/clipboard_io.h"
#include "crosslang_actions/texts.h"

namespace korva::crosslang_actions {

namespace {

// Picks out of the full port set only the five ports that check_target needs.
TargetCheckPorts check_ports(const ActionPorts& ports) {
  TargetCheckPorts p;
  p.foreground = ports.foreground;
  p.probe = ports.probe;
  p.clock = ports.clock;
  p.start_thread = ports.start_thread;
  p.probe_wait = ports.probe_wait;
  return p;
}

ModifierReleasePorts modifier_ports(const shell::App& app, const ActionPorts& ports) {
  ModifierReleasePorts p;
  p.keys = ports.keys;
  p.clock = ports.clock;
  // The lambda holds app and ports by reference, so the returned ports must not outlive the call
  // they are built for; here release_held_modifiers uses them at once.
  p.release = [&app, &ports](const std::vector<std::uint32_t>& keys) { return ports.release_keys(app, keys); };
  return p;
}

// After a chord that failed: the clipboard goes back only when it changed.
void undo_failed_chord(const ActionPorts& ports, ClipboardSnapshot snapshot, std::uint64_t old_sequence) {
  // An unchanged counter means the failed chord left the clipboard as it was, so no restore is
  // needed.
  if (ports.clipboard->sequence_number() == old_sequence) return;  // the snapshot is dropped
  (void)clipboard_restore(*ports.clipboard, *ports.clock, std::move(snapshot));
}

void restore_or_warn(const ActionPorts& ports, ClipboardSnapshot snapshot) {
  // A failed restore is only logged; the capture's own result stands either way.
  if (auto restored = clipboard_restore(*ports.clipboard, *ports.clock, std::move(snapshot)); !restored)
    log::warn(kTextIoTarget, "korva text_io: could not restore the clipboard: {}", restored.error());
}

// Waits up to 600 ms from `from` for the clipboard to change. On a give-up the
// counter is read once more: a copy that landed in between would otherwise
// leave the person's selection on the clipboard in place of their content.
bool wait_for_copy(const ActionPorts& ports, ClipboardSnapshot& snapshot, std::uint64_t old_sequence,
                   SteadyTime from) {
  Clock& clock = *ports.clock;
  for (;;) {
    // The counter is checked before the deadline, so a change seen on the last poll still counts.
    // With kSequencePoll at 10 ms, polls fall at about 0, 10, 20 ms and so on, until 600 ms have
    // passed since `from`.
    if (ports.clipboard->sequence_number() != old_sequence) return true;
    if (clock.now() - from >= kCopyWait) break;
    clock.sleep_for(kSequencePoll);
  }
  log::debug(kTextIoTarget, "korva text_io: clipboard did not change, nothing selected");
  // This is the re-read after the give-up.
  if (ports.clipboard->sequence_number() != old_sequence) {
    restore_or_warn(ports, std::move(snapshot));
  } else {
    // The caller's snapshot is cleared in place, so nothing of the old clipboard is kept once this
    // returns false.
    snapshot = ClipboardSnapshot{};  // nothing was changed: dropped, not restored
  }
  return false;
}

// Reads the copied text every 15 ms until 600 ms after `from`, always at
// least once, then puts the person's clipboard back.
std::optional<std::string> read_copied_text(const ActionPorts& ports, ClipboardSnapshot snapshot, SteadyTime from) {
  Clock& clock = *ports.clock;
  stamp_history_opt_out(*ports.clipboard, clock);
  std::optional<std::string> text;
  for (;;) {
    // The sleep comes first, and the deadline counts from `from`, which is before wait_for_copy.
    // If the copy took 550 ms, only about 50 ms of text polling remain, but at least one read
    // always happens.
    clock.sleep_for(kTextPoll);
    text = read_clipboard_text(*ports.clipboard, clock);
    if (text || clock.now() - from >= kCopyWait) break;
  }
  restore_or_warn(ports, std::move(snapshot));
  // Blank text comes back as none, which callers treat like an empty selection.
  return non_blank_text(std::move(text));
}

void log_captured(const std::optional<std::string>& text) {
  // Counts characters through text::char_count rather than bytes; no text logs 0.
  log::info(kTextIoTarget, "korva text_io: captured {} chars", text ? text::char_count(*text) : 0);
}

}  // namespace

Captured capture_selection(const shell::App& app, const ActionPorts& ports) {
  auto check = check_target(check_ports(ports));
  if (!check) return std::unexpected(check.error());
  if (auto released = release_held_modifiers(modifier_ports(app, ports)); !released)
    return std::unexpected(released.error());
  auto snapshot = clipboard_snapshot(*ports.clipboard, *ports.clock);
  if (!snapshot) return std::unexpected(fmt::format("input_failed: clipboard snapshot: {}", snapshot.error()));

  const std::uint64_t old_sequence = ports.clipboard->sequence_number();
  const SteadyTime chord_at = ports.clock->now();
  // In a terminal, the terminal's own copy chord is sent instead of the plain one.
  auto copied = ports.send_chord(app, check->is_terminal ? KeyChord::TerminalCopy : KeyChord::Copy);
  if (!copied) {
    undo_failed_chord(ports, std::move(*snapshot), old_sequence);
    return std::unexpected(fmt::format("input_failed: {}", copied.error()));
  }
  // The counter wait starts after send_chord returns, while the text deadline below uses chord_at,
  // taken before it. No copy is a success with no text, not an error.
  if (!wait_for_copy(ports, *snapshot, old_sequence, ports.clock->now())) return std::optional<std::string>();
  std::optional<std::string> text = read_copied_text(ports, std::move(*snapshot), chord_at);
  log_captured(text);
  return text;
}

Captured capture_field(const shell::App& app, const ActionPorts& ports) {
  auto check = check_target(check_ports(ports));
  if (!check) return std::unexpected(check.error());
  // Terminals are refused before any modifier or clipboard is touched, so nothing needs undoing.
  if (check->is_terminal) return std::unexpected(std::string(kUnsupportedTarget));
  if (auto released = release_held_modifiers(modifier_ports(app, ports)); !released)
    return std::unexpected(released.error());
  auto snapshot = clipboard_snapshot(*ports.clipboard, *ports.clock);
  if (!snapshot) return std::unexpected(fmt::format("input_failed: clipboard snapshot: {}", snapshot.error()));

  const std::uint64_t old_sequence = ports.clipboard->sequence_number();
  // t0 comes before select-all, so the 600 ms text deadline also covers both chord sends and the
  // 60 ms settle.
  const SteadyTime t0 = ports.clock->now();
  auto chord = ports.send_chord(app, KeyChord::SelectAll);
  if (chord) {
    // If select-all fails, the copy is never sent, and both failures share the undo path below.
    ports.clock->sleep_for(kSelectAllSettle);
    chord = ports.send_chord(app, KeyChord::Copy);
  }
  if (!chord) {
    undo_failed_chord(ports, std::move(*snapshot), old_sequence);
    return std::unexpected(fmt::format("input_failed: {}", chord.error()));
  }
  std::optional<std::string> text;
  // Unlike capture_selection, the captured count is logged even when nothing was copied.
  if (wait_for_copy(ports, *snapshot, old_sequence, ports.clock->now()))
    text = read_copied_text(ports, std::move(*snapshot), t0);
  log_captured(text);
  return text;
}

}  // namespace korva::crosslang_actions
