// The text field of the focused application on the simulated desktop. It
// hears the key injector's events as that application would and answers them
// against the simulated clipboard:
//
// - Control+A selects everything; Control+C copies the selection (Control+
//   Shift+C in a terminal, where Control+C copies nothing); Control+V,
//   Control+Shift+V and Shift+Insert put the clipboard's text in place of the
//   selection; Backspace removes the selection or the character before the
//   caret; typed text replaces the selection. A chord counts only while Alt
//   and the Windows keys are up, whether the person holds them (the key
//   source's physical state) or the injector pressed them.
// - A password field copies nothing, and the focused-element probe says it
//   is one; the probe can be made slow (on the clock) or failing.
// - A key-up the injector sends releases that key in the key source's
//   physical state as well, as injected input does on a real desktop.
//
// Without a field (the start, or after set_field(nullopt)) keys reach nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"
#include "platform/accessibility.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_key_injector.h"
#include "platform/sim/sim_key_source.h"

namespace korva::platform::sim {

class SimTextField final : public FocusedElementProbe {
 public:
  struct Field {
    std::string text;
    // The selection as UTF-8 byte offsets [begin, end); the caret is at its end.
    std::size_t selection_begin = 0;
    std::size_t selection_end = 0;
    bool password = false;
    bool terminal = false;
    bool operator==(const Field&) const = default;
  };

  // A field that listens to `injector` from now on (as long as it lives).
  static std::shared_ptr<SimTextField> create(std::shared_ptr<Clock> clock, std::shared_ptr<SimKeyInjector> injector,
                                              std::shared_ptr<SimKeySource> keys,
                                              std::shared_ptr<SimClipboard> clipboard);
  SimTextField(std::shared_ptr<Clock> clock, std::shared_ptr<SimKeySource> keys, std::shared_ptr<SimClipboard> clipboard);

  // The focused field (none: no field has the focus). Offsets are clamped to
  // the text.
  void set_field(std::optional<Field> field);
  std::optional<Field> field() const;
  // Copies made by the field so far.
  std::size_t copies() const;

  // --- the probe ---
  std::expected<bool, AccessibilityError> focused_is_password() override;
  // The probe answers `delay` later on the clock (0: at once).
  void set_probe_delay(std::chrono::nanoseconds delay);
  // The probe fails with {operation, message} (none: it answers again).
  void fail_probe(std::optional<AccessibilityError> error);
  // Probes asked so far.
  std::size_t probes() const;

 private:
  void on_key(const SimKeyInjector::Injected& event);
  bool down(std::initializer_list<std::uint32_t> vks) const;

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<SimKeySource> keys_;
  std::shared_ptr<SimClipboard> clipboard_;
  mutable std::mutex mu_;
  std::optional<Field> field_;
  std::set<std::uint32_t> injected_down_;
  std::size_t copies_ = 0;
  std::chrono::nanoseconds probe_delay_{0};
  std::optional<AccessibilityError> probe_error_;
  std::size_t probes_ = 0;
};

}  // namespace korva::platform::sim
