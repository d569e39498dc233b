// A Ctrl+V paste of 1,000 characters on the X11 desktop of DISPLAY (the Xvfb
// :99 of scripts/ci-services): the clipboard takes the text, the chord goes
// out through XTest and the previous clipboard comes back. The paste waits
// `paste_delay_ms` before the chord and `paste_delay_after_ms` after it, so
// its time is those two waits plus the work; the goal is at most 1.2 x (the
// two waits + 100 ms). The counter "limit_ms" shows that bound.
//
//   DISPLAY=:99 build/dev/src/dictation/dictation_x11_paste_bench
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "dictation/input_simulator.h"
#include "dictation/paste.h"
#include "feedback/notice_store.h"
#include "ipc/events.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_desktop.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"
#include "shell/app.h"

namespace {

using namespace korva;

void BM_X11CtrlVPasteOf1000Characters(benchmark::State& state) {
  if (auto usable = platform::linux_impl::x11::check_x11_display(); !usable) {
    state.SkipWithError(usable.error().c_str());
    return;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korva-x11-paste-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  shell::AppOptions options;
  options.app_data_dir = dir;
  shell::App app = shell::App::create(options);
  const platform::Platform desktop = platform::linux_impl::make_linux_platform();
  settings::manage_settings(app, desktop.system_settings, settings::user_key_protection(), {});
  auto events = std::make_shared<ipc::EventRegistry>();
  ipc::TypeRegistry types;
  ipc::register_typed_events(*events, types);
  ipc::store_event_registry(app, events);
  app.set_page_sink([](std::string_view, const shell::Payload&, const shell::EventTarget&) { return shell::EmitResult{}; });
  app.manage(std::make_shared<feedback::NoticeStore>());
  dictation::manage_output_seams(app, desktop);
  dictation::initialize_input_simulator(app);
  std::thread loop([&] { app.run(); });

  settings::update_settings(app, [](settings::AppSettings& s) {
    s.paste_method = settings::PasteMethod::CtrlV;
    s.reliable_paste = false;
  });
  const settings::AppSettings s = settings::get_settings(app);
  (void)desktop.clipboard->write_text("before");
  const std::string text = [] {
    std::string t;
    while (t.size() < 1000) t += "the quick brown fox jumps over the lazy dog ";
    t.resize(1000);
    return t;
  }();

  for (auto _ : state) {
    auto outcome = dictation::paste_text(text, app);
    if (!outcome) {
      state.SkipWithError(outcome.error().c_str());
      break;
    }
  }
  state.counters["limit_ms"] = 1.2 * static_cast<double>(s.paste_delay_ms + 100 + s.paste_delay_after_ms);

  app.exit(0);
  loop.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_X11CtrlVPasteOf1000Characters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
