// The command surface through tools/korva-ipc: the harness registers the
// commands as the application does, and every registration must agree with its
// row; a call with a bad wire argument is refused before its body runs; what
// the commands and the typed events send has the shape their types describe.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live_harness.h"
#include "surface/command_metadata.h"
#include "surface/schema_check.h"
#include "testing/standin_models.h"

namespace korva::surface {
namespace {

namespace fs = std::filesystem;
using ipc::PrimitiveKind;
using ipc::SchemaType;
using ipc::testing::LiveHarness;
using json = nlohmann::json;

class SurfaceHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, named from the process id and the test name, so two test
    // binaries running at once, or two tests in one binary, never share files. For example, pid
    // 4120 running RegistrationsAgreeWithTheirRows gives
    // korva-surface-ipc-4120-RegistrationsAgreeWithTheirRows.
    dir_ = fs::temp_directory_path() / ("korva-surface-ipc-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier run with the same pid and test name left behind, so models or
    // settings from that run cannot reach this one; without an error_code this overload throws if
    // removal fails.
    fs::remove_all(dir_);
    // Only data/models is made here; tests put model and settings files in it before calling
    // start(), and config is left for the harness.
    fs::create_directories(dir_ / "data" / "models");
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Every call launches a new harness process from the build's KORVA_IPC_BIN, rooted at data and
  // config inside the scratch directory; files a test prepares must be written before this call.
  LiveHarness start() { return LiveHarness(KORVA_IPC_BIN, dir_ / "data", dir_ / "config"); }

  fs::path dir_;
};

// emplace keeps the first item when a name repeats, so the map is smaller than the list exactly
// when names are duplicated; the uniqueness checks below rely on that.
std::map<std::string, json> by_name(const json& list) {
  std::map<std::string, json> out;
  for (const json& item : list) out.emplace(item["name"].get<std::string>(), item);
  return out;
}

TEST_F(SurfaceHarness, RegistrationsAgreeWithTheirRows) {
  LiveHarness h = start();
  // The "surface" sim request answers with the whole described surface under "value"; if the
  // request fails, value is null and the assertion prints the harness's stderr.
  json whole = h.sim(1, "surface")["value"];
  ASSERT_TRUE(whole.is_object()) << h.err();
  const json& commands = whole["commands"];
  // The count and the names at fixed positions pin the registry order, so inserting or moving a
  // row shows up here.
  ASSERT_EQ(commands.size(), 153u);
  EXPECT_EQ(by_name(commands).size(), 153u) << "names are unique";
  EXPECT_EQ(commands[0]["name"], "change_binding");
  EXPECT_EQ(commands[87]["name"], "get_available_models");
  EXPECT_EQ(commands[137]["name"], "korva_get_overview");
  EXPECT_EQ(commands[152]["name"], "korva_set_transcription_key");
  std::map<std::string, int> forms;
  int asynchronous = 0;
  for (const json& c : commands) {
    ++forms[c["result"]["form"].get<std::string>()];
    if (c["asynchronous"] == true) ++asynchronous;
  }
  // 118 + 13 + 22 = 153, so every command has exactly one of the three forms.
  EXPECT_EQ(forms, (std::map<std::string, int>{{"fallible", 118}, {"none", 13}, {"value", 22}}));
  EXPECT_EQ(asynchronous, 32);
  // Each argument carries its declared snake_case name and the camelCase key it travels under.
  EXPECT_EQ(by_name(commands)["change_post_process_base_url_setting"]["arguments"],
            json::parse(R"([{"name":"provider_id","key":"providerId","type":"string"},
                            {"name":"base_url","key":"baseUrl","type":"string"}])"));

  // Every command the harness registers, described from its registration,
  // equals its row: mode, arguments, result and doc; so do the named types the
  // registrations reach.
  json registered = h.sim(2, "surface", {{"registered", true}})["value"];
  // The contains check must come before rows[name], because operator[] on a missing name would
  // insert a null and the comparison would report the wrong fault.
  auto rows = by_name(commands);
  // The application shell's own commands, the picker's and a few others come
  // with their owners; the rest are registered now.
  ASSERT_GE(registered["commands"].size(), 128u);
  // Each registered command is compared as a whole, so a difference in mode, arguments, result or
  // doc fails here; a row with no registration is allowed.
  for (const json& c : registered["commands"]) {
    std::string name = c["name"];
    ASSERT_TRUE(rows.contains(name)) << name << " is registered but has no row";
    EXPECT_EQ(c, rows[name]) << "the registration of " << name << " differs from its row";
  }
  auto types = by_name(whole["types"]);
  // Only the named types the registrations reach are checked, and each must be described exactly
  // as the rows describe it.
  for (const json& t : registered["types"]) {
    std::string name = t["name"];
    ASSERT_TRUE(types.contains(name)) << name;
    EXPECT_EQ(t, types[name]) << "the registrations describe " << name << " as the rows do";
  }

  // The id is echoed back, and is_laptop answers false as a successful value.
  EXPECT_EQ(h.call(3, "is_laptop"), json::parse(R"({"id":3,"ok":true,"value":false})"));
  // finish ends the harness process and reports whether it exited cleanly.
  EXPECT_TRUE(h.finish().success()) << h.err();
}

// ---- The bad-call table ---------------------------------------------------------

const SchemaType& resolved(const SchemaType& t, const ipc::TypeRegistry& types) {
  // Follows one Reference to its definition in the registry; any other kind is returned as it is.
  if (t.kind != SchemaType::Kind::Reference) return t;
  return types.find(*t.identity)->definition;
}

// A value of the type (the first word of an enumeration, every field of a
// record, null for a nullable).
json sample(const SchemaType& type, const ipc::TypeRegistry& types) {
  // Integer kinds fall to the default and give 1. A nullable gives null, so the valid arguments
  // never depend on its inner type. A list gives a single sampled item, and a map gives an empty
  // object.
  const SchemaType& t = resolved(type, types);
  switch (t.kind) {
    case SchemaType::Kind::Primitive:
      switch (t.primitive) {
        case PrimitiveKind::Bool: return true;
        case PrimitiveKind::String: return "x";
        case PrimitiveKind::Char: return "x";
        case PrimitiveKind::Float32:
        case PrimitiveKind::Float64: return 1.5;
        default: return 1;
      }
    case SchemaType::Kind::Nullable: return nullptr;
    case SchemaType::Kind::List: return json::array({sample(*t.items[0], types)});
    case SchemaType::Kind::Map: return json::object();
    case SchemaType::Kind::Struct: {
      json out = json::object();
      for (const auto& f : t.fields) out[f.name] = sample(*f.type, types);
      return out;
    }
    // at(0) throws on an enumeration that has no variants, instead of sending an empty word.
    case SchemaType::Kind::Enum: return t.variants.at(0).name;
    default: return nullptr;
  }
}

// what is a label that is only printed in failure messages; value is the JSON sent in place of a
// valid argument.
struct BadValue {
  std::string what;
  json value;
};

// Values that do not decode into the type: the wrong JSON kind, a word outside
// an enumeration, an integer outside its kind's range, a record without its
// required fields, a list with a bad item.
std::vector<BadValue> bad_values(const SchemaType& type, const ipc::TypeRegistry& types) {
  const SchemaType& t = resolved(type, types);
  std::vector<BadValue> out;
  switch (t.kind) {
    // null is valid for a nullable, so its bad values are those of its inner type;
    // nullable<uint32> yields 4294967296 and "1".
    case SchemaType::Kind::Nullable: return bad_values(*t.items[0], types);
    case SchemaType::Kind::Primitive:
      switch (t.primitive) {
        case PrimitiveKind::Bool: out.push_back({"wrong type", "yes"}); break;
        case PrimitiveKind::String: out.push_back({"wrong type", 5}); break;
        case PrimitiveKind::Float32:
        case PrimitiveKind::Float64: out.push_back({"wrong type", "1"}); break;
        // Each value is one past the top of its kind: 256 = 2^8, 65536 = 2^16, 4294967296 = 2^32,
        // 2147483648 = 2^31 and 9223372036854775808 = 2^63. The ull suffix keeps the larger ones
        // as unsigned JSON integers.
        case PrimitiveKind::Uint8: out.push_back({"out of range", 256}); break;
        case PrimitiveKind::Uint16: out.push_back({"out of range", 65536}); break;
        case PrimitiveKind::Uint32: out.push_back({"out of range", 4294967296ull}); break;
        case PrimitiveKind::Uint64:
        // No JSON integer lies past the top of a 64-bit unsigned kind, so these kinds are tested
        // with -1, which lies below their range.
        case PrimitiveKind::Size: out.push_back({"out of range", -1}); break;
        case PrimitiveKind::Int32: out.push_back({"out of range", 2147483648ull}); break;
        case PrimitiveKind::Int64: out.push_back({"out of range", 9223372036854775808ull}); break;
        default: break;
      }
      // Every primitive outside these four, the integer kinds among them, also gets "1": a number
      // written as text must not be accepted.
      if (t.primitive != PrimitiveKind::Bool && t.primitive != PrimitiveKind::String &&
          t.primitive != PrimitiveKind::Float32 && t.primitive != PrimitiveKind::Float64) {
        out.push_back({"wrong type", "1"});
      }
      break;
    case SchemaType::Kind::List:
      out.push_back({"wrong type", json::object()});
      // Each bad value of the item type is wrapped in a one-element array with a prefixed label;
      // list<uint16> gives {}, [65536] and ["1"].
      for (const BadValue& item : bad_values(*t.items[0], types)) {
        out.push_back({"bad item: " + item.what, json::array({item.value})});
      }
      break;
    case SchemaType::Kind::Struct:
      out.push_back({"wrong type", 5});
      // A record with no fields accepts {}, so the missing-fields case is added only when there is
      // something to miss.
      if (!t.fields.empty()) out.push_back({"missing fields", json::object()});
      break;
    case SchemaType::Kind::Enum:
      // Not a number: the log level also reads 1 to 5.
      out.push_back({"wrong type", true});
      // A word that no enumeration declares.
      out.push_back({"unknown word", "no_such_word"});
      break;
    // Maps and any other kinds get no bad values; the test asserts a non-empty list, so a
    // registered argument of such a type fails there.
    default: break;
  }
  return out;
}

TEST_F(SurfaceHarness, EveryBadArgumentIsRefusedBeforeTheBody) {
  // The descriptors are built in process, and rows holds pointers into whole.commands, so whole
  // must outlive rows.
  Surface whole = describe_surface();
  std::map<std::string, const ipc::CommandDescriptor*> rows;
  for (const auto& c : whole.commands) rows.emplace(c.name, &c);

  LiveHarness h = start();
  json registered = h.sim(1, "surface", {{"registered", true}})["value"];
  // Ids start at 10, clear of the id 1 used by the surface request.
  int id = 10;
  int refusals = 0, nullable_absent = 0;
  for (const json& r : registered["commands"]) {
    const ipc::CommandDescriptor& c = *rows.at(r["name"].get<std::string>());
    json valid = json::object();
    // The valid arguments give every argument a sampled value under its wire key. Each bad case
    // then changes exactly one key, so a refusal can only come from that key.
    for (const auto& a : c.arguments) valid[ipc::camel_case(a.name)] = sample(a.type, whole.types);
    for (const auto& a : c.arguments) {
      std::string key = ipc::camel_case(a.name);
      // The dispatcher's refusal must begin with this text; it is compared as a prefix, through
      // rfind(refused, 0) == 0.
      std::string refused = "invalid args `" + key + "` for command `" + c.name + "`";
      std::vector<BadValue> bad = bad_values(a.type, whole.types);
      ASSERT_FALSE(bad.empty()) << c.name << " " << key;
      for (const BadValue& b : bad) {
        // Guards the table itself: a value that passes the in-process check would make the
        // expected refusal meaningless.
        ASSERT_FALSE(check_value(b.value, a.type, whole.types)) << "not a bad value: " << b.value;
        json args = valid;
        args[key] = b.value;
        json answer = h.call(id++, c.name, args);
        EXPECT_EQ(answer["ok"], false) << c.name << " " << key << " " << b.what << " " << b.value << ": " << answer;
        // value("error", "") gives an empty string when the answer has no error, and that never
        // starts with the refusal.
        EXPECT_EQ(answer.value("error", "").rfind(refused, 0), 0u)
            << c.name << " " << key << " " << b.what << " " << b.value << ": " << answer;
        ++refusals;
      }
      // After the bad values, the same call is sent with this key left out.
      json args = valid;
      args.erase(key);
      json answer = h.call(id++, c.name, args);
      if (a.type.kind == SchemaType::Kind::Nullable) {
        // An absent nullable key reads as null: whatever the body answers, the
        // dispatcher did not refuse the call.
        EXPECT_NE(answer.value("error", "").rfind(refused, 0), 0u) << c.name << " " << key << ": " << answer;
        ++nullable_absent;
      } else {
        // A missing required key must be refused with the full missing-key message appended to the
        // prefix.
        EXPECT_EQ(answer.value("error", "").rfind(refused + ": command " + c.name + " missing required key " + key, 0),
                  0u)
            << c.name << " " << key << ": " << answer;
        ++refusals;
      }
    }
  }
  // Floor counts: if commands or arguments were silently skipped, these would drop below them.
  EXPECT_GT(refusals, 200);
  EXPECT_GE(nullable_absent, 9);
  EXPECT_TRUE(h.finish().success()) << h.err();
}

// Checks the payload of every typed event the harness has sent against its
// type; the answer counts them by event name.
std::map<std::string, int> check_typed_events(const LiveHarness& h, const Surface& whole) {
  std::map<std::string, std::string> payload_types;
  // Maps each typed event's name to its payload type's name.
  for (const auto& e : whole.events.events()) payload_types.emplace(e.name, e.payload.name);
  std::map<std::string, int> seen;
  for (const json& line : h.lines) {
    // Lines without an "event" field are command answers and are skipped.
    if (!line.contains("event")) continue;
    auto type = payload_types.find(line["event"].get<std::string>());
    // Events with no typed payload are neither checked nor counted.
    if (type == payload_types.end()) continue;
    ++seen[type->first];
    auto checked = check_named(line["payload"], type->second, whole.types);
    EXPECT_TRUE(checked) << line << ": " << checked.error();
  }
  return seen;
}

TEST_F(SurfaceHarness, AnswersAndTypedEventsHaveTheShapesOfTheirTypes) {
  // A model the stand-in library refuses, so that choosing it raises a notice.
  auto broken = transcribe_testing::script_model("hello", "en");
  transcribe_testing::add_fault(broken, {.op = "load", .kind = "status", .status = 8});
  // The file must exist before start() so that the harness sees it among the models, where it is
  // asked for by the id "broken" below.
  transcribe_testing::write_model(dir_ / "data" / "models" / "broken.gguf", broken);

  Surface whole = describe_surface();
  LiveHarness h = start();
  // Holds the command, its arguments and the name of the named type its value must match.
  struct Answer {
    std::string command;
    json args;
    std::string type;
  };
  const std::vector<Answer> answers = {
      {"get_default_settings", json::object(), "AppSettings"},
      {"get_app_settings", json::object(), "AppSettings"},
      {"get_windows_microphone_permission_status", json::object(), "WindowsMicrophonePermissionStatus"},
      {"check_custom_sounds", json::object(), "CustomSounds"},
      {"get_secure_input_status", json::object(), "SecureInputStatus"},
      {"korva_get_overview", json::object(), "KorvaOverview"},
      {"korva_get_voice", json::object(), "VoiceOverview"},
      {"get_language_status", {{"modelId", "broken"}}, "LanguageStatus"},
      {"change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+k"}}, "BindingResponse"},
  };
  int id = 1;
  for (const Answer& a : answers) {
    json answer = h.call(id++, a.command, a.args);
    // The assertion stops at the first failing command, since checking the shape of an error
    // answer would be meaningless.
    ASSERT_EQ(answer["ok"], true) << a.command << ": " << answer << h.err();
    auto checked = check_named(answer["value"], a.type, whole.types);
    EXPECT_TRUE(checked) << a.command << ": " << checked.error();
  }

  // history_save is a sim request that stores a history entry directly, without a recording.
  ASSERT_EQ(h.sim(id++, "history_save", {{"file_name", "a.wav"}, {"timestamp", 1741187220}})["ok"], true);
  // A null cursor with limit 10 asks for the first page, which holds the single entry just saved.
  json saved = h.call(id++, "get_history_entries", {{"cursor", nullptr}, {"limit", 10}});
  ASSERT_EQ(saved["ok"], true) << saved;
  EXPECT_TRUE(check_named(saved["value"], "PaginatedHistory", whole.types));
  // Together, the save, the toggle and the delete send the three history-update-payload events
  // counted below.
  std::int64_t entry = saved["value"]["entries"][0]["id"];
  ASSERT_EQ(h.call(id++, "toggle_history_entry_saved", {{"id", entry}})["ok"], true);
  ASSERT_EQ(h.call(id++, "delete_history_entry", {{"id", entry}})["ok"], true);
  // Choosing the broken model must fail, and the failure raises the notice counted as
  // notices-changed.
  ASSERT_EQ(h.call(id++, "set_active_model", {{"modelId", "broken"}})["ok"], false);

  auto seen = check_typed_events(h, whole);
  EXPECT_EQ(seen["history-update-payload"], 3) << "added, toggled, deleted";
  EXPECT_GE(seen["notices-changed"], 1);
  EXPECT_TRUE(h.finish().success()) << h.err();
}

TEST_F(SurfaceHarness, TheTypedEventsOfADictationHaveTheShapesOfTheirTypes) {
  using namespace std::chrono_literals;
  auto model = transcribe_testing::script_model("hello there", "en");
  model.set("standin.caps.streaming", gguf_write::Value::boolean(false));
  transcribe_testing::write_model(dir_ / "data" / "models" / "mine.gguf", model);
  // The settings file selects "mine" before the harness starts, so dictation uses it without a
  // command.
  std::ofstream(dir_ / "data" / "settings_store.json") << json{{"settings", {{"selected_model", "mine"}}}};

  Surface whole = describe_surface();
  LiveHarness h = start();
  int id = 1;
  // Both initializations must succeed before key events are sent.
  ASSERT_EQ(h.call(id++, "initialize_shortcuts")["ok"], true) << h.err();
  ASSERT_EQ(h.call(id++, "initialize_input_simulator")["ok"], true) << h.err();
  // Builds one key event from a virtual-key code and a down flag.
  auto key = [](int vk, bool down) { return json{{"vk", vk}, {"down", down}}; };
  constexpr int kCtrl = 0xA2, kSpace = 0x20;
  // One tap is ctrl down, space down, space up, ctrl up: a single press of the ctrl+space chord.
  auto tap = [&] {
    std::this_thread::sleep_for(40ms);  // not a bounce of the last tap
    h.sim(id++, "keys", {{"events", {key(kCtrl, true), key(kSpace, true), key(kSpace, false), key(kCtrl, false)}}});
  };
  // Polls up to 500 times, pumping the simulated microphone and sleeping 20 ms each round, so a
  // round trip gives up after about 10 s plus call time. A timeout returns silently; the assertion
  // that follows catches it.
  auto await = [&](auto done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      h.sim(id++, "microphone", {{"pump", 320}});
      std::this_thread::sleep_for(20ms);
    }
  };
  // The first tap starts recording; once recording-ready arrives, the second tap stops it and
  // transcription follows.
  tap();
  await([&] { return !h.events("recording-ready").empty(); });
  tap();
  await([&] { return !h.events("transcription-complete-event").empty(); });
  // Exactly one transcription is expected; a second would mean the taps started two dictations.
  ASSERT_EQ(h.events("transcription-complete-event").size(), 1u) << h.err();

  auto seen = check_typed_events(h, whole);
  EXPECT_EQ(seen["recording-state-event"], 3) << "started, locked, stopped";
  EXPECT_EQ(seen["transcription-complete-event"], 1);
  EXPECT_GE(seen["history-update-payload"], 1);
  EXPECT_TRUE(h.finish().success()) << h.err();
}

}  // namespace
}  // namespace korva::surface
