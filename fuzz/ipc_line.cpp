// One input line of korva-ipc, read and acted on as the harness does: calls go
// through the command registry to commands that take every kind of argument,
// events reach the core's listeners, page requests and control lines are
// written back. Every
// line that is answered gets one answer, and every answer is JSON.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "input_line.h"
#include "ipc/registry.h"
#include "shell/app.h"

namespace fs = std::filesystem;
namespace harness = korva::harness;
namespace ipc = korva::ipc;
namespace shell = korva::shell;

namespace {

// The one App, created in LLVMFuzzerInitialize and never deleted; every input's events and calls
// are delivered to this same App.
shell::App* g_app = nullptr;
// Temporary folder made by mkdtemp that serves as the App's data folder; the atexit handler
// removes it at exit.
fs::path g_dir;

// Three synchronous commands that together take a window name, text, an optional number, signed
// and unsigned integers of several widths, a float, a list, a map and a flag. Each returns a value
// that can be written as JSON.
void register_commands(ipc::Registry& reg) {
  using ipc::Kind;
  // Besides its named arguments, this command also receives the calling window through
  // ipc::window().
  reg.add({"fuzz_text", Kind::Sync, " Text and an optional channel."},
          ipc::params(ipc::window(), ipc::arg<std::string>("text_value"),
                      ipc::arg<std::optional<std::uint16_t>>("channel_number")),
          [](std::string window, std::string text, std::optional<std::uint16_t> channel) {
            // An absent channel adds nothing: window "main", text "hi" and channel 7 give
            // "mainhi7", while no channel gives "mainhi".
            return window + text + (channel ? std::to_string(*channel) : "");
          });
  reg.add({"fuzz_numbers", Kind::Sync, " Numbers of every width."},
          ipc::params(ipc::arg<std::int64_t>("left_value"), ipc::arg<std::uint8_t>("right_value"),
                      ipc::arg<float>("volume_level"), ipc::arg<std::int16_t>("offset")),
          [](std::int64_t left, std::uint8_t right, float volume, std::int16_t offset) -> ipc::Fallible<double> {
            // A negative left value gives an error answer, so the failing path of a Fallible
            // command is exercised too.
            if (left < 0) return std::unexpected(std::string("negative left value"));
            // Left 2, right 3, volume 0.5 and offset -1 give 4.5.
            return static_cast<double>(left) + right + volume + offset;
          });
  reg.add({"fuzz_lists", Kind::Sync, " Lists, maps and flags."},
          ipc::params(ipc::arg<std::vector<std::string>>("word_list"),
                      ipc::arg<std::map<std::string, std::uint64_t>>("word_counts"), ipc::arg<bool>("enabled")),
          [](std::vector<std::string> words, std::map<std::string, std::uint64_t> counts, bool enabled) {
            // Counts are returned as text: two words, an empty map and true give ["2", "0", "on"].
            return std::vector<std::string>{std::to_string(words.size()), std::to_string(counts.size()),
                                            enabled ? "on" : "off"};
          });
}

// Parses without exceptions, so malformed text comes back as discarded instead of throwing; a
// valid answer that is not an object, such as a bare string, also fails.
bool is_json_object(const std::string& line) {
  nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
  return !parsed.is_discarded() && parsed.is_object();
}

}  // namespace

// The commands are added to the registry, which is then installed into the App, so that invoke can
// reach them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "korva-fuzz-ipc-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dir = tmpl;
  shell::AppOptions options;
  options.app_data_dir = g_dir;
  g_app = new shell::App(shell::App::create(options));
  auto registry = std::make_shared<ipc::Registry>();
  register_commands(*registry);
  ipc::Registry::install(*g_app, registry);
  // Events that inputs send to this name reach a listener that writes each payload out with
  // harness::dump.
  g_app->listen("korva://fuzz", [](const shell::Payload& payload, const shell::EventTarget&) {
    (void)harness::dump(payload);
  });
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  harness::InputLine line = harness::read_input_line(text);
  if (auto* refused = std::get_if<harness::RefusedLine>(&line)) {
    // Even a line the harness refuses must produce an answer that is a JSON object.
    FUZZ_CHECK(is_json_object(harness::refusal_answer(*refused)));
  } else if (auto* emit = std::get_if<harness::EmitLine>(&line)) {
    // An event from the page expects no answer, so nothing is checked here.
    g_app->deliver_from_page(emit->window, emit->event, emit->payload);
  } else if (auto* serve = std::get_if<harness::ServeLine>(&line)) {
    // Pages are not served here; the request is kept as the harness reads it.
    FUZZ_CHECK(is_json_object(harness::answer_line(serve->id, true, harness::dump(nlohmann::json(serve->request)))));
  } else if (auto* sim = std::get_if<harness::SimLine>(&line)) {
    // The simulation line's arguments are echoed back inside its answer.
    FUZZ_CHECK(is_json_object(harness::answer_line(sim->id, true, harness::dump(sim->args))));
  } else {
    // Every other kind has been handled above, so the line can only be a call.
    auto& [id, call] = std::get<harness::CallLine>(line);
    int answers = 0;
    std::string answer;
    // The reply counts how often it is called and keeps the last answer, so the checks below can
    // see both.
    call.reply = shell::Reply([&](bool ok, std::string json_text) {
      ++answers;
      answer = harness::answer_line(id, ok, json_text);
    });
    g_app->invoke(std::move(call));
    // Exactly one answer is required: zero would leave the call unanswered, two would answer it
    // twice.
    FUZZ_CHECK(answers == 1);  // every command here is synchronous
    FUZZ_CHECK(is_json_object(answer));
  }
  return 0;
}
