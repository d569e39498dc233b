// The application configuration compiled into the executable: identity,
// security settings of the pages, the updater's endpoint and key, and the
// package description. Every value is fixed by the build.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korva::webui {

// A semantic version (major.minor.patch[-pre][+build]).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"; empty when absent
  std::string build;  // without the "+"; empty when absent
  std::string text() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// The updater plugin's settings: where the release manifest is and the key
// its packages are signed with.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one HTTPS address of "latest.json"
  std::string pubkey;                  // a minisign public-key file, base64 (152 characters)
  nlohmann::ordered_json to_json() const;  // {"endpoints": [...], "pubkey": "..."}
};

struct AssetProtocolConfig {
  bool enabled = true;
  // The folder of the data folder whose regular files the protocol serves; the
  // History page plays its recordings through it. Nothing else is served.
  std::string folder = "recordings";
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Windows the configuration declares: none, all four are created at run time.
  std::vector<std::string> windows;
  // Every page is served with a content security policy
  // (webui/protocol.h, content_security_policy).
  bool page_security_policy = true;
  AssetProtocolConfig asset_protocol;
  // No development server: pages always come from the embedded table.
  std::optional<std::string> dev_url;
  std::string licence;
  // Settings of the shell's plugins by name: only "updater".
  nlohmann::ordered_json plugins;
};

struct AppPackage {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The compiled-in values. They cannot fail to build; a failure would be a
// broken build and throws std::logic_error.
UpdaterSettings updater_settings();
AppConfig app_config();
AppPackage app_package();

// The minisign public-key file the updater key is made from.
std::string_view updater_public_key_file();

}  // namespace korva::webui
