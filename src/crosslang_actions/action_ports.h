// What the read and write actions reach the desktop and the rest of the
// program through: the platform's seams, the conversation memory, the
// translation client and the popup's job slot, and the steps that run on the
// main thread or belong to the paste machinery. One wiring place fills it
// from the platform (wire_read_write_actions); tests fill it with stand-ins.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "crosslang/memory_store.h"
#include "crosslang/popup_job.h"
#include "crosslang/translate_client.h"
#include "crosslang_actions/action_state.h"
#include "crosslang_actions/context_channel.h"
#include "crosslang_actions/key_input.h"
#include "crosslang_actions/target_check.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/key_source.h"
#include "shell/app.h"

namespace korva::crosslang_actions {

// How a paste went: whether the foreground window was beyond reach (the keys
// went out, but an elevated window cannot have taken them); a failure text.
using PasteRun = std::function<std::expected<bool, std::string>(const shell::App& app, const std::string& text)>;

struct ActionPorts {
  std::shared_ptr<ActionState> state;
  std::shared_ptr<Clock> clock = real_clock();  // the waits of the capture and the paste
  std::shared_ptr<platform::Foreground> foreground;
  std::shared_ptr<platform::FocusedElementProbe> probe;  // null: no password probe
  std::shared_ptr<platform::KeySource> keys;             // the modifiers the person holds
  std::shared_ptr<platform::FormatClipboard> clipboard;
  std::shared_ptr<platform::Caret> caret;  // null: the check popup goes to the mouse cursor
  std::shared_ptr<crosslang::ConversationMemory> memory;
  std::shared_ptr<crosslang::TranslationClient> translation;
  std::shared_ptr<crosslang::PopupJobSlot> jobs;
  ConversationReader reader;  // the screen context
  NamedThreadStarter start_thread = start_named_detached_thread;
  std::chrono::milliseconds probe_wait = kPasswordProbeWait;
  // The full path of this program's executable; none when it cannot be told.
  std::function<std::optional<std::string>()> own_executable;
  // Key chords and key-ups, on the main thread.
  std::function<std::expected<void, std::string>(const shell::App&, KeyChord)> send_chord = send_key_chord;
  std::function<std::expected<void, std::string>(const shell::App&, std::vector<std::uint32_t>)> release_keys =
      release_keys_on_main_thread;
  PasteRun paste_text;
  // Asks the person for the conversation's language when nothing tells it
  // (the language picker, with the intent to write). Empty: nobody can ask;
  // the write then ends with a log line.
  std::function<void(const shell::App&, const crosslang::ConversationKey&)> open_picker;
};

}  // namespace korva::crosslang_actions
