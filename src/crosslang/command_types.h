// Records of the cross-language commands whose bodies come with the
// translation and the language picker: the outcome of a test translation, and
// what the picker page shows with the reason it was opened. Each reads and
// writes its JSON form (members in declaration order, nullable ones as null)
// and describes itself to the pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "ipc/wire.h"

namespace korva::crosslang {

// The outcome of `korva_test_translation`. When the text needed no request
// (nothing in it to translate, or it holds as already in the target's
// language) nothing was sent: no provider, model or first token is named, since
// none served it.
struct TestTranslation {
  std::string text;
  std::optional<std::string> source_lang;
  std::string target_lang;
  std::optional<std::string> provider;  // the label of the provider that answered
  std::optional<std::string> model;
  std::optional<double> first_token_ms;
  double total_ms = 0.0;
  friend bool operator==(const TestTranslation&, const TestTranslation&) = default;
};

// Why the picker was opened: "correct" sets or corrects the conversation's
// language; "write" picks it, then the interrupted write goes on.
enum class PickerIntent { Correct, Write };
// "correct", "write".
std::string_view name(PickerIntent intent);

// What the picker page shows (the answer of `korva_picker_context` and the
// payload of "korva://picker-open").
struct PickerContext {
  std::string app;
  std::string title;
  PickerIntent intent = PickerIntent::Correct;
  std::optional<std::string> current;  // the conversation's language, if known
  std::vector<std::string> recent;
  std::string user_language;
  friend bool operator==(const PickerContext&, const PickerContext&) = default;
};

nlohmann::ordered_json to_json(const TestTranslation& t);
nlohmann::ordered_json to_json(const PickerContext& c);
// Objects with the members above; a nullable member may be null or absent,
// every other one is required, unknown members are skipped.
json::Result<TestTranslation> read_test_translation(const json::Node& value);
json::Result<PickerIntent> read_picker_intent(const json::Node& value);
json::Result<PickerContext> read_picker_context(const json::Node& value);

}  // namespace korva::crosslang

namespace korva::ipc {

// The records travel as results prewritten from to_json (member order kept):
// ipc::Prewritten<crosslang::TestTranslation>.
template <>
struct Wire<crosslang::TestTranslation> {
  static json::Result<crosslang::TestTranslation> decode(const json::Node& v);
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::PickerIntent> {
  static json::Result<crosslang::PickerIntent> decode(const json::Node& v);
  static nlohmann::json encode(crosslang::PickerIntent v);
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<crosslang::PickerContext> {
  static json::Result<crosslang::PickerContext> decode(const json::Node& v);
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc
