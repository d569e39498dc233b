#include "sim_verbs.h"

#include <chrono>
#include <thread>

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

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json read_output(platform::sim::SimAudioOutput& output) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  if (auto names = output.output_devices()) {
    for (const auto& n : *names) devices.push_back(optional_text(n));
  }
  out["devices"] = std::move(devices);
  out["muted"] = output.muted();
  out["mute_changes"] = output.mute_changes();
  nlohmann::ordered_json plays = nlohmann::ordered_json::array();
  for (const auto& p : output.plays()) {
    nlohmann::ordered_json play = nlohmann::ordered_json::object();
    play["device"] = optional_text(p.device);
    play["file"] = p.name;
    play["volume"] = p.volume;
    play["samples"] = p.samples;
    play["sample_rate"] = p.sample_rate;
    plays.push_back(std::move(play));
  }
  out["plays"] = std::move(plays);
  out["playing"] = output.playing();
  return out;
}

// Checks every argument of the output verb before any takes effect.
std::expected<void, std::string> check_output_args(const nlohmann::json& args) {
  if (!args.is_object()) return std::unexpected(std::string("the arguments must be an object"));
  for (const auto& [key, value] : args.items()) {
    if (key == "devices") {
      if (!value.is_array()) return std::unexpected(std::string("\"devices\" must be an array"));
      for (const auto& d : value)
        if (!d.is_string() && !d.is_null())
          return std::unexpected(std::string("a device name must be a string or null"));
    } else if (key == "fail_listing") {
      if (!value.is_string() && !value.is_null())
        return std::unexpected(std::string("\"fail_listing\" must be a string or null"));
    } else if (key == "has_default" || key == "stalled" || key == "muted") {
      if (!value.is_boolean()) return std::unexpected(fmt::format("\"{}\" must be a boolean", key));
    } else if (key == "await_plays") {
      if (!value.is_number_unsigned()) return std::unexpected(std::string("\"await_plays\" must be a count"));
    } else {
      return std::unexpected(fmt::format("unknown output argument `{}`", key));
    }
  }
  return {};
}

// How long the output verb waits for plays to be made and finished.
constexpr std::chrono::seconds kAwaitPlaysBound{10};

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
  // output: scripts the simulated audio output (devices, a failing listing, no
  // default device, a stalled device, the mute state); "await_plays": n first
  // waits until n plays have been made and none is still playing. The answer is
  // the output's state with every play made so far.
  verbs.add("output", [output = sim.audio_output](const nlohmann::json& args)
                          -> std::expected<nlohmann::ordered_json, std::string> {
    if (auto ok = check_output_args(args); !ok) return std::unexpected(ok.error());
    if (args.contains("devices")) {
      std::vector<std::optional<std::string>> devices;
      for (const auto& d : args["devices"])
        devices.push_back(d.is_null() ? std::nullopt : std::optional(d.get<std::string>()));
      output->set_devices(std::move(devices));
    }
    if (args.contains("fail_listing")) {
      const auto& v = args["fail_listing"];
      output->fail_listing(v.is_null() ? std::nullopt : std::optional(v.get<std::string>()));
    }
    if (args.contains("has_default")) output->set_has_default(args["has_default"].get<bool>());
    if (args.contains("stalled")) output->set_stalled(args["stalled"].get<bool>());
    if (args.contains("muted")) output->set_muted(args["muted"].get<bool>());
    if (args.contains("await_plays")) {
      const auto wanted = args["await_plays"].get<std::size_t>();
      const auto deadline = std::chrono::steady_clock::now() + kAwaitPlaysBound;
      while (output->plays().size() < wanted || output->playing() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
          return std::unexpected(fmt::format("fewer than {} plays ended within {} s", wanted, kAwaitPlaysBound.count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return read_output(*output);
  });
}

}  // namespace korva::harness
