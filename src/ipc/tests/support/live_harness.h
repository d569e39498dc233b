// Test support: a running IPC harness driven one line at a time, so that each
// call or control line sees the effects of the ones before it. Every output
// line is kept, events included.
#pragma once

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
  // Starts `program` with `--data-dir data --log-stderr` and `args`;
  // XDG_CONFIG_HOME is `config`, and `env` adds variables. Throws when it
  // cannot start.
  LiveHarness(const std::string& program, const std::filesystem::path& data, const std::filesystem::path& config,
              std::map<std::string, std::string> env = {}, const std::vector<std::string>& args = {});
  ~LiveHarness();
  LiveHarness(const LiveHarness&) = delete;
  LiveHarness& operator=(const LiveHarness&) = delete;

  // Sends a call and waits (up to 30 s) for its answer, which is returned;
  // the lines before it are appended to `lines`. A missing answer comes back
  // as {"error": why}.
  nlohmann::json call(int id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // The same for a control line of the stand-ins.
  nlohmann::json sim(int id, const std::string& verb, const nlohmann::json& args = nlohmann::json::object());
  // Sends any line and waits for the answer with `id`.
  nlohmann::json send(int id, const nlohmann::json& line);
  // Sends a line that gets no answer (an event of a page).
  void post(const nlohmann::json& line);

  // The kept lines from index `from` on that are events named `event`.
  std::vector<nlohmann::json> events(std::string_view event, std::size_t from = 0) const;

  // Ends the input and waits for the harness to exit.
  ExitStatus finish();
  // The harness's process id.
  int pid() const { return child_.pid(); }
  // Standard error so far.
  std::string err();
  // Whether standard error shows `text` within 10 s.
  bool err_shows(std::string_view text);
  // How often `text` occurs in standard error so far.
  std::size_t err_count(std::string_view text);

  // Every output line so far, parsed, and the same lines as the harness wrote them.
  std::vector<nlohmann::json> lines;
  std::vector<std::string> raw_lines;

 private:
  std::optional<std::string> next_line();
  bool read_some();

  Child child_;
  std::string pending_;
  std::thread err_reader_;
  std::mutex err_mu_;
  std::string err_;
  std::optional<ExitStatus> status_;
};

}  // namespace korva::ipc::testing
