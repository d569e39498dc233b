// The register and tone a written message should follow, as a short English
// instruction text for the translation prompt: how formal the conversation
// is, its form of address in the target language, and its partners' texting
// habits, from the conversation's remembered tone profile.
#pragma once

#include <string>

#include "crosslang/memory_record.h"

namespace korva::crosslang_actions {

// The parts "register; address; style; emoji; laughter" joined with "; ",
// each but the first left out when the profile says nothing of it. The
// address phrase is chosen by the profile's language as an exact two-byte
// code (regional codes such as "pt-BR" get the generic phrases); the style
// part needs at least one sample.
std::string build_register_instructions(const crosslang::ToneProfile& profile);

}  // namespace korva::crosslang_actions
