/*
 * Builds, connects and tears down the connection. open creates the mainloop and context, starts
 * the thread, then connects with the lock held and polls the context state within the server
 * bound. finish waits on an operation the same way. close releases whatever open created, even
 * when open stopped partway.
 */
#include "platform/linux/pulse_connection.h"

#include "platform/linux/pulse_audio_host.h"

namespace korva::platform::linux_host {

std::expected<void, HostError> PulseConnection::open(const std::optional<std::string>& server,
                                                     const char* thread_name) {
  ml_ = pa_threaded_mainloop_new();
  if (!ml_) return std::unexpected(HostError{HostErrorKind::ResourceExhausted, "Failed to create the PulseAudio mainloop"});
  pa_threaded_mainloop_set_name(ml_, thread_name);
  ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "korva");
  if (!ctx_) return std::unexpected(HostError{HostErrorKind::ResourceExhausted, "Failed to create the PulseAudio context"});
  if (pa_threaded_mainloop_start(ml_) < 0) {
    return std::unexpected(HostError{HostErrorKind::ResourceExhausted, "Failed to start the PulseAudio mainloop"});
  }
  // From here on the thread runs, so close must lock and stop it; an earlier failure leaves only
  // objects for close to free.
  started_ = true;
  lock();
  // Without autospawn, a missing server makes the connect fail instead of starting one.
  int r = pa_context_connect(ctx_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  if (r < 0) {
    int e = pa_context_errno(ctx_);
    unlock();
    return std::unexpected(pulse_error("Failed to connect to the sound server", e));
  }
  bool ready = wait([&] {
    auto s = pa_context_get_state(ctx_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  auto state = pa_context_get_state(ctx_);
  int e = pa_context_errno(ctx_);
  unlock();
  if (!ready) return std::unexpected(pulse_error("Failed to connect to the sound server", PA_ERR_TIMEOUT));
  if (state != PA_CONTEXT_READY) {
    // A failed state with no error number is reported as a refused connection.
    return std::unexpected(pulse_error("Failed to connect to the sound server", e ? e : PA_ERR_CONNECTIONREFUSED));
  }
  return {};
}

bool PulseConnection::finish(pa_operation* op) {
  if (!op) return false;
  bool done = wait([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // Cancelling keeps the callback from later writing into the caller's state, which ends once the
  // caller returns.
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

void PulseConnection::close() {
  if (ctx_) {
    if (started_) lock();
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
    if (started_) unlock();
  }
  if (ml_) {
    if (started_) pa_threaded_mainloop_stop(ml_);
    pa_threaded_mainloop_free(ml_);
    ml_ = nullptr;
  }
}

}  // namespace korva::platform::linux_host
