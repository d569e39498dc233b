#include "dictation/transcription_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>

#include <fmt/format.h>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"

namespace korva::dictation {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "korva_app_lib::transcription_hook";
// How long one wait for the pipes lasts, so that the limit and the caller's
// cancellation are looked at often enough.
constexpr int kPollMs = 10;
// Error output kept for the failure line; the rest is read and dropped.
constexpr std::size_t kErrorKept = 64 * 1024;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what `fd` holds now. Keeps at most `cap` bytes in `kept` and reports
// in `over` that more came. Closes the descriptor at end of output. An error
// other than "nothing now" is returned.
std::expected<void, std::string> drain(int& fd, std::string& kept, std::size_t cap, bool& over) {
  if (fd < 0) return {};
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = cap > kept.size() ? cap - kept.size() : 0;
      const std::size_t take = std::min(room, static_cast<std::size_t>(n));
      kept.append(buf, take);
      if (take < static_cast<std::size_t>(n)) over = true;
      continue;
    }
    if (n == 0) {
      close_fd(fd);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    const int err = errno;
    close_fd(fd);
    return std::unexpected(fmt::format("failed to read the hook's output: {}", std::strerror(err)));
  }
}

// "exit code: 2", or the signal that ended it.
std::string exit_text(const ExitStatus& status) {
  if (status.exited) return fmt::format("exit code: {}", status.code);
  return fmt::format("signal: {}", status.signal);
}

// The first `chars` characters of `text`, with "…" when it had more.
std::string cut_short(const std::string& text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return text.substr(0, i) + "\u2026";
    ++seen;
  }
  return text;
}

// One run of the hook: its standard output, or the failure's text.
std::expected<std::string, std::string> run_hook(const fs::path& program, const std::string& input, Clock& clock,
                                                 const std::function<bool()>& abandoned, const HookLimits& limits,
                                                 bool& was_abandoned) {
  SpawnOptions options;
  options.program = program.string();  // a path with a "/": started as it is, never looked up
  auto spawned = spawn(options);
  if (!spawned) return std::unexpected(spawned.error());
  Child child = std::move(*spawned);
  int in = child.take_stdin();
  int out = child.take_stdout();
  int err = child.take_stderr();
  if (in < 0) {
    close_fd(out);
    close_fd(err);
    return std::unexpected(std::string("stdin not piped"));
  }
  for (int fd : {in, out, err}) set_nonblocking(fd);
  auto close_all = [&] {
    close_fd(in);
    close_fd(out);
    close_fd(err);
  };
  auto stop = [&](std::string why) -> std::expected<std::string, std::string> {
    child.kill();
    child.wait();
    close_all();
    return std::unexpected(std::move(why));
  };

  const SteadyTime deadline = clock.now() + limits.time_limit;
  std::size_t written = 0;
  std::string output, error_output;
  bool output_over = false, error_over = false;
  std::optional<ExitStatus> status;
  for (;;) {
    if (abandoned && abandoned()) {
      was_abandoned = true;
      return stop("abandoned");
    }
    if (clock.now() >= deadline) return stop("timed out");

    // The input is written while the output is read, so a hook that prints
    // as it reads never waits on a full pipe.
    if (in >= 0 && written == input.size()) close_fd(in);
    if (in >= 0) {
      ssize_t n = ::write(in, input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EPIPE) {
        close_fd(in);  // the hook closed its input: it wants no more of it
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return stop(fmt::format("failed to write the hook's input: {}", std::strerror(errno)));
      }
      if (in >= 0 && written == input.size()) close_fd(in);
    }
    if (auto r = drain(out, output, limits.output_cap, output_over); !r) return stop(r.error());
    if (output_over) return stop(fmt::format("its output is larger than {} bytes", limits.output_cap));
    if (auto r = drain(err, error_output, kErrorKept, error_over); !r) return stop(r.error());

    status = child.try_wait();
    if (status) break;

    pollfd fds[3];
    nfds_t n = 0;
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    ::poll(fds, n, kPollMs);
  }
  // What it wrote before it ended is still in the pipes; a program it left
  // running with them open is not waited for.
  if (auto r = drain(out, output, limits.output_cap, output_over); !r) return stop(r.error());
  if (output_over) return stop(fmt::format("its output is larger than {} bytes", limits.output_cap));
  (void)drain(err, error_output, kErrorKept, error_over);
  close_all();

  if (!status->success()) {
    const std::string shown = cut_short(text::trim(text::lossy_utf8(error_output)), limits.error_log_chars);
    return std::unexpected(fmt::format("exited with {}: {}", exit_text(*status), shown));
  }
  std::string result = text::lossy_utf8(output);
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

}  // namespace

fs::path transcription_hook_path(const fs::path& data_dir) { return data_dir / "hooks" / "transcription"; }

std::optional<std::string> run_transcription_hook(const fs::path& data_dir, const std::string& text, Clock& clock,
                                                  const std::function<bool()>& abandoned, const HookLimits& limits) {
  if (data_dir.empty() || text.empty()) return text;
  std::error_code ec;
  fs::path path = transcription_hook_path(data_dir);
  if (!fs::is_regular_file(path, ec)) return text;
  if (fs::path absolute = fs::absolute(path, ec); !ec) path = std::move(absolute);

  bool was_abandoned = false;
  auto result = run_hook(path, text, clock, abandoned, limits, was_abandoned);
  if (was_abandoned) return std::nullopt;
  if (!result) {
    log::error(kTarget, "Transcription hook failed, using original text: {}", result.error());
    return text;
  }
  return std::move(*result);
}

}  // namespace korva::dictation
