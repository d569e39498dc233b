/*
 * Reads monitor geometry, the primary monitor and the pointer position from GDK on the main
 * thread, converting GDK's logical coordinates into physical pixels by multiplying with each
 * monitor's integer scale factor. Each of those queries hands a lambda to shell::run_on_main on
 * the injected loop and clock. Errors from that trip become the text from shell::display, or no
 * value for the pointer. The text size is read from GSettings on the calling thread and turned
 * into a percent by text_scale_from_factor.
 */
#include "platform/linux/gtk/gtk_display.h"

#include <gtk/gtk.h>

#include <cmath>

namespace korva::platform::gtk {

namespace {

// Given with the clock to run_on_main as the wait limit for every GDK query in this file.
constexpr auto kMainTimeout = std::chrono::seconds(2);
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

Monitor monitor_of(GdkMonitor* m, int index) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  // Clamped to at least 1 so a zero or negative factor never collapses sizes; a 1920x1080 logical
  // monitor at scale 2 is reported as 3840x2160.
  int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  // A null or empty model falls back to a 1-based name, so index 0 becomes "Monitor 1".
  out.name = model && *model ? model : "Monitor " + std::to_string(index + 1);
  out.x = r.x * scale;
  out.y = r.y * scale;
  // A negative product is clamped to 0 before the unsigned cast, which would otherwise wrap to a
  // huge size.
  out.width = static_cast<std::uint32_t>(std::max(0, r.width * scale));
  out.height = static_cast<std::uint32_t>(std::max(0, r.height * scale));
  out.scale = scale;
  GdkRectangle work{};
  gdk_monitor_get_workarea(m, &work);
  out.work_x = work.x * scale;
  out.work_y = work.y * scale;
  out.work_width = static_cast<std::uint32_t>(std::max(0, work.width * scale));
  out.work_height = static_cast<std::uint32_t>(std::max(0, work.height * scale));
  return out;
}

}  // namespace

// Rejects NaN, infinities, zero, negatives and anything above 100, then rounds to the nearest
// percent: 1.25 gives 125 and 1.004 gives 100.
std::optional<std::uint32_t> text_scale_from_factor(double factor) {
  if (!std::isfinite(factor) || factor <= 0 || factor > 100) return std::nullopt;
  return static_cast<std::uint32_t>(std::lround(factor * 100));
}

GtkDisplay::GtkDisplay(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock)
    : loop_(std::move(loop)), clock_(std::move(clock)) {}

std::expected<std::vector<Monitor>, std::string> GtkDisplay::monitors() {
  auto r = shell::run_on_main(
      *loop_,
      []() -> std::expected<std::vector<Monitor>, std::string> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::unexpected(std::string("no display"));
        std::vector<Monitor> out;
        int n = gdk_display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) out.push_back(monitor_of(gdk_display_get_monitor(d, i), i));
        return out;
      },
      *clock_, kMainTimeout);
  if (!r) return std::unexpected(std::string(shell::display(r.error())));
  return *r;
}

std::expected<std::optional<Monitor>, std::string> GtkDisplay::primary_monitor() {
  auto r = shell::run_on_main(
      *loop_,
      []() -> std::expected<std::optional<Monitor>, std::string> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::unexpected(std::string("no display"));
        int n = gdk_display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) {
          GdkMonitor* m = gdk_display_get_monitor(d, i);
          // The first monitor GDK flags as primary wins; when none is flagged the result is an
          // empty optional, not an error.
          if (gdk_monitor_is_primary(m)) return monitor_of(m, i);
        }
        return std::nullopt;
      },
      *clock_, kMainTimeout);
  if (!r) return std::unexpected(std::string(shell::display(r.error())));
  return *r;
}

std::optional<ScreenPoint> GtkDisplay::cursor_position() {
  auto r = shell::run_on_main(
      *loop_,
      []() -> std::optional<ScreenPoint> {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::nullopt;
        GdkSeat* seat = gdk_display_get_default_seat(d);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
        // The logical position is scaled by the monitor under it; when GDK returns no monitor
        // there, scale 1 is used.
        int scale = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
        return ScreenPoint{x * scale, y * scale};
      },
      *clock_, kMainTimeout);
  // Any failure of run_on_main is folded into "no position", the same as a missing pointer.
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::uint32_t> GtkDisplay::text_scale_percent() {
  // GSettings is thread-safe: no trip to the main thread.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // The schema and key are checked before g_settings_new and g_settings_get_double, because GLib
  // aborts the process on an unknown schema or key; TRUE also searches parent schema sources.
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
  if (!schema) return 100;
  bool has_key = g_settings_schema_has_key(schema, "text-scaling-factor");
  g_settings_schema_unref(schema);
  if (!has_key) return 100;
  GSettings* settings = g_settings_new(kInterfaceSchema);
  double factor = g_settings_get_double(settings, "text-scaling-factor");
  g_object_unref(settings);
  // An out-of-range factor also falls back to 100, so this path always yields a value.
  return text_scale_from_factor(factor).value_or(100);
}

}  // namespace korva::platform::gtk
