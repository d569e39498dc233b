// The shell's updater service: asks the release server whether a newer
// version exists, then downloads its package for this platform, checks its
// minisign signature against the compiled-in key and hands it to the system's
// installer (a platform seam). The endpoint and the key come from the
// application context; only the IPC harness may point them elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/update_installer.h"
#include "updater/error.h"
#include "updater/fetch.h"
#include "webui/config.h"

namespace korva::updater {

struct UpdaterDeps {
  webui::UpdaterSettings settings;   // the endpoints and the public key
  webui::SemVer current_version;     // the running build's
  std::string target;                // this build's manifest key ("linux-x86_64")
  std::filesystem::path download_dir;  // where verified packages are written
  std::shared_ptr<platform::UpdateInstaller> installer;
  FetchOptions fetch;
};

// A newer version the release server offers for this platform.
struct AvailableUpdate {
  std::uint64_t rid = 0;  // how the page names it in download_and_install
  std::string current_version;
  webui::SemVer version;
  std::optional<std::string> date;
  std::optional<std::string> body;  // the release notes
  nlohmann::ordered_json raw_json;  // the manifest as served
  std::string url;
  std::string signature;
};

// What the page hears while a package downloads.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // Started
  std::size_t chunk_length = 0;                  // Progress
};

class Updater {
 public:
  explicit Updater(UpdaterDeps deps);

  // Reads the manifest of each endpoint in turn until one answers: an update
  // when its version is above the running one, none otherwise.
  std::expected<std::optional<AvailableUpdate>, UpdateError> check();

  // Downloads the update `rid`, verifies it, writes it under the download
  // folder and installs it. Nothing is written or installed unless the
  // signature verifies. A package already in its place there (an earlier
  // download, kept) that still verifies is handed on without a download and
  // without download events. The outcome says where the package was kept
  // when the system could not install it.
  std::expected<platform::InstallOutcome, UpdateError> download_and_install(std::uint64_t rid,
                                                        const std::function<void(const DownloadEvent&)>& on_event);

  // True once in a run, for the main page that checks when it opens; false
  // from then on. A page loaded again in the same run (its page process
  // ended, its window built again) is a new page that knows nothing of the
  // check its predecessor made, and would reach the release server at every
  // load.
  bool take_start_check();

  // Points the updater at another release server, key and certificate
  // authority: the IPC harness's verb for its test server. The application
  // never calls it.
  void use_source(webui::UpdaterSettings settings, std::optional<std::filesystem::path> ca_file);

 private:
  std::expected<std::optional<AvailableUpdate>, UpdateError> check_endpoint(const UpdaterDeps& deps,
                                                                           const std::string& endpoint);
  UpdaterDeps deps() const;

  mutable std::mutex mu_;
  UpdaterDeps deps_;
  std::map<std::uint64_t, AvailableUpdate> updates_;
  std::uint64_t next_rid_ = 1;
  bool start_check_taken_ = false;
};

// The update as the page gets it: {rid, currentVersion, version, date, body, rawJson}.
nlohmann::ordered_json to_json(const AvailableUpdate& update);
// The end of download_and_install as the page gets it: null when installed
// (the page restarts), {"keptAt": path} when the package was only kept.
nlohmann::ordered_json to_json(const platform::InstallOutcome& outcome);
nlohmann::ordered_json to_json(const DownloadEvent& event);

// A file name for the package from the last segment of its address: only
// letters, digits, ".", "-" and "_"; `fallback` when nothing usable is left.
std::string package_file_name(std::string_view url, std::string fallback);

}  // namespace korva::updater
