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
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"
#include "commands.h"
#include "sim_verbs.h"
#include "engine/worker/worker.h"
#include "ipc/events.h"
#include "ipc/registry.h"
#include "platform/linux/x11_desktop.h"
#include "base/base64.h"
#include "shell/app.h"
#include "webui/protocol.h"

namespace {

using korva::shell::App;
using korva::shell::EventTarget;
using korva::shell::InvokeCall;
using korva::shell::Reply;

constexpr const char* kUsage =
    "usage: korva-ipc --data-dir DIR [--test-commands] [--platform sim|linux] [--drain-timeout-ms N] [--log-stderr]\n";

// Log records on standard error, one a line: "LEVEL target: message".
class StderrSink : public korva::log::Sink {
 public:
  void write(const korva::log::Record& r) override {
    std::string line = fmt::format("{} {}: {}\n", korva::log::level_name(r.level), r.target, r.message);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush() override { std::fflush(stderr); }
};

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// Event payloads keep their members in the order they were emitted.
std::string dump(const korva::shell::Payload& j) {
  return j.dump(-1, ' ', false, korva::shell::Payload::error_handler_t::replace);
}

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

std::string reply_line(const nlohmann::json& id, bool ok, const std::string& json_text) {
  return fmt::format("{{\"id\":{},\"ok\":{},\"{}\":{}}}", dump(id), ok ? "true" : "false",
                     ok ? "value" : "error", json_text);
}

// Handles one input line on the main thread.
void handle_line(const App& app, const korva::harness::SimVerbs& sim_verbs, const Pages& pages,
                 const std::shared_ptr<Output>& out_ptr, const std::shared_ptr<Outstanding>& outstanding,
                 const std::string& text) {
  Output& out = *out_ptr;
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  nlohmann::json id = nullptr;
  auto bad = [&](const std::string& why) {
    out.line(reply_line(id, false, dump(nlohmann::json("bad request line: " + why))));
  };
  if (line.is_discarded() || !line.is_object()) return bad("not a JSON object");
  if (line.contains("id")) id = line["id"];
  if (line.contains("emit")) {
    // An event sent by a page: reaches the listeners in the core.
    if (!line["emit"].is_string()) return bad("\"emit\" must be a string");
    std::string window = line.value("window", std::string("main"));
    // Parsed again in order, so the listeners see the members as the page wrote them.
    korva::shell::Payload payload = nullptr;
    if (line.contains("payload")) {
      auto ordered = korva::shell::Payload::parse(text, nullptr, false);
      payload = ordered["payload"];
    }
    app.deliver_from_page(window, line["emit"].get<std::string>(), payload);
    return;
  }
  if (line.contains("serve")) {
    // A request of a window: the page protocol, or the asset protocol for
    // "protocol": "asset". Answered at once with the whole response.
    if (!line["serve"].is_string()) return bad("\"serve\" must be a string");
    std::string protocol = line.value("protocol", std::string("page"));
    if (protocol != "page" && protocol != "asset") return bad("\"protocol\" is \"page\" or \"asset\"");
    std::string request = line["serve"].get<std::string>();
    korva::webui::Response r = protocol == "page" ? korva::webui::serve_page(*pages.context->assets, request)
                                                  : korva::webui::serve_recording(pages.recordings, request);
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["status"] = r.status;
    value["headers"] = nlohmann::ordered_json::object();
    for (const auto& [name, header] : r.headers) value["headers"][name] = header;
    value["body"] = korva::base64::encode(r.body);
    out.line(reply_line(id, true, value.dump()));
    return;
  }
  if (line.contains("sim")) {
    // A control line of the stand-ins, answered at once like a call.
    if (!line["sim"].is_string()) return bad("\"sim\" must be a string");
    nlohmann::json args = line.contains("args") ? line["args"] : nlohmann::json::object();
    auto result = sim_verbs.run(line["sim"].get<std::string>(), args);
    if (result) {
      out.line(reply_line(id, true, dump(*result)));
    } else {
      out.line(reply_line(id, false, dump(nlohmann::json(result.error()))));
    }
    return;
  }
  if (!line.contains("cmd") || !line["cmd"].is_string()) return bad("missing \"cmd\"");
  InvokeCall call;
  call.command = line["cmd"].get<std::string>();
  if (line.contains("window")) {
    if (!line["window"].is_string()) return bad("\"window\" must be a string");
    call.window = line["window"].get<std::string>();
  }
  if (line.contains("bytes")) {
    // A raw byte payload instead of JSON arguments.
    std::vector<std::uint8_t> bytes;
    if (!line["bytes"].is_array()) return bad("\"bytes\" must be an array of byte values");
    for (auto& b : line["bytes"]) {
      if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return bad("\"bytes\" must hold 0..255");
      bytes.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
    }
    call.body = std::move(bytes);
  } else {
    call.body = line.contains("args") ? line["args"] : nlohmann::json::object();
  }
  outstanding->add();
  // Owned by the reply: a call still running when the harness gives up waiting
  // must not write through a dangling reference.
  call.reply = Reply([out_ptr, outstanding, id](bool ok, std::string json_text) {
    out_ptr->line(reply_line(id, ok, json_text));
    outstanding->done();
  });
  app.invoke(std::move(call));
}

}  // namespace

int main(int argc, char** argv) {
  // The harness's speech engine starts its workers from this executable.
  if (argc > 1 && std::strcmp(argv[1], "--transcribe-worker") == 0)
    return korva::engine::run_transcribe_worker(std::vector<std::string>(argv, argv + argc));
  korva::harness::HarnessOptions options;
  long drain_ms = 30000;
  bool linux_platform = false;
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
    } else if (a == "--drain-timeout-ms" && i + 1 < argc) {
      drain_ms = std::strtol(argv[++i], nullptr, 10);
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
  App app = App::create(app_options);
  app.manage(clock);

  // Start-up, in the application's order: commands, typed events, state.
  auto registry = std::make_shared<korva::ipc::Registry>();
  korva::harness::register_all_commands(*registry, options);
  auto events = std::make_shared<korva::ipc::EventRegistry>();
  korva::ipc::TypeRegistry types;
  korva::ipc::register_typed_events(*events, types);
  korva::ipc::store_event_registry(app, events);
  korva::platform::sim::SimPlatform sim = korva::harness::make_harness_platform();
  const korva::platform::Platform platform =
      linux_platform ? korva::harness::linux_harness_platform(sim) : sim.platform();
  Pages pages{korva::harness::install_pages(app, registry, options, platform), options.data_dir / "recordings"};
  korva::harness::setup_all_state(app, options, platform);
  auto sim_verbs = std::make_shared<korva::harness::SimVerbs>();
  korva::harness::register_sim_verbs(*sim_verbs, app, sim);
  if (linux_platform) korva::harness::add_screen_read_verb(*sim_verbs, platform);
  korva::harness::add_surface_verb(*sim_verbs, registry);

  auto out = std::make_shared<Output>();
  auto outstanding = std::make_shared<Outstanding>();
  app.set_page_sink([out](std::string_view event, const korva::shell::Payload& payload,
                          const EventTarget& target) -> korva::shell::EmitResult {
    nlohmann::json t = target.label ? nlohmann::json(*target.label) : nlohmann::json(nullptr);
    out->line(fmt::format("{{\"event\":{},\"payload\":{},\"target\":{}}}", dump(nlohmann::json(std::string(event))),
                         dump(payload), dump(t)));
    return {};
  });

  // Input is read on its own thread; each line is handled on the main thread,
  // where the pages' calls arrive in a windowed run.
  std::thread reader = korva::spawn_thread("korva-ipc-input", [&] {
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
