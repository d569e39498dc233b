#include "sim_verbs.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "base/log.h"
#include "base/thread.h"
#include "dictation/speak_routing.h"
#include "feedback/tray.h"
#include "history/manager.h"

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

nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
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
    j["title"] = text_or_null(r.message.title);
    j["level"] = kind_name(r.message.kind);
    j["buttons"] = buttons_name(r.message.buttons);
    return j;
  }
  j["kind"] = r.kind == Kind::Open ? "open" : "save";
  j["title"] = text_or_null(r.file.title);
  j["default_path"] = r.file.default_path ? nlohmann::ordered_json(r.file.default_path->string()) : nullptr;
  j["multiple"] = r.file.multiple;
  j["directory"] = r.file.directory;
  j["filters"] = nlohmann::ordered_json::array();
  for (const auto& f : r.file.filters) j["filters"].push_back({{"name", f.name}, {"extensions", f.extensions}});
  return j;
}

nlohmann::ordered_json read_output(platform::sim::SimAudioOutput& output) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  if (auto names = output.output_devices()) {
    for (const auto& n : *names) devices.push_back(text_or_null(n));
  }
  out["devices"] = std::move(devices);
  out["muted"] = output.muted();
  out["mute_changes"] = output.mute_changes();
  nlohmann::ordered_json plays = nlohmann::ordered_json::array();
  for (const auto& p : output.plays()) {
    nlohmann::ordered_json play = nlohmann::ordered_json::object();
    play["device"] = text_or_null(p.device);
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

std::optional<std::string> optional_text(const nlohmann::json& args, const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::nullopt;
  return args[key].get<std::string>();
}

std::optional<history::LanguageSource> language_source(const nlohmann::json& args, const char* key) {
  auto text = optional_text(args, key);
  if (!text) return std::nullopt;
  auto source = history::language_source_from_text(*text);
  if (!source) throw std::invalid_argument(fmt::format("unknown language source `{}`", *text));
  return source;
}

// The history entry a dictation or a file transcription would save.
history::HistoryEntry entry_to_save(const nlohmann::json& args) {
  history::HistoryEntry e;
  e.file_name = args.at("file_name").get<std::string>();
  e.timestamp = args.at("timestamp").get<std::int64_t>();
  e.saved = args.value("saved", false);
  e.transcription_text = args.value("transcription_text", std::string());
  e.post_processed_text = optional_text(args, "post_processed_text");
  e.post_process_prompt = optional_text(args, "post_process_prompt");
  e.post_process_requested = args.value("post_process_requested", false);
  e.source_name = optional_text(args, "source_name");
  e.language = optional_text(args, "language");
  e.language_source = language_source(args, "language_source");
  return e;
}

std::expected<std::shared_ptr<history::HistoryManager>, std::string> history_manager(const shell::App& app) {
  auto m = app.try_state<history::HistoryManager>();
  if (!m) return std::unexpected(std::string("no history manager"));
  return m;
}

// One scripted key event of the `keys` verb: {"vk":162,"down":true} with
// optional "scan", "extended" and "at_ms".
std::expected<platform::sim::SimKeySource::Scripted, std::string> scripted_key(const nlohmann::json& e, std::size_t i) {
  auto bad = [i](std::string_view what) { return std::unexpected(fmt::format("event {}: {}", i, what)); };
  auto number = [&](const char* name, std::uint64_t max) -> std::optional<std::uint64_t> {
    const nlohmann::json& v = e[name];
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) return std::nullopt;
    return v.get<std::uint64_t>();
  };
  if (!e.is_object()) return bad("must be an object");
  platform::sim::SimKeySource::Scripted s;
  if (!e.contains("vk") || !number("vk", 0xFF)) return bad("\"vk\" must be an integer from 0 to 255");
  s.input.vk = static_cast<std::uint32_t>(*number("vk", 0xFF));
  if (!e.contains("down") || !e["down"].is_boolean()) return bad("\"down\" must be true or false");
  s.input.down = e["down"].get<bool>();
  if (e.contains("scan")) {
    if (!number("scan", 0xFFFF)) return bad("\"scan\" must be an integer from 0 to 65535");
    s.input.scan = static_cast<std::uint32_t>(*number("scan", 0xFFFF));
  }
  if (e.contains("extended")) {
    if (!e["extended"].is_boolean()) return bad("\"extended\" must be true or false");
    s.input.extended = e["extended"].get<bool>();
  }
  if (e.contains("at_ms")) {
    // Bounded, so that a script cannot hold the harness for long.
    if (!number("at_ms", 60000)) return bad("\"at_ms\" must be an integer from 0 to 60000");
    s.at = std::chrono::milliseconds(*number("at_ms", 60000));
  }
  return s;
}

// A whole number without a fraction, so sizes read as 266 rather than 266.0.
nlohmann::ordered_json number(double v) {
  if (std::trunc(v) == v && std::abs(v) < 9.0e15) return static_cast<std::int64_t>(v);
  return v;
}

nlohmann::ordered_json optional_int(const std::optional<std::int32_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json read_windows(const platform::sim::SimWebViewWindows& windows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [label, w] : windows.windows()) {
    const platform::WebViewWindowOptions& s = w.options;
    nlohmann::ordered_json flags = nlohmann::ordered_json::object();
    flags["resizable"] = s.resizable;
    flags["minimizable"] = s.minimizable;
    flags["maximizable"] = s.maximizable;
    flags["closable"] = s.closable;
    flags["decorations"] = s.decorations;
    flags["shadow"] = s.shadow;
    flags["transparent"] = s.transparent;
    flags["always_on_top"] = s.always_on_top;
    flags["focused"] = s.focused;
    flags["focusable"] = s.focusable;
    flags["skip_taskbar"] = s.skip_taskbar;
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    one["label"] = label;
    one["page"] = s.page;
    one["title"] = s.title;
    one["visible"] = w.visible;
    one["x"] = optional_int(w.x);
    one["y"] = optional_int(w.y);
    one["width"] = number(w.width);
    one["height"] = number(w.height);
    one["flags"] = std::move(flags);
    one["data_directory"] = s.data_directory ? nlohmann::ordered_json(s.data_directory->string())
                                             : nlohmann::ordered_json(nullptr);
    one["topmost_raises"] = w.topmost_raises;
    one["min_width"] = s.min_width ? nlohmann::ordered_json(number(*s.min_width)) : nlohmann::ordered_json(nullptr);
    one["min_height"] = s.min_height ? nlohmann::ordered_json(number(*s.min_height)) : nlohmann::ordered_json(nullptr);
    one["minimized"] = w.minimized;
    one["focus_requests"] = w.focus_requests;
    one["theme"] = !w.theme ? nlohmann::ordered_json(nullptr)
                            : nlohmann::ordered_json(*w.theme == platform::WindowTheme::Dark ? "dark" : "light");
    out.push_back(std::move(one));
  }
  return out;
}

nlohmann::ordered_json monitor_json(const platform::Monitor& m) {
  return {{"name", m.name},
          {"x", m.x},
          {"y", m.y},
          {"width", m.width},
          {"height", m.height},
          {"scale", number(m.scale)},
          {"work_area", {{"x", m.work_x}, {"y", m.work_y}, {"width", m.work_width}, {"height", m.work_height}}}};
}

std::expected<platform::Monitor, std::string> read_monitor(const nlohmann::json& j) {
  if (!j.is_object()) return std::unexpected(std::string("a monitor must be an object"));
  platform::Monitor m;
  auto int_field = [](const nlohmann::json& o, const char* key, auto& out, auto lo, auto hi) -> std::optional<std::string> {
    if (!o.contains(key) || !o[key].is_number_integer())
      return fmt::format("monitor field `{}` must be an integer", key);
    auto v = o[key].get<std::int64_t>();
    if (v < static_cast<std::int64_t>(lo) || v > static_cast<std::int64_t>(hi))
      return fmt::format("monitor field `{}` is out of range", key);
    out = static_cast<std::remove_reference_t<decltype(out)>>(v);
    return std::nullopt;
  };
  if (auto e = int_field(j, "x", m.x, INT32_MIN, INT32_MAX)) return std::unexpected(*e);
  if (auto e = int_field(j, "y", m.y, INT32_MIN, INT32_MAX)) return std::unexpected(*e);
  if (auto e = int_field(j, "width", m.width, 0, UINT32_MAX)) return std::unexpected(*e);
  if (auto e = int_field(j, "height", m.height, 0, UINT32_MAX)) return std::unexpected(*e);
  if (j.contains("work_area")) {
    const nlohmann::json& w = j["work_area"];
    if (!w.is_object()) return std::unexpected(std::string("monitor field `work_area` must be an object"));
    if (auto e = int_field(w, "x", m.work_x, INT32_MIN, INT32_MAX)) return std::unexpected(*e);
    if (auto e = int_field(w, "y", m.work_y, INT32_MIN, INT32_MAX)) return std::unexpected(*e);
    if (auto e = int_field(w, "width", m.work_width, 0, UINT32_MAX)) return std::unexpected(*e);
    if (auto e = int_field(w, "height", m.work_height, 0, UINT32_MAX)) return std::unexpected(*e);
  }
  if (j.contains("scale")) {
    if (!j["scale"].is_number()) return std::unexpected(std::string("monitor field `scale` must be a number"));
    m.scale = j["scale"].get<double>();
  }
  if (j.contains("name")) {
    if (!j["name"].is_string()) return std::unexpected(std::string("monitor field `name` must be a string"));
    m.name = j["name"].get<std::string>();
  }
  return m;
}

nlohmann::ordered_json read_monitors(const platform::sim::SimDisplay& display) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& m : display.configured_monitors()) list.push_back(monitor_json(m));
  auto primary = display.primary_index();
  return {{"monitors", std::move(list)},
          {"primary", primary ? nlohmann::ordered_json(*primary) : nlohmann::ordered_json(nullptr)}};
}

// The host error kinds a script can name for a microphone fault.
std::optional<platform::HostErrorKind> host_error_kind(const std::string& name) {
  using K = platform::HostErrorKind;
  static const std::pair<const char*, K> kinds[] = {{"DeviceBusy", K::DeviceBusy},
                                                    {"DeviceNotAvailable", K::DeviceNotAvailable},
                                                    {"PermissionDenied", K::PermissionDenied},
                                                    {"StreamInvalidated", K::StreamInvalidated},
                                                    {"BackendError", K::BackendError}};
  for (const auto& [n, k] : kinds)
    if (name == n) return k;
  return std::nullopt;
}

// {"kind":"DeviceBusy","message":"…"} (the message may be left out).
std::expected<platform::HostError, std::string> read_host_error(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string())
    return std::unexpected(fmt::format("\"{}\" must be {{\"kind\":…,\"message\":…}}", key));
  auto kind = host_error_kind(j["kind"].get<std::string>());
  if (!kind) return std::unexpected(fmt::format("unknown host error kind `{}`", j["kind"].get<std::string>()));
  platform::HostError error{*kind, std::nullopt};
  if (j.contains("message")) {
    if (!j["message"].is_string()) return std::unexpected(fmt::format("\"{}\".message must be a string", key));
    error.message = j["message"].get<std::string>();
  }
  return error;
}

// The most audio one `pump` may ask for: a minute at 16 kHz.
constexpr std::uint64_t kMaxPumpFrames = 60 * 16000;

nlohmann::ordered_json cursor_json(const std::optional<platform::ScreenPoint>& p) {
  if (!p) return nullptr;
  return {{"x", p->x}, {"y", p->y}};
}

std::optional<feedback::TrayActivity> tray_activity_named(const std::string& name) {
  if (name == "idle") return feedback::TrayActivity::Idle;
  if (name == "recording") return feedback::TrayActivity::Recording;
  if (name == "transcribing") return feedback::TrayActivity::Transcribing;
  return std::nullopt;
}

std::optional<platform::TrayEvent::Button> tray_button_named(const std::string& name) {
  if (name == "left") return platform::TrayEvent::Button::Left;
  if (name == "right") return platform::TrayEvent::Button::Right;
  if (name == "middle") return platform::TrayEvent::Button::Middle;
  return std::nullopt;
}

}  // namespace

void register_sim_verbs(SimVerbs& verbs, const shell::App& app, const platform::sim::SimPlatform& sim) {
  // speak: {"text":"…"} hands a finished speak take's transcript over as the
  // dictation path does, on a "korva-speak" thread of its own (the end of
  // speech and the transcript both now); the answer is null.
  verbs.add("speak", [app](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string())
      return std::unexpected(std::string("\"text\" must be the transcript"));
    const SteadyTime now = app.clock().now();
    try {
      spawn_thread("korva-speak", [weak = app.downgrade(), text = args["text"].get<std::string>(), now] {
        if (shell::App live = weak.lock()) dictation::speak_routing(live)->write_transcript(text, now, now);
      }).detach();
    } catch (const std::exception& e) {
      return std::unexpected(std::string("no thread: ") + e.what());
    }
    return nlohmann::ordered_json(nullptr);
  });
  // clock: {"pin_wall_ms": N} holds the application's wall time at N ms since
  // 1970 (null lets it run again); the answer is the wall time in ms.
  verbs.add("clock", [app](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    auto clock = app.try_state<HarnessClock>();
    if (!clock) return std::unexpected(std::string("the harness clock is not in place"));
    if (args.is_object() && args.contains("pin_wall_ms")) {
      const nlohmann::json& at = args["pin_wall_ms"];
      if (at.is_null()) {
        clock->pin_wall(std::nullopt);
      } else if (at.is_number_unsigned()) {
        clock->pin_wall(WallTime{} + std::chrono::milliseconds(at.get<std::uint64_t>()));
      } else {
        return std::unexpected(std::string("\"pin_wall_ms\" must be a count of milliseconds or null"));
      }
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->wall_now().time_since_epoch()).count();
    return nlohmann::ordered_json{{"wall_ms", ms}};
  });
  // history_save: saves an entry as the dictation or the file transcription
  // does; the answer is the stored entry.
  verbs.add("history_save", [app](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    auto m = history_manager(app);
    if (!m) return std::unexpected(m.error());
    auto saved = (*m)->save_transcription(entry_to_save(args));
    if (!saved) return std::unexpected(saved.error().display());
    return history::to_json(*saved);
  });
  // history_update: stores a background transcription's outcome in an entry
  // as the background job does; the answer is the updated entry.
  verbs.add("history_update", [app](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    auto m = history_manager(app);
    if (!m) return std::unexpected(m.error());
    std::optional<history::LanguageOutcome> language;
    if (args.contains("language") && !args["language"].is_null()) {
      const nlohmann::json& l = args["language"];
      auto source = language_source(l, "source");
      if (!source) return std::unexpected(std::string("\"language\" needs a \"source\""));
      language = history::LanguageOutcome{optional_text(l, "code"), *source};
    }
    auto updated = (*m)->update_transcription(args.at("id").get<std::int64_t>(), args.at("text").get<std::string>(),
                                              optional_text(args, "post_processed_text"),
                                              optional_text(args, "post_process_prompt"), language);
    if (!updated) return std::unexpected(updated.error().display());
    return history::to_json(*updated);
  });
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

  // microphone: scripts one simulated microphone ("device", default "a"):
  // "play" a WAV file as its signal from the next frame on (then silence),
  // "pump" frames of its signal to its running streams, "fail_open" its next
  // opens with a host error (null: they succeed again), "stream_error" to its
  // running streams, and "break_starts": the next n recorders opened lose
  // their delivery thread. The answer is its running streams and every
  // successful build so far.
  verbs.add("microphone", [app, host = sim.audio_host](const nlohmann::json& args)
                              -> std::expected<nlohmann::ordered_json, std::string> {
    if (!args.is_object()) return std::unexpected(std::string("the arguments must be an object"));
    std::string device = "a";
    if (args.contains("device")) {
      if (!args["device"].is_string()) return std::unexpected(std::string("\"device\" must be a string"));
      device = args["device"].get<std::string>();
    }
    std::optional<std::optional<platform::HostError>> fail_open;
    std::optional<platform::HostError> stream_error;
    std::optional<std::uint64_t> pump;
    std::optional<std::uint32_t> break_starts;
    std::optional<platform::sim::SimSignal> play;
    for (const auto& [key, value] : args.items()) {
      if (key == "device") continue;
      if (key == "play") {
        if (!value.is_string()) return std::unexpected(std::string("\"play\" must be the path of a WAV file"));
        auto signal = platform::sim::SimSignal::wav_file(value.get<std::string>());
        if (!signal) return std::unexpected(signal.error());
        play = std::move(*signal);
        continue;
      }
      if (key == "pump") {
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > kMaxPumpFrames)
          return std::unexpected(fmt::format("\"pump\" must be a frame count up to {}", kMaxPumpFrames));
        pump = value.get<std::uint64_t>();
      } else if (key == "fail_open") {
        if (value.is_null()) {
          fail_open.emplace(std::nullopt);
        } else {
          auto e = read_host_error(value, key);
          if (!e) return std::unexpected(e.error());
          fail_open.emplace(*e);
        }
      } else if (key == "stream_error") {
        auto e = read_host_error(value, key);
        if (!e) return std::unexpected(e.error());
        stream_error = *e;
      } else if (key == "break_starts") {
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 100)
          return std::unexpected(std::string("\"break_starts\" must be a count up to 100"));
        break_starts = value.get<std::uint32_t>();
      } else {
        return std::unexpected(fmt::format("unknown microphone argument `{}`", key));
      }
    }
    if (break_starts) {
      auto faults = app.try_state<RecorderFaults>();
      if (!faults) return std::unexpected(std::string("no recorder faults in this harness"));
      faults->broken_deliveries = *break_starts;
    }
    if (play) host->set_signal(device, std::move(*play));
    if (fail_open) host->fail_build(device, *fail_open);
    if (stream_error) host->inject_error(device, *stream_error);
    if (pump) host->pump(device, *pump, 160);
    return nlohmann::ordered_json{{"running_streams", host->running_streams(device)}, {"builds", host->builds()}};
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

  // keys: {"events":[{"vk":162,"down":true},…]} replays the key events through
  // the key source, as the desktop would deliver them to the listening hooks;
  // the answer per event is "passed" or "swallowed".
  verbs.add("keys", [source = sim.key_source](const nlohmann::json& args)
                        -> std::expected<nlohmann::ordered_json, std::string> {
    if (!args.is_object() || !args.contains("events") || !args["events"].is_array())
      return std::unexpected(std::string("\"events\" must be an array"));
    std::vector<platform::sim::SimKeySource::Scripted> script;
    for (std::size_t i = 0; i < args["events"].size(); ++i) {
      auto s = scripted_key(args["events"][i], i);
      if (!s) return std::unexpected(s.error());
      script.push_back(*s);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (platform::Verdict v : source->replay(script)) out.push_back(v == platform::Verdict::Swallow ? "swallowed" : "passed");
    return out;
  });

  // key_source: {"fail_open":"no display"} makes every later tap of the key
  // source fail to install (null: install again); the value (also for {}) is
  // {"open_taps":N}, the taps installed now.
  verbs.add("key_source", [source = sim.key_source](const nlohmann::json& args)
                              -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("fail_open")) {
      const nlohmann::json& error = args["fail_open"];
      if (!error.is_null() && !error.is_string())
        return std::unexpected(std::string("\"fail_open\" must be a string or null"));
      source->fail_open(error.is_null() ? std::nullopt
                                        : std::optional(platform::TapError{platform::TapError::Part::Keyboard,
                                                                           error.get<std::string>()}));
    }
    return nlohmann::ordered_json{{"open_taps", source->open_taps()}};
  });

  // key_injections: {} — every key injected into the key source so far, in
  // order, as {"vk","down","tag"} (tag 0: plain input, such as the Alt menu mask).
  verbs.add("key_injections", [source = sim.key_source](const nlohmann::json&)
                                  -> std::expected<nlohmann::ordered_json, std::string> {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const platform::InjectedKey& k : source->injected())
      out.push_back(nlohmann::ordered_json{{"vk", k.vk}, {"down", k.down}, {"tag", k.tag}});
    return out;
  });

  // global_shortcuts: {"refuse":{"ctrl+alt+r":"held by another program"}}
  // makes the system refuse those combinations from now on (null: accept them
  // again); the value (also for {}) lists the registered shortcuts in the
  // service's text form, in registration order.
  verbs.add("global_shortcuts", [service = sim.global_shortcuts](const nlohmann::json& args)
                                    -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("refuse")) {
      const nlohmann::json& refuse = args["refuse"];
      if (!refuse.is_object()) return std::unexpected(std::string("\"refuse\" must be an object"));
      for (const auto& [text, error] : refuse.items()) {
        auto shortcut = platform::parse_global_shortcut(text);
        if (!shortcut) return std::unexpected(shortcut.error().display());
        if (!error.is_null() && !error.is_string())
          return std::unexpected(fmt::format("refusal of `{}` must be a string or null", text));
        service->refuse(*shortcut, error.is_null() ? std::nullopt : std::optional(error.get<std::string>()));
      }
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const platform::GlobalShortcut& s : service->registered()) out.push_back(platform::global_shortcut_text(s));
    return out;
  });

  // global_shortcut_fire: {"shortcut":"ctrl+space","state":"pressed"} presses
  // (or "released" releases) the combination on the desktop; the value is
  // whether a registration received it.
  verbs.add("global_shortcut_fire", [service = sim.global_shortcuts](const nlohmann::json& args)
                                        -> std::expected<nlohmann::ordered_json, std::string> {
    if (!args.is_object() || !args.contains("shortcut") || !args["shortcut"].is_string())
      return std::unexpected(std::string("\"shortcut\" must be a string"));
    auto shortcut = platform::parse_global_shortcut(args["shortcut"].get<std::string>());
    if (!shortcut) return std::unexpected(shortcut.error().display());
    std::string state = args.value("state", std::string());
    if (state != "pressed" && state != "released")
      return std::unexpected(std::string("\"state\" must be \"pressed\" or \"released\""));
    return nlohmann::ordered_json(service->fire(
        *shortcut, state == "pressed" ? platform::ShortcutState::Pressed : platform::ShortcutState::Released));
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

  // windows: every web-view window by label, with its visibility, position
  // (null until placed), size and builder flags. {"create":{"label":…,
  // "page":…,"visible":…}} first builds a window as the window layer would
  // (the main window, which the harness does not create), {"show":label} and
  // {"hide":label} change one's visibility as the person or the shell would.
  verbs.add("windows", [windows = sim.windows](const nlohmann::json& args)
                           -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("create")) {
      const nlohmann::json& c = args["create"];
      if (!c.is_object() || !c.contains("label") || !c["label"].is_string())
        return std::unexpected(std::string("\"create\" needs a string \"label\""));
      platform::WebViewWindowOptions options;
      options.label = c["label"].get<std::string>();
      if (c.contains("page")) {
        if (!c["page"].is_string()) return std::unexpected(std::string("\"page\" must be a string"));
        options.page = c["page"].get<std::string>();
      }
      if (c.contains("visible")) {
        if (!c["visible"].is_boolean()) return std::unexpected(std::string("\"visible\" must be true or false"));
        options.visible = c["visible"].get<bool>();
      }
      if (auto r = windows->create(options); !r) return std::unexpected(r.error());
    }
    for (const char* key : {"show", "hide", "minimize", "close"}) {
      if (!args.contains(key)) continue;
      if (!args[key].is_string()) return std::unexpected(fmt::format("\"{}\" must be a window label", key));
      std::string label = args[key].get<std::string>();
      std::string_view k = key;
      std::expected<void, platform::WindowError> r;
      if (k == "show") r = windows->show(label);
      if (k == "hide") r = windows->hide(label);
      if (k == "minimize") r = windows->minimize(label);
      if (k == "close") {
        if (auto closed = windows->request_close(label); !closed) r = std::unexpected(closed.error());
      }
      if (!r) return std::unexpected(r.error().display());
    }
    if (args.contains("theme_changed")) {
      const nlohmann::json& t = args["theme_changed"];
      if (!t.is_object() || !t.contains("label") || !t["label"].is_string() || !t.contains("theme") ||
          !(t["theme"] == "light" || t["theme"] == "dark"))
        return std::unexpected(std::string("\"theme_changed\" must be {\"label\":…,\"theme\":\"light\"|\"dark\"}"));
      auto theme = t["theme"] == "dark" ? platform::WindowTheme::Dark : platform::WindowTheme::Light;
      if (auto r = windows->change_theme(t["label"].get<std::string>(), theme); !r)
        return std::unexpected(r.error().display());
    }
    return read_windows(*windows);
  });

  // page_scripts: the scripts every page runs before its own, in order.
  verbs.add("page_scripts", [windows = sim.windows](const nlohmann::json&)
                                -> std::expected<nlohmann::ordered_json, std::string> {
    return nlohmann::ordered_json(windows->page_scripts());
  });

  // autostart: {"fail":"text"} makes the start at login fail (null: succeed
  // again); the answer (also for {}) is {"enabled":…,"calls":[true|false…]}.
  verbs.add("autostart", [launch = sim.launch_at_login](const nlohmann::json& args)
                             -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("fail")) {
      if (!args["fail"].is_string() && !args["fail"].is_null())
        return std::unexpected(std::string("\"fail\" must be a text or null"));
      launch->set_failure(args["fail"].is_null() ? std::nullopt : std::optional(args["fail"].get<std::string>()));
    }
    return nlohmann::ordered_json{{"enabled", launch->enabled()}, {"calls", launch->calls()}};
  });

  // log_levels: the file log level (error 1 … trace 5) and the debug flag in force.
  verbs.add("log_levels", [](const nlohmann::json&) -> std::expected<nlohmann::ordered_json, std::string> {
    return nlohmann::ordered_json{{"file_level", log::file_log_level()}, {"debug", log::debug_flag()}};
  });

  // tray: the tray icon as shown: picture, tooltip, menu tree and the number
  // of changes that took.
  verbs.add("tray", [tray = sim.tray](const nlohmann::json&) -> std::expected<nlohmann::ordered_json, std::string> {
    return tray->dump();
  });

  // tray_click: {"item":"quit"} chooses a menu item, {"icon":"left","double":false}
  // clicks the icon; the answer says whether a handler received the click.
  // {"item":…,"unchecked":true} delivers the id even when the menu has no such
  // enabled item (a click that raced a menu change).
  verbs.add("tray_click", [tray = sim.tray](const nlohmann::json& args)
                              -> std::expected<nlohmann::ordered_json, std::string> {
    std::expected<bool, std::string> delivered;
    if (args.contains("item")) {
      if (!args["item"].is_string()) return std::unexpected(std::string("\"item\" must be a string"));
      if (args.contains("unchecked") && !args["unchecked"].is_boolean())
        return std::unexpected(std::string("\"unchecked\" must be true or false"));
      delivered = args.value("unchecked", false) ? tray->send_menu_event(args["item"].get<std::string>())
                                                 : tray->click_menu(args["item"].get<std::string>());
    } else if (args.contains("icon")) {
      auto button = args["icon"].is_string() ? tray_button_named(args["icon"].get<std::string>()) : std::nullopt;
      if (!button) return std::unexpected(std::string("\"icon\" must be \"left\", \"right\" or \"middle\""));
      if (args.contains("double") && !args["double"].is_boolean())
        return std::unexpected(std::string("\"double\" must be true or false"));
      delivered = tray->click_icon(*button, args.value("double", false));
    } else {
      return std::unexpected(std::string("give \"item\" or \"icon\""));
    }
    if (!delivered) return std::unexpected(delivered.error());
    return nlohmann::ordered_json{{"delivered", *delivered}};
  });

  // tray_activity: {"set":"recording"} sets the dictation activity the tray
  // shows, as the dictation does, and refreshes the tray.
  verbs.add("tray_activity", [app](const nlohmann::json& args) -> std::expected<nlohmann::ordered_json, std::string> {
    auto activity = args.contains("set") && args["set"].is_string()
                        ? tray_activity_named(args["set"].get<std::string>())
                        : std::nullopt;
    if (!activity)
      return std::unexpected(std::string("\"set\" must be \"idle\", \"recording\" or \"transcribing\""));
    feedback::set_tray_activity(app, *activity);
    return nullptr;
  });

  // theme: {"set":{"light":true}} sets the system theme (null: the system
  // holds no readable setting); the answer (also for {}) is {"light":…}.
  verbs.add("theme", [system = sim.system_settings](const nlohmann::json& args)
                         -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      if (!set.is_object() || !set.contains("light") || !(set["light"].is_boolean() || set["light"].is_null()))
        return std::unexpected(std::string("\"set\" must be {\"light\":true|false|null}"));
      system->set_light_theme(set["light"].is_null() ? std::nullopt : std::optional(set["light"].get<bool>()));
    }
    auto light = system->light_theme();
    return nlohmann::ordered_json{{"light", light ? nlohmann::ordered_json(*light) : nlohmann::ordered_json(nullptr)}};
  });

  // monitors: {"set":[{"name":"A","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,
  // "work_area":{"x":0,"y":0,"width":1920,"height":1040}}],"primary":0}
  // replaces the monitors (primary: an index, or null for none); the answer
  // (also for {}) is the monitors and the primary index.
  verbs.add("monitors", [display = sim.display](const nlohmann::json& args)
                            -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      if (!set.is_array()) return std::unexpected(std::string("\"set\" must be an array of monitors"));
      std::vector<platform::Monitor> monitors;
      for (const auto& j : set) {
        auto m = read_monitor(j);
        if (!m) return std::unexpected(m.error());
        monitors.push_back(std::move(*m));
      }
      std::optional<std::size_t> primary;
      if (args.contains("primary") && !args["primary"].is_null()) {
        if (!args["primary"].is_number_unsigned() || args["primary"].get<std::size_t>() >= monitors.size())
          return std::unexpected(std::string("\"primary\" must be the index of a monitor or null"));
        primary = args["primary"].get<std::size_t>();
      }
      display->set_monitors(std::move(monitors), primary);
    }
    return read_monitors(*display);
  });

  // cursor: {"set":{"x":10,"y":20}} or {"set":null} (no cursor position); the
  // answer is the cursor position or null.
  verbs.add("cursor", [display = sim.display](const nlohmann::json& args)
                          -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      if (set.is_null()) {
        display->set_cursor(std::nullopt);
      } else {
        if (!set.is_object() || !set.contains("x") || !set.contains("y") || !set["x"].is_number_integer() ||
            !set["y"].is_number_integer())
          return std::unexpected(std::string("\"set\" must be {\"x\":N,\"y\":N} or null"));
        display->set_cursor(platform::ScreenPoint{set["x"].get<std::int32_t>(), set["y"].get<std::int32_t>()});
      }
    }
    return cursor_json(display->cursor_position());
  });

  // caret: {"set":{"x":10,"y":20}} puts the focused window's text caret
  // there, {"set":null} leaves none (the start); the value is the caret or null.
  verbs.add("caret", [caret = sim.caret](const nlohmann::json& args)
                         -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      if (set.is_null()) {
        caret->set(std::nullopt);
      } else {
        if (!set.is_object() || !set.contains("x") || !set.contains("y") || !set["x"].is_number_integer() ||
            !set["y"].is_number_integer())
          return std::unexpected(std::string("\"set\" must be {\"x\":N,\"y\":N} or null"));
        caret->set(platform::ScreenPoint{set["x"].get<std::int32_t>(), set["y"].get<std::int32_t>()});
      }
    }
    return cursor_json(caret->caret_position());
  });

  // text_scale: {"set":150} or {"set":null} (the system holds no value); the
  // answer is the text size in percent or null.
  verbs.add("text_scale", [display = sim.display](const nlohmann::json& args)
                              -> std::expected<nlohmann::ordered_json, std::string> {
    if (args.contains("set")) {
      const nlohmann::json& set = args["set"];
      if (set.is_null()) {
        display->set_text_scale_percent(std::nullopt);
      } else {
        if (!set.is_number_unsigned() || set.get<std::uint64_t>() > UINT32_MAX)
          return std::unexpected(std::string("\"set\" must be a percentage or null"));
        display->set_text_scale_percent(set.get<std::uint32_t>());
      }
    }
    auto v = display->text_scale_percent();
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  });

  register_output_verbs(verbs, sim);
  register_desktop_verbs(verbs, sim);
  register_screen_verbs(verbs, sim);
}

}  // namespace korva::harness
