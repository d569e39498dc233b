/*
 * Tests for App: per-type managed state and its release, event delivery to pages and core
 * listeners, answers to invoke calls, and the run lifecycle with its store flush and setup hook.
 * Each test builds its own App with App::create(), drives it through public calls, and checks the
 * effects through callbacks that write into local vectors or counters. The lifecycle tests also
 * show the required order: run() returns only after exit() is posted, pending store saves are
 * flushed when the loop ends, and release_state() ends the reference cycles that stored callbacks
 * form.
 */
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/store.h"

using korva::shell::App;
using korva::shell::EventTarget;
using korva::shell::InvokeCall;
using korva::shell::Reply;

namespace {

// Keeps a live-instance count in a shared atomic, raised in the constructor and lowered in the
// destructor, so a test can tell whether a refused value was destroyed. Copying is deleted so that
// no copy changes the count.
struct Counted {
  explicit Counted(std::atomic<int>* alive, int v) : alive(alive), value(v) { ++*alive; }
  Counted(const Counted&) = delete;
  ~Counted() { --*alive; }
  std::atomic<int>* alive;
  int value;
};

// A second managed type, used to show that state is kept per type, and as a type that is never
// managed.
struct Other {
  std::string text;
};

// One call to the page sink as it was received: event name, payload and target.
struct Delivered {
  std::string event;
  korva::shell::Payload payload;
  EventTarget target;
};

}  // namespace

// The second manage() of the same type returns false. Its shared_ptr argument is a temporary with
// no other owner, so the count stays at 1 only if the store drops it before returning.
TEST(ManagedState, OneValuePerTypeAndARefusedValueIsReleasedAtOnce) {
  App app = App::create();
  std::atomic<int> alive{0};
  EXPECT_TRUE(app.manage(std::make_shared<Counted>(&alive, 1)));
  EXPECT_EQ(alive, 1);
  EXPECT_FALSE(app.manage(std::make_shared<Counted>(&alive, 2)));
  EXPECT_EQ(alive, 1) << "the refused second value must be destroyed before manage() returns";
  EXPECT_EQ(app.try_state<Counted>()->value, 1);

  EXPECT_TRUE(app.manage(Other{"x"}));
  EXPECT_EQ(app.try_state<Other>()->text, "x");
  app.shutdown();
}

// The error names both the field and the command it was looked up for. Once a value is managed,
// the same lookup succeeds.
TEST(ManagedState, MissingStateNamesFieldAndCommand) {
  App app = App::create();
  auto got = app.state<Other>("modelManager", "get_model_info");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(),
            "state not managed for field `modelManager` on command `get_model_info`. You must "
            "call `.manage()` before using this command");
  app.manage(Other{"y"});
  ASSERT_TRUE(app.state<Other>("f", "c").has_value());
}

// Eight threads race to manage one Counted each. Only one may win, and all seven losers must be
// destroyed, so both counts end at 1. Every thread sees a value, because manage() returns only
// after its own value or a winner's is stored.
TEST(ManagedState, UsableFromManyThreads) {
  App app = App::create();
  std::atomic<int> alive{0};
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (app.manage(std::make_shared<Counted>(&alive, i))) ++accepted;
      EXPECT_NE(app.try_state<Counted>(), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(alive, 1);
}

// emit() goes to every page, which the sink sees as EventTarget::all(); emit_to() goes to one
// window label; a null payload passes through unchanged.
TEST(Events, PagesReceiveEmitsInOrderWithTheirTargets) {
  App app = App::create();
  std::vector<Delivered> seen;
  app.set_page_sink([&](std::string_view e, const korva::shell::Payload& p, const EventTarget& t)
                        -> korva::shell::EmitResult {
    seen.push_back({std::string(e), p, t});
    return {};
  });
  ASSERT_TRUE(app.emit("one", 1).has_value());
  ASSERT_TRUE(app.emit_to("recording_overlay", "two", {{"k", "v"}}).has_value());
  ASSERT_TRUE(app.emit("three", nullptr).has_value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].event, "one");
  EXPECT_EQ(seen[0].target, EventTarget::all());
  EXPECT_EQ(seen[1].event, "two");
  EXPECT_EQ(seen[1].target, EventTarget::window("recording_overlay"));
  EXPECT_EQ(seen[1].payload["k"], "v");
  EXPECT_EQ(seen[2].payload, nullptr);
}

TEST(Events, PayloadMembersKeepTheirOrderToPagesAndListeners) {
  App app = App::create();
  std::string page_text;
  std::string listener_text;
  app.set_page_sink([&](std::string_view, const korva::shell::Payload& p, const EventTarget&)
                        -> korva::shell::EmitResult {
    page_text = p.dump();
    return {};
  });
  app.listen("ordered", [&](const korva::shell::Payload& p, const EventTarget&) { listener_text = p.dump(); });
  // Payload keeps keys in insertion order, nested objects included, so "zeta" is dumped before
  // "alpha".
  korva::shell::Payload payload;
  payload["zeta"] = 1;
  payload["alpha"] = {{"y", true}, {"b", nullptr}};
  ASSERT_TRUE(app.emit("ordered", payload).has_value());
  EXPECT_EQ(page_text, R"({"zeta":1,"alpha":{"y":true,"b":null}})");
  EXPECT_EQ(listener_text, page_text);
  // A plain JSON document arrives with its keys sorted, as it iterates.
  ASSERT_TRUE(app.emit("ordered", nlohmann::json{{"zeta", 1}, {"alpha", 2}}).has_value());
  EXPECT_EQ(page_text, R"({"alpha":2,"zeta":1})");
  app.shutdown();
}

TEST(Events, FailedDeliveryIsReturnedToTheEmitter) {
  App app = App::create();
  app.set_page_sink([](std::string_view, const korva::shell::Payload&, const EventTarget&)
                        -> korva::shell::EmitResult {
    return std::unexpected(korva::shell::EmitError{"window is closing"});
  });
  int heard = 0;
  app.listen("e", [&](const korva::shell::Payload&, const EventTarget&) { ++heard; });
  auto r = app.emit("e", 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "window is closing");
  EXPECT_EQ(heard, 1) << "core listeners still hear the event";
}

// Trace: emit 1 reaches the permanent listener (target all, shown as "*") and then the once
// listener, which is removed. The page event 2 is labelled with its window and reaches only the
// permanent listener. After unlisten, emit 3 reaches nobody, and the "other" listener never fires.
TEST(Events, CoreListenersOnceUnlistenAndPageEvents) {
  App app = App::create();
  std::vector<std::string> log;
  auto id = app.listen("ping", [&](const korva::shell::Payload& p, const EventTarget& t) {
    log.push_back("always:" + p.dump() + ":" + t.label.value_or("*"));
  });
  app.once("ping", [&](const korva::shell::Payload& p, const EventTarget&) { log.push_back("once:" + p.dump()); });
  app.listen("other", [&](const korva::shell::Payload&, const EventTarget&) { log.push_back("other"); });
  app.emit("ping", 1);
  app.deliver_from_page("korva_popup", "ping", 2);
  app.unlisten(id);
  app.emit("ping", 3);
  EXPECT_EQ(log, (std::vector<std::string>{"always:1:*", "once:1", "always:2:korva_popup"}));
}

// send_to_pages() reaches only the page sink. emit() reaches both the pages and the core
// listeners, so core hears only 3.
TEST(Events, PageEventsSentOnReachThePagesButNotTheCoreListeners) {
  App app = App::create();
  std::vector<std::string> pages, core;
  app.set_page_sink([&](std::string_view event, const korva::shell::Payload& p, const EventTarget& t) {
    pages.push_back(std::string(event) + ":" + p.dump() + ":" + t.label.value_or("*"));
    return korva::shell::EmitResult{};
  });
  app.listen("ping", [&](const korva::shell::Payload& p, const EventTarget&) { core.push_back(p.dump()); });
  ASSERT_TRUE(app.send_to_pages("ping", 1, EventTarget::all()));
  ASSERT_TRUE(app.send_to_pages("ping", 2, EventTarget::window("main")));
  app.emit("ping", 3);
  EXPECT_EQ(pages, (std::vector<std::string>{"ping:1:*", "ping:2:main", "ping:3:*"}));
  EXPECT_EQ(core, (std::vector<std::string>{"3"}));
}

// The listener removes itself and emits from inside dispatch without deadlocking. The first "a"
// yields pages "a" then "b"; the second "a" finds no listener and yields only "a".
TEST(Events, ListenerMayEmitAndUnlistenItself) {
  App app = App::create();
  std::vector<std::string> pages;
  app.set_page_sink([&](std::string_view e, const korva::shell::Payload&, const EventTarget&)
                        -> korva::shell::EmitResult {
    pages.emplace_back(e);
    return {};
  });
  korva::shell::ListenerId id = 0;
  id = app.listen("a", [&](const korva::shell::Payload&, const EventTarget&) {
    app.unlisten(id);
    app.emit("b", nullptr);
  });
  app.emit("a", nullptr);
  app.emit("a", nullptr);
  EXPECT_EQ(pages, (std::vector<std::string>{"a", "b", "a"}));
}

// Four threads each emit 500 numbered events. The sink runs on several threads, so it locks `mu`.
// Each thread's sequence must arrive complete and in the order 0..499.
TEST(Events, EmitsFromOneThreadStayInOrderUnderConcurrency) {
  App app = App::create();
  std::mutex mu;
  std::vector<int> per_thread[4];
  app.set_page_sink([&](std::string_view, const korva::shell::Payload& p, const EventTarget&)
                        -> korva::shell::EmitResult {
    std::lock_guard lock(mu);
    per_thread[p["t"].get<int>()].push_back(p["i"].get<int>());
    return {};
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) app.emit("n", {{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  for (auto& v : per_thread) {
    ASSERT_EQ(v.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(v[i], i);
  }
}

// Each call must be answered exactly once. The call made before any handler is set, and "Known"
// (the match is case-sensitive), are answered not found with a JSON-quoted string. Of the
// handler's two resolves and one reject, only the first "42" is kept, so there are three answers
// in all.
TEST(Invoke, UnhandledCallIsAnsweredNotFoundAndAnswersOnce) {
  App app = App::create();
  std::vector<std::pair<bool, std::string>> answers;
  // Makes a fresh Reply for each call; all of them append to the same `answers`.
  auto reply = [&] {
    return Reply([&](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); });
  };
  app.invoke(InvokeCall{"nothing_here", nlohmann::json::object(), "main", reply()});
  app.set_invoke_handler([](const App&, InvokeCall& call) {
    if (call.command != "known") return false;
    call.reply.resolve("42");
    call.reply.resolve("43");
    call.reply.reject_text("late");
    return true;
  });
  app.invoke(InvokeCall{"known", nlohmann::json::object(), "main", reply()});
  app.invoke(InvokeCall{"Known", nlohmann::json::object(), "main", reply()});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], (std::pair<bool, std::string>{false, "\"Command nothing_here not found\""}));
  EXPECT_EQ(answers[1], (std::pair<bool, std::string>{true, "42"}));
  EXPECT_EQ(answers[2], (std::pair<bool, std::string>{false, "\"Command Known not found\""}));
}

// The directory name includes the process id so that runs at the same time don't clash. A one-hour
// save delay means only the flush at the end of the loop can write the file and clear dirty().
TEST(AppLifecycle, RunReturnsTheExitCodeAndFlushesStores) {
  auto dir = std::filesystem::temp_directory_path() /
             ("korva-app-" + std::to_string(::getpid()) + "-run");
  std::filesystem::remove_all(dir);
  korva::shell::AppOptions opts;
  opts.app_data_dir = dir;
  opts.store_save_delay = std::chrono::hours(1);
  App app = App::create(opts);
  auto store = app.stores().open("s.json");
  ASSERT_TRUE(store.has_value());
  // Runs on the main thread. exit(7) ends the loop, and run() returns that code.
  app.main_loop().post([&] {
    EXPECT_TRUE(app.is_main_thread());
    (*store)->set("k", "v");
    app.exit(7);
  });
  EXPECT_EQ(app.run(), 7);
  EXPECT_FALSE((*store)->dirty()) << "pending saves are flushed when the loop ends";
  EXPECT_TRUE(std::filesystem::exists(dir / "s.json"));
  std::filesystem::remove_all(dir);
}

// The work is posted before the hook is set, yet the order shows the hook runs first, on the main
// thread.
TEST(AppLifecycle, SetupHookRunsFirstOnTheMainThread) {
  App app = App::create();
  std::vector<std::string> order;
  app.main_loop().post([&] {
    order.push_back("posted");
    app.exit(0);
  });
  app.set_setup_hook([&](const App& a) -> std::expected<void, std::string> {
    order.push_back(a.is_main_thread() ? "setup on main" : "setup elsewhere");
    return {};
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"setup on main", "posted"}));
}

// A part that holds the application it lives in, as a callback capturing the
// handle does.
struct HoldsApp {
  // A copy of the App handle, so holding this struct keeps the application alive.
  App app;
  std::function<void()> on_destroy;
  ~HoldsApp() {
    if (on_destroy) on_destroy();
  }
};

// The holder is stored in state, and every callback captures `app`, so each forms a cycle. After
// run() the weak handle still locks. release_state() drops them all, so once the scope ends the
// weak handle must fail.
TEST(AppLifecycle, ReleasingTheStateEndsCyclesThroughEveryStoredCallback) {
  korva::shell::WeakApp weak;
  std::vector<std::string> seen_in_destructor;
  {
    App app = App::create();
    weak = app.downgrade();
    app.manage(Other{"x"});
    // Every place that keeps something for the run holds the application.
    auto holder = std::make_shared<HoldsApp>();
    holder->app = app;
    // Captures its own copy of `app` and runs during release_state(). Other was managed before the
    // holder, so it is still present; the int was managed after it and is already gone.
    holder->on_destroy = [&seen_in_destructor, app] {
      // Released outside the locks: the handle still works from a destructor.
      seen_in_destructor.push_back(app.try_state<Other>() ? "earlier state still there" : "no earlier state");
      seen_in_destructor.push_back(app.try_state<int>() ? "later state still there" : "no later state");
      (void)app.emit("gone", nullptr);
      seen_in_destructor.push_back("emitted");
    };
    app.manage(std::move(holder));
    app.manage(std::make_shared<int>(1));
    app.listen("x", [app](const korva::shell::Payload&, const EventTarget&) { (void)app.try_state<Other>(); });
    app.set_invoke_handler([app](const App&, InvokeCall&) { return app.is_main_thread(); });
    app.set_page_sink([app](std::string_view, const korva::shell::Payload&, const EventTarget&)
                          -> korva::shell::EmitResult { return {}; });
    app.set_setup_hook([app](const App&) -> std::expected<void, std::string> { return {}; });
    app.main_loop().post([app] { app.exit(0); });
    ASSERT_EQ(app.run(), 0);
    EXPECT_TRUE(weak.lock()) << "the stored callbacks keep the application until released";
    EXPECT_FALSE(app.state_released());
    // Destroys the managed state, last managed first, and drops the stored callbacks.
    app.release_state();
    EXPECT_EQ(app.try_state<HoldsApp>(), nullptr);
    // A thread that outlived the run tells a state that is gone from one not yet there.
    EXPECT_TRUE(app.state_released());
    // Calls after the release are answered as by an application without a handler.
    std::string answer;
    // The handler was dropped with the state, so this call gets the same not-found answer as on an
    // App without a handler.
    InvokeCall call;
    call.command = "anything";
    call.reply = Reply([&](bool, std::string text) { answer = text; });
    app.invoke(std::move(call));
    EXPECT_EQ(answer, R"("Command anything not found")");
  }
  EXPECT_FALSE(weak.lock()) << "nothing the application held may keep it alive after the release";
  // The last managed go first: a part's destructor finds the parts built before it.
  EXPECT_EQ(seen_in_destructor,
            (std::vector<std::string>{"earlier state still there", "no later state", "emitted"}));
}

// The "threadsafe" style re-runs the test binary for the child, which avoids forking a process
// that has threads. A setup hook that returns an error must end the process with this message.
TEST(AppLifecycleDeath, FailingSetupHookStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        App app = App::create();
        app.set_setup_hook([](const App&) -> std::expected<void, std::string> {
          return std::unexpected(std::string("no window"));
        });
        app.run();
      },
      "Failed to setup app: no window");
}
