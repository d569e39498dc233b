// What the whole-process tests of the read and write actions set up in a
// korva-ipc child before pressing a shortcut.
#pragma once

#include <chrono>
#include <string>

#include "http_server.h"
#include "live_harness.h"

namespace korva::crosslang_actions {

// The translation service at `base_url` (a custom provider with a test key
// and model "m1"), then key injection and the shortcuts. Call ids from 101.
// The test translation service's streamed answer: `text` in one piece, then
// the end of the stream, sent after `delay`.
catalog::testing::Reply streamed_answer(std::string text, std::chrono::milliseconds delay = {});

void use_test_translation_service(ipc::testing::LiveHarness& h, const std::string& base_url);

}  // namespace korva::crosslang_actions
