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

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::string_view buttons_name(platform::DialogButtons b) {
  switch (b) {
    case platform::DialogButtons::Ok: return "ok";
    case platform::DialogButtons::OkCancel: return "ok_cancel";
    case platform::DialogButtons::YesNo: return "yes_no";
  }
  return "";
}

std::string_view kind_name(platform::DialogKind k) {
  switch (k) {
    case platform::DialogKind::Info: return "info";
    case platform::DialogKind::Warning: return "warning";
    case platform::DialogKind::Error: return "error";
  }
  return "";
}

nlohmann::ordered_json describe(const platform::sim::SimDialogs::Request& r) {
  using Kind = platform::sim::SimDialogs::Kind;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (r.kind == Kind::Message) {
    j["kind"] = "message";
    j["message"] = r.message.message;
    j["title"] = optional_text(r.message.title);
    j["level"] = kind_name(r.message.kind);
    j["buttons"] = buttons_name(r.message.buttons);
    return j;
  }
  j["kind"] = r.kind == Kind::Open ? "open" : "save";
  j["title"] = optional_text(r.file.title);
  j["default_path"] = r.file.default_path ? nlohmann::ordered_json(r.file.default_path->string()) : nullptr;
  j["multiple"] = r.file.multiple;
  j["directory"] = r.file.directory;
  j["filters"] = nlohmann::ordered_json::array();
  for (const auto& f : r.file.filters) j["filters"].push_back({{"name", f.name}, {"extensions", f.extensions}});
  return j;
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

  // opener: {"fail": "text"} makes later calls fail with that text ({"fail":
  // null} makes them succeed again); the answer lists the calls since the
  // last read and forgets them.
  verbs.add("opener", [opener = sim.opener](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("fail")) {
      const nlohmann::json& fail = args["fail"];
      if (!fail.is_null() && !fail.is_string()) return std::unexpected(std::string("\"fail\" must be a string or null"));
      opener->set_failure(fail.is_null() ? std::nullopt : std::optional(fail.get<std::string>()));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : opener->take_requests())
      out.push_back({{"action", platform::sim::action_name(r.action)}, {"target", r.target}});
    return out;
  });

  // dialog: {"answers": [...]} queues what the next dialogs answer, in order:
  // true or false (a message or question), a list of paths (a file dialog;
  // [] cancels) or {"error": "text"}. The answer lists the dialogs shown since
  // the last read and forgets them.
  verbs.add("dialog", [dialogs = sim.dialogs](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    using Answer = platform::sim::SimDialogs::Answer;
    if (args.contains("answers")) {
      if (!args["answers"].is_array()) return std::unexpected(std::string("\"answers\" must be a list"));
      std::vector<Answer> queued;
      for (const nlohmann::json& a : args["answers"]) {
        if (a.is_boolean()) {
          queued.emplace_back(a.get<bool>());
        } else if (a.is_array()) {
          std::vector<std::filesystem::path> paths;
          for (const nlohmann::json& p : a) {
            if (!p.is_string()) return std::unexpected(std::string("a chosen path must be a string"));
            paths.emplace_back(p.get<std::string>());
          }
          queued.emplace_back(std::move(paths));
        } else if (a.is_object() && a.contains("error") && a["error"].is_string()) {
          queued.emplace_back(platform::sim::SimDialogs::Failure{a["error"].get<std::string>()});
        } else {
          return std::unexpected(std::string("an answer is true, false, a list of paths or {\"error\": text}"));
        }
      }
      for (auto& a : queued) dialogs->push_answer(std::move(a));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : dialogs->take_requests()) out.push_back(describe(r));
    return out;
  });
}

}  // namespace korva::harness
