/*
 * Describes the catalog model types to the IPC schema registry and binds the model commands to
 * handlers that work through a shared ModelHost. Each Wire specialization builds its schema inside
 * a TypeRegistry::define call, under an identity in the catalog module. ModelInfo pulls in the
 * ModelSource schema through the same registry. register_model_commands resolves the host from
 * managed state under one of two names and forwards each call to a catalog function. List and
 * record results are dumped to ordered JSON text and returned prewritten, while void-or-error
 * results become Unit or the error text.
 */
#include "catalog/model_ipc.h"

#include <memory>

namespace korva::ipc {

namespace {

// One module path is shared by all three identities, so every type here is keyed under the same
// module.
constexpr std::string_view kModule = "src/catalog";

SchemaType text() { return SchemaType::prim(PrimitiveKind::String); }

// Builds an enum variant that carries named fields. The Local variant below is built by hand and
// sets neither a form nor any fields.
SchemaVariant named_variant(std::string name, std::vector<SchemaField> fields, std::string doc) {
  SchemaVariant v;
  v.name = std::move(name);
  v.doc = std::move(doc);
  v.form = FieldsForm::Named;
  v.fields = std::move(fields);
  return v;
}

}  // namespace

// ModelSource is an enum with three variants, pushed in the order Url, HuggingFace, Local. The
// lambda builds the schema and hands it to define together with the identity and the doc text.
SchemaType Wire<catalog::ModelSource>::schema(TypeRegistry& types) {
  TypeIdentity id = TypeIdentity::of(kModule, "ModelSource");
  constexpr std::string_view kDoc =
      " Where a model comes from and how korva obtains it \u2014 the routing discriminant\n"
      " for downloading and on-disk resolution.";
  return types.define(id, kDoc, [&](TypeRegistry&) {
    SchemaType t;
    t.kind = SchemaType::Kind::Enum;
    t.name = id.name;
    t.identity = id;
    t.tagging = EnumTagging::External;
    t.variants.push_back(named_variant(
        "Url",
        {field("url", text()), field("sha256", SchemaType::nullable(text()),
                                     " Expected SHA-256 for integrity verification; `None` skips it.")},
        " Direct HTTP download from a URL (a custom or test entry; catalog models are `HuggingFace`,"
        " see `catalog::source` for where they download from)."));
    t.variants.push_back(named_variant(
        "HuggingFace", {field("repo_id", text()), field("revision", text())},
        " A file inside a Hugging Face Hub repo, downloaded into the models dir (a copy in the shared HF"
        " cache is reused). The file within the repo is [`ModelInfo::filename`]."));
    // Local has no payload: only its name and doc are set.
    SchemaVariant local;
    local.name = "Local";
    local.doc =
        " Already present on disk \u2014 a user-provided custom model, or one discovered in a shared cache."
        " Nothing to download.";
    t.variants.push_back(std::move(local));
    return t;
  });
}

// ModelInfo is a plain structure whose fields appear in the schema in the order listed. Its source
// field reuses the ModelSource schema through the registry r that define passes in.
SchemaType Wire<catalog::ModelInfo>::schema(TypeRegistry& types) {
  TypeIdentity id = TypeIdentity::of(kModule, "ModelInfo");
  // The empty doc string gives ModelInfo no description in the schema.
  return types.define(id, "", [&](TypeRegistry& r) {
    // Local factories keep the long field list readable. Each call yields a fresh primitive
    // schema.
    auto b = [] { return SchemaType::prim(PrimitiveKind::Bool); };
    auto u64 = [] { return SchemaType::prim(PrimitiveKind::Uint64); };
    auto f32 = [] { return SchemaType::prim(PrimitiveKind::Float32); };
    return structure(id, {field("id", text()), field("name", text()), field("description", text()),
                          field("filename", text()), field("source", Wire<catalog::ModelSource>::schema(r)),
                          field("size_mb", u64()), field("is_downloaded", b()), field("is_downloading", b()),
                          field("partial_size", u64()), field("accuracy_score", f32()),
                          field("speed_score", f32()), field("supports_translation", b()),
                          field("is_recommended", b()),
                          field("supported_languages", SchemaType::list(text())),
                          field("supports_language_selection", b()), field("is_custom", b()),
                          field("supports_streaming", b()), field("supports_language_detection", b())});
  });
}

// size_mb is an unsigned 64-bit integer, as in ModelInfo. The other three fields are text.
SchemaType Wire<catalog::RetiredModel>::schema(TypeRegistry& types) {
  TypeIdentity id = TypeIdentity::of(kModule, "RetiredModel");
  return types.define(id, " A retired ONNX model found on disk.", [&](TypeRegistry&) {
    return structure(id, {field("id", text()), field("name", text()),
                          field("size_mb", SchemaType::prim(PrimitiveKind::Uint64)),
                          field("replacement_repo", text())});
  });
}

}  // namespace korva::ipc

namespace korva::catalog {

namespace {

using ipc::Fallible;
using ipc::Kind;
using ipc::Prewritten;
using ipc::Unit;
using Host = std::shared_ptr<ModelHost>;

// Records keep their key order and 32-bit floats: the text is written here.
std::string text_of(const nlohmann::ordered_json& j) {
  // An indent of -1 gives compact single-line output. ensure_ascii false keeps non-ASCII
  // characters as UTF-8. The replace handler substitutes invalid UTF-8 instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Adapts a void-or-message result to the command result: an error message passes through
// unchanged, and success becomes Unit.
Fallible<Unit> unit_or(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Unit{};
}

}  // namespace

// Both lambdas describe a ModelHost taken from managed state, under different names. ipc::params
// pairs each one with named arguments such as model_id, in the order the handler takes them.
void register_model_commands(ipc::Registry& reg) {
  auto manager = [] { return ipc::state<ModelHost>("model_manager"); };
  auto transcription = [] { return ipc::state<ModelHost>("transcription_manager"); };

  // Every command except get_retired_models is registered as Kind::Async.
  reg.add({"get_available_models", Kind::Async, ""}, ipc::params(manager()),
          [](Host host) -> Fallible<Prewritten<std::vector<ModelInfo>>> {
            // The catalog result is dumped to text here with text_of and wrapped in Prewritten, so
            // the reply carries that exact text with key order and float width kept.
            return Prewritten<std::vector<ModelInfo>>{text_of(get_available_models(*host))};
          });
  reg.add({"get_model_info", Kind::Async, ""}, ipc::params(manager(), ipc::arg<std::string>("model_id")),
          [](Host host, std::string id) -> Fallible<Prewritten<std::optional<ModelInfo>>> {
            return Prewritten<std::optional<ModelInfo>>{text_of(get_model_info(*host, id))};
          });
  // Registered as Sync. It converts each retired model with retired_model_json into an array, so
  // an empty result yields the text [].
  reg.add({"get_retired_models", Kind::Sync, ""}, ipc::params(manager()),
          [](Host host) -> Prewritten<std::vector<RetiredModel>> {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const RetiredModel& m : catalog::get_retired_models(*host)) list.push_back(retired_model_json(m));
            return {text_of(list)};
          });
  reg.add({"delete_retired_model", Kind::Async, ""}, ipc::params(manager(), ipc::arg<std::string>("model_id")),
          [](Host host, std::string id) { return unit_or(delete_retired_model(*host, id)); });
  // The handler returns Unit whatever happens inside cancel_download; no failure is passed back to
  // the caller.
  reg.add({"cancel_download", Kind::Async, ""}, ipc::params(manager(), ipc::arg<std::string>("model_id")),
          [](Host host, std::string id) -> Fallible<Unit> {
            cancel_download(*host, id);
            return Unit{};
          });
  reg.add({"set_active_model", Kind::Async, ""}, ipc::params(manager(), ipc::arg<std::string>("model_id")),
          [](Host host, std::string id) { return unit_or(switch_active_model(*host, id)); });
  reg.add({"get_current_model", Kind::Async, ""}, ipc::params(manager()),
          [](Host host) -> Fallible<std::string> { return catalog::get_current_model(*host); });
  // This command and is_model_loading resolve the host under transcription_manager instead of
  // model_manager.
  reg.add({"get_transcription_model_status", Kind::Async, ""}, ipc::params(transcription()),
          [](Host host) -> Fallible<std::optional<std::string>> {
            return catalog::get_transcription_model_status(*host);
          });
  reg.add({"is_model_loading", Kind::Async, ""}, ipc::params(transcription()),
          [](Host host) -> Fallible<bool> { return catalog::is_model_loading(*host); });
  reg.add({"rescan_local_models", Kind::Async, ""}, ipc::params(manager()),
          [](Host host) { return unit_or(rescan_local_models(*host)); });
}

}  // namespace korva::catalog
