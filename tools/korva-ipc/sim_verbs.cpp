#include "sim_verbs.h"

#include <fmt/format.h>

namespace korva::harness {

void SimVerbs::add(std::string name, SimVerb verb) { verbs_[std::move(name)] = std::move(verb); }

std::expected<nlohmann::ordered_json, std::string> SimVerbs::run(const std::string& name,
                                                                 const nlohmann::json& args) const {
  auto it = verbs_.find(name);
  if (it == verbs_.end()) return std::unexpected(fmt::format("unknown sim verb `{}`", name));
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("sim verb `{}` failed: {}", name, e.what()));
  }
}

namespace {

std::optional<platform::ConsentScope> consent_scope(const std::string& name) {
  if (name == "machine") return platform::ConsentScope::Machine;
  if (name == "user") return platform::ConsentScope::User;
  if (name == "user_desktop_apps") return platform::ConsentScope::UserDesktopApps;
  return std::nullopt;
}

nlohmann::ordered_json read_consent(const platform::sim::SimMicrophoneConsentStore& store) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* name : {"machine", "user", "user_desktop_apps"}) {
    auto v = store.read_consent_value(*consent_scope(name));
    out[name] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  }
  return out;
}

}  // namespace

void register_sim_verbs(SimVerbs& verbs, const shell::App& app, const platform::sim::SimPlatform& sim) {
  (void)app;
  // consent: {"set":{"user":"Deny","machine":null}} changes the named scopes;
  // the answer (also for {}) is every scope's value.
  verbs.add("consent", [store = sim.microphone_consent](const nlohmann::json& args)
                           -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      if (!set.is_object()) return std::unexpected(std::string("\"set\" must be an object"));
      for (const auto& [name, value] : set.items()) {
        auto scope = consent_scope(name);
        if (!scope) return std::unexpected(fmt::format("unknown consent scope `{}`", name));
        if (!value.is_null() && !value.is_string())
          return std::unexpected(fmt::format("consent of `{}` must be a string or null", name));
      }
      for (const auto& [name, value] : set.items())
        store->set(*consent_scope(name), value.is_null() ? std::nullopt : std::optional(value.get<std::string>()));
    }
    return read_consent(*store);
  });

  // system_languages: {"display":["de-DE","en"]} sets the user-interface
  // languages the system reports; the answer (also for {}) is that list.
  verbs.add("system_languages", [system = sim.system_settings](const nlohmann::json& args)
                                    -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("display")) {
      const nlohmann::json& display = args["display"];
      if (!display.is_array()) return std::unexpected(std::string("\"display\" must be an array of strings"));
      std::vector<std::string> languages;
      for (const nlohmann::json& l : display) {
        if (!l.is_string()) return std::unexpected(std::string("\"display\" must be an array of strings"));
        languages.push_back(l.get<std::string>());
      }
      system->set_display_languages(std::move(languages));
    }
    return nlohmann::ordered_json{{"display", system->display_languages()}};
  });
}

}  // namespace korva::harness
