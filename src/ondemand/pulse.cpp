// libpulse, for the PulseAudio capture host and sound output: the functions
// they call, opened on the first one. A missing library makes the main loop
// null, so the back-end reports that it could not create it.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include "ondemand/library.h"

namespace {

// Every pa_* forwarder below shares this one object, so the first call of any of them opens
// libpulse through the once flag in symbol(), and each forwarder then resolves its own symbol once
// into a static pointer. Calls can come both from the application thread and from the threaded
// main loop's thread. The once flag makes a racing second caller wait until the open has finished,
// and function-local statics are initialised under the language's thread-safe rule, so no extra
// locking is needed here.
korva::ondemand::OnDemandLibrary& pulse_library() {
  // The fallbacks below make waiting code end instead of hang. pa_context_get_state answers
  // PA_CONTEXT_FAILED, pa_stream_get_state answers PA_STREAM_FAILED and pa_operation_get_state
  // answers PA_OPERATION_CANCELLED, so a loop that waits for READY or DONE sees a terminal state
  // on its first check. Calls returning an int give -1, libpulse's own failure value.
  // pa_context_errno gives PA_ERR_INTERNAL, and pa_strerror returns one fixed text whatever code
  // it is given.
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_PULSE);
  // The size queries return static_cast<size_t>(-1), the value libpulse itself uses for an error,
  // so a reader or writer must not take it as a byte count. pa_usec_to_bytes returns 0, which
  // makes a computed buffer size empty, and pa_sample_spec_valid returns 0, which reports every
  // spec as invalid. Functions that return an operation, a stream or a context give null, the same
  // value libpulse returns when it fails.
  return library;
}

}  // namespace

// ---- threaded main loop ----
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_mainloop_api*, pa_threaded_mainloop_get_api, (pa_threaded_mainloop * m),
                        (m))
KORVA_ONDEMAND_FUNCTION(pulse_library(), 0, int, pa_threaded_mainloop_in_thread, (pa_threaded_mainloop * m), (m))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_threaded_mainloop_set_name, (pa_threaded_mainloop * m, const char* name),
                             (m, name))

// ---- context ----
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_context*, pa_context_new, (pa_mainloop_api * api, const char* name),
                        (api, name))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_context_connect,
                        (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),
                        (c, server, flags, api))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_context_disconnect, (pa_context * c), (c))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_context_unref, (pa_context * c), (c))
KORVA_ONDEMAND_FUNCTION(pulse_library(), PA_ERR_INTERNAL, int, pa_context_errno, (const pa_context* c), (c))
KORVA_ONDEMAND_FUNCTION(pulse_library(), PA_CONTEXT_FAILED, pa_context_state_t, pa_context_get_state, (const pa_context* c),
                        (c))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_context_set_state_callback,
                             (pa_context * c, pa_context_notify_cb_t cb, void* userdata), (c, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_context_get_server_info,
                        (pa_context * c, pa_server_info_cb_t cb, void* userdata), (c, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_context_get_source_info_by_name,
                        (pa_context * c, const char* name, pa_source_info_cb_t cb, void* userdata),
                        (c, name, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_context_get_source_info_list,
                        (pa_context * c, pa_source_info_cb_t cb, void* userdata), (c, cb, userdata))

KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_context_set_subscribe_callback,
                             (pa_context * c, pa_context_subscribe_cb_t cb, void* userdata), (c, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_context_subscribe,
                        (pa_context * c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void* userdata),
                        (c, m, cb, userdata))

KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_context_get_sink_info_by_name,
                        (pa_context * c, const char* name, pa_sink_info_cb_t cb, void* userdata),
                        (c, name, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_context_get_sink_info_list,
                        (pa_context * c, pa_sink_info_cb_t cb, void* userdata), (c, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_context_set_sink_mute_by_name,
                        (pa_context * c, const char* name, int mute, pa_context_success_cb_t cb, void* userdata),
                        (c, name, mute, cb, userdata))

// ---- operations ----
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_operation_cancel, (pa_operation * o), (o))
KORVA_ONDEMAND_FUNCTION(pulse_library(), PA_OPERATION_CANCELLED, pa_operation_state_t, pa_operation_get_state,
                        (const pa_operation* o), (o))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_operation_unref, (pa_operation * o), (o))

// ---- record streams ----
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_stream*, pa_stream_new,
                        (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map),
                        (c, name, ss, map))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_stream_connect_record,
                        (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags),
                        (s, dev, attr, flags))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_stream_disconnect, (pa_stream * s), (s))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_stream_unref, (pa_stream * s), (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), PA_STREAM_FAILED, pa_stream_state_t, pa_stream_get_state, (const pa_stream* s), (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_context*, pa_stream_get_context, (const pa_stream* s), (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), PA_INVALID_INDEX, uint32_t, pa_stream_get_device_index, (const pa_stream* s),
                        (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, const char*, pa_stream_get_device_name, (const pa_stream* s), (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_stream_cork,
                        (pa_stream * s, int b, pa_stream_success_cb_t cb, void* userdata), (s, b, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_stream_peek, (pa_stream * s, const void** data, size_t* nbytes),
                        (s, data, nbytes))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_stream_drop, (pa_stream * s), (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), static_cast<size_t>(-1), size_t, pa_stream_readable_size, (const pa_stream* s),
                        (s))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_stream_set_state_callback,
                             (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata), (s, cb, userdata))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_stream_set_read_callback,
                             (pa_stream * s, pa_stream_request_cb_t cb, void* userdata), (s, cb, userdata))
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_stream_set_overflow_callback,
                             (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata), (s, cb, userdata))

// ---- playback streams ----
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_stream*, pa_stream_new_with_proplist,
                        (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map,
                         pa_proplist* p),
                        (c, name, ss, map, p))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_stream_connect_playback,
                        (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags,
                         const pa_cvolume* volume, pa_stream* sync_stream),
                        (s, dev, attr, flags, volume, sync_stream))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_stream_write,
                        (pa_stream * s, const void* data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset,
                         pa_seek_mode_t seek),
                        (s, data, nbytes, free_cb, offset, seek))
KORVA_ONDEMAND_FUNCTION(pulse_library(), static_cast<size_t>(-1), size_t, pa_stream_writable_size,
                        (const pa_stream* s), (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_stream_trigger,
                        (pa_stream * s, pa_stream_success_cb_t cb, void* userdata), (s, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_operation*, pa_stream_update_timing_info,
                        (pa_stream * s, pa_stream_success_cb_t cb, void* userdata), (s, cb, userdata))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, const pa_timing_info*, pa_stream_get_timing_info, (pa_stream * s),
                        (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, const pa_sample_spec*, pa_stream_get_sample_spec, (pa_stream * s),
                        (s))
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, const pa_buffer_attr*, pa_stream_get_buffer_attr, (pa_stream * s),
                        (s))

// ---- property lists and sample arithmetic ----
KORVA_ONDEMAND_FUNCTION(pulse_library(), nullptr, pa_proplist*, pa_proplist_new, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(pulse_library(), pa_proplist_free, (pa_proplist * p), (p))
KORVA_ONDEMAND_FUNCTION(pulse_library(), -1, int, pa_proplist_sets, (pa_proplist * p, const char* key, const char* value),
                        (p, key, value))
KORVA_ONDEMAND_FUNCTION(pulse_library(), 0, int, pa_sample_spec_valid, (const pa_sample_spec* spec), (spec))
KORVA_ONDEMAND_FUNCTION(pulse_library(), 0, size_t, pa_usec_to_bytes, (pa_usec_t t, const pa_sample_spec* spec),
                        (t, spec))

KORVA_ONDEMAND_FUNCTION(pulse_library(), "PulseAudio could not be loaded", const char*, pa_strerror, (int error), (error))
