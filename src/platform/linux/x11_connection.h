// A connection to an X server, and the thread that serves one.
//
// Each back-end talks to the server through connections of its own, each used
// by one thread at a time. X errors never end the process: the first one a
// batch of requests causes is that batch's failure text, and a connection the
// server dropped reads as broken from then on.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11_keymap.h"

namespace korva::platform::linux_impl::x11 {


// The display a back-end connects to: `name`, or DISPLAY when it is empty.
std::string display_name(const std::string& name);

class Connection {
 public:
  // Connects to `name` (empty: DISPLAY). The error says which display could
  // not be opened and why.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ::Display* display() const { return display_; }
  Window root() const { return root_; }
  int fd() const;
  // The server closed the connection (or it failed): nothing works any more.
  bool broken() const;
  // The atom of `name`, asked of the server once.
  Atom atom(const std::string& name);
  // The name of `atom`; empty for None or an unknown atom.
  std::string atom_name(Atom atom);

  // Runs `requests`, waits until the server has handled them, and fails with
  // the text of the first X error they caused.
  std::expected<void, std::string> checked(const std::function<void()>& requests);

  // A window of this connection that is never shown, for selections and
  // properties; made on first use.
  Window hidden_window();
  // The server's present time, read through a property change on the hidden
  // window (selection ownership wants a real timestamp).
  Time server_time();

 private:
  explicit Connection(::Display* display);
  ::Display* display_;
  Window root_;
  Window hidden_ = None;
  std::map<std::string, Atom> atoms_;
};

// A window property as read: its type, its format (8, 16 or 32) and its
// items; a 32-bit item is one `long` in `items32`, an 8-bit one a byte in `bytes`.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<long> items32;         // format 32
};
// Reads all of `property` of `window` (deleting it afterwards when `remove`);
// none when the window has no such property or cannot be read.
std::optional<Property> read_property(Connection& c, Window window, Atom property, bool remove = false);

// The keyboard mapping of a connection as this program last read or changed
// it: the key symbols of each key code, which key codes hold none (spare ones
// an injector may map for a moment), and the modifier masks.
class Keymap {
 public:
  // Reads the whole mapping (after a MappingNotify, read it again).
  void load(Connection& connection);
  int min_keycode() const { return min_; }
  int max_keycode() const { return max_; }
  // The key's symbol at a shift level of the first group; 0 when none.
  unsigned long symbol(unsigned keycode, int level = 0) const;
  // A key code that gives `keysym` without a modifier (level 0), else one that
  // has it at any level; 0 when none has it.
  unsigned keycode_of(unsigned long keysym, bool level0_only = false) const;
  // The key codes that had no symbol at all, or only VoidSymbol, when the
  // mapping was read.
  const std::vector<unsigned>& spare_keycodes() const { return spare_; }
  // Records that `keycode` now holds `keysym` on both shift levels (0: nothing).
  void set_spare(unsigned keycode, unsigned long keysym);
  const ModifierMasks& masks() const { return masks_; }

 private:
  int min_ = 8, max_ = 255, per_ = 0;
  std::vector<unsigned long> symbols_;
  std::vector<unsigned> spare_;
  ModifierMasks masks_;
};

// Waits until `fd` (or `wake_fd`, when given) can be read, at most `timeout`.
// True when one of them can.
bool wait_readable(int fd, std::chrono::milliseconds timeout, int wake_fd = -1);

// A thread that owns one connection: it runs posted tasks and hands every
// event to its handler, and nothing else uses the connection.
class LoopThread {
 public:
  using EventHandler = std::function<void(Connection&, XEvent&)>;
  // Starts the thread over `connection`; `on_event` runs on it for each event.
  LoopThread(std::string name, std::unique_ptr<Connection> connection, EventHandler on_event);
  // Stops the thread and closes the connection.
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `task` on the thread and waits for it, at most `timeout`; false when
  // it did not run in time (it may still run later) or the thread has ended.
  bool call(std::function<void(Connection&)> task, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Runs `task` on the thread soon, without waiting.
  void post(std::function<void(Connection&)> task);
  bool broken() const;

 private:
  void run();
  void wake();

  std::unique_ptr<Connection> connection_;
  EventHandler on_event_;
  int wake_fd_ = -1;
  mutable std::mutex mu_;
  std::deque<std::function<void(Connection&)>> tasks_;
  bool stopping_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace korva::platform::linux_impl::x11
