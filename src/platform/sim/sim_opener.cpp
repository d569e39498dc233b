/*
 * Records each open, open-path or reveal request in call order under a mutex and answers with the
 * scripted failure, if any. All three public calls go through record().
 */
#include "platform/sim/sim_opener.h"

#include <utility>

namespace korva::platform::sim {

void SimOpener::set_failure(std::optional<std::string> failure) {
  std::lock_guard lock(mu_);
  failure_ = std::move(failure);
}

std::vector<SimOpener::Request> SimOpener::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<SimOpener::Request> SimOpener::take_requests() {
  std::lock_guard lock(mu_);
  // Hands back the log and leaves it empty, so the next take sees only later calls.
  return std::exchange(requests_, {});
}

std::expected<void, std::string> SimOpener::record(Action action, std::string target) {
  std::lock_guard lock(mu_);
  // A failed call is still recorded: the caller did reach the desktop.
  requests_.push_back({action, std::move(target)});
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, std::string> SimOpener::open_url(const std::string& url) { return record(Action::OpenUrl, url); }

std::expected<void, std::string> SimOpener::open_path(const std::filesystem::path& path) {
  // Paths are logged in their string() form.
  return record(Action::OpenPath, path.string());
}

std::expected<void, std::string> SimOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  return record(Action::Reveal, path.string());
}

std::string_view action_name(SimOpener::Action action) {
  switch (action) {
    case SimOpener::Action::OpenUrl: return "open_url";
    case SimOpener::Action::OpenPath: return "open_path";
    case SimOpener::Action::Reveal: return "reveal_item_in_dir";
  }
  // Reached only for a value outside the three enumerators, which gets an empty name.
  return "";
}

}  // namespace korva::platform::sim
