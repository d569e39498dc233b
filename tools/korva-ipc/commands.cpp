// The one list of command registrations and state set-up of the harness. Add a
// subsystem here as register_X_commands(registry) and setup_X(app, ...).
#include "commands.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "base/env.h"
#include "audio/audio_commands.h"
#include "base/process.h"
#include "audio/recording_manager.h"
#include "audio/vad_open.h"
#include "capture/engine.h"
#include "capture/host_backend.h"
#include "catalog/catalog.h"
#include "catalog/model_ipc.h"
#include "dictation/background_jobs.h"
#include "dictation/coordinator.h"
#include "dictation/dictation_state.h"
#include "dictation/input_simulator.h"
#include "history/app_wiring.h"
#include "history/commands.h"
#include "crosslang/language_tags.h"
#include "crosslang/memory_commands.h"
#include "crosslang/memory_store.h"
#include "dictation/speak_routing.h"
#include "feedback/notice_commands.h"
#include "feedback/notice_store.h"
#include "feedback/overlay.h"
#include "feedback/sounds.h"
#include "feedback/transcription_notices.h"
#include "feedback/tray.h"
#include "feedback/tray_wiring.h"
#include "models/commands.h"
#include "models/manager.h"
#include "online/commands.h"
#include "online/stt.h"
#include "online/voice_settings.h"
#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "settings/commands.h"
#include "shortcut/seams.h"
#include "shortcut/startup.h"
#include "surface/command_metadata.h"
#include "surface/schema_check.h"
#include "transcription/app_wiring.h"
#include "transcription/commands.h"
#include "transcription/job_commands.h"
#include "transcription/live.h"
#include "transcription/supervisor_engine.h"
#include "webui/front_end.h"
#include "webui/router.h"

namespace korva::harness {

namespace {

// What the settings' known-language set takes from the built-in catalog.
std::vector<settings::CatalogModelLanguages> catalog_model_languages() {
  std::vector<settings::CatalogModelLanguages> out;
  for (const catalog::CatalogModel& m : catalog::catalog().models) out.push_back({m.role, m.languages});
  return out;
}

// The model manager over the harness's data folder and settings store, the
// transcription manager over the speech engine, and the host through which
// the catalog's model commands reach both.
void setup_models(const shell::App& app, const HarnessOptions& options) {
  models::ManagerServices services;
  services.resolve_data_dir = [dir = options.data_dir]() -> std::expected<std::filesystem::path, std::string> {
    return dir;
  };
  services.get_settings = [app] { return settings::get_settings(app); };
  services.update_settings = [app](const std::function<void(settings::AppSettings&)>& change) {
    (void)settings::update_settings(app, change);
  };
  services.emit = [app](std::string_view event, const nlohmann::ordered_json& payload) { (void)app.emit(event, payload); };
  auto manager = models::ModelManager::create(std::move(services));
  if (!manager) {
    std::fprintf(stderr, "korva-ipc: model manager: %s\n", manager.error().c_str());
    return;
  }
  app.manage(*manager);

  // The speech engine starts its workers from this executable; the stand-in
  // speech library beside it stands for the real one.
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

// The simulated sound system: microphones "A" (the default) and "B", and a
// monitor "M" of the output, which is not a microphone.
void add_sim_devices(platform::sim::SimAudioHost& host) {
  platform::HostInputConfig mono16{1, 16000, platform::HostSampleFormat::F32};
  host.add_device({"a", "A", mono16, true, false, platform::sim::SimSignal::sine(440, 0.5)});
  host.add_device({"b", "B", {2, 16000, platform::HostSampleFormat::F32}, false, false,
                    platform::sim::SimSignal::sine(440, 0.5)});
  host.add_device({"m", "M", mono16, false, true, platform::sim::SimSignal::silence()});
  host.set_default(std::string("a"));
}

// Starts a recorder's threads, except the delivery thread of a recorder that
// the faults say must lose it: that one gets a thread that ends at once.
capture::ThreadSpawner recorder_threads(std::shared_ptr<RecorderFaults> faults) {
  return [faults](std::string name, std::function<void()> body) -> std::thread {
    if (name == "pelto-recorder-delivery") {
      std::uint32_t left = faults->broken_deliveries.load();
      while (left > 0 && !faults->broken_deliveries.compare_exchange_weak(left, left - 1)) {
      }
      if (left > 0) return std::thread([] {});
    }
    return capture::default_thread_spawner()(std::move(name), std::move(body));
  };
}

// The recording manager and the audio commands' context over the platform's
// sound system, with settings in the managed settings state.
void setup_audio(const shell::App& app, const HarnessOptions& options, const platform::Platform& platform) {
  auto consent = platform.microphone_consent;
  auto backend = std::make_shared<capture::HostCaptureBackend>(platform.audio_host, consent);
  auto output = platform.audio_output;

  audio::RecordingServices services;
  services.get_settings = [app] { return settings::get_settings(app); };
  services.update_settings = [app](const std::function<void(settings::AppSettings&)>& change) {
    (void)settings::update_settings(app, change);
  };
  services.emit_all = [app](std::string_view event, const nlohmann::ordered_json& payload) { (void)app.emit(event, payload); };
  services.output = output;
  // Resource files are looked up beside the executable, as the application does.
  services.build_vad = [](settings::VadBackend vad_backend) {
    return audio::build_smoothed_vad(vad_backend, audio::resources_beside_executable());
  };
  services.backend = backend;
  auto faults = std::make_shared<RecorderFaults>();
  app.manage(faults);
  services.recorder_threads = recorder_threads(faults);
  // Every recorded chunk goes to the live transcription of the take, if any.
  if (auto transcription = app.try_state<transcription::TranscriptionManager>()) {
    services.sample_feed = [feed = transcription->live().feed](std::span<const float> chunk) {
      feed->push_samples(chunk);
    };
  }
  feedback::attach_overlay(app, services);

  // The feedback sounds: the theme files among the resources beside the
  // executable, the custom ones in the data folder, played on the platform's
  // output.
  feedback::SoundDeps sound_deps;
  sound_deps.get_settings = [app] { return settings::get_settings(app); };
  sound_deps.resolve_data_dir = [dir = options.data_dir]() -> std::expected<std::filesystem::path, std::string> {
    return dir;
  };
  sound_deps.resolve_resource = audio::resources_beside_executable();
  sound_deps.output = output;
  const feedback::FeedbackSounds sounds(std::move(sound_deps));
  feedback::attach_sounds(sounds, services);

  auto ctx = std::make_shared<audio::AudioContext>();
  ctx->manager = audio::AudioRecordingManager::create(std::move(services));
  ctx->backend = backend;
  ctx->consent = consent;
  ctx->output = output;
  ctx->data_dir = [dir = options.data_dir]() -> std::expected<std::filesystem::path, std::string> { return dir; };
  feedback::attach_sounds(sounds, *ctx);
  app.manage<audio::AudioContext>(std::move(ctx));
}

// The history over the data folder's "history.db" and "recordings". A history
// that cannot be opened stops the application; the harness goes on without it,
// so a test can see the failure and the database left as it was.
void setup_history(const shell::App& app, const HarnessOptions& options) {
  auto services = history::app_history_services(
      app, [dir = options.data_dir]() -> std::expected<std::filesystem::path, std::string> { return dir; });
  auto manager = history::HistoryManager::create(std::move(services));
  if (!manager) {
    std::fprintf(stderr, "korva-ipc: Failed to initialize history manager: %s\n", manager.error().display().c_str());
    return;
  }
  app.manage(*manager);
}

// The notice store, and the overlay over the platform's windows and display
// with its hidden window, created at start as the application's start-up
// does; the overlay-enabled flag follows the stored overlay style.
void setup_feedback(const shell::App& app, const platform::Platform& platform) {
  app.manage(std::make_shared<feedback::NoticeStore>());
  feedback::OverlayDeps deps;
  deps.windows = platform.windows;
  deps.display = platform.display;
  deps.get_settings = [app] { return settings::get_settings(app); };
  // The cursor as the input simulation reads it once the page has started
  // it, the display's own until then.
  deps.cursor_position = [weak = app.downgrade(), display = platform.display]() -> std::optional<platform::ScreenPoint> {
    if (shell::App app = weak.lock()) {
      if (auto simulator = app.try_state<dictation::InputSimulator>()) return simulator->cursor_position();
    }
    return display->cursor_position();
  };
  app.manage(std::make_shared<feedback::Overlay>(std::move(deps)));
  feedback::create_overlay_window(app, std::nullopt);
  feedback::set_overlay_enabled(app, settings::get_settings(app).overlay_style != settings::OverlayStyle::None);
}

// The tray icon over the stand-in tray, as the application's start-up creates
// it once the models and the notices exist; its pictures are the build's
// resources beside the executable.
void setup_tray(const shell::App& app, const platform::Platform& platform) {
  auto deps = feedback::app_tray_deps(app, platform, audio::resources_beside_executable(),
                                      env_flag("KORVA_DISABLE_UPDATER"));
  if (auto started = feedback::start_tray(app, std::move(deps)); !started)
    std::fprintf(stderr, "korva-ipc: tray: %s\n", started.error().c_str());
}

// A speak take's routing over the voice settings: the spoken language, the
// engine, and the warm-up of an online take's connection. The interface
// language and the refusal's popup belong to the read, write and speak
// actions; until they are here, `fallback` (the dictation's defaults) answers.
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

 private:
  shell::WeakApp app_;
  std::shared_ptr<online::VoiceSettingsManager> voice_;
  std::shared_ptr<dictation::SpeakRouting> fallback_;
};

// The speak feature's voice settings over the conversation memory's languages,
// and the speak take's routing over them.
void setup_voice(const shell::App& app) {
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

}  // namespace

SteadyTime HarnessClock::now() const { return std::chrono::steady_clock::now(); }

WallTime HarnessClock::wall_now() const {
  std::lock_guard lock(mu_);
  return pinned_ ? *pinned_ : std::chrono::system_clock::now();
}

void HarnessClock::sleep_for(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

void HarnessClock::pin_wall(std::optional<WallTime> at) {
  std::lock_guard lock(mu_);
  pinned_ = at;
}

void HarnessClock::wait_step(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, SteadyTime deadline) {
  cv.wait_until(lock, deadline);
}

void register_all_commands(ipc::Registry& registry, const HarnessOptions& options) {
  settings::register_settings_commands(registry);
  catalog::register_model_commands(registry);
  models::register_model_commands(registry);
  audio::register_audio_commands(registry);
  transcription::register_transcription_commands(registry);
  transcription::register_job_commands(registry);
  history::register_history_commands(registry);
  crosslang::register_memory_commands(registry);
  shortcut::register_shortcut_commands(registry);
  dictation::register_input_commands(registry);
  feedback::register_notice_commands(registry);
  online::register_online_commands(registry);
  surface::register_dispatcher_commands(registry);
  if (options.test_commands) register_test_commands(registry);
}

void add_surface_verb(SimVerbs& verbs, std::shared_ptr<const ipc::Registry> registry) {
  verbs.add("surface", [registry](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    bool registered = args.is_object() && args.value("registered", false);
    if (registered) {
      ipc::TypeRegistry types;
      auto commands = registry->command_metadata(types);
      return surface::to_json(commands, types);
    }
    surface::Surface whole = surface::describe_surface();
    return surface::to_json(whole.commands, whole.types);
  });
}

platform::sim::SimPlatform make_harness_platform() {
  platform::sim::SimPlatform sim = platform::sim::make_sim_platform();
  add_sim_devices(*sim.audio_host);
  sim.display->set_monitors({{"Sim Monitor", 0, 0, 1920, 1080, 1.0}}, 0);
  return sim;
}

platform::Platform linux_harness_platform(const platform::sim::SimPlatform& sim) {
  platform::Platform p = sim.platform();
  const platform::Platform real = platform::linux_impl::make_linux_platform();
  p.audio_host = real.audio_host;
  p.audio_output = real.audio_output;
  p.system_settings = real.system_settings;
  p.key_source = real.key_source;
  p.key_state = real.key_state;
  p.global_shortcuts = real.global_shortcuts;
  p.key_injector = real.key_injector;
  p.clipboard = real.clipboard;
  p.clipboard_owner = real.clipboard_owner;
  p.foreground = real.foreground;
  p.accessibility = real.accessibility;
  p.capture = real.capture;
  p.ocr = real.ocr;
  return p;
}

std::shared_ptr<const webui::AppContext> install_pages(const shell::App& app, std::shared_ptr<const ipc::Registry> registry,
                                                       const HarnessOptions& options, const platform::Platform& platform) {
  auto context = std::make_shared<const webui::AppContext>(
      webui::build_app_context(webui::front_end_assets(), *platform.window_icon));
  auto router = std::make_shared<webui::PageRouter>(context->authority, std::move(registry));
  webui::PageServices services;
  services.config = context->config;
  services.package = context->package;
  services.scope_dirs = {std::filesystem::path(current_executable()).parent_path() / "resources", options.data_dir};
  services.system_settings = platform.system_settings;
  services.opener = platform.opener;
  services.dialogs = platform.dialogs;
  services.listeners = std::make_shared<webui::PageListeners>();
  services.exit_process = [app](int code) { app.exit(code); };
  // A harness run is not restarted; the page is told so.
  webui::add_page_services(*router, std::move(services));
  webui::PageRouter::install(app, router);
  return context;
}

void setup_all_state(const shell::App& app, const HarnessOptions& options, const platform::Platform& platform) {
  settings::manage_settings(app, platform.system_settings, settings::user_key_protection(), catalog_model_languages);
  setup_feedback(app, platform);
  setup_models(app, options);
  setup_audio(app, options, platform);
  // The coordinator thread and the action table, as a run with windows starts them.
  dictation::manage_dictation(app);
  // The key simulation starts only when `initialize_input_simulator` is called.
  dictation::manage_output_seams(app, platform);
  // The shortcut back-ends start only when `initialize_shortcuts` is called.
  shortcut::manage_shortcut_seams(app, platform);
  setup_history(app, options);
  setup_tray(app, platform);
  // The background jobs and their "transcription-jobs" thread, once the
  // transcription manager, the history and the tray exist.
  if (auto jobs = dictation::manage_transcription_jobs(app); !jobs)
    std::fprintf(stderr, "korva-ipc: transcription jobs: %s\n", jobs.error().c_str());
  app.manage(crosslang::ConversationMemory::for_app(app, platform.system_settings));
  online::manage_online_clients(app);
  setup_voice(app);
  if (options.test_commands) setup_test_state(app);
}

void shutdown_all_state(const shell::App& app) {
  // The shortcut back-ends feed the coordinator: they stop first.
  shortcut::close_shortcuts(app);
  dictation::close_dictation(app);
  dictation::close_transcription_jobs(app);
}

}  // namespace korva::harness
