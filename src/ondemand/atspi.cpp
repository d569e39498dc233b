// The accessibility bus, for reading other applications' trees: libatspi with
// the GLib calls its results need (freeing strings, errors and objects), and
// libdbus for reading trees straight off the bus, for the session bus's
// accessibility switch and for logind's session and sleep signals, each opened
// on its first call. A missing library
// makes the framework fail to start (atspi_init answers non-zero), so reading
// falls back to recognition.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "ondemand/library.h"

namespace {

// The libatspi handle, shared by every atspi_ wrapper below. It is a function-local static, so it
// is built on the first call to this accessor and every later call returns that same object. C++
// makes that first construction happen exactly once, even when several threads reach it together.
korva::ondemand::OnDemandLibrary& atspi_library() {
  // Named by KORVA_SONAME_ATSPI. The object lives until static destruction at exit, so symbols
  // looked up through it stay usable for the rest of the run.
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_ATSPI);
  // Returned by reference, so each wrapper resolves its symbol in this one object and not in a
  // copy. When the library cannot be had, atspi_init answers 1 (its first macro argument after the
  // library), the non-zero start failure that sends reading over to recognition.
  return library;
}
// GLib gets its own handle, apart from libatspi, because g_free, g_error_free and
// g_main_context_iteration are looked up there. The strings and errors handed out by the atspi_
// getters go back through these wrappers.
korva::ondemand::OnDemandLibrary& glib_library() {
  // Named by KORVA_SONAME_GLIB_2_0. Like the others, it is built once on first use and kept until
  // exit.
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_GLIB_2_0);
  // One shared object, so g_free and g_error_free resolve in the same library.
  return library;
}
// libgobject is a third handle, used only by g_object_unref below, which releases objects such as
// the AtspiAccessible and AtspiStateSet pointers the element getters return.
korva::ondemand::OnDemandLibrary& gobject_library() {
  // Named by KORVA_SONAME_GOBJECT_2_0. It is separate from the GLib handle, so each library is
  // found or missed on its own.
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_GOBJECT_2_0);
  // Same rule as above: every call returns the one static object.
  return library;
}
// The libdbus handle, shared by every dbus_ wrapper: bus connections, building and walking
// messages, pending replies, and the add-match, read-write and pop-message loop for logind's
// signals. All of them resolve in this one handle. When it is missing, the wrappers give null
// connections and messages, FALSE results and DBUS_TYPE_INVALID argument types, going by their
// first macro arguments.
korva::ondemand::OnDemandLibrary& dbus_library() {
  // Named by KORVA_SONAME_DBUS_1. It is built on the first dbus_ call made anywhere in the
  // program.
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_DBUS_1);
  // Shared by reference, so the session bus switch, tree reading and logind watching all use the
  // same opened library.
  return library;
}

}  // namespace

// ---- the framework ----
KORVA_ONDEMAND_FUNCTION(atspi_library(), 1, int, atspi_init, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(atspi_library(), atspi_set_timeout, (gint value, gint startup_time), (value, startup_time))
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, AtspiAccessible*, atspi_get_desktop, (gint i), (i))

// ---- elements ----
KORVA_ONDEMAND_FUNCTION(atspi_library(), -1, gint, atspi_accessible_get_child_count, (AtspiAccessible * obj, GError** error),
                        (obj, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, AtspiAccessible*, atspi_accessible_get_child_at_index,
                        (AtspiAccessible * obj, gint index, GError** error), (obj, index, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), 0, guint, atspi_accessible_get_process_id,
                        (AtspiAccessible * obj, GError** error), (obj, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, gchar*, atspi_accessible_get_name, (AtspiAccessible * obj, GError** error),
                        (obj, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), ATSPI_ROLE_INVALID, AtspiRole, atspi_accessible_get_role,
                        (AtspiAccessible * obj, GError** error), (obj, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, gchar*, atspi_accessible_get_toolkit_name,
                        (AtspiAccessible * obj, GError** error), (obj, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, AtspiStateSet*, atspi_accessible_get_state_set, (AtspiAccessible * obj),
                        (obj))
KORVA_ONDEMAND_FUNCTION(atspi_library(), FALSE, gboolean, atspi_state_set_contains,
                        (AtspiStateSet * set, AtspiStateType state), (set, state))

// ---- the focused field's caret ----
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, AtspiText*, atspi_accessible_get_text_iface, (AtspiAccessible * obj),
                        (obj))
KORVA_ONDEMAND_FUNCTION(atspi_library(), -1, gint, atspi_text_get_caret_offset, (AtspiText * obj, GError** error),
                        (obj, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, AtspiRect*, atspi_text_get_character_extents,
                        (AtspiText * obj, gint offset, AtspiCoordType type, GError** error), (obj, offset, type, error))

// ---- GLib ----
KORVA_ONDEMAND_VOID_FUNCTION(gobject_library(), g_object_unref, (gpointer object), (object))
KORVA_ONDEMAND_VOID_FUNCTION(glib_library(), g_free, (gpointer memory), (memory))
KORVA_ONDEMAND_VOID_FUNCTION(glib_library(), g_error_free, (GError * error), (error))
KORVA_ONDEMAND_FUNCTION(glib_library(), FALSE, gboolean, g_main_context_iteration, (GMainContext * context, gboolean block),
                        (context, block))

// ---- D-Bus ----
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_error_init, (DBusError * error), (error))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_error_free, (DBusError * error), (error))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_error_is_set, (const DBusError* error), (error))
KORVA_ONDEMAND_FUNCTION(dbus_library(), nullptr, DBusConnection*, dbus_bus_get_private, (DBusBusType type, DBusError* error),
                        (type, error))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_connection_set_exit_on_disconnect,
                             (DBusConnection * connection, dbus_bool_t exit), (connection, exit))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_connection_close, (DBusConnection * connection), (connection))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_connection_unref, (DBusConnection * connection), (connection))
KORVA_ONDEMAND_FUNCTION(dbus_library(), nullptr, DBusMessage*, dbus_message_new_method_call,
                        (const char* destination, const char* path, const char* interface, const char* method),
                        (destination, path, interface, method))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_message_unref, (DBusMessage * message), (message))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_message_iter_init_append, (DBusMessage * message, DBusMessageIter* iter),
                             (message, iter))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_message_iter_append_basic,
                        (DBusMessageIter * iter, int type, const void* value), (iter, type, value))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_message_iter_open_container,
                        (DBusMessageIter * iter, int type, const char* signature, DBusMessageIter* sub),
                        (iter, type, signature, sub))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_message_iter_close_container,
                        (DBusMessageIter * iter, DBusMessageIter* sub), (iter, sub))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_connection_send_with_reply,
                        (DBusConnection * connection, DBusMessage* message, DBusPendingCall** pending, int timeout_ms),
                        (connection, message, pending, timeout_ms))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_connection_flush, (DBusConnection * connection), (connection))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_pending_call_block, (DBusPendingCall * pending), (pending))
KORVA_ONDEMAND_FUNCTION(dbus_library(), nullptr, DBusMessage*, dbus_pending_call_steal_reply, (DBusPendingCall * pending),
                        (pending))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_pending_call_unref, (DBusPendingCall * pending), (pending))
KORVA_ONDEMAND_FUNCTION(dbus_library(), DBUS_MESSAGE_TYPE_INVALID, int, dbus_message_get_type, (DBusMessage * message),
                        (message))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_message_iter_init, (DBusMessage * message, DBusMessageIter* iter),
                        (message, iter))
KORVA_ONDEMAND_FUNCTION(dbus_library(), DBUS_TYPE_INVALID, int, dbus_message_iter_get_arg_type, (DBusMessageIter * iter),
                        (iter))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_message_iter_recurse, (DBusMessageIter * iter, DBusMessageIter* sub),
                             (iter, sub))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_message_iter_next, (DBusMessageIter * iter), (iter))
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_message_iter_get_basic, (DBusMessageIter * iter, void* value),
                             (iter, value))
KORVA_ONDEMAND_FUNCTION(dbus_library(), nullptr, DBusMessage*, dbus_connection_send_with_reply_and_block,
                        (DBusConnection * connection, DBusMessage* message, int timeout_ms, DBusError* error),
                        (connection, message, timeout_ms, error))
// The session and power signals of systemd-logind (the X11 key source).
KORVA_ONDEMAND_VOID_FUNCTION(dbus_library(), dbus_bus_add_match, (DBusConnection * connection, const char* rule, DBusError* error),
                             (connection, rule, error))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_connection_read_write,
                        (DBusConnection * connection, int timeout_ms), (connection, timeout_ms))
KORVA_ONDEMAND_FUNCTION(dbus_library(), nullptr, DBusMessage*, dbus_connection_pop_message, (DBusConnection * connection),
                        (connection))
KORVA_ONDEMAND_FUNCTION(dbus_library(), FALSE, dbus_bool_t, dbus_message_is_signal,
                        (DBusMessage * message, const char* interface, const char* name), (message, interface, name))
