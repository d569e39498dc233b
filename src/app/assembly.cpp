#include "app/assembly.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_commands.h"
#include "app/main_window.h"
#include "app/run.h"
#include "app/startup_rules.h"
#include "app/tray_actions.h"
#include "audio/audio_commands.h"
#include "audio/mic_level.h"
#include "audio/recording_manager.h"
#include "audio/vad_open.h"
#include "base/debug_form.h"
#include "base/env.h"
#include "base/log.h"
#include "base/process.h"
#include "base/thread.h"
#include "capture/host_backend.h"
#include "catalog/catalog.h"
#include "catalog/model_ipc.h"
#include "crosslang_actions/wiring.h"
#include "crosslang_actions/picker.h"
#include "crosslang_actions/speak.h"
#include "crosslang/detection.h"
#include "crosslang/language_tags.h"
#include "crosslang/memory_commands.h"
#include "crosslang/memory_store.h"
#include "crosslang/popup_job.h"
#include "crosslang/test_translation.h"
#include "dictation/background_jobs.h"
#include "dictation/coordinator.h"
#include "dictation/dictation_state.h"
#include "dictation/input_simulator.h"
#include "dictation/speak_routing.h"
#include "dictation/stopped_takes.h"
#include "feedback/notice_commands.h"
#include "feedback/notice_store.h"
#include "feedback/notices.h"
#include "feedback/overlay.h"
#include "feedback/sounds.h"
#include "feedback/transcription_notices.h"
#include "feedback/tray.h"
#include "feedback/tray_wiring.h"
#include "history/app_wiring.h"
#include "history/commands.h"
#include "ipc/events.h"
#include "models/commands.h"
#include "models/manager.h"
#include "online/commands.h"
#include "online/stt.h"
#include "online/voice_settings.h"
#include "popup/demo.h"
#include "popup/start.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "settings/weak_settings.h"
#include "settings/commands.h"
#include "settings/system_languages.h"
#include "shortcut/seams.h"
#include "shortcut/shell_effects.h"
#include "shortcut/startup.h"
#include "surface/command_metadata.h"
#include "transcription/app_wiring.h"
#include "transcription/commands.h"
#include "transcription/job_commands.h"
#include "transcription/live.h"
#include "transcription/supervisor_engine.h"
#include "updater/manifest.h"
#include "updater/service.h"
#include "webui/front_end.h"
#include "webui/router.h"

namespace korva::app {

namespace {

constexpr std::string_view kTarget = "korva_app_lib";

using DataDir = std::function<std::expected<std::filesystem::path, std::string>()>;

DataDir data_dir_of(const AssemblyOptions& options) {
  return [dir = options.data_dir]() -> std::expected<std::filesystem::path, std::string> { return dir; };
}

void start_failed(const AssemblyOptions& options, std::string_view what, std::string_view error) {
  if (options.start_failure) return options.start_failure(what, error);
  shell::fatal(fmt::format("{}: {}", what, error));
}

// What the settings' known-language set takes from the built-in catalog.
std::vector<settings::CatalogModelLanguages> catalog_model_languages() {
  std::vector<settings::CatalogModelLanguages> out;
  for (const catalog::CatalogModel& m : catalog::catalog().models) out.push_back({m.role, m.languages});
  return out;
}

// The model manager over the data folder and the settings store, the
// transcription manager over the speech engine (its workers are this
// executable), and the host through which the catalog's model commands reach
// both.
void start_models(const shell::App& app, const AssemblyOptions& options) {
  models::ManagerServices services;
  services.resolve_data_dir = data_dir_of(options);
  services.get_settings = settings::settings_reader(app);
  services.update_settings = settings::settings_writer(app);
  services.emit = [weak = app.downgrade()](std::string_view event, const nlohmann::ordered_json& payload) {
    if (shell::App alive = weak.lock()) (void)alive.emit(event, payload);
  };
  auto manager = models::ModelManager::create(std::move(services));
  if (!manager) return start_failed(options, "Failed to initialize model manager", manager.error());
  app.manage(*manager);

  transcription::AppManagerOptions transcription_options;
  transcription_options.engine_factory = transcription::supervisor_engine_factory();
  transcription_options.resources = audio::resources_beside_executable();
  transcription_options.notices = feedback::transcription_notice_port(app);
  auto transcription = transcription::create_app_transcription_manager(app, *manager, std::move(transcription_options));
  auto access = std::make_shared<models::TranscriptionAccess>(transcription::transcription_access(transcription));
  app.manage(transcription);
  app.manage(access);
  // The dictation's takes stream through the manager's live transcription.
  app.manage<dictation::LiveStream>(dictation::manager_live_stream(transcription));
  app.manage<catalog::ModelHost>(std::make_shared<models::ManagerHost>(*manager, access));
}

// The recording manager and the audio commands' context over the platform's
// sound system. An always-on microphone that cannot be opened is logged by
// the manager and opened again by the next take, rather than stopping the
// start: the person can still reach the settings to pick another one.
void start_audio(const shell::App& app, const AssemblyOptions& options, const platform::Platform& platform) {
  auto consent = platform.microphone_consent;
  auto backend = std::make_shared<capture::HostCaptureBackend>(platform.audio_host, consent);
  auto output = platform.audio_output;

  audio::RecordingServices services;
  services.get_settings = settings::settings_reader(app);
  services.update_settings = settings::settings_writer(app);
  services.emit_all = [weak = app.downgrade()](std::string_view event, const nlohmann::ordered_json& payload) {
    if (shell::App alive = weak.lock()) (void)alive.emit(event, payload);
  };
  services.output = output;
  services.build_vad = [](settings::VadBackend vad_backend) {
    return audio::build_smoothed_vad(vad_backend, audio::resources_beside_executable());
  };
  services.backend = backend;
  if (options.recorder_threads) services.recorder_threads = options.recorder_threads;
  // Every recorded chunk goes to the live transcription of the take, if any.
  if (auto transcription = app.try_state<transcription::TranscriptionManager>()) {
    services.sample_feed = [feed = transcription->live().feed](std::span<const float> chunk) {
      feed->push_samples(chunk);
    };
  }
  feedback::attach_overlay(app, services);
  // The take's level-meter bands move the bars of the recording overlay, at
  // most about thirty times a second, and reach no other window.
  auto levels = std::make_shared<audio::MicLevelEmitter>(
      real_clock(), services.overlay_enabled,
      [weak = app.downgrade()](const nlohmann::json& payload) {
        if (shell::App alive = weak.lock())
          (void)alive.emit_to(feedback::kOverlayLabel, audio::kMicLevelEvent, shell::Payload(payload));
      });
  services.level_callback = [levels](std::vector<float> bands) { (*levels)(std::move(bands)); };
  // Set while no sound server has answered since the start: any stream that
  // opens tells that one answers.
  auto no_sound_server = std::make_shared<std::atomic<bool>>(options.no_sound_server);
  // The take goes on with the default microphone, and its notice says so
  // (the person must not take it for a failed take and stop talking); the
  // detail names the one that is missing, since the settings still show it as
  // chosen.
  services.microphone_missing = [weak = app.downgrade(), no_sound_server](const std::string& missing) {
    *no_sound_server = false;
    shell::App alive = weak.lock();
    if (!alive) return;
    feedback::Notice notice = feedback::make_notice(
        feedback::NoticeCode::MicrophoneFallback, feedback::NoticeSource::Dictation,
        fmt::format("{} is not connected; recording from the default microphone until it is back", missing));
    // Stored, not put on the overlay: the take it concerns is starting there.
    feedback::store_notice(alive, std::move(notice));
  };
  // The notice stands until a stream opens on the chosen microphone again
  // (or the person dismisses it): a take that pastes does not answer it. A
  // stream that opens answers a missing microphone, or a missing sound
  // server, as well, whether the start or a failed take said so.
  services.microphone_present = [weak = app.downgrade(), no_sound_server] {
    *no_sound_server = false;
    shell::App alive = weak.lock();
    if (!alive) return;
    feedback::clear_notice(alive, feedback::NoticeSource::Dictation, feedback::NoticeCode::MicrophoneFallback);
    feedback::clear_notice(alive, feedback::NoticeSource::Dictation, feedback::NoticeCode::NoMicrophone);
  };

  // The feedback sounds: the theme files among the resources beside the
  // executable, the custom ones in the data folder, played on the platform's output.
  feedback::SoundDeps sound_deps;
  sound_deps.get_settings = settings::settings_reader(app);
  sound_deps.resolve_data_dir = data_dir_of(options);
  sound_deps.resolve_resource = audio::resources_beside_executable();
  sound_deps.output = output;
  const feedback::FeedbackSounds sounds(std::move(sound_deps));
  feedback::attach_sounds(sounds, services);

  auto ctx = std::make_shared<audio::AudioContext>();
  ctx->manager = audio::AudioRecordingManager::create(std::move(services));
  ctx->no_sound_server = no_sound_server;
  ctx->backend = backend;
  ctx->consent = consent;
  ctx->output = output;
  ctx->data_dir = data_dir_of(options);
  feedback::attach_sounds(sounds, *ctx);
  app.manage<audio::AudioContext>(std::move(ctx));
}

// Whether a history limit or retention period that was not read from the
// person's record stays on hold: it does when it would delete what the history
// holds now (or the history cannot tell), and then a notice says so. Otherwise
// the defaults apply, as on a first start with an empty history.
void settle_retention_hold(const shell::App& app, const history::HistoryManager& history) {
  std::optional<settings::SettingsReset> hold =
      settings::settings_state(app).store().settle_reset([&](const settings::AppSettings& settings) {
        auto candidates = history.retention_candidates(settings);
        return !candidates || !candidates->empty();
      });
  if (hold) feedback::store_settings_reset_notice(app, hold->kept_at);
}

// The history over the data folder's "history.db" and "recordings".
void start_history(const shell::App& app, const AssemblyOptions& options) {
  history::HistoryServices services = history::app_history_services(app, data_dir_of(options));
  // The person's choice of a limit or period ends the hold, and with it its
  // notice on the pages and in the tray.
  services.choose_retention = [choose = std::move(services.choose_retention),
                               weak = app.downgrade()](const settings::SettingsChange& change) {
    choose(change);
    if (shell::App live = weak.lock())
      feedback::clear_notice(live, feedback::NoticeSource::Settings, feedback::NoticeCode::SettingsReset);
  };
  auto manager = history::HistoryManager::create(std::move(services));
  if (!manager) return start_failed(options, "Failed to initialize history manager", manager.error().display());
  app.manage(*manager);
  settle_retention_hold(app, **manager);
}

// The notice store and the overlay over the platform's windows and display.
void manage_feedback(const shell::App& app, const platform::Platform& platform) {
  app.manage(std::make_shared<feedback::NoticeStore>());
  feedback::OverlayDeps deps;
  deps.windows = platform.windows;
  deps.display = platform.display;
  deps.get_settings = settings::settings_reader(app);
  // The cursor as the input simulation reads it once the page has started
  // it, the display's own until then.
  deps.cursor_position = [weak = app.downgrade(), display = platform.display]() -> std::optional<platform::ScreenPoint> {
    if (shell::App live = weak.lock()) {
      if (auto simulator = live.try_state<dictation::InputSimulator>()) return simulator->cursor_position();
    }
    return display->cursor_position();
  };
  app.manage(std::make_shared<feedback::Overlay>(std::move(deps)));
}

// The translation popup over the platform's windows, display, key state and
// clipboard: its hidden window, its page's listeners and, when
// KORVA_POPUP_DEMO is present, the demonstration feed.
void start_popup(const shell::App& app, const AssemblyOptions& options, const platform::Platform& platform) {
  popup::PopupDeps deps;
  deps.windows = platform.windows;
  deps.display = platform.display;
  deps.key_state = platform.key_state;
  deps.clipboard = platform.clipboard;
  // The cursor as the input simulation reads it, once the page has started it.
  deps.fallback_cursor = [weak = app.downgrade()]() -> std::optional<platform::ScreenPoint> {
    if (shell::App live = weak.lock()) return feedback::cursor_position(live);
    return std::nullopt;
  };
  popup::PopupStartOptions start;
  start.portable_dir = options.portable_dir;
  start.demo = popup::popup_demo_requested();
  if (auto started = popup::start_popup(app, std::move(deps), start); !started)
    start_failed(options, "Failed to start the popup demo thread", started.error());
}

// The tray icon with its menu, hidden again when the settings want no icon.
void start_tray(const shell::App& app, const AssemblyOptions& options, const platform::Platform& platform) {
  auto deps = feedback::app_tray_deps(app, platform, audio::resources_beside_executable(),
                                      env_flag("KORVA_DISABLE_UPDATER"));
  if (auto started = feedback::start_tray(app, std::move(deps)); !started)
    return start_failed(options, "Failed to create the tray icon", started.error());
  install_tray_handlers(app, *platform.tray);
  if (!settings::get_settings(app).show_tray_icon) set_tray_visible(app, false);
}

// A speak take's routing over the voice settings: the spoken language, the
// engine, the warm-up of an online take's connection, and the transcript's
// hand-over to the speak action. The interface language and the refusal's
// popup are the dictation's own (`fallback`).
class VoiceSpeakRouting final : public dictation::SpeakRouting {
 public:
  VoiceSpeakRouting(shell::WeakApp app, std::shared_ptr<online::VoiceSettingsManager> voice,
                    std::shared_ptr<dictation::SpeakRouting> fallback)
      : app_(std::move(app)), voice_(std::move(voice)), fallback_(std::move(fallback)) {}

  std::string effective_spoken_language() override { return voice_->effective_spoken_language(); }

  dictation::VoiceEngine resolve_voice_engine() override {
    online::VoiceEngine engine = voice_->resolve_voice_engine();
    switch (engine.kind) {
      case online::VoiceEngine::Kind::Local: return dictation::VoiceEngine::local();
      case online::VoiceEngine::Kind::Online:
        // The endpoint travels with the take, so the online request goes where
        // the voice settings point.
        return dictation::VoiceEngine::online(*engine.endpoint, engine.local_fallback);
      case online::VoiceEngine::Kind::Unavailable: return dictation::VoiceEngine::unavailable(*engine.error);
    }
    return dictation::VoiceEngine::local();
  }

  // Opens a connection to the take's service while the person speaks. The
  // engine handed over names the service and model only, so the endpoint is
  // resolved again; a setup changed in between warms nothing.
  void prewarm(const dictation::VoiceEngine& engine) override {
    online::VoiceEngine now = voice_->resolve_voice_engine();
    if (now.kind != online::VoiceEngine::Kind::Online || !now.endpoint) return;
    if (online::label(now.endpoint->provider) != engine.provider || now.endpoint->model != engine.model) return;
    shell::App live = app_.lock();
    if (!live) return;
    if (auto client = live.try_state<online::SttClient>()) online::warm_up_stt_connection(*client, *now.endpoint);
  }

  bool ui_speaks_french() override { return fallback_->ui_speaks_french(); }
  void show_refusal(const online::SttError& error, bool french) override { fallback_->show_refusal(error, french); }
  // The transcript goes to the write action, which translates it into the
  // conversation in front (or asks for its language first).
  void write_transcript(const std::string& text, SteadyTime speech_ended, SteadyTime ready) override {
    if (shell::App live = app_.lock()) crosslang_actions::speak_transcript(live, {text, speech_ended, ready});
  }

 private:
  shell::WeakApp app_;
  std::shared_ptr<online::VoiceSettingsManager> voice_;
  std::shared_ptr<dictation::SpeakRouting> fallback_;
};

// The speak feature's voice settings over the conversation memory's languages,
// and the speak take's routing over them.
void manage_voice(const shell::App& app) {
  auto memory = app.try_state<crosslang::ConversationMemory>();
  auto voice = online::manage_voice_settings(
      app,
      [memory]() -> std::string {
        if (!memory) return "en";
        return memory->effective_user_language(memory->load());
      },
      [](std::string_view tag) { return crosslang::normalize_language(tag); });
  auto defaults = dictation::speak_routing(app);
  app.manage<dictation::SpeakRouting>(std::make_shared<VoiceSpeakRouting>(app.downgrade(), voice, defaults));
}

// The conversation memory, re-saved at every start; the first start with a
// memory also makes sure a usable post-processing provider is selected.
void start_memory(const shell::App& app, const platform::Platform& platform) {
  auto memory = crosslang::ConversationMemory::for_app(app, platform.system_settings);
  app.manage(memory);
  if (!memory->note_defaults_applied()) return;
  settings::AppSettings s = settings::get_settings(app);
  if (apply_post_process_defaults(s)) settings::write_settings(app, std::move(s));
}

// Everything that lives for the whole run besides the main window, in the
// order later steps rely on.
void start_core_services(const shell::App& app, const AssemblyOptions& options, const platform::Platform& platform) {
  start_models(app, options);
  start_audio(app, options, platform);
  start_history(app, options);
  // The background jobs and their "transcription-jobs" thread, over the
  // transcription manager and the history.
  if (auto jobs = dictation::manage_transcription_jobs(app); !jobs)
    start_failed(options, "transcription jobs", jobs.error());
  // The key simulation and the shortcut back-ends start only when the main
  // page calls `initialize_input_simulator` and `initialize_shortcuts`.
  dictation::manage_output_seams(app, platform);
  shortcut::manage_shortcut_seams(app, platform);
  start_tray(app, options, platform);
  apply_autostart(*platform.launch_at_login, settings::get_settings(app).autostart_enabled);
  feedback::create_overlay_window(app, options.portable_dir);
  start_popup(app, options, platform);
  crosslang::warm_up_language_detector();
  start_memory(app, platform);
  online::manage_online_clients(app);
  crosslang::manage_translation_client(app);
  crosslang::manage_popup_jobs(app);
  crosslang_actions::wire_read_write_actions(app, platform);
  manage_voice(app);
}

MicrophoneConsent read_microphone_consent(const platform::MicrophoneConsentStore& store) {
  return {audio::consent_access(store.read_consent_value(platform::ConsentScope::Machine)),
          audio::consent_access(store.read_consent_value(platform::ConsentScope::User)),
          audio::consent_access(store.read_consent_value(platform::ConsentScope::UserDesktopApps))};
}

bool any_model_downloaded(const shell::App& app) {
  auto models = app.try_state<models::ModelManager>();
  if (!models) return false;
  for (const auto& m : models->get_available_models())
    if (m.is_downloaded) return true;
  return false;
}

// The engine's device report at start runs on a thread of its own; the end
// of the run waits (bounded) for it, as it holds the application meanwhile.
class DeviceReport {
 public:
  void finish() {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds bound) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

void start_device_report(const shell::App& app) {
  auto report = std::make_shared<DeviceReport>();
  app.manage(report);
  spawn_thread("engine-devices", [weak = app.downgrade(), report] {
    struct Finish {
      DeviceReport& r;
      ~Finish() { r.finish(); }
    } finish{*report};
    shell::App live = weak.lock();
    if (!live) return;
    if (auto transcription = live.try_state<transcription::TranscriptionManager>()) {
      transcription->report_engine_devices();
      (void)transcription->gpu_device_options();
    }
  }).detach();
}

}  // namespace

void log_system_languages(const settings::SystemLanguages& languages) {
  if (languages.warning) log::warn(settings::kSystemLanguagesTarget, "{}", *languages.warning);
  std::string list;
  for (const auto& tag : languages.languages) list += (list.empty() ? "" : ", ") + debug_quote(tag);
  log::info(settings::kSystemLanguagesTarget, "System languages: [{}]", list);
}

void register_all_commands(ipc::Registry& registry) {
  settings::register_settings_commands(registry);
  catalog::register_model_commands(registry);
  models::register_model_commands(registry);
  audio::register_audio_commands(registry);
  transcription::register_transcription_commands(registry);
  history::register_history_commands(registry);
  crosslang::register_memory_commands(registry);
  crosslang::register_translation_commands(registry);
  crosslang_actions::register_picker_commands(registry);
  shortcut::register_shortcut_commands(registry);
  dictation::register_input_commands(registry);
  feedback::register_notice_commands(registry);
  online::register_online_commands(registry);
  transcription::register_job_commands(registry);
  surface::register_dispatcher_commands(registry);
  register_app_commands(registry);
}

webui::AppContext build_context(const platform::Platform& platform) {
  return webui::build_app_context(webui::front_end_assets(), *platform.window_icon);
}

void install_pages(const shell::App& app, std::shared_ptr<const ipc::Registry> registry,
                   std::shared_ptr<const webui::AppContext> context, const AssemblyOptions& options,
                   const platform::Platform& platform) {
  auto router = std::make_shared<webui::PageRouter>(context->authority, std::move(registry));
  webui::PageServices services;
  services.config = context->config;
  services.package = context->package;
  services.scope_dirs = {std::filesystem::path(current_executable()).parent_path() / "resources", options.data_dir};
  services.system_settings = platform.system_settings;
  services.opener = platform.opener;
  services.dialogs = platform.dialogs;
  services.listeners = std::make_shared<webui::PageListeners>();
  services.exit_process = [weak = app.downgrade()](int code) {
    if (shell::App live = weak.lock()) quit_app(live, code);
  };
  services.restart_process = options.restart_process;
  webui::add_page_services(*router, std::move(services));

  // The updater takes its endpoint and key from the compiled-in context.
  updater::UpdaterDeps deps;
  const auto& settings = context->config.plugins.at("updater");
  for (const auto& endpoint : settings.at("endpoints")) deps.settings.endpoints.push_back(endpoint.get<std::string>());
  deps.settings.pubkey = settings.at("pubkey").get<std::string>();
  deps.current_version = context->package.version;
  deps.target = updater::current_target();
  deps.download_dir = options.data_dir / "updates";
  deps.installer = platform.update_installer;
  deps.fetch.user_agent = fmt::format("{}/{}", context->config.product_name, context->package.version.text());
  auto checker = std::make_shared<updater::Updater>(std::move(deps));
  app.manage(checker);
  updater::add_updater_service(*router, checker);
  webui::PageRouter::install(app, router);
}

std::expected<void, std::string> setup_app(const shell::App& app, const AssemblyOptions& options,
                                           const platform::Platform& platform) {
  settings::manage_settings(app, platform.system_settings, settings::user_key_protection(), catalog_model_languages);
  const settings::SystemLanguages& languages = settings::system_languages(*platform.system_settings);
  log_system_languages(languages);

  auto events = std::make_shared<ipc::EventRegistry>();
  ipc::TypeRegistry types;
  ipc::register_typed_events(*events, types);
  ipc::store_event_registry(app, events);

  manage_feedback(app, platform);
  app.manage(std::make_shared<AppPorts>(AppPorts{platform.windows, platform.opener, platform.clipboard,
                                                 data_dir_of(options), main_window_spec(options.portable_dir)}));
  app.manage<shortcut::ShellEffects>(
      std::make_shared<AppShellEffects>(app.downgrade(), platform.windows, platform.launch_at_login));

  // Every page learns the person's languages before its own scripts run.
  platform.windows->add_page_script(system_languages_init_script(system_language_suggestion(
      languages.languages, [](std::string_view code) { return settings::is_known_language(code, catalog_model_languages); })));
  platform.windows->set_event_handler(
      [weak = app.downgrade(), windows = std::weak_ptr(platform.windows)](const platform::WindowEvent& event) {
        shell::App live = weak.lock();
        auto w = windows.lock();
        return live && w && on_window_event(live, *w, event);
      });

  if (auto made = platform.windows->create(main_window_spec(options.portable_dir)); !made)
    return std::unexpected(made.error());

  settings::AppSettings s = settings::get_settings(app);
  apply_window_theme(*platform.windows, s.theme);
  apply_log_levels(options.args, LogSettings{static_cast<int>(s.log_level), s.debug_mode});

  dictation::manage_dictation(app);
  start_core_services(app, options, platform);
  if (options.no_sound_server) {
    log::warn(kTarget, "No sound server answered at the start: there is no microphone until one runs");
    // Stored without the overlay: nothing is being recorded that it could be about.
    feedback::store_notice(app, feedback::make_notice(feedback::NoticeCode::NoMicrophone,
                                                      feedback::NoticeSource::Dictation,
                                                      std::string(audio::kNoSoundServerDetail)));
  }
  feedback::set_overlay_enabled(app, s.overlay_style != settings::OverlayStyle::None);

  // The engine's device report starts a worker; the start does not wait for it.
  start_device_report(app);

  if (options.args.no_tray) set_tray_visible(app, false);

  FirstShowInputs first;
  first.cli_start_hidden = options.args.start_hidden;
  first.no_tray = options.args.no_tray;
  first.setting_start_hidden = s.start_hidden;
  first.show_tray_icon = s.show_tray_icon;
  first.model_downloaded = any_model_downloaded(app);
  first.read_consent = [store = platform.microphone_consent] { return read_microphone_consent(*store); };
  FirstShow shown = decide_first_show(first);
  if (shown.consent_denied)
    log::info(kTarget, "Windows microphone permissions are denied; forcing main window visible for onboarding");
  if (shown.show) show_main_window(*platform.windows);
  return {};
}

// How long the end of the run waits, from its start, for the takes that
// stopped before the quit to reach History. It spans the model load's own
// wait (10 s) and leaves a take whose model has loaded by then 5 s more for
// its transcription and entry. A take not in History by then is kept there
// with what it has (its recording; its transcript once there is one), to be
// transcribed again: a longer wait gains the person who quit little, while a
// logout or an update's restart waits for it. With the shell's own 5 s for
// the asynchronous tasks before it, a quit lasts at most about 20 s, well
// within the time a session manager gives a program before it kills it.
constexpr std::chrono::seconds kStoppedTakeWait{15};

void shutdown_app(const shell::App& app) {
  const auto began = std::chrono::steady_clock::now();
  if (auto report = app.try_state<DeviceReport>(); report && !report->wait(std::chrono::seconds(10)))
    log::warn(kTarget, "The engine's device report is still running at the end of the run");
  auto takes_deadline = began + kStoppedTakeWait;
  shortcut::close_shortcuts(app);
  dictation::close_dictation(app);
  dictation::close_transcription_jobs(app);
  // The application's state and the transcription host hold each other, so
  // the manager's last handle is never released before the process ends:
  // its idle watcher must not run on into the static destructors.
  if (auto transcription = app.try_state<transcription::TranscriptionManager>()) {
    transcription->stop_idle_watcher();
    // A take the quit interrupted may still have its model load and live
    // preview under way. The quit abandons the take: the preview's feed is
    // closed, or its thread would wait for samples for good (the feed's own
    // sender lives in the manager that the thread holds). The load is waited
    // out, so that it ends (clearing the model notices, telling the pages)
    // while the state is still there and its thread does not run on into the
    // static destructors. The wait is bounded, as a hung worker's load lasts
    // until the engine's own deadline; a load or preview that outlasts it
    // finds the state gone and leaves undone what it would have told.
    transcription::close_live_feed(*transcription);
    if (!transcription->wait_while_loading(std::chrono::seconds(10))) {
      log::warn(kTarget, "A model load is still under way at the end of the run");
      // The stopped takes wait for that load: none of them can finish now.
      takes_deadline = std::chrono::steady_clock::now();
    }
  }
  // A take whose stop was taken in before the quit (its task may have been
  // queued only now, as the coordinator ended) reaches History with its
  // text, or with its recording to be transcribed again, while the History
  // is still there. (A take still recording at the quit is dropped with its
  // recorder; one whose recording is not on disk yet when the wait is over
  // is kept only if it saves its own entry before the process ends.)
  dictation::finish_stopped_takes(app, takes_deadline);
  // Every thread that reaches the managed states has ended: let go of them and
  // of the stored callbacks, so that the parts that hold one another (or the
  // application) are released rather than kept until the process ends.
  app.release_state();
}

}  // namespace korva::app
