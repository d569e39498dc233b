/*
 * Connects the notice types to the IPC layer and registers the two notice commands. The Wire
 * specialisations decode a source or code from its name by looking up its position in the name
 * lists of notice.cpp. They encode it back with name() and take their schemas from the shared
 * named types. get_active_notices answers with the store's snapshot already serialised.
 * dismiss_notice hands the source and code to clear_notice, which removes the matching notice and
 * announces the change.
 */
#include "feedback/notice_commands.h"

#include "feedback/notices.h"
#include "ipc/events.h"

namespace korva::ipc {

SchemaType Wire<feedback::Notice>::schema(TypeRegistry& types) { return notice_type(types); }

json::Result<feedback::NoticeSource> Wire<feedback::NoticeSource>::decode(const json::Node& value) {
  // read_unit_variant yields the index of the matched name. Casting that index back to the enum is
  // correct only because the name list follows declaration order. A decode error is passed on
  // unchanged.
  auto index = json::read_unit_variant(value, feedback::notice_source_names());
  if (!index) return std::unexpected(index.error());
  return static_cast<feedback::NoticeSource>(*index);
}
nlohmann::json Wire<feedback::NoticeSource>::encode(feedback::NoticeSource value) {
  return std::string(feedback::name(value));
}
SchemaType Wire<feedback::NoticeSource>::schema(TypeRegistry& types) { return notice_source_type(types); }

json::Result<feedback::NoticeCode> Wire<feedback::NoticeCode>::decode(const json::Node& value) {
  auto index = json::read_unit_variant(value, feedback::notice_code_names());
  if (!index) return std::unexpected(index.error());
  return static_cast<feedback::NoticeCode>(*index);
}
nlohmann::json Wire<feedback::NoticeCode>::encode(feedback::NoticeCode value) {
  return std::string(feedback::name(value));
}
SchemaType Wire<feedback::NoticeCode>::schema(TypeRegistry& types) { return notice_code_type(types); }

}  // namespace korva::ipc

namespace korva::feedback {

void register_notice_commands(ipc::Registry& reg) {
  using ipc::Kind;
  // The list is serialised once here, compactly (indent -1) and without forcing ASCII. The replace
  // error handler is passed, so that unusable text in a detail is substituted instead of making
  // the dump fail.
  reg.add({"get_active_notices", Kind::Sync, ""}, ipc::params(ipc::app()),
          [](shell::App app) -> ipc::Prewritten<std::vector<Notice>> {
            // Written in member order: code, level, source, detail.
            return {notices_json(notice_store(app).snapshot())
                        .dump(-1, ' ', false, shell::Payload::error_handler_t::replace)};
          });
  // The code is a required argument here, so clear_notice always receives one. Only a notice with
  // this source and this code is removed.
  reg.add({"dismiss_notice", Kind::Sync,
           " The user is done with a notice. Matching the code leaves alone a newer\n"
           " notice that replaced it after the user's view was drawn."},
          ipc::params(ipc::app(), ipc::arg<NoticeSource>("source"), ipc::arg<NoticeCode>("code")),
          [](shell::App app, NoticeSource source, NoticeCode code) { clear_notice(app, source, code); });
}

}  // namespace korva::feedback
