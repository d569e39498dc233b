// Version precedence of semantic versions: major, minor and patch as numbers;
// a pre-release is below its release; pre-release identifiers compare one by
// one (numbers as numbers, below any text); build metadata is ignored.
#pragma once

#include "webui/config.h"

namespace korva::updater {

int compare_versions(const webui::SemVer& a, const webui::SemVer& b);
inline bool is_newer(const webui::SemVer& candidate, const webui::SemVer& current) {
  return compare_versions(candidate, current) > 0;
}

}  // namespace korva::updater
