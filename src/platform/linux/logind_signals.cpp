#include "platform/linux/logind_signals.h"

#include <dbus/dbus.h>

#include <optional>

#include "base/log.h"
#include "base/thread.h"

namespace korva::platform::linux_impl {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::platform::logind";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// How long one wait for the bus lasts: the bound on noticing the end.
constexpr int kWaitMs = 100;

// What a signal of logind means for the key taps; none for the rest.
// A lock of any session counts: the taps only re-sync, which costs nothing.
std::optional<SessionSignal> meaning(DBusMessage* message) {
  if (dbus_message_is_signal(message, kSession, "Lock")) return SessionSignal::Lock;
  if (dbus_message_is_signal(message, kSession, "Unlock")) return SessionSignal::Unlock;
  if (!dbus_message_is_signal(message, kManager, "PrepareForSleep")) return std::nullopt;
  // True as the computer goes to sleep, false once it is back.
  DBusMessageIter args;
  if (!dbus_message_iter_init(message, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_BOOLEAN)
    return std::nullopt;
  dbus_bool_t going = TRUE;
  dbus_message_iter_get_basic(&args, &going);
  if (going) return std::nullopt;
  return SessionSignal::Resume;
}

}  // namespace

LogindSignals::LogindSignals(std::function<void(SessionSignal)> on_signal) : on_signal_(std::move(on_signal)) {
  thread_ = spawn_thread("logind-signals", [this] { run(); });
}

LogindSignals::~LogindSignals() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void LogindSignals::run() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!bus) {
    log::debug(kTarget, "no system bus, so no session or sleep signals: {}",
               dbus_error_is_set(&error) ? error.message : "unknown error");
    dbus_error_free(&error);
    return;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // From whatever sender: a signal only makes the taps re-sync and re-arm,
  // which any program may ask for without harm.
  for (const char* rule : {"type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep'",
                           "type='signal',interface='org.freedesktop.login1.Session'"}) {
    dbus_bus_add_match(bus, rule, &error);
    if (dbus_error_is_set(&error)) {
      log::debug(kTarget, "cannot listen for logind's signals: {}", error.message);
      dbus_error_free(&error);
    }
  }
  while (!stopping_.load()) {
    if (!dbus_connection_read_write(bus, kWaitMs)) break;  // the bus went away
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      auto signal = meaning(message);
      dbus_message_unref(message);
      if (signal) on_signal_(*signal);
    }
  }
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
}

}  // namespace korva::platform::linux_impl
