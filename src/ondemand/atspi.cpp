// The accessibility bus, for reading other applications' trees: libatspi with
// the GLib calls its results need (freeing strings, errors, tables and
// objects), and libdbus for the session bus's accessibility switch, each
// opened on its first call. A missing library makes the framework fail to
// start (atspi_init answers non-zero), so reading falls back to recognition.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "ondemand/library.h"

namespace {

korva::ondemand::OnDemandLibrary& atspi_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_ATSPI);
  return library;
}
korva::ondemand::OnDemandLibrary& glib_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_GLIB_2_0);
  return library;
}
korva::ondemand::OnDemandLibrary& gobject_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_GOBJECT_2_0);
  return library;
}
korva::ondemand::OnDemandLibrary& dbus_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_DBUS_1);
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
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, GHashTable*, atspi_accessible_get_attributes,
                        (AtspiAccessible * obj, GError** error), (obj, error))
KORVA_ONDEMAND_FUNCTION(atspi_library(), nullptr, AtspiRect*, atspi_component_get_extents,
                        (AtspiComponent * obj, AtspiCoordType type, GError** error), (obj, type, error))
KORVA_ONDEMAND_VOID_FUNCTION(atspi_library(), atspi_accessible_set_cache_mask, (AtspiAccessible * obj, AtspiCache mask),
                             (obj, mask))
KORVA_ONDEMAND_VOID_FUNCTION(atspi_library(), atspi_accessible_clear_cache, (AtspiAccessible * obj), (obj))

// ---- GLib ----
KORVA_ONDEMAND_VOID_FUNCTION(gobject_library(), g_object_unref, (gpointer object), (object))
KORVA_ONDEMAND_VOID_FUNCTION(glib_library(), g_free, (gpointer memory), (memory))
KORVA_ONDEMAND_VOID_FUNCTION(glib_library(), g_error_free, (GError * error), (error))
KORVA_ONDEMAND_FUNCTION(glib_library(), nullptr, gpointer, g_hash_table_lookup, (GHashTable * table, gconstpointer key),
                        (table, key))
KORVA_ONDEMAND_VOID_FUNCTION(glib_library(), g_hash_table_unref, (GHashTable * table), (table))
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
KORVA_ONDEMAND_FUNCTION(dbus_library(), nullptr, DBusMessage*, dbus_connection_send_with_reply_and_block,
                        (DBusConnection * connection, DBusMessage* message, int timeout_ms, DBusError* error),
                        (connection, message, timeout_ms, error))
