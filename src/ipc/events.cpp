/*
 * Builds the schema of the seven typed events and of the named types they share, registers those
 * events, and routes each emit to its event name by payload type. Each define function hands the
 * type registry a closure that builds its type, defining nested types through the registry passed
 * to that closure. register_typed_events walks a fixed list and names each event by kebab-casing
 * the payload type's name from payload_identity. The EventRegistry is then stored as managed state
 * on the app, where emit_typed looks up the name. Registering comes first, then storing, then
 * emitting; an emit before the store stops the process unless the app's state was already
 * released.
 */
#include "ipc/events.h"

#include <cctype>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::ipc {

namespace {

// Log target of emit_typed's debug message when an event arrives after the run and is dropped.
constexpr std::string_view kEventsTarget = "korva_app_lib::ipc";

// Schema docs carry one blank at the start of every non-empty line.
std::string doc(std::string_view text) {
  std::string out;
  // line_start is true at the start and after each newline, and a newline met at a line start gets
  // no blank, so empty lines stay empty: "a\n\nb" gives " a\n\n b", an empty text stays empty, and
  // a trailing newline gets nothing after it.
  bool line_start = true;
  for (char c : text) {
    if (line_start && c != '\n') out += ' ';
    out += c;
    line_start = c == '\n';
  }
  return out;
}

// Shorthand for a primitive schema type, used throughout the field lists below.
SchemaType prim(PrimitiveKind k) { return SchemaType::prim(k); }

// Module paths that, paired with a type name, make each TypeIdentity; the define functions and
// payload_identity must use the same path and name for one type.
constexpr std::string_view kHistory = "src/managers/history";
constexpr std::string_view kJobs = "src/managers/transcription_jobs";
constexpr std::string_view kTranscription = "src/managers/transcription";
constexpr std::string_view kCoordinator = "src/transcription_coordinator";
constexpr std::string_view kActions = "src/actions";
constexpr std::string_view kNotices = "src/notices";
constexpr std::string_view kLanguage = "src/language_detection/mod";

// LanguageSource is a plain enum of four values, each with a doc passed through doc() so every
// line gets its leading blank.
SchemaType define_language_source(TypeRegistry& r) {
  auto id = TypeIdentity::of(kLanguage, "LanguageSource");
  return r.define(id, doc("How a transcription's language was chosen."), [&](TypeRegistry&) {
    return plain_enum(id, {
        {"selected", doc("The person picked it, or it is the only language of theirs the model\nsupports.")},
        {"model", doc("The model decides: its own detection, or its only language.")},
        {"detected", doc("korva's detector picked it.")},
        {"fallback", doc("korva had to pick without detecting (too little speech, detection\nfailed or "
                         "unavailable, or Auto can't work for these languages).")},
    });
  });
}

SchemaType define_history_entry(TypeRegistry& r) {
  auto id = TypeIdentity::of(kHistory, "HistoryEntry");
  // HistoryEntry has no doc of its own; its closure defines LanguageSource through the registry it
  // is handed, then wraps it as nullable for language_source.
  return r.define(id, "", [&](TypeRegistry& reg) {
    // text and opt_text are shared across fields: post_processed_text, post_process_prompt,
    // source_name and language may be null, while file_name, title and transcription_text may not.
    auto text = prim(PrimitiveKind::String);
    auto opt_text = SchemaType::nullable(text);
    return structure(id, {
        field("id", prim(PrimitiveKind::Int64)),
        field("file_name", text),
        field("timestamp", prim(PrimitiveKind::Int64)),
        field("saved", prim(PrimitiveKind::Bool)),
        field("title", text),
        field("transcription_text", text),
        field("post_processed_text", opt_text),
        field("post_process_prompt", opt_text),
        field("post_process_requested", prim(PrimitiveKind::Bool)),
        field("source_name", opt_text,
              doc("The name of the file this entry was transcribed from; `None` for a\ndictation.")),
        field("language", opt_text, doc("The language it was transcribed in, when known.")),
        field("language_source", SchemaType::nullable(define_language_source(reg)),
              doc("How that language was chosen; `None` before it was recorded.")),
    });
  });
}

}  // namespace

// Fourteen codes, each with an empty doc; unlike the other enums here they are spelled in upper
// camel case.
SchemaType notice_code_type(TypeRegistry& r) {
  auto id = TypeIdentity::of(kNotices, "NoticeCode");
  return r.define(id, doc("The frontend maps each code to its text in `src/lib/notices`."),
                  [&](TypeRegistry&) {
    return plain_enum(id, {{"TranscriptionFailed", ""}, {"PasteFailed", ""},
                           {"PasteBlockedElevated", ""}, {"NoMicrophone", ""},
                           {"MicrophoneSilent", ""}, {"MicPermissionDenied", ""},
                           {"RecordingFailed", ""}, {"ModelLoadFailed", ""},
                           {"NoModelSelected", ""}, {"PostProcessFailed", ""},
                           {"FileTranscriptionFailed", ""}, {"FilePostProcessFailed", ""},
                           {"MicrophoneFallback", ""}, {"SettingsReset", ""}});
  });
}

// Public like notice_type and notice_code_type, so the notice commands can name the same type;
// four values, each with an empty doc.
SchemaType notice_source_type(TypeRegistry& r) {
  auto id = TypeIdentity::of(kNotices, "NoticeSource");
  return r.define(
      id,
      doc("Each source has one slot in the store. Only dictation notices use the\noverlay: a file "
          "job finishes while the user is doing something else, and\n`Model` is a switch the user "
          "made in Settings or the tray.\n`Settings` tells that the settings could not be read and were reset."),
      [&](TypeRegistry&) {
        return plain_enum(id, {{"dictation", ""}, {"file", ""}, {"model", ""}, {"settings", ""}});
      });
}

SchemaType notice_type(TypeRegistry& r) {
  auto id = TypeIdentity::of(kNotices, "Notice");
  // NoticeLevel is defined only inside this closure, while code and source go through the public
  // functions; all three use the registry handed to the closure.
  return r.define(id, "", [&](TypeRegistry& reg) {
    auto code = notice_code_type(reg);
    auto level_id = TypeIdentity::of(kNotices, "NoticeLevel");
    auto level = reg.define(level_id, "", [&](TypeRegistry&) {
      return plain_enum(level_id,
                        {{"error", doc("Nothing came out, or korva can't do its job.")},
                         {"warning", doc("The user got a result, but not the one they set up.")}});
    });
    auto source = notice_source_type(reg);
    return structure(id, {
        field("code", code),
        field("level", level),
        field("source", source),
        field("detail", SchemaType::nullable(prim(PrimitiveKind::String)),
              doc("What only the core knows, such as a model name or a raw error.")),
    });
  });
}

namespace {

// The history payload is a tagged enum keyed by "action": added and updated carry the whole
// HistoryEntry, deleted and toggled only its id.
SchemaType define_history_update_payload(TypeRegistry& r) {
  // const auto& binds to the static array inside payload_identity, so the closure's by-reference
  // capture of id refers to storage that outlives it.
  const auto& id = payload_identity(TypedEventKind::HistoryUpdatePayload);
  return r.define(id, "", [&](TypeRegistry& reg) {
    auto entry = define_history_entry(reg);
    return tagged_enum(id, "action", {
        {"added", {field("entry", entry)}, ""},
        {"updated", {field("entry", entry)}, ""},
        {"deleted", {field("id", prim(PrimitiveKind::Int64))}, ""},
        {"toggled", {field("id", prim(PrimitiveKind::Int64))}, ""},
    });
  });
}

SchemaType define_transcription_job(TypeRegistry& r) {
  const auto& id = payload_identity(TypedEventKind::TranscriptionJob);
  return r.define(id, doc("A background transcription of one History entry."),
                  [&](TypeRegistry& reg) {
    // The status is tagged by "state": queued and finished carry nothing, running carries a uint8
    // percent, failed an error string.
    auto status_id = TypeIdentity::of(kJobs, "TranscriptionJobStatus");
    auto status = reg.define(status_id, "", [&](TypeRegistry&) {
      return tagged_enum(status_id, "state", {
          {"queued", {}, doc("Waiting behind another job.")},
          {"running", {field("percent", prim(PrimitiveKind::Uint8))},
           doc("`percent` of the audio is transcribed.")},
          {"finished", {}, doc("The entry has its new text, or the job was cancelled.")},
          {"failed", {field("error", prim(PrimitiveKind::String))}, ""},
      });
    });
    return structure(id, {field("entry_id", prim(PrimitiveKind::Int64)), field("status", status)});
  });
}

SchemaType define_stream_text_event(TypeRegistry& r) {
  const auto& id = payload_identity(TypedEventKind::StreamTextEvent);
  return r.define(id,
                  doc("Live transcription snapshot emitted to the overlay during a streaming run.\n"
                      "`committed` is the append-only, flicker-free prefix; `tentative` is the\n"
                      "volatile suffix the model may still rewrite."), [&](TypeRegistry&) {
    // Both parts are plain strings, never null; the page joins committed and tentative itself.
    return structure(id, {field("committed", prim(PrimitiveKind::String)),
                          field("tentative", prim(PrimitiveKind::String))});
  });
}

SchemaType define_stream_phase_event(TypeRegistry& r) {
  const auto& id = payload_identity(TypedEventKind::StreamPhaseEvent);
  return r.define(id, doc("Emitted to switch the streaming overlay to a working spinner."), [&](TypeRegistry& reg) {
    auto phase_id = TypeIdentity::of(kTranscription, "StreamPhase");
    // StreamPhase and StreamWorkKind are defined in this closure under the transcription path, not
    // as separate public types.
    auto phase = reg.define(phase_id, doc("Phase of the streaming overlay card, emitted to drive its UI state."), [&](TypeRegistry&) {
      return plain_enum(phase_id, {
          {"listening", doc("Receiving audio or live text (or waiting for the stream to begin).\n"
                            "The core never emits it: the overlay page starts in this phase and\n"
                            "the core only emits transitions away from it.")},
          {"working", doc("Finalizing or post-processing — show a spinner.")},
      });
    });
    auto kind_id = TypeIdentity::of(kTranscription, "StreamWorkKind");
    auto kind = reg.define(kind_id, doc("Semantic kind of \"working\" phase, used to localize the spinner label."), [&](TypeRegistry&) {
      return plain_enum(kind_id, {{"transcribing", ""}, {"polishing", ""}});
    });
    // kind is nullable and also marked optional, so it may be null or left out entirely; the
    // schema itself does not tie it to the phase value.
    SchemaField kind_field = field("kind", SchemaType::nullable(kind), doc("Present only when `phase` is `Working`."));
    kind_field.optional = true;
    return structure(id, {field("phase", phase), kind_field});
  });
}

SchemaType define_recording_state_event(TypeRegistry& r) {
  const auto& id = payload_identity(TypedEventKind::RecordingStateEvent);
  return r.define(id, "", [&](TypeRegistry& reg) {
    // RecordingPhase lives under the coordinator path although its payload is defined here; four
    // values, each with a doc.
    auto phase_id = TypeIdentity::of(kCoordinator, "RecordingPhase");
    auto phase = reg.define(phase_id, doc("Recording phase events for windows that follow along (onboarding's Try it)."), [&](TypeRegistry&) {
      return plain_enum(phase_id, {
          {"started", doc("Recording began.")},
          {"locked", doc("The key came up before the hold threshold (or the binding toggles):\n"
                         "recording stays on until the next press.")},
          {"stopped", doc("Recording ended; transcription follows.")},
          {"cancelled", doc("The session was cancelled.")},
      });
    });
    return structure(id, {field("phase", phase)});
  });
}

SchemaType define_transcription_complete_event(TypeRegistry& r) {
  const auto& id = payload_identity(TypedEventKind::TranscriptionCompleteEvent);
  return r.define(id, doc("Emitted when a dictation finishes (not on cancel); onboarding uses it to measure speed."), [&](TypeRegistry& reg) {
    // TranscriptionOutcome has four values; the two float64 fields give the audio length and the
    // wait, both in seconds.
    auto outcome_id = TypeIdentity::of(kActions, "TranscriptionOutcome");
    auto outcome = reg.define(outcome_id, doc("How a dictation ended."), [&](TypeRegistry&) {
      return plain_enum(outcome_id, {
          {"typed", doc("The text was typed.")},
          {"empty", doc("Nothing was heard, so nothing was typed.")},
          {"silent", doc("The microphone sent only digital silence (e.g. muted).")},
          {"failed", doc("Transcribing or pasting failed.")},
      });
    });
    return structure(id, {field("outcome", outcome), field("audio_seconds", prim(PrimitiveKind::Float64)),
                          field("wait_seconds", prim(PrimitiveKind::Float64))});
  });
}

SchemaType define_notices_changed(TypeRegistry& r) {
  const auto& id = payload_identity(TypedEventKind::NoticesChanged);
  return r.define(id, "", [&](TypeRegistry& reg) {
    // notices and raised both use the one Notice type from notice_type, so the list and the single
    // notice share a definition.
    auto notice = notice_type(reg);
    return structure(id, {
        field("notices", SchemaType::list(notice), doc("Every active notice, newest first.")),
        field("raised", SchemaType::nullable(notice), doc("`None` when a notice was cleared.")),
    });
  });
}

// Lowers only the first character: "HistoryUpdatePayload" gives "historyUpdatePayload", and an
// empty name stays empty.
std::string lower_camel(std::string_view type_name) {
  std::string s(type_name);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// Public entry to the private definition, so commands answering with entries use the same
// HistoryEntry identity as the history event.
SchemaType history_entry_schema(TypeRegistry& types) { return define_history_entry(types); }

const TypeIdentity& payload_identity(TypedEventKind kind) {
  // Indexed by the enum's numeric value, so the rows must stay in TypedEventKind's order; a new
  // kind needs its row at the same position here and in register_typed_events. Built once, on
  // first call.
  static const TypeIdentity ids[] = {
      TypeIdentity::of(kHistory, "HistoryUpdatePayload"),
      TypeIdentity::of(kJobs, "TranscriptionJob"),
      TypeIdentity::of(kTranscription, "StreamTextEvent"),
      TypeIdentity::of(kTranscription, "StreamPhaseEvent"),
      TypeIdentity::of(kCoordinator, "RecordingStateEvent"),
      TypeIdentity::of(kActions, "TranscriptionCompleteEvent"),
      TypeIdentity::of(kNotices, "NoticesChanged"),
  };
  return ids[static_cast<int>(kind)];
}

void EventRegistry::add(std::string name, const EventDefinition& define, TypeRegistry& types) {
  // The duplicate check is a linear scan and runs before define, so a repeated name stops the
  // process without touching the type registry.
  for (const auto& e : events_) {
    if (e.name == name) shell::fatal(fmt::format("Another event with name {} is already registered!", name));
  }
  SchemaType ref = define(types);
  // A reference without an identity falls back to one built from its name; that identity is what
  // name_for compares later.
  TypeIdentity id = ref.identity.value_or(TypeIdentity{ref.name, 0});
  // The binding comes from the payload type's name, not the event name: for HistoryUpdatePayload
  // the event is "history-update-payload" and the binding "historyUpdatePayload".
  events_.push_back(TypedEvent{std::move(name), id, lower_camel(id.name)});
}

// Linear scan returning the first match; the pointer points into events_ and stays valid only
// until a later add grows the vector.
const std::string* EventRegistry::name_for(const TypeIdentity& payload) const {
  for (const auto& e : events_) {
    if (e.payload == payload) return &e.name;
  }
  return nullptr;
}

void register_typed_events(EventRegistry& events, TypeRegistry& types) {
  // The name of each event is its payload type's name in kebab case.
  const std::pair<TypedEventKind, SchemaType (*)(TypeRegistry&)> order[] = {
      {TypedEventKind::HistoryUpdatePayload, define_history_update_payload},
      {TypedEventKind::TranscriptionJob, define_transcription_job},
      {TypedEventKind::StreamTextEvent, define_stream_text_event},
      {TypedEventKind::StreamPhaseEvent, define_stream_phase_event},
      {TypedEventKind::RecordingStateEvent, define_recording_state_event},
      {TypedEventKind::TranscriptionCompleteEvent, define_transcription_complete_event},
      {TypedEventKind::NoticesChanged, define_notices_changed},
  };
  // Each define function uses payload_identity(kind) as its type's id, so the identity the event
  // is stored under matches what emit_typed passes for that kind.
  for (auto [kind, define] : order) {
    events.add(kebab_case(payload_identity(kind).name), define, types);
  }
}

namespace {
// The registry as managed state (a distinct type, so nothing else collides).
struct StoredEvents {
  // Held as a shared pointer to const: the app state and the creator can share it, and emitters
  // only read it.
  std::shared_ptr<const EventRegistry> events;
};
}  // namespace

void store_event_registry(const shell::App& app, std::shared_ptr<const EventRegistry> events) {
  // manage reporting false means a StoredEvents is already held; a second store stops the process
  // instead of replacing the first.
  if (!app.manage(StoredEvents{std::move(events)})) {
    shell::fatal("the typed-event registry is stored twice");
  }
}

shell::EmitResult emit_typed(const shell::App& app, const TypeIdentity& payload_type,
                             const shell::Payload& payload) {
  // try_state gives null when no StoredEvents is held; state_released tells the end of the run
  // apart from a registry never stored.
  auto stored = app.try_state<StoredEvents>();
  if (!stored && app.state_released()) {
    // A thread that outlived the end of the run (a take, a load): no page is
    // left to hear the event.
    log::debug(kEventsTarget, "The event of type {} comes after the end of the run and is dropped", payload_type.name);
    // A default-constructed EmitResult: nothing is sent and the caller sees no failure.
    return {};
  }
  if (!stored) shell::fatal(fmt::format("event of type {} emitted before the typed events are registered",
                                        payload_type.name));
  // The lookup is by payload identity, so a type that is defined but never registered as an event
  // stops the process here.
  const std::string* name = stored->events->name_for(payload_type);
  if (!name) shell::fatal(fmt::format("type {} is not a registered typed event", payload_type.name));
  return app.emit(*name, payload);
}

shell::EmitResult emit_typed(const shell::App& app, TypedEventKind kind, const shell::Payload& payload) {
  // Same path as the identity overload, with the identity taken from payload_identity.
  return emit_typed(app, payload_identity(kind), payload);
}

}  // namespace korva::ipc
