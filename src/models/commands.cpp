#include "models/commands.h"

#include <fmt/format.h>

#include "base/log.h"
#include "models/log_targets.h"

namespace korva::models {

namespace {

struct ModelInfoWire {};

const ipc::TypeIdentity& model_source_id() {
  static const auto id = ipc::TypeIdentity::of("src/managers/model", "ModelSource");
  return id;
}
const ipc::TypeIdentity& model_info_id() {
  static const auto id = ipc::TypeIdentity::of("src/managers/model", "ModelInfo");
  return id;
}

ipc::SchemaType define_model_source(ipc::TypeRegistry& r) {
  return r.define(model_source_id(), "", "src/managers/model", [](ipc::TypeRegistry&) {
    using ipc::PrimitiveKind;
    ipc::SchemaType t;
    t.kind = ipc::SchemaType::Kind::Enum;
    t.name = model_source_id().name;
    t.identity = model_source_id();
    t.tagging = ipc::EnumTagging::External;
    ipc::SchemaVariant hf;
    hf.name = "HuggingFace";
    hf.form = ipc::FieldsForm::Named;
    hf.fields = {ipc::field("repo_id", ipc::SchemaType::prim(PrimitiveKind::String)),
                 ipc::field("revision", ipc::SchemaType::prim(PrimitiveKind::String))};
    ipc::SchemaVariant url;
    url.name = "Url";
    url.form = ipc::FieldsForm::Named;
    url.fields = {ipc::field("url", ipc::SchemaType::prim(PrimitiveKind::String)),
                  ipc::field("sha256", ipc::SchemaType::nullable(ipc::SchemaType::prim(PrimitiveKind::String)))};
    ipc::SchemaVariant local;
    local.name = "Local";
    t.variants = {hf, url, local};
    return t;
  });
}

}  // namespace
}  // namespace korva::models

namespace korva::ipc {
template <>
struct Wire<korva::models::ModelInfoWire> {
  static SchemaType schema(TypeRegistry& r) {
    using korva::models::model_info_id;
    return r.define(model_info_id(), "", "src/managers/model", [](TypeRegistry& reg) {
      auto s = [] { return SchemaType::prim(PrimitiveKind::String); };
      auto b = [] { return SchemaType::prim(PrimitiveKind::Bool); };
      auto u = [] { return SchemaType::prim(PrimitiveKind::Uint64); };
      auto f = [] { return SchemaType::prim(PrimitiveKind::Float32); };
      return structure(model_info_id(),
                       {field("id", s()), field("name", s()), field("description", s()), field("filename", s()),
                        field("source", korva::models::define_model_source(reg)), field("size_mb", u()),
                        field("is_downloaded", b()), field("is_downloading", b()), field("partial_size", u()),
                        field("accuracy_score", f()), field("speed_score", f()),
                        field("supports_translation", b()), field("is_recommended", b()),
                        field("supported_languages", SchemaType::list(s())),
                        field("supports_language_selection", b()), field("is_custom", b()),
                        field("supports_streaming", b()), field("supports_language_detection", b())});
    });
  }
};
}  // namespace korva::ipc

namespace korva::models {

// ---- Host ---------------------------------------------------------------------

bool ManagerHost::file_transcribing() const {
  return transcription_ && transcription_->file_transcribing && transcription_->file_transcribing();
}
bool ManagerHost::try_begin_loading() { return !loading_.exchange(true); }
void ManagerHost::end_loading() { loading_.store(false); }
std::expected<void, std::string> ManagerHost::load_model(const std::string&) {
  return std::unexpected(std::string("No speech engine in this process"));
}
std::optional<std::string> ManagerHost::current_model() const { return std::nullopt; }
void ManagerHost::raise_model_load_failed(const std::string& id, const std::string& error) {
  log::error(kCommandsLogTarget, "Model load failed for {}: {}", id, error);
}
void ManagerHost::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  manager_->emit(event, nlohmann::json::parse(payload.dump()));
}

// ---- Command bodies ----------------------------------------------------------------

std::expected<void, std::string> download_model_command(ModelManager& manager, const std::string& id) {
  auto r = manager.download_model(id);
  if (r) return {};
  log::error(kCommandsLogTarget, "Model download failed for {}: {}", id, r.error());
  // The running download goes on: its page must not see it fail.
  if (r.error() == already_downloading_error(id)) return std::unexpected(r.error());
  nlohmann::ordered_json payload;
  payload["error"] = r.error();
  payload["model_id"] = id;
  manager.emit("model-download-failed", nlohmann::json::parse(payload.dump()));
  return std::unexpected(r.error());
}

std::expected<void, std::string> delete_model_command(ModelManager& manager, TranscriptionAccess* transcription,
                                                      const std::string& id) {
  if (manager.read_settings().selected_model == id) {
    if (transcription != nullptr && transcription->file_transcribing && transcription->file_transcribing()) {
      return std::unexpected(std::string("The model can't change while a file is transcribing"));
    }
    if (transcription != nullptr && transcription->unload_model) {
      auto unloaded = transcription->unload_model();
      if (!unloaded) return std::unexpected(fmt::format("Failed to unload model: {}", unloaded.error()));
    }
    settings::AppSettings s = manager.read_settings();
    s.selected_model.clear();
    manager.store_settings(std::move(s));
  }
  auto r = manager.delete_model(id);
  if (!r) {
    log::error(kCommandsLogTarget, "Model delete failed for {}: {}", id, r.error());
    return std::unexpected(r.error());
  }
  return {};
}

// ---- Registration --------------------------------------------------------------------

void register_model_commands(ipc::Registry& reg) {
  using ipc::Fallible;
  using ipc::Kind;
  using ipc::Unit;
  using ListText = ipc::Prewritten<std::vector<ModelInfoWire>>;
  using InfoText = ipc::Prewritten<std::optional<ModelInfoWire>>;
  auto host_of = [](const shell::App& app, std::shared_ptr<ModelManager> m) {
    return ManagerHost(std::move(m), app.try_state<TranscriptionAccess>());
  };
  auto dump = [](const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };

  reg.add({"get_available_models", Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<ModelManager>("model_manager")),
          [host_of, dump](shell::App app, std::shared_ptr<ModelManager> m) -> Fallible<ListText> {
            ManagerHost host = host_of(app, std::move(m));
            return ListText{dump(catalog::get_available_models(host))};
          });
  reg.add({"get_model_info", Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<ModelManager>("model_manager"), ipc::arg<std::string>("model_id")),
          [host_of, dump](shell::App app, std::shared_ptr<ModelManager> m, std::string id) -> Fallible<InfoText> {
            ManagerHost host = host_of(app, std::move(m));
            return InfoText{dump(catalog::get_model_info(host, id))};
          });
  reg.add({"download_model", Kind::Async, ""},
          ipc::params(ipc::state<ModelManager>("model_manager"), ipc::arg<std::string>("model_id")),
          [](std::shared_ptr<ModelManager> m, std::string id) -> Fallible<Unit> {
            auto r = download_model_command(*m, id);
            if (!r) return std::unexpected(r.error());
            return Unit{};
          });
  reg.add({"download_language_detector", Kind::Async, ""},
          ipc::params(ipc::state<ModelManager>("model_manager")),
          [](std::shared_ptr<ModelManager> m) -> Fallible<Unit> {
            auto r = m->download_language_detector_command();
            if (!r) return std::unexpected(r.error());
            return Unit{};
          });
  reg.add({"is_language_detector_downloaded", Kind::Sync, ""},
          ipc::params(ipc::state<ModelManager>("model_manager")),
          [](std::shared_ptr<ModelManager> m) -> bool { return m->language_detector_path().has_value(); });
  reg.add({"delete_model", Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<ModelManager>("model_manager"), ipc::arg<std::string>("model_id")),
          [](shell::App app, std::shared_ptr<ModelManager> m, std::string id) -> Fallible<Unit> {
            auto transcription = app.try_state<TranscriptionAccess>();
            auto r = delete_model_command(*m, transcription.get(), id);
            if (!r) return std::unexpected(r.error());
            return Unit{};
          });
  reg.add({"cancel_download", Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<ModelManager>("model_manager"), ipc::arg<std::string>("model_id")),
          [host_of](shell::App app, std::shared_ptr<ModelManager> m, std::string id) -> Fallible<Unit> {
            ManagerHost host = host_of(app, std::move(m));
            catalog::cancel_download(host, id);
            return Unit{};
          });
  reg.add({"rescan_local_models", Kind::Async, ""},
          ipc::params(ipc::app(), ipc::state<ModelManager>("model_manager")),
          [host_of](shell::App app, std::shared_ptr<ModelManager> m) -> Fallible<Unit> {
            ManagerHost host = host_of(app, std::move(m));
            auto r = catalog::rescan_local_models(host);
            if (!r) return std::unexpected(r.error());
            return Unit{};
          });
}

}  // namespace korva::models
