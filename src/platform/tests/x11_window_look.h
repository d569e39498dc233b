// What a person sees of a window on the test display that has no compositor:
// whether the X server shows it, the parts of it its bounding shape lets
// through, and the screen's pixels there. Read through a connection of the
// test's own, fast enough to watch a window from the moment it is mapped.
// Needs Xlib and the shape extension's client library (x11, xext). Xlib's
// short macros are taken back at the end, so that headers included after this
// one are not bent by them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korva::platform::linux_impl::x11::testing {

// One look at a window.
struct WindowLook {
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
  // What the bounding shape lets through, in the window's own pixels (the
  // whole window when it is not shaped).
  std::vector<XRectangle> shape;
  // What the shape of the window holding it on the screen (the window
  // manager's frame around it) lets through, in pixels; the window's own
  // shape area when nothing holds it.
  int frame_area = 0;
  // The screen's pixels of the window's rectangle, 0xRRGGBB row by row (when asked for).
  std::vector<std::uint32_t> pixels;

  static int area_of(const std::vector<XRectangle>& rects) {
    int area = 0;
    for (const auto& r : rects) area += int(r.width) * int(r.height);
    return area;
  }
  int shape_area() const { return area_of(shape); }
  bool lets_through(int wx, int wy) const {
    for (const auto& r : shape)
      if (wx >= r.x && wy >= r.y && wx < r.x + int(r.width) && wy < r.y + int(r.height)) return true;
    return false;
  }
  std::uint32_t at(int wx, int wy) const { return pixels[std::size_t(wy) * std::size_t(width) + std::size_t(wx)]; }
  // The screen's pixels that the shape lets through.
  std::vector<std::uint32_t> shown_pixels() const {
    std::vector<std::uint32_t> out;
    if (pixels.empty()) return out;
    for (const auto& r : shape)
      for (int wy = std::max(0, int(r.y)); wy < std::min(height, r.y + int(r.height)); ++wy)
        for (int wx = std::max(0, int(r.x)); wx < std::min(width, r.x + int(r.width)); ++wx) out.push_back(at(wx, wy));
    return out;
  }
  // The most frequent colour of the shown pixels and how many of them have it.
  std::pair<std::uint32_t, std::size_t> main_colour() const {
    std::map<std::uint32_t, std::size_t> counts;
    for (auto p : shown_pixels()) ++counts[p];
    std::pair<std::uint32_t, std::size_t> best{0, 0};
    for (const auto& [colour, n] : counts)
      if (n > best.second) best = {colour, n};
    return best;
  }
};

class WindowWatcher {
 public:
  explicit WindowWatcher(const char* display) : d_(XOpenDisplay(display)) {}
  ~WindowWatcher() {
    if (d_) XCloseDisplay(d_);
  }
  WindowWatcher(const WindowWatcher&) = delete;
  WindowWatcher& operator=(const WindowWatcher&) = delete;

  bool ok() const { return d_ != nullptr; }

  // Whether a compositor draws the screen (one holds the selection that names it).
  bool composited() {
    Atom cm = XInternAtom(d_, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(d_, cm) != None;
  }

  // The client windows titled exactly `title`, mapped or not.
  std::vector<::Window> titled(const std::string& title) {
    std::vector<::Window> out;
    XErrorHandler old = XSetErrorHandler(ignore);  // windows may go while the tree is walked
    find(DefaultRootWindow(d_), title, out);
    XSync(d_, False);
    XSetErrorHandler(old);
    return out;
  }

  // A look at `w` (nothing when it is gone); the pixels only when asked for
  // and the window is viewable. The server is held meanwhile, so that the
  // shape and the pixels are of one moment.
  std::optional<WindowLook> look(::Window w, bool with_pixels) {
    XWindowAttributes a{};
    XErrorHandler old = XSetErrorHandler(ignore);
    XGrabServer(d_);
    const bool found = XGetWindowAttributes(d_, w, &a) != 0;
    std::optional<WindowLook> out;
    if (found) {
      WindowLook l;
      l.viewable = a.map_state == IsViewable;
      l.width = a.width;
      l.height = a.height;
      ::Window child = 0;
      XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &l.x, &l.y, &child);
      l.shape = shape_of(w);
      const ::Window top = top_of(w);
      l.frame_area = top == w ? l.shape_area() : WindowLook::area_of(shape_of(top));
      if (with_pixels && l.viewable) l.pixels = screen(l.x, l.y, l.width, l.height);
      out = std::move(l);
    }
    XUngrabServer(d_);
    XSync(d_, False);
    XSetErrorHandler(old);
    return out;
  }

  // The screen's pixels of a rectangle, clipped to the screen (0xRRGGBB).
  std::vector<std::uint32_t> screen(int x, int y, int width, int height) {
    std::vector<std::uint32_t> out(std::size_t(std::max(0, width)) * std::size_t(std::max(0, height)), 0x1000000);
    const int sw = DisplayWidth(d_, DefaultScreen(d_)), sh = DisplayHeight(d_, DefaultScreen(d_));
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(sw, x + width), y1 = std::min(sh, y + height);
    if (x1 <= x0 || y1 <= y0) return out;
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    if (!image) return out;
    for (int row = y0; row < y1; ++row)
      for (int col = x0; col < x1; ++col)
        out[std::size_t(row - y) * std::size_t(width) + std::size_t(col - x)] =
            std::uint32_t(XGetPixel(image, col - x0, row - y0) & 0xffffff);
    XDestroyImage(image);
    return out;
  }

 private:
  static int ignore(::Display*, XErrorEvent*) { return 0; }
  std::vector<XRectangle> shape_of(::Window w) {
    std::vector<XRectangle> out;
    int count = 0, ordering = 0;
    if (XRectangle* rects = XShapeGetRectangles(d_, w, ShapeBounding, &count, &ordering)) {
      out.assign(rects, rects + count);
      XFree(rects);
    }
    return out;
  }
  // The window among the root's children that holds `w` (w itself when it is one).
  ::Window top_of(::Window w) {
    for (;;) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return w;
      if (children) XFree(children);
      if (parent == root || parent == 0) return w;
      w = parent;
    }
  }
  void find(::Window at, const std::string& title, std::vector<::Window>& out) {
    char* name = nullptr;
    if (XFetchName(d_, at, &name) && name) {
      if (title == name) out.push_back(at);
      XFree(name);
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, at, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) find(children[i], title, out);
    if (children) XFree(children);
  }

  ::Display* d_;
};

// What a person sees of a window from the moment the X server maps it:
// each look judged ("hidden": nothing of it is seen, one pixel at most (the
// window, or the window manager's frame that holds it, is cut to that);
// "frame": the window manager's frame around a page area that shows one pixel
// at most, an empty frame; "flat": one colour, a blank or white page; "page":
// the page's drawing),
// run-length coded ("hidden*3 page*40").
struct FirstFrames {
  std::vector<std::pair<std::string, int>> trail;
  bool mapped = false;
  // The looks that showed the page, in order (with pixels).
  std::vector<WindowLook> pages;
  bool paged() const { return !trail.empty() && trail.back().first == "page"; }
  std::string text() const {
    std::string out;
    for (const auto& [word, n] : trail) out += word + "*" + std::to_string(n) + " ";
    return out;
  }
};

inline std::string judge_page(const WindowLook& l) {
  if (l.frame_area <= 1) return "hidden";
  if (l.shape_area() <= 1) return "frame";
  const auto [colour, n] = l.main_colour();
  if (n == l.shown_pixels().size()) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", colour);
    return std::string("flat#") + hex;
  }
  return "page";
}

// Watches the first window titled `title` on `display` that `fits` takes, from its mapping
// until it has shown its page for a while (at most `limit`).
inline FirstFrames watch_first_frames(const char* display, const std::string& title, const std::function<bool(const WindowLook&)>& fits,
                               std::chrono::seconds limit) {
  FirstFrames seen;
  WindowWatcher x(display);
  const auto end = std::chrono::steady_clock::now() + limit;
  ::Window window = 0;
  while (window == 0 && std::chrono::steady_clock::now() < end)
    for (::Window w : x.titled(title))
      if (auto l = x.look(w, false); l && l->viewable && fits(*l)) window = w;
  if (window == 0) return seen;
  seen.mapped = true;
  int pages = 0;
  while (pages < 20 && std::chrono::steady_clock::now() < end) {
    auto l = x.look(window, true);
    if (!l || !l->viewable) break;
    const std::string word = judge_page(*l);
    if (seen.trail.empty() || seen.trail.back().first != word) seen.trail.emplace_back(word, 0);
    ++seen.trail.back().second;
    if (word == "page") seen.pages.push_back(*l);
    pages += word == "page";
  }
  return seen;
}

}  // namespace korva::platform::linux_impl::x11::testing

#undef Bool
#undef Status
#undef True
#undef False
#undef None
#undef Always
#undef Success
