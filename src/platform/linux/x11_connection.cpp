/*
 * Wraps Xlib connections so that X errors and a lost server become return values instead of ending
 * the process. A process-wide ErrorBook, keyed by Display, collects error texts and broken flags,
 * and Connection::checked reads them after an XSync. Connection also caches atoms, makes a hidden
 * window and reads the server time through it. read_property reads window properties piece by
 * piece, and Keymap keeps a flat copy of the keyboard mapping. LoopThread gives one connection to
 * one thread, which runs queued tasks, dispatches pending events, then polls the X socket and an
 * eventfd that post and call write to.
 */
#include "platform/linux/x11_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"

namespace korva::platform::linux_impl::x11 {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::platform::x11";

// X errors arrive through one process-wide handler; each connection's are
// kept apart here until the batch that caused them looks.
struct ErrorBook {
  std::mutex mu;
  std::map<::Display*, std::vector<std::string>> errors;
  std::map<::Display*, bool> broken;
};

ErrorBook& error_book() {
  // The book is allocated and never freed, so it still exists if a handler or a Connection
  // destructor runs during static destruction at exit.
  static auto* book = new ErrorBook();
  return *book;
}

int on_x_error(::Display* display, XErrorEvent* event) {
  char text[256] = {0};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::string line = fmt::format("{} (request {}.{}, resource 0x{:x})", text, static_cast<int>(event->request_code),
                                 static_cast<int>(event->minor_code), event->resourceid);
  ErrorBook& book = error_book();
  std::lock_guard lock(book.mu);
  // Only displays registered by a Connection collect errors; an error on any other display is
  // dropped, and returning 0 lets Xlib carry on.
  auto it = book.errors.find(display);
  if (it != book.errors.end()) {
    it->second.push_back(std::move(line));
  }
  return 0;
}

// Called instead of ending the process when the server goes away.
void on_io_error(::Display* display, void*) {
  ErrorBook& book = error_book();
  std::lock_guard lock(book.mu);
  book.broken[display] = true;
}

void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Several threads use connections of their own; Xlib must know before
    // the first connection.
    XInitThreads();
    XSetErrorHandler(on_x_error);
  });
}

}  // namespace

std::string display_name(const std::string& name) {
  if (!name.empty()) return name;
  const char* env = std::getenv("DISPLAY");
  return env ? std::string(env) : std::string();
}

Connection::Connection(::Display* display) : display_(display), root_(DefaultRootWindow(display)) {
  ErrorBook& book = error_book();
  std::lock_guard lock(book.mu);
  // Registering the display here is what makes on_x_error keep its errors; operator[] creates the
  // empty list.
  book.errors[display];
  book.broken[display] = false;
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& name) {
  const std::string shown = display_name(name);
  if (shown.empty()) return std::unexpected(std::string("no X display: DISPLAY is not set"));
  prepare_xlib();
  ::Display* display = XOpenDisplay(shown.c_str());
  if (display == nullptr) return std::unexpected(fmt::format("cannot open X display \"{}\"", shown));
  XSetIOErrorExitHandler(display, on_io_error, nullptr);
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
  // A broken connection can send nothing, so the hidden window is left for the server to drop
  // along with the closed connection.
  if (!broken()) {
    if (hidden_ != None) XDestroyWindow(display_, hidden_);
  }
  XCloseDisplay(display_);
  ErrorBook& book = error_book();
  std::lock_guard lock(book.mu);
  book.errors.erase(display_);
  book.broken.erase(display_);
}

int Connection::fd() const { return ConnectionNumber(display_); }

bool Connection::broken() const {
  ErrorBook& book = error_book();
  std::lock_guard lock(book.mu);
  auto it = book.broken.find(display_);
  return it != book.broken.end() && it->second;
}

Atom Connection::atom(const std::string& name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  Atom a = XInternAtom(display_, name.c_str(), False);
  atoms_.emplace(name, a);
  return a;
}

std::string Connection::atom_name(Atom atom) {
  if (atom == None) return {};
  std::string out;
  (void)checked([&] {
    if (char* n = XGetAtomName(display_, atom)) {
      out = n;
      XFree(n);
    }
  });
  return out;
}

std::expected<void, std::string> Connection::checked(const std::function<void()>& requests) {
  ErrorBook& book = error_book();
  {
    std::lock_guard lock(book.mu);
    // Errors left over from requests made outside any checked batch are discarded here, so only
    // this batch's errors are reported.
    book.errors[display_].clear();
  }
  requests();
  // XSync waits until the server has answered everything sent so far, so every error these
  // requests caused has passed through on_x_error before the book is read.
  XSync(display_, False);
  std::lock_guard lock(book.mu);
  // A lost connection outranks any recorded error, and of several errors only the first is
  // returned while the rest are dropped.
  if (book.broken[display_]) return std::unexpected(std::string("the X server closed the connection"));
  auto& errors = book.errors[display_];
  if (errors.empty()) return {};
  std::string first = std::move(errors.front());
  errors.clear();
  return std::unexpected(std::move(first));
}

Window Connection::hidden_window() {
  if (hidden_ == None) {
    // Unmapped and 1x1 at -10,-10, the window never appears; PropertyChangeMask is what lets
    // server_time see its PropertyNotify.
    hidden_ = XCreateSimpleWindow(display_, root_, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display_, hidden_, PropertyChangeMask);
  }
  return hidden_;
}

Time Connection::server_time() {
  Window w = hidden_window();
  Atom stamp = atom("_KORVA_TIMESTAMP");
  // Appending zero bytes changes nothing, but the server still sends a PropertyNotify stamped with
  // its current time.
  XChangeProperty(display_, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(display_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  struct Match {
    Window window;
    Atom property;
  } match{w, stamp};
  auto is_stamp = [](::Display*, XEvent* e, XPointer arg) -> Bool {
    auto* m = reinterpret_cast<Match*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->property;
  };
  while (std::chrono::steady_clock::now() < deadline && !broken()) {
    XEvent e;
    // XCheckIfEvent removes only the matching event, leaving other queued events for the event
    // loop; between tries the socket is polled for up to 20 ms, and after 2 s CurrentTime is
    // returned.
    if (XCheckIfEvent(display_, &e, is_stamp, reinterpret_cast<XPointer>(&match))) return e.xproperty.time;
    wait_readable(fd(), std::chrono::milliseconds(20));
  }
  return CurrentTime;
}

std::optional<Property> read_property(Connection& c, Window window, Atom property, bool remove) {
  Property out;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Read in pieces of at most 4 MiB (the length counts 32-bit units).
    const long chunk = 1L << 20;
    std::optional<std::string> failed;
    auto read = c.checked([&] {
      if (XGetWindowProperty(c.display(), window, property, offset, chunk, False, AnyPropertyType, &type, &format,
                             &items, &after, &data) != Success)
        failed = "XGetWindowProperty failed";
    });
    if (!read || failed) {
      if (data) XFree(data);
      return std::nullopt;
    }
    if (type == None) {
      if (data) XFree(data);
      // A property that vanishes midway keeps what was already read; one missing at the first read
      // yields none.
      return offset == 0 ? std::nullopt : std::optional<Property>(std::move(out));
    }
    out.type = type;
    out.format = format;
    if (format == 8) {
      out.bytes.insert(out.bytes.end(), data, data + items);
      offset += static_cast<long>(items / 4);
    } else if (format == 32) {
      const long* longs = reinterpret_cast<const long*>(data);
      out.items32.insert(out.items32.end(), longs, longs + items);
      offset += static_cast<long>(items);
    } else if (format == 16) {
      const short* shorts = reinterpret_cast<const short*>(data);
      for (unsigned long i = 0; i < items; ++i) {
        // Each 16-bit item becomes two bytes, low byte first, and two items make one 32-bit unit
        // of offset.
        out.bytes.push_back(static_cast<unsigned char>(shorts[i] & 0xFF));
        out.bytes.push_back(static_cast<unsigned char>((shorts[i] >> 8) & 0xFF));
      }
      offset += static_cast<long>(items / 2);
    }
    if (data) XFree(data);
    if (after == 0) break;
    // An 8-bit property whose length is no multiple of four can only end here.
    if (format == 8 && items % 4 != 0) break;
  }
  // Deleting only after the last piece keeps the property whole until every piece has been read.
  if (remove) XDeleteProperty(c.display(), window, property);
  return out;
}

void Keymap::load(Connection& connection) {
  ::Display* d = connection.display();
  XDisplayKeycodes(d, &min_, &max_);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<unsigned>(min_), max_ - min_ + 1, &per);
  per_ = map ? per : 0;
  // symbols_ is a flat table of per_ symbols per key code: with min_ 8 and per_ 7, key code 10 at
  // level 1 sits at (10 - 8) * 7 + 1 = 15. When the mapping cannot be read, per_ is 0 and symbol
  // returns NoSymbol for every key.
  symbols_.assign(map ? map : nullptr, map ? map + static_cast<std::size_t>(max_ - min_ + 1) * per : nullptr);
  if (map) XFree(map);
  spare_.clear();
  for (int kc = min_; kc <= max_; ++kc) {
    bool empty = true;
    // A key that gives only VoidSymbol types nothing either: the injector maps
    // it so while it sends a key without a character, and a run that ended
    // without restoring its keys (killed) leaves it so; it is spare again.
    for (int i = 0; i < per_; ++i) {
      const KeySym s = symbols_[static_cast<std::size_t>((kc - min_) * per_ + i)];
      empty = empty && (s == NoSymbol || s == 0xFFFFFF);
    }
    if (empty) spare_.push_back(static_cast<unsigned>(kc));
  }
  std::vector<std::vector<Keysym>> by_modifier(8);
  if (XModifierKeymap* mods = XGetModifierMapping(d)) {
    for (int m = 0; m < 8; ++m) {
      for (int i = 0; i < mods->max_keypermod; ++i) {
        // Each of the 8 modifiers has max_keypermod slots; unused slots hold 0 and are skipped,
        // and each key counts by its level-0 symbol.
        KeyCode kc = mods->modifiermap[m * mods->max_keypermod + i];
        if (kc != 0) by_modifier[static_cast<std::size_t>(m)].push_back(symbol(kc, 0));
      }
    }
    XFreeModifiermap(mods);
  }
  masks_ = modifier_masks(by_modifier);
}

unsigned long Keymap::symbol(unsigned keycode, int level) const {
  if (static_cast<int>(keycode) < min_ || static_cast<int>(keycode) > max_ || level >= per_) return NoSymbol;
  return symbols_[static_cast<std::size_t>((static_cast<int>(keycode) - min_) * per_ + level)];
}

unsigned Keymap::keycode_of(unsigned long keysym, bool level0_only) const {
  if (keysym == NoSymbol) return 0;
  for (int kc = min_; kc <= max_; ++kc) {
    // Level 0 is searched over all keys before level 1, so a key giving the symbol unshifted wins
    // over a lower key code that gives it shifted; within a level the lowest key code wins.
    if (symbol(static_cast<unsigned>(kc), 0) == keysym) return static_cast<unsigned>(kc);
  }
  if (level0_only) return 0;
  // The first group's two levels only: other groups belong to other layouts.
  for (int kc = min_; kc <= max_; ++kc) {
    if (symbol(static_cast<unsigned>(kc), 1) == keysym) return static_cast<unsigned>(kc);
  }
  return 0;
}

void Keymap::set_spare(unsigned keycode, unsigned long keysym) {
  if (static_cast<int>(keycode) < min_ || static_cast<int>(keycode) > max_) return;
  // Levels 0 and 1 get the symbol and the rest are cleared; spare_ is not changed, and key codes
  // outside the range read are ignored.
  for (int i = 0; i < per_; ++i)
    symbols_[static_cast<std::size_t>((static_cast<int>(keycode) - min_) * per_ + i)] = i < 2 ? keysym : NoSymbol;
}

bool wait_readable(int fd, std::chrono::milliseconds timeout, int wake_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    // With no wake_fd, poll looks at the first entry only. An interrupted poll restarts with the
    // whole timeout, and a timeout or any other failure returns false.
    int n = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

LoopThread::LoopThread(std::string name, std::unique_ptr<Connection> connection, EventHandler on_event)
    : connection_(std::move(connection)), on_event_(std::move(on_event)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = spawn_thread(std::move(name), [this] {
    try {
      run();
    } catch (const std::exception& e) {
      log::error(kTarget, "X11 thread failed: {}", e.what());
    } catch (...) {
      log::error(kTarget, "X11 thread failed");
    }
    // Once ended_ is set, post and call refuse new tasks, and clearing the queue drops queued
    // ones, so a caller already waiting in call runs out its timeout.
    std::lock_guard lock(mu_);
    ended_ = true;
    tasks_.clear();
  });
}

LoopThread::~LoopThread() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // The connection is closed only after join, on this thread, so the loop never touches a closed
  // Display; the eventfd is closed last.
  wake();
  if (thread_.joinable()) thread_.join();
  connection_.reset();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void LoopThread::wake() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void LoopThread::post(std::function<void(Connection&)> task) {
  {
    std::lock_guard lock(mu_);
    if (ended_ || stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake();
}

bool LoopThread::call(std::function<void(Connection&)> task, std::chrono::milliseconds timeout) {
  // On the loop thread the task runs at once, since queueing it and waiting would block the only
  // thread able to run it.
  if (std::this_thread::get_id() == thread_.get_id()) {
    task(*connection_);
    return true;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the queued task, so a task that runs after wait_for timed out still writes to live
  // state; a false return does not cancel the task.
  auto done = std::make_shared<Done>();
  {
    std::lock_guard lock(mu_);
    if (ended_ || stopping_) return false;
    tasks_.push_back([task = std::move(task), done](Connection& c) {
      task(c);
      std::lock_guard l(done->mu);
      done->done = true;
      done->cv.notify_all();
    });
  }
  wake();
  std::unique_lock lock(done->mu);
  return done->cv.wait_for(lock, timeout, [&] { return done->done; });
}

bool LoopThread::broken() const {
  std::lock_guard lock(mu_);
  return ended_ || connection_->broken();
}

void LoopThread::run() {
  ::Display* d = connection_->display();
  for (;;) {
    std::deque<std::function<void(Connection&)>> tasks;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      // Swapping under the lock and running the tasks after releasing it lets a task post or call
      // without deadlocking on mu_.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task(*connection_);
    // XPending also flushes what the tasks sent, and events Xlib has already buffered are handled
    // here because poll only sees unread socket data.
    while (!connection_->broken() && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      on_event_(*connection_, event);
    }
    if (connection_->broken()) {
      log::warn(kTarget, "the X server closed the connection");
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      // A task posted while events were being handled runs straight away instead of waiting for
      // poll.
      if (!tasks_.empty()) continue;
    }
    // The wait ends within 250 ms even without a wake. Reading the nonblocking eventfd resets its
    // counter, and the read simply fails when only the X socket was readable.
    if (wait_readable(connection_->fd(), std::chrono::milliseconds(250), wake_fd_)) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
  }
}

}  // namespace korva::platform::linux_impl::x11
