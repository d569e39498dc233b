/*
 * Describes the speech engine's records for the pages and registers the IPC commands that read and
 * change them on the shared transcription manager. Each schema function defines its record in a
 * TypeRegistry under a module path and name, and builds nested records through the same registry.
 * The read commands turn each record into ordered JSON text and send it prewritten, so its field
 * order has to match the schema. The setting commands store the choice, raise the manager's reload
 * flag and clear the engine's GPU-unavailable mark, in that order.
 */
#include "transcription/commands.h"

#include <nlohmann/json.hpp>

#include "engine/supervisor/shared.h"
#include "settings/commands.h"
#include "transcription/language_status_command.h"

namespace korva::ipc {

namespace {

// The module paths that, together with each record's name, make up its TypeIdentity.
constexpr std::string_view kCommandsModule = "src/commands/transcription";
constexpr std::string_view kPolicyModule = "src/language_detection/policy";
constexpr std::string_view kManagerModule = "src/managers/transcription";

SchemaType prim(PrimitiveKind k) { return SchemaType::prim(k); }

}  // namespace

SchemaType Wire<transcription::GpuDeviceOption>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kManagerModule, "GpuDeviceOption");
  // The doc string is empty, so the page sees this record without a description.
  return types.define(id, "", [&](TypeRegistry&) {
    return structure(id, {field("id", prim(PrimitiveKind::String)), field("name", prim(PrimitiveKind::String)),
                          field("total_vram_mb", prim(PrimitiveKind::Size))});
  });
}

SchemaType Wire<transcription::AvailableAccelerators>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kManagerModule, "AvailableAccelerators");
  return types.define(id, "", [&](TypeRegistry& r) {
    // The device schema is built through the builder's registry `r`, so the nested record is
    // defined in the same registry as the list that holds it.
    return structure(id, {field("transcribe", SchemaType::list(prim(PrimitiveKind::String))),
                          field("gpu_devices", SchemaType::list(Wire<transcription::GpuDeviceOption>::schema(r)))});
  });
}

SchemaType Wire<transcription::ModelLoadStatus>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "ModelLoadStatus");
  return types.define(id, "", [&](TypeRegistry&) {
    // Nullable because to_json below writes null when no model is loaded.
    return structure(id, {field("is_loaded", prim(PrimitiveKind::Bool)),
                          field("current_model", SchemaType::nullable(prim(PrimitiveKind::String)))});
  });
}

SchemaType Wire<transcription::LanguageStatus::Reason>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kPolicyModule, "AutoUnavailableReason");
  return types.define(id, "", [&](TypeRegistry&) {
    // Variants are told apart by a "kind" field, and only "undetectable" carries data: the
    // languages the detector can't identify.
    return tagged_enum(
        id, "kind",
        {{"one_language", {}, " Only one of their languages (or only one at all) fits the model."},
         {"undetectable", {field("languages", SchemaType::list(prim(PrimitiveKind::String)))},
          " The detector can't identify these spoken languages."},
         {"no_match", {}, " None of their languages fit the model."}});
  });
}

SchemaType Wire<transcription::LanguageStatus>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kPolicyModule, "LanguageStatus");
  constexpr std::string_view kDoc =
      " What the language picker shows: the language a transcription will run in,\n"
      " or Auto when it's decided per transcription. Derived from [`plan`], so it\n"
      " can't disagree with what transcription does.";
  // The reason record is defined through the same registry, so "auto_unavailable" refers to it and
  // doesn't repeat it.
  return types.define(id, kDoc, [&](TypeRegistry& r) {
    auto text = [] { return prim(PrimitiveKind::String); };
    return tagged_enum(
        id, "kind",
        {{"selected", {field("language", text())}, " The language they picked."},
         {"auto", {}, " Decided per transcription: the model's own detection, or korva's."},
         {"detector_missing", {field("fallback", text())},
          " Auto needs korva's detector, which isn't downloaded; `fallback` (the\n"
          " first preferred language) is used until it is."},
         {"auto_unavailable",
          {field("language", text()), field("reason", Wire<transcription::LanguageStatus::Reason>::schema(r))},
          " Auto can't work here; `language` is used instead."}});
  });
}

}  // namespace korva::ipc

namespace korva::transcription {

namespace {

// The records keep their fields in declaration order on the wire.
std::string text_of(const nlohmann::ordered_json& j) {
  // Compact output with no indentation, and non-ASCII kept as UTF-8 rather than escaped; invalid
  // UTF-8 is replaced with U+FFFD instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json to_json(const AvailableAccelerators& a) {
  // Starting from array() makes an empty device list serialize as [] rather than null.
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const GpuDeviceOption& d : a.gpu_devices)
    devices.push_back({{"id", d.id}, {"name", d.name}, {"total_vram_mb", d.total_vram_mb}});
  return {{"transcribe", a.transcribe}, {"gpu_devices", std::move(devices)}};
}

nlohmann::ordered_json to_json(const ModelLoadStatus& s) {
  // An absent model becomes a JSON null, so the page always receives both keys.
  return {{"is_loaded", s.is_loaded},
          {"current_model", s.current_model ? nlohmann::ordered_json(*s.current_model) : nlohmann::ordered_json()}};
}

}  // namespace

void change_transcribe_accelerator_setting(TranscriptionManager& manager,
                                           settings::TranscribeAcceleratorSetting accelerator) {
  manager.host().update_settings([&](settings::AppSettings& s) { s.transcribe_accelerator = accelerator; });
  manager.reload_requested() = true;
  // The reason constant records which change cleared the mark; the GPU-device command passes its
  // own.
  manager.engine()->clear_gpu_unavailable(engine::kAcceleratorSettingChanged);
}

void change_transcribe_gpu_device(TranscriptionManager& manager, std::optional<std::string> device) {
  manager.host().update_settings([&](settings::AppSettings& s) { s.transcribe_gpu_device = std::move(device); });
  manager.reload_requested() = true;
  manager.engine()->clear_gpu_unavailable(engine::kGpuDeviceSettingChanged);
}

ModelLoadStatus get_model_load_status(const TranscriptionManager& manager) {
  auto current = manager.get_current_model();
  // Both fields come from the same optional, so is_loaded is true exactly when current_model is
  // set. For example, a loaded "base" gives {true, "base"}, and no model gives {false, null}.
  return {current.has_value(), std::move(current)};
}

LanguageStatus get_language_status(TranscriptionManager& manager, const std::string& model_id) {
  // Reads the current settings and the manager's model list on every call, so the status follows
  // setting changes without any caching here.
  return get_language_status(manager.host().get_settings(), manager.models(), model_id);
}

void register_transcription_commands(ipc::Registry& reg) {
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::Prewritten;
  using ipc::Unit;
  using Manager = std::shared_ptr<TranscriptionManager>;
  // Each command gets its own state parameter that resolves the manager registered under
  // "transcription_manager".
  auto manager = [] { return ipc::state<TranscriptionManager>("transcription_manager"); };

  reg.add({"change_transcribe_accelerator_setting", Kind::Sync, ""},
          ipc::params(manager(), ipc::arg<settings::TranscribeAcceleratorSetting>("accelerator")),
          [](Manager m, settings::TranscribeAcceleratorSetting value) -> Fallible<Unit> {
            // Storing the choice has no failure path here, so the command always returns Unit.
            change_transcribe_accelerator_setting(*m, value);
            return Unit{};
          });
  reg.add({"change_transcribe_gpu_device", Kind::Sync, ""},
          ipc::params(manager(), ipc::arg<std::optional<std::string>>("device")),
          [](Manager m, std::optional<std::string> device) -> Fallible<Unit> {
            change_transcribe_gpu_device(*m, std::move(device));
            return Unit{};
          });
  reg.add({"get_available_accelerators", Kind::Async,
           " Return which accelerators and GPU devices are available for this build.\n"
           "\n"
           " The first call is dominated by enumerating GPU devices through the speech\n"
           " engine's GPU back ends, which loads dynamic libraries and probes hardware,\n"
           " so the work runs on the blocking pool and the web view's thread stays\n"
           " responsive. A start-up job reads the same list early, so later calls are fast."},
          ipc::params(manager()), [](Manager m) -> Prewritten<AvailableAccelerators> {
            // Has no error path, so the result is Prewritten directly rather than wrapped in
            // Fallible.
            return {text_of(to_json(m->gpu_device_options()))};
          });
  reg.add({"get_model_load_status", Kind::Sync, ""}, ipc::params(manager()),
          [](Manager m) -> Fallible<Prewritten<ModelLoadStatus>> {
            // Wrapped in Fallible even though nothing here fails.
            return Prewritten<ModelLoadStatus>{text_of(to_json(get_model_load_status(*m)))};
          });
  reg.add({"get_language_status", Kind::Sync, " The language transcription on `model_id` will use, for the picker."},
          ipc::params(manager(), ipc::arg<std::string>("model_id")),
          [](Manager m, std::string id) -> Prewritten<LanguageStatus> {
            // `model_id` is passed through unchecked; how an unknown id is handled is left to the
            // settings-based overload.
            return {text_of(to_json(get_language_status(*m, id)))};
          });
  reg.add({"unload_model_manually", Kind::Sync, ""}, ipc::params(manager()), [](Manager m) -> Fallible<Unit> {
    // The manager's error is passed on unchanged as the command's error.
    if (auto r = m->unload_model_manually(); !r) return std::unexpected(r.error());
    return Unit{};
  });
}

}  // namespace korva::transcription
