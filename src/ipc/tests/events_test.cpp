/*
 * Tests the typed-event layer. register_typed_events fills an EventRegistry with seven named
 * events and a TypeRegistry with their payload types. emit_typed finds the event name through a
 * registry stored on an App and hands the payload to the App's page sink. Each test builds its own
 * registries. Emitting only works after store_event_registry, and registering a name twice ends
 * the process.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/events.h"

namespace ipc = korva::ipc;
using korva::shell::App;
using korva::shell::EventTarget;

// events() keeps the order of registration, so the two lists are compared index by index. Each
// binding is the camelCase form of its kebab-case name.
TEST(TypedEvents, SevenEventsInStartUpOrderWithTheirBindingKeys) {
  ipc::EventRegistry events;
  ipc::TypeRegistry types;
  ipc::register_typed_events(events, types);
  std::vector<std::string> names, bindings;
  for (const auto& e : events.events()) {
    names.push_back(e.name);
    bindings.push_back(e.binding);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"history-update-payload", "transcription-job", "stream-text-event",
                                             "stream-phase-event", "recording-state-event",
                                             "transcription-complete-event", "notices-changed"}));
  EXPECT_EQ(bindings, (std::vector<std::string>{"historyUpdatePayload", "transcriptionJob", "streamTextEvent",
                                                "streamPhaseEvent", "recordingStateEvent",
                                                "transcriptionCompleteEvent", "noticesChanged"}));
  // name_for maps a payload's type identity back to its event name. The dereference assumes the
  // lookup succeeded.
  EXPECT_EQ(*events.name_for(ipc::payload_identity(ipc::TypedEventKind::NoticesChanged)), "notices-changed");
  // Payloads and everything they refer to are in the type collection.
  for (const char* t : {"HistoryEntry", "LanguageSource", "Notice", "NoticeCode", "NoticeLevel", "NoticeSource",
                        "TranscriptionJobStatus", "StreamPhase", "StreamWorkKind", "RecordingPhase",
                        "TranscriptionOutcome"}) {
    bool found = false;
    // A linear scan over every registered type; the |= keeps found true once any name matches.
    for (auto* n : types.all()) found |= n->name == t;
    EXPECT_TRUE(found) << t;
  }
  // The exact count pins the whole collection, so a new referred type fails here even while the
  // list above still passes.
  EXPECT_EQ(types.size(), 18u);
}

TEST(TypedEvents, HistoryPayloadIsTaggedByActionAndJobStatusByState) {
  ipc::EventRegistry events;
  ipc::TypeRegistry types;
  ipc::register_typed_events(events, types);
  const auto* history = types.find(ipc::payload_identity(ipc::TypedEventKind::HistoryUpdatePayload));
  ASSERT_NE(history, nullptr);
  // Internal tagging puts the variant name inside the payload object under `action`, as the
  // {"action":"deleted","id":7} payload in the emit test shows.
  EXPECT_EQ(history->definition.tagging, ipc::EnumTagging::Internal);
  EXPECT_EQ(history->definition.tag, "action");
  ASSERT_EQ(history->definition.variants.size(), 4u);
  EXPECT_EQ(history->definition.variants[2].name, "deleted");
  // Variant index 2 is `deleted`, and its first field, the id, is an Int64.
  EXPECT_EQ(history->definition.variants[2].fields[0].type->primitive, ipc::PrimitiveKind::Int64);
  const auto* phase = types.find(ipc::payload_identity(ipc::TypedEventKind::StreamPhaseEvent));
  ASSERT_NE(phase, nullptr);
  EXPECT_TRUE(phase->definition.fields[1].optional) << "`kind` may be missing";
}

TEST(TypedEventsDeath, DuplicateNameIsFatalWithTheFixedText) {
  // The threadsafe style re-executes the test binary for the death statement instead of forking
  // the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ipc::EventRegistry events;
        ipc::TypeRegistry types;
        ipc::register_typed_events(events, types);
        events.add("notices-changed", [](ipc::TypeRegistry&) { return ipc::SchemaType::unit(); }, types);
      },
      "Another event with name notices-changed is already registered!");
}

TEST(TypedEventsDeath, EmittingBeforeRegistrationStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A freshly created App has no event registry stored on it, so emit_typed has nothing to look
  // the name up in and stops.
  EXPECT_DEATH(
      {
        App app = App::create();
        ipc::emit_typed(app, ipc::TypedEventKind::RecordingStateEvent, {{"phase", "started"}});
      },
      "emitted before the typed events are registered");
}

TEST(TypedEvents, EmitGoesToEveryWindowUnderTheEventName) {
  App app = App::create();
  auto events = std::make_shared<ipc::EventRegistry>();
  ipc::TypeRegistry types;
  ipc::register_typed_events(*events, types);
  // emit_typed later reads the registry back from the app, which is why it is held by shared_ptr.
  ipc::store_event_registry(app, events);
  std::vector<std::string> seen;
  // Records the event name, the payload JSON and the target label, with * standing for no label,
  // that is, every window.
  app.set_page_sink([&](std::string_view e, const korva::shell::Payload& p, const EventTarget& t)
                        -> korva::shell::EmitResult {
    seen.push_back(std::string(e) + " " + p.dump() + " " + t.label.value_or("*"));
    return {};
  });
  ASSERT_TRUE(ipc::emit_typed(app, ipc::TypedEventKind::RecordingStateEvent, {{"phase", "started"}}));
  ASSERT_TRUE(ipc::emit_typed(app, ipc::TypedEventKind::HistoryUpdatePayload, {{"action", "deleted"}, {"id", 7}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"recording-state-event {\"phase\":\"started\"} *",
                                            "history-update-payload {\"action\":\"deleted\",\"id\":7} *"}));
  // Shuts the app down while `seen`, which the sink captures by reference, is still alive.
  app.shutdown();
}
