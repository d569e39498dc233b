#include "dictation/external_script.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/log.h"
#include "base/process.h"

namespace korva::dictation {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::clipboard";

// Reads what `fd` holds now into `kept` up to `cap` bytes, dropping the rest.
// Closes (and forgets) the descriptor at end of output.
void drain(int& fd, std::string& kept, std::size_t cap, bool& cut) {
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = cap > kept.size() ? cap - kept.size() : 0;
      std::size_t take = std::min(room, static_cast<std::size_t>(n));
      kept.append(buf, take);
      if (take < static_cast<std::size_t>(n)) cut = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(fd);  // end of output, or an error that ends it
    fd = -1;
    return;
  }
}

}  // namespace

std::expected<void, std::string> run_external_script(const std::string& path, const std::string& text, Clock& clock,
                                                     const ExternalScriptLimits& limits) {
  if (text.find('\0') != std::string::npos)
    return std::unexpected(
        fmt::format("External script '{}' cannot be given a text containing a NUL character", path));

  SpawnOptions options;
  options.program = path;
  options.args = {text};
  auto spawned = spawn(options);
  if (!spawned) return std::unexpected(fmt::format("Failed to execute external script '{}': {}", path, spawned.error()));
  Child child = std::move(*spawned);
  child.close_stdin();
  int out = child.take_stdout();
  int err = child.take_stderr();
  for (int fd : {out, err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::string kept;
  bool cut = false;
  auto close_pipes = [&] {
    for (int* fd : {&out, &err})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
  };
  const SteadyTime deadline = clock.now() + limits.time_limit;
  // The clock may be a test's fake one: it is only compared, never slept on.
  auto wait_step = std::chrono::microseconds(200);
  std::optional<ExitStatus> status;
  for (;;) {
    drain(out, kept, limits.output_cap, cut);
    drain(err, kept, limits.output_cap, cut);
    status = child.try_wait();
    if (status) break;
    if (clock.now() >= deadline) {
      child.kill();
      child.wait();
      close_pipes();
      return std::unexpected(fmt::format("External script '{}' did not finish within {} s and was killed", path,
                                         std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count()));
    }
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait_step).count());
    ::poll(fds, 2, ms);
    wait_step = std::min(wait_step * 2, std::chrono::microseconds(5000));
  }
  // What it wrote before it ended is still in the pipes; a child of its own
  // that keeps them open is not waited for.
  drain(out, kept, limits.output_cap, cut);
  drain(err, kept, limits.output_cap, cut);
  close_pipes();
  if (!kept.empty()) log::debug(kTarget, "External script '{}' wrote{}: {}", path, cut ? " (cut short)" : "", kept);

  if (status->success()) return {};
  std::string code = status->exited ? fmt::format("Some({})", status->code) : std::string("None");
  return std::unexpected(fmt::format("External script '{}' failed with exit code {}", path, code));
}

}  // namespace korva::dictation
