// One windowed instance per user: the first windowed run listens on a Unix
// socket in a private folder (in $XDG_RUNTIME_DIR, or without one in the
// temporary folder, named by the user's id); a later windowed run hands its
// argument list to it and ends. Only peers of our own user are heard
// (SO_PEERCRED), and the folder is ours with mode 0700.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace korva::app {

// "$XDG_RUNTIME_DIR/com.quellmar.korva/instance.sock". Sessions started
// without a login manager (su, some containers) have no such variable (or a
// relative one, which the XDG rules say to ignore), yet two instances there
// would still share one data folder: they get "<tmp>/korva-<uid>/instance.sock",
// <tmp> being $TMPDIR when it is absolute, else /tmp.
std::filesystem::path instance_socket_path();

// The outcome of a windowed start's claim: forwarded to the running
// instance, or the bound socket this process now listens on.
struct InstanceClaim {
  bool forwarded = false;
  int fd = -1;  // bound and listening, when not forwarded
  std::filesystem::path path;
};

// Either hands `args` and `cwd` to the instance listening at `socket` (the
// claim is then forwarded), or binds `socket` for this process (removing a
// socket that nobody listens on). Creates the socket's folder with mode 0700
// and refuses one that is not ours or that others can enter. Starts that
// claim at the same time take turns on a lock file beside the socket
// ("instance.sock.lock"), so exactly one of them binds. Fails when the running
// instance refuses or does not answer within 5 s, or when another start holds
// the turn for longer.
std::expected<InstanceClaim, std::string> claim_instance(const std::filesystem::path& socket,
                                                         const std::vector<std::string>& args, const std::string& cwd);

// The running instance's side: accepts launches on its own thread and hands
// the arguments of each one from our own user to `on_launch` (on that thread).
class InstanceListener {
 public:
  using OnLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;
  // Takes over the listening socket `fd`; `path` is removed at stop.
  InstanceListener(int fd, std::filesystem::path path, OnLaunch on_launch);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Stops accepting (the thread looks at the stop flag every 100 ms) and
  // removes the socket.
  void stop();

 private:
  void serve();
  void answer(int peer);

  int fd_;
  std::filesystem::path path_;
  OnLaunch on_launch_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// What the running instance does with a second launch's arguments: the first
// of "--toggle-transcription", "--toggle-post-process", "--cancel" found
// anywhere in the list, else the main window comes up.
void handle_cli_args(const shell::App& app, const std::vector<std::string>& args);

}  // namespace korva::app
