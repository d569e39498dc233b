/*
 * Captures a window as a BGRA image of the requested size, over one connection kept under mu_ and
 * reopened when broken. capture climbs to the window's top-level ancestor, clips the request to
 * the screen, reads that part with XGetImage and converts it with bgra_from_ximage. The conversion
 * copies rows directly for 32-bit BGRX pixels and otherwise scales each channel mask to a byte.
 * Pixels outside the part that was read stay zero.
 */
#include "platform/linux/x11_window_capture.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace korva::platform::linux_impl::x11 {

namespace {

// Where a channel's mask sits: its lowest bit and width.
struct Channel {
  int shift = 0;
  int bits = 0;
};

// Example: the 16-bit green mask 0x07E0 gives shift 5 and bits 6.
Channel channel_of(unsigned long mask) {
  if (mask == 0) return {};
  return {std::countr_zero(mask), std::popcount(mask)};
}

// Wider channels keep their top 8 bits, and narrower ones are stretched so their maximum maps to
// 255. For 5 bits, 31 gives 255 and 16 gives 4080 / 31 = 131; for 10 bits, 1023 shifted right by 2
// gives 255.
std::uint8_t scale_to_byte(unsigned long value, Channel c) {
  if (c.bits == 0) return 0;
  const unsigned long v = (value >> c.shift) & ((1UL << c.bits) - 1);
  if (c.bits >= 8) return static_cast<std::uint8_t>(v >> (c.bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1UL << c.bits) - 1));
}

// The root's child that holds `window` (its frame under a reparenting window
// manager, else the window itself); None when the window is gone.
std::expected<Window, std::string> top_level_of(Connection& c, Window window) {
  Window current = window;
  for (int depth = 0; depth < 64; ++depth) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    Status ok = 0;
    auto asked = c.checked([&] { ok = XQueryTree(c.display(), current, &root, &parent, &children, &count); });
    // The child list is freed before any return; only root and parent are used.
    if (children) XFree(children);
    if (!asked) return std::unexpected(fmt::format("XQueryTree: {}", asked.error()));
    if (ok == 0) return std::unexpected(std::string("XQueryTree: the window is gone"));
    // A parent equal to the root makes current a top-level window. Under a reparenting window
    // manager that window is the frame, so its decorations are captured too.
    if (parent == root || parent == None) return current;
    current = parent;
  }
  return current;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> bgra_from_ximage(const XImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.data == nullptr) return std::nullopt;
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> out(width * height * 4);
  const bool direct = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
                      image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
  if (direct) {
    // Each pixel is already blue, green, red and a spare byte in memory.
    for (std::size_t y = 0; y < height; ++y) {
      // Rows advance by bytes_per_line, which may exceed width * 4 when rows are padded.
      const auto* row = reinterpret_cast<const std::uint8_t*>(image.data) + y * static_cast<std::size_t>(image.bytes_per_line);
      std::uint8_t* to = out.data() + y * width * 4;
      std::memcpy(to, row, width * 4);
      for (std::size_t x = 0; x < width; ++x) to[x * 4 + 3] = 0xFF;
    }
    return out;
  }
  if (image.format != ZPixmap || image.red_mask == 0 || image.green_mask == 0 || image.blue_mask == 0) return std::nullopt;
  if (image.bits_per_pixel != 16 && image.bits_per_pixel != 24 && image.bits_per_pixel != 32) return std::nullopt;
  const Channel red = channel_of(image.red_mask), green = channel_of(image.green_mask), blue = channel_of(image.blue_mask);
  const std::size_t bytes = static_cast<std::size_t>(image.bits_per_pixel) / 8;
  for (std::size_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(image.data) + y * static_cast<std::size_t>(image.bytes_per_line);
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = row + x * bytes;
      unsigned long value = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        // Example: the 16-bit LSBFirst bytes 0x1F, 0xF8 give 0xF81F. With masks 0xF800, 0x07E0 and
        // 0x001F, that is red 31, green 0 and blue 31, stored as the bytes 255, 0, 255.
        const std::size_t shift = image.byte_order == LSBFirst ? i : bytes - 1 - i;
        value |= static_cast<unsigned long>(p[i]) << (8 * shift);
      }
      std::uint8_t* to = out.data() + (y * width + x) * 4;
      to[0] = scale_to_byte(value, blue);
      to[1] = scale_to_byte(value, green);
      to[2] = scale_to_byte(value, red);
      to[3] = 0xFF;
    }
  }
  return out;
}

X11WindowCapture::X11WindowCapture(std::string display) : display_(std::move(display)) {}

std::expected<BgraImage, std::string> X11WindowCapture::capture(std::uint64_t window, std::uint32_t width,
                                                                std::uint32_t height) {
  std::lock_guard lock(mu_);
  if (connection_ && connection_->broken()) connection_.reset();
  if (!connection_) {
    auto opened = Connection::open(display_);
    if (!opened) return std::unexpected(fmt::format("XOpenDisplay: {}", opened.error()));
    connection_ = std::move(*opened);
  }
  Connection& c = *connection_;
  ::Display* d = c.display();
  auto top = top_level_of(c, static_cast<Window>(window));
  if (!top) return std::unexpected(top.error());

  XWindowAttributes top_attributes{}, root_attributes{};
  Status got = 0, got_root = 0;
  // The root's attributes give the screen size used for clipping. A zero status from either query
  // is reported as the window being gone.
  if (auto asked = c.checked([&] {
        got = XGetWindowAttributes(d, *top, &top_attributes);
        got_root = XGetWindowAttributes(d, c.root(), &root_attributes);
      });
      !asked || got == 0 || got_root == 0)
    return std::unexpected(fmt::format("XGetWindowAttributes: {}", asked ? "the window is gone" : asked.error()));
  // IsViewable needs the window and all its ancestors mapped; any other window has no content to
  // read.
  if (top_attributes.map_state != IsViewable) return std::unexpected(std::string("XGetImage: the window is not shown"));

  // The part of the asked rectangle that is on the screen, in the frame's
  // own coordinates: XGetImage refuses a rectangle reaching off the screen.
  int frame_x = 0, frame_y = 0;
  Window child = None;
  // This is the frame's corner on the root, which is negative when the frame hangs off the left or
  // top edge.
  if (auto asked = c.checked([&] { XTranslateCoordinates(d, *top, c.root(), 0, 0, &frame_x, &frame_y, &child); }); !asked)
    return std::unexpected(fmt::format("XTranslateCoordinates: {}", asked.error()));
  const long want_w = std::min<long>(width, top_attributes.width + 2L * top_attributes.border_width);
  const long want_h = std::min<long>(height, top_attributes.height + 2L * top_attributes.border_width);
  // Example: an 800x600 request for an 800x600 frame at (-100, 50) on a 1920x1080 screen gives
  // left 100 and top 0. It gives right min(800, 2020) = 800 and bottom min(600, 1030) = 600, so
  // columns 100 to 799 are read.
  const long left = std::max<long>(0, -frame_x);
  const long top_edge = std::max<long>(0, -frame_y);
  const long right = std::min<long>(want_w, static_cast<long>(root_attributes.width) - frame_x);
  const long bottom = std::min<long>(want_h, static_cast<long>(root_attributes.height) - frame_y);

  BgraImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  // A frame that lies wholly off the screen yields an all-zero image of the requested size, not an
  // error.
  if (right <= left || bottom <= top_edge) return out;

  XImage* image = nullptr;
  auto asked = c.checked([&] {
    image = XGetImage(d, *top, static_cast<int>(left), static_cast<int>(top_edge), static_cast<unsigned>(right - left),
                      static_cast<unsigned>(bottom - top_edge), AllPlanes, ZPixmap);
  });
  if (!asked || image == nullptr) {
    if (image) XDestroyImage(image);
    return std::unexpected(fmt::format("XGetImage: {}", asked ? "no picture was returned" : asked.error()));
  }
  std::optional<std::vector<std::uint8_t>> pixels = bgra_from_ximage(*image);
  const auto part_w = static_cast<std::size_t>(image->width);
  const auto part_h = static_cast<std::size_t>(image->height);
  XDestroyImage(image);
  if (!pixels)
    return std::unexpected(fmt::format("XGetImage: the screen's pixel layout cannot be converted"));
  // Each row lands at row top_edge + y and column left, so the part sits where it is in the frame
  // and the clipped margins stay zero.
  for (std::size_t y = 0; y < part_h; ++y) {
    std::memcpy(out.pixels.data() + ((static_cast<std::size_t>(top_edge) + y) * width + static_cast<std::size_t>(left)) * 4,
                pixels->data() + y * part_w * 4, part_w * 4);
  }
  return out;
}

}  // namespace korva::platform::linux_impl::x11
