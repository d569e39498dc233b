/*
 * Runs a child program for tests and talks to it in newline-delimited JSON over its stdin and
 * stdout. The constructor spawns the child and starts a thread that copies its stderr into a
 * buffer guarded by a mutex. send writes one request, then reads stdout until a line with the same
 * id arrives, keeping every parsed and raw line on the way. finish closes stdin, drains stdout,
 * waits up to 30 s and records the exit status once. The destructor calls finish and only then
 * joins the stderr thread.
 */
#include "live_harness.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/clock.h"
#include "base/tests/support/sanitizer_children.h"

namespace korva::ipc::testing {

using nlohmann::json;
using namespace std::chrono_literals;

LiveHarness::LiveHarness(const std::string& program, const std::filesystem::path& data,
                         const std::filesystem::path& config, std::map<std::string, std::string> env,
                         const std::vector<std::string>& args) {
  SpawnOptions o;
  o.program = program;
  // The caller's args follow the fixed flags.
  o.args = {"--data-dir", data.string(), "--log-stderr"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.set_env = std::move(env);
  // Assigned after env is moved in, so it overrides any XDG_CONFIG_HOME that env carried.
  o.set_env["XDG_CONFIG_HOME"] = config.string();
  auto child = spawn(o);
  if (!child) throw std::runtime_error(child.error());
  child_ = std::move(*child);
  // take_stderr moves the descriptor out of child_, and the lambda captures it by value, so the
  // thread alone reads and closes it.
  err_reader_ = std::thread([this, fd = child_.take_stderr()] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(err_mu_);
      err_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
}

LiveHarness::~LiveHarness() {
  // The reader thread blocks in read until the child's stderr ends, so joining before the child
  // has exited could hang.
  finish();
  if (err_reader_.joinable()) err_reader_.join();
}

json LiveHarness::call(int id, const std::string& cmd, const json& args) {
  return send(id, json{{"id", id}, {"cmd", cmd}, {"args", args}});
}

json LiveHarness::sim(int id, const std::string& verb, const json& args) {
  return send(id, json{{"id", id}, {"sim", verb}, {"args", args}});
}

void LiveHarness::post(const json& line) {
  std::string text = line.dump() + "\n";
  write_all(child_.stdin_fd(), text.data(), text.size());
}

json LiveHarness::send(int id, const json& request) {
  std::string text = request.dump() + "\n";
  write_all(child_.stdin_fd(), text.data(), text.size());
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    // Complete lines already buffered are handled before any waiting. Lines with other ids, or
    // with none (events), are kept but not returned.
    while (auto l = next_line()) {
      // With exceptions off, a malformed line parses to a discarded value instead of throwing, so
      // it is still stored.
      json j = json::parse(*l, nullptr, false);
      lines.push_back(j);
      raw_lines.push_back(*l);
      if (j.is_object() && j.contains("id") && j["id"] == id) return j;
    }
    // The deadline is checked only between rounds, and each round polls for at most 100 ms.
    if (std::chrono::steady_clock::now() > deadline) return json{{"error", "no answer in 30 s"}};
    pollfd p{child_.stdout_fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    // read_some reports false only when stdout has ended or a read failed.
    if (!read_some()) return json{{"error", "the harness ended"}};
  }
}

std::size_t LiveHarness::err_count(std::string_view text) {
  std::string all = err();
  std::size_t n = 0;
  // Each search resumes after the end of the last match, so overlapping matches count once: "aa"
  // in "aaa" gives 1.
  for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
  return n;
}

std::vector<json> LiveHarness::events(std::string_view event, std::size_t from) const {
  std::vector<json> out;
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].is_object() && lines[i].value("event", "") == event) out.push_back(lines[i]);
  return out;
}

ExitStatus LiveHarness::finish() {
  // Makes repeat calls return the stored status, as happens when the destructor follows an
  // explicit finish.
  if (status_) return *status_;
  child_.close_stdin();
  // read_some also returns true when nothing is ready, so this loop spins until stdout ends or a
  // read fails.
  while (read_some()) {
  }
  auto s = child_.wait_for(*real_clock(), 30s);
  // If the wait times out, the child is killed, and the status falls back to a default-constructed
  // ExitStatus.
  if (!s) child_.kill();
  status_ = s.value_or(ExitStatus{});
  korva::testing::expect_no_sanitizer_exit(status_->exited, status_->code, "the IPC harness");
  return *status_;
}

std::string LiveHarness::err() {
  std::lock_guard lock(err_mu_);
  return err_;
}

bool LiveHarness::err_shows(std::string_view text) {
  // 1000 tries, 10 ms apart, give the 10 s budget.
  for (int i = 0; i < 1000; ++i) {
    if (err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::optional<std::string> LiveHarness::next_line() {
  auto nl = pending_.find('\n');
  // Only complete lines are returned; a partial tail stays in pending_ until more output arrives.
  if (nl == std::string::npos) return std::nullopt;
  std::string l = pending_.substr(0, nl);
  pending_.erase(0, nl + 1);
  return l;
}

bool LiveHarness::read_some() {
  pollfd p{child_.stdout_fd(), POLLIN, 0};
  // A zero timeout means this never blocks. No data, or a poll failure, counts as still running,
  // not as the end.
  if (::poll(&p, 1, 0) <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
  if (n <= 0) return false;
  pending_.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace korva::ipc::testing
