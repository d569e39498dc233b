// The English names of languages, as the translation prompts write them.
#pragma once

#include <string>
#include <string_view>

namespace korva::crosslang {

// The display name of a language tag: a regional name for the tags that have
// one («pt_BR» → "Brazilian Portuguese", «zh-hk» → "Traditional Chinese"),
// else the name of its primary language («en-AU» → "English"); a tag neither
// table knows comes back trimmed and otherwise unchanged.
std::string language_name(std::string_view tag);

}  // namespace korva::crosslang
