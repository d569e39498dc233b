/*
 * Turns Response values into the JSON section of a reply frame, reads them back, and renders them
 * as diagnostic text. A reply is written as an object whose single member is keyed by the variant
 * name, except Ok, which is the bare name string. kResponseNames and the Index enum share one
 * order, and response.index() selects both the name and the switch case, so that order must match
 * the Response variant's alternatives. Decoding parses the text, finds the variant tag, reads the
 * payload through field tables built with KORVA_FIELD, and only then checks that the root had a
 * single member.
 */
#include "engine/protocol/response.h"

#include <array>

#include "base/debug_form.h"
#include "base/text.h"
#include "engine/protocol/json_support.h"

namespace korva::engine {

using detail::DebugRecord;
using detail::Field;
using detail::ojson;
using detail::RecordShape;

namespace {

// Indexed by Response::index(). Reordering the Response alternatives without reordering this array
// would put the wrong name on every reply.
constexpr std::array<std::string_view, 8> kResponseNames = {
    "Hello", "Loaded", "Transcript", "Fed", "Finalized", "Ok", "Error", "BackendError"};

// Left unscoped so the enumerators compare directly with index() values in the switches below.
enum Index : std::size_t { kHello, kLoaded, kTranscript, kFed, kFinalized, kOk, kError, kBackendError };

}  // namespace

std::string_view response_name(const Response& response) {
  return kResponseNames[response.index()];
}

// Linear search over the eight names. An unknown name gets the error that json::unknown_variant
// builds from that name and the full name list.
std::expected<std::size_t, std::string> variant_from_name(std::string_view name) {
  for (std::size_t k = 0; k < kResponseNames.size(); ++k)
    if (kResponseNames[k] == name) return k;
  return std::unexpected(json::unknown_variant(name, kResponseNames));
}

// The display name is the description, else the name, else "unknown". For example, an empty
// description with name "GPU 0" gives "GPU 0". With no device, on_gpu is inferred from
// info.backend, so backend must already be set. A backend of "Metal" lowers to "metal", which is
// not "cpu", so on_gpu becomes true; an empty backend gives false.
void set_loaded_device(LoadedInfo& info, const std::optional<DeviceInfo>& device) {
  if (device) {
    info.device = !device->description.empty() ? device->description
                  : !device->name.empty()      ? device->name
                                               : std::string("unknown");
    info.on_gpu = device->device_type == DeviceType::Gpu || device->device_type == DeviceType::Igpu;
    return;
  }
  info.device = "unknown";
  info.on_gpu = !info.backend.empty() && text::ascii_lower(info.backend) != "cpu";
}

// Only the Backend kind becomes BackendErrorReply; every other kind becomes ErrorReply. Both carry
// error.display() as their message.
Response engine_error_reply(EngineError error) {
  if (error.kind == EngineErrorKind::Backend) return BackendErrorReply{error.display()};
  return ErrorReply{error.display()};
}

// ---- Writing ----

namespace {

// Members are written in the same order that read_loaded_info's field table lists them.
ojson loaded_json(const LoadedInfo& v) {
  ojson out = ojson::object();
  out["arch"] = v.arch;
  out["variant"] = v.variant;
  out["backend"] = v.backend;
  out["device"] = v.device;
  out["on_gpu"] = v.on_gpu;
  out["capabilities"] = v.capabilities;
  out["supports_initial_prompt"] = v.supports_initial_prompt;
  out["supports_long_form"] = v.supports_long_form;
  out["supports_vocabulary"] = v.supports_vocabulary;
  return out;
}

// Builds the value placed under the variant name. Hello devices and Fed text are written as
// explicit null when absent, not omitted. The default branch covers Ok, which encode_response
// handles before calling this.
ojson payload_json(const Response& response) {
  switch (response.index()) {
    case kHello: {
      const auto& r = std::get<HelloReply>(response);
      ojson out = ojson::object();
      out["devices"] = r.devices ? ojson(*r.devices) : ojson(nullptr);
      return out;
    }
    case kLoaded: return loaded_json(std::get<LoadedReply>(response).info);
    case kTranscript: return ojson(std::get<TranscriptReply>(response).transcript);
    case kFed: {
      const auto& r = std::get<FedReply>(response);
      ojson out = ojson::object();
      out["update"] = r.update;
      out["text"] = r.text ? ojson(*r.text) : ojson(nullptr);
      return out;
    }
    case kFinalized: {
      const auto& r = std::get<FinalizedReply>(response);
      ojson out = ojson::object();
      out["update"] = r.update;
      out["text"] = r.text;
      out["language"] = detail::optional_value(r.language);
      return out;
    }
    case kError: return ojson(std::get<ErrorReply>(response).message);
    case kBackendError: return ojson(std::get<BackendErrorReply>(response).message);
    default: return nullptr;
  }
}

}  // namespace

// Ok encodes as the JSON string "Ok"; every other reply encodes as a one-member object, e.g.
// {"Error":"message"}.
std::string encode_response(const Response& response) {
  const std::string name(response_name(response));
  if (response.index() == kOk) return detail::dump(ojson(name));
  ojson out = ojson::object();
  out[name] = payload_json(response);
  return detail::dump(out);
}

// ---- Reading ----

#define KORVA_FIELD(Record, member, required, reader)                             \
  Field<Record> {                                                                  \
    #member, required, [](Record& r, const json::Node& n) -> json::Result<void> { \
      return detail::assign(r.member, reader(n));                                  \
    }                                                                              \
  }

namespace {

// Adapts the element-wise list reader to the optional type of HelloReply::devices, so the table
// entry can use it as a single reader.
json::Result<std::optional<std::vector<DeviceInfo>>> read_devices(const json::Node& v) {
  return detail::read_optional<std::vector<DeviceInfo>>(
      v, [](const json::Node& n) { return detail::read_list<DeviceInfo>(n, read_device_info); });
}

json::Result<std::optional<StreamText>> read_opt_stream_text(const json::Node& v) {
  return detail::read_optional<StreamText>(v, read_stream_text);
}

json::Result<std::optional<std::string>> read_opt_string(const json::Node& v) {
  return json::read_optional_string(v);
}

// Reads a struct-variant payload into a value-initialised R through its field table, then wraps it
// in a Response. The expected text names the shape in error messages.
template <class R, std::size_t N>
json::Result<Response> read_payload(const json::Node& v, std::string_view expected,
                                    const std::array<Field<R>, N>& fields) {
  R out{};
  auto r = detail::read_record(v, RecordShape{expected}, fields, out);
  if (!r) return std::unexpected(std::move(r.error()));
  return Response{std::move(out)};
}

// Every field is marked required, so a payload missing any member fails.
json::Result<LoadedInfo> read_loaded_info(const json::Node& v) {
  static const std::array fields = {
      KORVA_FIELD(LoadedInfo, arch, true, json::read_string),
      KORVA_FIELD(LoadedInfo, variant, true, json::read_string),
      KORVA_FIELD(LoadedInfo, backend, true, json::read_string),
      KORVA_FIELD(LoadedInfo, device, true, json::read_string),
      KORVA_FIELD(LoadedInfo, on_gpu, true, json::read_bool),
      KORVA_FIELD(LoadedInfo, capabilities, true, read_capabilities),
      KORVA_FIELD(LoadedInfo, supports_initial_prompt, true, json::read_bool),
      KORVA_FIELD(LoadedInfo, supports_long_form, true, json::read_bool),
      KORVA_FIELD(LoadedInfo, supports_vocabulary, true, json::read_bool),
  };
  LoadedInfo out;
  auto r = detail::read_record(v, RecordShape{"struct LoadedInfo"}, fields, out);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Passes a reader's error through unchanged; otherwise it moves the value into the Reply
// alternative.
template <class Reply, class Value>
json::Result<Response> wrap(json::Result<Value> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return Response{Reply{std::move(*value)}};
}

// variant comes from read_variant_tag over kResponseNames, so it is below eight. That is why the
// default branch can stand for kBackendError alone.
json::Result<Response> read_response_payload(std::size_t variant, const json::Node& v) {
  switch (variant) {
    case kHello: {
      static const std::array fields = {
          KORVA_FIELD(HelloReply, devices, false, read_devices),
      };
      return read_payload(v, "struct variant Response::Hello", fields);
    }
    case kLoaded: return wrap<LoadedReply>(read_loaded_info(v));
    case kTranscript: return wrap<TranscriptReply>(read_transcript(v));
    case kFed: {
      static const std::array fields = {
          KORVA_FIELD(FedReply, update, true, read_stream_update),
          KORVA_FIELD(FedReply, text, false, read_opt_stream_text),
      };
      return read_payload(v, "struct variant Response::Fed", fields);
    }
    case kFinalized: {
      static const std::array fields = {
          KORVA_FIELD(FinalizedReply, update, true, read_stream_update),
          KORVA_FIELD(FinalizedReply, text, true, read_stream_text),
          KORVA_FIELD(FinalizedReply, language, false, read_opt_string),
      };
      return read_payload(v, "struct variant Response::Finalized", fields);
    }
    case kOk:
      // A payload given with Ok is accepted only when it is null, e.g. {"Ok":null}; any other
      // value fails as a mismatch against "unit".
      if (!v.is_null()) return std::unexpected(detail::type_mismatch(v, "unit"));
      return Response{OkReply{}};
    case kError: return wrap<ErrorReply>(json::read_string(v));
    default: return wrap<BackendErrorReply>(json::read_string(v));
  }
}

}  // namespace

#undef KORVA_FIELD

namespace {

// Every refusal of a reply carries a position, the bare names' too.
json::Error placed(json::Error error, json::Pos pos) {
  error.pos = pos;
  return error;
}

}  // namespace

json::Result<Response> decode_response(std::string_view json_text) {
  auto root = json::parse(json_text);
  if (!root) return std::unexpected(std::move(root.error()));
  auto tag = detail::read_variant_tag(*root, kResponseNames);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // A bare name such as "Ok" arrives without a payload. Only Ok may appear this way. Struct and
  // newtype variants are refused, with the position set to the end of the root value.
  if (!tag->payload) {
    switch (tag->index) {
      case kOk: return Response{OkReply{}};
      case kHello:
      case kFed:
      case kFinalized: return std::unexpected(placed(detail::bare_name_refused("struct variant"), root->end));
      default: return std::unexpected(placed(detail::bare_name_refused("newtype variant"), root->end));
    }
  }
  auto response = read_response_payload(tag->index, *tag->payload);
  // The payload is read before the single-member check, so a bad payload's error wins even when
  // the root also carried extra members.
  if (!response) return response;
  auto single = detail::expect_single_member(*root);
  if (!single) return std::unexpected(std::move(single.error()));
  return response;
}

// ---- Diagnostic texts ----

std::string debug_text(const LoadedInfo& v) {
  // Fields appear in the same order as in loaded_json. Strings are quoted and booleans go through
  // debug_bool.
  return DebugRecord("LoadedInfo")
      .field("arch", debug_quote(v.arch))
      .field("variant", debug_quote(v.variant))
      .field("backend", debug_quote(v.backend))
      .field("device", debug_quote(v.device))
      .field("on_gpu", detail::debug_bool(v.on_gpu))
      .field("capabilities", debug_text(v.capabilities))
      .field("supports_initial_prompt", detail::debug_bool(v.supports_initial_prompt))
      .field("supports_long_form", detail::debug_bool(v.supports_long_form))
      .field("supports_vocabulary", detail::debug_bool(v.supports_vocabulary))
      .finish();
}

// Struct variants render as a DebugRecord with named fields, newtype variants as Name(inner), and
// Ok as its bare name. A present optional goes through debug_some and an absent one prints
// kDebugNone.
std::string debug_text(const Response& response) {
  const std::string name(response_name(response));
  // A generic lambda, so debug_list can apply whichever debug_text overload fits the element type.
  auto render = [](const auto& item) { return debug_text(item); };
  switch (response.index()) {
    case kHello: {
      const auto& r = std::get<HelloReply>(response);
      return DebugRecord(name)
          .field("devices", r.devices ? debug_some(detail::debug_list(*r.devices, render))
                                      : std::string(kDebugNone))
          .finish();
    }
    case kLoaded: return name + "(" + debug_text(std::get<LoadedReply>(response).info) + ")";
    case kTranscript:
      return name + "(" + debug_text(std::get<TranscriptReply>(response).transcript) + ")";
    case kFed: {
      const auto& r = std::get<FedReply>(response);
      return DebugRecord(name)
          .field("update", debug_text(r.update))
          .field("text", r.text ? debug_some(debug_text(*r.text)) : std::string(kDebugNone))
          .finish();
    }
    case kFinalized: {
      const auto& r = std::get<FinalizedReply>(response);
      return DebugRecord(name)
          .field("update", debug_text(r.update))
          .field("text", debug_text(r.text))
          .field("language", debug_optional(r.language))
          .finish();
    }
    case kError: return name + "(" + debug_quote(std::get<ErrorReply>(response).message) + ")";
    case kBackendError:
      return name + "(" + debug_quote(std::get<BackendErrorReply>(response).message) + ")";
    default: return name;
  }
}

}  // namespace korva::engine
