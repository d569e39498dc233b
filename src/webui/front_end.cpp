/*
 * Wraps the generated front-end table in a TableAssets provider.
 */
#include "webui/front_end.h"

namespace korva::webui {

std::unique_ptr<Assets> front_end_assets() { return std::make_unique<TableAssets>(front_end_table()); }

}  // namespace korva::webui
