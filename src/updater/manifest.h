// The release manifest ("latest.json"): the newest version, its notes and date,
// and one package per platform with its address and minisign signature.
//
//   {"version": "0.11.2", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .minisig>"}, ...}}
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/error.h"
#include "webui/config.h"

namespace korva::updater {

struct PlatformPackage {
  std::string url;
  std::string signature;  // the minisign signature file, base64
};

struct Manifest {
  webui::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Entries that are not {url: text, signature: text} are left out here; they
  // stay in `raw` for the page.
  std::map<std::string, PlatformPackage, std::less<>> platforms;
  nlohmann::ordered_json raw;  // the manifest as served, members in order
};

std::expected<Manifest, UpdateError> parse_manifest(std::string_view text);

// The manifest key of this build: "<os>-<arch>", e.g. "linux-x86_64".
std::string current_target();

}  // namespace korva::updater
