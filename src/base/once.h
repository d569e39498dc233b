// A value initialised once, on first use, by whichever thread gets there first.
// Tests may reset it to start again from nothing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace korva {

template <class T>
class OnceCell {
 public:
  // The value, made by `init` when the cell is empty. Concurrent callers wait
  // for the first one; if `init` throws, the cell stays empty.
  template <class Init>
  const T& get_or_init(Init&& init) {
    std::lock_guard lock(mu_);
    if (!value_) value_.emplace(init());
    return *value_;
  }
  // Sets the value if empty; returns false (and drops `v`) when already set.
  bool set(T v) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_.emplace(std::move(v));
    return true;
  }
  const T* get() const {
    std::lock_guard lock(mu_);
    return value_ ? &*value_ : nullptr;
  }
  // For tests: forget the value.
  void reset() {
    std::lock_guard lock(mu_);
    value_.reset();
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
};

}  // namespace korva
