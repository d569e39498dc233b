// Test support: a running IPC harness driven line by line, so that each call
// or stand-in control line sees the effects of the ones before it, while its
// log is read from standard error as it comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"

namespace korva::ipc::testing {

class LiveHarness {
 public:
  // Starts `program` (the harness) with `--data-dir data --log-stderr`, with
  // XDG_CONFIG_HOME pointing at `config` and `env` added to its environment.
  // Throws when it cannot start.
  LiveHarness(const std::string& program, const std::filesystem::path& data, const std::filesystem::path& config,
              std::map<std::string, std::string> env = {});
  // Ends the input and waits for the harness (see finish()).
  ~LiveHarness();
  LiveHarness(const LiveHarness&) = delete;
  LiveHarness& operator=(const LiveHarness&) = delete;

  // Sends one call and waits (up to 30 s) for its answer; the lines that came
  // before the answer (events) are kept in `lines`. No answer in time, or the
  // harness gone, gives {"error": "…"}.
  nlohmann::json call(int id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // The same for a stand-in control line {"id":…,"sim":verb,"args":…}.
  nlohmann::json sim(int id, const std::string& verb, const nlohmann::json& args = nlohmann::json::object());
  // Any input line that carries an "id"; waits for the answer with that id.
  nlohmann::json send(const nlohmann::json& line);

  // Ends the input and waits (up to 30 s) for the harness to exit.
  ExitStatus finish();

  // Standard error so far.
  std::string err();
  // Whether standard error shows `text` within `within`: the log reaches it on
  // its own pipe, possibly after the answer that followed it.
  bool err_shows(std::string_view text, std::chrono::milliseconds within = std::chrono::seconds(10));
  // How often `text` occurs in standard error so far.
  std::size_t err_count(std::string_view text);

  // The payloads of the events named `name` seen so far, in order.
  std::vector<nlohmann::json> events(std::string_view name) const;

  std::vector<nlohmann::json> lines;  // every output line read so far

 private:
  std::optional<std::string> next_line();
  bool read_some();  // reads what is there; false at the end of output

  Child child_;
  std::string pending_;
  std::thread err_reader_;
  std::mutex err_mu_;
  std::string err_;
  std::optional<ExitStatus> status_;
};

}  // namespace korva::ipc::testing
