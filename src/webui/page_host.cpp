/*
 * Describes the host with a fixed Linux platform and type plus the uname machine name, and builds
 * the page host object from it.
 */
#include "webui/page_host.h"

#include <sys/utsname.h>

namespace korva::webui {

HostOs host_os() {
  HostOs os{"linux", "Linux", ""};
  struct utsname u;
  // If uname fails, arch stays an empty string.
  if (::uname(&u) == 0) os.arch = u.machine;
  return os;
}

nlohmann::ordered_json page_host_object(const PageHostInfo& info) {
  nlohmann::ordered_json os = nlohmann::ordered_json::object();
  os["platform"] = info.os.platform;
  os["type"] = info.os.os_type;
  os["arch"] = info.os.arch;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["label"] = info.label;
  j["os"] = std::move(os);
  j["assetBase"] = info.asset_base;
  j["systemLanguages"] = info.system_languages;
  return j;
}

}  // namespace korva::webui
