/*
 * Builds the descriptor list of the page command surface by expanding the rows of
 * ipc/command_rows.inc through local macros. Each row becomes one CommandDescriptor whose argument
 * and result schemas come from ipc::Wire and are recorded in the caller's TypeRegistry.
 * describe_surface describes the commands first and then registers the typed events into that same
 * registry, so both share one set of named types. The dispatcher's own is_laptop command is
 * registered separately with a constant answer.
 */
#include "surface/command_metadata.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_commands.h"
#include "catalog/model_ipc.h"
#include "crosslang/command_types.h"
#include "crosslang/memory_commands.h"
#include "feedback/notice_commands.h"
#include "history/commands.h"
#include "online/voice_commands.h"
#include "settings/commands.h"
#include "shortcut/commands.h"
#include "surface/app_types.h"
#include "transcription/commands.h"

namespace korva::surface {

namespace {

using ipc::CommandResult;
using Form = CommandResult::Form;

// The form decides which schemas are filled. None leaves ok and error empty, Value sets only ok
// from R's wire schema, and Fallible sets ok plus a string error.
template <Form F, class R>
CommandResult describe_result(ipc::TypeRegistry& types) {
  CommandResult out;
  out.form = F;
  if constexpr (F != Form::None) out.ok = ipc::Wire<R>::schema(types);
  if constexpr (F == Form::Fallible) out.error = ipc::SchemaType::prim(ipc::PrimitiveKind::String);
  return out;
}

template <Form F, class R>
ipc::CommandDescriptor describe(const char* name, bool asynchronous, std::vector<ipc::CommandArgument> arguments,
                                const char* doc, ipc::TypeRegistry& types) {
  ipc::CommandDescriptor d;
  d.name = name;
  d.asynchronous = asynchronous;
  d.arguments = std::move(arguments);
  d.result = describe_result<F, R>(types);
  d.doc = doc;
  return d;
}

}  // namespace

std::vector<ipc::CommandDescriptor> command_metadata(ipc::TypeRegistry& types) {
  std::vector<ipc::CommandDescriptor> out;
// Token pasting turns a row's bare mode and form words into values, so async and fallible expand
// to KORVA_ASYNC_async (true) and KORVA_FORM_fallible (Form::Fallible). The argument list arrives
// parenthesized so its commas stay one macro argument, and KORVA_UNPAREN strips the parentheses
// inside the braces.
#define KORVA_ASYNC_sync false
#define KORVA_ASYNC_async true
#define KORVA_FORM_fallible Form::Fallible
#define KORVA_FORM_value Form::Value
#define KORVA_FORM_none Form::None
#define KORVA_UNPAREN(...) __VA_ARGS__
#define KORVA_ARG(name, T) ipc::CommandArgument{#name, ipc::Wire<T>::schema(types)}
#define KORVA_COMMAND(name, mode, form, R, args, doc) \
  out.push_back(describe<KORVA_FORM_##form, R>(#name, KORVA_ASYNC_##mode, {KORVA_UNPAREN args}, doc, types));
#include "ipc/command_rows.inc"
#undef KORVA_COMMAND
#undef KORVA_ARG
#undef KORVA_UNPAREN
#undef KORVA_FORM_none
#undef KORVA_FORM_value
#undef KORVA_FORM_fallible
#undef KORVA_ASYNC_async
#undef KORVA_ASYNC_sync
  return out;
}

// Commands are described before events, so their named types enter the shared registry first.
Surface describe_surface() {
  Surface s;
  s.commands = command_metadata(s.types);
  ipc::register_typed_events(s.events, s.types);
  return s;
}

void register_dispatcher_commands(ipc::Registry& registry) {
  // Laptop detection exists only on macOS; here the answer is a constant.
  registry.add({"is_laptop", ipc::Kind::Sync, ""}, ipc::params(), []() -> ipc::Fallible<bool> { return false; });
}

}  // namespace korva::surface
