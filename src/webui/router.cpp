/*
 * Routes each invoke call a page makes. Names without the "plugin:" prefix go to the command
 * registry; the rest are checked by the authority against the calling window, looked up in the
 * command table and have their JSON arguments validated before the command runs, either inline or
 * on the application's task pool. A refused call is answered with a rejection text and still
 * reported as taken. PageListeners keeps, under one mutex, a map from listener id to window and
 * event, with ids counting up from 1.
 */
#include "webui/router.h"

#include <fmt/format.h>

#include "base/log.h"

namespace korva::webui {

namespace {
constexpr std::string_view kTarget = "korva_shell::router";
}  // namespace

PageRouter::PageRouter(std::shared_ptr<const Authority> authority, std::shared_ptr<const ipc::Registry> registry)
    : authority_(std::move(authority)), registry_(std::move(registry)) {}

void PageRouter::add(const std::string& service, const std::string& command, PluginCommand cmd) {
  // A second add for the same service and command replaces the earlier one.
  commands_[PluginKey{service, command}.text()] = std::move(cmd);
}

bool PageRouter::handle(const shell::App& app, shell::InvokeCall& call) const {
  // With no registry, every non-plugin call is reported as not taken.
  if (!call.command.starts_with("plugin:")) return registry_ && registry_->invoke_handler(app, call);

  // The label comes from call.window, which the window layer fills in, so a page cannot choose the
  // permission set it is checked against.
  auto key = authority_->check(call.command, call.window);
  if (!key) {
    log::debug(kTarget, "refused {} from window {}: {}", call.command, call.window, key.error().display());
    call.reply.reject_text(key.error().display());
    return true;
  }
  // The lookup uses the command text as sent, so it finds an entry only when that text equals the
  // PluginKey::text under which add stored it.
  auto it = commands_.find(call.command);
  if (it == commands_.end()) {
    call.reply.reject_text(fmt::format("`{}` is not available", call.command));
    return true;
  }
  const auto* body = std::get_if<nlohmann::json>(&call.body);
  if (!body) {
    call.reply.reject_text(fmt::format("`{}` takes JSON arguments, not a bytes payload", call.command));
    return true;
  }
  // A call without arguments arrives as JSON null and becomes an empty object, so commands always
  // read an object. An array or scalar stays as it is and is refused below.
  PluginCall pc{std::move(*key), call.window, body->is_null() ? nlohmann::json::object() : *body};
  if (!pc.args.is_object()) {
    call.reply.reject_text(fmt::format("the arguments of `{}` must be an object", call.command));
    return true;
  }
  answer(app, it->second, std::move(pc), std::move(call.reply));
  return true;
}

void PageRouter::answer(const shell::App& app, const PluginCommand& cmd, PluginCall call, shell::Reply reply) const {
  // Everything is captured by value, so a task spawned on the pool owns the call and the reply
  // after handle has returned.
  auto run = [app, run_fn = cmd.run, call = std::move(call), reply]() mutable {
    PluginResult r;
    try {
      r = run_fn(app, call);
    } catch (const std::exception& e) {
      // An exception never escapes into the task pool or the caller; it becomes a rejection naming
      // the key.
      r = std::unexpected(fmt::format("`{}` failed: {}", call.key.text(), e.what()));
    } catch (...) {
      r = std::unexpected(fmt::format("`{}` failed", call.key.text()));
    }
    if (r) {
      // Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
      reply.resolve(r->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } else {
      reply.reject_text(r.error());
    }
  };
  if (!cmd.blocking) {
    run();
    return;
  }
  // If the pool refuses the task, run never executes, so the reply is rejected here and no call
  // goes unanswered.
  if (!app.tasks().spawn(run)) reply.reject_text("the application is shutting down");
}

void PageRouter::install(const shell::App& app, std::shared_ptr<const PageRouter> router) {
  // The shared_ptr captured by the handler keeps the router alive for as long as the handler is
  // installed.
  app.set_invoke_handler(
      [router](const shell::App& a, shell::InvokeCall& call) { return router->handle(a, call); });
}

std::uint64_t PageListeners::listen(const std::string& window, const std::string& event) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  entries_.emplace(id, Entry{window, event});
  return id;
}

bool PageListeners::unlisten(const std::string& window, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // The id must also belong to the same window and event, so one window cannot drop another
  // window's listener.
  if (it == entries_.end() || it->second.window != window || it->second.event != event) return false;
  entries_.erase(it);
  return true;
}

bool PageListeners::listening(std::string_view window, std::string_view event) const {
  std::lock_guard lock(mu_);
  // A linear scan, true on the first entry that matches.
  for (const auto& [id, e] : entries_)
    if (e.window == window && e.event == event) return true;
  return false;
}

void PageListeners::forget(std::string_view window) {
  std::lock_guard lock(mu_);
  // Drops every listener of the window, whatever its event or id.
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.window == window; });
}

}  // namespace korva::webui
