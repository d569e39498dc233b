// korva-ipc: starts the core without a display and drives it through JSON lines.
// Reads calls and page events on standard input, prints every answer and every
// emitted event on standard output, one JSON object a line, in the order they
// happen. Ends when standard input ends and every call has been answered.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/page_bridge.h"
#include "app/platform_choice.h"
#include "crosslang_actions/target_check.h"
#include "base/log.h"
#include "base/thread.h"
#include "commands.h"
#include "input_line.h"
#include "sim_verbs.h"
#include "updater_verbs.h"
#include "engine/worker/worker.h"
#include "ipc/events.h"
#include "ipc/registry.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_desktop.h"
#include "base/base64.h"
#include "shell/app.h"
#include "webui/protocol.h"

namespace {

using korva::shell::App;
using korva::shell::EventTarget;
using korva::shell::Reply;

constexpr const char* kUsage =
    "usage: korva-ipc --data-dir DIR [--test-commands] [--platform sim|linux] [--drain-timeout-ms N] [--log-stderr]\n"
    "                 [--probe-wait-ms N]\n"
    "                 [--gtk-windows] [--start-hidden] [--no-tray] [--debug] [--prepare SIM_LINE]...\n";

// Log records on standard error, one a line: "LEVEL target: message".
class StderrSink : public korva::log::Sink {
 public:
  void write(const korva::log::Record& r) override {
    std::string line = fmt::format("{} {}: {}\n", korva::log::level_name(r.level), r.target, r.message);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush() override { std::fflush(stderr); }
};

// One writer for every output line, so lines never interleave.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// Counts calls not yet answered, so the end of input can wait for them.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(mu_);
    --n_;
    cv_.notify_all();
  }
  bool wait_zero(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long n_ = 0;
};

// What a "serve" line answers from: the embedded pages and the folder of the
// recordings the asset protocol serves.
struct Pages {
  std::shared_ptr<const korva::webui::AppContext> context;
  std::filesystem::path recordings;
};

// Handles one input line on the main thread.
void handle_line(const App& app, const korva::harness::SimVerbs& sim_verbs, const Pages& pages,
                 const std::shared_ptr<Output>& out_ptr, const std::shared_ptr<Outstanding>& outstanding,
                 const std::string& text) {
  using namespace korva::harness;
  InputLine line = read_input_line(text);
  if (auto* refused = std::get_if<RefusedLine>(&line)) {
    out_ptr->line(refusal_answer(*refused));
  } else if (auto* emit = std::get_if<EmitLine>(&line)) {
    // An event sent by a page: reaches the listeners in the core.
    app.deliver_from_page(emit->window, emit->event, emit->payload);
  } else if (auto* serve = std::get_if<ServeLine>(&line)) {
    // A request of a window: the page protocol, or the asset protocol.
    // Answered at once with the whole response.
    korva::webui::Response r = serve->protocol == ServeLine::Protocol::Page
                                   ? korva::webui::serve_page(*pages.context->assets, serve->request)
                                   : korva::webui::serve_recording(pages.recordings, serve->request);
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["status"] = r.status;
    value["headers"] = nlohmann::ordered_json::object();
    for (const auto& [name, header] : r.headers) value["headers"][name] = header;
    value["body"] = korva::base64::encode(r.body);
    out_ptr->line(answer_line(serve->id, true, dump(value)));
  } else if (auto* sim = std::get_if<SimLine>(&line)) {
    // A control line of the stand-ins, answered at once like a call.
    auto result = sim_verbs.run(sim->verb, sim->args);
    if (result) {
      out_ptr->line(answer_line(sim->id, true, dump(*result)));
    } else {
      out_ptr->line(answer_line(sim->id, false, dump(nlohmann::json(result.error()))));
    }
  } else {
    auto& [id, call] = std::get<CallLine>(line);
    outstanding->add();
    // Owned by the reply: a call still running when the harness gives up waiting
    // must not write through a dangling reference.
    call.reply = Reply([out_ptr, outstanding, id = id](bool ok, std::string json_text) {
      out_ptr->line(answer_line(id, ok, json_text));
      outstanding->done();
    });
    app.invoke(std::move(call));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The harness's speech engine starts its workers from this executable.
  if (argc > 1 && std::strcmp(argv[1], "--transcribe-worker") == 0)
    return korva::engine::run_transcribe_worker(std::vector<std::string>(argv, argv + argc));
  korva::harness::HarnessOptions options;
  long drain_ms = 30000;
  long probe_wait_ms = 0;  // 0: the program's own wait
  std::vector<std::string> prepare;
  bool linux_platform = false;
  bool gtk_windows = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (a == "--test-commands") {
      options.test_commands = true;
    } else if (a == "--platform" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name != "sim" && name != "linux") {
        std::fputs("korva-ipc: the platform is \"sim\" or \"linux\"\n", stderr);
        return 2;
      }
      linux_platform = name == "linux";
    } else if (a == "--gtk-windows") {
      gtk_windows = true;
    } else if (a == "--drain-timeout-ms" && i + 1 < argc) {
      drain_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--probe-wait-ms" && i + 1 < argc) {
      probe_wait_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--prepare" && i + 1 < argc) {
      prepare.push_back(argv[++i]);
    } else if (a == "--start-hidden") {
      options.args.start_hidden = true;
    } else if (a == "--no-tray") {
      options.args.no_tray = true;
    } else if (a == "--debug") {
      options.args.debug = true;
    } else if (a == "--log-stderr") {
      korva::log::add_sink(std::make_shared<StderrSink>());
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (options.data_dir.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The desktop must be there before anything starts: a harness that came up
  // without it would only fail at the first key or paste.
  if (linux_platform) {
    if (auto usable = korva::platform::linux_impl::x11::check_x11_display(); !usable) {
      std::fprintf(stderr, "korva-ipc: --platform linux needs an X server: %s\n", usable.error().c_str());
      return 1;
    }
  }
  if (gtk_windows && !linux_platform) {
    std::fputs("korva-ipc: --gtk-windows needs --platform linux\n", stderr);
    return 2;
  }
  // The windows, display, tray and dialogs of a windowed run on the Linux
  // desktop, on the GTK main loop.
  std::optional<korva::platform::gtk::DesktopPorts> gtk;
  if (gtk_windows) {
    auto ports = korva::app::open_gtk_module();
    if (!ports) {
      std::fprintf(stderr, "korva-ipc: %s\n", ports.error().c_str());
      return 1;
    }
    gtk = std::move(*ports);
  }
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", options.data_dir.c_str(), ec.message().c_str());
    return 1;
  }

  korva::shell::AppOptions app_options;
  app_options.app_data_dir = options.data_dir;
  auto clock = std::make_shared<korva::harness::HarnessClock>();
  app_options.clock = clock;
  if (gtk) app_options.loop = gtk->loop;
  App app = App::create(app_options);
  app.manage(clock);

  // Start-up, in the application's order: commands, pages, then the setup
  // hook when the loop starts.
  auto registry = std::make_shared<korva::ipc::Registry>();
  korva::harness::register_all_commands(*registry, options);
  korva::platform::sim::SimPlatform sim = korva::harness::make_harness_platform();
  korva::platform::Platform platform = linux_platform ? korva::harness::linux_harness_platform(sim) : sim.platform();
  if (gtk) {
    platform.windows = gtk->windows;
    platform.display = gtk->display;
    platform.tray = gtk->tray;
    platform.dialogs = gtk->dialogs;
  }
  korva::app::AssemblyOptions assembly = korva::harness::assembly_options(app, options);
  // As in a windowed run on the desktop: a start whose sound server does not
  // answer has no microphone, and a notice says why.
  if (linux_platform) assembly.no_sound_server = !korva::platform::linux_impl::sound_server_answers();
  Pages pages{korva::harness::install_pages(app, registry, assembly, platform), options.data_dir / "recordings"};
  if (gtk) korva::app::connect_gtk_pages(app, *gtk->pages, pages.context, options.data_dir);
  // Lines are handled only once the start is done, after what it posted to
  // the main thread (the tray's first refresh), as in a windowed run, where
  // no page can call before its window exists.
  auto set_up = std::make_shared<std::atomic<bool>>(false);
  app.set_setup_hook([options, assembly, platform, set_up, probe_wait_ms](const App& hooked) {
    if (probe_wait_ms > 0)
      hooked.manage(std::make_shared<korva::crosslang_actions::PasswordProbeWait>(
          korva::crosslang_actions::PasswordProbeWait{std::chrono::milliseconds(probe_wait_ms)}));
    auto done = korva::harness::setup_all_state(hooked, options, assembly, platform);
    *set_up = true;
    return done;
  });
  auto sim_verbs = std::make_shared<korva::harness::SimVerbs>();
  korva::harness::register_sim_verbs(*sim_verbs, app, sim);
  korva::harness::register_updater_verbs(*sim_verbs, app, sim);
  if (linux_platform) korva::harness::add_screen_read_verb(*sim_verbs, platform);
  korva::harness::add_surface_verb(*sim_verbs, registry);

  // Control lines for the stand-ins as they are when the application starts
  // (the consent store, the system's languages), run before the setup hook.
  for (const std::string& text : prepare) {
    nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (!line.is_object() || !line.contains("sim") || !line["sim"].is_string()) {
      std::fprintf(stderr, "korva-ipc: --prepare needs a control line {\"sim\":…,\"args\":…}: %s\n", text.c_str());
      return 2;
    }
    auto done = sim_verbs->run(line["sim"].get<std::string>(), line.value("args", nlohmann::json::object()));
    if (!done) {
      std::fprintf(stderr, "korva-ipc: --prepare %s: %s\n", text.c_str(), done.error().c_str());
      return 2;
    }
  }

  auto out = std::make_shared<Output>();
  auto outstanding = std::make_shared<Outstanding>();
  std::shared_ptr<korva::platform::gtk::PageBridge> real_pages = gtk ? gtk->pages : nullptr;
  app.set_page_sink([out, real_pages](std::string_view event, const korva::shell::Payload& payload,
                                      const EventTarget& target) -> korva::shell::EmitResult {
    using korva::harness::dump;
    nlohmann::json t = target.label ? nlohmann::json(*target.label) : nlohmann::json(nullptr);
    out->line(fmt::format("{{\"event\":{},\"payload\":{},\"target\":{}}}", dump(nlohmann::json(std::string(event))),
                         dump(payload), dump(t)));
    // The windows' pages get the events too.
    if (real_pages) real_pages->deliver_event(target.label, std::string(event), payload.dump());
    return {};
  });

  // Input is read on its own thread; each line is handled on the main thread,
  // where the pages' calls arrive in a windowed run.
  std::thread reader = korva::spawn_thread("korva-ipc-input", [&] {
    while (!*set_up && !app.main_loop().has_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      app.main_loop().post([&app, sim_verbs, &pages, out, outstanding, text] {
        handle_line(app, *sim_verbs, pages, out, outstanding, text);
      });
    }
    // End of input: let the handled lines finish, then end the loop.
    std::atomic<bool> posted_all{false};
    app.main_loop().post([&posted_all] { posted_all = true; });
    while (!posted_all && !app.main_loop().has_ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!outstanding->wait_zero(std::chrono::milliseconds(drain_ms))) {
      std::fputs("korva-ipc: calls still unanswered at the end of input\n", stderr);
    }
    app.exit(0);
  });
  int code = app.run();
  reader.join();
  korva::harness::shutdown_all_state(app);
  return code;
}
