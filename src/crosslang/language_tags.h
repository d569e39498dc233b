// Language codes of the cross-language features. Whatever a language comes
// from (a tag typed in the settings, the system's locale, a detector, the
// memory), it is brought into one canonical form: a primary subtag of two or
// three lower-case ASCII letters, except "pt-BR" and "zh-TW", which stay
// apart from "pt" and "zh", and "no" for every Norwegian tag.
#pragma once

#include <string>
#include <string_view>

#include "platform/system_settings.h"

namespace korva::crosslang {

struct KorvaData;

// The canonical code of a tag, or "" when it does not start with a valid
// primary subtag («pt_br» → "pt-BR", «zh-Hant-CN» → "zh-TW", «en-US» → "en",
// «nb» → "no", «123» → "").
std::string normalize_language(std::string_view tag);

// The canonical code of the system's first user-interface language, asked
// afresh on every call; "en" when there is none or it is not a language.
std::string system_language(platform::SystemSettings& system);

// The memory's user language when it normalises to a code, else the system's.
std::string effective_user_language(const KorvaData& data, platform::SystemSettings& system);

// The primary subtag, trimmed and in ASCII lower case («ZH-Hant» → "zh").
std::string base_language(std::string_view tag);

// Whether two tags name the same language once normalised: the primary
// subtags compared, except that Chinese tags must be equal whole ("zh" and
// "zh-TW" differ). False when either is not a language.
bool same_base_language(std::string_view a, std::string_view b);

}  // namespace korva::crosslang
