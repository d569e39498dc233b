/*
 * Checks release endpoints for a newer signed package, then downloads it, verifies it and hands it
 * to the platform installer. check tries the configured endpoints in order, parses the first
 * manifest that answers and records the offered update under a new rid. download_and_install
 * accepts only a rid that check recorded; it checks the version again and parses the key and
 * signature before fetching. It reuses an earlier download that still verifies, and writes a
 * fetched package only after it verifies. deps_, updates_, next_rid_ and start_check_taken_ are
 * shared under mu_; each call copies deps_ first so network work runs without the lock.
 */
#include "updater/updater.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace korva::updater {

namespace {

constexpr std::string_view kTarget = "korva_updater";

UpdateError install_error(std::string why) { return UpdateError(UpdateError::Kind::Install, std::move(why)); }

// The package an earlier download left at `file`, when it is still the one
// `signature` covers. It sits in the data folder, where anything may have
// changed or cut it since; a package that no longer verifies is fetched again.
std::optional<std::string> verified_earlier_package(const std::filesystem::path& file, const PublicKey& key,
                                                    const Signature& signature) {
  std::error_code ec;
  // A missing file, or one whose status cannot be read, means "download again" instead of an
  // exception.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    log::warn(kTarget, "The downloaded update {} cannot be read; downloading it again", file.string());
    return std::nullopt;
  }
  // A read cut short leaves bytes the signature does not cover.
  std::ostringstream read;
  // The whole file is read into memory, since it is verified as one buffer and then handed back as
  // the package.
  read << in.rdbuf();
  std::string bytes = std::move(read).str();
  // Verification is the only test of the earlier file: its size and time are never compared.
  if (auto ok = verify(key, signature, bytes); !ok) {
    log::warn(kTarget, "The downloaded update {} no longer verifies ({}); downloading it again", file.string(),
              ok.error().display());
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

Updater::Updater(UpdaterDeps deps) : deps_(std::move(deps)) {}

UpdaterDeps Updater::deps() const {
  std::lock_guard lock(mu_);
  return deps_;
}

bool Updater::take_start_check() {
  std::lock_guard lock(mu_);
  // exchange returns the old flag, so only the first call answers true.
  return !std::exchange(start_check_taken_, true);
}

void Updater::use_source(webui::UpdaterSettings settings, std::optional<std::filesystem::path> ca_file) {
  std::lock_guard lock(mu_);
  deps_.settings = std::move(settings);
  deps_.fetch.ca_file = std::move(ca_file);
  // Clearing updates_ invalidates rids handed out under the old source, which then answer
  // UnknownUpdate; next_rid_ keeps counting, so old rid values are not reused.
  updates_.clear();
}

std::expected<std::optional<AvailableUpdate>, UpdateError> Updater::check_endpoint(const UpdaterDeps& d,
                                                                                   const std::string& endpoint) {
  auto text = https_get(endpoint, "application/json", d.fetch);
  if (!text) return std::unexpected(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::unexpected(manifest.error());
  // A version that is not newer is no update rather than an error, and it is decided before the
  // platform lookup, so a missing package for this target only matters when the version is newer.
  if (!is_newer(manifest->version, d.current_version)) {
    log::debug(kTarget, "The release server offers {}; {} runs", manifest->version.text(), d.current_version.text());
    return std::nullopt;
  }
  auto entry = manifest->platforms.find(d.target);
  if (entry == manifest->platforms.end())
    return std::unexpected(UpdateError(UpdateError::Kind::NoPlatform,
                                       fmt::format("the release manifest has no package for {}", d.target)));
  AvailableUpdate u;
  u.current_version = d.current_version.text();
  u.version = manifest->version;
  u.date = manifest->pub_date;
  u.body = manifest->notes;
  // raw is moved because the manifest is not used afterwards.
  u.raw_json = std::move(manifest->raw);
  u.url = entry->second.url;
  u.signature = entry->second.signature;
  return u;
}

std::expected<std::optional<AvailableUpdate>, UpdateError> Updater::check() {
  const UpdaterDeps d = deps();
  if (d.settings.endpoints.empty())
    return std::unexpected(UpdateError(UpdateError::Kind::Manifest, "no update endpoint is configured"));
  std::optional<UpdateError> last;
  // A failing endpoint is logged and passed over; the first endpoint that answers ends the search,
  // whether it offers an update or not.
  for (const std::string& endpoint : d.settings.endpoints) {
    auto found = check_endpoint(d, endpoint);
    if (!found) {
      log::warn(kTarget, "Update check at {} failed: {}", endpoint, found.error().display());
      last = found.error();
      continue;
    }
    if (!*found) return std::nullopt;
    // The lock is taken only to number and record the update, after the network work is done.
    std::lock_guard lock(mu_);
    (*found)->rid = next_rid_++;
    updates_.emplace((*found)->rid, **found);
    return found;
  }
  // endpoints is not empty, so reaching here means each endpoint failed and last holds the final
  // endpoint's error.
  return std::unexpected(*last);
}

std::expected<platform::InstallOutcome, UpdateError> Updater::download_and_install(
    std::uint64_t rid, const std::function<void(const DownloadEvent&)>& on_event) {
  // A copy, so a use_source call during the download does not change this one's settings.
  const UpdaterDeps d = deps();
  AvailableUpdate update;
  {
    std::lock_guard lock(mu_);
    auto it = updates_.find(rid);
    if (it == updates_.end())
      return std::unexpected(UpdateError(UpdateError::Kind::UnknownUpdate, fmt::format("no update has the id {}", rid)));
    // Copied out so the lock is released before any network work.
    update = it->second;
  }
  // The check only hands out newer versions; the record is checked again so
  // that nothing older or equal can ever be installed.
  if (!is_newer(update.version, d.current_version))
    return std::unexpected(UpdateError(UpdateError::Kind::NotNewer,
                                       fmt::format("version {} is not above the running {}", update.version.text(),
                                                   d.current_version.text())));
  // Both parse before a byte is downloaded: a broken key or signature fails at once.
  auto key = parse_public_key(d.settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());

  const std::string version = update.version.text();
  const std::filesystem::path folder = d.download_dir / version;
  // The name comes from the URL's last segment; when that gives nothing usable, the fallback is
  // built from version and target, for example "korva-0.11.2-linux-x86_64".
  const std::filesystem::path file =
      folder / package_file_name(update.url, fmt::format("korva-{}-{}", version, d.target));
  // A package downloaded before (and kept, where the system cannot install
  // it) is handed on again as it is: a second click does not download it
  // again, nor report a download. An update announced at an address that is
  // not https is refused as it always is, whatever lies in its place.
  std::optional<std::string> package =
      is_https(update.url) ? verified_earlier_package(file, *key, *signature) : std::nullopt;
  if (package) {
    log::info(kTarget, "Update {} was downloaded before and still verifies: {}", version, file.string());
  } else {
    FetchEvents events;
    auto emit = [&](const DownloadEvent& e) {
      if (on_event) on_event(e);
    };
    // These handlers capture emit by reference and are used only during the https_get call below.
    events.started = [&](std::optional<std::uint64_t> length) {
      emit({DownloadEvent::Kind::Started, length, 0});
    };
    events.chunk = [&](std::size_t n) { emit({DownloadEvent::Kind::Progress, std::nullopt, n}); };
    auto fetched = https_get(update.url, "application/octet-stream", d.fetch, events);
    if (!fetched) return std::unexpected(fetched.error());
    // Finished is sent once the whole body has arrived, before verification, so a refused package
    // still ends its events with Finished.
    emit({DownloadEvent::Kind::Finished, std::nullopt, 0});

    // Verification comes before creating the folder, so a refused package leaves nothing on disk.
    if (auto ok = verify(*key, *signature, *fetched); !ok) return std::unexpected(ok.error());
    log::info(kTarget, "Update {} verified (trusted comment: {})", version, signature->trusted_comment);

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(install_error(fmt::format("cannot create {}: {}", folder.string(), ec.message())));
    {
      // trunc replaces an earlier file at this path that failed verification.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(fetched->data(), static_cast<std::streamsize>(fetched->size()));
      // flush returns the stream, whose state reports whether the write or flush failed.
      if (!out.flush()) return std::unexpected(install_error(fmt::format("cannot write {}", file.string())));
    }
    package = std::move(*fetched);
  }
  // The installer is looked at only after the package is verified and written, so a system without
  // one still keeps the file.
  if (!d.installer) return std::unexpected(install_error("this system has no installer for updates"));
  platform::VerifiedUpdate verified{version, d.target, file, package->size()};
  auto installed = d.installer->install(verified);
  if (!installed) return std::unexpected(install_error(installed.error()));
  return *installed;
}

nlohmann::ordered_json to_json(const platform::InstallOutcome& outcome) {
  // An installed outcome maps to JSON null; a kept one gives the package's path under "keptAt".
  if (!outcome.kept_at) return nullptr;
  return {{"keptAt", outcome.kept_at->string()}};
}

nlohmann::ordered_json to_json(const AvailableUpdate& u) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["rid"] = u.rid;
  j["currentVersion"] = u.current_version;
  j["version"] = u.version.text();
  // A date or body missing from the manifest becomes JSON null.
  j["date"] = u.date ? nlohmann::ordered_json(*u.date) : nlohmann::ordered_json(nullptr);
  j["body"] = u.body ? nlohmann::ordered_json(*u.body) : nlohmann::ordered_json(nullptr);
  j["rawJson"] = u.raw_json;
  return j;
}

nlohmann::ordered_json to_json(const DownloadEvent& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  switch (e.kind) {
    case DownloadEvent::Kind::Started:
      j["event"] = "Started";
      j["data"] = {{"contentLength", e.content_length ? nlohmann::ordered_json(*e.content_length)
                                                      : nlohmann::ordered_json(nullptr)}};
      break;
    case DownloadEvent::Kind::Progress:
      j["event"] = "Progress";
      j["data"] = {{"chunkLength", e.chunk_length}};
      break;
    case DownloadEvent::Kind::Finished:
      j["event"] = "Finished";
      break;
  }
  return j;
}

std::string package_file_name(std::string_view url, std::string fallback) {
  // Query and fragment are cut first, so "a/k.AppImage?token=1#x" leaves "a/k.AppImage".
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::string name;
  for (char c : last) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (ok) name += c;
  }
  // An empty result or one of only dots, such as ".." or ".", answers the fallback.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return fallback;
  return name;
}

}  // namespace korva::updater
