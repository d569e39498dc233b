/*
 * Reads and writes the JSON form of the test translation result, the picker intent and the picker
 * context, and specialises Wire so the IPC layer can decode them and describe their schema.
 * to_json fills ordered_json in member order, writing an empty optional as null. Each reader
 * rejects anything that is not an object, walks its members with json::for_each_field and sets one
 * bit per known field. After the walk it reports the first required field whose bit is unset. The
 * Wire decoders delegate to these readers. The schema functions define each named type in a
 * TypeRegistry under a module path, through a builder callback.
 */
#include "crosslang/command_types.h"

#include <array>
#include <bitset>

namespace korva::crosslang {

namespace {

using Json = nlohmann::ordered_json;

// The index is the PickerIntent value: Correct is 0 and Write is 1. Both name() and
// read_picker_intent depend on this order matching the enum.
constexpr std::array<std::string_view, 2> kIntentNames{"correct", "write"};

// The key is always written; an empty optional becomes null rather than being left out.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A JSON null resets out without calling read. Otherwise read's error is passed through and out
// keeps its earlier value.
template <class T, class Read>
json::Result<void> read_nullable(const json::Node& v, std::optional<T>& out, Read read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto r = read(v);
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// Moves a successful value into out. On error, out is left as it was and the error is returned.
template <class T>
json::Result<void> assign(json::Result<T> r, T& out) {
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

// The first of `fields` (by index) that `seen` lacks among `required`, as a
// missing-field error at the object's end.
template <std::size_t N>
json::Result<void> check_required(const json::Node& object, std::span<const std::string_view> fields,
                                  const std::bitset<N>& seen, std::initializer_list<std::size_t> required) {
  // Checked in the order given. For example, a TestTranslation carrying only "text" reports
  // "target_lang" rather than "total_ms", placed at the object's end.
  for (std::size_t i : required) {
    if (!seen[i]) return std::unexpected(json::Error{json::missing_field(fields[i]), object.end});
  }
  return {};
}

}  // namespace

std::string_view name(PickerIntent intent) { return kIntentNames[static_cast<std::size_t>(intent)]; }

nlohmann::ordered_json to_json(const TestTranslation& t) {
  Json out = Json::object();
  out["text"] = t.text;
  out["source_lang"] = optional_text(t.source_lang);
  out["target_lang"] = t.target_lang;
  out["provider"] = optional_text(t.provider);
  out["model"] = optional_text(t.model);
  // first_token_ms is null when nothing was sent; total_ms is always a number.
  out["first_token_ms"] = t.first_token_ms ? Json(*t.first_token_ms) : Json(nullptr);
  out["total_ms"] = t.total_ms;
  return out;
}

nlohmann::ordered_json to_json(const PickerContext& c) {
  Json out = Json::object();
  out["app"] = c.app;
  out["title"] = c.title;
  out["intent"] = std::string(name(c.intent));
  out["current"] = optional_text(c.current);
  out["recent"] = c.recent;
  out["user_language"] = c.user_language;
  return out;
}

json::Result<TestTranslation> read_test_translation(const json::Node& value) {
  // Anything that is not an object fails with a type error before any member is read.
  if (value.kind != json::Kind::Object) return std::unexpected(json::type_error(value, "struct TestTranslation"));
  static constexpr std::string_view kFields[] = {"text",  "source_lang",    "target_lang", "provider",
                                                 "model", "first_token_ms", "total_ms"};
  TestTranslation t;
  // Bit i stands for kFields[i] and is set when that member is met, whatever its value.
  std::bitset<7> seen;
  auto walked = json::for_each_field(value, kFields, [&](std::size_t i, const json::Member& m) -> json::Result<void> {
    seen.set(i);
    switch (i) {
      case 0: return assign(json::read_string(m.value), t.text);
      case 1: return read_nullable(m.value, t.source_lang, json::read_string);
      case 2: return assign(json::read_string(m.value), t.target_lang);
      case 3: return read_nullable(m.value, t.provider, json::read_string);
      case 4: return read_nullable(m.value, t.model, json::read_string);
      case 5: return read_nullable(m.value, t.first_token_ms, json::read_f64);
      // Index 6, total_ms, is the only index left for the default branch.
      default: return assign(json::read_f64(m.value), t.total_ms);
    }
  });
  // A bad member's error wins over any missing field.
  if (!walked) return std::unexpected(walked.error());
  // text, target_lang and total_ms are required. The nullable members may be absent and then stay
  // nullopt.
  if (auto r = check_required(value, kFields, seen, {0, 2, 6}); !r) return std::unexpected(r.error());
  return t;
}

json::Result<PickerIntent> read_picker_intent(const json::Node& value) {
  // read_unit_variant yields the position of the matching name in kIntentNames, which maps
  // straight back onto the enum.
  auto index = json::read_unit_variant(value, kIntentNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<PickerIntent>(*index);
}

json::Result<PickerContext> read_picker_context(const json::Node& value) {
  if (value.kind != json::Kind::Object) return std::unexpected(json::type_error(value, "struct PickerContext"));
  static constexpr std::string_view kFields[] = {"app", "title", "intent", "current", "recent", "user_language"};
  PickerContext c;
  std::bitset<6> seen;
  auto walked = json::for_each_field(value, kFields, [&](std::size_t i, const json::Member& m) -> json::Result<void> {
    seen.set(i);
    switch (i) {
      case 0: return assign(json::read_string(m.value), c.app);
      case 1: return assign(json::read_string(m.value), c.title);
      case 2: return assign(read_picker_intent(m.value), c.intent);
      case 3: return read_nullable(m.value, c.current, json::read_string);
      case 4: return assign(json::read_string_list(m.value), c.recent);
      default: return assign(json::read_string(m.value), c.user_language);
    }
  });
  if (!walked) return std::unexpected(walked.error());
  // Every member except current is required, so a missing intent fails even though the field has a
  // default of Correct.
  if (auto r = check_required(value, kFields, seen, {0, 1, 2, 4, 5}); !r) return std::unexpected(r.error());
  return c;
}

}  // namespace korva::crosslang

namespace korva::ipc {

namespace {
// Module paths that form the type identities: TestTranslation sits under commands, and both picker
// types under picker.
constexpr std::string_view kCommandsModule = "src/korva/commands";
constexpr std::string_view kPickerModule = "src/korva/picker";
SchemaType text() { return SchemaType::prim(PrimitiveKind::String); }
}  // namespace

json::Result<crosslang::TestTranslation> Wire<crosslang::TestTranslation>::decode(const json::Node& v) {
  return crosslang::read_test_translation(v);
}
SchemaType Wire<crosslang::TestTranslation>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kCommandsModule, "TestTranslation");
  return types.define(id, "", [&](TypeRegistry&) {
    auto f64 = [] { return SchemaType::prim(PrimitiveKind::Float64); };
    // Mirrors to_json: optional members are nullable, and the two times are float64.
    return structure(id, {field("text", text()), field("source_lang", SchemaType::nullable(text())),
                          field("target_lang", text()), field("provider", SchemaType::nullable(text())),
                          field("model", SchemaType::nullable(text())),
                          field("first_token_ms", SchemaType::nullable(f64())), field("total_ms", f64())});
  });
}

json::Result<crosslang::PickerIntent> Wire<crosslang::PickerIntent>::decode(const json::Node& v) {
  return crosslang::read_picker_intent(v);
}
// Writes the same name string that decode accepts.
nlohmann::json Wire<crosslang::PickerIntent>::encode(crosslang::PickerIntent v) {
  return std::string(crosslang::name(v));
}
SchemaType Wire<crosslang::PickerIntent>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kPickerModule, "PickerIntent");
  return types.define(id, "", [&](TypeRegistry&) {
    return plain_enum(id, {{"correct", " Set or correct the conversation's language."},
                           {"write", " Pick the language, then translate the field (`korva_write`)."}});
  });
}

json::Result<crosslang::PickerContext> Wire<crosslang::PickerContext>::decode(const json::Node& v) {
  return crosslang::read_picker_context(v);
}
SchemaType Wire<crosslang::PickerContext>::schema(TypeRegistry& types) {
  auto id = TypeIdentity::of(kPickerModule, "PickerContext");
  return types.define(id, " What the picker page shows.", [&](TypeRegistry& r) {
    // The intent field takes its schema from the callback's registry r, so PickerIntent is defined
    // there as its own named type and PickerContext refers to it.
    return structure(id, {field("app", text()), field("title", text()),
                          field("intent", Wire<crosslang::PickerIntent>::schema(r)),
                          field("current", SchemaType::nullable(text()), " The conversation's current language, if known."),
                          field("recent", SchemaType::list(text())), field("user_language", text())});
  });
}

}  // namespace korva::ipc
