#include <cstdint>
#include <optional>
#include <string>

#include "ipc/wire.h"
#include "settings/app_state.h"
#include "settings/commands.h"
#include "shortcut/bindings.h"
#include "shortcut/commands.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/recording_mode.h"
#include "shortcut/secure_input.h"

namespace korva::ipc {

namespace {
constexpr std::string_view kShortcutModule = "src/shortcut";
constexpr std::string_view kSecureInputModule = "src/secure_input";
SchemaType prim(PrimitiveKind k) { return SchemaType::prim(k); }
SchemaType texts() { return SchemaType::list(prim(PrimitiveKind::String)); }
}  // namespace

template <>
struct Wire<shortcut::BindingResponse> {
  static SchemaType schema(TypeRegistry& types) {
    auto id = TypeIdentity::of(kShortcutModule, "BindingResponse");
    return types.define(id, "", kShortcutModule, [&](TypeRegistry& r) {
      return structure(id, {field("success", prim(PrimitiveKind::Bool)),
                            field("binding", SchemaType::nullable(Wire<settings::ShortcutBinding>::schema(r))),
                            field("error", SchemaType::nullable(prim(PrimitiveKind::String)))});
    });
  }
};

template <>
struct Wire<shortcut::ImplementationChangeResult> {
  static SchemaType schema(TypeRegistry& types) {
    auto id = TypeIdentity::of(kShortcutModule, "ImplementationChangeResult");
    return types.define(id, "", kShortcutModule, [&](TypeRegistry&) {
      return structure(id, {field("success", prim(PrimitiveKind::Bool)), field("reset_bindings", texts())});
    });
  }
};

template <>
struct Wire<shortcut::SecureInputStatus> {
  static SchemaType schema(TypeRegistry& types) {
    auto id = TypeIdentity::of(kSecureInputModule, "SecureInputStatus");
    return types.define(id, "", kSecureInputModule, [&](TypeRegistry&) {
      return structure(id, {field("enabled", prim(PrimitiveKind::Bool)),
                            field("sustained", prim(PrimitiveKind::Bool)),
                            field("culprit_pid", SchemaType::nullable(prim(PrimitiveKind::Int64))),
                            field("culprit_name", SchemaType::nullable(prim(PrimitiveKind::String))),
                            field("fallback_active", prim(PrimitiveKind::Bool)),
                            field("covered_bindings", texts()),
                            field("degraded_bindings", texts()),
                            field("uncovered_bindings", texts()),
                            field("recorder_blocked", prim(PrimitiveKind::Bool))});
    });
  }
};

template <>
struct Wire<shortcut::KeyboardDiagnosticReport> {
  // Never produced here; the pages' bindings still describe it.
  static nlohmann::json encode(const shortcut::KeyboardDiagnosticReport& r) {
    return {{"secure_input_enabled", r.secure_input_enabled}, {"key_down", r.key_down}, {"key_up", r.key_up},
            {"flags_changed", r.flags_changed}, {"mouse", r.mouse}, {"duration_ms", r.duration_ms}};
  }
  static SchemaType schema(TypeRegistry& types) {
    auto id = TypeIdentity::of(kSecureInputModule, "KeyboardDiagnosticReport");
    return types.define(id, "", kSecureInputModule, [&](TypeRegistry&) {
      return structure(id, {field("secure_input_enabled", prim(PrimitiveKind::Bool)),
                            field("key_down", prim(PrimitiveKind::Uint64)),
                            field("key_up", prim(PrimitiveKind::Uint64)),
                            field("flags_changed", prim(PrimitiveKind::Uint64)),
                            field("mouse", prim(PrimitiveKind::Uint64)),
                            field("duration_ms", prim(PrimitiveKind::Uint64))});
    });
  }
};

}  // namespace korva::ipc

namespace korva::shortcut {

void register_binding_commands(ipc::Registry& registry) {
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::Prewritten;
  using ipc::Unit;
  using Response = Prewritten<BindingResponse>;
  auto respond = [](std::expected<BindingResponse, std::string> r) -> Fallible<Response> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Response{to_json_text(*r)};
  };
  auto unit = [](ShortcutResult r) -> Fallible<Unit> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Unit{};
  };

  registry.add({"change_binding", Kind::Sync, ""},
               ipc::params(ipc::app(), ipc::arg<std::string>("id"), ipc::arg<std::string>("binding")),
               [respond](shell::App app, std::string id, std::string text) {
                 return respond(change_binding(app, id, text));
               });
  registry.add({"reset_binding", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::string>("id")),
               [respond](shell::App app, std::string id) { return respond(reset_binding(app, id)); });

  registry.add({"change_keyboard_implementation_setting", Kind::Sync, ""},
               ipc::params(ipc::app(), ipc::arg<std::string>("implementation")),
               [](shell::App app, std::string text) -> Fallible<Prewritten<ImplementationChangeResult>> {
                 auto r = change_keyboard_implementation(app, text);
                 if (!r) return std::unexpected(std::move(r.error()));
                 return Prewritten<ImplementationChangeResult>{to_json_text(*r)};
               });
  registry.add({"get_keyboard_implementation", Kind::Sync, ""}, ipc::params(ipc::app()), [](shell::App app) {
    return std::string(settings::stored_name(settings::get_settings(app).keyboard_implementation));
  });

  registry.add({"start_pelto_keys_recording", Kind::Sync, ""},
               ipc::params(ipc::app(), ipc::arg<std::string>("binding_id")),
               [unit](shell::App app, std::string binding_id) {
                 return unit(start_pelto_keys_recording(app, binding_id));
               });
  registry.add({"stop_pelto_keys_recording", Kind::Sync, ""}, ipc::params(ipc::app()),
               [unit](shell::App app) { return unit(stop_pelto_keys_recording(app)); });
  registry.add({"get_secure_input_status", Kind::Sync, ""}, ipc::params(), [] {
    return Prewritten<SecureInputStatus>{to_json_text(secure_input_status())};
  });
  registry.add({"run_keyboard_diagnostic", Kind::Async, ""},
               ipc::params(ipc::arg<std::optional<std::uint64_t>>("duration_secs")),
               [](std::optional<std::uint64_t>) -> Fallible<KeyboardDiagnosticReport> {
                 return std::unexpected(std::string(kDiagnosticUnsupported));
               });
}

}  // namespace korva::shortcut
