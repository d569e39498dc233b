// A consent store whose three values a test sets directly.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/microphone_consent.h"

namespace korva::platform::sim {

class SimMicrophoneConsentStore final : public MicrophoneConsentStore {
 public:
  std::optional<std::string> read_consent_value(ConsentScope scope) const override;
  void set(ConsentScope scope, std::optional<std::string> value);
  int reads() const;  // number of read_consent_value calls so far

 private:
  mutable std::mutex mu_;
  std::optional<std::string> values_[3];
  mutable int reads_ = 0;
};

}  // namespace korva::platform::sim
