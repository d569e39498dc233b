/*
 * Holds shared cancellation state with callbacks and child tokens. fire sets the flag once under
 * the recursive mutex, runs and drops the callbacks while holding it, then fires the live children
 * after releasing it. on_cancel and child check the flag under the same mutex, so a registration
 * either lands before firing or acts at once.
 */
#include "catalog/cancel_token.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace korva::catalog {

struct CancelToken::State {
  std::atomic<bool> cancelled{false};
  // Held while callbacks run, so that remove_callback waits for a running one.
  std::recursive_mutex mu;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  std::vector<std::weak_ptr<State>> children;

  void fire() {
    std::vector<std::shared_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled.exchange(true)) return;
      auto running = std::move(callbacks);
      // A moved-from map is valid but unspecified, so it is cleared explicitly.
      callbacks.clear();
      for (auto& [id, cb] : running) {
        try {
          // Because mu is recursive, a callback may call on_cancel or remove_callback on this
          // token from the firing thread.
          cb();
        } catch (...) {
          // A failing callback must not keep the others or the children from
          // seeing the cancellation.
        }
      }
      for (auto& w : children) {
        if (auto k = w.lock()) kids.push_back(std::move(k));
      }
      children.clear();
    }
    // Children fire outside the parent's lock, so the two locks are never held together.
    for (auto& k : kids) k->fire();
  }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}
CancelToken::CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

void CancelToken::cancel() const { state_->fire(); }

bool CancelToken::is_cancelled() const { return state_->cancelled.load(); }

CancelToken CancelToken::child() const {
  auto kid = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled.load()) {
      state_->children.push_back(kid);
      return CancelToken(kid);
    }
  }
  kid->fire();
  return CancelToken(kid);
}

std::uint64_t CancelToken::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled.load()) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return id;
    }
  }
  callback();
  // Id 0 is never registered because next_id starts at 1, so removing 0 erases nothing.
  return 0;
}

void CancelToken::remove_callback(std::uint64_t id) const {
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace korva::catalog
