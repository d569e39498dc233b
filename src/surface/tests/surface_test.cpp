// The described command surface in process: the 153 descriptors from the rows,
// the named types as the pages receive them, the value check and the export
// check on one name per type.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feedback/notice.h"
#include "invoke_wait.h"
#include "ipc/registry.h"
#include "ipc/command_table.h"
#include "ipc/events.h"
#include "platform/sim/sim_platform.h"
#include "settings/commands.h"
#include "settings/defaults.h"
#include "settings/json_form.h"
#include "shell/app.h"
#include "surface/command_metadata.h"
#include "surface/schema_check.h"

namespace korva::surface {
namespace {

using ipc::CommandDescriptor;
using ipc::SchemaType;
using ipc::TypeIdentity;
using ipc::TypeRegistry;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// A linear search by name; it throws so that a misspelled case names itself, instead of
// dereferencing end().
const CommandDescriptor& find(const std::vector<CommandDescriptor>& all, std::string_view name) {
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& d) { return d.name == name; });
  if (it == all.end()) throw std::runtime_error("no command " + std::string(name));
  return *it;
}

ordered named_json(const TypeRegistry& types, std::string_view name) {
  // find_named returns null both when no type has the name and when several do (see
  // TwoNamedTypesOfOneNameCannotBeExported).
  const ipc::NamedType* t = find_named(types, name);
  if (t == nullptr) throw std::runtime_error("no single named type " + std::string(name));
  return to_json(*t);
}

std::vector<std::string> variant_names(const ordered& type) {
  std::vector<std::string> out;
  // Variant names are kept in declaration order.
  for (const auto& v : type["variants"]) out.push_back(v["name"]);
  return out;
}

TEST(CommandMetadata, DescribesAllCommandsInRegistryOrder) {
  TypeRegistry types;
  // command_metadata fills types with every named type the descriptors reach, as a side effect.
  auto all = command_metadata(types);
  ASSERT_EQ(all.size(), 153u);
  std::set<std::string> names;
  int fallible = 0, value = 0, none = 0, asynchronous = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    names.insert(all[i].name);
    // Descriptor i and table row i are built from the same rows, so their orders must match
    // position by position.
    const ipc::CommandLine& line = ipc::command_table()[i];
    EXPECT_EQ(all[i].name, line.name) << "the rows feed both the table and the descriptors";
    EXPECT_EQ(all[i].asynchronous, line.asynchronous) << all[i].name;
    EXPECT_EQ(all[i].result.form, line.result) << all[i].name;
    EXPECT_FALSE(all[i].deprecation.deprecated);
    switch (all[i].result.form) {
      case ipc::CommandResult::Form::Fallible:
        ++fallible;
        // Every fallible command's error travels as a plain string.
        EXPECT_EQ(type_text(*all[i].result.error), "string") << all[i].name;
        break;
      case ipc::CommandResult::Form::Value: ++value; break;
      case ipc::CommandResult::Form::None: ++none; break;
    }
    if (all[i].asynchronous) ++asynchronous;
    if (!all[i].doc.empty()) {
      // Doc lines keep the blank that follows the comment marker, as in " Stub implementation…"
      // below.
      EXPECT_EQ(all[i].doc[0], ' ') << all[i].name << ": each doc line keeps its blank";
    }
  }
  EXPECT_EQ(names.size(), 153u) << "names are unique";
  EXPECT_EQ(all[0].name, "change_binding");
  EXPECT_EQ(all[87].name, "get_available_models");
  EXPECT_EQ(all[137].name, "korva_get_overview");
  EXPECT_EQ(all[152].name, "korva_set_transcription_key");
  EXPECT_EQ(fallible, 118);
  EXPECT_EQ(value, 22);
  EXPECT_EQ(none, 13);
  EXPECT_EQ(asynchronous, 32);
  // check_unique_names gives a result that tests as a bool and carries error() text on failure.
  EXPECT_TRUE(check_unique_names(types)) << check_unique_names(types).error();
}

TEST(CommandMetadata, ArgumentsAndResultsByCommand) {
  TypeRegistry types;
  auto all = command_metadata(types);
  struct Case {
    std::string command;
    std::vector<std::pair<std::string, std::string>> arguments;  // declared name, type
    std::string form;
    std::string ok;
  };
  // Each case lists the arguments in order with their type text, the result form and the ok type's
  // text; an empty ok stands for null, used with the none form.
  const std::vector<Case> cases = {
      {"change_binding", {{"id", "string"}, {"binding", "string"}}, "fallible", "BindingResponse"},
      {"change_post_process_base_url_setting", {{"provider_id", "string"}, {"base_url", "string"}}, "fallible", "unit"},
      {"change_post_process_api_format_setting", {{"provider_id", "string"}, {"api_format", "PostProcessApiFormat"}},
       "fallible", "unit"},
      {"change_external_script_path_setting", {{"path", "nullable<string>"}}, "fallible", "unit"},
      {"change_spoken_languages_setting", {{"languages", "list<string>"}}, "fallible", "unit"},
      {"get_available_typing_tools", {}, "value", "list<string>"},
      {"add_post_process_prompt", {{"name", "string"}, {"prompt", "string"}}, "fallible", "LLMPrompt"},
      {"get_app_settings", {}, "fallible", "AppSettings"},
      {"cancel_operation", {}, "none", ""},
      {"run_keyboard_diagnostic", {{"duration_secs", "nullable<uint32>"}}, "fallible", "KeyboardDiagnosticReport"},
      {"get_available_accelerators", {}, "value", "AvailableAccelerators"},
      {"reset_macos_permission", {{"permission", "MacPermission"}}, "fallible", "unit"},
      {"get_model_info", {{"model_id", "string"}}, "fallible", "nullable<ModelInfo>"},
      {"get_retired_models", {}, "value", "list<RetiredModel>"},
      {"set_selected_channel", {{"channel", "nullable<uint16>"}}, "fallible", "unit"},
      {"get_microphone_channels", {{"device_name", "string"}}, "fallible", "uint16"},
      {"set_model_unload_timeout", {{"timeout", "ModelUnloadTimeout"}}, "none", ""},
      {"get_language_status", {{"model_id", "string"}}, "value", "LanguageStatus"},
      {"get_history_entries", {{"cursor", "nullable<int64>"}, {"limit", "nullable<size>"}}, "fallible",
       "PaginatedHistory"},
      {"update_history_limit", {{"limit", "size"}}, "fallible", "unit"},
      {"is_laptop", {}, "fallible", "bool"},
      {"dismiss_notice", {{"source", "NoticeSource"}, {"code", "NoticeCode"}}, "none", ""},
      {"korva_set_conversation_tone", {{"id", "string"}, {"register", "nullable<Register>"}}, "value", "bool"},
      {"korva_test_translation", {{"text", "string"}, {"target_language", "string"}}, "fallible", "TestTranslation"},
      {"korva_picker_context", {}, "value", "nullable<PickerContext>"},
      {"korva_set_online_transcription", {{"choice", "SttChoice"}}, "fallible", "unit"},
      {"korva_set_transcription_key", {{"provider", "SttProvider"}, {"key", "string"}}, "fallible", "unit"},
  };
  for (const Case& c : cases) {
    ordered d = to_json(find(all, c.command));
    ordered expected_args = ordered::array();
    for (const auto& [name, type] : c.arguments) {
      // The key is derived with camel_case, so provider_id travels as providerId.
      expected_args.push_back({{"name", name}, {"key", ipc::camel_case(name)}, {"type", type}});
    }
    EXPECT_EQ(d["arguments"], expected_args) << c.command;
    EXPECT_EQ(d["result"]["form"], c.form) << c.command;
    // A command of the none form has a null ok type.
    EXPECT_EQ(d["result"]["ok"], c.ok.empty() ? ordered(nullptr) : ordered(c.ok)) << c.command;
  }
  // Multi-line docs are joined with "\n", and each line keeps its leading blank.
  EXPECT_EQ(find(all, "is_laptop").doc,
            " Stub implementation for non-macOS platforms\n"
            " Always returns false since laptop detection is macOS-specific");
  EXPECT_EQ(to_json(find(all, "change_post_process_base_url_setting"))["arguments"][1]["key"], "baseUrl");
}

TEST(ExportedTypes, EnumerationsTravelAsTheirWords) {
  TypeRegistry types;
  command_metadata(types);

  ordered timeout = named_json(types, "ModelUnloadTimeout");
  // The order is declaration order, not alphabetical, which is why sec15 comes last.
  EXPECT_EQ(variant_names(timeout),
            (std::vector<std::string>{"never", "immediately", "min2", "min5", "min10", "min15", "hour1", "sec15"}));
  // External tagging with no fields: each value travels as its bare word.
  EXPECT_EQ(timeout["tagging"], "external");
  // A type with no doc has an empty string for its doc, not a missing key.
  EXPECT_EQ(timeout["doc"], "");

  ordered codes = named_json(types, "NoticeCode");
  EXPECT_EQ(variant_names(codes),
            (std::vector<std::string>{"TranscriptionFailed", "PasteFailed", "PasteBlockedElevated", "NoMicrophone",
                                      "MicrophoneSilent", "MicPermissionDenied", "RecordingFailed", "ModelLoadFailed",
                                      "NoModelSelected", "PostProcessFailed", "FileTranscriptionFailed",
                                      "FilePostProcessFailed", "MicrophoneFallback", "SettingsReset"}));
  EXPECT_EQ(codes["doc"], " The frontend maps each code to its text in `src/lib/notices`.");

  ordered activation = named_json(types, "ShortcutActivation");
  EXPECT_EQ(variant_names(activation), (std::vector<std::string>{"toggle", "push_to_talk", "hold_or_toggle"}));
  EXPECT_EQ(activation["variants"][1]["doc"], " Hold to record, release to stop.");
  // A variant without a doc also gets "".
  EXPECT_EQ(named_json(types, "ChineseScript")["variants"][1]["doc"], "") << "simplified has no doc";
  EXPECT_EQ(variant_names(named_json(types, "MacPermission")), (std::vector<std::string>{"accessibility", "microphone"}));

  // Declaration places are this program's files, lines and columns, one per type.
  std::string place = named_json(types, "LogLevel")["location"];
  // The place begins with the declaring source file's path and a colon.
  EXPECT_EQ(place.rfind("src/settings/commands.cpp:", 0), 0u) << place;
  // Distinct types are declared at distinct places.
  EXPECT_NE(place, named_json(types, "ModelUnloadTimeout")["location"]);
}

TEST(ExportedTypes, TaggedEnumerationsKeepTheirVariantsAndFields) {
  TypeRegistry types;
  command_metadata(types);

  ordered status = named_json(types, "LanguageStatus");
  // Internal tagging puts the variant name inside the object under the tag key, as in
  // {"kind":"auto"}.
  EXPECT_EQ(status["tagging"], "internal");
  EXPECT_EQ(status["tag"], "kind");
  EXPECT_EQ(variant_names(status), (std::vector<std::string>{"selected", "auto", "detector_missing", "auto_unavailable"}));
  // Variant 3 is auto_unavailable, and its second field refers to the named reason type rather
  // than inlining it.
  EXPECT_EQ(status["variants"][3]["fields"][1]["type"], "AutoUnavailableReason");
  EXPECT_EQ(status["variants"][2]["doc"],
            " Auto needs korva's detector, which isn't downloaded; `fallback` (the\n"
            " first preferred language) is used until it is.");
  ordered reason = named_json(types, "AutoUnavailableReason");
  EXPECT_EQ(reason["tag"], "kind");
  EXPECT_EQ(variant_names(reason), (std::vector<std::string>{"one_language", "undetectable", "no_match"}));

  ordered source = named_json(types, "ModelSource");
  EXPECT_EQ(source["tagging"], "external");
  EXPECT_EQ(variant_names(source), (std::vector<std::string>{"Url", "HuggingFace", "Local"}));
  EXPECT_EQ(source["doc"],
            " Where a model comes from and how korva obtains it \u2014 the routing discriminant\n"
            " for downloading and on-disk resolution.");
  // optional false means the nullable field must still be present, even when its value is null.
  EXPECT_EQ(source["variants"][0]["fields"][1],
            (ordered{{"name", "sha256"}, {"type", "nullable<string>"},
                     {"doc", " Expected SHA-256 for integrity verification; `None` skips it."}, {"optional", false}}));
  EXPECT_TRUE(source["variants"][2]["fields"].empty());

  // A model from a hub repository and a local one, as they travel.
  const SchemaType info = SchemaType::reference(find_named(types, "ModelSource")->identity);
  EXPECT_TRUE(check_value(json::parse(R"({"HuggingFace":{"repo_id":"a/b","revision":"main"}})"), info, types));
  EXPECT_TRUE(check_value("Local", info, types));
  EXPECT_FALSE(check_value("HuggingFace", info, types)) << "a variant with fields is never a bare word";
}

TEST(ExportedTypes, EachNamedTypeIsDefinedOnceAndAgainTheSame) {
  TypeRegistry first;
  // Registers AppSettings and every named type it reaches, and returns a reference to it.
  auto settings_ref = ipc::Wire<settings::AppSettings>::schema(first);
  std::size_t count = first.size();
  std::vector<std::string> names;
  for (const ipc::NamedType* t : first.all()) names.push_back(t->name);
  // The expected list is in name order and holds the 23 types AppSettings reaches, with nothing
  // else.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "AppSettings", "AutoSubmitKey", "ChineseScript", "ClipboardHandling", "KeyboardImplementation",
                       "LLMPrompt", "LanguageDetectionMode", "LogLevel", "ModelUnloadTimeout", "OverlayPosition",
                       "OverlayStyle", "PasteMethod", "PostProcessApiFormat", "PostProcessProvider",
                       "RecordingRetentionPeriod", "SecretMap", "ShortcutActivation", "ShortcutBinding", "SoundTheme",
                       "Theme", "TranscribeAcceleratorSetting", "TypingTool", "VadBackend"}));
  // A second schema call gives the same type text and adds no types, because a defined identity is
  // not rebuilt.
  EXPECT_EQ(type_text(ipc::Wire<settings::AppSettings>::schema(first)), type_text(settings_ref));
  EXPECT_EQ(first.size(), count) << "a second definition adds nothing";

  TypeRegistry second;
  // A fresh registry must yield identical descriptions, so a description never depends on what was
  // registered before.
  ipc::Wire<settings::AppSettings>::schema(second);
  ASSERT_EQ(second.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(to_json(*second.all()[i]), to_json(*first.all()[i])) << "a second description equals the first";
  }
  // The 67 fields match the 67 keys of the default settings JSON checked below.
  EXPECT_EQ(named_json(first, "AppSettings")["fields"].size(), 67u);

  TypeRegistry notices;
  // Registers Notice and its level, code and source types: four named types. A repeat call adds
  // none.
  ipc::notice_type(notices);
  EXPECT_EQ(notices.size(), 4u) << "Notice with its level, code and source";
  ipc::notice_type(notices);
  EXPECT_EQ(notices.size(), 4u);
}

TEST(ExportedTypes, TwoNamedTypesOfOneNameCannotBeExported) {
  TypeRegistry types;
  // The same name at two different places gives two distinct identities.
  auto a = TypeIdentity::of("src/a", "Same");
  auto b = TypeIdentity::of("src/b", "Same");
  // define takes the identity, a doc and a builder that receives the registry.
  types.define(a, "", [&](TypeRegistry&) { return ipc::structure(a, {}); });
  EXPECT_TRUE(check_unique_names(types));
  types.define(b, "", [&](TypeRegistry&) { return ipc::structure(b, {}); });
  auto checked = check_unique_names(types);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("two named types are called Same"), std::string::npos) << checked.error();
  // The error names where each clashing type was declared, and this file is among those places.
  EXPECT_NE(checked.error().find("surface_test.cpp"), std::string::npos) << "the places are named";
  // When a name is ambiguous, lookup finds no single type.
  EXPECT_EQ(find_named(types, "Same"), nullptr);

  Surface whole = describe_surface();
  // The real surface has no clashing names.
  EXPECT_TRUE(check_unique_names(whole.types)) << check_unique_names(whole.types).error();
}

TEST(CheckValue, AcceptsValuesOfTheTypeAndNamesTheFirstMismatch) {
  Surface whole = describe_surface();
  const TypeRegistry& types = whole.types;
  auto prim = [](ipc::PrimitiveKind k) { return SchemaType::prim(k); };
  // Builds a reference to the type found by name in the described surface.
  auto named = [&](std::string_view n) { return SchemaType::reference(find_named(types, n)->identity); };
  using K = ipc::PrimitiveKind;
  struct Case {
    SchemaType type;
    std::string value;
    std::string error;  // empty: accepted
  };
  // Paths start at $, with [i] for list items and .key for object keys, nested as in
  // $.reason.kind. 1e39 is past float32's largest value, "é" is one character although it takes
  // two UTF-8 bytes, the lowest int64 is accepted, and an integer is accepted as float64.
  const std::vector<Case> cases = {
      {prim(K::Uint8), "255", ""},
      {prim(K::Uint8), "256", "$: expected an integer of kind uint8, got 256"},
      {prim(K::Uint64), "-1", "$: expected an integer of kind uint64, got -1"},
      {prim(K::Uint32), "1.5", "$: expected an integer of kind uint32, got 1.5"},
      {prim(K::Int64), "-9223372036854775808", ""},
      {prim(K::Int64), "9223372036854775808", "$: expected an integer of kind int64, got 9223372036854775808"},
      {prim(K::Int32), "2147483648", "$: expected an integer of kind int32, got 2147483648"},
      {prim(K::Float64), "1", ""},
      {prim(K::Float32), "1e39", "$: expected a number of kind float32, got 1e+39"},
      {prim(K::String), "5", "$: expected a string, got 5"},
      {prim(K::Char), "\"é\"", ""},
      {prim(K::Char), "\"ab\"", "$: expected one character, got \"ab\""},
      {SchemaType::nullable(prim(K::String)), "null", ""},
      {SchemaType::unit(), "null", ""},
      {SchemaType::unit(), "{}", "$: expected null, got {}"},
      {SchemaType::list(prim(K::Bool)), "[true, 1]", "$[1]: expected a boolean, got 1"},
      {SchemaType::map(prim(K::String), prim(K::String)), R"({"a":"b","c":1})", "$.c: expected a string, got 1"},
      {named("LLMPrompt"), R"({"id":"a","name":"b","prompt":"c"})", ""},
      {named("LLMPrompt"), R"({"id":"a","name":"b"})", "$: missing key prompt"},
      {named("LLMPrompt"), R"({"id":"a","name":"b","prompt":"c","extra":1})", "$: unknown key extra"},
      {named("PostProcessProvider"), R"({"id":"a","label":"b","base_url":"c"})", ""},
      {named("SttChoice"), R"({"provider":"groq"})", ""},
      {named("SttChoice"), R"({"provider":"nope"})",
       "$.provider: expected one of SttProvider (openai, groq, custom), got \"nope\""},
      {named("Register"), R"("formal")", ""},
      {named("LanguageStatus"), R"({"kind":"auto"})", ""},
      {named("LanguageStatus"), R"("auto")", "$: expected an object tagged by kind, got \"auto\""},
      {named("LanguageStatus"), R"({"kind":"selected"})", "$: missing key language"},
      {named("LanguageStatus"),
       R"({"kind":"auto_unavailable","language":"en","reason":{"kind":"undetectable","languages":["eu"]}})", ""},
      {named("LanguageStatus"), R"({"kind":"auto_unavailable","language":"en","reason":{"kind":"none"}})",
       "$.reason.kind: expected one of AutoUnavailableReason (one_language, undetectable, no_match), got \"none\""},
      {named("HistoryUpdatePayload"), R"({"action":"deleted","id":5})", ""},
      {named("HistoryUpdatePayload"), R"({"action":"deleted","id":5,"entry":null})", "$: unknown key entry"},
      {named("StreamPhaseEvent"), R"({"phase":"working"})", ""},
      {named("ConversationInfo"),
       R"({"id":"a","app":"b","title":"c","language":"fr","source":"chosen","updated_at":1.5})",
       "$: missing key tone"},
  };
  for (const Case& c : cases) {
    // The result tests as a bool, and error() holds the first mismatch.
    auto r = check_value(json::parse(c.value), c.type, types);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << type_text(c.type) << " " << c.value << ": " << r.error();
    } else {
      // The assertion stops the loop, so error() is never read from a result that succeeded.
      ASSERT_FALSE(r) << type_text(c.type) << " " << c.value;
      EXPECT_EQ(r.error(), c.error) << type_text(c.type) << " " << c.value;
    }
  }
  // The reference carries an identity from whole.types; resolving it in an empty registry gives an
  // error, not an exception.
  TypeRegistry empty;
  auto missing = check_value(json::object(), named("LLMPrompt"), empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "$: type LLMPrompt is not defined");
}

TEST(CheckValue, DefaultSettingsAndNoticePayloadsConform) {
  Surface whole = describe_surface();
  // The sim platform supplies the system settings that the defaults are derived from.
  auto sim = platform::sim::make_sim_platform();
  settings::AppSettings defaults = settings::get_default_settings(*sim.system_settings);
  // respond_app_settings gives the text the settings command sends; it is parsed back here so it
  // can be checked as it travels.
  json settings_json = json::parse(settings::respond_app_settings(defaults));
  auto r = check_named(settings_json, "AppSettings", whole.types);
  EXPECT_TRUE(r) << r.error();
  EXPECT_EQ(settings_json.size(), 67u);
  EXPECT_TRUE(settings_json["selected_channel"].is_null());
  ASSERT_FALSE(settings_json["bindings"].empty());
  // Each binding is also checked on its own, so a failure names the binding's id.
  for (const auto& [id, binding] : settings_json["bindings"].items()) {
    EXPECT_TRUE(check_named(binding, "ShortcutBinding", whole.types)) << id;
  }
  // A word the retention enumeration does not accept makes the whole settings object fail.
  settings_json["recording_retention_period"] = "days4";
  EXPECT_FALSE(check_named(settings_json, "AppSettings", whole.types));

  feedback::Notice raised{feedback::NoticeCode::PasteBlockedElevated, feedback::NoticeLevel::Warning,
                          feedback::NoticeSource::Dictation, std::nullopt};
  // Covers one notice that is listed and just raised, and the empty list with nothing raised.
  for (const ordered& payload : {feedback::notices_changed_json({raised}, raised),
                                 feedback::notices_changed_json({}, std::nullopt)}) {
    // Dumping and reparsing turns ordered_json into the json type that check_named takes.
    auto checked = check_named(json::parse(payload.dump()), "NoticesChanged", whole.types);
    EXPECT_TRUE(checked) << payload.dump() << ": " << checked.error();
  }
}

TEST(DispatcherCommands, IsLaptopAnswersFalseAsASuccess) {
  auto registry = std::make_shared<ipc::Registry>();
  // Registers one command, is_laptop, whose description must equal its row.
  register_dispatcher_commands(*registry);
  TypeRegistry types;
  auto described = registry->command_metadata(types);
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(to_json(described[0]), to_json(find(command_metadata(types), "is_laptop")));

  shell::App app = shell::App::create();
  // The registry is installed on a real App, so the call goes through the app's dispatch and
  // answers ok with the text false.
  ipc::Registry::install(app, registry);
  EXPECT_EQ(ipc::testing::invoke_and_wait(app, "is_laptop", nlohmann::json::object()),
            (ipc::testing::Answer{true, "false"}));
  // The app is shut down before it goes out of scope.
  app.shutdown();
}

}  // namespace
}  // namespace korva::surface
