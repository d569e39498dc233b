/*
 * Plays the text field of the focused application on the simulated desktop. create subscribes
 * on_key to the injector's events through a weak pointer, so a destroyed field stops hearing keys
 * without having to unsubscribe. on_key records which keys the injector holds, edits the Field
 * under mu_, and does clipboard reads and writes only after releasing the lock.
 * focused_is_password serves as the focused-element probe; it counts each call and can be made to
 * sleep on the clock or to fail.
 */
#include "platform/sim/sim_text_field.h"

#include <algorithm>

#include "platform/key_injection.h"

namespace korva::platform::sim {

namespace {

constexpr std::uint32_t kBack = 0x08;
constexpr std::uint32_t kA = 0x41;
constexpr std::uint32_t kC = 0x43;

// Steps back over UTF-8 continuation bytes to the start of the character
// that ends at `end`.
std::size_t previous_char(const std::string& text, std::size_t end) {
  // At offset 0 there is nothing before the caret, so Backspace there removes nothing. With "aé"
  // (bytes 61 C3 A9) and end 3, `at` starts at 2 (A9, a continuation byte) and steps back to 1
  // (C3), so both bytes of "é" go.
  if (end == 0) return 0;
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Relies on begin <= end <= text size, which set_field's clamp and this collapse keep. With
// "hello", selection [1, 3) and "XY", the text becomes "hXYlo" and the caret sits at 3, after the
// inserted text.
void replace_selection(SimTextField::Field& f, std::string_view with) {
  f.text.replace(f.selection_begin, f.selection_end - f.selection_begin, with);
  f.selection_begin += with.size();
  f.selection_end = f.selection_begin;
}

}  // namespace

SimTextField::SimTextField(std::shared_ptr<Clock> clock, std::shared_ptr<SimKeySource> keys,
                           std::shared_ptr<SimClipboard> clipboard)
    : clock_(std::move(clock)), keys_(std::move(keys)), clipboard_(std::move(clipboard)) {}

std::shared_ptr<SimTextField> SimTextField::create(std::shared_ptr<Clock> clock,
                                                   std::shared_ptr<SimKeyInjector> injector,
                                                   std::shared_ptr<SimKeySource> keys,
                                                   std::shared_ptr<SimClipboard> clipboard) {
  auto field = std::make_shared<SimTextField>(std::move(clock), std::move(keys), std::move(clipboard));
  // The callback holds only a weak pointer, so the injector does not keep the field alive; events
  // that arrive after the field is gone are dropped.
  injector->on_injected([weak = std::weak_ptr<SimTextField>(field)](const SimKeyInjector::Injected& event) {
    if (auto f = weak.lock()) f->on_key(event);
  });
  return field;
}

void SimTextField::set_field(std::optional<Field> field) {
  std::lock_guard lock(mu_);
  if (field) {
    // The end is clamped first, then the begin to the end. With text "abc" and [5, 9) this gives
    // [3, 3); a begin past the end, such as [2, 1), collapses to [1, 1).
    field->selection_end = std::min(field->selection_end, field->text.size());
    field->selection_begin = std::min(field->selection_begin, field->selection_end);
  }
  field_ = std::move(field);
}

std::optional<SimTextField::Field> SimTextField::field() const {
  std::lock_guard lock(mu_);
  return field_;
}

std::size_t SimTextField::copies() const {
  std::lock_guard lock(mu_);
  return copies_;
}

// Caller holds mu_, because injected_down_ is read. A key counts as down if the injector pressed
// it or the key source reports it physically held.
bool SimTextField::down(std::initializer_list<std::uint32_t> vks) const {
  for (std::uint32_t vk : vks)
    if (injected_down_.contains(vk) || keys_->key_down(vk)) return true;
  return false;
}

void SimTextField::on_key(const SimKeyInjector::Injected& event) {
  std::optional<std::string> copy;
  bool paste = false;
  {
    std::lock_guard lock(mu_);
    // Key-ups and key-downs are tracked before the field check. A modifier pressed while no field
    // is focused therefore still counts once a field appears.
    if (!event.is_text) {
      if (!event.down) {
        injected_down_.erase(event.vk);
        keys_->set_physical(event.vk, false);
        return;
      }
      injected_down_.insert(event.vk);
    }
    if (!field_) return;
    Field& f = *field_;
    if (event.is_text) {
      replace_selection(f, event.text);
      return;
    }
    const bool ctrl = down({vk::kControl, 0xA2, 0xA3});
    const bool shift = down({vk::kShift, 0xA0, 0xA1});
    const bool other = down({0x12, 0xA4, 0xA5, vk::kMeta, 0x5C});
    // While any key of this group is down, no chord and no Backspace has an effect.
    if (other) return;
    // Control+A does nothing in a terminal. For copying, `shift == f.terminal` accepts plain
    // Control+C in an ordinary field and only Control+Shift+C in a terminal.
    if (ctrl && event.vk == kA && !f.terminal) {
      f.selection_begin = 0;
      f.selection_end = f.text.size();
    } else if (ctrl && event.vk == kC && shift == f.terminal) {
      // A password field or an empty selection copies nothing and is not counted.
      if (!f.password && f.selection_end > f.selection_begin) {
        copy = f.text.substr(f.selection_begin, f.selection_end - f.selection_begin);
        ++copies_;
      }
    } else if ((ctrl && event.vk == vk::kV) || (shift && !ctrl && event.vk == vk::kInsert)) {
      paste = true;
    } else if (event.vk == kBack && !ctrl) {
      // With no selection, the selection is first widened back over one whole character, so one
      // code path removes either kind of selection.
      if (f.selection_end == f.selection_begin) f.selection_begin = previous_char(f.text, f.selection_begin);
      replace_selection(f, "");
    }
  }
  // The clipboard is used outside the field's lock: reading a published text
  // waits for its owner.
  if (copy) (void)clipboard_->write_text(*copy);
  // The field may have changed or gone while the clipboard was read unlocked. The text goes into
  // whatever field is current, and a failed read leaves it untouched.
  if (paste) {
    auto text = clipboard_->read_text();
    if (!text) return;
    std::lock_guard lock(mu_);
    if (field_) replace_selection(*field_, *text);
  }
}

// The delay is read under the lock, but the sleep happens outside it, so other calls go on
// meanwhile. An injected error wins over the answer, and no field answers false.
std::expected<bool, AccessibilityError> SimTextField::focused_is_password() {
  std::chrono::nanoseconds delay;
  {
    std::lock_guard lock(mu_);
    ++probes_;
    delay = probe_delay_;
  }
  if (delay > std::chrono::nanoseconds::zero()) clock_->sleep_for(delay);
  std::lock_guard lock(mu_);
  if (probe_error_) return std::unexpected(*probe_error_);
  return field_ && field_->password;
}

void SimTextField::set_probe_delay(std::chrono::nanoseconds delay) {
  std::lock_guard lock(mu_);
  probe_delay_ = delay;
}

void SimTextField::fail_probe(std::optional<AccessibilityError> error) {
  std::lock_guard lock(mu_);
  probe_error_ = std::move(error);
}

std::size_t SimTextField::probes() const {
  std::lock_guard lock(mu_);
  return probes_;
}

}  // namespace korva::platform::sim
