/*
 * Replays scripted input through a stack of taps, each with its own queue that the tap's `pump()`
 * drains on its own thread. An input goes to the newest tap first and the sender waits until that
 * tap answers, its hook timeout passes or the tap is removed; the first Swallow stops the chain.
 * Input that passes updates physical key and button state and the press counts, and every input is
 * recorded with its verdict. Keys injected meanwhile are queued and sent through the taps after
 * the input that caused them. `mu_` guards the source and each `TapLine`'s mutex guards its queue;
 * no tap is waited on while `mu_` is held.
 */
#include "platform/sim/sim_key_source.h"

#include <algorithm>
#include <deque>

namespace korva::platform::sim {

namespace {

// Key state and press counts have one slot per code below this; input with a larger code changes
// no state but is still recorded.
constexpr std::size_t kVirtualKeys = 256;

// The slot of a button in the source's button arrays; none for side buttons
// other than the first two.
std::optional<std::size_t> button_slot(MouseButton button, std::uint16_t x_button) {
  switch (button) {
    case MouseButton::Left: return 0;
    case MouseButton::Right: return 1;
    case MouseButton::Middle: return 2;
    case MouseButton::X:
      if (x_button == 1) return 3;
      if (x_button == 2) return 4;
      // Other side buttons have no slot, so they change no state and always report up with zero
      // presses.
      return std::nullopt;
  }
  return std::nullopt;
}

// One input or signal handed to a tap, answered by the tap's pump.
struct Delivery {
  // Shared by sender and tap; `pump` writes `done` and `verdict` under the line's mutex and the
  // sender reads them under it.
  bool is_signal = false;
  RawInput input;
  SessionSignal signal = SessionSignal::Lock;
  bool done = false;
  Verdict verdict = Verdict::Pass;
};

}  // namespace

struct SimKeySource::TapLine {
  explicit TapLine(KeySink& s) : sink(s) {}
  KeySink& sink;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Delivery>> queue;
  // Set by `remove()` or the source's destructor; after that `hand_over` returns at once and
  // waiting senders and pumps wake.
  bool removed = false;
  std::vector<SwallowTarget> swallowable;
};

namespace {

// Hands `d` to the tap and waits for its answer; a removed tap, or one that does
// not answer in time, lets the input pass.
void hand_over(SimKeySource::TapLine& line, const std::shared_ptr<Delivery>& d, std::chrono::milliseconds timeout) {
  std::unique_lock lock(line.mu);
  // A removed line never sees the delivery, which stays not done and so counts as Pass.
  if (line.removed) return;
  line.queue.push_back(d);
  line.cv.notify_all();
  // On timeout the delivery stays queued, so the tap may still handle it later, but its verdict is
  // no longer read.
  line.cv.wait_for(lock, timeout, [&] { return d->done || line.removed; });
}

}  // namespace

class SimKeyTap final : public KeyTap {
 public:
  SimKeyTap(SimKeySource& source, std::shared_ptr<SimKeySource::TapLine> line)
      : source_(source), line_(std::move(line)) {}
  // The tap refers to its source here, so the source must still exist when the tap goes.
  ~SimKeyTap() override { source_.remove(line_); }

  void pump(std::chrono::milliseconds max_wait) override {
    auto& line = *line_;
    std::unique_lock lock(line.mu);
    // Waits only for the first delivery, then drains everything queued without waiting again.
    line.cv.wait_for(lock, max_wait, [&] { return !line.queue.empty() || line.removed; });
    while (!line.queue.empty()) {
      std::shared_ptr<Delivery> d = line.queue.front();
      line.queue.pop_front();
      // Unlocked while the sink runs, so the sink can call `set_swallowable` on the same line and
      // the source can queue or remove meanwhile.
      lock.unlock();
      Verdict verdict = Verdict::Pass;
      if (d->is_signal) {
        line.sink.on_signal(d->signal);
      } else {
        verdict = line.sink.on_input(d->input);
      }
      lock.lock();
      d->verdict = verdict;
      d->done = true;
      line.cv.notify_all();
    }
  }

  std::expected<void, std::string> rearm() override {
    std::lock_guard lock(source_.mu_);
    if (source_.rearm_error_) return std::unexpected(*source_.rearm_error_);
    ++source_.rearms_;
    return {};
  }

  void set_swallowable(std::vector<SwallowTarget> targets) override {
    std::lock_guard lock(line_->mu);
    line_->swallowable = std::move(targets);
  }

 private:
  SimKeySource& source_;
  std::shared_ptr<SimKeySource::TapLine> line_;
};

// `epoch_` is taken here, so the scripted `at` times count from construction.
SimKeySource::SimKeySource(std::shared_ptr<Clock> clock, std::chrono::milliseconds hook_timeout)
    : clock_(std::move(clock)), hook_timeout_(hook_timeout), epoch_(clock_->now()), physical_(kVirtualKeys, false),
      presses_(kVirtualKeys, 0) {}

SimKeySource::~SimKeySource() {
  std::lock_guard lock(mu_);
  // Lock order is `mu_` then the line's mutex, the same as in the other places that take both.
  for (auto& line : taps_) {
    std::lock_guard line_lock(line->mu);
    // Marks every open line removed and wakes its waiters; the taps keep their lines alive through
    // their shared pointers.
    line->removed = true;
    line->cv.notify_all();
  }
}

std::expected<std::unique_ptr<KeyTap>, TapError> SimKeySource::open(KeySink& sink) {
  std::lock_guard lock(mu_);
  if (open_error_) return std::unexpected(*open_error_);
  auto line = std::make_shared<TapLine>(sink);
  taps_.push_back(line);
  return std::make_unique<SimKeyTap>(*this, std::move(line));
}

void SimKeySource::remove(const std::shared_ptr<TapLine>& line) {
  {
    std::lock_guard lock(mu_);
    // Erased first so no new delivery picks the line, then marked removed; its queued deliveries
    // are dropped, and senders waiting on them wake to find them not done, so those inputs pass.
    std::erase(taps_, line);
  }
  std::lock_guard line_lock(line->mu);
  line->removed = true;
  line->queue.clear();
  line->cv.notify_all();
}

HeldModifierKeys SimKeySource::physical_modifiers() {
  std::lock_guard lock(mu_);
  // A generic code (Shift 0x10, Ctrl 0x11, Alt 0x12) stands for the left key.
  return HeldModifierKeys{
      .win_left = physical_[0x5B],
      .win_right = physical_[0x5C],
      .shift_left = physical_[0xA0] || physical_[0x10],
      .shift_right = physical_[0xA1],
      .ctrl_left = physical_[0xA2] || physical_[0x11],
      .ctrl_right = physical_[0xA3],
      .alt_left = physical_[0xA4] || physical_[0x12],
      .alt_right = physical_[0xA5],
  };
}

std::size_t SimKeySource::inject(std::span<const InjectedKey> keys) {
  std::lock_guard lock(mu_);
  // With a limit of 2 and five keys, only the first two are recorded and queued, and 2 is
  // returned; without a limit all are taken.
  std::size_t accepted = std::min(keys.size(), injection_limit_.value_or(keys.size()));
  for (std::size_t i = 0; i < accepted; ++i) {
    const InjectedKey& k = keys[i];
    injected_.push_back(k);
    // Only queued here; `deliver_injected` sends them through the taps after the current replayed
    // input.
    pending_injected_.push_back(RawInput{.vk = k.vk, .scan = k.scan, .down = k.down, .tag = k.tag, .at = clock_->now()});
  }
  return accepted;
}

Verdict SimKeySource::deliver_through_taps(const RawInput& input) {
  std::vector<std::shared_ptr<TapLine>> chain;
  {
    std::lock_guard lock(mu_);
    // `taps_` is oldest first, so the reversed copy asks the newest tap first, and `mu_` can be
    // released before waiting on any tap.
    chain.assign(taps_.rbegin(), taps_.rend());
  }
  Verdict verdict = Verdict::Pass;
  for (auto& line : chain) {
    auto d = std::make_shared<Delivery>();
    d->input = input;
    hand_over(*line, d, hook_timeout_);
    std::lock_guard line_lock(line->mu);
    // A tap that timed out or was removed is not done and counts as Pass, so the next older tap is
    // asked.
    if (d->done && d->verdict == Verdict::Swallow) {
      verdict = Verdict::Swallow;
      break;
    }
  }
  std::lock_guard lock(mu_);
  // Only passing input reaches the system state. A press counts only on an up-to-down change, so
  // down, down, up, down counts 2.
  if (verdict == Verdict::Pass) {
    if (input.button) {
      if (auto slot = button_slot(*input.button, input.x_button)) {
        if (input.down && !buttons_down_[*slot]) ++button_presses_[*slot];
        buttons_down_[*slot] = input.down;
      }
    } else if (input.vk < kVirtualKeys) {
      if (input.down && !physical_[input.vk]) ++presses_[input.vk];
      physical_[input.vk] = input.down;
    }
  }
  decisions_.push_back({input, verdict});
  return verdict;
}

void SimKeySource::deliver_injected() {
  // Loops because an injected key can make a tap inject more; it ends when a round finds nothing
  // pending. Verdicts of injected input appear only in `decisions()`.
  for (;;) {
    std::vector<RawInput> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(pending_injected_);
    }
    if (batch.empty()) return;
    for (const RawInput& input : batch) deliver_through_taps(input);
  }
}

void SimKeySource::reach(std::chrono::milliseconds at) {
  // For `at` of 500 ms with the clock 200 ms past the epoch, `when - now` is 300 ms.
  SteadyTime when = epoch_ + at;
  SteadyTime now = clock_->now();
  if (now >= when) return;
  // A FakeClock is advanced rather than slept on, so fake-clock tests need no real waiting.
  if (auto* fake = dynamic_cast<FakeClock*>(clock_.get())) {
    fake->advance(when - now);
  } else {
    clock_->sleep_for(when - now);
  }
}

std::vector<Verdict> SimKeySource::replay(std::span<const Scripted> inputs) {
  // Whole replays and signals run one at a time, so inputs of two callers never interleave and
  // pending injected keys drain in order.
  std::lock_guard serial(replay_mu_);
  std::vector<Verdict> out;
  out.reserve(inputs.size());
  for (const Scripted& s : inputs) {
    if (s.at) reach(*s.at);
    RawInput input = s.input;
    // The time the input happened: a scripted one that the clock has passed
    // already reaches the taps late, as from a busy machine.
    if (!input.at) input.at = s.at ? epoch_ + *s.at : clock_->now();
    out.push_back(deliver_through_taps(input));
    // Drained after each input, so injected keys follow the input that caused them and come before
    // the next scripted one.
    deliver_injected();
  }
  return out;
}

Verdict SimKeySource::replay_one(const RawInput& input) {
  Scripted s{input, std::nullopt};
  // One input gives exactly one verdict, so `front()` always has an element.
  return replay(std::span(&s, 1)).front();
}

void SimKeySource::signal(SessionSignal signal) {
  std::lock_guard serial(replay_mu_);
  std::vector<std::shared_ptr<TapLine>> chain;
  {
    std::lock_guard lock(mu_);
    chain.assign(taps_.rbegin(), taps_.rend());
  }
  // Unlike input, a signal reaches every open tap; nothing stops the chain.
  for (auto& line : chain) {
    auto d = std::make_shared<Delivery>();
    d->is_signal = true;
    d->signal = signal;
    hand_over(*line, d, hook_timeout_);
  }
  deliver_injected();
}

void SimKeySource::set_physical(std::uint32_t vk, bool down) {
  std::lock_guard lock(mu_);
  // Never counts a press, since no tap and no press count sees this change.
  if (vk < kVirtualKeys) physical_[vk] = down;
}

void SimKeySource::fail_open(std::optional<TapError> error) {
  std::lock_guard lock(mu_);
  open_error_ = std::move(error);
}

void SimKeySource::fail_rearm(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  rearm_error_ = std::move(error);
}

void SimKeySource::limit_injection(std::optional<std::size_t> accepted) {
  std::lock_guard lock(mu_);
  injection_limit_ = accepted;
}

std::vector<SimKeySource::Decision> SimKeySource::decisions() const {
  std::lock_guard lock(mu_);
  return decisions_;
}

std::vector<InjectedKey> SimKeySource::injected() const {
  std::lock_guard lock(mu_);
  return injected_;
}

std::vector<SwallowTarget> SimKeySource::swallowable() const {
  std::shared_ptr<TapLine> newest;
  {
    std::lock_guard lock(mu_);
    if (taps_.empty()) return {};
    // The newest tap is the last one in `taps_`, which is kept oldest first.
    newest = taps_.back();
  }
  std::lock_guard line_lock(newest->mu);
  return newest->swallowable;
}

int SimKeySource::open_taps() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(taps_.size());
}

bool SimKeySource::key_down(std::uint32_t vk) const {
  std::lock_guard lock(mu_);
  return vk < kVirtualKeys && physical_[vk];
}

std::uint64_t SimKeySource::key_presses(std::uint32_t vk) const {
  std::lock_guard lock(mu_);
  return vk < kVirtualKeys ? presses_[vk] : 0;
}

bool SimKeySource::button_down(MouseButton button, std::uint16_t x_button) const {
  std::lock_guard lock(mu_);
  auto slot = button_slot(button, x_button);
  return slot && buttons_down_[*slot];
}

std::uint64_t SimKeySource::button_presses(MouseButton button, std::uint16_t x_button) const {
  std::lock_guard lock(mu_);
  auto slot = button_slot(button, x_button);
  return slot ? button_presses_[*slot] : 0;
}

int SimKeySource::rearms() const {
  std::lock_guard lock(mu_);
  return rearms_;
}

// Physical state, press counts, re-arm count and pending injected keys are kept.
void SimKeySource::clear_records() {
  std::lock_guard lock(mu_);
  decisions_.clear();
  injected_.clear();
}

}  // namespace korva::platform::sim
