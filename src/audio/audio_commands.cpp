/*
 * Provides the audio IPC commands and the wire schemas of the types they exchange. The ipc half
 * describes each type in a TypeRegistry. The audio half turns capture devices, output names and
 * consent values into records for the page. It runs blocking work through a wrapper that turns
 * exceptions into "audio task join failed" messages, and it writes settings through AudioContext.
 * register_audio_commands binds each command name to one of these functions, using the shared
 * AudioContext stored under "audio". Device lists, permission status and custom sounds are
 * rendered as JSON text before they are returned.
 */
#include "audio/audio_commands.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "capture/host_backend.h"

namespace korva::ipc {

namespace {
constexpr std::string_view kModule = "src/audio";
SchemaType prim(PrimitiveKind k) { return SchemaType::prim(k); }
}  // namespace

SchemaType Wire<audio::PermissionAccess>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "PermissionAccess");
  return types.define(id, "", [&](TypeRegistry&) {
    // The enum values are spelled in lower case, the same spelling access_text writes into the
    // JSON.
    return plain_enum(id, {{"allowed", ""}, {"denied", ""}, {"unknown", ""}});
  });
}

SchemaType Wire<audio::AudioDevice>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "AudioDevice");
  return types.define(id, "", [&](TypeRegistry&) {
    return structure(id, {field("index", prim(PrimitiveKind::String)), field("name", prim(PrimitiveKind::String)),
                          field("is_default", prim(PrimitiveKind::Bool))});
  });
}

SchemaType Wire<audio::WindowsMicrophonePermissionStatus>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "WindowsMicrophonePermissionStatus");
  return types.define(id, "", [&](TypeRegistry& r) {
    // Each access field gets the PermissionAccess schema through the registry handed to the
    // builder, so the nested type is defined in that same registry.
    auto access = [&] { return Wire<audio::PermissionAccess>::schema(r); };
    return structure(id, {field("supported", prim(PrimitiveKind::Bool)), field("overall_access", access()),
                          field("device_access", access()), field("app_access", access()),
                          field("desktop_app_access", access())});
  });
}

SchemaType Wire<audio::CustomSounds>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kModule, "CustomSounds");
  return types.define(id, "", [&](TypeRegistry&) {
    return structure(id, {field("start", prim(PrimitiveKind::Bool)), field("stop", prim(PrimitiveKind::Bool))});
  });
}

}  // namespace korva::ipc

namespace korva::audio {

namespace {

constexpr std::string_view kTarget = "korva_app_lib::commands::audio";

std::string_view access_text(PermissionAccess a) {
  switch (a) {
    case PermissionAccess::Allowed: return "allowed";
    case PermissionAccess::Denied: return "denied";
    case PermissionAccess::Unknown: return "unknown";
  }
  // Reached only for a value outside the three enumerators.
  return "unknown";
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII A to Z is folded; every other byte must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::expected<std::vector<capture::InputDevice>, std::string> list_devices(const AudioContext& ctx) {
  // When the context has no backend, the capture module's default listing is used.
  auto list = ctx.backend ? capture::list_input_devices(*ctx.backend) : capture::list_input_devices();
  if (!list) return std::unexpected(fmt::format("Failed to list audio devices: {}", list.error().display()));
  return std::move(*list);
}

// Runs a command's blocking work; a failure that escapes it is a join failure.
template <class F>
auto blocking(F&& work) -> decltype(work()) {
  // Errors that work returns pass through untouched; only thrown ones become join failures, and
  // anything not derived from std::exception gets the fixed "task panicked" text.
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("audio task join failed: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("audio task join failed: task panicked"));
  }
}

}  // namespace

std::optional<std::string> device_setting_from_page(const std::string& device_name) {
  // The page's "default" maps to no stored device, and device_setting_for_page maps that back; the
  // comparison here is case-sensitive.
  if (device_name == "default") return std::nullopt;
  return device_name;
}

std::string device_setting_for_page(const std::optional<std::string>& stored) { return stored.value_or("default"); }

std::vector<AudioDevice> microphone_list(const std::vector<capture::InputDevice>& devices) {
  // The list always starts with a synthetic Default entry, the only one marked default; monitor
  // devices and devices with an empty id are left out.
  std::vector<AudioDevice> out{{"default", "Default", true}};
  for (const auto& d : devices) {
    if (d.is_monitor || d.id.empty()) continue;
    out.push_back({d.id, d.name, false});
  }
  return out;
}

std::vector<AudioDevice> output_device_list(const std::vector<std::optional<std::string>>& names) {
  std::vector<AudioDevice> out{{"default", "Default", true}};
  // Output devices are indexed by their position as text; for example, names {"A", none} give "0"
  // named A and "1" named Unknown after Default.
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back({std::to_string(i), names[i].value_or("Unknown"), false});
  return out;
}

std::uint16_t microphone_channels(const std::vector<capture::InputDevice>& devices, const std::string& name) {
  // "default" in any ASCII case picks the device flagged default, and any other name needs an
  // exact match with the first one winning; with no match or no channel count the answer is 1.
  bool want_default = ascii_iequals(name, "default");
  for (const auto& d : devices) {
    if (want_default ? d.is_default : d.name == name) return d.channels.value_or(1);
  }
  return 1;
}

PermissionAccess consent_access(const std::optional<std::string>& value) {
  if (!value) return PermissionAccess::Unknown;
  std::string v = *value;
  while (!v.empty() && v.back() == '\0') v.pop_back();
  if (ascii_iequals(v, "deny")) return PermissionAccess::Denied;
  if (ascii_iequals(v, "allow")) return PermissionAccess::Allowed;
  return PermissionAccess::Unknown;
}

WindowsMicrophonePermissionStatus permission_status(PermissionAccess device, PermissionAccess app,
                                                    PermissionAccess desktop) {
  // supported is always true here. The rules are checked in order: a denied device wins, then any
  // known desktop-app value decides, then a denied app, then an unknown device or app gives
  // Unknown, and only then Allowed. For example, device Allowed, app Denied and desktop Allowed
  // give Allowed.
  WindowsMicrophonePermissionStatus s{true, PermissionAccess::Allowed, device, app, desktop};
  if (device == PermissionAccess::Denied) s.overall_access = PermissionAccess::Denied;
  else if (desktop != PermissionAccess::Unknown) s.overall_access = desktop;
  else if (app == PermissionAccess::Denied) s.overall_access = PermissionAccess::Denied;
  else if (device == PermissionAccess::Unknown || app == PermissionAccess::Unknown)
    s.overall_access = PermissionAccess::Unknown;
  return s;
}

WindowsMicrophonePermissionStatus read_permission_status(const platform::MicrophoneConsentStore* store) {
  auto read = [&](platform::ConsentScope scope) {
    // Without a consent store every scope reads Unknown, which makes the overall result Unknown.
    return store ? consent_access(store->read_consent_value(scope)) : PermissionAccess::Unknown;
  };
  auto device = read(platform::ConsentScope::Machine);
  auto app = read(platform::ConsentScope::User);
  auto desktop = read(platform::ConsentScope::UserDesktopApps);
  return permission_status(device, app, desktop);
}

CustomSounds check_custom_sounds(const AudioContext& ctx) {
  auto exists = [&](std::string_view kind) {
    if (!ctx.data_dir) return false;
    auto dir = ctx.data_dir();
    if (!dir) return false;
    std::error_code ec;
    (void)std::filesystem::symlink_status(*dir / fmt::format("custom_{}.wav", kind), ec);
    return !ec;
  };
  bool start = exists("start");
  bool stop = exists("stop");
  return {start, stop};
}

void play_test_sound(const AudioContext& ctx, const std::string& sound_type) {
  // Only "start" and "stop" are accepted, and the flag passed on is true only for "stop".
  if (sound_type != "start" && sound_type != "stop") {
    log::warn(kTarget, "Unknown sound type: {}", sound_type);
    return;
  }
  // The test plays whether or not the feedback sounds are switched on.
  auto s = ctx.get_settings();
  // A missing callback or an empty path skips playback without reporting an error.
  if (!ctx.sound_file_path) return;
  auto path = ctx.sound_file_path(s.sound_theme, sound_type == "stop");
  if (path && ctx.play_sound_blocking) ctx.play_sound_blocking(*path);
}

std::expected<std::vector<AudioDevice>, std::string> get_available_microphones(const AudioContext& ctx) {
  return blocking([&]() -> std::expected<std::vector<AudioDevice>, std::string> {
    auto list = list_devices(ctx);
    if (!list) return std::unexpected(list.error());
    return microphone_list(*list);
  });
}

std::expected<std::vector<AudioDevice>, std::string> get_available_output_devices(const AudioContext& ctx) {
  return blocking([&]() -> std::expected<std::vector<AudioDevice>, std::string> {
    // With no output port the list holds only the Default entry.
    if (!ctx.output) return output_device_list({});
    auto names = ctx.output->output_devices();
    if (!names) return std::unexpected(fmt::format("Failed to list output devices: {}", names.error()));
    return output_device_list(*names);
  });
}

std::expected<std::uint16_t, std::string> get_microphone_channels(const AudioContext& ctx, const std::string& name) {
  return blocking([&]() -> std::expected<std::uint16_t, std::string> {
    auto list = list_devices(ctx);
    if (!list) return std::unexpected(list.error());
    return microphone_channels(*list, name);
  });
}

std::expected<void, std::string> change_airpods_mode_setting(const AudioContext& ctx, bool enabled) {
  auto r = blocking([&] { return ctx.manager->set_airpods_mode(enabled); });
  if (!r) {
    // Join failures are returned as they are, and other errors get a prefix naming the setting.
    if (r.error().starts_with("audio task join failed")) return r;
    return std::unexpected(fmt::format("Failed to update AirPods mode: {}", r.error()));
  }
  // The setting is stored only after the manager has accepted the change.
  ctx.update_settings([&](settings::AppSettings& s) { s.airpods_mode = enabled; });
  return {};
}

std::expected<void, std::string> set_selected_channel(const AudioContext& ctx, std::optional<std::uint16_t> channel) {
  auto r = blocking([&] { return ctx.manager->set_input_channel(channel); });
  if (!r) {
    if (r.error().starts_with("audio task join failed")) return r;
    return std::unexpected(fmt::format("Failed to update channel selection: {}", r.error()));
  }
  ctx.update_settings([&](settings::AppSettings& s) { s.selected_channel = channel; });
  return {};
}

std::expected<void, std::string> set_selected_microphone(const AudioContext& ctx, const std::string& device_name) {
  // Unlike AirPods mode and channel, the setting is written before the manager call and stays
  // written even when that call fails.
  ctx.update_settings([&](settings::AppSettings& s) { s.selected_microphone = device_setting_from_page(device_name); });
  auto r = blocking([&] { return ctx.manager->switch_microphone(); });
  if (!r) {
    if (r.error().starts_with("audio task join failed")) return r;
    return std::unexpected(fmt::format("Failed to update selected device: {}", r.error()));
  }
  return {};
}

std::expected<void, std::string> update_microphone_mode(const AudioContext& ctx, bool always_on) {
  // Also written before the manager call, so a failed mode update still leaves the new value
  // stored.
  ctx.update_settings([&](settings::AppSettings& s) { s.always_on_microphone = always_on; });
  auto r = blocking([&] {
    return ctx.manager->update_mode(always_on ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand);
  });
  if (!r) {
    if (r.error().starts_with("audio task join failed")) return r;
    return std::unexpected(fmt::format("Failed to update microphone mode: {}", r.error()));
  }
  return {};
}

std::string to_json_text(const std::vector<AudioDevice>& devices) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& d : devices) {
    nlohmann::ordered_json o;
    o["index"] = d.index;
    o["name"] = d.name;
    o["is_default"] = d.is_default;
    a.push_back(std::move(o));
  }
  // Invalid UTF-8 in device names is replaced with U+FFFD instead of throwing during the dump.
  return a.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json_text(const WindowsMicrophonePermissionStatus& s) {
  nlohmann::ordered_json o;
  o["supported"] = s.supported;
  o["overall_access"] = access_text(s.overall_access);
  o["device_access"] = access_text(s.device_access);
  o["app_access"] = access_text(s.app_access);
  o["desktop_app_access"] = access_text(s.desktop_app_access);
  return o.dump();
}

std::string to_json_text(const CustomSounds& c) {
  nlohmann::ordered_json o;
  o["start"] = c.start;
  o["stop"] = c.stop;
  return o.dump();
}

void register_audio_commands(ipc::Registry& reg) {
  using ipc::app;
  using ipc::arg;
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::params;
  using ipc::Prewritten;
  using ipc::state;
  using ipc::Unit;
  using Ctx = std::shared_ptr<AudioContext>;
  using Devices = Prewritten<std::vector<AudioDevice>>;
  // Adapts expected<void> results to the Fallible<Unit> that the registry handlers return.
  auto unit = [](std::expected<void, std::string> r) -> Fallible<Unit> {
    if (!r) return std::unexpected(r.error());
    return Unit{};
  };

  // Each handler receives the AudioContext registered under "audio" as a shared pointer, followed
  // by the named arguments in the listed order.
  reg.add({"update_microphone_mode", Kind::Async, ""}, params(state<AudioContext>("audio"), arg<bool>("always_on")),
          [unit](Ctx c, bool on) { return unit(update_microphone_mode(*c, on)); });
  // Answers from the stored setting, not from the manager's current mode.
  reg.add({"get_microphone_mode", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) -> Fallible<bool> { return c->get_settings().always_on_microphone; });
  reg.add({"get_windows_microphone_permission_status", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) {
            // A null consent store makes every scope Unknown.
            return Prewritten<WindowsMicrophonePermissionStatus>{to_json_text(read_permission_status(c->consent.get()))};
          });
  reg.add({"open_microphone_privacy_settings", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) -> Fallible<Unit> {
            // Desktops without such a page say so rather than answer success.
            if (!c->open_privacy_page)
              return std::unexpected(std::string("This platform has no microphone privacy settings page"));
            if (auto r = c->open_privacy_page(); !r)
              return std::unexpected(fmt::format("Failed to open the microphone privacy settings: {}", r.error()));
            return Unit{};
          });
  reg.add({"get_available_microphones", Kind::Async, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) -> Fallible<Devices> {
            auto r = get_available_microphones(*c);
            if (!r) return std::unexpected(r.error());
            // The devices go out as JSON text that is already rendered, wrapped in Prewritten.
            return Devices{to_json_text(*r)};
          });
  reg.add({"set_selected_microphone", Kind::Async, ""},
          params(state<AudioContext>("audio"), arg<std::string>("device_name")),
          [unit](Ctx c, std::string name) { return unit(set_selected_microphone(*c, name)); });
  reg.add({"get_selected_microphone", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) -> Fallible<std::string> { return device_setting_for_page(c->get_settings().selected_microphone); });
  reg.add({"get_available_output_devices", Kind::Async, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) -> Fallible<Devices> {
            auto r = get_available_output_devices(*c);
            if (!r) return std::unexpected(r.error());
            return Devices{to_json_text(*r)};
          });
  reg.add({"set_selected_output_device", Kind::Sync, ""},
          params(state<AudioContext>("audio"), arg<std::string>("device_name")),
          [](Ctx c, std::string name) -> Fallible<Unit> {
            // Only the stored setting changes; no output device is switched here.
            c->update_settings([&](settings::AppSettings& s) { s.selected_output_device = device_setting_from_page(name); });
            return Unit{};
          });
  reg.add({"get_selected_output_device", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) -> Fallible<std::string> {
            return device_setting_for_page(c->get_settings().selected_output_device);
          });
  reg.add({"play_test_sound", Kind::Async, ""}, params(state<AudioContext>("audio"), arg<std::string>("sound_type")),
          [](Ctx c, std::string type) { play_test_sound(*c, type); });
  reg.add({"check_custom_sounds", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) { return Prewritten<CustomSounds>{to_json_text(check_custom_sounds(*c))}; });
  reg.add({"set_clamshell_microphone", Kind::Sync, ""},
          params(state<AudioContext>("audio"), arg<std::string>("device_name")),
          [](Ctx c, std::string name) -> Fallible<Unit> {
            // As with the output device, only the stored setting changes.
            c->update_settings([&](settings::AppSettings& s) { s.clamshell_microphone = device_setting_from_page(name); });
            return Unit{};
          });
  reg.add({"get_clamshell_microphone", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) -> Fallible<std::string> {
            return device_setting_for_page(c->get_settings().clamshell_microphone);
          });
  reg.add({"is_recording", Kind::Sync, ""}, params(state<AudioContext>("audio")),
          [](Ctx c) { return c->manager->is_recording(); });
  reg.add({"get_microphone_channels", Kind::Async, ""},
          params(state<AudioContext>("audio"), arg<std::string>("device_name")),
          [](Ctx c, std::string name) -> Fallible<std::uint16_t> { return get_microphone_channels(*c, name); });
  reg.add({"set_selected_channel", Kind::Async, ""},
          params(state<AudioContext>("audio"), arg<std::optional<std::uint16_t>>("channel")),
          [unit](Ctx c, std::optional<std::uint16_t> ch) { return unit(set_selected_channel(*c, ch)); });
  reg.add({"change_airpods_mode_setting", Kind::Async, ""}, params(state<AudioContext>("audio"), arg<bool>("enabled")),
          [unit](Ctx c, bool on) { return unit(change_airpods_mode_setting(*c, on)); });
}

}  // namespace korva::audio
