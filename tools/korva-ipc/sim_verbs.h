// Control lines of the simulated platform: a test scripts and reads the
// stand-ins through lines shaped like calls, {"id":…,"sim":"<verb>","args":{…}},
// answered like calls. Each stand-in adds its verbs in register_sim_verbs.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sim/sim_platform.h"
#include "shell/app.h"

namespace korva::harness {

// A verb's body: its arguments in, its answer value or failure text out. Runs
// on the main thread, so the events it causes come out before its answer.
using SimVerb = std::function<std::expected<nlohmann::ordered_json, std::string>(const nlohmann::json& args)>;

class SimVerbs {
 public:
  void add(std::string name, SimVerb verb);
  // The verb's answer; an unknown name fails with "unknown sim verb `{name}`".
  std::expected<nlohmann::ordered_json, std::string> run(const std::string& name, const nlohmann::json& args) const;

 private:
  std::map<std::string, SimVerb, std::less<>> verbs_;
};

// The verbs over the harness's stand-ins (listed in README.md).
void register_sim_verbs(SimVerbs& verbs, const shell::App& app, const platform::sim::SimPlatform& sim);
// Those of the text output: `injected`, `clipboard`, `foreground`.
void register_output_verbs(SimVerbs& verbs, const platform::sim::SimPlatform& sim);
// Those of the desktop the cross-language actions work on: `text_field`,
// `held_keys`, `clipboard_formats`.
void register_desktop_verbs(SimVerbs& verbs, const platform::sim::SimPlatform& sim);
// Those of the screen reading: `screen_scene`, `screen_read`.
void register_screen_verbs(SimVerbs& verbs, const platform::sim::SimPlatform& sim);
// `screen_read` over the seams of `reading` (the stand-ins' by default; the
// real window list, accessibility, capture and recognition with --platform linux).
void add_screen_read_verb(SimVerbs& verbs, const platform::Platform& reading);

}  // namespace korva::harness
