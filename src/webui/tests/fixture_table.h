// The table of tests/fixture_site, packed by korva-pack-assets at build time.
#pragma once

#include "webui/assets.h"

namespace korva::webui::testing {
AssetTable fixture_table();
}  // namespace korva::webui::testing
