// The updater's shell service commands, served through the pages' router
// (which has checked the calling window's permissions first):
//   plugin:updater|check                 → the update ({rid, currentVersion, version, date, body, rawJson}) or null
//   plugin:updater|download_and_install  {rid, event} → null once installed, {"keptAt": path} when the system only
//       kept the verified package (nothing to restart into); meanwhile the calling window gets
//       `event` with {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":{"chunkLength":n}}
//       and {"event":"Finished"}
#pragma once

#include <memory>

#include "updater/updater.h"
#include "webui/router.h"

namespace korva::updater {

void add_updater_service(webui::PageRouter& router, std::shared_ptr<Updater> updater);

}  // namespace korva::updater
