// What the window layer tells a page about its host before any page script
// runs (see README.md): the window's label, the operating system, where the
// asset protocol serves local files, and the system's languages.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace korva::webui {

struct HostOs {
  std::string platform;  // "linux"
  std::string os_type;   // "Linux"
  std::string arch;      // "x86_64", "aarch64", ...
};

// The operating system this process runs on.
HostOs host_os();

struct PageHostInfo {
  std::string label;                        // the window's label
  HostOs os;
  std::string asset_base;                   // e.g. "asset://localhost/"
  nlohmann::ordered_json system_languages;  // {"languages": [...], "chinese_script": ...}
};

// The data of the injected host object, in its documented member order:
// {"label", "os": {"platform", "type", "arch"}, "assetBase", "systemLanguages"}.
nlohmann::ordered_json page_host_object(const PageHostInfo& info);

}  // namespace korva::webui
