// The main window's notice commands: get_active_notices lists the active
// notices, newest first; dismiss_notice clears one by source and code.
#pragma once

#include "feedback/notice.h"
#include "ipc/registry.h"

namespace korva::ipc {

// A notice as the pages receive it (the named types of ipc/events.h, shared
// with "notices-changed"); the source and the code are also arguments.
template <>
struct Wire<feedback::Notice> {
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<feedback::NoticeSource> {
  static json::Result<feedback::NoticeSource> decode(const json::Node& value);
  static nlohmann::json encode(feedback::NoticeSource value);
  static SchemaType schema(TypeRegistry& types);
};
template <>
struct Wire<feedback::NoticeCode> {
  static json::Result<feedback::NoticeCode> decode(const json::Node& value);
  static nlohmann::json encode(feedback::NoticeCode value);
  static SchemaType schema(TypeRegistry& types);
};

}  // namespace korva::ipc

namespace korva::feedback {

void register_notice_commands(ipc::Registry& registry);

}  // namespace korva::feedback
