// The opener of a Linux desktop: xdg-open hands URLs and paths to the
// desktop's default programs.
#pragma once

#include <chrono>
#include <string>

#include "platform/opener.h"

namespace korva::platform::linux_impl {

class XdgOpener final : public Opener {
 public:
  // `program` is looked up on PATH. A handler that is still running after
  // `wait` (some desktops keep xdg-open until the browser exits) is left to run.
  explicit XdgOpener(std::string program = "xdg-open", std::chrono::milliseconds wait = std::chrono::seconds(3));

  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) override;

 private:
  std::expected<void, std::string> run(const std::string& target);

  std::string program_;
  std::chrono::milliseconds wait_;
};

}  // namespace korva::platform::linux_impl
