// The router in one process: program commands from any window, shell service
// commands through the authority to the stand-ins of the platform.
#include "webui/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/sim/sim_platform.h"

namespace korva::webui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One invoke's outcome. The defaulted == lets EXPECT_EQ compare whole answers, and PrintTo makes
// gtest print a mismatch as "ok text" or "error text".
struct Answer {
  bool ok = false;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
  friend void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "error ") << a.text; }
};

Answer ok(std::string text) { return {true, std::move(text)}; }
// Error replies arrive as a JSON string, so the expected message is JSON-encoded: refused("x")
// compares against the text "x" with its quotes.
Answer refused(std::string text) { return {false, json(text).dump()}; }

class Router : public ::testing::Test {
 protected:
  // The registry holds one program command, test_echo, whose window argument comes from the call's
  // window label, so it answers "label:text". A fatal ASSERT here stops the test body from
  // running. The router's services come from the sim platform and the fixture's listeners_, so
  // tests can check what reached them. The page sink records each page emit as "event payload
  // label", with "*" when there is no target label.
  void SetUp() override {
    auto registry = std::make_shared<ipc::Registry>();
    registry->add({"test_echo", ipc::Kind::Sync, ""}, ipc::params(ipc::window(), ipc::arg<std::string>("text")),
                  [](std::string window, std::string text) { return window + ":" + text; });
    auto authority = build_authority();
    ASSERT_TRUE(authority) << authority.error();
    auto router = std::make_shared<PageRouter>(std::make_shared<const Authority>(std::move(*authority)), registry);
    PageServices services;
    services.config = app_config();
    services.package = app_package();
    services.system_settings = sim_.system_settings;
    services.opener = sim_.opener;
    services.dialogs = sim_.dialogs;
    services.listeners = listeners_;
    add_page_services(*router, services);
    PageRouter::install(app_, router);
    app_.set_page_sink([this](std::string_view event, const shell::Payload& payload, const shell::EventTarget& target) {
      std::lock_guard lock(mu_);
      pages_.push_back(std::string(event) + " " + payload.dump() + " " + target.label.value_or("*"));
      return shell::EmitResult{};
    });
  }
  void TearDown() override { app_.shutdown(); }

  Answer call(std::string command, json args, std::string window) {
    // The promise is shared with the reply callback, so a reply that arrives after the timeout
    // still has a live promise to set.
    auto done = std::make_shared<std::promise<Answer>>();
    auto answer = done->get_future();
    shell::InvokeCall c;
    c.command = std::move(command);
    c.body = std::move(args);
    c.window = std::move(window);
    c.reply = shell::Reply([done](bool good, std::string text) { done->set_value({good, std::move(text)}); });
    app_.invoke(std::move(c));
    // A route that never replies fails the comparison with "<no answer>" after 10 s instead of
    // hanging the test.
    if (answer.wait_for(10s) != std::future_status::ready) return {false, "<no answer>"};
    return answer.get();
  }

  shell::App app_ = shell::App::create();
  platform::sim::SimPlatform sim_ = platform::sim::make_sim_platform();
  std::shared_ptr<PageListeners> listeners_ = std::make_shared<PageListeners>();
  std::mutex mu_;
  std::vector<std::string> pages_;
};

TEST_F(Router, ProgramCommandsAnswerEveryWindowAndUnknownNamesFailInTheDispatch) {
  for (std::string window : {"main", "korva_popup", "other"})
    EXPECT_EQ(call("test_echo", {{"text", "hi"}}, window), ok(json(window + ":hi").dump()));
  EXPECT_EQ(call("nope", json::object(), "main"), refused("Command nope not found"));
}

TEST_F(Router, ServiceCommandsAreCheckedWithTheWindowsOwnLabel) {
  // Whether a service command is allowed depends on the label in InvokeCall.window; "other" is
  // refused below for the same command.
  EXPECT_EQ(call("plugin:app|version", json::object(), "korva_picker"), ok("\"0.11.1\""));
  EXPECT_EQ(call("plugin:app|name", json::object(), "main"), ok("\"korva\""));
  EXPECT_EQ(call("plugin:app|identifier", json::object(), "recording_overlay"), ok("\"com.quellmar.korva\""));
  EXPECT_EQ(call("plugin:app|version", json::object(), "other"),
            refused("`plugin:app|version` is not allowed in window `other`"));
  // A label inside the message counts for nothing.
  EXPECT_EQ(call("plugin:autostart|enable", {{"window", "main"}, {"label", "main"}}, "korva_popup"),
            refused("`plugin:autostart|enable` is not allowed in window `korva_popup`"));
  // Exactly one '|' separates plugin and command, so a third part makes the name malformed.
  EXPECT_EQ(call("plugin:os|locale|x", json::object(), "korva_popup"),
            refused("malformed plugin command `plugin:os|locale|x`"));
  // Allowed, but served by nothing yet.
  EXPECT_EQ(call("plugin:store|get", json::object(), "main"), refused("`plugin:store|get` is not available"));

  // Built by hand because call only takes JSON; a raw byte body must be refused. get() waits with
  // no timeout here.
  shell::InvokeCall bytes;
  bytes.command = "plugin:app|version";
  bytes.body = std::vector<std::uint8_t>{1, 2};
  bytes.window = "main";
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  bytes.reply = shell::Reply([done](bool good, std::string text) { done->set_value({good, std::move(text)}); });
  app_.invoke(std::move(bytes));
  EXPECT_FALSE(answer.get().ok);
  // A JSON array body is refused like the byte body.
  EXPECT_FALSE(call("plugin:app|version", json::array(), "main").ok);
}

TEST_F(Router, TheLocaleIsForThePopupAndThePickerOnly) {
  sim_.system_settings->set_display_languages({"zh-Hant-TW", "en-US"});
  // The first display language is answered; an empty list below answers null.
  EXPECT_EQ(call("plugin:os|locale", json::object(), "korva_popup"), ok("\"zh-Hant-TW\""));
  EXPECT_EQ(call("plugin:os|locale", json::object(), "korva_picker"), ok("\"zh-Hant-TW\""));
  EXPECT_FALSE(call("plugin:os|locale", json::object(), "main").ok);
  EXPECT_FALSE(call("plugin:os|locale", json::object(), "recording_overlay").ok);
  sim_.system_settings->set_display_languages({});
  EXPECT_EQ(call("plugin:os|locale", json::object(), "korva_popup"), ok("null"));
}

TEST_F(Router, TheOpenerOpensOnlyAddressesOfItsScope) {
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///x"}}, "main"), refused("not allowed to open url file:///x"));
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "https://example.org"}, {"with", "/bin/sh"}}, "main").ok);
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "https://example.org"}}, "korva_popup").ok);
  // The refusals above, whether by scheme, by a "with" program or by window, reached the sim
  // opener with no request.
  EXPECT_TRUE(sim_.opener->requests().empty()) << "nothing refused reached the desktop";

  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.org/notes"}}, "main"), ok("null"));
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", "/data/recordings/a.wav"}}, "recording_overlay"),
            ok("null"));
  // The failure text comes back as the refusal. The failed call is still recorded, so the requests
  // are the notes URL, the reveal and the mailto: 3 in all.
  sim_.opener->set_failure("no browser");
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "mailto:a@example.org"}}, "main"), refused("no browser"));
  auto requests = sim_.opener->take_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "https://example.org/notes");
  EXPECT_EQ(requests[1].action, platform::sim::SimOpener::Action::Reveal);
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"path", "relative.wav"}}, "main").ok);
}

TEST_F(Router, DialogsAnswerWhatThePersonChose) {
  using Paths = std::vector<std::filesystem::path>;
  // The queued answers are used in push order, one for each dialog shown: a single path answers a
  // string, two paths an array, no paths null, and true answers the ask. The false is taken by
  // message, which still answers null.
  sim_.dialogs->push_answer(Paths{"/home/u/a.wav"});
  sim_.dialogs->push_answer(Paths{"/home/u/a.wav", "/home/u/b.mp3"});
  sim_.dialogs->push_answer(Paths{});
  sim_.dialogs->push_answer(true);
  sim_.dialogs->push_answer(false);
  json open_many = {{"options", {{"multiple", true}, {"filters", {{{"name", "Audio and video"}, {"extensions", {"wav", "mp3"}}}}}}}};
  EXPECT_EQ(call("plugin:dialog|open", json::object(), "main"), ok("\"/home/u/a.wav\""));
  EXPECT_EQ(call("plugin:dialog|open", open_many, "main"), ok("[\"/home/u/a.wav\",\"/home/u/b.mp3\"]"));
  EXPECT_EQ(call("plugin:dialog|open", open_many, "main"), ok("null"));
  EXPECT_EQ(call("plugin:dialog|ask", {{"message", "Delete?"}, {"kind", "warning"}}, "main"), ok("true"));
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Done"}}, "recording_overlay"), ok("null"));
  EXPECT_FALSE(call("plugin:dialog|open", json::object(), "korva_picker").ok);
  EXPECT_FALSE(call("plugin:dialog|ask", {{"message", "x"}, {"kind", "loud"}}, "main").ok);

  auto requests = sim_.dialogs->take_requests();
  // The picker window and the unknown kind "loud" are refused before any dialog, leaving open,
  // open, open, ask and message; index 3 is the ask.
  ASSERT_EQ(requests.size(), 5u) << "the refused calls showed no dialog";
  EXPECT_TRUE(requests[1].file.multiple);
  ASSERT_EQ(requests[1].file.filters.size(), 1u);
  EXPECT_EQ(requests[1].file.filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));
  EXPECT_EQ(requests[3].message.buttons, platform::DialogButtons::YesNo);
  EXPECT_EQ(requests[3].message.kind, platform::DialogKind::Warning);
}

TEST_F(Router, PageEventsReachTheCoreWithTheSendersLabelAndThePages) {
  std::vector<std::string> core;
  // The core listener gets the payload and the sender's label, which comes from the calling
  // window, not the arguments.
  app_.listen("korva://popup-ready", [&](const shell::Payload& payload, const shell::EventTarget& target) {
    core.push_back(payload.dump() + " from " + target.label.value_or("*"));
  });
  EXPECT_EQ(call("plugin:event|emit", {{"event", "korva://popup-ready"}, {"payload", {{"n", 1}}}}, "korva_popup"),
            ok("null"));
  EXPECT_EQ(call("plugin:event|emit_to", {{"event", "korva://popup-ready"}, {"target", "main"}}, "korva_picker"),
            ok("null"));
  EXPECT_EQ(core, (std::vector<std::string>{"{\"n\":1} from korva_popup", "null from korva_picker"}));
  // emit goes to every page ("*"), emit_to only to its target; a missing payload becomes null in
  // both places.
  EXPECT_EQ(pages_, (std::vector<std::string>{"korva://popup-ready {\"n\":1} *", "korva://popup-ready null main"}));
  EXPECT_FALSE(call("plugin:event|emit", {{"event", "bad name!"}}, "main").ok);

  // The listener is stored under the calling window; the reply text is the event id as JSON,
  // parsed back for unlisten.
  Answer id = call("plugin:event|listen", {{"event", "settings-changed"}}, "recording_overlay");
  ASSERT_TRUE(id.ok);
  EXPECT_TRUE(listeners_->listening("recording_overlay", "settings-changed"));
  EXPECT_FALSE(listeners_->listening("main", "settings-changed"));
  // Unlisten works only on the calling window's listeners: main's unlisten answers null but leaves
  // recording_overlay's listener in place.
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "settings-changed"}, {"eventId", json::parse(id.text)}}, "main"),
            ok("null"));
  EXPECT_TRUE(listeners_->listening("recording_overlay", "settings-changed")) << "another window's listener stays";
  call("plugin:event|unlisten", {{"event", "settings-changed"}, {"eventId", json::parse(id.text)}}, "recording_overlay");
  EXPECT_FALSE(listeners_->listening("recording_overlay", "settings-changed"));
}

// A page's arguments nested without bound would exhaust the stack of whatever
// copies them; they are refused before any service sees them.
TEST_F(Router, ArgumentsNestedTooDeeplyAreRefusedBeforeAnyService) {
  std::vector<std::string> core;
  app_.listen("korva://popup-ready", [&](const shell::Payload& payload, const shell::EventTarget&) {
    core.push_back(payload.dump());
  });
  json payload = 1;
  // Each pass wraps the value in a new array, 1 becoming [1], then [[1]], 20000 levels deep.
  // Moving avoids copying the growing tree, since a copy would itself recurse that deep.
  for (int i = 0; i < 20000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(payload));
    payload = std::move(outer);
  }
  json args = {{"event", "korva://popup-ready"}};
  args["payload"] = std::move(payload);
  EXPECT_EQ(call("plugin:event|emit", std::move(args), "korva_popup"),
            refused("invalid args for command `plugin:event|emit`: recursion limit exceeded"));
  // Neither the core listener nor the page sink saw the event, so the refusal came before
  // dispatch.
  EXPECT_TRUE(core.empty());
  EXPECT_TRUE(pages_.empty());
}

}  // namespace
}  // namespace korva::webui
