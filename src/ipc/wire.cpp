/*
 * Out-of-line helpers for the Wire codecs. read_array and read_object check a node's kind and
 * return pointers into its items or members. encode_f32 converts a float through f32_as_shown.
 */
#include "ipc/wire.h"

#include "base/number_text.h"

namespace korva::ipc::detail {

json::Result<std::vector<const json::Node*>> read_array(const json::Node& v) {
  if (v.kind != json::Kind::Array) {
    // The error carries the node's start position.
    return std::unexpected(json::Error{json::invalid_type(json::describe(v), "a sequence"), v.start});
  }
  std::vector<const json::Node*> out;
  // The pointers refer into v and are valid only while v lives.
  for (const auto& item : v.items) out.push_back(&item);
  return out;
}

json::Result<std::vector<const json::Member*>> read_object(const json::Node& v) {
  if (v.kind != json::Kind::Object) {
    return std::unexpected(json::Error{json::invalid_type(json::describe(v), "a map"), v.start});
  }
  std::vector<const json::Member*> out;
  for (const auto& m : v.members) out.push_back(&m);
  return out;
}

double encode_f32(float v) { return f32_as_shown(v); }

}  // namespace korva::ipc::detail
