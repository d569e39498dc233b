// A cell holding the wake-up of one waiting thread, so that another thread
// can wake it without a lock and without ever losing a wake-up that races
// with the waiter putting its wake-up in.
//
// The cell is in one of three states: idle, registering (the waiter is
// storing its wake-up) or waking (a waker is taking it out). A wake that finds
// a registration in progress only marks the cell; the registration sees the
// mark when it finishes and runs the wake-up it has just stored itself. A
// registration that finds a wake in progress runs its own wake-up at once.
#pragma once

#include <atomic>
#include <functional>

namespace korva {

class AtomicWaker {
 public:
  using Waker = std::function<void()>;

  AtomicWaker() = default;
  AtomicWaker(const AtomicWaker&) = delete;
  AtomicWaker& operator=(const AtomicWaker&) = delete;

  // Puts `waker` in place of the one held (which is dropped, not run). When
  // a wake is under way at this moment, `waker` runs instead, on this
  // thread. One waiter: two threads registering at once is a misuse and the
  // second registration is dropped.
  void register_waker(Waker waker);

  // Takes the wake-up out and runs it, on this thread. When none is held,
  // nothing happens; when a registration is under way, it runs its own.
  void wake();

  // Takes the wake-up out without running it; empty when none is held or a
  // registration or another wake is under way.
  Waker take();

 private:
  static constexpr unsigned kIdle = 0;
  static constexpr unsigned kRegistering = 1;
  static constexpr unsigned kWaking = 2;

  std::atomic<unsigned> state_{kIdle};
  // Touched only by the thread that moved the state from idle to registering,
  // or set the waking mark on an idle cell.
  Waker waker_;
};

}  // namespace korva
