/*
 * Names the log targets under which the model manager and the model commands write.
 */
#pragma once

#include <string_view>

namespace korva::models {

inline constexpr std::string_view kManagerLogTarget = "korva_app_lib::managers::model";
inline constexpr std::string_view kCommandsLogTarget = "korva_app_lib::commands::models";

}  // namespace korva::models
