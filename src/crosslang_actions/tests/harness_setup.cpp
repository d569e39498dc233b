/*
 * Helpers for whole-process tests. One builds a streamed reply for the test HTTP server in
 * server-sent events form. The other points a running korva-ipc child at that server and readies
 * key injection and shortcuts, checking that each call answers ok.
 */
#include "harness_setup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korva::crosslang_actions {

// The reply is one chunk whose delta carries all of text with finish_reason stop, followed by the
// [DONE] marker. Chunked and typed as an event stream, it arrives as a stream, held back by delay.
catalog::testing::Reply streamed_answer(std::string text, std::chrono::milliseconds delay) {
  nlohmann::json c = {{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", "stop"}}}}};
  catalog::testing::Reply r;
  r.chunked = true;
  r.delay = delay;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.pieces = {"data: " + c.dump() + "\n\n", "data: [DONE]\n\n"};
  return r;
}

void use_test_translation_service(ipc::testing::LiveHarness& h, const std::string& base_url) {
  // The custom provider's URL, key and model are set before it is selected; input simulation and
  // shortcuts are readied last.
  int id = 100;
  EXPECT_EQ(h.call(++id, "change_post_process_base_url_setting", {{"providerId", "custom"}, {"baseUrl", base_url}})["ok"],
            true);
  EXPECT_EQ(h.call(++id, "change_post_process_api_key_setting",
                   {{"providerId", "custom"}, {"apiKey", "sk-test-0123456789"}})["ok"], true);
  EXPECT_EQ(h.call(++id, "change_post_process_model_setting", {{"providerId", "custom"}, {"model", "m1"}})["ok"], true);
  EXPECT_EQ(h.call(++id, "set_post_process_provider", {{"providerId", "custom"}})["ok"], true);
  EXPECT_EQ(h.call(++id, "initialize_input_simulator")["ok"], true);
  EXPECT_EQ(h.call(++id, "initialize_shortcuts")["ok"], true);
}

}  // namespace korva::crosslang_actions
