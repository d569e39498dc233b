/*
 * Keeps and reads the X11 CLIPBOARD selection. Writes go through `keep`, which hands a target list
 * to a SelectionServer running on the keeper's loop thread and connection; that server answers
 * TARGETS, TIMESTAMP and the stored targets, and splits data too large for one request into INCR
 * pieces. Reads, the change counter and snapshots use the Reader's separate connection under its
 * mutex: each converts the selection into a window property, waits for the answer and follows
 * incremental transfers within byte and time bounds. `restore` turns a snapshot back into served
 * targets. An X11ClipboardOwner serves published text from its own connection in `run`, and when
 * it is destroyed while still owner it passes that text to the keeper.
 */
#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/linux/png_window_icon.h"
#include "platform/linux/x11_keymap.h"

namespace korva::platform::linux_impl::x11 {

namespace {

using std::chrono::steady_clock;

constexpr std::string_view kTarget = "korva_app_lib::platform::x11";
constexpr const char* kClipboard = "CLIPBOARD";
// A target that `restore` adds in place of a history opt-out format; it is always served with the
// six bytes of "secret".
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
// An incremental transfer whose reader stops taking pieces is dropped after this.
constexpr auto kTransferLife = std::chrono::seconds(10);

// Serves a list of targets of the CLIPBOARD selection from one window.
class SelectionServer {
 public:
  // Each entry's name is what requestors ask for, its type is the atom written as the property's
  // type, and its data is sent as 8-bit items.
  std::vector<ServedTarget> targets;
  // Set by `take` and cleared on SelectionClear; `answer` refuses every request while it is false.
  bool owns = false;

  // Makes the window the owner; false when the server did not.
  bool take(Connection& c) {
    Window w = c.hidden_window();
    // A real server time rather than CurrentTime, so the TIMESTAMP answer names the moment this
    // window became owner.
    owned_since_ = c.server_time();
    Atom selection = c.atom(kClipboard);
    XSetSelectionOwner(c.display(), selection, w, owned_since_);
    // The server can ignore a SetSelectionOwner, so ownership is confirmed by reading the owner
    // back.
    owns = XGetSelectionOwner(c.display(), selection) == w;
    // Pieces still pending belong to the content that was replaced.
    transfers_.clear();
    return owns;
  }

  // Answers a request, follows incremental transfers, notices the loss.
  // `on_request` runs before a target is answered, with its name. True when
  // the event was the loss of the selection.
  bool handle(Connection& c, const XEvent& e, const std::function<void(const std::string&)>& on_request) {
    if (e.type == SelectionClear) {
      // A clear for another window or selection, or one arriving when not owner, is ignored and
      // does not count as a loss.
      if (e.xselectionclear.window == c.hidden_window() && e.xselectionclear.selection == c.atom(kClipboard) && owns) {
        owns = false;
        transfers_.clear();
        return true;
      }
      return false;
    }
    if (e.type == SelectionRequest) {
      answer(c, e.xselectionrequest, on_request);
      return false;
    }
    // A reader deleting the property asks for the next piece of an incremental transfer.
    if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) continue_transfer(c, e.xproperty);
    return false;
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::vector<unsigned char> data;
    std::size_t offset = 0;
    steady_clock::time_point last;
  };

  static std::size_t piece_size(Connection& c) {
    // Both sizes are in 4-byte units; the extended size is 0 when the server has no big requests.
    long units = XExtendedMaxRequestSize(c.display());
    if (units == 0) units = XMaxRequestSize(c.display());
    // Leaves 1024 bytes for the request header, then bounds the result: 65535 units give 262140 −
    // 1024 = 261116 bytes, while 4194303 units give 16776188 bytes, which is cut to 1048576.
    return std::clamp<std::size_t>(static_cast<std::size_t>(units) * 4 - 1024, 4096, 1u << 20);
  }

  void answer(Connection& c, const XSelectionRequestEvent& r, const std::function<void(const std::string&)>& on_request) {
    ::Display* d = c.display();
    // A request without a property is answered into a property named after its target.
    Atom property = r.property != None ? r.property : r.target;
    bool ok = false;
    // Requests for another selection, another window, or arriving after ownership was lost get the
    // refusal reply below.
    if (owns && r.selection == c.atom(kClipboard) && r.owner == c.hidden_window()) {
      if (r.target == c.atom("TARGETS")) {
        // Format-32 data passes through Xlib as longs, so the atoms are widened to long; TARGETS
        // and TIMESTAMP come before the served names.
        std::vector<long> atoms{static_cast<long>(c.atom("TARGETS")), static_cast<long>(c.atom("TIMESTAMP"))};
        for (const ServedTarget& t : targets) atoms.push_back(static_cast<long>(c.atom(t.name)));
        ok = c.checked([&] {
                XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
              }).has_value();
      } else if (r.target == c.atom("TIMESTAMP")) {
        long stamp = static_cast<long>(owned_since_);
        ok = c.checked([&] {
                XChangeProperty(d, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&stamp), 1);
              }).has_value();
      } else {
        const std::string name = c.atom_name(r.target);
        auto served = std::find_if(targets.begin(), targets.end(), [&](const ServedTarget& t) { return t.name == name; });
        if (served != targets.end()) {
          // Runs before the data is written, so an owner learns of a read even if writing fails.
          if (on_request) on_request(name);
          ok = send(c, r.requestor, property, c.atom(served->type), served->data);
        }
      }
    }
    // A reply is always sent; property None tells the requestor the conversion was refused or
    // failed.
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = ok ? property : None;
    // Echoes the request's time so the requestor can match the reply to its request.
    reply.xselection.time = r.time;
    (void)c.checked([&] { XSendEvent(d, r.requestor, False, NoEventMask, &reply); });
  }

  bool send(Connection& c, Window requestor, Atom property, Atom type, const std::vector<unsigned char>& data) {
    ::Display* d = c.display();
    // Data of at most one piece is written whole as one format-8 property.
    if (data.size() <= piece_size(c)) {
      return c.checked([&] {
                XChangeProperty(d, requestor, property, type, 8, PropModeReplace, data.data(),
                                static_cast<int>(data.size()));
              }).has_value();
    }
    // Too large for one request: announce the size, then a piece each time
    // the reader deletes the property.
    long size = static_cast<long>(data.size());
    bool ok = c.checked([&] {
                 // Watching the requestor's property changes is what delivers the PropertyDelete
                 // events that drive `continue_transfer`.
                 XSelectInput(d, requestor, PropertyChangeMask);
                 XChangeProperty(d, requestor, property, c.atom("INCR"), 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*>(&size), 1);
               }).has_value();
    // Recorded only when the announcement reached the server; the transfer holds its own copy of
    // the data, starting at offset 0.
    if (ok) transfers_.push_back({requestor, property, type, data, 0, steady_clock::now()});
    return ok;
  }

  void continue_transfer(Connection& c, const XPropertyEvent& e) {
    const auto now = steady_clock::now();
    // Transfers idle longer than kTransferLife are dropped before matching, so a reader that never
    // deletes the property cannot hold its data forever.
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last > kTransferLife; });
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == e.window && t.property == e.atom; });
    // A deletion on a window or property with no pending transfer is not ours to answer.
    if (it == transfers_.end()) return;
    // After the last full piece, offset equals the size and n is 0: 2.5 MiB in 1 MiB pieces goes
    // out as 1 MiB, 1 MiB, 0.5 MiB, then an empty piece.
    const std::size_t n = std::min(piece_size(c), it->data.size() - it->offset);
    ::Display* d = c.display();
    auto sent = c.checked([&] {
      XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace, it->data.data() + it->offset,
                      static_cast<int>(n));
    });
    it->offset += n;
    it->last = now;
    // The empty piece ends the transfer.
    if (!sent || n == 0) {
      (void)c.checked([&] { XSelectInput(d, it->requestor, NoEventMask); });
      transfers_.erase(it);
    }
  }

  Time owned_since_ = CurrentTime;
  std::vector<Transfer> transfers_;
};

// The names whose requests an owner reports as reads of its text.
bool is_text_target(std::string_view name) {
  return name == "UTF8_STRING" || name == "text/plain;charset=utf-8" || name == "STRING" || name == "TEXT" ||
         name == "text/plain";
}

// Encodes tightly packed RGBA rows as PNG with libpng's simplified API: the first call, given no
// buffer, only reports the size needed; the second writes into a buffer of that size.
std::expected<std::vector<unsigned char>, std::string> encode_png(const ClipboardImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return std::unexpected(std::string("the picture's size does not match its pixels"));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(fmt::format("cannot encode the picture: {}", message));
  }
  std::vector<unsigned char> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(fmt::format("cannot encode the picture: {}", message));
  }
  // Trimmed to the length the second call reports having written.
  out.resize(size);
  return out;
}

}  // namespace

// Offers one text under five names; TEXT is answered with the UTF8_STRING type, and STRING carries
// Latin-1.
std::vector<ServedTarget> text_targets(const std::string& text, bool secret) {
  std::vector<unsigned char> utf8(text.begin(), text.end());
  std::string latin1 = latin1_of_utf8(text);
  std::vector<ServedTarget> out{
      {"UTF8_STRING", "UTF8_STRING", utf8},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", utf8},
      {"STRING", "STRING", std::vector<unsigned char>(latin1.begin(), latin1.end())},
      {"TEXT", "UTF8_STRING", utf8},
      {"text/plain", "text/plain", utf8},
  };
  // Marks the text so clipboard managers that read the hint keep it out of their history.
  if (secret) out.push_back({kSecretHint, kSecretHint, {'s', 'e', 'c', 'r', 'e', 't'}});
  return out;
}

std::string latin1_of_utf8(std::string_view utf8) {
  std::string out;
  // A code point above 0xFF becomes '?': "é€" gives 0xE9 followed by '?'.
  for (char32_t c : utf8_codepoints(utf8)) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

std::string utf8_of_latin1(std::string_view latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    // Bytes below 0x80 are the same in both encodings; higher ones take two bytes, e.g. 0xE9 →
    // 0xC3 0xA9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Formats whose presence in a snapshot makes `restore` add the secret hint instead of serving
// them.
bool is_history_opt_out_format(std::string_view name) {
  return name == "ExcludeClipboardContentFromMonitorProcessing" || name == "CanIncludeInClipboardHistory" ||
         name == "CanUploadToCloudClipboard";
}

bool is_snapshot_target(std::string_view name) {
  // Protocol and conversion targets that carry no data of their own; the empty name is left out
  // too.
  static constexpr std::array<std::string_view, 10> kLeftOut{
      "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY",
      "TEXT",    "COMPOUND_TEXT", ""};
  return std::find(kLeftOut.begin(), kLeftOut.end(), name) == kLeftOut.end();
}

// ---- the keeper: serves what this program put on the clipboard ----

struct X11Clipboard::Keeper {
  // Its state is touched only from its loop thread, through handler events and `call` tasks.
  SelectionServer server;
  std::unique_ptr<LoopThread> loop;
};

std::expected<void, std::string> X11Clipboard::keep(std::vector<ServedTarget> targets) {
  std::shared_ptr<Keeper> keeper;
  {
    std::lock_guard lock(keeper_mu_);
    // A keeper whose loop has broken is replaced by one with a fresh connection.
    if (keeper_ && keeper_->loop->broken()) keeper_.reset();
    if (!keeper_) {
      auto connection = Connection::open(display_);
      if (!connection) return std::unexpected(connection.error());
      auto k = std::make_shared<Keeper>();
      Keeper* raw = k.get();
      k->loop = std::make_unique<LoopThread>("x11-clipboard", std::move(*connection), [raw](Connection& c, XEvent& e) {
        // On loss the handler drops the targets, so the served data goes with the ownership.
        if (raw->server.handle(c, e, {})) raw->server.targets.clear();
      });
      keeper_ = std::move(k);
    }
    // A local reference keeps the keeper alive through the call even if the destructor resets
    // `keeper_` meanwhile.
    keeper = keeper_;
  }
  // Preset to an error: if the task never runs, this error is what `keep` returns.
  auto result = std::make_shared<std::expected<void, std::string>>(
      std::unexpected(std::string("the clipboard thread did not answer")));
  // The task holds the keeper by address: its thread is the keeper's own and
  // ends before the keeper goes, and a last reference dropped on that thread
  // would make it join itself.
  Keeper* k = keeper.get();
  keeper->loop->call([k, result, targets = std::move(targets)](Connection& c) mutable {
    // An empty list means clear: the clipboard is left with no owner at all.
    if (targets.empty()) {
      k->server.targets.clear();
      // Empties the clipboard whoever holds it.
      XSetSelectionOwner(c.display(), c.atom(kClipboard), None, c.server_time());
      k->server.owns = false;
      *result = c.checked([] {});
      return;
    }
    // The targets are stored before taking, so requests arriving right after the take find them.
    k->server.targets = std::move(targets);
    if (!k->server.take(c)) {
      k->server.targets.clear();
      // Still the first error, which this replaces.
      result->error() = "the X server did not hand this program the clipboard";
      return;
    }
    *result = {};
  });
  return *result;
}

// ---- the reader: reads, snapshots, the change counter ----

namespace {

// What one conversion may take.
struct ConvertBounds {
  // The defaults bound neither size nor time.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  steady_clock::time_point deadline = steady_clock::time_point::max();
};

// A list of targets longer than this is no list.
constexpr std::size_t kMaxTargetsBytes = 1u << 20;

}  // namespace

// Reads from its own connection, reopened when it breaks; `mu` guards every use of that connection
// and of `changes`.
struct X11Clipboard::Reader {
  explicit Reader(std::string d, std::chrono::milliseconds t) : display(std::move(d)), timeout(t) {}
  const std::string display;
  const std::chrono::milliseconds timeout;
  std::mutex mu;
  std::unique_ptr<Connection> connection;
  // The XFixes selection-notify event type; -1 until a connection is ready.
  int fixes_event = -1;
  // Only grows, and survives reconnection since only `connection` is reset.
  std::uint64_t changes = 0;

  // Opens the connection on first use or after a break and subscribes its hidden window to XFixes
  // notices of owner changes, destroyed owner windows and closed owner clients.
  std::expected<Connection*, std::string> ready() {
    if (connection && connection->broken()) connection.reset();
    if (!connection) {
      auto opened = Connection::open(display);
      if (!opened) return std::unexpected(opened.error());
      int event_base = 0, error_base = 0;
      if (!XFixesQueryExtension((*opened)->display(), &event_base, &error_base))
        return std::unexpected(std::string("the X server has no XFixes extension"));
      Connection& c = **opened;
      (void)c.checked([&] {
        XFixesSelectSelectionInput(c.display(), c.hidden_window(), c.atom(kClipboard),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
      });
      fixes_event = event_base + XFixesSelectionNotify;
      connection = std::move(*opened);
    }
    return connection.get();
  }

  // Counts the change notices that have arrived; the server has sent every
  // notice of a change made before this call.
  void count_changes() {
    Connection& c = *connection;
    // The round trip makes the server deliver every notice it generated before it; XCheckIfEvent
    // then removes only the notices and leaves other events queued.
    XSync(c.display(), False);
    XEvent e;
    auto is_change = [](::Display*, XEvent* ev, XPointer arg) -> Bool { return ev->type == *reinterpret_cast<int*>(arg); };
    while (XCheckIfEvent(c.display(), &e, is_change, reinterpret_cast<XPointer>(&fixes_event))) ++changes;
  }

  // Waits for an event of `window` that `pred` accepts.
  bool wait_for(Window window, XEvent& out, const std::function<bool(const XEvent&)>& pred,
                steady_clock::time_point deadline) {
    Connection& c = *connection;
    struct Arg {
      Window window;
      const std::function<bool(const XEvent&)>* pred;
    } arg{window, &pred};
    auto match = [](::Display*, XEvent* ev, XPointer p) -> Bool {
      auto* a = reinterpret_cast<Arg*>(p);
      return ev->xany.window == a->window && (*a->pred)(*ev);
    };
    // Each pass checks the queue first, then sleeps on the socket and reads what came; events of
    // other windows or kinds stay queued for later waits.
    for (;;) {
      if (XCheckIfEvent(c.display(), &out, match, reinterpret_cast<XPointer>(&arg))) return true;
      const auto now = steady_clock::now();
      if (now >= deadline || c.broken()) return false;
      // The extra millisecond keeps truncation from waking just before the deadline and spinning.
      wait_readable(c.fd(), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                std::chrono::milliseconds(1));
      XEventsQueued(c.display(), QueuedAfterReading);
    }
  }

  // The data of `target` as the owner hands it; the error says the clipboard
  // has none of it, or nobody answered.
  std::expected<Property, std::string> convert(const std::string& target) {
    bool left_open = false;
    // The hidden window and unbounded limits suit single reads; a left-open transfer is ignored
    // here.
    return convert(target, connection->hidden_window(), ConvertBounds{}, left_open);
  }

  // The same into a property of `window`, within `bounds`: data past
  // `max_bytes` is never read (its size is asked first, and an incremental
  // transfer stops once it would pass it), and no answer is awaited past
  // `deadline`. `left_open` is set when an incremental transfer was left
  // unfinished: its owner may still write into the window, which must then
  // not be asked again.
  std::expected<Property, std::string> convert(const std::string& target, Window w, const ConvertBounds& bounds,
                                               bool& left_open) {
    Connection& c = *connection;
    ::Display* d = c.display();
    const Atom property = c.atom("_KORVA_CLIPBOARD");
    // Without an owner no answer would ever come, so no request is made.
    if (XGetSelectionOwner(d, c.atom(kClipboard)) == None) return std::unexpected(std::string("the clipboard is empty"));
    // Deleting first keeps data left from an earlier conversion from being read as this answer.
    XDeleteProperty(d, w, property);
    XConvertSelection(d, c.atom(kClipboard), c.atom(target), property, w, CurrentTime);
    XFlush(d);
    XEvent e;
    // Each wait gets the read timeout from now, capped by the bound: a 500 ms timeout with the
    // deadline 200 ms away waits 200 ms.
    auto answer_by = [&] { return std::min(steady_clock::now() + timeout, bounds.deadline); };
    if (!wait_for(w, e, [](const XEvent& ev) { return ev.type == SelectionNotify; }, answer_by()))
      return std::unexpected(std::string("the clipboard's owner did not answer"));
    if (e.xselection.property == None)
      return std::unexpected(fmt::format("the clipboard holds no {}", target));
    auto too_large = [&] { return fmt::format("the clipboard's {} is larger than {} bytes", target, bounds.max_bytes); };
    // Only the size is asked here, so oversized data is deleted on the server without ever being
    // read.
    auto head = property_head(c, w, property);
    if (!head) return std::unexpected(fmt::format("the clipboard's {} could not be read", target));
    if (head->type != c.atom("INCR")) {
      if (head->bytes > bounds.max_bytes) {
        XDeleteProperty(d, w, property);
        XFlush(d);
        return std::unexpected(too_large());
      }
      auto whole = read_property(c, w, property, true);
      if (!whole) return std::unexpected(fmt::format("the clipboard's {} could not be read", target));
      return *whole;
    }
    // Incremental: the owner announces at least the size. Left undeleted, the
    // announcement never starts the transfer.
    auto announcement = read_property(c, w, property, false);
    // 0 when the announcement is missing or empty, and then only the per-piece check limits size;
    // an announced 5 MB against a 1 MB limit fails at once with the property left in place.
    const long announced = announcement && !announcement->items32.empty() ? announcement->items32.front() : 0;
    if (announced > 0 && static_cast<unsigned long>(announced) > bounds.max_bytes) {
      left_open = true;
      return std::unexpected(too_large());
    }
    // Each deletion asks for the next piece; an empty one ends.
    XDeleteProperty(d, w, property);
    XFlush(d);
    Property whole;
    whole.format = 8;
    for (;;) {
      auto new_piece = [property](const XEvent& ev) {
        return ev.type == PropertyNotify && ev.xproperty.atom == property && ev.xproperty.state == PropertyNewValue;
      };
      if (!wait_for(w, e, new_piece, answer_by())) {
        left_open = true;
        return std::unexpected(std::string("the clipboard's owner stopped sending"));
      }
      // A notice may be older than the property's deletion (the owner's INCR
      // announcement, or a piece read already): no property, keep waiting.
      auto size = property_head(c, w, property);
      if (!size) continue;
      // Written as a subtraction so the unbounded default maximum cannot overflow; with max 1000
      // and 900 bytes held, a 200-byte piece exceeds the remaining 100.
      if (size->bytes > bounds.max_bytes - whole.bytes.size()) {
        left_open = true;
        return std::unexpected(too_large());
      }
      auto piece = read_property(c, w, property, true);
      // Flushes the deletion, which is what asks the owner for the next piece.
      XFlush(d);
      // A piece that cannot be read is skipped and the wait goes on.
      if (!piece) continue;
      // The empty piece is the owner's end of the transfer.
      if (piece->bytes.empty()) break;
      // The whole takes the pieces' type; it stays None when the first piece is already empty.
      whole.type = piece->type;
      whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
    }
    return whole;
  }

  // A property's type and size in bytes, its data left unread; none when
  // the window has no such property.
  struct PropertyHead {
    Atom type = None;
    std::size_t bytes = 0;
  };
  // Asks for zero items, so the server returns the type and puts the full length in `after`; type
  // None means the property does not exist.
  static std::optional<PropertyHead> property_head(Connection& c, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = false;
    (void)c.checked([&] {
      ok = XGetWindowProperty(c.display(), w, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                              &data) == Success;
    });
    if (data) XFree(data);
    if (!ok || type == None) return std::nullopt;
    return PropertyHead{type, static_cast<std::size_t>(after)};
  }
};

namespace {

// A window of the reader's connection that receives one snapshot's
// conversions. A transfer left unfinished may still come into it, so it is
// replaced by a fresh one, and the old one's events are dropped.
class RequestorWindow {
 public:
  // Owns one window of the reader's connection for its lifetime.
  explicit RequestorWindow(Connection& c) : c_(c) { make(); }
  ~RequestorWindow() { destroy(); }
  RequestorWindow(const RequestorWindow&) = delete;
  RequestorWindow& operator=(const RequestorWindow&) = delete;

  Window window() const { return window_; }
  void renew() {
    destroy();
    make();
  }

 private:
  void make() {
    // A 1×1 unmapped window placed off screen; it exists only as a place for conversion
    // properties.
    window_ = XCreateSimpleWindow(c_.display(), c_.root(), -10, -10, 1, 1, 0, 0, 0);
    // PropertyNotify events on it drive incremental reads.
    XSelectInput(c_.display(), window_, PropertyChangeMask);
  }
  void destroy() {
    ::Display* d = c_.display();
    (void)c_.checked([&] { XDestroyWindow(d, window_); });
    XEvent e;
    auto of_window = [](::Display*, XEvent* ev, XPointer arg) -> Bool {
      return ev->xany.window == *reinterpret_cast<Window*>(arg);
    };
    // Drains every queued event of the old window so none is left in the queue.
    while (XCheckIfEvent(d, &e, of_window, reinterpret_cast<XPointer>(&window_))) {
    }
  }

  Connection& c_;
  Window window_ = None;
};

}  // namespace

// The reader is created here, but it opens its connection only on its first use.
X11Clipboard::X11Clipboard(std::string display, std::chrono::milliseconds read_timeout,
                           std::chrono::milliseconds snapshot_time_limit)
    : display_(std::move(display)),
      read_timeout_(read_timeout),
      snapshot_time_limit_(snapshot_time_limit),
      reader_(std::make_shared<Reader>(display_, read_timeout)) {}

X11Clipboard::~X11Clipboard() {
  // Drops the keeper under the lock `keep` takes, so no call can pick it up halfway.
  std::lock_guard lock(keeper_mu_);
  keeper_.reset();
}

std::expected<std::string, std::string> X11Clipboard::read_text() {
  std::lock_guard lock(reader_->mu);
  if (auto c = reader_->ready(); !c) return std::unexpected(c.error());
  // UTF-8 is used only when it arrives as 8-bit data; any failure falls back to STRING.
  if (auto utf8 = reader_->convert("UTF8_STRING"); utf8 && utf8->format == 8)
    return std::string(utf8->bytes.begin(), utf8->bytes.end());
  auto latin1 = reader_->convert("STRING");
  // A refusal of STRING is reported as no text at all; other errors pass through.
  if (!latin1) return std::unexpected(latin1.error() == "the clipboard holds no STRING"
                                          ? std::string("the clipboard holds no text")
                                          : latin1.error());
  if (latin1->format != 8) return std::unexpected(std::string("the clipboard holds no text"));
  // STRING is Latin-1 and is widened to UTF-8.
  return utf8_of_latin1(std::string_view(reinterpret_cast<const char*>(latin1->bytes.data()), latin1->bytes.size()));
}

std::expected<ClipboardImage, std::string> X11Clipboard::read_image() {
  std::lock_guard lock(reader_->mu);
  if (auto c = reader_->ready(); !c) return std::unexpected(c.error());
  // Only PNG is read; the error for its absence is reworded for callers.
  auto png = reader_->convert("image/png");
  if (!png) return std::unexpected(png.error() == "the clipboard holds no image/png"
                                       ? std::string("the clipboard holds no picture")
                                       : png.error());
  auto decoded =
      decode_png_icon(std::string_view(reinterpret_cast<const char*>(png->bytes.data()), png->bytes.size()));
  if (!decoded) return std::unexpected(fmt::format("the clipboard's picture cannot be read: {}", decoded.error().message));
  return ClipboardImage{decoded->width, decoded->height, std::move(decoded->rgba)};
}

std::expected<void, std::string> X11Clipboard::write_text(std::string_view text) {
  return keep(text_targets(std::string(text), false));
}

std::expected<void, std::string> X11Clipboard::write_image(const ClipboardImage& image) {
  auto png = encode_png(image);
  if (!png) return std::unexpected(png.error());
  return keep({ServedTarget{"image/png", "image/png", std::move(*png)}});
}

// Clearing is keeping nothing, which sets the selection owner to None.
std::expected<void, std::string> X11Clipboard::clear() { return keep({}); }

std::uint64_t X11Clipboard::change_count() {
  std::lock_guard lock(reader_->mu);
  // Without a connection the last known count is returned unchanged.
  if (!reader_->ready()) return reader_->changes;
  reader_->count_changes();
  return reader_->changes;
}

std::expected<ClipboardSnapshot, std::string> X11Clipboard::snapshot(std::size_t max_format_bytes) {
  std::lock_guard lock(reader_->mu);
  auto ready = reader_->ready();
  if (!ready) return std::unexpected(ready.error());
  Connection& c = **ready;
  ClipboardSnapshot out;
  // No owner is an empty snapshot, not an error.
  if (XGetSelectionOwner(c.display(), c.atom(kClipboard)) == None) return out;
  // The whole snapshot runs under the clipboard lock of the actions: it ends
  // at its time limit with what it has, whatever the owner offers.
  const auto deadline = steady_clock::now() + snapshot_time_limit_;
  RequestorWindow requestor(c);
  bool left_open = false;
  // The target list is limited to 1 MiB.
  auto targets = reader_->convert("TARGETS", requestor.window(), ConvertBounds{kMaxTargetsBytes, deadline}, left_open);
  if (!targets) return std::unexpected(targets.error());
  // A window that may still receive an unfinished transfer is replaced before the next request.
  if (left_open) requestor.renew();
  std::size_t left_out = 0;
  for (long atom : targets->items32) {
    const std::string name = c.atom_name(static_cast<Atom>(atom));
    // Meta targets and names already taken are skipped before any request is made.
    if (!is_snapshot_target(name)) continue;
    if (std::any_of(out.formats.begin(), out.formats.end(), [&](const ClipboardFormat& f) { return f.name == name; }))
      continue;
    // Once time is up, remaining targets are only counted for the log.
    if (steady_clock::now() >= deadline) {
      ++left_out;
      continue;
    }
    // Reset for each conversion, since `convert` only ever sets it.
    left_open = false;
    auto data = reader_->convert(name, requestor.window(), ConvertBounds{max_format_bytes, deadline}, left_open);
    if (left_open) requestor.renew();
    if (!data) {
      log::debug(kTarget, "clipboard snapshot: {} left out: {}", name, data.error());
      continue;
    }
    // Drops formats that are not 8-bit data, are empty, or exceed the per-format limit.
    if (data->format != 8 || data->bytes.empty() || data->bytes.size() > max_format_bytes) continue;
    out.formats.push_back({name, std::vector<std::uint8_t>(data->bytes.begin(), data->bytes.end())});
  }
  if (left_out > 0)
    log::debug(kTarget, "clipboard snapshot: time is up after {} ms; {} targets left out",
               snapshot_time_limit_.count(), left_out);
  return out;
}

std::expected<void, std::string> X11Clipboard::restore(const ClipboardSnapshot& snapshot) {
  std::vector<ServedTarget> targets;
  bool keep_out_of_history = false;
  // Filters again, since a snapshot can be built or changed outside `snapshot`.
  for (const ClipboardFormat& f : snapshot.formats) {
    if (!is_snapshot_target(f.name)) continue;
    if (is_history_opt_out_format(f.name)) {
      keep_out_of_history = true;
      continue;
    }
    targets.push_back({f.name, f.name, std::vector<unsigned char>(f.data.begin(), f.data.end())});
  }
  // Clipboard managers here know one mark only; content that already has it
  // keeps its own.
  if (keep_out_of_history &&
      std::none_of(targets.begin(), targets.end(), [](const ServedTarget& t) { return t.name == kSecretHint; }))
    targets.push_back({kSecretHint, kSecretHint, {'s', 'e', 'c', 'r', 'e', 't'}});
  // TEXT is a conversion, not a format: offered again when there is text.
  if (std::any_of(targets.begin(), targets.end(), [](const ServedTarget& t) { return t.name == "UTF8_STRING"; })) {
    // TEXT shares the data of UTF8_STRING and is served with that type.
    auto utf8 = std::find_if(targets.begin(), targets.end(), [](const ServedTarget& t) { return t.name == "UTF8_STRING"; });
    targets.push_back({"TEXT", "UTF8_STRING", utf8->data});
  }
  return keep(std::move(targets));
}

// ---- owners for delayed rendering ----

namespace {

// Serves one published text from its own connection and selection server, apart from the keeper.
class X11ClipboardOwner final : public ClipboardOwner {
 public:
  X11ClipboardOwner(X11Clipboard& clipboard, std::unique_ptr<Connection> connection)
      : clipboard_(clipboard), connection_(std::move(connection)) {}

  ~X11ClipboardOwner() override {
    // Nothing is handed over after ownership was lost or the connection broke.
    if (!server_.owns || connection_->broken()) return;
    // Still the owner: the keeper takes the text over for good, so the
    // clipboard never names a text that nobody gives.
    Connection& c = *connection_;
    // The server is asked again, since a loss can happen without its clear event having been
    // handled yet.
    if (XGetSelectionOwner(c.display(), c.atom(kClipboard)) != c.hidden_window()) return;
    // The text is kept with the secret hint, as when it was published.
    if (auto kept = clipboard_.keep(text_targets(text_, true)); !kept)
      log::warn(kTarget, "could not leave the published text on the clipboard: {}", kept.error());
  }

  std::expected<std::uint64_t, std::string> publish(std::string text) override {
    text_ = std::move(text);
    // Targets are set before the take so the first request after it finds them.
    server_.targets = text_targets(text_, true);
    if (!server_.take(*connection_)) return std::unexpected(std::string("the X server did not hand this program the clipboard"));
    // The reader's count as seen right after the take.
    return clipboard_.change_count();
  }

  void run(ClipboardOwnerEvents& events, std::chrono::milliseconds period) override {
    Connection& c = *connection_;
    ::Display* d = c.display();
    // The first tick comes one full period after `run` starts.
    auto next_tick = steady_clock::now() + period;
    auto on_request = [&](const std::string& target) {
      if (is_text_target(target)) events.on_read();
    };
    for (;;) {
      // Drains every queued event before checking the timer; a broken connection stops the
      // draining but not the ticks.
      while (!c.broken() && XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        // A loss is reported but does not end the loop; only `on_tick` returning false does.
        if (server_.handle(c, e, on_request)) events.on_lost();
      }
      const auto now = steady_clock::now();
      if (now >= next_tick) {
        if (!events.on_tick()) return;
        // A late timer is called once, not once per missed period.
        next_tick = steady_clock::now() + period;
        continue;
      }
      // Sleeps on the socket until the next tick, plus a millisecond against rounding down, waking
      // earlier when events arrive.
      wait_readable(c.fd(), std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now) +
                                std::chrono::milliseconds(1));
    }
  }

 private:
  X11Clipboard& clipboard_;
  std::unique_ptr<Connection> connection_;
  SelectionServer server_;
  std::string text_;
};

}  // namespace

std::expected<std::unique_ptr<ClipboardOwner>, std::string> X11Clipboard::create_owner() {
  // Each owner gets a fresh connection, so its ownership and events are apart from the keeper's
  // and the reader's.
  auto connection = Connection::open(display_);
  if (!connection) return std::unexpected(connection.error());
  (void)(*connection)->hidden_window();
  return std::make_unique<X11ClipboardOwner>(*this, std::move(*connection));
}

}  // namespace korva::platform::linux_impl::x11
