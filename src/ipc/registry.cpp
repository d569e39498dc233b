/*
 * Dispatches page invocations to registered command handlers and supplies the argument reader and
 * error texts those handlers use. Registry::insert records each command once, mapping its name to
 * its position; install points the app's invoke handler at a shared registry, and invoke_handler
 * runs synchronous handlers in place and asynchronous ones on a spawned task, turning thrown
 * exceptions into rejected replies. CallArgs reads named members from a JSON body.
 * check_registration compares a command's kind and result form with its table row, and
 * command_metadata describes the commands in the table's registry order.
 */
#include "ipc/registry.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/log.h"
#include "ipc/command_table.h"

namespace korva::ipc {

namespace {
constexpr std::string_view kTarget = "korva_app_lib::ipc";

// Lower-case names of the result forms for check_registration's messages; the empty return covers
// values outside the three enumerators.
std::string_view form_name(CommandResult::Form f) {
  switch (f) {
    case CommandResult::Form::None: return "none";
    case CommandResult::Form::Value: return "value";
    case CommandResult::Form::Fallible: return "fallible";
  }
  return "";
}
}  // namespace

std::string command_not_found(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

// Wraps a detail text from missing_required_key, bytes_payload or a decode error, naming the key
// as the page sent it.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

CallArgs::CallArgs(const shell::App& app, const shell::InvokeCall& call) : app_(app), call_(call) {
  // Only a JSON body is converted; any other body leaves body_ empty, which member reports as a
  // bytes payload for every key.
  if (auto* j = std::get_if<nlohmann::json>(&call.body)) body_ = json::from_nlohmann(*j);
}

std::expected<const json::Node*, std::string> CallArgs::member(std::string_view name,
                                                               bool nullable) const {
  std::string key = camel_case(name);
  if (!body_) {
    return std::unexpected(invalid_args(key, command(), bytes_payload(command(), key)));
  }
  // A body that is not an object is treated like one lacking the key.
  const json::Node* value = body_->kind == json::Kind::Object ? body_->find(key) : nullptr;
  // Nullable members succeed with null when absent or JSON null; a required member that is present
  // but null is returned as is, for its decoder to judge.
  if (nullable) {
    if (value == nullptr || value->is_null()) return nullptr;
    return value;
  }
  if (value == nullptr) {
    return std::unexpected(invalid_args(key, command(), missing_required_key(command(), key)));
  }
  return value;
}

std::string CallArgs::refuse(std::string_view name, const json::Error& error) const {
  return invalid_args(camel_case(name), command(), error.display());
}

namespace detail {

void answer_failure(shell::Reply& reply, std::string_view text) { reply.reject_text(text); }
void answer_null(shell::Reply& reply) { reply.resolve("null"); }
void answer_text(shell::Reply& reply, std::string json_text) { reply.resolve(std::move(json_text)); }

void check_registration(const CommandInfo& info, CommandResult::Form form) {
  const CommandLine* line = find_command_line(info.name);
  // For commands in the table, a mismatch of kind or of result form stops the process at
  // registration.
  if (line == nullptr) return;  // a command outside the fixed table (tests, tools)
  bool async = info.kind == Kind::Async;
  if (line->asynchronous != async) {
    shell::fatal(fmt::format("command {} is registered as {} but the command table says {}",
                             info.name, async ? "asynchronous" : "synchronous",
                             line->asynchronous ? "asynchronous" : "synchronous"));
  }
  if (line->result != form) {
    shell::fatal(fmt::format("command {} is registered with a {} result but the command table says {}",
                             info.name, form_name(form), form_name(line->result)));
  }
}

}  // namespace detail

void Registry::insert(CommandInfo info, std::shared_ptr<const detail::Handler> handler) {
  if (by_name_.contains(info.name)) shell::fatal(fmt::format("command {} is registered twice", info.name));
  // The index recorded is the position the entry is about to take, so by_name_ and entries_ stay
  // in step.
  by_name_.emplace(info.name, entries_.size());
  entries_.push_back(Command{std::move(info), std::move(handler)});
}

bool Registry::contains(std::string_view name) const { return by_name_.contains(std::string(name)); }

namespace {

// Exceptions from a handler become a logged error and a rejected reply; catch (...) covers throws
// of non-std types.
void run_guarded(const detail::Handler& handler, const shell::App& app, shell::InvokeCall& call) {
  try {
    handler.run(app, call);
  } catch (const std::exception& e) {
    log::error(kTarget, "command {} failed: {}", call.command, e.what());
    call.reply.reject_text(fmt::format("command {} failed: {}", call.command, e.what()));
  } catch (...) {
    log::error(kTarget, "command {} failed", call.command);
    call.reply.reject_text(fmt::format("command {} failed", call.command));
  }
}

}  // namespace

bool Registry::invoke_handler(const shell::App& app, shell::InvokeCall& call) const {
  auto it = by_name_.find(call.command);  // exact, byte for byte
  // Unknown names return false so the caller can deal with them; no reply is sent here.
  if (it == by_name_.end()) return false;
  const Command& cmd = entries_[it->second];
  // Synchronous handlers run on the calling thread before this returns.
  if (cmd.info.kind == Kind::Sync) {
    run_guarded(*cmd.handler, app, call);
    return true;
  }
  // The call moves into a task; its parameters are looked at only there.
  auto owned = std::make_shared<shell::InvokeCall>(std::move(call));
  // The handler and app handle are copied into the task so it can outlive this frame; the caller's
  // call is moved-from after this point.
  std::shared_ptr<const detail::Handler> handler = cmd.handler;
  shell::App handle = app;
  bool spawned = app.tasks().spawn([handler, handle, owned] { run_guarded(*handler, handle, *owned); });
  // A refused spawn still answers the page; true is returned either way because the name was
  // found.
  if (!spawned) owned->reply.reject_text("the application is shutting down");
  return true;
}

void Registry::install(const shell::App& app, std::shared_ptr<const Registry> registry) {
  // The lambda holds the shared registry, keeping it alive as long as this handler stays
  // installed.
  app.set_invoke_handler([registry](const shell::App& a, shell::InvokeCall& call) {
    return registry->invoke_handler(a, call);
  });
}

std::vector<CommandDescriptor> Registry::command_metadata(TypeRegistry& types) const {
  std::vector<const Command*> order;
  for (const auto& c : entries_) order.push_back(&c);
  // Names outside the table all get the table size, so they sort after every table command and
  // stable_sort keeps their insertion order: table a, b with registrations x, b, a gives a, b, x.
  std::stable_sort(order.begin(), order.end(), [](const Command* a, const Command* b) {
    return registry_position(a->info.name) < registry_position(b->info.name);
  });
  std::vector<CommandDescriptor> out;
  for (const Command* c : order) {
    CommandDescriptor d;
    d.name = c->info.name;
    d.asynchronous = c->info.kind == Kind::Async;
    d.doc = c->info.doc;
    // The handler fills in its own parts of the descriptor, defining any types it needs in types.
    c->handler->describe(types, d);
    // A registration may leave the doc to its row.
    if (const CommandLine* line = find_command_line(d.name); line != nullptr && d.doc.empty()) d.doc = line->doc;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace korva::ipc
