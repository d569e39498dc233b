// What the whole-process tests of the read and write actions set up in a
// korva-ipc child before pressing a shortcut.
#pragma once

#include <string>

#include "live_harness.h"

namespace korva::crosslang_actions {

// The translation service at `base_url` (a custom provider with a test key
// and model "m1"), then key injection and the shortcuts. Call ids from 101.
void use_test_translation_service(ipc::testing::LiveHarness& h, const std::string& base_url);

}  // namespace korva::crosslang_actions
