// A scriptable key injector: every key event and typed text is recorded with
// the moment it was sent on the injector's clock, so a test can read a whole
// paste as a timeline. Failures can be scripted from a chosen call on, and a
// test can play the focused application by watching what arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/key_injection.h"

namespace korva::platform::sim {

class SimKeyInjector final : public KeyInjector {
 public:
  // `cursor` answers cursor_position() (none: no readable cursor).
  explicit SimKeyInjector(std::shared_ptr<Clock> clock = real_clock(),
                          std::function<std::optional<ScreenPoint>()> cursor = {});

  // --- the seam ---
  std::expected<void, std::string> key(std::uint32_t vk, KeyDirection direction) override;
  std::expected<void, std::string> text(std::string_view text) override;
  std::optional<ScreenPoint> cursor_position() override;

  // --- records ---
  // One key event (a click is recorded as a press and a release) or one text.
  struct Injected {
    bool is_text = false;
    std::uint32_t vk = 0;
    bool down = false;
    std::string text;
    SteadyTime at{};
    bool operator==(const Injected&) const = default;
  };
  std::vector<Injected> injected() const;
  // The records so far, forgotten.
  std::vector<Injected> take_injected();
  // Keys pressed and not released by the injector.
  std::set<std::uint32_t> held() const;

  // --- scripting ---
  // Counting the calls of key() and text() from now, the call numbered
  // `first_failing` (0: the next one) and every later one fail with `message`
  // and send nothing; none: calls succeed again. With `failing`, only that many
  // calls fail and the ones after them succeed again (a refusal that passes).
  void fail_from(std::size_t first_failing, std::optional<std::string> message,
                 std::optional<std::size_t> failing = std::nullopt);
  // Called on the injecting thread with every event after it is recorded,
  // outside the injector's lock: the focused application's view.
  void on_injected(std::function<void(const Injected&)> observer);

 private:
  std::expected<void, std::string> admit();
  void record(Injected event);

  std::shared_ptr<Clock> clock_;
  std::function<std::optional<ScreenPoint>()> cursor_;
  mutable std::mutex mu_;
  std::vector<Injected> injected_;
  std::set<std::uint32_t> held_;
  std::optional<std::string> failure_;
  std::size_t calls_before_failure_ = 0;
  std::optional<std::size_t> failures_left_;  // none: every call from the first failing one
  std::function<void(const Injected&)> observer_;
};

}  // namespace korva::platform::sim
