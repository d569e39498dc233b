/*
 * Wraps one speech engine behind a copyable handle whose copies all share a single ManagerState:
 * loading and unloading models, unloading them after idle time, listing compute devices and
 * running batch transcription. A background thread wakes every ten seconds and calls idle_pass,
 * while loads either run on a detached thread through start_model_load or are bracketed by
 * try_begin_loading and end_loading; transcriptions wait on the same is_loading flag and condition
 * variable. A take is prepared (language plan, identification, run options), run once or in
 * chunks, combined, then given its language evidence and cleaned up. Model state changes go to the
 * host as events that are never allowed to throw.
 */
#include "transcription/manager.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "transcription/chunked.h"
#include "transcription/cleanup.h"
#include "transcription/manager_state.h"
#include "transcription/texts.h"
#include "transcription/unicode_chars.h"

namespace korva::transcription {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- emulation

namespace {
// Guards only the test override; the detected value is written once under g_emulation_once
// instead.
std::mutex g_emulation_mu;
std::optional<bool> g_emulation_override;
std::once_flag g_emulation_once;
bool g_emulated = false;
}  // namespace

bool is_arm64_emulated() {
  {
    std::lock_guard lock(g_emulation_mu);
    // A test override, when set, wins over detection on every call and can be changed or cleared
    // at any time.
    if (g_emulation_override) return *g_emulation_override;
  }
  // Emulation of x64 on ARM64 exists only on Windows; there is nothing to ask here.
  std::call_once(g_emulation_once, [] { g_emulated = false; });
  return g_emulated;
}

void set_arm64_emulated_for_testing(std::optional<bool> value) {
  std::lock_guard lock(g_emulation_mu);
  g_emulation_override = value;
}

// ---------------------------------------------------------------- state

namespace {

// Runs its body at most once per state, so the explicit stop_idle_watcher and the last handle's
// release can both call it in either order.
void stop_watcher(ManagerState& state) {
  std::call_once(state.watcher_stopped, [&] {
    // The flag is set before notifying and the notify happens under watcher_mu, so a watcher that
    // has just tested the predicate cannot miss the wake-up and sleep out its full ten seconds.
    state.watcher_shutdown = true;
    {
      std::lock_guard lock(state.watcher_mu);
      state.watcher_cv.notify_all();
    }
    // Joining from the watcher thread itself would make std::thread::join throw a deadlock error,
    // so that case only signals and lets the loop end.
    if (state.watcher.joinable() && state.watcher.get_id() != std::this_thread::get_id()) {
      state.watcher.join();
      log::debug(texts::kTarget, "Idle watcher thread joined successfully");
    }
  });
}

}  // namespace

// Held only by the handles the program uses; its destructor runs when the last of them is released
// and stops the watcher, even though the watcher's own copy still shares the state.
struct HandleLifetime {
  std::shared_ptr<ManagerState> state;
  ~HandleLifetime() {
    // A destructor must not throw, so a join failure is logged instead of escaping.
    try {
      stop_watcher(*state);
    } catch (const std::exception& e) {
      log::warn(texts::kTarget, "Failed to join idle watcher thread: {}", e.what());
    }
  }
};

namespace {

// Wall-clock milliseconds since the epoch, clamped to 0 for a clock set before the epoch so the
// unsigned value cannot wrap.
std::uint64_t wall_ms(Clock& clock) {
  auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Takes the handle by value so the thread owns it; the handle has no lifetime, so it does not keep
// the watcher alive.
void run_idle_watcher(TranscriptionManager manager, std::shared_ptr<ManagerState> state) {
  log::debug(texts::kTarget, "Idle watcher thread started");
  while (!state->watcher_shutdown) {
    {
      std::unique_lock lock(state->watcher_mu);
      // Sleeps at most ten seconds through the injected clock, returning early only when shutdown
      // is set; after each wake it rechecks the flag before doing an idle pass.
      manager.clock().wait_for(state->watcher_cv, lock, 10s, [&] { return state->watcher_shutdown.load(); });
    }
    if (state->watcher_shutdown) break;
    manager.idle_pass();
  }
  log::debug(texts::kTarget, "Idle watcher thread shutting down gracefully");
}

}  // namespace

// Never and Immediately both give no limit: the first never unloads and the second is handled
// after each transcription, not by the watcher. The final return covers enum values outside the
// listed cases.
std::optional<std::uint64_t> idle_limit_secs(settings::ModelUnloadTimeout timeout) {
  using T = settings::ModelUnloadTimeout;
  switch (timeout) {
    case T::Never:
    case T::Immediately: return std::nullopt;
    case T::Min2: return 120;
    case T::Min5: return 300;
    case T::Min10: return 600;
    case T::Min15: return 900;
    case T::Hour1: return 3600;
    case T::Sec15: return 15;
  }
  return std::nullopt;
}

// Maps both Chinese script tags to "zh" and drops repeats while keeping first-seen order, e.g.
// ["zh-Hans", "en", "zh-Hant"] gives ["zh", "en"].
std::vector<std::string> normalize_model_languages(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const auto& l : languages) {
    std::string code = (l == "zh-Hans" || l == "zh-Hant") ? std::string("zh") : l;
    if (std::ranges::find(out, code) == out.end()) out.push_back(std::move(code));
  }
  return out;
}

TranscriptionManager::TranscriptionManager(ManagerDeps deps) : state_(std::make_shared<ManagerState>()) {
  // GPU use is decided once, before the engine exists, and passed to the factory; an emulated
  // build gets a CPU-only engine.
  bool gpu_allowed = !is_arm64_emulated();
  if (!deps.clock) deps.clock = real_clock();
  state_->deps = std::move(deps);
  state_->engine = state_->deps.engine_factory(gpu_allowed);
  // A factory returning no engine makes construction fail, so every handle can dereference engine
  // without checking.
  if (!state_->engine) throw std::runtime_error(texts::kEngineThreadFailed);
  state_->last_activity_ms = wall_ms(*state_->deps.clock);
  state_->live.host = state_->deps.host;
  state_->live.clock = state_->deps.clock;
  // The live state gets the same host and clock as the manager; without a starter it falls back to
  // a detached thread.
  state_->live.start_thread =
      state_->deps.start_live_thread ? state_->deps.start_live_thread : default_detached_thread_starter();
  lifetime_ = std::make_shared<HandleLifetime>();
  lifetime_->state = state_;
  // The watcher's copy shares the state but not the lifetime, so the last
  // handle of the rest of the program still stops it.
  TranscriptionManager watcher_copy(*this);
  watcher_copy.lifetime_.reset();
  // The thread starts last, after the state is fully set up, because its first idle_pass reads the
  // host, clock and engine.
  state_->watcher = spawn_thread("", [copy = std::move(watcher_copy), state = state_]() mutable {
    run_idle_watcher(std::move(copy), state);
  });
}

// Asks the engine directly, so it reflects what is really loaded, unlike current_model, which is
// the manager's own record.
std::optional<engine::LoadedInfo> TranscriptionManager::loaded_model_info() const {
  return state_->engine->loaded_info();
}

std::optional<std::string> TranscriptionManager::get_current_model() const {
  std::lock_guard lock(state_->current_mu);
  return state_->current_model;
}

std::atomic<bool>& TranscriptionManager::file_transcribing() { return state_->file_transcribing; }
std::atomic<bool>& TranscriptionManager::reload_requested() { return state_->reload_requested; }
std::uint64_t TranscriptionManager::last_activity_ms() const { return state_->last_activity_ms; }
Host& TranscriptionManager::host() const { return *state_->deps.host; }
ModelSource& TranscriptionManager::models() const { return *state_->deps.models; }
Clock& TranscriptionManager::clock() const { return *state_->deps.clock; }
std::shared_ptr<Engine> TranscriptionManager::engine() const { return state_->engine; }

// Called at the start of loads and runs; idle_pass measures idle time from this value.
void TranscriptionManager::touch() { state_->last_activity_ms = wall_ms(clock()); }

std::shared_ptr<const CleanupRules> TranscriptionManager::cleanup_rules(const settings::AppSettings& settings) {
  return state_->cleanup_rules.rules_for(CleanupSettings::of(settings));
}

// Emitting is best effort: a host that throws must not abort a load or unload half way.
void TranscriptionManager::emit(ModelStatePayload payload) {
  try {
    host().emit_model_state_changed(payload);
  } catch (...) {
    // A failure to emit is ignored.
  }
}

// ---------------------------------------------------------------- loading

std::expected<void, std::string> TranscriptionManager::load_model(const std::string& id,
                                                                  std::optional<std::uint64_t> device_index) {
  // Uses the steady clock for the duration log, separate from wall time used for activity.
  auto started = clock().now();
  log::debug(texts::kTarget, "Starting to load model: {}", id);
  emit({texts::kLoadingStarted, id, std::nullopt, std::nullopt});

  auto info = state_->deps.models->get_model_info(id);
  // Re-reads the catalogue entry so the failure event can carry the model's name when one is
  // known.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    std::optional<std::string> name;
    if (auto i = state_->deps.models->get_model_info(id)) name = i->name;
    emit({texts::kLoadingFailed, id, name, text});
    return std::unexpected(std::move(text));
  };
  // A models folder that cannot be read hides the files in it: its reason,
  // not the model's absence, is why the model cannot load.
  auto absent = [&](std::string text) {
    return state_->deps.models->models_folder_problem().value_or(std::move(text));
  };
  // An unknown id has no name to report, so this path emits directly instead of through fail.
  if (!info) {
    std::string text = absent(fmt::format(fmt::runtime(texts::kModelNotFound), id));
    emit({texts::kLoadingFailed, id, std::nullopt, text});
    return std::unexpected(text);
  }
  // A known but undownloaded model also takes the folder's reason when the folder is unreadable.
  if (!info->is_downloaded) return fail(absent(texts::kModelNotDownloaded));
  auto path = state_->deps.models->get_model_path(id);
  if (!path) return fail(path.error());

  {
    // Cleared before the engine load so no reader sees the old id while the engine is replacing
    // the model; it stays cleared if the load fails.
    std::lock_guard lock(state_->current_mu);
    state_->current_model.reset();
  }

  LoadSpec spec;
  spec.path = *path;
  // Device precedence: an explicit index, then the saved GPU key when the accelerator setting is
  // Gpu and the build is not emulated, then automatic selection. For example, accelerator Cpu with
  // no index gives an automatic device on the Cpu backend.
  if (device_index) {
    spec.device = engine::DeviceSelector::by_index(*device_index);
    spec.backend = engine::ComputeBackend::Auto;
  } else {
    auto s = host().get_settings();
    using A = settings::TranscribeAcceleratorSetting;
    if (s.transcribe_gpu_device && s.transcribe_accelerator == A::Gpu && !is_arm64_emulated()) {
      spec.device = engine::DeviceSelector::by_key(*s.transcribe_gpu_device);
      spec.backend = engine::ComputeBackend::Auto;
    } else {
      spec.device = engine::DeviceSelector::automatic();
      spec.backend = (s.transcribe_accelerator == A::Cpu || is_arm64_emulated()) ? engine::ComputeBackend::Cpu
                                                                                  : engine::ComputeBackend::Auto;
    }
  }
  std::string requested_device_text = engine::display(spec.device);

  auto loaded = state_->engine->load(spec);
  if (!loaded) {
    // A cancelled load gets the fixed cancellation text; other failures pass the engine's text on.
    return fail(loaded.error().kind == EngineRunError::Kind::Cancelled ? std::string(texts::kLoadCancelled)
                                                                       : loaded.error().text);
  }
  const auto& caps = loaded->capabilities;
  // The catalogue records the capabilities the engine reports, with Chinese script variants folded
  // into "zh".
  auto languages = normalize_model_languages(caps.languages);
  state_->deps.models->apply_engine_capabilities(id, caps.supports_streaming, caps.supports_translate,
                                                 caps.supports_language_detect, languages);
  log::info(texts::kTarget,
            "Loaded transcribe-cpp model '{}' (requested {}, requested device {}, bound backend '{}', bound device "
            "'{}', supports_streaming={}, supports_translate={}, supports_language_detect={})",
            id, engine::name(spec.backend), requested_device_text, loaded->backend, loaded->device,
            caps.supports_streaming, caps.supports_translate, caps.supports_language_detect);
  {
    std::lock_guard lock(state_->current_mu);
    // Set only after the engine load succeeded and capabilities were recorded.
    state_->current_model = id;
  }
  touch();
  std::optional<std::string> name;
  if (auto i = state_->deps.models->get_model_info(id)) name = i->name;
  emit({texts::kLoadingCompleted, id, name, std::nullopt});
  // A successful load clears both failure notices from both sources, four clear calls in all.
  for (auto source : {NoticeSource::Dictation, NoticeSource::Model})
    for (auto code : {NoticeCode::ModelLoadFailed, NoticeCode::NoModelSelected}) host().clear_notice(source, code);
  log::debug(texts::kTarget, "Successfully loaded transcription model: {} (took {}ms)", id,
             std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - started).count());
  return {};
}

Notice TranscriptionManager::model_load_failed_notice(const std::string& id, const std::string& failure,
                                                      NoticeSource source) {
  Notice n;
  n.code = NoticeCode::ModelLoadFailed;
  n.source = source;
  // When the failure text is exactly the folder's reason, which absent put in place of the model
  // error, the model name is left off because no model could have loaded.
  const std::optional<std::string> folder_problem = state_->deps.models->models_folder_problem();
  if (folder_problem == failure)
    n.detail = failure;
  else if (auto info = state_->deps.models->get_model_info(id))
    n.detail = fmt::format("{}: {}", info->name, failure);
  else
    n.detail = failure;
  return n;
}

// Returns false without starting when a load is already running, or when a model is loaded and no
// reload was requested; true means a detached load thread now owns is_loading.
bool TranscriptionManager::start_model_load(bool notify_on_failure) {
  std::lock_guard lock(state_->loading_mu);
  if (state_->is_loading) return false;
  bool reload = state_->reload_requested.load();
  if (!reload && loaded_model_info()) return false;
  // Set under loading_mu before the thread starts, so a second caller or a waiting transcription
  // sees the load at once.
  state_->is_loading = true;
  TranscriptionManager copy(*this);
  // The captured copy keeps the shared state alive for as long as the detached thread runs.
  std::thread t = spawn_thread("", [copy, reload, notify_on_failure]() mutable {
    auto& st = *copy.state_;
    try {
      // Cleared only inside the thread, so a request made during the load is consumed by this load
      // and not by a later one.
      if (reload) st.reload_requested = false;
      auto s = copy.host().get_settings();
      auto r = copy.load_model(s.selected_model);
      if (!r) {
        log::error(texts::kTarget, "Failed to load model {}: {}", s.selected_model, r.error());
        if (notify_on_failure) {
          auto notice = copy.model_load_failed_notice(s.selected_model, r.error(), NoticeSource::Dictation);
          // With the overlay showing, the notice is stored rather than raised.
          if (copy.host().overlay_shown())
            copy.host().store_notice(notice);
          else
            copy.host().raise_notice(notice);
        }
      }
    } catch (const std::exception& e) {
      log::error(texts::kTarget, "Background model load failed: {}", e.what());
    }
    // Reached after success, failure or a caught exception alike, so waiters in wait_while_loading
    // are always released.
    std::lock_guard l(st.loading_mu);
    st.is_loading = false;
    st.loading_done.notify_all();
  });
  t.detach();
  return true;
}

// The manual counterpart of start_model_load: the caller must later call end_loading or hold a
// LoadingGuard, or every transcription blocks in wait_while_loading.
bool TranscriptionManager::try_begin_loading() {
  std::lock_guard lock(state_->loading_mu);
  if (state_->is_loading) return false;
  state_->is_loading = true;
  return true;
}

bool TranscriptionManager::is_loading() const {
  std::lock_guard lock(state_->loading_mu);
  return state_->is_loading;
}

void TranscriptionManager::wait_while_loading() {
  std::unique_lock lock(state_->loading_mu);
  state_->loading_done.wait(lock, [&] { return !state_->is_loading; });
}

bool TranscriptionManager::wait_while_loading(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->loading_mu);
  // Returns the predicate's value, so false means the bound passed with the load still running.
  return state_->loading_done.wait_for(lock, bound, [&] { return !state_->is_loading; });
}

TranscriptionManager::LoadingGuard::LoadingGuard(const TranscriptionManager& manager) : state_(manager.state_) {}

TranscriptionManager::LoadingGuard::~LoadingGuard() {
  std::lock_guard lock(state_->loading_mu);
  state_->is_loading = false;
  state_->loading_done.notify_all();
}

// A guard made and destroyed at once, so both paths share one clearing and notify.
void TranscriptionManager::end_loading() { LoadingGuard ended(*this); }

void TranscriptionManager::unload_detector() {
  auto& slot = state_->language_detector;
  // Set before trying the lock so that an identification currently holding slot.mu sees the
  // request and unloads when it finishes.
  slot.unload_requested = true;
  std::unique_lock lock(slot.mu, std::try_to_lock);
  // try_to_lock keeps an unload from blocking behind a running identification.
  if (!lock.owns_lock()) return;  // the identification holding it unloads when it ends
  slot.unload_requested = false;
  if (slot.detector) {
    slot.detector.reset();
    slot.path.clear();
    log::debug(texts::kDetectorTarget, "Language detector unloaded");
  }
}

// Does not wait: the engine's acknowledgement, when it gives one, is returned for the caller to
// receive. The detector and current model are dropped and the Unloaded event sent right away.
std::optional<Receiver<bool>> TranscriptionManager::request_unload() {
  auto ack = state_->engine->request_unload();
  unload_detector();
  {
    std::lock_guard lock(state_->current_mu);
    state_->current_model.reset();
  }
  emit({texts::kUnloaded, std::nullopt, std::nullopt, std::nullopt});
  return ack;
}

void TranscriptionManager::unload_model() {
  auto started = clock().now();
  log::debug(texts::kTarget, "Starting to unload model");
  // Blocks until the engine acknowledges, so the logged time covers the whole unload.
  if (auto ack = request_unload()) (void)ack->recv();
  log::debug(texts::kTarget, "Model unloaded manually (took {}ms)",
             std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - started).count());
}

void TranscriptionManager::maybe_unload_immediately(std::string_view reason) {
  // Only when the unload setting is Immediately, no file transcription runs and a model is loaded;
  // the unload is requested without waiting for it.
  if (state_->file_transcribing) return;
  if (host().get_settings().model_unload_timeout != settings::ModelUnloadTimeout::Immediately) return;
  if (!loaded_model_info()) return;
  log::info(texts::kTarget, "Immediately unloading model after {}", reason);
  (void)request_unload();
}

void TranscriptionManager::forget_lost_model(const std::string& id, std::string_view reason) {
  // Acts only if the engine has nothing loaded and the recorded model is still this id, so a later
  // load of another model is not forgotten by an older run's failure.
  if (loaded_model_info()) return;
  {
    std::lock_guard lock(state_->current_mu);
    if (state_->current_model != id) return;
    state_->current_model.reset();
  }
  log::warn(texts::kTarget, "Transcription model '{}' is no longer loaded: {}", id, reason);
  emit({texts::kUnloaded, std::nullopt, std::nullopt, std::string(reason)});
}

std::expected<void, std::string> TranscriptionManager::unload_model_manually() {
  // Refused while a file is being transcribed, so the running file keeps its model.
  if (state_->file_transcribing) return std::unexpected(std::string(texts::kFileTranscribing));
  (void)request_unload();
  return {};
}

// ---------------------------------------------------------------- idle watcher

void TranscriptionManager::stop_idle_watcher() { stop_watcher(*state_); }

// Returns true only when it unloaded. Recording or file transcription count as activity and move
// last_activity_ms to now, so idle time is measured from the end of the last use.
bool TranscriptionManager::idle_pass() {
  auto s = host().get_settings();
  // Immediately is handled after each transcription, so the watcher skips it.
  if (s.model_unload_timeout == settings::ModelUnloadTimeout::Immediately) return false;
  auto now = wall_ms(clock());
  if (host().is_recording() || state_->file_transcribing) {
    state_->last_activity_ms = now;
    return false;
  }
  auto limit = idle_limit_secs(s.model_unload_timeout);
  if (!limit) return false;
  std::uint64_t last = state_->last_activity_ms;
  // A clock that went backwards gives zero idle time rather than wrapping.
  std::uint64_t idle = now > last ? now - last : 0;
  // Strictly over the limit: with Min2 the limit is 120000 ms, so 120000 ms idle keeps the model
  // and 120001 ms unloads it.
  if (idle <= *limit * 1000) return false;
  if (!loaded_model_info()) return false;
  auto started = clock().now();
  log::info(texts::kTarget, "Model idle for {}s (limit: {}s), unloading", idle / 1000, *limit);
  unload_model();
  log::info(texts::kTarget, "Model unloaded due to inactivity (took {}ms)",
            std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - started).count());
  return true;
}

// ---------------------------------------------------------------- devices

void TranscriptionManager::report_engine_devices() {
  // Logs only; the actual switch to CPU happens in the constructor and in load_model.
  if (is_arm64_emulated())
    log::warn(texts::kTarget,
              "Windows x64 build is running under emulation on an ARM64 host; disabling transcribe.cpp GPU "
              "acceleration and using CPU");
  auto devices = state_->engine->list_compute_devices();
  if (!devices) {
    log::warn(texts::kTarget, "transcribe-cpp compute devices are unavailable: {}", texts::kDevicesUnlistable);
    return;
  }
  // The device list is formatted only when info logging is enabled.
  if (log::enabled(log::Level::Info)) {
    std::vector<std::string> parts;
    for (const auto& d : *devices) parts.push_back(fmt::format("{} ({})", d.name, d.kind));
    log::info(texts::kTarget, "transcribe-cpp initialized with {} compute device(s): [{}]", devices->size(),
              fmt::join(parts, ", "));
  }
}

AvailableAccelerators TranscriptionManager::gpu_device_options() {
  AvailableAccelerators out;
  // Under emulation only "cpu" is offered, matching the CPU-only engine.
  out.transcribe = is_arm64_emulated() ? std::vector<std::string>{"cpu"}
                                       : std::vector<std::string>{"auto", "cpu", "gpu"};
  auto devices = state_->engine->list_compute_devices().value_or(std::vector<engine::DeviceInfo>{});
  for (const auto& d : devices) {
    // Only discrete and integrated GPUs become options; other device types are skipped.
    if (d.device_type != engine::DeviceType::Gpu && d.device_type != engine::DeviceType::Igpu) continue;
    // The description is shown when present, else the name; memory is in bytes divided by 1048576,
    // so 8589934592 bytes shows as 8192.
    out.gpu_devices.push_back({d.key, d.description.empty() ? d.name : d.description, d.memory_total / 1048576});
  }
  return out;
}

// ---------------------------------------------------------------- transcription

namespace {

const text::Regex& no_space_regex() {
  // Built once and reused; matches scripts written without spaces between words, plus the CJK
  // symbols and punctuation block and the halfwidth and fullwidth forms block.
  static const text::Regex re = text::Regex::must(
      "[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Bopomofo}\\p{Thai}\\p{Lao}\\p{Khmer}\\p{Myanmar}\\x{3000}-\\x{303f}"
      "\\x{ff00}-\\x{ffef}]");
  return re;
}

// Encodes the single code point and tests it against the regex; a 0 from last_char or first_char
// on empty text does not match.
bool needs_no_space(char32_t c) {
  std::string s;
  chars::append(s, c);
  return no_space_regex().is_match(s);
}

char32_t last_char(std::string_view s) {
  char32_t last = 0;
  // Decodes the whole string forward, because the last code point of UTF-8 text cannot be found
  // from the final byte alone.
  for (std::size_t i = 0; i < s.size();) last = chars::next(s, i);
  return last;
}

char32_t first_char(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : chars::next(s, i);
}

// Splits at every non-alphanumeric code point and passes each kept character through chars::lower,
// so "a-b c" gives three words.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = chars::next(text, i);
    if (chars::is_alphanumeric(c)) {
      cur += chars::lower(c);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

// Terms must appear in vocabulary order: the cursor moves past each match, and each term matches
// at most once. True needs at least three matched terms covering three quarters of the text's
// words. With text "alpha beta gamma delta" and terms alpha, beta, gamma: 4*3 = 12 >= 3*4 = 12, so
// true; one more unmatched word gives 12 < 15, false.
bool is_vocabulary_echo(std::string_view text, const std::vector<std::string>& vocabulary) {
  auto words = words_of(text);
  std::size_t cursor = 0, matched_terms = 0, matched_words = 0;
  for (const auto& term : vocabulary) {
    auto tw = words_of(term);
    // A term with no alphanumeric characters cannot match and is skipped.
    if (tw.empty()) continue;
    for (std::size_t at = cursor; at + tw.size() <= words.size(); ++at) {
      if (std::equal(tw.begin(), tw.end(), words.begin() + static_cast<std::ptrdiff_t>(at))) {
        cursor = at + tw.size();
        ++matched_terms;
        matched_words += tw.size();
        break;
      }
    }
  }
  return matched_terms >= 3 && 4 * matched_words >= 3 * words.size();
}

std::pair<std::string, std::optional<std::string>> combine_run_results(const std::vector<engine::Transcript>& runs) {
  std::optional<std::string> language;
  // The common language is kept only when every run reports one and all are equal; any missing or
  // differing language gives none. No runs give empty text and no language.
  if (!runs.empty() && std::ranges::all_of(runs, [&](const auto& t) {
        return t.language.has_value() && *t.language == *runs.front().language;
      }))
    language = runs.front().language;
  // A single run's text is returned untrimmed.
  if (runs.size() == 1) return {runs.front().text, language};
  std::string text;
  for (const auto& r : runs) {
    std::string piece = text::trim(r.text);
    if (piece.empty()) continue;
    // Pieces are trimmed and empty ones skipped; a space is put between them unless either side of
    // the join is a no-space character, so "hello"+"world" gives "hello world" and two Han pieces
    // join with no space.
    if (!text.empty() && !needs_no_space(last_char(text)) && !needs_no_space(first_char(piece))) text += ' ';
    text += piece;
  }
  return {text, language};
}

TranscribeError transcription_error(const EngineRunError& error) {
  // A cancellation keeps an empty text, so callers tell it apart by kind.
  if (error.kind == EngineRunError::Kind::Cancelled) return {TranscribeError::Kind::Cancelled, {}};
  return {TranscribeError::Kind::Message, fmt::format(fmt::runtime(texts::kTranscriptionFailed), error.text)};
}

std::pair<std::optional<std::string>, LanguageSource> reported_language(
    const RawTranscription& raw, const std::optional<std::string>& engine_language) {
  // The run's own language comes first; the engine's is used only when it is non-empty and not
  // "auto". The source is always the run's.
  if (raw.run.language) return {raw.run.language, raw.run.language_source};
  if (engine_language && !engine_language->empty() && *engine_language != "auto")
    return {engine_language, raw.run.language_source};
  return {std::nullopt, raw.run.language_source};
}

// Precedence: translation, then a concrete run language, then a model that supports exactly one
// language, then the engine's reported language, else unknown.
LanguageEvidence resolve_result_language(const RawTranscription& raw, std::string_view selected,
                                         const std::optional<std::string>& engine_language) {
  if (raw.run.translating) return LanguageEvidence::translated_to_english();
  if (raw.run.language && !raw.run.language->empty() && *raw.run.language != "auto") {
    const std::string& l = *raw.run.language;
    if (raw.run.language_source == LanguageSource::Detected) return LanguageEvidence::detected(l);
    // With selection "auto", a concrete run language that was not detected can only have come from
    // the model.
    if (selected == "auto") return LanguageEvidence::model_constrained(l);
    // The user's choice counts when primary_language_code gives the same value for it and the run
    // language; otherwise the model is taken to have constrained it.
    if (primary_language_code(selected) == primary_language_code(l)) return LanguageEvidence::user_selected(l);
    return LanguageEvidence::model_constrained(l);
  }
  if (raw.run.model_languages.size() == 1) return LanguageEvidence::model_constrained(raw.run.model_languages.front());
  if (engine_language && !engine_language->empty() && *engine_language != "auto")
    return LanguageEvidence::model_detected(*engine_language);
  return LanguageEvidence::unknown();
}

std::expected<engine::Transcript, EngineRunError> TranscriptionManager::run_once(std::uint64_t epoch,
                                                                                 std::vector<float> audio,
                                                                                 const engine::RunOptions& options,
                                                                                 const std::string& model_id) {
  // Marks activity before the engine runs, so the idle watcher does not unload during a long run.
  touch();
  auto r = state_->engine->transcribe(std::move(audio), options, epoch);
  if (!r) {
    // Only Failed errors forget the model; a cancellation leaves it recorded.
    if (r.error().kind == EngineRunError::Kind::Failed) forget_lost_model(model_id, r.error().text);
    return r;
  }
  // A run that echoes the custom words still succeeds, but with empty text.
  if (!options.vocabulary.empty() && is_vocabulary_echo(r->text, options.vocabulary)) {
    log::info(texts::kTarget, "The model returned the custom words, not speech; dropping them");
    r->text.clear();
  }
  return r;
}

LanguagePlan TranscriptionManager::plan_for_model(const settings::AppSettings& s, const engine::LoadedInfo& info) {
  std::optional<catalog::ModelInfo> entry;
  // Prefers the loaded model's id over the selection, which may have changed since the load.
  std::string id = get_current_model().value_or(s.selected_model);
  entry = state_->deps.models->get_model_info(id);
  auto facts = facts_of(entry);
  // Streaming support comes from the loaded engine, overriding the catalogue's value.
  facts.streaming = info.capabilities.supports_streaming;
  return plan(s.selected_language, s.spoken_languages, facts,
              s.language_detection == settings::LanguageDetectionMode::Always,
              state_->deps.models->detector_labels());
}

PreparedRun TranscriptionManager::prepare_run(const engine::LoadedInfo& info, const settings::AppSettings& s,
                                              const LanguagePlan& p, std::span<const float> audio) {
  std::optional<std::string> settled;
  LanguageSource source = LanguageSource::Model;
  // Fixed takes the plan's language and source, ModelDecides leaves it to the model, and Detect
  // identifies the language from the audio itself.
  switch (p.kind) {
    case LanguagePlan::Kind::Fixed:
      settled = p.language;
      source = p.source;
      break;
    case LanguagePlan::Kind::ModelDecides: break;
    case LanguagePlan::Kind::Detect: std::tie(settled, source) = identify_speech_language(s, p, audio); break;
  }
  log::info(texts::kTarget, "Transcription language: {} ({})", settled.value_or("auto"), debug_name(source));
  PreparedRun run;
  run.model_languages = info.capabilities.languages;
  log::debug(texts::kTarget,
             "transcribe-cpp model '{}' on '{}': initial_prompt={}, vocabulary={}, translate={}, languages={}",
             s.selected_model, info.backend, info.supports_initial_prompt, info.supports_vocabulary,
             info.capabilities.supports_translate, run.model_languages);
  std::string lang = settled.value_or("auto");
  std::optional<std::string> run_language;
  // A language reaches the engine only if the model advertises it; for example "de" with model
  // languages ["en"] runs with no language and source Model.
  if (lang != "auto" && std::ranges::find(run.model_languages, lang) != run.model_languages.end())
    run_language = lang;
  if (!run_language && lang != "auto") {
    // The warning is only for detected or fallback languages; other mismatches are silent.
    if (source == LanguageSource::Detected || source == LanguageSource::Fallback)
      log::warn(texts::kTarget, "Language '{}' isn't one the loaded model advertises ({}); it runs without a language",
                lang, run.model_languages);
    run.language_source = LanguageSource::Model;
  } else {
    run.language_source = source;
  }
  run.language = run_language;
  // An absent run language also counts as not "en", so a model-decided language is translated when
  // the setting and model allow it.
  run.translating = s.translate_to_english && info.capabilities.supports_translate && run_language != "en";
  auto& o = run.options;
  // Custom words reach the engine only when the model supports a vocabulary; a non-empty list
  // later makes clean-up skip its own custom-word pass.
  if (info.supports_vocabulary) o.vocabulary = s.custom_words;
  o.language = run_language;
  if (run.translating) o.target_language = "en";
  o.spec_k_drafts = -1;
  o.keep_special_tags = false;
  o.task = run.translating ? engine::RunTask::Translate : engine::RunTask::Transcribe;
  o.pnc = o.itn = o.diarize = engine::Toggle::Default;
  o.timestamps = engine::TimestampKind::Auto;
  log::debug(texts::kTarget, "transcribe-cpp run: task={}, language={}, vocabulary_terms={}", engine::name(o.task),
             run_language ? fmt::format("Some(\"{}\")", *run_language) : std::string("None"), o.vocabulary.size());
  return run;
}

std::expected<TranscriptionManager::Prepared, TranscribeError> TranscriptionManager::prepare_transcription(
    std::span<const float> audio) {
  // Blocks until any running load ends, so the loaded info below is the finished load's.
  wait_while_loading();
  auto info = loaded_model_info();
  if (!info) return std::unexpected(TranscribeError{TranscribeError::Kind::Message, texts::kNotLoadedForTranscription});
  auto s = host().get_settings();
  // A speak-language override replaces the selected language in this take's copy of the settings
  // only.
  if (auto speak = host().speak_language_override()) s.selected_language = *speak;
  std::string id = get_current_model().value_or(s.selected_model);
  auto p = plan_for_model(s, *info);
  auto run = prepare_run(*info, s, p, audio);
  return Prepared{*info, std::move(s), std::move(run), std::move(id)};
}

std::expected<TranscriptionResult, TranscribeError> TranscriptionManager::transcribe(
    std::vector<float> audio, SteadyTime started, std::optional<RawTranscription> precomputed) {
  std::size_t n = audio.size();
  log::debug(texts::kTarget, "Audio vector length: {}", n);
  // Empty audio returns an empty result with no language, after still allowing the immediate
  // unload.
  if (n == 0) {
    log::debug(texts::kTarget, "Empty audio vector");
    maybe_unload_immediately("empty audio");
    return TranscriptionResult{};
  }
  RawTranscription raw;
  // A precomputed result skips preparation and the engine entirely and only goes through language
  // resolution and clean-up.
  if (precomputed) {
    raw = std::move(*precomputed);
  } else {
    touch();
    // Read before preparation, which may wait for a load and run identification; every engine run
    // of this take receives this epoch.
    std::uint64_t epoch = state_->engine->cancel_epoch();
    auto prepared = prepare_transcription(audio);
    if (!prepared) return std::unexpected(prepared.error());
    // Chunking is used only when the model handles neither long-form audio nor streaming and the
    // setting enables it.
    bool chunked = !prepared->info.supports_long_form && !prepared->info.capabilities.supports_streaming &&
                   prepared->settings.long_form_chunking;
    std::vector<engine::Transcript> runs;
    if (chunked) {
      ChunkedTranscription ct(*this, epoch, ChunkedTranscription::Run(prepared->run), prepared->model_id,
                              prepared->settings.vad_backend);
      ct.push_samples(std::move(audio));
      auto done = std::move(ct).finish();
      if (!done) return std::unexpected(transcription_error(done.error()));
      runs = std::move(done->first);
    } else {
      auto r = run_once(epoch, std::move(audio), prepared->run.options, prepared->model_id);
      if (!r) return std::unexpected(transcription_error(r.error()));
      runs.push_back(std::move(*r));
    }
    auto [text, lang] = combine_run_results(runs);
    raw = RawTranscription{std::move(prepared->run), std::move(text), std::move(lang)};
  }
  // Settings are read again here, so clean-up and the selected language used for evidence follow
  // the current settings, not the prepared copy with its speak override.
  auto s = host().get_settings();
  auto language = reported_language(raw, raw.engine_language);
  auto evidence = resolve_result_language(raw, s.selected_language, raw.engine_language);
  log::debug(texts::kTarget, "Output language evidence: {}", evidence.debug());
  bool skip_custom_words = !raw.run.options.vocabulary.empty();
  const std::shared_ptr<const CleanupRules> rules = state_->cleanup_rules.rules_for(CleanupSettings::of(s));
  std::string text = finish_transcript(*rules, std::move(raw.text), skip_custom_words, evidence, raw.run.model_languages);
  double elapsed = std::max(0.0, std::chrono::duration<double>(clock().now() - started).count());
  // Samples are counted at 16000 per second: 48000 samples took 1.5 s gives 3.00 s of audio at
  // 2.00x real time; zero elapsed time reports 0.
  double audio_secs = static_cast<double>(n) / 16000.0;
  double speed = elapsed > 0 ? audio_secs / elapsed : 0.0;
  log::info(texts::kTarget, "Transcription completed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time){}", elapsed,
            audio_secs, speed, s.translate_to_english ? " (translated)" : "");
  if (text.empty())
    log::info(texts::kTarget, "Transcription result is empty");
  else
    log::info(texts::kTarget, "Transcription result: {}", "[REDACTED]");
  maybe_unload_immediately("transcription");
  return TranscriptionResult{std::move(text), language};
}

}  // namespace korva::transcription
