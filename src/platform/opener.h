// Hands links and paths to the desktop: the default browser or mail program for
// a URL, the file manager for a folder or a file to show. Which URLs a page may
// open is decided before this seam is reached.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace korva::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `url` with the system's handler for its scheme.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Opens a file or folder with its default program (a folder in the file manager).
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // Shows `path` in the file manager, selected inside its folder where the
  // file manager can do that.
  virtual std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) = 0;
};

}  // namespace korva::platform
