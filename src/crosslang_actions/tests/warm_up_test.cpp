/*
 * Checks the warm-up of the selected post-process provider. `models_url` joins a base URL to the
 * models route. `warm_up_provider` sends one GET there with the provider's key and user agent,
 * logs nothing and never writes the key into a log line. It sends nothing when no provider can
 * serve, and it gives up on a silent server after about five seconds. The fixture creates an App
 * in a per-test data directory with settings, a TranslationClient and an in-memory log sink. The
 * tests pick the "custom" provider through `provider`, call `warm_up_provider`, and then watch the
 * app's task queue and the loopback server.
 */
#include "crosslang_actions/warm_up.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "http_server.h"
#include "platform/sim/system_settings_sim.h"
#include "settings/api_key_protection.h"
#include "settings/app_state.h"

namespace korva::crosslang_actions {
namespace {

using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;
using namespace std::chrono_literals;

// This key is compared with the Authorization header and searched for in every captured log line.
constexpr std::string_view kKey = "sk-warm-0123456789";

class WarmUpTest : public ::testing::Test {
 protected:
  // The data directory is created before `App::create` is handed it. The log sink is added last,
  // so later tests only see lines written after setup.
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    shell::AppOptions options;
    options.app_data_dir = dir_;
    app_ = shell::App::create(options);
    settings::manage_settings(app_, std::make_shared<platform::sim::SimSystemSettings>(), keys_, {});
    app_.manage(std::make_shared<crosslang::TranslationClient>());
    log_id_ = log::add_sink(log_);
  }
  // The error_code overload of `remove_all` does not throw, so a leftover file cannot fail the
  // test in teardown.
  void TearDown() override {
    server_.release();
    log::remove_sink(log_id_);
    app_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The selected provider "custom" at `base_url` with `key` and model "m1".
  void provider(const std::string& base_url, std::string key) {
    // Only the existing "custom" entry gets the new base URL. The "anthropic" key is erased, so
    // "custom" is left as the only provider with a key in these settings.
    settings::update_settings(app_, [&](settings::AppSettings& s) {
      s.post_process_provider_id = "custom";
      for (auto& p : s.post_process_providers)
        if (p.id == "custom") p.base_url = base_url;
      s.post_process_api_keys.entries["custom"] = key;
      s.post_process_api_keys.entries.erase("anthropic");
      s.post_process_models["custom"] = "m1";
    });
  }
  // Polls the task queue once a millisecond for up to 10000 tries, about ten seconds, then
  // requires it to be empty.
  void wait_idle() {
    for (int i = 0; i < 10000 && app_.tasks().pending() > 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(app_.tasks().pending(), 0u);
  }

  // Each test's directory is unique to the process and the test name. `current_test_info` is valid
  // here because gtest builds a new fixture inside each running test.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("korva-warm-up-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // This member depends on `dir_` being declared above it, since members are initialised in
  // declaration order.
  settings::ApiKeyProtection keys_{dir_ / "config" / "user.key"};
  shell::App app_;
  HttpServer server_;
  std::shared_ptr<log::MemorySink> log_ = std::make_shared<log::MemorySink>();
  int log_id_ = 0;
};

// Trailing slashes are stripped before "/models" is added, so "v1//" becomes "v1/models" and a
// bare host's "/" is not doubled.
TEST(ModelsUrlTest, TrailingSlashesGoBeforeTheRoute) {
  EXPECT_EQ(models_url("https://api.example/v1"), "https://api.example/v1/models");
  EXPECT_EQ(models_url("https://api.example/v1//"), "https://api.example/v1/models");
  EXPECT_EQ(models_url("https://api.example/"), "https://api.example/models");
}

// The base URL ends in "/v1//", so the request target proves the slashes were folded. Any log line
// added after `lines_before` fails the test, and no line at all may contain the key.
TEST_F(WarmUpTest, OneGetOfTheModelsRouteWithTheProvidersHeadersAndNothingLogged) {
  server_.route("/v1/models", Route{.replies = {Reply::json(200, R"({"data":[]})")}});
  provider(server_.url("/v1//"), std::string(kKey));
  const std::size_t lines_before = log_->lines().size();
  warm_up_provider(app_);
  // First waits up to five seconds for the request to arrive, then for the warm-up task to finish
  // before reading the requests and logs.
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  wait_idle();
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(requests[0].header("user-agent"), "korva/0.1");
  const auto lines = log_->lines();
  for (std::size_t i = lines_before; i < lines.size(); ++i) ADD_FAILURE() << lines[i].target << ": " << lines[i].message;
  for (const auto& line : lines) EXPECT_EQ(line.message.find(kKey), std::string::npos) << line.message;
}

TEST_F(WarmUpTest, WithoutAProviderNoRequestLeaves) {
  server_.route("/v1/models", Route{.replies = {Reply::json(200, "{}")}});
  // A "custom" provider with an empty key would still be used, so removing its model is what
  // leaves no provider to warm up.
  provider(server_.url("/v1"), "");  // "custom" without a key still serves, so take its model away
  settings::update_settings(app_, [](settings::AppSettings& s) { s.post_process_models.erase("custom"); });
  warm_up_provider(app_);
  // Checked right after the call: a count of zero shows no task was queued. The 100 ms sleep then
  // gives any stray request time to reach the server.
  EXPECT_EQ(app_.tasks().pending(), 0u) << "nothing was started";
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(server_.requests().empty());
}

// The route never answers. Time is measured from before the call, and the queue is polled for up
// to 8000 ms. The elapsed time must fall between 4.9 s and 7.5 s, and no new log line may appear.
TEST_F(WarmUpTest, AProviderThatNeverAnswersIsLeftAfterFiveSecondsWithoutALogLine) {
  server_.route("/v1/models", Route{.fault = catalog::testing::Fault::NoAnswer});
  provider(server_.url("/v1"), std::string(kKey));
  const std::size_t lines_before = log_->lines().size();
  const auto start = std::chrono::steady_clock::now();
  warm_up_provider(app_);
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  for (int i = 0; i < 8000 && app_.tasks().pending() > 0; ++i) std::this_thread::sleep_for(1ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(app_.tasks().pending(), 0u);
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7500ms);
  const auto lines = log_->lines();
  for (std::size_t i = lines_before; i < lines.size(); ++i) ADD_FAILURE() << lines[i].target << ": " << lines[i].message;
}

}  // namespace
}  // namespace korva::crosslang_actions
