// A stand-in for the desktop's opener: it records what it was asked to open
// and fails when a test says so.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/opener.h"

namespace korva::platform::sim {

class SimOpener final : public Opener {
 public:
  enum class Action { OpenUrl, OpenPath, Reveal };
  struct Request {
    Action action;
    std::string target;  // the URL or the path
  };

  // Every later call fails with `failure`; nullopt makes them succeed again.
  void set_failure(std::optional<std::string> failure);
  // The calls so far, in order; take_requests() also forgets them.
  std::vector<Request> requests() const;
  std::vector<Request> take_requests();

  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) override;

 private:
  std::expected<void, std::string> record(Action action, std::string target);

  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::optional<std::string> failure_;
};

std::string_view action_name(SimOpener::Action action);  // "open_url", "open_path", "reveal_item_in_dir"

}  // namespace korva::platform::sim
