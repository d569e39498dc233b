/*
 * Describes the wire schema of four result types from the shortcut and secure input code for the
 * IPC layer. It also registers the commands that change and reset bindings, switch the keyboard
 * implementation, record keys and report secure input status. Each schema is defined under a type
 * identity made of a module name and a type name, with optional field descriptions. Each handler
 * calls the matching shortcut function and turns an error string into std::unexpected. Structured
 * results are sent as JSON text written up front.
 */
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
// Module names used in the type identities; both report types from secure input use the second
// one.
constexpr std::string_view kShortcutModule = "src/shortcut";
constexpr std::string_view kSecureInputModule = "src/secure_input";
// Helpers so that each field's type reads as one short call; texts() is a list of strings.
SchemaType prim(PrimitiveKind k) { return SchemaType::prim(k); }
SchemaType texts() { return SchemaType::list(prim(PrimitiveKind::String)); }
}  // namespace

SchemaType Wire<shortcut::BindingResponse>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kShortcutModule, "BindingResponse");
  // The builder receives the registry, so the nested ShortcutBinding schema is defined through it
  // too; binding and error may be null.
  return types.define(id, "", [&](TypeRegistry& r) {
    return structure(id, {field("success", prim(PrimitiveKind::Bool)),
                          field("binding", SchemaType::nullable(Wire<settings::ShortcutBinding>::schema(r))),
                          field("error", SchemaType::nullable(prim(PrimitiveKind::String)))});
  });
}

SchemaType Wire<shortcut::ImplementationChangeResult>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kShortcutModule, "ImplementationChangeResult");
  // reset_bindings lists the binding ids that the change reset to their defaults.
  return types.define(id, " Result of changing keyboard implementation", [&](TypeRegistry&) {
    return structure(id, {field("success", prim(PrimitiveKind::Bool)),
                          field("reset_bindings", texts(),
                                " List of binding IDs that were reset to defaults due to incompatibility")});
  });
}

SchemaType Wire<shortcut::SecureInputStatus>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kSecureInputModule, "SecureInputStatus");
  return types.define(id, "", [&](TypeRegistry&) {
    // The status carries the live state, a sustained flag, the process held responsible, and the
    // binding ids sorted into covered, degraded and uncovered lists.
    return structure(
        id, {field("enabled", prim(PrimitiveKind::Bool), " Secure input is currently enabled (live check)"),
             field("sustained", prim(PrimitiveKind::Bool),
                   " Enabled continuously long enough to be considered stuck (not just a\n"
                   " password field gaining momentary focus)"),
             field("culprit_pid", SchemaType::nullable(prim(PrimitiveKind::Int32))),
             field("culprit_name", SchemaType::nullable(prim(PrimitiveKind::String))),
             field("fallback_active", prim(PrimitiveKind::Bool), " Carbon fallback registrations are currently active"),
             field("covered_bindings", texts(), " Binding ids shadow-registered with identical semantics"),
             field("degraded_bindings", texts(),
                   " Side-specific binding ids widened to match either side while shadowed"),
             field("uncovered_bindings", texts(),
                   " Binding ids that cannot fire at all (e.g. fn+key, registration failure)"),
             field("recorder_blocked", prim(PrimitiveKind::Bool),
                   " The user tried to record a shortcut while secure input was active.\n"
                   " Treated as user impact even when every binding is covered, so the\n"
                   " warning banner appears and explains why recording refused.")});
  });
}

SchemaType Wire<shortcut::KeyboardDiagnosticReport>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kSecureInputModule, "KeyboardDiagnosticReport");
  return types.define(id, "", [&](TypeRegistry&) {
    // Every counter is an unsigned 32-bit number. Only counts of key downs, key ups, flag changes
    // and mouse events are kept, plus the duration in milliseconds.
    auto u32 = [] { return prim(PrimitiveKind::Uint32); };
    return structure(id, {field("secure_input_enabled", prim(PrimitiveKind::Bool)),
                          field("culprit_pid", SchemaType::nullable(prim(PrimitiveKind::Int32))),
                          field("culprit_name", SchemaType::nullable(prim(PrimitiveKind::String))),
                          field("key_down", u32(), " Counts only \u2014 key identity is deliberately never captured."),
                          field("key_up", u32()), field("flags_changed", u32()), field("mouse", u32()),
                          field("duration_ms", u32())});
  });
}

}  // namespace korva::ipc

namespace korva::shortcut {

void register_binding_commands(ipc::Registry& registry) {
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::Prewritten;
  using ipc::Unit;
  using Response = Prewritten<BindingResponse>;
  // Turns a binding result into its JSON text, or moves the error string into the unexpected
  // value.
  auto respond = [](std::expected<BindingResponse, std::string> r) -> Fallible<Response> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Response{to_json_text(*r)};
  };
  // Used by commands with no data to return: success becomes Unit.
  auto unit = [](ShortcutResult r) -> Fallible<Unit> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Unit{};
  };

  // Takes the binding id and the new binding text; this command and reset_binding both answer with
  // a binding response.
  registry.add({"change_binding", Kind::Sync, ""},
               ipc::params(ipc::app(), ipc::arg<std::string>("id"), ipc::arg<std::string>("binding")),
               [respond](shell::App app, std::string id, std::string text) {
                 return respond(change_binding(app, id, text));
               });
  registry.add({"reset_binding", Kind::Sync, ""}, ipc::params(ipc::app(), ipc::arg<std::string>("id")),
               [respond](shell::App app, std::string id) { return respond(reset_binding(app, id)); });

  // The result lists the binding ids reset by the switch and is sent as prewritten JSON.
  registry.add({"change_keyboard_implementation_setting", Kind::Sync, ""},
               ipc::params(ipc::app(), ipc::arg<std::string>("implementation")),
               [](shell::App app, std::string text) -> Fallible<Prewritten<ImplementationChangeResult>> {
                 auto r = change_keyboard_implementation(app, text);
                 if (!r) return std::unexpected(std::move(r.error()));
                 return Prewritten<ImplementationChangeResult>{to_json_text(*r)};
               });
  // Answers with the stored name of the current keyboard implementation setting.
  registry.add({"get_keyboard_implementation", Kind::Sync, ""}, ipc::params(ipc::app()), [](shell::App app) {
    return std::string(settings::stored_name(settings::get_settings(app).keyboard_implementation));
  });

  // Starting and stopping recording return nothing on success.
  registry.add({"start_pelto_keys_recording", Kind::Sync, ""},
               ipc::params(ipc::app(), ipc::arg<std::string>("binding_id")),
               [unit](shell::App app, std::string binding_id) {
                 return unit(start_pelto_keys_recording(app, binding_id));
               });
  registry.add({"stop_pelto_keys_recording", Kind::Sync, ""}, ipc::params(ipc::app()),
               [unit](shell::App app) { return unit(stop_pelto_keys_recording(app)); });
  // Takes neither the app nor any arguments; the status is read when the command is called.
  registry.add({"get_secure_input_status", Kind::Sync, ""}, ipc::params(), [] {
    return Prewritten<SecureInputStatus>{to_json_text(secure_input_status())};
  });
  // Registered as asynchronous, but it always returns the unsupported error and ignores the
  // optional duration.
  registry.add({"run_keyboard_diagnostic", Kind::Async, ""},
               ipc::params(ipc::arg<std::optional<std::uint32_t>>("duration_secs")),
               [](std::optional<std::uint32_t>) -> Fallible<Prewritten<KeyboardDiagnosticReport>> {
                 return std::unexpected(std::string(kDiagnosticUnsupported));
               });
}

}  // namespace korva::shortcut
