// A clipboard owner for the X11 tests that offers a huge target the way an
// image editor offers a picture: it takes the CLIPBOARD selection and serves
//   UTF8_STRING  "small text"
//   image/png    <bytes> bytes made on the fly, always by the incremental
//                (INCR) transfer, announcing <announced> as its size
// so that the data is never held whole, here or anywhere. A reader that stops
// taking pieces, or whose window goes, only ends that one transfer.
//
//   clipboard_flood_owner <bytes> <announced> [<ms before each piece>]
//
// Prints "ready" once it owns the clipboard, then "sent N" (the bytes of the
// big target handed out so far) after each transfer ends; it ends when it
// loses the clipboard or its standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPiece = 256 * 1024;
const char kSmall[] = "small text";

int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Transfer {
  Window requestor;
  Atom property;
  unsigned long long left;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: clipboard_flood_owner <bytes> <announced> [<ms before each piece>]\n");
    return 2;
  }
  const long piece_delay_ms = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  const unsigned long long total = std::strtoull(argv[1], nullptr, 10);
  const long announced = std::strtol(argv[2], nullptr, 10);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  // Closed on every way out, so that a leak checker finds nothing left.
  const std::unique_ptr<Display, int (*)(Display*)> closes(d, XCloseDisplay);
  // A requestor that went away makes the next piece fail; that is its end.
  XSetErrorHandler(ignore_errors);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom png = XInternAtom(d, "image/png", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != w) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<Transfer> transfers;
  unsigned long long sent = 0;
  const std::vector<unsigned char> piece(kPiece, 'p');
  const int fd = ConnectionNumber(d);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == SelectionClear) return 0;
      if (e.type == SelectionRequest) {
        const XSelectionRequestEvent& r = e.xselectionrequest;
        const Atom property = r.property != None ? r.property : r.target;
        bool ok = true;
        if (r.target == targets) {
          const Atom list[] = {targets, utf8, png};
          XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list), 3);
        } else if (r.target == utf8) {
          XChangeProperty(d, r.requestor, property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(kSmall), static_cast<int>(std::strlen(kSmall)));
        } else if (r.target == png) {
          XSelectInput(d, r.requestor, PropertyChangeMask);
          XChangeProperty(d, r.requestor, property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&announced), 1);
          transfers.push_back({r.requestor, property, total});
        } else {
          ok = false;
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.property = ok ? property : None;
        reply.xselection.time = r.time;
        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
        XFlush(d);
      } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
        auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
          return t.requestor == e.xproperty.window && t.property == e.xproperty.atom;
        });
        if (it == transfers.end()) continue;
        if (piece_delay_ms > 0) usleep(static_cast<useconds_t>(piece_delay_ms) * 1000);
        const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(kPiece, it->left));
        XChangeProperty(d, it->requestor, it->property, png, 8, PropModeReplace, piece.data(), static_cast<int>(n));
        XSync(d, False);
        it->left -= n;
        sent += n;
        if (n == 0) {
          transfers.erase(it);
          std::printf("sent %llu\n", sent);
          std::fflush(stdout);
        }
      } else if (e.type == DestroyNotify) {
        std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == e.xdestroywindow.window; });
      }
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, 200) < 0) return 1;
    if (fds[1].revents != 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) return 0;
    }
  }
}
