// A scriptable text recogniser: which of the profile's languages have an
// engine, the engine's size limit, the lines it finds (the same for every
// picture: a read captures one window) or its failure, and how long a
// recognition takes on the clock. Every picture it was given is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/ocr.h"

namespace korva::platform::sim {

class SimOcr final : public Ocr {
 public:
  struct Script {
    std::vector<std::string> languages{"en"};   // the profile's languages with an engine; empty: none
    std::optional<std::uint32_t> max_dimension;  // none: the engine does not say
    std::vector<std::optional<OcrLine>> lines;
    std::optional<OcrError> failure;
    std::chrono::milliseconds recognize_time{0};
  };
  struct Recognition {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool opaque = true;  // every alpha byte of the picture was 255
    bool operator==(const Recognition&) const = default;
  };

  explicit SimOcr(std::shared_ptr<Clock> clock = real_clock());

  std::unique_ptr<OcrEngine> engine_for_profile_languages() override;

  void set_script(Script script);
  std::vector<Recognition> recognitions() const;

 private:
  struct State {
    std::shared_ptr<Clock> clock;
    std::mutex mu;
    Script script;
    std::vector<Recognition> recognitions;
  };
  class Engine;
  std::shared_ptr<State> state_;
};

}  // namespace korva::platform::sim
