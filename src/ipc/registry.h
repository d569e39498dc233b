// The command registry: one declarative table of the pages' commands that the
// dispatcher, the descriptors and the exported bindings all read.
//
// A subsystem adds its commands in a register_X_commands(Registry&) function,
// one add() per command:
//
//   reg.add({"change_hold_threshold_ms_setting", Kind::Sync, " Sets the hold threshold."},
//           params(app(), arg<std::uint64_t>("ms")),
//           [](shell::App app, std::uint64_t ms) -> Fallible<Unit> { ... });
//
// The parameters are listed in declaration order: app() (the application
// handle), window() (the calling window's label), state<T>("model_manager")
// (managed state looked up by type; its camelCase name appears only in the
// error text) and arg<T>("provider_id") (a wire argument read under the key
// "providerId"; std::optional<T> marks a nullable one, whose absent key reads as
// none). The body must take exactly those values; its return type gives the
// result form: void (none, answered null), Fallible<T> (ok value or error text;
// Fallible<Unit> answers null on success) or any other T with a Wire<T> (value).
// A command of the fixed table must agree with its line there (kind, result
// form); anything else is a programming error that stops the process.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ipc/schema.h"
#include "ipc/wire.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace korva::ipc {

enum class Kind { Sync, Async };

template <class T>
using Fallible = std::expected<T, std::string>;

struct CommandInfo {
  std::string name;
  Kind kind = Kind::Sync;
  std::string doc;  // empty, or lines each starting with one blank
};

// ---- Parameter declarations ----------------------------------------------------

struct AppParam {
  using value_type = shell::App;
};
struct WindowParam {
  using value_type = std::string;
};
template <class T>
struct StateParam {
  using value_type = std::shared_ptr<T>;
  std::string name;  // snake_case, as declared
};
template <class T>
struct ArgParam {
  using value_type = T;
  std::string name;  // snake_case, as declared; the key is its camelCase form
};

inline AppParam app() { return {}; }
inline WindowParam window() { return {}; }
template <class T>
StateParam<T> state(std::string name) {
  return {std::move(name)};
}
template <class T>
ArgParam<T> arg(std::string name) {
  return {std::move(name)};
}
template <class... P>
std::tuple<P...> params(P... p) {
  return {std::move(p)...};
}

// ---- Error texts ---------------------------------------------------------------

// "Command {} not found" (answered by the shell for a name outside the table).
std::string command_not_found(std::string_view command);
// "invalid args `{}` for command `{}`: {}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
// "command {} missing required key {}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "command {} expected a value for key {} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);

// ---- One call in progress --------------------------------------------------------

class CallArgs {
 public:
  CallArgs(const shell::App& app, const shell::InvokeCall& call);
  const shell::App& app() const { return app_; }
  const std::string& command() const { return call_.command; }
  const std::string& window() const { return call_.window; }

  // The member of a wire argument, by its declared snake_case name. A nullable
  // argument reads an absent key, a body that is not an object and null as
  // none (null pointer); a required one fails with the invalid-args text.
  std::expected<const json::Node*, std::string> member(std::string_view name, bool nullable) const;
  std::string refuse(std::string_view name, const json::Error& error) const;

 private:
  const shell::App& app_;
  const shell::InvokeCall& call_;
  std::optional<json::Node> body_;  // the JSON body, when not bytes
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_fallible : std::false_type {};
template <class T>
struct is_fallible<std::expected<T, std::string>> : std::true_type {
  using ok = T;
};

inline std::expected<shell::App, std::string> take(const AppParam&, const CallArgs& c) {
  return c.app();
}
inline std::expected<std::string, std::string> take(const WindowParam&, const CallArgs& c) {
  return c.window();
}
template <class T>
std::expected<std::shared_ptr<T>, std::string> take(const StateParam<T>& p, const CallArgs& c) {
  auto got = c.app().template state<T>(camel_case(p.name), c.command());
  if (!got) return std::unexpected(got.error().display());
  return *got;
}
template <class T>
std::expected<T, std::string> take(const ArgParam<T>& p, const CallArgs& c) {
  constexpr bool nullable = is_optional<T>::value;
  auto m = c.member(p.name, nullable);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) {
    if constexpr (nullable) return T{};
    else return std::unexpected(std::string("internal: absent member of a required argument"));
  } else {
    auto r = Wire<T>::decode(**m);
    if (!r) return std::unexpected(c.refuse(p.name, r.error()));
    return std::move(*r);
  }
}

// Takes every parameter in order, stopping at the first failure.
template <class Tuple, std::size_t... I>
std::optional<std::string> take_all([[maybe_unused]] const Tuple& specs, [[maybe_unused]] auto& values,
                                    [[maybe_unused]] const CallArgs& c,
                                    std::index_sequence<I...>) {
  std::optional<std::string> failure;
  [[maybe_unused]] auto one = [&](auto& slot, const auto& spec) {
    auto r = take(spec, c);
    if (!r) {
      failure = std::move(r.error());
      return false;
    }
    slot.emplace(std::move(*r));
    return true;
  };
  (void)(true && ... && one(std::get<I>(values), std::get<I>(specs)));
  return failure;
}

template <class R>
constexpr CommandResult::Form result_form() {
  if constexpr (std::is_void_v<R>) return CommandResult::Form::None;
  else if constexpr (is_fallible<R>::value) return CommandResult::Form::Fallible;
  else return CommandResult::Form::Value;
}

template <class R>
CommandResult describe_result(TypeRegistry& types) {
  CommandResult out;
  out.form = result_form<R>();
  if constexpr (is_fallible<R>::value) {
    out.ok = Wire<typename is_fallible<R>::ok>::schema(types);
    out.error = SchemaType::prim(PrimitiveKind::String);
  } else if constexpr (!std::is_void_v<R>) {
    out.ok = Wire<R>::schema(types);
  }
  return out;
}

// Only wire arguments are described; the shell supplies the others.
template <class T>
void describe_param(const ArgParam<T>& p, TypeRegistry& types, std::vector<CommandArgument>& out) {
  out.push_back({p.name, Wire<T>::schema(types)});
}
template <class P>
void describe_param(const P&, TypeRegistry&, std::vector<CommandArgument>&) {}

void answer_failure(shell::Reply& reply, std::string_view text);
void answer_null(shell::Reply& reply);
void answer_text(shell::Reply& reply, std::string json_text);
void check_registration(const CommandInfo& info, CommandResult::Form form);

// A registered command's handler, whatever its parameters and result.
class Handler {
 public:
  virtual ~Handler() = default;
  // Reads the parameters, runs the body and answers the call.
  virtual void run(const shell::App& app, shell::InvokeCall& call) const = 0;
  // The arguments and result, with their named types in `types`.
  virtual void describe(TypeRegistry& types, CommandDescriptor& out) const = 0;
};

// The handler of every command with the parameters P... and the result R. The
// body is held as a std::function of that signature, so the reading, calling
// and answering below are made once per signature, not once per command body.
template <class R, class... P>
class SignatureHandler final : public Handler {
 public:
  using Body = std::function<R(typename P::value_type...)>;
  SignatureHandler(std::tuple<P...> specs, Body body) : specs_(std::move(specs)), body_(std::move(body)) {}

  void run(const shell::App& app, shell::InvokeCall& call) const override {
    CallArgs c(app, call);
    std::tuple<std::optional<typename P::value_type>...> values;
    if (auto failure = take_all(specs_, values, c, std::index_sequence_for<P...>{})) {
      answer_failure(call.reply, *failure);
      return;
    }
    auto invoke = [&]() -> R {
      return std::apply([&](auto&... v) -> R { return body_(std::move(*v)...); }, values);
    };
    if constexpr (std::is_void_v<R>) {
      invoke();
      answer_null(call.reply);
    } else if constexpr (is_fallible<R>::value) {
      R r = invoke();
      if (!r) {
        answer_failure(call.reply, r.error());
      } else if constexpr (std::is_same_v<typename is_fallible<R>::ok, Unit>) {
        answer_null(call.reply);
      } else {
        answer_text(call.reply, encode_text(*r));
      }
    } else {
      answer_text(call.reply, encode_text(invoke()));
    }
  }

  void describe(TypeRegistry& types, CommandDescriptor& out) const override {
    std::apply([&](const auto&... p) { (describe_param(p, types, out.arguments), ...); }, specs_);
    out.result = describe_result<R>(types);
  }

 private:
  std::tuple<P...> specs_;
  Body body_;
};

}  // namespace detail

class Registry {
 public:
  template <class... P, class Body>
  void add(CommandInfo info, std::tuple<P...> specs, Body body) {
    static_assert(std::is_invocable_v<Body&, typename P::value_type...>,
                  "the body must take the declared parameters, in order");
    using R = std::invoke_result_t<Body&, typename P::value_type...>;
    using Handler = detail::SignatureHandler<R, P...>;
    detail::check_registration(info, detail::result_form<R>());
    insert(std::move(info),
           std::make_shared<const Handler>(std::move(specs), typename Handler::Body(std::move(body))));
  }

  // The dispatcher: true when `call.command` is a registered command (the call
  // is then answered by its entry, at once for a synchronous command, from the
  // task pool for an asynchronous one); false leaves the call unanswered.
  bool invoke_handler(const shell::App& app, shell::InvokeCall& call) const;
  // Makes this registry the application's invoke handler.
  static void install(const shell::App& app, std::shared_ptr<const Registry> registry);

  // The descriptors of the registered commands in registry order (the fixed
  // table's order, then commands outside it in the order they were added), with
  // their named types in `types`. A registration without a doc carries its
  // row's. The pages' full surface, registered or not, is
  // surface::command_metadata.
  std::vector<CommandDescriptor> command_metadata(TypeRegistry& types) const;
  bool contains(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  void insert(CommandInfo info, std::shared_ptr<const detail::Handler> handler);

  struct Command {
    CommandInfo info;
    std::shared_ptr<const detail::Handler> handler;
  };
  std::vector<Command> entries_;
  std::unordered_map<std::string, std::size_t> by_name_;
};

}  // namespace korva::ipc
