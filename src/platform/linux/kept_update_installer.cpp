/*
 * Keeps a verified update file where it already lies, appends a record of it to installed.json in
 * the same directory, and logs where it is. The whole list is rewritten into a ".part" file that
 * is then renamed over the old record, so the record file holds either the old list or the new
 * one, never half of one.
 */
#include "platform/linux/kept_update_installer.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"

namespace korva::platform::linux_impl {

namespace {
constexpr std::string_view kTarget = "korva_platform::update";
}  // namespace

std::expected<InstallOutcome, std::string> KeptUpdateInstaller::install(const VerifiedUpdate& update) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(update.file, ec))
    return std::unexpected(fmt::format("the update file {} is missing", update.file.string()));
  const std::filesystem::path record = update.file.parent_path() / "installed.json";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (std::ifstream in(record); in) {
    // Parsed without exceptions: an unreadable or non-array file gives a value that is not an
    // array, which the next line replaces with an empty list, so a damaged record is dropped
    // instead of failing the install.
    list = nlohmann::ordered_json::parse(in, nullptr, false);
    if (!list.is_array()) list = nlohmann::ordered_json::array();
  }
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["version"] = update.version;
  entry["target"] = update.target;
  entry["file"] = update.file.string();
  entry["size"] = update.size;
  list.push_back(std::move(entry));
  const std::filesystem::path partial = record.string() + ".part";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << list.dump(2) << '\n';
    // A failed write leaves the ".part" file behind and installed.json unchanged.
    if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", partial.string()));
  }
  std::filesystem::rename(partial, record, ec);
  if (ec) return std::unexpected(fmt::format("cannot write {}: {}", record.string(), ec.message()));
  log::info(kTarget, "Update {} for {} verified and kept at {}; this system installs it by hand", update.version,
            update.target, update.file.string());
  return InstallOutcome{update.file};
}

}  // namespace korva::platform::linux_impl
