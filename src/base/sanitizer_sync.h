// Hand-overs between threads that ThreadSanitizer cannot see on its own:
// libraries built without it (GLib's main context, for one) pass data between
// threads under locks of their own, futexes and atomics the sanitizer does not
// observe. The thread handing an object over calls handed_over(object) before
// passing it on; the thread receiving it calls taken_over(object) before
// touching it. Without the sanitizer both compile to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace korva {

inline void handed_over([[maybe_unused]] void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(object);
#endif
}

inline void taken_over([[maybe_unused]] void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(object);
#endif
}

}  // namespace korva
