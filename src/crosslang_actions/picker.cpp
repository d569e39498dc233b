/*
 * Builds and places the language picker window and carries one picker target from its opening to
 * the person's answer. open stores the target under mu_ and posts show to the main loop. The page
 * gets its context from the event that show emits, or from korva_picker_context. choose takes the
 * target out, hides the window, brings the target window back and saves the chosen language. For
 * an intent other than Correct, choose then claims the write and starts write_after_pick on its
 * own thread. That thread runs the write only if the same conversation is still in front, and
 * otherwise shows a notice.
 */
#include "crosslang_actions/picker.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/log.h"
#include "crosslang/conversation_key.h"
#include "crosslang/language_tags.h"
#include "crosslang/memory_store.h"
#include "crosslang_actions/report.h"
#include "crosslang_actions/speak.h"
#include "crosslang_actions/target_window.h"
#include "crosslang_actions/texts.h"
#include "crosslang_actions/write_action.h"
#include "ipc/registry.h"
#include "popup/popup.h"
#include "popup/user_texts.h"

namespace korva::crosslang_actions {

namespace {

std::int32_t clamp_i32(double v) {
  // NaN maps to 0. Other values are truncated toward zero and saturate at the int32 limits, e.g.
  // 1.9 gives 1, -1.9 gives -1, and 3e9 gives 2147483647.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// A size in physical pixels: truncated, at least 0; the window seam carries
// it as a signed 32-bit number, so it stops there.
std::int32_t physical_size(double v) {
  // The negated test also catches NaN, so NaN, zero and negative sizes all give 0.
  if (!(v > 0)) return 0;
  return clamp_i32(v);
}

}  // namespace

platform::WebViewWindowOptions picker_window_options(const std::optional<std::filesystem::path>& portable_dir) {
  platform::WebViewWindowOptions o;
  o.label = std::string(kPickerLabel);
  o.page = std::string(kPickerPage);
  o.title = "korva";
  o.width = kPickerWidth;
  o.height = kPickerHeight;
  o.resizable = false;
  o.minimizable = false;
  o.maximizable = false;
  o.decorations = false;
  // The window is created hidden; show places it and then makes it visible.
  o.visible = false;
  o.accelerated = false;
  o.page_never_flat = true;  // its rows
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.focused = true;
  // Browser data goes under the portable folder only when one is given; otherwise the default
  // location is kept.
  if (portable_dir) o.data_directory = *portable_dir / "webview";
  return o;
}

platform::PhysicalBounds picker_bounds(const platform::Monitor& m) {
  // Example: at scale 1.5 the size is 570 x 660. On a monitor at (0,0) of 1920 x 1080 that gives x
  // = (1920-570)/2 = 675 and y = (1080-660)/3 = 140.
  const double s = m.scale;
  const double w = kPickerWidth * s;
  const double h = kPickerHeight * s;
  platform::PhysicalBounds b;
  b.width = physical_size(w);
  b.height = physical_size(h);
  b.x = clamp_i32(static_cast<double>(m.x) + (static_cast<double>(m.width) - w) / 2.0);
  b.y = clamp_i32(static_cast<double>(m.y) + (static_cast<double>(m.height) - h) / 3.0);
  return b;
}

LanguagePicker::LanguagePicker(PickerDeps deps) : deps_(std::move(deps)) {}

void LanguagePicker::open(const shell::App& app, crosslang::ConversationKey key, PickerIntent intent) {
  // The picker is not shown yet: the window in front is the target's.
  std::optional<std::uint64_t> window;
  // The window is read only when a foreground port exists, and an id of 0 counts as no window.
  if (deps_.actions->foreground)
    if (auto front = deps_.actions->foreground->foreground_window(); front && front->id != 0) window = front->id;
  // Copied before `key` is moved into the target, because the log line below still needs it.
  const std::string app_name = key.app;
  {
    std::lock_guard lock(mu_);
    target_ = Target{window, std::move(key), intent};
  }
  // Said once the target is kept: from then on an ask for the opening finds
  // it (the ask for the window in front may take a while on a busy machine).
  log::info(kPickerTarget, "korva picker: open for {} ({})", app_name, crosslang::name(intent));
  // context() takes mu_ again; the block above has already released it, so the non-recursive mutex
  // is not locked twice.
  std::optional<PickerContext> context = this->context();
  auto self = app_picker(app);
  // With no picker in the state, the target stays stored but nothing is shown.
  if (!self) return;
  (void)app.main_loop().post([self, weak = app.downgrade(), context = std::move(context)] {
    // Only a weak handle to the application is captured: if the application is gone by the time
    // the task runs, nothing is shown.
    if (shell::App live = weak.lock()) self->show(live, context);
  });
}

std::optional<PickerContext> LanguagePicker::context() const {
  std::lock_guard lock(mu_);
  return context_locked();
}

// The caller holds mu_. The memory is loaded on every call, and `current` is set only when the
// conversation id has an entry.
std::optional<PickerContext> LanguagePicker::context_locked() const {
  if (!target_) return std::nullopt;
  PickerContext c;
  c.app = target_->key.app;
  c.title = target_->key.title;
  c.intent = target_->intent;
  const crosslang::ConversationMemory& memory = *deps_.actions->memory;
  crosslang::KorvaData data = memory.load();
  if (auto it = data.conversations.find(target_->key.id); it != data.conversations.end())
    c.current = it->second.language;
  c.recent = data.recent_languages;
  c.user_language = memory.effective_user_language(data);
  return c;
}

void LanguagePicker::show(const shell::App& app, const std::optional<PickerContext>& context) {
  platform::WebViewWindows& windows = *deps_.windows;
  // The window is created once and reused afterwards. If creation fails, the error is logged and
  // the picker is not shown, while the target stays waiting.
  if (!windows.exists(kPickerLabel)) {
    std::optional<std::filesystem::path> portable;
    if (deps_.portable_dir) portable = deps_.portable_dir();
    if (auto made = windows.create(picker_window_options(portable)); !made) {
      log::error(kPickerTarget, "Failed to create korva picker window: {}", made.error());
      return;
    }
  }

  std::optional<platform::ScreenPoint> cursor = deps_.display ? deps_.display->cursor_position() : std::nullopt;
  if (!cursor && deps_.fallback_cursor) cursor = deps_.fallback_cursor();
  std::expected<std::vector<platform::Monitor>, std::string> monitors =
      deps_.display ? deps_.display->monitors() : std::unexpected(std::string("no display"));
  const platform::Monitor* under = nullptr;
  // The first monitor that contains the cursor is used.
  if (cursor && monitors)
    for (const auto& m : *monitors)
      if (m.contains(*cursor)) {
        under = &m;
        break;
      }
  if (under) {
    (void)windows.set_bounds(kPickerLabel, picker_bounds(*under));
  } else if (monitors && !monitors->empty()) {
    // No monitor under the cursor: the window, at the size it has, in the
    // middle of the primary monitor (the first one when none is primary).
    platform::Monitor centre_on = monitors->front();
    // monitors() only succeeds when a display exists, so the display is present here. The primary
    // monitor replaces the first one only when the query succeeds and names one.
    if (auto primary = deps_.display->primary_monitor(); primary && *primary) centre_on = **primary;
    if (auto b = windows.bounds(kPickerLabel)) {
      // The window keeps its current size and is centred at half the height, unlike picker_bounds,
      // which places it a third of the way down.
      b->x = clamp_i32(static_cast<double>(centre_on.x) + (static_cast<double>(centre_on.width) - b->width) / 2.0);
      b->y = clamp_i32(static_cast<double>(centre_on.y) + (static_cast<double>(centre_on.height) - b->height) / 2.0);
      (void)windows.set_bounds(kPickerLabel, *b);
    }
  }

  // The page holds the opening before its window shows: the window shows
  // the page as it draws it then, not the last opening's or a blank one.
  if (context) (void)app.emit(kPickerOpenEvent, crosslang::to_json(*context));

  (void)windows.show(kPickerLabel);
  (void)windows.unminimize(kPickerLabel);
  (void)windows.set_focus(kPickerLabel);
}

void LanguagePicker::choose(const shell::App& app, const std::optional<std::string>& language) {
  std::optional<Target> target;
  {
    std::lock_guard lock(mu_);
    // The exchange empties the target, so a second answer finds none: it only hides the window and
    // returns.
    target = std::exchange(target_, std::nullopt);
  }
  if (deps_.windows && deps_.windows->exists(kPickerLabel)) (void)deps_.windows->hide(kPickerLabel);
  if (!target) return;
  const ActionPorts& ports = *deps_.actions;
  if (target->window && ports.foreground) {
    // Failing to bring the target window back is only logged; the choice still goes on.
    if (auto back = ports.foreground->activate_window(*target->window); !back)
      log::debug(kPickerTarget, "korva picker: the target window could not be brought back: {}", back.error());
  }

  const std::string intent(crosslang::name(target->intent));
  // A missing answer, an empty one or one that normalizes to empty all count as a cancel.
  const std::string code = language ? crosslang::normalize_language(*language) : std::string();
  if (code.empty()) {
    log::info(kPickerTarget, "korva picker: cancelled ({})", intent);
    return;
  }

  crosslang::ConversationMemory& memory = *ports.memory;
  const std::int64_t now = memory.now_seconds();
  memory.update([&](crosslang::KorvaData& data) {
    (void)data.set_conversation_language(target->key, code, crosslang::ConversationLanguageSource::Chosen, now);
  });
  log::info(kPickerTarget, "korva picker: chose {} ({})", code, intent);
  memory.emit_changed();
  // The Correct intent ends once the language is stored and announced.
  if (target->intent == PickerIntent::Correct) return;

  const std::uint64_t job = next_job();
  // The claim fails when another write already holds it.
  if (!ports.state->claim_write(job)) {
    log::info(kActionsTarget, "korva write: already running, resume ignored");
    // A dictated message that waited for this choice would be lost with the
    // resume: the person gets it to copy, with the reason.
    if (auto spoken = ports.state->take_pending_spoken_text(target->key.id)) {
      const bool french = popup::ui_speaks_french(app);
      show_spoken_text(app, ports, job, *spoken, field_busy_notice(french), french);
    }
    return;
  }
  auto self = app_picker(app);
  Resume resume{std::move(target->key), code, job};
  std::expected<void, std::string> started = std::unexpected(std::string("no picker in the application"));
  if (self)
    started = deps_.start_thread([self, app, resume] { self->write_after_pick(app, resume); });
  if (!started) {
    // The claim was taken for the thread; nobody else would give it back.
    log::warn(kActionsTarget, "korva write: no thread for the resumed write: {}", started.error());
    ports.state->release_write(job);
  }
}

void LanguagePicker::run_pick_language(const shell::App& app) {
  const ActionPorts& ports = *deps_.actions;
  std::optional<TargetWindow> target = foreground_window(*ports.foreground);
  // The picker's own application is never a target.
  if (!target || is_own_window(*target, ports.own_executable ? ports.own_executable() : std::nullopt)) {
    log::info(kActionsTarget, "korva pick language: no target window");
    return;
  }
  open(app, crosslang::conversation_key(target->key_window()), PickerIntent::Correct);
}

void LanguagePicker::write_after_pick(const shell::App& app, const Resume& resume) {
  const ActionPorts& ports = *deps_.actions;
  // The destructor runs on every return path, so the claim taken in choose is given back whether
  // the write ran or the notice was shown.
  struct Release {
    ActionState& state;
    std::uint64_t job;
    ~Release() { state.release_write(job); }
  } release{*ports.state, resume.job};

  ports.clock->sleep_for(kResumeSettle);
  std::optional<TargetWindow> target = foreground_window(*ports.foreground);
  bool same = false;
  // With no window in front, `same` stays false. Otherwise the front window's conversation id must
  // match the one the picker was opened for.
  if (target) same = crosslang::conversation_key(target->key_window()).id == resume.key.id;
  // The pending dictated text is taken in both branches, so it is used exactly once: either it is
  // written, or it is shown to copy.
  std::optional<std::string> spoken = ports.state->take_pending_spoken_text(resume.key.id);

  if (same) {
    WriteScreenContext screen = ContextNotRequested{};
    // The screen context is read only when the memory's read_context switch is on.
    if (ports.memory->load().read_context)
      screen = ContextPending{start_context_read(*target, ports.reader, ports.start_thread)};
    const bool from_speech = spoken.has_value();
    ActionReport report =
        run_write(app, ports, resume.job, resume.key, resume.language, std::move(screen), std::move(spoken));
    log_report(from_speech ? "speak" : "write", report);
    return;
  }

  log::info(kActionsTarget, "korva write: the window changed while picking, nothing replaced");
  const bool french = popup::ui_speaks_french(app);
  // The notice goes into a finished Read popup that carries the picked language.
  popup::PopupState state;
  state.job = resume.job;
  state.target_lang = resume.language;
  state.done = true;
  state.kind = popup::PopupKind::Read;
  std::string notice = popup::user_message(french, "window_changed");
  if (spoken) {
    // Nothing failed to translate: the dictated message is shown to copy.
    state.kind = popup::PopupKind::Unwritten;
    state.text = std::move(*spoken);
    // The dictated text is in the person's own language, so the popup shows it under that language
    // rather than the picked one.
    state.target_lang = ports.memory->effective_user_language(ports.memory->load());
    notice += " ";
    notice += popup::supplied_text_suffix(french);
  }
  state.error = std::move(notice);
  popup::emit_popup(app, state);
  popup::show_popup(app, std::nullopt, false);
}

std::shared_ptr<LanguagePicker> app_picker(const shell::App& app) { return app.try_state<LanguagePicker>(); }

void register_picker_commands(ipc::Registry& reg) {
  reg.add({"korva_picker_context", ipc::Kind::Sync, ""}, ipc::params(ipc::state<LanguagePicker>("picker")),
          [](std::shared_ptr<LanguagePicker> picker) -> ipc::Prewritten<std::optional<PickerContext>> {
            // The page asks once it has loaded and listens: the moment it
            // can take keys, which a slow web process start delays.
            log::debug(kPickerTarget, "korva picker: the page asked for its opening");
            std::optional<PickerContext> context = picker->context();
            // With no target waiting, the page receives the JSON literal null.
            if (!context) return {"null"};
            // The replace handler substitutes invalid UTF-8 instead of letting the dump throw.
            return {crosslang::to_json(*context).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
          });
  reg.add({"korva_picker_choose", ipc::Kind::Sync, " The picker's answer: a language code, or `None` to cancel."},
          ipc::params(ipc::app(), ipc::state<LanguagePicker>("picker"), ipc::arg<std::optional<std::string>>("language")),
          [](shell::App app, std::shared_ptr<LanguagePicker> picker, std::optional<std::string> language) {
            picker->choose(app, language);
          });
}

}  // namespace korva::crosslang_actions
