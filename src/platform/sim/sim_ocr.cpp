/*
 * Gives out engines that share one mutex-guarded state with the SimOcr, so set_script changes what
 * live engines answer and every recognition lands in the shared record. No engine is given while
 * the script lists no languages.
 */
#include "platform/sim/sim_ocr.h"

namespace korva::platform::sim {

class SimOcr::Engine final : public OcrEngine {
 public:
  explicit Engine(std::shared_ptr<State> state) : s_(std::move(state)) {}

  std::optional<std::uint32_t> max_image_dimension() override {
    std::lock_guard lock(s_->mu);
    return s_->script.max_dimension;
  }

  std::expected<std::vector<std::optional<OcrLine>>, OcrError> recognize(const BgraImage& image,
                                                                         const std::function<bool()>&) override {
    std::chrono::milliseconds takes;
    {
      std::lock_guard lock(s_->mu);
      bool opaque = true;
      // Alpha is every fourth byte from index 3; the scan stops at the first byte below 255, and
      // an empty picture counts as opaque.
      for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4) opaque = image.pixels[i] == 0xFF;
      s_->recognitions.push_back({image.width, image.height, opaque});
      takes = s_->script.recognize_time;
    }
    // The sleep runs without the lock and the outcome is read after it, so a script set meanwhile
    // decides the result.
    if (takes.count() > 0) s_->clock->sleep_for(takes);
    std::lock_guard lock(s_->mu);
    if (s_->script.failure) return std::unexpected(*s_->script.failure);
    return s_->script.lines;
  }

 private:
  std::shared_ptr<State> s_;
};

SimOcr::SimOcr(std::shared_ptr<Clock> clock) : state_(std::make_shared<State>()) { state_->clock = std::move(clock); }

std::unique_ptr<OcrEngine> SimOcr::engine_for_profile_languages() {
  std::lock_guard lock(state_->mu);
  if (state_->script.languages.empty()) return nullptr;
  return std::make_unique<Engine>(state_);
}

void SimOcr::set_script(Script script) {
  std::lock_guard lock(state_->mu);
  state_->script = std::move(script);
}

std::vector<SimOcr::Recognition> SimOcr::recognitions() const {
  std::lock_guard lock(state_->mu);
  return state_->recognitions;
}

}  // namespace korva::platform::sim
