// Cancellation tokens: fired by one thread, watched by another.
//
// A token is a shared handle; copies watch the same state. Cancelling is
// idempotent and also cancels every token derived from it with child(), but a
// child's cancellation does not reach its parent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace korva::catalog {

class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool is_cancelled() const;

  // A token that is cancelled when this one is (at once when it already is).
  CancelToken child() const;

  // Runs `callback` once when the token is cancelled, on the cancelling thread
  // (at once, on this thread, when it already is). Returns an id for
  // remove_callback; after remove_callback returns, the callback is not running
  // and will not run.
  std::uint64_t on_cancel(std::function<void()> callback) const;
  void remove_callback(std::uint64_t id) const;

  struct State;

 private:
  explicit CancelToken(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace korva::catalog
