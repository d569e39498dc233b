// Shared set-up of the settings tests: a scripted system and a key file in a
// private temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "settings/json_form.h"

namespace korva::settings::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korva-settings-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An English-speaking system and a fresh key file.
struct Env {
  TempDir dir;
  platform::sim::SimSystemSettings system{platform::sim::SimSystemSettings::State{
      {"en-US"}, std::vector<std::string>{"en-US"}, std::nullopt}};
  ApiKeyProtection keys{dir.path() / "config" / "korva" / "user.key"};
  ReadContext ctx() { return ReadContext{system, keys}; }
};

}  // namespace korva::settings::testing
