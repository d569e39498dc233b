#include "base/waker.h"

#include <utility>

namespace korva {

void AtomicWaker::register_waker(Waker waker) {
  unsigned seen = kIdle;
  if (state_.compare_exchange_strong(seen, kRegistering, std::memory_order_acquire, std::memory_order_acquire)) {
    Waker previous = std::exchange(waker_, std::move(waker));
    unsigned registering = kRegistering;
    if (state_.compare_exchange_strong(registering, kIdle, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return;
    }
    // A wake marked the cell while the wake-up went in: it left the wake-up
    // to us, so it runs here.
    Waker now = std::exchange(waker_, nullptr);
    state_.store(kIdle, std::memory_order_release);
    if (now) now();
    return;
  }
  // A wake is taking the previous wake-up out; this one would come too late
  // for it, so it runs at once.
  if (seen == kWaking) {
    if (waker) waker();
  }
  // Otherwise another registration is under way: a misuse, dropped.
}

AtomicWaker::Waker AtomicWaker::take() {
  if (state_.fetch_or(kWaking, std::memory_order_acq_rel) != kIdle) return nullptr;
  Waker out = std::exchange(waker_, nullptr);
  state_.fetch_and(~kWaking, std::memory_order_release);
  return out;
}

void AtomicWaker::wake() {
  if (Waker w = take()) w();
}

}  // namespace korva
