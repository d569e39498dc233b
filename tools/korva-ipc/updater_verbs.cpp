// The updater's control verbs: the test release server the updater asks (the
// only way to point it away from the compiled-in endpoint and key), the
// updates the stand-in installer recorded and the restarts the pages asked for.
#include "updater_verbs.h"

#include <atomic>

#include "updater/updater.h"

namespace korva::harness {

namespace {

using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The harness never restarts itself: the process service's restart is counted.
struct ProcessRestarts {
  std::atomic<int> count{0};
};

}  // namespace

std::function<void()> counted_restart(const shell::App& app) {
  auto restarts = std::make_shared<ProcessRestarts>();
  app.manage(restarts);
  return [restarts] { ++restarts->count; };
}

void register_updater_verbs(SimVerbs& verbs, const shell::App& app, const platform::sim::SimPlatform& sim) {
  // updater_source: {"endpoint": https URL, "pubkey": base64 minisign key file,
  // "ca_file": path or null} — the release server, key and certificate
  // authority the updater uses from now on.
  verbs.add("updater_source", [app](const nlohmann::json& args) -> Answer {
    auto updater = app.try_state<updater::Updater>();
    if (!updater) return std::unexpected(std::string("the updater is not in place"));
    if (!args.is_object() || !args.value("endpoint", nlohmann::json()).is_string() ||
        !args.value("pubkey", nlohmann::json()).is_string())
      return std::unexpected(std::string("updater_source needs {\"endpoint\": text, \"pubkey\": text, \"ca_file\"?: text}"));
    webui::UpdaterSettings settings;
    settings.endpoints = {args["endpoint"].get<std::string>()};
    settings.pubkey = args["pubkey"].get<std::string>();
    std::optional<std::filesystem::path> ca;
    if (auto c = args.value("ca_file", nlohmann::json()); c.is_string()) ca = c.get<std::string>();
    updater->use_source(std::move(settings), std::move(ca));
    return nullptr;
  });
  // updates_installed: the verified updates the stand-in installer was given,
  // [{version, target, file, size}].
  verbs.add("updates_installed", [installer = sim.update_installer](const nlohmann::json&) -> Answer {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& u : installer->installed())
      list.push_back({{"version", u.version}, {"target", u.target}, {"file", u.file.string()}, {"size", u.size}});
    return list;
  });
  // process_restarts: how many restarts the pages asked for.
  verbs.add("process_restarts", [app](const nlohmann::json&) -> Answer {
    auto restarts = app.try_state<ProcessRestarts>();
    return restarts ? restarts->count.load() : 0;
  });
}

}  // namespace korva::harness
