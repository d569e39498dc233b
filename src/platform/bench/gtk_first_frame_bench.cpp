// How long a GTK web-view window takes from its showing to its page's frame
// on the screen: a hidden window whose page has loaded is sent an event that
// changes what it shows (as the picker's next opening is), then shown, and
// timed until the X server shows the event's colour in the window's middle;
// then it is hidden again. Its page holds the showing until its content is
// on it, as korva's pages do. At display scales 1 and 2 (as GDK_SCALE sets
// it). Beside it, what comparing the view with the page's picture costs. It
// needs the display :99 of scripts/ci-services.
//
//   build/dev/src/platform/platform_gtk_first_frame_bench
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/clock.h"
#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/linux/gtk/gtk_view_pictures.h"
// Last: Xlib's macros (None, Bool, ...) would rename the names of the others.
#include <gdk/gdkx.h>

namespace {

using namespace korva;
using namespace korva::platform;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kDisplay = ":99";
constexpr std::chrono::seconds kLimit{30};

constexpr const char* kPage = R"(<html><body style="margin:0"><div id="c" style="position:fixed;inset:0"></div>
<div style="position:fixed;left:0;top:0;width:10px;height:10px;background:#000"></div><script>
const h = window.__KORVA_HOST__;
h.listen((e) => {
  const release = h.holdShowing();
  requestAnimationFrame(() => { document.getElementById('c').style.background = e.payload; release(); });
});
h.invoke('ready');
</script></body></html>)";

// The colour of the middle of X window `id` on the screen (0xRRGGBB), or
// none while it is not viewable.
std::optional<unsigned long> middle_colour(::Display* d, ::Window id) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, id, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(d, id, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// The windows on the main loop, and the labels of those whose page loaded.
struct Desktop {
  gtk::GtkDesktop gtk = gtk::make_gtk_desktop();
  std::mutex mutex;
  std::set<std::string> ready;
  bool is_ready(const std::string& label) {
    std::lock_guard lock(mutex);
    return ready.contains(label);
  }
};

void BM_ShowingToThePagesFrame(benchmark::State& state, Desktop& bench) {
  const int scale = static_cast<int>(state.range(0));
  gtk::GtkDesktop& desktop = bench.gtk;
  auto& windows = *desktop.windows;
  const std::string label = fmt::format("first-frame-{}", scale);
  const auto on_main = [&](auto work) {
    return shell::run_on_main(*desktop.loop, std::move(work), *real_clock(), std::chrono::seconds(10));
  };
  WebViewWindowOptions options;
  options.label = label;
  options.title = label;
  options.page = std::string(1, '/');  // GCC 12 warns (-Wrestrict) wrongly at "/" here
  options.width = 300;
  options.height = 200;
  options.decorations = false;
  options.visible = false;
  const bool made = on_main([&] {
                      gdk_x11_display_set_window_scale(gdk_display_get_default(), scale);
                      if (windows.exists(label)) return true;  // a repetition's
                      return windows.create(options).has_value() &&
                             windows.set_bounds(label, {100, 560, 300, 200}).has_value();
                    }).value_or(false);
  if (!made) return state.SkipWithError("the window could not be made");
  for (const auto end = SteadyClock::now() + kLimit; !bench.is_ready(label) && SteadyClock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!bench.is_ready(label)) return state.SkipWithError("the page did not load within 30 s");
  ::Display* d = XOpenDisplay(kDisplay);
  if (!d) return state.SkipWithError("no display :99");
  unsigned long colour = 0x12ab34;
  for (auto _ : state) {
    colour ^= 0x0f0f0f;  // another opening each time
    const auto start = SteadyClock::now();
    const ::Window id = on_main([&] {
                          windows.deliver_event(label, "open", fmt::format("\"#{:06x}\"", colour));
                          (void)windows.show(label);
                          GList* tops = gtk_window_list_toplevels();
                          ::Window found = 0;
                          for (GList* t = tops; t; t = t->next)
                            if (const char* title = gtk_window_get_title(GTK_WINDOW(t->data)); title && label == title)
                              found = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(t->data)));
                          g_list_free(tops);
                          return found;
                        }).value_or(0);
    bool seen = false;
    while (id != 0 && !seen && SteadyClock::now() - start < kLimit) seen = middle_colour(d, id) == colour;
    const auto took = SteadyClock::now() - start;
    if (!seen) {
      state.SkipWithError("the page's frame did not show within 30 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    (void)on_main([&] { return windows.hide(label).has_value(); });
    for (const auto end = SteadyClock::now() + kLimit; middle_colour(d, id) && SteadyClock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
  (void)on_main([] { gdk_x11_display_set_window_scale(gdk_display_get_default(), 1); });
}

// A picker's opening (380 x 440 logical pixels) as the view draws it and as
// its page pictures it at the display's scale, with rows of text-like marks.
cairo_surface_t* opening_picture(int scale) {
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 380 * scale, 440 * scale);
  cairo_t* cr = cairo_create(picture);
  cairo_scale(cr, scale, scale);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.95);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  for (int row = 0; row < 20; ++row)
    for (int mark = 0; mark < 30; ++mark) cairo_rectangle(cr, 12 + mark * 12, 20 + row * 20, 8, 10);
  cairo_fill(cr);
  cairo_destroy(cr);
  return picture;
}

// What one look of a probing showing costs beside the drawing of the view:
// the view's colours and its comparison with the page's picture.
void BM_ComparingTheViewWithThePagesPicture(benchmark::State& state) {
  cairo_surface_t* view = opening_picture(1);
  cairo_surface_t* page = opening_picture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(gtk::more_than_one_colour(view));
    benchmark::DoNotOptimize(gtk::same_picture(view, page));
  }
  cairo_surface_destroy(page);
  cairo_surface_destroy(view);
}

}  // namespace

// GTK runs on the process's main thread, the benchmarks on another.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Desktop bench;
  gtk::GtkDesktop& desktop = bench.gtk;
  desktop.windows->add_scheme(gtk::kPageScheme, [](const std::string&) {
    return gtk::SchemeResponse{200, {{"Content-Type", "text/html"}}, kPage};
  });
  desktop.windows->set_call_handler([&bench](const std::string& label, std::string cmd, std::string, gtk::PageAnswer answer) {
    answer(true, "null");
    std::lock_guard lock(bench.mutex);
    if (cmd == "ready") bench.ready.insert(label);
  });
  benchmark::RegisterBenchmark("BM_ShowingToThePagesFrame",
                               [&bench](benchmark::State& state) { BM_ShowingToThePagesFrame(state, bench); })
      ->ArgName("scale")
      ->Arg(1)
      ->Arg(2)
      ->UseManualTime()
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ComparingTheViewWithThePagesPicture", BM_ComparingTheViewWithThePagesPicture)
      ->ArgName("scale")
      ->Arg(1)
      ->Arg(2)
      ->Unit(benchmark::kMicrosecond);
  std::thread runner;
  const int code = desktop.loop->run([&] {
    runner = std::thread([&] {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      desktop.loop->post([&] { desktop.loop->exit(0); });
    });
  });
  runner.join();
  return code;
}
