// The typed events: seven notifications whose payloads are named types of the
// schema, registered once at start-up in a fixed order. The registry maps each
// payload type to its event name; emitters find it as managed state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ipc/schema.h"
#include "shell/app.h"

namespace korva::ipc {

// Defines a payload type in the type registry and returns a reference to it.
using EventDefinition = std::function<SchemaType(TypeRegistry&)>;

struct TypedEvent {
  std::string name;       // kebab-case event name
  TypeIdentity payload;   // the payload type
  std::string binding;    // page binding key: the type name in lower camel case
};

class EventRegistry {
 public:
  // Registers event `name` with the payload type `define` puts into `types`. A
  // name registered twice stops the process: "Another event with name {} is
  // already registered!".
  void add(std::string name, const EventDefinition& define, TypeRegistry& types);
  // The event name of a payload type, or null.
  const std::string* name_for(const TypeIdentity& payload) const;
  const std::vector<TypedEvent>& events() const { return events_; }

 private:
  std::vector<TypedEvent> events_;  // registration order
};

// The payload types of the seven events, in registration order.
enum class TypedEventKind {
  HistoryUpdatePayload,
  TranscriptionJob,
  StreamTextEvent,
  StreamPhaseEvent,
  RecordingStateEvent,
  TranscriptionCompleteEvent,
  NoticesChanged,
};
const TypeIdentity& payload_identity(TypedEventKind kind);

// The named type HistoryEntry of the history event, for the commands that
// answer with entries.
SchemaType history_entry_schema(TypeRegistry& types);

// Registers the seven typed events, in order: "history-update-payload",
// "transcription-job", "stream-text-event", "stream-phase-event",
// "recording-state-event", "transcription-complete-event", "notices-changed".
void register_typed_events(EventRegistry& events, TypeRegistry& types);

// The named types of a notice ("Notice", with "NoticeCode", "NoticeLevel" and
// "NoticeSource"), shared by "notices-changed" and the notice commands.
SchemaType notice_type(TypeRegistry& types);
SchemaType notice_code_type(TypeRegistry& types);
SchemaType notice_source_type(TypeRegistry& types);

// Keeps the registry as managed state of `app`, where emitters find it.
void store_event_registry(const shell::App& app, std::shared_ptr<const EventRegistry> events);

// Sends `payload` (the JSON form of a value of the payload type) to every window
// and listener under the payload type's event name. Emitting a type the
// registry does not hold, or before the registry is stored, stops the process.
// Member order of `payload` is kept.
shell::EmitResult emit_typed(const shell::App& app, const TypeIdentity& payload_type,
                             const shell::Payload& payload);
shell::EmitResult emit_typed(const shell::App& app, TypedEventKind kind, const shell::Payload& payload);

}  // namespace korva::ipc
